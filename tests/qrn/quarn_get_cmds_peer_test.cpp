// The retrieval and subscription commands typed as lines, against the test peers: the NETCONF
// peer over SSH (its subtree filter keeps the top-level nodes the filter names, so what the
// reply leaves out shows the filter that went; ncclient reads the same data back), and the
// recording HTTP peer for RESTCONF, whose record shows the path and query of each GET. Refused
// lines send nothing: the session's next message-id stays where it was. Subscriptions run against
// the NETCONF peer as the server it plays offers them (the notification capability alone, or
// ietf-subscribed-notifications and ietf-yang-push with chosen features, learnt from its YANG
// library), its record showing each start and stop request.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_search.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "quarn_get.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_subscribe.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::ncclient_python;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "get-Peer-5";

// The engine knows module tm; the peer's store also holds a node of a module it does not.
const char *MODULE_TM = R"(module tm {
  yang-version 1.1;
  namespace "urn:example:top";
  prefix tm;
  container top {
    leaf name { type string; }
    leaf port { type uint16; }
  }
  container counters {
    config false;
    leaf in { type uint32; }
  }
}
)";
// The engine's copy of get-data: the standard module's operation without its with-defaults
// import, whose augments of the base operations the engine's core does not take yet. The peer
// loads the standard module itself.
const char *MODULE_NMDA = R"(module ietf-netconf-nmda {
  yang-version 1.1;
  namespace "urn:ietf:params:xml:ns:yang:ietf-netconf-nmda";
  prefix ncds;
  import ietf-datastores { prefix ds; }
  import ietf-origin { prefix or; }
  revision 2019-01-07;
  rpc get-data {
    input {
      leaf datastore {
        type identityref { base ds:datastore; }
        mandatory true;
      }
      choice filter-spec {
        anydata subtree-filter;
        leaf xpath-filter { type string; }
      }
      leaf config-filter { type boolean; }
      choice origin-filters {
        leaf-list origin-filter { type identityref { base or:origin; } }
        leaf-list negated-origin-filter { type identityref { base or:origin; } }
      }
      leaf max-depth {
        type union {
          type uint16 { range "1..65535"; }
          type enumeration { enum unbounded; }
        }
      }
      leaf with-origin { type empty; }
    }
    output {
      anydata data;
    }
  }
}
)";
const std::string CONFIG =
    "<top xmlns=\"urn:example:top\"><name>get-data</name><port>830</port></top>"
    "<other xmlns=\"urn:example:other\"><name>elsewhere</name></other>";
const std::string STATE = "<counters xmlns=\"urn:example:top\"><in>5</in></counters>";

// ncclient's <get>, with a subtree filter when one is given: each leaf of the reply's data as
// "name=text", one per line, sorted.
const char *NCCLIENT_GET = R"(import sys
from ncclient import manager
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    try:
        reply = m.get(filter=("subtree", sys.argv[3]) if len(sys.argv) > 3 else None)
    except Exception as e:
        print("error:", e)
        sys.exit(0)
    leaves = []
    for node in reply.data_ele.iter():
        if len(node) == 0 and node.text is not None:
            leaves.append(node.tag.split("}")[-1] + "=" + node.text)
    print("\n".join(sorted(leaves)))
)";

// The leaves of a reply's value tree as ncclient's script prints them.
void collect_leaves(const val_value_t *val, std::vector<std::string> *out) {
    const val_value_t *child = val_get_first_child(val);
    if (!child) {
        if (typ_is_string(val->btyp) && val->v.str) {
            out->push_back(tesk_test::S(val->name) + "=" + tesk_test::S(val->v.str));
        } else if (xmlChar *text = val_make_sprintf_string(val)) {
            out->push_back(tesk_test::S(val->name) + "=" + tesk_test::S(text));
            qmx_mem_free(text);
        }
        return;
    }
    for (; child; child = val_get_next_child(child)) {
        collect_leaves(child, out);
    }
}

std::string leaves_of(const val_value_t *reply) {
    std::vector<std::string> leaves;
    const val_value_t *data = reply ? val_find_child(reply, nullptr, X("data")) : nullptr;
    for (const val_value_t *child = data ? val_get_first_child(data) : nullptr; child;
         child = val_get_next_child(child)) {
        collect_leaves(child, &leaves);
    }
    std::sort(leaves.begin(), leaves.end());
    std::string out;
    for (const std::string &leaf : leaves) {
        out += leaf + "\n";
    }
    return out;
}

// What one line did: its status, the reply (when one came) and how many requests went.
struct LineResult {
    status_t status = NO_ERR;
    std::string why;
    std::string leaves;
    std::string text;  // the reply as printed
    bool error = false;
    uint32_t sent = 0;
    std::string log;
};

class GetPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        tesk_test::write_file(dir_.file("state.xml"), STATE);
        tesk_test::write_file(dir_.file("tm.yang"), MODULE_TM);
        auto lock = api_lock();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(dir_.file("tm.yang").c_str()), nullptr, nullptr, &mod), NO_ERR);
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // The peer with these options beside its store and state, and a Session open to it.
    void open(std::vector<std::string> more) {
        more.insert(more.end(), {"--state", dir_.file("state.xml")});
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD, more);
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    void load_nmda() {
        tesk_test::write_file(dir_.file("ietf-netconf-nmda.yang"), MODULE_NMDA);
        auto lock = api_lock();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(dir_.file("ietf-netconf-nmda.yang").c_str()), nullptr, nullptr, &mod),
                  NO_ERR);
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    uint32_t next_id() const {
        auto lock = api_lock();
        return mgr_scb_next_id(session_.data()->mscb);
    }
    LineResult run(const std::string &line, log_debug_t level = LOG_DEBUG_ERROR) {
        LineResult result;
        const uint32_t before = next_id();
        LogCapture log(level);
        Session::reply_t *reply = nullptr;
        std::tie(result.status, result.why) =
            failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); });
        result.log = log.text();
        if (reply) {
            result.error = reply->error;
            result.leaves = leaves_of(reply->value);
            result.text = reply->text.str();
            Session::freeReply(reply);
        }
        result.sent = next_id() - before;
        return result;
    }
    std::string ncclient_get(const std::string &filter) {
        const std::string script = dir_.file("get.py");
        tesk_test::write_file(script, NCCLIENT_GET);
        std::vector<std::string> args{*python_, script, std::to_string(peer_->port()), PASSWORD};
        if (!filter.empty()) {
            args.push_back(filter);
        }
        const auto run = tesk_test::run_program_output(args, std::chrono::seconds(60));
        return run && run->status == 0 ? run->out : std::string("<ncclient failed>");
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
    std::optional<std::string> python_ = ncclient_python();
};

// sget sends one <get> whose subtree filter names the node: the peer leaves the other
// top-level nodes out, and ncclient's get with the same filter reads the same leaves.
TEST_F(GetPeer, SgetSendsASubtreeFilterAndNcclientReadsTheSameData) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    ASSERT_NO_FATAL_FAILURE(open({"--sessions", "8"}));
    const struct {
        const char *line;
        const char *filter;
        const char *expected;
    } cases[] = {
        {"sget /top", "<top xmlns=\"urn:example:top\"/>", "name=get-data\nport=830\n"},
        {"sget target=/counters", "<counters xmlns=\"urn:example:top\"/>", "in=5\n"},
        {"sget urltarget=/tm:counters", "<counters xmlns=\"urn:example:top\"/>", "in=5\n"},
        {"sget /top/name", "<top xmlns=\"urn:example:top\"><name/></top>", "name=get-data\nport=830\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.sent, 1u);
        EXPECT_FALSE(r.error) << r.text;
        EXPECT_EQ(r.leaves, c.expected);
        EXPECT_EQ(ncclient_get(c.filter), r.leaves);
    }
    // Without a filter the peer answers every node: the one the filters left out is there.
    const std::string all = ncclient_get("");
    EXPECT_NE(all.find("name=elsewhere"), std::string::npos) << all;
}

// The xget refusals send nothing; a select sent as it is reads the data.
TEST_F(GetPeer, XgetRefusalsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(open({"--features", "all"}));
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"xget select='/top[name=\"get-data\"]'", ERR_INVALID_VALUE,
         "\nError: select string cannot contain a double quote"},
        {"xget target=/top", ERR_INVALID_VALUE, "\nError: xget content wrong type"},
        // The parameter check finds the source missing before the command runs.
        {"xget-config select=/top", ERR_MISSING_PARAMETER, "source"},
        {"sget-config /top", ERR_MISSING_PARAMETER, "source"},
        {"sget", ERR_MISSING_PARAMETER, "\nError: target or urltarget parameter is missing"},
        {"rawrpc", ERR_MISSING_PARAMETER, "\nError: missing 'rpc' parameter"},
        {"sget /top with-owners", ERR_OPERATION_NOT_SUPPORTED,
         "\nError: server does not support with-owners parameter"},
        {"xget /top with-etag", ERR_OPERATION_NOT_SUPPORTED,
         "\nError: server does not support with-etag parameter"},
        // The depth leaf belongs to the engine's system module, which this session lacks.
        {"sget /top depth=2", ERR_DEFINITION_NOT_FOUND,
         "\nError: send get operation failed (definition not found)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line);
        EXPECT_EQ(r.status, c.status) << r.why << r.log;
        EXPECT_EQ(r.sent, 0u);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
    const LineResult ok = run("xget /tm:top", LOG_DEBUG_DEBUG2);
    EXPECT_EQ(ok.status, NO_ERR) << ok.why << ok.log;
    EXPECT_EQ(ok.sent, 1u);
    EXPECT_NE(ok.leaves.find("name=get-data"), std::string::npos) << ok.leaves;
    // A prefix of the select is declared where the select is.
    EXPECT_NE(ok.log.find("<filter type=\"xpath\" select=\"/tm:top\" xmlns:tm=\"urn:example:top\"/>"),
              std::string::npos)
        << ok.log;
    // A server without the with-defaults capability: the mode is dropped with a warning.
    const LineResult wd = run("xget /top with-defaults=trim", LOG_DEBUG_WARN);
    EXPECT_EQ(wd.status, NO_ERR) << wd.why << wd.log;
    EXPECT_EQ(wd.sent, 1u);
    EXPECT_FALSE(wd.error) << wd.text;
    EXPECT_NE(wd.log.find("\nWarning: 'with-defaults' capability not-supported so parameter ignored"),
              std::string::npos)
        << wd.log;
}

