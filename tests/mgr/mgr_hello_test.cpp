// The hello exchange over a socket pair: the client hello's capabilities and framing, the
// server hello's session id, protocol choice, targets and every way it fails, a second hello,
// the per-session prefix switch, the manager's own capability list and the YANG-API stand-in.

#include "mgr_hello.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cap.h"
#include "mgr/mgr_core_fixture.h"
#include "mgr_cap.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses_msg_out.h"
#include "val.h"
#include "val_child.h"
#include "xml_msg.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

using mgr_test::BASE10;
using mgr_test::BASE11;
using mgr_test::drain;
using mgr_test::EOM;
using mgr_test::PairSession;
using mgr_test::pass_until;
using mgr_test::send_all;
using mgr_test::server_hello;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Plays the server's side of the hello by hand: a PairSession supplies the manager's session and
// the peer end of its socket, and the tests write server hello text to that end. I/O passes then
// run until the session's state shows the hello was taken or refused, and the protocol, session
// id, capability list, targets and log lines are read back. Output goes the other way: a message
// is queued, mgr_io_write_ready puts it on the socket, and only then does draining the peer show
// it. The YANG-API and RESTCONF tests skip the wire and pass a value tree straight to the
// processing call.
class MgrHello : public mgr_test::ManagerTest {};

// The capability URIs of a written hello, in order.
std::vector<std::string> capabilities_in(const std::string &text) {
    std::vector<std::string> caps;
    const std::string open = "<capability>";
    // The search goes on one character past the last hit, which is enough because the opening tag
    // cannot overlap itself.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t start = at + open.size();
        // The URI runs up to the next "<". In "<capability>urn:a</capability>" the tag is 12
        // characters long and the "<" is at 17, so 17 - 12 = 5 characters, "urn:a", are taken.
        caps.push_back(text.substr(start, text.find('<', start) - start));
    }
    return caps;
}

// One more message on the session, framed as its protocol now says, as the peer receives it.
void send_message(ses_scb_t *scb, const std::string &body) {
    // The body is passed bare because the start and finish calls supply the framing. That lets one
    // helper serve both protocols, and the caller judges the framing by the bytes it drains.
    EXPECT_EQ(ses_start_msg(scb), NO_ERR);
    ses_put_str(scb, X(body.c_str()));
    ses_finish_msg(scb);
    mgr_io_write_ready();
}

// The client hello carries exactly the base capabilities asked for, framed as 1.0; after the
// server's hello the session speaks the protocol both share: chunks for 1.1, the end marker
// for 1.0 alone.
TEST_F(MgrHello, ClientHelloAndTheProtocolThatFollows) {
    struct Case {
        bool v10, v11;
        std::vector<std::string> sent;
        ses_protocol_t chosen;
    };
    // The server offers both versions in each round, so the flags of the client's session alone
    // decide the outcome. With both enabled, 1.1 wins.
    const Case cases[] = {
        {true, true, {BASE10, BASE11}, QMX_PROTO_NETCONF11},
        {true, false, {BASE10}, QMX_PROTO_NETCONF10},
        {false, true, {BASE11}, QMX_PROTO_NETCONF11},
    };
    // These are the manager's own ids, 11 to 13. They differ from the 4711 the server assigns, so
    // a mix-up of the two would show in the agtsid check.
    uint32_t sid = 11;
    for (const Case &c : cases) {
        PairSession ses(sid++, c.v10, c.v11);
        ASSERT_EQ(mgr_hello_send(ses.scb()), NO_ERR);
        mgr_io_write_ready();
        const std::string hello = drain(ses.peer());
        // Sizes are unsigned: for a hello shorter than the marker, the subtraction below would
        // wrap and substr would throw. The fatal assertion stops the test first.
        ASSERT_GE(hello.size(), EOM.size());
        EXPECT_EQ(hello.substr(hello.size() - EOM.size()), EOM) << hello;
        EXPECT_NE(hello.find("<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\""), std::string::npos)
            << hello;
        // Comparing whole vectors also fixes the order, base:1.0 before base:1.1, and rules out
        // extra capabilities.
        EXPECT_EQ(capabilities_in(hello), c.sent);

        // The server's hello ends with the 1.0 marker even when 1.1 will be chosen, since the
        // framing changes only after the hellos.
        ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10, BASE11}, "4711") + EOM));
        // Waiting for the state to leave HELLO_WAIT, not for it to reach IDLE, lets a refused
        // hello end the wait too, so the next check reports the wrong state instead of a timeout.
        ASSERT_TRUE(pass_until([&] { return ses.scb()->state != SES_ST_HELLO_WAIT; }));
        EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
        EXPECT_EQ(ses_get_protocol(ses.scb()), c.chosen);
        EXPECT_EQ(ses.mscb()->agtsid, 4711u);

        send_message(ses.scb(), "<rpc/>");
        const std::string next = drain(ses.peer());
        // Sent as one chunk, the six bytes of "<rpc/>" would be "\n#6\n<rpc/>\n##\n". Only the
        // start and the end are compared, so the writer stays free to split the body into several
        // chunks.
        if (c.chosen == QMX_PROTO_NETCONF11) {
            EXPECT_EQ(next.substr(0, 2), "\n#") << next;
            EXPECT_EQ(next.substr(next.size() - 4), "\n##\n") << next;
            EXPECT_EQ(next.find(EOM), std::string::npos) << next;
        } else {
            EXPECT_EQ(next.substr(next.size() - EOM.size()), EOM) << next;
            EXPECT_EQ(next.find("\n#"), std::string::npos) << next;
        }
    }
}

