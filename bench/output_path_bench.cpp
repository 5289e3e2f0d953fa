// The command output path, its pipe half: a captured reply of 100,000 lines replayed through a
// pipe's include or exclude filter into a redirect file, beside grep reading the same lines
// from a file into a file: grep -F for text filters, grep -x -E for expressions. The engine's
// time is the replay alone (finish_session_output); the capture is made before the clock
// starts. Medians of ROUNDS rounds, grep first in each.
// Targets: text filters within 3x of grep -F, expressions within 10x of grep -E.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "log.h"
#include "qmx_enums.h"
#include "quarn_pipe.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "status.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int ROUNDS = 5;
constexpr int LINES = 100000;

struct Case {
    const char *pipe;  // the pipe's parameters, before its redirect
    const char *grep;  // the same filter as grep's options
    double target;     // at most this many times grep's time
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One reply line: what a list of interfaces prints, with a number that varies.
void print_reply_lines() {
    for (int i = 0; i < LINES; ++i) {
        log_write("  interface eth%d rx-packets %d state %s\n", i % 64, i * 7, i % 3 ? "up" : "down");
    }
}

double time_grep(const std::string &options, const fs::path &in, const fs::path &out) {
    const std::string command = "grep " + options + " '" + in.string() + "' > '" + out.string() + "'";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc == -1 ? -1 : seconds;
}

// The engine's replay of one captured reply into the redirect file.
double time_pipe(server_cb_t *server_cb, session_cb_t *session_cb, const std::string &pipe, bool *ok) {
    std::string line = "sget /ifs | " + pipe;
    *ok = quarn_pipe_parse_line(session_cb, reinterpret_cast<xmlChar *>(line.data())) == NO_ERR &&
          start_session_output(server_cb, session_cb, reinterpret_cast<const xmlChar *>("sget"), TRUE) ==
              NO_ERR;
    print_reply_lines();
    const auto start = Clock::now();
    *ok = finish_session_output(server_cb, session_cb, NO_ERR) == NO_ERR && *ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("output-path-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::unique_ptr<tesk::YangAPI> api = tesk_bench::start_engine(false);
    if (!api) {
        return 1;
    }
    api_lock_t lock = tesk::YangAPI::api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *session_cb = server_cb ? server_cb->cur_session : nullptr;
    if (!session_cb) {
        return 1;
    }
    get_quarn_vars()->batch_mode = TRUE;
    // The reply is printed at the info level, as a user sees it.
    log_set_log_level(LOG_DEBUG_INFO);
    // The same lines as a file, for grep.
    const fs::path input = dir / "reply.txt";
    {
        std::ofstream text(input);
        for (int i = 0; i < LINES; ++i) {
            text << "  interface eth" << i % 64 << " rx-packets " << i * 7 << " state "
                 << (i % 3 ? "up" : "down") << "\n";
        }
    }
    const Case cases[] = {
        {"include eth17", "-F eth17", 3},
        {"exclude down", "-v -F down", 3},
        {"include '.*eth[0-9]*7 .*state up'", "-x -E '.*eth[0-9]*7 .*state up'", 10},
    };
    int failed = 0;
    for (const Case &c : cases) {
        std::vector<double> grep_times;
        std::vector<double> pipe_times;
        bool all_ok = true;
        for (int round = 0; round < ROUNDS; ++round) {
            const fs::path grep_out = dir / "grep.txt";
            const fs::path pipe_out = dir / "pipe.txt";
            fs::remove(pipe_out);
            grep_times.push_back(time_grep(c.grep, input, grep_out));
            bool ok = false;
            pipe_times.push_back(time_pipe(server_cb, session_cb,
                                           std::string(c.pipe) + " redirect " + pipe_out.string(), &ok));
            // The redirect file holds what grep printed, so both did the same work.
            std::ifstream a(grep_out), b(pipe_out);
            const std::string ga((std::istreambuf_iterator<char>(a)), {}),
                pb((std::istreambuf_iterator<char>(b)), {});
            all_ok = all_ok && ok && !ga.empty() && ga == pb;
        }
        const double g = median(grep_times);
        const double p = median(pipe_times);
        const bool pass = all_ok && p <= c.target * g;
        failed += pass ? 0 : 1;
        std::printf("%-40s grep %8.2f ms  pipe %8.2f ms  ratio %5.2f (target %.0fx)%s %s\n", c.pipe, g * 1e3,
                    p * 1e3, p / g, c.target, all_ok ? "" : " OUTPUT DIFFERS", pass ? "ok" : "MISSED");
    }
    lock = api_lock_t();
    api.reset();
    fs::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
