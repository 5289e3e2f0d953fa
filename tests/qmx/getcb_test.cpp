// GET2 control blocks on a real schema: their queues and records, the GETNEXT key swap, the
// questions the walk asks of a block, and the framework's settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "getcb.h"
#include "getcb_query.h"
#include "getcb_queue.h"
#include "getcb_switch.h"
#include "log.h"
#include "obj.h"
#include "obj_module.h"
#include "obj_retrieval.h"
#include "obj_scope.h"
#include "qmx/get2_module_fixture.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "sm_mpid.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// The printed value; "?" for none.
std::string text_of(const val_value_t *val) {
    // A null value and a failed print both come out as "?", so a mismatch shows up as a text
    // difference and not as a null access. The text is copied into the string before its buffer is
    // released.
    xmlChar *text = val ? val_make_sprintf_string(val) : nullptr;
    std::string out = text ? S(text) : "?";
    qmx_mem_free(text);
    return out;
}

// Used for its address: the tests register it where a non-null callback is needed, or compare the
// pointer, and none of them checks its answer.
status_t no_data_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *) {
    return WARN_NO_INSTANCE_FOUND;
}

// Holds at most one control block at a time in cb_, so a test can build blocks without freeing
// them itself. Values queued on the block go with it.
class GetcbTest : public get2_fixture::Get2Module {
protected:
    // The block is freed first because it and its values point at schema objects the base fixture
    // supplies. Clearing the switches keeps one test's framework settings from reaching the next.
    // In a test that never called block, cb_ is still null here.
    void TearDown() override {
        getcb_free_get2cb(cb_);
        getcb_clear_switches();
        Get2Module::TearDown();
    }

    // A new leaf value of the object with the text; the caller (or a queue) owns it.
    val_value_t *leaf(obj_template_t *obj, const char *text) {
        // A failed conversion is recorded with the offending text but does not end the test, so
        // the value handed back can then be null.
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(obj, X(text), &res);
        EXPECT_EQ(res, NO_ERR) << text;
        return val;
    }
    // Frees the block of the previous call first, so a pointer kept from that call, and the values
    // queued on it, are no longer valid afterwards. The object is set by hand because
    // getcb_new_get2cb takes none, and a null object is accepted for tests that need a block
    // without one.
    getcb_get2_t *block(obj_template_t *obj) {
        getcb_free_get2cb(cb_);
        cb_ = getcb_new_get2cb();
        cb_->obj = obj;
        return cb_;
    }

    // Owned by the fixture; null until the first call of block.
    getcb_get2_t *cb_ = nullptr;
};

