// Value trees written as JSON: the output shape, numbers and strings by type, module names,
// annotations, escaping of every control byte, passwords by entry point, and the file
// writers' failures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "def_reg.h"
#include "getcb.h"
#include "getcb_queue.h"
#include "json_wr.h"
#include "json_wr_get2.h"
#include "obj.h"
#include "qmx/mem_session.h"
#include "qmx/ns_module_fixture.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "typ.h"
#include "val.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::X;
using val_build::Values;

// Grows the inherited c_ container with one leaf for each value type under test, builds value
// trees through vals_, and renders them in two ways. to_text goes through the display writer,
// which masks passwords and ends the text with a newline; by_val goes through json_wr_val on a
// session, which does neither. Tests compare the whole text or search for one member, so a change
// in spacing or member order shows up here.
class JsonWrTest : public tesk_test::InterfacesFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InterfacesFixture::SetUp());
        // A second module gives other_ a namespace different from that of its parent c_, which is
        // what forces a module name in the middle of a tree.
        aug_ = ns_module("aug", "a");
        ll_ = schema_.leaflist("ll", c_);
        flag_ = schema_.leaf("flag", c_, QMX_BT_EMPTY);
        other_ = schema_.leaf("other", c_, QMX_BT_STRING, aug_);
        i64_ = schema_.leaf("i64", c_, QMX_BT_INT64);
        u64_ = schema_.leaf("u64", c_, QMX_BT_UINT64);
        i32_ = schema_.leaf("i32", c_, QMX_BT_INT32);
        dec_ = schema_.leaf("dec", c_, QMX_BT_DECIMAL64);
        // Two fraction digits match the digits value that the number test stores, where 314 stands
        // for 3.14.
        ASSERT_EQ(typ_set_fraction_digits(obj_get_typdef(dec_), 2), NO_ERR);
        s_ = schema_.leaf("s", c_);
        pw_ = schema_.leaf("pw", c_);
        // The flag sits on the schema object, not on the value, so any value built from pw_ counts
        // as a password.
        pw_->flags |= OBJ_FL_PASSWORD;
        // Runs after the last leaf is added. A test that adds more leaves to c_ has to number the
        // children again, as ValuesByType does.
        val_build::number_children(c_);
    }
    void TearDown() override { InterfacesFixture::TearDown(); }

    val_value_t *entry(const char *name, const char *descr, uint32_t mtu) {
        val_value_t *e = vals_.node(if_);
        val_value_t *key = vals_.str(name_, name);
        // The key has to be a child of the entry before the index chain is built from it on the
        // next line.
        vals_.adopt(key, e);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does
        // not compile in a function that returns a pointer.
        EXPECT_EQ(val_gen_index_chain(if_, e), NO_ERR);
        vals_.adopt(vals_.str(descr_, descr), e);
        vals_.adopt(vals_.u32(mtu_, mtu), e);
        return e;
    }
    val_value_t *interfaces() {
        val_value_t *top = vals_.node(ifs_);
        vals_.adopt(entry("eth0", "uplink", 1500), top);
        vals_.adopt(entry("eth1", "spare", 9000), top);
        return top;
    }
    // Returns a node that already hangs in the tree but has no content yet. The caller sets its v
    // member through the returned pointer.
    val_value_t *leaf_in(val_value_t *parent, obj_template_t *obj) {
        val_value_t *v = vals_.node(obj);
        vals_.adopt(v, parent);
        return v;
    }

    // The display entry (passwords masked) at start indent 0.
    std::string to_text(val_value_t *val, int32_t indent = 2, bool modnames = true) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        // A negative indent has to reach the writer as both the start indent and the step to get
        // one-line output, so -1 gives the pair -1, -1 while 2 gives 0, 2.
        EXPECT_EQ(json_wr_check_open_file_mod(fp, val, indent < 0 ? -1 : 0, indent, nullptr, modnames),
                  NO_ERR);
        // Closing comes before buf and len are read, since a memory stream sets them reliably only
        // on a flush or a close.
        std::fclose(fp);
        // Copies by length, then frees the buffer, which open_memstream allocates and leaves to
        // the caller.
        std::string out(buf, len);
        std::free(buf);
        return out;
    }
    // json_wr_val on a session of its own.
    std::string by_val(val_value_t *val, int32_t indent, uint32_t max_depth = 0,
                       qmx_withdefaults_t withdef = QMX_WITHDEF_EXPLICIT) {
        tesk_test::MemSession ses;
        ses_set_msg_indent(ses.scb(), 2);
        xml_msg_hdr_t msg{};
        xml_msg_init_hdr(&msg);
        // The default of 0 means no depth limit: the one-line test passes it and still gets the
        // whole tree.
        xml_msg_set_max_depth(&msg, max_depth);
        msg.withdef = withdef;
        EXPECT_EQ(json_wr_val(ses.scb(), &msg, 0, val, indent, nullptr), NO_ERR);
        std::string out = ses.text();
        xml_msg_clean_hdr(&msg);
        return out;
    }

    qmx_module_t *aug_ = nullptr;
    obj_template_t *ll_ = nullptr;
    obj_template_t *flag_ = nullptr;
    obj_template_t *other_ = nullptr;
    obj_template_t *i64_ = nullptr;
    obj_template_t *u64_ = nullptr;
    obj_template_t *i32_ = nullptr;
    obj_template_t *dec_ = nullptr;
    obj_template_t *s_ = nullptr;
    obj_template_t *pw_ = nullptr;
    tesk_test::TempDir dir_;
};

