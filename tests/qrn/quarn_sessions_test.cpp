// Saved sessions through the engine's command lines and the records behind them: the setup
// wizard's files load into sessions sharing the saved device and user, a broken entry ends the
// sessions but not the groups, transports and passwords come back as saved, the default file
// another program touched is left alone, and records that own or share profiles free cleanly.
// Against the NETCONF test peer over SSH: "session set-current" and "stop-session" on open
// Sessions.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "device_cfg.h"
#include "device_cfg_file.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "profile_file.h"
#include "qrn/engine_fixture.h"
#include "qrn_run.h"
#include "quarn_files.h"
#include "quarn_group.h"
#include "quarn_rawline.h"
#include "quarn_sessions.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "user_cfg.h"
#include "user_cfg_file.h"
#include "val.h"
#include "var.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::MX;
using tesk_test::S;
using tesk_test::X;

// The setup wizard's three files, in its exact text.
const char *WIZARD_DEVICES = R"(saved-devices {
  device  'dev1' {
    server '127.0.0.1'
    ncport '6513'
    protocols 'netconf1.0 netconf1.1'
    transport 'tls'
    comment 'rack 3'
  }
}
)";
// The password Secret-1 is the text that the save test must find in the written file and that the
// listing test must not find in any captured log, so changing it here means changing the strings
// those tests search for.
const char *WIZARD_USERS = R"(saved-users {
  userid  'u1' {
    user 'admin'
    password 'Secret-1'
    ssl-fallback-ok 'false'
    comment 'lab user'
  }
}
)";
// Both entries name dev1 and u1 and also repeat the fields of those profiles. In 'spare' the copy
// disagrees with its profile: it says no-password while u1 has Secret-1, which lets the listing
// test show that the saved user wins. Load the device and user files first, or there are no
// profiles to share. The text has to end with the closing brace of saved-sessions, because the
// yanglint test replaces the last one to append more entries.
const char *WIZARD_SESSIONS = R"(saved-sessions {
  session  'lab' {
    device 'dev1'
    userid 'u1'
    user 'admin'
    password 'Secret-1'
    ssl-fallback-ok 'false'
    server '127.0.0.1'
    ncport '6513'
    protocols 'netconf1.0 netconf1.1'
    transport 'tls'
    comment 'lab session'
  }
  session  'spare' {
    device 'dev1'
    userid 'u1'
    user 'admin'
    no-password ''
    ssl-fallback-ok 'false'
    server '127.0.0.1'
    ncport '6513'
    protocols 'netconf1.0 netconf1.1'
    transport 'tls'
  }
}
)";

// Fixture with a running engine for each test. Tests drive it through run(), which sends a command
// line as the default session, and then look at the records on server_ directly. Session records
// can be given a manager state by hand, so checks that depend on a connection can be tested
// without a peer.
class Sessions : public tesk_test::EngineTest {
protected:
    // A fatal assertion inside start_engine() ends just that function, so its outcome is tested
    // here before server settings are touched.
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
        // As inside the desktop program: parameters are checked, never asked for.
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override { stop_engine(); }
    // The engine takes a writable xmlChar buffer, so the text is copied into a local string whose
    // data() may be altered. The line runs with session_ as its session; a test that has made
    // another session current calls quarn_run_line itself with that one.
    status_t run(const std::string &text) {
        std::string line = text;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 0);
    }
    // Returns the full path, which the tests also search for in the log. One test writes s.conf
    // again for each of its cases and counts on the new text replacing the old.
    std::string file(const std::string &name, const std::string &text) {
        const std::string path = dir_.file(name);
        tesk_test::write_file(path, text);
        return path;
    }
    // Gives null for an unknown name, which several tests use as proof that an entry was not read
    // or has gone. The pointer belongs to the server's list, so after "sessions-cfg clear" or a
    // delete it must be looked up again.
    session_cfg_t *saved(const char *name) { return find_session_cfg(server_, X(name)); }
    // A session record of the saved session, in the given manager state.
    session_cb_t *record(const char *name, mgr_io_state_t state) {
        // The saved session must already be loaded, since the result of the lookup is passed on
        // without a check. Setting the state marks the record as idle or connected with no
        // transport behind it.
        session_cb_t *cb = add_session_cb(server_, saved(name));
        if (cb) {
            cb->state = state;
        }
        return cb;
    }
    // The ASSERTs here return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well. It calls the loaders directly instead of going
    // through command lines, and has to run before a sessions file that refers to dev1 and u1.
    void load_wizard_profiles() {
        ASSERT_EQ(load_devices(server_, X(file("devices.conf", WIZARD_DEVICES).c_str()), TRUE), NO_ERR);
        ASSERT_EQ(load_users(server_, X(file("users.conf", WIZARD_USERS).c_str()), TRUE), NO_ERR);
    }
};

TEST_F(Sessions, AWizardFileLoadsSessionsSharingTheSavedDeviceAndUser) {
    ASSERT_NO_FATAL_FAILURE(load_wizard_profiles());
    const std::string sessions = file("sessions.conf", WIZARD_SESSIONS);
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run("sessions-cfg load=" + sessions), NO_ERR) << log.text();
    // The newline on both sides and the path in the middle make this match the complete message
    // line, not a part of some longer one.
    EXPECT_NE(log.text().find("\nLoaded saved sessions OK from '" + sessions + "'\n"), std::string::npos)
        << log.text();
    // These two pointers are kept across the clear below. Finding the same address for dev1
    // afterwards shows that the profile stayed in its list, and was not freed and made again.
    device_cfg_t *dev = find_device_cfg(server_, X("dev1"));
    user_cfg_t *user = find_user_cfg(server_, X("u1"));
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(user, nullptr);
    for (const char *name : {"lab", "spare"}) {
        const session_cfg_t *cfg = saved(name);
        ASSERT_NE(cfg, nullptr) << name;
        EXPECT_EQ(cfg->device, dev) << name;
        EXPECT_EQ(cfg->user, user) << name;
        // The owned flags tell the code that frees a session whether the profile goes with it.
        // With both pointers shared, a TRUE here would mean that 'lab' and 'spare' each free the
        // same record.
        EXPECT_FALSE(cfg->device_owned) << name;
        EXPECT_FALSE(cfg->user_owned) << name;
    }
    EXPECT_EQ(S(saved("lab")->comment), "lab session");
    // An entry without a comment line leaves the field null, not an empty string, so code that
    // prints it has to allow for that.
    EXPECT_EQ(saved("spare")->comment, nullptr);
    // The saved device keeps what its own file says; the copies in the session entries are not read.
    EXPECT_EQ(S(dev->comment), "rack 3");
    // Clearing frees the sessions, never the profiles they share.
    ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
    EXPECT_EQ(first_session_cfg(server_), nullptr);
    EXPECT_EQ(find_device_cfg(server_, X("dev1")), dev);
    // Reads through the user record after the sessions are gone, so a user freed along with its
    // session would show up here as a failed lookup or as use of freed memory.
    EXPECT_EQ(S(find_user_cfg(server_, X("u1"))->password), "Secret-1");
}

