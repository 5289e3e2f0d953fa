// The reply handler's printing of a large reply: a <get-config> reply of ENTRIES ietf-interfaces
// entries (about 32 MB), two ways.
//
//   print    this program as a process of its own (--print MODE REPLY OUT): the engine started
//            as a host starts it, the reply read from a file as a NETCONF 1.1 session's bytes,
//            dispatched by the manager to quarn_reply, which prints it in the engine session's
//            display mode (plain, xml, json) into OUT (the engine's output file); beside it
//            yanglint printing the same data (-f xml, -f json; plain is set beside -f xml), also
//            a fresh process. Timed by run_paired, process against process.
//   session  rawCommandAndReply("get-config source=running") on a Session of the test device
//            (tests/peers/netconf_peer over SSH) holding the same entries, its value tree checked,
//            beside python3's ncclient get_config with its reader polling every millisecond.
//            ROUNDS paired rounds, ncclient first in each; the ratio is the median of the rounds'.
// Targets: print at most yanglint's time (1x); session at least ncclient's rate (1x).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_startup.h"
#include "mgr_top.h"
#include "netconf_device.h"
#include "obj.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "quarn_reply.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both halves build this many entries, and their checks depend on it: the session half wants
// exactly this count in a reply, the print half wants more than 64 printed bytes per entry.
constexpr int ENTRIES = 100000;
constexpr int PRINT_ROUNDS = 5;
constexpr int ROUNDS = 3;
// Requests per side in one round, sent over one connection. Both sides divide their times by it,
// so the timings are per request.
constexpr int REQUESTS = 3;
constexpr size_t CHUNK = 4096;
// Kept as text because it goes straight onto the script's command line, where the script turns it
// into a float.
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";
constexpr const char *NC_URI = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *IP_URI = "urn:ietf:params:xml:ns:yang:ietf-ip";
constexpr const char *IANA_URI = "urn:ietf:params:xml:ns:yang:iana-if-type";

using qmx_text::X;

// The configuration: ENTRIES interfaces with a description, type, enabled and an IPv4 address.
void write_config(std::ostream &out) {
    // The ianaift prefix is declared here on the root because the type value in each entry uses
    // it.
    out << "<interfaces xmlns=\"" << IF_URI << "\" xmlns:ianaift=\"" << IANA_URI << "\">\n";
    std::string entry;
    for (int i = 0; i < ENTRIES; i++) {
        const std::string n = std::to_string(i);
        // The address is built from the three low bytes of i, which keeps it unique per entry. For
        // i = 70000: 70000 / 65536 = 1, 273 % 256 = 17 and 70000 % 256 = 112, giving 10.1.17.112.
        entry = "  <interface>\n    <name>eth" + n + "</name>\n    <description>uplink port " + n +
                "</description>\n    <type>ianaift:ethernetCsmacd</type>\n    <enabled>true</enabled>\n"
                "    <ipv4 xmlns=\"" +
                IP_URI + "\">\n      <address>\n        <ip>10." + std::to_string(i / 65536 % 256) + "." +
                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                "</ip>\n        <prefix-length>24</prefix-length>\n      </address>\n    </ipv4>\n"
                "  </interface>\n";
        out << entry;
    }
    out << "</interfaces>\n";
}

// ---- the print half, run as a process of its own

// The reply file as a NETCONF 1.1 stream: "\n#<size>\n" before every chunk, "\n##\n" at the end.
struct ChunkedFile {
    int fd = -1;
    // File bytes not yet given to a chunk. It drops by a whole chunk when the chunk's header is
    // made, before the chunk's data is read.
    size_t file_left = 0;
    // Data bytes of the current chunk still to be read from the file; zero means a new header or
    // the end marker is due.
    size_t chunk_left = 0;
    // Framing text that must go out before more file data. A short buffer may take part of it, and
    // the rest stays here for the next call.
    std::string pending;
    // Set once the end marker is queued, so that it is queued a single time.
    bool ended = false;
};
// Global because the read callback is handed the session and a buffer but nothing that points to
// this state; one process therefore reads one stream.
ChunkedFile input;

