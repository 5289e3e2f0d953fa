// Configure mode as a user types it, against the NETCONF test peer over SSH through a Session
// with the engine's I/O thread running: the peer records each <edit-config> as it came and
// python3-ncclient reads back what the running datastore holds.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "quarn_passwd.h"
#include "server_cb.h"
#include "session_cb.h"
#include "status.h"
#include "support/engine_log.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "xml_util.h"

namespace {

using api_test::failure_of;
using tesk::GenericSessionFactory;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::ncclient_python;
using tesk_test::TempDir;
using tesk_test::X;

// Each test types lines into a live Session and compares three views of the result: the engine's
// own session record, the requests the peer wrote to numbered files, and the running datastore as
// a separate ncclient process reads it. The fixture brings up the engine, the module, the peer and
// the session in that order and takes them down in reverse. Subclasses change only how the session
// is opened or which features the peer offers. The engine's I/O thread shares the record with the
// tests, so its fields are read under the API lock.
const char *PASSWORD = "config-Peer-7";

// A container with a list of two keys and a container in it, a leaf-list, a choice and an
// empty leaf.
const char *MODULE = R"(module cfg-mode {
  yang-version 1.1;
  namespace "urn:example:cfg-mode";
  prefix cm;
  container sys {
    leaf host { type string; }
    leaf-list dns { type string; }
    leaf debug { type empty; }
    choice transport {
      leaf tcp { type uint16; }
      leaf udp { type uint16; }
    }
    list iface {
      key "name unit";
      leaf name { type string; }
      leaf unit { type uint8; }
      leaf mtu { type uint16; }
      container ip { leaf addr { type string; } }
    }
  }
}
)";

// ncclient's view of running below sys, one "path=value" line per leaf in document order.
const char *NCCLIENT_GET = R"(import sys
from ncclient import manager
from lxml import etree
NS = "{urn:example:cfg-mode}"
def walk(node, path):
    kids = list(node)
    if not kids:
        print("%s=%s" % (path, (node.text or "").strip()))
    for kid in kids:
        walk(kid, path + "/" + kid.tag[len(NS):])
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    top = etree.fromstring(m.get_config("running").data_xml.encode()).find(NS + "sys")
    for node in (top if top is not None else []):
        walk(node, node.tag[len(NS):])
)";

// Holds the running datastore's lock until its standard input closes.
const char *NCCLIENT_LOCK = R"(import sys
from ncclient import manager
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    m.lock("running")
    open(sys.argv[3], "w").close()
    sys.stdin.read()
    m.unlock("running")
)";

