#pragma once
// The started library with the manager's protocol modules (mgr_parse_fixture.h), the reply and
// notification handlers registered, and a manager session on a socket pair: the test reads
// what the session sends on peer() and hands it incoming documents as texts in memory.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mgr.h"
#include "mgr_not.h"
#include "mgr_parse_fixture.h"
#include "mgr_rpc.h"
#include "mgr_startup.h"
#include "mgr_top.h"
#include "obj_module.h"
#include "qmx_mem.h"
#include "ses.h"
#include "top.h"
#include "val_set.h"

namespace mgr_rpc_fixture {

using tesk_test::S;
using tesk_test::X;

// A manager session in state idle, speaking NETCONF 1.0 over one end of a socket pair.
class RpcSession {
public:
    RpcSession() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peer_ = ends[1];
        scb_ = ses_new_scb();
        scb_->fd = ends[0];
        scb_->sid = 11;
        scb_->type = SES_TYP_NORMAL;
        scb_->state = SES_ST_IDLE;
        scb_->protocol = QMX_PROTO_NETCONF10;
        scb_->direct_send = TRUE;
        scb_->mgrcb = mgr_new_scb();
    }
    ~RpcSession() {
        // The manager block's clean-up frees the requests still waiting, and their index.
        mgr_clean_scb(mscb());
        EXPECT_TRUE(dlq_isEmpty(&mscb()->reqQ));
        EXPECT_EQ(mscb()->reqix, nullptr);
        qmx_mem_free(mscb());
        scb_->mgrcb = nullptr;
        ses_free_reader(scb_);
        const int fd = scb_->fd;
        ses_free_scb(scb_);
        close(fd);
        close(peer_);
    }
    RpcSession(const RpcSession &) = delete;
    RpcSession &operator=(const RpcSession &) = delete;

    ses_scb_t *scb() const { return scb_; }
    mgr_scb_t *mscb() const { return static_cast<mgr_scb_t *>(scb_->mgrcb); }
    uint32_t waiting() const { return dlq_count(&mscb()->reqQ); }

    // What the session wrote so far.
    std::string sent() const {
        std::string text;
        char buf[4096];
        pollfd pfd{peer_, POLLIN, 0};
        while (poll(&pfd, 1, 20) == 1) {
            const ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

    // Hands one incoming document to the top-level dispatch.
    boolean receive(const std::string &doc) {
        ses_free_reader(scb_);
        text_ = doc;
        EXPECT_EQ(xml_get_reader_from_buffer(X(text_.c_str()), &scb_->reader), NO_ERR);
        return mgr_top_dispatch_msg(scb_);
    }

private:
    ses_scb_t *scb_ = nullptr;
    int peer_ = -1;
    std::string text_;
};

class MgrRpc : public mgr_parse_fixture::MgrParse {
protected:
    void SetUp() override {
        MgrParse::SetUp();
        ASSERT_EQ(mgr_rpc_init(), NO_ERR);
        ASSERT_EQ(mgr_not_init(), NO_ERR);
    }
    void TearDown() override {
        mgr_not_cleanup();
        mgr_rpc_cleanup();
        MgrParse::TearDown();
    }

    // A request value: a wrapper whose one child is the operation with leaves name=text.
    static val_value_t *op_value(obj_template_t *rpc,
                                 const std::vector<std::pair<std::string, std::string>> &leaves,
                                 bool input_only = false) {
        val_value_t *op = val_new_value();
        val_init_from_template(op, rpc);
        obj_template_t *input = obj_find_child(rpc, obj_get_mod_name(rpc), X("input"));
        for (const auto &[name, text] : leaves) {
            obj_template_t *leaf = obj_find_child(input, obj_get_mod_name(rpc), X(name.c_str()));
            EXPECT_NE(leaf, nullptr) << name;
            status_t res = NO_ERR;
            val_value_t *child = val_make_simval_obj(leaf, X(text.c_str()), &res);
            EXPECT_EQ(res, NO_ERR) << name;
            val_add_child(child, op);
        }
        if (input_only) {
            return op;
        }
        val_value_t *wrapper = val_new_value();
        val_init_from_template(wrapper, qmx_get_gen_struct());
        val_add_child(op, wrapper);
        return wrapper;
    }

    static std::string reply(const std::string &attrs, const std::string &content = "<ok/>") {
        return std::string("<rpc-reply xmlns=\"") + mgr_parse_fixture::NC + "\"" + attrs + ">" + content +
               "</rpc-reply>";
    }
};

}  // namespace mgr_rpc_fixture
