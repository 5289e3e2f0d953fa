// The retrieval-walk callback of the XML writer driven with events, and the retrieval
// framework's answers in a client where no retrieval callback is registered.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "obj.h"
#include "qmx/mem_session.h"
#include "qmx/ns_module_fixture.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_nmda.h"
#include "ses.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_wr.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// Events are fed by hand to the walker that writes XML during retrieval, in the order a real walk
// would send them, and the text and message depth are checked afterwards. The schema is a
// container c holding a list l with key k and leaf v. One walk record ties the session and message
// header together and is passed on every call, so the walker's output and depth carry over from
// event to event. Other tests ask the retrieval framework itself what it does when no callback is
// registered.
class XmlWrWalkTest : public tesk_test::NsModuleFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NsModuleFixture::SetUp());
        c_ = schema_.make(OBJ_KIND_CONTAINER, "c", nullptr, mod_);
        l_ = schema_.make(OBJ_KIND_LIST, "l", c_);
        k_ = schema_.leaf("k", l_);
        v_ = schema_.leaf("v", l_);
        Schema::key(l_, k_);
        val_build::number_children(l_);
        xml_msg_init_hdr(&msg_);
        // The record only points at the session and header, so both must outlive every walker
        // call.
        walk_.scb = ses_.scb();
        walk_.msg = &msg_;
        walk_.expand = true;
        getcb_init_get2cb(&cb_);
    }
    void TearDown() override {
        // The block holds values that tests queued on it, so it is cleaned before the base fixture
        // takes the registries down.
        getcb_clean_get2cb(&cb_, false);
        xml_msg_clean_hdr(&msg_);
        NsModuleFixture::TearDown();
    }
    std::string text() { return ses_.text(); }
    uint32_t walk(uint32_t event, obj_template_t *obj, val_value_t *val = nullptr,
                  getcb_get2_t *cb = nullptr) {
        return xml_wr_get2_walker(event, cb, obj, val, &walk_);
    }

    obj_template_t *c_ = nullptr;
    obj_template_t *l_ = nullptr;
    obj_template_t *k_ = nullptr;
    obj_template_t *v_ = nullptr;
    tesk_test::MemSession ses_;
    xml_msg_hdr_t msg_{};
    xml_wr_walk_t walk_{};
    getcb_get2_t cb_{};
};

TEST_F(XmlWrWalkTest, StartTermEndWriteOneList) {
    getcb_get2_t ccb{};
    // The container gets a block of its own, separate from the list's, so keys returned for the
    // entry are not tied to c.
    getcb_init_get2cb(&ccb);
    EXPECT_EQ(walk(GETCB_WALK_START, c_, nullptr, &ccb), GETCB_WALKER_CONTINUE);
    // The entry's keys come from the block's return keys, ahead of everything else; the keys
    // that asked for the entry (the key queue) are not written.
    val_value_t *key = vals_.str(k_, "one");
    // From here the block's queue holds the key, so vals_ must no longer keep it; the same goes
    // for the asked key below.
    vals_.release(key);
    getcb_add_return_key(&cb_, key);
    val_value_t *asked = vals_.str(k_, "zero");
    vals_.release(asked);
    getcb_add_key_val(&cb_, asked);
    EXPECT_EQ(walk(GETCB_WALK_START, l_, nullptr, &cb_), GETCB_WALKER_CONTINUE);
    // The list's START already wrote k from the return keys, so this event must add nothing.
    EXPECT_EQ(walk(GETCB_WALK_TERM, k_, key, &cb_), GETCB_WALKER_CONTINUE) << "a key is not written twice";
    val_value_t *v = vals_.str(v_, "x<y");
    EXPECT_EQ(walk(GETCB_WALK_TERM, v_, v, &cb_), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_END, l_, nullptr, &cb_), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_END, c_, nullptr, &ccb), GETCB_WALKER_CONTINUE);
    // Each START moves the indent in by two, giving 0 for c, 2 for l and 4 for the leaves. The key
    // zero appears nowhere.
    EXPECT_EQ(text(), "\n<c xmlns=\"urn:m\">\n  <l>\n    <k>one</k>\n    <v>x&lt;y</v>\n  </l>\n</c>");
    EXPECT_EQ(xml_msg_get_cur_depth(&msg_), 0u);
    EXPECT_EQ(msg_.cur_get2cb, nullptr) << "the current block is restored after each call";
    // TearDown knows only cb_, so this local block is cleaned here.
    getcb_clean_get2cb(&ccb, false);
}

