// The manager against the libnetconf2 test server as a device: what it parsed from the server's
// hello and from a get-config reply equals what ncclient reads from the same server over SSH;
// the server's features decide the writable target; notifications after a subscription reach
// the notification callback; a slow server's reply is awaited and a silent one's request
// times out without a callback; run on standard input and output, as an SSH server runs its
// subsystem, the server answers as it does on a socket of its own; the server's locks, seen by
// two ncclient sessions and by two manager sessions, are denied to all but their holder and go
// with it, and its <get> adds its state to the configuration.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cap.h"
#include "mgr/mgr_rpc_fixture.h"
#include "mgr_startup.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "support/facade.h"
#include "support/mgr_session.h"
#include "support/ncclient.h"
#include "support/run_program.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "xmlns.h"

namespace {

using mgr_parse_fixture::MgrParse;
using tesk_test::S;
using tesk_test::TempDir;
using tesk_test::X;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using tesk_test::ncclient_python;

const milliseconds PEER_WAIT(20000);
const std::string BASE10 = "urn:ietf:params:netconf:base:1.0";
const std::string BASE11 = "urn:ietf:params:netconf:base:1.1";

// The configuration the server holds: two namespaces, a list, entities, non-ASCII text, an
// empty leaf; the manager knows its modules, so it keeps the namespaces and types the values.
const std::string CONFIG =
    "<top xmlns=\"urn:example:top\"><name>a &amp; b &lt;c&gt;</name>"
    "<port><id>1</id><label>eth0 \xc3\xa9t\xc3\xa9</label></port>"
    "<port><id>2</id><label>eth1</label><enabled/></port></top>"
    "<sys xmlns=\"urn:example:sys\"><host>r1</host></sys>";
const char *TOP_MODULE = R"(module ex-top {
  yang-version 1.1;
  namespace "urn:example:top";
  prefix et;
  container top {
    leaf name { type string; }
    list port {
      key id;
      leaf id { type uint8; }
      leaf label { type string; }
      leaf enabled { type empty; }
    }
  }
}
)";
const char *SYS_MODULE = R"(module ex-sys {
  yang-version 1.1;
  namespace "urn:example:sys";
  prefix es;
  container sys { leaf host { type string; } }
}
)";

// ncclient's reading of a server over SSH, printed as lines: "cap URI" for each capability of
// its hello, "sid N" for its session-id, then "leaf PATH<TAB>TEXT" for each element without
// children of the get-config data, in document order, PATH made of "/{namespace}name" steps.
const char *NCCLIENT_SCRIPT = R"(import sys
from xml.etree import ElementTree as ET
from ncclient import manager
sys.stdout.reconfigure(encoding="utf-8")
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                     allow_agent=False, look_for_keys=False, timeout=20) as m:
    for cap in m.server_capabilities:
        print("cap " + cap)
    print("sid " + str(m.session_id))
    data = ET.fromstring(m.get_config(source="running").data_xml)
    def walk(node, path):
        for child in node:
            tag = child.tag if child.tag.startswith("{") else "{}" + child.tag
            step = path + "/" + tag
            if len(child) == 0:
                print("leaf " + step + "\t" + (child.text or ""))
            else:
                walk(child, step)
    walk(data, "")
)";

// Two ncclient sessions, A and B, over SSH; it prints "sid A N" and "sid B N", then runs the
// steps of its argument vector in order, each "NAME OPERATION [DATASTORE]" with the operations
// lock, unlock, get, close, edit (the top container's name set to "edited" by <edit-config>),
// name (the top container's name that <get-config> of the datastore holds) and caps (which of
// the capabilities writable-running, candidate and startup the hello offered), and prints
// "STEP: ok" ("STEP: " and the name or the capabilities for the last two), or "STEP: TAG TYPE
// [SESSION-ID]" for an rpc-error (the session-id of its error-info), after "leaf
// {namespace}name<TAB>TEXT" lines for each element without children that a get returned.
const char *NCCLIENT_LOCK_SCRIPT = R"(import sys
from xml.etree import ElementTree as ET
from ncclient import manager
from ncclient.operations import RPCError
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def connect():
    return manager.connect(host=host, port=port, username=user, password=password, hostkey_verify=False,
                           allow_agent=False, look_for_keys=False, timeout=20)
EDIT = ('<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0">'
        '<top xmlns="urn:example:top"><name>edited</name></top></config>')
sessions = {"A": connect(), "B": connect()}
for name, m in sessions.items():
    print("sid " + name + " " + str(m.session_id))
