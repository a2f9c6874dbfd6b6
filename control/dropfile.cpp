// control/dropfile.cpp -- the command line, DOOR.SYS or DOOR32.SYS, and the
// data directory.
#include "control/dropfile.h"

#include "console/console.h"
#include "control/caller.h"
#include "control/datanames.h"
#include "control/sharedfile.h"

#ifndef VEXOGRAPH_VERSION
#define VEXOGRAPH_VERSION "unknown"
#endif

namespace {

// The host's path separator; a DOS door writes a backslash here.
constexpr uint8_t kSeparator = '/';

// DOOR32.SYS: one value a line. Line 11, the last the door reads, names the node.
constexpr uint8_t kDoor32CommType = 1;
constexpr uint8_t kDoor32Handle = 2;
constexpr uint8_t kDoor32RealName = 6;
constexpr uint8_t kDoor32Alias = 7;
constexpr uint8_t kDoor32Node = 11;
// DOOR.SYS: line 1 the port, line 10 the caller's name, line 36 his alias
// (the 52-line format; the shorter ones end before it).
constexpr uint8_t kDoorSysName = 10;
constexpr uint8_t kDoorSysAlias = 36;
constexpr uint8_t kLinesRead = kDoorSysAlias;

// The COM port a DOOR32.SYS caller is wired to: the file names no port, only
// the descriptor the caller's connection is on.
constexpr uint8_t kDoor32Port = 1;

enum class DropFileKind : uint8_t { DoorSys, Door32Sys };

// Which of the caller's names the door knows him by (VEXOGRAPH_NAME): a BBS
// that writes both drop files puts his handle in one and his real name in
// the other, and one caller would be two writers.
enum class NameChoice : uint8_t {
    AsWritten,   // unset: DOOR.SYS line 10, DOOR32.SYS the handle (line 7, else line 6)
    Handle,      // "handle": DOOR32.SYS line 7, DOOR.SYS line 36; the real name where there is none
    Real,        // "real": DOOR.SYS line 10, DOOR32.SYS line 6; the handle where there is none
};

// What the command line and the settings say besides the drop file.
struct StartChoices {
    LongText line;                        // LINE, the caller's line as a VEXOGRAPH_COM<n> value; empty when not given
    NameChoice name = NameChoice::AsWritten;
};

const char* const kUsage[] = {
    "Usage: vexograph NODE [DROPFILE [LINE]]\r\n",
    "       vexograph --help | --version\r\n",
    "\r\n",
    "The one-liner wall door for the caller on node NODE (0 to 255).\r\n",
    "\r\n",
    "DROPFILE  the caller's drop file, DOOR.SYS or DOOR32.SYS (told apart by what\r\n",
    "          they hold). Without it the door reads $TALVENOR/NODE<NODE>/DOOR.SYS,\r\n",
    "          or DOOR.SYS in the current directory when TALVENOR is unset.\r\n",
    "LINE      where the caller is, as VEXOGRAPH_COM1 says it; wins over the\r\n",
    "          setting, and is the line of a DOOR32.SYS whose comm handle is -1\r\n",
    "          (tcp:127.0.0.1:PORT for a BBS that waits for the door to connect).\r\n",
    "\r\n",
    "Environment:\r\n",
    "  TALVENOR           the BBS home that holds NODE<n>/DOOR.SYS\r\n",
    "  VEXOGRAPH_COM1     what COM1 (to VEXOGRAPH_COM4: COM4) is wired to: stdio (the\r\n",
    "                     default), fd:N, tcp:HOST:PORT or a device path such as\r\n",
    "                     /dev/ttyS0; add ,telnet (or ,telnet-passive) after fd:N or\r\n",
    "                     tcp:HOST:PORT for a telnet stream, ,utf8 for a UTF-8 caller\r\n",
    "  VEXOGRAPH_NAME     handle or real: which of the caller's names he posts under\r\n",
    "  VEXOGRAPH_CHARSET  cp437 (the default), utf-8 or auto: the callers' terminals\r\n",
    "\r\n",
    "The data files are kept beside the program. Exit code 0 after a normal end or\r\n",
    "a caller who hung up, 1 after a fatal error (see vexograph-sysop check),\r\n",
    "128 + the signal after SIGHUP, SIGINT or SIGTERM. See vexograph(1).\r\n",
};

// A sysop asking the program about itself rather than starting a door run.
void answerQuestion(const LongText& argument) {
    if (argument == "--help" || argument == "-h") {
        for (const char* line : kUsage) consoleWrite(line);
        Platform::exitProcess(0);
    }
    if (argument == "--version") {
        consoleWrite("vexograph " VEXOGRAPH_VERSION "\r\n");
        Platform::exitProcess(0);
    }
}

LongText directoryOf(const LongText& programPath);

// Whether the program's directory holds the package's marker, as far as
// it has been looked for: the start looks once (a missing name costs a
// scan of the directory).
enum class PackagedCopy : uint8_t { NotAsked, No, Yes };

// From here on every fatal report is also kept in the door's directory, for
// a sysop whose BBS shows nothing of the door's standard error.
PackagedCopy keepReportsBesideTheProgram() {
    // The package's own copy keeps nothing beside itself, reports neither.
    const LongText directory = directoryOf(Platform::programPath());
    if (directory.length == 0 || directory.length + DataName::kLongest > LongText::capacity())
        return PackagedCopy::NotAsked;
    if (fileExists(directory + DataName::kPackagedCopyMarker)) return PackagedCopy::Yes;
    Platform::keepReportsIn(directory + DataName::kReports);
    return PackagedCopy::No;
}

// The node number names the node's directory, so a number that is not one
// of the BBS's 256 possible nodes must not be cut down to another node's.
uint8_t readNodeNumber(PackagedCopy& packaged) {
    const LongText argument = Platform::paramStr(1);
    answerQuestion(argument);
    packaged = keepReportsBesideTheProgram();
    int32_t value = 0;
    if (!Platform::textToInteger(argument, value) || value < 0 || value > 255) fatalError("Invalid nodenumber");
    return static_cast<uint8_t>(value);
}

LongText dropFilePath(uint8_t node) {
    LongText home = Platform::getEnv("TALVENOR");
    if (home.length == 0) return LongText("DOOR.SYS");
    if (home.bytes[home.length - 1] == kSeparator) home.dropLast();
    // Cut, a long TALVENOR would name another node's drop file, or none.
    LongText tail;
    tail.append(kSeparator);
    tail.append("NODE");
    tail.append(Platform::integerToText(node));
    tail.append(kSeparator);
    tail.append("DOOR.SYS");
    return joinPath(home, tail);
}

NameChoice readNameChoice() {
    const LongText value = Platform::getEnv("VEXOGRAPH_NAME");
    if (value.length == 0) return NameChoice::AsWritten;
    const LongText upper = upperCase(value);
    if (upper == "HANDLE") return NameChoice::Handle;
    if (upper == "REAL") return NameChoice::Real;
    LongText message("VEXOGRAPH_NAME=");
    message.append(value);
    message.append(" names no choice of the caller's name: set it to handle or real, or leave it unset");
    fatalError(message);
}

// DOOR.SYS line 1 reads "COMn:"; only the digit in column 4 counts.
uint8_t portFromLine(const LongText& line) {
    if (line.length < 4) return 0;
    uint8_t digit = line.bytes[3];
    return digit >= '0' && digit <= '9' ? static_cast<uint8_t>(digit - '0') : 0;
}

// Everything up to and including the last separator of the program's path,
// searched from its second-to-last character down.
LongText directoryOf(const LongText& programPath) {
    LongText directory;
    for (int i = programPath.length - 2; i >= 0; --i) {
        if (programPath.bytes[i] == kSeparator) {
            directory.assign(programPath.bytes, static_cast<size_t>(i) + 1);
            break;
        }
    }
    return directory;
}

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\t'; }

// A line without the blanks a BBS may leave around a number or a name.
LongText trimmed(const LongText& line) {
    size_t first = 0, end = line.length;
    while (first < end && isBlank(line.bytes[first])) ++first;
    while (end > first && isBlank(line.bytes[end - 1])) --end;
    LongText value;
    value.assign(line.bytes + first, end - first);
    return value;
}

bool readNumber(const LongText& line, int32_t& value) {
    const LongText number = trimmed(line);
    return number.length > 0 && Platform::textToInteger(number, value);
}

LongText fileNameOf(const LongText& path) {
    size_t start = path.length;
    while (start > 0 && path.bytes[start - 1] != kSeparator) --start;
    LongText name;
    name.assign(path.bytes + start, path.length - start);
    return name;
}

// A line quoted in a report, cut short and with control bytes made visible:
// the report goes to the sysop's terminal or log.
LongText quoted(const LongText& line) {
    constexpr uint8_t kShown = 24;
    LongText text("\"");
    for (uint8_t i = 0; i < line.length && i < kShown; ++i)
        text.append(line.bytes[i] < 32 || line.bytes[i] == 127 ? static_cast<uint8_t>('?') : line.bytes[i]);
    if (line.length > kShown) text.append("...");
    text.append("\"");
    return text;
}

// The report for a drop file that cannot be what the BBS meant: the file,
// the line and what is wrong with it, so the sysop knows what to mend.
[[noreturn]] void dropFileFault(const LongText& path, uint8_t line, const LongText& problem) {
    LongText message(path);
    message.append(", line ");
    message.append(Platform::integerToText(line));
    message.append(": ");
    message.append(problem);
    fatalError(message);
}

// DOOR.SYS begins with its port ("COM1:"), DOOR32.SYS with its comm type, a
// lone number. A line 1 that is neither leaves the file's name to decide.
// The file the door finds by itself is DOOR.SYS, whatever it holds.
DropFileKind kindOf(const LongText& path, bool named, const LongText& lineOne) {
    // An editor that saves "UTF-8 with BOM" puts three bytes before line 1,
    // and neither format reads past them.
    if (lineOne.length >= 3 && lineOne.bytes[0] == 0xEF && lineOne.bytes[1] == 0xBB && lineOne.bytes[2] == 0xBF)
        dropFileFault(path, 1,
                      LongText("the file begins with a UTF-8 byte-order mark (bytes EF BB BF): save it as plain"
                               " text without one"));
    if (!named) return DropFileKind::DoorSys;
    const LongText first = upperCase(trimmed(lineOne));
    if (first.length >= 3 && first.bytes[0] == 'C' && first.bytes[1] == 'O' && first.bytes[2] == 'M')
        return DropFileKind::DoorSys;
    int32_t number = 0;
    if (readNumber(lineOne, number)) return DropFileKind::Door32Sys;
    const LongText name = upperCase(fileNameOf(path));
    if (name == "DOOR32.SYS") return DropFileKind::Door32Sys;
    if (name == "DOOR.SYS") return DropFileKind::DoorSys;
    dropFileFault(path, 1,
                  quoted(lineOne) + " is neither a DOOR.SYS port (COM1:) nor a DOOR32.SYS comm type (0, 1 or 2)");
}

// DOOR32.SYS: line 1 the comm type (0 local, 1 serial, 2 telnet), line 2
// the descriptor the caller's connection is on, line 7 the caller's handle,
// line 6 his real name, line 11 the node.
bool blankName(const LongText& name) { return trimmed(name).length == 0; }

void takeDoor32(const LongText& path, const LongText* lines, uint8_t lineCount, uint8_t node,
                const StartChoices& choices) {
    int32_t commType = -1;
    if (!readNumber(lines[kDoor32CommType - 1], commType) || commType < 0 || commType > 2)
        dropFileFault(path, kDoor32CommType,
                      quoted(lines[kDoor32CommType - 1]) + " is no comm type: 0 local, 1 serial, 2 telnet");

    // The writers' counts are kept by name: the handle the caller is known by
    // on the BBS, or his real name where the BBS has no handle for him.
    const LongText& alias = lines[kDoor32Alias - 1];
    const LongText& realName = lines[kDoor32RealName - 1];
    LongText name = choices.name == NameChoice::Real ? realName : alias;
    if (blankName(name)) name = choices.name == NameChoice::Real ? alias : realName;
    if (blankName(name))
        dropFileFault(path, kDoor32Alias, "no caller name (line 7 the handle and line 6 the real name are empty)");

    if (lineCount >= kDoor32Node) {
        int32_t fileNode = -1;
        if (!readNumber(lines[kDoor32Node - 1], fileNode))
            dropFileFault(path, kDoor32Node, quoted(lines[kDoor32Node - 1]) + " is no node number");
        if (fileNode != node) {
            // Another node's drop file would give this caller another's name
            // and connection.
            LongText problem("the file is for node ");
            problem.append(Platform::integerToText(fileNode));
            problem.append(", but the door was started for node ");
            problem.append(Platform::integerToText(node));
            dropFileFault(path, kDoor32Node, problem);
        }
    }

    callerInfo.userName = name;
    callerInfo.portNumber = 0;
    if (commType == 0) return;

    callerInfo.portNumber = kDoor32Port;
    // The line named on the command line is the sysop's word on where the
    // caller is, whatever the BBS wrote.
    if (choices.line.length > 0) return;
    int32_t handle = -1;
    const bool number = readNumber(lines[kDoor32Handle - 1], handle);
    if (number && handle == -1) {
        // A BBS that cannot share its sockets writes -1 and waits for the
        // door to connect to it: the line is then the sysop's to name.
        if (Platform::getEnv("VEXOGRAPH_COM1").length > 0) return;
        dropFileFault(path, kDoor32Handle,
                      LongText("\"-1\" is no comm handle: the BBS hands over no connection and waits for the door"
                               " to connect: add the line as the third argument (vexograph NODE DROPFILE"
                               " tcp:127.0.0.1:PORT) or set VEXOGRAPH_COM1"));
    }
    if (!number || handle < 0)
        dropFileFault(path, kDoor32Handle,
                      quoted(lines[kDoor32Handle - 1]) + " is no comm handle: it must be the number of the"
                                                         " descriptor the caller's connection is on");
    // The BBS hands the door the caller's connection itself: a socket that
    // speaks telnet, or a serial line taken as it is.
    Platform::PortWiring wiring;
    wiring.port = kDoor32Port;
    wiring.descriptor = handle;
    wiring.protocol = commType == 2 ? Platform::LineProtocol::Telnet : Platform::LineProtocol::Plain;
    Platform::wirePort(wiring, LongText("line 2 of ") + path);
}

// DOOR.SYS: the port on line 1, the caller's name on line 10 and, in the
// 52-line format, his alias on line 36.
void takeDoorSys(const LongText* lines, const StartChoices& choices) {
    callerInfo.portNumber = portFromLine(lines[0]);
    callerInfo.userName = lines[kDoorSysName - 1];
    if (choices.name == NameChoice::Handle && !blankName(lines[kDoorSysAlias - 1]))
        callerInfo.userName = lines[kDoorSysAlias - 1];
}

}  // namespace

