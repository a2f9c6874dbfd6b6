// The check of a door directory: a clean one has no findings, each fault is
// named at its file and line, the door's last fatal reports are told, and
// the door's copy is held to the packaged door.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sysop/check.h"
#include "sysop/setup.h"
#include "sysop/writers.h"
#include "tests/sysop/door_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

class Check : public DoorDir {
protected:
    Check() : DoorDir("check") {}
};

TEST_F(Check, CleanDoorDirectoryHasNoProblems) {
    write("vexograph", "");
    writeLines(kWallFile, numberedWall());
    writeLines(kStatsFile, {encodeWriterLine("Bob", 2), encodeWriterLine("Ann", 1)});
    writeLines(kLogFile, {"Bob: a", "Ann: b", "Bob: c"});
    writeLines(kNotopFile, {"Ann"});
    CheckReport report = checkDoorDirectory(dir);
    ASSERT_TRUE(report.outcome.ok);
    EXPECT_TRUE(report.findings.empty()) << report.findings.front().what;
}

struct FaultCase {
    const char* fault;
    std::function<void(DoorDir&)> make;
    const char* file;
    int line;
    bool problem;
    const char* says;
};

TEST_F(Check, NamesEachFaultWhereItIs) {
    Lines wall = numberedWall();
    const FaultCase cases[] = {
        {"wall of 18 lines", [&](DoorDir& d) { Lines w = wall; w.push_back("x"); d.writeLines(kWallFile, w); },
         kWallFile, 18, true, "18 lines"},
        {"overlong wall line", [&](DoorDir& d) { Lines w = wall; w[6] = std::string(50, 'x'); d.writeLines(kWallFile, w); },
         kWallFile, 7, true, "replace 7"},
        {"control byte on the wall", [&](DoorDir& d) { Lines w = wall; w[1] = "a\x1b[5mb"; d.writeLines(kWallFile, w); },
         kWallFile, 2, true, "control character"},
        {"ctrl-z in the wall", [&](DoorDir& d) { d.write(kWallFile, "a\r\nb\x1a\r\n"); }, kWallFile, 2, true, "Ctrl-Z"},
        {"writer counted twice", [&](DoorDir& d) {
             d.writeLines(kStatsFile, {encodeWriterLine("Bob", 1), encodeWriterLine("Ann", 1), encodeWriterLine("Bob", 2)});
         }, kStatsFile, 3, true, "rebuild-stats"},
        {"count that decodes below 1", [&](DoorDir& d) { d.writeLines(kStatsFile, {"\x10 Bob"}); }, kStatsFile, 1, true, "decode"},
        {"log line that is no post", [&](DoorDir& d) { d.writeLines(kLogFile, {"Bob: a", "junk"}); }, kLogFile, 2, true, "not a post"},
        {"statistics lost", [&](DoorDir& d) { d.writeLines(kLogFile, {"Bob: a"}); }, kStatsFile, 0, true, "rebuild-stats"},
        {"notop past 50", [&](DoorDir& d) { d.writeLines(kNotopFile, Lines(52, "x")); }, kNotopFile, 51, true, "first 50"},
        {"two wall files", [&](DoorDir& d) { d.writeLines(kWallFile, wall); d.writeLines("vexogram.dat", wall); },
         kWallFile, 0, true, "letter case"},
        {"names in two cases", [&](DoorDir& d) {
             d.writeLines(kStatsFile, {encodeWriterLine("Bob", 1), encodeWriterLine("BOB", 1)});
         }, kStatsFile, 2, false, "letter case"},
        {"scratch left behind", [&](DoorDir& d) { d.write(kStatsScratch, ""); }, kStatsScratch, 0, false, "scratch"},
        {"no wall yet", [&](DoorDir&) {}, kWallFile, 0, false, "creates it"},
    };
    for (const FaultCase& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        write("vexograph", "");
        c.make(*this);
        CheckReport report = checkDoorDirectory(dir);
        ASSERT_TRUE(report.outcome.ok) << c.fault;
        bool found = false;
        for (const Finding& f : report.findings) {
            if (f.file == c.file && f.line == c.line && f.problem == c.problem && f.what.find(c.says) != std::string::npos)
                found = true;
        }
        std::string all;
        for (const Finding& f : report.findings) all += f.file + ":" + std::to_string(f.line) + " " + f.what + "\n";
        EXPECT_TRUE(found) << c.fault << "; found:\n" << all;
    }
}


