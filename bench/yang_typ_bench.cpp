// Costs of type statements and value checks: an enumeration read from YANG tokens as its
// enum count grows (each entry is checked against the list through an index), and one text
// validated against a pattern typedef, a range typedef and a union.

#include <benchmark/benchmark.h>

#include <string>

#include "qmx.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ.h"
#include "val_simval.h"
#include "xml_util.h"
#include "yang_typ.h"
#include "yang_typ_res.h"

namespace {

using qmx_text::X;

// Measures two separate costs on a bare module: parsing a type statement from tokens, and checking
// a text against a type already resolved. The first tokenizes once and replays the same chain in
// every iteration, while the second reads its typedef before the loop so that only validation is
// timed. Each benchmark owns its TypeModule, whose module must outlive the type definitions read
// into it.
struct TypeModule {
    qmx_module_t *mod = qmx_new_module();
    tk_chain_t *errchain = tk_new_chain();
    TypeModule() {
        mod->name = xml_strdup(X("m"));
        mod->prefix = xml_strdup(X("m"));
        mod->langver = 2;
    }
    ~TypeModule() {
        tk_free_chain(errchain);
        qmx_free_module(mod);
    }
    typ_def_t *read(const std::string &text) {
        status_t res = NO_ERR;
        tk_chain_t *tkc = tk_tokenize_metadata_string(mod, X(text.c_str()), &res);
        // Each round steps onto the next typedef and consumes it whole; names are resolved only
        // after all are queued.
        while (tk_advance(tkc)) {
            yang_typ_consume_typedef(nullptr, tkc, mod, &mod->typeQ);
        }
        tk_free_chain(tkc);
        yang_typ_resolve_typedefs(nullptr, errchain, mod, &mod->typeQ, nullptr);
        // Points into the last typedef in the module's queue, so the text must hold at least one
        // and the caller must not free the result.
        return &dlq_lastRec<typ_template_t>(&mod->typeQ)->typdef;
    }
};

void BM_ReadEnumeration(benchmark::State &state) {
    std::string text = "type enumeration {";
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += " enum e" + std::to_string(i) + ";";
    }
    text += " }";
    TypeModule m;
    status_t res = NO_ERR;
    tk_chain_t *tkc = tk_tokenize_metadata_string(m.mod, X(text.c_str()), &res);
    for (auto _ : state) {
        // Rewinds the tokens, then steps onto the type keyword, where the parse starts.
        tk_reset_chain(tkc);
        tk_advance(tkc);
        // A fresh definition keeps enums of the previous round from counting as duplicates; its
        // allocation and release are timed too.
        typ_def_t *def = typ_new_typdef();
        benchmark::DoNotOptimize(yang_typ_consume_type(nullptr, tkc, m.mod, def));
        typ_free_typdef(def);
    }
    tk_free_chain(tkc);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadEnumeration)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

void BM_CheckText(benchmark::State &state, const char *typedefs, const char *text) {
    TypeModule m;
    typ_def_t *def = m.read(typedefs);
    for (auto _ : state) {
        benchmark::DoNotOptimize(val_simval_ok_max3(def, X(text), nullptr, m.mod, false, false, false));
    }
}
BENCHMARK_CAPTURE(
    BM_CheckText, pattern,
    "typedef a { type string { pattern '(([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\\.){3}"
    "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])'; } }",
    "192.168.100.200");
// 35000 lies past the first two intervals and matches only 40..max.
BENCHMARK_CAPTURE(BM_CheckText, range, "typedef r { type int32 { range \"1..10 | 20..30 | 40..max\"; } }",
                  "35000");
// YANG lengths count characters, not bytes: this text has 15 characters in 21 bytes.
BENCHMARK_CAPTURE(BM_CheckText, utf8_length, "typedef s { type string { length 1..64; } }",
                  "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 caf\xc3\xa9 na\xc3\xafve");
// Members are tried in order, and "text" fails the first three before string accepts it.
BENCHMARK_CAPTURE(BM_CheckText, union_last_member,
                  "typedef u { type union { type int8; type uint16; type boolean; type string; } }", "text");

}  // namespace

BENCHMARK_MAIN();
