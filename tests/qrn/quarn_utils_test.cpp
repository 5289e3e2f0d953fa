// The engine's shared utilities on a started engine: the file-assignment target check, the
// XPath target of an instance, the mode tests, the completion state, parameter copies, text
// lines and the sending of an engine-built request on a session that has none any more.

#include "quarn_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api-yangapi.h"
#include "engine_fixture.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "quarn.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Calls the shared utility functions directly on a live engine and judges each by its status, its
// out-parameters and the log text caught while it ran. The tests share a fixture that starts an
// engine for the test and drops the pending file or variable result before stopping it. That
// result sits on server_ and the mode flags sit in the engine's variables record, so a test that
// writes either clears it or puts it back. The YANG text here is used by the XPath test alone,
// which writes it to a file and loads it; its one config false container gives that test a
// read-only leaf to aim at.
const char *UTIL_MODULE = R"(module util-top {
  yang-version 1.1;
  namespace "urn:example:util-top";
  prefix ut;
  container top {
    leaf port { type uint16; }
    leaf secret { type string; }
    list peer {
      key "name";
      leaf name { type string; }
    }
    container state {
      config false;
      leaf up { type boolean; }
    }
  }
}
)";

class Utils : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        // A fatal assertion inside a helper ends only that helper. Testing the flag here makes the
        // failure count for SetUp too; googletest then skips the test body but still runs
        // TearDown.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        // The pending result hangs on server_, so it is cleared first, while the engine is still
        // up.
        clear_result(server_);
        stop_engine();
    }
};

TEST_F(Utils, FilespecsAreCheckedAndExpandedIntoTheResultFile) {
    // The "~/r.json" row expects this directory in place of the tilde, so it holds only while the
    // engine takes the test's own directory as the home directory.
    const std::string home = dir_.str();
    const struct {
        const char *spec;
        // Null means the filespec was given directly. A name changes only the wording of the
        // refusal: "a b" is reported as a filespec without one and as variable 'v' with one, under
        // the same status.
        const char *var;
        status_t status;
        std::string result;  // the result file name on success
        const char *message;
    } cases[] = {
        {"out.xml", nullptr, NO_ERR, "out.xml", ""},
        {"~/r.json", nullptr, NO_ERR, home + "/r.json", ""},
        {"C:\\dir\\f-1_x.txt", nullptr, NO_ERR, "C:\\dir\\f-1_x.txt", ""},
        {"user@host:/a/b", nullptr, NO_ERR, "user@host:/a/b", ""},
        {"a b", nullptr, ERR_INVALID_VALUE, "", "file assignment filespec 'a b' contains whitespace"},
        {"a b", "v", ERR_INVALID_VALUE, "", "file assignment variable 'v' contains whitespace (a b)"},
        {"*", nullptr, ERR_INVALID_VALUE, "", "file assignment filespec '*' contains invalid filespec"},
        {"x?.xml", "v", ERR_INVALID_VALUE, "",
         "file assignment variable 'v' contains invalid filespec (x?.xml)"},
        {"", nullptr, ERR_INVALID_VALUE, "", "file assignment filespec is empty string"},
        {"", "v", ERR_INVALID_VALUE, "", "file assignment variable 'v' is empty string"},
        {"$NO_SUCH_VARIABLE_E3/x", nullptr, ERR_NOT_FOUND, "",
         "get source for '$NO_SUCH_VARIABLE_E3/x' failed"},
    };
    for (const auto &c : cases) {
        // Starts the row with no result file, so that a name stored by an earlier accepted row
        // cannot be taken for this row's outcome.
        clear_result(server_);
        // Made anew in each round, so the text searched below comes from this row's check alone.
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(check_filespec(server_, X(c.spec), c.var ? X(c.var) : nullptr), c.status) << c.spec;
        if (c.status == NO_ERR) {
            // Fatal on purpose: the next line reads the string, which a null pointer would not
            // survive.
            ASSERT_NE(server_->result_filename, nullptr) << c.spec;
            EXPECT_EQ(S(server_->result_filename), c.result);
        } else {
            // A refused spec must leave no file name behind. "x?.xml" with variable 'v' gives
            // ERR_INVALID_VALUE, a null name and a message that quotes both the variable and its
            // text.
            EXPECT_EQ(server_->result_filename, nullptr) << c.spec;
            EXPECT_NE(log.text().find(c.message), std::string::npos) << c.spec << ": " << log.text();
        }
    }
}

