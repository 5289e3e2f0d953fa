#include "yang_typ.h"

#include "yang_feature.h"

boolean yang_typ_enubit_enabled(typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!enu, false);
    // Each if-feature record keeps its own evaluated value, so asking again only walks the
    // queue; the enum record has no cache of its own.
    return yang_feature_eval_iffeatureQ(nullptr, &enu->iffeatureQ);
}

boolean yang_typ_annotation_enabled(typ_template_t *annotation) {
    QMX_RET_IF_MISSING(!annotation, false);
    if (!annotation->is_annotation) {
        return true;
    }
    if (!(annotation->iffeature_cache & TYP_IFF_EVALUATED)) {
        annotation->iffeature_cache = TYP_IFF_EVALUATED;
        if (yang_feature_eval_iffeatureQ(nullptr, &annotation->iffeatureQ)) {
            annotation->iffeature_cache |= TYP_IFF_ENABLED;
        }
    }
    return (annotation->iffeature_cache & TYP_IFF_ENABLED) != 0;
}
