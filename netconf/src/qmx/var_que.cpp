/*
 * Keeps variable records in queues ordered byte-wise by name, each record owning its copy of the
 * name and its value. Insertion keeps that order, and the look-up relies on it to stop early, so a
 * record linked in out of order could be missed. Setting a binding looks the name up first and
 * inserts only when there is none. Apart from the queues, one process-wide function pointer passes
 * requests for script values on to the installed resolver.
 */
#include "var_que.h"

#include "log.h"
#include "qmx_mem.h"
#include "val.h"
#include "xml_util.h"

namespace {

// Byte-wise order of a NUL-terminated name against a counted key.
int compare_name(const xmlChar *name, const xmlChar *key, uint32_t keylen) {
    const int cmp = xml_strncmp(name, key, keylen);
    if (cmp != 0) {
        return cmp;
    }
    // The first keylen bytes match here, so name is at least that long and this read stays inside
    // it. With key "ab" and keylen 2, "ab" gives 0 and the longer "abc" gives 1.
    return name[keylen] == 0 ? 0 : 1;
}

var_script_val_fn_t script_val_fn = nullptr;

}  // namespace

void var_free(qmx_var_t *var) {
    QMX_VOID_QUIET_IF_MISSING(!var);
    val_free_value(var->val);
    qmx_mem_free(var->name);
    qmx_mem_free(var);
}

status_t var_que_insert(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, val_value_t *value,
                        var_type_t vartype) {
    if (!varQ || !name || !value) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    auto *var = static_cast<qmx_var_t *>(qmx_mem_zalloc(sizeof(qmx_var_t)));
    // The name is copied only when the record exists, so one test of copy covers both allocations.
    // The record holds nothing yet at that point, and freeing its memory alone is enough.
    xmlChar *copy = var ? xml_strndup(name, namelen) : nullptr;
    if (!copy) {
        qmx_mem_free(var);
        val_free_value(value);
        return ERR_INT_MALLOC_FAILED;
    }
    var->vartype = vartype;
    var->name = copy;
    var->val = value;
    // The record already owns copy and value, so var_free releases everything on a duplicate.
    // Adding "b" to "a", "c" stops at "c" and links ahead of it; "d" meets no greater name and is
    // appended after the loop.
    for (auto *cur = dlq_firstRec<qmx_var_t>(varQ); cur; cur = dlq_nextRec(cur)) {
        const int cmp = xml_strcmp(cur->name, copy);
        if (cmp == 0) {
            var_free(var);
            return ERR_DUPLICATE_ENTRY;
        }
        if (cmp > 0) {
            dlq_insertAhead(&var->qhdr, &cur->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&var->qhdr, varQ);
    return NO_ERR;
}

status_t var_set_binding(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value) {
    if (!varQ || !name || !value) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    const uint32_t len = xml_strlen(name);
    if (qmx_var_t *held = var_get_que_raw(varQ, len, name)) {
        // Tested before the held value is touched, so a refused call leaves the variable as it
        // was.
        if (held->vartype == VAR_TYP_SYSTEM) {
            val_free_value(value);
            return ERR_VARIABLE_IS_READ_ONLY;
        }
        // Only the value changes: the record keeps its kind and its place, and the name order
        // still holds.
        val_free_value(held->val);
        held->val = value;
        return NO_ERR;
    }
    return var_que_insert(varQ, name, len, value, VAR_TYP_QUEUE);
}

void var_clean_varQ(dlq_hdr_t *varQ) {
    QMX_VOID_QUIET_IF_MISSING(!varQ);
    while (auto *var = dlq_dequeRec<qmx_var_t>(varQ)) {
        var_free(var);
    }
}

void var_clean_type_from_varQ(dlq_hdr_t *varQ, var_type_t vartype) {
    QMX_VOID_IF_MISSING(!varQ);
    for (auto *var = dlq_firstRec<qmx_var_t>(varQ); var;) {
        // The successor is read first, because var may be freed before the loop moves on.
        auto *next = dlq_nextRec(var);
        if (var->vartype == vartype) {
            dlq_remove(&var->qhdr);
            var_free(var);
        }
        var = next;
    }
}

qmx_var_t *var_get_que_raw(dlq_hdr_t *varQ, uint32_t namelen, const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!varQ || !name, nullptr);
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    // The queue is sorted by name: the search stops at the first name that sorts after.
    for (auto *var = dlq_firstRec<qmx_var_t>(varQ); var; var = dlq_nextRec(var)) {
        const int cmp = compare_name(var->name, name, len);
        if (cmp == 0) {
            return var;
        }
        // A longer name that merely starts with the key does not end the walk. Looking for "ab",
        // "abc" compares as 1 but its first two bytes are equal, so the loop goes on; "b" ends it.
        if (cmp > 0 && xml_strncmp(var->name, name, len) > 0) {
            break;
        }
    }
    return nullptr;
}

status_t var_remove_que(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen) {
    QMX_RET_IF_MISSING(!varQ || !name, ERR_INT_NULL_PTR);
    qmx_var_t *var = var_get_que_raw(varQ, namelen, name);
    if (!var) {
        const uint32_t len = namelen ? namelen : xml_strlen(name);
        // The precision limits the output to the counted name, which may be followed by other
        // text.
        log_error("\nunset: Variable %.*s not found", static_cast<int>(len),
                  reinterpret_cast<const char *>(name));
        return ERR_VARIABLE_NOT_FOUND;
    }
    dlq_remove(&var->qhdr);
    var_free(var);
    return NO_ERR;
}

qmx_var_t *var_get_next(qmx_var_t *curvar) {
    QMX_RET_IF_MISSING(!curvar, nullptr);
    return dlq_nextRec(curvar);
}

const xmlChar *var_get_name(const qmx_var_t *curvar) {
    QMX_RET_IF_MISSING(!curvar, nullptr);
    return curvar->name;
}

var_type_t var_get_vartype(const qmx_var_t *curvar) {
    QMX_RET_IF_MISSING(!curvar, VAR_TYP_NONE);
    return curvar->vartype;
}

void var_set_script_val_fn(var_script_val_fn_t fn) {
    // A null pointer puts back the state in which script values are refused.
    script_val_fn = fn;
}

val_value_t *var_get_script_val_ex(runstack_context_t *rcxt, obj_template_t *parentobj, obj_template_t *obj,
                                   val_value_t *val, const xmlChar *strval, boolean istop,
                                   val_value_t *fixedval, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !res, nullptr);
    if (!script_val_fn) {
        *res = ERR_OPERATION_NOT_SUPPORTED;
        return nullptr;
    }
    return script_val_fn(rcxt, parentobj, obj, val, strval, istop, fixedval, res);
}

val_value_t *var_get_script_val(runstack_context_t *rcxt, obj_template_t *obj, val_value_t *val,
                                const xmlChar *strval, boolean istop, status_t *res) {
    return var_get_script_val_ex(rcxt, nullptr, obj, val, strval, istop, nullptr, res);
}
