// The engine's command-line path, with the modules of tests/fixtures/yang/ietf-all loaded:
//   lines     an assignment and a local command run through quarn_run_line, lines per second,
//             beside the floor: cli_parse_inline2 reading the same parameter text into the same
//             parameter set (the assignment's text into a set of one string leaf; the local
//             command's into its rpc input, as the command's handler reads it)
//   get-config  round trips through Session::rawCommandAndReply on one open session against the
//             test device over SSH, beside python3's ncclient (its poll at 1 ms) on the same device
// One process, as the desktop program runs the engine (its I/O thread, program mode 4). Each
// side reports wall and CPU time; medians of ROUNDS paired rounds, ncclient first in each.
// Targets: every line within 3x of its floor; get-config at least 2x ncclient's rate.

#include <benchmark/benchmark.h>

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
#include "cli.h"
#include "fuzz_schema.h"
#include "log.h"
#include "netconf_device.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx.h"
#include "qmxmod_load.h"
#include "qrn_run.h"
#include "quarn_parse.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ.h"
#include "val.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr int LINES = 20000;
constexpr int COMMANDS = 200;
constexpr const char *NCCLIENT_TICK = "0.001";
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";

// One timed loop: seconds and CPU seconds per step.
using tesk_bench::Timing;

template <typename Step>
Timing per_step(int n, Step step) {
    const auto t = Clock::now();
    const double c = tesk_bench::cpu_seconds();
    for (int i = 0; i < n; i++) {
        if (!step()) {
            return {};
        }
    }
    return {std::chrono::duration<double>(Clock::now() - t).count() / n, (tesk_bench::cpu_seconds() - c) / n};
}

// ---- lines

struct LineCase {
    const char *name;
    const char *line;        // as a user types it
    const char *command;     // the local command whose input the floor reads into; null: one leaf
    const char *parameters;  // the text the floor reads
};

const LineCase LINE_CASES[] = {
    {"assignment", "$site = 'uplink to core 7'", nullptr, "site='uplink to core 7'"},
    {"local command", "alias sg", "alias", "sg"},
    {"local, defining", "alias sg=sget", "alias", "sg=sget"},
};

// A set of one string leaf "site", for the assignment's floor.
struct LeafSet {
    qmx_module_t *mod = nullptr;
    obj_template_t *set = nullptr;
    LeafSet() {
        mod = tesk_fuzz::new_module("bench-line");
        const tesk_fuzz::ModuleObjects objs{mod};
        set = objs.make(OBJ_KIND_CONTAINER, "set", nullptr);
        objs.leaf("site", set, QMX_BT_STRING);
        tesk_fuzz::number_children(set);
    }
    ~LeafSet() {
        obj_free_template(set);
        qmx_free_module(mod);
    }
};

// The floor: the parameter text read into the set as the engine's parser reads a line.
Timing floor_lines(obj_template_t *set, const char *parameters) {
    std::string text = parameters;
    char prog[] = "cmd";
    char *argv[] = {prog, text.data(), nullptr};
    cli_parse_parms_t parms;
    parms.obj = set;
    parms.mode = CLI_MODE_COMMAND;
    parms.valonly = TRUE;
    parms.script = TRUE;  // as the engine reads a command's parameters
    parms.autocomp = TRUE;
    return per_step(LINES, [&] {
        status_t res = NO_ERR;
        val_value_t *val = cli_parse_inline2(nullptr, 2, argv, &parms, &res);
        val_free_value(val);
        return res == NO_ERR;
    });
}

// Ours: the whole line through the runner on the default context's current record.
Timing our_lines(const char *line) {
    auto lock = tesk::YangAPI::api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *session_cb = server_cb ? server_cb->cur_session : nullptr;
    if (!session_cb) {
        return {};
    }
    std::string text;
    return per_step(LINES, [&] {
        text = line;  // the runner may cut the line it is given
        return quarn_run_line(server_cb, session_cb, reinterpret_cast<xmlChar *>(text.data()), 0) == NO_ERR;
    });
}

obj_template_t *command_input(const char *command) {
    auto lock = tesk::YangAPI::api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    uint32_t kind = 0;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    obj_template_t *rpc =
        server_cb ? resolve_command_name(server_cb, server_cb->cur_session, &kind,
                                         reinterpret_cast<const xmlChar *>(command), &name_len, &res)
                  : nullptr;
    return rpc ? obj_find_child(rpc, obj_get_mod_name(rpc), reinterpret_cast<const xmlChar *>("input"))
               : nullptr;
}

// Every module of the fixture folder, loaded into the registry the command names are looked up in.
int load_fixture_modules() {
    const std::string folder = tesk_bench::fixture_dir("ietf-all");
    int loaded = 0;
    auto lock = tesk::YangAPI::api_lock();
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".yang") {
            continue;
        }
        const std::string stem = entry.path().stem().string();
        const std::string name = stem.substr(0, stem.find('@'));
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(reinterpret_cast<const xmlChar *>(name.c_str()), nullptr, nullptr, &mod) ==
            NO_ERR) {
            loaded++;
        }
    }
    return loaded;
}

// ---- get-config

const char *NCCLIENT_SCRIPT = R"(import sys, time
import ncclient.transport.ssh
from ncclient import manager
ncclient.transport.ssh.TICK = float(sys.argv[5])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username=sys.argv[2], password=sys.argv[3],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    m.get_config(source="running")
    n = int(sys.argv[4])
    t, c = time.monotonic(), time.process_time()
    for i in range(n):
        m.get_config(source="running")
    print("%.9f %.9f" % ((time.monotonic() - t) / n, (time.process_time() - c) / n))
)";