// A failed ASSERT in here returns from this helper only, so the caller has to test
// HasFatalFailure() before it goes on.
void load_module(const std::string &file) {
    auto lock = api_lock();
    qmx_module_t *mod = nullptr;
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa". The tests compare the result with 1 to show that a message was
// logged once and not repeated.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

// The members are public because no_on_a_leaf, a free function, drives the fixture from outside.
class ConfigPeer : public ::testing::Test {
public:
    void SetUp() override {
        // An empty peer path means there is nothing to start. GoogleTest still calls TearDown
        // after this skip, which works because the pointers and the session are then still empty.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(module_, MODULE);
        tesk_test::write_file(dir_.file("config.xml"), "<sys xmlns=\"urn:example:cfg-mode\"/>");
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        load_module(module_);
        // Stops here if the module did not load, since the ASSERT inside load_module cannot end
        // SetUp itself.
        if (HasFatalFailure()) {
            return;
        }
        // A test makes more connections than the fixture's own, as each ncclient run opens
        // another: the edit mode test makes seven, one from the fixture and two for each of three
        // modes. features() reaches a subclass's override here because SetUp runs after
        // construction is complete.
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD,
            std::vector<std::string>{"--sessions", "16", "--features", features(), "--module", module_,
                                     "--record", records_});
        ASSERT_NE(peer_->port(), 0);
        // open_session() needs the peer's port, so it can only run once the peer is up. It is
        // virtual, which lets a subclass pick the protocol version.
        const auto [status, text] = failure_of([&] { session_ = open_session(); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    // The session goes first, while the engine and the peer it talks to still exist, and the
    // engine goes last.
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    virtual const char *features() const { return "writable"; }
    // The session speaks NETCONF 1.1.
    virtual Session open_session() const {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        return Session(f);
    }
    // Goes from the Session through its manager record to the engine's session record. Hold
    // api_lock() while reading fields through the pointer.
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }

    // The line's status (0 when it succeeded) and whether the reply it waited for was an error.
    status_t run(const std::string &line, bool *error_reply = nullptr) {
        // Stays null when the command fails before it hands back a reply, so the error flag below
        // tests the pointer first and then reports false.
        Session::reply_t *reply = nullptr;
        const auto [status, text] = failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); });
        if (error_reply) {
            *error_reply = reply && reply->error;
        }
        Session::freeReply(reply);
        return status;
    }
    // Runs every line, each expected to succeed.
    void run_all(const std::vector<std::string> &lines) {
        // A line that fails ends this loop but not the calling test, which goes on to its next
        // statement with the failure noted.
        for (const std::string &line : lines) {
            ASSERT_EQ(run(line), NO_ERR) << line;
        }
    }
    // The <edit-config> requests recorded so far, in order.
    std::vector<std::string> recorded(const char *what = "<edit-config") const {
        // Reads 1.xml, 2.xml and so on until a number is missing, so the files must be numbered
        // without gaps. Files without the wanted text are passed over: if 1.xml held another
        // request and 2.xml an edit, the result would have one entry. The default text leaves the
        // tag open so that a tag with attributes matches as well.
        std::vector<std::string> out;
        for (int n = 1; ::access((records_ + "/" + std::to_string(n) + ".xml").c_str(), F_OK) == 0; ++n) {
            std::string text = tesk_test::read_file(records_ + "/" + std::to_string(n) + ".xml");
            if (text.find(what) != std::string::npos) {
                out.push_back(std::move(text));
            }
        }
        return out;
    }
    // Reads the datastore over a connection of its own, so the answer does not depend on what the
    // engine believes it sent. Callers must have checked python_ first, because it is dereferenced
    // here. An empty result means sys holds nothing; a failed or timed-out run gives a marker text
    // instead, so it cannot pass for an empty datastore.
    std::string ncclient_running() {
        const std::string script = dir_.file("get.py");
        tesk_test::write_file(script, NCCLIENT_GET);
        const auto out = tesk_test::run_program_output(
            {*python_, script, std::to_string(peer_->port()), PASSWORD}, std::chrono::seconds(60));
        return out && out->status == 0 ? out->out : std::string("<ncclient failed>");
    }
    bool in_config_mode() const {
        auto lock = api_lock();
        return record()->config_mode;
    }
    size_t queued() const {
        auto lock = api_lock();
        return dlq_count(&record()->config_editQ);
    }

    // Must stay ahead of module_ and records_, whose initialisers call it; members are initialised
    // in the order they are declared.
    TempDir dir_;
    std::string module_ = dir_.file("cfg-mode.yang");
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
    std::optional<std::string> python_ = ncclient_python();
};