// Two sibling entries share one "interface" array, opened before the first and closed after the
// last. With indenting on, a blank follows the colon of containers and arrays but not that of
// leaves, and the module name appears on the top member alone.
TEST_F(JsonWrTest, InterfacesShapeLineForLine) {
    EXPECT_EQ(to_text(interfaces()),
              "{\n"
              "  \"m:interfaces\": {\n"
              "    \"interface\": [\n"
              "      {\n"
              "        \"name\":\"eth0\",\n"
              "        \"description\":\"uplink\",\n"
              "        \"mtu\":1500\n"
              "      },\n"
              "      {\n"
              "        \"name\":\"eth1\",\n"
              "        \"description\":\"spare\",\n"
              "        \"mtu\":9000\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

// A key declared after the other leaves still comes first, as in XML.
TEST_F(JsonWrTest, ListKeysComeFirst) {
    // Both the schema leaves and the values are added with v before k, so a k at the front of the
    // output cannot come from the order of insertion.
    obj_template_t *list = schema_.make(OBJ_KIND_LIST, "rev", c_);
    obj_template_t *v = schema_.leaf("v", list);
    obj_template_t *k = schema_.leaf("k", list);
    Schema::key(list, k);
    val_build::number_children(list);
    val_value_t *e = vals_.node(list);
    vals_.adopt(vals_.str(v, "value"), e);
    vals_.adopt(vals_.str(k, "key"), e);
    ASSERT_EQ(val_gen_index_chain(list, e), NO_ERR);
    EXPECT_EQ(by_val(e, -1), "{\"m:rev\":[{\"k\":\"key\",\"v\":\"value\"}]}");
}

// A negative indent drops the line breaks and also the blank after the colon of containers and
// arrays.
TEST_F(JsonWrTest, NegativeIndentWritesOneLine) {
    EXPECT_EQ(by_val(interfaces(), -1),
              "{\"m:interfaces\":{\"interface\":[{\"name\":\"eth0\",\"description\":\"uplink\",\"mtu\":1500},"
              "{\"name\":\"eth1\",\"description\":\"spare\",\"mtu\":9000}]}}");
}

TEST_F(JsonWrTest, NumbersQuotedOnlyWhereJsonLosesPrecision) {
    val_value_t *c = vals_.node(c_);
    // This is -(2^53 + 1), the smallest magnitude a double cannot hold exactly. A reader that
    // parses JSON numbers as doubles would change it, hence the quotes around 64-bit integers.
    leaf_in(c, i64_)->v.num.l = -9007199254740993LL;
    leaf_in(c, u64_)->v.num.ul = 18446744073709551615ULL;
    leaf_in(c, i32_)->v.num.i = -42;
    val_value_t *d = leaf_in(c, dec_);
    // The decimal is an integer scaled by its digits: 314 with 2 digits is 314 / 100, written as
    // "3.14". It is quoted like the 64-bit types, while the 32-bit -42 stays bare.
    d->v.num.dec.val = 314;
    d->v.num.dec.digits = 2;
    const std::string out = by_val(c, -1);
    EXPECT_NE(out.find("\"i64\":\"-9007199254740993\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"u64\":\"18446744073709551615\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"i32\":-42"), std::string::npos) << out;
    EXPECT_NE(out.find("\"dec\":\"3.14\""), std::string::npos) << out;
}

TEST_F(JsonWrTest, EmptyLeafSetIsNullArrayUnsetIsLeftOut) {
    val_value_t *c = vals_.node(c_);
    val_value_t *flag = leaf_in(c, flag_);
    // For an empty leaf the boolean tells whether it is set; true prints as [null], since JSON has
    // no value for a member that merely exists.
    flag->v.boo = true;
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"flag\":[null]}}");
    flag->v.boo = false;
    // A sibling after the unset leaf is needed here, because a separator left behind by the
    // skipped leaf would show up in front of "s".
    str_in(c, s_, "x");
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"s\":\"x\"}}") << "the unset leaf is left out whole, comma included";
}

