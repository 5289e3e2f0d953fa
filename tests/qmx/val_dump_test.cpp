// The value-tree printer: the text form line for line, quoting by form, lists, binary dumps,
// the config-only and state-only filters, password masking by destination, and the XML and
// JSON document modes.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "def_reg.h"
#include "log.h"
#include "log_host.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx/ns_module_fixture.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// An output record that collects what the printer writes.
std::string collected;

// The log level argument is dropped, so the collected text is the same at whatever level the
// printer writes.
void collect_print(log_debug_t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    collected += log_host_format(fmt, args);
    va_end(args);
}

// The ERR: mark makes an error from the printer show up in the collected text, so it fails the
// exact comparisons instead of passing unseen.
void collect_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    collected += "ERR:" + log_host_format(fmt, args);
    va_end(args);
}

// The newline comes before the indent, never after the text. That is why the expected texts start
// with a newline and have none after the last brace. The indent must not be negative: the cast
// would turn -1 into a huge length and the string constructor would throw.
void collect_line(log_debug_t, int32_t indent) {
    collected += "\n" + std::string(static_cast<size_t>(indent), ' ');
}

// Adds one leaf for each value form under test to the container c_ that the base fixture provides.
// The tests fill these leaves with values from vals_ and compare the printed text exactly,
// including trailing spaces.
class ValDumpTest : public tesk_test::InterfacesFixture {
protected:
    void SetUp() override {
        // The base goes first because the leaves below hang on its c_. The assertion wrapper ends
        // this function when the base set-up fails, so nothing is built on null templates.
        ASSERT_NO_FATAL_FAILURE(InterfacesFixture::SetUp());
        s_ = schema_.leaf("s", c_);
        st_ = schema_.leaf("st", c_);
        st_->flags |= OBJ_FL_CONFSET;  // config false
        pw_ = schema_.leaf("pw", c_);
        pw_->flags |= OBJ_FL_PASSWORD;
        sl_ = schema_.leaf("sl", c_, QMX_BT_SLIST);
        bin_ = schema_.leaf("bin", c_, QMX_BT_BINARY);
        e_ = schema_.leaf("e", c_, QMX_BT_EMPTY);
        // Numbering runs once all the leaves are in place. A test that adds another leaf to the
        // schema later has to number the children of that parent again before it builds values.
        val_build::number_children(c_);
        collected.clear();
    }
    void TearDown() override {
        // The display length is a process-wide setting that the binary test raises. Putting it
        // back to 0 here keeps it from leaking into the next test, even when an assertion ended
        // the test early.
        qmx_set_binary_display_maxlen(0);
        InterfacesFixture::TearDown();
    }

    // Builds interfaces with one entry: key eth0, a description holding a blank, and an mtu
    // number. The number means that a plain dump of the whole tree has to go through dump_log.
    val_value_t *interfaces() {
        val_value_t *top = vals_.node(ifs_);
        val_value_t *e = vals_.node(if_);
        vals_.adopt(vals_.str(name_, "eth0"), e);
        // The index chain is made from the key leaf, so name has to be adopted before this call.
        // The chain is what lets the printer put eth0 on the opening line of the list entry.
        EXPECT_EQ(val_gen_index_chain(if_, e), NO_ERR);
        vals_.adopt(vals_.str(descr_, "uplink port"), e);
        vals_.adopt(vals_.u32(mtu_, 1500), e);
        vals_.adopt(e, top);
        return top;
    }
    // The printer through the collecting record; numbers go to the log there, so these
    // cases use no numbers.
    std::string dump(val_value_t *val, qmx_display_mode_t display, bool save = false, bool configonly = false,
                     bool stateonly = false) {
        collected.clear();
        // The fields are the three callbacks, the raw switch and the output file. With raw off and
        // no file, names and quotes are printed and all text arrives in the collected string.
        const val_dump_output_t rec{collect_print, collect_error, collect_line, false, nullptr};
        // The flags are easy to swap because they are plain bools in a row. The one after display
        // turns metadata on, then come configonly and save, and the true before the log level
        // shows leaves that were set by default. The state-only filter stands apart, after the
        // record.
        dump_value(val, 0, 2, VAL_DUMP_STDOUT, display, false, configonly, save, false, true, LOG_DEBUG_INFO,
                   &rec, stateonly);
        return collected;
    }
    // The printer to the log (dump mode 2).
    std::string dump_log(val_value_t *val, qmx_display_mode_t display, bool save = false) {
        // The capture has to exist before the dump. The null record sends the text to the log,
        // which is where numbers such as the mtu can be checked too.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        dump_value(val, 0, 2, VAL_DUMP_LOG, display, false, false, save, false, true, LOG_DEBUG_INFO, nullptr,
                   false);
        return log.text();
    }

    obj_template_t *s_ = nullptr;
    obj_template_t *st_ = nullptr;
    obj_template_t *pw_ = nullptr;
    obj_template_t *sl_ = nullptr;
    obj_template_t *bin_ = nullptr;
    obj_template_t *e_ = nullptr;
};

