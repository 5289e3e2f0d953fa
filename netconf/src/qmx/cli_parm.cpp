/*
 * Turns one parameter's text into a value node and hangs it under a parent value. The adding
 * functions build the node detached, let cli_set_parm_str fill it by the kind of its schema
 * object, and attach it only once that has succeeded, so a refused text leaves the parent
 * unchanged. Containers and choices resolve the text to one of their cases, script references go
 * through the variable code, and plain leafs are converted directly. cli_parse_parm_ex adds a
 * fallback that can keep a refused text as a generic string.
 */
#include "cli_parm.h"

#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_settings.h"
#include "val_child.h"
#include "val_set.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

// Has a fixed length, so a log line doesn't give away how long the hidden text is.
constexpr const char *kMasked = "****";

// Yields an empty string for a missing object or name, so the result can go straight to a %s in
// the log calls.
const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "";
}

// A parameter's text as it may appear in a log line.
const char *shown_text(const obj_template_t *obj, const xmlChar *text) {
    // Tested before the text is looked at, so a password parameter shows the mask even when no
    // text was given.
    if (obj && obj_is_password(obj)) {
        return kMasked;
    }
    return text ? to_char(text) : "";
}

// Only the first character counts: "$x" and "@x" are references, "a$x" is plain text. A null or
// empty text is not a reference.
bool is_reference(const xmlChar *strval) {
    return strval && (strval[0] == '$' || strval[0] == '@');
}

// Puts the children of the script value in place of the container's own.
void replace_contents(val_value_t *container, val_value_t *from) {
    // The old children go first so that they can't mix with the ones moved in. After the move the
    // source is an emptied shell, still owned here, and is freed.
    val_delete_children(container);
    val_move_children(from, container);
    val_free_value(from);
}

