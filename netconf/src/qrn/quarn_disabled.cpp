/*
 * Keeps the lists of disabled and hidden commands and answers whether a command is on one of them.
 * Texts of the form "[prefix:]name" are checked and split by one_cli_disabled_command, and
 * new_cli_disabled_command_cb turns the parts into a record at the end of either list; the queries
 * then scan a list for the first match. Besides the records, rpcs of the command module can carry
 * a forced mark, which the start-up functions set. The lists belong to the server context, while
 * the configure-mode probe is one pointer for the whole process.
 */
#include "quarn_disabled.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_str.h"
#include "server_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

constexpr const char *COMMAND_MODULE = "ravav-evu";

// While this is null, is_a_disabled_command makes no exception for configure mode.
quarn_config_mode_probe_t config_mode_probe = nullptr;

// Configure mode sends these itself, so a session in configure mode keeps them whatever the
// lists say.
boolean config_mode_command(const xmlChar *name) {
    for (const char *kept :
         {"edit-config", "copy-config", "delete-config", "cancel-commit", "commit", "discard-changes"}) {
        if (xml_strcmp(name, to_xml(kept)) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// First record of the list with that name whose module is none or the given one; a null module
// asks for the name in any module.
boolean list_matches(const dlq_hdr_t *list, const xmlChar *module, const xmlChar *name) {
    // A record "nc:commit" matches commit asked with prefix "nc" or with a null prefix, but not
    // with "ex"; a record "commit" without a module matches all three.
    for (auto *rec = dlq_firstRec<quarn_disabled_cmd_t>(list); rec; rec = dlq_nextRec(rec)) {
        if (xml_strcmp(rec->name, name) == 0 &&
            (!rec->module || !module || xml_strcmp(rec->module, module) == 0)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Records (module, name) of the command module as disabled and marks its rpc so.
status_t disable_command_rpc(server_cb_t *server_cb, qmx_module_t *mod, const char *name) {
    // Recording comes first, so a failure leaves the rpc unmarked and the caller sees the error.
    // The module's prefix goes into the record, which keeps commands of the same name in other
    // modules out of it.
    if (status_t res = new_cli_disabled_command_cb(server_cb, to_xml(name), qmx_get_mod_xmlprefix(mod), TRUE);
        res != NO_ERR) {
        return res;
    }
    // A name the module does not define is no error: the record stays and only the mark is left
    // out.
    if (obj_template_t *rpc = obj_find_template_top(mod, mod->name, to_xml(name)); rpc && obj_is_rpc(rpc)) {
        obj_force_disabled(rpc);
    }
    return NO_ERR;
}

// Each value of the leaf-list into one list; the first failure is returned.
status_t record_values(server_cb_t *server_cb, val_value_t *valset, const char *parm, boolean disabled) {
    // Values recorded before a bad one stay on the list; nothing is rolled back.
    for (val_value_t *val = val_find_child(valset, nullptr, to_xml(parm)); val;
         val = val_next_child_same(val)) {
        if (status_t res = one_cli_disabled_command(server_cb, val->v.str, disabled); res != NO_ERR) {
            log_error("\nError: invalid %s value '%s' (%s)\n", parm, val->v.str ? to_char(val->v.str) : "",
                      status_text(res));
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t new_cli_disabled_command_cb(server_cb_t *server_cb, const xmlChar *name, const xmlChar *module,
                                     boolean disabled) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_MISSING_PARAMETER);
    // Zeroed memory lets free_disabled_command_cb take a half-filled record, since texts not yet
    // copied are null.
    auto *rec = static_cast<quarn_disabled_cmd_t *>(qmx_mem_zalloc(sizeof(quarn_disabled_cmd_t)));
    if (!rec) {
        return ERR_INT_MALLOC_FAILED;
    }
    rec->name = xml_strdup(name);
    if (module) {
        rec->module = xml_strdup(module);
    }
    // A failed copy of the module must not pass as a null module: that record would match the name
    // in every module instead of the one asked for.
    if (!rec->name || (module && !rec->module)) {
        free_disabled_command_cb(rec);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&rec->qhdr, disabled ? &server_cb->disabled_cmdQ : &server_cb->hidden_cmdQ);
    return NO_ERR;
}

void free_disabled_command_cb(quarn_disabled_cmd_t *rec) {
    QMX_VOID_QUIET_IF_MISSING(!rec);
    qmx_mem_free(rec->module);
    qmx_mem_free(rec->name);
    qmx_mem_free(rec);
}

void cli_disable_commands_cleanup(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // Each record is taken off its list before it is freed, so both lists end up empty and a
    // second call finds nothing to do.
    for (dlq_hdr_t *list : {&server_cb->disabled_cmdQ, &server_cb->hidden_cmdQ}) {
        while (auto *rec = dlq_dequeRec<quarn_disabled_cmd_t>(list)) {
            free_disabled_command_cb(rec);
        }
    }
}

status_t one_cli_disabled_command(server_cb_t *server_cb, const xmlChar *text, boolean disabled) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    if (!text || !*text) {
        return ERR_INVALID_VALUE;
    }
    // For "nc:commit" the scan stops at offset 2, giving a prefix of length 2 and the name
    // "commit". Without a colon it runs to the end of the text, and the whole text is a name for
    // any module.
    const xmlChar *colon = text;
    while (*colon && *colon != ':') {
        ++colon;
    }
    if (!*colon) {
        return qmx_valid_name2(text) ? new_cli_disabled_command_cb(server_cb, text, nullptr, disabled)
                                     : ERR_INVALID_VALUE;
    }
    const xmlChar *name = colon + 1;
    const auto prefix_len = static_cast<uint32_t>(colon - text);
    // A request that could never match (or would match more than was asked) is refused, never
    // widened or dropped.
    if (!qmx_valid_name(text, prefix_len) || !qmx_valid_name2(name)) {
        return ERR_INVALID_VALUE;
    }
    // The prefix is not terminated inside the text, so it needs a copy of its own; the record
    // makes another, and this one is freed whether or not recording worked.
    xmlChar *prefix = xml_strndup(text, prefix_len);
    if (!prefix) {
        return ERR_INT_MALLOC_FAILED;
    }
    const status_t res = new_cli_disabled_command_cb(server_cb, name, prefix, disabled);
    qmx_mem_free(prefix);
    return res;
}

status_t disable_command_api(const xmlChar *text) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        return ERR_OPERATION_FAILED;
    }
    return one_cli_disabled_command(server_cb, text, TRUE);
}

boolean is_a_disabled_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, FALSE);
    // The exception goes by name alone, whatever the module, and the probe is asked only for the
    // names configure mode needs. The answer can therefore change between two calls while the list
    // stays the same.
    if (config_mode_probe && config_mode_command(name) && config_mode_probe(server_cb)) {
        return FALSE;
    }
    return list_matches(&server_cb->disabled_cmdQ, module, name);
}

boolean is_a_hidden_command(server_cb_t *server_cb, const xmlChar *module, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !module || !name, FALSE);
    return list_matches(&server_cb->hidden_cmdQ, module, name);
}

boolean command_is_disabled(const obj_template_t *rpc) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb || !rpc) {
        return FALSE;
    }
    return is_a_disabled_command(server_cb, obj_get_mod_xmlprefix(rpc), obj_get_name(rpc));
}

