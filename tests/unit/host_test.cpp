// The Linux host under the door: DOS text files, names found without
// regard to case, numbers, code page 437 on a UTF-8 terminal, the keyboard,
// locks between nodes and the end by signal.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/host/keys.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"
#include "support.h"
#include "tests/hooks/host_test.h"

using namespace Platform;

namespace {

// A fresh directory per test.
class HostFiles : public TempDirTest {
protected:
    HostFiles() : TempDirTest("host") {}
    void SetUp() override {
        TempDirTest::SetUp();
        ioResult();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        FILE* list = popen(("ls -A '" + dir.string() + "'").c_str(), "r");
        char line[512];
        while (fgets(line, sizeof line, list) != nullptr) found.push_back(std::string(line, std::strcspn(line, "\n")));
        pclose(list);
        return found;
    }
};

// Reads a file the way the door's readers do: a line, then "is there more?".
std::vector<std::string> readAllLines(const std::string& path) {
    TextFile file;
    assignFile(file, text(path));
    openRead(file);
    EXPECT_EQ(ioResult(), kIoOk);
    std::vector<std::string> lines;
    LongText line;
    do {
        readLine(file, line);
        lines.push_back(str(line));
    } while (!endOfFile(file));
    readLine(file, line);   // past the end: an empty line, and still at the end
    EXPECT_EQ(line.length, 0);
    EXPECT_TRUE(endOfFile(file));
    closeFile(file);
    EXPECT_EQ(ioResult(), kIoOk);
    return lines;
}

struct ReadCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST_F(HostFiles, TextFileLineEndsAndEndMark) {
    const std::string longLine(300, 'x');
    const std::string chunkEdge(sizeof(TextFile::buffer) - 1, 'y');   // its CR is the last byte of the first read, its LF the first of the next
    const std::string overTwoReads(2 * sizeof(TextFile::buffer) + 10, 'z');
    const ReadCase cases[] = {
        {"CR LF lines", "A\r\nB\r\n", {"A", "B"}},
        {"no line end after the last line", "A\r\nB", {"A", "B"}},
        {"bare LF", "A\nB\n", {"A", "B"}},
        {"bare CR", "A\rB\r", {"A", "B"}},
        {"trailing empty line", "A\r\n\r\n", {"A", ""}},
        {"LF then CR is two line ends", "A\n\rB", {"A", "", "B"}},
        {"empty file", "", {""}},
        {"byte 26 ends the file", "A\r\nB\x1a" "C\r\nD\r\n", {"A", "B"}},
        {"byte 26 after the last line end", "A\r\n\x1a", {"A"}},
        {"high bytes kept", "\xc9\xcd\xbb\r\n", {"\xc9\xcd\xbb"}},
        {"long line keeps 255 bytes", longLine + "\r\nB\r\n", {std::string(255, 'x'), "B"}},
        {"CR LF split between reads", chunkEdge + "\r\nB", {std::string(255, 'y'), "B"}},
        {"a line longer than two reads keeps 255 bytes", overTwoReads + "\rB", {std::string(255, 'z'), "B"}},
    };
    for (const ReadCase& c : cases) {
        writeFile("T.TXT", c.bytes);
        EXPECT_EQ(readAllLines(at("T.TXT")), c.lines) << c.what;
    }
}

// Reads a file as the top ten and the statistics read it: is a line left?
// then read it.
std::vector<std::string> linesWhileAnyLeft(const std::string& path) {
    TextFile file;
    assignFile(file, text(path));
    openRead(file);
    std::vector<std::string> lines;
    LongText line;
    while (!endOfFile(file)) {
        readLine(file, line);
        lines.push_back(str(line));
    }
    EXPECT_EQ(ioResult(), kIoOk);
    closeFile(file);
    return lines;
}

// A line held whole in the buffer is taken in one copy, anything else by
// the rule byte for byte: the two must agree wherever a read of the file
// ends. Every kind of line end, a byte 26 and lines of up to 255 bytes and
// over are placed so that they end just before, on and just after the
// buffer's edge; then files of random pieces several buffers long.
TEST_F(HostFiles, LinesAcrossBufferRefillsFollowTheLineRule) {
    constexpr size_t kBuffer = sizeof(TextFile::buffer);
    // Plain lines of 40 bytes (the last one shorter) filling `count` bytes.
    const auto filler = [](size_t count) {
        std::string bytes;
        while (count - bytes.size() >= 42) bytes += std::string(38, 'f') + "\r\n";
        if (count > bytes.size()) bytes += std::string(count - bytes.size() - 2, 'g') + "\r\n";
        return bytes;
    };
    const std::string ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r", "\x1a" "after the end\r\n"};
    for (const size_t length : {0, 1, 30, 254, 255, 256, 300}) {
        for (const std::string& end : ends) {
            for (int shift = -3; shift <= 2; ++shift) {
                // The line's first end byte lands `shift` bytes from the edge.
                const std::string bytes =
                    filler(kBuffer + shift - length) + std::string(length, 'L') + end + "next\r\nlast";
                writeFile("T.TXT", bytes);
                ASSERT_EQ(linesWhileAnyLeft(at("T.TXT")), referenceLines(bytes, 255))
                    << length << "-byte line, end " << testing::PrintToString(end) << " at the edge " << shift;
            }
        }
    }
    std::mt19937 random(5);
    const std::string pieces[] = {"Ab", "\r\n", "\r\n", "\n", "\r", std::string(40, 'n'), std::string(300, 'l'), "\x1a"};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        const size_t size = kBuffer / 2 + random() % (3 * kBuffer);
        while (bytes.size() < size) {
            const std::string& piece = pieces[random() % (sizeof pieces / sizeof pieces[0])];
            if (piece == "\x1a" && random() % 50 != 0) continue;   // rarely: it ends the file
            bytes += piece;
        }
        writeFile("T.TXT", bytes);
        ASSERT_EQ(linesWhileAnyLeft(at("T.TXT")), referenceLines(bytes, 255)) << "round " << round;
    }
}

