// XML documents into value trees against schema objects built in memory: leaf content by
// base type, attributes, unknown elements and namespaces, lists, actions, and where the
// reader stands after a failure.

#include "xml_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "def_reg.h"
#include "log.h"
#include "obj.h"
#include "obj_child.h"
#include "obj_search.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx/yang_typ_fixture.h"
#include "qmx_owner.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_cmp.h"
#include "xmlns.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Parses small documents against a container "top" built in memory and checks the status, the
// value tree and the reader's position. The base fixture starts the registries, registers the
// namespaces and builds the objects; its parse() wraps a body in <top>, hands back the status and
// leaves the values in a queue that child() looks into. One derived fixture adds the generic
// objects that anyxml content needs. The other drives a session's reader node by node: open()
// stands on the first child of top, element() parses it and next() shows where the reader was
// left. Settings and cached objects that a test changes are global, so the test sets them back
// itself.
constexpr const char *EX_URI = "urn:example:parse";

// Frees a value made with val_new_value when its ValPtr goes, also when a failed ASSERT leaves the
// test early.
struct ValDeleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using ValPtr = std::unique_ptr<val_value_t, ValDeleter>;
using schema_build::Modules;

using val_build::QueueGuard;

// The schema is top with the leafs i, b, s, e and pw and a list "entry" keyed by "name". Tests add
// further objects to it before they parse. TearDown undoes SetUp backwards: the base types go
// before the registries, and the log level comes back last.
class XmlParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X(EX_URI), X("ex"), X("ex"), nullptr, &ex_id_), NO_ERR);
        // the YANG namespace comes with the module that declares it
        xmlns_id_t yang_id = 0;
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_YANG_URN), X("yang"), X("yang"), nullptr, &yang_id), NO_ERR);
        mod_ = schema_.module("ex", "ex");
        // The built module has to carry the id the registry gave EX_URI, since elements are
        // matched to objects by namespace id as well as by name.
        mod_->nsid = ex_id_;
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        for (auto [name, btyp] : std::initializer_list<std::pair<const char *, qmx_btype_t>>{
                 {"i", QMX_BT_INT32},
                 {"b", QMX_BT_BOOLEAN},
                 {"s", QMX_BT_STRING},
                 {"e", QMX_BT_EMPTY},
                 {"pw", QMX_BT_UINT8},
             }) {
            schema_.leaf(name, top_, btyp);
        }
        // Only this leaf is marked as a password; the log test compares its failure line with that
        // of the unmarked leaf i.
        obj_find_child(top_, nullptr, X("pw"))->flags |= OBJ_FL_PASSWORD;
        list_ = schema_.make(OBJ_KIND_LIST, "entry", top_);
        obj_template_t *key = schema_.leaf("name", list_);
        obj_build::Schema::key(list_, key);
    }
    void TearDown() override {
        typ_unload_basetypes();
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }

    // Parses <top xmlns=EX_URI> body </top> into q; the status of the parse.
    status_t parse(const std::string &body, QueueGuard &q, obj_template_t *obj = nullptr) {
        doc_ = "<top xmlns=\"" + std::string(EX_URI) + "\">" + body + "</top>";
        // The text stays in doc_ after the call. Without an object of its own the body is read as
        // the content of top_.
        return xml_parse_buffer(X(doc_.c_str()), obj ? obj : top_, &q.q);
    }
    // Looks by local name alone, in any module, below the first value of the queue. It gives null
    // when the parse left no value, so callers check the status first.
    val_value_t *child(QueueGuard &q, const char *name) {
        val_value_t *top = dlq_firstRec<val_value_t>(&q.q);
        return top ? val_find_child(top, nullptr, X(name)) : nullptr;
    }

    // Declared first, so it is built before the other members and destroyed after them: what
    // schema_ allocates and frees falls within its span.
    tesk_test::AllocBalance balance_;
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    obj_build::Schema schema_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *list_ = nullptr;
    xmlns_id_t ex_id_ = 0;
    std::string doc_;
};

