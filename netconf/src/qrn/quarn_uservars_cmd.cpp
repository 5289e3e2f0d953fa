/*
 * Handles one uservars command line: it parses the parameters into a value set, then clears, loads
 * or saves the global variables and logs the outcome. Clearing works on the queue directly, while
 * loading and saving go through the user-variables file functions. The value set is owned here and
 * freed before returning.
 */
#include "quarn_uservars_cmd.h"

#include "log.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "quarn_uservars.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "val.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

// The file a load or save names, or the setting when the parameter's text is empty.
const xmlChar *file_of(const val_value_t *parm, boolean *named) {
    *named = parm->v.str && *parm->v.str ? TRUE : FALSE;
    // The text stays owned by the parameter or the setting, so it must not be used after the value
    // set is freed.
    return *named ? parm->v.str : to_xml(get_uservars_file());
}

void clear_uservars(dlq_hdr_t *globalQ) {
    if (dlq_isEmpty(globalQ)) {
        log_info("\nNo global user variables found\n");
        return;
    }
    // Only variables of the global type are removed. The file is not rewritten here; it is just
    // marked as changed.
    var_clean_type_from_varQ(globalQ, VAR_TYP_GLOBAL);
    log_info("\nDeleted all global user variables from memory\n");
    (void)set_def_quarn_file_changed(QUARN_FILE_USERVARS, TRUE);
}

}  // namespace

status_t do_uservars(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !server_cb->runstack_context || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR || !valset) {
        val_free_value(valset);
        return res;
    }
    boolean named = FALSE;
    // The tests run in order, so clear wins over load and load over save if more than one is
    // present.
    if (val_find_child(valset, nullptr, to_xml("clear"))) {
        clear_uservars(&server_cb->runstack_context->globalQ);
    } else if (const val_value_t *load = val_find_child(valset, nullptr, to_xml("load"))) {
        const xmlChar *file = file_of(load, &named);
        // With no file named, the setting's path is passed and a missing file counts as success.
        res = load_uservars(server_cb, file, named);
        if (res != NO_ERR) {
            log_error("\nLoad global user variables from '%s' failed (%s)\n", C(file), status_text(res));
        } else {
            log_info("\nLoaded global user variables OK from '%s'\n", C(file));
        }
    } else if (const val_value_t *save = val_find_child(valset, nullptr, to_xml("save"))) {
        const xmlChar *file = file_of(save, &named);
        res = save_uservars(server_cb, file);
        // 2002: another program's newer file was left alone, as at shut-down.
        if (res != NO_ERR && res != INFO_OPERATION_CANCELED) {
            log_error("\nSave global user variables to '%s' failed (%s)\n", C(file), status_text(res));
        } else if (res == NO_ERR) {
            log_info("\nSaved global user variables OK to '%s'\n", C(file));
        }
    }
    val_free_value(valset);
    return res;
}
