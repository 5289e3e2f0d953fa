/*
 * Applies the command lists to the modules a session has loaded, and tells the list code whether
 * the current session is in configure mode. The disable functions add records for fixed sets of
 * commands, depending on the program mode and the engine's variables. Two others walk the rpcs of
 * the session's modules through for_each_session_rpc: one turns existing records into marks, the
 * other disables server commands wholesale. quarn_disabled_session_init has to run before the
 * configure-mode exception can take effect.
 */
#include "quarn_disabled_ses.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_pred.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_modcheck.h"
#include "qrn_module.h"
#include "quarn_disabled.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "xml_util.h"

namespace {

constexpr const char *COMMAND_MODULE = "ravav-evu";
constexpr const char *NETCONF_MODULE = "riro-vazaduv";
constexpr const char *NETCONF_PREFIX = "nc";
constexpr uint32_t TARGET_CANDIDATE = 1;

// The session looked at is the context's current one, not one a caller may be working on; with no
// current session the answer is false.
boolean current_session_in_config_mode(server_cb_t *server_cb) {
    return server_cb->cur_session && server_cb->cur_session->config_mode ? TRUE : FALSE;
}

// Each rpc of each module of the session's list, with its module's XML prefix.
template <typename Visit>
status_t for_each_session_rpc(session_cb_t *session_cb, Visit &&visit) {
    // A list entry may have no module and is then passed over. The first status other than NO_ERR
    // from the visitor ends the whole walk, leaving later rpcs unvisited.
    for (auto *ptr = dlq_firstRec<modptr_t>(&session_cb->modptrQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (!ptr->mod) {
            continue;
        }
        const xmlChar *prefix = qmx_get_mod_xmlprefix(ptr->mod);
        for (auto *obj = dlq_firstRec<obj_template_t>(&ptr->mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
            if (!obj_is_rpc(obj)) {
                continue;
            }
            if (status_t res = visit(obj, prefix); res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

}  // namespace

void quarn_disabled_session_init(void) {
    set_disabled_config_mode_probe(current_session_in_config_mode);
}

status_t disable_edit_commands(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_MISSING_PARAMETER);
    qmx_module_t *command_mod = qmx_find_module(to_xml(COMMAND_MODULE), nullptr);
    qmx_module_t *netconf_mod = qrn_find_module(server_cb, session_cb, to_xml(NETCONF_MODULE));
    // Both modules are looked up before anything is recorded, so a missing one leaves the list
    // untouched.
    if (!command_mod || !netconf_mod) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    const xmlChar *command_prefix = qmx_get_mod_xmlprefix(command_mod);
    for (const char *name :
         {"create", "merge", "remove", "replace", "delete", "remove-all", "insert", "delete-all", "nvsave"}) {
        if (status_t res = new_cli_disabled_command_cb(server_cb, to_xml(name), command_prefix, TRUE);
            res != NO_ERR) {
            return res;
        }
    }
    const xmlChar *netconf_prefix = qmx_get_mod_xmlprefix(netconf_mod);
    // These are the names is_a_disabled_command lets through in configure mode, so the records
    // block them only outside it.
    for (const char *name :
         {"edit-config", "copy-config", "delete-config", "cancel-commit", "commit", "discard-changes"}) {
        if (status_t res = new_cli_disabled_command_cb(server_cb, to_xml(name), netconf_prefix, TRUE);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t disable_shell_commands(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_MISSING_PARAMETER);
    const quarn_vars_t *vars = get_quarn_vars();
    // In any other program mode nothing is disabled, whatever the variables say.
    if (server_cb->program_mode != 2) {
        return NO_ERR;
    }
    if (vars->with_enable_mode) {
        if (status_t res = disable_builtin_command(server_cb, to_xml("enable-password")); res != NO_ERR) {
            return res;
        }
    }
    return vars->restrict_edit_mode ? disable_edit_commands(server_cb, session_cb) : NO_ERR;
}

void check_server_commands_forced_disabled(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    (void)for_each_session_rpc(session_cb, [&](obj_template_t *rpc, const xmlChar *prefix) {
        const xmlChar *name = obj_get_name(rpc);
        // Disabled is tested first, so a command on both lists is marked disabled only.
        if (is_a_disabled_command(server_cb, prefix, name)) {
            obj_force_disabled(rpc);
        } else if (is_a_hidden_command(server_cb, prefix, name)) {
            obj_force_hidden(rpc);
        }
        return NO_ERR;
    });
}

status_t check_cli_server_commands_disabled(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_MISSING_PARAMETER);
    // With server_commands set the server's rpcs stay usable and nothing is recorded.
    if (server_cb->server_commands) {
        return NO_ERR;
    }
    return for_each_session_rpc(session_cb, [&](obj_template_t *rpc, const xmlChar *prefix) {
        // The operations under the NETCONF prefix are kept, as they are not commands added by
        // another module.
        if (prefix && xml_strcmp(prefix, to_xml(NETCONF_PREFIX)) == 0) {
            return NO_ERR;
        }
        // Marked before it is recorded: a record that cannot be made leaves the rpc unusable.
        obj_force_disabled(rpc);
        // When the list already disables the command, perhaps through a record without a module,
        // no second record is added.
        const xmlChar *name = obj_get_name(rpc);
        return is_a_disabled_command(server_cb, prefix, name)
                   ? NO_ERR
                   : new_cli_disabled_command_cb(server_cb, name, prefix, TRUE);
    });
}

boolean need_config_commit_cmd(const session_cb_t *session_cb) {
    // Both conditions are needed: with the mode on but a default target other than the candidate,
    // the answer is false.
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->session_vars.config_commit_mode && session_cb->default_target_id == TARGET_CANDIDATE
               ? TRUE
               : FALSE;
}
