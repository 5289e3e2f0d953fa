#pragma once
// Metadata annotations ("annotation" of ietf-yang-metadata).

#include "procdefs.h"
#include "status.h"

// With with-yang-metadata on, registers the handler and loads "ietf-yang-metadata"
// (a missing module is no error); off, only logs that the module is disabled.
status_t yang_annot_init(void);
void yang_annot_cleanup(void);
boolean yang_annot_is_registered(void);
