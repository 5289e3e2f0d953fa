/*
 * Reads a brace-structured parameter text into a value tree, guided by the object definitions of
 * the value being filled. The input is tokenized into a chain first and then walked through one
 * shared cursor, the chain's current token. The item named like the target's object is found, and
 * every parameter in its block is built as a separate value before it is placed in the target.
 * Blocks recurse through parse_node_depth, while leaves end in parse_simple_val. Routines leave
 * the cursor on the last token they used, so a caller advances before reading on. Parameters
 * placed before an error stay in the target.
 */
#include "conf.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log.h"
#include "obj_access.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_diag.h"
#include "qmx_file.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

// Stands in for a password whatever its length, so the log does not show how long the real text
// is.
constexpr const char *kMasked = "****";
// A value after environment replacement holds at most this many characters.
constexpr size_t kMaxEnvText = 16383;
// Compared with the name alone, without "$(" and ")": 64 characters pass, 65 do not.
constexpr size_t kMaxEnvName = 64;

// Gives an empty string instead of null, so the result can go straight into a %s format or a name
// comparison.
const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "";
}

// The result is a new string. Where its c_str() is passed to a log call directly, the temporary
// lives until that call has returned.
std::string shown_text(const obj_template_t *obj, std::string_view text) {
    return (obj && obj_is_password(obj)) ? std::string(kMasked) : std::string(text);
}

// ---- tokens

bool at_newline(const tk_token_t *tk) {
    return tk && tk->typ == TK_TT_NEWLINE;
}

// The next token that is not a line end; NULL at the end of the file.
tk_token_t *advance_skip_newlines(tk_chain_t *tkc) {
    tk_token_t *tk = tk_advance(tkc);
    // A null token does not count as a newline, so the loop stops at the end of the file and the
    // caller gets the null.
    while (at_newline(tk)) {
        tk = tk_advance(tkc);
    }
    return tk;
}

// A null token gives false, so callers can test for a name without checking for the end of the
// file first.
bool is_name_token(const tk_token_t *tk) {
    return tk && tk->typ == TK_TT_TSTRING;
}

// Wider than is_name_token: key values may also be numbers, other string tokens or the two VARBIND
// types.
bool is_key_token(const tk_token_t *tk) {
    return tk && (tk_type_is_string(tk->typ) || tk_type_is_num(tk->typ) || tk->typ == TK_TT_VARBIND ||
                  tk->typ == TK_TT_QVARBIND);
}

// Hands the given status back after reporting it, so that a caller can report and return in one
// statement.
status_t expect_err(tk_chain_t *tkc, status_t res, const char *expected) {
    qmx_conf_exp_err(tkc, res, expected);
    return res;
}

// ---- environment references in values

bool is_env_name(std::string_view name) {
    // The first character must be a letter or "_"; digits, "-" and "." may only follow. So "A-1"
    // passes while "1A" and an empty name fail. The casts are needed because isalpha and isalnum
    // are undefined for the negative values a plain char can hold.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
        return false;
    }
    for (char ch : name) {
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_')) {
            return false;
        }
    }
    return true;
}

// Asks only whether a ")" follows the first "$(", not whether the name is valid. An escaped
// "$$(X)" passes as well, and has to, because replace_env_refs is what drops the extra "$".
bool has_env_reference(std::string_view text) {
    size_t open = text.find("$(");
    return open != std::string_view::npos && text.find(')', open + 2) != std::string_view::npos;
}