// Resolves the reference against the container's own object. A result of that same object hands
// over its children; a result of another object becomes a child of the container. On failure the
// made value is freed here and the container's children stay as they were.
status_t set_container_from_reference(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval,
                                      boolean script) {
    if (!script || !rcxt) {
        log_error("\nError: var or file reference only supported in script mode");
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    val_value_t *made = var_get_script_val_ex(rcxt, nullptr, val->obj, nullptr, strval, FALSE, nullptr, &res);
    if (!made) {
        // A null result with a clean status must still count as a failure, or the caller would
        // attach a container that was never filled.
        return res == NO_ERR ? ERR_OPERATION_FAILED : res;
    }
    if (res != NO_ERR) {
        val_free_value(made);
        return res;
    }
    if (made->obj == val->obj) {
        replace_contents(val, made);
        return NO_ERR;
    }
    res = val_child_add(made, val);
    if (res != NO_ERR) {
        val_free_value(made);
    }
    return res;
}

// Ownership of the new leaf passes to the container only when the add succeeds; otherwise it is
// freed here.
status_t add_case_leaf(val_value_t *container, obj_template_t *leaf, const xmlChar *strval) {
    status_t res = NO_ERR;
    val_value_t *made = val_make_simval_obj(leaf, strval, &res);
    if (!made) {
        return res;
    }
    res = val_child_add(made, container);
    if (res != NO_ERR) {
        val_free_value(made);
    }
    return res;
}

// A case named outright: it must be an empty leaf, added with no value.
status_t add_named_case(val_value_t *container, obj_template_t *choice, obj_template_t *child) {
    const char *cname = name_of(container->obj);
    if (child->kind != OBJ_KIND_LEAF) {
        log_error("\nError: case %s in choice %s in container %s is not a leaf node", name_of(child),
                  name_of(choice), cname);
        return ERR_INVALID_VALUE;
    }
    if (obj_get_basetype(child) != QMX_BT_EMPTY) {
        log_error("\nError: leaf %s in choice %s in container %s is not type 'empty'", name_of(child),
                  name_of(choice), cname);
        return ERR_INVALID_VALUE;
    }
    return add_case_leaf(container, child, nullptr);
}

// The first leaf of the choice (directly, or first in its case) whose type takes the text.
obj_template_t *leaf_taking_text(obj_template_t *choice, const xmlChar *strval) {
    for (obj_template_t *child = obj_first_child(choice); child; child = obj_next_child(child)) {
        // Only the first node of a case is tried, and a case that is empty or starts with
        // something other than a leaf is passed over. Schema order decides: with a number leaf
        // ahead of a string leaf, "12" goes to the number and "abc" to the string.
        obj_template_t *leaf = child->kind == OBJ_KIND_CASE ? obj_first_child(child) : child;
        if (!leaf || leaf->kind != OBJ_KIND_LEAF) {
            continue;
        }
        status_t res = NO_ERR;
        // A trial conversion made just for its status. The value is thrown away, and the caller
        // converts the text again for the leaf that is chosen.
        val_value_t *probe = val_make_simval_obj(leaf, strval, &res);
        val_free_value(probe);
        if (res == NO_ERR) {
            return leaf;
        }
    }
    return nullptr;
}

// Tries the text as a child name first and as a leaf value second, so a name wins even where a
// string leaf would also take it. For example, with an empty leaf "running" and a string leaf
// "file", the text "running" selects the first and "abc" is stored in "file". Expects a text that
// is neither null nor empty.
status_t select_case(val_value_t *container, obj_template_t *choice, const xmlChar *strval) {
    if (obj_template_t *child = obj_find_child(choice, nullptr, strval)) {
        return add_named_case(container, choice, child);
    }
    // Stops here so that the name of a disabled node isn't stored as the value of some string leaf
    // by the scan below.
    if (obj_find_child_lrcheck(choice, nullptr, strval)) {
        log_error("\nError: node '%s' in choice '%s' is disabled", to_char(strval), name_of(choice));
        return ERR_INVALID_VALUE;
    }
    log_debug("\n find_leafnode_from_container_string_argument");
    if (obj_template_t *leaf = leaf_taking_text(choice, strval)) {
        return add_case_leaf(container, leaf, strval);
    }
    // Last resort, reached when the scan found no leaf for the text: an enabled leaf named "url"
    // is tried if the text contains "://".
    obj_template_t *url = obj_find_child(choice, nullptr, to_xml("url"));
    if (url && url->kind == OBJ_KIND_LEAF && obj_is_enabled(url) && std::strstr(to_char(strval), "://")) {
        return add_case_leaf(container, url, strval);
    }
    log_error("\nError: choice %s in container %s does not have any child nodes named '%s'", name_of(choice),
              name_of(container->obj), to_char(strval));
    return ERR_INVALID_VALUE;
}

status_t set_container(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval, boolean script) {
    obj_template_t *obj = val->obj;
    // For such a container being there is enough, so a null text succeeds with no content. This
    // has to precede the child check, which would refuse one without children. An empty string is
    // not null and is refused further down.
    if (!strval && obj_is_p_container(obj)) {
        return NO_ERR;
    }
    obj_template_t *first = obj_first_child(obj);
    if (!first) {
        log_error("\nError: container %s does not have any child nodes", name_of(obj));
        return ERR_INVALID_VALUE;
    }
    if (!strval || !*strval) {
        log_error("\nError: 'missing value string");
        return ERR_INVALID_VALUE;
    }
    if (is_reference(strval)) {
        return set_container_from_reference(rcxt, val, strval, script);
    }
    // Only the first child is looked at, so a container that takes a bare text must have its
    // choice in front.
    if (first->kind != OBJ_KIND_CHOICE) {
        log_error("\nError: child %s in container %s must be a 'choice' object", name_of(first),
                  name_of(obj));
        return ERR_INVALID_VALUE;
    }
    return select_case(val, first, strval);
}

// Unlike a container, a choice is not filled with a case: the value node itself turns into the
// named child, which must be of type empty. Other texts are refused without trying them as leaf
// values. The caller has ruled out a null text.
status_t set_choice(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval, boolean script) {
    obj_template_t *choice = val->obj;
    if (is_reference(strval)) {
        if (!script || !rcxt) {
            log_error("\nError: var or file reference only supported in script mode");
            return ERR_INVALID_VALUE;
        }
        status_t res = NO_ERR;
        val_value_t *made =
            var_get_script_val_ex(rcxt, choice->parent, choice, nullptr, strval, FALSE, nullptr, &res);
        if (!made) {
            return res == NO_ERR ? ERR_OPERATION_FAILED : res;
        }
        replace_contents(val, made);
        return res;
    }
    obj_template_t *child = obj_find_child(choice, nullptr, strval);
    if (!child || obj_get_basetype(child) != QMX_BT_EMPTY) {
        return ERR_INVALID_VALUE;
    }
    // The node drops its choice content before it is bound to the child's template; the child
    // comes from the schema and outlives the cleaning.
    val_clean_value(val);
    val_init_from_template(val, child);
    return NO_ERR;
}

bool is_simple_or_any(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            return true;
        default:
            return false;
    }
}

// Passes the node in as the target. The result may be that same node, already filled, and must
// then be neither moved nor freed.
status_t set_by_script(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval) {
    status_t res = NO_ERR;
    val_value_t *made = var_get_script_val(rcxt, val->obj, val, strval, FALSE, &res);
    if (made && made != val) {
        // The machinery made a new node rather than filling ours: take its content over.
        val_clean_value(val);
        val_init_from_template(val, made->obj);
        val_move_children(made, val);
        val_free_value(made);
    }
    return res;
}

// Takes over the made value in both outcomes: the parent owns it after a successful add, and it is
// freed after a failed one. The caller's pointer then becomes null, so it can't refer to freed
// memory.
status_t add_made_value(val_value_t *parent, val_value_t *made, val_value_t **newval) {
    status_t res = val_child_add(made, parent);
    if (res != NO_ERR) {
        val_free_value(made);
        made = nullptr;
    }
    if (newval) {
        *newval = made;
    }
    return res;
}

