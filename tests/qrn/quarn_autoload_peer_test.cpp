// Autoload against the NETCONF test peer over SSH, started as a user starts it: a Session opens,
// and from its hello on the state step and the reply hand-off run the chain: the YANG-library
// request (or the cached library), the schema list, one <get-schema> per missing module and
// submodule, compiling, then the schema-mount requests of the idle steps. The peer records each
// request as it received it, which tells what went out and in which order. The peer serves
// modules the engine lacks (one with a submodule and features, a deviation module); yanglint
// compiles every fetched file as the verdict that it is the module the server sent. The YANG-
// library cache lands under the session's address and port; a restarted engine with both caches
// sends nothing; capabilities naming no identifier or no date are skipped with 258 before any
// request; a refused modules-state request falls back to the schema list; a cached module that
// fails to compile leaves the cache and is listed failed. The peer's own faults are mended in
// the peer (its <get-schema> printed there, libyang's private "yang" module left out of its
// lists); the hello still names that module, which the engine refuses to compile.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "cap.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "mgr_ses.h"
#include "qmx.h"
#include "qmxmod_dirs.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qrn_module.h"
#include "quarn.h"
#include "quarn_autoload.h"
#include "quarn_cache.h"
#include "quarn_caps.h"
#include "quarn_modset.h"
#include "quarn_ses_util.h"
#include "quarn_sm.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "sm.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"

namespace {

namespace fs = std::filesystem;
using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "auto-Peer-5";
const char *REV = "2024-01-02";

const char *TEST_MODULE = R"(module e6-test {
  namespace "urn:e6:test";
  prefix et;
  include e6-sub;
  revision 2024-01-02;
  feature fa;
  feature fb;
  container top {
    leaf a { type string; }
    leaf b { if-feature fa; type string; }
    leaf gone { type int8; }
  }
}
)";
const char *TEST_SUBMODULE = R"(submodule e6-sub {
  belongs-to e6-test { prefix et; }
  revision 2024-01-02;
  container subtop { leaf c { type string; } }
}
)";
const char *TEST_DEVIATION = R"(module e6-dev {
  namespace "urn:e6:dev";
  prefix ed;
  import e6-test { prefix et; }
  revision 2024-01-02;
  deviation /et:top/et:gone { deviate not-supported; }
}
)";

const char *MOUNT_POINT_MODULE = R"(module e6-mp {
  yang-version 1.1;
  namespace "urn:e6:mp";
  prefix emp;
  import ietf-yang-schema-mount { prefix yangmnt; }
  revision 2024-01-02;
  container mnt { yangmnt:mount-point "lbl"; }
}
)";

// The peer's own modules, and what the engine must end up with from them.
const std::vector<std::string> FETCHED = {"e6-dev@2024-01-02.yang", "e6-sub@2024-01-02.yang",
                                          "e6-test@2024-01-02.yang"};

class AutoloadPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        fs::create_directory(dir_.path() / "yang");
        tesk_test::write_file(dir_.path() / "yang" / "e6-test@2024-01-02.yang", TEST_MODULE);
        tesk_test::write_file(dir_.path() / "yang" / "e6-sub@2024-01-02.yang", TEST_SUBMODULE);
        tesk_test::write_file(dir_.path() / "yang" / "e6-dev@2024-01-02.yang", TEST_DEVIATION);
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:e6:test\"><a>x</a></top>");
        start_engine();
    }
    void TearDown() override {
        session_ = Session();
        peers_.clear();
        engine_.reset();
    }
    void start_engine() {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        auto lock = api_lock();
        get_quarn_vars()->autoload_cache = TRUE;
        get_quarn_vars()->autoload_save_cache = TRUE;
        get_quarn_vars()->batch_mode = TRUE;
    }
    // A peer with the test modules; more: further options.
    uint16_t start_peer(const std::vector<std::string> &more = {}) {
        const std::string key = dir_.file("peer_hostkey.pem");
        if (!fs::exists(key) && !tesk_test::make_ecdsa_key(key)) {
            return 0;
        }
        std::vector<std::string> args{tesk_test::NETCONF_PEER,
                                      "--yang",
                                      tesk_test::ietf_collection_dir().string() + ":" + dir_.file("yang"),
                                      "--data",
                                      dir_.file("config.xml"),
                                      "--ssh",
                                      "--hostkey",
                                      key,
                                      "--user",
                                      "tester",
                                      "--password",
                                      PASSWORD,
                                      "--library",
                                      "--load",
                                      "e6-test",
                                      "--load",
                                      "e6-dev",
                                      "--sessions",
                                      "4"};
        const std::string records = dir_.file("records-" + std::to_string(peers_.size()));
        fs::create_directory(records);
        args.insert(args.end(), {"--record", records});
        args.insert(args.end(), more.begin(), more.end());
        peers_.push_back(std::make_unique<tesk_test::PeerProcess>(args));
        return peers_.back()->port();
    }
    // A peer whose mount point "lbl" (in the client's module e6-mp, loaded here) mounts e6-test
    // inline; 0 when the peer or the module did not start.
    uint16_t start_mount_peer() {
        tesk_test::write_file(dir_.file("e6-mp.yang"), MOUNT_POINT_MODULE);
        tesk_test::write_file(
            dir_.file("state.xml"),
            "<schema-mounts xmlns=\"urn:ietf:params:xml:ns:yang:ietf-yang-schema-mount\"><mount-point>"
            "<module>e6-mp</module><label>lbl</label><config>true</config><inline/></mount-point>"
            "</schema-mounts>"
            "<mnt xmlns=\"urn:e6:mp\"><modules-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-yang-library\">"
            "<module-set-id>mounted-1</module-set-id><module><name>e6-test</name><revision>2024-01-02</"
            "revision>"
            "<namespace>urn:e6:test</namespace><conformance-type>implement</conformance-type></module>"
            "</modules-state></mnt>");
        const uint16_t port = start_peer({"--state", dir_.file("state.xml")});
        auto lock = api_lock();
        qmx_module_t *mp = nullptr;
        return qmxmod_load_module(X(dir_.file("e6-mp.yang").c_str()), nullptr, nullptr, &mp) == NO_ERR ? port
                                                                                                       : 0;
    }
    void open_session(uint16_t port) {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), port, xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }

    // A Session opened as a user opens one; returns once the chain and the start-up steps after
    // it are over: command mode 1, conn-idle, the post-connect report made.
    void connect(uint16_t port) {
        open_session(port);
        ASSERT_FALSE(HasFatalFailure());
        uint32_t mode = CMD_MODE_NORMAL;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                auto lock = api_lock();
                session_cb_t *rec = record();
                mode = rec->command_mode;
                if (mode == CMD_MODE_NORMAL && session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE &&
                    rec->post_connect_done) {
                    if (const xmlChar *id = session_.data()->mscb->caplist.cap_yanglib_id) {
                        content_id_ = reinterpret_cast<const char *>(id);
                    }
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "the chain did not end, command mode " << mode;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The requests peer number `peer` received from number `from` on (counted from 1), each
    // as "get-schema <module>", "modules-state", "netconf-state", "schema-mounts" (the subtree
    // filter's top element), "xpath <select>", or its top element.
    std::vector<std::string> requests(size_t peer, size_t from = 1) const {
        std::vector<std::string> kinds;
        const std::string records = dir_.file("records-" + std::to_string(peer));
        for (size_t n = from; fs::exists(records + "/" + std::to_string(n) + ".xml"); ++n) {
            const std::string text = tesk_test::read_file(records + "/" + std::to_string(n) + ".xml");
            const auto inner = [&](const std::string &tag) {
                const size_t at = text.find("<" + tag + ">");
                const size_t start = at == std::string::npos ? at : at + tag.size() + 2;
                return start == std::string::npos ? std::string()
                                                  : text.substr(start, text.find('<', start) - start);
            };
            const size_t select = text.find("<!-- select: ");
            const size_t filter = text.find("<!-- filter: ");
            const std::string filtered = filter == std::string::npos ? "" : text.substr(filter);
            if (text.rfind("<get-schema", 0) == 0) {
                kinds.push_back("get-schema " + inner("identifier"));
            } else if (select != std::string::npos) {
                kinds.push_back("xpath " + text.substr(select + 13, text.find(" -->", select) - select - 13));
            } else if (filtered.find("<modules-state") != std::string::npos) {
                kinds.push_back("modules-state");
            } else if (filtered.find("<netconf-state") != std::string::npos) {
                kinds.push_back("netconf-state");
            } else if (filtered.find("<schema-mounts") != std::string::npos) {
                kinds.push_back("schema-mounts");
            } else {
                kinds.push_back(text.substr(1, text.find_first_of(" >/") - 1));
            }
        }
        return kinds;
    }
    static size_t count_of(const std::vector<std::string> &kinds, const std::string &kind) {
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }

    fs::path cache() const {
        auto lock = api_lock();
        return qmxmod_get_quarn_cache_dir();
    }
    fs::path yanglib_dir(uint16_t port) const {
        auto lock = api_lock();
        return fs::path(qmxmod_get_yanglib_cache_dir()) / ("127.0.0.1." + std::to_string(port));
    }
    std::vector<std::string> cached_test_modules() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(cache())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("e6-", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // yanglint's verdict on a fetched file, with the cache as its search folder.
    std::string yanglint(const std::string &file) const {
        const auto run = tesk_test::run_program_output(
            {"yanglint", "-p", cache().string(), (cache() / file).string()}, std::chrono::seconds(30));
        return run && run->status == 0 ? std::string("ok") : (run ? run->out : std::string("failed"));
    }
    std::vector<std::string> session_modules() const {
        std::vector<std::string> names;
        for (const tesk::SessionModule &mod : session_.modules()) {
            names.push_back(mod.name().str());
        }
        return names;
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::vector<std::unique_ptr<tesk_test::PeerProcess>> peers_;
    Session session_;
    std::string content_id_;
};

TEST_F(AutoloadPeer, MissingModulesAreFetchedOnceCachedAndCompiled) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    {
        // The module text is written as the server sent it, whatever the display mode.
        auto lock = api_lock();
        get_quarn_vars()->session_defaults.display_mode = QMX_DISPLAY_MODE_JSON;
    }
    tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG);
    connect(port);
    ASSERT_FALSE(HasFatalFailure()) << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000
                                                                                  : 0);
    const std::vector<std::string> sent = requests(0);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "modules-state");
    EXPECT_EQ(cached_test_modules(), FETCHED);
    for (const std::string &file : FETCHED) {
        if (file.rfind("e6-sub", 0) != 0) {  // a submodule compiles with its module
            EXPECT_EQ(yanglint(file), "ok") << file;
        }
        const std::string module = file.substr(0, file.find('@'));
        EXPECT_EQ(count_of(sent, "get-schema " + module), 1u) << module;
    }
    // The text is the server's: the submodule as libnetconf2 printed it.
    EXPECT_NE(tesk_test::read_file(cache() / "e6-sub@2024-01-02.yang").find("belongs-to e6-test"),
              std::string::npos);

    const fs::path ylib = yanglib_dir(port);
    ASSERT_FALSE(content_id_.empty()) << "the peer announces its YANG library";
    EXPECT_EQ(tesk_test::read_file(ylib / "yangid.txt"), content_id_);
    const std::string modstate = tesk_test::read_file(ylib / "modstate.xml");
    EXPECT_NE(modstate.find("<name>e6-test</name>"), std::string::npos) << modstate.substr(0, 400);
    EXPECT_NE(modstate.find("<module-set-id>" + content_id_ + "</module-set-id>"), std::string::npos);

    auto names = session_modules();
    EXPECT_NE(std::find(names.begin(), names.end(), "e6-test"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "riro-vazaduv"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "the module list is kept by name";
    {
        auto lock = api_lock();
        EXPECT_TRUE(feature_supported_by_session(record(), X("e6-test"), nullptr, X("fa")));
        EXPECT_FALSE(is_failed_module(X("e6-test"), nullptr, nullptr, record()));
    }
}

// The retrieval commands find their targets among the modules the session fetched: a plain
// name and a prefixed one go out as a subtree filter on the fetched module's node.
TEST_F(AutoloadPeer, RetrievalTargetsAreFoundInTheFetchedModules) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char *line;
        const char *request;
    } cases[] = {
        {"sget /top", "get"},
        {"sget /et:top/et:a", "get"},
        {"sget-config /subtop source=running", "get-config"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        const size_t before = requests(0).size();
        Session::reply_t *reply = nullptr;
        const auto [status, text] = failure_of([&] { reply = session_.rawCommandAndReply(xstring(c.line)); });
        EXPECT_EQ(status, NO_ERR) << text << log.text();
        if (reply) {
            EXPECT_FALSE(reply->error) << reply->text.str();
            Session::freeReply(reply);
        }
        const std::vector<std::string> sent = requests(0, before + 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front(), c.request);
        const std::string record =
            tesk_test::read_file(dir_.file("records-0") + "/" + std::to_string(before + 1) + ".xml");
        EXPECT_NE(record.find("urn:e6:test"), std::string::npos) << record;
        EXPECT_NE(record.find("subtree"), std::string::npos) << "a subtree filter: " << record;
    }
}