// One $(NAME) reference, appended to out in its replaced form. An invalid or over-long name
// stays as written: dropping it would silently change the value.
void replace_one(std::string_view ref, std::string_view name, const std::string &shown, std::string *out) {
    if (name.size() > kMaxEnvName) {
        log_debug("\nInvalid environment variable name length (%u) found in string '%s'",
                  static_cast<unsigned>(name.size()), shown.c_str());
        out->append(ref);
        return;
    }
    if (!is_env_name(name)) {
        log_debug("\nInvalid environment variable name found in string '%s'", shown.c_str());
        out->append(ref);
        return;
    }
    // getenv needs a terminated string, which a view into the token text does not provide.
    const std::string varname(name);
    if (const char *value = std::getenv(varname.c_str())) {
        log_debug2("\nconf: Replacing env-var '%s'", varname.c_str());
        out->append(value);
        return;
    }
    // Nothing is appended, so with X unset "a$(X)b" becomes "ab". A variable that is set but empty
    // gives the same text without the warning.
    log_warn("\nWarning: environment variable '%s' is not set, using an empty string", varname.c_str());
}

// Builds out in one pass from left to right, with pos at the first character not yet handled. With
// N set to 5, "a$(N)b" has open 1 and close 4: "a" and "5" are appended, pos becomes 5 and "b"
// follows. Inserted values are not scanned again, so a "$(" inside a variable's value stays plain
// text.
status_t replace_env_refs(std::string_view text, const obj_template_t *obj, std::string *out) {
    const std::string shown = shown_text(obj, text);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find("$(", pos);
        // Without a "$(" close takes over npos from open, so the one test below covers both a
        // missing start and a missing end. The remaining text is then copied as it is.
        size_t close = open == std::string_view::npos ? open : text.find(')', open + 2);
        if (close == std::string_view::npos) {
            out->append(text.substr(pos));
            break;
        }
        // The open > pos test also keeps open - 1 from wrapping around when the text begins with
        // "$(".
        if (open > pos && text[open - 1] == '$') {
            // "$$(" is the two characters "$(", no reference
            out->append(text.substr(pos, open - 1 - pos));
            out->append("$(");
            // Only "$(" has been passed, so the name and ")" are copied later as ordinary text and
            // "$$(X)" ends up as "$(X)". A real reference after the escape is still found: in
            // "$$(a$(N))" the inner one is replaced.
            pos = open + 2;
            continue;
        }
        out->append(text.substr(pos, open - pos));
        replace_one(text.substr(open, close + 1 - open), text.substr(open + 2, close - open - 2), shown, out);
        pos = close + 1;
        // Ends the loop early once the result is too long. The test after the loop decides,
        // because text copied by the break above or after an escape does not pass here. 16383
        // characters are accepted, 16384 are not.
        if (out->size() > kMaxEnvText) {
            break;
        }
    }
    if (out->size() > kMaxEnvText) {
        log_error("\nError: Environment variable replacement for '%s' failed (%s)", shown.c_str(),
                  status_text(ERR_SYS_BUFFER_OVERFLOW_ERROR));
        log_error("\nError: '%s' cannot be set to '%s'", name_of(obj), shown.c_str());
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return NO_ERR;
}

// ---- simple values

status_t set_simple(val_value_t *val, obj_template_t *obj, const xmlChar *text) {
    if (obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA) {
        // Content of an any node given on one line is kept as a string.
        obj_template_t *genstr = qmx_get_gen_string();
        // The generic string lends only its type; the name, the namespace and the object of the
        // value remain those of the any node.
        typ_def_t *typdef = genstr ? obj_get_typdef(genstr) : nullptr;
        if (!typdef) {
            return ERR_INT_NULL_PTR;
        }
        status_t res = val_set_simval(val, typdef, obj_get_nsid(obj), obj_get_name(obj), text);
        val->obj = obj;
        return res;
    }
    if (typ_def_t *typdef = obj_get_typdef(obj)) {
        return val_set_simval(val, typdef, obj_get_nsid(obj), obj_get_name(obj), text);
    }
    // An object without a type definition takes the text as a plain string.
    return val_set_string(val, obj_get_name(obj), text);
}

