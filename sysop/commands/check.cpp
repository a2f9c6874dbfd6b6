// sysop/commands/check.cpp -- the check command: every data file looked
// over, each finding in plain words.
#include <iostream>
#include <memory>

#include "sysop/check.h"
#include "sysop/commands/commands.h"
#include "sysop/setup.h"

namespace Sysop {

namespace {

int runCheck(const GlobalOptions& global, bool json) {
    CheckReport report = checkDoorDirectory(global.directory, global.lockWaitMs(), installedDoorProgram());
    if (!report.outcome.ok) return fail(report.outcome.message);
    const int problems = report.problems();
    const size_t notes = report.findings.size() - static_cast<size_t>(problems);
    if (json) {
        nlohmann::ordered_json findings = nlohmann::ordered_json::array();
        for (const Finding& finding : report.findings) {
            findings.push_back({{"kind", finding.problem ? "problem" : "note"},
                                {"file", finding.file.empty() ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(jsonText(finding.file))},
                                {"line", finding.line > 0 ? nlohmann::ordered_json(finding.line) : nlohmann::ordered_json(nullptr)},
                                {"what", jsonText(finding.what)}});
        }
        printJson({{"directory", jsonDirectory(global.shownDirectory)}, {"problems", problems}, {"notes", notes}, {"findings", findings}});
        return problems > 0 ? kExitProblems : kExitDone;
    }
    for (const Finding& finding : report.findings) {
        std::cout << (finding.problem ? "problem: " : "note:    ");
        if (!finding.file.empty()) {
            std::cout << shown(finding.file);
            if (finding.line > 0) std::cout << " line " << finding.line;
            std::cout << ": ";
        }
        std::cout << shown(finding.what) << "\n";
    }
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
    auto json = std::make_shared<bool>(false);
    line.command(nullptr, "check", "check every data file and report problems in plain words",
                 [&global, json] { return runCheck(global, *json); })
        ->add_flag("--json", *json, "the findings as JSON (fields: directory, problems, notes, findings[].kind, .file, "
                                    ".line, .what)");
}

}  // namespace Sysop
