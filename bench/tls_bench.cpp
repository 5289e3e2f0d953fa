// Sessions over TLS, measured two ways in one run, with certificates made at run time by the
// openssl command line (a self-signed certificate for "localhost", trusted as it is):
//
//   input     64 MB of NETCONF 1.1 replies (20 KB each, 4,096-byte chunks) sent by a TLS
//             server in this process, read by a Session's TLS read function (Session::tlsRead,
//             non-blocking, the socket polled only when OpenSSL holds nothing, as the I/O pass
//             does) and cut into messages by the input framing (ses_accept_input), each message
//             taken off and freed. The floor reads the same stream on the same kind of
//             connection (same verification, TLS 1.2 or later) with a bare blocking SSL_read
//             loop into a 9,000-byte buffer, nothing framed. Target: at most 1.5 times the
//             floor's time.
//   restconf  sequential GETs of one small JSON resource over one HTTPS connection to
//             tests/peers/http_peer.py: a Session from a RestconfSessionFactory, requests sent
//             by mgr_rpc_send_request, the I/O passes run by this thread (yangapi_io_pass) until
//             each reply reached its callback; beside it python3's http.client with a
//             keep-alive HTTPS connection to a second run of the same peer, timed inside the
//             script. Target: at least python's rate.
//
// Both take rounds in pairs (floor or python first, then ours) so that a busy spell of a shared
// machine falls on both; the figures are the medians of the rounds, the ratios the medians of
// each round's own ratio. CPU time is the reading thread's (input) or the process's (restconf,
// python's own process_time).

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "dlq.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod.h"
#include "qrn_io.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "support/run_program.h"
#include "xml_util.h"

namespace {}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using tesk_bench::median_of;

// A lower bound: make_stream stops at the first whole message that reaches it, so the stream runs
// over by less than one reply and never ends inside a message.
constexpr size_t STREAM_BYTES = 64u * 1024 * 1024;
// Counts payload only; each chunk's header line comes on top of it.
constexpr size_t CHUNK = 4096;
// Smaller than the 16,384-byte pieces the server writes, so one full TLS record takes two reads
// here: 9,000 bytes, then 7,384.
constexpr size_t READ_SIZE = 9000;
constexpr int INPUT_ROUNDS = 7;
constexpr int REST_ROUNDS = 7;
constexpr int REST_REQUESTS = 300;
// One fixed id serves every input round, so a round has to delete its session before the next one
// registers under the same id.
constexpr uint32_t INPUT_SID = 21;
constexpr const char *RESOURCE = "/restconf/data/json";

// User plus system time of the calling thread alone. StreamServer encrypts on its own thread in
// this process, and that work must not count against the reader.
double thread_cpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- the stream and its server

std::string reply_text(size_t n) {
    // Entries are added until the text reaches 20,000 bytes, so a reply ends a little above that:
    // about 177 entries of some 113 bytes each, plus the closing tags. The message-id makes each
    // reply differ slightly.
    std::string text = "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"" +
                       std::to_string(n) + "\"><data><interfaces xmlns=\"urn:example:if\">";
    for (int i = 0; text.size() < 20000; i++) {
        text += "<interface><name>eth" + std::to_string(i) +
                "</name><mtu>1500</mtu><enabled>true</enabled><description>uplink</description></interface>";
    }
    return text + "</interfaces></data></rpc-reply>";
}

// The bytes to send and the two totals the readers are checked against: floor_round must receive
// bytes.size() bytes, input_round must count this many messages.
struct Stream {
    std::string bytes;
    size_t messages = 0;
};

