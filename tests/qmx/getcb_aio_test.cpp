// All-in-One subtrees in the retrieval walk: callbacks that answer a whole subtree as XML or
// JSON text, written by the XML and JSON writers, checked by yanglint and read back; bad
// texts and encodings, key lookups and the single-instance XML target.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "json_parse.h"
#include "json_wr_get2.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_retrieval.h"
#include "qmx/mem_session.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "ses.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_cmp.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xml_wr.h"

namespace {

using tesk_test::X;
using val_build::QueueGuard;

// Each child of state takes a different route: sys is answered as XML text, port as JSON text,
// plain is marked "val" and so names no text encoding, and tail is an ordinary leaf supplied by
// the callback of state.
constexpr const char *GWA = R"(module gwa {
  yang-version 1.1;
  namespace "urn:t:gwa";
  prefix gwa;
  import teskworks-extensions { prefix twx; }
  container state {
    config false;
    container sys {
      twx:hrx-aio-get2 "xml";
      leaf name { type string; }
      leaf-list addr { type string; }
    }
    list port {
      twx:hrx-aio-get2 "json";
      key id;
      leaf id { type uint32; }
      leaf speed { type uint32; }
    }
    container plain {
      twx:hrx-aio-get2 "val";
      leaf x { type string; }
    }
    leaf tail { type string; }
  }
}
)";

// expected() spells out the same name and addresses by hand, so a change here has to be made there
// too.
constexpr const char *SYS_XML =
    "<sys xmlns=\"urn:t:gwa\"><name>box</name><addr>a1</addr><addr>a2</addr></sys>";
// Each speed is ten times its id, the rule expected() uses to rebuild the entries from ids alone.
constexpr const char *PORT_JSON =
    R"({"gwa:port":[{"id":1,"speed":10},{"id":2,"speed":20},{"id":3,"speed":30}]})";

// The callbacks are plain functions without access to the fixture, so they read their answers from
// here. A test changes a text before it starts the walk.
struct Texts {
    std::string sys = SYS_XML;
    std::string port = PORT_JSON;
    status_t plain_res = NO_ERR;  // what getcb_set_return_aio_buff answered for plain
};
// Set at the end of SetUp and cleared in TearDown. The callbacks use it without a null check, so a
// walk has to run between the two.
Texts *g_texts = nullptr;

// Compares the name without the module, which is enough here because gwa defines every node looked
// up.
obj_template_t *child(obj_template_t *obj, const char *name) {
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        if (tesk_test::S(obj_get_name(ch)) == name) {
            return ch;
        }
    }
    return nullptr;
}

// Registered on state, so cb->obj is state and tail is found among its children. The status of
// building the leaf becomes the callback's result.
status_t state_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    status_t res = NO_ERR;
    getcb_add_return_val(cb, val_make_simval_obj(child(cb->obj, "tail"), X("t"), &res));
    return res;
}
status_t sys_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    return getcb_set_return_aio_buff(cb, X(g_texts->sys.c_str()));
}
status_t port_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    return getcb_set_return_aio_buff(cb, X(g_texts->port.c_str()));
}
// Keeps the setter's status besides returning it, because the test checks that status itself and
// not what the walk makes of it.
status_t plain_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    g_texts->plain_res = getcb_set_return_aio_buff(cb, X("<plain xmlns=\"urn:t:gwa\"><x>1</x></plain>"));
    return g_texts->plain_res;
}

