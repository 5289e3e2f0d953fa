// XPath over data GET2 callbacks produce on demand, in a library started threaded with a
// message header attached: synthetic callbacks over vectors (counting their calls) serve a
// small module, and what the expressions select is compared with yanglint evaluating the same
// expressions on the same data written as a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "getcb.h"
#include "getcb_queue.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx/mem_session.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "srv_hooks.h"
#include "status.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_set.h"
#include "xml_msg.h"
#include "xml_parse.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_get2.h"
#include "xpath1_res.h"

extern char **environ;

namespace {

using tesk_test::EnvGuard;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;

constexpr const char *GX = R"(module gx {
  yang-version 1.1;
  namespace "urn:t:gx";
  prefix gx;
  import teskworks-extensions { prefix twx; }
  container top {
    config false;
    list entry {
      key name;
      leaf name { type string; }
      leaf value { type string; }
      choice kind {
        leaf av { type string; }
        leaf bv { type string; }
      }
    }
    leaf-list tag { type string; ordered-by user; }
    leaf label { type string; }
    container stats {
      leaf count { type uint32; }
    }
  }
  container box {
    config false;
    leaf-list ll { type string; ordered-by user; }
    anydata blob;
  }
  container sys {
    config false;
    twx:hrx-aio-get2 "xml";
    leaf name { type string; }
    leaf-list addr { type string; }
  }
  container pick {
    config false;
    leaf id { type string; }
    choice mode {
      case fast {
        leaf speed { type string; }
        leaf burst { type string; }
      }
      case slow {
        leaf delay { type string; }
      }
    }
  }
  rpc go {
    input { leaf a { type string; } }
    output { leaf b { type string; } }
  }
  list port {
    config false;
    twx:hrx-aio-get2 "json";
    key id;
    leaf id { type uint32; }
    leaf speed { type uint32; }
  }
}
)";

// The data the callbacks serve and how often they were asked.
struct Store {
    std::vector<std::pair<std::string, std::string>> entries{{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}};
    std::vector<std::string> tags{"t1", "t2", "t3"};
    std::vector<std::string> ll{"a", "b", "c"};
    std::string label = "L";
    std::string active = "fast";  // the active case of pick's choice; empty: no instance
    int top_calls = 0;
    int entry_calls = 0;
    int stats_calls = 0;
    int aio_calls = 0;
    int mode_calls = 0;
};

Store *g_store = nullptr;

obj_template_t *child(obj_template_t *obj, const char *name) {
    return obj_find_child(obj, nullptr, X(name));
}

void add_val(getcb_get2_t *cb, obj_template_t *parent, const char *name, const std::string &text, bool key) {
    status_t res = NO_ERR;
    val_value_t *val = val_make_simval_obj(child(parent, name), X(text.c_str()), &res);
    ASSERT_NE(val, nullptr) << res;
    key ? getcb_add_return_key(cb, val) : getcb_add_return_val(cb, val);
}

status_t top_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    g_store->top_calls++;
    for (const auto &tag : g_store->tags) {
        add_val(cb, cb->obj, "tag", tag, false);
    }
    add_val(cb, cb->obj, "label", g_store->label, false);
    return NO_ERR;
}

// GET answers the first entry, or the one a fixed key names; GETNEXT the one after the key.
status_t entry_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Store &s = *g_store;
    s.entry_calls++;
    val_value_t *key = getcb_find_key_val(cb, child(cb->obj, "name"));
    size_t at = 0;
    if (key && (cb->cbmode == GETCB_GETNEXT_VALUE || (key->flags & VAL_FL_FIXEDVAL))) {
        while (at < s.entries.size() && s.entries[at].first != S(key->v.str)) {
            at++;
        }
        at += cb->cbmode == GETCB_GETNEXT_VALUE ? 1 : 0;
    }
    if (at >= s.entries.size()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    add_val(cb, cb->obj, "name", s.entries[at].first, true);
    add_val(cb, cb->obj, "value", s.entries[at].second, false);
    cb->more_data = at + 1 < s.entries.size();
    return NO_ERR;
}

status_t pick_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    add_val(cb, cb->obj, "id", "p1", false);
    return NO_ERR;
}

// The choice's own callback names the active case and answers that case's leafs.
status_t mode_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    Store &s = *g_store;
    s.mode_calls++;
    if (s.active.empty()) {
        return WARN_NO_INSTANCE_FOUND;
    }
    const status_t res = getcb_set_active_case(cb, nullptr, X(s.active.c_str()));
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *pick = cb->obj->parent;
    if (s.active == "fast") {
        add_val(cb, pick, "speed", "s1", false);
        add_val(cb, pick, "burst", "b1", false);
    } else {
        add_val(cb, pick, "delay", "d1", false);
    }
    return NO_ERR;
}

