// Sequential <get-config> requests to the test device (tests/peers/netconf_peer), one at a time,
// each sent when the last reply came, measured three ways in one run:
//
//   manager   this library's manager on a TCP connection (TCP_NODELAY), the way the client engine
//             drives it: I/O passes of mgr_io_run, 100 microseconds' pause after an idle pass,
//             the request written by mgr_rpc_send_request, the reply framed, dispatched and
//             parsed against ietf-interfaces, ietf-ip and iana-if-type by mgr_rpc_dispatch;
//   ncclient  python3's ncclient over the device's SSH endpoint (password login), timed per
//             request inside the script after the session is up;
//   floor     the least a client can do over TCP: a pre-framed NETCONF 1.1 request written to
//             the socket, the reply read up to its end marker "\n##\n", nothing parsed.
//
// The manager and the floor talk to two runs of the device at once and take turns in rounds
// (floor, then manager), so that a busy spell of a shared machine falls on both; their rates are
// the medians of the rounds', the ratio the median of each round's own ratio. ncclient's rate
// is one over the median of its request times.
// Targets: the manager at least twice ncclient's rate, and at least half the floor's.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-yangapi.h"
#include "bench_engine.h"
#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "mgr_top.h"
#include "netconf_device.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "support/mgr_session.h"
#include "support/run_program.h"
#include "support/socket_io.h"
#include "val.h"
#include "val_query.h"
#include "xml_util.h"

namespace {}  // namespace

std::unique_ptr<tesk::YangAPI> engine;

namespace {

using Clock = std::chrono::steady_clock;
using tesk_bench::connect_loopback;
using tesk_bench::cpu_seconds;
using tesk_bench::Device;
using tesk_bench::fixture_dir;
using tesk_bench::make_host_key;
using tesk_bench::median_of;
using tesk_bench::ncclient_python;
using tesk_bench::PEER_PROGRAM;

constexpr int ROUNDS = 7;
constexpr int ROUND_REQUESTS = 200;
constexpr int NCCLIENT_REQUESTS = 30;
constexpr int CONFIG_ENTRIES = 10;
constexpr uint32_t SID = 11;
// The device's configuration: a few interfaces with their addresses.
std::string config_text() {
    std::string doc =
        "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" "
        "xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
    for (int i = 0; i < CONFIG_ENTRIES; i++) {
        const std::string n = std::to_string(i);
        doc += "<interface><name>eth" + n + "</name><description>uplink " + n +
               "</description><type>ianaift:ethernetCsmacd</type><enabled>true</enabled>"
               "<ipv4 xmlns=\"urn:ietf:params:xml:ns:yang:ietf-ip\"><address><ip>10.0.0." +
               std::to_string(i + 1) + "</ip><prefix-length>24</prefix-length></address></ipv4></interface>";
    }
    return doc + "</interfaces>";
}

// ---- the manager

struct Manager {
    obj_template_t *get_config = nullptr;
    obj_template_t *source = nullptr;
    obj_template_t *running = nullptr;
    int sent = 0;
    int replied = 0;
    int good = 0;  // replies that parsed, with every interface typed by the schema
    int target = 0;
    Clock::time_point deadline;
};
Manager manager;

boolean take_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    val_value_t *data = rpy->res == NO_ERR ? val_find_child(rpy->reply, nullptr, to_xml("data")) : nullptr;
    val_value_t *ifs = data ? val_find_child(data, to_xml("ietf-interfaces"), to_xml("interfaces")) : nullptr;
    int entries = 0;
    for (val_value_t *e = ifs ? val_get_first_child(ifs) : nullptr; e; e = val_get_next_child(e)) {
        entries += e->res == NO_ERR && !val_obj_is_generic(e->obj) ? 1 : 0;
    }
    manager.good += entries == CONFIG_ENTRIES ? 1 : 0;
    manager.replied++;
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

boolean dispatch_ready(void) {
    return tesk_test::mgr_dispatch_first_ready(mgr_top_dispatch_msg);
}

status_t send_get_config(ses_scb_t *scb) {
    val_value_t *wrapper = val_new_value();
    val_value_t *op = val_new_value();
    val_value_t *src = val_new_value();
    val_value_t *run = val_new_value();
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (!wrapper || !op || !src || !run || !req) {
        for (val_value_t *v : {wrapper, op, src, run}) {
            val_free_value(v);
        }
        mgr_rpc_free_request(req);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    val_init_from_template(op, manager.get_config);
    val_init_from_template(src, manager.source);
    val_init_from_template(run, manager.running);
    val_add_child(run, src);
    val_add_child(src, op);
    val_add_child(op, wrapper);
    req->rpc = manager.get_config;
    req->data = wrapper;
    const status_t res = mgr_rpc_send_request(scb, req, take_reply);
    if (res != NO_ERR) {
        mgr_rpc_free_request(req);
    }
    return res;
}

// The engine's loop step: the next request once the last one was answered; nonzero stops the
// loop (all answered, the session gone, or time up).
int32_t next_request(void) {
    ses_scb_t *scb = mgr_ses_get_scb(SID);
    if (!scb || scb->state != SES_ST_IDLE || Clock::now() > manager.deadline) {
        return 1;
    }
    if (manager.replied == manager.target) {
        return 1;
    }
    if (manager.sent == manager.replied) {
        manager.sent++;
        return send_get_config(scb) == NO_ERR ? 0 : 1;
    }
    return 0;
}

// One round of n requests; the seconds it took (-1 when not every reply came and parsed) and
// the CPU time this process spent in it.
double manager_round(int n, double *cpu) {
    manager.target = manager.replied + n;
    const int good_before = manager.good;
    manager.deadline = Clock::now() + std::chrono::seconds(20);
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    mgr_io_run();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu = cpu_seconds() - cpu_start;
    return manager.replied == manager.target && manager.good - good_before == n ? secs : -1;
}

bool start_library() {
    const std::string modpath = fixture_dir("ietf") + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    ::setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
    char prog[] = "mgr_rpc_bench";
    char *argv[] = {prog, nullptr};
    if (qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv) != NO_ERR) {
        return false;
    }
    qmx_module_t *nc = nullptr;
    for (const char *name : {"riro-vazaduv", "notifications", "ietf-interfaces", "ietf-ip", "iana-if-type"}) {
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod) != NO_ERR || !mod) {
            return false;
        }
        nc = nc ? nc : mod;
    }
    manager.get_config = qmx_find_object(nc, to_xml("get-config"));
    obj_template_t *input =
        manager.get_config ? obj_find_child(manager.get_config, nullptr, to_xml("input")) : nullptr;
    manager.source = input ? obj_find_child(input, nullptr, to_xml("source")) : nullptr;
    manager.running = manager.source ? obj_find_child(manager.source, nullptr, to_xml("running")) : nullptr;
    // The manager's session bridges find sessions through the engine facade.
    if (!manager.running || manager_startup() != NO_ERR || !(engine = tesk_bench::start_engine(false))) {
        return false;
    }
    mgr_io_set_ready_cbfn(dispatch_ready);
    mgr_io_set_loop_cbfn(next_request);
    return true;
}