for step in sys.argv[5:]:
    name, op, store = (step.split(" ") + [""])[:3]
    m = sessions[name]
    try:
        if op == "caps":
            offered = [c for c in ("writable-running", "candidate", "startup")
                       if any(cap.startswith("urn:ietf:params:netconf:capability:" + c + ":")
                              for cap in m.server_capabilities)]
            print(step + ": " + " ".join(offered))
            continue
        if op == "name":
            print(step + ": " + ET.fromstring(m.get_config(source=store).data_xml).findtext(
                "{urn:example:top}top/{urn:example:top}name"))
            continue
        if op == "edit":
            m.edit_config(target=store, config=EDIT)
        elif op == "lock":
            m.lock(store)
        elif op == "unlock":
            m.unlock(store)
        elif op == "close":
            m.close_session()
        elif op == "get":
            for node in ET.fromstring(m.get().data_xml).iter():
                if len(node) == 0:
                    print("leaf " + node.tag + "\t" + (node.text or ""))
        else:
            raise SystemExit("unknown step " + step)
        print(step + ": ok")
    except RPCError as e:
        holder = ""
        if e.info:
            found = ET.fromstring(e.info).find(".//{urn:ietf:params:xml:ns:netconf:base:1.0}session-id")
            holder = "" if found is None else " " + found.text
        print(step + ": " + e.tag + " " + e.type + holder)
)";

// The state the server adds to its configuration in a <get> reply, and its module.
const std::string STATE = "<stats xmlns=\"urn:example:stats\"><uptime>42</uptime><oper>up</oper></stats>";
const char *STATS_MODULE = R"(module ex-stats {
  yang-version 1.1;
  namespace "urn:example:stats";
  prefix st;
  container stats {
    config false;
    leaf uptime { type uint32; }
    leaf oper { type string; }
  }
}
)";

// One run of the test server; it serves one session and is stopped when this goes.
class Peer {
public:
    // options follow --yang and --data; the data file is CONFIG.
    Peer(const TempDir &dir, const std::vector<std::string> &options) {
#ifdef TESK_NETCONF_PEER
        pid_ = tesk_test::start_program(command(dir, options), &out_);
#else
        (void)dir;
        (void)options;
#endif
    }
    // The server on standard input and output, both given socket: the SSH subsystem's way.
    Peer(const TempDir &dir, const std::vector<std::string> &options, int stdio) {
#ifdef TESK_NETCONF_PEER
        const std::vector<std::string> args = command(dir, options);
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdio, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, stdio, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
#else
        (void)dir;
        (void)options;
        (void)stdio;
#endif
    }
    ~Peer() {
        if (out_ >= 0) {
            close(out_);
        }
        if (pid_ > 0 && tesk_test::wait_program(pid_, Clock::now() + std::chrono::seconds(10)) < 0) {
            ADD_FAILURE() << "the test server did not end with its session";
        }
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool started() const {
        return pid_ > 0;
    }
    // The port the server printed on its first line; -1 when none came in time.
    int port() {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char ch = 0;
        while (Clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            if (poll(&pfd, 1, 100) == 1) {
                if (read(out_, &ch, 1) != 1) {
                    break;
                }
                if (ch == '\n') {
                    return line.empty() ? -1 : std::stoi(line);
                }
                line += ch;
            }
        }
        return -1;
    }
    // Stops a server the test is done with although its session may still wait.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
        }
    }

private:
    // The server's command line; the data file is CONFIG.
    static std::vector<std::string> command(const TempDir &dir, const std::vector<std::string> &options) {
        std::vector<std::string> args;
#ifdef TESK_NETCONF_PEER
        tesk_test::write_file(dir.file("config.xml"), CONFIG);
        args = {TESK_NETCONF_PEER, "--yang", tesk_test::ietf_collection_dir().string(), "--data",
                dir.file("config.xml")};
        args.insert(args.end(), options.begin(), options.end());
#else
        (void)dir;
        (void)options;
#endif
        return args;
    }

    pid_t pid_ = -1;
    int out_ = -1;
};

// The text of a simple value, "" for any other.
std::string value_text(const val_value_t *val) {
    if (!typ_is_simple(val->btyp) || val->btyp == QMX_BT_EMPTY) {
        return "";
    }
    xmlChar *text = val_make_sprintf_string(val);
    const std::string out = text ? S(text) : "<no text>";
    qmx_mem_free(text);
    return out;
}

// Lines "leaf PATH<TAB>TEXT" of every value without children below val, as the script prints.
void leaf_lines(const val_value_t *val, const std::string &path, std::vector<std::string> &out) {
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        const xmlChar *ns = xmlns_get_ns_name(child->nsid);
        const std::string step = path + "/{" + (ns ? S(ns) : "") + "}" + S(child->name);
        if (val_get_first_child(child) == nullptr) {
            out.push_back("leaf " + step + "\t" + value_text(child));
        } else {
            leaf_lines(child, step, out);
        }
    }
}

// The lines with the subtrees of the top level in the order of their first step, each subtree's
// lines kept in document order: the value tree files the children of the root by module, so
// only their order among themselves is not the document's.
std::vector<std::string> by_top_level(std::vector<std::string> lines) {
    auto first_step = [](const std::string &line) { return line.substr(0, line.find('/', line.find('}'))); };
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string &a, const std::string &b) {
        return first_step(a) < first_step(b);
    });
    return lines;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// What reply callbacks received, in the order they came.
