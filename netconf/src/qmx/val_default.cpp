/*
 * Completes value trees with the defaults of their schema, creates empty non-presence containers
 * and merges a template's children into a target. The default walk goes from an instance to the
 * configuration children of its object, adds or restores values there and descends into
 * containers, list entries and the active case of a choice. A memo made by the outermost call
 * travels down in the context, so child lists and parsed defaults are worked out once and reused
 * for later instances. Hooks are asked only for leaves and leaf-lists without a schema default.
 * VAL_FL_DEFSET tells schema defaults from set values, and the template merge relies on it.
 */
#include "val_default.h"

#include <unordered_map>
#include <vector>

#include "cli_parm.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_inst.h"
#include "val_query.h"
#include "val_set.h"

namespace {

// Hooks registered per object; the object's flag says one is there.
std::unordered_map<const obj_template_t *, val_defhook_fn_t> &defhooks() {
    // Built on first use, so the order in which source files are initialized does not matter. The
    // keys are plain object pointers, so a hook has to be removed before its object is freed:
    // val_clear_defhooks writes through every key.
    static std::unordered_map<const obj_template_t *, val_defhook_fn_t> hooks;
    return hooks;
}

// Gives an empty string in place of null, so the result can go straight to a %s.
const char *mod_of(const obj_template_t *obj) {
    const xmlChar *name = obj_get_mod_name(obj);
    return name ? to_char(name) : "";
}

const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj_get_name(obj);
    return name ? to_char(name) : "";
}

// An object is obsolete when it or one of its ancestors is. Ancestors without a name are stepped
// over and do not end the climb.
boolean is_obsolete(const obj_template_t *obj) {
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (obj_has_name(cur) && obj_get_status(cur) == QMX_STATUS_OBSOLETE) {
            return true;
        }
    }
    return false;
}

void stamp(val_value_t *val, time_t tstamp, uint64_t etag) {
    // The tags are advisory: a node whose side record cannot be made goes without them.
    if (val_set_last_modified(val, tstamp) != NO_ERR || val_set_etag(val, etag) != NO_ERR) {
        log_error("\nError: no memory for the tags of '%s'", val->name ? to_char(val->name) : "--");
    }
}

// Debug lines name objects by module; the names are looked up only when the line is kept.
boolean level_on(log_debug_t level) {
    return log_get_debug_level() >= level;
}

boolean is_deleting(op_editop_t op) {
    return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE;
}

}  // namespace

// The map entry and the object's flag change together, because readers test the flag first and
// would not find an entry without it. A null hook unregisters, and a second hook for the same
// object replaces the first.
status_t val_set_defhook(obj_template_t *obj, val_defhook_fn_t hook) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    if (!hook) {
        defhooks().erase(obj);
        obj->flags_three &= ~VAL_DEFHOOK_FLAG;
        return NO_ERR;
    }
    defhooks()[obj] = hook;
    obj->flags_three |= VAL_DEFHOOK_FLAG;
    return NO_ERR;
}

val_defhook_fn_t val_get_defhook(const obj_template_t *obj) {
    // The flag spares the map lookup for the objects that have no hook.
    if (!obj || !(obj->flags_three & VAL_DEFHOOK_FLAG)) {
        return nullptr;
    }
    auto it = defhooks().find(obj);
    return it == defhooks().end() ? nullptr : it->second;
}

void val_clear_defhooks(void) {
    // The flags must be cleared while the map still lists the objects; after clear() nothing would
    // lead back to them.
    for (auto &entry : defhooks()) {
        const_cast<obj_template_t *>(entry.first)->flags_three &= ~VAL_DEFHOOK_FLAG;
    }
    defhooks().clear();
}

// Parses the default text and places the leaf under parent, which is handed to the parsing call;
// there is no separate add here. Binary leaves go through a call of their own.
status_t make_default_leaf(obj_template_t *obj, val_value_t *parent, boolean script, runstack_context_t *rcxt,
                           time_t tstamp, uint64_t etag, const xmlChar *defstr, boolean hook,
                           val_value_t **retval) {
    QMX_RET_IF_MISSING(!obj || !parent, ERR_MISSING_PARAMETER);
    val_value_t *made = nullptr;
    status_t res = obj_get_basetype(obj) == QMX_BT_BINARY
                       ? cli_add_parm_default(rcxt, parent, obj, defstr, script, &made)
                       : cli_parse_parm_val(rcxt, parent, obj, defstr, script, &made);
    // Written before the status is looked at, so the caller gets whatever the parsing call
    // produced, null included.
    if (retval) {
        *retval = made;
    }
    if (res != NO_ERR) {
        return res;
    }
    if (!made) {
        return ERR_OPERATION_FAILED;
    }
    // A value from a hook counts as set, not as a default. This matters later:
    // val_add_template_children, for one, replaces only nodes that carry VAL_FL_DEFSET.
    if (hook) {
        made->flags &= ~VAL_FL_DEFSET;
    } else {
        made->flags |= VAL_FL_DEFSET;
    }
    stamp(made, tstamp, etag);
    return NO_ERR;
}