TEST_F(AutoloadPeer, ARestartedEngineWithBothCachesAsksForNoLibraryAndNoCachedModule) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cached_test_modules(), FETCHED);
    session_ = Session();
    engine_.reset();
    start_engine();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cached_test_modules(), FETCHED) << "autoload-save-cache kept the module cache";

    const size_t before = requests(0).size();
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    // The peer also announces libyang's own "yang" module, which the engine refuses to compile
    // (an empty type in a union of a YANG 1.0 module): that one left the cache and is asked for
    // again, as a damaged module is; nothing else goes out.
    EXPECT_EQ(requests(0, before + 1), std::vector<std::string>{"get-schema yang"});
    auto names = session_modules();
    EXPECT_NE(std::find(names.begin(), names.end(), "e6-test"), names.end());

    // Another port: a folder of its own.
    const uint16_t other = start_peer();
    ASSERT_NE(other, 0);
    connect(other);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(requests(1).empty());
    EXPECT_EQ(requests(1).front(), "modules-state");
    EXPECT_TRUE(fs::exists(yanglib_dir(other) / "yangid.txt"));
    EXPECT_TRUE(fs::exists(yanglib_dir(port) / "modstate.xml"));
}

// Within one engine the modules fetched a moment ago are in the cache list as the folder was read
// again after the fetch: the next Session compiles them from the cache.
TEST_F(AutoloadPeer, AModuleFetchedEarlierInTheSameEngineComesFromTheCache) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cached_test_modules(), FETCHED);
    session_ = Session();
    const size_t before = requests(0).size();
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    // Only libyang's "yang" module, which failed to compile and left the cache, is asked again.
    EXPECT_EQ(requests(0, before + 1), std::vector<std::string>{"get-schema yang"});
    auto names = session_modules();
    EXPECT_NE(std::find(names.begin(), names.end(), "e6-test"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "e6-dev"), names.end());
}

