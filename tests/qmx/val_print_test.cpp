// Printed forms of simple values: every base type plain, URL-encoded and as an XPath
// literal, the password mask and its show-passwords option, and the measure pass.

#include "val_print.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "val.h"
#include "xmlns.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Measures, prints and checks that both passes agree; the text, or "<status N>".
std::string print(const val_value_t *val, boolean url = false, xmlChar quote = 0, boolean show = false) {
    // The measure pass gets a null buffer and only reports the length, which does not include the
    // terminating NUL.
    uint32_t measured = 0;
    status_t res = val_sprintf_simval_xpath_ex(nullptr, val, url, quote, show, &measured);
    // A refusal comes back as text, so a test can compare an error with the same EXPECT_EQ it uses
    // for printed output. The print pass is then skipped, which means a failing value is tried
    // just once.
    if (res != NO_ERR) {
        return "<status " + std::to_string(res) + ">";
    }
    // One byte more than measured leaves room for the NUL. The 'X' fill makes a missing terminator
    // visible, because the last byte would still be 'X' and not 0.
    std::vector<xmlChar> buff(measured + 1, 'X');
    uint32_t printed = 0;
    res = val_sprintf_simval_xpath_ex(buff.data(), val, url, quote, show, &printed);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_EQ(measured, printed);
    EXPECT_EQ(buff[printed], 0) << "NUL-terminated";
    return S(buff.data());
}

// What an XPath 1.0 evaluator (libxml2's) reads back from a literal.
std::string xpath_read_back(const std::string &literal) {
    // The expression needs a context and the context needs a document, so the smallest one will
    // do; 4 is the byte length of "<r/>". The literal is wrapped in string(), so a quoted literal
    // and a concat() call both come back as a string object.
    xmlDocPtr doc = xmlReadMemory("<r/>", 4, nullptr, nullptr, 0);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(X(("string(" + literal + ")").c_str()), ctx);
    // A literal that does not parse gives no object. The marker text then differs from the value
    // the caller expects, so the comparison fails without a null being read.
    std::string out = obj && obj->stringval ? S(obj->stringval) : "<no result>";
    xmlXPathFreeObject(obj);
    // The context refers to the document, so it is freed first.
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return out;
}

// What the library's own XPath tokenizer reads from a literal or concat() form: the quoted
// strings joined.
std::string tokenizer_read_back(const std::string &literal) {
    status_t res = NO_ERR;
    tk_chain_t *tkc = tk_tokenize_xpath_string(nullptr, X(literal.c_str()), 1, 1, &res);
    EXPECT_EQ(res, NO_ERR) << literal;
    std::string out;
    // The first tk_advance call steps onto the first token. Tokens that are not quoted strings,
    // such as the concat name, parentheses and commas, are passed over, so concat('it',"'",'s')
    // reads back as it's.
    for (tk_token_t *tk = tkc ? tk_advance(tkc) : nullptr; tk; tk = tk_advance(tkc)) {
        if (tk_type_is_qstring(tk->typ)) {
            out += tk->val ? S(tk->val) : "";
        }
    }
    tk_free_chain(tkc);
    return out;
}

class ValPrintTest : public ::testing::Test {
protected:
    void SetUp() override { top_ = schema_.make(OBJ_KIND_CONTAINER, "top"); }

    // Each call makes a new schema leaf under top_ as well as its value, so a test can ask for
    // several types without one affecting another.
    val_value_t *leaf(const char *name, qmx_btype_t btyp) {
        return vals_.node(schema_.leaf(name, top_, btyp));
    }

    // Members are destroyed in reverse order, so the balance declared first outlives the values
    // and the schema. Keep it first, and keep vals_ after schema_, so that values go before the
    // objects they point to.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    obj_template_t *top_ = nullptr;
};

TEST_F(ValPrintTest, EmptyLeafIsAnElementPlainAndNothingInUrls) {
    val_value_t *flag = leaf("flag", QMX_BT_EMPTY);
    EXPECT_EQ(print(flag), "<flag/>");
    EXPECT_EQ(print(flag, true), "");
    // The boolean holds the presence of an empty leaf: once it is false, the plain form loses its
    // element too.
    flag->v.boo = false;
    EXPECT_EQ(print(flag), "");
}

