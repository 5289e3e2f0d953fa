#include "ses.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "log.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "tstamp.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

const char *text_or_none(const xmlChar *str) {
    return str ? to_char(str) : "none";
}

}  // namespace

ses_scb_t *ses_new_scb(void) {
    auto *scb = static_cast<ses_scb_t *>(qmx_mem_zalloc(sizeof(ses_scb_t)));
    if (!scb) {
        return nullptr;
    }
    xmlChar now[TSTAMP_MIN_SIZE];
    tstamp_datetime(now);
    scb->start_time = xml_strdup(now);
    if (!scb->start_time) {
        qmx_mem_free(scb);
        return nullptr;
    }
    scb->type = SES_TYP_NONE;
    scb->protocol = QMX_PROTO_NETCONF10;
    scb->state = SES_ST_INIT;
    scb->mode = SES_MODE_XML;
    scb->out_encoding = QMX_DISPLAY_MODE_XML;
    scb->indent = SES_DEF_INDENT;
    scb->msg_indent = qmx_get_message_indent();
    scb->linesize = SES_DEF_LINESIZE;
    scb->withdef = QMX_WITHDEF_EXPLICIT;
    scb->cache_timeout = SES_DEF_CACHE_TIMEOUT;
    scb->fd = -1;  // no socket; 0 is a valid descriptor
    scb->noxml_extern = true;
    dlq_createSQue(&scb->breadcrumbQ);
    return scb;
}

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

void ses_free_scb(ses_scb_t *scb) {
    QMX_VOID_QUIET_IF_MISSING(!scb);
    scb->state = SES_ST_SHUTDOWN_REQ;
    log_debug3("\nses: free scb: %s@%s sid: %u fd: %d\n", text_or_none(scb->username),
               text_or_none(scb->peeraddr), scb->sid, scb->fd);
    if (scb->mgrcb) {
        log_error("\nError: scb->mgrcb not cleaned before ses_free_scb");
    }
    if (scb->fd >= 0) {
        ::close(scb->fd);
        scb->fd = -1;
    }
    xml_free_reader(scb->reader);
    scb->reader = nullptr;
    if (scb->fp) {
        status_fclose(scb->fp);
        scb->fp = nullptr;
    }
    ses_clean_breadcrumbQ(scb);
    qmx_mem_free(scb->start_time);
    qmx_mem_free(scb->username);
    qmx_mem_free(scb->peeraddr);
    qmx_mem_free(scb);
}

const xmlChar *ses_state_name(ses_state_t state) {
    static constexpr const char *NAMES[] = {"none",           "init", "hello-wait", "xrd-wait",
                                            "rest-caps-wait", "idle", "in-msg",     "shutdown-requested",
                                            "shutdown"};
    if (state >= std::size(NAMES)) {
        QMX_INTERNAL_ERROR();
        return to_xml("--");
    }
    return to_xml(NAMES[state]);
}

ses_mode_t ses_get_mode(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, SES_MODE_NONE);
    return scb->mode;
}

void ses_set_mode(ses_scb_t *scb, ses_mode_t mode) {
    QMX_VOID_IF_MISSING(!scb);
    scb->mode = mode;
}

qmx_protocol_t ses_get_protocol(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, QMX_PROTO_NONE);
    return scb->protocol;
}

void ses_set_omit_xmlns(ses_scb_t *scb, boolean omit) {
    QMX_VOID_IF_MISSING(!scb);
    scb->noxmlns = omit;
}

void ses_set_extern_xml_mode(ses_scb_t *scb, boolean strict) {
    ses_set_extern_xml_mode_ex(scb, strict, false);
}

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

int32_t ses_adjust_indent(boolean increase, int32_t current, int32_t amount) {
    if (current < 0 || amount < 0) {
        return current;
    }
    return increase ? current + amount : std::max(current - amount, 0);
}

