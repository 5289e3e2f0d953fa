/*
 * Keeps links from a schema object back to what refers to it. They hang on the object's extra
 * record, so an object without one is read as having no links. XPath blocks, unique lists and data
 * rules each have functions to add and look up entries, and the stepping functions keep no state:
 * they find their place again from the entry last returned. That works because adding refuses a
 * duplicate block or list. The key stack is separate: it is built on request into a queue the
 * caller supplies.
 */
#include "obj_backptr.h"

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "xpath.h"

namespace {

// Validation kind of a leafref path expression.
constexpr uint32_t LEAFREF_PATH_KIND = 4;

// Looks in the overflow queue only. A block held in one of the two inline places is not found
// here, so the callers compare those places first.
qmx_backptr_t *find_queued(const obj_template_t *obj, const xpath_pcb_t *pcb) {
    if (!obj_extra(obj)) {
        return nullptr;
    }
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&obj_extra(obj)->xpath_backptrQ); ptr;
         ptr = dlq_nextRec(ptr)) {
        if (ptr->node == pcb) {
            return ptr;
        }
    }
    return nullptr;
}

// Takes the first queued block off the overflow queue.
xpath_pcb_t *take_first_queued(obj_extra_t *extra) {
    auto *ptr = dlq_dequeRec<qmx_backptr_t>(&extra->xpath_backptrQ);
    if (!ptr) {
        return nullptr;
    }
    // The block's address is read before the record that carries it is freed. Only the record
    // goes; the block is handed to the caller.
    auto *pcb = static_cast<xpath_pcb_t *>(ptr->node);
    qmx_free_backptr(ptr);
    return pcb;
}

// Only the chosen bit changes, so marks 0 and 1 are set and cleared independently of each other.
void mark_object(obj_template_t *obj, uint32_t which, boolean dirty) {
    uint32_t flag = 0;
    if (which == 0) {
        flag = OBJ_FL_XPATH_DIRTY;
    } else if (which == 1) {
        flag = OBJ_FL_XPATH_DIRTY2;
    } else {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (dirty) {
        obj->flags |= flag;
    } else {
        obj->flags &= ~flag;
    }
}

void mark_blocks(obj_template_t *obj, uint32_t which, boolean dirty) {
    for (xpath_pcb_t *pcb = obj_first_xpath_backptr(obj); pcb; pcb = obj_next_xpath_backptr(obj, pcb)) {
        // Setting a mark reaches every recorded block, but clearing passes over those for which
        // xpath_check_manual_clear answers true. Such a block keeps its mark even though the
        // object's own mark has just been cleared.
        if (!dirty && xpath_check_manual_clear(pcb)) {
            if (obj_log_on(LOG_DEBUG_DEBUG2)) {
                log_debug2("\nxpath_backptr: skip clear manual-only xpath '%s'",
                           pcb->expr ? to_char(pcb->expr) : "");
            }
            continue;
        }
        xpath_set_backptrs_dirty(pcb, which, dirty);
    }
}

// Back-pointers to the list's key leaves, in key order.
status_t list_keys(obj_template_t *list, dlq_hdr_t *tempQ) {
    for (auto *key = dlq_firstRec<obj_key_t>(&list->def.list->keyQ); key; key = dlq_nextRec(key)) {
        qmx_backptr_t *ptr = qmx_new_backptr(key->keyobj);
        if (!ptr) {
            // The records made so far are dropped here, so the caller can return the error at once
            // without cleaning its temporary queue.
            qmx_clean_backptrQ(tempQ);
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&ptr->qhdr, tempQ);
    }
    return NO_ERR;
}

}  // namespace

// ===================================================================== XPath back-pointers

status_t obj_add_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb) {
    QMX_RET_QUIET_IF_MISSING(!obj || !pcb, ERR_MISSING_PARAMETER);
    // A leafref path does not point back at the leafref's own target.
    if (pcb->backptr_kind == LEAFREF_PATH_KIND && pcb->context_obj &&
        obj_get_leafref_targobj(pcb->context_obj) == obj) {
        return NO_ERR;
    }
    // A block that names the object several times is recorded once. Walks depend on this:
    // obj_next_xpath_backptr finds its place by the block's address, so a second record of the
    // same block would send a walk back to the first one, without end.
    if (obj_find_xpath_backptr(obj, pcb)) {
        return NO_ERR;
    }
    obj_extra_t *extra = obj_make_extra(obj);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Blocks A, B, C and D added in turn end with A and B in the places and C and D in the queue.
    // Testing the places first is enough, because the queue holds entries only while both places
    // are taken.
    if (!extra->xpath_backptr1) {
        extra->xpath_backptr1 = pcb;
    } else if (!extra->xpath_backptr2) {
        extra->xpath_backptr2 = pcb;
    } else {
        qmx_backptr_t *ptr = qmx_new_backptr(pcb);
        if (!ptr) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&ptr->qhdr, &extra->xpath_backptrQ);
    }
    return NO_ERR;
}