// Letters, digits and the characters - . _ ~ stay as they are, and other bytes become a percent
// sign and two uppercase hex digits. Encoding works byte by byte, so the two-byte UTF-8 character
// becomes two escapes.
TEST_F(ValPrintTest, UrlEncoding) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a b/c~d", "a%20b%2Fc~d"}, {"tab\there", "tab%09here"}, {"A-z.0_9~", "A-z.0_9~"},
        {"\xc3\xa9", "%C3%A9"},     {"100%", "100%25"},          {"", ""},
    };
    for (const Case &c : cases) {
        // A null buffer asks for the encoded length without the NUL: "a b/c~d" has 7 characters,
        // two of which grow to three each, giving 11. The buffer below adds one byte for the
        // terminator.
        EXPECT_EQ(val_url_encode_string(X(c.in), nullptr), std::string(c.out).size()) << c.in;
        std::vector<xmlChar> buff(std::string(c.out).size() + 1);
        val_url_encode_string(X(c.in), buff.data());
        EXPECT_EQ(S(buff.data()), c.out);
        EXPECT_EQ(print(vals_.str(schema_.leaf("s", top_), c.in), true), c.out);
    }
}

TEST_F(ValPrintTest, BitsAndSlist) {
    val_value_t *bits = leaf("bits", QMX_BT_BITS);
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 1, X("b1")), NO_ERR);
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 3, X("b3")), NO_ERR);
    EXPECT_EQ(print(bits), "b1 b3");
    EXPECT_EQ(print(bits, true), "b1%20b3");

    val_value_t *slist = leaf("sl", QMX_BT_STRING);
    // The leaf starts out as a string value, so its string content is cleaned out before the type
    // is switched and the list member of the value is initialised.
    clean_value(slist, false);
    slist->btyp = QMX_BT_SLIST;
    qmx_init_list(&slist->v.list, QMX_BT_STRING);
    ASSERT_EQ(qmx_add_strlist_member(X("a"), 1, &slist->v.list), NO_ERR);
    ASSERT_EQ(qmx_add_strlist_member(X("b"), 1, &slist->v.list), NO_ERR);
    // A string list writes a space after each member, the last one included, while the bits above
    // are only separated by spaces. The trailing space is encoded as well.
    EXPECT_EQ(print(slist), "a b ");
    EXPECT_EQ(print(slist, true), "a%20b%20");
}

TEST_F(ValPrintTest, NumbersAndDecimalZero) {
    val_value_t *dec = leaf("d", QMX_BT_DECIMAL64);
    dec->v.num.dec.digits = 3;
    // Zero keeps one digit after the point even though three fraction digits are declared. The
    // 1250 below stands for 1.250 and loses its trailing zero.
    EXPECT_EQ(print(dec), "0.0");
    dec->v.num.dec.val = 1250;
    EXPECT_EQ(print(dec), "1.25");
    val_value_t *i8 = leaf("i", QMX_BT_INT8);
    i8->v.num.i = -7;
    EXPECT_EQ(print(i8), "-7");
    EXPECT_EQ(print(i8, true), "-7");
    val_value_t *boo = leaf("b", QMX_BT_BOOLEAN);
    EXPECT_EQ(print(boo), "false");
    boo->v.boo = true;
    EXPECT_EQ(print(boo), "true");
}

TEST_F(ValPrintTest, IdentityrefWithAndWithoutPrefix) {
    val_value_t *idref = leaf("id", QMX_BT_IDREF);
    idref->v.idref.name = xml_strdup(X("eth"));
    EXPECT_EQ(print(idref), "eth");
    xmlns_init();
    xmlns_id_t nsid = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:t:if"), X("ift"), X("iftypes"), nullptr, &nsid), NO_ERR);
    idref->v.idref.nsid = nsid;
    EXPECT_EQ(print(idref), "ift:eth");
    xmlns_cleanup();
    // The namespace ID came from the registry just cleaned up, so it is reset before the value is
    // printed again.
    idref->v.idref.nsid = 0;
    qmx_mem_free(idref->v.idref.name);
    // The pointer is cleared because the next print would otherwise read freed memory; a null name
    // prints as "none".
    idref->v.idref.name = nullptr;
    EXPECT_EQ(print(idref), "none");
}

