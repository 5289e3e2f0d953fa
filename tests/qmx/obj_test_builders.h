#pragma once
// Builds object-template trees in memory through the library's own constructors, for the
// object tests. Everything made through a Schema is freed when it goes out of scope:
// top-level objects, the modules with their data definitions, groupings and features.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ.h"
#include "xml_util.h"

namespace obj_build {

inline xmlChar *dup(const char *s) {
    return s ? xml_strdup(tesk_test::X(s)) : nullptr;
}

inline std::string str(const xmlChar *s) {
    return tesk_test::S(s);
}

class Schema {
public:
    Schema() = default;
    Schema(const Schema &) = delete;
    Schema &operator=(const Schema &) = delete;
    ~Schema() {
        for (obj_template_t *obj : tops_) {
            if (dlq_onQueue(&obj->qhdr)) {
                dlq_remove(&obj->qhdr);
            }
            obj_free_template(obj);
        }
        for (qmx_module_t *mod : mods_) {
            obj_clean_datadefQ(&mod->datadefQ);
            grp_clean_groupingQ(&mod->groupingQ);
            qmx_clean_featureQ(&mod->featureQ);
        }
        for (qmx_module_t *mod : mods_) {
            qmx_free_module(mod);
        }
    }

    qmx_module_t *module(const char *name, const char *prefix = "p", int32_t langver = 1) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = dup(name);
        mod->prefix = dup(prefix);
        mod->ismod = true;
        mod->langver = langver;
        mods_.push_back(mod);
        return mod;
    }

    // A submodule record that names main as the module it belongs to (freed by the Schema).
    qmx_module_t *submodule(qmx_module_t *main, const char *name) {
        qmx_module_t *sub = module(name, "p", main->langver);
        sub->ismod = false;
        sub->belongs = dup(str(main->name).c_str());
        sub->parent = main;
        return sub;
    }

    // A named object; below parent when given, else kept by the Schema (or by mod's
    // data-definition queue when mod is given and there is no parent).
    obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent = nullptr,
                         qmx_module_t *mod = nullptr) {
        obj_template_t *obj = obj_new_template(kind);
        EXPECT_NE(obj, nullptr);
        if (name && obj_has_name(obj)) {
            EXPECT_EQ(obj_set_name(obj, tesk_test::X(name)), NO_ERR);
        }
        obj->tkerr.mod = mod ? mod : (parent ? parent->tkerr.mod : nullptr);
        if (parent) {
            obj_add_child(obj, parent);
        } else if (mod) {
            dlq_enque(&obj->qhdr, &mod->datadefQ);
        } else {
            tops_.push_back(obj);
        }
        return obj;
    }

    // A leaf whose type is a plain built-in type.
    obj_template_t *leaf(const char *name, obj_template_t *parent = nullptr, qmx_btype_t btyp = QMX_BT_STRING,
                         qmx_module_t *mod = nullptr) {
        obj_template_t *obj = make(OBJ_KIND_LEAF, name, parent, mod);
        typ_init_simple(obj->def.leaf->typdef, btyp);
        return obj;
    }

    obj_template_t *leaflist(const char *name, obj_template_t *parent = nullptr) {
        obj_template_t *obj = make(OBJ_KIND_LEAF_LIST, name, parent);
        typ_init_simple(obj->def.leaflist->typdef, QMX_BT_STRING);
        return obj;
    }

    // Appends a key record for leaf to list and marks the leaf as the next key.
    static void key(obj_template_t *list, obj_template_t *leaf) {
        obj_key_t *key = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
        key->keyobj = leaf;
        dlq_enque(&key->qhdr, &list->def.list->keyQ);
        leaf->flags |= OBJ_FL_KEY;
        leaf->def.leaf->keynum = static_cast<uint16_t>(dlq_count(&list->def.list->keyQ));
    }

    // An input or output object of an rpc or action.
    obj_template_t *rpcio(obj_template_t *rpc, const char *name) {
        obj_template_t *io = obj_new_rpcio(rpc, tesk_test::X(name));
        EXPECT_NE(io, nullptr);
        io->def.rpcio->is_input = std::string(name) == "input";
        obj_add_child(io, rpc);
        return io;
    }

    static grp_template_t *grouping(const char *name, dlq_hdr_t *que, qmx_module_t *mod = nullptr) {
        grp_template_t *grp = grp_new_template();
        grp->name = dup(name);
        grp->tkerr.mod = mod;
        dlq_enque(&grp->qhdr, que);
        return grp;
    }

    static typ_template_t *typedef_in(dlq_hdr_t *que, const char *name) {
        typ_template_t *typ = typ_new_template();
        typ->name = dup(name);
        dlq_enque(&typ->qhdr, que);
        return typ;
    }

    static qmx_appinfo_t *usage(dlq_hdr_t *que, const char *prefix, const char *name, const char *value) {
        qmx_appinfo_t *ai = qmx_new_appinfo(false);
        ai->prefix = dup(prefix);
        ai->name = dup(name);
        ai->value = dup(value);
        dlq_enque(&ai->qhdr, que);
        return ai;
    }

    static qmx_feature_t *feature(qmx_module_t *mod, const char *name, boolean enabled) {
        qmx_feature_t *f = qmx_new_feature();
        f->name = dup(name);
        f->tkerr.mod = mod;
        f->enabled = enabled;
        dlq_enque(&f->qhdr, &mod->featureQ);
        return f;
    }

    // A YANG 1.0 if-feature naming the feature, on the object.
    static qmx_iffeature_t *iffeature(obj_template_t *obj, qmx_feature_t *f) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = dup(str(f->name).c_str());
        iff->feature = f;
        iff->tkerr.mod = f->tkerr.mod;
        dlq_enque(&iff->qhdr, obj_make_iffeatureQ(obj));
        return iff;
    }