// Frames each reply in NETCONF 1.1 chunks. A reply of about 20,040 bytes becomes four chunks of
// 4,096 and a fifth of about 3,650, then the end marker; roughly 3,340 such messages fill the 64
// MB. Building it once, ahead of the rounds, keeps this cost out of the timings.
Stream make_stream() {
    Stream s;
    for (size_t n = 1; s.bytes.size() < STREAM_BYTES; n++) {
        const std::string r = reply_text(n);
        for (size_t at = 0; at < r.size(); at += CHUNK) {
            // substr stops at the end of the reply, so the last piece is short and its header must
            // carry the piece's real size rather than CHUNK.
            const std::string piece = r.substr(at, CHUNK);
            s.bytes += "\n#" + std::to_string(piece.size()) + "\n" + piece;
        }
        // The end-of-chunks marker closes the message; without it the framing would take the next
        // reply's chunks as more of this one.
        s.bytes += "\n##\n";
        s.messages++;
    }
    return s;
}

// A TLS server on 127.0.0.1 that sends the stream to each connection, then closes it.
class StreamServer {
public:
    // Each failed step returns early with port_ still 0, which is how the caller learns that there
    // is no server. The thread starts last, when the context, the socket and the port are all in
    // place. The stream is borrowed and must outlive this object.
    StreamServer(const std::string &cert, const std::string &key, const std::string *stream)
        : stream_(stream) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return;
        }
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, so the kernel picks a free port at bind; getsockname then writes it
        // back into addr for port_.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters. stop_ is set first, then shutdown wakes a thread blocked in accept, and
    // the join makes sure nobody uses the socket or the context any more. Only then are they
    // released: closing the descriptor earlier could let its number be reused under the running
    // thread. After a failed constructor the same steps skip whatever was not made.
    ~StreamServer() {
        stop_ = true;
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
        SSL_CTX_free(ctx_);
    }
    StreamServer(const StreamServer &) = delete;
    StreamServer &operator=(const StreamServer &) = delete;
    uint16_t port() const { return port_; }

private:
    // Serves one connection at a time on this thread, each from the first byte of the stream. A
    // client that fails the handshake or leaves early costs only its own connection; the loop goes
    // on to the next accept.
    void run() {
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            SSL *ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                const char *p = stream_->data();
                for (size_t left = stream_->size(); left > 0;) {
                    // 16,384 bytes is the most plaintext one TLS record holds, so each full write
                    // becomes one full record. The cast to int is in range for the same reason.
                    const int n = SSL_write(ssl, p, static_cast<int>(std::min<size_t>(left, 16384)));
                    if (n <= 0) {
                        break;
                    }
                    p += n;
                    left -= static_cast<size_t>(n);
                }
                // Sends the close notification, so the reader sees an orderly end of the stream
                // after the last byte.
                SSL_shutdown(ssl);
            }
            // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not
            // close it and close has to follow.
            SSL_free(ssl);
            close(c);
        }
    }

    SSL_CTX *ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Not owned; only read by the thread.
    const std::string *stream_;
    std::thread thread_;
    // Written by the destructor's thread and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
};

// Returns a connected blocking socket that the caller closes, or -1 when either the socket or the
// connect fails.
int connect_loopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ---- the floor: a bare SSL_read loop

struct Timed {
    // A negative wall time marks a failed round. The round functions fill these in only after
    // checking that all the expected data came, and the callers test for wall <= 0.
    double wall = -1;
    double cpu = -1;
};

// Reads one whole connection and compares the byte count with expect. Any failure on the way, from
// the connect to a read cut short, leaves the count wrong and the result at -1.
Timed floor_round(uint16_t port, const std::string &trust, size_t expect) {
    Timed t;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // An end of the connection without a close notification then reads as a plain end of stream.
    // Truncation is still caught, by the byte count below.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    const int fd = connect_loopback(port);
    SSL *ssl = SSL_new(ctx);
    const double cpu = thread_cpu();
    const auto start = Clock::now();
    size_t total = 0;
    // The chain stops at the first failure and nothing is read. SSL_set1_host makes the handshake
    // check the certificate's name, so "localhost" must be among the names make_certificate puts
    // in; the next call sends the same name to the server.
    if (fd >= 0 && SSL_CTX_load_verify_locations(ctx, trust.c_str(), nullptr) == 1 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_set1_host(ssl, "localhost") == 1 &&
        SSL_set_tlsext_host_name(ssl, "localhost") == 1 && SSL_connect(ssl) == 1) {
        char buf[READ_SIZE];
        // Zero or a negative result ends the loop alike; the total tells a full stream from an
        // error.
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
            total += static_cast<size_t>(n);
        }
    }
    if (total == expect) {
        t.wall = std::chrono::duration<double>(Clock::now() - start).count();
        t.cpu = thread_cpu() - cpu;
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) {
        close(fd);
    }
    return t;
}

