// Server contexts: a fresh block by the bench flag, the terminal size, the registry with its
// aliases (chains and cycles), the default and the fallback, the registry lock, the request-id
// counter, the force-table names and the saved session of an address.

#include "server_cb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "quarn_vars.h"
#include "server_cb_free.h"
#include "session_cfg.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// A registered context, removed at the end of the scope.
struct Context {
    // The lookup runs without fallback, so a refused creation leaves cb null and does not turn it
    // into the default context. Tests therefore assert on cb before they use it.
    explicit Context(const char *name, boolean bench = FALSE) : token(new_server_cb(X(name), bench)) {
        cb = find_server_cb(token, FALSE);
    }
    // Removal goes by the token. From here on cb is stale, and a copy of the token finds nothing,
    // which the "removed" case of the lookup test relies on.
    ~Context() { remove_server_cb(token); }
    // Copying is ruled out because two holders of one token would both remove the same context.
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    tesk::Token token;
    server_cb_t *cb = nullptr;
};

// The default context for one scope.
struct DefaultContext : Context {
    // The base constructor has already registered the context when this body runs, so the token
    // finds it as soon as it becomes the default.
    DefaultContext() : Context("default") { set_default_server_token(token); }
    // This body runs before the base destructor, so the default is cleared while the context still
    // exists. The next test then starts without a default.
    ~DefaultContext() { set_default_server_token(tesk::Token()); }
};

// The flag decides the history path and zazov_mode; every other value is expected to be the same
// in both rounds.
TEST(ServerCb, FreshBlockByBenchFlag) {
    struct Case {
        boolean bench;
        const char *history;
    };
    for (const Case &c : {Case{TRUE, "~/.config/TeskWorks/vure-zuzed/.quarn_pro_history"},
                          Case{FALSE, "~/.dararez/.quarn_pro_history"}}) {
        // Locals go in reverse order, so this one, declared first, outlives the context and the
        // removal falls within its scope.
        tesk_test::AllocBalance balance;
        Context context("fresh", c.bench);
        ASSERT_NE(context.cb, nullptr);
        const server_cb_t &cb = *context.cb;
        SCOPED_TRACE(c.history);
        EXPECT_EQ(S(cb.name), "fresh");
        EXPECT_EQ(S(cb.history_file), c.history);
        EXPECT_EQ(cb.zazov_mode, c.bench);
        EXPECT_FALSE(cb.autodevices || cb.autousers || cb.autosessions || cb.autoschemaservers ||
                     cb.autoeventhandlers || cb.no_aliases || cb.fill_optional || cb.quiet)
            << "switches start off";
        EXPECT_TRUE(cb.server_commands && cb.use_templates && cb.assign_file_new_only &&
                    cb.with_yanglib_cache);
        EXPECT_EQ(cb.history_max, 5000u);
        EXPECT_EQ(cb.test_run.state, 1u);
        EXPECT_EQ(S(cb.line_state.show_library), "dovaz_ezoz.so");
        EXPECT_EQ(cb.callhome_port, 4334);
        EXPECT_EQ(cb.callhome_tls_port, 4335);
        EXPECT_EQ(cb.break_key_mode, 1u);
        EXPECT_EQ(cb.confirm_data_retries, 3);
        EXPECT_TRUE(cb.show_data && cb.show_datastore && cb.show_headers && cb.show_table);
        EXPECT_FALSE(cb.show_builtin);
        EXPECT_EQ(cb.show_table_force, 2u);
        EXPECT_EQ(cb.show_table_max_colsize, 30);
        EXPECT_EQ(cb.custom_scratch, 6u);
        EXPECT_EQ(cb.custom_seq, 0u);
        // The size depends on the terminal the test runs in, so it is only required not to be
        // zero. TerminalSizeFromTheStandardOutput checks exact sizes.
        EXPECT_NE(cb.term_rows, 0u);
        EXPECT_NE(cb.term_columns, 0u);
        EXPECT_EQ(cb.cur_session, nullptr);
        EXPECT_TRUE(dlq_isEmpty(&cb.session_cbQ) && dlq_isEmpty(&cb.session_cfgQ));
    }
}

