/*
 * Builds, copies and converts the ids that tell one mounted instance from another, each holding
 * the keys of its enclosing list entries. An id starts either from the value tree, with a borrowed
 * mount-point value and no texts of its own, or from a protocol container, with texts and keys but
 * no mount-point value. Writing an id back as a container therefore prefers the texts of the root
 * control block reached through that value and falls back on the id's own. Key copies own their
 * content, so they do not depend on the source entries' text. The remaining functions climb parent
 * links from a value to its mount point or id.
 */
#include "sm_mpid.h"

#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "val.h"
#include "val_child.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

constexpr const char *MP_MODULE = "mp-module";
constexpr const char *MP_LABEL = "mp-label";
constexpr const char *MP_OBJPATH = "objpath";
constexpr const char *MP_KEYS = "keys";

// A value without an object template does not count as a root, so the upward walks pass through
// it.
boolean is_root_value(const val_value_t *val) {
    return val->obj && obj_is_root(val->obj);
}

// Gives dest its own copy of the content, assuming dest holds nothing that needs freeing. When an
// allocation fails, the pointer in dest is left NULL rather than pointing at the source's text, so
// the caller can still free dest.
status_t copy_simple_content(const val_value_t *src, val_value_t *dest) {
    switch (src->btyp) {
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
        case QMX_BT_UNION:
            dest->v.str = src->v.str ? xml_strdup(src->v.str) : nullptr;
            return (src->v.str && !dest->v.str) ? ERR_INT_MALLOC_FAILED : NO_ERR;
        case QMX_BT_ENUM:
            dest->v.enu = src->v.enu;
            // The struct assignment above also copied the source's dname pointer; it has to be
            // replaced before dest can be freed, or both values would own one string.
            dest->v.enu.dname = src->v.enu.dname ? xml_strdup(src->v.enu.dname) : nullptr;
            if (src->v.enu.dname) {
                // The name has to follow the new dname, because the source's string may be freed
                // before this copy. Without a dname, the name pointer stays shared with the
                // source.
                dest->v.enu.name = dest->v.enu.dname;
                return dest->v.enu.dname ? NO_ERR : ERR_INT_MALLOC_FAILED;
            }
            return NO_ERR;
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            qmx_init_list(&dest->v.list, src->v.list.btyp);
            return qmx_copy_list(&src->v.list, &dest->v.list);
        case QMX_BT_IDREF:
            // The other idref members are copied as they stand; the name is the one that gets its
            // own storage.
            dest->v.idref = src->v.idref;
            dest->v.idref.name = src->v.idref.name ? xml_strdup(src->v.idref.name) : nullptr;
            return (src->v.idref.name && !dest->v.idref.name) ? ERR_INT_MALLOC_FAILED : NO_ERR;
        case QMX_BT_BINARY:
            // Cleared first, so an empty or zero-length source gives an empty binary and a failed
            // allocation leaves no stale pointer or length.
            dest->v.binary = {};
            if (src->v.binary.ustr && src->v.binary.ustrlen) {
                dest->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(src->v.binary.ustrlen));
                if (!dest->v.binary.ustr) {
                    return ERR_INT_MALLOC_FAILED;
                }
                std::memcpy(dest->v.binary.ustr, src->v.binary.ustr, src->v.binary.ustrlen);
                dest->v.binary.ustrlen = dest->v.binary.ubufflen = src->v.binary.ustrlen;
            }
            return NO_ERR;
        default:
            // The second test relies on the order of the type enum: a type numbered after
            // QMX_BT_SLIST is refused, since a plain union copy could share pointers that both
            // values would then free.
            if (val_btype_is_complex(src->btyp) || src->btyp > QMX_BT_SLIST) {
                return ERR_WRONG_NODE_TYPE;
            }
            dest->v = src->v;  // numbers, empty, boolean, none
            return NO_ERR;
    }
}

