#pragma once
// Usages of extensions inside any statement (prefix:name with an optional argument and
// nested usages): reading them from a YANG token chain, binding them to their definitions,
// cloning and searching them.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "tk.h"

struct ext_template_t;
struct yang_pcb_t;

// Resolve mode of a queue that belongs to a grouping (its owner is the grouping).
inline constexpr uint32_t QMX_APPINFO_MODE_GROUPING = 2;

// One extension usage.
struct qmx_appinfo_t {
    dlq_hdr_t qhdr;
    xmlChar *prefix;  // as written; NULL when unprefixed
    xmlChar *name;
    xmlChar *value;       // argument, NULL when none was given
    ext_template_t *ext;  // bound when resolved; not owned
    dlq_hdr_t *appinfoQ;  // nested usages, owned (a heap queue)
    boolean isclone;      // shares prefix, name, value and nested queue with its source
    qmx_error_t tkerr;
};

// ---- records
qmx_appinfo_t *qmx_new_appinfo(boolean isclone);
void qmx_free_appinfo(qmx_appinfo_t *appinfo);
void qmx_clean_appinfoQ(dlq_hdr_t *que);
// A clone lives no longer than its source record.
qmx_appinfo_t *qmx_clone_appinfo(qmx_appinfo_t *appinfo);

// ---- searches: the name must match; a given prefix must match unless the usage has none
qmx_appinfo_t *qmx_find_appinfo(dlq_hdr_t *que, const xmlChar *prefix, const xmlChar *name);
const qmx_appinfo_t *qmx_find_const_appinfo(const dlq_hdr_t *que, const xmlChar *prefix, const xmlChar *name);
qmx_appinfo_t *qmx_find_next_appinfo(qmx_appinfo_t *appinfo, const xmlChar *prefix, const xmlChar *name);
const qmx_appinfo_t *qmx_find_next_appinfo2(const qmx_appinfo_t *appinfo, const xmlChar *prefix,
                                            const xmlChar *name);
const xmlChar *qmx_get_appinfo_value(const qmx_appinfo_t *appinfo);
// Puts the record in place of the usage with its prefix and name (freeing that one), or
// appends it.
status_t qmx_replace_appinfo(dlq_hdr_t *que, qmx_appinfo_t *appinfo);
