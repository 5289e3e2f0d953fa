#pragma once
// Bringing the core library up and down: the client engine calls qmx_init first in its own
// start-up and qmx_cleanup last in its shut-down, both on the engine's thread.

#include <cstdint>

#include "log.h"
#include "procdefs.h"
#include "status.h"

// Settings, registries, bootstrap parameters from argv, built-in namespaces, base types and
// the library's own modules. A second call while the library is up returns 0 and changes
// nothing. argv must be given when argc is not 0. The unused flag is stored and not read.
status_t qmx_init(boolean threaded, boolean savestr, log_debug_t dlevel, boolean logtstamps,
                  boolean collapse_submods, boolean unused, const char *startmsg, int argc, char *argv[]);

// Takes down whatever start-up built (also after a failed start-up) and reports a leak or
// corruption of the counted allocations; nothing when nothing was built.
void qmx_cleanup(void);

// Version text and build marker: 233 without a buffer, 106 when it does not fit.
status_t qmx_get_version(xmlChar *buffer, uint32_t buffsize);
// "25.11.1": 274 without a buffer, 106 under 32 bytes.
status_t qmx_get_version_numbers(char *buffer, uint32_t buffsize);
// Version text and numbers: 274 without a buffer, 106 under 128 bytes.
status_t qmx_get_full_version(char *buffer, uint32_t buffsize);
const char *qmx_get_build_date(void);