// The line end a value must be followed by. What stands there instead may be the rest of an
// unquoted password.
status_t expect_line_end(tk_chain_t *tkc, const obj_template_t *obj) {
    // Success leaves the cursor on the newline. If the chain ends right after the value, the
    // status is returned without an expected-token report.
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    if (!at_newline(tk)) {
        log_error("\nError: conf token '%s' unexpected",
                  shown_text(obj, tk->val ? std::string_view(to_char(tk->val)) : std::string_view()).c_str());
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "\\n");
    }
    return NO_ERR;
}

}  // namespace

// Reads one value and requires its line to end there. parse_node_depth passes FALSE when it has
// already fetched the token while looking for a bracket. On success the cursor stands on the
// newline.
status_t parse_simple_val(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean advance) {
    QMX_RET_IF_MISSING(!tkc || !obj || !val, ERR_INT_NULL_PTR);
    tk_token_t *tk = advance ? tk_advance(tkc) : tk_cur_token(tkc);
    if (!tk) {
        return ERR_EOF_REACHED;
    }
    // A name alone on its line, or a token of length 0, passes a null text to set_simple, which
    // leaves it to the setter whether the object accepts that.
    const bool no_text = at_newline(tk) || !tk->val || tk->len == 0;
    std::string_view text = no_text ? std::string_view() : std::string_view(to_char(tk->val), tk->len);
    std::string replaced;
    // A TK_TT_SQSTRING token is exempt, so a "$(" in it is kept as written.
    const bool replace = !no_text && tk->typ != TK_TT_SQSTRING && has_env_reference(text);
    if (replace) {
        status_t res = replace_env_refs(text, obj, &replaced);
        if (res != NO_ERR) {
            return res;
        }
        text = replaced;
    }
    // The setter gets a pointer into replaced, or into the token when nothing was replaced, so
    // both must stay alive during the call.
    const xmlChar *setval = no_text ? nullptr : (replace ? to_xml(replaced.c_str()) : tk->val);
    status_t res = set_simple(val, obj, setval);
    if (res != NO_ERR) {
        // Shows the token as it was written, not the replaced text, so values from the environment
        // do not reach this message. With no text an empty view is used, since tk->val may be
        // null.
        log_error("\nError: '%s' cannot be set to '%s'", name_of(obj),
                  shown_text(obj, no_text ? std::string_view() : std::string_view(to_char(tk->val), tk->len))
                      .c_str());
        return expect_err(tkc, res, obj_get_basetype(obj) == QMX_BT_EMPTY ? "empty" : "simple value string");
    }
    // If the newline itself was the value token, the line has already ended. Advancing again would
    // take the name on the next line for trailing text.
    return at_newline(tk) ? NO_ERR : expect_line_end(tkc, obj);
}

namespace {

// Declared ahead because nodes and blocks call each other: parse_node_depth, read_block,
// read_block_child and back again.
status_t parse_node_depth(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic,
                          uint32_t depth);

// Takes over child in both cases: the parent holds it on success and it is freed on failure. The
// caller must not free it afterwards.
status_t add_child(val_value_t *child, val_value_t *parent) {
    status_t res = val_child_add(child, parent);
    if (res != NO_ERR) {
        val_free_value(child);
    }
    return res;
}

// ---- list keys

status_t read_keys(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val) {
    // Keys stand between the list's name and its block, one token each in the order of keyQ. A
    // list with two keys reads "name 1 2 {". Newlines before a key are skipped, and key text gets
    // no environment replacement.
    for (auto *key = dlq_firstRec<obj_key_t>(&obj->def.list->keyQ); key; key = dlq_nextRec(key)) {
        tk_token_t *tk = advance_skip_newlines(tkc);
        if (!tk) {
            return expect_err(tkc, ERR_EOF_REACHED, "index value");
        }
        if (!is_key_token(tk)) {
            return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "index value");
        }
        status_t res = NO_ERR;
        val_value_t *keyval = val_make_simval_obj(key->keyobj, tk->val, &res);
        if (!keyval) {
            return expect_err(tkc, res, "index value");
        }
        keyval->nsid = obj_get_nsid(obj);
        res = add_child(keyval, val);
        if (res != NO_ERR) {
            return res;
        }
    }
    // Runs once all keys are children of val. replaced_child later compares entries by their
    // index.
    return val_gen_index_chain(obj, val);
}

