#pragma once
// The module an engine session means by a name: its own modules first, then its server
// context's, then the core library's loaded ones. Under the session API's lock.

#include "dlq.h"
#include "procdefs.h"

struct qmx_list_t;
struct qmx_module_t;
struct server_cb_t;
struct session_cb_t;

// ---- Least block (disabled commands' session checks): the module-pointer record as they read it,
// until the record and its make/free land with the session utilities; the lead keeps theirs.
// One module a session may use: an entry of its module list (session_cb_t::modptrQ).
struct modptr_t {
    dlq_hdr_t qhdr;
    qmx_module_t *mod;           // borrowed
    qmx_list_t *feature_list;    // borrowed; may be null
    qmx_list_t *deviation_list;  // borrowed; may be null
};
// ---- end of the least block

// The newest revision found at the first place that has the name; NULL when none has it or
// the name is missing. Either record may be NULL, skipping its place.
qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname);