// A copy of a key leaf: identity and content, not links, metadata or edit state.
val_value_t *copy_key_value(const val_value_t *src) {
    val_value_t *copy = val_new_value();
    if (!copy) {
        return nullptr;
    }
    // Template, type definition and, at first, the name are borrowed pointers that must outlive
    // the copy.
    copy->obj = src->obj;
    copy->typdef = src->typdef;
    copy->name = src->name;
    copy->nsid = src->nsid;
    copy->flags = src->flags & ~VAL_FL_DELETED;
    copy->btyp = src->btyp;
    copy->dataclass = src->dataclass;
    status_t res = copy_simple_content(src, copy);
    // Equal pointers mean that the name lives in the source's side record and goes away with it,
    // so the copy needs a side record with its own dname. Any other name stays shared.
    if (res == NO_ERR && src->side && src->side->dname && src->name == src->side->dname) {
        val_side_t *side = val_get_or_make_short_side(copy);
        xmlChar *dname = side ? xml_strdup(src->side->dname) : nullptr;
        if (dname) {
            side->dname = dname;
            copy->name = dname;
        } else {
            res = ERR_INT_MALLOC_FAILED;
        }
    }
    if (res != NO_ERR) {
        // For a refused type nothing was written to the content, so the type is reset to none
        // before freeing; otherwise the clean-up would treat the empty union as complex content.
        copy->btyp = res == ERR_WRONG_NODE_TYPE ? QMX_BT_NONE : copy->btyp;
        val_free_value(copy);
        return nullptr;
    }
    return copy;
}

// Appends copies in order. On failure the copies made so far stay in destQ for the caller to
// clean, and any failed copy, even one refused for its type, is reported as a memory failure.
status_t copy_keys_into(const dlq_hdr_t *srcQ, dlq_hdr_t *destQ) {
    for (auto *key = dlq_firstRec<val_value_t>(srcQ); key; key = dlq_nextRec(key)) {
        val_value_t *copy = copy_key_value(key);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, destQ);
    }
    return NO_ERR;
}

// A NULL source is a valid absent text, not an error, which lets ids without texts be cloned.
status_t dup_text(const xmlChar *src, xmlChar **dest) {
    if (!src) {
        *dest = nullptr;
        return NO_ERR;
    }
    *dest = xml_strdup(src);
    return *dest ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// Appends copies of the list entry's keys, last key first (the caller reverses the queue).
status_t add_entry_keys_reversed(val_value_t *entry, dlq_hdr_t *destQ) {
    for (val_index_t *idx = val_get_last_key(entry); idx; idx = val_get_prev_key(idx)) {
        // A key index without a value means that the entry is incomplete, so no id can be built
        // from it. Copies already queued are left to the caller.
        if (!idx->val) {
            return ERR_OPERATION_FAILED;
        }
        val_value_t *copy = copy_key_value(idx->val);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, destQ);
    }
    return NO_ERR;
}

}  // namespace

// Zeroed memory gives NULL texts, no mount-point value and an unlinked instance record. The key
// queue still needs its explicit set-up, and the back pointer lets a walker of an instance queue
// get from the link record to its id.
sm_mpid_t *sm_new_mpid(void) {
    auto *mpid = static_cast<sm_mpid_t *>(qmx_mem_zalloc(sizeof(sm_mpid_t)));
    if (!mpid) {
        return nullptr;
    }
    dlq_createSQue(&mpid->anckeyQ);
    mpid->inst.node = mpid;
    log_debug4("\nSM: new MPID %p", static_cast<void *>(mpid));
    return mpid;
}

// Releases the keys and texts but not the mount-point value, which is borrowed.
void sm_free_mpid(sm_mpid_t *mpid) {
    QMX_VOID_QUIET_IF_MISSING(!mpid);
    log_debug4("\nSM: free MPID %p", static_cast<void *>(mpid));
    val_clean_valQ(&mpid->anckeyQ);
    // The link record is embedded in the id, so it must leave the instance queue before the memory
    // is freed, or the queue would keep a dangling entry.
    if (mpid->inst_linked && dlq_onQueue(&mpid->inst.qhdr)) {
        dlq_remove(&mpid->inst.qhdr);
    }
    mpid->inst_linked = false;
    qmx_mem_free(mpid->modname);
    qmx_mem_free(mpid->label);
    qmx_mem_free(mpid->objpath);
    qmx_mem_free(mpid);
}

