#include "quarn_reply_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "log.h"
#include "log_host.h"
#include "mgr_rpc.h"
#include "qrn_hooks.h"
#include "quarn_eval.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_show.h"
#include "quarn_table.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "typ_base.h"
#include "val.h"
#include "val_dump.h"

namespace {

using qmx_text::X;

using qmx_text::C;

bool at_least(log_debug_t level) {
    return log_get_debug_level() >= level;
}

// The reply value's child of the operations module, when the value has children at all: an
// HTTP response without a body leaves its empty value untyped.
val_value_t *reply_child(const val_value_t *reply, const char *name) {
    return reply && typ_has_children(reply->btyp) ? val_find_child_name(reply, X(name)) : nullptr;
}

// ---- text dumps handed to the log in large pieces
//
// The log takes a dump's text piece by piece, every blank of an indent as a message of its own,
// and its host routine writes and flushes the console stream for each: a reply of a million lines
// became tens of millions of writes. A text-mode dump is gathered here and given to the log a
// buffer at a time. Documents (XML, JSON) go to the log file whole already; extern and intern
// values write their text to the log directly, so a tree holding one keeps the piecewise road,
// where that text stays in its place.

constexpr size_t LOG_PIECE = 64 * 1024;

// The dump being gathered; one at a time, under the API lock.
FILE *&gathering() {
    static FILE *stream = nullptr;
    return stream;
}

ssize_t hand_to_log(void *cookie, const char *text, size_t size) {
    const log_debug_t level = *static_cast<const log_debug_t *>(cookie);
    log_at_level_append(level, "%.*s", static_cast<int>(size), text);
    return static_cast<ssize_t>(size);
}

void gather_print(log_debug_t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
        std::fputs(va_arg(args, const char *), gathering());
    } else {
        std::vfprintf(gathering(), fmt, args);
    }
    va_end(args);
}

// An error message follows what was gathered before it.
void gather_error(const char *fmt, ...) {
    std::fflush(gathering());
    va_list args;
    va_start(args, fmt);
    const std::string text = log_host_format(fmt, args);
    va_end(args);
    log_error("%s", text.c_str());
}

void gather_line(log_debug_t, int32_t indent) {
    FILE *fp = gathering();
    std::fputc('\n', fp);
    for (int32_t i = 0; i < indent; ++i) {
        std::fputc(' ', fp);
    }
}

bool holds_raw_text(const val_value_t *value) {
    if (value->btyp == QMX_BT_EXTERN || value->btyp == QMX_BT_INTERN) {
        return true;
    }
    if (!typ_has_children(value->btyp)) {
        return false;
    }
    for (const val_value_t *child = val_get_first_child(value); child; child = val_get_next_child(child)) {
        if (holds_raw_text(child)) {
            return true;
        }
    }
    return false;
}

bool document_mode(qmx_display_mode_t mode) {
    return mode == QMX_DISPLAY_MODE_XML || mode == QMX_DISPLAY_MODE_XML_NONS || mode == QMX_DISPLAY_MODE_JSON;
}

// The session's settings that every dump of a reply uses; stateonly: the variant that includes
// non-configuration data.
struct Dump {
    session_cb_t *session_cb;

    void operator()(val_value_t *value, log_debug_t level, bool stateonly = false) const {
        const int32_t indent = session_cb->session_vars.indent;
        const auto mode = static_cast<qmx_display_mode_t>(get_session_display_mode(session_cb));
        if (document_mode(mode)) {
            document(value, indent, mode, level, stateonly);
            return;
        }
        static const cookie_io_functions_t to_log = {nullptr, hand_to_log, nullptr, nullptr};
        log_debug_t cookie = level;
        FILE *fp = holds_raw_text(value) ? nullptr : fopencookie(&cookie, "w", to_log);
        const val_dump_output_t gathered{gather_print, gather_error, gather_line, FALSE, fp};
        if (fp) {
            std::setvbuf(fp, nullptr, _IOFBF, LOG_PIECE);
            gathering() = fp;
        }
        dump_value(value, 0, indent, VAL_DUMP_LOG, mode, FALSE, FALSE, FALSE, FALSE, TRUE, level,
                   fp ? &gathered : nullptr, stateonly ? TRUE : FALSE);
        if (fp) {
            std::fclose(fp);  // hands the rest over
            gathering() = nullptr;
        }
    }

