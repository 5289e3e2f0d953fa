#include "cli.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val_child.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"

namespace {

bool is_blank(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

cli_rawparm_t *new_rawparm(const char *name, boolean hasvalue, boolean islist) {
    if (!name) {
        return nullptr;
    }
    auto *parm = static_cast<cli_rawparm_t *>(qmx_mem_zalloc(sizeof(cli_rawparm_t)));
    if (!parm) {
        return nullptr;
    }
    parm->name = name;
    parm->hasvalue = hasvalue;
    parm->islist = islist;
    return parm;
}

bool is_name_start(char ch) {
    return std::isalpha(static_cast<unsigned char>(ch)) != 0 || ch == '_';
}

bool is_name_char(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '.' || ch == '_';
}

// Length of the part of a white-space-holding argument that may stay bare: up to two dashes,
// a parameter name, then "=" (blanks allowed before it) or the white space after the name.
// 0 when the argument does not start that way, and is then quoted whole.
size_t bare_prefix(std::string_view arg) {
    size_t pos = 0;
    while (pos < 2 && pos < arg.size() && arg[pos] == '-') {
        ++pos;
    }
    if (pos == arg.size() || !is_name_start(arg[pos])) {
        return 0;
    }
    while (pos < arg.size() && is_name_char(arg[pos])) {
        ++pos;
    }
    if (pos < arg.size() && arg[pos] == '=') {
        return pos + 1;
    }
    if (pos == arg.size() || !is_blank(arg[pos])) {
        return 0;
    }
    size_t after = pos;
    while (after < arg.size() && is_blank(arg[after])) {
        ++after;
    }
    return (after < arg.size() && arg[after] == '=') ? after + 1 : after;
}

bool needs_quotes(std::string_view arg) {
    bool has_blank = false;
    bool has_text = false;
    for (char ch : arg) {
        (is_blank(ch) ? has_blank : has_text) = true;
    }
    return has_blank && has_text;
}

// The quote that keeps the text one value: a double quote would end early at a double quote
// inside it, or be escaped by a final backslash. 0 when neither quote can hold it.
char quote_for(std::string_view text) {
    bool single_only = text.find('"') != std::string_view::npos || (!text.empty() && text.back() == '\\');
    if (!single_only) {
        return '"';
    }
    return text.find('\'') == std::string_view::npos ? '\'' : '\0';
}

status_t append_arg(char **out, std::string_view arg, int32_t mode) {
    if (mode == 2 || !needs_quotes(arg)) {
        *out = std::copy(arg.begin(), arg.end(), *out);
        return NO_ERR;
    }
    size_t keep = bare_prefix(arg);
    std::string_view rest = arg.substr(keep);
    char quote = quote_for(rest);
    if (!quote) {
        return ERR_INVALID_VALUE;
    }
    char *cur = std::copy(arg.begin(), arg.begin() + static_cast<ptrdiff_t>(keep), *out);
    *cur++ = quote;
    cur = std::copy(rest.begin(), rest.end(), cur);
    *cur++ = quote;
    *out = cur;
    return NO_ERR;
}

void log_raw_args(int argc, char *argv[]) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    log_debug2("\nCLI bootstrap: input parameters:");
    for (int i = 0; i < argc; ++i) {
        log_debug2("\n   arg%d: '%s'", i, argv[i] ? argv[i] : "");
    }
}

cli_rawparm_t *find_rawparm_n(std::string_view name, dlq_hdr_t *parmQ) {
    for (auto *parm = dlq_firstRec<cli_rawparm_t>(parmQ); parm; parm = dlq_nextRec(parm)) {
        if (name == parm->name) {
            return parm;
        }
    }
    return nullptr;
}

// Reads one value starting at *pos (white space already skipped); a quoted value loses
// its quotes.
std::string_view read_value(const char *buff, size_t len, size_t *pos) {
    size_t start = *pos;
    if (start < len && (buff[start] == '"' || buff[start] == '\'')) {
        const char quote = buff[start];
        ++start;
        size_t end = start;
        while (end < len && buff[end] != quote) {
            ++end;
        }
        *pos = end < len ? end + 1 : end;
        return {buff + start, end - start};
    }
    size_t end = start;
    while (end < len && !is_blank(buff[end])) {
        ++end;
    }
    *pos = end;
    return {buff + start, end - start};
}

status_t store_value(cli_rawparm_t *parm, std::string_view value) {
    qmx_mem_free(parm->value);
    parm->value = nullptr;
    qmx_free_list(parm->list);
    parm->list = nullptr;
    parm->value = xml_ch_strndup(value.data(), static_cast<uint32_t>(value.size()));
    if (!parm->value) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!parm->islist) {
        return NO_ERR;
    }
    parm->list = qmx_new_list(QMX_BT_SLIST);
    if (!parm->list) {
        return ERR_INT_MALLOC_FAILED;
    }
    log_debug2("\n%s: parm (%p) is xsdlist '%s'", "cli_parse_raw", static_cast<void *>(parm), parm->value);
    return qmx_set_list(QMX_BT_SLIST, to_xml(parm->value), parm->list);
}