TEST_F(XmlWrWalkTest, DepthLimitWritesAnEmptyElementAndSkipsChildren) {
    // With a limit of 1, c itself fits but its children would be at level 2, so c is closed at
    // once as an empty element.
    xml_msg_set_max_depth(&msg_, 1);
    EXPECT_EQ(walk(GETCB_WALK_START, c_, nullptr, &cb_), GETCB_WALKER_SKIP_CHILDREN);
    // END still arrives for the skipped container. It must not write a second closing tag, yet the
    // depth has to return to 0.
    EXPECT_EQ(walk(GETCB_WALK_END, c_, nullptr, &cb_), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(text(), "\n<c xmlns=\"urn:m\"/>");
    EXPECT_EQ(xml_msg_get_cur_depth(&msg_), 0u);
}

TEST_F(XmlWrWalkTest, StopsWithoutRecordOrOutputAndWithoutObject) {
    EXPECT_EQ(xml_wr_get2_walker(GETCB_WALK_START, &cb_, c_, nullptr, nullptr), GETCB_WALKER_STOP);
    EXPECT_EQ(walk(GETCB_WALK_NONE, c_), GETCB_WALKER_STOP);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    // A missing object is logged but doesn't stop the walk, and START and END must still leave the
    // depth balanced.
    EXPECT_EQ(walk(GETCB_WALK_START, nullptr), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_TERM, nullptr), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_END, nullptr), GETCB_WALKER_CONTINUE);
    EXPECT_TRUE(log.contains("\nxml_wr: obj is NULL in get2_walker TERM"));
    EXPECT_TRUE(log.contains("\nxml_wr: obj is NULL in get2_walker END"));
    EXPECT_EQ(xml_msg_get_cur_depth(&msg_), 0u);
    EXPECT_EQ(text(), "");
    // This comes last because the error stays set on the session and would stop any walk after it.
    ses_.scb()->output_error = true;
    EXPECT_EQ(walk(GETCB_WALK_START, c_, nullptr, &cb_), GETCB_WALKER_STOP);
}

TEST_F(XmlWrWalkTest, NoRetrievalInThisClient) {
    EXPECT_FALSE(getcb_need_get2(c_, l_));
    // The walker and its record are handed over, but with no callback it receives nothing to
    // write, hence the empty text.
    EXPECT_EQ(getcb_process_get2_child_obj(ses_.scb(), &msg_, nullptr, nullptr, l_, false, xml_wr_get2_walker,
                                           &walk_),
              WARN_NO_INSTANCE_FOUND)
        << "no callback is registered";
    EXPECT_EQ(text(), "");
    // Configuration objects are retrieved only from the operational datastore.
    c_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    EXPECT_FALSE(getcb_get2_allowed(&msg_, c_));
    // This call puts the NMDA parameters in place; the assertion protects the next line, which
    // goes through that pointer.
    ASSERT_EQ(xml_msg_set_with_origin(&msg_), NO_ERR);
    msg_.nmda_params->datastore = QMX_NMDA_DS_OPERATIONAL;
    EXPECT_TRUE(getcb_get2_allowed(&msg_, c_));
    // Only the configuration bit is cleared. The object is now state data, which may be retrieved
    // even with no datastore chosen.
    c_->flags &= ~OBJ_FL_CONFIG;
    msg_.nmda_params->datastore = QMX_NMDA_DS_NONE;
    EXPECT_TRUE(getcb_get2_allowed(&msg_, c_));
}

TEST_F(XmlWrWalkTest, NextSameEntry) {
    val_value_t *a = vals_.str(v_, "a");
    val_value_t *k = vals_.str(k_, "k");
    val_value_t *b = vals_.str(v_, "b");
    for (val_value_t *x : {a, k, b}) {
        vals_.release(x);
        // The queue order is a, k, b. The search from a must pass over k, which belongs to another
        // object, and stop at b; after b there is nothing left.
        dlq_enque(&x->qhdr, &cb_.return_valQ);
    }
    EXPECT_EQ(getcb_find_next_instance(a), b);
    EXPECT_EQ(getcb_find_next_instance(b), nullptr);
}

}  // namespace