// Fills buf by switching between framing text and file data until it is full or the stream ends. A
// 10,000-byte file comes out as chunks of 4096, 4096 and 1808 bytes, each behind its header, then
// the end marker. All progress is kept in input, so a call may stop in the middle of a header or a
// chunk.
ssize_t read_chunked(ses_scb_t *, char *buf, size_t len, boolean *retry) {
    *retry = FALSE;
    size_t got = 0;
    while (got < len) {
        // Pending text is tested first on each pass. That puts a header ahead of its data,
        // although chunk_left is already set when the header is queued.
        if (!input.pending.empty()) {
            const size_t take = std::min(len - got, input.pending.size());
            std::memcpy(buf + got, input.pending.data(), take);
            input.pending.erase(0, take);
            got += take;
            continue;
        }
        if (input.chunk_left == 0) {
            // Reached with pending empty, so the end marker has been handed out in full. What is
            // in buf is returned, and a later call returns 0.
            if (input.ended) {
                break;
            }
            if (input.file_left == 0) {
                input.pending = "\n##\n";
                input.ended = true;
                continue;
            }
            input.chunk_left = std::min(CHUNK, input.file_left);
            input.file_left -= input.chunk_left;
            input.pending = "\n#" + std::to_string(input.chunk_left) + "\n";
            continue;
        }
        // Bounded by the space in buf and by the chunk, so data never runs past the size its
        // header announced. A short read just leads to another pass.
        const ssize_t n = read(input.fd, buf + got, std::min(len - got, input.chunk_left));
        if (n <= 0) {
            // An error is reported only if this call has copied nothing; otherwise the bytes
            // already in buf are delivered first.
            return n < 0 && got == 0 ? -1 : static_cast<ssize_t>(got);
        }
        input.chunk_left -= static_cast<size_t>(n);
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The <get-config> of running, answered by quarn_reply.
status_t send_get_config(ses_scb_t *scb) {
    // Each lookup runs only if the one before it succeeded, so a missing module or node at any
    // level leaves req null and ends in the single ERR_NOT_FOUND below.
    qmx_module_t *nc = qmx_find_module(X("riro-vazaduv"), nullptr);
    obj_template_t *rpc = nc ? qmx_find_object(nc, X("get-config")) : nullptr;
    obj_template_t *input_obj = rpc ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    obj_template_t *source = input_obj ? obj_find_child(input_obj, nullptr, X("source")) : nullptr;
    obj_template_t *running = source ? obj_find_child(source, nullptr, X("running")) : nullptr;
    mgr_rpc_req_t *req = running ? mgr_rpc_new_request(scb) : nullptr;
    if (!req) {
        return ERR_NOT_FOUND;
    }
    req->rpc = rpc;
    req->protocol = QMX_PROTO_NETCONF11;
    req->data = val_new_value();
    val_value_t *op = val_new_value();
    val_value_t *src = val_new_value();
    status_t res = req->data && op && src ? NO_ERR : ERR_INT_MALLOC_FAILED;
    val_value_t *leaf = res == NO_ERR ? val_make_simval_obj(running, X(""), &res) : nullptr;
    // op and src are not linked to the request yet, so they are released separately from it.
    if (res != NO_ERR) {
        val_free_value(op);
        val_free_value(src);
        mgr_rpc_free_request(req);
        return res;
    }
    // Builds the tree get-config, source, running under req->data. val_add_child takes the child
    // first and the parent second, and the links are made from the leaf upwards.
    val_init_from_template(req->data, qmx_get_gen_struct());
    val_init_from_template(op, rpc);
    val_init_from_template(src, source);
    val_add_child(leaf, src);
    val_add_child(src, op);
    val_add_child(op, req->data);
    // quarn_reply is registered here as the handler for the answer. The request is freed here only
    // when sending fails; after a successful send it must stay for the reply to be matched with
    // it.
    res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        mgr_rpc_free_request(req);
    }
    return res;
}

// Reads input until a session is reported ready, then handles one message of it. An input error
// ends the loop and goes back to the caller.
status_t read_and_dispatch(ses_scb_t *scb) {
    ses_ready_t *ready = nullptr;
    while (!(ready = ses_msg_take_inready(FALSE))) {
        if (const status_t res = ses_accept_input(scb); res != NO_ERR) {
            return res;
        }
    }
    // Dispatching and dequeuing below both need a message on this session's queue, so another
    // session's id or an empty queue stops here.
    if (ready->sid != scb->sid || dlq_isEmpty(&scb->msgQ)) {
        return ERR_NOT_FOUND;
    }
    // The message stays on msgQ while it is dispatched and is taken off and freed afterwards. The
    // session's reader is released before the message is.
    mgr_top_dispatch_msg(scb);
    ses_free_reader(scb);
    auto *msg = reinterpret_cast<ses_msg_t *>(dlq_deque(&scb->msgQ));
    ses_msg_free_msg(scb, msg);
    return NO_ERR;
}

// --print MODE REPLY OUT: 0 when OUT holds the printed reply.
int print_run(const std::string &home, uint32_t mode, const char *reply, const char *out) {
    // Each stage that can fail has its own exit code: 2 home folder, 101 engine start, 3 module
    // load, 4 session record or output file, 5 input or socket, 6 sending, reading or printing.
    // The parent shows the code when a run fails. The home folder is set before the engine starts.
    if (!tesk_bench::use_private_engine_home(home)) {
        return 2;
    }
    const auto engine = tesk_bench::start_engine(false);
    if (!engine) {
        return 101;
    }
    // Held until the function returns, as everything below works on the engine's own structures
    // directly.
    api_lock_t lock = tesk::YangAPI::api_lock();
    // The entries need all three: the interface list, the ipv4 container from ietf-ip and the
    // ethernetCsmacd identity from iana-if-type.
    for (const char *name : {"ietf-interfaces", "ietf-ip", "iana-if-type"}) {
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(X(name), nullptr, nullptr, &mod) != NO_ERR) {
            return 3;
        }
    }
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *record = server_cb ? server_cb->cur_session : nullptr;
    if (!record || log_open(out, FALSE, FALSE) != NO_ERR) {
        return 4;
    }
    // The engine puts the session's own level back before it handles a reply.
    get_quarn_vars()->session_defaults.log_level = LOG_DEBUG_INFO;
    log_set_log_level(LOG_DEBUG_INFO);
    record->session_vars.log_level = LOG_DEBUG_INFO;
    // The number comes from the command line; the table in BM_PrintLargeReply pairs 1 with plain,
    // 4 with xml and 6 with json.
    record->session_vars.display_mode = mode;
    record->session_vars.echo_replies = TRUE;
    record->command_mode = CMD_MODE_NORMAL;
    server_cb->show_headers = FALSE;
    // Printed as a batch run prints: no pager in the way.
    get_quarn_vars()->batch_mode = TRUE;
    server_cb->term_length = 0;
    input.fd = open(reply, O_RDONLY);
    struct stat st {};
    // The size is fixed here and decides where the end marker goes, so the reply file must be
    // complete before this process starts.
    input.file_left = input.fd >= 0 && fstat(input.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    ses_scb_t *scb = ses_new_scb();
    if (input.fd < 0 || !scb) {
        return 5;
    }
    // The request goes into a socket nobody reads: the manager checks its output is one.
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        return 5;
    }
    scb->fd = ends[0];
    scb->sid = 11;
    scb->type = SES_TYP_NORMAL;
    scb->state = SES_ST_IDLE;
    scb->direct_send = TRUE;
    // Input comes from read_chunked and not from the socket, so the socket pair serves the
    // outgoing request alone.
    scb->rdfn = read_chunked;
    // Must agree with the chunk framing that read_chunked produces and with the protocol set on
    // the request.
    ses_set_protocol(scb, QMX_PROTO_NETCONF11);
    auto *mscb = mgr_new_scb();
    scb->mgrcb = mscb;
    if (mscb) {
        // Ties the manager session to the engine session whose display mode and log level were set
        // above.
        mscb->engine_scb = record;
    }
    status_t res = mscb ? send_get_config(scb) : ERR_INT_MALLOC_FAILED;
    if (res == NO_ERR) {
        res = read_and_dispatch(scb);
    }
    // The output file is closed before its size is taken below, so the size covers all that was
    // printed.
    log_close();
    mscb->engine_scb = nullptr;
    mgr_free_scb(mscb);
    scb->mgrcb = nullptr;
    ses_free_scb(scb);
    close(input.fd);
    close(ends[1]);
    // Zeroed so that the message below reports 0 bytes if stat fails.
    struct stat printed {};
    // A floor against empty or badly cut output, not an exact size: 100,000 entries * 64 =
    // 6,400,000 bytes, far below the size of the reply itself.
    const bool full = stat(out, &printed) == 0 && printed.st_size > ENTRIES * 64;
    if (res != NO_ERR || !full) {
        std::fprintf(stderr, "print: %s, %lld bytes printed\n", status_text(res),
                     static_cast<long long>(printed.st_size));
    }
    return res == NO_ERR && full ? 0 : 6;
}