// Every queue and owned text of a block is filled; freeing it is clean under the leak check.
TEST_F(GetcbTest, FreeingAFullBlockFreesEverythingItOwns) {
    getcb_get2_t *cb = block(entry_);
    getcb_add_key_val(cb, leaf(obj("top/entry/name"), "k"));
    getcb_add_match_val(cb, leaf(obj("top/entry/value"), "m"));
    ASSERT_EQ(getcb_add_get2_select(cb, mod_->name, X("value")), NO_ERR);
    getcb_add_return_key(cb, leaf(obj("top/entry/name"), "r"));
    getcb_add_return_val(cb, leaf(obj("top/entry/value"), "v"));
    // The bulk entry is made from what is queued for return at this moment, so the return key and
    // value have to be added before it. The key is moved, not copied, which is why return_keyQ is
    // empty on the next line.
    ASSERT_EQ(getcb_add_getbulk_entry(cb), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&cb->return_keyQ)) << "the entry took the return keys";
    getcb_add_aio_val(cb, leaf(obj("top/ll"), "a"));
    // The nested block gets its own copies of the keys, while the originals stay in keyvalQ. Both
    // sets therefore have to be freed, one through the parent and one through the nested block.
    getcb_add_return_get2cb(cb, getcb_new_get2cb_keys(pair_, &cb->keyvalQ));
    ASSERT_EQ(getcb_set_active_case(cb, X("t-get2"), X("one")), NO_ERR);
    // The second call has to release both texts of the first. The module name is optional and null
    // clears it, but the case name is required, as the call with two nulls shows.
    ASSERT_EQ(getcb_set_active_case(cb, nullptr, X("two")), NO_ERR) << "the texts are replaced";
    EXPECT_EQ(cb->active_case_modname, nullptr);
    EXPECT_EQ(S(cb->active_case), "two");
    EXPECT_EQ(getcb_set_active_case(cb, nullptr, nullptr), ERR_MISSING_PARAMETER);
    cb->txid_str = xml_strdup(X("tx"));
    // return_val is a member of the block and not a queued pointer, so it is initialised in place
    // and then given its text. That makes getcb_return_val_used true, and the clean below must
    // make it false again.
    val_init_from_template(&cb->return_val, obj("top/ll"));
    EXPECT_EQ(val_set_simval_obj(&cb->return_val, obj("top/ll"), X("e")), NO_ERR);
    EXPECT_TRUE(getcb_return_val_used(cb));
    cb->mpid = sm_new_mpid();
    // Marks the id as allocated for this block, since the pointer alone does not say who has to
    // free it.
    cb->mpid_malloced = true;

    // With true the block is left ready for use again and is not just emptied. TearDown still
    // frees it through cb_, so the queues and pointers must be valid after this call.
    getcb_clean_get2cb(cb, true);
    EXPECT_FALSE(getcb_return_val_used(cb));
    EXPECT_EQ(cb->obj, nullptr) << "re-initialised";
    for (dlq_hdr_t *q : {&cb->keyvalQ, &cb->matchvalQ, &cb->selectQ, &cb->getbulkQ, &cb->return_keyQ,
                         &cb->return_valQ, &cb->return_get2cbQ, &cb->return_aioQ}) {
        EXPECT_TRUE(dlq_isEmpty(q));
    }
}

// A block made from a key queue asks for exactly those keys; when one copy fails there is no
// block at all (one with a key missing would ask for another entry).
TEST_F(GetcbTest, NewBlockWithKeysIsAllOrNothing) {
    dlq_hdr_t keys;
    // The header lives on the stack and must be set up before anything is moved into it. Only the
    // values it links need freeing at the end.
    dlq_createSQue(&keys);
    // Texts too long to be held in the value node, so that each copy allocates.
    getcb_add_key_val(block(pair_), leaf(obj("top/pair/a"), "a key text longer than a value node holds"));
    getcb_add_key_val(cb_, leaf(obj("top/pair/b"), "7"));
    // Moves both values out of the block, so the test owns them from here and the loop can try the
    // same source queue again and again.
    dlq_block_enque(&cb_->keyvalQ, &keys);

    bool refused = false;
    // Each round lets one more allocation through before the failure, which moves the failure from
    // the block itself on to the copies of its keys. The loop stops at the first refusal that
    // counts; 40 is only an upper bound.
    for (uint32_t n = 0; n < 40 && !refused; ++n) {
        qmx_mem_fail_after(n);
        getcb_get2_t *got = getcb_new_get2cb_keys(pair_, &keys);
        // The count is read while injection is still on. Injection then goes off before anything
        // is checked or freed, so that nothing the test does itself is refused.
        const uint32_t injected = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        if (got) {
            // A block that is handed out must hold both keys, whatever n was; a count of 1 would
            // be the partial block this test rules out.
            EXPECT_EQ(dlq_count(&got->return_keyQ), 2u) << n;
            getcb_free_get2cb(got);
        } else {
            // With n at 0 the very first allocation fails, which says nothing about a failed copy.
            // Only a null answer at n of 1 or more, with a failure really injected, is taken as
            // proof.
            refused = n > 0 && injected > 0;
        }
    }
    qmx_mem_fail_off();
    EXPECT_TRUE(refused) << "a copy failure after the block was made answers NULL";
    // The refused attempts must have left the source keys alone, so the same queue still gives a
    // complete block with 7 as the second key.
    getcb_get2_t *ok = getcb_new_get2cb_keys(pair_, &keys);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->obj, pair_);
    EXPECT_EQ((text_of(getcb_find_get2_keyval(ok, obj("top/pair/b")))), "7");
    getcb_free_get2cb(ok);
    val_clean_valQ(&keys);
}

