// The edit commands as a user types them, against real peers through Sessions with the engine's
// I/O thread running. NETCONF: the test peer over SSH takes each <edit-config> through libyang
// and records it as it came; python3-ncclient reads back what the running datastore holds.
// RESTCONF: http_peer.py records each request's method, path and body.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::RestconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;
using Clock = std::chrono::steady_clock;
using tesk_test::ncclient_python;

// Given to the SSH peer when it starts, then presented to it twice: by the engine's session
// through the factory and by ncclient through the script's second argument. The three must agree
// or no login succeeds.
const char *PASSWORD = "edit-Peer-5";

// The data's module, which the peer validates edits with and the engine builds them from.
const char *MODULE = R"(module edit-top {
  namespace "urn:example:edit-top";
  prefix et;
  container top {
    leaf name { type string; }
    leaf port { type uint16; }
    list item {
      key k;
      ordered-by user;
      leaf k { type string; }
      leaf v { type string; }
    }
  }
}
)";
// What config.xml holds before the peer starts, so the expected texts begin from name=first,
// port=830, item a=1 and item b=2. A change here shifts the expected running contents in the tests
// below.
const char *CONFIG =
    "<top xmlns=\"urn:example:edit-top\"><name>first</name><port>830</port>"
    "<item><k>a</k><v>1</v></item><item><k>b</k><v>2</v></item></top>";

// ncclient's view of running: the top container's leaves and entries, one per line.
const char *NCCLIENT_GET = R"(import sys
from ncclient import manager
from lxml import etree
NS = "{urn:example:edit-top}"
with manager.connect(host="127.0.0.1", port=int(sys.argv[1]), username="tester", password=sys.argv[2],
                     hostkey_verify=False, allow_agent=False, look_for_keys=False, timeout=20) as m:
    top = etree.fromstring(m.get_config("running").data_xml.encode()).find(NS + "top")
    for node in (top if top is not None else []):
        if node.tag == NS + "item":
            print("item %s=%s" % (node.findtext(NS + "k"), node.findtext(NS + "v")))
        else:
            print("%s=%s" % (node.tag[len(NS):], node.text))
)";

// Gives an empty string when the line ran, otherwise the status number, a space and the text, so a
// failed comparison prints the reason. An error reply from the peer still counts as a line that
// ran; callers look at the reply's error flag for that. The reply is the caller's to release with
// Session::freeReply.
std::string run_line_status(const Session &session, const std::string &line, Session::reply_t **reply) {
    *reply = nullptr;
    // The reply is assigned inside the lambda, so a call that fails leaves the null set above in
    // place.
    const auto [status, text] = failure_of([&] { *reply = session.rawCommandAndReply(xstring(line)); });
    return status == NO_ERR ? std::string() : std::to_string(status) + " " + text;
}

// Loads the data's module into the engine, as a user's mgrload would.
void load_module(const std::string &file) {
    // Held until the function returns, since the engine's I/O thread runs beside the test and the
    // load changes the engine's shared state.
    auto lock = api_lock();
    qmx_module_t *mod = nullptr;
    // A failed ASSERT returns from this helper alone, not from the SetUp that called it. A caller
    // with more steps to take must test HasFatalFailure() itself.
    ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), NO_ERR);
    ASSERT_NE(mod, nullptr);
}

