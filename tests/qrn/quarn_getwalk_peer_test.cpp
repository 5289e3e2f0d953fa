// get-walk as a user types it, against the NETCONF test peer over SSH: the peer offers
// derederid-uzaduro and answers its get-bulk requests with the pages of its --answer files in
// turn (the last page again after the others); every request it took is recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qrn/save_lock_fixture.h"
#include "quarn_vars.h"
#include "support/engine_log.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::SaveLockPeer;
using namespace std::chrono_literals;

constexpr const char *BULK_NS = "urn:teskworks:params:xml:ns:yang:derederid-uzaduro";
constexpr const char *TOP_NS = "urn:example:save-top";
constexpr const char *WALK_LINE = "get-walk list-target=/top count=1";
constexpr const char *COMPLETED = "\n\nget-walk has completed. \n";
constexpr const char *PROMPT = "Press Enter to continue, q to quit get-walk: ";

// One page: its entry and, unless it is the last, the keys it ended at.
std::string page(const std::string &entry, const std::string &keys) {
    std::string text = std::string("<bulk xmlns=\"") + BULK_NS + "\"><data><name xmlns=\"" + TOP_NS + "\">" +
                       entry + "</name></data>";
    if (!keys.empty()) {
        text += std::string("<last-keys><name xmlns=\"") + TOP_NS + "\">" + keys + "</name></last-keys>";
    }
    return text + "</bulk>";
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

class WalkPeer : public SaveLockPeer {
public:
    // A peer that offers get-bulk (with_module) and answers it with these pages in turn.
    void start_walk(const std::vector<std::string> &pages, bool with_module = true) {
        // The peer lists its modules in its YANG library, which autoload reads.
        std::vector<std::string> more{"--library"};
        if (with_module) {
            more.insert(
                more.end(),
                {"--module",
                 (tesk_test::source_root() / "netconf" / "modules" / "derederid-uzaduro.yang").string()});
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string file = dir_.file("page" + std::to_string(++pages_) + ".xml");
            tesk_test::write_file(file, pages[i]);
            more.insert(more.end(), {"--answer", "get-bulk=" + file});
        }
        start("writable", more);
    }
    // The get-bulk requests the peer took, in order.
    std::vector<std::string> bulk_requests() const {
        std::vector<std::string> out;
        for (const tesk_test::PeerRequest &r : requests()) {
            if (r.op == "get-bulk") {
                out.push_back(r.text);
            }
        }
        return out;
    }
    bool walk_ended() const {
        auto lock = api_lock();
        return record()->command_mode == CMD_MODE_NORMAL && !record()->getwalk_value &&
               !record()->getwalk_flag;
    }
    // Waits, with the API lock taken for each look (the log grows on the I/O thread), until the
    // log holds the text and the walk ended.
    bool wait_for(const LogCapture &log, const std::string &text, std::chrono::seconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                auto lock = api_lock();
                if (log.contains(text) && record()->command_mode == CMD_MODE_NORMAL) {
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    // Waits until the walk ended, its state gone.
    bool eventually_ended(std::chrono::seconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!walk_ended()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string log_text(const LogCapture &log) const {
        auto lock = api_lock();
        return log.text();
    }

    int pages_ = 0;
};

// Library mode runs in batch mode: the pages follow one another without a prompt, each request
// after the first naming the keys the page before it ended at.
TEST_F(WalkPeer, ThreePagesFollowEachOtherWithThePreviousLastKeys) {
    start_walk({page("a", "k1"), page("b", "k2"), page("c", "")});
    if (HasFatalFailure()) {
        return;
    }
    LogCapture log(LOG_DEBUG_INFO);
    testing::internal::CaptureStdout();
    const status_t res = run(WALK_LINE);
    const bool completed = wait_for(log, COMPLETED);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(res, NO_ERR);
    ASSERT_TRUE(completed) << log_text(log);
    EXPECT_EQ(count_of(log_text(log), COMPLETED), 1u);
    EXPECT_EQ(out.find(PROMPT), std::string::npos) << out;
    EXPECT_TRUE(walk_ended());

    const std::vector<std::string> sent = bulk_requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].find("last-keys"), std::string::npos) << sent[0];
    const char *carried[] = {"k1", "k2"};
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_NE(sent[i].find("last-keys"), std::string::npos) << sent[i];
        EXPECT_NE(sent[i].find(std::string(">") + carried[i - 1] + "<"), std::string::npos) << sent[i];
        EXPECT_EQ(count_of(sent[i], "last-keys>"), 2u) << "one last-keys, not one per page: " << sent[i];
        EXPECT_NE(sent[i].find("/top"), std::string::npos) << "the typed parameters stay: " << sent[i];
    }
}

// A server that answers the keys it was just sent would be asked for ever: the walk stops with
// a warning after the second page.
TEST_F(WalkPeer, AServerRepeatingTheLastKeysStopsTheWalk) {
    start_walk({page("a", "k1")});
    if (HasFatalFailure()) {
        return;
    }
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run(WALK_LINE), NO_ERR);
    const char *stopped = "\nWarning: get-walk stopped, server repeated last-keys\n";
    ASSERT_TRUE(wait_for(log, stopped)) << log_text(log);
    std::this_thread::sleep_for(300ms);  // a request sent after the stop would be recorded by now
    EXPECT_EQ(bulk_requests().size(), 2u);
    EXPECT_EQ(count_of(log_text(log), stopped), 1u);
    EXPECT_EQ(count_of(log_text(log), COMPLETED), 0u);
    EXPECT_TRUE(walk_ended());
}