// With the engine's system module the depth and module tags go as its leaves, which the peer,
// not knowing them, refuses by their namespace; a raw request goes as it was typed.
TEST_F(GetPeer, ExtensionLeavesAndRawRequestsReachThePeer) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    {
        auto lock = api_lock();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X("reveradiv-udovuv"), nullptr, nullptr, &mod), NO_ERR);
    }
    const struct {
        const char *line;
        const char *leaf;
    } cases[] = {
        {"sget /top depth=2", "depth 2"},
        {"sget /top module-tag=ietf:routing", "module-tag ietf:routing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line, LOG_DEBUG_DEBUG2);
        EXPECT_EQ(r.status, NO_ERR) << r.why;
        EXPECT_EQ(r.sent, 1u);
        EXPECT_NE(r.log.find(c.leaf), std::string::npos) << r.log;
        EXPECT_TRUE(r.error) << r.text;
        EXPECT_NE(r.text.find("reveradiv-udovuv"), std::string::npos) << r.text;
    }
    // Typed inline, or the whole input from a file: the text goes as it is.
    const std::string file = dir_.file("raw.xml");
    tesk_test::write_file(file,
                          "<rpc message-id=\"raw-2\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                          "<get-config><source><running/></source></get-config></rpc>");
    const struct {
        std::string line;
        const char *id;
    } raws[] = {
        {"rawrpc rpc='<rpc message-id=\"raw-1\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
         "<get-config><source><running/></source></get-config></rpc>'",
         "raw-1"},
        {"rawrpc @" + file, "raw-2"},
    };
    for (const auto &c : raws) {
        SCOPED_TRACE(c.line);
        const LineResult raw = run(c.line, LOG_DEBUG_DEBUG2);
        EXPECT_EQ(raw.status, NO_ERR) << raw.why << raw.log;
        // The reply keeps the request's own message-id, which no Session line waits for: the
        // engine's trace shows it, and the session is free again.
        const std::string reply = std::string("message-id=\"") + c.id +
                                  "\"><data><top xmlns=\"urn:example:top\"><name>get-data</name>";
        EXPECT_NE(raw.log.find(reply), std::string::npos) << raw.log;
        auto lock = api_lock();
        EXPECT_EQ(session_cb_get_state(record()), MGR_IO_ST_CONN_IDLE);
    }
}

// The -config and -data forms on a server with :xpath and NMDA: each sends one request whose
// filter and source are as the line named them.
TEST_F(GetPeer, ConfigAndDataFormsSendTheirFilters) {
    ASSERT_NO_FATAL_FAILURE(load_nmda());
    ASSERT_NO_FATAL_FAILURE(open({"--nmda", "--features", "all"}));
    const struct {
        const char *line;
        const char *filter;  // as written on the wire
        const char *other;   // a further parameter as written, or ""
    } cases[] = {
        {"sget-config /top source=running", "<filter type=\"subtree\">\n<top xmlns=\"urn:example:top\"/>",
         "<source>\n<running/>\n</source>"},
        {"xget-config select=/top source=candidate", "<filter type=\"xpath\" select=\"/top\"/>",
         "<source>\n<candidate/>\n</source>"},
        {"xget urltarget=/tm:top", "<filter type=\"xpath\" select=\"/tm:top\"", ""},
        {"xget-data select=/counters", ">/counters</xpath-filter>", ">ds:operational</datastore>"},
        {"xget-data select=/tm:counters/tm:in",
         " xmlns:tm=\"urn:example:top\">/tm:counters/tm:in</xpath-filter>", ">ds:operational</datastore>"},
        {"sget-data /top config-filter=true", "<top xmlns=\"urn:example:top\"/>\n</subtree-filter>",
         "<config-filter>true</config-filter>"},
        {"sget-data /counters with-origin", "<counters xmlns=\"urn:example:top\"/>\n</subtree-filter>",
         "<with-origin/>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line, LOG_DEBUG_DEBUG2);
        EXPECT_EQ(r.status, NO_ERR) << r.why;
        EXPECT_EQ(r.sent, 1u);
        EXPECT_FALSE(r.error) << r.text;
        EXPECT_NE(r.log.find(c.filter), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.other), std::string::npos) << r.log;
    }
}

// A peer without :xpath: bad-data decides whether the xget commands go on.
TEST_F(GetPeer, WithoutXpathBadDataDecides) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const struct {
        const char *setting;
        status_t status;
        uint32_t sent;
        const char *message;
    } cases[] = {
        {"error", ERR_OPERATION_NOT_SUPPORTED, 0, "\nError: server does not have :xpath support"},
        {"check", INFO_OPERATION_CANCELED, 0, "\nWarning: server does not have :xpath support"},
        {"warn", NO_ERR, 1, "\nWarning: server does not have :xpath support"},
        {"ignore", NO_ERR, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(run(std::string("$$bad-data = ") + c.setting).status, NO_ERR);
        const LineResult r = run("xget /top", LOG_DEBUG_WARN);
        EXPECT_EQ(r.status, c.status) << r.why << r.log;
        EXPECT_EQ(r.sent, c.sent);
        if (*c.message) {
            EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.log.find(":xpath"), std::string::npos) << r.log;
        }
    }
}

