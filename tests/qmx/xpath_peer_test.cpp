// The engine against libxml2's XPath evaluator on the same data written as an XML document:
// booleans and strings must be equal, numbers equal by name (NaN, Infinity) or within 1e-12,
// node-sets equal as sets of (path, string value). Each table runs twice: on a tree built in
// memory and on the tree the XML reader makes of the document against its schema compiled
// from YANG.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qmx/xpath_tree.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val_child.h"
#include "val_util.h"
#include "xml_parse.h"
#include "xpath1.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// The same content as xpath_tree::Tree, leaves in their canonical texts.
const char kDocument[] =
    "<top>"
    "<item><name>k1</name><value>10</value></item>"
    "<item><name>k2</name><value>20</value></item>"
    "<item><name>k3</name><value>30</value></item>"
    "<pair><k1>a</k1><k2>b</k2><foo>b</foo></pair>"
    "<pair><k1>a</k1><k2>c</k2><foo>x</foo></pair>"
    "<pair><k1>b</k1><k2>b</k2><foo>b</foo></pair>"
    "<label>a\xc3\xa9"
    "b</label>"
    "<x>1</x><x>2</x><x>3</x>"
    "</top>";

using node_set_t = std::set<std::pair<std::string, std::string>>;
using node_list_t = std::vector<std::pair<std::string, std::string>>;

// The result shape both evaluators are reduced to, so that one comparison serves both sides. kind
// selects which other fields carry meaning: text for booleans and strings, number for numbers,
// nodes and in_order for node-sets. The rest keep their defaults.
struct Answer {
    std::string kind;  // "boolean", "number", "string", "nodeset" or an error
    std::string text;
    double number = 0;
    // Being a set of pairs, this drops order and repeats, so a node listed twice compares equal
    // here; in_order keeps both.
    node_set_t nodes;
    node_list_t in_order;  // the nodes as the result lists them
};

// ---- libxml2's side

