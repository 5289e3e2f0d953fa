/*
 * Hooks the annotation extension into module parsing. Start-up registers the callback and then
 * loads the module that defines the extension; afterwards the callback parses usages into the
 * annotation queue of the module being read. Two file-level flags record that start-up ran and
 * that registration succeeded, and clean-up resets both.
 */
#include "yang_annot.h"

#include "log.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "yang_typ.h"

namespace {
// Start-up ran (whether or not the handler was registered).
boolean initialised = false;
// The handler is registered.
boolean registered = false;
}  // namespace

status_t yang_annot_callback(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *, void *,
                             const xmlChar *arg, uint32_t, void *) {
    if (!pcb || !arg || !mod || !tkc) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug2("\nyang_annot: consume %s:%s", to_char(mod->name), to_char(arg));
    return yang_typ_consume_annotation(pcb, tkc, mod, arg, &mod->annotationQ);
}

status_t yang_annot_init(void) {
    if (initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // Set before any step can fail, so a start-up that failed or found the feature disabled also
    // needs a clean-up before the next one.
    initialised = true;
    if (!qmx_get_with_yang_metadata()) {
        log_debug2("\nyang_annot: ietf-yang-metadata module disabled");
        return NO_ERR;
    }
    status_t res =
        new_cbfn_ent(to_xml("ietf-yang-metadata"), to_xml("annotation"), yang_annot_callback, nullptr);
    if (res != NO_ERR) {
        return res;
    }
    registered = true;
    qmx_module_t *mod = nullptr;
    res = qmxmod_load_module(to_xml("ietf-yang-metadata"), nullptr, nullptr, &mod);
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}

void yang_annot_cleanup(void) {
    initialised = false;
    registered = false;
}

boolean yang_annot_is_registered(void) {
    return registered;
}