// Each file holds sessions a, b, c and the group g of a; the bad entry is b.
TEST_F(Sessions, ABadSessionEntryEndsTheSessionsButNotTheGroups) {
    const char *GOOD = "    user 'u'\n    no-password ''\n    server 'h'\n";
    // An empty b stands for the GOOD body, used where the name is the problem and not the content.
    // c_read says whether the entry after the bad one is expected: a missing element stops the
    // reading of sessions at b, so c is absent, while a taken name is skipped with a message, the
    // load returns NO_ERR and c is read.
    const struct {
        const char *label;
        std::string b;
        status_t status;
        const char *message;
        bool c_read;
    } cases[] = {
        {"no device, no server", "    user 'u'\n    no-password ''\n", ERR_MISSING_PARAMETER,
         "\nError: saved session missing 'server' element", false},
        {"no user", "    no-password ''\n    server 'h'\n", ERR_MISSING_PARAMETER,
         "\nError: saved session missing 'user' element", false},
        {"no password", "    user 'u'\n    server 'h'\n", ERR_MISSING_PARAMETER,
         "\nError: saved session missing 'password' element", false},
        {"named default", "", NO_ERR, "\nError: skipping saved session 'default'; name already used", true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
        // The groups are dropped explicitly so that the g found after the load is known to come
        // from this case's file and not from the case before.
        free_group_list(server_);
        // Wrapping the literal in std::string compares the characters; two plain const char
        // pointers would be compared by address.
        const std::string b_name = c.label == std::string("named default") ? "default" : "b";
        // The group comes last in the text and names both a and c. When b lacks its server, for
        // example, the reader keeps a, gives up at b, passes over c and still reaches g.
        const std::string text = std::string("saved-sessions {\n  session  'a' {\n") + GOOD +
                                 "  }\n  session  '" + b_name + "' {\n" + (c.b.empty() ? GOOD : c.b) +
                                 "  }\n  session  'c' {\n" + GOOD +
                                 "  }\n  group  'g' {\n    session 'a'\n    session 'c'\n  }\n}\n";
        const std::string path = file("s.conf", text);
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("sessions-cfg load=" + path), c.status) << c.label;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.label << ": " << log.text();
        ASSERT_NE(saved("a"), nullptr) << c.label;
        EXPECT_EQ(saved("b"), nullptr) << c.label;
        EXPECT_EQ(saved("c") != nullptr, c.c_read) << c.label;
        group_cfg_t *g = find_group_cfg(server_, X("g"));
        ASSERT_NE(g, nullptr) << c.label << ": the groups are read after a failed session";
        EXPECT_EQ(saved("a")->group, g) << c.label;
        // The file gives g two members, but a member whose session was not read is not counted: 1
        // when reading stopped at b, 2 when the entry called default was skipped.
        EXPECT_EQ(g->number_of_sessions, c.c_read ? 2u : 1u) << c.label;
        if (c.status != NO_ERR) {
            EXPECT_NE(log.text().find("\nLoad sessions from '" + path + "' failed (missing parameter)\n"),
                      std::string::npos)
                << c.label;
        }
    }
}

// Start commands keep their order through a save; variables are read into the session's queue
// when sessions use their own; an event handler that is not configured is named in a warning.
TEST_F(Sessions, StartCommandsVariablesAndEventHandlersOfAnEntry) {
    const std::string path =
        file("v.conf",
             "saved-sessions {\n  session  'a' {\n    user 'u'\n    no-password ''\n"
             "    server 'h'\n    start-commands {\n      string 'get-config source=running'\n"
             "      string '$x = 5'\n    }\n    use-event-handler 'ev1'\n"
             "    vars {\n      var  'color' {\n        value 'blue'\n      }\n    }\n  }\n}\n");
    const struct {
        boolean use_session_vars;
        uint32_t vars;
    } cases[] = {{TRUE, 1}, {FALSE, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
        // Has to be set before the load, since the flag decides where the entry's variable goes
        // while it is being read. The last case leaves it FALSE, so the save and reload after the
        // loop also run with it off.
        get_quarn_vars()->use_session_vars = c.use_session_vars;
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(run("sessions-cfg load=" + path), NO_ERR) << log.text();
        EXPECT_NE(log.text().find("\nWarning: eventid is not configured:(ev1)"), std::string::npos)
            << log.text();
        session_cfg_t *cfg = saved("a");
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(dlq_count(&cfg->varQ), c.vars);
        if (c.vars) {
            // Looks the variable up in the session's own queue, so finding blue shows that it was
            // stored there. With the flag off the queue must be empty, and the test does not ask
            // where the value went.
            const val_value_t *color = var_get_que(&cfg->varQ, X("color"), 0);
            ASSERT_NE(color, nullptr);
            ASSERT_NE(color->v.str, nullptr);
            EXPECT_EQ(S(color->v.str), "blue");
        }
        std::vector<std::string> lines;
        // Walks the queue from head to tail, so comparing the vectors checks the order as well as
        // the text. The lines are the same in both cases, because the variable flag has no effect
        // on start commands.
        for (auto *line = dlq_firstRec<rawline_t>(&cfg->rawlineQ); line; line = dlq_nextRec(line)) {
            lines.emplace_back(S(line->line));
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"get-config source=running", "$x = 5"}));
    }
    const std::string out = dir_.file("v2.conf");
    // The list is cleared between save and load so that the record checked afterwards can only
    // come from the written file. '$x = 5' must come back as that text, which shows that a start
    // command is stored unevaluated.
    ASSERT_EQ(run("sessions-cfg save=" + out), NO_ERR);
    ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
    ASSERT_EQ(run("sessions-cfg load=" + out), NO_ERR) << tesk_test::read_file(out);
    ASSERT_NE(saved("a"), nullptr);
    EXPECT_EQ(dlq_count(&saved("a")->rawlineQ), 2u) << tesk_test::read_file(out);
    EXPECT_EQ(S(dlq_lastRec<rawline_t>(&saved("a")->rawlineQ)->line), "$x = 5");
}

