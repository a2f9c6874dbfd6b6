// control/datanames.h -- the names of the door's files in its data
// directory, for the door's nodes and the sysop's tool alike.
#pragma once

namespace DataName {

inline constexpr const char kWall[] = "VEXOGRAM.DAT";          // the 17 one-liners
inline constexpr const char kWallScratch[] = "VEXOGRAM.DA$";   // a new wall while it is written
inline constexpr const char kLog[] = "VEXOGRAM.LOG";           // every post ever made
inline constexpr const char kStats[] = "VEXOGRAM.STS";         // the writers' counts
inline constexpr const char kStatsScratch[] = "VEXOGRAM.TMP";  // new counts while they are written
inline constexpr const char kLock[] = "VEXOGRAM.LCK";          // the data lock's file ...
inline constexpr const char kLockSecond[] = ".VEXOGRAM.LCK";   // ... and its second name, the same file
inline constexpr const char kRecord[] = "VEXOGRAM.RDO";        // the redo record of an update under way
inline constexpr const char kNotop[] = "NOTOP.CTL";            // names kept out of the top ten
inline constexpr const char kNoadd[] = "NOADD.CTL";            // names that may not post

// The longest of the names above: a data directory whose path leaves room
// for it in a door's text leaves room for all.
inline constexpr unsigned kLongest = 13;

}  // namespace DataName
