/*
 * Keeps the values that all-in-one GET2 callbacks return during an XPath evaluation, in AIO
 * records queued on the block's evaluation state. new_aiocb finds or makes the record for a pair
 * of GET2 record and subtree top, then drains the framework block's return queue into it. From
 * then on a value leads to its AIO record, and through the borrowed GET2 record to the parent
 * value and parent record. Freeing an AIO record frees its values but not the GET2 record, which
 * has to stay alive as long as that link is followed.
 */
#include "xpath1_aio.h"

#include "getcb.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "qmx_mem.h"
#include "val.h"
#include "val_cmp.h"
#include "xpath.h"
#include "xpath1_get2_rec.h"

// Both the object and the GET2 record have to match, because the same object may have one AIO
// record for each GET2 record that fetched it.
xpath1_aiocb_t *xpath1_aio_find_in_queue(dlq_hdr_t *que, obj_template_t *obj, xpath1_get2cb_t *rec) {
    QMX_RET_IF_MISSING(!que, nullptr);
    for (auto *aiocb = dlq_firstRec<xpath1_aiocb_t>(que); aiocb; aiocb = dlq_nextRec(aiocb)) {
        if (aiocb->obj == obj && aiocb->get2cb == rec) {
            return aiocb;
        }
    }
    return nullptr;
}

// Looks at the object alone, so where several GET2 records served the same object the one nearest
// the head of the queue is returned.
xpath1_aiocb_t *xpath1_aio_find_by_object(dlq_hdr_t *que, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!que, nullptr);
    for (auto *aiocb = dlq_firstRec<xpath1_aiocb_t>(que); aiocb; aiocb = dlq_nextRec(aiocb)) {
        if (aiocb->obj == obj) {
            return aiocb;
        }
    }
    return nullptr;
}

// Does not create the evaluation state: a block that has none yet holds no AIO records, and the
// answer is NULL.
xpath1_aiocb_t *xpath1_aio_find_cb(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return pcb->eval ? xpath1_aio_find_in_queue(&pcb->eval->aio_records, obj, rec) : nullptr;
}

namespace {

// Moves the values the framework parsed for the subtree into the record, each pointing back
// at it; on failure the values not yet moved stay with the framework block.
status_t take_aio_values(xpath1_aiocb_t *aiocb, getcb_get2_t *get2cb) {
    if (!get2cb) {
        return NO_ERR;
    }
    // The head is read again on each turn because the body unlinks it; following the next link of
    // a moved value would walk along valueQ instead.
    for (auto *val = dlq_firstRec<val_value_t>(&get2cb->return_aioQ); val;
         val = dlq_firstRec<val_value_t>(&get2cb->return_aioQ)) {
        // The back pointer is set while the value is still linked to the framework queue, so a
        // failure leaves the value there with its owner.
        const status_t res = val_set_aiocb(val, aiocb);
        if (res != NO_ERR) {
            return res;
        }
        dlq_remove(&val->qhdr);
        dlq_enque(&val->qhdr, &aiocb->valueQ);
    }
    return NO_ERR;
}

}  // namespace

status_t new_aiocb(xpath_pcb_t *pcb, xpath1_get2cb_t *rec, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!pcb || !rec, ERR_MISSING_PARAMETER);
    if (!obj) {
        return NO_ERR;
    }
    log_debug3("\nxpath_aio: Processing AIO %s '%s'", to_char(obj_get_typestr(obj)),
               to_char(obj_get_name(obj)));
    xpath_eval_t *ev = xpath_make_eval(pcb);
    if (!ev) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A second call for the same pair adds to the values already held: with two held and one newly
    // returned, valueQ ends up with three.
    xpath1_aiocb_t *aiocb = xpath1_aio_find_in_queue(&ev->aio_records, obj, rec);
    const boolean made = aiocb == nullptr;
    if (made) {
        aiocb = static_cast<xpath1_aiocb_t *>(qmx_mem_zalloc(sizeof(xpath1_aiocb_t)));
        if (!aiocb) {
            return ERR_INT_MALLOC_FAILED;
        }
        aiocb->get2cb = rec;
        aiocb->obj = obj;
        dlq_createSQue(&aiocb->valueQ);
    } else {
        log_debug4("\nReusing AIO CB for object '%s'", to_char(obj_get_name(obj)));
    }
    const status_t res = take_aio_values(aiocb, rec->get2cb);
    // A record made here is not queued yet, so it can be freed outright along with the values
    // already moved into it. A reused record stays queued and keeps what it gained before the
    // failure.
    if (res != NO_ERR) {
        if (made) {
            xpath1_aio_free_cb(aiocb);
        }
        return res;
    }
    if (made) {
        dlq_enque(&aiocb->qhdr, &ev->aio_records);
    }
    return NO_ERR;
}