// A choice inside each list entry: the entry's key, handed down from the entry, picks the case.
status_t kind_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    obj_template_t *entry = cb->obj->parent;
    val_value_t *key = getcb_find_key_val(cb, child(entry, "name"));
    if (!key) {
        return ERR_MISSING_PARAMETER;
    }
    const std::string name = S(key->v.str);
    const char *cas = name == "k1" ? "av" : "bv";
    const status_t res = getcb_set_active_case(cb, nullptr, X(cas));
    if (res == NO_ERR) {
        add_val(cb, entry, cas, std::string(cas).substr(0, 1) + "-" + name, false);
    }
    return res;
}

status_t stats_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *) {
    g_store->stats_calls++;
    return INFO_OPERATION_SKIPPED;
}

status_t sys_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    g_store->aio_calls++;
    return getcb_set_return_aio_buff(
        cb, X("<sys xmlns=\"urn:t:gx\"><name>box</name><addr>a1</addr><addr>a2</addr></sys>"));
}

status_t port_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    g_store->aio_calls++;
    return getcb_set_return_aio_buff(
        cb, X(R"({"gx:port":[{"id":1,"speed":10},{"id":2,"speed":20},{"id":3,"speed":30}]})"));
}

status_t ll_cb(ses_scb_t *, xml_msg_hdr_t *, getcb_get2_t *cb) {
    for (const auto &v : g_store->ll) {
        add_val(cb, cb->obj->parent, "ll", v, false);
    }
    return NO_ERR;
}

// What an evaluation gave: the status, and each node as "name=text" (a list entry by its key).
struct Outcome {
    status_t res = NO_ERR;
    std::vector<std::string> nodes;
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> forms;
    double number = 0;
};

std::string node_text(const xpath_resnode_t *rn) {
    obj_template_t *obj = xpath_get_resnode_obj(rn);
    std::string text = obj ? S(obj_get_name(obj)) : "?";
    const val_value_t *val = xpath_first_resnode_valptr(rn);
    if (val && val->btyp == QMX_BT_STRING) {
        return text + "=" + S(val->v.str);
    }
    if (rn->kind == XP_RN_GET2 && !rn->value) {
        auto *rec = static_cast<xpath1_get2cb_t *>(rn->node);
        if (val_value_t *key = dlq_firstRec<val_value_t>(&rec->keyQ)) {
            return text + "=" + S(key->v.str);
        }
    }
    return text;
}

class XPathGet2 : public ::testing::Test {
protected:
    void SetUp() override {
        const char *src = std::getenv("TESK_SOURCE_DIR");
        const std::string modules = std::string(src ? src : ".") + "/netconf/modules";
        tesk_test::write_file(tmp_.file("gx.yang"), GX);
        home_ = std::make_unique<EnvGuard>("HOME", tmp_.str().c_str());
        modpath_ = std::make_unique<EnvGuard>("DARAREZ_MODPATH", (tmp_.str() + ":" + modules).c_str());
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        ASSERT_EQ(qmx_init(TRUE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, argv), NO_ERR);
        started_ = true;
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("gx"), nullptr, nullptr, &mod), NO_ERR);
        top_ = qmx_find_object(mod, X("top"));
        box_ = qmx_find_object(mod, X("box"));
        ASSERT_NE(top_, nullptr);
        ASSERT_NE(box_, nullptr);
        entry_ = child(top_, "entry");
        stats_ = child(top_, "stats");
        ll_ = child(box_, "ll");
        obj_make_extra(top_)->get2cb = top_cb;
        obj_make_extra(entry_)->get2cb = entry_cb;
        obj_make_extra(stats_)->get2cb = stats_cb;
        obj_make_extra(ll_)->get2cb = ll_cb;
        obj_template_t *pick = qmx_find_object(mod, X("pick"));
        ASSERT_NE(pick, nullptr);
        obj_template_t *mode = obj_find_child_choice_case(pick, nullptr, X("mode"));
        ASSERT_NE(mode, nullptr);
        obj_make_extra(pick)->get2cb = pick_cb;
        obj_make_extra(obj_find_child_choice_case(entry_, nullptr, X("kind")))->get2cb = kind_cb;
        obj_make_extra(mode)->get2cb = mode_cb;
        obj_make_extra(qmx_find_object(mod, X("sys")))->get2cb = sys_cb;
        obj_make_extra(qmx_find_object(mod, X("port")))->get2cb = port_cb;
        g_store = &store_;
        root_ = val_new_value();
        val_init_from_template(root_, qmx_get_gen_root());
        box_val_ = val_new_value();
        val_init_from_template(box_val_, box_);
        ASSERT_EQ(val_child_add(box_val_, root_), NO_ERR);
        xml_msg_init_hdr(&msg_);
    }
    void TearDown() override {
        xml_msg_clean_hdr(&msg_);
        val_free_value(root_);
        g_store = nullptr;
        if (started_) {
            qmx_cleanup();
        }
    }

    // A block for the expression, with the session and, unless bare, the message attached.
    xpath_pcb_t *block(const char *expr, bool bare = false) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        xpath_make_ext(pcb)->session = ses_.scb();
        if (!bare) {
            xpath_make_ext(pcb)->msg = &msg_;
        }
        return pcb;
    }

    Outcome eval(xpath_pcb_t *pcb, val_value_t *cxt = nullptr) {
        Outcome out;
        xpath_result_t *result = xpath1_eval_expr3(pcb, cxt ? cxt : root_, root_, false, false, false,
                                                   xpath_ext_of(pcb)->msg, false, nullptr, &out.res);
        for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
            if (rn->kind == XP_RN_HDR) {  // one node for each instance the header holds
                for (val_value_t *v = xpath_first_resnode_valptr(rn); v;
                     v = xpath_next_resnode_valptr(rn, v)) {
                    out.nodes.push_back(S(v->name) + "=" + (v->btyp == QMX_BT_STRING ? S(v->v.str) : ""));
                }
                continue;
            }
            out.nodes.push_back(node_text(rn));
            out.kinds.push_back(rn->kind);
            out.forms.push_back(rn->form);
        }
        if (result && result->restype == XP_RT_NUMBER) {
            out.number = result->r.num.d;
        }
        xpath_free_result(result);
        return out;
    }

    Outcome eval(const char *expr) {
        xpath_pcb_t *pcb = block(expr);
        Outcome out = eval(pcb);
        xpath_free_pcb(pcb);
        return out;
    }

    // The block's record for the object, or NULL.
    static xpath1_get2cb_t *record_for(xpath_pcb_t *pcb, obj_template_t *obj) {
        for (auto *rec = dlq_firstRec<xpath1_get2cb_t>(&pcb->eval->get2_records); rec;
             rec = dlq_nextRec(rec)) {
            if (rec->obj == obj) {
                return rec;
            }
        }
        return nullptr;
    }

    TempDir tmp_;
    std::unique_ptr<EnvGuard> home_;
    std::unique_ptr<EnvGuard> modpath_;
    bool started_ = false;
    Store store_;
    tesk_test::MemSession ses_;
    xml_msg_hdr_t msg_{};
    obj_template_t *top_ = nullptr;
    obj_template_t *box_ = nullptr;
    obj_template_t *entry_ = nullptr;
    obj_template_t *stats_ = nullptr;
    obj_template_t *ll_ = nullptr;
    val_value_t *root_ = nullptr;
    val_value_t *box_val_ = nullptr;
};

