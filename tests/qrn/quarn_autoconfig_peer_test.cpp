// Auto-configure as a user types it, against the NETCONF test peer over SSH: the peer tells its
// subscribers of every change of running (--config-change) with the editor's session-id, and
// python3-ncclient plays the other client that edits running.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api-session-callbacks.h"
#include "api-yangapi.h"
#include "mgr.h"
#include "qrn/save_lock_fixture.h"
#include "quarn_autoconfig.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "val.h"
#include "val_print.h"
#include "xml_val.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::SaveLockPeer;
using namespace std::chrono_literals;

constexpr const char *NCN_NS = "urn:ietf:params:xml:ns:yang:ietf-netconf-notifications";

const char *NCCLIENT_EDIT =
    R"(    m.edit_config(target='running', config='<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><top xmlns="urn:example:save-top"><name>' + sys.argv[3] + '</name></top></config>')
    print('edited')
)";

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class AutoconfigPeer : public SaveLockPeer {
public:
    // The engine finds ietf-netconf-notifications, which the change events belong to, in its
    // home's module folder.
    void SetUp() override {
        const std::string modules = dir_.file("modules");
        ASSERT_EQ(::mkdir(modules.c_str(), 0700), 0);
        for (const char *file :
             {"ietf-netconf-notifications@2012-02-06.yang", "ietf-netconf@2011-06-01.yang"}) {
            tesk_test::write_file(
                modules + "/" + file,
                tesk_test::read_file(
                    (tesk_test::source_root() / "tests" / "fixtures" / "yang" / "ietf-all" / file).string()));
        }
        SaveLockPeer::SetUp();
    }
    // The peer and the Session, once the connect's own requests (the autoload among them) are
    // answered: a line typed before would find the session waiting and send nothing.
    void start(const std::string &features, const std::vector<std::string> &more = {}) {
        SaveLockPeer::start(features, more);
        if (!HasFatalFailure()) {
            ASSERT_TRUE(api_test::wait_settled(session_));
        }
    }
    // The get-config requests the peer took so far.
    size_t get_configs() const {
        size_t n = 0;
        for (const tesk_test::PeerRequest &r : requests()) {
            n += r.op == "get-config" ? 1 : 0;
        }
        return n;
    }
    // Each new copy the Session is handed, as XML text.
    void follow_copies() {
        session_.addConfigChangeCallback(tesk::config_change_fn_t([this](val_value_t *config) {
            const std::lock_guard<std::mutex> guard(mutex_);
            copies_.push_back(config ? text_of(config) : std::string("<none>"));
            return true;
        }));
    }
    std::vector<std::string> copies() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return copies_;
    }
    std::string log_text(const LogCapture &log) const {
        auto lock = api_lock();
        return log.text();
    }
    bool stale() const {
        auto lock = api_lock();
        return record()->autoconfig_stale;
    }
    uint32_t own_session_id() const {
        auto lock = api_lock();
        return session_.data()->mscb->agtsid;
    }
    static std::string text_of(val_value_t *value) {
        std::string out;
        for (val_value_t *c = val_get_first_child(value); c; c = val_get_next_child(c)) {
            for (val_value_t *leaf = val_get_first_child(c); leaf; leaf = val_get_next_child(leaf)) {
                if (leaf->btyp == QMX_BT_STRING && leaf->v.str) {
                    out += reinterpret_cast<const char *>(leaf->v.str);
                    out += ' ';
                }
            }
        }
        return out;
    }

    std::mutex mutex_;
    std::vector<std::string> copies_;
};

// Without autoconfig, update-config refuses and sends nothing.
TEST_F(AutoconfigPeer, UpdateConfigRefusesWithAutoconfigOff) {
    start("writable");
    if (HasFatalFailure()) {
        return;
    }
    const size_t before = get_configs();
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run("update-config"), ERR_OPERATION_FAILED);
    std::string name;
    {
        auto lock = api_lock();
        name = reinterpret_cast<const char *>(get_session_name(record()));
    }
    EXPECT_EQ(count_of(log_text(log), "\nError: auto-configure mode disabled for session '" + name + "'\n"),
              1u)
        << log_text(log);
    EXPECT_EQ(get_configs(), before);
}

