// The show command against the NETCONF test peer over SSH: the built-in reports of the engine's
// own state and the data form, whose show words become one data request whose filter the peer
// records, with the reply to a list printed as a table; the list command beside it. The test
// module is loaded with mgrload, as a user would; yanglint checks the peer's data against it
// first, so a table never comes from data the module would refuse, and its tree of the module
// is what the object listings must show. The reports of an engine without any session run on a
// started engine of their own.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_access.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qrn_module.h"
#include "qrn_run.h"
#include "quarn_show.h"
#include "quarn_show_extern.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "var.h"
#include "xml_util.h"
#include "xml_val.h"

namespace {

using api_test::failure_of;
using tesk::NetconfSessionFactory;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;

const char *PASSWORD = "show-Peer-7";

const std::string LONG_NAME = "@LONG@";

const std::string MODULE = R"(module sht {
  yang-version 1.1;
  namespace "urn:example:show";
  prefix sht;
  identity kind;
  identity fast { base kind; }
  container system {
    leaf hostname { type string; }
    leaf uptime { type uint32; config false; }
  }
  list ifs {
    key name;
    leaf name { type string; }
    leaf mtu { type uint16; }
    leaf up { type empty; config false; }
    leaf speed { type identityref { base kind; } config false; }
    leaf descr { type string; config false; }
    leaf note { type string; config false; }
    leaf rx_pkts { type uint64; config false; }
    leaf oper-state-detail { type string; config false; }
    container stats {
      config false;
      leaf in_errors { type uint32; }
    }
  }
  list ports {
    config false;
    key id;
    leaf id { type uint8; }
    list vlans {
      key vid;
      leaf vid { type uint16; }
    }
  }
  list wide {
    config false;
    key c01;
    leaf c01 { type string; }
@WIDE@
  }
  list longs {
    config false;
    key k;
    leaf k { type string; }
    leaf )" + LONG_NAME + R"( { type string; }
  }
  container deep {
    container l2 {
      choice pick {
        case one {
          container l3 {
            leaf l4 { type string; }
          }
        }
        leaf other { type empty; }
      }
    }
  }
}
)";

const std::string CONFIG = R"(<system xmlns="urn:example:show"><hostname>edge-1</hostname></system>)";

// eth0's description is 25 characters, eth2's 25 characters of two bytes each, eth3's holds a tab.
const std::string STATE =
    R"(<ifs xmlns="urn:example:show"><name>eth0</name><mtu>1500</mtu><up/><speed xmlns:sht="urn:example:show">sht:fast</speed>)"
    R"(<descr>abcdefghijklmnopqrstuvwxy</descr><rx_pkts>1234</rx_pkts>)"
    R"(<oper-state-detail>up</oper-state-detail><stats><in_errors>7</in_errors></stats></ifs>)"
    R"(<ifs xmlns="urn:example:show"><name>eth1</name><descr>lan</descr><rx_pkts>5</rx_pkts>)"
    R"(<oper-state-detail>down-by-admin</oper-state-detail></ifs>)"
    R"(<ifs xmlns="urn:example:show"><name>eth2</name><descr>ééééééééééééééééééééééééé</descr></ifs>)"
    R"(<ifs xmlns="urn:example:show"><name>eth3</name><descr>tab&#9;here</descr></ifs>)"
    R"(<ports xmlns="urn:example:show"><id>1</id><vlans><vid>10</vid></vlans></ports>)"
    R"(<ports xmlns="urn:example:show"><id>2</id></ports>)"
    R"(<wide xmlns="urn:example:show"><c01>x</c01>@WIDEDATA@</wide>)"
    R"(<longs xmlns="urn:example:show"><k>one</k><)" +
    LONG_NAME + R"(>ü-value</)" + LONG_NAME + R"(></longs>)";

