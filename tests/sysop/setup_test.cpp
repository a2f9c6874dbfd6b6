// Setting a door directory up: the door copied in, its data kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sysop/setup.h"
#include "tests/sysop/door_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

class Setup : public DoorDir {
protected:
    Setup() : DoorDir("setup") {}
};

TEST_F(Setup, CopiesTheDoorAndKeepsTheData) {
    const std::string program = at("source-door");
    write("source-door", "#!/bin/sh\necho door\n");
    chmod(program.c_str(), 0755);
    const std::string target = at("doors/wall");
    std::string installed;
    ASSERT_TRUE(setupDoorDirectory(target, program, installed).ok);
    EXPECT_EQ(installed, fs::canonical(target).string() + "/vexograph");
    write("doors/wall/VEXOGRAM.DAT", "kept\r\n");
    write("source-door", "#!/bin/sh\necho newer\n");
    ASSERT_TRUE(setupDoorDirectory(target, program, installed).ok);
    EXPECT_EQ(read("doors/wall/vexograph"), "#!/bin/sh\necho newer\n");
    EXPECT_EQ(read("doors/wall/VEXOGRAM.DAT"), "kept\r\n");
    EXPECT_EQ(access(installed.c_str(), X_OK), 0);
    EXPECT_FALSE(has("doors/wall/vexograph.new"));

    Outcome self = setupDoorDirectory(target, installed, installed);
    EXPECT_FALSE(self.ok) << "a door directory is not set up from its own program";
    EXPECT_FALSE(setupDoorDirectory(target, at("missing"), installed).ok);
}

}  // namespace