size_t skip_blanks(const char *buff, size_t len, size_t pos) {
    while (pos < len && is_blank(buff[pos])) {
        ++pos;
    }
    return pos;
}

// One parameter (and its value) starting at *pos.
status_t scan_one(const char *buff, size_t len, size_t *pos, dlq_hdr_t *rawparmQ) {
    size_t cur = *pos;
    for (int dash = 0; dash < 2 && cur < len && buff[cur] == '-'; ++dash) {
        ++cur;
    }
    if (cur == len && cur > *pos) {
        return ERR_WRONG_LENGTH;
    }
    size_t name_start = cur;
    while (cur < len && buff[cur] != '=' && !is_blank(buff[cur])) {
        ++cur;
    }
    cli_rawparm_t *parm = find_rawparm_n({buff + name_start, cur - name_start}, rawparmQ);
    bool by_equals = cur < len && buff[cur] == '=';
    if (parm) {
        ++parm->count;
    }
    if (by_equals) {
        ++cur;
    }
    bool takes_value = by_equals || (parm && parm->hasvalue);
    if (!takes_value) {
        *pos = cur;
        return NO_ERR;
    }
    cur = skip_blanks(buff, len, cur);
    if (parm && cur == len) {
        *pos = cur;
        return ERR_INVALID_VALUE;
    }
    std::string_view value = read_value(buff, len, &cur);
    *pos = cur;
    return parm ? store_value(parm, value) : NO_ERR;
}

}  // namespace

cli_rawparm_t *cli_new_rawparm(const char *name, boolean islist) {
    return new_rawparm(name, TRUE, islist);
}

cli_rawparm_t *cli_new_empty_rawparm(const char *name) {
    return new_rawparm(name, FALSE, FALSE);
}

void cli_free_rawparm(cli_rawparm_t *parm) {
    if (!parm) {
        return;
    }
    qmx_mem_free(parm->value);
    qmx_free_list(parm->list);
    qmx_mem_free(parm);
}

void cli_clean_rawparmQ(dlq_hdr_t *parmQ) {
    QMX_VOID_IF_MISSING(!parmQ);
    while (auto *parm = dlq_dequeRec<cli_rawparm_t>(parmQ)) {
        cli_free_rawparm(parm);
    }
}

cli_rawparm_t *cli_find_rawparm(const char *name, dlq_hdr_t *parmQ) {
    QMX_RET_IF_MISSING(!name || !parmQ, nullptr);
    return find_rawparm_n(name, parmQ);
}

