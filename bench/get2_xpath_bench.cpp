// XPath over data GET2 callbacks produce on demand, 100,000 list entries (top/entry with key
// name "k<i>" and a value "v<i>"), in a library started threaded with a message attached:
// /top/entry[name='k77777']/value asks the list's callback for that one entry (the key
// predicate becomes a lookup the retrieval passes on), beside the same expression over the
// same data held as a value tree, answered from the list's key index; and
// /top/entry[value='v77777']/name, which must fetch every entry through GETNEXT paging. The
// "callbacks" counter is the list callback's calls per evaluation. A summary at the end gives
// the medians, the ratios and their targets: the GET2 lookup at most 10x the value tree's, the
// scan at least 100x the GET2 lookup, one callback call for the lookup.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "getcb.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "val.h"
#include "val_child.h"
#include "val_set.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

constexpr int kEntries = 100'000;

constexpr const char *kModule = R"(module gxb {
  yang-version 1.1;
  namespace "urn:t:gxb";
  prefix gxb;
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

struct Served {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> at;
    long calls = 0;
};

Served &served() {
    static Served s;
    return s;
}

void add_leaf(getcb_get2_t *cb, const char *name, const std::string &text, bool key) {
    status_t res = NO_ERR;
    val_value_t *val =
        val_make_simval_obj(obj_find_child(cb->obj, nullptr, to_xml(name)), to_xml(text.c_str()), &res);
    key ? getcb_add_return_key(cb, val) : getcb_add_return_val(cb, val);
}

status_t top_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *) {
    return NO_ERR;
}

// GET: the first entry, or the one a fixed key names; GETNEXT: the one after the key given.
status_t entry_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Served &s = served();
    s.calls++;
    val_value_t *key = getcb_find_key_val(cb, obj_find_child(cb->obj, nullptr, to_xml("name")));
    size_t at = 0;
    if (key && (cb->cbmode == GETCB_GETNEXT_VALUE || (key->flags & VAL_FL_FIXEDVAL))) {
        auto it = s.at.find(reinterpret_cast<const char *>(key->v.str));
        if (it == s.at.end()) {
            return WARN_NO_INSTANCE_FOUND;
        }
        at = it->second + (cb->cbmode == GETCB_GETNEXT_VALUE ? 1 : 0);
    }
    if (at >= s.names.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_leaf(cb, "name", s.names[at], true);
    add_leaf(cb, "value", "v" + s.names[at].substr(1), false);
    cb->more_data = at + 1 < s.names.size();
    return NO_ERR;
}

// The library started threaded on the module, the callbacks, a value tree of the same data and
// an empty root for the GET2 evaluations.
struct World {
    std::string dir;
    val_value_t *value_root = nullptr;
    val_value_t *get2_root = nullptr;
    ses_scb_t *scb = nullptr;
    xml_msg_hdr_t msg{};
    bool ok = false;

    World() {
        char tmpl[] = "/tmp/get2-xpath-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            return;
        }
        dir = tmpl;
        std::ofstream(dir + "/gxb.yang") << kModule;
        setenv("HOME", dir.c_str(), 1);
        setenv("DARAREZ_MODPATH", (dir + ":" + TESK_SOURCE_DIR "/netconf/modules").c_str(), 1);
        char prog[] = "get2_xpath_bench";
        char *argv[] = {prog, nullptr};
        qmx_module_t *mod = nullptr;
        if (qmx_init(TRUE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv) != NO_ERR ||
            qmxmod_load_module(to_xml("gxb"), nullptr, nullptr, &mod) != NO_ERR) {
            return;
        }
        obj_template_t *top = qmx_find_object(mod, to_xml("top"));
        obj_template_t *entry = obj_find_child(top, nullptr, to_xml("entry"));
        obj_make_extra(top)->get2cb = top_cb;
        obj_make_extra(entry)->get2cb = entry_cb;
        Served &s = served();
        value_root = node(qmx_get_gen_root());
        get2_root = node(qmx_get_gen_root());
        val_value_t *topval = node(top);
        val_child_add(topval, value_root);
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "k" + std::to_string(i);
            s.at[name] = s.names.size();
            s.names.push_back(name);
            val_value_t *ent = node(entry);
            status_t res = NO_ERR;
            val_value_t *k = val_make_simval_obj(obj_find_child(entry, nullptr, to_xml("name")),
                                                 to_xml(name.c_str()), &res);
            val_child_add(k, ent);
            val_add_test_valindex(ent, k);
            val_child_add(val_make_simval_obj(obj_find_child(entry, nullptr, to_xml("value")),
                                              to_xml(("v" + std::to_string(i)).c_str()), &res),
                          ent);
            val_child_add(ent, topval);
        }
        scb = ses_new_internal_scb();
        xml_msg_init_hdr(&msg);
        ok = true;
    }

    static val_value_t *node(obj_template_t *obj) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        return val;
    }
};

