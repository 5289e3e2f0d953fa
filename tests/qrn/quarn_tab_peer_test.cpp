// Command-line completion and the server-command listing against the NETCONF test peer over
// SSH. The peer serves two test modules (an rpc "reset" in each, long descriptions without a
// period and with control characters, an enumeration with an obsolete enum, a union, an
// identityref, a leafref into a list of the peer's running data, a choice, a presence
// container, empty leaves, state data); autoload gives the session its module list as a user's
// session gets it. Completion is called as the desktop console calls it: under the API lock,
// the Session's engine session made the context's current one for the call and restored, the
// list freed with completion_list_free. yanglint checks the modules and the peer's data first.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_disabled.h"
#include "quarn_ses_util.h"
#include "quarn_tab.h"
#include "quarn_tab_list.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_build.h"

namespace {

namespace fs = std::filesystem;
using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using tesk_test::TempDir;
using tesk_test::X;
using LogCapture = tesk_test::EngineLogCapture;

const char *PASSWORD = "tab-Peer-4";
const std::string LONG_RPC(65, 'z');
// 300 characters, no period, a tab and a line feed among them.
const std::string LONG_DESCR = "Resets\tthe m1 counters\nof every server " + std::string(261, 'x');

const std::string M1 = R"(module m1 {
  yang-version 1.1;
  namespace "urn:r4:m1";
  prefix m1;
  identity kind;
  identity fast { base kind; }
  identity slow { base kind; }
  container servers {
    list server {
      key name;
      leaf name { type string; }
      leaf port { type uint16; }
    }
  }
  container system {
    leaf hostname { type string; }
    leaf uptime { type uint32; config false; }
  }
  container counters {
    config false;
    leaf hits { type uint32; }
  }
  rpc reset {
    description ")" + LONG_DESCR +
                       R"(";
    input {
      leaf server {
        type leafref { path "/m1:servers/m1:server/m1:name"; }
        default "fallback";
      }
      leaf mode {
        type enumeration {
          enum auto;
          enum legacy { status obsolete; }
          enum manual;
        }
      }
      leaf level {
        type union {
          type enumeration { enum low; enum high; }
          type string;
        }
      }
      leaf speed { type identityref { base kind; } }
      leaf flag { type boolean; }
      leaf count { type uint32; default 5; }
      leaf force { type empty; }
      choice how {
        case quick { leaf fast { type empty; } leaf depth { type uint8; } }
        case careful { leaf slow { type empty; } }
      }
      container opts { presence "options given"; }
    }
  }
}
)";

const std::string M2 = R"(module m2 {
  yang-version 1.1;
  namespace "urn:r4:m2";
  prefix m2;
  rpc reset {
    description "Resets m2. Then it says more.";
  }
  rpc )" + LONG_RPC + R"( {
    description "A command with a long name.";
  }
}
)";

// Names with a blank, a double quote, and both kinds of quote.
const std::string CONFIG = R"(<servers xmlns="urn:r4:m1">)"
                           R"(<server><name>alpha</name><port>1</port></server>)"
                           R"(<server><name>beta gamma</name></server>)"
                           R"(<server><name>say "hi"</name></server>)"
                           R"(<server><name>it's "x"</name></server>)"
                           R"(</servers><system xmlns="urn:r4:m1"><hostname>h1</hostname></system>)";

const std::string STATE = R"(<counters xmlns="urn:r4:m1"><hits>3</hits></counters>)";

// A candidate as the console reads it, with the word start: "start:suffix[cont]".
using Candidates = std::vector<std::string>;

class TabPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        if (tesk_test::run_program({"yanglint", "--version"}) != 0) {
            GTEST_SKIP() << "yanglint is not installed";
        }
        fs::create_directory(dir_.path() / "yang");
        const std::string m1 = (dir_.path() / "yang" / "m1.yang").string();
        const std::string m2 = (dir_.path() / "yang" / "m2.yang").string();
        tesk_test::write_file(m1, M1);
        tesk_test::write_file(m2, M2);
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        tesk_test::write_file(dir_.file("state.xml"), STATE);
        tesk_test::write_file(dir_.file("all.xml"), CONFIG + STATE);
        const auto lint = tesk_test::run_program_output(
            {"yanglint", "-t", "data", m1, m2, dir_.file("all.xml")}, std::chrono::seconds(60));
        ASSERT_TRUE(lint && lint->status == 0) << (lint ? lint->out : std::string("yanglint did not run"));

        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        {
            auto lock = api_lock();
            get_quarn_vars()->batch_mode = TRUE;
        }
        const std::string key = dir_.file("peer_hostkey.pem");
        ASSERT_TRUE(tesk_test::make_ecdsa_key(key));
        peer_ = std::make_unique<tesk_test::PeerProcess>(
            std::vector<std::string>{tesk_test::NETCONF_PEER,
                                     "--yang",
                                     tesk_test::ietf_collection_dir().string() + ":" + dir_.file("yang"),
                                     "--data",
                                     dir_.file("config.xml"),
                                     "--state",
                                     dir_.file("state.xml"),
                                     "--ssh",
                                     "--hostkey",
                                     key,
                                     "--user",
                                     "tester",
                                     "--password",
                                     PASSWORD,
                                     "--library",
                                     "--load",
                                     "m1",
                                     "--load",
                                     "m2",
                                     "--features",
                                     "all",
                                     "--nmda"});
        ASSERT_NE(peer_->port(), 0);
        connect();
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }

    // Returns once autoload and the start-up steps after it are over.
    void connect() {
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                auto lock = api_lock();
                session_cb_t *rec = record();
                if (rec->command_mode == CMD_MODE_NORMAL &&
                    session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE && rec->post_connect_done) {
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the start-up steps did not end";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    status_t run(const std::string &line, std::string *log_text = nullptr) {
        LogCapture log(LOG_DEBUG_INFO);
        Session::reply_t *reply = nullptr;
        const auto [status, why] = failure_of([&] { reply = session_.rawCommandAndReply(xstring(line)); });
        Session::freeReply(reply);
        if (log_text) {
            *log_text = log.text();
        }
        return status;
    }
    void set(const std::string &line) {
        std::string log;
        ASSERT_EQ(run(line, &log), NO_ERR) << line << log;
    }
    // The peer's running configuration as the session's cached copy: auto-configure's own
    // <get-config>, its reply typed by the session's modules as it is stored.
    void cache_running_config() {
        set("$$autoconfig = true");
        set("update-config");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                auto lock = api_lock();
                if (record()->config_tree) {
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no cached configuration";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // As the console calls it; `none` tells a run that gave no list from an empty one.
    Candidates complete(const std::string &line, int32_t cursor, bool *none = nullptr) {
        auto lock = api_lock();
        session_cb_t *rec = record();
        server_cb_t *server_cb = rec->server_cb;
        session_cb_t *before = server_cb->cur_session;
        server_cb->cur_session = rec;
        completion_list_t *list = quarn_tab_complete(server_cb, line.c_str(), cursor);
        server_cb->cur_session = before;
        if (none) {
            *none = list == nullptr;
        }
        Candidates out;
        for (uint32_t i = 0; list && i < list->count; ++i) {
            const completion_t &c = list->entries[i];
            EXPECT_LE(c.word_end, cursor) << line;
            out.push_back(std::to_string(c.word_start) + ":" + (c.suffix ? c.suffix : "(null)") + "[" +
                          c.cont_suffix + "]");
        }
        completion_list_free(list);
        return out;
    }
    Candidates complete(const std::string &line) { return complete(line, static_cast<int32_t>(line.size())); }

    std::string server_commands(status_t *res) {
        LogCapture log(LOG_DEBUG_INFO);
        auto lock = api_lock();
        server_cb_t *server_cb = record()->server_cb;
        session_cb_t *before = server_cb->cur_session;
        server_cb->cur_session = record();
        *res = show_server_commands(server_cb);
        server_cb->cur_session = before;
        return log.text();
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerProcess> peer_;
    Session session_;
};

// The list grows to 8 entries, then doubles; a refused allocation adds nothing and keeps what
// the list held; the suffix is the list's own copy, the other texts are kept as given.
TEST(CompletionList, GrowsKeepsItsEntriesWhenAnAddFailsAndOwnsOnlySuffixes) {
    completion_list_t *list = completion_list_new();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 0u);
    EXPECT_EQ(completion_list_add(nullptr, "", 0, 0, "x", "", " "), 1);
    const char *line = "get-con";
    std::string suffix = "fig*";
    const char *cont = " ";
    for (uint32_t i = 0; i < 9; ++i) {
        ASSERT_EQ(completion_list_add(list, line, 0, 7, suffix.c_str(), "", cont), 0);
        EXPECT_EQ(list->capacity, i < 8 ? 8u : 16u);
    }
    suffix = "gone";
    EXPECT_STREQ(list->entries[0].suffix, "fig*");
    EXPECT_NE(list->entries[0].suffix, list->entries[1].suffix);
    EXPECT_EQ(list->entries[8].line, line);
    EXPECT_EQ(list->entries[8].cont_suffix, cont);
    ASSERT_EQ(completion_list_add(list, line, 0, 7, nullptr, "", cont), 0);
    EXPECT_EQ(list->entries[9].suffix, nullptr);

    // Refused suffix copies; then a full array whose growth is refused.
    qmx_mem_fail_after(0);
    EXPECT_EQ(completion_list_add(list, line, 0, 7, "x", "", cont), 1);
    qmx_mem_fail_off();
    EXPECT_EQ(list->count, 10u);
    while (list->count < list->capacity) {
        ASSERT_EQ(completion_list_add(list, line, 0, 7, "y", "", cont), 0);
    }
    qmx_mem_fail_nth(2);
    EXPECT_EQ(completion_list_add(list, line, 0, 7, "z", "", cont), 1) << "the array may not grow";
    qmx_mem_fail_off();
    EXPECT_EQ(list->count, 16u);
    EXPECT_EQ(list->capacity, 16u);
    EXPECT_STREQ(list->entries[15].suffix, "y");

    completion_list_set_error(list, "first");
    completion_list_set_error(list, "second");
    EXPECT_STREQ(list->error_text, "second");
    completion_list_set_error(list, nullptr);
    EXPECT_EQ(list->error_text, nullptr);
    completion_list_set_error(nullptr, "ignored");
    completion_list_free(list);
    completion_list_free(nullptr);
}

bool has(const Candidates &list, const std::string &candidate) {
    return std::find(list.begin(), list.end(), candidate) != list.end();
}

std::string dump(const Candidates &list) {
    std::string text;
    for (const std::string &c : list) {
        text += "\n  " + c;
    }
    return text;
}

// Lines as typed, each with the candidates it must give (in this relative order) and those it
// must not.
TEST_F(TabPeer, CompletesCommandsParametersAndValuesAsTyped) {
    set("alias tabalias=get-config");
    cache_running_config();
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char *line;
        Candidates in;
        Candidates out;
        bool exact;
    } cases[] = {
        // Every command of the session's modules and the engine's, then the aliases.
        {"",
         {"0:m1:reset*[ ]", "0:m2:reset*[ ]", "0:get-config*[ ]", "0:sget[ ]", "0:tabalias[ ]"},
         {},
         false},
        {"   ", {"3:m1:reset*[ ]", "3:sget[ ]"}, {}, false},
        {"get-con", {"0:fig*[ ]"}, {}, true},
        {"$x = get-con", {"5:fig*[ ]"}, {}, true},
        {"$x = ", {}, {}, true},
        {"$$term-le", {"2:ngth[=]"}, {}, false},
        {"show | ",
         {"6:begin[ ]", "6:include[ ]", "6:exclude[ ]", "6:redirect[ ]", "6:display[ ]"},
         {},
         true},
        {"show | begin x ", {"6:include[ ]", "6:exclude[ ]", "6:redirect[ ]", "6:display[ ]"}, {}, true},
        {"show | inc", {"7:lude[ ]"}, {}, true},
        {"edit-config target=", {"19:candidate[ ]", "19:running[ ]", "19:startup[ ]"}, {"19:url[ ]"}, false},
        {"edit-config targ", {"12:et[=]"}, {}, true},
        {"get-config source=running ", {"26:filter[=]"}, {"26:source[=]"}, false},
        {"get-config source=running so", {}, {"26:urce[=]"}, true},
        {"m1:reset ",
         {"9:server[=]", "9:mode[=]", "9:force[ ]", "9:fast[ ]", "9:depth[=]", "9:slow[ ]", "9:opts[ ]"},
         {},
         false},
        // Once a case member stands, the other case is not offered; its own case is.
        {"m1:reset fast ", {"14:depth[=]", "14:server[=]"}, {"14:slow[ ]", "14:fast[ ]"}, false},
        {"m1:reset mode=", {"14:auto[ ]", "14:manual[ ]"}, {"14:legacy[ ]"}, true},
        {"m1:reset mode=m", {"14:anual[ ]"}, {}, true},
        {"m1:reset level=", {"15:low[ ]", "15:high[ ]"}, {}, true},
        {"m1:reset speed=", {"15:fast[ ]", "15:slow[ ]"}, {}, true},
        {"m1:reset flag=", {"14:true[ ]", "14:false[ ]"}, {}, true},
        {"m1:reset count=", {"15:5[ ]"}, {}, true},
        // Device text: quoted when it would not stay one word, left out when no quote can hold it.
        {"m1:reset server=", {"16:alpha[ ]", "16:\"beta gamma\"[ ]", "16:'say \"hi\"'[ ]"}, {}, true},
        // An open quote ends the word completion can see.
        {"m1:reset server=\"be", {}, {}, true},
        {"m1:reset nosuch", {}, {}, true},
        {"m1:reset --mo", {"11:de[=]"}, {}, true},
        {"m1:reset count=$$term-le", {"17:ngth[=]"}, {}, false},
        {"m1:reset mode=\"au", {}, {}, true},
        {"nosuch ", {}, {}, true},
        {"sget /", {"6:servers[]", "6:system[]", "6:counters[]"}, {}, false},
        {"sget /servers/", {"14:server[]"}, {}, true},
        {"sget /servers/s", {"14:erver[]"}, {}, true},
        {"sget /servers/server/", {"21:name[]", "21:port[]"}, {}, true},
        {"sget /nosuch/", {}, {}, true},
        {"sget-config /", {"13:servers[]", "13:system[]"}, {"13:counters[]"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        bool none = false;
        const Candidates got = complete(c.line, static_cast<int32_t>(std::strlen(c.line)), &none);
        ASSERT_FALSE(none) << "the run failed";
        if (c.exact) {
            EXPECT_EQ(got, c.in) << dump(got);
            continue;
        }
        auto from = got.begin();
        for (const std::string &want : c.in) {
            const auto at = std::find(from, got.end(), want);
            EXPECT_NE(at, got.end()) << want << " (in this order) in" << dump(got);
            from = at == got.end() ? from : at;
        }
        for (const std::string &not_wanted : c.out) {
            EXPECT_FALSE(has(got, not_wanted)) << not_wanted << " in" << dump(got);
        }
    }
}

// The whole command list: every rpc of both test modules and no command twice from one module.
TEST_F(TabPeer, AnEmptyLineOffersEachCommandOnce) {
    const Candidates all = complete("", 0);
    for (const char *name : {"0:m1:reset*[ ]", "0:m2:reset*[ ]"}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), name), 1) << name << dump(all);
    }
    EXPECT_TRUE(has(all, "0:" + LONG_RPC + "*[ ]")) << dump(all);
    // Engine commands carry no marker.
    EXPECT_FALSE(has(all, "0:sget*[ ]"));
}

