// Value trees written as XML: the output shape in both namespace modes, keys first, the
// default attribute, wildcards and passwords; the file writers' failures and replacement.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "def_reg.h"
#include "obj.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "val.h"
#include "val_util.h"
#include "var_lookup.h"
#include "xml_msg.h"
#include "xml_wr.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// Each test builds its values on a small schema: container interfaces, list interface keyed by
// name, plus the leaves enabled and secret. The tests never free the trees they build, because
// vals_ holds them. A test can add further schema nodes under ifs_ before it writes.
class XmlWrFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        mod_ = schema_.module("if", "if");
        // The registered id goes straight into the module, where a later test also reads it to
        // bind the prefix "if" in an XPath expression.
        ASSERT_EQ(xmlns_register_ns(X("urn:if"), X("if"), X("if"), nullptr, &mod_->nsid), NO_ERR);
        ifs_ = schema_.make(OBJ_KIND_CONTAINER, "interfaces", nullptr, mod_);
        if_ = schema_.make(OBJ_KIND_LIST, "interface", ifs_);
        name_ = schema_.leaf("name", if_);
        enabled_ = schema_.leaf("enabled", if_, QMX_BT_BOOLEAN);
        secret_ = schema_.leaf("secret", if_);
        secret_->flags |= OBJ_FL_PASSWORD;
        Schema::key(if_, name_);
        // Numbering comes after the three leaves exist. The leaf-list test that later adds a child
        // to ifs_ numbers that parent itself.
        val_build::number_children(if_);
        dlq_createSQue(&attrs_);
    }
    // Google Test runs TearDown before it destroys the fixture's members, so vals_ and schema_ are
    // released after the registries have stopped.
    void TearDown() override { tesk_test::stop_registries(); }
    // interfaces/interface{name eth0; enabled true}, keys stored last.
    val_value_t *tree(const char *secret = nullptr) {
        val_value_t *top = vals_.node(ifs_);
        val_value_t *e = vals_.node(if_);
        val_value_t *en = vals_.node(enabled_);
        en->v.boo = true;
        vals_.adopt(en, e);
        if (secret) {
            vals_.adopt(vals_.str(secret_, secret), e);
        }
        // The key is adopted after enabled and any secret, so the name-first output the tests
        // expect cannot come from adoption order.
        val_value_t *key = vals_.str(name_, "eth0");
        vals_.adopt(key, e);
        // The index chain is built once the entry holds its key and before the entry joins the
        // container. EXPECT is used because a gtest ASSERT cannot return from a function that has
        // a result.
        EXPECT_EQ(val_gen_index_chain(if_, e), NO_ERR);
        vals_.adopt(e, top);
        return top;
    }
    // The display entry, or with save set the entry for files that are read back.
    std::string to_text(val_value_t *val, boolean withns = true, bool save = false) {
        char *buf = nullptr;
        size_t len = 0;
        // open_memstream guarantees buf and len only after a flush or close. That is why fclose
        // comes before the string is built, and the buffer must then be released with free.
        FILE *fp = open_memstream(&buf, &len);
        const status_t res =
            save ? xml_wr_open_file_ex(fp, val, nullptr, true, false, withns, true, false, false, 0, 2,
                                       nullptr)
                 : xml_wr_check_open_file(fp, val, nullptr, true, false, withns, true, false, 0, 2, nullptr);
        EXPECT_EQ(res, NO_ERR);
        std::fclose(fp);
        std::string out(buf, len);
        std::free(buf);
        return out;
    }

    // Declared first, so it is built first and destroyed last, after the members below have given
    // back their memory.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    // Declared after schema_, so the values are destroyed while the schema nodes they point to
    // still exist.
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *ifs_ = nullptr;
    obj_template_t *if_ = nullptr;
    obj_template_t *name_ = nullptr;
    obj_template_t *enabled_ = nullptr;
    obj_template_t *secret_ = nullptr;
    // A plain struct without a constructor: SetUp must create the queue before a test passes its
    // address to a writer.
    dlq_hdr_t attrs_;
    tesk_test::TempDir dir_;
};

TEST_F(XmlWrFileTest, InterfacesExampleKeysFirst) {
    // Only the top element declares the namespace, since children inherit a default namespace in
    // XML. The indent step is 2, so interface at depth one gets two spaces and its leaves at depth
    // two get four.
    EXPECT_EQ(to_text(tree()),
              "\n<interfaces xmlns=\"urn:if\">\n"
              "  <interface>\n"
              "    <name>eth0</name>\n"
              "    <enabled>true</enabled>\n"
              "  </interface>\n"
              "</interfaces>\n");
}

