// Height-balanced tree against std::map on one million random 32-bit keys: insert, find
// (every key once) and remove (every key once). All containers store the same keys in the
// same order. The tree keeps pointers into a key array and orders them through a compare
// function; std::map is measured twice: holding the key values (its natural use) and, like
// the tree, holding key pointers ordered through a compare function pointer, which shows
// how much of the difference is the extra key load rather than the tree itself.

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

// std::map on the tree's terms: the key is a pointer and the order a function pointer.
using compare_fn = int32_t (*)(const void *, const void *);
struct ptr_less {
    compare_fn cmp = dict_compare_int;
    bool operator()(const int32_t *a, const int32_t *b) const { return cmp(a, b) < 0; }
};
using value_map = std::map<int32_t, const int32_t *>;
using ptr_map = std::map<const int32_t *, const int32_t *, ptr_less>;

// The three containers behind one set of calls, so that every benchmark runs the same loop.
struct tree_ops {
    using type = hb_tree *;
    static type make() { return hb_tree_new(dict_compare_int, nullptr); }
    static void insert(type &t, const int32_t &k) {
        *hb_tree_insert(t, const_cast<int32_t *>(&k), nullptr) = const_cast<int32_t *>(&k);
    }
    static void *find(type &t, const int32_t &k) { return hb_tree_search(t, &k); }
    static bool erase(type &t, const int32_t &k) { return hb_tree_remove(t, &k); }
    static void drop(type &t) { hb_tree_free(t); }
};
struct value_map_ops {
    using type = value_map;
    static type make() { return {}; }
    static void insert(type &m, const int32_t &k) { m.emplace(k, &k); }
    static bool find(type &m, const int32_t &k) { return m.find(k) != m.end(); }
    static bool erase(type &m, const int32_t &k) { return m.erase(k) != 0; }
    static void drop(type &m) { m.clear(); }
};
struct ptr_map_ops {
    using type = ptr_map;
    static type make() { return {}; }
    static void insert(type &m, const int32_t &k) { m.emplace(&k, &k); }
    static bool find(type &m, const int32_t &k) { return m.find(&k) != m.end(); }
    static bool erase(type &m, const int32_t &k) { return m.erase(&k) != 0; }
    static void drop(type &m) { m.clear(); }
};

template <typename Ops>
typename Ops::type filled() {
    typename Ops::type c = Ops::make();
    for (const int32_t &k : keys()) {
        Ops::insert(c, k);
    }
    return c;
}

template <typename Ops>
void BM_Insert(benchmark::State &state) {
    for (auto _ : state) {
        typename Ops::type c = filled<Ops>();
        state.PauseTiming();
        Ops::drop(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Probes are copies of the keys, so a pointer-keyed container compares by value, not address.
template <typename Ops>
void BM_Find(benchmark::State &state) {
    typename Ops::type c = filled<Ops>();
    for (auto _ : state) {
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(Ops::find(c, k));
        }
    }
    Ops::drop(c);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <typename Ops>
void BM_Remove(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        typename Ops::type c = filled<Ops>();
        state.ResumeTiming();
        for (const int32_t &k : probes()) {
            benchmark::DoNotOptimize(Ops::erase(c, k));
        }
        state.PauseTiming();
        Ops::drop(c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

}  // namespace

BENCHMARK(BM_Insert<tree_ops>)->Name("HbTree/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<value_map_ops>)->Name("StdMap/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<ptr_map_ops>)->Name("StdMapPtrKey/Insert")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<tree_ops>)->Name("HbTree/Find")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<value_map_ops>)->Name("StdMap/Find")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<ptr_map_ops>)->Name("StdMapPtrKey/Find")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove<tree_ops>)->Name("HbTree/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove<value_map_ops>)->Name("StdMap/Remove")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove<ptr_map_ops>)->Name("StdMapPtrKey/Remove")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