// sget-data needs a server that announced ietf-netconf-nmda; with one, <get-data> reads the
// operational datastore unless told otherwise (running holds no state).
TEST_F(GetPeer, SgetDataReadsOperationalFromAnNmdaServer) {
    ASSERT_NO_FATAL_FAILURE(load_nmda());
    {
        ASSERT_NO_FATAL_FAILURE(open({}));
        const LineResult r = run("sget-data /counters");
        EXPECT_EQ(r.status, ERR_OPERATION_NOT_SUPPORTED) << r.why;
        EXPECT_EQ(r.sent, 0u);
        EXPECT_NE(r.log.find("\nError: The ietf-netconf-nmda module is not supported by the server"),
                  std::string::npos)
            << r.log;
        session_ = Session();
        peer_.reset();
    }
    ASSERT_NO_FATAL_FAILURE(open({"--nmda"}));
    const struct {
        const char *line;
        status_t status;
        uint32_t sent;
        const char *leaves;
        const char *datastore;  // as the request names it on the wire
    } cases[] = {
        {"sget-data /counters", NO_ERR, 1, "in=5\n", ">ds:operational</datastore>"},
        {"sget-data /counters datastore=operational", NO_ERR, 1, "in=5\n", ">ds:operational</datastore>"},
        {"sget-data /counters datastore=running", NO_ERR, 1, "", ">ds:running</datastore>"},
        {"sget-data /top datastore=running", NO_ERR, 1, "name=get-data\nport=830\n",
         ">ds:running</datastore>"},
        {"sget-data /top datastore=nowhere", ERR_INVALID_VALUE, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line, LOG_DEBUG_DEBUG2);
        EXPECT_EQ(r.status, c.status) << r.why;
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_FALSE(r.error) << r.text;
        EXPECT_EQ(r.leaves, c.leaves);
        if (*c.datastore) {
            EXPECT_NE(r.log.find(c.datastore), std::string::npos) << r.log;
        }
    }
}

// The show command's retrieval of one datastore: which request goes depends on whether the
// session sees ietf-netconf-nmda.
TEST_F(GetPeer, ADatastoreIsReadByWhatTheSessionSees) {
    ASSERT_NO_FATAL_FAILURE(open({"--nmda", "--features", "all"}));
    const struct {
        bool nmda;
        uint32_t datastore;
        status_t status;
        const char *logged;
    } cases[] = {
        {false, QRN_NMDA_NONE, NO_ERR, "\nSending <get> request"},
        {false, QRN_NMDA_OPERATIONAL, NO_ERR, "\nSending <get> request"},
        {false, QRN_NMDA_RUNNING, NO_ERR, "\nSending <get-config> request"},
        {false, QRN_NMDA_INTENDED, ERR_OPERATION_NOT_SUPPORTED,
         "\nError: NMDA <get-data> operation not supported by this server"},
        {true, QRN_NMDA_NONE, NO_ERR, "\nSending <get> request"},
        {true, QRN_NMDA_INTENDED, NO_ERR, "\nSending <get-data> request"},
        {true, QRN_NMDA_OPERATIONAL, NO_ERR, "\nSending <get-data> request"},
        {true, QRN_NMDA_RUNNING, NO_ERR, "\nSending <get-data> request"},
    };
    bool loaded = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.datastore) + (c.nmda ? " with ietf-netconf-nmda" : ""));
        if (c.nmda && !loaded) {
            ASSERT_NO_FATAL_FAILURE(load_nmda());
            loaded = true;
        }
        const uint32_t before = next_id();
        LogCapture log(LOG_DEBUG_DEBUG);
        {
            auto lock = api_lock();
            EXPECT_EQ(send_datastore_get(record()->server_cb, record(), nullptr, c.datastore), c.status);
        }
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        EXPECT_EQ(next_id() - before, c.status == NO_ERR ? 1u : 0u);
        // The reply comes back through the I/O thread, which makes the session idle again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                auto lock = api_lock();
                if (session_cb_get_state(record()) == MGR_IO_ST_CONN_IDLE) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto lock = api_lock();
        ASSERT_EQ(session_cb_get_state(record()), MGR_IO_ST_CONN_IDLE);
    }
}