struct Reply {
    std::string id;
    status_t res;
    std::vector<std::string> leaves;  // of the reply's <data>
    Clock::time_point at;
    std::vector<std::string> errors;  // of its <rpc-error>s
    bool ok = false;                  // it held <ok/>
};
std::vector<Reply> replies;

boolean keep_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    Reply r{S(req->msg_id), rpy->res, {}, Clock::now(), {}, false};
    if (rpy->reply != nullptr) {
        if (val_value_t *data = val_find_child(rpy->reply, nullptr, X("data"))) {
            leaf_lines(data, "", r.leaves);
        }
        for (val_value_t *child = val_get_first_child(rpy->reply); child; child = val_get_next_child(child)) {
            if (S(child->name) == "rpc-error") {
                leaf_lines(child, "", r.errors);
            }
            r.ok = r.ok || S(child->name) == "ok";
        }
    }
    replies.push_back(r);
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The event name and its session-id text of each notification delivered.
std::vector<std::string> seen_notifications;

void keep_notification(ses_scb_t *, mgr_not_msg_t *msg, boolean *) {
    std::string seen = msg->event ? S(msg->event->name) : "<none>";
    for (val_value_t *child = msg->event ? val_get_first_child(msg->event) : nullptr; child;
         child = val_get_next_child(child)) {
        if (S(child->name) == "session-id") {
            seen += " " + value_text(child);
        }
    }
    seen_notifications.push_back(seen);
}

// The session the timer below looks after.
uint32_t timed_sid = 0;

// The engine's per-pass step as far as these tests need it: requests past their time-out go.
void drop_timed_out(void) {
    if (ses_scb_t *scb = mgr_ses_get_scb(timed_sid)) {
        mgr_rpc_timeout_requestQ(&static_cast<mgr_scb_t *>(scb->mgrcb)->reqQ);
    }
}

boolean dispatch_ready(void) {
    return tesk_test::mgr_dispatch_first_ready(mgr_top_dispatch_msg);
}

