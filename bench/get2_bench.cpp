// Data a server produces on demand (GET2), written through the retrieval walk: a list of n
// entries under a container, served by a callback over a vector (one GET, then GETNEXT per
// entry), beside the same list held as a value tree.
//
// Section 1, the walk to XML: the list written as an XML reply through GET2 with GETNEXT
// paging (peer) beside the value tree written by xml_wr_full_val (floor); both write to
// /dev/null in this process, in paired rounds (medians of each side and of each pair's ratio),
// wall and CPU time of the writing alone (the tree is built before the clock starts).
// Target: peer/floor at most 4. Peak memory flat: the GET2 write of 10,000 and of 100,000
// entries, each in a fresh process (this program run with --run), within 10% of each other.
//
// Section 2, XPath over the same data: /top/entry[name='k77777']/value with a message attached
// (library started threaded, in a process of its own) asks the list's callback once, beside the
// same expression over the value tree (floor, its key index); target at most 10x the floor, and
// at least 100x faster than /top/entry[value='v77777']/name, which fetches every entry. A union
// of /top/entry/value with itself (each side retrieves on its own, so every node of the second
// is matched by instance, not pointer) within 3x of the one path: the merge stays linear.
//
// Further sections share the schema and the callbacks (Store, load_schema).

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_search.h"
#include "peer_run.h"
#include "qmx_init.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "status.h"
#include "val.h"
#include "val_child.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

constexpr const char *GB = R"(module gb {
  namespace "urn:t:gb";
  prefix gb;
  container top {
    config false;
    list entry {
      key name;
      leaf name { type string; }
      leaf value { type string; }
    }
  }
}
)";

// The list the callbacks serve: entry i is named "k<i>" with the value "v<i>".
struct Store {
    long entries = 0;
    obj_template_t *top = nullptr;
    obj_template_t *entry = nullptr;
    obj_template_t *name = nullptr;
    obj_template_t *value = nullptr;
    long calls = 0;
};
Store g_store;

status_t top_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *) {
    return NO_ERR;
}

void add_text(getcb_get2_t *cb, obj_template_t *obj, char prefix, long i, bool key) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%ld", prefix, i);
    status_t res = NO_ERR;
    val_value_t *val = val_make_simval_obj(obj, to_xml(buf), &res);
    if (key) {
        getcb_add_return_key(cb, val);
    } else {
        getcb_add_return_val(cb, val);
    }
}

// GET: the entry a fixed key names, else the first; GETNEXT: the entry after the key given.
status_t entry_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    g_store.calls++;
    val_value_t *key = getcb_find_key_val(cb, g_store.name);
    long at = 0;
    if (key && key->v.str) {
        at = std::atol(reinterpret_cast<const char *>(key->v.str) + 1);
        at += cb->cbmode == GETCB_GETNEXT_VALUE ? 1 : 0;
    }
    if (at >= g_store.entries) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_text(cb, g_store.name, 'k', at, true);
    add_text(cb, g_store.value, 'v', at, false);
    cb->more_data = at + 1 < g_store.entries;
    return NO_ERR;
}

// Starts the library (threaded or not), loads gb from moddir and installs the callbacks; false
// on failure.
bool load_schema(const std::string &moddir, char *argv0, boolean threaded = FALSE) {
    ::setenv("DARAREZ_MODPATH", moddir.c_str(), 1);
    char *init_argv[] = {argv0, nullptr};
    if (qmx_init(threaded, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, init_argv) != NO_ERR) {
        return false;
    }
    qmx_module_t *mod = nullptr;
    if (qmxmod_load_module(to_xml("gb"), nullptr, nullptr, &mod) != NO_ERR || !mod) {
        return false;
    }
    g_store.top = obj_find_template_top(mod, to_xml("gb"), to_xml("top"));
    g_store.entry = g_store.top ? obj_find_child(g_store.top, nullptr, to_xml("entry")) : nullptr;
    if (!g_store.entry) {
        return false;
    }
    g_store.name = obj_find_child(g_store.entry, nullptr, to_xml("name"));
    g_store.value = obj_find_child(g_store.entry, nullptr, to_xml("value"));
    obj_make_extra(g_store.top)->get2cb = top_cb;
    obj_make_extra(g_store.entry)->get2cb = entry_cb;
    return true;
}

