// The engine side of an external show library, called in process as a library would: timers due
// at their first check and then once per interval, a timer that releases itself freed only after
// its function returned; the response and time-out handlers found by session name; show
// functions taking over the engine's own show parameter; the raw show callback and the USERGET
// reply it gets; the init hook; and the CBOR stubs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlq.h"
#include "engine_fixture.h"
#include "obj_enabled.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx.h"
#include "quarn_cbor.h"
#include "quarn_libshow.h"
#include "quarn_show_extern.h"
#include "server_cb.h"
#include "session_cb.h"
#include "sm.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "val.h"
#include "val_set.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A null pointer turns into a visible marker, so an expectation can tell a missing argument from
// an empty string without dereferencing null.
std::string text_of(const xmlChar *text) {
    return text ? S(text) : "<null>";
}

// Shared by the timer tests and not put back between them. A test either sets it or relies only on
// a new timer being due at its first check, whatever the clock says.
time_t fake_now = 1000;
time_t fake_clock() {
    return fake_now;
}

// Cookie of the timer tests. It is a local of the test body and the engine gets only its address,
// so it must outlive the last check that can run the timer.
struct Fired {
    int count = 0;
    // Ids count from one, so zero can mean that nothing is to be released.
    uint32_t release = 0;  // a timer the function releases
    bool exists_inside = false;
    bool checked_inside = false;
    std::string server;
    std::string session;
};

status_t on_timer(const xmlChar *server, const xmlChar *session, void *cookie) {
    auto *fired = static_cast<Fired *>(cookie);
    ++fired->count;
    fired->server = text_of(server);
    fired->session = text_of(session);
    if (fired->release != 0) {
        // The release has to come before the two look-ups below, as they are meant to see a timer
        // that is already released while its function is still on the stack.
        unregister_timer_fn_cb(fired->release);
        fired->exists_inside = qrn_timer_exists(fired->release);
        // Its own check while it runs does not run it again.
        fired->checked_inside = qrn_check_timer_reconnect(nullptr, nullptr, fired->release);
    }
    // The count belongs to the cookie, not to the timer: with one cookie shared by several timers,
    // the second run fails whichever timer made it.
    return fired->count == 2 ? ERR_OPERATION_FAILED : NO_ERR;
}

// Runs without a started engine: the show state is reset and initialised by hand, and the server
// block is a zeroed one with just a name.
class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        qrn_show_extern_reset();
        ASSERT_EQ(qrn_show_extern_init(), NO_ERR);
        qrn_timer_set_clock(fake_clock);
        // The cast only fits the field's type. The name still points to constant text, so it must
        // be neither written nor freed.
        server_.name = const_cast<xmlChar *>(X("srv"));
    }
    void TearDown() override {
        // The id test leaves three timers registered whose cookie is already gone by now, so
        // clean-up must not call a timer function.
        qrn_show_extern_cleanup();
        qrn_timer_set_clock(nullptr);
    }
    server_cb_t server_{};
};

