// Sessions of the session API against the test device's SSH endpoint (tests/peers/netconf_peer,
// password login), beside a bare libssh2 client of the same device (ssh_floor, the floor: the
// request bytes written, the reply bytes read, nothing parsed) and python3's ncclient with its
// reader polling every millisecond (its default is a tenth of a second), in rounds that take
// turns on one device run each:
//
//   open     connect and hello, one session after another, each closed outside the time: a
//            Session from a NetconfSessionFactory; the floor's TCP, SSH, channel and hellos;
//            ncclient's manager.connect
//   command  get-config round trips in a row on one open session: rawCommandAndReply("get-config
//            source=running"), its text and value tree checked; the floor's framed request and
//            reply; ncclient's get_config
//   idle     CPU of a process while 1 and while 100 open sessions sit idle, as a share of a core
//   memory   resident memory per open session with 100 open at once, over the process as it was
//            before they were opened, in a fresh process on both sides (ours a child run of this
//            program), one session opened and closed first so that start-up costs count on neither
//   body     a RESTCONF "get" whose answer is a large body (a list of BODY_ENTRIES entries of a few
//            leaves, about 12 MB as JSON) served over TLS by bench/body_peer.py: a Session opened
//            with the JSON encoding (rawCommand, the text alone wanted, so that the body is
//            printed while it is read; its text checked) beside python3's json.loads of the same
//            bytes (its own timing and peak) and a bare OpenSSL client reading them
//            (https_floor); the same data as XML through a Session with the XML encoding, beside
//            the same list (its entries without "mtu") as a NETCONF get-config reply of the test
//            device, its text alone wanted too. Both bodies are also read once with their value
//            tree kept (rawCommandAndReply), shown beside. Each side runs in a fresh process and
//            counts the growth of its peak resident size over the operation (the kernel's
//            high-water mark, reset before it).
//   turns    (BM_FacadeTurns) get-config round trips and connect+hello+close, the close in the
//            time (ncclient's close_session; ours a close-session command and the Session's end),
//            of the facade in the desktop program's mode beside ncclient, without the floor
//   large    (BM_LargeReplies) a get-config reply of 10 KB, 1 MB and 100 MB: its time and how far
//            the resident size rose above what it was before, ours and the floor's; then a second
//            Session's get-config round trips, on a device of its own, while the 100 MB reply
//            arrives on the first, beside its round trips on a quiet process
//
// In each round ncclient runs first (a python3 process timing each operation itself, so that its
// start-up does not count), then the floor, then ours. Times are medians of the operations, CPU
// time per operation beside them (ours: this process, its I/O thread included); each round's
// ratio sets ours against the peer's, and the result is the median of the rounds' ratios.
// The facade runs as the desktop program runs it (program mode 4, its I/O thread sleeping a
// millisecond after every turn). Targets: get-config at least half the floor's rate and 3x
// ncclient's (2x in the turns), connect+hello+close 1.5x as fast as ncclient's, connect and hello
// within 2x the floor's time, at most 0.5 % of a core for 100 idle sessions, memory per session
// at most ncclient's; a JSON body read at least 2x as fast as python's json and in at most 2x its
// memory; a large reply's peak at most 3x its size, and no round trip of the second Session
// longer than LONGEST_TURN while it arrives.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmx_init.h"

namespace {

// The process's engine; BM_FacadeTurns swaps it for the millisecond-turn form while it runs.
std::unique_ptr<tesk::YangAPI> engine;

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using tesk_bench::median_of;
using tesk_bench::reset_peak;
using tesk_bench::status_bytes;

constexpr int ROUNDS = 5;
constexpr int OPENS = 10;  // all sides together stay within the device's 256 sessions
constexpr int COMMANDS = 200;
constexpr int MEMORY_SESSIONS = 100;
constexpr int CONFIG_ENTRIES = 10;
constexpr double IDLE_SECONDS = 2;
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";

#ifdef TESK_SSH_FLOOR
constexpr const char *FLOOR_PROGRAM = TESK_SSH_FLOOR;
#else
constexpr const char *FLOOR_PROGRAM = nullptr;
#endif
#ifdef TESK_HTTPS_FLOOR
constexpr const char *HTTPS_FLOOR_PROGRAM = TESK_HTTPS_FLOOR;
#else
constexpr const char *HTTPS_FLOOR_PROGRAM = nullptr;
#endif
constexpr int BODY_ROUNDS = 5;
constexpr int BODY_ENTRIES = 100000;

std::string config_text() {
    std::string doc =
        "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" "
        "xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
    for (int i = 0; i < CONFIG_ENTRIES; i++) {
        const std::string n = std::to_string(i);
        doc += "<interface><name>eth" + n + "</name><description>uplink " + n +
               "</description><type>ianaift:ethernetCsmacd</type><enabled>true</enabled></interface>";
    }
    return doc + "</interfaces>";
}

// Resident memory of this process in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// One side's figures of one round: seconds and CPU seconds per operation, bytes per session.
struct Side {
    double open_s = -1;
    double open_cpu = -1;
    double command_s = -1;
    double command_cpu = -1;
    double idle1 = -1;    // share of a core
    double idle100 = -1;  // the same
    double memory = -1;
};

// The share of a core this process used while it slept IDLE_SECONDS.
double idle_share() {
    const auto t = Clock::now();
    const double c = tesk_bench::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(IDLE_SECONDS));
    return (tesk_bench::cpu_seconds() - c) / std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- ncclient

const char *NCCLIENT_SCRIPT = R"(import os, sys, time
import ncclient.transport.ssh
from ncclient import manager
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
opens, commands, sessions = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
ncclient.transport.ssh.TICK = float(sys.argv[8])
idle = float(sys.argv[9])
def connect():
    return manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                           allow_agent=False, look_for_keys=False, timeout=20)
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
def idle_share():
    t, c = time.monotonic(), time.process_time()
    time.sleep(idle)
    return (time.process_time() - c) / (time.monotonic() - t)
connect().close_session()
for i in range(opens):
    t, c = time.monotonic(), time.process_time()
    m = connect()
    print("open %.6f %.6f" % (time.monotonic() - t, time.process_time() - c))
    m.close_session()
with connect() as m:
    for i in range(commands):
        t, c = time.monotonic(), time.process_time()
        m.get_config(source="running")
        print("command %.6f %.6f" % (time.monotonic() - t, time.process_time() - c))
    print("idle1 %.6f" % idle_share())
before = rss()
held = [connect() for i in range(sessions)]
print("memory %.0f" % ((rss() - before) / sessions))
print("idle100 %.6f" % idle_share())
for m in held:
    m.close_session()
)";

// The number after "WORD " in the output; -1 when there is none.
double value_of(const std::string &out, const char *word) {
    const std::string key = std::string("\n") + word + " ";
    const size_t at = ("\n" + out).find(key);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size() - 1);
}