// The chain fills the search results again once the YANG library has grown the capabilities
// (after the hello filled them): each capability keeps one entry, and an entry the schema list
// added stays. A cache record that names no file (as a copy records it when the folder cannot
// be read again) stands for the cache's own file.
TEST_F(AutoloadPeer, FillingTheSearchResultsAgainKeepsOneEntryPerCapability) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path cached = cache() / "e6-test@2024-01-02.yang";
    auto lock = api_lock();
    session_cb_t *rec = record();
    ses_scb_t *scb = mgr_ses_get_scb(rec->mgr_sid);
    ASSERT_NE(scb, nullptr);
    ASSERT_TRUE(dlq_isEmpty(&rec->searchresultQ)) << "compiling emptied the queue";
    qmxmod_search_result_t *listed = qmxmod_new_search_result_str(X("from-schema-list"), nullptr);
    ASSERT_NE(listed, nullptr);
    dlq_enque(&listed->qhdr, &rec->searchresultQ);
    qmxmod_search_result_t *scanned = find_module_in_cache(X("e6-test"), X(REV));
    ASSERT_NE(scanned, nullptr);
    dlq_remove(&scanned->qhdr);
    qmxmod_free_search_result(scanned);
    ASSERT_EQ(add_cache_search_result(X("e6-test"), X(REV)), NO_ERR);
    check_module_capabilities(get_default_server_cb(), rec, scb);
    const uint32_t once = dlq_count(&rec->searchresultQ);
    check_module_capabilities(get_default_server_cb(), rec, scb);
    EXPECT_EQ(dlq_count(&rec->searchresultQ), once);
    EXPECT_GT(once, 3u);
    size_t e6_test = 0;
    size_t from_list = 0;
    for (auto *sr = dlq_firstRec<qmxmod_search_result_t>(&rec->searchresultQ); sr; sr = dlq_nextRec(sr)) {
        const std::string name = sr->module ? reinterpret_cast<const char *>(sr->module) : "";
        e6_test += name == "e6-test";
        from_list += name == "from-schema-list";
        if (name == "e6-test") {
            // Taken from the cache: its file is the cached one.
            ASSERT_NE(sr->source, nullptr);
            EXPECT_TRUE(fs::equivalent(reinterpret_cast<const char *>(sr->source), cached)) << sr->source;
            EXPECT_TRUE(sr->flags & QMXMOD_SR_FL_ISMOD);
        }
    }
    EXPECT_EQ(e6_test, 1u);
    EXPECT_EQ(from_list, 1u);
    qmxmod_clean_search_resultQ(&rec->searchresultQ);
}

