// A test suite's run in the engine's own command loop: STEPS data steps, each a <get-config> of
// ENTRIES ietf-interfaces entries from the test device (tests/peers/netconf_peer over SSH),
// checked against the step's "record" file, as the suite tests run it: program mode 1 with
// arguments, batch mode, --run-command="test-suite run-all log=L", YangAPI::run until the run
// ends with the suite. This program runs that as a process of its own (--suite HOME SUITES LOG),
// once untimed to write the record files, then in paired rounds beside python3's ncclient (its
// poll at 1 ms) fetching the same STEPS replies from the same device into files, ncclient first
// in each round. Process against process, each with its connect and start-up; wall and CPU time
// of each side, the ratio the median of the rounds' own ratios.
// Target: the suite at most 1.5x ncclient's time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "netconf_device.h"
#include "peer_run.h"
#include "qmxmod_load.h"

namespace {

constexpr int STEPS = 200;
constexpr int ENTRIES = 10000;
constexpr int ROUNDS = 3;
constexpr double TARGET = 1.5;
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";
constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *SUITE = "bench";
// A run that has not ended by then has hung: the child ends instead of the benchmark waiting.
constexpr unsigned RUN_LIMIT_SECONDS = 900;

using qmx_text::X;

// The device's configuration: ENTRIES interfaces with a name and a description.
void write_config(const std::string &path) {
    std::ofstream out(path);
    out << "<interfaces xmlns=\"" << IF_URI << "\">\n";
    for (int i = 0; i < ENTRIES; i++) {
        out << "  <interface>\n    <name>eth" << i << "</name>\n    <description>uplink port " << i
            << "</description>\n  </interface>\n";
    }
    out << "</interfaces>\n";
}

// One suite: the connect as its setup, one test of STEPS data steps, each a get-config.
void write_suites(const std::string &path, int port) {
    std::ofstream out(path);
    out << "test-suites {\n  test-suite " << SUITE
        << " {\n    setup {\n      string \"connect server=127.0.0.1 user=" << USER
        << " password=" << PASSWORD << " ncport=" << port << "\"\n    }\n    run-test t\n    test t {\n";
    for (int i = 1; i <= STEPS; i++) {
        out << "      step " << i
            << " {\n        command \"get-config source=running\"\n        result-type data\n      }\n";
    }
    out << "    }\n  }\n}\n";
}

// The record files of the suite's steps that exist in the engine's work folder under home.
int record_files(const std::string &home) {
    int n = 0;
    for (int i = 1; i <= STEPS; i++) {
        n += std::filesystem::exists(home + "/.dararez/recordtest/" + SUITE + "_t_" + std::to_string(i) +
                                     "_record.xml")
                 ? 1
                 : 0;
    }
    return n;
}

// ---- the suite half, run as a process of its own

// --suite HOME SUITES LOG: 0 when the suite ran and its log says it passed. At info level, as a
// user runs it, the log holds the report alone: a step whose data differed from its record
// file fails the suite.
int suite_run(const std::string &home, const std::string &suites, const std::string &log) {
    alarm(RUN_LIMIT_SECONDS);
    if (!tesk_bench::use_private_engine_home(home)) {
        return 2;
    }
    std::vector<std::string> args = {"test_suite_bench", "--batch-mode=true", "--log-level=info",
                                     "--test-suite-file=" + suites,
                                     "--run-command=test-suite run-all log=" + log};
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    try {
        tesk::YangAPI api(static_cast<int>(args.size()), argv.data(), 1);
        // The session API's tables, which a host installs with its first Session.
        (void)tesk::Session::defaultSession();
        if (!tesk_bench::load_engine_module("ietf-interfaces")) {
            return 3;
        }
        tesk::YangAPI::run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "test_suite_bench: %s\n", e.what());
        return 4;
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string said = text.str();
    if (said.find(std::string("Suite name: ") + SUITE + " [PASS]") == std::string::npos) {
        std::fprintf(stderr, "test_suite_bench: the suite did not pass\n%s\n", said.c_str());
        return 5;
    }
    return 0;
}

// ---- the benchmark

const char *NCCLIENT_SCRIPT = R"(import sys
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[5])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=120) as m:
    for i in range(int(sys.argv[4])):
        with open("%s/%d.xml" % (sys.argv[6], i), "w") as out:
            out.write(m.get_config("running").data_xml)
)";

std::string self_path() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void BM_TestSuiteDataSteps(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("test_suite_bench");
        const tesk_bench::NcclientSide side = tesk_bench::ncclient_side(dir.path);
        if (side.missing) {
            state.SkipWithError(side.missing);
            return;
        }
        const std::string config = dir.path + "/config.xml";
        write_config(config);
        // One session for the recording run and one for each side of each round.
        tesk_bench::Device device(
            config, {"--ssh", "--hostkey", side.key, "--user", USER, "--password", PASSWORD, "--sessions",
                     std::to_string(1 + 2 * ROUNDS), "--lifetime", "3600"});
        const int port = device.port();
        if (port <= 0) {
            state.SkipWithError("the device did not start");
            return;
        }
        const std::string home = dir.path + "/home";
        const std::string fetched = dir.path + "/ncclient";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(fetched);
        const std::string suites = dir.path + "/suites.conf";
        const std::string log = dir.path + "/suite.log";
        write_suites(suites, port);
        const std::vector<std::string> ours = {self_path(), "--suite", home, suites, log};
        const std::vector<std::string> theirs = {side.python,           "-c",          NCCLIENT_SCRIPT,
                                                 std::to_string(port),  USER,          PASSWORD,
                                                 std::to_string(STEPS), NCCLIENT_TICK, fetched};
        // The first run writes the record files the timed runs check against.
        const tesk_bench::RunResult first = tesk_bench::run_once(ours);
        if (first.status != 0 || record_files(home) != STEPS) {
            std::printf("the recording run failed (status %d, %d record files)\n", first.status,
                        record_files(home));
            state.SkipWithError("the recording run failed");
            return;
        }
        std::printf(
            "\npeer: tests/peers/netconf_peer over SSH, %d entries per <get-config>; %d data steps; "
            "recording run %.2f s\n",
            ENTRIES, STEPS, first.seconds);
        const tesk_bench::PairedResult r = tesk_bench::run_paired(theirs, ours, ROUNDS);
        if (r.pairs < ROUNDS) {
            std::printf("%s failed (status %d)\n", r.ours.status != 0 ? "the suite" : "ncclient",
                        r.ours.status != 0 ? r.ours.status : r.peer.status);
            state.SkipWithError("a round failed");
            return;
        }
        std::printf("medians of %d paired rounds, process against process\n", ROUNDS);
        std::printf("suite     %7.2f s (CPU %7.2f s, %5.0f MB)\n", r.ours.seconds, r.ours.cpu,
                    r.ours.peak_mb);
        std::printf("ncclient  %7.2f s (CPU %7.2f s, %5.0f MB)\n", r.peer.seconds, r.peer.cpu,
                    r.peer.peak_mb);
        std::printf("suite/ncclient  wall %5.2f  CPU %5.2f  target wall <= %.1f: %s\n", r.wall_ratio,
                    r.cpu_ratio, TARGET, r.wall_ratio <= TARGET ? "holds" : "MISSED");
        state.counters["wall_ratio"] = r.wall_ratio;
        state.counters["cpu_ratio"] = r.cpu_ratio;
    }
}
BENCHMARK(BM_TestSuiteDataSteps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--suite") == 0) {
        return suite_run(argv[2], argv[3], argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
