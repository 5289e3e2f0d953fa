// The retrieval walk against synthetic callbacks over vectors (counting their calls): lists
// with one and two keys, a keyless list, a leaf-list, containers and a choice, written as XML
// and JSON replies that yanglint checks and our readers read back equal to the same data; also
// get-bulk pages, defaults, a when-test over retrieved siblings and the id of a mount point.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cfg.h"
#include "getbulk.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "getcb_walk.h"
#include "json_parse.h"
#include "json_wr.h"
#include "json_wr_get2.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "obj_search.h"
#include "qmx/mem_session.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_settings.h"
#include "ses.h"
#include "sm.h"
#include "sm_mpid.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xml_wr.h"

namespace {

using tesk_test::X;
using val_build::QueueGuard;

// The order of the nodes matters, because expected_xml writes them in the same order. The leaves
// with defaults (mtu, mode, ports, gamma) are ones the callbacks do not return, and after comes
// last so that a walk cut short by a list or the choice would lose it.
constexpr const char *GW = R"(module gw {
  yang-version 1.1;
  namespace "urn:t:gw";
  prefix gw;
  container top {
    config false;
    list one {
      key name;
      leaf name { type string; }
      leaf value { type string; }
      leaf mtu { type uint32; default 1500; }
    }
    list two {
      key "a b";
      leaf a { type string; }
      leaf b { type uint32; }
      leaf v { type string; }
    }
    list bag {
      leaf x { type string; }
    }
    leaf-list tags { type string; }
    container np {
      leaf count { type uint32; }
      leaf mode { type string; default "auto"; }
      leaf-list ports { type uint16; default 22; default 830; }
    }
    choice ch {
      case c1 {
        leaf alpha { type string; }
        leaf gamma { type string; default "g"; }
      }
      case c2 { leaf beta { type string; } }
    }
    leaf after { type string; }
  }
}
)";

using Entries = std::vector<std::pair<std::string, std::string>>;

// The data the callbacks serve and what they saw.
struct Store {
    Entries one;
    std::map<std::string, size_t> one_at;  // key -> index, for GETNEXT
    std::vector<std::pair<std::string, uint32_t>> two;
    std::vector<std::string> bag;
    std::vector<std::string> tags;
    std::string after;
    // Makes np_cb fail, to show what the writers do with a container whose callback gives an
    // error.
    bool np_fail = false;
    bool one_repeats = false;     // GETNEXT answers the entry it was given
    bool two_short_keys = false;  // one return key for a two-key list
    // Entries of bag have no keys, so a GETNEXT cannot say where it stopped. The position is kept
    // here instead, and a plain GET sets it back to 0.
    size_t bag_cursor = 0;
    // The call counts only go up, so a test that compares them for each format sets them to 0
    // itself before each reply.
    int one_get = 0;
    int one_getnext = 0;
    // This and one_mpid record what the latest call of one_cb was given. one_key_fixed instead
    // stays true once any call has seen a fixed key.
    uint32_t one_max_entries = 0;
    bool one_key_fixed = false;
    const sm_mpid_t *one_mpid = nullptr;

    // Replaces the entries and their index together, since one_cb finds its place for GETNEXT
    // through the index. Names should be unique: of two equal ones the index keeps the later
    // position.
    void set_one(Entries entries) {
        one = std::move(entries);
        one_at.clear();
        for (size_t i = 0; i < one.size(); i++) {
            one_at[one[i].first] = i;
        }
    }
};

// The callbacks get the session, the message and the block but no pointer of the test's own, so
// they reach the data through this global. SetUp points it at the fixture's store and TearDown
// clears it.
Store *g_store = nullptr;

// The child of that name among obj's own children (choices and cases included).
obj_template_t *child(obj_template_t *obj, const char *name) {
    // Looks one level down only. A leaf inside a case therefore takes several steps, from the
    // choice to the case and then to the leaf. Null when there is no such child.
    for (obj_template_t *ch = obj_first_child(obj); ch; ch = obj_next_child(ch)) {
        if (tesk_test::S(obj_get_name(ch)) == name) {
            return ch;
        }
    }
    return nullptr;
}

// Makes the value and hands it to the block, which owns it from then on. Keys go to a queue of
// their own, in the order of the calls. The assertion ends only this helper, so a callback carries
// on after a failure here.
void add_val(getcb_get2_t *cb, obj_template_t *parent, const char *name, const std::string &text, bool key) {
    status_t res = NO_ERR;
    val_value_t *val = val_make_simval_obj(child(parent, name), X(text.c_str()), &res);
    ASSERT_NE(val, nullptr) << res;
    if (key) {
        getcb_add_return_key(cb, val);
    } else {
        getcb_add_return_val(cb, val);
    }
}

// Returns just the leaf-list and the last leaf. The lists, the container np and the choice have
// callbacks of their own and are fetched by separate calls.
status_t top_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    for (const auto &tag : g_store->tags) {
        add_val(cb, cb->obj, "tags", tag, false);
    }
    if (!g_store->after.empty()) {
        add_val(cb, cb->obj, "after", g_store->after, false);
    }
    return NO_ERR;
}