// Child steps into fetched data: what each step selects, and which callbacks it asked.
TEST_F(XPathGet2, ChildStepsFetchWhatTheyReach) {
    struct Case {
        const char *expr;
        std::vector<std::string> nodes;
        int top_calls;
        int entry_calls;
    };
    const Case cases[] = {
        {"/top", {"top"}, 0, 0},  // a container record is read only when a step goes below it
        {"/top/label", {"label=L"}, 1, 0},
        {"/top/tag", {"tag=t1", "tag=t2", "tag=t3"}, 1, 0},
        {"/top/entry", {"entry=k1", "entry=k2", "entry=k3"}, 1, 3},
        {"/top/entry/name", {"name=k1", "name=k2", "name=k3"}, 1, 3},  // one GET, two GETNEXT
        {"/top/entry/value", {"value=v1", "value=v2", "value=v3"}, 1, 3},
        {"/top/*",
         {"entry=k1", "entry=k2", "entry=k3", "tag=t1", "tag=t2", "tag=t3", "label=L", "stats"},
         1,
         3},
        {"/top/nosuch", {}, 1, 0},  // an unknown name: nothing, and no error
        {"/top/label/label", {}, 1, 0},
        {"/top/entry/name/*", {}, 1, 3},
        {"/box/ll", {"ll=a", "ll=b", "ll=c"}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        store_ = Store{};
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, c.nodes);
        EXPECT_EQ(store_.top_calls, c.top_calls);
        EXPECT_EQ(store_.entry_calls, c.entry_calls);
    }
}

// The fetch reaches the retrieval walk through the server surface's table: without the table
// a client core fetches nothing (no callback is asked, no error), with it the same
// expressions select what the callbacks give again.
TEST_F(XPathGet2, FetchGoesThroughTheServerSurface) {
    struct Case {
        const char *expr;
        std::vector<std::string> nodes;
        int top_calls;
        int entry_calls;
        int mode_calls;
    };
    const Case with[] = {
        {"/top/label", {"label=L"}, 1, 0, 0},
        {"/top/entry/name", {"name=k1", "name=k2", "name=k3"}, 1, 3, 0},
        {"/top/entry[name='k2']/value", {"value=v2"}, 1, 1, 0},
        {"/pick/speed", {"speed=s1"}, 0, 0, 1},
        {"/box/ll", {"ll=a", "ll=b", "ll=c"}, 0, 0, 0},
    };
    const Case without[] = {
        {"/top/label", {}, 0, 0, 0},
        {"/top/entry/name", {}, 0, 0, 0},
        {"/top/entry[name='k2']/value", {}, 0, 0, 0},
        {"/pick/speed", {}, 0, 0, 0},
        {"/box/ll", {}, 0, 0, 0},
    };
    const srv_hooks_t *installed = srv_get_hooks();
    ASSERT_NE(installed, nullptr) << "start-up installs the server surface";
    for (const bool surface : {false, true}) {
        srv_set_hooks(surface ? installed : nullptr);
        for (const auto &c : surface ? std::span<const Case>(with) : std::span<const Case>(without)) {
            SCOPED_TRACE(std::string(c.expr) + (surface ? " with" : " without") + " the server surface");
            store_ = Store{};
            Outcome out = eval(c.expr);
            EXPECT_EQ(out.res, NO_ERR);
            EXPECT_EQ(out.nodes, c.nodes);
            EXPECT_EQ(store_.top_calls, c.top_calls);
            EXPECT_EQ(store_.entry_calls, c.entry_calls);
            EXPECT_EQ(store_.mode_calls, c.mode_calls);
        }
    }
    srv_set_hooks(installed);
}

