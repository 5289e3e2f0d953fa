/*
 * Answers questions about an object template, where the kind decides which record behind def holds
 * a value. The switch helpers at the top do that lookup, and the public functions add argument
 * checks and fallbacks: units and defaults fall back to the typedef, while status is searched up
 * the parent chain. name_field and text_field return the address of a slot instead of its text, so
 * the same lookup serves both the getters and the functions that replace a text. Names,
 * descriptions and references are returned without copying, so a pointer obtained earlier must not
 * be used after obj_set_name has freed the old name.
 */
#include "obj_access.h"

#include "grp.h"
#include "log.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

const xmlChar *kw(const char *s) {
    return to_xml(s);
}

// Keyword of each kind, by kind number.
constexpr const char *kind_keywords[] = {
    "none", "anyxml", "container", "leaf", "leaf-list", "list",         "choice",  "case",
    "uses", "refine", "augment",   "rpc",  "container", "notification", "anydata", "action"};

// These three kinds share one record type, so def.leaf may be read for each of them. The kind
// alone is tested here, so a caller must check def.any before it follows the pointer.
boolean is_leafrec(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_ANYDATA;
}

// Address of the name of the kinds that have one; NULL otherwise or without a kind record.
xmlChar *const *name_field(const obj_template_t *obj) {
    // This test comes before the switch because each case forms an address inside the record,
    // which needs a real record behind it.
    if (!obj->def.any) {
        return nullptr;
    }
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            return &obj->def.leaf->name;
        case OBJ_KIND_CONTAINER:
            return &obj->def.container->name;
        case OBJ_KIND_LEAF_LIST:
            return &obj->def.leaflist->name;
        case OBJ_KIND_LIST:
            return &obj->def.list->name;
        case OBJ_KIND_CHOICE:
            return &obj->def.choic->name;
        case OBJ_KIND_CASE:
            return &obj->def.cas->name;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return &obj->def.rpc->name;
        case OBJ_KIND_RPCIO:
            return &obj->def.rpcio->name;
        case OBJ_KIND_NOTIF:
            return &obj->def.notif->name;
        // Uses, refine and augment end here along with unknown kinds, so a null address covers
        // both "no name" and "no record".
        default:
            return nullptr;
    }
}

// A leaf or leaf-list keeps its reference in its side record; one without the record reads a
// null text.
xmlChar *const *leaf_ref_field(const obj_leaf_more_t *more) {
    // The shared slot lets readers treat a missing side record as a null text, without a second
    // null check. It is a constant object, so writing through a cast pointer to it would be
    // undefined behaviour.
    static xmlChar *const no_text = nullptr;
    return more ? &more->ref : &no_text;
}

// Address of the description (want_ref false) or reference text of a kind; NULL for input
// and output objects and for a missing kind record. Read only: the reference slot of a leaf
// without its side record is shared.
xmlChar *const *text_field(const obj_template_t *obj, boolean want_ref) {
    if (!obj->def.any) {
        return nullptr;
    }
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            // The description sits in the leaf record itself, while the reference sits in the
            // optional side record. That is why just the reference needs a helper here, and why
            // obj_get_reference_addr has extra work to do.
            return want_ref ? leaf_ref_field(obj->def.leaf->more) : &obj->def.leaf->descr;
        case OBJ_KIND_CONTAINER:
            return want_ref ? &obj->def.container->ref : &obj->def.container->descr;
        case OBJ_KIND_LEAF_LIST:
            return want_ref ? leaf_ref_field(obj->def.leaflist->more) : &obj->def.leaflist->descr;
        case OBJ_KIND_LIST:
            return want_ref ? &obj->def.list->ref : &obj->def.list->descr;
        case OBJ_KIND_CHOICE:
            return want_ref ? &obj->def.choic->ref : &obj->def.choic->descr;
        case OBJ_KIND_CASE:
            return want_ref ? &obj->def.cas->ref : &obj->def.cas->descr;
        case OBJ_KIND_USES:
            return want_ref ? &obj->def.uses->ref : &obj->def.uses->descr;
        case OBJ_KIND_REFINE:
            return want_ref ? &obj->def.refine->ref : &obj->def.refine->descr;
        case OBJ_KIND_AUGMENT:
            return want_ref ? &obj->def.augment->ref : &obj->def.augment->descr;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return want_ref ? &obj->def.rpc->ref : &obj->def.rpc->descr;
        case OBJ_KIND_NOTIF:
            return want_ref ? &obj->def.notif->ref : &obj->def.notif->descr;
        default:
            return nullptr;
    }
}

