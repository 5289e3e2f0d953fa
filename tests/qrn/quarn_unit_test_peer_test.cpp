// Test suites and test recording in the engine's own command loop (program mode 1 with
// arguments, batch mode, YangAPI::run until the run ends), against the NETCONF test peer over
// SSH: a suite's setup, tests and cleanup with the report in its log file, data steps checked
// against their record files (which yanglint validates) after python3-ncclient changed the
// data, error steps, must-pass, a peer that stops during a step, the YAML export read back by
// python3-yaml, and a recorded test. The command's refusals run on a started engine as typed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "mgr.h"
#include "mgr/engine_home.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_load.h"
#include "qrn/engine_fixture.h"
#include "qrn_run.h"
#include "quarn_unit_test.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/facade.h"
#include "support/ncclient.h"
#include "support/netconf_peer_ssh.h"
#include "support/run_program.h"
#include "support/test_util.h"
#include "val.h"
#include "var.h"

namespace {

using tesk_test::read_file;
using tesk_test::write_file;
using tesk_test::X;

const char *PASSWORD = "suite-Peer-5";

const char *MODULE = R"(module suite-top {
  namespace "urn:example:suite-top";
  prefix sut;
  container top {
    leaf name { type string; }
  }
  container box {
    presence "a probe";
    choice how {
      mandatory true;
      leaf only { type empty; }
    }
  }
}
)";

std::string config_with(const std::string &name) {
    return "<top xmlns=\"urn:example:suite-top\"><name>" + name + "</name></top>";
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++n;
    }
    return n;
}

uint32_t mode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Ends a run that outlives its deadline, so a fault fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                  fired_ = true;
                  mgr_request_shutdown();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

class SuitePeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (*tesk_test::NETCONF_PEER == '\0') {
            GTEST_SKIP() << "the NETCONF test peer was not built";
        }
        write_file(module_, MODULE);
        write_file(dir_.file("config.xml"), config_with("first"));
        write_file(refusal_,
                   "<rpc-error><error-type>protocol</error-type><error-tag>in-use</error-tag>"
                   "<error-severity>error</error-severity><error-app-tag>theirs</error-app-tag>"
                   "<error-message>held</error-message></rpc-error>");
        ASSERT_EQ(::mkdir(records_.c_str(), 0700), 0);
        peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
            dir_, PASSWORD,
            std::vector<std::string>{"--sessions", "8", "--features", "all", "--module", module_, "--record",
                                     records_, "--answer", "lock=" + refusal_});
        ASSERT_NE(peer_->port(), 0);
    }

    // The connect as two setup lines, the first continued by its trailing backslash.
    std::vector<std::string> connect_lines() const {
        return {"\"connect server=127.0.0.1 user=tester \\\\\"",
                "\"password=" + std::string(PASSWORD) + " ncport=" + std::to_string(peer_->port()) + "\""};
    }

    // Runs the engine in its command loop with these start-up parameters until it shuts down;
    // at_end looks at the engine before it goes.
    void run_engine(std::vector<std::string> args, const std::function<void()> &at_end = {}) {
        const tesk_test::EnvGuard home("HOME", dir_.str().c_str());
        const tesk_test::EnvGuard modpath(
            "DARAREZ_MODPATH", (tesk_test::source_root() / "netconf" / "modules").string().c_str());
        args.insert(args.begin(), {"prog", batch_ ? "--batch-mode=true" : "--batch-mode=false"});
        // A user's client logs at info; the facade alone would start quiet.
        args.emplace_back(debug_ ? "--log-level=debug" : "--log-level=info");
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::unique_ptr<tesk::YangAPI> api;
        const auto [status, text] = api_test_failure(
            [&] { api = std::make_unique<tesk::YangAPI>(static_cast<int>(args.size()), argv.data(), 1); });
        ASSERT_EQ(status, NO_ERR) << text;
        // The session API's tables, which a host installs with its first Session.
        (void)tesk::Session::defaultSession();
        {
            auto lock = tesk::YangAPI::api_lock();
            qmx_module_t *mod = nullptr;
            ASSERT_EQ(qmxmod_load_module(X(module_.c_str()), nullptr, nullptr, &mod), NO_ERR);
        }
        {
            Watchdog watchdog(std::chrono::seconds(90));
            tesk::YangAPI::run();
            EXPECT_FALSE(watchdog.fired()) << "the run did not end";
        }
        if (at_end) {
            auto lock = tesk::YangAPI::api_lock();
            at_end();
        }
        api.reset();
    }

    template <typename F>
    static std::pair<status_t, std::string> api_test_failure(F &&f) {
        try {
            f();
            return {NO_ERR, ""};
        } catch (const tesk::StatusFailure &e) {
            return {e.status(), e.what()};
        }
    }

    std::string record_dir() const { return dir_.file(".dararez/recordtest"); }

    // The suite file read at start-up and every suite run into the log by the start-up
    // command; the log's text.
    std::string run_suites(const std::string &suites, const std::function<void()> &at_end = {}) {
        write_file(suite_file_, suites);
        const std::string log = dir_.file("log" + std::to_string(++runs_) + ".txt");
        run_engine({"--test-suite-file=" + suite_file_, "--run-command=test-suite run-all log=" + log},
                   at_end);
        return read_file(log);
    }

    std::string ncclient(const std::string &body) {
        const std::string script = dir_.file("nc" + std::to_string(++runs_) + ".py");
        write_file(script,
                   "import sys\nfrom ncclient import manager\n"
                   "with manager.connect(host='127.0.0.1', port=int(sys.argv[1]), username='tester', "
                   "password=sys.argv[2], hostkey_verify=False, allow_agent=False, look_for_keys=False, "
                   "timeout=20) as m:\n" +
                       body);
        const auto out = tesk_test::run_program_output(
            {*python_, script, std::to_string(peer_->port()), PASSWORD}, std::chrono::seconds(60));
        return out && out->status == 0 ? out->out : std::string("<ncclient failed>");
    }

    tesk_test::TempDir dir_;
    std::string module_ = dir_.file("suite-top.yang");
    std::string refusal_ = dir_.file("refusal.xml");
    std::string records_ = dir_.file("records");
    std::string suite_file_ = dir_.file("suites.conf");
    std::unique_ptr<tesk_test::PeerSshEndpoint> peer_;
    std::optional<std::string> python_ = tesk_test::ncclient_python();
    int runs_ = 0;
    bool debug_ = false;
    bool batch_ = true;
};

