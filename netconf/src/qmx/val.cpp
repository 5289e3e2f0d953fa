/*
 * Builds, cleans and frees the nodes of a value tree and keeps the state that hangs on them: text,
 * metadata, edit marks, tags, owner, index entries and fetched virtual values. Content lives in
 * the node's v member and is read according to btyp, so cleaning must run before btyp changes.
 * Rarer state sits in a side record that is made on first need and grows from a short form to a
 * full one to one with an extra part; growing moves it, so pointers into it do not survive. Edits
 * set marks upward from a node, and the clean-up walks later follow these marks down to clear
 * them. Child lookup and linking are handed to the val_child functions.
 */
#include "val.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_lock.h"
#include "qmx_mem.h"
#include "qmx_pool.h"
#include "qmx_settings.h"
#include "ses.h"
#include "sm_mpid.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "val_child.h"
#include "val_filter.h"
#include "val_query.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// The marks that clear_marks takes off in one go. The dirty state is kept twice, on the value and
// on the header slot that holds it, so both sets must be cleared together; the child-deleted mark
// has no counterpart in the slot set.
constexpr uint32_t HDR_EDIT_BITS = VAL_CH_FL_DIRTY | VAL_CH_FL_SUBTREE_DIRTY;
constexpr uint32_t VAL_EDIT_BITS = VAL_FL_DIRTY | VAL_FL_SUBTREE_DIRTY | VAL_FL_CHILD_DELETED;

// A node without an object counts as not being root, so the upward walks that use this test pass
// through such a node instead of stopping at it.
boolean is_root_obj(const obj_template_t *obj) {
    return obj && obj_is_root(obj);
}

// Member type of a bits or slist value; string when the type names none.
qmx_btype_t list_member_btype(const val_value_t *val, boolean report) {
    if (val->btyp == QMX_BT_BITS) {
        return QMX_BT_BITS;
    }
    // Reads btyp and typdef from the node, so both must be set before the call. The report flag
    // only decides whether a missing list type is logged as an internal error; the string fallback
    // is the same either way.
    typ_def_t *listtyp = val->typdef ? typ_get_listtyp(val->typdef) : nullptr;
    if (!listtyp) {
        if (report) {
            QMX_INTERNAL_ERROR();
        }
        return QMX_BT_STRING;
    }
    return typ_get_basetype(listtyp);
}

// Fixed-size records of value trees.
qmx_pool_t value_pool{sizeof(val_value_t), QMX_POOL_DIRECT_DEFAULT, true};
// One pool for each form of the side record. A record must go back to the pool it came from, and
// pool_of_side finds that pool from the record's own full and has_extra flags.
qmx_pool_t side_pool{sizeof(val_side_t)};
qmx_pool_t short_side_pool{VAL_SIDE_SHORT_BYTES};
qmx_pool_t side_ext_pool{sizeof(val_side_ext_t)};
qmx_pool_t index_pool{sizeof(val_index_t)};

// Frees each metadata value, then the queue header itself. The pointer is set to null because
// release_side takes a metadata queue that still exists as a reason to keep the side record.
void free_metaQ(val_value_t *val) {
    dlq_hdr_t *metaQ = val_metaQ(val);
    if (!metaQ) {
        return;
    }
    while (val_value_t *meta = dlq_dequeRec<val_value_t>(metaQ)) {
        val_free_value(meta);
    }
    dlq_destroyQue(metaQ);
    val->side->metaQ = nullptr;
}

// The extra form is tested first because such a record also has full set; testing full first would
// hand it to the wrong pool.
qmx_pool_t *pool_of_side(const val_side_t *side) {
    if (side->has_extra) {
        return &side_ext_pool;
    }
    return side->full ? &side_pool : &short_side_pool;
}

// The side record goes once it holds nothing; a full clean keeps the tags, owner, origin and
// extern marks as the node's own fields were kept before they moved here. Only a full clean
// releases, and it has emptied the extra part and freed the private name by then.
void release_side(val_value_t *val, boolean always) {
    val_side_t *side = val->side;
    if (!side || val_metaQ(val) || val_editvars(val) || side->has_index_chain) {
        return;
    }
    // With always set, as in val_free_value, the record goes even if it still carries tags or an
    // owner. Otherwise one nonzero field is enough to keep it: a node with etag 7 and nothing else
    // keeps its record through val_clean_value.
    const bool empty = val_last_modified(val) == 0 && val_etag(val) == 0 && side->owner_id == 0 &&
                       side->origin == VAL_ORIGIN_NONE && side->xflags == 0;
    if (always || empty) {
        qmx_mem_free_rec(pool_of_side(side), side);
        val->side = nullptr;
    }
}

// Moves what a side record holds into a larger fresh one (zeroed past what moves) and frees
// the old one: the short form's fields only, or the whole record.
void move_side(val_side_t *old, val_side_t *fresh) {
    // The copy length depends on the old form: a short record is only VAL_SIDE_SHORT_BYTES long,
    // so copying a full val_side_t from it would read past its end.
    std::memcpy(static_cast<void *>(fresh), old, old->full ? sizeof(val_side_t) : VAL_SIDE_SHORT_BYTES);
    if (old->has_index_chain) {  // the chain's ends point at the old header
        dlq_createSQue(&fresh->index_chain);
        dlq_block_enque(&old->index_chain, &fresh->index_chain);
    }
    // Set after the copy, which has just brought over the old record's flag. The old record's own
    // flags are untouched, so pool_of_side still finds the right pool for it.
    fresh->full = true;
    qmx_mem_free_rec(pool_of_side(old), old);
}

// Frees the entries but leaves the queue header usable; clean_extra destroys the header separately
// on a full clean.
void empty_backptrQ(dlq_hdr_t *que) {
    while (qmx_backptr_t *ptr = dlq_dequeRec<qmx_backptr_t>(que)) {
        qmx_free_backptr(ptr);
    }
}

// Besides a full clean, fresh_cached_value calls this just before it retires another value, which
// keeps the queue at one entry at most.
void free_retired_values(val_extra_t *extra) {
    while (val_value_t *old = dlq_dequeRec<val_value_t>(&extra->retiredQ)) {
        val_free_value(old);
    }
}

// The branch is chosen by btyp, which must still be the type the content was stored under.
// val_reinit_from_template and val_force_empty therefore clean first and set the new type
// afterwards; the other order would release the old content by the wrong rule.
void clean_simple_content(val_value_t *val) {
    switch (val->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            qmx_clean_list(&val->v.list);
            break;
        case QMX_BT_ENUM:
            qmx_clean_enum(&val->v.enu);
            break;
        case QMX_BT_EMPTY:
        case QMX_BT_BOOLEAN:
            val->v.boo = false;
            break;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
        case QMX_BT_UNION:  // an unresolved union holds its text like a string
            val_str_free(val);
            break;
        case QMX_BT_BINARY:
            qmx_clean_binary(&val->v.binary);
            break;
        case QMX_BT_IDREF:
            qmx_mem_free(val->v.idref.name);
            val->v.idref = {};
            break;
        case QMX_BT_EXTERN:
            qmx_mem_free(val->v.fname);
            val->v.fname = nullptr;
            break;
        case QMX_BT_INTERN:
            qmx_mem_free(val->v.intbuff);
            val->v.intbuff = nullptr;
            break;
        case QMX_BT_NONE:
            // There is no content to free for this type, so the pointer is only reset.
            val->v.str = nullptr;
            break;
        default:
            qmx_clean_num(val->btyp, &val->v.num);
            break;
    }
}

void clean_content(val_value_t *val) {
    // A type number beyond the known range gives no way to tell what v holds, so the content is
    // left alone and the error is reported.
    if (val->btyp > QMX_LAST_DATATYPE) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (val_btype_is_complex(val->btyp)) {
        free_child_hdrQ(&val->v.hdrQ);
        dlq_createSQue(&val->v.hdrQ);
        return;
    }
    clean_simple_content(val);
}

