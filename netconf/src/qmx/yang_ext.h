#pragma once
// The `extension` statement: its name, argument name and yin-element flag, status,
// description and reference, so that usages of the extension can be bound to it.

#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Reads one extension statement (the keyword is the current token) into the module's
// extension queue; a name already defined in the module reports 224 and is not added.
status_t yang_ext_consume_extension(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
