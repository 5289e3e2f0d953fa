/*
 * Builds value nodes and trees that did not come straight from a typed parse. The val_make
 * functions create single values from bytes, numbers, bits, enums, identities or file names, and
 * free a half-built value before they return null. The generic conversion walks an untyped tree
 * and rebuilds it under schema objects, recursing through convert_node, convert_child and
 * convert_complex. The path functions rebuild the ancestors of a node, from live values or from a
 * queue of keys, where list entries need their key leaves before the index chain is generated.
 * Returned values are merged into a queue through an index that drops duplicates.
 */
#include "val_build.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_list.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "sm_mpid.h"
#include "srv_hooks.h"
#include "typ_base.h"
#include "val_check.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_copy.h"
#include "val_enubit.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_simval.h"
#include "val_util.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// A fresh value of a leafy object; 231 for another kind.
val_value_t *new_leaf(obj_template_t *obj, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !res, nullptr);
    if (!obj_is_leafy(obj)) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The template gives the value its object's own type; callers that store another type clean
    // the value and set btyp afterwards.
    val_init_from_template(val, obj);
    *res = NO_ERR;
    return val;
}

// Hands the value out when res is 0, else frees it.
val_value_t *finish(val_value_t *val, status_t res) {
    if (res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

val_value_t *make_binary(obj_template_t *obj, const xmlChar *text, uint32_t len, boolean base64,
                         status_t *res) {
    val_value_t *val = new_leaf(obj, res);
    if (!val) {
        return nullptr;
    }
    // The object may have another base type, such as a union, so the value is cleaned and made
    // binary before the bytes are stored.
    clean_value(val, false);
    val->btyp = QMX_BT_BINARY;
    *res = base64 ? val_set_simval_binary_b64(val, text, len, true) : val_set_simval_binary(val, text, len);
    return finish(val, *res);
}

// The bit names of a bit string, blank-separated.
status_t bitstring_text(typ_def_t *typdef, const uint8_t *bitstr, uint32_t len, std::string *text) {
    for (uint32_t k = 0; k < len; ++k) {
        for (uint32_t i = 0; i < 8; ++i) {
            // Bits count from the least significant one of each byte, so bit i of byte k is
            // position 8 * k + i. The bytes 0x05 0x01 give positions 0, 2 and 8.
            if (!(bitstr[k] & (1u << i))) {
                continue;
            }
            const xmlChar *name = nullptr;
            status_t res = val_bit_name(typdef, 8 * k + i, &name);
            // A set bit for which the type has no name fails the whole conversion; it is not
            // dropped silently.
            if (res != NO_ERR) {
                return res;
            }
            if (!text->empty()) {
                *text += ' ';
            }
            *text += to_char(name);
        }
    }
    return NO_ERR;
}

// The identity's type: given, or the object's for an identityref leaf.
status_t identity_typdef(obj_template_t *obj, typ_def_t **typdef) {
    switch (obj_get_basetype(obj)) {
        case QMX_BT_UNION:
            // A union does not tell which member type the identity belongs to, so the caller has
            // to pass it.
            return *typdef ? NO_ERR : ERR_MISSING_PARAMETER;
        case QMX_BT_IDREF:
            if (!*typdef) {
                *typdef = obj_get_typdef(obj);
            }
            return *typdef ? NO_ERR : ERR_OPERATION_FAILED;
        default:
            return ERR_WRONG_DATA_TYPE;
    }
}

// The name is taken over, not copied: on success the value holds the caller's pointer, and on
// every failure the caller keeps it.
val_value_t *new_extern(obj_template_t *obj, xmlChar *fname, boolean raw) {
    if (!obj || !fname) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    val_init_from_template(val, obj);
    clean_value(val, false);
    val->btyp = QMX_BT_EXTERN;
    val->v.fname = fname;
    if (raw) {
        if (val_set_xflags(val, val_xflags(val) | VAL_XFL_RAW_FILE) != NO_ERR) {
            val->v.fname = nullptr;  // the caller still owns the name on failure
            val_free_value(val);
            return nullptr;
        }
    }
    return val;
}

}  // namespace

val_value_t *val_make_binary_obj(obj_template_t *obj, const xmlChar *binstr, uint32_t binstrlen,
                                 status_t *res) {
    // The length is given explicitly, so the data may contain zero bytes.
    return make_binary(obj, binstr, binstrlen, false, res);
}

val_value_t *val_make_binary_base64_obj(obj_template_t *obj, const xmlChar *b64str, status_t *res) {
    return make_binary(obj, b64str, b64str ? xml_strlen(b64str) : 0, true, res);
}

val_value_t *val_make_idref_obj(obj_template_t *obj, const val_idref_t *idref, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !idref || !res, nullptr);
    if (!obj_is_leaf(obj) || obj_get_basetype(obj) != QMX_BT_IDREF) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    // Both the name and a nonzero namespace id are required; the identity pointer may be null and
    // is stored as it is.
    if (!idref->name || idref->nsid == 0) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    val_value_t *val = new_leaf(obj, res);
    if (!val) {
        return nullptr;
    }
    // The name is duplicated and belongs to the new value, while the identity is only pointed at.
    val->v.idref.name = xml_strdup(idref->name);
    val->v.idref.nsid = idref->nsid;
    val->v.idref.identity = idref->identity;
    *res = val->v.idref.name ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return finish(val, *res);
}