// Every server hello the session cannot use ends in state 7 with its line; a good one sets
// the session id, the writable target and startup.
TEST_F(MgrHello, ServerHelloOutcomes) {
    const std::string NC = "urn:ietf:params:netconf:capability:";
    struct Case {
        std::string name;
        bool v10, v11;
        std::vector<std::string> caps;
        std::string sid;
        ses_state_t state;
        // The server's id is expected even for some refused hellos: 5 is kept when the base
        // versions do not match, while a missing, zero, oversized or non-numeric id leaves 0.
        uint32_t agtsid;
        std::string line;
        // Refused hellos show the order of the steps. A version mismatch still has its target and
        // startup worked out (RUNNING for "1.1 only to a 1.0 session"), but a hello without a base
        // capability or a usable session id is dropped earlier and leaves both at NONE, even when
        // it lists candidate.
        mgr_target_t target;
        mgr_start_t startup;
    };
    // Having no writable target is only reported: that session still becomes idle. The id limits
    // are tested from both sides: 4294967295, the largest 32-bit value, is accepted even with
    // white space around it, while 4294967296 counts as no session-id at all.
    const Case cases[] = {
        {"both to both",
         true,
         true,
         {BASE10, BASE11, NC + "writable-running:1.0", NC + "candidate:1.0"},
         "7",
         SES_ST_IDLE,
         7,
         "\nmgr_hello: received NETCONF <hello> ok",
         MGR_TARGET_CAND_RUNNING,
         MGR_START_NOSTARTUP},
        {"candidate and startup",
         true,
         false,
         {BASE10, NC + "candidate:1.0", NC + "startup:1.0"},
         "8",
         SES_ST_IDLE,
         8,
         "\nmgr_hello: received NETCONF <hello> ok",
         MGR_TARGET_CANDIDATE,
         MGR_START_STARTUP},
        {"no target",
         true,
         false,
         {BASE10},
         "9",
         SES_ST_IDLE,
         9,
         "\nmgr_hello: no writable target found for session 21 (a:9)",
         MGR_TARGET_NONE,
         MGR_START_NOSTARTUP},
        {"1.1 only to a 1.0 session",
         true,
         false,
         {BASE11, NC + "writable-running:1.0"},
         "5",
         SES_ST_SHUTDOWN_REQ,
         5,
         "\nError: Server supports base:1.1 only;\n  Protocol 'netconf1.1' not enabled, dropping session "
         "'21'",
         MGR_TARGET_RUNNING,
         MGR_START_NOSTARTUP},
        {"1.0 only to a 1.1 session",
         false,
         true,
         {BASE10},
         "5",
         SES_ST_SHUTDOWN_REQ,
         5,
         "\nError: Server supports base:1.0 only;\n  Protocol 'netconf1.0' not enabled, dropping session "
         "'21'",
         MGR_TARGET_NONE,
         MGR_START_NOSTARTUP},
        {"no base",
         true,
         true,
         {NC + "candidate:1.0"},
         "5",
         SES_ST_SHUTDOWN_REQ,
         5,
         "\nError: no support for base:1.0 or base:1.1 found in server <hello>;\n   dropping session '21'",
         MGR_TARGET_NONE,
         MGR_START_NONE},
        {"no session-id",
         true,
         true,
         {BASE10},
         "",
         SES_ST_SHUTDOWN_REQ,
         0,
         "\nError: no <session-id> found in server <hello>",
         MGR_TARGET_NONE,
         MGR_START_NONE},
        {"session-id 0",
         true,
         true,
         {BASE10},
         "0",
         SES_ST_SHUTDOWN_REQ,
         0,
         "\nError: no <session-id> found in server <hello>",
         MGR_TARGET_NONE,
         MGR_START_NONE},
        {"session-id past 32 bits",
         true,
         true,
         {BASE10},
         "4294967296",
         SES_ST_SHUTDOWN_REQ,
         0,
         "\nError: no <session-id> found in server <hello>",
         MGR_TARGET_NONE,
         MGR_START_NONE},
        {"session-id not a number",
         true,
         true,
         {BASE10},
         "12a",
         SES_ST_SHUTDOWN_REQ,
         0,
         "\nError: no <session-id> found in server <hello>",
         MGR_TARGET_NONE,
         MGR_START_NONE},
        {"largest session-id",
         true,
         true,
         {BASE10},
         " 4294967295\n",
         SES_ST_IDLE,
         4294967295u,
         "\nmgr_hello: received NETCONF <hello> ok",
         MGR_TARGET_NONE,
         MGR_START_NOSTARTUP},
    };
    for (const Case &c : cases) {
        // Declared before the session, the capture sees the lines of the whole exchange and, as
        // locals are destroyed in reverse order, outlives the session. The level has to let the
        // success lines through as well as the errors.
        LogCapture log(LOG_DEBUG_DEBUG2);
        // The id 21 is written into the expected log lines above, so both have to change together.
        PairSession ses(21, c.v10, c.v11);
        ASSERT_TRUE(send_all(ses.peer(), server_hello(c.caps, c.sid) + EOM));
        ASSERT_TRUE(pass_until([&] { return ses.scb()->state != SES_ST_HELLO_WAIT; })) << c.name;
        EXPECT_EQ(ses.scb()->state, c.state) << c.name;
        EXPECT_EQ(ses.mscb()->agtsid, c.agtsid) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
        EXPECT_EQ(ses.mscb()->targtyp, c.target) << c.name;
        EXPECT_EQ(ses.mscb()->starttyp, c.startup) << c.name;
        // An accepted hello leaves its capabilities value on the session with one child for each
        // URI sent, four for "both to both". After a refusal the pointer has to be null.
        if (c.state == SES_ST_IDLE) {
            ASSERT_NE(ses.mscb()->hello_caps, nullptr) << c.name;
            EXPECT_EQ(val_child_count(ses.mscb()->hello_caps), c.caps.size()) << c.name;
        } else {
            // A refusal logs two messages: the specific one from the table and this general one,
            // which carries both ids, "21 (a:5)" for a version mismatch and "21 (a:0)" when no id
            // was usable.
            EXPECT_TRUE(log.contains("\nmgr_connect error (missing parameter)\n  dropping session 21 (a:" +
                                     std::to_string(c.agtsid) + ")"))
                << c.name << "\n"
                << log.text();
            EXPECT_EQ(ses.mscb()->hello_caps, nullptr) << c.name;
        }
    }
}

