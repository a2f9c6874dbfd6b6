// sysop/net/stores.cpp -- the table of message stores, and what every store's
// messages share: their claimed moment and the date a post is written with.
#include "sysop/net/stores.h"

#include <strings.h>

#include <cstring>
#include <iterator>

#include "sysop/net/jambase.h"
#include "sysop/net/msgarea.h"
#include "sysop/net/sync.h"

namespace Sysop::Net {

Stamp claimedStamp(const AreaMessage& message) {
    if (message.text.hasWallStamp) return message.text.wallStamp;
    return message.dated - (message.text.hasTzutc ? message.text.tzutcSeconds : 0);
}

PostDate postDate(Stamp moment) {
    PostDate date;
    int offset = 0;
    date.local = localStampOf(moment, offset);
    date.tzutc = formatTzutc(offset);
    return date;
}

namespace {

// ------------------------------------------------------------------ *.MSG

AreaRead scanMsg(const NetSettings& settings, ScanMark& mark, const MessageSink& each, const SkipSink& skipped) {
    return scanMsgAreaFrom(settings.area, mark, each, skipped);
}

Outcome addMsg(const NetSettings& settings, const OutgoingMessage& post, ScanMark& mark, std::string& where) {
    unsigned number = 0;
    const Outcome added =
        addMsgAreaMessage(settings.area, encodeStoredMessage(storedMessageFor(post)), number, &mark.nextNumber);
    where = std::to_string(number) + ".msg";
    if (added.ok) {
        ++mark.added;
        mark.lastAdded = number;
    }
    return added;
}

void settleMsg(const NetSettings& settings, ScanMark& mark) { settleMsgAreaMark(settings.area, mark); }

std::string msgPath(const std::string& given) { return given; }

// -------------------------------------------------------------------- JAM

AreaRead scanJam(const NetSettings& settings, ScanMark& mark, const MessageSink& each, const SkipSink& skipped) {
    return scanJamBaseFrom(settings.area, settings.areaLockWaitMs, mark, each, skipped);
}

Outcome addJam(const NetSettings& settings, const OutgoingMessage& post, ScanMark& mark, std::string& where) {
    uint32_t number = 0;
    const Outcome added = addJamMessage(settings.area, jamMessageFor(post), settings.areaLockWaitMs, number, &mark);
    where = "message " + std::to_string(number);
    return added;
}

// The JAM mark is brought on by each add, under the base's lock.
void settleJam(const NetSettings&, ScanMark&) {}

// A JAM base is named without its extension, as tossers name it.
std::string jamPath(const std::string& given) {
    if (given.size() > 4 && strcasecmp(given.c_str() + given.size() - 4, ".jhr") == 0)
        return given.substr(0, given.size() - 4);
    return given;
}

constexpr Store kStores[] = {
    {"msg", "a *.MSG directory", scanMsg, addMsg, settleMsg, msgPath},
    {"jam", "a JAM base", scanJam, addJam, settleJam, jamPath},
};

}  // namespace

const Store* findStore(std::string_view name) {
    for (const Store& store : kStores)
        if (name.size() == std::strlen(store.name) && strncasecmp(name.data(), store.name, name.size()) == 0)
            return &store;
    return nullptr;
}

std::string storeNames() {
    std::string names;
    for (size_t i = 0; i < std::size(kStores); ++i) {
        if (i > 0) names += i + 1 == std::size(kStores) ? " or " : ", ";
        names += std::string(kStores[i].name) + " (" + kStores[i].what + ")";
    }
    return names;
}

}  // namespace Sysop::Net
