/*
 * Keeps the control blocks of schema mount points, each with its own module queue, saved
 * deviations and YANG library record. A block is created on a shared queue, and the searches
 * across all roots see it once it is active. Lookups and object walks go through a block's modules
 * in queue order and stop at default revisions only. Code that must work inside a mount point
 * switches the current module context to its block and back again, as the YANG library setup does
 * around its callback.
 */
#include "sm.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

struct sm_state_t {
    boolean initialized = false;
    sm_yanglib_cbfn_t yanglib_cb = nullptr;
};

sm_state_t state;

// A NULL string is logged as empty text, since passing NULL for %s is undefined.
const char *text(const xmlChar *s) {
    return s ? to_char(s) : "";
}

dlq_hdr_t *pending(void) {
    return qmx_get_sm_rootcbQ();
}

void free_text(xmlChar *&s) {
    qmx_mem_free(s);
    s = nullptr;
}

// The module record a top-level object of a mounted module is queued under.
qmx_module_t *main_module_of(obj_template_t *obj) {
    // An object without its own module pointer falls back on the module noted in its error record.
    // The parent links then lead from a submodule to the main module, the one whose queue links
    // the object walks follow. A module on no queue gives NULL, as it has no neighbours to go on
    // to.
    qmx_module_t *mod = obj->mod ? obj->mod : obj->tkerr.mod;
    while (mod && mod->parent) {
        mod = mod->parent;
    }
    return (mod && dlq_onQueue(&mod->qhdr)) ? mod : nullptr;
}

// Steps over revisions that are not the default. With A (old), A (default) and B (default) queued,
// starting from the first A gives the second, then B, then NULL. The module passed in must be on a
// queue.
qmx_module_t *next_default(qmx_module_t *mod) {
    for (mod = dlq_nextRec(mod); mod && !mod->defaultrev; mod = dlq_nextRec(mod)) {
    }
    return mod;
}

qmx_module_t *prev_default(qmx_module_t *mod) {
    for (mod = dlq_prevRec(mod); mod && !mod->defaultrev; mod = dlq_prevRec(mod)) {
    }
    return mod;
}

// The first pending block for which fn gives something, active blocks only.
template <typename Fn>
auto in_active_roots(Fn fn) -> decltype(fn(nullptr)) {
    for (auto *cb = dlq_firstRec<sm_rootcb_t>(pending()); cb; cb = dlq_nextRec(cb)) {
        if (cb->active) {
            if (auto found = fn(cb)) {
                return found;
            }
        }
    }
    return {};
}

}  // namespace

// ===================================================================== start-up

void sm_init(void) {
    // A repeated call changes nothing, so a callback registered after the first call survives. One
    // registered before the first call is cleared.
    if (state.initialized) {
        return;
    }
    state.initialized = true;
    state.yanglib_cb = nullptr;
}

void sm_cleanup(void) {
    if (!state.initialized) {
        return;
    }
    state.initialized = false;
    state.yanglib_cb = nullptr;
}

// ===================================================================== root control blocks

sm_rootcb_t *new_rootcb(obj_template_t *obj, const xmlChar *label) {
    QMX_RET_QUIET_IF_MISSING(!obj || !label, nullptr);
    auto *rootcb = static_cast<sm_rootcb_t *>(qmx_mem_zalloc(sizeof(sm_rootcb_t)));
    if (!rootcb) {
        return nullptr;
    }
    // The queues are set up before anything can fail, because sm_free_rootcb drains them on the
    // error path below.
    dlq_createSQue(&rootcb->instanceQ);
    dlq_createSQue(&rootcb->modQ);
    dlq_createSQue(&rootcb->savedevQ);
    const xmlChar *modname = obj_get_mod_name(obj);
    rootcb->modname = modname ? xml_strdup(modname) : nullptr;
    rootcb->label = xml_strdup(label);
    if (!rootcb->modname || !rootcb->label) {
        sm_free_rootcb(rootcb);
        return nullptr;
    }
    // The object is borrowed: the block keeps the pointer but does not free it, so the object has
    // to outlive its use here.
    rootcb->mpobj = obj;
    rootcb->config = obj_get_config_flag_deep(obj);
    sm_init_yanglib_rec(&rootcb->yanglib);
    log_debug3("\nsm: save mount point CB for obj: '%s' with label:'%s'", to_char(obj_get_name(obj)),
               to_char(label));
    // Queued last, so a half-built block is never found and the error path has nothing to unlink.
    // The zeroed allocation leaves active false, which keeps the block out of the searches across
    // all roots until it is set.
    dlq_enque(&rootcb->qhdr, pending());
    return rootcb;
}

