#pragma once
// The engine's start-up parameters, least form: the command line ("--name=value", "--name
// value", "--flag") and a "--config" file read against the container "ravav-evu" of the
// engine's module, with the module's defaults added. What start-up itself asks of them is
// copied into the flags below.

#include <cstdint>
#include <string>

#include "log.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct quarn_cli_flags_t {
    boolean help;
    boolean version;
    boolean brief;
    boolean full;
    boolean with_yanglib_cache;  // true unless given false
    boolean kqshell_exec_ok;
    uint32_t break_key_mode;  // QRN_BREAK_KEY_*: "program" unless given "command"
};

// Parses argv[1..] (argv[0] is the program) into a new container value in *valset, owned by
// the caller; flags from it in *flags. An unknown parameter logs "\nError: Unknown parameter
// '%s'" and gives 225; a value its leaf refuses gives that status; 250 when the module or the
// container is missing. A parameter on the command line wins over the same one in the file.
status_t quarn_vars_process_cli_input(int argc, char *argv[], val_value_t **valset, quarn_cli_flags_t *flags);

// Whether the start-up parameter of that name holds a secret (the module marks it).
boolean quarn_cli_is_password(const std::string &name);
// The final parameters at that level, each secret as "****".
void quarn_cli_log_parms(const val_value_t *valset, log_debug_t level);
// Argument i as it may be logged: a secret's value as "****".
std::string quarn_cli_shown_arg(int argc, char *argv[], int i);