// ---- blocks

// The object of a generic child: a block makes a container, a value alone on its line a string.
obj_template_t *generic_child_object(tk_chain_t *tkc) {
    // Decides by looking ahead while the cursor stays on the child's name. "a {" gives a
    // container, "a" and "a 5" give a string, and "a 5 6" gives null, which read_block_child
    // reports as an unknown definition.
    const tk_type_t next = tk_next_typ(tkc);
    if (next == TK_TT_LBRACE) {
        return qmx_get_gen_struct();
    }
    if (next == TK_TT_NEWLINE || next == TK_TT_NONE) {
        return qmx_get_gen_string();
    }
    const tk_type_t after = tk_next_typ2(tkc);
    return (after == TK_TT_NEWLINE || after == TK_TT_NONE) ? qmx_get_gen_string() : nullptr;
}

// The outcome of resolving a name in a block. A null obj means there is no definition; generic
// means the value must take its name from the file and that its children are generic too.
struct block_child_t {
    obj_template_t *obj = nullptr;
    bool generic = false;
};

// Below a root object the name is looked up with qmx_find_any_object. In generic content or an any
// node the form of the line decides instead of the name. Elsewhere the name must be a child of
// obj.
block_child_t block_child_object(tk_chain_t *tkc, obj_template_t *obj, boolean generic) {
    const xmlChar *name = TK_CUR_VAL(tkc);
    if (obj_is_root(obj)) {
        return {qmx_find_any_object(name), false};
    }
    if (generic || obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA) {
        return {generic_child_object(tkc), true};
    }
    return {obj_find_child(obj, nullptr, name), false};
}

// Turns one line of a bracket block into a child string. The name is the same for each line, and a
// token without text becomes an empty string.
status_t read_raw_line(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val) {
    tk_token_t *tk = tk_cur_token(tkc);
    if (!tk || tk->typ != TK_TT_RSTRING) {
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "raw line");
    }
    val_value_t *line = val_make_string(obj_get_nsid(obj), to_xml("string"), tk->val ? tk->val : to_xml(""));
    if (!line) {
        return ERR_INT_MALLOC_FAILED;
    }
    return add_child(line, val);
}

status_t read_block_child(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic,
                          uint32_t depth) {
    tk_token_t *tk = tk_cur_token(tkc);
    if (!is_name_token(tk)) {
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "identifier string");
    }
    block_child_t child = block_child_object(tkc, obj, generic);
    if (!child.obj) {
        return expect_err(tkc, ERR_DEFINITION_NOT_FOUND, "identifier string");
    }
    val_value_t *childval = val_new_value();
    if (!childval) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(childval, child.obj);
    // The generic object knows nothing of the name in the file, so that name is put on the value
    // after the template has been applied.
    if (child.generic) {
        val_set_name(childval, tk->val, tk->len);
        childval->nsid = 0;
    }
    status_t res = parse_node_depth(tkc, child.obj, childval, child.generic, depth);
    if (res != NO_ERR) {
        val_free_value(childval);
        return res;
    }
    return add_child(childval, val);
}