// A full clean leaves the extra part empty; it goes with the side record.
void clean_extra(val_value_t *val, boolean full) {
    val_extra_t *extra = val_extra(val);
    if (full) {
        val_free_value(extra->virtual_value);
        extra->virtual_value = nullptr;
        extra->fetch_time = 0;
        // Cached and retired values must go before clean_value frees the node's private name,
        // because new_virtual_shell gave them the same name pointer.
        free_retired_values(extra);
        val_free_value(extra->leafref_val);
        extra->leafref_val = nullptr;
        qmx_mem_free(extra->varexpr);
        extra->varexpr = nullptr;
        if (extra->backptrQ) {
            empty_backptrQ(extra->backptrQ);
            dlq_destroyQue(extra->backptrQ);
            extra->backptrQ = nullptr;
        }
    } else if (extra->backptrQ) {
        // A partial clean drops the back pointers but keeps the queue header for the node's
        // further use; a full clean destroys the header as well.
        empty_backptrQ(extra->backptrQ);
    }
    // The parsed XPath, the mpid and the pattern go in a partial clean too, so a node refilled by
    // val_reinit_from_template or val_force_empty does not carry those of its former content.
    xpath_free_pcb(extra->xpathpcb);
    extra->xpathpcb = nullptr;
    sm_free_mpid(extra->mpid);
    extra->mpid = nullptr;
    typ_free_pattern(extra->regex_filter);
    extra->regex_filter = nullptr;
    if (full) {
        // Gives back this node's reference only; the URI text stays as long as another holder
        // remains.
        val_release_nsuri(extra->foreign_ns);
        extra->foreign_ns = nullptr;
        // These pointers are only cleared. Nothing here frees what plock or aiocb points to, so
        // that stays with whoever set them.
        extra->getcb = nullptr;
        extra->plock = nullptr;
        extra->aiocb = nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------- life cycle

val_value_t *val_new_value(void) {
    // The record comes back zeroed: no type, object, name or side record. The result is null when
    // memory runs out.
    return static_cast<val_value_t *>(qmx_mem_zalloc_rec(&value_pool));
}

// Overwrites the whole node without releasing anything, so it suits raw storage or a node already
// cleaned. On a node in use, its content and side record would be lost.
void val_init_value(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    *val = {};
}

// Starts an empty child queue without freeing earlier content, so the value must be new or
// cleaned.
void val_init_complex(val_value_t *val, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(!val);
    val->btyp = btyp;
    dlq_createSQue(&val->v.hdrQ);
}

void val_init_from_template(val_value_t *val, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!val || !obj);
    init_from_template(val, obj, obj_get_basetype(obj));
}

// Old content is not freed here; val_reinit_from_template cleans first for that reason. A name
// that is already set is kept, while object, type, namespace and data class are replaced.
void init_from_template(val_value_t *val, obj_template_t *obj, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(!val || !obj);
    val->obj = obj;
    val->typdef = obj_get_typdef(obj);
    val->btyp = btyp;
    val->nsid = obj_get_nsid(obj);
    if (!val->name) {
        val->name = obj_get_name(obj);
    }
    val->dataclass = obj_get_config_flag(obj) ? QMX_DC_CONFIG : QMX_DC_STATE;
    // For a complex type v holds the child queue, which must exist before a child can be added; no
    // simple content is set up for it.
    if (!typ_is_simple(btyp)) {
        dlq_createSQue(&val->v.hdrQ);
        return;
    }
    switch (btyp) {
        case QMX_BT_SLIST:
            // This relies on btyp and typdef having been stored above, since list_member_btype
            // reads both from the node.
            qmx_init_list(&val->v.list, list_member_btype(val, true));
            break;
        case QMX_BT_BITS:
            qmx_init_list(&val->v.list, QMX_BT_BITS);
            break;
        case QMX_BT_EMPTY:
            val->v.boo = true;  // an empty leaf made from its template is present
            break;
        default:
            break;
    }
}

// Uses the partial clean, so metadata, edit variables, tags and a private name survive. Content,
// index chain and parsed extras are released under the old type before the new one is written.
void val_reinit_from_template(val_value_t *val, obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!val || !obj);
    clean_value(val, false);
    init_from_template(val, obj, obj_get_basetype(obj));
}

// The order matters: content is released by the current btyp, the extra part is emptied before the
// private name goes, and the side record is considered last, once nothing in it needs freeing. A
// partial clean (full false) leaves edit variables, metadata, name and namespace id in place and
// keeps the side record.
void clean_value(val_value_t *val, boolean full) {
    QMX_VOID_IF_MISSING(!val);
    if (full && val_editvars(val)) {
        int_free_editvars(val->side->editvars);
        val->side->editvars = nullptr;
    }
    clean_content(val);
    if (full) {
        val->nsid = 0;
        free_metaQ(val);
    }
    // Index entries point at key values among the children, which clean_content has just released,
    // so the chain must not outlive this call. Freeing an entry does not touch the key value it
    // points to.
    val_free_index_chain(val);
    if (val_extra(val)) {
        clean_extra(val, full);
    }
    if (full && val->side && val->side->dname) {
        // The name may point at the private copy that is about to be freed. It falls back to the
        // object's name, or to null without an object; a name from elsewhere is left as it is.
        if (val->name == val->side->dname) {
            val->name = val->obj ? obj_get_name(val->obj) : nullptr;
        }
        qmx_mem_free(val->side->dname);
        val->side->dname = nullptr;
    }
    if (full) {
        release_side(val, false);
    }
}

void val_clean_value(val_value_t *val) {
    if (val) {
        clean_value(val, true);
    }
}

// Releases the node with its content and side record but does not unlink it, so it must already be
// out of its queue or parent. val_clean_valQ, for one, takes each value off the queue before
// calling this.
void val_free_value(val_value_t *val) {
    QMX_VOID_QUIET_IF_MISSING(!val);
    if (!val->side) {
        // Most nodes have no side record: no edit, metadata, key or extra state to release,
        // only the content, and nothing to reset on the way back to the pool.
        clean_content(val);
        qmx_mem_free_rec(&value_pool, val);
        return;
    }
    clean_value(val, true);
    // The full clean may have kept the record for its tags, owner or origin. The node itself is
    // going, so here the record is released whatever it still holds.
    release_side(val, true);
    qmx_mem_free_rec(&value_pool, val);
}

void val_free_value_safe(val_value_t *val) {
    if (val) {
        val_free_value(val);
    }
}

// Frees the queued values but not the header, which stays an empty, usable queue.
void val_clean_valQ(dlq_hdr_t *valQ) {
    QMX_VOID_QUIET_IF_MISSING(!valQ);
    while (val_value_t *val = dlq_dequeRec<val_value_t>(valQ)) {
        val_free_value(val);
    }
}

val_value_t *val_new_deleted_value(void) {
    val_value_t *val = val_new_value();
    if (val) {
        val->flags |= VAL_FL_DELETED;
    }
    return val;
}

// Complex values are left unchanged. For simple ones the clean runs while btyp is still the old
// type, then the value becomes an empty leaf that is present (boo true). Object and typdef stay as
// they were.
void val_force_empty(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (!typ_is_simple(val->btyp)) {
        return;
    }
    clean_value(val, false);
    val->btyp = QMX_BT_EMPTY;
    val->v.boo = true;
}

// ---------------------------------------------------------------- edit variables

