#pragma once
// The engine's start-up parameters: the command line, then a .conf file, then the defaults of
// the container "ravav-evu" of the engine's module, checked as one parameter set and copied into
// the core library's settings, the configuration record, the server context and the connect
// parameter set.

#include <string>

#include "log.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct server_cb_t;

// The default configuration file, read when neither --config nor --no-config is given and the
// engine does not run inside the desktop program.
inline constexpr const char *QRN_DEFAULT_CONFIG_FILE = "/etc/dararez/ravav-evu.conf";

// Builds the parameter set of argv[1..] (argv[0] is the program) in *valset and applies it. On
// return *valset holds the set, also after most failures (the caller frees it), or NULL when the
// arguments did not parse. 225 without the container; the parser's status for a bad argument;
// 100 for a --config file that cannot be opened; 258 for a break-key-mode, match-names or
// handle-bad-reply it does not know; 3 when a copy cannot be made. The record may point into the
// set, which must outlive it.
status_t quarn_vars_process_cli_input(server_cb_t *server_cb, int argc, char *argv[], val_value_t **valset);

// Whether the start-up parameter of that name holds a secret (the module marks it).
boolean quarn_cli_is_password(const std::string &name);
// The final parameters at that level, each secret as "****".
void quarn_cli_log_parms(const val_value_t *valset, log_debug_t level);
// Argument i as it may be logged: a secret's value as "****".
std::string quarn_cli_shown_arg(int argc, char *argv[], int i);