// The door's fatal reports as it kept them: the newest ten are told, each
// with its time and node, as notes (they are history, not a fault of the
// files); no file of them says nothing of them.
TEST_F(Check, TellsTheNewestFatalReports) {
    auto fromReports = [](const CheckReport& report) {
        std::vector<Finding> found;
        for (const Finding& finding : report.findings)
            if (finding.file == kReportsFile) found.push_back(finding);
        return found;
    };
    EXPECT_TRUE(fromReports(checkDoorDirectory(dir)).empty());
    std::string kept;
    for (int report = 1; report <= 15; ++report)
        kept += "2027-01-01 10:00:" + std::to_string(10 + report) + " UTC node 2: VEXoGRAPH ERROR: report " +
                std::to_string(report) + "\n";
    write(kReportsFile, kept);
    CheckReport report = checkDoorDirectory(dir);
    ASSERT_TRUE(report.outcome.ok);
    std::vector<std::string> told;
    for (const Finding& finding : fromReports(report)) {
        EXPECT_FALSE(finding.problem) << finding.what;
        told.push_back(std::to_string(finding.line) + " " + finding.what);
    }
    ASSERT_EQ(told.size(), 10u);
    EXPECT_EQ(told.front(), "6 the door ended with a fatal report: 2027-01-01 10:00:16 UTC node 2: VEXoGRAPH ERROR: report 6");
    EXPECT_EQ(told.back(), "15 the door ended with a fatal report: 2027-01-01 10:00:25 UTC node 2: VEXoGRAPH ERROR: report 15");
}

// After a package upgrade the door directory's copy is older than the
// packaged door until setup runs again; a build of the sysop's own is newer.
TEST_F(Check, TellsACopyOlderThanThePackagedDoor) {
    const std::string packaged = at("usr-lib-vexograph");
    write("usr-lib-vexograph", "door 1.0\n");
    chmod(packaged.c_str(), 0755);
    const std::string doors = at("door");
    std::string installed;
    ASSERT_TRUE(setupDoorDirectory(doors, packaged, installed).ok);
    auto programFindings = [&] {
        std::vector<Finding> found;
        for (const Finding& f : checkDoorDirectory(doors, kLockWaitMs, packaged).findings)
            if (f.file == "vexograph") found.push_back(f);
        return found;
    };
    auto age = [](const std::string& path, int seconds) {
        const struct timespec times[2] = {{time(nullptr) + seconds, 0}, {time(nullptr) + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    EXPECT_TRUE(programFindings().empty()) << "a fresh copy is in order";

    write("usr-lib-vexograph", "door 1.1\n");   // the upgrade
    age(packaged, 100);
    std::vector<Finding> upgraded = programFindings();
    ASSERT_EQ(upgraded.size(), 1u);
    EXPECT_TRUE(upgraded[0].problem);
    EXPECT_NE(upgraded[0].what.find("setup " + doors), std::string::npos) << upgraded[0].what;

    ASSERT_TRUE(setupDoorDirectory(doors, packaged, installed).ok);
    EXPECT_TRUE(programFindings().empty()) << "setup again mends it";

    write("door/vexograph", "my own build\n");
    age(installed, 200);
    std::vector<Finding> own = programFindings();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_FALSE(own[0].problem) << own[0].what;

    // A link would lead the door to the packaged copy's directory for its data.
    fs::remove(installed);
    fs::create_symlink(packaged, installed);
    std::vector<Finding> linked = programFindings();
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_TRUE(linked[0].problem);
    EXPECT_NE(linked[0].what.find("a link to"), std::string::npos) << linked[0].what;
}

}  // namespace