status_t val_new_editvars(val_value_t *val) {
    // An existing record is kept with all its fields, so setting one cookie does not wipe the
    // other. Both allocations must succeed before anything is attached; if the side record fails,
    // the new edit variables are given back and the node is as before.
    QMX_RET_IF_MISSING(!val, ERR_INT_NULL_PTR);
    if (val_editvars(val)) {
        log_debug3("\nval: reusing existing editvars for val %s", val->name ? to_char(val->name) : "--");
        return NO_ERR;
    }
    auto *editvars = static_cast<val_editvars_t *>(qmx_mem_zalloc(sizeof(val_editvars_t)));
    if (!editvars) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_side_t *side = val_get_or_make_side(val);
    if (!side) {
        qmx_mem_free(editvars);
        return ERR_INT_MALLOC_FAILED;
    }
    editvars->hrx_priority = VAL_EDITVARS_DEF_PRIORITY;
    side->editvars = editvars;
    return NO_ERR;
}

// Frees the insert text and the insert XPath with the record. The cookies are not freed, so the
// memory behind pcookie remains the business of whoever set it.
void int_free_editvars(val_editvars_t *editvars) {
    QMX_VOID_QUIET_IF_MISSING(!editvars);
    qmx_mem_free(editvars->insert_text);
    xpath_free_pcb(editvars->insertxpcb);
    qmx_mem_free(editvars);
}

void val_free_editvars(val_value_t *val) {
    QMX_VOID_QUIET_IF_MISSING(!val);
    if (val_editvars(val)) {
        int_free_editvars(val->side->editvars);
        val->side->editvars = nullptr;
    }
    // The edit operation lives in the node itself, so it is reset even when there was no edit
    // record. The side record stays; a full clean may release it later.
    val->editop = OP_EDITOP_NONE;
}

// Makes the edit record when there is none. val_free_editvars and the clean-up walks discard that
// record, and the cookie with it.
status_t val_set_pcookie(val_value_t *val, void *pcookie) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    status_t res = val_new_editvars(val);
    if (res == NO_ERR) {
        val_editvars(val)->pcookie = pcookie;
    }
    return res;
}

status_t val_set_icookie(val_value_t *val, uint32_t icookie) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    status_t res = val_new_editvars(val);
    if (res == NO_ERR) {
        val_editvars(val)->icookie = icookie;
    }
    return res;
}

// Does not create an edit record, so null means either that no cookie was set or that it was set
// to null. val_get_icookie treats 0 the same way.
void *val_get_pcookie(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    const val_editvars_t *editvars = val_editvars(val);
    return editvars ? editvars->pcookie : nullptr;
}

uint32_t val_get_icookie(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    const val_editvars_t *editvars = val_editvars(val);
    return editvars ? editvars->icookie : 0;
}

// ---------------------------------------------------------------- string texts

namespace {

xmlChar *inline_area(val_value_t *val) {
    return reinterpret_cast<xmlChar *>(&val->v) + sizeof(qmx_str_t);
}

}  // namespace

// Inline text is part of the node and must not reach the allocator; for it, clearing the pointer
// is all that is needed.
void val_str_free(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (!val_str_is_inline(val)) {
        qmx_mem_free(val->v.str);
    }
    val->v.str = nullptr;
}

status_t val_str_set(val_value_t *val, const xmlChar *text, uint32_t len) {
    QMX_RET_IF_MISSING(!val || (!text && len), ERR_MISSING_PARAMETER);
    // A text of exactly VAL_STR_INLINE_MAX bytes still fits, since the area has one more byte for
    // the terminator; one byte longer goes to the heap. The copy is made before the old text is
    // freed, so a failed allocation leaves the node unchanged and text may be the node's own.
    if (len > VAL_STR_INLINE_MAX) {
        xmlChar *copy = xml_strndup(text, len);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        val_str_free(val);
        val->v.str = copy;
        return NO_ERR;
    }
    // text may be the node's own text: the old block goes only after the copy
    xmlChar *block = val_str_is_inline(val) ? nullptr : val->v.str;
    xmlChar *area = inline_area(val);
    if (len) {
        // A move that allows overlap is needed because text may lie in this same area, for
        // instance when a node's inline text is cut down to part of itself.
        memmove(area, text, len);
    }
    // With length 0 the node gets an empty string, not a null pointer, even when text is null.
    area[len] = 0;
    val->v.str = area;
    qmx_mem_free(block);
    return NO_ERR;
}

// The caller owns the returned text and must free it. Heap text is handed over as it is, while
// inline text has to be copied because it lives in the node. If that copy fails, null comes back
// and the node keeps its text.
xmlChar *val_str_take(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    xmlChar *text = val->v.str;
    if (val_str_is_inline(val)) {
        text = xml_strdup(val->v.str);
        if (!text) {
            return nullptr;
        }
    }
    val->v.str = nullptr;
    return text;
}

void val_str_move(val_value_t *src, val_value_t *dest) {
    QMX_VOID_IF_MISSING(!src || !dest);
    // Without this test the value would free its own text first and then move a dangling pointer.
    if (src == dest) {
        return;
    }
    val_str_free(dest);
    if (val_str_is_inline(src)) {
        // Copies the full fixed area, so the terminator comes along without measuring the text.
        // The pointer is then aimed at dest's own area; copying src's pointer would leave dest
        // reading memory inside another node.
        memcpy(inline_area(dest), src->v.str, VAL_STR_INLINE_MAX + 1);
        dest->v.str = inline_area(dest);
    } else {
        dest->v.str = src->v.str;
    }
    // Ownership has passed to dest; clearing the pointer keeps a later clean of src from freeing
    // the same block.
    src->v.str = nullptr;
}

// ---------------------------------------------------------------- extra record

val_extra_t *val_get_or_make_extra(val_value_t *val) {
    // Growing replaces the side record, so a val_side_t or index chain pointer taken before this
    // call is no longer valid. On failure the old record stays attached and untouched.
    QMX_RET_IF_MISSING(!val, nullptr);
    if (val_extra_t *extra = val_extra(val)) {
        return extra;
    }
    auto *ext = static_cast<val_side_ext_t *>(qmx_mem_zalloc_rec(&side_ext_pool));
    if (!ext) {
        return nullptr;
    }
    if (val_side_t *old = val->side) {
        move_side(old, &ext->side);
    }
    // Set after move_side, whose copy overwrites these fields with the old record's. Both flags
    // are what later sends the record back to side_ext_pool.
    ext->side.full = true;
    ext->side.has_extra = true;
    dlq_createSQue(&ext->extra.retiredQ);
    // The node refers to the record through its side part, and release_side gives that same
    // address back to the pool, so the side part must stay the first member of val_side_ext_t.
    val->side = &ext->side;
    return &ext->extra;
}

// The new record carries one reference, which belongs to the caller. val_set_foreign_ns takes a
// further one for the node, so the caller still has to release its own.
val_nsuri_t *val_new_nsuri(const xmlChar *uri, uint32_t len) {
    QMX_RET_IF_MISSING(!uri, nullptr);
    auto *nsuri = static_cast<val_nsuri_t *>(qmx_mem_alloc(sizeof(val_nsuri_t)));
    if (!nsuri) {
        return nullptr;
    }
    nsuri->refs = 1;
    nsuri->uri = xml_strndup(uri, len);
    if (!nsuri->uri) {
        qmx_mem_free(nsuri);
        return nullptr;
    }
    return nsuri;
}

void val_hold_nsuri(val_nsuri_t *nsuri) {
    if (nsuri) {
        qmx_cs_guard guard;
        ++nsuri->refs;
    }
}

void val_release_nsuri(val_nsuri_t *nsuri) {
    QMX_VOID_QUIET_IF_MISSING(!nsuri);
    bool last = false;
    {
        qmx_cs_guard guard;
        // The decision is taken under the lock and the freeing done after it. Only the release
        // that brings the count from 1 to 0 sees last as true, so exactly one caller frees the
        // record.
        last = --nsuri->refs == 0;
    }
    if (last) {
        qmx_mem_free(nsuri->uri);
        qmx_mem_free(nsuri);
    }
}

