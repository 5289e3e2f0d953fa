// Height-balanced tree against std::map on one million random 32-bit keys: insert, find
// (every key once) and remove (every key once). Both containers store the same keys in
// the same order; the tree keeps pointers into a key array, the map holds the values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "dict.h"
#include "hb_tree.h"

namespace {

constexpr int kKeys = 1'000'000;

const std::vector<int32_t> &keys() {
    static const std::vector<int32_t> k = [] {
        std::vector<int32_t> v(kKeys);
        std::iota(v.begin(), v.end(), 0);
        std::mt19937 rng(42);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return k;
}

// Probe order differs from insertion order so the finds do not replay the insert path.
const std::vector<int32_t> &probes() {
    static const std::vector<int32_t> p = [] {
        std::vector<int32_t> v = keys();
        std::mt19937 rng(7);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return p;
}

hb_tree *filled_tree() {
    hb_tree *t = hb_tree_new(dict_compare_int, nullptr);
    for (const int32_t &k : keys()) {
        *hb_tree_insert(t, const_cast<int32_t *>(&k), nullptr) = const_cast<int32_t *>(&k);
    }
    return t;
}

std::map<int32_t, const int32_t *> filled_map() {
    std::map<int32_t, const int32_t *> m;
    for (const int32_t &k : keys()) {
        m.emplace(k, &k);
    }
    return m;
}

void BM_HbTreeInsert(benchmark::State &state) {
    for (auto _ : state) {
        hb_tree *t = hb_tree_new(dict_compare_int, nullptr);
        for (const int32_t &k : keys()) {
            *hb_tree_insert(t, const_cast<int32_t *>(&k), nullptr) = const_cast<int32_t *>(&k);
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(hb_tree_count(t));
        hb_tree_free(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapInsert(benchmark::State &state) {
    for (auto _ : state) {
        std::map<int32_t, const int32_t *> m;
        for (const int32_t &k : keys()) {
            m.emplace(k, &k);
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(m.size());
        m.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HbTreeFind(benchmark::State &state) {
    hb_tree *t = filled_tree();
    for (auto _ : state) {
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(hb_tree_search(t, &k));
        }
    }
    hb_tree_free(t);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapFind(benchmark::State &state) {
    const auto m = filled_map();
    for (auto _ : state) {
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(m.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HbTreeRemove(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        hb_tree *t = filled_tree();
        state.ResumeTiming();
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(hb_tree_remove(t, &k));
        }
        state.PauseTiming();
        hb_tree_free(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapRemove(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto m = filled_map();
        state.ResumeTiming();
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(m.erase(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

}  // namespace

BENCHMARK(BM_HbTreeInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HbTreeFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HbTreeRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapRemove)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
