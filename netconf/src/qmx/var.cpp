/*
 * Keeps the script variables of a run stack context, and turns the right side of an assignment
 * into a value tree node. Setters funnel into new_var, which replaces the value of a held variable
 * or inserts a new one. Getters go through find_local and find_global over the context's queues.
 * var_parse_ref reads one $ reference and looks it up; expand_text, var_script_val,
 * var_check_script_val and var_replace_subtree build on it to bring variable content into values.
 * Setters that take a plain value pointer own it from the call on, while the clone setters leave
 * the source with the caller.
 */
#include "var.h"

#include <cstring>
#include <string>

#include "json_parse.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "qmxmod_find.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_child.h"
#include "val_clone.h"
#include "val_copy.h"
#include "val_cvt.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

using qmx_text::X;

// Lets callers pass null for the default context. The result can still be null, which is why the
// callers test it again.
runstack_context_t *context(runstack_context_t *rcxt) {
    return rcxt ? rcxt : runstack_get_default_context();
}

bool is_digit(xmlChar ch) {
    return ch >= '0' && ch <= '9';
}

bool is_alpha(xmlChar ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// Plain ASCII ranges, independent of the locale. Bytes above 127 match none of these tests, so a
// UTF-8 multibyte character ends a name.
bool is_name_start(xmlChar ch) {
    return is_alpha(ch) || ch == '_';
}

// A '.' or '-' belongs to the name, so "$x-c" refers to "x-c" and not to "x" followed by "-c". A
// '/' does end it.
bool is_name_char(xmlChar ch) {
    return is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_';
}

// The parameter queue for a name beginning with a digit, else the local queue.
dlq_hdr_t *local_que(runstack_context_t *rcxt, const xmlChar *name) {
    return is_digit(name[0]) ? runstack_get_parm_que(rcxt) : runstack_get_que(rcxt, RUNSTACK_QUE_LOCAL);
}

// Reads name[0] to choose the queue, so name must not be null. The name need not be terminated at
// namelen. Does not fall back to the global queues; callers that want that call find_global next.
qmx_var_t *find_local(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen) {
    dlq_hdr_t *que = local_que(rcxt, name);
    return que ? var_get_que_raw(que, namelen, name) : nullptr;
}

// Searches the session queue, then the group queue, then the global one, and the first match wins:
// a session variable hides a global one of the same name. Queues the context lacks are passed
// over.
qmx_var_t *find_global(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen) {
    for (const uint32_t num : {RUNSTACK_QUE_SESSION, RUNSTACK_QUE_GROUP, RUNSTACK_QUE_GLOBAL}) {
        if (dlq_hdr_t *que = runstack_get_que(rcxt, num)) {
            if (qmx_var_t *var = var_get_que_raw(que, namelen, name)) {
                return var;
            }
        }
    }
    return nullptr;
}

// Where a new variable of that kind goes when the caller names no queue.
dlq_hdr_t *home_que(runstack_context_t *rcxt, const xmlChar *name, var_type_t vartype) {
    if (vartype == VAR_TYP_LOCAL) {
        return local_que(rcxt, name);
    }
    // The same order as in find_global, but the first queue that exists is taken. With a session
    // queue present, a new global variable is therefore stored there, where find_global also looks
    // first.
    for (const uint32_t num : {RUNSTACK_QUE_SESSION, RUNSTACK_QUE_GROUP, RUNSTACK_QUE_GLOBAL}) {
        if (dlq_hdr_t *que = runstack_get_que(rcxt, num)) {
            return que;
        }
    }
    return nullptr;
}

// A configuration variable keeps its type: the new value goes through the held type's checks,
// on a copy, so a refused text leaves the held value as it was.
status_t replace_config(qmx_var_t *held, val_value_t *value) {
    // The value belongs to this function from here on: each path either frees it or makes it the
    // held value.
    if (value->btyp != held->val->btyp) {
        log_error("\nError: cannot change the variable data type");
        val_free_value(value);
        return ERR_WRONG_DATA_TYPE;
    }
    // Without a type definition there are no type checks to run, so the value is swapped in
    // directly. It takes the variable's name, since it may have arrived under another one.
    if (!held->val->typdef) {
        val_free_value(held->val);
        held->val = value;
        val_set_name(value, held->name, xml_strlen(held->name));
        return NO_ERR;
    }
    // The new value travels as printed text, which is what val_set_simval checks against the held
    // type definition. Once printed, the value itself is no longer needed.
    xmlChar *text = val_make_sprintf_string(value);
    val_free_value(value);
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *copy = val_clone(held->val);
    status_t res = copy ? val_set_simval(copy, held->val->typdef, held->val->nsid, nullptr, text)
                        : ERR_INT_MALLOC_FAILED;
    qmx_mem_free(text);
    // The held value is freed only after the copy has accepted the text.
    if (res == NO_ERR) {
        val_free_value(held->val);
        held->val = copy;
    } else {
        val_free_value(copy);
    }
    return res;
}

// A range test, so it depends on the enum order: the kinds a caller may name must lie between
// VAR_TYP_LOCAL and VAR_TYP_SYSTEM.
status_t check_kind(var_type_t vartype) {
    return vartype >= VAR_TYP_LOCAL && vartype <= VAR_TYP_SYSTEM ? NO_ERR : ERR_INVALID_VALUE;
}

bool is_string_val(const val_value_t *val) {
    return typ_is_string(val->btyp);
}

bool is_any_obj(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA;
}

bool is_complex_obj(const obj_template_t *obj) {
    return !typ_is_simple(obj_get_basetype(obj));
}

// A fresh value set up from the object's template, owned by the caller; null when the allocation
// fails.
val_value_t *new_value_of(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// The file a "@name" text names: ~, ~user and $VAR expanded (an unset variable is an error),
// then looked up as a data file.
status_t set_file_value(const xmlChar *spec, val_value_t *val) {
    status_t res = NO_ERR;
    xmlChar *expanded = qmx_get_source(spec, &res);
    // A null result with NO_ERR still counts as a failure, so the caller is never told that a file
    // was set when none was.
    if (!expanded) {
        return res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
    }
    xmlChar *found = qmxmod_find_data_file(expanded, TRUE, FALSE, &res);
    qmx_mem_free(expanded);
    if (!found) {
        return res == NO_ERR ? ERR_SYS_CANNOT_OPEN_FILE : res;
    }
    // The old content is dropped only now that a file has been found, so an unknown variable or
    // missing file leaves val as it was.
    val_clean_value(val);
    val_set_extern(val, found);
    return NO_ERR;
}

// "[<...>]": from '<' to the '>' before the first ']' (or the end) as internal XML text.
status_t set_inline_xml(const xmlChar *text, val_value_t *val) {
    // Callers have checked that text begins with "[<", so start points at the '<'. For "[<a/> ]"
    // the loop below steps back over the blank and the copy is "<a/>".
    const xmlChar *start = text + 1;
    const xmlChar *close = X(std::strchr(C(start), ']'));
    const xmlChar *end = close ? close : start + xml_strlen(start);
    while (end > start && end[-1] != '>') {
        --end;
    }
    // No '>' was found, so the loop ran back to start. The whole stretch up to the bracket, or to
    // the end of the text, is kept in place of an empty string.
    if (end == start) {
        end = close ? close : start + xml_strlen(start);
    }
    xmlChar *copy = xml_strndup(start, static_cast<uint32_t>(end - start));
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_clean_value(val);
    val_set_intern(val, copy);
    return NO_ERR;
}

// A simple value from its plain text: binary and union texts as base64 while the context asks
// for it, everything else through the object's type.
status_t set_plain_text(runstack_context_t *rcxt, obj_template_t *obj, val_value_t *val, const xmlChar *text,
                        uint32_t len) {
    const qmx_btype_t btyp = obj_get_basetype(obj);
    if ((btyp == QMX_BT_BINARY || btyp == QMX_BT_UNION) && rcxt && rcxt->base64_input) {
        return val_set_simval_binary_b64(val, text, len, TRUE);
    }
    // The copy supplies the terminating zero that val_set_simval_obj relies on, since text is
    // bounded by len alone.
    std::string copy(C(text), len);
    return val_set_simval_obj(val, obj, X(copy.c_str()));
}

// The string setter stores the text over what the value held: that goes first.
status_t set_text(val_value_t *val, typ_def_t *typdef, const xmlChar *text, uint32_t len, boolean unescape) {
    clean_value(val, FALSE);
    return val_set_string3(val, nullptr, typdef, text, len, unescape);
}

// Copies a printed simple value into a string value, keeping its own name and type.
status_t set_string(val_value_t *val, const std::string &text) {
    return set_text(val, val->typdef, X(text.data()), static_cast<uint32_t>(text.size()), FALSE);
}

// The unescaped content of a double-quoted right side, up to the first unescaped quote.
status_t unescape_quoted(const xmlChar *text, std::string *out) {
    const xmlChar *p = text;
    while (*p && *p != '"') {
        // A backslash as the very last character has nothing to escape and falls through to the
        // plain copy below. The text ab\"c"d gives ab"c: the escaped quote is kept and the next
        // one ends the content.
        if (*p == '\\' && p[1]) {
            switch (p[1]) {
                case '"':
                    out->push_back('"');
                    break;
                case '\\':
                    out->push_back('\\');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                // An unknown escape keeps its backslash, so \q stays as the two characters \q.
                default:
                    out->push_back('\\');
                    out->push_back(static_cast<char>(p[1]));
                    break;
            }
            p += 2;
            continue;
        }
        out->push_back(static_cast<char>(*p++));
    }
    return NO_ERR;
}

// The first root object below obj, through choices and cases.
obj_template_t *first_root_child(obj_template_t *obj) {
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        if (obj_is_root(ch)) {
            return ch;
        }
        // Only choices and cases are entered, as they are schema nodes without an instance of
        // their own. Containers and lists are not searched.
        if (ch->kind == OBJ_KIND_CHOICE || ch->kind == OBJ_KIND_CASE) {
            if (obj_template_t *found = first_root_child(ch)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The target takes a copy of the source's content; the source stays as it is.
status_t replace_with_copy(const val_value_t *from, val_value_t *val) {
    val_value_t *copy = val_clone(from);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The copy is still freed here whether or not val_replace succeeds.
    const status_t res = val_replace(copy, val);
    val_free_value(copy);
    return res;
}

// Both sides must be simple. A complex variable for a leaf, or a simple one for a complex target,
// is refused before anything is copied.
status_t copy_simple_content(const val_value_t *varval, val_value_t *val) {
    if (val_btype_is_complex(varval->btyp) || val_btype_is_complex(val->btyp)) {
        return ERR_VAL_WRONG_DATA_TYPE;
    }
    return replace_with_copy(varval, val);
}

// Three ways to fill a choice or case: a string that names an empty leaf creates that leaf; a
// variable holding a root object moves its children into the first root child of the choice;
// otherwise the variable's own name must match a child of the choice.
status_t set_from_choice(obj_template_t *obj, const val_value_t *varval, val_value_t *val) {
    if (typ_is_string(varval->btyp) && val->btyp == QMX_BT_CONTAINER && varval->v.str) {
        obj_template_t *named = obj_find_child(obj, nullptr, varval->v.str);
        // An empty leaf has no value to give, so the variable's text can select it by name. Given
        // a leaf "on" of type empty, the string "on" adds an "on" node to the container.
        if (named && obj_get_basetype(named) == QMX_BT_EMPTY) {
            val_value_t *inst = new_value_of(named);
            if (!inst) {
                return ERR_INT_MALLOC_FAILED;
            }
            val_add_child(inst, val);
            return NO_ERR;
        }
    }
    // The root match comes before the name match, since the root object in the variable and the
    // one in the choice may have different names.
    obj_template_t *child = varval->obj && obj_is_root(varval->obj) ? first_root_child(obj) : nullptr;
    const bool root = child != nullptr;
    if (!child) {
        child = obj_find_child(obj, nullptr, varval->name);
    }
    // No matching child is not treated as an error: val stays as it is.
    if (!child) {
        return NO_ERR;
    }
    if (!root) {
        return replace_with_copy(varval, val);
    }
    val_value_t *copy = val_clone(varval);
    val_value_t *inst = copy ? new_value_of(child) : nullptr;
    // One test covers both allocations, as inst is also null when the clone failed.
    if (!inst) {
        val_free_value(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    // The children are moved out of the copy, so freeing the copy afterwards drops only its
    // emptied shell and the variable keeps its own tree.
    val_move_children(copy, inst);
    val_free_value(copy);
    // A container receives the new node as a child. Any other target is itself replaced by it, and
    // then inst has to be freed here.
    if (val->btyp == QMX_BT_CONTAINER) {
        val_add_child(inst, val);
        return NO_ERR;
    }
    const status_t res = val_replace(inst, val);
    val_free_value(inst);
    return res;
}

// Whole references inside text, expanded again where the brought-in text holds more.
status_t expand_text(runstack_context_t *rcxt, const xmlChar *text, val_value_t *val, obj_template_t *obj) {
    std::string cur(C(text));
    // Each round replaces the first reference in the text and then searches again from the
    // beginning, which is how references inside the brought-in text are found. A variable whose
    // text names itself would go on forever without the two limits below.
    for (uint32_t round = 0;; ++round) {
        const size_t dollar = cur.find('$');
        if (dollar == std::string::npos) {
            // Text without any '$' is reported as skipped and val is not touched; the caller then
            // stores the literal text in its own way. After at least one replacement the finished
            // text is stored here.
            return round == 0 ? INFO_OPERATION_SKIPPED : set_string(val, cur);
        }
        // The count is of replacements, so references standing side by side use it up just as
        // nested ones do.
        if (round > VAR_MAX_EXPANSIONS) {
            log_error("\nError: variable expansion of '%s' goes deeper than %u levels", C(text),
                      VAR_MAX_EXPANSIONS);
            return ERR_TOO_BIG;
        }
        uint32_t used = 0;
        var_type_t vartype = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        uint32_t namelen = 0;
        val_value_t *found = nullptr;
        const status_t res = var_parse_ref(rcxt, X(cur.c_str() + dollar), VAR_SIDE_RIGHT, &used, &vartype,
                                           &name, &namelen, &found);
        if (res != NO_ERR) {
            return res;
        }
        // An unknown variable gives up the whole expansion. Earlier replacements were made only in
        // cur, so val is still as it was.
        if (!found) {
            return INFO_OPERATION_SKIPPED;
        }
        // True when the reference is the entire text, with nothing before or after it. Only then
        // can a variable that is not simple be taken over.
        const bool whole = dollar == 0 && used == cur.size();
        std::string brought;
        if (whole && !(is_string_val(val) && typ_is_simple(found->btyp))) {
            // A value of another type takes the variable as it stands; nothing is left to expand.
            return set_val_from_var(obj ? obj : val->obj, found, val);
        }
        // A reference with text around it can only yield a string, so targets of other types are
        // left alone.
        if (!is_string_val(val)) {
            return INFO_OPERATION_SKIPPED;
        }
        if (!typ_is_simple(found->btyp)) {
            log_error("\nError: cannot append string to complex var '%.*s'\n", static_cast<int>(namelen),
                      C(name));
            return ERR_INVALID_VALUE;
        }
        xmlChar *printed = val_make_sprintf_string(found);
        if (!printed) {
            log_error("\nError: expand var '%.*s' failed (%s)\n", static_cast<int>(namelen), C(name),
                      status_text(ERR_INT_MALLOC_FAILED));
            return ERR_INT_MALLOC_FAILED;
        }
        brought = C(printed);
        qmx_mem_free(printed);
        if (brought.empty() && cur.size() == used + dollar) {
            return INFO_OPERATION_SKIPPED;
        }
        // The length is worked out before the new string is built, so an oversized one is never
        // allocated. For "ab$x/c" with x holding "123": dollar is 2, used is 2, and the total is 2
        // + 3 + (6 - 2 - 2) = 7, the length of "ab123/c".
        const size_t total = dollar + brought.size() + (cur.size() - dollar - used);
        if (total > VAR_MAX_EXPANSION_LEN) {
            log_error("\nError: expansion of '%s' is longer than %u bytes", C(text), VAR_MAX_EXPANSION_LEN);
            return ERR_TOO_BIG;
        }
        cur = cur.substr(0, dollar) + brought + cur.substr(dollar + used);
    }
}

}  // namespace

// ---------------------------------------------------------------- creating and setting

status_t new_var(runstack_context_t *rcxt, dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen,
                 val_value_t *value, var_type_t vartype) {
    // The value is taken over from here: each refusal below frees it, so callers must not touch it
    // after the call whatever the status.
    if (!value) {
        return ERR_INT_NULL_PTR;
    }
    if (!name) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    // A zero length means that the name is terminated and is measured here. Callers holding a
    // slice of a longer text must pass the length.
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    runstack_context_t *cx = context(rcxt);
    // A queue given by the caller is the only place searched. Otherwise the kind decides: local
    // looks in the local or parameter queue, every other kind in the session, group and global
    // queues.
    qmx_var_t *held = varQ ? var_get_que_raw(varQ, len, name)
                      : cx ? find_var_by_kind(cx, name, len, vartype)
                           : nullptr;
    if (held) {
        // The test is on the kind of the held variable, not on the requested one, so a system
        // variable cannot be overwritten by asking for a plain global of the same name.
        if (held->vartype == VAR_TYP_SYSTEM) {
            log_error("\nError: system variables cannot be changed");
            val_free_value(value);
            return ERR_VARIABLE_IS_READ_ONLY;
        }
        if (vartype == VAR_TYP_CONFIG) {
            return replace_config(held, value);
        }
        // The variable record stays in its queue and only its value is exchanged. The new value
        // takes over the namespace and name of the old one, which must be read before the old
        // value is freed. Pointers to the old value that a getter returned earlier are dead after
        // this.
        value->nsid = held->val->nsid;
        val_set_name(value, held->name, xml_strlen(held->name));
        val_free_value(held->val);
        held->val = value;
        return NO_ERR;
    }
    dlq_hdr_t *que = varQ ? varQ : cx ? home_que(cx, name, vartype) : nullptr;
    if (!que) {
        val_free_value(value);
        return ERR_OPERATION_FAILED;
    }
    val_set_name(value, name, len);
    // val_set_name returns no status, so a failed allocation shows only as a missing name.
    if (!value->name) {
        val_free_value(value);
        return ERR_INT_MALLOC_FAILED;
    }
    return var_que_insert(que, name, len, value, vartype);
}

// Takes over value even when the kind is refused, matching new_var, so the caller has one
// ownership rule for all outcomes.
status_t var_set_value(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype,
                       val_value_t *value) {
    if (check_kind(vartype) != NO_ERR) {
        val_free_value(value);
        return ERR_INVALID_VALUE;
    }
    return new_var(rcxt, nullptr, name, namelen, value, vartype);
}

// The source stays with the caller. A zero namelen is refused here, while new_var would measure
// the name. The parameters and kind are checked before the clone is made, so those refusals have
// nothing to free.
status_t var_set_clone(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                       const val_value_t *value, var_type_t vartype) {
    if (!rcxt || !name || !value || namelen == 0) {
        return ERR_MISSING_PARAMETER;
    }
    if (check_kind(vartype) != NO_ERR) {
        return ERR_INVALID_VALUE;
    }
    val_value_t *copy = val_clone(value);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    return new_var(rcxt, nullptr, name, namelen, copy, vartype);
}

// A null name becomes length zero, which var_set_clone refuses as a missing parameter.
status_t var_set_clone_str(runstack_context_t *rcxt, const xmlChar *name, const val_value_t *value,
                           var_type_t vartype) {
    return var_set_clone(rcxt, name, name ? xml_strlen(name) : 0, value, vartype);
}

// This can set a given name once: when a system variable of that name is already held, new_var
// refuses the change as read-only.
status_t var_set_system_clone(runstack_context_t *rcxt, const xmlChar *name, const val_value_t *value) {
    return var_set_clone_str(rcxt, name, value, VAR_TYP_SYSTEM);
}

// Works on the given queue alone, so no context is passed. A zero namelen is accepted and measured
// by new_var.
status_t var_set_que_clone(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, const val_value_t *value) {
    if (!varQ || !name || !value) {
        return ERR_MISSING_PARAMETER;
    }
    val_value_t *copy = val_clone(value);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    return new_var(nullptr, varQ, name, namelen, copy, VAR_TYP_QUEUE);
}

status_t var_set_que_clone_str(dlq_hdr_t *varQ, const xmlChar *name, const val_value_t *value) {
    return var_set_que_clone(varQ, name, name ? xml_strlen(name) : 0, value);
}

// Takes over value instead of cloning it, also when the queue is missing. The name must be
// terminated, as the zero length makes new_var measure it.
status_t var_set_que_take(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value) {
    if (!varQ) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    return new_var(nullptr, varQ, name, 0, value, VAR_TYP_QUEUE);
}

// Same ownership as var_set_que_take, but a newly inserted variable gets the global kind.
status_t var_set_que_global(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value) {
    if (!varQ) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    return new_var(nullptr, varQ, name, 0, value, VAR_TYP_GLOBAL);
}

// Stores the text as a string value without looking for quotes, '@' or '$' in it. A null valstr
// gives an empty string. Unlike most getters, it does not fall back to the default context when
// rcxt is null.
status_t var_set_from_string(runstack_context_t *rcxt, const xmlChar *name, const xmlChar *valstr,
                             var_type_t vartype) {
    if (!rcxt || !name) {
        return ERR_MISSING_PARAMETER;
    }
    if (check_kind(vartype) != NO_ERR) {
        return ERR_INVALID_VALUE;
    }
    obj_template_t *genstr = qmx_get_gen_string();
    if (!genstr) {
        return ERR_INT_INVALID_VALUE;
    }
    val_value_t *val = new_value_of(genstr);
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_set_name(val, name, xml_strlen(name));
    const status_t res = val_set_string(val, nullptr, valstr ? valstr : X(""));
    if (res != NO_ERR) {
        val_free_value(val);
        return res;
    }
    return new_var(rcxt, nullptr, name, 0, val, vartype);
}

// ---------------------------------------------------------------- finding and reading

qmx_var_t *find_var_by_kind(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                            var_type_t vartype) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !name, nullptr);
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    // Every kind other than local is looked up across all three shared queues, so the variable
    // found may be of a different kind than asked for. Callers that care must check its vartype.
    return vartype == VAR_TYP_LOCAL ? find_local(cx, name, len) : find_global(cx, name, len);
}

// Returns the held value itself, not a copy: it belongs to the variable and is freed when new_var
// sets that variable again. Callers that need to keep it must clone it.
val_value_t *var_get_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                         var_type_t vartype) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx, nullptr);
    if (!name) {
        log_error("\nError: name is NULL!");
        return nullptr;
    }
    if (namelen == 0) {
        log_error("\nError: namelen is zero!");
        return nullptr;
    }
    if (vartype < VAR_TYP_LOCAL || vartype > VAR_TYP_SYSTEM) {
        return nullptr;
    }
    qmx_var_t *var = find_var_by_kind(cx, name, namelen, vartype);
    // A local name that is not found falls back to the shared queues, so a local variable hides a
    // global one while it exists.
    if (!var && vartype == VAR_TYP_LOCAL) {
        var = find_global(cx, name, namelen);
    }
    return var ? var->val : nullptr;
}

val_value_t *var_get(runstack_context_t *rcxt, const xmlChar *name, var_type_t vartype) {
    return var_get_str(rcxt, name, name ? xml_strlen(name) : 0, vartype);
}

// Without the fallback of var_get_str: a global variable of that name is not returned. Names
// beginning with a digit are looked up among the parameters.
val_value_t *var_get_local_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !name, nullptr);
    qmx_var_t *var = find_local(cx, name, namelen ? namelen : xml_strlen(name));
    return var ? var->val : nullptr;
}