status_t read_block(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic, uint32_t depth) {
    // Read before the loop moves the cursor off the opening token; it also fixes which closing
    // token ends the block.
    const bool raw = TK_CUR_TYP(tkc) == TK_TT_LBRACK;
    // Bounds the recursion, and with it the stack a deeply nested file can use. Depth 256 is still
    // read, and 257 is refused before any of its content.
    if (depth > CONF_MAX_DEPTH) {
        return expect_err(tkc, ERR_TOO_BIG, nullptr);
    }
    for (;;) {
        tk_token_t *tk = advance_skip_newlines(tkc);
        if (!tk) {
            return expect_err(tkc, ERR_EOF_REACHED, raw ? "right bracket" : "right brace");
        }
        if (tk->typ == (raw ? TK_TT_RBRACK : TK_TT_RBRACE)) {
            return NO_ERR;
        }
        status_t res =
            raw ? read_raw_line(tkc, obj, val) : read_block_child(tkc, obj, val, generic, depth + 1);
        if (res != NO_ERR) {
            return res;
        }
    }
}

bool is_simple_object(obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST;
}

status_t parse_node_depth(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic,
                          uint32_t depth) {
    // The kind of object sets the form: a list reads its keys and then a block, a leaf or
    // leaf-list reads one value and is done, and other kinds go straight to the block.
    if (obj->kind == OBJ_KIND_LIST) {
        status_t res = read_keys(tkc, obj, val);
        if (res != NO_ERR) {
            return res;
        }
    } else if (is_simple_object(obj)) {
        return parse_simple_val(tkc, obj, val, TRUE);
    }
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        return expect_err(tkc, ERR_EOF_REACHED, "left brace");
    }
    if (tk->typ != TK_TT_LBRACE && tk->typ != TK_TT_LBRACK) {
        // An any node may have a single value in place of a block. Its token is already the
        // current one, hence FALSE.
        if (obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA) {
            return parse_simple_val(tkc, obj, val, FALSE);
        }
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "left brace");
    }
    return read_block(tkc, obj, val, generic, depth);
}

}  // namespace

// Expects the cursor on the token before the value, normally the parameter's name, because the
// first step is to advance. The first block opened from here counts as depth 1.
status_t parse_node_val(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic) {
    QMX_RET_IF_MISSING(!tkc || !obj || !val, ERR_INT_NULL_PTR);
    return parse_node_depth(tkc, obj, val, generic, 1);
}

namespace {

// ---- the item and its parameters

// Passes over one top-level item: every token up to the "}" closing its first block.
bool skip_item(tk_chain_t *tkc) {
    // Counts open braces. For "a { b { } }" the count runs 1, 2, 1, 0 and the cursor stops on the
    // last brace. The open > 0 test passes over a "}" that comes before any "{" and keeps the
    // count from wrapping. False means the tokens ran out.
    uint32_t open = 0;
    for (tk_token_t *tk = tk_cur_token(tkc); tk; tk = tk_advance(tkc)) {
        if (tk->typ == TK_TT_LBRACE) {
            ++open;
        } else if (tk->typ == TK_TT_RBRACE && open > 0 && --open == 0) {
            return true;
        }
    }
    return false;
}

// Moves to the first item named like the object, and into its block.
status_t find_item(tk_chain_t *tkc, const char *objname, const char *filename) {
    for (;;) {
        tk_token_t *tk = advance_skip_newlines(tkc);
        if (is_name_token(tk) && xml_strcmp(tk->val, to_xml(objname)) == 0) {
            break;
        }
        // Other items are passed over whole, so a parameter inside them that has the wanted name
        // is not mistaken for the item. A file without the item gives a failure status, not an
        // empty success.
        if (!tk || !skip_item(tkc)) {
            log_debug("\nconf: object '%s' not found in file '%s'", objname, filename);
            return ERR_EOF_REACHED;
        }
    }
    log_debug2("\nconf: parsing parm '%s'", objname);
    // The opening brace may stand on a later line than the name.
    tk_token_t *tk = advance_skip_newlines(tkc);
    if (!tk) {
        return expect_err(tkc, ERR_EOF_REACHED, "left brace to start object");
    }
    if (tk->typ != TK_TT_LBRACE) {
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "left brace to start object");
    }
    return NO_ERR;
}

