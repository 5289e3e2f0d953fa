#pragma once
// The "ietf-yang-patch" module, loaded at start-up for the edit operations that use it.

#include "status.h"

struct qmx_module_t;

// Loads the module and keeps a pointer to it; a missing module is no error (status 0).
status_t ietf_yang_patch_load(void);
status_t yang_patch_init(void);
void yang_patch_cleanup(void);
// NULL while the module is not loaded.
qmx_module_t *yang_patch_get_module(void);