// One entry with a leaf by mode: how many requests after each line, what the last one holds and
// what ncclient then reads.
TEST_F(ConfigPeer, EditModesSendTheEntryWithItsKeysAndLeaf) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    // In level mode the edit goes out on leaving the entry, in line mode each line sends its own,
    // and in manual mode nothing goes out until apply.
    const struct {
        const char *mode;
        std::vector<std::string> lines;
        std::vector<size_t> sent_after;  // requests recorded after each line
    } cases[] = {
        {"level", {"sys iface eth0 1", "mtu 1500", "exit"}, {0, 0, 1}},
        {"line", {"sys iface eth0 1", "mtu 1500"}, {1, 2}},
        {"manual", {"sys iface eth0 1", "mtu 1500", "exit", "apply"}, {0, 0, 0, 1}},
    };
    // The three modes share one peer and one record folder, so the expected counts are relative to
    // what was recorded before. With one request from level and one from the removal after it,
    // this is 2, and the line case must then reach 3 and 4.
    size_t before = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(run(std::string("$$config-edit-mode = ") + c.mode), NO_ERR);
        run_all({"config term"});
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_EQ(run(c.lines[i]), NO_ERR) << c.lines[i];
            EXPECT_EQ(recorded().size(), before + c.sent_after[i]) << c.lines[i];
        }
        const std::vector<std::string> sent = recorded();
        ASSERT_FALSE(sent.empty());
        // In line mode this is the request for mtu alone, yet it must still carry both keys, since
        // the peer could not tell which entry is meant without them.
        const std::string &last = sent.back();
        EXPECT_NE(last.find("<default-operation>merge</default-operation>"), std::string::npos) << last;
        for (const char *part : {"<name>eth0</name>", "<unit>1</unit>", "<mtu>1500</mtu>"}) {
            EXPECT_NE(last.find(part), std::string::npos) << part << "\n" << last;
        }
        EXPECT_EQ(ncclient_running(), "iface/name=eth0\niface/unit=1\niface/mtu=1500\n");
        before = sent.size();
        // Back out and remove the entry for the next mode.
        while (in_config_mode()) {
            // The cases end at different depths, the line case still inside the entry, so the
            // number of exits is not fixed. The ASSERT also keeps a failing exit from looping
            // forever.
            ASSERT_EQ(run("exit"), NO_ERR);
        }
        // Line mode is set whatever mode was under test, so that the removal is sent at once
        // without an apply.
        run_all({"$$config-edit-mode = line", "config term", "no sys iface eth0 1", "exit"});
        ASSERT_FALSE(recorded().empty());
        EXPECT_EQ(ncclient_running(), "") << recorded().back();
        // Counted again so that the removal request is not charged to the next mode.
        before = recorded().size();
    }
}

// "no" on a leaf: remove on NETCONF 1.1, delete on 1.0, with default-operation none; the leaf
// is gone.
void no_on_a_leaf(ConfigPeer &test, const char *operation) {
    // Both leaves are set by a full path from the top, so the mode never descends into sys. The
    // second leaf is there to show that the removal touches only the one named; being empty, it
    // prints with nothing after the equals sign.
    test.run_all({"$$config-edit-mode = line", "config term", "sys host alpha", "sys debug"});
    EXPECT_EQ(test.ncclient_running(), "host=alpha\ndebug=\n");
    test.run_all({"no sys host"});
    const std::string last = test.recorded().back();
    EXPECT_NE(last.find("<default-operation>none</default-operation>"), std::string::npos) << last;
    // The pattern starts at the attribute's local name, so it matches with or without a namespace
    // prefix.
    EXPECT_NE(last.find(std::string("operation=\"") + operation + "\""), std::string::npos) << last;
    EXPECT_EQ(test.ncclient_running(), "debug=\n");
}

TEST_F(ConfigPeer, NoOnALeafRemovesItOnNetconf11) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    no_on_a_leaf(*this, "remove");
}

class ConfigNetconf10Peer : public ConfigPeer {
protected:
    // NETCONF 1.0 alone offered.
    Session open_session() const override {
        GenericSessionFactory f(1u << 0, xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.username(xstring("tester"));
        f.password(xstring(PASSWORD));
        return Session(f);
    }
};

TEST_F(ConfigNetconf10Peer, NoOnALeafDeletesItOnNetconf10) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    // The remove operation came with NETCONF 1.1, so a 1.0 session has to use delete. That one is
    // an error for a missing node, but the leaf has just been created.
    no_on_a_leaf(*this, "delete");
}

