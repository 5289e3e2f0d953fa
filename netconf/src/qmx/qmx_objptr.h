#pragma once
// Registering the definitions of a module or submodule when it enters the registry (or a
// schema-mount root): namespace ids for its typedefs, groupings, annotations and
// extensions, the generic root as parent of its top-level data objects, RPCs and
// notifications, duplicate local names across modules, and the object-pointer list (the
// top-level data objects of every module sorted by name, kept in threaded mode). Also
// taking a module's XPath control blocks out of the back-pointers of other objects.

#include <cstdint>

#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

// 3 when an object-pointer record cannot be allocated (the extensions still get the id).
status_t set_mod_defs(qmx_module_t *mod, uint16_t nsid);
// Inside a mount: the parent is the current root's mount-point object, and the
// object-pointer list is left alone.
status_t set_mod_defs_rootcb(qmx_module_t *mod, uint16_t nsid);
// Marks the object and a same-named top-level object of another default module as
// duplicate local names.
void check_toplevel_dup_local(qmx_module_t *mod, obj_template_t *obj);
// The registry's hooks for modules that leave it: a module about to be freed (or parked
// for a deferred free), and the clean-up of the whole registry.
void qmx_forget_toplevel_names(qmx_module_t *mod);
void qmx_clear_toplevel_names(void);

void remove_mod_objptrs(qmx_module_t *mod);
void qmx_dump_objptrs(void);

void qmx_clear_mod_xpath_backptrs(qmx_module_t *mod);