// Each level adds two spaces. The key is printed twice, once on the opening line of the entry
// after two spaces and once as its own leaf. Only the description is quoted, since it alone holds
// a blank.
TEST_F(ValDumpTest, InterfacesExampleLineForLine) {
    EXPECT_EQ(dump_log(interfaces(), QMX_DISPLAY_MODE_PLAIN),
              "\ninterfaces {"
              "\n  interface  eth0 {"
              "\n    name eth0"
              "\n    description 'uplink port'"
              "\n    mtu 1500"
              "\n  }"
              "\n}");
}

// The top node has no printed parent, so it is qualified, while s shares its namespace and stays
// bare. Module name and prefix are both m here, so the two modes give the same text; the test with
// the aug module tells them apart.
TEST_F(ValDumpTest, PrefixModeQualifiesOnlyWhereTheNamespaceChanges) {
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "x");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PREFIX), "\nm:c {\n  s x\n}");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_MODULE), "\nm:c {\n  s x\n}");
}

// Plain mode prints both braces even with nothing between them. CLI mode drops the braces but
// keeps the space that follows the name.
TEST_F(ValDumpTest, EmptyContainerPlainAndCli) {
    val_value_t *c = vals_.node(c_);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n}");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_CLI), "\nc ");
}

// An empty leaf has no text, so its boolean decides what follows the name: false gives (not set),
// true gives nothing but the separating space. The same node is dumped twice with only that
// boolean changed.
TEST_F(ValDumpTest, EmptyLeafSetAndUnset) {
    val_value_t *c = vals_.node(c_);
    val_value_t *e = vals_.node(e_);
    e->v.boo = false;
    vals_.adopt(e, c);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  e (not set)\n}");
    e->v.boo = true;
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  e \n}");
}