val_nsuri_t *val_foreign_nsuri(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    const val_extra_t *extra = val_extra(val);
    return extra ? extra->foreign_ns : nullptr;
}

const xmlChar *val_foreign_ns(const val_value_t *val) {
    const val_nsuri_t *nsuri = val_foreign_nsuri(val);
    return nsuri ? nsuri->uri : nullptr;
}

status_t val_set_foreign_ns(val_value_t *val, val_nsuri_t *nsuri) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // Clearing a namespace that cannot be there needs no extra part, so none is allocated.
    if (!nsuri && !val_extra(val)) {
        return NO_ERR;
    }
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Hold comes before release in case the same record is set again. With one reference the count
    // goes 1, 2, 1; the other order would reach 0 and free the record that is about to be stored.
    val_hold_nsuri(nsuri);
    val_release_nsuri(extra->foreign_ns);
    extra->foreign_ns = nsuri;
    return NO_ERR;
}

sm_mpid_t *val_get_mpid(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    const val_extra_t *extra = val_extra(val);
    return extra ? extra->mpid : nullptr;
}

// On success the node owns the mpid and frees it when cleaned; on failure it still belongs to the
// caller.
status_t val_set_mpid(val_value_t *val, sm_mpid_t *mpid) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Setting the pointer the node already holds must not free it, since it is stored again right
    // below.
    if (extra->mpid != mpid) {
        sm_free_mpid(extra->mpid);
    }
    extra->mpid = mpid;
    return NO_ERR;
}

// ---------------------------------------------------------------- configuration class

boolean val_is_config_data(const val_value_t *val) {
    // An explicit setting on the node wins over the schema. Otherwise a node without an object is
    // not configuration, the root is, and other nodes follow their object. A generic object says
    // nothing definite, so the question moves up to the enclosing anyxml or anydata node. Each
    // round continues from a true ancestor, so the loop ends.
    QMX_RET_IF_MISSING(!val, false);
    for (const val_value_t *cur = val;;) {
        if (cur->flags & VAL_FL_CONFIGSET) {
            return (cur->flags & VAL_FL_CONFIG) != 0;
        }
        if (!cur->obj) {
            return false;
        }
        if (obj_is_root(cur->obj)) {
            return true;
        }
        if (!obj_is_data_db(cur->obj) || !obj_get_config_flag(cur->obj)) {
            return false;
        }
        if (!val_obj_is_generic(cur->obj)) {
            return true;
        }
        // Content of anyxml or anydata answers for the node that holds it.
        const val_value_t *anc = cur->parent;
        while (anc && anc->obj && !obj_is_root(anc->obj) && anc->btyp != QMX_BT_ANY &&
               anc->btyp != QMX_BT_ANYDATA) {
            anc = anc->parent;
        }
        // No enclosing anyxml or anydata node was found, so the generic node's own config flag,
        // which already passed above, decides.
        if (!anc || !anc->obj || obj_is_root(anc->obj)) {
            return true;
        }
        cur = anc;
    }
}

// A node whose edit operation deletes it does not count as part of the new configuration. The root
// is accepted before that test, whatever its edit operation.
boolean val_is_config_newval(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (is_root_obj(val->obj)) {
        return true;
    }
    return val_is_config_data(val) && !op_editop_is_delete(val->editop);
}

boolean val_is_config_newval_keys_only(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (is_root_obj(val->obj)) {
        return true;
    }
    if (!val_is_config_data(val) || op_editop_is_delete(val->editop)) {
        return false;
    }
    // A key passes whether or not VAL_FL_DEFSET is set on it; a node that is not a key passes only
    // with that flag.
    if (typ_is_simple(val->btyp) && val->obj && obj_is_key(val->obj)) {
        return true;
    }
    return (val->flags & VAL_FL_DEFSET) != 0;
}

// Leaves out nodes marked VAL_FL_DEFSET, even if they are configuration. The root is accepted
// before that flag is looked at.
boolean val_is_config_save(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (is_root_obj(val->obj)) {
        return true;
    }
    if (val->flags & VAL_FL_DEFSET) {
        return false;
    }
    return val_is_config_data(val);
}

// Not the plain negation of val_is_config_data: the root answers true to both.
boolean val_is_config_false(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (is_root_obj(val->obj)) {
        return true;
    }
    return !val_is_config_data(val);
}

void val_set_force_config(val_value_t *val, boolean config) {
    QMX_VOID_IF_MISSING(!val);
    // The first setting wins. The recursion also stops at a child that already has one, so the
    // subtree below such a child is not visited from here and keeps what it had.
    if (val->flags & VAL_FL_CONFIGSET) {
        return;
    }
    val->flags |= VAL_FL_CONFIGSET;
    if (config) {
        val->flags |= VAL_FL_CONFIG;
    } else {
        val->flags &= ~VAL_FL_CONFIG;
    }
    if (!val_btype_is_complex(val->btyp)) {
        return;
    }
    for (val_value_t *child = val_child_first_all(val); child; child = val_child_next_all(child)) {
        val_set_force_config(child, config);
    }
}

boolean val_duplicates_allowed(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // The answer is worked out once and kept in two flags: VAL_FL_DUPDONE says it is known,
    // VAL_FL_DUPOK says it is yes. DUPDONE is set before the lookup, so a no is remembered as
    // well; a typdef replaced later does not change the answer while the flags stand.
    if (val->flags & VAL_FL_DUPDONE) {
        return (val->flags & VAL_FL_DUPOK) != 0;
    }
    val->flags |= VAL_FL_DUPDONE;
    if (!val->typdef || typ_find_appinfo(val->typdef, to_xml("qmx"), to_xml("no-duplicates"))) {
        return false;
    }
    val->flags |= VAL_FL_DUPOK;
    return true;
}

// ---------------------------------------------------------------- edit state

boolean val_get_dirty_flag(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_DIRTY) != 0;
}

boolean val_get_subtree_dirty_flag(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_SUBTREE_DIRTY) != 0;
}

boolean val_dirty_subtree(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & (VAL_FL_DIRTY | VAL_FL_SUBTREE_DIRTY)) != 0;
}

namespace {

// Subtree-dirty marks on the node and its ancestors below the first root object.
void mark_subtree_dirty_from(val_value_t *start, boolean clear_def) {
    for (val_value_t *anc = start; anc && !is_root_obj(anc->obj); anc = anc->parent) {
        if (uint8_t *slotflags = val_child_slot_flags(anc)) {
            *slotflags |= VAL_CH_FL_SUBTREE_DIRTY;
        }
        anc->flags |= VAL_FL_SUBTREE_DIRTY;
        if (clear_def) {
            anc->flags &= ~VAL_FL_DEFSET;
        }
    }
}

// The slot flags and the value flags mirror each other; clearing one alone would make the filtered
// walks and the dirty queries disagree.
void clear_marks(val_value_t *val, boolean clear_def) {
    if (uint8_t *slotflags = val_child_slot_flags(val)) {
        *slotflags &= static_cast<uint8_t>(~HDR_EDIT_BITS);
    }
    val->flags &= ~VAL_EDIT_BITS;
    if (clear_def) {
        val->flags &= ~VAL_FL_DEFSET;
    }
}

// A stamp that cannot get its side record is left out: the tags are advisory.
void stamp(val_value_t *val, time_t timestamp, uint64_t txid) {
    if (val_set_last_modified(val, timestamp) != NO_ERR || val_set_etag(val, qmx_txid2etag(txid)) != NO_ERR) {
        log_error("\nError: no memory for the tags of '%s'", val->name ? to_char(val->name) : "--");
    }
}

// Children that have no object or hold no configuration are passed over with their whole subtree,
// so state data gets no tags.
void stamp_config_subtree(val_value_t *val, time_t timestamp, uint64_t txid) {
    stamp(val, timestamp, txid);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (child->obj && obj_get_config_flag_deep(child->obj)) {
            stamp_config_subtree(child, timestamp, txid);
        }
    }
}