// update-config fetches running quietly into the copy the Session is handed.
TEST_F(AutoconfigPeer, UpdateConfigFetchesTheCopy) {
    start("writable");
    if (HasFatalFailure()) {
        return;
    }
    follow_copies();
    ASSERT_EQ(run("$$autoconfig = true"), NO_ERR);
    const size_t before = get_configs();
    ASSERT_EQ(run("update-config"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return !copies().empty(); }));
    EXPECT_EQ(copies(), std::vector<std::string>{"first "}) << "an equal copy is not handed on again";
    EXPECT_GE(get_configs(), before + 1);
    EXPECT_FALSE(stale());
    auto lock = api_lock();
    ASSERT_NE(record()->config_tree, nullptr);
    EXPECT_EQ(text_of(record()->config_tree), "first ");
}

// A report-all session asks a server that announces with-defaults (and, in its YANG library,
// the module whose augment carries the mode) for running with the mode right after the
// source; the peer parses the request with the standard module, and the reply still becomes
// the copy.
TEST_F(AutoconfigPeer, ReportAllAsksWithDefaultsAfterTheSource) {
    start("writable",
          {"--library", "--load", "ietf-netconf-with-defaults", "--capability",
           "urn:ietf:params:netconf:capability:with-defaults:1.0?basic-mode=explicit&also-supported="
           "report-all,report-all-tagged,trim"});
    if (HasFatalFailure()) {
        return;
    }
    follow_copies();
    ASSERT_EQ(run("$$autoconfig = true"), NO_ERR);
    ASSERT_EQ(run("$$with-defaults = report-all"), NO_ERR);
    const size_t before = requests().size();
    LogCapture log(LOG_DEBUG_DEBUG2);
    ASSERT_EQ(run("update-config"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return !copies().empty(); })) << log_text(log);
    const std::vector<tesk_test::PeerRequest> sent = requests();
    ASSERT_EQ(sent.size(), before + 1);
    const std::string &request = sent.back().text;
    EXPECT_EQ(sent.back().op, "get-config") << request;
    EXPECT_NE(request.find("<with-defaults xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\">"
                           "report-all</with-defaults>"),
              std::string::npos)
        << request;
    // The order on the wire is the engine's: the peer's record follows its schema.
    const std::string wire = log_text(log);
    const size_t source = wire.find("<source>");
    const size_t mode = wire.find("report-all</with-defaults>");
    ASSERT_NE(source, std::string::npos) << wire;
    ASSERT_NE(mode, std::string::npos) << wire;
    EXPECT_LT(source, mode) << wire;
    EXPECT_EQ(wire.find("<filter", source), std::string::npos) << wire;
    EXPECT_EQ(copies().back(), "first ");
}

// A server whose YANG library has the module but whose hello lacks the capability is asked
// without the mode.
TEST_F(AutoconfigPeer, WithoutTheCapabilityTheModeStaysOut) {
    start("writable", {"--library", "--load", "ietf-netconf-with-defaults"});
    if (HasFatalFailure()) {
        return;
    }
    follow_copies();
    ASSERT_EQ(run("$$autoconfig = true"), NO_ERR);
    ASSERT_EQ(run("$$with-defaults = report-all"), NO_ERR);
    ASSERT_EQ(run("update-config"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return !copies().empty(); }));
    const std::vector<tesk_test::PeerRequest> sent = requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().op, "get-config");
    EXPECT_EQ(sent.back().text.find("with-defaults"), std::string::npos) << sent.back().text;
}

// Another client's edit is told by the server: the copy is fetched again and holds the edit;
// the server's own change marks the copy stale too, and a change this session made does not.
TEST_F(AutoconfigPeer, ChangesOfOthersRefreshTheCopyAndOwnOnesAreSkipped) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string server_change = dir_.file("server-change.xml");
    tesk_test::write_file(
        server_change,
        std::string("<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                    "<eventTime>2026-12-19T10:00:00Z</eventTime><netconf-config-change xmlns=\"") +
            NCN_NS +
            "\"><changed-by><server/></changed-by><datastore>running</datastore>"
            "</netconf-config-change></notification>");
    start("writable", {"--config-change", "--notify-file", server_change});
    if (HasFatalFailure()) {
        return;
    }
    follow_copies();
    ASSERT_EQ(run("$$autoconfig = true"), NO_ERR);
    LogCapture log(LOG_DEBUG_DEBUG);
    ASSERT_EQ(run("create-subscription"), NO_ERR);
    // The server's own change (no session-id) is one to follow.
    ASSERT_TRUE(eventually([&] { return !copies().empty(); })) << log_text(log);
    EXPECT_EQ(count_of(log_text(log), "\nGot netconf-config-change by external session 0"), 1u)
        << log_text(log);
    EXPECT_EQ(copies().back(), "first ");

    const size_t before = get_configs();
    ASSERT_EQ(ncclient(NCCLIENT_EDIT, {"second"}), "edited\n");
    ASSERT_TRUE(eventually([&] { return copies().back() == "second "; })) << log_text(log);
    EXPECT_EQ(get_configs(), before + 1);
    EXPECT_FALSE(stale());

    const uint32_t own = own_session_id();
    ASSERT_NE(own, 0u);
    const std::string skipped = "\nSkipping netconf-config-change for same session-id " + std::to_string(own);
    ASSERT_EQ(run("merge target=/st:top/st:name value=third"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return log_text(log).find(skipped) != std::string::npos; }))
        << log_text(log);
    EXPECT_FALSE(stale());
}

