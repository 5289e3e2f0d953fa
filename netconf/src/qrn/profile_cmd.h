#pragma once
// The list commands of the saved profiles ("devices-cfg", "users-cfg"): clear, load, save or
// list the whole list. The two differ only in their words, their file functions and which
// profiles saved sessions keep.

#include "procdefs.h"
#include "status.h"
#include "val.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

struct profile_cmd_t {
    const char *what;    // "device"
    const char *plural;  // "devices"
    uint32_t kind;       // saved-file kind, marked changed by a clear
    uint32_t (*count)(server_cb_t *server_cb);
    // Frees every profile no saved session uses, with an info line for each one kept.
    void (*clear)(server_cb_t *server_cb);
    status_t (*load)(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);
    status_t (*save)(server_cb_t *server_cb, const xmlChar *path);
    void (*show_all)(server_cb_t *server_cb, uint32_t mode);
    const char *(*default_file)(void);
    xmlChar *server_cb_t::*source;  // the file the last save wrote, owned
};

// Runs the action of valset. A clear while a session is connected removes nothing and gives
// 257; load and save give their status (2002, a file another program changed, is not
// reported); a failed copy of the new source name gives 3.
status_t profile_list_command(server_cb_t *server_cb, const profile_cmd_t *cmd, const val_value_t *valset);
// The handler body of a list command (devices-cfg, users-cfg and the like): the line's
// parameters parsed against rpc, then profile_list_command; the parse's status when it fails.
status_t run_profile_list_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                                  const xmlChar *line, uint32_t len, const profile_cmd_t *cmd);
// The source line of a listing: "memory" unless a file was read, then the file last saved to
// or the configured one.
const char *profile_list_source(server_cb_t *server_cb, const profile_cmd_t *cmd, boolean read);