// Fills all four parts of the pending result first, so that a part the function forgot would still
// hold its value afterwards. The type goes back to 0, the pointers to null.
TEST_F(Utils, ClearResultForgetsEveryPendingPart) {
    server_->result_name = xml_strdup(X("r"));
    server_->result_vartype = VAR_TYP_GLOBAL;
    server_->result_filename = xml_strdup(X("f.txt"));
    server_->result_value = val_make_string(0, X("x"), X("y"));
    clear_result(server_);
    EXPECT_EQ(server_->result_name, nullptr);
    EXPECT_EQ(server_->result_filename, nullptr);
    EXPECT_EQ(server_->result_value, nullptr);
    EXPECT_EQ(server_->result_vartype, 0u);
}

TEST_F(Utils, XPathTargetsResolveToAnInstanceTree) {
    const std::string file = dir_.file("util-top.yang");
    tesk_test::write_file(file, UTIL_MODULE);
    qmx_module_t *mod = nullptr;
    // The module has to be loaded before any path is tried, since the steps below name its nodes
    // through the prefix ut.
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    const struct {
        const char *path;
        // Decides whether a config false node is acceptable. The last two rows use the same path
        // to the leaf "up": with FALSE it resolves, with TRUE it is refused as read-only.
        boolean configonly;
        status_t status;
        const char *target;  // the last step's name
    } cases[] = {
        {"/ut:top/ut:port", TRUE, NO_ERR, "port"},
        {"/ut:top/ut:peer[ut:name='a']", TRUE, NO_ERR, "peer"},
        {"/ut:top/ut:state/ut:up", FALSE, NO_ERR, "up"},
        {"/ut:top/ut:state/ut:up", TRUE, ERR_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT, nullptr},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_ERROR);
        obj_template_t *targobj = nullptr;
        val_value_t *targval = nullptr;
        // Starts as an error so that a call which never wrote the status could not pass for a
        // success.
        status_t res = ERR_INT_UNSPECIFIED_GENERAL_ERROR;
        // The return value is the root of the tree built for the path, here "top", while targval
        // points at the node for the last step inside that tree. For the peer row that is the list
        // entry, not its key leaf.
        val_value_t *top =
            check_xpath_for_target_instance(X(c.path), FALSE, c.configonly, TRUE, &targobj, &targval, &res);
        EXPECT_EQ(res, c.status) << c.path << ": " << log.text();
        if (c.status == NO_ERR) {
            ASSERT_NE(top, nullptr) << c.path;
            EXPECT_EQ(S(top->name), "top");
            ASSERT_NE(targval, nullptr) << c.path;
            EXPECT_EQ(S(targval->name), c.target);
        } else {
            EXPECT_EQ(top, nullptr);
            EXPECT_NE(log.text().find("is not a config=true node"), std::string::npos) << log.text();
        }
        // Frees the whole tree through its root; targval lies inside it, so it is not freed
        // separately and must not be used after this. On the refused row the pointer is null.
        val_free_value(top);
    }
    // The opposite starting value from the loop: the path below ends in a prefix with no name, and
    // the status must be changed to an error by the call itself.
    status_t res = NO_ERR;
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    // Keeps the expected complaint out of the test's output; its wording is not examined.
    LogCapture log(LOG_DEBUG_NONE);
    EXPECT_EQ(check_xpath_for_target_instance(X("/ut:top/ut:"), FALSE, FALSE, TRUE, &targobj, &targval, &res),
              nullptr);
    EXPECT_NE(res, NO_ERR);
}

TEST_F(Utils, ModeTestsFollowTheSettings) {
    // A reference to the engine's own record, because the three mode functions take no arguments
    // and read their settings from there.
    quarn_vars_t &vars = *get_quarn_vars();
    const quarn_vars_t saved = vars;
    const struct {
        uint32_t mode;
        boolean batch, enable, restrict;
        boolean interactive, use_enable, use_restrict;
    } cases[] = {
        {1, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE},
        {1, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE},
        {2, FALSE, TRUE, FALSE, TRUE, TRUE, FALSE},
        {2, TRUE, FALSE, TRUE, FALSE, FALSE, TRUE},
    };
    // In mode 1 the enable and restrict flags have no effect, as the first row shows with both
    // set. In mode 2 each follows its own flag, and the last row keeps restrict on although batch
    // mode is on. Interactive is simply the reverse of batch in all four rows.
    for (const auto &c : cases) {
        vars.program_mode = c.mode;
        vars.batch_mode = c.batch;
        vars.with_enable_mode = c.enable;
        vars.restrict_edit_mode = c.restrict;
        EXPECT_EQ(interactive_mode(), c.interactive);
        EXPECT_EQ(use_enable_mode(), c.use_enable);
        EXPECT_EQ(use_restrict_edit_mode(), c.use_restrict);
    }
    // Only the four fields the loop wrote are restored, so the engine is stopped with the settings
    // it was started with.
    vars.program_mode = saved.program_mode;
    vars.batch_mode = saved.batch_mode;
    vars.with_enable_mode = saved.with_enable_mode;
    vars.restrict_edit_mode = saved.restrict_edit_mode;
}

