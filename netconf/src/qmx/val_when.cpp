/*
 * Evaluates the when-expressions that bear on a schema object, and walks value trees to report
 * and, on request, remove nodes whose condition is false. The checks meet in val_check_when_full,
 * which gathers the evaluation settings in a when_ctx_t, builds a temporary value if none is
 * given, and goes through the object and its enclosing choices and cases. The walk alternates
 * between remove_when_in, which judges one value, and remove_false_children, which acts on that
 * verdict for each child. Both share one when_walk_t. The walk frees descendants only, so its
 * caller must act on removeit for the top value.
 */
#include "val_when.h"

#include <unordered_map>

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_retrieval.h"
#include "qmx.h"
#include "srv_hooks.h"
#include "typ_base.h"
#include "val_child.h"
#include "xpath1.h"
#include "xpath1_get2.h"
#include "xpath1_res.h"

namespace {

const char *text_or(const xmlChar *text, const char *dflt) {
    return text ? to_char(text) : dflt;
}

// With no context value, as in a get2 check, the context name comes from the control block
// instead. The target name prefers nameval and falls back to the object of the get2 callback, so a
// line can lack the "for node" part when neither is there.
void log_when_result(const xpath_pcb_t *pcb, boolean result, const val_value_t *context,
                     const val_value_t *nameval, const xpath1_get2_node_t *get2node) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return;
    }
    const char *cxtname =
        context ? text_or(context->name, "none") : text_or(xpath1_res_get_cxt_name(pcb), "none");
    log_debug3("\nval: when test '%s' %s with context '%s'", text_or(pcb->expr, ""),
               result ? "true" : "false", cxtname);
    if (nameval && nameval->name) {
        log_debug3_append(" for node '%s'", to_char(nameval->name));
    } else if (get2node && get2node->get2cb && get2node->get2cb->obj) {
        log_debug3_append(" for node '%s'", to_char(obj_get_name(get2node->get2cb->obj)));
    }
}

// An absolute expression of a node inside an RPC of a YANG 1.1 module reads the running
// datastore, when this client has one.
val_value_t *docroot_for(obj_template_t *obj, const xpath_pcb_t *pcb, val_value_t *docroot) {
    val_value_t *running = srv_get_running_root();
    // Only the first character decides what counts as absolute: "/a/b = 1" can switch to the
    // running root, while "not(/a/b)" starts with 'n' and keeps the given docroot.
    if (!running || !pcb->expr || pcb->expr[0] != '/' || !obj_in_rpc(obj)) {
        return docroot;
    }
    const qmx_module_t *mod = obj_get_mod(obj);
    return mod && mod->langver == QMX_YANG_VERSION11 ? running : docroot;
}

// Where the expressions of one node are evaluated.
struct when_ctx_t {
    val_value_t *docroot;
    val_value_t *context;      // the node itself (or its stand-in)
    val_value_t *datacontext;  // the closest data ancestor, for inherited and choice/case whens
    const val_value_t *nameval;
    xpath1_get2_node_t *get2node;
    xml_msg_hdr_t *msg;
    ses_scb_t *scb;
    boolean configonly;
    boolean oper_refs;
    boolean extra;
    uint32_t count;
};

// One expression: false or an error ends the check.
status_t check_one(when_ctx_t &c, obj_template_t *obj, const xpath_pcb_t *pcb, val_value_t *context,
                   boolean *condresult) {
    // Counted before evaluation, so an expression that fails with an error is included.
    ++c.count;
    return eval_when_expr(c.nameval, docroot_for(obj, pcb, c.docroot), context, pcb, c.msg, c.configonly,
                          c.oper_refs, c.extra, c.scb, c.get2node, condresult);
}

// The node's own expression, then the inherited ones; stops at the first false one.
status_t check_object_whens(when_ctx_t &c, obj_template_t *obj, val_value_t *owncontext,
                            boolean *condresult) {
    *condresult = true;
    // *condresult starts as true so that an object without expressions passes. Each evaluation
    // then resets it to false first, which means an error also leaves it false.
    if (const xpath_pcb_t *when = obj_when(obj)) {
        status_t res = check_one(c, obj, when, owncontext, condresult);
        if (res != NO_ERR || !*condresult) {
            return res;
        }
    }
    // The count covers the expressions tried, not all that apply. If the object's own one is true,
    // the first inherited one false and a second inherited one follows, the loop returns with a
    // count of 2 and the last is not evaluated.
    for (qmx_backptr_t *ptr = obj_first_inherit_when_ptr(obj); ptr; ptr = obj_next_inherit_when_ptr(ptr)) {
        status_t res =
            check_one(c, obj, static_cast<const xpath_pcb_t *>(ptr->node), c.datacontext, condresult);
        if (res != NO_ERR || !*condresult) {
            return res;
        }
    }
    return NO_ERR;
}

