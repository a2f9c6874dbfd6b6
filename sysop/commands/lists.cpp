// sysop/commands/lists.cpp -- the control files' commands: notop and noadd,
// each with list, add and remove.
#include <iostream>
#include <memory>

#include "sysop/commands/commands.h"
#include "sysop/lists.h"

namespace Sysop {

namespace {

int runListShow(const GlobalOptions& global, AccessList list) {
    // A line at a time, however long the list.
    const ListWalk walk = forEachName(global.directory, list, [list](std::string_view name, size_t line) {
        std::cout << shown(std::string(name));
        if (list == AccessList::Notop && line > static_cast<size_t>(kNotopLinesRead))
            std::cout << "  [not read by the door: past line 50]";
        std::cout << '\n';
        return static_cast<bool>(std::cout);
    });
    if (!walk.outcome.ok) return fail(walk.outcome.message);
    return kExitDone;
}

int runListEdit(const GlobalOptions& global, AccessList list, bool add, const std::vector<std::string>& typedNames) {
    Lines names;
    for (const std::string& typed : typedNames) {
        std::string name;
        int exitCode = kExitDone;
        if (!argumentText(typed, name, exitCode)) return exitCode;
        names.push_back(name);
    }
    ListEdit edit = add ? addNames(global.directory, list, names, global.lockWaitMs())
                        : removeNames(global.directory, list, names, global.lockWaitMs());
    if (!edit.outcome.ok) return fail(edit.outcome.message);
    for (const std::string& name : edit.changed) std::cout << (add ? "added " : "removed ") << shown(name) << "\n";
    for (const std::string& note : edit.notes) warn(note);
    return kExitDone;
}

void addList(CommandLine& line, AccessList list, const char* name, const std::string& what) {
    const GlobalOptions& global = line.options();
    CLI::App* group = line.group(nullptr, name, what);
    line.command(group, "list", "show the names", [&global, list] { return runListShow(global, list); });
    auto added = std::make_shared<std::vector<std::string>>();
    line.command(group, "add", "add names (one already listed, in any letter case, stays once)",
                 [&global, list, added] { return runListEdit(global, list, true, *added); })
        ->add_option("NAME", *added, "caller names, exactly as DOOR.SYS gives them")
        ->required();
    auto removed = std::make_shared<std::vector<std::string>>();
    line.command(group, "remove", "remove names (in any letter case)",
                 [&global, list, removed] { return runListEdit(global, list, false, *removed); })
        ->add_option("NAME", *removed, "caller names")
        ->required();
}

}  // namespace

void addListCommands(CommandLine& line) {
    addList(line, AccessList::Notop, "notop", std::string(DataName::kNotop) + ": callers left out of the top ten");
    addList(line, AccessList::Noadd, "noadd", std::string(DataName::kNoadd) + ": callers who may not post");
}

}  // namespace Sysop
