// sysop/charset.cpp -- code page 437 to and from the locale's character set,
// by the table the door shows its screen and reads its keyboard with.
#include "sysop/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/cp437.h"

namespace Sysop {

bool localeIsUtf8() {
    static const bool utf8 = [] {
        if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
        const char* codeset = nl_langinfo(CODESET);
        bool isUtf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
        std::setlocale(LC_CTYPE, "C");   // everything else stays byte for byte
        return isUtf8;
    }();
    return utf8;
}

namespace {

// UTF-8 checked by glibc's iconv and taken apart into its characters. False
// when the input holds something that is no character at all (a cut-off or
// overlong sequence, a surrogate).
bool codePointsOf(const std::string& input, std::vector<uint32_t>& points) {
    points.clear();
    iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = input;
    char* inNext = in.data();
    size_t inLeft = in.size();
    bool whole = true;
    while (inLeft > 0) {
        char buffer[1024];
        char* outNext = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
        const size_t produced = static_cast<size_t>(outNext - buffer);
        for (size_t i = 0; i + 4 <= produced; i += 4) {
            const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(buffer[i + k])); };
            points.push_back(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        }
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            whole = false;   // EILSEQ: not a character; EINVAL: cut off at the end
            break;
        }
    }
    iconv_close(converter);
    return whole;
}

// Where the character after the first `characters` ones starts in UTF-8
// already checked.
size_t offsetOfCharacter(const std::string& text, size_t characters) {
    size_t at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) continue;   // inside a character
        if (characters-- == 0) break;
    }
    return at;
}

// The bytes of the UTF-8 character that starts at `at`, for a message.
std::string characterAt(const std::string& text, size_t at) {
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.substr(at, length);
}

}  // namespace

std::string toTerminal(const std::string& cp437, bool utf8) {
    if (!utf8) return cp437;
    // As the door shows its screen: every byte of code page 437 is a
    // character; controls and escape sequences (below 0x80) come out as they
    // went in.
    std::string shown;
    shown.reserve(cp437.size());
    for (const char byte : cp437) {
        uint8_t bytes[3];
        shown.append(reinterpret_cast<const char*>(bytes), Cp437::toUtf8(static_cast<uint8_t>(byte), bytes));
    }
    return shown;
}

Outcome fromArgument(const std::string& typed, bool utf8, std::string& cp437) {
    cp437.clear();
    if (!utf8) {
        cp437 = typed;
        return Outcome{};
    }
    std::vector<uint32_t> points;
    if (!codePointsOf(typed, points)) {
        return Outcome::failure("\"" + typed + "\" is not valid UTF-8: type it again, or set LANG=C "
                                "to pass code page 437 bytes as they are");
    }
    for (size_t i = 0; i < points.size(); ++i) {
        const uint8_t byte = points[i] < 0x80 ? static_cast<uint8_t>(points[i]) : Cp437::fromCodePoint(points[i]);
        if (byte == 0 && points[i] != 0) {
            cp437.clear();
            return Outcome::failure("\"" + characterAt(typed, offsetOfCharacter(typed, i)) +
                                    "\" has no place in the PC's character set "
                                    "(code page 437): leave it out or use a near letter");
        }
        cp437.push_back(static_cast<char>(byte));
    }
    return Outcome{};
}

}  // namespace Sysop