status_t init_cli_disabled_commands(server_cb_t *server_cb, val_value_t *cli_valset) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    // Without start-up parameters the marking below still runs, for records that reached the
    // hidden list some other way.
    if (cli_valset) {
        if (status_t res = record_values(server_cb, cli_valset, "disable-command", TRUE); res != NO_ERR) {
            return res;
        }
        if (status_t res = record_values(server_cb, cli_valset, "hide-command", FALSE); res != NO_ERR) {
            return res;
        }
    }
    qmx_module_t *mod = qmx_find_module(to_xml(COMMAND_MODULE), nullptr);
    // A command module that is not loaded is no error here; the records stay and still answer
    // queries.
    if (!mod || dlq_isEmpty(&server_cb->hidden_cmdQ)) {
        return NO_ERR;
    }
    const xmlChar *prefix = qmx_get_mod_xmlprefix(mod);
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj_is_rpc(obj) && is_a_hidden_command(server_cb, prefix, obj_get_name(obj))) {
            obj_force_hidden(obj);
        }
    }
    return NO_ERR;
}

status_t disable_aliases_commands(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    if (!server_cb->no_aliases) {
        return NO_ERR;
    }
    qmx_module_t *mod = qmx_find_module(to_xml(COMMAND_MODULE), nullptr);
    if (!mod) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // If the second name fails, the first stays disabled.
    for (const char *name : {"aliases", "alias"}) {
        if (status_t res = disable_command_rpc(server_cb, mod, name); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t disable_builtin_command(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_MISSING_PARAMETER);
    qmx_module_t *mod = qmx_find_module(to_xml(COMMAND_MODULE), nullptr);
    if (!mod) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    return disable_command_rpc(server_cb, mod, to_char(name));
}

void set_disabled_config_mode_probe(quarn_config_mode_probe_t probe) {
    config_mode_probe = probe;
}