    // An XML or JSON document goes to the log whole, at the reply's level, as the plain modes'
    // text does.
    static void document(val_value_t *value, int32_t indent, qmx_display_mode_t mode, log_debug_t level,
                         bool stateonly) {
        struct Document {
            val_value_t *value;
            int32_t indent;
            qmx_display_mode_t mode;
            log_debug_t level;
            bool stateonly;
        } doc{value, indent, mode, level, stateonly};
        quarn_log_document(
            level, false, false,
            [](FILE *fp, void *cookie) {
                const auto *d = static_cast<const Document *>(cookie);
                const val_dump_output_t into_memory{nullptr, nullptr, nullptr, FALSE, fp};
                dump_value(d->value, 0, d->indent, VAL_DUMP_LOG, d->mode, FALSE, FALSE, FALSE, FALSE, TRUE,
                           d->level, &into_memory, d->stateonly ? TRUE : FALSE);
            },
            &doc);
    }
};

// The reply offered to the session's Session (its reply object or its response file); what
// the Session took is not printed again.
uint32_t offer_to_session(ses_scb_t *scb, const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy, bool error) {
    const qrn_session_api_t *api = qrn_get_session_api();
    if (!api || !rpy->reply) {
        return QRN_REPLY_TAKEN_NONE;
    }
    // An HTTP response carries no message-id: it answers the request it came for.
    const xmlChar *msg_id = rpy->msg_id ? rpy->msg_id : req->msg_id;
    return api->deliver_reply(scb, rpy->reply, error ? TRUE : FALSE, msg_id);
}

void print_netconf_error(session_cb_t *session_cb, const mgr_rpc_rpy_t *rpy, boolean shell, uint32_t mgr_sid,
                         bool idle, boolean *anyout) {
    const auto &vars = session_cb->session_vars;
    if (!((idle || at_least(LOG_DEBUG_DEBUG) || session_cb->command_mode == CMD_MODE_CONFIG_EDIT) &&
          (vars.echo_replies || session_cb->config_mode))) {
        return;
    }
    const Dump dump{session_cb};
    if (shell) {
        if (val_value_t *data = val_find_child(rpy->reply, nullptr, X("data"))) {
            log_info("\nReceived data and rpc-error\n");
            dump(data, LOG_DEBUG_INFO);
        }
        for (val_value_t *err = reply_child(rpy->reply, "rpc-error"); err;
             err = val_find_next_child(rpy->reply, nullptr, X("rpc-error"), err)) {
            const xmlChar *text = quarn_reply_error_tag_text(err);
            log_error("\n\nError: %s", text ? C(text) : "operation failed");
            log_error_append("\n");
            dump(err, LOG_DEBUG_ERROR);
            log_error_append("\n");
        }
        return;
    }
    log_error("\nRPC Error Reply %s for session %u [%s]:\n", C(rpy->msg_id), mgr_sid,
              C(get_session_name(session_cb)));
    dump(rpy->reply, LOG_DEBUG_ERROR);
    log_error_append("\n");
    *anyout = TRUE;
}