// ---- ours: a Session's TLS read and the input framing

// A Session of the registry with the blocks the constructor makes, connected over TLS as
// NETCONF, then switched to 1.1 framing as a settled hello exchange would.
tesk::Session input_session(uint16_t port, const std::string &trust) {
    // The control blocks are put together by hand and registered under INPUT_SID, so that the
    // Session can then be found by lookup.
    ses_scb_t *scb = ses_new_scb();
    scb->sid = INPUT_SID;
    scb->type = SES_TYP_NORMAL;
    scb->peeraddr = xml_strdup(to_xml("localhost"));
    ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
    mgr_scb_t *mscb = mgr_new_scb();
    scb->mgrcb = mscb;
    {
        // The inner block limits the lock to the registration; it is released before the lookup
        // and the connect.
        const api_lock_t lock = api_lock();
        if (mgr_ses_add_session(scb) != NO_ERR) {
            return tesk::Session();
        }
    }
    tesk::Session session = tesk::Session::lookup(INPUT_SID);
    // A failed connect still returns the Session, so the caller has to check it before reading;
    // input_round does so through data() and ssl_bio.
    if (session._tlsConnect("localhost", port, SES_TRANSPORT_TLS, QMX_PROTO_NETCONF10, false, nullptr,
                            nullptr, trust.c_str(), -2) != NO_ERR) {
        return session;
    }
    const api_lock_t lock = api_lock();
    // Both settings must be in place before the first ses_accept_input. The server sends no hello:
    // its very first bytes are a 1.1 chunk header, which 1.0 framing would not accept as one.
    scb->rdfn = &tesk::Session::tlsRead;
    ses_set_protocol(scb, QMX_PROTO_NETCONF11);
    return session;
}

void drop_input_session(tesk::Session &session) {
    // Lets go of this handle first, then removes the registry's session by id under the lock,
    // which frees INPUT_SID for the next round.
    session = tesk::Session();
    const api_lock_t lock = api_lock();
    mgr_ses_delete_session(INPUT_SID);
}

// Alternates between waiting for the socket and one input pass, counting the messages that come
// out complete. The loop ends when a wait fails or a pass returns an error; whether the round was
// good is decided afterwards, by the message count alone.
Timed input_round(uint16_t port, const std::string &trust, size_t expect) {
    Timed t;
    tesk::Session session = input_session(port, trust);
    const double cpu = thread_cpu();
    const auto start = Clock::now();
    size_t messages = 0;
    if (session.data() && session.data()->mscb->ssl_bio != nullptr) {
        ses_scb_t *scb = session.data()->scb;
        mgr_scb_t *mscb = session.data()->mscb;
        for (;;) {
            // With read_pending set, OpenSSL may hold bytes already taken from the socket. Polling
            // then could wait for data that has arrived, and at the end of the stream run into the
            // timeout.
            if (!mscb->read_pending) {
                pollfd pfd{scb->fd, POLLIN, 0};
                // Ten seconds without data, or a poll error, ends the round; the count is then
                // short and the round fails.
                if (poll(&pfd, 1, 10000) != 1) {
                    break;
                }
            }
            // Taken anew for each pass and after the poll, so the lock is not held while waiting
            // for the network.
            const api_lock_t lock = api_lock();
            const status_t res = ses_accept_input(scb);
            // One pass can complete several messages or none. The first one not ready is still
            // being filled, so it stays on the queue for the next pass. Freeing the others at once
            // keeps 64 MB of replies from piling up in memory.
            while (auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ)) {
                if (!msg->ready) {
                    break;
                }
                dlq_remove(&msg->qhdr);
                ses_msg_free_msg(scb, msg);
                messages++;
            }
            ses_msg_take_inready_sid(scb->sid);
            // The end of the stream also leaves the loop here, so this is the way out of a good
            // round as well as a failed one. The messages that came with that last pass are
            // already counted above.
            if (res != NO_ERR) {
                break;
            }
        }
    }
    if (messages == expect) {
        t.wall = std::chrono::duration<double>(Clock::now() - start).count();
        t.cpu = thread_cpu() - cpu;
    }
    drop_input_session(session);
    return t;
}