// A callback that answers "operation skipped" leaves nothing to select: no error, and its
// record counts as fetched.
TEST_F(XPathGet2, SkippedCallbackGivesAnEmptySet) {
    xpath_pcb_t *pcb = block("/top/stats/count");
    Outcome out = eval(pcb);
    EXPECT_EQ(out.res, NO_ERR);
    EXPECT_TRUE(out.nodes.empty());
    EXPECT_EQ(store_.stats_calls, 1);
    xpath1_get2cb_t *rec = record_for(pcb, stats_);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->state, XP_GET2_ST_DONE);
    xpath_free_pcb(pcb);
}

// A leaf under a choice with a callback of its own: the choice callback settles the active
// case first, so only the active case's leafs have instances.
TEST_F(XPathGet2, ChildUnderChoiceFollowsActiveCase) {
    struct Case {
        const char *active;
        const char *expr;
        std::vector<std::string> nodes;
        int mode_calls;  // -1: not checked
    };
    const Case cases[] = {
        {"fast", "/pick/speed", {"speed=s1"}, 1},
        {"fast", "/pick/delay", {}, 1},
        {"slow", "/pick/delay", {"delay=d1"}, 1},
        {"slow", "/pick/speed", {}, 1},
        {"", "/pick/speed", {}, 1},  // no instance of the choice: nothing, and no error
        {"fast", "/pick/id", {"id=p1"}, 0},
        {"fast", "/pick/*", {"id=p1", "speed=s1", "burst=b1"}, -1},
        {"slow", "/pick/*", {"id=p1", "delay=d1"}, -1},
        {"fast", "/pick[speed='s1']/burst", {"burst=b1"}, -1},
        // In list entries each entry's keys reach the choice callback (shorthand cases).
        {"fast", "/top/entry/av", {"av=a-k1"}, -1},
        {"fast", "/top/entry/bv", {"bv=b-k2", "bv=b-k3"}, -1},
        {"fast", "/top/entry[name='k3']/bv", {"bv=b-k3"}, -1},
        {"fast", "/top/entry[av='a-k1']/name", {"name=k1"}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.active) + " " + c.expr);
        store_ = Store{};
        store_.active = c.active;
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, c.nodes);
        if (c.mode_calls >= 0) {
            EXPECT_EQ(store_.mode_calls, c.mode_calls);
        }
    }
}

// Parent steps climb out of fetched data: a value inside a record to that record, a record
// held under a value to the value.
TEST_F(XPathGet2, ParentStepsClimbToRecordsAndValues) {
    const std::string root = S(obj_get_name(qmx_get_gen_root()));
    struct Case {
        const char *expr;
        std::vector<std::string> nodes;
        std::vector<uint32_t> kinds;
        std::vector<uint32_t> forms;
    };
    const Case cases[] = {
        {"/top/label/..", {"top"}, {XP_RN_GET2}, {XP_GET2_FORM_GETCB}},
        {"/top/entry[name='k2']/value/..", {"entry=k2"}, {XP_RN_GET2}, {XP_GET2_FORM_GETCB}},
        {"/top/..", {root}, {XP_RN_VAL}, {0}},  // the document root
        {"/box/ll/..", {"box"}, {XP_RN_VAL}, {0}},
        {"/top/label/../label", {"label=L"}, {XP_RN_GET2}, {XP_GET2_FORM_TERM}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, c.nodes);
        EXPECT_EQ(out.kinds, c.kinds);
        EXPECT_EQ(out.forms, c.forms);
    }
}