val_value_t *val_make_identity_obj(obj_template_t *obj, typ_def_t *typdef, qmx_identity_t *identity,
                                   status_t *res) {
    QMX_RET_IF_MISSING(!obj || !identity || !res, nullptr);
    *res = identity_typdef(obj, &typdef);
    // The identity is checked against the type before anything is allocated, so a mismatch has
    // nothing to undo.
    if (*res == NO_ERR) {
        *res = val_identity_ok(typdef, identity);
    }
    val_value_t *val = *res == NO_ERR ? new_leaf(obj, res) : nullptr;
    if (!val) {
        return nullptr;
    }
    // The object can be a union, in which case the template did not set up an identityref; type
    // and typdef are therefore set explicitly before the identity is filled in.
    clean_value(val, false);
    val->btyp = QMX_BT_IDREF;
    val->typdef = typdef;
    val->v.idref.name = xml_strdup(identity->name);
    val->v.idref.nsid = identity->nsid;
    val->v.idref.identity = identity;
    *res = val->v.idref.name ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return finish(val, *res);
}

val_value_t *val_make_enum_obj(obj_template_t *obj, int32_t enumval, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !res, nullptr);
    // The type is needed before new_leaf can do its own leafy check, so another kind of object
    // ends in ERR_OPERATION_FAILED here, and a leaf of another type in ERR_WRONG_DATA_TYPE below.
    typ_def_t *typdef = obj_is_leafy(obj) ? obj_get_typdef(obj) : nullptr;
    if (!typdef) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    if (typ_get_basetype(typdef) != QMX_BT_ENUM) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    const xmlChar *name = val_find_enum_name2(QMX_BT_ENUM, typdef, enumval);
    if (!name) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    val_value_t *val = new_leaf(obj, res);
    if (val) {
        // The name found by the lookup is stored without duplicating it, so it has to outlive the
        // value.
        val->v.enu.name = name;
        val->v.enu.val = enumval;
    }
    return val;
}

val_value_t *val_make_number_obj(obj_template_t *obj, typ_def_t *typdef, qmx_btype_t btyp,
                                 const qmx_num_t *num, status_t *res) {
    QMX_RET_IF_MISSING(!obj || !num || !res, nullptr);
    if (!obj_is_leafy(obj)) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    if (!qmx_btype_is_numeric(btyp)) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    // A caller can pass a specific type; otherwise the object's own applies. The range check that
    // follows is skipped when the object's base type is string, so such an object takes the number
    // as it is.
    if (!typdef) {
        typdef = obj_get_typdef(obj);
    }
    *res = obj_get_basetype(obj) == QMX_BT_STRING ? NO_ERR : val_range_ok(typdef, btyp, num);
    val_value_t *val = *res == NO_ERR ? new_leaf(obj, res) : nullptr;
    if (!val) {
        return nullptr;
    }
    // The value takes the type of the number, not that of the object. btyp is set before the copy
    // so that the value's type and the number stored in it agree.
    clean_value(val, false);
    val->btyp = btyp;
    val->typdef = typdef;
    *res = qmx_copy_num(num, &val->v.num, btyp);
    return finish(val, *res);
}

val_value_t *val_make_from_bitstring(obj_template_t *obj, typ_def_t *typdef, const uint8_t *bitstr,
                                     uint32_t bitstrlen, status_t *res) {
    // A null bit string is accepted only with length 0; the loop then does not run and the text
    // stays empty.
    QMX_RET_IF_MISSING(!obj || !res || (!bitstr && bitstrlen), nullptr);
    if (!typdef) {
        typdef = obj_get_typdef(obj);
    }
    if (!typdef || typ_get_basetype(typdef) != QMX_BT_BITS) {
        *res = ERR_WRONG_DATA_TYPE;
        return nullptr;
    }
    // The bits are first turned into their names, for example "a c" when bits 0 and 2 are named a
    // and c. That text then goes through the ordinary string setter with the bits type, which
    // builds the value.
    std::string text;
    *res = bitstring_text(typdef, bitstr, bitstrlen, &text);
    val_value_t *val = *res == NO_ERR ? new_leaf(obj, res) : nullptr;
    if (!val) {
        return nullptr;
    }
    // The given typdef is passed on and not the object's, because the two can differ when the
    // caller names the type.
    const xmlChar *name = obj_get_name(obj);
    *res = val_set_simval_str(val, typdef, obj_get_nsid(obj), name, name ? xml_strlen(name) : 0,
                              to_xml(text.c_str()));
    return finish(val, *res);
}

