/*
 * Walks the children of an object template and derives subtree facts from those walks, such as
 * whether something below is writable, mandatory or has a default. Two walks are used: the direct
 * one hands out choices and cases as nodes, while the deep one looks through them and yields the
 * data nodes of a single level without entering containers or lists. The deep walk keeps no state
 * but the current object and finds its way back through parent pointers, so cases and choices must
 * be linked to their parents. The mandatory tests recurse through small child helpers. Only the
 * numbering function writes to the tree.
 */
#include "obj_walk.h"

#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_util.h"
#include "qmx_settings.h"
#include "xml_util.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

boolean is_terminal_kind(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_ANYDATA:
            return true;
        default:
            return false;
    }
}

boolean is_terminal_nokey(obj_template_t *obj) {
    return obj_is_terminal(obj) && !(obj->flags & OBJ_FL_KEY);
}

// The first data node below obj, choices and cases looked through.
obj_template_t *first_deep(obj_template_t *obj) {
    // Recursion enters choices and cases only. One that holds no data node yields null, and the
    // loop goes on to the next sibling instead of ending the walk.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (!obj_is_choice_or_case(child)) {
            return child;
        }
        if (obj_template_t *inner = first_deep(child)) {
            return inner;
        }
    }
    return nullptr;
}

// The first data node among the siblings after cur.
obj_template_t *next_sibling_deep(obj_template_t *cur) {
    for (obj_template_t *sib = obj_next_child(cur); sib; sib = obj_next_child(sib)) {
        if (!obj_is_choice_or_case(sib)) {
            return sib;
        }
        if (obj_template_t *inner = first_deep(sib)) {
            return inner;
        }
    }
    return nullptr;
}

// The first data node of the cases after cas, in case order.
obj_template_t *next_case_deep(obj_template_t *cas) {
    // Cases without any data node are skipped, so an empty case does not hide the ones after it.
    for (obj_template_t *next = obj_next_child(cas); next; next = obj_next_child(next)) {
        if (obj_template_t *inner = first_deep(next)) {
            return inner;
        }
    }
    return nullptr;
}

// The starting object is tested too, so a caller that continues a walk must pass the object after
// the last hit. A null start simply gives null.
template <typename Test>
obj_template_t *deep_from(obj_template_t *cur, Test test) {
    for (; cur; cur = obj_next_child_deep(cur)) {
        if (test(cur)) {
            return cur;
        }
    }
    return nullptr;
}

// Choices are passed to the test but never entered, so nodes inside their cases are not found.
template <typename Test>
obj_template_t *direct_from(obj_template_t *cur, Test test) {
    for (; cur; cur = obj_next_child(cur)) {
        if (test(cur)) {
            return cur;
        }
    }
    return nullptr;
}

// Numbers restart at 1 below each parent, and choices and cases take none. With leaf a, a choice
// of leafs b and c, then container d holding leaf e, the result is a=1, b=2, c=3, d=4 and e=1.
void number_children(obj_template_t *obj) {
    uint16_t num = 0;
    for (obj_template_t *child = first_deep(obj); child; child = obj_next_child_deep(child)) {
        child->data_objnum = ++num;
        if (!obj_is_terminal(child)) {
            number_children(child);
        }
    }
}

// Looks at the direct children of each case, so a choice nested in a case fails the test. A choice
// without cases passes.
boolean only_leafy_cases(obj_template_t *choice) {
    for (obj_template_t *cas = obj_first_child(choice); cas; cas = obj_next_child(cas)) {
        for (obj_template_t *child = obj_first_child(cas); child; child = obj_next_child(child)) {
            if (child->kind != OBJ_KIND_LEAF && child->kind != OBJ_KIND_LEAF_LIST) {
                return false;
            }
        }
    }
    return true;
}

boolean is_empty_leaf(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF && obj_get_basetype(obj) == QMX_BT_EMPTY;
}

// A container holding exactly one schema node, a choice. The definitions queue also holds the
// uses and augment statements a grouping brought it, so the nodes are counted as the child walk
// sees them.
boolean single_choice_container(obj_template_t *obj) {
    if (obj->kind != OBJ_KIND_CONTAINER) {
        return false;
    }
    obj_template_t *first = obj_first_child(obj);
    return first && first->kind == OBJ_KIND_CHOICE && !obj_next_child(first);
}