// The status kept by the kind record; QMX_STATUS_NONE for kinds that take it from above.
qmx_status_t own_status(const obj_template_t *obj, boolean *keeps) {
    *keeps = true;
    // The record is read without a null check, so def.any must be tested first, as obj_get_status
    // does. The keeps flag is separate from the result because a record may itself hold
    // QMX_STATUS_NONE, which still counts as an answer.
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            return obj->def.leaf->status;
        case OBJ_KIND_CONTAINER:
            return obj->def.container->status;
        case OBJ_KIND_LEAF_LIST:
            return obj->def.leaflist->status;
        case OBJ_KIND_LIST:
            return obj->def.list->status;
        case OBJ_KIND_CHOICE:
            return obj->def.choic->status;
        case OBJ_KIND_CASE:
            return obj->def.cas->status;
        case OBJ_KIND_USES:
            return obj->def.uses->status;
        case OBJ_KIND_AUGMENT:
            return obj->def.augment->status;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            return obj->def.rpc->status;
        case OBJ_KIND_NOTIF:
            return obj->def.notif->status;
        default:
            *keeps = false;
            return QMX_STATUS_NONE;
    }
}

const qmx_appinfo_t *find_usage(const obj_template_t *obj, const char *name) {
    return qmx_find_const_appinfo(obj_appinfoQ(obj), nullptr, to_xml(name));
}

// A null result has two meanings: no such entry, or an entry without a value. Callers that must
// tell them apart use find_usage, as obj_get_alt_description does.
const xmlChar *usage_value(const obj_template_t *obj, const char *name) {
    const qmx_appinfo_t *usage = find_usage(obj, name);
    return usage ? usage->value : nullptr;
}

// First own default record of a leaf-list.
qmx_backptr_t *first_leaflist_default(const obj_template_t *obj) {
    // The kind and the record must be checked by the caller, because def.leaflist is followed at
    // once.
    return dlq_firstRec<qmx_backptr_t>(&obj->def.leaflist->defvalQ);
}

boolean has_elements(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LIST || obj->kind == OBJ_KIND_LEAF_LIST || obj->kind == OBJ_KIND_REFINE;
}

}  // namespace

// ===================================================================== names and kinds

const xmlChar *obj_get_name(const obj_template_t *obj) {
    // The kind check precedes the switch, so a bad kind gives "none" while a valid kind whose
    // record is missing gives null. Callers must be ready for both.
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), kw("none"));
    switch (obj->kind) {
        case OBJ_KIND_USES:
            return kw("uses");
        case OBJ_KIND_REFINE:
            return kw("refine");
        case OBJ_KIND_AUGMENT:
            return kw("augment");
        default: {
            xmlChar *const *field = name_field(obj);
            return field ? *field : nullptr;
        }
    }
}

// Gives the object its own copy of objname and releases the old name only where the object owned
// it. On every failure the old name stays in place, because nothing is changed until the copy
// exists.
status_t obj_set_name(obj_template_t *obj, const xmlChar *objname) {
    QMX_RET_QUIET_IF_MISSING(!obj || !objname, ERR_MISSING_PARAMETER);
    QMX_RET_IF_MISSING(!obj_kind_ok(obj), ERR_INT_INVALID_VALUE);
    // Uses, refine and augment have no slot to fill, so the request is reported as skipped and not
    // as an error.
    if (!obj_has_name(obj)) {
        return INFO_OPERATION_SKIPPED;
    }
    auto *field = const_cast<xmlChar **>(name_field(obj));
    if (!field) {
        return ERR_INT_INVALID_VALUE;
    }
    // Copying before freeing matters twice: a failed allocation leaves the object intact, and
    // objname may be the object's present name, which would otherwise be read after its release.
    xmlChar *copy = xml_strdup(objname);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Cases track name ownership with their own nameclone flag, the other kinds with the object's
    // clone flag. For a case with nameclone set, the first rename leaves the old string alone and
    // clears the flag, so a second rename frees the copy made by the first.
    if (obj->kind == OBJ_KIND_CASE) {
        if (!obj->def.cas->nameclone) {
            qmx_mem_free(*field);
        }
        // From now on the case owns its name, clone or not.
        obj->def.cas->nameclone = false;
    } else if (!(obj->flags & OBJ_FL_CLONE)) {
        qmx_mem_free(*field);
    }
    *field = copy;
    return NO_ERR;
}

