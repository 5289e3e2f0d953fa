// The command registry: an hb_tree of the context's commands by name, and the table of the
// engine's built-in commands with their program-mode permissions.
#include "quarn_cmd.h"

#include <cstring>

#include "hb_tree.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmxmod_load.h"
#include "quarn_disabled.h"
#include "server_cb.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

// The module whose rpcs are the built-in commands. A command from a module of another name is
// marked custom, and only "custom-command" parameters that belong to this module are read.
constexpr const char *QUARN_MOD = "ravav-evu";

// The order of the registry tree. Keys are the bare command names without their module, so two
// modules cannot both register an rpc of the same name.
int32_t compare_names(const void *a, const void *b) {
    return xml_strcmp(static_cast<const xmlChar *>(a), static_cast<const xmlChar *>(b));
}

// The key is the record's own name, so the record goes and the key with it.
void free_entry(void *, void *datum) {
    free_quarn_command(static_cast<quarn_command_t *>(datum));
}

// Every built-in command runs through this until its own handler lands: refused, nothing sent.
status_t quarn_least_command(server_cb_t *, session_cb_t *, obj_template_t *, const xmlChar *, uint32_t) {
    return ERR_OPERATION_NOT_SUPPORTED;
}

// A custom command runs the script that belongs to it, through the handler the command layer
// installs; without one it is refused.
quarn_command_fn_t &custom_handler() {
    // One handler for the whole process, shared by all server contexts. The reference lets
    // set_custom_command_handler assign to it.
    static quarn_command_fn_t handler = nullptr;
    return handler;
}

status_t custom_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    // The registry stores custom_command and not the installed handler, so the handler is read at
    // each run. One installed or replaced after the commands were registered still takes effect.
    const quarn_command_fn_t handler = custom_handler();
    return handler ? handler(server_cb, session_cb, rpc, line, len) : ERR_OPERATION_NOT_SUPPORTED;
}

// The shell's permission of a row: fixed, or "kqshell-exec-ok" at registration.
enum flag_t : uint8_t { OFF, ON, KQ };

// The columns are the unconnected permission and then program modes 1, 2 and 3. Flags are used
// because the value behind KQ is known only at registration. The row {"cd", ON, ON, KQ, OFF} may
// run unconnected, is allowed in mode 1, follows the kqshell setting in mode 2 and is not allowed
// in mode 3.
struct builtin_row_t {
    const char *name;
    flag_t top_cmd;
    flag_t mode1_ok;
    flag_t mode2_ok;
    flag_t mode3_ok;
};