TEST_F(HostFiles, WrittenLinesEndInCrLfAndAppendGoesAfterTheLast) {
    TextFile file;
    assignFile(file, text(at("W.TXT")));
    openCreate(file);
    writeText(file, LongText("one"));
    writeLineEnd(file);
    closeFile(file);
    EXPECT_EQ(ioResult(), kIoOk);
    openAppend(file);
    writeText(file, LongText("two"));
    writeLineEnd(file);
    closeFile(file);
    EXPECT_EQ(ioResult(), kIoOk);
    EXPECT_EQ(readFile("W.TXT"), "one\r\ntwo\r\n");

    openCreate(file);   // create empties an existing file
    closeFile(file);
    EXPECT_EQ(readFile("W.TXT"), "");
}

// Two nodes appending to the log at once must not interleave their lines:
// nothing of an append reaches the file before the close writes it whole.
// The statistics' rewrite copies runs of lines in whole buffers: whatever a
// file holds (bare line ends, long lines, a byte 26, lines across the
// buffer's edges), what comes out, and the line found, are what a loop of
// readLine and writeLine makes of it.
TEST_F(HostFiles, CopyingLinesUntilAKeyIsTheLineLoop) {
    std::mt19937 random(11);
    for (const std::string key : {"KEY", ""}) {   // an empty key: every line of 0 to 2 bytes is a writer's line too
    // A line of 253 bytes and a piece makes lines of about 255, plain or not.
    const std::string pieces[] = {"ab",   "\r\n", "\n", "\r", "KEY", "xxKEY", std::string(300, 'l'), std::string(253, 'm'),
                                  "\x1a", "Z"};
    constexpr size_t kBuffer = sizeof(TextFile::buffer);
    for (int round = 0; round < 200; ++round) {
        std::string input;
        const size_t length = random() % 3 == 0 ? kBuffer * 2 / 3 + random() % (2 * kBuffer) : random() % 200;
        while (input.size() < length) {
            const std::string& piece = pieces[random() % (sizeof pieces / sizeof pieces[0])];
            if (piece == "\x1a" && random() % 8 != 0) continue;   // rarely: it ends the file
            input += piece;
        }
        writeFile("IN.TXT", input);
        std::string want;          // the loop's copy, each found line marked
        {
            TextFile in;
            TextFile out;
            assignFile(in, text(at("IN.TXT")));
            openRead(in);
            assignFile(out, text(at("WANT.TXT")));
            openCreate(out);
            LongText line;
            while (!endOfFile(in)) {
                readLine(in, line);
                if ((line.length > 2 ? str(line).substr(2) : "") == key) {
                    writeLine(out, LongText("<found>"));
                } else {
                    writeLine(out, line);
                }
            }
            closeFile(in);
            closeFile(out);
            want = readFile("WANT.TXT");
        }
        TextFile in;
        TextFile out;
        assignFile(in, text(at("IN.TXT")));
        openRead(in);
        assignFile(out, text(at("GOT.TXT")));
        openCreate(out);
        LongText line;
        // The line whose bytes after its first two are the key.
        const LineStop isKeysLine = [](const uint8_t* bytes, size_t count, const void* context) {
            const std::string& wanted = *static_cast<const std::string*>(context);
            return (count > 2 ? std::string(reinterpret_cast<const char*>(bytes) + 2, count - 2) : "") == wanted;
        };
        while (copyLinesUntil(in, out, isKeysLine, &key, line)) {
            ASSERT_EQ(line.length > 2 ? str(line).substr(2) : "", key);
            writeLine(out, LongText("<found>"));
        }
        closeFile(in);
        closeFile(out);
        ASSERT_EQ(readFile("GOT.TXT"), want) << "key '" << key << "', round " << round << ", " << input.size() << " bytes";
    }
    }
}

