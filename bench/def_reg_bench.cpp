// Definition registry against std::unordered_map<std::string, ...> on 100,000 namespace
// URIs: registering every URI, and finding every URI once. Lookups use separate copies of
// the keys in another order, so neither side can match by address or replay the insert
// path. The registry keeps a pointer to the key its record owns; the map keeps its own
// copy of each key, as a map of names normally would.
//
// Reading a 64,000-word list text (qmx_set_list) is measured beside them: its duplicate
// check must not grow with the words read so far.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "def_reg.h"
#include "qmx_list.h"
#include "xmlns.h"

namespace {

constexpr int kKeys = 100'000;
constexpr int kWords = 64'000;

std::vector<std::string> shuffled(std::vector<std::string> v, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

const std::vector<std::string> &keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> v;
        v.reserve(kKeys);
        for (int i = 0; i < kKeys; ++i) {
            v.push_back("urn:example:params:xml:ns:yang:module-" + std::to_string(i));
        }
        return shuffled(std::move(v), 42);
    }();
    return k;
}

const std::vector<std::string> &probes() {
    static const std::vector<std::string> p = shuffled(keys(), 7);
    return p;
}

// One namespace record per key, as the namespace registry hands them over.
std::vector<xmlns_t> &records() {
    static std::vector<xmlns_t> r = [] {
        std::vector<xmlns_t> v(kKeys);
        for (int i = 0; i < kKeys; ++i) {
            v[i].ns_name = reinterpret_cast<xmlChar *>(const_cast<char *>(keys()[i].c_str()));
        }
        return v;
    }();
    return r;
}

void fill_registry() {
    def_reg_init();
    for (xmlns_t &rec : records()) {
        if (def_reg_add_ns(&rec) != NO_ERR) {
            std::abort();
        }
    }
}

using std_map = std::unordered_map<std::string, void *>;

std_map filled_map() {
    std_map m;
    for (xmlns_t &rec : records()) {
        m.emplace(reinterpret_cast<const char *>(rec.ns_name), &rec);
    }
    return m;
}

void BM_RegistryInsert(benchmark::State &state) {
    for (auto _ : state) {
        fill_registry();
        state.PauseTiming();
        def_reg_cleanup();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapInsert(benchmark::State &state) {
    for (auto _ : state) {
        std_map m = filled_map();
        state.PauseTiming();
        m = std_map();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_RegistryFind(benchmark::State &state) {
    fill_registry();
    for (auto _ : state) {
        for (const std::string &k : probes()) {
            benchmark::DoNotOptimize(def_reg_find_ns(reinterpret_cast<const xmlChar *>(k.c_str())));
        }
    }
    def_reg_cleanup();
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapFind(benchmark::State &state) {
    const std_map m = filled_map();
    for (auto _ : state) {
        for (const std::string &k : probes()) {
            benchmark::DoNotOptimize(m.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// 64,000 distinct words, every hundredth one repeated further on.
const std::string &list_text() {
    static const std::string t = [] {
        std::string s;
        for (int i = 0; i < kWords; ++i) {
            s += "word-" + std::to_string(i) + ' ';
            if (i % 100 == 99) {
                s += "word-" + std::to_string(i / 2) + ' ';
            }
        }
        return s;
    }();
    return t;
}

void BM_SetList(benchmark::State &state) {
    for (auto _ : state) {
        qmx_list_t list;
        qmx_init_list(&list, QMX_BT_NONE);
        if (qmx_set_strlist(reinterpret_cast<const xmlChar *>(list_text().c_str()), &list) != NO_ERR ||
            qmx_list_cnt(&list) != kWords) {
            std::abort();
        }
        state.PauseTiming();
        qmx_clean_list(&list);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWords);
}

}  // namespace

BENCHMARK(BM_RegistryInsert)->Name("DefReg/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert)->Name("StdUnorderedMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryFind)->Name("DefReg/Find")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind)->Name("StdUnorderedMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetList)->Name("QmxSetList/64000Words")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
