// Keyed list entries under one parent against std::map<std::string, ...> on 100,000 keys:
// adding every entry (val_child_add) and finding every entry by its keys
// (val_child_find_same, mode 2), beside inserting the same keys into a map and finding each.
// Entries and probes are built beforehand; probes are separate entries with the same key
// texts in another order, so the lookups compare key values, not addresses.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx_mem.h"
#include "typ.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// Times the same 100,000 keys through a value tree and through a map, one add pass and one find
// pass per iteration. The keys, the schema and the entries are function-local statics, built on
// first use and kept until the process ends. Both benchmarks fetch them before their loops, so
// building them is not timed. The entries are shared: the tree run links them under a fresh parent
// and unlinks them again in each iteration, while the map only stores pointers to them.
constexpr int kEntries = 100'000;

std::vector<std::string> shuffled(std::vector<std::string> v, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

const std::vector<std::string> &keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        v.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            // The pair (i % 8, i / 8) differs for each i, so no key repeats: i = 17 gives
            // "GigabitEthernet1/2". The shared 15-character prefix makes each comparison run past
            // it before two keys can differ.
            v.push_back("GigabitEthernet" + std::to_string(i % 8) + "/" + std::to_string(i / 8));
        }
        // A fixed seed gives the same insertion order in each run of one build, and not the
        // ascending order the loop produced.
        return shuffled(std::move(v), 42);
    }();
    return k;
}

// container top { list item { key name; leaf name { type string; } } }
struct Schema {
    obj_template_t *top = obj_new_template(OBJ_KIND_CONTAINER);
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    obj_template_t *key = obj_new_template(OBJ_KIND_LEAF);

    Schema() {
        obj_set_name(top, reinterpret_cast<const xmlChar *>("top"));
        obj_set_name(list, reinterpret_cast<const xmlChar *>("item"));
        obj_set_name(key, reinterpret_cast<const xmlChar *>("name"));
        typ_init_simple(key->def.leaf->typdef, QMX_BT_STRING);
        obj_add_child(list, top);
        obj_add_child(key, list);
        list->data_objnum = 1;
        key->data_objnum = 1;
        // The list's key is wired by hand here: a keyQ record pointing at the leaf, plus the key
        // flag on the leaf itself.
        auto *k = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
        k->keyobj = key;
        dlq_enque(&k->qhdr, &list->def.list->keyQ);
        key->flags |= OBJ_FL_KEY;
    }
};

Schema &schema() {
    static Schema s;
    return s;
}

val_value_t *make_entry(const std::string &keytext) {
    val_value_t *entry = val_new_value();
    val_init_from_template(entry, schema().list);
    val_value_t *key = val_new_value();
    val_init_from_template(key, schema().key);
    // The text is set before the leaf is linked and indexed, so both calls below see a complete
    // key.
    key->v.str = xml_strdup(reinterpret_cast<const xmlChar *>(keytext.c_str()));
    val_child_add(key, entry);
    val_add_test_valindex(entry, key);
    return entry;
}

std::vector<val_value_t *> make_entries(const std::vector<std::string> &texts) {
    std::vector<val_value_t *> v;
    v.reserve(texts.size());
    for (const std::string &text : texts) {
        v.push_back(make_entry(text));
    }
    return v;
}

const std::vector<val_value_t *> &entries() {
    static const std::vector<val_value_t *> e = make_entries(keys());
    return e;
}

const std::vector<val_value_t *> &probes() {
    // Seed 7 is also used by probe_texts, so both benchmarks look the keys up in the same order.
    static const std::vector<val_value_t *> p = make_entries(shuffled(keys(), 7));
    return p;
}

const std::vector<std::string> &probe_texts() {
    static const std::vector<std::string> p = shuffled(keys(), 7);
    return p;
}

void BM_ValChildAddFind(benchmark::State &state) {
    const auto &all = entries();
    const auto &look = probes();
    for (auto _ : state) {
        val_value_t *top = val_new_value();
        val_init_from_template(top, schema().top);
        for (val_value_t *entry : all) {
            if (val_child_add(entry, top) != NO_ERR) {
                state.SkipWithError("add failed");
            }
        }
        size_t found = 0;
        for (val_value_t *probe : look) {
            // Adds 1 for each non-null result; the total must reach all.size(), or the run is
            // reported as an error.
            found += val_child_find_same(probe, top, VAL_MATCH_SAME) != nullptr;
        }
        benchmark::DoNotOptimize(found);
        if (found != all.size()) {
            state.SkipWithError("an entry was not found");
        }
        // Unlinking is untimed. It must come before top is freed, because the entries outlive top
        // and the next iteration adds them again.
        state.PauseTiming();
        for (val_value_t *entry : all) {
            val_child_remove(entry);
        }
        val_free_value(top);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_StdMapAddFind(benchmark::State &state) {
    const auto &all = entries();
    const auto &texts = keys();
    const auto &look = probe_texts();
    for (auto _ : state) {
        std::map<std::string, val_value_t *> index;
        for (size_t i = 0; i < texts.size(); ++i) {
            // texts[i] is the key of all[i], since make_entries keeps the order of keys(). The map
            // copies each string, and that copy is part of the timed work.
            index.emplace(texts[i], all[i]);
        }
        size_t found = 0;
        for (const std::string &probe : look) {
            found += index.find(probe) != index.end();
        }
        benchmark::DoNotOptimize(found);
        state.PauseTiming();
        // Clearing while paused keeps the release of the map's nodes out of the measured time.
        index.clear();
        state.ResumeTiming();
    }
    // One item is one insertion plus one lookup, counted as in the tree benchmark so the rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_ValChildAddFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapAddFind)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