// Outside the save form a blank is what brings quotes on; in the save form even ab and the empty
// text get them. Double quotes replace single ones when the text holds an apostrophe: it's here
// has both a blank and an apostrophe and comes out in double quotes. A line break inside the text
// is printed as it is. For the 13 bytes of abcdefghijkl plus a space, the last eight start at
// offset 5, so they overlap the first eight by three.
TEST_F(ValDumpTest, StringQuotingByForm) {
    struct Case {
        const char *text;
        bool save;
        // The value as printed, with its quotes, but without the leaf name and the container lines
        // that the loop adds around it.
        const char *shown;
    } cases[] = {
        {"it's here", false, "\"it's here\""},
        {"a b", false, "'a b'"},
        {"ab", false, "ab"},
        {"ab", true, "'ab'"},
        {"it's", true, "\"it's\""},
        {"", true, "''"},
        {"two\nlines", false, "'two\nlines'"},
        // every blank of the C locale quotes, and nothing else does: not the bytes around
        // them, nor a multibyte letter or a no-break space
        {"a\tb", false, "'a\tb'"},
        {"a\vb", false, "'a\vb'"},
        {"a\fb", false, "'a\fb'"},
        {"a\rb", false, "'a\rb'"},
        {"end ", false, "'end '"},
        {"a\x08z\x0e", false, "a\x08z\x0e"},
        {"caf\xc3\xa9\xc2\xa0x", false, "caf\xc3\xa9\xc2\xa0x"},
        {"!~\x1f\x7f", false, "!~\x1f\x7f"},
        // longer texts are looked at eight bytes at a time: a blank in any place of a word, in
        // the overlapping last word, or none among low, high and multibyte ones
        {" abcdefghijklmno", false, "' abcdefghijklmno'"},
        {"abcdefg hijklmno", false, "'abcdefg hijklmno'"},
        {"abcdefgh\tijklmno", false, "'abcdefgh\tijklmno'"},
        {"abcdefghijklmno\r", false, "'abcdefghijklmno\r'"},
        {"abcdefghijkl ", false, "'abcdefghijkl '"},
        {"abcdefghijklmnopqrstuvw\n", false, "'abcdefghijklmnopqrstuvw\n'"},
        {"!!!!!!!!\x08\x0e\x1f\x7f\xa0\xff\xc2\xa0!", false, "!!!!!!!!\x08\x0e\x1f\x7f\xa0\xff\xc2\xa0!"},
        {"iana-if-type:ethernetCsmacd", false, "iana-if-type:ethernetCsmacd"},
    };
    // A new container for each case keeps earlier leaves out of the dump. The trace names the
    // text, since the failing line would be the same for all cases.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        val_value_t *c = vals_.node(c_);
        str_in(c, s_, k.text);
        EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN, k.save), std::string("\nc {\n  s ") + k.shown + "\n}");
    }
}

// Four members of 20 letters with three spaces make 83 characters, too much for one line, so each
// member gets a line two spaces deeper than the leaf and the closing quote stands alone. The short
// list stays on the leaf's line, and an empty one still prints its pair of quotes. The exact
// length where the form changes is not pinned here.
TEST_F(ValDumpTest, LongSlistOneMemberPerLine) {
    val_value_t *c = vals_.node(c_);
    val_value_t *sl = vals_.node(sl_);
    vals_.adopt(sl, c);
    const std::string a(20, 'a'), b(20, 'b'), c3(20, 'c'), d(20, 'd');
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X((a + " " + b + " " + c3 + " " + d).c_str()), &sl->v.list),
              NO_ERR);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN),
              "\nc {\n  sl \"\n    " + a + "\n    " + b + "\n    " + c3 + "\n    " + d + "\n  \"\n}");
    // The old members are released and the list is set up again before it is refilled, so the next
    // dump shows a and b only and nothing of the four long members is lost.
    qmx_clean_list(&sl->v.list);
    qmx_init_list(&sl->v.list, QMX_BT_STRING);
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("a b"), &sl->v.list), NO_ERR);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  sl \"a b\"\n}");
    qmx_clean_list(&sl->v.list);
    qmx_init_list(&sl->v.list, QMX_BT_STRING);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  sl \"\"\n}");
}

TEST_F(ValDumpTest, BinaryHexDumpPadsTheShortLine) {
    // The limit of 16 is above the ten bytes of the value, so the whole value is dumped and no
    // cut-off comes into play.
    qmx_set_binary_display_maxlen(16);
    val_value_t *c = vals_.node(c_);
    val_value_t *bin = vals_.node(bin_);
    vals_.adopt(bin, c);
    const unsigned char bytes[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x01, 'J'};
    // The buffer comes from the library's allocator because it is handed over to the value; the
    // test never frees it itself.
    bin->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(sizeof bytes));
    std::memcpy(bin->v.binary.ustr, bytes, sizeof bytes);
    bin->v.binary.ustrlen = bin->v.binary.ubufflen = sizeof bytes;
    // Eight bytes fill a line, so the ten bytes leave two for offset 00000008. Both the hex column
    // and the bracketed text are padded to full width, which keeps the brackets aligned. The byte
    // 0x01 has no printable form and shows as a dot. A blank line follows the dump before the
    // closing brace.
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN),
              "\nc {\n  bin binary string, length '10'"
              "\n    00000000  41 42 43 44 45 46 47 48  [ABCDEFGH]"
              "\n    00000008  01 4A                    [.J      ]"
              "\n\n}");
}

