// Retrieval control blocks, key values and lookups: creation and freeing.

#include "getcb.h"

#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "sm_mpid.h"
#include "status.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace {

void free_text(xmlChar *&text) {
    qmx_mem_free(text);
    text = nullptr;
}

void free_values(dlq_hdr_t *que) {
    while (auto *val = dlq_dequeRec<val_value_t>(que)) {
        val_free_value(val);
    }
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
    dlq_createSQue(&get2cb->keyvalQ);
    dlq_createSQue(&get2cb->matchvalQ);
    dlq_createSQue(&get2cb->selectQ);
    dlq_createSQue(&get2cb->getbulkQ);
    dlq_createSQue(&get2cb->return_keyQ);
    dlq_createSQue(&get2cb->return_valQ);
    dlq_createSQue(&get2cb->return_get2cbQ);
    dlq_createSQue(&get2cb->return_aioQ);
    val_init_value(&get2cb->return_val);
}

void getcb_clean_get2cb(getcb_get2_t *get2cb, boolean reinit) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    while (auto *entry = dlq_dequeRec<getcb_get2_getbulk_t>(&get2cb->getbulkQ)) {
        getcb_free_getbulk_entry(entry);
    }
    getcb_free_return_get2cbs(get2cb);
    free_text(get2cb->txid_str);
    free_text(get2cb->active_case_modname);
    free_text(get2cb->active_case);
    free_values(&get2cb->keyvalQ);
    free_values(&get2cb->matchvalQ);
    while (auto *sel = dlq_dequeRec<getcb_get2_select_t>(&get2cb->selectQ)) {
        getcb_free_get2_select(sel);
    }
    free_values(&get2cb->return_keyQ);
    free_values(&get2cb->return_valQ);
    free_values(&get2cb->return_aioQ);
    free_text(get2cb->aio_buff);
    if (getcb_return_val_used(get2cb)) {
        val_clean_value(&get2cb->return_val);
    }
    if (get2cb->mpid_malloced) {
        sm_free_mpid(get2cb->mpid);
    }
    get2cb->mpid = nullptr;
    get2cb->mpid_malloced = false;
    if (reinit) {
        getcb_init_get2cb(get2cb);
    }
}

void getcb_free_get2cb(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
    getcb_clean_get2cb(get2cb, false);
    qmx_mem_free(get2cb);
}

void getcb_add_return_get2cb(getcb_get2_t *get2cb, getcb_get2_t *child) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb || !child);
    child->parent_get2cb = get2cb;
    dlq_enque(&child->qhdr, &get2cb->return_get2cbQ);
}

void getcb_free_return_get2cbs(getcb_get2_t *get2cb) {
    QMX_VOID_QUIET_IF_MISSING(!get2cb);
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
    QMX_VOID_QUIET_IF_MISSING(!keyval);
    qmx_mem_free(keyval->keyval);
    qmx_mem_free(keyval);
}

void getcb_clean_keyvalQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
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
    QMX_VOID_QUIET_IF_MISSING(!lookup);
    getcb_clean_keyvalQ(&lookup->keyvalQ);
    qmx_mem_free(lookup);
}

void getcb_clean_get2_lookupQ(dlq_hdr_t *que) {
    QMX_VOID_IF_MISSING(!que);
    while (auto *lookup = dlq_dequeRec<getcb_get2_lookup_t>(que)) {
        getcb_free_get2_lookup(lookup);
    }
}

boolean getcb_return_val_used(const getcb_get2_t *get2cb) {
    return get2cb && get2cb->return_val.btyp != QMX_BT_NONE;
}

void getcb_free_getbulk_entry(getcb_get2_getbulk_t *entry) {
    QMX_VOID_QUIET_IF_MISSING(!entry);
    free_values(&entry->return_keyQ);
    free_values(&entry->return_valQ);
    qmx_mem_free(entry);
}

getcb_get2_select_t *getcb_new_get2_select(const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!objname, nullptr);
    auto *sel = static_cast<getcb_get2_select_t *>(qmx_mem_zalloc(sizeof(getcb_get2_select_t)));
    if (sel) {
        sel->modname = modname;
        sel->objname = objname;
    }
    return sel;
}

void getcb_free_get2_select(getcb_get2_select_t *sel) {
    qmx_mem_free(sel);
}