// Standard input for the page prompt of an interactive engine, while the object lives.
class PromptInput {
public:
    explicit PromptInput(const std::string &typed) {
        int fds[2];
        saved_ = ::dup(0);
        if (saved_ < 0 || ::pipe(fds) != 0) {
            return;
        }
        ok_ = ::write(fds[1], typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        std::clearerr(stdin);
    }
    ~PromptInput() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
            std::clearerr(stdin);
        }
    }
    PromptInput(const PromptInput &) = delete;
    PromptInput &operator=(const PromptInput &) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Outside batch mode each page asks first: Enter goes on, q ends the walk without the completion
// line.
TEST_F(WalkPeer, AnInteractiveWalkAsksBeforeEachPageAndQEndsIt) {
    start_walk({page("a", "k1"), page("b", "k2"), page("c", "")});
    if (HasFatalFailure()) {
        return;
    }
    PromptInput input("\nq\n");
    ASSERT_TRUE(input.ok());
    {
        auto lock = api_lock();
        get_quarn_vars()->batch_mode = FALSE;
    }
    LogCapture log(LOG_DEBUG_INFO);
    testing::internal::CaptureStdout();
    const status_t res = run(WALK_LINE);
    const bool asked = eventually_ended();
    const std::string out = testing::internal::GetCapturedStdout();
    {
        auto lock = api_lock();
        get_quarn_vars()->batch_mode = TRUE;
    }
    ASSERT_EQ(res, NO_ERR);
    ASSERT_TRUE(asked);
    EXPECT_EQ(count_of(out, PROMPT), 2u) << out;
    EXPECT_EQ(bulk_requests().size(), 2u);
    EXPECT_EQ(count_of(log_text(log), COMPLETED), 0u);
}

// A page that comes back as an error ends the walk with its own warning.
TEST_F(WalkPeer, AnErrorPageEndsTheWalk) {
    start_walk({page("a", "k1"),
                "<rpc-error><error-type>application</error-type><error-tag>operation-failed</error-tag>"
                "<error-message>no more</error-message></rpc-error>"});
    if (HasFatalFailure()) {
        return;
    }
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(run(WALK_LINE), NO_ERR);
    ASSERT_TRUE(wait_for(log, "\nWarning: get_walk failed.\n")) << log_text(log);
    EXPECT_EQ(bulk_requests().size(), 2u);
    EXPECT_TRUE(walk_ended());
}

// Without derederid-uzaduro on the server nothing is sent.
TEST_F(WalkPeer, AServerWithoutGetBulkGetsNoRequest) {
    start_walk({page("a", "")}, false);
    if (HasFatalFailure()) {
        return;
    }
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(run(WALK_LINE), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(count_of(log_text(log), "\nWarning: get-bulk is not supported by the server.\n"), 1u)
        << log_text(log);
    EXPECT_TRUE(bulk_requests().empty());
    EXPECT_TRUE(walk_ended());
}

}  // namespace
