#pragma once
// The import and include statements of the module being parsed: checks against the
// module's other linkage statements and against the chain of modules being loaded, then the
// nested load of the named module or submodule through the module loader.

#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// The "import" keyword is the current token.
status_t consume_import(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb);
// The "include" keyword is the current token.
status_t consume_include(tk_chain_t *tkc, qmx_module_t *mod, yang_pcb_t *pcb);