// A disabled command is left out whether it was named alone or with its module's prefix; the
// commands around it stay.
TEST_F(TabPeer, AnEmptyLineLeavesOutDisabledCommands) {
    {
        auto lock = api_lock();
        server_cb_t *server_cb = record()->server_cb;
        ASSERT_EQ(one_cli_disabled_command(server_cb, reinterpret_cast<const xmlChar *>("sget"), TRUE),
                  NO_ERR);
        ASSERT_EQ(one_cli_disabled_command(server_cb, reinterpret_cast<const xmlChar *>("m2:reset"), TRUE),
                  NO_ERR);
    }
    const Candidates all = complete("", 0);
    EXPECT_FALSE(has(all, "0:sget[ ]")) << dump(all);
    EXPECT_FALSE(has(all, "0:m2:reset*[ ]")) << dump(all);
    EXPECT_TRUE(has(all, "0:sget-config[ ]")) << dump(all);
    EXPECT_TRUE(has(all, "0:m1:reset*[ ]")) << dump(all);
}

// Right after a server command's '*' the run works on the line without it, as if the cursor
// stood before the marker; a starred line too long for the copy gives no list at all; cursors
// outside the line give an empty list and read nothing outside it.
TEST_F(TabPeer, MarkersCursorsAndLongLines) {
    EXPECT_EQ(complete("get-config*", 11), complete("get-config", 10));
    EXPECT_EQ(complete("get-config", 10), (Candidates{"0:*[ ]"}));
    EXPECT_EQ(complete("$x = get-con*", 13), (Candidates{"5:fig*[ ]"}));

    std::string long_line(2047, 'a');
    long_line += '*';
    bool none = false;
    EXPECT_TRUE(complete(long_line, 2048, &none).empty());
    EXPECT_TRUE(none) << "2048 bytes with a marker before the cursor give no list";
    long_line.pop_back();
    long_line.back() = '*';
    EXPECT_TRUE(complete(long_line, 2047, &none).empty());
    EXPECT_FALSE(none) << "2047 bytes are copied";

    for (int32_t cursor : {-1, 4, 100000}) {
        SCOPED_TRACE(cursor);
        EXPECT_TRUE(complete("get", cursor, &none).empty());
        EXPECT_FALSE(none);
    }
    EXPECT_TRUE(complete("", 1, &none).empty());
    EXPECT_FALSE(none);
    // A backslash at the cursor.
    EXPECT_TRUE(complete("get\\", 3).empty());
    EXPECT_TRUE(complete("g\\", 1).empty());
    // A name two modules share, typed without prefix, fails the run.
    complete("reset ", 6, &none);
    EXPECT_TRUE(none);
}