// The suite's text: setup (a connect continued by a backslash line), then each test, then
// cleanup (a line with single quotes, run as stored).
std::string suite_text(const std::string &name, const std::vector<std::string> &setup,
                       const std::string &tests, const std::vector<std::string> &run_tests) {
    std::string text = "test-suites {\n  test-suite " + name + " {\n    setup {\n";
    for (const std::string &line : setup) {
        text += "      string " + line + "\n";
    }
    text += "    }\n    cleanup {\n      string \"$done = 'a b'\"\n    }\n";
    for (const std::string &t : run_tests) {
        text += "    run-test " + t + "\n";
    }
    return text + tests + "  }\n}\n";
}

std::string data_test(const std::string &name) {
    return "    test " + name +
           " {\n      step 1 {\n        command \"get-config source=running\"\n"
           "        result-type data\n      }\n    }\n";
}

TEST_F(SuitePeer, DataStepRecordsThenFailsOnceTheDataChanged) {
    if (!python_) {
        GTEST_SKIP() << "no python3 that imports ncclient";
    }
    const std::string suites = suite_text("s", connect_lines(), data_test("t1"), {"t1"});
    // At info level a running suite's own lines stay quiet: the step's messages are debug's.
    debug_ = true;
    std::string done;
    std::string log = run_suites(suites, [&] {
        const val_value_t *val = var_get_local(get_default_server_cb()->runstack_context, X("done"));
        done = val && val->v.str ? tesk_test::S(val->v.str) : "<none>";
    });
    // The cleanup line ran as stored: its quotes kept the blank inside the value.
    EXPECT_EQ(done, "a b");
    EXPECT_NE(log.find("\nNo existing recorded data of STEP '1'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Suite name: s [PASS]"), std::string::npos) << log;
    const std::string record = record_dir() + "/s_t1_1_record.xml";
    ASSERT_TRUE(std::filesystem::exists(record)) << log;
    EXPECT_EQ(mode_of(record), 0600u);
    // The reply's data, out of its <data> wrapper, is valid data of the peer's module.
    const std::string text = read_file(record);
    EXPECT_NE(text.find("first"), std::string::npos) << text;
    std::smatch inner;
    ASSERT_TRUE(std::regex_search(text, inner, std::regex("<top[\\s\\S]*</top>"))) << text;
    const std::string data = dir_.file("record-data.xml");
    write_file(data, inner.str());
    EXPECT_EQ(tesk_test::run_program({"yanglint", "-t", "config", module_, data}), 0) << inner.str();

    EXPECT_EQ(ncclient("    m.edit_config(target='running', config='<nc:config "
                       "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                       "<top xmlns=\"urn:example:suite-top\"><name>changed</name></top></nc:config>')\n"
                       "    print('ok')\n"),
              "ok\n");
    log = run_suites(suites);
    EXPECT_NE(log.find("\nValidate reply data failed at STEP '1'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Suite name: s [FAIL]"), std::string::npos) << log;
    EXPECT_NE(log.find("Step 1 in test s/t1 [FAIL]"), std::string::npos) << log;
    // The reference stays as recorded.
    EXPECT_NE(read_file(record).find("first"), std::string::npos);
}

