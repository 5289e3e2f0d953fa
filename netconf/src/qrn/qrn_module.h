#pragma once
// The module an engine session means by a name: its own modules first, then its server
// context's, then the core library's loaded ones. Under the session API's lock.

#include "procdefs.h"

struct qmx_module_t;
struct server_cb_t;
struct session_cb_t;

// The newest revision found at the first place that has the name; NULL when none has it or
// the name is missing. Either record may be NULL, skipping its place.
qmx_module_t *qrn_find_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *modname);
