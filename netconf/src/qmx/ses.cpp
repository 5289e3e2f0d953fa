/*
 * Creates and frees session control blocks, gives access to their settings, and writes the output
 * of a session. Text, XML, JSON and binary writers end in ses_write_char or in the faster
 * write_run, which send the bytes to a stream or to the session's message buffers. A message is
 * opened by ses_start_msg, filled by the put functions and closed by ses_finish_msg, which adds
 * the ending that the protocol needs. The writers share the column, the last byte written and
 * output_error: the first failure sets that flag, and the put functions then write nothing more.
 * The protocol should be set before the first output, because it decides the framing.
 */
#include "ses.h"

#include <stdio_ext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "ses_msg_util.h"
#include "srv_hooks.h"
#include "tstamp.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

// Library-wide counters; plain increments, one thread at a time runs the sessions.
ses_total_stats_t total_stats;

// Stands in for a missing string in log lines, since passing NULL to a %s conversion is undefined.
const char *text_or_none(const xmlChar *str) {
    return str ? to_char(str) : "none";
}

}  // namespace

// The block comes zeroed, so only fields whose start value is not zero, false or NULL are set
// here. The caller owns the result and releases it with ses_free_scb.
ses_scb_t *ses_new_scb(void) {
    auto *scb = static_cast<ses_scb_t *>(qmx_mem_zalloc(sizeof(ses_scb_t)));
    if (!scb) {
        return nullptr;
    }
    xmlChar now[TSTAMP_MIN_SIZE];
    tstamp_datetime(now);
    scb->start_time = xml_strdup(now);
    // The two bytes beyond SES_READBUFF_SIZE are not part of readbuff_len, so code that fills the
    // buffer up to that length still has room behind the data.
    scb->readbuff = static_cast<char *>(qmx_mem_alloc(SES_READBUFF_SIZE + 2));
    // The parts are freed by hand because ses_free_scb cannot take a half-built block: fd is still
    // 0 from the zeroed memory, so it would close descriptor 0, and the queues are not yet set up.
    if (!scb->start_time || !scb->readbuff) {
        qmx_mem_free(scb->start_time);
        qmx_mem_free(scb->readbuff);
        qmx_mem_free(scb);
        return nullptr;
    }
    scb->readbuff[0] = 0;
    scb->readbuff_len = SES_READBUFF_SIZE;
    scb->type = SES_TYP_NONE;
    scb->protocol = QMX_PROTO_NETCONF10;
    scb->msg_encoding = QMX_MSG_ENC_XML;
    scb->state = SES_ST_INIT;
    scb->mode = SES_MODE_XML;
    scb->out_encoding = QMX_DISPLAY_MODE_XML;
    scb->noxml_extern = true;
    scb->json_metadata = qmx_get_with_json_metadata();
    scb->indent = SES_DEF_INDENT;
    scb->msg_indent = qmx_get_message_indent();
    scb->linesize = SES_DEF_LINESIZE;
    scb->withdef = QMX_WITHDEF_EXPLICIT;
    scb->cache_timeout = SES_DEF_CACHE_TIMEOUT;
    scb->http_header_phase = true;
    scb->instate = SES_INST_IDLE;
    // Before start-up the library reports chunk size 0; the default keeps buffers usable.
    const uint16_t chunk = qmx_get_chunk_size();
    scb->chunk_size = chunk ? chunk : QMX_DEF_CHUNK_SIZE;
    scb->fd = -1;  // no socket; 0 is a valid descriptor
    dlq_createSQue(&scb->msgQ);
    dlq_createSQue(&scb->freeQ);
    dlq_createSQue(&scb->outQ);
    dlq_createSQue(&scb->breadcrumbQ);
    return scb;
}

// Builds on ses_new_scb and overrides its type and state: the session has id 0 and starts idle,
// with no hello exchange to wait for. From here on the block is complete, so a failure can go
// through ses_free_scb.
ses_scb_t *ses_new_internal_scb(void) {
    ses_scb_t *scb = ses_new_scb();
    if (!scb) {
        return nullptr;
    }
    scb->username = xml_strdup(to_xml(SES_INTERNAL_USER));
    if (!scb->username) {
        ses_free_scb(scb);
        return nullptr;
    }
    scb->type = SES_TYP_INTERNAL;
    scb->sid = 0;
    scb->state = SES_ST_IDLE;
    scb->mode = SES_MODE_XML;
    return scb;
}

namespace {

// Every message and buffer of the session; with its state above 6 each buffer is really freed.
void free_session_buffers(ses_scb_t *scb) {
    ses_msg_clean_msgQ(scb);
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&scb->outQ)) {
        ses_msg_free_buff(scb, buff);
    }
    ses_msg_free_buff(scb, scb->outbuff);
    scb->outbuff = nullptr;
    while (auto *buff = dlq_dequeRec<ses_msg_buff_t>(&scb->freeQ)) {
        // These buffers are freed without naming the session, so its buffer count is lowered here
        // by hand. What remains in buffcnt afterwards is what ses_free_scb reports as left over.
        ses_msg_free_buff(nullptr, buff);
        --scb->buffcnt;
    }
    scb->freecnt = 0;
}

}  // namespace