TEST_F(XmlWrFileTest, InterfacesExamplePrefixMode) {
    qmx_set_use_xml_prefixes(true);
    const std::string out = to_text(tree());
    // The switch belongs to no object of this fixture, so it is turned off again as soon as the
    // text is built, before any check.
    qmx_set_use_xml_prefixes(false);
    EXPECT_EQ(out,
              "\n<if:interfaces xmlns:if=\"urn:if\">\n"
              "  <if:interface>\n"
              "    <if:name>eth0</if:name>\n"
              "    <if:enabled>true</if:enabled>\n"
              "  </if:interface>\n"
              "</if:interfaces>\n");
}

TEST_F(XmlWrFileTest, WithoutNamespaces) {
    // The 14 characters are a newline, the 12 of "<interfaces>" and another newline. With a
    // declaration, a space would stand where '>' is expected.
    EXPECT_EQ(to_text(tree(), false).substr(0, 14), "\n<interfaces>\n");
}

TEST_F(XmlWrFileTest, WildcardText) {
    val_value_t *top = tree();
    val_value_t *e = val_get_first_child(top);
    val_value_t *key = val_get_first_child(e);
    // The key is found by its schema node, not by position, as the tree stores it last. The loop
    // ends with null if no child matches, which the assertion below catches.
    for (; key && key->obj != name_; key = val_get_next_child(key)) {
    }
    ASSERT_NE(key, nullptr);
    // The stored text stays "eth0"; the flag alone makes the writer print the wildcard text.
    key->flags |= VAL_FL_WILDCARD;
    EXPECT_NE(to_text(top).find("<name>_***_</name>"), std::string::npos);
}

