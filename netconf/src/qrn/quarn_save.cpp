/*
 * Saves a session's configuration by a commit, a copy of running to startup, or both, depending on
 * the target the server lets clients edit and on whether it has a distinct startup. When both are
 * needed they are split over two replies: the commit goes out first and the session's command mode
 * records that a copy is still due, which finish_save_after_commit then sends. The autosave
 * switches can hold back the copy but not the commit. The explicit non-volatile save goes straight
 * to the copy and asks neither switch.
 */
#include "quarn_save.h"

#include <cstring>

#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "quarn_dispatch.h"
#include "quarn_parse.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "xml_val.h"

namespace {

// Configure mode and the auto-test save on their own: their notes are for debugging only.
bool quiet(const session_cb_t *session_cb) {
    return session_cb->config_mode || session_cb->command_mode == CMD_MODE_AUTOTEST;
}

// The text goes through "%s", so a percent sign in it is not read as a format.
void log_note(bool debug_only, const char *text) {
    if (debug_only) {
        log_debug("%s", text);
    } else {
        log_info("%s", text);
    }
}

bool distinct_startup(const mgr_scb_t *mscb) {
    return mscb->starttyp == MGR_START_STARTUP;
}

constexpr const char *NO_DISTINCT_SAVE = "\nNo distinct save operation needed for this server";
constexpr const char *NO_NVSAVE = "\nNo auto save operation when autonvsave is false.";
constexpr const char *NO_CONFIG_AUTOSAVE =
    "\nNo auto save operation in config mode when config_autosave is false.";

// "commit" as a command line; once it went, a server with a distinct startup gets the copy when
// the commit's reply comes (command mode 15, the mode before it remembered).
status_t run_commit(server_cb_t *server_cb, session_cb_t *session_cb, bool then_copy) {
    // A local array gives the command runner writable text, which a string literal would not.
    char line[] = "commit";
    const status_t res = run_session_command(server_cb, session_cb, to_xml(line), FALSE, TRUE);
    if (res != NO_ERR) {
        return res;
    }
    if (then_copy) {
        // The mode is changed only after the command was sent, so a failed commit leaves no copy
        // pending. The old mode must be stored before it is overwritten: a session in
        // CMD_MODE_NORMAL ends with next_command_mode normal and command_mode CMD_MODE_SAVE.
        session_cb->next_command_mode = session_cb->command_mode;
        session_cb->command_mode = CMD_MODE_SAVE;
    }
    return NO_ERR;
}

// The copy step of a save, under the save switches.
status_t copy_step(server_cb_t *server_cb, session_cb_t *session_cb) {
    // The config-mode switch counts only in configure mode, the non-volatile one in both modes. A
    // copy that is switched off returns NO_ERR, so the caller sees no failure.
    if (session_cb->config_mode && !get_config_autosave()) {
        log_debug("%s", NO_CONFIG_AUTOSAVE);
        return NO_ERR;
    }
    if (!get_autonvsave()) {
        log_debug("%s", NO_NVSAVE);
        return NO_ERR;
    }
    const status_t res = send_copy_config_save(server_cb, session_cb);
    if (res != NO_ERR) {
        log_error("\nError: send copy-config failed (%s)", status_text(res));
    }
    return res;
}

status_t nothing_to_save(const session_cb_t *session_cb) {
    log_note(quiet(session_cb), NO_DISTINCT_SAVE);
    // This status tells a skipped save from a finished one; do_save turns it into NO_ERR for the
    // command line.
    return INFO_OPERATION_SKIPPED;
}

}  // namespace

