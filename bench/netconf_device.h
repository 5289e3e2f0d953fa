#pragma once
// The test device (tests/peers/netconf_peer) for the benchmarks that talk NETCONF to it, and the
// python3 that runs ncclient beside them.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tesk_bench {

#ifdef TESK_NETCONF_PEER
inline constexpr const char *PEER_PROGRAM = TESK_NETCONF_PEER;
#else
inline constexpr const char *PEER_PROGRAM = nullptr;  // libnetconf2 is missing: no device to run
#endif

inline std::string fixture_dir(const char *name) {
    return std::string(TESK_SOURCE_DIR) + "/tests/fixtures/yang/" + name;
}

// Points HOME at home (the engine's files go there, not into the user's) and the module path at
// the engine's own modules, with the IETF fixture modules after them when asked; false when
// home is empty or the environment cannot be set.
inline bool use_private_engine_home(const std::string &home, bool with_ietf = true) {
    std::string modpath = std::string(TESK_SOURCE_DIR) + "/netconf/modules";
    if (with_ietf) {
        modpath += ":" + fixture_dir("ietf-all");
    }
    return !home.empty() && setenv("HOME", home.c_str(), 1) == 0 &&
           setenv("DARAREZ_MODPATH", modpath.c_str(), 1) == 0;
}

// One run of the device with the YANG modules of tests/fixtures/yang/ietf-all and the data file;
// stopped (and waited for) when this goes.
class Device {
public:
    Device(const std::string &config_file, const std::vector<std::string> &options) {
        std::vector<std::string> args = {PEER_PROGRAM, "--yang", fixture_dir("ietf-all"), "--data",
                                         config_file};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = tesk_test::start_program(args, &out_);
    }
    ~Device() {
        if (out_ >= 0) {
            close(out_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        }
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    bool started() const { return pid_ > 0; }
    // The port printed alone on the first line; -1 when none came in time.
    int port() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char ch = 0;
        while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                if (read(out_, &ch, 1) != 1) {
                    break;
                }
                if (ch == '\n') {
                    return line.empty() ? -1 : std::atoi(line.c_str());
                }
                line += ch;
            }
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A blocking TCP connection to 127.0.0.1 with TCP_NODELAY; -1 when it failed.
inline int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd >= 0 && (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
                    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A python3 that imports ncclient, if any.
inline std::optional<std::string> ncclient_python() {
    for (const char *python : {"python3", "/usr/bin/python3"}) {
        const auto result = tesk_test::run_program_output({python, "-c", "import ncclient"});
        if (result && result->status == 0) {
            return python;
        }
    }
    return std::nullopt;
}

// A fresh ECDSA host key for the device's SSH endpoint in the folder; empty when openssl failed.
inline std::string make_host_key(const std::string &folder) {
    const std::string key = folder + "/hostkey.pem";
    return tesk_test::run_program(
               {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key}) == 0
               ? key
               : std::string();
}

// What a benchmark beside ncclient needs: the python that imports it and a host key for the
// device; `missing` says why the benchmark skips when one of them, or the device program, is not
// there.
struct NcclientSide {
    std::string python;
    std::string key;
    const char *missing = nullptr;
};
inline NcclientSide ncclient_side(const std::string &folder) {
    NcclientSide side;
    const std::optional<std::string> python = ncclient_python();
    side.key = make_host_key(folder);
    if (!python) {
        side.missing = "no python3 imports ncclient";
    } else if (side.key.empty() || !PEER_PROGRAM) {
        side.missing = "no host key or device";
    } else {
        side.python = *python;
    }
    return side;
}

// User and system CPU time of this process so far, in seconds.
inline double cpu_seconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace tesk_bench
