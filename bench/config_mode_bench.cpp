// Configure mode in manual mode against the test device over SSH: N lines that each name a list
// entry with a leaf, then "apply", through Session::rawCommandAndReply on one open session,
// beside python3's ncclient sending the same <edit-config> the device recorded from ours to a
// second empty device; medians of paired runs, CPU beside wall.
// Targets: at N = 10,000 at most 2x ncclient's time; the cost per line at 10,000 within 1.5x of
// the cost at 1,000. On demand: run it by hand.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "log.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod_load.h"
#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *USER = "bench";
const char *PASSWORD = "config-Bench-3";

// Loaded by the engine and handed to each device as --module, so both ends share one schema. The
// lines built in ours() rely on these names: in "sys iface e7 mtu 1007" the word after the list
// name is its key.
const char *MODULE = R"(module cfg-bench {
  namespace "urn:example:cfg-bench";
  prefix cb;
  container sys {
    list iface {
      key name;
      leaf name { type string; }
      leaf mtu { type uint16; }
    }
  }
}
)";

// Sends the <config> of a recorded <edit-config> once; prints wall and CPU seconds.
const char *NCCLIENT_SCRIPT = R"(import sys, time, traceback
from ncclient import manager
from lxml import etree
port, user, password, path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
doc = etree.parse(path, etree.XMLParser(remove_blank_text=True))
config = next((e for e in doc.iter() if isinstance(e.tag, str) and etree.QName(e).localname == "config"), None)
if config is None or len(config) == 0:
    print("no <config> in", path)
    sys.exit(1)
config.tag = "{urn:ietf:params:xml:ns:netconf:base:1.0}config"
with manager.connect(host="127.0.0.1", port=port, username=user, password=password, hostkey_verify=False,
                     allow_agent=False, look_for_keys=False, timeout=600) as m:
    t, c = time.monotonic(), time.process_time()
    try:
        m.edit_config(target="running", config=config, default_operation="merge")
    except Exception:
        traceback.print_exc(file=sys.stdout)
        print(etree.tostring(config)[:400])
        sys.exit(1)
    print(time.monotonic() - t, time.process_time() - c)
)";

using tesk_bench::Timing;

// Our side: "config term", N entry lines, "apply", "exit"; the time from the first entry line
// to the apply's reply.
std::optional<Timing> ours(int port, int n) {
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    f.mConnectTimeout = std::chrono::seconds(20);
    try {
        const tesk::Session session(f);
        session.rawCommand(tesk::xstring("$$config-edit-mode = manual"));
        session.rawCommand(tesk::xstring("config term"));
        // Both clocks start once the session is open and "config term" has been sent, so
        // connecting and entering the mode stay outside the result, just as manager.connect does
        // in the ncclient script.
        const auto t = Clock::now();
        const double c = tesk_bench::cpu_seconds();
        std::string line;
        for (int i = 0; i < n; i++) {
            // Each i gives a new key, so N lines make N entries, while the mtu cycles within
            // uint16 range: i = 499 gives 1499 and i = 500 gives 1000 again.
            line = "sys iface e" + std::to_string(i) + " mtu " + std::to_string(1000 + i % 500);
            session.rawCommand(tesk::xstring(line));
        }
        tesk::Session::reply_t *reply = session.rawCommandAndReply(tesk::xstring("apply"));
        // Read before the reply is freed. A missing reply counts as a failure, just like one that
        // carries an error.
        const bool good = reply && !reply->error;
        tesk::Session::freeReply(reply);
        // Filled in the order wall, CPU, and taken before "exit" so that leaving the mode is not
        // counted. A failed apply still goes through "exit" before the empty result is returned.
        const Timing out{std::chrono::duration<double>(Clock::now() - t).count(),
                         tesk_bench::cpu_seconds() - c};
        session.rawCommand(tesk::xstring("exit"));
        return good ? std::optional<Timing>(out) : std::nullopt;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "config_mode_bench: %s\n", e.what());
        return std::nullopt;
    }
}

// Runs the script in a separate python3 process and reads the wall and CPU seconds it prints;
// interpreter start and imports fall outside them. The 900 second limit exceeds the 600 second
// timeout given to ncclient, so a stalled request can still end as a Python error whose text is
// captured.
std::optional<Timing> theirs(const std::string &python, int port, const std::string &request) {
    const auto out = tesk_test::run_program_output(
        {python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER, PASSWORD, request},
        std::chrono::seconds(900));
    Timing t;
    // The order of the tests matters: out is dereferenced only once it is known to hold a result,
    // and the numbers are parsed only after exit status 0. Output without two leading numbers
    // fails too.
    if (!out || out->status != 0 || !(std::istringstream(out->out) >> t.wall >> t.cpu)) {
        std::fprintf(stderr, "config_mode_bench: ncclient: %s\n", out ? out->out.c_str() : "did not run");
        return std::nullopt;
    }
    return t;
}

// The last <edit-config> the device recorded.
std::string last_edit(const std::string &records) {
    // The scan expects files numbered from 1 and ends at the first number without one. With 1.xml
    // to 4.xml present and the only edit in 3.xml, found ends as 3.xml. Without a match it stays
    // empty, which the caller tests.
    std::string found;
    for (int i = 1; std::filesystem::exists(records + "/" + std::to_string(i) + ".xml"); i++) {
        std::ifstream in(records + "/" + std::to_string(i) + ".xml");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("<edit-config") != std::string::npos) {
            found = records + "/" + std::to_string(i) + ".xml";
        }
    }
    return found;
}