// Setup, the tests in run-test order, cleanup; a failed must-pass test skips its dependant; an
// error step with the expected tag and another app-tag fails with what came.
TEST_F(SuitePeer, RunAllOrdersTestsAndJudgesMustPassAndErrorSteps) {
    const std::string tests =
        data_test("t0") +
        "    test t1 {\n      step 1 {\n        command \"get-config source=running\"\n        result-type "
        "ok\n"
        "      }\n    }\n"
        "    test t2 {\n      must-pass t1\n      step 1 {\n        command \"get-config source=running\"\n"
        "        result-type data\n      }\n    }\n"
        "    test t3 {\n      step 1 {\n        command \"lock target=running\"\n        result-type error\n"
        "        result-error-tag in-use\n        result-error-apptag mine\n      }\n    }\n";
    // run-all goes on with the next suite, on the session the first one's setup opened.
    std::string suites = suite_text("s2", connect_lines(), tests, {"t3", "t0", "t1", "t2"});
    suites.insert(suites.size() - 2, "  test-suite s2b {\n    run-test u\n" + data_test("u") + "  }\n");
    const std::string log = run_suites(suites);
    EXPECT_NE(log.find("Suite name: s2b [PASS]"), std::string::npos) << log;
    EXPECT_GT(log.find("Suite name: s2b [PASS]"), log.find("Suite name: s2 [FAIL]")) << log;
    EXPECT_TRUE(std::filesystem::exists(record_dir() + "/s2b_u_1_record.xml"));
    EXPECT_NE(log.find("\n(t2) will be skipped, its must_pass (t1) failed."), std::string::npos) << log;
    EXPECT_NE(log.find("Test name: s2/t2 [NOT RUN]"), std::string::npos) << log;
    EXPECT_NE(log.find("Test name: s2/t1 [FAIL]"), std::string::npos) << log;
    EXPECT_NE(log.find("Test name: s2/t0 [PASS]"), std::string::npos) << log;
    EXPECT_NE(log.find("\nerror-tag: in-use [PASS]"), std::string::npos) << log;
    EXPECT_NE(log.find("\nerror-app-tag: mine [FAIL: got theirs]"), std::string::npos) << log;
    EXPECT_NE(log.find("Suite name: s2 [FAIL]"), std::string::npos) << log;
    // The tests in run-test order (t3's lock before t0's get-config), then the cleanup line as
    // stored, quotes and all.
    std::vector<std::string> ops;
    for (int n = 1; std::filesystem::exists(records_ + "/" + std::to_string(n) + ".xml"); ++n) {
        const std::string t = read_file(records_ + "/" + std::to_string(n) + ".xml");
        ops.push_back(t.find("<lock") != std::string::npos         ? "lock"
                      : t.find("<get-config") != std::string::npos ? "get-config"
                                                                   : "");
    }
    const auto lock_at = std::find(ops.begin(), ops.end(), "lock");
    ASSERT_NE(lock_at, ops.end());
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "lock"), 1);
    EXPECT_EQ(std::count(lock_at, ops.end(), "get-config"), 3) << "t0 and t1 after t3, then s2b's u";
    EXPECT_EQ(count_of(log, "Suite name: s2 [FAIL]"), 1u) << log;
}