// In registration order; the last row is left out without "with-yanglib-cache".
constexpr builtin_row_t BUILTIN_COMMANDS[] = {
    {"action", OFF, ON, ON, ON},
    {"alias", ON, ON, ON, OFF},
    {"aliases", ON, ON, ON, OFF},
    {"auto-test", OFF, ON, OFF, OFF},
    {"cache", ON, ON, ON, ON},
    {"callhome-server", ON, ON, OFF, OFF},
    {"callhome-user", ON, ON, OFF, OFF},
    {"cd", ON, ON, KQ, OFF},
    {"clear", ON, ON, ON, OFF},
    {"config", OFF, ON, ON, OFF},
    {"connect", ON, ON, OFF, OFF},
    {"create", OFF, ON, ON, ON},
    {"delete", OFF, ON, ON, ON},
    {"delete-all", OFF, ON, ON, ON},
    {"elif", ON, ON, KQ, ON},
    {"else", ON, ON, KQ, ON},
    {"end", ON, ON, KQ, ON},
    {"eval", ON, ON, KQ, ON},
    {"eventlog", ON, ON, OFF, OFF},
    {"event-handler-cfg", ON, ON, OFF, OFF},
    {"event-handlers-cfg", ON, ON, OFF, OFF},
    {"exit", OFF, ON, ON, OFF},
    {"enable", ON, OFF, ON, OFF},
    {"enable-password", OFF, OFF, ON, OFF},
    {"fill", ON, ON, KQ, OFF},
    {"get-locks", OFF, ON, KQ, ON},
    {"get-walk", OFF, ON, ON, ON},
    {"refresh-library", ON, ON, OFF, OFF},
    {"group", ON, ON, OFF, OFF},
    {"help", ON, ON, ON, OFF},
    {"history", ON, ON, ON, OFF},
    {"if", ON, ON, KQ, ON},
    {"insert", OFF, ON, ON, ON},
    {"list", ON, ON, KQ, OFF},
    {"log-debug", ON, ON, KQ, ON},
    {"log-error", ON, ON, KQ, ON},
    {"log-info", ON, ON, KQ, ON},
    {"log-warn", ON, ON, KQ, ON},
    {"merge", OFF, ON, ON, ON},
    {"mgrload", ON, ON, ON, ON},
    {"nvsave", ON, ON, ON, ON},
    {"pwd", ON, ON, KQ, OFF},
    {"quit", ON, ON, ON, OFF},
    {"rawrpc", OFF, ON, OFF, OFF},
    {"recall", ON, ON, ON, OFF},
    {"record-test", ON, ON, OFF, OFF},
    {"release-locks", OFF, ON, KQ, ON},
    {"remove", OFF, ON, ON, ON},
    {"remove-all", OFF, ON, ON, ON},
    {"replace", OFF, ON, ON, ON},
    {"run", ON, ON, KQ, ON},
    {"run-shell", ON, ON, KQ, OFF},
    {"save", OFF, ON, ON, ON},
    {"session", ON, ON, OFF, OFF},
    {"session-cfg", ON, ON, OFF, OFF},
    {"sessions-cfg", ON, ON, OFF, OFF},
    {"sleep", ON, ON, KQ, OFF},
    {"user-cfg", ON, ON, OFF, OFF},
    {"users-cfg", ON, ON, OFF, OFF},
    {"device-cfg", ON, ON, OFF, OFF},
    {"devices-cfg", ON, ON, OFF, OFF},
    {"schema-server-cfg", ON, ON, OFF, OFF},
    {"schema-servers-cfg", ON, ON, OFF, OFF},
    {"sget", OFF, ON, ON, ON},
    {"sget-config", OFF, ON, ON, ON},
    {"sget-data", OFF, ON, ON, ON},
    {"show", ON, ON, ON, ON},
    {"start-rpc-timing", ON, ON, KQ, ON},
    {"start-session", ON, ON, OFF, OFF},
    {"start-timer", ON, ON, KQ, OFF},
    {"stop-rpc-timing", ON, ON, KQ, ON},
    {"stop-session", ON, ON, OFF, OFF},
    {"stop-timer", ON, ON, KQ, OFF},
    {"subscribe", OFF, ON, OFF, ON},
    {"terminal", ON, ON, ON, OFF},
    {"test-suite", ON, ON, OFF, OFF},
    {"unset", ON, ON, ON, ON},
    {"unsubscribe", OFF, ON, OFF, ON},
    {"update-config", OFF, ON, ON, ON},
    {"uservars", ON, ON, OFF, OFF},
    {"while", ON, ON, KQ, ON},
    {"xget", OFF, ON, ON, ON},
    {"xget-config", OFF, ON, ON, ON},
    {"xget-data", OFF, ON, ON, ON},
    {"yanglib-cache", ON, ON, ON, ON},
};
// register_builtin_commands leaves out the cache command by taking one off this count, so
// "yanglib-cache" must stay the last row and a new row goes before it.
constexpr size_t BUILTIN_COUNT = sizeof(BUILTIN_COMMANDS) / sizeof(BUILTIN_COMMANDS[0]);
// Stops the build when a row is added or lost without this number being changed as well.
static_assert(BUILTIN_COUNT == 85);

boolean flag_value(flag_t flag, boolean kqshell_exec_ok) {
    return flag == KQ ? kqshell_exec_ok : (flag == ON ? TRUE : FALSE);
}