// Calls obj_is_mandatory, which calls back here for nested containers. A child must be both
// configuration and mandatory: a mandatory read-only leaf does not make its parent mandatory.
boolean child_rule(obj_template_t *obj) {
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_get_config_flag_deep(child) && obj_is_mandatory(child)) {
            return true;
        }
    }
    return false;
}

// Unlike child_rule, it filters out read-only children only when config_only is set; the callee
// does that filtering.
boolean child_rule_when(obj_template_t *obj, boolean config_only) {
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_is_mandatory_when_ex(child, config_only)) {
            return true;
        }
    }
    return false;
}

// A missing min-elements reads as 0, so callers can test for a value above 0.
uint32_t min_elements(const obj_template_t *obj) {
    uint32_t minelems = 0;
    return obj_get_min_elements(obj, &minelems) ? minelems : 0;
}

boolean own_when_or_must(obj_template_t *obj) {
    if (obj_has_when_stmts(obj)) {
        return true;
    }
    const dlq_hdr_t *mustQ = obj_get_mustQ(obj);
    return mustQ && !dlq_isEmpty(mustQ);
}

}  // namespace

// ===================================================================== depth-first order

obj_template_t *obj_first_child_deep(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return first_deep(obj);
}

obj_template_t *obj_next_child_deep_ex(obj_template_t *obj, boolean stopAtCaseEnd) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // Each turn tries the later siblings, then the later cases, then climbs to the choice and
    // repeats, which also leads out of nested choices. Take a choice with the cases (a, b) and
    // (c), followed by leaf d: the walk gives a, b, c, d.
    for (obj_template_t *cur = obj;;) {
        if (obj_template_t *next = next_sibling_deep(cur)) {
            return next;
        }
        obj_template_t *cas = cur->parent;
        // A parent that is not a case bounds this data level, so the walk ends here and does not
        // climb into the parent's siblings.
        if (!cas || cas->kind != OBJ_KIND_CASE) {
            return nullptr;
        }
        if (obj_template_t *next = next_case_deep(cas)) {
            return next;
        }
        // The flag takes effect only after the last case. In the example above b is still followed
        // by c, but c is followed by null instead of d.
        if (stopAtCaseEnd || !cas->parent) {
            return nullptr;
        }
        // Past the last case: go on after the choice itself.
        cur = cas->parent;
    }
}

obj_template_t *obj_next_child_deep(obj_template_t *obj) {
    return obj_next_child_deep_ex(obj, false);
}

// ===================================================================== terminal walks

obj_template_t *obj_first_terminal_child(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return deep_from(first_deep(obj), is_terminal_kind);
}

obj_template_t *obj_next_terminal_child(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // Steps past obj before testing; starting at obj itself would return the same terminal
    // forever.
    return deep_from(obj_next_child_deep(obj), is_terminal_kind);
}

obj_template_t *obj_first_terminal_child_nokey(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return deep_from(first_deep(obj), is_terminal_nokey);
}

obj_template_t *obj_next_terminal_child_nokey(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return deep_from(obj_next_child_deep(obj), is_terminal_nokey);
}

// Misses terminals inside a choice on purpose of the direct walk; use the form without nochoice to
// reach them.
obj_template_t *obj_first_terminal_child_nokey_nochoice(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return direct_from(obj_first_child(obj), is_terminal_nokey);
}

obj_template_t *obj_next_terminal_child_nokey_nochoice(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return direct_from(obj_next_child(obj), is_terminal_nokey);
}

// ===================================================================== subtree tests

boolean obj_has_rw_children_ex(obj_template_t *obj, boolean terminalOnly) {
    QMX_RET_IF_MISSING(!obj, false);
    for (obj_template_t *cur = first_deep(obj); cur; cur = obj_next_child_deep(cur)) {
        // Keys and abstract nodes never count as writable children, so a list whose only
        // configuration leafs are its keys gives false.
        if (cur->flags & (OBJ_FL_KEY | OBJ_FL_ABSTRACT)) {
            continue;
        }
        // With terminalOnly set, a writable container or list does not count, and its contents are
        // not searched either.
        if ((!terminalOnly || obj_is_terminal(cur)) && obj_get_config_flag_deep(cur)) {
            return true;
        }
    }
    return false;
}