namespace {

// What a child object can add under an instance of its parent, from the schema alone.
enum class def_role_t : uint8_t {
    WALK,       // may add or restore something: looked at under every instance
    HOOK_ONLY,  // a leaf without a default: only a dynamic default hook could give one
};

// Why a child adds nothing under any instance.
enum class def_skip_t : uint8_t { NONE, OBSOLETE, DELETED };

// Holds what does not depend on the instance. Whether a hook is set at the moment is not stored;
// hookable only says that one would count.
struct def_child_t {
    obj_template_t *obj;
    def_role_t role;
    def_skip_t skip;
    const xmlChar *defstr;  // a leaf's first default; null for keys and other kinds
    bool hookable;          // a default hook set on it would be asked
};

// What the walk knows of an object whose instances it visits.
struct def_obj_t {
    bool takes_defaults = false;
    // Kept apart from the vector because an object can have no configuration children at all, and
    // an empty vector alone would have it listed again for every instance.
    bool listed = false;  // children holds its configuration children
    std::vector<def_child_t> children;
};

// Known once per call: whether an object takes defaults at all and its configuration
// children with their roles (defaults are looked for under every entry of a list, always
// among the same objects), and for each leaf the value of its default, made once from the
// text and copied into every instance.
struct walk_memo_t {
    // The loop in defaults_in holds a reference into one entry while the recursion adds others. An
    // unordered_map keeps such references valid when it grows; a container that moves its elements
    // would break the loop.
    std::unordered_map<const obj_template_t *, def_obj_t> objects;  // nodes stay where they are
    // The memo owns these values. Only finished ones stay, since prototype_of erases its entry
    // when parsing fails.
    std::unordered_map<const obj_template_t *, val_value_t *> prototypes;

    walk_memo_t() = default;
    // A copied memo would free the same prototypes a second time.
    walk_memo_t(const walk_memo_t &) = delete;
    walk_memo_t &operator=(const walk_memo_t &) = delete;
    ~walk_memo_t() {
        for (auto &entry : prototypes) {
            val_free_value(entry.second);
        }
    }
};

// Handed down by const reference. defaults_in makes a new one for its children with the last two
// fields filled in, while add_node_defaults starts with neither.
struct defctx_t {
    boolean script;
    runstack_context_t *rcxt;
    time_t tstamp;
    uint64_t etag;
    // The parent object is known to be configuration and not obsolete: a child needs only its
    // own statements looked at, not the walk up to the top.
    boolean parent_checked = false;
    walk_memo_t *memo = nullptr;  // null: the walk below starts its own
};

// Declared ahead because the recursion is mutual: container_defaults and choice_defaults call it,
// and it leads back to them through defaults_in and child_defaults.
status_t defaults_below(val_value_t *val, obj_template_t *caseobj, const defctx_t &outer);

// Configuration, deep: what the object says, else what its (checked) parent is.
boolean is_config(const obj_template_t *obj, const defctx_t &c) {
    if (c.parent_checked) {
        // Without OBJ_FL_CONFSET the object has no statement of its own and takes over its
        // parent's, which is known to be true. With that flag set, OBJ_FL_CONFIG decides.
        return !(obj->flags & OBJ_FL_CONFSET) || (obj->flags & OBJ_FL_CONFIG);
    }
    return obj_get_config_flag_deep(obj);
}

boolean is_obsolete_in(const obj_template_t *obj, const defctx_t &c) {
    if (c.parent_checked) {
        // Looking at the object alone is enough, since an obsolete ancestor would have ended the
        // walk at the parent.
        return obj_has_name(obj) && obj_get_status(obj) == QMX_STATUS_OBSOLETE;
    }
    return is_obsolete(obj);
}

// The kinds that hold no data add nothing at all.
bool inert_kind(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_RPC:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ANYDATA:
        case OBJ_KIND_ACTION:
            return true;
        default:
            return false;
    }
}