val_value_t *val_make_internal_value(const xmlChar *name, const xmlChar *intbuff) {
    obj_template_t *any = qmx_get_gen_any();
    if (!name || !intbuff || !any) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    val_init_from_template(val, any);
    clean_value(val, false);
    val->btyp = QMX_BT_INTERN;
    val->v.intbuff = xml_strdup(intbuff);
    status_t res = val->v.intbuff ? val_set_dname(val, name) : ERR_INT_MALLOC_FAILED;
    if (res == NO_ERR) {
        // The name is read back from the value, so val->name does not refer to the caller's
        // buffer.
        val->name = val_get_dname(val);
    }
    return finish(val, res);
}

val_value_t *val_make_external_value(obj_template_t *obj, xmlChar *fname) {
    return new_extern(obj, fname, false);
}

val_value_t *val_make_external_binary_value(obj_template_t *obj, xmlChar *fname) {
    return new_extern(obj, fname, true);
}

val_value_t *val_new_config_root(void) {
    const val_value_t *running = srv_get_running_root();
    // The running configuration's root object is preferred, so the new root shares its schema
    // object; the generic root serves while there is no running root.
    obj_template_t *obj = running && running->obj ? running->obj : qmx_get_gen_root();
    if (!obj) {
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return nullptr;
    }
    val_init_from_template(val, obj);
    status_t res = val_set_dname(val, to_xml("config"));
    if (res == NO_ERR) {
        val->name = val_get_dname(val);
    }
    // The template's namespace is replaced, as the name was, so that the node becomes "config" in
    // the NETCONF namespace.
    val->nsid = xmlns_nc_id();
    return finish(val, res);
}

boolean val_is_any_simple(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // The object says anyxml but the value carries plain text or nothing, so there are no child
    // nodes to walk.
    return val->obj && obj_is_anyxml(val->obj) && (val->btyp == QMX_BT_STRING || val->btyp == QMX_BT_EMPTY);
}

// ------------------------------------------------------------------ generic to typed

