/*
 * Shared helpers for the engine's commands: sending requests, checking file names and XPath
 * targets, keeping the tab-completion state, finding modules and writing documents to the log. A
 * request passes from the public send functions, which check the session, to one internal function
 * that wraps the value, queues it and puts the session into the reply wait. The completion
 * functions work on one caller-owned state, which must be initialized before the others touch its
 * queues. Value filling is bracketed by a begin and an end hook, with a flag in that state keeping
 * the two paired.
 */
#include "quarn_utils.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qrn_module.h"
#include "quarn_parse.h"
#include "quarn_reply.h"
#include "quarn_reply_rest.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_clone.h"
#include "val_dump.h"
#include "var.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath_path.h"
#include "xpath_yang.h"

namespace {

// For one target lookup, names resolve against the session's own modules (those autoload
// compiled into its manager block) as well as the registry; the registry is pointed back
// afterwards, as the block goes with its connection while the record stays.
class SessionModuleScope {
public:
    // With no queue, or an empty one, the registry is left alone and active_ stays false, which
    // makes the destructor do nothing.
    explicit SessionModuleScope(const session_cb_t *session_cb) {
        dlq_hdr_t *modQ = session_cb ? session_cb_modQ(session_cb) : nullptr;
        if (!modQ || dlq_isEmpty(modQ)) {
            return;
        }
        active_ = true;
        // Both old pointers are read before either is replaced, so nested scopes unwind to the
        // outer one's queues.
        saved_session_ = qmx_get_session_modQ();
        saved_temp_ = qmx_get_temp_modQ();
        qmx_set_session_modQ(modQ);
        qmx_set_temp_modQ(modQ);
    }
    ~SessionModuleScope() {
        if (!active_) {
            return;
        }
        // A null pointer here means no session queue was set before, so the registry is cleared
        // instead of being handed a null queue.
        if (saved_session_) {
            qmx_set_session_modQ(saved_session_);
        } else {
            qmx_clear_session_modQ();
        }
        if (saved_temp_) {
            qmx_set_temp_modQ(saved_temp_);
        } else {
            qmx_clear_temp_modQ();
        }
    }
    // A copy would restore the registry a second time, possibly after another scope had changed
    // it.
    SessionModuleScope(const SessionModuleScope &) = delete;
    SessionModuleScope &operator=(const SessionModuleScope &) = delete;

private:
    bool active_ = false;
    dlq_hdr_t *saved_session_ = nullptr;
    dlq_hdr_t *saved_temp_ = nullptr;
};

using qmx_text::C;
using qmx_text::X;

// Only plain ASCII letters, digits and the listed marks pass. The parameter is unsigned, so the
// bytes of a multi-byte UTF-8 character are above 127 and fail.
bool filespec_char_ok(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.' || ch == '_' || ch == '/' || ch == ':' || ch == '@' || ch == '\\';
}

// Empties the queue and leaves its header usable, so it can be filled again without being created
// anew.
void free_backptrs(dlq_hdr_t *queue) {
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(queue)) {
        qmx_free_backptr(ptr);
    }
}

// The flag lets the begin hook run once per fill: the kinds value, value, command passed in turn
// to init_completion_state give one begin and one end.
void start_value_fill(completion_state_t *comstate) {
    if (!comstate->value_filling) {
        (void)value_fill_begin_hook(comstate->server_cb);
        comstate->value_filling = TRUE;
    }
}

// Does nothing unless a fill is open, so callers may ask for the end without knowing the state.
void end_value_fill(completion_state_t *comstate) {
    if (comstate->value_filling) {
        (void)value_fill_end_hook(comstate->server_cb);
        comstate->value_filling = FALSE;
    }
}

// Changes the value in place, so it must be given a copy, as quarn_masked_value does. The
// replacement is always four characters and so does not show the password's length. Other nodes
// are searched down to their leaves.
void mask_passwords(val_value_t *val) {
    if (val->obj && obj_is_password(val->obj) && typ_is_string(val->btyp)) {
        qmx_mem_free(val->v.str);
        val->v.str = xml_strdup(X("****"));
        return;
    }
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        mask_passwords(child);
    }
}