// The peer going away while a step waits for its reply ends the suite in error, 225.
TEST_F(SuitePeer, APeerStoppedDuringAStepEndsTheSuiteInError) {
    peer_.reset();
    peer_ = std::make_unique<tesk_test::PeerSshEndpoint>(
        dir_, PASSWORD,
        std::vector<std::string>{"--sessions", "8", "--features", "all", "--module", module_, "--delay",
                                 "3000"});
    ASSERT_NE(peer_->port(), 0);
    std::atomic<bool> stop{false};
    // The step's request is the engine's first get-config; the peer goes once it holds it.
    std::thread killer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            if (tesk::YangAPI::instanceOrNull()) {
                auto lock = tesk::YangAPI::api_lock();
                server_cb_t *cb = get_default_server_cb();
                if (cb && cb->test_run.state == QRN_TEST_STATE_RUNTEST && cb->test_run.waiting) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        peer_->stop();
    });
    status_t result = NO_ERR;
    uint32_t state = 0;
    const std::string log = run_suites(suite_text("s3", connect_lines(), data_test("t1"), {"t1"}), [&] {
        result = get_default_server_cb()->test_run.result;
        state = get_default_server_cb()->test_run.state;
    });
    stop = true;
    killer.join();
    EXPECT_EQ(result, ERR_NOT_FOUND) << log;
    EXPECT_EQ(state, QRN_TEST_STATE_ERROR) << log;
    EXPECT_NE(log.find("Suite name: s3 [ERROR]"), std::string::npos) << log;
}

// A step command that fails in the last test to run: the run goes on to the cleanup and ends,
// the session the setup started (and made current) is closed before the run's end, and the
// session the suite runs on stays open.
TEST_F(SuitePeer, AFailedLastTestClosesTheSessionsItsSetupStarted) {
    std::vector<std::string> setup = connect_lines();
    setup.insert(setup.end(), {"\"session-cfg save=s1\"", "\"start-session name=s1\""});
    const std::string tests =
        "    test t1 {\n      step 1 {\n        command nosuchcommand\n      }\n    }\n";
    bool s1_closing = false;
    bool s1_found = false;
    bool run_session_connected = false;
    uint32_t state = 0;
    const std::string log = run_suites(suite_text("sc", setup, tests, {"t1"}), [&] {
        server_cb_t *cb = get_default_server_cb();
        state = cb->test_run.state;
        session_cb_t *s1 = find_session_cb(cb, X("s1"));
        s1_found = s1 != nullptr;
        s1_closing = !s1 || !session_cb_connected(s1) || s1->close_session_sent;
        const session_cb_t *first = find_session_cb(cb, X("default"));
        run_session_connected = first && session_cb_connected(first) && !first->close_session_sent;
    });
    EXPECT_EQ(state, QRN_TEST_STATE_DONE) << log;
    EXPECT_NE(log.find("Suite name: sc [FAIL]"), std::string::npos) << log;
    EXPECT_TRUE(s1_found) << log;
    EXPECT_TRUE(s1_closing) << log;
    EXPECT_TRUE(run_session_connected) << log;
}