bool write_module(const std::string &dir) {
    std::ofstream out(dir + "/gb.yang");
    out << GB;
    return static_cast<bool>(out);
}

// An internal session writing XML to /dev/null.
struct NullSession {
    NullSession() {
        scb = ses_new_internal_scb();
        scb->fp = std::fopen("/dev/null", "w");
        ses_set_out_encoding(scb, QMX_DISPLAY_MODE_XML);
        xml_msg_init_hdr(&msg);
    }
    ~NullSession() {
        xml_msg_clean_hdr(&msg);
        ses_free_scb(scb);  // closes fp
    }
    ses_scb_t *scb = nullptr;
    xml_msg_hdr_t msg{};
};

status_t write_get2(NullSession &s) {
    xml_wr_walk_t walk{};
    walk.scb = s.scb;
    walk.msg = &s.msg;
    return getcb_process_get2_child_obj(s.scb, &s.msg, nullptr, nullptr, g_store.top, false,
                                        xml_wr_get2_walker, &walk);
}

// The same list as a value tree (with its key index), read from its XML text.
val_value_t *build_tree(long entries) {
    std::string doc = "<top xmlns=\"urn:t:gb\">";
    for (long i = 0; i < entries; i++) {
        const std::string n = std::to_string(i);
        doc += "<entry><name>k" + n + "</name><value>v" + n + "</value></entry>";
    }
    doc += "</top>";
    dlq_hdr_t q;
    dlq_createSQue(&q);
    if (xml_parse_buffer(to_xml(doc.c_str()), g_store.top, &q) != NO_ERR) {
        val_clean_valQ(&q);
        return nullptr;
    }
    val_value_t *tree = dlq_dequeRec<val_value_t>(&q);
    val_clean_valQ(&q);
    if (tree && val_build_index_chains_top(tree) != NO_ERR) {
        val_free_value(tree);
        return nullptr;
    }
    return tree;
}

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
};

template <typename F>
Timed timed(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpu_now();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_now() - cpu};
}

std::string g_self;    // this program, for the --run children
std::string g_moddir;  // where gb.yang is
std::string g_folder;  // the temporary folder, for the --xpath child's answer

const char *verdict(bool holds) {
    return holds ? "holds" : "MISSED";
}

// ---- section 1: the walk to XML beside the value tree's writer

void BM_Get2XmlBesideValueTree(benchmark::State &state) {
    const long entries = state.range(0);
    const int rounds = 5;
    g_store.entries = entries;
    val_value_t *tree = build_tree(entries);
    if (!tree) {
        state.SkipWithError("the value tree does not build");
        return;
    }
    std::vector<double> p_wall, p_cpu, f_wall, f_cpu, ratio, cpu_ratio;
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < rounds && ok; i++) {
            NullSession peer;
            g_store.calls = 0;
            const Timed p = timed([&] { ok = write_get2(peer) == NO_ERR && g_store.calls == entries; });
            NullSession floor;
            const Timed f = timed([&] { xml_wr_full_val(floor.scb, &floor.msg, tree, 0); });
            p_wall.push_back(p.wall);
            p_cpu.push_back(p.cpu);
            f_wall.push_back(f.wall);
            f_cpu.push_back(f.cpu);
            ratio.push_back(f.wall > 0 ? p.wall / f.wall : 0);
            cpu_ratio.push_back(f.cpu > 0 ? p.cpu / f.cpu : 0);
        }
    }
    val_free_value(tree);
    if (!ok) {
        state.SkipWithError("the GET2 write failed or missed entries");
        return;
    }
    // Peak memory of the GET2 write alone, in fresh processes: 10,000 beside 100,000 entries.
    const auto mem = tesk_bench::run_paired({g_self, "--run", g_moddir, "10000"},
                                            {g_self, "--run", g_moddir, std::to_string(entries)}, 3);
    if (mem.pairs < 3) {
        state.SkipWithError("a --run child failed");
        return;
    }
    const double wall_ratio = tesk_bench::median_of(ratio);
    const double cpu_r = tesk_bench::median_of(cpu_ratio);
    const double peak_ratio = mem.peer.peak_mb > 0 ? mem.ours.peak_mb / mem.peer.peak_mb : 0;
    const bool flat = peak_ratio > 0 && peak_ratio <= 1.10 && peak_ratio >= 0.90;
    state.counters["pairs"] = rounds;
    state.counters["get2_s"] = tesk_bench::median_of(p_wall);
    state.counters["get2_cpu_s"] = tesk_bench::median_of(p_cpu);
    state.counters["floor_s"] = tesk_bench::median_of(f_wall);
    state.counters["floor_cpu_s"] = tesk_bench::median_of(f_cpu);
    state.counters["peak10k_MB"] = mem.peer.peak_mb;
    state.counters["peakN_MB"] = mem.ours.peak_mb;
    char label[256];
    std::snprintf(label, sizeof label,
                  "targets: get2/floor wall <= 4 (%.2f %s), CPU (%.2f), peak %ld/10000 entries within 10%% "
                  "(%.2f %s)",
                  wall_ratio, verdict(wall_ratio <= 4), cpu_r, entries, peak_ratio, verdict(flat));
    state.SetLabel(label);
    std::printf(
        "\n%ld entries: get2 %.3f s (CPU %.3f s), floor %.3f s (CPU %.3f s); peak %.1f MB at 10000, "
        "%.1f MB at %ld\n%s\n",
        entries, tesk_bench::median_of(p_wall), tesk_bench::median_of(p_cpu), tesk_bench::median_of(f_wall),
        tesk_bench::median_of(f_cpu), mem.peer.peak_mb, mem.ours.peak_mb, entries, label);
}
BENCHMARK(BM_Get2XmlBesideValueTree)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- section 2: XPath over GET2 data beside the value tree's key-index lookup