// gtest builds a new fixture for each test, so every test starts with its own folder, engine, peer
// and session, and with the datastore and record numbers at their beginning. Within one test the
// edits add up.
class EditNetconfPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest runs TearDown even after a skip, so TearDown has to cope with an engine, a peer
        // and a session that were never set up.
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        tesk_test::write_file(module_, MODULE);
        // The record folder has to be there before the peer starts, as its path goes on the peer's
        // command line.
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        load_module(module_);
        // Without this check a failed load would be followed by starting the peer and connecting,
        // and the first failure reported would be buried under later ones.
        if (HasFatalFailure()) {
            return;
        }
        // features() is virtual and is called here, not in a constructor, so a derived fixture's
        // override takes effect. The test with the most reads connects ten times, once for the
        // engine's session and once for each of its nine ncclient runs, which stays under the 16
        // passed with --sessions.
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD,
            std::vector<std::string>{"--sessions", "16", "--features", features(), "--module", module_,
                                     "--record", records_});
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        // The session is assigned inside the lambda so that a failed connect arrives as a status
        // and text, which the ASSERT can print.
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    // The order matters: the session goes while the peer at its other end is still running, and
    // the engine, which keeps the control block that record() points to, goes last. Resetting an
    // empty pointer does nothing, so this also works after a SetUp that stopped early.
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    // The peer's ietf-netconf features: running is the target.
    virtual const char *features() const { return "writable"; }
    // The pointer belongs to the engine and is good only while session_ is connected. Reading
    // through it needs the API lock, as state() does.
    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }
    // Looks at the message-id the next request will take without using it up. Two readings
    // therefore count the requests between them: a difference of 1 is one request sent, and 0 is
    // none.
    uint32_t next_id() const {
        auto lock = api_lock();
        return mgr_scb_next_id(session_.data()->mscb);
    }
    // Takes the lock because the I/O thread may change the state at the same time.
    // MGR_IO_ST_CONN_IDLE after a command shows that no reply is outstanding and the session can
    // take another.
    mgr_io_state_t state() const {
        auto lock = api_lock();
        return session_cb_get_state(record());
    }
    // The <edit-config> requests the peer recorded so far, in order (ncclient's requests are
    // recorded too and left out).
    std::vector<std::string> edits() const {
        std::vector<std::string> out;
        // Records are numbered from 1 without gaps, so the first number with no file ends the
        // walk. The numbers count ncclient's requests as well, so a file's number is not the
        // position of its edit in the result.
        for (int n = 1; ::access((records_ + "/" + std::to_string(n) + ".xml").c_str(), F_OK) == 0; ++n) {
            std::string text = tesk_test::read_file(records_ + "/" + std::to_string(n) + ".xml");
            // The tag is matched without its closing bracket, so attributes on the element do not
            // hide it.
            if (text.find("<edit-config") != std::string::npos) {
                out.push_back(std::move(text));
            }
        }
        return out;
    }
    // Needs python_ to hold a value, as it is dereferenced unchecked; the tests that call this
    // skip first when it is empty. Every call is a new ncclient process with its own login, so it
    // sees the datastore from outside the engine's session.
    std::string ncclient_running() {
        const std::string script = dir_.file("get.py");
        tesk_test::write_file(script, NCCLIENT_GET);
        const auto run = tesk_test::run_program_output(
            {*python_, script, std::to_string(peer_->port()), PASSWORD}, std::chrono::seconds(60));
        // The marker equals none of the expected contents, so a script that fails or cannot be run
        // shows up as a mismatch and not as an empty datastore.
        return run && run->status == 0 ? run->out : std::string("<ncclient failed>");
    }

    // Must stay the first member: module_ and records_ are initialised from it, and members are
    // built in the order they are declared. It is also destroyed last, after everything that uses
    // files in the folder.
    TempDir dir_;
    std::string module_ = dir_.file("edit-top.yang");
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
    // Empty when no python3 that imports ncclient is found. That skips the tests that read running
    // back, not the whole fixture.
    std::optional<std::string> python_ = ncclient_python();
};

