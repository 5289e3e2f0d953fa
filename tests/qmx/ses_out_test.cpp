// Session output into buffers: the protocol's framing switch, server-sent events, output
// that finds no buffer, and the session's names, flags and owned texts.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "obj.h"
#include "ses.h"
#include "ses_msg.h"
#include "ses_msg_out.h"
#include "ses_msg_util.h"
#include "srv_install.h"
#include "support/test_util.h"
#include "xml_util.h"
#include "yangapi.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A buffered session: output goes into its buffers, read back as one text.
ses_scb_t *new_buffered(void) {
    // Buffered type is what makes the writers fill the session's queue of buffers, the same queue
    // that take_output reads back. No descriptor or stream is attached, so a test sees exactly the
    // bytes that would be sent.
    ses_scb_t *scb = ses_new_scb();
    scb->type = SES_TYP_BUFFERED;
    scb->state = SES_ST_IDLE;
    return scb;
}

// Joins the queued buffers into one allocated text. The string is built from the returned length,
// not up to a zero byte, and a null text gives an empty string. The text belongs to the caller, so
// it is freed here after copying.
std::string take_output(ses_scb_t *scb) {
    uint64_t len = 0;
    xmlChar *text = ses_msg_convert_outbuffs(scb, &len);
    std::string out = text ? std::string(reinterpret_cast<const char *>(text), len) : "";
    qmx_mem_free(text);
    return out;
}

// Protocol 2 is read as chunks on every transport, so it is written as chunks on every
// transport but netconf-http; TControl always.
TEST(SesOutTest, ProtocolSwitchesChunkedFraming) {
    // The field framed is the expected framing11 flag. The field stored is the protocol read back
    // afterwards, which differs from the requested one when shell is set.
    struct Case {
        ses_transport_t transport;
        ses_protocol_t protocol;
        bool shell;
        bool framed;
        ses_protocol_t stored;
    };
    // The two shell rows show that framing follows the requested protocol even though another one
    // is stored: NETCONF11 turns chunks on and NETCONF10 leaves them off, yet both read back as
    // QMX_PROTO_ZOVIZID. The two HTTP rows differ only in protocol: NETCONF11 stays unframed,
    // TCONTROL is framed.
    const Case cases[] = {
        {SES_TRANSPORT_SSH, QMX_PROTO_NETCONF11, false, true, QMX_PROTO_NETCONF11},
        {SES_TRANSPORT_TCP, QMX_PROTO_NETCONF11, false, true, QMX_PROTO_NETCONF11},
        {SES_TRANSPORT_TLS, QMX_PROTO_NETCONF11, false, true, QMX_PROTO_NETCONF11},
        {SES_TRANSPORT_HTTP, QMX_PROTO_NETCONF11, false, false, QMX_PROTO_NETCONF11},
        {SES_TRANSPORT_SSH, QMX_PROTO_NETCONF10, false, false, QMX_PROTO_NETCONF10},
        {SES_TRANSPORT_HTTP, QMX_PROTO_TCONTROL, false, true, QMX_PROTO_TCONTROL},
        {SES_TRANSPORT_SSH, QMX_PROTO_NETCONF11, true, true, QMX_PROTO_ZOVIZID},
        {SES_TRANSPORT_SSH, QMX_PROTO_NETCONF10, true, false, QMX_PROTO_ZOVIZID},
    };
    for (const Case &c : cases) {
        ses_scb_t *scb = new_buffered();
        scb->transport = c.transport;
        scb->shell = c.shell;
        ses_msg_buff_t *buff = nullptr;
        // The buffer is made before the protocol is known, so it starts without header room.
        // Setting the protocol must then also adjust this waiting buffer, not just the flag on the
        // session.
        ASSERT_EQ(ses_msg_new_buff(scb, true, &buff), NO_ERR);
        scb->outbuff = buff;
        ASSERT_EQ(ses_set_protocol(scb, c.protocol), NO_ERR);
        const std::string name = std::to_string(c.transport) + "/" + std::to_string(c.protocol);
        EXPECT_EQ(scb->framing11, c.framed) << name;
        EXPECT_EQ(ses_get_protocol(scb), c.stored) << name;
        // A chunk header carries the chunk's size, which is known only when the buffer is
        // complete, so space is kept in front of the data. In a framed buffer writing starts at
        // offset 10, otherwise at 0. As nothing is written yet, bufflen must equal buffstart; a
        // stale bufflen would put data into the header room.
        EXPECT_EQ(buff->buffstart, c.framed ? 10u : 0u) << "header room in the empty buffer: " << name;
        EXPECT_EQ(buff->bufflen, buff->buffstart) << name;
        ses_free_scb(scb);
    }
    ses_scb_t *scb = ses_new_scb();
    // QMX_PROTO_NONE is refused as a value to set. Making a control session needs no separate
    // protocol call, since it stores QMX_PROTO_TCONTROL itself.
    EXPECT_EQ(ses_set_protocol(scb, QMX_PROTO_NONE), ERR_INVALID_VALUE);
    EXPECT_EQ(ses_set_control_session(scb), NO_ERR);
    EXPECT_TRUE(ses_is_control_session(scb));
    EXPECT_EQ(ses_get_protocol(scb), QMX_PROTO_TCONTROL);
    EXPECT_EQ(ses_set_control_session(nullptr), ERR_MISSING_PARAMETER);
    ses_free_scb(scb);
}

