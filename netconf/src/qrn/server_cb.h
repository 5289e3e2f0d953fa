#pragma once
// The engine's server contexts: one control block per independent instance of the engine's
// user-facing state, registered process-wide under a Token of the namespace "server_cbs"
// whose value is the context's name. This layer holds what the session API and the saved
// profile files need: the name, the device and user profile lists with their files, the
// saving switches that decide what is written back when a context goes, and the modules
// loaded for it.
//
// A context's fields are read and written only under the session API's process-wide lock
// (api_lock); the registry has a recursive mutex of its own, taken inside that lock.

#include "api-token.h"
#include "dlq.h"
#include "procdefs.h"
#include "profile_index.h"
#include "status.h"

struct server_cb_t {
    xmlChar *name;
    // The saved-profile files: null means the engine's default file. The changed flag is set
    // when the list was edited and cleared when the file is read.
    xmlChar *devices_file;
    boolean devices_changed;
    xmlChar *users_file;
    boolean users_changed;
    // Saving switches: a list is written back when its context is freed only when its switch
    // is on (and the list was changed or is not empty).
    boolean autodevices;
    boolean autousers;
    // Set by a load that could open its file.
    boolean devices_read;
    boolean users_read;
    dlq_hdr_t deviceQ;  // device_cfg_t, owned
    dlq_hdr_t userQ;    // user_cfg_t, owned
    // The modules loaded for this context (qmxmod_autoload_module), owned: they go with the
    // context, so a module handle of the session API keeps the context's holder alive.
    dlq_hdr_t modQ;  // qmx_module_t
    profile_index_t device_index;
    profile_index_t user_index;
    // The engine session record that commands run for now; not owned (session_cb.h).
    struct session_cb_t *cur_session;
    // ---- the sessions opened in this context (the Session constructor, the state step)
    // The program's temporary folder, under which each session gets its own; not owned (the
    // facade's, set on the default context).
    struct qmxmod_temp_progcb_t *tempdir;
    // Set on the default context by the application that starts the engine: its sessions'
    // profiles stay with their records, and failures of the hello wait are thrown.
    boolean app_mark;
    // The program mode; 2 means no configured connect time-out.
    uint32_t program_mode;
    dlq_hdr_t session_cfgQ;  // session_cfg_t, owned: the saved-session list
    // session_cb_t, not owned: the context's session records, ordered by profile name. A
    // record that outlives its context is taken off when the context goes.
    dlq_hdr_t session_cbQ;
    // Added for the command lines (qrn_var.h, qrn_notif.h): the variable context var_get
    // searches, one queue per kind, and the byte that makes the engine's notification handler
    // leave the session API's callbacks out.
    dlq_hdr_t localvarQ;   // qmx_var_t, owned
    dlq_hdr_t globalvarQ;  // qmx_var_t, owned
    boolean skip_session_notif;
    // ---- command registry (quarn_cmd.h): made by create_command_tree, freed by free_command_tree
    struct hb_tree *cmdtree;  // quarn_command_t by name, owned
    dlq_hdr_t cmd_modQ;       // qmx_backptr_t to each module other than the engine's that gave a command
    // Read when the built-in table is registered: the shell may run the scripting and folder
    // commands, and the YANG-library cache command is offered.
    boolean kqshell_exec_ok;
    boolean with_yanglib_cache;
    // ---- end of the command registry's block
    // ---- start-up's (quarn.h): what the interrupt signal does, 0 nothing, 1 "program" (the
    // manager shuts down), 2 "command" (the current wait breaks)
    uint32_t break_key_mode;
};

// The saving switches that new contexts start with (the start-up parameters "autodevices"
// and "autousers"; both on until start-up says otherwise).
void set_server_cb_autosave(boolean autodevices, boolean autousers);

// Makes and registers a context of that name; its Token, or the empty Token when the name is
// taken or memory runs out. bench: the context is the desktop program's (its history file goes
// under the program's settings folder).
tesk::Token new_server_cb(const xmlChar *name, boolean bench);
// The context registered under the Token; with fallback the default context when there is
// none; null otherwise.
server_cb_t *find_server_cb(const tesk::Token &token, boolean fallback);
// Takes the context registered under the Token out of the registry and hands it over; null for
// an unregistered Token.
server_cb_t *take_server_cb(const tesk::Token &token);

// The default context ("default", made by the engine's start-up) and its Token.
void set_default_server_token(const tesk::Token &token);
server_cb_t *get_default_server_cb(void);
// A copy of the default Token; the empty Token when there is none.
tesk::Token get_default_server_token(void);