// Releases everything the session owns, including its socket and its stream, and then the block
// itself. The caller must not use the pointer afterwards; a NULL session is ignored.
void ses_free_scb(ses_scb_t *scb) {
    QMX_VOID_QUIET_IF_MISSING(!scb);
    // The state has to change before the buffers are released, because it decides whether they are
    // really freed or kept for reuse.
    scb->state = SES_ST_SHUTDOWN_REQ;
    log_debug3("\nses: free scb: %s@%s sid: %u fd: %d\n", text_or_none(scb->username),
               text_or_none(scb->peeraddr), scb->sid, scb->fd);
    if (scb->mgrcb) {
        log_error("\nError: scb->mgrcb not cleaned before ses_free_scb");
    }
    xml_free_reader(scb->reader);
    scb->reader = nullptr;
    if (scb->fd >= 0) {
        ::close(scb->fd);
        scb->fd = -1;
    }
    if (scb->fp) {
        status_fclose(scb->fp);
        scb->fp = nullptr;
    }
    // The session is taken off the ready list while the block is still valid; a list entry left
    // behind would point into freed memory.
    ses_msg_unmake_ready(scb);
    qmx_mem_free(scb->start_time);
    qmx_mem_free(scb->username);
    qmx_mem_free(scb->peeraddr);
    srv_free_yangapi_rcb(scb->rcb);
    qmx_mem_free(scb->entry_point);
    free_session_buffers(scb);
    qmx_mem_free(scb->readbuff);
    if (scb->buffcnt > 0) {
        log_debug("\nsession %d terminated with %d buffers", static_cast<int>(scb->sid),
                  static_cast<int>(scb->buffcnt));
    }
    ses_clean_breadcrumbQ(scb);
    srv_free_cfg_template(scb->cfg);
    qmx_mem_free(scb);
}

const xmlChar *ses_state_name(ses_state_t state) {
    // Indexed by the numeric state, so the order must follow ses_state_t exactly; state 5, for
    // example, gives "idle". A new state needs its name at the same position, and a value past the
    // end is reported and gives "--".
    static constexpr const char *NAMES[] = {"none",           "init", "hello-wait", "xrd-wait",
                                            "rest-caps-wait", "idle", "in-msg",     "shutdown-requested",
                                            "shutdown"};
    if (state >= std::size(NAMES)) {
        QMX_INTERNAL_ERROR();
        return to_xml("--");
    }
    return to_xml(NAMES[state]);
}

namespace {

struct transport_names_t {
    const char *name;
    const char *yang_name;  // NULL when the transport has no YANG identity
};

// Indexed by ses_transport_t, so a row may only be added at the position of its enum value.
// Several transports share one YANG name, which is why the way back in ses_get_transport_enum
// needs a table of its own.
constexpr transport_names_t TRANSPORTS[] = {
    {"none", nullptr},
    {"netconf-ssh", "ssh"},
    {"netconf-beep", "tcp"},
    {"netconf-soap-over-https", "tcp"},
    {"netconf-soap-over-beep", "tcp"},
    {"restconf-tls", "tls"},
    {"netconf-local", "tcp"},
    {"netconf-voz-ovu", "voz-ovu"},
    {"netconf-http", "tcp"},
    {"netconf-cli", "ssh"},
    {"netconf-webui", "tcp"},
    {"netconf-aflocal", nullptr},
    {"restconf-coap", "coap"},
    {"restconf-coap-dtls", "coap"},
    {"restconf-snmp", nullptr},
    {"netconf-tls", "tls"},
    {"restconf-gnmi", nullptr},
    {"udp-notif", nullptr},
};

}  // namespace

const xmlChar *ses_get_transport_name(ses_transport_t transport) {
    if (transport >= std::size(TRANSPORTS)) {
        QMX_INTERNAL_ERROR();
        return to_xml("none");
    }
    return to_xml(TRANSPORTS[transport].name);
}

// NULL has two meanings: a transport without a YANG name, which is normal, and a value from
// SES_TRANSPORT_GNMI upwards, which is also reported as an internal error.
const xmlChar *ses_get_transport_yang_name(ses_transport_t transport) {
    if (transport >= SES_TRANSPORT_GNMI) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    const char *name = TRANSPORTS[transport].yang_name;
    return name ? to_xml(name) : nullptr;
}

// Takes the YANG names, not the names that ses_get_transport_name returns. The mapping does not
// round-trip: "tls" belongs to two rows of TRANSPORTS but gives SES_TRANSPORT_RESTCONF_TLS here.
// An unknown name gives SES_TRANSPORT_NONE without an error.
ses_transport_t ses_get_transport_enum(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, SES_TRANSPORT_NONE);
    static constexpr struct {
        const char *name;
        ses_transport_t transport;
    } BY_NAME[] = {{"ssh", SES_TRANSPORT_SSH},
                   {"tls", SES_TRANSPORT_RESTCONF_TLS},
                   {"tcp", SES_TRANSPORT_TCP},
                   {"voz-ovu", SES_TRANSPORT_VOZ_OVU},
                   {"coap", SES_TRANSPORT_COAP}};
    for (const auto &entry : BY_NAME) {
        if (xml_strcmp(name, to_xml(entry.name)) == 0) {
            return entry.transport;
        }
    }
    return SES_TRANSPORT_NONE;
}

ses_transport_t ses_get_transport(const ses_scb_t *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, SES_TRANSPORT_NONE);
    return scb->transport;
}

qmx_msg_encoding_t ses_get_msg_encoding(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, QMX_MSG_ENC_NONE);
    return scb->msg_encoding;
}

qmx_withdefaults_t ses_withdef(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, QMX_WITHDEF_NONE);
    return scb->withdef;
}

const xmlChar *ses_get_entry_point(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, nullptr);
    return scb->entry_point;
}

status_t ses_set_entry_point(ses_scb_t *scb, const xmlChar *text) {
    QMX_RET_QUIET_IF_MISSING(!scb || !text, ERR_MISSING_PARAMETER);
    // The copy is made before the old value is freed, so the old entry point survives when memory
    // runs out, and text may even be the session's current entry point.
    xmlChar *copy = xml_strdup(text);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(scb->entry_point);
    scb->entry_point = copy;
    return NO_ERR;
}

void ses_set_extern_xml_mode(ses_scb_t *scb, boolean strict) {
    ses_set_extern_xml_mode_ex(scb, strict, false);
}

