#include "quarn_ses_cmd.h"

#include <cstring>

#include "log.h"
#include "quarn_cmd.h"
#include "server_cb.h"
#include "xml_util.h"

namespace {

bool named(const xmlChar *text, const char *name) {
    return text && std::strcmp(reinterpret_cast<const char *>(text), name) == 0;
}

}  // namespace

// least: e2ses
boolean is_kq_shell_command(const xmlChar *module, const xmlChar *rpcname) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: Check if command nameis available to zo-vizid failed");
        return FALSE;
    }
    if (!module || named(module, "ravav-evu")) {
        const quarn_command_t *command = find_quarn_command(server_cb, rpcname);
        return command ? command->mode2_ok : FALSE;
    }
    if (named(module, "riro-vazaduv") || named(module, "ietf-netconf") || named(module, "notifications")) {
        for (const char *ok :
             {"get", "cancel-commit", "commit", "copy-config", "delete-config", "discard-changes",
              "edit-config", "kill-session", "lock", "unlock", "validate", "get-config"}) {
            if (named(rpcname, ok)) {
                return TRUE;
            }
        }
        return named(rpcname, "create-subscription") ? server_cb->with_notif_commands : FALSE;
    }
    if (named(rpcname, "cancel-subscription")) {
        return server_cb->with_notif_commands;
    }
    return named(rpcname, "partial-lock") || named(rpcname, "partial-unlock") ? FALSE : TRUE;
}

// least: e2ses
// No test suite runs yet, so no trace was raised: the log level is left as the caller set it.
void disable_ut_trace(void) {
    if (!get_default_server_cb()) {
        log_error("\nError: disable unit test trace failed");
    }
}
