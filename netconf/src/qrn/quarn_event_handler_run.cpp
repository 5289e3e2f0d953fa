/*
 * Tracks started script processes in a process-wide list and polls them without blocking. A
 * tracked script stays listed until a pass finds it reaped, and its notification file is deleted
 * at that moment. A script past its limit first gets SIGTERM and later SIGKILL, but it leaves the
 * list only through reaping. Shut-down drives the same pass in a loop until the list is empty.
 */
#include "quarn_event_handler_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "log.h"
#include "status.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto KILL_GRACE = std::chrono::seconds(2);

struct running_t {
    pid_t pid;
    std::string file;
    std::string name;
    uint32_t timeout_sec;
    Clock::time_point deadline;  // max() without a limit
    Clock::time_point kill_at;   // set once SIGTERM went
    bool terminated;
};

std::vector<running_t> &running() {
    static std::vector<running_t> scripts;
    return scripts;
}

// A script stopped by us gets no second message. Otherwise a death by signal is reported the
// shell's way: signal 9 gives 128 + 9 = 137, while a plain exit 3 gives 3.
void finish(const running_t &script, int status) {
    (void)::unlink(script.file.c_str());
    if (script.terminated) {
        return;
    }
    const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : 0;
    if (code != 0) {
        log_warn("\nWarning: event handler script '%s' returned error: %d \n", script.name.c_str(), code);
    }
}

// True when the script ended (and was reaped).
bool reaped(const running_t &script, int *status) {
    const pid_t done = ::waitpid(script.pid, status, WNOHANG);
    if (done == script.pid) {
        return true;
    }
    // Someone else reaped it: nothing is left to wait for.
    if (done < 0 && errno == ECHILD) {
        *status = 0;
        return true;
    }
    // Still running, or waitpid failed for another reason; the next pass asks again.
    return false;
}

}  // namespace

void event_script_track(pid_t pid, const std::string &file, uint32_t timeout_sec, const std::string &name) {
    const Clock::time_point now = Clock::now();
    // A limit of 0 sets the deadline to the clock's maximum, which the comparison in the pass does
    // not reach in practice.
    running().push_back(
        running_t{pid, file, name, timeout_sec,
                  timeout_sec ? now + std::chrono::seconds(timeout_sec) : Clock::time_point::max(),
                  Clock::time_point::max(), false});
}

void event_scripts_step(void) {
    auto &scripts = running();
    if (scripts.empty()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < scripts.size();) {
        running_t &script = scripts[i];
        int status = 0;
        if (reaped(script, &status)) {
            finish(script, status);
            // The last entry fills the gap and the index stays put, so the moved entry is looked
            // at in this same pass. Order in the list is not kept.
            scripts[i] = std::move(scripts.back());
            scripts.pop_back();
            continue;
        }
        // Reaping comes first, so a script found ended at its deadline is not signalled. With a
        // 30-second limit, SIGTERM goes in the first pass at or after 30 seconds, and SIGKILL in
        // the first pass at least 2 seconds later.
        if (!script.terminated && now >= script.deadline) {
            log_error("\nError: event handler script '%s' still ran after %u seconds and was stopped (%s)\n",
                      script.name.c_str(), script.timeout_sec, status_text(ERR_TIMEOUT_OCCURRED));
            (void)::kill(script.pid, SIGTERM);
            script.terminated = true;
            script.kill_at = now + KILL_GRACE;
        } else if (script.terminated && now >= script.kill_at) {
            (void)::kill(script.pid, SIGKILL);
            // Moves the kill time out of reach so that later passes do not send SIGKILL again
            // while the process waits to be reaped.
            script.kill_at = Clock::time_point::max();
        }
        ++i;
    }
}

void event_scripts_cleanup(void) {
    auto &scripts = running();
    for (running_t &script : scripts) {
        (void)::kill(script.pid, SIGTERM);
        // Marks the script as already stopped, so the pass skips the time-out message and goes
        // straight to the SIGKILL stage once the grace ends.
        script.terminated = true;
        script.kill_at = Clock::now() + KILL_GRACE;
    }
    // Blocks the caller, looking every 10 ms, until the last script is reaped.
    while (!scripts.empty()) {
        event_scripts_step();
        if (!scripts.empty()) {
            ::usleep(10000);
        }
    }
}

size_t event_scripts_running(void) {
    return running().size();
}