// The values go in as s, then other, but come out as other, then s, the order in which SetUp
// declares the two leaves.
TEST_F(JsonWrTest, ModuleNameOnlyWhereTheNamespaceChanges) {
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "same");
    str_in(c, other_, "augmented");
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"aug:other\":\"augmented\",\"s\":\"same\"}}");
    // Switching module names off removes "m:" from the top member, but "aug:" stays, because
    // without it the reader could not tell that the leaf belongs to another namespace.
    EXPECT_EQ(to_text(c, -1, false), "{\"c\":{\"aug:other\":\"augmented\",\"s\":\"same\"}}\n")
        << "without module names only the namespace change is qualified";
}

TEST_F(JsonWrTest, LeafListOneItemPerLine) {
    val_value_t *c = vals_.node(c_);
    str_in(c, ll_, "a");
    str_in(c, ll_, "b");
    EXPECT_EQ(to_text(c),
              "{\n"
              "  \"m:c\": {\n"
              "    \"ll\": [\n"
              "      \"a\",\n"
              "      \"b\"\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

// The entry is written from inside its tree, where eth1 still follows it. The writer must close
// the array after this one entry and not leave it open for the sibling, and it qualifies the name
// because the entry is now the top value.
TEST_F(JsonWrTest, ListEntryAsTopValueClosesItsArray) {
    val_value_t *top = interfaces();
    val_value_t *first = val_get_first_child(top);
    EXPECT_EQ(by_val(first, -1),
              "{\"m:interface\":[{\"name\":\"eth0\",\"description\":\"uplink\",\"mtu\":1500}]}");
}

// The same rule for leaf-lists: "b" still follows in the tree, yet the array holds "a" alone and
// is closed.
TEST_F(JsonWrTest, LeafListItemAsTopValueClosesItsArray) {
    val_value_t *c = vals_.node(c_);
    str_in(c, ll_, "a");
    str_in(c, ll_, "b");
    EXPECT_EQ(by_val(val_get_first_child(c), -1), "{\"m:ll\":[\"a\"]}");
}

// The container is level 1, the list array level 2 and the entries level 3. Limit 1 therefore
// stops at {}, limit 2 writes one empty array for the two entries, and limit 3 already shows the
// leaves, which do not use up a level of their own.
TEST_F(JsonWrTest, DepthLimitLeavesEmptyObjectsAndArrays) {
    EXPECT_EQ(by_val(interfaces(), -1, 1), "{\"m:interfaces\":{}}");
    EXPECT_EQ(by_val(interfaces(), -1, 2), "{\"m:interfaces\":{\"interface\":[]}}");
    EXPECT_EQ(by_val(interfaces(), -1, 3),
              "{\"m:interfaces\":{\"interface\":[{\"name\":\"eth0\",\"description\":\"uplink\",\"mtu\":1500},"
              "{\"name\":\"eth1\",\"description\":\"spare\",\"mtu\":9000}]}}");
}

TEST_F(JsonWrTest, ValuesByType) {
    val_value_t *c = vals_.node(c_);
    val_value_t *wild = str_in(c, s_, "ignored");
    // The flag outranks the stored string: the output is the wildcard text and "ignored" does not
    // appear.
    wild->flags |= VAL_FL_WILDCARD;
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"s\":\"_***_\"}}");

    obj_template_t *bin = schema_.leaf("bin", c_, QMX_BT_BINARY);
    obj_template_t *near = schema_.leaf("near", c_, QMX_BT_IDREF);
    obj_template_t *far = schema_.leaf("far", c_, QMX_BT_IDREF);
    obj_template_t *en = schema_.leaf("en", c_, QMX_BT_ENUM);
    obj_template_t *b = schema_.leaf("b", c_, QMX_BT_BOOLEAN);
    val_build::number_children(c_);
    val_value_t *d = vals_.node(c_);
    val_value_t *bv = leaf_in(d, bin);
    // The binary buffer and the identity names are heap allocations handed over to their values,
    // while the enum name further down is a pointer to a literal.
    bv->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(3));
    std::memcpy(bv->v.binary.ustr, "\x01\x02\x03", 3);
    // Three bytes are 24 bits, which split into the four 6-bit groups 0, 16, 8 and 3. That is
    // "AQID" in base64, with no padding.
    bv->v.binary.ustrlen = bv->v.binary.ubufflen = 3;
    val_value_t *nv = leaf_in(d, near);
    // An identity from the leaf's own module is written without a prefix; the next one takes its
    // namespace from aug_ and becomes "aug:far-id".
    nv->v.idref.nsid = mod_->nsid;
    nv->v.idref.name = xml_strdup(X("near-id"));
    val_value_t *fv = leaf_in(d, far);
    fv->v.idref.nsid = aug_->nsid;
    fv->v.idref.name = xml_strdup(X("far-id"));
    // The tab shows that enum names pass through the same escaping as strings.
    leaf_in(d, en)->v.enu.name = X("tab\there");
    leaf_in(d, b)->v.boo = false;
    // Comes last in the container, so a separator written before the missing name is noticed would
    // show as a comma before the closing brace.
    leaf_in(d, schema_.leaf("noname", c_, QMX_BT_IDREF));
    EXPECT_EQ(by_val(d, -1),
              "{\"m:c\":{\"bin\":\"AQID\",\"near\":\"near-id\",\"far\":\"aug:far-id\",\"en\":\"tab\\there\","
              "\"b\":false}}")
        << "an identityref without name is left out";
}