// Malformed hellos fail without a crash and leave the session to be closed.
TEST_F(MgrHello, MalformedServerHelloIsDropped) {
    // In order: the end marker arrives while the hello element is still open, an element stands
    // where the capability's text belongs, an element stands inside session-id, and the hello has
    // no content.
    const std::string cases[] = {
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability>" + BASE10 +
            "</capability></capabilities><session-id>1</session-id>",
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities><capability><x/></capability>"
        "</capabilities><session-id>1</session-id></hello>",
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><session-id><a/>1</session-id></hello>",
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>",
    };
    for (const std::string &hello : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        PairSession ses(30, true, true);
        ASSERT_TRUE(send_all(ses.peer(), hello + EOM));
        ASSERT_TRUE(pass_until([&] { return ses.scb()->state != SES_ST_HELLO_WAIT; })) << hello;
        EXPECT_EQ(ses.scb()->state, SES_ST_SHUTDOWN_REQ) << hello;
        // The match stops at the parenthesis because the reason inside it is not part of what this
        // test fixes.
        EXPECT_TRUE(log.contains("\nmgr_connect error (")) << hello << "\n" << log.text();
    }
}

// A second hello after the session became idle changes nothing.
TEST_F(MgrHello, SecondHelloIsIgnored) {
    LogCapture log(LOG_DEBUG_INFO);
    PairSession ses(40, true, true);
    ASSERT_TRUE(send_all(ses.peer(), server_hello({BASE10, BASE11}, "3") + EOM));
    // Here the wait must reach IDLE: the next message is sent in chunks, which the session reads
    // only once the first hello has switched it to 1.1.
    ASSERT_TRUE(pass_until([&] { return ses.scb()->state == SES_ST_IDLE; }));
    // Kept to compare by address later: a second hello that was processed would replace this
    // value.
    const val_value_t *caps = ses.mscb()->hello_caps;
    const std::string chunked = server_hello({BASE10}, "99");
    // The number in the chunk header must be the exact byte count of the body, or the framing
    // would fail before the hello code saw the message.
    ASSERT_TRUE(send_all(ses.peer(), "\n#" + std::to_string(chunked.size()) + "\n" + chunked + "\n##\n"));
    // The state is IDLE before and after the second hello, so it cannot signal arrival. The count
    // of dispatched messages can: the first hello made it one, this one makes it two.
    ASSERT_TRUE(pass_until([&] { return mgr_test::dispatched.size() == 2; }));
    EXPECT_TRUE(log.contains("\nmgr_hello dropped, wrong state for session 40")) << log.text();
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(ses.mscb()->agtsid, 3u);
    EXPECT_EQ(ses.mscb()->hello_caps, caps);
    // The ignored hello offered base:1.0 alone, so a session that had acted on it would no longer
    // be speaking 1.1.
    EXPECT_EQ(ses_get_protocol(ses.scb()), QMX_PROTO_NETCONF11);
}

