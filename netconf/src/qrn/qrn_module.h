#pragma once
// The module an engine session means by a name: its own modules first, then its server
// context's, then the core library's loaded ones. Under the session API's lock.

#include "dlq.h"
#include "procdefs.h"

struct qmx_list_t;
struct qmx_module_t;
struct server_cb_t;
struct session_cb_t;

// The newest revision found at the first place that has the name; NULL when none has it or
// the name is missing. Either record may be NULL, skipping its place.
qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname);

// One module a session may use, as a link in a module list. Everything it points at is
// borrowed: the module stays in its registry, the lists with the capability record or manager
// block they came from, so freeing the record frees the record alone.
struct modptr_t {
    dlq_hdr_t qhdr;
    qmx_module_t *mod;
    qmx_list_t *feature_list;    // the features the server announced; may be NULL
    qmx_list_t *deviation_list;  // the deviation modules the server announced; may be NULL
};

// A zeroed record holding the three pointers; NULL when memory runs out or without module
// (an internal error).
modptr_t *new_modptr(qmx_module_t *mod, qmx_list_t *feature_list, qmx_list_t *deviation_list);
// NULL is ignored.
void free_modptr(modptr_t *modptr);

// The modules that the mgrload command loaded on the engine's side, as modptr_t records; the
// queue always exists, and is emptied (records only) by clean_mgrload_modQ at shut-down.
dlq_hdr_t *get_mgrload_modQ(void);
void clean_mgrload_modQ(void);
