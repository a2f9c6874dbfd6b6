// The built sysop tool and the built door as a sysop meets them: the
// tool's command line, a removal made while a node posts, both install
// layouts, and a caller served over a socket by a stand-in BBS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <pty.h>

#include "door_run.h"
#include "local_door.h"
#include "private_mounts.h"
#include "real_caller.h"
#include "screen.h"
#include "sysop/doordir.h"
#include "sysop/writers.h"
#include "tests/e2e/support/data_files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = VEXOGRAPH_SYSOP;
const std::string kDoor = VEXOGRAPH_BINARY;

std::string crlfLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// A temporary place for a test's BBS home and door directories.
class Scratch {
public:
    Scratch() {
        root = makeTempDir("sysop-e2e");
        if (root.empty()) std::abort();
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

// A program started with its standard input given in full and its output
// caught in files.
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& input, const fs::path& outputs)
        : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
        int keys[2];
        if (pipe(keys) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(keys[0], 0);
            close(keys[0]);
            close(keys[1]);
            int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // Later settings of a name replace earlier ones.
            std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
            for (const std::string& setting : environment) {
                const std::string name = setting.substr(0, setting.find('=') + 1);
                std::erase_if(settings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
                settings.push_back(setting);
            }
            std::vector<char*> argv, envp;
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (const std::string& e : settings) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(keys[0]);
        // Small inputs only: they fit the pipe, so this never blocks.
        if (!input.empty() && write(keys[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
        close(keys[1]);
    }

    // The exit code, or -1 when the program did not end in `seconds` (it is killed).
    // Looked at often at first: most runs end within milliseconds.
    int wait(int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() < deadline;
             pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
            int status = 0;
            struct rusage usage {};
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                peakKb_ = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(pause);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return -1;
    }
    std::string out() const { return DataFiles::readFile(out_); }
    std::string err() const { return DataFiles::readFile(err_); }
    long peakKb() const { return peakKb_; }   // the program's peak resident memory

private:
    pid_t pid_ = -1;
    long peakKb_ = 0;
    std::string out_, err_;
};

struct Result {
    int code;
    std::string out, err;
};

Result run(const std::vector<std::string>& arguments, const fs::path& outputs,
           const std::vector<std::string>& environment = {}) {
    Process process(arguments, environment, "", outputs);
    int code = process.wait();
    return Result{code, process.out(), process.err()};
}

Result tool(const fs::path& doorDir, std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), {kTool, "-d", doorDir.string()});
    return run(arguments, doorDir.parent_path() / "tool", environment);
}

void dropFile(const fs::path& bbs, int node, const std::string& port, const std::string& name) {
    fs::create_directories(bbs / ("NODE" + std::to_string(node)));
    DataFiles::writeFile(bbs / ("NODE" + std::to_string(node)) / "DOOR.SYS",
          crlfLines({port, "0", "0", "0", "0", "0", "0", "0", "0", name, "0"}));
}

std::vector<std::string> wallLines(const fs::path& doorDir) {
    Sysop::ReadResult read = Sysop::readTextFile(doorDir.string(), Sysop::kWallFile);
    return read.lines;
}

// ------------------------------------------------------ shipped programs

// The door and the tool as shipped hold no test hook: the hooks live in the
// test-only library vexotesthooks, which only test programs link.
TEST(ShippedPrograms, HoldNoTestHook) {
    for (const std::string& program : {kDoor, kTool}) {
        FILE* listing = popen(("nm -C '" + program + "'").c_str(), "r");
        ASSERT_NE(listing, nullptr);
        std::string symbols;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, listing)) > 0) symbols.append(buffer, n);
        ASSERT_EQ(pclose(listing), 0) << "nm cannot read " << program;
        ASSERT_NE(symbols.find("Platform::exitProcess"), std::string::npos) << program << " lists no door symbols";
        for (const char* hook : {"HostTest::", "PcTest::"})
            EXPECT_EQ(symbols.find(hook), std::string::npos) << program << " holds " << hook;
    }
}

// The door keeps its data beside its real program path, so each door
// directory gets a copy of the built door.
fs::path doorDirectory(const fs::path& root) {
    const fs::path door = root / "door";
    fs::create_directories(door);
    fs::copy_file(kDoor, door / "vexograph", fs::copy_options::overwrite_existing);
    return door;
}

// A door under a BBS that keeps nothing of its standard error, standard
// error on the caller's pty and no system log on the machine: the fatal
// report reaches nobody but the door directory's file, and `check` shows it
// with its time and node, never to the caller.
TEST(SysopTool, CheckShowsTheFatalReportsNobodyElseSaw) {
    const std::string why = hideSystemLog();
    if (!why.empty()) GTEST_SKIP() << "no system log to hide: " << why;
    DoorHome home;
    home.dropFile(1, "COM1:", "Pty Caller");
    // The lock file is a directory: the door ends after the title picture.
    fs::create_directory(home.door / "VEXOGRAM.LCK");
    RemoteOptions options;
    options.line = LineKind::PtyStdio;
    options.errorsOnLine = true;
    {
        RemoteDoor door(home, {"1"}, options);
        EXPECT_EQ(door.waitExit(), 1);
        EXPECT_EQ(door.output().find("VEXoGRAPH ERROR"), std::string::npos) << door.output();
    }
    fs::remove(home.door / "VEXOGRAM.LCK");
    const Result checked = tool(home.door, {"check"});
    EXPECT_EQ(checked.code, 0) << checked.err;
    const std::regex shown("note:    VEXOGRAM\\.ERR line 1: the door ended with a fatal report: "
                           "20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC node 1: "
                           "VEXoGRAPH ERROR: Unable to open [^\n]*VEXOGRAM\\.LCK[^\n]*\n");
    EXPECT_TRUE(std::regex_search(checked.out, shown)) << checked.out;
}

