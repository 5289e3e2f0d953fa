#pragma once
// Resolving a deviation: finding its target object and checking each deviate against it
// (the target's kind must take the property; what an add brings must not be there yet, what
// a delete or replace names must be).

#include "obj.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"
#include "yang.h"

// Finds the target of dev, written in devmod (searched from devmod's top level; with
// force_mod, a path into another module gives 2001). With targonly the target is only
// stored. Otherwise the target's module name is recorded and every deviate except
// not-supported is checked: a deviate that fails a check is reported (347) and dropped.
// The result is the path status, or the last deviate status.
status_t resolve_deviation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *force_mod, qmx_module_t *devmod,
                           obj_deviation_t *dev, boolean targonly);

// A key leaf of its list: flagged as one, or named by the list's key statement (the flags
// are set by the final checks, which run after deviations are applied).
boolean yang_obj_dev_is_key(const obj_template_t *obj);