uint32_t chars(const std::string &text) {
    uint32_t n = 0;
    for (const char ch : text) {
        n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// The lines of a logged table: each log line starts with "\n".
std::vector<std::string> table_lines(const std::string &log) {
    std::vector<std::string> lines;
    size_t pos = log.find('\n');
    while (pos != std::string::npos) {
        const size_t next = log.find('\n', pos + 1);
        lines.push_back(log.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
        pos = next;
    }
    return lines;
}

// The string values of a tree, one per line.
void collect_strings(val_value_t *val, std::string &out) {
    if (typ_is_string(val->btyp) && val->v.str) {
        out += reinterpret_cast<const char *>(val->v.str);
        out += '\n';
    }
    for (val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        collect_strings(child, out);
    }
}

struct LineResult {
    status_t status = NO_ERR;
    std::string why;
    std::string log;
    uint32_t sent = 0;
    std::string reply;  // the string values of the reply the Session got
    std::string text;   // the reply as the Session printed it
};

class ShowPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(module_, fill(MODULE));
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        tesk_test::write_file(dir_.file("state.xml"), fill(STATE));
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        // The peer's data as one document against the module.
        tesk_test::write_file(dir_.file("all.xml"), CONFIG + fill(STATE));
        const auto lint = tesk_test::run_program_output(
            {"yanglint", "-t", "data", module_, dir_.file("all.xml")}, std::chrono::seconds(60));
        ASSERT_TRUE(lint && lint->status == 0) << (lint ? lint->out : std::string("yanglint did not run"));
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD,
            std::vector<std::string>{"--module", module_, "--state", dir_.file("state.xml"), "--record",
                                     records_, "--features", "writable"});
        ASSERT_NE(peer_->port(), 0);
        NetconfSessionFactory f(xstring("tester"), xstring("127.0.0.1"), peer_->port(), xstring("ssh"));
        f.password(xstring(PASSWORD));
        const auto [status, text] = failure_of([&] { session_ = Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
        const LineResult load = run("mgrload module=" + module_);
        ASSERT_EQ(load.status, NO_ERR) << load.why << load.log;
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    static std::string fill(std::string text) {
        const std::pair<std::string, std::string> subs[] = {
            {"@LONG@", std::string(300, 'a')},
            {"@WIDE@", WIDE_LEAVES},
            {"@WIDEDATA@", WIDE_DATA},
        };
        for (const auto &[from, to] : subs) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
        return text;
    }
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
        if (reply && reply->value) {
            collect_strings(reply->value, result.reply);
        }
        if (reply && !reply->text.isNull()) {
            result.text = reply->text.str();
        }
        Session::freeReply(reply);
        result.sent = next_id() - before;
        return result;
    }
    // The last request the peer recorded.
    std::string last_request() const {
        std::string last;
        for (int n = 1; ::access((records_ + "/" + std::to_string(n) + ".xml").c_str(), F_OK) == 0; ++n) {
            last = tesk_test::read_file(records_ + "/" + std::to_string(n) + ".xml");
        }
        return last;
    }
    void set(const std::string &line) {
        const LineResult r = run(line);
        ASSERT_EQ(r.status, NO_ERR) << line << ": " << r.why << r.log;
    }
    bool in_config_mode() const {
        auto lock = api_lock();
        return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb)->config_mode != FALSE;
    }
    // Back to the top of the command line from any level of configure mode; pending edits go.
    void leave_config() {
        for (int level = 0; level < 8 && in_config_mode(); ++level) {
            (void)run("exit");
        }
        ASSERT_FALSE(in_config_mode());
    }

    static inline const std::string WIDE_LEAVES = R"(    leaf c02 { type string; }
    leaf c03 { type string; }
    leaf c04 { type string; }
    leaf c05 { type string; }
    leaf c06 { type string; }
    leaf c07 { type string; }
    leaf c08 { type string; }
    leaf c09 { type string; }
    leaf c10 { type string; }
    leaf c11 { type string; }
    leaf c12 { type string; }
    leaf c13 { type string; }
    leaf c14 { type string; }
    leaf c15 { type string; }
    leaf c16 { type string; }
    leaf c17 { type string; }
    leaf c18 { type string; }
    leaf c19 { type string; }
    leaf c20 { type string; }
    leaf c21 { type string; }
    leaf c22 { type string; }
    leaf c23 { type string; }
    leaf c24 { type string; }
    leaf c25 { type string; }
    leaf c26 { type string; }
    leaf c27 { type string; }
    leaf c28 { type string; }
    leaf c29 { type string; }
    leaf c30 { type string; })";
    static inline const std::string WIDE_DATA =
        R"(<c02>x</c02><c03>x</c03><c04>x</c04><c05>x</c05><c06>x</c06><c07>x</c07><c08>x</c08><c09>x</c09><c10>x</c10><c11>x</c11><c12>x</c12><c13>x</c13><c14>x</c14><c15>x</c15><c16>x</c16><c17>x</c17><c18>x</c18><c19>x</c19><c20>x</c20><c21>x</c21><c22>x</c22><c23>x</c23><c24>x</c24><c25>x</c25><c26>x</c26><c27>x</c27><c28>x</c28><c29>x</c29><c30>x</c30>)";
    TempDir dir_;
    std::string module_ = dir_.file("sht.yang");
    std::string records_ = dir_.file("records");
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
};

