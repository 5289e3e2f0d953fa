// Module autoload at connect: the test device (tests/peers/netconf_peer over SSH, --library)
// implements MODULES generated modules the engine lacks.
//   cold      ours: a Session opens with empty caches and is timed until its record is idle
//             again with every module fetched (<get-schema>), cached and compiled into the
//             session; theirs: ncclient's get_schema of the same modules (its poll at 1 ms),
//             written to files, then yanglint compiling them (the request is built by hand:
//             ncclient's get_schema names the format without its module's namespace, which the
//             device refuses)
//   cached    ours: the same open with both caches filled (no YANG-library request, no
//             <get-schema>), compiled from the cache; theirs: yanglint compiling the modules plus
//             our open of the same device with autoload off
// One process, as the desktop program runs the engine (its I/O thread, program mode 4). Wall
// and CPU time per connect; medians of ROUNDS paired rounds, theirs first in each, the ratio the
// median of each round's own ratio. Targets: cold at most 1.5x theirs, cached at most 1.2x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "mgr_io.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "quarn_vars.h"
#include "session_cb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 3;
constexpr int MODULES = 50;
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";

using tesk_bench::Timing;

Timing operator+(const Timing &a, const Timing &b) {
    return {a.wall + b.wall, a.cpu + b.cpu};
}

std::string module_name(int i) {
    return "ab-m" + std::to_string(i);
}

// A module of some size: typedefs, a grouping used twice, a list and leaves.
std::string module_text(int i) {
    std::ostringstream out;
    out << "module " << module_name(i) << " {\n  yang-version 1.1;\n  namespace \"urn:bench:ab:" << i
        << "\";\n  prefix m" << i << ";\n  revision 2024-01-02;\n";
    out << "  typedef pct { type uint8 { range \"0..100\"; } }\n";
    out << "  typedef label { type string { length \"1..64\"; pattern \"[a-z][a-z0-9-]*\"; } }\n";
    out << "  grouping counters {\n";
    for (int k = 0; k < 8; k++) {
        out << "    leaf c" << k << " { type uint64; config false; }\n";
    }
    out << "  }\n  container top {\n    list item {\n      key name;\n      leaf name { type label; }\n";
    for (int k = 0; k < 12; k++) {
        out << "      leaf v" << k << " { type pct; default " << k << "; }\n";
    }
    out << "      container in { uses counters; }\n      container out { uses counters; }\n    }\n  }\n}\n";
    return out.str();
}

const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
from lxml import etree
NCM = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"
ncclient.transport.ssh.TICK = float(sys.argv[5])
n = int(sys.argv[4])
t, c = time.monotonic(), time.process_time()
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=120) as m:
    for i in range(n):
        name = "ab-m%d" % i
        req = etree.fromstring('<get-schema xmlns="%s"><identifier>%s</identifier><version>2024-01-02</version>'
                               '<format>yang</format></get-schema>' % (NCM, name))
        text = m.dispatch(req)._root.find("{%s}data" % NCM).text
        with open("%s/%s@2024-01-02.yang" % (sys.argv[6], name), "w") as f:
            f.write(text)
print("%.9f %.9f" % (time.monotonic() - t, time.process_time() - c))
)";

std::optional<Timing> ncclient_fetch(const std::string &python, int port, const std::string &into) {
    const auto out = tesk_test::run_program_output({python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER,
                                                    PASSWORD, std::to_string(MODULES), NCCLIENT_TICK, into},
                                                   std::chrono::seconds(600));
    Timing t;
    if (!out || out->status != 0 || !(std::istringstream(out->out) >> t.wall >> t.cpu)) {
        return std::nullopt;
    }
    return t;
}

// yanglint compiling every module of the folder in one run.
std::optional<Timing> yanglint_compile(const std::string &folder) {
    std::vector<std::string> args{"yanglint", "-p", folder};
    for (int i = 0; i < MODULES; i++) {
        args.push_back(folder + "/" + module_name(i) + "@2024-01-02.yang");
    }
    const tesk_bench::RunResult run = tesk_bench::run_once(args);
    if (run.status != 0) {
        return std::nullopt;
    }
    return Timing{run.seconds, run.cpu};
}

