#include "xpath_yang.h"

#include "qmx_mem.h"
#include "tk.h"
#include "xml_util.h"

status_t xpath_yang_prefix_import(const xmlChar *prefix, qmx_module_t *mod, const xmlChar **modname,
                                  const xmlChar **revision) {
    QMX_RET_IF_MISSING(!modname || !revision, ERR_MISSING_PARAMETER);
    *modname = nullptr;
    *revision = nullptr;
    if (!prefix || !*prefix) {
        if (!mod) {
            return ERR_DATA_MISSING;
        }
        *modname = mod->name;
        *revision = mod->version;
        return NO_ERR;
    }
    if (mod) {
        if (mod->prefix && xml_strcmp(mod->prefix, prefix) == 0) {
            *modname = mod->name;
            *revision = mod->version;
            return NO_ERR;
        }
        const qmx_import_t *imp = qmx_find_pre_import_que(&mod->importQ, prefix);
        if (!imp) {
            return ERR_INVALID_NAME;
        }
        *modname = imp->module;
        *revision = imp->revision;
        return NO_ERR;
    }
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    qmx_module_t *found = nsid ? xmlns_get_modptr(nsid) : nullptr;
    if (!found && nsid && xmlns_get_module(nsid)) {
        *modname = xmlns_get_module(nsid);
        return NO_ERR;
    }
    found = found ? found : qmx_find_module_by_prefix(prefix);
    if (!found) {
        return ERR_MODULE_NOT_FOUND;
    }
    *modname = found->name;
    *revision = found->version;
    return NO_ERR;
}

namespace {

bool carries_namespace(const tk_token_t *tk) {
    return tk->nsid &&
           (tk->typ == TK_TT_MSTRING || tk->typ == TK_TT_QVARBIND || tk->typ == TK_TT_NCNAME_STAR);
}

bool same_prefix(const xmlChar *a, const xmlChar *b) {
    return (!a && !b) || (a && b && xml_strcmp(a, b) == 0);
}

}  // namespace

status_t xpath_yang_get_namespaces(xpath_pcb_t *pcb, xpath_yang_ns_t *nsarray, uint32_t max_nsids,
                                   uint32_t *num_nsids) {
    QMX_RET_IF_MISSING(!pcb || !nsarray || !num_nsids, ERR_MISSING_PARAMETER);
    *num_nsids = 0;
    if (!pcb->tokens) {
        return ERR_OPERATION_FAILED;
    }
    if (max_nsids == 0) {
        return ERR_INVALID_VALUE;
    }
    if (pcb->parse_status != NO_ERR) {
        return pcb->parse_status;
    }
    uint32_t count = 0;
    status_t res = NO_ERR;
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk && res == NO_ERR;
         tk = dlq_nextRec(tk)) {
        if (!carries_namespace(tk)) {
            continue;
        }
        bool known = false;
        for (uint32_t i = 0; i < count && !known; ++i) {
            known = nsarray[i].nsid == tk->nsid && same_prefix(nsarray[i].prefix, tk->prefix);
        }
        if (known) {
            continue;
        }
        if (count == max_nsids) {
            res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            break;
        }
        nsarray[count++] = {tk->prefix, tk->nsid};
    }
    *num_nsids = count;
    return res;
}