TEST_F(XmlParseTest, LeafVerdicts) {
    // The rows pair near neighbours: 010 is a number but 0x10 is not, a boolean takes 1 but not
    // yes, and an empty leaf takes blanks but not text. An element inside a string leaf gives one
    // status when it has content and another when it is an empty tag. The last row shows that line
    // breaks and indentation between elements are not content of top.
    struct Case {
        const char *body;
        status_t res;
    } cases[] = {
        {"<i>0x10</i>", ERR_WRONG_NUMBER_TYPE},
        {"<i>010</i>", NO_ERR},
        {"<i></i>", ERR_INVALID_VALUE},
        {"<b>yes</b>", ERR_INVALID_VALUE},
        {"<b>1</b>", NO_ERR},
        {"<e>  </e>", NO_ERR},
        {"<e>x</e>", ERR_WRONG_NODE_TYPE},
        {"<s/>", NO_ERR},
        {"<s><x>1</x></s>", ERR_EXPECTING_STRING_NODE_TYPE},
        {"<s><x/></s>", ERR_WRONG_NODE_TYPE},
        {"<zz>1</zz>", ERR_UNKNOWN_OBJECT},
        {"text", ERR_EXPECTING_COMPLEX_NODE_TYPE},
        {"\n  <i>1</i>\n  <entry>\n    <name>a</name>\n  </entry>\n", NO_ERR},
    };
    for (const Case &c : cases) {
        QueueGuard q;
        EXPECT_EQ(parse(c.body, q), c.res) << c.body;
        EXPECT_EQ(dlq_isEmpty(&q.q), c.res != NO_ERR) << "a failed document gives no value: " << c.body;
    }
}

TEST_F(XmlParseTest, LeafContent) {
    QueueGuard q;
    ASSERT_EQ(parse("<i>010</i><b>1</b><e>  </e><s/>", q), NO_ERR);
    EXPECT_EQ(child(q, "i")->v.num.i, 10) << "a leading zero is decimal in XML";
    EXPECT_TRUE(child(q, "b")->v.boo);
    // For an empty leaf being there is the value: the two blanks are dropped and the boolean is
    // set.
    EXPECT_TRUE(child(q, "e")->v.boo);
    EXPECT_EQ(S(child(q, "s")->v.str), "");
    EXPECT_TRUE(child(q, "s")->flags & VAL_FL_ENCODED);
}

// A string's text, short or long, becomes the value's own copy whole.
TEST_F(XmlParseTest, StringTextOfEveryLength) {
    for (size_t len : {1u, 94u, 95u, 96u, 97u, 200u, 5000u}) {
        std::string text;
        for (size_t i = 0; i < len; i++) {
            // The letters cycle through the alphabet, so a cut or shifted copy differs from the
            // original. At length 97 the last index is 96, and 96 % 26 = 18 gives 's'.
            text += static_cast<char>('a' + i % 26);
        }
        QueueGuard q;
        // The number leaf after the string shows that reading goes on at the right place once the
        // text has been taken, whatever its length.
        ASSERT_EQ(parse("<s>" + text + "</s><i>" + std::to_string(len) + "</i>", q), NO_ERR) << len;
        EXPECT_EQ(S(child(q, "s")->v.str), text) << len;
        EXPECT_EQ(child(q, "i")->v.num.i, static_cast<int32_t>(len));
    }
}

// Only "select" and "key" attributes are XPath; a namespace declaration whose prefix has
// one of those names is a declaration like any other.
TEST_F(XmlParseTest, PrefixesNamedLikeXPathAttributesAreDeclarations) {
    obj_template_t *root = schema_.make(OBJ_KIND_CONTAINER, "config");
    root->flags |= OBJ_FL_ROOT;
    // The cached root is global while the object belongs to this test's schema, so the cache is
    // set back to null at the end of the test, before the schema goes.
    qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
    for (const char *prefix : {"key", "select", "other"}) {
        QueueGuard q;
        doc_ = "<top xmlns=\"" + std::string(EX_URI) + "\"><i xmlns:" + prefix +
               "=\"http://example.com/ns\">1</i></top>";
        EXPECT_EQ(xml_parse_buffer(X(doc_.c_str()), top_, &q.q), NO_ERR) << prefix;
        ASSERT_NE(child(q, "i"), nullptr) << prefix;
        // the same for a node read on its own, declarations and all
        ses_scb_t *scb = ses_new_internal_scb();
        ASSERT_NE(scb, nullptr);
        ASSERT_EQ(xml_get_reader_from_buffer(X(doc_.c_str()), &scb->reader), NO_ERR);
        xml_node_t node;
        xml_init_node(&node);
        EXPECT_EQ(get_xml_node(scb, nullptr, &node, TRUE), NO_ERR) << prefix;
        // The first read takes <top>; this one takes <i>, whose only attribute is the declaration
        // under test. A null attr_xpcb then means that its URI was not parsed as an XPath
        // expression.
        EXPECT_EQ(get_xml_node(scb, nullptr, &node, TRUE), NO_ERR) << prefix;
        ASSERT_NE(xml_get_first_attr(&node), nullptr) << prefix;
        EXPECT_EQ(xml_get_first_attr(&node)->attr_xpcb, nullptr) << prefix;
        xml_clean_node(&node);
        // The reader is freed by hand and its pointer cleared before the session is freed, so that
        // the session is not left holding a freed reader.
        xml_free_reader(scb->reader);
        scb->reader = nullptr;
        ses_free_scb(scb);
    }
    qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
}