namespace {

// Declared ahead because the conversion is recursive: a node converts its children, and each child
// is converted as a node again.
status_t convert_node(val_value_t *srcval, val_value_t *destval, val_value_t **errnode, void *mpcontext);

// The namespace a generic child names its module by.
xmlns_id_t child_nsid(const val_value_t *child) {
    xmlns_id_t nsid = child->obj ? obj_get_nsid(child->obj) : 0;
    // An object without a namespace, or with the invalid or the internal one, does not say which
    // module the child belongs to. The id stored in the child itself is used then.
    if (nsid == 0 || nsid == xmlns_inv_id() || nsid == xmlns_qmx_id()) {
        nsid = child->nsid;
    }
    return nsid;
}

obj_template_t *find_child_object(obj_template_t *parentobj, const val_value_t *child) {
    const xmlns_id_t nsid = child_nsid(child);
    const xmlChar *modname = nsid ? xmlns_get_module(nsid) : nullptr;
    if (obj_is_root(parentobj)) {
        // At the root, names of different modules can collide, so the module is tried first and a
        // search by name alone comes second.
        obj_template_t *found = modname ? qmx_find_object_nsid(nsid, child->name) : nullptr;
        return found ? found : qmx_find_any_object(child->name);
    }
    if (obj_is_action(parentobj)) {
        // The parameters of an action are defined below its input node, so the lookup moves down
        // one level first.
        parentobj = obj_find_child(parentobj, nullptr, to_xml("input"));
        if (!parentobj) {
            return nullptr;
        }
    }
    // The same two steps as at the root: with the module if it is known, then by name alone.
    obj_template_t *found = modname ? obj_find_child(parentobj, modname, child->name) : nullptr;
    return found ? found : obj_find_child(parentobj, nullptr, child->name);
}

// A fresh value is used unless an equal instance already stands in the target.
status_t convert_child(val_value_t *child, val_value_t *destval, val_value_t **errnode, void *mpcontext) {
    obj_template_t *childobj = find_child_object(destval->obj, child);
    if (!childobj) {
        *errnode = child;
        return ERR_UNKNOWN_OBJECT;
    }
    val_value_t *fresh = val_new_value();
    if (!fresh) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(fresh, childobj);
    val_value_t *existing = val_child_find_obj(destval, childobj);
    // The comparison runs before any source data is read, so fresh is still as the template left
    // it. Leaf-list entries are exempt, since each one is a separate instance that needs its own
    // node.
    if (existing && val_compare(existing, fresh) == 0 && !obj_is_leaf_list(childobj)) {
        val_free_value(fresh);
        // The existing node already belongs to the target, so it is filled further in place and
        // not freed on failure.
        return convert_node(child, existing, errnode, mpcontext);
    }
    // The child is converted completely before it is linked, so a list entry has its keys and
    // index chain by the time val_child_add sees it.
    status_t res = convert_node(child, fresh, errnode, mpcontext);
    if (res == NO_ERR) {
        res = val_child_add(fresh, destval);
    }
    // Once linked, fresh belongs to the target, so an error from the mount point setup is returned
    // without freeing it. Without an mpcontext mount points are not set up.
    if (res == NO_ERR && mpcontext && obj_is_mountpoint(childobj)) {
        return sm_setup_mpid(mpcontext, fresh, childobj);
    }
    // A failed child is freed only if it is not linked; a linked one is released together with its
    // parent.
    if (res != NO_ERR && !val_child_is_linked(fresh)) {
        val_free_value(fresh);
    }
    return res;
}

status_t convert_simple(val_value_t *srcval, val_value_t *destval, val_value_t **errnode) {
    const xmlChar *text = nullptr;
    if (srcval->btyp == QMX_BT_EMPTY) {
        // An empty element is offered as empty text, and the target's type decides whether that is
        // a legal value.
        text = to_xml("");
    } else if (typ_is_string(srcval->btyp) && srcval->btyp != QMX_BT_SLIST) {
        text = srcval->v.str ? srcval->v.str : to_xml("");
    } else {
        *errnode = srcval;
        return ERR_VAL_WRONG_DATA_TYPE;
    }
    destval->flags |= VAL_FL_ENCODED;
    status_t res = val_set_simval_obj(destval, destval->obj, text);
    if (res != NO_ERR) {
        *errnode = srcval;
    }
    return res;
}

status_t convert_complex(val_value_t *srcval, val_value_t *destval, val_value_t **errnode, void *mpcontext) {
    // The first child that fails ends the loop; siblings converted before it stay in the target,
    // which the caller still owns.
    for (val_value_t *child = val_child_first(srcval); child; child = val_child_next(child)) {
        status_t res = convert_child(child, destval, errnode, mpcontext);
        if (res != NO_ERR) {
            return res;
        }
    }
    // The index chain points at key leaves, so it can only be generated after the children are in
    // place.
    if (obj_is_list(destval->obj)) {
        status_t res = val_gen_index_chain(destval->obj, destval);
        if (res != NO_ERR) {
            *errnode = srcval;
            return res;
        }
    }
    return NO_ERR;
}

status_t convert_node(val_value_t *srcval, val_value_t *destval, val_value_t **errnode, void *mpcontext) {
    obj_template_t *obj = destval->obj;
    if (!obj_is_root(obj)) {
        // Metadata is handed over before the kinds are compared, so it has left the source even if
        // the conversion then fails.
        val_move_metadata(srcval, destval);
        destval->dataclass = obj_get_config_flag_deep(obj) ? QMX_DC_CONFIG : QMX_DC_STATE;
    }
    // The order of the tests matters. Leafy targets take only simple sources, and what passes this
    // point has a target that can hold children or is anyxml.
    if (obj_is_leafy(obj)) {
        if (!typ_is_simple(srcval->btyp)) {
            *errnode = srcval;
            return ERR_WRONG_DATA_TYPE;
        }
        return convert_simple(srcval, destval, errnode);
    }
    if (val_btype_is_complex(srcval->btyp)) {
        return convert_complex(srcval, destval, errnode, mpcontext);
    }
    // An empty element parsed without a schema looks like type empty; for a container it simply
    // means a container without children.
    if (srcval->btyp == QMX_BT_EMPTY && obj_is_container(obj)) {
        return NO_ERR;
    }
    // Of the targets left, anyxml alone may hold simple content, which is stored as text like a
    // leaf.
    if (!obj_is_anyxml(obj)) {
        *errnode = srcval;
        return ERR_WRONG_DATA_TYPE;
    }
    return convert_simple(srcval, destval, errnode);
}

}  // namespace

status_t val_convert_generic_ex(val_value_t *srcval, val_value_t *destval, val_value_t **errnode,
                                void *mpcontext) {
    if (!srcval || !destval || !errnode || !destval->obj) {
        return ERR_MISSING_PARAMETER;
    }
    *errnode = nullptr;
    // The error node was reset first, so after a failure it stays null when no source node is to
    // blame, for example when memory ran out. Otherwise it points into the source tree and is not
    // a copy.
    return convert_node(srcval, destval, errnode, mpcontext);
}

status_t val_convert_generic(val_value_t *srcval, val_value_t *destval, val_value_t **errnode) {
    return val_convert_generic_ex(srcval, destval, errnode, nullptr);
}