// The medians of the script's lines "WORD wall cpu".
bool read_times(const std::string &out, const std::string &word, int count, double *wall, double *cpu) {
    std::vector<double> walls;
    std::vector<double> cpus;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string w;
        double a = 0;
        double b = 0;
        if (fields >> w >> a >> b && w == word) {
            walls.push_back(a);
            cpus.push_back(b);
        }
    }
    *wall = median_of(walls);
    *cpu = median_of(cpus);
    return static_cast<int>(walls.size()) == count;
}

std::optional<Side> ncclient_round(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output(
        {python, "-c", NCCLIENT_SCRIPT, "127.0.0.1", std::to_string(port), USER, PASSWORD,
         std::to_string(OPENS), std::to_string(COMMANDS), std::to_string(MEMORY_SESSIONS), NCCLIENT_TICK,
         std::to_string(IDLE_SECONDS)},
        std::chrono::seconds(300));
    Side s;
    if (!out || out->status != 0 || !read_times(out->out, "open", OPENS, &s.open_s, &s.open_cpu) ||
        !read_times(out->out, "command", COMMANDS, &s.command_s, &s.command_cpu)) {
        return std::nullopt;
    }
    s.memory = value_of(out->out, "memory");
    s.idle1 = value_of(out->out, "idle1");
    s.idle100 = value_of(out->out, "idle100");
    return s.memory > 0 && s.idle1 >= 0 && s.idle100 >= 0 ? std::optional<Side>(s) : std::nullopt;
}

// ---- the floor

std::optional<Side> floor_round(int port) {
    const auto out =
        tesk_test::run_program_output({FLOOR_PROGRAM, "127.0.0.1", std::to_string(port), USER, PASSWORD,
                                       std::to_string(OPENS), std::to_string(COMMANDS)},
                                      std::chrono::seconds(300));
    Side s;
    if (!out || out->status != 0 || !read_times(out->out, "open", OPENS, &s.open_s, &s.open_cpu) ||
        !read_times(out->out, "command", COMMANDS, &s.command_s, &s.command_cpu)) {
        return std::nullopt;
    }
    return s;
}

// ---- ours

tesk::NetconfSessionFactory factory(int port) {
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    f.mConnectTimeout = std::chrono::seconds(20);
    return f;
}

// A get-config whose reply came as text and as a value tree.
bool get_config(const tesk::Session &session) {
    tesk::Session::reply_t *reply = session.rawCommandAndReply(tesk::xstring("get-config source=running"));
    const bool good = reply && !reply->error && reply->value && !reply->text.isNull() &&
                      reply->text.str().find("eth9") != std::string::npos;
    tesk::Session::freeReply(reply);
    return good;
}

// The memory half, in a process of its own as ncclient's is: in this one, what the earlier
// rounds freed would be taken again without the resident size growing.
int memory_child(int port) {
    const tesk::NetconfSessionFactory f = factory(port);
    try {
        { const tesk::Session warm(f); }
        const double before = resident_bytes();
        std::vector<tesk::Session> held;
        held.reserve(MEMORY_SESSIONS);
        for (int i = 0; i < MEMORY_SESSIONS; i++) {
            held.emplace_back(f);
        }
        std::printf("memory %.0f\n", (resident_bytes() - before) / MEMORY_SESSIONS);
        std::printf("idle100 %.6f\n", idle_share());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Resident bytes per session and idle share of a child run of this program; false when it failed.
bool our_memory(int port, Side &s) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return false;
    }
    const auto out =
        tesk_test::run_program_output({self, "--memory", std::to_string(port)}, std::chrono::seconds(300));
    if (!out || out->status != 0) {
        std::fprintf(stderr, "session_bench: the memory run failed (%d)\n", out ? out->status : -1);
        return false;
    }
    s.memory = value_of(out->out, "memory");
    s.idle100 = value_of(out->out, "idle100");
    return s.memory > 0 && s.idle100 >= 0;
}

// The medians of wall and CPU seconds over n runs of step (a callable returning whether its
// run went well); false at the first run that did not.
template <typename Step>
bool timed_medians(int n, Step step, double *wall, double *cpu) {
    std::vector<double> walls;
    std::vector<double> cpus;
    walls.reserve(n);
    cpus.reserve(n);
    for (int i = 0; i < n; i++) {
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        if (!step(i)) {
            return false;
        }
        walls.push_back(std::chrono::duration<double>(Clock::now() - t).count());
        cpus.push_back(tesk_bench::cpu_seconds() - c);
    }
    *wall = median_of(walls);
    *cpu = median_of(cpus);
    return true;
}

// A get-config on the Session, reported when it fails.
bool timed_get_config(const tesk::Session &session, int i) {
    if (!get_config(session)) {
        std::fprintf(stderr, "session_bench: get-config %d failed\n", i);
        return false;
    }
    return true;
}

std::optional<Side> our_round(int port) {
    const tesk::NetconfSessionFactory f = factory(port);
    Side s;
    try {
        { const tesk::Session warm(f); }  // first-use allocations and the host key's first record
        timed_medians(
            OPENS,
            [&](int) {
                const tesk::Session session(f);
                return true;
            },
            &s.open_s, &s.open_cpu);
        {
            const tesk::Session session(f);
            if (!timed_medians(
                    COMMANDS, [&](int i) { return timed_get_config(session, i); }, &s.command_s,
                    &s.command_cpu)) {
                return std::nullopt;
            }
            s.idle1 = idle_share();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return std::nullopt;
    }
    return our_memory(port, s) ? std::optional<Side>(s) : std::nullopt;
}

// ---- the rounds

struct Result {
    Side ours;
    Side floor;
    Side theirs;
    // Medians of the rounds' ratios: rates ours over the peer's, times ours over the peer's.
    double command_floor = -1;
    double command_ncclient = -1;
    double open_floor = -1;
    double open_ncclient = -1;
    double memory_ncclient = -1;
    const char *failed = nullptr;
};

Result measure(const std::string &folder) {
    Result r;
    const std::string config_file = folder + "/config.xml";
    std::ofstream(config_file) << config_text();
    const std::optional<std::string> python = tesk_bench::ncclient_python();
    const std::string key = tesk_bench::make_host_key(folder);
    if (!python || key.empty()) {
        r.failed = !python ? "no python3 imports ncclient" : "openssl made no host key";
        return r;
    }
    std::vector<Side> ours;
    std::vector<Side> floors;
    std::vector<Side> theirs;
    std::vector<double> ratios[5];
    for (int round = 0; round < ROUNDS; round++) {
        tesk_bench::Device device(config_file, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                                PASSWORD, "--sessions", "256", "--lifetime", "900"});
        const int port = device.port();
        const std::optional<Side> t = port > 0 ? ncclient_round(*python, port) : std::nullopt;
        const std::optional<Side> f = t ? floor_round(port) : std::nullopt;
        const std::optional<Side> o = f ? our_round(port) : std::nullopt;
        if (!o) {
            r.failed = port <= 0 ? "the device did not start"
                       : !t      ? "ncclient's round failed"
                       : !f      ? "the floor's round failed"
                                 : "our round failed";
            return r;
        }
        theirs.push_back(*t);
        floors.push_back(*f);
        ours.push_back(*o);
        ratios[0].push_back(f->command_s / o->command_s);
        ratios[1].push_back(t->command_s / o->command_s);
        ratios[2].push_back(o->open_s / f->open_s);
        ratios[3].push_back(o->open_s / t->open_s);
        ratios[4].push_back(o->memory / t->memory);
    }
    const auto med = [](const std::vector<Side> &sides, double Side::*field) {
        std::vector<double> v;
        for (const Side &s : sides) {
            v.push_back(s.*field);
        }
        return median_of(v);
    };
    for (double Side::*field : {&Side::open_s, &Side::open_cpu, &Side::command_s, &Side::command_cpu,
                                &Side::idle1, &Side::idle100, &Side::memory}) {
        r.ours.*field = med(ours, field);
        r.floor.*field = med(floors, field);
        r.theirs.*field = med(theirs, field);
    }
    r.command_floor = median_of(ratios[0]);
    r.command_ncclient = median_of(ratios[1]);
    r.open_floor = median_of(ratios[2]);
    r.open_ncclient = median_of(ratios[3]);
    r.memory_ncclient = median_of(ratios[4]);
    return r;
}

