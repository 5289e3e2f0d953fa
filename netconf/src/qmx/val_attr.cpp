/*
 * Attaches metadata attributes to value nodes and keeps small markers on them. The attribute
 * writers all go through add_attr, which builds a simple value from text and either appends it or
 * first drops the one already there. They differ in where the text comes from and in that choice,
 * and each returns an error when its attribute object is not available. The origin is kept in the
 * node's side record, created when first needed, while anyxml tracking uses bits of the node's
 * flags.
 */
#include "val_attr.h"

#include <cstdio>

#include "log.h"
#include "obj_config.h"
#include "obj_ident.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val_query.h"
#include "val_set.h"

namespace {

// Matches by object pointer, not by name, and returns the first hit, so other attributes are
// passed over.
val_value_t *meta_of(const val_value_t *val, const obj_template_t *obj) {
    for (val_value_t *meta = val_get_first_meta(val); meta; meta = dlq_nextRec(meta)) {
        if (meta->obj == obj) {
            return meta;
        }
    }
    return nullptr;
}

// A new attribute of obj holding text, appended to the value's metadata; with replace an
// attribute of that object already there is dropped first.
status_t add_attr(val_value_t *val, obj_template_t *obj, const xmlChar *text, bool replace) {
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = NO_ERR;
    val_value_t *meta = val_make_simval_obj(obj, text, &res);
    if (!meta) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // The new attribute already exists at this point, so text that its type rejects leaves the old
    // attribute in place.
    if (replace) {
        if (val_value_t *old = meta_of(val, obj)) {
            dlq_remove(&old->qhdr);
            val_free_value(old);
        }
    }
    res = val_add_meta(meta, val);
    if (res != NO_ERR) {
        // The value owns the attribute only once val_add_meta succeeds; until then it must be
        // freed here.
        val_free_value(meta);
    }
    return res;
}

}  // namespace

status_t val_add_operation_attr(val_value_t *val, op_editop_t editop) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // "none" and numbers past the table name no operation a peer could take.
    if (editop == OP_EDITOP_NONE || editop > OP_EDITOP_REMOVE_ALL) {
        return ERR_INVALID_VALUE;
    }
    const xmlChar *name = op_editop_name(editop);
    log_debug3("\nAdding operation=%s attr to %s:%s", to_char(name), to_char(val_get_mod_name(val)),
               to_char(val->name));
    return add_attr(val, qmx_get_operation_obj(), name, false);
}

status_t val_add_datapath_attr(val_value_t *val, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!val || !obj, ERR_MISSING_PARAMETER);
    obj_template_t *attrobj = qmx_get_datapath_obj();
    if (!attrobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    if (obj_is_root(obj)) {
        return add_attr(val, attrobj, to_xml("/"), true);
    }
    xmlChar *path = nullptr;
    status_t res = obj_gen_object_id_datapath(obj, &path);
    if (res != NO_ERR) {
        log_error("\nError: generate object ID failed (%s)", status_text(res));
        return res;
    }
    // The generated path is needed only while the attribute is built, and is freed whether or not
    // that worked.
    res = add_attr(val, attrobj, path, true);
    qmx_mem_free(path);
    return res;
}

status_t val_add_fixed_value_attr(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    return add_attr(val, qmx_get_fixed_value_obj(), to_xml("true"), true);
}

boolean val_is_fixed_value(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    const obj_template_t *attrobj = qmx_get_fixed_value_obj();
    const val_value_t *meta = attrobj ? meta_of(val, attrobj) : nullptr;
    // An attribute that is merely present is not enough: it must have status NO_ERR, be a boolean
    // and hold true.
    return meta && meta->res == NO_ERR && meta->btyp == QMX_BT_BOOLEAN && meta->v.boo;
}

status_t val_add_btype_attr(val_value_t *val, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // A 32-bit number has at most 10 digits (4294967295), so 16 bytes leave room for the
    // terminator.
    char num[16];
    std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(btyp));
    return add_attr(val, qmx_get_btype_obj(), to_xml(num), false);
}

val_origin_t val_get_origin(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, VAL_ORIGIN_NONE);
    return val_origin(val);
}

void val_set_origin(val_value_t *val, val_origin_t origin) {
    QMX_VOID_IF_MISSING(!val);
    // Clearing the origin of a node without a side record allocates nothing. A null side therefore
    // means either nothing to clear or a failed allocation, and only the second is logged below.
    val_side_t *side = origin == VAL_ORIGIN_NONE && !val->side ? nullptr : val_get_or_make_side(val);
    if (side) {
        side->origin = origin;
    } else if (origin != VAL_ORIGIN_NONE) {
        log_error("\nError: no memory for the origin of '%s'", val->name ? to_char(val->name) : "--");
    }
}

boolean val_type_is_any(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return val->btyp == QMX_BT_ANY || val->btyp == QMX_BT_ANYDATA;
}

void val_set_anyxml_tracking(val_value_t *val, obj_template_t *tracked) {
    QMX_VOID_IF_MISSING(!val);
    // Bits are only added here, so marks from an earlier call stay set.
    if (!tracked) {
        val->flags |= VAL_FL_ANYXML_NOOBJ;
        return;
    }
    if (obj_is_key(tracked)) {
        val->flags |= VAL_FL_ANYXML_KEY;
    }
    if (obj_get_config_flag_deep(tracked)) {
        val->flags |= VAL_FL_ANYXML_CONFIG;
    }
}

void val_get_anyxml_tracking(const val_value_t *val, boolean *is_key, boolean *is_config, boolean *no_obj) {
    QMX_VOID_IF_MISSING(!val || !is_key || !is_config || !no_obj);
    *is_key = (val->flags & VAL_FL_ANYXML_KEY) != 0;
    *is_config = (val->flags & VAL_FL_ANYXML_CONFIG) != 0;
    *no_obj = (val->flags & VAL_FL_ANYXML_NOOBJ) != 0;
}

xmlns_id_t val_get_idref_nsid(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    if (val->btyp != QMX_BT_IDREF) {
        return 0;
    }
    // A namespace id of 0 counts as unset, and the identity, if resolved, supplies it instead.
    if (val->v.idref.nsid) {
        return val->v.idref.nsid;
    }
    return val->v.idref.identity ? val->v.idref.identity->nsid : 0;
}