// A parameter already held in val supplies its own object; only otherwise is the definition
// searched for among the children of the set's object.
obj_template_t *parameter_object(val_value_t *val, const xmlChar *name) {
    const xmlChar *modname = obj_get_mod_name(val->obj);
    if (val_value_t *held = val_find_child(val, modname, name)) {
        return held->obj;
    }
    return obj_find_child(val->obj, nullptr, name);
}

// For objects with any other occurrence, values are collected side by side instead of replacing
// one another.
bool single_instance(obj_template_t *obj) {
    const qmx_iqual_t iqual = obj_get_iqualval(obj);
    return iqual == QMX_IQUAL_ONE || iqual == QMX_IQUAL_OPT;
}

// The child a new value takes the place of, when there is one.
val_value_t *replaced_child(val_value_t *val, val_value_t *newval) {
    // Null means newval is added beside whatever is there: nothing of that name is held, the
    // object may occur more than once, or the held value has an index that newval does not match.
    val_value_t *held = val_find_child(val, obj_get_mod_name(newval->obj), newval->name);
    if (!held || !single_instance(newval->obj)) {
        return nullptr;
    }
    if (val_index_chain(held) && !val_index_match(held, newval)) {
        return nullptr;
    }
    return held;
}

// The printer masks passwords in the log.
void dump_at_debug2(val_value_t *val) {
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        val_dump_value(val, 2, LOG_DEBUG_DEBUG2);
    }
}

// Adds newval, or settles which of two values of a single parameter stays.
status_t place_value(val_value_t *val, val_value_t *newval, boolean keepvals) {
    // Takes over newval on every path. If val holds an explicit 1 and the file says 2, keepvals
    // leaves 1 and otherwise 2 replaces it. A held value marked VAL_FL_DEFSET gives way in both
    // cases and without a message. The warning setting affects only the log, not which value
    // stays.
    val_value_t *held = replaced_child(val, newval);
    if (held && !(held->flags & VAL_FL_DEFSET)) {
        const bool report = qmx_warning_enabled(WARN_CONF_FILE_PARM_ALREADY_EXISTS);
        if (keepvals) {
            if (report) {
                log_warn("\nWarning: Parameter '%s' already exists. Not using new value\n",
                         to_char(newval->name));
                dump_at_debug2(newval);
            }
            val_free_value(newval);
            return NO_ERR;
        }
        if (report) {
            log_info("\nconf: Parameter '%s' already exists. Overwriting with new value\n",
                     to_char(newval->name));
            dump_at_debug2(newval);
        }
    }
    if (held) {
        // Unlinked before it is freed, so that val never refers to released memory.
        val_remove_child(held);
        val_free_value(held);
    }
    return add_child(newval, val);
}

status_t read_parameter(tk_chain_t *tkc, val_value_t *val, boolean keepvals) {
    tk_token_t *tk = tk_cur_token(tkc);
    if (!is_name_token(tk)) {
        return expect_err(tkc, ERR_WRONG_TOKEN_TYPE, "parameter name");
    }
    obj_template_t *obj = parameter_object(val, tk->val);
    if (!obj) {
        // An unknown name ends the reading of the item, not just of this line.
        log_error("\nError: parameter '%s' not found", to_char(tk->val));
        return ERR_UNKNOWN_PARAMETER;
    }
    val_value_t *newval = val_new_value();
    if (!newval) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(newval, obj);
    // Depth 2, because the item's own block is the first. The value is read completely before
    // place_value touches val, so a faulty parameter leaves an earlier value of the same name in
    // place.
    status_t res = parse_node_depth(tkc, obj, newval, FALSE, 2);
    if (res != NO_ERR) {
        val_free_value(newval);
        return res;
    }
    return place_value(val, newval, keepvals);
}

