#include "quarn_eval.h"

status_t validate_rpc_input(server_cb_t *, session_cb_t *, obj_template_t *, val_value_t *) {
    return NO_ERR;
}
