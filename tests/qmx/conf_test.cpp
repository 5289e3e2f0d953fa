/*
 * Checks how the .conf reader turns text into a tree of values, and that text produced by the
 * quoting function and by the value printer reads back as the same values. A test typically builds
 * an Alpha parameter set, writes a small file into a temporary directory, parses it, then compares
 * the status, the children created and the captured log. ConfRead does those steps in its
 * constructor, so its fields already hold results when a test looks at them. Tests that need
 * another log level, a relative path or a separate printing step call the parser directly. Later
 * tests cover long lists and repeated list keys.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "conf.h"
#include "qmx/parmset_builders.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "support/test_util.h"
#include "val_child.h"
#include "val_dump.h"

namespace {

using parmset::Alpha;
using parmset::child_text;
using tesk_test::AllocBalance;
using tesk_test::EnvGuard;
using tesk_test::LogCapture;
using tesk_test::TempDir;
using tesk_test::X;

// One read of a .conf text into a fresh value of the set (or into a given one).
struct ConfRead {
    TempDir dir;
    val_build::Values values;
    // Not freed here. Without a given value it comes from `values`, so use it only while this
    // object lives; otherwise it is the caller's own node.
    val_value_t *val = nullptr;
    // Starts as an error, so only a parse that has run can show NO_ERR.
    status_t res = ERR_INT_INVALID_VALUE;
    std::string log;
    std::string path;

    // Runs the whole read. With `into` the text lands in a value the test has already filled,
    // which is how the precedence between earlier values and the file is tested. The default
    // keepvals of FALSE lets the file replace earlier values.
    ConfRead(obj_template_t *set, const std::string &text, val_value_t *into = nullptr,
             boolean keepvals = FALSE) {
        path = dir.file("f.conf");
        tesk_test::write_file(path, text);
        val = into ? into : values.node(set);
        // The capture is a local and ends with the constructor, so its text is copied to `log` for
        // the checks that come later. Messages wanted at a finer debug level need a capture of
        // their own around a direct call.
        LogCapture capture(LOG_DEBUG_INFO);
        res = conf_parse_val_from_filespec(X(path.c_str()), val, keepvals, TRUE);
        log = capture.text();
    }
    bool logged(const std::string &part) const { return log.find(part) != std::string::npos; }
    // Counts the direct children of that name. A find returns just one child, so it could not tell
    // a replaced value from a duplicated one.
    uint32_t count(const char *name) const { return val_instance_count_raw(val, nullptr, X(name)); }
};

TEST(ConfRead, TheAlphaExample) {
    // Declared first and so destroyed last, after the set and the values the test allocated. Keep
    // this order in the other tests too.
    AllocBalance balance;
    Alpha alpha(true);
    ConfRead r(alpha.set,
               "alpha {\n"
               "  log-level debug\n"
               "  no-log\n"
               "  servers {\n"
               "    server s1 {\n"
               "      mtu 1500\n"
               "    }\n"
               "  }\n"
               "}\n");
    ASSERT_EQ(r.res, NO_ERR) << r.log;
    EXPECT_EQ(child_text(r.val, "log-level"), "debug");
    // A name alone on its line is a complete parameter: it still makes one child.
    EXPECT_EQ(r.count("no-log"), 1u);
    const val_value_t *servers = val_find_child(r.val, nullptr, X("servers"));
    ASSERT_NE(servers, nullptr);
    const val_value_t *server = val_find_child(servers, nullptr, X("server"));
    ASSERT_NE(server, nullptr);
    // The word after the list name is the key: "s1" becomes the child `name`, although the block
    // itself holds just mtu. The index chain gets one entry because the list has one key.
    EXPECT_EQ(child_text(server, "name"), "s1");
    ASSERT_NE(val_index_chain(server), nullptr);
    EXPECT_EQ(dlq_count(val_index_chain(server)), 1u);
    const val_value_t *mtu = val_find_child(server, nullptr, X("mtu"));
    ASSERT_NE(mtu, nullptr);
    EXPECT_EQ(mtu->v.num.u, 1500u);
}

// The item to read is picked by the name of the set's object. Other items are skipped, and a file
// without a matching item ends in an error.
TEST(ConfRead, ItemChoice) {
    AllocBalance balance;
    Alpha alpha;
    {
        // The skipped beta block has nested braces on a single line, so skipping must pair the
        // braces and not stop at the first "}". The reader takes the first alpha block and leaves
        // the second unread, hence "first" and not "second".
        ConfRead r(alpha.set,
                   "beta { descr skipped { nested } }\n"
                   "# a comment line\n"
                   "alpha {\n descr first\n}\n"
                   "alpha {\n descr second\n}\n");
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        EXPECT_EQ(child_text(r.val, "descr"), "first");
    }
    {
        // A well-formed file that lacks the item runs to its end, so the status is the end-of-file
        // one and not a token error.
        ConfRead r(alpha.set, "beta {\n descr x\n}\n");
        EXPECT_EQ(r.res, ERR_EOF_REACHED);
        EXPECT_TRUE(r.logged("\nError: invalid .conf file '" + r.path + "' (EOF reached)")) << r.log;
    }
    {
        // The item name must be followed by "{"; here a word stands in its place.
        ConfRead r(alpha.set, "alpha descr\n");
        EXPECT_EQ(r.res, ERR_WRONG_TOKEN_TYPE) << r.log;
    }
}

// Reports name the file as it was given.
TEST(ConfRead, NoItemNamesTheFileAsGiven) {
    AllocBalance balance;
    Alpha alpha;
    TempDir dir;
    tesk_test::write_file(dir.file("f.conf"), "beta {\n descr x\n}\n");
    // The working directory belongs to the whole process. It is put back right after the parse,
    // before the checks and before the temporary directory goes out of scope, so later tests do
    // not run from a removed directory.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    val_build::Values values;
    val_value_t *val = values.node(alpha.set);
    LogCapture log(LOG_DEBUG_DEBUG);
    const status_t res = conf_parse_val_from_filespec(X("f.conf"), val, FALSE, TRUE);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(res, ERR_EOF_REACHED);
    EXPECT_TRUE(log.contains("\nError: invalid .conf file 'f.conf' (EOF reached)")) << log.text();
    EXPECT_TRUE(log.contains("\nconf: object 'alpha' not found in file 'f.conf'")) << log.text();
}

TEST(ConfRead, MissingFile) {
    AllocBalance balance;
    Alpha alpha;
    val_build::Values values;
    val_value_t *val = values.node(alpha.set);
    TempDir dir;
    const std::string path = dir.file("none.conf");
    // Starts as TRUE so that the FALSE seen below must have been written by the call.
    boolean opened = TRUE;
    LogCapture log(LOG_DEBUG_INFO);
    // The two calls differ just in the flag that says the file must exist. With FALSE a missing
    // file is no error and `opened` is the only sign of it; with TRUE the same path is an error
    // and is reported.
    EXPECT_EQ(conf_parse_val_from_filespec_ex(X(path.c_str()), X("x"), val, FALSE, FALSE, &opened), NO_ERR);
    EXPECT_FALSE(opened);
    EXPECT_EQ(conf_parse_val_from_filespec_ex(X(path.c_str()), X("x"), val, FALSE, TRUE, &opened),
              ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_TRUE(log.contains("\nError: config file '" + path + "' could not be opened")) << log.text();
    EXPECT_EQ(conf_parse_val_from_filespec_ex(X(""), X("x"), val, FALSE, TRUE, &opened), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nError: no config file name specified"));
    EXPECT_EQ(conf_parse_val_from_filespec_ex(nullptr, X("x"), val, FALSE, TRUE, &opened), ERR_INVALID_VALUE);
    // None of the failed or skipped reads may leave a child behind in the caller's value.
    EXPECT_EQ(val_get_child_count(val), 0u);
}

TEST(ConfRead, KeepValuesAgainstCommandLineAndDefaults) {
    AllocBalance balance;
    Alpha alpha;
    // Both passes start from the same two values, one given as a parameter and one as a default,
    // so any difference in the outcome comes from the keep flag alone.
    for (boolean keep : {TRUE, FALSE}) {
        val_build::Values values;
        val_value_t *val = values.node(alpha.set);
        ASSERT_EQ(cli_add_parm(nullptr, val, alpha.descr, X("from-cli"), FALSE, nullptr), NO_ERR);
        // A value added as a default gives way to the file in both passes, even when values are to
        // be kept.
        ASSERT_EQ(cli_add_parm_default(nullptr, val, alpha.log_level, X("info"), FALSE, nullptr), NO_ERR);
        ConfRead r(alpha.set, "alpha {\n descr from-file\n log-level debug\n}\n", val, keep);
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        EXPECT_EQ(child_text(val, "descr"), keep ? "from-cli" : "from-file");
        EXPECT_EQ(child_text(val, "log-level"), "debug");
        // Whichever value wins, the loser is gone: a single-instance leaf must not end up twice in
        // the set.
        EXPECT_EQ(r.count("descr"), 1u);
        // The message depends on who wins: a warning when the file's value is dropped, a debug
        // message when the earlier value is overwritten. Each must be absent in the other pass.
        EXPECT_EQ(r.logged("\nWarning: Parameter 'descr' already exists. Not using new value\n"), keep)
            << r.log;
        EXPECT_EQ(r.logged("\nconf: Parameter 'descr' already exists. Overwriting with new value\n"), !keep)
            << r.log;
        EXPECT_FALSE(r.logged("'log-level' already exists")) << "a default is replaced silently";
    }
}

TEST(ConfRead, DroppedPasswordIsDumpedMasked) {
    AllocBalance balance;
    Alpha alpha;
    TempDir dir;
    const std::string path = dir.file("f.conf");
    tesk_test::write_file(path, "alpha {\n password fromfile\n}\n");
    val_build::Values values;
    val_value_t *val = values.node(alpha.set);
    ASSERT_EQ(cli_add_parm(nullptr, val, alpha.password, X("fromcli"), FALSE, nullptr), NO_ERR);
    // At this debug level the dropped value is dumped along with the warning. The dump has to show
    // the mask in place of the file's password.
    LogCapture log(LOG_DEBUG_DEBUG2);
    EXPECT_EQ(conf_parse_val_from_filespec(X(path.c_str()), val, TRUE, TRUE), NO_ERR);
    EXPECT_TRUE(log.contains("\nWarning: Parameter 'password' already exists. Not using new value\n"))
        << log.text();
    EXPECT_TRUE(log.contains("****")) << log.text();
    EXPECT_FALSE(log.contains("fromfile")) << log.text();
    EXPECT_EQ(child_text(val, "password"), "fromcli");
}

TEST(ConfRead, RepeatedLines) {
    AllocBalance balance;
    Alpha alpha(true);
    {
        // Repeating a name acts by its kind: each `names` line adds an instance, giving 3, while a
        // second `descr` line replaces the first, so "two" is left.
        ConfRead r(alpha.set, "alpha {\n names a\n names b\n names c\n descr one\n descr two\n}\n");
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        EXPECT_EQ(r.count("names"), 3u);
        EXPECT_EQ(child_text(r.val, "descr"), "two");
    }
    {
        // Entries with different keys stand side by side, and an entry with an empty block still
        // counts as one.
        ConfRead r(alpha.set,
                   "alpha {\n servers {\n  server s1 {\n  }\n  server s2 {\n   mtu 9000\n  }\n }\n}\n");
        EXPECT_EQ(r.res, NO_ERR) << r.log;
        const val_value_t *servers = val_find_child(r.val, nullptr, X("servers"));
        ASSERT_NE(servers, nullptr);
        EXPECT_EQ(val_instance_count_raw(servers, nullptr, X("server")), 2u);
    }
}

TEST(ConfRead, TokenFaults) {
    AllocBalance balance;
    Alpha alpha(true);
    // A null `logged` means that only the status is checked.
    struct Case {
        const char *text;
        status_t res;
        const char *logged;
    };
    // Apart from the second row, which shows that a comment on its own line reads cleanly, each
    // text breaks one rule. Among them: a list entry needs its key before the brace, the "{" of a
    // container stands on the line of its name, a parameter name is not quoted, and blocks must be
    // closed. An unknown name gets a different status at the top of the item
    // (ERR_UNKNOWN_PARAMETER) than inside a container (ERR_DEFINITION_NOT_FOUND).
    const Case cases[] = {
        // The comment takes the line end with it: the next name stands after the value.
        {"alpha {\n descr x # note\n count 1\n}\n", ERR_WRONG_TOKEN_TYPE,
         "\nError: conf token 'count' unexpected"},
        {"alpha {\n # note\n descr x\n}\n", NO_ERR, nullptr},
        {"alpha {\n servers {\n  server {\n  }\n }\n}\n", ERR_WRONG_TOKEN_TYPE, "index value"},
        {"alpha {\n servers {\n  server\n", ERR_EOF_REACHED, "index value"},
        {"alpha {\n nosuch 1\n}\n", ERR_UNKNOWN_PARAMETER, "\nError: parameter 'nosuch' not found"},
        {"alpha {\n count many\n}\n", ERR_INVALID_NUMBER, "\nError: 'count' cannot be set to 'many'"},
        {"alpha {\n servers\n {\n }\n}\n", ERR_WRONG_TOKEN_TYPE, "left brace"},
        {"alpha {\n servers {\n  bogus 1\n }\n}\n", ERR_DEFINITION_NOT_FOUND, "identifier string"},
        {"alpha {\n descr x\n", ERR_EOF_REACHED, nullptr},
        {"alpha {\n \"quoted\" x\n}\n", ERR_WRONG_TOKEN_TYPE, "parameter name"},
        {"alpha {\n config [\n  line\n", ERR_UNENDED_CONFIG_LINE_BLOCK, nullptr},
    };
    for (const auto &c : cases) {
        ConfRead r(alpha.set, c.text);
        EXPECT_EQ(r.res, c.res) << c.text << r.log;
        if (c.logged) {
            EXPECT_TRUE(r.logged(c.logged)) << c.text << r.log;
        }
    }
}

TEST(ConfRead, ListKeysInOrder) {
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *route = alpha.schema.make(OBJ_KIND_LIST, "route", alpha.set);
    obj_template_t *dest = alpha.schema.leaf("dest", route);
    obj_template_t *metric = alpha.schema.leaf("metric", route, QMX_BT_UINT8);
    alpha.schema.leaf("via", route);
    // The order of these two calls is the order in which key values are read from the file: dest
    // first, then metric.
    obj_build::Schema::key(route, dest);
    obj_build::Schema::key(route, metric);
    // Numbered after the last leaf has been added, first the list and then the set that gained the
    // list.
    val_build::number_children(route);
    val_build::number_children(alpha.set);
    {
        // Key values may continue on the next lines; "{" stands on the line of the last one.
        ConfRead r(alpha.set, "alpha {\n route \"10.0.0.0/8\"\n  5 {\n  via gw\n }\n}\n");
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        const val_value_t *entry = val_find_child(r.val, nullptr, X("route"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(child_text(entry, "dest"), "10.0.0.0/8");
        // The second key is typed, so the text "5" arrives as a number and not as a string.
        EXPECT_EQ(val_find_child(entry, nullptr, X("metric"))->v.num.u, 5u);
        EXPECT_EQ(child_text(entry, "via"), "gw");
        ASSERT_NE(val_index_chain(entry), nullptr);
        EXPECT_EQ(dlq_count(val_index_chain(entry)), 2u);
    }
    {
        // With one key given, the "{" stands where the value for metric is expected.
        ConfRead r(alpha.set, "alpha {\n route 10.0.0.0/8 {\n  via gw\n }\n}\n");
        EXPECT_EQ(r.res, ERR_WRONG_TOKEN_TYPE) << "too few keys";
        EXPECT_TRUE(r.logged("index value")) << r.log;
    }
    {
        // Key values are checked against their type: 300 is beyond the 255 that a uint8 can hold.
        ConfRead r(alpha.set, "alpha {\n route 10.0.0.0/8 300 {\n }\n}\n");
        EXPECT_EQ(r.res, ERR_VALUE_NOT_IN_RANGE) << r.log;
    }
}

TEST(ConfRead, PasswordIsMaskedWhenRefused) {
    AllocBalance balance;
    Alpha alpha;
    obj_template_t *pin = alpha.schema.leaf("pin", alpha.set, QMX_BT_UINT16);
    // A numeric leaf marked as a password can be refused for its value, which brings the value
    // into the error report, where it must be masked.
    pin->flags |= OBJ_FL_PASSWORD;
    ConfRead r(alpha.set, "alpha {\n pin s3cret\n}\n");
    EXPECT_EQ(r.res, ERR_INVALID_NUMBER);
    EXPECT_TRUE(r.logged("\nError: 'pin' cannot be set to '****'")) << r.log;
    EXPECT_FALSE(r.logged("s3cret")) << r.log;
    // Unquoted, the password ends at the space, so "s3cret" is a stray token. It follows a
    // password and may be part of one, so the report masks it as well.
    ConfRead two(alpha.set, "alpha {\n password my s3cret\n}\n");
    EXPECT_EQ(two.res, ERR_WRONG_TOKEN_TYPE);
    EXPECT_TRUE(two.logged("\nError: conf token '****' unexpected")) << two.log;
    EXPECT_FALSE(two.logged("s3cret")) << two.log;
}

TEST(ConfRead, EnvironmentReferences) {
    AllocBalance balance;
    Alpha alpha;
    EnvGuard home("HOME", "/home/tester");
    EnvGuard unset("TESK_CONF_UNSET", nullptr);
    // A name of 65 characters is too long to count as a reference, so the text stays as written.
    const std::string longname(65, 'v');
    // A null `value` stands for the row with the long name, whose expected text is built at run
    // time and put in by the loop.
    struct Case {
        std::string text;
        const char *value;
    };
    // References are replaced in bare and in double-quoted text, several per value if need be, but
    // not in single quotes. An unset variable becomes nothing, so "a$(TESK_CONF_UNSET)b" gives
    // "ab". What does not form a proper reference stays as it is: a name starting with a digit, an
    // empty name, a missing ")" or a lone "$".
    const Case cases[] = {
        {"$(HOME)/x", "/home/tester/x"},
        {"\"$(HOME) and $(HOME)\"", "/home/tester and /home/tester"},
        {"'$(HOME)/x'", "$(HOME)/x"},
        {"a$(TESK_CONF_UNSET)b", "ab"},
        {"$(TESK_CONF_UNSET)", ""},
        {"$(1x)/y", "$(1x)/y"},
        {"$()", "$()"},
        {"$(" + longname + ")", nullptr},
        {"$(HOME", "$(HOME"},
        {"cost$5", "cost$5"},
    };
    for (const auto &c : cases) {
        ConfRead r(alpha.set, "alpha {\n descr " + c.text + "\n}\n");
        EXPECT_EQ(r.res, NO_ERR) << c.text << r.log;
        EXPECT_EQ(child_text(r.val, "descr"), c.value ? c.value : "$(" + longname + ")") << c.text;
    }
    // An unset variable is no error, so the log is the only place where a mistyped name shows up.
    ConfRead r(alpha.set, "alpha {\n descr $(TESK_CONF_UNSET)\n}\n");
    EXPECT_TRUE(r.logged("TESK_CONF_UNSET")) << "the warning names the variable: " << r.log;
}

TEST(ConfRead, EnvironmentValuesNeverReachTheLog) {
    AllocBalance balance;
    Alpha alpha;
    EnvGuard secret("TESK_CONF_SECRET", "hunter2");
    TempDir dir;
    const std::string path = dir.file("f.conf");
    tesk_test::write_file(path, "alpha {\n password $(TESK_CONF_SECRET)\n}\n");
    val_build::Values values;
    val_value_t *val = values.node(alpha.set);
    // A capture at a very detailed debug level, where tokens are logged too. The log may name the
    // variable but must not show what it expands to.
    LogCapture log(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(conf_parse_val_from_filespec(X(path.c_str()), val, FALSE, TRUE), NO_ERR);
    EXPECT_EQ(child_text(val, "password"), "hunter2");
    EXPECT_FALSE(log.contains("hunter2")) << log.text();
    EXPECT_TRUE(log.contains("TESK_CONF_SECRET")) << log.text();
}

TEST(ConfRead, OverlongReplacementIsRefused) {
    AllocBalance balance;
    Alpha alpha;
    const std::string big(9000, 'b');
    EnvGuard var("TESK_CONF_BIG", big.c_str());
    // Two references of 9000 characters each make 18000, which is over the limit for one value,
    // while a single one fits. The error quotes the text before replacement, so the contents of
    // the variable are not logged.
    ConfRead r(alpha.set, "alpha {\n descr $(TESK_CONF_BIG)$(TESK_CONF_BIG)\n}\n");
    EXPECT_EQ(r.res, ERR_SYS_BUFFER_OVERFLOW_ERROR) << r.log;
    EXPECT_TRUE(
        r.logged("\nError: Environment variable replacement for '$(TESK_CONF_BIG)$(TESK_CONF_BIG)' failed"))
        << r.log;
    ConfRead ok(alpha.set, "alpha {\n descr $(TESK_CONF_BIG)\n}\n");
    EXPECT_EQ(ok.res, NO_ERR);
    EXPECT_EQ(child_text(ok.val, "descr"), big);
}

TEST(ConfRead, AnyxmlContent) {
    AllocBalance balance;
    Alpha alpha;
    {
        // Below `config` there are no definitions to check names against, so the shape of the text
        // decides: a block becomes a parent, a name with a value becomes a leaf, and a bare name
        // such as `flag` is a child too. These nodes carry namespace id 0.
        ConfRead r(alpha.set,
                   "alpha {\n"
                   " config {\n"
                   "  top {\n"
                   "   leafy value\n"
                   "   flag\n"
                   "  }\n"
                   "  plain 'x y'\n"
                   " }\n"
                   "}\n");
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        const val_value_t *config = val_find_child(r.val, nullptr, X("config"));
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(val_get_child_count(config), 2u);
        const val_value_t *top = val_find_child(config, nullptr, X("top"));
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(tesk_test::S(top->name), "top");
        EXPECT_EQ(child_text(config, "plain"), "x y");
        EXPECT_EQ(top->nsid, 0u);
        EXPECT_EQ(val_get_child_count(top), 2u);
    }
    {
        // Between the brackets each line is taken whole, with its leading spaces, as a child named
        // "string". Only a "]" standing alone on its line ends the block, so the one in "two ]x"
        // is plain text.
        ConfRead r(alpha.set, "alpha {\n config [\n  <a>one</a>\n   two ]x\n ]\n}\n");
        ASSERT_EQ(r.res, NO_ERR) << r.log;
        const val_value_t *config = val_find_child(r.val, nullptr, X("config"));
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(val_get_child_count(config), 2u);
        const val_value_t *line = val_get_first_child(config);
        EXPECT_EQ(tesk_test::S(line->name), "string");
        EXPECT_EQ(tesk_test::S(line->v.str), "  <a>one</a>");
        EXPECT_EQ(tesk_test::S(val_get_next_child(line)->v.str), "   two ]x");
    }
    {
        // An unquoted value is a single word, and `text` is one token too many. Quoting makes the
        // two words one value.
        ConfRead r(alpha.set, "alpha {\n config simple text\n}\n");
        EXPECT_EQ(r.res, ERR_WRONG_TOKEN_TYPE) << r.log;
        ConfRead s(alpha.set, "alpha {\n config 'simple text'\n}\n");
        EXPECT_EQ(s.res, NO_ERR) << s.log;
        EXPECT_EQ(child_text(s.val, "config"), "simple text");
    }
    {
        // A generic child whose value is followed by more than a line end.
        ConfRead r(alpha.set, "alpha {\n config {\n  a b c\n }\n}\n");
        EXPECT_EQ(r.res, ERR_DEFINITION_NOT_FOUND) << r.log;
    }
}

// Builds a file with `blocks` nested blocks in all. For example 4 gives alpha, config and two `n`
// blocks, with one leaf in the innermost. Both loops run the same number of times, so the braces
// balance.
std::string nested_config(size_t blocks) {
    std::string text = "alpha {\n config {\n";
    // The item and config blocks count: blocks - 2 generic levels below them.
    for (size_t i = 2; i < blocks; ++i) {
        text += "n {\n";
    }
    text += "leaf x\n";
    for (size_t i = 2; i < blocks; ++i) {
        text += "}\n";
    }
    return text + " }\n}\n";
}

TEST(ConfRead, NestingIsBounded) {
    AllocBalance balance;
    Alpha alpha;
    // The limit itself is still allowed and one more block is refused. The depth of 20000 must end
    // in the same plain error, however far the text goes beyond the limit.
    ConfRead ok(alpha.set, nested_config(CONF_MAX_DEPTH));
    // The log is cut short here because a failure could print a very long one.
    EXPECT_EQ(ok.res, NO_ERR) << ok.log.substr(0, 400);
    ConfRead deep(alpha.set, nested_config(CONF_MAX_DEPTH + 1));
    EXPECT_EQ(deep.res, ERR_TOO_BIG);
    ConfRead deeper(alpha.set, nested_config(20000));
    EXPECT_EQ(deeper.res, ERR_TOO_BIG);
}

// ------------------------------------------------------------------ saved files read back

std::string quoted(const char *text) {
    // The returned buffer belongs to the caller, so it is copied and then freed with the matching
    // function.
    xmlChar *q = conf_quote_text(X(text));
    std::string out = tesk_test::S(q);
    qmx_mem_free(q);
    return out;
}

TEST(ConfQuote, Forms) {
    AllocBalance balance;
    struct Case {
        const char *text;
        const char *form;
    };
    // Text goes into single quotes, where nothing is escaped or expanded, unless it holds a single
    // quote itself. Then double quotes are used, and double quotes and backslashes get a backslash
    // in front. There a "$(" gains one more "$" if a ")" follows later in the text: "$$(B)" turns
    // into "$$$(B)", while "$( no end" stays unchanged.
    const Case cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"it's here", "\"it's here\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"say \"hi\" it's", "\"say \\\"hi\\\" it's\""},
        {"C:\\new\\table", "'C:\\new\\table'"},
        {"it's C:\\new", "\"it's C:\\\\new\""},
        {"$(HOME)", "'$(HOME)'"},
        // in double quotes a reference start is doubled, so that it is not expanded
        {"it's $(HOME)", "\"it's $$(HOME)\""},
        {"'$(A)' $( $$(B)", "\"'$$(A)' $$( $$$(B)\""},
        {"it's $( no end", "\"it's $( no end\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quoted(c.text), c.form) << c.text;
    }
}

// Values that no single quoting keeps: a single quote beside "$(", quotes, backslashes,
// line ends and the join's own characters.
const char *const kAwkward[] = {"it's $(HOME)",
                                "'$(HOME)'",
                                "$(HOME)'s \"x\" \\ + '",
                                "it's\n  $(HOME)\n",
                                "''",
                                "' $$ $$( $) $ x$$(HOME)",
                                "it's $(NO_SUCH_VAR_X) $(",
                                "$('')",
                                "it's $$(HOME) $(bad name) $()"};

// A profile written with every value in its quoted form reads back equal.
TEST(ConfRoundTrip, QuotedValuesReadBackEqual) {
    AllocBalance balance;
    Alpha alpha(true);
    // HOME is set to a telling value: if a quoted "$(HOME)" were expanded on reading, this path
    // would turn up in the result.
    EnvGuard home("HOME", "/should/not/appear");
    const char *texts[] = {"it's here",  "say \"hi\" it's", "C:\\new\\table", "$(HOME)",       "",
                           "two\nlines", "tab\there",       "ends with \\",   "it's \\\" \\n", "plain"};
    std::vector<const char *> all(std::begin(texts), std::end(texts));
    all.insert(all.end(), std::begin(kAwkward), std::end(kAwkward));
    const char *password = "pa$$ 'word\"";
    const char *key = "Bob's lab";
    for (const char *text : all) {
        // The password and the list key are quoted by the same function as descr, since a key with
        // a space and a single quote must also come back as one token.
        const std::string file = "alpha {\n  descr " + quoted(text) + "\n  password " + quoted(password) +
                                 "\n  servers {\n    server " + quoted(key) +
                                 " {\n      mtu 9\n    }\n  }\n}\n";
        ConfRead r(alpha.set, file);
        ASSERT_EQ(r.res, NO_ERR) << file << r.log;
        EXPECT_EQ(child_text(r.val, "descr"), text) << file;
        EXPECT_EQ(child_text(r.val, "password"), password) << file;
        const val_value_t *servers = val_find_child(r.val, nullptr, X("servers"));
        ASSERT_NE(servers, nullptr);
        const val_value_t *server = val_find_child(servers, nullptr, X("server"));
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(child_text(server, "name"), key);
    }
}

// The engine saves a profile with the printer's save form to a file and reads it back later.
std::string save_form(val_value_t *val, const std::string &path) {
    EXPECT_EQ(log_alt_open(path.c_str()), NO_ERR);
    // The dump goes to the alternate log, which was opened on `path` just before.
    dump_value(val, 0, 2, VAL_DUMP_ALT_LOG, QMX_DISPLAY_MODE_PLAIN, FALSE, FALSE, TRUE, FALSE, TRUE,
               LOG_DEBUG_INFO, nullptr, FALSE);
    // Closed before the file is read, so that the text returned is complete.
    log_alt_close();
    return tesk_test::read_file(path);
}

TEST(ConfRoundTrip, PrinterSaveFormReadsBack) {
    AllocBalance balance;
    Alpha alpha(true);
    EnvGuard home("HOME", "/should/not/appear");
    const char *texts[] = {"it's here",           "C:\\new\\table", "$(HOME)", "",
                           "two\nlines",          "plain",          "a\tb",    "say \"hi\" it's",
                           "it's C:\\new\\table", "it's \\\" \\n"};
    std::vector<const char *> all(std::begin(texts), std::end(texts));
    all.insert(all.end(), std::begin(kAwkward), std::end(kAwkward));
    for (const char *text : all) {
        TempDir dir;
        const std::string path = dir.file("saved.conf");
        val_build::Values values;
        val_value_t *val = values.node(alpha.set);
        ASSERT_EQ(cli_add_parm(nullptr, val, alpha.descr, X(text), FALSE, nullptr), NO_ERR);
        ASSERT_EQ(cli_add_parm(nullptr, val, alpha.password, X("pa$$ word"), FALSE, nullptr), NO_ERR);
        // The tree is built from the inside out: the entry goes into servers, then servers into
        // the set.
        val_value_t *servers = values.node(alpha.servers);
        ASSERT_EQ(values.adopt(values.entry(alpha.server, alpha.server_name, "Bob's lab"), servers), NO_ERR);
        ASSERT_EQ(values.adopt(servers, val), NO_ERR);
        const std::string saved = save_form(val, path);

        // The saved file is read into a fresh node, so the values found there can only come from
        // the file.
        val_value_t *back = values.node(alpha.set);
        LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(conf_parse_val_from_filespec(X(path.c_str()), back, FALSE, TRUE), NO_ERR)
            << text << "\n"
            << saved << log.text();
        EXPECT_EQ(child_text(back, "descr"), text) << saved;
        // Holds only if the save form writes the real password. The mask used in log output would
        // come back as the value.
        EXPECT_EQ(child_text(back, "password"), "pa$$ word") << saved;
        const val_value_t *servers_back = val_find_child(back, nullptr, X("servers"));
        ASSERT_NE(servers_back, nullptr) << saved;
        const val_value_t *server_back = val_find_child(servers_back, nullptr, X("server"));
        ASSERT_NE(server_back, nullptr) << saved;
        EXPECT_EQ(child_text(server_back, "name"), "Bob's lab") << saved;
    }
}

// A keyed list "peer" (key name, leaf mtu) as a parameter of the set, beside its nested
// "server" list.
void add_peer_list(Alpha &alpha) {
    obj_template_t *peer = alpha.schema.make(OBJ_KIND_LIST, "peer", alpha.set);
    obj_build::Schema::key(peer, alpha.schema.leaf("name", peer));
    alpha.schema.leaf("mtu", peer, QMX_BT_UINT32);
    val_build::number_children(peer);
    val_build::number_children(alpha.set);
}

}  // namespace

// A long file of list entries, given in no key order: every entry is kept, in the order of the
// file, and each is found again by its keys.
TEST(ConfRead, ManyListEntriesKeepFileOrder) {
    AllocBalance balance;
    Alpha alpha(true);
    add_peer_list(alpha);
    constexpr uint32_t kEntries = 3000;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < kEntries; ++i) {
        // The step of 1009 scatters the keys: k0, k1009, k2018, then 3027 % 3000 = k27. The
        // largest product, 2999 * 1009 = 3025991, fits well within 32 bits.
        keys.push_back("k" + std::to_string((i * 1009u) % kEntries));  // 1009 is prime: each key once
    }
    std::string nested = "alpha {\n servers {\n";
    std::string top = "alpha {\n";
    for (uint32_t i = 0; i < kEntries; ++i) {
        // The mtu is the entry's position in the file, so each entry can later be checked for its
        // place as well as its key.
        const std::string body = " " + keys[i] + " {\n   mtu " + std::to_string(i) + "\n  }\n";
        nested += "  server" + body;
        top += " peer" + body;
    }
    nested += " }\n}\n";
    top += "}\n";
    ConfRead n(alpha.set, nested);
    ASSERT_EQ(n.res, NO_ERR) << n.log.substr(0, 2000);
    ConfRead t(alpha.set, top);
    ASSERT_EQ(t.res, NO_ERR) << t.log.substr(0, 2000);
    val_value_t *servers = val_find_child(n.val, nullptr, X("servers"));
    ASSERT_NE(servers, nullptr);
    // The same entries are checked in both places, nested in a container and directly in the set.
    for (val_value_t *parent : {servers, t.val}) {
        const char *name = parent == servers ? "server" : "peer";
        EXPECT_EQ(val_instance_count_raw(parent, nullptr, X(name)), kEntries);
        uint32_t i = 0;
        for (val_value_t *e = val_get_first_child(parent); e; e = val_get_next_child(e)) {
            if (tesk_test::S(e->name) != name) {
                continue;
            }
            // Stops before `keys[i]` could be read past its end if there are more entries than
            // were written.
            ASSERT_LT(i, kEntries);
            EXPECT_EQ(child_text(e, "name"), keys[i]) << name << " entry " << i;
            EXPECT_EQ(val_find_child(e, nullptr, X("mtu"))->v.num.u, i);
            // As no key occurs twice, a lookup by keys must return the very same node and not just
            // one that looks alike.
            EXPECT_EQ(val_child_find_same(e, parent, VAL_MATCH_SAME), e) << name << " entry " << i;
            ++i;
        }
        // Catches a sibling chain that ends early, which the checks inside the loop would not
        // notice.
        EXPECT_EQ(i, kEntries);
    }
}

// Entries repeating the keys of an earlier one are all kept, in the order of the file, without
// a report: the set holds what the file says, and the checks that run on it later decide. A
// lookup by keys still finds every entry; the repeated keys find the first of them.
TEST(ConfRead, RepeatedListKeysAreKeptInFileOrder) {
    AllocBalance balance;
    Alpha alpha(true);
    add_peer_list(alpha);
    // Starts right after a list name, which the code below puts in front, and the two %s take the
    // same name for the later entries. With "server" the filled text has 71 characters, well
    // within the buffer.
    const char *entries = " s1 {\n   mtu 1\n  }\n %s s2 {\n   mtu 2\n  }\n %s s1 {\n   mtu 3\n  }\n";
    for (const bool nested : {true, false}) {
        const char *name = nested ? "server" : "peer";
        char body[256];
        std::snprintf(body, sizeof body, entries, name, name);
        const std::string text = nested ? "alpha {\n servers {\n  server" + std::string(body) + " }\n}\n"
                                        : "alpha {\n peer" + std::string(body) + "}\n";
        ConfRead r(alpha.set, text);
        ASSERT_EQ(r.res, NO_ERR) << text << r.log;
        // A repeated leaf is reported and replaced; a repeated list entry is neither.
        EXPECT_FALSE(r.logged("already exists")) << r.log;
        val_value_t *parent = nested ? val_find_child(r.val, nullptr, X("servers")) : r.val;
        ASSERT_NE(parent, nullptr);
        std::vector<val_value_t *> got;
        for (val_value_t *e = val_get_first_child(parent); e; e = val_get_next_child(e)) {
            if (tesk_test::S(e->name) == name) {
                got.push_back(e);
            }
        }
        ASSERT_EQ(got.size(), 3u) << text;
        const char *keys[] = {"s1", "s2", "s1"};
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(child_text(got[i], "name"), keys[i]) << text;
            // The mtu values 1, 2, 3 tell the two s1 entries apart and prove the order.
            EXPECT_EQ(val_find_child(got[i], nullptr, X("mtu"))->v.num.u, i + 1) << text;
        }
        EXPECT_EQ(val_child_find_same(got[1], parent, VAL_MATCH_SAME), got[1]) << text;
        // The third entry has the keys of the first, so the lookup gives the first node and not
        // the entry it was asked about.
        val_value_t *twin = val_child_find_same(got[2], parent, VAL_MATCH_SAME);
        EXPECT_EQ(twin, got[0]) << text;
    }
}