// The two flags only add: false leaves strict_extern or keep_xmlns as it was and does not switch
// it off. After a call with strict true, a second call with strict false still leaves the strict
// mode on.
void ses_set_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns) {
    QMX_VOID_IF_MISSING(!scb);
    scb->noxml_extern = false;
    if (strict) {
        scb->strict_extern = true;
    }
    if (keep_xmlns) {
        scb->keep_xmlns = true;
    }
}

void ses_clear_extern_xml_mode(ses_scb_t *scb, boolean strict) {
    ses_clear_extern_xml_mode_ex(scb, strict, false);
}

// Mirrors the setter: noxml_extern is always set again, but strict_extern and keep_xmlns are reset
// only when their argument is true. A caller has to pass the same flags here as it did when it
// turned the mode on.
void ses_clear_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns) {
    QMX_VOID_IF_MISSING(!scb);
    scb->noxml_extern = true;
    if (strict) {
        scb->strict_extern = false;
    }
    if (keep_xmlns) {
        scb->keep_xmlns = false;
    }
}

boolean ses_is_control_session(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->control_session;
}

void ses_set_dbapi_session(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->dbapi = true;
}

boolean ses_is_dbapi_session(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->dbapi;
}

void ses_clear_dbapi_system_session(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->dbapi_system = false;
}

boolean ses_notifications_active(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->notif_active || scb->sse_input;
}

// True means that output is no longer possible, also for a NULL session. An earlier failure is
// returned at once; otherwise only a session that sends directly on its socket, without a write
// function of its own, is probed.
boolean ses_check_output(ses_scb_t *scb) {
    if (!scb || scb->output_error) {
        return true;
    }
    // The empty send carries no data and serves only to get an error from a broken connection.
    // MSG_NOSIGNAL makes that error come back as a return value, where SIGPIPE could otherwise end
    // the process.
    if (scb->direct_send && !scb->wrfn && scb->fd >= 0 && ::send(scb->fd, "", 0, MSG_NOSIGNAL) < 0) {
        log_error("\nError: IO failed on session '%d'", static_cast<int>(scb->sid));
        scb->output_error = true;
        scb->reason = 3;
        return true;
    }
    return scb->output_error;
}

// Does not return NULL: a missing session or name gives a literal. The result belongs to the
// session or is constant, so the caller must not free it.
const xmlChar *ses_get_username(const ses_scb_t *scb) {
    return scb && scb->username ? scb->username : to_xml("system");
}

const xmlChar *ses_get_peeraddr(const ses_scb_t *scb) {
    return scb && scb->peeraddr ? scb->peeraddr : to_xml("127.0.0.1");
}

uint64_t ses_get_outbuff_len(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, 0);
    return scb->outbuff ? scb->outbuff->bufflen : 0;
}

// The pointer leads into the current output buffer, which a later write can replace when it is
// full. Take it together with ses_get_outbuff_len and write nothing in between.
const xmlChar *ses_get_outbuff_data(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, nullptr);
    return scb->outbuff ? scb->outbuff->buff : nullptr;
}

// A val1 of 0 is refused as missing, while val2 may be anything. The ext block must exist already;
// this function does not create it.
status_t ses_set_ext_values(ses_scb_t *scb, uint32_t val1, uint32_t val2) {
    QMX_RET_QUIET_IF_MISSING(!scb || val1 == 0, ERR_MISSING_PARAMETER);
    if (!scb->ext) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    scb->ext->val1 = val1;
    scb->ext->val2 = val2;
    return NO_ERR;
}

ses_total_stats_t *ses_get_total_stats(void) {
    return &total_stats;
}

// Detects a when-stmt that leads back to itself. The objects are compared by address; a repeated
// one returns ERR_DEFINITION_LOOP_DETECTED and adds nothing, so the queue holds each object at
// most once. For a chain A, B, A the third call fails and the queue still holds A and B.
status_t ses_add_breadcrumb(ses_scb_t *scb, const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!scb || !obj, ERR_MISSING_PARAMETER);
    // The queue is as deep as the nesting of when-stmts being evaluated.
    for (auto *crumb = dlq_firstRec<ses_breadcrumb_t>(&scb->breadcrumbQ); crumb; crumb = dlq_nextRec(crumb)) {
        if (crumb->obj == obj) {
            log_warn("\nWarning: when-stmt loop found for object '%s:%s'", to_char(obj_get_mod_name(obj)),
                     to_char(obj_get_name(obj)));
            return ERR_DEFINITION_LOOP_DETECTED;
        }
    }
    auto *crumb = static_cast<ses_breadcrumb_t *>(qmx_mem_zalloc(sizeof(ses_breadcrumb_t)));
    if (!crumb) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The crumb only borrows the object, so ses_clean_breadcrumbQ frees the crumb and leaves the
    // object alone.
    crumb->obj = obj;
    dlq_enque(&crumb->qhdr, &scb->breadcrumbQ);
    return NO_ERR;
}

void ses_free_reader(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    xml_free_reader(scb->reader);
    scb->reader = nullptr;
}

boolean ses_protocol_requested(const ses_scb_t *scb, ses_protocol_t protocol) {
    QMX_RET_IF_MISSING(!scb, false);
    if (protocol < QMX_PROTO_NETCONF10 || protocol > QMX_PROTO_RESTCONF) {
        return false;
    }
    // Protocol p is kept in bit p - 1, as ses_set_protocols_requested stores it: number 1 is mask
    // 1, number 2 is mask 2, number 3 is mask 4. The range check above also keeps the shift from
    // becoming negative for protocol 0.
    return (scb->protocols_requested & (1u << (protocol - 1))) != 0;
}

ses_mode_t ses_get_mode(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, SES_MODE_NONE);
    return scb->mode;
}