// ---- the floor

constexpr const char *FLOOR_REQUEST =
    "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"1\">"
    "<get-config><source><running/></source></get-config></rpc>";

// Reads until text ends with marker; false when the connection ends first.
bool read_to(int fd, std::string &text, const char *marker) {
    const size_t len = std::strlen(marker);
    char buf[16384];
    while (text.size() < len || text.compare(text.size() - len, len, marker) != 0) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Hello exchange on a blocking socket, offering base:1.1 only so that chunked framing follows.
bool floor_hello(int fd) {
    std::string hello;
    const std::string ours =
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
        "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
    return tesk_test::send_all(fd, ours) && read_to(fd, hello, "]]>]]>");
}

// One round of n requests; the seconds it took, -1 when the connection failed.
double floor_round(int fd, int n) {
    const std::string request =
        "\n#" + std::to_string(std::strlen(FLOOR_REQUEST)) + "\n" + FLOOR_REQUEST + "\n##\n";
    std::string reply;
    const auto start = Clock::now();
    for (int i = 0; i < n; i++) {
        reply.clear();
        if (!tesk_test::send_all(fd, request) || !read_to(fd, reply, "\n##\n")) {
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- ncclient

const char *NCCLIENT_SCRIPT = R"(import sys, time
from ncclient import manager
host, port, user, password, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
with manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                     allow_agent=False, look_for_keys=False, timeout=20) as m:
    for i in range(n):
        start = time.monotonic()
        m.get_config(source="running")
        print("request %.6f" % (time.monotonic() - start))
)";

// Requests per second, one over the median request time; -1 when the script failed.
double ncclient_rate(const std::string &folder, const std::string &config_file) {
    const std::optional<std::string> python = ncclient_python();
    const std::string key = make_host_key(folder);
    if (!python || key.empty()) {
        return -1;
    }
    Device ssh(config_file, {"--ssh", "--hostkey", key, "--user", "bench", "--password", "b3nch"});
    const int port = ssh.port();
    if (port <= 0) {
        return -1;
    }
    const auto out =
        tesk_test::run_program_output({*python, "-c", NCCLIENT_SCRIPT, "127.0.0.1", std::to_string(port),
                                       "bench", "b3nch", std::to_string(NCCLIENT_REQUESTS)},
                                      std::chrono::seconds(50));
    std::vector<double> times;
    std::istringstream lines(out ? out->out : "");
    for (std::string word; lines >> word;) {
        double t = 0;
        if (word == "request" && lines >> t) {
            times.push_back(t);
        }
    }
    if (!out || out->status != 0 || times.size() != NCCLIENT_REQUESTS) {
        return -1;
    }
    const double t = median_of(times);
    return t > 0 ? 1.0 / t : -1;
}

struct Rates {
    double manager = -1;
    double floor = -1;
    double ratio = -1;  // manager over floor, median of the rounds
    double ncclient = -1;
    double manager_cpu_us = -1;  // this process's CPU time per request in the manager's rounds
    const char *failed = nullptr;
};

Rates measure(const std::string &folder) {
    Rates r;
    const std::string config_file = folder + "/config.xml";
    {
        std::ofstream out(config_file);
        out << config_text();
    }
    r.ncclient = ncclient_rate(folder, config_file);
    if (r.ncclient < 0) {
        r.failed = "ncclient over SSH failed";
        return r;
    }
    Device for_floor(config_file, {"--listen"});
    Device for_manager(config_file, {"--listen"});
    const int floor_fd = connect_loopback(for_floor.port());
    const int mgr_fd = connect_loopback(for_manager.port());
    if (floor_fd < 0 || mgr_fd < 0 || !floor_hello(floor_fd)) {
        r.failed = "the device did not answer";
    }
    ses_scb_t *scb =
        r.failed ? nullptr : tesk_test::mgr_session_open(mgr_fd, SID, true, true, std::chrono::seconds(10));
    if (!r.failed && (!scb || scb->state != SES_ST_IDLE || scb->protocol != QMX_PROTO_NETCONF11)) {
        r.failed = "the manager's session did not start";
    }
    std::vector<double> floor_rates;
    std::vector<double> mgr_rates;
    std::vector<double> ratios;
    std::vector<double> mgr_cpu;
    for (int i = 0; i < ROUNDS && !r.failed; i++) {
        const double f = floor_round(floor_fd, ROUND_REQUESTS);
        double cpu = 0;
        const double m = manager_round(ROUND_REQUESTS, &cpu);
        if (f <= 0 || m <= 0) {
            r.failed = f <= 0 ? "the floor's connection failed" : "the manager's replies did not all parse";
            break;
        }
        floor_rates.push_back(ROUND_REQUESTS / f);
        mgr_rates.push_back(ROUND_REQUESTS / m);
        ratios.push_back(f / m);
        mgr_cpu.push_back(cpu * 1e6 / ROUND_REQUESTS);
    }
    if (floor_fd >= 0) {
        close(floor_fd);
    }
    if (scb) {
        tesk_test::mgr_session_close(SID, mgr_fd);
    } else if (mgr_fd >= 0) {
        close(mgr_fd);
    }
    r.floor = median_of(floor_rates);
    r.manager = median_of(mgr_rates);
    r.ratio = median_of(ratios);
    r.manager_cpu_us = median_of(mgr_cpu);
    return r;
}

void BM_SequentialGetConfig(benchmark::State &state) {
    tesk_bench::TempFolder folder("mgr_rpc_bench");
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    if (!PEER_PROGRAM) {
        state.SkipWithError("the test device was not built: libnetconf2 is missing");
        return;
    }
    Rates r;
    for (auto _ : state) {
        r = measure(folder.path);
    }
    if (r.failed) {
        state.SkipWithError(r.failed);
        return;
    }
    const double over_ncclient = r.manager / r.ncclient;
    state.counters["manager_per_s"] = r.manager;
    state.counters["ncclient_per_s"] = r.ncclient;
    state.counters["floor_per_s"] = r.floor;
    state.counters["manager_cpu_us"] = r.manager_cpu_us;
    const auto verdict = [](bool holds) { return holds ? "holds" : "MISSED"; };
    char label[256];
    std::snprintf(label, sizeof label,
                  "targets: manager/ncclient >= 2 (%.1f %s), manager/floor >= 0.5 (%.2f %s)", over_ncclient,
                  verdict(over_ncclient >= 2), r.ratio, verdict(r.ratio >= 0.5));
    state.SetLabel(label);
    std::printf(
        "\nget-config of %d interfaces, one at a time: manager over TCP %.0f/s (CPU %.0f us a request), "
        "ncclient over SSH %.1f/s, floor over TCP %.0f/s (medians of %d rounds of %d, ncclient of %d "
        "requests)\n%s\n",
        CONFIG_ENTRIES, r.manager, r.manager_cpu_us, r.ncclient, r.floor, ROUNDS, ROUND_REQUESTS,
        NCCLIENT_REQUESTS, label);
}
BENCHMARK(BM_SequentialGetConfig)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (!start_library()) {
        std::fprintf(stderr, "the library or its modules did not start\n");
        qmx_cleanup();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine.reset();
    manager_shutdown();
    qmx_cleanup();
    return 0;
}