TEST_F(JsonWrTest, UnprintableValueFailsTheWrite) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "x");
    // A type number past the last known one has no printed form. The stream itself works, so the
    // expected error comes from the value and still has to reach the caller as a write failure.
    s->btyp = static_cast<qmx_btype_t>(QMX_LAST_DATATYPE + 1);
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    EXPECT_EQ(json_wr_check_open_file(fp, c, 0, 2, nullptr), ERR_SYS_CANNOT_WRITE_FILE);
    std::fclose(fp);
    std::free(buf);
    // The real type is put back before the fixture cleans up the tree, so that the value is
    // handled as the string it holds.
    s->btyp = QMX_BT_STRING;
}

TEST_F(JsonWrTest, ControlBytesQuotesAndBackslashEscaped) {
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "a\"b\\c\t\x01\xc3\xa9\x1f");
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"s\":\"a\\\"b\\\\c\\t\\u0001\xc3\xa9\\u001f\"}}");
}

TEST_F(JsonWrTest, PasswordRealInRequestsAndFilesMaskedOnDisplay) {
    val_value_t *c = vals_.node(c_);
    str_in(c, pw_, "secret");
    EXPECT_NE(by_val(c, -1).find("\"pw\":\"secret\""), std::string::npos);
    // The same tree is written each time, so the entry point alone decides about masking. The mask
    // has four characters for a six-letter password and so does not give away the length.
    EXPECT_NE(to_text(c).find("\"pw\":\"****\""), std::string::npos);
    const std::string path = dir_.file("pw.json");
    ASSERT_EQ(json_wr_file(X(path.c_str()), c, 0, 2), NO_ERR);
    EXPECT_NE(tesk_test::read_file(path).find("\"pw\":\"secret\""), std::string::npos);
}

