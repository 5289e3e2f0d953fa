// Reading and validating configuration data: an ietf-interfaces document of n entries (name,
// description, type, enabled, an IPv4 address with its prefix length), read against the
// compiled ietf-interfaces, ietf-ip and iana-if-type modules, then completed and checked as
// a validation does: defaults added, the false-when walk, the recursive instance check.
//
// The ranged runs read the document from memory. For the largest document the same text is
// also written to a file, which yanglint (-t config), xmllint --stream and this library each
// read three times; the shortest wall time and the peak memory of each are reported side by
// side; the library's peak memory is that of this process over its parses and checks.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "def_reg.h"
#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "typ_base.h"
#include "val.h"
#include "val_default.h"
#include "val_inst.h"
#include "val_when.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

using tesk_bench::current_rss_mb;
using tesk_bench::median_of;
using tesk_bench::run_once;
using tesk_bench::RunResult;

// Rounds of the three programs beside each other; the medians count.
constexpr int ROUNDS = 5;

constexpr const char *IF_URI = "urn:ietf:params:xml:ns:yang:ietf-interfaces";
constexpr const char *IP_URI = "urn:ietf:params:xml:ns:yang:ietf-ip";
constexpr const char *IANA_URI = "urn:ietf:params:xml:ns:yang:iana-if-type";

std::string ietf_dir() {
    return std::string(TESK_SOURCE_DIR) + "/tests/fixtures/yang/ietf";
}

[[noreturn]] void fail(const char *what, status_t res) {
    std::fprintf(stderr, "\n%s failed (%s)\n", what, status_text(res));
    std::abort();
}

struct Schema {
    obj_template_t *interfaces = nullptr;
    // ietf-ip's augment is in the compiled schema: the documents carry IPv4 addresses
    bool with_ipv4 = false;

    Schema() {
        log_set_log_level(LOG_DEBUG_NONE);
        ::setenv("DARAREZ_MODPATH", (ietf_dir() + ":" + TESK_SOURCE_DIR + "/netconf/modules").c_str(), 1);
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
        if (status_t res = xmlns_register_fixed(); res != NO_ERR) {
            fail("namespaces", res);
        }
        if (status_t res = typ_load_basetypes(); res != NO_ERR) {
            fail("base types", res);
        }
        if (status_t res = qmxmod_init(); res != NO_ERR) {
            fail("module search", res);
        }
        // the document root that absolute paths start from
        obj_template_t *root = obj_new_template(OBJ_KIND_CONTAINER);
        if (!root) {
            fail("root", ERR_INT_MALLOC_FAILED);
        }
        root->flags |= OBJ_FL_ROOT;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
        qmx_module_t *ifmod = nullptr;
        for (const char *name : {"ietf-interfaces", "ietf-ip", "iana-if-type"}) {
            qmx_module_t *mod = nullptr;
            if (status_t res = qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod);
                res != NO_ERR || !mod) {
                fail(name, res);
            }
            ifmod = ifmod ? ifmod : mod;
        }
        interfaces = obj_find_template_top(ifmod, to_xml("ietf-interfaces"), to_xml("interfaces"));
        if (!interfaces) {
            fail("interfaces", ERR_NOT_FOUND);
        }
        obj_template_t *iface = obj_find_child(interfaces, nullptr, to_xml("interface"));
        with_ipv4 = iface && obj_find_child(iface, to_xml("ietf-ip"), to_xml("ipv4"));
    }
};

Schema &schema() {
    static Schema s;
    return s;
}

std::string document_head() {
    return std::string("<interfaces xmlns=\"") + IF_URI + "\" xmlns:ianaift=\"" + IANA_URI + "\">\n";
}

void append_entry(std::string &doc, int64_t i, bool with_ipv4) {
    const std::string n = std::to_string(i);
    doc += "  <interface>\n    <name>eth" + n + "</name>\n    <description>uplink port " + n +
           " &lt;core&gt;</description>\n    <type>ianaift:ethernetCsmacd</type>\n"
           "    <enabled>true</enabled>\n";
    if (with_ipv4) {
        doc += std::string("    <ipv4 xmlns=\"") + IP_URI + "\">\n      <address>\n        <ip>10." +
               std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
               std::to_string(i % 256) +
               "</ip>\n        <prefix-length>24</prefix-length>\n      </address>\n    </ipv4>\n";
    }
    doc += "  </interface>\n";
}

// Sized from one entry of the widest number (with room for wider addresses), so that the text is built in one
// block: a doubled string would count its spare half in this process's peak memory.
std::string make_document(int64_t entries, bool with_ipv4) {
    std::string widest;
    append_entry(widest, entries, with_ipv4);
    std::string doc = document_head();
    doc.reserve(doc.size() + static_cast<size_t>(entries) * (widest.size() + 8) + 16);
    for (int64_t i = 0; i < entries; i++) {
        append_entry(doc, i, with_ipv4);
    }
    doc += "</interfaces>\n";
    return doc;
}

// The same document written entry by entry, so that this process stays small for the peers.
void write_document(const std::string &path, int64_t entries, bool with_ipv4) {
    std::ofstream out(path);
    out << document_head();
    std::string entry;
    for (int64_t i = 0; i < entries; i++) {
        entry.clear();
        append_entry(entry, i, with_ipv4);
        out << entry;
    }
    out << "</interfaces>\n";
}