TEST_F(AutoloadPeer, CapabilitiesThatNameNoFileAreSkippedBeforeAnyRequest) {
    const uint16_t port =
        start_peer({"--capability", "urn:x?module=../x", "--capability", "urn:y?module=y&revision=2024-1-1"});
    ASSERT_NE(port, 0);
    tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(log.text().find("skipping module '../x' revision '' (invalid value)"), std::string::npos)
        << log.text().substr(0, 2000);
    EXPECT_NE(log.text().find("skipping module 'y' revision '2024-1-1' (invalid value)"), std::string::npos);
    const std::vector<std::string> sent = requests(0);
    EXPECT_EQ(count_of(sent, "get-schema ../x") + count_of(sent, "get-schema y"), 0u);
    for (const auto &entry : fs::recursive_directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("x", 0) != 0 && name.rfind("y@", 0) != 0 && name != "y.yang") << entry.path();
    }
    EXPECT_EQ(cached_test_modules(), FETCHED);
    EXPECT_EQ(yanglint("e6-test@2024-01-02.yang"), "ok");
}

TEST_F(AutoloadPeer, ARefusedModulesStateRequestFallsBackToTheSchemaList) {
    const uint16_t port = start_peer({"--refuse-modules-state"});
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> sent = requests(0);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "modules-state");
    EXPECT_EQ(sent[1], "netconf-state");
    for (const char *file : {"e6-test@2024-01-02.yang", "e6-dev@2024-01-02.yang"}) {
        EXPECT_TRUE(fs::exists(cache() / file)) << file;
        EXPECT_EQ(yanglint(file), "ok") << file;
    }
    EXPECT_FALSE(fs::exists(yanglib_dir(port) / "modstate.xml")) << "no YANG library came";
}

// With the context's YANG-library cache off, the library is still asked for and used, but
// nothing is read or written under the cache folder.
TEST_F(AutoloadPeer, WithTheYanglibCacheOffNothingLandsUnderIt) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    {
        auto lock = api_lock();
        get_default_server_cb()->with_yanglib_cache = FALSE;
    }
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(requests(0).empty());
    EXPECT_EQ(requests(0).front(), "modules-state");
    EXPECT_FALSE(fs::exists(yanglib_dir(port)));
    EXPECT_EQ(cached_test_modules(), FETCHED);
}

TEST_F(AutoloadPeer, ACachedModuleThatFailsToCompileLeavesTheCacheAndIsListedFailed) {
    const uint16_t port = start_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    // The cached copy goes bad: its header still reads, its body no longer compiles.
    tesk_test::write_file(
        cache() / "e6-dev@2024-01-02.yang",
        "module e6-dev {\n  namespace \"urn:e6:dev\";\n  prefix ed;\n  revision 2024-01-02;\n"
        "  leaf broken { type no-such-type; }\n}\n");
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(fs::exists(cache() / "e6-dev@2024-01-02.yang"));
    EXPECT_TRUE(fs::exists(cache() / "e6-test@2024-01-02.yang"));
    auto lock = api_lock();
    EXPECT_TRUE(is_failed_module(X("e6-dev"), X(REV), nullptr, record()));
    EXPECT_EQ(find_module_in_cache(X("e6-dev"), X(REV)), nullptr);
    EXPECT_NE(find_module_in_cache(X("e6-test"), X(REV)), nullptr);
}