// Median wall time of one evaluation in a fresh block over n runs, in microseconds; *calls the
// list callback's calls of the last run, *ok whether every run answered expect. With a message
// and a session the evaluation reaches the GET2 data, without them the value tree.
double xpath_median_us(const char *expr, const char *expect, val_value_t *root, NullSession *s, int n,
                       long *calls, bool *ok) {
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        g_store.calls = 0;
        const Timed t = timed([&] {
            xpath_pcb_t *pcb = xpath_new_pcb(to_xml(expr), nullptr);
            if (s) {
                xpath_make_ext(pcb)->session = s->scb;
            }
            status_t res = NO_ERR;
            xpath_result_t *result = xpath1_eval_expr3(pcb, root, root, false, false, false,
                                                       s ? &s->msg : nullptr, false, nullptr, &res);
            xmlChar *str = nullptr;
            xpath_cvt_string(pcb, result, &str);
            *ok =
                *ok && res == NO_ERR && str && std::strcmp(reinterpret_cast<const char *>(str), expect) == 0;
            qmx_mem_free(str);
            xpath_free_result(result);
            xpath_free_pcb(pcb);
        });
        times.push_back(t.wall * 1e6);
        *calls = g_store.calls;
    }
    return tesk_bench::median_of(times);
}

// The XPath measurements in a process of their own, the library started threaded (XPath hands
// a child step to the GET2 retrieval only there): --xpath MODDIR ENTRIES OUTFILE writes
// "floor_us get2_us scan_us get2_calls scan_calls" to OUTFILE; 0 when every answer was right.
int run_xpath_child(char *argv0, const char *moddir, const char *count, const char *outfile) {
    if (!load_schema(moddir, argv0, TRUE)) {
        qmx_cleanup();
        return 101;
    }
    g_store.entries = std::atol(count);
    int rc = 1;
    val_value_t *tree = build_tree(g_store.entries);
    val_value_t *tree_root = val_new_value();
    val_value_t *get2_root = val_new_value();
    if (tree && tree_root && get2_root) {
        val_init_from_template(tree_root, qmx_get_gen_root());
        val_init_from_template(get2_root, qmx_get_gen_root());
        val_child_add(tree, tree_root);
        tree = nullptr;
        NullSession s;
        bool ok = true;
        long floor_calls = 0, get2_calls = 0, scan_calls = 0;
        const double floor = xpath_median_us("/top/entry[name='k77777']/value", "v77777", tree_root, nullptr,
                                             201, &floor_calls, &ok);
        const double get2 = xpath_median_us("/top/entry[name='k77777']/value", "v77777", get2_root, &s, 201,
                                            &get2_calls, &ok);
        const double scan =
            xpath_median_us("/top/entry[value='v77777']/name", "k77777", get2_root, &s, 3, &scan_calls, &ok);
        const std::string all = std::to_string(g_store.entries);
        long union_calls = 0;
        const double single =
            xpath_median_us("count(/top/entry/value)", all.c_str(), get2_root, &s, 3, &union_calls, &ok);
        const double both = xpath_median_us("count(/top/entry/value | /top/entry/value)", all.c_str(),
                                            get2_root, &s, 3, &union_calls, &ok);
        std::ofstream(outfile) << floor << ' ' << get2 << ' ' << scan << ' ' << get2_calls << ' '
                               << scan_calls << ' ' << single << ' ' << both << '\n';
        rc = ok ? 0 : 1;
    }
    val_free_value(tree);
    val_free_value(tree_root);
    val_free_value(get2_root);
    qmx_cleanup();
    return rc;
}