// A new context copies the history and optional-parameter switches and the program mode from
// the configuration record; after shut-down, from the record's defaults.
TEST(ServerCb, NewContextCopiesTheConfigurationRecord) {
    struct Case {
        const char *what;
        uint32_t mode;
        boolean autohistory;
        boolean optional;
    };
    const Case cases[] = {{"client, both on", 1, TRUE, TRUE},
                          {"shell, history only", 2, TRUE, FALSE},
                          {"controller, optional only", 3, FALSE, TRUE},
                          {"client, both off", 1, FALSE, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round ends with quarn_vars_cleanup, so the record has to be set up again here
        // before its fields are changed.
        quarn_vars_init(c.mode, TRUE, FALSE);
        get_quarn_vars()->autohistory = c.autohistory;
        get_quarn_vars()->session_defaults.optional = c.optional;
        // This stands after both fields are set and before the context is made, so that the
        // context is built from the values of this case.
        quarn_vars_hand_down();
        Context context("copied");
        ASSERT_NE(context.cb, nullptr);
        EXPECT_EQ(context.cb->program_mode, c.mode);
        EXPECT_EQ(context.cb->autohistory, c.autohistory);
        EXPECT_EQ(context.cb->optional, c.optional);
        EXPECT_FALSE(context.cb->fill_optional);
        quarn_vars_cleanup();
        // The context above is still registered at this point, so this one needs a name of its
        // own; a taken name would give the empty token.
        Context after("after");
        ASSERT_NE(after.cb, nullptr);
        // The expected values are read from the record and not written out, so the check holds
        // whatever the defaults are.
        EXPECT_EQ(after.cb->autohistory, get_quarn_vars()->autohistory);
        EXPECT_EQ(after.cb->optional, get_quarn_vars()->session_defaults.optional);
        EXPECT_EQ(after.cb->program_mode, get_quarn_vars()->program_mode);
    }
}

TEST(ServerCb, MakingAContextGivesBackWhatARefusedAllocationTook) {
    const uint32_t n = tesk_test::sweep_refusals(64, "new_server_cb", [] {
        const tesk::Token token = new_server_cb(X("refused"), TRUE);
        // new_server_cb reports failure only by an empty token, so the lambda translates that into
        // a status the sweep can judge.
        const status_t res = token.isNull() ? ERR_INT_MALLOC_FAILED : NO_ERR;
        // Without this removal the next round would find the name "refused" taken and fail for
        // that reason instead of a refused allocation. After a failed round the token is empty,
        // and the call must cope with that.
        remove_server_cb(token);
        return res;
    });
    EXPECT_GT(n, 1u) << "the block itself is counted";
    EXPECT_LT(n, 64u);
}

// The terminal size comes from the window of the standard output; without one it is 24 x 80.
TEST(ServerCb, TerminalSizeFromTheStandardOutput) {
    struct Case {
        const char *what;
        // Tells whether a pseudo-terminal replaces the standard output. If false, /dev/null does,
        // and rows and cols are not used.
        bool pty;
        unsigned short rows;
        unsigned short cols;
        uint32_t want_rows;
        uint32_t want_cols;
    };
    const Case cases[] = {
        {"a window of 33 x 111", true, 33, 111, 33, 111},
        {"a window without a size", true, 0, 0, 24, 80},
        {"no terminal", false, 0, 0, 24, 80},
    };
    Context context("term");
    ASSERT_NE(context.cb, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int target = -1;
        int master = -1;
        if (c.pty) {
            // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
            // process.
            master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            // grantpt and unlockpt have to succeed before the other side of the pair can be
            // opened.
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            target = open(ptsname(master), O_RDWR | O_NOCTTY);
            ASSERT_GE(target, 0);
            struct winsize size {};
            size.ws_row = c.rows;
            size.ws_col = c.cols;
            ASSERT_EQ(ioctl(target, TIOCSWINSZ, &size), 0);
        } else {
            // /dev/null is writable but no terminal, so it has no window size to report and 24 x
            // 80 must come out.
            target = open("/dev/null", O_WRONLY);
            ASSERT_GE(target, 0);
        }
        // Text still in the stdio buffer would otherwise be written to the substitute if a flush
        // came while it is in place.
        fflush(stdout);
        // The copy is the only way back to the real output. No assertion stands between the swap
        // and the restore, because its message would go to the substitute.
        const int saved = dup(STDOUT_FILENO);
        dup2(target, STDOUT_FILENO);
        const uint32_t rows = update_term_size(context.cb);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(target);
        if (master >= 0) {
            close(master);
        }
        // The return value is the row count, the same number that is stored in the block; the
        // columns are found only in the block.
        EXPECT_EQ(rows, c.want_rows);
        EXPECT_EQ(context.cb->term_rows, c.want_rows);
        EXPECT_EQ(context.cb->term_columns, c.want_cols);
    }
    // Without a context there is nothing to store, and the result is 0 rows, not the default of
    // 24.
    EXPECT_EQ(update_term_size(nullptr), 0u);
}

TEST(ServerCb, TakenNameGivesTheEmptyToken) {
    DefaultContext first;
    ASSERT_NE(first.cb, nullptr);
    // 7 differs from the 5000 of a fresh block, so a block that was rebuilt or replaced by the
    // refused calls below would show.
    first.cb->history_max = 7;
    EXPECT_TRUE(new_server_cb(X("default"), FALSE).isNull());
    // The bench flag does not make a second name space: "default" is taken for both kinds.
    EXPECT_TRUE(new_server_cb(X("default"), TRUE).isNull());
    EXPECT_EQ(find_server_cb(first.token, FALSE), first.cb);
    EXPECT_EQ(first.cb->history_max, 7u) << "the first context is left alone";
    EXPECT_EQ(get_default_server_cb(), first.cb);
    EXPECT_EQ(get_default_server_token(), first.token);
    EXPECT_TRUE(new_server_cb(nullptr, FALSE).isNull());
}

TEST(ServerCb, LookupsWithAndWithoutFallback) {
    DefaultContext def;
    // Keeps the token beyond the life of its context, for the "removed" case below.
    tesk::Token gone;
    {
        Context temp("tempServerCbs-1");
        ASSERT_NE(temp.cb, nullptr);
        gone = temp.token;
        EXPECT_EQ(find_server_cb(gone, FALSE), temp.cb);
        EXPECT_EQ(find_server_cb_by_name(X("tempServerCbs-1"), FALSE), temp.cb);
    }
    struct Case {
        const char *what;
        tesk::Token token;
    };
    // The last case uses the default context's own name under "devices". The namespace is part of
    // the key, so without fallback nothing is found even though the name matches.
    const Case cases[] = {
        {"unknown", tesk::Token("server_cbs", "nobody")},
        {"removed", gone},
        {"empty", tesk::Token()},
        {"other namespace", tesk::Token("devices", "default")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(find_server_cb(c.token, FALSE), nullptr) << c.what;
        EXPECT_EQ(find_server_cb(c.token, TRUE), def.cb) << c.what;
    }
    EXPECT_EQ(find_server_cb_by_name(X("nobody"), TRUE), def.cb);
    EXPECT_EQ(find_server_cb_by_name(nullptr, FALSE), nullptr);
    // The context named "default" is still registered here; only the default token is cleared. The
    // lookup below then finds nothing, which shows that the fallback goes by that token and not by
    // the name.
    set_default_server_token(tesk::Token());
    EXPECT_EQ(find_server_cb(tesk::Token("server_cbs", "nobody"), TRUE), nullptr)
        << "no default, no fallback";
    EXPECT_EQ(get_default_server_cb(), nullptr);
}

// Aliases: a saved-session name finds the context it was made in, chains are followed, a chain
// that comes back on itself ends, and an aliased name cannot become a context of its own.
TEST(ServerCb, AliasesChainsAndCycles) {
    DefaultContext def;
    Context home("alias-home");
    ASSERT_NE(home.cb, nullptr);
    // The name given becomes the alias. In the calls below the first argument is the token it
    // leads to, and that may be an alias itself: chain-three leads to chain-two, then to
    // saved-one, then to alias-home.
    alias_server_cb(home.cb, X("saved-one"));
    add_server_cb_alias(tesk::Token("server_cbs", "saved-one"), X("chain-two"));
    add_server_cb_alias(tesk::Token("server_cbs", "chain-two"), X("chain-three"));
    // An alias may be entered before its target exists, so loop-a can lead to loop-b before loop-b
    // is entered. The next line closes the circle.
    add_server_cb_alias(tesk::Token("server_cbs", "loop-b"), X("loop-a"));
    add_server_cb_alias(tesk::Token("server_cbs", "loop-a"), X("loop-b"));
    // loop-p leads to loop-q, loop-q to loop-r and loop-r back to loop-q. The circle does not
    // contain loop-p, so a search that only watched for its starting name would never end here.
    add_server_cb_alias(tesk::Token("server_cbs", "loop-q"), X("loop-p"));
    add_server_cb_alias(tesk::Token("server_cbs", "loop-r"), X("loop-q"));
    add_server_cb_alias(tesk::Token("server_cbs", "loop-q"), X("loop-r"));
    add_server_cb_alias(tesk::Token("server_cbs", "self"), X("self"));
    struct Case {
        const char *name;
        server_cb_t *found;
    };
    const Case cases[] = {
        {"saved-one", home.cb}, {"chain-two", home.cb}, {"chain-three", home.cb}, {"loop-a", nullptr},
        {"loop-b", nullptr},    {"loop-p", nullptr},    {"self", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(find_server_cb_by_name(X(c.name), FALSE), c.found) << c.name;
        // With fallback a cycle is treated like an unknown name and gives the default context.
        EXPECT_EQ(find_server_cb_by_name(X(c.name), TRUE), c.found ? c.found : def.cb) << c.name;
    }
    // An alias that ends at a context makes its name count as taken, also when it gets there
    // through other aliases.
    EXPECT_TRUE(new_server_cb(X("saved-one"), FALSE).isNull());
    EXPECT_TRUE(new_server_cb(X("chain-three"), FALSE).isNull());
    // An alias entry is overwritten, not added beside the old one.
    add_server_cb_alias(def.token, X("saved-one"));
    // Only saved-one was changed, yet chain-three ends at the default context as well: the chain
    // is walked at each lookup, and its end is not stored with the alias.
    EXPECT_EQ(find_server_cb_by_name(X("saved-one"), FALSE), def.cb);
    EXPECT_EQ(find_server_cb_by_name(X("chain-three"), FALSE), def.cb);
    // A cycle's name is no context, so a context of that name can be made; then it is found.
    Context loop("loop-a");
    ASSERT_NE(loop.cb, nullptr);
    EXPECT_EQ(find_server_cb_by_name(X("loop-b"), FALSE), loop.cb);
}

// The default context is kept beside its Token, not looked up: every change that can alter what
// the Token finds (the Token itself, a context made or taken, an alias) finds it again.
TEST(ServerCb, TheDefaultContextFollowsEveryChange) {
    const tesk::Token late_token("server_cbs", "dflt-late");
    const tesk::Token alias_token("server_cbs", "dflt-alias");
    // Held by pointer so that single steps can make the context and take it away in the middle of
    // the test.
    std::unique_ptr<Context> late;
    Context other("dflt-other");
    ASSERT_NE(other.cb, nullptr);
    struct Step {
        const char *what;
        std::function<void()> run;
        // A function and not a plain pointer, because the late context does not exist yet when the
        // table is built. It is called after the step has run.
        std::function<server_cb_t *()> expected;
    };
    const auto none = [] { return static_cast<server_cb_t *>(nullptr); };
    const auto the_late = [&] { return late ? late->cb : nullptr; };
    const auto the_other = [&] { return other.cb; };
    // The steps build on each other and must keep this order. Once the alias points to dflt-late,
    // taking that context leaves the alias leading nowhere, and making it again brings the default
    // back without touching the alias. The last step clears the default for later tests.
    const Step steps[] = {
        {"the Token before its context", [&] { set_default_server_token(late_token); }, none},
        {"its context made", [&] { late = std::make_unique<Context>("dflt-late"); }, the_late},
        {"another context made", [] { Context passing("dflt-passing"); }, the_late},
        {"an alias Token without its alias", [&] { set_default_server_token(alias_token); }, none},
        {"the alias made", [&] { alias_server_cb(other.cb, X("dflt-alias")); }, the_other},
        {"the alias pointed elsewhere", [&] { add_server_cb_alias(late_token, X("dflt-alias")); }, the_late},
        {"the context at its end taken", [&] { late.reset(); }, none},
        {"a context of that name again", [&] { late = std::make_unique<Context>("dflt-late"); }, the_late},
        {"no default", [] { set_default_server_token(tesk::Token()); }, none},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(get_default_server_cb(), step.expected());
        // An independent lookup of the same token must agree, so a kept pointer that is out of
        // date shows even where the expectation above is wrong.
        EXPECT_EQ(get_default_server_cb(), find_server_cb(get_default_server_token(), FALSE))
            << "the kept context is the one the Token finds";
    }
}

TEST(ServerCb, RegistryLockHoldsOffOtherThreads) {
    DefaultContext def;
    Context other("locked-other");
    // Declared outside the block on purpose. A future from std::async waits in its destructor, so
    // inside the block, after the lock, it would wait for a lookup that is itself waiting for the
    // lock.
    std::future<server_cb_t *> lookup;
    {
        server_cb_registry_lock_t lock = lock_server_cbs();
        ASSERT_TRUE(lock.hold.owns_lock());
        EXPECT_EQ(lock.map.at(def.token), def.cb);
        EXPECT_EQ(lock.map.at(other.token), other.cb);
        EXPECT_EQ(find_server_cb(other.token, FALSE), other.cb) << "the holder itself may look up";
        // launch::async forces a second thread. A deferred call would run in this thread, the
        // holder, and wait_for would report deferred instead of timeout.
        lookup = std::async(std::launch::async, [&] { return find_server_cb(other.token, FALSE); });
        EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    }
    // The lock went with the block, so the waiting lookup can finish, and it still finds the right
    // context.
    EXPECT_EQ(lookup.get(), other.cb);
}

TEST(ServerCb, RequestIdsWrapToOne) {
    struct Case {
        // The counter holds the last id given out, and the next id is one more. From 0xFFFFFFFD
        // come 0xFFFFFFFE and 0xFFFFFFFF, then 1: the value 0 is skipped and is never handed out
        // as an id.
        uint32_t counter;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {0, {1, 2, 3}},
        {0xFFFFFFFDu, {0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2}},
        {0xFFFFFFFFu, {1}},
    };
    for (const Case &c : cases) {
        set_request_id_counter(c.counter);
        for (const uint32_t id : c.ids) {
            EXPECT_EQ(get_next_request_id(), id) << "from " << c.counter;
        }
    }
    // The counter is shared by the whole process, so it is put back for the tests that follow.
    set_request_id_counter(0);
}

TEST(ServerCb, ForceTableNames) {
    struct Case {
        const char *text;
        uint32_t value;
    };
    // The whole text must match, with its case: "Width" and "widths" both give 0, the value for no
    // known name.
    for (const Case &c : {Case{"off", 1}, Case{"skipped", 2}, Case{"width", 3}, Case{"Width", 0}, Case{"", 0},
                          Case{"widths", 0}}) {
        EXPECT_EQ(get_force_table_enum(X(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(get_force_table_enum(nullptr), 0u);
    struct Name {
        uint32_t value;
        const char *name;
    };
    // The way back accepts any number; 0 and 4, just outside the range of 1 to 3, both give
    // "none".
    for (const Name &n :
         {Name{1, "off"}, Name{2, "skipped"}, Name{3, "width"}, Name{0, "none"}, Name{4, "none"}}) {
        EXPECT_EQ(std::string(force_table_name(n.value)), n.name) << n.value;
    }
    EXPECT_EQ(value_fill_begin_hook(nullptr), NO_ERR);
    EXPECT_EQ(value_fill_end_hook(nullptr), NO_ERR);
}

// The saved session of a Call Home peer's address: the same text, or the first address a name
// that is no IPv4 literal resolves to; the first saved session in order wins.
TEST(ServerCb, SavedSessionOfAnAddress) {
    Context context("by-address");
    ASSERT_NE(context.cb, nullptr);
    struct Saved {
        const char *name;
        const char *server;
    };
    for (const Saved &s :
         {Saved{"no-device", nullptr}, Saved{"literal", "192.0.2.7"}, Saved{"short-form", "127.1"},
          Saved{"loopback", "127.0.0.1"}, Saved{"second-literal", "192.0.2.7"}}) {
        status_t res = NO_ERR;
        // A null server leaves the profile without a device, so the search has to step over
        // "no-device", the first entry, without an address to compare.
        session_cfg_t *cfg =
            make_session_cfg(X(s.name), s.server ? X(s.server) : nullptr, nullptr, nullptr, nullptr, nullptr,
                             FALSE, nullptr, nullptr, nullptr, 830, 0, nullptr, &res);
        ASSERT_NE(cfg, nullptr) << s.name;
        ASSERT_EQ(add_session_cfg(context.cb, cfg), NO_ERR);
    }
    struct Case {
        const char *address;
        const char *found;
    };
    const Case cases[] = {
        {"192.0.2.7", "literal"}, {"127.0.0.1", "short-form"},  // "127.1" is no IPv4 literal: it resolves
        {"127.1", "short-form"},                                // the same text
        {"192.0.2.8", nullptr},   {"", nullptr},
    };
    for (const Case &c : cases) {
        session_cfg_t *cfg = find_session_cfg_by_address(context.cb, X(c.address));
        EXPECT_EQ(cfg ? S(cfg->name) : std::string("(none)"), c.found ? c.found : "(none)") << c.address;
    }
    EXPECT_EQ(find_session_cfg_by_address(context.cb, nullptr), nullptr);
    EXPECT_EQ(find_session_cfg_by_address(nullptr, X("192.0.2.7")), nullptr);
    // The list keeps the order of adding and does not sort by name: "loopback" was added fourth,
    // hence the first entry and three steps on.
    EXPECT_EQ(find_session_cfg(context.cb, X("loopback")),
              next_session_cfg(next_session_cfg(next_session_cfg(first_session_cfg(context.cb)))));
    EXPECT_EQ(find_session_cfg(context.cb, X("Loopback")), nullptr);
    EXPECT_EQ(find_session_cfg(context.cb, nullptr), nullptr);
}

}  // namespace