// Shared by both measurements, with different units. For the input, ours and floor are seconds and
// so are the CPU fields, and a lower ratio is better. For RESTCONF they are requests per second
// and CPU microseconds per request, floor stands for python, and a higher ratio is better. When
// failed is set, the numbers mean nothing.
struct Paired {
    double ours = -1;
    double floor = -1;
    double ours_cpu = -1;
    double floor_cpu = -1;
    double ratio = -1;  // ours over the floor, median of the rounds
    double cpu_ratio = -1;
    const char *failed = nullptr;
};

Paired measure_input(const std::string &cert, const std::string &key) {
    Paired r;
    // Declared before the server that points into it, so it is destroyed after the server's thread
    // has been joined.
    const Stream stream = make_stream();
    StreamServer server(cert, key, &stream.bytes);
    if (server.port() == 0) {
        r.failed = "the TLS stream server did not start";
        return r;
    }
    std::vector<double> ours, floor, ours_cpu, floor_cpu, ratio, cpu_ratio;
    for (int i = 0; i < INPUT_ROUNDS; i++) {
        // The certificate is self-signed, so the same file serves as the server's certificate and
        // as the reader's trust store.
        const Timed f = floor_round(server.port(), cert, stream.bytes.size());
        const Timed o = input_round(server.port(), cert, stream.messages);
        if (f.wall <= 0 || o.wall <= 0) {
            r.failed = f.wall <= 0 ? "the floor's read failed" : "the Session's read or framing failed";
            return r;
        }
        floor.push_back(f.wall);
        ours.push_back(o.wall);
        floor_cpu.push_back(f.cpu);
        ours_cpu.push_back(o.cpu);
        // Divided within the round, so a slow spell cancels out: 2.6 s over 2.0 s gives the same
        // 1.3 as 1.3 s over 1.0 s in a quiet round.
        ratio.push_back(o.wall / f.wall);
        cpu_ratio.push_back(f.cpu > 0 ? o.cpu / f.cpu : 0);
    }
    r.ours = median_of(ours);
    r.floor = median_of(floor);
    r.ours_cpu = median_of(ours_cpu);
    r.floor_cpu = median_of(floor_cpu);
    r.ratio = median_of(ratio);
    r.cpu_ratio = median_of(cpu_ratio);
    return r;
}

// ---- RESTCONF GETs

