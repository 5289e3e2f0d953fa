// The server surface's table of entry points: what the client core answers without it, that
// freeing client records reaches none of its entries, and that a server record a client
// record owns is freed through exactly its entry.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "cfg.h"
#include "getbulk.h"
#include "getcb.h"
#include "qmx/ns_module_fixture.h"
#include "ses.h"
#include "srv_hooks.h"
#include "srv_install.h"
#include "support/test_util.h"
#include "xml_msg.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"
#include "yangapi.h"

namespace {

using tesk_test::X;

// Counts each entry called, then hands the call on to the installed surface.
std::map<std::string, int> g_calls;
// Taken from the installed table in SetUp, before a test puts `counting` in its place. Every entry
// of `counting` forwards through it, so it must be set before any of them can be called.
const srv_hooks_t *g_real = nullptr;

// The entries are given by position, so each lambda must stand where srv_hooks_t has the matching
// member. They capture nothing and share their state through the two globals above. The strings
// are the names that the tests compare with.
const srv_hooks_t counting{
    [](cfg_template_t *cfg) {
        // operator[] creates a missing name with 0 before adding one. The map therefore holds just
        // the names of entries that were called, and an empty map means that none was.
        ++g_calls["free_cfg_template"];
        g_real->free_cfg_template(cfg);
    },
    [](yangapi_rcb_t *rcb) {
        ++g_calls["free_yangapi_rcb"];
        g_real->free_yangapi_rcb(rcb);
    },
    [](getbulk_cb_t *getbulk) {
        ++g_calls["free_getbulk"];
        g_real->free_getbulk(getbulk);
    },
    []() {
        ++g_calls["get_running"];
        // Results are passed back unchanged, so that a caller gets the same answer as from the
        // installed surface and counting does not alter its behaviour.
        return g_real->get_running();
    },
    [](const cfg_template_t *cfg, xmlChar *buffer, uint32_t buflen) {
        ++g_calls["get_txid_string"];
        return g_real->get_txid_string(cfg, buffer, buflen);
    },
    []() {
        ++g_calls["get_running_root"];
        return g_real->get_running_root();
    },
    [](const xmlChar *modname, const xmlChar *rpcname) {
        ++g_calls["library_mode_ok"];
        return g_real->library_mode_ok(modname, rpcname);
    },
    [](ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val, getcb_get2_t *parent_get2cb,
       obj_template_t *obj, boolean withdef, getcb_walker_fn_t walker, void *walkdata) {
        ++g_calls["process_get2_child_obj"];
        return g_real->process_get2_child_obj(scb, msg, parent_val, parent_get2cb, obj, withdef, walker,
                                              walkdata);
    },
    [](ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent_val, getcb_get2_t *parent_get2cb,
       obj_template_t *obj, boolean withdef, getcb_walker_fn_t walker, void *walkdata, getcb_get2_t *get2cb,
       uint32_t api_mode) {
        ++g_calls["process_get2_child_obj_ex"];
        return g_real->process_get2_child_obj_ex(scb, msg, parent_val, parent_get2cb, obj, withdef, walker,
                                                 walkdata, get2cb, api_mode);
    },
    [](ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb, obj_template_t *obj,
       val_value_t *parent_val, uint32_t choice_count, obj_template_t *choice_obj, boolean *skip,
       getcb_get2_t **out) {
        ++g_calls["pre_get_choice"];
        return g_real->pre_get_choice(scb, msg, parent_get2cb, obj, parent_val, choice_count, choice_obj,
                                      skip, out);
    },
    [](ses_scb_t *scb, xml_msg_hdr_t *msg, val_value_t *parent, obj_template_t *child_obj, int32_t indent,
       getcb_testfn_t testfn, boolean *wrote) {
        ++g_calls["json_get2_child_obj"];
        return g_real->json_get2_child_obj(scb, msg, parent, child_obj, indent, testfn, wrote);
    },
};

class SrvHooksTest : public tesk_test::NsModuleFixture {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp ends only that function; the macro makes this one stop
        // too instead of going on with a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(NsModuleFixture::SetUp());
        g_real = srv_get_hooks();
        ASSERT_NE(g_real, nullptr) << "the fixture installs the surface as start-up does";
        g_calls.clear();
    }
    void TearDown() override {
        // The tests can end with `counting` or with no table installed. The surface is put back
        // before the base fixture cleans up, so that its clean-up runs with the same table as its
        // set-up.
        srv_install();
        NsModuleFixture::TearDown();
    }
};