TEST_F(XmlParseTest, UnknownNamespaceFails) {
    QueueGuard q;
    // Built by hand because parse() always puts EX_URI on the document element.
    std::string doc = "<top xmlns=\"urn:nobody\"><i>1</i></top>";
    EXPECT_EQ(xml_parse_buffer(X(doc.c_str()), top_, &q.q), ERR_UNKNOWN_NAMESPACE);
    EXPECT_TRUE(dlq_isEmpty(&q.q));
}

// Same local name in two namespaces, children out of schema order and a namespace switch
// back and forth: each element still finds its own object, and an unregistered namespace
// after registered ones is still refused.
TEST_F(XmlParseTest, ChildrenFoundByNamespaceAndNameInAnyOrder) {
    xmlns_id_t other_id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:example:other"), X("ot"), X("ot"), nullptr, &other_id), NO_ERR);
    qmx_module_t *other = schema_.module("ot", "ot");
    other->nsid = other_id;
    // The two leafs named s differ in type, so a mix-up shows: "x" is good text for ex's s but
    // ERR_INVALID_NUMBER for this one.
    obj_template_t *other_s = schema_.leaf("s", top_, QMX_BT_INT32, other);
    const std::string ot = " xmlns=\"urn:example:other\"";
    struct Case {
        std::string body;
        status_t res;
        const char *ex_s;  // the text of ex's s, null when it is not expected
        int32_t ot_s;      // the number in ot's s, -1 when it is not expected
    } cases[] = {
        {"<s>a</s><s" + ot + ">7</s>", NO_ERR, "a", 7},
        {"<s" + ot + ">8</s><s>b</s>", NO_ERR, "b", 8},
        {"<b>1</b><i>2</i><s" + ot + ">9</s><entry><name>x</name></entry><s>c</s>", NO_ERR, "c", 9},
        {"<s" + ot + ">x</s>", ERR_INVALID_NUMBER, nullptr, -1},
        {"<s>a</s><i xmlns=\"urn:nobody\">1</i>", ERR_UNKNOWN_NAMESPACE, nullptr, -1},
    };
    for (const Case &c : cases) {
        QueueGuard q;
        ASSERT_EQ(parse(c.body, q), c.res) << c.body;
        // A failed document leaves no value, so there is nothing to look up for these rows.
        if (c.res != NO_ERR) {
            continue;
        }
        val_value_t *top = dlq_firstRec<val_value_t>(&q.q);
        ASSERT_NE(top, nullptr);
        // A search by name could stop at either s. Both are therefore looked up by their object,
        // the ex one found through its module name.
        val_value_t *ex_s = val_find_child_obj(top, obj_find_child(top_, X("ex"), X("s")));
        val_value_t *ot_s = val_find_child_obj(top, other_s);
        ASSERT_NE(ex_s, nullptr) << c.body;
        ASSERT_NE(ot_s, nullptr) << c.body;
        EXPECT_EQ(S(ex_s->v.str), c.ex_s) << c.body;
        EXPECT_EQ(ot_s->v.num.i, c.ot_s) << c.body;
        EXPECT_EQ(ot_s->nsid, other_id) << c.body;
    }
}

