// sget of a large reply: the test device (tests/peers/netconf_peer over SSH) holds a list of
// ENTRIES entries under one top-level container beside another top-level node, and each
// request reads the container through a subtree filter:
//   ours      `sget /interfaces` through Session::rawCommandAndReply on one open session, the
//             reply's value tree kept and checked to hold every entry
//   ncclient  python3's ncclient `get` with the same subtree filter (its poll at 1 ms), the
//             reply parsed and its entries counted
// One process, as the desktop program runs the engine (its I/O thread, program mode 4). Each
// side reports wall and CPU time per request; medians of ROUNDS paired rounds, ncclient first
// in each, the ratio the median of each round's own ratio.
// Target: ours at least ncclient's rate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod_load.h"
#include "val.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each round starts a new device and takes one timing from each side, so with REQUESTS at 3 each
// side reads the container nine times in a full run.
constexpr int ROUNDS = 3;
constexpr int REQUESTS = 3;
// Sets how many entries the config file gets and also what both sides must count in a reply; any
// other count fails the round.
constexpr int ENTRIES = 100000;
// Text rather than a number because it travels as a command-line argument, which the script turns
// into a float.
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";
// Written into the device's config and into ncclient's filter. The two must agree, or the filter
// would select nothing.
constexpr const char *IF_NS = "urn:ietf:params:xml:ns:yang:ietf-interfaces";

using tesk_bench::Timing;

// Run with -c, so sys.argv[1] is the first argument after the script text: port, user, password,
// request count, poll interval, namespace. The clocks start once the session is open, so the
// connect is not counted. It prints one line: wall seconds per request, CPU seconds per request,
// entry count.
const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[5])
flt = ("subtree", '<interfaces xmlns="%s"/>' % sys.argv[6])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=120) as m:
    n = int(sys.argv[4])
    t, c = time.monotonic(), time.process_time()
    for i in range(n):
        entries = len(m.get(filter=flt).data_ele[0])
    print("%.9f %.9f %d" % ((time.monotonic() - t) / n, (time.process_time() - c) / n, entries))
)";

// Runs the script in its own process, with 900 seconds allowed for the whole of it, connect
// included. Every failure comes back as nullopt, so a caller never sees a partly filled Timing.
std::optional<Timing> ncclient_get(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output({python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER,
                                                    PASSWORD, std::to_string(REQUESTS), NCCLIENT_TICK, IF_NS},
                                                   std::chrono::seconds(900));
    Timing t;
    int entries = 0;
    // The tests run left to right: out is checked before it is used, and the three values are read
    // in the order the script prints them. Short or garbled output fails the extraction.
    if (!out || out->status != 0 || !(std::istringstream(out->out) >> t.wall >> t.cpu >> entries) ||
        entries != ENTRIES) {
        return std::nullopt;
    }
    return t;
}

// The entries of the reply's interfaces container.
int entries_of(const val_value_t *reply) {
    // A missing reply, data node or container each passes a null on to the next step, so the count
    // ends at 0 and the caller's comparison with ENTRIES fails.
    const val_value_t *data =
        reply ? val_find_child(reply, nullptr, reinterpret_cast<const xmlChar *>("data")) : nullptr;
    const val_value_t *top = data ? val_get_first_child(data) : nullptr;
    int count = 0;
    for (const val_value_t *entry = top ? val_get_first_child(top) : nullptr; entry;
         entry = val_get_next_child(entry)) {
        count++;
    }
    return count;
}

// Gives the mean time of REQUESTS sgets on one session. An exception from the engine is printed
// and becomes nullopt, the same result as a wrong reply.
std::optional<Timing> our_sget(int port) {
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    f.mConnectTimeout = std::chrono::seconds(20);
    try {
        // The session is opened before the clocks are read, to match the script, which also leaves
        // its connect out.
        const tesk::Session session(f);
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        for (int i = 0; i < REQUESTS; i++) {
            tesk::Session::reply_t *reply = session.rawCommandAndReply(tesk::xstring("sget /interfaces"));
            // The count stays inside the timed part because the script counts its entries there
            // too. It reads reply->value, so it has to come before freeReply.
            const bool good = reply && !reply->error && entries_of(reply->value) == ENTRIES;
            // Freed before good is tested, so the early return does not leak the reply.
            tesk::Session::freeReply(reply);
            if (!good) {
                return std::nullopt;
            }
        }
        // Totals are divided by the request count: 1.5 s for 3 requests gives 0.5 s each.
        return Timing{std::chrono::duration<double>(Clock::now() - t).count() / REQUESTS,
                      (tesk_bench::cpu_seconds() - c) / REQUESTS};
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sget_bench: %s\n", e.what());
        return std::nullopt;
    }
}

void BM_SgetLargeReply(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("sget_bench");
        // The private home has to be in place before the engine starts below, and dir outlives
        // everything that uses its path.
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
        if (!tesk_bench::load_engine_module("ietf-interfaces")) {
            state.SkipWithError("ietf-interfaces did not load");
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
        const std::string config = dir.path + "/config.xml";
        {
            // The stream lives in its own block so that it is flushed and closed before a device
            // is given the file.
            std::ofstream out(config);
            out << "<interfaces xmlns=\"" << IF_NS << "\">";
            for (int i = 0; i < ENTRIES; i++) {
                out << "<interface><name>if-" << i << "</name></interface>";
            }
            // A second top-level node gives the subtree filter something to leave out.
            out << "</interfaces><other xmlns=\"urn:example:other\"><name>left out</name></other>";
        }
        std::printf("\n%d entries; medians of %d rounds of %d requests\n", ENTRIES, ROUNDS, REQUESTS);
        tesk_bench::PairedTimings pairs;
        for (int round = 0; round < ROUNDS; round++) {
            // Both sides of a round talk to this same device, and it is destroyed at the end of
            // the round.
            tesk_bench::Device device(config, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                               PASSWORD, "--sessions", "4", "--lifetime", "1800"});
            const int port = device.port();
            const std::optional<Timing> t = port > 0 ? ncclient_get(python, port) : std::nullopt;
            // Our side runs only when ncclient produced a timing. A value in o therefore means t
            // has one too, which is why the test below looks at o alone before both are
            // dereferenced.
            const std::optional<Timing> o = t ? our_sget(port) : std::nullopt;
            if (!o) {
                std::printf("sget           %s\n", port <= 0 ? "the device did not start"
                                                   : !t      ? "ncclient's round failed"
                                                             : "our round failed");
                // Stops the rounds, but those already added are still reported below.
                break;
            }
            pairs.add(*o, *t);
        }
        if (!pairs.empty()) {
            // Ours over ncclient in rate, so higher is better. The rates printed are 1 / wall: 0.5
            // s per request shows as 2.00/s.
            const double ratio = pairs.speedup();
            std::printf(
                "sget           ours %7.2f/s (CPU %7.1f ms)  ncclient %7.2f/s (CPU %7.1f ms)  rate x %5.2f  "
                "target >= 1: %s\n",
                1 / pairs.ours().wall, pairs.ours().cpu * 1e3, 1 / pairs.peer().wall, pairs.peer().cpu * 1e3,
                ratio, ratio >= 1 ? "holds" : "MISSED");
            state.counters["sget_ratio"] = ratio;
        }
    }
}
// One iteration, since the body does its own rounds and starts an engine each time it runs.
BENCHMARK(BM_SgetLargeReply)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