// http_peer.py in serve mode over TLS; killed when this goes.
class HttpPeer {
public:
    // Starts the script and takes the first line of its output as the port: "54321" and a line
    // feed give 54321. No line within ten seconds, an early end of output or a failed start leaves
    // port_ at 0, which the caller reads as a failed start.
    HttpPeer(const std::string &folder, const std::string &cert, const std::string &key) {
        const std::string script = std::string(TESK_SOURCE_DIR) + "/tests/peers/http_peer.py";
        std::filesystem::create_directories(folder);
        pid_ = tesk_test::start_program({"python3", script, "serve", folder, cert, key}, &out_);
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char ch = 0;
        while (pid_ > 0 && Clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            // The short wait brings the loop back to the deadline check when the script stays
            // silent.
            if (poll(&pfd, 1, 100) != 1) {
                continue;
            }
            if (read(out_, &ch, 1) != 1 || ch == '\n') {
                break;
            }
            line += ch;
        }
        port_ = line.empty() ? 0 : static_cast<uint16_t>(std::atoi(line.c_str()));
    }
    // Asks the script to end and waits for it up to ten seconds, so that it does not outlive the
    // benchmark; the pipe is closed after that.
    ~HttpPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, Clock::now() + std::chrono::seconds(10));
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

struct RestState {
    int replied = 0;
    int good = 0;  // 200 with the body
};
// Global because the reply callback gets no pointer of the caller's. The counts run on over all
// rounds, so rest_round works with differences from the values at its start.
RestState rest;

// Runs from within yangapi_io_pass. Every reply raises replied, even a bad one, so the waiting
// loop moves on; only good ones raise good, and that is what rest_round judges by. It frees both
// the request and the reply.
boolean take_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    rest.good += rpy->http_status == 200 && rpy->body_len > 0 ? 1 : 0;
    rest.replied++;
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// Once the send succeeds, the request is left for take_reply to free; if the send fails, no reply
// will come for it and it is freed here.
bool send_get(const tesk::Session &session) {
    const api_lock_t lock = api_lock();
    ses_scb_t *scb = session.data()->scb;
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        return false;
    }
    req->uri = xml_strdup(to_xml(RESOURCE));
    req->http_method = MGR_RPC_METHOD_GET;
    if (mgr_rpc_send_request(scb, req, take_reply) != NO_ERR) {
        mgr_rpc_free_request(req);
        return false;
    }
    return true;
}

// n GETs one after the other, each sent when the last reply came; the wall and process CPU time.
Timed rest_round(const tesk::Session &session, int n) {
    // The 20 seconds cover the whole round, not each request. A failed send returns at once with
    // wall at -1.
    Timed t;
    const int good = rest.good;
    const double cpu = tesk_bench::cpu_seconds();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(20);
    for (int i = 0; i < n; i++) {
        // Set before the send, so the reply is counted whenever it arrives: with 301 replies so
        // far, the loop runs passes until the count is 302.
        const int target = rest.replied + 1;
        if (!send_get(session)) {
            return t;
        }
        while (rest.replied < target && Clock::now() < deadline) {
            yangapi_io_pass(FALSE);
        }
    }
    // A single missing, empty or non-200 reply makes the difference smaller than n and fails the
    // round.
    if (rest.good - good == n) {
        t.wall = std::chrono::duration<double>(Clock::now() - start).count();
        t.cpu = tesk_bench::cpu_seconds() - cpu;
    }
    return t;
}

// Takes port, trust file, count and path, and prints wall and CPU seconds on one line. The GET
// before the clock starts opens the connection, which keeps the handshake out of the timing. Each
// body is read to its end because http.client needs that before the connection can take the next
// request. A bad reply exits with status 1.
const char *PYTHON_CLIENT = R"(import http.client, ssl, sys, time
port, ca, n, path = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
ctx = ssl.create_default_context(cafile=ca)
c = http.client.HTTPSConnection("localhost", port, context=ctx)
headers = {"Accept": "application/yang-data+json, */*"}
c.request("GET", path, headers=headers)
c.getresponse().read()
start, cpu = time.monotonic(), time.process_time()
for i in range(n):
    c.request("GET", path, headers=headers)
    r = c.getresponse()
    body = r.read()
    if r.status != 200 or not body:
        sys.exit(1)
print("%.6f %.6f" % (time.monotonic() - start, time.process_time() - cpu))
)";