// Leaves and leaf-lists without a default add nothing unless a hook is set on them; keys
// never get one.
def_role_t role_of(obj_template_t *obj) {
    // Kinds without data share this role only to be passed over; describe also makes them not
    // hookable, so they are looked at just for the trace.
    if (inert_kind(obj)) {
        return def_role_t::HOOK_ONLY;
    }
    if (!obj_is_leafy(obj)) {
        return def_role_t::WALK;
    }
    qmx_backptr_t *cur = nullptr;
    return obj_is_key(obj) || !obj_get_first_default(obj, &cur) ? def_role_t::HOOK_ONLY : def_role_t::WALK;
}

def_child_t describe(obj_template_t *child, const defctx_t &c) {
    def_child_t d{child, role_of(child), def_skip_t::NONE, nullptr, !obj_is_key(child) && !inert_kind(child)};
    // Obsolete is tested before deleted, in the same order as node_defaults, so both paths report
    // the same reason for an object that is both.
    if (is_obsolete_in(child, c)) {
        d.skip = def_skip_t::OBSOLETE;
    } else if (obj_is_deleted(child)) {
        d.skip = def_skip_t::DELETED;
    }
    // Leaf-lists get no text here, because they can have several defaults and leaflist_defaults
    // reads them itself.
    if (child->kind == OBJ_KIND_LEAF && !obj_is_key(child)) {
        qmx_backptr_t *cur = nullptr;
        d.defstr = obj_get_first_default(child, &cur);
    }
    return d;
}

// The configuration children of obj (its children are checked against a checked parent).
const std::vector<def_child_t> &children_of(def_obj_t &known, obj_template_t *obj, const defctx_t &c) {
    // Filled at the first instance and reused after that: a list with 1000 entries has its
    // children examined once. The context must have parent_checked set, or each child would climb
    // to the top of the schema.
    if (!known.listed) {
        for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
            if (is_config(child, c)) {
                known.children.push_back(describe(child, c));
            }
        }
        known.listed = true;
    }
    return known.children;
}

// Whether the child needs looking at under this instance: a hook may be set at any time,
// and a debug trace names every object looked at.
bool worth_a_look(const def_child_t &child) {
    if (child.role == def_role_t::WALK || level_on(LOG_DEBUG_DEBUG4)) {
        return true;
    }
    return child.hookable && (child.obj->flags_three & VAL_DEFHOOK_FLAG) != 0;
}

// A leaf's default as a value of its own, made the way a default leaf is made; null when it
// cannot stand for every instance (text read by a script, a union or binary value).
status_t prototype_of(obj_template_t *obj, const xmlChar *defstr, const defctx_t &c, val_value_t **proto) {
    *proto = nullptr;
    const qmx_btype_t btyp = obj_get_basetype(obj);
    // These cases return NO_ERR with a null prototype, which sends add_default_leaf to
    // make_default_leaf instead. A call without a memo has nowhere to keep a prototype.
    if (!c.memo || (c.script && c.rcxt) || btyp == QMX_BT_BINARY || btyp == QMX_BT_UNION) {
        return NO_ERR;
    }
    // The entry is new only the first time, so the text is parsed once: if 500 list entries lack
    // the leaf, that is one parse and 500 clones.
    auto [it, added] = c.memo->prototypes.try_emplace(obj, nullptr);
    if (added) {
        val_value_t *made = val_new_value();
        if (!made) {
            // The null placeholder must not stay behind, or the next instance would find it and
            // take the leaf for one that has no prototype.
            c.memo->prototypes.erase(it);
            return ERR_INT_MALLOC_FAILED;
        }
        val_init_from_template(made, obj);
        status_t res = cli_set_parm_str(c.rcxt, made, defstr, c.script);
        if (res != NO_ERR) {
            val_free_value(made);
            c.memo->prototypes.erase(it);
            return res;
        }
        it->second = made;
    }
    *proto = it->second;
    return NO_ERR;
}

status_t add_default_leaf(obj_template_t *obj, val_value_t *parent, const xmlChar *defstr,
                          const defctx_t &c) {
    val_value_t *proto = nullptr;
    status_t res = prototype_of(obj, defstr, c, &proto);
    if (res != NO_ERR) {
        return res;
    }
    if (!proto) {
        return make_default_leaf(obj, parent, c.script, c.rcxt, c.tstamp, c.etag, defstr, false, nullptr);
    }
    // The prototype has neither the default flag nor the tags, so each clone gets them below, once
    // it is linked.
    val_value_t *made = val_clone2(proto);
    if (!made) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = val_child_add(made, parent);
    if (res != NO_ERR) {
        val_free_value(made);
        return res;
    }
    made->flags |= VAL_FL_DEFSET;
    stamp(made, c.tstamp, c.etag);
    return NO_ERR;
}