// Each line of an event begins with "data: "; the event ends with an empty line.
TEST(SesOutTest, ServerSentEvents) {
    ses_scb_t *scb = new_buffered();
    scb->protocol = QMX_PROTO_RESTCONF;
    ses_set_SSE_encoding(scb);
    // The totals are shared by all sessions and keep counting across tests, so only the difference
    // from this starting value can be checked.
    const uint32_t total = ses_get_total_stats()->out_bytes;
    ASSERT_EQ(ses_start_msg(scb), NO_ERR);
    ses_put_str(scb, X("<a>\n<b/>"));
    ses_finish_msg(scb);
    EXPECT_EQ(take_output(scb), "data: <a>\ndata: <b/>\n\n");
    EXPECT_TRUE(scb->sse_output) << "on again for the next event";
    // Traced: "data: " 6, "<a>" 3, line break 1, "data: " 6, "<b/>" 4 and the two closing line
    // breaks 2 make 22. The added prefixes and breaks count as output, both for the session and in
    // the totals.
    EXPECT_EQ(scb->out_bytes, 22u) << "a line break and its \"data: \" count 7";
    EXPECT_EQ(ses_get_total_stats()->out_bytes - total, 22u);
    ses_free_scb(scb);
    ses_msg_cleanup();
}

// A message must not leave with a hole: no buffer (limit or memory) ends the output,
// reported once.
TEST(SesOutTest, NoBufferEndsTheOutput) {
    // The field limit chooses how the new buffer is refused: by the count of buffers or by a
    // failed allocation. The field res is the status that the log line must name.
    struct Case {
        const char *name;
        bool limit;
        status_t res;
    };
    for (const Case &c :
         {Case{"buffer limit", true, ERR_RESOURCE_DENIED}, Case{"memory", false, ERR_INT_MALLOC_FAILED}}) {
        ses_scb_t *scb = new_buffered();
        scb->chunk_size = 1000;
        // This first write leaves a current buffer in scb->outbuff, which the loop below fills
        // until it takes no more.
        ses_put_str(scb, X("abc"));
        const uint32_t drops = ses_get_total_stats()->out_drops;
        // The capture level is set to errors because the whole captured text is compared below; a
        // line of lower importance would break the match.
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // The current buffer is full; the next character needs a new one, which is refused.
        while (ses_msg_put_char(scb, scb->outbuff, 'x') == NO_ERR) {
        }
        // In the first case the count is pushed to the maximum without making that many buffers.
        // In the second the count stays true and the allocator refuses from the next request on.
        if (c.limit) {
            scb->buffcnt = SES_MAX_BUFFERS;
        } else {
            qmx_mem_fail_after(0);
        }
        ses_put_str(scb, X("yz"));
        ses_write_char(scb, 'q', false);  // the unchecked writer drops it too
        // Injection ends before the checks, so that building the expected text and freeing the
        // session run with a working allocator.
        qmx_mem_fail_off();
        EXPECT_TRUE(ses_io_failed(scb)) << c.name;
        // Three characters were offered ('y', 'z' and 'q') but two drops are counted, so the
        // counter does not stand for lost characters.
        EXPECT_EQ(ses_get_total_stats()->out_drops - drops, 2u) << c.name;
        // The comparison is for equality, not containment: a second report from the later writes
        // would make the text longer and fail the test.
        const std::string want =
            std::string("\nError: output dropped on session 0 (") + status_text(c.res) + ")";
        EXPECT_EQ(log.text(), want) << c.name;
        ses_msg_finish_outmsg(scb);
        boolean logged = false;
        // The buffer filled earlier is intact, yet sending is refused as well, because a peer must
        // not receive the front part of a message whose rest was lost.
        EXPECT_EQ(ses_msg_send_buffs(scb, &logged), ERR_SESSION_DROPPED) << "nothing is sent: " << c.name;
        // The limit case left a made-up count. It is set back to 1, for the one buffer this
        // session really holds, before the session is freed.
        scb->buffcnt = 1;
        ses_free_scb(scb);
    }
    ses_msg_cleanup();
}

