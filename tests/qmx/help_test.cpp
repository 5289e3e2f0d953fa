/*
 * Checks the text that the help writers print for schema objects, modules and plain strings, and
 * the property lines written into a caller's buffer. Tests build objects in a schema owned by the
 * fixture, start a stdout capture, call a writer and compare the whole output, line breaks
 * included. The capture has to start after the set-up and before the writer, and its text can be
 * taken once. Buffer tests need no capture: they look at the returned status and at what is left
 * in the buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "help.h"
#include "log.h"
#include "obj_help.h"
#include "obj_test_builders.h"
#include "typ.h"
#include "typ_test_builders.h"

namespace {

using obj_build::dup;
using tesk_test::X;

// What the help writers print while in scope.
class StdoutCapture {
public:
    // The current level is remembered before it is changed, since the destructor puts it back.
    StdoutCapture() : saved_(log_get_log_level()) {
        log_set_log_level(LOG_DEBUG_INFO);
        testing::internal::CaptureStdout();
    }
    // A test that leaves early, through a failed ASSERT for instance, never takes its text; the
    // capture is then ended here, because GoogleTest refuses to start a second one while the first
    // is open.
    ~StdoutCapture() {
        if (!done_) {
            text();
        }
        log_set_log_level(saved_);
    }
    // Ends the capture as well as returning its text, so call it once per object; done_ keeps the
    // destructor from ending it again.
    std::string text() {
        done_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    log_debug_t saved_;
    bool done_ = false;
};

const std::string kLongDescr =
    "The largest frame the interface sends, in bytes; frames above it are fragmented or dropped "
    "depending on the protocol in use.";

class HelpTest : public ::testing::Test {
protected:
    // Must stay above mod_, whose initialiser already calls into it.
    obj_build::Schema schema_;
    qmx_module_t *mod_ = schema_.module("m");

    // Gives the leaf a default, a long description and a range. The strings are heap copies
    // because the leaf takes them over.
    obj_template_t *mtu() {
        obj_template_t *leaf = schema_.leaf("mtu", nullptr, QMX_BT_UINT16, mod_);
        EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup("1500")), NO_ERR);
        leaf->def.leaf->descr = dup(kLongDescr.c_str());
        typ_own_simple(leaf->def.leaf->typdef)->range.rangestr = dup("68..9000");
        return leaf;
    }
};

TEST_F(HelpTest, NormalLeafShowsTypeDefaultCutDescriptionAndRange) {
    obj_template_t *leaf = mtu();
    // Without a description longer than 99 characters nothing would be cut. This one has 124, so
    // the expected text breaks off inside a word, at "dependin...".
    ASSERT_GT(kLongDescr.size(), 99u);
    StdoutCapture out;
    help_object(leaf, HELP_MODE_NORMAL);
    EXPECT_EQ(out.text(),
              "\nleaf mtu [uint16] [d:1500]\n  " + kLongDescr.substr(0, 99) + "...\n  range: 68..9000");
}

TEST_F(HelpTest, FullLeafPrintsWholeDescription) {
    obj_template_t *leaf = mtu();
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::units, dup("bytes")), NO_ERR);
    StdoutCapture out;
    help_object(leaf, HELP_MODE_FULL);
    EXPECT_EQ(out.text(),
              "\nleaf mtu [uint16] [d:1500]\n  " + kLongDescr + "\n  range: 68..9000\n  units: bytes");
}

TEST_F(HelpTest, UnionMembersOnTheHeadLine) {
    obj_template_t *leaf = schema_.leaf("u", nullptr, QMX_BT_UNION, mod_);
    typ_def_t *typdef = leaf->def.leaf->typdef;
    // Each member is linked at the end of the union's queue, so the head line names them in this
    // order: int32, then string.
    for (qmx_btype_t btyp : {QMX_BT_INT32, QMX_BT_STRING}) {
        auto *un = static_cast<typ_unionnode_t *>(qmx_mem_zalloc(sizeof(typ_unionnode_t)));
        un->typdef = typ_test::simple_def(btyp);
        dlq_enque(&un->qhdr, &typ_own_simple(typdef)->unionQ);
    }
    StdoutCapture out;
    help_object(leaf, HELP_MODE_BRIEF);
    EXPECT_EQ(out.text(), "\nleaf u [union: int32 string]");
}

// The list's child "id" must not appear, while the container's "inner" does. The line break
// between the two heads comes from the container, as a head starts with one.
TEST_F(HelpTest, BriefListIsHeadOnlyWhileContainerShowsChildren) {
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "entries", nullptr, mod_);
    schema_.leaf("id", list);
    obj_template_t *box = schema_.make(OBJ_KIND_CONTAINER, "box", nullptr, mod_);
    schema_.leaf("inner", box);
    StdoutCapture out;
    help_object(list, HELP_MODE_BRIEF);
    help_object(box, HELP_MODE_BRIEF);
    EXPECT_EQ(out.text(), "\nlist entries\ncontainer box\n  leaf inner [string]\n");
}

// The case "k" gets no line of its own, and its leaf is indented by two as if it stood directly
// under the choice.
TEST_F(HelpTest, SingleChildCaseShowsOnlyTheChild) {
    obj_template_t *choice = schema_.make(OBJ_KIND_CHOICE, "c", nullptr, mod_);
    obj_template_t *cas = schema_.make(OBJ_KIND_CASE, "k", choice);
    schema_.leaf("only", cas);
    StdoutCapture out;
    help_object(choice, HELP_MODE_NORMAL);
    EXPECT_EQ(out.text(), "\nchoice c\n  leaf only [string]\n");
}

TEST_F(HelpTest, DecimalFractionDigits) {
    obj_template_t *leaf = schema_.leaf("d", nullptr, QMX_BT_DECIMAL64, mod_);
    typ_own_simple(leaf->def.leaf->typdef)->digits = 2;
    char buff[81];
    ASSERT_EQ(obj_sprintf_properties(leaf, buff, sizeof(buff)), NO_ERR);
    // The two writers space this property differently: a blank follows the colon in the buffer,
    // but not in the printed help below.
    EXPECT_STREQ(buff, "fraction-digits: 2\n");
    StdoutCapture out;
    help_object(leaf, HELP_MODE_FULL);
    EXPECT_EQ(out.text(), "\nleaf d [decimal64]\n  fraction-digits:2");
}

TEST_F(HelpTest, PropertiesNeedRoomForEveryLine) {
    obj_template_t *leaf = mtu();
    char buff[128];
    // The finished text is just 30 characters (14 for the default line, 16 for the range line), so
    // it is the size passed in that is refused here, not the length of the text.
    EXPECT_EQ(obj_sprintf_properties(leaf, buff, 80), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    ASSERT_EQ(obj_sprintf_properties(leaf, buff, sizeof(buff)), NO_ERR);
    EXPECT_STREQ(buff, "default: 1500\nrange: 68..9000\n");
    EXPECT_EQ(obj_sprintf_properties(nullptr, buff, sizeof(buff)), ERR_OPERATION_FAILED);
}

TEST_F(HelpTest, PropertyLineMustLeaveRoomForTheTerminator) {
    obj_template_t *leaf = schema_.leaf("s", nullptr, QMX_BT_STRING, mod_);
    char buff[81];
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup(std::string(70, 'x').c_str())),
              NO_ERR);  // "default: " + 70 + "\n" = 80
    EXPECT_EQ(obj_sprintf_properties(leaf, buff, sizeof(buff)), NO_ERR);
    EXPECT_EQ(std::string(buff).size(), 80u);
    // The old default has to be fetched and released before the setter puts the new string in its
    // place.
    qmx_mem_free(obj_leaf_defval(leaf->def.leaf));
    // One more character makes a line of 81, which with its terminator needs 82 bytes in a buffer
    // of 81. The line is then left out whole, not cut.
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup(std::string(71, 'x').c_str())),
              NO_ERR);
    EXPECT_EQ(obj_sprintf_properties(leaf, buff, sizeof(buff)), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_STREQ(buff, "");
}

TEST_F(HelpTest, ModuleHeaderAndUnknownProgram) {
    mod_->version = dup("2024-01-02");
    mod_->source = dup("m.yang");
    {
        // The inner scope ends this capture before the next one starts further down.
        StdoutCapture out;
        help_data_module(mod_, HELP_MODE_BRIEF);
        EXPECT_EQ(out.text(), "\n\nModule: m (2024-01-02)\nPrefix: p\nNamespace: (none)\nSource: m.yang");
    }
    // The message about the missing module must reach the log while stdout stays empty, so both
    // are captured at the same time.
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    StdoutCapture out;
    help_program_module(X("not-loaded"), nullptr, HELP_MODE_NORMAL);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(log.contains("\nhelp: Module 'not-loaded' not found")) << log.text();
}

TEST(HelpText, WritersAndModeNames) {
    struct Case {
        const char *text;
        uint32_t indent;
        bool newline;
        uint32_t limit;  // 0: unlimited writer
        const char *expected;
    };
    // A limit of 3 is not a plain count of printed characters: on a new indented line two
    // characters come out before the dots, and "abcd" is printed whole with the dots still added.
    const Case cases[] = {
        {"a\nb", 2, true, 0, "\n  a\n  b"},  {"a\nb", 0, false, 0, "a\nb"},
        {"abcdef", 2, true, 3, "\n  ab..."}, {"abc", 0, false, 3, "abc"},
        {"abcd", 0, false, 3, "abcd..."},
    };
    for (const auto &c : cases) {
        StdoutCapture out;
        if (c.limit == 0) {
            help_print_text(X(c.text), c.indent, c.newline);
        } else {
            help_print_text_limited(X(c.text), c.indent, c.newline, c.limit);
        }
        EXPECT_EQ(out.text(), c.expected) << c.text;
    }
    {
        StdoutCapture out;
        // A limit of zero suppresses even the line break and the indent. That is why the table
        // above can use 0 to mean the other writer.
        help_print_text_limited(X("abc"), 2, TRUE, 0);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(help_cvt_str(X("normal")), HELP_MODE_NORMAL);
    // Names are matched with their case, so a capital letter gives the "none" mode.
    EXPECT_EQ(help_cvt_str(X("Full")), HELP_MODE_NONE);
    EXPECT_STREQ(to_char(help_cvt_enum(HELP_MODE_FULL)), "full");
    EXPECT_STREQ(to_char(help_cvt_enum(static_cast<help_mode_t>(7))), "none");
    EXPECT_EQ(get_nestlevel(HELP_MODE_NORMAL), 31u);
}

}  // namespace
