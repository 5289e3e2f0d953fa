#include "val_inst.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_walk.h"
#include "qmx_diag.h"
#include "val_child.h"
#include "val_query.h"
#include "val_unique.h"
#include "val_when.h"

// ------------------------------------------------------------------ choices

obj_template_t *val_get_casobj(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    obj_template_t *parent = val->obj ? val->obj->parent : nullptr;
    return parent && obj_is_case(parent) ? parent : nullptr;
}

obj_template_t *val_choice_case_of(const obj_template_t *obj, const obj_template_t *choicobj) {
    QMX_RET_QUIET_IF_MISSING(!obj || !choicobj, nullptr);
    const obj_template_t *below = obj;
    for (const obj_template_t *cur = obj->parent; cur && (obj_is_choice(cur) || obj_is_case(cur));
         cur = cur->parent) {
        if (cur == choicobj) {
            return obj_is_case(below) ? const_cast<obj_template_t *>(below) : nullptr;
        }
        below = cur;
    }
    return nullptr;
}

val_value_t *val_get_choice_first_set_ex(val_value_t *val, const obj_template_t *choicobj,
                                         boolean skip_defaults) {
    QMX_RET_IF_MISSING(!val || !choicobj, nullptr);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (skip_defaults && (child->flags & VAL_FL_DEFSET)) {
            continue;
        }
        if (val_choice_case_of(child->obj, choicobj)) {
            return child;
        }
    }
    return nullptr;
}

val_value_t *val_get_choice_first_set(val_value_t *val, const obj_template_t *choicobj) {
    return val_get_choice_first_set_ex(val, choicobj, false);
}

val_value_t *val_get_choice_first_set_full(val_value_t *val, const obj_template_t *choicobj) {
    QMX_RET_IF_MISSING(!val || !choicobj, nullptr);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (val_choice_case_of(child->obj, choicobj)) {
            return child;
        }
        if (!val_get_casobj(child) && val_btype_is_complex(child->btyp)) {
            return val_get_choice_first_set_full(child, choicobj);
        }
    }
    return nullptr;
}

val_value_t *val_get_choice_next_set(const obj_template_t *choicobj, val_value_t *curchild) {
    QMX_RET_IF_MISSING(!choicobj || !curchild, nullptr);
    for (val_value_t *sib = val_child_next(curchild); sib; sib = val_child_next(sib)) {
        const obj_template_t *caseobj = val_get_casobj(sib);
        if (caseobj && caseobj->parent == choicobj) {
            return sib;
        }
    }
    return nullptr;
}