// Each line sends one request, whose filter names what the words name.
TEST_F(ShowPeer, ShowWordsSendOneFilteredRequest) {
    const struct {
        const char *line;
        const char *operation;
        std::vector<const char *> in;
        std::vector<const char *> out;
    } cases[] = {
        {"show ifs eth0", "<get", {"<ifs xmlns=\"urn:example:show\">", "<name>eth0</name>"}, {"<get-config"}},
        {"show ifs *", "<get", {"<ifs xmlns=\"urn:example:show\"/>"}, {"<name>"}},
        {"show system hostname", "<get", {"<system xmlns=\"urn:example:show\">", "<hostname/>"}, {"uptime"}},
        {"show running system hostname", "<get-config", {"<running/>", "<hostname/>"}, {}},
        {"show running", "<get-config", {"<running/>"}, {"<filter"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const LineResult r = run(c.line);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.sent, 1u);
        const std::string request = last_request();
        EXPECT_NE(request.find(c.operation), std::string::npos) << request;
        for (const char *text : c.in) {
            EXPECT_NE(request.find(text), std::string::npos) << text << " in " << request;
        }
        for (const char *text : c.out) {
            EXPECT_EQ(request.find(text), std::string::npos) << text << " in " << request;
        }
    }
}

// A refused line sends nothing and says why.
TEST_F(ShowPeer, RefusedLinesSendNothing) {
    set("$$match-names = one-nocase");
    const struct {
        const char *line;
        status_t status;
        const char *message;
    } cases[] = {
        {"show running system uptime", ERR_INVALID_VALUE,
         "\nError: datastire does not contain any non-config data\n"},
        // "s" names both speed and stats: no request can pick one for the user.
        {"show ifs eth0 s", ERR_MULTIPLE_MATCHES_FOUND, "\nError: multiple matches found"},
        {"show nosuch", ERR_UNKNOWN_OBJECT, "\nError: unknown object"},
        {"show ifs eth0 descr extra", ERR_UNKNOWN_OBJECT, "\nError: unknown object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string before = last_request();
        const LineResult r = run(c.line);
        EXPECT_EQ(r.status, c.status) << r.why << r.log;
        EXPECT_EQ(r.sent, 0u);
        EXPECT_EQ(last_request(), before);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

// Completion reads the same path without building anything: where the cursor stands, the
// datastore word, and a name that matches several children keeps the value-token flag.
TEST_F(ShowPeer, CompletionParsesThePathWithoutSending) {
    set("$$match-names = one-nocase");
    const struct {
        const char *line;
        status_t status;
        const char *cur;    // the current object's name
        const char *value;  // the value object's name, or null
        bool value_token;
        uint32_t datastore;
    } cases[] = {
        {"show ifs eth0 s", NO_ERR, "ifs", "name", true, 0},
        {"show ifs eth0", NO_ERR, "ifs", "name", true, 0},
        {"show running system ", NO_ERR, "system", nullptr, false, 2},
        {"show system up", NO_ERR, "uptime", nullptr, false, 0},
        {"show nosuch", ERR_UNKNOWN_OBJECT, nullptr, nullptr, false, 0},
    };
    const uint32_t before = next_id();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto lock = api_lock();
        auto *record = static_cast<session_cb_t *>(session_.data()->mscb->engine_scb);
        show_tab_parse_t result{};
        EXPECT_EQ(show_parse_for_tab(session_cb_server_cb(record, TRUE), record,
                                     reinterpret_cast<const xmlChar *>(c.line), &result),
                  c.status);
        if (c.status != NO_ERR) {
            continue;
        }
        ASSERT_NE(result.cur_obj, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char *>(obj_get_name(result.cur_obj)), c.cur);
        if (c.value) {
            ASSERT_NE(result.value_obj, nullptr);
            EXPECT_STREQ(reinterpret_cast<const char *>(obj_get_name(result.value_obj)), c.value);
        }
        EXPECT_EQ(result.value_token != FALSE, c.value_token);
        EXPECT_EQ(result.datastore, c.datastore);
    }
    EXPECT_EQ(next_id(), before);
}

// The list's reply as a table: labels from the names, cells cut on a character at colsize 20,
// numbers right-aligned, "-" for a missing cell, a column no entry has dropped, control
// characters as '?'; every line as wide as the rule.
TEST_F(ShowPeer, AListReplyPrintsAsATable) {
    set("$$show-table-max-colsize = 20");
    const LineResult r = run("show ifs");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    ASSERT_EQ(r.sent, 1u);
    const std::string expected =
        "\n                                         OPER                "
        "\n                                    RX   STATE         IN    "
        "\nNAME UP  SPEED DESCR                PKTS DETAIL        ERRORS"
        "\n-------------------------------------------------------------"
        "\neth0 set fast  abcdefghijklmnopqrs* 1234 up                 7"
        "\neth1 -   -     lan                     5 down-by-admin -     "
        "\neth2 -   -     ééééééééééééééééééé* -    -             -     "
        "\neth3 -   -     tab?here             -    -             -     "
        "\n";
    EXPECT_NE(r.log.find(expected), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("NOTE"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("MTU"), std::string::npos) << "a <get> table shows state leaves: " << r.log;
}

// The line's pipe acts on the table the reply prints: its rows pass the filter as grep -F would
// pass the unpiped table's lines.
TEST_F(ShowPeer, APipeActsOnTheTable) {
    set("$$show-table-max-colsize = 20");
    const LineResult plain = run("show ifs");
    ASSERT_EQ(plain.status, NO_ERR) << plain.why << plain.log;
    const auto kept = [](const std::string &log, const std::string &part, bool keep) {
        std::vector<std::string> lines;
        for (const std::string &line : table_lines(log)) {
            if (!line.empty() && (line.find(part) != std::string::npos) == keep) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    ASSERT_EQ(kept(plain.log, "eth", true).size(), 4u) << plain.log;
    const struct {
        const char *pipe;
        const char *part;
        bool keep;
    } cases[] = {{"include eth1", "eth1", true}, {"exclude eth", "eth", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        const LineResult r = run(std::string("show ifs | ") + c.pipe);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.sent, 1u);
        EXPECT_EQ(kept(r.log, "", true), kept(plain.log, c.part, c.keep)) << r.log;
    }
}

// Whether a table prints, by the force setting: a list whose only other child is a list prints
// its keys unless forcing is off; 30 columns need 119 of 80 columns unless forced by width.
TEST_F(ShowPeer, TheForceSettingDecidesSkippedAndWideTables) {
    const struct {
        const char *force;
        const char *line;
        const char *table;  // null: none
    } cases[] = {
        {"off", "show ports", nullptr},
        {"skipped", "show ports", "\nID\n---\n 1\n 2\n"},
        {"skipped", "show wide", nullptr},
        {"width", "show wide", "\nc01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.force) + ": " + c.line);
        set(std::string("$$show-table-force = ") + c.force);
        const LineResult r = run(c.line);
        ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_EQ(r.sent, 1u);
        if (!c.table) {
            EXPECT_EQ(r.log.find("\n---"), std::string::npos) << r.log;
        } else if (std::string(c.table) == "\nc01") {
            // Thirty columns of width 3 and their separators.
            const std::string rule = "\n" + std::string(30 * 3 + 29, '-') + "\n";
            EXPECT_NE(r.log.find(rule), std::string::npos) << r.log;
            EXPECT_NE(r.log.find("\nC01 C02 C03"), std::string::npos) << r.log;
        } else {
            EXPECT_NE(r.log.find(c.table), std::string::npos) << r.log;
        }
    }
}

// A 300-byte name is cut to the column width for its label: the header, the rule and the rows
// keep one width, UTF-8 cells counted by characters.
TEST_F(ShowPeer, ALongNameAndUtf8CellsKeepTheWidths) {
    const LineResult r = run("show longs");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    const std::vector<std::string> lines = table_lines(r.log);
    ASSERT_GE(lines.size(), 4u) << r.log;
    // The key K (width 3) and the 30-character label: 3 + 1 + 30.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(chars(lines[i]), 34u) << "line " << i << ": '" << lines[i] << "'";
    }
    EXPECT_NE(r.log.find("\nK   " + std::string(30, 'A')), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("\none ü-value"), std::string::npos) << r.log;
}

// What a report must and must not print for a line.
struct ReportCase {
    const char *line;
    status_t status;
    std::vector<std::string> in;
    std::vector<std::string> out;
};

void expect_report(const ReportCase &c, status_t status, const std::string &log) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(status, c.status) << log;
    for (const std::string &text : c.in) {
        EXPECT_NE(log.find(text), std::string::npos) << "'" << text << "' in " << log;
    }
    for (const std::string &text : c.out) {
        EXPECT_EQ(log.find(text), std::string::npos) << "'" << text << "' in " << log;
    }
}

// The names of a yanglint tree: every node with its depth, choices and cases by their names.
struct TreeNode {
    size_t depth;
    std::string name;
};
std::vector<TreeNode> tree_nodes(const std::string &tree) {
    std::vector<TreeNode> nodes;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("+--");
        if (at == std::string::npos) {
            continue;
        }
        std::string rest = line.substr(at + 3);
        if (rest.rfind("rw ", 0) == 0 || rest.rfind("ro ", 0) == 0) {
            rest = rest.substr(3);
        }
        std::string name = rest.substr(0, rest.find_first_of(" *?!["));
        if (name.rfind(":(", 0) == 0) {
            name = name.substr(1);
        }
        if (!name.empty() && name.front() == '(') {
            name = name.substr(1, name.find(')') - 1);
        }
        nodes.push_back({at, name});
    }
    return nodes;
}

// The names a listing printed, one per "\n   " line (the last path step of an identifier).
std::set<std::string> listed_names(const std::string &log) {
    std::set<std::string> names;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("   ", 0) != 0) {
            continue;
        }
        line = line.substr(line.find_last_of(" /:") + 1);
        names.insert(line);
    }
    return names;
}

// The connected-sessions report: the count and the session line; full shows the profile with
// the stored password masked, brief no session line.
TEST_F(ShowPeer, ConnectedSessionsNeverShowThePassword) {
    set("$$show-builtin = true");
    const ReportCase cases[] = {
        {"show connected",
         NO_ERR,
         {"\n1 session connected:\n", "\nSession '", "server: 127.0.0.1"},
         {"user:"}},
        {"show connected full",
         NO_ERR,
         {"   password: ****", "\n   user: tester", "\n   port: "},
         {PASSWORD}},
        {"show connected brief", NO_ERR, {"\n1 session connected:\n"}, {"Session '"}},
    };
    for (const auto &c : cases) {
        const LineResult r = run(c.line, LOG_DEBUG_INFO);
        expect_report(c, r.status, r.log);
        EXPECT_EQ(r.sent, 0u);
    }
}

// The built-in reports come first: a report's name sends nothing; a line they refuse still
// becomes a data request while show-data is on, and an error once it is off.
TEST_F(ShowPeer, TheBuiltInReportsComeBeforeTheDataForm) {
    set("$$show-builtin = true");
    const ReportCase cases[] = {
        {"show objects brief", NO_ERR, {"\nsystem", "\nifs", "\ndeep"}, {}},
        {"show modules brief", NO_ERR, {"\n  sht"}, {}},
        {"show module=sht brief", NO_ERR, {"sht"}, {"not loaded"}},
        {"show diff", NO_ERR, {"\nOnly available in config mode.\n"}, {}},
        {"show edit", NO_ERR, {"\nOnly available in config mode.\n"}, {}},
        {"show session brief", NO_ERR, {}, {"No session available"}},
    };
    for (const auto &c : cases) {
        const LineResult r = run(c.line, LOG_DEBUG_INFO);
        expect_report(c, r.status, r.log);
        EXPECT_EQ(r.sent, 0u) << c.line;
    }
    LineResult r = run("show ifs eth0");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(r.sent, 1u);
    EXPECT_NE(last_request().find("<name>eth0</name>"), std::string::npos) << last_request();
    EXPECT_EQ(r.log.find("Error"), std::string::npos) << "the parse is quiet: " << r.log;
    set("$$show-data = false");
    r = run("show ifs eth0");
    EXPECT_NE(r.status, NO_ERR);
    EXPECT_EQ(r.sent, 0u);
    EXPECT_NE(r.log.find("\nError"), std::string::npos) << r.log;
}

// Configure mode: diff without edits says so; a pending edit is shown (with no running copy there
// is nothing to set beside it), a "no" line as what it would remove. Nothing is sent.
TEST_F(ShowPeer, DiffAndEditsInConfigureMode) {
    set("$$show-builtin = true");
    set("$$config-edit-mode = manual");
    set("config term");
    LineResult r = run("do show diff", LOG_DEBUG_INFO);
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\nNo edits found.\n"), std::string::npos) << r.log;
    set("system hostname beta");
    r = run("do show edit", LOG_DEBUG_INFO);
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("beta"), std::string::npos) << r.log;
    r = run("do show diff", LOG_DEBUG_INFO);
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("beta"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Edited to remove:"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Configured:"), std::string::npos) << r.log;
    EXPECT_EQ(r.sent, 0u);
    (void)run("exit");
    (void)run("exit");

    set("config term");
    set("no system hostname");
    r = run("do show diff", LOG_DEBUG_INFO);
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\nEdited to remove:"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Edited to add:"), std::string::npos) << r.log;
    EXPECT_EQ(r.sent, 0u);
    (void)run("exit");
    (void)run("exit");
}