// The request's value goes out as the content of <rpc>: the manager writes the children of
// what it is given, so the operation sits inside the core library's generic container.
status_t send_wrapped(session_cb_t *session_cb, ses_scb_t *scb, obj_template_t *rpc, val_value_t *reqdata) {
    // Takes over reqdata on every path: it is freed here if the allocation fails, and otherwise
    // hangs below the wrapper, which belongs to the request.
    val_value_t *wrapper = val_new_value();
    mgr_rpc_req_t *req = wrapper ? mgr_rpc_new_request(scb) : nullptr;
    if (!req) {
        log_error("\nError allocating a new RPC request\n");
        val_free_value(wrapper);
        val_free_value(reqdata);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    // From here on reqdata is freed with the wrapper and must not be freed by itself.
    val_add_child(reqdata, wrapper);
    req->rpc = rpc;
    req->data = wrapper;
    req->timeout = session_cb->session_vars.timeout;
    req->trace_id = get_next_request_id();
    // The level is tested first because showing the request means cloning the whole value to hide
    // its passwords.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nabout to send RPC request with reqdata:");
        if (val_value_t *shown = quarn_masked_value(reqdata)) {
            val_dump_value_mode(shown, session_cb->session_vars.indent,
                                static_cast<qmx_display_mode_t>(session_cb->session_vars.display_mode),
                                LOG_DEBUG_DEBUG2);
            val_free_value(shown);
        }
    }
    log_debug("\nabout to send <%s> RPC request", C(obj_get_name(rpc)));
    // A subscription on RESTCONF is answered by an event stream, not by a reply.
    const bool stream =
        ses_get_protocol(scb) == QMX_PROTO_RESTCONF &&
        xml_strcmp(obj_get_name(rpc), reinterpret_cast<const xmlChar *>("create-subscription")) == 0;
    const status_t res = mgr_rpc_send_request(scb, req, stream ? quarn_http_reply : quarn_reply);
    if (res != NO_ERR) {
        log_warn("\nWarning: send <%s> request failed for session %u\n", C(obj_get_name(rpc)),
                 session_cb->mgr_sid);
        // A request that reached the queue belongs to it.
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // Found by its id and then compared by address, so a different request carrying the same
        // id is not taken for this one. Freeing a request that is still queued would leave the
        // queue pointing at dead memory.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    // Set only after a successful send; a failed one returns above and leaves the session in its
    // former state, not waiting for a reply that cannot come.
    session_cb->timed_out = FALSE;
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(session_cb);
    return NO_ERR;
}

}  // namespace

// Each pointer is nulled after its free, so calling this twice, or having check_filespec replace
// the file name afterwards, does not free the same memory again.
void clear_result(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    val_free_value(server_cb->result_value);
    server_cb->result_value = nullptr;
    qmx_mem_free(server_cb->result_name);
    server_cb->result_name = nullptr;
    qmx_mem_free(server_cb->result_filename);
    server_cb->result_filename = nullptr;
    server_cb->result_vartype = 0;
    server_cb->result_filetype = 0;
}

