// The door's screen drawn by the tool with the door's own renderer: the wall
// and the top ten as a caller would see them, without creating a file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "sysop/render.h"
#include "sysop/writers.h"
#include "tests/sysop/door_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

class Render : public DoorDir {
protected:
    Render() : DoorDir("render") {}
};

TEST_F(Render, DoorScreenShowsTheWallAndTheTopTenWithoutCreatingFiles) {
    Lines wall(17, "");
    wall[16] = "NEWEST";
    writeLines(kWallFile, wall);
    writeLines(kStatsFile, {encodeWriterLine("Zelda", 12), encodeWriterLine("Hidden Hal", 50)});
    writeLines(kNotopFile, {"hidden hal"});
    std::string screen;
    ASSERT_TRUE(renderDoorScreen(dir, 1, "Zelda", false, screen).ok);
    // The door draws a wall line character by character; take the colour
    // sequences out to read it.
    std::string plain;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i]))) ++i;
            continue;
        }
        plain += screen[i];
    }
    EXPECT_NE(plain.find("NEWEST"), std::string::npos);
    EXPECT_NE(plain.find("Zelda"), std::string::npos);
    EXPECT_EQ(plain.find("Hidden Hal"), std::string::npos) << "a NOTOP name stays out of the panel";

    std::string title;
    ASSERT_TRUE(renderDoorScreen(dir, 1, "", true, title).ok);
    EXPECT_EQ(title.find("Zelda"), std::string::npos);
    fs::remove(at(kWallFile));
    ASSERT_TRUE(renderDoorScreen(dir, 1, "", false, screen).ok);
    EXPECT_FALSE(has(kWallFile)) << "a preview never creates the wall";
}

}  // namespace
