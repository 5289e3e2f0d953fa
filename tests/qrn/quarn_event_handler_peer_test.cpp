// Event handlers, RPC timing and mgrload against the NETCONF test peer over SSH, as a user
// types the command lines: a netconf-session-start notification runs the first attached
// handler only, its script gets P1 to P8 as separate arguments and the notification in a 0600
// file that is gone once the script ended; a slow handler holds up no other session; the
// timing file gains one line per reply.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "quarn_cmd.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "val_set.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;
using Clock = std::chrono::steady_clock;

// Each peer that open() starts gets this password, and the session logs in with the same one.
const char *PASSWORD = "event-Peer-9";
// open() writes this to the peer's config.xml; "event-data" in a reply proves that a get-config
// reached the peer and was answered.
const std::string CONFIG = "<top xmlns=\"urn:example:top\"><name>event-data</name></top>";
// The module and event that the handlers are created for. The script must get the same two strings
// back as P3 and P4.
const char *MODULE = "ietf-netconf-notifications";
const char *EVENT = "netconf-session-start";

// A final newline adds no extra entry: "a\nb\n" gives two lines and an empty text gives none. The
// argument and timing counts below rely on this.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool exists(const std::string &path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Waits up to limit for the condition, looking every 20 ms.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    // The condition is tried before the clock is looked at, so it runs at least once, and once
    // more after the last pause. A steady clock keeps changes of the system time out of the limit.
    const Clock::time_point end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sets up an engine home with the notification modules and a recording handler script, but no
// peer: each test opens the peers and sessions it needs through open(). Whether a handler ran is
// read from the files the script leaves in out_.
class EventPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown runs after a skip as well and finds nothing to release.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        // The engine reads notifications of the modules it has: these go where it looks.
        const std::string modules = dir_.file("modules");
        ASSERT_EQ(::mkdir(modules.c_str(), 0700), 0);
        // ietf-netconf-notifications imports ietf-netconf, so both files are copied.
        for (const char *file :
             {"ietf-netconf-notifications@2012-02-06.yang", "ietf-netconf@2011-06-01.yang"}) {
            tesk_test::write_file(
                modules + "/" + file,
                tesk_test::read_file(
                    (tesk_test::source_root() / "tests" / "fixtures" / "yang" / "ietf-all" / file).string()));
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        out_ = dir_.file("out");
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
        // Records its arguments one a line, the file's mode and a copy of the file; the
        // arguments file appears last, whole.
        script_ = dir_.file("handler.sh");
        // The second argument is the handler's name and names the output files, so first.args or
        // second.args tells which handler ran. The sixth is the notification file; its mode and
        // content are copied while the script runs, since the file is gone afterwards. SLEEP in
        // the environment delays all of this and defaults to 0.
        tesk_test::write_file(script_,
                              "sleep \"${SLEEP:-0}\"\n"
                              "out='" +
                                  out_ +
                                  "'/\"$2\"\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                                  "stat -c %a \"$6\" > \"$out.mode\"\n"
                                  "cp \"$6\" \"$out.xml\"\n"
                                  "mv \"$out.tmp\" \"$out.args\"\n");
    }
    void TearDown() override {
        // Sessions close before the peers they talk to, and the engine goes last because both
        // earlier steps may still need it.
        sessions_.clear();
        peers_.clear();
        engine_.reset();
    }
    // Starts a peer in dir and logs a session in to it. Give each peer its own directory, since
    // config.xml is written there. The function returns a value, so it can only use EXPECT:
    // gtest's ASSERT macros need a void function.
    Session open(const TempDir &dir, const std::vector<std::string> &options) {
        tesk_test::write_file(dir.file("config.xml"), CONFIG);
        peers_.push_back(std::make_unique<tesk_test::PeerSshEndpoint>(dir, PASSWORD, options));
        EXPECT_NE(peers_.back()->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peers_.back()->port(),
                                xstring("ssh"));
        f.password(xstring(PASSWORD));
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(f); });
        EXPECT_EQ(status, NO_ERR) << text;
        // The fixture keeps a copy, so the connection lasts until TearDown even when the test's
        // own Session goes out of scope.
        sessions_.push_back(session);
        return session;
    }
    // Types one command line on the session and keeps only the status. What the command printed is
    // checked through an EngineLogCapture.
    status_t run(Session &session, const std::string &line) {
        return failure_of([&] { session.rawCommand(xstring(line)); }).first;
    }
    // Makes the rpc `qname` (module:rpc) a custom command, as the start-up parameter does.
    void add_custom(const char *qname) {
        // Held for the whole function, as everything below works on the engine's shared module and
        // command tables.
        api_lock_t lock = tesk::YangAPI::api_lock();
        server_cb_t *server_cb = get_default_server_cb();
        qmx_module_t *quarn = qmx_find_module(reinterpret_cast<const xmlChar *>("ravav-evu"), nullptr);
        qmx_module_t *generic = qmx_find_module(reinterpret_cast<const xmlChar *>("tesk-qmx"), nullptr);
        ASSERT_NE(quarn, nullptr);
        ASSERT_NE(generic, nullptr);
        // Builds a parameter set by hand with a single custom-command entry, in the shape
        // add_custom_command reads.
        val_value_t *parms = val_new_value();
        val_init_from_template(parms, qmx_get_gen_root());
        val_value_t *value =
            val_make_string(qmx_get_mod_nsid(quarn), reinterpret_cast<const xmlChar *>("custom-command"),
                            reinterpret_cast<const xmlChar *>(qname));
        // The value keeps the name custom-command in ravav-evu's namespace but borrows the generic
        // leaf-list definition of tesk-qmx as its object.
        value->obj =
            obj_find_template_top(generic, generic->name, reinterpret_cast<const xmlChar *>("leaflist"));
        ASSERT_EQ(val_child_add(value, parms), NO_ERR);
        EXPECT_EQ(add_custom_command(server_cb, parms, 1), NO_ERR);
        val_free_value(parms);
    }
    // This only puts a handler into the engine's list. It runs for a session once "session-cfg
    // use-event-handler" has attached it there.
    void create_handler(Session &session, const std::string &name, const std::string &event) {
        ASSERT_EQ(run(session, "event-handler-cfg create=" + name + " module-name=" + MODULE +
                                   " event-name=" + event + " shell-script=" + script_),
                  NO_ERR);
    }

    // Holds the engine's home, the modules, the scripts and their output. As the first member it
    // is destroyed last, after everything that may still use files in it.
    TempDir dir_;
    // The peers keep their files apart from the engine's, one directory for each peer a test
    // opens.
    TempDir peer_dir_;
    TempDir second_dir_;
    std::string out_;
    std::string script_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    // A list, since one test runs two peers side by side.
    std::vector<std::unique_ptr<tesk_test::PeerSshEndpoint>> peers_;
    std::vector<Session> sessions_;
};

