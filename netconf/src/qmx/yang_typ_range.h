#pragma once
// Reading of range and length statements: the argument is split into parts at vertical
// bars, each bound converted to the range base type of the definition (kept as text while
// that base type is not known), and the parts checked for order as far as the statement
// alone allows.

#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "typ.h"

// The cursor stands on the keyword; typdef is the simple definition that holds the range
// record. Errors of one part are reported and the part dropped; the rest is still read.
status_t yang_typ_consume_range(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef, bool isrange);