// Parse, defaults, false-when walk, recursive instance check: 0 when all went through. The
// document is the text in memory, or with from_file the file of that name, read as a stream.
status_t read_and_check(const std::string &doc, bool from_file, obj_template_t *obj) {
    dlq_hdr_t q;
    dlq_createSQue(&q);
    const char *step = "read";
    status_t res =
        from_file ? xml_parse_file(doc.c_str(), obj, &q) : xml_parse_buffer(to_xml(doc.c_str()), obj, &q);
    val_value_t *top = dlq_firstRec<val_value_t>(&q);
    if (res == NO_ERR && !top) {
        res = ERR_OPERATION_FAILED;
    }
    if (res == NO_ERR) {
        step = "defaults";
        res = val_add_defaults(top, false);
    }
    boolean removeit = false;
    if (res == NO_ERR) {
        step = "false-when walk";
        res = val_check_false_when(to_xml("config"), top, obj, true, false, &removeit);
    }
    if (res == NO_ERR) {
        step = "instance check";
        res = val_instance_check_max(top, top, obj, true, true, nullptr, nullptr);
    }
    if (res != NO_ERR) {
        std::fprintf(stderr, "\n%s failed (%s)\n", step, status_text(res));
    }
    val_clean_valQ(&q);
    return res;
}

// User and system time of every thread of this process so far.
double process_cpu_s() {
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    const auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(self.ru_utime) + secs(self.ru_stime);
}

void BM_ReadAndValidateInterfaces(benchmark::State &state) {
    obj_template_t *obj = schema().interfaces;
    const std::string doc = make_document(state.range(0), schema().with_ipv4);
    for (auto _ : state) {
        if (read_and_check(doc, false, obj) != NO_ERR) {
            state.SkipWithError("read or check failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadAndValidateInterfaces)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Rounds of one run of each on the same 100,000-entry file, the way the peers are run from a
// shell: the medians of the times and of each round's own ratios. The runs take turns
// (yanglint, xmllint, this library), so that a busy spell of the shared machine falls on all
// three alike. yanglint is the peer, xmllint's streaming well-formedness check the floor.
// Target: ours at most yanglint's time (yanglint_over_ours at least 1). A forked peer starts from this
// process's resident size, so the peers' peak memory is taken from their first run, made while this process
// holds only the compiled modules. Like the peers, this library reads the file itself, as a
// stream (the way a client reads a device's reply), so ours_s and ours_peak_MB cover reading
// the file, the tree, the checks and the free, and never a copy of the whole text. A file this
// large is read ahead by a thread of its own, so wall time is the measure, as for the peers;
// ours_cpu_s is the processor time of both threads in the same round. Run it alone
// (--benchmark_filter=BesidePeers) for this process's own peak.
void BM_BesidePeers(benchmark::State &state) {
    obj_template_t *obj = schema().interfaces;
    std::string tmpl = (std::filesystem::temp_directory_path() / "val_check_benchXXXXXX.xml").string();
    char *path = tmpl.data();
    const int fd = mkstemps(path, 4);  // the peer reads the format from the suffix
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    write_document(path, 100000, schema().with_ipv4);
    state.counters["base_MB"] = current_rss_mb();
    const std::vector<std::string> yanglint = {"yanglint",
                                               "-t",
                                               "config",
                                               "-p",
                                               ietf_dir(),
                                               ietf_dir() + "/ietf-interfaces@2018-02-20.yang",
                                               ietf_dir() + "/ietf-ip@2018-02-22.yang",
                                               ietf_dir() + "/iana-if-type@2014-05-08.yang",
                                               path};
    const std::vector<std::string> xmllint = {"xmllint", "--stream", "--noout", path};
    RunResult yl;
    RunResult xl;
    double yl_peak = -1;
    std::vector<double> yl_s, yl_cpu, xl_s, ours_s, ours_cpu, yl_over_ours, ours_over_xl;
    for (auto _ : state) {
        for (int i = 0; i < ROUNDS; i++) {
            yl = run_once(yanglint);
            xl = run_once(xmllint);
            yl_peak = i == 0 ? yl.peak_mb : yl_peak;
            const double cpu_start = process_cpu_s();
            const auto start = std::chrono::steady_clock::now();
            const status_t res = read_and_check(path, true, obj);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (res != NO_ERR || yl.status != 0 || xl.status != 0) {
                state.SkipWithError(res != NO_ERR ? "read or check failed" : "a peer failed");
                break;
            }
            yl_s.push_back(yl.seconds);
            yl_cpu.push_back(yl.cpu);
            xl_s.push_back(xl.seconds);
            ours_s.push_back(took);
            ours_cpu.push_back(process_cpu_s() - cpu_start);
            yl_over_ours.push_back(took > 0 ? yl.seconds / took : 0);
            ours_over_xl.push_back(xl.seconds > 0 ? took / xl.seconds : 0);
        }
    }
    state.counters["rounds"] = static_cast<double>(ours_s.size());
    state.counters["ours_s"] = median_of(ours_s);
    state.counters["ours_cpu_s"] = median_of(ours_cpu);
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    state.counters["ours_peak_MB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    state.counters["yanglint_s"] = median_of(yl_s);
    state.counters["yanglint_cpu_s"] = median_of(yl_cpu);
    state.counters["yanglint_peak_MB"] = yl_peak;
    state.counters["yanglint_status"] = yl.status;
    state.counters["xmllint_s"] = median_of(xl_s);
    state.counters["with_ipv4"] = schema().with_ipv4 ? 1 : 0;
    state.counters["yanglint_over_ours"] = median_of(yl_over_ours);
    state.counters["ours_over_xmllint"] = median_of(ours_over_xl);
    state.SetLabel("peer yanglint, floor xmllint --stream; target yanglint_over_ours at least 1");
    std::remove(path);
}
BENCHMARK(BM_BesidePeers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
