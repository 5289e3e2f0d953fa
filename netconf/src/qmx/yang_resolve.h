#pragma once
// The object steps of a module's resolve phase: groupings, uses, augments, data
// definitions, final checks, XPath checks and deviations, in the order they depend on.

#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Runs after the module's typedefs and identities are resolved. Returns the last non-fatal
// status, or the first fatal one (the phase stops there).
status_t yang_resolve_objects(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