// A removed instance takes the default back.
status_t restore_default(val_value_t *inst, const xmlChar *defstr, const defctx_t &c) {
    // The new value goes into the existing node, so the instance is not taken out of its parent.
    status_t res = val_set_simval(inst, inst->typdef, inst->nsid, inst->name, defstr);
    if (res == NO_ERR) {
        inst->flags |= VAL_FL_DEFSET;
        stamp(inst, c.tstamp, c.etag);
    }
    return res;
}

// The default of a configuration leaf that is not a key.
status_t leaf_default_of(obj_template_t *obj, const xmlChar *defstr, val_value_t *parent, const defctx_t &c) {
    // With a default of 1500, an instance of 9000 marked for delete or remove becomes 1500 again,
    // an instance of 9000 without such a mark stays, and a missing leaf is added with 1500.
    val_value_t *inst = val_child_find_obj(parent, obj);
    if (inst && is_deleting(inst->editop)) {
        log_debug3("\nrestore default leaf '%s:%s'", mod_of(obj), name_of(obj));
        return restore_default(inst, defstr, c);
    }
    if (inst) {
        return NO_ERR;
    }
    log_debug3("\nadd default leaf '%s:%s'", mod_of(obj), name_of(obj));
    return add_default_leaf(obj, parent, defstr, c);
}

// Used when a single object is given from outside and its facts are not cached. The walk has
// already settled the three tests made here and calls leaf_default_of directly.
status_t leaf_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    qmx_backptr_t *cur = nullptr;
    const xmlChar *defstr = obj_get_first_default(obj, &cur);
    if (obj_is_key(obj) || !defstr || !is_config(obj, c)) {
        return NO_ERR;
    }
    return leaf_default_of(obj, defstr, parent, c);
}