const char *verdict(bool holds) {
    return holds ? "holds" : "MISSED";
}

void BM_Sessions(benchmark::State &state) {
    tesk_bench::TempFolder folder("session_bench");
    if (folder.path.empty() || !tesk_bench::PEER_PROGRAM || !FLOOR_PROGRAM) {
        state.SkipWithError(folder.path.empty() ? "no temporary folder" : "the test device was not built");
        return;
    }
    Result r;
    for (auto _ : state) {
        r = measure(folder.path);
    }
    if (r.failed) {
        state.SkipWithError(r.failed);
        return;
    }
    state.counters["command_per_s"] = 1 / r.ours.command_s;
    state.counters["floor_command_per_s"] = 1 / r.floor.command_s;
    state.counters["ncclient_command_per_s"] = 1 / r.theirs.command_s;
    state.counters["open_ms"] = r.ours.open_s * 1e3;
    state.counters["floor_open_ms"] = r.floor.open_s * 1e3;
    state.counters["idle100_pct"] = r.ours.idle100 * 100;
    const bool command_holds = r.command_floor >= 0.5 && r.command_ncclient >= 3;
    const bool open_holds = r.open_floor <= 2;
    const bool idle_holds = r.ours.idle100 <= 0.005;
    const bool memory_holds = r.memory_ncclient <= 1;
    char label[128];
    std::snprintf(label, sizeof label, "targets: get-config %s, connect %s, idle %s, memory %s",
                  verdict(command_holds), verdict(open_holds), verdict(idle_holds), verdict(memory_holds));
    state.SetLabel(label);
    const Side &o = r.ours;
    const Side &f = r.floor;
    const Side &t = r.theirs;
    std::printf("\nmedians of %d rounds on fresh device runs; ncclient polls every %s s\n", ROUNDS,
                NCCLIENT_TICK);
    std::printf(
        "get-config     ours %7.1f/s (CPU %5.0f us)  floor    %7.1f/s (CPU %5.0f us)  ratio %5.2f  target >= "
        "0.5  %s\n",
        1 / o.command_s, o.command_cpu * 1e6, 1 / f.command_s, f.command_cpu * 1e6, r.command_floor,
        verdict(r.command_floor >= 0.5));
    std::printf(
        "get-config     ours %7.1f/s (CPU %5.0f us)  ncclient %7.1f/s (CPU %5.0f us)  ratio %5.2f  target >= "
        "3    %s\n",
        1 / o.command_s, o.command_cpu * 1e6, 1 / t.command_s, t.command_cpu * 1e6, r.command_ncclient,
        verdict(r.command_ncclient >= 3));
    std::printf(
        "connect+hello  ours %7.2f ms (CPU %5.0f us) floor    %7.2f ms (CPU %5.0f us) time x %5.2f  target "
        "<= 2    %s\n",
        o.open_s * 1e3, o.open_cpu * 1e6, f.open_s * 1e3, f.open_cpu * 1e6, r.open_floor,
        verdict(r.open_floor <= 2));
    std::printf("connect+hello  ours %7.2f ms (CPU %5.0f us) ncclient %7.2f ms (CPU %5.0f us) time x %5.2f\n",
                o.open_s * 1e3, o.open_cpu * 1e6, t.open_s * 1e3, t.open_cpu * 1e6, r.open_ncclient);
    std::printf("idle, 1        ours %7.3f %% of a core         ncclient %7.3f %% of a core\n", o.idle1 * 100,
                t.idle1 * 100);
    std::printf(
        "idle, %-3d      ours %7.3f %% of a core         ncclient %7.3f %% of a core          target <= 0.5 "
        "%% %s\n",
        MEMORY_SESSIONS, o.idle100 * 100, t.idle100 * 100, verdict(idle_holds));
    std::printf(
        "memory/session ours %7.0f KB                  ncclient %7.0f KB           ratio %5.2f  target <= 1  "
        "  %s\n",
        o.memory / 1024, t.memory / 1024, r.memory_ncclient, verdict(memory_holds));
}
BENCHMARK(BM_Sessions)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- turns: the engine facade's pair of targets beside ncclient

// Each side closes the way it ordinarily does: ncclient with close_session, ours with a
// close-session command and the Session's end; the time runs until the close is done.
const char *NCCLIENT_TURNS_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
opens, commands = int(sys.argv[5]), int(sys.argv[6])
ncclient.transport.ssh.TICK = float(sys.argv[7])
def connect():
    return manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                           allow_agent=False, look_for_keys=False, timeout=20)
connect().close_session()
for i in range(opens):
    t, c = time.monotonic(), time.process_time()
    connect().close_session()
    print("open %.6f %.6f" % (time.monotonic() - t, time.process_time() - c))
with connect() as m:
    for i in range(commands):
        t, c = time.monotonic(), time.process_time()
        m.get_config(source="running")
        print("command %.6f %.6f" % (time.monotonic() - t, time.process_time() - c))
)";

std::optional<Side> ncclient_turns(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output(
        {python, "-c", NCCLIENT_TURNS_SCRIPT, "127.0.0.1", std::to_string(port), USER, PASSWORD,
         std::to_string(OPENS), std::to_string(COMMANDS), NCCLIENT_TICK},
        std::chrono::seconds(300));
    Side s;
    if (!out || out->status != 0 || !read_times(out->out, "open", OPENS, &s.open_s, &s.open_cpu) ||
        !read_times(out->out, "command", COMMANDS, &s.command_s, &s.command_cpu)) {
        return std::nullopt;
    }
    return s;
}

