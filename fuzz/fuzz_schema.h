#pragma once
// In-memory schema objects for the fuzz targets and the benchmarks, and the library state they
// stand on. A program has no use for a half-built schema, so any failure here aborts before
// the first input is read.

#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "dlq.h"
#include "fuzz_util.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ.h"
#include "typ_base.h"
#include "xml_util.h"
#include "xmlns.h"

namespace tesk_fuzz {

// The registries and the base types, as every reader of values needs them.
inline void start_library() {
    start_registries();
    if (typ_load_basetypes() != NO_ERR) {
        std::abort();
    }
}

// Gives back what start_library took, once the program's own objects are freed.
inline void stop_library() {
    typ_unload_basetypes();
    stop_registries();
}

// The start of a target over an in-memory schema: the library, then the schema made by build;
// at exit free_schema gives the schema back before the library's state goes.
inline int start_schema_target(void (*build)(), void (*free_schema)()) {
    start_library();
    if (std::atexit(stop_library) != 0) {
        std::abort();
    }
    build();
    if (std::atexit(free_schema) != 0) {
        std::abort();
    }
    return 0;
}

inline qmx_module_t *new_module(const char *name) {
    qmx_module_t *mod = qmx_new_module();
    if (!mod) {
        std::abort();
    }
    mod->name = xml_strdup(to_xml(name));
    return mod;
}

// A module whose namespace is registered under the prefix.
inline qmx_module_t *new_module_in_ns(const char *name, const char *uri, const char *prefix) {
    qmx_module_t *mod = new_module(name);
    if (xmlns_register_ns(to_xml(uri), to_xml(prefix), to_xml(name), nullptr, &mod->nsid) != NO_ERR) {
        std::abort();
    }
    return mod;
}

inline obj_template_t *make_obj(qmx_module_t *mod, obj_kind_t kind, const char *name,
                                obj_template_t *parent) {
    obj_template_t *obj = obj_new_template(kind);
    if (!obj || obj_set_name(obj, to_xml(name)) != NO_ERR) {
        std::abort();
    }
    obj->tkerr.mod = mod;
    if (parent) {
        obj_add_child(obj, parent);
    }
    return obj;
}

inline obj_template_t *make_leaf(qmx_module_t *mod, const char *name, obj_template_t *parent,
                                 qmx_btype_t btyp) {
    obj_template_t *obj = make_obj(mod, OBJ_KIND_LEAF, name, parent);
    typ_init_simple(obj->def.leaf->typdef, btyp);
    return obj;
}

// Appends a key leaf to a list's keys.
inline void add_key(obj_template_t *list, obj_template_t *key) {
    auto *rec = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
    if (!rec) {
        std::abort();
    }
    rec->keyobj = key;
    dlq_enque(&rec->qhdr, &list->def.list->keyQ);
    key->flags |= OBJ_FL_KEY;
}

// A list whose one key is a string leaf of that name.
inline obj_template_t *make_keyed_list(qmx_module_t *mod, const char *name, obj_template_t *parent,
                                       const char *keyname) {
    obj_template_t *list = make_obj(mod, OBJ_KIND_LIST, name, parent);
    obj_template_t *key = make_leaf(mod, keyname, list, QMX_BT_STRING);
    add_key(list, key);
    key->def.leaf->keynum = 1;
    return list;
}

// Data positions from 1, as a loaded module has them.
inline void number_children(obj_template_t *obj) {
    uint16_t num = 0;
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        child->data_objnum = ++num;
    }
}

// Marks an object as one of the library's generic objects and makes it the one in its slot.
inline obj_template_t *make_generic(obj_template_t *obj, qmx_cached_obj_t slot) {
    obj->flags_two |= OBJ_FL2_GENERIC;
    qmx_set_cached_obj(slot, obj);
    return obj;
}

// The objects of one module, made without naming it each time.
struct ModuleObjects {
    qmx_module_t *mod = nullptr;

    obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent) const {
        return make_obj(mod, kind, name, parent);
    }
    obj_template_t *leaf(const char *name, obj_template_t *parent, qmx_btype_t btyp) const {
        return make_leaf(mod, name, parent, btyp);
    }
    obj_template_t *keyed_list(const char *name, obj_template_t *parent, const char *keyname) const {
        return make_keyed_list(mod, name, parent, keyname);
    }
};

// Stand-ins for the library's generic objects, which parsers build unknown content from, made
// in the module of objs: the first count of any, struct, string, empty and root, in that order.
inline void make_generics(const ModuleObjects &objs, obj_template_t **generic, size_t count) {
    const struct {
        obj_kind_t kind;
        qmx_btype_t btyp;  // of a leaf
        const char *name;
        qmx_cached_obj_t slot;
    } kinds[] = {
        {OBJ_KIND_ANYXML, QMX_BT_NONE, "any", QMX_CACHED_GEN_ANY},
        {OBJ_KIND_CONTAINER, QMX_BT_NONE, "struct", QMX_CACHED_GEN_STRUCT},
        {OBJ_KIND_LEAF, QMX_BT_STRING, "string", QMX_CACHED_GEN_STRING},
        {OBJ_KIND_LEAF, QMX_BT_EMPTY, "empty", QMX_CACHED_GEN_EMPTY},
        {OBJ_KIND_CONTAINER, QMX_BT_NONE, "root", QMX_CACHED_GEN_ROOT},
    };
    if (count > std::size(kinds)) {
        std::abort();
    }
    for (size_t i = 0; i < count; ++i) {
        const auto &k = kinds[i];
        obj_template_t *obj =
            k.kind == OBJ_KIND_LEAF ? objs.leaf(k.name, nullptr, k.btyp) : objs.make(k.kind, k.name, nullptr);
        generic[i] = make_generic(obj, k.slot);
        if (k.slot == QMX_CACHED_GEN_ROOT) {
            obj_force_root(obj);
        }
    }
}

}  // namespace tesk_fuzz