TEST_F(GetcbTest, FindsValuesByObjectNameLevelAndPosition) {
    getcb_get2_t *cb = block(pair_);
    obj_template_t *a = obj("top/pair/a");
    obj_template_t *b = obj("top/pair/b");
    obj_template_t *c = obj("top/pair/c");
    // The pointers are kept because the queues link these very values and hold no copies. The
    // lookups below can then be checked by identity and not just by text.
    val_value_t *ka = leaf(a, "x");
    val_value_t *kb = leaf(b, "7");
    getcb_add_key_val(cb, ka);
    getcb_add_key_val(cb, kb);
    val_value_t *c1 = leaf(c, "one");
    val_value_t *d = leaf(obj("top/pair/d"), "d");
    val_value_t *c2 = leaf(c, "two");
    // The value of d is put between the two values of c, so that the search for the next instance
    // has to step over a value of another object.
    for (val_value_t *v : {c1, d, c2}) {
        getcb_add_return_val(cb, v);
    }
    // Now b is in both queues, with 7 as a key and 8 as a return key. getcb_find_key_val looks in
    // the key queue and gives 7, while getcb_find_get2_keyval prefers the return key and gives 8.
    getcb_add_return_key(cb, leaf(b, "8"));
    const xmlns_id_t nsid = obj_get_nsid(a);

    EXPECT_EQ(getcb_find_key_val(cb, b), kb);
    EXPECT_EQ(getcb_find_key_val(cb, c), nullptr);
    EXPECT_EQ((text_of(getcb_find_get2_keyval(cb, b))), "8") << "in the return keys";
    EXPECT_EQ(getcb_find_return_val(cb, c), c1);
    EXPECT_EQ(getcb_find_return_val_name(cb, nsid, X("d")), d);
    EXPECT_EQ(getcb_find_return_val_name(cb, 0, X("d")), d) << "namespace 0 matches any";
    EXPECT_EQ(getcb_find_return_val_name(cb, nsid + 1, X("d")), nullptr);
    // The text decides between values with the same name: "two" passes over c1 and finds c2, and a
    // text that neither has gives null.
    EXPECT_EQ(getcb_find_return_val_value(cb, nsid, X("c"), X("two")), c2);
    EXPECT_EQ(getcb_find_return_val_value(cb, nsid, X("c"), X("three")), nullptr);
    EXPECT_EQ(getcb_find_return_key_name(cb, nsid, X("b")), getcb_find_get2_keyval(cb, b));
    EXPECT_EQ(getcb_find_next_instance(c1), c2) << "the next value of the same object";
    EXPECT_EQ(getcb_find_next_instance(c2), nullptr);
    EXPECT_EQ(getcb_find_key_modname(cb, X("t-get2"), X("b")), kb);
    EXPECT_EQ(getcb_find_key_modname(cb, X("other"), X("b")), nullptr);
    // Positions count from 1, and the key at that position must also have the right name. The
    // queue holds a, then b, so b is found at 2, and position 1 gives null instead of searching
    // on.
    EXPECT_EQ(getcb_find_key_nth(cb, 2, X("t-get2"), X("b")), kb);
    EXPECT_EQ(getcb_find_key_nth(cb, 1, X("t-get2"), X("b")), nullptr) << "the first key is another";
    EXPECT_EQ(getcb_find_key_level(cb, X("t-get2"), X("b"), obj_get_level(b)), kb);
    EXPECT_EQ(getcb_find_key_level(cb, X("t-get2"), X("b"), obj_get_level(b) + 1), nullptr);
}