void BM_ConfigMode(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("config_mode_bench");
        if (!tesk_bench::use_private_engine_home(dir.path, false)) {
            state.SkipWithError("no private home folder");
            return;
        }
        const std::optional<std::string> python = tesk_bench::ncclient_python();
        const std::string key = tesk_bench::make_host_key(dir.path);
        if (!python || key.empty() || !tesk_bench::PEER_PROGRAM) {
            state.SkipWithError("no ncclient, host key or test device");
            return;
        }
        tesk::Session::_ensureBridges();
        const auto engine = tesk_bench::start_engine(true, true);
        if (!engine) {
            state.SkipWithError("the engine did not start");
            return;
        }
        const std::string module = dir.path + "/cfg-bench.yang";
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before the engine, and later the devices, read it.
        std::ofstream(module) << MODULE;
        if (!tesk_bench::load_engine_module(module.c_str())) {
            state.SkipWithError("the module did not load");
            return;
        }
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        // -1 marks a size without a result. Slots fill in order of success: if N = 1000 fails, the
        // figure for 10000 lands in slot 0, slot 1 stays -1 and no growth is computed.
        double per_line[2] = {-1, -1};
        int slot = 0;
        for (const int n : {1000, 10000}) {
            // Paired runs: each pair starts two empty devices, ours sends the edit to the first and
            // ncclient the very request the first recorded to the second, so both write the same
            // entries into the same empty store.
            const int pairs = n == 1000 ? 5 : 3;
            tesk_bench::PairedTimings timings;
            std::string why;
            for (int pair = 0; pair < pairs && why.empty(); pair++) {
                // Keeps the files of each run apart, as in records-ours1000-0 for the first pair.
                // last_edit() counts from 1, so a shared folder could hand it a request from
                // another run.
                const std::string tag = std::to_string(n) + "-" + std::to_string(pair);
                const auto start_device = [&](const std::string &side) {
                    const std::string config = dir.path + "/config-" + side + tag + ".xml";
                    std::ofstream(config) << "<sys xmlns=\"urn:example:cfg-bench\"/>";
                    const std::string records = dir.path + "/records-" + side + tag;
                    std::filesystem::create_directory(records);
                    return std::make_pair(
                        std::make_unique<tesk_bench::Device>(
                            config, std::vector<std::string>{"--ssh", "--hostkey", key, "--user", USER,
                                                             "--password", PASSWORD, "--sessions", "16",
                                                             "--lifetime", "1800", "--features", "writable",
                                                             "--module", module, "--record", records}),
                        records);
                };
                auto [mine, my_records] = start_device("ours");
                auto [other, other_records] = start_device("theirs");
                const int my_port = mine->port();
                const int other_port = other->port();
                if (my_port <= 0 || other_port <= 0) {
                    why = "the device did not start";
                    break;
                }
                // Ours has to run first, because the request its device records is ncclient's
                // input. If it fails or no edit was recorded, theirs() is not started and t stays
                // empty.
                const std::optional<Timing> o = ours(my_port, n);
                const std::string request = o ? last_edit(my_records) : std::string();
                const std::optional<Timing> t =
                    request.empty() ? std::nullopt : theirs(*python, other_port, request);
                if (!o || !t) {
                    why = !o ? "our run failed" : "ncclient's run failed";
                    break;
                }
                timings.add(*o, *t);
            }
            // One failed pair discards the whole size, including pairs already added, but the loop
            // still goes on to the next N.
            if (!why.empty()) {
                std::printf("N=%-6d %s\n", n, why.c_str());
                continue;
            }
            const double ow = timings.ours().wall;
            const double ratio = timings.slowdown();
            per_line[slot++] = ow / n;
            std::printf(
                "N=%-6d %d pairs, medians: ours %8.3f s (CPU %8.3f s, %7.1f us a line)  ncclient %8.3f s "
                "(CPU %8.3f s)  time x %6.2f%s\n",
                n, pairs, ow, timings.ours().cpu, ow / n * 1e6, timings.peer().wall, timings.peer().cpu,
                ratio, n == 10000 ? (ratio <= 2 ? "  target <= 2: holds" : "  target <= 2: MISSED") : "");
            state.counters["ratio_" + std::to_string(n)] = ratio;
        }
        if (per_line[0] > 0 && per_line[1] > 0) {
            // For example, 400 us a line at 1000 and 520 us at 10000 give 1.30, which holds. A
            // line cost proportional to N would give about 10.
            const double growth = per_line[1] / per_line[0];
            std::printf("per line at 10000 / at 1000: %5.2f  target <= 1.5: %s\n", growth,
                        growth <= 1.5 ? "holds" : "MISSED");
            state.counters["per_line_growth"] = growth;
        }
    }
}
// One iteration holds the whole comparison with its own repeats. The time the library reports also
// covers engine and device start-up, so the results to read are the printed lines and the
// counters.
BENCHMARK(BM_ConfigMode)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
