// The retrieval commands on a RESTCONF session, typed as lines against tests/peers/http_peer.py,
// which records the path and query of each request: sget reads the target's resource with
// "content=all" first and the depth term last, sget-config leaves the content term out, and
// the NETCONF-only rawrpc sends nothing. The GET's path and query also come from
// make_get_http_path, checked here over both HTTP protocols.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "quarn_get.h"
#include "quarn_http.h"
#include "quarn_ses_util.h"
#include "quarn_show.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_query.h"
#include "val_set.h"

namespace {

using api_test::failure_of;
using tesk::RestconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

const char *MODULE_TM = R"(module tm {
  yang-version 1.1;
  namespace "urn:example:top";
  prefix tm;
  container top {
    leaf name { type string; }
  }
  container counters {
    config false;
    leaf in { type uint32; }
  }
  container items {
    list item {
      key id;
      leaf id { type string; }
      leaf v { type string; }
    }
  }
}
)";

// The requests the peer recorded so far.
size_t recorded_count(const std::string &folder) {
    size_t count = 0;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            count += name.size() > 5 && name.compare(name.size() - 5, 5, ".head") == 0;
        }
        ::closedir(dir);
    }
    return count;
}

class GetHttp : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("tm.yang"), MODULE_TM);
        {
            auto lock = api_lock();
            ASSERT_EQ(qmxmod_load_module(X(dir_.file("tm.yang").c_str()), nullptr, nullptr, &tm_), NO_ERR);
        }
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
        peer_ = std::make_unique<tesk_test::PeerProcess>(
            std::vector<std::string>{"python3", script, "serve", records_});
        ASSERT_NE(peer_->port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring("127.0.0.1"), peer_->port());
        factory.tcpTransport();
        const auto [status, text] = failure_of([&] { session_ = Session(factory); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // The line's status and log, and what the peer recorded for it: path and query of the
    // one request it sent ("<none>" when it sent none, "<more>" when it sent several).
    std::tuple<status_t, std::string, std::string, std::string> run(const std::string &line,
                                                                    log_debug_t level = LOG_DEBUG_ERROR) {
        return recorded(
            [&] {
                Session::reply_t *reply = nullptr;
                const status_t status =
                    failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); }).first;
                Session::freeReply(reply);
                return status;
            },
            level);
    }
    // The same for a call into the engine with the Session's record, under the API lock; the
    // peer's answer is awaited through the record's state.
    template <typename Fn>
    std::tuple<status_t, std::string, std::string, std::string> run_engine(Fn fn) {
        return recorded(
            [&] {
                session_cb_t *record = static_cast<session_cb_t *>(session_.data()->mscb->engine_scb);
                status_t status = NO_ERR;
                {
                    auto lock = api_lock();
                    status = fn(record);
                }
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (std::chrono::steady_clock::now() < deadline) {
                    {
                        auto lock = api_lock();
                        if (session_cb_get_state(record) == MGR_IO_ST_CONN_IDLE) {
                            break;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return status;
            },
            LOG_DEBUG_ERROR);
    }
    template <typename Fn>
    std::tuple<status_t, std::string, std::string, std::string> recorded(Fn fn, log_debug_t level) {
        const size_t before = recorded_count(records_);
        LogCapture log(level);
        const status_t status = fn();
        const size_t after = recorded_count(records_);
        if (after == before) {
            return {status, log.text(), "<none>", "<none>"};
        }
        if (after != before + 1) {
            return {status, log.text(), "<more>", "<more>"};
        }
        const std::string n = records_ + "/" + std::to_string(after);
        return {status, log.text(), tesk_test::read_file(n + ".path"), tesk_test::read_file(n + ".query")};
    }

    TempDir dir_;
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerProcess> peer_;
    Session session_;
    qmx_module_t *tm_ = nullptr;
};

TEST_F(GetHttp, SgetReadsTheTargetsResourceWithItsQueryTerms) {
    const struct {
        const char *line;
        const char *path;
        const char *query;
    } cases[] = {
        {"sget /top depth=2", "/restconf/data/tm:top", "content\tall\ndepth\t2\n"},
        {"sget /top", "/restconf/data/tm:top", "content\tall\n"},
        {"sget /top with-defaults=trim depth=unbounded", "/restconf/data/tm:top",
         "content\tall\nwith-defaults\ttrim\ndepth\tunbounded\n"},
        {"sget /counters", "/restconf/data/tm:counters", "content\tall\n"},
        {"sget-config /top source=running", "/restconf/data/tm:top", ""},
        {"sget-config /top source=running depth=3", "/restconf/data/tm:top", "depth\t3\n"},
        // A key's text stays inside the path: it adds no query term of its own.
        {"sget \"/tm:items/tm:item[tm:id='a&depth=9?x/y']\"", "/restconf/data/tm:items/item=a&depth=9?x/y",
         "content\tall\n"},
        {"sget urltarget=/tm:items/item=a%2Fb", "/restconf/data/tm:items/item=a/b", "content\tall\n"},
        // Only running is a RESTCONF resource: another datastore is read with <get-config>.
        {"sget-config /top source=candidate", "/restconf/operations/ietf-netconf:get-config", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto [status, log, path, query] = run(c.line);
        EXPECT_EQ(status, NO_ERR) << log;
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
}

// The engine's general GET goes out with the engine's reply handler: its answer returns the
// record to conn-idle as every command's does (no later line waits out a time-out).
TEST_F(GetHttp, AGeneralGetIsAnsweredThroughTheEnginesReplyHandler) {
    session_cb_t *record = static_cast<session_cb_t *>(session_.data()->mscb->engine_scb);
    const auto [status, log, path, query] = run_engine([](session_cb_t *rec) {
        return send_http_get(rec, mgr_ses_get_scb(rec->mgr_sid), "/data/tm:top?depth=1", qmx_get_gen_root(),
                             nullptr, 60);
    });
    EXPECT_EQ(status, NO_ERR) << log;
    EXPECT_EQ(path, "/restconf/data/tm:top");
    EXPECT_EQ(query, "depth\t1\n");
    auto lock = api_lock();
    EXPECT_EQ(session_cb_get_state(record), MGR_IO_ST_CONN_IDLE);
    EXPECT_FALSE(record->timed_out);
}

// A datastore other than running is no RESTCONF resource: <get-config> reads it, and says so.
TEST_F(GetHttp, SgetConfigOfCandidateSaysItUsesGetConfig) {
    const auto [status, log, path, query] = run("sget-config /top source=candidate", LOG_DEBUG_DEBUG);
    EXPECT_EQ(status, NO_ERR) << log;
    EXPECT_EQ(path, "/restconf/operations/ietf-netconf:get-config");
    EXPECT_NE(log.find("\nUsing <get-config instead of GET to access 'candidate' datastore"),
              std::string::npos)
        << log;
    const std::string running_log = std::get<1>(run("sget-config /top source=running", LOG_DEBUG_DEBUG));
    EXPECT_EQ(running_log.find("Using <get-config"), std::string::npos) << running_log;
}

// The show command's datastore retrieval on RESTCONF: the data resource, except intended,
// which RESTCONF cannot read whether or not the session sees ietf-netconf-nmda.
TEST_F(GetHttp, ADatastoreIsReadAsTheDataResource) {
    const struct {
        bool nmda;
        uint32_t datastore;
        status_t status;
        const char *path;
        const char *logged;
    } cases[] = {
        {false, QRN_NMDA_NONE, NO_ERR, "/restconf/data", ""},
        {false, QRN_NMDA_OPERATIONAL, NO_ERR, "/restconf/data", ""},
        {false, QRN_NMDA_INTENDED, ERR_OPERATION_NOT_SUPPORTED, "<none>",
         "\nError: NMDA <get-data> operation not supported by this server"},
        {true, QRN_NMDA_RUNNING, NO_ERR, "/restconf/data", ""},
        {true, QRN_NMDA_INTENDED, ERR_OPERATION_NOT_SUPPORTED, "<none>",
         "\nError: RESTCONF NMDA not supported"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.datastore) + (c.nmda ? " with ietf-netconf-nmda" : ""));
        if (c.nmda) {
            auto lock = api_lock();
            if (!qmx_find_module(X("ietf-netconf-nmda"), nullptr)) {
                tesk_test::write_file(dir_.file("nmda.yang"),
                                      "module ietf-netconf-nmda { yang-version 1.1; namespace "
                                      "\"urn:ietf:params:xml:ns:yang:ietf-netconf-nmda\"; prefix ncds; }\n");
                qmx_module_t *mod = nullptr;
                ASSERT_EQ(qmxmod_load_module(X(dir_.file("nmda.yang").c_str()), nullptr, nullptr, &mod),
                          NO_ERR);
            }
        }
        const auto [status, log, path, query] = run_engine([&](session_cb_t *record) {
            return send_datastore_get(record->server_cb, record, nullptr, c.datastore);
        });
        EXPECT_EQ(status, c.status) << log;
        EXPECT_EQ(path, c.path);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A RESTCONF server has no <get-config>: the running report without a copy reads the data
// resource, as the datastore retrieval does.
TEST_F(GetHttp, TheRunningReportReadsTheDataResource) {
    const auto [status, log, path, query] =
        run_engine([](session_cb_t *record) { return do_show_running(record->server_cb, record, nullptr); });
    EXPECT_EQ(status, NO_ERR) << log;
    EXPECT_EQ(path, "/restconf/data");
}

TEST_F(GetHttp, RawrpcIsRefusedOnRestconf) {
    const auto [status, log, path, query] = run("rawrpc rpc='<rpc><get/></rpc>'");
    EXPECT_EQ(status, ERR_OPERATION_NOT_SUPPORTED) << log;
    EXPECT_NE(log.find("\nError: protocol not supported\n"), std::string::npos) << log;
    EXPECT_EQ(path, "<none>");
}

// The path and query by protocol: YANG-API asks "config=false" only for a configuration target
// read whole; RESTCONF "content=all" unless configuration only, then with-defaults; the depth
// term last, unless the depth was set by default.
TEST_F(GetHttp, TheGetPathByProtocol) {
    auto lock = api_lock();
    obj_template_t *top = qmx_find_object(tm_, X("top"));
    obj_template_t *counters = qmx_find_object(tm_, X("counters"));
    qmx_module_t *quarn = qmx_find_module(X("ravav-evu"), nullptr);
    obj_template_t *sget = quarn ? obj_find_template_top(quarn, X("ravav-evu"), X("sget")) : nullptr;
    obj_template_t *input = sget ? obj_find_child(sget, X("ravav-evu"), X("input")) : nullptr;
    obj_template_t *depth_obj = input ? obj_find_child(input, X("ravav-evu"), X("depth")) : nullptr;
    ASSERT_TRUE(top && counters && depth_obj);
    auto node = [](obj_template_t *obj) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        return val;
    };
    status_t res = NO_ERR;
    val_value_t *top_val = node(top);
    val_value_t *counters_val = node(counters);
    val_value_t *depth = val_make_simval_obj(depth_obj, X("4"), &res);
    val_value_t *default_depth = val_make_simval_obj(depth_obj, X("9"), &res);
    ASSERT_TRUE(depth && default_depth);
    val_set_by_default_flag(default_depth);
    const struct {
        const char *what;
        ses_protocol_t protocol;
        const val_value_t *content;
        boolean config_only;
        uint32_t with_defaults;
        const val_value_t *depth;
        status_t status;
        const char *path;
    } cases[] = {
        {"restconf root", QMX_PROTO_RESTCONF, nullptr, FALSE, 0, nullptr, NO_ERR, "/data?content=all"},
        {"restconf node", QMX_PROTO_RESTCONF, top_val, FALSE, 0, depth, NO_ERR,
         "/data/tm:top?content=all&depth=4"},
        {"restconf config", QMX_PROTO_RESTCONF, top_val, TRUE, 0, depth, NO_ERR, "/data/tm:top?depth=4"},
        {"restconf config alone", QMX_PROTO_RESTCONF, top_val, TRUE, 0, nullptr, NO_ERR, "/data/tm:top"},
        {"restconf defaults", QMX_PROTO_RESTCONF, top_val, FALSE, 2, depth, NO_ERR,
         "/data/tm:top?content=all&with-defaults=report-all-tagged&depth=4"},
        {"restconf default depth", QMX_PROTO_RESTCONF, top_val, FALSE, 0, default_depth, NO_ERR,
         "/data/tm:top?content=all"},
        {"yang-api config node", QMX_PROTO_YANGAPI, top_val, FALSE, 3, depth, NO_ERR,
         "/datastore/top?config=false&depth=4"},
        {"yang-api state node", QMX_PROTO_YANGAPI, counters_val, FALSE, 0, nullptr, NO_ERR,
         "/datastore/counters"},
        {"yang-api config only", QMX_PROTO_YANGAPI, top_val, TRUE, 0, nullptr, NO_ERR, "/datastore/top"},
        {"netconf", QMX_PROTO_NETCONF11, top_val, FALSE, 0, nullptr, ERR_OPERATION_FAILED, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path;
        EXPECT_EQ(make_get_http_path(c.protocol, c.content, c.config_only, c.with_defaults, c.depth, &path),
                  c.status);
        EXPECT_EQ(path, c.path);
    }
    for (val_value_t *val : {top_val, counters_val, depth, default_depth}) {
        val_free_value(val);
    }
}

}  // namespace