void print_netconf_data(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_rpy_t *rpy,
                        val_value_t *show, boolean shell, uint32_t mgr_sid, bool idle, boolean *anyout) {
    const bool force = session_cb->print_next_data != FALSE;
    const bool considered = idle ? at_least(LOG_DEBUG_INFO) || force : force || at_least(LOG_DEBUG_DEBUG2);
    if (!considered || !(shell || session_cb->session_vars.echo_replies)) {
        return;
    }
    const Dump dump{session_cb};
    const char *name = C(get_session_name(session_cb));
    if (force) {
        // The show command's running report, fetched first: shown as the report with a copy
        // shows it, in the session's display mode.
        log_debug("\nRPC Data Reply %s for session %u [%s]:\n", C(rpy->msg_id), mgr_sid, name);
        dump(show, LOG_DEBUG_INFO);
        log_info_append("\n");
        *anyout = TRUE;
        session_cb->print_next_data = FALSE;
        return;
    }
    if (session_cb->config_mode) {
        if (at_least(LOG_DEBUG_DEBUG)) {
            log_debug("\nRPC Data Reply %s for session %u [%s]: ", C(rpy->msg_id), mgr_sid, name);
            log_debug_append("\n");
            dump(show, LOG_DEBUG_DEBUG);
            log_debug_append("\n");
            *anyout = TRUE;
        }
        return;
    }
    if (!at_least(LOG_DEBUG_INFO) || session_cb->command_mode == CMD_MODE_AUTOCONFIG) {
        return;
    }
    *anyout = TRUE;
    if (server_cb->show_headers && !show_data_mode(session_cb)) {
        log_info("\nRPC Data Reply %s for session %u [%s]: ", C(rpy->msg_id), mgr_sid, name);
        log_info_append("\n");
    }
    if (check_table_output(server_cb, session_cb, rpy->reply)) {
        return;
    }
    if (server_cb->quiet && !at_least(LOG_DEBUG_DEBUG)) {
        return;
    }
    dump(show, LOG_DEBUG_INFO, show_nonconfig_data(session_cb) != FALSE);
    log_info_append("\n");
}

}  // namespace

const xmlChar *quarn_reply_error_tag_text(const val_value_t *rpc_error) {
    const val_value_t *tag = rpc_error ? val_find_child(rpc_error, nullptr, X("error-tag")) : nullptr;
    if (!tag) {
        return nullptr;
    }
    if (tag->btyp == QMX_BT_ENUM) {
        return tag->v.enu.name;
    }
    return typ_is_string(tag->btyp) ? tag->v.str : nullptr;
}

void quarn_reply_print_netconf(server_cb_t *server_cb, ses_scb_t *scb, const mgr_rpc_req_t *req,
                               mgr_rpc_rpy_t *rpy, session_cb_t *session_cb, boolean shell, uint32_t mgr_sid,
                               boolean bench, uint32_t *rpy_type, boolean *anyout, boolean *errors) {
    (void)bench;  // a Session with a response file takes its reply in bench mode too
    *rpy_type = QRN_REPLY_DATA;
    *anyout = FALSE;
    *errors = FALSE;
    disable_ut_trace();
    const bool error = reply_child(rpy->reply, "rpc-error") != nullptr;
    const bool ok = !error && reply_child(rpy->reply, "ok") != nullptr;
    if (error) {
        *errors = TRUE;
        *rpy_type = QRN_REPLY_ERROR;
    } else if (ok) {
        *rpy_type = QRN_REPLY_OK;
    }
    if (const uint32_t taken = offer_to_session(scb, req, rpy, error); taken != QRN_REPLY_TAKEN_NONE) {
        // A show command's table is its report, not a dump of the reply the Session already has.
        if (taken == QRN_REPLY_TAKEN_DELIVERED && !error && !ok && show_data_mode(session_cb) &&
            check_table_output(server_cb, session_cb, rpy->reply)) {
            *anyout = TRUE;
        }
        return;
    }
    const bool idle = session_cb->command_mode == CMD_MODE_NORMAL;
    if (error) {
        print_netconf_error(session_cb, rpy, shell, mgr_sid, idle, anyout);
        return;
    }
    if (ok) {
        if ((idle || at_least(LOG_DEBUG_DEBUG2)) && session_cb->session_vars.echo_replies) {
            const log_debug_t level = session_cb->config_mode ? LOG_DEBUG_DEBUG : LOG_DEBUG_INFO;
            if (at_least(level)) {
                log_at_level(level, "\nRPC OK Reply %s for session %u [%s]:\n", C(rpy->msg_id), mgr_sid,
                             C(get_session_name(session_cb)));
                *anyout = TRUE;
            }
        }
        return;
    }
    if (!rpy->reply || session_cb->autoconfig_quiet) {
        // Auto-configure's own retrieval keeps its data to itself.
        return;
    }
    val_value_t *show =
        !server_cb->show_headers || show_data_mode(session_cb) ? unwrap_reply_data(rpy->reply) : rpy->reply;
    print_netconf_data(server_cb, session_cb, rpy, show, shell, mgr_sid, idle, anyout);
}