// Serves one entry for each call. A GET with a fixed key wants exactly that entry, a GET without
// one wants the first, and a GETNEXT wants the entry after the key it brings.
status_t one_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Store &s = *g_store;
    s.one_max_entries = cb->max_entries;
    s.one_mpid = cb->mpid;
    obj_template_t *name = child(cb->obj, "name");
    val_value_t *key = getcb_find_key_val(cb, name);
    size_t at = 0;
    if (cb->cbmode == GETCB_GETNEXT_VALUE) {
        s.one_getnext++;
        // The key is the one returned last: k1 has index 0, so the next entry is index 1, k2. With
        // one_repeats set the step is 0 and k1 comes back. An empty name may arrive as a null
        // string and is looked up as "".
        at = s.one_at.at(key->v.str ? reinterpret_cast<const char *>(key->v.str) : "") +
             (s.one_repeats ? 0 : 1);
    } else {
        s.one_get++;
        if (key && (key->flags & VAL_FL_FIXEDVAL)) {
            s.one_key_fixed = true;
            auto it = s.one_at.find(reinterpret_cast<const char *>(key->v.str));
            if (it == s.one_at.end()) {
                return WARN_NO_INSTANCE_FOUND;
            }
            at = it->second;
        }
    }
    // Covers both an empty list on the first GET and a GETNEXT past the last entry.
    if (at >= s.one.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_val(cb, cb->obj, "name", s.one[at].first, true);
    add_val(cb, cb->obj, "value", s.one[at].second, false);
    // Decides whether the walker asks again. With three entries the last has index 2, and 3 < 3 is
    // false, so the list ends without another GETNEXT that would only find nothing.
    cb->more_data = at + 1 < s.one.size();
    return NO_ERR;
}

status_t two_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Store &s = *g_store;
    size_t at = 0;
    if (cb->cbmode == GETCB_GETNEXT_VALUE) {
        val_value_t *a = getcb_find_key_val(cb, child(cb->obj, "a"));
        val_value_t *b = getcb_find_key_val(cb, child(cb->obj, "b"));
        // Both keys have to match, since the default entries x/1 and x/2 share the first one. The
        // second is numeric and is compared as a number. From x/1 the scan stops at 0 and the step
        // below leads to x/2; unknown keys run to the end and give no instance.
        while (at < s.two.size() && !(s.two[at].first == reinterpret_cast<const char *>(a->v.str) &&
                                      s.two[at].second == b->v.num.u)) {
            at++;
        }
        at++;
    }
    if (at >= s.two.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_val(cb, cb->obj, "a", s.two[at].first, true);
    // Leaving the second key out makes the answer invalid for a two-key list, which is what one of
    // the tests needs.
    if (!s.two_short_keys) {
        add_val(cb, cb->obj, "b", std::to_string(s.two[at].second), true);
    }
    // The text comes from the position, v0 and then v1, and expected_xml numbers the entries in
    // the same way.
    add_val(cb, cb->obj, "v", "v" + std::to_string(at), false);
    cb->more_data = at + 1 < s.two.size();
    return NO_ERR;
}

status_t bag_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Store &s = *g_store;
    // A GET always starts over at the first entry, so every reply begins afresh although the
    // cursor outlives it.
    s.bag_cursor = cb->cbmode == GETCB_GETNEXT_VALUE ? s.bag_cursor + 1 : 0;
    if (s.bag_cursor >= s.bag.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_val(cb, cb->obj, "x", s.bag[s.bag_cursor], false);
    cb->more_data = s.bag_cursor + 1 < s.bag.size();
    return NO_ERR;
}

status_t np_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    if (g_store->np_fail) {
        return ERR_OPERATION_FAILED;
    }
    // Only count is returned. mode and ports are left out, so they can appear in a reply only as
    // defaults.
    add_val(cb, cb->obj, "count", "7", false);
    return NO_ERR;
}

status_t ch_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    // The callback belongs to the choice, so it has to say which case its leaves are from. alpha
    // is looked up in c1 and not in the choice itself, and gamma stays out so that only its
    // default can supply it.
    EXPECT_EQ(getcb_set_active_case(cb, nullptr, X("c1")), NO_ERR);
    obj_template_t *c1 = child(cb->obj, "c1");
    add_val(cb, c1, "alpha", "a-value", false);
    return NO_ERR;
}

// val_compare, child by child: entries of a keyless list have no key index to compare by, so
// their children are compared instead.
bool same_tree(const val_value_t *a, const val_value_t *b) {
    // A list entry without keys has nothing for val_compare to match it by, so it is taken apart
    // like a container. Anything else goes to val_compare whole.
    const bool keyless = a->btyp == QMX_BT_LIST && a->obj && obj_key_count(a->obj) == 0;
    if (a->btyp != QMX_BT_CONTAINER && !keyless) {
        return val_compare(a, b) == 0;
    }
    const val_value_t *x = val_get_first_child(a);
    const val_value_t *y = val_get_first_child(b);
    // Walks both trees in step, so the children must agree in order as well as in content.
    // Comparing the schema objects first means that two leaves with the same text but different
    // names are not equal.
    for (; x && y; x = val_get_next_child(x), y = val_get_next_child(y)) {
        if (x->obj != y->obj || !same_tree(x, y)) {
            return false;
        }
    }
    // True only if both ran out together; otherwise one tree has children the other lacks.
    return !x && !y;
}

