/*
 * Deep-copies a value subtree and merges one simple value into another. A copy starts in
 * clone_test, which applies the optional test, makes an empty node and hands it to fill_copy; that
 * runs the copy helpers in a fixed order, and the helpers for metadata and children call
 * clone_test again for the nodes below. INFO_OPERATION_SKIPPED drops a single node on the way up,
 * while another error frees the partial copy at each level. The merge path reuses several of the
 * helpers to build new content before it replaces what the target holds.
 */
#include "val_clone.h"

#include <cstring>

#include "log.h"
#include "obj_config.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_str.h"
#include "sm_mpid.h"
#include "typ.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// fill_copy asks this for a node whose edit variables mark a deleted leaf: under one of these four
// operations the edit variables are copied even when the caller asked for none.
boolean is_deleting_op(op_editop_t op) {
    return op == OP_EDITOP_DELETE || op == OP_EDITOP_REMOVE || op == OP_EDITOP_DELETE_ALL ||
           op == OP_EDITOP_REMOVE_ALL;
}

// Tags, owner, origin and the raw-file mark; a record is made only for fields that are set.
status_t copy_side_fields(const val_value_t *val, val_value_t *copy) {
    // Only the raw-file bit is taken from the source's xflags here. The extern-copied bit is
    // carried over by copy_simple_content, in its QMX_BT_EXTERN case.
    const uint8_t raw = val_xflags(val) & VAL_XFL_RAW_FILE;
    const bool any = val_last_modified(val) != 0 || val_etag(val) != 0 || val_owner_id(val) != 0 ||
                     val_origin(val) != VAL_ORIGIN_NONE || raw != 0;
    // A record already present on the copy is overwritten even by zeros, so that no older value
    // survives in it. With no record and nothing set, none is made.
    if (!any && !copy->side) {
        return NO_ERR;
    }
    val_side_t *side = val_get_or_make_side(copy);
    if (!side) {
        return ERR_INT_MALLOC_FAILED;
    }
    side->owner_id = val_owner_id(val);
    side->origin = val_origin(val);
    side->last_modified = val_last_modified(val);
    side->etag = val_etag(val);
    side->xflags = static_cast<uint8_t>(side->xflags | raw);
    return NO_ERR;
}

// The name, variable expression and the scalar fields of the node record.
status_t copy_header(const val_value_t *val, val_value_t *copy) {
    copy->obj = val->obj;
    copy->typdef = val->typdef;
    copy->name = val->name;
    if (const xmlChar *dname = val_get_dname(val)) {
        status_t res = val_set_dname(copy, dname);
        if (res != NO_ERR) {
            return res;
        }
        // Read back from the copy, so that name refers to the copy's own dname and not to the
        // source's.
        copy->name = val_get_dname(copy);
    }
    if (const xmlChar *varexpr = val_get_varexpr(val)) {
        status_t res = val_set_varexpr(copy, varexpr);
        if (res != NO_ERR) {
            return res;
        }
    }
    // The parent link is the source's for now, and the copy is not entered among that parent's
    // children. For a child node copy_children passes the copy to val_child_add afterwards, with
    // the new parent.
    copy->parent = val->parent;
    copy->nsid = val->nsid;
    // Assigned after the name and the variable expression, so the source's flags replace whatever
    // the two setters may have left there.
    copy->flags = val->flags;
    copy->btyp = val->btyp;
    copy->dataclass = val->dataclass;
    return copy_side_fields(val, copy);
}