// Every transport a session's own device holds is written under a name that reads back as it.
TEST_F(Sessions, TransportsReadAndReadBackAsSaved) {
    // 'tls' takes its meaning from the protocols: with netconf it is read as NETCONF_TLS, with
    // restconf alone as RESTCONF_TLS. 'netconf-tls' stays NETCONF_TLS in either case. The row
    // pairing it with restconf alone is the delicate one: saved as plain 'tls' it would read back
    // as RESTCONF_TLS, so the writer has to keep the longer name.
    const struct {
        const char *transport;
        const char *protocols;
        uint32_t value;
    } cases[] = {
        {"ssh", "netconf1.1", QRN_TRANSPORT_SSH},
        {"tcp", "netconf1.1", QRN_TRANSPORT_TCP},
        {"voz-ovu", "netconf1.1", QRN_TRANSPORT_VOZ_OVU},
        {"coap", "restconf", QRN_TRANSPORT_COAP},
        {"tls", "netconf1.0 netconf1.1", QRN_TRANSPORT_NETCONF_TLS},
        {"tls", "restconf", QRN_TRANSPORT_RESTCONF_TLS},
        {"netconf-tls", "restconf", QRN_TRANSPORT_NETCONF_TLS},
        {"netconf-tls", "netconf1.1 restconf", QRN_TRANSPORT_NETCONF_TLS},
    };
    std::string text = "saved-sessions {\n";
    // Row i becomes session s<i>, and the loop after the reload uses the same numbering to find
    // the expected value. The protocols check at the end names s7, the last row, so adding or
    // moving rows means looking at that name too.
    for (size_t i = 0; i < std::size(cases); ++i) {
        text += "  session  's" + std::to_string(i) +
                "' {\n    user 'u'\n    no-password ''\n    server 'h'\n" + "    protocols '" +
                cases[i].protocols + "'\n    transport '" + cases[i].transport + "'\n  }\n";
    }
    text += "}\n";
    const std::string first = file("t1.conf", text);
    const std::string again = dir_.file("t2.conf");
    ASSERT_EQ(run("sessions-cfg load=" + first), NO_ERR);
    ASSERT_EQ(run("sessions-cfg save=" + again), NO_ERR);
    // Without this clear the sessions of the first load would still be listed, and the values
    // compared below might not come from the file that was saved.
    ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
    ASSERT_EQ(run("sessions-cfg load=" + again), NO_ERR) << tesk_test::read_file(again);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "s" + std::to_string(i);
        const session_cfg_t *cfg = saved(name.c_str());
        ASSERT_NE(cfg, nullptr) << name;
        EXPECT_EQ(cfg->device->transport, cases[i].value) << cases[i].transport << " " << cases[i].protocols;
    }
    // Every protocol of a set is written, not just one of them.
    const session_cfg_t *both = saved("s7");
    EXPECT_EQ(both->device->protocols, QMX_FL_PROTO_NETCONF11 | QMX_FL_PROTO_RESTCONF);
}

TEST_F(Sessions, SavingWritesPasswordsAsTypedToAnOwnerOnlyFile) {
    ASSERT_NO_FATAL_FAILURE(load_wizard_profiles());
    const std::string sessions = file("sessions.conf", WIZARD_SESSIONS);
    ASSERT_EQ(run("sessions-cfg load=" + sessions), NO_ERR);
    status_t res = NO_ERR;
    // An own user without a password, and a Call Home record, which is never written.
    session_cfg_t *own =
        make_session_cfg(X("own"), X("192.0.2.9"), X("op"), nullptr, nullptr, nullptr, FALSE, nullptr,
                         nullptr, nullptr, 2022, QMX_FL_PROTO_NETCONF11, nullptr, &res);
    ASSERT_NE(own, nullptr);
    // Once the add succeeds the list owns the record and the test must not free it. The clear
    // further down does that.
    ASSERT_EQ(add_session_cfg(server_, own), NO_ERR);
    // This record uses the saved user u1 but has a name and address of its own, so a leak into the
    // file would show as the text 'callhome', which is searched for below.
    session_cfg_t *home =
        make_callhome_session_cfg(X("u1-callhome-1"), X("192.0.2.10"), find_user_cfg(server_, X("u1")), 4334,
                                  QMX_FL_PROTO_NETCONF11, nullptr, &res);
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(add_session_cfg(server_, home), NO_ERR);
    const std::string out = dir_.file("out.conf");
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run("sessions-cfg save=" + out), NO_ERR) << log.text();
    // The list holds lab, spare, own and u1-callhome-1, which gives the 4 in the message. The
    // count is that of the list, while the file itself has the first three.
    EXPECT_NE(log.text().find("\nSaved 4 sessions OK to '" + out + "'\n"), std::string::npos) << log.text();
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
    // write for the owner and nothing for group or others. The file holds passwords in clear text,
    // so this mode matters.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = tesk_test::read_file(out);
    EXPECT_NE(text.find("password 'Secret-1'"), std::string::npos) << text;
    // Four asterisks are how listings show a password. If the writer shared that masking, the
    // saved file would lose the password and could not be loaded again.
    EXPECT_EQ(text.find("****"), std::string::npos) << text;
    EXPECT_EQ(text.find("callhome"), std::string::npos) << text;
    EXPECT_NE(text.find("device 'dev1'"), std::string::npos) << text;
    EXPECT_NE(text.find("userid 'u1'"), std::string::npos) << text;
    // The record without a password says so in the file, and reads back that way.
    ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
    ASSERT_EQ(run("sessions-cfg load=" + out), NO_ERR) << text;
    ASSERT_NE(saved("own"), nullptr);
    EXPECT_TRUE(saved("own")->user->no_password);
    EXPECT_TRUE(saved("own")->user_owned);
    // Clearing the sessions left the user list in place, so on reload the userid in the entry
    // leads back to the same u1 record. 'own' has no such reference and gets a user that it owns.
    EXPECT_EQ(saved("lab")->user, find_user_cfg(server_, X("u1")));
    EXPECT_EQ(saved("u1-callhome-1"), nullptr);
    // Nothing saved: the empty file.
    ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
    // An empty list is not an error and still produces a file, reported with a wording of its own
    // instead of a count of 0.
    const std::string empty = dir_.file("empty.conf");
    LogCapture again(LOG_DEBUG_INFO);
    ASSERT_EQ(run("sessions-cfg save=" + empty), NO_ERR);
    EXPECT_NE(again.text().find("\nSaved empty sessions file OK to '" + empty + "'\n"), std::string::npos)
        << again.text();
}