boolean obj_has_rw_children(obj_template_t *obj) {
    return obj_has_rw_children_ex(obj, false);
}

boolean obj_has_ro_children(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // The direct walk judges a choice by its own config flag, not by the nodes in its cases.
    // Deeper levels are left to obj_has_ro_descendants.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (!(child->flags & OBJ_FL_ABSTRACT) && !obj_get_config_flag_deep(child)) {
            return true;
        }
    }
    return false;
}

boolean obj_has_ro_descendants(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        // Skipping an abstract child also skips everything below it.
        if (child->flags & OBJ_FL_ABSTRACT) {
            continue;
        }
        if (!obj_get_config_flag_deep(child) || obj_has_ro_descendants(child)) {
            return true;
        }
    }
    return false;
}

boolean obj_has_mandatory_children(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        // No config test here, unlike in child_rule: a mandatory read-only leaf counts.
        if (obj_is_mandatory(child)) {
            return true;
        }
    }
    return false;
}

boolean obj_ok_for_cli(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj->kind != OBJ_KIND_CONTAINER) {
        return false;
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        switch (child->kind) {
            case OBJ_KIND_ANYXML:
            case OBJ_KIND_ANYDATA:
                // An anyxml or anydata child settles the answer at once and later siblings are not
                // examined. Children before it still had to pass, so leaf, anyxml, list gives true
                // but list, anyxml gives false.
                return true;
            case OBJ_KIND_LEAF:
            case OBJ_KIND_LEAF_LIST:
                break;
            case OBJ_KIND_CHOICE:
                if (!only_leafy_cases(child)) {
                    return false;
                }
                break;
            default:
                return false;
        }
    }
    // Reached by an empty container too, which is therefore accepted.
    return true;
}

boolean obj_is_target_template(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (!single_choice_container(obj)) {
        return false;
    }
    // The choice is looked through, so each data node of its cases must be an empty leaf, as with
    // candidate and running in the target parameter of a NETCONF operation. A single leaf of
    // another type, such as a url, fails the container.
    for (obj_template_t *cur = first_deep(obj); cur; cur = obj_next_child_deep(cur)) {
        if (!is_empty_leaf(cur)) {
            return false;
        }
    }
    return true;
}

boolean obj_maybe_target_template(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj_is_target_template(obj)) {
        return true;
    }
    // The looser test goes by name: a container called source or target needs just one empty leaf
    // in its choice. One with the empty leaf running beside a string leaf url fails the strict
    // test and passes here.
    const xmlChar *name = obj_get_name(obj);
    if (xml_strcmp(name, to_xml("source")) != 0 && xml_strcmp(name, to_xml("target")) != 0) {
        return false;
    }
    // Needed again, since the strict test may have failed on the shape of the container or only on
    // its leafs.
    if (!single_choice_container(obj)) {
        return false;
    }
    for (obj_template_t *cur = first_deep(obj); cur; cur = obj_next_child_deep(cur)) {
        if (is_empty_leaf(cur)) {
            return true;
        }
    }
    return false;
}

void obj_number_data_object(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    // The starting object gets 0, a number its descendants are not given when counting starts at
    // 1.
    obj->data_objnum = 0;
    if (!obj_is_terminal(obj)) {
        number_children(obj);
    }
}

// ===================================================================== non-presence defaults

boolean obj_npcon_has_defaults_slow(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (!obj_is_np_container(obj)) {
        return false;
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (!obj_get_config_flag_deep(child)) {
            continue;
        }
        // Nested non-presence containers are searched recursively; any other child is judged by
        // its own default alone. Read-only children were skipped before, so a default on a state
        // leaf does not count.
        const boolean has = obj_is_np_container(child) ? obj_npcon_has_defaults_slow(child)
                                                       : obj_get_default(child) != nullptr;
        if (has) {
            return true;
        }
    }
    return false;
}

boolean obj_npcon_has_defaults(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // A set flag is a shortcut to true. A clear flag proves nothing, so the children are searched,
    // and the outcome is not stored.
    if (obj->flags_two & OBJ_FL2_NP_DEFAULTS) {
        return true;
    }
    return obj_is_np_container(obj) && obj_npcon_has_defaults_slow(obj);
}