// Connect, hello, close-session answered, the Session gone. The device may close its end as
// soon as it has answered, before the reply is taken: that close is the close asked for.
bool open_and_close(const tesk::NetconfSessionFactory &f) {
    const tesk::Session session(f);
    try {
        tesk::Session::reply_t *reply = session.rawCommandAndReply(tesk::xstring("close-session"));
        const bool good = reply && !reply->error;
        tesk::Session::freeReply(reply);
        return good;
    } catch (const tesk::StatusFailure &failure) {
        return failure.status() == WARN_SESSION_CLOSED_BY_REMOTE_PEER;
    }
}

std::optional<Side> our_turns(int port) {
    const tesk::NetconfSessionFactory f = factory(port);
    Side s;
    try {
        if (!open_and_close(f)) {
            std::fprintf(stderr, "session_bench: close-session failed\n");
            return std::nullopt;
        }
        if (!timed_medians(
                OPENS, [&](int) { return open_and_close(f); }, &s.open_s, &s.open_cpu)) {
            return std::nullopt;
        }
        const tesk::Session session(f);
        if (!timed_medians(
                COMMANDS, [&](int i) { return timed_get_config(session, i); }, &s.command_s,
                &s.command_cpu)) {
            return std::nullopt;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return std::nullopt;
    }
    return s;
}

// The facade in the desktop program's mode (an I/O thread turning every millisecond) beside
// ncclient on one device run per round: get-config round trips at least 2x ncclient's rate,
// connect+hello+close at least 1.5x as fast.
void BM_FacadeTurns(benchmark::State &state) {
    tesk_bench::TempFolder folder("session_bench_turns");
    const std::optional<std::string> python = tesk_bench::ncclient_python();
    const std::string key = folder.path.empty() ? std::string() : tesk_bench::make_host_key(folder.path);
    if (folder.path.empty() || !tesk_bench::PEER_PROGRAM || !python || key.empty()) {
        state.SkipWithError(!python ? "no python3 imports ncclient" : "no device, folder or host key");
        for (auto _ : state) {
        }
        return;
    }
    engine.reset();
    engine = tesk_bench::start_engine(true, true);
    struct Restore {
        ~Restore() {
            engine.reset();
            engine = tesk_bench::start_engine(true);
        }
    } restore;
    if (!engine) {
        state.SkipWithError("the engine did not start with millisecond turns");
        for (auto _ : state) {
        }
        return;
    }
    const std::string config_file = folder.path + "/config.xml";
    std::ofstream(config_file) << config_text();
    std::vector<double> command_ratios;
    std::vector<double> open_ratios;
    std::vector<Side> ours;
    std::vector<Side> theirs;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; round++) {
            tesk_bench::Device device(config_file, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                                    PASSWORD, "--sessions", "256", "--lifetime", "900"});
            const int port = device.port();
            const std::optional<Side> t = port > 0 ? ncclient_turns(*python, port) : std::nullopt;
            const std::optional<Side> o = t ? our_turns(port) : std::nullopt;
            if (!o) {
                state.SkipWithError(port <= 0 ? "the device did not start"
                                    : !t      ? "ncclient's round failed"
                                              : "our round failed");
                return;
            }
            theirs.push_back(*t);
            ours.push_back(*o);
            command_ratios.push_back(t->command_s / o->command_s);
            open_ratios.push_back(t->open_s / o->open_s);
        }
    }
    const auto med = [](const std::vector<Side> &sides, double Side::*field) {
        std::vector<double> v;
        for (const Side &s : sides) {
            v.push_back(s.*field);
        }
        return median_of(v);
    };
    const double command = median_of(command_ratios);
    const double open = median_of(open_ratios);
    std::printf(
        "\nfacade in program mode 4 (1 ms turns) beside ncclient (polling every %s s), medians of %d "
        "rounds\n",
        NCCLIENT_TICK, ROUNDS);
    std::printf(
        "get-config           ours %7.1f/s (CPU %5.0f us)  ncclient %7.1f/s (CPU %5.0f us)  ratio %5.2f  "
        "target >= 2    %s\n",
        1 / med(ours, &Side::command_s), med(ours, &Side::command_cpu) * 1e6,
        1 / med(theirs, &Side::command_s), med(theirs, &Side::command_cpu) * 1e6, command,
        verdict(command >= 2));
    std::printf(
        "connect+hello+close  ours %7.2f ms (CPU %5.0f us) ncclient %7.2f ms (CPU %5.0f us) ratio %5.2f  "
        "target >= 1.5  %s\n",
        med(ours, &Side::open_s) * 1e3, med(ours, &Side::open_cpu) * 1e6, med(theirs, &Side::open_s) * 1e3,
        med(theirs, &Side::open_cpu) * 1e6, open, verdict(open >= 1.5));
    state.counters["command_x_ncclient"] = command;
    state.counters["open_close_x_ncclient"] = open;
    char label[96];
    std::snprintf(label, sizeof label, "targets: get-config %s, connect+hello+close %s",
                  verdict(command >= 2), verdict(open >= 1.5));
    state.SetLabel(label);
}
BENCHMARK(BM_FacadeTurns)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- large bodies

// The data of the body: BODY_ENTRIES interfaces, about 120 bytes each as JSON.
std::string body_json() {
    std::string doc = "{\"ietf-netconf:output\":{\"data\":{\"ietf-interfaces:interfaces\":{\"interface\":[";
    for (int i = 0; i < BODY_ENTRIES; i++) {
        const std::string n = std::to_string(i);
        doc += (i ? ",{\"name\":\"eth" : "{\"name\":\"eth") + n + "\",\"description\":\"uplink " + n +
               " to the core\",\"type\":\"iana-if-type:ethernetCsmacd\",\"enabled\":true,\"mtu\":1500}";
    }
    return doc + "]}}}}";
}

// The list of the device's configuration: the interfaces of the JSON body without their "mtu",
// which ietf-interfaces does not hold.
std::string body_config() {
    std::string doc =
        "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" "
        "xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
    for (int i = 0; i < BODY_ENTRIES; i++) {
        const std::string n = std::to_string(i);
        doc += "<interface><name>eth" + n + "</name><description>uplink " + n +
               " to the core</description><type>ianaift:ethernetCsmacd</type><enabled>true</enabled>"
               "</interface>";
    }
    return doc + "</interfaces>";
}

// The XML body holds the device's list, entry for entry: its get does the same work as the
// NETCONF get-config it is set beside.
std::string body_xml() {
    return "<output xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><data>" + body_config() +
           "</data></output>";
}

// ---- large replies

constexpr size_t LARGE_SIZES[] = {size_t{10} << 10, size_t{1} << 20, size_t{100} << 20};
constexpr int LARGE_REPEATS[] = {20, 5, 1};
constexpr double PEAK_TARGET = 3;     // peak resident growth over the reply's size
constexpr double LONGEST_TURN = 0.1;  // seconds, of the second Session's round trips
constexpr double QUIET_SECONDS = 1;

