#pragma once
// Error-info records: the error-message, error-app-tag, description and reference that a
// must statement, pattern, range or length restriction may carry.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct qmx_errinfo_t {
    dlq_hdr_t qhdr;
    xmlChar *descr;          // owned
    xmlChar *ref;            // owned
    xmlChar *error_app_tag;  // owned
    xmlChar *error_message;  // owned
};

// One numbered message of the error-message dictionary; the text belongs to the caller.
struct qmx_errmsg_t {
    uint32_t errnum;
    const xmlChar *msg;
};

qmx_errinfo_t *qmx_new_errinfo(void);
void qmx_init_errinfo(qmx_errinfo_t *err);
void qmx_clean_errinfo(qmx_errinfo_t *err);
void qmx_free_errinfo(qmx_errinfo_t *err);
// True when the error-app-tag or the error-message is set.
boolean qmx_errinfo_set(const qmx_errinfo_t *errinfo);
status_t qmx_copy_errinfo(const qmx_errinfo_t *src, qmx_errinfo_t *dest);

qmx_errmsg_t *qmx_new_errmsg(uint32_t errnum, const xmlChar *msg);
void qmx_free_errmsg(qmx_errmsg_t *errmsg);