Timed python_round(uint16_t port, const std::string &trust, int n) {
    Timed t;
    const auto out = tesk_test::run_program_output(
        {"python3", "-c", PYTHON_CLIENT, std::to_string(port), trust, std::to_string(n), RESOURCE},
        std::chrono::seconds(30));
    if (!out || out->status != 0) {
        return t;
    }
    // Output that does not parse leaves wall at 0 or -1, and the caller takes both as a failure.
    std::istringstream in(out->out);
    in >> t.wall >> t.cpu;
    return t;
}

// Both peers start before the first round and stay up until the end. The Session is declared after
// them, so it is destroyed while its server is still there.
Paired measure_restconf(const std::string &folder, const std::string &cert, const std::string &key) {
    Paired r;
    HttpPeer for_python(folder + "/python", cert, key);
    HttpPeer for_us(folder + "/ours", cert, key);
    if (for_python.port() == 0 || for_us.port() == 0) {
        r.failed = "http_peer.py did not start";
        return r;
    }
    tesk::RestconfSessionFactory factory(tesk::xstring("localhost"), for_us.port());
    factory.sslTrustStoreFile(cert);
    tesk::Session session;
    try {
        session = tesk::Session(factory);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "RESTCONF Session: %s\n", e.what());
        r.failed = "the RESTCONF Session did not open";
        return r;
    }
    // A first request outside the rounds, as python's warm-up.
    rest_round(session, 1);
    std::vector<double> ours, floor, ours_cpu, floor_cpu, ratio, cpu_ratio;
    for (int i = 0; i < REST_ROUNDS; i++) {
        const Timed p = python_round(for_python.port(), cert, REST_REQUESTS);
        const Timed o = rest_round(session, REST_REQUESTS);
        if (p.wall <= 0 || o.wall <= 0) {
            r.failed = p.wall <= 0 ? "python's http.client failed" : "the Session's GETs failed";
            return r;
        }
        // Rates: ours over python's is python's time over ours.
        floor.push_back(REST_REQUESTS / p.wall);
        ours.push_back(REST_REQUESTS / o.wall);
        // CPU seconds become microseconds per request: 0.03 s over 300 requests is 100.
        floor_cpu.push_back(p.cpu * 1e6 / REST_REQUESTS);
        ours_cpu.push_back(o.cpu * 1e6 / REST_REQUESTS);
        // With python at 0.30 s and ours at 0.15 s the rates are 1,000 and 2,000 a second and the
        // ratio is 2, so above 1 ours is faster. The CPU ratio is turned the same way.
        ratio.push_back(p.wall / o.wall);
        cpu_ratio.push_back(o.cpu > 0 ? p.cpu / o.cpu : 0);
    }
    r.ours = median_of(ours);
    r.floor = median_of(floor);
    r.ours_cpu = median_of(ours_cpu);
    r.floor_cpu = median_of(floor_cpu);
    r.ratio = median_of(ratio);
    r.cpu_ratio = median_of(cpu_ratio);
    return r;
}

// ---- the run

struct Pki {
    std::string cert;
    std::string key;
};

// The key has no passphrase, so the servers can load it unattended. The alternative name
// "localhost" is what the clients check the host name against. Returns nothing when the openssl
// command fails.
std::optional<Pki> make_certificate(const std::string &folder) {
    Pki p{folder + "/server.pem", folder + "/server.key"};
    if (tesk_test::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-nodes", "-keyout", p.key, "-out", p.cert,
                                "-days", "1", "-subj", "/CN=localhost", "-addext",
                                "subjectAltName=DNS:localhost,IP:127.0.0.1"}) != 0) {
        return std::nullopt;
    }
    return p;
}

const char *verdict(bool holds) {
    return holds ? "holds" : "MISSED";
}