// Beside the copy of running that show running fetched, the first pending edit decides the
// diff's form: an edit of a node the copy holds is a merge shown beside that node as configured;
// a node the copy lacks is an add; a removal shows what it removes, beside the node when the copy
// holds it. Nothing is sent.
TEST_F(ShowPeer, TheDiffSetsTheEditsBesideTheRunningCopy) {
    set("$$show-builtin = true");
    set("$$config-edit-mode = manual");
    const LineResult fetched = run("show running");
    ASSERT_EQ(fetched.status, NO_ERR) << fetched.why << fetched.log;
    ASSERT_EQ(fetched.sent, 1u);
    const struct {
        std::vector<const char *> lines;
        const char *diff;
        std::vector<const char *> out;
    } cases[] = {
        {{"system", "hostname beta"},
         "\nEdited to merge:\nsystem {\n  hostname beta\n}\n\nConfigured:\nsystem {\n  hostname edge-1\n}",
         {"Edited to add:", "Edited to remove:"}},
        {{"ifs eth9", "mtu 9000"},
         "\nEdited to add:\nifs  eth9 {\n  name eth9\n  mtu 9000\n}\n",
         {"Configured:", "edge-1"}},
        {{"system", "no hostname"},
         "\nEdited to remove:\nsystem {\n  hostname \n}\n\nConfigured:\nsystem {\n  hostname edge-1\n}",
         {"Edited to merge:"}},
        // A removal of what the copy does not hold, with and without a working tree left.
        {{"ifs eth0", "no mtu"},
         "\nEdited to remove:\nifs  eth0 {\n  name eth0\n  mtu 0\n}\n",
         {"Configured:"}},
        {{"no ifs eth0"}, "\nEdited to remove:\nifs  eth0 {\n  name eth0\n}\n", {"Configured:"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.back());
        set("config term");
        for (const char *line : c.lines) {
            set(line);
        }
        const LineResult r = run("do show diff", LOG_DEBUG_INFO);
        EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_NE(r.log.find(c.diff), std::string::npos) << r.log;
        for (const char *text : c.out) {
            EXPECT_EQ(r.log.find(text), std::string::npos) << text << " in " << r.log;
        }
        EXPECT_EQ(r.sent, 0u);
        leave_config();
    }
}

// In the document display modes the reports' values reach the log as documents, where the text
// forms go: the copy, a selection from it (JSON yanglint takes as the module's data), a variable
// on its name's line, the diff's edits and the configured node.
TEST_F(ShowPeer, DocumentDisplayModesPrintTheReportsToTheLog) {
    set("$$show-builtin = true");
    set("$$config-edit-mode = manual");
    ASSERT_EQ(run("show running").sent, 1u);
    const struct {
        const char *mode;
        const char *line;
        const char *text;
    } cases[] = {
        {"json", "show running",
         "\n{\n  \"riro-vazaduv:data\": {\n    \"sht:system\": {\n      \"hostname\":\"edge-1\"\n    }\n  "
         "}\n}\n"},
        {"json", "show running select=/system/hostname", "\n{\n  \"sht:hostname\":\"edge-1\"\n}\n"},
        {"json", "show var=indent", "\n   indent: {\n    \"tesk-qmx:indent\":\"2\"\n  }"},
        {"xml", "show running",
         "\n<data xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n  <system xmlns=\"urn:example:show\">\n"
         "    <hostname>edge-1</hostname>\n  </system>\n</data>\n"},
        {"xml", "show running select=/system/hostname",
         "\n<hostname xmlns=\"urn:example:show\">edge-1</hostname>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ": " + c.line);
        set(std::string("$$display-mode = ") + c.mode);
        const LineResult r = run(c.line, LOG_DEBUG_INFO);
        EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
        EXPECT_NE(r.log.find(c.text), std::string::npos) << r.log;
        EXPECT_EQ(r.sent, 0u);
    }

    set("$$display-mode = json");
    LineResult r = run("show running select=/system", LOG_DEBUG_INFO);
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    const size_t open = r.log.find("\n{");
    const size_t close = r.log.rfind('}');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && close > open) << r.log;
    tesk_test::write_file(dir_.file("system.json"), r.log.substr(open + 1, close - open));
    const auto lint = tesk_test::run_program_output(
        {"yanglint", "-t", "config", module_, dir_.file("system.json")}, std::chrono::seconds(60));
    ASSERT_TRUE(lint && lint->status == 0)
        << (lint ? lint->out : std::string("yanglint did not run")) << r.log;

    set("config term");
    set("system");
    set("hostname beta");
    r = run("do show diff", LOG_DEBUG_INFO);
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\nEdited to merge:\n{\n  \"sht:system\": {\n    \"hostname\":\"beta\"\n  }\n}\n\n\n"
                         "Configured:\n{\n  \"sht:system\": {\n    \"hostname\":\"edge-1\"\n  }\n}\n"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.sent, 0u);
    leave_config();
}

// With a copy of the running configuration the report prints it, or the nodes select picks
// from it, and sends nothing; without one select is refused; a selection that is no node set
// fails.
TEST_F(ShowPeer, TheRunningReportPrintsTheCopyAndItsSelection) {
    set("$$show-builtin = true");
    LineResult r = run("show running select=/system");
    EXPECT_EQ(r.status, ERR_OPERATION_FAILED);
    EXPECT_NE(
        r.log.find("\nError: No running config available. The $$autoconfig variable is set to 'false'.\n"),
        std::string::npos)
        << r.log;
    EXPECT_EQ(r.sent, 0u);

    Session::reply_t *reply = nullptr;
    const auto [status, why] =
        failure_of([&] { reply = session_.rawCommandAndReply(xstring("get-config source=running")); });
    ASSERT_EQ(status, NO_ERR) << why;
    ASSERT_TRUE(reply && reply->value);
    {
        auto lock = api_lock();
        val_value_t *data = reply->value;
        if (xml_strcmp(data->name, reinterpret_cast<const xmlChar *>("data")) != 0) {
            data = val_find_child(data, nullptr, reinterpret_cast<const xmlChar *>("data"));
        }
        ASSERT_NE(data, nullptr);
        auto *record = static_cast<session_cb_t *>(session_.data()->mscb->engine_scb);
        val_free_value(record->config_tree);
        record->config_tree = val_clone(data);
        ASSERT_NE(record->config_tree, nullptr);
    }
    Session::freeReply(reply);

    const ReportCase cases[] = {
        {"show running", NO_ERR, {"edge-1"}, {}},
        {"show running select=/system/hostname", NO_ERR, {"edge-1"}, {}},
        {"show running select=/nosuch", NO_ERR, {}, {"edge-1"}},
        {"show running select=count(/system)", ERR_OPERATION_FAILED, {"\nError: show running failed ("}, {}},
    };
    for (const auto &c : cases) {
        r = run(c.line, LOG_DEBUG_INFO);
        expect_report(c, r.status, r.log);
        EXPECT_EQ(r.sent, 0u) << c.line;
    }
}

// Before any copy exists the running report asks for it with one <get-config>, and the reply
// prints it as the line's reply; the copy is kept, so the next reports read it and send nothing.
TEST_F(ShowPeer, TheRunningReportFetchesTheCopyFirst) {
    set("$$show-builtin = true");
    LineResult r = run("show running", LOG_DEBUG_INFO);
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(r.sent, 1u);
    const std::string request = last_request();
    EXPECT_NE(request.find("<get-config"), std::string::npos) << request;
    EXPECT_NE(request.find("<running/>"), std::string::npos) << request;
    EXPECT_NE(r.reply.find("edge-1\n"), std::string::npos) << r.reply << r.log;
    EXPECT_NE(r.text.find("hostname edge-1"), std::string::npos) << r.text;
    {
        auto lock = api_lock();
        const auto *record = static_cast<session_cb_t *>(session_.data()->mscb->engine_scb);
        ASSERT_NE(record->config_tree, nullptr);
        EXPECT_EQ(record->print_next_data, FALSE);
        EXPECT_EQ(record->command_mode, CMD_MODE_NORMAL);
    }
    const ReportCase cases[] = {
        {"show running", NO_ERR, {"edge-1"}, {}},
        {"show running select=/system/hostname", NO_ERR, {"edge-1"}, {"No running config"}},
    };
    for (const auto &c : cases) {
        r = run(c.line, LOG_DEBUG_INFO);
        expect_report(c, r.status, r.log);
        EXPECT_EQ(r.sent, 0u) << c.line;
        EXPECT_TRUE(r.reply.empty()) << r.reply;
    }
    // The next data reply is the user's own again: printed only as the line's reply.
    r = run("get-config source=running", LOG_DEBUG_INFO);
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(r.sent, 1u);
    EXPECT_NE(r.reply.find("edge-1\n"), std::string::npos) << r.reply;
    EXPECT_EQ(r.log.find("edge-1"), std::string::npos) << r.log;
}

// list objects names the top-level nodes yanglint's tree shows, and list oids full every node
// of it; brief stops at level 3 (a choice and a case count as levels); an unsupported module
// lists nothing.
TEST_F(ShowPeer, ListingsShowTheNodesOfYanglintsTree) {
    const auto tree =
        tesk_test::run_program_output({"yanglint", "-f", "tree", module_}, std::chrono::seconds(60));
    ASSERT_TRUE(tree && tree->status == 0) << (tree ? tree->out : std::string("yanglint did not run"));
    std::set<std::string> top;
    std::set<std::string> all;
    for (const TreeNode &node : tree_nodes(tree->out)) {
        all.insert(node.name);
        if (node.depth == 2) {
            top.insert(node.name);
        }
    }
    ASSERT_TRUE(top.count("deep")) << tree->out;
    LineResult r = run("list objects module=sht");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(listed_names(r.log), top) << r.log;
    EXPECT_NE(r.log.find("\n   sht:system"), std::string::npos) << r.log;
    r = run("list oids full module=sht");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(listed_names(r.log), all) << r.log << "\n" << tree->out;
    EXPECT_NE(r.log.find("\n   container /deep"), std::string::npos) << r.log;

    r = run("list oids brief module=sht");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\n   /deep/l2/pick"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("\n   /ifs/stats/in_errors"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("/deep/l2/pick/one"), std::string::npos) << r.log;

    r = run("list commands brief");
    ASSERT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_NE(r.log.find("\nServer Commands:"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("\n   get-config\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("\n   config\n"), std::string::npos) << "a session runs it: " << r.log;

    {
        auto lock = api_lock();
        qmx_module_t *mod = qmx_find_module(reinterpret_cast<const xmlChar *>("sht"), nullptr);
        ASSERT_NE(mod, nullptr);
        mod->supported = FALSE;
    }
    r = run("list objects module=sht");
    EXPECT_EQ(r.status, NO_ERR) << r.why << r.log;
    EXPECT_EQ(r.log.find("system"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("No objects"), std::string::npos) << r.log;
    r = run("list objects module=nope");
    EXPECT_EQ(r.status, ERR_NOT_FOUND);
    EXPECT_NE(r.log.find("\nError: no module found named 'nope'"), std::string::npos) << r.log;
}

// An engine without any connected session, started with a password among its parameters.
class ShowEngine : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<tesk_test::EnvGuard>("HOME", dir_.str().c_str());
        modpath_ = std::make_unique<tesk_test::EnvGuard>(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
        static char prog[] = "prog";
        static char password[] = "--password=pw9";
        static char *argv[] = {prog, password, nullptr};
        api_ = std::make_unique<tesk::YangAPI>(2, argv, 1);
        lock_ = tesk::YangAPI::api_lock();
        // Reports go to the log, where the test reads them, as in a batch run.
        get_quarn_vars()->batch_mode = TRUE;
        server_ = get_default_server_cb();
        ASSERT_NE(server_, nullptr);
        session_ = server_->cur_session;
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override {
        get_quarn_vars()->batch_mode = FALSE;
        lock_ = api_lock_t();
        api_.reset();
    }
    status_t run_line(const std::string &text, std::string *log) {
        LogCapture capture(LOG_DEBUG_INFO);
        std::string line = text;
        const status_t res = quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(line.data()), 1);
        *log = capture.text();
        return res;
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EnvGuard> home_;
    std::unique_ptr<tesk_test::EnvGuard> modpath_;
    std::unique_ptr<tesk::YangAPI> api_;
    api_lock_t lock_;
    server_cb_t *server_ = nullptr;
    session_cb_t *session_ = nullptr;
};

// Every report of an engine with no session: what it prints, and the status of those that need
// one.
TEST_F(ShowEngine, ReportsWithoutASession) {
    std::string log;
    ASSERT_EQ(run_line("$$show-builtin = true", &log), NO_ERR) << log;
    ASSERT_EQ(run_line("$$term-length = 30", &log), NO_ERR) << log;
    const ReportCase cases[] = {
        {"show version", NO_ERR, {"\nravav-evu version 21.10-win-THD (25.11.1)\n"}, {}},
        {"show terminal", NO_ERR, {"\nTerminal:\n  length: 30\n"}, {}},
        {"show connected", NO_ERR, {"\nNo sessions connected\n"}, {"session connected"}},
        {"show session",
         ERR_OPERATION_FAILED,
         {"\nError: No session available. Not connected to any server.\n"},
         {}},
        {"show subscriptions",
         ERR_OPERATION_FAILED,
         {"\nError: No session available. Not connected to any server.\n"},
         {}},
        {"show server-commands", NO_ERR, {"\nWarning: server is not connected."}, {}},
        {"show running", NO_ERR, {"\nNo sessions connected\n"}, {}},
        {"show diff", NO_ERR, {"\nNo sessions connected\n"}, {}},
        {"show var=nope", ERR_DEFINITION_NOT_FOUND, {"\nVariable 'nope' not found"}, {}},
        {"show session-vars", NO_ERR, {"\nNo session vars for the default session\n"}, {}},
        {"show group-vars=g1", NO_ERR, {"\nNo group found for name 'g1'\n"}, {}},
        {"show cli", NO_ERR, {"\nCLI Variables\n", "****"}, {"pw9"}},
        {"show vars brief",
         NO_ERR,
         {"\nRead-only environment variables\n", "\nRead-write system variables\n",
          "\nNo global variables\n"},
         {"CLI Variables"}},
        {"show module=nope", ERR_NOT_FOUND, {"\nravav-evu: module (nope) not loaded"}, {}},
        {"show", ERR_NOT_FOUND, {}, {}},
        {"list objects module=nope", ERR_NOT_FOUND, {"\nError: no module found named 'nope'"}, {}},
    };
    for (const auto &c : cases) {
        const status_t res = run_line(c.line, &log);
        expect_report(c, res, log);
    }
    ASSERT_EQ(run_line("show vars", &log), NO_ERR) << log;
    // The report begins with the start-up parameters (after the engine's echo of the line).
    const size_t cli = log.find("\nCLI Variables\n");
    ASSERT_NE(cli, std::string::npos) << log;
    const size_t echo = log.find("show vars") + std::string("show vars").size();
    EXPECT_EQ(log.substr(echo, cli - echo).find_first_not_of('\n'), std::string::npos) << log;
    EXPECT_LT(cli, log.find("\nRead-only environment variables\n")) << log;
    EXPECT_EQ(log.find("pw9"), std::string::npos) << log;
}

// Without a server only the local commands that run without a session are listed.
TEST_F(ShowEngine, ListCommandsWithoutAServerShowsTheLocalOnes) {
    std::string log;
    ASSERT_EQ(run_line("list commands brief", &log), NO_ERR) << log;
    EXPECT_EQ(log.find("Server Commands"), std::string::npos) << log;
    EXPECT_NE(log.find("\n\nLocal Commands:"), std::string::npos) << log;
    EXPECT_NE(log.find("\n   help\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n   connect\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n   config\n"), std::string::npos) << "config needs a session: " << log;
    EXPECT_EQ(log.find("\n   enable-password\n"), std::string::npos) << log;
}

// A raw show callback that takes the lines starting with "mine" and declines the rest.
status_t mine_only(server_cb_t *, session_cb_t *, const xmlChar *text, val_value_t *, void *cookie) {
    *static_cast<int *>(cookie) += 1;
    return std::string(reinterpret_cast<const char *>(text)).rfind("mine", 0) == 0 ? NO_ERR
                                                                                   : INFO_OPERATION_SKIPPED;
}

// While a raw callback may still take a line the built-in parse is quiet; the callback's
// refusal is reported as an unknown parameter, and a report's name never reaches it.
TEST_F(ShowEngine, ARawCallbackGetsTheLinesTheReportsRefuse) {
    std::string log;
    ASSERT_EQ(run_line("$$show-builtin = true", &log), NO_ERR) << log;
    int calls = 0;
    qrn_show_extern_set_raw_fn(mine_only, &calls);
    const ReportCase cases[] = {
        {"show mine please", NO_ERR, {}, {"Error"}},
        {"show nosuch", ERR_UNKNOWN_PARAMETER, {"\nError: unknown parameter"}, {"Error in the parameters"}},
        {"show terminal", NO_ERR, {"\nTerminal:\n"}, {"Error"}},
    };
    for (const auto &c : cases) {
        const status_t res = run_line(c.line, &log);
        expect_report(c, res, log);
    }
    qrn_show_extern_set_raw_fn(nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    const status_t res = run_line("show nosuch", &log);
    EXPECT_EQ(res, ERR_UNKNOWN_PARAMETER);
    EXPECT_NE(log.find("Error in the parameters"), std::string::npos) << "no fallback, no quiet: " << log;
}

// Without session modules the objects report walks the engine's module list: a module not
// marked supported is passed over and the walk goes on to the next.
TEST_F(ShowEngine, ObjectsWithoutSessionModulesPassOverUnsupportedOnes) {
    std::vector<std::pair<qmx_module_t *, std::string>> holders;  // a module and its first container
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
            if (mod->supported && obj_is_container(obj) && obj_is_data(obj)) {
                holders.emplace_back(mod, reinterpret_cast<const char *>(obj_get_name(obj)));
                break;
            }
        }
    }
    ASSERT_GE(holders.size(), 2u);
    std::string log;
    ASSERT_EQ(run_line("$$show-builtin = true", &log), NO_ERR) << log;
    ASSERT_EQ(run_line("show objects brief", &log), NO_ERR) << log;
    const std::string first = "\n" + holders.front().second + "\n";
    const std::string last = "\n" + holders.back().second + "\n";
    ASSERT_NE(log.find(first), std::string::npos) << log;
    ASSERT_NE(log.find(last), std::string::npos) << log;
    holders.front().first->supported = FALSE;
    ASSERT_EQ(run_line("show objects brief", &log), NO_ERR) << log;
    holders.front().first->supported = TRUE;
    EXPECT_EQ(log.find(first), std::string::npos) << log;
    EXPECT_NE(log.find(last), std::string::npos) << log;
}

// A global holding a container: brief names its type, the full report dumps its child.
TEST_F(ShowEngine, AContainerVariableInBriefShowsItsType) {
    val_value_t *box = xml_val_new_struct(reinterpret_cast<const xmlChar *>("box"), 0);
    ASSERT_NE(box, nullptr);
    val_add_child(xml_val_new_cstring(reinterpret_cast<const xmlChar *>("inner"), 0,
                                      reinterpret_cast<const xmlChar *>("seven")),
                  box);
    ASSERT_EQ(var_set_value(server_->runstack_context, reinterpret_cast<const xmlChar *>("cv"), 2,
                            VAR_TYP_GLOBAL, box),
              NO_ERR);
    std::string log;
    ASSERT_EQ(run_line("$$show-builtin = true", &log), NO_ERR) << log;
    ASSERT_EQ(run_line("show global=cv brief", &log), NO_ERR) << log;
    EXPECT_NE(log.find("(container)"), std::string::npos) << log;
    EXPECT_EQ(log.find("seven"), std::string::npos) << log;
    ASSERT_EQ(run_line("show globals", &log), NO_ERR) << log;
    EXPECT_NE(log.find("\nGlobal variables\n"), std::string::npos) << log;
    EXPECT_NE(log.find("seven"), std::string::npos) << log;
}

}  // namespace
