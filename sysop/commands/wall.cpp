// sysop/commands/wall.cpp -- the wall's commands: show, screen, remove and
// replace.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "sysop/charset.h"
#include "sysop/commands/commands.h"
#include "sysop/render.h"
#include "sysop/walledit.h"

namespace Sysop {

namespace {

struct ShowOptions {
    std::string colour = "auto";   // auto (on a terminal), always or never
    int style = 0;                 // 1 to 15, 0 for one at random
    bool json = false;             // the lines as JSON, for scripts
};

struct ScreenOptions {
    int style = 0;                 // 1 to 15, 0 for one at random
    std::string caller;            // whose own count the panel shows
    bool titleOnly = false;        // the title picture alone
};

struct EditOptions {
    int line = 0;                  // the wall line's place, 0 when --text names it
    std::string text;              // the wall line's exact text
    std::string replacement;       // replace: the new text
};

uint8_t chosenStyle(int style) { return style != 0 ? static_cast<uint8_t>(style) : randomStyle(); }

int runShow(const GlobalOptions& global, const ShowOptions& options) {
    WallRead wall = readWall(global.directory);
    if (!wall.outcome.ok) return fail(wall.outcome.message);
    if (options.json) {
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (size_t i = 0; i < wall.lines.size(); ++i)
            lines.push_back({{"line", i + 1}, {"text", jsonText(wall.lines[i])}});
        printJson({{"directory", jsonDirectory(global.shownDirectory)}, {"missing", wall.missing}, {"lines", lines}});
        return kExitDone;
    }
    if (wall.missing) {
        std::cout << "The wall is empty: there is no " << kWallFile << " in " << global.shownDirectory
                  << " yet (the door creates it on its first run).\n";
        return kExitDone;
    }
    if (colourWanted(options.colour)) {
        const uint8_t style = chosenStyle(options.style);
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

int runScreen(const GlobalOptions& global, const ScreenOptions& options) {
    std::string caller;
    int exitCode = kExitDone;
    if (!argumentText(options.caller, caller, exitCode)) return exitCode;
    std::string screen;
    Outcome drawn = renderDoorScreen(global.directory, chosenStyle(options.style), caller, options.titleOnly, screen);
    if (!drawn.ok) return fail(drawn.message);
    // Raw code page 437 for a file or a pipe (an ANSI viewer), UTF-8 for a
    // UTF-8 terminal: the door's own rule for its local screen.
    if (isatty(STDOUT_FILENO)) {
        std::cout << shown(screen) << "\x1b[25;1H\n";
    } else {
        std::cout << screen;
    }
    return kExitDone;
}

bool lineChoice(const EditOptions& options, LineChoice& choice, int& exitCode) {
    if (options.line != 0) {
        choice.number = options.line;
        return true;
    }
    if (options.text.empty()) {
        std::cerr << kToolName << ": name the wall line by its place (1 to 17) or by its text with --text\n";
        exitCode = kExitUsage;
        return false;
    }
    return argumentText(options.text, choice.text, exitCode);
}

int reportWallEdit(const WallEdit& edit, const char* verb) {
    if (!edit.outcome.ok) return fail(edit.outcome.message);
    for (size_t i = 0; i < edit.affected.size(); ++i)
        std::cout << verb << " line " << edit.affected[i] << ": " << shown(edit.oldTexts[i]) << "\n";
    return kExitDone;
}

int runRemove(const GlobalOptions& global, const EditOptions& options) {
    LineChoice choice;
    int exitCode = kExitDone;
    if (!lineChoice(options, choice, exitCode)) return exitCode;
    return reportWallEdit(removeWallLines(global.directory, choice, global.lockWaitMs()), "removed");
}

int runReplace(const GlobalOptions& global, const EditOptions& options) {
    LineChoice choice;
    int exitCode = kExitDone;
    if (!lineChoice(options, choice, exitCode)) return exitCode;
    std::string replacement;
    if (!argumentText(options.replacement, replacement, exitCode)) return exitCode;
    return reportWallEdit(replaceWallLines(global.directory, choice, replacement, global.lockWaitMs()), "replaced");
}

}  // namespace

void addWallCommands(CommandLine& line) {
    const GlobalOptions& global = line.options();

    auto show = std::make_shared<ShowOptions>();
    CLI::App* showCommand = line.command(nullptr, "show", "show the wall, line 1 (oldest, top) to 17 (newest, bottom)",
                                         [&global, show] { return runShow(global, *show); });
    line.choices(showCommand->add_option("--colour,--color", show->colour,
                                         "draw in a colour style: auto (on a terminal, unless NO_COLOR is set), "
                                         "always or never"),
                 {"auto", "always", "never"})
        ->capture_default_str();
    showCommand->add_option("--style", show->style, "the colour style, 1 to 15 (default: one at random, as the door picks)")
        ->check(CLI::Range(1, kStyleCount));
    showCommand->add_flag("--json", show->json, "the 17 lines as JSON (fields: directory, missing, lines[].line, lines[].text)");

    auto screen = std::make_shared<ScreenOptions>();
    CLI::App* screenCommand = line.command(nullptr, "screen",
                                           "draw the door's whole screen as a caller sees it "
                                           "(code page 437 ANSI when written to a file or pipe)",
                                           [&global, screen] { return runScreen(global, *screen); });
    screenCommand->add_option("--style", screen->style, "the wall's colour style, 1 to 15 (default: at random)")
        ->check(CLI::Range(1, kStyleCount));
    screenCommand->add_option("--caller", screen->caller, "the caller whose own count the panel shows");
    screenCommand->add_flag("--title", screen->titleOnly, "the title picture alone, as the door first draws it");

    auto remove = std::make_shared<EditOptions>();
    CLI::App* removeCommand = line.command(nullptr, "remove",
                                           "take a line off the wall: the older lines move down one and an "
                                           "empty slot comes in at the top",
                                           [&global, remove] { return runRemove(global, *remove); });
    auto* removeLine = removeCommand->add_option("LINE", remove->line, "the line's place, 1 to 17, as `show` numbers it")
                           ->check(CLI::Range(1, kWallLineCount));
    auto* removeText = removeCommand->add_option("--text", remove->text,
                                                 "the line's exact text instead (every line that reads so; "
                                                 "safe while callers post)");
    removeLine->excludes(removeText);
    removeCommand->require_option(1);

    auto replace = std::make_shared<EditOptions>();
    CLI::App* replaceCommand = line.command(nullptr, "replace", "put another text in a wall line's place",
                                            [&global, replace] { return runReplace(global, *replace); });
    auto* replaceLine = replaceCommand->add_option("LINE", replace->line, "the line's place, 1 to 17")
                            ->check(CLI::Range(1, kWallLineCount));
    auto* replaceText = replaceCommand->add_option("--text", replace->text, "the line's exact text instead of its place");
    replaceCommand->add_option("--with", replace->replacement, "the new text, at most 42 characters (\"\": a blank slot)")
        ->required();
    replaceLine->excludes(replaceText);
}

}  // namespace Sysop
