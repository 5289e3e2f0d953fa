#pragma once
// The data form of the show command: its words after the command name are a path into the
// server's data (a container, a list with its key values, a leaf), which becomes a subtree
// filter sent as a data request. The session remembers what was asked for, so that the reply
// printer can show the answer, as a table when it fits. Completion reads the same path in a
// parse-only mode. Under the API lock, on the thread that runs the engine.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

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

// The command handler; so far the data form alone (a line that it does not take ends in an
// error naming no handler).
status_t do_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);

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