// The parent of a form-3 node is a form-1 node of its own record; a record whose parent is a
// value climbs to a value node; a record without either has no parent.
TEST_F(XPathGet2, SetResnodeParentByForm) {
    xpath1_get2cb_t *toprec = xpath1_get2_new_cb(top_, root_, nullptr);
    xpath1_get2cb_t *entryrec = xpath1_get2_new_cb(entry_, nullptr, toprec);
    xpath1_get2cb_t *orphan = xpath1_get2_new_cb(entry_, nullptr, nullptr);
    status_t res = NO_ERR;
    val_value_t *name = val_make_simval_obj(child(entry_, "name"), X("k1"), &res);
    struct Case {
        xpath1_get2cb_t *rec;
        val_value_t *value;
        uint32_t form;
        status_t res;
        uint32_t kind;
        void *node;
        uint32_t newform;
    };
    const Case cases[] = {
        {entryrec, name, XP_GET2_FORM_TERM, NO_ERR, XP_RN_GET2, entryrec, XP_GET2_FORM_GETCB},
        {entryrec, nullptr, XP_GET2_FORM_GETCB, NO_ERR, XP_RN_GET2, toprec, XP_GET2_FORM_GETCB},
        {toprec, nullptr, XP_GET2_FORM_GETCB, NO_ERR, XP_RN_VAL, root_, 0},
        {toprec, nullptr, XP_GET2_FORM_LEAFLIST, NO_ERR, XP_RN_VAL, root_, 0},
        {orphan, nullptr, XP_GET2_FORM_GETCB, ERR_OPERATION_FAILED, XP_RN_GET2, orphan, XP_GET2_FORM_GETCB},
        {toprec, nullptr, 7, ERR_INT_INVALID_VALUE, XP_RN_GET2, toprec, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        xpath_resnode_t node{};
        node.kind = XP_RN_GET2;
        node.node = c.rec;
        node.value = c.value;
        node.form = c.form;
        EXPECT_EQ(xpath1_get2_set_resnode_parent(&node), c.res);
        EXPECT_EQ(node.kind, c.kind);
        EXPECT_EQ(node.node, c.node);
        EXPECT_EQ(node.form, c.newform);
        if (c.res == NO_ERR) {
            EXPECT_EQ(node.value, nullptr);
        }
    }
    xpath_resnode_t val_node{};
    val_node.kind = XP_RN_VAL;
    val_node.node = root_;
    EXPECT_EQ(xpath1_get2_set_resnode_parent(&val_node), ERR_OPERATION_FAILED);
    val_free_value(name);
    for (xpath1_get2cb_t *rec : {orphan, entryrec, toprec}) {
        xpath1_get2_free_cb(rec);
    }
}

// A fetched leaf-list record stands for each value it returned, in the record's order.
TEST_F(XPathGet2, FetchedLeafListExpandsInOrder) {
    xpath_pcb_t *pcb = block(".");
    Outcome cxt = eval(pcb);  // gives the block its context and evaluation record
    ASSERT_EQ(cxt.res, NO_ERR);
    xpath1_get2cb_t *rec = xpath1_get2_new_cb(ll_, box_val_, nullptr);
    dlq_enque(&rec->qhdr, &pcb->eval->get2_records);
    ASSERT_EQ(check_get2_value(pcb, rec, ll_, nullptr, nullptr, nullptr), NO_ERR);
    EXPECT_EQ(rec->state, XP_GET2_ST_DONE);
    EXPECT_EQ(check_get2_value(pcb, rec, ll_, nullptr, nullptr, nullptr), NO_ERR);  // once only
    xpath_result_t *set = xpath1_alloc_result(pcb, XP_RT_NODESET);
    xpath1_res_add_resnode(xpath1_alloc_get2_resnode(pcb, false, nullptr, rec, XP_GET2_FORM_LEAFLIST), set);
    ASSERT_EQ(xpath1_get2_expand_result(pcb, set, true), NO_ERR);
    std::vector<std::string> got;
    for (xpath_resnode_t *rn = xpath_get_first_resnode(set); rn; rn = xpath_get_next_resnode(rn)) {
        EXPECT_EQ(rn->kind, XP_RN_GET2);
        EXPECT_EQ(rn->form, XP_GET2_FORM_LEAFLIST);
        EXPECT_EQ(rn->node, rec);
        got.push_back(node_text(rn));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ll=a", "ll=b", "ll=c"}));
    xpath1_release_result(pcb, set);

    rec->state = XP_GET2_ST_FAILED;  // a record that failed (or is being fetched) is not read again
    EXPECT_EQ(check_get2_value(pcb, rec, ll_, nullptr, nullptr, nullptr), ERR_OPERATION_FAILED);
    rec->state = XP_GET2_ST_FETCHING;
    EXPECT_EQ(check_get2_value(pcb, rec, ll_, nullptr, nullptr, nullptr), ERR_OPERATION_FAILED);
    xpath_free_pcb(pcb);
}

// A key predicate on a GET2 list asks the callback for that entry alone; any other predicate
// fetches every entry and tests each.
TEST_F(XPathGet2, KeyPredicateFetchesOneEntry) {
    struct Case {
        const char *expr;
        std::vector<std::string> nodes;
        int entry_calls;
    };
    const Case cases[] = {
        {"/top/entry[name='k2']/value", {"value=v2"}, 1},
        {"/top/entry[name = 'k3']", {"entry=k3"}, 1},
        {"/top/entry[name='nope']/value", {}, 1},
        {"/top/entry[value='v2']/name", {"name=k2"}, 3},
        {"/top/entry[2]/name", {"name=k2"}, 3},
        {"/top/entry[name='k1' or name='k3']/value", {"value=v1", "value=v3"}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        store_ = Store{};
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, c.nodes);
        EXPECT_EQ(store_.entry_calls, c.entry_calls);
    }
    EXPECT_EQ(msg_.lookupQ, nullptr);  // the predicate's lookups are gone with it
}

// Comparisons and functions read the fetched values.
TEST_F(XPathGet2, FunctionsReadFetchedValues) {
    struct Case {
        const char *expr;
        double number;
    };
    const Case cases[] = {
        {"count(/top/entry)", 3},
        {"count(/top/tag)", 3},
        {"count(/top/entry[value='v3'])", 1},
        {"count(/top/entry/name | /top/label)", 4},
        {"number(/top/tag = 't2')", 1},
        {"number(/top/label = 'X')", 0},
        {"string-length(/top/label)", 1},
        {"count(/top/tag[. = 't2'])", 1},
        {"count(/top/tag[2])", 1},
        {"count(/top/entry[name = /top/label])", 0},
        {"count(/top/label | /top/label)", 1},
        {"count(/top/entry | /top/entry)", 3},
        {"count(/top/tag | /top/tag[3])", 3},
        {"count(/top/entry/name | /top/entry[name='k2']/name)", 3},
        {"count(/top | /top/entry/..)", 1},
        {"count(/box/ll | /box/ll)", 3},
        {"count(/box/ll[. = 'b'] | /box/ll)", 3},
        {"count(/top/tag[2] | /top/tag[. = 't2'])", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.number, c.number);
    }
}

// An all-in-one callback hands back a whole subtree as text: its values are the nodes, and a
// key predicate on its list keeps only the entries the keys name.
TEST_F(XPathGet2, AllInOneSubtreesAreValues) {
    struct Case {
        const char *expr;
        std::vector<std::string> nodes;
        double number;
        int aio_calls = 1;
    };
    const Case cases[] = {
        {"/sys/name", {"name=box"}, 0},
        {"/sys/addr", {"addr=a1", "addr=a2"}, 0},
        {"count(/port)", {}, 3},
        {"number(/port[id=2]/speed)", {}, 20},
        {"count(/port[speed > 15])", {}, 2},
        {"count(/port[id=7])", {}, 0},
        // each side of a union asks on its own; the answers hold the same instances
        {"count(/port | /port[id=2])", {}, 3, 2},
        {"count(/port[id=2] | /port)", {}, 3, 2},
        {"count(/sys/addr | /sys/addr)", {}, 2, 2},
        {"count(/sys/addr[.='a2'] | /sys/addr)", {}, 2, 2},
        {"count(/port[id=1]/speed | /port/speed)", {}, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        store_ = Store{};
        Outcome out = eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, c.nodes);
        EXPECT_EQ(out.number, c.number);
        EXPECT_EQ(store_.aio_calls, c.aio_calls);
    }
}

// Content of an anydata value has no schema of its own: the step walks the values.
TEST_F(XPathGet2, AnydataContentIsFoundByName) {
    dlq_hdr_t q;
    dlq_createSQue(&q);
    ASSERT_EQ(
        xml_parse_buffer(X("<box xmlns=\"urn:t:gx\"><blob><x>1</x><y>2</y><x>3</x></blob></box>"), box_, &q),
        NO_ERR);
    val_value_t *parsed = dlq_dequeRec<val_value_t>(&q);
    val_clean_valQ(&q);
    ASSERT_NE(parsed, nullptr);
    val_remove_child(box_val_);
    val_free_value(box_val_);
    box_val_ = parsed;
    ASSERT_EQ(val_child_add(box_val_, root_), NO_ERR);
    // The step handed to the retrieval answers as the value walk does.
    for (const char *expr : {"count(/box/blob/*)", "count(/box/blob/x)", "count(/box/blob/z)"}) {
        SCOPED_TRACE(expr);
        xpath_pcb_t *pcb = block(expr, true);
        const Outcome plain = eval(pcb);
        xpath_free_pcb(pcb);
        const Outcome out = eval(expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.number, plain.number);
    }
    EXPECT_EQ(eval("count(/box/blob/*)").number, 3);
    EXPECT_EQ(eval("count(/box/*)").number, 4);  // the leaf-list's three fetched values and the anydata
}

// Below an rpc value the step looks among the parameters of its input and output.
TEST_F(XPathGet2, RpcValueChildrenAreItsParameters) {
    obj_template_t *go = obj_find_template_top(obj_get_mod(top_), obj_get_mod_name(top_), X("go"));
    ASSERT_NE(go, nullptr);
    val_value_t *rpc = val_new_value();
    val_init_from_template(rpc, go);
    status_t res = NO_ERR;
    val_value_t *a = val_make_simval_obj(
        obj_find_child(obj_find_child(go, nullptr, X("input")), nullptr, X("a")), X("x1"), &res);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(val_child_add(a, rpc), NO_ERR);
    for (const char *expr : {"a", "*", "b"}) {
        SCOPED_TRACE(expr);
        xpath_pcb_t *pcb = block(expr);
        const Outcome out = eval(pcb, rpc);
        xpath_free_pcb(pcb);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.nodes, expr[0] == 'b' ? std::vector<std::string>{} : std::vector<std::string>{"a=x1"});
    }
    val_free_value(rpc);
}

// Access-control rule setup must not fetch operational data: reaching a GET2-served node
// answers 2006 and marks the block.
TEST_F(XPathGet2, AccessControlSetupStopsAtGet2Data) {
    xpath_pcb_t *pcb = block("/top/entry", true);
    pcb->backptr_kind = 3;
    Outcome out = eval(pcb);
    EXPECT_EQ(out.res, INFO_GET2_IN_NACM_SETUP);
    EXPECT_EQ(static_cast<int>(out.res), 2006);
    EXPECT_TRUE(pcb->flags & XP_FL_GET2_IN_NACM);
    EXPECT_EQ(store_.top_calls, 0);
    EXPECT_STREQ(status_text(INFO_GET2_IN_NACM_SETUP), "--");  // no text of its own
    xpath_free_pcb(pcb);
}

// Without a message (and outside access-control setup) the step stays in the value tree,
// where no GET2 data lies.
TEST_F(XPathGet2, NoMessageNoRetrieval) {
    xpath_pcb_t *pcb = block("/top/label", true);
    Outcome out = eval(pcb);
    EXPECT_EQ(out.res, NO_ERR);
    EXPECT_TRUE(out.nodes.empty());
    EXPECT_EQ(store_.top_calls, 0);
    xpath_free_pcb(pcb);
}

// Records made for an expression the framework evaluates inside a callback: one per block of
// the chain, top first, each fetched, with the keys and values the blocks hold.
TEST_F(XPathGet2, FakeNodesFollowTheBlockChain) {
    getcb_get2_t *topcb = getcb_new_get2cb();
    getcb_get2_t *entrycb = getcb_new_get2cb();
    topcb->obj = top_;
    topcb->parent_val = root_;
    entrycb->obj = entry_;
    entrycb->parent_get2cb = topcb;
    status_t res = NO_ERR;
    val_value_t *key = val_make_simval_obj(child(entry_, "name"), X("k9"), &res);
    getcb_add_key_val(entrycb, key);
    add_val(entrycb, entry_, "value", "v9", false);
    dlq_hdr_t que;
    dlq_createSQue(&que);
    xpath1_get2cb_t *rec = nullptr;
    ASSERT_EQ(xpath1_get2_make_fake_nodes(entrycb, &que, &rec), NO_ERR);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(dlq_count(&que), 2u);
    EXPECT_EQ(rec->obj, entry_);
    EXPECT_EQ(rec->state, XP_GET2_ST_DONE);
    ASSERT_NE(rec->parent_rec, nullptr);
    EXPECT_EQ(rec->parent_rec->obj, top_);
    EXPECT_EQ(rec->parent_rec->parent_val, root_);
    EXPECT_EQ(S(xpath1_get2_find_return_key(rec, child(entry_, "name"))->v.str), "k9");
    EXPECT_EQ(dlq_count(&rec->valueQ), 1u);
    EXPECT_EQ(dlq_firstRec<xpath_resnode_t>(&que)->node, rec->parent_rec);
    xpath1_get2_free_fake_nodes(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));
    EXPECT_EQ(xpath1_get2_make_fake_nodes(nullptr, &que, &rec), ERR_MISSING_PARAMETER);
    getcb_free_get2cb(entrycb);
    getcb_free_get2cb(topcb);
}

