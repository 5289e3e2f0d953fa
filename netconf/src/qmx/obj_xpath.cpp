/*
 * Validates the XPath of a schema subtree depth-first: at a configuration data node its own when
 * is checked first, then the whens it inherits, then its musts, and last a leafref is entered in
 * the queue of the leaf it points to. The first status other than NO_ERR ends the whole walk and
 * is handed up through the recursion.
 */
#include "obj_xpath.h"

#include "obj_child.h"
#include "obj_config.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_struct.h"
#include "qmx.h"
#include "xpath.h"
#include "xpath1.h"

namespace {

// Validation kinds of the back-pointers an expression records.
constexpr uint32_t kMustKind = 1;
constexpr uint32_t kWhenKind = 2;

status_t validate(qmx_module_t *mod, obj_template_t *cxt, xpath_pcb_t *pcb, uint32_t kind) {
    if (!pcb->tokens) {
        // A block that was never parsed is parsed here, against the module it belongs to.
        const status_t res = parse_expr(nullptr, mod, pcb, XP_SRC_YANG);
        if (res != NO_ERR) {
            return res;
        }
    }
    return xpath1_validate_expr_ex(mod, cxt, pcb, false, true, kind);
}

// Choices and cases have no node in instance data, so the climb passes over them: for a leaf in a
// case of a choice inside a container, the container is the answer. A null result makes the caller
// leave out the inherited whens.
obj_template_t *data_ancestor(obj_template_t *obj) {
    obj_template_t *anc = obj_get_parent(obj);
    while (anc && (obj_is_choice(anc) || obj_is_case(anc))) {
        anc = obj_get_parent(anc);
    }
    return anc;
}

status_t check_whens_and_musts(obj_template_t *obj) {
    qmx_module_t *mod = obj_get_mod(obj);
    status_t res = NO_ERR;
    if (xpath_pcb_t *when = obj_when(obj)) {
        res = validate(mod, obj, when, kWhenKind);
    }
    obj_template_t *anc = data_ancestor(obj);
    // Inherited whens are evaluated from the data ancestor, not from obj itself, which is why they
    // need their own context node.
    for (qmx_backptr_t *ptr = obj_first_inherit_when_ptr(obj); ptr && anc && res == NO_ERR;
         ptr = obj_next_inherit_when_ptr(ptr)) {
        res = validate(mod, anc, static_cast<xpath_pcb_t *>(ptr->node), kWhenKind);
    }
    const dlq_hdr_t *mustQ = obj_get_mustQ(obj);
    // Blocks are queued by their first member.
    for (dlq_hdr_t *node = mustQ ? dlq_headNode(mustQ) : nullptr; node && res == NO_ERR;
         node = dlq_nextNode(node)) {
        res = validate(mod, obj, reinterpret_cast<xpath_pcb_t *>(node), kMustKind);
    }
    return res;
}

status_t add_leafref_backptr(obj_template_t *obj) {
    obj_template_t *target = obj_get_leafref_targobj(obj);
    if (!target) {
        // An object without a leafref target has nothing to record, which counts as success.
        return NO_ERR;
    }
    if (target->kind != OBJ_KIND_LEAF && target->kind != OBJ_KIND_LEAF_LIST) {
        return ERR_OPERATION_FAILED;
    }
    dlq_hdr_t *que = obj_get_leafrefQ(target);
    if (!que) {
        return ERR_OPERATION_FAILED;
    }
    // The target's queue is searched by object address before anything is added, so running the
    // walk twice leaves one entry for each referring object.
    for (qmx_backptr_t *ptr = qmx_first_backptr(que); ptr; ptr = dlq_nextRec(ptr)) {
        if (ptr->node == obj) {
            return NO_ERR;
        }
    }
    qmx_backptr_t *ptr = qmx_new_backptr(obj);
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, que);
    return NO_ERR;
}

}  // namespace

status_t obj_set_xpath_backptrs(obj_template_t *obj) {
    if (!obj) {
        QMX_INTERNAL_ERROR();
        return ERR_MISSING_PARAMETER;
    }
    if (obj_is_rpc(obj) || obj_is_notif(obj) || obj_is_action(obj) || !obj_get_config_flag_deep(obj)) {
        return NO_ERR;
    }
    // A node that fails this test is not checked itself, yet the loop below still visits its
    // children.
    if (obj_is_data_node(obj)) {
        status_t res = check_whens_and_musts(obj);
        if (res == NO_ERR && (obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST)) {
            res = add_leafref_backptr(obj);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        const status_t res = obj_set_xpath_backptrs(child);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}