void ses_set_mode(ses_scb_t *scb, ses_mode_t mode) {
    QMX_VOID_IF_MISSING(!scb);
    scb->mode = mode;
}

ses_protocol_t ses_get_protocol(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, QMX_PROTO_NONE);
    return scb->protocol;
}

void ses_set_omit_xmlns(ses_scb_t *scb, boolean omit) {
    QMX_VOID_IF_MISSING(!scb);
    scb->noxmlns = omit;
}

boolean ses_omit_xmlns(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->noxmlns;
}

void ses_set_out_encoding(ses_scb_t *scb, qmx_display_mode_t enc) {
    QMX_VOID_IF_MISSING(!scb);
    scb->out_encoding = enc;
}

qmx_display_mode_t ses_get_out_encoding(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, QMX_DISPLAY_MODE_NONE);
    return scb->out_encoding;
}

boolean ses_is_system_session(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->type == SES_TYP_INTERNAL || scb->type == SES_TYP_SYSTEM;
}

void ses_set_dbapi_system_session(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->dbapi_system = true;
}

boolean ses_is_dbapi_system_session(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, false);
    return scb->dbapi_system;
}

boolean ses_io_failed(const ses_scb_t *scb) {
    return !scb || scb->output_error;
}

void ses_clean_breadcrumbQ(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    while (auto *crumb = dlq_dequeRec<ses_breadcrumb_t>(&scb->breadcrumbQ)) {
        qmx_mem_free(crumb);
    }
}

void ses_set_indent(ses_scb_t *scb, int32_t n) {
    if (scb) {
        scb->indent = static_cast<int8_t>(std::clamp(n, 0, 9));
    }
}

// Unlike the plain indent, this one may be -1. As a step, -1 makes ses_adjust_indent return the
// current indent unchanged, whereas 0 is a valid step that happens to add nothing.
void ses_set_msg_indent(ses_scb_t *scb, int32_t n) {
    if (scb) {
        scb->msg_indent = static_cast<int8_t>(std::clamp(n, -1, 9));
    }
}

int8_t ses_get_indent(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, 0);
    return scb->indent;
}

int8_t ses_get_msg_indent(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, 0);
    return scb->msg_indent;
}

void ses_start_msg_mode(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->msg_mode = true;
}

void ses_stop_msg_mode(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->msg_mode = false;
}

namespace {

// The step for one nesting level: between ses_start_msg_mode and ses_stop_msg_mode the message
// indent counts, otherwise the session's own indent.
int32_t active_step(const ses_scb_t *scb) {
    return scb->msg_mode ? scb->msg_indent : scb->indent;
}

}  // namespace

int32_t ses_add_indent(const ses_scb_t *scb, int32_t n) {
    QMX_RET_IF_MISSING(!scb, n);
    return ses_adjust_indent(true, n, active_step(scb));
}

int32_t ses_dec_indent(const ses_scb_t *scb, int32_t n) {
    QMX_RET_IF_MISSING(!scb, n);
    return ses_adjust_indent(false, n, active_step(scb));
}

// A negative current indent means no indentation and stays as it is, and a negative amount changes
// nothing. Decreasing stops at 0: from 2 by 3 gives 0, not -1, since a negative result would
// switch the line breaks of ses_put_indent off.
int32_t ses_adjust_indent(boolean increase, int32_t current, int32_t amount) {
    if (current < 0 || amount < 0) {
        return current;
    }
    return increase ? current + amount : std::max(current - amount, 0);
}

uint32_t ses_line_left(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, 0);
    // The comparison comes first because the subtraction is unsigned: with a line size of 72 and a
    // column of 80 it would wrap to a huge number instead of giving 0.
    return scb->column >= scb->linesize ? 0 : scb->linesize - scb->column;
}

namespace {

// No room for a character: the message would go out with a hole in it, so the session's
// output ends here, reported once.
void drop_output(ses_scb_t *scb, status_t res) {
    // Each dropped attempt is counted, even after the error has been logged.
    ++total_stats.out_drops;
    if (!scb->output_error) {
        log_error("\nError: output dropped on session %u (%s)", scb->sid, status_text(res));
        scb->output_error = true;
    }
}

// Stores one byte in the current output buffer, finishing a full buffer first.
bool buffer_char(ses_scb_t *scb, uint32_t ch) {
    status_t res = NO_ERR;
    if (!scb->outbuff) {
        res = ses_msg_new_buff(scb, true, &scb->outbuff);
    }
    if (res == NO_ERR) {
        res = ses_msg_put_char(scb, scb->outbuff, static_cast<xmlChar>(ch));
        // A full buffer is the one failure that is repaired: a new output buffer is requested and
        // the same byte is stored once more. If that also fails, the byte is dropped and the
        // output ends.
        if (res == ERR_SYS_BUFFER_OVERFLOW_ERROR) {
            res = ses_msg_new_output_buff(scb, false);
            if (res == NO_ERR) {
                res = ses_msg_put_char(scb, scb->outbuff, static_cast<xmlChar>(ch));
            }
        }
    }
    if (res != NO_ERR) {
        drop_output(scb, res);
        return false;
    }
    // Counted only once the byte is stored. Bytes that go to a stream do not pass here, so they
    // are missing from both counters.
    ++scb->out_bytes;
    ++total_stats.out_bytes;
    return true;
}

void file_char(ses_scb_t *scb, FILE *out, uint32_t ch) {
    if (std::fputc(static_cast<int>(ch & 0xFF), out) == EOF) {
        // A full disk must not pass as a cut file with success: the writers stop here and
        // the file writers report the failure.
        scb->output_error = true;
    }
}

}  // namespace

