// Command-line completion on a session whose modules autoload brought from the test device
// (tests/peers/netconf_peer over SSH, --library, MODULES modules of tests/fixtures/yang/ietf-all):
//   ""        every command name: the session's modules, the engine's, the aliases
//   "sget /"  every top-level data node of the session's modules
// each beside its floor in the same run: a walk of the same top-level objects that copies each
// name into a counted allocation, as the completion list copies each suffix. Each completion is
// one call as the desktop console makes it: the API lock taken, the session made current, the
// list freed. Medians of ROUNDS rounds of CALLS calls. Target: each within 3x its floor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "bench_engine.h"
#include "mgr_io.h"
#include "netconf_device.h"
#include "obj_access.h"
#include "peer_run.h"
#include "profile_file.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_ses_util.h"
#include "quarn_tab.h"
#include "quarn_tab_list.h"
#include "server_cb.h"
#include "session_cb.h"
#include "xml_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using tesk_bench::median_of;

constexpr int ROUNDS = 5;
// One timing is the mean of this many calls, so five rounds make 1000 completions and 1000 floor
// walks for each line measured.
constexpr int CALLS = 200;
constexpr const char *USER = "bench";
constexpr const char *PASSWORD = "b3nch";

// Modules the device loads together (the whole folder holds versions that exclude each other).
const char *const MODULES[] = {
    "ietf-ac-common",
    "ietf-ac-svc",
    "ietf-access-control-list",
    "ietf-acl-tls",
    "ietf-acldns",
    "ietf-alarms",
    "ietf-alarms-x733",
    "ietf-babel",
    "ietf-bearer-svc",
    "ietf-bfd",
    "ietf-bfd-ip-mh",
    "ietf-bfd-ip-sh",
    "ietf-bfd-lag",
    "ietf-bfd-large",
    "ietf-bfd-met-keyed-isaac",
    "ietf-bfd-mpls",
    "ietf-bfd-opt-auth",
    "ietf-bfd-stability",
    "ietf-bfd-types",
    "ietf-bfd-unsolicited",
    "ietf-complex-types",
    "ietf-connection-oriented-oam",
    "ietf-crypto-types",
    "ietf-datastores",
    "ietf-dc-fabric-types",
    "ietf-dhcpv6-client",
    "ietf-dhcpv6-common",
    "ietf-dhcpv6-relay",
    "ietf-dhcpv6-server",
    "ietf-dots-data-channel",
    "ietf-dots-mapping",
    "ietf-ethernet-segment",
    "ietf-ethertypes",
    "ietf-factory-default",
    "ietf-foo",
    "ietf-geo-location",
    "ietf-hardware",
    "ietf-hardware-state",
    "ietf-i2nsf-ike",
    "ietf-i2nsf-ikec",
    "ietf-i2nsf-ikeless",
    "ietf-i2rs-rib",
    "ietf-igmp-mld",
    "ietf-igmp-mld-proxy",
    "ietf-inet-types",
    "ietf-interface-protection",
    "ietf-interfaces",
    "ietf-ioam",
    "ietf-ip",
    "ietf-ipfix-psamp",
    "ietf-ipsec-iptfs",
    "ietf-ipv4-unicast-routing",
    "ietf-ipv6-unicast-routing",
    "ietf-isis",
    "ietf-isis-reverse-metric",
    "ietf-isis-sr-mpls",
    "ietf-key-chain",
    "ietf-keystore",
    "ietf-l2vpn-svc",
    "ietf-l3-unicast-topology",
};

// Follows the public session object to the engine's own record. The result can be null, and
// wait_settled tests for that before using it.
session_cb_t *record_of(const tesk::Session &session) {
    return static_cast<session_cb_t *>(session.data()->mscb->engine_scb);
}