Answer peer_eval(xmlDocPtr doc, const char *expr) {
    // The evaluation starts at the document node, cast to xmlNodePtr because xmlDoc begins with
    // the same leading fields as xmlNode. engine_eval likewise passes its root as the context
    // node, so paths on both sides start above top.
    Answer out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    ctx->node = reinterpret_cast<xmlNodePtr>(doc);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(X(expr), ctx);
    // A null object means that the expression failed to parse or to evaluate. compare() refuses
    // this kind outright, so a table entry cannot pass by failing on both sides.
    if (!obj) {
        out.kind = "error";
    } else if (obj->type == XPATH_BOOLEAN) {
        out.kind = "boolean";
        out.text = obj->boolval ? "true" : "false";
    } else if (obj->type == XPATH_NUMBER) {
        out.kind = "number";
        out.number = obj->floatval;
    } else if (obj->type == XPATH_STRING) {
        out.kind = "string";
        out.text = S(obj->stringval);
    } else if (obj->type == XPATH_NODESET) {
        out.kind = "nodeset";
        // nodesetval can be null for an empty result, hence the check in the loop condition; the
        // answer is then a "nodeset" with no entries.
        for (int i = 0; obj->nodesetval && i < obj->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = obj->nodesetval->nodeTab[i];
            // xmlGetNodePath and xmlNodeGetContent both return strings the caller must free. The
            // containers hold std::string copies, so the frees at the end of the loop body leave
            // the answer intact.
            xmlChar *path = xmlGetNodePath(node);
            xmlChar *content = xmlNodeGetContent(node);
            out.nodes.emplace(S(path), content ? S(content) : "");
            out.in_order.emplace_back(S(path), content ? S(content) : "");
            xmlFree(path);
            xmlFree(content);
        }
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return out;
}

// ---- the engine's side

// The path libxml2 writes for an element: each step's name, with its position among
// siblings of that name when there is more than one.
std::string value_path(const val_value_t *val, const val_value_t *root) {
    // The root stands for the document node, whose path libxml2 writes as "/". Without this case
    // the walk below would stop at once and return an empty string.
    if (val == root) {
        return "/";
    }
    std::string path;
    // The walk goes from the node up to the root and prepends each step, so the last step is found
    // first. For the name of the second item the path grows from "/name" to "/item[2]/name" to
    // "/top/item[2]/name". The root itself adds no step.
    for (const val_value_t *cur = val; cur && cur != root; cur = cur->parent) {
        std::string step = "/" + S(cur->name);
        // A sole instance gets no index, so the label is "/top/label" and not "/top/label[1]".
        // Indexing it would make each such path differ from libxml2's.
        if (cur->hdr && cur->hdr->count > 1) {
            // XPath positions start at 1, and the loop adds one for each sibling of the same
            // header that comes before cur. For the third x two siblings precede it, which gives
            // "[3]".
            uint32_t pos = 1;
            for (val_value_t *sib = val_child_hdr_first(cur->hdr); sib && sib != cur;
                 sib = val_child_hdr_next(cur->hdr, sib)) {
                ++pos;
            }
            step += "[" + std::to_string(pos) + "]";
        }
        path = step + path;
    }
    return path;
}

// Evaluates the expression on the engine's tree and translates the typed result into the same
// kinds, paths and texts that peer_eval produces. Conversion failures are reported through
// EXPECT_EQ, so the function still goes on to release the result and the pcb.
Answer engine_eval(val_value_t *root, const char *expr) {
    Answer out;
    xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(pcb, root, root, false, false, &res);
    // The status number goes into the kind, so the failed kind check in compare() prints which
    // error the engine returned.
    if (res != NO_ERR || !result) {
        out.kind = "error " + std::to_string(res);
    } else if (result->restype == XP_RT_NODESET) {
        out.kind = "nodeset";
        for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
            // One result node can stand for several values, so the inner loop visits them all.
            // Taking just the first value of each would lose nodes from the answer.
            for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
                 val = xpath_next_resnode_valptr(rn, val)) {
                // The string value is allocated by the engine and goes back through qmx_mem_free,
                // whereas the strings in peer_eval go back through xmlFree. The two must not be
                // mixed.
                xmlChar *text = nullptr;
                EXPECT_EQ(xpath1_stringify_node(pcb, val, &text), NO_ERR);
                out.nodes.emplace(value_path(val, root), S(text));
                out.in_order.emplace_back(value_path(val, root), S(text));
                qmx_mem_free(text);
            }
        }
    } else {
        // The name returned here is compared directly with the literals in peer_eval, so it has to
        // read "boolean", "number" or "string" for the kinds to match.
        out.kind = xpath_restype_name(result->restype);
        if (result->restype == XP_RT_NUMBER) {
            // Numbers stay doubles rather than passing through text, so formatting differences
            // cannot hide or cause a mismatch. Number formatting is tested on its own by the
            // string(...) expressions.
            out.number = result->r.num.d;
        } else {
            // Booleans take this path as well as strings: the conversion to a string has to yield
            // "true" or "false", the texts peer_eval writes for boolval.
            xmlChar *text = nullptr;
            EXPECT_EQ(xpath_cvt_string(pcb, result, &text), NO_ERR);
            out.text = S(text);
            qmx_mem_free(text);
        }
    }
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return out;
}

