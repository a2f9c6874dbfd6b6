// sysop/charset.cpp -- code page 437 to and from the locale's character set.
#include "sysop/charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstring>

#include "platform/host/cp437.h"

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

std::string toTerminal(const std::string& cp437, bool utf8) {
    if (!utf8) return cp437;
    std::string shown;
    shown.reserve(cp437.size());
    for (char c : cp437) {
        uint8_t out[3];
        size_t n = Cp437::toUtf8(static_cast<uint8_t>(c), out);
        shown.append(reinterpret_cast<const char*>(out), n);
    }
    return shown;
}

Outcome fromArgument(const std::string& typed, bool utf8, std::string& cp437) {
    cp437.clear();
    if (!utf8) {
        cp437 = typed;
        return Outcome{};
    }
    const Outcome invalid = Outcome::failure("\"" + typed + "\" is not valid UTF-8: type it again, or set LANG=C "
                                             "to pass code page 437 bytes as they are");
    for (size_t i = 0; i < typed.size();) {
        const uint8_t lead = static_cast<uint8_t>(typed[i]);
        // The sequence's length and the code point bits its first byte holds.
        size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return invalid;
        }
        if (i + length > typed.size()) return invalid;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(typed[i + k]);
            if ((next & 0xC0) != 0x80) return invalid;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < 0x80) {
            cp437.push_back(static_cast<char>(codePoint));
        } else {
            const uint8_t byte = Cp437::fromCodePoint(codePoint);
            if (byte == 0) {
                return Outcome::failure("\"" + typed.substr(i, length) + "\" has no place in the PC's character set "
                                        "(code page 437): leave it out or use a near letter");
            }
            cp437.push_back(static_cast<char>(byte));
        }
        i += length;
    }
    return Outcome{};
}

}  // namespace Sysop