// The export read back by python3-yaml: commands with blanks, a double quote and a leading '#',
// result-type none as "any", steps without files as "~", error-info names as a sequence.
TEST_F(SuitePeer, ExportReadsBackInPythonYaml) {
    if (!python_) {
        GTEST_SKIP() << "no python3";
    }
    const std::string suites =
        "test-suites {\n  test-suite ex {\n    run-test t\n    test t {\n"
        "      step 1 {\n        command \"get-config source=running\"\n        result-type data\n      }\n"
        "      step 2 {\n        command \"$q = 'say \\\"hi\\\"' \\\\ x\"\n      }\n"
        "      step 3 {\n        command \"#note\"\n        result-type error\n"
        "        result-error-tag in-use\n        result-error-info bad-element\n"
        "        result-error-info session-id\n      }\n"
        "      step 4 {\n        command \"a\\tb ~\"\n      }\n"
        "      step 5 {\n        command \"select:\"\n      }\n"
        "    }\n  }\n}\n";
    write_file(suite_file_, suites);
    // Step 1's record file, with a line far longer than one read of it.
    const std::string long_line(3000, 'x');
    const std::string data =
        "<top xmlns=\"urn:example:suite-top\">\n  <name>" + long_line + "</name>\n</top>\n";
    std::filesystem::create_directories(record_dir());
    write_file(record_dir() + "/ex_t_1_record.xml", "<?xml version=\"1.0\"?>\n" + data);
    const std::string out = dir_.file("plan.yaml");
    run_engine({"--test-suite-file=" + suite_file_,
                "--run-command=test-suite export suite-name=ex export-file=" + out});
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(mode_of(out), 0600u);
    const std::string reader = dir_.file("read.py");
    write_file(reader,
               "import sys, yaml\n"
               "d = yaml.safe_load(open(sys.argv[1]))\n"
               "assert d['quarn-export']['suite'] == 'ex', d\n"
               "steps = d['tests'][0]['steps']\n"
               "assert steps[0]['result-data'] == open(sys.argv[2]).read(), steps[0]['result-data']\n"
               "for s in steps:\n"
               "    print(repr(s['command']), s['result-type'], s['request'],\n"
               "          s['result-data'] if s is not steps[0] else 'file', s['result-error-info'])\n");
    const std::string expected = dir_.file("expected.txt");
    write_file(expected, data);
    const auto read =
        tesk_test::run_program_output({*python_, reader, out, expected}, std::chrono::seconds(30));
    ASSERT_TRUE(read && read->status == 0) << read_file(out);
    EXPECT_EQ(read->out,
              "'get-config source=running' data None file None\n"
              "'$q = \\'say \"hi\"\\' \\\\ x' any None None None\n"
              "'#note' error None None ['bad-element', 'session-id']\n"
              "'a\\tb ~' any None None None\n"
              "'select:' any None None None\n")
        << read_file(out);
    // Without export-file the plan is "qrn_dararez_<suite>.yaml" in the working folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.str());
    run_engine({"--test-suite-file=" + suite_file_, "--run-command=test-suite export suite-name=ex"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(read_file(dir_.file("qrn_dararez_ex.yaml")), read_file(out));
}

// A recorded test: the start line and a run line are no steps, a password is "****", the data
// reply's record file is written, and the test joins the suite file.
TEST_F(SuitePeer, RecordingTurnsTypedLinesIntoSteps) {
    const std::string sub = dir_.file("sub.txt");
    write_file(sub, "$y = 1\n");
    const std::string script = dir_.file("record.txt");
    write_file(script, "connect server=127.0.0.1 user=tester password=" + std::string(PASSWORD) +
                           " ncport=" + std::to_string(peer_->port()) +
                           "\nrecord-test start suite-name=rs test-name=rt\nget-config source=running\n"
                           "user-cfg create=rec-user user-name=r password=Rec-Secret-3\nrun script=" +
                           sub + "\nrecord-test finish\nquit\n");
    const std::string log = dir_.file("record.log");
    run_engine({"--run-script=" + script, "--test-suite-file=" + suite_file_, "--log=" + log});
    const std::string said = read_file(log);
    EXPECT_NE(said.find("\nFinish recording: suite rs test rt\n"), std::string::npos) << said;
    ASSERT_TRUE(std::filesystem::exists(suite_file_)) << said;
    const std::string text = read_file(suite_file_);
    EXPECT_EQ(mode_of(suite_file_), 0600u);
    EXPECT_NE(text.find("test-suite  'rs'"), std::string::npos) << text;
    EXPECT_NE(text.find("step  '1'"), std::string::npos) << text;
    EXPECT_NE(text.find("step  '2'"), std::string::npos) << text;
    EXPECT_EQ(text.find("step  '3'"), std::string::npos) << "the run line and its script's assignment\n"
                                                         << text;
    EXPECT_NE(text.find("result-type 'data'"), std::string::npos) << text;
    EXPECT_NE(text.find("password=****"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rec-Secret-3"), std::string::npos) << text;
    EXPECT_EQ(said.find("Rec-Secret-3"), std::string::npos) << said;
    const std::string record = record_dir() + "/rs_rt_1_record.xml";
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(mode_of(record), 0600u);
}

// Outside batch mode an edit's content is filled in where the line leaves it short (the box's
// one flag, without a question): the recorded step is the command rebuilt from its parameters.
// An alias display, answered here without a server, is a step of response type none; the
// alias's definition has none.
TEST_F(SuitePeer, RecordingRebuildsFilledEditsAndKeepsLocalAnswers) {
    batch_ = false;
    const std::string script = dir_.file("fill.txt");
    write_file(script, "connect server=127.0.0.1 user=tester password=" + std::string(PASSWORD) +
                           " ncport=" + std::to_string(peer_->port()) +
                           "\nrecord-test start suite-name=fs test-name=ft\ncreate --target=/sut:box\n"
                           "alias shown=pwd\nalias shown\nrecord-test finish\nquit\n");
    const std::string log = dir_.file("fill.log");
    run_engine({"--run-script=" + script, "--test-suite-file=" + suite_file_, "--log=" + log});
    const std::string said = read_file(log);
    ASSERT_TRUE(std::filesystem::exists(suite_file_)) << said;
    const std::string text = read_file(suite_file_);
    const auto step = [&text](const std::string &name) {
        const size_t at = text.find("step  '" + name + "'");
        return at == std::string::npos ? std::string() : text.substr(at, text.find("step  '", at + 1) - at);
    };
    EXPECT_NE(step("1").find("command 'create target=/sut:box'"), std::string::npos) << text;
    EXPECT_NE(step("1").find("result-type 'ok'"), std::string::npos) << text;
    EXPECT_NE(step("2").find("alias shown=pwd"), std::string::npos) << text;
    EXPECT_EQ(step("2").find("result-type"), std::string::npos) << text;
    EXPECT_NE(step("3").find("command 'alias shown'"), std::string::npos) << text;
    EXPECT_NE(step("3").find("result-type 'none'"), std::string::npos) << text;
    EXPECT_EQ(step("4"), "") << text;
    // The peer got the box with the flag the filling set.
    bool filled = false;
    for (int n = 1; std::filesystem::exists(records_ + "/" + std::to_string(n) + ".xml"); ++n) {
        const std::string request = read_file(records_ + "/" + std::to_string(n) + ".xml");
        filled = filled ||
                 (request.find("<box") != std::string::npos && request.find("<only") != std::string::npos);
    }
    EXPECT_TRUE(filled);
}

// The command's refusals and the loader's checks on a started engine, as typed.
class SuiteCommand : public tesk_test::EngineTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_engine()); }
    void TearDown() override { stop_engine(); }
    status_t run(const std::string &line) {
        std::string text = line;
        return quarn_run_line(server_, session_, reinterpret_cast<xmlChar *>(text.data()), 0);
    }
    size_t loaded() const { return dlq_count(&server_->test_run.suiteQ); }
    std::string file(const std::string &name, const std::string &text) {
        const std::string path = dir_.file(name);
        write_file(path, text);
        return path;
    }
};

TEST_F(SuiteCommand, TheLoaderKeepsAllOrNothing) {
    const std::string good = file("good.conf",
                                  "test-suites {\n  test-suite a {\n    run-test t\n    test t {\n"
                                  "      step 1 {\n        command \"pwd\"\n      }\n    }\n  }\n}\n");
    const std::string victim = dir_.file("victim");
    write_file(victim, "keep");
    const struct {
        const char *what;
        std::string text;
        status_t status;
    } cases[] = {
        {"no run-test",
         "test-suites {\n  test-suite b {\n    test t {\n      step 1 {\n        command pwd\n"
         "      }\n    }\n  }\n}\n",
         ERR_MIN_ELEMENTS_NOT_REACHED},
        {"a name already loaded", read_file(good), ERR_DUPLICATE_ENTRY},
        {"a name that leaves the folder", "test-suites {\n  test-suite ../victim {\n    run-test t\n  }\n}\n",
         ERR_INVALID_VALUE},
        {"a step name that leaves the folder",
         "test-suites {\n  test-suite c {\n    run-test t\n    test t {\n      step ../../x {\n"
         "        command pwd\n      }\n    }\n  }\n}\n",
         ERR_INVALID_VALUE},
    };
    ASSERT_EQ(run("test-suite load=" + good), NO_ERR);
    ASSERT_EQ(loaded(), 1u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file("case.conf", c.text);
        EXPECT_EQ(run("test-suite load=" + path), c.status);
        EXPECT_EQ(loaded(), 1u);
    }
    EXPECT_EQ(read_file(victim), "keep");
    // Deleting the last test removes the suite too.
    ASSERT_EQ(run("test-suite delete-test suite-name=a test-name=t"), NO_ERR);
    EXPECT_EQ(loaded(), 0u);
    EXPECT_EQ(run("test-suite delete suite-name=a"), ERR_NOT_FOUND);
}

// show lists the state and each suite; save writes a 0600 file that loads back the same, without
// what a suite keeps only in memory (result-data-type).
TEST_F(SuiteCommand, ShowAndSaveRoundTrip) {
    const std::string path = file(
        "s.conf",
        "test-suites {\n  test-suite a {\n    description \"first suite\"\n    setup {\n"
        "      string \"$x = 'q r'\"\n    }\n    run-test t\n    test t {\n      must-pass u\n"
        "      step 1 {\n        command \"get-config source=running\"\n        result-type data\n"
        "        result-data-type data-match\n      }\n      step 2 {\n        command pwd\n"
        "        result-type error\n        result-error-tag in-use\n        result-error-info bad-element\n"
        "      }\n    }\n  }\n}\n");
    ASSERT_EQ(run("test-suite load=" + path), NO_ERR);
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("test-suite show"), NO_ERR);
        EXPECT_NE(log.text().find("\nTest suite state: ready"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("\n\nSuite name: a [NOT RUN]\nSuite Description: first suite"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(run("test-suite show=zz"), NO_ERR);
        EXPECT_NE(log.text().find("\nTest suite 'zz' not found"), std::string::npos) << log.text();
    }
    const std::string saved = dir_.file("saved.conf");
    ASSERT_EQ(run("test-suite save=" + saved), NO_ERR);
    EXPECT_EQ(mode_of(saved), 0600u);
    const std::string text = read_file(saved);
    EXPECT_EQ(text.find("result-data-type"), std::string::npos) << text;
    ASSERT_EQ(run("test-suite delete suite-name=a"), NO_ERR);
    ASSERT_EQ(run("test-suite load=" + saved), NO_ERR) << text;
    ut_suite_t *suite = dlq_firstRec<ut_suite_t>(&server_->test_run.suiteQ);
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(tesk_test::S(dlq_firstRec<rawline_t>(&suite->setupQ)->line), "$x = 'q r'");
    const ut_test_t *test = dlq_firstRec<ut_test_t>(&suite->testQ);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(tesk_test::S(dlq_firstRec<ut_mustpass_t>(&test->mustpassQ)->name), "u");
    const ut_step_t *first = dlq_firstRec<ut_step_t>(&test->stepQ);
    const ut_step_t *second = dlq_nextRec(first);
    EXPECT_EQ(first->result_type, UT_RESULT_DATA);
    EXPECT_EQ(first->result_data_type, UT_DATA_ANY) << "not saved: any-data when read back";
    EXPECT_EQ(second->result_type, UT_RESULT_ERROR);
    EXPECT_EQ(tesk_test::S(second->result_error_tag), "in-use");
    EXPECT_EQ(tesk_test::S(dlq_firstRec<ut_error_info_t>(&second->errinfoQ)->name), "bad-element");
}

// Step files are direct children of the work folder's recordtest, or nothing.
TEST_F(SuiteCommand, StepFileNamesStayInTheRecordFolder) {
    const std::string long_name(170, 'n');
    const struct {
        std::string suite, step;
        status_t status;
        const char *file;
    } cases[] = {
        {"s", "1", NO_ERR, "s_t_1_record.xml"},
        {"s.v-2", "st_1", NO_ERR, "s.v-2_t_st_1_record.xml"},
        {"../s", "1", ERR_INVALID_VALUE, nullptr},
        {"s", "a/b", ERR_INVALID_VALUE, nullptr},
        {".s", "1", ERR_INVALID_VALUE, nullptr},
        {"s..x", "1", ERR_INVALID_VALUE, nullptr},
        {long_name, long_name + long_name, ERR_SYS_BUFFER_OVERFLOW_ERROR, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.suite + " " + c.step);
        status_t res = NO_ERR;
        xmlChar *path = ut_step_file_name(X(c.suite.c_str()), X("t"), X(c.step.c_str()), TRUE, FALSE, &res);
        EXPECT_EQ(res, c.status);
        if (c.file) {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(tesk_test::S(path), dir_.file(std::string(".dararez/recordtest/") + c.file));
        } else {
            EXPECT_EQ(path, nullptr);
        }
        qmx_mem_free(path);
    }
}

TEST_F(SuiteCommand, RefusalsAndRecordingStates) {
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("test-suite run-all"), ERR_OPERATION_FAILED);
        EXPECT_NE(log.text().find("\nError: No test suites found\n"), std::string::npos) << log.text();
    }
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(run("record-test finish"), ERR_NOT_FOUND);
        ASSERT_EQ(run("record-test start suite-name=r1 test-name=t1"), NO_ERR);
        EXPECT_EQ(run("record-test start suite-name=r2 test-name=t2"), ERR_RESOURCE_DENIED);
        EXPECT_EQ(run("record-test finish"), NO_ERR);
        EXPECT_NE(log.text().find("\nAn empty test will be not be saved."), std::string::npos) << log.text();
        EXPECT_EQ(server_->test_record.state, 0u);
        EXPECT_EQ(run("record-test start suite-name=../r test-name=t"), ERR_INVALID_VALUE);
        EXPECT_EQ(server_->test_record.state, 0u);
    }
    // A suite whose run is under way refuses another start, a load and an export.
    const std::string path = file("s.conf",
                                  "test-suites {\n  test-suite a {\n    run-test t\n    test t {\n"
                                  "      step 1 {\n        command pwd\n      }\n    }\n  }\n}\n");
    ASSERT_EQ(run("test-suite load=" + path), NO_ERR);
    ASSERT_EQ(run("test-suite start=a"), NO_ERR);
    EXPECT_EQ(run("test-suite start=a"), ERR_RESOURCE_IN_USE);
    EXPECT_EQ(run("test-suite load=" + path), ERR_RESOURCE_IN_USE);
    EXPECT_EQ(run("test-suite export suite-name=a"), ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(server_->test_run.running);
    EXPECT_FALSE(dlq_firstRec<ut_suite_t>(&server_->test_run.suiteQ)->failed) << "the refusals are no steps";
}