// The library with the manager's modules, the manager started (with its notification handler),
// the top-level dispatch in the ready slot.
class MgrPeer : public MgrParse {
protected:
    void SetUp() override {
#ifndef TESK_NETCONF_PEER
        GTEST_SKIP() << "the NETCONF test server was not built: libnetconf2 is missing";
#endif
        started_ = true;
        MgrParse::SetUp();
        tesk_test::write_file(tmp_.file("ex-top.yang"), TOP_MODULE);
        tesk_test::write_file(tmp_.file("ex-sys.yang"), SYS_MODULE);
        tesk_test::write_file(tmp_.file("ex-stats.yang"), STATS_MODULE);
        for (const char *name : {"ex-top", "ex-sys", "ex-stats"}) {
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(name), nullptr, nullptr, &mod), NO_ERR) << name;
        }
        ASSERT_EQ(manager_startup(), NO_ERR);  // with the notification handler
        // The sessions live in the session API's registry, which answers only while the
        // engine facade exists.
        ASSERT_TRUE(tesk_test::facade_start(false));
        mgr_io_set_ready_cbfn(dispatch_ready);
        mgr_io_set_state_cbfn(drop_timed_out);
        mgr_not_set_callback(keep_notification);
        replies.clear();
        seen_notifications.clear();
        timed_sid = 0;
    }
    void TearDown() override {
        if (!started_) {
            return;
        }
        close_all();
        tesk_test::facade_stop();
        manager_shutdown();
        MgrParse::TearDown();
    }

    // A manager session with the server on the other end of a socket pair.
    ses_scb_t *open_on_pair(uint32_t sid, Peer **peer, const std::vector<std::string> &options) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // the server's end is inherited, so it must stay open across the spawn
        fcntl(ends[1], F_SETFD, 0);
        std::vector<std::string> all = {"--fd", std::to_string(ends[1])};
        all.insert(all.end(), options.begin(), options.end());
        *peer = &add_peer(all);
        close(ends[1]);
        fds_.push_back({sid, ends[0]});
        return tesk_test::mgr_session_open(ends[0], sid, true, true, PEER_WAIT);
    }

    // A manager session with a server on its standard input and output.
    ses_scb_t *open_on_stdio(uint32_t sid, Peer **peer, const std::vector<std::string> &options) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        peers_.push_back(std::make_unique<Peer>(tmp_, options, ends[1]));
        *peer = peers_.back().get();
        close(ends[1]);
        fds_.push_back({sid, ends[0]});
        return tesk_test::mgr_session_open(ends[0], sid, true, true, PEER_WAIT);
    }

    // A request for the running configuration; its message-id.
    std::string send_get_config(ses_scb_t *scb, uint32_t timeout) {
        obj_template_t *rpc = qmx_find_object(nc(), X("get-config"));
        obj_template_t *input = obj_find_child(rpc, X("riro-vazaduv"), X("input"));
        obj_template_t *source = obj_find_child(input, X("riro-vazaduv"), X("source"));
        obj_template_t *running = obj_find_child(source, X("riro-vazaduv"), X("running"));
        EXPECT_NE(running, nullptr);
        val_value_t *op = val_new_value();
        val_init_from_template(op, rpc);
        val_value_t *src = val_new_value();
        val_init_from_template(src, source);
        val_value_t *run = val_new_value();
        val_init_from_template(run, running);
        val_add_child(run, src);
        val_add_child(src, op);
        val_value_t *wrapper = val_new_value();
        val_init_from_template(wrapper, qmx_get_gen_struct());
        val_add_child(op, wrapper);
        return send(scb, rpc, wrapper, timeout);
    }

    // A request of the operation whose one parameter (a container) names the datastore, as
    // <lock><target><running/></target></lock>; its message-id.
    std::string send_on_store(ses_scb_t *scb, const char *operation, const char *parameter,
                              const char *store) {
        obj_template_t *rpc = qmx_find_object(nc(), X(operation));
        obj_template_t *input = obj_find_child(rpc, X("riro-vazaduv"), X("input"));
        obj_template_t *param = obj_find_child(input, X("riro-vazaduv"), X(parameter));
        obj_template_t *leaf = obj_find_child(param, X("riro-vazaduv"), X(store));
        EXPECT_NE(leaf, nullptr) << operation << " " << store;
        val_value_t *op = val_new_value();
        val_init_from_template(op, rpc);
        val_value_t *container = val_new_value();
        val_init_from_template(container, param);
        val_value_t *which = val_new_value();
        val_init_from_template(which, leaf);
        val_add_child(which, container);
        val_add_child(container, op);
        val_value_t *wrapper = val_new_value();
        val_init_from_template(wrapper, qmx_get_gen_struct());
        val_add_child(op, wrapper);
        return send(scb, rpc, wrapper, 0);
    }

    // A <get> without filter; its message-id.
    std::string send_get(ses_scb_t *scb) {
        obj_template_t *rpc = qmx_find_object(nc(), X("get"));
        val_value_t *op = val_new_value();
        val_init_from_template(op, rpc);
        val_value_t *wrapper = val_new_value();
        val_init_from_template(wrapper, qmx_get_gen_struct());
        val_add_child(op, wrapper);
        return send(scb, rpc, wrapper, 0);
    }

    std::string send(ses_scb_t *scb, obj_template_t *rpc, val_value_t *data, uint32_t timeout) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        EXPECT_NE(req, nullptr);
        req->rpc = rpc;
        req->data = data;
        req->timeout = timeout;
        const std::string id = S(req->msg_id);
        EXPECT_EQ(mgr_rpc_send_request(scb, req, keep_reply), NO_ERR);
        return id;
    }

    // A server that lives until the test's sessions are closed.
    Peer &add_peer(const std::vector<std::string> &options) {
        peers_.push_back(std::make_unique<Peer>(tmp_, options));
        return *peers_.back();
    }

    // Closes the sessions (their sockets with them) before the servers are waited for.
    void close_all() {
        for (const auto &[sid, fd] : fds_) {
            tesk_test::mgr_session_close(sid, fd);
        }
        fds_.clear();
        peers_.clear();
    }
    bool started_ = false;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<std::pair<uint32_t, int>> fds_;
};

// Passes until cond holds or the server had its time.
template <typename Cond>
bool pass_for_peer(Cond &&cond) {
    return tesk_test::mgr_pass_until(cond, PEER_WAIT);
}