// The Junos capability makes that session's messages use element prefixes; another session
// and the library-wide setting are untouched.
TEST_F(MgrHello, PrefixCapabilityPrefixesOneSession) {
    // With the library-wide setting on, a prefix in the output would not prove that the capability
    // caused it.
    ASSERT_FALSE(qmx_get_use_xml_prefixes());
    PairSession junos(50, true, false);
    PairSession other(51, true, false);
    ASSERT_TRUE(send_all(junos.peer(), server_hello({BASE10, MGR_JUNOS_PREFIX_CAP}, "1") + EOM));
    ASSERT_TRUE(send_all(other.peer(), server_hello({BASE10, "urn:example:other:1.0"}, "2") + EOM));
    // One wait covers both sessions, as the passes may serve them in either order.
    ASSERT_TRUE(
        pass_until([&] { return junos.scb()->state == SES_ST_IDLE && other.scb()->state == SES_ST_IDLE; }));
    EXPECT_TRUE(junos.mscb()->use_prefixes);
    EXPECT_FALSE(other.mscb()->use_prefixes);
    EXPECT_FALSE(qmx_get_use_xml_prefixes());
    EXPECT_TRUE(cap_has_capability(&junos.mscb()->caplist, X(MGR_JUNOS_PREFIX_CAP)));

    xml_msg_hdr_t hdr;
    mgr_init_msg_hdr(junos.scb(), &hdr);
    EXPECT_NE(hdr.flags & XML_MSG_FL_PREFIX, 0u);
    // The same header variable is used for both sessions, so what the first use left in it is
    // released before it is initialised again.
    xml_msg_clean_hdr(&hdr);
    mgr_init_msg_hdr(other.scb(), &hdr);
    EXPECT_EQ(hdr.flags & XML_MSG_FL_PREFIX, 0u);
    xml_msg_clean_hdr(&hdr);

    // what each session writes
    junos.scb()->state = SES_ST_HELLO_WAIT;
    other.scb()->state = SES_ST_HELLO_WAIT;
    // The client hello serves as a sample message here. Both server hellos have already been
    // processed, so each session's prefix choice is in force when it is written.
    ASSERT_EQ(mgr_hello_send(junos.scb()), NO_ERR);
    ASSERT_EQ(mgr_hello_send(other.scb()), NO_ERR);
    mgr_io_write_ready();
    const std::string prefixed = drain(junos.peer());
    const std::string plain = drain(other.peer());
    // The prefix itself is left open: ":hello xmlns:" matches whatever name stands before the
    // colon, while the plain form declares a default namespace.
    EXPECT_NE(prefixed.find(":hello xmlns:"), std::string::npos) << prefixed;
    EXPECT_NE(plain.find("<hello xmlns=\""), std::string::npos) << plain;
}