// Interfaces with descriptions of a few hundred bytes, at least bytes of text in all; the last
// one's name in *last.
std::string large_config_text(size_t bytes, std::string *last) {
    const std::string filler(200, 'd');
    std::string doc =
        "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" "
        "xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
    doc.reserve(bytes + 1024);
    for (size_t i = 0; doc.size() < bytes; i++) {
        const std::string n = std::to_string(i);
        *last = "eth" + n;
        doc += "<interface><name>eth" + n + "</name><description>" + filler + " " + n +
               "</description><type>ianaift:ethernetCsmacd</type><enabled>true</enabled></interface>";
    }
    return doc + "</interfaces>";
}

// The python sides' reading of their own status: a field of /proc/self/status in kB.
constexpr const char *PYTHON_KB = R"(def kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
)";

const std::string PYTHON_JSON =
    std::string("import json, sys, time\n") + PYTHON_KB + R"(with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kb("VmRSS")
with open(sys.argv[1], "rb") as f:
    data = f.read()
t = time.monotonic()
c = time.process_time()
tree = json.loads(data)
seconds = time.monotonic() - t
cpu = time.process_time() - c
assert len(tree["ietf-netconf:output"]["data"]["ietf-interfaces:interfaces"]["interface"]) == int(sys.argv[2])
print("json %.6f %d %.6f" % (seconds, (kb("VmHWM") - before) * 1024, cpu))
)";

// Python's side of the same work as a Session's get: a connection made before the time starts,
// then the request, the body read over TLS by http.client and parsed by json; the peak growth
// holds the body's bytes and the tree. Arguments: port, trusted certificate, entries.
const std::string PYTHON_GET = std::string("import http.client, json, ssl, sys, time\n") + PYTHON_KB +
                               R"(context = ssl.create_default_context(cafile=sys.argv[2])
conn = http.client.HTTPSConnection("localhost", int(sys.argv[1]), context=context)
conn.connect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kb("VmRSS")
t = time.monotonic()
c = time.process_time()
conn.request("GET", "/restconf/data", headers={"Accept": "application/yang-data+json"})
response = conn.getresponse()
tree = json.loads(response.read())
seconds = time.monotonic() - t
cpu = time.process_time() - c
assert response.status == 200
assert len(tree["ietf-netconf:output"]["data"]["ietf-interfaces:interfaces"]["interface"]) == int(sys.argv[3])
print("json %.6f %d %.6f" % (seconds, (kb("VmHWM") - before) * 1024, cpu))
)";

// Seconds, peak growth and (where the side tells it) CPU seconds of one side's run.
struct BodyRun {
    double seconds = -1;
    double peak = -1;
    double cpu = -1;
};

// cpu: the line's third field is the CPU time (the floor's is its length).
std::optional<BodyRun> body_line(const std::vector<std::string> &args, const char *word, bool cpu = false) {
    const auto out = tesk_test::run_program_output(args, std::chrono::seconds(300));
    if (!out || out->status != 0) {
        return std::nullopt;
    }
    const std::string key = std::string("\n") + word + " ";
    const size_t at = ("\n" + out->out).find(key);
    BodyRun r;
    const int fields = cpu ? 3 : 2;
    if (at == std::string::npos || std::sscanf(out->out.c_str() + at + key.size() - 1, "%lf %lf %lf",
                                               &r.seconds, &r.peak, &r.cpu) < fields) {
        return std::nullopt;
    }
    r.cpu = cpu ? r.cpu : -1;
    return r;
}

// Whether a child run wants the reply's text alone (rawCommand) or its value tree kept too
// (rawCommandAndReply).
enum class BodyForm { kText = 1, kValue = 2 };

// One command line on the Session, timed, its text checked to hold the last entry (and its
// value to be there, in the value form); prints "ours SECONDS PEAK CPU-SECONDS".
int body_command(const tesk::Session &session, const char *line, BodyForm form) {
    reset_peak();
    const double before = status_bytes("VmRSS");
    const double cpu = tesk_bench::cpu_seconds();
    const auto t = Clock::now();
    tesk::Session::reply_t text_reply;
    tesk::Session::reply_t *reply = nullptr;
    if (form == BodyForm::kText) {
        text_reply = session.rawCommand(tesk::xstring(line));
        reply = &text_reply;
    } else {
        reply = session.rawCommandAndReply(tesk::xstring(line));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t).count();
    const double cpu_used = tesk_bench::cpu_seconds() - cpu;
    const std::string last = "eth" + std::to_string(BODY_ENTRIES - 1);
    // Searched in place: a copy of the text would count on this side's peak.
    const bool good =
        reply && !reply->error && (form == BodyForm::kText || reply->value) && !reply->text.isNull() &&
        std::search(reply->text.begin(), reply->text.end(), last.begin(), last.end()) != reply->text.end();
    const double peak = status_bytes("VmHWM") - before;
    if (form == BodyForm::kValue) {
        tesk::Session::freeReply(reply);
    }
    if (!good) {
        std::fprintf(stderr, "session_bench: the reply to '%s' is not whole\n", line);
        return 1;
    }
    // The process's CPU time over the operation follows the two fields the rounds read: on a
    // loaded machine the time alone says little.
    std::printf("ours %.6f %.0f %.6f\n", seconds, peak, cpu_used);
    return 0;
}

