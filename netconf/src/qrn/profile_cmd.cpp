/*
 * Carries out clear, load, save and list for a kind of saved profile, taking its words, counts and
 * functions from a profile_cmd_t. The handler body parses the line into a valset,
 * profile_list_command picks one action from it, and a helper runs that action and reports the
 * outcome. A save also records the file it wrote in the context field that the table points to,
 * and profile_list_source reads that field for the listings.
 */
#include "profile_cmd.h"

#include "log.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "server_cb.h"
#include "session_cb.h"
#include "xml_util.h"

namespace {

// The file a load or save names: the parameter's text, or the configured file when it is empty.
const xmlChar *file_of(const profile_cmd_t *cmd, const xmlChar *value) {
    return value && *value ? value : to_xml(cmd->default_file());
}

// The count is tested before the sessions, so clearing an empty list succeeds even while a session
// is connected.
status_t clear_list(server_cb_t *server_cb, const profile_cmd_t *cmd, uint32_t count) {
    if (count == 0) {
        log_info("\nNo saved %s found\n", cmd->plural);
        return NO_ERR;
    }
    if (any_session_connected(server_cb)) {
        log_error("\nError: %s(s) active, cannot clear all %s\n", cmd->what, cmd->plural);
        return ERR_RESOURCE_IN_USE;
    }
    log_info("\nDeleting %u saved %s\n", count, cmd->plural);
    cmd->clear(server_cb);
    (void)set_def_quarn_file_changed(cmd->kind, TRUE);
    return NO_ERR;
}

status_t load_list(server_cb_t *server_cb, const profile_cmd_t *cmd, const xmlChar *value) {
    const xmlChar *file = file_of(cmd, value);
    // The file was asked for by command, so it must exist: one that cannot be opened is reported
    // as a failed load.
    const status_t res = cmd->load(server_cb, file, TRUE);
    if (res != NO_ERR) {
        log_error("\nLoad %s from '%s' failed (%s)\n", cmd->plural, to_char(file), status_text(res));
    } else {
        log_info("\nLoaded saved %s OK from '%s'\n", cmd->plural, to_char(file));
    }
    return res;
}

status_t save_list(server_cb_t *server_cb, const profile_cmd_t *cmd, const xmlChar *value, uint32_t count) {
    const xmlChar *file = file_of(cmd, value);
    status_t res = cmd->save(server_cb, file);
    if (res != NO_ERR) {
        // Another program's newer file is left alone on purpose.
        if (res != INFO_OPERATION_CANCELED) {
            log_error("\nSave %s to '%s' failed (%s)\n", cmd->plural, to_char(file), status_text(res));
        }
        return res;
    }
    if (count) {
        log_info("\nSaved %u %s OK to '%s'\n", count, cmd->plural, to_char(file));
    } else {
        log_info("\nSaved empty %s file OK to '%s'\n", cmd->plural, to_char(file));
    }
    // A reference to the context's own field, picked by the table's member pointer, so the
    // assignment below changes server_cb itself.
    xmlChar *&source = server_cb->*cmd->source;
    if (!source || xml_strcmp(source, file) != 0) {
        // Copied before the old name is freed, so running out of memory leaves the old name valid.
        // After a save to b.conf with a.conf recorded, a failed copy keeps a.conf as the source,
        // although b.conf is already written.
        xmlChar *copy = xml_strdup(file);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        qmx_mem_free(source);
        source = copy;
    }
    return NO_ERR;
}

}  // namespace

// One action runs per call, in the order clear, load, save, and a listing when none is given. With
// both clear and save in the valset, the save is ignored.
status_t profile_list_command(server_cb_t *server_cb, const profile_cmd_t *cmd, const val_value_t *valset) {
    QMX_RET_IF_MISSING(!server_cb || !cmd, ERR_MISSING_PARAMETER);
    // Taken before the action, as clear_list and save_list need it for their messages.
    const uint32_t count = cmd->count(server_cb);
    status_t res = NO_ERR;
    if (profile_param(valset, "clear")) {
        res = clear_list(server_cb, cmd, count);
    } else if (const val_value_t *load = profile_param(valset, "load")) {
        res = load_list(server_cb, cmd, load->v.str);
    } else if (const val_value_t *save = profile_param(valset, "save")) {
        res = save_list(server_cb, cmd, save->v.str, count);
    } else {
        cmd->show_all(server_cb, profile_param_help_mode(valset));
    }
    log_info_append("\n");
    return res;
}

const char *profile_list_source(server_cb_t *server_cb, const profile_cmd_t *cmd, boolean read) {
    QMX_RET_IF_MISSING(!server_cb || !cmd, "memory");
    // The read flag decides first: until a file has been read the answer is "memory", even when an
    // earlier save recorded a name.
    if (!read) {
        return "memory";
    }
    const xmlChar *source = server_cb->*cmd->source;
    return source ? to_char(source) : cmd->default_file();
}

status_t run_profile_list_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                                  const xmlChar *line, uint32_t len, const profile_cmd_t *cmd) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line || !cmd, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == NO_ERR) {
        res = profile_list_command(server_cb, cmd, valset);
    }
    // Reached after a failed parse as well, so whatever get_valset returned is released on both
    // paths.
    val_free_value(valset);
    return res;
}