// A server that tells changes with the system's own sysConfigChange: another client's edit
// brings a new copy, this session's own edit is skipped.
TEST_F(AutoconfigPeer, SysConfigChangeIsFollowedLikeTheStandardEvent) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string module =
        (tesk_test::source_root() / "netconf" / "modules" / "vivi-rozudi.yang").string();
    start("writable", {"--module", module, "--sys-config-change"});
    if (HasFatalFailure()) {
        return;
    }
    follow_copies();
    ASSERT_EQ(run("$$autoconfig = true"), NO_ERR);
    ASSERT_EQ(run("update-config"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return !copies().empty(); }));
    LogCapture log(LOG_DEBUG_DEBUG);
    ASSERT_EQ(run("create-subscription"), NO_ERR);

    const size_t before = get_configs();
    ASSERT_EQ(ncclient(NCCLIENT_EDIT, {"second"}), "edited\n");
    ASSERT_TRUE(eventually([&] { return copies().back() == "second "; })) << log_text(log);
    EXPECT_EQ(get_configs(), before + 1);
    EXPECT_EQ(count_of(log_text(log), "\nGot netconf-config-change by external session "), 1u)
        << log_text(log);
    EXPECT_NE(log_text(log).find("sysConfigChange"), std::string::npos) << log_text(log);
    EXPECT_FALSE(stale());

    const uint32_t own = own_session_id();
    ASSERT_NE(own, 0u);
    const std::string skipped = "\nSkipping netconf-config-change for same session-id " + std::to_string(own);
    ASSERT_EQ(run("merge target=/st:top/st:name value=third"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return log_text(log).find(skipped) != std::string::npos; }))
        << log_text(log);
    EXPECT_FALSE(stale());
    EXPECT_EQ(get_configs(), before + 1);
}

// Which changes make the copy stale: in this program only a change this session made itself
// (an equal, non-zero session-id) is skipped; the plain command-line program takes every one.
TEST_F(AutoconfigPeer, OnlyAChangeOfTheSessionsOwnIdLeavesTheCopy) {
    start("writable");
    if (HasFatalFailure()) {
        return;
    }
    const uint32_t own = own_session_id();
    ASSERT_NE(own, 0u);
    constexpr int64_t NO_CHANGED_BY = -1;
    const struct {
        bool desktop;  // the context's bench flag: this program rather than the command line
        int64_t by;    // the event's changed-by session-id
        bool stale;
    } cases[] = {
        {true, own, false},          {true, own + 1, true}, {true, 0, true},
        {true, NO_CHANGED_BY, true}, {false, own, true},
    };
    auto lock = api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    const boolean saved = server_cb->zazov_mode;
    for (const auto &c : cases) {
        SCOPED_TRACE("desktop " + std::to_string(c.desktop) + " by " + std::to_string(c.by));
        val_value_t *event = xml_val_new_struct(tesk_test::X("netconf-config-change"), 0);
        ASSERT_NE(event, nullptr);
        if (c.by != NO_CHANGED_BY) {
            val_value_t *by = xml_val_new_struct(tesk_test::X("changed-by"), 0);
            qmx_num_t num{};
            num.u = static_cast<uint32_t>(c.by);
            val_add_child(xml_val_new_number(tesk_test::X("session-id"), 0, &num, QMX_BT_UINT32), by);
            val_add_child(by, event);
        }
        server_cb->zazov_mode = c.desktop ? TRUE : FALSE;
        record()->autoconfig_stale = FALSE;
        config_change_event_cb(record(), tesk_test::X("ietf-netconf-notifications"),
                               tesk_test::X("netconf-config-change"), tesk_test::X("none"), event);
        EXPECT_EQ(record()->autoconfig_stale != FALSE, c.stale);
        val_free_value(event);
    }
    server_cb->zazov_mode = saved;
    record()->autoconfig_stale = FALSE;
}