// GETNEXT: the entry just returned replaces the key values from its first key on; the fixed
// mark of a key value carries over to the return key that replaces it; the chain goes back.
TEST_F(GetcbTest, GetnextSwapsReturnKeysIntoTheKeyQueueAndBack) {
    getcb_get2_t *cb = block(pair_);
    obj_template_t *outer = obj("top/entry/name");  // stands for an ancestor list's key
    getcb_add_key_val(cb, leaf(outer, "p"));
    val_value_t *fixed = leaf(obj("top/pair/a"), "old");
    // Set on the old value of a only, so the checks below can tell a mark carried over to the
    // matching key from one spread to all keys.
    fixed->flags |= VAL_FL_FIXEDVAL;
    getcb_add_key_val(cb, fixed);
    getcb_add_key_val(cb, leaf(obj("top/pair/b"), "1"));
    val_value_t *ra = leaf(obj("top/pair/a"), "new");
    val_value_t *rb = leaf(obj("top/pair/b"), "2");
    getcb_add_return_key(cb, ra);
    getcb_add_return_key(cb, rb);

    // The keys are p, old, 1 and the return keys are new, 2. The first return key belongs to a, so
    // replacement starts at old and leaves p, which stands before it, untouched: p, new, 2. The
    // variable fixed must not be used after this, because its value has been replaced.
    getcb_transfer_return_keys(cb);
    std::vector<std::string> keys;
    for (auto *v = dlq_firstRec<val_value_t>(&cb->keyvalQ); v; v = dlq_nextRec(v)) {
        keys.push_back((text_of(v)));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"p", "new", "2"}));
    EXPECT_TRUE(dlq_isEmpty(&cb->return_keyQ));
    EXPECT_TRUE(ra->flags & VAL_FL_FIXEDVAL);
    EXPECT_FALSE(rb->flags & VAL_FL_FIXEDVAL);

    // Only the values that came from the return queue go back. The replaced keys old and 1 do not
    // reappear, so the key queue is left with p alone.
    getcb_restore_return_keys(cb);
    EXPECT_EQ(dlq_firstRec<val_value_t>(&cb->return_keyQ), ra);
    EXPECT_EQ(dlq_count(&cb->return_keyQ), 2u);
    EXPECT_EQ(dlq_count(&cb->keyvalQ), 1u);
}