// Does not unlink the block, so it must be off its queue first. It also must not be the current
// context any more, since that context refers to the block and its modQ.
void sm_free_rootcb(sm_rootcb_t *rootcb) {
    QMX_VOID_QUIET_IF_MISSING(!rootcb);
    while (auto *mod = dlq_dequeRec<qmx_module_t>(&rootcb->modQ)) {
        qmx_free_module(mod);
    }
    while (auto *savedev = dlq_dequeRec<qmx_save_deviations_t>(&rootcb->savedevQ)) {
        qmx_free_save_deviations(savedev);
    }
    // The linked mount-point ids belong to their values: they are only let go.
    while (dlq_deque(&rootcb->instanceQ)) {
    }
    free_text(rootcb->label);
    free_text(rootcb->modname);
    free_text(rootcb->objpath);
    free_text(rootcb->loadpath);
    qmx_mem_free(rootcb);
}

void sm_move_rootcbQ(dlq_hdr_t *que) {
    // With a queue given, the blocks are transferred as a whole and none is freed. Without one
    // they are destroyed together with their modules and saved deviations.
    if (que) {
        dlq_block_enque(pending(), que);
        return;
    }
    while (auto *rootcb = dlq_dequeRec<sm_rootcb_t>(pending())) {
        sm_free_rootcb(rootcb);
    }
}

// The label and the module name form the key together, so the same label can occur under two
// modules. Inactive blocks are found as well.
sm_rootcb_t *sm_find_rootcb(const xmlChar *label, const xmlChar *modname) {
    QMX_RET_QUIET_IF_MISSING(!label || !modname, nullptr);
    for (auto *cb = dlq_firstRec<sm_rootcb_t>(pending()); cb; cb = dlq_nextRec(cb)) {
        if (xml_strcmp(cb->label, label) == 0 && xml_strcmp(cb->modname, modname) == 0) {
            return cb;
        }
    }
    return nullptr;
}

sm_rootcb_t *sm_traverse_rootcbs(dlq_hdr_t *que, sm_rootcb_test_fn_t testfn, void *cookie) {
    QMX_RET_QUIET_IF_MISSING(!testfn, nullptr);
    for (auto *cb = dlq_firstRec<sm_rootcb_t>(que ? que : pending()); cb; cb = dlq_nextRec(cb)) {
        // The test returns true to go on and false to stop at this block, so NULL means that every
        // block passed or that there were none. It must not free the block, whose link is read
        // next.
        if (!testfn(cb, cookie)) {
            return cb;
        }
    }
    return nullptr;
}

// The module queue, the context flag and the current block are changed together, so that lookups
// and flag agree. Nothing is remembered here: a caller that switches temporarily must read the
// current block first and set it again afterwards.
void sm_set_cur_rootcb(sm_rootcb_t *rootcb) {
    if (rootcb) {
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
            log_debug4("\nsm: Setup SM rootcb %s:%s CXT", text(rootcb->modname), text(rootcb->label));
        }
        qmx_set_cur_modQ(&rootcb->modQ);
        qmx_set_sm_cxt_active(true);
        qmx_set_sm_rootcb(rootcb);
        return;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug4("\nsm: Setup top-level CXT");
    }
    qmx_reset_cur_modQ();
    qmx_set_sm_cxt_active(false);
    qmx_set_sm_rootcb(nullptr);
}

// ===================================================================== mounted modules

qmx_module_t *sm_find_module(sm_rootcb_t *rootcb, const xmlChar *modname, const xmlChar *revision) {
    QMX_RET_QUIET_IF_MISSING(!rootcb || !modname, nullptr);
    return qmx_find_module_que(&rootcb->modQ, modname, revision);
}

