#pragma once
// Small operations on module records shared by the parser, the pattern code and the
// definition lookups: the OpenConfig pattern mode, the version texts a module carries in
// extension statements, and the submodule an include statement names.

#include "procdefs.h"
#include "qmx.h"
#include "status.h"

// ---- OpenConfig pattern mode (patterns read as POSIX regular expressions)

// True while the with-ocpattern setting is on and the name is longer than "openconfig-"
// and starts with it.
boolean qmx_modname_is_ocpattern(const xmlChar *modname);
// Stores the flag as the module's pattern mode; only with-ocpattern lets it be true.
void qmx_set_ocpattern_mode(qmx_module_t *mod, boolean flag);
// Switches the mode on whatever the setting says (the module asked for it by extension).
void qmx_force_ocpattern_mode(qmx_module_t *mod);
// The mode of the module's main module.
boolean qmx_get_ocpattern_mode(const qmx_module_t *mod);

// ---- version texts found in extension statements

status_t qmx_set_mod_ocversion(qmx_module_t *mod, const xmlChar *version);
status_t qmx_set_mod_ietfversion(qmx_module_t *mod, const xmlChar *version);

// ---- includes

// The submodule an include statement names: the include's remembered pointer, else the
// submodule of that name and revision in the all-includes queue, remembered from then on.
// NULL while it is not loaded.
qmx_module_t *qmx_get_include_submod(qmx_module_t *mod, qmx_include_t *inc);