// Counts walker calls and stops there.
struct Counter {
    getcb_walk_head_t head{};
    int calls = 0;
};
// Writes nothing and always lets the walk go on, so the count covers every call for the object,
// including the start and the end of each entry.
uint32_t counting_walker(uint32_t, getcb_get2_t *, obj_template_t *, val_value_t *, void *data) {
    static_cast<Counter *>(data)->calls++;
    return GETCB_WALKER_CONTINUE;
}

// Loads the module, puts a callback on each node that serves data, and fills the store with the
// default data. Tests change the store or the message and then compare a reply with expected_xml,
// which reads the same store.
class GetcbWalkTest : public yang_module_fixture::PeerWithBareRoot {
protected:
    void SetUp() override {
        PeerWithBareRoot::SetUp();
        // The base class may skip the test, and its skip does not end this function. Without the
        // return the module would be loaded on a fixture that was never made ready.
        if (IsSkipped()) {
            return;
        }
        yang_module_fixture::Loaded got = load("gw", GW);
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        top_ = obj_find_template_top(got.mod, X("gw"), X("top"));
        ASSERT_NE(top_, nullptr);
        one_ = child(top_, "one");
        two_ = child(top_, "two");
        bag_ = child(top_, "bag");
        np_ = child(top_, "np");
        ch_ = child(top_, "ch");
        // The callback is kept in the extra part of an object, which obj_make_extra provides.
        obj_make_extra(top_)->get2cb = top_cb;
        obj_make_extra(one_)->get2cb = one_cb;
        obj_make_extra(two_)->get2cb = two_cb;
        obj_make_extra(bag_)->get2cb = bag_cb;
        obj_make_extra(np_)->get2cb = np_cb;
        obj_make_extra(ch_)->get2cb = ch_cb;
        // The defaults give each list more than one entry, so that a plain reply already needs
        // GETNEXT for one, two and bag.
        store_.set_one({{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}});
        store_.two = {{"x", 1}, {"x", 2}};
        store_.bag = {"b1", "b2"};
        store_.tags = {"t1", "t2", "t3"};
        store_.after = "end";
        g_store = &store_;
        // The writers take a parent value for top, and an empty instance of the root is enough for
        // that.
        root_val_ = val_new_value();
        val_init_from_template(root_val_, root_);
        xml_msg_init_hdr(&msg_);
    }
    // Also runs after a skipped SetUp, when msg_ is still zeroed and root_val_ is null. The
    // message and the root value go before the base class takes the schema down, since they can
    // refer to it.
    void TearDown() override {
        xml_msg_clean_hdr(&msg_);
        val_free_value(root_val_);
        g_store = nullptr;
        PeerWithBareRoot::TearDown();
    }

    // The reply the XML writer makes for top through the walk.
    std::string xml_reply() {
        // Each reply gets a session of its own, so the text holds this reply and nothing left from
        // one before.
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_XML);
        xml_wr_check_child_obj_ex(ses.scb(), &msg_, root_val_, top_, 0, nullptr);
        return ses.text();
    }
    // The reply the JSON writer makes for top through the walk, as a whole document.
    std::string json_reply() {
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_JSON);
        ses_set_msg_indent(ses.scb(), 2);
        // The writer produces only the member for top. The braces around it are added here,
        // because yanglint and the JSON reader need a complete document.
        ses_put_char(ses.scb(), '{');
        boolean wrote = false;
        EXPECT_EQ(json_wr_get2_child_obj(ses.scb(), &msg_, root_val_, top_, 2, nullptr, &wrote), NO_ERR);
        ses_put_str(ses.scb(), X("\n}\n"));
        return ses.text();
    }

    // The XML document of the data the store holds, the way a value tree would be written.
    std::string expected_xml(bool with_np = true) {
        std::string x = "<top xmlns=\"urn:t:gw\">";
        for (const auto &[k, v] : store_.one) {
            x += "<one><name>" + k + "</name><value>" + v + "</value></one>";
        }
        for (size_t i = 0; i < store_.two.size(); i++) {
            x += "<two><a>" + store_.two[i].first + "</a><b>" + std::to_string(store_.two[i].second) +
                 "</b><v>v" + std::to_string(i) + "</v></two>";
        }
        for (const auto &b : store_.bag) {
            x += "<bag><x>" + b + "</x></bag>";
        }
        for (const auto &t : store_.tags) {
            x += "<tags>" + t + "</tags>";
        }
        x += with_np ? "<np><count>7</count></np>" : "<np/>";
        x += "<alpha>a-value</alpha><after>" + store_.after + "</after></top>";
        return x;
    }

    // yanglint's verdict on a reply file (its format from the file name).
    int yanglint(const std::string &file) {
        // The file is checked as a complete data tree against gw.yang, with the mods directory
        // searched for modules. Zero means accepted.
        return tesk_test::run_program({"yanglint", "-t", "data", "-p", p("mods"), p("mods/gw.yang"), file});
    }

    // yanglint accepts the reply and our reader reads it back equal to the expected data.
    void check_reply(const std::string &reply, bool json, const std::string &expected) {
        const std::string file = put(json ? "data/reply.json" : "data/reply.xml", reply);
        // A verdict against the reply does not stop the test, so the comparison below still runs
        // and shows what was different.
        EXPECT_EQ(yanglint(file), 0) << reply;
        QueueGuard got;
        const status_t res = json ? json_parse_buffer_notop(X(reply.c_str()), top_, &got.q)
                                  : xml_parse_buffer(X(reply.c_str()), top_, &got.q);
        ASSERT_EQ(res, NO_ERR) << reply;
        QueueGuard want;
        // The expectation is always read from XML, even for a JSON reply, so both formats are held
        // against the same tree.
        ASSERT_EQ(xml_parse_buffer(X(expected.c_str()), top_, &want.q), NO_ERR);
        ASSERT_NE(got.first(), nullptr);
        // Entries compare by their key index.
        ASSERT_EQ(val_build_index_chains_top(got.first()), NO_ERR);
        ASSERT_EQ(val_build_index_chains_top(want.first()), NO_ERR);
        EXPECT_TRUE(same_tree(got.first(), want.first())) << reply << "\nexpected\n" << expected;
    }

    // Adds to the message a lookup that names the entry of list by its key texts.
    void add_lookup(dlq_hdr_t *que, obj_template_t *list,
                    std::vector<std::pair<const char *, const char *>> keys) {
        dlq_hdr_t kvQ;
        dlq_createSQue(&kvQ);
        for (const auto &[name, text] : keys) {
            getcb_keyval_t *kv = getcb_new_keyval3(X(text), child(list, name), 0);
            dlq_enque(&kv->qhdr, &kvQ);
        }
        getcb_get2_lookup_t *lookup = getcb_new_get2_lookup(list, &kvQ);
        dlq_enque(&lookup->qhdr, que);
    }

    // The object pointers belong to the loaded module and are not freed here, while root_val_ is
    // the fixture's own.
    obj_template_t *top_ = nullptr;
    obj_template_t *one_ = nullptr;
    obj_template_t *two_ = nullptr;
    obj_template_t *bag_ = nullptr;
    obj_template_t *np_ = nullptr;
    obj_template_t *ch_ = nullptr;
    val_value_t *root_val_ = nullptr;
    xml_msg_hdr_t msg_{};
    Store store_;
};

