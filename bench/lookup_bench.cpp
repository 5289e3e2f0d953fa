// Registering modules while the object-pointer list is kept (threaded mode): each module
// adds its top-level data objects to one list sorted by object and module name. The
// complexity fit over n modules shows whether finding each entry's place stays a tree
// descent (n log n in total) rather than a walk over the list (n squared). Registering
// without the list still compares every top-level object with the same-named objects of
// the other modules (duplicate local names); that comparison should grow with the modules
// that share the name, not with all modules: with 500 names in all, each name is shared by
// n/60 modules and every pair gets marked; with 2n names a name is shared by about four.
// The floor is a std::map of the 2n-name objects, each looked up and filed once. Also the
// partial-name child lookup over a wide container, which is a queue search by design.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr int kObjectsPerModule = 8;

constexpr int kFixedNamePool = 500;

// Shared names across modules, so equal object names are ordered by module name.
std::string object_name(int module, int i, int pool) {
    return "config-" + std::to_string((module * 7 + i * 13) % pool);
}

qmx_module_t *make_module(int index, int pool) {
    qmx_module_t *mod = qmx_new_module();
    std::string name = "vendor-model-" + std::to_string(index);
    mod->name = xml_strdup(to_xml(name.c_str()));
    mod->prefix = xml_strdup(to_xml(name.c_str()));
    mod->ismod = true;
    for (int i = 0; i < kObjectsPerModule; i++) {
        obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
        std::string objname = object_name(index, i, pool);
        obj_set_name(obj, to_xml(objname.c_str()));
        obj->tkerr.mod = mod;
        dlq_enque(&obj->qhdr, &mod->datadefQ);
    }
    return mod;
}

// pool 0 stands for 2n names.
void register_modules(benchmark::State &state, bool with_objptrs, int pool) {
    log_set_log_level(LOG_DEBUG_OFF);
    char *argv[] = {const_cast<char *>("lookup-bench"), nullptr};
    const int n = static_cast<int>(state.range(0));
    pool = pool ? pool : 2 * n;
    for (auto _ : state) {
        state.PauseTiming();
        qmx_settings_init(false, false, false, 1, argv);
        if (with_objptrs) {
            qmx_set_use_objptrs();
        }
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
        std::vector<qmx_module_t *> mods;
        for (int i = 0; i < n; i++) {
            mods.push_back(make_module((i * 7919) % n, pool));
        }
        state.ResumeTiming();
        for (qmx_module_t *mod : mods) {
            benchmark::DoNotOptimize(qmx_add_to_registry(mod));
        }
        state.PauseTiming();
        qmx_clean_backptrQ(qmx_get_objptrQ());
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
        qmx_settings_cleanup();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}

void BM_RegisterWithObjectPointers(benchmark::State &state) {
    register_modules(state, true, kFixedNamePool);
}
BENCHMARK(BM_RegisterWithObjectPointers)->RangeMultiplier(2)->Range(250, 4000)->Complexity();

void BM_RegisterDuplicateNamesOnly(benchmark::State &state) {
    register_modules(state, false, kFixedNamePool);
}
BENCHMARK(BM_RegisterDuplicateNamesOnly)->RangeMultiplier(2)->Range(250, 4000)->Complexity();

void BM_RegisterFewSharedNames(benchmark::State &state) {
    register_modules(state, false, 0);
}
BENCHMARK(BM_RegisterFewSharedNames)->RangeMultiplier(2)->Range(250, 4000)->Complexity();

// Each object's name looked up and filed with its module in an ordinary map.
void BM_NameIndexFloor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int m = 0; m < n; m++) {
        for (int i = 0; i < kObjectsPerModule; i++) {
            names.push_back(object_name((m * 7919) % n, i, 2 * n));
        }
    }
    for (auto _ : state) {
        std::map<std::string, std::vector<int>> index;
        for (size_t k = 0; k < names.size(); k++) {
            auto it = index.find(names[k]);
            benchmark::DoNotOptimize(it);
            index[names[k]].push_back(static_cast<int>(k / kObjectsPerModule));
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_NameIndexFloor)->RangeMultiplier(2)->Range(250, 4000)->Complexity();

void BM_PartialChildLookup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    obj_template_t *parent = obj_new_template(OBJ_KIND_CONTAINER);
    obj_set_name(parent, to_xml("parent"));
    for (int i = 0; i < n; i++) {
        obj_template_t *child = obj_new_template(OBJ_KIND_LEAF);
        std::string name = "interface-counter-" + std::to_string(i);
        obj_set_name(child, to_xml(name.c_str()));
        dlq_enque(&child->qhdr, obj_get_datadefQ(parent));
    }
    std::string probe = "interface-counter-" + std::to_string(n - 1);
    for (auto _ : state) {
        status_t res = NO_ERR;
        benchmark::DoNotOptimize(obj_find_child_ex(parent, nullptr, to_xml(probe.c_str()),
                                                   QMX_MATCH_ONE_NOCASE, false, false, &res));
    }
    obj_free_template(parent);
    state.SetComplexityN(n);
}
BENCHMARK(BM_PartialChildLookup)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
