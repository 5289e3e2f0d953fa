// A RESTCONF session's start and its server-sent events, against tests/peers/http_peer.py in
// serve mode, which writes every request's method and target, in order, to "order": the
// host-meta first, then the YANG library and the capabilities below the root it named (or
// "/restconf" with a warning when it names none usable), the discovered root saved with the
// device; a subscription whose stream opened leaves only local commands and close-session, one
// answered with an error leaves the session usable.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "cap.h"
#include "device_cfg.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmxmod_load.h"
#include "quarn_group.h"
#include "quarn_http.h"
#include "quarn_reply_rest.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "support/engine_log.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"
#include "xml_val.h"

namespace {

using api_test::failure_of;
using tesk::RestconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;

// The peer's capabilities reply has to carry this URI letter for letter, since the capabilities
// test compares the whole string.
const char *const ENTERPRISE_CAP = "urn:example:params:restconf:capability:audit:1.0";
// Prefix and module name differ on purpose of the tests' paths: typed commands say
// "/et:top/et:name" with the prefix, while the request lines the peer records say
// "edit-top:top/name" with the module name.
const char *const EDIT_TOP =
    "module edit-top { yang-version 1.1; namespace \"urn:example:edit-top\"; prefix et; "
    "container top { leaf name { type string; } } }\n";
// Searched for as a substring, both to prove that the warning came and to prove that it did not,
// so a change of the engine's wording has to be followed here or the negative checks pass without
// testing anything.
const char *const ENTRY_WARNING = "\nWarning: Failed to get entry point, Use default '/restconf'";

// The peer's request lines so far, in the order they came.
std::vector<std::string> order_lines(const std::string &folder) {
    // Splits at line feeds without yielding an empty entry after the last one. For "GET /a\nGET
    // /b\n" the first feed is at 6, the second line starts at 7 and its feed is at 13, so at
    // becomes 14, the size, and the loop ends with two lines. An empty text gives an empty vector.
    std::vector<std::string> lines;
    const std::string text = tesk_test::read_file(folder + "/order");
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        // A last line that has no line feed yet is kept as it stands: end is npos, substr runs to
        // the end of the text, and at jumps to the size so that the loop stops.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Waits until the peer wrote that many request lines.
std::vector<std::string> await_lines(const std::string &folder, size_t count) {
    // A time-out is not reported here. After 20 seconds the lines found so far are returned, and
    // the caller's comparison fails on them. More than count lines can come back too, because the
    // file is read whole each time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines = order_lines(folder);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = order_lines(folder);
    }
    return lines;
}

// Owns one engine, one peer process and one Session for a test. dir_ is declared first, so it is
// destroyed last and the folder outlives the engine and the peer that were given paths in it.
class RestconfStart : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
    }
    void TearDown() override {
        // The Session goes first, while the peer it talks to and the engine it lives in are still
        // there. The engine goes last. TypedEditRepliesGoToTheLog repeats this order between its
        // cases.
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // Starts the peer with its options and connects a Session to it; the connect's status, and
    // its log at warn level in *log.
    status_t connect(const std::string &name, const std::vector<std::string> &options, std::string *log) {
        // Each connect gets a folder of its own, so the "order" file starts empty and line counts
        // begin at zero. The name must be new within a test: mkdir fails on a folder that exists,
        // and the connect then reports ERR_OPERATION_FAILED.
        folder_ = dir_.file(name);
        if (::mkdir(folder_.c_str(), 0700) != 0) {
            // Failures come back as a status because the fatal ASSERT macros can be used only in
            // functions that return void. The callers assert on the result instead.
            return ERR_OPERATION_FAILED;
        }
        std::vector<std::string> args{
            "python3", (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string(), "serve",
            folder_};
        args.insert(args.end(), options.begin(), options.end());
        // Drops the Session of an earlier connect while its peer still runs. The assignment below
        // starts the new process before the old one is destroyed.
        session_ = Session();
        peer_ = std::make_unique<tesk_test::PeerProcess>(args);
        // Port 0 means there is no peer to connect to. *log is left untouched on this path, as on
        // the mkdir failure above.
        if (peer_->port() == 0) {
            return ERR_OPERATION_FAILED;
        }
        RestconfSessionFactory factory(xstring("tester"), xstring("127.0.0.1"), peer_->port());
        factory.tcpTransport();
        // Opened before the Session is built, so that warnings given during the discovery are
        // caught. It ends with this function, which is why the text is copied to *log.
        LogCapture capture(LOG_DEBUG_WARN);
        // The constructor does the connecting. If it throws, the assignment does not happen and
        // session_ remains the empty Session set above.
        const auto [status, text] = failure_of([&] { session_ = Session(factory); });
        *log = capture.text() + text;
        return status;
    }
    // Reaches the engine's own record through the manager's control block. It needs a connected
    // session_, and the tests call it, like block(), with api_lock held because the engine's
    // threads change the same data.
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    ses_scb_t *block() const { return session_.data()->scb; }

    TempDir dir_;
    std::string folder_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerProcess> peer_;
    Session session_;
};

// The discovery asks host-meta first and the rest below the root it found; a root that is no
// plain absolute path, or none at all, gives "/restconf" with its warning and is not saved.
TEST_F(RestconfStart, HostMetaNamesTheRootOfEveryLaterRequest) {
    // The host_meta text serves twice, as the value of the peer's option and as the folder name,
    // so the entries must be distinct and fit for a file name.
    const struct {
        const char *host_meta;
        const char *root;
        bool warned;
        const char *saved;  // the device's entry point afterwards; null: none
    } cases[] = {
        {"api", "/api/rc", false, "/api/rc"},    {"restconf", "/restconf", false, "/restconf"},
        {"missing", "/restconf", true, nullptr}, {"double", "/restconf", true, nullptr},
        {"none", "/restconf", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host_meta);
        std::string log;
        ASSERT_EQ(connect(c.host_meta, {std::string("--host-meta=") + c.host_meta}, &log), NO_ERR) << log;
        const std::string root = c.root;
        // Read without waiting: connect must not return before the third request has been
        // recorded. Comparing the whole vector also catches a wrong order and any extra request.
        EXPECT_EQ(order_lines(folder_),
                  (std::vector<std::string>{
                      "GET /.well-known/host-meta", "GET " + root + "/data/ietf-yang-library:modules-state",
                      "GET " + root + "/data/ietf-restconf-monitoring:restconf-state/capabilities"}));
        // Checks both directions at once: the warning must be there for "missing", "double" and
        // "none", and must be absent for "api" and "restconf".
        EXPECT_EQ(log.find(ENTRY_WARNING) != std::string::npos, c.warned) << log;
        EXPECT_EQ(log.find("Failed to get RESTCONF capabilities"), std::string::npos) << log;
        // Held to the end of this round, so the record and the device are read in one consistent
        // state. It is released before the next round connects.
        auto lock = api_lock();
        session_cb_t *rec = record();
        // A ready session with both pending flags cleared shows that the discovery is finished and
        // not merely under way.
        EXPECT_TRUE(rec->ready);
        EXPECT_FALSE(rec->xrd_pending);
        EXPECT_FALSE(rec->first_request_pending);
        // The root is kept in two places, the session's control block and the engine's record, and
        // both must agree. The null checks come first because S() is about to read the strings.
        ASSERT_NE(ses_get_entry_point(block()), nullptr);
        EXPECT_EQ(tesk_test::S(ses_get_entry_point(block())), root);
        ASSERT_NE(rec->entry_point, nullptr);
        EXPECT_EQ(tesk_test::S(rec->entry_point), root);
        const device_cfg_t *device = rec->session_cfg ? rec->session_cfg->device : nullptr;
        ASSERT_NE(device, nullptr);
        // For the default root the session and the record hold "/restconf" while the device holds
        // nothing. A fallback saved here would look like a configured root later, and host-meta
        // would no longer be asked.
        if (c.saved) {
            ASSERT_NE(device->entry_point, nullptr);
            EXPECT_EQ(tesk_test::S(device->entry_point), c.saved);
        } else {
            EXPECT_EQ(device->entry_point, nullptr) << tesk_test::S(device->entry_point);
        }
    }
}

// A root given to connect is used as it is: no host-meta is asked.
TEST_F(RestconfStart, AConfiguredRootSkipsTheHostMeta) {
    // The fixture's connect() is not used because the root has to be given as entry-point in a
    // connect command, typed here on the engine's default session.
    folder_ = dir_.file("configured");
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    // With this option a host-meta request would end in the "/restconf" default and its warning. A
    // discovery run by mistake would therefore show three times: in an extra first line, in the
    // wrong root and in the log.
    peer_ = std::make_unique<tesk_test::PeerProcess>(std::vector<std::string>{
        "python3", (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string(), "serve", folder_,
        "--host-meta=missing"});
    ASSERT_NE(peer_->port(), 0);
    Session console = Session::defaultSession();
    LogCapture capture(LOG_DEBUG_WARN);
    const auto [status, text] = failure_of([&] {
        console.rawCommand(
            xstring("connect server=127.0.0.1 user=tester ncport=" + std::to_string(peer_->port()) +
                    " protocols=restconf transport=tcp entry-point=/api/rc"));
    });
    ASSERT_EQ(status, NO_ERR) << text << capture.text();
    // Waits for two lines but compares everything recorded, so a host-meta line in front would
    // break the equality.
    EXPECT_EQ(
        await_lines(folder_, 2),
        (std::vector<std::string>{"GET /api/rc/data/ietf-yang-library:modules-state",
                                  "GET /api/rc/data/ietf-restconf-monitoring:restconf-state/capabilities"}));
    EXPECT_EQ(capture.text().find(ENTRY_WARNING), std::string::npos) << capture.text();
}

// The engine's own requests go below the discovered root whatever their kind; each is answered
// through the engine's reply handler (the record back in conn-idle).
TEST_F(RestconfStart, EachRequestKindGoesWhereItShould) {
    std::string log;
    ASSERT_EQ(connect("kinds", {"--host-meta=api"}, &log), NO_ERR) << log;
    const struct {
        const char *what;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own call. Whatever a call needs has to come in through the two parameters.
        status_t (*send)(session_cb_t *, ses_scb_t *);
        const char *line;
    } cases[] = {
        {"options",
         [](session_cb_t *rec, ses_scb_t *scb) { return send_http_options(rec, scb, "/data", 30); },
         "OPTIONS /api/rc/data"},
        {"get",
         [](session_cb_t *rec, ses_scb_t *scb) {
             return send_http_get(rec, scb, "/data/x:y", nullptr, nullptr, 30);
         },
         "GET /api/rc/data/x:y"},
    };
    size_t count = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Covers the send alone. The waits that follow run without it, leaving the engine free
            // to take in the reply.
            auto lock = api_lock();
            ASSERT_EQ(c.send(record(), block()), NO_ERR);
        }
        // This proves that the request arrived and what it asked for. It says nothing about the
        // reply, which the state loop below waits for.
        EXPECT_EQ(await_lines(folder_, ++count).back(), c.line);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Starts as a value other than the expected one, so a loop that runs out of time fails the
        // check after it.
        mgr_io_state_t state = MGR_IO_ST_NONE;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // Taken anew for each look and given up before the sleep, so that other threads
                // can get the lock between polls.
                auto lock = api_lock();
                state = session_cb_get_state(record());
            }
            if (state == MGR_IO_ST_CONN_IDLE) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(state, MGR_IO_ST_CONN_IDLE);
    }
}

