#pragma once
// Times a peer program beside this process: one run of it with its wall time and peak memory,
// and this process's resident size to set against it. A forked child starts from this
// process's resident size, so a peer is best run while this process is still small.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace tesk_bench {

struct RunResult {
    double seconds = -1;  // wall time
    double cpu = -1;      // user and system time, from the kernel's account of the child
    double peak_mb = -1;
    int status = -1;
};

// Runs a program once (argument vector, output discarded) and reads its times and peak memory.
inline RunResult run_once(const std::vector<std::string> &args) {
    RunResult out;
    std::vector<char *> argv;
    for (const auto &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0 || dup2(devnull, STDERR_FILENO) < 0) {
            _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &wstatus, 0, &usage) != pid) {
        return out;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    out.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
    out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

// The best of several runs of a program: the shortest wall time and the highest peak memory.
// On a shared machine one run can lose seconds to a neighbour; the shortest of a few is what
// the program itself needs. A failing run ends the series with its status.
// Folds one more run into the best so far; false (and best the failed run) when it failed.
inline bool keep_best(RunResult &best, const RunResult &r) {
    if (r.status != 0) {
        best = r;
        return false;
    }
    best.status = 0;
    best.seconds = best.seconds < 0 || r.seconds < best.seconds ? r.seconds : best.seconds;
    best.peak_mb = r.peak_mb > best.peak_mb ? r.peak_mb : best.peak_mb;
    return true;
}

inline RunResult run_best_of(const std::vector<std::string> &args, int rounds) {
    RunResult best;
    for (int i = 0; i < rounds && keep_best(best, run_once(args)); i++) {
    }
    return best;
}

// This process's resident size now.
inline double current_rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace tesk_bench
