/*
 * CBOR support reduced to constants: FALSE for the capability query, nullptr for the lookup,
 * nothing freed.
 */
#include "quarn_cbor.h"

#include "status.h"

boolean yang_cbor_encoding_supported(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, FALSE);
    return FALSE;
}

obj_template_t *get_sid_info_obj(const xmlChar *, const xmlChar *) {
    return nullptr;
}

void free_cbor_cxt_stub(uint32_t) {}
