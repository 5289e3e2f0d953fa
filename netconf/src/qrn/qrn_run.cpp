#include "qrn_run.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qrn_config.h"
#include "qrn_module.h"
#include "qrn_reply.h"
#include "quarn_assign.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "var.h"

namespace {

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The operation's value with the parameters of the line as its children.
status_t make_operation(obj_template_t *rpc, const std::string &name, std::string_view params,
                        val_value_t **out) {
    val_value_t *op = val_new_value();
    if (!op) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(op, rpc);
    obj_template_t *input =
        obj_find_child(rpc, obj_get_mod_name(rpc), reinterpret_cast<const xmlChar *>("input"));
    if (!params.empty()) {
        if (!input) {
            log_error("\nError: operation '%s' takes no parameters\n", name.c_str());
            val_free_value(op);
            return ERR_EXTRA_NODE;
        }
        std::string command = name;
        std::string args(params);
        char *argv[] = {command.data(), args.data(), nullptr};
        cli_parse_parms_t parms;
        parms.obj = input;
        parms.valonly = TRUE;
        // An operation's input is no parameter set of plain leaves; the engine's own lines are
        // parsed as its scripts are (there is no run stack here, so no references resolve).
        parms.script = TRUE;
        parms.mode = CLI_MODE_COMMAND;
        status_t res = NO_ERR;
        val_value_t *parsed = cli_parse_inline2(nullptr, 2, argv, &parms, &res);
        if (parsed && res == NO_ERR) {
            val_move_children(parsed, op);
        }
        val_free_value(parsed);
        if (res != NO_ERR) {
            val_free_value(op);
            return res;
        }
    }
    *out = op;
    return NO_ERR;
}

status_t send_operation(session_cb_t *session_cb, ses_scb_t *scb, obj_template_t *rpc, val_value_t *op) {
    val_value_t *wrapper = val_new_value();
    mgr_rpc_req_t *req = wrapper ? mgr_rpc_new_request(scb) : nullptr;
    if (!req) {
        val_free_value(wrapper);
        val_free_value(op);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    val_add_child(op, wrapper);
    req->rpc = rpc;
    req->data = wrapper;
    req->timeout = session_cb->session_vars.timeout;
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        // A request that reached the queue belongs to it.
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    // Written now rather than in the I/O thread's next turn, which in the desktop program
    // may be a millisecond away.
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

status_t run_operation(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view line) {
    const size_t end = std::min(line.find_first_of(" \t\r\n"), line.size());
    const std::string name(line.substr(0, end));
    qmx_module_t *mod =
        qrn_find_module(server_cb, session_cb, reinterpret_cast<const xmlChar *>(QRN_PROTOCOL_MODULE));
    obj_template_t *rpc =
        mod ? qmx_find_object(mod, reinterpret_cast<const xmlChar *>(name.c_str())) : nullptr;
    if (!rpc || rpc->kind != OBJ_KIND_RPC) {
        rpc = qmx_find_any_object(reinterpret_cast<const xmlChar *>(name.c_str()));
    }
    if ((!rpc || rpc->kind != OBJ_KIND_RPC) && (server_cb->result_name || server_cb->result_filename)) {
        // The right side of an assignment that names no command is the text to assign.
        const std::string text(line);
        return finish_result_assign(server_cb, session_cb, nullptr,
                                    reinterpret_cast<const xmlChar *>(text.c_str()));
    }
    if (!rpc || rpc->kind != OBJ_KIND_RPC) {
        log_error("\nError: Unrecognized command '%s'\n", name.c_str());
        return ERR_UNKNOWN_OBJECT;
    }
    ses_scb_t *scb = mgr_ses_get_scb(session_cb->mgr_sid);
    if (!scb || session_cb_get_state(session_cb) != MGR_IO_ST_CONN_IDLE) {
        log_error("\nError: no idle session to send '%s' to\n", name.c_str());
        return ERR_OPERATION_FAILED;
    }
    val_value_t *op = nullptr;
    if (const status_t res = make_operation(rpc, name, trim(line.substr(end)), &op); res != NO_ERR) {
        return res;
    }
    return send_operation(session_cb, scb, rpc, op);
}

}  // namespace

status_t quarn_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line, uint32_t run_flag) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    uint32_t offset = 0;
    boolean getrpc = FALSE;
    boolean fileassign = FALSE;
    status_t res = check_assign_statement(server_cb, session_cb, line, &offset, &getrpc, &fileassign,
                                          run_flag ? TRUE : FALSE);
    if (res != NO_ERR || !getrpc) {
        if (res == NO_ERR) {
            log_info("\nOK\n");
        }
        return res;
    }
    const std::string_view text = trim(reinterpret_cast<const char *>(line) + offset);
    if (text.empty()) {
        return NO_ERR;
    }
    if (session_cb->config_mode) {
        return quarn_config_line(server_cb, session_cb, text);
    }
    const size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
    const std::string_view word = text.substr(0, end);
    if (word == "config") {
        return quarn_config_enter(session_cb, text.substr(end));
    }
    if (word == "exit") {
        log_error("\nError: configure mode is not active\n");
        return ERR_OPERATION_FAILED;
    }
    return run_operation(server_cb, session_cb, text);
}
