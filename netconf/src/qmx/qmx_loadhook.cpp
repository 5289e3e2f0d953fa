/*
 * Holds the one installed loader table and passes load requests on to it. Both entries first clear
 * the result, then check the table, and otherwise log the module name at debug level and refuse.
 */
#include "qmx_loadhook.h"

#include "log.h"

namespace {

const qmx_loader_t *installed = nullptr;

status_t not_installed(const xmlChar *modname) {
    log_debug("\nNo module loader to load '%s'", modname ? to_char(modname) : "--");
    return ERR_OPERATION_NOT_SUPPORTED;
}

}  // namespace

void qmx_set_loader(const qmx_loader_t *loader) {
    installed = loader;
}

const qmx_loader_t *qmx_get_loader(void) {
    return installed;
}

status_t qmx_loader_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                qmx_module_t **retmod) {
    QMX_RET_IF_MISSING(!retmod, ERR_MISSING_PARAMETER);
    *retmod = nullptr;
    // A table may leave this entry null; the request is then refused just as if no table were
    // installed.
    if (!installed || !installed->load_module) {
        return not_installed(modname);
    }
    return installed->load_module(modname, revision, savedevQ, retmod);
}

status_t qmx_loader_load_import(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                                qmx_module_t *parent, qmx_module_t **retmod) {
    QMX_RET_IF_MISSING(!retmod, ERR_MISSING_PARAMETER);
    *retmod = nullptr;
    if (!installed || !installed->load_import) {
        return not_installed(modname);
    }
    return installed->load_import(modname, revision, pcb, parent, retmod);
}
