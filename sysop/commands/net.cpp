// sysop/commands/net.cpp -- the net commands: the wall shared over echomail,
// run from the BBS's event between the tosser's toss and scan.
#include <filesystem>
#include <iostream>
#include <memory>

#include "sysop/commands/commands.h"
#include "sysop/net/bars.h"
#include "sysop/net/settings.h"

namespace Sysop {

namespace {

int runNetWork(const GlobalOptions& global, const Net::NetOptions& given, Net::NetWork work) {
    Net::NetSettings settings;
    Outcome resolved = Net::resolveSettings(global.directory, given, settings);
    if (!resolved.ok) {
        std::cerr << kToolName << ": " << shown(resolved.message) << "\n";
        return kExitUsage;
    }
    std::string origin;
    int exitCode = kExitDone;
    if (!given.origin.empty()) {
        if (!argumentText(given.origin, origin, exitCode)) return exitCode;
        settings.origin = origin;
    }
    std::string bbsName;
    if (!given.bbsName.empty()) {
        if (!argumentText(given.bbsName, bbsName, exitCode)) return exitCode;
        settings.bbsName = bbsName;
    }
    settings.lockWaitMs = global.lockWaitMs();
    const Net::NetReport report = Net::runNet(global.directory, settings, work);
    for (const std::string& note : report.notes) std::cout << shown(note) << "\n";
    if (work != Net::NetWork::Export)
        std::cout << "imported " << report.imported << " post" << (report.imported == 1 ? "" : "s") << ", left out "
                  << report.leftOut << "\n";
    if (work != Net::NetWork::Import)
        std::cout << "exported " << report.exported << " post" << (report.exported == 1 ? "" : "s") << "\n";
    if (!report.outcome.ok) return fail(report.outcome.message);
    std::cout << (report.wallChanged ? "the wall was rebuilt\n" : "the wall is unchanged\n");
    return kExitDone;
}

void addNetCommand(CommandLine& line, CLI::App* group, const char* name, const char* what, Net::NetWork work) {
    const GlobalOptions& global = line.options();
    auto given = std::make_shared<Net::NetOptions>();
    CLI::App* command = line.command(group, name, what, [&global, given, work] { return runNetWork(global, *given, work); });
    // Taken from where the sysop typed it: the tool works inside the door
    // directory once it has entered it.
    command->add_option("--area", given->area, "the wall's echo area: the *.MSG directory, or the JAM base's path without .jhr")
        ->transform(CLI::Validator(
            [](std::string& path) {
                if (!path.empty()) path = std::filesystem::absolute(path).string();
                return std::string();
            },
            "PATH"));
    command->add_option("--address", given->address, "this system's address, ZONE:NET/NODE[.POINT]");
    line.offers(command->add_option("--format", given->format, "how the tosser keeps the area: msg or jam"),
                {"msg", "jam"});
    command->add_option("--origin", given->origin, "the origin line's text (the BBS's name)");
    command->add_option("--bbs-name", given->bbsName, "the BBS's name as other walls show it (Source); default the origin's text");
}

struct RemoveRequest {
    int place = 0;          // the wall line, 1 to 17
    std::string text;       // or the post's text
};

int runNetRemove(const GlobalOptions& global, const RemoveRequest& request) {
    std::string text;
    int exitCode = kExitDone;
    if (request.place == 0) {
        if (request.text.empty()) {
            std::cerr << kToolName << ": name the post by its wall line (1 to 17) or by its text with --text\n";
            return kExitUsage;
        }
        if (!argumentText(request.text, text, exitCode)) return exitCode;
    }
    const Net::NetRemoval removal = Net::removeNetPosts(global.directory, request.place, text, global.lockWaitMs());
    if (!removal.outcome.ok) return fail(removal.outcome.message);
    for (const std::string& removed : removal.removed) std::cout << "removed " << shown(removed) << "\n";
    return kExitDone;
}

int runBarEdit(const GlobalOptions& global, bool bar, const std::vector<std::string>& typed) {
    Lines entries;
    for (const std::string& one : typed) {
        std::string entry;
        int exitCode = kExitDone;
        if (!argumentText(one, entry, exitCode)) return exitCode;
        entries.push_back(entry);
    }
    ListEdit edit = bar ? Net::barAddresses(global.directory, entries, global.lockWaitMs())
                        : Net::unbarAddresses(global.directory, entries, global.lockWaitMs());
    if (!edit.outcome.ok) return fail(edit.outcome.message);
    for (const std::string& entry : edit.changed)
        std::cout << (bar ? "barred " : "unbarred ") << shown(entry)
                  << (bar ? ": its posts come off the wall at the next sync\n" : ": its posts come back at the next sync\n");
    for (const std::string& note : edit.notes) warn(note);
    return kExitDone;
}

}  // namespace

void addNetCommands(CommandLine& line) {
    CLI::App* group = line.group(nullptr, "net",
                                 std::string("the wall shared with other BBSes over echomail (settings from the options or ") +
                                     DataName::kNetSettings + ")");
    addNetCommand(line, group, "sync", "import the area's new foreign posts, export this BBS's new posts, rebuild the wall",
                  Net::NetWork::Sync);
    addNetCommand(line, group, "import", "import the area's new foreign posts and rebuild the wall", Net::NetWork::Import);
    addNetCommand(line, group, "export", "export this BBS's new posts into the area for the tosser's scan",
                  Net::NetWork::Export);
    const GlobalOptions& global = line.options();
    auto request = std::make_shared<RemoveRequest>();
    CLI::App* remove = line.command(group, "remove",
                                    "take a network post off this wall for good (a plain remove lasts until the next sync)",
                                    [&global, request] { return runNetRemove(global, *request); });
    auto* place = remove->add_option("LINE", request->place, "the post's wall line, 1 (oldest) to 17, as `show` numbers it")
                      ->check(CLI::Range(1, 17));
    auto* text = remove->add_option("--text", request->text, "the post's exact text instead (every network post that reads so)");
    place->excludes(text);

    auto barred = std::make_shared<std::vector<std::string>>();
    line.command(group, "bar",
                 std::string("take no posts from these systems (") + DataName::kNetBars + "), and take theirs off the wall",
                 [&global, barred] { return runBarEdit(global, true, *barred); })
        ->add_option("ADDRESS", *barred, "FTN addresses or patterns: 21:1/101, 21:1/101.*, 21:1/*, 21:*")
        ->required();
    auto unbarred = std::make_shared<std::vector<std::string>>();
    line.command(group, "unbar", "take posts from these systems again",
                 [&global, unbarred] { return runBarEdit(global, false, *unbarred); })
        ->add_option("ADDRESS", *unbarred, std::string("entries of ") + DataName::kNetBars + ", as `check` shows them")
        ->required();
}

}  // namespace Sysop