// ------------------------------------------------------------ command line
// ------------------------------------------------------------ command line

TEST(SysopTool, FollowsTheCommandLineConventions) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(std::vector<std::string>(17, "")) + "extra\r\n");
    struct Case {
        std::vector<std::string> arguments;
        int code;
        bool output;        // something on standard output
        const char* error;  // on standard error; "" for nothing there
    };
    const Case cases[] = {
        {{kTool, "--help"}, 0, true, ""},
        {{kTool, "--version"}, 0, true, ""},
        {{kTool, "remove", "--help"}, 0, true, ""},
        {{kTool}, 2, false, "subcommand"},
        {{kTool, "frobnicate"}, 2, false, "frobnicate"},
        {{kTool, "-d", door.string(), "remove"}, 2, false, "--text"},
        {{kTool, "-d", door.string(), "remove", "18"}, 2, false, "1 to 17"},
        {{kTool, "-d", door.string(), "replace", "3"}, 2, false, "--with"},
        {{kTool, "-d", door.string(), "remove", "--text", "not there"}, 1, false, "vexograph-sysop: no wall line reads"},
        {{kTool, "-d", door.string(), "check"}, 3, true, ""},
        {{kTool, "-d", door.string(), "show"}, 0, true, ""},
        // The global options after the command, also after a group's command.
        {{kTool, "show", "-d", door.string()}, 0, true, ""},
        {{kTool, "show", "--colour", "never", "--door-dir", door.string(), "--lock-wait", "1"}, 0, true, ""},
        {{kTool, "notop", "list", "-d", door.string()}, 0, false, ""},
        {{kTool, "show", "-d"}, 2, false, "-d"},
    };
    for (const Case& c : cases) {
        Result result = run(c.arguments, scratch.root / "run");
        std::string command;
        for (const std::string& a : c.arguments) command += a + " ";
        EXPECT_EQ(result.code, c.code) << command << "\n" << result.err;
        EXPECT_EQ(!result.out.empty(), c.output) << command << "\n" << result.out;
        if (*c.error == '\0') {
            EXPECT_EQ(result.err, "") << command;
        } else {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << command << "\n" << result.err;
        }
    }
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What bash's completion offers for a line typed so far (the last word
// being typed), through the completion script as installed.
std::vector<std::string> completed(const fs::path& scratch, const std::vector<std::string>& words) {
    std::string script = "source '" + std::string(VEXOGRAPH_SOURCE_DIR) + "/sysop/completion/vexograph-sysop.bash'\n"
                         "COMP_WORDS=('" + kTool + "'";
    for (const std::string& word : words) script += " '" + word + "'";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\n_vexograph_sysop\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    DataFiles::writeFile(scratch / "complete.sh", script);
    Result result = run({"/bin/bash", (scratch / "complete.sh").string()}, scratch / "complete");
    return linesOf(result.out);
}

// The manual page and bash's completion know every command and option the
// tool has: both are checked against the tool's own command tree.
TEST(SysopTool, ManualAndCompletionCoverEveryCommandAndOption) {
    Scratch scratch;
    DataFiles::writeFile(scratch.root / "DIR-one", "");
    fs::create_directories(scratch.root / "DIR-two");
    using Words = std::vector<std::string>;
    EXPECT_EQ(completed(scratch.root, {"sh"}), (Words{"show"}));
    EXPECT_EQ(completed(scratch.root, {"show", "--colour", ""}), (Words{"auto", "always", "never"}));
    EXPECT_EQ(completed(scratch.root, {"net", "sync", "--format", ""}), (Words{"msg", "jam"}));
    EXPECT_EQ(completed(scratch.root, {"net", "import", "--area", "/x", "--format", "j"}), (Words{"jam"}));
    EXPECT_EQ(completed(scratch.root, {"-d", "/nowhere", "notop", ""}), (Words{"list", "add", "remove"}));
    EXPECT_EQ(completed(scratch.root, {"writers", "--s"}), (Words{"--sort"}));
    EXPECT_EQ(completed(scratch.root, {"show", "-d", (scratch.root / "DIR-").string()}),
              (Words{(scratch.root / "DIR-two").string()}))
        << "directories only";

    const std::string manual = DataFiles::readFile(std::string(VEXOGRAPH_SOURCE_DIR) + "/docs/man/vexograph-sysop.1");
    std::string plain;   // the page with roff's escaped hyphens plain
    for (size_t i = 0; i < manual.size(); ++i) {
        if (manual[i] == '\\' && i + 1 < manual.size() && manual[i + 1] == '-') continue;
        plain += manual[i];
    }
    auto offered = [&](const Words& words) {
        Words arguments = {kTool, "__complete"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return linesOf(run(arguments, scratch.root / "tree").out);
    };
    // Every command, every group's commands, and the long options of each.
    std::vector<Words> commands;
    for (const std::string& top : offered({""})) {
        const Words below = offered({top, ""});
        if (below.empty() || below.front().front() == '@') commands.push_back({top});
        for (const std::string& sub : below)
            if (sub.front() != '@') commands.push_back({top, sub});
    }
    ASSERT_GE(commands.size(), 10u);
    for (const Words& command : commands) {
        for (const std::string& word : command)
            EXPECT_NE(plain.find(word), std::string::npos) << "the manual does not name the command " << word;
        Words line = command;
        line.push_back("--");
        for (const std::string& option : offered(line))
            EXPECT_NE(plain.find(option), std::string::npos) << "the manual does not name " << command.back() << " " << option;
    }
}

// The door's manual page as man renders it, one long line a paragraph.
std::string renderedManual(const fs::path& scratch, const std::string& page) {
    Result rendered = run({"/bin/sh", "-c", "MANWIDTH=400 man -l \"$0\" 2>&1",
                           std::string(VEXOGRAPH_SOURCE_DIR) + "/docs/man/" + page},
                          scratch / "man");
    return rendered.out;
}

// The lines of `text` between the heading `from` and the next heading,
// each with its blanks cut around and run together.
std::vector<std::string> manualSection(const std::string& text, const std::string& from) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : linesOf(text)) {
        const bool heading = !line.empty() && line[0] != ' ';
        if (heading) {
            inside = line == from;
            continue;
        }
        const std::string plain = std::regex_replace(line, std::regex("^ +| +$"), "");
        if (inside && !plain.empty()) lines.push_back(std::regex_replace(plain, std::regex(" +"), " "));
    }
    return lines;
}

