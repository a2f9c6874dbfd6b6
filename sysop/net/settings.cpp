// sysop/net/settings.cpp -- the net run's settings from line and file.
#include "sysop/net/settings.h"

namespace Sysop::Net {

Outcome resolveSettings(const std::string& directory, const NetOptions& given, NetSettings& settings) {
    NetOptions file;
    ReadResult read = readTextFile(directory, kSettingsFile);
    if (!read.outcome.ok) return read.outcome;
    const std::string fileName = resolveName(directory, kSettingsFile);
    for (size_t i = 0; i < read.lines.size(); ++i) {
        const std::string& line = read.lines[i];
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';' || line[start] == '#') continue;
        const size_t keyEnd = line.find_first_of(" \t", start);
        const std::string key = line.substr(start, keyEnd == std::string::npos ? std::string::npos : keyEnd - start);
        const size_t valueStart = keyEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", keyEnd);
        std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        std::string* slot = key == "area" ? &file.area : key == "address" ? &file.address : key == "format" ? &file.format
                            : key == "origin" ? &file.origin : key == "bbsname" ? &file.bbsName : nullptr;
        if (slot == nullptr)
            return Outcome::failure(fileName + " line " + std::to_string(i + 1) + ": unknown setting \"" + key +
                                    "\" (area, address, format, origin and bbsname are known)");
        *slot = value;
    }
    if (!file.area.empty() && file.area[0] != '/') file.area = (directory.empty() ? "." : directory) + "/" + file.area;

    const std::string area = !given.area.empty() ? given.area : file.area;
    const std::string address = !given.address.empty() ? given.address : file.address;
    const std::string format = !given.format.empty() ? given.format : file.format;
    const std::string origin = !given.origin.empty() ? given.origin : file.origin;
    settings.bbsName = !given.bbsName.empty() ? given.bbsName : file.bbsName;
    if (area.empty()) return Outcome::failure("name the wall's echo area with --area (a *.MSG directory or a JAM base path)");
    if (address.empty()) return Outcome::failure("give this system's address with --address ZONE:NET/NODE[.POINT]");
    if (format.empty()) return Outcome::failure("say how the tosser keeps the area with --format: " + storeNames());
    if (!parseAddress(address, settings.address))
        return Outcome::failure("\"" + address + "\" is no FidoNet address: write it as ZONE:NET/NODE or ZONE:NET/NODE.POINT");
    settings.store = findStore(format);
    if (settings.store == nullptr)
        return Outcome::failure("the format \"" + format + "\" is unknown: " + storeNames());
    settings.area = settings.store->areaPath(area);
    if (!origin.empty()) settings.origin = origin;
    for (char c : settings.origin)
        if (static_cast<unsigned char>(c) < 32) return Outcome::failure("the origin text may not hold control characters");
    for (char c : settings.bbsName)
        if (static_cast<unsigned char>(c) < 32) return Outcome::failure("the BBS's name may not hold control characters");
    return Outcome{};
}

}  // namespace Sysop::Net