// Clears the edit marks the clean-up walks test, and the dirty marks of the header that holds
// the value; true when any was set.
bool take_edit_marks(val_value_t *val) {
    // The old marks must be read before they are cleared, since the result tells clean_tree_walk
    // whether to descend. The slot marks are cleared even when the value's own flags have already
    // settled the answer.
    bool marked = (val->flags & VAL_EDIT_MARK_MASK) != 0;
    val->flags &= VAL_EDIT_MARK_KEEP;
    if (uint8_t *slotflags = val_child_slot_flags(val)) {
        marked = marked || (*slotflags & VAL_CH_DIRTY_MASK) != 0;
        *slotflags &= VAL_CH_DIRTY_KEEP;
    }
    return marked;
}

// The walk of val_clean_tree (with_meta, descending only below a marked value) and
// val_clear_edit_marks (always descending). The filtered iteration enters only marked
// headers and marked children, so the cost follows the edited part of the tree.
void clean_tree_walk(val_value_t *val, boolean with_meta) {
    // take_edit_marks stands on the left so that it runs in both modes; behind the other test it
    // would be skipped by short-circuit when with_meta is false, and the marks would stay.
    if (take_edit_marks(val) || !with_meta) {
        for (val_value_t *child =
                 val_child_first_test(val, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr);
             child;
             child = val_child_next_test(child, val_child_hdr_dirty_filter, val_edit_flags_filter, nullptr)) {
            if (child->obj && obj_is_data_db(child->obj)) {
                clean_tree_walk(child, with_meta);
            }
        }
    }
    // This runs for the visited value even if it carried no mark, so the starting node loses its
    // edit variables and, with with_meta, its metadata in any case.
    val_free_editvars(val);
    if (with_meta) {
        free_metaQ(val);
    }
}

}  // namespace

// For a changed leaf c in root/a/b/c, c gets the dirty mark and b and a the subtree mark; the root
// gets none, as the walk stops there. With clear_def, VAL_FL_DEFSET is dropped from c, b and a
// alike.
void val_set_dirty_flag(val_value_t *val, boolean clear_def) {
    QMX_VOID_IF_MISSING(!val);
    if (uint8_t *slotflags = val_child_slot_flags(val)) {
        *slotflags |= VAL_CH_FL_DIRTY;
    }
    val->flags |= VAL_FL_DIRTY;
    if (clear_def) {
        val->flags &= ~VAL_FL_DEFSET;
    }
    mark_subtree_dirty_from(val->parent, clear_def);
}

// Starts at the node itself rather than its parent, and drops VAL_FL_DEFSET on the way up in each
// case.
void val_set_subtree_dirty_up(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    mark_subtree_dirty_from(val, true);
}

void val_set_child_deleted_flag(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val->flags |= VAL_FL_CHILD_DELETED;
}

boolean val_get_child_deleted_flag(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_CHILD_DELETED) != 0;
}

// The node and its ancestors lose their edit marks and edit variables and get the new tags.
// Descendants are only stamped, and only where they hold configuration; their marks stay. With
// this_only they are not visited at all.
void val_clear_dirty_flag(val_value_t *val, time_t timestamp, uint64_t txid, boolean this_only,
                          boolean clear_def) {
    QMX_VOID_IF_MISSING(!val);
    clear_marks(val, clear_def);
    val_free_editvars(val);
    for (val_value_t *anc = val->parent; anc; anc = anc->parent) {
        clear_marks(anc, clear_def);
        stamp(anc, timestamp, txid);
        val_free_editvars(anc);
        // The test comes after the work, so the root is cleared and stamped too, unlike in the
        // marking walk, which stops before it.
        if (!anc->obj || obj_is_root(anc->obj)) {
            break;
        }
    }
    if (this_only) {
        stamp(val, timestamp, txid);
    } else {
        stamp_config_subtree(val, timestamp, txid);
    }
}

void val_clean_tree(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val || !val->obj);
    const boolean root = obj_is_root(val->obj);
    // A root object that is not abstract and not database data gets only its own marks and edit
    // operation reset; its children are not walked. Other nodes outside the database are left
    // alone.
    if (obj_is_data_db(val->obj) || (root && obj_is_abstract(val->obj))) {
        clean_tree_walk(val, true);
    } else if (root) {
        clear_marks(val, false);
        val->editop = OP_EDITOP_NONE;
    }
}

// Unlike val_clean_tree, this keeps metadata and descends from a visited value even when that
// value had no mark. It does nothing for nodes that are not database data.
void val_clear_edit_marks(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (val->obj && obj_is_data_db(val->obj)) {
        clean_tree_walk(val, false);
    }
}

void val_set_all_tags(val_value_t *val, time_t timestamp, uint64_t txid) {
    QMX_VOID_IF_MISSING(!val);
    // State data ends the descent, with the root exempt. A node without an object is stamped as
    // well, which stamp_config_subtree does not do for children.
    if (val->obj && !obj_get_config_flag_deep(val->obj) && !obj_is_root(val->obj)) {
        return;
    }
    stamp(val, timestamp, txid);
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        val_set_all_tags(child, timestamp, txid);
    }
}

// Creates the side record if needed, so even a read may allocate. The pointer leads into that
// record and is invalid once the record grows through val_get_or_make_extra or is released by a
// clean.
time_t *val_get_last_modified(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    val_side_t *side = val_get_or_make_side(val);
    return side ? &side->last_modified : nullptr;
}

namespace {

// Leaves and the root get no tag string, nor do nodes marked VAL_FL_DEFSET, state data or nodes
// whose tag is still 0.
boolean need_tag_string(const val_value_t *val, boolean nonzero) {
    if (!val->obj || obj_is_root(val->obj) || obj_is_leafy(val->obj)) {
        return false;
    }
    if ((val->flags & VAL_FL_DEFSET) || !nonzero) {
        return false;
    }
    return obj_is_data_db(val->obj) && obj_get_config_flag_deep(val->obj);
}

}  // namespace

boolean val_need_last_modified_string(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return need_tag_string(val, val_last_modified(val) != 0);
}

boolean val_need_etag_string(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return need_tag_string(val, val_etag(val) != 0);
}

status_t val_sprintf_etag(const val_value_t *val, char *buff, int32_t buffsize) {
    QMX_RET_IF_MISSING(!val || !buff || buffsize <= 0, ERR_MISSING_PARAMETER);
    const int written = std::snprintf(buff, static_cast<size_t>(buffsize), "%" PRIu64, val_etag(val));
    if (written < 0) {
        return ERR_INT_INVALID_VALUE;
    }
    // snprintf returns the full length without the terminator, so equality already means the text
    // was cut. For etag 12345 and a buffer of 5 it returns 5, the buffer holds 1234 and the
    // overflow status is returned; a buffer of 6 is enough.
    return written >= buffsize ? ERR_SYS_BUFFER_OVERFLOW_ERROR : NO_ERR;
}

uint8_t val_get_owner_id(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // The nearest owner wins: the node's own id first, then the closest ancestor with a nonzero
    // one. Id 0 stands for no owner throughout.
    for (const val_value_t *cur = val; cur; cur = cur->parent) {
        if (const uint8_t id = val_owner_id(cur); id != 0) {
            return id;
        }
    }
    return 0;
}

const xmlChar *val_get_owner(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    const uint8_t id = val_get_owner_id(val);
    return id ? qmx_get_owner_name(id) : nullptr;
}

// Looks at the node's own id only, so a node that merely inherits its owner through
// val_get_owner_id answers false.
boolean val_need_owner_string(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return val_owner_id(val) != 0;
}

// ---------------------------------------------------------------- virtual values

boolean val_is_virtual(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    const val_extra_t *extra = val_extra(val);
    return extra && extra->getcb;
}