std::set<std::string> wordsMatching(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex word(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// vexograph(1) and the door's --help tell the same command line and the same
// settings: the synopsis is the usage, and every setting, option and line
// suffix one names the other names too.
TEST(SysopTool, DoorManualAgreesWithItsHelp) {
    Scratch scratch;
    const Result help = run({kDoor, "--help"}, scratch.root / "help");
    ASSERT_EQ(help.code, 0) << help.err;
    std::string usage = std::regex_replace(help.out, std::regex("\r"), "");
    const std::string manual = renderedManual(scratch.root, "vexograph.1");
    ASSERT_NE(manual.find("SYNOPSIS"), std::string::npos) << manual;

    std::vector<std::string> synopsis;
    for (const std::string& line : linesOf(usage)) {
        if (line.empty()) break;
        synopsis.push_back(std::regex_replace(line, std::regex("^(Usage:)? +"), ""));
    }
    EXPECT_EQ(manualSection(manual, "SYNOPSIS"), synopsis);

    const std::string settings = "\\b(TALVENOR|VEXOGRAPH_[A-Z0-9_]+)\\b";
    for (const std::string& name : wordsMatching(usage, settings))
        EXPECT_NE(manual.find(name), std::string::npos) << "vexograph(1) does not name " << name;
    std::string environment;
    for (const std::string& line : manualSection(manual, "ENVIRONMENT")) environment += line + "\n";
    for (const std::string& name : wordsMatching(environment, settings))
        EXPECT_NE(usage.find(name), std::string::npos) << "--help does not name " << name;
    EXPECT_GE(wordsMatching(environment, settings).size(), 4u) << environment;

    // Options, the arguments' names and the suffixes of a line.
    for (const std::string& word : wordsMatching(usage, "(--[a-z]+|\\b[A-Z]{4,}\\b|,[a-z0-9-]+\\b)")) {
        if (word == "DOOR" || word == "SYS") continue;
        EXPECT_NE(manual.find(word), std::string::npos) << "vexograph(1) does not name " << word;
    }
    for (const std::string& suffix : wordsMatching(manual, ",(telnet|utf8)[a-z-]*"))
        EXPECT_NE(usage.find(suffix), std::string::npos) << "--help does not name " << suffix;
}

// Every command but setup refuses a directory that is not a door directory,
// before it reads or creates anything there.
TEST(SysopTool, EveryCommandRefusesWhatIsNoDoorDirectory) {
    Scratch scratch;
    const fs::path empty = scratch.root / "empty";
    fs::create_directories(empty);
    DataFiles::writeFile(scratch.root / "file", "");
    const std::vector<std::vector<std::string>> commands = {
        {"show"}, {"screen"}, {"writers"}, {"remove", "3"}, {"replace", "3", "--with", "x"}, {"rebuild-stats"},
        {"notop", "list"}, {"notop", "add", "Bob"}, {"noadd", "remove", "Bob"}, {"check"}};
    const struct {
        fs::path directory;
        const char* says;
    } places[] = {{scratch.root / "nonexistent", "there is no door directory"},
                  {scratch.root / "file", "is not a directory"},
                  {empty, "holds no door program"}};
    for (const auto& place : places) {
        for (std::vector<std::string> arguments : commands) {
            arguments.insert(arguments.begin(), {kTool, "-d", place.directory.string()});
            Result result = run(arguments, scratch.root / "run");
            EXPECT_EQ(result.code, 1) << arguments[3] << " in " << place.directory;
            EXPECT_NE(result.err.find(place.says), std::string::npos) << arguments[3] << ": " << result.err;
            EXPECT_EQ(result.out, "") << arguments[3];
        }
    }
    EXPECT_TRUE(fs::is_empty(empty)) << "nothing was created in a directory that is no door directory";
}

TEST(SysopTool, WritersAreListedWithTheirTopTenPlaces) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    DataFiles::writeFile(door / "VEXOGRAM.STS", crlfLines({Sysop::encodeWriterLine("Ann", 3), Sysop::encodeWriterLine("Bob", 7),
                                            Sysop::encodeWriterLine("Cy", 3), Sysop::encodeWriterLine("Hal", 9)}));
    DataFiles::writeFile(door / "NOTOP.CTL", "HAL\r\n");
    DataFiles::writeFile(door / "NOADD.CTL", "cy\r\n");
    Result byCount = tool(door, {"writers"});
    ASSERT_EQ(byCount.code, 0) << byCount.err;
    EXPECT_EQ(byCount.out,
              " count  top  name\n"
              "     9       Hal  [hidden from the top ten]\n"
              "     7    1  Bob\n"
              "     3    2  Ann\n"
              "     3    3  Cy  [may not post]\n"
              "    22  lines by 4 writers\n");
    Result byName = tool(door, {"writers", "--sort", "name"});
    ASSERT_EQ(byName.code, 0);
    EXPECT_LT(byName.out.find("Ann"), byName.out.find("Bob"));
    EXPECT_LT(byName.out.find("Cy"), byName.out.find("Hal"));
}

// A wall of empty slots but for its newest line.
void spillNewestLine(const fs::path& door, const std::string& newest) {
    std::vector<std::string> wall(16, "");
    wall.push_back(newest);
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(wall));
}

