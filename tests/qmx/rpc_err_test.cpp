// rpc-error records: the error-tag and severity names, the fallback record handed out when
// memory runs out, freeing records and their error-info entries, and the printed form.

#include "rpc_err.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "rpc.h"
#include "rpc_err_dump.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_msg.h"
#include "xml_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Every tag's name reads back as that tag, and no two tags share a name.
TEST(RpcErrTags, EveryNameReadsBack) {
    // insert reports false in its second member when the name was already there, which is how a
    // shared name shows up.
    std::set<std::string> seen;
    for (uint32_t i = 0; i < RPC_ERR_TAG_COUNT; ++i) {
        const std::string name = S(rpc_err_get_errtag(static_cast<rpc_err_t>(i)));
        EXPECT_FALSE(name.empty()) << i;
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_EQ(rpc_err_get_errtag_enum(X(name.c_str())), i) << name;
    }
}

// The wire names of the tags at both ends and of a few between, and texts that only look alike.
TEST(RpcErrTags, WireNames) {
    const struct {
        rpc_err_t tag;
        const char *name;
    } cases[] = {
        {RPC_ERR_NONE, "none"},
        {RPC_ERR_IN_USE, "in-use"},
        {RPC_ERR_UNKNOWN_NAMESPACE, "unknown-namespace"},
        {RPC_ERR_OPERATION_NOT_SUPPORTED, "operation-not-supported"},
        {RPC_ERR_MALFORMED_MESSAGE, "malformed-message"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(S(rpc_err_get_errtag(c.tag)), c.name);
        EXPECT_EQ(rpc_err_get_errtag_enum(X(c.name)), c.tag) << c.name;
    }
    // The match is exact over the entire text: case, underscore for hyphen, a trailing space and
    // an extra character each defeat it. An unmatched name gives the same value as "none", so
    // callers cannot tell the two apart by the result.
    for (const char *near : {"in_use", "In-Use", "in-use ", "", "malformed-message-"}) {
        EXPECT_EQ(rpc_err_get_errtag_enum(X(near)), RPC_ERR_NONE) << near;
    }
}

// The error count is cumulative. The bad tag makes it 1, the null name 2, the two valid severities
// leave it at 2, and the last two calls make it 4.
TEST(RpcErrTags, OutOfTableIsAnInternalError) {
    obj_build::InternalErrors errs;
    EXPECT_EQ(S(rpc_err_get_errtag(static_cast<rpc_err_t>(21))), "none");
    EXPECT_EQ(errs.count(), 1u);
    EXPECT_TRUE(errs.names("rpc_err_get_errtag"));
    EXPECT_EQ(rpc_err_get_errtag_enum(nullptr), RPC_ERR_NONE);
    EXPECT_EQ(errs.count(), 2u);
    EXPECT_EQ(S(rpc_err_get_severity(RPC_ERR_SEV_WARNING)), "warning");
    EXPECT_EQ(S(rpc_err_get_severity(RPC_ERR_SEV_ERROR)), "error");
    EXPECT_EQ(errs.count(), 2u);
    // Although it is a declared severity, RPC_ERR_SEV_NONE has no printable name and is reported
    // as an internal error, like the out-of-range 3.
    EXPECT_EQ(S(rpc_err_get_severity(RPC_ERR_SEV_NONE)), "");
    EXPECT_EQ(S(rpc_err_get_severity(static_cast<rpc_err_sev_t>(3))), "");
    EXPECT_EQ(errs.count(), 4u);
}

TEST(RpcReplyTypes, Names) {
    const char *names[] = {"none", "ok", "error", "data"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(S(rpc_msg_get_reply_type(static_cast<rpc_reply_type_t>(i))), names[i]);
    }
    // Created after the valid lookups, so it counts just the out-of-range one.
    obj_build::InternalErrors errs;
    EXPECT_EQ(S(rpc_msg_get_reply_type(static_cast<rpc_reply_type_t>(4))), "none");
    EXPECT_EQ(errs.count(), 1u);
}

// With the heap exhausted one record can still be had, so the failure can be reported; a
// second one cannot while the first is held, and freeing the first makes it available again.
TEST(RpcErrRecords, FallbackRecordWhenMemoryRunsOut) {
    tesk_test::AllocBalance balance;
    // Makes allocation fail from the very first request, so a record obtained now cannot come from
    // the heap.
    qmx_mem_fail_after(0);
    rpc_err_rec_t *first = rpc_err_new_record();
    rpc_err_rec_t *second = rpc_err_new_record();
    // Switched off before the assertions, so that a failed one cannot leave allocation broken for
    // the tests that follow.
    qmx_mem_fail_off();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&first->error_info));

    // The fallback record is given heap contents. Freeing it must release the message and the info
    // entry, although the record itself is kept for reuse.
    first->error_res = ERR_INT_MALLOC_FAILED;
    first->error_message = xml_strdup(X("out of memory"));
    dlq_enque(&rpc_err_new_info()->qhdr, &first->error_info);
    rpc_err_free_record(first);

    qmx_mem_fail_after(0);
    rpc_err_rec_t *third = rpc_err_new_record();
    qmx_mem_fail_off();
    // The same address shows that the record was handed back, and the cleared fields below show
    // that nothing of its first use survived.
    ASSERT_EQ(third, first);
    EXPECT_EQ(third->error_res, NO_ERR);
    EXPECT_EQ(third->error_message, nullptr);

    // a heap record beside the fallback one in one queue
    rpc_err_rec_t *heap = rpc_err_new_record();
    // While memory is available a new record comes from the heap, even with the fallback one still
    // in use.
    ASSERT_NE(heap, nullptr);
    EXPECT_NE(heap, third);
    dlq_hdr_t errQ;
    dlq_createSQue(&errQ);
    dlq_enque(&third->qhdr, &errQ);
    dlq_enque(&heap->qhdr, &errQ);
    // One call has to handle both kinds: the heap record is released, the fallback record only
    // emptied and marked available.
    rpc_err_free_recordQ(&errQ);
    EXPECT_TRUE(dlq_isEmpty(&errQ));

    qmx_mem_fail_after(0);
    rpc_err_rec_t *again = rpc_err_new_record();
    qmx_mem_fail_off();
    EXPECT_EQ(again, first) << "the queue free gave the fallback record back";
    // Gives the fallback record back for later tests, since it outlives this one.
    rpc_err_free_record(again);
}