// /top/entry[name='k77777']/value over GET2 data asks the list's callback once (the key
// predicate becomes a lookup the retrieval passes on): target at most 10x the same expression
// over the value tree, answered from its key index, and at least 100x faster than
// /top/entry[value='v77777']/name, which fetches every entry through GETNEXT paging.
void BM_Get2XPathKeyLookup(benchmark::State &state) {
    const long entries = state.range(0);
    const std::string outfile = g_folder + "/xpath.out";
    double floor = 0, get2 = 0, scan = 0, single = 0, both = 0;
    long get2_calls = 0, scan_calls = 0;
    for (auto _ : state) {
        const auto run =
            tesk_bench::run_once({g_self, "--xpath", g_moddir, std::to_string(entries), outfile});
        std::ifstream in(outfile);
        if (run.status != 0 || !(in >> floor >> get2 >> scan >> get2_calls >> scan_calls >> single >> both)) {
            state.SkipWithError("the --xpath child failed or answered wrong");
            return;
        }
    }
    const double lookup_ratio = floor > 0 ? get2 / floor : 0;
    const double scan_ratio = get2 > 0 ? scan / get2 : 0;
    const double union_ratio = single > 0 ? both / single : 0;
    state.counters["floor_us"] = floor;
    state.counters["get2_us"] = get2;
    state.counters["scan_us"] = scan;
    state.counters["get2_calls"] = static_cast<double>(get2_calls);
    state.counters["scan_calls"] = static_cast<double>(scan_calls);
    state.counters["union_us"] = both;
    char label[320];
    std::snprintf(
        label, sizeof label,
        "targets: get2/floor <= 10 (%.2f %s), scan/get2 >= 100 (%.0f %s), one callback call (%ld %s), "
        "union of a path with itself / the path <= 3 (%.2f %s)",
        lookup_ratio, verdict(lookup_ratio <= 10), scan_ratio, verdict(scan_ratio >= 100), get2_calls,
        verdict(get2_calls == 1), union_ratio, verdict(union_ratio <= 3));
    state.SetLabel(label);
    std::printf(
        "\n%ld entries: XPath key lookup over GET2 %.1f us, over the value tree %.1f us, value scan over "
        "GET2 %.1f us (%ld callback calls)\n%s\n",
        entries, get2, floor, scan, scan_calls, label);
}
BENCHMARK(BM_Get2XPathKeyLookup)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One GET2 write in a process of its own, for its peak memory: --run MODDIR ENTRIES.
int run_child(char *argv0, const char *moddir, const char *count) {
    if (!load_schema(moddir, argv0)) {
        qmx_cleanup();
        return 101;
    }
    g_store.entries = std::atol(count);
    int rc = 0;
    {
        NullSession s;
        rc = write_get2(s) == NO_ERR && g_store.calls == g_store.entries ? 0 : 1;
    }
    qmx_cleanup();
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
        return run_child(argv[0], argv[2], argv[3]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--xpath") == 0) {
        return run_xpath_child(argv[0], argv[2], argv[3], argv[4]);
    }
    tesk_bench::TempFolder folder("get2_bench");
    if (folder.path.empty() || !write_module(folder.path)) {
        std::fprintf(stderr, "no temporary folder for the module\n");
        return 1;
    }
    std::error_code ec;
    g_self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    g_moddir = folder.path + ":" + TESK_SOURCE_DIR + "/netconf/modules";
    g_folder = folder.path;
    if (!load_schema(g_moddir, argv[0])) {
        std::fprintf(stderr, "the library or the module gb does not load\n");
        qmx_cleanup();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qmx_cleanup();
    return 0;
}