// The command-line program itself (program mode 1, batch mode), its lines read from a start-up
// script by its own command loop, against the same peer.
class AutoconfigCommandLine : public ::testing::Test {
public:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        tesk_test::write_file(module_, tesk_test::SAVE_LOCK_MODULE);
        tesk_test::write_file(dir_.file("config.xml"),
                              "<top xmlns=\"urn:example:save-top\"><name>first</name></top>");
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        // The standard change event's module, as the Session's fixture has it.
        const std::string modules = dir_.file("modules");
        ASSERT_EQ(::mkdir(modules.c_str(), 0700), 0);
        const std::string file = "ietf-netconf-notifications@2012-02-06.yang";
        tesk_test::write_file(modules + "/" + file,
                              tesk_test::read_file((tesk_test::ietf_collection_dir() / file).string()));
    }
    void start_peer(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args{"--features", "writable", "--module", module_, "--record", records_};
        args.insert(args.end(), more.begin(), more.end());
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, tesk_test::SAVE_LOCK_PASSWORD, args);
        ASSERT_NE(peer_->port(), 0);
    }

    // Runs the script's lines after a connect to the peer, until the program ends with them; the
    // log's text.
    std::string run_script(const std::vector<std::string> &lines,
                           const std::function<void(session_cb_t *)> &at_end = {}) {
        std::string text =
            "connect server=127.0.0.1 user=tester password=" + std::string(tesk_test::SAVE_LOCK_PASSWORD) +
            " ncport=" + std::to_string(peer_->port()) + "\n";
        for (const std::string &line : lines) {
            text += line + "\n";
        }
        const std::string script = dir_.file("script.txt");
        tesk_test::write_file(script, text);
        const std::string log = dir_.file("log.txt");
        const tesk_test::EnvGuard home("HOME", dir_.str().c_str());
        const tesk_test::EnvGuard modpath(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
        std::vector<std::string> args{"prog", "--batch-mode=true", "--run-script=" + script, "--log=" + log,
                                      "--log-level=debug"};
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::unique_ptr<tesk::YangAPI> api;
        try {
            api = std::make_unique<tesk::YangAPI>(static_cast<int>(args.size()), argv.data(), 1);
        } catch (const tesk::StatusFailure &e) {
            ADD_FAILURE() << e.what();
            return "";
        }
        // The session API's tables, which a host installs with its first Session.
        (void)tesk::Session::defaultSession();
        {
            auto lock = tesk::YangAPI::api_lock();
            qmx_module_t *mod = nullptr;
            EXPECT_EQ(qmxmod_load_module(tesk_test::X(module_.c_str()), nullptr, nullptr, &mod), NO_ERR);
        }
        // A run that outlives its limit is ended, so a fault fails the test instead of hanging it.
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::atomic<bool> fired{false};
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(mutex);
            if (!done_cv.wait_for(guard, 60s, [&] { return done; })) {
                fired = true;
                mgr_request_shutdown();
            }
        });
        tesk::YangAPI::run();
        {
            const std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        done_cv.notify_all();
        watchdog.join();
        EXPECT_FALSE(fired) << "the run did not end";
        if (at_end) {
            auto lock = tesk::YangAPI::api_lock();
            at_end(get_cur_session(get_default_server_cb()));
        }
        api.reset();
        return tesk_test::read_file(log);
    }

    // The get-config, create-subscription and edit-config requests the peer took, in order, an
    // edit with the name it set.
    std::vector<std::string> retrievals_and_edits() const {
        std::vector<std::string> out;
        for (int n = 1;; ++n) {
            const std::string file = records_ + "/" + std::to_string(n) + ".xml";
            if (::access(file.c_str(), F_OK) != 0) {
                return out;
            }
            const std::string text = tesk_test::read_file(file);
            if (text.find("<get-config") != std::string::npos) {
                out.emplace_back("get-config");
            } else if (text.find("<create-subscription") != std::string::npos) {
                out.emplace_back("create-subscription");
            } else if (const size_t edit = text.find("<name>");
                       text.find("<edit-config") != std::string::npos) {
                const size_t end = text.find("</name>", edit);
                out.push_back("edit " + (edit == std::string::npos || end == std::string::npos
                                             ? std::string("?")
                                             : text.substr(edit + 6, end - edit - 6)));
            }
        }
    }

    tesk_test::TempDir dir_;
    std::string module_ = dir_.file("save-top.yang");
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
};

