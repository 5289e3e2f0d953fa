// Type layer costs a reader pays on every value: the base type through a chain of
// typedefs, an enum looked up by name, a pattern match in each flavour, and the range
// normalisation the parser runs once per range.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "typ.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xml_util.h"

namespace {

using qmx_text::X;

// typedef t0 { type int32; } typedef t1 { type t0; } ... and a leaf of the last one.
void BM_BaseTypeThroughTypedefs(benchmark::State &state) {
    std::vector<typ_template_t *> chain;
    typ_template_t *base = typ_new_template();
    typ_init_simple(&base->typdef, QMX_BT_INT32);
    chain.push_back(base);
    for (int64_t i = 1; i < state.range(0); ++i) {
        typ_template_t *typ = typ_new_template();
        typ_init_named(&typ->typdef);
        typ_set_named_template(&typ->typdef, chain.back());
        chain.push_back(typ);
    }
    typ_def_t *leaf = typ_new_typdef();
    typ_init_named(leaf);
    typ_set_named_template(leaf, chain.back());
    for (auto _ : state) {
        benchmark::DoNotOptimize(typ_get_basetype(leaf));
        benchmark::DoNotOptimize(typ_get_fraction_digits(leaf));
    }
    typ_free_typdef(leaf);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        typ_free_template(*it);
    }
}
BENCHMARK(BM_BaseTypeThroughTypedefs)->Arg(1)->Arg(4)->Arg(16);

void BM_EnumByName(benchmark::State &state) {
    typ_def_t *typdef = typ_new_typdef();
    typ_init_simple(typdef, QMX_BT_ENUM);
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        typ_enqueue_enum(typdef, typ_new_enum(X(("name-" + std::to_string(i)).c_str())));
    }
    const std::string last = "name-" + std::to_string(count - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(typ_get_enumdef(typdef, X(last.c_str())));
    }
    typ_free_typdef(typdef);
}
BENCHMARK(BM_EnumByName)->Arg(8)->Arg(64)->Arg(512);

void BM_PatternMatch(benchmark::State &state) {
    const bool posix = state.range(0) != 0;
    typ_pattern_t *pat =
        typ_new_pattern(X(posix ? "^[a-z][a-z0-9-]{0,62}$" : "[a-z][a-z0-9\\-]{0,62}"), posix);
    typ_compile_pattern(pat);
    boolean matched = false;
    for (auto _ : state) {
        typ_match_pattern(pat, X("ethernet-port-17"), &matched);
        benchmark::DoNotOptimize(matched);
    }
    typ_free_pattern(pat);
    state.SetLabel(posix ? "posix" : "xsd");
}
BENCHMARK(BM_PatternMatch)->Arg(0)->Arg(1);

// "0 | 1 | 2 | ... | n-1": every part touches the next, all merge into one.
void BM_NormalizeTouchingParts(benchmark::State &state) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        dlq_hdr_t que;
        dlq_createSQue(&que);
        for (int64_t i = 0; i < count; ++i) {
            typ_rangedef_t *rv = typ_new_rangedef();
            rv->rangestr = xml_strdup(X(std::to_string(i).c_str()));
            rv->btyp = QMX_BT_INT32;
            rv->lb.i = rv->ub.i = static_cast<int32_t>(i);
            dlq_enque(&rv->qhdr, &que);
        }
        state.ResumeTiming();
        typ_normalize_rangeQ(&que, QMX_BT_INT32);
        state.PauseTiming();
        while (auto *rv = dlq_dequeRec<typ_rangedef_t>(&que)) {
            typ_free_rangedef(rv, QMX_BT_INT32);
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
}
BENCHMARK(BM_NormalizeTouchingParts)->Arg(16)->Arg(256)->Arg(4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
