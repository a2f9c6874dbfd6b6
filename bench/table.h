// bench/table.h -- how the benchmark programs hand their figures to
// scripts/bench.sh: one tab-separated line per figure on standard output,
// everything else (progress, the benchmark library's own report) on
// standard error. The script gathers the lines of every program into one
// table.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace BenchTable {

// printf into a std::string, for the cells.
inline std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* pattern, ...) {
    char cell[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(cell, sizeof cell, pattern, arguments);
    va_end(arguments);
    return cell;
}

// One figure: what was measured, what it is compared with (measured in the
// same run), the goal it is held to and whether the goal was met. A figure
// without a goal writes "-" in the last two cells.
inline void row(const std::string& figure, const std::string& measured, const std::string& comparison,
                const std::string& goal = "-", const std::string& verdict = "-") {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), comparison.c_str(), goal.c_str(),
                verdict.c_str());
    std::fflush(stdout);
}

inline std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// A line printed under the table, for what does not fit a cell.
inline void note(const std::string& text) {
    std::printf("note\t%s\n", text.c_str());
    std::fflush(stdout);
}

// Progress for whoever watches the command run.
inline void progress(const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); }

}  // namespace BenchTable