// Path of the running program, so that the parent can start itself again in --print mode. readlink
// adds no terminating zero, hence the string is built from the returned length. Empty on failure.
std::string self_path() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Writes the input files once, then compares the two programs for each display mode. The figures
// that count are the printed lines and the print_ counters, which come from run_paired and not
// from the benchmark loop's own clock.
void BM_PrintLargeReply(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("reply_print_bench");
        const std::string reply = dir.path + "/reply.xml";
        const std::string data = dir.path + "/data.xml";
        {
            // The same entries go into both files; the reply envelope is left out of the second
            // because yanglint is given bare data. The enclosing block closes both streams, so the
            // files are flushed before a child process opens them.
            std::ofstream r(reply);
            r << "<rpc-reply xmlns=\"" << NC_URI << "\" message-id=\"1\">\n<data>\n";
            write_config(r);
            r << "</data>\n</rpc-reply>\n";
            std::ofstream d(data);
            write_config(d);
        }
        const std::string ietf = tesk_bench::fixture_dir("ietf-all");
        const struct {
            const char *name;
            uint32_t mode;
            const char *format;
        } cases[] = {{"plain", 1, "xml"}, {"xml", 4, "xml"}, {"json", 6, "json"}};
        std::printf("\n%d entries; medians of %d paired runs, process against process\n", ENTRIES,
                    PRINT_ROUNDS);
        for (const auto &c : cases) {
            // The schema files are listed before the data file, and -t config has the data read as
            // configuration.
            const std::vector<std::string> yanglint = {"yanglint",
                                                       "-p",
                                                       ietf,
                                                       "-f",
                                                       c.format,
                                                       "-t",
                                                       "config",
                                                       "-o",
                                                       dir.path + "/yanglint.out",
                                                       ietf + "/ietf-interfaces@2018-02-20.yang",
                                                       ietf + "/ietf-ip@2018-02-22.yang",
                                                       ietf + "/iana-if-type@2014-05-08.yang",
                                                       data};
            // With the program path these are the six arguments main checks for: path, --print,
            // home folder, mode, reply file and output file.
            const std::vector<std::string> ours = {
                self_path(), "--print", dir.path, std::to_string(c.mode), reply, dir.path + "/ours.out"};
            // yanglint is passed as the peer and this program as ours, so wall_ratio is our time
            // over yanglint's and a smaller value is better.
            const tesk_bench::PairedResult r = tesk_bench::run_paired(yanglint, ours, PRINT_ROUNDS);
            // Fewer pairs than asked for means that a run failed. Our status is looked at first,
            // and yanglint is named if ours is zero. The mode then gets no counter, and the next
            // mode still runs.
            if (r.pairs < PRINT_ROUNDS) {
                std::printf("print %-5s  %s failed (status %d)\n", c.name,
                            r.ours.status != 0 ? "ours" : "yanglint",
                            r.ours.status != 0 ? r.ours.status : r.peer.status);
                continue;
            }
            std::printf(
                "print %-5s  ours %6.2f s (CPU %6.2f s, %5.0f MB)  yanglint -f %-4s %6.2f s (CPU %6.2f s, "
                "%5.0f MB)  ours/yanglint %5.2f  target <= 1: %s\n",
                c.name, r.ours.seconds, r.ours.cpu, r.ours.peak_mb, c.format, r.peer.seconds, r.peer.cpu,
                r.peer.peak_mb, r.wall_ratio, r.wall_ratio <= 1 ? "holds" : "MISSED");
            state.counters[std::string("print_") + c.name] = r.wall_ratio;
        }
    }
}
// One iteration, because the body repeats the runs itself; the time the library reports also
// includes writing the files and running yanglint.
BENCHMARK(BM_PrintLargeReply)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the session half