// In configure mode the state pass leaves a stale copy alone; a line typed then waits while the
// copy is fetched again, and runs after the reply, as typed. Each edit makes the copy stale
// again (no subscription tells of it), so the line after it waits too.
TEST_F(AutoconfigCommandLine, ALineOnAStaleCopyWaitsForTheNewCopy) {
    ASSERT_NO_FATAL_FAILURE(start_peer());
    const std::string log = run_script(
        {"$$autoconfig = true", "config term", "top name second", "top name third", "exit", "quit"});
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<std::string> sent = retrievals_and_edits();
    const std::vector<std::string> expected{"edit second", "get-config", "edit third", "get-config"};
    const auto first_edit = std::find(sent.begin(), sent.end(), "edit second");
    ASSERT_NE(first_edit, sent.end()) << log;
    EXPECT_EQ(std::vector<std::string>(first_edit, sent.end()), expected) << log;
    EXPECT_EQ(count_of(log, "\nConfig has changed on server; Retrieving new config now!\n"), 2u) << log;
}

// A quiet retrieval keeps the session busy: the script's next lines wait for its reply, none is
// lost.
TEST_F(AutoconfigCommandLine, LinesAfterAQuietRetrievalWaitForItsReply) {
    ASSERT_NO_FATAL_FAILURE(start_peer());
    const std::string log =
        run_script({"$$autoconfig = true", "update-config", "sget-config /top source=running",
                    "sget-config /top source=running", "quit"});
    if (HasFatalFailure()) {
        return;
    }
    size_t filtered = 0;
    for (int n = 1;; ++n) {
        const std::string file = records_ + "/" + std::to_string(n) + ".xml";
        if (::access(file.c_str(), F_OK) != 0) {
            break;
        }
        const std::string text = tesk_test::read_file(file);
        filtered += text.find("<get-config") != std::string::npos && text.find("filter") != std::string::npos;
    }
    EXPECT_EQ(filtered, 2u) << log;
}

// A new copy that arrives while configure mode holds an edit not yet applied is the server's
// running as it is: the edit stays queued, out of the copy (where an apply's no-change test
// would take it for done), and goes to the server on "apply". The server's own change, told
// right after the subscription starts (before the reply to the next request), makes the copy
// stale.
TEST_F(AutoconfigCommandLine, AnEditPendingInConfigureModeOutlivesTheNewCopy) {
    const std::string change = dir_.file("server-change.xml");
    tesk_test::write_file(
        change, std::string("<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                            "<eventTime>2026-12-19T10:00:00Z</eventTime><netconf-config-change "
                            "xmlns=\"") +
                    NCN_NS +
                    "\"><changed-by><server/></changed-by><datastore>running</datastore>"
                    "</netconf-config-change></notification>");
    ASSERT_NO_FATAL_FAILURE(start_peer({"--notify-file", change}));
    std::optional<std::string> copy;
    const std::string log =
        run_script({"$$autoconfig = true", "$$config-edit-mode = manual", "config term", "top name second",
                    "do create-subscription", "do get", "apply", "exit", "quit"},
                   [&](session_cb_t *record) {
                       if (record && record->config_tree) {
                           copy = AutoconfigPeer::text_of(record->config_tree);
                       }
                   });
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<std::string> sent = retrievals_and_edits();
    const std::vector<std::string> expected{"create-subscription", "get-config", "edit second"};
    const auto subscribed = std::find(sent.begin(), sent.end(), "create-subscription");
    ASSERT_NE(subscribed, sent.end()) << log;
    ASSERT_GE(static_cast<size_t>(sent.end() - subscribed), expected.size()) << log;
    EXPECT_EQ(std::vector<std::string>(subscribed, subscribed + 3), expected) << log;
    EXPECT_EQ(count_of(log, "\nApplying 1 edit\n"), 1u) << log;
    // The copy follows the server, the applied edit included.
    EXPECT_EQ(copy, std::optional<std::string>("second ")) << log;
}

}  // namespace