val_value_t *var_get_local(runstack_context_t *rcxt, const xmlChar *name) {
    return var_get_local_str(rcxt, name, 0);
}

// Returns the kind recorded in the variable, or VAR_TYP_NONE when there is none. Unless globalonly
// is set, a local variable answers for a global one of the same name.
var_type_t var_get_type_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                            boolean globalonly) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !name, VAR_TYP_NONE);
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    qmx_var_t *var = globalonly ? nullptr : find_local(cx, name, len);
    if (!var) {
        var = find_global(cx, name, len);
    }
    return var ? var->vartype : VAR_TYP_NONE;
}

var_type_t var_get_type(runstack_context_t *rcxt, const xmlChar *name, boolean globalonly) {
    return var_get_type_str(rcxt, name, 0, globalonly);
}

// Local first, then the shared queues. An empty name finds nothing, and the namespace is ignored.
qmx_var_t *var_find(runstack_context_t *rcxt, const xmlChar *varname, xmlns_id_t /*nsid*/) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !varname, nullptr);
    const uint32_t len = xml_strlen(varname);
    qmx_var_t *var = len ? find_local(cx, varname, len) : nullptr;
    return var ? var : len ? find_global(cx, varname, len) : nullptr;
}

// A zero namelen finds nothing here; unlike in var_get_local_str, it does not ask for the name to
// be measured.
qmx_var_t *var_find_global(runstack_context_t *rcxt, const xmlChar *varname, uint32_t namelen,
                           xmlns_id_t /*nsid*/) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !varname, nullptr);
    return namelen ? find_global(cx, varname, namelen) : nullptr;
}

