#pragma once
// The `identity` statement: reading it into the module's identity queue and, in the resolve
// phase, binding each base, resolving the if-features of YANG 1.1 identities, finding base
// loops and listing each identity under every one of its bases.

#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// The "identity" keyword is the current token. A name already defined in the module or its
// submodules reports 224; the record is kept all the same.
status_t consume_identity(tk_chain_t *tkc, qmx_module_t *mod);

// Base binding and if-features of every identity of the module, then the loop check and
// the derived-identity lists.
status_t yang_ident_resolve_identities(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
