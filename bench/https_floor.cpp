// The floor session_bench sets a RESTCONF GET of a large body against: a bare OpenSSL client that
// connects to 127.0.0.1 (certificate verified for "localhost"), writes one request and reads the
// response's head and its Content-Length bytes of body into one buffer, nothing parsed.
//
//   https_floor PORT TRUST_PEM ACCEPT
//
// Prints "floor SECONDS PEAK_BYTES EXPECTED_BYTES": the time from the request's write to the
// body's last byte, the growth of the process's peak resident size over that time, and the body's
// size. The connection is made before the time starts, as a Session's is.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "peer_run.h"

namespace {}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: https_floor PORT TRUST_PEM ACCEPT\n");
        return 2;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    const int one = 1;
    SSL *ssl = SSL_new(ctx);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        SSL_CTX_load_verify_locations(ctx, argv[2], nullptr) != 1 || SSL_set_fd(ssl, fd) != 1 ||
        SSL_set1_host(ssl, "localhost") != 1 || SSL_set_tlsext_host_name(ssl, "localhost") != 1 ||
        SSL_connect(ssl) != 1) {
        std::fprintf(stderr, "https_floor: no TLS connection\n");
        return 1;
    }
    const std::string request =
        std::string("GET /restconf/data HTTP/1.1\r\nHost: localhost\r\nAccept: ") + argv[3] + "\r\n\r\n";
    tesk_bench::reset_peak();
    const double before = tesk_bench::status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size())) {
        return 1;
    }
    std::string in;
    size_t body_at = std::string::npos;
    size_t length = 0;
    char buf[16384];
    while (body_at == std::string::npos || in.size() < body_at + length) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            std::fprintf(stderr, "https_floor: the response ended early\n");
            return 1;
        }
        in.append(buf, static_cast<size_t>(n));
        if (body_at == std::string::npos) {
            const size_t end = in.find("\r\n\r\n");
            const size_t field = in.find("Content-Length:");
            if (end != std::string::npos && field != std::string::npos && field < end) {
                body_at = end + 4;
                length = std::strtoull(in.c_str() + field + 15, nullptr, 10);
                in.reserve(body_at + length);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor %.6f %.0f %zu\n", seconds, tesk_bench::status_bytes("VmHWM") - before, length);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return 0;
}
