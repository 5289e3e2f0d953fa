// Mount-point ids: making, cloning, freeing, the value form both ways, ancestor keys, and the
// lookups from a value inside mounted data.

#include "sm_mpid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Lists the queue in order as "name=value" texts, so that one comparison checks both content and
// order. It reads v.str, so the queue may hold string values only.
std::vector<std::string> key_texts(const dlq_hdr_t *que) {
    std::vector<std::string> out;
    for (auto *val = dlq_firstRec<val_value_t>(que); val; val = dlq_nextRec(val)) {
        out.push_back(S(val->name) + "=" + S(val->v.str));
    }
    return out;
}

// Builds one small tree for all tests here: a net entry "n1" holds a dev entry "d1", which holds
// the mounted leaf. A second schema, form_, describes how an id looks when written as a value.
class SmMpidTest : public ::testing::Test {
protected:
    void SetUp() override {
        // outer list "net" (key name) > list "dev" (key name, mount point) > mounted leaf "x"
        net_ = schema_.make(OBJ_KIND_LIST, "net");
        netkey_ = schema_.leaf("name", net_);
        Schema::key(net_, netkey_);
        dev_ = schema_.make(OBJ_KIND_LIST, "dev", net_);
        devkey_ = schema_.leaf("name", dev_);
        Schema::key(dev_, devkey_);
        // The flag only marks the list as a mount point. The lookups also need a root control
        // block on the object, which each test attaches itself.
        dev_->flags_three |= OBJ_FL3_MOUNT_POINT;
        mounted_ = schema_.leaf("x", dev_);
        // Numbering comes after all children are added, so that each of them gets a number.
        val_build::number_children(net_);
        val_build::number_children(dev_);
        // the value form's container
        form_ = schema_.make(OBJ_KIND_CONTAINER, "mount-id");
        schema_.leaf("mp-module", form_);
        schema_.leaf("mp-label", form_);
        schema_.leaf("objpath", form_);
        schema_.make(OBJ_KIND_CONTAINER, "keys", form_);
        val_build::number_children(form_);

        netval_ = vals_.entry(net_, netkey_, "n1");
        devval_ = vals_.entry(dev_, devkey_, "d1");
        // Once added, an entry is found through its parent. This link from dev up to net is what
        // lets the outer key be collected.
        ASSERT_EQ(val_child_add(devval_, netval_), NO_ERR);
        xval_ = vals_.str(mounted_, "data");
        ASSERT_EQ(val_child_add(xval_, devval_), NO_ERR);
    }

    // An id for the dev entry with both ancestor keys, as the server side builds it.
    sm_mpid_t *make_id() {
        sm_mpid_t *mpid = sm_new_mpid();
        mpid->valroot = devval_;
        mpid->modname = xml_strdup(X("m"));
        mpid->label = xml_strdup(X("lbl"));
        mpid->objpath = xml_strdup(X("/net/dev"));
        // The order matters: outermost key first, so the queue reads n1, d1, the same order that
        // sm_setup_mpid produces.
        for (val_value_t *entry : {netval_, devval_}) {
            // The key leaf is the first child of each entry, so its text is copied into a new
            // value of the matching key object.
            val_value_t *copy =
                vals_.str(entry == netval_ ? netkey_ : devkey_, S(val_child_first(entry)->v.str).c_str());
            // The copy leaves the care of vals_ because the id frees its queue of keys; with two
            // owners it would be freed twice.
            vals_.release(copy);
            dlq_enque(&copy->qhdr, &mpid->anckeyQ);
        }
        return mpid;
    }

    // Members are destroyed in reverse order, so the balance, being first, is checked after the
    // values and the schema have been released.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    obj_template_t *net_ = nullptr;
    obj_template_t *netkey_ = nullptr;
    obj_template_t *dev_ = nullptr;
    obj_template_t *devkey_ = nullptr;
    obj_template_t *mounted_ = nullptr;
    obj_template_t *form_ = nullptr;
    val_value_t *netval_ = nullptr;
    val_value_t *devval_ = nullptr;
    val_value_t *xval_ = nullptr;
};

