// The show command's data form against the NETCONF test peer over SSH: the show words become
// one data request whose filter the peer records, and the reply to a list prints as a table.
// The test module is loaded with mgrload, as a user would; yanglint checks the peer's data
// against it first, so a table never comes from data the module would refuse.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "obj_access.h"
#include "quarn_show.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"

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

struct LineResult {
    status_t status = NO_ERR;
    std::string why;
    std::string log;
    uint32_t sent = 0;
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

}  // namespace