TEST_F(JsonWrTest, FileWritersFailures) {
    // A path below a regular file cannot be opened whatever the user's rights, so the failure does
    // not depend on who runs the test.
    tesk_test::write_file(dir_.file("plain"), "x");
    const std::string bad = dir_.file("plain") + "/out.json";
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_EQ(json_wr_file(X(bad.c_str()), interfaces(), 0, 2), ERR_SYS_CANNOT_OPEN_FILE);
        EXPECT_TRUE(log.contains("\nError: Cannot open JSON file '" + bad + "'")) << log.text();
    }
    EXPECT_EQ(json_wr_file(nullptr, interfaces(), 0, 2), ERR_MISSING_PARAMETER);
    EXPECT_EQ(json_wr_check_open_file(nullptr, interfaces(), 0, 2, nullptr), ERR_MISSING_PARAMETER);

    FILE *fp = tesk_test::full_disk_stream();
    ASSERT_NE(fp, nullptr);
    // Stdio may keep a text this short in its buffer, so the writer has to flush and check before
    // it returns. An error that surfaced in the fclose below would come too late for the caller.
    EXPECT_EQ(json_wr_check_open_file(fp, interfaces(), 0, 2, nullptr), ERR_SYS_CANNOT_WRITE_FILE);
    std::fclose(fp);
}

TEST_F(JsonWrTest, FileReplacedWholeWithOwnerOnlyMode) {
    const std::string path = dir_.file("cfg.json");
    tesk_test::write_file(path, "old");
    ASSERT_EQ(json_wr_file_mod(X(path.c_str()), interfaces(), 0, 2, false), NO_ERR);
    const std::string text = tesk_test::read_file(path);
    // Searching backwards from position 0 tests for a prefix, which shows that the old content is
    // gone and that the top name has no "m:" when module names are off.
    EXPECT_EQ(text.rfind("{\n  \"interfaces\": {", 0), 0u) << text;
    // The mask keeps the nine rwx bits, so the mode must be exactly 0600: nothing for group or
    // others.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(JsonWrTest, LeafSpacingPutsABlankAfterTheColonOfLeaves) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    val_value_t *c = vals_.node(c_);
    str_in(c, s_, "x");
    // The last argument asks for the leaf spacing. It affects "s" but not "m:c", whose brace still
    // follows the colon directly.
    ASSERT_EQ(json_wr_check_open_file_ex(fp, c, -1, -1, nullptr, true, true), NO_ERR);
    std::fclose(fp);
    EXPECT_EQ(std::string(buf, len), "{\"m:c\":{\"s\": \"x\"}}\n");
    std::free(buf);
}

// Switches the writing of annotations on for its tests. These settings are global and not part of
// the fixture, so TearDown has to reset them or later tests would run with them.
class JsonWrMetaTest : public JsonWrTest {
protected:
    void SetUp() override {
        JsonWrTest::SetUp();
        qmx_settings_set_initialized(true);
        qmx_set_with_json_metadata(true);
        // Fills ann_ with the namespace id used for the attributes. In the output they carry the
        // name "ann" from the third argument, not the "n" before it.
        ASSERT_EQ(xmlns_register_ns(X("urn:ann"), X("n"), X("ann"), nullptr, &ann_), NO_ERR);
    }
    void TearDown() override {
        qmx_set_with_json_metadata(false);
        qmx_settings_set_initialized(false);
        JsonWrTest::TearDown();
    }
    xmlns_id_t ann_ = 0;
};

TEST_F(JsonWrMetaTest, LeafListAnnotationsArrayWithNullForPlainItems) {
    val_value_t *c = vals_.node(c_);
    val_value_t *a = str_in(c, ll_, "a");
    str_in(c, ll_, "b");
    val_value_t *z = str_in(c, ll_, "z");
    // Annotations go on the first and third items, leaving "b" without one. Its null keeps "@ll"
    // in step with "ll", where position alone links an annotation to its item.
    ASSERT_EQ(xml_val_add_cattr(X("tag"), ann_, X("one"), a), NO_ERR);
    ASSERT_EQ(xml_val_add_cattr(X("tag"), ann_, X("three"), z), NO_ERR);
    EXPECT_EQ(to_text(c),
              "{\n"
              "  \"m:c\": {\n"
              "    \"ll\": [\n"
              "      \"a\",\n"
              "      \"b\",\n"
              "      \"z\"\n"
              "    ],\n"
              "    \"@ll\": [\n"
              "      {\n"
              "        \"ann:tag\":\"one\"\n"
              "      },\n"
              "      null,\n"
              "      {\n"
              "        \"ann:tag\":\"three\"\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

TEST_F(JsonWrMetaTest, LeafAndContainerAnnotations) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "x");
    ASSERT_EQ(xml_val_add_cattr(X("tag"), ann_, X("leaf"), s), NO_ERR);
    ASSERT_EQ(xml_val_add_cattr(X("tag"), ann_, X("box"), c), NO_ERR);
    // A container's annotations go inside its own object under "@", ahead of the children, while a
    // leaf's follow it as a sibling named "@s". Both keep a blank after the colon even in one-line
    // output.
    EXPECT_EQ(by_val(c, -1),
              "{\"m:c\":{\"@\": {\"ann:tag\":\"box\"},\"s\":\"x\",\"@s\": {\"ann:tag\":\"leaf\"}}}");
}

