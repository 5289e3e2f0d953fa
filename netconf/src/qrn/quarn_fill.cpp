#include "quarn_fill.h"

#include "log.h"

status_t fill_valset(server_cb_t *server_cb, session_cb_t *, obj_template_t *rpc, val_value_t *valset,
                     val_value_t *, boolean, boolean, boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !valset, ERR_INT_NULL_PTR);
    if (interrupted) {
        *interrupted = FALSE;
    }
    // Every answer would come from get_cmd_line, which has no line to give in this engine.
    log_debug("\nfill_valset: no input line");
    return ERR_READ_FAILED;
}
