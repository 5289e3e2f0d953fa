// Retrieval control blocks, key values and lookups: creation and freeing.

#include "getcb.h"

#include "obj_key.h"
#include "obj_pred.h"
#include "qmx_mem.h"
#include "status.h"
#include "xml_util.h"

namespace {

void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

}  // namespace

getcb_get2_t *getcb_new_get2cb(void) {
    auto *get2cb = static_cast<getcb_get2_t *>(qmx_mem_alloc(sizeof(getcb_get2_t)));
    if (get2cb) {
        getcb_init_get2cb(get2cb);
    }
    return get2cb;
}

void getcb_init_get2cb(getcb_get2_t *get2cb) {
    QMX_VOID_IF_MISSING(!get2cb);
    *get2cb = getcb_get2_t{};
    dlq_createSQue(&get2cb->return_get2cbQ);
}

void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit) {
    if (!get2cb) {
        return;
    }
    getcb_free_return_get2cbs(get2cb);
    free_text(get2cb->txid_str);
    free_text(get2cb->active_case_modname);
    free_text(get2cb->active_case);
    free_text(get2cb->aio_buff);
    if (reinit) {
        getcb_init_get2cb(get2cb);
    }
}

void getcb_free_get2cb(getcb_get2_t *get2cb) {
    if (!get2cb) {
        return;
    }
    getcb_clean_get2cb(get2cb, false);
    qmx_mem_free(get2cb);
}

void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child) {
    if (!get2cb || !child) {
        return;
    }
    child->parent_get2cb = get2cb;
    dlq_enque(&child->qhdr, &get2cb->return_get2cbQ);
}

void getcb_free_return_get2cbs(getcb_get2_t *get2cb) {
    if (!get2cb) {
        return;
    }
    while (auto *child = dlq_dequeRec<getcb_get2_t>(&get2cb->return_get2cbQ)) {
        getcb_free_get2cb(child);
    }
}

getcb_keyval_t *getcb_new_keyval(const xmlChar *keyval) {
    return getcb_new_keyval3(keyval, nullptr, 0);
}

getcb_keyval_t *getcb_new_keyval3(const xmlChar *keyval, obj_template_t *obj, uint32_t flags) {
    auto *rec = static_cast<getcb_keyval_t *>(qmx_mem_zalloc(sizeof(getcb_keyval_t)));
    if (!rec) {
        return nullptr;
    }
    if (keyval) {
        rec->keyval = xml_strdup(keyval);
        if (!rec->keyval) {
            qmx_mem_free(rec);
            return nullptr;
        }
    }
    rec->obj = obj;
    rec->flags = flags;
    return rec;
}

void getcb_free_keyval(getcb_keyval_t *keyval) {
    if (!keyval) {
        return;
    }
    qmx_mem_free(keyval->keyval);
    qmx_mem_free(keyval);
}

void getcb_clean_keyvalQ(dlq_hdr_t *que) {
    if (!que) {
        return;
    }
    while (auto *rec = dlq_dequeRec<getcb_keyval_t>(que)) {
        getcb_free_keyval(rec);
    }
}

getcb_get2_lookup_t *getcb_new_get2_lookup(obj_template_t *obj, dlq_hdr_t *keyvalQ) {
    QMX_RET_IF_MISSING(!obj || !keyvalQ, nullptr);
    auto *lookup = static_cast<getcb_get2_lookup_t *>(qmx_mem_zalloc(sizeof(getcb_get2_lookup_t)));
    if (!lookup) {
        return nullptr;
    }
    lookup->obj = obj;
    dlq_createSQue(&lookup->keyvalQ);
    dlq_block_enque(keyvalQ, &lookup->keyvalQ);
    lookup->complete = !obj_is_list(obj) || dlq_count(&lookup->keyvalQ) >= obj_key_count(obj);
    return lookup;
}

void getcb_free_get2_lookup(getcb_get2_lookup_t *lookup) {
    if (!lookup) {
        return;
    }
    getcb_clean_keyvalQ(&lookup->keyvalQ);
    qmx_mem_free(lookup);
}

void getcb_clean_get2_lookupQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    while (auto *lookup = dlq_dequeRec<getcb_get2_lookup_t>(que)) {
        getcb_free_get2_lookup(lookup);
    }
}

void getbulk_free_cb(getbulk_cb_t *cb) {
    if (cb) {
        qmx_mem_free(cb->last_key);
        qmx_mem_free(cb);
    }
}
