// The choice pre-get of the retrieval walk: before a node inside a choice is fetched, the
// callback of each choice above it (outermost first) tells which case is active, so that a
// node of an inactive case is never asked for.

#include <vector>

#include "getcb.h"
#include "getcb_choice.h"
#include "getcb_walk.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_util.h"
#include "status.h"
#include "val.h"
#include "xml_util.h"

namespace getcb_walk {

namespace {

const char *name_of(const obj_template_t *obj) {
    return to_char(obj_get_name(const_cast<obj_template_t *>(obj)));
}

// What the choice walker found for one choice.
struct choice_find_t {
    obj_template_t *obj;  // the node whose case is asked for
    status_t res;
    boolean found;
    boolean skip;
    boolean direct_parent;  // the active case is obj's own parent
};

// The case of choice on the path from obj up; NULL when obj is not below it. 4 for an
// ancestor that is neither case nor choice.
obj_template_t *case_on_path(obj_template_t *obj, obj_template_t *choice, status_t *res) {
    *res = NO_ERR;
    obj_template_t *prev = obj;
    for (obj_template_t *cur = obj->parent; cur; prev = cur, cur = cur->parent) {
        if (cur == choice) {
            return obj_is_case(prev) ? prev : nullptr;
        }
        if (!obj_is_choice_or_case(cur)) {
            QMX_INTERNAL_ERROR();
            *res = ERR_INT_INVALID_VALUE;
            return nullptr;
        }
    }
    return nullptr;
}

void process_choice_from_walker(getcb_get2_t *cb, obj_template_t *choice, choice_find_t *find) {
    log_debug3("\nChecking choice '%s' for object '%s'", name_of(choice), name_of(find->obj));
    status_t res = NO_ERR;
    obj_template_t *cas = case_on_path(find->obj, choice, &res);
    if (res != NO_ERR) {
        find->res = res;
        return;
    }
    if (!cas) {
        find->res = ERR_OPERATION_FAILED;
        return;
    }
    const xmlChar *active_mod = cb->active_case_modname ? cb->active_case_modname : obj_get_mod_name(choice);
    const xmlChar *active = cb->active_case ? cb->active_case : to_xml("");
    if (xml_strcmp(active_mod, obj_get_mod_name(cas)) != 0) {
        log_debug3("\nPre-get choice wrong case modname");
        log_debug3("\nChoice '%s' active mod '%s', needed '%s'", name_of(choice), to_char(active_mod),
                   to_char(obj_get_mod_name(cas)));
        find->skip = true;
        return;
    }
    if (xml_strcmp(active, obj_get_name(cas)) != 0) {
        log_debug3("\nPre-get choice wrong case name");
        log_debug3("\nChoice '%s' active '%s', needed '%s'", name_of(choice), to_char(active), name_of(cas));
        find->skip = true;
        return;
    }
    log_debug3("\nPre-get choice correct case");
    log_debug3("\nChoice '%s' active '%s:%s'", name_of(choice), to_char(active_mod), to_char(active));
    find->found = true;
    find->direct_parent = find->obj->parent == cas;
}

uint32_t choice_walker(uint32_t mode, getcb_get2_t *cb, obj_template_t *choice, val_value_t *val,
                       void *walkdata) {
    auto *find = static_cast<choice_find_t *>(walkdata);
    log_debug4("\ngetcb: enter choice walker for obj '%s'", choice ? name_of(choice) : "none");
    if (val && val->name) {
        log_debug4(" w/ val '%s'", to_char(val->name));
    }
    if (mode > GETCB_WALK_CHOICE) {
        QMX_INTERNAL_ERROR();
        find->res = ERR_INT_INVALID_VALUE;
    } else if (mode != GETCB_WALK_CHOICE) {
        find->res = ERR_INVALID_VALUE;
    } else if (cb && choice) {
        process_choice_from_walker(cb, choice, find);
    }
    return GETCB_WALKER_STOP;
}

// The choices from obj up to the outermost one, outermost first.
std::vector<obj_template_t *> choices_above(obj_template_t *obj, obj_template_t *outermost) {
    std::vector<obj_template_t *> out;
    for (obj_template_t *cur = obj->parent; cur; cur = cur->parent) {
        if (obj_is_choice(cur)) {
            out.insert(out.begin(), cur);
        }
        if (cur == outermost) {
            break;
        }
    }
    return out;
}

}  // namespace

status_t getcb_pre_get_choice(const getcb_walk_t &w, getcb_get2_t *parent_get2cb, obj_template_t *obj,
                              val_value_t *parent_val, uint32_t choice_count, obj_template_t *choice_obj,
                              boolean *skip, getcb_get2_t **out) {
    *skip = false;
    *out = nullptr;
    log_debug4("\ngetcb: pre-get %d %s for obj '%s'", static_cast<int>(choice_count),
               choice_count == 1 ? "choice" : "choices", name_of(obj));
    if (parent_val && parent_val->name) {
        log_debug4(" curval='%s'", to_char(parent_val->name));
    }
    getcb_get2_t *parent = parent_get2cb;
    getcb_get2_t *held = nullptr;  // the blocks made so far, each owning the one before
    for (obj_template_t *choice : choices_above(obj, choice_obj)) {
        getcb_get2_t *cb = getcb_new_get2cb();
        if (!cb) {
            getcb_free_get2cb(held);
            return ERR_INT_MALLOC_FAILED;
        }
        if (parent) {
            cb->user_data1 = parent->user_data1;
            cb->user_data2 = parent->user_data2;
        }
        cb->parent_val = parent_val;
        cb->parent_get2cb = parent;
        cb->scb = w.scb;
        cb->msg = w.msg;
        if (held) {
            getcb_add_return_get2cb(cb, held);
        }
        held = cb;
        choice_find_t find{obj, NO_ERR, false, false, false};
        const getcb_walk_t cw{w.scb, w.msg, w.withdef, choice_walker, &find};
        uint32_t ws = GETCB_WALKER_CONTINUE;
        // A choice is never the top of an All-in-One subtree (only containers and lists are), so
        // its block is always asked in choice mode, where the walker data is this search.
        status_t res = process_get2_child_obj(cw, parent ? nullptr : parent_val, parent, choice, &ws, cb,
                                              GETCB_GET2_API_MODE_CHOICE);
        if (res == WARN_NO_INSTANCE_FOUND) {
            log_debug3("\nNo instance of choice '%s' found", name_of(choice));
            *skip = true;
            getcb_free_get2cb(held);
            return NO_ERR;
        }
        res = res != NO_ERR ? res : find.res;
        if (res != NO_ERR) {
            getcb_free_get2cb(held);
            return res;
        }
        if (!find.found) {
            log_debug4("\nSkipping node '%s:%s', pre-choice failed", to_char(obj_get_mod_name(obj)),
                       name_of(obj));
            *skip = true;
            getcb_free_get2cb(held);
            return NO_ERR;
        }
        if (find.direct_parent) {
            *out = held;
            return NO_ERR;
        }
        parent = cb;
    }
    // The case found holds obj through a node that is not a choice: that block is the parent.
    *out = held;
    return NO_ERR;
}

}  // namespace getcb_walk

status_t getcb_pre_get_choice(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                              obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                              obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out) {
    QMX_RET_IF_MISSING(!msg || !obj || !choice_obj || !skip || !out, ERR_MISSING_PARAMETER);
    // The choice blocks are asked with the pre-get's own walker, so no writer data is needed.
    const getcb_walk_t w{scb, msg, false, nullptr, nullptr};
    return getcb_walk::getcb_pre_get_choice(w, parent_get2cb, obj, parent_val, choice_count, choice_obj, skip,
                                            out);
}
