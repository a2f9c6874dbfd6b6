// platform/host/line_setting.cpp -- reading a VEXOGRAPH_COM<n> value.
#include "platform/host/line_setting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Line {

namespace {

constexpr char kTelnetSuffix[] = ",telnet";
constexpr char kPassiveTelnetSuffix[] = ",telnet-passive";
constexpr char kUtf8Suffix[] = ",utf8";

bool endsWith(const char* value, size_t length, const char* suffix) {
    const size_t count = std::strlen(suffix);
    return length > count && std::memcmp(value + length - count, suffix, count) == 0;
}

void copyText(char* target, size_t size, const char* source, size_t count) {
    if (count >= size) count = size - 1;
    std::memcpy(target, source, count);
    target[count] = '\0';
}

// The highest descriptor number a setting may name.
constexpr long kHighestDescriptor = 1000000;

void noDescriptor(char* problem, size_t problemSize) {
    std::snprintf(problem, problemSize, "names no descriptor: write fd: and its number, as fd:5");
}

}  // namespace

bool parseSetting(const char* value, LineSetting& setting, char* problem, size_t problemSize) {
    setting = LineSetting();
    if (value == nullptr || value[0] == '\0') value = "stdio";
    copyText(setting.text, sizeof setting.text, value, std::strlen(value));
    // Cut, a device path would open another device.
    if (std::strlen(value) >= sizeof setting.text) {
        std::snprintf(problem, problemSize, "is longer than the %zu bytes a line's setting may have: use a shorter path"
                      " (a link to the device)", sizeof setting.text - 1);
        return false;
    }

    size_t length = std::strlen(value);
    // ",utf8" goes last or just before the telnet word: "tcp:h:p,utf8,telnet" and "tcp:h:p,telnet,utf8" alike.
    if (endsWith(value, length, kUtf8Suffix)) {
        setting.utf8 = true;
        length -= sizeof kUtf8Suffix - 1;
    }
    char rest[256];
    copyText(rest, sizeof rest, value, length);
    value = rest;
    if (endsWith(value, length, kTelnetSuffix)) {
        setting.telnet = true;
        length -= sizeof kTelnetSuffix - 1;
    } else if (endsWith(value, length, kPassiveTelnetSuffix)) {
        setting.telnet = true;
        setting.telnetPassive = true;
        length -= sizeof kPassiveTelnetSuffix - 1;
    }
    if (!setting.utf8 && endsWith(value, length, kUtf8Suffix)) {
        setting.utf8 = true;
        length -= sizeof kUtf8Suffix - 1;
    }
    char body[256];
    copyText(body, sizeof body, value, length);

    if (std::strcmp(body, "stdio") == 0) {
        setting.kind = Kind::Stdio;
    } else if (std::strncmp(body, "fd:", 3) == 0) {
        char* end = nullptr;
        long number = std::strtol(body + 3, &end, 10);
        if (body[3] < '0' || body[3] > '9' || *end != '\0' || number > kHighestDescriptor) {
            noDescriptor(problem, problemSize);
            return false;
        }
        setting.kind = Kind::Descriptor;
        setting.descriptor = static_cast<int>(number);
    } else if (std::strncmp(body, "tcp:", 4) == 0) {
        const char* address = body + 4;
        const char* colon = std::strrchr(address, ':');
        if (colon == nullptr || colon == address || colon[1] == '\0') {
            std::snprintf(problem, problemSize, "needs a host and a port: write tcp:HOST:PORT, as tcp:127.0.0.1:2323");
            return false;
        }
        const char* host = address;
        size_t hostLength = static_cast<size_t>(colon - address);
        if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {   // [::1]:2323
            ++host;
            hostLength -= 2;
        }
        setting.kind = Kind::Tcp;
        copyText(setting.host, sizeof setting.host, host, hostLength);
        copyText(setting.service, sizeof setting.service, colon + 1, std::strlen(colon + 1));
    } else if (body[0] == '/') {
        setting.kind = Kind::Device;
        copyText(setting.path, sizeof setting.path, body, length);
    } else {
        std::snprintf(problem, problemSize,
                      "names no line: set it to stdio, fd:N, tcp:HOST:PORT or a device path such as /dev/ttyS0"
                      " (with ,telnet or ,telnet-passive after fd:N or tcp:HOST:PORT for a telnet stream, and ,utf8"
                      " for a UTF-8 terminal)");
        return false;
    }
    if (setting.telnet && setting.kind != Kind::Descriptor && setting.kind != Kind::Tcp) {
        std::snprintf(problem, problemSize,
                      "puts %s where it does not belong: it goes only after fd:N or tcp:HOST:PORT (for a telnet"
                      " socket on standard input, write fd:0%s)",
                      setting.telnetPassive ? kPassiveTelnetSuffix : kTelnetSuffix,
                      setting.telnetPassive ? kPassiveTelnetSuffix : kTelnetSuffix);
        return false;
    }
    return true;
}

bool descriptorSetting(int descriptor, bool telnet, LineSetting& setting, char* problem, size_t problemSize) {
    setting = LineSetting();
    std::snprintf(setting.text, sizeof setting.text, "fd:%d%s", descriptor, telnet ? kTelnetSuffix : "");
    if (descriptor < 0 || descriptor > kHighestDescriptor) {
        noDescriptor(problem, problemSize);
        return false;
    }
    setting.kind = Kind::Descriptor;
    setting.descriptor = descriptor;
    setting.telnet = telnet;
    return true;
}

bool parseCharset(const char* value, Charset& charset) {
    charset = Charset::Cp437;
    if (value == nullptr || value[0] == '\0' || strcasecmp(value, "cp437") == 0) return true;
    if (strcasecmp(value, "utf-8") == 0 || strcasecmp(value, "utf8") == 0) {
        charset = Charset::Utf8;
        return true;
    }
    if (strcasecmp(value, "auto") == 0) {
        charset = Charset::Auto;
        return true;
    }
    return false;
}

}  // namespace Line