// Safe to repeat for one value: an existing id is kept and success returned. Success also covers
// client mode and an object without a root control block, where no id is made, so callers cannot
// take 0 as proof that val has one.
status_t sm_setup_mpid(void *cookie, val_value_t *val, obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!cookie || !val || !obj, ERR_INVALID_VALUE);
    if (!qmx_get_threaded()) {
        return NO_ERR;
    }
    if (val_get_mpid(val)) {
        log_debug2("\nsm: MPID already setup for val '%s'", to_char(val->name));
        return NO_ERR;
    }
    if (!obj_sm_rootcb(obj)) {
        return NO_ERR;
    }
    sm_mpid_t *mpid = sm_new_mpid();
    if (!mpid) {
        return ERR_INT_MALLOC_FAILED;
    }
    mpid->valroot = val;
    status_t res = NO_ERR;
    // Starts at val itself, so a mount point that is a list entry contributes its own keys too.
    // The climb meets the innermost entry first, hence the last-key-first order within each entry.
    // For an outer list with keys k1, k2 and an inner one with k3, the queue becomes k3, k2, k1
    // and the reversal gives k1, k2, k3.
    for (val_value_t *cur = val; cur && !is_root_value(cur) && res == NO_ERR; cur = cur->parent) {
        if (cur->obj && obj_is_list(cur->obj)) {
            res = add_entry_keys_reversed(cur, &mpid->anckeyQ);
        }
    }
    dlq_reverse(&mpid->anckeyQ);
    if (res == NO_ERR) {
        // From success here on, the id is reached through val; on failure it is still owned here
        // and is freed below.
        res = val_set_mpid(val, mpid);
    }
    if (res != NO_ERR) {
        sm_free_mpid(mpid);
        return res;
    }
    log_debug4("\nsm: MPID setup OK for val '%s'", to_char(val->name));
    log_debug4("\n  val: %p\n  mpid: %p\n", static_cast<void *>(val), static_cast<void *>(mpid));
    return NO_ERR;
}

// The instance link is deliberately not carried over: the copy's link record belongs to no queue
// yet. A partial copy is freed whole, so the result is complete or NULL.
sm_mpid_t *sm_clone_mpid(const sm_mpid_t *mpid, val_value_t *newvalroot) {
    QMX_RET_IF_MISSING(!mpid, nullptr);
    log_debug4("\nSM: clone MPID %p", static_cast<const void *>(mpid));
    sm_mpid_t *copy = sm_new_mpid();
    if (!copy) {
        return nullptr;
    }
    copy->valroot = newvalroot;
    status_t res = dup_text(mpid->modname, &copy->modname);
    if (res == NO_ERR) {
        res = dup_text(mpid->label, &copy->label);
    }
    if (res == NO_ERR) {
        res = dup_text(mpid->objpath, &copy->objpath);
    }
    if (res == NO_ERR) {
        res = copy_keys_into(&mpid->anckeyQ, &copy->anckeyQ);
    }
    if (res != NO_ERR) {
        sm_free_mpid(copy);
        return nullptr;
    }
    return copy;
}

namespace {

// Takes the text of a string leaf, or copies it.
status_t take_text(val_value_t *leaf, boolean copy, xmlChar **dest) {
    if (copy) {
        return dup_text(leaf->v.str, dest);
    }
    // Noted before the take, which may empty the leaf: a NULL result is an error just when there
    // was text to take.
    const boolean had_text = leaf->v.str != nullptr;
    *dest = val_str_take(leaf);
    return had_text && !*dest ? ERR_INT_MALLOC_FAILED : NO_ERR;
}

status_t take_keys(val_value_t *keys, boolean copy, sm_mpid_t *mpid) {
    for (val_value_t *key = val_child_first(keys); key;) {
        // Fetched first, because moving the key to the id's queue changes its links.
        val_value_t *next = val_child_next(key);
        if (copy) {
            val_value_t *dup = copy_key_value(key);
            if (!dup) {
                return ERR_INT_MALLOC_FAILED;
            }
            dlq_enque(&dup->qhdr, &mpid->anckeyQ);
        } else {
            // The key must leave its parent before it joins the id's queue, so that it has one
            // owner.
            val_child_remove(key);
            dlq_enque(&key->qhdr, &mpid->anckeyQ);
        }
        key = next;
    }
    return NO_ERR;
}

}  // namespace