boolean val_choice_is_set(val_value_t *val, obj_template_t *choicobj) {
    QMX_RET_IF_MISSING(!val || !choicobj, false);
    val_value_t *chosen = val_get_choice_first_set(val, choicobj);
    obj_template_t *caseobj = chosen ? val_choice_case_of(chosen->obj, choicobj) : nullptr;
    if (!caseobj) {
        return false;
    }
    for (obj_template_t *child = obj_first_child(caseobj); child; child = obj_next_child(child)) {
        if (!obj_is_choice(child) && obj_is_mandatory(child) && obj_get_config_flag_deep(child) &&
            !val_child_find_obj(val, child)) {
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------------ instance checks

namespace {

// What the check asks of a child object, from the schema alone, worked out once per check:
// a recursive check meets the same objects again for every entry of a list.
enum class inst_kind_t : uint8_t { CHOICE, CASE, MULTI, SINGLE };

struct child_obj_t {
    obj_template_t *obj = nullptr;
    bool config = false;
    bool whens = false;   // a when-expression may take it out of the check
    bool unique = false;  // a list with unique statements
    inst_kind_t kind = inst_kind_t::SINGLE;
    qmx_iqual_t iqual = QMX_IQUAL_NONE;
    bool minset = false;
    bool maxset = false;
    uint32_t minelems = 0;
    uint32_t maxelems = 0;
};
using child_lists_t = std::unordered_map<const obj_template_t *, std::vector<child_obj_t>>;

// A slot of a small table in front of a per-object answer, asked again under every entry of
// a list: the table is indexed by the object's address, and a slot that two objects share
// is simply answered again, never wrongly.
template <typename T>
class obj_slots_t {
public:
    struct slot_t {
        const obj_template_t *obj = nullptr;
        T value{};
    };
    slot_t &at(const obj_template_t *obj) {
        constexpr uint64_t SPREAD = 0x9E3779B97F4A7C15ull;  // golden-ratio multiplier
        const uint64_t hash = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(obj)) >> 4) * SPREAD;
        return slots_[hash >> (64 - SLOT_BITS)];
    }

private:
    static constexpr unsigned SLOT_BITS = 7;
    std::array<slot_t, size_t{1} << SLOT_BITS> slots_{};
};

// What one check works out from the schema once: the children of each object, and whether
// an object is configuration (a walk up to the top for most of them).
struct inst_memo_t {
    child_lists_t lists;
    obj_slots_t<const std::vector<child_obj_t> *> children;
    obj_slots_t<bool> config;
    obj_slots_t<bool> descend;  // a complex configuration node checked against its own object
};

bool config_deep(inst_memo_t &memo, const obj_template_t *obj) {
    auto &slot = memo.config.at(obj);
    if (slot.obj != obj) {
        slot = {obj, obj_get_config_flag_deep(obj) != 0};
    }
    return slot.value;
}

bool descends(inst_memo_t &memo, const obj_template_t *obj) {
    auto &slot = memo.descend.at(obj);
    if (slot.obj != obj) {
        slot = {obj, !obj_is_leafy(obj) && !obj_is_root(obj) && config_deep(memo, obj)};
    }
    return slot.value;
}

inst_kind_t inst_kind_of(const obj_template_t *obj) {
    if (obj_is_choice(obj)) {
        return inst_kind_t::CHOICE;
    }
    if (obj_is_case(obj)) {
        return inst_kind_t::CASE;
    }
    return obj_is_list(obj) || obj_is_leaf_list(obj) ? inst_kind_t::MULTI : inst_kind_t::SINGLE;
}

child_obj_t describe(obj_template_t *child) {
    child_obj_t d;
    d.obj = child;
    d.config = obj_get_config_flag_deep(child) != 0;
    d.whens = val_obj_has_whens(child) != 0;
    d.kind = inst_kind_of(child);
    if (d.kind == inst_kind_t::MULTI || d.kind == inst_kind_t::SINGLE) {
        d.iqual = obj_get_iqualval(child);
        d.unique = obj_is_list(child) && obj_first_unique(child);
    }
    if (d.kind == inst_kind_t::MULTI) {
        d.minset = obj_get_min_elements(child, &d.minelems);
        d.maxset = obj_get_max_elements(child, &d.maxelems);
    }
    return d;
}

const std::vector<child_obj_t> &children_of(inst_memo_t &memo, obj_template_t *obj) {
    auto &slot = memo.children.at(obj);
    if (slot.obj == obj) {
        return *slot.value;
    }
    auto [it, added] = memo.lists.try_emplace(obj);
    if (added) {
        for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
            it->second.push_back(describe(child));
        }
    }
    slot = {obj, &it->second};  // elements of the map stay where they are
    return it->second;
}

struct inst_ctx_t {
    inst_memo_t *memo;
    val_value_t *root;
    val_value_t *val;
    boolean whenflag;
    boolean recurse;
    ses_scb_t *scb;
    rpc_msg_t *msg;
    status_t result;  // the last error found
    boolean failed;   // an error was found among the children of val
    boolean config;   // val is configuration
};

const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "";
}

void report(inst_ctx_t &c, status_t res) {
    qmx_print_errormsg(nullptr, nullptr, res);
    c.result = res;
    c.failed = true;
}

status_t check_children(inst_ctx_t &c, obj_template_t *obj);

// Every child of a case other than the one first selected is an extra case.
void check_choice(inst_ctx_t &c, obj_template_t *choice) {
    val_value_t *chosen = val_get_choice_first_set(c.val, choice);
    if (!chosen) {
        if (obj_is_mandatory(choice)) {
            log_error("\nError: Nothing selected for mandatory choice '%s'", name_of(choice));
            report(c, ERR_MISSING_MANDATORY_CHOICE);
        }
        return;
    }
    obj_template_t *caseobj = val_choice_case_of(chosen->obj, choice);
    if (caseobj) {
        check_children(c, caseobj);
    }
    for (val_value_t *sib = val_get_choice_next_set(choice, chosen); sib;
         sib = val_get_choice_next_set(choice, sib)) {
        if (val_get_casobj(sib) != caseobj) {
            log_error("\nError: Extra object '%s' in choice '%s'; Case '%s' already selected",
                      sib->name ? to_char(sib->name) : "", name_of(choice), name_of(caseobj));
            report(c, ERR_EXTRA_CASE_IN_CHOICE);
        }
    }
}