using tesk_bench::Timing;

// TICK is set before connecting so that the new session uses it. The clocks start once the
// connection is up. data_ele[0] is the interfaces element, so its length is the number of entries,
// and the printed count is that of the last reply. The output line is wall seconds, CPU seconds
// and entries, in the order the caller parses them.
const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[5])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=120) as m:
    n = int(sys.argv[4])
    t, c = time.monotonic(), time.process_time()
    for i in range(n):
        entries = len(m.get_config("running").data_ele[0])
    print("%.9f %.9f %d" % ((time.monotonic() - t) / n, (time.process_time() - c) / n, entries))
)";

std::optional<Timing> ncclient_get_config(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output({python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER,
                                                    PASSWORD, std::to_string(REQUESTS), NCCLIENT_TICK},
                                                   std::chrono::seconds(900));
    Timing t;
    int entries = 0;
    // A round counts only if the script ended well, all three numbers could be read and the reply
    // held all the entries.
    if (!out || out->status != 0 || !(std::istringstream(out->out) >> t.wall >> t.cpu >> entries) ||
        entries != ENTRIES) {
        return std::nullopt;
    }
    return t;
}

// Counts the children of the first node under data, which is the interfaces container here. A
// missing reply, data node or container gives 0, which the caller's comparison with ENTRIES
// rejects.
int entries_of(const val_value_t *reply) {
    const val_value_t *data = reply ? val_find_child(reply, nullptr, X("data")) : nullptr;
    const val_value_t *top = data ? val_get_first_child(data) : nullptr;
    int count = 0;
    for (const val_value_t *entry = top ? val_get_first_child(top) : nullptr; entry;
         entry = val_get_next_child(entry)) {
        count++;
    }
    return count;
}