std::optional<Timing> ncclient_get_config(const std::string &python, int port) {
    const auto out = tesk_test::run_program_output({python, "-c", NCCLIENT_SCRIPT, std::to_string(port), USER,
                                                    PASSWORD, std::to_string(COMMANDS), NCCLIENT_TICK},
                                                   std::chrono::seconds(300));
    Timing t;
    if (!out || out->status != 0 || !(std::istringstream(out->out) >> t.wall >> t.cpu)) {
        return std::nullopt;
    }
    return t;
}

std::optional<Timing> our_get_config(int port) {
    tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                  static_cast<uint16_t>(port), tesk::xstring("ssh"));
    f.password(tesk::xstring(PASSWORD));
    f.mConnectTimeout = std::chrono::seconds(20);
    try {
        const tesk::Session session(f);
        const auto one = [&] {
            tesk::Session::reply_t *reply =
                session.rawCommandAndReply(tesk::xstring("get-config source=running"));
            const bool good = reply && !reply->error && !reply->text.isNull() &&
                              reply->text.str().find("line-bench") != std::string::npos;
            tesk::Session::freeReply(reply);
            return good;
        };
        if (!one()) {
            return std::nullopt;
        }
        const Timing t = per_step(COMMANDS, one);
        return t.wall > 0 ? std::optional<Timing>(t) : std::nullopt;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quarn_line_bench: %s\n", e.what());
        return std::nullopt;
    }
}

const char *verdict(bool holds) {
    return holds ? "holds" : "MISSED";
}

void BM_QuarnLines(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("quarn_line_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        tesk::Session::_ensureBridges();  // the facade's settings table, as a Session would install it
        const auto engine = tesk_bench::start_engine(true, true);
        if (!engine) {
            state.SkipWithError("the engine did not start");
            return;
        }
        const int modules = load_fixture_modules();
        std::printf("\n%d modules of ietf-all loaded; medians of %d rounds of %d lines\n", modules, ROUNDS,
                    LINES);
        const LeafSet leaf;
        const uint32_t level = engine->getLogLevel();
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        for (const LineCase &c : LINE_CASES) {
            obj_template_t *set = c.command ? command_input(c.command) : leaf.set;
            if (!set) {
                std::printf("%-16s no input for '%s'\n", c.name, c.command);
                continue;
            }
            tesk_bench::PairedTimings pairs;
            for (int round = 0; round < ROUNDS; round++) {
                const Timing f = floor_lines(set, c.parameters);
                const Timing o = our_lines(c.line);
                if (f.wall <= 0 || o.wall <= 0) {
                    std::printf("%-16s '%s' failed\n", c.name, o.wall <= 0 ? c.line : c.parameters);
                    break;
                }
                pairs.add(o, f);
            }
            if (pairs.empty()) {
                continue;
            }
            const double ratio = pairs.slowdown();
            std::printf(
                "%-16s ours %9.0f/s (CPU %6.2f us)  floor %9.0f/s (CPU %6.2f us)  time x %5.2f  target <= 3: "
                "%s\n",
                c.name, 1 / pairs.ours().wall, pairs.ours().cpu * 1e6, 1 / pairs.peer().wall,
                pairs.peer().cpu * 1e6, ratio, verdict(ratio <= 3));
            state.counters[std::string(c.name) + "_ratio"] = ratio;
        }
        engine->setLogLevel(level);

        const std::optional<std::string> python = tesk_bench::ncclient_python();
        const std::string key = tesk_bench::make_host_key(dir.path);
        if (!python || key.empty() || !tesk_bench::PEER_PROGRAM) {
            std::printf("get-config       skipped: %s\n", !python       ? "no python3 imports ncclient"
                                                          : key.empty() ? "openssl made no host key"
                                                                        : "no test device");
            continue;
        }
        const std::string config = dir.path + "/config.xml";
        std::ofstream(config)
            << "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"><interface>"
               "<name>line-bench</name></interface></interfaces>";
        tesk_bench::PairedTimings pairs;
        for (int round = 0; round < ROUNDS; round++) {
            tesk_bench::Device device(config, {"--ssh", "--hostkey", key, "--user", USER, "--password",
                                               PASSWORD, "--sessions", "16", "--lifetime", "900"});
            const int port = device.port();
            const std::optional<Timing> t = port > 0 ? ncclient_get_config(*python, port) : std::nullopt;
            const std::optional<Timing> o = t ? our_get_config(port) : std::nullopt;
            if (!o) {
                std::printf("get-config       %s\n", port <= 0 ? "the device did not start"
                                                     : !t      ? "ncclient's round failed"
                                                               : "our round failed");
                break;
            }
            pairs.add(*o, *t);
        }
        if (!pairs.empty()) {
            const double ratio = pairs.speedup();
            std::printf(
                "get-config       ours %9.1f/s (CPU %6.0f us)  ncclient %9.1f/s (CPU %6.0f us)  rate x %5.2f "
                " "
                "target >= 2: %s\n",
                1 / pairs.ours().wall, pairs.ours().cpu * 1e6, 1 / pairs.peer().wall, pairs.peer().cpu * 1e6,
                ratio, verdict(ratio >= 2));
            state.counters["get_config_ratio"] = ratio;
        }
    }
}
BENCHMARK(BM_QuarnLines)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
