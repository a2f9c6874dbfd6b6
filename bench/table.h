// bench/table.h -- how the benchmark programs hand their figures to
// scripts/bench.sh: one tab-separated line per figure on standard output,
// everything else (progress, the benchmark library's own report) on
// standard error. The script gathers the lines of every program into one
// table of six columns:
//
//   Figure | Measured | Floor (same run) | Ratio | Goal | Verdict
//
// A speed or a cost is shown beside its floor: the least the machine can do
// for the same work (a static C program, a bare system call, a memchr pass),
// measured in the same run, so that a loaded or slow machine moves both.
// Such figures go through floorRow, which works out the ratio and the
// verdict; figures without a floor (bytes, counts, losses) through row.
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

inline void cells(const std::string& figure, const std::string& measured, const std::string& floor,
                  const std::string& ratio, const std::string& goal, const std::string& verdict) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), floor.c_str(), ratio.c_str(),
                goal.c_str(), verdict.c_str());
    std::fflush(stdout);
}

// A figure without a floor: what was measured, what it is compared with
// (measured in the same run, or "-"), the goal it is held to and whether the
// goal was met. A figure without a goal writes "-" in the last two cells.
inline void row(const std::string& figure, const std::string& measured, const std::string& comparison,
                const std::string& goal = "-", const std::string& verdict = "-") {
    cells(figure, measured, comparison, "-", goal, verdict);
}

inline std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// A quantity where less is better (time, CPU, memory), in `unit`.
struct Quantity {
    double value;       // what was measured; negative when it could not be
    const char* unit;   // "ms", "us", "KiB", "% of a core" ...
};

inline std::string shown(Quantity quantity) {
    const double v = quantity.value;
    const char* pattern = v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : v >= 0.1 ? "%.2f %s" : "%.4f %s";
    return format(pattern, v, quantity.unit);
}

// A figure beside its floor: Measured, "floorName value", the ratio
// measured / floor and the goal "<= goalRatio x" with its verdict.
// `detail` (p99, max, runs ...) goes after the measured value, `otherFloors`
// (a second floor shown for scale, not held to) after the floor. A figure
// that could not be measured says why in `failure` and is NOT met.
inline void floorRow(const std::string& figure, Quantity measured, const std::string& floorName, Quantity floor,
                     double goalRatio, const std::string& detail = "", const std::string& otherFloors = "",
                     const std::string& failure = "") {
    const std::string goal = format("<= %.1fx %s", goalRatio, floorName.c_str());
    if (!failure.empty() || measured.value < 0 || floor.value <= 0) {
        cells(figure, "not measured: " + (failure.empty() ? std::string("no figure") : failure),
              floor.value > 0 ? floorName + " " + shown(floor) : "-", "-", goal, "NOT met");
        return;
    }
    const double ratio = measured.value / floor.value;
    cells(figure, shown(measured) + (detail.empty() ? "" : " (" + detail + ")"),
          floorName + " " + shown(floor) + (otherFloors.empty() ? "" : "; " + otherFloors), format("%.2fx", ratio),
          goal, verdict(ratio <= goalRatio));
}

// A line printed under the table, for what does not fit a cell.
inline void note(const std::string& text) {
    std::printf("note\t%s\n", text.c_str());
    std::fflush(stdout);
}

// Progress for whoever watches the command run.
inline void progress(const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); }

}  // namespace BenchTable