// The reports' file stays small however often the door fails: the newest
// reports are kept whole, each on its own line with its time, the oldest go.
TEST_F(HostFiles, KeptReportsStayWithinTheirSizeNewestLast) {
    const std::string path = (dir / "VEXOGRAM.ERR").string();
    for (int report = 1; report <= 300; ++report) {
        const std::string text = "VEXoGRAPH ERROR: report " + std::to_string(report) + " \x1b[2J" + std::string(40, 'x');
        Host::keepReport(path.c_str(), text.c_str());
    }
    const std::string kept = readFile(dir / "VEXOGRAM.ERR");
    EXPECT_LE(kept.size(), 4096u);
    EXPECT_GT(kept.size(), 3000u) << "the room is used";
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    std::istringstream lines(kept);
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(" UTC node "), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << "control bytes are made harmless";
        last = line;
    }
    EXPECT_NE(last.find(": VEXoGRAPH ERROR: report 300 ?[2J"), std::string::npos) << last;
    EXPECT_EQ(kept.find("report 1 "), std::string::npos) << "the oldest went";
    EXPECT_GT(count, 20);
}

TEST_F(HostFiles, AppendIsWrittenWholeAtClose) {
    writeFile("VEXOGRAM.LOG", "old\r\n");
    TextFile file;
    assignFile(file, text(at("VEXOGRAM.LOG")));
    openAppend(file);
    ASSERT_EQ(ioResult(), kIoOk);
    writeText(file, LongText("SYSOP: "));
    writeText(file, LongText("hello wall"));
    writeLineEnd(file);
    EXPECT_EQ(readFile("VEXOGRAM.LOG"), "old\r\n");
    writeFile("VEXOGRAM.LOG", "old\r\nother node\r\n");   // the other node's whole line lands meanwhile
    closeFile(file);
    EXPECT_EQ(ioResult(), kIoOk);
    EXPECT_EQ(readFile("VEXOGRAM.LOG"), "old\r\nother node\r\nSYSOP: hello wall\r\n");
}

TEST_F(HostFiles, IoResultCodes) {
    mkdir(at("SUB").c_str(), 0777);
    writeFile("F.TXT", "x\r\n");
    struct Case {
        const char* what;
        void (*open)(TextFile&);
        std::string path;
        uint16_t code;
    };
    const Case cases[] = {
        {"read a missing file", openRead, at("NONE.TXT"), kIoFileNotFound},
        {"append to a missing file", openAppend, at("NONE.TXT"), kIoFileNotFound},
        {"read in a missing directory", openRead, at("NODIR/F.TXT"), kIoPathNotFound},
        {"create in a missing directory", openCreate, at("NODIR/F.TXT"), kIoPathNotFound},
        {"read under a file", openRead, at("F.TXT/G.TXT"), kIoPathNotFound},
        {"read a directory", openRead, at("SUB"), kIoAccessDenied},
        {"create over a directory", openCreate, at("SUB"), kIoAccessDenied},
        {"read an existing file", openRead, at("F.TXT"), kIoOk},
    };
    for (const Case& c : cases) {
        TextFile file;
        assignFile(file, text(c.path));
        c.open(file);
        EXPECT_EQ(ioResult(), c.code) << c.what;
        EXPECT_EQ(ioResult(), kIoOk) << c.what << ": reading the result clears it";
        if (file.mode != 0) closeFile(file);
        ioResult();
    }

    TextFile closed;
    LongText line("stale");
    readLine(closed, line);
    EXPECT_EQ(ioResult(), kIoNotOpen);
    EXPECT_EQ(line.length, 0);
    EXPECT_TRUE(endOfFile(closed));
    EXPECT_EQ(ioResult(), kIoNotOpen);
    writeLineEnd(closed);
    EXPECT_EQ(ioResult(), kIoNotOpen);
    closeFile(closed);
    EXPECT_EQ(ioResult(), kIoNotOpen);

    deleteFile(text(at("NONE.TXT")));
    EXPECT_EQ(ioResult(), kIoFileNotFound);
    renameFile(text(at("NONE.TXT")), text(at("G.TXT")));
    EXPECT_EQ(ioResult(), kIoFileNotFound);
}

