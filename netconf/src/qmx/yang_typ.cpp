#include "yang_typ.h"

#include "yang_feature.h"

namespace {

// The if-feature answer is worked out once and kept in the record's cache byte.
boolean cached_iffeature(uint8_t &cache, dlq_hdr_t *iffeatureQ) {
    if (!(cache & TYP_IFF_EVALUATED)) {
        cache = TYP_IFF_EVALUATED;
        if (yang_feature_eval_iffeatureQ(nullptr, iffeatureQ)) {
            cache |= TYP_IFF_ENABLED;
        }
    }
    return (cache & TYP_IFF_ENABLED) != 0;
}

}  // namespace

boolean yang_typ_enubit_enabled(typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!enu, false);
    return cached_iffeature(enu->iffeature_cache, &enu->iffeatureQ);
}

boolean yang_typ_annotation_enabled(typ_template_t *annotation) {
    QMX_RET_IF_MISSING(!annotation, false);
    if (!annotation->is_annotation) {
        return true;
    }
    return cached_iffeature(annotation->iffeature_cache, &annotation->iffeatureQ);
}
