#pragma once
// Module sets and the YANG-library cache. A server's YANG library (ietf-yang-library
// "modules-state" with its module-set-id) becomes a module set kept per server in the context,
// rebuilds the session's capability list and marks the submodules the client lacks, which
// autoload then fetches. A disk cache keeps each server's YANG library under the address and
// port of the session ("<address>.<port>" holding "yangid.txt" and "modstate.xml"), so that a
// later connection with the same content id needs no request. Also the first autoload step
// after the hello, the "yanglib-cache" and "refresh-library" commands and the listing of the
// saved module sets. Under the session API's lock.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "quarn_modset_rec.h"
#include "status.h"

struct cap_list_t;
struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// ---- module sets
// The address a session's module set is kept under: its device profile's server, else the
// start-up "server" parameter, else "127.0.0.1".
const xmlChar *get_session_server_address(server_cb_t *server_cb, session_cb_t *session_cb);
// Same address; with a current mount point also the same root module and label.
boolean match_module_set_cb(session_cb_t *session_cb, const module_set_cb_t *modset, const xmlChar *address);
module_set_cb_t *find_module_set_cb(server_cb_t *server_cb, session_cb_t *session_cb);
sub_module_state_cb_t *find_missing_modset_submodule(server_cb_t *server_cb, session_cb_t *session_cb);
boolean module_in_module_set(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname);
void show_module_sets(server_cb_t *server_cb, uint32_t mode);

// The capability URI of a ietf-yang-library "module" entry (the caller frees it); NULL with
// *res 233 without name or namespace, or for a deviation without name, 3 without memory.
xmlChar *make_module_cap(const val_value_t *entry, status_t *res);
// Adds the entry's (or, without entry, the record's stored) capability to the session's list.
status_t update_caplist(ses_scb_t *scb, uint32_t protocol, const val_value_t *entry,
                        module_state_cb_t *modstate);
status_t apply_saved_module_set(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                module_set_cb_t *modset);
// Builds the session's module set from a modules-state container (or a reply holding one).
status_t save_module_state_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                 val_value_t *value, boolean from_cache);
// Reply handler of command mode 6, and the consumer of a cached YANG library. The value is
// the caller's.
status_t save_sm_modcap(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb, val_value_t *value,
                        boolean error, boolean from_cache);
// The first autoload step after the hello: a saved module set, the disk cache or a request.
status_t check_autoload_use_searchresultq(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb,
                                          const xmlChar *content_id);

// ---- the YANG-library disk cache
// The value read from the cache (owned).
struct yanglib_cache_t {
    val_value_t *modstate;
};
yanglib_cache_t *new_yanglib_cache(void);
void free_yanglib_cache(yanglib_cache_t *cache);
// 0 with *entry NULL when the cache is off; 225 without stored id, 314 for another id.
status_t get_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *content_id,
                           yanglib_cache_t **entry);
// Stores the id and the modules-state container; nothing when the stored id is the same.
status_t set_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *content_id,
                           val_value_t *modstate);
status_t read_yanglib_server_file(const xmlChar *address, uint16_t port, const xmlChar *filename,
                                  obj_template_t *obj, val_value_t **value);
void show_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode);

// ---- commands
status_t do_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len);
status_t refresh_library(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len);