// Counterpart of the ncclient script: connect first, then time REQUESTS requests and return the
// mean per request. A bad reply or an exception gives no timing at all instead of a partial one.
std::optional<Timing> our_get_config(int port) {
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    f.mConnectTimeout = std::chrono::seconds(20);
    try {
        const tesk::Session session(f);
        // Both clocks start after the session exists, so connecting and logging in are left out,
        // as they are in the script.
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        for (int i = 0; i < REQUESTS; i++) {
            tesk::Session::reply_t *reply =
                session.rawCommandAndReply(tesk::xstring("get-config source=running"));
            // Checked before the reply is freed, because entries_of walks the reply's value tree.
            // The count is part of the timed work, as the script's len call is.
            const bool good = reply && !reply->error && entries_of(reply->value) == ENTRIES;
            tesk::Session::freeReply(reply);
            if (!good) {
                return std::nullopt;
            }
        }
        return Timing{std::chrono::duration<double>(Clock::now() - t).count() / REQUESTS,
                      (tesk_bench::cpu_seconds() - c) / REQUESTS};
    } catch (const std::exception &e) {
        std::fprintf(stderr, "reply_print_bench: %s\n", e.what());
        return std::nullopt;
    }
}

// Prepares the engine, the ncclient side and the device's configuration once, then runs the paired
// rounds. A failed preparation step skips the benchmark with a message; a failed round just ends
// the rounds.
void BM_SessionLargeReply(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("reply_print_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        tesk::Session::_ensureBridges();
        const auto engine = tesk_bench::start_engine(true, true);
        if (!engine) {
            state.SkipWithError("the engine did not start");
            return;
        }
        {
            // Held for loading the modules alone; the block ends before any session is opened.
            auto lock = tesk::YangAPI::api_lock();
            for (const char *name : {"ietf-interfaces", "ietf-ip", "iana-if-type"}) {
                qmx_module_t *mod = nullptr;
                if (qmxmod_load_module(X(name), nullptr, nullptr, &mod) != NO_ERR) {
                    state.SkipWithError("a module did not load");
                    return;
                }
            }
        }
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        const tesk_bench::NcclientSide side = tesk_bench::ncclient_side(dir.path);
        if (side.missing) {
            state.SkipWithError(side.missing);
            return;
        }
        const std::string &python = side.python;
        const std::string &key = side.key;
        // Names and descriptions only: the device keeps the entries as ietf-interfaces alone has
        // them, and ncclient reads them without the other modules.
        const std::string config = dir.path + "/config.xml";
        {
            // The block closes the file before a device is started on it.
            std::ofstream out(config);
            out << "<interfaces xmlns=\"" << IF_URI << "\">";
            for (int i = 0; i < ENTRIES; i++) {
                out << "<interface><name>eth" << i << "</name><description>uplink port " << i
                    << "</description></interface>";
            }
            out << "</interfaces>";
        }
        std::printf("\n%d entries; medians of %d rounds of %d requests\n", ENTRIES, ROUNDS, REQUESTS);
        tesk_bench::PairedTimings pairs;
        for (int round = 0; round < ROUNDS; round++) {
            // A new device for each round, used by both clients in turn and gone when the round
            // ends.
            tesk_bench::Device device(config, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                               PASSWORD, "--sessions", "4", "--lifetime", "1800"});
            const int port = device.port();
            // Each step runs only if the one before gave a result, so an empty o stands for a
            // failure at any of the three, and the message below names the first that failed.
            const std::optional<Timing> t = port > 0 ? ncclient_get_config(python, port) : std::nullopt;
            const std::optional<Timing> o = t ? our_get_config(port) : std::nullopt;
            if (!o) {
                std::printf("session        %s\n", port <= 0 ? "the device did not start"
                                                   : !t      ? "ncclient's round failed"
                                                             : "our round failed");
                // Rounds already added are kept and still reported below.
                break;
            }
            pairs.add(*o, *t);
        }
        // With no complete round there is no median to take, so neither the line nor the counter
        // appears.
        if (!pairs.empty()) {
            const double ratio = pairs.speedup();
            // The timings are seconds per request, so the rate is their inverse: 0.5 s prints as
            // 2.00/s. CPU seconds are scaled to milliseconds.
            std::printf(
                "session        ours %7.2f/s (CPU %7.1f ms)  ncclient %7.2f/s (CPU %7.1f ms)  rate x %5.2f  "
                "target >= 1: %s\n",
                1 / pairs.ours().wall, pairs.ours().cpu * 1e3, 1 / pairs.peer().wall, pairs.peer().cpu * 1e3,
                ratio, ratio >= 1 ? "holds" : "MISSED");
            state.counters["session_ratio"] = ratio;
        }
    }
}
BENCHMARK(BM_SessionLargeReply)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Runs either as the benchmark or as the child that BM_PrintLargeReply starts. The --print form is
// tested before the benchmark library sees the arguments, so a child prints its one reply and
// returns without running benchmarks.
int main(int argc, char **argv) {
    if (argc == 6 && std::strcmp(argv[1], "--print") == 0) {
        return print_run(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[4],
                         argv[5]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
