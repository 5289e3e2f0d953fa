// Costs of uses expansion and of reading the expanded tree: copying a grouping with N
// children (each checked for a clash with the copies before it), walking the data order of
// a container with N data nodes spread over choices, and writing one object's identifier.

#include <benchmark/benchmark.h>

#include <string>

#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_clone.h"
#include "obj_ident.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"

namespace {

using qmx_text::X;

obj_template_t *named(obj_kind_t kind, const std::string &name, obj_template_t *parent, qmx_module_t *mod) {
    obj_template_t *obj = obj_new_template(kind);
    obj_set_name(obj, X(name.c_str()));
    obj->tkerr.mod = mod;
    if (kind == OBJ_KIND_LEAF) {
        typ_init_simple(obj->def.leaf->typdef, QMX_BT_STRING);
    }
    if (parent) {
        obj_add_child(obj, parent);
    }
    return obj;
}

struct Tree {
    qmx_module_t *mod = qmx_new_module();
    obj_template_t *top = nullptr;
    Tree() { mod->name = xml_strdup(X("m")); }
    ~Tree() {
        obj_free_template(top);
        qmx_free_module(mod);
    }
};

// A container of N leaves, copied whole and freed again.
void BM_CopyWideGrouping(benchmark::State &state) {
    Tree t;
    t.top = named(OBJ_KIND_CONTAINER, "g", nullptr, t.mod);
    for (int64_t i = 0; i < state.range(0); ++i) {
        named(OBJ_KIND_LEAF, "leaf-" + std::to_string(i), t.top, t.mod);
    }
    for (auto _ : state) {
        obj_template_t *copy = obj_clone_template(t.mod, t.top, nullptr);
        benchmark::DoNotOptimize(copy);
        obj_free_template(copy);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyWideGrouping)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

// N data nodes: every fourth a choice of two cases of one leaf each.
void BM_DataOrderWalk(benchmark::State &state) {
    Tree t;
    t.top = named(OBJ_KIND_CONTAINER, "top", nullptr, t.mod);
    for (int64_t i = 0; i < state.range(0); i += 4) {
        const std::string n = std::to_string(i);
        named(OBJ_KIND_LEAF, "a" + n, t.top, t.mod);
        obj_template_t *ch = named(OBJ_KIND_CHOICE, "c" + n, t.top, t.mod);
        named(OBJ_KIND_LEAF, "b" + n, named(OBJ_KIND_CASE, "k1-" + n, ch, t.mod), t.mod);
        named(OBJ_KIND_LEAF, "d" + n, named(OBJ_KIND_CASE, "k2-" + n, ch, t.mod), t.mod);
        named(OBJ_KIND_LEAF, "e" + n, t.top, t.mod);
    }
    for (auto _ : state) {
        uint32_t count = 0;
        for (obj_template_t *cur = obj_first_child_deep(t.top); cur; cur = obj_next_child_deep(cur)) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataOrderWalk)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

// The plain identifier of a leaf ten levels down: measured, allocated, written.
void BM_GenObjectId(benchmark::State &state) {
    Tree t;
    t.top = named(OBJ_KIND_CONTAINER, "level-0", nullptr, t.mod);
    obj_template_t *cur = t.top;
    for (int i = 1; i < 10; ++i) {
        cur = named(OBJ_KIND_CONTAINER, "level-" + std::to_string(i), cur, t.mod);
    }
    obj_template_t *leaf = named(OBJ_KIND_LEAF, "value", cur, t.mod);
    for (auto _ : state) {
        xmlChar *id = nullptr;
        obj_gen_object_id(leaf, &id);
        benchmark::DoNotOptimize(id);
        qmx_mem_free(id);
    }
}
BENCHMARK(BM_GenObjectId);

}  // namespace

BENCHMARK_MAIN();
