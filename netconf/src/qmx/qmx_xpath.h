#pragma once
// XPath checks and back-pointers of whole modules, run once their objects are complete.

#include "qmx.h"
#include "status.h"

// For a module that needs module checks: obj_set_xpath_backptrs over each top-level
// configuration data object. The first non-zero status.
status_t qmx_set_mod_xpath_backptrs(qmx_module_t *mod);
// The same for every module of the current module queue.
status_t qmx_set_all_xpath_backptrs(void);
