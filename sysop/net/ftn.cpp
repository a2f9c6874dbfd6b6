// sysop/net/ftn.cpp -- node addresses, dates, the JAM CRC and echomail text.
#include "sysop/net/ftn.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>

#include "platform/cp437.h"

namespace Sysop::Net {

namespace {

// Reads a decimal number of at most 5 digits that fits in 16 bits.
bool readNumber(std::string_view text, size_t& at, uint16_t& value) {
    size_t start = at;
    uint32_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
        number = number * 10 + static_cast<uint32_t>(text[at] - '0');
        ++at;
    }
    if (at == start || number > 0xFFFF) return false;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') return false;
    value = static_cast<uint16_t>(number);
    return true;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Code points of a UTF-8 text; a byte that starts no valid sequence stands
// for itself as U+FFFD.
std::vector<uint32_t> decodeUtf8(std::string_view text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            point = (point << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// The code page 437 byte that shows a code point; '?' for one the PC lacks.
char cp437Of(uint32_t point) {
    if (point < 0x80) return static_cast<char>(point);
    if (point == 0xA0) return static_cast<char>(0xFF);   // the PC's no-break space
    const uint8_t byte = Cp437::fromCodePoint(point);
    return byte != 0 ? static_cast<char>(byte) : '?';
}

std::string upperWord(std::string_view chrs) {
    std::string word;
    for (char c : chrs) {
        if (c == ' ') break;
        word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return word;
}

// The text in UTF-8 by iconv from `charset`; false when iconv knows no such
// character set.
bool iconvToUtf8(const std::string& charset, std::string_view text, std::string& utf8) {
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    utf8.clear();
    std::string input(text);
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte the character set does not define: shown as unknown.
            utf8 += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return true;
}

// Takes out escape sequences and every other control byte: a control
// sequence (ESC [ parameters, intermediates, final byte), a control string
// (ESC ] P X ^ _, up to BEL or ESC \, as a window title is set), and the
// short ones (ESC, intermediates 0x20-0x2F, one final byte).
std::string withoutControls(std::string_view text, bool& hadEscape, bool& hadControl) {
    std::string clean;
    const auto byteAt = [&](size_t i) -> uint8_t { return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0}; };
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = byteAt(i);
        if (c != 27) {
            if (c < 32) {
                hadControl = true;
            } else {
                clean += static_cast<char>(c);
            }
            continue;
        }
        hadEscape = true;
        const uint8_t kind = byteAt(i + 1);
        size_t k = i + 1;
        if (kind == '[') {
            k = i + 2;
            while (k < text.size() && byteAt(k) >= 0x20 && byteAt(k) <= 0x3F) ++k;
            if (k < text.size() && byteAt(k) >= 0x40 && byteAt(k) <= 0x7E) ++k;
        } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            k = i + 2;
            while (k < text.size() && byteAt(k) != 7 && !(byteAt(k) == 27 && byteAt(k + 1) == '\\')) ++k;
            k += byteAt(k) == 7 ? 1 : k < text.size() ? 2 : 0;
        } else {
            while (k < text.size() && byteAt(k) >= 0x20 && byteAt(k) <= 0x2F) ++k;
            if (k < text.size() && byteAt(k) >= 0x30 && byteAt(k) <= 0x7E) ++k;
        }
        i = k - 1;
    }
    return clean;
}

}  // namespace

bool parseWallStamp(std::string_view digits, Stamp& stamp) {
    if (digits.empty() || digits.size() > 12) return false;
    Stamp value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    stamp = value;
    return true;
}

bool parseAddress(std::string_view text, Address& address) {
    Address parsed;
    size_t at = 0;
    if (!readNumber(text, at, parsed.zone) || at >= text.size() || text[at] != ':') return false;
    ++at;
    if (!readNumber(text, at, parsed.net) || at >= text.size() || text[at] != '/') return false;
    ++at;
    if (!readNumber(text, at, parsed.node)) return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!readNumber(text, at, parsed.point)) return false;
    }
    if (at < text.size() && text[at] != '@') return false;
    if (parsed.zone == 0) return false;
    address = parsed;
    return true;
}