TEST_F(GetcbWalkTest, WholeTreeInXmlAndJsonPassesThePeerAndReadsBackEqual) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        // Reset for each format, since the counts below are for one reply.
        store_.one_get = store_.one_getnext = 0;
        const std::string reply = json ? json_reply() : xml_reply();
        check_reply(reply, json, expected_xml());
        // Three entries take one GET for k1 and two GETNEXT for k2 and k3. No further call is
        // made, because the answer for k3 says there is no more data.
        EXPECT_EQ(store_.one_get, 1);
        EXPECT_EQ(store_.one_getnext, 2);
        EXPECT_EQ(store_.one_max_entries, 10u) << "no lookup: the default maximum";
        EXPECT_FALSE(store_.one_key_fixed);
    }
}

TEST_F(GetcbWalkTest, EmptyListsAndLeafListLeaveTheRestValid) {
    // The first GET for one and for bag now finds no instance. That must not count as an error:
    // the nodes after the empty lists still have to be written, and in JSON the result must remain
    // well formed.
    store_.set_one({});
    store_.bag.clear();
    store_.tags = {"only"};
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        check_reply(json ? json_reply() : xml_reply(), json, expected_xml());
    }
}

TEST_F(GetcbWalkTest, ObjectWithoutCallbackGivesNoInstanceAndNoWalkerCall) {
    // Only bag loses its callback; top above it keeps its own, so the answer shows that an object
    // is not fetched through its parent's callback here.
    obj_extra(bag_)->get2cb = nullptr;
    val_value_t *top = val_new_value();
    val_init_from_template(top, top_);
    tesk_test::MemSession ses;
    Counter counter;
    EXPECT_EQ(
        getcb_process_get2_child_obj(ses.scb(), &msg_, top, nullptr, bag_, false, counting_walker, &counter),
        WARN_NO_INSTANCE_FOUND);
    EXPECT_EQ(counter.calls, 0);
    val_free_value(top);
}

TEST_F(GetcbWalkTest, FewerReturnKeysThanKeysDropTheList) {
    // Each answer for two now carries a but not b, one key where the list needs two. Such an entry
    // could not be told from others, and a GETNEXT built from it would lack a key.
    store_.two_short_keys = true;
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    tesk_test::MemSession ses;
    ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_XML);
    // The XML walker takes its session and message from this structure, so both must be set before
    // the walk starts.
    xml_wr_walk_t walk{};
    walk.scb = ses.scb();
    walk.msg = &msg_;
    EXPECT_EQ(getcb_process_get2_child_obj(ses.scb(), &msg_, nullptr, nullptr, two_, false,
                                           xml_wr_get2_walker, &walk),
              INFO_OPERATION_SKIPPED);
    EXPECT_EQ(ses.text(), "");
    EXPECT_TRUE(
        log.contains("\nWarning: Dropping invalid list GET2 response; Found 1 return keys, expecting 2"))
        << log.text();
}

TEST_F(GetcbWalkTest, GetnextRepeatingTheKeysEndsTheListWithDuplicateEntry) {
    // The GETNEXT after k1 gives k1 again and still announces more data, since index 0 is not the
    // last of three. A walk that trusted this would never end, so equal keys have to stop it.
    store_.one_repeats = true;
    tesk_test::MemSession ses;
    Counter counter;
    EXPECT_EQ(getcb_process_get2_child_obj(ses.scb(), &msg_, nullptr, nullptr, one_, false, counting_walker,
                                           &counter),
              ERR_DUPLICATE_ENTRY);
    // The very first repeat is caught, so no second GETNEXT is made and the repeated entry does
    // not reach the walker.
    EXPECT_EQ(store_.one_getnext, 1);
    EXPECT_EQ(counter.calls, 3) << "the first entry: start, value, end";
}