// --json: one document with the documented field names, texts in UTF-8
// whatever the locale, and the same exit codes as the plain output.
TEST(SysopTool, JsonOutputForScripts) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    spillNewestLine(door, "caf\x82 \x01");
    DataFiles::writeFile(door / "VEXOGRAM.STS", crlfLines({Sysop::encodeWriterLine("Ann", 3), Sysop::encodeWriterLine("J\x81rgen", 7),
                                            Sysop::encodeWriterLine("Hal", 9)}));
    DataFiles::writeFile(door / "NOTOP.CTL", "HAL\r\n");
    DataFiles::writeFile(door / "NOADD.CTL", "ann\r\n");

    Result shown = tool(door, {"show", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    const auto lines = nlohmann::json::parse(shown.out);
    EXPECT_EQ(lines["missing"], false);
    ASSERT_EQ(lines["lines"].size(), 17u);
    EXPECT_EQ(lines["lines"][16], (nlohmann::json{{"line", 17}, {"text", "caf\xc3\xa9 \x01"}}));

    Result listed = tool(door, {"writers", "--json", "--sort", "name"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const auto writers = nlohmann::json::parse(listed.out);
    EXPECT_EQ(writers["total"], 19);
    EXPECT_EQ(writers["writers"],
              nlohmann::json::parse(R"([
                {"name": "Ann", "count": 3, "top": 2, "hidden": false, "barred": true, "line": 1},
                {"name": "Hal", "count": 9, "top": null, "hidden": true, "barred": false, "line": 3},
                {"name": "J\u00fcrgen", "count": 7, "top": 1, "hidden": false, "barred": false, "line": 2}])"));

    // Names with what JSON escapes, and an empty one, written as the
    // listing goes: the document still parses to each name's text.
    DataFiles::writeFile(door / "VEXOGRAM.STS", crlfLines({Sysop::encodeWriterLine("Q\"u\\o\x01\x1b[1m\t\x7f", 2),
                                            Sysop::encodeWriterLine("", 1)}));
    Result odd = tool(door, {"writers", "--json", "--sort", "file"});
    ASSERT_EQ(odd.code, 0) << odd.err;
    const auto oddNames = nlohmann::json::parse(odd.out)["writers"];
    ASSERT_EQ(oddNames.size(), 2u);
    EXPECT_EQ(oddNames[0]["name"], "Q\"u\\o\x01\x1b[1m\t\x7f");
    EXPECT_EQ(oddNames[1]["name"], "");
    EXPECT_EQ(oddNames[1]["top"], 2);

    DataFiles::writeFile(door / "VEXOGRAM.LOG", "junk\r\n");
    Result checked = tool(door, {"check", "--json"});
    EXPECT_EQ(checked.code, 3) << checked.err;
    const auto report = nlohmann::json::parse(checked.out);
    ASSERT_GE(report["problems"].get<int>(), 1);
    EXPECT_EQ(report["problems"].get<size_t>() + report["notes"].get<size_t>(), report["findings"].size());
    bool named = false;
    for (const auto& finding : report["findings"])
        if (finding["kind"] == "problem" && finding["file"] == "VEXOGRAM.LOG" && finding["line"] == 1) named = true;
    EXPECT_TRUE(named) << checked.out;

    // A directory named relative to where the tool is run is given whole:
    // the document must say which directory it is about wherever it is read.
    for (const char* command : {"show", "writers", "check"}) {
        Result relative = run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -d ./" + door.filename().string() + "/ " +
                                                    command + " --json",
                               door.parent_path().string(), kTool},
                              scratch.root / "relative");
        ASSERT_FALSE(relative.out.empty()) << command << ": " << relative.err;
        EXPECT_EQ(nlohmann::json::parse(relative.out)["directory"], door.string()) << command;
    }

    Result nowhere = tool(scratch.root / "nowhere", {"writers", "--json"});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_EQ(nowhere.out, "") << "a failure prints no document";
}

// `show` colours the wall on a terminal, unless NO_COLOR is set.
TEST(SysopTool, NoColorKeepsTheWallPlainOnATerminal) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    spillNewestLine(door, "colour me");
    auto onTerminal = [&](const std::vector<std::string>& environment) {
        int terminal = -1;
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            unsetenv("NO_COLOR");
            for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            execl(kTool.c_str(), kTool.c_str(), "-d", door.c_str(), "show", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
        close(terminal);
        waitpid(child, nullptr, 0);
        return seen;
    };
    const std::string coloured = onTerminal({});
    ASSERT_NE(coloured.find("(style "), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << "colour on a terminal";
    const std::string plain = onTerminal({"NO_COLOR=1"});
    EXPECT_NE(plain.find("17  colour me"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\x1b["), std::string::npos) << plain;
}

// The tool's top column and the door's own panel, on the same door
// directory: every writer ranked the same. Regression: the tool once ranked
// with a rule of its own, placing a hidden name of 45 characters (and
// marking it hidden on the same row) and ranking a statistics line written
// twice as two writers.
TEST(SysopTool, WritersRankEveryWriterAsTheDoorsPanelDoes) {
    const std::string longName = "Sir Reginald Fortescue-Smythe of Little Wold!";   // 45 characters
    using Sysop::encodeWriterLine;
    struct Fixture {
        const char* what;
        std::vector<std::string> statistics;
        std::string notop;
    };
    const Fixture fixtures[] = {
        {"a hidden name of 45 characters",
         {encodeWriterLine("Ann", 4), encodeWriterLine(longName, 90), encodeWriterLine("Bob", 7)}, longName + "\r\n"},
        {"the same statistics line twice",
         {encodeWriterLine("Bob", 3), encodeWriterLine("Bob", 3), encodeWriterLine("Ann", 2)}, ""},
        {"more writers than ranks",
         {encodeWriterLine("w01", 5), encodeWriterLine("W01", 5), encodeWriterLine("w02", 32001), encodeWriterLine("w03", 9),
          encodeWriterLine("w04", 5), encodeWriterLine("w03", 9), encodeWriterLine("w05", 1), encodeWriterLine("w06", 6),
          encodeWriterLine("w07", 5), encodeWriterLine("w08", 2), encodeWriterLine("w09", 2), encodeWriterLine("w10", 30000),
          encodeWriterLine("w11", 2), encodeWriterLine("w12", 1), encodeWriterLine("HIDDEN", 40), "x"},
         "hidden\r\n"},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.what);
        DoorHome home;
        home.dropFile(1, "COM0:", "Somebody");
        home.write("VEXOGRAM.STS", crlfLines(fixture.statistics));
        if (!fixture.notop.empty()) home.write("NOTOP.CTL", fixture.notop);

        // The tool: "count  top  name  marks", one writer a row.
        Result listed = tool(home.door, {"writers"});
        ASSERT_EQ(listed.code, 0) << listed.err;
        std::vector<std::string> toolRanks(11);
        std::istringstream rows(listed.out);
        std::string row;
        std::getline(rows, row);   // the heading
        while (std::getline(rows, row)) {
            if (row.find("lines by") != std::string::npos) break;
            const std::string rank = row.substr(8, 3);
            if (rank == "   ") continue;
            EXPECT_EQ(row.find("[hidden"), std::string::npos) << "a placed writer is marked hidden: " << row;
            const std::string name = row.substr(13, row.find("  [", 13) - 13);
            toolRanks[static_cast<size_t>(std::stoi(rank))] = name + "|" + std::to_string(std::stoi(row.substr(0, 6)));
        }

        // The door: each rank's name from column 62, its count ending in column 79.
        LocalDoor door(home, {"1"});
        ASSERT_TRUE(door.waitForText(68, 23, "YOURS:")) << door.screen().dump();
        for (int rank = 1; rank <= 10; ++rank) {
            SCOPED_TRACE(rank);
            const std::string& expected = toolRanks[static_cast<size_t>(rank)];
            const std::string placeholder = "\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xdf\xfe\xdc\xfe\xfa\xfe\xdc\xfe";
            if (expected.empty()) {
                EXPECT_EQ(door.screen().text(62, rank + 4, 18), placeholder) << door.screen().dump();
                continue;
            }
            const std::string name = expected.substr(0, expected.find('|'));
            const std::string count = expected.substr(expected.find('|') + 1);
            // Up to 13 characters: a five-digit count covers the 14th.
            const size_t shown = std::min<size_t>(name.size(), 13);
            EXPECT_EQ(door.screen().text(62, rank + 4, static_cast<int>(shown)), name.substr(0, shown));
            EXPECT_EQ(door.screen().text(80 - static_cast<int>(count.size()), rank + 4, static_cast<int>(count.size())), count);
        }
        door.type("N");
        EXPECT_EQ(door.waitExit(), 0);
    }
}

// Names and texts typed in a UTF-8 terminal are stored in the PC's
// character set, and shown back in UTF-8.
TEST(SysopTool, Utf8CommandLineMeetsCodePage437Files) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    const std::vector<std::string> utf8 = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    ASSERT_EQ(tool(door, {"noadd", "add", "J\xc3\xbcrgen"}, utf8).code, 0);
    EXPECT_EQ(DataFiles::readFile(door / "NOADD.CTL"), "J\x81rgen\r\n");
    ASSERT_EQ(tool(door, {"replace", "17", "--with", "\xe2\x96\x88 caf\xc3\xa9"}, utf8).code, 0);
    EXPECT_EQ(wallLines(door).back(), "\xdb caf\x82");
    Result shown = tool(door, {"show"}, utf8);
    EXPECT_NE(shown.out.find("17  \xe2\x96\x88 caf\xc3\xa9"), std::string::npos) << shown.out;
    Result refused = tool(door, {"replace", "16", "--with", "\xe2\x82\xac"}, utf8);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("code page 437"), std::string::npos);
}

// A data file replaced by what a hostile local user or a broken disk leaves:
// a FIFO, a link to /dev/zero, a file of one line twice the size of the
// memory a command may take. Every command ends soon with a plain report
// (or, for the huge line, its work) in bounded memory; none hangs or aborts.
// A tool that held the line whole would pass the bound on that line, so it
// need not be a gigabyte, which only took a minute to read.
TEST(SysopTool, HostileFilesGetAReportNotAHangOrAnAbort) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    const std::vector<std::vector<std::string>> commands = {
        {"show"}, {"writers"}, {"check"}, {"rebuild-stats"}, {"remove", "3"}, {"notop", "list"}, {"noadd", "add", "x"}};
    enum class Kind { Fifo, DevZero, HugeLine };
    const long boundKb = 64 * 1024;                     // the most memory a command may take
    const off_t hugeLine = off_t{2} * boundKb * 1024;   // no line end in twice that
    for (const char* file : {"VEXOGRAM.DAT", "VEXOGRAM.STS", "VEXOGRAM.LOG", "NOTOP.CTL", "NOADD.CTL"}) {
        for (Kind kind : {Kind::Fifo, Kind::DevZero, Kind::HugeLine}) {
            // The huge line takes time to read: the files read as a whole
            // are enough for it (the control files are read as the wall is).
            if (kind == Kind::HugeLine && std::string(file).find(".CTL") != std::string::npos) continue;
            for (const auto& entry : fs::directory_iterator(door))
                if (entry.path().filename() != "vexograph") fs::remove(entry.path());
            DataFiles::writeFile(door / "VEXOGRAM.LOG", "Ann: hello\r\n");
            DataFiles::writeFile(door / "VEXOGRAM.STS", Sysop::encodeWriterLine("Ann", 1) + "\r\n");
            fs::remove(door / file);
            const char* what = kind == Kind::Fifo ? "a FIFO" : kind == Kind::DevZero ? "a link to /dev/zero" : "a line twice the memory bound";
            if (kind == Kind::Fifo) {
                ASSERT_EQ(mkfifo((door / file).c_str(), 0644), 0);
            }
            if (kind == Kind::DevZero) fs::create_symlink("/dev/zero", door / file);
            if (kind == Kind::HugeLine) {
                int descriptor = open((door / file).c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_EQ(ftruncate(descriptor, hugeLine), 0);   // sparse: NUL bytes, no line end
                close(descriptor);
            }
            for (std::vector<std::string> arguments : commands) {
                const std::string command = arguments[0];
                arguments.insert(arguments.begin(), {kTool, "-d", door.string()});
                Process process(arguments, {}, "", scratch.root / "run");
                const int code = process.wait(60);
                const std::string err = process.err();
                SCOPED_TRACE(std::string(file) + " as " + what + ", " + command + ": exit " + std::to_string(code) + "\n" + err);
                ASSERT_NE(code, -1) << "hangs";
                EXPECT_LT(code, 128) << "killed by a signal";
                EXPECT_EQ(err.find("terminate called"), std::string::npos);
                EXPECT_LT(process.peakKb(), boundKb) << "memory is bounded whatever the file holds";
                if (kind != Kind::HugeLine && code != 0) {
                    EXPECT_NE((err + process.out()).find(file), std::string::npos) << "the report names the file";
                }
            }
        }
    }
}

// ---------------------------------------------------------------- as root

// What a file tree holds, to tell that nothing in it changed: each path with
// its bytes, permissions, owner and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& leaveOut) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == leaveOut) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat status;
        if (lstat(it->path().c_str(), &status) != 0) continue;
        std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + " " +
                            std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
        if (S_ISREG(status.st_mode)) state += " " + DataFiles::readFile(it->path());
        seen[it->path().string()] = state;
    }
    return seen;
}

