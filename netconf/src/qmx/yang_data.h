#pragma once
// The yang-data and structure extensions of the YANG parser: their handler registrations
// and the modules that define them.

#include "procdefs.h"
#include "status.h"

// Registers the handlers once; a second attempt before clean-up fails with 7.
status_t yang_data_init(void);
void yang_data_cleanup(void);
boolean yang_data_is_registered(void);
// Loads "yang-data-ext", then "ietf-yang-structure-ext"; a missing module is no error.
status_t yang_data_load_modules(void);
