#pragma once
// The library's own command-line parameters, read from the program's argument vector at
// start-up before any module is loaded (home folders, logging, module path).

#include "log.h"
#include "procdefs.h"
#include "status.h"

// Declares the parameters, scans argv and applies them in their fixed order; the first
// failing parameter's status is returned. Absent level parameters take default_level;
// log files are opened with log_headers.
status_t bootstrap_cli(int argc, char *argv[], boolean threaded, log_debug_t default_level,
                       boolean log_headers);
