#pragma once
// Schema servers: a named pair of a device and a user profile that the engine connects only to
// fetch the modules of a client whose own server cannot deliver them. Their session is the
// saved session of the same name, made on first use. The list lives in the server context and
// in the saved-schema-servers file; "schema-server-cfg" and "schema-servers-cfg" manage it.

#include <cstdint>

#include "dlq.h"
#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

struct schema_server_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;       // owned; unique in the list, and the name of its saved session
    xmlChar *user_id;    // owned: userid of its user profile
    xmlChar *device_id;  // owned: name of its device profile
};

// A zeroed record, or null.
schema_server_cfg_t *malloc_schema_server_cfg(void);
// Frees the texts and the record; null is ignored.
void free_schema_server_cfg(schema_server_cfg_t *cfg);
// A record with copies of the three names: 274 when one is missing, 3 when a copy fails.
schema_server_cfg_t *make_schema_server_cfg(const xmlChar *name, const xmlChar *user_id,
                                            const xmlChar *device_id, status_t *res);
// Frees every record of the context.
void free_schema_servers(server_cb_t *server_cb);

schema_server_cfg_t *find_schema_server_cfg(server_cb_t *server_cb, const xmlChar *name);
boolean schema_server_exists(server_cb_t *server_cb, const xmlChar *name);
// Whether the schema server's own session is connected.
boolean schema_server_is_connected(server_cb_t *server_cb, const xmlChar *name);
// The session of the first schema server, in list order, that is connected; null for none.
session_cb_t *find_connected_schema_server_session(server_cb_t *server_cb);

// Starts the schema server's session (made from its profiles when there is none): 2001 when it
// or its profiles are missing; 0 with *device_in_use set, and nothing started, when another
// session already runs on its device; 274 when no session could be made; else the start's.
status_t start_session_schema(server_cb_t *server_cb, const xmlChar *name, boolean *device_in_use);
// The first schema server that is connected or starts, in list order; null for none. With a
// device in use, *device_in_use is set and the record is the one whose device it is.
schema_server_cfg_t *start_connect_schema_servers(server_cb_t *server_cb, boolean *device_in_use);
// Whether the client's server can answer <get-schema> itself.
boolean check_session_retrieval_supported(server_cb_t *server_cb, session_cb_t *session_cb);

// Module autoload's question before it fetches: 0 nothing to fetch, 1 no schema server needed
// or none can be started (autoload goes on alone), 2 the client is linked to a connected schema
// server (on a device in use: to the session connected on that device), 3 a schema server is
// being connected and the client waits in command mode 5.
uint32_t connect_schema_server_for_session(server_cb_t *server_cb, session_cb_t *client);

void show_schema_server_cfg(server_cb_t *server_cb, const schema_server_cfg_t *cfg, help_mode_t mode);
void show_schema_servers(server_cb_t *server_cb, help_mode_t mode);

// The saved-schema-servers file, as the device profiles' file: path null is the configured one.
status_t save_schema_servers(server_cb_t *server_cb, const xmlChar *path);
status_t load_schema_servers(server_cb_t *server_cb, const xmlChar *path, boolean mustexist);

// The commands. Not found 225, exists 223, a missing profile 233.
status_t do_schema_server_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              const xmlChar *line, uint32_t len);
status_t do_schema_servers_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                               const xmlChar *line, uint32_t len);