// min-elements and max-elements; FALSE when max-elements ends the tests of the object.
boolean check_elements(inst_ctx_t &c, const child_obj_t &d, uint32_t count, boolean *minerr) {
    if (d.minset && count < d.minelems) {
        log_error("\nError: min-elements violation for object '%s'; Got '%u', needed '%u'", name_of(d.obj),
                  count, d.minelems);
        report(c, ERR_MIN_ELEMENTS_NOT_REACHED);
        *minerr = true;
    }
    if (d.maxset && count > d.maxelems) {
        log_error("\nError: max-elements violation for object '%s'; Got '%u', allowed '%u'", name_of(d.obj),
                  count, d.maxelems);
        report(c, ERR_MAX_ELEMENTS_EXCEEDED);
        return false;
    }
    return true;
}

void check_qualifier(inst_ctx_t &c, const child_obj_t &d, uint32_t count, boolean minerr) {
    obj_template_t *obj = d.obj;
    const qmx_iqual_t iqual = d.iqual;
    switch (iqual) {
        case QMX_IQUAL_ONE:
        case QMX_IQUAL_1MORE:
            if (count == 0 && !minerr) {
                log_error("\nError: Mandatory object '%s' is missing", name_of(obj));
                report(c, ERR_MISSING_PARAMETER);
            }
            break;
        case QMX_IQUAL_OPT:
        case QMX_IQUAL_ZMORE:
            break;
        default:
            QMX_INTERNAL_ERROR();
            c.result = ERR_INT_INVALID_VALUE;
            return;
    }
    if ((iqual == QMX_IQUAL_ONE || iqual == QMX_IQUAL_OPT) && count > 1) {
        log_error("\nError: Extra instances of object '%s' entered", name_of(obj));
        report(c, ERR_EXTRA_VALUE_INSTANCE_S_FOUND);
    }
}

// Repeated keys of a list and repeated values of a configuration leaf-list. The key index that
// the reader filled while adding the entries has already compared their keys: when it holds
// every live entry, none repeats and the entries need no sorting here.
void check_duplicates(inst_ctx_t &c, val_value_t *first, uint32_t count) {
    if (!first || count < 2 || val_child_keys_distinct(first)) {
        return;
    }
    const status_t res = val_duplicate_chk(first);
    if (res != NO_ERR) {
        report(c, res);
    }
}

void check_unique(inst_ctx_t &c, const child_obj_t &d, val_value_t *first, uint32_t count) {
    if (c.failed || !first || count < 2 || !d.unique) {
        return;
    }
    obj_template_t *obj = d.obj;
    log_debug2("\nrun unique tests for %s", name_of(obj));
    const status_t res = unique_chk(c.scb, c.msg, obj, c.val, first, c.root, nullptr);
    if (res != NO_ERR) {
        c.result = res;
        c.failed = true;
    }
}

// FALSE when a false when-condition takes the object out of the check.
status_t when_allows(inst_ctx_t &c, const child_obj_t &d, val_value_t *first, boolean *allowed) {
    *allowed = true;
    if (!c.whenflag || !d.whens) {
        return NO_ERR;
    }
    obj_template_t *obj = d.obj;
    boolean condresult = false;
    uint32_t whencount = 0;
    status_t res = val_check_when(c.val, c.root, first, obj, &condresult, &whencount);
    if (res == NO_ERR && whencount && !condresult) {
        log_debug2("\nval_instance_check: skip child '%s:%s' due to false when-stmt",
                   obj_get_mod_name(obj) ? to_char(obj_get_mod_name(obj)) : "", name_of(obj));
        *allowed = false;
    }
    return res;
}

