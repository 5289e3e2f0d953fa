#pragma once
// Event-handler profiles: a notification named by module and event, and the script it runs.
// The context keeps them in its event_handlerQ; a saved session keeps copies of those it
// attaches in its own. The saved-event-handlers file holds the context's list.

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "val.h"

struct server_cb_t;
struct session_cfg_t;

struct event_handler_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;  // unique in the context's list
    xmlChar *module_name;
    xmlChar *event_name;
    xmlChar *script;  // refused when read or created, so never set in practice
    xmlChar *shell_script;
};

event_handler_cfg_t *malloc_event_handler_cfg(void);
void free_event_handler_cfg(event_handler_cfg_t *handler);
// Frees every profile of the context's list.
void free_event_handler_list(server_cb_t *server_cb);
// Frees a saved session's attached copies.
void free_event_handler_queue(dlq_hdr_t *queue);

// A profile with copies of the texts; 233 without a name, module, event or either script, 3
// when a copy fails.
event_handler_cfg_t *make_event_handler_cfg(const xmlChar *name, const xmlChar *module_name,
                                            const xmlChar *event_name, const xmlChar *script,
                                            const xmlChar *shell_script, status_t *res);
event_handler_cfg_t *new_event_handler_cfg_clone(const event_handler_cfg_t *handler, status_t *res);

// A profile from a command's parameter set (key "create") or a file entry (key "name"): the key
// and module-name are required (233); a script parameter is refused with a warning and 274.
event_handler_cfg_t *parse_event_handler_cfg(const val_value_t *value, const char *key, status_t *res);

event_handler_cfg_t *find_event_handler_cfg(server_cb_t *server_cb, const xmlChar *name);
event_handler_cfg_t *find_session_event_handler(session_cfg_t *session_cfg, const xmlChar *name);
// Unlinks and frees the profile of that name, if any. Copies saved sessions hold stay.
status_t delete_event_handler_cfg(server_cb_t *server_cb, const xmlChar *name);
// Attaches a copy of the context's profile of that name to the saved session; 225 when the
// context has none, 223 when the session already has it.
status_t attach_session_event_handler(server_cb_t *server_cb, session_cfg_t *session_cfg,
                                      const xmlChar *name);

// The saved-event-handlers file, as the saved-devices file: path null means the configured file.
status_t save_event_handlers(server_cb_t *server_cb, const xmlChar *path);
status_t load_event_handlers(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);
// Whether load_event_handlers opened a file for the context.
boolean event_handlers_read(const server_cb_t *server_cb);
