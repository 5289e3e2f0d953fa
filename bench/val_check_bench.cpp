// Reading and validating configuration data: an ietf-interfaces document of n entries (name,
// description, type, enabled, an IPv4 address with its prefix length), read against the
// compiled ietf-interfaces, ietf-ip and iana-if-type modules, then completed and checked as
// a validation does: defaults added, the false-when walk, the recursive instance check.
//
// BesidePeers runs val_check_run (this library as a program of its own) on a file beside
// yanglint -t config and xmllint --stream at 10,000, 100,000 and 1,000,000 entries; the ranged
// runs after it read the document from memory inside this process.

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

using tesk_bench::PairedResult;
using tesk_bench::run_paired;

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

// Parse of the text in memory, defaults, false-when walk, recursive instance check: 0 when all
// went through.
status_t read_and_check(const std::string &doc, obj_template_t *obj) {
    dlq_hdr_t q;
    dlq_createSQue(&q);
    const char *step = "read";
    status_t res = xml_parse_buffer(to_xml(doc.c_str()), obj, &q);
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

// Process against process on the same file and the same work: val_check_run (this library:
// compile the three modules, read the file as a stream, add defaults, walk false whens, check
// instances and duplicate keys, free) beside yanglint -t config, and beside xmllint --stream, the
// floor of reading the text at all. Each side is a fresh process, timed by run_paired (medians of
// paired runs), with its CPU time from the kernel's account and its own peak memory.
// The single-thread line comes first: val_check_run --single keeps the read-ahead thread off, so
// its CPU time is one core's work. The read-ahead line after it shows what the second core adds.
// Targets: single-thread CPU at least 2x faster than yanglint's, wall time within 3x of xmllint
// --stream, peak memory at most half of yanglint's. Registered first so that this process is
// still small when it forks the peers (a child's peak counts the parent's size at the fork).
void BM_BesidePeers(benchmark::State &state) {
    const int64_t entries = state.range(0);
    const int rounds = entries >= 1000000 ? 3 : 5;
    tesk_bench::TempFolder folder("val_check_bench");
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder.path + "/interfaces.xml";  // the peer reads the format from the suffix
    write_document(path, entries, true);
    const std::string moddirs = ietf_dir() + ":" + TESK_SOURCE_DIR + "/netconf/modules";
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
    const std::vector<std::string> single = {TESK_VAL_CHECK_RUN, "--single", moddirs, path};
    const std::vector<std::string> ahead = {TESK_VAL_CHECK_RUN, moddirs, path};
    PairedResult yl{};
    PairedResult xl{};
    PairedResult xa{};
    for (auto _ : state) {
        yl = run_paired(yanglint, single, rounds);
        xl = run_paired(xmllint, single, rounds);
        xa = run_paired(xmllint, ahead, rounds);
    }
    if (yl.pairs < rounds || xl.pairs < rounds || xa.pairs < rounds) {
        state.SkipWithError(yl.ours.status != 0 || xl.ours.status != 0 || xa.ours.status != 0
                                ? "val_check_run failed"
                                : "a peer failed");
        return;
    }
    const double kb_per_entry = 1024.0 / static_cast<double>(entries);
    const double cpu_speedup = yl.cpu_ratio > 0 ? 1.0 / yl.cpu_ratio : 0;
    const double peak_ratio = yl.peer.peak_mb > 0 ? yl.ours.peak_mb / yl.peer.peak_mb : 0;
    state.counters["pairs"] = rounds;
    // single thread, beside yanglint
    state.counters["1_ours_cpu_s"] = yl.ours.cpu;
    state.counters["1_ours_s"] = yl.ours.seconds;
    state.counters["1_ours_KB_per_entry"] = yl.ours.peak_mb * kb_per_entry;
    state.counters["1_yl_cpu_s"] = yl.peer.cpu;
    state.counters["1_yl_s"] = yl.peer.seconds;
    state.counters["1_yl_KB_per_entry"] = yl.peer.peak_mb * kb_per_entry;
    state.counters["1_yl_over_ours_cpu"] = cpu_speedup;
    state.counters["1_ours_over_yl_peak"] = peak_ratio;
    // single thread, beside xmllint --stream
    state.counters["2_xl_s"] = xl.peer.seconds;
    state.counters["2_xl_cpu_s"] = xl.peer.cpu;
    state.counters["2_ours_over_xl_wall"] = xl.wall_ratio;
    state.counters["2_ours_over_xl_cpu"] = xl.cpu_ratio;
    // read-ahead thread on, beside xmllint --stream
    state.counters["3_ahead_s"] = xa.ours.seconds;
    state.counters["3_ahead_cpu_s"] = xa.ours.cpu;
    state.counters["3_ahead_over_xl_wall"] = xa.wall_ratio;
    const auto verdict = [](bool holds) { return holds ? "holds" : "MISSED"; };
    char label[256];
    std::snprintf(label, sizeof label,
                  "targets: yanglint/ours CPU >= 2 (%.2f %s), ours/xmllint wall <= 3 (%.2f %s), "
                  "ours/yanglint peak <= 0.5 (%.2f %s)",
                  cpu_speedup, verdict(cpu_speedup >= 2), xl.wall_ratio, verdict(xl.wall_ratio <= 3),
                  peak_ratio, verdict(peak_ratio <= 0.5));
    state.SetLabel(label);
}
BENCHMARK(BM_BesidePeers)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ReadAndValidateInterfaces(benchmark::State &state) {
    obj_template_t *obj = schema().interfaces;
    const std::string doc = make_document(state.range(0), schema().with_ipv4);
    for (auto _ : state) {
        if (read_and_check(doc, obj) != NO_ERR) {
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

}  // namespace

BENCHMARK_MAIN();
