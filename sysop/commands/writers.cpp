// sysop/commands/writers.cpp -- the statistics' commands: writers and
// rebuild-stats.
#include <charconv>
#include <cstdio>
#include <string_view>
#include <iostream>
#include <memory>
#include <unordered_set>

#include "sysop/commands/commands.h"
#include "sysop/lists.h"
#include "sysop/writers.h"

namespace Sysop {

namespace {

using namespace std::string_view_literals;

struct WritersOptions {
    std::string sort = "count";    // count, name or file
    bool json = false;             // the list as JSON, for scripts
};

struct RebuildOptions {
    bool dryRun = false;           // only say what would change
};

// What each byte of a name becomes on the terminal and in JSON, worked out
// once by the tool's own conversions (shown, jsonText, the JSON library's
// escapes), so that a million names cost a table lookup a byte.
class ByteTexts {
public:
    ByteTexts() {
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
        split(shown(all), terminal_);
        std::string utf8[256];
        split(jsonText(all), utf8);
        for (int b = 0; b < 256; ++b) {
            const std::string quoted = nlohmann::ordered_json(utf8[b]).dump(-1, ' ', false,
                                                                              nlohmann::ordered_json::error_handler_t::replace);
            json_[b] = quoted.substr(1, quoted.size() - 2);
        }
    }
    void terminal(std::string& out, std::string_view cp437) const { append(out, cp437, terminal_); }
    void json(std::string& out, std::string_view cp437) const { append(out, cp437, json_); }

private:
    // The conversion of all 256 bytes at once, cut into each byte's piece:
    // UTF-8 pieces by their lead bytes; a conversion that kept the bytes as
    // they are (no UTF-8 locale) one byte each.
    static void split(const std::string& converted, std::string (&pieces)[256]) {
        if (converted.size() == 256) {
            for (size_t b = 0; b < 256; ++b) pieces[b] = converted.substr(b, 1);
            return;
        }
        size_t at = 0;
        for (size_t b = 0; b < 256 && at < converted.size(); ++b) {
            size_t end = at + 1;
            while (end < converted.size() && (static_cast<uint8_t>(converted[end]) & 0xC0) == 0x80) ++end;
            pieces[b] = converted.substr(at, end - at);
            at = end;
        }
    }
    static void append(std::string& out, std::string_view cp437, const std::string (&pieces)[256]) {
        // Runs of plain ASCII, the most of any name, are the same in both.
        size_t at = 0;
        while (at < cp437.size()) {
            size_t run = at;
            while (run < cp437.size()) {
                const uint8_t b = static_cast<uint8_t>(cp437[run]);
                if (b < 32 || b >= 127 || b == '"' || b == '\\') break;
                ++run;
            }
            out.append(cp437.data() + at, run - at);
            if (run < cp437.size()) out += pieces[static_cast<uint8_t>(cp437[run++])];
            at = run;
        }
    }