// A content node handed over alone gets its ancestors under the filter.
TEST_F(GetPeer, AContentNodeAloneGetsItsAncestors) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    LogCapture log(LOG_DEBUG_DEBUG2);
    {
        auto lock = api_lock();
        qmx_module_t *tm = qmx_find_module(X("tm"), nullptr);
        obj_template_t *top = tm ? qmx_find_object(tm, X("top")) : nullptr;
        obj_template_t *name = top ? obj_find_child(top, X("tm"), X("name")) : nullptr;
        ASSERT_NE(name, nullptr);
        val_value_t *content = val_new_value();
        ASSERT_NE(content, nullptr);
        val_init_from_template(content, name);
        EXPECT_EQ(send_datastore_get(record()->server_cb, record(), content, QRN_NMDA_NONE), NO_ERR);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           log.text().find("</rpc-reply>") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(
        log.text().find("<filter type=\"subtree\">\n<top xmlns=\"urn:example:top\">\n<name></name>\n</top>"),
        std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("<name>get-data</name>"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("elsewhere"), std::string::npos) << log.text();
}

// Subscriptions of a session: one event stream at a time, ended by its name; unsubscribe
// needs something to end.
TEST_F(GetPeer, SubscribeAndUnsubscribe) {
    ASSERT_NO_FATAL_FAILURE(
        open({"--notify", "1", "--capability", "urn:ietf:params:netconf:capability:notification:1.0"}));
    const struct {
        const char *line;
        status_t status;
        uint32_t sent;
        const char *message;
    } cases[] = {
        {"unsubscribe", ERR_MISSING_PARAMETER, 0, "\nError: unsubscribe failed (missing parameter)\n"},
        {"unsubscribe stream=NETCONF", ERR_NOT_FOUND, 0, "\nError: unsubscribe failed (not found)\n"},
        {"subscribe stream=NETCONF", NO_ERR, 1, ""},
        {"subscribe stream=NETCONF", ERR_RESOURCE_IN_USE, 0, "\nError: subscribe failed (resource in use)\n"},
        {"unsubscribe id=0", NO_ERR, 0, ""},
        {"unsubscribe id=9", ERR_NOT_FOUND, 0, "\nError: unsubscribe failed (not found)\n"},
        {"subscribe data=/top", ERR_OPERATION_NOT_SUPPORTED, 0,
         "\nError: subscribe failed (operation not supported)\n"},
        {"unsubscribe stream=NETCONF", NO_ERR, 0, ""},
        {"unsubscribe stream=NETCONF", ERR_NOT_FOUND, 0, "\nError: unsubscribe failed (not found)\n"},
        {"subscribe", NO_ERR, 0, ""},
        // Left active: the session's end frees it.
        {"subscribe stream=NETCONF", NO_ERR, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line);
        EXPECT_EQ(r.status, c.status) << r.why << r.log;
        EXPECT_EQ(r.sent, c.sent);
        if (*c.message) {
            EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        } else {
            EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
        }
    }
}

// Without the notification capability no stream subscription is asked for.
TEST_F(GetPeer, SubscribeNeedsTheNotificationCapability) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    const LineResult r = run("subscribe stream=NETCONF");
    EXPECT_EQ(r.status, ERR_OPERATION_NOT_SUPPORTED) << r.why;
    EXPECT_EQ(r.sent, 0u);
    EXPECT_NE(r.log.find("\nError: subscribe failed (operation not supported)\n"), std::string::npos)
        << r.log;
}

// ---- subscriptions as the server offers them

const char *NOTIFICATION_CAP = "urn:ietf:params:netconf:capability:notification:1.0";

// The requests the peer recorded in the folder, in order, each with its operation's name.
std::vector<std::pair<std::string, std::string>> recorded(const std::string &dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int n = 1;; ++n) {
        const std::string file = dir + "/" + std::to_string(n) + ".xml";
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            return out;
        }
        const std::string text = tesk_test::read_file(file);
        size_t pos = text.find('<');
        while (pos != std::string::npos && (text[pos + 1] == '?' || text[pos + 1] == '!')) {
            pos = text.find('<', pos + 1);
        }
        const size_t end = pos == std::string::npos ? pos : text.find_first_of(" />\n", pos + 1);
        out.emplace_back(pos == std::string::npos ? "" : text.substr(pos + 1, end - pos - 1), text);
    }
}

// The texts of the recorded requests of that operation.
std::vector<std::string> recorded_ops(const std::string &dir, const std::string &op) {
    std::vector<std::string> out;
    for (auto &[name, text] : recorded(dir)) {
        if (name == op) {
            out.push_back(text);
        }
    }
    return out;
}

template <typename F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class SubscribePeer : public GetPeer {
protected:
    // The peer with these options, recording into a folder of its own, and a Session to it.
    void open_recorded(std::vector<std::string> more) {
        records_ = dir_.file("records" + std::to_string(++round_));
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        more.insert(more.end(), {"--record", records_});
        session_ = Session();
        ASSERT_NO_FATAL_FAILURE(open(more));
        // The connect sequence's notification step follows the session's autoload.
        ASSERT_TRUE(eventually([&] {
            auto lock = api_lock();
            return record()->notif_caps_done && record()->command_mode == CMD_MODE_NORMAL;
        }));
    }
    std::vector<std::string> ops(const std::string &op) const { return recorded_ops(records_, op); }
    // What a report of the record prints at info level.
    template <typename F>
    std::string report(F print) {
        LogCapture log(LOG_DEBUG_INFO);
        {
            auto lock = api_lock();
            print(record()->server_cb, record());
        }
        return log.text();
    }
    std::string subscriptions(uint32_t mode = 0) {
        return report([mode](server_cb_t *cb, session_cb_t *rec) { show_subscriptions(cb, rec, mode); });
    }
    std::string capabilities(uint32_t mode = 0) {
        return report(
            [mode](server_cb_t *cb, session_cb_t *rec) { report_notif_capabilities(cb, rec, mode); });
    }
    size_t queued() const {
        auto lock = api_lock();
        return dlq_count(&record()->subscriptionQ);
    }

    std::string records_;
    int round_ = 0;
};

