#pragma once
// Times a peer program beside this process: one run of it with its wall time and peak memory,
// and this process's resident size to set against it. A forked child starts from this
// process's resident size, so a peer is best run while this process is still small.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tesk_bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it is not there.
inline double status_bytes(const char *field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string word; status >> word;) {
        if (word == key) {
            double kb = -1;
            status >> kb;
            return kb * 1024;
        }
    }
    return -1;
}

// Starts the kernel's peak resident size (VmHWM) afresh from the size now.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

// The median of a series (the upper middle one of an even count), -1 for none.
inline double median_of(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One side's cost of an operation inside this process: wall and CPU seconds (-1: not measured).
struct Timing {
    double wall = -1;
    double cpu = -1;
};

// Timings of ours and a peer taken in pairs, round by round in one run, so that a busy spell
// falls on both alike; the ratios are medians of each pair's own ratio.
struct PairedTimings {
    std::vector<double> ours_wall, ours_cpu, peer_wall, peer_cpu, speedups, slowdowns;

    void add(const Timing &ours, const Timing &peer) {
        ours_wall.push_back(ours.wall);
        ours_cpu.push_back(ours.cpu);
        peer_wall.push_back(peer.wall);
        peer_cpu.push_back(peer.cpu);
        speedups.push_back(ours.wall > 0 ? peer.wall / ours.wall : 0);
        slowdowns.push_back(peer.wall > 0 ? ours.wall / peer.wall : 0);
    }
    bool empty() const { return speedups.empty(); }
    Timing ours() const { return {median_of(ours_wall), median_of(ours_cpu)}; }
    Timing peer() const { return {median_of(peer_wall), median_of(peer_cpu)}; }
    // The peer's time over ours: above 1, ours is faster.
    double speedup() const { return median_of(speedups); }
    // Our time over the peer's: above 1, ours is slower.
    double slowdown() const { return median_of(slowdowns); }
};

// Two programs timed in pairs: each round runs the peer, then ours, so that a busy spell of a
// shared machine falls on both alike. Per side the median wall time, CPU time and peak; the
// ratios are the medians of each pair's own ratio (ours over the peer), which a slow spell
// moves far less than a ratio of two separate medians or of two bests.
struct PairedResult {
    RunResult peer;
    RunResult ours;
    double wall_ratio = -1;  // ours over peer, median of the pairs
    double cpu_ratio = -1;
    int pairs = 0;  // pairs in which both ran and succeeded
};

// Runs the pairs; a failing run of either ends the series, its status kept in the result,
// unless the failure is the case measured (keep_failures: every round is timed alike).
inline PairedResult run_paired(const std::vector<std::string> &peer, const std::vector<std::string> &ours,
                               int rounds, bool keep_failures = false) {
    std::vector<double> p_wall, p_cpu, p_peak, o_wall, o_cpu, o_peak, wall_ratio, cpu_ratio;
    PairedResult out;
    for (int i = 0; i < rounds; i++) {
        const RunResult p = run_once(peer);
        const RunResult o = run_once(ours);
        out.peer.status = p.status;
        out.ours.status = o.status;
        const bool both_ran = p.status == 0 && o.status == 0;
        if (!both_ran && !keep_failures) {
            break;
        }
        p_wall.push_back(p.seconds);
        p_cpu.push_back(p.cpu);
        p_peak.push_back(p.peak_mb);
        o_wall.push_back(o.seconds);
        o_cpu.push_back(o.cpu);
        o_peak.push_back(o.peak_mb);
        wall_ratio.push_back(p.seconds > 0 ? o.seconds / p.seconds : 0);
        cpu_ratio.push_back(p.cpu > 0 ? o.cpu / p.cpu : 0);
        out.pairs += both_ran ? 1 : 0;
    }
    out.peer.seconds = median_of(p_wall);
    out.peer.cpu = median_of(p_cpu);
    out.peer.peak_mb = median_of(p_peak);
    out.ours.seconds = median_of(o_wall);
    out.ours.cpu = median_of(o_cpu);
    out.ours.peak_mb = median_of(o_peak);
    out.wall_ratio = median_of(wall_ratio);
    out.cpu_ratio = median_of(cpu_ratio);
    return out;
}

// A private folder for generated inputs (made under $TMPDIR, else /tmp), removed with everything
// in it at the end; path is empty when none could be made.
struct TempFolder {
    explicit TempFolder(const char *stem) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "_XXXXXX";
        if (mkdtemp(tmpl.data())) {
            path = tmpl;
        }
    }
    ~TempFolder() {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string path;
};

// This process's resident size now.
inline double current_rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace tesk_bench