// The container is printed under both filters although it is not state data itself; the filters
// choose among its leaves. Without it the state leaf would lose its place in the tree.
TEST_F(ValDumpTest, ConfigOnlyAndStateOnly) {
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "cfg");
    str_in(c, st_, "state");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN, false, true, false), "\nc {\n  s cfg\n}");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN, false, false, true), "\nc {\n  st state\n}");
}

TEST_F(ValDumpTest, StateOnlyKeepsListKeys) {
    // The extra state leaf is added before interfaces() builds its values, and the list's children
    // are numbered again to take it in.
    schema_.leaf("oper", if_)->flags |= OBJ_FL_CONFSET;
    val_build::number_children(if_);
    val_value_t *top = interfaces();
    val_value_t *e = val_get_first_child(top);
    str_in(e, obj_find_child(if_, nullptr, X("oper")), "up");
    // Description and mtu are configuration and drop out. The key is configuration as well but
    // stays, because without name the state below could not be tied to an entry.
    EXPECT_EQ(dump(top, QMX_DISPLAY_MODE_PLAIN, false, false, true),
              "\ninterfaces {\n  interface  eth0 {\n    name eth0\n    oper up\n  }\n}");
}

// Two things decide together: the save form asks for the real text, and the log destination
// overrules it. So save to the log gives '****', save to the record or to the alternate file gives
// 'secret', and a dump without save is masked even in the record.
TEST_F(ValDumpTest, PasswordMaskedInTheLogRealInTheSaveFormToAFile) {
    val_value_t *c = vals_.node(c_);
    str_in(c, pw_, "secret");
    EXPECT_EQ(dump_log(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  pw ****\n}");
    EXPECT_EQ(dump_log(c, QMX_DISPLAY_MODE_PLAIN, true), "\nc {\n  pw '****'\n}") << "the log never shows it";
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN, true), "\nc {\n  pw 'secret'\n}")
        << "a saved file reads it back";
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN, false), "\nc {\n  pw ****\n}");

    tesk_test::TempDir dir;
    const std::string path = dir.file("saved.txt");
    // The alternate log has to be open before the dump that names it as destination, and closed
    // before the file is read, so that buffered text has reached the disk.
    ASSERT_EQ(log_alt_open(path.c_str()), NO_ERR);
    dump_value(c, 0, 2, VAL_DUMP_ALT_LOG, QMX_DISPLAY_MODE_PLAIN, false, false, true, false, true,
               LOG_DEBUG_INFO, nullptr, false);
    log_alt_close();
    EXPECT_NE(tesk_test::read_file(path).find("pw 'secret'"), std::string::npos)
        << tesk_test::read_file(path);
}

TEST_F(ValDumpTest, JsonModeMasksPasswordsInTheLogFile) {
    val_value_t *c = vals_.node(c_);
    str_in(c, pw_, "secret");
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    const val_dump_output_t rec{collect_print, collect_error, collect_line, false, fp};
    dump_value(c, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_JSON, false, false, false, false, true, LOG_DEBUG_INFO,
               &rec, false);
    // A memory stream sets the buffer and its length only on a flush or close, so the close must
    // come before the string is built. The buffer then belongs to the caller and is released with
    // free.
    std::fclose(fp);
    const std::string out(buf, len);
    std::free(buf);
    // Only the top member carries the module name; pw lies in the same module and stays bare. The
    // password is masked here because the save form is off.
    EXPECT_EQ(out, "{\n  \"m:c\": {\n    \"pw\":\"****\"\n  }\n}\n");
    EXPECT_TRUE(collected.empty()) << "nothing else is printed in a document mode";
}