// The method of each edit operation; operations without one, and any edit of a session that
// belongs to a group, are refused with 273 and send nothing. A delete sends no body.
TEST_F(RestconfStart, EditOperationsBecomeMethods) {
    std::string log;
    ASSERT_EQ(connect("edits", {}, &log), NO_ERR) << log;
    const struct {
        op_editop_t op;
        bool grouped;
        status_t status;
        const char *line;  // the peer's line; null: nothing sent
        bool body;
    } cases[] = {
        {OP_EDITOP_MERGE, false, NO_ERR, "PATCH /restconf/data/edit-top:top/name", true},
        {OP_EDITOP_REPLACE, false, NO_ERR, "PUT /restconf/data/edit-top:top/name", true},
        {OP_EDITOP_CREATE, false, NO_ERR, "POST /restconf/data/edit-top:top/name", true},
        {OP_EDITOP_DELETE, false, NO_ERR, "DELETE /restconf/data/edit-top:top/name", false},
        {OP_EDITOP_REMOVE, false, ERR_OPERATION_NOT_SUPPORTED, nullptr, false},
        {OP_EDITOP_NONE, false, ERR_OPERATION_NOT_SUPPORTED, nullptr, false},
        {OP_EDITOP_MERGE, true, ERR_OPERATION_NOT_SUPPORTED, nullptr, false},
    };
    obj_template_t *top = nullptr;
    {
        auto lock = api_lock();
        // The module is loaded only when the engine does not know it yet. Either way mod is set
        // before the template lookup below.
        qmx_module_t *mod = qmx_find_module(tesk_test::X("edit-top"), nullptr);
        if (!mod) {
            tesk_test::write_file(dir_.file("edit-top.yang"), EDIT_TOP);
            ASSERT_EQ(
                qmxmod_load_module(tesk_test::X(dir_.file("edit-top.yang").c_str()), nullptr, nullptr, &mod),
                NO_ERR);
        }
        top = obj_find_template_top(mod, tesk_test::X("edit-top"), tesk_test::X("top"));
        ASSERT_NE(top, nullptr);
    }
    // Lives on the stack of this test and is empty, since the refusal needs no more than a group
    // pointer that is not null.
    group_cfg_t group{};
    size_t count = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + (c.grouped ? " in a group" : ""));
        status_t res = NO_ERR;
        {
            auto lock = api_lock();
            LogCapture capture(LOG_DEBUG_ERROR);
            val_value_t *root = val_new_value();
            val_init_from_template(root, top);
            // Makes the leaf "name" with the value "x" from its schema object. That value is what
            // the body check looks for later as ">x<".
            val_value_t *name = val_make_simval_obj(
                obj_find_child(top, tesk_test::X("edit-top"), tesk_test::X("name")), tesk_test::X("x"), &res);
            ASSERT_NE(name, nullptr);
            val_add_child(name, root);
            // Makes the session look like a group member for this one call. The pointer is taken
            // back before the lock is released, so no other thread holding the lock sees it and it
            // cannot outlive the local group.
            record()->session_cfg->group = c.grouped ? &group : nullptr;
            // The whole tree from "top" is passed as root and the leaf as the node being edited,
            // while the target path already names the leaf. The peer's line shows that the path
            // goes below the discovered root unchanged.
            res = send_http_edit(record()->server_cb, record(), block(),
                                 tesk_test::X("/data/edit-top:top/name"), root, name, c.op, nullptr, 30);
            record()->session_cfg->group = nullptr;
            // The two refusals are told apart by their log text. A grouped session fails with the
            // general send_request message even though merge has a method; remove and none fail
            // with the message about the operation itself.
            if (c.grouped) {
                EXPECT_NE(capture.text().find(
                              "\nError: send_request failed in <edit-config> (operation not supported)"),
                          std::string::npos)
                    << capture.text();
            } else if (!c.line) {
                EXPECT_NE(capture.text().find("\nError: edit operation '"), std::string::npos)
                    << capture.text();
            }
        }
        EXPECT_EQ(res, c.status);
        if (c.line) {
            EXPECT_EQ(await_lines(folder_, ++count).back(), c.line);
            // The next case must start from an idle session, so the reply to this edit is waited
            // for before going on.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool idle = false;
            while (!idle && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                auto lock = api_lock();
                idle = session_cb_get_state(record()) == MGR_IO_ST_CONN_IDLE;
            }
            EXPECT_TRUE(idle);
            // The peer writes the body before it answers, the order line before the body.
            const std::string body =
                tesk_test::read_file(folder_ + "/" + std::to_string(count - 3) + ".body");
            EXPECT_EQ(body.find(">x<") != std::string::npos, c.body) << body;
        }
    }
    // Three discovery lines and four accepted edits make seven. A refused edit that was sent after
    // all would raise the total above count.
    EXPECT_EQ(order_lines(folder_).size(), count) << "a refused edit sent nothing";
}