xpath1_aiocb_t *xpath1_aio_get_first(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, nullptr);
    return pcb->eval ? dlq_firstRec<xpath1_aiocb_t>(&pcb->eval->aio_records) : nullptr;
}

xpath1_aiocb_t *xpath1_aio_get_next_aio(xpath1_aiocb_t *aiocb) {
    QMX_RET_IF_MISSING(!aiocb, nullptr);
    return dlq_nextRec(aiocb);
}

val_value_t *xpath1_aio_get_first_ptr(xpath1_aiocb_t *aiocb) {
    QMX_RET_IF_MISSING(!aiocb, nullptr);
    return dlq_firstRec<val_value_t>(&aiocb->valueQ);
}

val_value_t *xpath1_aio_get_next_aio_ptr(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return dlq_nextRec(val);
}

// The record must already be off its queue, since nothing here unlinks it;
// xpath1_aio_clean_records dequeues each one first.
void xpath1_aio_free_cb(xpath1_aiocb_t *aiocb) {
    QMX_VOID_QUIET_IF_MISSING(!aiocb);
    while (auto *val = dlq_dequeRec<val_value_t>(&aiocb->valueQ)) {
        val_free_value(val);
    }
    qmx_mem_free(aiocb);
}

void xpath1_aio_clean_records(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *aiocb = dlq_dequeRec<xpath1_aiocb_t>(que)) {
        xpath1_aio_free_cb(aiocb);
    }
}

xpath1_aiocb_t *xpath1_aio_get_parent(const val_value_t *val, val_value_t **parent_val,
                                      xpath1_get2cb_t **parent_rec) {
    QMX_RET_IF_MISSING(!val || !parent_val || !parent_rec, nullptr);
    *parent_val = nullptr;
    *parent_rec = nullptr;
    // Just the value's own back pointer is read, so a deeper node that carries none gives NULL;
    // xpath1_aio_holds is the one that climbs.
    auto *aiocb = static_cast<xpath1_aiocb_t *>(val_get_aiocb(val));
    if (!aiocb || !aiocb->get2cb) {
        return nullptr;
    }
    *parent_val = aiocb->get2cb->parent_val;
    *parent_rec = aiocb->get2cb->parent_rec;
    return aiocb;
}

boolean xpath1_aio_holds(const val_value_t *val) {
    for (; val; val = val->parent) {
        if (val_get_aiocb(val)) {
            return true;
        }
    }
    return false;
}

namespace {

// Every key of the list entry has a child equal to the record's returned key.
boolean entry_has_keys(val_value_t *entry, xpath1_get2cb_t *rec) {
    if (dlq_isEmpty(&rec->keyQ)) {
        return true;
    }
    for (obj_key_t *key = obj_first_key(entry->obj); key; key = obj_next_key(key)) {
        // A key absent from either the record or the entry counts as a mismatch.
        val_value_t *want = xpath1_get2_find_return_key(rec, key->keyobj);
        val_value_t *have = val_find_child_obj(entry, key->keyobj);
        if (!want || !have || val_compare(want, have) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

boolean xpath1_aio_match_keys(val_value_t *val, xpath1_get2cb_t *rec) {
    QMX_RET_IF_MISSING(!val || !rec, false);
    // Climbs the value and the record chain together: each list inside the subtree must be
    // the instance the record at the same level was fetched for.
    for (val_value_t *cur = val; cur && rec; cur = cur->parent) {
        if (!cur->obj || !obj_has_aio_list(cur->obj)) {
            break;
        }
        if (obj_is_list(cur->obj)) {
            // Keys are compared when the record and the entry are for the same object; otherwise
            // this level passes unchecked.
            if (rec->obj == cur->obj && !entry_has_keys(cur, rec)) {
                return false;
            }
            // The record chain moves up at lists alone. For a leaf in list B inside list A, B
            // meets the first record and A meets its parent record, while containers in between
            // use up none.
            rec = rec->parent_rec;
        }
    }
    return true;
}
