#pragma once
// The module loader as the schema core reaches it. A module-qualified name, the NMDA modules
// and a leafref path naming a module not yet loaded all load a module on first use, but the
// loader sits above the core and calls into it; so the loader hands the core a table of its
// entry points when it starts (qmxmod_init) and takes it back when it stops. Without a
// table nothing can be loaded, and every entry answers ERR_OPERATION_NOT_SUPPORTED.

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

struct qmx_loader_t {
    // A main module by name, as qmxmod_load_module: its deviations are saved in savedevQ
    // (may be NULL).
    status_t (*load_module)(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                            qmx_module_t **retmod);
    // A module that parent imports, loaded within the compile that pcb carries.
    status_t (*load_import)(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                            qmx_module_t *parent, qmx_module_t **retmod);
};

// The table stays the caller's and must outlive its use; NULL takes it back.
void qmx_set_loader(const qmx_loader_t *loader);
// NULL while no loader is installed.
const qmx_loader_t *qmx_get_loader(void);

// The entries of the installed table. *retmod is cleared first; ERR_OPERATION_NOT_SUPPORTED
// when no loader is installed, otherwise the loader's own answer.
status_t qmx_loader_load_module(const xmlChar *modname, const xmlChar *revision, dlq_hdr_t *savedevQ,
                                qmx_module_t **retmod);
status_t qmx_loader_load_import(const xmlChar *modname, const xmlChar *revision, yang_pcb_t *pcb,
                                qmx_module_t *parent, qmx_module_t **retmod);