// The child run: one "get" on a RESTCONF Session with the encoding (1 XML, 2 JSON).
int body_child(int port, const std::string &trust, uint32_t encoding, BodyForm form) {
    try {
        tesk::RestconfSessionFactory f(tesk::xstring("localhost"), static_cast<uint16_t>(port));
        f.sslTrustStoreFile(trust);
        f.encoding(encoding);
        f.mConnectTimeout = std::chrono::seconds(20);
        const tesk::Session session(f);
        return body_command(session, "get", form);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
}

// The child run of the NETCONF side: one get-config on a Session over SSH, as body_child.
int body_netconf_child(int port, BodyForm form) {
    try {
        tesk::NetconfSessionFactory f = factory(port);
        const tesk::Session session(f);
        return body_command(session, "get-config source=running", form);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
}

// body_peer.py over TLS; stopped when this goes.
class BodyPeer {
public:
    BodyPeer(const std::string &cert, const std::string &key, const std::string &json,
             const std::string &xml) {
        const std::string script = std::string(TESK_SOURCE_DIR) + "/bench/body_peer.py";
        pid_ = tesk_test::start_program({"python3", script, cert, key, json, xml}, &out_);
        std::string line;
        char ch = 0;
        while (pid_ > 0 && read(out_, &ch, 1) == 1 && ch != '\n') {
            line += ch;
        }
        port_ = std::atoi(line.c_str());
    }
    ~BodyPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, Clock::now() + std::chrono::seconds(10));
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    BodyPeer(const BodyPeer &) = delete;
    BodyPeer &operator=(const BodyPeer &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

struct BodyResult {
    BodyRun json;          // ours, JSON, the text alone
    BodyRun xml;           // ours, XML, the text alone
    BodyRun json_value;    // ours, JSON, the value tree kept
    BodyRun xml_value;     // ours, XML, the value tree kept
    BodyRun python;        // python's get: http.client and json
    BodyRun python_parse;  // python's json alone, on the bytes in memory
    BodyRun floor;
    BodyRun netconf;        // ours, the same list as a NETCONF get-config reply, the text alone
    BodyRun netconf_value;  // ... the value tree kept
    double bytes = 0;
    double time_python = -1;    // medians of the rounds' ratios: python's get's time over ours
    double memory_python = -1;  // ours over python's get's
    double time_floor = -1;     // ours over the floor's
    // python's parse alone of the bytes in memory over ours beyond the floor's transfer; shown,
    // no target
    double time_python_beyond_floor = -1;
    // medians of the rounds' ratios of the XML body's get over the NETCONF get-config, text alone
    double time_netconf = -1;
    double memory_netconf = -1;
    double cpu_netconf = -1;
    const char *failed = nullptr;
};

BodyResult measure_body(const std::string &folder) {
    BodyResult r;
    const std::string cert = folder + "/server.pem";
    const std::string key = folder + "/server.key";
    if (tesk_test::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-days",
                                "1", "-subj", "/CN=localhost", "-addext",
                                "subjectAltName=DNS:localhost,IP:127.0.0.1"}) != 0) {
        r.failed = "openssl made no certificate";
        return r;
    }
    const std::string json_file = folder + "/body.json";
    const std::string xml_file = folder + "/body.xml";
    {
        const std::string json = body_json();
        r.bytes = static_cast<double>(json.size());
        std::ofstream(json_file) << json;
        std::ofstream(xml_file) << body_xml();
    }
    const std::string config_file = folder + "/body_config.xml";
    std::ofstream(config_file) << body_config();
    const std::string host_key = tesk_bench::make_host_key(folder);
    if (host_key.empty() || !tesk_bench::PEER_PROGRAM) {
        r.failed = host_key.empty() ? "openssl made no host key" : "the test device was not built";
        return r;
    }
    // Two sessions a round, one after the other.
    tesk_bench::Device device(
        config_file, {"--ssh", "--hostkey", host_key, "--user", USER, "--password", PASSWORD, "--sessions",
                      std::to_string(2 * BODY_ROUNDS), "--lifetime", "900"});
    const int device_port = device.port();
    BodyPeer peer(cert, key, json_file, xml_file);
    char self[4096] = {};
    if (peer.port() <= 0 || device_port <= 0 || readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        r.failed = device_port <= 0 ? "the test device did not start" : "body_peer.py did not start";
        return r;
    }
    const std::string port = std::to_string(peer.port());
    std::vector<BodyRun> jsons, xmls, pythons, python_parses, floors, netconfs, json_values, xml_values,
        netconf_values;
    std::vector<double> time_python, memory_python, time_floor, beyond_floor;
    std::vector<double> time_netconf, memory_netconf, cpu_netconf;
    const std::string text = std::to_string(static_cast<int>(BodyForm::kText));
    const std::string value = std::to_string(static_cast<int>(BodyForm::kValue));
    const std::string device_text = std::to_string(device_port);
    for (int round = 0; round < BODY_ROUNDS; round++) {
        const auto pp =
            body_line({"python3", "-c", PYTHON_JSON, json_file, std::to_string(BODY_ENTRIES)}, "json", true);
        const auto p = pp ? body_line({"python3", "-c", PYTHON_GET, port, cert, std::to_string(BODY_ENTRIES)},
                                      "json", true)
                          : std::nullopt;
        const auto f = p ? body_line({HTTPS_FLOOR_PROGRAM, port, cert, "application/yang-data+json"}, "floor")
                         : std::nullopt;
        const auto j = f ? body_line({self, "--body", port, cert, "2", text}, "ours", true) : std::nullopt;
        const auto x = j ? body_line({self, "--body", port, cert, "1", text}, "ours", true) : std::nullopt;
        const auto n =
            x ? body_line({self, "--body-netconf", device_text, text}, "ours", true) : std::nullopt;
        const auto jv = n ? body_line({self, "--body", port, cert, "2", value}, "ours") : std::nullopt;
        const auto xv = jv ? body_line({self, "--body", port, cert, "1", value}, "ours") : std::nullopt;
        const auto nv = xv ? body_line({self, "--body-netconf", device_text, value}, "ours") : std::nullopt;
        if (!nv) {
            // The runs stop at the first that fails: the first missing one names it.
            r.failed = !pp          ? "python's json failed"
                       : !p         ? "python's get failed"
                       : !f         ? "the floor failed"
                       : !j || !x   ? "a Session's get failed"
                       : !n         ? "a Session's get-config failed"
                       : !jv || !xv ? "a Session's get failed"
                                    : "a Session's get-config failed";
            return r;
        }
        netconfs.push_back(*n);
        pythons.push_back(*p);
        python_parses.push_back(*pp);
        floors.push_back(*f);
        jsons.push_back(*j);
        xmls.push_back(*x);
        json_values.push_back(*jv);
        xml_values.push_back(*xv);
        netconf_values.push_back(*nv);
        time_python.push_back(p->seconds / j->seconds);
        memory_python.push_back(j->peak / p->peak);
        time_floor.push_back(j->seconds / f->seconds);
        if (j->seconds > f->seconds) {
            beyond_floor.push_back(pp->seconds / (j->seconds - f->seconds));
        }
        time_netconf.push_back(x->seconds / n->seconds);
        memory_netconf.push_back(x->peak / n->peak);
        cpu_netconf.push_back(x->cpu / n->cpu);
    }
    const auto med = [](const std::vector<BodyRun> &runs) {
        std::vector<double> s, m, c;
        for (const BodyRun &b : runs) {
            s.push_back(b.seconds);
            m.push_back(b.peak);
            c.push_back(b.cpu);
        }
        return BodyRun{median_of(s), median_of(m), median_of(c)};
    };
    r.json = med(jsons);
    r.xml = med(xmls);
    r.python = med(pythons);
    r.python_parse = med(python_parses);
    r.floor = med(floors);
    r.netconf = med(netconfs);
    r.json_value = med(json_values);
    r.xml_value = med(xml_values);
    r.netconf_value = med(netconf_values);
    r.time_python = median_of(time_python);
    r.memory_python = median_of(memory_python);
    r.time_floor = median_of(time_floor);
    r.time_python_beyond_floor = beyond_floor.empty() ? -1 : median_of(beyond_floor);
    r.time_netconf = median_of(time_netconf);
    r.memory_netconf = median_of(memory_netconf);
    r.cpu_netconf = median_of(cpu_netconf);
    return r;
}

void BM_LargeBodies(benchmark::State &state) {
    tesk_bench::TempFolder folder("session_bench_body");
    if (folder.path.empty() || !HTTPS_FLOOR_PROGRAM) {
        state.SkipWithError(folder.path.empty() ? "no temporary folder" : "https_floor was not built");
        return;
    }
    BodyResult r;
    for (auto _ : state) {
        r = measure_body(folder.path);
    }
    if (r.failed) {
        state.SkipWithError(r.failed);
        return;
    }
    const bool time_holds = r.time_python >= 2;
    const bool memory_holds = r.memory_python <= 2;
    const bool xml_time_holds = r.time_netconf <= 1;
    // The two sides hold the same bytes in the same buffers and print the same text, so their peaks
    // differ by about 1 % either way from run to run: the memory target allows 3 %, the least
    // change of peak memory this project counts as measured.
    constexpr double SAME_PEAK = 1.03;
    const bool xml_memory_holds = r.memory_netconf <= SAME_PEAK;
    state.counters["json_s"] = r.json.seconds;
    state.counters["json_peak_mb"] = r.json.peak / 1e6;
    state.counters["python_s"] = r.python.seconds;
    state.counters["python_peak_mb"] = r.python.peak / 1e6;
    state.counters["xml_x_netconf_time"] = r.time_netconf;
    state.counters["xml_x_netconf_memory"] = r.memory_netconf;
    char label[128];
    std::snprintf(label, sizeof label, "targets: JSON body time %s, memory %s; XML body time %s, memory %s",
                  verdict(time_holds), verdict(memory_holds), verdict(xml_time_holds),
                  verdict(xml_memory_holds));
    state.SetLabel(label);
    const double mb = 1e6;
    std::printf(
        "\nRESTCONF get of a %.1f MB JSON body (%d entries) over TLS, medians of %d rounds, fresh "
        "processes\n",
        r.bytes / mb, BODY_ENTRIES, BODY_ROUNDS);
    std::printf(
        "JSON body  the same get on both sides: request, body over TLS, parse (python: http.client, json)\n");
    std::printf(
        "JSON body  ours %7.3f s %6.0f MB  python %7.3f s %6.0f MB  time ratio %5.2f  target >= 2  %s\n",
        r.json.seconds, r.json.peak / mb, r.python.seconds, r.python.peak / mb, r.time_python,
        verdict(time_holds));
    std::printf(
        "JSON body  ours %7.3f s %6.0f MB  python %7.3f s %6.0f MB  memory x %5.2f  target <= 2  %s\n",
        r.json.seconds, r.json.peak / mb, r.python.seconds, r.python.peak / mb, r.memory_python,
        verdict(memory_holds));
    std::printf("JSON body  CPU: ours %7.3f s  python %7.3f s  ratio %5.2f\n", r.json.cpu, r.python.cpu,
                r.python.cpu / r.json.cpu);
    std::printf("JSON body  ours %7.3f s %6.0f MB  floor  %7.3f s %6.0f MB  time x %6.1f\n", r.json.seconds,
                r.json.peak / mb, r.floor.seconds, r.floor.peak / mb, r.time_floor);
    std::printf(
        "JSON body  python's json alone on the bytes in memory %7.3f s %6.0f MB, over ours beyond the "
        "floor's "
        "transfer: time ratio %5.2f (no target)\n",
        r.python_parse.seconds, r.python_parse.peak / mb, r.time_python_beyond_floor);
    std::printf(
        "XML body   ours %7.3f s %6.0f MB  NETCONF get-config of the list %7.3f s %6.0f MB  time x %5.2f  "
        "memory x %5.2f  target <= 1 (memory within 3 %%)  %s %s\n",
        r.xml.seconds, r.xml.peak / mb, r.netconf.seconds, r.netconf.peak / mb, r.time_netconf,
        r.memory_netconf, verdict(xml_time_holds), verdict(xml_memory_holds));
    std::printf("XML body   CPU: ours %7.3f s  NETCONF get-config of the list %7.3f s  ratio %5.2f\n",
                r.xml.cpu, r.netconf.cpu, r.cpu_netconf);
    std::printf(
        "value kept: JSON body %7.3f s %6.0f MB  XML body %7.3f s %6.0f MB  NETCONF %7.3f s %6.0f MB\n",
        r.json_value.seconds, r.json_value.peak / mb, r.xml_value.seconds, r.xml_value.peak / mb,
        r.netconf_value.seconds, r.netconf_value.peak / mb);
}
BENCHMARK(BM_LargeBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

// One size's figures of one side: seconds per reply and the resident growth while it came.
struct LargeSide {
    double seconds = -1;
    double peak = -1;  // bytes
};

// The name of the last interface on the large device, which a whole reply ends with.
std::string large_last;

// A get-config whose reply came whole, as text.
bool large_get_config(const tesk::Session &session) {
    const tesk::Session::reply_t reply = session.rawCommand(tesk::xstring("get-config source=running"));
    if (reply.error || reply.text.isNull()) {
        return false;
    }
    // Looked at where it lies: a copy would count in the peak.
    const std::string_view text(reply.text.empty() ? "" : &*reply.text.begin(), reply.text.length());
    return text.find(large_last, text.size() - std::min<size_t>(text.size(), 4096)) != std::string_view::npos;
}

std::optional<LargeSide> our_large(int port, int repeats) {
    try {
        tesk::NetconfSessionFactory f = factory(port);
        const tesk::Session session(f);
        // The first reply's allocations count on no run (but a reply of 100 MB is not taken twice).
        if (repeats > 1 && !large_get_config(session)) {
            return std::nullopt;
        }
        std::vector<double> walls;
        double peak = 0;
        for (int i = 0; i < repeats; i++) {
            reset_peak();
            const double before = status_bytes("VmRSS");
            const auto t = Clock::now();
            if (!large_get_config(session)) {
                return std::nullopt;
            }
            walls.push_back(std::chrono::duration<double>(Clock::now() - t).count());
            peak = std::max(peak, status_bytes("VmHWM") - before);
        }
        return LargeSide{median_of(walls), peak};
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return std::nullopt;
    }
}

std::optional<LargeSide> floor_large(int port, int repeats) {
    const auto out = tesk_test::run_program_output(
        {FLOOR_PROGRAM, "127.0.0.1", std::to_string(port), USER, PASSWORD, "0", std::to_string(repeats + 1)},
        std::chrono::seconds(600));
    LargeSide s;
    double cpu = 0;
    if (!out || out->status != 0 || !read_times(out->out, "command", repeats + 1, &s.seconds, &cpu)) {
        return std::nullopt;
    }
    s.peak = value_of(out->out, "peak");
    return s.peak >= 0 ? std::optional<LargeSide>(s) : std::nullopt;
}

// The second Session's round trips: seconds each, their median, 99th percentile and the longest.
struct Turns {
    int count = 0;
    double median = -1;
    double p99 = -1;
    double longest = -1;
};

Turns turns_of(std::vector<double> walls) {
    if (walls.empty()) {
        return Turns{};
    }
    std::sort(walls.begin(), walls.end());
    return Turns{static_cast<int>(walls.size()), median_of(walls), walls[walls.size() * 99 / 100],
                 walls.back()};
}

// Round trips on the small device's Session, first on a quiet process, then while the large
// reply arrives on the large device's; false when a command failed.
bool turns_beside_large(int small_port, int large_port, Turns *quiet, Turns *busy, double *large_s) {
    try {
        const tesk::Session small(factory(small_port));
        const tesk::Session large(factory(large_port));
        std::vector<double> walls;
        const auto turn = [&] {
            const auto t = Clock::now();
            const bool good = get_config(small);
            walls.push_back(std::chrono::duration<double>(Clock::now() - t).count());
            return good;
        };
        for (const auto end = Clock::now() + std::chrono::duration<double>(QUIET_SECONDS);
             Clock::now() < end;) {
            if (!turn()) {
                return false;
            }
        }
        *quiet = turns_of(walls);
        walls.clear();
        std::atomic<bool> done{false};
        bool large_good = false;
        const auto t = Clock::now();
        std::thread reader([&] {
            try {
                large_good = large_get_config(large);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "session_bench: %s\n", e.what());
            }
            *large_s = std::chrono::duration<double>(Clock::now() - t).count();
            done = true;
        });
        bool good = true;
        while (!done && good) {
            good = turn();
        }
        reader.join();
        *busy = turns_of(walls);
        return good && large_good;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return false;
    }
}

void BM_LargeReplies(benchmark::State &state) {
    tesk_bench::TempFolder folder("session_bench_large");
    if (folder.path.empty() || !tesk_bench::PEER_PROGRAM || !FLOOR_PROGRAM) {
        state.SkipWithError(folder.path.empty() ? "no temporary folder" : "the test device was not built");
        return;
    }
    const std::string key = tesk_bench::make_host_key(folder.path);
    if (key.empty()) {
        state.SkipWithError("openssl made no host key");
        return;
    }
    const std::vector<std::string> options = {"--ssh",  "--hostkey",  key, "--user",     USER, "--password",
                                              PASSWORD, "--sessions", "8", "--lifetime", "900"};
    const std::string small_file = folder.path + "/small.xml";
    std::ofstream(small_file) << config_text();
    std::optional<LargeSide> ours[std::size(LARGE_SIZES)];
    std::optional<LargeSide> floors[std::size(LARGE_SIZES)];
    double reply_bytes[std::size(LARGE_SIZES)] = {};
    Turns quiet;
    Turns busy;
    double busy_large_s = -1;
    bool turns_good = false;
    for (auto _ : state) {
        for (size_t k = 0; k < std::size(LARGE_SIZES); k++) {
            const std::string file = folder.path + "/large.xml";
            const std::string text = large_config_text(LARGE_SIZES[k], &large_last);
            reply_bytes[k] = static_cast<double>(text.size());
            std::ofstream(file) << text;
            tesk_bench::Device device(file, options);
            const int port = device.port();
            floors[k] = port > 0 ? floor_large(port, LARGE_REPEATS[k]) : std::nullopt;
            ours[k] = floors[k] ? our_large(port, LARGE_REPEATS[k]) : std::nullopt;
            if (!ours[k]) {
                state.SkipWithError(port <= 0 ? "the device did not start" : "a large reply failed");
                return;
            }
        }
        tesk_bench::Device small(small_file, options);
        tesk_bench::Device large(folder.path + "/large.xml", options);
        const int small_port = small.port();
        const int large_port = large.port();
        turns_good = small_port > 0 && large_port > 0 &&
                     turns_beside_large(small_port, large_port, &quiet, &busy, &busy_large_s);
    }
    if (!turns_good) {
        state.SkipWithError("the second Session's round trips failed");
        return;
    }
    bool peaks_hold = true;
    std::printf("\nlarge get-config replies over SSH; peak: resident growth while the reply came\n");
    for (size_t k = 0; k < std::size(LARGE_SIZES); k++) {
        const LargeSide &o = *ours[k];
        const LargeSide &f = *floors[k];
        const double mb = 1024.0 * 1024.0;
        const bool holds = o.peak <= PEAK_TARGET * reply_bytes[k];
        peaks_hold = peaks_hold && holds;
        std::printf(
            "reply %7.2f MB ours %8.3f s peak %7.1f MB  floor %8.3f s peak %7.1f MB  time x %6.2f  "
            "peak/reply %5.2f  target <= %.0f  %s\n",
            reply_bytes[k] / mb, o.seconds, o.peak / mb, f.seconds, f.peak / mb, o.seconds / f.seconds,
            o.peak / reply_bytes[k], PEAK_TARGET, verdict(holds));
    }
    const bool turns_hold = busy.count > 0 && busy.longest <= LONGEST_TURN;
    std::printf(
        "second Session while %.0f MB arrive and are parsed (%.2f s): %d round trips, median %6.2f ms, "
        "p99 %6.2f ms, longest %7.2f ms  quiet: median %6.2f ms, longest %6.2f ms  median x %5.2f  "
        "target longest <= %.0f ms  %s\n",
        reply_bytes[std::size(LARGE_SIZES) - 1] / (1024.0 * 1024.0), busy_large_s, busy.count,
        busy.median * 1e3, busy.p99 * 1e3, busy.longest * 1e3, quiet.median * 1e3, quiet.longest * 1e3,
        busy.median / quiet.median, LONGEST_TURN * 1e3, verdict(turns_hold));
    state.counters["reply_100mb_s"] = ours[std::size(LARGE_SIZES) - 1]->seconds;
    state.counters["reply_100mb_peak_mb"] = ours[std::size(LARGE_SIZES) - 1]->peak / (1024.0 * 1024.0);
    state.counters["busy_longest_ms"] = busy.longest * 1e3;
    char label[128];
    std::snprintf(label, sizeof label, "targets: peak %s, second Session %s", verdict(peaks_hold),
                  verdict(turns_hold));
    state.SetLabel(label);
}
BENCHMARK(BM_LargeReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    // The engine's work folder, and the known-hosts file in it, stay out of the user's home.
    tesk_bench::TempFolder home("session_bench_home");
    if (home.path.empty() || setenv("HOME", home.path.c_str(), 1) != 0) {
        std::fprintf(stderr, "no temporary home folder\n");
        return 1;
    }
    const std::string modpath = tesk_bench::fixture_dir("ietf") + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
    engine = tesk_bench::start_engine(true);
    if (!engine) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    if (argc == 6 && std::string(argv[1]) == "--body") {
        const int status = body_child(std::atoi(argv[2]), argv[3], static_cast<uint32_t>(std::atoi(argv[4])),
                                      static_cast<BodyForm>(std::atoi(argv[5])));
        engine.reset();
        return status;
    }
    if (argc == 4 && std::string(argv[1]) == "--body-netconf") {
        const int status = body_netconf_child(std::atoi(argv[2]), static_cast<BodyForm>(std::atoi(argv[3])));
        engine.reset();
        return status;
    }
    if (argc == 3 && std::string(argv[1]) == "--memory") {
        const int status = memory_child(std::atoi(argv[2]));
        engine.reset();
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine.reset();
    return 0;
}
