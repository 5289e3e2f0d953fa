// Session output: the character writers, their escapes and indents, the indent arithmetic,
// message start and finish, and a failing stream that stops output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qmx/mem_session.h"
#include "qmx_mem.h"
#include "ses.h"
#include "support/test_util.h"

namespace {

using tesk_test::X;

using tesk_test::MemSession;

TEST(SesOutputTest, EscapesByWriterAndMode) {
    // One table drives writers with different signatures, so each is wrapped to the common form of
    // session, text and indent. The wrappers capture nothing, which lets them convert to a plain
    // function pointer.
    struct Case {
        const char *name;
        ses_mode_t mode;
        void (*write)(ses_scb_t *, const xmlChar *, int32_t);
        const char *in;
        int32_t indent;
        const char *want;
    };
    const auto content = [](ses_scb_t *s, const xmlChar *t, int32_t i) { ses_put_escaped_content(s, t, i); };
    const auto attr = [](ses_scb_t *s, const xmlChar *t, int32_t i) { ses_put_escaped_attrval(s, t, i); };
    // ses_put_escaped_str takes no indent, so the wrapper drops it; the table passes 3 to show
    // that no spaces appear.
    const auto plain = [](ses_scb_t *s, const xmlChar *t, int32_t) { ses_put_escaped_str(s, t); };
    const auto json = [](ses_scb_t *s, const xmlChar *t, int32_t i) { ses_put_json_str(s, t, i); };
    const auto indented = [](ses_scb_t *s, const xmlChar *t, int32_t i) { ses_put_str_indented(s, t, i); };
    // What decides is writer and mode together. An attribute newline becomes "&#10;" in XML mode,
    // but in XMLDOC mode with indent 4 it becomes a line break and four spaces. Content keeps its
    // newline in both. The JSON row with indent 1 starts with a line break and one space, then
    // escapes each control character, quote and backslash, and leaves '/' alone. An indent of -1
    // means no line break or spaces are added.
    const Case cases[] = {
        {"content xml", SES_MODE_XML, content, "a<b>&c\nd\"'", 4, "a&lt;b&gt;&amp;c\nd\"'"},
        // content is data: no indent after a newline, a carriage return as a reference
        {"content pretty", SES_MODE_XMLDOC, content, "a\nb\r\n c", 3, "a\nb&#13;\n c"},
        {"content text mode", SES_MODE_TEXT, content, "a\n\rb", 2, "a\n&#13;b"},
        {"content pretty bare", SES_MODE_TEXT, content, "a\nb", -1, "a\nb"},
        {"plain never indents", SES_MODE_XMLDOC, plain, "x\n<y\r", 3, "x\n&lt;y&#13;"},
        {"attr xml", SES_MODE_XML, attr, "a b\"<&>\n\t\r\v\f", 2,
         "a&#32;b&quot;&lt;&amp;&gt;&#10;&#9;&#13;&#11;&#12;"},
        {"attr pretty", SES_MODE_XMLDOC, attr, "a\nb", 4, "a\n    b"},
        {"attr keeps quote", SES_MODE_XML, attr, "it's", 0, "it's"},
        {"json", SES_MODE_XML, json, "\b\t\n\f\r\"\\</", 1, "\n \\b\\t\\n\\f\\r\\\"\\\\</"},
        {"indented", SES_MODE_XML, indented, "a\nb", 2, "\n  a\n  b"},
        {"indented bare", SES_MODE_XML, indented, "a\nb", -1, "a\nb"},
    };
    for (const Case &c : cases) {
        // A new session for each row keeps the output of one case out of the next.
        MemSession ms;
        ses_set_mode(ms.scb(), c.mode);
        c.write(ms.scb(), X(c.in), c.indent);
        EXPECT_EQ(ms.text(), c.want) << c.name;
    }
}

TEST(SesOutputTest, IndentLimitsAndCharacterWriters) {
    MemSession ms;
    // An indent starts with a line break and is capped at 255 spaces, so 300 gives 256 characters
    // in all.
    ses_put_indent(ms.scb(), 300);
    EXPECT_EQ(ms.text(), "\n" + std::string(255, ' '));
    // A negative indent writes nothing, not even the line break, and the zero character is
    // skipped. The final text therefore grows only by the reference for 200 and the escaped
    // ampersand.
    ses_put_indent(ms.scb(), -1);
    ses_put_char_ref(ms.scb(), 200);
    ses_put_escaped_char(ms.scb(), 0);
    ses_put_escaped_char(ms.scb(), '&');
    EXPECT_EQ(ms.text(), "\n" + std::string(255, ' ') + "&#200;&amp;");
}

TEST(SesOutputTest, ColumnAndLineLeft) {
    MemSession ms;
    ses_scb_t *scb = ms.scb();
    ses_put_str(scb, X("abc"));
    EXPECT_EQ(scb->column, 3u);
    // The default line size is 72, so 72 - 3 leaves 69.
    EXPECT_EQ(ses_line_left(scb), 69u);
    ses_put_str(scb, X("x\nyz"));
    // The newline sets the column back to 0 and the two characters after it count up to 2.
    EXPECT_EQ(scb->column, 2u);
    // A carriage return ends the line after the character that follows it.
    ses_put_str(scb, X("\rq"));
    EXPECT_EQ(scb->column, 0u);
    ses_put_str(scb, X("w"));
    EXPECT_EQ(scb->column, 1u);
    // With the line size down at the current column, 1 - 1 leaves nothing.
    scb->linesize = 1;
    EXPECT_EQ(ses_line_left(scb), 0u);
}

TEST(SesOutputTest, IndentArithmetic) {
    MemSession ms;
    ses_scb_t *scb = ms.scb();
    // The session indent is kept within 0 to 9: 12 becomes 9 and -3 becomes 0. The message indent
    // has a lower bound of -1 instead, because -1 is its value for no indenting.
    ses_set_indent(scb, 12);
    EXPECT_EQ(ses_get_indent(scb), 9);
    ses_set_indent(scb, -3);
    EXPECT_EQ(ses_get_indent(scb), 0);
    ses_set_msg_indent(scb, -5);
    EXPECT_EQ(ses_get_msg_indent(scb), -1);
    // A null session must be tolerated; there is no result to check, only that the call returns.
    ses_set_indent(nullptr, 3);

    ses_set_indent(scb, 3);
    // With a step of 3, adding gives 4 + 3 = 7. Taking off gives 2 - 3, which stops at 0, so that
    // it does not turn into the negative "no indent" value. A negative amount comes back
    // unchanged.
    EXPECT_EQ(ses_add_indent(scb, 4), 7);
    EXPECT_EQ(ses_dec_indent(scb, 2), 0);
    EXPECT_EQ(ses_add_indent(scb, -1), -1);
    ses_start_msg_mode(scb);  // message indent -1: steps leave the amount alone
    EXPECT_EQ(ses_add_indent(scb, 4), 4);
    EXPECT_EQ(ses_dec_indent(scb, 4), 4);
    // In message mode the message indent replaces the session's step: 4 + 5 = 9. After the mode
    // ends the session's own 3 applies again and gives 7, so the mode must not overwrite it.
    ses_set_msg_indent(scb, 5);
    EXPECT_EQ(ses_add_indent(scb, 4), 9);
    ses_stop_msg_mode(scb);
    EXPECT_EQ(ses_add_indent(scb, 4), 7);

    // A negative start or a negative step returns the start unchanged. With the flag off the
    // result is 0, otherwise the sum, here 2 + 3 = 5.
    EXPECT_EQ(ses_adjust_indent(true, -2, 3), -2);
    EXPECT_EQ(ses_adjust_indent(true, 2, -3), 2);
    EXPECT_EQ(ses_adjust_indent(false, 2, 3), 0);
    EXPECT_EQ(ses_adjust_indent(true, 2, 3), 5);
}

TEST(SesOutputTest, FlagsAndTypes) {
    MemSession ms;
    ses_scb_t *scb = ms.scb();
    EXPECT_TRUE(ses_is_system_session(scb));
    scb->type = SES_TYP_NORMAL;
    EXPECT_FALSE(ses_is_system_session(scb));
    scb->type = SES_TYP_SYSTEM;
    EXPECT_TRUE(ses_is_system_session(scb));
    // The system type alone does not make a DB-API system session; that is a separate mark, set by
    // its own call.
    EXPECT_FALSE(ses_is_dbapi_system_session(scb));
    ses_set_dbapi_system_session(scb);
    EXPECT_TRUE(ses_is_dbapi_system_session(scb));
    EXPECT_FALSE(ses_omit_xmlns(scb));
    ses_set_omit_xmlns(scb, true);
    EXPECT_TRUE(ses_omit_xmlns(scb));
    // A missing session counts as failed, so a caller that checks first will not write to it.
    EXPECT_TRUE(ses_io_failed(nullptr));
    EXPECT_FALSE(ses_io_failed(scb));

    for (int i = 0; i < 3; ++i) {
        // The crumbs are zeroed and name no object, so cleaning must free each one without relying
        // on its contents.
        auto *crumb = static_cast<ses_breadcrumb_t *>(qmx_mem_zalloc(sizeof(ses_breadcrumb_t)));
        dlq_enque(&crumb->qhdr, &scb->breadcrumbQ);
    }
    ses_clean_breadcrumbQ(scb);
    EXPECT_TRUE(dlq_isEmpty(&scb->breadcrumbQ));
}

TEST(SesOutputTest, MessageStartAndFinish) {
    MemSession ms;
    ses_scb_t *scb = ms.scb();
    EXPECT_EQ(ses_start_msg(nullptr), ERR_MISSING_PARAMETER);
    ASSERT_EQ(ses_start_msg(scb), NO_ERR);
    ses_put_str(scb, X("<a/>"));
    ses_finish_msg(scb);
    // The start writes the XML declaration and the finish adds the closing line break.
    EXPECT_EQ(ms.text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\n");

    ses_set_out_encoding(scb, QMX_DISPLAY_MODE_JSON);
    ASSERT_EQ(ses_start_msg(scb), NO_ERR);
    // The text is the same as before the second start: JSON output has no declaration, so starting
    // the message writes nothing.
    EXPECT_EQ(ms.text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\n");

    scb->state = SES_ST_SHUTDOWN;
    EXPECT_EQ(ses_start_msg(scb), ERR_OPERATION_FAILED);
}

TEST(SesOutputTest, SendHookFailureStopsTheStart) {
    MemSession ms;
    ses_scb_t *scb = ms.scb();
    // The hook has no capture, so it can only reach a static counter. The counter outlives one run
    // of the test, hence the reset on the next line.
    static int calls;
    calls = 0;
    scb->send_hook = [](ses_scb_t *, boolean start) -> status_t {
        ++calls;
        return start ? ERR_INT_MALLOC_FAILED : NO_ERR;
    };
    EXPECT_EQ(ses_start_msg(scb), ERR_INT_MALLOC_FAILED);
    // The hook is asked before anything is written; its failure is returned as it is and no
    // declaration appears.
    EXPECT_EQ(ms.text(), "");
    ses_finish_msg(scb);
    // One call came from the start and one from the finish: finishing still tells the hook, even
    // though the start had failed.
    EXPECT_EQ(calls, 2);
}

TEST(SesOutputTest, FailedWriteSetsTheErrorFlagAndStopsOutput) {
    ses_scb_t *scb = ses_new_internal_scb();
    ASSERT_NE(scb, nullptr);
    scb->fp = tesk_test::full_disk_stream();
    ASSERT_NE(scb->fp, nullptr);
    // Without buffering each character reaches the stream at once, so the failure shows on the
    // first write. A buffered stream would accept "abc" and report the error only when flushed.
    setvbuf(scb->fp, nullptr, _IONBF, 0);
    ses_put_str(scb, X("abc"));
    EXPECT_TRUE(ses_io_failed(scb));
    // The character that failed was still counted, so the column is 1, while 'b' and 'c' were
    // never tried. The next writer sees the flag and leaves the column alone.
    EXPECT_EQ(scb->column, 1u) << "output stops at the first failed character";
    ses_put_escaped_content(scb, X("<<<"), 0);
    EXPECT_EQ(scb->column, 1u);
    ses_free_scb(scb);
}

}  // namespace

namespace {

TEST(SesOutputTest, ChecksumCountsWhatIsWritten) {
    MemSession ms;
    // Starts as 7 to show that the call sets it to 0 even when no checksum is running.
    uint32_t count = 7;
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(ses_finish_checksum(ms.scb(), &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(log.contains("\nChecksum mode not active for session 0"));
    ses_start_checksum(ms.scb());
    ses_put_str(ms.scb(), X("ab"));
    // The checksum here is the plain sum of the bytes written: 97 + 98 = 195, over 2 bytes.
    EXPECT_EQ(ses_finish_checksum(ms.scb(), &count), static_cast<uint32_t>('a' + 'b'));
    EXPECT_EQ(count, 2u);
    ses_put_str(ms.scb(), X("c"));
    // Finishing also ends the mode, so the 'c' written after it is not counted.
    EXPECT_EQ(ses_finish_checksum(ms.scb(), &count), 0u) << "off again";
}

TEST(SesOutputTest, FilesCopiedAsTheyAre) {
    tesk_test::TempDir dir;
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a\nb".
    tesk_test::write_file(dir.file("t"), std::string("a\nb\0c", 5));
    MemSession ms;
    ASSERT_EQ(ses_put_file(ms.scb(), dir.file("t").c_str()), NO_ERR);
    // The text copy resets the column at the newline, then counts 'b', the zero byte and 'c' to
    // reach 3. The binary copy adds all its 5 bytes, giving 8.
    EXPECT_EQ(ms.scb()->column, 3u);
    ASSERT_EQ(ses_put_extern_bin(ms.scb(), dir.file("t").c_str()), NO_ERR);
    EXPECT_EQ(ms.text(), std::string("a\nb\0ca\nb\0c", 10));
    EXPECT_EQ(ms.scb()->column, 8u) << "binary newlines do not end a line";
    EXPECT_NE(ses_put_file(ms.scb(), dir.file("missing").c_str()), NO_ERR);
    // The length argument decides, not the end of the string, so only the first of the two
    // characters is written.
    ses_put_bin_str(ms.scb(), X("xy"), 1);
    EXPECT_EQ(ms.text().back(), 'x');
}

}  // namespace
