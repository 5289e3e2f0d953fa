/*
 * Forwards calls from the lower layers to a table of server functions held in one shared atomic
 * pointer, and gives a fixed answer when no table is installed. Each wrapper reads the pointer
 * once and uses that copy for both the test and the call, so a table replaced in between cannot
 * turn into a NULL call. Function pointers inside the table are not tested, so an installed table
 * must have every member filled in.
 */
#include "srv_hooks.h"

#include <atomic>

namespace {

// Set at start-up before any session runs; an atomic so that a late change stays defined.
std::atomic<const srv_hooks_t *> installed{nullptr};

// The acquire load pairs with the release store in srv_set_hooks: a thread that sees the new
// pointer also sees the table contents written before it was installed.
const srv_hooks_t *table() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace

// Just the pointer is stored, so the table must stay valid while any call through it may still be
// running, even after it is replaced.
void srv_set_hooks(const srv_hooks_t *hooks) {
    installed.store(hooks, std::memory_order_release);
}

const srv_hooks_t *srv_get_hooks(void) {
    return table();
}

void srv_free_cfg_template(cfg_template_t *cfg) {
    // A NULL record is dropped here, so the hook is not called with one; the two functions below
    // do the same.
    if (const srv_hooks_t *h = table(); h && cfg) {
        h->free_cfg_template(cfg);
    }
}

void srv_free_yangapi_rcb(yangapi_rcb_t *rcb) {
    if (const srv_hooks_t *h = table(); h && rcb) {
        h->free_yangapi_rcb(rcb);
    }
}

void srv_free_getbulk(getbulk_cb_t *getbulk) {
    if (const srv_hooks_t *h = table(); h && getbulk) {
        h->free_getbulk(getbulk);
    }
}

cfg_template_t *srv_get_running(void) {
    const srv_hooks_t *h = table();
    return h ? h->get_running() : nullptr;
}

status_t srv_get_txid_string(const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen) {
    const srv_hooks_t *h = table();
    // Without a table the buffer is not written, so callers must check the status before reading
    // it.
    return h ? h->get_txid_string(cfg, buffer, buflen) : ERR_OPERATION_FAILED;
}

val_value_t *srv_get_running_root(void) {
    const srv_hooks_t *h = table();
    return h ? h->get_running_root() : nullptr;
}

boolean srv_library_mode_ok(const xmlChar *modname, const xmlChar *rpcname) {
    const srv_hooks_t *h = table();
    return h ? h->library_mode_ok(modname, rpcname) : false;
}

status_t srv_process_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                    getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                    getcb_walker_fn_t walker, void *walkdata) {
    const srv_hooks_t *h = table();
    return h ? h->process_get2_child_obj(scb, msg, parent_val, parent_get2cb, obj, withdef, walker, walkdata)
             : NO_ERR;
}

status_t srv_process_get2_child_obj_ex(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val,
                                       getcb_get2_t *parent_get2cb, obj_template_t *obj, boolean withdef,
                                       getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
                                       uint32_t api_mode) {
    const srv_hooks_t *h = table();
    return h ? h->process_get2_child_obj_ex(scb, msg, parent_val, parent_get2cb, obj, withdef, walker,
                                            walkdata, get2cb, api_mode)
             : NO_ERR;
}

status_t srv_pre_get_choice(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                            obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                            obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out) {
    if (const srv_hooks_t *h = table()) {
        return h->pre_get_choice(scb, msg, parent_get2cb, obj, parent_val, choice_count, choice_obj, skip,
                                 out);
    }
    // The output pointers are checked here because this branch writes them itself; with a table
    // they are passed on unchecked.
    QMX_RET_IF_MISSING(!skip || !out, ERR_MISSING_PARAMETER);
    *skip = true;
    *out = nullptr;
    return NO_ERR;
}

status_t srv_json_get2_child_obj(ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent,
                                 obj_template_t *child_obj, int32_t indent, getcb_testfn_t testfn,
                                 boolean *wrote) {
    const srv_hooks_t *h = table();
    return h ? h->json_get2_child_obj(scb, msg, parent, child_obj, indent, testfn, wrote) : NO_ERR;
}
