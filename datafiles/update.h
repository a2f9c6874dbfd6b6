// datafiles/update.h -- an update of several files of one data directory
// that happens whole or not at all, even across a kill or a power loss,
// carried by a redo record. The Update itself holds no operating-system
// type: the platform's FileUpdate holds one as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datafiles/names.h"

namespace DataFile {

// What one update holds. A post replaces the wall and the statistics and
// appends a line of at most 301 bytes (a name of 255, ": ", a one-liner of
// 42 and its CR LF) to the log; a record claiming more than these is none
// any node or the tool ever wrote.
constexpr size_t kMostReplaces = 3;
constexpr size_t kEntryCapacity = 512;

// Scratch files put in place of their targets (replaceFile) and one entry
// appended to a log. Names are plain names within the directory.
struct Update {
    uint8_t replaceCount = 0;                          // replaces added so far
    char scratch[kMostReplaces][kNameCapacity] = {};   // closed, synchronised scratch copies ...
    char target[kMostReplaces][kNameCapacity] = {};    // ... and the files they replace
    char log[kNameCapacity] = {};                      // the log appended to; empty for none
    uint16_t entryLength = 0;                          // bytes of `entry`
    uint8_t entry[kEntryCapacity] = {};                // the bytes appended, line end included
};

// Empties the update (without clearing every byte of its room).
void clearUpdate(Update& update);

// Whether the update holds anything to carry out.
bool hasChanges(const Update& update);

// Adds a replace or the append; false when the update holds no more room
// or a name is not a plain name.
bool addReplace(Update& update, const char* scratchName, const char* targetName);
bool addAppend(Update& update, const char* logName, const uint8_t* entry, size_t length);

// Steps of a commit (and of finishing one), in order. A test build can end
// the process at any one of them (update.cpp built again with
// VEXOGRAPH_FAULT_STEPS); the shipped programs hold no such point.
enum class Step : uint8_t {
    Begun = 1,       // the scratch files are ready; nothing is changed yet
    RecordWritten,   // the redo record is on the disk: from here on the update happens
    LogAppended,     // the entry is in the log and on the disk
    Replaced,        // one scratch file was renamed (reached once per replace)
    Finished,        // every change is on the disk; the record is about to go
};

// With the data lock held: writes and synchronises the redo record
// `recordName` in `directory` (what to rename, the log's size before and the
// entry), then appends the entry and synchronises the log, renames each
// scratch file, synchronises the directory and removes the record. A failure
// before the record is on the disk, or while the entry is appended (a full
// disk: the log is cut back to its old size), changes nothing and leaves no
// record -- unless that undo fails too (the log cannot be cut back, the
// record cannot be removed): then, as after any later failure, the record
// and its scratch copies stay and the next holder of the lock finishes the
// whole update. `failedName` names the file a failure concerns. `goesOn`,
// when given, tells a failure of that kind: the update is as good as made,
// for whoever takes the lock next finishes it.
int commitUpdate(const char* directory, const char* recordName, const Update& update, Path& failedName,
                 bool* goesOn = nullptr);

// With the data lock held, before anything else: finishes the update that a
// redo record found in `directory` describes (a node or the tool was killed,
// or the power failed, during its commit). Each step is done only where it
// is not yet done, so finishing twice changes nothing; a step that fails
// leaves the record for the next try. A record cut short before it reached
// the disk is no update and is removed.
//
// A record can only finish a post: `allowed` holds the replaces it may name
// (the wall's scratch copy to the wall, the statistics' to the statistics)
// and the log (its entry unused). A record naming anything else, a scratch
// copy that is not a regular file with one name of this user's or the
// directory owner's, a log size past the log's end or inside a line, or an
// entry of more than one line is set aside under `asideName` (renamed over
// an older one) and not acted on. Finishing only ever appends to the log:
// the missing entry, or the missing rest of it.
struct FinishResult {
    bool found = false;      // there was a record
    bool setAside = false;   // ... which was no post's, and went to `asideName`
};
int finishUpdate(const char* directory, const char* recordName, const Update& allowed, const char* asideName,
                 FinishResult& result, Path& failedName);

}  // namespace DataFile
