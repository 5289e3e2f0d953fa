#pragma once
// The yang-data extensions: "yang-data" of ietf-restconf, whose one container becomes an
// abstract top-level container of the module, and "augment-yang-data" of yang-data-ext,
// read as an augment of such a structure; their handler registrations (with those of the
// structure extensions) and the modules that define them.

#include "ext.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

// Registers the four handlers once; a second attempt before clean-up fails with 7.
status_t yang_data_init(void);
void yang_data_cleanup(void);
boolean yang_data_is_registered(void);
// Loads "yang-data-ext", then "ietf-yang-structure-ext"; a module that is not found is no
// error.
status_t yang_data_load_modules(void);

// Marks the object abstract and adds it to the module's top-level queue; an object whose
// name is no identifier is freed with 258.
status_t yang_data_add_top(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj);

// The handlers: arg is the yang-data name or the augment's target path; the chain stands
// on it (on the keyword when there is none) and the rest of the statement is read here.
status_t yang_data(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext, void *cookie,
                   const xmlChar *arg, uint32_t mode, void *owner);
status_t augment_yang_data(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext,
                           void *cookie, const xmlChar *arg, uint32_t mode, void *owner);