// The end of a chunked message needs a buffer to mark; without one the message is cut.
TEST(SesOutTest, NoBufferForTheEndOfChunks) {
    ses_scb_t *scb = new_buffered();
    scb->framing11 = true;
    scb->protocol = QMX_PROTO_NETCONF11;
    // The session has no buffer yet and the count is already at the maximum, so finishing the
    // message cannot get one for the end mark.
    scb->buffcnt = SES_MAX_BUFFERS;
    ses_finish_msg(scb);
    EXPECT_TRUE(ses_io_failed(scb));
    // Nothing may be queued, or a message without its end mark could still go out.
    EXPECT_EQ(ses_msg_first_outbuff(scb), nullptr);
    // No buffer was ever made here, so the true count is 0; it is restored before the free.
    scb->buffcnt = 0;
    ses_free_scb(scb);
}

// Two names exist for each transport, a full one and a YANG one. Reading a name back into a
// transport accepts only the YANG form, and that mapping is not the exact inverse.
TEST(SesOutTest, TransportNames) {
    struct Case {
        ses_transport_t transport;
        const char *name;
        const char *yang;
    };
    // The YANG names are not unique: TCP and HTTP both give "tcp". The entry "<null>" marks a
    // transport that has no YANG name.
    const Case cases[] = {
        {SES_TRANSPORT_NONE, "none", "<null>"},      {SES_TRANSPORT_SSH, "netconf-ssh", "ssh"},
        {SES_TRANSPORT_TCP, "netconf-local", "tcp"}, {SES_TRANSPORT_VOZ_OVU, "netconf-voz-ovu", "voz-ovu"},
        {SES_TRANSPORT_HTTP, "netconf-http", "tcp"}, {SES_TRANSPORT_SNMP, "restconf-snmp", "<null>"},
        {SES_TRANSPORT_TLS, "netconf-tls", "tls"},   {SES_TRANSPORT_COAP_DTLS, "restconf-coap-dtls", "coap"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S(ses_get_transport_name(c.transport)), c.name);
        EXPECT_EQ(S(ses_get_transport_yang_name(c.transport)), c.yang) << c.name;
    }
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(S(ses_get_transport_name(SES_TRANSPORT_UDP_NOTIF)), "udp-notif");
    EXPECT_EQ(ses_get_transport_yang_name(SES_TRANSPORT_UDP_NOTIF), nullptr);
    // The value 18 matches no known transport. The caller still gets the usable text "none", and
    // the mistake is reported as an internal error in the log.
    EXPECT_EQ(S(ses_get_transport_name(static_cast<ses_transport_t>(18))), "none");
    EXPECT_TRUE(log.contains("INTERNAL"));
    // Reading back does not return where one started: SES_TRANSPORT_TLS is named "tls", but "tls"
    // yields SES_TRANSPORT_RESTCONF_TLS. The shared "tcp" yields TCP, not HTTP, and the full name
    // "netconf-ssh" is not recognised, so it gives NONE.
    EXPECT_EQ(ses_get_transport_enum(X("tls")), SES_TRANSPORT_RESTCONF_TLS);
    EXPECT_EQ(ses_get_transport_enum(X("tcp")), SES_TRANSPORT_TCP);
    EXPECT_EQ(ses_get_transport_enum(X("coap")), SES_TRANSPORT_COAP);
    EXPECT_EQ(ses_get_transport_enum(X("netconf-ssh")), SES_TRANSPORT_NONE);
}

