// The floor under session_bench: a bare libssh2 client that does only what the wire needs. It
// connects, opens the netconf subsystem, writes the request bytes and reads the reply bytes,
// and parses nothing but the framing's end marks.
//
//   ssh_floor HOST PORT USER PASSWORD OPENS COMMANDS [nagle]
//
// prints "open WALL CPU" for each of OPENS connects (TCP, SSH handshake, password, channel,
// subsystem, both hellos) and "command WALL CPU" for each of COMMANDS get-config round trips
// on one more session, in seconds of this process, then "peak BYTES", how far the resident size
// rose above what it was before the first get-config. TCP_NODELAY is set unless "nagle" is given.

#include <arpa/inet.h>
#include <libssh2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "peer_run.h"

namespace {

constexpr std::string_view kHello =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
    "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
    "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
constexpr std::string_view kGetConfig =
    "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">"
    "<get-config><source><running/></source></get-config></rpc>";

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Conn {
    int sock = -1;
    LIBSSH2_SESSION *session = nullptr;
    LIBSSH2_CHANNEL *channel = nullptr;
    std::string in;  // read and not yet consumed

    ~Conn() {
        if (channel) {
            libssh2_channel_close(channel);
            libssh2_channel_free(channel);
        }
        if (session) {
            libssh2_session_disconnect(session, "bye");
            libssh2_session_free(session);
        }
        if (sock >= 0) {
            close(sock);
        }
    }

    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = libssh2_channel_write(channel, bytes.data(), bytes.size());
            if (n < 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads until the bytes read end with mark; they are dropped then.
    bool read_until(std::string_view mark) {
        char buf[65536];
        for (;;) {
            if (in.size() >= mark.size() && std::string_view(in).substr(in.size() - mark.size()) == mark) {
                in.clear();
                return true;
            }
            const ssize_t n = libssh2_channel_read(channel, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            in.append(buf, static_cast<size_t>(n));
        }
    }

    bool open(const char *host, int port, const char *user, const char *password, bool nagle) {
        sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const int on = 1;
        if (sock < 0 || inet_pton(AF_INET, host, &addr.sin_addr) != 1 ||
            (!nagle && setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) ||
            connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            return false;
        }
        session = libssh2_session_init();
        if (!session || libssh2_session_handshake(session, sock) != 0 ||
            libssh2_userauth_password(session, user, password) != 0) {
            return false;
        }
        channel = libssh2_channel_open_session(session);
        if (!channel || libssh2_channel_subsystem(channel, "netconf") != 0) {
            return false;
        }
        return write_all(kHello) && read_until("]]>]]>");
    }

    bool get_config() {
        const std::string frame =
            "\n#" + std::to_string(kGetConfig.size()) + "\n" + std::string(kGetConfig) + "\n##\n";
        return write_all(frame) && read_until("\n##\n");
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: ssh_floor HOST PORT USER PASSWORD OPENS COMMANDS [nagle]\n");
        return 2;
    }
    const char *host = argv[1];
    const int port = std::atoi(argv[2]);
    const int opens = std::atoi(argv[5]);
    const int commands = std::atoi(argv[6]);
    const bool nagle = argc > 7 && std::strcmp(argv[7], "nagle") == 0;
    if (libssh2_init(0) != 0) {
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < opens; ++i) {
        const auto t = Clock::now();
        const double c = cpu_seconds();
        Conn conn;
        if (!conn.open(host, port, argv[3], argv[4], nagle)) {
            std::fprintf(stderr, "ssh_floor: connect failed\n");
            return 1;
        }
        std::printf("open %.6f %.6f\n", std::chrono::duration<double>(Clock::now() - t).count(),
                    cpu_seconds() - c);
    }
    {
        Conn conn;
        if (!conn.open(host, port, argv[3], argv[4], nagle)) {
            std::fprintf(stderr, "ssh_floor: connect failed\n");
            return 1;
        }
        tesk_bench::reset_peak();
        const double before = tesk_bench::status_bytes("VmRSS");
        for (int i = 0; i < commands; ++i) {
            const auto t = Clock::now();
            const double c = cpu_seconds();
            if (!conn.get_config()) {
                std::fprintf(stderr, "ssh_floor: get-config failed\n");
                return 1;
            }
            std::printf("command %.6f %.6f\n", std::chrono::duration<double>(Clock::now() - t).count(),
                        cpu_seconds() - c);
        }
        std::printf("peak %.0f\n", tesk_bench::status_bytes("VmHWM") - before);
    }
    libssh2_exit();
    return 0;
}
