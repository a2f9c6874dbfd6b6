// sysop/net/stores.h -- the message stores a tosser may keep the wall's echo
// area in, one row each: its name (as --format and VEXONET.CFG give it),
// how an area of it is read and how a message is added to it. Everything
// else of the network works on any row, so a further store is one more row.
#pragma once

#include <string>
#include <string_view>

#include "sysop/net/area.h"

namespace Sysop::Net {

struct NetSettings;

struct Store {
    const char* name;        // "msg", "jam": how the sysop names it
    const char* what;        // "a *.MSG directory": for his messages
    // The area at `settings.area` from where `mark` says the last reading
    // ended (the whole area when the mark is not this area's), each message
    // to `each`, each unreadable one to `skipped`; `mark` then says where
    // this reading ended.
    AreaRead (*scan)(const NetSettings& settings, ScanMark& mark, const MessageSink& each, const SkipSink& skipped);
    // Adds the post; `where` gets its place for the report ("12.msg").
    // `mark` is the run's, so that the area is listed once per run.
    Outcome (*add)(const NetSettings& settings, const OutgoingMessage& post, ScanMark& mark, std::string& where);
    // After this run's adds: `mark` brought past them when nothing else
    // came meanwhile, so that the next run need not read them again.
    void (*settle)(const NetSettings& settings, ScanMark& mark);
    // The area's path as the sysop gave it, as this store names its areas
    // (a JAM base without its extension).
    std::string (*areaPath)(const std::string& given);
};

// The store of that name, in any letter case; nullptr when none is.
const Store* findStore(std::string_view name);
// "msg (a *.MSG directory) or jam (a JAM base)": every row, for a message.
std::string storeNames();

}  // namespace Sysop::Net