TEST(SesOutTest, OutputProbeFindsADeadSocket) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ses_scb_t *scb = ses_new_scb();
    // The session takes over this end and closes it when freed; the test closes only the other end
    // itself.
    scb->fd = sv[0];
    EXPECT_FALSE(ses_check_output(scb)) << "queued mode is not probed";
    scb->direct_send = true;
    // With direct sending on, the socket is probed. The peer is still open here, so false means
    // that output is possible.
    EXPECT_FALSE(ses_check_output(scb));
    ::close(sv[1]);
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    // True means the output is dead. The probe does more than answer: it logs, sets the reason and
    // marks the session as failed, so later writers stop too.
    EXPECT_TRUE(ses_check_output(scb));
    EXPECT_TRUE(log.contains("\nError: IO failed on session '0'"));
    EXPECT_EQ(scb->reason, 3u);
    EXPECT_TRUE(ses_io_failed(scb));
    EXPECT_TRUE(ses_check_output(nullptr));
    ses_free_scb(scb);
}

TEST(SesOutTest, OwnedTextsFlagsAndBreadcrumbs) {
    srv_install();  // the entry point lives in the RESTCONF block, which start-up's table frees
    // Declared after srv_install, so that what the installation allocates and keeps is not counted
    // against this test.
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_scb();
    EXPECT_EQ(S(ses_get_username(scb)), "system");
    EXPECT_EQ(S(ses_get_peeraddr(scb)), "127.0.0.1");
    ASSERT_EQ(ses_set_entry_point(scb, X("/restconf")), NO_ERR);
    // Setting the entry point again replaces the text. The first copy must be freed, or the
    // balance would show it as leaked.
    ASSERT_EQ(ses_set_entry_point(scb, X("/yang-api")), NO_ERR);
    EXPECT_EQ(S(ses_get_entry_point(scb)), "/yang-api");
    // The first allocation of the next call is the copy of the new text. It has to succeed before
    // the old text is given up, otherwise a failure would leave the session with no entry point.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(ses_set_entry_point(scb, X("/x")), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(S(ses_get_entry_point(scb)), "/yang-api") << "kept when the copy fails";
    scb->rcb = yangapi_new_rcb();
    ASSERT_NE(scb->rcb, nullptr);
    // A parameter with its own name text is queued by hand, so that freeing the session has to
    // reach through the request block and its queue.
    auto *param = static_cast<yangapi_param_t *>(qmx_mem_zalloc(sizeof(yangapi_param_t)));
    param->name = xml_strdup(X("depth"));
    dlq_enque(&param->qhdr, &scb->rcb->paramQ);

    // The values live in the extension block, so setting them before one is attached is an error
    // of order. Once attached, a first value of 0 is refused as missing.
    EXPECT_EQ(ses_set_ext_values(scb, 1, 2), ERR_INT_WRONG_INIT_SEQUENCE);
    ses_ext_t ext{};
    scb->ext = &ext;
    EXPECT_EQ(ses_set_ext_values(scb, 0, 2), ERR_MISSING_PARAMETER);
    EXPECT_EQ(ses_set_ext_values(scb, 5, 6), NO_ERR);
    EXPECT_EQ(ext.val2, 6u);

    ses_set_extern_xml_mode_ex(scb, true, true);
    EXPECT_FALSE(scb->noxml_extern);
    EXPECT_TRUE(scb->strict_extern && scb->keep_xmlns);
    // Clearing returns to non-XML output and drops strict mode, but with true as the second
    // argument it leaves keep_xmlns as it was.
    ses_clear_extern_xml_mode(scb, true);
    EXPECT_TRUE(scb->noxml_extern);
    EXPECT_FALSE(scb->strict_extern);
    EXPECT_TRUE(scb->keep_xmlns);
    ses_set_protocols_requested(scb, QMX_PROTO_RESTCONF);
    EXPECT_TRUE(ses_protocol_requested(scb, QMX_PROTO_RESTCONF));
    EXPECT_FALSE(ses_protocol_requested(scb, QMX_PROTO_NETCONF11));
    EXPECT_FALSE(ses_notifications_active(scb));
    scb->sse_input = true;
    EXPECT_TRUE(ses_notifications_active(scb));

    obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(ses_add_breadcrumb(scb, obj), NO_ERR);
    {
        tesk_test::LogCapture log(LOG_DEBUG_WARN);
        // An object already in the breadcrumb queue means that evaluation has come back to where
        // it started, so the second add is refused instead of going round for ever.
        EXPECT_EQ(ses_add_breadcrumb(scb, obj), ERR_DEFINITION_LOOP_DETECTED);
        EXPECT_TRUE(log.contains("\nWarning: when-stmt loop found for object '")) << log.text();
    }
    // The queue is emptied first; with obj still in it, the next add would stop at the loop check
    // and never reach the allocation meant to fail.
    ses_clean_breadcrumbQ(scb);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(ses_add_breadcrumb(scb, obj), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    obj_free_template(obj);
    // The block is a local variable of this test, so it is detached before the session and
    // everything it owns are freed.
    scb->ext = nullptr;
    ses_free_scb(scb);  // frees the request block and the entry point
}

TEST(SesOutTest, NewSessionDefaultsAndRefusals) {
    tesk_test::AllocBalance balance;
    ses_scb_t *scb = ses_new_scb();
    ASSERT_NE(scb, nullptr);
    // Minus one means no descriptor; 0 would be a valid one and could be closed by mistake.
    EXPECT_EQ(scb->fd, -1);
    EXPECT_EQ(scb->chunk_size, 1400u);
    EXPECT_EQ(scb->readbuff_len, 9000u);
    ASSERT_NE(scb->readbuff, nullptr);
    EXPECT_EQ(scb->instate, SES_INST_IDLE);
    EXPECT_TRUE(scb->noxml_extern);
    EXPECT_TRUE(scb->http_header_phase);
    EXPECT_EQ(scb->msg_encoding, QMX_MSG_ENC_XML);
    EXPECT_TRUE(dlq_isEmpty(&scb->msgQ) && dlq_isEmpty(&scb->freeQ) && dlq_isEmpty(&scb->outQ));
    ses_free_scb(scb);
    // The test does not fix how many allocations a session needs. A refusal must give null, and
    // when n is beyond the last allocation the session must be complete. Either result goes to
    // ses_free_scb, which takes null, and the balance shows whether a half-built session was
    // released.
    for (uint32_t n = 1; n <= 3; ++n) {
        qmx_mem_fail_nth(n);
        scb = ses_new_scb();
        // Read before injection is switched off, while the count still belongs to this round.
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        EXPECT_EQ(scb == nullptr, refused > 0) << n;
        ses_free_scb(scb);
    }
    qmx_mem_fail_nth(1);
    yangapi_rcb_t *rcb = yangapi_new_rcb();
    qmx_mem_fail_off();
    EXPECT_EQ(rcb, nullptr);
}

}  // namespace