// The stream subscription follows what the server offers: with the notification capability alone one
// empty <create-subscription>, ended by <cancel-subscription> only where the server's
// reveradiv-udovuv offers it; with ietf-subscribed-notifications <establish-subscription> of the
// stream, whose id the reply gives and <delete-subscription> names.
TEST_F(SubscribePeer, AStreamSubscriptionTakesTheKindTheServerOffers) {
    const std::string own = (tesk_test::own_modules_dir() / "reveradiv-udovuv.yang").string();
    const struct {
        const char *name;
        std::vector<std::string> peer;
        const char *start_op;
        const char *start_has;
        const char *started;
        const char *summary;
        const char *stop_op;  // what unsubscribe sends, or null
        const char *stop_has;
    } cases[] = {
        {"notification only",
         {"--notify", "1", "--capability", NOTIFICATION_CAP},
         "create-subscription",
         "<create-subscription xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"/>",
         nullptr,
         " RFC 5277",
         nullptr,
         nullptr},
        {"notification and cancel",
         {"--notify", "1", "--capability", NOTIFICATION_CAP, "--library", "--module", own},
         "create-subscription",
         "<create-subscription xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"/>",
         nullptr,
         " RFC 5277",
         "cancel-subscription",
         "<cancel-subscription"},
        {"RFC 8639",
         {"--capability", NOTIFICATION_CAP, "--library", "--subscriptions", "all"},
         "establish-subscription",
         "<stream>NETCONF</stream>",
         "\nSubscription '1' started OK\n",
         " RFC 8639",
         "delete-subscription",
         "<id>1</id>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open_recorded(c.peer));
        EXPECT_NE(capabilities(1).find("\n\nNotification Capabilities:" + std::string(c.summary)),
                  std::string::npos)
            << capabilities(1);
        const LineResult r = run("subscribe stream=NETCONF", LOG_DEBUG_INFO);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.sent, 1u);
        const std::vector<std::string> starts = ops(c.start_op);
        ASSERT_EQ(starts.size(), 1u) << r.log;
        EXPECT_NE(starts[0].find(c.start_has), std::string::npos) << starts[0];
        if (c.started) {
            EXPECT_NE(r.log.find(c.started), std::string::npos) << r.log;
        }
        {
            auto lock = api_lock();
            const auto *sub = dlq_firstRec<subscribe_cb_t>(&record()->subscriptionQ);
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(sub->state, QRN_SUB_STATE_ACTIVE);
            EXPECT_EQ(sub->sub_id, c.started ? 1u : 0u);
            EXPECT_TRUE(record()->subscription_active);
        }
        const LineResult stop = run("unsubscribe stream=NETCONF", LOG_DEBUG_WARN);
        EXPECT_EQ(stop.status, NO_ERR) << stop.why << stop.log;
        EXPECT_EQ(stop.sent, c.stop_op ? 1u : 0u) << stop.log;
        if (c.stop_op) {
            const std::vector<std::string> stops = ops(c.stop_op);
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_NE(stops[0].find(c.stop_has), std::string::npos) << stops[0];
        } else {
            EXPECT_NE(stop.log.find("\nWarning: session does not support <cancel-subscription>"),
                      std::string::npos)
                << stop.log;
        }
        EXPECT_EQ(queued(), 0u);
        auto lock = api_lock();
        EXPECT_FALSE(record()->subscription_active);
    }
}