// The default file changed by another program since the engine read it stays as that program left it.
TEST_F(Sessions, TheDefaultFileAnotherProgramTouchedIsLeftAlone) {
    const std::string path = dir_.file(".dararez/.quarn_pro_sessions.conf");
    tesk_test::write_file(path,
                          "saved-sessions {\n  session  'a' {\n    user 'u'\n    no-password ''\n"
                          "    server 'h'\n  }\n}\n");
    // A null path stands for the default file, the one just written. This load is also what gives
    // the engine a state of the file to compare with at save time.
    ASSERT_EQ(load_sessions(server_, nullptr, TRUE), NO_ERR);
    ASSERT_NE(saved("a"), nullptr);
    const std::string theirs = "saved-sessions {\n}\n";
    tesk_test::write_file(path, theirs);
    struct timeval later[2] = {};
    ::gettimeofday(&later[0], nullptr);
    // The second write can fall so close to the load that the file times look equal. Moving the
    // time 60 seconds ahead makes the change visible however coarse the comparison or the file
    // system's clock is.
    later[0].tv_sec += 60;
    later[1] = later[0];
    ASSERT_EQ(::utimes(path.c_str(), later), 0);
    // The engine still has session a in its list, so an overwrite would put that entry into the
    // file. The status says the save was cancelled, and the unchanged text proves it.
    EXPECT_EQ(save_sessions(server_, nullptr), INFO_OPERATION_CANCELED);
    EXPECT_EQ(tesk_test::read_file(path), theirs);
    // A file named explicitly is not tracked.
    const std::string other = dir_.file("other.conf");
    EXPECT_EQ(save_sessions(server_, X(other.c_str())), NO_ERR);
    EXPECT_NE(tesk_test::read_file(other).find("session  'a' {"), std::string::npos)
        << tesk_test::read_file(other);
}

// yanglint has no reader of the .conf text: the saved file read back and written as XML is valid
// configuration of the module, and an unknown leaf makes yanglint refuse it.
TEST_F(Sessions, ASavedSessionsFileIsValidDataOfTheModule) {
    // run_program gives a nonzero result when the tool cannot be run, and the test is then skipped
    // instead of failed. This comes first so that nothing is prepared in vain.
    if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
        GTEST_SKIP() << "yanglint is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(load_wizard_profiles());
    // The last closing brace of the wizard text is cut out and replaced by one more session, a
    // group and a new closing brace. The result covers shared and own profiles, start commands and
    // group members in a single document.
    const std::string in =
        file("in.conf", std::string(WIZARD_SESSIONS)
                            .replace(std::string(WIZARD_SESSIONS).rfind("}\n"), 2,
                                     "  session  'own' {\n    user 'op'\n    password 'pw'\n"
                                     "    server 'h'\n    ncport '830'\n    transport 'ssh'\n"
                                     "    start-commands {\n      string 'sget /top'\n    }\n  }\n"
                                     "  group  'g' {\n    lost-ok 'true'\n    session 'lab'\n"
                                     "    session 'own'\n  }\n}\n"));
    ASSERT_EQ(run("sessions-cfg load=" + in), NO_ERR) << tesk_test::read_file(in);
    ASSERT_NE(find_group_cfg(server_, X("g")), nullptr);
    const std::string out = dir_.file("out.conf");
    ASSERT_EQ(run("sessions-cfg save=" + out), NO_ERR);
    val_value_t *val = nullptr;
    boolean opened = FALSE;
    // Reads the saved text into a value tree built on the object for saved-sessions. The tree
    // belongs to the test afterwards and is freed once the XML has been written.
    ASSERT_EQ(
        profile_file_read(X(out.c_str()), quarn_top_object("saved-sessions"), "peer", TRUE, &val, &opened),
        NO_ERR);
    const std::string xml = out + ".xml";
    dlq_hdr_t attrs;
    // The XML writer takes a queue of attributes; an initialised empty one means there are none to
    // add.
    dlq_createSQue(&attrs);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(xml_wr_file(X(xml.c_str()), val, &attrs, TRUE, TRUE, TRUE, FALSE, FALSE, 0, 2), NO_ERR);
    val_free_value(val);
    const std::string module = (tesk_test::own_modules_dir() / "ravav-evu.yang").string();
    const std::string text = tesk_test::read_file(xml);
    // Makes sure that the group and the start command reached the XML. Without these checks
    // yanglint could accept a document that had silently lost them.
    EXPECT_NE(text.find("<group>"), std::string::npos) << text;
    EXPECT_NE(text.find("sget /top"), std::string::npos) << text;
    EXPECT_EQ(tesk_test::run_program({"yanglint", "-t", "config", module, xml}), 0) << text;
    std::string bad = text;
    // The unknown leaf goes in front of the first name element. Its refusal shows that the exit
    // code 0 above came from a real check against the module.
    bad.insert(bad.find("<name>"), "<bogus>1</bogus>");
    tesk_test::write_file(xml, bad);
    EXPECT_NE(tesk_test::run_program({"yanglint", "-t", "config", module, xml}), 0) << bad;
}

