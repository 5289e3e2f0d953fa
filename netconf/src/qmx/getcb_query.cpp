// Questions asked of objects and retrieval control blocks: whether a retrieval is needed and
// allowed, which children a block asks for, and the fetch of a node through the writers'
// tests.

#include "getcb.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "qmx_mem.h"
#include "val_copy.h"
#include "val_output.h"
#include "val_util.h"
#include "xml_msg.h"

boolean getcb_need_get2_ex(obj_template_t *topobj, obj_template_t *obj, uint32_t *choice_count,
                           obj_template_t **choice_obj) {
    QMX_RET_IF_MISSING(!topobj || !obj, false);
    boolean need = obj_has_get2cb(obj);
    uint32_t count = 0;
    obj_template_t *outer = nullptr;
    for (obj_template_t *cur = obj->parent; cur && cur != topobj; cur = cur->parent) {
        if (obj_is_case(cur)) {
            continue;
        }
        if (!obj_is_choice(cur) || !obj_has_get2cb(cur)) {
            break;
        }
        ++count;
        outer = cur;
        need = true;
    }
    if (choice_count) {
        *choice_count = count;
    }
    if (choice_obj) {
        *choice_obj = outer;
    }
    return need;
}

boolean getcb_need_get2(obj_template_t *topobj, obj_template_t *obj) {
    return getcb_need_get2_ex(topobj, obj, nullptr, nullptr);
}

boolean getcb_get2_allowed(const xml_msg_hdr_t *msg, const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!msg || !obj, false);
    if (!obj_get_config_flag_deep(obj)) {
        return true;
    }
    return msg->nmda_params && msg->nmda_params->datastore == QMX_NMDA_DS_OPERATIONAL;
}

namespace {

// For a list, the key leafs the callback returned, in key order, each indexed: the
// fetch sees the entry as the callback named it. Stops at the first key not returned.
status_t add_returned_keys(getcb_get2_t *get2cb, val_value_t *val) {
    for (obj_key_t *key = obj_first_key(get2cb->obj); key; key = obj_next_key(key)) {
        val_value_t *rk = getcb_find_get2_keyval(get2cb, key->keyobj);
        if (!rk) {
            break;
        }
        val_value_t *copy = val_clone(rk);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        val_add_child(copy, val);
        if (const status_t res = val_gen_index_comp(key, val); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t getcb_fetch_get2_value(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_testfn_t testfn,
                                getcb_get2_t *get2cb) {
    QMX_RET_IF_MISSING(!msg || !get2cb, ERR_MISSING_PARAMETER);
    get2cb->fetched = false;
    if (!get2cb->obj) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(val, get2cb->obj);
    status_t res = obj_is_list(get2cb->obj) ? add_returned_keys(get2cb, val) : NO_ERR;
    if (res == NO_ERR) {
        boolean malloced = false;
        val_value_t *got = val_get_value_ex(scb, msg, val, testfn, true, &malloced, &res, get2cb);
        if (malloced) {
            val_free_value(got);
        }
    }
    val_free_value(val);
    get2cb->fetched = res == NO_ERR;
    return res;
}