// Clears the output pointer before anything can fail, so callers see null on every error path.
status_t add_parm_common(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                         const xmlChar *strval, boolean script, boolean bydefault, val_value_t **newval) {
    if (newval) {
        *newval = nullptr;
    }
    QMX_RET_IF_MISSING(!parent || !obj, ERR_INT_NULL_PTR);
    val_value_t *made = val_new_value();
    if (!made) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(made, obj);
    status_t res = cli_set_parm_str(rcxt, made, strval, script);
    if (res != NO_ERR) {
        val_free_value(made);
        return res;
    }
    if (bydefault) {
        made->flags |= VAL_FL_DEFSET;
    }
    return add_made_value(parent, made, newval);
}

// Statuses the bad-data mode never covers: internal and system faults, a missing parameter,
// the end of the input.
bool baddata_applies(status_t res) {
    // The first test is a numeric range, so it depends on the order of the status_t values:
    // whatever is numbered up to that constant is excluded as a block.
    return !(res <= ERR_SYS_READ_DIRECTORY_FAILED || res == ERR_MISSING_PARAMETER || res == ERR_EOF_REACHED);
}

// The node has the generic string's type but the parameter's namespace and name, so it still
// appears under the parameter it was given for.
status_t keep_as_generic_string(val_value_t *parent, obj_template_t *obj, const xmlChar *strval) {
    val_value_t *made = val_new_value();
    if (!made) {
        return ERR_INT_MALLOC_FAILED;
    }
    obj_template_t *genstr = qmx_get_gen_string();
    val_init_from_template(made, genstr);
    const xmlChar *name = obj_get_name(obj);
    status_t res = val_set_simval_obj(made, genstr, strval);
    if (res != NO_ERR) {
        val_free_value(made);
        return res;
    }
    val_set_qname(made, obj_get_nsid(obj), name, xml_strlen(name));
    return add_made_value(parent, made, nullptr);
}

}  // namespace

// The order of the tests matters. Containers and choices with a text come before the general
// script branch because they handle references themselves. A choice without text goes to the
// script code, or without a script context ends as a wrong data type. With the script flag set but
// no context, a leaf's text is converted literally, "$x" included.
status_t cli_set_parm_str(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval, boolean script) {
    QMX_RET_IF_MISSING(!val || !val->obj, ERR_INT_NULL_PTR);
    obj_template_t *obj = val->obj;
    if (obj_is_root(obj)) {
        if (!script) {
            log_error("\nError: qmx:root object only supported in script mode");
            return ERR_INVALID_VALUE;
        }
        return set_by_script(rcxt, val, strval);
    }
    if (obj->kind == OBJ_KIND_CONTAINER) {
        return set_container(rcxt, val, strval, script);
    }
    if (obj->kind == OBJ_KIND_CHOICE && strval) {
        return set_choice(rcxt, val, strval, script);
    }
    if (script && rcxt) {
        return set_by_script(rcxt, val, strval);
    }
    if (!is_simple_or_any(obj)) {
        return ERR_VAL_WRONG_DATA_TYPE;
    }
    return val_set_simval_obj(val, obj, strval);
}

status_t cli_add_parm(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                      const xmlChar *strval, boolean script, val_value_t **newval) {
    return add_parm_common(rcxt, parent, obj, strval, script, FALSE, newval);
}

// Same path as cli_add_parm, but the node is flagged VAL_FL_DEFSET before it is attached.
status_t cli_add_parm_default(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                              const xmlChar *strval, boolean script, val_value_t **newval) {
    return add_parm_common(rcxt, parent, obj, strval, script, TRUE, newval);
}

status_t cli_parse_parm_val(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                            const xmlChar *strval, boolean script, val_value_t **newval) {
    return cli_add_parm(rcxt, parent, obj, strval, script, newval);
}

status_t cli_parse_parm(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                        const xmlChar *strval, boolean script) {
    return cli_add_parm(rcxt, parent, obj, strval, script, nullptr);
}

// The first attempt attaches nothing when it fails, so the fallback can't leave two nodes. For
// "abc" given to a number leaf, the check and error modes return the conversion status, while warn
// and ignore add "abc" as a generic string and return the result of that add instead.
status_t cli_parse_parm_ex(runstack_context_t *rcxt, val_value_t *parent, obj_template_t *obj,
                           const xmlChar *strval, boolean script, qmx_bad_data_t baddata) {
    status_t res = cli_parse_parm(rcxt, parent, obj, strval, script);
    if (res == NO_ERR || !baddata_applies(res)) {
        return res;
    }
    switch (baddata) {
        case QMX_BAD_DATA_CHECK:
        case QMX_BAD_DATA_ERROR:
            return res;
        case QMX_BAD_DATA_WARN:
            // Switching this warning off silences only the log line; the value is kept either way.
            if (qmx_warning_enabled(WARN_INVALID_VALUE_USED_FOR_PARM)) {
                log_warn("\nWarning: invalid value '%s' used for parm '%s'", shown_text(obj, strval),
                         name_of(obj));
            }
            [[fallthrough]];
        case QMX_BAD_DATA_IGNORE:
            return keep_as_generic_string(parent, obj, strval);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}