TEST_F(GetcbTest, SelectRecordsMatchModuleNameOnlyWhenGiven) {
    getcb_get2_t *cb = block(entry_);
    ASSERT_EQ(getcb_add_get2_select(cb, X("t-get2"), X("value")), NO_ERR);
    ASSERT_EQ(getcb_add_get2_select(cb, nullptr, X("plain")), NO_ERR);
    EXPECT_EQ(getcb_add_get2_select(cb, nullptr, nullptr), ERR_MISSING_PARAMETER);
    // A null module name is a value of its own in the comparison: the record t-get2:value is not
    // found without a module, and the record plain is not found with one.
    struct Case {
        const char *mod;
        const char *name;
        bool found;
    } const cases[] = {
        {"t-get2", "value", true},  {nullptr, "value", false},  // a record with a module name
        {"other", "value", false},  {nullptr, "plain", true},
        {"t-get2", "plain", false}, {nullptr, "none", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(getcb_find_get2_select(cb, c.mod ? X(c.mod) : nullptr, X(c.name)), c.found)
            << (c.mod ? c.mod : "-") << ":" << c.name;
    }
}

TEST_F(GetcbTest, LookupsMatchEntriesByTextOrValue) {
    dlq_hdr_t kv;
    dlq_createSQue(&kv);
    obj_template_t *a = obj("top/pair/a");
    obj_template_t *b = obj("top/pair/b");
    dlq_enque(&getcb_new_keyval3(X("x"), a, 0)->qhdr, &kv);
    // The completeness flag is worked out here from the records handed over: one key of the two
    // that pair needs, so it is false. The emptied kv can be used again further down.
    getcb_get2_lookup_t *partial = getcb_new_get2_lookup(pair_, &kv);
    ASSERT_NE(partial, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&kv)) << "the records moved into the lookup";
    EXPECT_FALSE(partial->complete);
    val_value_t *bval = leaf(b, "7");
    // This record holds a value where the first holds a text, so one match has to use both kinds.
    // The record only points at bval, which the test frees itself after the lookups are gone.
    dlq_enque(&getcb_new_keyval2(bval, b, 0)->qhdr, &partial->keyvalQ);

    // The entry x/7 and the entry x/8.
    val_value_t *e1 = val_new_value();
    val_init_from_template(e1, pair_);
    val_add_child(leaf(a, "x"), e1);
    val_add_child(leaf(b, "7"), e1);
    val_value_t *e2 = val_new_value();
    val_init_from_template(e2, pair_);
    val_add_child(leaf(a, "x"), e2);
    val_add_child(leaf(b, "8"), e2);
    // Both entries pass the text record for a. The value record for b then separates them, since 7
    // equals 7 but 8 does not, so a single failing key is enough to refuse an entry.
    EXPECT_TRUE(getcb_match_keys_lookup(pair_, e1, partial));
    EXPECT_FALSE(getcb_match_keys_lookup(pair_, e2, partial));

    dlq_hdr_t lookups;
    dlq_createSQue(&lookups);
    dlq_enque(&partial->qhdr, &lookups);
    // kv is empty by now, so this lookup has no keys at all. A container has none to miss, which
    // makes it complete, while a keyed list in the same position would not be.
    dlq_enque(&getcb_new_get2_lookup(top_, &kv)->qhdr, &lookups);
    EXPECT_TRUE(getcb_find_get2_lookup(top_, &lookups)->complete) << "not a list";
    EXPECT_EQ(getcb_find_get2_lookup(pair_, &lookups), partial);
    EXPECT_EQ(getcb_find_get2_lookup(entry_, &lookups), nullptr);
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // Here the link of a lookup record is passed where the queue's header belongs. The mistake
        // is noticed and logged and gives null, so the search does not start in the middle of the
        // queue.
        EXPECT_EQ(getcb_find_get2_lookup(pair_, &partial->qhdr), nullptr);
        EXPECT_TRUE(log.contains("\ngetcb: que is not HDR node (")) << log.text();
    }
    // Frees both lookups with their key records. bval has to outlive this because a record still
    // points at it.
    getcb_clean_get2_lookupQ(&lookups);
    val_free_value(e1);
    val_free_value(e2);
    val_free_value(bval);
}

TEST_F(GetcbTest, ExactGetNeedsEveryKeyOfAList) {
    obj_template_t *a = obj("top/pair/a");
    obj_template_t *b = obj("top/pair/b");
    // The keys column says how many return keys the block gets: 0 for none, 1 for a, 2 for a and
    // b. Each round takes a new block, so keys never add up across cases.
    struct Case {
        const char *what;
        obj_template_t *obj;
        uint32_t cbmode;
        int keys;
        bool exact;
    } const cases[] = {
        {"two-key list, one return key", pair_, GETCB_GET_VALUE, 1, false},
        {"two-key list, both keys", pair_, GETCB_GET_VALUE, 2, true},
        {"GETNEXT", pair_, GETCB_GETNEXT_VALUE, 2, false},
        {"keyless list", obj("top/bag"), GETCB_GET_VALUE, 0, true},
        {"container", top_, GETCB_GET_VALUE, 0, true},
    };
    for (const auto &c : cases) {
        getcb_get2_t *cb = block(c.obj);
        cb->cbmode = c.cbmode;
        if (c.keys > 0) {
            getcb_add_return_key(cb, leaf(a, "x"));
        }
        if (c.keys > 1) {
            getcb_add_return_key(cb, leaf(b, "1"));
        }
        // GETNEXT is not exact even with both keys present, since it asks for the entry after
        // them. The keyless list and the container are exact with no keys, because none are
        // missing.
        EXPECT_EQ(getcb_is_get_exact(cb), c.exact) << c.what;
    }
}

