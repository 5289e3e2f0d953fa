/*
 * Builds one constant table of server functions, with two small wrappers fixing the running
 * datastore's id, and passes its address to srv_set_hooks.
 */
#include "srv_install.h"

#include "cfg.h"
#include "getbulk.h"
#include "getcb_choice.h"
#include "getcb_walk.h"
#include "json_wr_get2.h"
#include "qmx_libmode.h"
#include "srv_hooks.h"
#include "yangapi.h"

namespace {

cfg_template_t *running(void) {
    return cfg_get_datastore(CFG_RUNNING_ID);
}

val_value_t *running_root(void) {
    return cfg_get_root(CFG_RUNNING_ID);
}

// Entries are positional, so they must follow srv_hooks_t's member order.
constexpr srv_hooks_t server_surface{
    cfg_free_template,
    yangapi_free_rcb,
    getbulk_free_cb,
    running,
    cfg_get_txid_string,
    running_root,
    qmx_library_mode_ok,
    getcb_process_get2_child_obj,
    getcb_process_get2_child_obj_ex,
    getcb_pre_get_choice,
    json_wr_get2_child_obj,
};

}  // namespace

void srv_install(void) {
    srv_set_hooks(&server_surface);
}
