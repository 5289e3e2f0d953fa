/*
 * Gives access to the default values of leafs, leaf-lists, refines and deviates. A leaf-list keeps
 * its defaults as qmx_backptr_t records whose node is the text, while refines and deviates keep
 * obj_defval_tk_t records, so the two sorts of queue must be walked with different record types.
 * clone_defvalQ bridges them: it reads either sort and writes the leaf-list sort through
 * append_copy.
 */
#include "obj_defval.h"

#include "obj_util.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"

namespace {

boolean is_leaflist(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist;
}

boolean text_equal(const void *text, const xmlChar *defval) {
    return text && xml_strcmp(static_cast<const xmlChar *>(text), defval) == 0;
}

// Appends a leaf-list default record owning a copy of the text.
status_t append_copy(dlq_hdr_t *targQ, const xmlChar *text) {
    xmlChar *copy = xml_strdup(text);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_backptr_t *ptr = qmx_new_backptr(copy);
    if (!ptr) {
        // Until the record exists the copy has no other owner, so a failure here must release it.
        qmx_mem_free(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, targQ);
    return NO_ERR;
}

}  // namespace

dlq_hdr_t *obj_get_leaflist_defvalQ(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return is_leaflist(obj) ? &obj->def.leaflist->defvalQ : nullptr;
}

boolean obj_leaflist_defaults_set(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return is_leaflist(obj) && obj->def.leaflist->defaults_set;
}

obj_defval_tk_t *obj_first_refine_defval(obj_refine_t *refine) {
    QMX_RET_IF_MISSING(!refine, nullptr);
    return dlq_firstRec<obj_defval_tk_t>(&refine->defvalQ);
}

obj_defval_tk_t *obj_first_deviate_defval(obj_deviate_t *deviate) {
    QMX_RET_IF_MISSING(!deviate, nullptr);
    return dlq_firstRec<obj_defval_tk_t>(&deviate->defvalQ);
}

obj_defval_tk_t *obj_next_defval(obj_defval_tk_t *defval) {
    QMX_RET_IF_MISSING(!defval, nullptr);
    return dlq_nextRec(defval);
}

boolean obj_find_defval(const obj_template_t *obj, const xmlChar *defval) {
    QMX_RET_IF_MISSING(!obj || !defval, false);
    if (obj->kind == OBJ_KIND_LEAF && obj->def.leaf) {
        const obj_leaf_t *leaf = obj->def.leaf;
        // The leaf's own default hides the one of its type: with 5 on the leaf and 10 on the type,
        // only 5 matches.
        const xmlChar *own = obj_leaf_defval(leaf) ? obj_leaf_defval(leaf)
                                                   : (leaf->typdef ? typ_get_defval(leaf->typdef) : nullptr);
        return text_equal(own, defval);
    }
    if (!is_leaflist(obj)) {
        return false;
    }
    const dlq_hdr_t *defQ = &obj->def.leaflist->defvalQ;
    if (dlq_isEmpty(defQ)) {
        const typ_def_t *typdef = obj->def.leaflist->typdef;
        return typdef && text_equal(typ_get_defval(typdef), defval);
    }
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(defQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (text_equal(ptr->node, defval)) {
            return true;
        }
    }
    return false;
}

void obj_find_delete_defval(obj_template_t *obj, const xmlChar *defval) {
    QMX_VOID_IF_MISSING(!obj || !defval);
    if (!is_leaflist(obj)) {
        return;
    }
    dlq_hdr_t *defQ = &obj->def.leaflist->defvalQ;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(defQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (text_equal(ptr->node, defval)) {
            dlq_remove(&ptr->qhdr);
            qmx_free_mbackptr(ptr);
            // Leaving at once matters, as the loop step would read the record just freed. A second
            // record with the same text stays in the queue.
            return;
        }
    }
}

void obj_delete_all_defvals(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    if (is_leaflist(obj)) {
        qmx_clean_mbackptrQ(&obj->def.leaflist->defvalQ);
    }
}

status_t clone_defvalQ(dlq_hdr_t *targQ, const dlq_hdr_t *leaflistQ, const dlq_hdr_t *defvalQ) {
    QMX_RET_QUIET_IF_MISSING(!targQ, ERR_MISSING_PARAMETER);
    // Records in defvalQ replace the leaf-list's defaults instead of adding to them: with a and b
    // there and c in leaflistQ, the target gets a and b. The choice depends on the queue holding
    // records, so leaflistQ is not consulted even if none of those records has a text.
    if (defvalQ && !dlq_isEmpty(defvalQ)) {
        for (auto *dv = dlq_firstRec<obj_defval_tk_t>(defvalQ); dv; dv = dlq_nextRec(dv)) {
            if (dv->defval) {
                // Copies appended before a failure stay in targQ, so the caller still has to clean
                // that queue after an error.
                if (status_t res = append_copy(targQ, dv->defval); res != NO_ERR) {
                    return res;
                }
            }
        }
        return NO_ERR;
    }
    if (leaflistQ) {
        for (auto *ptr = dlq_firstRec<qmx_backptr_t>(leaflistQ); ptr; ptr = dlq_nextRec(ptr)) {
            if (ptr->node) {
                if (status_t res = append_copy(targQ, static_cast<const xmlChar *>(ptr->node));
                    res != NO_ERR) {
                    return res;
                }
            }
        }
    }
    return NO_ERR;
}