// The partial lock and an unregistered namespace's URI are shared, the mount-point id copied.
status_t copy_extra_refs(const val_value_t *val, val_value_t *copy) {
    if (val_set_foreign_ns(copy, val_foreign_nsuri(val)) != NO_ERR) {
        return ERR_INT_MALLOC_FAILED;
    }
    // An extra record that holds other things, such as the get callback, is left to
    // copy_callbacks; without a lock or a mount-point id no record is asked for here.
    if (!val_extra(val) || (!val_extra(val)->plock && !val_extra(val)->mpid)) {
        return NO_ERR;
    }
    val_extra_t *extra = val_get_or_make_extra(copy);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    extra->plock = val_extra(val)->plock;
    if (val_extra(val)->mpid) {
        extra->mpid = sm_clone_mpid(val_extra(val)->mpid, copy);
        if (!extra->mpid) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return NO_ERR;
}

// Each metadata value goes through clone_test, so testfn decides about metadata too. A skipped one
// is passed over. Another failure ends the loop, and the copies queued by then stay with the node,
// which clone_test frees.
status_t copy_metadata(const val_value_t *val, val_value_t *copy, val_test_fn_t testfn,
                       boolean with_editvars) {
    if (!val_metaQ(val)) {
        return NO_ERR;
    }
    dlq_hdr_t *metaQ = val_get_or_make_metaQ(copy);
    if (!metaQ) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (auto *meta = dlq_firstRec<val_value_t>(val_metaQ(val)); meta; meta = dlq_nextRec(meta)) {
        // An error status is logged but does not stop the copy. clone_test logs a warning of its
        // own for the same value; this one adds that it is metadata.
        if (meta->res != NO_ERR) {
            log_warn("\nWarning: cloning meta-val '%s' with error (%s)",
                     meta->name ? to_char(meta->name) : "--", status_text(meta->res));
        }
        status_t res = NO_ERR;
        val_value_t *metacopy = clone_test(meta, testfn, with_editvars, &res);
        if (!metacopy) {
            if (res == INFO_OPERATION_SKIPPED) {
                continue;
            }
            return res;
        }
        dlq_enque(&metacopy->qhdr, metaQ);
    }
    return NO_ERR;
}

// The get callback and XPath control block; cached values stay with the source.
status_t copy_callbacks(const val_value_t *val, val_value_t *copy) {
    if (!val_extra(val) || (!val_extra(val)->getcb && !val_extra(val)->xpathpcb)) {
        return NO_ERR;
    }
    val_extra_t *extra = val_get_or_make_extra(copy);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The callback pointer is shared, while the XPath control block is cloned, because a node
    // frees its own block when it is replaced (see merge_string).
    extra->getcb = val_extra(val)->getcb;
    if (val_extra(val)->xpathpcb) {
        extra->xpathpcb = xpath_clone_pcb(val_extra(val)->xpathpcb);
        if (!extra->xpathpcb) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    return NO_ERR;
}

// Walks the source's children in order and recurses through clone_test. With children a, b and c
// and a test that refuses b, the copy gets a and c, and nothing below b is visited. A skip is no
// error here; another status ends the walk and is returned.
status_t copy_children(const val_value_t *val, val_value_t *copy, val_test_fn_t testfn,
                       boolean with_editvars) {
    // Done before the loop, so a node whose children are absent or all skipped still has an
    // initialised, empty queue.
    dlq_createSQue(&copy->v.hdrQ);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        status_t res = NO_ERR;
        val_value_t *childcopy = clone_test(child, testfn, with_editvars, &res);
        if (!childcopy) {
            if (res == INFO_OPERATION_SKIPPED) {
                continue;
            }
            return res;
        }
        res = val_child_add(childcopy, copy);
        if (res != NO_ERR) {
            // Until it is added the child has no owner but this function, so a failed add has to
            // free it here.
            val_free_value(childcopy);
            return res;
        }
    }
    return NO_ERR;
}

// With dname the text belongs to the source, so the copy gets a duplicate and name points at that.
// Without dname the name is not the source's own text and the pointer is shared.
status_t copy_enum(const val_value_t *val, val_value_t *copy) {
    copy->v.enu.val = val->v.enu.val;
    if (val->v.enu.dname) {
        copy->v.enu.dname = xml_strdup(val->v.enu.dname);
        if (!copy->v.enu.dname) {
            return ERR_INT_MALLOC_FAILED;
        }
        copy->v.enu.name = copy->v.enu.dname;
    } else {
        copy->v.enu.name = val->v.enu.name;
    }
    return NO_ERR;
}

// The new buffer is exactly as long as the data: 5 used bytes in a 64-byte buffer give a copy with
// ustrlen and ubufflen both 5. A source without bytes leaves the copy's binary untouched, which
// merge_binary relies on by passing a zeroed holder.
status_t copy_binary(const val_value_t *val, val_value_t *copy) {
    const uint32_t len = val->v.binary.ustrlen;
    if (!val->v.binary.ustr || len == 0) {
        return NO_ERR;
    }
    copy->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(len));
    if (!copy->v.binary.ustr) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(copy->v.binary.ustr, val->v.binary.ustr, len);
    copy->v.binary.ustrlen = len;
    copy->v.binary.ubufflen = len;
    return NO_ERR;
}