uint32_t ses_line_left(const ses_scb_t *scb) {
    QMX_RET_IF_MISSING(!scb, 0);
    return scb->column >= scb->linesize ? 0 : scb->linesize - scb->column;
}

void ses_write_char(ses_scb_t *scb, uint32_t ch, boolean binary) {
    QMX_VOID_IF_MISSING(!scb);
    const bool line_break = ch == '\n' || scb->last_ch == '\r';
    if (scb->checksum) {
        scb->checksum_sum += ch;
        ++scb->checksum_count;
    }
    FILE *out = scb->fp ? scb->fp : stdout;
    if (std::fputc(static_cast<int>(ch & 0xFF), out) == EOF) {
        // A full disk must not pass as a cut file with success: the writers stop here and
        // the file writers report the failure.
        scb->output_error = true;
    }
    scb->column = (line_break && !binary) ? 0 : scb->column + 1;
    scb->last_ch = ch;
}

void ses_put_char(ses_scb_t *scb, uint32_t ch) {
    if (!ses_io_failed(scb)) {
        ses_write_char(scb, ch, false);
    }
}

void ses_put_str(ses_scb_t *scb, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!scb || !str);
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        ses_write_char(scb, *p, false);
    }
}

namespace {

bool pretty_mode(const ses_scb_t *scb) {
    return scb->mode == SES_MODE_XMLDOC || scb->mode == SES_MODE_TEXT;
}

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

}  // namespace

void ses_put_escaped_str(ses_scb_t *scb, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!scb || !str);
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        put_content_char(scb, *p);
    }
}

// Element content is data: a newline in it stays a bare newline in every mode (an indent
// after it would read back as part of the value), so the pretty modes indent only between
// elements and the indent is not used here.
void ses_put_escaped_content(ses_scb_t *scb, const xmlChar *str, int32_t) {
    QMX_VOID_IF_MISSING(!scb || !str);
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        put_content_char(scb, *p);
    }
}

void ses_put_escaped_char(ses_scb_t *scb, uint32_t ch) {
    QMX_VOID_IF_MISSING(!scb);
    if (ch != 0) {
        put_content_char(scb, static_cast<xmlChar>(ch));
    }
}

void ses_put_char_ref(ses_scb_t *scb, uint32_t ch) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%u;", ch & 0xFF);
    ses_put_str(scb, to_xml(buf));
}

void ses_put_escaped_attrval(ses_scb_t *scb, const xmlChar *str, int32_t indent) {
    QMX_VOID_IF_MISSING(!scb || !str);
    const bool pretty = pretty_mode(scb);
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        const xmlChar ch = *p;
        if (ch == '"') {
            ses_put_str(scb, to_xml("&quot;"));
        } else if (ch == '\n') {
            pretty ? put_newline(scb, indent) : ses_put_str(scb, to_xml("&#10;"));
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f') {
            ses_put_char_ref(scb, ch);
        } else {
            put_content_char(scb, ch);
        }
    }
}

void ses_put_indent(ses_scb_t *scb, int32_t n) {
    QMX_VOID_IF_MISSING(!scb);
    if (n < 0) {
        return;
    }
    ses_put_char(scb, '\n');
    for (int32_t i = 0; i < std::min(n, 255) && !scb->output_error; ++i) {
        ses_write_char(scb, ' ', false);
    }
}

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
    for (const xmlChar *p = str; *p && !scb->output_error; ++p) {
        if (const char esc = json_escape(*p)) {
            ses_put_char(scb, '\\');
            ses_put_char(scb, static_cast<uint32_t>(esc));
        } else if (*p < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(*p));
            ses_put_str(scb, to_xml(buf));
        } else {
            ses_put_char(scb, *p);
        }
    }
}

