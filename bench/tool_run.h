// bench/tool_run.h -- a program run as the benchmarks run the sysop's tool:
// its output thrown away, the best wall time and its CPU over some runs,
// the highest peak memory and the exit code of a run that failed.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace BenchTool {

struct Run {
    double seconds = -1;   // the best wall time
    double cpu = -1;       // CPU seconds (user and system) of the best
    long peakKb = 0;       // the highest peak memory, KiB
    int failedWith = 0;    // the exit code of a run that failed, 0 when none did
};

inline Run runTool(const std::string& tool, const std::vector<std::string>& arguments, int runs) {
    Run best;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(tool.c_str()));
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code != 0) best.failedWith = code;
        if (best.seconds < 0 || took < best.seconds) {
            best.seconds = took;
            best.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        best.peakKb = std::max(best.peakKb, usage.ru_maxrss);
    }
    return best;
}

}  // namespace BenchTool