// The manager's own list: base:1.0 in the list and in the value; a failed rebuild keeps the
// previous ones.
TEST_F(MgrHello, ManagerCapabilityList) {
    cap_list_t *caps = mgr_caps_get_caplist();
    val_value_t *val = mgr_caps_get_capsval();
    ASSERT_NE(caps, nullptr);
    ASSERT_NE(val, nullptr);
    EXPECT_TRUE(cap_std_set(caps, CAP_STDID_V1));
    // A session can still offer base:1.1, as the first test shows. That depends on the protocols
    // enabled for the session, not on this list.
    EXPECT_FALSE(cap_std_set(caps, CAP_STDID_V11));
    EXPECT_EQ(S(val->name), "capabilities");
    ASSERT_EQ(val_child_count(val), 1u);
    EXPECT_EQ(S(val_get_first_child(val)->v.str), BASE10);
    // Each round makes a later allocation fail, the first, then the second, then the third. The
    // loop ends early once the rebuild needs fewer than n allocations and therefore succeeds.
    for (uint32_t n = 1; n <= 3; ++n) {
        qmx_mem_fail_nth(n);
        const status_t res = mgr_caps_init();
        // Switched off before the result is looked at, so that a failure still pending cannot hit
        // a later allocation.
        qmx_mem_fail_off();
        // After a successful rebuild the saved pointers need not name the current list any more,
        // so they are compared only after failures.
        if (res == NO_ERR) {
            break;
        }
        EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << n;
        EXPECT_EQ(mgr_caps_get_caplist(), caps) << n;
        EXPECT_EQ(mgr_caps_get_capsval(), val) << n;
    }
    ASSERT_EQ(mgr_caps_init(), NO_ERR);
    EXPECT_TRUE(cap_std_set(mgr_caps_get_caplist(), CAP_STDID_V1));
}

// YANG-API has no hello: the module list becomes module or enterprise capabilities.
TEST_F(MgrHello, YangApiStandIn) {
    PairSession ses(60, true, true);
    val_value_t *mods = xml_val_new_struct(X("modules"), xmlns_nc_id());
    ASSERT_NE(mods, nullptr);
    // The "module=a" in the query makes this a module capability, found by its module name below.
    // The next entry has no query and is kept as a plain URI, and the third is skipped because its
    // element is not named "module".
    val_add_child(
        xml_val_new_cstring(X("module"), xmlns_nc_id(), X("urn:example:a?module=a&revision=2020-01-01")),
        mods);
    val_add_child(xml_val_new_cstring(X("module"), xmlns_nc_id(), X("urn:example:odd")), mods);
    val_add_child(xml_val_new_cstring(X("other"), xmlns_nc_id(), X("urn:example:skipped")), mods);
    ASSERT_EQ(mgr_hello_process_yangapi(ses.scb(), mods), NO_ERR);
    EXPECT_EQ(ses_get_protocol(ses.scb()), QMX_PROTO_YANGAPI);
    // YANG-API is ready for requests at once, whereas the RESTCONF call below leaves the session
    // in HELLO_WAIT.
    EXPECT_EQ(ses.scb()->state, SES_ST_IDLE);
    EXPECT_EQ(ses.mscb()->targtyp, MGR_TARGET_RUNNING);
    EXPECT_EQ(ses.mscb()->starttyp, MGR_START_NOSTARTUP);
    EXPECT_NE(cap_find_modcap(&ses.mscb()->caplist, X("a")), nullptr);
    EXPECT_TRUE(cap_has_capability(&ses.mscb()->caplist, X("urn:example:odd")));
    EXPECT_FALSE(cap_has_capability(&ses.mscb()->caplist, X("urn:example:skipped")));
    // The call leaves the tree with its caller, so the test frees it, children included.
    val_free_value(mods);
}

}  // namespace

