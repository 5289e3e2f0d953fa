// The target chain of the retrieval and edit commands, built from their parameters, and the
// routines that the edit commands and configure mode apply to such chains.
#include "quarn_target.h"

#include <cstring>
#include <string>

#include "log.h"
#include "mgr_load.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_flag_access.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "quarn_fill.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_attr.h"
#include "val_clone.h"
#include "val_cmp.h"
#include "val_copy.h"
#include "val_cvt.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "var.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

// Parameters are looked up under this module name, both in a command's parameter set and, for
// select, in the input of an rpc.
constexpr const char *QUARN_MOD = "ravav-evu";

using qmx_text::C;
using qmx_text::X;

val_value_t *parm(const val_value_t *valset, const char *name) {
    return valset ? val_find_child(valset, X(QUARN_MOD), X(name)) : nullptr;
}

// The text stays owned by the parameter set, so it must not be freed or used after the set is
// gone. A parameter that is absent, has an error status or is not of a string type gives null, so
// callers treat all three as not given.
const xmlChar *parm_text(const val_value_t *valset, const char *name) {
    const val_value_t *val = parm(valset, name);
    return val && val->res == NO_ERR && typ_is_string(val->btyp) ? val->v.str : nullptr;
}

// The optional mode of the context for the length of a scope.
class OptionalMode {
public:
    // The old mode is captured before the body overwrites it, so nested scopes unwind to the value
    // each one found.
    OptionalMode(server_cb_t *server_cb, boolean on) : server_cb_(server_cb), saved_(server_cb->optional) {
        server_cb_->optional = on;
    }
    ~OptionalMode() { server_cb_->optional = saved_; }
    // A copy would write the saved mode back a second time when it is destroyed, so copying is
    // ruled out.
    OptionalMode(const OptionalMode &) = delete;
    OptionalMode &operator=(const OptionalMode &) = delete;

private:
    server_cb_t *server_cb_;
    boolean saved_;
};