// Lines that fail leave nothing of themselves: the status, the messages, and no edit queued.
TEST_F(ConfigPeer, FailedLinesAreRolledBack) {
    // Manual mode holds edits in the queue, so anything a failed line left behind would show
    // there. The entry line accounts for the one edit expected at the end.
    run_all({"$$config-edit-mode = manual", "config term", "sys iface eth0 1"});
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"no mtu 5", ERR_EXTRA_NODE, "Error: Not expecting value string for 'mtu' in 'no' command"},
        {"nosuch", ERR_UNKNOWN_OBJECT, "Error: No config object found matching 'nosuch'"},
        {"mtu big", ERR_INVALID_NUMBER, "Error: Invalid value for 'mtu' leaf"},
        {"no name", ERR_OPERATION_NOT_SUPPORTED, "Error: cannot delete key leaf 'name'"},
        {"ip addr", ERR_EOF_REACHED, "Error: Expecting value string for node 'addr'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string before;
        {
            auto lock = api_lock();
            // The path is copied under the lock, as the pointer belongs to the record. The inner
            // scope gives the lock back before the line is run.
            before = record()->config_path ? reinterpret_cast<const char *>(record()->config_path) : "";
        }
        // A fresh capture for each case, so the counts of one cover that line's output alone.
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status);
        EXPECT_EQ(count_of(log.text(), c.message), 1u) << log.text();
        EXPECT_EQ(count_of(log.text(), "Warning: Config Mode Error: "), 1u) << log.text();
        // The count above shows that one mode error was reported; this one shows that it names
        // this case's status.
        EXPECT_EQ(count_of(log.text(), std::string("Warning: Config Mode Error: ") + status_text(c.status)),
                  1u)
            << log.text();
        auto lock = api_lock();
        // Matters most for "ip addr", which has already gone through the container ip when the
        // missing value is noticed; the path must be back at the entry.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record()->config_path)), before);
        // A refused "mtu big" or "no mtu 5" must not leave a half-made leaf in the entry being
        // edited.
        EXPECT_EQ(record()->config_cur ? val_find_child(record()->config_cur, nullptr, X("mtu")) : nullptr,
                  nullptr);
    }
    EXPECT_EQ(queued(), 1u) << "the entry line's edit only";
}

// "exit" at the top with an edit queued discards it with the warning; nothing is sent.
TEST_F(ConfigPeer, ExitWithEditsPendingDiscardsThem) {
    // The first line queues an edit from the top and the second only steps into sys, so one edit
    // is queued and two exits are needed: one to leave sys, one to leave configure mode.
    run_all({"$$config-edit-mode = manual", "config term", "sys host beta", "sys"});
    ASSERT_EQ(queued(), 1u);
    LogCapture log(LOG_DEBUG_INFO);
    run_all({"exit", "exit"});
    EXPECT_FALSE(in_config_mode());
    EXPECT_EQ(count_of(log.text(), "Warning: Exiting config mode with edits pending."), 1u) << log.text();
    EXPECT_EQ(count_of(log.text(), "Discarding 1 edits for session '"), 1u) << log.text();
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(queued(), 0u);
}

// The edit refused while ncclient holds the lock: the warning, the edit kept; "apply" after the
// unlock sends it again.
TEST_F(ConfigPeer, ARefusedEditIsKeptForTheNextApply) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string script = dir_.file("lock.py");
    const std::string flag = dir_.file("locked");
    tesk_test::write_file(script, NCCLIENT_LOCK);
    // Serves as the release signal: the script holds the lock while it reads standard input, and
    // closing the write end in the parent ends that read.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must close its copy of the write end, or its own standard input would never reach
    // end of file and the lock would stay held.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        ::execl(python_->c_str(), python_->c_str(), script.c_str(), std::to_string(peer_->port()).c_str(),
                PASSWORD, flag.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    // Waits up to 30 seconds, 600 rounds of 50 ms. The script creates the flag file only after the
    // lock is granted, so its presence proves that the lock is held.
    for (int i = 0; i < 600 && ::access(flag.c_str(), F_OK) != 0; ++i) {
        ::usleep(50000);
    }
    ASSERT_EQ(::access(flag.c_str(), F_OK), 0) << "ncclient took no lock";
    run_all({"$$config-edit-mode = manual", "config term", "sys host gamma"});
    {
        LogCapture log(LOG_DEBUG_INFO);
        // Starts as the opposite of what is expected, here and for the second apply, so the check
        // passes only if run() really set it.
        bool error = false;
        // The line itself succeeds because a reply came back; the refusal shows only in the
        // reply's error flag.
        EXPECT_EQ(run("apply", &error), NO_ERR);
        EXPECT_TRUE(error) << "the reply is the peer's lock-denied";
        EXPECT_EQ(count_of(log.text(), "Warning: Config mode 'save' canceled because <edit-config> failed"),
                  1u)
            << log.text();
    }
    EXPECT_EQ(queued(), 1u);
    ::close(in[1]);
    int status = 0;
    // Waiting for the script to end ensures that it is done with the lock before the second apply.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    bool error = true;
    EXPECT_EQ(run("apply", &error), NO_ERR);
    EXPECT_FALSE(error);
    EXPECT_EQ(queued(), 0u);
    // The refused request counts as well, since the peer records requests as they arrive: one from
    // each apply.
    EXPECT_EQ(recorded().size(), 2u);
    EXPECT_EQ(ncclient_running(), "host=gamma\n");
}