// Edits typed on the engine's own session, whose replies go to the log: a 204 is announced as an
// ok reply, a 400 as an error reply with its status line; remove is refused before anything goes.
TEST_F(RestconfStart, TypedEditRepliesGoToTheLog) {
    const struct {
        const char *what;
        std::vector<std::string> options;
        const char *line;
        status_t status;
        // Reply and session numbers depend on what ran before, so they are matched as [0-9]+. The
        // brackets around "default" are escaped because they would otherwise form a character
        // class.
        const char *logged;  // a regular expression the log matches
        const char *sent;    // the peer's line after the discovery; null: nothing
    } cases[] = {
        {"204",
         {},
         "merge target=/et:top/et:name value=x",
         NO_ERR,
         "\nREST OK Reply [0-9]+ for session [0-9]+ \\[default\\]:\n",
         "PATCH /restconf/data/edit-top:top/name"},
        {"400",
         {"--edits=refuse"},
         "merge target=/et:top/et:name value=x",
         NO_ERR,
         "\nREST Error Reply [0-9]+ for session [0-9]+ \\[default\\]:\n\nHTTP Status: 400 Bad Request",
         "PATCH /restconf/data/edit-top:top/name"},
        {"remove",
         {},
         "remove target=/et:top/et:name",
         ERR_OPERATION_NOT_SUPPORTED,
         "\nError: edit operation 'remove' not supported",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new engine as well as a new peer. The default session belongs to the
        // engine, so one kept from the case before would still be connected.
        session_ = Session();
        peer_.reset();
        engine_.reset();
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        folder_ = dir_.file(std::string("typed-") + c.what);
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        std::vector<std::string> args{
            "python3", (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string(), "serve",
            folder_};
        args.insert(args.end(), c.options.begin(), c.options.end());
        peer_ = std::make_unique<tesk_test::PeerProcess>(args);
        ASSERT_NE(peer_->port(), 0);
        tesk_test::write_file(dir_.file("edit-top.yang"), EDIT_TOP);
        {
            // The new engine does not know the module, so it is loaded in every round. The lock
            // ends with this block, before the connect command is typed.
            auto lock = api_lock();
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(
                qmxmod_load_module(tesk_test::X(dir_.file("edit-top.yang").c_str()), nullptr, nullptr, &mod),
                NO_ERR);
        }
        Session console = Session::defaultSession();
        const auto connected = failure_of([&] {
            console.rawCommand(xstring("connect server=127.0.0.1 user=tester ncport=" +
                                       std::to_string(peer_->port()) + " protocols=restconf transport=tcp"));
        });
        ASSERT_EQ(connected.first, NO_ERR) << connected.second;
        ASSERT_EQ(await_lines(folder_, 3).size(), 3u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            {
                auto lock = api_lock();
                // Looked up by name because session_ is empty in this test and record() cannot be
                // used. The result can be null, which the condition below tests first.
                const session_cb_t *rec = find_session_cb(get_default_server_cb(), tesk_test::X("default"));
                // Three request lines show only that the capabilities were asked for. Waiting for
                // restconf_caps_done and the idle state makes sure their reply was handled too, so
                // that the edit is not typed into a busy session.
                ready = rec && rec->ready && rec->restconf_caps_done &&
                        session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE;
            }
            if (!ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_TRUE(ready);
        // Begins after the discovery, so what is matched comes from the edit.
        LogCapture capture(LOG_DEBUG_INFO);
        const auto [status, text] = failure_of([&] { console.rawCommand(xstring(c.line)); });
        // The 400 case expects NO_ERR as well: on this session a server's refusal shows in the log
        // and not in the command's status. Only the edit refused locally gives an error status.
        EXPECT_EQ(status, c.status) << text;
        if (c.sent) {
            EXPECT_EQ(await_lines(folder_, 4).back(), c.sent);
        }
        EXPECT_TRUE(std::regex_search(capture.text(), std::regex(c.logged))) << capture.text();
        // For remove the total must still be the three lines of the discovery.
        EXPECT_EQ(order_lines(folder_).size(), c.sent ? 4u : 3u);
    }
}

// Which links of an XRD document may name the root: the first with rel "restconf" whose href
// is a plain absolute path of at most 255 bytes; anything else is skipped (258 when nothing is
// left) and the session's root stays as it was.
TEST_F(RestconfStart, OnlyAPlainAbsolutePathBecomesTheRoot) {
    std::string log;
    ASSERT_EQ(connect("xrd", {}, &log), NO_ERR) << log;
    // One slash and 254 letters make 255 bytes, the longest root accepted. The "256 bytes" case
    // adds one letter to pass the limit.
    const std::string longest = "/" + std::string(254, 'a');
    struct Link {
        const char *rel;  // null: no attribute
        std::string href;
    };
    // In "first usable" the link to "/a" has another rel, "/b" has none and "/c?x" carries a
    // query, so "/d" is the first that qualifies. The cases with a single bad link show that each
    // kind of bad href is refused by itself.
    const struct {
        const char *what;
        std::vector<Link> links;
        status_t status;
        std::string root;
    } cases[] = {
        {"plain", {{"restconf", "/api/rc"}}, NO_ERR, "/api/rc"},
        {"first usable",
         {{"author", "/a"}, {nullptr, "/b"}, {"restconf", "/c?x"}, {"restconf", "/d"}},
         NO_ERR,
         "/d"},
        {"255 bytes", {{"restconf", longest}}, NO_ERR, longest},
        {"256 bytes", {{"restconf", longest + "a"}}, ERR_INVALID_VALUE, "/restconf"},
        {"network path", {{"restconf", "//x"}}, ERR_INVALID_VALUE, "/restconf"},
        {"relative", {{"restconf", "api/rc"}}, ERR_INVALID_VALUE, "/restconf"},
        {"query", {{"restconf", "/api?x=1"}}, ERR_INVALID_VALUE, "/restconf"},
        {"fragment", {{"restconf", "/api#x"}}, ERR_INVALID_VALUE, "/restconf"},
        {"blank", {{"restconf", "/api rc"}}, ERR_INVALID_VALUE, "/restconf"},
        {"line break", {{"restconf", "/api\r\nX: y"}}, ERR_INVALID_VALUE, "/restconf"},
        {"empty", {{"restconf", ""}}, ERR_INVALID_VALUE, "/restconf"},
        {"no links", {}, ERR_INVALID_VALUE, "/restconf"},
    };
    auto lock = api_lock();
    obj_template_t *xrd_obj = get_http_xrd_obj();
    ASSERT_NE(xrd_obj, nullptr);
    obj_template_t *link_obj = obj_find_child(xrd_obj, tesk_test::X("xrd"), tesk_test::X("Link"));
    ASSERT_NE(link_obj, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the root back before each case. Without this, a refused case would find the root
        // accepted by an earlier one, and "stays as it was" could not be checked.
        ASSERT_EQ(ses_set_entry_point(block(), tesk_test::X("/restconf")), NO_ERR);
        val_value_t *xrd = val_new_value();
        val_init_from_template(xrd, xrd_obj);
        // Builds the Link elements in table order, which matters because the first usable one
        // wins. No request is made: the document goes straight to process_http_xrd.
        for (const Link &link : c.links) {
            val_value_t *entry = val_new_value();
            val_init_from_template(entry, link_obj);
            if (link.rel) {
                ASSERT_EQ(xml_val_add_cattr(tesk_test::X("rel"), 0, tesk_test::X(link.rel), entry), NO_ERR);
            }
            ASSERT_EQ(xml_val_add_cattr(tesk_test::X("href"), 0, tesk_test::X(link.href.c_str()), entry),
                      NO_ERR);
            // From here the entry is part of xrd, so the single free of xrd below is enough.
            val_add_child(entry, xrd);
        }
        EXPECT_EQ(process_http_xrd(record(), block(), xrd), c.status);
        // The document is freed before the root is compared, so the session must hold its own copy
        // of the href and not a pointer into this tree.
        val_free_value(xrd);
        EXPECT_EQ(tesk_test::S(ses_get_entry_point(block())), c.root);
    }
}

// An edit the server refuses (400 with an errors body) reaches the Session as an error; one it
// takes (204) as none.
TEST_F(RestconfStart, ARefusedEditIsAnErrorReply) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "400" : "204");
        std::string log;
        ASSERT_EQ(
            connect(refused ? "refuse" : "take",
                    refused ? std::vector<std::string>{"--edits=refuse"} : std::vector<std::string>{}, &log),
            NO_ERR)
            << log;
        // The engine lives through both rounds, so the module is loaded in the first and found in
        // the second.
        if (!qmx_find_module(tesk_test::X("edit-top"), nullptr)) {
            tesk_test::write_file(dir_.file("edit-top.yang"), EDIT_TOP);
            auto lock = api_lock();
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(
                qmxmod_load_module(tesk_test::X(dir_.file("edit-top.yang").c_str()), nullptr, nullptr, &mod),
                NO_ERR);
        }
        Session::reply_t *reply = nullptr;
        const auto [status, text] = failure_of(
            [&] { reply = session_.rawCommandAndReply(xstring("merge target=/et:top/et:name value=x")); });
        // The status is NO_ERR in both rounds, since a reply did come. The refusal is told by the
        // reply's error flag, checked below.
        ASSERT_EQ(status, NO_ERR) << text;
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->error, refused) << reply->text.str();
        // The caller owns the reply and gives it back once its text is no longer needed.
        Session::freeReply(reply);
        EXPECT_EQ(await_lines(folder_, 4).back(), "PATCH /restconf/data/edit-top:top/name");
    }
}

