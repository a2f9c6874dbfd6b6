// fuzz/dropfile_fuzz.cpp -- DOOR.SYS, the node number and TALVENOR as the
// BBS (or a sysop's editor) may leave them.
//
// Input: the node argument, then whether TALVENOR is set and its value, how
// the drop file is found (by the node, or named on the command line as
// DOOR.SYS or door32.sys), then the drop file's bytes. The door must either
// read the file or end with a fatal error; it never crashes, and what it
// read is sane.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cctype>
#include <string>

#include "control/caller.h"
#include "control/dropfile.h"
#include "harness.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string argument = input.ConsumeRandomLengthString(40);
    const bool talvenor = input.ConsumeBool();
    const uint8_t named = input.ConsumeIntegralInRange<uint8_t>(0, 2);
    std::string home = talvenor ? input.ConsumeRandomLengthString(300) : "";
    const std::string dropFile = input.ConsumeRemainingBytesAsString();

    Fuzz::resetDoor("");
    // A COM port wired by an earlier DOOR32.SYS is wired by the settings again.
    PcTest::resetMachine();
    Fuzz::clearDataDir();
    const char* fileName = named == 2 ? "door32.sys" : "DOOR.SYS";
    Fuzz::writeFile(fileName, dropFile);
    // An argument is one word of the command line, as the shell hands it over.
    if (argument.find('\0') != std::string::npos) argument.erase(argument.find('\0'));
    HostTest::setCommandLine(Fuzz::dataDir() + "vexograph", named == 0 ? argument : argument + " " + fileName);
    if (home.find('\0') != std::string::npos) home.erase(home.find('\0'));
    if (talvenor) setenv("TALVENOR", home.c_str(), 1); else unsetenv("TALVENOR");

    const int descriptors = Fuzz::openDescriptors();
    const int code = Fuzz::runDoorInDataDir(readDropFile);
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("readDropFile leaves a descriptor open (exit %d)", code);
    // Asked for help or the version, the program answers in plain lines and ends well.
    const size_t start = argument.find_first_not_of(' ');
    const std::string first = start == std::string::npos ? "" : argument.substr(start, argument.find(' ', start) - start);
    if (first == "--help" || first == "-h" || first == "--version") {
        if (code != 0) Fuzz::fault("%s ended with exit code %d", first.c_str(), code);
        HostTest::takeScreen();
        return 0;
    }
    Fuzz::checkScreen();

    if (code != -1) {
        // Only a fatal error ends the reading, and it ends with code 1.
        if (code != 1) Fuzz::fault("readDropFile ended with exit code %d", code);
        return 0;
    }
    if (callerInfo.portNumber > 9) Fuzz::fault("port number %u from one digit", callerInfo.portNumber);
    // DOOR.SYS by its line 1 ("COM1:", blanks before it and any letter case) whatever the file's name.
    std::string lineOne = Fuzz::textLines(dropFile).empty() ? "" : Fuzz::textLines(dropFile)[0];
    lineOne.erase(0, lineOne.find_first_not_of(" \t") == std::string::npos ? lineOne.size()
                                                                          : lineOne.find_first_not_of(" \t"));
    for (char& c : lineOne) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (named == 2 && lineOne.rfind("COM", 0) != 0) {
        // Read as DOOR32.SYS: a local caller or COM1, and always a name.
        if (callerInfo.portNumber > 1) Fuzz::fault("DOOR32.SYS gave port %u", callerInfo.portNumber);
        bool blank = true;
        for (uint8_t i = 0; i < callerInfo.userName.length; ++i)
            blank = blank && (callerInfo.userName.bytes[i] == ' ' || callerInfo.userName.bytes[i] == '\t');
        if (blank) Fuzz::fault("DOOR32.SYS read without a caller name");
    }
    const std::string dataDir(reinterpret_cast<const char*>(callerInfo.dataDir.bytes), callerInfo.dataDir.length);
    if (dataDir != Fuzz::dataDir()) Fuzz::fault("data directory %s, not the program's", dataDir.c_str());
    return 0;
}