// The single-byte path that all other output must match. It does not test output_error itself, so
// callers do that first, as ses_put_char does. With binary set, a newline is an ordinary byte: it
// neither resets the column nor starts a new event line.
void ses_write_char(ses_scb_t *scb, uint32_t ch, boolean binary) {
    QMX_VOID_IF_MISSING(!scb);
    // The byte after a carriage return also counts as a break, whatever it is. In "\r\n" the
    // newline resets the column; in "\rx" it is the x that does, so the column is 0 after it.
    const bool line_break = ch == '\n' || scb->last_ch == '\r';
    if (scb->checksum) {
        scb->checksum_sum += ch;
        ++scb->checksum_count;
    }
    // The order of the tests decides the destination: an active file override wins even over an
    // open socket, then come the message buffers, and a session with neither writes to its stream
    // or to stdout.
    if (scb->file_override && scb->fp) {
        file_char(scb, scb->fp, ch);
    } else if (scb->fd >= 0 || scb->type == SES_TYP_BUFFERED) {
        // Each event line of a server-sent-event stream begins with "data: ".
        if (buffer_char(scb, ch) && scb->sse_output && line_break && !binary) {
            // The prefix goes straight to buffer_char, so it is not part of the checksum and does
            // not touch the column or the last byte.
            for (const char *p = "data: "; *p && buffer_char(scb, static_cast<uint8_t>(*p)); ++p) {
            }
        }
    } else {
        file_char(scb, scb->fp ? scb->fp : stdout, ch);
    }
    // For the text "ab\ncd" the column runs 1, 2, 0, 1, 2: the newline itself leaves 0.
    scb->column = (line_break && !binary) ? 0 : scb->column + 1;
    scb->last_ch = ch;
}

void ses_put_char(ses_scb_t *scb, uint32_t ch) {
    if (!ses_io_failed(scb)) {
        ses_write_char(scb, ch, false);
    }
}

namespace {

// The buffered stream a session's bytes go straight into, NULL when they go into message
// buffers or are summed: only there can a run of them be written at once. An unbuffered
// stream (or one not written yet) keeps the byte-by-byte road, where output stops at the
// very byte that failed.
FILE *direct_stream(const ses_scb_t *scb) {
    // A checksum needs to see each byte in ses_write_char, so a run must not bypass it.
    if (scb->checksum) {
        return nullptr;
    }
    FILE *fp = nullptr;
    if (scb->file_override && scb->fp) {
        fp = scb->fp;
    } else if (scb->fd < 0 && scb->type != SES_TYP_BUFFERED) {
        fp = scb->fp ? scb->fp : stdout;
    }
    // In glibc __fbufsize reports 0 for a stream that has no buffer yet and 1 for an unbuffered
    // one. The first run on a fresh stream therefore goes byte by byte, which creates the buffer,
    // and later runs are written whole.
    return fp && __fbufsize(fp) > 1 ? fp : nullptr;
}

// A run of text bytes as ses_write_char writes them one by one, with the column and last
// byte it leaves; a locked stream call per byte made large documents slow.
void write_run(ses_scb_t *scb, const xmlChar *text, size_t len) {
    FILE *fp = direct_stream(scb);
    if (!fp) {
        for (size_t i = 0; i < len && !scb->output_error; ++i) {
            ses_write_char(scb, text[i], false);
        }
        return;
    }
    if (len == 0 || scb->output_error) {
        return;
    }
    const size_t sent = std::fwrite(text, 1, len, fp);
    if (sent != len || std::ferror(fp)) {
        // A full disk must not pass as a cut file with success; the byte that failed counts.
        scb->output_error = true;
        // The column and last byte must end up as the slow path would leave them, and that path
        // counts the failing byte too. With 3 of 10 bytes sent, the state is computed as if 4 had
        // been written.
        len = std::min(sent + 1, len);
    }
    // A byte breaks the line when it is a newline or follows a carriage return; the column
    // counts the bytes after the last break.
    size_t after = len;
    // Searches backwards for the last break. In "ab\ncd" it stops with after at 3, which makes the
    // column 5 - 3 = 2. The first byte of the run has its predecessor in scb->last_ch, so that
    // field may only be updated after this loop.
    while (after > 0 && text[after - 1] != '\n' && (after >= 2 ? text[after - 2] : scb->last_ch) != '\r') {
        --after;
    }
    // When after is 0 the run has no break and continues the current line, so its length is added
    // to the old column.
    scb->column = after > 0 ? static_cast<uint32_t>(len - after) : scb->column + static_cast<uint32_t>(len);
    scb->last_ch = text[len - 1];
}

}  // namespace

void ses_put_str(ses_scb_t *scb, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!scb || !str);
    write_run(scb, str, std::strlen(to_char(str)));
}

namespace {

bool pretty_mode(const ses_scb_t *scb) {
    return scb->mode == SES_MODE_XMLDOC || scb->mode == SES_MODE_TEXT;
}

// A negative indent still produces the line break here, whereas ses_put_indent would write nothing
// and the newline of the text would be lost.
void put_newline(ses_scb_t *scb, int32_t indent) {
    if (indent < 0) {
        ses_put_char(scb, '\n');
    } else {
        ses_put_indent(scb, indent);
    }
}

// The entity for one content character, NULL when it is written as it is. A carriage
// return written raw would come back as a newline (XML's end-of-line rule), so it goes as
// a character reference.
const char *content_entity(xmlChar ch) {
    switch (ch) {
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '&':
            return "&amp;";
        case '\r':
            return "&#13;";
        default:
            return nullptr;
    }
}

void put_content_char(ses_scb_t *scb, xmlChar ch) {
    if (const char *ent = content_entity(ch)) {
        ses_put_str(scb, to_xml(ent));
    } else {
        ses_put_char(scb, ch);
    }
}

// Content text: the runs between entities written whole.
void put_content(ses_scb_t *scb, const xmlChar *str) {
    const xmlChar *run = str;
    // The loop visits the terminator as well, because that is where the last run is written. For
    // "a<b" it writes "a", then the entity, and at the end "b". A failed output ends it early.
    for (const xmlChar *p = str; !scb->output_error; ++p) {
        const char *ent = *p ? content_entity(*p) : nullptr;
        if (*p && !ent) {
            continue;
        }
        write_run(scb, run, static_cast<size_t>(p - run));
        if (!*p) {
            return;
        }
        ses_put_str(scb, to_xml(ent));
        run = p + 1;
    }
}

}  // namespace