// Without a cached configuration a leafref offers nothing, not its default.
TEST_F(TabPeer, ALeafrefWithoutTheCacheOffersNothing) {
    EXPECT_EQ(complete("m1:reset server="), Candidates{});
    cache_running_config();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(complete("m1:reset server=").empty());
}

TEST_F(TabPeer, ConfigureModeOffersNodesKeywordsAndTheDoCommands) {
    set("config term");
    EXPECT_EQ(complete("do "), (Candidates{"3:clear[ ]", "3:help[ ]", "3:quit[ ]", "3:show[ ]"}));
    EXPECT_EQ(complete("do sh"), (Candidates{"3:ow[ ]"}));
    EXPECT_EQ(complete("$x = 1"), Candidates{});
    const Candidates top = complete("");
    for (const char *want :
         {"0:servers[ ]", "0:system[ ]", "0:exit[ ]", "0:return[ ]", "0:no[ ]", "0:do[ ]"}) {
        EXPECT_TRUE(has(top, want)) << want << dump(top);
    }
    EXPECT_FALSE(has(top, "0:counters[ ]")) << "state data is no configure-mode node";
    EXPECT_FALSE(has(top, "0:get-config*[ ]"));
    EXPECT_EQ(complete("no sys"), (Candidates{"3:tem[ ]"}));
    const Candidates no = complete("no ");
    EXPECT_TRUE(has(no, "3:servers[ ]")) << dump(no);
    EXPECT_FALSE(has(no, "3:exit[ ]")) << "keywords do not follow no" << dump(no);
    set("exit");
}