status_t read_parameters(tk_chain_t *tkc, val_value_t *val, boolean keepvals) {
    // Starts with the cursor on the item's opening brace and stops at its closing one. Items
    // further on in the file are not read.
    for (;;) {
        tk_token_t *tk = advance_skip_newlines(tkc);
        if (!tk) {
            return expect_err(tkc, ERR_EOF_REACHED, "right brace");
        }
        if (tk->typ == TK_TT_RBRACE) {
            return NO_ERR;
        }
        status_t res = read_parameter(tkc, val, keepvals);
        if (res != NO_ERR) {
            return res;
        }
    }
}

// A file name starting with "~", "." or "$" is expanded; others are used as given.
xmlChar *expanded_path(const xmlChar *filespec, status_t *res) {
    *res = NO_ERR;
    if (filespec[0] == '~' || filespec[0] == '.' || filespec[0] == '$') {
        return qmx_get_source(filespec, res);
    }
    // Copied although nothing changes, so the caller can free the result the same way as an
    // expanded path.
    xmlChar *copy = xml_strdup(filespec);
    *res = copy ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return copy;
}

status_t read_open_file(FILE *fp, const char *path, const xmlChar *statusname, val_value_t *val,
                        boolean keepvals) {
    log_debug("\nLoading %s from '%s'", to_char(statusname), path);
    return conf_parse_val_from_file(fp, path, val, keepvals);
}

}  // namespace

// The object of val supplies the item name to look for, so it must be set. Each stage runs only if
// the one before it succeeded, and the chain is freed whatever the outcome. fp stays open; closing
// it is up to the caller.
status_t conf_parse_val_from_file(FILE *fp, const char *filename, val_value_t *val, boolean keepvals) {
    QMX_RET_IF_MISSING(!fp || !val || !val->obj, ERR_INT_NULL_PTR);
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The chain is not dumped: a profile holds passwords.
    tk_setup_chain_conf(tkc, fp, filename);
    status_t res = tk_tokenize_input(tkc, nullptr);
    if (res == NO_ERR) {
        res = find_item(tkc, name_of(val->obj), filename ? filename : "");
    }
    if (res == NO_ERR) {
        res = read_parameters(tkc, val, keepvals);
    }
    tk_free_chain(tkc);
    return res;
}

status_t conf_parse_val_from_filespec_ex(const xmlChar *filespec, const xmlChar *statusname, val_value_t *val,
                                         boolean keepvals, boolean fileerr, boolean *opened) {
    if (!filespec || !statusname || !val || !opened) {
        return ERR_INVALID_VALUE;
    }
    *opened = FALSE;
    if (!*filespec) {
        log_error("\nError: no config file name specified");
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    xmlChar *path = expanded_path(filespec, &res);
    if (!path) {
        return res;
    }
    log_debug("\nAttempting to open .conf file: '%s'", to_char(path));
    FILE *fp = std::fopen(to_char(path), "r");
    if (!fp) {
        // Without fileerr, res keeps the status of the path expansion, so an absent optional file
        // passes as success and only *opened tells the difference.
        if (fileerr) {
            log_error("\nError: config file '%s' could not be opened", to_char(path));
            res = ERR_SYS_CANNOT_OPEN_FILE;
        }
        qmx_mem_free(path);
        return res;
    }
    *opened = TRUE;
    res = read_open_file(fp, to_char(path), statusname, val, keepvals);
    std::fclose(fp);
    // Freed only after the reading, because the tokenizer and the reports were given this same
    // string as the file name.
    qmx_mem_free(path);
    if (res != NO_ERR) {
        log_error("\nError: invalid .conf file '%s' (%s)", to_char(filespec), status_text(res));
    }
    return res;
}

// Drops the opened flag. A caller that must tell an absent file from one that was read needs the
// _ex form.
status_t conf_parse_val_from_filespec(const xmlChar *filespec, val_value_t *val, boolean keepvals,
                                      boolean fileerr) {
    boolean opened = FALSE;
    return conf_parse_val_from_filespec_ex(filespec, to_xml("CLI parameters"), val, keepvals, fileerr,
                                           &opened);
}
