// Sessions of the session API against the test device's SSH endpoint (tests/peers/netconf_peer,
// password login), beside python3's ncclient on the same device run, in rounds that take turns:
//
//   open     connect, hello and close, one session after another: a Session from a
//            NetconfSessionFactory, dropped at once; ncclient's manager.connect and close_session
//   command  get-config round trips on one open session: rawCommandAndReply("get-config
//            source=running"), its text and value tree checked; ncclient's get_config
//   memory   resident memory per open session with 100 open at once, over the process as it was
//            before they were opened, in a fresh process on both sides (ours a child run of this
//            program), one session opened and closed first so that start-up costs count on neither
//
// Every round starts a fresh device; in it ncclient runs first (a python3 process timing each
// operation itself, so that its start-up does not count), then ours. Rates are one over the
// median operation time, CPU time per operation beside them (ours: this process, its I/O thread
// included); each round's ratio is ours over ncclient's, and the result the median of the rounds.
// Targets: open at least 1.5x ncclient's rate, command at least 2x, memory per session at most
// ncclient's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmx_init.h"
#include "qrn_yangapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using tesk_bench::median_of;

constexpr int ROUNDS = 5;
constexpr int OPENS = 20;
constexpr int COMMANDS = 100;
constexpr int MEMORY_SESSIONS = 100;
constexpr int CONFIG_ENTRIES = 10;
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";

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
    double memory = -1;
};

// ---- ncclient

const char *NCCLIENT_SCRIPT = R"(import os, sys, time
from ncclient import manager
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
opens, commands, sessions = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
def connect():
    return manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                           allow_agent=False, look_for_keys=False, timeout=20)
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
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
before = rss()
held = [connect() for i in range(sessions)]
print("memory %.0f" % ((rss() - before) / sessions))
for m in held:
    m.close_session()
)";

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
         std::to_string(OPENS), std::to_string(COMMANDS), std::to_string(MEMORY_SESSIONS)},
        std::chrono::seconds(300));
    Side s;
    if (!out || out->status != 0 || !read_times(out->out, "open", OPENS, &s.open_s, &s.open_cpu) ||
        !read_times(out->out, "command", COMMANDS, &s.command_s, &s.command_cpu)) {
        return std::nullopt;
    }
    const size_t at = out->out.find("memory ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    s.memory = std::atof(out->out.c_str() + at + 7);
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
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Resident bytes per session of a child run of this program; -1 when it failed.
double our_memory(int port) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return -1;
    }
    const auto out =
        tesk_test::run_program_output({self, "--memory", std::to_string(port)}, std::chrono::seconds(300));
    const size_t at = out && out->status == 0 ? out->out.find("memory ") : std::string::npos;
    return at == std::string::npos ? -1 : std::atof(out->out.c_str() + at + 7);
}

std::optional<Side> our_round(int port) {
    const tesk::NetconfSessionFactory f = factory(port);
    Side s;
    try {
        { const tesk::Session warm(f); }  // first-use allocations and the host key's first record
        std::vector<double> walls;
        std::vector<double> cpus;
        for (int i = 0; i < OPENS; i++) {
            const auto t = Clock::now();
            const double c = tesk_bench::cpu_seconds();
            { tesk::Session session(f); }
            walls.push_back(std::chrono::duration<double>(Clock::now() - t).count());
            cpus.push_back(tesk_bench::cpu_seconds() - c);
        }
        s.open_s = median_of(walls);
        s.open_cpu = median_of(cpus);
        walls.clear();
        cpus.clear();
        {
            const tesk::Session session(f);
            for (int i = 0; i < COMMANDS; i++) {
                const auto t = Clock::now();
                const double c = tesk_bench::cpu_seconds();
                if (!get_config(session)) {
                    return std::nullopt;
                }
                walls.push_back(std::chrono::duration<double>(Clock::now() - t).count());
                cpus.push_back(tesk_bench::cpu_seconds() - c);
            }
        }
        s.command_s = median_of(walls);
        s.command_cpu = median_of(cpus);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return std::nullopt;
    }
    s.memory = our_memory(port);
    return s.memory > 0 ? std::optional<Side>(s) : std::nullopt;
}