std::string formatAddress(const Address& address) {
    char text[32];
    if (address.point != 0) {
        std::snprintf(text, sizeof text, "%u:%u/%u.%u", address.zone, address.net, address.node, address.point);
    } else {
        std::snprintf(text, sizeof text, "%u:%u/%u", address.zone, address.net, address.node);
    }
    return text;
}

LocalStamp localStampOf(Stamp moment, int& offsetSeconds) {
    const time_t when = static_cast<time_t>(moment);
    struct tm local {};
    localtime_r(&when, &local);
    offsetSeconds = static_cast<int>(local.tm_gmtoff);
    return moment + local.tm_gmtoff;
}

bool parseTzutc(std::string_view text, int& offsetSeconds) {
    int sign = 1;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        sign = text[0] == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() != 4) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
    if (minutes > 59 || hours * 60 + minutes > 14 * 60) return false;
    offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

std::string formatTzutc(int offsetSeconds) {
    const int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d%02d", offsetSeconds < 0 ? "-" : "", minutes / 60 % 100, minutes % 60);
    return text;
}

Stamp arrivedStamp(Stamp claimed, Stamp arrival) { return claimed > arrival + kClockSlack ? arrival : claimed; }

std::string fidoDate(LocalStamp stamp) {
    const time_t when = static_cast<time_t>(stamp);
    struct tm fields {};
    gmtime_r(&when, &fields);
    char text[24];
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", fields.tm_mday, kMonths[fields.tm_mon],
                  fields.tm_year % 100, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

bool parseFidoDate(std::string_view text, LocalStamp& stamp) {
    // Both forms hold: a day, a month name, a two-digit year, HH:MM and
    // (stored form) :SS; the SEAdog form starts with a weekday.
    std::string words(text.substr(0, 24));
    char weekday[4] = {}, month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int read = std::sscanf(words.c_str(), "%2d %3s %2d %2d:%2d:%2d", &day, month, &year, &hour, &minute, &second);
    if (read < 6) {
        second = 0;
        read = std::sscanf(words.c_str(), "%3s %2d %3s %2d %2d:%2d", weekday, &day, month, &year, &hour, &minute);
        if (read < 6) return false;
    }
    int monthIndex = -1;
    for (int m = 0; m < 12; ++m)
        if (strncasecmp(month, kMonths[m], 3) == 0) monthIndex = m;
    if (monthIndex < 0 || day < 1 || day > 31 || year < 0 || year > 99 || hour > 23 || minute > 59 || second > 59 ||
        hour < 0 || minute < 0 || second < 0)
        return false;
    const int fullYear = year >= 80 ? 1900 + year : 2000 + year;
    stamp = daysFromCivil(fullYear, static_cast<unsigned>(monthIndex + 1), static_cast<unsigned>(day)) * 86400 +
            hour * 3600 + minute * 60 + second;
    return true;
}

uint32_t jamCrc32(std::string_view text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : text) {
        uint8_t byte = static_cast<uint8_t>(c);
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

MessageText splitMessageText(std::string_view text) {
    MessageText parts;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A line feed after the CR is a line feed of a Unix tosser's making.
        if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
        if (!line.empty() && line.front() == '\x01') {
            std::string_view kludge = line.substr(1);
            if (kludge.rfind("MSGID: ", 0) == 0 && parts.msgid.empty()) parts.msgid = std::string(kludge.substr(7));
            if (kludge.rfind("CHRS: ", 0) == 0 && parts.chrs.empty()) parts.chrs = std::string(kludge.substr(6));
            if (kludge.rfind(kWallStampKludge, 0) == 0 && !parts.hasWallStamp)
                parts.hasWallStamp = parseWallStamp(kludge.substr(std::strlen(kWallStampKludge)), parts.wallStamp);
            if (kludge.rfind("TZUTC: ", 0) == 0 && !parts.hasTzutc)
                parts.hasTzutc = parseTzutc(kludge.substr(7), parts.tzutcSeconds);
            first = false;
            continue;
        }
        if (first && line.rfind("AREA:", 0) == 0) {
            first = false;
            continue;
        }
        first = false;
        if (line.rfind("SEEN-BY:", 0) == 0) continue;
        if (line == "---" || line.rfind("--- ", 0) == 0) continue;
        if (line.rfind(" * Origin: ", 0) == 0) {
            const size_t open = line.rfind('(');
            const size_t close = line.rfind(')');
            Address address;
            if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
                parseAddress(line.substr(open + 1, close - open - 1), address)) {
                parts.hasOrigin = true;
                parts.origin = address;
            }
            continue;
        }
        parts.body.emplace_back(line);
    }
    // Blank lines around the text are the writer's spacing, not the post.
    while (!parts.body.empty() && parts.body.back().find_first_not_of(' ') == std::string::npos) parts.body.pop_back();
    return parts;
}