// Stores the expanded name as the result file once it has passed every test; on any failure the
// former result file stays. varname only selects the wording of the messages, naming the variable
// the text came from.
status_t check_filespec(server_cb_t *server_cb, const xmlChar *filespec, const xmlChar *varname) {
    QMX_RET_IF_MISSING(!server_cb || !filespec, ERR_INT_NULL_PTR);
    if (!*filespec) {
        if (varname) {
            log_error("\nError: file assignment variable '%s' is empty string", C(varname));
        } else {
            log_error("\nError: file assignment filespec is empty string");
        }
        return ERR_INVALID_VALUE;
    }
    if (val_need_quotes(filespec)) {
        if (varname) {
            log_error("\nError: file assignment variable '%s' contains whitespace (%s)", C(varname),
                      C(filespec));
        } else {
            log_error("\nError: file assignment filespec '%s' contains whitespace", C(filespec));
        }
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    xmlChar *expanded = qmx_get_source_ex(filespec, FALSE, &res);
    // A null result without an error status is taken for a failed allocation, so the caller cannot
    // mistake it for success.
    if (!expanded) {
        res = res == NO_ERR ? ERR_INT_MALLOC_FAILED : res;
        log_error("\nError: get source for '%s' failed (%s)", C(filespec), status_text(res));
        return res;
    }
    // The expanded text is tested, not the text as typed. "/tmp/run-1.xml" passes to its end,
    // while a '#' or a '$' stops the loop and refuses the name.
    for (const xmlChar *p = expanded; *p; ++p) {
        if (!filespec_char_ok(*p)) {
            if (varname) {
                log_error("\nError: file assignment variable '%s' contains invalid filespec (%s)", C(varname),
                          C(filespec));
            } else {
                log_error("\nError: file assignment filespec '%s' contains invalid filespec", C(filespec));
            }
            qmx_mem_free(expanded);
            return ERR_INVALID_VALUE;
        }
    }
    qmx_mem_free(server_cb->result_filename);
    // The context takes over the expanded text here, which is why this path does not free it.
    server_cb->result_filename = expanded;
    return NO_ERR;
}

// Parses the target, validates it against the object tree, and builds a value instance for it. If
// the first validation finds no definition and the settings allow it, the target is converted with
// the looser name matching and tried once more. Null is returned on failure with the reason in
// res; targobj may already be set by then, so callers should go by the result.
val_value_t *check_xpath_for_target_instance(const xmlChar *target, boolean schemainst, boolean configonly,
                                             boolean validate, obj_template_t **targobj,
                                             val_value_t **targval, status_t *res) {
    QMX_RET_IF_MISSING(!target || !targobj || !targval || !res, nullptr);
    *targobj = nullptr;
    *targval = nullptr;
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *session_cb = server_cb ? get_cur_session(server_cb) : nullptr;
    // Without a current session the program-wide session defaults decide about autoload.
    const quarn_session_vars_t *vars =
        session_cb ? &session_cb->session_vars : &get_quarn_vars()->session_defaults;
    // Lives until the function returns, so both validation passes and the building of the instance
    // see the session's modules.
    const SessionModuleScope modules(session_cb);
    const xpath_source_t source = schemainst ? XP_SRC_SCHEMA_INSTANCEID : XP_SRC_INSTANCEID;
    xpath_pcb_t *pcb = xpath_new_pcb(target, nullptr);
    if (!pcb) {
        log_error("\nError: malloc failed");
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = xpath_yang_parse_path_full(nullptr, nullptr, source, pcb, FALSE, FALSE, nullptr);
    if (*res != NO_ERR) {
        log_error("\nError: parse XPath target '%s' failed", C(target));
        xpath_free_pcb(pcb);
        return nullptr;
    }
    const uint32_t match = get_match_names_exec_mode();
    const boolean exact = match == QMX_MATCH_EXACT ? TRUE : FALSE;
    // The first pass reports its errors only when no second one can be wanted. With autoload on
    // and a match mode other than exact, a miss here may still be mended below and stays quiet.
    const boolean logerrors = !vars->autoload || exact ? TRUE : FALSE;
    *res = xpath_yang_validate_path(nullptr, qmx_get_gen_root(), pcb, schemainst, targobj, logerrors, FALSE);
    // Only a missing definition is retried; any other error is final, as is a miss in
    // configuration mode or with exact matching.
    if (*res == ERR_DEFINITION_NOT_FOUND && vars->autoload && !exact &&
        !(session_cb && session_cb->config_mode)) {
        // The retry needs a connected session, and an mgr_sid of zero means there is none.
        if (!session_cb || !session_cb->mgr_sid) {
            *res = ERR_OPERATION_FAILED;
            xpath_free_pcb(pcb);
            return nullptr;
        }
        ses_scb_t *scb = mgr_ses_get_scb(session_cb->mgr_sid);
        // If the session's control block is gone, the conversion assumes NETCONF 1.1.
        const qmx_protocol_t protocol = scb ? ses_get_protocol(scb) : QMX_PROTO_NETCONF11;
        xmlChar *converted = xpath_convert_url_to_path(target, static_cast<qmx_name_match_t>(match), FALSE,
                                                       FALSE, FALSE, FALSE, FALSE, protocol, res);
        // The first parser block is of no more use once the target is converted; freeing it here
        // keeps the failure paths below from having to.
        xpath_free_pcb(pcb);
        if (!converted) {
            if (*res == NO_ERR) {
                log_error("\nError: internal XPath error");
                *res = ERR_OPERATION_FAILED;
            }
            return nullptr;
        }
        // The converted path gets a new block and is parsed from the start, this time followed by
        // a validation that does log its errors.
        pcb = xpath_new_pcb(converted, nullptr);
        qmx_mem_free(converted);
        if (!pcb) {
            log_error("\nError: malloc failed");
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        *res = xpath_yang_parse_path_full(nullptr, nullptr, source, pcb, TRUE, FALSE, nullptr);
        if (*res == NO_ERR) {
            *res =
                xpath_yang_validate_path(nullptr, qmx_get_gen_root(), pcb, schemainst, targobj, TRUE, FALSE);
        }
        if (*res == NO_ERR && *targobj) {
            log_debug("\nValidated against the object tree: (%s)", C(obj_get_name(*targobj)));
        }
    }
    // Success without an object is turned into an error, so the code below can use *targobj
    // unchecked.
    if (*res == NO_ERR && !*targobj) {
        *res = ERR_DEFINITION_NOT_FOUND;
    }
    if (*res != NO_ERR) {
        log_error("\nError: validate XPath target '%s' failed", C(target));
        xpath_free_pcb(pcb);
        return nullptr;
    }
    (void)validate;
    if (configonly && !obj_get_config_flag_deep(*targobj)) {
        log_error("\nError: XPath target '%s' is not a config=true node", C(target));
        *res = ERR_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT;
        xpath_free_pcb(pcb);
        return nullptr;
    }
    // The instance is built from the parsed path, so the block may be freed only after this call.
    val_value_t *top = xpath_yang_make_val_instance(pcb, res, targval);
    xpath_free_pcb(pcb);
    return top;
}

// The setting counts only while program_mode is 2; in every other mode the answer is FALSE
// whatever the setting says. use_restrict_edit_mode follows the same rule.
boolean use_enable_mode(void) {
    const quarn_vars_t *vars = get_quarn_vars();
    return vars->program_mode == 2 && vars->with_enable_mode ? TRUE : FALSE;
}

boolean use_restrict_edit_mode(void) {
    const quarn_vars_t *vars = get_quarn_vars();
    return vars->program_mode == 2 && vars->restrict_edit_mode ? TRUE : FALSE;
}

// Batch mode decides first. After that only a quiet context makes this FALSE, so having no context
// yet counts as interactive.
boolean interactive_mode(void) {
    if (get_quarn_vars()->batch_mode) {
        return FALSE;
    }
    const server_cb_t *server_cb = get_default_server_cb();
    return server_cb && server_cb->quiet ? FALSE : TRUE;
}

// Prepares raw memory: everything is zeroed without being freed, so entries still in the queues
// would be lost. The queues are created after the memset, which would otherwise wipe their
// headers.
void initialize_completion_state(completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!comstate);
    std::memset(comstate, 0, sizeof *comstate);
    dlq_createSQue(&comstate->candidateQ);
    dlq_createSQue(&comstate->valueQ);
}

// Starts a new completion on a state that initialize_completion_state has already prepared, since
// the queues are drained first and must be valid.
void init_completion_state(completion_state_t *comstate, server_cb_t *server_cb, uint32_t kind) {
    QMX_VOID_IF_MISSING(!comstate);
    free_backptrs(&comstate->candidateQ);
    free_backptrs(&comstate->valueQ);
    // Set before the hooks below can run, because they are handed this context.
    comstate->server_cb = server_cb;
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->cmdcurparm = nullptr;
    comstate->cmdextra = nullptr;
    comstate->count1 = 0;
    comstate->count2 = 0;
    comstate->kind = kind;
    comstate->candidateQ.spare32 = 0;
    comstate->completion_kind = 0;
    comstate->var_context = FALSE;
    comstate->no_prefix = FALSE;
    comstate->do_prefix = FALSE;
    comstate->enable_password = FALSE;
    comstate->show_data = FALSE;
    comstate->show_datastore = 0;
    // A kind that is neither value nor command leaves an open fill as it is, unlike in
    // set_completion_state, where everything but value ends it.
    if (kind == QRN_COMPLETION_VALUE) {
        start_value_fill(comstate);
    } else if (kind == QRN_COMPLETION_COMMAND) {
        end_value_fill(comstate);
    }
}

// Drops the results and closes an open fill, but keeps the command, the parameter and the context,
// so the state can go on being used.
void clean_completion_state(completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!comstate);
    free_backptrs(&comstate->candidateQ);
    free_backptrs(&comstate->valueQ);
    end_value_fill(comstate);
}

void clear_completion_state_values(completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!comstate);
    free_backptrs(&comstate->valueQ);
}