boolean obj_has_name(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), false);
    // Decides by kind alone, so true does not promise a usable name: obj_get_name still returns
    // null when the record is missing.
    return obj->kind != OBJ_KIND_USES && obj->kind != OBJ_KIND_REFINE && obj->kind != OBJ_KIND_AUGMENT;
}

boolean obj_has_text_content(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST;
}

const xmlChar *obj_get_typestr(const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, kw("none"));
    // The kind is used as an array index below, so this bound must hold before the read. A kind
    // number of 0 passes and yields "none" from the table.
    QMX_RET_IF_MISSING(obj->kind > OBJ_KIND_MAX, kw("none"));
    return kw(kind_keywords[obj->kind]);
}

const xmlChar *obj_get_type_name(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj->tkerr.mod, nullptr);
    // A leaf or leaf-list with a typedef answers with the name of that type. Objects without one,
    // such as a container, fall back to their keyword.
    if (const typ_def_t *typdef = obj_get_ctypdef(obj)) {
        return typ_get_name(typdef);
    }
    return obj_get_typestr(obj);
}

// ===================================================================== texts

const xmlChar *obj_get_description(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    xmlChar *const *field = text_field(obj, false);
    return field ? *field : nullptr;
}

const xmlChar *obj_get_reference(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    xmlChar *const *field = text_field(obj, true);
    return field ? *field : nullptr;
}

xmlChar **obj_get_description_addr(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    // The const is cast away because the lookup is shared with the read-only getter. For
    // descriptions the slot lies in the kind record, so it can be written without creating
    // anything first.
    return const_cast<xmlChar **>(text_field(obj, false));
}

// Asking for the address can change the object: a leaf, leaf-list, anyxml or anydata goes through
// obj_leaf_make_more even if the caller then writes nothing. Use obj_get_reference for plain
// reading.
xmlChar **obj_get_reference_addr(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), nullptr);
    const bool leaf_record =
        obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA;
    // The caller may write through the address: the side record must exist first.
    obj_leaf_more_t *more = nullptr;
    // Both branches also require the record itself. Without it control reaches the last branch,
    // where text_field returns null.
    if (leaf_record && obj->def.leaf) {
        more = obj_leaf_make_more(obj->def.leaf);
    } else if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist) {
        more = obj_leaf_make_more(obj->def.leaflist);
    } else {
        return const_cast<xmlChar **>(text_field(obj, true));
    }
    // A null result here means the side record could not be provided, so callers must test the
    // address before writing through it.
    return more ? &more->ref : nullptr;
    return const_cast<xmlChar **>(text_field(obj, true));
}

const xmlChar *obj_get_alt_description(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // The entry is tested, not its value. An "info" entry without a value therefore ends the
    // search with null, and "help" is consulted only when there is no "info" entry at all.
    if (const qmx_appinfo_t *info = find_usage(obj, "info")) {
        return info->value;
    }
    return usage_value(obj, "help");
}

const xmlChar *obj_get_info_description(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return usage_value(obj, "info");
}

const xmlChar *obj_get_help_description(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return usage_value(obj, "help");
}

const xmlChar *obj_get_presence_string(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return (obj->kind == OBJ_KIND_CONTAINER && obj->def.container) ? obj->def.container->presence : nullptr;
}

xmlChar **obj_get_presence_string_field(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // Returns the address even when the container has no presence text yet, so a null address
    // means "not a container or no record", while a null text behind it means "no presence
    // statement stored".
    return (obj->kind == OBJ_KIND_CONTAINER && obj->def.container) ? &obj->def.container->presence : nullptr;
}

const xmlChar *obj_get_units(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    const xmlChar *units = nullptr;
    const typ_def_t *typdef = nullptr;
    if (obj->kind == OBJ_KIND_LEAF && obj->def.leaf) {
        units = obj_leaf_units(obj->def.leaf);
        typdef = obj->def.leaf->typdef;
    } else if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist) {
        units = obj_leaf_units(obj->def.leaflist);
        typdef = obj->def.leaflist->typdef;
    } else {
        return nullptr;
    }
    // Units given on the object win over those of its type. For example, a leaf with units
    // "seconds" returns that text and its typedef is not asked.
    if (!units && typdef) {
        units = typ_get_units_from_typdef(typdef);
    }
    return units;
}