TEST_F(GetcbWalkTest, ExactLookupAsksForOneEntryAndTheSiblingsAfterTheListAreWritten) {
    dlq_hdr_t lookupQ;
    // The queue is on the stack and the message only points at it. It is taken out of the message
    // and cleaned at the end, before TearDown cleans the message.
    dlq_createSQue(&lookupQ);
    add_lookup(&lookupQ, one_, {{"name", "k2"}});
    msg_.lookupQ = &lookupQ;
    const Entries all = store_.one;
    // The store holds just k2 while the expected document is made and then gets all entries back.
    // The callbacks thus serve three entries, but the reply may contain only one.
    store_.set_one({{"k2", "v2"}});
    const std::string expected = expected_xml();
    store_.set_one(all);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        store_.one_get = store_.one_getnext = 0;
        check_reply(json ? json_reply() : xml_reply(), json, expected);
        // One complete key names one entry, so the callback is told to return at most 1 instead of
        // the default 10. The fixed mark tells it that the key is a demand and not a starting
        // point.
        EXPECT_EQ(store_.one_max_entries, 1u);
        EXPECT_TRUE(store_.one_key_fixed);
        EXPECT_EQ(store_.one_get, 1);
        // k2 has index 1 of three entries, so its answer does set more_data. The walker must
        // ignore that for an exact lookup; otherwise k3 would follow.
        EXPECT_EQ(store_.one_getnext, 0) << "more data was announced after k2";
    }
    msg_.lookupQ = nullptr;
    getcb_clean_get2_lookupQ(&lookupQ);
}

TEST_F(GetcbWalkTest, FailingNpContainerIsWrittenWithoutItsChildren) {
    // The failure is confined to np: it is logged, the container is written empty, and the nodes
    // after it are still expected in the reply.
    store_.np_fail = true;
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        const std::string reply = json ? json_reply() : xml_reply();
        EXPECT_NE(reply.find(json ? "\"np\"" : "<np"), std::string::npos) << reply;
        check_reply(reply, json, expected_xml(false));
    }
    EXPECT_TRUE(log.contains("\nError: get2cb failed for 'gw:np' (operation failed)\n")) << log.text();
}

TEST_F(GetcbWalkTest, StartDepthBelowTheObjectWritesNothing) {
    // The schema has leaves three levels down, such as name in one, but even those are not
    // written: top as a whole is left out.
    xml_msg_set_start_depth(&msg_, 3);
    EXPECT_EQ(xml_reply(), "");
}

TEST_F(GetcbWalkTest, ChoiceCaseIsSettledBeforeALeafInsideIsFetched) {
    // Each leaf is asked for directly and not through a walk of top, so the walk has to call the
    // choice's callback itself to learn that c1 is active. alpha is then written, and beta in c2
    // is skipped.
    val_value_t *top = val_new_value();
    val_init_from_template(top, top_);
    obj_template_t *alpha = child(child(ch_, "c1"), "alpha");
    obj_template_t *beta = child(child(ch_, "c2"), "beta");
    struct Case {
        obj_template_t *obj;
        status_t res;
        const char *text;
    };
    for (const Case &c : {Case{alpha, NO_ERR, "<alpha xmlns=\"urn:t:gw\">a-value</alpha>"},
                          Case{beta, INFO_OPERATION_SKIPPED, ""}}) {
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_XML);
        xml_wr_walk_t walk{};
        walk.scb = ses.scb();
        walk.msg = &msg_;
        EXPECT_EQ(getcb_process_get2_child_obj(ses.scb(), &msg_, top, nullptr, c.obj, false,
                                               xml_wr_get2_walker, &walk),
                  c.res);
        EXPECT_NE(ses.text().find(c.text), std::string::npos) << ses.text();
        // An empty text is found in any string, so the check above proves nothing for beta. This
        // one makes sure that nothing was written.
        if (!*c.text) {
            EXPECT_EQ(ses.text(), "");
        }
    }
    val_free_value(top);
}

TEST_F(GetcbWalkTest, JsonWriterFetchesWhatIsNotStoredInSchemaOrder) {
    // The stored tree holds only the last leaf; the container's own callback is not asked, so
    // its leaf-list stays out, and every other child comes from its callback.
    store_.tags.clear();
    // The leaf comes from the stored tree and not from top_cb, so the store is given the same text
    // to make expected_xml agree with it.
    store_.after = "stored";
    QueueGuard stored;
    ASSERT_EQ(xml_parse_buffer(X("<top xmlns=\"urn:t:gw\"><after>stored</after></top>"), top_, &stored.q),
              NO_ERR);
    // Lets the writer add to a stored tree what the callbacks supply. after is stored and comes
    // last in the schema, so the fetched nodes have to be written before it.
    msg_.flags |= XML_MSG_FL_MERGE_OPER;
    tesk_test::MemSession ses;
    ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_JSON);
    ses_set_msg_indent(ses.scb(), 2);
    ASSERT_EQ(json_wr_val(ses.scb(), &msg_, 0, stored.first(), 0, nullptr), NO_ERR);
    check_reply(ses.text(), true, expected_xml());
    EXPECT_EQ(store_.one_get, 1);
}

