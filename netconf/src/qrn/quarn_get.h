#pragma once
// The retrieval requests of the engine: <get>, <get-config> and NMDA <get-data> with their
// subtree or XPath filters and the engine's extension parameters, the RESTCONF and YANG-API
// GET of a target, ready-made raw requests, and the session timer's keep-alive get. The
// retrieval commands, the show command and the external show library end here. Under the API
// lock, on the thread that runs the engine.
//
// The builders take over the values they are handed (top, content, select, source, request):
// on success they are part of the request, on failure they are freed. Parameter values (depth,
// module tags, the parameter set) stay the caller's.

#include <cstdint>
#include <string>

#include "procdefs.h"
#include "ses.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// <get>, or <get-config> when a source container is given. top: the top of the target chain
// whose node content lies inside it (both may be null; content alone is a top-level node or
// gets its ancestors here); select: a value holding an XPath filter. depth: a depth parameter
// or null (one set by default is ignored); module_tags: the first of the same-named module-tag
// values or null; params: the command's parameter set for the owner parameters, or null.
// 250 when the operation or its input is missing, 274 without a manager session, 3 when
// memory runs out, else the send's status.
status_t send_get_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *top,
                          val_value_t *content, val_value_t *select, val_value_t *source, uint32_t timeout,
                          const val_value_t *depth, boolean ask_keys, uint32_t with_defaults,
                          const val_value_t *module_tags, const val_value_t *params);

// NMDA <get-data> on datastore (1 candidate ... 6 factory-default). origin_filters and
// negated_origin_filters: the first of the same-named values or null; the negated ones are
// sent only when there are no origin filters.
status_t send_get_data_request(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *top,
                               val_value_t *content, val_value_t *select, uint32_t timeout,
                               const val_value_t *depth, uint32_t with_defaults, uint32_t datastore,
                               boolean config_filter_given, boolean config_filter,
                               const val_value_t *origin_filters, const val_value_t *negated_origin_filters,
                               boolean with_origin, const val_value_t *params);

// The show command's retrieval of one datastore (0 none, 5 operational, else a configuration
// datastore), by protocol and by whether the session sees ietf-netconf-nmda.
status_t send_datastore_get(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *content,
                            uint32_t datastore);

// The external show library's retrieval of one XPath target.
status_t send_get_for_show(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *path_text,
                           uint32_t flags);

// The path and query of the HTTP GET for content (null: the datastore's root) on a YANG-API
// (3) or RESTCONF (6) session, without the entry point: "/data/<id>?content=all&depth=2" and
// the like. 274 for another protocol, 3 when memory runs out.
status_t make_get_http_path(ses_protocol_t protocol, const val_value_t *content, boolean config_only,
                            uint32_t with_defaults, const val_value_t *depth, std::string *path);

// Sends that GET on the session and waits for its reply; the content stays the caller's.
status_t handle_get_http(session_cb_t *session_cb, ses_scb_t *scb, const val_value_t *content,
                         ses_protocol_t protocol, uint32_t timeout, boolean config_only,
                         uint32_t with_defaults, const val_value_t *depth);

// with-owners, with-last-modified and with-etag of the parameter set as empty leaves of the
// engine's extension module (teskworks-nmda for NMDA, else reveradiv-udovuv) added to the
// request; 273 with its message when the session does not see that module.
status_t add_owner_parms(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *params,
                         val_value_t *request, boolean nmda);

// Sends a ready-made request value (taken over) as it is; rpc may be null.
status_t send_raw_rpc(session_cb_t *session_cb, ses_scb_t *scb, val_value_t *request, obj_template_t *rpc);

// The session timer's keep-alive get: nothing is sent; 0.
status_t send_keepalive_get(void);