TEST_F(ValPrintTest, PasswordMaskedForDisplayRealOnRequest) {
    obj_template_t *pw = schema_.leaf("password", top_);
    pw->flags |= OBJ_FL_PASSWORD;
    val_value_t *val = vals_.str(pw, "s3cr et");
    EXPECT_EQ(print(val), "****");
    EXPECT_EQ(print(val, false, '\''), "'****'");
    EXPECT_EQ(print(val, false, 0, true), "s3cr et");
    // The mask applies to the plain and quoted forms only. URL encoding gives the real text even
    // without the show option.
    EXPECT_EQ(print(val, true), "s3cr%20et");
    xmlChar *shown = val_make_sprintf_string_ex(val, true);
    xmlChar *masked = val_make_sprintf_string(val);
    EXPECT_EQ(S(shown), "s3cr et");
    EXPECT_EQ(S(masked), "****");
    // Both made strings belong to the caller and are released here, or the allocation balance
    // would be off.
    qmx_mem_free(shown);
    qmx_mem_free(masked);
}

// XPath 1.0 literals have no escapes, so the delimiter must not occur in the text. The requested
// quote is used if it can be, otherwise the other one; a value with both kinds is split into a
// concat() whose pieces each avoid their own delimiter. For it's "q" the pieces are 'it', "'" and
// 's "q"'. A backslash also forces single quotes, even when double ones were requested.
TEST_F(ValPrintTest, XPathLiteralsReadBackAsTheValue) {
    struct Case {
        const char *value;
        char quote;
        const char *literal;
    } cases[] = {
        {"plain", '\'', "'plain'"},
        {"plain", '"', "\"plain\""},
        {"it's", '\'', "\"it's\""},
        {"a\"b", '"', "'a\"b'"},
        {"a\"b", '\'', "'a\"b'"},
        {"it's \"q\"", '\'', "concat('it',\"'\",'s \"q\"')"},
        {"''x\"", '"', "concat(\"''\",'x\"')"},
        {"back\\slash", '"', "'back\\slash'"},
        {"it's\\", '"', "concat('it',\"'\",'s\\')"},
        {"", '"', "\"\""},
    };
    for (const Case &c : cases) {
        val_value_t *val = vals_.str(schema_.leaf("k", top_), c.value);
        const std::string literal = print(val, false, static_cast<xmlChar>(c.quote));
        EXPECT_EQ(literal, c.literal) << c.value;
        EXPECT_EQ(xpath_read_back(literal), c.value) << literal;
        EXPECT_EQ(tokenizer_read_back(literal), c.value) << literal;
        // No backslash ever stands inside double quotes, where the library's tokenizer reads escapes.
        bool in_double = false;
        // Holds the quote that opened the current piece, or 0 between pieces. A quote of the other
        // kind inside a piece is content and must not close it, as with the apostrophe in "'".
        char delim = 0;
        for (char ch : literal) {
            if (!delim && (ch == '\'' || ch == '"')) {
                delim = ch;
                in_double = ch == '"';
            } else if (ch == delim) {
                delim = 0;
                in_double = false;
            } else {
                EXPECT_FALSE(in_double && ch == '\\') << literal;
            }
        }
    }
}

TEST_F(ValPrintTest, EveryTypeQuotedIsALiteral) {
    val_value_t *num = leaf("n", QMX_BT_UINT16);
    num->v.num.u = 5;
    EXPECT_EQ(print(num, false, '\''), "'5'");
    EXPECT_EQ(print(num, true, '\''), "5") << "URL encoding takes precedence";
    val_value_t *enu = leaf("e", QMX_BT_ENUM);
    enu->v.enu.name = X("it's");
    EXPECT_EQ(print(enu, false, '\''), "\"it's\"");
    enu->v.enu.name = nullptr;
    val_value_t *uni = leaf("u", QMX_BT_STRING);
    // Only the type tag is changed: the union case reads its text from the same string member.
    uni->btyp = QMX_BT_UNION;
    uni->v.str = xml_strdup(X("a\"b"));
    EXPECT_EQ(print(uni, false, '"'), "'a\"b'");
    val_value_t *flag = leaf("flag", QMX_BT_EMPTY);
    // An empty leaf has no text to quote, so it becomes an empty literal and not the quoted
    // element form.
    EXPECT_EQ(print(flag, false, '"'), "\"\"");
    val_value_t *bits = leaf("bits", QMX_BT_BITS);
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 1, X("b1")), NO_ERR);
    ASSERT_EQ(qmx_add_bit_lmem(&bits->v.list, 3, X("b3")), NO_ERR);
    EXPECT_EQ(print(bits, false, '"'), "\"b1 b3\"");
    EXPECT_EQ(print(num, false, '*'), "<status 258>");
}