// RFC 8639 subscriptions of one stream differ by their filters: the same pair again is refused,
// another filter gets the next id; the list shows them, and each one's stop names its id.
TEST_F(SubscribePeer, RfcDynamicSubscriptionsAreKeptByStreamAndFilter) {
    ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", "all"}));
    EXPECT_EQ(subscriptions(), "\nSubscriptions: none");
    const std::string full = capabilities();
    for (const char *line :
         {"\n Old Subscriptions (RFC 5277): no", "\n New Subscriptions (RFC 8639): yes", "\n   Dynamic: yes",
          "\n   Configured: yes", "\n   Filters: yes", "\n YANG Push (RFC 8641): yes", "\n   On-Change: yes",
          "\n   Encodings: XML JSON"}) {
        EXPECT_NE(full.find(line), std::string::npos) << line << full;
    }
    const struct {
        const char *line;
        status_t status;
        uint32_t sent;
        const char *log;
    } cases[] = {
        {"subscribe stream=NETCONF description=first", NO_ERR, 1, "\nSubscription '1' started OK\n"},
        {"subscribe stream=NETCONF", ERR_DUPLICATE_ENTRY, 0, "\nError: subscribe failed (duplicate entry)\n"},
        {"subscribe stream=NETCONF filter=/top encoding=json", NO_ERR, 1, "\nSubscription '2' started OK\n"},
        {"subscribe stream=NETCONF filter=/top", ERR_DUPLICATE_ENTRY, 0, "(duplicate entry)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line, LOG_DEBUG_INFO);
        EXPECT_EQ(r.status, c.status) << r.why << r.log;
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
    }
    const std::vector<std::string> starts = ops("establish-subscription");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].find("filter"), std::string::npos) << starts[0];
    EXPECT_NE(starts[1].find(">/top</stream-xpath-filter>"), std::string::npos) << starts[1];
    EXPECT_NE(starts[1].find(":encode-json</encoding>"), std::string::npos) << starts[1];
    EXPECT_EQ(subscriptions(),
              "\nSubscriptions:\n\n Subscription 1:\n   ID: 1\n   Stream NETCONF\n   Filter: none"
              "\n   Description: first\n   Type: New Dynamic (RFC 8639)\n   State: active"
              "\n\n Subscription 2:\n   ID: 2\n   Stream NETCONF\n   Filter: /top"
              "\n   Type: New Dynamic (RFC 8639)\n   State: active");
    EXPECT_EQ(subscriptions(1),
              "\nSubscriptions:\n\n Subscription 1:\n   ID: 1\n   Stream NETCONF\n   Filter: none"
              "\n\n Subscription 2:\n   ID: 2\n   Stream NETCONF\n   Filter: /top");
    // The show command's report is the same listing.
    ASSERT_EQ(run("$$show-builtin = true").status, NO_ERR);
    const LineResult shown = run("show subscriptions brief", LOG_DEBUG_INFO);
    EXPECT_EQ(shown.status, NO_ERR) << shown.log;
    EXPECT_NE((shown.log + shown.text).find(subscriptions(1)), std::string::npos) << shown.log << shown.text;
    EXPECT_EQ(run("unsubscribe id=2").status, NO_ERR);
    EXPECT_EQ(run("unsubscribe id=2").status, ERR_NOT_FOUND);
    EXPECT_EQ(run("unsubscribe stream=NETCONF").status, NO_ERR);
    const std::vector<std::string> stops = ops("delete-subscription");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_NE(stops[0].find("<id>2</id>"), std::string::npos) << stops[0];
    EXPECT_NE(stops[1].find("<id>1</id>"), std::string::npos) << stops[1];
    EXPECT_EQ(subscriptions(), "\nSubscriptions: none");
}

// A datastore subscription asks for on-change updates only where the server offers them; elsewhere
// it warns and asks for periodic ones at the refresh rate.
TEST_F(SubscribePeer, ADatastoreSubscriptionIsPeriodicWithoutOnChange) {
    const struct {
        const char *features;
        const char *line;
        const char *trigger;
        const char *period;
        const char *datastore;
        bool warned;
    } cases[] = {
        {"encode-xml,xpath", "subscribe data=/top", "<periodic ", "<period>1000</period>",
         "ds:operational</datastore>", true},
        {"all", "subscribe data=/top refresh-rate=500 datastore=running encoding=xml", "<on-change ",
         "<dampening-period>500</dampening-period>", "ds:running</datastore>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.features);
        ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", c.features}));
        const LineResult r = run(c.line, LOG_DEBUG_INFO);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.log.find("\nWarning: on-change not supported by the server") != std::string::npos,
                  c.warned)
            << r.log;
        EXPECT_NE(r.log.find("\nSubscription '1' started OK\n"), std::string::npos) << r.log;
        const std::vector<std::string> starts = ops("establish-subscription");
        ASSERT_EQ(starts.size(), 1u);
        for (const char *part : {c.trigger, c.period, c.datastore, ">/top</datastore-xpath-filter>"}) {
            EXPECT_NE(starts[0].find(part), std::string::npos) << part << starts[0];
        }
        EXPECT_EQ(starts[0].find(":encode-xml</encoding>") != std::string::npos, !c.warned) << starts[0];
        const std::string list = subscriptions();
        EXPECT_NE(list.find(c.warned ? "\n   On-Change: no" : "\n   On-Change: yes"), std::string::npos)
            << list;
        EXPECT_EQ(run(c.warned ? "unsubscribe data=/top" : "unsubscribe data=/top datastore=running").status,
                  NO_ERR);
        EXPECT_EQ(ops("delete-subscription").size(), 1u);
    }
}

// A start reply without an id leaves the subscription active with id 0; its stop has no id to
// name and sends nothing.
TEST_F(SubscribePeer, ASubscriptionWithoutIdStopsWithoutARequest) {
    ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", "all", "--no-sub-id"}));
    const LineResult r = run("subscribe stream=NETCONF", LOG_DEBUG_WARN);
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\nWarning: no <id> leaf found in subscription response\n"), std::string::npos)
        << r.log;
    EXPECT_NE(subscriptions().find("\n   ID: none"), std::string::npos);
    {
        auto lock = api_lock();
        const auto *sub = dlq_firstRec<subscribe_cb_t>(&record()->subscriptionQ);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->sub_id, 0u);
        EXPECT_EQ(sub->state, QRN_SUB_STATE_ACTIVE);
    }
    const LineResult stop = run("unsubscribe stream=NETCONF");
    EXPECT_EQ(stop.status, NO_ERR) << stop.why << stop.log;
    EXPECT_EQ(stop.sent, 0u);
    EXPECT_TRUE(ops("delete-subscription").empty());
    EXPECT_EQ(subscriptions(), "\nSubscriptions: none");
}

