// control/access.cpp -- NOTOP.CTL and NOADD.CTL.
#include "control/access.h"

#include "control/caller.h"
#include "control/sharedfile.h"

void readAccessLists() {
    callerInfo.hiddenFromTop = false;
    callerInfo.addBarred = false;
    const LongText caller = lowerCase(callerInfo.userName);

    const LongText notopPath = callerInfo.dataDir + "NOTOP.CTL";
    if (fileExists(notopPath)) {
        Platform::TextFile file;
        Platform::assignFile(file, notopPath);
        openForRead(file);
        callerInfo.hiddenNameCount = 0;
        LongText line;
        do {
            Platform::readLine(file, line);
            // The whole line decides the caller's own flag; the table keeps
            // only what fits, so a name over 40 bytes can never be hidden.
            callerInfo.hiddenNames[callerInfo.hiddenNameCount++] = line;
            if (lowerCase(line) == caller) callerInfo.hiddenFromTop = true;
        } while (!Platform::endOfFile(file) && callerInfo.hiddenNameCount < kHiddenNameSlots);
        Platform::closeFile(file);
        Platform::ioResult();
    }

    const LongText noaddPath = callerInfo.dataDir + "NOADD.CTL";
    if (fileExists(noaddPath)) {
        Platform::TextFile file;
        Platform::assignFile(file, noaddPath);
        openForRead(file);
        LongText line;
        do {
            Platform::readLine(file, line);
            if (lowerCase(line) == caller) callerInfo.addBarred = true;
        } while (!Platform::endOfFile(file) && !callerInfo.addBarred);
        Platform::closeFile(file);
        Platform::ioResult();
    }
}
