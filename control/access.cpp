// control/access.cpp -- NOTOP.CTL and NOADD.CTL.
#include "control/access.h"

#include "control/caller.h"
#include "control/datanames.h"
#include "control/sharedfile.h"
#include "stats/writername.h"

bool isHiddenName(const uint8_t* name, size_t length) {
    if (length > kWriterNameLength) length = kWriterNameLength;
    for (uint8_t i = 0; i < callerInfo.hiddenNameCount; ++i) {
        const WriterName& hidden = callerInfo.hiddenNames[i];
        if (sameIgnoringCase(name, length, hidden.bytes, hidden.length)) return true;
    }
    return false;
}

void readAccessLists() {
    callerInfo.hiddenFromTop = false;
    callerInfo.addBarred = false;

    const LongText notopPath = callerInfo.dataDir + DataName::kNotop;
    if (fileExists(notopPath)) {
        Platform::TextFile file;
        Platform::assignFile(file, notopPath);
        openForRead(file);
        callerInfo.hiddenNameCount = 0;
        LongText line;
        do {
            Platform::readLine(file, line);
            callerInfo.hiddenNames[callerInfo.hiddenNameCount++] = line;
        } while (!Platform::endOfFile(file) && callerInfo.hiddenNameCount < kHiddenNameSlots);
        Platform::closeFile(file);
        Platform::ioResult();
        // The notice and the top ten ask the same question of the same list.
        callerInfo.hiddenFromTop = isHiddenName(callerInfo.userName);
    }

    const LongText noaddPath = callerInfo.dataDir + DataName::kNoadd;
    if (fileExists(noaddPath)) {
        Platform::TextFile file;
        Platform::assignFile(file, noaddPath);
        openForRead(file);
        LongText line;
        do {
            Platform::readLine(file, line);
            if (sameIgnoringCase(line, callerInfo.userName)) callerInfo.addBarred = true;
        } while (!Platform::endOfFile(file) && !callerInfo.addBarred);
        Platform::closeFile(file);
        Platform::ioResult();
    }
}