status_t check_all_whens(when_ctx_t &c, obj_template_t *obj, boolean *condresult) {
    // A when on a choice or case reads from the closest data ancestor.
    val_value_t *own = obj_is_choice(obj) || obj_is_case(obj) ? c.datacontext : c.context;
    status_t res = check_object_whens(c, obj, own, condresult);
    // Choices and cases have no value of their own in the data tree, so their conditions must be
    // checked through the nodes inside them. For a leaf in a case of a choice in a container, the
    // leaf, the case and the choice are checked, and the container ends the climb because it is
    // judged as a node itself.
    for (obj_template_t *anc = obj->parent; res == NO_ERR && *condresult && anc; anc = anc->parent) {
        if (!obj_is_choice(anc) && !obj_is_case(anc)) {
            break;
        }
        res = check_object_whens(c, anc, c.datacontext, condresult);
    }
    return res;
}

// Any expression applies: the object's own, an inherited one, or one of an enclosing
// choice or case.
boolean has_whens(const obj_template_t *obj) {
    // Climbs the same chain as check_all_whens and must stay in step with it: val_check_when_full
    // reports true without evaluating when this finds nothing, so an expression missed here would
    // be ignored.
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (obj_when(cur) || obj_inherits_when(cur)) {
            return true;
        }
        if (!cur->parent || (!obj_is_choice(cur->parent) && !obj_is_case(cur->parent))) {
            return false;
        }
    }
    return false;
}

// A stand-in of the object, under the parent when there is one (duplicates allowed), gives
// the expressions their context node.
status_t make_stand_in(obj_template_t *obj, val_value_t *parent, val_value_t **temp) {
    *temp = val_new_value();
    if (!*temp) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(*temp, obj);
    status_t res = parent ? val_child_add_force(*temp, parent) : NO_ERR;
    if (res != NO_ERR) {
        val_free_value(*temp);
        *temp = nullptr;
    }
    return res;
}

}  // namespace