namespace {

// One YANG-library module entry of generic values.
val_value_t *module_entry(const std::string &name, const std::string &ns, const std::string &rev,
                          const std::vector<std::string> &features,
                          const std::vector<std::string> &deviations) {
    val_value_t *entry = xml_val_new_struct(X("module"), xmlns_nc_id());
    // An empty argument leaves its child out altogether, which is how the cases build entries
    // without a name or a namespace.
    if (!name.empty()) {
        val_add_child(xml_val_new_cstring(X("name"), xmlns_nc_id(), X(name.c_str())), entry);
    }
    if (!rev.empty()) {
        // Two kinds of missing revision are needed: "" adds no revision child, while "-" adds one
        // whose text is empty.
        val_add_child(xml_val_new_cstring(X("revision"), xmlns_nc_id(), X(rev == "-" ? "" : rev.c_str())),
                      entry);
    }
    if (!ns.empty()) {
        val_add_child(xml_val_new_cstring(X("namespace"), xmlns_nc_id(), X(ns.c_str())), entry);
    }
    for (const std::string &f : features) {
        val_add_child(xml_val_new_cstring(X("feature"), xmlns_nc_id(), X(f.c_str())), entry);
    }
    for (const std::string &d : deviations) {
        val_value_t *dev = xml_val_new_struct(X("deviation"), xmlns_nc_id());
        // An empty string in the list gives a deviation entry without a name, the malformed input
        // of the "baddev" case.
        if (!d.empty()) {
            val_add_child(xml_val_new_cstring(X("name"), xmlns_nc_id(), X(d.c_str())), dev);
        }
        val_add_child(dev, entry);
    }
    return entry;
}

// The capability URIs of a session's list.
std::vector<std::string> uris_of(const cap_list_t *caps) {
    std::vector<std::string> out;
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caps->capQ); cap; cap = dlq_nextRec(cap)) {
        out.push_back(S(cap->cap_uri));
    }
    // Sorting makes the comparison independent of the queue's order, so the expected URIs in the
    // cases have to be listed in sorted order too, "urn:d" before "urn:m".
    std::sort(out.begin(), out.end());
    return out;
}