// Client records made and freed: a message header with its prefix map and filter, a session
// with its buffers, an XPath block with an evaluation. None reaches the surface, whether the
// table is installed or not.
TEST_F(SrvHooksTest, ClientRecordsAreFreedWithoutTheSurface) {
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"message header",
         [] {
             xml_msg_hdr_t msg{};
             xml_msg_init_hdr(&msg);
             EXPECT_EQ(xml_msg_set_with_origin(&msg), NO_ERR);
             xml_msg_clean_hdr(&msg);
         }},
        {"session",
         [] {
             ses_scb_t *scb = ses_new_scb();
             // An ASSERT in a lambda leaves the lambda alone: the rest of this case is skipped,
             // while the loop still checks the calls and goes on to the next case.
             ASSERT_NE(scb, nullptr);
             ses_free_scb(scb);
         }},
        {"XPath block",
         [] {
             status_t res = NO_ERR;
             // A real evaluation, so that there is a result to free as well as the block. The
             // result is freed first.
             xpath_pcb_t *pcb = xpath_new_pcb(X("1 + 2"), nullptr);
             ASSERT_NE(pcb, nullptr);
             xpath_result_t *result = xpath1_eval_expr(pcb, nullptr, nullptr, false, false, &res);
             EXPECT_EQ(res, NO_ERR);
             xpath_free_result(result);
             xpath_free_pcb(pcb);
         }},
    };
    for (const bool installed : {true, false}) {
        // A null pointer takes the table away. The same cases run in both states because freeing
        // client records must not depend on it.
        srv_set_hooks(installed ? &counting : nullptr);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (installed ? " with" : " without") + " the table");
            g_calls.clear();
            c.run();
            // The message is built only when the check fails, which means the map has at least one
            // element, so begin() can be dereferenced there.
            EXPECT_TRUE(g_calls.empty()) << g_calls.begin()->first << " was called";
        }
    }
}

// A server record that a session or a message header owns goes back through its own entry,
// once, and nothing else is called.
TEST_F(SrvHooksTest, OwnedServerRecordsAreFreedThroughTheirEntry) {
    struct Case {
        // Serves both as the trace text and as the name expected in g_calls.
        const char *entry;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"free_getbulk",
         [] {
             xml_msg_hdr_t msg{};
             xml_msg_init_hdr(&msg);
             // The record is planted by hand. Cleaning the header has to free it and also clear
             // the pointer, since the header itself is a local that outlives the call.
             msg.getbulk = getbulk_new_cb();
             ASSERT_NE(msg.getbulk, nullptr);
             xml_msg_clean_hdr(&msg);
             EXPECT_EQ(msg.getbulk, nullptr);
         }},
        {"free_yangapi_rcb",
         [] {
             ses_scb_t *scb = ses_new_scb();
             ASSERT_NE(scb, nullptr);
             scb->rcb = yangapi_new_rcb();
             ASSERT_NE(scb->rcb, nullptr);
             // The session is gone after this call, so there is nothing left in it to inspect; the
             // recorded call is the evidence that the record was freed.
             ses_free_scb(scb);
         }},
        {"free_cfg_template",
         [] {
             ses_scb_t *scb = ses_new_scb();
             ASSERT_NE(scb, nullptr);
             // The session owns this configuration, so freeing the session has to free it too,
             // through the configuration entry and not the one for request records.
             scb->cfg = cfg_new_template(X("own"), QMX_CFGID_CANDIDATE);
             ASSERT_NE(scb->cfg, nullptr);
             ses_free_scb(scb);
         }},
    };
    srv_set_hooks(&counting);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        g_calls.clear();
        c.run();
        // Comparing the whole map checks two things at once: a second free would give a count of
        // 2, and a call to another entry would add a second name.
        EXPECT_EQ(g_calls, (std::map<std::string, int>{{c.entry, 1}}));
    }
}