qmx_module_t *sm_find_module_by_prefix(sm_rootcb_t *rootcb, const xmlChar *prefix) {
    QMX_RET_QUIET_IF_MISSING(!rootcb || !prefix, nullptr);
    return qmx_find_module_que_by_prefix(&rootcb->modQ, prefix);
}

qmx_module_t *sm_find_devmod(sm_rootcb_t *rootcb, const xmlChar *modname) {
    QMX_RET_QUIET_IF_MISSING(!rootcb || !modname, nullptr);
    qmx_save_deviations_t *savedev = qmx_find_save_deviations(modname, &rootcb->savedevQ);
    // A saved record may exist without a parsed module, so NULL covers both no record and no
    // module.
    return savedev ? savedev->devmod : nullptr;
}

qmx_module_t *sm_find_module_allroots_ex(const xmlChar *modname, const xmlChar *revision, boolean also_dev,
                                         boolean with_submods) {
    if (!modname) {
        return nullptr;
    }
    // Modules and deviations are tried block by block, not in two passes. A deviation module in
    // the first active block is therefore returned even if the second block has a regular module
    // of that name.
    return in_active_roots([&](sm_rootcb_t *cb) -> qmx_module_t * {
        qmx_module_t *mod = with_submods ? find_module_que_ex(&cb->modQ, modname, revision)
                                         : qmx_find_module_que(&cb->modQ, modname, revision);
        if (!mod && also_dev) {
            mod = sm_find_devmod(cb, modname);
        }
        return mod;
    });
}

qmx_module_t *sm_find_module_allroots(const xmlChar *modname, const xmlChar *revision, boolean also_dev) {
    return sm_find_module_allroots_ex(modname, revision, also_dev, false);
}

qmx_module_t *sm_first_module(sm_rootcb_t *rootcb) {
    QMX_RET_QUIET_IF_MISSING(!rootcb, nullptr);
    qmx_module_t *mod = dlq_firstRec<qmx_module_t>(&rootcb->modQ);
    return (mod && !mod->defaultrev) ? next_default(mod) : mod;
}

qmx_module_t *sm_last_module(sm_rootcb_t *rootcb) {
    QMX_RET_QUIET_IF_MISSING(!rootcb, nullptr);
    qmx_module_t *mod = dlq_lastRec<qmx_module_t>(&rootcb->modQ);
    return (mod && !mod->defaultrev) ? prev_default(mod) : mod;
}

uint32_t sm_mod_revision_count(dlq_hdr_t *resultQ, sm_rootcb_t *rootcb, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!resultQ || !rootcb || !modname, 0);
    // Both helpers get the same result queue and their counts are added: 2 module revisions and 1
    // deviation revision give 3.
    return qmx_mod_revision_count_que(resultQ, &rootcb->modQ, modname) +
           qmx_dev_revision_count_que(resultQ, &rootcb->savedevQ, modname);
}

uint32_t sm_mod_revision_count_allroots(dlq_hdr_t *resultQ, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!resultQ || !modname, 0);
    uint32_t count = 0;
    for (auto *cb = dlq_firstRec<sm_rootcb_t>(pending()); cb; cb = dlq_nextRec(cb)) {
        if (cb->active) {
            count += sm_mod_revision_count(resultQ, cb, modname);
        }
    }
    return count;
}

// Without threads enabled the answer is NULL even for a module tied to a mount point. The label
// belongs to the block, so it is not the caller's to free.
const xmlChar *sm_get_mod_label(const qmx_module_t *mod) {
    if (!mod || !qmx_threads_enabled() || !mod->sm_rootcb) {
        return nullptr;
    }
    return mod->sm_rootcb->label;
}

// ===================================================================== mounted objects