// A top-level container alone goes with the edit as the request's default operation, whatever
// the session's own; the leaf it carries is what ncclient then reads. Any other node goes with
// the session's default operation.
TEST_F(EditNetconfPeer, MergeOfATopLevelContainerAloneIsTheDefaultOperation) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    Session::reply_t *reply = nullptr;
    // The session's default is set to none so that the two sources can be told apart: a request
    // that says merge cannot have taken it from the session.
    ASSERT_EQ(run_line_status(session_, "$$default-operation = none", &reply), "");
    Session::freeReply(reply);
    // The second case builds on the first. Merging a top that carries only a name changes first to
    // merged and leaves port 830 and both items alone; then the leaf edit turns 830 into 831 while
    // the name stays merged.
    const struct {
        const char *line;
        const char *default_op;
        const char *running;
    } cases[] = {
        {R"(merge target=/et:top value="""<value><top xmlns="urn:example:edit-top"><name>merged</name></top></value>""")",
         "<default-operation>merge</default-operation>", "name=merged\nport=830\nitem a=1\nitem b=2\n"},
        {"merge target=/et:top/et:port value=831", "<default-operation>none</default-operation>",
         "name=merged\nport=831\nitem a=1\nitem b=2\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(run_line_status(session_, c.line, &reply), "");
        ASSERT_NE(reply, nullptr);
        EXPECT_FALSE(reply->error) << reply->text.str();
        Session::freeReply(reply);
        const std::vector<std::string> sent_all = edits();
        // Checks that the line added exactly one edit, and stops the test otherwise, since back()
        // on an empty vector is undefined.
        ASSERT_EQ(sent_all.size(), static_cast<size_t>(++n));
        const std::string &sent = sent_all.back();
        EXPECT_NE(sent.find(c.default_op), std::string::npos) << sent;
        EXPECT_EQ(ncclient_running(), c.running);
        EXPECT_EQ(state(), MGR_IO_ST_CONN_IDLE);
    }
}

// Each edit command sends one <edit-config> whose node carries its operation; the running
// datastore ncclient reads afterwards shows what the peer made of it.
TEST_F(EditNetconfPeer, EachEditCommandChangesRunningAsItsOperationSays) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    struct Case {
        const char *line;
        const char *sent;  // a part of the recorded request
        bool error;
        const char *running;
    };
    // The cases run in order on one datastore, so each expected text includes the effects of those
    // before it: v of item a becomes 9 in the second case and stays 9 to the end. The first delete
    // removes port, so the second one fails, while remove of the same missing leaf succeeds. Items
    // created with a key alone have no v, and Python prints that as None. Inserting d first puts
    // it ahead of a, and e after d gives d, e, a, c.
    const Case cases[] = {
        {"merge target=/et:top/et:name value=second", "operation=\"merge\">second</name>", false,
         "name=second\nport=830\nitem a=1\nitem b=2\n"},
        {"replace target=/et:top/et:item[et:k='a']/et:v value=9", "operation=\"replace\">9</v>", false,
         "name=second\nport=830\nitem a=9\nitem b=2\n"},
        {"create target=/et:top/et:item[et:k='c']", "operation=\"create\"", false,
         "name=second\nport=830\nitem a=9\nitem b=2\nitem c=None\n"},
        {"delete target=/et:top/et:port", "operation=\"delete\"", false,
         "name=second\nitem a=9\nitem b=2\nitem c=None\n"},
        {"delete target=/et:top/et:port", "operation=\"delete\"", true,
         "name=second\nitem a=9\nitem b=2\nitem c=None\n"},
        {"remove target=/et:top/et:port", "operation=\"remove\"", false,
         "name=second\nitem a=9\nitem b=2\nitem c=None\n"},
        {"remove target=/et:top/et:item[et:k='b']", "operation=\"remove\"", false,
         "name=second\nitem a=9\nitem c=None\n"},
        {"insert target=/et:top/et:item[et:k='d'] order=first operation=create", "insert=\"first\"", false,
         "name=second\nitem d=None\nitem a=9\nitem c=None\n"},
        {"insert target=/et:top/et:item[et:k='e'] order=after edit-target=\"[k='d']\"", "insert=\"after\"",
         false, "name=second\nitem d=None\nitem e=None\nitem a=9\nitem c=None\n"},
    };
    int sent_count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const uint32_t before = next_id();
        Session::reply_t *reply = nullptr;
        EXPECT_EQ(run_line_status(session_, c.line, &reply), "");
        // Holds for the delete that fails too, because the request went out and the peer refused
        // it.
        EXPECT_EQ(next_id(), before + 1);
        // The checks above are EXPECTs and let the test go on, so the reply can still be null
        // here.
        if (reply) {
            EXPECT_EQ(reply->error, c.error) << reply->text.str();
            Session::freeReply(reply);
        }
        const std::vector<std::string> sent_all = edits();
        ASSERT_EQ(sent_all.size(), static_cast<size_t>(++sent_count));
        const std::string &sent = sent_all.back();
        EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
        EXPECT_EQ(ncclient_running(), c.running);
        EXPECT_EQ(state(), MGR_IO_ST_CONN_IDLE);
    }
}

// create of a node that exists: the peer's data-exists comes back as an error reply, running
// stays as it was and the session takes the next command.
TEST_F(EditNetconfPeer, CreateOfAnExistingNodeReportsDataExists) {
    // Running is read back with the session's own get-config, so this test needs no ncclient and
    // also shows that the session still works after the error.
    Session::reply_t *reply = nullptr;
    ASSERT_EQ(run_line_status(session_, "create target=/et:top/et:name value=again", &reply), "");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->error);
    EXPECT_NE(reply->text.str().find("data-exists"), std::string::npos) << reply->text.str();
    Session::freeReply(reply);
    EXPECT_EQ(state(), MGR_IO_ST_CONN_IDLE);
    ASSERT_EQ(run_line_status(session_, "get-config source=running", &reply), "");
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(reply->text.str().find("first"), std::string::npos) << reply->text.str();
    // Looking for the old value alone would not be enough; the refused value must be absent as
    // well.
    EXPECT_EQ(reply->text.str().find("again"), std::string::npos) << reply->text.str();
    Session::freeReply(reply);
}

// Lines that send nothing: their status and message, the message-id unchanged, nothing
// recorded by the peer. A path that names no node is no edit at all.
TEST_F(EditNetconfPeer, RefusedEditsSendNothing) {
    struct Case {
        const char *line;
        status_t status;
        const char *message;
    };
    // Most lines fail with a status, but the edit of the root ends with NO_ERR and a message. The
    // status alone thus does not tell whether something was sent, which is why the message-id and
    // the records are checked after the loop.
    const Case cases[] = {
        {"insert target=/et:top/et:item[et:k='x'] order=before", ERR_MISSING_PARAMETER,
         "\nError: edit-target parameter missing"},
        {"insert target=/et:top/et:item[et:k='x'] order=after", ERR_MISSING_PARAMETER,
         "\nError: edit-target parameter missing"},
        {"merge", ERR_MISSING_PARAMETER, "\nError: target or urltarget parameter is missing"},
        {"merge target=/et:top value=\"\"\"<value><name xmlns=\"urn:example:edit-top\"/></value>\"\"\"",
         ERR_MISSING_PARAMETER, "\nError: expected complex value 'top' not found"},
        {"merge target=/et:top/et:nosuch value=1", ERR_MISSING_PARAMETER,
         "\nError: invalid target parameter (definition not found)\n"},
        {"merge target=/et:top/et:port value=notanumber", ERR_MISSING_PARAMETER,
         "\nError: Script value 'notanumber' invalid"},
        {"merge target=/et:top value=\"\"\"<value><top xmlns=\"urn:example:edit-top\"/><top "
         "xmlns=\"urn:example:edit-top\"/></value>\"\"\"",
         ERR_MISSING_PARAMETER, "\nError: expected 1 complex value 'top', found 2 nodes"},
        {"merge target=/", NO_ERR, "\nNo content entered, skipping edit\n"},
        {"action target=/et:top", ERR_INVALID_VALUE, "\nError: node 'top' not a valid YANG action"},
        {"action target=/et:top/et:item[et:k='a']", ERR_INVALID_VALUE,
         "\nError: node 'item' not a valid YANG action"},
    };
    const uint32_t before = next_id();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each line keeps a message from an earlier case from satisfying a later
        // one. The info level is used because not every expected message is an error.
        LogCapture log(LOG_DEBUG_INFO);
        const auto [status, text] = failure_of([&] { session_.rawCommand(xstring(c.line)); });
        EXPECT_EQ(status, c.status) << text;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(state(), MGR_IO_ST_CONN_IDLE);
    }
    EXPECT_EQ(next_id(), before);
    EXPECT_TRUE(edits().empty());
}

// The same peer with every feature: edits go to the candidate, which commit brings to running
// and discard-changes drops.
class EditNetconfCandidate : public EditNetconfPeer {
protected:
    // SetUp passes this to the peer's --features option, and nothing else differs from the base
    // fixture.
    const char *features() const override { return "all"; }
};

TEST_F(EditNetconfCandidate, EditsGoToTheCandidateUntilCommitted) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    // Running changes at the first commit only, from first to pending. The delete of port reaches
    // the candidate and is then discarded; the last commit proves it, because port=830 would be
    // gone if the deletion were still waiting there.
    const struct {
        const char *line;
        const char *sent;  // a part of the recorded request
        const char *running;
    } cases[] = {
        {"merge target=/et:top/et:name value=pending", "<candidate/>",
         "name=first\nport=830\nitem a=1\nitem b=2\n"},
        {"commit", "<commit", "name=pending\nport=830\nitem a=1\nitem b=2\n"},
        {"delete target=/et:top/et:port", "<candidate/>", "name=pending\nport=830\nitem a=1\nitem b=2\n"},
        {"discard-changes", "<discard-changes", "name=pending\nport=830\nitem a=1\nitem b=2\n"},
        {"commit", "<commit", "name=pending\nport=830\nitem a=1\nitem b=2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Session::reply_t *reply = nullptr;
        ASSERT_EQ(run_line_status(session_, c.line, &reply), "");
        ASSERT_NE(reply, nullptr);
        EXPECT_FALSE(reply->error) << reply->text.str();
        Session::freeReply(reply);
        // The last request that was not one of ncclient's reads.
        std::string sent;
        // edits() would not do here, since commit and discard-changes are requests of other kinds.
        // Each match overwrites the one before, so the highest-numbered record that passes the
        // filter remains.
        for (int i = 1; ::access((records_ + "/" + std::to_string(i) + ".xml").c_str(), F_OK) == 0; ++i) {
            const std::string text = tesk_test::read_file(records_ + "/" + std::to_string(i) + ".xml");
            // Each ncclient run leaves a <get-config> and, on leaving its with block, a
            // <close-session>. Both are passed over so that the engine's request is the one found.
            if (text.find("<get-config") == std::string::npos &&
                text.find("<close-session") == std::string::npos) {
                sent = text;
            }
        }
        EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
        EXPECT_EQ(ncclient_running(), c.running);
    }
}

// ---- RESTCONF

std::string first_line(int fd) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char c = 0;
    while (Clock::now() < deadline) {
        // One byte is read at a time, so nothing after the newline is taken from the pipe. End of
        // file or a read error ends the line as well, and the caller gets what came so far, which
        // may be empty.
        if (::read(fd, &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

// http_peer.py serving in clear and recording into a folder.
class HttpPeer {
public:
    // The server chooses its port and prints it as its first line of output, so reading that line
    // also waits until the port is known.
    explicit HttpPeer(const std::string &folder) {
        const std::string script = (tesk_test::source_root() / "tests" / "peers" / "http_peer.py").string();
        pid_ = tesk_test::start_program({"python3", script, "serve", folder}, &out_, true);
        if (pid_ > 0) {
            const std::string line = first_line(out_);
            // Port 0 stands for a server that did not start or printed nothing. The constructor
            // reports no failure itself, so its users check port() before connecting.
            port_ = line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line));
        }
    }
    ~HttpPeer() {
        // The guard matters: kill() with -1 would signal every process the user may signal, and
        // with 0 the test's own process group. Waiting afterwards collects the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            tesk_test::wait_program(pid_, Clock::now() + std::chrono::seconds(20));
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    // The object owns a process and a descriptor; a copy would stop and close both a second time.
    HttpPeer(const HttpPeer &) = delete;
    HttpPeer &operator=(const HttpPeer &) = delete;
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
};

// Holds the engine and the module only. Each test starts its own HttpPeer and session as locals,
// which are gone before TearDown drops the engine.
class EditRestconfPeer : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(module_, MODULE);
        // Being the last step, this needs no HasFatalFailure() check: gtest does not run the test
        // body after a fatal failure in SetUp.
        load_module(module_);
    }
    void TearDown() override { engine_.reset(); }
    // Requests are numbered from 1 within a folder, so the first one's head is 1.head and its body
    // 1.body.
    std::string recorded(const std::string &folder, int n, const char *what) const {
        return tesk_test::read_file(folder + "/" + std::to_string(n) + "." + what);
    }
    TempDir dir_;
    std::string module_ = dir_.file("edit-top.yang");
    std::unique_ptr<tesk_test::EngineHome> engine_;
};

// Each edit is one request on the node's resource, in both encodings: merge PATCHes, replace
// PUTs, create POSTs to the parent, delete DELETEs without a body; a key goes percent-encoded.
TEST_F(EditRestconfPeer, EditsGoToTheNodesResource) {
    struct Case {
        const char *line;
        const char *request_line;  // the head's first line
        const char *body_part;     // empty: no body at all
    };
    // The key a/b shows both places a key can go. On create the request addresses the parent and
    // the key travels in the body as it is; on the edit of v it is part of the path, where a plain
    // slash would split it into two segments, hence a%2Fb.
    const Case cases[] = {
        {"merge target=/et:top/et:name value=x", "PATCH /restconf/data/edit-top:top/name HTTP/1.1", "x"},
        {"replace target=/et:top/et:port value=8", "PUT /restconf/data/edit-top:top/port HTTP/1.1", "8"},
        {"create target=/et:top/et:item[et:k='a/b']", "POST /restconf/data/edit-top:top HTTP/1.1", "a/b"},
        {"merge target=/et:top/et:item[et:k='a/b']/et:v value=1",
         "PATCH /restconf/data/edit-top:top/item=a%2Fb/v HTTP/1.1", "1"},
        {"delete target=/et:top/et:port", "DELETE /restconf/data/edit-top:top/port HTTP/1.1", ""},
    };
    int n = 0;
    for (const qmx_msg_encoding_t encoding : {QMX_MSG_ENC_XML, QMX_MSG_ENC_JSON}) {
        const std::string folder = dir_.file("enc" + std::to_string(encoding));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // Declared before the session, so it is destroyed after it and the server is still there
        // when the session closes.
        HttpPeer peer(folder);
        ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
        RestconfSessionFactory factory(xstring("tester"), xstring("127.0.0.1"), peer.port());
        factory.tcpTransport().encoding(encoding);
        Session session;
        const auto [status, text] = failure_of([&] { session = Session(factory); });
        ASSERT_EQ(status, NO_ERR) << text;
        // Each encoding has its own folder and server, so the record numbers start again.
        n = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.line) + (encoding == QMX_MSG_ENC_JSON ? " (json)" : " (xml)"));
            Session::reply_t *reply = nullptr;
            // Covers this one command, and its text must be empty afterwards: success that also
            // logs an error fails the test.
            LogCapture log(LOG_DEBUG_ERROR);
            EXPECT_EQ(run_line_status(session, c.line, &reply), "");
            ASSERT_NE(reply, nullptr);
            EXPECT_FALSE(reply->error) << reply->text.str();
            Session::freeReply(reply);
            EXPECT_EQ(log.text(), "") << "an answer without a body is no error";
            ++n;
            const std::string head = recorded(folder, n, "head");
            // The lines of an HTTP head end in CRLF, so the cut leaves just the method, path and
            // version.
            EXPECT_EQ(head.substr(0, head.find("\r\n")), c.request_line) << head;
            const std::string body = recorded(folder, n, "body");
            if (*c.body_part) {
                EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
            } else {
                EXPECT_EQ(body, "");
                // An empty body alone could still have been announced as a chunked one, so the
                // header must be missing too.
                EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
            }
        }
    }
}

// What a RESTCONF session refuses: delete-all and remove-all silently, remove with its
// message; no request leaves.
TEST_F(EditRestconfPeer, OperationsWithoutAMethodAreRefused) {
    const std::string folder = dir_.file("refused");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    HttpPeer peer(folder);
    ASSERT_NE(peer.port(), 0) << "http_peer.py printed no port";
    RestconfSessionFactory factory(xstring("tester"), xstring("127.0.0.1"), peer.port());
    // Called for its effect on the factory, to select the transport in clear that the server
    // speaks; the encoding is left at its default.
    factory.tcpTransport();
    Session session;
    {
        const auto [status, text] = failure_of([&] { session = Session(factory); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    struct Case {
        const char *line;
        const char *message;  // empty: nothing logged at error level
    };
    // All three lines must end in ERR_OPERATION_NOT_SUPPORTED; they differ only in whether the
    // user is told why.
    const Case cases[] = {
        {"delete-all target=/et:top/et:item", ""},
        {"remove-all target=/et:top/et:item", ""},
        {"remove target=/et:top/et:port", "\nError: edit operation 'remove' not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log(LOG_DEBUG_ERROR);
        const auto [status, text] = failure_of([&] { session.rawCommand(xstring(c.line)); });
        EXPECT_EQ(status, ERR_OPERATION_NOT_SUPPORTED) << text;
        if (*c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        }
    }
    // Numbering starts at 1, so a missing 1.head means that none of the three lines led to a
    // recorded request.
    EXPECT_EQ(::access((folder + "/1.head").c_str(), F_OK), -1) << "a request left";
}

}  // namespace