std::string cleanedText(std::string_view text, std::string_view chrs, std::vector<std::string>& notes) {
    // To code page 437, the wall's character set.
    const std::string charset = upperWord(chrs);
    std::string cp437;
    std::vector<uint32_t> points;
    bool decoded = true;
    if (charset.empty() || charset == "CP437" || charset == "IBMPC" || charset == "PC-8" || charset == "ASCII") {
        cp437 = text;
    } else if (charset == "UTF-8" || charset == "UTF8") {
        points = decodeUtf8(text);
    } else if (charset == "LATIN-1" || charset == "ISO-8859-1" || charset == "ISO8859-1" || charset == "8859-1") {
        for (char c : text) points.push_back(static_cast<uint8_t>(c));
    } else {
        std::string utf8;
        if (iconvToUtf8(charset, text, utf8)) {
            points = decodeUtf8(utf8);
        } else {
            notes.push_back("unknown character set " + charset + ", read as CP437");
            cp437 = text;
            decoded = false;
        }
    }
    if (cp437.empty() && decoded) {
        for (uint32_t point : points) cp437 += cp437Of(point);
    }
    bool hadEscape = false, hadControl = false;
    std::string clean = withoutControls(cp437, hadEscape, hadControl);
    if (hadEscape) notes.push_back("escape sequences taken out");
    if (hadControl) notes.push_back("control characters taken out");
    return clean;
}

std::string wallLineFrom(const std::vector<std::string>& body, std::string_view chrs, std::vector<std::string>& notes) {
    std::string joined;
    for (const std::string& line : body) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    std::string clean = cleanedText(joined, chrs, notes);
    // Blanks stay where the writer put them (a caller's line may start with
    // some); a text of blanks alone is no post.
    if (clean.find_first_not_of(' ') == std::string::npos) return "";
    if (clean.size() > 42) {
        notes.push_back("cut from " + std::to_string(clean.size()) + " to 42 characters");
        clean.resize(42);
    }
    return clean;
}

std::string makeMsgid(const Address& address, uint32_t serial) {
    char text[48];
    std::snprintf(text, sizeof text, "%s %08x", formatAddress(address).c_str(), serial);
    return text;
}

bool msgidAddress(std::string_view msgid, Address& address) {
    return parseAddress(msgid.substr(0, msgid.find(' ')), address);
}

std::string composeEchoText(const std::string& msgid, Stamp stamp, const std::string& tzutc, const std::string& body,
                            const std::string& origin, const Address& address, TextKludges kludges, size_t longest) {
    std::string text;
    if (kludges == TextKludges::All) text += "\x01MSGID: " + msgid + "\r";
    text += "\x01" "CHRS: CP437 2\r";
    if (kludges == TextKludges::All) text += "\x01PID: VEXoGRAPH\r";
    if (kludges == TextKludges::All) text += "\x01TZUTC: " + tzutc + "\r";
    text += "\x01" + std::string(kWallStampKludge) + std::to_string(stamp) + "\r";
    text += body + "\r";
    text += "--- VEXoGRAPH\r";
    // An origin line holds at most 79 characters with the address.
    const std::string head = " * Origin: ";
    const std::string tail = " (" + formatAddress(address) + ")\r";
    size_t room = 79 - head.size() - (tail.size() - 1);
    if (text.size() + head.size() + tail.size() < longest)
        room = std::min(room, longest - text.size() - head.size() - tail.size());
    else
        room = 0;
    text += head + origin.substr(0, room) + tail;
    return text;
}

}  // namespace Sysop::Net