// A TCP connection to the server's port on 127.0.0.1; -1 when refused.
int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ncclient over the server's SSH endpoint and the manager over its TCP endpoint, both servers
// run alike: the same capabilities in the same order, each one known to the manager's list,
// the same session id, and the same configuration, value by value.
TEST_F(MgrPeer, NcclientReadsWhatTheManagerParsed) {
    const std::optional<std::string> python = ncclient_python();
    if (!python) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string key = tmp_.file("hostkey.pem");
    ASSERT_TRUE(tesk_test::make_ecdsa_key(key));
    const std::vector<std::string> device = {"--features", "all", "--capability", "urn:example:extra:1.0"};
    std::vector<std::string> ssh_options = {"--ssh",  "--hostkey",  key,     "--user",
                                            "tester", "--password", "s3cret"};
    ssh_options.insert(ssh_options.end(), device.begin(), device.end());
    Peer &ssh = add_peer(ssh_options);
    ASSERT_TRUE(ssh.started());
    const int ssh_port = ssh.port();
    ASSERT_GT(ssh_port, 0);
    const auto read_back = tesk_test::run_program_output(
        {*python, "-c", NCCLIENT_SCRIPT, "127.0.0.1", std::to_string(ssh_port), "tester", "s3cret"},
        std::chrono::seconds(60));
    ASSERT_TRUE(read_back);
    ASSERT_EQ(read_back->status, 0) << read_back->out;
    const std::vector<std::string> their_caps = lines_with(read_back->out, "cap ");
    const std::vector<std::string> their_sid = lines_with(read_back->out, "sid ");
    const std::vector<std::string> their_leaves = lines_with(read_back->out, "leaf ");
    // the configuration has seven elements without children
    ASSERT_EQ(their_leaves.size(), 7u) << read_back->out;
    ASSERT_EQ(their_sid.size(), 1u) << read_back->out;

    std::vector<std::string> tcp_options = {"--listen"};
    tcp_options.insert(tcp_options.end(), device.begin(), device.end());
    Peer &tcp = add_peer(tcp_options);
    ASSERT_TRUE(tcp.started());
    const int tcp_port = tcp.port();
    ASSERT_GT(tcp_port, 0);
    const int fd = connect_loopback(tcp_port);
    ASSERT_GE(fd, 0);
    fds_.push_back({11, fd});
    ses_scb_t *scb = tesk_test::mgr_session_open(fd, 11, true, true, PEER_WAIT);
    ASSERT_NE(scb, nullptr);
    ASSERT_EQ(scb->state, SES_ST_IDLE);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);

    std::vector<std::string> our_caps;
    for (val_value_t *cap = val_get_first_child(mscb->hello_caps); cap; cap = val_get_next_child(cap)) {
        our_caps.push_back("cap " + value_text(cap));
    }
    EXPECT_EQ(our_caps, their_caps);
    EXPECT_NE(std::find(our_caps.begin(), our_caps.end(), "cap urn:example:extra:1.0"), our_caps.end());
    for (const std::string &line : their_caps) {
        const std::string uri = line.substr(4);
        const size_t module = uri.find("?module=");
        if (module != std::string::npos) {
            const std::string name = uri.substr(module + 8, uri.find('&', module) - module - 8);
            EXPECT_NE(cap_find_modcap(&mscb->caplist, X(name.c_str())), nullptr) << uri;
        } else if (uri == BASE10 || uri == BASE11) {
            EXPECT_TRUE(cap_std_set(&mscb->caplist, uri == BASE10 ? CAP_STDID_V1 : CAP_STDID_V11));
        } else {
            const std::string plain = uri.substr(0, uri.find('?'));
            EXPECT_TRUE(cap_has_capability(&mscb->caplist, X(plain.c_str()))) << uri;
        }
    }
    EXPECT_EQ("sid " + std::to_string(mscb->agtsid), their_sid[0]);

    send_get_config(scb, 0);
    ASSERT_TRUE(pass_for_peer([] { return !replies.empty(); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].res, NO_ERR);
    EXPECT_EQ(by_top_level(replies[0].leaves), by_top_level(their_leaves));
}

// The server's ietf-netconf features decide the writable target and startup; an extra
// capability of its hello reaches the session's list as an enterprise capability.
TEST_F(MgrPeer, FeaturesDecideTheTargets) {
    struct Case {
        std::vector<std::string> options;
        mgr_target_t target;
        mgr_start_t startup;
        bool no_target_line;
    };
    const Case cases[] = {
        {{"--features", "all", "--capability", "urn:example:extra:1.0"},
         MGR_TARGET_CAND_RUNNING,
         MGR_START_STARTUP,
         false},
        {{"--features", "none", "--capability", "urn:example:extra:1.0"},
         MGR_TARGET_NONE,
         MGR_START_NOSTARTUP,
         true},
    };
    uint32_t sid = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[1]);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        Peer *peer = nullptr;
        ses_scb_t *scb = open_on_pair(sid, &peer, c.options);
        ASSERT_TRUE(peer->started());
        ASSERT_NE(scb, nullptr);
        ASSERT_EQ(scb->state, SES_ST_IDLE);
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        EXPECT_EQ(mscb->targtyp, c.target);
        EXPECT_EQ(mscb->starttyp, c.startup);
        EXPECT_TRUE(cap_has_capability(&mscb->caplist, X("urn:example:extra:1.0")));
        const std::string line = "\nmgr_hello: no writable target found for session " + std::to_string(sid) +
                                 " (a:" + std::to_string(mscb->agtsid) + ")";
        EXPECT_EQ(log.contains(line), c.no_target_line) << log.text();
        ++sid;
    }
}

