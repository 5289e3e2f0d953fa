#pragma once
// The show command. Its built-in reports print the engine's own state: variables, sessions,
// modules, objects, configure-mode edits, the running copy, the terminal and the version. A
// line those parameters refuse is tried in the data form: the words after the command name are
// a path into the server's data (a container, a list with its key values, a leaf), which
// becomes a subtree filter sent as a data request, and then by an external show library's raw
// callback. The session remembers what a data request asked for, so that the reply printer can
// show the answer, as a table when it fits. Completion reads the same path in a parse-only
// mode. Under the API lock, on the thread that runs the engine.

#include <cstdint>

#include "help_text.h"
#include "procdefs.h"
#include "status.h"
#include "var_que.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct tk_chain_t;
struct val_value_t;

// The state shared by the steps of one line; zero it before the first step.
struct show_parse_t {
    boolean quiet;       // no error messages
    boolean parse_only;  // nothing is built
    obj_template_t *top_obj;
    val_value_t *top_val;  // the first node of the filter (owned by the caller)
    obj_template_t *cur_obj;
    val_value_t *cur_val;
    obj_template_t *value_obj;  // the object whose value the last token supplied
    const xmlChar *value_text;  // not owned: the token's text
    uint32_t value_pos;
    boolean done;
    uint32_t first_pos;
    uint32_t first_len;
    uint32_t cur_pos;
    uint32_t cur_len;
    boolean nonconfig;    // a non-config object was walked into
    boolean value_token;  // the last token was a value, or a name that matched several children
    uint32_t datastore;   // NMDA datastore id, 0 none
};

// What completion learns of a show line.
struct show_tab_parse_t {
    obj_template_t *top_obj;
    uint32_t first_pos;
    uint32_t first_len;
    obj_template_t *cur_obj;
    obj_template_t *value_obj;
    uint32_t value_pos;
    uint32_t cur_pos;
    uint32_t cur_len;
    boolean ends_with_space;
    boolean value_token;
    boolean nonconfig;
    uint32_t datastore;
};

// The command handler: with show-builtin on the built-in report the parameters name (the first
// of several, in the order of the engine module); a line they refuse goes to the data form when
// show-data is on and the session connected, then to a raw show callback. 274 when nothing
// handled the line; a fallback's 2001 becomes 227.
status_t do_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);

// The connected sessions with a saved session, at info level: brief counts them, normal adds a
// line each, full their profiles (a stored password as "****"). With callhome only the Call
// Home sessions, and nothing more when there are none.
void do_show_connected(server_cb_t *server_cb, help_mode_t mode, boolean callhome);
// The Call Home report's part.
void show_callhome_connected(server_cb_t *server_cb, help_mode_t mode);
// The data objects of the supported modules the session sees (without session modules the
// engine's list): names in brief mode, help text otherwise. 274 without a module queue.
status_t do_show_objects(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode);
// The modules the session sees. 274 without a module queue.
status_t do_show_modules(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode);
// The session's copy of the running configuration, or the nodes its select parameter picks
// from it; without a copy the configuration is asked for and its reply prints it. 274 without
// a connected session with a saved session.
status_t do_show_running(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset);
// Configure mode's pending edits at info level, or its working tree when none is pending;
// outside configure mode a notice.
void show_config_edits(server_cb_t *server_cb, session_cb_t *session_cb);
// The pending edits beside what the running copy holds of them.
status_t do_show_diff(server_cb_t *server_cb, session_cb_t *session_cb);

// ---- variable reports

// One variable: its value dumped, in brief mode a complex one by its type only.
void show_user_var(session_cb_t *session_cb, const xmlChar *name, var_type_t kind, val_value_t *value,
                   help_mode_t mode);
// One variable of that kind, or with search_all the first of local, global, configuration and
// environment; 250 with "Variable 'name' not found".
status_t do_show_var(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name, var_type_t kind,
                     boolean search_all, help_mode_t mode);
// only: locals (with globals: globals); all: the start-up parameters (not in brief mode), the
// system variables, the globals and the locals.
status_t do_show_vars(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode, boolean only,
                      boolean globals, boolean all);
// The read-only environment variables and the configuration variables.
void do_show_system(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode);
// The start-up parameters, passwords as "****".
void do_show_cli(session_cb_t *session_cb);

// Sends the data request the parameter text names: 0 when one was sent (or the line named
// nothing), else the status; the session then records the target object and datastore.
status_t check_show_data(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text);

// Consumes the tokens of one path step.
status_t show_parse_step(session_cb_t *session_cb, tk_chain_t *tkc, show_parse_t *state);

// The completion entry: text is the whole line, command name first. 233 when an argument is
// missing or the line holds no token.
status_t show_parse_for_tab(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text,
                            show_tab_parse_t *result);

// True when the session waits for (or prints) the reply to a show data request.
boolean show_data_mode(session_cb_t *session_cb);
void clear_show_data_mode(session_cb_t *session_cb);
// True in show data mode when the request was a plain <get>, which returns state data too.
boolean show_nonconfig_data(session_cb_t *session_cb);