TEST_F(GetcbTest, RetrievalAllowedAndRequested) {
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    obj_template_t *setting = obj("conf/setting");
    EXPECT_TRUE(getcb_get2_allowed(&msg, obj("top/ll")));
    EXPECT_FALSE(getcb_get2_allowed(&msg, setting)) << "config=true without NMDA parameters";
    // Asking for origin is what makes nmda_params available, and the assignment below writes
    // through it. By itself it does not open config=true data; the operational datastore does
    // that.
    ASSERT_EQ(xml_msg_set_with_origin(&msg), NO_ERR);
    EXPECT_FALSE(getcb_get2_allowed(&msg, setting));
    msg.nmda_params->datastore = QMX_NMDA_DS_OPERATIONAL;
    EXPECT_TRUE(getcb_get2_allowed(&msg, setting));
    xml_msg_clean_hdr(&msg);

    getcb_get2_t *cb = block(pair_);
    obj_template_t *c = obj("top/pair/c");
    obj_template_t *d = obj("top/pair/d");
    EXPECT_FALSE(getcb_obj_requested(cb, c)) << "no oper flag";
    cb->oper_data = true;
    // A key leaf is not asked for on its own even with the flag on, and so the walk over the
    // children of pair starts at c and not at a.
    EXPECT_FALSE(getcb_obj_requested(cb, obj("top/pair/a"))) << "a key leaf";
    EXPECT_TRUE(getcb_obj_requested(cb, c));
    EXPECT_EQ(getcb_first_requested_child(cb, pair_), c) << "keys are passed over";
    EXPECT_EQ(getcb_next_requested_child(cb, c), d);
    // From here oper_data alone is no longer enough. Of the children c and d only the selected d
    // is left, so the first requested child changes from c to d.
    cb->select_only = true;
    ASSERT_EQ(getcb_add_get2_select(cb, X("t-get2"), X("d")), NO_ERR);
    EXPECT_FALSE(getcb_obj_requested(cb, c));
    EXPECT_EQ(getcb_first_requested_child(cb, pair_), d);
    // With the flag off and select_only still on, c is neither selected nor covered by the flag,
    // so only the match value can be what makes it requested.
    cb->oper_data = false;
    getcb_add_match_val(cb, leaf(c, "m"));
    EXPECT_TRUE(getcb_obj_requested(cb, c)) << "a content match asks for it";
    // Overrides the match value and the select record: no child outside the keys is requested any
    // more.
    cb->keys_only = true;
    EXPECT_EQ(getcb_first_requested_child(cb, pair_), nullptr);
    EXPECT_FALSE(getcb_obj_requested(cb, setting)) << "config=true without the config flag";
}

// A choice with a GET2 callback above an object makes the retrieval needed and is counted;
// the outermost one is reported.
TEST_F(GetcbTest, ChoicesWithCallbacksAreCounted) {
    obj_template_t *pick = obj("top/pick");
    obj_template_t *inner = obj("top/pick/two/inner");
    obj_template_t *c2 = obj("top/pick/two/inner/deep/c2");
    ASSERT_NE(c2, nullptr);
    // Both outputs start with values that would be wrong answers, so the checks show that they are
    // written even when no choice is found: 99 becomes 0 and top_ becomes null.
    uint32_t count = 99;
    obj_template_t *outer = top_;
    EXPECT_FALSE(getcb_need_get2_ex(top_, c2, &count, &outer));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(outer, nullptr);
    // Two nested choices now stand above c2, pick on the outside and inner within its case two.
    // The count is 2 and pick is reported; without the callback on pick the count is 1 and inner
    // takes its place.
    obj_make_extra(inner)->get2cb = no_data_cb;
    obj_make_extra(pick)->get2cb = no_data_cb;
    EXPECT_TRUE(getcb_need_get2_ex(top_, c2, &count, &outer));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(outer, pick);
    obj_extra(pick)->get2cb = nullptr;
    EXPECT_TRUE(getcb_need_get2(top_, c2)) << "the inner choice alone";
    EXPECT_TRUE(getcb_need_get2_ex(top_, c2, &count, &outer));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(outer, inner);
    obj_extra(inner)->get2cb = nullptr;
}

