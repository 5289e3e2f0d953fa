#pragma once
// What a session's server offers, once its hello exchange completed: the connection report
// (protocol, session ids, capabilities, default target, how save is carried out, with-defaults
// and YANG library), the default target recorded in the record, the module capabilities
// turned into search results for autoload, and the record's sorted lists of top-level
// configuration and notification objects that the GUI bridge shows.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;

// Prints the report at info level in program mode 1 (set: at connect, also records the target
// and disables the objects of unsupported modules); show_level above 1 lists the capabilities
// without set.
status_t report_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, boolean set,
                             uint32_t show_level);
// Fills the record's search results from the module capabilities: those of the current mount
// point's YANG library while autoload works for one, else the server's. A module the module
// path or the module cache has is taken from there, any other becomes an entry to fetch (from
// the server, or from a schema server when the server answers no <get-schema>: then it is
// also warned of); a name failing qrn_server_module_ok is skipped. The autoload chain calls it
// again once the YANG library has grown the list: the entries an earlier call made are
// replaced. With autoload off it only records whether the server answers <get-schema>.
void check_module_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);
// Rebuilds the record's config_objectQ and notif_objectQ from its module pointers.
void setup_gui_client_data(session_cb_t *session_cb);
// The back-pointer lists those build: sorted by object name; a name met again marks both
// objects; in a notification list the newcomer goes, in a config list the module names decide
// (an equal one: 224).
status_t add_gui_objptr(dlq_hdr_t *list, obj_template_t *obj, boolean notifications);
// The module library's and the module cache's search queues (start-up installs them).
void set_caps_search_queues(dlq_hdr_t *modlibQ, dlq_hdr_t *cacheQ);