void readDropFile() {
    PackagedCopy packaged = PackagedCopy::NotAsked;
    const uint8_t node = readNodeNumber(packaged);
    const LongText given = Platform::paramStr(2);
    if (Platform::paramStr(4).length > 0)
        fatalError("Too many arguments: start the door as vexograph NODE [DROPFILE [LINE]]");
    StartChoices choices;
    choices.line = Platform::paramStr(3);
    // Cut, a line's setting would name another device or port.
    if (choices.line.length == LongText::capacity())
        fatalError("LINE, the door's third argument, is too long (over 254 bytes): name the line by a shorter path");
    choices.name = readNameChoice();
    const bool named = given.length > 0;
    // A path that fills its text may have been cut: it would name another file.
    if (given.length == LongText::capacity()) pathTooLong(given, "");
    const LongText path = named ? given : dropFilePath(node);
    if (!fileExists(path)) fatalError(LongText("Unable to open ") + path);

    // Reading past the end gives empty lines, so a short file has empty
    // values where its lines are missing.
    LongText lines[kLinesRead];
    uint8_t lineCount = 0;
    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    for (LongText& line : lines) {
        if (!Platform::endOfFile(file)) ++lineCount;
        Platform::readLine(file, line);
    }
    Platform::closeFile(file);
    Platform::ioResult();

    if (kindOf(path, named, lines[0]) == DropFileKind::Door32Sys) {
        takeDoor32(path, lines, lineCount, node, choices);
    } else {
        takeDoorSys(lines, choices);
    }
    if (choices.line.length > 0 && callerInfo.portNumber != 0)
        Platform::wirePortAsNamed(callerInfo.portNumber, choices.line, LongText("the door's third argument"));

    // A program path that fills its text may have been cut, and its directory
    // would then be another one; and every data file's name must fit after
    // the directory, or the wall, the log and the statistics would be cut to
    // one name and overwrite one another.
    const LongText program = Platform::programPath();
    if (program.length == LongText::capacity()) pathTooLong(program, "");
    callerInfo.dataDir = directoryOf(program);
    if (callerInfo.dataDir.length + DataName::kLongest > LongText::capacity())
        pathTooLong(callerInfo.dataDir, DataName::kWall);
    // The same directory the reports were to be kept in, when it was asked.
    if (packaged == PackagedCopy::NotAsked)
        packaged = fileExists(callerInfo.dataDir + DataName::kPackagedCopyMarker) ? PackagedCopy::Yes : PackagedCopy::No;
    if (packaged == PackagedCopy::Yes) {
        fatalError(LongText("This is the packaged copy of the door in ") + callerInfo.dataDir +
                   ", which keeps no data: start the door from a door directory (vexograph-sysop setup DIR)");
    }
}