TEST(RpcErrRecords, CleanEmptiesTheRecordInPlace) {
    tesk_test::AllocBalance balance;
    // The record lives on the stack, so cleaning may free what it holds but not the record.
    rpc_err_rec_t err;
    rpc_err_init_record(&err);
    err.error_res = ERR_INVALID_VALUE;
    err.error_tag = RPC_ERR_INVALID_VALUE;
    err.error_severity = RPC_ERR_SEV_ERROR;
    // The tag name and the language below are borrowed text, not copies made for this record.
    // Cleaning must set them to null without freeing them, unlike the three strings made with
    // xml_strdup.
    err.error_tag_name = rpc_err_get_errtag(RPC_ERR_INVALID_VALUE);
    err.error_app_tag = xml_strdup(X("tag"));
    err.error_path = xml_strdup(X("/a"));
    err.error_message = xml_strdup(X("bad"));
    err.error_message_lang = X("en");
    rpc_err_info_t *text = rpc_err_new_info();
    text->dname = xml_strdup(X("bad-element"));
    // name points at the same text as dname, and v.strval further down at the same text as dval.
    // The d-members are the owning ones; freeing through both pointers would release the text
    // twice.
    text->name = text->dname;
    text->val_btype = QMX_BT_STRING;
    text->dval = xml_strdup(X("x"));
    text->v.strval = text->dval;
    dlq_enque(&text->qhdr, &err.error_info);
    rpc_err_info_t *tree = rpc_err_new_info();
    // For a container type the value tree in v.cpxval is owned by the entry, so the type decides
    // what has to be freed.
    tree->val_btype = QMX_BT_CONTAINER;
    tree->v.cpxval = val_new_value();
    dlq_enque(&tree->qhdr, &err.error_info);
    rpc_err_info_t *node = rpc_err_new_info();
    // val_node is a separate owned value, released even though no type or name is set on this
    // entry.
    node->val_node = val_new_value();
    dlq_enque(&node->qhdr, &err.error_info);

    rpc_err_clean_record(&err);
    EXPECT_EQ(err.error_res, NO_ERR);
    EXPECT_EQ(err.error_tag, RPC_ERR_NONE);
    EXPECT_EQ(err.error_severity, RPC_ERR_SEV_NONE);
    EXPECT_EQ(err.error_tag_name, nullptr);
    EXPECT_EQ(err.error_app_tag, nullptr);
    EXPECT_EQ(err.error_path, nullptr);
    EXPECT_EQ(err.error_message, nullptr);
    EXPECT_EQ(err.error_message_lang, nullptr);
    EXPECT_TRUE(dlq_isEmpty(&err.error_info));
}

// Builds one fully filled record with four info entries, which the tests print in different ways.
// The registries are started before the record is filled, because the namespace id is asked for
// there, and stopped only after the record has been cleaned.
class RpcErrDump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        rpc_err_init_record(&err_);
        err_.error_res = ERR_INVALID_VALUE;
        err_.error_type = QMX_LAYER_CONTENT;
        err_.error_tag = RPC_ERR_INVALID_VALUE;
        err_.error_tag_name = rpc_err_get_errtag(RPC_ERR_INVALID_VALUE);
        err_.error_severity = RPC_ERR_SEV_ERROR;
        err_.error_app_tag = xml_strdup(X("too-long"));
        err_.error_path = xml_strdup(X("/top/x"));
        err_.error_message_lang = X("en");
        err_.error_message = xml_strdup(X("value too long"));
        // The names and string values are literals, so dname and dval stay unset and cleaning the
        // record has no text of these entries to free.
        add_info("bad-value", QMX_BT_STRING)->v.strval = X("abc");
        rpc_err_info_t *qname = add_info("bad-namespace", QMX_BT_STRING);
        // Marks the value as a qualified name, so it is printed with the prefix registered for
        // val_nsid in front.
        qname->isqname = true;
        qname->val_nsid = xmlns_nc_id();
        qname->v.strval = X("rpc");
        add_info("limit", QMX_BT_INT32)->v.numval.i = 42;
        add_info("state", QMX_BT_ENUM)->v.strval = X("down");
    }
    void TearDown() override {
        rpc_err_clean_record(&err_);
        tesk_test::stop_registries();
    }
    // The entry is already queued, and so owned by the record, when it is returned. The caller
    // only fills in the value member that fits the given type.
    rpc_err_info_t *add_info(const char *name, qmx_btype_t btyp) {
        rpc_err_info_t *info = rpc_err_new_info();
        info->name = X(name);
        info->val_btype = btyp;
        dlq_enque(&info->qhdr, &err_.error_info);
        return info;
    }
    tesk_test::AllocBalance balance_;
    rpc_err_rec_t err_{};
};