// New records, made or read, start with the timeout variable's value of the moment.
TEST_F(Sessions, NewRecordsTakeTheTimeoutVariable) {
    const std::string path = file("t.conf",
                                  "saved-sessions {\n  session  'a' {\n    user 'u'\n    no-password ''\n"
                                  "    server 'h'\n  }\n}\n");
    // The values go down and then up, 30, 12, 45, so a timeout left over from the round before, or
    // one that could move in a single direction, would fail a later round.
    for (const uint32_t seconds : {30u, 12u, 45u}) {
        ASSERT_EQ(run("$$timeout = " + std::to_string(seconds)), NO_ERR);
        status_t res = NO_ERR;
        session_cfg_t *made = make_session_cfg(X("m"), X("h"), X("u"), nullptr, nullptr, nullptr, FALSE,
                                               nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->timeout, seconds);
        // This record was not added to a list, so the test still owns it and frees it itself.
        free_session_cfg(made);
        ASSERT_EQ(run("sessions-cfg clear"), NO_ERR);
        ASSERT_EQ(run("sessions-cfg load=" + path), NO_ERR);
        ASSERT_NE(saved("a"), nullptr);
        EXPECT_EQ(saved("a")->timeout, seconds);
    }
}

TEST_F(Sessions, CallHomeNamesTakeTheFirstFreeNumber) {
    // Numbers are counted separately for each user: with u-callhome-1 and -2 taken, u gets 3; v
    // has just number 1 in use and gets 2; w has none and starts at 1. The records carry a name
    // and neither server nor user, because the names are what is searched.
    for (const char *name : {"u-callhome-1", "u-callhome-2", "v-callhome-1"}) {
        status_t res = NO_ERR;
        session_cfg_t *cfg = make_session_cfg(X(name), nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                              nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
        ASSERT_EQ(add_session_cfg(server_, cfg), NO_ERR);
    }
    const struct {
        const char *user;
        const char *expect;
    } cases[] = {{"u", "u-callhome-3"}, {"v", "v-callhome-2"}, {"w", "w-callhome-1"}};
    for (const auto &c : cases) {
        xmlChar *name = get_callhome_session_name(server_, X(c.user));
        ASSERT_NE(name, nullptr) << c.user;
        EXPECT_EQ(S(name), c.expect);
        // The name is allocated for the caller, who frees it with the engine's own release
        // function.
        qmx_mem_free(name);
    }
}

// Records that share the saved profiles leave them alone when freed; records that own theirs
// free them, even when an own record has a saved profile's name. ASan sees any leak or double free.
TEST_F(Sessions, FreeingRecordsThatOwnOrShareProfiles) {
    ASSERT_NO_FATAL_FAILURE(load_wizard_profiles());
    device_cfg_t *dev = find_device_cfg(server_, X("dev1"));
    user_cfg_t *user = find_user_cfg(server_, X("u1"));
    status_t res = NO_ERR;
    // Built straight from the two saved profiles, so it points at them and must not take them
    // along when it is freed. The clone called copy below has to keep that sharing.
    session_cfg_t *shared = make_session_cfg_from_profiles(X("shared"), dev, user, X("note"), &res);
    ASSERT_NE(shared, nullptr);
    // Named like the saved profiles, yet its own.
    session_cfg_t *lookalike = make_session_cfg(X("dev1"), X("h"), X("admin"), X("pw"), nullptr, nullptr,
                                                FALSE, nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(lookalike, nullptr);
    // A mixed record: the user is the saved u1, while the device was made for this address and is
    // the record's own. Freeing it has to treat the two separately, which is why ownership is kept
    // as one flag for each.
    session_cfg_t *home =
        make_callhome_session_cfg(X("u1-callhome-1"), X("192.0.2.1"), user, 4334, 2, nullptr, &res);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->user, user);
    EXPECT_TRUE(home->device_owned);
    EXPECT_TRUE(home->callhome);
    session_cfg_t *copy = clone_session_cfg(X("copy"), shared, &res);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->device, dev) << "the saved profile of that name is shared";
    EXPECT_EQ(copy->user, user);
    // With no saved user to share, the clone gets a user of its own, and that user is named after
    // the new record, copy2, not after the source.
    session_cfg_t *copy_own = clone_session_cfg(X("copy2"), lookalike, &res);
    ASSERT_NE(copy_own, nullptr);
    EXPECT_NE(copy_own->user, user) << "no saved user is called dev1";
    EXPECT_TRUE(copy_own->user_owned);
    EXPECT_EQ(S(copy_own->user->userid), "copy2");
    // The space makes the name invalid. The call gives null and sets the status, so there is
    // nothing to free, and the profiles passed in are left as they were.
    EXPECT_EQ(make_session_cfg_from_profiles(X("no good"), dev, user, nullptr, &res), nullptr);
    EXPECT_EQ(res, ERR_INVALID_NAME);
    // A start command and a variable go with their record.
    rawline_t *line = new_rawline(X("  get-config source=running  "));
    ASSERT_NE(line, nullptr);
    // new_rawline drops the blanks on both ends, so the stored line is ready to run or to save.
    EXPECT_EQ(S(line->line), "get-config source=running");
    // From here on the line belongs to the queue of the shared record and is released with it;
    // freeing it separately would release it twice.
    dlq_enque(&line->qhdr, &shared->rawlineQ);
    // The sources are freed before their clones, shared before copy and lookalike before copy2. A
    // clone that still pointed at something its source owned would be caught here.
    for (session_cfg_t *cfg : {shared, lookalike, home, copy, copy_own}) {
        free_session_cfg(cfg);
    }
    EXPECT_EQ(find_device_cfg(server_, X("dev1")), dev);
    EXPECT_EQ(S(dev->server), "127.0.0.1");
    EXPECT_EQ(S(user->password), "Secret-1");
}