// Every default of the leaf-list, in order; a removed instance holds the first of them.
status_t leaflist_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    // With defaults a and b, a missing leaf-list gets both entries. A removed instance becomes a,
    // and b is added beside it. An instance with any other edit operation means the leaf-list is
    // in use and gets nothing.
    val_value_t *inst = val_child_find_obj(parent, obj);
    val_value_t *removed = inst && inst->editop == OP_EDITOP_REMOVE ? inst : nullptr;
    if (inst && !removed) {
        return NO_ERR;
    }
    qmx_backptr_t *cur = nullptr;
    for (const xmlChar *defstr = obj_get_first_default(obj, &cur); defstr;
         defstr = obj_get_next_default(obj, cur, &cur)) {
        status_t res = NO_ERR;
        if (removed) {
            log_debug3("\nrestore default leaf-list '%s:%s'", mod_of(obj), name_of(obj));
            res = restore_default(removed, defstr, c);
            // Only the first default goes into the removed node; clearing the pointer sends the
            // remaining ones to the branch that adds.
            removed = nullptr;
        } else {
            log_debug3("\nadd default leaf '%s:%s'", mod_of(obj), name_of(obj));
            // Does not use a prototype, since the memo keeps one value per object and a leaf-list
            // can have several defaults.
            res = make_default_leaf(obj, parent, c.script, c.rcxt, c.tstamp, c.etag, defstr, false, nullptr);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

boolean makes_npcon(obj_template_t *obj) {
    if (!obj_is_np_container(obj)) {
        return false;
    }
    // A container with defaults below is needed to hold them. One without is made only when the
    // setting asks for it and the object belongs to the database.
    return obj_npcon_has_defaults(obj) || (qmx_get_create_empty_npcon() && obj_is_data_db(obj));
}

// Instances that exist are only descended into: every entry of a list, otherwise the one found. A
// missing list or presence container is not created, because makes_npcon refuses both.
status_t container_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    if (val_value_t *inst = val_child_find_obj(parent, obj)) {
        for (; inst; inst = obj_is_list(obj) ? val_child_next_same(inst) : nullptr) {
            status_t res = defaults_below(inst, nullptr, c);
            if (res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
    if (!makes_npcon(obj)) {
        return NO_ERR;
    }
    val_value_t *made = val_new_value();
    if (!made) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(made, obj);
    // The flag has a second effect during the descent below: hook_applies refuses a parent that
    // carries it, so no hook is called directly under a container that exists only by default.
    made->flags |= VAL_FL_DEFSET;
    stamp(made, c.tstamp, c.etag);
    status_t res = val_child_add(made, parent);
    if (res != NO_ERR) {
        val_free_value(made);
        return res;
    }
    log_debug3(obj_npcon_has_defaults(obj) ? "\nadd default NP container '%s:%s'"
                                           : "\nadd empty NP container '%s:%s'",
               mod_of(obj), name_of(obj));
    // The container is linked before its content is added. A failure further down leaves it in the
    // tree, where the parent owns it.
    return defaults_below(made, nullptr, c);
}

// At most one case is filled, and its nodes are added directly under parent, since choices and
// cases do not appear in the data. If a leaf of case udp is present, only the defaults of udp are
// added, even when tcp is the default case. With nothing set, a mandatory choice stays empty and
// another one gets its default case, if it has one.
status_t choice_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    if (val_value_t *chosen = val_get_choice_first_set(parent, obj)) {
        obj_template_t *caseobj = val_choice_case_of(chosen->obj, obj);
        return caseobj ? defaults_below(parent, caseobj, c) : NO_ERR;
    }
    if (obj_is_mandatory(obj)) {
        return NO_ERR;
    }
    obj_template_t *defcase = obj_get_default_case(obj);
    return defcase ? defaults_below(parent, defcase, c) : NO_ERR;
}

status_t kind_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    // Filtered here so that the default branch of the switch is reached only by a kind that
    // neither list names.
    if (inert_kind(obj)) {
        return NO_ERR;
    }
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
            return leaf_defaults(obj, parent, c);
        case OBJ_KIND_LEAF_LIST:
            return leaflist_defaults(obj, parent, c);
        case OBJ_KIND_CONTAINER:
            // A root container met as a child is not entered.
            return obj_is_root(obj) ? NO_ERR : container_defaults(obj, parent, c);
        case OBJ_KIND_LIST:
        case OBJ_KIND_CASE:
        case OBJ_KIND_RPCIO:
            return container_defaults(obj, parent, c);
        case OBJ_KIND_CHOICE:
            return choice_defaults(obj, parent, c);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

boolean hook_applies(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    if (!val_get_defhook(obj) || (parent->flags & VAL_FL_DEFSET) || !obj_is_leafy(obj) || obj_is_key(obj)) {
        return false;
    }
    qmx_backptr_t *cur = nullptr;
    // A hook is a last resort: it is asked only when the schema has no default and the parent has
    // no instance yet.
    return is_config(obj, c) && !obj_get_first_default(obj, &cur) && !val_child_find_obj(parent, obj);
}

status_t check_defhook(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    if (!hook_applies(obj, parent, c)) {
        return NO_ERR;
    }
    log_debug2("\n%s: calling DEFHOOK for val='%s', chobj='%s'", "check_defhook",
               parent->name ? to_char(parent->name) : "", name_of(obj));
    // The hook hands over its text in this pointer and gives up ownership, so the text has to come
    // from the qmx allocator; it is freed below whatever the outcome.
    xmlChar *defstr = nullptr;
    status_t res = val_get_defhook(obj)(parent, obj, &defstr);
    if (res == NO_ERR && defstr) {
        res = make_default_leaf(obj, parent, c.script, c.rcxt, c.tstamp, c.etag, defstr, true, nullptr);
        if (res == NO_ERR) {
            log_debug3("\nadd DEFHOOK %s '%s:%s'", to_char(obj_get_typestr(obj)), mod_of(obj), name_of(obj));
        }
    } else if (res == WARN_NO_INSTANCE_FOUND || res == INFO_OPERATION_SKIPPED) {
        log_debug4("\nDynamic Default Hook callback skipped for '%s'", name_of(obj));
        res = NO_ERR;
    } else if (res != NO_ERR) {
        log_error("\nError: Dynamic Default Hook callback failed for '%s' (%s)", name_of(obj),
                  status_text(res));
    }
    qmx_mem_free(defstr);
    return res;
}

// Works without cached facts, for an object that comes from outside the walk; child_defaults is
// its counterpart inside. The hook is asked only after the schema default has been dealt with
// successfully.
status_t node_defaults(obj_template_t *obj, val_value_t *parent, const defctx_t &c) {
    if (is_obsolete_in(obj, c)) {
        log_debug4("\nadd_node_default: skipping '%s:%s'; obsolete", mod_of(obj), name_of(obj));
        return NO_ERR;
    }
    if (obj_is_deleted(obj)) {
        log_debug4("\nadd_node_default: skipping '%s:%s'; deleted", mod_of(obj), name_of(obj));
        return NO_ERR;
    }
    if (level_on(LOG_DEBUG_DEBUG4)) {
        log_debug4("\nadd_node_default: checking '%s:%s'", mod_of(obj), name_of(obj));
    }
    status_t res = kind_defaults(obj, parent, c);
    return res == NO_ERR ? check_defhook(obj, parent, c) : res;
}

// node_defaults for a child met by the walk, whose schema facts are already known.
status_t child_defaults(const def_child_t &child, val_value_t *parent, const defctx_t &c) {
    obj_template_t *obj = child.obj;
    if (child.skip == def_skip_t::OBSOLETE) {
        log_debug4("\nadd_node_default: skipping '%s:%s'; obsolete", mod_of(obj), name_of(obj));
        return NO_ERR;
    }
    if (child.skip == def_skip_t::DELETED) {
        log_debug4("\nadd_node_default: skipping '%s:%s'; deleted", mod_of(obj), name_of(obj));
        return NO_ERR;
    }
    if (level_on(LOG_DEBUG_DEBUG4)) {
        log_debug4("\nadd_node_default: checking '%s:%s'", mod_of(obj), name_of(obj));
    }
    status_t res = NO_ERR;
    // A leaf goes past kind_defaults because its default text is already known. No text means a
    // key or a leaf without a default, and then only a hook can add something.
    if (obj->kind != OBJ_KIND_LEAF) {
        res = kind_defaults(obj, parent, c);
    } else if (child.defstr) {
        res = leaf_default_of(obj, child.defstr, parent, c);
    }
    // Without the hook flag there is no hook to ask (the flag is set with the hook).
    if (res != NO_ERR || !(obj->flags_three & VAL_DEFHOOK_FLAG)) {
        return res;
    }
    return check_defhook(obj, parent, c);
}

}  // namespace

status_t add_node_defaults(obj_template_t *obj, val_value_t *parent, boolean script, runstack_context_t *rcxt,
                           time_t tstamp, uint64_t etag) {
    QMX_RET_IF_MISSING(!obj || !parent, ERR_MISSING_PARAMETER);
    // The context has no memo and does not vouch for the parent, so the object's own tests climb
    // to the top. If the object is a container, defaults_below starts a memo for what lies under
    // it.
    return node_defaults(obj, parent, defctx_t{script, rcxt, tstamp, etag});
}

namespace {

status_t defaults_in(val_value_t *val, obj_template_t *caseobj, const defctx_t &outer, walk_memo_t &memo) {
    if (!val || !val->obj) {
        return ERR_MISSING_PARAMETER;
    }
    // For a case the schema children come from caseobj, while the data nodes still hang under val.
    obj_template_t *obj = caseobj ? caseobj : val->obj;
    auto [entry, added] = memo.objects.try_emplace(obj);
    def_obj_t &known = entry->second;
    if (added) {
        // The full tests, climbing through the ancestors, are made once per object. Their result
        // is what allows the context below to say that the parent is checked.
        known.takes_defaults = !is_obsolete(obj) && !obj_is_deleted(obj) && obj_get_config_flag_deep(obj) &&
                               !(obj->flags_three & OBJ_FL3_OPER_DATA);
    }
    if (!known.takes_defaults) {
        return NO_ERR;
    }
    if (level_on(LOG_DEBUG_DEBUG3)) {
        log_debug3("\nadd_default: checking '%s:%s'", mod_of(obj), name_of(obj));
    }
    const defctx_t c{outer.script, outer.rcxt, outer.tstamp, outer.etag, true, &memo};
    for (const def_child_t &child : children_of(known, obj, c)) {
        if (!worth_a_look(child)) {
            continue;
        }
        status_t res = child_defaults(child, val, c);
        // The walk ends at the first failure, and the defaults added up to then stay in the tree.
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t defaults_below(val_value_t *val, obj_template_t *caseobj, const defctx_t &outer) {
    // Shares the caller's memo when there is one. Otherwise the memo made here lasts for this
    // subtree only.
    if (outer.memo) {
        return defaults_in(val, caseobj, outer, *outer.memo);
    }
    walk_memo_t memo;
    return defaults_in(val, caseobj, outer, memo);
}

}  // namespace

status_t add_default(val_value_t *val, boolean script, obj_template_t *caseobj, runstack_context_t *rcxt,
                     time_t tstamp, uint64_t etag) {
    // Lives for this call alone, so a change to a schema object is seen by the next call.
    walk_memo_t memo;
    return defaults_in(val, caseobj, defctx_t{script, rcxt, tstamp, etag}, memo);
}

status_t val_add_defaults(val_value_t *val, boolean script) {
    return add_default(val, script, nullptr, nullptr, 0, 0);
}

status_t val_add_defaults_ex(val_value_t *val, boolean script, runstack_context_t *rcxt, time_t tstamp,
                             uint64_t etag) {
    return add_default(val, script, nullptr, rcxt, tstamp, etag);
}

status_t val_add_obj_defaults(obj_template_t *obj, val_value_t *parent, boolean script, time_t tstamp,
                              uint64_t etag) {
    // An object that is null, nameless or not configuration is passed over with NO_ERR;
    // add_node_defaults would report the null one as an error.
    if (!obj || !obj_get_name(obj) || !obj_get_config_flag_deep(obj)) {
        return NO_ERR;
    }
    return add_node_defaults(obj, parent, script, nullptr, tstamp, etag);
}

// ------------------------------------------------------------------ non-presence containers

namespace {

boolean skip_npcon_child(obj_template_t *child) {
    if (is_obsolete(child)) {
        log_debug4("\nadd_node_npcons: skipping '%s:%s'; obsolete", mod_of(child), name_of(child));
        return true;
    }
    if (obj_is_deleted(child)) {
        log_debug4("\nadd_node_npcons: skipping '%s:%s'; deleted", mod_of(child), name_of(child));
        return true;
    }
    if (level_on(LOG_DEBUG_DEBUG4)) {
        log_debug4("\nadd_node_npcon: checking '%s:%s'", mod_of(child), name_of(child));
    }
    return false;
}

boolean is_container_like(const obj_template_t *obj) {
    return (obj->kind == OBJ_KIND_CONTAINER && !obj_is_root(obj)) || obj->kind == OBJ_KIND_LIST ||
           obj->kind == OBJ_KIND_CASE || obj->kind == OBJ_KIND_RPCIO;
}

status_t npcons_of_container(obj_template_t *child, val_value_t *val) {
    val_value_t *inst = val_child_find_obj(val, child);
    // A missing list or presence container is not created, and the loop below then has nothing to
    // visit. A container created here is walked like one that was present, so nested non-presence
    // containers all appear in one call.
    if (!inst && obj_is_np_container(child)) {
        inst = val_new_value();
        if (!inst) {
            return ERR_INT_MALLOC_FAILED;
        }
        val_init_from_template(inst, child);
        inst->flags |= VAL_FL_DEFSET;
        status_t res = val_child_add(inst, val);
        if (res != NO_ERR) {
            val_free_value(inst);
            return res;
        }
        log_debug3("\nval_util: add empty NP container '%s:%s'", mod_of(child), name_of(child));
    }
    for (; inst; inst = val_child_next_same(inst)) {
        status_t res = add_npcons(child, inst);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t npcons_of_choice(obj_template_t *choice, val_value_t *val) {
    obj_template_t *caseobj = nullptr;
    if (val_value_t *chosen = val_get_choice_first_set(val, choice)) {
        caseobj = val_choice_case_of(chosen->obj, choice);
    }
    // Falls back to the default case both when nothing is set and when the set child belongs to no
    // case of this choice. Unlike choice_defaults, a mandatory choice is not treated differently.
    if (!caseobj) {
        caseobj = obj_get_default_case(choice);
    }
    return caseobj ? add_npcons(caseobj, val) : NO_ERR;
}

}  // namespace

// Adds containers only, no leaf values. There is no configuration test as in the default walk, so
// config false containers are created as well.
status_t add_npcons(obj_template_t *obj, val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!obj || !val, ERR_OPERATION_FAILED);
    if (is_obsolete(obj) || obj_is_deleted(obj)) {
        return NO_ERR;
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (skip_npcon_child(child)) {
            continue;
        }
        status_t res = NO_ERR;
        if (is_container_like(child)) {
            res = npcons_of_container(child, val);
        } else if (obj_is_choice(child)) {
            res = npcons_of_choice(child, val);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t val_add_npcons(val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    return add_npcons(val->obj, val);
}

// ------------------------------------------------------------------ template children

namespace {

// The target's instance that X would replace: the equal entry of a leaf-list, else the child
// of X's module and name.
val_value_t *matching_instance(val_value_t *target, const val_value_t *x) {
    // Leaf-list entries are compared by value: a template entry 20 does not match a target entry
    // 10 and is therefore an addition, not a replacement.
    if (x->obj && obj_is_leaf_list(x->obj)) {
        return val_first_child_match(target, x);
    }
    return val_child_find(target, val_get_mod_name(x), x->name);
}

void remove_case_children(val_value_t *target, obj_template_t *caseobj) {
    val_value_t *child = val_child_first(target);
    while (child) {
        // The next child is fetched first, because the current one may be freed in this step.
        val_value_t *next = val_child_next(child);
        if (child->obj && val_choice_case_of(child->obj, caseobj->parent) == caseobj) {
            val_child_remove(child);
            val_free_value(child);
        }
        child = next;
    }
}

// FALSE when another case of X's choice is already set in the target (not by default).
boolean choice_allows(val_value_t *target, const val_value_t *x) {
    obj_template_t *caseobj = val_get_casobj(x);
    // A node that belongs to no case cannot conflict with another one.
    if (!caseobj || !caseobj->parent) {
        return true;
    }
    obj_template_t *choice = caseobj->parent;
    val_value_t *set = val_get_choice_first_set_ex(target, choice, true);
    val_value_t *found = set ? set : val_get_choice_first_set(target, choice);
    if (!found) {
        return true;
    }
    obj_template_t *foundcase = val_choice_case_of(found->obj, choice);
    obj_template_t *xcase = val_choice_case_of(x->obj, choice);
    if (foundcase == xcase) {
        return true;
    }
    if (!(found->flags & VAL_FL_DEFSET)) {
        log_debug4("\nval: target child choice already set '%s:%s'",
                   val_get_mod_name(x) ? to_char(val_get_mod_name(x)) : "", to_char(x->name));
        return false;
    }
    // The other case is there only by default, so it gives way: the children of the default case
    // are removed to keep one case in the data. If the target holds a default leaf of tcp and the
    // template brings one of udp, the tcp leaf goes.
    if (obj_template_t *defcase = obj_get_default_case(choice)) {
        remove_case_children(target, defcase);
    }
    return true;
}

status_t place_template_child(val_value_t *target, const val_value_t *x, val_value_t *existing) {
    val_value_t *copy = val_clone(x);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    const char *mod = val_get_mod_name(x) ? to_char(val_get_mod_name(x)) : "";
    status_t res = NO_ERR;
    if (existing && x->obj && obj_is_leaf_list(x->obj)) {
        for (val_value_t *entry = val_child_find_obj(target, x->obj); entry;) {
            val_value_t *next = val_child_next_same(entry);
            val_child_remove(entry);
            val_free_value(entry);
            entry = next;
        }
        res = val_child_add(copy, target);
    } else if (existing) {
        // The copy takes the place of the default node, which may be freed only after the swap has
        // succeeded and it is out of the tree.
        res = swap_child_value(copy, existing);
        if (res == NO_ERR) {
            val_free_value(existing);
            log_debug4("\nval: replaced default child with template child '%s:%s'", mod, to_char(x->name));
        }
    } else {
        res = val_child_add(copy, target);
        if (res == NO_ERR) {
            log_debug4("\nval: added template child '%s:%s'", mod, to_char(x->name));
        }
    }
    // A failure can leave the copy linked or not. Freeing a linked one would leave the parent with
    // a pointer to released memory, so only an unlinked copy is freed here.
    if (res != NO_ERR && !val_child_is_linked(copy)) {
        val_free_value(copy);
    }
    return res;
}

}  // namespace

status_t val_add_template_children(val_value_t *templ, val_value_t *target) {
    // Both nodes must be instances of the same schema object, or the template's children might
    // have no place in the target.
    if (!templ || !target || templ->obj != target->obj) {
        return ERR_MISSING_PARAMETER;
    }
    boolean copied = false;
    for (val_value_t *x = val_child_first(templ); x; x = val_child_next(x)) {
        // The keys say which entry the target is, so the template must not change them.
        if (x->obj && obj_is_key(x->obj)) {
            continue;
        }
        const char *mod = val_get_mod_name(x) ? to_char(val_get_mod_name(x)) : "";
        log_debug4("\nval: check template replace for child '%s:%s'", mod, to_char(x->name));
        // Has to run before the lookup below, because it may remove default children of the
        // target, and an instance found earlier could be one of those.
        if (!choice_allows(target, x)) {
            continue;
        }
        val_value_t *existing = matching_instance(target, x);
        // A set value beats the template, and the template beats a default. With 9000 in the
        // template, a target holding a default 1500 gets 9000, while one that was set to 1400
        // keeps it.
        if (existing && !(existing->flags & VAL_FL_DEFSET)) {
            log_debug4("\nval: template child already set '%s:%s'", mod, to_char(x->name));
            continue;
        }
        status_t res = place_template_child(target, x, existing);
        if (res != NO_ERR) {
            return res;
        }
        copied = true;
    }
    // A copied child can bring a container or another case whose own defaults are still missing,
    // so the walk runs again. Without a copy the target has not gained anything to complete.
    return copied ? add_default(target, false, nullptr, nullptr, 0, 0) : NO_ERR;
}
