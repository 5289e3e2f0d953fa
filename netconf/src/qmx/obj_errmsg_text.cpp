/*
 * Builds the text of an object's custom error message for one value. The message record is chosen
 * through the schema, its parameter expressions are evaluated as XPath at the value, and the
 * printed results replace the "%s" marks from left to right. Between evaluation and filling the
 * results are parked in the schema record's own parameters, so two lookups on the same record must
 * not overlap. The entry point clears them after each attempt, whether it worked or not.
 */
#include "obj_errmsg_text.h"

#include <string>

#include "log.h"
#include "obj_errmsg.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_print.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

val_value_t *value_root(val_value_t *val) {
    while (val->parent) {
        val = val->parent;
    }
    return val;
}

// Drops the evaluated values and keeps the expressions, which the schema record still needs.
// eval_parm overwrites value without freeing it, so a skipped call here would leak the last
// result.
void clean_errmsg_parms(obj_errmsg_t *errmsg) {
    for (auto *parm = dlq_firstRec<obj_errmsg_parm_t>(&errmsg->parmQ); parm; parm = dlq_nextRec(parm)) {
        qmx_mem_free(parm->value);
        parm->value = nullptr;
        parm->len = 0;
    }
}

// The printed form of the first node the parameter selects at val; empty when none.
status_t eval_parm(obj_errmsg_parm_t *parm, val_value_t *val, val_value_t *root) {
    xpath_pcb_t *pcb = xpath_new_pcb(parm->expr, nullptr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(pcb, val, root, false, true, &res);
    // Success without a result becomes an error, so the code below can use result untested.
    if (res == NO_ERR && !result) {
        res = ERR_OPERATION_FAILED;
    }
    if (res == NO_ERR) {
        xpath_resnode_t *rn = xpath_get_first_resnode(result);
        val_value_t *first = rn ? xpath_first_resnode_valptr(rn) : nullptr;
        // No node, a complex node or an empty leaf gives an empty string, not an error: the mark
        // just vanishes from the text.
        if (first && !val_btype_is_complex(first->btyp) && first->btyp != QMX_BT_EMPTY) {
            parm->value = val_make_sprintf_string(first);
            res = parm->value ? NO_ERR : ERR_INT_MALLOC_FAILED;
        } else {
            parm->value = xml_strdup(to_xml(""));
            res = parm->value ? NO_ERR : ERR_INT_MALLOC_FAILED;
        }
        parm->len = parm->value ? xml_strlen(parm->value) : 0;
    }
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return res;
}

// The message with each "%s" replaced by the next parameter's value.
status_t fill_errmsg(obj_errmsg_t *errmsg, const val_value_t *val, xmlChar **text) {
    std::string out;
    auto *parm = dlq_firstRec<obj_errmsg_parm_t>(&errmsg->parmQ);
    for (const xmlChar *p = errmsg->msg; p && *p; ++p) {
        // Reading p[1] is in bounds even at the last character, because the terminating zero
        // follows it. A lone "%" or a "%d" is copied as it stands.
        if (p[0] != '%' || p[1] != 's') {
            out += static_cast<char>(*p);
            continue;
        }
        ++p;
        // With the message "%s: %s" and one value "eth0" the text becomes "eth0: %s". Surplus
        // parameters are ignored.
        if (!parm) {
            log_warn("\nWarning: missing parm in errmsg for '%s'", to_char(val->name));
            out += "%s";
            continue;
        }
        out.append(to_char(parm->value), parm->len);
        parm = dlq_nextRec(parm);
    }
    *text = xml_strndup(to_xml(out.c_str()), static_cast<uint32_t>(out.size()));
    return *text ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

status_t get_errmsg(obj_errmsg_t *errmsg, val_value_t *val, xmlChar **text) {
    val_value_t *root = value_root(val);
    if (dlq_isEmpty(&errmsg->parmQ) || !root) {
        *text = xml_strdup(errmsg->msg);
        return *text ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    for (auto *parm = dlq_firstRec<obj_errmsg_parm_t>(&errmsg->parmQ); parm && res == NO_ERR;
         parm = dlq_nextRec(parm)) {
        res = eval_parm(parm, val, root);
    }
    if (res == NO_ERR) {
        res = fill_errmsg(errmsg, val, text);
    }
    return res;
}

}  // namespace

status_t obj_get_errmsg(const xmlChar *error_tag, const xmlChar *error_app_tag, const xmlChar *lang,
                        val_value_t *val, xmlChar **text) {
    if (!error_tag || !val || !text) {
        return ERR_MISSING_PARAMETER;
    }
    *text = nullptr;
    obj_errmsg_t *errmsg = obj_find_fitting_errmsg(val->obj, error_tag, error_app_tag, lang);
    if (!errmsg) {
        return INFO_OPERATION_SKIPPED;
    }
    if (log_get_log_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\nGetting errmsg for '%s'", to_char(val->name));
    }
    const status_t res = get_errmsg(errmsg, val, text);
    // Needed after a failure too, since the parameters before the failing one already hold values.
    clean_errmsg_parms(errmsg);
    return res;
}
