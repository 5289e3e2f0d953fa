#pragma once
// The module cache: the YANG files that autoload fetched from servers, kept in the core
// library's ".quarn_cache" folder so that a later connection finds them locally, and the list
// of what the folder holds (search results by module name and revision, filled by the
// start-up scan). Copying into the cache, deleting one module or all, listing, the "cache"
// command, the shut-down step and the saving of a fetched module into the working folder.
//
// Names and revisions reach file names here from servers: every path builder checks them
// (qrn_server_module_ok) and makes direct children of the folder meant. Under the session
// API's lock.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qrn_server_names.h"
#include "status.h"

struct obj_template_t;
struct qmxmod_search_result_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// ---- what start-up keeps and autoload reads
// The engine-wide lists and parameters that start-up owns: the modules found on the module
// path, the module-cache list and its second list, the start-up parameter set. quarn_init
// installs them, shut-down takes them back (NULL); without them the lists are empty.
struct autoload_lists_t {
    dlq_hdr_t *(*modlibQ)(void);
    dlq_hdr_t *(*cache_modQ)(void);
    dlq_hdr_t *(*cache_tempQ)(void);
    val_value_t *(*cli_valset)(void);
};
void set_autoload_lists(const autoload_lists_t *lists);
// NULL while none are installed.
dlq_hdr_t *autoload_modlibQ(void);
dlq_hdr_t *autoload_cache_modQ(void);
val_value_t *autoload_cli_valset(void);

// The module text a <get-schema> reply's data node holds (its text content, as the server
// sent it); NULL when the node holds no text.
const xmlChar *qrn_schema_text(const val_value_t *data);

// ---- the cache lists
// The never-filled second list; emptied together with the cache list.
dlq_hdr_t *get_cache_tempQ(void);
// The cache-list record of that name whose revision matches: equal, or both missing.
qmxmod_search_result_t *find_module_in_cache(const xmlChar *module, const xmlChar *revision);
// Appends a record with copies of both; 3 without memory.
status_t add_cache_search_result(const xmlChar *module, const xmlChar *revision);

// ---- the cache folder
// With autoload-cache on, copies the file into the cache as module[@revision].yang (a private
// temporary of the folder renamed over it once written, flushed and closed); 0 when the cache
// already lists it. A failed step removes the temporary, records nothing and gives its status.
status_t copy_module_to_cache(const xmlChar *module, const xmlChar *revision, const xmlChar *source);
// Removes the cached file; the cache list is not changed.
status_t delete_a_module_from_cache(server_cb_t *server_cb, const xmlChar *module, const xmlChar *revision);
// Deletes every cached module but those the session failed to load, and the module sets.
void clear_cache(server_cb_t *server_cb, session_cb_t *session_cb);
// Format 1 names, 2 with revision, 3 with the file path.
void show_cache(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t format);
// Handler of the "cache" command.
status_t do_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
// Shut-down step of a context: the cache is kept with autoload-save-cache on, else cleared.
void release_module_cache(server_cb_t *server_cb, session_cb_t *session_cb);
// Writes the text a <get-schema> reply carried (its data node) verbatim into a new file
// module@revision|none.yang of the working folder; 271 when it exists, 0 with skip.
status_t save_schema_to_target_dir(session_cb_t *session_cb, const xmlChar *module, const xmlChar *revision,
                                   boolean skip, val_value_t *data);

// Writes the text verbatim into a new file (O_EXCL, mode 0600), checking every write and the
// close; a failure removes the file. 271 when the file exists.
status_t qrn_write_new_file(const char *path, const xmlChar *text);