// Polls until the session is ready for commands and returns false after 300 seconds. Measuring
// earlier could catch the session with only part of its modules loaded.
bool wait_settled(const tesk::Session &session) {
    const auto end = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < end) {
        {
            // The lock is confined to this block so that it is released before the sleep;
            // otherwise other threads that need it could hardly get in to finish the connect.
            auto lock = tesk::YangAPI::api_lock();
            const session_cb_t *record = record_of(session);
            // All three conditions must hold in one look under the lock: normal command mode, an
            // idle connection, and the work after the connect done.
            if (record && record->command_mode == CMD_MODE_NORMAL &&
                session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE && record->post_connect_done) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// One completion as the console makes it; the number of candidates.
uint32_t complete_once(session_cb_t *record, const char *line) {
    // Held until the function returns, so the swapped current session is put back before another
    // holder of the lock can see it.
    auto lock = tesk::YangAPI::api_lock();
    server_cb_t *server_cb = record->server_cb;
    // quarn_tab_complete is given the server block and no session, so the session is chosen
    // through cur_session and the earlier one restored afterwards.
    session_cb_t *before = server_cb->cur_session;
    server_cb->cur_session = record;
    // The length leaves out the terminating zero: 0 for "" and 6 for "sget /".
    completion_list_t *list = quarn_tab_complete(server_cb, line, static_cast<int32_t>(std::strlen(line)));
    server_cb->cur_session = before;
    // Read before the list is freed; a null list counts as no candidates.
    const uint32_t count = list ? list->count : 0;
    completion_list_free(list);
    return count;
}

// The floor: the top-level objects of the modules copied by name.
uint32_t copy_names(const std::vector<qmx_module_t *> &mods, std::vector<xmlChar *> &names) {
    // Taken on every call, as complete_once does, so the cost of locking falls on both sides of
    // the ratio.
    auto lock = tesk::YangAPI::api_lock();
    for (qmx_module_t *mod : mods) {
        for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
            // The copy is the work being measured: one allocation for each name, released again
            // further down in the same call.
            names.push_back(xml_strdup(obj_get_name(obj)));
        }
    }
    const auto count = static_cast<uint32_t>(names.size());
    for (xmlChar *name : names) {
        qmx_mem_free(name);
    }
    // Clearing keeps the vector's capacity, so later calls reuse it and do not pay for growth
    // again.
    names.clear();
    return count;
}

// The modules each completion walks: the session's and mgrload's, then (for command names)
// the engine's and the other command modules.
std::vector<qmx_module_t *> walked_modules(session_cb_t *record, bool commands) {
    // Collects the module pointers once, ahead of the timing. The vector does not own them, so it
    // is good only while the session and the engine keep those modules.
    auto lock = tesk::YangAPI::api_lock();
    std::vector<qmx_module_t *> mods;
    for (dlq_hdr_t *que : {get_session_modptrQ(record), get_mgrload_modQ()}) {
        // A null queue is skipped as if it were empty.
        for (auto *ptr = que ? dlq_firstRec<modptr_t>(que) : nullptr; ptr; ptr = dlq_nextRec(ptr)) {
            mods.push_back(ptr->mod);
        }
    }
    if (commands) {
        mods.push_back(get_quarn_mod());
        for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&record->server_cb->cmd_modQ); ptr;
             ptr = dlq_nextRec(ptr)) {
            // The engine's module was already added above; taking it again from the command queue
            // would count its objects twice and raise the floor.
            if (ptr->node != get_quarn_mod()) {
                mods.push_back(static_cast<qmx_module_t *>(ptr->node));
            }
        }
    }
    return mods;
}

// Mean wall time of one call over CALLS calls, with the loop and the std::function call included
// for both sides alike.
double seconds_per_call(const std::function<uint32_t()> &call) {
    const auto t = Clock::now();
    for (int i = 0; i < CALLS; i++) {
        // Marks the result as used, so the compiler cannot drop the call.
        benchmark::DoNotOptimize(call());
    }
    return std::chrono::duration<double>(Clock::now() - t).count() / CALLS;
}

