#pragma once
// NMDA request parameters and the names of the ietf-origin identities.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"

enum qmx_nmda_origin_t : uint32_t {
    QMX_NMDA_ORIG_NONE = 0,
    QMX_NMDA_ORIG_INTENDED = 1,
    QMX_NMDA_ORIG_DYNAMIC = 2,
    QMX_NMDA_ORIG_SYSTEM = 3,
    QMX_NMDA_ORIG_LEARNED = 4,
    QMX_NMDA_ORIG_DEFAULT = 5,
    QMX_NMDA_ORIG_UNKNOWN = 6,
};

inline constexpr uint32_t QMX_NMDA_DS_OPERATIONAL = 5;

struct qmx_nmda_params_t {
    dlq_hdr_t origin_filterQ;  // queue of values, owned
    uint32_t datastore;
    boolean with_origin;
};

// Name without prefix to origin; 0 for any other name.
qmx_nmda_origin_t qmx_nmda_get_origin_enum(const xmlChar *name);
// "none" for 0 and for an unknown number.
const xmlChar *qmx_nmda_get_origin_str(qmx_nmda_origin_t origin);

// NULL when out of memory.
qmx_nmda_params_t *qmx_nmda_new_params(void);
// Frees the parameters and the values of their filter queue; NULL is ignored.
void qmx_nmda_free_params(qmx_nmda_params_t *params);
