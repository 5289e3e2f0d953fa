#pragma once
// Metadata annotations ("annotation" of ietf-yang-metadata): the handler that reads an
// annotation usage at module level into the module's annotation queue, and its start-up.

#include "ext.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

// With with-yang-metadata on, registers the handler and loads "ietf-yang-metadata" (a
// module that is not found is no error); off, only logs that the module is disabled. A
// second call before clean-up fails with 7.
status_t yang_annot_init(void);
void yang_annot_cleanup(void);
boolean yang_annot_is_registered(void);

// The handler: arg is the annotation's name; the chain stands on it and the block that
// follows is read here. 233 without a control block or a name.
status_t yang_annot_callback(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext,
                             void *cookie, const xmlChar *arg, uint32_t mode, void *owner);