namespace {

// The printed form of a simple child; type empty prints as the empty text.
xmlChar *child_text(const val_value_t *child) {
    if (child->btyp == QMX_BT_EMPTY) {
        return xml_strdup(to_xml(""));
    }
    // Printing gives the text that convert_one_child parses again, which lets source and target
    // leaf have different types.
    return val_make_sprintf_string_ex(child, true);
}

status_t convert_one_child(const val_value_t *child, obj_template_t *childobj, val_value_t *destval) {
    xmlChar *text = child_text(child);
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    // Parsing by the target's object applies that object's type, so a value that does not fit is
    // refused here.
    val_value_t *leaf = val_make_simval_obj(childobj, text, &res);
    qmx_mem_free(text);
    if (!leaf) {
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    // The mark for a value set by default is carried over, because a leaf made from text has no
    // record of where the text came from.
    if (child->flags & VAL_FL_DEFSET) {
        leaf->flags |= VAL_FL_DEFSET;
    }
    res = val_child_add(leaf, destval);
    if (res != NO_ERR) {
        val_free_value(leaf);
    }
    return res;
}

}  // namespace

status_t val_convert_children(const val_value_t *srcval, val_value_t *destval) {
    // Conversion adds to whatever the target already holds, and children added before an error
    // remain there.
    QMX_RET_QUIET_IF_MISSING(!srcval || !destval, ERR_MISSING_PARAMETER);
    if (!destval->obj) {
        return ERR_OPERATION_FAILED;
    }
    for (val_value_t *child = val_child_first(srcval); child; child = val_child_next(child)) {
        if (!typ_is_simple(child->btyp)) {
            log_debug4("\nSkipping complex parameter %s", to_char(child->name));
            continue;
        }
        // This is the counterpart of val_set_children_load: values it marked are left out here,
        // unless they were set by default.
        if (child->editop == OP_EDITOP_LOAD && !(child->flags & VAL_FL_DEFSET)) {
            log_debug4("\nSkipping LOAD parameter %s", to_char(child->name));
            continue;
        }
        // The lookup uses the name alone, and a child without a matching leaf or leaf-list in the
        // target is passed over without an error.
        obj_template_t *childobj = obj_find_child(destval->obj, nullptr, child->name);
        if (!childobj || !obj_is_leafy(childobj)) {
            continue;
        }
        status_t res = convert_one_child(child, childobj, destval);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

void val_set_children_load(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        // Defaults stay unmarked, so that a later val_convert_children still copies them.
        if (typ_is_simple(child->btyp) && !(child->flags & VAL_FL_DEFSET)) {
            child->editop = OP_EDITOP_LOAD;
        }
    }
}

status_t val_move_nonconfig_children(val_value_t *destval, val_value_t *srcval) {
    QMX_RET_IF_MISSING(!destval || !srcval, ERR_MISSING_PARAMETER);
    // Both values must be instances of the very same object, since the children are moved without
    // any conversion.
    if (destval->obj != srcval->obj) {
        return ERR_WRONG_NODE_TYPE;
    }
    if (!srcval->obj || !val_btype_is_complex(srcval->btyp) || obj_is_in_oper_data(srcval->obj)) {
        return NO_ERR;
    }
    val_value_t *child = val_child_first(srcval);
    while (child) {
        // The successor is read before the child is unlinked, because moving the child changes its
        // links.
        val_value_t *next = val_child_next(child);
        // Only direct children are looked at; state data nested inside a configuration child stays
        // with that child.
        if (child->obj && !obj_get_config_flag_deep(child->obj)) {
            val_child_remove(child);
            status_t res = val_child_add(child, destval);
            if (res != NO_ERR) {
                // Removed from the source and not accepted by the target, the child has no owner
                // left, so it is freed.
                val_free_value(child);
                return res;
            }
        }
        child = next;
    }
    return NO_ERR;
}

// ------------------------------------------------------------------ keys and paths

namespace {

// The key leaf of an entry for one key record.
val_value_t *entry_key(const val_value_t *entry, const obj_key_t *key) {
    return val_child_find_obj(entry, key->keyobj);
}

boolean keys_match(const val_value_t *entry, const dlq_hdr_t *keyQ) {
    auto *str = dlq_firstRec<qmx_lmem_t>(keyQ);
    // Keys and strings advance in step, so the strings must come in the order of the schema's
    // keys. The caller has compared the counts, so both run out together.
    for (obj_key_t *key = obj_first_key(entry->obj); key && str;
         key = obj_next_key(key), str = dlq_nextRec(str)) {
        const val_value_t *keyval = entry_key(entry, key);
        status_t res = NO_ERR;
        // A missing key leaf, or a string that cannot be compared with the key's type, counts as
        // no match and is not reported as an error.
        if (!keyval || val_compare_to_string(keyval, str->val.str, &res) != 0 || res != NO_ERR) {
            return false;
        }
    }
    return true;
}

}  // namespace

val_value_t *val_find_list_entry_by_keys(val_value_t *parent, val_value_t *entry, const dlq_hdr_t *keyQ,
                                         status_t *res) {
    QMX_RET_IF_MISSING(!parent || !entry || !keyQ || !res, nullptr);
    if (!entry->obj) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    if (dlq_count(keyQ) != obj_key_count(entry->obj)) {
        *res = ERR_EXPECTED_KEY_LEAF_IN_LIST;
        return nullptr;
    }
    *res = NO_ERR;
    // The search starts at the given entry and goes forward only, so the first instance has to be
    // passed to cover the whole list.
    for (val_value_t *cur = entry; cur; cur = val_child_next_same(cur)) {
        if (keys_match(cur, keyQ)) {
            return cur;
        }
    }
    // A null result with NO_ERR means that no entry matched, as opposed to the errors set above.
    return nullptr;
}

namespace {

val_value_t *new_node(obj_template_t *obj) {
    val_value_t *val = val_new_value();
    if (val) {
        val_init_from_template(val, obj);
    }
    return val;
}

// Clones of the entry's key leaves and the key chain that points at them.
status_t copy_keys(const val_value_t *entry, val_value_t *copy) {
    for (obj_key_t *key = obj_first_key(entry->obj); key; key = obj_next_key(key)) {
        const val_value_t *keyval = entry_key(entry, key);
        // An entry may lack a key leaf; it is skipped here and the outcome is left to the index
        // chain step.
        if (!keyval) {
            continue;
        }
        val_value_t *keycopy = val_clone(keyval);
        if (!keycopy) {
            return ERR_INT_MALLOC_FAILED;
        }
        status_t res = val_child_add(keycopy, copy);
        if (res != NO_ERR) {
            val_free_value(keycopy);
            return res;
        }
    }
    return val_gen_index_chain(copy->obj, copy);
}

// The copy of one node of the path.
val_value_t *path_node_copy(const val_value_t *node, boolean keys_only, status_t *res) {
    *res = NO_ERR;
    val_value_t *copy = nullptr;
    if (typ_is_simple(node->btyp)) {
        // With keys_only a leaf is copied without its value. A leaf-list entry is still cloned
        // whole, because its value is what identifies the instance.
        copy = keys_only && !obj_is_leaf_list(node->obj) ? new_node(node->obj) : val_clone(node);
    } else if (keys_only) {
        copy = new_node(node->obj);
        if (copy && obj_is_list(node->obj)) {
            *res = copy_keys(node, copy);
        }
    } else {
        copy = val_clone_config_data(node, res);
        // The clone reports a skipped node as information, but a path cannot have a gap, so it
        // becomes an error.
        if (!copy && *res == INFO_OPERATION_SKIPPED) {
            *res = ERR_OPERATION_FAILED;
        }
    }
    // No copy and no status means that the allocation failed.
    if (!copy && *res == NO_ERR) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    if (*res != NO_ERR) {
        val_free_value(copy);
        return nullptr;
    }
    return copy;
}

// The nodes from the topmost ancestor below the root down to val.
std::vector<val_value_t *> path_of(val_value_t *val) {
    std::vector<val_value_t *> path;
    // Walking up visits c, b, a for /a/b/c, and inserting at the front turns that into a, b, c. A
    // root value gives an empty path.
    for (val_value_t *cur = val; cur && cur->obj && !obj_is_root(cur->obj); cur = cur->parent) {
        path.insert(path.begin(), cur);
    }
    return path;
}

void free_path_result(val_value_t **topval, val_value_t **retval) {
    // The result node lies inside the tree of topval, so freeing the top releases it too and both
    // pointers must be cleared.
    val_free_value(*topval);
    *topval = nullptr;
    *retval = nullptr;
}

}  // namespace

status_t val_make_path_copy(val_value_t *val, boolean keys_only, val_value_t **topval, val_value_t **retval) {
    QMX_RET_QUIET_IF_MISSING(!val || !topval || !retval, ERR_MISSING_PARAMETER);
    *topval = nullptr;
    *retval = nullptr;
    val_value_t *prev = nullptr;
    for (val_value_t *node : path_of(val)) {
        status_t res = NO_ERR;
        val_value_t *copy = path_node_copy(node, keys_only, &res);
        if (!copy) {
            free_path_result(topval, retval);
            return res;
        }
        if (prev) {
            res = val_child_add_force_last(copy, prev);
            if (res != NO_ERR) {
                // The copy is not yet part of the tree, so freeing topval would not reach it.
                val_free_value(copy);
                free_path_result(topval, retval);
                return res;
            }
        } else {
            *topval = copy;
        }
        // The last node of the path is val itself, so the final match leaves retval at its copy.
        // For an empty path both results stay null with NO_ERR.
        if (copy->obj == val->obj) {
            *retval = copy;
        }
        prev = copy;
    }
    return NO_ERR;
}

namespace {

// The data objects from the topmost one below the root down to obj (choices and cases are
// not data).
std::vector<obj_template_t *> object_path(obj_template_t *obj) {
    std::vector<obj_template_t *> path;
    for (obj_template_t *cur = obj; cur && !obj_is_root(cur); cur = obj_get_real_parent(cur)) {
        path.insert(path.begin(), cur);
    }
    return path;
}

// One key leaf from the next given key value.
status_t key_from_value(const val_value_t *given, obj_template_t *keyobj, val_value_t *entry) {
    status_t res = NO_ERR;
    val_value_t *keyval = nullptr;
    // A string is parsed by the key's own type, so "10" for a uint32 key becomes a number. Other
    // values are cloned with the type they have.
    if (typ_is_string(given->btyp) && given->btyp != QMX_BT_SLIST) {
        keyval = val_make_simval_obj(keyobj, given->v.str, &res);
    } else {
        keyval = val_clone(given);
        res = keyval ? NO_ERR : ERR_INT_MALLOC_FAILED;
        // A clone made under another object is relabelled, because key lookup in the entry goes by
        // the object.
        if (keyval && given->obj != keyobj) {
            const xmlChar *name = obj_get_name(keyobj);
            val_set_qname(keyval, obj_get_nsid(keyobj), name, xml_strlen(name));
            keyval->obj = keyobj;
        }
    }
    if (!keyval) {
        return res;
    }
    res = val_child_add(keyval, entry);
    if (res != NO_ERR) {
        val_free_value(keyval);
    }
    return res;
}

status_t keys_from_queue(val_value_t *entry, val_value_t **nextkey) {
    for (obj_key_t *key = obj_first_key(entry->obj); key; key = obj_next_key(key)) {
        // The position is shared by the caller across list levels. With two keys in an outer list
        // and one in an inner list, the first two values go to the outer entry and the third to
        // the inner one.
        if (!*nextkey) {
            return ERR_OPERATION_FAILED;
        }
        status_t res = key_from_value(*nextkey, key->keyobj, entry);
        if (res != NO_ERR) {
            return res;
        }
        *nextkey = dlq_nextRec(*nextkey);
    }
    return val_gen_index_chain(entry->obj, entry);
}

}  // namespace

status_t val_make_path_from_keys(obj_template_t *obj, dlq_hdr_t *keyQ, val_value_t **topval,
                                 val_value_t **retval) {
    QMX_RET_IF_MISSING(!obj || !keyQ || !topval || !retval, ERR_MISSING_PARAMETER);
    *topval = nullptr;
    *retval = nullptr;
    // The keys of all lists down to the object are counted up front, so a queue of the wrong
    // length is refused before anything is built.
    const uint32_t expected = obj_key_count_to_root(obj);
    const uint32_t got = dlq_count(keyQ);
    if (expected != got) {
        log_error("\nGot wrong ancestor keys for nested node <%s>\n  Expected: %u  Got: %u\n",
                  to_char(obj_get_name(obj)), expected, got);
        return ERR_INVALID_VALUE;
    }
    auto *nextkey = dlq_firstRec<val_value_t>(keyQ);
    val_value_t *prev = nullptr;
    for (obj_template_t *step : object_path(obj)) {
        val_value_t *node = new_node(step);
        status_t res = node ? NO_ERR : ERR_INT_MALLOC_FAILED;
        // A list entry gets its keys and index chain before it is linked to its parent.
        if (res == NO_ERR && obj_is_list(step)) {
            res = keys_from_queue(node, &nextkey);
        }
        if (res == NO_ERR && prev) {
            res = val_child_add_last(node, prev);
        }
        // The failed node is still outside the tree, so it is freed separately from the part built
        // so far.
        if (res != NO_ERR) {
            val_free_value(node);
            free_path_result(topval, retval);
            return res;
        }
        if (!prev) {
            *topval = node;
        }
        *retval = node;
        // The result pointer moves down with each step and ends at the node for obj.
        prev = node;
    }
    return NO_ERR;
}

namespace {

// Each entry's key leaves, last key first, from the value up to a root object; stops after
// a mount point when stop_at_mount is set.
status_t walk_ancestor_keys(val_value_t *val, dlq_hdr_t *que, boolean clone, boolean stop_at_mount) {
    for (val_value_t *cur = val; cur && cur->obj && !obj_is_root(cur->obj); cur = cur->parent) {
        if (cur->btyp == QMX_BT_LIST) {
            // From inside b in /a[k1,k2]/b[k3] the queue receives k3, k2, k1, innermost entry
            // first. Code that needs keys from the top down has to read it backwards.
            for (val_index_t *key = val_get_last_key(cur); key; key = val_get_prev_key(key)) {
                dlq_hdr_t *rec = nullptr;
                if (clone) {
                    val_value_t *copy = val_clone(key->val);
                    rec = copy ? &copy->qhdr : nullptr;
                } else {
                    // A back pointer refers to the live key leaf, so it must not be used after the
                    // tree is freed; a clone is independent of the tree.
                    qmx_backptr_t *ptr = qmx_new_backptr(key->val);
                    rec = ptr ? &ptr->qhdr : nullptr;
                }
                // Records queued before the failure remain in the queue, and the caller has to
                // release them.
                if (!rec) {
                    return ERR_INT_MALLOC_FAILED;
                }
                dlq_enque(rec, que);
            }
        }
        // The test comes after the key loop, so the keys of a mount point that is itself a list
        // are still included.
        if (stop_at_mount && obj_is_mountpoint(cur->obj)) {
            break;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t val_get_ancestor_key_ptrs(val_value_t *val, dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!val || !que, ERR_MISSING_PARAMETER);
    return walk_ancestor_keys(val, que, false, true);
}

status_t val_clone_ancestor_keys(val_value_t *val, dlq_hdr_t *que) {
    QMX_RET_IF_MISSING(!val || !que, ERR_MISSING_PARAMETER);
    // Unlike the pointer variant, which stops at a mount point in any case, the clones go past it
    // up to the root while schema mount is disabled.
    return walk_ancestor_keys(val, que, true, qmx_get_sm_enabled());
}

// ------------------------------------------------------------------ returned values

namespace {

// What makes two returned values the same node: the object, or for generic values the
// namespace id and name (obj NULL then). The name stays owned by the value.
struct return_key_t {
    const obj_template_t *obj;
    xmlns_id_t nsid;
    std::string_view name;
    bool operator==(const return_key_t &other) const = default;
};

struct return_key_hash_t {
    size_t operator()(const return_key_t &key) const {
        // Equal keys give equal hashes, since just the three compared fields enter. For typed
        // values the object pointer alone tells keys apart.
        return std::hash<const void *>()(key.obj) ^
               (std::hash<std::string_view>()(key.name) * 31u + key.nsid);
    }
};

return_key_t key_of(const val_value_t *val) {
    if (val->obj && !val_obj_is_generic(val->obj)) {
        return {val->obj, 0, {}};
    }
    // The name is a view into the value's own string, so a value must stay alive as long as its
    // key is in the index.
    return {nullptr, val->nsid, val->name ? std::string_view(to_char(val->name)) : std::string_view()};
}

// Values of the target queue by the key above.
using return_index_t = std::unordered_map<return_key_t, std::vector<val_value_t *>, return_key_hash_t>;

boolean leaflist_dup(const val_value_t *val, const std::vector<val_value_t *> &others) {
    const boolean generic = !val->obj || val_obj_is_generic(val->obj);
    for (const val_value_t *other : others) {
        // Typed values found under one key share their object and so their type, but generic ones
        // share only a name, so their base types must agree before they are compared.
        if ((!generic || other->btyp == val->btyp) && val_compare(val, other) == 0) {
            return true;
        }
    }
    return false;
}

// A duplicate of a value already in the target, or a kind that is never merged.
boolean drop_returned(const val_value_t *val, const return_index_t &index) {
    const obj_kind_t kind = val->obj ? val->obj->kind : OBJ_KIND_NONE;
    auto it = index.find(key_of(val));
    const std::vector<val_value_t *> *same = it == index.end() ? nullptr : &it->second;
    const char *name = val->name ? to_char(val->name) : "--";
    if (kind == OBJ_KIND_LEAF || kind == OBJ_KIND_ANYXML || kind == OBJ_KIND_CONTAINER) {
        // One instance is allowed for these kinds, so the value already in the target wins without
        // its content being compared. A second container is dropped whole and not merged.
        const boolean drop = same && !same->empty();
        drop ? log_debug2("\nmerge_get2: drop dup leaf '%s'", name)
             : log_debug4("\nmerge_get2: add leaf '%s'", name);
        return drop;
    }
    if (kind == OBJ_KIND_LEAF_LIST) {
        const boolean drop = same && leaflist_dup(val, *same);
        drop ? log_debug2("\nmerge_get2_con: drop dup leaf-list '%s'", name)
             : log_debug4("\nmerge_get2_con: add leaf-list '%s'", name);
        return drop;
    }
    if (kind != OBJ_KIND_LIST) {
        QMX_INTERNAL_ERROR();
        return true;
    }
    // List entries are kept without a check for duplicates.
    return false;
}

}  // namespace

void val_merge_return_vals(dlq_hdr_t *retQ, dlq_hdr_t *targetQ) {
    QMX_VOID_IF_MISSING(!retQ || !targetQ);
    return_index_t index;
    // Values already in the target are indexed first, so that they take precedence over the
    // returned ones.
    for (auto *val = dlq_firstRec<val_value_t>(targetQ); val; val = dlq_nextRec(val)) {
        index[key_of(val)].push_back(val);
    }
    while (val_value_t *val = dlq_dequeRec<val_value_t>(retQ)) {
        if (drop_returned(val, index)) {
            // A dropped value was looked up but never added to the index, so freeing it leaves no
            // dangling name there.
            val_free_value(val);
            continue;
        }
        dlq_enque(&val->qhdr, targetQ);
        // Indexing the accepted value also catches duplicates within the returned queue: of two
        // equal leaf-list values the first is kept and the second dropped.
        index[key_of(val)].push_back(val);
    }
}