// Replacing, deleting and starting refuse what a connection or a group holds.
TEST_F(Sessions, ConnectionsAndGroupsRestrictSavedSessions) {
    const std::string path =
        file("s.conf",
             "saved-sessions {\n  session  'a' {\n    user 'u'\n    no-password ''\n    server 'h'\n  }\n"
             "  session  'b' {\n    user 'u'\n    no-password ''\n    server 'h'\n  }\n"
             "  session  'c' {\n    user 'u'\n    no-password ''\n    server 'h'\n  }\n"
             "  group  'g' {\n    session 'a'\n    session 'b'\n  }\n}\n");
    ASSERT_EQ(run("sessions-cfg load=" + path), NO_ERR);
    // Session c is outside the group and is marked as connected, so its refusals below come from
    // being active, while those for a come from being in g.
    ASSERT_NE(record("c", MGR_IO_ST_CONN_IDLE), nullptr);
    status_t res = NO_ERR;
    // Makes a new record with the server changed to h2, not yet on any list. The caller owns it
    // until replace_session_cfg accepts it.
    auto fresh = [&](const char *name) {
        return make_session_cfg(X(name), X("h2"), X("u"), nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                                nullptr, 0, 0, nullptr, &res);
    };
    // a is held by its group and c by its connection, and both are refused with the same status. d
    // is not saved yet, and there the replacement works as an add.
    const struct {
        const char *name;
        status_t status;
    } replaces[] = {{"a", ERR_RESOURCE_IN_USE}, {"c", ERR_RESOURCE_IN_USE}, {"d", NO_ERR}};
    for (const auto &c : replaces) {
        session_cfg_t *cfg = fresh(c.name);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(replace_session_cfg(server_, X(c.name), cfg), c.status) << c.name;
        if (c.status != NO_ERR) {
            // A refused record stays with the caller and must be freed here. An accepted one
            // belongs to the list, and the check below expects that very pointer to be found
            // there.
            free_session_cfg(cfg);
        } else {
            EXPECT_EQ(saved(c.name), cfg);
        }
    }
    // The order of the rows matters for d, which the loop above has put on the list. "stop-session
    // name=d" shows that a saved session which was not started is not found, and that means
    // something only while d is still saved, so its deletion comes last. The bare "stop-session"
    // gets an error and no prompt because SetUp turned batch mode on.
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } lines[] = {
        {"session-cfg delete=nope", ERR_NOT_FOUND, "\nError: saved session 'nope' not found"},
        {"session-cfg delete=a", ERR_OPERATION_FAILED,
         "\nError: cannot delete session 'a' because it is restricted by its group"},
        {"session-cfg delete=c", ERR_RESOURCE_IN_USE,
         "\nError: cannot delete session 'c' because it is active"},
        {"start-session name=a", ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE,
         "\nError: The session a is in the group g."},
        {"start-session name=nope", ERR_INVALID_VALUE, "\nError: saved session 'nope' not found\n"},
        {"stop-session", ERR_MISSING_PARAMETER, "\nError: Missing session name."},
        {"stop-session name=b", ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE,
         "\nError: Session b is in the group g."},
        {"stop-session name=d", ERR_INVALID_VALUE, "\nError: session 'd' not found\n"},
        {"session set-current nope", ERR_DEFINITION_NOT_FOUND, "\nError: active session 'nope' not found"},
        {"session-cfg delete=d", NO_ERR, "\nDeleting saved session 'd' "},
    };
    for (const auto &c : lines) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), c.status) << c.line << ": " << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.line << ": " << log.text();
    }
    // The refused deletes must have left a and c on the list; d alone was deleted.
    EXPECT_NE(saved("a"), nullptr);
    EXPECT_NE(saved("c"), nullptr);
    EXPECT_EQ(saved("d"), nullptr);
    // A group that allows missing members lets one go.
    find_group_cfg(server_, X("g"))->missing_ok = TRUE;
    EXPECT_EQ(run("session-cfg delete=a"), NO_ERR);
    EXPECT_EQ(saved("a"), nullptr);
}