// The capabilities reply fills the capability list, an unknown URI as an enterprise
// capability; without it the session only warns and is ready all the same.
TEST_F(RestconfStart, CapabilitiesAreListedOrMissedWithAWarning) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "404" : "listed");
        std::string log;
        ASSERT_EQ(
            connect(missing ? "caps404" : "caps",
                    missing ? std::vector<std::string>{"--caps=missing"} : std::vector<std::string>{}, &log),
            NO_ERR)
            << log;
        EXPECT_EQ(log.find("\nWarning: Failed to get RESTCONF capabilities") != std::string::npos, missing)
            << log;
        auto lock = api_lock();
        EXPECT_TRUE(record()->ready);
        // Holds for the 404 as well: the flag says that the capabilities step is over, not that a
        // list was received.
        EXPECT_TRUE(record()->restconf_caps_done);
        EXPECT_EQ(block()->state, SES_ST_IDLE);
        const auto *mscb = static_cast<const mgr_scb_t *>(block()->mgrcb);
        bool enterprise = false;
        for (auto *cap = dlq_firstRec<cap_rec_t>(&mscb->caplist.capQ); cap; cap = dlq_nextRec(cap)) {
            // Once found, the flag stays true for the rest of the walk. The URI is tested for null
            // before it is turned into a string.
            enterprise = enterprise || (cap->cap_subject == CAP_SUBJTYP_OTHER && cap->cap_uri &&
                                        tesk_test::S(cap->cap_uri) == ENTERPRISE_CAP);
        }
        EXPECT_EQ(enterprise, !missing);
    }
}