    std::string terminal_[256];   // shown(): UTF-8 in a UTF-8 locale, else the byte
    std::string json_[256];       // inside a JSON string: UTF-8, escapes where JSON wants them
};

// Standard output through one buffer, written out as it fills.
class Output {
public:
    ~Output() { flush(); }
    std::string& text() { return buffer_; }
    void maybeFlush() {
        if (buffer_.size() >= (1u << 16)) flush();
    }
    void flush() {
        if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        buffer_.clear();
    }

private:
    std::string buffer_;
};

// As printf's "%*ld" writes it.
void appendNumber(std::string& out, long number, int width = 0) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    const size_t length = static_cast<size_t>(written.ptr - digits);
    if (static_cast<size_t>(width) > length) out.append(static_cast<size_t>(width) - length, ' ');
    out.append(digits, length);
}

int runWriters(const GlobalOptions& global, const WritersOptions& options) {
    StatisticsRead read = readStatistics(global.directory);
    if (!read.outcome.ok) return fail(read.outcome.message);
    if (read.missing && !options.json) {
        std::cout << "Nobody has posted yet: there is no " << kStatsFile << " in " << global.shownDirectory << ".\n";
        return kExitDone;
    }
    // The door's own reading of NOTOP.CTL places the writers (doorTopTen);
    // NOADD.CTL is read a line at a time, its names' keys kept (a list as
    // long as it is, never a key for every writer), each writer looked up.
    const ListWalk notop = forEachName(global.directory, AccessList::Notop, [](std::string_view, size_t) { return false; });
    if (!notop.outcome.ok) return fail(notop.outcome.message);
    std::unordered_set<std::string> barredNames;
    const ListWalk noadd = forEachName(global.directory, AccessList::Noadd, [&](std::string_view name, size_t) {
        barredNames.insert(callerKey(name));
        return true;
    });
    if (!noadd.outcome.ok) return fail(noadd.outcome.message);
    const TopTenPlaces places = doorTopTen(global.directory);
    if (!places.outcome.ok) return fail(places.outcome.message);
    const StatisticsLines& lines = read.lines;
    const WriterOrder order = options.sort == "name"   ? WriterOrder::Name
                              : options.sort == "file" ? WriterOrder::File
                                                       : WriterOrder::Count;
    const std::vector<uint32_t> rows = writersInOrder(lines, order);
    const ByteTexts texts;
    std::fflush(stdout);
    Output output;
    std::string& out = output.text();

    long total = 0;
    if (options.json) {
        out += "{\n  \"directory\": "sv;
        out += nlohmann::ordered_json(jsonDirectory(global.shownDirectory))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += read.missing ? ",\n  \"missing\": true"sv : ",\n  \"missing\": false"sv;
        for (size_t i = 0; i < lines.size(); ++i) total += lines.count(i);
        out += ",\n  \"total\": "sv;
        appendNumber(out, total);
        out += rows.empty() ? ",\n  \"writers\": []"sv : ",\n  \"writers\": ["sv;
    } else {
        out += " count  top  name\n"sv;
    }
    bool firstRow = true;
    for (uint32_t index : rows) {
        const std::string_view name = lines.name(index);
        const int count = lines.count(index);
        const int rank = places.rankOf(lines.place(index));
        const bool hidden = hiddenByDoor(name);
        const bool barred = !barredNames.empty() && barredNames.count(callerKey(name)) != 0;
        if (options.json) {
            out += firstRow ? "\n    {\n      \"name\": \""sv : ",\n    {\n      \"name\": \""sv;
            texts.json(out, name);
            out += "\",\n      \"count\": "sv;
            appendNumber(out, count);
            out += ",\n      \"top\": "sv;
            if (rank > 0) {
                appendNumber(out, rank);
            } else {
                out += "null"sv;
            }
            out += hidden ? ",\n      \"hidden\": true"sv : ",\n      \"hidden\": false"sv;
            out += barred ? ",\n      \"barred\": true"sv : ",\n      \"barred\": false"sv;
            out += ",\n      \"line\": "sv;
            appendNumber(out, lines.place(index));
            out += "\n    }"sv;
        } else {
            total += count;
            appendNumber(out, count, 6);
            out += "  "sv;
            if (rank > 0) {
                appendNumber(out, rank, 3);
            } else {
                out += "   "sv;
            }
            out += "  "sv;
            texts.terminal(out, name);
            if (hidden) out += "  [hidden from the top ten]"sv;
            if (barred) out += "  [may not post]"sv;
            out += '\n';
        }
        firstRow = false;
        output.maybeFlush();
    }
    if (options.json) {
        out += rows.empty() ? "\n}\n"sv : "\n  ]\n}\n"sv;
        return kExitDone;
    }
    appendNumber(out, total, 6);
    out += "  lines by "sv;
    appendNumber(out, static_cast<long>(rows.size()));
    out += " writers\n"sv;
    return kExitDone;
}

int runRebuild(const GlobalOptions& global, const RebuildOptions& options) {
    Rebuild rebuild = rebuildStatistics(global.directory, options.dryRun, global.lockWaitMs());
    if (!rebuild.outcome.ok && rebuild.writerCount() == 0) return fail(rebuild.outcome.message);
    for (long line : rebuild.invalidLines)
        warn("log line " + std::to_string(line) + " is not a post (no \": \" followed by 1 to 42 characters); skipped");
    if (rebuild.invalidCount > static_cast<long>(rebuild.invalidLines.size()))
        warn("... " + std::to_string(rebuild.invalidCount - static_cast<long>(rebuild.invalidLines.size())) +
             " more log lines are no post; skipped");
    for (long line : rebuild.guessedLines)
        warn("log line " + std::to_string(line) +
             " splits into writer and text in more than one place; taken at the first \": \"");
    if (rebuild.guessedCount > static_cast<long>(rebuild.guessedLines.size()))
        warn("... " + std::to_string(rebuild.guessedCount - static_cast<long>(rebuild.guessedLines.size())) +
             " more log lines split more than one way; each taken at the first \": \"");
    const WriterTable& table = rebuild.table;
    const ByteTexts texts;
    {
        std::cout.flush();
        Output output;
        std::string& out = output.text();
        for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) {
            if (!rebuild.changedWriter(writer)) continue;
            texts.terminal(out, table.name(writer));
            out += ": "sv;
            appendNumber(out, table.oldCount(writer));
            out += " -> "sv;
            appendNumber(out, rebuild.newCount(writer));
            out += '\n';
            output.maybeFlush();
        }
        for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) {
            if (!rebuild.droppedWriter(writer)) continue;
            texts.terminal(out, table.name(writer));
            out += ": "sv;
            appendNumber(out, table.oldCount(writer));
            out += " -> gone (not in the log)\n"sv;
            output.maybeFlush();
        }
    }
    std::fflush(stdout);
    if (!rebuild.outcome.ok) return fail(rebuild.outcome.message);
    std::cout << (options.dryRun ? "Would write " : "Wrote ") << rebuild.writerCount() << " writers, "
              << rebuild.totalCount() << " lines, to " << kStatsFile << (options.dryRun ? " (nothing changed)" : "")
              << ".\n";
    return kExitDone;
}

}  // namespace

void addWriterCommands(CommandLine& line) {
    const GlobalOptions& global = line.options();

    auto writers = std::make_shared<WritersOptions>();
    CLI::App* writersCommand =
        line.command(nullptr, "writers",
                     std::string("list the writers from ") + DataName::kStats +
                         " with their counts and their place in the door's top ten",
                     [&global, writers] { return runWriters(global, *writers); });
    line.choices(writersCommand->add_option("--sort", writers->sort,
                                            "count (highest first), name, or file (order of first post)"),
                 {"count", "name", "file"})
        ->capture_default_str();
    writersCommand->add_flag("--json", writers->json,
                             "the list as JSON (fields: directory, missing, total, writers[].name, .count, .top, "
                             ".hidden, .barred, .line)");

    auto rebuild = std::make_shared<RebuildOptions>();
    line.command(nullptr, "rebuild-stats",
                 std::string("count every writer's posts in ") + DataName::kLog + " and write " + DataName::kStats +
                     " anew from them",
                 [&global, rebuild] { return runRebuild(global, *rebuild); })
        ->add_flag("-n,--dry-run", rebuild->dryRun, "only show what would change");
}

}  // namespace Sysop
