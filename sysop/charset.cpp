// sysop/charset.cpp -- code page 437 to and from the locale's character set.
#include "sysop/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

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

// One conversion through glibc's iconv. False (with `failedAt` the offset of
// the input byte it stopped at) when the input holds something the target
// cannot hold or that is no character of the source at all.
bool convert(const char* to, const char* from, const std::string& input, std::string& output, size_t& failedAt) {
    output.clear();
    failedAt = 0;
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        failedAt = input.size();
        return false;
    }
    std::string in = input;
    char* inNext = in.data();
    size_t inLeft = in.size();
    bool whole = true;
    while (inLeft > 0) {
        char buffer[1024];
        char* outNext = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(converter, &inNext, &inLeft, &outNext, &outLeft);
        output.append(buffer, static_cast<size_t>(outNext - buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            whole = false;   // EILSEQ: not a character, or none the target has; EINVAL: cut off at the end
            failedAt = static_cast<size_t>(inNext - in.data());
            break;
        }
    }
    iconv_close(converter);
    return whole;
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
    std::string shown;
    size_t failedAt = 0;
    // Every byte of code page 437 is a character; controls and escape
    // sequences (below 0x80) come out as they went in.
    if (!convert("UTF-8", "CP437", cp437, shown, failedAt)) return cp437;
    return shown;
}

Outcome fromArgument(const std::string& typed, bool utf8, std::string& cp437) {
    cp437.clear();
    if (!utf8) {
        cp437 = typed;
        return Outcome{};
    }
    std::string checked;
    size_t failedAt = 0;
    if (!convert("UTF-32LE", "UTF-8", typed, checked, failedAt)) {
        return Outcome::failure("\"" + typed + "\" is not valid UTF-8: type it again, or set LANG=C "
                                "to pass code page 437 bytes as they are");
    }
    if (!convert("CP437", "UTF-8", typed, cp437, failedAt)) {
        cp437.clear();
        return Outcome::failure("\"" + characterAt(typed, failedAt) + "\" has no place in the PC's character set "
                                "(code page 437): leave it out or use a near letter");
    }
    return Outcome{};
}

}  // namespace Sysop