void ses_put_escaped_str(ses_scb_t *scb, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!scb || !str);
    put_content(scb, str);
}

// Element content is data: a newline in it stays a bare newline in every mode (an indent
// after it would read back as part of the value), so the pretty modes indent only between
// elements and the indent is not used here.
void ses_put_escaped_content(ses_scb_t *scb, const xmlChar *str, int32_t) {
    QMX_VOID_IF_MISSING(!scb || !str);
    put_content(scb, str);
}

// A zero character writes nothing, so a terminator passed by mistake does not reach the output.
void ses_put_escaped_char(ses_scb_t *scb, uint32_t ch) {
    QMX_VOID_IF_MISSING(!scb);
    if (ch != 0) {
        put_content_char(scb, static_cast<xmlChar>(ch));
    }
}

// Only the low byte is used, so the longest result is "&#255;" and the buffer is ample. A space
// gives "&#32;".
void ses_put_char_ref(ses_scb_t *scb, uint32_t ch) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%u;", ch & 0xFF);
    ses_put_str(scb, to_xml(buf));
}

namespace {

// An attribute value's byte that is written as it is, not as an entity or reference.
bool plain_attr_char(xmlChar ch) {
    return ch != '"' && ch != '\n' && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\v' && ch != '\f' &&
           !content_entity(ch);
}

}  // namespace

void ses_put_escaped_attrval(ses_scb_t *scb, const xmlChar *str, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !str);
    const bool pretty = pretty_mode(scb);
    const xmlChar *run = str;
    for (const xmlChar *p = str; !scb->output_error; ++p) {
        if (*p && plain_attr_char(*p)) {
            continue;
        }
        write_run(scb, run, static_cast<size_t>(p - run));
        if (!*p) {
            return;
        }
        run = p + 1;
        const xmlChar ch = *p;
        if (ch == '"') {
            ses_put_str(scb, to_xml("&quot;"));
        } else if (ch == '\n') {
            // In the pretty modes a newline becomes a real line break with the given indent; in
            // the other modes it goes as a reference and stays part of the value.
            pretty ? put_newline(scb, indent) : ses_put_str(scb, to_xml("&#10;"));
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f') {
            ses_put_char_ref(scb, ch);
        } else {
            // Only the less-than, greater-than and ampersand signs get this far, since the
            // carriage return was already handled with the white space above.
            put_content_char(scb, ch);
        }
    }
}

// Writes a newline followed by n spaces, so 0 is a bare newline and 4 writes five bytes. A
// negative n writes nothing at all, which is how callers switch indentation off.
void ses_put_indent(ses_scb_t *scb, int32_t n) {
    QMX_VOID_IF_MISSING(!scb);
    if (n < 0) {
        return;
    }
    // Built once and reused, so that an indent is a single run. The string holds 255 spaces, and
    // the cap on n below keeps the length inside it.
    static const std::string line = '\n' + std::string(255, ' ');
    if (!scb->output_error) {
        write_run(scb, to_xml(line.c_str()), 1 + static_cast<size_t>(std::min(n, 255)));
    }
}

// Writes the text unescaped. Each newline in it is followed by the same indent, so a text of
// several lines stays aligned.
void ses_put_str_indented(ses_scb_t *scb, const xmlChar *str, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !str);
    ses_put_indent(scb, indent);
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        if (*p == '\n') {
            put_newline(scb, indent);
        } else {
            ses_put_char(scb, *p);
        }
    }
}

namespace {

// Returns the character that follows the backslash, or 0 when there is no short form. The quote
// and the backslash stand for themselves.
char json_escape(xmlChar ch) {
    switch (ch) {
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        case '"':
        case '\\':
            return static_cast<char>(ch);
        default:
            return 0;
    }
}

}  // namespace

// Every byte below 0x20 is escaped, those without a short form as \u00XX: a raw control
// byte makes the text invalid JSON.
void ses_put_json_str(ses_scb_t *scb, const xmlChar *str, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !str);
    ses_put_indent(scb, indent);
    const xmlChar *run = str;
    for (const xmlChar *p = str; !scb->output_error; ++p) {
        const char esc = *p ? json_escape(*p) : 0;
        // The terminator is below 0x20 too, so it falls through to the code that writes the last
        // run. Bytes from 0x80 upwards pass unchanged, which keeps UTF-8 text intact. The
        // surrounding quotes are left to the caller.
        if (*p >= 0x20 && !esc) {
            continue;
        }
        write_run(scb, run, static_cast<size_t>(p - run));
        if (!*p) {
            return;
        }
        if (esc) {
            ses_put_char(scb, '\\');
            ses_put_char(scb, static_cast<uint32_t>(esc));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(*p));
            ses_put_str(scb, to_xml(buf));
        }
        run = p + 1;
    }
}