TEST_F(JsonWrMetaTest, AnnotationsOffWritesNone) {
    // Overrides the fixture's SetUp: the attribute is still attached to the value, but the setting
    // keeps it out of the text.
    qmx_set_with_json_metadata(false);
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "x");
    ASSERT_EQ(xml_val_add_cattr(X("tag"), ann_, X("leaf"), s), NO_ERR);
    EXPECT_EQ(by_val(c, -1), "{\"m:c\":{\"s\":\"x\"}}");
}

}  // namespace

namespace {

// The retrieval walk driven with scripted events, the way the retrieval framework drives it.
class JsonWrWalkTest : public JsonWrTest {
protected:
    // Adds a keyed list below c_ and points the walk record at a session that writes to memory.
    // buf_ and len_ are members because the stream goes on updating them for as long as it is
    // open.
    void SetUp() override {
        JsonWrTest::SetUp();
        l_ = schema_.make(OBJ_KIND_LIST, "l", c_);
        k_ = schema_.leaf("k", l_);
        v_ = schema_.leaf("v", l_);
        Schema::key(l_, k_);
        val_build::number_children(l_);
        val_build::number_children(c_);
        scb_ = ses_new_internal_scb();
        scb_->fp = open_memstream(&buf_, &len_);
        ses_set_msg_indent(scb_, 2);
        xml_msg_init_hdr(&msg_);
        walk_.scb = scb_;
        walk_.msg = &msg_;
        // Asks the walker to write the outer brace ahead of the first node; the depth test turns
        // this off.
        walk_.open_brace = true;
        getcb_init_get2cb(&cb_);
    }
    void TearDown() override {
        getcb_clean_get2cb(&cb_, false);
        xml_msg_clean_hdr(&msg_);
        ses_free_scb(scb_);
        // The buffer is freed after the session, because it must outlive the stream that writes
        // into it.
        std::free(buf_);
        JsonWrTest::TearDown();
    }
    std::string text() {
        // The flush brings buf_ and len_ up to date while leaving the stream open, so the text can
        // be read in the middle of a walk.
        std::fflush(scb_->fp);
        return std::string(buf_, len_);
    }
    // first and last are the marks the walk sets in the block: for a list entry, whether an
    // entry came before and whether this is the last; for a leaf-list item, first and last.
    uint32_t walk(uint32_t event, obj_template_t *obj, val_value_t *val = nullptr, bool first = false,
                  bool last = false) {
        // The list mark is the opposite of first, while the leaf-list mark equals it. With first
        // true, json_list_next is false and first_llentry is true.
        cb_.json_list_next = !first;
        cb_.last_entry = last;
        cb_.first_llentry = first;
        cb_.last_llentry = last;
        return json_wr_get2_walker(event, &cb_, obj, val, &walk_);
    }
    void key(const char *text) {
        // Drops the key of the previous entry, so that the block describes one entry at a time.
        getcb_clean_get2cb(&cb_, true);
        val_value_t *k = vals_.str(k_, text);
        // vals_ gives up the value before cb_ takes it over; otherwise both would free it.
        vals_.release(k);
        getcb_add_return_key(&cb_, k);
    }