// A child inside a choice, under every entry of a list: each entry finds the same object,
// and an element of the same name in another namespace is no such child.
TEST_F(XmlParseTest, ChoiceChildrenUnderEveryEntry) {
    xmlns_id_t other_id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:example:other"), X("ot"), X("ot"), nullptr, &other_id), NO_ERR);
    qmx_module_t *other = schema_.module("ot", "ot");
    other->nsid = other_id;
    // Choice and case are schema nodes only and have no element of their own: alias and num stand
    // directly inside <entry> in the document, and their values directly below the entry's value.
    obj_template_t *choice = schema_.make(OBJ_KIND_CHOICE, "how", list_);
    obj_template_t *byname = schema_.make(OBJ_KIND_CASE, "by-name", choice);
    obj_template_t *alias = schema_.leaf("alias", byname);
    obj_template_t *bynum = schema_.make(OBJ_KIND_CASE, "by-number", choice);
    obj_template_t *num = schema_.leaf("num", bynum, QMX_BT_UINT8);
    const std::string ot = " xmlns=\"urn:example:other\"";
    struct Case {
        std::string body;
        // In the second row only the namespace of alias is wrong, and only in the second entry,
        // after the first entry has already found the right object. The third row does the same
        // with a bad number.
        status_t res;
    } cases[] = {
        {"<entry><name>a</name><alias>x</alias></entry><entry><name>b</name><num>2</num></entry>"
         "<entry><name>c</name><alias>y</alias></entry><entry><name>d</name><num>4</num></entry>",
         NO_ERR},
        {"<entry><name>a</name><alias>x</alias></entry><entry><name>b</name><alias" + ot +
             ">y</alias></entry>",
         ERR_UNKNOWN_OBJECT},
        {"<entry><name>a</name><num>1</num></entry><entry><name>b</name><num>x</num></entry>",
         ERR_INVALID_NUMBER},
    };
    for (const Case &c : cases) {
        QueueGuard q;
        ASSERT_EQ(parse(c.body, q, list_), c.res) << c.body;
        if (c.res != NO_ERR) {
            continue;
        }
        std::string seen;
        for (auto *entry = dlq_firstRec<val_value_t>(&q.q); entry; entry = dlq_nextRec(entry)) {
            val_value_t *a = val_find_child_obj(entry, alias);
            val_value_t *n = val_find_child_obj(entry, num);
            // Each entry adds a mark for the leaf it holds, so the string proves both what was
            // found and what was not. Entries a to d give "a:x ", "n:2 ", "a:y " and "n:4 "; an
            // entry with both leafs, or neither, would break the pattern.
            seen += a ? "a:" + S(a->v.str) + " " : "";
            seen += n ? "n:" + std::to_string(n->v.num.u) + " " : "";
        }
        EXPECT_EQ(seen, "a:x n:2 a:y n:4 ");
    }
}

// With the list as the object, the queue holds the entries themselves in document order and no
// value for <top>. The test walks the queue instead of using child(), which would look below the
// first entry.
TEST_F(XmlParseTest, ListObjectGivesItsEntries) {
    QueueGuard q;
    ASSERT_EQ(parse("<entry><name>a</name></entry><entry><name>b</name></entry><entry><name>c</name></entry>",
                    q, list_),
              NO_ERR);
    std::string names;
    for (auto *entry = dlq_firstRec<val_value_t>(&q.q); entry; entry = dlq_nextRec(entry)) {
        EXPECT_EQ(entry->obj, list_);
        val_value_t *key = val_find_child(entry, nullptr, X("name"));
        ASSERT_NE(key, nullptr);
        names += S(key->v.str);
        EXPECT_NE(val_index_chain(entry), nullptr) << "the key is indexed";
    }
    EXPECT_EQ(names, "abc");
}