boolean val_is_real(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return !val_is_virtual(val) && val->btyp != QMX_BT_EXTERN && val->btyp != QMX_BT_INTERN;
}

namespace {

// The cached value while it is fresh. A stale one is replaced: it moves to the retired
// queue, where it stays readable through this fetch, and the value it replaced in turn (the
// one retired before) is freed: a node polled without time-out keeps two values, not all.
val_value_t *fresh_cached_value(ses_scb_t *scb, val_extra_t *extra) {
    if (!extra->virtual_value) {
        return nullptr;
    }
    const double elapsed = difftime(time(nullptr), extra->fetch_time);
    const uint32_t limit = scb ? scb->cache_timeout : SES_DEF_CACHE_TIMEOUT;
    // The limit itself still counts as fresh: with a timeout of 2 and a fetch at second 100, the
    // value is used at 102 and replaced at 103. A session timeout of 0 turns the cache off, even
    // within the same second. Without a session the default limit applies.
    if ((!scb || scb->cache_timeout != 0) && elapsed <= static_cast<double>(limit)) {
        return extra->virtual_value;
    }
    qmx_cs_guard guard;
    // The value retired last time must go before the current one is queued; the other way round,
    // the value that callers may still be reading would be freed at once.
    free_retired_values(extra);
    dlq_enque(&extra->virtual_value->qhdr, &extra->retiredQ);
    extra->virtual_value = nullptr;
    return nullptr;
}

val_value_t *new_virtual_shell(const val_value_t *val) {
    val_value_t *newval = val_new_value();
    if (!newval) {
        return nullptr;
    }
    newval->obj = val->obj;
    newval->typdef = val->typdef;
    // The name, object and typdef are shared with val, not copied, so the shell must not outlive
    // it. clean_value keeps to this by freeing cached and retired values before val's private
    // name.
    newval->name = val->name;
    newval->nsid = val->nsid;
    newval->flags = val->flags;
    newval->btyp = val->btyp;
    newval->dataclass = val->dataclass;
    if (val_btype_is_complex(val->btyp)) {
        dlq_createSQue(&newval->v.hdrQ);
    } else if (val->btyp == QMX_BT_SLIST || val->btyp == QMX_BT_BITS) {
        qmx_init_list(&newval->v.list, list_member_btype(val, false));
    }
    return newval;
}

}  // namespace

// The returned value belongs to the cache, so the caller must not free it. It stays readable
// through the next refetch, when it is retired, and is freed by the one after that or by a full
// clean of val. A null result comes with the reason in res.
val_value_t *val_get_virtual_value(ses_scb_t *scb, val_value_t *val, status_t *res) {
    QMX_RET_IF_MISSING(!val || !res, nullptr);
    val_extra_t *extra = val_extra(val);
    if (!extra || !extra->getcb) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    if (val_value_t *cached = fresh_cached_value(scb, extra)) {
        *res = NO_ERR;
        return cached;
    }
    val_value_t *newval = new_virtual_shell(val);
    if (!newval) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // Taken before the callback runs, so the age of the value counts from the start of the fetch
    // and a slow callback uses up part of the cache time.
    extra->fetch_time = time(nullptr);
    *res = extra->getcb(scb, VAL_GETCB_GET_VALUE, val, newval);
    if (*res == NO_ERR) {
        extra->virtual_value = newval;
        // Gives the value a way up the tree for ancestor walks. It is not linked among the
        // parent's children; val alone holds it.
        newval->parent = val->parent;
        return newval;
    }
    if (*res == WARN_NO_INSTANCE_FOUND || *res == INFO_OPERATION_SKIPPED) {
        log_debug4("\nval: skipping virtual value for GET callback (res=%s)", status_text(*res));
    }
    // The shell was not cached, so it is freed here for each result other than NO_ERR, skip and
    // no-instance included. A callback must not keep a pointer to it after such a result.
    val_free_value(newval);
    return nullptr;
}

// ---------------------------------------------------------------- metadata

dlq_hdr_t *val_get_metaQ(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    // Reports no queue for a virtual node even when one exists. val_get_first_meta does not make
    // this distinction and reads the node's own queue.
    return val_is_virtual(val) ? nullptr : val_metaQ(val);
}

val_value_t *val_get_first_meta(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    const dlq_hdr_t *metaQ = val_metaQ(val);
    return metaQ ? dlq_firstRec<val_value_t>(metaQ) : nullptr;
}

val_value_t *val_get_next_meta(const val_value_t *curnode) {
    QMX_RET_IF_MISSING(!curnode, nullptr);
    return dlq_nextRec(curnode);
}

val_value_t *val_get_first_meta_que(const dlq_hdr_t *queue) {
    QMX_RET_IF_MISSING(!queue, nullptr);
    return dlq_firstRec<val_value_t>(queue);
}

boolean val_meta_empty(const val_value_t *val) {
    if (!val || val_is_virtual(val) || !val_metaQ(val)) {
        return true;
    }
    return dlq_isEmpty(val_metaQ(val));
}

val_value_t *val_find_meta(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !name, nullptr);
    for (val_value_t *meta = val_get_first_meta(val); meta; meta = dlq_nextRec(meta)) {
        if (xml_strcmp(meta->name, name) == 0 && xmlns_ids_equal(nsid, val_get_nsid(meta))) {
            return meta;
        }
    }
    return nullptr;
}

uint32_t val_metadata_inst_count(const val_value_t *val, xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_IF_MISSING(!val || !name, 0);
    uint32_t cnt = 0;
    for (val_value_t *meta = val_get_first_meta(val); meta; meta = dlq_nextRec(meta)) {
        if (xml_strcmp(meta->name, name) != 0) {
            continue;
        }
        const xmlns_id_t metansid = val_get_nsid(meta);
        // A namespace id of 0 on either side matches, so with nsid 3, entries of the right name
        // with id 3 or 0 are counted and one with id 5 is not.
        if (nsid == 0 || metansid == 0 || metansid == nsid) {
            ++cnt;
        }
    }
    return cnt;
}

boolean val_match_metaval(const xml_attr_t *attr, xmlns_id_t nsid, const xmlChar *name) {
    QMX_RET_IF_MISSING(!attr || !name, false);
    if (xml_strcmp(attr->attr_name, name) != 0) {
        return false;
    }
    // Only the attribute's side may be open: an attribute without a namespace matches any nsid,
    // but passing nsid 0 does not match an attribute that has one.
    return attr->attr_ns == 0 || attr->attr_ns == nsid;
}

// On success val owns meta and frees it with its other metadata. If the queue cannot be made, meta
// is untouched and still belongs to the caller.
status_t val_add_meta(val_value_t *meta, val_value_t *val) {
    QMX_RET_IF_MISSING(!meta || !val, ERR_MISSING_PARAMETER);
    dlq_hdr_t *metaQ = val_get_or_make_metaQ(val);
    if (!metaQ) {
        return ERR_INT_MALLOC_FAILED;
    }
    meta->flags |= VAL_FL_META;
    dlq_enque(&meta->qhdr, metaQ);
    return NO_ERR;
}

void val_move_metadata(val_value_t *srcval, val_value_t *destval) {
    QMX_VOID_IF_MISSING(!srcval || !destval);
    dlq_hdr_t *srcQ = val_metaQ(srcval);
    if (!srcQ || dlq_isEmpty(srcQ)) {
        return;
    }
    dlq_hdr_t *destQ = val_get_or_make_metaQ(destval);
    if (!destQ) {
        log_error("\nError: %s: malloc new queue failed!", "val_move_metadata");
        return;
    }
    // The entries change owner as a block, joining whatever dest already has. The source keeps its
    // emptied queue header until it is cleaned.
    dlq_block_enque(srcQ, destQ);
}