// Few modules give custom commands, so the walk stays short.
status_t note_custom_module(server_cb_t *server_cb, qmx_module_t *mod) {
    // The queue keeps one back pointer per module however many commands it gives: "m:*" with ten
    // rpcs comes here ten times and adds one entry.
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&server_cb->cmd_modQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (ptr->node == mod) {
            return NO_ERR;
        }
    }
    qmx_backptr_t *ptr = qmx_new_backptr(mod);
    if (!ptr) {
        return ERR_OPERATION_FAILED;
    }
    // The queue owns the back pointer from here on; free_command_tree releases it.
    dlq_enque(&ptr->qhdr, &server_cb->cmd_modQ);
    return NO_ERR;
}

// A custom command is open to all three program modes, so top_cmd is the one permission that
// varies. The failure is logged here and also returned: the "*" walk ignores the status, a single
// named rpc passes it up.
status_t register_custom_command(server_cb_t *server_cb, qmx_module_t *mod, obj_template_t *rpc,
                                 boolean top_cmd) {
    const char *kind = top_cmd ? "top" : "session";
    const status_t res =
        new_quarn_command(server_cb, mod->name, obj_get_name(rpc), custom_command, top_cmd, TRUE, TRUE, TRUE);
    if (res != NO_ERR) {
        log_error("\nError: register custom %s command %s:%s failed (%s)", kind, to_char(mod->name),
                  to_char(obj_get_name(rpc)), status_text(res));
    } else {
        log_debug("\n Register custom %s command %s:%s OK", kind, to_char(mod->name),
                  to_char(obj_get_name(rpc)));
    }
    return res;
}

// One "custom-command" value: module:rpc, module:* or either with /S or /T. Works on its own
// copy of the value, cut at the separators.
status_t add_one_custom_command(server_cb_t *server_cb, xmlChar *spec, uint32_t program_mode) {
    // For "m:r/S" the cuts leave text as "m", rpcname as "r" and suffix as "S", all pointing into
    // spec, so spec must stay allocated until this function returns.
    char *text = reinterpret_cast<char *>(spec);
    char *colon = std::strchr(text, ':');
    if (!colon) {
        log_info("\nMissing module name in parameter");
        return ERR_INVALID_VALUE;
    }
    *colon = '\0';
    char *rpcname = colon + 1;
    // Without a suffix, program mode 2 registers a command that needs a connected session; the
    // other modes register one that may run unconnected.
    boolean top_cmd = program_mode != 2 ? TRUE : FALSE;
    if (char *slash = std::strchr(rpcname, '/')) {
        *slash = '\0';
        const char *suffix = slash + 1;
        if (std::strcmp(suffix, "S") == 0) {
            top_cmd = FALSE;
        } else if (std::strcmp(suffix, "T") != 0) {
            // The suffix must be exactly one of the two letters. An empty one, as in "m:r/", is
            // refused too, before a module is looked up or loaded.
            return ERR_INVALID_VALUE;
        }
    }
    // A module already in the library is used as it is; loading is tried only when the look-up
    // finds none.
    qmx_module_t *mod = qmx_find_module(to_xml(text), nullptr);
    if (!mod) {
        const status_t res = qmxmod_load_module(to_xml(text), nullptr, nullptr, &mod);
        if (res != NO_ERR) {
            return res;
        }
        // A load that succeeds without handing back a module ends here quietly, since the code
        // below uses mod unchecked.
        if (!mod) {
            return NO_ERR;
        }
    }
    // The star registers the module's visible rpcs and answers success even when there are none.
    // Hidden ones are passed over here, while an rpc given by name below is not tested for being
    // hidden.
    if (std::strcmp(rpcname, "*") == 0) {
        for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
            // One rpc that cannot be registered leaves the others registered.
            if (obj_is_rpc(obj) && !obj_is_hidden(obj) && !obj_is_hidden_from_cli(obj)) {
                (void)register_custom_command(server_cb, mod, obj, top_cmd);
            }
        }
        return NO_ERR;
    }
    // The look-up can also find a top-level object that is not an rpc; such a name is refused like
    // an unknown one.
    obj_template_t *rpc = obj_find_template_top(mod, mod->name, to_xml(rpcname));
    if (!rpc || !obj_is_rpc(rpc)) {
        log_error("\nError: RPC '%s' not found in module '%s'", rpcname, text);
        return ERR_DEFINITION_NOT_FOUND;
    }
    return register_custom_command(server_cb, mod, rpc, top_cmd);
}

}  // namespace