// Must succeed before the content of a message is written. A session that has only been asked to
// shut down can still start one; a later state is refused.
status_t ses_start_msg(ses_scb_t *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (scb->state > SES_ST_SHUTDOWN_REQ) {
        return ERR_OPERATION_FAILED;
    }
    if (scb->send_hook) {
        log_debug4("\nses: Invoking Send Hook Fn for start msg ses:%u", scb->sid);
        // The hook runs before any byte is written, so its refusal leaves no partial message
        // behind. The argument true marks the start, and ses_finish_msg passes false for the end.
        const status_t res = scb->send_hook(scb, true);
        if (res != NO_ERR) {
            log_debug("\nses: Invoke Failed for Send Hook Fn for start msg ses:%u (%s)", scb->sid,
                      status_text(res));
            return res;
        }
    }
    if (scb->sse_output) {
        // Only the first event line needs its prefix here; ses_write_char adds the prefix after
        // each later line break.
        ses_put_str(scb, to_xml("data: "));
    } else if ((scb->out_encoding == QMX_DISPLAY_MODE_XML ||
                scb->out_encoding == QMX_DISPLAY_MODE_XML_NONS) &&
               !scb->file_override) {
        ses_put_str(scb, to_xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    }
    return NO_ERR;
}

namespace {

// The buffer that ends the message carries the last flag; the framing then adds the end of
// the chunks or the last HTTP chunk.
void mark_last(ses_scb_t *scb) {
    if (!scb->outbuff) {
        // A message can end with no current buffer. An empty one is then made just to carry the
        // flag, since without it the receiver would not learn that the message is complete.
        const status_t res = ses_msg_new_buff(scb, true, &scb->outbuff);
        if (res != NO_ERR) {
            drop_output(scb, res);
            return;
        }
    }
    scb->outbuff->islast = true;
}

void end_http_message(ses_scb_t *scb) {
    if (scb->sse_output) {
        // The event ends with an empty line, and no "data: " follows it.
        scb->sse_output = false;
        ses_put_str(scb, to_xml("\n\n"));
        scb->sse_output = true;
    } else if (scb->http_chunked_out) {
        mark_last(scb);
    }
}

// The NETCONF end of a message; internal and system sessions write files and buffers that
// carry none.
void end_netconf_message(ses_scb_t *scb) {
    if (scb->type == SES_TYP_INTERNAL || scb->type == SES_TYP_SYSTEM) {
        return;
    }
    switch (scb->protocol) {
        case QMX_PROTO_NETCONF10:
        case QMX_PROTO_NETCONF11:
        case QMX_PROTO_ZOVIZID:
        case QMX_PROTO_TCONTROL:
            // The framing flag decides, not the protocol number. With chunks, the end marker is
            // left to the framing of the last buffer; without them, the end-of-message sequence of
            // NETCONF 1.0 is written as text.
            if (scb->framing11) {
                mark_last(scb);
            } else {
                ses_put_str(scb, to_xml("]]>]]>"));
            }
            break;
        default:
            break;
    }
}

void finish_output(ses_scb_t *scb) {
    // Output to an override file stops here: it gets neither a protocol ending nor a call to
    // ses_msg_finish_outmsg. The closing newline is left out for CBOR, where an extra byte would
    // damage the binary data.
    if (scb->file_override && scb->fp) {
        if (scb->out_encoding != QMX_DISPLAY_MODE_CBOR) {
            ses_put_char(scb, '\n');
        }
        return;
    }
    if (scb->protocol == QMX_PROTO_YANGAPI || scb->protocol == QMX_PROTO_RESTCONF) {
        end_http_message(scb);
    } else {
        end_netconf_message(scb);
    }
    // A session without a socket that writes to its own stream gets a final newline, but stdout
    // does not.
    if (scb->out_encoding != QMX_DISPLAY_MODE_CBOR && scb->fd < 0 && scb->fp && scb->fp != stdout) {
        ses_put_char(scb, '\n');
    }
    if (scb->type != SES_TYP_INTERNAL) {
        ses_msg_finish_outmsg(scb);
    }
}

}  // namespace

void ses_finish_msg(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    finish_output(scb);
    if (scb->send_hook) {
        log_debug4("\nses: Invoking Send Hook Fn for finish msg ses:%u", scb->sid);
        (void)scb->send_hook(scb, false);
    }
}

// Hands over the current buffer before the message is complete. It is refused for chunked HTTP
// output, and it fails for a session without a socket or without a current buffer.
status_t ses_flush_outbuff(ses_scb_t *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (scb->http_chunked_out) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    if (scb->fd < 0 || !scb->outbuff) {
        return ERR_OPERATION_FAILED;
    }
    return ses_msg_new_output_buff(scb, true);
}

void ses_set_SSE_encoding(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    scb->sse_output = true;
    log_debug2("\nses: set SSE encoding mode for session %u", scb->sid);
}

void ses_put_bin_char(ses_scb_t *scb, uint32_t ch) {
    QMX_VOID_IF_MISSING(!scb);
    // The mask matters for isprint, which is defined only for EOF and the values of an unsigned
    // char.
    if (std::isprint(static_cast<int>(ch & 0xFF))) {
        log_debug4("\nses: put bin char %02X '%c'", ch & 0xFF, static_cast<int>(ch & 0xFF));
    } else {
        log_debug4("\nses: put bin char %02X", ch & 0xFF);
    }
    if (!scb->output_error) {
        ses_write_char(scb, ch, true);
    }
}

void ses_put_bin_str(ses_scb_t *scb, const xmlChar *bytes, uint32_t count) {
    QMX_VOID_IF_MISSING(!scb || !bytes);
    log_debug4("\nses: put bin string (%u)", count);
    for (uint32_t i = 0; i < count && !scb->output_error; ++i) {
        ses_put_bin_char(scb, bytes[i]);
    }
}

namespace {

// The result tells whether the file could be opened. A failed write ends the copy early but still
// returns NO_ERR, so a caller that needs to know has to ask ses_io_failed.
status_t copy_file(ses_scb_t *scb, const char *path, bool binary) {
    FILE *fp = std::fopen(path, binary ? "rb" : "r");
    if (!fp) {
        return status_from_errno();
    }
    // The character stays an int until it has been compared with EOF; stored in a char, a 0xFF
    // byte in a binary file could end the copy too soon.
    for (int ch = std::fgetc(fp); ch != EOF && !scb->output_error; ch = std::fgetc(fp)) {
        ses_write_char(scb, static_cast<uint32_t>(ch), binary);
    }
    std::fclose(fp);
    return NO_ERR;
}

}  // namespace

status_t ses_put_file(ses_scb_t *scb, const char *path) {
    QMX_RET_IF_MISSING(!scb || !path, ERR_INT_NULL_PTR);
    return copy_file(scb, path, false);
}

// Differs from ses_put_file only in that a failure is also reported as an internal error, so it
// suits files that are expected to exist.
status_t ses_put_extern(ses_scb_t *scb, const char *path) {
    const status_t res = ses_put_file(scb, path);
    if (res != NO_ERR) {
        QMX_INTERNAL_ERROR();
    }
    return res;
}

status_t ses_put_extern_bin(ses_scb_t *scb, const char *path) {
    QMX_RET_IF_MISSING(!scb || !path, ERR_INT_NULL_PTR);
    log_debug4("\n%s file '%s'", "ses_put_extern_bin", path);
    return copy_file(scb, path, true);
}

// Starts or restarts the sum: a second call discards what was collected so far. While it is
// active, direct_stream returns NULL and output goes byte by byte.
void ses_start_checksum(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    if (scb->checksum) {
        log_info("\nChecksum mode already active for session %u", scb->sid);
    }
    scb->checksum = true;
    scb->checksum_sum = 0;
    scb->checksum_count = 0;
}

// The sum is the plain addition of the byte values: "AB" gives 65 + 66 = 131 with a count of 2.
// Without an active checksum both results are 0.
uint32_t ses_finish_checksum(ses_scb_t *scb, uint32_t *count) {
    QMX_RET_IF_MISSING(!scb || !count, 0);
    if (!scb->checksum) {
        log_info("\nChecksum mode not active for session %u", scb->sid);
        *count = 0;
        return 0;
    }
    scb->checksum = false;
    *count = scb->checksum_count;
    log_debug4("\nses: %u: checksum: %u cnt: %u", scb->sid, scb->checksum_sum, scb->checksum_count);
    return scb->checksum_sum;
}

namespace {

// Chunks are what the input side reads for protocol 2 on every transport, so every
// transport but netconf-http (which carries HTTP) writes them.
bool frames_chunks(const ses_scb_t *scb, ses_protocol_t protocol) {
    if (scb->shell) {
        return protocol == QMX_PROTO_NETCONF11;
    }
    return protocol == QMX_PROTO_TCONTROL ||
           (protocol == QMX_PROTO_NETCONF11 && scb->transport != SES_TRANSPORT_HTTP);
}

}  // namespace

// Stores the protocol and switches the chunk framing on when it needs it. The framing is not
// switched off again here: going back to a protocol without chunks leaves framing11 set.
status_t ses_set_protocol(ses_scb_t *scb, ses_protocol_t protocol) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (protocol == QMX_PROTO_NONE) {
        return ERR_INVALID_VALUE;
    }
    // A shell session always records QMX_PROTO_ZOVIZID, whatever was asked for. The framing test
    // below therefore uses the requested protocol, as the stored one would no longer show that
    // chunks are wanted.
    const ses_protocol_t stored = scb->shell ? QMX_PROTO_ZOVIZID : protocol;
    log_debug4("\nses: Setting session %u protocol from '%s' to '%s'", scb->sid,
               to_char(qmx_get_protocol_name(scb->protocol)), to_char(qmx_get_protocol_name(stored)));
    if (frames_chunks(scb, protocol)) {
        scb->framing11 = true;
    }
    scb->protocol = stored;
    // A buffer may have been made before the framing was known, so it is reset now. It should
    // still be empty at this point, which is why content beyond buffstart is reported.
    if (scb->framing11 && scb->outbuff) {
        if (scb->outbuff->bufflen > scb->outbuff->buffstart) {
            QMX_INTERNAL_ERROR();  // output before the protocol was known
        }
        ses_msg_reset_outbuff(scb, true, scb->outbuff);
    }
    return NO_ERR;
}