class GetcbAioTest : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to check for
        // it before using the loader.
        if (IsSkipped()) {
            return;
        }
        yang_module_fixture::Loaded got = load("gwa", GWA);
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        state_ = obj_find_template_top(got.mod, X("gwa"), X("state"));
        ASSERT_NE(state_, nullptr);
        sys_ = child(state_, "sys");
        port_ = child(state_, "port");
        plain_ = child(state_, "plain");
        // Without this check a module whose extension was not recognised would send the tests down
        // the ordinary value path.
        ASSERT_TRUE(obj_is_top_aio_get2(sys_) && obj_is_top_aio_get2(port_));
        // plain gets no callback here; the one test that needs it registers plain_cb itself.
        obj_make_extra(state_)->get2cb = state_cb;
        obj_make_extra(sys_)->get2cb = sys_cb;
        obj_make_extra(port_)->get2cb = port_cb;
        g_texts = &texts_;
        root_val_ = val_new_value();
        val_init_from_template(root_val_, root_);
        xml_msg_init_hdr(&msg_);
    }
    // GoogleTest also runs this after a skipped or failed SetUp, when root_val_ may still be null
    // and msg_ only zeroed. root_val_ was made from the base's root_ object, so it goes before the
    // base is torn down.
    void TearDown() override {
        xml_msg_clean_hdr(&msg_);
        val_free_value(root_val_);
        g_texts = nullptr;
        PeerWithBareRoot::TearDown();
    }

    std::string reply(bool json) {
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), json ? QMX_DISPLAY_MODE_JSON : QMX_DISPLAY_MODE_XML);
        ses_set_msg_indent(ses.scb(), 2);
        if (!json) {
            xml_wr_check_child_obj_ex(ses.scb(), &msg_, root_val_, state_, 0, nullptr);
            return ses.text();
        }
        // The JSON writer gives just the member for state, so the braces are written here to make
        // a whole document that can be checked and parsed.
        ses_put_char(ses.scb(), '{');
        boolean wrote = false;
        EXPECT_EQ(json_wr_get2_child_obj(ses.scb(), &msg_, root_val_, state_, 2, nullptr, &wrote), NO_ERR);
        ses_put_str(ses.scb(), X("\n}\n"));
        return ses.text();
    }

    // One child of state written alone through the walk, with state as the parent value.
    status_t one_child(obj_template_t *obj, std::string *text) {
        val_value_t *state = val_new_value();
        val_init_from_template(state, state_);
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_XML);
        // The walker writes through this record, so it has to carry the same session and message
        // as the walk itself.
        xml_wr_walk_t walk{};
        walk.scb = ses.scb();
        walk.msg = &msg_;
        const status_t res = getcb_process_get2_child_obj(ses.scb(), &msg_, state, nullptr, obj, false,
                                                          xml_wr_get2_walker, &walk);
        *text = ses.text();
        val_free_value(state);
        return res;
    }

    // For {2} the only entry is <port><id>2</id><speed>20</speed></port>, placed between sys and
    // tail as in the schema.
    static std::string expected(const std::vector<int> &ports) {
        std::string x =
            "<state xmlns=\"urn:t:gwa\"><sys><name>box</name><addr>a1</addr><addr>a2</addr></sys>";
        for (int id : ports) {
            x += "<port><id>" + std::to_string(id) + "</id><speed>" + std::to_string(id * 10) +
                 "</speed></port>";
        }
        return x + "<tail>t</tail></state>";
    }

    // Checks the text twice: yanglint has to accept it as data of gwa, then our own parser reads
    // it back and the result has to equal the value parsed from want_xml. Comparing values keeps
    // indentation and encoding out of the verdict.
    void check(const std::string &text, bool json, const std::string &want_xml) {
        const std::string file = put(json ? "data/aio.json" : "data/aio.xml", text);
        // gwa imports an extension module, so the source tree's module directory is searched
        // besides the test's own. Without the variable the current directory is taken as the
        // source root.
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string mods = std::string(src ? src : ".") + "/netconf/modules";
        EXPECT_EQ(tesk_test::run_program(
                      {"yanglint", "-t", "data", "-p", p("mods"), "-p", mods, p("mods/gwa.yang"), file}),
                  0)
            << text;
        QueueGuard got;
        ASSERT_EQ(json ? json_parse_buffer_notop(X(text.c_str()), state_, &got.q)
                       : xml_parse_buffer(X(text.c_str()), state_, &got.q),
                  NO_ERR)
            << text;
        QueueGuard want;
        ASSERT_EQ(xml_parse_buffer(X(want_xml.c_str()), state_, &want.q), NO_ERR);
        // Both sides get their key indexes before the comparison, so the port entries are compared
        // in the same state.
        ASSERT_EQ(val_build_index_chains_top(got.first()), NO_ERR);
        ASSERT_EQ(val_build_index_chains_top(want.first()), NO_ERR);
        EXPECT_EQ(val_compare(got.first(), want.first()), 0) << text << "\nexpected\n" << want_xml;
    }

    obj_template_t *state_ = nullptr;
    obj_template_t *sys_ = nullptr;
    obj_template_t *port_ = nullptr;
    obj_template_t *plain_ = nullptr;
    val_value_t *root_val_ = nullptr;
    xml_msg_hdr_t msg_{};
    Texts texts_;
};