// ===================================================================== status

qmx_status_t obj_get_status(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj || !obj_kind_ok(obj), QMX_STATUS_NONE);
    // Refines and input/output objects have no status of their own; the root does not stop
    // the search for one.
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        // An object with a bad kind or no record is passed over instead of ending the climb, and
        // own_status relies on this check before it follows the record.
        if (!obj_kind_ok(cur) || !cur->def.any) {
            continue;
        }
        boolean keeps = false;
        qmx_status_t status = own_status(cur, &keeps);
        if (keeps) {
            return status;
        }
    }
    // Reached when neither the object nor its ancestors keep a status, so the result is current
    // and not QMX_STATUS_NONE.
    return QMX_STATUS_CURRENT;
}

// ===================================================================== defaults

const xmlChar *obj_get_default(const obj_template_t *obj) {
    // Passes no cursor, so for a leaf-list with several defaults only the first text can be seen.
    return obj_get_first_default(obj, nullptr);
}

// Starts a walk over the defaults: the text is returned, and curdef receives the record to hand to
// obj_get_next_default. Take a leaf-list with its own defaults "a" and "b": this call returns "a"
// with its record, the next call returns "b", and the one after returns null.
const xmlChar *obj_get_first_default(const obj_template_t *obj, qmx_backptr_t **curdef) {
    // Cleared before the checks, so each early return leaves the caller with a null cursor and not
    // a stale one.
    if (curdef) {
        *curdef = nullptr;
    }
    QMX_RET_IF_MISSING(!obj, nullptr);
    // A key is reported as having no default, even if its leaf record or its type carries one.
    if ((obj->flags & OBJ_FL_KEY) || !obj->def.any) {
        return nullptr;
    }
    if (obj->kind == OBJ_KIND_LEAF) {
        const obj_leaf_t *leaf = obj->def.leaf;
        if (const xmlChar *defval = obj_leaf_defval(leaf)) {
            return defval;
        }
        return leaf->typdef ? typ_get_defval(leaf->typdef) : nullptr;
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        if (qmx_backptr_t *first = first_leaflist_default(obj)) {
            if (curdef) {
                *curdef = first;
            }
            return static_cast<const xmlChar *>(first->node);
        }
        // The type's default has no back-pointer record, so curdef stays null. Passing that null
        // on to obj_get_next_default ends the walk after this one value.
        const typ_def_t *typdef = obj->def.leaflist->typdef;
        return typdef ? typ_get_defval(typdef) : nullptr;
    }
    return nullptr;
}

const xmlChar *obj_get_next_default(const obj_template_t *obj, qmx_backptr_t *curdef,
                                    qmx_backptr_t **nextdef) {
    QMX_RET_IF_MISSING(!obj || !nextdef, nullptr);
    *nextdef = nullptr;
    // A null cursor is a normal end of the walk and gives null quietly, with nextdef already
    // cleared.
    if (obj->kind != OBJ_KIND_LEAF_LIST || !curdef) {
        return nullptr;
    }
    // The step reads the link inside curdef, so that record must still be in the leaf-list's queue
    // when the walk goes on.
    qmx_backptr_t *next = dlq_nextRec(curdef);
    if (!next) {
        return nullptr;
    }
    *nextdef = next;
    return static_cast<const xmlChar *>(next->node);
}

// ===================================================================== types and numbers

typ_def_t *obj_get_typdef(obj_template_t *obj) {
    return const_cast<typ_def_t *>(obj_get_ctypdef(obj));
}

const typ_def_t *obj_get_ctypdef(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (!obj->def.any) {
        return nullptr;
    }
    // Anyxml and anydata are included, so they can return a typedef too, although obj_get_basetype
    // answers for them without looking at it.
    if (is_leafrec(obj)) {
        return obj->def.leaf->typdef;
    }
    return obj->kind == OBJ_KIND_LEAF_LIST ? obj->def.leaflist->typdef : nullptr;
}