// The three text leaves are required and are checked before anything is taken out of val; the keys
// container is optional, as a mount point outside any list has no ancestor keys. The new id has no
// mount-point value, so sm_get_mpid_rootcb gives NULL for it and its own texts are what identify
// it. If a later step fails without copy, parts already taken are freed with the id and do not
// return to val.
sm_mpid_t *sm_make_mpid_from_val(val_value_t *val, boolean copy, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    val_value_t *modleaf = val ? val_child_find(val, nullptr, to_xml(MP_MODULE)) : nullptr;
    val_value_t *labelleaf = val ? val_child_find(val, nullptr, to_xml(MP_LABEL)) : nullptr;
    val_value_t *pathleaf = val ? val_child_find(val, nullptr, to_xml(MP_OBJPATH)) : nullptr;
    if (!modleaf || !labelleaf || !pathleaf) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    sm_mpid_t *mpid = sm_new_mpid();
    if (!mpid) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = take_text(modleaf, copy, &mpid->modname);
    if (*res == NO_ERR) {
        *res = take_text(labelleaf, copy, &mpid->label);
    }
    if (*res == NO_ERR) {
        *res = take_text(pathleaf, copy, &mpid->objpath);
    }
    if (*res == NO_ERR) {
        if (val_value_t *keys = val_child_find(val, nullptr, to_xml(MP_KEYS))) {
            *res = take_keys(keys, copy, mpid);
        }
    }
    if (*res != NO_ERR) {
        sm_free_mpid(mpid);
        return nullptr;
    }
    return mpid;
}

namespace {

// Compares names alone and returns the first match, or NULL.
obj_template_t *child_template(obj_template_t *obj, const char *name) {
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        if (xml_strcmp(obj_get_name(child), to_xml(name)) == 0) {
            return child;
        }
    }
    return nullptr;
}

status_t add_text_leaf(val_value_t *parent, obj_template_t *obj, const xmlChar *text) {
    val_value_t *leaf = val_new_value();
    if (!leaf) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(leaf, obj);
    clean_value(leaf, false);
    // The leaf is made a string whatever type its template has, so the text is stored as given.
    leaf->btyp = QMX_BT_STRING;
    leaf->v.str = xml_strdup(text);
    // The leaf passes to the parent on success; on failure it is still owned here and freed below.
    status_t res = leaf->v.str ? val_child_add(leaf, parent) : ERR_INT_MALLOC_FAILED;
    if (res != NO_ERR) {
        val_free_value(leaf);
    }
    return res;
}

// Without copy, each key moves out of the id one at a time. After a failure, the moved keys are
// freed with the container, while those not yet reached stay in the id.
status_t add_keys_container(val_value_t *parent, obj_template_t *keysobj, sm_mpid_t *mpid, boolean copy) {
    val_value_t *keys = val_new_value();
    if (!keys) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(keys, keysobj);
    status_t res = NO_ERR;
    for (auto *key = dlq_firstRec<val_value_t>(&mpid->anckeyQ); key && res == NO_ERR;) {
        val_value_t *next = dlq_nextRec(key);
        val_value_t *child = copy ? copy_key_value(key) : key;
        if (!child) {
            res = ERR_INT_MALLOC_FAILED;
            break;
        }
        // Leaves the id's queue before joining the container, so a failed add can free the key
        // without the id still pointing at it.
        if (!copy) {
            dlq_remove(&key->qhdr);
        }
        // Keys of different lists may share a name: each keeps its own header, in order.
        res = val_child_add_last(child, keys);
        if (res != NO_ERR) {
            val_free_value(child);
        }
        key = next;
    }
    if (res == NO_ERR) {
        res = val_child_add(keys, parent);
    }
    if (res != NO_ERR) {
        val_free_value(keys);
    }
    return res;
}

}  // namespace

