#pragma once
// What start-up and shut-down ask of the engine's reply, output and test services, in their
// least form until those services land: each start answers 0 and each clean-up does nothing,
// so start-up runs every step in its place.

#include "procdefs.h"
#include "status.h"

struct server_cb_t;

// The configuration-change event callbacks of auto-configure.
status_t autoconfig_init(void);
void autoconfig_cleanup(void);