// The door's user owns the door directory and plants links there at every
// name the tool writes through, pointing at root's files. Run as root, the
// tool acts as that user, so it cannot touch anything outside the directory.
TEST(SysopTool, AsRootActsAsTheDoorDirectorysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the tool run as root in a directory another user owns";
    const uid_t owner = 65534;   // nobody
    const gid_t group = 65534;
    Scratch scratch;
    ASSERT_EQ(chmod(scratch.root.c_str(), 0755), 0);
    const fs::path outside = scratch.root / "etc";
    fs::create_directories(outside);
    const fs::path victim = outside / "passwd";
    DataFiles::writeFile(victim, "root's own file\n");
    const fs::path door = doorDirectory(scratch.root);
    std::vector<std::string> wall;
    for (int i = 1; i <= 17; ++i) wall.push_back("line " + std::to_string(i));
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(wall));
    DataFiles::writeFile(door / "VEXOGRAM.LOG", "Ann: one\r\nBob: two\r\n");
    DataFiles::writeFile(door / "VEXOGRAM.STS", crlfLines({Sysop::encodeWriterLine("Ann", 5)}));
    for (const char* planted : {"VEXOGRAM.DA$", "VEXOGRAM.TMP", "NOTOP.CT$", "NOADD.CT$", "vexograph.new"})
        fs::create_symlink(victim, door / planted);
    for (const auto& entry : fs::recursive_directory_iterator(door)) ASSERT_EQ(lchown(entry.path().c_str(), owner, group), 0);
    ASSERT_EQ(chown(door.c_str(), owner, group), 0);
    const auto before = snapshot(outside, door);

    const std::vector<std::vector<std::string>> commands = {
        {"remove", "3"}, {"replace", "4", "--with", "by root"}, {"rebuild-stats"}, {"notop", "add", "Ann"},
        {"noadd", "add", "Bob"}, {"check"}, {"show"}, {"writers"}};
    for (const std::vector<std::string>& command : commands) {
        Result result = tool(door, command);
        // Links at scratch names are removed, never followed: the work is done.
        EXPECT_EQ(result.code, 0) << command[0] << ": " << result.err;
    }
    // setup reads the program as the directory's owner, who may not reach
    // the build tree (a checkout in a directory only root may enter): a copy
    // beside the door directory is one he can read.
    const fs::path program = scratch.root / "vexograph";
    fs::copy_file(kDoor, program);
    Result setup = run({kTool, "setup", door.string(), "--program", program.string()}, scratch.root / "setup");
    EXPECT_EQ(setup.code, 0) << setup.err;

    // The lock file and the redo record are never opened through a link:
    // the update is refused, with a report.
    for (const char* planted : {Sysop::kLockFile, Sysop::kRedoRecordFile}) {
        fs::remove(door / Sysop::kLockFile);
        fs::remove(door / DataName::kLockSecond);
        fs::create_symlink(victim, door / planted);
        ASSERT_EQ(lchown((door / planted).c_str(), owner, group), 0);
        Result refused = tool(door, {"replace", "5", "--with", "through a link"});
        EXPECT_NE(refused.code, -1) << planted;
        EXPECT_NE(refused.err, "") << planted << ": " << refused.code;
        fs::remove(door / planted);
    }

    // Root's own door directory that others may write in is not trusted.
    const fs::path shared = scratch.root / "shared";
    fs::create_directories(shared);
    fs::copy_file(kDoor, shared / "vexograph");
    ASSERT_EQ(chown(shared.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
    fs::create_symlink(victim, shared / "VEXOGRAM.DAT");
    Result distrusted = tool(shared, {"replace", "1", "--with", "into root's file"});
    EXPECT_EQ(distrusted.code, 1);
    EXPECT_NE(distrusted.err.find("others may write in it"), std::string::npos) << distrusted.err;

    EXPECT_EQ(DataFiles::readFile(victim), "root's own file\n");
    EXPECT_EQ(snapshot(outside, door), before) << "a file outside the door directory changed";
    for (const auto& entry : fs::recursive_directory_iterator(door)) {
        struct stat status;
        ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, owner) << entry.path() << " was made by root";
    }
}