TEST_F(RpcErrDump, RecordToTheLog) {
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    rpc_err_dump_record(&err_, LOG_DEBUG_INFO, false);
    // The info entries are expected in the order they were queued. The namespace prefix is looked
    // up rather than written out, so the test does not depend on its spelling.
    const std::string want =
        "\nRPC Error 258:\nrpc-error: (258) invalid-value L:application S:error app-tag:too-long "
        "\n  path: /top/x \n  lang: en \n  msg: value too long "
        "\n  error-info: bad-value T:QMX_BT_STRING = abc"
        "\n  error-info: bad-namespace T:QMX_BT_STRING = " +
        S(xmlns_get_ns_prefix(xmlns_nc_id())) +
        ":rpc"
        "\n  error-info: limit T:QMX_BT_INT32 = 42"
        "\n  error-info: state T:QMX_BT_ENUM = down\n";
    EXPECT_EQ(log.text(), want);
}

TEST_F(RpcErrDump, NothingBelowTheLogLevelAndDashesForWhatIsMissing) {
    {
        // The block ends this capture before the next one begins. At warning level the info-level
        // dump must write nothing at all, not even the heading.
        tesk_test::LogCapture log(LOG_DEBUG_WARN);
        rpc_err_dump_record(&err_, LOG_DEBUG_INFO, false);
        EXPECT_EQ(log.text(), "");
    }
    // Only the status and the severity are set. The tag name becomes "--", the layer "none", and
    // the app-tag, path, language, message and info parts are left out.
    rpc_err_rec_t bare;
    rpc_err_init_record(&bare);
    bare.error_res = ERR_OPERATION_FAILED;
    bare.error_severity = RPC_ERR_SEV_WARNING;
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    rpc_err_dump_record(&bare, LOG_DEBUG_INFO, false);
    EXPECT_EQ(log.text(), "\nRPC Error 274:\nrpc-error: (274) -- L:none S:warning \n");
}

TEST_F(RpcErrDump, MessageErrorsToTheLogAndTheAudit) {
    tesk_test::TempDir dir;
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    EXPECT_FALSE(rpc_err_any_errors(&msg));
    // Links the fixture's own record into the message, although a message normally owns and frees
    // what is on its error queue.
    dlq_enque(&err_.qhdr, &msg.errQ);
    EXPECT_TRUE(rpc_err_any_errors(&msg));
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        rpc_err_dump_errors(&msg, LOG_DEBUG_INFO);
        EXPECT_TRUE(log.contains("\nRPC Error 258:")) << log.text();
    }
    const std::string audit = dir.file("audit.log");
    ASSERT_EQ(log_audit_open_internal(audit.c_str(), false, false, false), NO_ERR);
    rpc_err_audit_errors(&msg);
    // The log is closed before the file is read back, so that buffered text has reached it.
    log_audit_close();
    const std::string text = tesk_test::read_file(audit);
    for (const char *part : {"RPC Error 258:", "rpc-error: (258) invalid-value L:application S:error",
                             "msg: value too long", "error-info: limit T:QMX_BT_INT32 = 42"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // Must come before the header is cleaned. Otherwise the record, a fixture member that TearDown
    // still uses, would be freed along with the queue.
    dlq_remove(&err_.qhdr);
    xml_msg_clean_hdr(&msg);
}

TEST(RpcMessages, ErrorDataBelongsToTheMessage) {
    tesk_test::AllocBalance balance;
    rpc_msg_t *msg = rpc_new_msg();
    ASSERT_NE(msg, nullptr);
    rpc_msg_add_error_data(msg, val_new_value());
    rpc_msg_add_error_data(msg, val_new_value());
    EXPECT_EQ(dlq_count(&msg->rpc_errdataQ), 2u);
    obj_build::InternalErrors errs;
    // Each of these calls is one internal error, and the refused null value must not be queued:
    // the count stays at 2.
    rpc_msg_add_error_data(msg, nullptr);
    rpc_msg_add_error_data(nullptr, nullptr);
    EXPECT_EQ(errs.count(), 2u);
    EXPECT_EQ(dlq_count(&msg->rpc_errdataQ), 2u);
    // The message took over both values, so this one call has to release them for the allocations
    // to balance.
    rpc_free_msg(msg);
}

}  // namespace
