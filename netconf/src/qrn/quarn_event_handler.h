#pragma once
// Event handlers at work: the commands that edit and list the profiles, the six notifications
// they may run on, and the callback that starts a handler's script for a notification. The
// script gets the notification as a 0600 XML file in the program's private temporary folder
// and eight arguments; it is never waited for inside the I/O pass (quarn_event_handler_run.h
// reaps it). Under the API lock.

#include <cstdint>
#include <string>

#include "help_text.h"
#include "procdefs.h"
#include "quarn_event_handler_cfg.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct session_cfg_t;
struct val_value_t;

// Registers run_event_handler for the six watched notifications; the first failure is returned
// and the rest are not registered.
status_t register_event_handler_callbacks(void);
void unregister_event_handler_callbacks(void);

// The notification callback: the first handler the session's saved configuration attaches
// whose module and event match runs; a session without a saved configuration runs none.
void run_event_handler(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                       const xmlChar *event_time, val_value_t *content);

// The notification file's name part made from the event time: every byte outside
// [A-Za-z0-9._:+-] becomes "_".
std::string event_time_file_part(const xmlChar *event_time);

void show_event_handler_cfg(const event_handler_cfg_t *handler);
void show_event_handlers(server_cb_t *server_cb, help_mode_t mode);
// A saved session's own copies; nothing when it has none. The saved-session listing prints them.
void show_session_event_handlers(const session_cfg_t *session_cfg, help_mode_t mode);

// Start-up: the handlers of the configured file when autoeventhandlers is on. Shut-down: the
// list saved under the same switch when a file was read or the list is not empty.
void read_event_handlers_file(server_cb_t *server_cb);
void save_event_handlers_file(server_cb_t *server_cb);

status_t do_event_handler_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              const xmlChar *line, uint32_t len);
status_t do_event_handlers_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                               const xmlChar *line, uint32_t len);