boolean obj_npcon_ro_defaults_ok(obj_template_t *obj) {
    // Both settings are tested before any walk: creating empty containers must be off and
    // read-only defaults on.
    if (!obj || qmx_get_create_empty_npcon() || !qmx_get_npcon_ro_defaults()) {
        return false;
    }
    return obj_is_np_container(obj) && obj_has_ro_children(obj);
}

// ===================================================================== mandatory tests

boolean obj_is_mandatory(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_ANYDATA:
            return obj->flags & OBJ_FL_MANDATORY;
        case OBJ_KIND_LEAF:
            // A key is mandatory even without a mandatory statement.
            return obj->flags & (OBJ_FL_KEY | OBJ_FL_MANDATORY);
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_LIST:
            return min_elements(obj) > 0;
        case OBJ_KIND_CONTAINER:
            // A presence container may be left out, so its contents cannot make it mandatory. A
            // mandatory configuration leaf inside two nested non-presence containers makes both
            // mandatory; giving the inner one presence makes both optional.
            return !obj_is_p_container(obj) && child_rule(obj);
        case OBJ_KIND_RPCIO:
            return child_rule(obj);
        case OBJ_KIND_CASE:
            // Only the default case can be mandatory, because another case need not be chosen.
            return obj->parent && obj_get_default_case(obj->parent) == obj && child_rule(obj);
        case OBJ_KIND_USES:
        case OBJ_KIND_REFINE:
        case OBJ_KIND_AUGMENT:
        case OBJ_KIND_RPC:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return false;
        default:
            QMX_INTERNAL_ERROR();
            return false;
    }
}

boolean obj_is_mandatory_when_ex(obj_template_t *obj, boolean config_only) {
    QMX_RET_IF_MISSING(!obj, false);
    // Applied again at each recursion, so a read-only child ends the search of its branch.
    if (config_only && !obj_get_config_flag_deep(obj)) {
        return false;
    }
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
            return !obj_is_p_container(obj) && child_rule_when(obj, config_only);
        case OBJ_KIND_LEAF:
            // Tested before the when check below: a key stays mandatory even if it has a when
            // statement.
            if (obj->flags & OBJ_FL_KEY) {
                return true;
            }
            [[fallthrough]];
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_ANYDATA:
            // A when condition may turn out false, so a node that has one is not required
            // unconditionally, whatever its mandatory flag says.
            return !obj_has_when_stmts(obj) && (obj->flags & OBJ_FL_MANDATORY);
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_LIST:
            return !obj_has_when_stmts(obj) && min_elements(obj) > 0;
        case OBJ_KIND_CASE:
        case OBJ_KIND_RPCIO:
            // Unlike obj_is_mandatory, this does not ask whether the case is the default one.
            return child_rule_when(obj, config_only);
        case OBJ_KIND_USES:
        case OBJ_KIND_REFINE:
        case OBJ_KIND_AUGMENT:
        case OBJ_KIND_RPC:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return false;
        default:
            QMX_INTERNAL_ERROR();
            return false;
    }
}

boolean obj_is_mandatory_when(obj_template_t *obj) {
    return obj_is_mandatory_when_ex(obj, false);
}

qmx_iqual_t obj_get_iqualval(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, QMX_IQUAL_NONE);
    // The mandatory result is handed over because it separates one from optional and one-or-more
    // from zero-or-more.
    return obj_get_iqualval_ex(obj, obj_is_mandatory(obj));
}

boolean obj_is_single_instance(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        const qmx_iqual_t iqual = obj_get_iqualval(cur);
        // Both repeatable forms end the climb, whether found on the object itself or on an
        // ancestor below the root.
        if (iqual == QMX_IQUAL_1MORE || iqual == QMX_IQUAL_ZMORE) {
            return false;
        }
    }
    return true;
}

boolean obj_any_when_or_must(obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, false);
    if (own_when_or_must(obj)) {
        return true;
    }
    // The object's own statements come first, then the whole subtree depth first, through choices
    // and cases, until the first hit.
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (obj_any_when_or_must(child)) {
            return true;
        }
    }
    return false;
}
