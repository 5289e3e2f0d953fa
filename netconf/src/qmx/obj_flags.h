#pragma once
// The extension pass: after an object template is built (parsed or cloned) its extension
// usages are turned into flag bits, bytes and kind-record values that the rest of the
// library tests cheaply. An extension written on a kind it does not apply to is reported as
// ignored (warning 1059) and sets nothing.
//
// Extensions are found by the prefix written in the module and their keyword: "qmx" (the
// library's own module), "twx" (the maker's), "nacm" and "oc-ext".

#include "obj.h"
#include "procdefs.h"

void obj_set_qmx_flags(obj_template_t *obj);

// The parent that holds obj in data: choices and cases are looked through and a node
// inside an augment stands below the augment's target. NULL at the top of a module.
obj_template_t *obj_get_data_parent(obj_template_t *obj);