TEST_F(ValDumpTest, XmlModesToTheRecordsFile) {
    val_value_t *c = vals_.node(c_);
    str_in(c, pw_, "secret");
    // Writes one document to a memory stream and returns it as a string. The stream is closed
    // before the buffer is read, and the buffer is freed after the copy. Only the display mode and
    // the save form vary between the calls.
    const auto xml = [&](qmx_display_mode_t display, bool save) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        const val_dump_output_t rec{collect_print, collect_error, collect_line, false, fp};
        dump_value(c, 0, 2, VAL_DUMP_LOG, display, false, false, save, false, true, LOG_DEBUG_INFO, &rec,
                   false);
        std::fclose(fp);
        std::string out(buf, len);
        std::free(buf);
        return out;
    };
    const std::string withns = xml(QMX_DISPLAY_MODE_XML, false);
    EXPECT_NE(withns.find("<c xmlns=\"urn:m\">"), std::string::npos) << withns;
    EXPECT_NE(withns.find("<pw>****</pw>"), std::string::npos) << withns;
    const std::string nons = xml(QMX_DISPLAY_MODE_XML_NONS, false);
    EXPECT_EQ(nons.find("xmlns"), std::string::npos) << nons;
    // The mode is still VAL_DUMP_LOG, yet the password is real: the document goes to the record's
    // file and not to the log. The plain text form with the same mode and a null record stays
    // masked.
    EXPECT_NE(xml(QMX_DISPLAY_MODE_XML, true).find("<pw>secret</pw>"), std::string::npos)
        << "the save form to a file is read back";
}

TEST_F(ValDumpTest, DumpModeNoneAndDefaultsFilter) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "dflt");
    s->flags |= VAL_FL_DEFSET;
    collected.clear();
    const val_dump_output_t rec{collect_print, collect_error, collect_line, false, nullptr};
    // A full record is passed, so it is the mode alone that keeps the callbacks from being used.
    // The text is still empty afterwards, which is why the second dump needs no clearing.
    dump_value(c, 0, 2, VAL_DUMP_NONE, QMX_DISPLAY_MODE_PLAIN, false, false, false, false, true,
               LOG_DEBUG_INFO, &rec, false);
    EXPECT_TRUE(collected.empty());
    dump_value(c, 0, 2, VAL_DUMP_STDOUT, QMX_DISPLAY_MODE_PLAIN, false, false, false, false, false,
               LOG_DEBUG_INFO, &rec, false);
    EXPECT_EQ(collected, "\nc {\n}") << "a leaf set by default is left out without show-defaults";
}

// Raw output keeps line breaks, indents and braces. The value holds a blank and would be quoted
// otherwise, so the case shows both that the name is gone and that the quotes are.
TEST_F(ValDumpTest, RawRecordPrintsNoNamesAndNoQuotes) {
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "a b");
    collected.clear();
    const val_dump_output_t rec{collect_print, collect_error, collect_line, true, nullptr};
    dump_value(c, 0, 2, VAL_DUMP_STDOUT, QMX_DISPLAY_MODE_PLAIN, false, false, false, false, true,
               LOG_DEBUG_INFO, &rec, false);
    EXPECT_EQ(collected, "\n{\n  a b\n}");
}

TEST_F(ValDumpTest, MetadataPartAfterTheContent) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "x");
    ASSERT_EQ(xml_val_add_cattr(X("note"), mod_->nsid, X("hello"), s), NO_ERR);
    collected.clear();
    const val_dump_output_t rec{collect_print, collect_error, collect_line, false, nullptr};
    dump_value(c, 0, 2, VAL_DUMP_STDOUT, QMX_DISPLAY_MODE_PLAIN, true, false, false, false, true,
               LOG_DEBUG_INFO, &rec, false);
    // The metadata follows the value of s, one step deeper at four spaces, and each attribute is a
    // further step in at six. The line with metaQ ends in a space, as the other opening lines
    // without a value do.
    EXPECT_EQ(collected, "\nc {\n  s x\n    s.metaQ \n      note hello\n}");
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  s x\n}") << "without the flag no metadata";
}