boolean obj_find_xpath_backptr(const obj_template_t *obj, const xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!obj || !pcb, false);
    const obj_extra_t *extra = obj_extra(obj);
    return extra && (extra->xpath_backptr1 == pcb || extra->xpath_backptr2 == pcb || find_queued(obj, pcb));
}

xpath_pcb_t *obj_first_xpath_backptr(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    return obj_extra(obj) ? obj_extra(obj)->xpath_backptr1 : nullptr;
}

xpath_pcb_t *obj_next_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!obj || !pcb, nullptr);
    obj_extra_t *extra = obj_extra(obj);
    if (!extra) {
        return nullptr;
    }
    // The order is first place, second place, then the queue. An empty second place ends the walk,
    // which is correct only because the queue is empty whenever a place is.
    if (pcb == extra->xpath_backptr1) {
        return extra->xpath_backptr2;
    }
    if (pcb == extra->xpath_backptr2) {
        auto *first = dlq_firstRec<qmx_backptr_t>(&extra->xpath_backptrQ);
        return first ? static_cast<xpath_pcb_t *>(first->node) : nullptr;
    }
    qmx_backptr_t *ptr = find_queued(obj, pcb);
    qmx_backptr_t *next = ptr ? dlq_nextRec(ptr) : nullptr;
    return next ? static_cast<xpath_pcb_t *>(next->node) : nullptr;
}

// Refilling a place from the queue changes the order: with A and B in the places and C and D
// queued, clearing A leaves C, B, D. A walk that clears as it goes can therefore miss C, which has
// moved to a place already passed. A block that is not recorded is ignored.
void obj_clear_xpath_backptr(obj_template_t *obj, xpath_pcb_t *pcb) {
    QMX_VOID_IF_MISSING(!obj || !pcb);
    obj_extra_t *extra = obj_extra(obj);
    if (!extra) {
        return;
    }
    if (pcb == extra->xpath_backptr1 || pcb == extra->xpath_backptr2) {
        xpath_pcb_t *refill = take_first_queued(extra);
        if (pcb == extra->xpath_backptr1) {
            // Without a queued block the second place moves up, keeping the places packed.
            extra->xpath_backptr1 = refill ? refill : extra->xpath_backptr2;
            if (!refill) {
                extra->xpath_backptr2 = nullptr;
            }
        } else {
            // With nothing queued this stores null, and no other entry has to move up, since the
            // second place was then the last one.
            extra->xpath_backptr2 = refill;
        }
        return;
    }
    if (qmx_backptr_t *ptr = find_queued(obj, pcb)) {
        dlq_remove(&ptr->qhdr);
        qmx_free_backptr(ptr);
    }
}

void obj_flag_xpath_backptrs_dirty(obj_template_t *obj, uint32_t which, boolean dirty) {
    QMX_VOID_IF_MISSING(!obj);
    mark_object(obj, which, dirty);
    mark_blocks(obj, which, dirty);
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        // A child that fails this test is skipped with its whole subtree. For state data nothing
        // is lost, as YANG allows no configuration node below one with config false. The starting
        // object itself is marked without any test.
        if (obj_is_data_node(child) && obj_get_config_flag_deep(child)) {
            obj_flag_xpath_backptrs_dirty(child, which, dirty);
        }
    }
}

// ===================================================================== unique back-pointers

status_t obj_add_unique_backptr(obj_template_t *leaf, obj_template_t *list) {
    QMX_RET_QUIET_IF_MISSING(!leaf || !list, ERR_MISSING_PARAMETER);
    // A wrong pairing is refused before the extra record is made, so the leaf is left unchanged.
    if (leaf->kind != OBJ_KIND_LEAF || list->kind != OBJ_KIND_LIST || !leaf->def.leaf) {
        return ERR_INVALID_VALUE;
    }
    obj_extra_t *extra = obj_make_extra(leaf);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_hdr_t *uniqueQ = &extra->uniqueQ;
    // A leaf named by two unique statements of the same list gets one entry, which lets
    // obj_next_unique_list find its place from the list alone.
    if (qmx_find_backptr(uniqueQ, list)) {
        return NO_ERR;
    }
    qmx_backptr_t *ptr = qmx_new_backptr(list);
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, uniqueQ);
    return NO_ERR;
}