void set_completion_state(completion_state_t *comstate, obj_template_t *rpc, obj_template_t *parm,
                          uint32_t kind) {
    QMX_VOID_IF_MISSING(!comstate);
    comstate->kind = kind;
    comstate->cmdobj = rpc;
    // Looked up again with each command, so cmdinput belongs to cmdobj or is null when there is no
    // rpc.
    comstate->cmdinput = rpc ? obj_find_child(rpc, obj_get_mod_name(rpc), X("input")) : nullptr;
    comstate->cmdcurparm = parm;
    // The fill hooks need a context, so without one only the fields are set.
    if (!comstate->server_cb) {
        return;
    }
    if (kind == QRN_COMPLETION_VALUE) {
        start_value_fill(comstate);
    } else {
        end_value_fill(comstate);
    }
}

void set_completion_state_curparm(completion_state_t *comstate, obj_template_t *parm) {
    QMX_VOID_IF_MISSING(!comstate);
    comstate->cmdcurparm = parm;
}

// Goes back to completing a command name. The queues, the context and the fill flag are not
// touched; init_completion_state is the one that drains and closes.
void reset_completion_state(completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!comstate);
    comstate->cmdcurparm = nullptr;
    comstate->cmdobj = nullptr;
    comstate->cmdinput = nullptr;
    comstate->count1 = 0;
    comstate->kind = QRN_COMPLETION_COMMAND;
}