// ---- the rounds

struct Result {
    Side ours;
    Side theirs;
    double open_ratio = -1;     // our rate over ncclient's
    double command_ratio = -1;  // the same
    double memory_ratio = -1;   // our bytes per session over ncclient's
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
    std::vector<Side> theirs;
    std::vector<double> open_ratio;
    std::vector<double> command_ratio;
    std::vector<double> memory_ratio;
    for (int round = 0; round < ROUNDS; round++) {
        tesk_bench::Device device(config_file, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                                PASSWORD, "--sessions", "256", "--lifetime", "900"});
        const int port = device.port();
        const std::optional<Side> t = port > 0 ? ncclient_round(*python, port) : std::nullopt;
        const std::optional<Side> o = t ? our_round(port) : std::nullopt;
        if (!t || !o) {
            r.failed = port <= 0 ? "the device did not start"
                       : !t      ? "ncclient's round failed"
                                 : "our round failed";
            return r;
        }
        theirs.push_back(*t);
        ours.push_back(*o);
        open_ratio.push_back(t->open_s / o->open_s);
        command_ratio.push_back(t->command_s / o->command_s);
        memory_ratio.push_back(o->memory / t->memory);
    }
    const auto med = [](const std::vector<Side> &sides, double Side::*field) {
        std::vector<double> v;
        for (const Side &s : sides) {
            v.push_back(s.*field);
        }
        return median_of(v);
    };
    for (double Side::*field :
         {&Side::open_s, &Side::open_cpu, &Side::command_s, &Side::command_cpu, &Side::memory}) {
        r.ours.*field = med(ours, field);
        r.theirs.*field = med(theirs, field);
    }
    r.open_ratio = median_of(open_ratio);
    r.command_ratio = median_of(command_ratio);
    r.memory_ratio = median_of(memory_ratio);
    return r;
}

void BM_Sessions(benchmark::State &state) {
    tesk_bench::TempFolder folder("session_bench");
    if (folder.path.empty() || !tesk_bench::PEER_PROGRAM) {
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
    state.counters["open_per_s"] = 1 / r.ours.open_s;
    state.counters["ncclient_open_per_s"] = 1 / r.theirs.open_s;
    state.counters["command_per_s"] = 1 / r.ours.command_s;
    state.counters["ncclient_command_per_s"] = 1 / r.theirs.command_s;
    state.counters["session_kb"] = r.ours.memory / 1024;
    state.counters["ncclient_session_kb"] = r.theirs.memory / 1024;
    const auto verdict = [](bool holds) { return holds ? "holds" : "MISSED"; };
    char label[256];
    std::snprintf(label, sizeof label,
                  "targets: open >= 1.5x ncclient (%.2f %s), command >= 2x (%.2f %s), memory <= 1x (%.2f %s)",
                  r.open_ratio, verdict(r.open_ratio >= 1.5), r.command_ratio, verdict(r.command_ratio >= 2),
                  r.memory_ratio, verdict(r.memory_ratio <= 1));
    state.SetLabel(label);
    std::printf(
        "\nmedians of %d rounds, ours beside ncclient on the same device run:\n"
        "  connect+hello+close  %7.1f/s (CPU %6.0f us)   ncclient %7.1f/s (CPU %6.0f us)\n"
        "  get-config           %7.1f/s (CPU %6.0f us)   ncclient %7.1f/s (CPU %6.0f us)\n"
        "  memory per session   %7.0f KB                  ncclient %7.0f KB (%d open)\n%s\n",
        ROUNDS, 1 / r.ours.open_s, r.ours.open_cpu * 1e6, 1 / r.theirs.open_s, r.theirs.open_cpu * 1e6,
        1 / r.ours.command_s, r.ours.command_cpu * 1e6, 1 / r.theirs.command_s, r.theirs.command_cpu * 1e6,
        r.ours.memory / 1024, r.theirs.memory / 1024, MEMORY_SESSIONS, label);
}
BENCHMARK(BM_Sessions)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    if (yangapi_start(TRUE, TRUE) != NO_ERR) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--memory") {
        const int status = memory_child(std::atoi(argv[2]));
        yangapi_stop();
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    yangapi_stop();
    return 0;
}
