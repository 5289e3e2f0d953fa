#include "var.h"

#include <cstring>

#include "qmx_mem.h"
#include "val.h"
#include "xml_util.h"

namespace {

int compare_name(const xmlChar *name, const xmlChar *key, uint32_t keylen) {
    const int cmp = xml_strncmp(name, key, keylen);
    if (cmp != 0) {
        return cmp;
    }
    return name[keylen] == 0 ? 0 : 1;
}

void free_var(qmx_var_t *var) {
    val_free_value(var->val);
    qmx_mem_free(var->name);
    qmx_mem_free(var);
}

}  // namespace

status_t new_var(void * /*rcxt*/, dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, val_value_t *value,
                 var_type_t vartype) {
    if (!name || !value) {
        val_free_value(value);
        return ERR_MISSING_PARAMETER;
    }
    if (!varQ) {
        val_free_value(value);
        return ERR_OPERATION_FAILED;
    }
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    if (qmx_var_t *held = var_get_que_raw(varQ, len, name)) {
        if (held->vartype == VAR_TYP_SYSTEM) {
            val_free_value(value);
            return ERR_VARIABLE_IS_READ_ONLY;
        }
        val_free_value(held->val);
        held->val = value;
        return NO_ERR;
    }
    auto *var = static_cast<qmx_var_t *>(qmx_mem_zalloc(sizeof(qmx_var_t)));
    xmlChar *copy = var ? xml_strndup(name, len) : nullptr;
    if (!copy) {
        qmx_mem_free(var);
        val_free_value(value);
        return ERR_INT_MALLOC_FAILED;
    }
    var->vartype = vartype;
    var->name = copy;
    var->val = value;
    for (auto *cur = dlq_firstRec<qmx_var_t>(varQ); cur; cur = dlq_nextRec(cur)) {
        if (xml_strcmp(cur->name, copy) > 0) {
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
    return new_var(nullptr, varQ, name, 0, value, VAR_TYP_QUEUE);
}

void var_clean_varQ(dlq_hdr_t *varQ) {
    QMX_VOID_QUIET_IF_MISSING(!varQ);
    while (auto *var = dlq_dequeRec<qmx_var_t>(varQ)) {
        free_var(var);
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
        if (cmp > 0 && xml_strncmp(var->name, name, len) > 0) {
            break;
        }
    }
    return nullptr;
}

val_value_t *var_get_script_val_ex(runstack_context_t * /*rcxt*/, obj_template_t * /*parentobj*/,
                                   obj_template_t *obj, val_value_t * /*val*/, const xmlChar * /*strval*/,
                                   boolean /*istop*/, val_value_t * /*fixedval*/, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !res, nullptr);
    *res = ERR_OPERATION_NOT_SUPPORTED;
    return nullptr;
}

val_value_t *var_get_script_val(runstack_context_t *rcxt, obj_template_t *obj, val_value_t *val,
                                const xmlChar *strval, boolean istop, status_t *res) {
    return var_get_script_val_ex(rcxt, nullptr, obj, val, strval, istop, nullptr, res);
}