// A subscription whose stream opened: the SSE line at info, the events reach the Session, a
// server rpc is refused without being sent, close-session still goes out. One answered 404
// leaves the session as it was: the next server rpc is sent (get-config, which the peer
// answers at once).
TEST_F(RestconfStart, OnlyAnOpenedStreamLeavesLocalCommandsOnly) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "stream" : "404");
        std::string log;
        ASSERT_EQ(
            connect(opens ? "stream" : "nostream", {opens ? "--stream=hold" : "--stream=missing"}, &log),
            NO_ERR)
            << log;
        // Shared with the callback by value, so the counter lives as long as the callback does,
        // even past this round. It is atomic because events can be counted on another thread while
        // this one polls.
        auto events = std::make_shared<std::atomic<int>>(0);
        session_.addNotificationCallback([events](val_value_t *) {
            ++*events;
            return true;
        });
        {
            LogCapture capture(LOG_DEBUG_INFO);
            const auto [status, text] =
                failure_of([&] { session_.rawCommand(xstring("create-subscription")); });
            const bool on =
                capture.text().find("\nquarn: SSE mode is ON, ONLY local commands are available for SCB") !=
                std::string::npos;
            EXPECT_EQ(on, opens) << capture.text();
            // For the 404 the command's status is left open; what counts there is that the session
            // still works afterwards.
            if (opens) {
                EXPECT_EQ(status, NO_ERR) << text;
            }
        }
        EXPECT_EQ(await_lines(folder_, 4).back(), "GET /restconf/stream");
        if (opens) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (*events < 3 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The peer's stream delivers three events. An event counted twice by then fails the
            // check just as a lost one does.
            EXPECT_EQ(*events, 3);
        }
        {
            auto lock = api_lock();
            EXPECT_EQ(record()->command_mode, CMD_MODE_NORMAL);
        }
        LogCapture capture(LOG_DEBUG_ERROR);
        // The opened stream is tried with "get", which must be refused locally. The other session
        // sends get-config and must reach the peer with it.
        const auto [status, text] =
            failure_of([&] { session_.rawCommand(xstring(opens ? "get" : "get-config source=running")); });
        if (opens) {
            EXPECT_EQ(status, ERR_OPERATION_FAILED) << text;
            EXPECT_NE(capture.text().find(
                          "\nError: Not available in SSE mode.\nLocal commands only in this mode.\n"),
                      std::string::npos)
                << capture.text();
            (void)failure_of([&] { session_.rawCommand(xstring("close-session")); });
            // This is the fifth line, right after the stream request, so the refused "get" left no
            // line between them. The status of close-session is not looked at because the session
            // ends with it.
            EXPECT_EQ(await_lines(folder_, 5).back(), "POST /restconf/operations/ietf-netconf:close-session");
        } else {
            EXPECT_EQ(capture.text().find("SSE mode"), std::string::npos) << capture.text();
            EXPECT_EQ(await_lines(folder_, 5).back(), "POST /restconf/operations/ietf-netconf:get-config");
        }
        EXPECT_EQ(order_lines(folder_).size(), 5u);
    }
}

}  // namespace