TEST_F(SmMpidTest, NewAndFreeLog) {
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG4);
    sm_mpid_t *mpid = sm_new_mpid();
    ASSERT_NE(mpid, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&mpid->anckeyQ));
    sm_free_mpid(mpid);
    EXPECT_TRUE(log.contains("SM: new MPID"));
    EXPECT_TRUE(log.contains("SM: free MPID"));
    sm_free_mpid(nullptr);
}

// Without threaded mode the setup reports success but attaches nothing. The null cookie is still
// refused, so the argument check comes before the mode check.
TEST_F(SmMpidTest, SetupIsANoOpInClientMode) {
    int cookie = 0;
    EXPECT_EQ(sm_setup_mpid(&cookie, devval_, dev_), NO_ERR);
    EXPECT_EQ(val_get_mpid(devval_), nullptr);
    EXPECT_EQ(sm_setup_mpid(nullptr, devval_, dev_), ERR_INVALID_VALUE);
}

TEST_F(SmMpidTest, CloneCopiesTextsAndKeysUnlinked) {
    sm_mpid_t *mpid = make_id();
    val_value_t *other = vals_.node(dev_);
    sm_mpid_t *copy = sm_clone_mpid(mpid, other);
    ASSERT_NE(copy, nullptr);
    // The clone belongs to the value passed in, not to the one the source id was made for.
    EXPECT_EQ(copy->valroot, other);
    EXPECT_EQ(S(copy->label), "lbl");
    // Compares pointers: an equal text at the same address would be freed by both ids.
    EXPECT_NE(copy->label, mpid->label);
    EXPECT_FALSE(copy->inst_linked);
    EXPECT_EQ(key_texts(&copy->anckeyQ), (std::vector<std::string>{"name=n1", "name=d1"}));
    sm_free_mpid(copy);
    // The clone needs at least six allocations. Whichever one is refused, the result is null and
    // the parts already copied must be freed, while the source id stays whole for the next round.
    for (uint32_t n = 1; n <= 6; ++n) {
        qmx_mem_fail_nth(n);
        sm_mpid_t *failed = sm_clone_mpid(mpid, other);
        qmx_mem_fail_off();
        EXPECT_EQ(failed, nullptr) << n;
    }
    sm_free_mpid(mpid);
}

TEST_F(SmMpidTest, ValueFormRoundTripWithCopies) {
    sm_mpid_t *mpid = make_id();
    // Starts as an error, so that NO_ERR below proves the call sets the status on success too.
    status_t res = ERR_INT_INVALID_VALUE;
    // True asks for copies: the id and the form then share nothing and each is freed on its own.
    val_value_t *form = sm_make_mpid_val(mpid, form_, true, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(val_build::child_names(form), "mp-module mp-label objpath keys");
    EXPECT_EQ(key_texts(&mpid->anckeyQ).size(), 2u) << "copies leave the id whole";
    sm_mpid_t *back = sm_make_mpid_from_val(form, true, &res);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(S(back->modname), "m");
    EXPECT_EQ(S(back->objpath), "/net/dev");
    EXPECT_EQ(key_texts(&back->anckeyQ), (std::vector<std::string>{"name=n1", "name=d1"}));
    sm_free_mpid(back);
    val_free_value(form);
    sm_free_mpid(mpid);
}

TEST_F(SmMpidTest, ValueFormWithoutCopiesMovesEverything) {
    sm_mpid_t *mpid = make_id();
    status_t res = NO_ERR;
    val_value_t *form = sm_make_mpid_val(mpid, form_, false, &res);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&mpid->anckeyQ));
    // The id is freed before the form is read, so the form must by now own its texts and keys.
    // Anything still shared would be read after being freed below.
    sm_free_mpid(mpid);
    // Again without copies: texts and keys move out of the form into the new id. The form keeps
    // its nodes, but the label is null and the keys container is empty, so freeing both later does
    // not meet the same memory twice.
    sm_mpid_t *back = sm_make_mpid_from_val(form, false, &res);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(val_child_find(form, nullptr, X("mp-label"))->v.str, nullptr) << "the text was taken";
    EXPECT_EQ(val_child_first(val_child_find(form, nullptr, X("keys"))), nullptr);
    EXPECT_EQ(key_texts(&back->anckeyQ), (std::vector<std::string>{"name=n1", "name=d1"}));
    sm_free_mpid(back);
    val_free_value(form);
}

