#pragma once
// The save and lock sequences as a user types them: a Session over SSH to the NETCONF test peer,
// started per case with the ietf-netconf features the case names, the engine's I/O thread
// running. The peer records every request it takes (the engine's and python3-ncclient's, which
// plays a second client: it reads a datastore, or holds or tries a lock).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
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
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"

namespace tesk_test {

inline constexpr const char *SAVE_LOCK_PASSWORD = "saveLock-Peer-3";

inline constexpr const char *SAVE_LOCK_MODULE = R"(module save-top {
  namespace "urn:example:save-top";
  prefix st;
  container top {
    leaf name { type string; }
  }
}
)";

// ncclient's connect, then the script's own lines.
inline std::string ncclient_script(const std::string &body) {
    return "import sys, time\nfrom ncclient import manager\nfrom ncclient.operations import RPCError\n"
           "with manager.connect(host='127.0.0.1', port=int(sys.argv[1]), username='tester', "
           "password=sys.argv[2], hostkey_verify=False, allow_agent=False, look_for_keys=False, "
           "timeout=20) as m:\n" +
           body;
}

// One request the peer took: its operation's name, the whole text, when it was written.
struct PeerRequest {
    std::string op;
    std::string text;
    std::chrono::nanoseconds when;
};

class SaveLockPeer : public ::testing::Test {
public:
    void SetUp() override {
        if (*NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        engine_ = std::make_unique<EngineHome>(dir_, true);
        ASSERT_TRUE(engine_->ok());
        write_file(module_, SAVE_LOCK_MODULE);
        write_file(dir_.file("config.xml"), "<top xmlns=\"urn:example:save-top\"><name>first</name></top>");
        auto lock = api_lock();
        qmx_module_t *mod = nullptr;
        ASSERT_EQ(qmxmod_load_module(X(module_.c_str()), nullptr, nullptr, &mod), NO_ERR);
    }
    void TearDown() override { stop(); }

    // A peer with these features (and more options) and a Session to it; the records of an
    // earlier peer go.
    void start(const std::string &features, const std::vector<std::string> &more = {}) {
        stop();
        ++round_;
        records_ = dir_.file("records" + std::to_string(round_));
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        std::vector<std::string> args{"--sessions", "8",     "--features", features,
                                      "--module",   module_, "--record",   records_};
        args.insert(args.end(), more.begin(), more.end());
        peer_ = std::make_unique<PeerSshEndpoint>(dir_, SAVE_LOCK_PASSWORD, args);
        ASSERT_NE(peer_->port(), 0);
        tesk::NetconfSessionFactory f(tesk::xstring("tester"), tesk::xstring("127.0.0.1"), peer_->port(),
                                      tesk::xstring("ssh"));
        f.password(tesk::xstring(SAVE_LOCK_PASSWORD));
        const auto [status, text] = api_test::failure_of([&] { session_ = tesk::Session(f); });
        ASSERT_EQ(status, NO_ERR) << text;
    }
    void stop() {
        session_ = tesk::Session();
        peer_.reset();
    }

    session_cb_t *record() const { return static_cast<session_cb_t *>(session_.data()->mscb->engine_scb); }

    // The line's status (0 when it succeeded); the reply's error flag and text when asked.
    status_t run(const std::string &line, bool *error_reply = nullptr, std::string *reply_text = nullptr) {
        tesk::Session::reply_t *reply = nullptr;
        const auto [status, text] =
            api_test::failure_of([&] { reply = session_.rawCommandAndReply(tesk::xstring(line)); });
        if (error_reply) {
            *error_reply = reply && reply->error;
        }
        if (reply_text) {
            *reply_text = reply && !reply->text.isNull() ? reply->text.str() : "";
        }
        tesk::Session::freeReply(reply);
        return status;
    }

    // The requests the peer took so far, in order.
    std::vector<PeerRequest> requests() const {
        std::vector<PeerRequest> out;
        for (int n = 1;; ++n) {
            const std::string file = records_ + "/" + std::to_string(n) + ".xml";
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) {
                break;
            }
            PeerRequest request{
                "", read_file(file),
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
            // The first element that is no declaration or comment names the operation.
            for (size_t pos = request.text.find('<'); pos != std::string::npos;
                 pos = request.text.find('<', pos + 1)) {
                if (request.text.compare(pos + 1, 1, "?") != 0 &&
                    request.text.compare(pos + 1, 1, "!") != 0) {
                    const size_t end = request.text.find_first_of(" />\n", pos + 1);
                    request.op = request.text.substr(pos + 1, end - pos - 1);
                    break;
                }
            }
            out.push_back(std::move(request));
        }
        return out;
    }
    std::vector<std::string> operations(const std::vector<std::string> &only) const {
        std::vector<std::string> out;
        for (const PeerRequest &r : requests()) {
            for (const std::string &op : only) {
                if (r.op == op) {
                    out.push_back(r.op);
                }
            }
        }
        return out;
    }

    // Runs an ncclient script with the peer's port and password and more arguments: its output,
    // or a note when it failed.
    std::string ncclient(const std::string &body, const std::vector<std::string> &args = {}) {
        const std::string script = dir_.file("nc" + std::to_string(++scripts_) + ".py");
        write_file(script, ncclient_script(body));
        std::vector<std::string> argv{*python_, script, std::to_string(peer_->port()), SAVE_LOCK_PASSWORD};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto out = run_program_output(argv, std::chrono::seconds(60));
        return out && out->status == 0 ? out->out : std::string("<ncclient failed>");
    }

    TempDir dir_;
    std::string module_ = dir_.file("save-top.yang");
    std::string records_;
    std::unique_ptr<EngineHome> engine_;
    std::unique_ptr<PeerSshEndpoint> peer_;
    tesk::Session session_;
    std::optional<std::string> python_ = ncclient_python();
    int round_ = 0;
    int scripts_ = 0;
};

// ncclient holding a datastore's lock from its start until the object goes.
class NcclientLockHolder {
public:
    NcclientLockHolder(SaveLockPeer &test, const std::string &datastore) {
        const std::string script = test.dir_.file("hold-" + datastore + ".py");
        const std::string flag = test.dir_.file("held-" + datastore);
        write_file(script, ncclient_script("    m.lock(sys.argv[3])\n"
                                           "    open(sys.argv[4], 'w').close()\n"
                                           "    sys.stdin.read()\n"
                                           "    m.unlock(sys.argv[3])\n"));
        int in[2];
        if (::pipe(in) != 0) {
            return;
        }
        const std::string port = std::to_string(test.peer_->port());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            ::execl(test.python_->c_str(), test.python_->c_str(), script.c_str(), port.c_str(),
                    SAVE_LOCK_PASSWORD, datastore.c_str(), flag.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
        for (int i = 0; pid_ > 0 && i < 600 && ::access(flag.c_str(), F_OK) != 0; ++i) {
            ::usleep(50000);
        }
        held_ = ::access(flag.c_str(), F_OK) == 0;
    }
    ~NcclientLockHolder() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (pid_ > 0) {
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
        }
    }
    NcclientLockHolder(const NcclientLockHolder &) = delete;
    NcclientLockHolder &operator=(const NcclientLockHolder &) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
};

}  // namespace tesk_test