TEST_F(XmlWrFileTest, PasswordMaskedOnDisplayRealInFilesAndRequests) {
    val_value_t *top = tree("s3cret");
    EXPECT_NE(to_text(top, true, true).find("<secret>s3cret</secret>"), std::string::npos)
        << "a file read back carries the real text";
    EXPECT_NE(to_text(top).find("<secret>****</secret>"), std::string::npos) << "the display entry masks";
    const std::string path = dir_.file("pw.xml");
    // The named-file writer takes no part in masking: like the save entry above, it must write the
    // real text, or a reloaded file would hold asterisks as the password.
    ASSERT_EQ(xml_wr_file(X(path.c_str()), top, &attrs_, true, true, true, false, false, 0, 2), NO_ERR);
    EXPECT_NE(tesk_test::read_file(path).find("<secret>s3cret</secret>"), std::string::npos);

    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    xml_wr_full_val(scb, &msg, top, 0);
    // The flush brings buf and len up to date. The buffer may move as it grows, so both are read
    // again after each flush.
    std::fflush(scb->fp);
    EXPECT_NE(std::string(buf, len).find("<secret>****</secret>"), std::string::npos) << "display masks";
    msg.show_passwords = true;  // a request: nested passwords go to the device as they are
    // This output is appended to the masked one. The real text can still only come from this call,
    // because the first wrote asterisks.
    xml_wr_full_val(scb, &msg, top, 0);
    std::fflush(scb->fp);
    EXPECT_NE(std::string(buf, len).find("<secret>s3cret</secret>"), std::string::npos);
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

TEST_F(XmlWrFileTest, CannotOpenUnderARegularFile) {
    tesk_test::write_file(dir_.file("plain"), "x");
    // A regular file cannot act as a directory, so the open fails whatever rights the user running
    // the test has.
    const std::string bad = dir_.file("plain") + "/out.xml";
    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(xml_wr_file(X(bad.c_str()), tree(), &attrs_, true, true, true, false, false, 0, 2),
              ERR_SYS_CANNOT_OPEN_FILE);
    EXPECT_TRUE(log.contains("\nError: Cannot open XML file '" + bad + "'")) << log.text();
    // A null name is reported as a missing parameter, distinct from a name that cannot be opened.
    EXPECT_EQ(xml_wr_file(nullptr, tree(), &attrs_, true, true, true, false, false, 0, 2),
              ERR_MISSING_PARAMETER);
}

TEST_F(XmlWrFileTest, FileIsReplacedWithOwnerOnlyMode) {
    const std::string path = dir_.file("cfg.xml");
    ASSERT_EQ(xml_wr_file(X(path.c_str()), tree(), &attrs_, true, true, true, false, false, 0, 2), NO_ERR);
    const std::string text = tesk_test::read_file(path);
    // rfind with position 0 tests for a prefix: the XML declaration comes first and the top
    // element follows after exactly one newline.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<interfaces", 0), 0u) << text;
    EXPECT_NE(text.find("<name>eth0</name>"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(XmlWrFileTest, FullDiskStreamGives103) {
    FILE *fp = tesk_test::full_disk_stream();
    ASSERT_NE(fp, nullptr);
    // The stream itself is open and only its writes fail, so the error must be noticed and
    // returned before the caller closes the stream.
    EXPECT_EQ(xml_wr_check_open_file(fp, tree(), nullptr, true, true, true, false, false, 0, 2, nullptr),
              ERR_SYS_CANNOT_WRITE_FILE);
    std::fclose(fp);
}

TEST_F(XmlWrFileTest, FailedWriteLeavesTheOldFileWhole) {
    const std::string path = dir_.file("keep.xml");
    const std::string old(100, 'o');
    tesk_test::write_file(path, old);
    // The helper runs the write under a file size limit. The wrapper ends the test if a fatal
    // check fails inside the helper, since such a check only returns from the helper itself.
    ASSERT_NO_FATAL_FAILURE(tesk_test::expect_write_refused_past_size_limit(
        [&] { return xml_wr_file(X(path.c_str()), tree(), &attrs_, true, true, true, false, false, 0, 2); }));
    // Comparing all 100 bytes catches a truncated file as well as a partly overwritten one.
    EXPECT_EQ(tesk_test::read_file(path), old);
}

TEST_F(XmlWrFileTest, FifoIsWrittenInPlace) {
    const std::string path = dir_.file("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The reader is opened first, without blocking. Otherwise the writer's open could wait for a
    // reader that this same thread never gets to create. The small text then waits in the pipe
    // until it is read.
    const int rd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    ASSERT_EQ(xml_wr_file(X(path.c_str()), tree(), &attrs_, true, false, true, false, false, 0, 2), NO_ERR);
    char buf[4096];
    const ssize_t n = read(rd, buf, sizeof buf);
    close(rd);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("<interfaces"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Replacing the path by renaming a new file over it would leave a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace

namespace {

TEST_F(XmlWrFileTest, DefaultAttributeInReportAllTaggedNeverOnKeys) {
    val_value_t *top = tree();
    val_value_t *e = val_get_first_child(top);
    for (val_value_t *ch = val_get_first_child(e); ch; ch = val_get_next_child(ch)) {
        ch->flags |= VAL_FL_DEFSET;  // both the key and enabled equal their defaults
    }
    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    xml_wr_full_val(scb, &msg, top, 0);
    std::fflush(scb->fp);
    EXPECT_EQ(std::string(buf, len).find(":default="), std::string::npos) << "only in report-all-tagged";
    xml_msg_set_withdef(&msg, QMX_WITHDEF_REPORT_ALL_TAGGED);
    xml_wr_full_val(scb, &msg, top, 0);
    std::fflush(scb->fp);
    const std::string out(buf, len);
    // The prefix for the default attribute is asked from the message header, so the test does not
    // depend on which prefix was chosen.
    const std::string wda = tesk_test::S(xml_msg_get_prefix_start_tag(&msg, xmlns_wda_id()));
    EXPECT_NE(out.find("<enabled " + wda + ":default=\"true\">true</enabled>"), std::string::npos) << out;
    EXPECT_NE(out.find("<name>eth0</name>"), std::string::npos) << out;
    // The buffer also holds the first, untagged write, so this search over the whole text is what
    // shows that the key stays bare in both.
    EXPECT_EQ(out.find("<name " + wda), std::string::npos) << out;
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

}  // namespace

namespace {

TEST_F(XmlWrFileTest, XpathLeafDeclaresItsPrefixes) {
    xmlns_id_t other = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:other"), X("o"), X("other"), nullptr, &other), NO_ERR);
    obj_template_t *ref = schema_.leaf("ref", ifs_, QMX_BT_INSTANCE_ID);
    val_value_t *top = vals_.node(ifs_);
    const char *expr = "/if:interfaces/o:x[o:k='1']/if:y";
    val_value_t *rv = vals_.str(ref, expr);
    vals_.adopt(rv, top);
    status_t res = NO_ERR;
    xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
    ASSERT_NE(pcb, nullptr);
    pcb->tokens = tk_tokenize_xpath_string(nullptr, X(expr), 1, 1, &res);
    ASSERT_EQ(res, NO_ERR);
    // Each token with a prefix is bound to a namespace id by hand: "if" to the module's, the rest
    // to the second namespace. Tokens such as slashes and brackets carry no prefix and are
    // skipped.
    for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->prefix) {
            tk->nsid = tesk_test::S(tk->prefix) == "if" ? mod_->nsid : other;
        }
    }
    // From here the value holds the parsed expression, and the test does not free it itself.
    val_get_or_make_extra(rv)->xpathpcb = pcb;
    const std::string out = to_text(top);
    // Each prefix occurs twice in the expression but is declared once. "if" needs its own
    // declaration although the parent is in urn:if, because a default namespace binds no prefix.
    EXPECT_NE(out.find("<ref xmlns:if=\"urn:if\" xmlns:o=\"urn:other\">" + std::string(expr) + "</ref>"),
              std::string::npos)
        << out;
}

}  // namespace

namespace {

TEST_F(XmlWrFileTest, ChildObjectInstancesAndRequestPasswords) {
    obj_template_t *note = schema_.leaflist("note", ifs_);
    val_build::number_children(ifs_);
    val_value_t *top = tree("pw");
    for (const char *n : {"a", "b", "c"}) {
        vals_.adopt(vals_.str(note, n), top);
    }
    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    xml_wr_check_child_obj(scb, &msg, top, note, -1, nullptr);
    std::fflush(scb->fp);
    // The expected text has 29 + 14 + 14 = 57 characters, fewer than the 63 compared, so trailing
    // output would fail the check too.
    EXPECT_EQ(std::string(buf, len).substr(0, 63),
              "<note xmlns=\"urn:if\">a</note><note>b</note><note>c</note>")
        << std::string(buf, len);
    xml_msg_set_max_depth(&msg, 1);
    xml_msg_set_cur_depth(&msg, 1);
    // An offset is kept, not a pointer, since the stream may move its buffer while growing.
    const size_t before = len;
    xml_wr_check_child_obj(scb, &msg, top, note, -1, nullptr);
    std::fflush(scb->fp);
    EXPECT_EQ(std::string(buf + before, len - before), "<note>a</note>")
        << "only the first at the depth limit";
    // Zero lifts the limit again; the next write has to reach the secret nested inside the
    // interface entry.
    xml_msg_set_max_depth(&msg, 0);
    xml_msg_set_cur_depth(&msg, 0);

    const size_t mark = len;
    xml_wr_file_write_check_val(scb, &msg, val_get_first_child(top), -1, nullptr, true, true);
    std::fflush(scb->fp);
    EXPECT_NE(std::string(buf + mark, len - mark).find("<secret>pw</secret>"), std::string::npos);
    EXPECT_FALSE(msg.show_passwords) << "the header's own flag is restored";
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

}  // namespace

namespace {

// The name is compared by its given length, so "pw" matches even if more text follows it. The
// cookie is the value to return; any other name gives null.
val_value_t *lookup_pw(void *cookie, const xmlChar *name, uint32_t len) {
    return std::string(tesk_test::S(name), 0, len) == "pw" ? static_cast<val_value_t *>(cookie) : nullptr;
}

TEST_F(XmlWrFileTest, VariableExpressionsWrittenAsTheirValues) {
    obj_template_t *note = schema_.leaf("note", ifs_);
    val_value_t *top = vals_.node(ifs_);
    val_value_t *n = vals_.str(note, "unused");
    vals_.adopt(n, top);
    val_get_or_make_extra(n)->varexpr = xml_strdup(X("$pw"));
    // The text has a '<' to show that a substituted value is still escaped. It comes from a
    // password leaf but is written through note, so it appears unmasked.
    val_value_t *pw = vals_.str(secret_, "a<b");
    const bool saved = qmx_get_use_data_templates();
    qmx_set_use_data_templates(true);
    var_set_lookup_callback(lookup_pw, pw);
    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    // The two calls differ only in the last argument, and together they must yield both forms: the
    // looked-up value and the expression itself.
    xml_wr_full_check_val(scb, &msg, top, -1, nullptr, true);
    xml_wr_full_check_val(scb, &msg, top, -1, nullptr, false);
    std::fflush(scb->fp);
    const std::string out(buf, len);
    EXPECT_NE(out.find("<note>a&lt;b</note>"), std::string::npos) << out;
    EXPECT_NE(out.find("<note>$pw</note>"), std::string::npos) << out;
    // The callback holds a bare pointer to pw, so it is cleared before the fixture releases its
    // values.
    var_clear_lookup_callback();
    qmx_set_use_data_templates(saved);
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

}  // namespace
