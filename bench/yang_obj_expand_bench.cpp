// Uses and augment expansion on modules read from YANG text: a container of n leaves of its
// own takes a grouping of n leaves through a uses and an augment of n more leaves, so every
// copy is checked against a sibling list that grows with n. The expansion is timed alone,
// next to the reading of the same text.
//
// Every iteration reads the module afresh, untimed for BM_Expand; the framework sizes its
// iteration count by the timed part alone, so without a fixed count the untimed reading of the
// largest module ran thousands of times and the default run did not finish. The count is fixed.
//
// The run ends with the growth check: the cost per node of the largest module over that of a
// small one, for the expansion and for the reading, medians of paired runs (the floor is the
// small module's cost; a linear step stays near 1), then the same for n uses of n one-leaf
// groupings side by side in one container. Target: at most 2 for each.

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
#include "grp.h"
#include "log.h"
#include "obj.h"
#include "peer_run.h"
#include "qmx.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "tk.h"
#include "xmlns.h"
#include "yang_obj_aug.h"
#include "yang_obj_uses.h"
#include "yang_pcb.h"

namespace {

namespace fs = std::filesystem;

std::string leaves(const std::string &prefix, int n) {
    std::string text;
    for (int i = 0; i < n; i++) {
        text += "      leaf " + prefix + std::to_string(i) + " { type string; }\n";
    }
    return text;
}

std::string module_text(const std::string &name, int n) {
    std::string text = "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:b:" + name +
                       "\";\n  prefix " + name + ";\n  revision 2020-01-01;\n";
    text += "  grouping g {\n" + leaves("g", n) + "  }\n";
    text += "  container top {\n" + leaves("own", n) + "    uses g;\n" + "  }\n";
    text += "  augment \"/top\" {\n" + leaves("aug", n) + "  }\n";
    return text + "}\n";
}

// n groupings of one leaf each, all used side by side in one container: every expansion adds
// to the same sibling list, which a table per expansion would read again each time.
std::string sibling_uses_text(const std::string &name, int n) {
    std::string text = "module " + name + " {\n  yang-version 1.1;\n  namespace \"urn:b:" + name +
                       "\";\n  prefix " + name + ";\n  revision 2020-01-01;\n";
    for (int i = 0; i < n; i++) {
        const std::string id = std::to_string(i);
        text += "  grouping g" + id + " { leaf l" + id + " { type string; } }\n";
    }
    text += "  container top {\n";
    for (int i = 0; i < n; i++) {
        text += "    uses g" + std::to_string(i) + ";\n";
    }
    return text + "  }\n}\n";
}

// The uses step of the resolve pass over a queue and below, then the expansions.
status_t bind(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_USES) {
            yang_obj_resolve_uses_stmt(pcb, tkc, mod, obj, bind);
        } else if (obj->kind == OBJ_KIND_CONTAINER) {
            bind(pcb, tkc, mod, obj->def.container->datadefQ);
        }
    }
    return NO_ERR;
}

void expand(qmx_module_t *mod) {
    yang_pcb_t *pcb = yang_new_pcb();
    tk_chain_t *tkc = tk_new_chain();
    pcb->top = mod;
    // A resolve phase that expanded already leaves these steps nothing to do.
    bind(pcb, tkc, mod, &mod->datadefQ);
    yang_obj_resolve_uses(pcb, tkc, mod, &mod->datadefQ);
    yang_obj_resolve_augments(pcb, tkc, mod, &mod->datadefQ);
    pcb->top = nullptr;
    yang_free_pcb(pcb);
    tk_free_chain(tkc);
}