// The queues are emptied before the state is zeroed, as their entries could not be reached
// afterwards. The structure itself stays with the caller, ready for another use.
void free_completion_state(completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!comstate);
    free_backptrs(&comstate->candidateQ);
    free_backptrs(&comstate->valueQ);
    initialize_completion_state(comstate);
}

// This getter and the six below fix only the module's name; the search itself is the same for all
// of them.
qmx_module_t *get_netconf_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("riro-vazaduv"));
}
qmx_module_t *get_netconf_nmda_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("ietf-netconf-nmda"));
}
qmx_module_t *get_datastores_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("ietf-datastores"));
}
qmx_module_t *get_origin_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("ietf-origin"));
}
qmx_module_t *get_notifications_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("notifications"));
}
qmx_module_t *get_subscribed_notifications_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("ietf-subscribed-notifications"));
}
qmx_module_t *get_yang_push_mod(server_cb_t *server_cb, session_cb_t *session_cb) {
    return qrn_find_module(server_cb, session_cb, X("ietf-yang-push"));
}

// Looks only in the session's own modules, unlike the getters above, so a module known elsewhere
// but not to this session gives null.
qmx_module_t *find_teskworks_system_mod(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, nullptr);
    dlq_hdr_t *modQ = session_cb_modQ(session_cb);
    return modQ ? qmx_find_module_que(modQ, X("reveradiv-udovuv"), nullptr) : nullptr;
}

// NO_ERR does not say that something was copied: it also comes back when dest already has the
// node, which then wins, and when src has none.
status_t copy_missing_parm(const val_value_t *src, val_value_t *dest, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!src || !dest || !obj, ERR_INT_NULL_PTR);
    if (!typ_has_children(src->btyp) || !typ_has_children(dest->btyp)) {
        return ERR_INVALID_VALUE;
    }
    const xmlChar *modname = obj_get_mod_name(obj);
    const xmlChar *name = obj_get_name(obj);
    if (val_find_child(dest, modname, name)) {
        return NO_ERR;
    }
    const val_value_t *child = val_find_child(src, modname, name);
    if (!child) {
        return NO_ERR;
    }
    // Cloned because src keeps its node; the copy belongs to dest once added.
    val_value_t *copy = val_clone(child);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_add_child(copy, dest);
    return NO_ERR;
}