// A new empty node of obj; null when memory runs out.
val_value_t *new_node(obj_template_t *obj) {
    // The node has no parent yet: the caller must add it to a tree, hand it on or free it.
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// A leafy node made a set flag with its name and namespace: what a delete sends, and what a
// retrieval of a leaf asks for.
void make_empty_typed(val_value_t *val) {
    // Null is accepted so that the result of a failed allocation can be passed straight in.
    if (val && typ_is_simple(val->btyp)) {
        val_force_empty(val);
    }
}

// Two nodes name the same data: the same object and, for list entries, equal keys.
bool same_instance(const val_value_t *a, const val_value_t *b) {
    // Objects are compared by address, so both nodes must come from the same loaded schema tree.
    // For anything but a list entry the object alone decides: two leaf-list entries with different
    // values still count as the same instance here.
    if (!a || !b || a->obj != b->obj) {
        return false;
    }
    return a->btyp != QMX_BT_LIST || val_index_match(a, b);
}

// A URL names nodes as RESTCONF does (module-qualified, keys after "="), whatever the session
// speaks; a YANG-API session's URLs are in its own form.
qmx_protocol_t session_protocol(const session_cb_t *session_cb) {
    // No session, a zero mgr_sid and a session without a control block all end in the RESTCONF
    // form.
    ses_scb_t *scb = session_cb && session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    return scb && ses_get_protocol(scb) == QMX_PROTO_YANGAPI ? QMX_PROTO_YANGAPI : QMX_PROTO_RESTCONF;
}

// Step 6 for a simple value: the text read as a value of the target's type, under the
// bad-data setting.
val_value_t *simple_content(server_cb_t *server_cb, obj_template_t *targobj, const xmlChar *text,
                            status_t *res) {
    *res = NO_ERR;
    val_value_t *val = var_script_val(server_cb->runstack_context, obj_get_parent(targobj), targobj, nullptr,
                                      text, FALSE, nullptr, res);
    const uint32_t bad_data = get_bad_data();
    // A value that came back together with an error is dropped too; from here only the bad-data
    // setting decides whether the text is still usable.
    if (!val || *res != NO_ERR) {
        val_free_value(val);
        val = nullptr;
        const status_t first = *res;
        // With warn or ignore, the text "abc" for an integer leaf becomes a string value under the
        // leaf's name and namespace, and the call succeeds. With error or another setting it
        // fails. The failure status falls back to ERR_OPERATION_FAILED when the parser gave no
        // value but also no error, so null is not returned with NO_ERR.
        switch (bad_data) {
            case QMX_BAD_DATA_WARN:
                log_warn(
                    "\nWarning: get value failed for '%s' = '%s' (%s)\n   Retrying with string data type.",
                    C(obj_get_name(targobj)), C(text), status_text(first));
                [[fallthrough]];
            case QMX_BAD_DATA_IGNORE:
                val = val_make_string(obj_get_nsid(targobj), obj_get_name(targobj), text);
                *res = val ? NO_ERR : ERR_INT_MALLOC_FAILED;
                return val;
            case QMX_BAD_DATA_ERROR:
                log_error("\nError: get value failed for '%s' (%s)", C(obj_get_name(targobj)),
                          status_text(first));
                *res = first != NO_ERR ? first : ERR_OPERATION_FAILED;
                return nullptr;
            default:
                *res = first != NO_ERR ? first : ERR_OPERATION_FAILED;
                return nullptr;
        }
    }
    // The parser may succeed with a value tied to another object. Such a value is refused unless
    // the setting tolerates bad data, because later steps put it where a node of targobj belongs.
    if (val->obj != targobj && bad_data != QMX_BAD_DATA_IGNORE && bad_data != QMX_BAD_DATA_WARN) {
        log_error("\nError: current value '%s' object type is incorrect.", C(obj_get_name(targobj)));
        val_free_value(val);
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    return val;
}

// The content that replaces the target node: in its place in the chain, or as the whole
// chain when the target is its top.
val_value_t *put_in_place(val_value_t *content, val_value_t *chaintop, val_value_t *targval,
                          val_value_t **top) {
    // For a chain a/b/c with target c, the content takes c's place under b, only c is freed and
    // the top stays a. When the target is the top, has no parent or is null, the whole chain is
    // freed and the content becomes the top. Either way targval is gone afterwards, so the caller
    // must not touch it again.
    if (targval && targval != chaintop && targval->parent) {
        val_swap_child(content, targval);
        val_free_value(targval);
        *top = chaintop;
    } else {
        val_free_value(chaintop);
        *top = content;
    }
    return content;
}

}  // namespace

// The steps run in a fixed order and the first source that applies wins: varref, then select (or
// urltarget for a read-only xget), then target or urltarget. The first two return a standalone
// copy and leave *top null. A path instead builds a chain through check_xpath_for_target_instance,
// after which value, or content asked from the user, fills its bottom node. From step 5 on, the
// chain, the given value and a newly made node are separate allocations until they are joined.
val_value_t *get_content_from_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                                     val_value_t *valset, boolean optional, boolean isdelete, boolean isall,
                                     boolean fill, boolean write, status_t *res, val_value_t **top) {
    QMX_RET_IF_MISSING(!server_cb || !valset || !res || !top, nullptr);
    *res = NO_ERR;
    *top = nullptr;
    // The session's settings are the base, or the global defaults without a session; the
    // match-names and alt-names parameters override them for this call only.
    const quarn_session_vars_t *vars =
        session_cb ? &session_cb->session_vars : &get_quarn_vars()->session_defaults;
    // Step 1: how a RESTCONF path's names are matched.
    qmx_name_match_t match = static_cast<qmx_name_match_t>(vars->match_names);
    if (const xmlChar *text = parm_text(valset, "match-names")) {
        match = qmx_get_name_match_enum(text);
        if (match == QMX_MATCH_NONE) {
            *res = ERR_INVALID_VALUE;
            return nullptr;
        }
    }
    boolean alt_names = vars->alt_names;
    if (const val_value_t *alt = parm(valset, "alt-names"); alt && alt->res == NO_ERR) {
        alt_names = alt->v.boo;
    }
    // Step 2: a variable's value.
    if (const xmlChar *ref = parm_text(valset, "varref")) {
        // "$$x" looks up x among the global variables; "$x" and plain "x" both look up x through
        // the local lookup.
        const bool global = ref[0] == '$' && ref[1] == '$';
        const xmlChar *name = global ? ref + 2 : (ref[0] == '$' ? ref + 1 : ref);
        const val_value_t *var = global ? var_get(server_cb->runstack_context, name, VAR_TYP_GLOBAL)
                                        : var_get_local(server_cb->runstack_context, name);
        if (!var) {
            log_error("\nError: variable '%s' not found", C(ref));
            *res = ERR_NOT_FOUND;
            return nullptr;
        }
        // The variable stays in the run stack, so the caller gets a clone it can change and free.
        val_value_t *copy = val_clone(var);
        if (!copy) {
            log_error("\nError: malloc failed");
            *res = ERR_INT_MALLOC_FAILED;
        }
        return copy;
    }
    // Step 3: an XPath selection, kept as text.
    const bool xget = rpc && std::strncmp(C(obj_get_name(rpc)), "xget", 4) == 0;
    const val_value_t *select = parm(valset, "select");
    const xmlChar *urltarget = parm_text(valset, "urltarget");
    // An explicit select wins over urltarget. An edit never turns its urltarget into a selection:
    // it needs a target node and goes on to step 4.
    if (select || (xget && !write && urltarget)) {
        val_value_t *copy = nullptr;
        if (select) {
            copy = val_clone(select);
        } else {
            xmlChar *path = xpath_convert_url_to_path(urltarget, match, alt_names, FALSE, TRUE, FALSE, TRUE,
                                                      session_protocol(session_cb), res);
            if (!path) {
                log_error("\nError: urltarget '%s' has invalid format (%s)", C(urltarget), status_text(*res));
                return nullptr;
            }
            // The converted path is stored as a value of the rpc's own select parameter, so the
            // caller receives the same kind of value as when the user typed select.
            obj_template_t *input = obj_find_child(rpc, obj_get_mod_name(rpc), X("input"));
            obj_template_t *selobj = input ? obj_find_child(input, X(QUARN_MOD), X("select")) : nullptr;
            copy = selobj ? val_make_simval_obj(selobj, path, res) : nullptr;
            qmx_mem_free(path);
        }
        // A missing copy without a status is reported as a failed allocation, because null with
        // NO_ERR means to the caller that the path names no node.
        if (!copy) {
            log_error("\nError: set 'select' failed (%s)",
                      status_text(*res != NO_ERR ? *res : ERR_INT_MALLOC_FAILED));
            *res = *res != NO_ERR ? *res : ERR_INT_MALLOC_FAILED;
        }
        return copy;
    }
    // Step 4: the path, with the caller's optional mode until the end of the call.
    OptionalMode mode(server_cb, optional);
    xmlChar *converted = nullptr;
    const xmlChar *path = parm_text(valset, "target");
    // When both are given, target is used and urltarget is not converted.
    if (!path && urltarget) {
        converted = xpath_convert_url_to_path(urltarget, match, alt_names, FALSE, TRUE, write, TRUE,
                                              session_protocol(session_cb), res);
        if (!converted) {
            log_error("\nError: urltarget '%s' has invalid format (%s)\n", C(urltarget), status_text(*res));
            return nullptr;
        }
        path = converted;
    }
    if (!path) {
        log_error("\nError: target or urltarget parameter is missing");
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    // Step 5: the chain down to the target.
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    val_value_t *chaintop =
        check_xpath_for_target_instance(path, TRUE, FALSE, FALSE, &targobj, &targval, res);
    // path may point into converted, so it must not be read after this.
    qmx_mem_free(converted);
    if (*res == NO_ERR && chaintop && !targobj) {
        *res = ERR_OPERATION_FAILED;
    }
    // The root is let through although it is abstract, since a command may address the whole data
    // tree.
    if (*res == NO_ERR && targobj && obj_is_abstract(targobj) && !obj_is_root(targobj)) {
        log_error("\nError: abstract node '%s' not allowed", C(obj_get_name(targobj)));
        *res = ERR_OPERATION_NOT_SUPPORTED;
    }
    if (*res != NO_ERR) {
        log_error("\nError: invalid target parameter (%s)\n", status_text(*res));
        val_free_value(chaintop);
        return nullptr;
    }
    // No chain and no error: the null result with *res at NO_ERR tells the caller that nothing
    // matches.
    if (!chaintop) {
        return nullptr;
    }
    // Step 6: the content the value parameter gives.
    val_value_t *given = nullptr;
    bool given_file = false;
    const val_value_t *value = parm(valset, "value");
    if (value && value->res == NO_ERR) {
        const xmlChar *targname = obj_get_name(targobj);
        // A value naming an external file is loaded here, and given_file makes step 7 put the
        // file's content in without asking the user.
        if (value->btyp == QMX_BT_EXTERN) {
            given = mgr_load_extern_file(value->v.fname, nullptr, res);
            given_file = given != nullptr;
        } else if (typ_has_children(value->btyp)) {
            const uint32_t count = val_get_child_count(value);
            val_value_t *child = val_get_first_child(value);
            // A complex value must wrap exactly one node, named like the target. For target
            // "server", a value holding one "server" child passes; an empty value or one with two
            // children is refused.
            if (count != 1) {
                log_error("\nError: expected 1 complex value '%s', found %u nodes", C(targname), count);
                *res = ERR_INVALID_VALUE;
            } else if (xml_strcmp(child->name, targname) != 0) {
                log_error("\nError: expected complex value '%s' not found", C(targname));
                *res = ERR_MISSING_PARAMETER;
            } else {
                // The child is taken out of the parameter set, which the caller frees.
                val_remove_child(child);
                // This returns before step 7, so a complex value is taken as it stands and no
                // missing parts are asked for.
                return put_in_place(child, chaintop, targval, top);
            }
        } else if (typ_is_simple(value->btyp)) {
            // The value is printed to text and parsed again, because it arrives with the type of
            // the value parameter and not with that of the target.
            xmlChar *text = val_make_sprintf_string(value);
            given = text ? simple_content(server_cb, targobj, text, res) : nullptr;
            if (!text) {
                *res = ERR_INT_MALLOC_FAILED;
            }
            qmx_mem_free(text);
        }
        // Collects the failures of each branch above. The chain is still separate from the given
        // value here, so both have to be freed.
        if (*res != NO_ERR) {
            xmlChar *text = typ_is_simple(value->btyp) ? val_make_sprintf_string(value) : nullptr;
            log_error("\nError: Script value '%s' invalid (%s)", text ? C(text) : "<complex-val>",
                      status_text(*res));
            qmx_mem_free(text);
            val_free_value(given);
            val_free_value(chaintop);
            return nullptr;
        }
    }
    // Step 7: the content by the kind of the target.
    val_value_t *content = nullptr;
    // Makes a target node only when the chain came back without one. Recording it in content as
    // well is what lets step 8 see that this node is not linked into the chain.
    auto target_or_new = [&]() -> val_value_t * {
        if (!targval) {
            targval = new_node(targobj);
            content = targval;
        }
        return targval;
    };
    status_t fillres = NO_ERR;
    // Leaf-lists are left out on purpose, since deleting or retrieving them takes other branches
    // below.
    const bool leafy = obj_is_leaf(targobj) || obj_is_anyxml(targobj) || obj_is_anydata(targobj);
    if (obj_is_choice(targobj) || obj_is_case(targobj)) {
        if (isdelete || isall) {
            log_error(obj_is_choice(targobj) ? "\nError: delete operation not supported for choice"
                                             : "\nError: delete operation not supported for case");
            fillres = ERR_OPERATION_NOT_SUPPORTED;
        } else {
            val_value_t *node = target_or_new();
            // Without fill the bare choice or case node is the result, and the user is not asked
            // to pick a branch.
            if (fill && node) {
                boolean interrupted = FALSE;
                fillres = obj_is_choice(targobj) ? get_choice(server_cb, session_cb, rpc, targobj, node,
                                                              nullptr, write, FALSE, &interrupted)
                                                 : get_case(server_cb, session_cb, targobj, node, nullptr,
                                                            write, FALSE, &interrupted);
                // An interrupt overrides whatever status the call gave, so that step 8 frees the
                // chain instead of treating it as a skipped fill.
                if (interrupted) {
                    fillres = ERR_OPERATION_FAILED;
                }
            }
        }
    } else if (leafy || obj_is_leaf_list(targobj)) {
        // Deleting a leaf needs no value, but deleting from a leaf-list must say which entry. With
        // fill set, the delete therefore falls through to get_target_value below; without it, an
        // empty node stands for the leaf-list.
        const bool leaflist_delete = obj_is_leaf_list(targobj) && isdelete && !fill;
        if (isall) {
            // nothing: the whole set goes
        } else if ((leafy && isdelete) || leaflist_delete) {
            if (write) {
                make_empty_typed(target_or_new());
            }
        } else if (write || !leafy) {
            // An edit asks for a value only when fill is set and the type can hold one. A leaf of
            // type empty has no value to ask for, so its node alone is the content.
            if (!write) {
                // retrieval of a leaf-list: nothing more
            } else if (leafy && obj_get_basetype(targobj) == QMX_BT_EMPTY) {
                target_or_new();
            } else if (!fill) {
                target_or_new();
            } else {
                boolean interrupted = FALSE;
                val_value_t *entered =
                    get_target_value(server_cb, session_cb, rpc, targobj, given, &fillres, &interrupted);
                if (interrupted) {
                    fillres = ERR_OPERATION_FAILED;
                }
                // The entered value replaces the target node, which frees targval, so the function
                // returns at once and step 8 never sees the old pointers. Without an entered
                // value, control goes on to step 8 with the status.
                if (entered) {
                    content = put_in_place(entered, chaintop, targval, top);
                    val_free_value(given);
                    return content;
                }
            }
        }
    } else {
        // container, list and the rest
        val_value_t *node = target_or_new();
        if (isall && obj_is_list(targobj)) {
            // the whole list goes
        } else if (fill && node && given_file) {
            // Three shapes of file content: children move into the node and the emptied file value
            // is freed later; a simple value becomes a child of a complex node; anything else is
            // copied over the node.
            if (typ_has_children(given->btyp)) {
                val_move_children(given, node);
            } else if (typ_has_children(node->btyp)) {
                val_add_child(given, node);
                // The node owns the value now, and clearing the pointer keeps the common free
                // below from releasing it twice.
                given = nullptr;
            } else {
                fillres = val_replace(given, node);  // the node takes the file's content
            }
        } else if (fill && node && !get_quarn_vars()->batch_mode) {
            boolean interrupted = FALSE;
            fillres = fill_valset(server_cb, session_cb, targobj, node, given, write, isdelete, &interrupted);
            if (interrupted) {
                fillres = ERR_OPERATION_FAILED;
            }
        }
    }
    val_free_value(given);
    // Step 8: the result.
    if (fillres != NO_ERR && fillres != INFO_OPERATION_SKIPPED) {
        val_free_value(chaintop);
        if (content && content != targval) {
            val_free_value(content);
        }
        *res = fillres;
        return nullptr;
    }
    if (content && !content->parent && content != chaintop) {
        // a node made for a chain without one stands alone
        val_free_value(chaintop);
        *top = content;
        return content;
    }
    // A retrieval whose target is itself the top of the chain asks for the node, not for a certain
    // value, so a value in it is cleared.
    if (!write && targval == chaintop && (leafy || obj_is_leaf_list(targobj))) {
        make_empty_typed(targval);
    }
    *top = chaintop;
    return targval;
}

status_t fill_list_keys(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        val_value_t *top, val_value_t *target_value, boolean ask, boolean write,
                        boolean keys_only) {
    QMX_RET_IF_MISSING(!server_cb || !target_value, ERR_INT_NULL_PTR);
    // A plain retrieval may leave keys out, which then selects more than one entry, so nothing is
    // asked for.
    if (!write && !keys_only && !server_cb->optional) {
        return NO_ERR;
    }
    // Climbs from the target through its parents and stops after top, or at a node without parent.
    // Nodes that are not list entries are passed over.
    for (val_value_t *entry = target_value; entry; entry = entry == top ? nullptr : entry->parent) {
        if (entry->btyp != QMX_BT_LIST || !entry->obj || !obj_is_list(entry->obj)) {
            continue;
        }
        bool complete = true;
        for (obj_key_t *key = obj_first_key(entry->obj); key; key = obj_next_key(key)) {
            // A key already given in the path is kept and not asked for again.
            if (val_find_child(entry, obj_get_mod_name(key->keyobj), obj_get_name(key->keyobj))) {
                continue;
            }
            if (!ask) {
                complete = false;
                continue;
            }
            boolean interrupted = FALSE;
            const status_t res =
                get_parm(server_cb, session_cb, rpc, key->keyobj, entry, nullptr, &interrupted, nullptr);
            if (interrupted) {
                return ERR_OPERATION_FAILED;
            }
            if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
                return res;
            }
        }
        if (!complete) {
            continue;  // an index of some keys would name another entry
        }
        // The index follows the key statement's order, whatever order the keys came in.
        val_clean_index_chain(entry);
        if (const status_t res = val_gen_index_chain(entry->obj, entry); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t add_target_node(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *target_value, obj_template_t *obj, boolean ask_keys,
                         val_value_t **chain) {
    QMX_RET_IF_MISSING(!server_cb || !target_value || !obj || !chain || !*chain, ERR_INT_NULL_PTR);
    val_value_t *cur = *chain;
    const bool is_target = target_value->obj == obj;
    if (obj_is_leafy(obj) || obj_is_anyxml(obj) || obj_is_anydata(obj)) {
        if (!is_target) {
            return ERR_INT_INVALID_VALUE;
        }
        // a key leaf went in with its entry
        if (target_value->parent || (obj_is_key(obj) && cur->btyp == QMX_BT_LIST)) {
            return NO_ERR;
        }
        val_add_child(target_value, cur);
        *chain = target_value;
        return NO_ERR;
    }
    if (obj_is_choice(obj) || obj_is_case(obj)) {
        if (is_target) {
            // Choice and case nodes do not exist in the data tree, so only their children move.
            // Each pass takes the first child because removing one shortens the list. *chain stays
            // at the parent, and target_value must not be used after this.
            while (val_value_t *child = val_get_first_child(target_value)) {
                val_remove_child(child);
                val_add_child(child, cur);
            }
            val_free_value(target_value);
        }
        return NO_ERR;
    }
    if (is_target) {
        // From here the tree owns target_value.
        val_add_child(target_value, cur);
        *chain = target_value;
        return NO_ERR;
    }
    // Lists skip this reuse, because a child of the same name may be an entry with other keys.
    if (!obj_is_list(obj)) {
        // A container holds one instance: one already under the current node is taken.
        if (val_value_t *have = val_find_child(cur, obj_get_mod_name(obj), obj_get_name(obj))) {
            *chain = have;
            return NO_ERR;
        }
    }
    val_value_t *node = new_node(obj);
    if (!node) {
        log_error("\nError: malloc failure");
        return ERR_INT_MALLOC_FAILED;
    }
    // Linked before any key is asked for, so a failure or interrupt below leaves the new entry in
    // the tree, where it is freed with the tree.
    val_add_child(node, cur);
    *chain = node;
    if (!obj_is_list(obj)) {
        return NO_ERR;
    }
    // A new entry: a key that is the target takes its value; the others are asked for.
    for (obj_key_t *key = obj_first_key(obj); key; key = obj_next_key(key)) {
        if (key->keyobj == target_value->obj) {
            val_add_child(target_value, node);
            *chain = target_value;
            continue;
        }
        if (!ask_keys) {
            continue;
        }
        boolean interrupted = FALSE;
        const status_t res =
            get_parm(server_cb, session_cb, rpc, key->keyobj, node, nullptr, &interrupted, nullptr);
        if (interrupted) {
            return ERR_OPERATION_FAILED;
        }
        if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
            return res;
        }
    }
    return NO_ERR;
}

status_t add_target_path(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *target_value, obj_template_t *obj, boolean ask_keys, val_value_t *top,
                         val_value_t **chain) {
    QMX_RET_IF_MISSING(!server_cb || !target_value || !obj || !top || !chain, ERR_INT_NULL_PTR);
    if (!*chain) {
        *chain = top;
    }
    // The ancestors below the root, outermost first: few enough for a small array.
    obj_template_t *ancestors[64];
    uint32_t count = 0;
    for (obj_template_t *up = obj_get_parent(obj);
         up && !obj_is_root(up) && !obj_is_rpcio(up) && !obj_is_rpc(up); up = obj_get_parent(up)) {
        // Checked before the store: 64 ancestors fit, and a 65th ends the call before anything has
        // been added to the tree.
        if (count == sizeof ancestors / sizeof ancestors[0]) {
            return ERR_INT_INVALID_VALUE;
        }
        ancestors[count++] = up;
    }
    // The array was filled from the inside out and is read backwards. For a/b/c with obj c it
    // holds b, a, so a is added first, then b under it, and the final call adds c.
    while (count > 0) {
        obj_template_t *up = ancestors[--count];
        // These have no instance of their own in the data, so their children go directly under the
        // nearest real ancestor.
        if (obj_is_choice(up) || obj_is_case(up)) {
            continue;
        }
        if (const status_t res =
                add_target_node(server_cb, session_cb, rpc, target_value, up, ask_keys, chain);
            res != NO_ERR) {
            return res;
        }
    }
    return add_target_node(server_cb, session_cb, rpc, target_value, obj, ask_keys, chain);
}

status_t add_target_path_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             val_value_t *target_value, obj_template_t *obj, val_value_t *top,
                             val_value_t **chain) {
    return add_target_path(server_cb, session_cb, rpc, target_value, obj, TRUE, top, chain);
}

status_t add_insert_attrs(val_value_t *val, op_insertop_t insert_op, const xmlChar *reference_entry) {
    QMX_RET_IF_MISSING(!val, ERR_INT_NULL_PTR);
    obj_template_t *insert = qmx_get_cached_obj(QMX_CACHED_YANG_INSERT);
    if (!insert) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const xmlChar *name = op_insertop_name(insert_op);
    // Refused before anything is attached, so val is unchanged on this return.
    if (!name || insert_op == OP_INSOP_NONE) {
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    val_value_t *attr = val_make_simval_obj(insert, name, &res);
    if (!attr) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // On success val owns the attribute; on failure it is still loose and must be freed here.
    if ((res = val_add_meta(attr, val)) != NO_ERR) {
        val_free_value(attr);
        return res;
    }
    // first and last need no reference entry, so the insert attribute alone is complete.
    if (insert_op != OP_INSOP_BEFORE && insert_op != OP_INSOP_AFTER) {
        return NO_ERR;
    }
    // YANG names the reference entry by its value in a leaf-list and by its key predicates in a
    // list, hence two different attributes.
    const bool leaflist = val->obj && obj_is_leaf_list(val->obj);
    obj_template_t *refobj = qmx_get_cached_obj(leaflist ? QMX_CACHED_YANG_VALUE : QMX_CACHED_YANG_KEY);
    if (!refobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    attr = val_make_simval_obj(refobj, reference_entry ? reference_entry : X(""), &res);
    if (!attr) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    if ((res = val_add_meta(attr, val)) != NO_ERR) {
        val_free_value(attr);
    }
    return res;
}

status_t add_edit_operation(val_value_t *val, op_editop_t operation, boolean to_children) {
    QMX_RET_IF_MISSING(!val, ERR_INT_NULL_PTR);
    // A choice or case has no element in the message that could carry an attribute, so its
    // children carry it. The node is recognised by its base type or by its object.
    const bool spread = val->btyp == QMX_BT_CHOICE || val->btyp == QMX_BT_CASE ||
                        (val->obj && (obj_is_choice(val->obj) || obj_is_case(val->obj))) ||
                        (to_children && val->btyp == QMX_BT_CONTAINER);
    if (!spread) {
        return val_add_operation_attr(val, operation);
    }
    // Only direct children are marked, and the walk stops at the first failure, with the children
    // before it already marked. No children means success with nothing marked.
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        if (const status_t res = val_add_operation_attr(child, operation); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

void prune_empty_np_containers(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val_value_t *child = val_get_first_child(val);
    while (child) {
        // Fetched first, because the child may be freed before the loop moves on.
        val_value_t *next = val_get_next_child(child);
        obj_template_t *obj = child->obj;
        // The test runs before the descent. If a holds only b and both qualify, a is kept because
        // it has a child, then b is removed inside it; a is not tested again and stays, now empty.
        if (obj && obj_is_np_container(obj) && obj_is_mandatory(obj) && obj_has_when_stmts(obj) &&
            !val_has_children(child)) {
            log_debug4("\nRemoving empty NP-con with when-stmt '%s'", C(child->name));
            val_remove_child(child);
            val_free_value(child);
        } else {
            prune_empty_np_containers(child);
        }
        child = next;
    }
}

val_value_t *find_matching_node(val_value_t *node, val_value_t *stop, val_value_t *other_root) {
    QMX_RET_IF_MISSING(!node || !other_root, nullptr);
    if (node == stop || !node->parent) {
        return val_first_child_match(other_root, node);
    }
    // The recursion first climbs to stop or to the parentless node, then matches on the way back
    // down. For a/b/c with stop at a, it finds a under other_root, then b under that, then c. One
    // level without a match makes the whole result null.
    val_value_t *parent = find_matching_node(node->parent, stop, other_root);
    return parent ? val_first_child_match(parent, node) : nullptr;
}

val_value_t *match_node_or_child(val_value_t *candidate, val_value_t *node) {
    QMX_RET_IF_MISSING(!candidate || !node, nullptr);
    if (same_instance(candidate, node)) {
        return candidate;
    }
    // A lookup by module and name first: without such a child the full match is not tried.
    if (!val_find_child(candidate, val_get_mod_name(node), node->name)) {
        return nullptr;
    }
    val_value_t *child = val_first_child_match(candidate, node);
    // The match is confirmed by object and keys before it is handed out.
    return child && same_instance(child, node) ? child : nullptr;
}

val_value_t *match_node_descendant(val_value_t *candidate, val_value_t *node) {
    QMX_RET_IF_MISSING(!candidate || !node, nullptr);
    if (same_instance(candidate, node)) {
        return candidate;
    }
    // Only containers and lists are searched for deeper down; for other nodes the candidate itself
    // was the only chance.
    if (node->btyp != QMX_BT_CONTAINER && node->btyp != QMX_BT_LIST) {
        return nullptr;
    }
    // Each step goes one level down, from a match to the first match among its own children.
    // Siblings are not tried, and the loop ends at the first level without a match.
    for (val_value_t *cur = val_first_child_match(candidate, node); cur;
         cur = val_first_child_match(cur, node)) {
        if (same_instance(cur, node)) {
            return cur;
        }
    }
    return nullptr;
}