void BM_TlsInput(benchmark::State &state) {
    tesk_bench::TempFolder folder("tls_bench");
    // An empty path means the temporary folder could not be made; that case is reported like a
    // failed certificate.
    const std::optional<Pki> pki = folder.path.empty() ? std::nullopt : make_certificate(folder.path);
    if (!pki) {
        state.SkipWithError("no certificate: the openssl command failed");
        return;
    }
    Paired r;
    // Iterations(1) makes this loop run once, as measure_input repeats its own rounds. The time
    // the library reports covers all of them and the building of the stream, so the counters and
    // the label carry the real figures.
    for (auto _ : state) {
        r = measure_input(pki->cert, pki->key);
    }
    if (r.failed) {
        state.SkipWithError(r.failed);
        return;
    }
    state.counters["ours_s"] = r.ours;
    state.counters["floor_s"] = r.floor;
    char label[160];
    std::snprintf(label, sizeof label, "target: ours/floor <= 1.5 (%.2f %s)", r.ratio,
                  verdict(r.ratio <= 1.5));
    state.SetLabel(label);
    std::printf(
        "\n64 MB of NETCONF 1.1 chunks over TLS: Session::tlsRead + ses_accept_input %.3f s (CPU %.3f s), "
        "bare SSL_read %.3f s (CPU %.3f s); wall ratio %.2f, CPU ratio %.2f (medians of %d paired "
        "rounds)\n%s\n",
        r.ours, r.ours_cpu, r.floor, r.floor_cpu, r.ratio, r.cpu_ratio, INPUT_ROUNDS, label);
}
BENCHMARK(BM_TlsInput)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RestconfGets(benchmark::State &state) {
    tesk_bench::TempFolder folder("tls_bench");
    const std::optional<Pki> pki = folder.path.empty() ? std::nullopt : make_certificate(folder.path);
    if (!pki) {
        state.SkipWithError("no certificate: the openssl command failed");
        return;
    }
    Paired r;
    for (auto _ : state) {
        r = measure_restconf(folder.path, pki->cert, pki->key);
    }
    if (r.failed) {
        state.SkipWithError(r.failed);
        return;
    }
    state.counters["ours_per_s"] = r.ours;
    state.counters["python_per_s"] = r.floor;
    char label[160];
    // Here the target is a lower limit, since the ratio compares rates and not times.
    std::snprintf(label, sizeof label, "target: ours/python >= 1 (%.2f %s)", r.ratio, verdict(r.ratio >= 1));
    state.SetLabel(label);
    std::printf(
        "\nRESTCONF GETs on one HTTPS connection to http_peer.py: Session %.0f/s (CPU %.0f us a request), "
        "python3 http.client %.0f/s (CPU %.0f us a request); rate ratio %.2f, CPU ratio (python over ours) "
        "%.2f (medians of %d paired rounds of %d)\n%s\n",
        r.ours, r.ours_cpu, r.floor, r.floor_cpu, r.ratio, r.cpu_ratio, REST_ROUNDS, REST_REQUESTS, label);
}
BENCHMARK(BM_RestconfGets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // The engine and its manager as a program runs them, with a home and work folder of its own.
    tesk_bench::TempFolder home("tls_bench_home");
    if (home.path.empty()) {
        return 1;
    }
    ::setenv("HOME", home.path.c_str(), 1);
    // The home and the module path go into the environment before the engine starts, so that its
    // start already sees them.
    const std::string modules = std::string(TESK_SOURCE_DIR) + "/netconf/modules";
    ::setenv("DARAREZ_MODPATH", modules.c_str(), 1);
    std::unique_ptr<tesk::YangAPI> engine = tesk_bench::start_engine(false);
    if (!engine) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    const std::string work = home.path + "/work";
    std::filesystem::create_directories(work);
    if (qmxmod_set_teskdir(work.c_str()) != NO_ERR) {
        engine.reset();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends the engine after the last benchmark and before the home folder, declared first, is
    // destroyed.
    engine.reset();
    // A missed target or a skipped benchmark shows in the printed text, not in the exit status.
    return 0;
}