char *copy_argv_to_buffer(int argc, char *argv[], int32_t mode, uint32_t *len, status_t *res) {
    QMX_RET_IF_MISSING(!argv || !len || !res, nullptr);
    *len = 0;
    if (mode != 1 && mode != 2) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    size_t extra = mode == 1 ? 3 : 1;
    size_t total = 1;
    for (int i = 1; i < argc; ++i) {
        total += (argv[i] ? std::strlen(argv[i]) : 0) + extra;
    }
    auto *buff = static_cast<char *>(qmx_mem_alloc(total));
    if (!buff) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    char *out = buff;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            *out++ = ' ';
        }
        status_t res2 = append_arg(&out, argv[i] ? argv[i] : "", mode);
        if (res2 != NO_ERR) {
            qmx_mem_free(buff);
            *res = res2;
            return nullptr;
        }
    }
    *out = '\0';
    *len = static_cast<uint32_t>(out - buff);
    *res = NO_ERR;
    return buff;
}

status_t cli_parse_raw(int argc, char *argv[], dlq_hdr_t *rawparmQ) {
    QMX_RET_IF_MISSING(!argv || !rawparmQ, ERR_MISSING_PARAMETER);
    if (dlq_isEmpty(rawparmQ) || argc < 2) {
        return NO_ERR;
    }
    log_raw_args(argc, argv);
    uint32_t len = 0;
    status_t res = NO_ERR;
    char *buff = copy_argv_to_buffer(argc, argv, 1, &len, &res);
    if (!buff) {
        return res;
    }
    size_t pos = skip_blanks(buff, len, 0);
    while (res == NO_ERR && pos < len) {
        res = scan_one(buff, len, &pos, rawparmQ);
        pos = skip_blanks(buff, len, pos);
    }
    qmx_mem_free(buff);
    return res;
}

// ------------------------------------------------------------------ one parameter

namespace {

constexpr const char *kMasked = "****";

const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "";
}

// A parameter's text as it may appear in a log line.
const char *shown_text(const obj_template_t *obj, const xmlChar *text) {
    if (obj && obj_is_password(obj)) {
        return kMasked;
    }
    return text ? to_char(text) : "";
}

bool is_reference(const xmlChar *strval) {
    return strval && (strval[0] == '$' || strval[0] == '@');
}

// Puts the children of the script value in place of the container's own.
void replace_contents(val_value_t *container, val_value_t *from) {
    val_delete_children(container);
    val_move_children(from, container);
    val_free_value(from);
}

status_t set_container_from_reference(runstack_context_t *rcxt, val_value_t *val, const xmlChar *strval,
                                      boolean script) {
    if (!script || !rcxt) {
        log_error("\nError: var or file reference only supported in script mode");
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    val_value_t *made = var_get_script_val_ex(rcxt, nullptr, val->obj, nullptr, strval, FALSE, nullptr, &res);
    if (!made) {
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
        obj_template_t *leaf = child->kind == OBJ_KIND_CASE ? obj_first_child(child) : child;
        if (!leaf || leaf->kind != OBJ_KIND_LEAF) {
            continue;
        }
        status_t res = NO_ERR;
        val_value_t *probe = val_make_simval_obj(leaf, strval, &res);
        val_free_value(probe);
        if (res == NO_ERR) {
            return leaf;
        }
    }
    return nullptr;
}

status_t select_case(val_value_t *container, obj_template_t *choice, const xmlChar *strval) {
    if (obj_template_t *child = obj_find_child(choice, nullptr, strval)) {
        return add_named_case(container, choice, child);
    }
    if (obj_find_child_lrcheck(choice, nullptr, strval)) {
        log_error("\nError: node '%s' in choice '%s' is disabled", to_char(strval), name_of(choice));
        return ERR_INVALID_VALUE;
    }
    log_debug("\n find_leafnode_from_container_string_argument");
    if (obj_template_t *leaf = leaf_taking_text(choice, strval)) {
        return add_case_leaf(container, leaf, strval);
    }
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
    if (first->kind != OBJ_KIND_CHOICE) {
        log_error("\nError: child %s in container %s must be a 'choice' object", name_of(first),
                  name_of(obj));
        return ERR_INVALID_VALUE;
    }
    return select_case(val, first, strval);
}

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
    return !(res <= ERR_SYS_READ_DIRECTORY_FAILED || res == ERR_MISSING_PARAMETER || res == ERR_EOF_REACHED);
}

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
