#include "qmx_objptr.h"

#include <map>
#include <string_view>
#include <utility>

#include "ext.h"
#include "grp.h"
#include "log.h"
#include "obj_access.h"
#include "obj_backptr.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "sm.h"
#include "typ.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// ---- the object-pointer list, sorted by object name and then module name
//
// Beside the list a tree maps each (object name, module name) to its entry, so the place
// of a new entry is a descent rather than a walk. The keys point into the objects; an
// entry leaves the tree with its module (remove_mod_objptrs). Library clean-up empties the
// list without telling us, so an empty list resets the tree before it is used.
using objptr_key_t = std::pair<std::string_view, std::string_view>;
std::map<objptr_key_t, qmx_backptr_t *> objptr_index;

std::string_view sv(const xmlChar *s) {
    return s ? std::string_view(to_char(s)) : std::string_view();
}

objptr_key_t key_of(const obj_template_t *obj) {
    return {sv(obj_get_name(obj)), sv(obj_get_mod_name(obj))};
}

dlq_hdr_t *objptr_list(void) {
    dlq_hdr_t *que = qmx_get_objptrQ();
    if (dlq_isEmpty(que)) {
        objptr_index.clear();
    }
    return que;
}

// 3 when the record cannot be made; a duplicate is dropped with its info line.
status_t insert_objptr(obj_template_t *obj) {
    dlq_hdr_t *que = objptr_list();
    qmx_backptr_t *ptr = qmx_new_backptr(obj);
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    objptr_key_t key = key_of(obj);
    auto it = objptr_index.lower_bound(key);
    if (it != objptr_index.end() && it->first == key) {
        log_info("\nqmx: freeing duplicate objptr: modptr %s, object %s\n", std::string(key.second).c_str(),
                 std::string(key.first).c_str());
        qmx_free_backptr(ptr);
        return NO_ERR;
    }
    if (it == objptr_index.end()) {
        dlq_enque(&ptr->qhdr, que);
    } else {
        dlq_insertAhead(&ptr->qhdr, &it->second->qhdr);
    }
    objptr_index.emplace_hint(it, key, ptr);
    return NO_ERR;
}

boolean objptr_wanted(obj_template_t *obj) {
    return qmx_get_use_objptrs() && obj_has_name(obj) && obj_is_enabled(obj) && !obj_is_cli(obj) &&
           !(obj->flags & OBJ_FL_ABSTRACT);
}

void set_queue_nsids(qmx_module_t *mod, uint16_t nsid) {
    for (auto *typ = dlq_firstRec<typ_template_t>(&mod->annotationQ); typ; typ = dlq_nextRec(typ)) {
        typ->nsid = nsid;
    }
    for (auto *typ = dlq_firstRec<typ_template_t>(&mod->typeQ); typ; typ = dlq_nextRec(typ)) {
        typ->nsid = nsid;
    }
    for (auto *grp = dlq_firstRec<grp_template_t>(&mod->groupingQ); grp; grp = dlq_nextRec(grp)) {
        grp->nsid = nsid;
    }
}

void set_extension_nsids(qmx_module_t *mod, uint16_t nsid) {
    for (auto *ext = dlq_firstRec<ext_template_t>(&mod->extensionQ); ext; ext = dlq_nextRec(ext)) {
        ext->nsid = nsid;
    }
}

// The walk shared by both forms: parent is the object that becomes the parent of each
// registered top-level object; with_objptrs files the data objects in the list.
status_t register_objects(qmx_module_t *mod, obj_template_t *parent, boolean with_objptrs) {
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj_in_obsolete(obj)) {
            continue;
        }
        boolean data = obj_is_data_db(obj);
        if (!data && obj->kind != OBJ_KIND_RPC && obj->kind != OBJ_KIND_NOTIF) {
            continue;
        }
        obj->parent = parent;
        check_toplevel_dup_local(mod, obj);
        if (data && with_objptrs && objptr_wanted(obj) && insert_objptr(obj) != NO_ERR) {
            log_error("\nError: malloc failed for object backptr");
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t set_mod_defs(qmx_module_t *mod, uint16_t nsid) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    set_queue_nsids(mod, nsid);
    status_t res = register_objects(mod, qmx_get_gen_root(), true);
    set_extension_nsids(mod, nsid);
    return res;
}