struct Env {
    fs::path dir;
    Env() {
        dir = fs::temp_directory_path() / ("yang-expand-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        setenv("DARAREZ_MODPATH", dir.c_str(), 1);
        log_set_log_level(LOG_DEBUG_NONE);
        def_reg_init();
        xmlns_init();
        qmxmod_init();
    }
    ~Env() { fs::remove_all(dir); }
};

Env &env() {
    static Env e;
    return e;
}

// Writes the module of n into the folder; its name.
std::string write_module(int n) {
    const std::string name = "bx" + std::to_string(n);
    std::ofstream(env().dir / (name + ".yang")) << module_text(name, n);
    return name;
}

std::string write_sibling_uses(int n) {
    const std::string name = "bu" + std::to_string(n);
    std::ofstream(env().dir / (name + ".yang")) << sibling_uses_text(name, n);
    return name;
}

qmx_module_t *load(const std::string &name) {
    qmx_module_t *mod = nullptr;
    const status_t res =
        qmxmod_load_module(reinterpret_cast<const xmlChar *>(name.c_str()), nullptr, nullptr, &mod);
    return res == NO_ERR ? mod : nullptr;
}

void unload() {
    qmx_registry_cleanup();
    qmx_reset_cur_modQ();
}

// Loads the module of n (read fresh each time), timed or not, then expands it, timed or not.
void run(benchmark::State &state, bool time_load, bool time_expand) {
    const int n = static_cast<int>(state.range(0));
    const std::string name = write_module(n);
    for (auto _ : state) {
        if (!time_load) {
            state.PauseTiming();
        }
        qmx_module_t *mod = load(name);
        if (!time_load) {
            state.ResumeTiming();
        }
        if (!mod) {
            state.SkipWithError("load failed");
            break;
        }
        if (!time_expand) {
            state.PauseTiming();
        }
        expand(mod);
        if (time_expand) {
            state.PauseTiming();
        }
        unload();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}

// The expansion alone: n copies from the uses and n from the augment, each checked against
// a sibling list of at least n nodes.
void BM_Expand(benchmark::State &state) {
    run(state, false, true);
}

// Reading the same text, for scale.
void BM_Load(benchmark::State &state) {
    run(state, true, false);
}

}  // namespace

// A fixed count: see the top of the file.
BENCHMARK(BM_Expand)->RangeMultiplier(4)->Range(16, 4096)->Iterations(16)->Complexity();
BENCHMARK(BM_Load)->RangeMultiplier(4)->Range(16, 4096)->Iterations(16)->Complexity();

namespace {

// Medians over paired rounds (read, then expand) of the module of n, in microseconds per node
// (nodes leaves); false when a load failed.
bool per_node_costs(const std::string &name, int nodes, double *load_us, double *expand_us) {
    using clock = std::chrono::steady_clock;
    constexpr int ROUNDS = 5;
    const int n = nodes;
    std::vector<double> loads;
    std::vector<double> expands;
    for (int i = 0; i < ROUNDS; i++) {
        const auto t0 = clock::now();
        qmx_module_t *mod = load(name);
        const auto t1 = clock::now();
        if (!mod) {
            unload();
            return false;
        }
        expand(mod);
        const auto t2 = clock::now();
        unload();
        loads.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / n);
        expands.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / n);
    }
    *load_us = tesk_bench::median_of(loads);
    *expand_us = tesk_bench::median_of(expands);
    return true;
}

void growth_check() {
    constexpr int SMALL = 256;
    constexpr int LARGE = 4096;
    double small_load = 0;
    double small_expand = 0;
    double large_load = 0;
    double large_expand = 0;
    if (!per_node_costs(write_module(SMALL), 3 * SMALL, &small_load, &small_expand) ||
        !per_node_costs(write_module(LARGE), 3 * LARGE, &large_load, &large_expand)) {
        std::printf("growth check: a module did not load\n");
        return;
    }
    std::printf("per node, n=%d (floor) and n=%d: expansion %.3f and %.3f us, reading %.3f and %.3f us\n",
                SMALL, LARGE, small_expand, large_expand, small_load, large_load);
    std::printf("growth n=%d over n=%d: expansion %.2f, reading %.2f (target at most 2 each)\n", LARGE, SMALL,
                large_expand / small_expand, large_load / small_load);
    // The sibling uses are expanded while the module is read: their line is the reading's.
    if (!per_node_costs(write_sibling_uses(SMALL), SMALL, &small_load, &small_expand) ||
        !per_node_costs(write_sibling_uses(LARGE), LARGE, &large_load, &large_expand)) {
        std::printf("growth check: a sibling-uses module did not load\n");
        return;
    }
    std::printf("sibling uses per uses, n=%d (floor) and n=%d: reading %.3f and %.3f us\n", SMALL, LARGE,
                small_load, large_load);
    std::printf("growth n=%d over n=%d: sibling uses %.2f (target at most 2)\n", LARGE, SMALL,
                large_load / small_load);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    growth_check();
    return 0;
}