void quarn_reply_print_rest(ses_scb_t *scb, const mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy,
                            session_cb_t *session_cb, boolean shell, uint32_t mgr_sid, boolean bench,
                            ses_transport_t transport, uint32_t *rpy_type, boolean *anyout, boolean *errors) {
    (void)bench;
    *rpy_type = QRN_REPLY_DATA;
    *anyout = FALSE;
    *errors = FALSE;
    session_cb->http_status = 0;
    session_cb->http_status_valid = FALSE;
    if (session_cb->session_cfg) {
        session_cb->session_cfg->reconnect_wanted = FALSE;
    }
    const bool error = rpy->error != FALSE;
    const bool body = rpy->reply && typ_has_children(rpy->reply->btyp);
    if (error) {
        *errors = TRUE;
        *rpy_type = QRN_REPLY_ERROR;
        session_cb->http_status = rpy->http_status;
        session_cb->http_status_valid = TRUE;
        if (transport != SES_TRANSPORT_COAP) {
            session_cb->reconnect_wanted = TRUE;
            if (session_cb->session_cfg) {
                session_cb->session_cfg->reconnect_wanted = TRUE;
            }
        }
    } else if (!body) {
        *rpy_type = QRN_REPLY_OK;
    }
    const uint32_t taken = offer_to_session(scb, req, rpy, error);
    if (taken == QRN_REPLY_TAKEN_RECORDED) {
        return;
    }
    const bool idle = session_cb->command_mode == CMD_MODE_NORMAL;
    const auto &vars = session_cb->session_vars;
    const char *name = C(get_session_name(session_cb));
    const char *msg_id = C(req->msg_id);
    const Dump dump{session_cb};
    if (!error && !body) {
        // An ok reply is announced whether or not a Session took it: it has no text of its own.
        if ((idle || at_least(LOG_DEBUG_DEBUG2)) && vars.echo_replies) {
            const log_debug_t level = session_cb->config_mode ? LOG_DEBUG_DEBUG : LOG_DEBUG_INFO;
            if (at_least(level)) {
                log_at_level(level, "\nREST OK Reply %s for session %u [%s]:\n", msg_id, mgr_sid, name);
                *anyout = TRUE;
            }
        }
        return;
    }
    if (taken != QRN_REPLY_TAKEN_NONE) {
        return;
    }
    if (error) {
        if ((idle || at_least(LOG_DEBUG_DEBUG)) && vars.echo_replies && !shell && rpy->reply) {
            log_error("\nREST Error Reply %s for session %u [%s]:\n", msg_id, mgr_sid, name);
            log_error_append("\nHTTP Status: %u %s", rpy->http_status, rpy->reason);
            dump(rpy->reply, LOG_DEBUG_ERROR);
            log_error_append("\n");
            *anyout = TRUE;
        }
        return;
    }
    const bool force = session_cb->print_next_data != FALSE;
    const bool considered = idle ? at_least(LOG_DEBUG_INFO) || force : force || at_least(LOG_DEBUG_DEBUG2);
    if (!considered || !(shell || vars.echo_replies)) {
        return;
    }
    if (rpy->http_status == 204) {
        const log_debug_t level = session_cb->config_mode || force ? LOG_DEBUG_DEBUG : LOG_DEBUG_INFO;
        if (at_least(level)) {
            log_at_level(level, "\nREST OK Reply %s for session %u [%s]\n", msg_id, mgr_sid, name);
            *anyout = TRUE;
        }
        return;
    }
    if (force) {
        log_debug("\nREST Data Reply %s for session %u [%s]: ", msg_id, mgr_sid, name);
        log_debug_append("\n");
        dump(rpy->reply, LOG_DEBUG_INFO);
        log_debug_append("\n");
        *anyout = TRUE;
        session_cb->print_next_data = FALSE;
        return;
    }
    const log_debug_t level = session_cb->config_mode ? LOG_DEBUG_DEBUG : LOG_DEBUG_INFO;
    if (!at_least(level)) {
        return;
    }
    log_at_level(level, "\nREST Data Reply %s for session %u [%s]: ", msg_id, mgr_sid, name);
    log_at_level_append(level, "\n");
    dump(rpy->reply, level);
    log_at_level_append(level, "\n");
    *anyout = TRUE;
}