// ------------------------------------------------- moderation under posting

// A node posts a line while the sysop removes another. Either may get the
// lock first; whichever it is, the other works on what the first left, so
// the wall ends in one of two states and never loses the post or the removal.
TEST(SysopTool, RemovalWhileANodePostsLosesNeither) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    const fs::path bbs = scratch.root / "bbs";
    dropFile(bbs, 1, "COM0:", "Poster");
    std::vector<std::string> wall;
    for (int i = 1; i <= 17; ++i) wall.push_back("wall line " + std::to_string(i));
    const std::string target = "wall line 9";

    std::vector<std::string> removalFirst, postFirst;   // the two walls that may result, less the post
    for (int i = 1; i <= 17; ++i)
        if (i != 9) removalFirst.push_back(wall[i - 1]);
    postFirst = {""};
    for (int i = 2; i <= 17; ++i)
        if (i != 9) postFirst.push_back(wall[i - 1]);

    std::mt19937 random(20261223);
    constexpr int kRounds = 40;
    int postedFirst = 0;
    for (int round = 0; round < kRounds; ++round) {
        DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(wall));
        fs::remove(door / "VEXOGRAM.LOG");
        fs::remove(door / "VEXOGRAM.STS");
        const std::string posted = "posted in round " + std::to_string(round);

        std::unique_ptr<Sysop::DataLock> gate;
        if (round % 2 == 0) {
            // Both find the lock taken and wait for it; released, they race.
            gate = std::make_unique<Sysop::DataLock>(door.string());
            ASSERT_TRUE(gate->lock().ok);
        }
        Process node({(door / "vexograph").string(), "1"}, {"TALVENOR=" + bbs.string()}, "Y" + posted + "\rN",
                     scratch.root / "node");
        if (!gate) std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        Process sysop({kTool, "-d", door.string(), "remove", "--text", target}, {}, "", scratch.root / "sysop");
        if (gate) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            gate->unlock();
        }
        ASSERT_EQ(node.wait(), 0) << "round " << round << ": " << node.err();
        ASSERT_EQ(sysop.wait(), 0) << "round " << round << ": " << sysop.err();

        const std::vector<std::string> now = wallLines(door);
        ASSERT_EQ(now.size(), 17u) << "round " << round;
        EXPECT_EQ(now.back(), posted) << "round " << round << ": the post is lost";
        std::vector<std::string> older(now.begin(), now.end() - 1);
        const bool removedFirst = older == removalFirst;
        const bool wasPostedFirst = older == postFirst;
        EXPECT_TRUE(removedFirst || wasPostedFirst) << "round " << round << ": the removal is lost or doubled";
        if (wasPostedFirst) ++postedFirst;
        EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.LOG"), "Poster: " + posted + "\r\n") << "round " << round;
        EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.STS"), Sysop::encodeWriterLine("Poster", 1) + "\r\n") << "round " << round;
        EXPECT_FALSE(fs::exists(door / "VEXOGRAM.DA$"));
    }
    // Not asserted (scheduling decides), but worth seeing when it fails.
    std::cout << "the post came first in " << postedFirst << " of " << kRounds << " rounds\n";
}