    obj_template_t *l_ = nullptr;
    obj_template_t *k_ = nullptr;
    obj_template_t *v_ = nullptr;
    ses_scb_t *scb_ = nullptr;
    char *buf_ = nullptr;
    size_t len_ = 0;
    xml_msg_hdr_t msg_{};
    json_wr_walk_t walk_{};
    getcb_get2_t cb_{};
};

TEST_F(JsonWrWalkTest, ListEntriesAndLeafListItemsBecomeArrays) {
    EXPECT_EQ(walk(GETCB_WALK_START, c_), GETCB_WALKER_CONTINUE);
    cb_.started_elem = false;  // each list entry has a block of its own
    key("a");
    // The key must already be in the block at this point, because the start event of an entry
    // writes it. Entry "b" below gets no leaf event at all and still prints "k":"b".
    EXPECT_EQ(walk(GETCB_WALK_START, l_, nullptr, true, false), GETCB_WALKER_CONTINUE);
    val_value_t *v = vals_.str(v_, "1");
    EXPECT_EQ(walk(GETCB_WALK_TERM, v_, v), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_END, l_, nullptr, true, false), GETCB_WALKER_CONTINUE);
    key("b");
    EXPECT_EQ(walk(GETCB_WALK_START, l_, nullptr, false, true), GETCB_WALKER_CONTINUE);
    // The last mark makes this end event close the array as well as the entry. The end event for
    // "a" closed its object alone and left the array open.
    EXPECT_EQ(walk(GETCB_WALK_END, l_, nullptr, false, true), GETCB_WALKER_CONTINUE);
    // Leaf-list items have no start or end event, so the first mark opens the array and the last
    // mark closes it within the leaf events.
    EXPECT_EQ(walk(GETCB_WALK_TERM, ll_, vals_.str(ll_, "x"), true, false), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(walk(GETCB_WALK_TERM, ll_, vals_.str(ll_, "y"), false, true), GETCB_WALKER_CONTINUE);
    cb_.started_elem = true;  // the block of the container
    // Closes the container but not the outer brace, which is why the expected text stops at the
    // inner "}".
    EXPECT_EQ(walk(GETCB_WALK_END, c_), GETCB_WALKER_CONTINUE);
    EXPECT_EQ(text(),
              "{\n"
              "  \"m:c\": {\n"
              "    \"l\": [\n"
              "      {\n"
              "        \"k\":\"a\",\n"
              "        \"v\":\"1\"\n"
              "      },\n"
              "      {\n"
              "        \"k\":\"b\"\n"
              "      }\n"
              "    ],\n"
              "    \"ll\": [\n"
              "      \"x\",\n"
              "      \"y\"\n"
              "    ]\n"
              "  }");
}

TEST_F(JsonWrWalkTest, DepthLimitClosesAtOnceAndSkipsChildren) {
    xml_msg_set_max_depth(&msg_, 1);
    walk_.open_brace = false;
    // At the limit the start event writes the container already closed and tells the framework to
    // skip the children, so the text is complete without an end event.
    EXPECT_EQ(walk(GETCB_WALK_START, c_), GETCB_WALKER_SKIP_CHILDREN);
    EXPECT_EQ(text(), "\n\"m:c\":{}");
    EXPECT_EQ(json_wr_get2_walker(GETCB_WALK_START, &cb_, c_, nullptr, nullptr), GETCB_WALKER_STOP)
        << "no walk record";
}

}  // namespace

namespace {

TEST_F(JsonWrMetaTest, DefaultTaggedOnlyInReportAllTagged) {
    val_value_t *c = vals_.node(c_);
    val_value_t *s = str_in(c, s_, "dflt");
    // Marks the value as one set by default. Of the two modes tried below, the tagged one adds the
    // annotation and the plain one writes the leaf like any other.
    s->flags |= VAL_FL_DEFSET;
    EXPECT_EQ(by_val(c, -1, 0, QMX_WITHDEF_REPORT_ALL_TAGGED),
              "{\"m:c\":{\"s\":\"dflt\",\"@s\": {\"ietf-netconf-with-defaults:default\":true}}}");
    EXPECT_EQ(by_val(c, -1, 0, QMX_WITHDEF_REPORT_ALL), "{\"m:c\":{\"s\":\"dflt\"}}");
}

}  // namespace