obj_template_t *obj_first_unique_list(obj_template_t *leaf) {
    QMX_RET_IF_MISSING(!leaf, nullptr);
    if (leaf->kind != OBJ_KIND_LEAF || !leaf->def.leaf || !obj_extra(leaf)) {
        return nullptr;
    }
    auto *ptr = dlq_firstRec<qmx_backptr_t>(&obj_extra(leaf)->uniqueQ);
    return ptr ? static_cast<obj_template_t *>(ptr->node) : nullptr;
}

obj_template_t *obj_next_unique_list(obj_template_t *leaf, obj_template_t *list) {
    QMX_RET_IF_MISSING(!leaf || !list, nullptr);
    if (leaf->kind != OBJ_KIND_LEAF || !leaf->def.leaf || !obj_extra(leaf)) {
        return nullptr;
    }
    qmx_backptr_t *ptr = qmx_find_backptr(&obj_extra(leaf)->uniqueQ, list);
    qmx_backptr_t *next = ptr ? dlq_nextRec(ptr) : nullptr;
    return next ? static_cast<obj_template_t *>(next->node) : nullptr;
}

// ===================================================================== data rules

status_t obj_add_datarule(obj_template_t *obj, void *rule) {
    QMX_RET_QUIET_IF_MISSING(!obj || !rule, ERR_MISSING_PARAMETER);
    dlq_hdr_t *ruleQ = obj_make_extra_queue(obj, &obj_extra_t::dataruleQ);
    if (!ruleQ) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Duplicates are not filtered here, unlike for blocks and lists: a rule added twice has two
    // records, and each obj_clear_datarule call takes out one.
    qmx_backptr_t *ptr = qmx_new_backptr(rule);
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, ruleQ);
    return NO_ERR;
}

void obj_clear_datarule(obj_template_t *obj, void *rule) {
    QMX_VOID_IF_MISSING(!obj || !rule);
    // The rule queue is reached through a pointer and exists only once a rule has been added, so
    // it needs its own null test; uniqueQ and xpath_backptrQ are part of the extra record.
    if (!obj_extra(obj) || !obj_extra(obj)->dataruleQ) {
        return;
    }
    if (qmx_backptr_t *ptr = qmx_find_backptr(obj_extra(obj)->dataruleQ, rule)) {
        dlq_remove(&ptr->qhdr);
        qmx_free_backptr(ptr);
    }
}

boolean obj_match_datarule(const obj_template_t *obj, const void *rule) {
    QMX_RET_IF_MISSING(!obj || !rule, false);
    // The search stops before an object with the root flag, so a rule held by the root itself is
    // never matched.
    for (const obj_template_t *cur = obj; cur && !(cur->flags & OBJ_FL_ROOT); cur = cur->parent) {
        if (obj_extra(cur) && obj_extra(cur)->dataruleQ &&
            qmx_find_backptr(obj_extra(cur)->dataruleQ, const_cast<void *>(rule))) {
            return true;
        }
    }
    return false;
}

// ===================================================================== key stack

status_t obj_fill_keystackQ(obj_template_t *obj, dlq_hdr_t *keyQ) {
    QMX_RET_QUIET_IF_MISSING(!obj || !keyQ, ERR_MISSING_PARAMETER);
    // Climbs from the object to the top. For list b with key z inside list a with keys x and y, b
    // is met first and gives z, then the keys of a go in front, so keyQ ends as x, y, z.
    for (obj_template_t *cur = obj; cur && !(cur->flags & OBJ_FL_ROOT); cur = cur->parent) {
        if (cur->kind != OBJ_KIND_LIST || !cur->def.list) {
            continue;
        }
        dlq_hdr_t tempQ;
        dlq_createSQue(&tempQ);
        if (status_t res = list_keys(cur, &tempQ); res != NO_ERR) {
            // Keys of inner lists already moved into keyQ stay there on failure, so the caller has
            // to empty that queue whatever the result.
            return res;
        }
        // An outer list's keys go ahead of the inner ones already there.
        dlq_block_insertAfter(&tempQ, keyQ);
    }
    return NO_ERR;
}

void obj_dump_keystackQ(dlq_hdr_t *keyQ) {
    QMX_VOID_IF_MISSING(!keyQ);
    uint32_t count = 0;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(keyQ); ptr; ptr = dlq_nextRec(ptr)) {
        // A record without an object is passed over and takes no number, so the printed positions
        // run 1, 2, 3 without gaps.
        if (auto *keyobj = static_cast<const obj_template_t *>(ptr->node)) {
            log_write("\n%s/%u", to_char(obj_get_name(keyobj)), ++count);
        }
    }
    if (count) {
        log_write("\n");
    }
}