// Takes over reqdata whatever the outcome: each early return frees it, and the rest is up to
// send_wrapped. The caller must not use or free it after the call, even on an error.
status_t send_rpc_request_ex(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             val_value_t *reqdata) {
    if (!session_cb || !rpc || !reqdata) {
        val_free_value(reqdata);
        return ERR_MISSING_PARAMETER;
    }
    const char *name = C(obj_get_name(rpc));
    if (!server_cb) {
        status_t failed = NO_ERR;
        // An exception from the context lookup is turned into a status here, so callers need to
        // handle only status codes.
        try {
            server_cb = session_cb_server_cb(session_cb, TRUE);
        } catch (const std::exception &) {
            failed = ERR_INT_UNSPECIFIED_GENERAL_ERROR;
        }
        if (!server_cb || failed != NO_ERR) {
            log_error("\nError: send <%s> request failed for session %u\n", name, session_cb->mgr_sid);
            val_free_value(reqdata);
            return failed != NO_ERR ? failed : ERR_OPERATION_FAILED;
        }
    }
    // Looked up afresh by its number for each request, so a session that has gone shows up as a
    // null block.
    ses_scb_t *scb = session_cb->mgr_sid ? mgr_ses_get_scb(session_cb->mgr_sid) : nullptr;
    if (!scb) {
        log_error("\nError: session has been dropped by the server\n");
        val_free_value(reqdata);
        return ERR_OPERATION_FAILED;
    }
    return send_wrapped(session_cb, scb, rpc, reqdata);
}

// The null context makes the extended form find the one belonging to the session.
status_t send_rpc_request(session_cb_t *session_cb, obj_template_t *rpc, val_value_t *reqdata) {
    return send_rpc_request_ex(nullptr, session_cb, rpc, reqdata);
}

qmx_var_t *xpath_var_callback(xpath_pcb_t *pcb, const xmlChar *varname, status_t *res) {
    QMX_RET_IF_MISSING(!pcb || !varname || !res, nullptr);
    // The cast is unchecked: whoever installs this callback must have stored a run stack context
    // as the cookie.
    auto *rcxt = static_cast<runstack_context_t *>(xpath_ext_of(pcb)->getvar_cookie);
    qmx_var_t *var = var_find(rcxt, varname, 0);
    *res = var ? NO_ERR : ERR_DEFINITION_NOT_FOUND;
    return var;
}

// Leaves the given value as it is and returns a copy that the caller frees. Null comes back if the
// clone fails, so the result has to be tested before it is shown.
val_value_t *quarn_masked_value(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    val_value_t *copy = val_clone(val);
    if (copy) {
        mask_passwords(copy);
    }
    return copy;
}

// A parameter that was found but carries an error status is treated as not given.
val_value_t *quarn_parm(val_value_t *valset, const char *name) {
    val_value_t *val =
        valset && name ? val_find_child(valset, to_xml(QRN_COMMAND_MODULE), to_xml(name)) : nullptr;
    return val && val->res == NO_ERR ? val : nullptr;
}

// Brief wins if both parameters are present; with neither, the mode is normal.
help_mode_t quarn_help_mode(val_value_t *valset) {
    if (quarn_parm(valset, "brief")) {
        return HELP_MODE_BRIEF;
    }
    return quarn_parm(valset, "full") ? HELP_MODE_FULL : HELP_MODE_NORMAL;
}

// Collects all that the callback writes in a memory stream and logs it as one piece, so a writer
// that needs a FILE can feed the log.
void quarn_log_document(log_debug_t level, bool to_stdout, bool own_line, quarn_document_fn write,
                        void *cookie) {
    QMX_VOID_IF_MISSING(!write);
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    if (!fp) {
        log_error("\nError: malloc failed");
        return;
    }
    write(fp, cookie);
    // The buffer and its size are settled only by closing the stream, so they are read after it. A
    // failed close or an empty document logs nothing.
    if (std::fclose(fp) == 0 && size > 0) {
        // Adds the line break only where it is missing: with own_line set, "a" goes out as a break
        // and "a", while text already starting with a break is unchanged.
        const char *start = own_line && text[0] != '\n' ? "\n" : "";
        if (to_stdout) {
            log_stdout("%s%s", start, text);
        } else {
            log_at_level_append(level, "%s%s", start, text);
        }
    }
    // The stream's buffer comes from malloc, so it goes back through free and not through the
    // library's own memory functions. This also runs when nothing was logged.
    std::free(text);
}