void set_custom_command_handler(quarn_command_fn_t handler) {
    custom_handler() = handler;
}

status_t create_command_tree(server_cb_t *server_cb) {
    if (!server_cb) {
        return ERR_MISSING_PARAMETER;
    }
    // A second registry is refused because replacing the pointer would lose the first tree with
    // its records.
    if (server_cb->cmdtree) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    server_cb->cmdtree = hb_tree_new(compare_names, free_entry);
    if (!server_cb->cmdtree) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The queue is set up only once the tree exists, so a non-null cmdtree also tells that
    // cmd_modQ may be used. free_command_tree relies on this.
    dlq_createSQue(&server_cb->cmd_modQ);
    return NO_ERR;
}

void free_command_tree(server_cb_t *server_cb) {
    if (!server_cb || !server_cb->cmdtree) {
        return;
    }
    hb_tree_free(server_cb->cmdtree);
    // With the pointer cleared, a second call returns at the top and create_command_tree may build
    // a new registry.
    server_cb->cmdtree = nullptr;
    // Only a borrowed pointer to the module, so it is cleared and not freed.
    server_cb->command_mod = nullptr;
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(&server_cb->cmd_modQ)) {
        qmx_free_backptr(ptr);
    }
}

status_t new_quarn_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *qrn_command_name,
                           quarn_command_fn_t command_fn, boolean top_cmd, boolean mode1_ok, boolean mode2_ok,
                           boolean mode3_ok) {
    QMX_RET_IF_MISSING(!server_cb || !module || !qrn_command_name || !command_fn, ERR_MISSING_PARAMETER);
    QMX_RET_IF_MISSING(!server_cb->cmdtree, ERR_INT_WRONG_INIT_SEQUENCE);
    // Asked before the module is looked up, so a name already taken answers 224 even when the
    // module given does not exist. A custom rpc that shares a name with a registered built-in
    // command ends here.
    if (find_quarn_command(server_cb, qrn_command_name)) {
        log_error("\nError: '%s' command already registered\n", to_char(qrn_command_name));
        return ERR_DUPLICATE_ENTRY;
    }
    qmx_module_t *mod = qmx_find_module(module, nullptr);
    if (!mod) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Asked before the rpc is looked up: a disabled command's rpc may be marked disabled too,
    // which hides it from the look-up, and a disabled command must not stop start-up.
    if (is_a_disabled_command(server_cb, qmx_get_mod_xmlprefix(mod), qrn_command_name)) {
        log_debug("\nThe %s command is not available\n", to_char(qrn_command_name));
        return NO_ERR;
    }
    obj_template_t *rpc = obj_find_template_top(mod, mod->name, qrn_command_name);
    if (!rpc || !obj_is_rpc(rpc)) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // For a built-in command this module was already found above; the test matters for a custom
    // command, whose own module may be loaded without the engine's.
    if (!qmx_find_module(to_xml(QUARN_MOD), nullptr)) {
        return ERR_OPERATION_FAILED;
    }
    auto *command = static_cast<quarn_command_t *>(qmx_mem_zalloc(sizeof(quarn_command_t)));
    if (!command) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The tree uses this copy as its key, so it must live as long as the record and must not be
    // changed while the record is registered.
    command->name = xml_strdup(qrn_command_name);
    if (!command->name) {
        free_quarn_command(command);
        return ERR_INT_MALLOC_FAILED;
    }
    command->rpc = rpc;
    command->top_cmd = top_cmd;
    command->mode1_ok = mode1_ok;
    command->mode2_ok = mode2_ok;
    command->mode3_ok = mode3_ok;
    // Decided by the rpc's module alone, not by the handler passed in.
    command->custom = xml_strcmp(mod->name, to_xml(QUARN_MOD)) != 0 ? TRUE : FALSE;
    command->command_fn = command_fn;
    bool inserted = false;
    // The insert returns the place for the record, which is filled in below. When inserted is
    // false the place belongs to another entry and must not be overwritten, so the new record is
    // freed instead.
    void **slot = hb_tree_insert(server_cb->cmdtree, command->name, &inserted);
    if (!slot || !inserted) {
        free_quarn_command(command);
        log_error("\nError: add command failed (%s)", status_text(ERR_DUPLICATE_ENTRY));
        return ERR_DUPLICATE_ENTRY;
    }
    *slot = command;
    // The tree owns the record now, so a failure to note the module is returned without freeing
    // it.
    if (command->custom) {
        return note_custom_module(server_cb, mod);
    }
    // The first built-in command sets this, and later ones leave it. A custom command has already
    // returned above.
    if (!server_cb->command_mod) {
        server_cb->command_mod = mod;
    }
    return NO_ERR;
}