// A control session also gets its own protocol, which brings chunk framing with it unless the
// session is a shell one.
status_t ses_set_control_session(ses_scb_t *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    scb->control_session = true;
    return ses_set_protocol(scb, QMX_PROTO_TCONTROL);
}

void ses_set_protocols_requested(ses_scb_t *scb, ses_protocol_t protocol) {
    QMX_VOID_IF_MISSING(!scb);
    if (protocol < QMX_PROTO_NETCONF10 || protocol > QMX_PROTO_RESTCONF) {
        QMX_INTERNAL_ERROR();
        return;
    }
    scb->protocols_requested |= 1u << (protocol - 1);
}

status_t ses_set_file_override(ses_scb_t *scb, const char *path, boolean binary) {
    QMX_RET_IF_MISSING(!scb || !path, ERR_MISSING_PARAMETER);
    // A stream that is already set would be lost, still open, if it were replaced, so the override
    // is refused until the earlier one has been cleared.
    if (scb->file_override || scb->fp) {
        return ERR_RESOURCE_IN_USE;
    }
    FILE *fp = std::fopen(path, binary ? "wb" : "w");
    if (!fp) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    // The session owns the stream from here on: ses_clear_file_override closes it, or ses_free_scb
    // if the override is still active then. Opening it has already emptied an existing file.
    scb->fp = fp;
    scb->file_override = true;
    return NO_ERR;
}

void ses_clear_file_override(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    // Without an override, fp may be the session's own stream, which must stay open.
    if (!scb->file_override) {
        return;
    }
    if (scb->fp) {
        std::fclose(scb->fp);
    }
    scb->fp = nullptr;
    scb->file_override = false;
}
