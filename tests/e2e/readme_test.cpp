// tests/e2e/readme_test.cpp -- the README's recipes, run as printed.
//
// The blocks of the README that follow a `<!-- recipe: NAME -->` line are
// taken from the README itself at run time and run by bash as root, as a
// sysop pastes them. What differs between the machine the README speaks of
// and this test is put in by plain substitution, and nothing else:
//
//   /srv/bbs                            a scratch directory of the test's own
//   the user `bbs`                      a user made for the test (removed after)
//   build/release                       this build's directory
//   /usr/share/doc/vexograph/examples   a copy of sysop/examples the user can reach
//   port 2323                           a free port
//
// A real telnet client in tmux then calls the listener the telnetd recipe
// started, as that user, and posts; the serial recipe's door is called on its
// pseudo-terminal pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/driver.h"
#include "real_caller.h"
#include "tests/e2e/support/data_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every `<!-- recipe: NAME -->` of the README and the fenced block after it.
std::map<std::string, std::string> readmeRecipes() {
    std::map<std::string, std::string> recipes;
    const std::string readme = DataFiles::readFile(fs::path(VEXOGRAPH_SOURCE_DIR) / "README.md");
    const std::regex marked("<!-- recipe: ([a-z-]+) -->\\n```[a-z]*\\n([\\s\\S]*?)```");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), marked); it != std::sregex_iterator(); ++it)
        recipes[(*it)[1].str()] = (*it)[2].str();
    return recipes;
}

// A shell script run by bash -e in a session of its own, so that what it
// leaves running in the background (as a recipe's `&` does) can be ended.
class Script {
public:
    explicit Script(const fs::path& file) : output_(file.string() + ".out") {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int null = open("/dev/null", O_RDONLY);
            const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            execl("/bin/bash", "bash", "-e", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Script() {
        if (pid_ > 0) kill(-pid_, SIGTERM);
    }
    // The script's exit code once it ended (its background jobs go on).
    int wait() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() const { return DataFiles::readFile(output_); }

private:
    pid_t pid_ = -1;
    fs::path output_;
};

int runCommand(const std::string& command) { return std::system(command.c_str()); }

class ReadmeRecipes : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the recipes make a user and run as root, as the README says";
        for (const char* program : {"socat", "python3", "tmux", "inetutils-telnet", "runuser", "useradd"})
            if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
        if (access("/usr/sbin/telnetd", X_OK) != 0) GTEST_SKIP() << "needs inetutils-telnetd";
        recipes_ = readmeRecipes();
        char pattern[] = "/tmp/vexograph-readme-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        user_ = "vxreadme" + std::to_string(getpid());
        bbs_ = root_ / "home";
        examples_ = root_ / "examples";
        fs::copy(fs::path(VEXOGRAPH_SOURCE_DIR) / "sysop/examples", examples_, fs::copy_options::recursive);
        port_ = freePort();
    }
    void TearDown() override {
        scripts_.clear();   // ends what the recipes left running
        if (!user_.empty() && getpwnam(user_.c_str()) != nullptr) runCommand("userdel " + user_ + " 2>/dev/null");
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    // The named recipes, one after another in one script, as pasted into one shell.
    std::string recipe(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) {
            auto found = recipes_.find(name);
            EXPECT_NE(found, recipes_.end()) << "the README has no recipe \"" << name << "\"";
            if (found != recipes_.end()) text += found->second;
        }
        text = std::regex_replace(text, std::regex("/srv/bbs"), bbs_.string());
        text = std::regex_replace(text, std::regex("/usr/share/doc/vexograph/examples"), examples_.string());
        text = std::regex_replace(text, std::regex("build/release"), fs::path(VEXOGRAPH_BINARY).parent_path().string());
        text = std::regex_replace(text, std::regex("\\b2323\\b"), std::to_string(port_));
        return std::regex_replace(text, std::regex("\\bbbs\\b"), user_);
    }

    Script& start(const std::string& name, const std::string& text) {
        const fs::path file = root_ / (name + ".sh");
        std::ofstream(file) << text;
        scripts_.push_back(std::make_unique<Script>(file));
        return *scripts_.back();
    }

    std::string userOf(const fs::path& path) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return "(missing)";
        const passwd* owner = getpwuid(info.st_uid);
        return owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
    }

    std::map<std::string, std::string> recipes_;
    fs::path root_, bbs_, examples_;
    std::string user_;
    int port_ = 0;
    std::vector<std::unique_ptr<Script>> scripts_;
};