// After <create-subscription> the server's notifications reach the notification callback, in
// the order sent, after the subscription's own reply.
TEST_F(MgrPeer, NotificationsReachTheCallback) {
    Peer *peer = nullptr;
    ses_scb_t *scb = open_on_pair(14, &peer, {"--notify", "3"});
    ASSERT_TRUE(peer->started());
    ASSERT_NE(scb, nullptr);
    ASSERT_EQ(scb->state, SES_ST_IDLE);
    obj_template_t *subscribe = qmx_find_object(notifications(), X("create-subscription"));
    ASSERT_NE(subscribe, nullptr);
    val_value_t *op = val_new_value();
    val_init_from_template(op, subscribe);
    val_value_t *wrapper = val_new_value();
    val_init_from_template(wrapper, qmx_get_gen_struct());
    val_add_child(op, wrapper);
    const std::string id = send(scb, subscribe, wrapper, 0);
    ASSERT_TRUE(pass_for_peer([] { return seen_notifications.size() >= 3; }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, id);
    EXPECT_EQ(replies[0].res, NO_ERR);
    const std::vector<std::string> want = {"netconf-session-start 1", "netconf-session-start 2",
                                           "netconf-session-start 3"};
    EXPECT_EQ(seen_notifications, want);
}

// A slow server's reply is awaited within the request's time-out; a silent server's request is
// deleted when its time-out passes, with its line and without a callback.
TEST_F(MgrPeer, SlowAndSilentServers) {
    struct Case {
        std::vector<std::string> options;
        uint32_t timeout;
        bool answered;
    };
    const Case cases[] = {
        {{"--delay", "400"}, 5, true},
        {{"--silent"}, 1, false},
    };
    uint32_t sid = 15;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0]);
        replies.clear();
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        Peer *peer = nullptr;
        ses_scb_t *scb = open_on_pair(sid, &peer, c.options);
        ASSERT_TRUE(peer->started());
        ASSERT_NE(scb, nullptr);
        ASSERT_EQ(scb->state, SES_ST_IDLE);
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        timed_sid = sid;
        const auto sent = Clock::now();
        const std::string id = send_get_config(scb, c.timeout);
        ASSERT_EQ(dlq_count(&mscb->reqQ), 1u);
        ASSERT_TRUE(pass_for_peer([&] { return dlq_isEmpty(&mscb->reqQ); }));
        const std::string line = "\nmgr_rpc: deleting timed out request '" + id + "'";
        if (c.answered) {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].id, id);
            EXPECT_EQ(replies[0].res, NO_ERR);
            EXPECT_GE(replies[0].at - sent, milliseconds(400));
            EXPECT_FALSE(log.contains(line)) << log.text();
        } else {
            EXPECT_TRUE(replies.empty());
            EXPECT_TRUE(log.contains(line)) << log.text();
        }
        ++sid;
    }
}

// The server run as an SSH subsystem would run it, on standard input and output, speaks as it
// does on a socket of its own: the same hello outcome and the same configuration.
TEST_F(MgrPeer, StdioServerIsLikeTheSocketOne) {
    Peer *on_fd = nullptr;
    Peer *on_stdio = nullptr;
    ses_scb_t *fd_scb = open_on_pair(20, &on_fd, {"--features", "all"});
    ses_scb_t *stdio_scb = open_on_stdio(21, &on_stdio, {"--stdio", "--features", "all"});
    ASSERT_TRUE(on_fd->started());
    ASSERT_TRUE(on_stdio->started());
    ASSERT_NE(fd_scb, nullptr);
    ASSERT_NE(stdio_scb, nullptr);
    ASSERT_EQ(fd_scb->state, SES_ST_IDLE);
    ASSERT_EQ(stdio_scb->state, SES_ST_IDLE);
    EXPECT_EQ(ses_get_protocol(stdio_scb), QMX_PROTO_NETCONF11);
    auto *fd_mscb = static_cast<mgr_scb_t *>(fd_scb->mgrcb);
    auto *stdio_mscb = static_cast<mgr_scb_t *>(stdio_scb->mgrcb);
    EXPECT_EQ(stdio_mscb->agtsid, fd_mscb->agtsid);
    EXPECT_EQ(stdio_mscb->targtyp, MGR_TARGET_CAND_RUNNING);
    EXPECT_EQ(stdio_mscb->starttyp, MGR_START_STARTUP);
    EXPECT_EQ(val_child_count(stdio_mscb->hello_caps), val_child_count(fd_mscb->hello_caps));

    const std::string fd_id = send_get_config(fd_scb, 0);
    ASSERT_TRUE(pass_for_peer([] { return replies.size() == 1; }));
    const std::string stdio_id = send_get_config(stdio_scb, 0);
    ASSERT_TRUE(pass_for_peer([] { return replies.size() == 2; }));
    EXPECT_EQ(replies[0].id, fd_id);
    EXPECT_EQ(replies[1].id, stdio_id);
    EXPECT_EQ(replies[1].res, NO_ERR);
    EXPECT_EQ(replies[1].leaves.size(), 7u);
    EXPECT_EQ(replies[1].leaves, replies[0].leaves);
}

}  // namespace

// A server with the state file beside the configuration, which it can edit (it knows the
// configuration's modules); its SSH endpoint when key is given.
std::vector<std::string> lock_device(const TempDir &dir, const std::string &features,
                                     const std::string &key) {
    tesk_test::write_file(dir.file("state.xml"), STATE);
    std::vector<std::string> options = {"--features", features,
                                        "--state",    dir.file("state.xml"),
                                        "--sessions", "2",
                                        "--module",   dir.file("ex-top.yang"),
                                        "--module",   dir.file("ex-sys.yang")};
    if (key.empty()) {
        options.emplace_back("--listen");
    } else {
        options.insert(options.end(),
                       {"--ssh", "--hostkey", key, "--user", "tester", "--password", "s3cret"});
    }
    return options;
}