// Times one command line against its floor and prints a row. The flag commands must fit the line:
// true when command names are completed, because more modules are walked then.
void measure(const char *what, session_cb_t *record, const char *line, bool commands) {
    const std::vector<qmx_module_t *> mods = walked_modules(record, commands);
    std::vector<xmlChar *> names;
    // Room reserved up front keeps vector growth out of the floor's first calls, up to 8192 names.
    names.reserve(8192);
    std::vector<double> ours, floors, ratios;
    uint32_t candidates = 0;
    uint32_t objects = 0;
    for (int round = 0; round < ROUNDS; round++) {
        // The floor and the completion run back to back, so a slow spell of the machine tends to
        // touch both. The lambdas also store their count, and the row shows the one from the last
        // call.
        const double f = seconds_per_call([&] { return objects = copy_names(mods, names); });
        const double o = seconds_per_call([&] { return candidates = complete_once(record, line); });
        floors.push_back(f);
        ours.push_back(o);
        // Time over time, so lower is better: a floor of 10 us and a completion of 25 us give 2.5,
        // within the target of 3.
        ratios.push_back(o / f);
    }
    // The median of the rounds' own ratios, which can differ from the ratio of the two medians
    // printed beside it.
    const double ratio = median_of(ratios);
    std::printf(
        "%-10s ours %9.0f/s (%u candidates)  floor %9.0f/s (%u names)  time x %5.2f  target <= 3: %s\n", what,
        1 / median_of(ours), candidates, 1 / median_of(floors), objects, ratio,
        ratio <= 3 ? "holds" : "MISSED");
}

void BM_TabCompletion(benchmark::State &state) {
    for (auto _ : state) {
        const tesk_bench::TempFolder dir("tab_bench");
        if (!tesk_bench::use_private_engine_home(dir.path)) {
            state.SkipWithError("no private home folder");
            return;
        }
        tesk::Session::_ensureBridges();
        const auto engine = tesk_bench::start_engine(true, true);
        const std::string key = tesk_bench::make_host_key(dir.path);
        // One test covers three needs. The message tells a failed engine start apart from the
        // other two, a missing host key or device program.
        if (!engine || key.empty() || !tesk_bench::PEER_PROGRAM) {
            state.SkipWithError(!engine ? "the engine did not start" : "no host key or device");
            return;
        }
        engine->setLogLevel(static_cast<uint32_t>(LOG_DEBUG_NONE));
        const std::string config = dir.path + "/config.xml";
        // Creates an empty config file. The temporary stream closes at the end of the statement,
        // so the file exists before the device starts.
        std::ofstream(config) << "";
        std::vector<std::string> options{"--ssh",      "--hostkey", key,         "--user",     USER,
                                         "--password", PASSWORD,    "--library", "--lifetime", "1800"};
        // Adds one --load option with its value for each module name.
        for (const char *name : MODULES) {
            options.insert(options.end(), {"--load", name});
        }
        // Declared outside the try block, so the session inside it is destroyed first and the
        // device is still there while it closes.
        tesk_bench::Device device(config, options);
        const int port = device.port();
        if (port <= 0) {
            state.SkipWithError("the device did not start");
            return;
        }
        try {
            tesk::NetconfSessionFactory f(tesk::xstring(USER), tesk::xstring("127.0.0.1"),
                                          static_cast<uint16_t>(port), tesk::xstring("ssh"));
            f.password(tesk::xstring(PASSWORD));
            tesk::Session session(f);
            // Has to come before measure, which takes its list of modules from the session as it
            // stands at that moment.
            if (!wait_settled(session)) {
                state.SkipWithError("the session did not settle");
                return;
            }
            session_cb_t *record = record_of(session);
            std::printf("\n%zu modules; medians of %d rounds of %d calls\n", std::size(MODULES), ROUNDS,
                        CALLS);
            // An empty line completes command names, so its floor includes the command modules;
            // the line after it needs only the data nodes.
            measure("\"\"", record, "", true);
            measure("\"sget /\"", record, "sget /", false);
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}
// The rounds are inside the body, so the framework is held to a single pass.
BENCHMARK(BM_TabCompletion)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