// Without the table each entry answers as a client core with no server surface; with it the
// surface answers.
TEST_F(SrvHooksTest, AnswersWithoutAndWithTheSurface) {
    // Both answers come from calls that pass mostly null arguments. The client's own answer
    // ignores them, while the surface checks them and reports ERR_MISSING_PARAMETER, so the status
    // shows which side replied.
    struct Case {
        const char *what;
        std::function<bool()> without;  // the client's answer holds
        std::function<bool()> with;     // the surface's answer holds
    };
    // Passed as walk data with a null walker; its value of 0 at the end shows that no call wrote
    // through it.
    int walker_calls = 0;
    const Case cases[] = {
        {"library mode", [] { return !srv_library_mode_ok(X("riro-vazaduv"), X("get")); },
         [] {
             // The surface accepts this pair of names and refuses another, so its answer depends
             // on the arguments and is not a fixed true.
             return srv_library_mode_ok(X("riro-vazaduv"), X("get")) && !srv_library_mode_ok(X("m"), X("go"));
         }},
        {"running datastore",
         [] { return srv_get_running() == nullptr && srv_get_running_root() == nullptr; },
         // this client makes no datastore, so the surface has none either
         [] { return srv_get_running() == nullptr && srv_get_running_root() == nullptr; }},
        {"transaction id",
         [] {
             xmlChar buf[8];
             return srv_get_txid_string(nullptr, buf, sizeof(buf)) == ERR_OPERATION_FAILED;
         },
         [] {
             xmlChar buf[8];
             return srv_get_txid_string(nullptr, buf, sizeof(buf)) == ERR_MISSING_PARAMETER;
         }},
        {"choice pre-get",
         [] {
             boolean skip = false;
             // Any non-null value will do here, and the test does not dereference it. It makes the
             // later null meaningful: the call must have cleared `out`, just as it must have
             // turned `skip` from false to true.
             getcb_get2_t *out = reinterpret_cast<getcb_get2_t *>(&skip);
             const status_t res =
                 srv_pre_get_choice(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &skip, &out);
             return res == NO_ERR && skip && out == nullptr;
         },
         [] {
             boolean skip = false;
             getcb_get2_t *out = nullptr;
             return srv_pre_get_choice(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &skip,
                                       &out) == ERR_MISSING_PARAMETER;
         }},
        {"retrieval walk",
         [&walker_calls] {
             xml_msg_hdr_t msg{};
             const status_t res = srv_process_get2_child_obj(nullptr, &msg, nullptr, nullptr, nullptr, false,
                                                             nullptr, &walker_calls);
             // With no surface a retrieval counts as done with nothing retrieved, which is a
             // success and not an error.
             return res == NO_ERR;
         },
         [] {
             xml_msg_hdr_t msg{};
             return srv_process_get2_child_obj(nullptr, &msg, nullptr, nullptr, nullptr, false, nullptr,
                                               nullptr) == ERR_MISSING_PARAMETER;
         }},
        {"JSON retrieval",
         [] {
             // Starts as true and has to be true afterwards: the client's answer does not clear
             // it.
             boolean wrote = true;
             const status_t res =
                 srv_json_get2_child_obj(nullptr, nullptr, nullptr, nullptr, 0, nullptr, &wrote);
             return res == NO_ERR && wrote;
         },
         [] {
             boolean wrote = false;
             return srv_json_get2_child_obj(nullptr, nullptr, nullptr, nullptr, 0, nullptr, &wrote) ==
                    ERR_MISSING_PARAMETER;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The table is removed and then installed again within each case, so no case depends on
        // what the one before it left behind.
        srv_set_hooks(nullptr);
        EXPECT_TRUE(c.without());
        srv_install();
        EXPECT_TRUE(c.with());
    }
    EXPECT_EQ(walker_calls, 0);
}

}  // namespace
