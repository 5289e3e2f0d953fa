#pragma once
// The structure extensions of ietf-yang-structure-ext: "structure", whose statement is read
// as one container that becomes an abstract top-level container of the module, and
// "augment-structure", read as an augment of such a container.

#include "ext.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

// The handlers: arg is the structure name or the augment's target path; the chain stands
// on it (on the keyword when there is none) and the rest of the statement is read here.
status_t structure(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext, void *cookie,
                   const xmlChar *arg, uint32_t mode, void *owner);
status_t augment_structure(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext,
                           void *cookie, const xmlChar *arg, uint32_t mode, void *owner);
