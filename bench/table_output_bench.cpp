// A show data reply printed as a table: a state list of n entries (a key, two counters, a
// description with UTF-8 text, a status and a container's leaf), parsed once into a value tree
// under <rpc-reply><data>, then check_table_output builds and prints the table into the log
// file of a private folder. Beside it, yanglint reads the same data from its file and prints it
// as JSON (-f json), a fresh process each time. Medians of five runs each.
// Target: check_table_output's time at most yanglint's (ours/yanglint <= 1).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dlq.h"
#include "log.h"
#include "log_host.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx.h"
#include "qmx_init.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "quarn_ses_util.h"
#include "quarn_table.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "xml_parse.h"
#include "xml_val.h"

namespace {

using qmx_text::X;

// The schema for both programs: yanglint gets it as a file and the engine loads that same file.
// Its names and namespace must match what write_data writes.
constexpr const char *MODULE = R"(module tbl {
  yang-version 1.1;
  namespace "urn:example:table";
  prefix tbl;
  revision 2026-01-01;
  container ports {
    config false;
    list port {
      key name;
      leaf name { type string; }
      leaf rx_pkts { type uint64; }
      leaf tx_pkts { type uint64; }
      leaf descr { type string; }
      leaf oper-status { type string; }
      container errors { leaf in_errors { type uint32; } }
    }
  }
}
)";

// Writes the same content for a given count every time. Entry 2, for example, gets rx_pkts 15838,
// tx_pkts 209458, status up and in_errors 2; entries 0, 3, 6 and so on are down.
void write_data(const std::string &path, int64_t entries) {
    std::ofstream out(path);
    out << "<ports xmlns=\"urn:example:table\">\n";
    for (int64_t i = 0; i < entries; ++i) {
        // The 64-bit index matters here: at entry 99999 the tx_pkts product is 10472795271, more
        // than 32 bits hold.
        out << "<port><name>port-" << i << "</name><rx_pkts>" << i * 7919 << "</rx_pkts><tx_pkts>"
            << i * 104729 << "</tx_pkts><descr>uplink ünïcode port " << i << "</descr><oper-status>"
            << (i % 3 ? "up" : "down") << "</oper-status><errors><in_errors>" << i % 17
            << "</in_errors></errors></port>\n";
    }
    out << "</ports>\n";
}

// Drops whatever it is given. Installed for both host outputs, it keeps the table off the
// terminal.
void quiet_host(void *, int, int, const char *, va_list) {}