bool portListens(int port) {
    return runCommand("socat -u /dev/null TCP:127.0.0.1:" + std::to_string(port) + " 2>/dev/null") == 0;
}

// The quick start into a door directory, the check, the telnetd listener as
// the BBS's user, a caller posting through it, and the moderation commands.
TEST_F(ReadmeRecipes, QuickStartTelnetdAndModeration) {
    Script& setup = start("setup", recipe({"user", "doordir", "check", "telnetd"}));
    ASSERT_EQ(setup.wait(), 0) << setup.output();
    const fs::path door = bbs_ / "doors/vexograph";
    EXPECT_EQ(userOf(door / "vexograph"), user_) << "the door directory is the BBS user's";
    for (int i = 0; i < 100 && !portListens(port_); ++i) std::this_thread::sleep_for(50ms);

    RealCaller caller("inetutils-telnet", port_);
    const std::string prompt(reinterpret_cast<const char*>(bannerFrames[2].bytes), bannerFrames[2].length);
    ASSERT_TRUE(caller.waitFor([&](const Screen&, const std::string& out) { return out.find(prompt) != std::string::npos; }))
        << caller.screen().dump() << setup.output();
    caller.type("Y");
    ASSERT_TRUE(caller.waitFor([](const Screen& s, const std::string&) { return s.text(10, 22, 42) == std::string(42, '\xfa'); }))
        << caller.screen().dump();
    const size_t typed = caller.output().size();
    caller.type("Followed the README");
    caller.enter();
    ASSERT_TRUE(caller.waitFor([&](const Screen&, const std::string& out) { return out.find(prompt, typed) != std::string::npos; }))
        << caller.screen().dump();
    caller.type("N");
    EXPECT_TRUE(caller.waitFor([](const Screen&, const std::string& out) { return out.find("Connection closed") != std::string::npos; }))
        << caller.screen().dump();
    EXPECT_EQ(DataFiles::readFile(door / "VEXOGRAM.LOG"), "Guest: Followed the README\r\n");
    EXPECT_EQ(userOf(door / "VEXOGRAM.LOG"), user_) << "the door ran as the BBS's user, not as root";

    // The sysop's commands with the tool on PATH, as the door directory
    // recipe's export (or the package) puts it.
    Script& moderate = start("moderate", "export PATH=\"" + door.string() + ":$PATH\"\n" + recipe({"moderate"}));
    ASSERT_EQ(moderate.wait(), 0) << moderate.output();
    const std::string said = moderate.output();
    EXPECT_NE(said.find("Followed the README"), std::string::npos) << said;
    EXPECT_NE(said.find("\"directory\": \"" + door.string() + "\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"name\": \"Guest\""), std::string::npos) << said;
    EXPECT_EQ(DataFiles::readFile(door / "NOADD.CTL"), "Spam Bot\r\n");
    EXPECT_EQ(userOf(door / "NOADD.CTL"), user_);
}

// The serial recipe: a pseudo-terminal pair made by the BBS's user, the door
// started on one end in the background, the caller on the other.
TEST_F(ReadmeRecipes, SerialLineOnAPseudoTerminalPair) {
    Script& setup = start("setup", recipe({"user", "doordir", "serial"}));
    ASSERT_EQ(setup.wait(), 0) << setup.output();
    const fs::path callerEnd = bbs_ / "ttyCALLER";
    const int line = open(callerEnd.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0) << setup.output();
    EXPECT_EQ(userOf(fs::canonical(callerEnd)), user_) << "the ptys are the BBS user's";
    std::string seen;
    const std::string prompt(reinterpret_cast<const char*>(bannerFrames[2].bytes), bannerFrames[2].length);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{line, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char bytes[4096];
        const ssize_t got = read(line, bytes, sizeof bytes);
        if (got > 0) seen.append(bytes, static_cast<size_t>(got));
    }
    EXPECT_NE(seen.find(prompt), std::string::npos) << "the caller at the far end gets the door's screen";
    ASSERT_EQ(write(line, "N", 1), 1);
    close(line);
    const fs::path wall = bbs_ / "doors/vexograph/VEXOGRAM.DAT";
    EXPECT_EQ(userOf(wall), user_) << "the door ran as the BBS's user\n" << setup.output();
}

}  // namespace
