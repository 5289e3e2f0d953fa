// A pipe on a line that reads the device: the reply's data passes the line's filters and its
// redirect file, as typed on the engine's session connected to the NETCONF peer over SSH.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api-factory.h"
#include "api-session.h"
#include "mgr/api_test_util.h"
#include "mgr/engine_home.h"
#include "qmxmod_load.h"
#include "server_cb.h"
#include "session_cb.h"
#include "support/engine_log.h"
#include "support/netconf_peer_ssh.h"
#include "support/test_util.h"

namespace {

using api_test::failure_of;
using tesk::Session;
using tesk::xstring;
using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::TempDir;
using tesk_test::X;

const char *PASSWORD = "pipe-Peer-7";

const char *MODULE_PT = R"(module pt {
  yang-version 1.1;
  namespace "urn:example:pt";
  prefix pt;
  container ifs {
    list if {
      key name;
      leaf name { type string; }
      leaf mtu { type uint16; }
    }
  }
}
)";

const std::string CONFIG =
    "<ifs xmlns=\"urn:example:pt\">"
    "<if><name>eth0</name><mtu>1500</mtu></if>"
    "<if><name>lo</name><mtu>65535</mtu></if>"
    "<if><name>eth1</name><mtu>9000</mtu></if></ifs>";

// The lines after the echoed command line that hold the part (or, keep false, do not).
std::vector<std::string> lines_with(const std::string &text, const std::string &part, bool keep) {
    std::vector<std::string> lines;
    const size_t echo = text.find("sget /ifs");
    std::istringstream in(echo == std::string::npos ? text : text.substr(text.find('\n', echo) + 1));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && (line.find(part) != std::string::npos) == keep) {
            lines.push_back(line);
        }
    }
    return lines;
}

class PipePeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<tesk_test::EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        tesk_test::write_file(dir_.file("config.xml"), CONFIG);
        tesk_test::write_file(dir_.file("pt.yang"), MODULE_PT);
        {
            auto lock = tesk::YangAPI::api_lock();
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(dir_.file("pt.yang").c_str()), nullptr, nullptr, &mod), NO_ERR);
        }
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(dir_, PASSWORD, std::vector<std::string>{});
        ASSERT_NE(peer_->port(), 0);
        // The engine's own session prints its replies, as a user of the engine sees them; a
        // Session with a response file would take the reply's text instead.
        session_ = Session::defaultSession();
        const std::string connect = "connect server=127.0.0.1 user=tester password=" + std::string(PASSWORD) +
                                    " ncport=" + std::to_string(peer_->port());
        const auto [status, text] = failure_of([&] { session_.rawCommand(xstring(connect)); });
        ASSERT_EQ(status, NO_ERR) << text;
        // The connect report prints on a later pass; the lines' output is compared without it.
        ASSERT_TRUE(connected()) << "the connect did not finish";
        // Without the reply's header, whose message-id differs from line to line.
        const std::string set = run("$$show-headers = false");
        ASSERT_NE(set.find("System variable set"), std::string::npos) << set;
    }
    void TearDown() override {
        session_ = Session();
        peer_.reset();
        engine_.reset();
    }
    bool connected() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            {
                auto lock = tesk::YangAPI::api_lock();
                const session_cb_t *rec = find_session_cb(get_default_server_cb(), X("default"));
                if (rec && rec->connect_reported && session_cb_get_state(rec) == MGR_IO_ST_CONN_IDLE) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // What the line printed at the info level.
    std::string run(const std::string &line, status_t *res = nullptr) {
        LogCapture log(LOG_DEBUG_INFO);
        const auto [status, why] = failure_of([&] { session_.rawCommand(xstring(line)); });
        if (res) {
            *res = status;
        }
        return log.text();
    }

    TempDir dir_;
    std::unique_ptr<tesk_test::EngineHome> engine_;
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    Session session_;
};

TEST_F(PipePeer, TheReplyPassesTheLinesPipe) {
    const std::string plain = run("sget /ifs");
    ASSERT_FALSE(lines_with(plain, "eth", true).empty()) << plain;
    const struct {
        const char *pipe;
        bool keep;
    } cases[] = {{"include eth", true}, {"exclude eth", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        status_t res = ERR_INT_NULL_PTR;
        const std::string out = run(std::string("sget /ifs | ") + c.pipe, &res);
        EXPECT_EQ(res, NO_ERR);
        EXPECT_EQ(lines_with(out, "", true), lines_with(plain, "eth", c.keep)) << out;
    }
    const std::string file = dir_.file("ifs.txt");
    status_t res = ERR_INT_NULL_PTR;
    const std::string out = run("sget /ifs | redirect " + file, &res);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(out.find("eth0"), std::string::npos) << out;
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(lines_with(saved.str(), "", true), lines_with(plain, "", true));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