private:
    std::vector<obj_template_t *> tops_;
    std::vector<qmx_module_t *> mods_;
};

// Counts the internal-error lines logged while in scope.
class InternalErrors {
public:
    InternalErrors() : log_(LOG_DEBUG_WRITE) {}
    size_t count() const {
        size_t n = 0;
        for (size_t pos = log_.text().find("INTERNAL"); pos != std::string::npos;
             pos = log_.text().find("INTERNAL", pos + 1)) {
            ++n;
        }
        return n;
    }
    bool names(const std::string &func) const { return log_.contains("function '" + func + "'"); }
    const std::string &text() const { return log_.text(); }

private:
    tesk_test::LogCapture log_;
};

// Stand-ins for the library's generic objects (any, struct, string, empty), which come from
// its own module at start-up: made in the schema and set in their slots.
inline void set_generic_stand_ins(Schema &schema) {
    const std::pair<qmx_cached_obj_t, obj_template_t *> slots[] = {
        {QMX_CACHED_GEN_ANY, schema.make(OBJ_KIND_ANYXML, "any")},
        {QMX_CACHED_GEN_STRUCT, schema.make(OBJ_KIND_CONTAINER, "struct")},
        {QMX_CACHED_GEN_STRING, schema.leaf("string")},
        {QMX_CACHED_GEN_EMPTY, schema.leaf("empty", nullptr, QMX_BT_EMPTY)},
    };
    for (const auto &[slot, obj] : slots) {
        obj->flags_two |= OBJ_FL2_GENERIC;
        qmx_set_cached_obj(slot, obj);
    }
}

// Empties the slots set_generic_stand_ins filled.
inline void clear_generic_stand_ins() {
    for (auto slot :
         {QMX_CACHED_GEN_ANY, QMX_CACHED_GEN_STRUCT, QMX_CACHED_GEN_STRING, QMX_CACHED_GEN_EMPTY}) {
        qmx_set_cached_obj(slot, nullptr);
    }
}

}  // namespace obj_build