TEST_F(SmMpidTest, ValueFormErrors) {
    sm_mpid_t *mpid = sm_new_mpid();
    status_t res = NO_ERR;
    EXPECT_EQ(sm_make_mpid_val(mpid, form_, true, &res), nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER) << "no texts";
    // The list net has no children with the names of the form, so the fault lies in the schema
    // object and not in the id, and the status differs from the case above.
    EXPECT_EQ(sm_make_mpid_val(mpid, net_, true, &res), nullptr);
    EXPECT_EQ(res, ERR_DEFINITION_NOT_FOUND);
    // The form value is of the right kind but has no children, so the texts needed for an id are
    // missing.
    EXPECT_EQ(sm_make_mpid_from_val(vals_.node(form_), true, &res), nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
    sm_free_mpid(mpid);
}

TEST_F(SmMpidTest, BlockTextsWinOverTheIdsOwn) {
    sm_rootcb_t rootcb{};
    // The texts are literals cast to the field's type; the block is only lent to the object and
    // nobody may change or free them.
    rootcb.modname = const_cast<xmlChar *>(X("blockmod"));
    rootcb.label = const_cast<xmlChar *>(X("blocklabel"));
    rootcb.objpath = const_cast<xmlChar *>(X("/blockpath"));
    EXPECT_EQ(obj_set_sm_rootcb(dev_, &rootcb), NO_ERR);
    sm_mpid_t *mpid = make_id();
    // The id is not given the block directly; it is found through the dev entry that the id names
    // as its root.
    EXPECT_EQ(sm_get_mpid_rootcb(mpid), &rootcb);
    status_t res = NO_ERR;
    val_value_t *form = sm_make_mpid_val(mpid, form_, true, &res);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(S(val_child_find(form, nullptr, X("mp-module"))->v.str), "blockmod");
    val_free_value(form);
    sm_free_mpid(mpid);
    // The block is a local variable, so it is taken off the object before the test ends and the
    // schema is torn down.
    EXPECT_EQ(obj_set_sm_rootcb(dev_, nullptr), NO_ERR);
}

TEST_F(SmMpidTest, LookupsFromMountedData) {
    val_value_t *root = nullptr;
    // The mount-point flag is already set, but without a root control block the search passes dev
    // by and finds nothing.
    EXPECT_EQ(sm_find_mp_val(xval_, false), nullptr) << "a mount point has its root control block";
    EXPECT_EQ(sm_get_mp_valroot(xval_, &root), ERR_NOT_FOUND);
    sm_rootcb_t rootcb{};
    EXPECT_EQ(obj_set_sm_rootcb(dev_, &rootcb), NO_ERR);
    // The search goes upwards. From the dev entry it finds the entry itself, from mounted data its
    // parent, and from the outer net entry nothing, as the mount point lies below it.
    EXPECT_EQ(sm_find_mp_val(devval_, false), devval_);
    EXPECT_EQ(sm_find_mp_val(xval_, false), devval_);
    EXPECT_EQ(sm_find_mp_val(val_child_first(devval_), false), nullptr)
        << "a mount point's key is not mounted";
    EXPECT_EQ(sm_find_mp_val(netval_, false), nullptr);
    EXPECT_EQ(sm_find_mpid(xval_, false), nullptr);
    EXPECT_EQ(sm_get_mp_valroot(xval_, &root), ERR_NOT_FOUND) << "no id yet";
    sm_mpid_t *mpid = make_id();
    // From here the value owns the id, so there is no sm_free_mpid in this test; it goes with
    // devval_.
    ASSERT_EQ(val_set_mpid(devval_, mpid), NO_ERR);
    EXPECT_EQ(sm_find_mpid(xval_, false), mpid);
    EXPECT_EQ(sm_get_mp_valroot(xval_, &root), NO_ERR);
    EXPECT_EQ(root, devval_);
    EXPECT_EQ(obj_set_sm_rootcb(dev_, nullptr), NO_ERR);
    EXPECT_EQ(sm_get_mp_valroot(nullptr, &root), ERR_INVALID_VALUE);
}

TEST_F(SmMpidTest, CopyAncestorKeysGoFirst) {
    sm_mpid_t *mpid = make_id();
    dlq_hdr_t que;
    dlq_createSQue(&que);
    val_value_t *mine = vals_.str(mounted_, "mine");
    // Taken from vals_ because val_clean_valQ frees it with the rest of the queue.
    vals_.release(mine);
    dlq_enque(&mine->qhdr, &que);
    ASSERT_EQ(sm_copy_anckeys(mpid, &que), NO_ERR);
    // The ancestor keys go in front of the value already queued and keep their own order. They are
    // copies, so the id still has both keys when it is walked below.
    EXPECT_EQ(key_texts(&que), (std::vector<std::string>{"name=n1", "name=d1", "x=mine"}));
    EXPECT_EQ(sm_copy_anckeys(nullptr, &que), ERR_INVALID_VALUE);
    EXPECT_EQ(S(sm_first_anckey(mpid)->v.str), "n1");
    EXPECT_EQ(S(sm_next_anckey(sm_first_anckey(mpid))->v.str), "d1");
    val_clean_valQ(&que);
    sm_free_mpid(mpid);
}

// Threaded mode is chosen at library start, which also zeroes the allocation counters: the
// fixture (and its balance) starts after it.
class SmMpidThreadedTest : public SmMpidTest {
protected:
    static void SetUpTestSuite() { qmx_settings_init(true, false, false, 0, nullptr); }
    // Puts the library back to unthreaded mode, which SetupIsANoOpInClientMode and any later test
    // depend on.
    static void TearDownTestSuite() { qmx_settings_init(false, false, false, 0, nullptr); }
};

TEST_F(SmMpidThreadedTest, SetupCollectsOuterKeysFirst) {
    ASSERT_TRUE(qmx_get_threaded());
    sm_rootcb_t rootcb{};
    EXPECT_EQ(obj_set_sm_rootcb(dev_, &rootcb), NO_ERR);
    // Only the address is used, since setup refuses a null cookie.
    int cookie = 0;
    // Climbs from the dev entry to net. The inner key is met first, so the outer one has to go in
    // front to give n1, d1.
    ASSERT_EQ(sm_setup_mpid(&cookie, devval_, dev_), NO_ERR);
    sm_mpid_t *mpid = val_get_mpid(devval_);
    ASSERT_NE(mpid, nullptr);
    EXPECT_EQ(mpid->valroot, devval_);
    EXPECT_EQ(key_texts(&mpid->anckeyQ), (std::vector<std::string>{"name=n1", "name=d1"}));
    // A repeated setup succeeds and keeps the same id, so pointers handed out earlier stay valid
    // and no second id is allocated.
    EXPECT_EQ(sm_setup_mpid(&cookie, devval_, dev_), NO_ERR) << "already set up";
    EXPECT_EQ(val_get_mpid(devval_), mpid);
    EXPECT_EQ(sm_find_mpid(xval_, false), mpid);
    EXPECT_EQ(obj_set_sm_rootcb(dev_, nullptr), NO_ERR);
}

}  // namespace