// With no queue given, the shared queues of the default context are searched instead. The length
// is settled before that call because var_find_global does not measure names.
val_value_t *var_get_str_que(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, xmlns_id_t nsid) {
    QMX_RET_IF_MISSING(!name, nullptr);
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    qmx_var_t *var = varQ ? var_get_que_raw(varQ, len, name) : var_find_global(nullptr, name, len, nsid);
    return var ? var->val : nullptr;
}

val_value_t *var_get_que(dlq_hdr_t *varQ, const xmlChar *name, xmlns_id_t nsid) {
    return var_get_str_que(varQ, name, 0, nsid);
}

// The start of a single queue: without localonly that is the global queue, not the session or
// group queues, and with it the parameters are not included.
qmx_var_t *var_get_first(runstack_context_t *rcxt, boolean localonly) {
    dlq_hdr_t *que = runstack_get_que(rcxt, localonly ? RUNSTACK_QUE_LOCAL : RUNSTACK_QUE_GLOBAL);
    return que ? dlq_firstRec<qmx_var_t>(que) : nullptr;
}

// ---------------------------------------------------------------- removing and cleaning

status_t var_remove(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype) {
    runstack_context_t *cx = context(rcxt);
    QMX_RET_IF_MISSING(!cx || !name, ERR_INT_NULL_PTR);
    if (check_kind(vartype) != NO_ERR) {
        log_error("\nError: invalid variable type");
        return ERR_WRONG_DATA_TYPE;
    }
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    // The lookup ignores which shared kind was asked for, so the next check goes by the kind of
    // the variable found: configuration and system variables stay even when the caller passes
    // VAR_TYP_GLOBAL.
    qmx_var_t *var = find_var_by_kind(cx, name, len, vartype);
    if (!var) {
        log_error("\nunset: Variable %.*s not found", static_cast<int>(len), C(name));
        return ERR_VARIABLE_NOT_FOUND;
    }
    if (var->vartype == VAR_TYP_CONFIG || var->vartype == VAR_TYP_SYSTEM) {
        log_error("\nError: variable cannot be removed");
        return ERR_OPERATION_FAILED;
    }
    // The record must leave its queue before it is freed, or the neighbouring links would point at
    // freed memory.
    dlq_remove(&var->qhdr);
    var_free(var);
    return NO_ERR;
}