status_t set_mod_defs_rootcb(qmx_module_t *mod, uint16_t nsid) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    set_queue_nsids(mod, nsid);
    sm_rootcb_t *rootcb = qmx_get_sm_rootcb();
    register_objects(mod, rootcb ? rootcb->mpobj : nullptr, false);
    set_extension_nsids(mod, nsid);
    return NO_ERR;
}

void check_toplevel_dup_local(qmx_module_t *mod, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!mod || !obj);
    for (qmx_module_t *other = qmx_get_first_module(); other; other = qmx_get_next_module(other)) {
        if (other == mod) {
            continue;
        }
        if (!obj_has_name(obj)) {
            QMX_INTERNAL_ERROR();
            continue;
        }
        obj_template_t *dup = obj_find_template_top(other, other->name, obj_get_name(obj));
        if (dup && !(dup->flags & OBJ_FL_ABSTRACT) && !obj_is_hidden(dup)) {
            obj_set_dup_local(obj);
            obj_set_dup_local(dup);
        }
    }
}

void remove_mod_objptrs(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    dlq_hdr_t *que = objptr_list();
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(que); ptr;) {
        qmx_backptr_t *next = dlq_nextRec(ptr);
        auto *obj = static_cast<obj_template_t *>(ptr->node);
        if (obj && obj_get_mod(obj) == mod) {
            objptr_index.erase(key_of(obj));
            dlq_remove(&ptr->qhdr);
            qmx_free_backptr(ptr);
        }
        ptr = next;
    }
}

void qmx_dump_objptrs(void) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    dlq_hdr_t *que = qmx_get_objptrQ();
    if (dlq_isEmpty(que)) {
        log_debug("\nqmx: empty object pointer list");
        return;
    }
    log_debug("\nqmx: dumping object pointer list");
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
        auto *obj = static_cast<obj_template_t *>(ptr->node);
        const xmlChar *modname = obj_get_mod_name(obj);
        log_debug("\n module: '%s' object: '%s'", modname ? to_char(modname) : "",
                  to_char(obj_get_name(obj)));
    }
}

// ===================================================================== XPath back-pointers

namespace {

void drop_pcb_below(obj_template_t *obj, xpath_pcb_t *pcb) {
    obj_clear_xpath_backptr(obj, pcb);
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_get_config_flag_deep(child)) {
            drop_pcb_below(child, pcb);
        }
    }
}

// Every configuration data object of every default module stops referring to pcb.
void drop_pcb_everywhere(xpath_pcb_t *pcb) {
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        for (obj_template_t *obj = qmx_get_first_data_object_pick(mod, true); obj;
             obj = qmx_get_next_data_object_same(mod, obj)) {
            drop_pcb_below(obj, pcb);
        }
    }
}

void clear_expressions(obj_template_t *obj) {
    if (obj_is_data_db(obj) && obj_get_config_flag_deep(obj)) {
        const char *modname = obj_get_mod_name(obj) ? to_char(obj_get_mod_name(obj)) : "";
        if (obj->when) {
            log_debug2("\nclearing when-expr XPath backptrs for object '%s:%s'\n  %s", modname,
                       to_char(obj_get_name(obj)), obj->when->expr ? to_char(obj->when->expr) : "");
            drop_pcb_everywhere(obj->when);
        }
        if (dlq_hdr_t *mustQ = obj_get_mustQ(obj)) {
            for (xpath_pcb_t *must = obj_first_pcb(mustQ); must; must = obj_next_pcb(must)) {
                log_debug2("\nclearing must-expr XPath backptrs for object '%s:%s'\n   %s", modname,
                           to_char(obj_get_name(obj)), must->expr ? to_char(must->expr) : "");
                drop_pcb_everywhere(must);
            }
        }
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        clear_expressions(child);
    }
}

}  // namespace

void qmx_clear_mod_xpath_backptrs(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    for (obj_template_t *obj = qmx_get_first_data_object_pick(mod, true); obj;
         obj = qmx_get_next_data_object_same(mod, obj)) {
        clear_expressions(obj);
    }
    for (auto *aug = dlq_firstRec<obj_template_t>(&mod->datadefQ); aug; aug = dlq_nextRec(aug)) {
        if (aug->kind != OBJ_KIND_AUGMENT) {
            continue;
        }
        obj_template_t *target = obj_get_augment_targobj(aug);
        if (!target || !obj_is_data_db(target) || obj_get_mod(target) != mod) {
            continue;
        }
        for (obj_template_t *child = obj_first_child(target); child; child = obj_next_child(child)) {
            if (obj_get_mod(child) == mod) {
                clear_expressions(child);
            }
        }
    }
}
