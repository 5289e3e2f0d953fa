/*
 * Hands the body of a structure or augment-structure statement to the ordinary container and
 * augment readers. Each handler steps the token chain back where needed so that the statement
 * reads like the core one; a finished container is then added to the module as a top-level object.
 */
#include "yang_struct.h"

#include "log.h"
#include "yang_data.h"
#include "yang_obj.h"
#include "yang_obj_aug.h"

namespace {

const char *arg_text(const xmlChar *arg) {
    return arg ? to_char(arg) : "none";
}

}  // namespace

status_t structure(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *, void *,
                   const xmlChar *arg, uint32_t, void *) {
    if (!pcb || !mod || !tkc) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug2("\nstructure: back up to consume container for '%s:%s'", to_char(mod->name), arg_text(arg));
    tk_backup(tkc);  // the keyword and the name now read like a container statement
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // Lists read while this is set need no key. It is cleared before the status is looked at, so a
    // failed read cannot leave it on.
    pcb->in_yangdata = true;
    status_t res = yang_obj_consume_yangdata_container(pcb, tkc, mod, &que);
    pcb->in_yangdata = false;
    if (res == NO_ERR) {
        obj_template_t *obj = dlq_dequeRec<obj_template_t>(&que);
        res = obj ? yang_data_add_top(tkc, mod, obj) : ERR_OPERATION_FAILED;
    }
    obj_clean_datadefQ(&que);
    return res;
}

status_t augment_structure(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *, void *,
                           const xmlChar *arg, uint32_t, void *) {
    if (!pcb || !mod || !tkc) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug2("\naugment_structure: consume %s:%s", to_char(mod->name), arg_text(arg));
    if (arg) {
        tk_backup(tkc);  // the keyword and the path now read like an augment statement
    }
    return yang_obj_consume_augment(pcb, tkc, mod);
}