// The client's module has a mount point; the peer reports it under /schema-mounts and serves
// that mount point's YANG library below it: after the session's own autoload, the idle steps
// ask for the mount points and run autoload for the reported one, whose mounted module compiles
// into the mount point's module queue, not into the session's.
TEST_F(AutoloadPeer, MountedModulesCompileIntoTheMountPointsQueue) {
    const uint16_t port = start_mount_peer();
    ASSERT_NE(port, 0);
    tesk_test::EngineLogCapture log(LOG_DEBUG_DEBUG2);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    // After the session's own chain: the mount points, then the mount point's YANG library.
    std::vector<std::string> sent = requests(0);
    const auto mounts = std::find(sent.begin(), sent.end(), "schema-mounts");
    ASSERT_NE(mounts, sent.end()) << log.text().substr(0, 6000);
    EXPECT_EQ(std::count_if(sent.begin(), mounts, [](const std::string &k) { return k == "schema-mounts"; }),
              0);
    ASSERT_NE(mounts + 1, sent.end());
    EXPECT_EQ(mounts[1].rfind("xpath ", 0), 0u) << mounts[1];
    EXPECT_NE(mounts[1].find("mnt/modules-state"), std::string::npos) << mounts[1];
    auto lock = api_lock();
    sm_rootcb_t *root = dlq_firstRec<sm_rootcb_t>(&record()->sm_rootQ);
    ASSERT_NE(root, nullptr) << "the client's mount point";
    EXPECT_TRUE(root->active);
    EXPECT_EQ(root->state, QRN_ROOT_STARTED);
    EXPECT_NE(qmx_find_module_que(&root->modQ, X("e6-test"), X(REV)), nullptr)
        << "mounted: " << log.text().substr(log.text().size() > 6000 ? log.text().size() - 6000 : 0);
    ASSERT_NE(root->caplist, nullptr);
    EXPECT_NE(cap_find_modcap(root->caplist, X("e6-test")), nullptr);
    EXPECT_EQ(find_modptr(&record()->modptrQ, X("e6-mp"), nullptr), nullptr);
    EXPECT_EQ(record()->sm_state, QRN_SM_STATE_DONE);
    EXPECT_EQ(start_sm_yanglib(get_default_server_cb(), record()), INFO_OPERATION_SKIPPED);
}

// Configure mode edits below the mount point in the mounted schema; such an edit is not matched
// against the running copy: the diff shows the copy and the edits whole. Nothing is sent.
TEST_F(AutoloadPeer, TheDiffOfAnEditInAMountedSchemaShowsBothTrees) {
    const uint16_t port = start_mount_peer();
    ASSERT_NE(port, 0);
    connect(port);
    ASSERT_FALSE(HasFatalFailure());
    const auto run = [&](const char *line) {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        const auto [status, why] = failure_of([&] { (void)session_.rawCommand(xstring(line)); });
        EXPECT_EQ(status, NO_ERR) << line << ": " << why << log.text();
        return log.text();
    };
    for (const char *line : {"$$show-builtin = true", "$$config-edit-mode = manual", "show running"}) {
        run(line);
    }
    const size_t before = requests(0).size();
    for (const char *line : {"config term", "mnt", "top", "a y"}) {
        run(line);
    }
    const std::string diff = run("do show diff");
    EXPECT_NE(
        diff.find("\n\nConfigured:\ndata {\n  top {\n    a x\n  }\n}\nEdited:\nmnt {\n  top {\n    a y\n"),
        std::string::npos)
        << diff;
    EXPECT_EQ(diff.find("Edited to"), std::string::npos) << diff;
    EXPECT_EQ(requests(0).size(), before);
    run("exit");
    run("exit");
}

}  // namespace
