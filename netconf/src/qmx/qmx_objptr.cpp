#include "qmx_objptr.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// ---- top-level names of the modules of the main queue
//
// Registering a module compares each of its top-level objects with every other default
// module of the current queue. For the main queue the comparison starts instead from the
// modules known to have a top-level object of that name, as the module's top-level
// search sees them: directly, inside the cases of a top-level choice, or in an included
// submodule. Each of those is still searched as before, so enabled, hidden and abstract
// objects are judged on their state at the time, and the index only has to hold a superset.
// A module is filed when its definitions are registered and forgotten when it is freed
// (also when the free is deferred) or the registry is cleaned up. Filing comes before the
// module is queued, so its place in the main queue is asked of the queue the first time
// it matters; a record leaves the main queue only on its way to being freed, so the answer
// holds until the module is forgotten. The default-revision mark is read each time.
struct name_hash_t {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct filed_module_t;
// The modules with one top-level name, in queue order (by module name).
using name_entry_t = std::pair<const std::string, std::vector<filed_module_t *>>;

struct filed_module_t {
    qmx_module_t *mod = nullptr;
    boolean in_main = false;  // seen in the main queue
    std::vector<name_entry_t *> names;
};

struct top_names_t {
    std::unordered_map<std::string, std::vector<filed_module_t *>, name_hash_t, std::equal_to<>> modules;
    std::unordered_map<const qmx_module_t *, filed_module_t> filed;
};
top_names_t top_names;

bool module_name_before(const filed_module_t *a, const filed_module_t *b) {
    return xml_strcmp(a->mod->name, b->mod->name) < 0;
}

void file_name(filed_module_t &rec, std::string_view name) {
    auto it = top_names.modules.find(name);
    if (it == top_names.modules.end()) {
        it = top_names.modules.emplace(std::string(name), std::vector<filed_module_t *>()).first;
    }
    std::vector<filed_module_t *> &mods = it->second;
    auto at = std::lower_bound(mods.begin(), mods.end(), &rec, module_name_before);
    for (auto same = at; same != mods.end() && !module_name_before(&rec, *same); ++same) {
        if (*same == &rec) {
            return;  // the name also came earlier in this module
        }
    }
    mods.insert(at, &rec);
    rec.names.push_back(&*it);
}

void file_queue(filed_module_t &rec, dlq_hdr_t *que) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (!obj_has_name(obj)) {
            continue;
        }
        file_name(rec, sv(obj_get_name(obj)));
        if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE) {
            if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
                file_queue(rec, childQ);
            }
        }
    }
}

void forget_module(const qmx_module_t *mod) {
    auto it = top_names.filed.find(mod);
    if (it == top_names.filed.end()) {
        return;
    }
    for (name_entry_t *entry : it->second.names) {
        std::vector<filed_module_t *> &mods = entry->second;
        if (auto at = std::find(mods.begin(), mods.end(), &it->second); at != mods.end()) {
            mods.erase(at);
        }
        if (mods.empty()) {
            top_names.modules.erase(entry->first);
        }
    }
    top_names.filed.erase(it);
}

// Files the names of a main module and of the submodules its top-level search looks into.
void file_module(qmx_module_t *mod) {
    if (!mod->ismod || !mod->name) {
        return;  // never a record of the main queue
    }
    forget_module(mod);
    filed_module_t &rec = top_names.filed[mod];
    rec.mod = mod;
    file_queue(rec, &mod->datadefQ);
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        if (inc->submod) {
            file_queue(rec, &inc->submod->datadefQ);
        }
    }
    dlq_hdr_t *allincQ = qmx_get_allincQ(mod);
    for (auto *node = dlq_firstRec<yang_node_t>(allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            file_queue(rec, &node->submod->datadefQ);
        }
    }
    if (rec.names.empty()) {
        top_names.filed.erase(mod);
    }
}

boolean main_queue_current(void) {
    return qmx_get_cur_modQ() == qmx_get_main_modQ();
}

boolean default_in_main_queue(filed_module_t &rec) {
    if (!rec.mod->defaultrev) {
        return false;
    }
    if (!rec.in_main) {
        rec.in_main = qmx_find_module_que(qmx_get_main_modQ(), rec.mod->name, nullptr) == rec.mod;
    }
    return rec.in_main;
}

void mark_if_visible(obj_template_t *obj, qmx_module_t *other) {
    obj_template_t *dup = obj_find_template_top(other, other->name, obj_get_name(obj));
    if (dup && !(dup->flags & OBJ_FL_ABSTRACT) && !obj_is_hidden(dup)) {
        obj_set_dup_local(obj);
        obj_set_dup_local(dup);
    }
}

// Every default module of the current queue; an object without a name is reported once
// per module.
void compare_with_queue(qmx_module_t *mod, obj_template_t *obj) {
    for (qmx_module_t *other = qmx_get_first_module(); other; other = qmx_get_next_module(other)) {
        if (other == mod) {
            continue;
        }
        if (!obj_has_name(obj)) {
            QMX_INTERNAL_ERROR();
            continue;
        }
        mark_if_visible(obj, other);
    }
}

void compare_with_index(qmx_module_t *mod, obj_template_t *obj) {
    auto it = top_names.modules.find(sv(obj_get_name(obj)));
    if (it == top_names.modules.end()) {
        return;
    }
    for (filed_module_t *other : it->second) {
        if (other->mod != mod && default_in_main_queue(*other)) {
            mark_if_visible(obj, other->mod);
        }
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
        // A uses has no name of its own: the nodes it brought stand beside it in the queue
        // and are compared there.
        if (obj->kind != OBJ_KIND_USES) {
            check_toplevel_dup_local(mod, obj);
        }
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
    // The registry puts the module into the main queue whatever queue is current.
    file_module(mod);
    return res;
}

status_t set_mod_defs_rootcb(qmx_module_t *mod, uint16_t nsid) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    set_queue_nsids(mod, nsid);
    sm_rootcb_t *rootcb = qmx_get_sm_rootcb();
    register_objects(mod, rootcb ? rootcb->mpobj : nullptr, false);
    set_extension_nsids(mod, nsid);
    if (main_queue_current()) {
        file_module(mod);
    }
    return NO_ERR;
}

void check_toplevel_dup_local(qmx_module_t *mod, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!mod || !obj);
    // Without a name the walk reports the fault for each module, as the search does.
    if (obj_has_name(obj) && obj_get_name(obj) && main_queue_current()) {
        compare_with_index(mod, obj);
    } else {
        compare_with_queue(mod, obj);
    }
}

void qmx_forget_toplevel_names(qmx_module_t *mod) {
    if (mod) {
        forget_module(mod);
    }
}

void qmx_clear_toplevel_names(void) {
    top_names = top_names_t();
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
        if (xpath_pcb_t *when = obj_when(obj)) {
            log_debug2("\nclearing when-expr XPath backptrs for object '%s:%s'\n  %s", modname,
                       to_char(obj_get_name(obj)), when->expr ? to_char(when->expr) : "");
            drop_pcb_everywhere(when);
        }
        if (const dlq_hdr_t *mustQ = obj_get_mustQ(obj)) {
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
