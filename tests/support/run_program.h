#pragma once
// Runs a test peer (yanglint and the like) with an argument vector, never through a shell,
// with a time limit, so a hung peer cannot hang the suite.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" char **environ;

namespace tesk_test {

struct ProgramResult {
    int status = -1;  // exit status; -1 after a signal or the time limit
    std::string out;  // standard output (standard error is discarded)
};

namespace detail {

inline int wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void read_until(int fd, std::string &out, std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return;
        }
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            return;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace detail

// Starts the program with its standard output on a new pipe, whose read end goes to *out;
// its standard error is discarded unless keep_stderr. The process id, or -1 (and *out -1)
// when it cannot be started.
inline pid_t start_program(const std::vector<std::string> &args, int *out, bool keep_stderr = false) {
    *out = -1;
    int fds[2];
    if (args.empty() || pipe(fds) != 0) {
        return -1;
    }
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!keep_stderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return -1;
    }
    *out = fds[0];
    return pid;
}

// Waits for a started program until the deadline, killing it then. Its exit status; -1 after
// a signal or the deadline.
inline int wait_program(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    return detail::wait_until(pid, deadline);
}

// Nothing when the program cannot be started.
inline std::optional<ProgramResult> run_program_output(
    const std::vector<std::string> &args, std::chrono::seconds limit = std::chrono::seconds(20)) {
    int out = -1;
    const pid_t pid = start_program(args, &out);
    if (pid < 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ProgramResult result;
    detail::read_until(out, result.out, deadline);
    close(out);
    result.status = wait_program(pid, deadline);
    return result;
}

// Exit status with the output discarded; -1 when it cannot be started, dies from a signal
// or outlives the limit.
inline int run_program(const std::vector<std::string> &args) {
    const auto result = run_program_output(args);
    return result ? result->status : -1;
}

// The first line the program prints on fd, without its newline, within the limit; what came
// when the limit passed or the pipe closed first.
inline std::string first_line(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) == 1) {
            if (read(fd, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
    }
    return line;
}

// A peer program started from an argument vector and stopped (SIGTERM, then waited for) with
// the object. With port_first, the peer prints the port it listens on as its first line. An
// empty argument vector starts nothing.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string> &args, bool port_first = true) {
        if (args.empty()) {
            return;
        }
        pid_ = start_program(args, &out_);
        if (pid_ > 0 && port_first) {
            port_ = static_cast<uint16_t>(std::atoi(first_line(out_).c_str()));
        }
    }
    PeerProcess() = default;
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool started() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    // The read end of the peer's standard output.
    int out() const { return out_; }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait_program(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

// An ECDSA (P-256) private key in PEM made by openssl at the path, as SSH host keys of the
// test peers: libssh2 1.10 cannot use an RSA one. False when openssl failed.
inline bool make_ecdsa_key(const std::string &path) {
    return run_program({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path}) == 0;
}

}  // namespace tesk_test