TEST_F(Utils, CompletionStateMovesBetweenKinds) {
    completion_state_t state;
    // The structure is uninitialised stack memory until this call; its queues cannot be used
    // before it.
    initialize_completion_state(&state);
    EXPECT_TRUE(dlq_isEmpty(&state.candidateQ));
    // An empty back pointer is enough here, as the test only needs each queue to hold a record
    // that the next call must remove.
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &state.candidateQ);
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &state.valueQ);
    // Works on a state already in use: it empties both queues, takes the server, and derives
    // value_filling from the kind passed.
    init_completion_state(&state, server_, QRN_COMPLETION_VALUE);
    EXPECT_TRUE(dlq_isEmpty(&state.candidateQ));
    EXPECT_TRUE(dlq_isEmpty(&state.valueQ));
    EXPECT_TRUE(state.value_filling);
    EXPECT_EQ(state.server_cb, server_);
    qmx_module_t *evu = qmx_find_module(X("ravav-evu"), nullptr);
    ASSERT_NE(evu, nullptr);
    obj_template_t *connect = obj_find_template_top(evu, X("ravav-evu"), X("connect"));
    ASSERT_NE(connect, nullptr);
    // Given the connect operation, the call also looks up its "input" child and keeps it in
    // cmdinput, so the caller passes only the operation.
    set_completion_state(&state, connect, nullptr, QRN_COMPLETION_COMMAND);
    EXPECT_FALSE(state.value_filling);
    EXPECT_EQ(state.cmdobj, connect);
    ASSERT_NE(state.cmdinput, nullptr);
    EXPECT_EQ(S(obj_get_name(state.cmdinput)), "input");
    set_completion_state(&state, connect, nullptr, QRN_COMPLETION_VALUE);
    EXPECT_TRUE(state.value_filling);
    // Forgets the command and returns the kind to COMMAND, yet value_filling stays on from the
    // call above. The kind and the flag can therefore disagree after a reset.
    reset_completion_state(&state);
    EXPECT_EQ(state.cmdobj, nullptr);
    EXPECT_EQ(state.kind, QRN_COMPLETION_COMMAND);
    EXPECT_TRUE(state.value_filling) << "the reset leaves the hooks alone";
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &state.valueQ);
    // Unlike the reset, this also turns value_filling off and empties the queue.
    clean_completion_state(&state);
    EXPECT_FALSE(state.value_filling);
    EXPECT_TRUE(dlq_isEmpty(&state.valueQ));
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &state.candidateQ);
    // The state itself lives on the stack, so only what hangs from it is released.
    free_completion_state(&state);
    EXPECT_TRUE(dlq_isEmpty(&state.candidateQ));
}

TEST_F(Utils, RawLinesKeepTheTextBetweenTheBlanks) {
    const struct {
        const char *text;
        const char *line;
    } cases[] = {{"  get-config source=running \t\n", "get-config source=running"}, {"x", "x"}, {" \t ", ""}};
    // Blanks are cut at both ends only: the first text loses two leading and three trailing
    // characters and keeps the space before "source". A text of blanks gives an empty line, not a
    // null result.
    for (const auto &c : cases) {
        rawline_t *raw = new_rawline(X(c.text));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(S(raw->line), c.line);
        free_rawline(raw);
    }
    LogCapture quiet(LOG_DEBUG_NONE);
    // Null input gives a null line, and the release function accepts null, so a caller may free
    // the result without testing it.
    EXPECT_EQ(new_rawline(nullptr), nullptr);
    free_rawline(nullptr);
}

TEST_F(Utils, AMissingParameterIsCopiedOnce) {
    val_value_t *src = val_new_value();
    val_value_t *dest = val_new_value();
    val_init_from_template(src, qmx_get_gen_struct());
    val_init_from_template(dest, qmx_get_gen_struct());
    val_add_child(val_make_string(0, X("leaf"), X("from-src")), src);
    obj_template_t *strobj = qmx_get_gen_string();
    // The generic string object names the child the copy looks for.
    val_value_t *child = val_get_first_child(src);
    // The child now has the string object but still carries the name "leaf". The first copy finds
    // nothing, which shows that the match goes by the value's name and not by its object.
    child->obj = strobj;
    // Finding nothing to copy is not an error; the status alone does not tell whether dest
    // changed.
    EXPECT_EQ(copy_missing_parm(src, dest, strobj), NO_ERR);
    EXPECT_EQ(val_get_child_count(dest), 0u) << "the names differ: nothing matches";
    val_set_name(child, obj_get_name(strobj), xml_strlen(obj_get_name(strobj)));
    EXPECT_EQ(copy_missing_parm(src, dest, strobj), NO_ERR);
    EXPECT_EQ(val_get_child_count(dest), 1u);
    EXPECT_EQ(copy_missing_parm(src, dest, strobj), NO_ERR);
    EXPECT_EQ(val_get_child_count(dest), 1u) << "present already";
    val_value_t *leaf = val_make_string(0, X("x"), X("y"));
    // The source must be able to hold children; a plain string value is refused.
    EXPECT_EQ(copy_missing_parm(leaf, dest, strobj), ERR_INVALID_VALUE);
    val_free_value(leaf);
    // Both trees are freed in full, so the child added to dest has to be a copy of its own and not
    // the one src holds.
    val_free_value(src);
    val_free_value(dest);
}

