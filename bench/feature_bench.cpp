// Costs of features and extension usages: an if-feature expression evaluated afresh, the
// cached enable answer, a feature found by name, and one extension usage with a nested block
// read from YANG tokens.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "iff_eval.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"
#include "yang_appinfo.h"
#include "yang_feature.h"

namespace {

using qmx_text::X;

struct FeatureModule {
    qmx_module_t *mod = qmx_new_module();
    explicit FeatureModule(int64_t count) {
        mod->name = xml_strdup(X("m"));
        for (int64_t i = 0; i < count; ++i) {
            qmx_feature_t *f = qmx_new_feature();
            f->name = xml_strdup(X(("feature-" + std::to_string(i)).c_str()));
            f->tkerr.mod = mod;
            dlq_enque(&f->qhdr, &mod->featureQ);
        }
    }
    ~FeatureModule() {
        qmx_clean_featureQ(&mod->featureQ);
        qmx_free_module(mod);
    }
};

// "(f0 or f1) and not f2 and (f3 or not (f4 and f5))" over resolved references.
void BM_EvalExpressionAfresh(benchmark::State &state) {
    qmx_feature_init();
    FeatureModule fm(6);
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->name =
        xml_strdup(X("(feature-0 or feature-1) and not feature-2 and (feature-3 or not (feature-4 and "
                     "feature-5))"));
    iff->tkc = tk_new_chain();
    tk_setup_chain_feature(iff->tkc, iff->name);
    tk_tokenize_input(iff->tkc, fm.mod);
    for (auto *f = dlq_firstRec<qmx_feature_t>(&fm.mod->featureQ); f; f = dlq_nextRec(f)) {
        qmx_iff_ref_t *ref = qmx_new_iff_ref(nullptr, 0, f->name);
        ref->feature = f;
        dlq_enque(&ref->qhdr, &iff->refQ);
    }
    for (auto _ : state) {
        iff->evaluated = false;
        iff->eval_mode = false;
        benchmark::DoNotOptimize(yang_feature_eval_iffeature(fm.mod, iff));
    }
    qmx_free_iffeature(iff);
    qmx_feature_cleanup();
}
BENCHMARK(BM_EvalExpressionAfresh);

void BM_FeatureEnabledCached(benchmark::State &state) {
    qmx_feature_init();
    FeatureModule fm(1);
    qmx_feature_t *f = dlq_firstRec<qmx_feature_t>(&fm.mod->featureQ);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qmx_feature_enabled(f));
    }
    qmx_feature_cleanup();
}
BENCHMARK(BM_FeatureEnabledCached);

// The last feature of a module with the given number of features.
void BM_FindFeature(benchmark::State &state) {
    FeatureModule fm(state.range(0));
    const std::string last = "feature-" + std::to_string(state.range(0) - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qmx_find_feature(fm.mod, X(last.c_str())));
    }
}
BENCHMARK(BM_FindFeature)->Arg(8)->Arg(64)->Arg(512);

// One usage with an argument and a block of the given number of nested usages.
void BM_ConsumeUsage(benchmark::State &state) {
    std::string text = "ex:outer \"argument text\" {";
    for (int64_t i = 0; i < state.range(0); ++i) {
        text += " ex:inner-" + std::to_string(i) + " value;";
    }
    text += " }";
    status_t res = NO_ERR;
    tk_chain_t *tkc = tk_tokenize_metadata_string(nullptr, X(text.c_str()), &res);
    dlq_hdr_t que;
    dlq_createSQue(&que);
    for (auto _ : state) {
        tk_reset_chain(tkc);
        tk_advance(tkc);
        benchmark::DoNotOptimize(qmx_consume_appinfo(tkc, nullptr, &que));
        state.PauseTiming();
        qmx_clean_appinfoQ(&que);
        state.ResumeTiming();
    }
    tk_free_chain(tkc);
}
BENCHMARK(BM_ConsumeUsage)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