status_t ses_start_msg(ses_scb_t *scb) {
    QMX_RET_QUIET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (scb->state > SES_ST_SHUTDOWN_REQ) {
        return ERR_OPERATION_FAILED;
    }
    if (scb->send_hook) {
        log_debug4("\nses: Invoking Send Hook Fn for start msg ses:%u", scb->sid);
        const status_t res = scb->send_hook(scb, true);
        if (res != NO_ERR) {
            log_debug("\nses: Invoke Failed for Send Hook Fn for start msg ses:%u (%s)", scb->sid,
                      status_text(res));
            return res;
        }
    }
    if (scb->out_encoding == QMX_DISPLAY_MODE_XML || scb->out_encoding == QMX_DISPLAY_MODE_XML_NONS) {
        ses_put_str(scb, to_xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    }
    return NO_ERR;
}

namespace {

// The NETCONF end marker of sessions that talk to a peer; internal and system sessions
// write files and buffers that carry none.
void put_end_marker(ses_scb_t *scb) {
    if (scb->type == SES_TYP_INTERNAL || scb->type == SES_TYP_SYSTEM) {
        return;
    }
    switch (scb->protocol) {
        case QMX_PROTO_NETCONF10:
        case QMX_PROTO_NETCONF11:
        case QMX_PROTO_ZOVIZID:
        case QMX_PROTO_TCONTROL:
            ses_put_str(scb, to_xml("]]>]]>"));
            break;
        default:
            break;
    }
}

}  // namespace

void ses_finish_msg(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    put_end_marker(scb);
    if (scb->out_encoding != QMX_DISPLAY_MODE_CBOR && scb->fd < 0 && scb->fp && scb->fp != stdout) {
        ses_put_char(scb, '\n');
    }
    if (scb->send_hook) {
        log_debug4("\nses: Invoking Send Hook Fn for finish msg ses:%u", scb->sid);
        (void)scb->send_hook(scb, false);
    }
}

void ses_put_bin_char(ses_scb_t *scb, uint32_t ch) {
    QMX_VOID_IF_MISSING(!scb);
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

status_t copy_file(ses_scb_t *scb, const char *path, bool binary) {
    FILE *fp = std::fopen(path, binary ? "rb" : "r");
    if (!fp) {
        return status_from_errno();
    }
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

void ses_start_checksum(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    if (scb->checksum) {
        log_info("\nChecksum mode already active for session %u", scb->sid);
    }
    scb->checksum = true;
    scb->checksum_sum = 0;
    scb->checksum_count = 0;
}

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

status_t ses_set_protocol(ses_scb_t *scb, qmx_protocol_t protocol) {
    QMX_RET_IF_MISSING(!scb, ERR_MISSING_PARAMETER);
    if (protocol == QMX_PROTO_NONE) {
        return ERR_INVALID_VALUE;
    }
    log_debug4("\nses: Setting session %u protocol from '%s' to '%s'", scb->sid,
               to_char(qmx_get_protocol_name(scb->protocol)), to_char(qmx_get_protocol_name(protocol)));
    scb->protocol = protocol;
    return NO_ERR;
}

void ses_set_protocols_requested(ses_scb_t *scb, qmx_protocol_t protocol) {
    QMX_VOID_IF_MISSING(!scb);
    if (protocol < QMX_PROTO_NETCONF10 || protocol > QMX_PROTO_RESTCONF) {
        QMX_INTERNAL_ERROR();
        return;
    }
    scb->protocols_requested |= 1u << (protocol - 1);
}

status_t ses_set_file_override(ses_scb_t *scb, const char *path, boolean binary) {
    QMX_RET_IF_MISSING(!scb || !path, ERR_MISSING_PARAMETER);
    if (scb->file_override || scb->fp) {
        return ERR_RESOURCE_IN_USE;
    }
    FILE *fp = std::fopen(path, binary ? "wb" : "w");
    if (!fp) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    scb->fp = fp;
    scb->file_override = true;
    return NO_ERR;
}

void ses_clear_file_override(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(!scb);
    if (!scb->file_override) {
        return;
    }
    if (scb->fp) {
        std::fclose(scb->fp);
    }
    scb->fp = nullptr;
    scb->file_override = false;
}