status_t check_object(inst_ctx_t &c, const child_obj_t &d) {
    // State nodes never appear in configuration, so configuration is not held to them.
    if (c.config && !d.config) {
        return NO_ERR;
    }
    val_value_t *first = val_child_find_obj(c.val, d.obj);
    // The header counts every live instance; iteration shows only the first of a
    // single-instance header, where the extra ones are what this check is after.
    const uint32_t count = !first                       ? 0
                           : val_child_is_linked(first) ? val_child_slot_count(first)
                                                        : val_instance_count_fast2(c.val, first);
    boolean allowed = true;
    status_t res = when_allows(c, d, first, &allowed);
    if (res != NO_ERR || !allowed) {
        return res;
    }
    if (d.kind == inst_kind_t::CHOICE) {
        check_choice(c, d.obj);
        return NO_ERR;
    }
    if (d.kind == inst_kind_t::CASE) {
        QMX_INTERNAL_ERROR();
        c.result = ERR_INT_INVALID_VALUE;
        return NO_ERR;
    }
    if (d.kind == inst_kind_t::MULTI) {
        check_duplicates(c, first, count);
    }
    boolean minerr = false;
    if (d.kind == inst_kind_t::MULTI && !check_elements(c, d, count, &minerr)) {
        return NO_ERR;
    }
    check_qualifier(c, d, count, minerr);
    check_unique(c, d, first, count);
    return NO_ERR;
}

status_t check_children(inst_ctx_t &c, obj_template_t *obj) {
    for (const child_obj_t &child : children_of(*c.memo, obj)) {
        status_t res = check_object(c, child);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t check_max(inst_memo_t &memo, val_value_t *root, val_value_t *val, obj_template_t *obj,
                   boolean whenflag, boolean recurse, ses_scb_t *scb, rpc_msg_t *msg);

boolean is_fatal(status_t res) {
    return (res >= 1 && res <= 123) || res == ERR_EOF_REACHED;
}

// A node whose when-condition (its own, or one of the choice and case it lies in) is false
// is out of the tree with all it holds: a non-presence container that defaults put there is
// not held to its mandatory descendants.
status_t when_false(inst_ctx_t &c, val_value_t *child, boolean *isfalse) {
    *isfalse = false;
    if (!c.whenflag || !val_obj_has_whens(child->obj)) {
        return NO_ERR;
    }
    boolean condresult = false;
    uint32_t whencount = 0;
    const status_t res = val_check_when(c.val, c.root, child, child->obj, &condresult, &whencount);
    *isfalse = res == NO_ERR && whencount && !condresult;
    return res;
}

// The complex configuration children first, each against its own object.
status_t check_descendants(inst_ctx_t &c) {
    for (val_value_t *child = val_child_first(c.val); child; child = val_child_next(child)) {
        obj_template_t *chobj = child->obj;
        if (!chobj || !descends(*c.memo, chobj)) {
            continue;
        }
        boolean isfalse = false;
        status_t res = when_false(c, child, &isfalse);
        if (res == NO_ERR && !isfalse) {
            res = check_max(*c.memo, c.root, child, chobj, c.whenflag, true, c.scb, c.msg);
        }
        if (is_fatal(res)) {
            return res;
        }
        if (res != NO_ERR) {
            c.result = res;
        }
    }
    return NO_ERR;
}

status_t check_max(inst_memo_t &memo, val_value_t *root, val_value_t *val, obj_template_t *obj,
                   boolean whenflag, boolean recurse, ses_scb_t *scb, rpc_msg_t *msg) {
    QMX_RET_IF_MISSING(!val || !obj, ERR_MISSING_PARAMETER);
    inst_ctx_t c{&memo, root ? root : val, val, whenflag, recurse, scb, msg, NO_ERR, false, false};
    c.config = val->obj && config_deep(memo, val->obj);
    if (recurse) {
        status_t res = check_descendants(c);
        if (res != NO_ERR) {
            return res;
        }
    }
    status_t res = check_children(c, obj);
    return res != NO_ERR ? res : c.result;
}

}  // namespace

status_t val_instance_check_max(val_value_t *root, val_value_t *val, obj_template_t *obj, boolean whenflag,
                                boolean recurse, ses_scb_t *scb, rpc_msg_t *msg) {
    inst_memo_t memo;
    return check_max(memo, root, val, obj, whenflag, recurse, scb, msg);
}

status_t val_instance_check(val_value_t *root, val_value_t *val, obj_template_t *obj) {
    return val_instance_check_max(root, val, obj, true, false, nullptr, nullptr);
}

status_t val_instance_check_ex(val_value_t *root, val_value_t *val, obj_template_t *obj, boolean whenflag) {
    return val_instance_check_max(root, val, obj, whenflag, false, nullptr, nullptr);
}