TEST_F(ValPrintTest, QuoteArgumentChecks) {
    uint32_t len = 0;
    EXPECT_EQ(val_escape_xpath_quote(X("x"), 'x', nullptr, &len), ERR_INVALID_VALUE);
    EXPECT_EQ(val_escape_xpath_quote(nullptr, '"', nullptr, &len), ERR_MISSING_PARAMETER);
    val_value_t *nothing = vals_.node(schema_.leaf("s", top_));
    EXPECT_EQ(print(nothing, false, '"'), "<status 233>");
    // The quote character is checked before the value, so a bad quote on a value without text
    // gives the quote's status and not the one for missing text.
    EXPECT_EQ(print(nothing, false, '*'), "<status 258>");
    EXPECT_EQ(print(nothing), "");
}

TEST_F(ValPrintTest, VariableExpressionStandsInForMissingText) {
    val_value_t *val = vals_.node(schema_.leaf("s", top_));
    val_extra_t *extra = val_get_or_make_extra(val);
    ASSERT_NE(extra, nullptr);
    extra->varexpr = xml_strdup(X("$addr"));
    EXPECT_EQ(print(val), "$addr");
    val_value_t *enu = leaf("e", QMX_BT_ENUM);
    val_get_or_make_extra(enu)->varexpr = xml_strdup(X("$mode"));
    EXPECT_EQ(print(enu), "$mode");
    // The variable expression is only a fallback: as soon as the enum has a name, the name is
    // printed.
    enu->v.enu.name = X("fast");
    EXPECT_EQ(print(enu), "fast");
    enu->v.enu.name = nullptr;
}

TEST_F(ValPrintTest, UnprintableTypes) {
    EXPECT_EQ(print(vals_.node(schema_.make(OBJ_KIND_CONTAINER, "c", top_))), "<status 273>");
    val_value_t *ext = leaf("x", QMX_BT_STRING);
    ext->btyp = QMX_BT_EXTERN;
    // Created after the container print, so it counts only what follows. The count is read before
    // the later calls and covers the single failed measure pass.
    obj_build::InternalErrors errs;
    EXPECT_EQ(print(ext), "<status 4>");
    EXPECT_EQ(errs.count(), 1u);
    uint32_t len = 0;
    EXPECT_EQ(val_sprintf_simval(nullptr, nullptr, &len), ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_make_sprintf_string(ext), nullptr);
}

TEST_F(ValPrintTest, MeasureEqualsPrintForEveryType) {
    std::vector<val_value_t *> values;
    for (qmx_btype_t btyp : {QMX_BT_NONE, QMX_BT_INT8, QMX_BT_INT16, QMX_BT_INT32, QMX_BT_INT64, QMX_BT_UINT8,
                             QMX_BT_UINT16, QMX_BT_UINT32, QMX_BT_UINT64, QMX_BT_FLOAT64}) {
        val_value_t *val = leaf("n", btyp);
        // One number serves every numeric type, because the loop below compares the two passes
        // with each other and not with a fixed text.
        val->v.num.l = -12345;
        values.push_back(val);
    }
    values.push_back(leaf("b", QMX_BT_BOOLEAN));
    val_value_t *bin = leaf("bin", QMX_BT_BINARY);
    bin->v.binary.ustr = static_cast<unsigned char *>(qmx_mem_alloc(4));
    bin->v.binary.ustrlen = bin->v.binary.ubufflen = 4;
    for (int i = 0; i < 4; ++i) {
        // The bytes are F0 F1 F2 F3. Base64 turns the first three into "8PHy" and the last into
        // "8w==", the text expected at the end.
        bin->v.binary.ustr[i] = static_cast<unsigned char>(0xF0 + i);
    }
    values.push_back(bin);
    val_value_t *uni = leaf("u", QMX_BT_STRING);
    uni->btyp = QMX_BT_UNION;
    uni->v.str = xml_strdup(X("a b'c"));
    values.push_back(uni);
    val_value_t *enu = leaf("e", QMX_BT_ENUM);
    enu->v.enu.name = X("some thing");
    values.push_back(enu);
    values.push_back(vals_.str(schema_.leaf("s", top_), "x'y\"z w"));
    values.push_back(leaf("flag", QMX_BT_EMPTY));
    for (val_value_t *val : values) {
        for (boolean url : {false, true}) {
            for (xmlChar quote : {xmlChar(0), xmlChar('\''), xmlChar('"')}) {
                print(val, url, quote);  // print() checks measure against print
            }
        }
    }
    EXPECT_EQ(print(bin), "8PHy8w==");
    // The text of a union passes through unchanged here: its space is not turned into %20, unlike
    // that of a string leaf.
    EXPECT_EQ(print(uni, true), "a b'c");
}

}  // namespace
