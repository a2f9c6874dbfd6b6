// sysop/main.cpp -- vexograph-sysop: the sysop's tool for a door directory.
//
// Exit codes: 0 done; 1 the work could not be done (the reason is on
// standard error); 2 the command line was wrong; 3 `check` found problems.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sysop/charset.h"
#include "sysop/check.h"
#include "sysop/lists.h"
#include "sysop/render.h"
#include "sysop/setup.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"

namespace {

using namespace Sysop;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitProblems = 3;

const char* const kToolName = "vexograph-sysop";

// What the command line asked for, filled by CLI11 while it parses.
struct Request {
    std::string directory = ".";       // the door directory
    double lockWaitSeconds = 10;       // how long to wait for the data lock
    std::string colour = "auto";       // show: auto, always or never
    int style = 0;                     // show, screen: 1 to 15, 0 for one at random
    std::string caller;                // screen: whose own count the panel shows
    bool titleOnly = false;            // screen: the title picture alone
    std::string sort = "count";        // writers: count, name or file
    int line = 0;                      // remove, replace: the wall line's place
    std::string text;                  // remove, replace: the wall line's exact text
    std::string replacement;           // replace: the new text
    bool dryRun = false;               // rebuild-stats: only say what would change
    std::vector<std::string> names;    // notop, noadd: the names to add or remove
    std::string setupDirectory;        // setup: the door directory to make
    std::string program;               // setup: the door program to copy
};

bool utf8() { return localeIsUtf8(); }

std::string shown(const std::string& cp437) { return toTerminal(cp437, utf8()); }

int fail(const std::string& message) {
    std::cerr << kToolName << ": " << shown(message) << "\n";
    return kExitFailed;
}

int lockWaitMs(const Request& request) { return static_cast<int>(request.lockWaitSeconds * 1000.0); }

// A text from the command line in the door's character set.
bool argumentText(const std::string& typed, std::string& cp437, int& exitCode) {
    Outcome converted = fromArgument(typed, utf8(), cp437);
    if (!converted.ok) {
        exitCode = fail(converted.message);
        return false;
    }
    return true;
}

bool lineChoice(const Request& request, LineChoice& choice, int& exitCode) {
    if (request.line != 0) {
        choice.number = request.line;
        return true;
    }
    if (request.text.empty()) {
        std::cerr << kToolName << ": name the wall line by its place (1 to 17) or by its text with --text\n";
        exitCode = kExitUsage;
        return false;
    }
    return argumentText(request.text, choice.text, exitCode);
}

int runShow(const Request& request) {
    WallRead wall = readWall(request.directory);
    if (!wall.outcome.ok) return fail(wall.outcome.message);
    if (wall.missing) {
        std::cout << "The wall is empty: there is no " << kWallFile << " in " << request.directory
                  << " yet (the door creates it on its first run).\n";
        return kExitDone;
    }
    const bool colour = request.colour == "always" || (request.colour == "auto" && isatty(STDOUT_FILENO));
    if (colour) {
        const uint8_t style = request.style != 0 ? static_cast<uint8_t>(request.style) : randomStyle();
        std::cout << shown(renderWallForTerminal(wall.lines, style));
        std::cout << "(style " << int(style) << "; line 1 is the oldest, 17 the newest)\n";
        return kExitDone;
    }
    for (size_t i = 0; i < wall.lines.size(); ++i) {
        char place[24];
        std::snprintf(place, sizeof place, "%2zu  ", i + 1);
        std::cout << place << shown(wall.lines[i]) << "\n";
    }
    return kExitDone;
}

int runScreen(const Request& request) {
    std::string caller;
    int exitCode = kExitDone;
    if (!argumentText(request.caller, caller, exitCode)) return exitCode;
    const uint8_t style = request.style != 0 ? static_cast<uint8_t>(request.style) : randomStyle();
    std::string screen;
    Outcome drawn = renderDoorScreen(request.directory, style, caller, request.titleOnly, screen);
    if (!drawn.ok) return fail(drawn.message);
    // Raw code page 437 for a file or a pipe (an ANSI viewer), UTF-8 for a
    // UTF-8 terminal: the door's own rule for its local screen.
    if (isatty(STDOUT_FILENO)) {
        std::cout << toTerminal(screen, utf8()) << "\x1b[25;1H\n";
    } else {
        std::cout << screen;
    }
    return kExitDone;
}

// The ranks the door's top ten gives: counts from 1 to 32000, hidden names
// (the first 50 lines of NOTOP.CTL, by their first 40 characters) left out,
// equal counts in file order.
std::vector<int> topTenRanks(const std::vector<Writer>& byCount, const Lines& notop) {
    std::vector<int> ranks(byCount.size(), 0);
    int next = 1;
    for (size_t i = 0; i < byCount.size() && next <= 10; ++i) {
        const Writer& writer = byCount[i];
        if (writer.count < 1 || writer.count > kHighestPlaced) continue;
        bool hidden = false;
        for (size_t k = 0; k < notop.size() && k < static_cast<size_t>(kNotopLinesRead); ++k)
            if (sameCaller(notop[k].substr(0, kHiddenNameLength), writer.name)) hidden = true;
        if (!hidden) ranks[i] = next++;
    }
    return ranks;
}

int runWriters(const Request& request) {
    WritersRead read = readWriters(request.directory);
    if (!read.outcome.ok) return fail(read.outcome.message);
    if (read.missing) {
        std::cout << "Nobody has posted yet: there is no " << kStatsFile << " in " << request.directory << ".\n";
        return kExitDone;
    }
    ListRead notop = readList(request.directory, AccessList::Notop);
    ListRead noadd = readList(request.directory, AccessList::Noadd);
    if (!notop.outcome.ok) return fail(notop.outcome.message);
    if (!noadd.outcome.ok) return fail(noadd.outcome.message);

    std::vector<Writer> writers = read.writers;
    sortWriters(writers, WriterOrder::Count);
    const std::vector<int> ranks = topTenRanks(writers, notop.names);
    struct Row {
        Writer writer;
        int rank;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < writers.size(); ++i) rows.push_back(Row{writers[i], ranks[i]});
    const WriterOrder order = request.sort == "name" ? WriterOrder::Name
                              : request.sort == "file" ? WriterOrder::File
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
    std::printf("%6s  %3s  %s\n", "count", "top", "name");
    for (const Row& row : rows) {
        total += row.writer.count;
        std::string marks;
        bool hidden = false, barred = false;
        for (size_t k = 0; k < notop.names.size() && k < static_cast<size_t>(kNotopLinesRead); ++k)
            if (sameCaller(notop.names[k], row.writer.name)) hidden = true;
        for (const std::string& name : noadd.names)
            if (sameCaller(name, row.writer.name)) barred = true;
        if (hidden) marks += "  [hidden from the top ten]";
        if (barred) marks += "  [may not post]";
        char rank[16] = "";
        if (row.rank > 0) std::snprintf(rank, sizeof rank, "%d", row.rank);
        std::printf("%6d  %3s  %s%s\n", row.writer.count, rank, shown(row.writer.name).c_str(), marks.c_str());
    }
    std::printf("%6ld  lines by %zu writers\n", total, rows.size());
    return kExitDone;
}

int reportWallEdit(const WallEdit& edit, const char* verb) {
    if (!edit.outcome.ok) return fail(edit.outcome.message);
    for (size_t i = 0; i < edit.affected.size(); ++i)
        std::cout << verb << " line " << edit.affected[i] << ": " << shown(edit.oldTexts[i]) << "\n";
    return kExitDone;
}

int runRemove(const Request& request) {
    LineChoice choice;
    int exitCode = kExitDone;
    if (!lineChoice(request, choice, exitCode)) return exitCode;
    return reportWallEdit(removeWallLines(request.directory, choice, lockWaitMs(request)), "removed");
}

int runReplace(const Request& request) {
    LineChoice choice;
    int exitCode = kExitDone;
    if (!lineChoice(request, choice, exitCode)) return exitCode;
    std::string replacement;
    if (!argumentText(request.replacement, replacement, exitCode)) return exitCode;
    return reportWallEdit(replaceWallLines(request.directory, choice, replacement, lockWaitMs(request)), "replaced");
}

int runRebuild(const Request& request) {
    Rebuild rebuild = rebuildStatistics(request.directory, request.dryRun, lockWaitMs(request));
    if (!rebuild.outcome.ok && rebuild.writers.empty()) return fail(rebuild.outcome.message);
    for (int line : rebuild.invalidLines)
        std::cerr << kToolName << ": log line " << line << " is not a post (no \": \" followed by 1 to 42 characters); skipped\n";
    for (int line : rebuild.guessedLines)
        std::cerr << kToolName << ": log line " << line
                  << " splits into writer and text in more than one place; taken at the first \": \"\n";
    for (const Writer& old : rebuild.changed) {
        for (const Writer& now : rebuild.writers)
            if (now.name == old.name)
                std::cout << shown(old.name) << ": " << old.count << " -> " << now.count << "\n";
    }
    for (const Writer& old : rebuild.dropped)
        std::cout << shown(old.name) << ": " << old.count << " -> gone (not in the log)\n";
    long total = 0;
    for (const Writer& writer : rebuild.writers) total += writer.count;
    if (!rebuild.outcome.ok) return fail(rebuild.outcome.message);
    std::cout << (request.dryRun ? "Would write " : "Wrote ") << rebuild.writers.size() << " writers, " << total
              << " lines, to " << kStatsFile << (request.dryRun ? " (nothing changed)" : "") << ".\n";
    return kExitDone;
}

int runListShow(const Request& request, AccessList list) {
    ListRead read = readList(request.directory, list);
    if (!read.outcome.ok) return fail(read.outcome.message);
    for (size_t i = 0; i < read.names.size(); ++i) {
        std::cout << shown(read.names[i]);
        if (list == AccessList::Notop && i >= static_cast<size_t>(kNotopLinesRead)) std::cout << "  [not read by the door: past line 50]";
        std::cout << "\n";
    }
    return kExitDone;
}

int runListEdit(const Request& request, AccessList list, bool add) {
    Lines names;
    for (const std::string& typed : request.names) {
        std::string name;
        int exitCode = kExitDone;
        if (!argumentText(typed, name, exitCode)) return exitCode;
        names.push_back(name);
    }
    ListEdit edit = add ? addNames(request.directory, list, names, lockWaitMs(request))
                        : removeNames(request.directory, list, names, lockWaitMs(request));
    if (!edit.outcome.ok) return fail(edit.outcome.message);
    for (const std::string& name : edit.changed)
        std::cout << (add ? "added " : "removed ") << shown(name) << "\n";
    for (const std::string& note : edit.notes) std::cerr << kToolName << ": " << shown(note) << "\n";
    return kExitDone;
}

int runCheck(const Request& request) {
    CheckReport report = checkDoorDirectory(request.directory, lockWaitMs(request));
    if (!report.outcome.ok) return fail(report.outcome.message);
    for (const Finding& finding : report.findings) {
        std::cout << (finding.problem ? "problem: " : "note:    ");
        if (!finding.file.empty()) {
            std::cout << shown(finding.file);
            if (finding.line > 0) std::cout << " line " << finding.line;
            std::cout << ": ";
        }
        std::cout << shown(finding.what) << "\n";
    }
    const int problems = report.problems();
    const size_t notes = report.findings.size() - static_cast<size_t>(problems);
    if (report.findings.empty()) {
        std::cout << "All files are in order.\n";
    } else {
        std::cout << problems << " problem" << (problems == 1 ? "" : "s") << ", " << notes << " note"
                  << (notes == 1 ? "" : "s") << ".\n";
    }
    return problems > 0 ? kExitProblems : kExitDone;
}

int runSetup(const Request& request) {
    std::string program = request.program.empty() ? installedDoorProgram() : request.program;
    if (program.empty()) {
        return fail("no door program was installed with this tool (looked beside it and in ../lib/vexograph): "
                    "name it with --program");
    }
    std::string installedAs;
    Outcome done = setupDoorDirectory(request.setupDirectory, program, installedAs);
    if (!done.ok) return fail(done.message);
    std::cout << "Copied the door to " << installedAs << ".\n"
              << "Let the BBS start it as:  " << installedAs << " NODE\n"
              << "with a DOOR.SYS for the caller (see the README), as a user who may write in "
              << installedAs.substr(0, installedAs.rfind('/')) << ".\n";
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    CLI::App app{"The sysop's tool for a VEXoGRAPH door directory: see and moderate the wall, list the writers, "
                 "rebuild the statistics, keep NOTOP.CTL and NOADD.CTL, check every data file, set up a door "
                 "directory. Works under the same lock as the door's nodes, so it is safe while callers post.\n\n"
                 "Exit codes: 0 done, 1 failed (reason on standard error), 2 wrong command line, 3 check found problems.",
                 kToolName};
    app.require_subcommand(1, 1);
    app.add_option("-d,--door-dir", request.directory, "the door directory: the door program's directory, where its data files are")
        ->envname("VEXOGRAPH_DIR")
        ->capture_default_str();
    app.add_option("--lock-wait", request.lockWaitSeconds, "seconds to wait for a node's update to finish")
        ->check(CLI::Range(0.0, 600.0))
        ->capture_default_str();

    CLI::App* show = app.add_subcommand("show", "show the wall, line 1 (oldest, top) to 17 (newest, bottom)");
    show->add_option("--colour,--color", request.colour, "draw in a colour style: auto (on a terminal), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    show->add_option("--style", request.style, "the colour style, 1 to 15 (default: one at random, as the door picks)")
        ->check(CLI::Range(1, kStyleCount));

    CLI::App* screen = app.add_subcommand("screen", "draw the door's whole screen as a caller sees it "
                                                    "(code page 437 ANSI when written to a file or pipe)");
    screen->add_option("--style", request.style, "the wall's colour style, 1 to 15 (default: at random)")
        ->check(CLI::Range(1, kStyleCount));
    screen->add_option("--caller", request.caller, "the caller whose own count the panel shows");
    screen->add_flag("--title", request.titleOnly, "the title picture alone, as the door first draws it");

    CLI::App* writers = app.add_subcommand("writers", "list the writers from VEXOGRAM.STS with their counts "
                                                      "and their place in the door's top ten");
    writers->add_option("--sort", request.sort, "count (highest first), name, or file (order of first post)")
        ->check(CLI::IsMember({"count", "name", "file"}))
        ->capture_default_str();

    CLI::App* remove = app.add_subcommand("remove", "take a line off the wall: the older lines move down one and an "
                                                    "empty slot comes in at the top");
    auto* removeLine = remove->add_option("LINE", request.line, "the line's place, 1 to 17, as `show` numbers it")
                           ->check(CLI::Range(1, kWallLineCount));
    auto* removeText = remove->add_option("--text", request.text, "the line's exact text instead (every line that "
                                                                  "reads so; safe while callers post)");
    removeLine->excludes(removeText);
    remove->require_option(1);

    CLI::App* replace = app.add_subcommand("replace", "put another text in a wall line's place");
    auto* replaceLine = replace->add_option("LINE", request.line, "the line's place, 1 to 17")
                            ->check(CLI::Range(1, kWallLineCount));
    auto* replaceText = replace->add_option("--text", request.text, "the line's exact text instead of its place");
    replace->add_option("--with", request.replacement, "the new text, at most 42 characters (\"\": a blank slot)")
        ->required();
    replaceLine->excludes(replaceText);

    CLI::App* rebuild = app.add_subcommand("rebuild-stats", "count every writer's posts in VEXOGRAM.LOG and write "
                                                            "VEXOGRAM.STS anew from them");
    rebuild->add_flag("-n,--dry-run", request.dryRun, "only show what would change");

    struct ListCommands {
        CLI::App* list;
        CLI::App* add;
        CLI::App* remove;
    };
    auto addListCommands = [&](const char* name, const char* what) {
        CLI::App* command = app.add_subcommand(name, what);
        command->require_subcommand(1, 1);
        ListCommands commands{command->add_subcommand("list", "show the names"),
                              command->add_subcommand("add", "add names (one already listed, in any letter case, stays once)"),
                              command->add_subcommand("remove", "remove names (in any letter case)")};
        commands.add->add_option("NAME", request.names, "caller names, exactly as DOOR.SYS gives them")->required();
        commands.remove->add_option("NAME", request.names, "caller names")->required();
        return commands;
    };
    ListCommands notop = addListCommands("notop", "NOTOP.CTL: callers left out of the top ten");
    ListCommands noadd = addListCommands("noadd", "NOADD.CTL: callers who may not post");

    CLI::App* check = app.add_subcommand("check", "check every data file and report problems in plain words");

    CLI::App* setup = app.add_subcommand("setup", "make a door directory: a copy of the door program of its own "
                                                  "(the door keeps its data beside its program)");
    setup->add_option("DIRECTORY", request.setupDirectory, "the door directory to make or update")->required();
    setup->add_option("--program", request.program, "the door program to copy (default: the one installed with this tool)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistyped command reads as a stray word, which CLI11 reports as a
        // missing command; name the word instead.
        const std::vector<std::string> stray = app.remaining();
        if (error.get_exit_code() != 0 && app.get_subcommands().empty() && !stray.empty()) {
            std::cerr << kToolName << ": there is no command \"" << stray.front() << "\"\n"
                      << "Run with --help for the commands.\n";
            return kExitUsage;
        }
        const int code = app.exit(error);
        return code == 0 ? kExitDone : kExitUsage;
    }

    if (show->parsed()) return runShow(request);
    if (screen->parsed()) return runScreen(request);
    if (writers->parsed()) return runWriters(request);
    if (remove->parsed()) return runRemove(request);
    if (replace->parsed()) return runReplace(request);
    if (rebuild->parsed()) return runRebuild(request);
    if (notop.list->parsed()) return runListShow(request, AccessList::Notop);
    if (notop.add->parsed()) return runListEdit(request, AccessList::Notop, true);
    if (notop.remove->parsed()) return runListEdit(request, AccessList::Notop, false);
    if (noadd.list->parsed()) return runListShow(request, AccessList::Noadd);
    if (noadd.add->parsed()) return runListEdit(request, AccessList::Noadd, true);
    if (noadd.remove->parsed()) return runListEdit(request, AccessList::Noadd, false);
    if (check->parsed()) return runCheck(request);
    if (setup->parsed()) return runSetup(request);
    return kExitUsage;
}