World &world() {
    static World w;
    return w;
}

// One evaluation in a fresh block (the records a GET2 evaluation makes live with its block).
void run(benchmark::State &state, const char *expr, const char *expect, bool get2) {
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("library or module did not start");
        return;
    }
    served().calls = 0;
    for (auto _ : state) {
        xpath_pcb_t *pcb = xpath_new_pcb(to_xml(expr), nullptr);
        xml_msg_hdr_t *msg = nullptr;
        if (get2) {
            xpath_make_ext(pcb)->session = w.scb;
            msg = &w.msg;
        }
        val_value_t *root = get2 ? w.get2_root : w.value_root;
        status_t res = NO_ERR;
        xpath_result_t *result =
            xpath1_eval_expr3(pcb, root, root, false, false, false, msg, false, nullptr, &res);
        xmlChar *str = nullptr;
        xpath_cvt_string(pcb, result, &str);
        if (res != NO_ERR || xml_strcmp(str, to_xml(expect)) != 0) {
            state.SkipWithError("wrong answer");
        }
        qmx_mem_free(str);
        xpath_free_result(result);
        xpath_free_pcb(pcb);
    }
    state.counters["callbacks"] =
        benchmark::Counter(static_cast<double>(served().calls), benchmark::Counter::kAvgIterations);
}

// Median wall time of one evaluation over n runs, in microseconds; *calls the list callback's
// calls of the last run, *ok whether every run answered expect.
double median_us(const char *expr, const char *expect, bool get2, int n, long *calls, bool *ok) {
    World &w = world();
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        served().calls = 0;
        const auto start = std::chrono::steady_clock::now();
        xpath_pcb_t *pcb = xpath_new_pcb(to_xml(expr), nullptr);
        if (get2) {
            xpath_make_ext(pcb)->session = w.scb;
        }
        val_value_t *root = get2 ? w.get2_root : w.value_root;
        status_t res = NO_ERR;
        xpath_result_t *result = xpath1_eval_expr3(pcb, root, root, false, false, false,
                                                   get2 ? &w.msg : nullptr, false, nullptr, &res);
        xmlChar *str = nullptr;
        xpath_cvt_string(pcb, result, &str);
        *ok = *ok && res == NO_ERR && xml_strcmp(str, to_xml(expect)) == 0;
        qmx_mem_free(str);
        xpath_free_result(result);
        xpath_free_pcb(pcb);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        *calls = served().calls;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The floor, the ratios and their targets.
void summary() {
    if (!world().ok) {
        std::printf("library or module did not start\n");
        return;
    }
    bool ok = true;
    long floor_calls = 0;
    long key_calls = 0;
    long scan_calls = 0;
    const double floor =
        median_us("/top/entry[name='k77777']/value", "v77777", false, 201, &floor_calls, &ok);
    const double key = median_us("/top/entry[name='k77777']/value", "v77777", true, 201, &key_calls, &ok);
    const double scan = median_us("/top/entry[value='v77777']/name", "k77777", true, 3, &scan_calls, &ok);
    std::printf("\nkey lookup over a value tree (floor): %.1f us\n", floor);
    std::printf("key lookup over GET2 data:           %.1f us, %ld callback call(s) (target 1)\n", key,
                key_calls);
    std::printf("value scan over GET2 data:           %.1f us, %ld callback calls\n", scan, scan_calls);
    std::printf("GET2 key lookup / floor:             %.2fx (target at most 10x)\n", key / floor);
    std::printf("value scan / GET2 key lookup:        %.0fx (target at least 100x)\n", scan / key);
    std::printf("answers %s\n", ok ? "right" : "WRONG");
}

void value_tree(benchmark::State &state, const char *expr, const char *expect) {
    run(state, expr, expect, false);
}

void get2(benchmark::State &state, const char *expr, const char *expect) {
    run(state, expr, expect, true);
}

BENCHMARK_CAPTURE(value_tree, key_lookup, "/top/entry[name='k77777']/value", "v77777")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(get2, key_lookup, "/top/entry[name='k77777']/value", "v77777")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(get2, value_scan, "/top/entry[value='v77777']/name", "k77777")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
