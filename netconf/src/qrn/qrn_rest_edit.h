#pragma once
// The HTTP request of an edit command on a RESTCONF or YANG-API session, over the manager's
// HTTP requests (mgr_http.h).
// least: send_rest_edit_request in the form the edit commands need; the reply services that
// share its unit come with the rest of them.

#include "op.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// Sends the edit of content (taken over, freed on every path) to the resource path below the
// session's entry point ("/data/..." or "/datastore/..."): merge as PATCH, replace as PUT,
// create as POST, delete as DELETE without a body; any other operation logs "edit operation
// '%s' not supported" and gives 273. root is not used by this form. On success the session
// waits for the reply (6) with quarn_reply as the handler.
status_t send_rest_edit_request(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                const xmlChar *path, val_value_t *root, val_value_t *content,
                                op_editop_t editop, void *unused, uint32_t timeout);