// Owned copy of a text, NULL staying NULL.
status_t copy_text(const xmlChar *src, xmlChar **dest) {
    if (!src) {
        *dest = nullptr;
        return NO_ERR;
    }
    *dest = xml_strdup(src);
    return *dest ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// An unresolved union never reaches configuration copies; state copies drop it.
status_t union_result(const val_value_t *val) {
    // A value without an object counts as configuration, so it too ends in the internal error. For
    // state data the skip status makes copy_children or copy_metadata go on with the next node.
    if (!val->obj || obj_get_config_flag_deep(val->obj)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    return INFO_OPERATION_SKIPPED;
}

// Each case copies the member of v that btyp selects. Numeric types have no case of their own;
// they are recognised in the default branch, where a type that is not numeric either is an
// internal error.
status_t copy_simple_content(const val_value_t *val, val_value_t *copy) {
    switch (val->btyp) {
        case QMX_BT_NONE:
            return NO_ERR;
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return qmx_copy_list(&val->v.list, &copy->v.list);
        case QMX_BT_ENUM:
            return copy_enum(val, copy);
        case QMX_BT_EMPTY:
        case QMX_BT_BOOLEAN:
            copy->v.boo = val->v.boo;
            return NO_ERR;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return qmx_copy_str(&val->v.str, &copy->v.str, val->btyp);
        case QMX_BT_BINARY:
            return copy_binary(val, copy);
        case QMX_BT_UNION:
            return union_result(val);
        case QMX_BT_IDREF:
            copy->v.idref.nsid = val->v.idref.nsid;
            copy->v.idref.identity = val->v.idref.identity;
            return copy_text(val->v.idref.name, &copy->v.idref.name);
        case QMX_BT_EXTERN:
            // Merged into the copy's present xflags, because copy_side_fields may already have put
            // the raw-file bit there.
            if (const uint8_t mark = val_xflags(val) & VAL_XFL_EXTERN_COPIED; mark != 0) {
                if (const status_t res = val_set_xflags(copy, val_xflags(copy) | mark); res != NO_ERR) {
                    return res;
                }
            }
            return copy_text(val->v.fname, &copy->v.fname);
        case QMX_BT_INTERN:
            return copy_text(val->v.intbuff, &copy->v.intbuff);
        default:
            if (qmx_btype_is_numeric(val->btyp)) {
                return qmx_copy_num(&val->v.num, &copy->v.num, val->btyp);
            }
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// copy_header must have run before, since the variable expression is looked up on the copy.
// Complex types go down to their children, the others have their content in the node itself.
status_t copy_content(const val_value_t *val, val_value_t *copy, val_test_fn_t testfn,
                      boolean with_editvars) {
    if (val_get_varexpr(copy)) {
        return NO_ERR;  // the variable stands for the content
    }
    if (val_btype_is_complex(val->btyp)) {
        return copy_children(val, copy, testfn, with_editvars);
    }
    return copy_simple_content(val, copy);
}

// Steps 5 to 12 of a copy into the fresh node.
status_t fill_copy(const val_value_t *val, val_value_t *copy, val_test_fn_t testfn, boolean with_editvars) {
    status_t res = copy_header(val, copy);
    // Keeps the edit variables of a deleted leaf even when with_editvars is FALSE. When it is TRUE
    // the same call runs again below, which is possible because copy_insert_fields releases what
    // the first call made.
    if (res == NO_ERR && val_editvars(val) && val_editvars(val)->deleted_leaf &&
        is_deleting_op(val->editop)) {
        res = val_copy_editvars(val, copy);
    }
    if (res == NO_ERR) {
        res = copy_extra_refs(val, copy);
    }
    if (res == NO_ERR) {
        res = copy_metadata(val, copy, testfn, with_editvars);
    }
    if (res == NO_ERR && with_editvars) {
        res = val_copy_editvars(val, copy);
    }
    // This is the status stored in the value, apart from res, which tells how the copying went. A
    // value in error is copied successfully and its copy carries the same error.
    copy->res = val->res;
    if (res == NO_ERR) {
        res = copy_callbacks(val, copy);
    }
    if (res == NO_ERR) {
        res = copy_content(val, copy, testfn, with_editvars);
    }
    // The index chain is generated anew, because its entries point at key leaves and the source's
    // entries would lead into the source. It has to follow copy_content, as the key leaves are
    // children that must exist first.
    if (res == NO_ERR && val->btyp == QMX_BT_LIST && val_index_chain(val) &&
        !dlq_isEmpty(val_index_chain(val))) {
        res = val_gen_index_chain(copy->obj, copy);
    }
    return res;
}

// Replaces the two members that the edit variables own. The old ones are freed and cleared first,
// so a repeated copy leaks nothing and a failed duplication leaves NULL instead of a freed
// pointer. A failure of the first does not skip the second; either makes the result
// ERR_INT_MALLOC_FAILED.
status_t copy_insert_fields(const val_editvars_t *from, val_editvars_t *to) {
    status_t res = NO_ERR;
    qmx_mem_free(to->insert_text);
    to->insert_text = nullptr;
    if (from->insert_text) {
        to->insert_text = xml_strdup(from->insert_text);
        if (!to->insert_text) {
            res = ERR_INT_MALLOC_FAILED;
        }
    }
    xpath_free_pcb(to->insertxpcb);
    to->insertxpcb = nullptr;
    if (from->insertxpcb) {
        to->insertxpcb = xpath_clone_pcb(from->insertxpcb);
        if (!to->insertxpcb) {
            res = ERR_INT_MALLOC_FAILED;
        }
    }
    return res;
}

}  // namespace

// The status is an input as well as a result: with *res at INFO_OPERATION_SKIPPED on entry, testfn
// is not asked about val itself. The nodes below are still tested, because copy_children and
// copy_metadata start each of them with NO_ERR.
val_value_t *clone_test(const val_value_t *val, val_test_fn_t testfn, boolean with_editvars, status_t *res) {
    QMX_RET_IF_MISSING(!val || !res, nullptr);
    if (*res != INFO_OPERATION_SKIPPED && testfn && !testfn(val)) {
        *res = INFO_OPERATION_SKIPPED;
        return nullptr;
    }
    *res = NO_ERR;
    if (val->res != NO_ERR) {
        log_warn("\nWarning: cloning val '%s' with error (%s)", val->name ? to_char(val->name) : "--",
                 status_text(val->res));
    }
    val_value_t *copy = val_new_value();
    if (!copy) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = fill_copy(val, copy, testfn, with_editvars);
    // Frees the partial copy with what the steps attached to it, so a failing helper need not undo
    // its own work. This also covers a union that asks to be skipped after its node was made.
    if (*res != NO_ERR) {
        val_free_value(copy);
        return nullptr;
    }
    return copy;
}

// The status is dropped, so a caller sees only NULL and cannot tell a lack of memory from a
// skipped union.
val_value_t *val_clone(const val_value_t *val) {
    status_t res = NO_ERR;
    return clone_test(val, nullptr, true, &res);
}

// A deleted leaf under a deleting operation keeps its edit variables even here, as fill_copy
// decides.
val_value_t *val_clone2(const val_value_t *val) {
    status_t res = NO_ERR;
    return clone_test(val, nullptr, false, &res);
}

status_t val_clone_valQ(const dlq_hdr_t *sourceQ, dlq_hdr_t *destQ) {
    QMX_RET_QUIET_IF_MISSING(!sourceQ || !destQ, ERR_MISSING_PARAMETER);
    for (auto *val = dlq_firstRec<val_value_t>(sourceQ); val; val = dlq_nextRec(val)) {
        val_value_t *copy = val_clone(val);
        if (!copy) {
            // val_clone gives no status, so whatever made it fail is reported as a lack of memory.
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, destQ);
    }
    return NO_ERR;
}

status_t val_copy_editvars(const val_value_t *val, val_value_t *copy) {
    QMX_RET_IF_MISSING(!val || !copy, ERR_MISSING_PARAMETER);
    // With no edit variables on the source the copy is left as it is, its editop included.
    if (!val_editvars(val)) {
        return NO_ERR;
    }
    if (!val_editvars(copy)) {
        status_t res = val_new_editvars(copy);
        if (res != NO_ERR) {
            return res;
        }
        if (!val_editvars(copy)) {
            return ERR_INT_NULL_PTR;
        }
    }
    copy->editop = val->editop;
    const val_editvars_t *from = val_editvars(val);
    val_editvars_t *to = val_editvars(copy);
    // These members are assigned as they are, so edit_parent and the cookies have the same values
    // in both nodes. Only insert_text and insertxpcb are duplicated, in copy_insert_fields.
    to->edit_parent = from->edit_parent;
    to->insertop = from->insertop;
    to->insert_value = from->insert_value;
    to->insert_kind = from->insert_kind;
    to->hrx_priority = from->hrx_priority;
    to->attr_given = from->attr_given;
    to->pcookie = from->pcookie;
    to->icookie = from->icookie;
    to->skip_hrx_partial = from->skip_hrx_partial;
    to->deleted_leaf = from->deleted_leaf;
    return copy_insert_fields(from, to);
}

namespace {

// A merged list member set: the source's members, copied, go into the target's list.
status_t merge_list_members(const val_value_t *src, val_value_t *dest, qmx_merge_t mergetyp, boolean dups) {
    qmx_list_t temp;
    status_t res = qmx_copy_list(&src->v.list, &temp);
    // Members of different base types cannot share a list: a source list of strings is refused by
    // a target list of numbers, and the target stays as it was.
    if (res == NO_ERR && temp.btyp != dest->v.list.btyp) {
        res = ERR_INVALID_VALUE;
    }
    if (res == NO_ERR) {
        qmx_merge_list(&temp, &dest->v.list, mergetyp, dups);
    }
    qmx_clean_list(&temp);
    return res;
}

// A target that has just taken over the source's type gets its list set up with the member type of
// the copied list. Otherwise the member types have to agree already and the members join those
// present.
status_t merge_bits(const val_value_t *src, val_value_t *dest, boolean retyped) {
    if (retyped) {
        qmx_list_t temp;
        status_t res = qmx_copy_list(&src->v.list, &temp);
        if (res == NO_ERR) {
            qmx_clean_list(&dest->v.list);
            qmx_init_list(&dest->v.list, temp.btyp);
            qmx_merge_list(&temp, &dest->v.list, QMX_MERGE_LAST, true);
        }
        qmx_clean_list(&temp);
        return res;
    }
    return merge_list_members(src, dest, QMX_MERGE_LAST, true);
}

// The target's type says how the lists combine, with QMX_MERGE_NONE taken as QMX_MERGE_LAST. A
// target list without a member type takes the source's first, or the type test in
// merge_list_members would refuse it.
status_t merge_slist(const val_value_t *src, val_value_t *dest) {
    qmx_merge_t mergetyp = typ_get_mergetype(dest->typdef);
    if (mergetyp == QMX_MERGE_NONE) {
        mergetyp = QMX_MERGE_LAST;
    }
    if (dest->v.list.btyp == QMX_BT_NONE) {
        qmx_init_list(&dest->v.list, src->v.list.btyp);
    }
    return merge_list_members(src, dest, mergetyp, val_duplicates_allowed(dest));
}

status_t merge_string(const val_value_t *src, val_value_t *dest, boolean retyped) {
    xmlChar *text = nullptr;
    if (copy_text(src->v.str, &text) != NO_ERR) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The new text exists by now, so running out of memory has left the old one in place. A
    // retyped target was already cleaned by val_merge and must not be freed a second time.
    if (!retyped) {
        val_str_free(dest);
    }
    dest->v.str = text;
    if (val_extra(src) && val_extra(src)->xpathpcb) {
        val_extra_t *extra = val_get_or_make_extra(dest);
        xpath_pcb_t *pcb = extra ? xpath_clone_pcb(val_extra(src)->xpathpcb) : nullptr;
        if (!pcb) {
            return ERR_INT_MALLOC_FAILED;
        }
        // Freed only after the clone succeeded, so a failed clone leaves the target's block as it
        // was.
        xpath_free_pcb(extra->xpathpcb);
        extra->xpathpcb = pcb;
    }
    val_clear_leafref_value(dest);
    return NO_ERR;
}

status_t merge_binary(const val_value_t *src, val_value_t *dest) {
    // Zeroed, so that an empty source clears the target's bytes. The assignment below hands the
    // buffer to dest; releasing temp's content as well would free it twice.
    val_value_t temp{};
    status_t res = copy_binary(src, &temp);
    if (res != NO_ERR) {
        return res;
    }
    qmx_clean_binary(&dest->v.binary);
    dest->v.binary = temp.v.binary;
    return NO_ERR;
}

// The name is copied before anything is changed, so a failure leaves the target's name, namespace
// id and identity consistent with each other.
status_t merge_idref(const val_value_t *src, val_value_t *dest) {
    xmlChar *name = nullptr;
    if (copy_text(src->v.idref.name, &name) != NO_ERR) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(dest->v.idref.name);
    dest->v.idref.name = name;
    dest->v.idref.nsid = src->v.idref.nsid;
    dest->v.idref.identity = src->v.idref.identity;
    return NO_ERR;
}

// Each group assigns the member its type uses. Both 64-bit integer types go through ul and the
// types without a case through u, so a new numeric type stored elsewhere needs a case of its own.
status_t merge_number(const val_value_t *src, val_value_t *dest) {
    switch (src->btyp) {
        case QMX_BT_INT64:
        case QMX_BT_UINT64:
            dest->v.num.ul = src->v.num.ul;
            return NO_ERR;
        case QMX_BT_DECIMAL64:
            qmx_clean_num(dest->btyp, &dest->v.num);
            dest->v.num.dec = src->v.num.dec;
            return NO_ERR;
        case QMX_BT_FLOAT64:
            qmx_clean_num(dest->btyp, &dest->v.num);
            dest->v.num.d = src->v.num.d;
            return NO_ERR;
        default:
            dest->v.num.u = src->v.num.u;
            return NO_ERR;
    }
}

// A name owned by the source is copied, so the target never points into the source.
status_t merge_enum(const val_value_t *src, val_value_t *dest) {
    qmx_enum_t temp{};
    // copy_enum works on whole values, so a zeroed one holds the result until the target's old
    // enum is cleaned.
    val_value_t holder{};
    holder.v.enu = temp;
    status_t res = copy_enum(src, &holder);
    if (res != NO_ERR) {
        return res;
    }
    qmx_clean_enum(&dest->v.enu);
    dest->v.enu = holder.v.enu;
    return NO_ERR;
}

status_t merge_single(const val_value_t *src, val_value_t *dest, boolean retyped) {
    switch (src->btyp) {
        case QMX_BT_BITS:
            return merge_bits(src, dest, retyped);
        case QMX_BT_ENUM:
            return merge_enum(src, dest);
        case QMX_BT_EMPTY:
        case QMX_BT_BOOLEAN:
            dest->v.boo = src->v.boo;
            return NO_ERR;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return merge_string(src, dest, retyped);
        case QMX_BT_BINARY:
            return merge_binary(src, dest);
        case QMX_BT_IDREF:
            return merge_idref(src, dest);
        case QMX_BT_SLIST:
            return merge_slist(src, dest);
        default:
            if (qmx_btype_is_numeric(src->btyp)) {
                return merge_number(src, dest);
            }
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

}  // namespace

status_t val_merge(const val_value_t *src, val_value_t *dest) {
    QMX_RET_QUIET_IF_MISSING(!src || !dest, ERR_MISSING_PARAMETER);
    if (!typ_is_simple(src->btyp) || !typ_is_simple(dest->btyp)) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    // A variable expression stands for the content, so the merge ends here without touching the
    // target's type or value.
    if (const xmlChar *varexpr = val_get_varexpr(src)) {
        status_t res = val_set_varexpr(dest, varexpr);
        dest->flags =
            (dest->flags & ~(VAL_FL_NO_VAREXPR | VAL_FL_WITHDEF)) | (src->flags & VAL_FL_NO_VAREXPR);
        return res;
    }
    boolean retyped = false;
    // The same base type is not enough: two different typedefs over string also count as a change
    // of type. The old content has to be released under the old btyp, so clean_value comes before
    // the new type is stored.
    if (dest->btyp != src->btyp || dest->typdef != src->typdef) {
        clean_value(dest, false);
        dest->btyp = src->btyp;
        dest->typdef = src->typdef;
        retyped = true;
    }
    // Whichever way the test above went, both typdefs are equal here, so one lookup answers for
    // source and target.
    switch (typ_get_iqualval_def(dest->typdef)) {
        case QMX_IQUAL_1MORE:
        case QMX_IQUAL_ZMORE:
            return ERR_DUPLICATE_ENTRY;
        case QMX_IQUAL_ONE:
        case QMX_IQUAL_OPT:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    status_t res = merge_single(src, dest, retyped);
    if (res != NO_ERR) {
        return res;
    }
    // The default marks follow the source: an explicit source clears both, even when the merged
    // value is the same as before.
    if (src->flags & VAL_FL_DEFSET) {
        dest->flags |= VAL_FL_DEFSET | VAL_FL_DEFVAL;
    } else {
        dest->flags &= ~(VAL_FL_DEFSET | VAL_FL_DEFVAL);
    }
    dest->flags &= ~VAL_FL_WITHDEF;
    return NO_ERR;
}
