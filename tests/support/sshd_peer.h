#pragma once
// An OpenSSH server for the tests that open NETCONF sessions over SSH: /usr/sbin/sshd in the
// foreground with a configuration of its own in a test's temporary folder, listening on
// 127.0.0.1 on a free port chosen at run time, with a host key made at start, public-key
// logins against an authorized-keys file in that folder, and a "netconf" subsystem the test
// names. Run as an ordinary user it needs nothing of the machine; run as root, sshd insists
// on its privilege-separation folder /run/sshd, which is made when missing.
//
// Keys are made with ssh-keygen, so the tests need no key material of their own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/test_util.h"

namespace tesk_test {

inline constexpr const char *SSHD_PROGRAM = "/usr/sbin/sshd";

// True when the machine has the programs these tests drive.
inline bool sshd_available() {
    return ::access(SSHD_PROGRAM, X_OK) == 0 && run_program({"ssh-keygen", "-?"}) != -1;
}

// Makes a key pair "path" and "path.pub" of the type ("ed25519", "ecdsa"), its private part
// encrypted with the pass phrase when one is given; false when ssh-keygen fails.
inline bool make_ssh_key(const std::string &path, const std::string &type,
                         const std::string &passphrase = "") {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + ".pub", ec);
    return run_program({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "tesk-test", "-f", path}) ==
           0;
}

// The SHA256 fingerprint of a public key file as OpenSSH prints it ("SHA256:..."); empty
// when ssh-keygen cannot read it.
inline std::string ssh_key_fingerprint(const std::string &pub_path) {
    const auto result = run_program_output({"ssh-keygen", "-l", "-E", "sha256", "-f", pub_path});
    if (!result || result->status != 0) {
        return "";
    }
    std::istringstream words(result->out);
    std::string bits;
    std::string fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

// A port no socket on 127.0.0.1 holds at the moment of asking; another process may take it
// before sshd binds it, which SshdPeer notices and answers with another port.
inline uint16_t free_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

class SshdPeer {
public:
    // The subsystem is the command sshd runs (through the user's shell) for "netconf"; its
    // words must not need quoting. The authorized keys are public key files.
    SshdPeer(const TempDir &dir, std::vector<std::string> subsystem, std::vector<std::string> authorized_keys,
             std::string host_key_type = "ed25519")
        : dir_(dir.str()),
          subsystem_(std::move(subsystem)),
          authorized_(std::move(authorized_keys)),
          key_type_(std::move(host_key_type)) {
        if (!write_authorized() || !make_ssh_key(host_key(), key_type_)) {
            ADD_FAILURE() << "sshd peer: keys not made";
            return;
        }
        for (int attempt = 0; attempt < 8 && pid_ < 0; ++attempt) {
            const uint16_t port = free_local_port();
            if (port != 0 && start(port)) {
                return;
            }
        }
        ADD_FAILURE() << "sshd peer did not start: " << log();
    }
    ~SshdPeer() { stop(); }
    SshdPeer(const SshdPeer &) = delete;
    SshdPeer &operator=(const SshdPeer &) = delete;

    bool started() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    std::string user() const { return user_name(); }
    std::string host_key() const { return dir_ + "/sshd_host_key"; }
    std::string host_key_fingerprint() const { return ssh_key_fingerprint(host_key() + ".pub"); }
    // What sshd logged so far (LogLevel DEBUG: every authentication request is there).
    std::string log() const { return read_file(dir_ + "/sshd.log"); }

    // Stops the server, replaces its host key by a new one and starts it again on the same
    // port: the same host:port now presents another key. False when that fails.
    bool restart_with_new_host_key() {
        stop();
        if (!make_ssh_key(host_key(), key_type_)) {
            return false;
        }
        return start(port_);
    }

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
    static std::string user_name() {
        const char *name = std::getenv("USER");
        if (name != nullptr && *name != '\0') {
            return name;
        }
        const auto result = run_program_output({"id", "-un"});
        std::string out = result ? result->out : "";
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }

    bool write_authorized() const {
        std::string keys;
        for (const std::string &pub : authorized_) {
            keys += read_file(pub);
        }
        write_file(dir_ + "/authorized_keys", keys);
        return ::chmod((dir_ + "/authorized_keys").c_str(), 0600) == 0;
    }

    void write_config(uint16_t port) const {
        std::string command;
        for (const std::string &word : subsystem_) {
            command += (command.empty() ? "" : " ") + word;
        }
        write_file(dir_ + "/sshd_config", "Port " + std::to_string(port) +
                                              "\n"
                                              "ListenAddress 127.0.0.1\n"
                                              "HostKey " +
                                              host_key() +
                                              "\n"
                                              "PidFile none\n"
                                              "AuthorizedKeysFile " +
                                              dir_ +
                                              "/authorized_keys\n"
                                              "StrictModes no\n"
                                              "UsePAM no\n"
                                              "PasswordAuthentication no\n"
                                              "KbdInteractiveAuthentication no\n"
                                              "PubkeyAuthentication yes\n"
                                              "PermitRootLogin prohibit-password\n"
                                              "MaxAuthTries 10\n"
                                              "LogLevel DEBUG\n"
                                              "Subsystem netconf " +
                                              command + "\n");
    }

    // Starts sshd on the port and waits until it says it listens; false when it exits first
    // (the port was taken) or stays silent for ten seconds.
    bool start(uint16_t port) {
        if (::geteuid() == 0) {
            ::mkdir("/run/sshd", 0755);
        }
        write_config(port);
        write_file(dir_ + "/sshd.log", "");
        pid_ =
            start_program({SSHD_PROGRAM, "-D", "-f", dir_ + "/sshd_config", "-E", dir_ + "/sshd.log"}, &out_);
        if (pid_ < 0) {
            return false;
        }
        const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(ready) != std::string::npos) {
                port_ = port;
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                ::close(out_);
                out_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }

    std::string dir_;
    std::vector<std::string> subsystem_;
    std::vector<std::string> authorized_;
    std::string key_type_;
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

}  // namespace tesk_test
