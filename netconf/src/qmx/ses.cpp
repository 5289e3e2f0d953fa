#include "ses.h"

#include <unistd.h>

#include <iterator>

#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "tstamp.h"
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
    if (!scb) {
        return;
    }
    scb->state = SES_ST_SHUTDOWN_REQ;
    log_debug3("\nses: free scb: %s@%s sid: %u fd: %d\n", text_or_none(scb->username),
               text_or_none(scb->peeraddr), scb->sid, scb->fd);
    if (scb->mgrcb) {
        log_error("\nError: scb->mgrcb not cleaned before ses_free_scb");
    }
    if (scb->fd != 0) {
        ::close(scb->fd);
        scb->fd = 0;
    }
    if (scb->fp) {
        status_fclose(scb->fp);
        scb->fp = nullptr;
    }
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