// The entry a block describes as a value, and a list test over it.
TEST_F(GetcbTest, ListTestRunsOverTheReturnedEntry) {
    getcb_get2_t *cb = block(entry_);
    getcb_add_return_key(cb, leaf(obj("top/entry/name"), "k1"));
    getcb_add_return_val(cb, leaf(obj("top/entry/value"), "v1"));
    status_t res = NO_ERR;
    // The value is built from the return key and the return value, hence two children, and its key
    // index is set up as well. The caller frees it, while the block keeps its own values for the
    // tests that follow.
    val_value_t *entry = getcb_get2cb_to_val(cb, &res);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(val_child_count(entry), 2u);
    EXPECT_TRUE(val_has_index(entry));
    val_free_value(entry);
    struct Case {
        const char *expr;
        status_t res;
    } const cases[] = {{"value = 'v1'", NO_ERR}, {"value = 'x'", INFO_OPERATION_SKIPPED}, {"name", NO_ERR}};
    // The last expression compares nothing. It selects the name leaf, and in XPath a node set that
    // is not empty counts as true, so the entry passes.
    for (const auto &c : cases) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        EXPECT_EQ(getcb_eval_list_test(pcb, cb), c.res) << c.expr;
        xpath_free_pcb(pcb);
    }
    // This replaces the fixture's block, so cb is not valid after this line. The null answer comes
    // with a status that tells an unsupported object from other failures.
    EXPECT_EQ(getcb_get2cb_to_val(block(obj("top/ll")), &res), nullptr);
    EXPECT_EQ(res, ERR_OPERATION_NOT_SUPPORTED);
}

// A value test that turns down whatever it is shown, so the fetch below has to end as skipped
// although the block holds data.
boolean refuse_all(xml_msg_hdr_t *, qmx_withdefaults_t, val_value_t *) {
    return false;
}

TEST_F(GetcbTest, FetchSetsTheFetchedFlag) {
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    getcb_get2_t *cb = block(pair_);
    getcb_add_return_key(cb, leaf(obj("top/pair/a"), "x"));
    EXPECT_EQ(getcb_fetch_get2_value(nullptr, &msg, nullptr, cb), NO_ERR);
    EXPECT_TRUE(cb->fetched);
    // The flag is true from the call before, so finding it false shows that a refused value clears
    // it and does not just leave it alone.
    EXPECT_EQ(getcb_fetch_get2_value(nullptr, &msg, refuse_all, cb), INFO_OPERATION_SKIPPED);
    EXPECT_FALSE(cb->fetched);
    // A block without an object gives nothing to build a value from, and the fetch answers with
    // the same status as a failed allocation.
    EXPECT_EQ(getcb_fetch_get2_value(nullptr, &msg, nullptr, block(nullptr)), ERR_INT_MALLOC_FAILED);
    xml_msg_clean_hdr(&msg);
}

