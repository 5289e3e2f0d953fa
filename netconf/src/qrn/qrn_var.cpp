/*
 * Finds and sets user variables in the local and global queues of a server context; queue_of turns
 * the kind into a queue, and its null tells both entry points that the kind has none here.
 */
#include "qrn_var.h"

#include "qmx_mem.h"
#include "server_cb.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

dlq_hdr_t *queue_of(server_cb_t *server_cb, var_type_t vartype) {
    switch (vartype) {
        case VAR_TYP_LOCAL:
            return &server_cb->localvarQ;
        case VAR_TYP_GLOBAL:
            return &server_cb->globalvarQ;
        default:
            return nullptr;
    }
}

}  // namespace

qmx_var_t *var_get(server_cb_t *server_cb, const xmlChar *name, var_type_t vartype) {
    if (!server_cb || !name) {
        return nullptr;
    }
    dlq_hdr_t *varQ = queue_of(server_cb, vartype);
    return varQ ? var_get_que_raw(varQ, 0, name) : nullptr;
}

status_t var_set_string(server_cb_t *server_cb, const xmlChar *name, uint32_t namelen, const xmlChar *text,
                        var_type_t vartype) {
    QMX_RET_IF_MISSING(!server_cb || !name || !text, ERR_INT_NULL_PTR);
    dlq_hdr_t *varQ = queue_of(server_cb, vartype);
    if (!varQ) {
        return ERR_INVALID_VALUE;
    }
    const uint32_t len = namelen ? namelen : xml_strlen(name);
    // The name may be a slice of a longer line, so val_make_string gets a terminated copy: "abc=1"
    // with namelen 3 gives "abc". The copy is freed right after, as new_var takes the original
    // with its length.
    xmlChar *valname = xml_strndup(name, len);
    if (!valname) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *value = val_make_string(xmlns_qmx_id(), valname, text);
    qmx_mem_free(valname);
    if (!value) {
        return ERR_INT_MALLOC_FAILED;
    }
    return new_var(nullptr, varQ, name, len, value, vartype);
}