// A node killed in the middle of its post, its redo record on the disk and
// the wall and counts not yet replaced: the sysop's first command that
// takes the lock (here `remove`) finishes the post first, so the tool works
// on the files as the post left them, and nothing of the post is lost.
TEST(SysopTool, PostCutShortIsFinishedByTheTool) {
    Scratch scratch;
    const fs::path door = doorDirectory(scratch.root);
    const fs::path bbs = scratch.root / "bbs";
    dropFile(bbs, 1, "COM0:", "Cut Short");
    std::vector<std::string> wall;
    for (int i = 1; i <= 17; ++i) wall.push_back("wall line " + std::to_string(i));
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(wall));
    const fs::path faulty = scratch.root / "vexograph";
    fs::copy_file(VEXOGRAPH_FAULTS_BINARY, faulty);
    fs::copy_file(faulty, door / "vexograph", fs::copy_options::overwrite_existing);
    // Killed at the third step: the record written and the entry logged.
    Process node({(door / "vexograph").string(), "1"}, {"TALVENOR=" + bbs.string(), "VEXOGRAPH_FAULT_STEP=3"},
                 "Ythe cut post\rN", scratch.root / "node");
    ASSERT_EQ(node.wait(), 128 + SIGKILL) << node.err();
    ASSERT_TRUE(fs::exists(door / "VEXOGRAM.RDO"));
    EXPECT_EQ(wallLines(door), wall) << "the wall was replaced before the kill";

    const Result removed = tool(door, {"remove", "--text", "wall line 5"});
    ASSERT_EQ(removed.code, 0) << removed.err;
    std::vector<std::string> expected(wall.begin() + 1, wall.end());
    expected.push_back("the cut post");
    expected.erase(expected.begin() + 3);   // wall line 5, now the fourth
    expected.insert(expected.begin(), "");
    EXPECT_EQ(wallLines(door), expected);
    EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.LOG"), "Cut Short: the cut post\r\n");
    EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.STS"), Sysop::encodeWriterLine("Cut Short", 1) + "\r\n");
    EXPECT_FALSE(fs::exists(door / "VEXOGRAM.RDO"));
}

// -------------------------------------------------------------- installing

// `cmake --install` into a door directory, as README tells a sysop.
fs::path installDoorDirectory(const fs::path& prefix, const std::string& component) {
    const std::string command = "cmake --install '" + std::string(VEXOGRAPH_BUILD_DIR) + "' --prefix '" +
                                prefix.string() + "' --component " + component + " >/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return prefix;
}