typ_def_t *obj_get_base_typdef(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    typ_def_t *typdef = obj_get_typdef(obj);
    return typdef ? typ_get_base_typdef(typdef) : nullptr;
}

// Maps the kind to a base type, and asks the typedef only for a leaf or leaf-list. Rpc, input and
// output, notification and action objects all count as containers.
qmx_btype_t obj_get_basetype(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, QMX_BT_NONE);
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
            return QMX_BT_ANY;
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_RPC:
        case OBJ_KIND_RPCIO:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return QMX_BT_CONTAINER;
        case OBJ_KIND_LIST:
            return QMX_BT_LIST;
        case OBJ_KIND_CHOICE:
            return QMX_BT_CHOICE;
        case OBJ_KIND_CASE:
            return QMX_BT_CASE;
        case OBJ_KIND_ANYDATA:
            return QMX_BT_ANYDATA;
        case OBJ_KIND_LEAF:
        case OBJ_KIND_LEAF_LIST: {
            const typ_def_t *typdef = obj_get_ctypdef(obj);
            // A leaf whose typedef is not set yields QMX_BT_NONE without raising the internal
            // error below, which is kept for kinds that have no base type, such as uses.
            return typdef ? typ_get_basetype(typdef) : QMX_BT_NONE;
        }
        default:
            QMX_INTERNAL_ERROR();
            return QMX_BT_NONE;
    }
}

uint8_t obj_get_fraction_digits(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, 0);
    const typ_def_t *typdef = obj_get_ctypdef(obj);
    // Zero also stands for "no typedef", so it must not be read as proof that the object has a
    // numeric type.
    return typdef ? typ_get_fraction_digits(typdef) : 0;
}

namespace {

// Where one elements bound (min or max) lives in each kind record that carries it; a
// refine gives the bound when its token's module is set.
struct elements_bound_t {
    boolean obj_list_t::*list_set;
    uint32_t obj_list_t::*list_value;
    boolean obj_leaflist_t::*leaflist_set;
    uint32_t obj_leaflist_t::*leaflist_value;
    qmx_error_t obj_refine_t::*refine_tkerr;
    uint32_t obj_refine_t::*refine_value;
};

constexpr elements_bound_t min_elements_bound{&obj_list_t::minset,           &obj_list_t::minelems,
                                              &obj_leaflist_t::minset,       &obj_leaflist_t::minelems,
                                              &obj_refine_t::minelems_tkerr, &obj_refine_t::minelems};

constexpr elements_bound_t max_elements_bound{&obj_list_t::maxset,           &obj_list_t::maxelems,
                                              &obj_leaflist_t::maxset,       &obj_leaflist_t::maxelems,
                                              &obj_refine_t::maxelems_tkerr, &obj_refine_t::maxelems};

// The bound is copied out only when given.
boolean get_elements_bound(const obj_template_t *obj, const elements_bound_t &bound, uint32_t *out) {
    // This filter is what allows the final branch to assume a refine, so has_elements and the
    // branches must be changed together.
    if (!has_elements(obj) || !obj->def.any) {
        return false;
    }
    boolean given = false;
    uint32_t value = 0;
    if (obj->kind == OBJ_KIND_LIST) {
        given = obj->def.list->*bound.list_set;
        value = obj->def.list->*bound.list_value;
    } else if (obj->kind == OBJ_KIND_LEAF_LIST) {
        given = obj->def.leaflist->*bound.leaflist_set;
        value = obj->def.leaflist->*bound.leaflist_value;
    } else {
        given = (obj->def.refine->*bound.refine_tkerr).mod != nullptr;
        value = obj->def.refine->*bound.refine_value;
    }
    // When no bound is given, out keeps the caller's earlier value. With minset true and minelems
    // 2, the caller gets true and 2; with minset false it gets false and its variable is
    // untouched.
    if (given) {
        *out = value;
    }
    return given;
}

}  // namespace

boolean obj_get_min_elements(const obj_template_t *obj, uint32_t *minelems) {
    QMX_RET_IF_MISSING(!obj || !minelems, false);
    return get_elements_bound(obj, min_elements_bound, minelems);
}

boolean obj_get_max_elements(const obj_template_t *obj, uint32_t *maxelems) {
    QMX_RET_IF_MISSING(!obj || !maxelems, false);
    return get_elements_bound(obj, max_elements_bound, maxelems);
}