// A group's name makes its first connected member current, and the group the active one; a group
// without a connected member changes nothing.
TEST_F(Sessions, AGroupNameMakesAConnectedMemberCurrent) {
    const std::string path =
        file("g.conf",
             "saved-sessions {\n  session  'a' {\n    user 'u'\n    no-password ''\n    server 'h'\n  }\n"
             "  session  'b' {\n    user 'u'\n    no-password ''\n    server 'h'\n  }\n"
             "  group  'g' {\n    session 'a'\n    session 'b'\n  }\n}\n");
    ASSERT_EQ(run("sessions-cfg load=" + path), NO_ERR);
    group_cfg_t *g = find_group_cfg(server_, X("g"));
    ASSERT_NE(g, nullptr);
    session_cb_t *a = record("a", MGR_IO_ST_IDLE);
    session_cb_t *b = record("b", MGR_IO_ST_IDLE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    LogCapture log(LOG_DEBUG_INFO);
    // Neither member is connected yet. The command still returns NO_ERR, so the proof that nothing
    // happened is the unchanged current session, the null group and the missing message. The log
    // grows across the whole test, so this absence has to be checked before the switch that
    // succeeds.
    EXPECT_EQ(run("session set-current g"), NO_ERR);
    EXPECT_EQ(server_->cur_session, session_);
    EXPECT_EQ(server_->groups.cur_group, nullptr);
    EXPECT_EQ(log.text().find("is now active"), std::string::npos) << log.text();
    b->state = MGR_IO_ST_CONN_IDLE;
    // The state counts the connected members, here b out of a and b. A group is active when more
    // than this part of it is connected, yet the next command accepts it with one member.
    EXPECT_EQ(get_group_state(server_, g), 1u) << "one of two connected";
    EXPECT_FALSE(group_is_active(server_, g));
    EXPECT_EQ(run("session set-current g"), NO_ERR);
    EXPECT_NE(log.text().find("\nGroup 'g' is now active\n"), std::string::npos) << log.text();
    // a comes first in the group but is idle, so the search passes over it and takes b.
    EXPECT_EQ(server_->cur_session, b);
    EXPECT_EQ(server_->groups.cur_group, g);
    // Back to the default session: the group is no longer the active one.
    b->state = MGR_IO_ST_IDLE;
    // By now b is the current session, so the line is run as b and not through run(), which would
    // pass session_.
    EXPECT_EQ(quarn_run_line(server_, b, MX(std::string("session set-current default").data()), 0), NO_ERR);
    EXPECT_EQ(server_->cur_session, session_);
    EXPECT_EQ(server_->groups.cur_group, nullptr);
}

TEST_F(Sessions, ListingsMaskThePassword) {
    ASSERT_NO_FATAL_FAILURE(load_wizard_profiles());
    ASSERT_EQ(run("sessions-cfg load=" + file("sessions.conf", WIZARD_SESSIONS)), NO_ERR);
    // Each row has text that must appear as well as the password that must not. The first part
    // matters, since an empty log would also be free of the password.
    const struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"session-cfg show=lab brief", "\nSession 'lab': admin@127.0.0.1 "},
        {"session-cfg show=lab",
         "\nSession 'lab':\n   user: admin\n   server: 127.0.0.1\n   connected: false\n"
         "   userid: u1\n   device: dev1"},
        {"session-cfg show=lab full", "\n   password: ****:\n   server: 127.0.0.1"},
        // The entry's no-password is not read: the saved user it names has a password.
        {"session-cfg show=spare full", "\n   device: dev1\n   user: admin\n   password: ****:"},
        {"sessions-cfg brief", "\nSaved sessions source: '"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run(c.line), NO_ERR) << c.line;
        EXPECT_NE(log.text().find(c.shown), std::string::npos) << c.line << ": " << log.text();
        EXPECT_EQ(log.text().find("Secret-1"), std::string::npos) << c.line << ": " << log.text();
    }
}

// Start-up reads the default sessions file after the devices and users it names; freeing the
// context at shut-down writes the list back, an own password as typed.
class SessionsAtStart : public tesk_test::EngineTest {};

