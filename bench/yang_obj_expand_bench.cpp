// Uses and augment expansion on modules read from YANG text: a container of n leaves of its
// own takes a grouping of n leaves through a uses and an augment of n more leaves, so every
// copy is checked against a sibling list that grows with n. The expansion is timed alone,
// next to the reading of the same text.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "def_reg.h"
#include "dlq.h"
#include "grp.h"
#include "log.h"
#include "obj.h"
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

// Loads the module of n (read fresh each time), timed or not, then expands it, timed or not.
void run(benchmark::State &state, bool time_load, bool time_expand) {
    const int n = static_cast<int>(state.range(0));
    const std::string name = "bx" + std::to_string(n);
    std::ofstream(env().dir / (name + ".yang")) << module_text(name, n);
    for (auto _ : state) {
        if (!time_load) {
            state.PauseTiming();
        }
        qmx_module_t *mod = nullptr;
        status_t res =
            qmxmod_load_module(reinterpret_cast<const xmlChar *>(name.c_str()), nullptr, nullptr, &mod);
        if (!time_load) {
            state.ResumeTiming();
        }
        if (res != NO_ERR || !mod) {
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
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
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

BENCHMARK(BM_Expand)->RangeMultiplier(4)->Range(16, 4096)->Complexity();
BENCHMARK(BM_Load)->RangeMultiplier(4)->Range(16, 4096)->Complexity();
BENCHMARK_MAIN();