namespace {

TEST_F(JsonWrTest, FramingHelpers) {
    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    ses_set_msg_indent(scb, 2);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    json_wr_start_object(scb, &msg, X("m"), X("top"), 0);
    // The last argument marks the first member, which gets no comma before it; the calls that
    // follow pass false and get one.
    json_wr_simval_line2(scb, &msg, nullptr, X("n"), X("5"), QMX_BT_UINT8, 4, true);
    json_wr_simval_line(scb, &msg, X("s"), X("a\"b"), QMX_BT_STRING, 4, false);
    json_wr_simval_line(scb, &msg, X("e"), nullptr, QMX_BT_EMPTY, 4, false);
    // The type decides about quotes, not the size of the number: this 9 is quoted as a 64-bit
    // integer, while the 5 above stays bare.
    json_wr_simval_line(scb, &msg, X("big"), X("9"), QMX_BT_INT64, 4, false);
    json_wr_end_object(scb, &msg, 2);
    json_wr_end_object(scb, &msg, 0);
    json_wr_start_array(scb, &msg, 0);
    // Writes the whole [null] form used for empty leaves, so inside an array it becomes a nested
    // array and not a bare null.
    json_wr_output_null(scb, 2);
    json_wr_end_array(scb, &msg, 0);
    std::fflush(scb->fp);
    EXPECT_EQ(
        std::string(buf, len),
        "{\n  \"m:top\": \n    \"n\":5,\n    \"s\":\"a\\\"b\",\n    \"e\":[null],\n    \"big\":\"9\"\n  }\n}"
        "\n[\n  [null]\n]");
    {
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        // Both calls lack something they need, a name here and the session in the next. They
        // return nothing, so the log is where the refusal can be seen.
        json_wr_start_object(scb, &msg, nullptr, nullptr, 0);
        json_wr_end_array(nullptr, &msg, 0);
        EXPECT_NE(log.text().find("Error: INTERNAL"), std::string::npos) << log.text();
    }
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

}  // namespace

namespace {

TEST_F(JsonWrTest, ChildObjectInstancesWithSeparators) {
    val_value_t *c = vals_.node(c_);
    str_in(c, ll_, "a");
    str_in(c, ll_, "b");
    str_in(c, s_, "x");
    ses_scb_t *scb = ses_new_internal_scb();
    char *buf = nullptr;
    size_t len = 0;
    scb->fp = open_memstream(&buf, &len);
    xml_msg_hdr_t msg{};
    xml_msg_init_hdr(&msg);
    // Carries the separator state from call to call. The first call finds it false, writes no
    // comma and sets it to true; the second finds it true and starts with a comma.
    boolean wrote = false;
    EXPECT_EQ(json_wr_check_child_obj(scb, &msg, c, ll_, -1, nullptr, false, &wrote), NO_ERR);
    EXPECT_TRUE(wrote);
    // The true before &wrote asks for the closing brace after the instances, which is where the
    // final "}" in the expected text comes from.
    EXPECT_EQ(json_wr_check_child_obj(scb, &msg, c, s_, -1, nullptr, true, &wrote), NO_ERR);
    boolean none = false;
    // Asks for the brace as well, but flag_ has no value in c, so nothing is written and the flag
    // stays as it was.
    EXPECT_EQ(json_wr_check_child_obj(scb, &msg, c, flag_, -1, nullptr, true, &none), NO_ERR);
    EXPECT_FALSE(none) << "no instance, nothing written and no brace";
    std::fflush(scb->fp);
    EXPECT_EQ(std::string(buf, len), "\"ll\":[\"a\",\"b\"],\"s\":\"x\"}");
    EXPECT_EQ(json_wr_check_child_obj(scb, &msg, c, s_, -1, nullptr, false, nullptr), ERR_MISSING_PARAMETER);
    xml_msg_clean_hdr(&msg);
    ses_free_scb(scb);
    std::free(buf);
}

}  // namespace

namespace {

TEST_F(JsonWrTest, FailedWriteLeavesTheOldFileWhole) {
    const std::string path = dir_.file("keep.json");
    const std::string old(100, 'o');
    tesk_test::write_file(path, old);
    // Built ahead of the lambda, so that the file write is the one thing that runs under the size
    // limit.
    val_value_t *top = interfaces();
    ASSERT_NO_FATAL_FAILURE(tesk_test::expect_write_refused_past_size_limit(
        [&] { return json_wr_file(X(path.c_str()), top, 0, 2); }));
    // The old 100 bytes must survive intact. A writer that truncated the target before writing
    // would leave it empty or cut short here, so new text may replace the file only once it has
    // been written in full.
    EXPECT_EQ(tesk_test::read_file(path), old);
}

}  // namespace
