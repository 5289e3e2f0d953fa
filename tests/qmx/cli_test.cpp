#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

using tesk_test::AllocBalance;

struct Argv {
    explicit Argv(std::vector<std::string> args) : store(std::move(args)) {
        for (auto &arg : store) {
            ptrs.push_back(arg.data());
        }
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char **argv() { return ptrs.data(); }
    std::vector<std::string> store;
    std::vector<char *> ptrs;
};

std::string join(std::vector<std::string> args, int32_t mode) {
    Argv av(std::move(args));
    uint32_t len = 99;
    status_t res = ERR_OPERATION_FAILED;
    char *buff = copy_argv_to_buffer(av.argc(), av.argv(), mode, &len, &res);
    EXPECT_EQ(res, NO_ERR);
    if (!buff) {
        return "<null>";
    }
    std::string out(buff);
    EXPECT_EQ(len, out.size());
    qmx_mem_free(buff);
    return out;
}

TEST(CopyArgv, JoinsAndRequotesInModeOne) {
    AllocBalance balance;
    struct Case {
        std::vector<std::string> args;
        const char *mode1;
        const char *mode2;
    };
    const Case cases[] = {
        {{"prog"}, "", ""},
        {{"prog", "a", "--b=c"}, "a --b=c", "a --b=c"},
        {{"prog", "--home=my dir"}, "--home=\"my dir\"", "--home=my dir"},
        {{"prog", "name  = x y"}, "name  =\" x y\"", "name  = x y"},
        {{"prog", "cmd arg more"}, "cmd \"arg more\"", "cmd arg more"},
        {{"prog", " leading"}, "\" leading\"", " leading"},
        {{"prog", "   "}, "   ", "   "},
        {{"prog", "x", ""}, "x ", "x "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(join(c.args, 1), c.mode1) << c.mode1;
        EXPECT_EQ(join(c.args, 2), c.mode2) << c.mode2;
    }
}

TEST(CopyArgv, RejectsUnknownMode) {
    AllocBalance balance;
    Argv av({"prog", "a"});
    uint32_t len = 0;
    status_t res = NO_ERR;
    EXPECT_EQ(copy_argv_to_buffer(av.argc(), av.argv(), 3, &len, &res), nullptr);
    EXPECT_EQ(res, ERR_INT_INVALID_VALUE);
}

// A queue of the parameters one test declares, freed at the end.
class RawParse : public ::testing::Test {
protected:
    void SetUp() override {
        dlq_createSQue(&que);
        add(cli_new_rawparm("home", FALSE));
        add(cli_new_rawparm("log-level", FALSE));
        add(cli_new_empty_rawparm("log-append"));
        add(cli_new_rawparm("log-backtrace-level", TRUE));
    }
    void TearDown() override {
        cli_clean_rawparmQ(&que);
        EXPECT_TRUE(dlq_isEmpty(&que));
    }
    void add(cli_rawparm_t *parm) {
        ASSERT_NE(parm, nullptr);
        dlq_enque(&parm->qhdr, &que);
    }
    status_t parse(std::vector<std::string> args) {
        Argv av(std::move(args));
        return cli_parse_raw(av.argc(), av.argv(), &que);
    }
    cli_rawparm_t *find(const char *name) { return cli_find_rawparm(name, &que); }
    std::string value(const char *name) {
        cli_rawparm_t *parm = find(name);
        return parm && parm->value ? parm->value : "<none>";
    }

    AllocBalance balance;
    dlq_hdr_t que{};
};

TEST_F(RawParse, ValueFormsAndDashes) {
    EXPECT_EQ(parse({"prog", "--home=/h1", "-log-level", "debug", "log-append", "other"}), NO_ERR);
    EXPECT_EQ(value("home"), "/h1");
    EXPECT_EQ(value("log-level"), "debug");
    EXPECT_EQ(find("log-append")->count, 1u);
    EXPECT_EQ(find("log-append")->value, nullptr);
    EXPECT_EQ(find("log-backtrace-level")->count, 0u);
}

TEST_F(RawParse, QuotedValueKeepsBlanks) {
    EXPECT_EQ(parse({"prog", "--home=my home dir"}), NO_ERR);
    EXPECT_EQ(value("home"), "my home dir");
}

TEST_F(RawParse, RepeatCountsAndLastValueWins) {
    EXPECT_EQ(parse({"prog", "--log-level=info", "--log-level=debug"}), NO_ERR);
    EXPECT_EQ(find("log-level")->count, 2u);
    EXPECT_EQ(value("log-level"), "debug");
}

TEST_F(RawParse, FlagParameterKeepsAnEqualsValue) {
    // The caller reports a value on a flag parameter; the scan only records it.
    EXPECT_EQ(parse({"prog", "--log-append=yes"}), NO_ERR);
    EXPECT_EQ(value("log-append"), "yes");
}

TEST_F(RawParse, ListParameterIsSplit) {
    EXPECT_EQ(parse({"prog", "--log-backtrace-level=error warn bogus"}), NO_ERR);
    cli_rawparm_t *parm = find("log-backtrace-level");
    ASSERT_NE(parm->list, nullptr);
    EXPECT_EQ(qmx_list_cnt(parm->list), 3u);
    EXPECT_TRUE(qmx_string_in_list(to_xml("warn"), parm->list));
}

TEST_F(RawParse, UnknownParametersAreSkipped) {
    EXPECT_EQ(parse({"prog", "--foo=bar", "--baz", "home", "--home", "/h2"}), NO_ERR);
    // "home" after the unknown "--baz" is read as a parameter name, and takes "--home" as value
    EXPECT_EQ(find("home")->count, 1u);
    EXPECT_EQ(value("home"), "--home");
}

TEST_F(RawParse, Failures) {
    EXPECT_EQ(parse({"prog", "--log-level"}), ERR_INVALID_VALUE);
    EXPECT_EQ(parse({"prog", "--home=x", "--"}), ERR_WRONG_LENGTH);
    EXPECT_EQ(parse({"prog", "-"}), ERR_WRONG_LENGTH);
    EXPECT_EQ(cli_parse_raw(1, nullptr, &que), ERR_MISSING_PARAMETER);
}

TEST_F(RawParse, NothingToDo) {
    EXPECT_EQ(parse({"prog"}), NO_ERR);
    dlq_hdr_t empty;
    dlq_createSQue(&empty);
    Argv av({"prog", "--home=x"});
    EXPECT_EQ(cli_parse_raw(av.argc(), av.argv(), &empty), NO_ERR);
    EXPECT_EQ(find("home")->count, 0u);
}

TEST(RawParm, ConstructorsAndNullHandling) {
    AllocBalance balance;
    EXPECT_EQ(cli_new_rawparm(nullptr, FALSE), nullptr);
    EXPECT_EQ(cli_new_empty_rawparm(nullptr), nullptr);
    cli_free_rawparm(nullptr);
    cli_rawparm_t *parm = cli_new_rawparm("x", TRUE);
    ASSERT_NE(parm, nullptr);
    EXPECT_TRUE(parm->hasvalue);
    EXPECT_TRUE(parm->islist);
    cli_free_rawparm(parm);
}

}  // namespace
