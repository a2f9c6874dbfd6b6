// control/dropfile.cpp -- DOOR.SYS, the node number and the data directory.
#include "control/dropfile.h"

#include "console/console.h"
#include "control/caller.h"
#include "control/sharedfile.h"

namespace {

// The host's path separator; a DOS door writes a backslash here.
constexpr uint8_t kSeparator = '/';

// The node number names the node's directory, so a number that is not one
// of the BBS's 256 possible nodes must not be cut down to another node's.
uint8_t readNodeNumber() {
    int32_t value = 0;
    if (!Platform::textToInteger(Platform::paramStr(1), value) || value < 0 || value > 255)
        fatalError("Invalid nodenumber");
    return static_cast<uint8_t>(value);
}

LongText dropFilePath(uint8_t node) {
    LongText home = Platform::getEnv("TALVENOR");
    if (home.length == 0) return LongText("DOOR.SYS");
    if (home.bytes[home.length - 1] == kSeparator) home.dropLast();
    LongText path(home);
    path.append(kSeparator);
    path.append("NODE");
    path.append(Platform::integerToText(node));
    path.append(kSeparator);
    path.append("DOOR.SYS");
    return path;
}

// Line 1 reads "COMn:"; only the digit in column 4 counts.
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

}  // namespace

void readDropFile() {
    const uint8_t node = readNodeNumber();
    const LongText path = dropFilePath(node);
    if (!fileExists(path)) fatalError(LongText("Unable to open ") + path);

    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    LongText line;
    Platform::readLine(file, line);
    callerInfo.portNumber = portFromLine(line);
    callerInfo.userName.clear();
    for (int lineNumber = 2; lineNumber <= 10; ++lineNumber) Platform::readLine(file, callerInfo.userName);
    Platform::closeFile(file);
    Platform::ioResult();

    callerInfo.dataDir = directoryOf(Platform::programPath());
    if (fileExists(callerInfo.dataDir + kPackagedCopyMarker)) {
        fatalError(LongText("This is the packaged copy of the door in ") + callerInfo.dataDir +
                   ", which keeps no data: start the door from a door directory (vexograph-sysop setup DIR)");
    }
}