status_t eval_when_expr(const val_value_t *nameval, val_value_t *docroot, val_value_t *context,
                        const xpath_pcb_t *whenexpr, xml_msg_hdr_t *msg, boolean configonly,
                        boolean oper_refs, boolean extra, ses_scb_t *scb, xpath1_get2_node_t *get2node,
                        boolean *condresult) {
    QMX_RET_IF_MISSING(!whenexpr || !condresult, ERR_MISSING_PARAMETER);
    *condresult = false;
    // The expression belongs to the schema object and is const here. Evaluation works on the copy,
    // which also carries the session, so neither leaves a trace in the schema.
    xpath_pcb_t *pcb = xpath_clone_pcb(whenexpr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    xpath_ext_t *ext = scb ? xpath_make_ext(pcb) : nullptr;
    if (scb && !ext) {
        xpath_free_pcb(pcb);
        return ERR_INT_MALLOC_FAILED;
    }
    if (ext) {
        ext->session = scb;
    }
    status_t res = NO_ERR;
    // A get2 node replaces the context value, so the two are not passed together. The docroot is
    // still passed, as absolute paths start there.
    xpath_result_t *result = xpath1_eval_expr3(pcb, get2node ? nullptr : context, docroot, false, configonly,
                                               oper_refs, msg, extra, get2node, &res);
    // The result becomes a boolean by the XPath rules, for example an empty node-set gives false.
    // With an error *condresult stays false, so callers must look at the status before they trust
    // a false.
    if (result && res == NO_ERR) {
        *condresult = xpath_cvt_boolean(result);
    }
    // The log line reads the expression from the copy, so it has to come before the copy is freed.
    log_when_result(pcb, *condresult, get2node ? nullptr : context, nameval, get2node);
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return res;
}

status_t val_check_when_full(val_value_t *parent, val_value_t *docroot, val_value_t *val,
                             xpath1_get2_node_t *get2node, obj_template_t *obj, xml_msg_hdr_t *msg,
                             boolean configonly, boolean extra, ses_scb_t *scb, boolean *condresult,
                             uint32_t *whencount) {
    // One of parent, val and get2node is enough to place the check, but the object and docroot are
    // required.
    if ((!parent && !val && !get2node) || !obj || !docroot || !condresult) {
        return ERR_OPERATION_FAILED;
    }
    *condresult = false;
    if (whencount) {
        *whencount = 0;
    }
    if (!has_whens(obj)) {
        *condresult = true;  // nothing applies: no stand-in value is needed either
        return NO_ERR;
    }
    // An object marked this way may refer to operational data, so the caller's restriction to
    // configuration is lifted for this one check, its inherited and enclosing expressions
    // included.
    if (configonly && obj_get_xpath_oper_ok(obj)) {
        log_debug4("\nAllowing config=false references in when-check for object '%s'",
                   to_char(obj_get_name(obj)));
        configonly = false;
    }
    when_ctx_t c{docroot, val, nullptr, val, get2node, msg, scb, configonly, false, extra, 0};
    val_value_t *temp = nullptr;
    if (!val) {
        status_t res = make_stand_in(obj, parent, &temp);
        if (res != NO_ERR) {
            return res;
        }
        c.context = temp;
        c.nameval = temp;
    }
    // Picks the given parent first, then the parent of the context node. A top node with neither
    // is its own data context.
    c.datacontext = parent ? parent : (c.context->parent ? c.context->parent : c.context);
    status_t res = check_all_whens(c, obj, condresult);
    if (temp) {
        if (val_child_is_linked(temp)) {
            val_child_remove(temp);
        }
        val_free_value(temp);
    }
    if (whencount) {
        *whencount = c.count;
    }
    if (c.count == 0) {
        *condresult = true;
    }
    return res;
}

status_t val_check_get2_when(val_value_t *context, val_value_t *runningroot, xpath1_get2_node_t *get2node,
                             obj_template_t *obj, xml_msg_hdr_t *msg, ses_scb_t *scb, boolean *whenfalse) {
    QMX_RET_IF_MISSING(!runningroot || !obj || !whenfalse, ERR_MISSING_PARAMETER);
    *whenfalse = false;
    boolean cond = true;
    val_value_t *parent = context ? context : runningroot;
    const status_t res = val_check_when_full(parent, runningroot, nullptr, get2node, obj, msg, false, false,
                                             scb, &cond, nullptr);
    *whenfalse = res == NO_ERR && !cond;
    return res;
}

boolean val_obj_has_whens(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return has_whens(obj);
}

status_t val_check_when(val_value_t *parent, val_value_t *docroot, val_value_t *val, obj_template_t *obj,
                        boolean *condresult, uint32_t *whencount) {
    if (obj && !has_whens(obj)) {
        // the common case, without the configuration walk below
        return val_check_when_full(parent, docroot, val, nullptr, obj, nullptr, false, false, nullptr,
                                   condresult, whencount);
    }
    // Only a datastore object that is configuration is limited to configuration nodes; state data
    // and RPC content may refer to both. A null obj passes through and is refused by
    // val_check_when_full.
    const boolean configonly = obj && obj_is_data_db(obj) && obj_get_config_flag_deep(obj);
    return val_check_when_full(parent, docroot, val, nullptr, obj, nullptr, configonly, false, nullptr,
                               condresult, whencount);
}

namespace {

void report_false_when(const val_value_t *val, obj_template_t *obj, uint32_t reportmode,
                       const xmlChar *name) {
    const char *modname = text_or(obj_get_mod_name(obj), "");
    const char *nodename = text_or(val->name, "");
    // An unlisted mode falls to the debug line, so a new mode needs its own case to be seen at
    // normal log levels.
    switch (reportmode) {
        case VAL_WHEN_REPORT_ERROR:
            log_error("\nError: <%s> validation: false when-stmt for node '%s:%s'; should not be present",
                      text_or(name, "data"), modname, nodename);
            break;
        case VAL_WHEN_REPORT_WARN:
            log_warn("\nWarning: <%s> validation: false when-stmt for node '%s:%s'; should not be present",
                     text_or(name, "data"), modname, nodename);
            break;
        default:
            log_debug3("\nval_util: remove_false_when for node '%s:%s'", modname, nodename);
            break;
    }
}

// One walk for false conditions: how it reports, and which objects have no condition
// anywhere below them in the schema (their subtrees are passed by: most of a large
// configuration holds none, and every entry of a list would be looked through again).
struct when_walk_t {
    val_value_t *docroot;
    uint32_t reportmode;
    boolean remove;
    const xmlChar *name;
    std::unordered_map<const obj_template_t *, bool> conditions_below{};
};

// Children whose objects are not the schema's own below obj: the walk looks at them all.
bool open_content(const obj_template_t *obj) {
    return obj_is_root(obj) || obj_is_mountpoint(obj) || obj->kind == OBJ_KIND_ANYXML ||
           obj->kind == OBJ_KIND_ANYDATA;
}

// Answers from the schema alone, once per object and walk: for a list with 10000 entries the
// children are searched for the first entry and the other 9999 use the stored answer. Open content
// is always true and is not stored, since its values may come from objects that the schema
// children do not show.
bool conditions_below(when_walk_t &w, obj_template_t *obj) {
    if (open_content(obj)) {
        return true;
    }
    auto known = w.conditions_below.find(obj);
    if (known != w.conditions_below.end()) {
        return known->second;
    }
    bool found = false;
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    for (obj_template_t *child = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr; child && !found;
         child = dlq_nextRec(child)) {
        // The search stops at the first condition found. has_whens on the child also sees an
        // enclosing choice or case, so a plain leaf in a conditional case counts.
        found = has_whens(child) || conditions_below(w, child);
    }
    // Stored only after the recursion, which may add entries of its own to the map.
    w.conditions_below.emplace(obj, found);
    return found;
}

// Declared ahead because the two functions call each other, one level of the tree per pair of
// calls.
status_t remove_when_in(val_value_t *val, obj_template_t *obj, when_walk_t &w, boolean *removeit);

status_t remove_false_children(val_value_t *val, obj_template_t *obj, when_walk_t &w) {
    // the children's objects are obj's own children only when obj is the value's
    if (obj == val->obj && !conditions_below(w, obj)) {
        return NO_ERR;
    }
    val_value_t *child = val_child_first(val);
    while (child) {
        // The next sibling is taken first because the child may be freed below.
        val_value_t *next = val_child_next(child);
        boolean removeit = false;
        // A child without a schema object has no conditions to test and is kept. An error ends the
        // whole walk, and children removed before it stay removed.
        status_t res = child->obj ? remove_when_in(child, child->obj, w, &removeit) : NO_ERR;
        if (res != NO_ERR) {
            return res;
        }
        if (removeit && w.remove) {
            val_child_remove(child);
            val_free_value(child);
        }
        child = next;
    }
    return NO_ERR;
}

status_t remove_when_in(val_value_t *val, obj_template_t *obj, when_walk_t &w, boolean *removeit) {
    *removeit = false;
    // a node without any expression is kept as it is: only its children are looked at
    if (obj_is_root(obj) || !has_whens(obj)) {
        return obj_is_root(obj) || val_btype_is_complex(val->btyp) ? remove_false_children(val, obj, w)
                                                                   : NO_ERR;
    }
    boolean condresult = false;
    uint32_t whencount = 0;
    status_t res = val_check_when(val->parent, w.docroot, val, obj, &condresult, &whencount);
    if (res != NO_ERR) {
        log_error("\nError: when_check: failed for %s:%s (%s)", text_or(obj_get_mod_name(obj), ""),
                  text_or(val->name, ""), status_text(res));
        return res;
    }
    if (whencount && !condresult) {
        // A default node is kept with removeit false, and its children are not looked at either.
        if (val->flags & VAL_FL_DEFSET) {
            return NO_ERR;
        }
        // The children of a false node are not walked, as they go with it. When the walk only
        // reports, this gives one message for the topmost false node and none for those below it.
        report_false_when(val, obj, w.reportmode, w.name);
        *removeit = true;
        return NO_ERR;
    }
    if (whencount) {
        log_debug4("\nval: remove_false_when: test passed for node '%s:%s'",
                   text_or(obj_get_mod_name(obj), ""), text_or(val->name, ""));
    }
    if (!val_btype_is_complex(val->btyp)) {
        return NO_ERR;
    }
    return remove_false_children(val, obj, w);
}

}  // namespace

status_t remove_false_when(val_value_t *val, obj_template_t *obj, val_value_t *docroot, boolean *removeit,
                           uint32_t reportmode, boolean remove, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !obj || !docroot || !removeit, ERR_MISSING_PARAMETER);
    // The remembered answers live for this one call, so a schema changed between calls is read
    // afresh.
    when_walk_t w{docroot, reportmode, remove, name};
    return remove_when_in(val, obj, w, removeit);
}

status_t val_remove_false_when(val_value_t *val, boolean *removeit) {
    QMX_RET_IF_MISSING(!val || !removeit, ERR_MISSING_PARAMETER);
    *removeit = false;
    if (!val->obj) {
        return NO_ERR;
    }
    // The value doubles as the document root, so absolute paths in its conditions start at val and
    // not at a tree above it.
    return remove_false_when(val, val->obj, val, removeit, VAL_WHEN_REPORT_DEBUG, true, nullptr);
}

status_t val_check_false_when(const xmlChar *name, val_value_t *root, obj_template_t *obj, boolean errors,
                              boolean remove, boolean *removeit) {
    QMX_RET_IF_MISSING(!root || !obj || !removeit, ERR_MISSING_PARAMETER);
    // The errors flag sets only the level of the message. A false condition is not returned as an
    // error status, so the caller learns of one at the root through *removeit and of those below
    // from the log.
    return remove_false_when(root, obj, root, removeit, errors ? VAL_WHEN_REPORT_ERROR : VAL_WHEN_REPORT_WARN,
                             remove, name);
}