// Runs val_cvt_generic on every value in the queue except those of system variables. A failure is
// reported as an internal error and the walk goes on to the next variable.
void var_cvt_generic(dlq_hdr_t *varQ) {
    QMX_VOID_IF_MISSING(!varQ);
    for (auto *var = dlq_firstRec<qmx_var_t>(varQ); var; var = dlq_nextRec(var)) {
        if (var->vartype != VAR_TYP_SYSTEM && val_cvt_generic(var->val) != NO_ERR) {
            QMX_INTERNAL_ERROR();
        }
    }
}

// ---------------------------------------------------------------- references and values

status_t var_parse_ref(runstack_context_t *rcxt, const xmlChar *line, var_side_t side, uint32_t *len,
                       var_type_t *vartype, const xmlChar **name, uint32_t *namelen, val_value_t **value) {
    QMX_RET_IF_MISSING(!line || !len || !vartype || !name || !namelen || !value, ERR_INT_NULL_PTR);
    *len = 0;
    *vartype = VAR_TYP_NONE;
    *name = nullptr;
    *namelen = 0;
    *value = nullptr;
    // Leading blanks are counted in *len but not in the name: for "  $ab" the results are len 5
    // and namelen 2.
    const xmlChar *p = line;
    while (*p && xml_isspace(*p)) {
        ++p;
    }
    // Text that is no reference is not an error. It returns NO_ERR with the outputs cleared, so
    // callers tell the cases apart by a zero length or a null name.
    if (*p != '$') {
        return NO_ERR;
    }
    ++p;
    bool global = false;
    // A second '$' asks for the shared queues only, skipping local variables: "$$x" passes over a
    // local x.
    if (*p == '$') {
        global = true;
        ++p;
    }
    var_type_t kind = global ? VAR_TYP_GLOBAL : VAR_TYP_LOCAL;
    const xmlChar *start = p;
    // Positional parameters exist only on the right side, with a single '$' and a single digit.
    // The name is then that one digit, so "$1abc" gives len 2 and leaves "abc" to the caller.
    if (is_digit(*p)) {
        const xmlChar *q = p;
        while (is_digit(*q)) {
            ++q;
        }
        // "$1abc" names parameter 1; "$12" is no parameter at all.
        if (side != VAR_SIDE_RIGHT || global || q - p > 1) {
            return ERR_INVALID_VALUE;
        }
        p = start + 1;
    } else {
        if (!is_name_start(*p)) {
            return ERR_INVALID_NAME;
        }
        while (is_name_char(*p)) {
            ++p;
        }
        // Keeps the length within int, since messages cast it to int for "%.*s".
        if (static_cast<size_t>(p - start) > 0x7ffffffu) {
            return ERR_TOO_BIG;
        }
    }
    *len = static_cast<uint32_t>(p - line);
    *name = start;
    *namelen = static_cast<uint32_t>(p - start);
    runstack_context_t *cx = context(rcxt);
    // With no context the reference is still parsed, and the kind reported follows from the '$'
    // signs alone.
    if (!cx) {
        *vartype = kind;
        return NO_ERR;
    }
    // On the right side a plain "$x" falls back to the shared queues, and the kind reported is
    // then that of the variable found. On the left side there is no fallback, so assigning to "$x"
    // does not reach a global x. A missing variable returns NO_ERR with a null value.
    qmx_var_t *var = find_var_by_kind(cx, start, *namelen, kind);
    if (!var && side == VAR_SIDE_RIGHT && kind == VAR_TYP_LOCAL) {
        var = find_global(cx, start, *namelen);
        if (var) {
            kind = var->vartype;
        }
    } else if (var && kind == VAR_TYP_GLOBAL) {
        kind = var->vartype;
    }
    *vartype = kind;
    *value = var ? var->val : nullptr;
    return NO_ERR;
}