// With show-data and show-datastore on, show offers the session's datastores in their fixed
// order, then the top-level nodes that hold state.
TEST_F(TabPeer, ShowDataOffersDatastoresThenStateNodes) {
    set("$$show-data = true");
    set("$$show-datastore = true");
    const Candidates got = complete("show ");
    // Those the session has, in the fixed order; intended only with ietf-netconf-nmda.
    Candidates stores;
    {
        auto lock = api_lock();
        for (const char *name : {"running", "candidate", "startup", "intended", "operational"}) {
            if (get_nmda_datastore_id(record()->server_cb, record(), X(name))) {
                stores.push_back(std::string("5:") + name + "[ ]");
            }
        }
    }
    // the peer announces ietf-netconf-nmda, which autoload compiles over the engine's base module
    for (const char *name :
         {"5:running[ ]", "5:candidate[ ]", "5:startup[ ]", "5:intended[ ]", "5:operational[ ]"}) {
        EXPECT_TRUE(has(stores, name)) << name;
    }
    ASSERT_GE(got.size(), stores.size()) << dump(got);
    EXPECT_EQ(Candidates(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(stores.size())), stores)
        << dump(got);
    EXPECT_TRUE(has(got, "5:counters[]")) << dump(got);
    EXPECT_TRUE(has(got, "5:system[]")) << "a configuration node with state below it" << dump(got);
    EXPECT_FALSE(has(got, "5:servers[]")) << dump(got);
    // A top-level name being typed, once the parse resolves it.
    EXPECT_EQ(complete("show system"), (Candidates{"5:[]"}));
    set("$$match-names = one-nocase");
    EXPECT_EQ(complete("show sys"), (Candidates{"5:tem[]"}));
    // A named datastore other than operational leaves configuration nodes only, and ends the run.
    const Candidates running = complete("show running ");
    EXPECT_TRUE(has(running, "13:servers[]")) << dump(running);
    EXPECT_FALSE(has(running, "13:counters[]")) << dump(running);
    EXPECT_FALSE(has(running, "13:running[ ]")) << dump(running);
    set("$$show-data = false");
    EXPECT_EQ(complete("show "), Candidates{}) << "show-builtin is off";
}