status_t add_datastore_parm(val_value_t *reqdata, obj_template_t *input, const char *parm,
                            const char *datastore) {
    QMX_RET_IF_MISSING(!reqdata || !input || !parm || !datastore, ERR_INT_NULL_PTR);
    obj_template_t *parmobj = obj_find_child(input, obj_get_mod_name(input), to_xml(parm));
    if (!parmobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Builds a parameter with an empty element inside, such as <target><startup/></target>.
    // Nothing is attached to reqdata until both nodes exist, so a failure leaves the request as it
    // was.
    val_value_t *holder = xml_val_new_struct(obj_get_name(parmobj), obj_get_nsid(parmobj));
    val_value_t *leaf = holder ? xml_val_new_empty(to_xml(datastore), obj_get_nsid(parmobj)) : nullptr;
    if (!leaf) {
        val_free_value(holder);
        return ERR_INT_MALLOC_FAILED;
    }
    // The child is the first argument and the parent the second. After these two calls reqdata
    // owns both nodes.
    val_add_child(leaf, holder);
    val_add_child(holder, reqdata);
    return NO_ERR;
}

status_t send_copy_config_save(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    log_note(quiet(session_cb), "\nSaving configuration to non-volatile storage");
    qmx_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc = mod ? obj_find_template_top(mod, mod->name, to_xml("copy-config")) : nullptr;
    obj_template_t *input = rpc ? obj_find_child(rpc, mod->name, to_xml("input")) : nullptr;
    if (!input) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (!reqdata) {
        log_error("\nError allocating a new RPC request");
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(reqdata, rpc);
    // The target goes in before the source, the order in which the NETCONF schema defines them for
    // copy-config.
    status_t res = add_datastore_parm(reqdata, input, "target", "startup");
    if (res == NO_ERR) {
        res = add_datastore_parm(reqdata, input, "source", "running");
    }
    if (res != NO_ERR) {
        if (res == ERR_INT_MALLOC_FAILED) {
            log_error("\nError allocating a new RPC request");
        }
        // Until the request is handed to the sender it belongs to this function, so a failed
        // parameter has to release it here.
        val_free_value(reqdata);
        return res;
    }
    // The sender frees the value on every failure and gives 274 for a session gone.
    res = send_rpc_request_ex(server_cb, session_cb, rpc, reqdata);
    if (res == NO_ERR) {
        quarn_ut_check_req(server_cb, session_cb, nullptr);
    }
    return res;
}

status_t do_save_ex(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (!mscb) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    const bool startup = distinct_startup(mscb);
    const bool autotest = session_cb->command_mode == CMD_MODE_AUTOTEST;
    switch (static_cast<uint32_t>(mscb->targtyp)) {
        case MGR_TARGET_NONE:
            log_warn("\nWarning: No writable targets supported on this server");
            return INFO_OPERATION_SKIPPED;
        case MGR_TARGET_CANDIDATE:
            // The commit is sent with or without a distinct startup, which decides only about the
            // later copy. In auto-test mode no copy follows, so the command mode is not changed.
            return run_commit(server_cb, session_cb, startup && !autotest);
        case MGR_TARGET_RUNNING:
            return startup && !autotest ? copy_step(server_cb, session_cb) : nothing_to_save(session_cb);
        case MGR_TARGET_CAND_RUNNING:
            // Until the capability report names the default target, edits go to candidate: so
            // does the save.
            if (!session_cb->default_target || std::strcmp(session_cb->default_target, "candidate") == 0) {
                return run_commit(server_cb, session_cb, startup);
            }
            // Another default target, such as "running", means the edits are already in running:
            // no commit is needed and only the copy to startup can remain.
            return startup ? copy_step(server_cb, session_cb) : nothing_to_save(session_cb);
        case QRN_TARGET_LOCAL_FILE:
        case QRN_TARGET_REMOTE_FILE:
            log_error("Error: Local URL target not supported");
            return INFO_OPERATION_SKIPPED;
        default:
            log_error("Error: Internal target not set");
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

status_t finish_save_after_commit(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (!mscb) {
        QMX_INTERNAL_ERROR();
        return ERR_INT_INVALID_VALUE;
    }
    if (!distinct_startup(mscb)) {
        log_debug("%s", NO_DISTINCT_SAVE);
        return NO_ERR;
    }
    static constexpr const char *FINAL_STEP = "\nFinal step saving configuration to non-volatile storage";
    // The switches are read when the commit is done, not when the save began, so a change made in
    // between takes effect.
    const bool autosave = get_config_autosave();
    const bool nvsave = get_autonvsave();
    if (session_cb->config_mode) {
        if (!autosave || !nvsave) {
            // Names the switch that stopped the copy. With both off the config-mode note is
            // logged; with only autonvsave off it is the other one.
            log_debug("%s", autosave ? NO_NVSAVE : NO_CONFIG_AUTOSAVE);
            return NO_ERR;
        }
        log_debug("%s", FINAL_STEP);
    } else {
        if (!nvsave) {
            log_debug("%s", NO_NVSAVE);
            return NO_ERR;
        }
        log_note(session_cb->command_mode != CMD_MODE_NORMAL, FINAL_STEP);
    }
    const status_t res = send_copy_config_save(server_cb, session_cb);
    if (res != NO_ERR) {
        log_error("\nError: send copy-config failed (%s)", status_text(res));
    }
    return res;
}

status_t do_save(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // Parses what follows the command name only to catch bad input: the values are thrown away,
    // but a parse error stops the save before anything is sent. The offset len must not go past
    // the end of line.
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    res = do_save_ex(server_cb, session_cb);
    // Having nothing to save is no error for the user, so only real failures are passed on.
    return res == INFO_OPERATION_SKIPPED ? NO_ERR : res;
}

status_t do_nvsave(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // Nothing saved must not read as a save done.
    if (!session_cb_connected(session_cb)) {
        log_info("\nNot connected, cannot save");
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    val_free_value(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    if (!mscb) {
        return ERR_OPERATION_FAILED;
    }
    // Unlike do_save, this sends no commit, so candidate edits not yet committed are not part of
    // the copy. A server without a distinct startup gets an error here, where do_save would skip
    // the copy.
    if (distinct_startup(mscb)) {
        return send_copy_config_save(server_cb, session_cb);
    }
    log_error("\nError: server does not support distinct startup");
    return ERR_OPERATION_FAILED;
}