TEST_F(GetcbWalkTest, GetBulkPagesFromTheStartKeysAndSavesTheLastKeys) {
    struct Case {
        const char *start;  // nullptr: the first page
        Entries page;
        int get;
        int getnext;
    };
    const Entries all = {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}, {"k4", "v4"}};
    // The page size is 2. The first page takes a GET for k1 and a GETNEXT for k2. From k1 two
    // GETNEXT give k2 and k3, with no GET because the start keys already say where to go on. From
    // k3 one call gives k4, which announces no more data, so the page stays short.
    const Case cases[] = {
        {nullptr, {{"k1", "v1"}, {"k2", "v2"}}, 1, 1},
        {"k1", {{"k2", "v2"}, {"k3", "v3"}}, 0, 2},
        {"k3", {{"k4", "v4"}}, 0, 1},
    };
    for (const Case &c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.start ? c.start : "first page") + (json ? " json" : " xml"));
            getbulk_cb_t *gb = getbulk_new_cb();
            ASSERT_NE(gb, nullptr);
            gb->obj = one_;
            gb->count = 2;
            // The start and last keys are held in a value of this object, with the key leaf placed
            // directly below it and no list entry between.
            gb->keys_obj = top_;
            if (c.start) {
                gb->start_keys = val_new_value();
                val_init_from_template(gb->start_keys, top_);
                status_t res = NO_ERR;
                val_value_t *key = val_make_simval_obj(child(one_, "name"), X(c.start), &res);
                ASSERT_EQ(val_child_add(key, gb->start_keys), NO_ERR);
            }
            // The message holds the control block from here on, so the one from the round before
            // is freed first. In the first round the pointer is null.
            getbulk_free_cb(msg_.getbulk);
            msg_.getbulk = gb;
            // The store holds only the page while the expected document is made, then all four
            // entries again for the callbacks to serve.
            store_.set_one(c.page);
            const std::string expected = expected_xml();
            store_.set_one(all);
            store_.one_get = store_.one_getnext = 0;
            check_reply(json ? json_reply() : xml_reply(), json, expected);
            EXPECT_EQ(store_.one_get, c.get);
            EXPECT_EQ(store_.one_getnext, c.getnext);
            EXPECT_EQ(store_.one_max_entries, 2u) << "the page size";
            ASSERT_NE(gb->last_keys, nullptr);
            // The key saved is that of the last entry written: k2 after the first page, k3 after
            // the one from k1, k4 after the last. It is what the next request would start from.
            const val_value_t *last = val_get_first_child(gb->last_keys);
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(tesk_test::S(last->v.str), c.page.back().first);
        }
    }
}

// mtus counts the mtu default over the three entries of one. modes is used for mode, ports and
// gamma alike, since each of these can occur once in a reply or not at all.
TEST_F(GetcbWalkTest, DefaultsFillWhatTheCallbacksLeftOutUnlessTrimmed) {
    struct Case {
        bool flag;
        qmx_withdefaults_t withdef;
        size_t mtus;
        size_t modes;
    };
    // Every entry of the list gets its default, not only the one the first call returned; a
    // leaf-list gets all of its defaults and the active case of a choice its own.
    const Case cases[] = {
        {true, QMX_WITHDEF_REPORT_ALL, 3, 1},
        {true, QMX_WITHDEF_EXPLICIT, 3, 1},
        {true, QMX_WITHDEF_TRIM, 0, 0},
        {false, QMX_WITHDEF_REPORT_ALL, 0, 0},
    };
    for (const Case &c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::to_string(c.withdef) + (c.flag ? " asked" : " not asked") +
                         (json ? " json" : " xml"));
            // The message is used for all rounds, so the flag has to be cleared for the last case
            // and not only set for the others.
            msg_.flags =
                c.flag ? (msg_.flags | XML_MSG_FL_GET2_DEFAULTS) : (msg_.flags & ~XML_MSG_FL_GET2_DEFAULTS);
            xml_msg_set_withdef(&msg_, c.withdef);
            const std::string reply = json ? json_reply() : xml_reply();
            EXPECT_EQ(yang_module_fixture::count(reply, json ? "\"mtu\":1500" : "<mtu>1500</mtu>"), c.mtus)
                << reply;
            EXPECT_EQ(yang_module_fixture::count(reply, json ? "\"mode\":\"auto\"" : "<mode>auto</mode>"),
                      c.modes)
                << reply;
            std::string flat = reply;  // the JSON writer puts each leaf-list member on a line
            // Removes the line breaks and indents inside the array, so that the two ports can be
            // looked for as one text. Their order and completeness are checked that way too.
            std::erase_if(flat, [](char ch) { return ch == ' ' || ch == '\n'; });
            const char *ports = json ? "\"ports\":[22,830]" : "<ports>22</ports><ports>830</ports>";
            EXPECT_EQ(yang_module_fixture::count(flat, ports), c.modes) << reply;
            EXPECT_EQ(yang_module_fixture::count(reply, json ? "\"gamma\":\"g\"" : "<gamma>g</gamma>"),
                      c.modes)
                << reply;
            // The peer alone judges these replies, because expected_xml has no defaults in it to
            // compare with.
            EXPECT_EQ(yanglint(put(json ? "data/defaults.json" : "data/defaults.xml", reply)), 0) << reply;
        }
    }
}