// Checks the arguments for expand_text. Success means val was set; INFO_OPERATION_SKIPPED means
// there was nothing to expand or it could not be done, and the caller decides what to do with the
// literal text.
status_t extend_string_with_vars(runstack_context_t *rcxt, const xmlChar *text, val_value_t *val,
                                 obj_template_t *obj) {
    if (!val) {
        return ERR_INVALID_VALUE;
    }
    if (!text) {
        return INFO_OPERATION_SKIPPED;
    }
    return expand_text(rcxt, text, val, obj);
}

// Builds the value of obj from a script's right side, either into the caller's val or into a new
// one. The first character picks the form: '@' a file, a quote a literal, "[<" inline XML, '$' a
// reference, anything else plain text. Null with *res at NO_ERR means that a top-level bare name
// was left to the caller.
val_value_t *var_script_val(runstack_context_t *rcxt, obj_template_t *parentobj, obj_template_t *obj,
                            val_value_t *val, const xmlChar *strval, boolean istop, val_value_t *fixedval,
                            status_t *res) {
    QMX_RET_IF_MISSING(!rcxt || !obj || !res, nullptr);
    *res = NO_ERR;
    const bool complex = is_complex_obj(obj);
    val_value_t *made = nullptr;
    // A fixed value for a simple object is returned as a clone, so it cannot be combined with a
    // target the caller already holds. When text is given as well, the text is used.
    if (fixedval && !complex) {
        if (val) {
            *res = ERR_OPERATION_NOT_SUPPORTED;
            return nullptr;
        }
        if (!strval) {
            val_value_t *copy = val_clone(fixedval);
            *res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
            return copy;
        }
    }
    if (!val) {
        obj_template_t *from = obj;
        // Choices and cases have no instance of their own, so the new value is made from the
        // parent object and the chosen content goes below it.
        if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE) {
            if (!parentobj) {
                log_error("\nError: container parent not provided for complex type");
                *res = ERR_INVALID_VALUE;
                return nullptr;
            }
            from = parentobj;
        }
        val = made = new_value_of(from);
        if (!val) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
    }
    // made is null when the caller supplied val, so a failure frees only what this call created
    // and never the caller's value.
    auto fail = [&](status_t status) -> val_value_t * {
        *res = status;
        val_free_value(made);
        return nullptr;
    };
    if (!strval) {
        // Only complex objects get here with a fixed value, since simple ones returned above. Its
        // clone becomes a child of val.
        if (fixedval) {
            val_value_t *copy = val_clone(fixedval);
            if (!copy) {
                return fail(ERR_INT_MALLOC_FAILED);
            }
            val_add_child(copy, val);
        } else if (complex) {
            if (!is_any_obj(obj)) {
                return fail(ERR_VAL_WRONG_DATA_TYPE);
            }
            const status_t sres = val_set_string(val, nullptr, X(""));
            if (sres != NO_ERR) {
                return fail(sres);
            }
        } else {
            const status_t sres = val_set_simval_obj(val, obj, nullptr);
            if (sres != NO_ERR) {
                return fail(sres);
            }
        }
        return val;
    }
    const uint32_t len = xml_strlen(strval);
    status_t sres = NO_ERR;
    if (strval[0] == '@') {
        sres = set_file_value(strval + 1, val);
    } else if (len >= 3 && !std::strncmp(C(strval), "\"\"\"", 3)) {
        sres = ERR_INVALID_VALUE;
    } else if (strval[0] == '"' || strval[0] == '\'') {
        const xmlChar quote = strval[0];
        // The length test matters for a lone quote: there the first and last character are the
        // same one, and len - 2 would wrap around. The inner test reads len - 2 only after closed
        // has proved it valid.
        const bool closed = len >= 2 && strval[len - 1] == quote;
        // Single-quoted text has no escapes, so another single quote inside it is refused.
        const bool inner = quote == '\'' && closed && std::memchr(strval + 1, '\'', len - 2) != nullptr;
        if (!closed || inner) {
            return fail(ERR_INVALID_VALUE);
        }
        const xmlChar *content = strval + 1;
        const uint32_t clen = len - 2;
        if (complex) {
            sres = is_any_obj(obj) ? set_text(val, nullptr, content, clen, FALSE) : ERR_OPERATION_FAILED;
        } else {
            const qmx_btype_t btyp = obj_get_basetype(obj);
            if ((btyp == QMX_BT_BINARY || btyp == QMX_BT_UNION) && rcxt->base64_input) {
                sres = val_set_simval_binary_b64(val, content, clen, TRUE);
            } else {
                // Escapes are processed for double quotes only; single-quoted content is stored as
                // written.
                sres = set_text(val, obj_get_typdef(obj), content, clen, quote == '"');
            }
        }
    } else if (strval[0] == '[' && strval[1] == '<') {
        sres = set_inline_xml(strval, val);
    } else if (strval[0] == '$') {
        uint32_t used = 0;
        var_type_t vartype = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        uint32_t namelen = 0;
        val_value_t *found = nullptr;
        sres = var_parse_ref(rcxt, strval, VAR_SIDE_RIGHT, &used, &vartype, &name, &namelen, &found);
        if (sres == NO_ERR && found) {
            // When the reference covers all of strval, the variable is taken over with its type.
            // With more text behind it, as in "$x/y", where used is 2 and len is 4, only a string
            // target can hold the result.
            if (used == len) {
                sres = set_val_from_var(obj, found, val);
            } else if (is_string_val(val)) {
                sres = extend_string_with_vars(rcxt, strval, val, obj);
            }
        } else if (sres == NO_ERR) {
            // An unknown variable in a string target leaves the text as a literal, so "$nosuch" is
            // stored as those characters. Other types cannot hold that text and report the missing
            // variable.
            if (is_string_val(val)) {
                if (extend_string_with_vars(rcxt, strval, val, obj) != NO_ERR) {
                    sres = set_plain_text(rcxt, obj, val, strval, len);
                }
            } else {
                sres = ERR_VARIABLE_NOT_FOUND;
            }
        }
    } else if (istop && is_name_start(strval[0])) {
        val_free_value(made);
        return nullptr;
    } else if (obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST) {
        // Any result but success falls back to the literal text. For "cost$" the parser finds no
        // name after the '$', and the text is stored unchanged.
        if (extend_string_with_vars(rcxt, strval, val, obj) == NO_ERR) {
            log_debug4("\nExtension result for '%s'\n '%s'", C(strval),
                       is_string_val(val) && val->v.str ? C(val->v.str) : "");
        } else {
            sres = set_plain_text(rcxt, obj, val, strval, len);
        }
    } else if (is_any_obj(obj)) {
        sres = val_set_string(val, nullptr, strval);
    } else {
        sres = ERR_WRONG_DATA_TYPE;
    }
    if (sres != NO_ERR) {
        return fail(sres);
    }
    return val;
}

