#pragma once
// The engine's retrieval and subscription commands: sget, sget-config and sget-data (a subtree
// filter built from a target), xget, xget-config and xget-data (an XPath filter), subscribe,
// unsubscribe and rawrpc. Each is a session command with the handler signature of the
// command table; it parses its own parameters from the line after its first len characters.
// Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

status_t do_sget(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_sget_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
status_t do_sget_data(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_xget(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_xget_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
status_t do_xget_data(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_subscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len);
status_t do_unsubscribe(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len);
status_t do_rawrpc(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len);

// The :xpath check of the xget commands on a server without the capability, by the session's
// bad-data setting: ignore and warn go on (0), check asks and ends with 2002 unless answered
// yes, error fails with 273.
status_t check_xpath_support(server_cb_t *server_cb, session_cb_t *session_cb);