TEST_F(GetcbTest, AllInOneTextNeedsAnEncodedObject) {
    getcb_get2_t *cb = block(entry_);
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // The encoding is taken from the object's flags and not guessed from the text. With
        // neither flag set even XML text is refused, and no buffer is kept.
        EXPECT_EQ(getcb_set_return_aio_buff(cb, X("<entry/>")), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("Error: failed to identify AIO callback encoding for 'entry'"))
            << log.text();
    }
    EXPECT_EQ(cb->aio_buff, nullptr);
    EXPECT_EQ(getcb_set_return_aio_buff(nullptr, X("x")), ERR_INVALID_VALUE);
    // The second round sets a text while the one from the first is still held, so replacing a
    // buffer is covered as well.
    for (auto [flag, enc] : {std::pair{OBJ_FL3_AIO_GET2_XML, GETCB_AIO_ENC_XML},
                             std::pair{OBJ_FL3_AIO_GET2_JSON, GETCB_AIO_ENC_JSON}}) {
        entry_->flags_three |= flag;
        EXPECT_EQ(getcb_set_return_aio_buff(cb, X("text")), NO_ERR);
        EXPECT_EQ(cb->aio_encoding, enc);
        EXPECT_EQ(S(cb->aio_buff), "text");
        // Removed again so that the next round sees its own flag alone; with both set the encoding
        // would be ambiguous.
        entry_->flags_three &= ~flag;
    }
    getcb_clean_return_aio_buff(cb);
    EXPECT_EQ(cb->aio_buff, nullptr);
}

TEST_F(GetcbTest, WalkerTraceAndBlockDump) {
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG4);
    getcb_log_walker("w", GETCB_WALK_1SHOT, X("top"), X("v"));
    // Missing names are printed as "none", and the part about the value is left out altogether
    // when there is no value.
    getcb_log_walker(nullptr, GETCB_WALK_CHOICE, nullptr, nullptr);
    // 9 is used as a mode the trace has no name for; it must be logged as INVALID.
    getcb_log_walker("w", 9, X("top"), nullptr);
    getcb_get2_t *cb = block(entry_);
    cb->cbmode = GETCB_GETNEXT_VALUE;
    val_value_t *k = leaf(obj("top/entry/name"), "k");
    // This mark is what puts "(F)" behind the key in the dump.
    k->flags |= VAL_FL_FIXEDVAL;
    getcb_add_key_val(cb, k);
    getcb_dump_get2cb(cb);
    const std::string text = log.text();
    EXPECT_NE(text.find("\nw: enter walker for obj 'top' w/ val 'v' mode=1SHOT"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnone: enter walker for obj 'none' mode=CHOICE"), std::string::npos) << text;
    EXPECT_NE(text.find(" mode=INVALID"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  object: 't-get2:entry'"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    mode: GETNEXT"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  key 1 (F)"), std::string::npos) << text;
}

TEST_F(GetcbTest, SettingsAreZeroAfterInitAndCleanup) {
    getcb_init();
    EXPECT_TRUE(getcb_is_initialized());
    getcb_set_fallback1_enabled(true);
    getcb_set_fallback1_cbfn(no_data_cb);
    getcb_set_fallback2_cbfn(no_data_cb);
    getcb_set_switch3(true);
    getcb_set_switch4(true);
    getcb_set_edit2_switch1(true);
    EXPECT_EQ(getcb_fallback1_cbfn(), &no_data_cb);
    EXPECT_TRUE(getcb_switch3() && getcb_switch4());
    // switch3 is still on afterwards, so init must not reset an initialised framework. Only
    // getcb_cleanup takes the settings back to zero.
    getcb_init();
    EXPECT_TRUE(getcb_switch3()) << "a second init changes nothing";
    getcb_cleanup();
    EXPECT_FALSE(getcb_is_initialized());
    EXPECT_FALSE(getcb_fallback1_enabled() || getcb_fallback2_enabled() || getcb_switch3() ||
                 getcb_switch4() || getcb_edit2_switch1() || getcb_edit2_switch2());
    EXPECT_EQ(getcb_fallback1_cbfn(), nullptr);
    EXPECT_EQ(getcb_fallback2_cbfn(), nullptr);
    // Init has to work again after a cleanup, and this also leaves the framework initialised when
    // the test ends.
    getcb_init();
    EXPECT_TRUE(getcb_is_initialized());
}

}  // namespace