// Three handlers are attached in turn: one for a different event, then two for the event that
// arrives. Only "first" may run, so both the matching by event and the stop after the first match
// are covered.
TEST_F(EventPeer, TheFirstMatchingHandlerRunsWithItsArgumentsAndAPrivateFile) {
    Session session = open(peer_dir_, {"--notify", "1"});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(session, "other", "netconf-config-change");
    create_handler(session, "first", EVENT);
    create_handler(session, "second", EVENT);
    // The order of attaching decides which match comes first, so this list must keep "first" ahead
    // of "second".
    for (const char *name : {"other", "first", "second"}) {
        ASSERT_EQ(run(session, std::string("session-cfg use-event-handler=") + name), NO_ERR) << name;
    }
    tesk_test::EngineLogCapture log;
    // The subscription is what makes the peer send its notification, so the handlers have to be
    // attached before this line.
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    // Once the arguments file is there, the mode and the copy are complete too, as the script
    // renames it into place last.
    ASSERT_TRUE(eventually([&] { return exists(out_ + "/first.args"); }))
        << "the handler never ran" << log.text();
    const std::vector<std::string> args = lines_of(tesk_test::read_file(out_ + "/first.args"));
    // Fatal on a mismatch, because the checks below index up to args[7].
    ASSERT_EQ(args.size(), 8u) << tesk_test::read_file(out_ + "/first.args");
    // Indexes count from 0 while the script's parameters count from 1, so index 7 is P8. P5, P6
    // and P7 differ from run to run and are checked on their own below.
    const struct {
        size_t index;
        std::string expected;
    } cases[] = {{0, script_}, {1, "first"}, {2, MODULE}, {3, EVENT}, {7, "127.0.0.1"}};
    for (const auto &c : cases) {
        EXPECT_EQ(args[c.index], c.expected) << "P" << c.index + 1;
    }
    // P5 must be a date and time to the whole second with a zone: 2012-02-06T10:00:00Z and
    // 2012-02-06T10:00:00+01:00 match, 10:00:00.5Z would not.
    EXPECT_TRUE(std::regex_match(args[4], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << args[4];
    const std::string file = args[5];
    // rfind with position 0 looks only at the start of the string, so this asks whether the path
    // begins with the test's own directory.
    EXPECT_EQ(file.rfind(dir_.str() + "/", 0), 0u) << "the program's own temporary folder, not a shared one";
    EXPECT_NE(file.find("quarn-event-"), std::string::npos) << file;
    EXPECT_FALSE(args[6].empty());
    // stat prints the mode in octal followed by a newline: only the owner may read and write the
    // notification.
    EXPECT_EQ(tesk_test::read_file(out_ + "/first.mode"), "600\n");
    // The script makes first.args before it exits and the engine removes the file only after that,
    // so the removal has to be waited for.
    EXPECT_TRUE(eventually([&] { return !exists(file); })) << file << " stays after the script";
    // yanglint checks the script's copy as a notification against the module, so the handler must
    // have been given a complete, valid document. Its output goes to lint.txt to explain a
    // failure.
    const std::string check = "yanglint -p " + (tesk_test::source_root() / "netconf" / "modules").string() +
                              " -p " + dir_.file("modules") + " -t notif " + dir_.file("modules") +
                              "/ietf-netconf-notifications@2012-02-06.yang " + out_ + "/first.xml >" + out_ +
                              "/lint.txt 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0)
        << tesk_test::read_file(out_ + "/lint.txt") << tesk_test::read_file(out_ + "/first.xml");
    EXPECT_FALSE(exists(out_ + "/second.args")) << "only the first matching handler runs";
    EXPECT_FALSE(exists(out_ + "/other.args"));
}

// A session's handlers as a user attaches them and as the saved-session listing shows them:
// the full listing names each with its script, the shorter ones leave them out.
TEST_F(EventPeer, TheSavedSessionListingShowsItsHandlers) {
    Session session = open(peer_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(session, "first", EVENT);
    create_handler(session, "second", "netconf-config-change");
    // The block the listing prints for a handler. Beginning at the newline, it also pins down the
    // indentation and the order of the three leaves.
    const std::string first = "\n   Event Handler 'first'\n      module-name=" + std::string(MODULE) +
                              "\n      event-name=" + EVENT + "\n      shell-script=" + script_;
    const std::string second = "\n   Event Handler 'second'";
    // The rows run in order on one session and build on each other: "first" must be attached
    // before the repeat can be refused, and both must be attached before the session is saved as
    // "lab" and shown.
    const struct {
        std::string line;
        status_t status;
        std::string shown;
        std::string not_shown;
    } cases[] = {
        {"session-cfg use-event-handler=first", NO_ERR, first, second},
        {"session-cfg use-event-handler=first", ERR_ENTRY_EXISTS,
         "\nWarning: eventid(first) is already added to the session.", first},
        {"session-cfg use-event-handler=nope", ERR_NOT_FOUND, "\nWarning: eventid is not configured:(nope)",
         first},
        {"session-cfg use-event-handler=second", NO_ERR, first + second, ""},
        {"session-cfg save=lab", NO_ERR, "", ""},
        {"session-cfg show=lab full", NO_ERR,
         first + second + "\n      module-name=" + MODULE + "\n      event-name=netconf-config-change", ""},
        {"session-cfg show=lab", NO_ERR, "\nSession 'lab':", "Event Handler"},
        {"session-cfg show=lab brief", NO_ERR, "\nSession 'lab':", "Event Handler"},
    };
    for (const auto &c : cases) {
        // A new capture for each row, so that text printed by an earlier row cannot satisfy or
        // spoil this one.
        tesk_test::EngineLogCapture log;
        EXPECT_EQ(run(session, c.line), c.status) << c.line;
        EXPECT_TRUE(log.contains(c.shown)) << c.line << "\n" << log.text();
        // An empty not_shown means the row has nothing to rule out.
        if (!c.not_shown.empty()) {
            EXPECT_FALSE(log.contains(c.not_shown)) << c.line << "\n" << log.text();
        }
    }
}

// The handler fits the event but is never attached to the session, so being in the engine's list
// must not be enough to run it.
TEST_F(EventPeer, ASessionWithoutHandlersRunsNone) {
    Session session = open(peer_dir_, {"--notify", "1"});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(session, "first", EVENT);
    tesk_test::EngineLogCapture log;
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    // Waiting for the dispatch message proves that the notification arrived. Without it, the
    // missing output file could just mean that the check came too early.
    ASSERT_TRUE(eventually([&] { return log.contains("Dispatching <netconf-session-start>"); }));
    // Time for a wrongly started script to leave its file; SLEEP is not set by this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(exists(out_ + "/first.args"));
}

TEST_F(EventPeer, ASleepingHandlerHoldsUpNoOtherSession) {
    // The handler script reads SLEEP from its environment and waits two seconds before it records
    // anything.
    const tesk_test::EnvGuard sleep("SLEEP", "2");
    Session notified = open(peer_dir_, {"--notify", "1"});
    // A separate peer and connection, so that only the engine itself could make this session wait
    // for the script.
    Session other = open(second_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(notified, "slow", EVENT);
    ASSERT_EQ(run(notified, "session-cfg use-event-handler=slow"), NO_ERR);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(run(notified, "create-subscription"), NO_ERR);
    // Lets the notification arrive and the handler start, so that the get-config below falls into
    // its two-second sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Session::reply_t reply;
    const auto [status, text] =
        failure_of([&] { reply = other.rawCommand(xstring("get-config source=running")); });
    const Clock::time_point done = Clock::now();
    EXPECT_EQ(status, NO_ERR) << text;
    EXPECT_NE(reply.text.str().find("event-data"), std::string::npos) << reply.text.str();
    // Measured from before the subscription: the 300 ms pause is included, which leaves about 1.5
    // s for the get-config. Had it waited for the script, at least 2 s would have passed.
    EXPECT_LT(done - start, std::chrono::milliseconds(1800)) << "the get-config waited for the script";
    // The slow handler must still finish its work. Waiting for it also keeps TearDown from
    // starting while the script is asleep.
    EXPECT_TRUE(eventually([&] { return exists(out_ + "/slow.args"); }));
}

TEST_F(EventPeer, CommandsAnswerWithTheirStatusesAndMessages) {
    Session session = open(peer_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    const std::string stats = dir_.file("stats.txt");
    // The order of the rows matters. Timing is stopped before it was ever started, then started,
    // then started again. Deleting "none" gives one message while the list is empty and another
    // once "dup" is in it, and creating "dup" twice shows the refusal of a name in use.
    const struct {
        std::string line;
        status_t status;
        std::string message;
    } cases[] = {
        {std::string("event-handler-cfg create=s module-name=") + MODULE + " event-name=" + EVENT +
             " script=x",
         ERR_OPERATION_FAILED, "Warning:The choice of shell-script is supported for script-type for now."},
        {"stop-rpc-timing", ERR_OPERATION_FAILED, "Error: RPC timing statistics is not active"},
        {"start-rpc-timing statfile=" + stats, NO_ERR, ""},
        {"start-rpc-timing statfile=" + stats, ERR_RESOURCE_IN_USE,
         "Error: RPC timing statistics already active"},
        {"mgrload module=ravav-evu", NO_ERR, "Module 'ravav-evu'"},
        {"event-handler-cfg show=none", ERR_NOT_FOUND, "Error: saved event_handler 'none' not found"},
        {"event-handler-cfg delete=none", ERR_NOT_FOUND, "No saved event_handlers found"},
        {std::string("event-handler-cfg create=dup module-name=") + MODULE + " event-name=" + EVENT +
             " shell-script=" + script_,
         NO_ERR, "A new event_handler is created: event_handler-id=dup"},
        {std::string("event-handler-cfg create=dup module-name=") + MODULE + " event-name=" + EVENT +
             " shell-script=" + script_,
         ERR_ENTRY_EXISTS, "This event_handler-id already exists 'dup'"},
        {"event-handler-cfg delete=none", ERR_NOT_FOUND, "Error: saved event_handler 'none' not found"},
        {"event-handler-cfg save=none", ERR_NOT_FOUND, "Warning:This event handler is not configured."},
    };
    for (const auto &c : cases) {
        // Each row must print its own message, so the log is captured afresh.
        tesk_test::EngineLogCapture log;
        EXPECT_EQ(run(session, c.line), c.status) << c.line;
        EXPECT_TRUE(log.contains(c.message)) << c.line << "\n" << log.text();
    }
    {
        tesk_test::EngineLogCapture log;
        // The table has loaded this module already. A second load still succeeds and only says so.
        ASSERT_EQ(run(session, "mgrload module=ravav-evu"), NO_ERR);
        EXPECT_TRUE(log.contains("already loaded")) << log.text();
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(run(session, "get-config source=running"), NO_ERR);
        const std::vector<std::string> lines = lines_of(tesk_test::read_file(stats));
        // The first get-config must give exactly one line, so the commands run since timing
        // started, such as mgrload and event-handler-cfg, added none. After that each reply adds
        // one.
        ASSERT_EQ(lines.size(), static_cast<size_t>(i + 1));
        // Each line is a bare number with six decimals, such as 0.001234, with nothing before or
        // after it.
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\d+\.\d{6})"))) << lines.back();
    }
    ASSERT_EQ(run(session, "stop-rpc-timing"), NO_ERR);
    ASSERT_EQ(run(session, "get-config source=running"), NO_ERR);
    EXPECT_EQ(lines_of(tesk_test::read_file(stats)).size(), 3u) << "no line after the stop";
    struct stat st {};
    ASSERT_EQ(::stat(stats.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A custom command's rpc of a fixture module, done by the Python script when a shell one of
// the same name stands beside it; each records its arguments and a copy of the input file.
TEST_F(EventPeer, ACustomCommandRunsItsPythonScriptWithItsInputFile) {
    // The module must be in place before add_custom names its rpc. The revision matters as well:
    // the script gets it back as part of its first argument.
    tesk_test::write_file(dir_.file("modules") + "/cc.yang",
                          "module cc { yang-version 1.1; namespace \"urn:example:cc\"; prefix cc;\n"
                          "  revision 2026-01-01;\n"
                          "  rpc backup { input { leaf dest { type string; } } } }\n");
    const std::string scripts = dir_.file("scripts");
    ASSERT_EQ(::mkdir(scripts.c_str(), 0700), 0);
    // The third argument is the input file's path or the word none. The arguments go to a
    // temporary name that is renamed after the file is closed, so py.args is never seen half
    // written.
    tesk_test::write_file(scripts + "/backup.py",
                          "import shutil, sys\n"
                          "out = '" +
                              out_ +
                              "/'\n"
                              "if sys.argv[3] != 'none':\n"
                              "    shutil.copy(sys.argv[3], out + 'input.json')\n"
                              "with open(out + 'py.tmp', 'w') as f:\n"
                              "    f.write('\\n'.join(sys.argv[1:]) + '\\n')\n"
                              "import os\n"
                              "os.rename(out + 'py.tmp', out + 'py.args')\n");
    // Leaves a file only if it runs; the last check of the test relies on that file being absent.
    tesk_test::write_file(scripts + "/backup.sh", "touch '" + out_ + "/sh.args'\n");
    add_custom("cc:backup");
    ASSERT_FALSE(HasFatalFailure());
    Session session = open(peer_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    // The same command with and without a parameter: only the first has input to write to a file.
    // The output of the row before is deleted at the start of each round, so old files cannot pass
    // for new ones.
    const struct {
        std::string line;
        bool with_input;
    } cases[] = {{"backup dest=/var/backup", true}, {"backup", false}};
    for (const auto &c : cases) {
        ::unlink((out_ + "/py.args").c_str());
        ::unlink((out_ + "/input.json").c_str());
        tesk_test::EngineLogCapture log;
        EXPECT_EQ(run(session, c.line), NO_ERR) << c.line;
        // No waiting here, unlike the event handlers: the command line returns only after its
        // script has ended.
        ASSERT_TRUE(exists(out_ + "/py.args")) << c.line;
        const std::vector<std::string> args = lines_of(tesk_test::read_file(out_ + "/py.args"));
        // Fatal on a mismatch, as args[0] to args[3] are read below.
        ASSERT_EQ(args.size(), 4u) << c.line;
        // The first argument names the rpc in full, as module@revision:rpc.
        EXPECT_EQ(args[0], "cc@2026-01-01:backup");
        EXPECT_NE(args[3], "none") << "the log level";
        // The level is passed as one plain word of lower-case letters and digits, with no spaces
        // or signs.
        EXPECT_EQ(args[3].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
            << args[3];
        // With no parameters typed no input file is made, and the script is told so by the word
        // none.
        if (!c.with_input) {
            EXPECT_EQ(args[2], "none");
            EXPECT_FALSE(exists(out_ + "/input.json"));
            continue;
        }
        EXPECT_NE(args[2].find("backup-input-"), std::string::npos) << args[2];
        EXPECT_EQ(args[2].substr(args[2].size() - 5), ".json");
        EXPECT_FALSE(exists(args[2])) << "the input file goes after the script";
        // The engine's own file is gone by now, so the content is read from the copy the script
        // made while it ran.
        const std::string json = tesk_test::read_file(out_ + "/input.json");
        EXPECT_NE(json.find("\"dest\""), std::string::npos) << json;
        EXPECT_NE(json.find("/var/backup"), std::string::npos) << json;
    }
    EXPECT_FALSE(exists(out_ + "/sh.args")) << "the Python script comes first";
}

// A custom command with neither a Python nor a shell script runs the engine script of its bare
// name: its lines run on the session that typed the command, with $1 to $4 as the other kinds
// get them, and the input file lasts until they are done.
TEST_F(EventPeer, ACustomCommandRunsItsEngineScriptOnTheSession) {
    // A module of its own with a single rpc, restore; the engine script below has the same bare
    // name, without an extension.
    tesk_test::write_file(dir_.file("modules") + "/ce.yang",
                          "module ce { yang-version 1.1; namespace \"urn:example:ce\"; prefix ce;\n"
                          "  revision 2026-02-02;\n"
                          "  rpc restore { input { leaf src { type string; } } } }\n");
    const std::string scripts = dir_.file("scripts");
    ASSERT_EQ(::mkdir(scripts.c_str(), 0700), 0);
    // Records its arguments one a line and copies the file its third one names.
    const std::string recorder = dir_.file("record.sh");
    // Copies the input file first and renames the arguments file last, so engine.args stands for a
    // finished run.
    tesk_test::write_file(recorder, "out='" + out_ +
                                        "'\n"
                                        "[ \"$3\" = none ] || cp \"$3\" \"$out/input.json\"\n"
                                        "printf '%s\\n' \"$@\" > \"$out/tmp\"\n"
                                        "mv \"$out/tmp\" \"$out/engine.args\"\n");
    // Two lines with different purposes: run-shell hands the four arguments on to the recorder,
    // and the get-config shows on which session the script's lines run, as it reaches that
    // session's peer.
    tesk_test::write_file(scripts + "/restore", "run-shell script=" + recorder +
                                                    " P1=$1 P2=$2 P3=$3 P4=$4\n"
                                                    "get-config source=running\n");
    add_custom("ce:restore");
    ASSERT_FALSE(HasFatalFailure());
    // The peer writes what it receives here as 1.xml, 2.xml and so on, which lets the test count
    // and read the requests.
    const std::string records = peer_dir_.file("records");
    ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
    Session session = open(peer_dir_, {"--record", records});
    ASSERT_FALSE(HasFatalFailure());
    // The loop compares record counts before and after a command, so no request from the session's
    // start may still arrive in between.
    ASSERT_TRUE(api_test::wait_settled(session));
    {
        api_lock_t lock = tesk::YangAPI::api_lock();
        // The engine script starts with a run-shell line, so shell use is allowed before the
        // commands are typed.
        get_quarn_vars()->session_defaults.allow_shell = TRUE;
    }
    // Counts up to the first missing number: with 1.xml and 2.xml there and no 3.xml the result is
    // 2.
    const auto requests = [&records] {
        int count = 0;
        while (exists(records + "/" + std::to_string(count + 1) + ".xml")) {
            ++count;
        }
        return count;
    };
    const struct {
        std::string line;
        bool with_input;
    } cases[] = {{"restore src=/var/backup/7", true}, {"restore", false}};
    for (const auto &c : cases) {
        ::unlink((out_ + "/engine.args").c_str());
        ::unlink((out_ + "/input.json").c_str());
        // Taken anew in each round, as the round before added a record of its own.
        const int before = requests();
        EXPECT_EQ(run(session, c.line), NO_ERR) << c.line;
        ASSERT_TRUE(exists(out_ + "/engine.args")) << c.line;
        const std::vector<std::string> args = lines_of(tesk_test::read_file(out_ + "/engine.args"));
        ASSERT_EQ(args.size(), 4u) << c.line;
        EXPECT_EQ(args[0], "ce@2026-02-02:restore");
        // The second argument names the session as user@host, here the one that typed the command.
        EXPECT_EQ(args[1], "tester@127.0.0.1");
        EXPECT_EQ(args[3].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
            << args[3];
        // The script's get-config went to this session's peer, after the command was typed.
        ASSERT_EQ(requests(), before + 1) << c.line;
        // The new record has the next number: if before was 2, it is 3.xml. As it is the only one
        // added and holds the get-config, the restore rpc itself was not sent to the peer.
        EXPECT_NE(
            tesk_test::read_file(records + "/" + std::to_string(before + 1) + ".xml").find("get-config"),
            std::string::npos);
        // Without a parameter there is no input file, so the recorder copied nothing and the
        // remaining checks do not apply.
        if (!c.with_input) {
            EXPECT_EQ(args[2], "none");
            EXPECT_FALSE(exists(out_ + "/input.json"));
            continue;
        }
        EXPECT_NE(args[2].find("restore-input-"), std::string::npos) << args[2];
        EXPECT_FALSE(exists(args[2])) << "the input file goes after the script's lines";
        // Read from the recorder's copy, since the original is removed once the script's last line
        // is done.
        const std::string json = tesk_test::read_file(out_ + "/input.json");
        EXPECT_NE(json.find("\"src\""), std::string::npos) << json;
        EXPECT_NE(json.find("/var/backup/7"), std::string::npos) << json;
    }
}

// The whole list goes to the file and comes back from it; an entry with a script leaf stops a
// load, an entry without its module is refused.
TEST_F(EventPeer, TheHandlersFileKeepsTheList) {
    Session session = open(peer_dir_, {});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(session, "h1", EVENT);
    // A different event from h1's, so that a load which mixed up the two entries would show.
    create_handler(session, "h2", "netconf-config-change");
    const std::string file = dir_.file("handlers.conf");
    ASSERT_EQ(run(session, "event-handlers-cfg save=" + file), NO_ERR);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The saved list is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both entries are deleted and confirmed gone, so whatever is found after the load must have
    // come from the file.
    for (const char *name : {"h1", "h2"}) {
        ASSERT_EQ(run(session, std::string("event-handler-cfg delete=") + name), NO_ERR) << name;
        EXPECT_EQ(run(session, std::string("event-handler-cfg show=") + name), ERR_NOT_FOUND) << name;
    }
    ASSERT_EQ(run(session, "event-handlers-cfg load=" + file), NO_ERR) << tesk_test::read_file(file);
    {
        tesk_test::EngineLogCapture log;
        // Looks at the second entry, which proves that the load went past the first one and
        // brought back both the event and the script.
        ASSERT_EQ(run(session, "event-handler-cfg show=h2"), NO_ERR);
        EXPECT_TRUE(log.contains("event-name=netconf-config-change")) << log.text();
        EXPECT_TRUE(log.contains("shell-script=" + script_)) << log.text();
    }
    // Empties the list again before the broken files are tried.
    ASSERT_EQ(run(session, "event-handler-cfg delete=h1"), NO_ERR);
    ASSERT_EQ(run(session, "event-handler-cfg delete=h2"), NO_ERR);
    // The opening of a handlers file with one entry, h3. Each case adds its leaves and the loop
    // adds the two closing braces.
    const std::string entry_start = "saved-event-handlers {\n  eventid h3 {\n";
    // The first case has its module-name but also a script leaf, the second has only an
    // event-name. They fail with different statuses, so the two reasons stay apart.
    const struct {
        std::string leaves;
        status_t status;
        std::string message;
    } cases[] = {
        {"    module-name m\n    script s\n", ERR_OPERATION_FAILED, "Create a event_handler config failed"},
        {"    event-name e\n", ERR_MISSING_PARAMETER, "saved event_handler missing 'module-name' element"},
    };
    for (const auto &c : cases) {
        const std::string bad = dir_.file("bad.conf");
        tesk_test::write_file(bad, entry_start + c.leaves + "  }\n}\n");
        tesk_test::EngineLogCapture log;
        EXPECT_EQ(run(session, "event-handlers-cfg load=" + bad), c.status) << c.leaves;
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        // A refused load must leave no half-made h3 in the list.
        EXPECT_EQ(run(session, "event-handler-cfg show=h3"), ERR_NOT_FOUND) << c.leaves;
    }
}

// A handler still running after its session's time-out is stopped, and its file goes with it.
TEST_F(EventPeer, AHandlerPastTheSessionsTimeoutIsStopped) {
    // Far longer than the time-out set below, so the script cannot end by itself within the test's
    // limits.
    const tesk_test::EnvGuard sleep("SLEEP", "30");
    Session session = open(peer_dir_, {"--notify", "1"});
    ASSERT_FALSE(HasFatalFailure());
    create_handler(session, "stuck", EVENT);
    ASSERT_EQ(run(session, "session-cfg use-event-handler=stuck"), NO_ERR);
    // Sets this session's time-out to one second. It is done before the subscription, so it is in
    // force when the handler starts.
    ASSERT_EQ(run(session, "$$timeout = 1"), NO_ERR);
    tesk_test::EngineLogCapture log;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    ASSERT_TRUE(eventually([&] { return log.contains("still ran after 1 seconds"); })) << log.text();
    // The stop should come after about one second. The limit of five leaves room for a slow
    // machine and is still far below the script's 30.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log.contains(status_text(ERR_TIMEOUT_OCCURRED)));
    // Searches everything below dir_, since the program's temporary folder lies there, for a file
    // whose name starts with quarn-event-.
    const auto leftovers = [&] {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.str())) {
            if (entry.path().filename().string().rfind("quarn-event-", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    // The file may outlast the log message for a moment, so its removal is waited for.
    EXPECT_TRUE(eventually([&] { return !leftovers(); })) << "the notification file stays";
    EXPECT_FALSE(exists(out_ + "/stuck.args")) << "the script was not stopped";
}

// A script whose command line would pass the shell runner's bound (the path itself fits, twice
// it does not) is refused: nothing runs and the notification file goes at once.
TEST_F(EventPeer, AnOverlongScriptLineRunsNothing) {
    // Nested directories make the path long, as a single name of that length would not be accepted
    // by common file systems. Eight levels of a slash and 220 letters give 8 * 221 = 1768
    // characters, on top of the temporary directory's own path.
    std::string deep = dir_.file("d");
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    for (int i = 0; i < 8; ++i) {
        deep += "/" + std::string(220, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    const std::string long_script = deep + "/h.sh";
    // Checks that the built path suits the test wherever the temporary directory lies: once it
    // must stay below 2047, twice it must exceed it. With 1768 + 5 characters and no prefix at
    // all, twice is already 3546.
    ASSERT_LT(long_script.size(), 2047u);
    ASSERT_GT(2 * long_script.size(), 2047u);
    // The same recording script as elsewhere, so it would leave long.args if it were run after
    // all.
    tesk_test::write_file(long_script, tesk_test::read_file(script_));
    Session session = open(peer_dir_, {"--notify", "1"});
    ASSERT_FALSE(HasFatalFailure());
    // The long path is accepted when the handler is created and attached; the refusal comes only
    // when the notification arrives and the script is to be started.
    ASSERT_EQ(run(session, std::string("event-handler-cfg create=long module-name=") + MODULE +
                               " event-name=" + EVENT + " shell-script=" + long_script),
              NO_ERR);
    ASSERT_EQ(run(session, "session-cfg use-event-handler=long"), NO_ERR);
    tesk_test::EngineLogCapture log;
    ASSERT_EQ(run(session, "create-subscription"), NO_ERR);
    // The refusal is seen only in the log, as it happens while the notification is handled and not
    // in the answer to a command line.
    ASSERT_TRUE(eventually([&] { return log.contains("Error: start script run-shell failed"); }))
        << log.text();
    EXPECT_TRUE(log.contains(status_text(ERR_SYS_BUFFER_OVERFLOW_ERROR))) << log.text();
    // Time for a script started by mistake to write its file, so that the absence below means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(exists(out_ + "/long.args"));
    // A single look without eventually(): with no script to wait for, the notification file must
    // be gone already.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.str())) {
        EXPECT_NE(entry.path().filename().string().rfind("quarn-event-", 0), 0u) << entry.path();
    }
}

}  // namespace
