#pragma once
// The nodes a module's augments copied into other modules' trees, taken out again when the
// module goes (a failed load, a removed module), so that no tree keeps a node whose module
// has been freed.

#include "qmx.h"

// Removes from every target of mod's external augments (its own and its submodules') the
// copies that belong to mod, and gives back the shared-local-name mark of the target's
// nodes that no longer share a name with a node of another module. A missing module is an
// internal error, logged.
void obj_remove_augment_copies(qmx_module_t *mod);

// Clears the target of every external augment of the modules in modQ (and their
// submodules) that points into gone, which is about to be freed: those augments keep no
// pointer into freed memory. A missing argument is an internal error, logged.
void obj_forget_augment_targets(const qmx_module_t *gone, dlq_hdr_t *modQ);