// A full disk (here the file-size limit, which fails a write the same way):
// the write is held in the buffer, so it is the commit or the close that
// finds it did not go through.
TEST_F(HostFiles, FailedWriteIsReportedAtCommitAndClose) {
    const auto writeBeyondTheLimit = [this] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4;
        setrlimit(RLIMIT_FSIZE, &limit);
        TextFile file;
        assignFile(file, text(at("FULL.TXT")));
        openCreate(file);
        bool right = ioResult() == kIoOk;
        writeText(file, LongText("lost"));
        writeLineEnd(file);
        commitFile(file);
        right = right && ioResult() == kIoDiskFull;
        closeFile(file);
        right = right && ioResult() == kIoDiskFull;
        openAppend(file);
        writeText(file, LongText("lost too"));
        closeFile(file);
        right = right && ioResult() == kIoDiskFull;
        _exit(right ? 0 : 1);
    };
    EXPECT_EXIT(writeBeyondTheLimit(), testing::ExitedWithCode(0), "");
}

TEST_F(HostFiles, CreateInReadOnlyDirectoryIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    mkdir(at("RO").c_str(), 0555);
    TextFile file;
    assignFile(file, text(at("RO/F.TXT")));
    openCreate(file);
    EXPECT_EQ(ioResult(), kIoAccessDenied);
    chmod(at("RO").c_str(), 0755);
}

// A Linux BBS writes door.sys; the door asks for DOOR.SYS and must find
// that file, and rewrite it rather than put a second one beside it.
TEST_F(HostFiles, NamesAreFoundWithoutRegardToCase) {
    writeFile("door.sys", "COM0:\r\n");
    EXPECT_EQ(findFirst(text(at("DOOR.SYS")), kAttributeArchive), 0);
    EXPECT_EQ(readAllLines(at("DOOR.SYS")), std::vector<std::string>{"COM0:"});

    writeFile("vexogram.dat", "old\r\n");
    TextFile file;
    assignFile(file, text(at("VEXOGRAM.DAT")));
    openCreate(file);
    writeText(file, LongText("new"));
    closeFile(file);
    EXPECT_EQ(readFile("vexogram.dat"), "new");
    assignFile(file, text(at("VEXOGRAM.DAT")));
    openAppend(file);
    writeText(file, LongText("er"));
    closeFile(file);
    EXPECT_EQ(readFile("vexogram.dat"), "newer");

    // The statistics are replaced by renaming the scratch copy over them.
    writeFile("vexogram.sts", "old counts");
    writeFile("VEXOGRAM.TMP", "new counts");
    renameFile(text(at("vexogram.TMP")), text(at("VEXOGRAM.STS")));
    EXPECT_EQ(ioResult(), kIoOk);
    EXPECT_EQ(readFile("vexogram.sts"), "new counts");

    deleteFile(text(at("DOOR.SYS")));
    EXPECT_EQ(ioResult(), kIoOk);
    EXPECT_EQ(names(), (std::vector<std::string>{"vexogram.dat", "vexogram.sts"}));

    // A name not there in any case is created as written.
    assignFile(file, text(at("VEXOGRAM.LOG")));
    openCreate(file);
    closeFile(file);
    EXPECT_EQ(names(), (std::vector<std::string>{"VEXOGRAM.LOG", "vexogram.dat", "vexogram.sts"}));
}

// Linux BBS packages name node directories node7 where the door builds NODE7.
TEST_F(HostFiles, DirectoriesOnThePathAreFoundWithoutRegardToCase) {
    mkdir(at("bbs").c_str(), 0755);
    mkdir(at("bbs/node7").c_str(), 0755);
    writeFile("bbs/node7/door.sys", "COM2:\r\n");
    EXPECT_EQ(findFirst(text(at("BBS/NODE7/DOOR.SYS")), kAttributeArchive), 0);
    EXPECT_EQ(readAllLines(at("bbs/NODE7/DOOR.SYS")), std::vector<std::string>{"COM2:"});
    // A file created under a directory found in another case goes into it.
    TextFile file;
    assignFile(file, text(at("BBS/Node7/NEW.TXT")));
    openCreate(file);
    closeFile(file);
    EXPECT_EQ(ioResult(), kIoOk);
    struct stat status;
    EXPECT_EQ(stat(at("bbs/node7/NEW.TXT").c_str(), &status), 0);
    // A directory missing in every case stays missing.
    EXPECT_NE(findFirst(text(at("BBS/NODE8/DOOR.SYS")), kAttributeArchive), 0);
}

