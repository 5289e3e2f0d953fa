/*
 * Manages the small records that hang off an object's side record: annotations, refine and deviate
 * defaults, and links to inherited if-features and when expressions. The first-record getters read
 * queues in the side record and give null when an object has none, so a plain object needs no
 * special handling by callers. Adding an annotation creates the side record on demand and links
 * the record into it. The two condition tests at the end combine an object's own statements with
 * those of the choices and cases directly around it.
 */
#include "obj_meta.h"

#include "obj_module.h"
#include "obj_util.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"

namespace {

// A null object gives false, which ends the parent walks below at the top of the tree.
boolean choice_or_case(const obj_template_t *obj) {
    return obj && (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE);
}

}  // namespace

// ===================================================================== annotations

obj_metadata_t *obj_new_metadata(void) {
    auto *meta = static_cast<obj_metadata_t *>(qmx_mem_zalloc(sizeof(obj_metadata_t)));
    if (!meta) {
        return nullptr;
    }
    meta->typdef = typ_new_typdef();
    // A record is handed out only with its type definition in place; if that allocation fails, the
    // half-built record is freed again.
    if (!meta->typdef) {
        qmx_mem_free(meta);
        return nullptr;
    }
    return meta;
}

void obj_free_metadata(obj_metadata_t *meta) {
    QMX_VOID_QUIET_IF_MISSING(!meta);
    // A clone does not own its name and type definition, so only the record itself goes; freeing
    // them here would pull them from under the record they belong to.
    if (!meta->isclone) {
        qmx_mem_free(meta->name);
        typ_free_typdef(meta->typdef);
    }
    qmx_mem_free(meta);
}

status_t obj_add_metadata(obj_metadata_t *meta, obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!meta || !obj, ERR_MISSING_PARAMETER);
    // The duplicate test needs a name, so records without one are added unchecked.
    if (meta->name && obj_find_metadata(obj, meta->name)) {
        return ERR_ENTRY_EXISTS;
    }
    // Nothing in the annotation changes until the side record exists. On either error it is still
    // unlinked and the caller keeps ownership.
    obj_extra_t *extra = obj_make_extra(obj);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    meta->parent = obj;
    // The namespace id is taken once, at this moment; a later change to the object's id does not
    // reach the annotation.
    meta->nsid = obj_get_nsid(obj);
    dlq_enque(&meta->qhdr, &extra->metadataQ);
    return NO_ERR;
}

obj_metadata_t *obj_find_metadata(const obj_template_t *obj, const xmlChar *name) {
    QMX_RET_IF_MISSING(!obj || !name, nullptr);
    for (auto *meta = obj_first_metadata(obj); meta; meta = dlq_nextRec(meta)) {
        // Nameless records can sit in the queue, hence the test before the compare.
        if (meta->name && xml_strcmp(meta->name, name) == 0) {
            return meta;
        }
    }
    return nullptr;
}

obj_metadata_t *obj_first_metadata(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj_extra(obj) ? dlq_firstRec<obj_metadata_t>(&obj_extra(obj)->metadataQ) : nullptr;
}

obj_metadata_t *obj_next_metadata(const obj_metadata_t *meta) {
    QMX_RET_IF_MISSING(!meta, nullptr);
    return dlq_nextRec(meta);
}

// ===================================================================== default values

obj_defval_tk_t *obj_new_defval_tk(void) {
    return static_cast<obj_defval_tk_t *>(qmx_mem_zalloc(sizeof(obj_defval_tk_t)));
}

void obj_free_defval_tk(obj_defval_tk_t *defval) {
    QMX_VOID_QUIET_IF_MISSING(!defval);
    // The record owns its value string, so both are freed together.
    qmx_mem_free(defval->defval);
    qmx_mem_free(defval);
}

// ===================================================================== inherited if-features and whens

obj_iffeature_ptr_t *obj_new_iffeature_ptr(qmx_iffeature_t *iffeature) {
    auto *iffptr = static_cast<obj_iffeature_ptr_t *>(qmx_mem_zalloc(sizeof(obj_iffeature_ptr_t)));
    if (iffptr) {
        iffptr->iffeature = iffeature;
    }
    return iffptr;
}

void obj_free_iffeature_ptr(obj_iffeature_ptr_t *iffptr) {
    qmx_mem_free(iffptr);
}

obj_iffeature_ptr_t *obj_first_iffeature_ptr(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj_extra(obj) ? dlq_firstRec<obj_iffeature_ptr_t>(&obj_extra(obj)->inherit_iffeatureQ) : nullptr;
}

obj_iffeature_ptr_t *obj_next_iffeature_ptr(obj_iffeature_ptr_t *iffptr) {
    QMX_RET_IF_MISSING(!iffptr, nullptr);
    return dlq_nextRec(iffptr);
}

qmx_backptr_t *obj_first_inherit_when_ptr(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj_extra(obj) ? dlq_firstRec<qmx_backptr_t>(&obj_extra(obj)->inherit_whenQ) : nullptr;
}

qmx_backptr_t *obj_next_inherit_when_ptr(qmx_backptr_t *ptr) {
    QMX_RET_IF_MISSING(!ptr, nullptr);
    return dlq_nextRec(ptr);
}

boolean obj_has_iffeature(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (!dlq_isEmpty(obj_iffeatureQ(obj)) || obj_inherits_iffeature(obj)) {
        return true;
    }
    // Climbs only through an unbroken run of choices and cases. For a leaf in case c of choice ch
    // in container top, c and ch are looked at and top is not.
    for (const obj_template_t *cur = obj->parent; choice_or_case(cur); cur = cur->parent) {
        if (obj_inherits_iffeature(cur)) {
            return true;
        }
    }
    return false;
}

boolean obj_has_when_stmts(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj_when(obj) || obj_inherits_when(obj)) {
        return true;
    }
    // Same climb as for if-features, but it also stops at an ancestor with the root flag. A when
    // on the nearest enclosing container does not count.
    for (const obj_template_t *cur = obj->parent; choice_or_case(cur) && !(cur->flags & OBJ_FL_ROOT);
         cur = cur->parent) {
        if (obj_when(cur) || obj_inherits_when(cur)) {
            return true;
        }
    }
    return false;
}
