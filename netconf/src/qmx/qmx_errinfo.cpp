/*
 * Manages heap records of error texts, in which each record owns its four strings, and numbered
 * message records that just point at theirs. Records start zero-filled, so an unset text is null
 * and copying or cleaning works on a partly filled one. Cleaning leaves a record ready for reuse;
 * freeing cleans it and then releases it.
 */
#include "qmx_errinfo.h"

#include "qmx_mem.h"
#include "xml_util.h"

namespace {

void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

// Replaces dest only when src is set, so a partial source leaves the other texts alone.
status_t copy_text(const xmlChar *src, xmlChar *&dest) {
    if (!src) {
        return NO_ERR;
    }
    // The copy is made before the old text is released, so a failed allocation leaves dest with
    // its old value.
    xmlChar *copy = xml_strdup(src);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(dest);
    dest = copy;
    return NO_ERR;
}

}  // namespace

qmx_errinfo_t *qmx_new_errinfo(void) {
    return static_cast<qmx_errinfo_t *>(qmx_mem_zalloc(sizeof(qmx_errinfo_t)));
}

// Overwrites the pointers without freeing them, so a record that already holds texts must be
// cleaned first.
void qmx_init_errinfo(qmx_errinfo_t *err) {
    QMX_VOID_IF_MISSING(!err);
    *err = qmx_errinfo_t{};
}

void qmx_clean_errinfo(qmx_errinfo_t *err) {
    QMX_VOID_QUIET_IF_MISSING(!err);
    free_text(err->descr);
    free_text(err->ref);
    free_text(err->error_app_tag);
    free_text(err->error_message);
}

void qmx_free_errinfo(qmx_errinfo_t *err) {
    QMX_VOID_QUIET_IF_MISSING(!err);
    qmx_clean_errinfo(err);
    qmx_mem_free(err);
}

boolean qmx_errinfo_set(const qmx_errinfo_t *errinfo) {
    QMX_RET_IF_MISSING(!errinfo, false);
    return errinfo->error_app_tag != nullptr || errinfo->error_message != nullptr;
}

// Stops at the first failed copy; texts replaced before that stay replaced, and dest still owns
// what it holds.
status_t qmx_copy_errinfo(const qmx_errinfo_t *src, qmx_errinfo_t *dest) {
    QMX_RET_IF_MISSING(!src || !dest, ERR_MISSING_PARAMETER);
    status_t res = copy_text(src->descr, dest->descr);
    if (res == NO_ERR) {
        res = copy_text(src->ref, dest->ref);
    }
    if (res == NO_ERR) {
        res = copy_text(src->error_app_tag, dest->error_app_tag);
    }
    if (res == NO_ERR) {
        res = copy_text(src->error_message, dest->error_message);
    }
    return res;
}

qmx_errmsg_t *qmx_new_errmsg(uint32_t errnum, const xmlChar *msg) {
    QMX_RET_IF_MISSING(!msg, nullptr);
    auto *errmsg = static_cast<qmx_errmsg_t *>(qmx_mem_zalloc(sizeof(qmx_errmsg_t)));
    if (errmsg) {
        errmsg->errnum = errnum;
        errmsg->msg = msg;
    }
    return errmsg;
}

void qmx_free_errmsg(qmx_errmsg_t *errmsg) {
    qmx_mem_free(errmsg);
}
