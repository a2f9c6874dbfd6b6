// tests/e2e/support/data_files.h -- the door's data files as the end-to-end
// tests and the benchmarks read them back: whole files, CR LF lines and the
// two-character count that starts each line of VEXOGRAM.STS. Header-only and
// without gtest, so that the benchmark programs can use it as well.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace DataFiles {

// A file read whole, byte for byte ("" when it is missing).
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A file written byte for byte, its directory made first when missing.
inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file's CR LF lines; a last line without its CR LF counts too. When
// `whole` is given it is set false if a line is cut short (no CR LF at the
// end) or holds a stray CR or LF, as a torn write would leave it.
inline std::vector<std::string> crlfLines(const std::string& content, bool* whole = nullptr) {
    std::vector<std::string> lines;
    if (whole) *whole = true;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            if (whole) *whole = false;
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (whole && line.find_first_of("\r\n") != std::string::npos) *whole = false;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// The count a statistics line starts with: two bytes, each 32 above its
// digit, the second worth 220 of the first.
inline int decodedCount(const std::string& line) {
    return (static_cast<unsigned char>(line[0]) - 32) + (static_cast<unsigned char>(line[1]) - 32) * 220;
}

}  // namespace DataFiles
