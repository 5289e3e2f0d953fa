#pragma once
// In-memory schema objects for the fuzz targets. A target has no use for a half-built
// schema, so any failure here aborts before the first input is read.

#include <cstdint>
#include <cstdlib>

#include "dlq.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "typ.h"

namespace tesk_fuzz {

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

// A list whose one key is a string leaf of that name.
inline obj_template_t *make_keyed_list(qmx_module_t *mod, const char *name, obj_template_t *parent,
                                       const char *keyname) {
    obj_template_t *list = make_obj(mod, OBJ_KIND_LIST, name, parent);
    obj_template_t *key = make_leaf(mod, keyname, list, QMX_BT_STRING);
    auto *rec = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
    if (!rec) {
        std::abort();
    }
    rec->keyobj = key;
    dlq_enque(&rec->qhdr, &list->def.list->keyQ);
    key->flags |= OBJ_FL_KEY;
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

}  // namespace tesk_fuzz
