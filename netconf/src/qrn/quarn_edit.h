#pragma once
// The edit commands: merge, replace, create, delete, remove, delete-all, remove-all and insert
// change one node of the server's configuration, as one <edit-config> on a NETCONF session or
// one HTTP request on the node's resource on a RESTCONF or YANG-API session; action invokes a
// YANG action. send_edit_config is shared with configure mode. Reached through dispatch, under
// the API lock.

#include "op.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// One edit command of operation edit_op on the session: its parameters from the line after
// parm_offset, the content from them (get_content_from_choice), then the request. 274 without
// a session or with a protocol that has no edits; 273 for delete-all and remove-all on a
// session that does not speak NETCONF; 233 when the content could not be built; 0 with "No
// content entered" when there is none.
status_t handle_edit_http(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t parm_offset, op_editop_t edit_op);

// The seven forwarders the command registry holds, one per operation.
status_t do_merge(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t parm_offset);
status_t do_replace(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t parm_offset);
status_t do_create(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset);
status_t do_delete(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset);
status_t do_remove(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset);
status_t do_delete_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t parm_offset);
status_t do_remove_all(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t parm_offset);

// insert: an ordered entry created or merged ("operation") at "order" (first, last, before,
// after; before and after name their neighbour with "edit-target", 233 without it).
status_t do_insert(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset);

// action: the YANG action the content names below its root, on a NETCONF session (273 on
// another protocol, 258 for a node that is no action).
status_t do_action(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t parm_offset);
// Sends the action under root (taken over, freed on every failure) in the YANG action wrapper.
status_t send_action(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *action_obj,
                     val_value_t *root, uint32_t timeout);

// Sends <edit-config> for content on the session (the current one when null): root is the top
// of the chain that holds content (it may be content itself), or null when the ancestors are
// to be built here; complete says the chain needs no completion. root and content are taken
// over and freed on every failure.
status_t send_edit_config(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *root,
                          val_value_t *content, boolean complete, uint32_t timeout, op_defop_t default_op);