// Uses a fixture that does not start the engine in SetUp, because the three files must be in place
// before start-up reads them. The folder is created by hand for the same reason.
TEST_F(SessionsAtStart, StartUpReadsAndShutDownWritesTheDefaultFile) {
    const std::string folder = dir_.file(".dararez");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    tesk_test::write_file(folder + "/.quarn_pro_devices.conf", WIZARD_DEVICES);
    tesk_test::write_file(folder + "/.quarn_pro_users.conf", WIZARD_USERS);
    const std::string sessions = folder + "/.quarn_pro_sessions.conf";
    tesk_test::write_file(sessions, WIZARD_SESSIONS);
    start_engine();
    ASSERT_FALSE(HasFatalFailure());
    const session_cfg_t *lab = find_session_cfg(server_, X("lab"));
    ASSERT_NE(lab, nullptr);
    // Pointer equality shows that the profiles were already loaded when the sessions file was
    // read; otherwise the entry could not have been tied to them.
    EXPECT_EQ(lab->device, find_device_cfg(server_, X("dev1")));
    EXPECT_EQ(lab->user, find_user_cfg(server_, X("u1")));
    status_t res = NO_ERR;
    // The password contains a blank and a hash sign, so it also checks that the written value is
    // quoted and comes out unchanged.
    session_cfg_t *own =
        make_session_cfg(X("later"), X("192.0.2.3"), X("op"), X("Typed pw#1"), nullptr, nullptr, FALSE,
                         nullptr, nullptr, nullptr, 0, QMX_FL_PROTO_NETCONF11, nullptr, &res);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(add_session_cfg(server_, own), NO_ERR);
    // Stopping explicitly is what triggers the save, so it must come before the file is read. It
    // also frees the records, and neither lab nor own may be used after it.
    stop_engine();
    const std::string text = tesk_test::read_file(sessions);
    EXPECT_NE(text.find("session  'later' {"), std::string::npos) << text;
    EXPECT_NE(text.find("password 'Typed pw#1'"), std::string::npos) << text;
    EXPECT_NE(text.find("session  'lab' {"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(sessions.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- against the NETCONF test peer

const char *PASSWORD = "ses-Peer-4";

// Fixture with two client Sessions, a_ and b_, logged in over SSH to one test peer, and with their
// saved sessions renamed to peer-a and peer-b. dir_ is declared first and so destroyed last, after
// the engine and the peer that were set up in it.
class SessionsPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means there is no peer program to run. GoogleTest still calls TearDown
        // after a skip, which works here because resetting an empty unique_ptr and assigning an
        // empty Session do no harm.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:top\"><name>s</name></top>");
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD,
                                                             std::vector<std::string>{"--sessions", "4"});
        ASSERT_NE(peer_->port(), 0);
        {
            // The Sessions' profiles go to the saved-session list, as a plain client keeps them.
            auto lock = api_lock();
            // The inner scope returns the API lock before the Sessions below are opened.
            get_default_server_cb()->zazov_mode = FALSE;
        }
        for (tesk::Session *s : {&a_, &b_}) {
            tesk::NetconfSessionFactory f(tesk::xstring("tester"), tesk::xstring("127.0.0.1"), peer_->port(),
                                          tesk::xstring("ssh"));
            f.password(tesk::xstring(PASSWORD));
            // failure_of runs the call and turns a failure into a status and its text, so a login
            // that goes wrong is reported with its reason. The opened Session is moved into the
            // member through s.
            const auto [status, text] = api_test::failure_of([&] { *s = tesk::Session(f); });
            ASSERT_EQ(status, NO_ERR) << text;
        }
        // The Sessions' own names are random text; lines name the saved sessions by plain ones.
        auto lock = api_lock();
        for (auto [s, plain] : {std::pair{&a_, "peer-a"}, std::pair{&b_, "peer-b"}}) {
            session_cfg_t *cfg = find_session_cfg(get_default_server_cb(), X(name(*s).c_str()));
            ASSERT_NE(cfg, nullptr);
            // The record of the open session and the saved list must point at the same
            // configuration. That is why changing the name in this one place is enough for
            // commands that look in either.
            ASSERT_EQ(record(*s)->session_cfg, cfg);
            // The old name is released before the new one is set, and the lock held since before
            // the loop covers that gap. Afterwards name() still gives the random text, which no
            // longer finds the saved session.
            qmx_mem_free(cfg->name);
            cfg->name = xml_strdup(X(plain));
            ASSERT_NE(cfg->name, nullptr);
        }
    }
    // The Sessions go first, while the peer and the engine they depend on still exist; then the
    // peer, and the engine last.
    void TearDown() override {
        a_ = tesk::Session();
        b_ = tesk::Session();
        peer_.reset();
        engine_.reset();
    }
    // Runs one line through a Session and returns just the status. The reply is freed inside the
    // lambda; if the command fails there is no reply to free, and failure_of supplies the status.
    status_t line(const tesk::Session &s, const std::string &text) {
        return api_test::failure_of(
                   [&] { tesk::Session::freeReply(s.rawCommandAndReply(tesk::xstring(text))); })
            .first;
    }
    static session_cb_t *record(const tesk::Session &s) {
        // The Session layer holds the engine's record as an untyped pointer, hence the cast.
        // Callers hold the API lock while they use the result.
        return static_cast<session_cb_t *>(s.data()->mscb->engine_scb);
    }
    static std::string name(const tesk::Session &s) { return s.data()->name; }
    tesk_test::TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    tesk::Session a_;
    tesk::Session b_;
};

// A Session's line runs with its own record current and puts the previous one back after it, so
// the switch a line makes shows in its messages; the engine's own lines keep it.
TEST_F(SessionsPeer, SetCurrentMovesBetweenOpenSessions) {
    // Each line starts again with peer-a current, since the Session restores the previous record
    // after the line before. That is why the second row reports peer-a as already set although the
    // first row switched to peer-b.
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"session set-current peer-b", NO_ERR, "\nSession 'peer-b' is now active\n"},
        {"session set-current peer-a", NO_ERR, "\nCurrent session already set to 'peer-a'\n"},
        {"session set-current nosuch", ERR_DEFINITION_NOT_FOUND,
         "\nError: active session 'nosuch' not found"},
        {"session set-current default", NO_ERR, "\nSession 'default' is now active\n"},
    };
    for (const auto &c : cases) {
        LogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(line(a_, c.line), c.status) << c.line << ": " << log.text();
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.line << ": " << log.text();
    }
    auto lock = api_lock();
    server_cb_t *server = get_default_server_cb();
    session_cb_t *start = server->cur_session;
    // After the Session lines the engine is back at its default session, which confirms that none
    // of their switches lasted.
    ASSERT_EQ(start, find_session_cb(server, X("default")));
    std::string text = "session set-current peer-b";
    EXPECT_EQ(quarn_run_line(server, start, reinterpret_cast<xmlChar *>(text.data()), 0), NO_ERR);
    EXPECT_EQ(server->cur_session, record(b_));
    EXPECT_TRUE(session_cb_connected(server->cur_session));
    text = "session set-current default";
    // The first direct line left peer-b current, so the second one is run with server->cur_session
    // instead of the session it started from.
    EXPECT_EQ(quarn_run_line(server, server->cur_session, reinterpret_cast<xmlChar *>(text.data()), 0),
              NO_ERR);
    EXPECT_EQ(server->cur_session, start);
}

// stop-session sends <close-session> on the named session: the peer answers and closes it; the
// other stays open and answers.
TEST_F(SessionsPeer, StopSessionClosesTheNamedSession) {
    EXPECT_EQ(line(a_, "stop-session name=peer-b"), NO_ERR);
    bool closed = false;
    // The command returns before the close has necessarily arrived, so the test polls, up to 200
    // times 50 ms, about 10 seconds. The lock is held just for the look at the record and released
    // before the sleep, so the engine can handle the close in between.
    for (int i = 0; i < 200 && !closed; ++i) {
        {
            auto lock = api_lock();
            session_cb_t *rec = find_session_cb(get_default_server_cb(), X("peer-b"));
            // Either outcome counts as closed: the record is gone, or it is still there but no
            // longer connected.
            closed = !rec || !session_cb_connected(rec);
        }
        if (!closed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(closed) << "the peer closed the stopped session";
    tesk::Session::reply_t reply;
    ASSERT_EQ(api_test::failure_of([&] {
                  reply = a_.rawCommand(tesk::xstring("get-config source=running"));
              }).first,
              NO_ERR);
    EXPECT_FALSE(reply.error);
    // Stopping it again finds it no longer connected.
    LogCapture log(LOG_DEBUG_ERROR);
    // The line is sent through a_, which is still open. The expected error is "not connected" and
    // not "not found", so the record of peer-b has to outlive its connection.
    EXPECT_EQ(line(a_, "stop-session name=peer-b"), ERR_OPERATION_FAILED) << log.text();
    EXPECT_NE(log.text().find("\nError: session 'peer-b' not connected\n"), std::string::npos) << log.text();
}

}  // namespace
