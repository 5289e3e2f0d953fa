// RPC output messages, rpc-error records and NMDA parameters: what the writers and the
// message header own and free.

#include "rpc.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "rpc_err.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

TEST(RpcTest, OriginNamesBothWays) {
    const char *names[] = {"none", "intended", "dynamic", "system", "learned", "default", "unknown"};
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(S(qmx_nmda_get_origin_str(static_cast<qmx_nmda_origin_t>(i))), names[i]);
        EXPECT_EQ(qmx_nmda_get_origin_enum(X(names[i])), i == 0 ? 0u : i) << names[i];
    }
    // A value past the last name falls back to "none" instead of reading beyond the table.
    EXPECT_EQ(S(qmx_nmda_get_origin_str(static_cast<qmx_nmda_origin_t>(9))), "none");
    EXPECT_EQ(qmx_nmda_get_origin_enum(X("or:intended")), QMX_NMDA_ORIG_NONE) << "names come without prefix";
    EXPECT_EQ(qmx_nmda_get_origin_enum(nullptr), QMX_NMDA_ORIG_NONE);
}

// Hangs something on each place the message can own: an error with strings and an info entry, a
// data value, a header value and an origin filter. One rpc_free_msg must release all of it.
TEST(RpcTest, OutputMessageOwnsWhatItHolds) {
    tesk_test::AllocBalance balance;
    rpc_msg_t *msg = rpc_new_output_msg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->rpc_in_attrs, nullptr);
    EXPECT_EQ(msg->rpc_top_flag, 1u);
    rpc_err_rec_t *err = rpc_err_new_record();
    err->error_message = xml_strdup(X("bad"));
    err->error_path = xml_strdup(X("/a"));
    rpc_err_info_t *info = rpc_err_new_info();
    info->dval = xml_strdup(X("x"));
    info->val_node = val_new_value();
    dlq_enque(&info->qhdr, &err->error_info);
    dlq_enque(&err->qhdr, &msg->mhdr.errQ);
    dlq_enque(&val_new_value()->qhdr, &msg->rpc_dataQ);
    dlq_enque(&val_new_value()->qhdr, &msg->mhdr.valQ);
    // Creates nmda_params, which the next statement dereferences, so the order matters.
    ASSERT_EQ(xml_msg_set_with_origin(&msg->mhdr), NO_ERR);
    dlq_enque(&qmx_nmda_new_origin_filter(QMX_NMDA_ORIG_LEARNED)->qhdr,
              &msg->mhdr.nmda_params->origin_filterQ);
    rpc_free_msg(msg);
    // Freeing null is allowed and does nothing.
    rpc_free_msg(nullptr);
}

TEST(RpcTest, AllocationFailureLeavesNothing) {
    tesk_test::AllocBalance balance;
    // Fails the first allocation, then the second. In the second round the first block has already
    // been obtained and must be released before null is returned.
    for (uint32_t n = 1; n <= 2; ++n) {
        qmx_mem_fail_nth(n);
        rpc_msg_t *msg = rpc_new_output_msg();
        qmx_mem_fail_off();
        EXPECT_EQ(msg, nullptr) << n;
    }
}

TEST(RpcTest, CleanErrorQueue) {
    tesk_test::AllocBalance balance;
    dlq_hdr_t errQ;
    dlq_createSQue(&errQ);
    for (int i = 0; i < 3; ++i) {
        rpc_err_rec_t *err = rpc_err_new_record();
        // Each record owns a string, so freeing the queue has to clean every record, not merely
        // unlink it.
        err->error_app_tag = xml_strdup(X("tag"));
        dlq_enque(&err->qhdr, &errQ);
    }
    rpc_err_free_recordQ(&errQ);
    EXPECT_TRUE(dlq_isEmpty(&errQ));
}

}  // namespace