// RESTCONF has no hello: the YANG library's module list gives the capabilities, ietf-netconf's
// features the targets, the 2016 library with a module-set-id yang-library:1.0.
TEST_F(MgrHello, RestconfStandIn) {
    struct Case {
        std::string name;
        // A function rather than ready values: each tree is built only when its case runs, and
        // goes straight into a list that frees it.
        std::vector<val_value_t *> (*entries)();
        bool set_id;
        std::vector<std::string> uris;
        mgr_target_t target;
        mgr_start_t startup;
        bool yanglib;
    };
    // Repeated features or deviations count once, at their first place: f1, f2, f1 gives
    // "features=f1,f2". An empty revision adds no "revision=" part. One nameless deviation drops
    // its whole entry, even beside a good one. Without an ietf-netconf entry the target is
    // RUNNING, but with one that lists no features it is NONE.
    const Case cases[] = {
        {"features once each, in order",
         [] {
             return std::vector<val_value_t *>{
                 module_entry("m", "urn:m", "2020-01-01", {"f1", "f2", "f1"}, {}),
                 module_entry("d", "urn:d", "-", {}, {"x", "y", "x"}),
             };
         },
         false,
         {"urn:d?module=d&deviations=x,y", "urn:m?module=m&revision=2020-01-01&features=f1,f2"},
         MGR_TARGET_RUNNING,
         MGR_START_NOSTARTUP,
         false},
        {"skipped entries",
         [] {
             return std::vector<val_value_t *>{
                 module_entry("", "urn:noname", "", {}, {}),
                 module_entry("nons", "", "", {}, {}),
                 module_entry("baddev", "urn:b", "", {}, {"ok", ""}),
                 module_entry("kept", "urn:k", "", {}, {}),
             };
         },
         false,
         {"urn:k?module=kept"},
         MGR_TARGET_RUNNING,
         MGR_START_NOSTARTUP,
         false},
        {"ietf-netconf candidate and startup, 2016 library",
         [] {
             return std::vector<val_value_t *>{
                 module_entry("ietf-netconf", "urn:ietf:params:xml:ns:netconf:base:1.0", "2011-06-01",
                              {"candidate", "startup"}, {}),
                 module_entry("ietf-yang-library", "urn:ietf:params:xml:ns:yang:ietf-yang-library",
                              "2016-06-21", {}, {}),
             };
         },
         true,
         {"urn:ietf:params:xml:ns:netconf:base:1.0?module=ietf-netconf&revision=2011-06-01&features="
          "candidate,"
          "startup",
          "urn:ietf:params:xml:ns:yang:ietf-yang-library?module=ietf-yang-library&revision=2016-06-21"},
         MGR_TARGET_CANDIDATE,
         MGR_START_STARTUP,
         true},
        {"ietf-netconf without features, later library",
         [] {
             return std::vector<val_value_t *>{
                 module_entry("ietf-netconf", "urn:n", "", {}, {}),
                 module_entry("ietf-yang-library", "urn:y", "2019-01-04", {}, {}),
             };
         },
         true,
         {"urn:n?module=ietf-netconf", "urn:y?module=ietf-yang-library&revision=2019-01-04"},
         MGR_TARGET_NONE,
         MGR_START_NOSTARTUP,
         false},
    };
    for (const Case &c : cases) {
        PairSession ses(70, true, true);
        val_value_t *list = xml_val_new_struct(X("modules-state"), xmlns_nc_id());
        for (val_value_t *entry : c.entries()) {
            // From here the list owns the entry, so freeing the list at the end of the round frees
            // the entries as well.
            val_add_child(entry, list);
        }
        if (c.set_id) {
            val_add_child(xml_val_new_cstring(X("module-set-id"), xmlns_nc_id(), X("set-1")), list);
        }
        ASSERT_EQ(mgr_hello_process_restconf(ses.scb(), list), NO_ERR) << c.name;
        EXPECT_EQ(ses_get_protocol(ses.scb()), QMX_PROTO_RESTCONF) << c.name;
        EXPECT_EQ(ses.scb()->state, SES_ST_HELLO_WAIT) << c.name;
        EXPECT_EQ(uris_of(&ses.mscb()->caplist), c.uris) << c.name;
        EXPECT_EQ(ses.mscb()->targtyp, c.target) << c.name;
        EXPECT_EQ(ses.mscb()->starttyp, c.startup) << c.name;
        // The set id alone is not enough: the last case has one too, but its library revision is
        // 2019-01-04 and the capability stays unset.
        EXPECT_EQ(cap_std_set(&ses.mscb()->caplist, CAP_STDID_YANG_LIBRARY), c.yanglib) << c.name;
        if (c.yanglib) {
            EXPECT_EQ(S(ses.mscb()->caplist.cap_yanglib_revision), "2016-06-21");
            EXPECT_EQ(S(ses.mscb()->caplist.cap_yanglib_id), "set-1");
        }
        val_free_value(list);
    }
    // A missing module list is accepted, and the target falls back to RUNNING, as it does for a
    // list without ietf-netconf.
    PairSession bare(71, true, true);
    EXPECT_EQ(mgr_hello_process_restconf(bare.scb(), nullptr), NO_ERR);
    EXPECT_EQ(ses_get_protocol(bare.scb()), QMX_PROTO_RESTCONF);
    EXPECT_EQ(bare.mscb()->targtyp, MGR_TARGET_RUNNING);
}

}  // namespace
