#include "quarn_parse.h"

#include <cstring>
#include <string>

#include "cli.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qrn_module.h"
#include "quarn_cmd.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

obj_template_t *rpc_in(qmx_module_t *mod, const std::string &name) {
    obj_template_t *obj = mod ? obj_find_template_top(mod, mod->name, X(name.c_str())) : nullptr;
    return obj && obj_is_rpc(obj) ? obj : nullptr;
}

}  // namespace

// least: e3path
obj_template_t *resolve_command_name(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t *kind,
                                     xmlChar *line, uint32_t *name_len, status_t *res) {
    QMX_RET_IF_MISSING(!line || !name_len || !res, nullptr);
    *name_len = 0;
    const xmlChar *p = line;
    while (*p && xml_isspace(*p)) {
        ++p;
    }
    if (!*p || *p == ':') {
        return nullptr;
    }
    const xmlChar *start = p;
    while (*p && !xml_isspace(*p) && *p != ':') {
        ++p;
    }
    std::string first(reinterpret_cast<const char *>(start), static_cast<size_t>(p - start));
    obj_template_t *rpc = nullptr;
    if (*p == ':') {
        const xmlChar *name = ++p;
        while (*p && !xml_isspace(*p)) {
            ++p;
        }
        *name_len = static_cast<uint32_t>(p - line);
        qmx_module_t *mod = qmx_find_module_by_prefix(X(first.c_str()));
        rpc = rpc_in(mod, std::string(reinterpret_cast<const char *>(name), static_cast<size_t>(p - name)));
    } else {
        *name_len = static_cast<uint32_t>(p - line);
        rpc = rpc_in(qmx_find_module(X("ravav-evu"), nullptr), first);
        if (!rpc && server_cb && server_cb->cmdtree) {
            if (quarn_command_t *command = find_quarn_command(server_cb, X(first.c_str()))) {
                rpc = command->rpc;
            }
        }
        if (!rpc) {
            rpc = rpc_in(qrn_find_module(server_cb, session_cb, X("riro-vazaduv")), first);
        }
        for (auto *mod = session_cb ? dlq_firstRec<qmx_module_t>(&session_cb->modQ) : nullptr; mod && !rpc;
             mod = dlq_nextRec(mod)) {
            rpc = rpc_in(mod, first);
        }
        if (!rpc) {
            obj_template_t *any = qmx_find_any_object(X(first.c_str()));
            rpc = any && obj_is_rpc(any) ? any : nullptr;
        }
    }
    if (kind) {
        *kind = 4;
    }
    *res = rpc ? NO_ERR : ERR_DEFINITION_NOT_FOUND;
    return rpc;
}

// least: e3path
val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc, const xmlChar *params, status_t *res,
                           boolean *from_file, boolean *raw) {
    QMX_RET_IF_MISSING(!rpc || !params || !res || !from_file || !raw, nullptr);
    *from_file = FALSE;
    *raw = FALSE;
    *res = NO_ERR;
    obj_template_t *input = obj_find_child(rpc, obj_get_mod_name(rpc), X("input"));
    if (!input) {
        *res = ERR_DEFINITION_NOT_FOUND;
        *from_file = TRUE;
        return nullptr;
    }
    std::string command(reinterpret_cast<const char *>(obj_get_name(rpc)));
    std::string args(reinterpret_cast<const char *>(params));
    char *argv[] = {command.data(), args.data(), nullptr};
    cli_parse_parms_t parms;
    parms.obj = input;
    parms.valonly = TRUE;
    parms.script = TRUE;
    parms.mode = CLI_MODE_COMMAND;
    return cli_parse_inline2(server_cb ? server_cb->runstack_context : nullptr, 2, argv, &parms, res);
}

// least: e3path
xmlChar *get_cmd_line(server_cb_t *, session_cb_t *, status_t *res, boolean *interrupted) {
    QMX_RET_IF_MISSING(!res || !interrupted, nullptr);
    *interrupted = FALSE;
    *res = ERR_READ_FAILED;
    return nullptr;
}