// A document read from a file, as a device's reply is read from its stream, gives the tree
// the same text in memory gives; a file that cannot be opened or ends early is an error.
TEST_F(XmlParseTest, FileGivesTheTreeOfTheSameText) {
    tesk_test::TempDir dir;
    const std::string body =
        "<i>7</i><s>a &lt;b&gt;</s><entry><name>a</name></entry><entry><name>b</name></entry><e/>";
    // The escaped &lt; and &gt; make sure that both ways of reading decode references alike, not
    // only plain text.
    const std::string doc = "<top xmlns=\"" + std::string(EX_URI) + "\">" + body + "</top>";
    const std::string path = dir.file("doc.xml");
    std::ofstream(path) << doc;
    for (obj_template_t *obj : {top_, list_}) {
        QueueGuard from_file;
        QueueGuard from_text;
        ASSERT_EQ(xml_parse_file(path.c_str(), obj, &from_file.q), NO_ERR);
        ASSERT_EQ(xml_parse_buffer(X(doc.c_str()), obj, &from_text.q), NO_ERR);
        ASSERT_EQ(dlq_count(&from_file.q), dlq_count(&from_text.q));
        // for the list object, every child of the document element comes back
        ASSERT_EQ(dlq_count(&from_file.q), obj == top_ ? 1u : 5u);
        auto *a = dlq_firstRec<val_value_t>(&from_file.q);
        // Walks both queues in step; the counts were compared first, so neither can run out before
        // the other unnoticed. Objects are compared by pointer because both parses use the same
        // schema.
        for (auto *b = dlq_firstRec<val_value_t>(&from_text.q); a && b;
             a = dlq_nextRec(a), b = dlq_nextRec(b)) {
            EXPECT_EQ(a->obj, b->obj);
            EXPECT_EQ(val_compare(a, b), 0);
        }
    }
    const std::string truncated = dir.file("truncated.xml");
    // Dropping the last four characters cuts "top>" and leaves "</": the children are complete and
    // only the document's own end tag is broken, yet no value comes back.
    std::ofstream(truncated) << doc.substr(0, doc.size() - 4);
    const struct {
        std::string path;
        status_t res;
    } failures[] = {
        {truncated, ERR_XML_READER_READ_FAILED},
        {dir.file("missing.xml"), ERR_XML_READER_START_FAILED},
    };
    for (const auto &f : failures) {
        QueueGuard q;
        EXPECT_EQ(xml_parse_file(f.path.c_str(), top_, &q.q), f.res) << f.path;
        EXPECT_TRUE(dlq_isEmpty(&q.q)) << f.path;
    }
    QueueGuard q;
    EXPECT_EQ(xml_parse_file(nullptr, top_, &q.q), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xml_parse_file(path.c_str(), nullptr, &q.q), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xml_parse_file(path.c_str(), top_, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(XmlParseTest, PasswordTextIsMaskedInTheFailureLine) {
    // SetUp turned logging off, so the capture has to raise the level for the failure lines to be
    // written.
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    QueueGuard q;
    // 9876 is a well-formed number that does not fit in a uint8, whose maximum is 255. The failure
    // is therefore about the value itself, the case in which its text would be put into the
    // message.
    EXPECT_EQ(parse("<pw>9876</pw>", q), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_TRUE(log.contains("xml_parse num '****' for obj 'ex:pw' failed")) << log.text();
    EXPECT_FALSE(log.contains("9876")) << log.text();
    log.clear();
    // The unmarked leaf shows its text in the same line, so the masking above comes from the
    // password flag and not from the message.
    EXPECT_EQ(parse("<i>bad7</i>", q), ERR_INVALID_NUMBER);
    EXPECT_TRUE(log.contains("xml_parse num 'bad7' for obj 'ex:i' failed")) << log.text();
}

TEST_F(XmlParseTest, InsertAttributes) {
    // "before" needs the entry to insert before, and no yang:key names one. yang:value does not
    // belong on a list entry, nor yang:insert on a plain leaf. The unprefixed foo is refused as
    // unknown, not as an extra attribute.
    struct Case {
        const char *body;
        status_t res;
    } cases[] = {
        {"<entry xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" yang:insert=\"before\"><name>a</name></entry>",
         ERR_REQUIRED_ATTRIBUTE_NOT_FOUND},
        {"<entry xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" yang:value=\"x\"><name>a</name></entry>",
         ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND},
        {"<i xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" yang:insert=\"first\">1</i>",
         ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND},
        {"<i foo=\"1\">1</i>", ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE},
    };
    for (const Case &c : cases) {
        QueueGuard q;
        EXPECT_EQ(parse(c.body, q), c.res) << c.body;
    }
}

TEST_F(XmlParseTest, ActionParsesAsItsInputAndOnlyOnce) {
    obj_template_t *action = schema_.make(OBJ_KIND_ACTION, "reset", list_);
    // The document has no <input> element: <delay> stands directly in <reset>, and the parser has
    // to go through this node to find its object.
    obj_template_t *input = schema_.rpcio(action, "input");
    schema_.leaf("delay", input, QMX_BT_UINT8);
    QueueGuard one;
    ASSERT_EQ(parse("<entry><name>a</name><reset><delay>5</delay></reset></entry>", one), NO_ERR);
    val_value_t *entry = child(one, "entry");
    ASSERT_NE(entry, nullptr);
    val_value_t *reset = val_find_child(entry, nullptr, X("reset"));
    ASSERT_NE(reset, nullptr);
    val_value_t *delay = val_find_child(reset, nullptr, X("delay"));
    ASSERT_NE(delay, nullptr) << "the input's leaf is read below the action";
    EXPECT_EQ(delay->v.num.u, 5u);

    // The two actions stand in different entries, so the limit holds for the document as a whole
    // and not for each entry.
    QueueGuard two;
    EXPECT_EQ(parse("<entry><name>a</name><reset/></entry><entry><name>b</name><reset/></entry>", two),
              ERR_OPERATION_FAILED);
}

// The library's generic objects come from its own module at start-up; stand-ins of the same
// kinds take their place here.
class XmlParseAnyTest : public XmlParseTest {
protected:
    void SetUp() override {
        XmlParseTest::SetUp();
        obj_build::set_generic_stand_ins(schema_);
        schema_.make(OBJ_KIND_ANYXML, "data", top_);
    }
    void TearDown() override {
        obj_build::clear_generic_stand_ins();
        XmlParseTest::TearDown();
    }
};

TEST_F(XmlParseAnyTest, NestedContentBecomesAGenericTree) {
    QueueGuard q;
    // The content decides the type of each generic value: text gives a string, no content an
    // empty, child elements a container. <c> repeats this one level down, and <e></e> has to end
    // up like the <b/> form.
    ASSERT_EQ(parse("<data><a>1</a><b/><c><d>x</d><e></e></c></data>", q), NO_ERR);
    val_value_t *data = child(q, "data");
    ASSERT_NE(data, nullptr);
    val_value_t *a = val_find_child(data, nullptr, X("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->btyp, QMX_BT_STRING);
    EXPECT_EQ(S(a->v.str), "1");
    val_value_t *b = val_find_child(data, nullptr, X("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->btyp, QMX_BT_EMPTY);
    EXPECT_TRUE(b->v.boo);
    val_value_t *c = val_find_child(data, nullptr, X("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->btyp, QMX_BT_CONTAINER);
    val_value_t *d = val_find_child(c, nullptr, X("d"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(S(d->v.str), "x");
    val_value_t *e = val_find_child(c, nullptr, X("e"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->btyp == QMX_BT_EMPTY && e->v.boo) << "a start and end tag without content is a set empty";
}

TEST_F(XmlParseAnyTest, MixedContentAndAttributes) {
    QueueGuard mixed;
    // The text comes after a child element, when the content has already been taken as a tree, and
    // is refused instead of being dropped.
    EXPECT_EQ(parse("<data><a/>text</data>", mixed), ERR_WRONG_NODE_TYPE);
    QueueGuard attrs;
    ASSERT_EQ(parse("<data foo=\"bar\"><a>1</a></data>", attrs), NO_ERR);
    val_value_t *meta = val_get_first_meta(child(attrs, "data"));
    ASSERT_NE(meta, nullptr) << "an unknown attribute of anyxml is string metadata";
    EXPECT_EQ(S(meta->name), "foo");
    EXPECT_EQ(S(meta->v.str), "bar");
}

// Elements read one at a time from a reader of our own, to see where each parse leaves it.
class XmlParseElementTest : public XmlParseTest {
protected:
    void SetUp() override {
        XmlParseTest::SetUp();
        xmlns_id_t attrs_id = 0;
        xmlns_id_t nc_id = 0;
        // open() declares these three namespaces on each document. They have to be registered
        // first, because next() asks for an error on a namespace the registry does not know.
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_NC_URN), X("nc"), X("ietf-netconf"), nullptr, &nc_id), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_ATTRS_URN), X("ta"), X("teskworks-attrs"), nullptr, &attrs_id),
                  NO_ERR);
        xmlns_id_t origin_id = 0;
        ASSERT_EQ(xmlns_register_ns(X(XMLNS_ORIGIN_URN), X("or"), X("ietf-origin"), nullptr, &origin_id),
                  NO_ERR);
        ASSERT_EQ(types_.read("typedef en { type enumeration { enum one; enum two; } }"), NO_ERR);
        ASSERT_EQ(types_.resolve(), NO_ERR);
        en_ = schema_.leaf("en", top_);
        // The leaf is built with a plain type, which is cleaned out before its type is set up
        // again as a named one that refers to the typedef "en". The typedef has to be resolved by
        // then.
        typ_clean_typdef(en_->def.leaf->typdef);
        typ_init_named(en_->def.leaf->typdef);
        typ_set_named_template(en_->def.leaf->typdef, types_.typ("en"));
        scb_ = ses_new_internal_scb();
        xml_init_node(&node_);
    }
    void TearDown() override {
        xml_clean_node(&node_);
        xml_free_reader(scb_->reader);
        scb_->reader = nullptr;
        ses_free_scb(scb_);
        XmlParseTest::TearDown();
    }
    // Opens <top> body </top> and stands on the first child element.
    void open(const std::string &body) {
        doc_ = "<top xmlns=\"" + std::string(EX_URI) + "\" xmlns:nc=\"" + XMLNS_NC_URN + "\" xmlns:ta=\"" +
               XMLNS_ATTRS_URN + "\" xmlns:or=\"" + XMLNS_ORIGIN_URN + "\">" + body + "</top>";
        ASSERT_EQ(xml_get_reader_from_buffer(X(doc_.c_str()), &scb_->reader), NO_ERR);
        // The first step takes <top>, the second its first child. A test that opens another
        // document first frees the old reader and sets the pointer to null.
        ASSERT_EQ(next(), NO_ERR);
        ASSERT_EQ(next(), NO_ERR);
    }
    status_t next() {
        // The node is used again for each step, so what the last one left in it is cleaned out
        // first.
        xml_clean_node(&node_);
        return xml_consume_node(scb_->reader, &node_, TRUE, TRUE);
    }
    // Parses the current element as a child of top.
    status_t element(val_value_t *val) {
        // node_ has to be the start or empty tag of a child of top, as open() leaves it, since its
        // name picks the object.
        obj_template_t *obj = obj_find_child(top_, nullptr, node_.elname);
        EXPECT_NE(obj, nullptr) << S(node_.elname);
        return xml_parse_btype_nc(scb_, nullptr, obj, &node_, QMX_DC_CONFIG, val);
    }

    // types_ is built on mods_, so mods_ has to be declared before it.
    Modules mods_;
    yang_typ_fixture::TypeModule types_{mods_, "t"};
    obj_template_t *en_ = nullptr;
    ses_scb_t *scb_ = nullptr;
    xml_node_t node_;
};

TEST_F(XmlParseElementTest, AfterAFailedLeafTheReaderStandsPastItsEnd) {
    // The three fail at different points: on the text of a number, on an element inside a leaf,
    // and on a name the enumeration does not have.
    for (const char *bad : {"<i>0x10</i>", "<i><x>1</x></i>", "<en>three</en>"}) {
        open(std::string(bad) + "<s>ok</s>");
        ValPtr val(val_new_value());
        EXPECT_NE(element(val.get()), NO_ERR) << bad;
        // A single step has to reach <s>. Had the parse stopped inside the bad leaf, this step
        // would give the rest of that leaf or its end tag.
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(S(node_.elname), "s") << bad;
        EXPECT_EQ(node_.nodetyp, XML_NT_START) << bad;
        xml_free_reader(scb_->reader);
        scb_->reader = nullptr;
    }
}

TEST_F(XmlParseElementTest, EnumerationAsEmptyElement) {
    // An enumeration has no empty value, so <en/> is refused. With a delete operation no value is
    // needed and the empty tag is accepted; merge still needs one. A bad operation fails the leaf
    // even though "two" is a valid name.
    struct Case {
        const char *body;
        status_t res;
    } cases[] = {
        {"<en/>", ERR_WRONG_NODE_TYPE},
        {"<en nc:operation=\"delete\"/>", NO_ERR},
        {"<en nc:operation=\"merge\"/>", ERR_WRONG_NODE_TYPE},
        {"<en>two</en>", NO_ERR},
        {"<en nc:operation=\"bogus\">two</en>", ERR_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        open(c.body);
        ValPtr val(val_new_value());
        EXPECT_EQ(element(val.get()), c.res) << c.body;
        EXPECT_EQ(val->res, c.res) << "the value keeps its status: " << c.body;
        xml_free_reader(scb_->reader);
        scb_->reader = nullptr;
    }
}

TEST_F(XmlParseElementTest, UnknownAttributeStillParsesTheContent) {
    open("<i foo=\"1\">42</i>");
    ValPtr val(val_new_value());
    EXPECT_EQ(element(val.get()), ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE);
    // The value is filled in although the status is an error, so a caller has to go by the status
    // and not by the content.
    EXPECT_EQ(val->v.num.i, 42);
}

TEST_F(XmlParseElementTest, FixedValueSetsTheFlagNotMetadata) {
    open("<i ta:fixed-value=\"true\">1</i>");
    ValPtr val(val_new_value());
    ASSERT_EQ(element(val.get()), NO_ERR);
    EXPECT_TRUE(val->flags & VAL_FL_FIXEDVAL);
    EXPECT_EQ(val_get_first_meta(val.get()), nullptr);
}

TEST_F(XmlParseElementTest, OriginIsReadOnTControlSessionsOnly) {
    open("<i or:origin=\"or:learned\">1</i>");
    ValPtr plain(val_new_value());
    EXPECT_EQ(element(plain.get()), ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE) << "no annotation defines it here";
    EXPECT_EQ(val_origin(plain.get()), VAL_ORIGIN_NONE);
    EXPECT_EQ(plain->v.num.i, 1);
    xml_free_reader(scb_->reader);
    scb_->reader = nullptr;

    // The protocol belongs to the session, so the same document on the same session is read
    // differently once it is set: origin is an unknown attribute before, and is kept as the
    // value's origin, not as metadata, after.
    ASSERT_EQ(ses_set_protocol(scb_, QMX_PROTO_TCONTROL), NO_ERR);
    open("<i or:origin=\"or:learned\">1</i>");
    ValPtr tcontrol(val_new_value());
    ASSERT_EQ(element(tcontrol.get()), NO_ERR);
    EXPECT_EQ(val_origin(tcontrol.get()), VAL_ORIGIN_LEARNED);
    EXPECT_EQ(val_get_first_meta(tcontrol.get()), nullptr);
}

TEST_F(XmlParseElementTest, OwnerNamesAreStoredWhenAskedFor) {
    open("<i ta:owner=\"alice\">1</i>");
    ValPtr ignored(val_new_value());
    ASSERT_EQ(element(ignored.get()), NO_ERR);
    EXPECT_EQ(val_owner_id(ignored.get()), 0);
    xml_free_reader(scb_->reader);
    scb_->reader = nullptr;

    // The setting is global. The parse after it is checked with EXPECT and not ASSERT, so that a
    // failure still reaches the line that turns it off.
    qmx_set_parse_owners(true);
    open("<i ta:owner=\"alice\">1</i>");
    ValPtr stored(val_new_value());
    EXPECT_EQ(element(stored.get()), NO_ERR);
    qmx_set_parse_owners(false);
    EXPECT_NE(val_owner_id(stored.get()), 0);
    EXPECT_EQ(S(qmx_owner_get_name(val_owner_id(stored.get()))), "alice");
    // The value holds only an id; the name is kept in the owner table, which is emptied here once
    // the name has been checked.
    qmx_owner_cleanup();
}

TEST_F(XmlParseElementTest, FailedListEntryStaysOnlyWhenAsked) {
    for (bool keep : {false, true}) {
        qmx_set_keep_failed_children(keep);
        doc_ = "<top xmlns=\"" + std::string(EX_URI) + "\"><entry><name>a</name><zzz/></entry></top>";
        ASSERT_EQ(xml_get_reader_from_buffer(X(doc_.c_str()), &scb_->reader), NO_ERR);
        // Only one step, unlike open(): the whole of <top> is parsed here, because the question is
        // whether the container keeps its failed entry.
        ASSERT_EQ(next(), NO_ERR);
        ValPtr top(val_new_value());
        EXPECT_EQ(xml_parse_btype_nc(scb_, nullptr, top_, &node_, QMX_DC_CONFIG, top.get()),
                  ERR_UNKNOWN_OBJECT);
        val_value_t *entry = val_find_child(top.get(), nullptr, X("entry"));
        if (keep) {
            ASSERT_NE(entry, nullptr);
            // The parse reports the same error with either setting. When the entry is kept, its
            // own res tells which child failed.
            EXPECT_EQ(entry->res, ERR_UNKNOWN_OBJECT);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
        xml_free_reader(scb_->reader);
        scb_->reader = nullptr;
    }
    // Global setting: back to off, so that later tests do not find failed entries in their trees.
    qmx_set_keep_failed_children(false);
}

}  // namespace
