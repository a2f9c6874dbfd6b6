// bench/sample_board.h -- the board the screen figures are taken on: a full
// wall of 17 one-liners and a statistics file whose top ten is full, as a
// board looks after its first weeks. Both the in-process screens and the
// whole door runs draw this board, so their byte counts describe the same
// screens.
#pragma once

#include <string>

namespace SampleBoard {

// Lines of every length up to 42, words of every length, one-word lines.
inline const char* const kWall[17] = {
    "Welcome to the wall!",
    "first post, as it should be",
    "ANSI lives on",
    "greetings from node 2 to everybody on it",
    "who else remembers 2400 baud?",
    "the sysop reads everything, so be nice",
    "keep it friendly",
    "see you on the other side",
    "press Y and leave a line",
    "x",
    "the quick brown fox jumps over a lazy dog",
    "ZMODEM or nothing",
    "it's 3am and I am still dialling in here",
    "hi mom",
    "new files in area 7: go and get them now!",
    "who took my handle?",
    "last one out, turn off the modem. bye bye",
};

// VEXOGRAM.DAT: the 17 lines, CR LF after each.
inline std::string wallFile() {
    std::string content;
    for (const char* line : kWall) content += std::string(line) + "\r\n";
    return content;
}

// VEXOGRAM.STS: 25 writers, "Writer 1" to "Writer 25", with counts from 1
// to 1500 written as the two count characters (base 220, each digit plus
// 32, low digit first) in front of the name.
inline std::string statisticsFile() {
    std::string content;
    for (int writer = 1; writer <= 25; ++writer) {
        const int count = writer * writer * 7 % 1500 + 1;
        content += static_cast<char>(32 + count % 220);
        content += static_cast<char>(32 + count / 220);
        content += "Writer " + std::to_string(writer) + "\r\n";
    }
    return content;
}

// The caller the screens are drawn for: one of the writers, so that his own
// count is shown.
inline const char* const kCaller = "Writer 5";

}  // namespace SampleBoard
