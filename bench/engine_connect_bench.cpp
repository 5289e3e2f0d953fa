// Connecting and editing through the engine's command lines against the test device
// (tests/peers/netconf_peer over SSH, writable running, one module of its own):
//   connect   ours: `connect` on the default Session until the record is idle again after the
//             hello and its start-up steps (modules autoloaded: the first connect of a round
//             fetches them, the later ones find them cached), then `close-session` outside the
//             time; ncclient: manager.connect, its hello received, then close outside the time
//   merge     ours: `merge target=/bt:top/bt:name value=...` through rawCommandAndReply on the
//             connected default Session, one round trip each; ncclient: edit_config with the
//             same merge on running
// One process, as the desktop program runs the engine (its I/O thread, program mode 4);
// ncclient polls at 1 ms. Each side reports wall and CPU time per operation; medians of ROUNDS
// paired rounds, ncclient first in each, the ratio the median of each round's own ratio.
// Targets: connect rate at least 1.5x ncclient's, merge rate at least 2x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "mgr_io.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod_load.h"
#include "server_cb.h"
#include "session_cb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 3;
constexpr int CONNECTS = 10;
constexpr int MERGES = 200;
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";
// Must equal the namespace spelled out again in MODULE: the start configuration and ncclient's
// merges are built from this constant, while our merges name the node through the prefix bt.
constexpr const char *TOP_NS = "urn:example:bench-top";
constexpr const char *MODULE = R"(module bench-top {
  namespace "urn:example:bench-top";
  prefix bt;
  container top {
    leaf name { type string; }
  }
}
)";

using tesk_bench::Timing;
// Seconds per operation once a round is done: 10 connects taking 0.5 s together leave 0.05 in
// connect.wall. Until it divides them, our_round() uses the connect fields as running sums.
struct Pair {
    Timing connect;
    Timing merge;
};

// The arguments must keep the order ncclient_round() gives them: port, user, password, connects,
// merges, tick, namespace. The merges share one further session, opened before their clocks start.
// The output is two lines, connect then merge, each with mean wall and CPU seconds.
const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[6])
def session():
    return manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                           hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=60)
n, k = int(sys.argv[4]), int(sys.argv[5])
wall = cpu = 0.0
for i in range(n):
    t, c = time.monotonic(), time.process_time()
    m = session()
    wall += time.monotonic() - t
    cpu += time.process_time() - c
    m.close_session()
print("%.9f %.9f" % (wall / n, cpu / n))
with session() as m:
    t, c = time.monotonic(), time.process_time()
    for i in range(k):
        m.edit_config(target="running", default_operation="merge",
                      config='<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><top xmlns="%s">'
                             '<name>v%d</name></top></config>' % (sys.argv[7], i))
    print("%.9f %.9f" % ((time.monotonic() - t) / k, (time.process_time() - c) / k))
)";

std::optional<Pair> ncclient_round(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output(
        {python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER, PASSWORD, std::to_string(CONNECTS),
         std::to_string(MERGES), NCCLIENT_TICK, TOP_NS},
        std::chrono::seconds(600));
    Pair p;
    std::istringstream in(out ? out->out : std::string());
    // Extraction skips white space, so the script's two lines read as four numbers in a row. Fewer
    // than four fail the round, as does a nonzero exit status.
    if (!out || out->status != 0 || !(in >> p.connect.wall >> p.connect.cpu >> p.merge.wall >> p.merge.cpu)) {
        return std::nullopt;
    }
    return p;
}