// ---- yanglint evaluating the same expressions on the same data

// Runs yanglint's interactive mode on a command file; its output.
std::string yanglint_commands(const std::string &cmdfile) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, cmdfile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char prog[] = "yanglint";
    char *argv[] = {prog, nullptr};
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (err == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        tesk_test::detail::read_until(fds[0], out, deadline);
        tesk_test::wait_program(pid, deadline);
    }
    close(fds[0]);
    return out;
}

// yanglint's node lines as "name=text" (a list entry by its key), per expression in order.
std::vector<std::vector<std::string>> yanglint_nodes(const std::string &out) {
    std::vector<std::vector<std::string>> all;
    const std::regex head(R"re(^XPath ".*" evaluation result:)re");
    const std::regex leaf(R"re(^\s+(?:leaf|leaf-list) "([^"]+)" \(value: "([^"]*)"\))re");
    const std::regex list(R"re(^\s+list "([^"]+)" \("[^"]+": "([^"]*)";\))re");
    const std::regex other(R"re(^\s+\w[\w-]* "([^"]+)")re");
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end;
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_search(line, m, head)) {
            all.emplace_back();
        } else if (!all.empty() && (std::regex_search(line, m, leaf) || std::regex_search(line, m, list))) {
            all.back().push_back(m[1].str() + "=" + m[2].str());
        } else if (!all.empty() && std::regex_search(line, m, other)) {
            all.back().push_back(m[1].str());
        }
    }
    return all;
}

using ExprPair = std::pair<const char *, const char *>;  // ours without prefixes, yanglint's with them

// Evaluates each expression with yanglint on doc and with us on the callbacks' data; the node
// lists must be equal. peer_empty_ok: a node-set yanglint finds empty is a valid answer.
void compare_with_yanglint(const TempDir &tmp, const std::string &doc, const std::vector<ExprPair> &exprs,
                           bool peer_empty_ok, const std::function<Outcome(const char *)> &ours) {
    tesk_test::write_file(tmp.file("data.xml"), doc);
    // The module imports our extension module: yanglint finds it only where it is told to look.
    std::string cmds =
        "searchpath " + tesk_test::own_modules_dir().string() + "\nadd " + tmp.file("gx.yang") + "\n";
    for (const auto &[mine, theirs] : exprs) {
        cmds += "data -t data -x \"" + std::string(theirs) + "\" " + tmp.file("data.xml") + "\n";
    }
    cmds += "quit\n";
    tesk_test::write_file(tmp.file("cmds"), cmds);
    const auto peer = yanglint_nodes(yanglint_commands(tmp.file("cmds")));
    ASSERT_EQ(peer.size(), exprs.size()) << "yanglint gave no answer for every expression";
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        SCOPED_TRACE(exprs[i].first);
        Outcome out = ours(exprs[i].first);
        EXPECT_EQ(out.res, NO_ERR);
        if (!peer_empty_ok) {
            EXPECT_FALSE(peer[i].empty());
        }
        EXPECT_EQ(out.nodes, peer[i]);
    }
}

TEST_F(XPathGet2, SameNodesAsYanglint) {
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint not installed";
    }
    std::string doc = "<top xmlns=\"urn:t:gx\">";
    for (const auto &[name, value] : store_.entries) {
        // The choice in each entry as kind_cb answers it.
        const std::string kind = name == "k1" ? "<av>a-" + name + "</av>" : "<bv>b-" + name + "</bv>";
        doc += "<entry><name>" + name + "</name><value>" + value + "</value>" + kind + "</entry>";
    }
    for (const auto &tag : store_.tags) {
        doc += "<tag>" + tag + "</tag>";
    }
    doc += "<label>" + store_.label + "</label></top>";
    const std::vector<ExprPair> exprs = {
        {"/top/entry", "/gx:top/gx:entry"},
        {"/top/entry/value", "/gx:top/gx:entry/gx:value"},
        {"/top/entry[name='k2']/value", "/gx:top/gx:entry[gx:name='k2']/gx:value"},
        {"/top/entry[value='v3']/name", "/gx:top/gx:entry[gx:value='v3']/gx:name"},
        {"/top/entry[name='k1']/../label", "/gx:top/gx:entry[gx:name='k1']/../gx:label"},
        {"/top/tag", "/gx:top/gx:tag"},
        {"/top/tag[2]", "/gx:top/gx:tag[2]"},
        {"/top/label", "/gx:top/gx:label"},
        {"/top/entry[2]", "/gx:top/gx:entry[2]"},
        {"/top/entry/bv", "/gx:top/gx:entry/gx:bv"},
        {"/top/entry[bv='b-k2']/name", "/gx:top/gx:entry[gx:bv='b-k2']/gx:name"},
        {"/top/entry[name='k1']/av", "/gx:top/gx:entry[gx:name='k1']/gx:av"},
        // each side of a union makes its own records: the same instance is still one node
        {"/top/label | /top/label", "/gx:top/gx:label | /gx:top/gx:label"},
        {"/top/entry | /top/entry[name='k2']", "/gx:top/gx:entry | /gx:top/gx:entry[gx:name='k2']"},
        {"/top/entry/value | /top/entry[name='k3']/value",
         "/gx:top/gx:entry/gx:value | /gx:top/gx:entry[gx:name='k3']/gx:value"},
        {"/top/tag | /top/tag", "/gx:top/gx:tag | /gx:top/gx:tag"},
        {"/top/entry/name | /top/entry[value='v1']/name",
         "/gx:top/gx:entry/gx:name | /gx:top/gx:entry[gx:value='v1']/gx:name"},
        {"/top/label | /top/entry[name='k1']/../label",
         "/gx:top/gx:label | /gx:top/gx:entry[gx:name='k1']/../gx:label"},
    };
    compare_with_yanglint(tmp_, doc, exprs, false, [this](const char *e) { return eval(e); });
}

// The same for leafs under a choice: yanglint reads the active case's leafs from the file, we
// get them from the choice callback; the inactive case is empty for both.
TEST_F(XPathGet2, ChoiceChildrenSameAsYanglint) {
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint not installed";
    }
    const std::vector<ExprPair> exprs = {
        {"/pick/speed", "/gx:pick/gx:speed"},
        {"/pick/delay", "/gx:pick/gx:delay"},
        {"/pick/*", "/gx:pick/*"},
        {"/pick[burst='b1']/speed", "/gx:pick[gx:burst='b1']/gx:speed"},
        {"/pick/speed/..", "/gx:pick/gx:speed/.."},
    };
    for (const char *active : {"fast", "slow"}) {
        SCOPED_TRACE(active);
        const std::string doc =
            std::string("<pick xmlns=\"urn:t:gx\"><id>p1</id>") +
            (std::string(active) == "fast" ? "<speed>s1</speed><burst>b1</burst>" : "<delay>d1</delay>") +
            "</pick>";
        compare_with_yanglint(tmp_, doc, exprs, true, [this, active](const char *e) {
            store_ = Store{};
            store_.active = active;
            return eval(e);
        });
    }
}

}  // namespace