// With an enable password in force, config term on the connected session asks for it and stops
// there (273): configure mode is not entered and nothing reaches the device.
TEST_F(ConfigPeer, AnEnablePasswordInForceAsksBeforeConfigureMode) {
    // Returns true only when it creates something, so this also checks that the folder was not
    // there before.
    ASSERT_TRUE(std::filesystem::create_directories(dir_.file(".dararez")));
    const std::string file = dir_.file(".dararez/.ravav-evu.pswd");
    tesk_test::write_file(file, "verifier-7\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    {
        // The password is put straight into the server record, under the lock because the I/O
        // thread is running; the scope ends before the command is typed.
        auto lock = api_lock();
        server_cb_t *server = get_default_server_cb();
        server->enable_password = xml_strdup(X("verifier-7"));
        ASSERT_NE(server->enable_password, nullptr);
        server->enable_password_set = TRUE;
    }
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run("config term"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(count_of(log.text(), "\nEnter password: "), 1u) << log.text();
    EXPECT_FALSE(in_config_mode());
    EXPECT_TRUE(recorded().empty());
    // Held to the end of the test body and released before TearDown closes the session.
    auto lock = api_lock();
    free_local_passwd(get_default_server_cb());
}

// The session closing in configure mode forces it out.
TEST_F(ConfigPeer, AClosedSessionLeavesConfigureMode) {
    run_all({"config term", "sys"});
    LogCapture log(LOG_DEBUG_INFO);
    peer_.reset();
    // The engine may notice the lost connection before or after a given line, so each line's
    // outcome is ignored and only the mode is watched, for up to 200 rounds with 20 ms pauses.
    for (int i = 0; i < 200 && in_config_mode(); ++i) {
        (void)failure_of([&] { session_.rawCommand(xstring("sys host x")); });
        ::usleep(20000);
    }
    EXPECT_FALSE(in_config_mode());
    // Several lines may have been typed by now, but the forced exit must be reported once only.
    EXPECT_EQ(count_of(log.text(), "Forced exit from configure mode for session '"), 1u) << log.text();
}

// With candidate as the target: config-commit off refuses with a warning and succeeds; on, the
// edit waits in candidate and config-commit sends <commit>.
class ConfigCandidatePeer : public ConfigPeer {
protected:
    const char *features() const override { return "all"; }
};

TEST_F(ConfigCandidatePeer, ConfigCommitOnlyWhenItsModeIsOn) {
    {
        LogCapture log(LOG_DEBUG_INFO);
        // run_all also demands success here, so the unavailable command has to warn without
        // failing the line.
        run_all({"config term", "config-commit"});
        EXPECT_EQ(count_of(log.text(), "Warning: the config-commit command is not available"), 1u)
            << log.text();
    }
    EXPECT_TRUE(recorded("<commit").empty());
    // Leaves configure mode before changing the settings and enters it again. Line mode makes the
    // next edit go out at once, so the reminder about the missing commit can be checked straight
    // after it.
    run_all({"exit", "$$config-commit-mode = true", "$$config-edit-mode = line", "config term"});
    {
        LogCapture log(LOG_DEBUG_INFO);
        run_all({"sys host delta"});
        EXPECT_EQ(count_of(log.text(), "edits have been made to candidate, but no commit done."), 1u)
            << log.text();
    }
    // The edit alone must not commit; only the explicit command that follows may add the one
    // commit request.
    EXPECT_TRUE(recorded("<commit").empty());
    run_all({"config-commit"});
    EXPECT_EQ(recorded("<commit").size(), 1u);
}

}  // namespace