void val_move_fields_for_xml(val_value_t *srcval, val_value_t *destval, boolean movemeta) {
    QMX_VOID_IF_MISSING(!srcval || !destval);
    destval->parent = srcval->parent;
    destval->dataclass = srcval->dataclass;
    if (movemeta) {
        val_move_metadata(srcval, destval);
    }
}

status_t val_add_test_valindex(val_value_t *val, val_value_t *keyval) {
    QMX_RET_IF_MISSING(!val || !keyval, ERR_MISSING_PARAMETER);
    if (!val->obj) {
        return ERR_OPERATION_FAILED;
    }
    // Only list entries carry an index, so for other nodes this succeeds without adding anything.
    // A node without an object cannot be judged and fails.
    if (!obj_is_list(val->obj)) {
        return NO_ERR;
    }
    val_index_t *entry = val_new_index_entry(val, keyval);
    if (!entry) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&entry->qhdr, val_index_chain(val));
    return NO_ERR;
}

// Returns the entry unlinked: the caller must put it on the owner's chain, as
// val_add_test_valindex does. The entry refers to keyval without owning it, so the key must stay
// alive as long as the entry.
val_index_t *val_new_index_entry(val_value_t *owner, val_value_t *keyval) {
    QMX_RET_IF_MISSING(!owner || !keyval, nullptr);
    auto *entry = static_cast<val_index_t *>(qmx_mem_zalloc_rec(&index_pool));
    if (!entry) {
        return nullptr;
    }
    if (!val_index_chain(owner)) {
        // The chain lies in the part of the record that the short form has too, so a list entry
        // with nothing but an index needs no full record.
        val_side_t *side = val_get_or_make_short_side(owner);
        if (!side) {
            qmx_mem_free_rec(&index_pool, entry);
            return nullptr;
        }
        dlq_createSQue(&side->index_chain);
        side->has_index_chain = true;
    }
    entry->val = keyval;
    keyval->flags |= VAL_FL_KEY;
    return entry;
}

void val_free_index_entry(val_index_t *entry) {
    qmx_mem_free_rec(&index_pool, entry);
}

void val_free_index_chain(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    dlq_hdr_t *chain = val_index_chain(val);
    if (!chain) {
        return;
    }
    while (val_index_t *entry = dlq_dequeRec<val_index_t>(chain)) {
        val_free_index_entry(entry);
    }
    // The cleared flag lets release_side drop the record later and makes the next index entry set
    // up a new chain.
    val->side->has_index_chain = false;
}

// ---------------------------------------------------------------- side record

val_side_t *val_get_or_make_short_side(val_value_t *val) {
    // Returns whatever form is there, so a caller may touch only the fields that the short form
    // holds, such as the index chain. Other fields need val_get_or_make_side.
    QMX_RET_IF_MISSING(!val, nullptr);
    if (!val->side) {
        val->side = static_cast<val_side_t *>(qmx_mem_zalloc_rec(&short_side_pool));
    }
    return val->side;
}

val_side_t *val_get_or_make_side(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    // A record with an extra part is full as well and is returned as it is, so a node does not
    // fall back to a smaller form here.
    if (val->side && val->side->full) {
        return val->side;
    }
    auto *side = static_cast<val_side_t *>(qmx_mem_zalloc_rec(&side_pool));
    if (!side) {
        return nullptr;
    }
    if (val->side) {
        // Frees the short record, so pointers into it end here. The new record is allocated first,
        // which leaves the node unchanged if memory runs out.
        move_side(val->side, side);
    }
    side->full = true;
    val->side = side;
    return side;
}

namespace {

// Sets one field of the side record; the empty value needs no record.
template <typename T, typename Set>
status_t set_side_field(val_value_t *val, T value, Set set) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // A missing record already reads as zero: setting etag 0 on a plain node succeeds without
    // allocating. If a record exists, the zero is written so that it replaces the old value.
    if (value == T{} && !val->side) {
        return NO_ERR;
    }
    val_side_t *side = val_get_or_make_side(val);
    if (!side) {
        return ERR_INT_MALLOC_FAILED;
    }
    set(side, value);
    return NO_ERR;
}

}  // namespace

status_t val_set_last_modified(val_value_t *val, time_t last_modified) {
    return set_side_field(val, last_modified, [](val_side_t *side, time_t v) { side->last_modified = v; });
}

status_t val_set_etag(val_value_t *val, uint64_t etag) {
    return set_side_field(val, etag, [](val_side_t *side, uint64_t v) { side->etag = v; });
}

status_t val_set_owner_id(val_value_t *val, uint8_t owner_id) {
    return set_side_field(val, owner_id, [](val_side_t *side, uint8_t v) { side->owner_id = v; });
}

status_t val_set_xflags(val_value_t *val, uint8_t xflags) {
    return set_side_field(val, xflags, [](val_side_t *side, uint8_t v) { side->xflags = v; });
}

dlq_hdr_t *val_get_or_make_metaQ(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    val_side_t *side = val_get_or_make_side(val);
    // If the queue cannot be created, the result is null although the side record has been made; a
    // later call tries again.
    if (side && !side->metaQ) {
        side->metaQ = dlq_createQue();
    }
    return side ? side->metaQ : nullptr;
}

// ---------------------------------------------------------------- older child entry points

val_value_t *val_get_first_child(const val_value_t *parent) {
    return val_child_first(parent);
}

val_value_t *val_get_next_child(const val_value_t *curchild) {
    return val_child_next(curchild);
}

val_value_t *val_get_first_terminal_child(const val_value_t *parent) {
    return val_child_first_terminal(parent);
}

val_value_t *val_get_next_terminal_child(const val_value_t *curchild) {
    return val_child_next_terminal(curchild);
}

val_value_t *val_find_child(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname) {
    return val_child_find(parent, modname, childname);
}

val_value_t *val_find_child_by_module(const val_value_t *parent, const xmlChar *modname,
                                      const xmlChar *childname) {
    return val_child_find(parent, modname, childname);
}

val_value_t *val_find_child_name(const val_value_t *parent, const xmlChar *childname) {
    return val_child_find(parent, nullptr, childname);
}

val_value_t *val_find_child_nsid(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname) {
    return val_child_find_nsid(parent, nsid, childname);
}

val_value_t *val_find_child_nsid_alt(const val_value_t *parent, xmlns_id_t nsid, const xmlChar *childname) {
    return val_child_find_nsid(parent, nsid, childname);
}

val_value_t *val_find_child_obj(const val_value_t *parent, const obj_template_t *obj) {
    return val_child_find_obj(parent, obj);
}

val_value_t *val_find_next_child(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                                 const val_value_t *curchild) {
    return val_child_find_next(parent, modname, childname, curchild);
}

val_value_t *val_find_child_que(const dlq_hdr_t *childQ, xmlns_id_t nsid, const xmlChar *childname) {
    QMX_RET_IF_MISSING(!childQ || !childname, nullptr);
    for (auto *val = dlq_firstRec<val_value_t>(childQ); val; val = dlq_nextRec(val)) {
        if ((val->flags & VAL_FL_DELETED) || xml_strcmp(val->name, childname) != 0) {
            continue;
        }
        // With nsid 0 the first undeleted child of that name is taken. Otherwise the child's own
        // namespace id counts, or its object's when its own is 0; a child with neither does not
        // match.
        if (nsid == 0) {
            return val;
        }
        const xmlns_id_t valnsid = val->nsid ? val->nsid : (val->obj ? obj_get_nsid(val->obj) : 0);
        if (valnsid == nsid) {
            return val;
        }
    }
    return nullptr;
}

val_value_t *val_next_child_same_nsid(const val_value_t *parent, const val_value_t *curchild) {
    return val_child_find_same_nsid(parent, 0, nullptr, const_cast<val_value_t *>(curchild), VAL_MATCH_NEXT);
}

val_value_t *val_find_first_child_count(const val_value_t *parent, const xmlChar *modname,
                                        const xmlChar *childname, uint32_t *cnt) {
    return val_child_find_count(parent, modname, childname, cnt);
}