// A session whose connection went: the request is refused with the drop message and its value
// freed (the leak check would see it otherwise); missing arguments free it too.
TEST_F(Utils, ARequestOnADroppedSessionIsRefusedAndItsValueFreed) {
    qmx_module_t *riro = get_netconf_mod(server_, session_);
    ASSERT_NE(riro, nullptr);
    obj_template_t *rpc = nullptr;
    // Walks the module's top-level definitions by name to find the operation's object, which the
    // send functions need beside the value.
    for (auto *obj = dlq_firstRec<obj_template_t>(&riro->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (S(obj_get_name(obj)) == "get-config") {
            rpc = obj;
        }
    }
    ASSERT_NE(rpc, nullptr);
    session_cb_t *record = new_session_cb(server_, nullptr);
    ASSERT_NE(record, nullptr);
    // The record claims an idle connection under a session id with no live session behind it, so
    // the refusal cannot come from the record's state.
    record->mgr_sid = 4242;
    record->state = MGR_IO_ST_CONN_IDLE;
    {
        LogCapture log(LOG_DEBUG_ERROR);
        // The value is handed over even when the call fails; the test keeps no pointer to it. That
        // is why each call below builds a fresh one.
        EXPECT_EQ(send_rpc_request_ex(server_, record, rpc, val_make_string(0, X("get-config"), X(""))),
                  ERR_OPERATION_FAILED);
        EXPECT_NE(log.text().find("\nError: session has been dropped by the server\n"), std::string::npos)
            << log.text();
    }
    EXPECT_EQ(session_cb_get_state(record), MGR_IO_ST_CONN_IDLE);
    LogCapture quiet(LOG_DEBUG_NONE);
    // The short form takes no server argument and must refuse in the same way.
    EXPECT_EQ(send_rpc_request(record, rpc, val_make_string(0, X("get-config"), X(""))),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(send_rpc_request_ex(server_, nullptr, rpc, val_make_string(0, X("x"), X(""))),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(send_rpc_request_ex(server_, record, nullptr, val_make_string(0, X("x"), X(""))),
              ERR_MISSING_PARAMETER);
    free_session_cb(record);
}

TEST_F(Utils, PasswordLeavesAreMaskedInACopy) {
    qmx_module_t *evu = qmx_find_module(X("ravav-evu"), nullptr);
    ASSERT_NE(evu, nullptr);
    val_value_t *valset = nullptr;
    for (auto *obj = dlq_firstRec<obj_template_t>(&evu->datadefQ); obj && !valset; obj = dlq_nextRec(obj)) {
        if (S(obj_get_name(obj)) == "connect") {
            obj_template_t *input = obj_find_child(obj, X("ravav-evu"), X("input"));
            ASSERT_NE(input, nullptr);
            valset = val_new_value();
            val_init_from_template(valset, input);
            // Both leaves get the same text, so a difference in the copy can come only from which
            // leaf it is.
            for (const char *name : {"password", "user"}) {
                obj_template_t *leafobj = obj_find_child(input, X("ravav-evu"), X(name));
                ASSERT_NE(leafobj, nullptr) << name;
                val_value_t *leaf = val_new_value();
                val_init_from_template(leaf, leafobj);
                ASSERT_EQ(val_set_simval_obj(leaf, leafobj, X("s3cret")), NO_ERR);
                val_add_child(leaf, valset);
            }
        }
    }
    ASSERT_NE(valset, nullptr);
    val_value_t *masked = quarn_masked_value(valset);
    ASSERT_NE(masked, nullptr);
    // The mask has four characters for a text of six, so it does not give away the length.
    EXPECT_EQ(S(val_find_child(masked, X("ravav-evu"), X("password"))->v.str), "****");
    EXPECT_EQ(S(val_find_child(masked, X("ravav-evu"), X("user"))->v.str), "s3cret");
    EXPECT_EQ(S(val_find_child(valset, X("ravav-evu"), X("password"))->v.str), "s3cret")
        << "the original stays";
    // The masked value is a separate tree and the caller's to free, apart from the original.
    val_free_value(masked);
    val_free_value(valset);
}

}  // namespace