// Library mode has no command loop to feed a suite or clear a recording's step flag.
TEST(SuiteLibraryMode, StartAndRecordAreRefused) {
    tesk_test::TempDir dir;
    tesk_test::EngineHome engine(dir, true);
    ASSERT_TRUE(engine.ok());
    tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
    auto lock = tesk::YangAPI::api_lock();
    server_cb_t *server = get_default_server_cb();
    ASSERT_NE(server, nullptr);
    const std::string path = dir.file("s.conf");
    write_file(path,
               "test-suites {\n  test-suite a {\n    run-test t\n    test t {\n      step 1 {\n"
               "        command pwd\n      }\n    }\n  }\n}\n");
    const auto run = [&](std::string line) {
        return quarn_run_line(server, server->cur_session, reinterpret_cast<xmlChar *>(line.data()), 0);
    };
    ASSERT_EQ(run("test-suite load=" + path), NO_ERR);
    const uint32_t state = server->test_run.state;
    EXPECT_EQ(run("test-suite start=a"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(run("test-suite run-all"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(run("record-test start suite-name=a test-name=u"), ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(server->test_run.state, state);
    EXPECT_FALSE(server->test_run.running);
    EXPECT_EQ(server->test_record.state, 0u);
    EXPECT_NE(log.text().find("\nError: test suites and recording need the engine's command loop\n"),
              std::string::npos);
}

}  // namespace
