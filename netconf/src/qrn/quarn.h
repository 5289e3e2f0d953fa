#pragma once
// The engine's start-up and shut-down, the engine-wide state they make and free, and its
// accessors. Both run under the API mutex, on the thread that owns the facade (api-yangapi.h).

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "val.h"

struct qmxmod_temp_progcb_t;

// The configure-mode command objects looked up in "ravav-evu", in that order.
enum quarn_config_cmd_t : uint32_t {
    QUARN_CFG_DO,
    QUARN_CFG_COMMIT,
    QUARN_CFG_GOTOP,
    QUARN_CFG_ENABLE_PASSWORD,
    QUARN_CFG_NO,
    QUARN_CFG_APPLY,
    QUARN_CFG_EXIT,
    QUARN_CFG_RETURN,
    QUARN_CFG_COUNT,
};

// Starts the engine. Program modes 1 to 3 run as themselves, 4 as 1 in the desktop program's
// settings folder, 5 is refused with 273 before anything is touched; others run as 1. *quit
// (required) is set when help or version text was printed; *return_status (may be NULL)
// receives the core library's "return-status". The status of the first failing step, with
// nothing undone: quarn_shutdown takes down what was made.
status_t quarn_init(int argc, char *argv[], int program_mode, boolean *quit, boolean library_mode,
                    int log_level, boolean *return_status);
// Saves what start-up read (only after a start-up that finished) and frees what it made.
void quarn_shutdown(void);

// The engine's interrupt callback (run in an I/O pass, mgr_signal_set_int_cbfn): by the default
// context's break_key_mode, 1 shuts the manager down and 2 breaks the current wait.
void quarn_interrupt_handler(int signo);

// ---- engine-wide state
boolean quarn_startup_finished(void);
boolean get_lib_mode(void);
boolean get_quiet_mode(void);
// "vodevozez-ared", "riro-vazaduv"; NULL before start-up loaded them.
qmx_module_t *get_test_mod(void);
qmx_module_t *get_riro_mod(void);
// The start-up parameter set; NULL when not made.
val_value_t *get_cli_valset(void);
// get_mgrload_modQ is in qrn_module.h, get_aliasQ in quarn_alias.h.
dlq_hdr_t *get_modlibQ(void);
dlq_hdr_t *get_cache_modQ(void);
dlq_hdr_t *get_cache_modlibQ(void);
obj_template_t *get_config_command_obj(quarn_config_cmd_t which);
qmxmod_temp_progcb_t *get_program_tempdir(void);