obj_template_t *sm_first_object(sm_rootcb_t *rootcb, boolean augok) {
    // A NULL rootcb ends here too, as sm_first_module answers NULL for it. Modules without a
    // suitable object are passed over instead of ending the search.
    for (qmx_module_t *mod = sm_first_module(rootcb); mod; mod = next_default(mod)) {
        if (obj_template_t *obj = qmx_get_first_object_ex(mod, augok)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *sm_last_object(sm_rootcb_t *rootcb, boolean augok) {
    for (qmx_module_t *mod = sm_last_module(rootcb); mod; mod = prev_default(mod)) {
        if (obj_template_t *obj = qmx_get_last_object(mod, augok)) {
            return obj;
        }
    }
    return nullptr;
}

// Needs no control block, because the module's own queue links lead to its neighbours. If A holds
// a1, B nothing and C holds c1, the object after a1 is c1. The result is NULL after the last
// object, and also when the object's module is on no queue.
obj_template_t *sm_next_object(obj_template_t *obj, boolean augok) {
    QMX_RET_QUIET_IF_MISSING(!obj, nullptr);
    qmx_module_t *mod = main_module_of(obj);
    if (!mod) {
        return nullptr;
    }
    if (obj_template_t *next = qmx_get_next_object_ex(mod, obj, augok)) {
        return next;
    }
    for (mod = next_default(mod); mod; mod = next_default(mod)) {
        if (obj_template_t *first = qmx_get_first_object_ex(mod, augok)) {
            return first;
        }
    }
    return nullptr;
}

obj_template_t *sm_prev_object(obj_template_t *obj, boolean augok) {
    QMX_RET_QUIET_IF_MISSING(!obj, nullptr);
    qmx_module_t *mod = main_module_of(obj);
    if (!mod) {
        return nullptr;
    }
    if (obj_template_t *prev = qmx_get_prev_object(mod, obj, augok)) {
        return prev;
    }
    // The current module has nothing earlier, so the walk enters each preceding one from its end,
    // which makes the order the reverse of sm_next_object.
    for (mod = prev_default(mod); mod; mod = prev_default(mod)) {
        if (obj_template_t *last = qmx_get_last_object(mod, augok)) {
            return last;
        }
    }
    return nullptr;
}

obj_template_t *sm_find_top_object(sm_rootcb_t *rootcb, const xmlChar *objname) {
    QMX_RET_QUIET_IF_MISSING(!objname, nullptr);
    for (qmx_module_t *mod = sm_first_module(rootcb); mod; mod = next_default(mod)) {
        // Each module is searched under its own name, and the first match in queue order wins when
        // several modules have a top object so named.
        if (obj_template_t *obj = obj_find_template_top(mod, mod->name, objname)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *sm_find_object_ex(obj_template_t *mpobj, const xmlChar *modname, const xmlChar *objname,
                                  qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                  status_t *retres) {
    QMX_RET_IF_MISSING(!mpobj || !objname || !retres, nullptr);
    *retres = NO_ERR;
    // A mount point without a control block gives NULL with NO_ERR, so callers must test the
    // returned object and not only the status.
    for (qmx_module_t *mod = sm_first_module(obj_sm_rootcb(mpobj)); mod; mod = next_default(mod)) {
        // A NULL modname lets every default module take part.
        if (modname && xml_strcmp(modname, mod->name) != 0) {
            continue;
        }
        obj_template_t *obj =
            obj_find_template_top_ex(mod, modname, objname, match_names, alt_names, dataonly, retres);
        // An ambiguous name ends the search even without an object, since a later module's match
        // would hide the ambiguity. Any other status lets the loop go on.
        if (obj || *retres == ERR_MULTIPLE_MATCHES_FOUND) {
            return obj;
        }
    }
    return nullptr;
}

// ===================================================================== YANG-library data

void sm_set_yanglib_cb(sm_yanglib_cbfn_t cbfn) {
    state.yanglib_cb = cbfn;
}

status_t sm_setup_yanglib(sm_rootcb_t *rootcb) {
    QMX_RET_QUIET_IF_MISSING(!rootcb, ERR_MISSING_PARAMETER);
    // Tested before the callback, so without threads the setup counts as done even when no
    // callback was registered.
    if (!qmx_threads_enabled()) {
        return NO_ERR;
    }
    if (!state.yanglib_cb) {
        return ERR_OPERATION_FAILED;
    }
    // Either part being present means the data was built earlier, so repeated calls do not run the
    // callback twice.
    if (rootcb->yanglib.yanglib || rootcb->yanglib.modstate) {
        return NO_ERR;
    }
    log_debug4("\nsm: Set up YANG library on MP '%s:%s'", text(rootcb->modname), text(rootcb->label));
    // The previous context is put back whether the callback succeeds or fails. If saved is NULL,
    // restoring it selects the top-level context.
    sm_rootcb_t *saved = qmx_get_sm_rootcb();
    sm_set_cur_rootcb(rootcb);
    status_t res = state.yanglib_cb(rootcb);
    sm_set_cur_rootcb(saved);
    log_debug4("\nYANG Library setup for MP  %s:%s", text(rootcb->modname), text(rootcb->label));
    return res;
}

void sm_init_yanglib_rec(sm_yanglib_rec_t *rec) {
    if (rec) {
        *rec = sm_yanglib_rec_t{};
    }
}

// ===================================================================== dumps

void sm_dump_rootcb(sm_rootcb_t *rootcb) {
    QMX_VOID_QUIET_IF_MISSING(!rootcb);
    log_info_append("\n   modname: %s", text(rootcb->modname));
    log_info_append("\n   label: %s", text(rootcb->label));
    // The stored path is preferred, and the object's name stands in while there is none.
    if (rootcb->objpath) {
        log_info_append("\n   root: %s", to_char(rootcb->objpath));
    } else if (rootcb->mpobj) {
        log_info_append("\n   root: %s", to_char(obj_get_name(rootcb->mpobj)));
    }
    log_info_append("\n   config: %s", rootcb->config ? "true" : "false");
    log_info_append("\n   active: %s", rootcb->active ? "true" : "false");
    if (rootcb->loadpath) {
        log_debug_append("\n   loadpath: %s", to_char(rootcb->loadpath));
    }
    // The module and deviation lists are walked only at the most detailed level tested here; lower
    // levels end with the block's own fields.
    if (log_get_debug_level() < LOG_DEBUG_DEBUG4) {
        return;
    }
    for (qmx_module_t *mod = sm_first_module(rootcb); mod; mod = next_default(mod)) {
        log_debug4_append("\n    module: '%s'", text(mod->name));
    }
    for (auto *sd = dlq_firstRec<qmx_save_deviations_t>(&rootcb->savedevQ); sd; sd = dlq_nextRec(sd)) {
        if (sd->devmod) {
            log_debug4_append(sd->mode ? "\n    annotation: '%s'" : "\n    deviation: '%s'",
                              text(sd->devmod->name));
        }
    }
}

void sm_show_rootcb(sm_rootcb_t *rootcb) {
    QMX_VOID_QUIET_IF_MISSING(!rootcb);
    log_info("\nSchema Mount Point:");
    sm_dump_rootcb(rootcb);
}

void sm_debug_dump_rootcb(sm_rootcb_t *rootcb) {
    // The level is checked here because sm_dump_rootcb writes most of its fields at info level,
    // where they would appear without this heading.
    if (!rootcb || log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    log_debug("\n  Mount Point Parameters:");
    sm_dump_rootcb(rootcb);
}

void sm_dump_all_rootcbs(void) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    log_debug("\n\n-----------------------------");
    log_debug("\nMounted data model implemented in the server");
    uint32_t num = 0;
    for (auto *cb = dlq_firstRec<sm_rootcb_t>(pending()); cb; cb = dlq_nextRec(cb)) {
        if (!cb->active) {
            continue;
        }
        // Only active blocks are numbered: with active, inactive and active blocks queued, the
        // headings read #1 and #2.
        log_debug("\n\n Mount Point #%u", ++num);
        log_debug("\n  Mount Point Parameters:");
        sm_dump_rootcb(cb);
    }
    log_debug("\n-----------------------------\n");
}

// Follows the context set by sm_set_cur_rootcb, so it gives NULL while the top-level context is
// current.
obj_template_t *qmx_get_sm_mountpoint_obj(void) {
    sm_rootcb_t *rootcb = qmx_get_sm_rootcb();
    return rootcb ? rootcb->mpobj : nullptr;
}