// The record stays the registry's: callers must not free it, and it is valid until
// free_command_tree.
quarn_command_t *find_quarn_command(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !server_cb->cmdtree || !name, nullptr);
    return static_cast<quarn_command_t *>(hb_tree_search(server_cb->cmdtree, name));
}

// For records outside the tree, or as the tree's own clean-up. Freeing a registered record
// directly would leave its entry with a dangling key. The rpc is left alone because it belongs to
// its module.
void free_quarn_command(quarn_command_t *command) {
    if (!command) {
        return;
    }
    qmx_mem_free(command->name);
    qmx_mem_free(command);
}

status_t register_builtin_commands(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    const size_t count = server_cb->with_yanglib_cache ? BUILTIN_COUNT : BUILTIN_COUNT - 1;
    // The setting is read once and its result is copied into each record, so changing it after
    // start-up does not alter commands already registered.
    const boolean kq = server_cb->kqshell_exec_ok;
    for (size_t i = 0; i < count; i++) {
        const builtin_row_t &row = BUILTIN_COMMANDS[i];
        const status_t res = new_quarn_command(
            server_cb, to_xml(QUARN_MOD), to_xml(row.name), quarn_least_command, flag_value(row.top_cmd, kq),
            flag_value(row.mode1_ok, kq), flag_value(row.mode2_ok, kq), flag_value(row.mode3_ok, kq));
        if (res != NO_ERR) {
            // Rows registered before the failing one stay in the tree until the tree is freed.
            return res;
        }
    }
    return NO_ERR;
}

status_t add_custom_command(server_cb_t *server_cb, val_value_t *cli_valset, uint32_t program_mode) {
    QMX_RET_IF_MISSING(!server_cb, NO_ERR);
    if (!cli_valset) {
        return NO_ERR;
    }
    // Every child is looked at: the values of the leaf-list keep their order among the others.
    for (val_value_t *parm = val_get_first_child(cli_valset); parm; parm = val_get_next_child(parm)) {
        // Both name and module must match, so a parameter of the same name that belongs to another
        // module is passed over.
        if (xml_strcmp(parm->name, to_xml("custom-command")) != 0 ||
            xml_strcmp(val_get_mod_name(parm), to_xml(QUARN_MOD)) != 0) {
            continue;
        }
        const xmlChar *value = parm->v.str ? parm->v.str : to_xml("");
        log_debug2("\nStart add custom command '%s'", to_char(value));
        // Parsing cuts the text in place, so it gets a copy and the error message below can still
        // show the value as it was given.
        xmlChar *spec = xml_strdup(value);
        const status_t res =
            spec ? add_one_custom_command(server_cb, spec, program_mode) : ERR_INT_MALLOC_FAILED;
        qmx_mem_free(spec);
        if (res != NO_ERR) {
            log_error("\nError: add custom-command '%s' failed (%s)", to_char(value), status_text(res));
        }
    }
    return NO_ERR;
}