TEST_F(GetcbWalkTest, ListBelowAMountPointIsAskedForWithTheMountPointsId) {
    val_value_t *top = val_new_value();
    val_init_from_template(top, top_);
    sm_mpid_t *mpid = sm_new_mpid();
    // The tree value keeps this very pointer, which is why the callback can be compared with mpid
    // below. The id is released together with top.
    ASSERT_EQ(val_set_mpid(top, mpid), NO_ERR);
    // A local structure that top_ only points at, so it must be detached again before this
    // function returns.
    sm_rootcb_t rootcb{};
    ASSERT_EQ(obj_set_sm_rootcb(top_, &rootcb), NO_ERR);
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mount point" : "plain container");
        // Both rounds have the same id and root control block in place. Only the flag differs, so
        // it alone decides whether the id reaches the callback.
        top_->flags_three =
            mounted ? (top_->flags_three | OBJ_FL3_MOUNT_POINT) : (top_->flags_three & ~OBJ_FL3_MOUNT_POINT);
        store_.one_mpid = nullptr;
        tesk_test::MemSession ses;
        Counter counter;
        EXPECT_EQ(getcb_process_get2_child_obj(ses.scb(), &msg_, top, nullptr, one_, false, counting_walker,
                                               &counter),
                  NO_ERR);
        // The count is not reset between rounds: the first GET makes it 1 and the second makes it
        // 2.
        EXPECT_EQ(store_.one_get, mounted ? 2 : 1);
        EXPECT_EQ(store_.one_mpid, mounted ? mpid : nullptr);
    }
    top_->flags_three &= ~OBJ_FL3_MOUNT_POINT;
    EXPECT_EQ(obj_set_sm_rootcb(top_, nullptr), NO_ERR);
    val_free_value(top);
}

TEST_F(GetcbWalkTest, HundredThousandEntriesFromOneGetAndGetnextPaging) {
    // Large enough that a scan of all entries in each GETNEXT would take far too long, which is
    // why one_cb finds its place through the index.
    Entries many;
    many.reserve(100000);
    for (int i = 0; i < 100000; i++) {
        many.emplace_back("k" + std::to_string(i), "v" + std::to_string(i));
    }
    store_.set_one(std::move(many));
    const std::string reply = xml_reply();
    EXPECT_EQ(store_.one_get, 1);
    // One GET gives k0 and each further entry takes one GETNEXT, 100000 - 1 in all; the last
    // answer announces no more data.
    EXPECT_EQ(store_.one_getnext, 99999);
    EXPECT_EQ(yang_module_fixture::count(reply, "<one>"), 100000u);
    // Together with the count of entries this shows that the walk got to the end and did not write
    // the last one twice.
    EXPECT_EQ(yang_module_fixture::count(reply, "<name>k99999</name>"), 1u);
    EXPECT_EQ(yanglint(put("data/many.xml", reply)), 0);
}

// A when-statement on a child of a fetched list entry reads a sibling the entry's callback
// returned. The child steps over fetched data belong to a threaded library, and the check
// evaluates against running's root.
constexpr const char *GWW = R"(module gww {
  yang-version 1.1;
  namespace "urn:t:gww";
  prefix gww;
  container sw {
    config false;
    list port {
      key name;
      leaf name { type string; }
      leaf kind { type string; }
      leaf speed {
        when "../kind = 'eth'";
        type uint32;
      }
    }
  }
}
)";

struct Port {
    std::string name;
    std::string kind;
    std::string speed;
};
// Global for the same reason as g_store: the callback has no argument for data of its own.
// TearDown empties it for the next test.
std::vector<Port> g_ports;

status_t port_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    size_t at = 0;
    if (cb->cbmode == GETCB_GETNEXT_VALUE) {
        val_value_t *key = getcb_find_key_val(cb, child(cb->obj, "name"));
        // Finds the port whose name came in as key; the step after the loop goes to the next one.
        // An unknown name ends past the last port and gives no instance.
        while (at < g_ports.size() && g_ports[at].name != reinterpret_cast<const char *>(key->v.str)) {
            at++;
        }
        at++;
    }
    if (at >= g_ports.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_val(cb, cb->obj, "name", g_ports[at].name, true);
    add_val(cb, cb->obj, "kind", g_ports[at].kind, false);
    // Returned for every port whatever its kind, also where the when-statement forbids it. Whether
    // the leaf is written is then up to the check alone.
    add_val(cb, cb->obj, "speed", g_ports[at].speed, false);
    cb->more_data = at + 1 < g_ports.size();
    return NO_ERR;
}