uint32_t val_instance_count_raw(const val_value_t *parent, const xmlChar *modname, const xmlChar *childname) {
    // Starts at 0 so the result is defined even if the search does not write the counter.
    uint32_t cnt = 0;
    val_child_find_count(parent, modname, childname, &cnt);
    return cnt;
}

uint32_t val_get_child_count(const val_value_t *val) {
    return val_child_count(val);
}

void val_remove_child(val_value_t *child) {
    val_child_remove(child);
}

void val_swap_child(val_value_t *newchild, val_value_t *curchild) {
    // The status ends here in a log line. A caller that has to react to a failure should use the
    // function that returns it; the same goes for val_add_child and val_insert_child.
    const status_t res = swap_child_value(newchild, curchild);
    if (res != NO_ERR) {
        log_error("\nError: tree swap failed (%s)", status_text(res));
    }
}

void val_move_children(val_value_t *srcval, val_value_t *destval) {
    val_child_move_children(srcval, destval);
}

void val_add_child(val_value_t *child, val_value_t *parent) {
    const status_t res = val_child_add(child, parent);
    if (res != NO_ERR) {
        log_error("\nError: add child failed (%s)", status_text(res));
    }
}

void val_add_child_sorted(val_value_t *child, val_value_t *parent) {
    // The same call as in val_add_child; only the log text differs. Any ordering comes from
    // val_child_add itself.
    const status_t res = val_child_add(child, parent);
    if (res != NO_ERR) {
        log_error("\nError: add sorted child failed (%s)", status_text(res));
    }
}

void val_insert_child(val_value_t *child, val_value_t *current, val_value_t *parent) {
    // Without a current child the new one goes last, not first; with one it goes directly after
    // it.
    const status_t res = insert_child_value(child, current, parent, current ? OP_INSOP_AFTER : OP_INSOP_LAST);
    if (res != NO_ERR) {
        log_error("\nError: insert child failed (%s)", status_text(res));
    }
}

val_value_t *val_first_child_match(const val_value_t *parent, const val_value_t *child) {
    QMX_RET_IF_MISSING(!parent || !child, nullptr);
    return val_child_find_same(child, parent, VAL_MATCH_SAME);
}

val_value_t *val_first_child_match_fast(const val_value_t *parent, const val_value_t *child,
                                        val_value_t *lastmatch) {
    QMX_RET_IF_MISSING(!parent || !child, nullptr);
    // Only complex values keep a child queue in v; for a simple parent the same bytes are its
    // content and must not be searched.
    if (!val_btype_is_complex(parent->btyp)) {
        return nullptr;
    }
    return val_child_find_same_lastmatch(child, parent, lastmatch, VAL_MATCH_SAME);
}

val_value_t *val_next_child_match(const val_value_t *parent, const val_value_t *child,
                                  val_value_t *curmatch) {
    QMX_RET_IF_MISSING(!parent || !child, nullptr);
    if (!val_btype_is_complex(parent->btyp)) {
        return nullptr;
    }
    return val_child_find_same_lastmatch(child, parent, curmatch, VAL_MATCH_NEXT);
}

val_value_t *val_match_next_child(const val_value_t *parent, const val_value_t *child) {
    QMX_RET_IF_MISSING(!parent || !child, nullptr);
    return val_child_find_same(child, parent, VAL_MATCH_NEXT);
}

val_value_t *val_next_child_same(const val_value_t *curchild) {
    QMX_RET_IF_MISSING(!curchild, nullptr);
    return val_child_next_same(curchild);
}

val_value_t *val_first_child_string(const val_value_t *parent, const xmlChar *name, const xmlChar *strval) {
    QMX_RET_IF_MISSING(!parent || !name || !strval, nullptr);
    for (val_value_t *child = val_child_find(parent, nullptr, name); child;
         child = val_child_next_same(child)) {
        // Only types that keep their value as text are compared this way. A list leaf matches if
        // one of its members equals the string; numbers, enums and the like do not match, even if
        // they would print the same.
        const boolean stringy = child->btyp == QMX_BT_STRING || child->btyp == QMX_BT_INSTANCE_ID ||
                                child->btyp == QMX_BT_LEAFREF;
        if (stringy && child->v.str && xml_strcmp(child->v.str, strval) == 0) {
            return child;
        }
        if (child->btyp == QMX_BT_SLIST && qmx_string_in_list(strval, &child->v.list)) {
            return child;
        }
    }
    return nullptr;
}

uint32_t val_instance_position(const val_value_t *parent, const val_value_t *entry) {
    // Positions start at 1 and count the matches up to the entry itself, compared by address: for
    // the third match, pos runs 1, 2, 3. The result is also 1 when the entry is not found, so 1
    // alone does not prove that it is under this parent.
    QMX_RET_IF_MISSING(!parent || !entry, 1);
    uint32_t pos = 1;
    for (val_value_t *cur = val_child_find_same(entry, parent, VAL_MATCH_SAME); cur;
         cur = val_child_find_same_lastmatch(entry, parent, cur, VAL_MATCH_NEXT), ++pos) {
        if (cur == entry) {
            return pos;
        }
    }
    return 1;
}

val_value_t *val_next_child_for_compare(val_value_t *curchild, const val_value_t *otherparent,
                                        boolean configonly, boolean skip_defaults) {
    // The search begins with curchild itself, so to go on after a result the caller passes that
    // result's next sibling.
    for (val_value_t *child = curchild; child; child = val_child_next(child)) {
        if ((child->flags & VAL_FL_DELETED) || (configonly && !val_is_config_data(child))) {
            continue;
        }
        if (!skip_defaults || !(child->flags & VAL_FL_DEFSET)) {
            return child;
        }
        // A default child is worth comparing only if the other side has a match that is not
        // default. With mtu defaulted here and set explicitly there, it is returned; with both
        // defaulted, or with no other parent, it is skipped.
        const val_value_t *match = otherparent ? val_first_child_match(otherparent, child) : nullptr;
        if (match && !(match->flags & VAL_FL_DEFSET)) {
            return child;
        }
    }
    return nullptr;
}

void val_delete_children(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (!val_btype_is_complex(val->btyp)) {
        return;
    }
    free_child_hdrQ(&val->v.hdrQ);
    if (val->btyp == QMX_BT_LIST) {
        // The chain's entries point at key children that have just been freed, so the chain has to
        // go with them.
        val_free_index_chain(val);
    }
}

boolean val_has_children(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return val_btype_is_complex(val->btyp) && !dlq_isEmpty(&val->v.hdrQ);
}

void val_move_state_children(val_value_t *srcval, val_value_t *destval) {
    QMX_VOID_IF_MISSING(!srcval || !destval);
    for (val_value_t *child = val_child_first(srcval); child;) {
        // The successor is fetched first because the child may leave this parent below, after
        // which it no longer leads to the rest of the source's children.
        val_value_t *next = val_child_next(child);
        if (child->obj && !obj_get_config_flag_deep(child->obj)) {
            val_child_remove(child);
            const status_t res = val_child_add(child, destval);
            if (res != NO_ERR) {
                log_error("\nError: move child '%s' failed (%s)", to_char(child->name), status_text(res));
                // The child is already out of the source and did not get into the destination, so
                // no tree would free it.
                val_free_value(child);
            }
        }
        child = next;
    }
}

void *val_get_aiocb(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return val_extra(val) ? val_extra(val)->aiocb : nullptr;
}

status_t val_set_aiocb(val_value_t *val, void *aiocb) {
    // A null aiocb is refused without logging, so this cannot clear the pointer; a full clean
    // does. The node only stores it and does not free what it points to.
    QMX_RET_QUIET_IF_MISSING(!val || !aiocb, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    extra->aiocb = aiocb;
    return NO_ERR;
}
