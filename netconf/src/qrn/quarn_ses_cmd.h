#pragma once
// The engine's command helpers for sessions and commands. Under the API lock.

#include "procdefs.h"

// least: e2ses
// Whether the rpc of that module may be used in the shell (program mode 2).
boolean is_kq_shell_command(const xmlChar *module, const xmlChar *rpcname);

// least: e2ses
// Before a command runs: ends a test suite's trace.
void disable_ut_trace(void);