// The package's layout (door under lib/vexograph, tool under bin): the tool
// makes a door directory, and the door run from there keeps its data there.
TEST(Install, PackageLayoutSetsUpADoorDirectoryThatKeepsItsOwnData) {
    Scratch scratch;
    const fs::path usr = installDoorDirectory(scratch.root / "usr", "package");
    ASSERT_FALSE(usr.empty());
    ASSERT_TRUE(fs::exists(usr / "lib/vexograph/vexograph"));
    const fs::path door = scratch.root / "srv/bbs/doors/wall";
    Result setup = run({(usr / "bin/vexograph-sysop").string(), "setup", door.string()}, scratch.root / "setup");
    ASSERT_EQ(setup.code, 0) << setup.err;
    EXPECT_NE(setup.out.find((fs::canonical(door) / "vexograph").string() + " NODE"), std::string::npos) << setup.out;

    const fs::path bbs = scratch.root / "bbs";
    dropFile(bbs, 2, "COM0:", "Packaged Caller");
    Process node({(door / "vexograph").string(), "2"}, {"TALVENOR=" + bbs.string()}, "Yfrom the package\rN",
                 scratch.root / "node");
    ASSERT_EQ(node.wait(), 0) << node.err();
    EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.LOG"), "Packaged Caller: from the package\r\n");

    // The packaged copy itself refuses to run, and the tool to work there.
    Process packaged({(usr / "lib/vexograph/vexograph").string(), "2"}, {"TALVENOR=" + bbs.string()}, "Yin the wrong place\rN",
                     scratch.root / "packaged");
    EXPECT_EQ(packaged.wait(), 1);
    EXPECT_NE(packaged.err().find("packaged copy of the door"), std::string::npos) << packaged.err();
    Result tool = run({(usr / "bin/vexograph-sysop").string(), "-d", (usr / "lib/vexograph").string(), "replace", "1",
                       "--with", "x"},
                      scratch.root / "tool");
    EXPECT_EQ(tool.code, 1);
    EXPECT_NE(tool.err.find("where the package keeps its copy"), std::string::npos) << tool.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(usr / "lib/vexograph")) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"VEXOGRAM.PKG", "vexograph"})) << "nothing written beside the packaged door";
}

// ------------------------------------------------ a caller over the network

class Connection {
public:
    explicit Connection(int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(socket_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) { ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Feeds what arrives to the screen until `done` holds; false at the end of
    // the stream or after ten seconds.
    template <typename Done>
    bool until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{socket_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return done();
            }
            received_.append(buffer, static_cast<size_t>(n));
            screen.feed(std::string(buffer, static_cast<size_t>(n)));
        }
        return true;
    }
    bool closed() { return until([&] { return closed_; }); }
    // The door has sent the prompt (cursor to row 24, column 30) and the
    // first banner frame after it, from byte `since` of the stream on.
    bool atPrompt(size_t since) const {
        const size_t prompt = received_.find("\x1b[24;30H", since);
        return prompt != std::string::npos && received_.find("\x1b[22;19H", prompt) != std::string::npos;
    }
    Screen screen;
    const std::string& received() const { return received_; }

private:
    int socket_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// The README's first network setup, tried as a sysop would: install into a
// door directory, start the stand-in BBS that runs the door on stdio over
// each caller's socket, and call in.
TEST(Install, InstalledDoorServesACallerOverASocketFromAStandInBbs) {
    Scratch scratch;
    const fs::path door = installDoorDirectory(scratch.root / "door", "doordir");
    ASSERT_FALSE(door.empty());
    ASSERT_TRUE(fs::exists(door / "vexograph"));
    ASSERT_EQ(tool(door, {"replace", "17", "--with", "hello from the sysop"}).code, 0);
    const fs::path bbs = scratch.root / "bbs";
    fs::create_directories(bbs);

    StandIn server({"socket-bbs.py", "--door", (door / "vexograph").string(), "--home", bbs.string(), "--port", "0",
                    "--once", "--name", "Net Caller"});
    const int port = server.port();

    {
        Connection caller(port);
        ASSERT_TRUE(caller.connected());
        const std::string line = "hello from the sysop";
        const int column = 31 - static_cast<int>(line.size()) / 2;
        ASSERT_TRUE(caller.until([&] { return caller.screen.text(column, 20, static_cast<int>(line.size())) == line; }))
            << caller.screen.dump();
        EXPECT_EQ(caller.screen.text(62, 3, 14), ".:TOP LiNERS:.") << caller.screen.dump();
        // Keys typed while the wall is drawn are thrown away: answer once the
        // prompt's banner has begun to move.
        ASSERT_TRUE(caller.until([&] { return caller.atPrompt(0); }));
        const size_t firstPrompt = caller.received().size();
        caller.send("Y");
        ASSERT_TRUE(caller.until([&] { return caller.screen.text(10, 22, 3) == "\xfa\xfa\xfa"; })) << caller.screen.dump();
        caller.send("over the net\r");
        const std::string posted = "over the net";
        ASSERT_TRUE(caller.until([&] {
            return caller.screen.text(31 - static_cast<int>(posted.size()) / 2, 20, static_cast<int>(posted.size())) == posted;
        })) << caller.screen.dump();
        ASSERT_TRUE(caller.until([&] { return caller.atPrompt(firstPrompt); }));
        caller.send("N");
        EXPECT_TRUE(caller.closed()) << "the BBS hangs up when the door ends";
    }
    EXPECT_EQ(server.waitExit(), 0) << "the door's exit code, passed on by the BBS: " << server.errors();
    EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.LOG"), "Net Caller: over the net\r\n");
    EXPECT_EQ(wallLines(door).back(), "over the net");
}

}  // namespace
