// control/datanames.h -- the names of the door's files in its data
// directory, scratch names included, for the door's nodes, the sysop's tool
// and its network side alike: each is spelled here and nowhere else.
#pragma once

namespace DataName {

// The door's data, each with the scratch name its new version is written
// under before it replaces the old.
inline constexpr const char kWall[] = "VEXOGRAM.DAT";          // the 17 one-liners
inline constexpr const char kWallScratch[] = "VEXOGRAM.DA$";   // a new wall while it is written
inline constexpr const char kLog[] = "VEXOGRAM.LOG";           // every post ever made
inline constexpr const char kStats[] = "VEXOGRAM.STS";         // the writers' counts
inline constexpr const char kStatsScratch[] = "VEXOGRAM.TMP";  // new counts while they are written
inline constexpr const char kRecord[] = "VEXOGRAM.RDO";        // the redo record of an update under way
inline constexpr const char kRecordAside[] = "VEXOGRAM.RDX";   // a record that was no post's, set aside

// The door's last fatal reports, each with its time and node, the newest
// last; the door keeps the file within a few kilobytes and never writes
// anything else there.
inline constexpr const char kReports[] = "VEXOGRAM.ERR";

// The data lock: one file under two names (a name removed is brought back
// from the other), each made under a scratch name ending in '$', as the
// data-file layer makes every scratch of a name it is given.
inline constexpr const char kLock[] = "VEXOGRAM.LCK";                // the data lock's file ...
inline constexpr const char kLockSecond[] = ".VEXOGRAM.LCK";         // ... and its second name, the same file
inline constexpr const char kLockScratch[] = "VEXOGRAM.LC$";         // the lock file while it is made
inline constexpr const char kLockSecondScratch[] = ".VEXOGRAM.LC$";  // its second name while it is made

// The sysop's lists, and their scratch names while the tool rewrites them.
inline constexpr const char kNotop[] = "NOTOP.CTL";          // names kept out of the top ten
inline constexpr const char kNotopScratch[] = "NOTOP.CT$";   // a new NOTOP.CTL while it is written
inline constexpr const char kNoadd[] = "NOADD.CTL";          // names that may not post
inline constexpr const char kNoaddScratch[] = "NOADD.CT$";   // a new NOADD.CTL while it is written

// The package puts this file beside its own copy of the door, where nothing
// may be written: a door that finds it beside itself refuses to run there.
// Each door directory gets a copy of the door without it (vexograph-sysop setup).
inline constexpr const char kPackagedCopyMarker[] = "VEXOGRAM.PKG";

// The wall network's files, the sysop tool's alone, beside the door's.
inline constexpr const char kNetRecord[] = "VEXONET.DAT";          // what the network knows: checkpoint, posts
inline constexpr const char kNetRecordScratch[] = "VEXONET.DA$";   // a new network record while it is written
inline constexpr const char kNetRunLock[] = "VEXONET.LCK";         // held by the one network run at a time
inline constexpr const char kNetSettings[] = "VEXONET.CFG";        // the network's settings
inline constexpr const char kNetBars[] = "NETBAR.CTL";             // the sysop's bars on other systems' posts
inline constexpr const char kNetBarsScratch[] = "NETBAR.CT$";      // a new NETBAR.CTL while it is written

// The longest of the door's own names above: a data directory whose path
// leaves room for it in a door's text leaves room for all.
inline constexpr unsigned kLongest = 13;

}  // namespace DataName