// NaN compares unequal to itself, so two NaN results need a case of their own to count as
// agreement. One NaN against any number is a mismatch.
boolean numbers_agree(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // Infinity minus Infinity is NaN, which would fail the tolerance test below. The direct
    // comparison accepts equal infinities and still tells Infinity from -Infinity.
    if (std::isinf(a) || std::isinf(b)) {
        return a == b;
    }
    // The tolerance is absolute up to a magnitude of 1 and relative above it. For 1000000 *
    // 1000000 it is 1e-12 * 1e12 = 1, while for 0.1 + 0.2 it stays at 1e-12.
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

// The data the engine reads: built in memory, or read from XML against the same schema
// compiled from YANG, so the in-memory fixture is checked against the compiler too.
class InMemoryData : public ::testing::Test {
protected:
    static constexpr const char *kNamePrefix = "";  // the nodes carry no module prefix
    val_value_t *data_root() { return tree_.root; }

    // Members are constructed in declaration order and destroyed in reverse, so balance_ exists
    // before the tree is built and until after it is gone. Swapping the two would put the tree's
    // allocations and frees outside its lifetime.
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

// The schema has to describe exactly the elements of kDocument, or the document could not be read
// against it. The leaf-list x is ordered by user, which makes the entry order 1, 2, 3 significant;
// expressions such as /top/x[2] depend on it.
constexpr const char *kModule =
    "module ex {\n  yang-version 1.1;\n  namespace \"urn:ex\";\n  prefix ex;\n"
    "  container top {\n"
    "    list item { key name; leaf name { type string; } leaf value { type int32; } }\n"
    "    list pair { key \"k1 k2\"; leaf k1 { type string; } leaf k2 { type string; } leaf foo { type "
    "string; } }\n"
    "    leaf label { type string; }\n"
    "    leaf-list x { type int32; ordered-by user; }\n"
    "  }\n}\n";

// Supplies the same members as InMemoryData, data_root() and kNamePrefix, but obtains its tree by
// compiling kModule and reading kDocument through the XML reader.
class CompiledData : public yang_module_fixture::WithGenericRoot {
protected:
    // name() gives the module's prefix with the name, where libxml2's data has no namespace.
    static constexpr const char *kNamePrefix = "ex:";

    void SetUp() override {
        WithGenericRoot::SetUp();
        yang_module_fixture::Loaded ex = load("ex", kModule);
        // A failed assertion returns from this function only. XPathPeer::SetUp still continues and
        // TearDown still runs, with root_ left null, but GoogleTest skips the test body.
        ASSERT_EQ(ex.res, NO_ERR) << ex.log;
        std::string doc = kDocument;
        // Replaces the five characters of "<top>" with a start tag that declares the module's
        // namespace, so kDocument must begin with exactly that tag. The copy given to libxml2
        // stays without a namespace, because an unprefixed name in XPath 1.0 matches only elements
        // that have none.
        doc.replace(0, 5, "<top xmlns=\"urn:ex\">");
        root_ = read_under_root(ex.mod, "top", doc);
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        // The tree is released before the base class is torn down, the reverse of the order in
        // SetUp.
        val_free_value(root_);
        WithGenericRoot::TearDown();
    }
    val_value_t *data_root() { return root_; }

    val_value_t *root_ = nullptr;
};

// Data is both the base class and the source of the engine's tree. A further kind of data needs
// data_root(), kNamePrefix, and SetUp and TearDown that can be called from here, plus an entry in
// DataKinds.
template <typename Data>
class XPathPeer : public Data {
protected:
    void SetUp() override {
        Data::SetUp();
        // kDocument is an array, so sizeof gives its full size and subtracting 1 leaves out the
        // terminating null byte. XML_PARSE_NONET keeps the parser from fetching anything over the
        // network.
        doc_ = xmlReadMemory(kDocument, static_cast<int>(sizeof(kDocument) - 1), "peer.xml", "UTF-8",
                             XML_PARSE_NONET);
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override {
        xmlFreeDoc(doc_);
        Data::TearDown();
    }

    // Node-sets in the same order as libxml2's, which lists them in document order.
    void compare_in_order(const char *expr) {
        // The trace adds the expression to any failure message, as a whole table shares one test.
        // A failed ASSERT below leaves this helper only, so the loop goes on to the next
        // expression.
        SCOPED_TRACE(expr);
        const Answer peer = peer_eval(doc_, expr);
        // data_root() belongs to a base class that depends on the template parameter, so it is
        // found only through this->.
        const Answer ours = engine_eval(this->data_root(), expr);
        ASSERT_EQ(peer.kind, "nodeset");
        ASSERT_EQ(ours.kind, peer.kind);
        // The vectors compare element by element, so a wrong order, a repeated node or a missing
        // one all fail here.
        EXPECT_EQ(ours.in_order, peer.in_order);
    }

    void compare(const char *expr) {
        SCOPED_TRACE(expr);
        const Answer peer = peer_eval(doc_, expr);
        const Answer ours = engine_eval(this->data_root(), expr);
        ASSERT_NE(peer.kind, "error") << "libxml2 rejects the expression";
        // The kind must match before any value is compared, since the branches below read only the
        // field that belongs to peer.kind.
        ASSERT_EQ(ours.kind, peer.kind);
        if (peer.kind == "number") {
            EXPECT_TRUE(numbers_agree(ours.number, peer.number)) << ours.number << " vs " << peer.number;
        } else if (peer.kind == "nodeset") {
            EXPECT_EQ(ours.nodes, peer.nodes);
        } else if (std::string(expr).starts_with("name(") && !peer.text.empty()) {
            // For name(/top/label) libxml2 gives "label", and the expected text is "label" in
            // memory and "ex:label" for the compiled module. The test looks only at the start of
            // the expression, so local-name(...) is compared unprefixed, and a name() call nested
            // inside another function would get no prefix either.
            EXPECT_EQ(ours.text, Data::kNamePrefix + peer.text);
        } else {
            EXPECT_EQ(ours.text, peer.text);
        }
    }

    xmlDocPtr doc_ = nullptr;
};

using DataKinds = ::testing::Types<InMemoryData, CompiledData>;
TYPED_TEST_SUITE(XPathPeer, DataKinds);

TYPED_TEST(XPathPeer, ArithmeticAndNaN) {
    // The sign of mod follows the dividend: -7 mod 3 is -1 and 7 mod -3 is 1. Relational operators
    // turn strings into numbers, so '10' < '9' is false, and 'abc' < 'abd' is false because both
    // sides are NaN. -9223372036854775808 div -1 would overflow a signed 64-bit integer but is an
    // ordinary double.
    for (const char *expr : {"1 + 2 * 3",
                             "7 div 2",
                             "-7 div 2",
                             "-7 mod 3",
                             "7 mod -3",
                             "5.5 mod 2",
                             "7 mod 0",
                             "1 div 0",
                             "-1 div 0",
                             "0 div 0",
                             "---3",
                             "--3",
                             "012",
                             "1.5 * 2",
                             ".5 + 1",
                             "1000000 * 1000000",
                             "-9223372036854775808 div -1",
                             "0.1 + 0.2",
                             "number('a') = number('a')",
                             "(0 div 0) != (0 div 0)",
                             "(0 div 0) < 1",
                             "(0 div 0) >= 1",
                             "1 div 0 > 1000000",
                             "number(' 12 ')",
                             "number('017')",
                             "number('0x1F')",
                             "number('-.5')",
                             "number('')",
                             "'10' < '9'",
                             "'10' > '9'",
                             "'abc' < 'abd'",
                             "1 < 'abc'",
                             "1 = '1'",
                             "true() = 'x'",
                             "false() = ''",
                             "round(2.5)",
                             "round(-2.5)",
                             "round(0 div 0)",
                             "floor(-1.5)",
                             "ceiling(1.2)"}) {
        this->compare(expr);
    }
}

TYPED_TEST(XPathPeer, StringsAndNumbersAsText) {
    // The literals are split after \xa9 because a following b would be read as another hex digit
    // of the escape. Lengths count characters, so the three-character string of four bytes has
    // length 3. substring('12345', 1.5, 2.6) rounds to start 2 and length 3, giving "234", while
    // start 0 with length 3 covers positions below 3, giving "12".
    for (const char *expr : {"string(0 div 0)",
                             "string(1 div 0)",
                             "string(-1 div 0)",
                             "string(7 div 2)",
                             "string(-0.5)",
                             "string(3)",
                             "string(-7 mod 3)",
                             "string(1 div 4)",
                             "string(true())",
                             "string-length('a\xc3\xa9"
                             "b')",
                             "substring('a\xc3\xa9"
                             "b', 2, 1)",
                             "translate('abcabc', 'ab', 'A')",
                             "translate('\xc3\xa9t\xc3\xa9', '\xc3\xa9', 'e')",
                             "substring('12345', 1.5, 2.6)",
                             "substring('12345', 0 div 0, 3)",
                             "substring('12345', 0, 3)",
                             "substring('12345', -42, 1 div 0)",
                             "substring('12345', 2)",
                             "normalize-space('  a   b  ')",
                             "concat('a', 'b', 'c')",
                             "contains('abc', 'bc')",
                             "starts-with('abc', 'ab')",
                             "substring-before('a/b/c', '/')",
                             "substring-after('a/b/c', '/')",
                             "boolean('')",
                             "not(1)"}) {
        this->compare(expr);
    }
}

TYPED_TEST(XPathPeer, PathsAxesAndPredicates) {
    // A numeric predicate is an equality test on the position, so x[0], x[1.5] and x[4] select
    // nothing and must still yield an empty node-set, not an error. Each predicate renumbers what
    // the previous one left: x[2][1] keeps the second x. For the pairs, k1 = foo holds only for
    // the third, k2 = foo for the first and third.
    for (const char *expr : {"/top/item",
                             "/top/item[2]",
                             "/top/x[2]",
                             "/top/x[4]",
                             "/top/x[0]",
                             "/top/x[1.5]",
                             "/top/x[1 + 1]",
                             "/top/item[name = 'k2']/value",
                             "/top/item[value > 15]",
                             "/top/pair[k1 = 'a'][k2 = 'c']",
                             "/top/pair[k1 = 'a']",
                             "/top/pair[k1 = foo]",
                             "/top/pair[k2 = foo]",
                             "/top/label | /top/label",
                             "/top/item | /top/label | /top/item",
                             "//value",
                             "/top//name",
                             "/top/item/..",
                             "/top/item/name/ancestor::*",
                             "/top/item/name/ancestor-or-self::*",
                             "/top/item/name/parent::item",
                             "/top/self::top",
                             "/top/self::x",
                             "/top/x[last()]",
                             "/top/x[position() = 2]",
                             "/top/x[position() < last()]",
                             "/top/x[. > 1]",
                             "/top/descendant::name",
                             "/top/item[last()]/name",
                             "/top/*",
                             "/top/item/*",
                             "/top/item[1]/following-sibling::item",
                             "/top/item[3]/preceding-sibling::item",
                             "/top/item[2]/following::name",
                             "/top/item[2]/preceding::*",
                             "/top/pair[1]/following::foo",
                             "/top/x[2]/following-sibling::*",
                             "/top/label/preceding-sibling::pair",
                             "/top/@x",
                             "/top/item[name = 'k1' or name = 'k3']",
                             "(/top/x)[2]",
                             "/top/x[2][1]",
                             "/top/nothing"}) {
        this->compare(expr);
    }
}

// A step's predicates filter what each context node yields on its own; a filter expression's
// predicates count over its whole node-set.
TYPED_TEST(XPathPeer, PredicatesCountPerContextNode) {
    // //name[1] yields all three names, each being the first in its own item, while
    // /descendant::name[2] yields only that of k2. Reverse axes count away from the context node:
    // ancestor::*[1] of a name is its item and ancestor::*[last()] is top. From the first foo,
    // preceding::*[4] passes k2, k1 and the value of the third item to reach that item's name.
    for (const char *expr : {"/top/item/*[2]",
                             "/top/item/*[last()]",
                             "/top/item/*[position() > 1]",
                             "/top/pair/*[position() < 3]",
                             "/top/pair[k1 = 'a']/*[2]",
                             "/top/*/*[1]",
                             "//*[1]",
                             "//*[last()]",
                             "//name[1]",
                             "//x[2]",
                             "/top//*[2]",
                             "/top/item/descendant::*[2]",
                             "/descendant::name[2]",
                             "/top/item/name/following-sibling::*[1]",
                             "/top/item/value/preceding-sibling::*[1]",
                             "/top/item/name/ancestor::*[1]",
                             "/top/item/name/ancestor::*[last()]",
                             "/top/pair/foo/preceding::*[1]",
                             "/top/pair/foo/preceding::*[4]",
                             "/top/pair/k1/preceding::name[1]",
                             "/top/x/preceding-sibling::x[1]",
                             "/top/x/following::*[1]",
                             "(/top/item/*)[3]",
                             "(//name)[last()]",
                             "(/top/pair/*[1])[2]"}) {
        this->compare(expr);
    }
}

TYPED_TEST(XPathPeer, CountsSumsAndComparisons) {
    // count() exposes repeats that the set in Answer would hide: the union of the items, their
    // parent and top must count 4. Comparisons with a node-set hold if some node satisfies them,
    // so /top/x = 2 and /top/x != 2 are both true, and for the empty set both = 'a' and != 'a' are
    // false. The sum over the label is NaN, as its text is no number.
    for (const char *expr : {"count(/)",
                             "count(/top/item)",
                             "count(//x)",
                             "count(/top/item | /top/item/.. | /top)",
                             "sum(/top/item/value)",
                             "sum(/top/x)",
                             "sum(/top/label)",
                             "string(/top/label)",
                             "string(/top/item)",
                             "string-length(/top/label)",
                             "/top/x = 2",
                             "/top/x != 2",
                             "/top/nothing = false()",
                             "/top/nothing = 'a'",
                             "/top/nothing != 'a'",
                             "/top/item/value > /top/x",
                             "/top/item/value = /top/x",
                             "/top/x = /top/x",
                             "2 = /top/x",
                             "/top/x < 1",
                             "name(/top/label)",
                             "local-name(/top/item)",
                             "/top/label = 'a\xc3\xa9"
                             "b'",
                             "number(/top/item[2]/value) div 4",
                             "/top/item[2]/value * 2",
                             "-/top/x[3]"}) {
        this->compare(expr);
    }
}

// Positions in a filter expression, string and number values and the name functions take
// the first node in document order, whatever order a union or a reverse axis made the set in.
TYPED_TEST(XPathPeer, FirstNodeInDocumentOrder) {
    // (/top/x | /top/item)[1] is the first item, although x is written first.
    // (/top/item/name/ancestor::*)[1] is top, where the same predicate without parentheses would
    // pick the nearest ancestor. The union binds tighter than =, so /top/x[3] | /top/x[2] = 2
    // compares the set of 3 and 2 with 2 and is true.
    for (const char *expr : {"(/top/label | /top/item)[1]/name",
                             "(/top/x | /top/item)[1]/name",
                             "(/top/x | /top/item)[last()]",
                             "(/top/x[3] | /top/x[1] | /top/x[2])[1]",
                             "(/top/x[3] | /top/x[1] | /top/x[2])[2]",
                             "(/top/pair[2]/foo | /top/item[3]/value | /top/pair[1])[2]",
                             "string(/top/x | /top/item)",
                             "string(/top/label | /top/item/value)",
                             "string(/top/x[3] | /top/x[2])",
                             "number(/top/x[3] | /top/item[2]/value)",
                             "/top/x[3] | /top/x[2] = 2",
                             "name(/top/label | /top/pair)",
                             "local-name(/top/x | /top/item/value)",
                             "(/top/item/name/ancestor::*)[1]",
                             "(/top/item/name/ancestor::*)[last()]",
                             "(/top/item[2]/name/ancestor-or-self::*)[2]",
                             "string(/top/item[2]/name/ancestor-or-self::*[1])",
                             "string(/top/item/name/ancestor::item)",
                             "(/top/item[3]/preceding-sibling::item)[1]",
                             "(/top/x[3]/preceding-sibling::*)[1]",
                             "string(/top/x[3]/preceding-sibling::*)",
                             "(/top/pair/foo/preceding::*)[2]",
                             "string(/top/pair[2]/preceding::pair)",
                             "count(/top/item[2]/descendant-or-self::item)",
                             "count(/top/x[2]/descendant-or-self::x)",
                             "count(/top/item/descendant-or-self::item)",
                             "string(/top/item[2]/descendant-or-self::item)",
                             "/top/item[2]/descendant-or-self::item/value",
                             "/top/item[2]/descendant-or-self::*",
                             "/top/x[3]/descendant-or-self::x",
                             "/top/pair[k2 = 'c']/descendant-or-self::*"}) {
        this->compare(expr);
    }
}

TYPED_TEST(XPathPeer, UnionsAndReverseAxesInDocumentOrder) {
    // Only expressions that yield node-sets belong here, since compare_in_order asserts that kind.
    // The second one must list item[2], label, x[1], x[3]. Overlapping contexts must also merge:
    // the ancestors of the three foo leaves are top and the three pairs, four entries with top
    // listed once.
    for (const char *expr :
         {"/top/x | /top/item", "/top/x[3] | /top/label | /top/x[1] | /top/item[2]",
          "/top/item/value | /top/item/name", "/top/pair/foo | /top/item | /top/pair",
          "/top/item[3]/value | /top/item | /top/item[1]/name", "/top/item/name/ancestor::*",
          "/top/item/name/ancestor-or-self::*", "/top/pair/foo/ancestor::*", "/top/x/preceding-sibling::*",
          "/top/item[3]/preceding-sibling::item", "/top/pair/k2/preceding::*",
          "/top/item[2]/descendant-or-self::*", "/top/pair[2]/descendant-or-self::*"}) {
        this->compare_in_order(expr);
    }
}

// Number literals of any length read as doubles.
TYPED_TEST(XPathPeer, LongNumberLiterals) {
    // Digits beyond a double's precision are rounded away, so 123456789012345678901 equals
    // 123456789012345678900, and the long predicate on x reads as exactly 1 and selects the first
    // entry. Leading zeros do not count towards the value: the padded literal is 42.
    for (const char *expr :
         {"123456789012345678901234567890", "100000000000000000000000000000000000000000000000000 div 3",
          "0.1234567890123456789012345678901234567890", "000000000000000000000000000000000000000000042",
          "99999999999999999999 + 1", "123456789012345678901 = 123456789012345678900",
          "/top/x[1.0000000000000000000000000000001]", "count(/top/x[. < 100000000000000000000000])"}) {
        this->compare(expr);
    }
    // Past the range of a double: Infinity, and zero below its smallest value.
    const std::string huge = "1" + std::string(400, '0');
    // huge is 1e400, above the largest double of about 1.8e308, and tiny is 1e-401, below the
    // smallest positive one of about 4.9e-324. So 1 div tiny divides by zero and gives Infinity,
    // and string(huge) gives the text "Infinity".
    const std::string tiny = "0." + std::string(400, '0') + "1";
    for (const std::string &expr :
         {huge, "-" + huge, tiny, "-" + tiny, "1 div " + tiny, "string(" + huge + ")"}) {
        this->compare(expr.c_str());
    }
}

}  // namespace