// The server commands with short descriptions, twice the same; names only when the longest
// name leaves no room.
TEST_F(TabPeer, ServerCommandListing) {
    set("$$help-width = 200");
    status_t res = ERR_OPERATION_FAILED;
    const std::string first = server_commands(&res);
    EXPECT_EQ(res, NO_ERR);
    // Names are 66 wide with the marker: descriptions start at column 71 and take 129.
    std::string descr = LONG_DESCR.substr(0, 126) + "...";
    std::replace(descr.begin(), descr.end(), '\t', ' ');
    std::replace(descr.begin(), descr.end(), '\n', ' ');
    const std::string m1 = "\n  m1:reset*" + std::string(71 - 11, ' ') + descr;
    const std::string m2 = "\n  m2:reset*" + std::string(71 - 11, ' ') + "Resets m2.";
    EXPECT_NE(first.find(m1), std::string::npos) << first;
    EXPECT_NE(first.find(m2), std::string::npos) << first;
    EXPECT_NE(first.find("\n  " + LONG_RPC + "*   A command with a long name."), std::string::npos) << first;
    EXPECT_NE(first.find("\n  get-config*"), std::string::npos) << first;
    EXPECT_EQ(first.find("\n  sget"), std::string::npos) << "engine commands are not the server's" << first;
    EXPECT_LT(first.find("\n  m1:reset*"), first.find("\n  m2:reset*")) << "sorted by name, then module";
    EXPECT_EQ(first.substr(first.size() - 2), "\n\n");
    EXPECT_EQ(server_commands(&res), first);

    // The show command's report, as a user types it, prints the same listing.
    set("$$show-builtin = true");
    std::string typed;
    ASSERT_EQ(run("show server-commands", &typed), NO_ERR) << typed;
    EXPECT_NE(typed.find(m1), std::string::npos) << typed;
    std::string again;
    ASSERT_EQ(run("show server-commands", &again), NO_ERR) << again;
    EXPECT_EQ(std::count(again.begin(), again.end(), '*'), std::count(typed.begin(), typed.end(), '*'));
    EXPECT_NE(again.find(m2), std::string::npos) << again;

    set("$$help-width = 80");
    const std::string narrow = server_commands(&res);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_NE(narrow.find("\n  m1:reset*\n"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.find("Resets"), std::string::npos) << narrow;

    session_ = Session();
    LogCapture log(LOG_DEBUG_INFO);
    auto lock = api_lock();
    server_cb_t *server_cb = get_default_server_cb();
    EXPECT_EQ(show_server_commands(server_cb), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