TEST_F(HostFiles, FindFirstMatchesOrdinaryFilesOnly) {
    writeFile("PLAIN.CTL", "");
    writeFile("LOCKED.CTL", "");
    chmod(at("LOCKED.CTL").c_str(), 0444);
    mkdir(at("NOTOP.CTL").c_str(), 0777);
    EXPECT_EQ(findFirst(text(at("PLAIN.CTL")), kAttributeArchive), 0);
    EXPECT_EQ(findFirst(text(at("LOCKED.CTL")), kAttributeArchive), 0);
    EXPECT_EQ(findFirst(text(at("NOTOP.CTL")), kAttributeArchive), 18);
    EXPECT_EQ(findFirst(text(at("NOADD.CTL")), kAttributeArchive), 18);
    // A link is judged by what it leads to; a name in another case by its file.
    writeFile("lower.ctl", "");
    ASSERT_EQ(symlink("PLAIN.CTL", at("TOFILE.CTL").c_str()), 0);
    ASSERT_EQ(symlink("NOTOP.CTL", at("TODIR.CTL").c_str()), 0);
    ASSERT_EQ(symlink("GONE.CTL", at("DANGLING.CTL").c_str()), 0);
    const std::pair<const char*, uint16_t> cases[] = {
        {"LOWER.CTL", 0}, {"TOFILE.CTL", 0}, {"TODIR.CTL", 18}, {"DANGLING.CTL", 18}, {"dangling.ctl", 18}};
    for (const auto& [name, result] : cases) EXPECT_EQ(findFirst(text(at(name)), kAttributeArchive), result) << name;
}

