// sysop/walledit.cpp -- removing and replacing wall lines under the data lock.
#include "sysop/walledit.h"

#include <algorithm>

#include "sysop/linestream.h"

namespace Sysop {

namespace {

bool chosen(const LineChoice& choice, int place, const std::string& line) {
    return choice.number != 0 ? choice.number == place : line == choice.text;
}

WallEdit nothingChosen(const LineChoice& choice) {
    WallEdit edit;
    if (choice.number != 0) {
        edit.outcome = Outcome::failure("there is no wall line " + std::to_string(choice.number) +
                                        ": the wall has lines 1 (oldest, top) to 17 (newest, bottom)");
    } else {
        edit.outcome = Outcome::failure("no wall line reads exactly \"" + choice.text +
                                        "\" (it may have been pushed off by newer posts): see the wall with `show`");
    }
    return edit;
}

// Reads, edits and writes the wall with the lock held from the read to the
// rename, so that a post that a node makes at the same moment comes either
// wholly before the edit or wholly after it.
template <typename Edit>
WallEdit editWall(const std::string& directory, const LineChoice& choice, int lockWaitMs, Edit edit) {
    if (choice.number != 0 && (choice.number < 1 || choice.number > kWallLineCount)) return nothingChosen(choice);
    DataLock lock(directory);
    WallEdit result;
    result.outcome = lock.lock(lockWaitMs);
    if (!result.outcome.ok) return result;
    WallRead wall = readWall(directory);
    if (!wall.outcome.ok) {
        result.outcome = wall.outcome;
        return result;
    }
    for (int place = 1; place <= kWallLineCount; ++place) {
        if (chosen(choice, place, wall.lines[place - 1])) {
            result.affected.push_back(place);
            result.oldTexts.push_back(wall.lines[place - 1]);
        }
    }
    if (result.affected.empty()) return nothingChosen(choice);
    Lines changed = edit(wall.lines);
    result.outcome = replaceTextFile(directory, kWallFile, kWallScratch, changed);
    return result;
}

}  // namespace

WallRead readWall(const std::string& directory) {
    WallRead wall;
    // The door reads 17 lines, each into a text of 255 bytes.
    CutLines file = readCutLines(directory, kWallFile, kDoorTextCut, kWallLineCount);
    wall.outcome = file.outcome;
    wall.missing = file.missing;
    wall.lines = std::move(file.lines);
    wall.lines.resize(kWallLineCount);
    return wall;
}

Lines withoutLines(const Lines& wall, const LineChoice& choice, std::vector<int>& removed) {
    Lines kept;
    removed.clear();
    for (int place = 1; place <= static_cast<int>(wall.size()); ++place) {
        if (chosen(choice, place, wall[place - 1])) {
            removed.push_back(place);
        } else {
            kept.push_back(wall[place - 1]);
        }
    }
    Lines result(removed.size(), std::string());
    result.insert(result.end(), kept.begin(), kept.end());
    return result;
}

Outcome checkOneLiner(const std::string& text) {
    if (text.size() > kOneLinerLength) {
        return Outcome::failure("the text is " + std::to_string(text.size()) +
                                " characters long; a wall line holds at most 42");
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32) {
            return Outcome::failure("the text holds a control character (byte " +
                                    std::to_string(static_cast<unsigned char>(c)) +
                                    "), which would upset the callers' screens: leave it out");
        }
    }
    return Outcome{};
}

WallEdit removeWallLines(const std::string& directory, const LineChoice& choice, int lockWaitMs) {
    return editWall(directory, choice, lockWaitMs, [&](const Lines& wall) {
        std::vector<int> removed;
        return withoutLines(wall, choice, removed);
    });
}

WallEdit replaceWallLines(const std::string& directory, const LineChoice& choice, const std::string& replacement,
                          int lockWaitMs) {
    Outcome valid = checkOneLiner(replacement);
    if (!valid.ok) {
        WallEdit refused;
        refused.outcome = valid;
        return refused;
    }
    return editWall(directory, choice, lockWaitMs, [&](const Lines& wall) {
        Lines changed = wall;
        for (int place = 1; place <= kWallLineCount; ++place)
            if (chosen(choice, place, wall[place - 1])) changed[place - 1] = replacement;
        return changed;
    });
}

}  // namespace Sysop