// Works on its own copy, so the caller's order is kept. Five values give the third smallest, an
// even count the upper of the middle two, and an empty list -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void BM_TableBesideYanglint(benchmark::State &state) {
    const int64_t entries = state.range(0);
    constexpr int rounds = 5;
    tesk_bench::TempFolder folder("table_output_bench");
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string module = folder.path + "/tbl.yang";
    const std::string data = folder.path + "/data.xml";
    // The temporary stream is closed at the end of the statement, so the module is complete on
    // disk before yanglint or the engine reads it.
    std::ofstream(module) << MODULE;
    write_data(data, entries);

    // yanglint first, while this process is still small.
    std::vector<double> yl;
    for (int i = 0; i < rounds; ++i) {
        const tesk_bench::RunResult r =
            tesk_bench::run_once({"yanglint", "-f", "json", "-t", "data", module, data});
        if (r.status != 0) {
            state.SkipWithError("yanglint failed");
            return;
        }
        yl.push_back(r.seconds);
    }

    qmx_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    // The order matters: mod is filled by the load and tested before the lookup uses it, and top
    // is set inside the condition.
    if (qmxmod_load_module(X(module.c_str()), nullptr, nullptr, &mod) != NO_ERR || !mod ||
        !(top = obj_find_template_top(mod, X("tbl"), X("ports")))) {
        state.SkipWithError("the module does not load");
        return;
    }
    dlq_hdr_t q;
    dlq_createSQue(&q);
    // The two wrapper nodes are built by hand because the data file holds only the ports
    // container, and the table code is given a whole reply.
    val_value_t *reply = xml_val_new_struct(X("rpc-reply"), 0);
    val_value_t *data_node = xml_val_new_struct(X("data"), 0);
    if (xml_parse_file(data.c_str(), top, &q) != NO_ERR || dlq_isEmpty(&q) || !reply || !data_node) {
        state.SkipWithError("the data does not parse");
        return;
    }
    val_add_child(data_node, reply);
    // Taking the value off the queue hands it to the tree, so freeing reply later frees it once,
    // along with the data node.
    val_add_child(dlq_dequeRec<val_value_t>(&q), data_node);

    // Both control blocks are plain zeroed memory, not set up by the engine. The fields assigned
    // here and before each call are the only ones with other values.
    auto *server_cb = static_cast<server_cb_t *>(qmx_mem_zalloc(sizeof(server_cb_t)));
    auto *session_cb = static_cast<session_cb_t *>(qmx_mem_zalloc(sizeof(session_cb_t)));
    server_cb->show_table = TRUE;
    server_cb->show_table_force = QRN_FORCE_TABLE_SKIPPED;
    server_cb->show_table_max_colsize = 30;
    obj_template_t *list = obj_find_child(top, X("tbl"), X("port"));
    const std::string log = folder.path + "/table.log";
    log_set_log_level(LOG_DEBUG_WARN);
    // The table goes to the log file alone, as yanglint's JSON goes to a discarded output.
    log_set_host_output(quiet_host, quiet_host);
    if (log_open(log.c_str(), FALSE, FALSE) != NO_ERR) {
        state.SkipWithError("no log file");
        return;
    }

    std::vector<double> ours;
    bool printed = true;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            // Set again before every call and outside the clock, so each run starts from the same
            // request whatever the last one left behind.
            session_cb->show_data_obj = list;
            session_cb->show_data_mode = QRN_NMDA_NONE;
            const auto start = std::chrono::steady_clock::now();
            // After one failure the && skips the later calls. Their near-zero times are still
            // stored, but the printed test below rejects the whole run.
            printed = printed && check_table_output(server_cb, session_cb, reply);
            ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    // Closed before the size is read, so that buffered output has reached the file.
    log_close();
    log_set_host_output(nullptr, nullptr);
    std::error_code ec;
    // This overload reports an error through ec and does not throw; the test below checks it.
    const auto log_size = std::filesystem::file_size(log, ec);
    val_free_value(reply);
    qmx_mem_free(server_cb);
    qmx_mem_free(session_cb);
    // Guards against a success result with little or nothing written: 100000 entries need at least
    // 4000000 bytes. The log gathers all five runs, so this is a low bar.
    if (!printed || ec || log_size < static_cast<uintmax_t>(entries) * 40) {
        state.SkipWithError("no table was printed");
        return;
    }
    const double ours_s = median(ours);
    const double yl_s = median(yl);
    // Ours over yanglint, so lower is better: 0.2 s against 0.4 s gives 0.50. The test avoids a
    // division by zero or by the -1 of an empty list.
    const double ratio = yl_s > 0 ? ours_s / yl_s : 0;
    state.counters["ours_s"] = ours_s;
    state.counters["yl_s"] = yl_s;
    char label[128];
    std::snprintf(label, sizeof label, "target: ours/yanglint <= 1 (%.2f %s)", ratio,
                  ratio <= 1 ? "holds" : "MISSED");
    state.SetLabel(label);
    std::printf("\ntable of %lld entries: ours %.3f s, yanglint -f json %.3f s\n%s\n",
                static_cast<long long>(entries), ours_s, yl_s, label);
}
// The argument is the number of list entries. The five runs are inside the loop body, so one
// iteration is enough.
BENCHMARK(BM_TableBesideYanglint)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the engine must be initialised before a benchmark
// runs and cleaned up after the last one.
int main(int argc, char **argv) {
    ::setenv("DARAREZ_MODPATH", TESK_SOURCE_DIR "/netconf/modules", 1);
    // The engine gets an argument list with the program name alone, so it never sees the benchmark
    // library's own flags.
    char *init_argv[] = {argv[0], nullptr};
    if (qmx_init(FALSE, TRUE, LOG_DEBUG_WARN, FALSE, TRUE, FALSE, nullptr, 1, init_argv) != NO_ERR) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qmx_cleanup();
    return 0;
}
