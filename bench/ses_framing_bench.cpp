// Input framing throughput: 30 MB of replies read from memory in 9,000-byte reads and cut
// into messages by each framing (NETCONF 1.0, NETCONF 1.1 chunks, HTTP with Content-Length,
// HTTP chunked), the messages taken off the session as the manager takes them.
//
// Beside each framing runs a floor over the same bytes: each read copied into a read buffer
// and from there into 9,000-byte buffers (for NETCONF 1.0 also every "]" found with memchr),
// the least any framing of these streams does. The run ends with each framing's time over
// its floor's, the median of passes taken in pairs, against its target.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "peer_run.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"

namespace {

using tesk_bench::median_of;

constexpr size_t STREAM_BYTES = 30u * 1024 * 1024;
constexpr size_t READ_SIZE = 9000;
constexpr size_t CHUNK = 4096;  // the chunk size of the chunked streams
constexpr int PAIRS = 21;

// One reply of about 20 KB of XML text.
std::string reply_text(size_t n) {
    std::string text = "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"" +
                       std::to_string(n) + "\"><data><interfaces xmlns=\"urn:example:if\">";
    for (int i = 0; text.size() < 20000; i++) {
        text += "<interface><name>eth" + std::to_string(i) +
                "</name><mtu>1500</mtu><enabled>true</enabled><description>uplink</description></interface>";
    }
    return text + "</interfaces></data></rpc-reply>";
}

std::string hex(size_t n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

std::string v10_reply(const std::string &r) {
    return r + "]]>]]>";
}

std::string v11_reply(const std::string &r) {
    std::string out;
    for (size_t at = 0; at < r.size(); at += CHUNK) {
        const std::string piece = r.substr(at, CHUNK);
        out += "\n#" + std::to_string(piece.size()) + "\n" + piece;
    }
    return out + "\n##\n";
}

std::string http_length_reply(const std::string &r) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/yang-data+xml\r\nContent-Length: " +
           std::to_string(r.size()) + "\r\n\r\n" + r;
}

std::string http_chunked_reply(const std::string &r) {
    std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: application/yang-data+xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < r.size(); at += CHUNK) {
        const std::string piece = r.substr(at, CHUNK);
        out += hex(piece.size()) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

struct Framing {
    const char *name;
    qmx_protocol_t protocol;
    std::string (*reply)(const std::string &);
    bool find_brackets;  // the floor looks for every "]" as the 1.0 framing must
    double target;
    std::string stream;
    size_t messages = 0;
};

std::vector<Framing> &framings() {
    static std::vector<Framing> all{
        {"netconf 1.0", QMX_PROTO_NETCONF10, v10_reply, true, 3.0, {}},
        {"netconf 1.1", QMX_PROTO_NETCONF11, v11_reply, false, 2.0, {}},
        {"http length", QMX_PROTO_RESTCONF, http_length_reply, false, 2.0, {}},
        {"http chunked", QMX_PROTO_RESTCONF, http_chunked_reply, false, 2.0, {}},
    };
    return all;
}

void build_streams() {
    for (Framing &f : framings()) {
        for (size_t n = 1; f.stream.size() < STREAM_BYTES; n++) {
            f.stream += f.reply(reply_text(n));
            f.messages++;
        }
    }
}

// The stream being read: each read takes the next 9,000 bytes.
struct MemReader {
    const char *data = nullptr;
    size_t size = 0;
    size_t at = 0;
};
MemReader reader;

ssize_t read_memory(ses_scb_t *, char *buf, size_t len, boolean *retry) {
    *retry = FALSE;
    const size_t left = reader.size - reader.at;
    const size_t take = std::min({len, READ_SIZE, left});
    std::memcpy(buf, reader.data + reader.at, take);
    reader.at += take;
    return static_cast<ssize_t>(take);
}

// Frames the whole stream in a fresh session and takes every ready message off it; the
// count of messages.
size_t frame_stream(const Framing &f) {
    ses_scb_t *scb = ses_new_scb();
    ses_set_protocol(scb, f.protocol);
    scb->rdfn = read_memory;
    reader = {f.stream.data(), f.stream.size(), 0};
    size_t messages = 0;
    while (reader.at < reader.size) {
        if (ses_accept_input(scb) != NO_ERR) {
            break;
        }
        while (auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ)) {
            if (!msg->ready) {
                break;
            }
            dlq_remove(&msg->qhdr);
            ses_msg_free_msg(scb, msg);
            messages++;
        }
        ses_msg_take_inready_sid(scb->sid);
    }
    ses_free_scb(scb);
    return messages;
}

// The floor: the same reads, each copied into a read buffer and on into 9,000-byte buffers
// (a ring of 32, as a session caches them).
size_t floor_stream(const Framing &f) {
    static char readbuf[READ_SIZE];
    static std::vector<char> ring(32 * READ_SIZE);
    size_t found = 0;
    size_t slot = 0;
    for (size_t at = 0; at < f.stream.size(); at += READ_SIZE) {
        const size_t take = std::min(READ_SIZE, f.stream.size() - at);
        std::memcpy(readbuf, f.stream.data() + at, take);
        std::memcpy(ring.data() + slot * READ_SIZE, readbuf, take);
        slot = (slot + 1) % 32;
        if (f.find_brackets) {
            for (const char *p = readbuf, *end = readbuf + take;
                 (p = static_cast<const char *>(std::memchr(p, ']', static_cast<size_t>(end - p)))); p++) {
                found++;
            }
        }
    }
    benchmark::DoNotOptimize(ring.data());
    return found;
}

void BM_Frame(benchmark::State &state) {
    const Framing &f = framings()[static_cast<size_t>(state.range(0))];
    size_t messages = 0;
    for (auto _ : state) {
        messages = frame_stream(f);
    }
    state.SetLabel(f.name);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.stream.size()));
    state.counters["messages"] = static_cast<double>(messages);
}

void BM_Floor(benchmark::State &state) {
    const Framing &f = framings()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor_stream(f));
    }
    state.SetLabel(f.name);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.stream.size()));
}

BENCHMARK(BM_Frame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Passes in pairs (floor, then framing): both see the same machine, so a busy spell of a
// shared machine moves both; the median of the pairs' ratios.
bool report(const Framing &f) {
    using clock = std::chrono::steady_clock;
    std::vector<double> framing;
    std::vector<double> floor;
    std::vector<double> ratio;
    size_t messages = 0;
    for (int round = 0; round < PAIRS; round++) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(floor_stream(f));
        const auto t1 = clock::now();
        messages = frame_stream(f);
        const auto t2 = clock::now();
        floor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        framing.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        ratio.push_back(framing.back() / floor.back());
    }
    const double r = median_of(ratio);
    const bool ok = messages == f.messages && r <= f.target;
    std::printf(
        "%-13s %5.1f MB, %zu of %zu messages: framing %.2f ms, floor %.2f ms, ratio %.2f (target at most "
        "%.1f) %s\n",
        f.name, static_cast<double>(f.stream.size()) / (1024 * 1024), messages, f.messages,
        median_of(framing), median_of(floor), r, f.target, ok ? "ok" : "MISSED");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    log_set_log_level(LOG_DEBUG_ERROR);
    build_streams();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("medians of %d paired passes, reads of %zu bytes:\n", PAIRS, READ_SIZE);
    bool ok = true;
    for (const Framing &f : framings()) {
        ok = report(f) && ok;
    }
    return ok ? 0 : 1;
}