class GetcbWalkWhenTest : public GetcbWalkTest {
protected:
    // Threaded, without the object-pointer list a threaded start keeps: the fixture's modules
    // are freed without being taken out of it.
    static void SetUpTestSuite() {
        // The threaded setting has to survive the cleanup that follows, and SetUp asserts that it
        // did before it relies on it.
        qmx_settings_init(true, false, false, 0, nullptr);
        qmx_settings_cleanup();
    }
    // Goes back to the unthreaded settings, so that suites run later in the same process do not
    // inherit this one.
    static void TearDownTestSuite() { qmx_settings_init(false, false, false, 0, nullptr); }
    void SetUp() override {
        // A fatal failure in the base SetUp ends only that function, so it is checked here before
        // its results are used.
        ASSERT_NO_FATAL_FAILURE(GetcbWalkTest::SetUp());
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(qmx_get_threaded());
        const yang_module_fixture::Loaded nc = load_file("riro-vazaduv");
        ASSERT_EQ(nc.res, NO_ERR) << nc.log;
        const yang_module_fixture::Loaded got = load("gww", GWW);
        ASSERT_EQ(got.res, NO_ERR) << got.log;
        sw_ = obj_find_template_top(got.mod, X("gww"), X("sw"));
        ASSERT_NE(sw_, nullptr);
        port_ = child(sw_, "port");
        obj_make_extra(port_)->get2cb = port_cb;
        // sw has no leaves of its own, so its callback succeeds without returning a value. The
        // ports come from port_cb.
        obj_make_extra(sw_)->get2cb = [](ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *) { return NO_ERR; };
        speed_ = child(port_, "speed");
        cfg_init();
        // Set right after cfg_init, because the assertions that follow can leave this function
        // early and TearDown must then still clean up.
        cfg_started_ = true;
        // The when check evaluates against the root of running, so that configuration needs a
        // template and a root before the first reply.
        ASSERT_EQ(new_template(QMX_CFGID_RUNNING), NO_ERR);
        ASSERT_EQ(cfg_init_root(QMX_CFGID_RUNNING), NO_ERR);
    }
    void TearDown() override {
        g_ports.clear();
        // Also reached when SetUp stopped early, in which case there is nothing to clean up. The
        // configuration goes before the base class takes the schema down.
        if (cfg_started_) {
            cfg_cleanup();
        }
        GetcbWalkTest::TearDown();
    }
    // Two flags work together: the first says that a decision has been made and is set either way,
    // the second holds the decision. This keeps a check turned off apart from one never decided.
    void check_when(boolean on) {
        speed_->flags_two |= OBJ_FL2_HRX_TEST_GET_WHEN_SET;
        speed_->flags_two = on ? (speed_->flags_two | OBJ_FL2_HRX_TEST_GET_WHEN)
                               : (speed_->flags_two & ~OBJ_FL2_HRX_TEST_GET_WHEN);
    }
    std::string reply() {
        tesk_test::MemSession ses;
        ses_set_out_encoding(ses.scb(), QMX_DISPLAY_MODE_XML);
        xml_wr_check_child_obj_ex(ses.scb(), &msg_, root_val_, sw_, 0, nullptr);
        return ses.text();
    }

    obj_template_t *sw_ = nullptr;
    obj_template_t *port_ = nullptr;
    obj_template_t *speed_ = nullptr;
    bool cfg_started_ = false;
};

TEST_F(GetcbWalkWhenTest, WhenOnAnEntryChildReadsTheSiblingTheCallbackReturned) {
    // The serial port stands between the two eth ports, so a result carried over from the entry
    // before, or a list that ends at the first refusal, would show in the reply.
    g_ports = {{"p1", "eth", "10"}, {"p2", "serial", "20"}, {"p3", "eth", "30"}};
    const std::string want =
        "<sw xmlns=\"urn:t:gww\"><port><name>p1</name><kind>eth</kind><speed>10</speed></port>"
        "<port><name>p2</name><kind>serial</kind></port>"
        "<port><name>p3</name><kind>eth</kind><speed>30</speed></port></sw>";
    check_when(true);
    const std::string got = reply();
    // All three ports were given a speed by the callback, and only the 20 of p2 may be missing. p2
    // itself stays in the list with its name and kind.
    EXPECT_EQ(yang_module_fixture::count(got, "<speed>"), 2u) << got;
    EXPECT_EQ(got.find("<speed>20</speed>"), std::string::npos) << got;
    const std::string file = put("data/when.xml", got);
    EXPECT_EQ(tesk_test::run_program({"yanglint", "-t", "data", "-p", p("mods"), p("mods/gww.yang"), file}),
              0)
        << got;
    QueueGuard gotq;
    QueueGuard wantq;
    ASSERT_EQ(xml_parse_buffer(X(got.c_str()), sw_, &gotq.q), NO_ERR) << got;
    ASSERT_EQ(xml_parse_buffer(X(want.c_str()), sw_, &wantq.q), NO_ERR);
    // same_tree compares the entries of port by their key index, so it has to be built on both
    // sides first.
    ASSERT_EQ(val_build_index_chains_top(gotq.first()), NO_ERR);
    ASSERT_EQ(val_build_index_chains_top(wantq.first()), NO_ERR);
    EXPECT_TRUE(same_tree(gotq.first(), wantq.first())) << got;

    // With the check off the callback's word is taken: the peer rejects the serial port's speed.
    check_when(false);
    const std::string unchecked = reply();
    // Shows that the speed of p2 was really served by the callback, so its absence above was the
    // work of the check and not of the test data.
    EXPECT_NE(unchecked.find("<speed>20</speed>"), std::string::npos) << unchecked;
    EXPECT_NE(tesk_test::run_program({"yanglint", "-t", "data", "-p", p("mods"), p("mods/gww.yang"),
                                      put("data/nowhen.xml", unchecked)}),
              0);
}

}  // namespace
