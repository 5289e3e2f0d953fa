#pragma once
// The command side of session groups: sending one request to every connected member, and the
// group command that makes, changes, connects, lists and deletes groups.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Sends a copy of reqdata (taken over) to each connected member of the record's group, in
// member order, until a send fails; each member then waits for its reply (close-wait when
// close is set). The first failure, or 0.
status_t send_group_request(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            val_value_t *reqdata, boolean close);

// The group command. Name errors give 225 (not found), 223 (exists), 257 (active); a missing
// session parameter 306; deleting a group with a connected member 274.
status_t do_group(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
