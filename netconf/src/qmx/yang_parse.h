#pragma once
// The module parser: one YANG (or YIN) file becomes a module or submodule record with its
// header, linkage, revisions and body, resolved and handed to the registry. Imports and
// includes come back here through the module loader as nested parses.

#include <cstdint>

#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// The parser behind yang_parse_from_filespec (the built-in parse entry).
status_t yang_parse_module_file(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, boolean isyang);

// A revision date: a string, or an unquoted date written as three number tokens. A joined
// text too long for the join buffer is refused with 258.
status_t consume_revision_date(tk_chain_t *tkc, qmx_module_t *mod, xmlChar **revstring);

// A reader of one body statement (the keyword is the current token).
using yang_body_consumer_t = status_t (*)(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod);