TEST_F(ValDumpTest, VariableExpressionPrintedAsWritten) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "x");
    // The leaf keeps its value x, but the expression takes its place in the output. It holds a
    // blank, and it is shown inside quotes with the dollar sign untouched.
    ASSERT_EQ(val_set_varexpr(s, X("$my var")), NO_ERR);
    EXPECT_EQ(dump(c, QMX_DISPLAY_MODE_PLAIN), "\nc {\n  s '$my var'\n}");
}

TEST_F(ValDumpTest, InternAndExternContentFramed) {
    tesk_test::TempDir dir;
    // a path longer than a short line of text
    const std::string folder = dir.file(std::string(120, 'a') + "/" + std::string(120, 'b'));
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/ext.txt";
    tesk_test::write_file(path, "<a>1</a>");
    val_value_t *c = vals_.node(c_);
    val_value_t *ext = str_in(c, s_, nullptr);
    // The leaf is made as a string without text and then turned into an extern value by hand. Type
    // and file name must agree, since the printer goes by the type to decide which member of v it
    // reads.
    ext->btyp = QMX_BT_EXTERN;
    ext->v.fname = xml_strdup(X(path.c_str()));
    tesk_test::LogCapture log(LOG_DEBUG_INFO);
    dump_value(c, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, false, false, false, false, true,
               LOG_DEBUG_INFO, nullptr, false);
    EXPECT_EQ(log.text(), "\nc {\n  s (extern=" + path + ") {\n  <a>1</a>\n  }\n}");
    // The path is released before the value changes its type, because after that nothing would
    // refer to it as a file name any more.
    qmx_mem_free(ext->v.fname);
    ext->btyp = QMX_BT_INTERN;
    ext->v.intbuff = xml_strdup(X("inside"));
    log.clear();
    dump_value(c, 0, 2, VAL_DUMP_LOG, QMX_DISPLAY_MODE_PLAIN, false, false, false, false, true,
               LOG_DEBUG_INFO, nullptr, false);
    EXPECT_EQ(log.text(), "\nc {\n  s (intern) {\n  inside\n  }\n}");
    qmx_mem_free(ext->v.intbuff);
    // The text was freed by the test, so the pointer is cleared and the type goes back to string.
    // The later clean-up of the tree then finds an ordinary string with nothing left to free.
    ext->v.intbuff = nullptr;
    ext->btyp = QMX_BT_STRING;
}

TEST_F(ValDumpTest, PrefixModeQualifiesAChildOfAnotherModule) {
    qmx_module_t *aug = schema_.module("aug", "a");
    // The registration fills in the module's own namespace id. That id is what makes other differ
    // from its parent c and so brings the qualifier on.
    ASSERT_EQ(xmlns_register_ns(X("urn:aug"), X("a"), X("aug"), nullptr, &aug->nsid), NO_ERR);
    obj_template_t *other = schema_.leaf("other", c_, QMX_BT_STRING, aug);
    val_build::number_children(c_);
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "x");
    str_in(c, other, "y");
    // Prefix a and module name aug differ on purpose, so each mode can be seen to pick the right
    // one. The searches look for single lines, which leaves the order of the two children open.
    const std::string out = dump(c, QMX_DISPLAY_MODE_PREFIX);
    EXPECT_NE(out.find("\n  s x"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  a:other y"), std::string::npos) << out;
    EXPECT_NE(dump(c, QMX_DISPLAY_MODE_MODULE).find("\n  aug:other y"), std::string::npos);
}

// The key already stands on the entry's line, so the name leaf is not repeated. With no closing
// braces the text simply ends after the mtu; depth is shown by the indent alone.
TEST_F(ValDumpTest, CliModeLeavesOutKeysAndBraces) {
    EXPECT_EQ(dump_log(interfaces(), QMX_DISPLAY_MODE_CLI),
              "\ninterfaces \n  interface  eth0 \n    description 'uplink port'\n    mtu 1500");
}

}  // namespace