// Two ncclient sessions share the server's locks: a datastore locked by one is denied to the
// other with the holder's session-id, also to the holder itself; only the holder unlocks it,
// and only while it is locked; a session's close gives its locks back; datastores the features
// leave out cannot be locked; get returns the configuration and then the state. An edit of a
// datastore the other session locked is denied with the holder's session-id and changes
// nothing; the holder's edit, or anyone's once the lock is gone, goes through. A comma list of
// features offers those alone: writable-running without candidate and startup, or the reverse,
// where running is not writable.
TEST_F(MgrPeer, NcclientSessionsShareTheLocks) {
    const std::optional<std::string> python = ncclient_python();
    if (!python) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string key = tmp_.file("hostkey.pem");
    ASSERT_TRUE(tesk_test::make_ecdsa_key(key));
    struct Step {
        std::string step;
        std::string want;  // $A and $B stand for the sessions' ids
    };
    struct Case {
        std::string features;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"all",
         {
             {"A lock running", "ok"},
             {"B lock running", "lock-denied protocol $A"},
             {"B unlock running", "operation-failed protocol"},
             {"A unlock running", "ok"},
             {"A unlock running", "operation-failed protocol"},
             {"B lock running", "ok"},
             {"B lock running", "lock-denied protocol $B"},
             {"A lock candidate", "ok"},
             {"A lock startup", "ok"},
             {"B lock startup", "lock-denied protocol $A"},
             {"B unlock candidate", "operation-failed protocol"},
             {"A get", "ok"},
             {"A close", "ok"},
             {"B lock candidate", "ok"},
             {"B lock startup", "ok"},
             {"B unlock running", "ok"},
         }},
        {"none",
         {
             {"A lock candidate", "operation-failed application"},
             {"A lock startup", "operation-failed application"},
             {"A lock running", "ok"},
             {"B lock running", "lock-denied protocol $A"},
             {"B get", "ok"},
         }},
        {"writable-running",
         {
             {"A caps", "writable-running"},
             {"A lock running", "ok"},
             {"B edit running", "lock-denied protocol $A"},
             {"B name running", "a & b <c>"},
             {"A edit running", "ok"},
             {"B name running", "edited"},
             {"A lock candidate", "operation-failed application"},
             {"A close", "ok"},
             {"B edit running", "ok"},
         }},
        {"candidate,startup",
         {
             {"B caps", "candidate startup"},
             {"A edit running", "operation-failed application"},
             {"A lock candidate", "ok"},
             {"B edit candidate", "lock-denied protocol $A"},
             {"A edit candidate", "ok"},
             {"B name candidate", "edited"},
             {"B name running", "a & b <c>"},
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.features);
        Peer &peer = add_peer(lock_device(tmp_, c.features, key));
        ASSERT_TRUE(peer.started());
        const int port = peer.port();
        ASSERT_GT(port, 0);
        std::vector<std::string> args = {
            *python, "-c", NCCLIENT_LOCK_SCRIPT, "127.0.0.1", std::to_string(port), "tester", "s3cret"};
        for (const Step &s : c.steps) {
            args.push_back(s.step);
        }
        const auto run = tesk_test::run_program_output(args, std::chrono::seconds(60));
        ASSERT_TRUE(run);
        ASSERT_EQ(run->status, 0) << run->out;
        const std::vector<std::string> sids = lines_with(run->out, "sid ");
        ASSERT_EQ(sids.size(), 2u) << run->out;
        const std::string a = sids[0].substr(6);
        const std::string b = sids[1].substr(6);
        EXPECT_NE(a, b);
        std::vector<std::string> want;
        for (const Step &s : c.steps) {
            std::string line = s.step + ": " + s.want;
            for (const auto &[mark, sid] : {std::pair{"$A", a}, std::pair{"$B", b}}) {
                if (const size_t at = line.find(mark); at != std::string::npos) {
                    line.replace(at, 2, sid);
                }
            }
            want.push_back(line);
        }
        std::vector<std::string> got;
        for (const std::string &line : lines_with(run->out, "")) {
            if (line.rfind("sid ", 0) != 0 && line.rfind("leaf ", 0) != 0) {
                got.push_back(line);
            }
        }
        EXPECT_EQ(got, want) << run->out;
        // the configuration's seven elements without children, then the state's two
        const std::vector<std::string> leaves = lines_with(run->out, "leaf ");
        const bool got_state = std::any_of(c.steps.begin(), c.steps.end(),
                                           [](const Step &s) { return s.step.ends_with(" get"); });
        ASSERT_EQ(leaves.size(), got_state ? 9u : 0u) << run->out;
        if (!got_state) {
            continue;
        }
        EXPECT_EQ(leaves[0], "leaf {urn:example:top}name\ta & b <c>");
        EXPECT_EQ(leaves[7], "leaf {urn:example:stats}uptime\t42");
        EXPECT_EQ(leaves[8], "leaf {urn:example:stats}oper\tup");
    }
}