TEST(TextToInteger, RunTimeLibraryRules) {
    struct Case {
        const char* text;
        bool valid;
        int32_t value;
    };
    const Case cases[] = {
        {"7", true, 7},           {"0", true, 0},          {"  42", true, 42},
        {"+5", true, 5},          {"-1", true, -1},        {"007", true, 7},
        {"$1F", true, 31},        {"$ff", true, 255},      {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"", false, 0},           {" ", false, 0},         {"-", false, 0},
        {"+", false, 0},          {"$", false, 0},         {"7a", false, 0},
        {"1.5", false, 0},        {"7 ", false, 0},        {"- 7", false, 0},
        {"$G", false, 0},         {"2147483648", false, 0},
        {"-2147483649", false, 0}, {"$100000000", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(textToInteger(LongText(c.text), value), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(value, c.valid ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(IntegerToText, PlainDecimal) {
    EXPECT_EQ(str(integerToText(0)), "0");
    EXPECT_EQ(str(integerToText(7)), "7");
    EXPECT_EQ(str(integerToText(-255)), "-255");
    EXPECT_EQ(str(integerToText(INT32_MAX)), "2147483647");
    EXPECT_EQ(str(integerToText(INT32_MIN)), "-2147483648");
}

TEST(Cp437, UpperHalfShowsAsUnicode) {
    struct Case {
        uint8_t byte;
        const char* utf8;
    };
    const Case cases[] = {
        {0x41, "A"},           {0x1B, "\x1b"},        {0x80, "\u00c7"},  // C cedilla
        {0xB0, "\u2591"},      {0xC9, "\u2554"},      {0xDB, "\u2588"},  // shade, frame corner, full block
        {0xE1, "\u00df"},      {0xFA, "\u00b7"},      {0xFF, "\u00a0"},  // sharp s, middle dot, no-break space
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        size_t n = Cp437::toUtf8(c.byte, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.utf8) << int(c.byte);
    }
    // Every character shown can be typed back as the same byte.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        uint8_t out[3];
        size_t n = Cp437::toUtf8(static_cast<uint8_t>(byte), out);
        uint32_t codePoint = n == 2 ? ((out[0] & 0x1Fu) << 6) | (out[1] & 0x3Fu)
                                    : ((out[0] & 0x0Fu) << 12) | ((out[1] & 0x3Fu) << 6) | (out[2] & 0x3Fu);
        EXPECT_EQ(Cp437::fromCodePoint(codePoint), byte);
    }
    EXPECT_EQ(Cp437::fromCodePoint(0x20AC), 0);   // the euro sign is not on the PC
}

std::string decode(const std::string& raw, bool final, const HostKeys::KeyboardMode& mode, size_t* consumed = nullptr) {
    uint8_t keys[64];
    HostKeys::DecodeResult r = HostKeys::decodeKeys(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), final,
                                                    mode, keys, sizeof keys);
    if (consumed != nullptr) *consumed = r.consumed;
    return std::string(reinterpret_cast<char*>(keys), r.produced);
}

TEST(KeyDecoding, TerminalKeysReadAsThePcKeyboard) {
    HostKeys::KeyboardMode mode;
    mode.utf8 = true;
    mode.eraseChar = 127;
    struct Case {
        std::string raw;
        std::string keys;
    };
    auto ext = [](uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); };
    const Case cases[] = {
        {"y", "y"},              {"\r", "\r"},             {"\x7f", "\x08"},      {"\x08", "\x08"},
        {"\x03", "\x03"},        {"\x1b", "\x1b"},         {"\x1b\x1b", "\x1b\x1b"},
        {"\x1b[A", ext(72)},     {"\x1b[B", ext(80)},      {"\x1b[C", ext(77)},   {"\x1b[D", ext(75)},
        {"\x1bOA", ext(72)},     {"\x1bOD", ext(75)},      {"\x1b[H", ext(71)},   {"\x1b[F", ext(79)},
        {"\x1bOH", ext(71)},     {"\x1bOF", ext(79)},      {"\x1b[1~", ext(71)},  {"\x1b[2~", ext(82)},
        {"\x1b[3~", ext(83)},    {"\x1b[4~", ext(79)},     {"\x1b[5~", ext(73)},  {"\x1b[6~", ext(81)},
        {"\x1bOP", ext(59)},     {"\x1bOS", ext(62)},      {"\x1b[11~", ext(59)}, {"\x1b[15~", ext(63)},
        {"\x1b[17~", ext(64)},   {"\x1b[21~", ext(68)},    {"\x1b[1;5A", ext(72)},
        // The Linux console's F1 to F5, and a sequence of its kind naming no key.
        {"\x1b[[A", ext(59)},    {"\x1b[[E", ext(63)},     {"x\x1b[[Fy", "xy"},
        {"\x1b[24~", ""},        {"\x1b[Z", ""},           // F12 and Shift-Tab: no PC key, nothing typed
        {"\x1bx", "\x1bx"},      // Alt-x: Escape, then x
        // As the editor reads the caller's line: a byte no sequence holds
        // ends one as a key.
        {"\x1b[2\x03", "\x03"},  {"\x1bO\x03", "\x03"},
        // Longer than any key sends: Escape, then the bytes as they are.
        {"\x1b[" + std::string(40, ';') + "A", "\x1b[" + std::string(40, ';') + "A"},
        {"a\x1b[Ab", "a" + ext(72) + "b"},
        {"\xc3\xa9", "\x82"},    {"\xe2\x96\x88", "\xdb"}, // e acute, full block
        {"\xe2\x82\xac", ""},    {"\xa9z", "z"},           // euro sign: not on the PC; stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.raw, true, mode), c.keys) << testing::PrintToString(c.raw);
}

// The rest of a sequence may still be in flight: nothing is decided until
// it comes or the wait for it is over.
TEST(KeyDecoding, CutOffSequenceWaitsForItsRest) {
    HostKeys::KeyboardMode mode;
    mode.utf8 = true;
    struct Case {
        std::string raw;
        std::string keysNow;
        size_t consumedNow;
        std::string keysFinal;
    };
    const Case cases[] = {
        {"\x1b", "", 0, "\x1b"},
        {"a\x1b[", "a", 1, "a\x1b["},
        {"\x1b[1", "", 0, "\x1b[1"},
        {"\x1bO", "", 0, "\x1bO"},
        {"\x1b[[", "", 0, "\x1b[["},
        {"\xc3", "", 0, ""},
    };
    for (const Case& c : cases) {
        size_t consumed = 99;
        EXPECT_EQ(decode(c.raw, false, mode, &consumed), c.keysNow) << testing::PrintToString(c.raw);
        EXPECT_EQ(consumed, c.consumedNow) << testing::PrintToString(c.raw);
        EXPECT_EQ(decode(c.raw, true, mode, &consumed), c.keysFinal) << testing::PrintToString(c.raw);
        EXPECT_EQ(consumed, c.raw.size());
    }
}

TEST(KeyDecoding, ScriptInputIsReadByteForByte) {
    HostKeys::KeyboardMode mode;
    mode.translate = false;
    const std::string raw = "\x1b[A\x7f\xc3\xa9\r\n";
    EXPECT_EQ(decode(raw, false, mode), raw);
}


TEST_F(HostFiles, LockExcludesOtherProcessesUntilUnlocked) {
    FileLock lock;
    ASSERT_TRUE(lockFile(lock, text(at("VEXOGRAM.LCK")), 100));
    auto tryLock = [this] {
        FileLock other;
        _exit(lockFile(other, text(at("vexogram.lck")), 20) ? 10 : 20 + ioResult());
    };
    int status = inChild(tryLock);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 20 + kIoLockViolation) << status;
    unlockFile(lock);
    EXPECT_EQ(lock.descriptor, -1);
    status = inChild(tryLock);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
    EXPECT_EQ(names(), (std::vector<std::string>{".VEXOGRAM.LCK", "VEXOGRAM.LCK"})) << "the lock file and its second name";
}

TEST_F(HostFiles, LockOfAKilledHolderIsFreed) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        alarm(10);
        FileLock lock;
        if (lockFile(lock, text(at("VEXOGRAM.LCK")), 100)) (void)!write(ready[1], "L", 1);
        pause();
        _exit(0);
    }
    char mark = 0;
    ASSERT_EQ(read(ready[0], &mark, 1), 1);
    FileLock lock;
    EXPECT_FALSE(lockFile(lock, text(at("VEXOGRAM.LCK")), 10));
    EXPECT_EQ(ioResult(), kIoLockViolation);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lockFile(lock, text(at("VEXOGRAM.LCK")), 100));
    unlockFile(lock);
    close(ready[0]);
    close(ready[1]);
}