TEST_F(Timers, ARunAtTheFirstCheckThenOncePerInterval) {
    const struct {
        int64_t interval;
        // With interval 10, a run at 1000 makes 1009 too early and 1010 due, so the boundary
        // itself counts. With interval 1, the step from 1001 to 1005 gives one run, not four:
        // missed intervals are not made up.
        std::vector<std::pair<time_t, bool>> checks;  // (clock, runs)
    } cases[] = {
        {1, {{1000, true}, {1000, false}, {1001, true}, {1001, false}, {1005, true}}},
        {10, {{1000, true}, {1005, false}, {1009, false}, {1010, true}, {1010, false}, {1020, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        Fired fired;
        uint32_t id = 0;
        ASSERT_EQ(new_timer_fn_cb(&id, c.interval, on_timer, &fired), NO_ERR);
        int runs = 0;
        for (const auto &[clock, run] : c.checks) {
            fake_now = clock;
            // The second run in each row returns an error from on_timer, yet the next due check
            // still runs, so a failure does not stop the timer.
            EXPECT_EQ(qrn_check_timer_reconnect(&server_, X("default"), id) != FALSE, run) << clock;
            runs += run ? 1 : 0;
            // The count is compared after each check, so a function that ran while the check
            // reported no run would show up here.
            EXPECT_EQ(fired.count, runs) << clock;
        }
        EXPECT_EQ(fired.server, "srv");
        EXPECT_EQ(fired.session, "default");
        unregister_timer_fn_cb(id);
        EXPECT_FALSE(qrn_timer_exists(id));
        // Moves the clock well past both intervals, so that the refusal below can only come from
        // the timer being gone and not from its being early.
        fake_now += 100;
        EXPECT_FALSE(qrn_check_timer_reconnect(&server_, X("default"), id));
        EXPECT_EQ(fired.count, runs);
    }
}

TEST_F(Timers, IdsCountFromOneAndAFailureIsLoggedAtDebug) {
    Fired fired;
    // All three timers share one cookie, which is what lets the run of the second timer below be
    // the failing one.
    uint32_t ids[3] = {};
    for (uint32_t &id : ids) {
        ASSERT_EQ(new_timer_fn_cb(&id, 1, on_timer, &fired), NO_ERR);
    }
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 3u);
    uint32_t none = 0;
    // A null function and a null place for the id are both refused, while a null cookie is
    // accepted as far as the function check goes.
    EXPECT_EQ(new_timer_fn_cb(&none, 1, nullptr, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(new_timer_fn_cb(nullptr, 1, on_timer, nullptr), ERR_MISSING_PARAMETER);
    unregister_timer_fn_cb(99);  // unknown: nothing happens
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    // First run on the shared cookie: the count becomes 1 and the function succeeds. The null
    // session name is handed on as null, which the last expectation of this test reads back.
    EXPECT_TRUE(qrn_check_timer_reconnect(&server_, nullptr, ids[0]));
    EXPECT_FALSE(log.contains("failed")) << log.text();
    // The second run fails: still a run, and the timer stays.
    EXPECT_TRUE(qrn_check_timer_reconnect(&server_, nullptr, ids[1]));
    EXPECT_TRUE(log.contains("\nError: qrn_check_timer_reconnect failed (operation failed)\n")) << log.text();
    EXPECT_TRUE(qrn_timer_exists(ids[1]));
    EXPECT_EQ(fired.session, "<null>");
}

TEST_F(Timers, ATimerReleasedByItsOwnFunctionGoesAfterItReturned) {
    Fired fired;
    uint32_t id = 0;
    ASSERT_EQ(new_timer_fn_cb(&id, 1, on_timer, &fired), NO_ERR);
    // The id is known only after registration, so the cookie is completed here, before the first
    // check can run the function.
    fired.release = id;
    fake_now = 5000;
    // The function did run, as the count shows, yet the result is false because the timer did not
    // survive the run. A caller can't read false as "the function was not called".
    EXPECT_FALSE(qrn_check_timer_reconnect(&server_, X("s1"), id));
    EXPECT_EQ(fired.count, 1);
    // Both flags start out false, so these two expectations carry weight only together with the
    // count of one above.
    EXPECT_FALSE(fired.exists_inside);
    EXPECT_FALSE(fired.checked_inside);
    EXPECT_FALSE(qrn_timer_exists(id));
    fake_now = 6000;
    EXPECT_FALSE(qrn_check_timer_reconnect(&server_, X("s1"), id));
    EXPECT_EQ(fired.count, 1);
}

// What the handlers were given.
struct Call {
    std::string addr;
    std::string session;
    uint32_t type = 0;
    std::string msg_id;
    int count = 0;
    // What the handler returns. A test changes it between calls to make a registered handler start
    // failing.
    status_t answer = NO_ERR;
};

// The two value pointers stay unnamed because these tests pass null for both.
status_t on_response(const xmlChar *addr, const xmlChar *session, uint32_t type, const xmlChar *msg_id,
                     val_value_t *, val_value_t *, void *cookie) {
    auto *call = static_cast<Call *>(cookie);
    ++call->count;
    call->addr = text_of(addr);
    call->session = text_of(session);
    call->type = type;
    call->msg_id = text_of(msg_id);
    return call->answer;
}

status_t on_timeout(const xmlChar *addr, const xmlChar *session, void *cookie) {
    auto *call = static_cast<Call *>(cookie);
    ++call->count;
    call->addr = text_of(addr);
    call->session = text_of(session);
    return call->answer;
}

// Works on a started engine; the server and session blocks used below come from the base fixture.
class Hooks : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        ASSERT_FALSE(HasFatalFailure());
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so stopping has to cope with an
    // engine that did not start fully.
    void TearDown() override { stop_engine(); }
};

TEST_F(Hooks, ResponseAndTimeOutHandlersAreFoundBySessionName) {
    Call first;
    Call second;
    Call other;
    Call none;
    ASSERT_EQ(new_response_fn_cb(1, X("default"), on_response, &first), NO_ERR);
    // A second handler for the same session name is accepted, but the search stops at the first
    // one registered, so this one's count stays at zero.
    ASSERT_EQ(new_response_fn_cb(2, X("default"), on_response, &second), NO_ERR);
    ASSERT_EQ(new_response_fn_cb(3, X("other"), on_response, &other), NO_ERR);
    // A null name is refused at registration, whereas a call without a session is looked up under
    // "none". A handler for such calls must therefore be registered under that name.
    EXPECT_EQ(new_response_fn_cb(4, nullptr, on_response, &other), ERR_MISSING_PARAMETER);

    EXPECT_TRUE(qrn_call_extern_response(server_, session_, 5, X("17"), nullptr, nullptr));
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(first.addr, "none");  // the default session has no saved device
    EXPECT_EQ(first.session, "default");
    EXPECT_EQ(first.type, 5u);
    EXPECT_EQ(first.msg_id, "17");
    // Without a session the name is "none", which has no handler yet.
    EXPECT_FALSE(qrn_call_extern_response(server_, nullptr, 4, nullptr, nullptr, nullptr));
    ASSERT_EQ(new_response_fn_cb(5, X("none"), on_response, &none), NO_ERR);
    EXPECT_TRUE(qrn_call_extern_response(server_, nullptr, 4, nullptr, nullptr, nullptr));
    EXPECT_EQ(none.count, 1);
    EXPECT_EQ(none.session, "none");
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        first.answer = ERR_OPERATION_FAILED;
        // A handler that fails still counts as found: the result stays true and the error is seen
        // only in the log.
        EXPECT_TRUE(qrn_call_extern_response(server_, session_, 3, X("18"), nullptr, nullptr));
        EXPECT_TRUE(log.contains("\nError: External response handler function failed (operation failed)\n"))
            << log.text();
    }

    Call timeout;
    // The response handlers registered for "default" do not answer for time-outs; these need a
    // registration of their own.
    EXPECT_FALSE(qrn_call_extern_timeout(server_, X("default")));
    ASSERT_EQ(new_timeout_fn_cb(1, 99, X("default"), on_timeout, &timeout), NO_ERR);
    EXPECT_TRUE(qrn_call_extern_timeout(server_, X("default")));
    EXPECT_EQ(timeout.count, 1);
    EXPECT_EQ(timeout.addr, "none");
    EXPECT_EQ(timeout.session, "default");
    EXPECT_FALSE(qrn_call_extern_timeout(server_, nullptr));
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        timeout.answer = ERR_OPERATION_FAILED;
        EXPECT_TRUE(qrn_call_extern_timeout(server_, X("default")));
        EXPECT_TRUE(log.contains("\nError: qrn_check_extern_response_timeoutfailed (operation failed)\n"))
            << log.text();
    }
    // Shut-down frees them: none is called afterwards.
    qrn_show_extern_cleanup();
    // The session name still matches what was registered, so false here means that the handlers
    // themselves are gone.
    EXPECT_FALSE(qrn_call_extern_response(server_, session_, 5, nullptr, nullptr, nullptr));
    EXPECT_FALSE(qrn_call_extern_timeout(server_, X("default")));
    // Two each: one successful call and one failing call. The calls after clean-up added nothing.
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(timeout.count, 2);
}

struct ShowCall {
    int count = 0;
    std::string parm;
    std::string session;
    // Starts true so that the false expected later proves the function ran and was given a null
    // address.
    bool had_addr = true;
};

status_t on_show(const xmlChar *addr, obj_template_t *, const xmlChar *parm, const xmlChar *session,
                 val_value_t *, help_mode_t, void *cookie) {
    auto *call = static_cast<ShowCall *>(cookie);
    ++call->count;
    call->parm = text_of(parm);
    call->session = text_of(session);
    call->had_addr = addr != nullptr;
    // Only the second call fails, which lets one registration cover both the plain and the logged
    // outcome.
    return call->count == 2 ? ERR_OPERATION_FAILED : NO_ERR;
}

TEST_F(Hooks, AShowFunctionTakesOverTheEnginesOwnParameter) {
    qmx_module_t *mod = get_quarn_mod();
    ASSERT_NE(mod, nullptr);
    obj_template_t *show = obj_find_template_top(mod, qmx_get_modname(mod), X("show"));
    ASSERT_NE(show, nullptr);
    obj_template_t *input = obj_find_child(show, nullptr, X("input"));
    ASSERT_NE(input, nullptr);
    obj_template_t *version = obj_find_child(input, qmx_get_modname(mod), X("version"));
    obj_template_t *modules = obj_find_child(input, qmx_get_modname(mod), X("modules"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(modules, nullptr);
    // Needed as a starting point: without it, the disabled state checked after registration could
    // have been there all along.
    ASSERT_TRUE(obj_is_enabled(version));

    ShowCall for_modules;
    ShowCall for_version;
    ASSERT_EQ(new_show_fn_cb(X("ravav-evu"), X("modules"), on_show, &for_modules), NO_ERR);
    ASSERT_EQ(new_show_fn_cb(X("ravav-evu"), X("version"), on_show, &for_version), NO_ERR);
    // A parameter the engine does not have only adds the function.
    ASSERT_EQ(new_show_fn_cb(X("ravav-evu"), X("widgets"), on_show, &for_version), NO_ERR);
    // Registration switches off the engine's own parameter and its parent node too, while "vars",
    // for which nothing was registered, stays enabled.
    EXPECT_FALSE(obj_is_enabled(version));
    EXPECT_FALSE(obj_is_enabled(obj_get_parent(version)));
    EXPECT_FALSE(obj_is_enabled(modules));
    EXPECT_TRUE(obj_is_enabled(obj_find_child(input, qmx_get_modname(mod), X("vars"))));

    val_value_t *valset = val_new_value();
    ASSERT_NE(valset, nullptr);
    val_init_from_template(valset, input);
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(version, nullptr, &res);
    ASSERT_EQ(res, NO_ERR);
    // From here the leaf is part of the value set. It has to be unlinked before it is freed alone,
    // or freeing the set would reach it again.
    val_add_child(leaf, valset);
    EXPECT_TRUE(
        qrn_call_extern_show(server_, session_, show, X("version"), X("default"), valset, HELP_MODE_NORMAL));
    // The function is picked by parameter name. The "widgets" registration shares the cookie of
    // "version", so a count of one also shows that it was not run.
    EXPECT_EQ(for_modules.count, 0);
    EXPECT_EQ(for_version.count, 1);
    EXPECT_EQ(for_version.parm, "version");
    EXPECT_EQ(for_version.session, "default");
    // The same session gives the response handler the address "none", but a show function gets a
    // null pointer, so a show function must check before reading it.
    EXPECT_FALSE(for_version.had_addr);
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        // The second call makes on_show fail. The parameter still counts as handled, so the result
        // is true and the error goes to the log.
        EXPECT_TRUE(qrn_call_extern_show(server_, session_, show, X("version"), X("default"), valset,
                                         HELP_MODE_NORMAL));
        EXPECT_TRUE(log.contains("\nError: External show function failed (operation failed)\n"))
            << log.text();
    }
    val_remove_child(leaf);
    val_free_value(leaf);
    // Same call with the leaf taken out: naming the parameter is not enough, it must also be
    // present in the value set. The count stays at 2.
    EXPECT_FALSE(
        qrn_call_extern_show(server_, session_, show, X("version"), X("default"), valset, HELP_MODE_NORMAL));
    EXPECT_EQ(for_version.count, 2);
    val_free_value(valset);
    // Registration changed the module's template objects, not the values freed above, so this step
    // works on the input object.
    obj_clr_enable_chk(input);
}

// The two vectors grow together, one entry per call, so equal positions describe the same call.
struct RawCall {
    std::vector<std::string> texts;
    std::vector<bool> with_reply;
    status_t answer = NO_ERR;
    uint32_t set_mode = 0;  // a command mode the callback leaves the session in
};

status_t on_raw(server_cb_t *, session_cb_t *session_cb, const xmlChar *text, val_value_t *reply,
                void *cookie) {
    auto *call = static_cast<RawCall *>(cookie);
    call->texts.push_back(text_of(text));
    call->with_reply.push_back(reply != nullptr);
    if (call->set_mode != 0) {
        // The callback has no other way here to say that it started a USERGET: the engine looks at
        // the session's mode after the callback returns.
        session_cb->command_mode = call->set_mode;
    }
    return call->answer;
}

TEST_F(Hooks, TheRawCallbackTakesLinesAndTheirUsergetReplies) {
    // With no callback set, a line is skipped rather than failed, so the caller can go on with its
    // own handling. A null line is an error even then.
    EXPECT_EQ(qrn_check_extern_show_raw(server_, session_, X("bgp")), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(qrn_check_extern_show_raw(server_, session_, nullptr), ERR_MISSING_PARAMETER);
    RawCall raw;
    ASSERT_EQ(set_show_raw_callback(on_raw, &raw), NO_ERR);
    // Setting the raw callback is enough to mark the server as having an external show side; no
    // library was loaded for it.
    EXPECT_TRUE(server_->show_extern_loaded);

    // The rows cover leading blanks being cut, a line of blanks that never reaches the callback, a
    // skip by the callback passed on without a log line, and a failure both returned and logged.
    const struct {
        const char *text;
        status_t answer;
        status_t result;
        const char *passed;  // NULL: the callback is not called
        const char *logged;
    } cases[] = {
        {"  bgp summary", NO_ERR, NO_ERR, "bgp summary", nullptr},
        {" \t ", NO_ERR, INFO_OPERATION_SKIPPED, nullptr, nullptr},
        {"ospf", INFO_OPERATION_SKIPPED, INFO_OPERATION_SKIPPED, "ospf", nullptr},
        {"isis", ERR_OPERATION_FAILED, ERR_OPERATION_FAILED, "isis",
         "\nError: External show raw function failed (operation failed)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        raw.texts.clear();
        raw.answer = c.answer;
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(qrn_check_extern_show_raw(server_, session_, X(c.text)), c.result);
        EXPECT_EQ(raw.texts, c.passed ? std::vector<std::string>{c.passed} : std::vector<std::string>{});
        // Compares in both directions, so an unexpected error in a quiet row fails as well as a
        // missing one.
        EXPECT_EQ(log.contains("Error"), c.logged != nullptr) << log.text();
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // The callback left the command mode alone, so no line may be kept for a reply.
        EXPECT_EQ(session_->userget_text, nullptr);
    }

    // A line whose callback started a USERGET keeps the whole line for the reply.
    raw.texts.clear();
    // The loop above cleared only the texts, so the reply flags still hold its calls and must go
    // before the two vectors are compared by position.
    raw.with_reply.clear();
    raw.answer = NO_ERR;
    raw.set_mode = CMD_MODE_USERGET;
    EXPECT_EQ(qrn_check_extern_show_raw(server_, session_, X("  bgp neighbors")), NO_ERR);
    // The callback was given the line without its leading blanks, but the copy kept on the session
    // has them.
    EXPECT_EQ(text_of(session_->userget_text), "  bgp neighbors");
    // Otherwise the callback would put the session back into USERGET mode while it handles the
    // reply.
    raw.set_mode = 0;
    session_->command_mode = CMD_MODE_NORMAL;
    // The same reply is handed over three times and freed at the end of the test, so the handler
    // must not free or keep it.
    val_value_t *reply = val_make_string(0, X("data"), X("x"));
    ASSERT_NE(reply, nullptr);
    // A failing callback keeps the line; a succeeding one drops it; an error reply drops it unseen.
    raw.answer = ERR_OPERATION_FAILED;
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        handle_userget_reply(server_, session_, reply, FALSE);
        EXPECT_TRUE(log.contains("\nError: External show callback function failed (operation failed)\n"))
            << log.text();
    }
    EXPECT_EQ(text_of(session_->userget_text), "  bgp neighbors");
    raw.answer = NO_ERR;
    // The kept line from the failed attempt is used again, which is why the same text appears
    // twice in the list below.
    handle_userget_reply(server_, session_, reply, FALSE);
    EXPECT_EQ(session_->userget_text, nullptr);
    // The line itself without its leading blanks and no reply, then the kept line with each reply.
    EXPECT_EQ(raw.texts, (std::vector<std::string>{"bgp neighbors", "  bgp neighbors", "  bgp neighbors"}));
    EXPECT_EQ(raw.with_reply, (std::vector<bool>{false, true, true}));
    raw.set_mode = CMD_MODE_USERGET;
    ASSERT_EQ(qrn_check_extern_show_raw(server_, session_, X("route")), NO_ERR);
    session_->command_mode = CMD_MODE_NORMAL;
    // Taken after the "route" line was passed on, so the comparison below shows that the error
    // reply caused no further call.
    const size_t calls = raw.texts.size();
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        handle_userget_reply(server_, session_, reply, TRUE);
        EXPECT_TRUE(log.contains("\nError: USERGET command failed")) << log.text();
    }
    EXPECT_EQ(raw.texts.size(), calls);
    EXPECT_EQ(session_->userget_text, nullptr);
    val_free_value(reply);
}

// The library's look at sessions it names: none of them is connected here.
TEST_F(Hooks, SessionLookupsReportWhatIsMissing) {
    // The "default" session exists but is not connected, and it is reported in the same way as a
    // name that does not exist at all.
    const struct {
        const char *session;
        const char *verify_line;
        const char *find_line;
    } cases[] = {
        {"default", "\nFail to verify default:default: is connected.", "\nFail to find default:default:"},
        {"nosuch", "\nFail to verify default:nosuch: is connected.", "\nFail to find default:nosuch:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.session);
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_FALSE(qrn_check_connected(X("default"), X(c.session)));
        EXPECT_TRUE(log.contains(c.verify_line)) << log.text();
        EXPECT_EQ(qrn_get_my_session(X("default"), X(c.session)), ERR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains(c.find_line)) << log.text();
        EXPECT_EQ(qrn_get_running_config(X("default"), X(c.session)), nullptr);
    }
    // A session that is not connected has no running copy to give, even with one kept.
    session_->config_tree = val_make_string(0, X("data"), X("x"));
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_INFO);
        EXPECT_EQ(qrn_get_running_config(X("default"), X("default")), nullptr);
        EXPECT_TRUE(log.contains("\nNo sessions connected\n")) << log.text();
    }
    val_free_value(session_->config_tree);
    // Cleared after the free so that stopping the engine in TearDown does not meet a dangling
    // pointer.
    session_->config_tree = nullptr;
}

// Kept at file level because the init function takes no cookie to count in.
int init_runs = 0;
status_t failing_init() {
    ++init_runs;
    return ERR_OPERATION_FAILED;
}

TEST_F(Hooks, InitRunsTheLibrarysInitOnceAndKeepsItsStatus) {
    // Start-up ran with no library: nothing was loaded, and the status says skipped.
    EXPECT_EQ(qrn_load_show_library(), NO_ERR);
    EXPECT_EQ(qrn_show_extern_init_status(), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(qrn_show_extern_init(), NO_ERR);
    // The init done at start-up has to be undone first, since a repeated init does not run the
    // hook. The hook is set after the reset so that the reset can't drop it.
    qrn_show_extern_cleanup();
    qrn_show_extern_reset();
    qrn_show_extern_set_init_fn(failing_init);
    {
        tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(qrn_show_extern_init(), ERR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains("\nError: External show init function failed (operation failed)\n"))
            << log.text();
    }
    EXPECT_EQ(qrn_show_extern_init_status(), ERR_OPERATION_FAILED);
    // A second init does nothing and reports success even though the first one failed, so the
    // failure can later be read only from the kept status.
    EXPECT_EQ(qrn_show_extern_init(), NO_ERR);
    EXPECT_EQ(init_runs, 1);
}

TEST_F(Hooks, CborIsNeverOffered) {
    EXPECT_FALSE(yang_cbor_encoding_supported(server_, session_));
    tesk_test::EngineLogCapture log(LOG_DEBUG_ERROR);
    // A missing session is an internal error and is logged, but the answer is the same refusal as
    // with a valid session.
    EXPECT_FALSE(yang_cbor_encoding_supported(server_, nullptr));
    EXPECT_TRUE(log.contains("\nError: INTERNAL in file")) << log.text();
    EXPECT_EQ(get_sid_info_obj(X("ietf-interfaces"), X("2018-02-20")), nullptr);
}

TEST(RootBlocks, TheWalkStopsAtTheFirstRequestedBlock) {
    sm_rootcb_t blocks[4] = {};
    const uint32_t states[] = {0, 2, 1, 1};
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // Blocks are queued in array order, so the walk meets the states as 0, 2, 1, 1. They are
    // linked in place on the stack and nothing has to be freed.
    for (size_t i = 0; i < 4; ++i) {
        blocks[i].state = states[i];
        dlq_enque(&blocks[i].qhdr, &que);
    }
    // The walk passes states 0 and 2 and stops at the first 1, so the third block comes back and
    // the fourth is not reached.
    EXPECT_EQ(sm_traverse_rootcbs(&que, rootcb_not_requested, nullptr), &blocks[2]);
    blocks[2].state = 4;
    // State 4 is passed over like 0 and 2, which moves the stop to the fourth block. Once that is
    // 0 as well, the walk runs off the end and gives null.
    EXPECT_EQ(sm_traverse_rootcbs(&que, rootcb_not_requested, nullptr), &blocks[3]);
    blocks[3].state = 0;
    EXPECT_EQ(sm_traverse_rootcbs(&que, rootcb_not_requested, nullptr), nullptr);
}

}  // namespace
