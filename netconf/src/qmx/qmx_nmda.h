#pragma once
// NMDA datastores and data origins: their names, the datastore records they stand for, the
// identityref values that name them, and the parameters of a get-data style request.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;

enum qmx_nmda_ds_t : uint32_t {
    QMX_NMDA_DS_NONE = 0,
    QMX_NMDA_DS_CANDIDATE = 1,
    QMX_NMDA_DS_RUNNING = 2,
    QMX_NMDA_DS_STARTUP = 3,
    QMX_NMDA_DS_INTENDED = 4,
    QMX_NMDA_DS_OPERATIONAL = 5,
    QMX_NMDA_DS_FACTORY_DEFAULT = 6,
};
inline constexpr uint32_t QMX_NMDA_DS_LAST = QMX_NMDA_DS_FACTORY_DEFAULT;

enum qmx_nmda_origin_t : uint32_t {
    QMX_NMDA_ORIG_NONE = 0,
    QMX_NMDA_ORIG_INTENDED = 1,
    QMX_NMDA_ORIG_DYNAMIC = 2,
    QMX_NMDA_ORIG_SYSTEM = 3,
    QMX_NMDA_ORIG_LEARNED = 4,
    QMX_NMDA_ORIG_DEFAULT = 5,
    QMX_NMDA_ORIG_UNKNOWN = 6,
};
inline constexpr uint32_t QMX_NMDA_ORIG_LAST = QMX_NMDA_ORIG_UNKNOWN;

// One origin that the output of a request is filtered by.
struct qmx_nmda_origin_filter_t {
    dlq_hdr_t qhdr;
    qmx_nmda_origin_t origin;
};

// Allocated zero-filled by qmx_nmda_new_params.
struct qmx_nmda_params_t {
    dlq_hdr_t origin_filterQ;  // qmx_nmda_origin_filter_t, owned
    uint32_t reserved1;
    boolean with_origin;  // origins are reported with the data
    qmx_nmda_ds_t datastore;
    uint32_t reserved2;
};

// ---- records
// NULL when out of memory.
qmx_nmda_params_t *qmx_nmda_new_params(void);
// Frees the parameters and their origin filters; NULL is ignored.
void qmx_nmda_free_params(qmx_nmda_params_t *params);
// NULL when out of memory.
qmx_nmda_origin_filter_t *qmx_nmda_new_origin_filter(qmx_nmda_origin_t origin);
// NULL is ignored.
void qmx_nmda_free_origin_filter(qmx_nmda_origin_filter_t *filter);
// Frees every filter of the queue; the queue is empty after.
void qmx_nmda_clean_origin_filterQ(dlq_hdr_t *filterQ);

// ---- datastores
// Short name ("running", not "ds:running") to datastore; 0 for NULL and any other text.
qmx_nmda_ds_t qmx_nmda_get_ds_enum(const xmlChar *name);
// The short and the full (prefixed) name; a number above the last reports an internal error
// and gives "none".
const xmlChar *qmx_nmda_get_ds_str(qmx_nmda_ds_t ds);
const xmlChar *qmx_nmda_get_full_ds_str(qmx_nmda_ds_t ds);
// The datastore record id that holds the datastore's data (intended is read from running);
// 0 with an internal-error report above the last.
uint32_t qmx_nmda_get_cfg_id(qmx_nmda_ds_t ds);
// False with an internal-error report above the last.
boolean qmx_nmda_ds_writable(qmx_nmda_ds_t ds);
boolean qmx_nmda_ds_conventional(qmx_nmda_ds_t ds);

// ---- origins
// Name without prefix to origin; 0 for NULL and any other name.
qmx_nmda_origin_t qmx_nmda_get_origin_enum(const xmlChar *name);
// "none" for 0 and, with an internal-error report, for a number above the last.
const xmlChar *qmx_nmda_get_origin_str(qmx_nmda_origin_t origin);

// ---- identityref values
// The datastore an identityref value names when its identity is one of "ietf-datastores" or
// "ietf-factory-default" (by the identity's own namespace, whatever prefix the text used);
// 0 for anything else, and with an internal-error report for NULL.
qmx_nmda_ds_t qmx_nmda_get_dsref_parm(const val_value_t *val);
// The same for the identities of "ietf-origin".
qmx_nmda_origin_t qmx_nmda_get_originref_parm(const val_value_t *val);

// Loads "ietf-datastores" and then "ietf-origin" (any revision) with the saved deviations
// (may be NULL); the first failure is the result.
status_t qmx_nmda_load_modules(dlq_hdr_t *savedevQ);
