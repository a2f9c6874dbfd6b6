// sysop/commands/check.cpp -- the check command: every data file looked
// over, each finding in plain words.
#include <iostream>

#include "sysop/check.h"
#include "sysop/commands/commands.h"

namespace Sysop {

namespace {

int runCheck(const GlobalOptions& global) {
    CheckReport report = checkDoorDirectory(global.directory, global.lockWaitMs());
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

}  // namespace

void addCheckCommand(CommandLine& line) {
    const GlobalOptions& global = line.options();
    line.command(nullptr, "check", "check every data file and report problems in plain words",
                 [&global] { return runCheck(global); });
}

}  // namespace Sysop