// Registers var_script_val as the script value function; var_uninstall clears the registration
// again.
void var_install(void) {
    var_set_script_val_fn(var_script_val);
}

void var_uninstall(void) {
    var_set_script_val_fn(nullptr);
}

// Like var_script_val, but it always makes a new value that the caller owns, and obj may be null,
// which means a generic string or, for triple-quoted data, a generic any object. Null with *res at
// NO_ERR is the bare top-level word left to the caller.
val_value_t *var_check_script_val(runstack_context_t *rcxt, obj_template_t *obj, const xmlChar *strval,
                                  boolean istop, boolean unescape, var_xml_loader_fn_t xml_loader,
                                  status_t *res) {
    QMX_RET_IF_MISSING(!rcxt || !strval || !res, nullptr);
    *res = NO_ERR;
    if (strval[0] == '$') {
        uint32_t used = 0;
        var_type_t vartype = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        uint32_t namelen = 0;
        val_value_t *found = nullptr;
        *res = var_parse_ref(rcxt, strval, VAR_SIDE_RIGHT, &used, &vartype, &name, &namelen, &found);
        if (*res != NO_ERR) {
            return nullptr;
        }
        if (!found) {
            *res = ERR_DEFINITION_NOT_FOUND;
            return nullptr;
        }
        // The variable keeps its own value; the clone is the caller's to free.
        val_value_t *copy = val_clone(found);
        *res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
        return copy;
    }
    if (!std::strncmp(C(strval), "\"\"\"", 3)) {
        obj_template_t *useobj = obj ? obj : qmx_get_gen_any();
        if (!useobj || !qmx_obj_is_data_or_rpcio(useobj)) {
            *res = ERR_OPERATION_NOT_SUPPORTED;
            return nullptr;
        }
        const xmlChar *start = strval + 3;
        while (*start && xml_isspace(*start)) {
            ++start;
        }
        const char *close = std::strstr(C(start), "\"\"\"");
        // An empty body is refused here, which also makes reading content[0] below meaningful.
        if (!close || close == C(start)) {
            *res = ERR_INVALID_VALUE;
            return nullptr;
        }
        const std::string content(C(start), close - C(start));
        val_value_t *result = nullptr;
        // The first character after the blanks decides the format: '<' goes to the XML loader the
        // caller supplied, '{' to the JSON parser. Anything else is invalid.
        if (content[0] == '<') {
            if (!xml_loader) {
                *res = ERR_OPERATION_FAILED;
                return nullptr;
            }
            result = xml_loader(useobj, X(content.c_str()), res);
        } else if (content[0] == '{') {
            dlq_hdr_t retQ;
            dlq_createSQue(&retQ);
            *res = json_parse_buffer(X(content.c_str()), useobj, &retQ, TRUE);
            // The parser can return several values. The first is the result and the rest are
            // freed, so that nothing stays behind in the local queue.
            result = dlq_dequeRec<val_value_t>(&retQ);
            if (!dlq_isEmpty(&retQ)) {
                log_debug("\nIgnoring extra JSON inline data values");
            }
            while (auto *extra = dlq_dequeRec<val_value_t>(&retQ)) {
                val_free_value(extra);
            }
        } else {
            *res = ERR_INVALID_VALUE;
            return nullptr;
        }
        if (*res != NO_ERR) {
            val_free_value(result);
            return nullptr;
        }
        if (!result) {
            *res = ERR_OPERATION_FAILED;
        }
        return result;
    }
    if (istop && is_name_start(strval[0])) {
        return nullptr;
    }
    obj_template_t *useobj = obj ? obj : qmx_get_gen_string();
    if (!useobj) {
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    val_value_t *val = new_value_of(useobj);
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    if (strval[0] == '@') {
        *res = set_file_value(strval + 1, val);
    } else if (strval[0] == '\'') {
        // Content runs to the next quote, or to the end of the text if there is none: both 'abc'
        // and 'abc without its closing quote give abc. This is more lenient than var_script_val,
        // which refuses the unclosed form.
        const xmlChar *end = X(std::strchr(C(strval + 1), '\''));
        const uint32_t clen = end ? static_cast<uint32_t>(end - strval - 1) : xml_strlen(strval + 1);
        *res = set_text(val, nullptr, strval + 1, clen, FALSE);
    } else if (strval[0] == '"' && unescape) {
        std::string plain;
        *res = unescape_quoted(strval + 1, &plain);
        if (*res == NO_ERR) {
            *res = set_string(val, plain);
        }
    } else if (strval[0] == '"') {
        const xmlChar *end = X(std::strchr(C(strval + 1), '"'));
        const uint32_t clen = end ? static_cast<uint32_t>(end - strval - 1) : xml_strlen(strval + 1);
        *res = set_text(val, nullptr, strval + 1, clen, FALSE);
    } else if (strval[0] == '[' && strval[1] == '<') {
        *res = set_inline_xml(strval, val);
    } else if (!is_complex_obj(useobj)) {
        *res = val_set_simval_obj(val, useobj, strval);
    } else {
        // Plain text cannot fill a complex object, so the result becomes a generic string. The
        // message reads the name of val and so has to come before val is freed.
        if (qmx_warning_enabled(WARN_CHANGING_OBJECT_TYPE_TO_STRING)) {
            const char *form = qmx_warning_elevated(WARN_CHANGING_OBJECT_TYPE_TO_STRING)
                                   ? "\nError: changing object type from '%s' to 'string' for var '%s'"
                                   : "\nWarning: changing object type from '%s' to 'string' for var '%s'";
            log_warn(form, C(obj_get_typestr(useobj)), val->name ? C(val->name) : "");
        }
        obj_template_t *genstr = qmx_get_gen_string();
        val_free_value(val);
        val = genstr ? new_value_of(genstr) : nullptr;
        *res = val ? val_set_string(val, nullptr, strval) : ERR_INT_MALLOC_FAILED;
    }
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// Copies a variable's content into val as the kind of obj requires. The variable is never changed,
// since children are moved out of a clone. val stays the same node, so the caller's pointer to it
// remains valid.
status_t set_val_from_var(obj_template_t *obj, const val_value_t *varval, val_value_t *val) {
    QMX_RET_IF_MISSING(!obj || !varval || !val, ERR_INT_NULL_PTR);
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA: {
            if (typ_is_simple(varval->btyp)) {
                return replace_with_copy(varval, val);
            }
            val_value_t *copy = val_clone(varval);
            if (!copy) {
                return ERR_INT_MALLOC_FAILED;
            }
            const xmlChar *modname = obj_get_mod_name(obj);
            // For this one object the clone is added whole as a child, which keeps the variable's
            // own node and name. In all other cases only its children are moved over.
            if (modname && !xml_strcmp(modname, X("ravav-evu")) &&
                !xml_strcmp(obj_get_name(obj), X("value"))) {
                val_add_child(copy, val);
                return NO_ERR;
            }
            val_move_children(copy, val);
            val_free_value(copy);
            // The type is set explicitly because val may have been another type before it received
            // children.
            val->btyp = QMX_BT_CONTAINER;
            return NO_ERR;
        }
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_LIST: {
            if (varval->btyp != val->btyp) {
                return ERR_VAL_WRONG_DATA_TYPE;
            }
            val_value_t *copy = val_clone(varval);
            if (!copy) {
                return ERR_INT_MALLOC_FAILED;
            }
            val_move_children(copy, val);
            val_free_value(copy);
            // A list finds its entries through index chains built from its keys. The keys may have
            // just arrived with the moved children, so the chains are built afterwards.
            return obj->kind == OBJ_KIND_LIST ? val_build_index_chains(val) : NO_ERR;
        }
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST:
            return copy_simple_content(varval, val);
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_CASE:
            return set_from_choice(obj, varval, val);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// Walks the tree depth first and replaces the variable expressions kept on simple nodes with the
// values they refer to, checked by each node's own type. A null context means the default one,
// through var_parse_ref.
status_t var_replace_subtree(runstack_context_t *rcxt, val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        if (!typ_is_simple(child->btyp)) {
            res = var_replace_subtree(rcxt, child);
            if (res != NO_ERR) {
                return res;
            }
            continue;
        }
        const xmlChar *expr = val_get_varexpr(child);
        if (!expr) {
            continue;
        }
        log_debug3("\nvar: Check replace varexpr '%s' for '%s'", C(expr), C(child->name));
        uint32_t used = 0;
        var_type_t vartype = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        uint32_t namelen = 0;
        val_value_t *found = nullptr;
        res = var_parse_ref(rcxt, expr, VAR_SIDE_RIGHT, &used, &vartype, &name, &namelen, &found);
        if (res != NO_ERR || !found) {
            log_debug2("\nvar: cannot find variable '%s' (%s)", C(expr), status_text(res));
        } else {
            log_debug2("\nvar: Found variable '%s' for '%s'", C(expr), C(child->name));
        }
        // When the variable was not found, the node's own type decides instead, and the expression
        // text itself is used as the value below. A string leaf accepts that text, while a number
        // type can refuse it.
        const qmx_btype_t btyp = found ? found->btyp : child->btyp;
        if (!typ_is_simple(btyp)) {
            log_debug("\nvar: skip complex variable '%s'", C(expr));
            continue;
        }
        std::string text;
        // An empty type has no text, so the string stays empty.
        if (btyp != QMX_BT_EMPTY) {
            if (found) {
                xmlChar *printed = val_make_sprintf_string(found);
                if (!printed) {
                    res = ERR_INT_MALLOC_FAILED;
                    continue;
                }
                text = C(printed);
                qmx_mem_free(printed);
            } else {
                text = C(expr);
            }
        }
        res = val_set_simval_obj(child, child->obj, X(text.c_str()));
        // The expression is cleared only once the value has been accepted; after a refusal the
        // node still carries it.
        if (res == NO_ERR) {
            val_clear_varexpr(child);
        }
    }
    return res;
}

// Whether text counts as a variable expression, which needs data templates to be enabled. "$abc"
// returns TRUE with *hasvar TRUE, "$(abc" returns TRUE with *hasvar FALSE, and "$1" or a lone "$"
// returns FALSE.
boolean var_string_is_var_expr(const xmlChar *text, uint32_t len, boolean *hasvar) {
    QMX_RET_IF_MISSING(!text || !hasvar, FALSE);
    *hasvar = FALSE;
    if (!qmx_get_use_data_templates() || len < 2 || text[0] != '$' || is_digit(text[1])) {
        return FALSE;
    }
    *hasvar = text[1] != '(';
    return TRUE;
}

// The cookie must be a run stack context, as it is cast without a check. Only the shared queues
// are searched, not locals or parameters, and the result is the variable's own value, not a copy.
val_value_t *var_lookup(void *cookie, const xmlChar *name, uint32_t namelen) {
    if (!qmx_get_use_data_templates() || !cookie || !name) {
        return nullptr;
    }
    qmx_var_t *var = var_find_global(static_cast<runstack_context_t *>(cookie), name, namelen, 0);
    return var ? var->val : nullptr;
}
