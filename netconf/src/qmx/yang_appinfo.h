#pragma once
// Extension usages read from a module's token chain and bound to their extension
// definitions, through the imports once they are known; the records and their searches are
// in qmx_appinfo.h.

#include "qmx_appinfo.h"

struct qmx_module_t;
struct tk_chain_t;
struct yang_pcb_t;

// ---- reading from a token chain
// The parser stands on the usage's keyword.
status_t qmx_consume_appinfo(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ);
// Module-level usage: found definitions with a callback are acted on at once.
status_t qmx_consume_top_appinfo(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 boolean allow_structure);
// The parser stands before the usage's keyword.
status_t qmx_consume_appinfo_ex(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                boolean allow_noprefix);

// ---- binding to definitions (after the module's imports are known)
status_t qmx_resolve_appinfoQ(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ);
status_t qmx_resolve_appinfoQ_ex(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 uint32_t mode, void *owner);
