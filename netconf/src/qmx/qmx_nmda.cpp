#include "qmx_nmda.h"

#include <array>
#include <cstring>

#include "qmx_mem.h"
#include "val.h"

namespace {

constexpr std::array<const char *, 7> ORIGIN_NAMES = {"none",    "intended", "dynamic", "system",
                                                      "learned", "default",  "unknown"};

}  // namespace

qmx_nmda_origin_t qmx_nmda_get_origin_enum(const xmlChar *name) {
    QMX_RET_QUIET_IF_MISSING(!name, QMX_NMDA_ORIG_NONE);
    for (uint32_t i = QMX_NMDA_ORIG_INTENDED; i < ORIGIN_NAMES.size(); ++i) {
        if (std::strcmp(to_char(name), ORIGIN_NAMES[i]) == 0) {
            return static_cast<qmx_nmda_origin_t>(i);
        }
    }
    return QMX_NMDA_ORIG_NONE;
}

const xmlChar *qmx_nmda_get_origin_str(qmx_nmda_origin_t origin) {
    return to_xml(origin < ORIGIN_NAMES.size() ? ORIGIN_NAMES[origin] : ORIGIN_NAMES[0]);
}

qmx_nmda_params_t *qmx_nmda_new_params(void) {
    auto *params = static_cast<qmx_nmda_params_t *>(qmx_mem_zalloc(sizeof(qmx_nmda_params_t)));
    if (params) {
        dlq_createSQue(&params->origin_filterQ);
    }
    return params;
}

void qmx_nmda_free_params(qmx_nmda_params_t *params) {
    QMX_VOID_QUIET_IF_MISSING(!params);
    while (auto *val = dlq_dequeRec<val_value_t>(&params->origin_filterQ)) {
        val_free_value(val);
    }
    qmx_mem_free(params);
}
