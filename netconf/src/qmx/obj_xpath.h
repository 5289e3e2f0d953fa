#pragma once
// XPath checks of a schema subtree once its module is loaded: the when and must expressions
// are validated (recording XPath back-pointers on the objects they name) and every leafref
// target learns which objects refer to it.

#include "obj.h"
#include "status.h"

// Runs the checks over obj and its visible children; rpcs, actions, notifications and
// non-configuration subtrees are skipped. The first validation status, 274 for a leafref
// target that is not a leaf or leaf-list, 3 when a back-pointer cannot be allocated; 233
// for a NULL object. Back-pointers recorded before a failure stay.
status_t obj_set_xpath_backptrs(obj_template_t *obj);