// Two manager sessions over TCP: the first one's lock is taken with <ok/>; the second one's
// lock reply is an rpc-error lock-denied naming the first session, its unlock an rpc-error
// operation-failed; its get returns the configuration and the state, value by value; once the
// first session is gone, the second one gets the lock.
TEST_F(MgrPeer, ManagerSessionsLockAndGet) {
    Peer &peer = add_peer(lock_device(tmp_, "all", ""));
    ASSERT_TRUE(peer.started());
    const int port = peer.port();
    ASSERT_GT(port, 0);
    ses_scb_t *scbs[2] = {nullptr, nullptr};
    for (uint32_t i = 0; i < 2; ++i) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        fds_.push_back({31 + i, fd});
        scbs[i] = tesk_test::mgr_session_open(fd, 31 + i, true, true, PEER_WAIT);
        ASSERT_NE(scbs[i], nullptr);
        ASSERT_EQ(scbs[i]->state, SES_ST_IDLE);
    }
    const uint32_t first_sid = static_cast<mgr_scb_t *>(scbs[0]->mgrcb)->agtsid;
    EXPECT_NE(first_sid, static_cast<mgr_scb_t *>(scbs[1]->mgrcb)->agtsid);

    // Each request waits for its reply before the next leaves, so the server sees them in order.
    replies.clear();
    auto answer = [](const std::string &id) -> Reply {
        const auto has = [&] {
            return std::any_of(replies.begin(), replies.end(), [&](const Reply &r) { return r.id == id; });
        };
        EXPECT_TRUE(pass_for_peer(has)) << id;
        const auto it =
            std::find_if(replies.begin(), replies.end(), [&](const Reply &r) { return r.id == id; });
        Reply r = it == replies.end() ? Reply{"", ERR_OPERATION_FAILED, {}, Clock::now(), {}, false} : *it;
        // the sessions number their requests alike, so one reply at a time is kept
        replies.clear();
        return r;
    };
    const std::string NS = "/{urn:ietf:params:xml:ns:netconf:base:1.0}";
    const auto error = [&](const std::string &tag, const std::string &holder) {
        std::vector<std::string> lines = {"leaf " + NS + "error-type\tprotocol",
                                          "leaf " + NS + "error-tag\t" + tag};
        if (!holder.empty()) {
            lines.push_back("leaf " + NS + "error-info" + NS + "session-id\t" + holder);
        }
        return lines;
    };
    // error-severity and error-message aside, which the server words itself
    const auto without_wording = [&](std::vector<std::string> lines) {
        std::erase_if(lines, [&](const std::string &line) {
            return line.rfind("leaf " + NS + "error-severity", 0) == 0 ||
                   line.rfind("leaf " + NS + "error-message", 0) == 0;
        });
        return lines;
    };
    struct Case {
        int session;
        const char *operation;
        const char *store;
        std::vector<std::string> errors;  // empty: <ok/>
    };
    const std::string holder = std::to_string(first_sid);
    const Case cases[] = {
        {0, "lock", "running", {}},
        {1, "lock", "running", error("lock-denied", holder)},
        {1, "unlock", "running", error("operation-failed", "")},
        {0, "lock", "candidate", {}},
        {1, "unlock", "candidate", error("operation-failed", "")},
        {1, "unlock", "startup", error("operation-failed", "")},
        {0, "unlock", "candidate", {}},
        {1, "lock", "candidate", {}},
        {0, "lock", "candidate",
         error("lock-denied", std::to_string(static_cast<mgr_scb_t *>(scbs[1]->mgrcb)->agtsid))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.session) + " " + c.operation + " " + c.store);
        const Reply r = answer(send_on_store(scbs[c.session], c.operation, "target", c.store));
        EXPECT_EQ(r.res, NO_ERR);
        EXPECT_EQ(r.ok, c.errors.empty());
        EXPECT_EQ(without_wording(r.errors), c.errors);
        EXPECT_EQ(r.errors.size(), c.errors.empty() ? 0u : c.errors.size() + 2);
    }

    const Reply got = answer(send_get(scbs[1]));
    EXPECT_EQ(got.res, NO_ERR);
    const Reply config = answer(send_get_config(scbs[1], 0));
    std::vector<std::string> want = config.leaves;
    ASSERT_EQ(want.size(), 7u);
    want.push_back("leaf /{urn:example:stats}stats/{urn:example:stats}uptime\t42");
    want.push_back("leaf /{urn:example:stats}stats/{urn:example:stats}oper\tup");
    EXPECT_EQ(by_top_level(got.leaves), by_top_level(want));

    // The first session goes without a word; the server notices and gives its lock back.
    tesk_test::mgr_session_close(fds_[0].first, fds_[0].second);
    fds_.erase(fds_.begin());
    Reply last;
    for (int tries = 0; tries < 50 && !last.ok; ++tries) {
        if (tries > 0) {
            std::this_thread::sleep_for(milliseconds(100));
        }
        last = answer(send_on_store(scbs[1], "lock", "target", "running"));
        EXPECT_EQ(without_wording(last.errors),
                  last.ok ? std::vector<std::string>{} : error("lock-denied", holder));
    }
    EXPECT_TRUE(last.ok);
}