// A start the server refuses leaves no record, and the session counts as subscribed no more:
// the automatic subscription may start again.
TEST_F(SubscribePeer, ARefusedStartLeavesNoActiveSubscription) {
    const std::string refusal = dir_.file("refusal.xml");
    tesk_test::write_file(
        refusal,
        "<rpc-error><error-type>application</error-type><error-tag>operation-failed</error-tag>"
        "<error-message>no streams today</error-message></rpc-error>");
    ASSERT_NO_FATAL_FAILURE(open_recorded(
        {"--library", "--subscriptions", "all", "--answer", "establish-subscription=" + refusal}));
    const LineResult r = run("subscribe stream=NETCONF");
    EXPECT_EQ(r.sent, 1u);
    EXPECT_NE(r.log.find("\nError: start subscription request failed on the server"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("no streams today"), std::string::npos) << r.log;
    EXPECT_EQ(queued(), 0u);
    {
        auto lock = api_lock();
        EXPECT_FALSE(record()->subscription_active);
        EXPECT_EQ(record()->pending_subscription, nullptr);
    }
    const LineResult again = run("subscribe stream=NETCONF");
    EXPECT_EQ(again.sent, 1u) << again.log;
}

// A stop while the start reply is still on its way takes the subscription off the list at once;
// the reply that says it started brings the <delete-subscription> of its id, and then it is gone.
TEST_F(SubscribePeer, AStopBeforeTheStartReplyEndsTheSubscriptionOnceItStarted) {
    ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", "all", "--delay", "400"}));
    {
        auto lock = api_lock();
        session_cb_t *rec = record();
        ASSERT_EQ(start_stream_subscription(rec->server_cb, rec, X("NETCONF"), nullptr, nullptr, nullptr),
                  NO_ERR);
        ASSERT_NE(rec->pending_subscription, nullptr);
        EXPECT_EQ(start_stream_subscription(rec->server_cb, rec, X("other"), nullptr, nullptr, nullptr),
                  ERR_RESOURCE_IN_USE);
        EXPECT_EQ(stop_stream_subscription(rec->server_cb, rec, X("NETCONF"), nullptr), NO_ERR);
        EXPECT_EQ(stop_stream_subscription(rec->server_cb, rec, X("NETCONF"), nullptr), ERR_NOT_FOUND);
        EXPECT_TRUE(dlq_isEmpty(&rec->subscriptionQ));
        EXPECT_FALSE(rec->subscription_active);
    }
    EXPECT_TRUE(eventually([&] { return ops("delete-subscription").size() == 1; }));
    const std::vector<std::string> stops = ops("delete-subscription");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("<id>1</id>"), std::string::npos) << stops[0];
    auto lock = api_lock();
    EXPECT_EQ(record()->pending_subscription, nullptr);
}

// A start sent while a stop's reply is still on its way is confirmed by its own reply, not by the
// stop's <ok/> that comes first.
TEST_F(SubscribePeer, TheStartReplyIsPickedOutByItsMessageId) {
    ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", "all", "--delay", "300"}));
    ASSERT_EQ(run("subscribe stream=NETCONF").status, NO_ERR);
    {
        auto lock = api_lock();
        session_cb_t *rec = record();
        ASSERT_EQ(stop_stream_subscription(rec->server_cb, rec, X("NETCONF"), nullptr), NO_ERR);
        ASSERT_EQ(start_stream_subscription(rec->server_cb, rec, X("other"), nullptr, nullptr, nullptr),
                  NO_ERR);
    }
    EXPECT_TRUE(eventually([&] {
        auto lock = api_lock();
        return record()->pending_subscription == nullptr;
    }));
    EXPECT_EQ(ops("delete-subscription").size(), 1u);
    auto lock = api_lock();
    const auto *sub = dlq_firstRec<subscribe_cb_t>(&record()->subscriptionQ);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->sub_id, 2u);
    EXPECT_EQ(sub->state, QRN_SUB_STATE_ACTIVE);
    EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
}

// With autonotif on, the connect sequence subscribes to the NETCONF stream by itself; while that
// subscription is active a second automatic one is refused.
TEST_F(SubscribePeer, AutonotifSubscribesAtConnect) {
    {
        auto lock = api_lock();
        get_quarn_vars()->session_defaults.autonotif = TRUE;
    }
    ASSERT_NO_FATAL_FAILURE(open_recorded({"--library", "--subscriptions", "all"}));
    {
        auto lock = api_lock();
        get_quarn_vars()->session_defaults.autonotif = FALSE;
    }
    ASSERT_EQ(ops("establish-subscription").size(), 1u);
    EXPECT_NE(ops("establish-subscription")[0].find("<stream>NETCONF</stream>"), std::string::npos);
    EXPECT_NE(subscriptions().find("\n   Description: autonotif subscription"), std::string::npos);
    LogCapture log(LOG_DEBUG_ERROR);
    auto lock = api_lock();
    EXPECT_TRUE(record()->subscription_active);
    EXPECT_EQ(start_autonotif(record()->server_cb, record(), nullptr), ERR_RESOURCE_IN_USE);
    EXPECT_NE(log.text().find("\nError: session already has active autonotif subscription"),
              std::string::npos)
        << log.text();
}

}  // namespace
