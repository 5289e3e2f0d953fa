#pragma once
// CBOR message encoding, which the engine does not speak: no session is offered it, no SID
// file is ever read, and a CBOR context has nothing to free.

#include <cstdint>

#include "procdefs.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// FALSE, always; a missing argument logs the internal-error line.
boolean yang_cbor_encoding_supported(server_cb_t *server_cb, session_cb_t *session_cb);
// The SID information of a module revision: none, so the YANG-library cache reads no SID file.
obj_template_t *get_sid_info_obj(const xmlChar *module, const xmlChar *revision);
// The CBOR context of a session or publisher: there is none to free.
void free_cbor_cxt_stub(uint32_t cxt_id);