// All four child templates must exist, even when there are no keys to write. The texts are
// duplicated in both modes; copy decides just whether the ancestor keys are duplicated or moved.
val_value_t *sm_make_mpid_val(sm_mpid_t *mpid, obj_template_t *obj, boolean copy, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!mpid || !obj) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    obj_template_t *modobj = child_template(obj, MP_MODULE);
    obj_template_t *labelobj = child_template(obj, MP_LABEL);
    obj_template_t *pathobj = child_template(obj, MP_OBJPATH);
    obj_template_t *keysobj = child_template(obj, MP_KEYS);
    if (!modobj || !labelobj || !pathobj || !keysobj) {
        *res = ERR_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    // An id made by sm_setup_mpid has no texts of its own, so they come from the root control
    // block; one made from a container has no block and uses its own. The choice is made once for
    // all three, so a block with a NULL objpath ends in the missing-parameter error and does not
    // fall back on the id's text.
    const sm_rootcb_t *rootcb = sm_get_mpid_rootcb(mpid);
    const xmlChar *modname = rootcb ? rootcb->modname : mpid->modname;
    const xmlChar *label = rootcb ? rootcb->label : mpid->label;
    const xmlChar *objpath = rootcb ? rootcb->objpath : mpid->objpath;
    if (!modname || !label || !objpath) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(val, obj);
    *res = add_text_leaf(val, modobj, modname);
    if (*res == NO_ERR) {
        *res = add_text_leaf(val, labelobj, label);
    }
    if (*res == NO_ERR) {
        *res = add_text_leaf(val, pathobj, objpath);
    }
    // An id without keys gets no keys container, a form sm_make_mpid_from_val reads back as an
    // empty key queue.
    if (*res == NO_ERR && !dlq_isEmpty(&mpid->anckeyQ)) {
        *res = add_keys_container(val, keysobj, mpid, copy);
    }
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// Returns val itself if it is a mount point, otherwise the nearest one above a mounted value. An
// object that is not mounted gives NULL at once, even if a mount point lies above it.
val_value_t *sm_find_mp_val(val_value_t *val, boolean flag) {
    (void)flag;
    QMX_RET_IF_MISSING(!val, nullptr);
    if (obj_is_mountpoint(val->obj)) {
        return val;
    }
    if (!val->obj || !obj_is_mounted(val->obj)) {
        return nullptr;
    }
    for (val_value_t *anc = val->parent; anc && !is_root_value(anc); anc = anc->parent) {
        if (obj_is_mountpoint(anc->obj)) {
            return anc;
        }
    }
    return nullptr;
}

// The search begins at the parent, so a mount point passed as val finds an enclosing one, not
// itself. The nearest ancestor with a root control block decides: if it has no id, the search ends
// there, and *valroot is untouched on every error.
status_t sm_get_mp_valroot(val_value_t *val, val_value_t **valroot) {
    QMX_RET_QUIET_IF_MISSING(!val || !valroot, ERR_INVALID_VALUE);
    for (val_value_t *anc = val->parent; anc; anc = anc->parent) {
        if (anc->obj && obj_sm_rootcb(anc->obj)) {
            const sm_mpid_t *mpid = val_get_mpid(anc);
            if (!mpid) {
                return ERR_NOT_FOUND;
            }
            *valroot = mpid->valroot;
            return NO_ERR;
        }
    }
    return ERR_NOT_FOUND;
}

sm_mpid_t *sm_find_mpid(val_value_t *val, boolean flag) {
    (void)flag;
    QMX_RET_IF_MISSING(!val, nullptr);
    const boolean threaded = qmx_get_threaded();
    if (threaded && !obj_is_mountpoint(val->obj) && !(val->obj && obj_is_mounted(val->obj))) {
        return nullptr;
    }
    for (val_value_t *cur = val; cur && !is_root_value(cur); cur = cur->parent) {
        // In threaded mode the nearest mount point settles the answer, even when its id is NULL,
        // so a mounted value never gets the id of an outer mount. In client mode the first value
        // that carries an id is taken.
        if (threaded ? obj_is_mountpoint(cur->obj) : val_get_mpid(cur) != nullptr) {
            return val_get_mpid(cur);
        }
    }
    return nullptr;
}

status_t sm_copy_anckeys(const sm_mpid_t *mpid, dlq_hdr_t *valQ) {
    QMX_RET_QUIET_IF_MISSING(!mpid || !valQ, ERR_INVALID_VALUE);
    // Copies are gathered in a local queue first, so a failure halfway leaves valQ unchanged.
    dlq_hdr_t copies;
    dlq_createSQue(&copies);
    const status_t res = copy_keys_into(&mpid->anckeyQ, &copies);
    if (res != NO_ERR) {
        val_clean_valQ(&copies);
        return res;
    }
    dlq_block_insertAfter(&copies, valQ);
    return NO_ERR;
}

val_value_t *sm_first_anckey(const sm_mpid_t *mpid) {
    QMX_RET_IF_MISSING(!mpid, nullptr);
    return dlq_firstRec<val_value_t>(&mpid->anckeyQ);
}

// Follows the queue link, so keyval must still be in its id's queue.
val_value_t *sm_next_anckey(const val_value_t *keyval) {
    QMX_RET_IF_MISSING(!keyval, nullptr);
    return dlq_nextRec(keyval);
}

// Depends on the borrowed mount-point value, which must still be alive; an id without one, such as
// one made from a container, gives NULL.
sm_rootcb_t *sm_get_mpid_rootcb(const sm_mpid_t *mpid) {
    QMX_RET_IF_MISSING(!mpid, nullptr);
    return (mpid->valroot && mpid->valroot->obj) ? obj_sm_rootcb(mpid->valroot->obj) : nullptr;
}
