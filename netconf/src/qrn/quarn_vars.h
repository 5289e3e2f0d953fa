#pragma once
// The engine's configuration variables, least form: the fields start-up reads. The full
// record, its variables and their $$ assignments come with the variables' own layer.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct session_cb_t;

struct quarn_vars_t {
    uint32_t program_mode;  // 1 to 3 (mode 4 runs as 1 with bench set)
    boolean library_mode;   // started by a host object through the facade
    boolean bench;          // the files live in the desktop program's settings folder
    boolean batch_mode;     // not interactive: on from start-up inside a host
    boolean autoaliases;
    boolean autohistory;
    boolean autouservars;
    boolean autosessions;
    boolean autodevices;
    boolean autousers;
    boolean autotest;
    boolean autoeventhandlers;
    boolean autoschemaservers;
    boolean optional;
    uint32_t timeout;  // seconds, 30
    // Settings folder and the default files in it, by the bench flag.
    const char *home_dir;
    const char *aliases_file;
    const char *uservars_file;
    const char *history_file;
};

// Defaults for (program mode, library mode, bench).
void quarn_vars_init(uint32_t program_mode, boolean library_mode, boolean bench);
// A session record's copy of the session-scoped variables, and its clean-up.
status_t quarn_vars_set_session(session_cb_t *session_cb);
void quarn_vars_clean_session(session_cb_t *session_cb);
// Back to an all-clear record.
void quarn_vars_cleanup(void);
quarn_vars_t *get_quarn_vars(void);
uint32_t get_program_mode(void);
