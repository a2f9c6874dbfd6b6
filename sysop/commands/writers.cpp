// sysop/commands/writers.cpp -- the statistics' commands: writers and
// rebuild-stats.
#include <cstdio>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "sysop/commands/commands.h"
#include "sysop/lists.h"
#include "sysop/writers.h"

namespace Sysop {

namespace {

struct WritersOptions {
    std::string sort = "count";    // count, name or file
    bool json = false;             // the list as JSON, for scripts
};

struct RebuildOptions {
    bool dryRun = false;           // only say what would change
};

int runWriters(const GlobalOptions& global, const WritersOptions& options) {
    WritersRead read = readWriters(global.directory);
    if (!read.outcome.ok) return fail(read.outcome.message);
    if (read.missing && !options.json) {
        std::cout << "Nobody has posted yet: there is no " << kStatsFile << " in " << global.shownDirectory << ".\n";
        return kExitDone;
    }
    // The door's own reading of NOTOP.CTL places the writers (doorTopTen);
    // NOADD.CTL is read once for the writers listed here.
    const ListWalk notop = forEachName(global.directory, AccessList::Notop, [](std::string_view, size_t) { return false; });
    if (!notop.outcome.ok) return fail(notop.outcome.message);
    std::set<std::string> keys;
    for (const Writer& writer : read.writers) keys.insert(callerKey(writer.name));
    const ListedAmong noadd = listedAmong(global.directory, AccessList::Noadd, keys);
    if (!noadd.outcome.ok) return fail(noadd.outcome.message);

    std::vector<Writer> writers = read.writers;
    sortWriters(writers, WriterOrder::Count);
    const TopTenPlaces places = doorTopTen(global.directory, writers);
    if (!places.outcome.ok) return fail(places.outcome.message);
    struct Row {
        Writer writer;
        int rank;
        bool hidden;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < writers.size(); ++i) rows.push_back(Row{writers[i], places.ranks[i], places.hidden[i]});
    const WriterOrder order = options.sort == "name"   ? WriterOrder::Name
                              : options.sort == "file" ? WriterOrder::File
                                                       : WriterOrder::Count;
    if (order != WriterOrder::Count) {
        std::vector<Writer> sorted = writers;
        sortWriters(sorted, order);
        std::vector<Row> reordered;
        for (const Writer& writer : sorted)
            for (const Row& row : rows)
                if (row.writer.place == writer.place) reordered.push_back(row);
        rows = reordered;
    }

    long total = 0;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    if (!options.json) std::printf("%6s  %3s  %s\n", "count", "top", "name");
    for (const Row& row : rows) {
        total += row.writer.count;
        const bool barred = noadd.keys.count(callerKey(row.writer.name)) != 0;
        if (options.json) {
            listed.push_back({{"name", jsonText(row.writer.name)},
                              {"count", row.writer.count},
                              {"top", row.rank > 0 ? nlohmann::ordered_json(row.rank) : nlohmann::ordered_json(nullptr)},
                              {"hidden", row.hidden},
                              {"barred", barred},
                              {"line", row.writer.place}});
            continue;
        }
        std::string marks;
        if (row.hidden) marks += "  [hidden from the top ten]";
        if (barred) marks += "  [may not post]";
        char rank[16] = "";
        if (row.rank > 0) std::snprintf(rank, sizeof rank, "%d", row.rank);
        std::printf("%6d  %3s  %s%s\n", row.writer.count, rank, shown(row.writer.name).c_str(), marks.c_str());
    }
    if (options.json) {
        printJson({{"directory", jsonDirectory(global.shownDirectory)},
                   {"missing", read.missing},
                   {"total", total},
                   {"writers", listed}});
        return kExitDone;
    }
    std::printf("%6ld  lines by %zu writers\n", total, rows.size());
    return kExitDone;
}

int runRebuild(const GlobalOptions& global, const RebuildOptions& options) {
    Rebuild rebuild = rebuildStatistics(global.directory, options.dryRun, global.lockWaitMs());
    if (!rebuild.outcome.ok && rebuild.writers.empty()) return fail(rebuild.outcome.message);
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
    std::unordered_map<std::string, int> counted;   // name -> its rebuilt count
    for (const Writer& now : rebuild.writers) counted.emplace(now.name, now.count);
    for (const Writer& old : rebuild.changed)
        std::cout << shown(old.name) << ": " << old.count << " -> " << counted[old.name] << "\n";
    for (const Writer& old : rebuild.dropped)
        std::cout << shown(old.name) << ": " << old.count << " -> gone (not in the log)\n";
    long total = 0;
    for (const Writer& writer : rebuild.writers) total += writer.count;
    if (!rebuild.outcome.ok) return fail(rebuild.outcome.message);
    std::cout << (options.dryRun ? "Would write " : "Wrote ") << rebuild.writers.size() << " writers, " << total
              << " lines, to " << kStatsFile << (options.dryRun ? " (nothing changed)" : "") << ".\n";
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