// The default record back in command mode 1 and conn-idle with its start-up steps done (true),
// or dropped (false).
bool wait_connected(void) {
    // Each turn holds the API lock only within the inner block and gives it up before sleeping;
    // keeping it would shut out other users of the lock while the record has to move on. The 100
    // us pause also limits how finely the connect time is resolved.
    for (;;) {
        {
            auto lock = tesk::YangAPI::api_lock();
            const session_cb_t *rec =
                find_session_cb(get_default_server_cb(), reinterpret_cast<const xmlChar *>("default"));
            const mgr_io_state_t state = rec ? session_cb_get_state(rec) : MGR_IO_ST_NONE;
            // The idle state alone is not enough, since the record can be idle before its start-up
            // steps are done. Without a record the state is MGR_IO_ST_NONE, so the first test
            // fails and rec is not followed.
            if (state == MGR_IO_ST_CONN_IDLE && rec->command_mode == CMD_MODE_NORMAL &&
                rec->post_connect_done) {
                return true;
            }
            // Relies on the order of the enum values: from MGR_IO_ST_CONNECT through
            // MGR_IO_ST_CONN_RPYWAIT the connection is still being worked on and polling goes on,
            // while a state outside that range ends the wait as dropped.
            if (state < MGR_IO_ST_CONNECT || state > MGR_IO_ST_CONN_RPYWAIT) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Waits up to 20 seconds for the default record to be idle without a connection. Unlike in
// wait_connected(), a record that is not found does not end the wait; it is looked up again on the
// next turn.
bool wait_idle(void) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        {
            auto lock = tesk::YangAPI::api_lock();
            const session_cb_t *rec =
                find_session_cb(get_default_server_cb(), reinterpret_cast<const xmlChar *>("default"));
            if (rec && session_cb_get_state(rec) == MGR_IO_ST_IDLE) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Times the connects one by one, then the merges as one block on the last session. A failed
// connect or merge, or an exception, gives an empty result, so no partial means reach the medians.
std::optional<Pair> our_round(int port) {
    const std::string connect = "connect server=127.0.0.1 user=" + std::string(USER) +
                                " password=" + PASSWORD + " ncport=" + std::to_string(port);
    try {
        const tesk::Session def = tesk::Session::defaultSession();
        Pair p{{0, 0}, {0, 0}};
        for (int i = 0; i < CONNECTS; i++) {
            const auto t = Clock::now();
            const double c = tesk_bench::cpu_seconds();
            (void)def.rawCommand(tesk::xstring(connect));
            if (!wait_connected()) {
                return std::nullopt;
            }
            p.connect.wall += std::chrono::duration<double>(Clock::now() - t).count();
            p.connect.cpu += tesk_bench::cpu_seconds() - c;
            // With 10 connects, i = 0 to 8 close their session and the tenth stays open for the
            // merges. Waiting for idle keeps the next connect from starting while the old session
            // is still closing, and falls outside the clocks.
            if (i + 1 < CONNECTS) {
                (void)def.rawCommand(tesk::xstring("close-session"));
                if (!wait_idle()) {
                    return std::nullopt;
                }
            }
        }
        p.connect.wall /= CONNECTS;
        p.connect.cpu /= CONNECTS;
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        // The value changes on each turn, v0 to v199, so no merge repeats the stored one.
        // ncclient's merges on the same device ended at v199, so even our v0 is a change.
        for (int i = 0; i < MERGES; i++) {
            const std::string line = "merge target=/bt:top/bt:name value=v" + std::to_string(i);
            tesk::Session::reply_t *reply = def.rawCommandAndReply(tesk::xstring(line));
            const bool good = reply && !reply->error;
            tesk::Session::freeReply(reply);
            if (!good) {
                return std::nullopt;
            }
        }
        // The loop is timed once as a whole and divided, so 0.5 s over 200 merges becomes 2.5 ms
        // each. This includes building each command line and freeing each reply.
        p.merge = {std::chrono::duration<double>(Clock::now() - t).count() / MERGES,
                   (tesk_bench::cpu_seconds() - c) / MERGES};
        (void)def.rawCommand(tesk::xstring("close-session"));
        (void)wait_idle();
        return p;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "engine_connect_bench: %s\n", e.what());
        return std::nullopt;
    }
}

void BM_ConnectAndMerge(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("engine_connect_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        const std::string module = dir.path + "/bench-top.yang";
        const std::string config = dir.path + "/config.xml";
        std::ofstream(module) << MODULE;
        std::ofstream(config) << "<top xmlns=\"" << TOP_NS << "\"><name>start</name></top>";
        tesk::Session::_ensureBridges();
        const auto engine = tesk_bench::start_engine(true, true);
        if (!engine) {
            state.SkipWithError("the engine did not start");
            return;
        }
        if (!tesk_bench::load_engine_module(module.c_str())) {
            state.SkipWithError("the bench module did not load");
            return;
        }
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        const tesk_bench::NcclientSide side = tesk_bench::ncclient_side(dir.path);
        if (side.missing) {
            state.SkipWithError(side.missing);
            return;
        }
        const std::string &python = side.python;
        const std::string &key = side.key;
        std::printf("\nmedians of %d rounds: %d connects, %d merges each\n", ROUNDS, CONNECTS, MERGES);
        tesk_bench::PairedTimings connects, merges;
        for (int round = 0; round < ROUNDS; round++) {
            // A new device for each round starts again from the configuration file, whose name
            // value "start" lies outside the v0 to v199 series. It is destroyed when the round's
            // scope ends.
            tesk_bench::Device device(
                config, {"--ssh", "--hostkey", key, "--user", USER, "--password", PASSWORD, "--sessions",
                         "64", "--features", "writable", "--module", module, "--lifetime", "1800"});
            const int port = device.port();
            // Each step runs only if the one before it succeeded, so an empty o stands for a
            // failure at any of the three. The message below tells them apart by testing port,
            // then t.
            const std::optional<Pair> t = port > 0 ? ncclient_round(python, port) : std::nullopt;
            const std::optional<Pair> o = t ? our_round(port) : std::nullopt;
            if (!o) {
                std::printf("round          %s\n", port <= 0 ? "the device did not start"
                                                   : !t      ? "ncclient's round failed"
                                                             : "our round failed");
                // Stops further rounds but keeps the finished ones: if the third fails, the
                // medians below come from two, although the heading still names ROUNDS.
                break;
            }
            connects.add(o->connect, t->connect);
            merges.add(o->merge, t->merge);
        }
        // No finished round means no medians to divide by, so nothing is printed and no counters
        // are set.
        if (!connects.empty()) {
            const double connect_ratio = connects.speedup();
            const double merge_ratio = merges.speedup();
            std::printf(
                "connect        ours %7.2f/s (CPU %7.2f ms)  ncclient %7.2f/s (CPU %7.2f ms)  rate x %5.2f  "
                "target >= 1.5: %s\n",
                1 / connects.ours().wall, connects.ours().cpu * 1e3, 1 / connects.peer().wall,
                connects.peer().cpu * 1e3, connect_ratio, connect_ratio >= 1.5 ? "holds" : "MISSED");
            // Mean seconds turn into a rate by inversion: 0.0025 s a merge prints as 400.0/s,
            // while CPU time is scaled to milliseconds.
            std::printf(
                "merge          ours %7.1f/s (CPU %7.3f ms)  ncclient %7.1f/s (CPU %7.3f ms)  rate x %5.2f  "
                "target >= 2: %s\n",
                1 / merges.ours().wall, merges.ours().cpu * 1e3, 1 / merges.peer().wall,
                merges.peer().cpu * 1e3, merge_ratio, merge_ratio >= 2 ? "holds" : "MISSED");
            state.counters["connect_ratio"] = connect_ratio;
            state.counters["merge_ratio"] = merge_ratio;
        }
    }
}
// A single iteration, because the rounds inside already do the repeating; the time reported for it
// includes set-up and ncclient's share.
BENCHMARK(BM_ConnectAndMerge)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
