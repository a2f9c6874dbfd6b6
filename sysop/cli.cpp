// sysop/cli.cpp -- the parser, the choice of the command to run, and the
// tool's messages.
#include "sysop/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "sysop/charset.h"
#include "sysop/owner.h"
#include "sysop/setup.h"

namespace Sysop {

CommandLine::CommandLine()
    : app_(std::string("The sysop's tool for a VEXoGRAPH door directory: see and moderate the wall, list the "
                       "writers, rebuild the statistics, keep ") +
               DataName::kNotop + " and " + DataName::kNoadd +
               ", check every data file, set up a door directory. Works under the same lock as the door's nodes, "
               "so it is safe while callers post.\n\n"
               "Exit codes: 0 done, 1 failed (reason on standard error), 2 wrong command line, 3 check found problems.",
           kToolName) {
    app_.require_subcommand(1, 1);
    app_.set_version_flag("--version", std::string(kToolName) + " " + VEXOGRAPH_VERSION);
    // The global options are also taken after a command's name (`show -d
    // DIR`): every command passes what it does not know to the tool.
    app_.fallthrough();
    app_.add_option("-d,--door-dir", options_.directory,
                    "the door directory: the door program's directory, where its data files are")
        ->envname("VEXOGRAPH_DIR")
        ->capture_default_str();
    app_.add_option("--lock-wait", options_.lockWaitSeconds, "seconds to wait for a node's update to finish")
        ->check(CLI::Range(0.0, 600.0))
        ->capture_default_str();
}

CLI::App* CommandLine::group(CLI::App* parent, const std::string& name, const std::string& description) {
    CLI::App* group = (parent != nullptr ? parent : &app_)->add_subcommand(name, description);
    group->require_subcommand(1, 1);
    return group;
}

CLI::App* CommandLine::command(CLI::App* parent, const std::string& name, const std::string& description,
                               std::function<int()> run, Needs needs) {
    CLI::App* command = (parent != nullptr ? parent : &app_)->add_subcommand(name, description);
    commands_.push_back(Command{command, std::move(run), needs});
    return command;
}

CLI::Option* CommandLine::choices(CLI::Option* option, const std::vector<std::string>& values) {
    return offers(option, values)->check(CLI::IsMember(values));
}

CLI::Option* CommandLine::offers(CLI::Option* option, const std::vector<std::string>& values) {
    choices_.emplace_back(option, values);
    return option;
}

namespace {

// The option that `word` names on `command` or, since commands pass on what
// they do not know, on a command above it.
CLI::Option* optionNamed(CLI::App* command, const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    for (CLI::App* at = command; at != nullptr; at = at->get_parent())
        if (CLI::Option* option = at->get_option_no_throw(name); option != nullptr && !option->get_positional()) return option;
    return nullptr;
}

bool startsWith(const std::string& word, const std::string& prefix) { return word.rfind(prefix, 0) == 0; }

}  // namespace

std::vector<std::string> CommandLine::complete(const std::vector<std::string>& words) {
    std::vector<std::string> found;
    if (words.empty()) return found;
    const std::string& typed = words.back();
    CLI::App* command = &app_;
    CLI::Option* wantsValue = nullptr;   // the option the word before the typed one names, if it takes a value
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& word = words[i];
        if (wantsValue != nullptr) {
            wantsValue = nullptr;
            continue;
        }
        if (startsWith(word, "-")) {
            CLI::Option* option = optionNamed(command, word);
            if (option != nullptr && option->get_type_size() != 0 && word.find('=') == std::string::npos) wantsValue = option;
            continue;
        }
        for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; }))
            if (sub->get_name() == word) command = sub;
    }
    if (wantsValue != nullptr) {
        for (const auto& [option, values] : choices_)
            if (option == wantsValue)
                for (const std::string& value : values)
                    if (startsWith(value, typed)) found.push_back(value);
        if (wantsValue->check_lname("door-dir")) found.push_back("@directory");
        if (wantsValue->check_lname("program")) found.push_back("@file");
        return found;
    }
    if (startsWith(typed, "-")) {
        for (CLI::App* at = command; at != nullptr; at = at->get_parent()) {
            for (const CLI::Option* option : at->get_options()) {
                if (option->get_positional()) continue;
                for (const std::string& name : option->get_lnames())
                    if (startsWith("--" + name, typed)) found.push_back("--" + name);
                for (const std::string& name : option->get_snames())
                    if (startsWith("-" + name, typed)) found.push_back("-" + name);
            }
        }
        // Every command has its own --help.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }
    for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; }))
        if (startsWith(sub->get_name(), typed)) found.push_back(sub->get_name());
    for (const CLI::Option* option : command->get_options())
        if (option->get_positional() && option->get_name() == "DIRECTORY") found.push_back("@directory");
    return found;
}

int CommandLine::run(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        for (const std::string& word : complete(std::vector<std::string>(argv + 2, argv + argc))) std::cout << word << "\n";
        return kExitDone;
    }
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistyped command reads as a stray word, which CLI11 reports as a
        // missing command; name the word instead.
        const std::vector<std::string> stray = app_.remaining();
        if (error.get_exit_code() != 0 && app_.get_subcommands().empty() && !stray.empty()) {
            std::cerr << kToolName << ": there is no command \"" << stray.front() << "\"\n"
                      << "Run with --help for the commands.\n";
            return kExitUsage;
        }
        const int code = app_.exit(error);
        return code == 0 ? kExitDone : kExitUsage;
    }
    for (const Command& command : commands_) {
        if (!command.app->parsed()) continue;
        if (command.needs == Needs::DoorDirectory) {
            Outcome found = findDoorDirectory(options_.directory);
            if (!found.ok) return fail(found.message);
            // Made whole before the tool enters the directory, where a relative
            // name would mean something else.
            options_.shownDirectory = jsonDirectory(options_.directory);
            Outcome owner = enterDoorDirectory(options_.directory);
            if (!owner.ok) return fail(owner.message);
        }
        return command.run();
    }
    return kExitUsage;
}

// ---------------------------------------------------- talking to the sysop

std::string shown(const std::string& cp437) { return toTerminal(cp437, localeIsUtf8()); }

int fail(const std::string& cp437Message) {
    std::cerr << kToolName << ": " << shown(cp437Message) << "\n";
    return kExitFailed;
}

void warn(const std::string& cp437Message) { std::cerr << kToolName << ": " << shown(cp437Message) << "\n"; }

bool argumentText(const std::string& typed, std::string& cp437, int& exitCode) {
    Outcome converted = fromArgument(typed, localeIsUtf8(), cp437);
    if (!converted.ok) {
        exitCode = fail(converted.message);
        return false;
    }
    return true;
}

bool colourWanted(const std::string& choice) {
    if (choice == "always") return true;
    if (choice == "never") return false;
    const char* noColour = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0');
}

std::string jsonText(const std::string& cp437) { return toTerminal(cp437, true); }

std::string jsonDirectory(const std::string& directory) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(directory, error).lexically_normal();
    if (error) return directory;
    if (path.has_parent_path() && path.filename().empty()) path = path.parent_path();
    return path.string();
}

void printJson(const nlohmann::ordered_json& document) {
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace Sysop