// The record idle again after the hello and its start-up steps.
bool wait_settled(const tesk::Session &session) {
    const auto end = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < end) {
        {
            auto lock = tesk::YangAPI::api_lock();
            const auto *record = static_cast<const session_cb_t *>(session.data()->mscb->engine_scb);
            if (record && record->command_mode == CMD_MODE_NORMAL &&
                session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE && record->post_connect_done) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// One open until settled; with autoload, every generated module must be in the session's list.
std::optional<Timing> our_open(int port, bool autoload) {
    {
        auto lock = tesk::YangAPI::api_lock();
        get_quarn_vars()->session_defaults.autoload = autoload ? TRUE : FALSE;
    }
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    try {
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        const tesk::Session session(f);
        if (!wait_settled(session)) {
            return std::nullopt;
        }
        const Timing timing{std::chrono::duration<double>(Clock::now() - t).count(),
                            tesk_bench::cpu_seconds() - c};
        if (autoload) {
            int found = 0;
            for (const tesk::SessionModule &mod : session.modules()) {
                found += mod.name().str().rfind("ab-m", 0) == 0;
            }
            if (found != MODULES) {
                std::fprintf(stderr, "autoload_bench: %d of %d modules in the session\n", found, MODULES);
                return std::nullopt;
            }
        }
        return timing;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "autoload_bench: %s\n", e.what());
        return std::nullopt;
    }
}

void BM_AutoloadAtConnect(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("autoload_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        const std::string yang = dir.path + "/yang";
        fs::create_directory(yang);
        std::vector<std::string> options{"--ssh", "--hostkey",  "",           "--user",
                                         USER,    "--password", PASSWORD,     "--sessions",
                                         "64",    "--library",  "--lifetime", "1800"};
        for (int i = 0; i < MODULES; i++) {
            std::ofstream(yang + "/" + module_name(i) + "@2024-01-02.yang") << module_text(i);
            options.insert(options.end(), {"--load", module_name(i)});
        }
        const std::string config = dir.path + "/config.xml";
        std::ofstream(config) << "";
        const tesk_bench::NcclientSide side = tesk_bench::ncclient_side(dir.path);
        if (side.missing) {
            state.SkipWithError(side.missing);
            return;
        }
        const std::string &python = side.python;
        const std::string &key = side.key;
        options[2] = key;
        tesk::Session::_ensureBridges();
        std::printf("\n%d modules; medians of %d rounds\n", MODULES, ROUNDS);
        tesk_bench::PairedTimings colds, warms;
        for (int round = 0; round < ROUNDS; round++) {
            // Each round starts with empty caches: a home folder of its own.
            const std::string home = dir.path + "/home" + std::to_string(round);
            const std::string fetched = dir.path + "/fetched" + std::to_string(round);
            fs::create_directory(home);
            fs::create_directory(fetched);
            setenv("HOME", home.c_str(), 1);
            std::vector<std::string> args = options;
            args.insert(args.begin(), {"--yang", tesk_bench::fixture_dir("ietf-all") + ":" + yang});
            tesk_bench::Device device(config, args);
            const int port = device.port();
            const std::optional<Timing> fetch =
                port > 0 ? ncclient_fetch(python, port, fetched) : std::nullopt;
            const std::optional<Timing> lint = fetch ? yanglint_compile(fetched) : std::nullopt;
            const auto engine = lint ? tesk_bench::start_engine(true, true) : nullptr;
            if (engine) {
                engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
                auto lock = tesk::YangAPI::api_lock();
                get_quarn_vars()->autoload_cache = TRUE;
                get_quarn_vars()->autoload_save_cache = TRUE;
            }
            const std::optional<Timing> cold = engine ? our_open(port, true) : std::nullopt;
            const std::optional<Timing> plain = cold ? our_open(port, false) : std::nullopt;
            const std::optional<Timing> warm = plain ? our_open(port, true) : std::nullopt;
            if (!warm) {
                std::printf("round          %s\n", port <= 0 ? "the device did not start"
                                                   : !lint   ? "ncclient or yanglint failed"
                                                             : "our round failed");
                break;
            }
            colds.add(*cold, *fetch + *lint);
            warms.add(*warm, *lint + *plain);
        }
        if (!colds.empty()) {
            const double cold_ratio = colds.slowdown();
            const double warm_ratio = warms.slowdown();
            std::printf(
                "cold           ours %7.1f ms (CPU %7.1f ms)  ncclient+yanglint %7.1f ms (CPU %7.1f ms)  "
                "time x %5.2f"
                "  target <= 1.5: %s\n",
                colds.ours().wall * 1e3, colds.ours().cpu * 1e3, colds.peer().wall * 1e3,
                colds.peer().cpu * 1e3, cold_ratio, cold_ratio <= 1.5 ? "holds" : "MISSED");
            std::printf(
                "cached         ours %7.1f ms (CPU %7.1f ms)  yanglint+plain    %7.1f ms (CPU %7.1f ms)  "
                "time x %5.2f"
                "  target <= 1.2: %s\n",
                warms.ours().wall * 1e3, warms.ours().cpu * 1e3, warms.peer().wall * 1e3,
                warms.peer().cpu * 1e3, warm_ratio, warm_ratio <= 1.2 ? "holds" : "MISSED");
            state.counters["cold_ratio"] = cold_ratio;
            state.counters["cached_ratio"] = warm_ratio;
        }
    }
}
BENCHMARK(BM_AutoloadAtConnect)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