char programName[] = "vexograph";
char* fakeArguments[] = {programName, nullptr};

// Standard input of the forked door: /dev/null, so that a terminal running
// the tests is left alone.
void startDoorQuietly() {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    platformStart(1, fakeArguments);
}

TEST(SignalEnd, TerminateEndsAtTheNextPlatformEntry) {
    EXPECT_EXIT(
        {
            startDoorQuietly();
            raise(SIGTERM);
            keyAvailable();
            _exit(0);
        },
        testing::ExitedWithCode(128 + SIGTERM), "");
}

// A hang-up in the middle of a post must not leave the wall half updated:
// the end waits until the lock is given back.
TEST_F(HostFiles, SignalEndWaitsForTheHeldLock) {
    int status = inChild([this] {
        startDoorQuietly();
        FileLock lock;
        if (!lockFile(lock, text(at("VEXOGRAM.LCK")), 100)) _exit(2);
        raise(SIGHUP);
        keyAvailable();
        pauseMs(1);
        TextFile file;
        assignFile(file, text(at("VEXOGRAM.DAT")));
        openCreate(file);
        writeText(file, LongText("posted"));
        closeFile(file);
        unlockFile(lock);
        _exit(3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP) << status;
    EXPECT_EQ(readFile("VEXOGRAM.DAT"), "posted");
}

// Keys from a script: every byte as it is, no sequences decoded, and once
// the input ends no key ever again: for a local caller (no line) the look
// after his last key ends the door as a caller who left, exit 0 -- but not
// while a data lock is held, so an update under way is finished first.
TEST(Keyboard, PipedInputIsReadByteForByteThenEnds) {
    const std::string typed = "y\x1b[A\x7f\r";
    const std::string lockPath = testing::TempDir() + "keyboard-end-" + std::to_string(getpid()) + ".LCK";
    const std::string updatedPath = lockPath + ".DONE";
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(input[1]);
    int status = inChild([&] {
        dup2(input[0], STDIN_FILENO);
        platformStart(1, fakeArguments);
        for (char expected : typed)
            if (readKey() != static_cast<uint8_t>(expected)) _exit(2);
        FileLock lock;
        if (!lockFile(lock, text(lockPath), 100)) _exit(4);
        for (int i = 0; i < 100; ++i)
            if (keyAvailable()) _exit(3);
        const int updated = open(updatedPath.c_str(), O_WRONLY | O_CREAT, 0600);   // the update under the lock
        if (updated < 0) _exit(6);
        close(updated);
        unlockFile(lock);
        keyAvailable();
        _exit(5);
    });
    close(input[0]);
    const bool updated = unlink(updatedPath.c_str()) == 0;
    unlink(lockPath.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(updated) << "the door ended with the lock held";
}

// The sysop's terminal: raw while the door runs (Ctrl-C is a key, Enter 13,
// the erase key 8), code page 437 shown and typed as UTF-8, and the
// settings put back at the end.
TEST(Keyboard, TerminalIsRawWhileTheDoorRunsAndRestoredAfter) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slavePath = ptsname(master);
    int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    int started[2], report[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t door = fork();
    if (door == 0) {
        alarm(10);
        setenv("LC_ALL", "C.UTF-8", 1);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        platformStart(1, fakeArguments);
        (void)!write(started[1], "S", 1);
        std::string keys;
        while (keys.size() < 7) keys.push_back(static_cast<char>(readKey()));
        (void)!write(report[1], keys.data(), keys.size());
        localShow(0xC9);
        localShow('A');
        exitProcess(0);
    }
    char mark;
    ASSERT_EQ(read(started[0], &mark, 1), 1);
    const std::string typed = "\x03\r\x7f\x1b[B\xc3\xa9z";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    char keys[16] = {};
    ASSERT_EQ(read(report[0], keys, 7), 7);
    EXPECT_EQ(std::string(keys, 7), std::string("\x03\r\x08\0\x50\x82z", 7));
    int status = 0;
    waitpid(door, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    char shown[16] = {};
    ssize_t n = read(master, shown, sizeof shown);
    EXPECT_EQ(std::string(shown, n > 0 ? static_cast<size_t>(n) : 0), "\xe2\x95\x94" "A");

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);
    for (int fd : {started[0], started[1], report[0], report[1]}) close(fd);
}

// The sysop's copy of the caller's screen goes wherever standard output
// leads -- a pipe, a file, any device -- except the null device, where it
// would be written byte for byte and read by nobody.
TEST(LocalScreen, CopiedToEveryStandardOutputButTheNullDevice) {
    const std::string file = testing::TempDir() + "local-screen-" + std::to_string(getpid());
    struct Case {
        const char* what;
        bool discarded;
    };
    for (const Case c : {Case{"a pipe", false}, Case{"a file", false}, Case{"/dev/zero", false},
                         Case{"/dev/null", true}}) {
        SCOPED_TRACE(c.what);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        int status = inChild([&] {
            int out = std::strcmp(c.what, "a pipe") == 0   ? pipeEnds[1]
                      : std::strcmp(c.what, "a file") == 0 ? open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                           : open(c.what, O_WRONLY);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(2);
            startDoorQuietly();
            if (Host::terminal.screenDiscarded != c.discarded) _exit(3);
            localShow('o');
            localShow('k');
            pauseMs(0);   // the screen is written at every pause
            _exit(0);
        });
        close(pipeEnds[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        char got[8] = {};
        if (std::strcmp(c.what, "a pipe") == 0) {
            EXPECT_EQ(read(pipeEnds[0], got, sizeof got), 2);
            EXPECT_STREQ(got, "ok");
        } else if (std::strcmp(c.what, "a file") == 0) {
            std::ifstream written(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "ok");
        }
        close(pipeEnds[0]);
    }
    unlink(file.c_str());
}

TEST(TestHooks, CommandLineScreenAndKeys) {
    HostTest::setCommandLine("/bbs/doors/wall/vexograph", "7  extra");
    EXPECT_EQ(str(paramStr(1)), "7");
    EXPECT_EQ(str(paramStr(2)), "extra");
    EXPECT_EQ(str(paramStr(3)), "");
    EXPECT_EQ(str(programPath()), "/bbs/doors/wall/vexograph");

    HostTest::captureScreen();
    localShow(0x1B);
    localShow(0xC9);
    EXPECT_EQ(HostTest::takeScreen(), "\x1b\xc9");   // bytes as the door sent them
    EXPECT_EQ(HostTest::takeScreen(), "");

    HostTest::typeKeys(std::string("\0H", 2));
    ASSERT_TRUE(keyAvailable());
    EXPECT_EQ(readKey(), 0);
    EXPECT_EQ(readKey(), 72);
    EXPECT_FALSE(keyAvailable());
}

TEST(RandomBelow, StaysInRangeAndReachesEveryValue) {
    randomize();
    EXPECT_EQ(randomBelow(0), 0);
    EXPECT_EQ(randomBelow(1), 0);
    bool seen[15] = {};
    for (int i = 0; i < 1500; ++i) {
        uint16_t r = randomBelow(15);
        ASSERT_LT(r, 15);
        seen[r] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

}  // namespace