TEST_F(GetcbAioTest, XmlAndJsonTextsBecomeRepliesInBothEncodings) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        check(reply(json), json, expected({1, 2, 3}));
    }
}

TEST_F(GetcbAioTest, CompleteLookupWritesOnlyTheMatchingEntry) {
    dlq_hdr_t lookupQ;
    dlq_createSQue(&lookupQ);
    dlq_hdr_t kvQ;
    dlq_createSQue(&kvQ);
    // id is the list's one key, so a single key value makes the lookup complete. The callback
    // still answers with entries 1, 2 and 3, and the walk has to drop 1 and 3.
    getcb_keyval_t *kv = getcb_new_keyval3(X("2"), child(port_, "id"), 0);
    dlq_enque(&kv->qhdr, &kvQ);
    // Only lookupQ is cleaned at the end, which relies on the lookup having taken the key value
    // over from kvQ.
    getcb_get2_lookup_t *lookup = getcb_new_get2_lookup(port_, &kvQ);
    dlq_enque(&lookup->qhdr, &lookupQ);
    msg_.lookupQ = &lookupQ;
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        check(reply(json), json, expected({2}));
    }
    // msg_ outlives this local queue and is cleaned in TearDown, so the pointer is taken out
    // first.
    msg_.lookupQ = nullptr;
    getcb_clean_get2_lookupQ(&lookupQ);
}

TEST_F(GetcbAioTest, TargetListInXmlWithoutLookupWritesNoEntry) {
    // The text holds three entries and no lookup picks one, so a single-instance target gets
    // nothing, yet the status stays NO_ERR. With several instances allowed the same text gives all
    // three.
    msg_.aio_target = port_;
    std::string text;
    EXPECT_EQ(one_child(port_, &text), NO_ERR);
    EXPECT_EQ(text, "");
    msg_.get2_multi_instance = true;
    EXPECT_EQ(one_child(port_, &text), NO_ERR);
    EXPECT_EQ(yang_module_fixture::count(text, "<port"), 3u) << "several instances allowed: " << text;
}

TEST_F(GetcbAioTest, UnparsableXmlGivesNoInstanceAndWritesNothing) {
    // Cut off inside an end tag, after a complete leaf value, so a writer that passed on partial
    // results would show up as output.
    texts_.sys = "<sys xmlns=\"urn:t:gwa\"><name>box</nam";
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    std::string text;
    EXPECT_EQ(one_child(sys_, &text), WARN_NO_INSTANCE_FOUND);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(log.contains("\nWarning: failed to parse XML AIO buffer for 'sys' (")) << log.text();
}

TEST_F(GetcbAioTest, BufferForAnObjectWithoutEncodingIsRefused) {
    // plain has a callback but no XML or JSON marking, so the setter cannot tell how to read the
    // text and refuses it.
    obj_make_extra(plain_)->get2cb = plain_cb;
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    std::string text;
    (void)one_child(plain_, &text);
    EXPECT_EQ(texts_.plain_res, ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("Error: failed to identify AIO callback encoding for 'plain'")) << log.text();
    // The status of the walk is left open; what counts is that the refused text does not reach the
    // output.
    EXPECT_EQ(text.find("<x>"), std::string::npos) << text;
}

}  // namespace
