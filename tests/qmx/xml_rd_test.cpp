// XML node reader: node kinds, namespaces, attributes, matches, and what an untrusted
// document may not make the reader do (recover, fetch, substitute, grow without bound).

#include "xml_rd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

using tesk_test::S;
using tesk_test::X;

constexpr const char *EX_URI = "urn:example:ex";

// What one consumed node showed, in a form a table can state.
struct Seen {
    xml_nodetyp_t typ;
    std::string name;  // local name, or the value of a string node
};

bool operator==(const Seen &a, const Seen &b) {
    return a.typ == b.typ && a.name == b.name;
}

std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << static_cast<int>(s.typ) << ":" << s.name;
}

class XmlRdTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X(EX_URI), X("ex"), X("ex-mod"), nullptr, &ex_id_), NO_ERR);
        xml_init_node(&node_);
    }
    void TearDown() override {
        xml_clean_node(&node_);
        xml_free_reader(reader_);
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }

    void open(const std::string &text) {
        xml_free_reader(reader_);
        reader_ = nullptr;
        text_ = text;  // the reader reads the buffer in place
        ASSERT_EQ(xml_get_reader_from_buffer(X(text_.c_str()), &reader_), NO_ERR);
    }
    status_t next(boolean nserr = FALSE) {
        xml_clean_node(&node_);
        return xml_consume_node(reader_, &node_, nserr, TRUE);
    }
    // Every node up to the first non-zero status, which is handed back.
    status_t read_all(const std::string &text, std::vector<Seen> *seen) {
        open(text);
        status_t res = NO_ERR;
        while ((res = next()) == NO_ERR) {
            bool str = node_.nodetyp == XML_NT_STRING;
            seen->push_back({node_.nodetyp, S(str ? node_.simval : node_.elname)});
        }
        return res;
    }

    static std::string describe(const xml_node_t &node) {
        auto text = [](const xmlChar *t) { return t ? S(t) : std::string("(none)"); };
        return std::to_string(node.nodetyp) + " d" + std::to_string(node.depth) + " ns" +
               std::to_string(node.nsid) + " " + text(node.module) + " " + text(node.qname) + " " +
               text(node.elname) + " " + text(node.badns) + " " + text(node.simval) + " cns" +
               std::to_string(node.contentnsid);
    }

    xmlns_id_t ex_id_ = 0;
    std::string text_;
    xmlTextReaderPtr reader_ = nullptr;
    xml_node_t node_{};
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    tesk_test::AllocBalance balance_;
};

TEST_F(XmlRdTest, NodeSequencesOfWellFormedDocuments) {
    struct {
        const char *text;
        std::vector<Seen> nodes;
    } cases[] = {
        // Comments and processing instructions before the first element are passed over.
        {"<?xml version=\"1.0\"?><!-- c --><?app go?><a/>", {{XML_NT_EMPTY, "a"}}},
        {"<a/>", {{XML_NT_EMPTY, "a"}}},
        {"<a></a>", {{XML_NT_START, "a"}, {XML_NT_END, "a"}}},
        {"<a>\n  <b>t</b>\n  <!-- in -->\n</a>",
         {{XML_NT_START, "a"},
          {XML_NT_START, "b"},
          {XML_NT_STRING, "t"},
          {XML_NT_END, "b"},
          {XML_NT_END, "a"}}},
        {"<a><![CDATA[x<y]]></a>", {{XML_NT_START, "a"}, {XML_NT_STRING, "x<y"}, {XML_NT_END, "a"}}},
        {"<a>1 &amp; 2</a>", {{XML_NT_START, "a"}, {XML_NT_STRING, "1 & 2"}, {XML_NT_END, "a"}}},
        // Whitespace that is all an element holds is its text; between elements it is skipped.
        {"<a>   </a>", {{XML_NT_START, "a"}, {XML_NT_STRING, "   "}, {XML_NT_END, "a"}}},
        {"<a>&#32;\n\t</a>", {{XML_NT_START, "a"}, {XML_NT_STRING, " \n\t"}, {XML_NT_END, "a"}}},
        {"<a>\n <k> </k>\n <k>  </k> <e/>\n</a>",
         {{XML_NT_START, "a"},
          {XML_NT_START, "k"},
          {XML_NT_STRING, " "},
          {XML_NT_END, "k"},
          {XML_NT_START, "k"},
          {XML_NT_STRING, "  "},
          {XML_NT_END, "k"},
          {XML_NT_EMPTY, "e"},
          {XML_NT_END, "a"}}},
        {"<a> <b/> </a>", {{XML_NT_START, "a"}, {XML_NT_EMPTY, "b"}, {XML_NT_END, "a"}}},
        {"<a> <!-- c --> </a>", {{XML_NT_START, "a"}, {XML_NT_END, "a"}}},
        {"<a> x </a>", {{XML_NT_START, "a"}, {XML_NT_STRING, " x "}, {XML_NT_END, "a"}}},
        // A carriage return kept by a character reference is whitespace as well.
        {"<a>&#13;\t</a>", {{XML_NT_START, "a"}, {XML_NT_STRING, "\r\t"}, {XML_NT_END, "a"}}},
        {"<a>&#13;x</a>", {{XML_NT_START, "a"}, {XML_NT_STRING, "\rx"}, {XML_NT_END, "a"}}},
        // Preserved whitespace (xml:space) is treated as any other.
        {"<a xml:space=\"preserve\">\n <k> </k>\n <e/>\n</a>",
         {{XML_NT_START, "a"},
          {XML_NT_START, "k"},
          {XML_NT_STRING, " "},
          {XML_NT_END, "k"},
          {XML_NT_EMPTY, "e"},
          {XML_NT_END, "a"}}},
        {"<a xml:space=\"preserve\"> </a>", {{XML_NT_START, "a"}, {XML_NT_STRING, " "}, {XML_NT_END, "a"}}},
    };
    for (const auto &c : cases) {
        std::vector<Seen> seen;
        // The end of a complete document is 221, never a read failure.
        EXPECT_EQ(read_all(c.text, &seen), ERR_XML_READER_EOF) << c.text;
        EXPECT_EQ(seen, c.nodes) << c.text;
    }
}

TEST_F(XmlRdTest, MalformedOrTruncatedDocumentsFailTheRead) {
    const char *cases[] = {
        "",                         // nothing at all
        "<a>",                      // truncated after the start tag
        "<a><b>text",               // truncated inside text
        "<a",                       // truncated inside a tag
        "<a><b></a>",               // mismatched end tag
        "<a/><b/>",                 // second document element
        "<a x='1' x='2'/>",         // repeated attribute
        "<a>&undefined;</a>",       // undeclared entity
        "<p:a/>",                   // unbound prefix
        "<a p:b=\"1\"/>",           // unbound attribute prefix
        "<p: xmlns:p=\"urn:x\"/>",  // prefix without a local name
        "<a xmlns=\"urn:x\"><p: xmlns:p=\"urn:y\"/></a>",
        "<a xmlns:p=\"urn:x\" p:=\"1\"/>",  // the same for an attribute
        "<a>\x80</a>",                      // not UTF-8
        "<a></a>trailing",                  // text after the document element
        "<?xml version=\"1.0\"?><!-- x",    // unterminated comment
    };
    for (const char *text : cases) {
        std::vector<Seen> seen;
        EXPECT_EQ(read_all(text, &seen), ERR_XML_READER_READ_FAILED) << "'" << text << "'";
        // Nothing past the fault is made up.
        EXPECT_LE(seen.size(), 2u) << text;
    }
}

// The parser's globals are set up by the first reader, not at start-up; after a clean-up the
// next reader sets them up again, and readers opened at once on several threads all work.
TEST_F(XmlRdTest, ReadersSetUpTheParserOnDemand) {
    const std::vector<Seen> want = {{XML_NT_START, "a"}, {XML_NT_STRING, "x"}, {XML_NT_END, "a"}};
    for (int round = 0; round < 2; ++round) {
        xml_cleanup_parser();
        xml_cleanup_parser();
        std::vector<Seen> seen;
        EXPECT_EQ(read_all("<a>x</a>", &seen), ERR_XML_READER_EOF) << round;
        EXPECT_EQ(seen, want) << round;
    }
    xml_cleanup_parser();
    constexpr int THREADS = 4;
    std::vector<int> read_ok(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &read_ok] {
            const std::string doc = "<b>" + std::to_string(t) + "</b>";
            xmlTextReaderPtr reader = nullptr;
            if (xml_get_reader_from_buffer(X(doc.c_str()), &reader) != NO_ERR) {
                return;
            }
            int nodes = 0;
            while (xml_reader_read(reader)) {
                ++nodes;
            }
            xml_free_reader(reader);
            read_ok[t] = nodes == 3;
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(read_ok, std::vector<int>(THREADS, 1));
}

TEST_F(XmlRdTest, NamespacesOfElements) {
    open("<r xmlns:u=\"urn:nobody\"><u:x/><ex:y xmlns:ex=\"urn:example:ex\"/><plain/></r>");
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(node_.nsid, 0);
    EXPECT_EQ(S(node_.module), "riro-vazaduv");

    // An unregistered URI: the "INVALID" id and its module, reported only when asked.
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(node_.nodetyp, XML_NT_EMPTY);
    EXPECT_EQ(node_.nsid, xmlns_inv_id());
    EXPECT_EQ(S(node_.module), "tesk-qmx");
    EXPECT_EQ(S(node_.badns), "urn:nobody");
    EXPECT_EQ(S(node_.qname), "u:x");
    EXPECT_EQ(S(node_.elname), "x");

    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(node_.nsid, ex_id_);
    EXPECT_EQ(S(node_.module), "ex-mod");
    EXPECT_EQ(node_.badns, nullptr);
    EXPECT_EQ(node_.depth, 1);

    open("<u:x xmlns:u=\"urn:nobody\"/>");
    ASSERT_EQ(next(TRUE), ERR_UNKNOWN_NAMESPACE);
    EXPECT_EQ(node_.nsid, xmlns_inv_id());
    EXPECT_EQ(S(node_.elname), "x");
}

// A document's nodes share one memo of recent namespaces: more namespaces than it holds,
// visited in turn and out of turn, each still come out as their own registered id, and an
// unregistered one in between neither takes a slot nor disturbs the others.
TEST_F(XmlRdTest, NamespacesThroughTheSharedMemo) {
    std::vector<xmlns_id_t> ids{ex_id_};
    std::string doc = "<r xmlns=\"urn:example:ex\" xmlns:bad=\"urn:nobody\"";
    for (uint32_t i = 1; i < XML_NS_MEMO_SIZE + 2; i++) {
        const std::string uri = "urn:example:m" + std::to_string(i);
        xmlns_id_t id = 0;
        ASSERT_EQ(xmlns_register_ns(X(uri.c_str()), X(("m" + std::to_string(i)).c_str()),
                                    X(("m-mod" + std::to_string(i)).c_str()), nullptr, &id),
                  NO_ERR);
        ids.push_back(id);
        doc += " xmlns:m" + std::to_string(i) + "=\"" + uri + "\"";
    }
    doc += ">";
    // every namespace in turn, twice, then back and forth, with the unknown one between
    std::vector<size_t> order;
    for (size_t round = 0; round < 2; round++) {
        for (size_t i = 0; i < ids.size(); i++) {
            order.push_back(i);
        }
    }
    for (size_t i : {5u, 0u, 5u, 1u, 4u, 1u, 0u}) {
        order.push_back(i);
    }
    std::vector<xmlns_id_t> expected;
    for (size_t i : order) {
        const std::string tag = i == 0 ? "e" : "m" + std::to_string(i) + ":e";
        doc += "<" + tag + ">t</" + tag + "><bad:u/>";
        expected.push_back(ids[i]);
    }
    doc += "</r>";
    xml_ns_memo_t memo{};
    open(doc);
    node_.nsmemo = &memo;
    ASSERT_EQ(next(), NO_ERR);
    for (size_t k = 0; k < expected.size(); k++) {
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(node_.nsid, expected[k]) << k;
        ASSERT_EQ(next(), NO_ERR);  // the text takes the default namespace
        EXPECT_EQ(node_.contentnsid, ex_id_) << k;
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(node_.nodetyp, XML_NT_END);
        EXPECT_EQ(node_.nsid, expected[k]) << k;
        ASSERT_EQ(next(TRUE), ERR_UNKNOWN_NAMESPACE);
        EXPECT_EQ(node_.nsid, xmlns_inv_id());
        EXPECT_EQ(S(node_.badns), "urn:nobody");
    }
    // the unregistered URI stays readable while the reader goes on
    const xmlChar *badns = node_.badns;
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(S(badns), "urn:nobody");
    for (const xml_ns_memo_t::entry_t &entry : memo.entries) {
        EXPECT_TRUE(entry.uri == nullptr || S(entry.uri) != "urn:nobody");
    }
}

// URIs the registry does not know are remembered apart, as their own text: content of modules
// the client has not loaded, whose elements and QName texts move between a few unknown
// namespaces, each still come out unknown with its own URI; one longer than the memo keeps, a
// URI that only begins like a remembered one, and the registered one among them are not taken
// for each other.
TEST_F(XmlRdTest, UnknownNamespacesThroughTheSharedMemo) {
    const std::string long_uri = "urn:nobody:" + std::string(XML_NS_MEMO_UNKNOWN_LEN, 'l');
    const std::vector<std::string> uris = {"urn:nobody", "urn:nobody:two", "urn:nobody:three", long_uri,
                                           "urn:nobody"};
    std::string doc = "<r xmlns=\"urn:example:ex\">";
    for (int round = 0; round < 2; round++) {
        for (const std::string &uri : uris) {
            doc += "<u xmlns=\"" + uri + "\" xmlns:q=\"" + uri + "\">q:t</u><e>x</e>";
        }
    }
    doc += "</r>";
    xml_ns_memo_t memo{};
    open(doc);
    node_.nsmemo = &memo;
    ASSERT_EQ(next(), NO_ERR);
    for (int round = 0; round < 2; round++) {
        for (const std::string &uri : uris) {
            SCOPED_TRACE(uri);
            ASSERT_EQ(next(TRUE), ERR_UNKNOWN_NAMESPACE);
            EXPECT_EQ(node_.nsid, xmlns_inv_id());
            EXPECT_EQ(S(node_.badns), uri);
            ASSERT_EQ(next(), NO_ERR);
            EXPECT_EQ(S(node_.simval), "q:t");
            EXPECT_EQ(node_.contentnsid, 0u);  // the text's prefix names no registered namespace
            ASSERT_EQ(next(TRUE), ERR_UNKNOWN_NAMESPACE);
            EXPECT_EQ(node_.nodetyp, XML_NT_END);
            ASSERT_EQ(next(), NO_ERR);
            EXPECT_EQ(node_.nsid, ex_id_);
            ASSERT_EQ(next(), NO_ERR);
            ASSERT_EQ(next(), NO_ERR);
            EXPECT_EQ(node_.nodetyp, XML_NT_END);
            EXPECT_EQ(node_.nsid, ex_id_);
        }
    }
    // the last short ones read are what the memo keeps; the registered one is not among them
    std::vector<std::string> kept;
    for (const xmlChar *unknown : memo.unknown) {
        kept.push_back(S(unknown));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"urn:nobody", "urn:nobody:three"}));
}

// A node read inside its open start gives what reading it afresh gives: type, depth, names,
// namespace, module, the namespace of its text and the same status, for every node of
// documents that nest the same name, change namespaces, use prefixes or an unregistered
// namespace.
TEST_F(XmlRdTest, NodesInsideOpenStartsReadAsWhenReadAfresh) {
    const std::string long_name(80, 'n');  // kept on the heap, not in the node
    const char *docs[] = {
        "<r xmlns=\"urn:example:ex\"><a><a>t</a><a/></a><b>u</b></r>",
        "<ex:r xmlns:ex=\"urn:example:ex\"><ex:a>t</ex:a><a xmlns=\"urn:nobody\">u</a><ex:b></ex:b></ex:r>",
        "<r><x xmlns=\"urn:nobody\"><y>v</y></x><z/></r>",
        "<r xmlns:o=\"urn:other\"><o:a><o:a>w</o:a></o:a></r>",
        // texts of no prefix, of a prefix, of a bare colon, and in no namespace
        "<r xmlns=\"urn:example:ex\" xmlns:e=\"urn:example:ex\" xmlns:o=\"urn:other\"><a>o:x</a><a>e:x</a>"
        "<a>:y</a><a xmlns=\"\">z</a><e:a>w</e:a><a xmlns=\"urn:other\">v</a></r>",
    };
    std::vector<std::string> texts(std::begin(docs), std::end(docs));
    texts.push_back("<r xmlns=\"urn:example:ex\"><" + long_name + ">t</" + long_name + "></r>");
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        for (const boolean nserr : {FALSE, TRUE}) {
            // afresh
            std::vector<std::string> fresh;
            std::vector<status_t> fresh_res;
            open(text);
            for (status_t res = NO_ERR; res != ERR_XML_READER_EOF && fresh.size() < 64;) {
                res = next(nserr);
                fresh_res.push_back(res);
                fresh.push_back(describe(node_));
            }
            // each node read inside the start node open at its level
            open(text);
            std::vector<xml_node_t *> open_starts;
            size_t k = 0;
            for (status_t res = NO_ERR; res != ERR_XML_READER_EOF && k < fresh.size(); k++) {
                xml_clean_node(&node_);
                res = open_starts.empty()
                          ? xml_consume_node(reader_, &node_, nserr, TRUE)
                          : xml_consume_inner_node(reader_, open_starts.back(), &node_, nserr);
                EXPECT_EQ(res, fresh_res[k]) << k;
                EXPECT_EQ(describe(node_), fresh[k]) << k;
                if (node_.nodetyp == XML_NT_START) {
                    auto *start = xml_new_node();
                    ASSERT_NE(start, nullptr);
                    start->nodetyp = node_.nodetyp;
                    start->depth = node_.depth;
                    start->nsid = node_.nsid;
                    start->module = node_.module;
                    start->badns = node_.badns;
                    start->qname = xml_strdup(node_.qname);
                    start->elname = start->qname + (node_.elname - node_.qname);
                    open_starts.push_back(start);
                } else if (node_.nodetyp == XML_NT_END && !open_starts.empty()) {
                    xml_free_node(open_starts.back());
                    open_starts.pop_back();
                }
            }
            EXPECT_EQ(k, fresh.size());
            for (xml_node_t *start : open_starts) {
                xml_free_node(start);
            }
        }
    }
}

TEST_F(XmlRdTest, QNameContentTakesTheNamespaceOfItsPrefix) {
    struct {
        const char *text;
        bool ex;  // the content namespace is ex's, else 0
    } cases[] = {
        {"<a xmlns:e=\"urn:example:ex\">e:item</a>", true},
        {"<a xmlns=\"urn:example:ex\">item</a>", true},  // no colon: the default namespace
        {"<a xmlns:e=\"urn:nobody\">e:item</a>", false},
        {"<a>z:item</a>", false},  // unbound prefix: unchanged
        {"<a>item</a>", false},
        // the default namespace in scope, whether the element itself is in it or not
        {"<r xmlns=\"urn:example:ex\"><a>item</a></r>", true},
        {"<r xmlns=\"urn:example:ex\"><a xmlns=\"\">item</a></r>", false},
        {"<r xmlns=\"urn:nobody\"><a xmlns=\"urn:example:ex\">item</a></r>", true},
        {"<r xmlns=\"urn:example:ex\"><e:a xmlns:e=\"urn:nobody\">item</e:a></r>", true},
        {"<e:r xmlns:e=\"urn:example:ex\"><e:a>item</e:a></e:r>", false},
    };
    for (const auto &c : cases) {
        open(c.text);
        do {
            ASSERT_EQ(next(), NO_ERR) << c.text;
        } while (node_.nodetyp != XML_NT_STRING);
        EXPECT_EQ(node_.contentnsid, c.ex ? ex_id_ : 0) << c.text;
        EXPECT_EQ(node_.simlen, xml_strlen(node_.simval));
    }
    open("<a xmlns:e=\"urn:example:ex\">e:item</a>");
    ASSERT_EQ(next(), NO_ERR);
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(S(node_.simval), "e:item");  // the text itself stays as written
}

// Names and texts on both sides of the length the node keeps in itself come out whole,
// with their length, the end tag of a long name carries it too, and a node reused for a
// short name after a long one (and back) frees what it must (the balance checks it).
TEST_F(XmlRdTest, NamesAndTextsAroundTheNodesOwnBuffer) {
    for (uint32_t len : {1u, XML_NODE_INLINE_NAME - 2, XML_NODE_INLINE_NAME - 1, XML_NODE_INLINE_NAME,
                         XML_NODE_INLINE_TEXT - 1, XML_NODE_INLINE_TEXT, XML_NODE_INLINE_TEXT + 1, 1000u}) {
        const std::string name = "e" + std::string(len - 1, 'n');
        const std::string text(len, 't');
        open("<r><" + name + ">" + text + "</" + name + "><s>x</s></r>");
        ASSERT_EQ(next(), NO_ERR);
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(S(node_.qname), name) << len;
        EXPECT_EQ(S(node_.elname), name) << len;
        const int32_t depth = node_.depth;
        ASSERT_EQ(next(), NO_ERR);
        ASSERT_EQ(node_.nodetyp, XML_NT_STRING);
        EXPECT_EQ(S(node_.simval), text) << len;
        EXPECT_EQ(node_.simlen, len);
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(node_.nodetyp, XML_NT_END);
        EXPECT_EQ(S(node_.elname), name) << len;
        EXPECT_EQ(node_.depth, depth) << len;
        ASSERT_EQ(next(), NO_ERR);
        EXPECT_EQ(S(node_.elname), "s");
    }
}

TEST_F(XmlRdTest, AttributesInDocumentOrder) {
    open("<a xmlns:u=\"urn:nobody\" xmlns:e=\"urn:example:ex\" z=\"1\" u:b=\"2\" e:c=\"3\"/>");
    ASSERT_EQ(next(), NO_ERR);  // an unknown attribute namespace is no error
    struct {
        const char *qname;
        const char *name;
        xmlns_id_t ns;
        const char *val;
    } want[] = {
        {"xmlns:u", "u", xmlns_ns_id(), "urn:nobody"},
        {"xmlns:e", "e", xmlns_ns_id(), EX_URI},
        {"z", "z", 0, "1"},
        {"u:b", "b", xmlns_inv_id(), "2"},
        {"e:c", "c", ex_id_, "3"},
    };
    const xml_attr_t *attr = xml_get_first_attr(&node_);
    for (const auto &w : want) {
        ASSERT_NE(attr, nullptr) << w.qname;
        EXPECT_EQ(S(attr->attr_qname), w.qname);
        EXPECT_EQ(S(attr->attr_name), w.name);
        EXPECT_EQ(attr->attr_ns, w.ns) << w.qname;
        EXPECT_EQ(S(attr->attr_val), w.val);
        attr = xml_next_attr(const_cast<xml_attr_t *>(attr));
    }
    EXPECT_EQ(attr, nullptr);

    // Id 0 finds by local name alone; an id must fit unless the attribute has none.
    EXPECT_EQ(S(xml_find_attr(&node_, 0, X("c"))->attr_val), "3");
    EXPECT_EQ(xml_find_attr(&node_, xmlns_yin_id(), X("c")), nullptr);
    EXPECT_EQ(S(xml_find_attr(&node_, xmlns_yin_id(), X("z"))->attr_val), "1");
    EXPECT_EQ(S(xml_find_ro_attr(&node_, ex_id_, X("c"))->attr_val), "3");
    EXPECT_EQ(xml_find_attr(&node_, 0, X("missing")), nullptr);
}

// A reader that has no use for namespace declarations can leave them out; the node keeps
// that through its cleanings, and everything else reads as before.
TEST_F(XmlRdTest, DeclarationsLeftOutWhenAsked) {
    node_.skip_ns_decls = TRUE;
    open(
        "<r xmlns=\"urn:example:ex\"><a xmlns:u=\"urn:nobody\" xmlns:e=\"urn:example:ex\" z=\"1\" u:b=\"2\" "
        "e:c=\"3\"/><b xmlns=\"urn:nobody\"/><c xmlns:p=\"urn:x\" p:=\"1\"/></r>");
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(xml_get_first_attr(&node_), nullptr);
    EXPECT_EQ(node_.nsid, ex_id_);
    ASSERT_EQ(next(), NO_ERR);
    std::string seen;
    for (xml_attr_t *attr = xml_get_first_attr(&node_); attr; attr = xml_next_attr(attr)) {
        seen += S(attr->attr_qname) + "=" + S(attr->attr_val) + "@" + std::to_string(attr->attr_ns) + " ";
    }
    EXPECT_EQ(seen,
              "z=1@0 u:b=2@" + std::to_string(xmlns_inv_id()) + " e:c=3@" + std::to_string(ex_id_) + " ");
    EXPECT_TRUE(node_.skip_ns_decls);
    ASSERT_EQ(next(TRUE), ERR_UNKNOWN_NAMESPACE);
    EXPECT_EQ(S(node_.badns), "urn:nobody");
    EXPECT_EQ(xml_get_first_attr(&node_), nullptr);
    EXPECT_EQ(next(), ERR_XML_READER_READ_FAILED);  // a malformed attribute still fails the read
    xml_clean_node(&node_);
    xml_init_node(&node_);
    EXPECT_FALSE(node_.skip_ns_decls);
}

TEST_F(XmlRdTest, NodeMatches) {
    xml_node_t start{};
    xml_init_node(&start);
    start.nodetyp = XML_NT_START;
    start.nsid = ex_id_;
    start.elname = X("a");
    start.depth = 2;
    struct {
        xmlns_id_t nsid;
        const char *name;
        xml_nodetyp_t typ;
        status_t want;
    } node_cases[] = {
        {0, nullptr, XML_NT_NONE, NO_ERR},
        {ex_id_, "a", XML_NT_START, NO_ERR},
        {xmlns_yin_id(), "a", XML_NT_START, ERR_RPC_WRONG_NAMESPACE},
        {0, "b", XML_NT_NONE, ERR_WRONG_ELEMENT},
        {0, "a", XML_NT_EMPTY, ERR_WRONG_NODE_TYPE},
    };
    for (const auto &c : node_cases) {
        EXPECT_EQ(xml_node_match(&start, c.nsid, c.name ? X(c.name) : nullptr, c.typ), c.want) << c.name;
    }
    xml_node_t text{};
    text.nodetyp = XML_NT_STRING;
    EXPECT_EQ(xml_node_match(&text, 0, X("a"), XML_NT_NONE), ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT);
    EXPECT_EQ(xml_node_match(nullptr, 0, nullptr, XML_NT_NONE), ERR_MISSING_PARAMETER);

    struct {
        xml_nodetyp_t typ;
        int32_t depth;
        const char *name;
        xmlns_id_t nsid;
        status_t want;
    } end_cases[] = {
        {XML_NT_END, 2, "a", ex_id_, NO_ERR},
        {XML_NT_EMPTY, 2, "a", ex_id_, ERR_WRONG_NODE_TYPE},
        {XML_NT_END, 3, "a", ex_id_, ERR_WRONG_NODE_DEPTH},  // one level deeper
        {XML_NT_END, 2, "b", ex_id_, ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT},
        {XML_NT_END, 2, "a", 0, ERR_RPC_UNKNOWN_NAMESPACE},
        {XML_NT_END, 2, "a", xmlns_yin_id(), ERR_RPC_WRONG_NAMESPACE},
    };
    for (const auto &c : end_cases) {
        xml_node_t end{};
        end.nodetyp = c.typ;
        end.depth = c.depth;
        end.elname = X(c.name);
        end.nsid = c.nsid;
        EXPECT_EQ(xml_endnode_match(&start, &end), c.want) << c.name << " " << c.depth;
    }
    EXPECT_EQ(xml_endnode_match(&start, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(XmlRdTest, ExternalEntitiesAndDtdsAreNotRead) {
    tesk_test::TempDir dir;
    tesk_test::write_file(dir.file("secret.txt"), "SECRET-TEXT");
    tesk_test::write_file(dir.file("ext.dtd"),
                          "<!ATTLIST a leaked CDATA \"SECRET-DEFAULT\">\n"
                          "<!ENTITY e SYSTEM \"secret.txt\">\n");
    const std::string docs[] = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + dir.file("secret.txt") + "\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"secret.txt\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"ext.dtd\"><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"ext.dtd\"><a/>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"ext.dtd\"> %p;]><a/>",
    };
    for (const std::string &doc : docs) {
        // Read from a file, so that relative system ids would resolve beside it.
        tesk_test::write_file(dir.file("doc.xml"), doc);
        xml_free_reader(reader_);
        reader_ = nullptr;
        ASSERT_EQ(xml_get_reader_for_file(dir.file("doc.xml").c_str(), &reader_), NO_ERR);
        status_t res = NO_ERR;
        while ((res = next()) == NO_ERR) {
            EXPECT_EQ(std::string(S(node_.simval)).find("SECRET"), std::string::npos) << doc;
            for (const xml_attr_t *a = xml_get_first_attr(&node_); a; a = dlq_nextRec(a)) {
                EXPECT_EQ(std::string(S(a->attr_val)).find("SECRET"), std::string::npos) << doc;
            }
        }
        EXPECT_EQ(res, ERR_XML_READER_READ_FAILED) << doc;
        EXPECT_EQ(node_.nodetyp, XML_NT_NONE) << doc;
    }
}

// Entities are never substituted, so a document type or an entity reference would lose text
// without a word: the document is refused at it, and nothing after it is read.
TEST_F(XmlRdTest, DocumentTypesAndEntityReferencesAreRefused) {
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; i++) {
        std::string prev = "&l" + std::to_string(i - 1) + ";";
        std::string value;
        for (int k = 0; k < 10; k++) {
            value += prev;
        }
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + value + "\">";
    }
    laughs += "]><a>&l9;</a>";
    struct {
        std::string doc;
        status_t res;
        std::vector<Seen> nodes;
    } cases[] = {
        {"<!DOCTYPE a [<!ENTITY e \"inner\">]><a>x&e;y</a>", ERR_XML_READER_READ_FAILED, {}},
        {"<!DOCTYPE a [<!ENTITY e \"inner\">]><a x=\"&e;\"/>", ERR_XML_READER_READ_FAILED, {}},
        {"<!DOCTYPE a><a/>", ERR_XML_READER_READ_FAILED, {}},
        {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a>t</a>", ERR_XML_READER_READ_FAILED, {}},
        {"<!DOCTYPE a PUBLIC \"-//x//y\" \"x.dtd\"><a/>", ERR_XML_READER_READ_FAILED, {}},
        // Without a document type an entity reference is an undeclared entity: what stands
        // before it is read, nothing of it or after it.
        {"<a>x&e;y</a>", ERR_XML_READER_READ_FAILED, {{XML_NT_START, "a"}}},
        {"<a x=\"&e;\"/>", ERR_XML_READER_READ_FAILED, {}},
        // A billion laughs: refused before any node.
        {laughs, ERR_XML_READER_READ_FAILED, {}},
        // The predefined entities and character references are text.
        {"<a>&lt;&#65;&#x42;&quot;</a>",
         ERR_XML_READER_EOF,
         {{XML_NT_START, "a"}, {XML_NT_STRING, "<AB\""}, {XML_NT_END, "a"}}},
    };
    for (const auto &c : cases) {
        std::vector<Seen> seen;
        EXPECT_EQ(read_all(c.doc, &seen), c.res) << c.doc;
        EXPECT_EQ(seen, c.nodes) << c.doc;
        // Skipping on does not reach the rest of a refused document either.
        if (c.res != ERR_XML_READER_EOF) {
            EXPECT_FALSE(xml_reader_read(reader_)) << c.doc;
            EXPECT_EQ(next(), c.res) << c.doc;
        }
    }
}

TEST_F(XmlRdTest, OversizedTextAndDeepNestingAreRefused) {
    // libxml2's default cap on one text node is 10000000 bytes.
    std::string big = "<a>" + std::string(10000001, 'x') + "</a>";
    std::vector<Seen> seen;
    EXPECT_EQ(read_all(big, &seen), ERR_XML_READER_READ_FAILED);
    for (const Seen &s : seen) {
        EXPECT_NE(s.typ, XML_NT_STRING);
    }

    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++) {
            s += "<d>";
        }
        for (int i = 0; i < depth; i++) {
            s += "</d>";
        }
        return s;
    };
    seen.clear();
    EXPECT_EQ(read_all(nested(200), &seen), ERR_XML_READER_EOF);
    EXPECT_EQ(seen.size(), 400u);
    seen.clear();
    EXPECT_EQ(read_all(nested(300), &seen), ERR_XML_READER_READ_FAILED);
    // libxml2's own limit: elements down to depth 256, no deeper
    seen.clear();
    EXPECT_EQ(read_all(nested(257), &seen), ERR_XML_READER_EOF);
    EXPECT_EQ(seen.size(), 514u);
    seen.clear();
    EXPECT_EQ(read_all(nested(258), &seen), ERR_XML_READER_READ_FAILED);
    EXPECT_EQ(seen.size(), 257u) << "every element above the limit is read";
}

// A document is tokenized a chunk of 16 KiB at a time: a name, an attribute, a reference, a
// CDATA section or a text cut by the end of a chunk reads as it does anywhere else.
TEST_F(XmlRdTest, MarkupAcrossChunkBoundaries) {
    constexpr size_t CHUNK = 16 * 1024;
    const std::string ex = std::string(" xmlns:ex=\"") + EX_URI + "\"";
    struct {
        const char *what;
        std::string markup;  // placed so that the boundary falls at each of its bytes in turn
        std::vector<Seen> nodes;
    } cases[] = {
        {"element and attribute names",
         "<ex:element-name" + ex + " attribute-name=\"v\">t</ex:element-name>",
         {{XML_NT_START, "element-name"}, {XML_NT_STRING, "t"}, {XML_NT_END, "element-name"}}},
        {"references",
         "<v>a&amp;b&#x42;&lt;c</v>",
         {{XML_NT_START, "v"}, {XML_NT_STRING, "a&bB<c"}, {XML_NT_END, "v"}}},
        {"CDATA",
         "<v>x<![CDATA[<in>&amp;]]>y</v>",
         {{XML_NT_START, "v"}, {XML_NT_STRING, "x<in>&amp;y"}, {XML_NT_END, "v"}}},
        {"blank value", "<v>  \n  </v>", {{XML_NT_START, "v"}, {XML_NT_STRING, "  \n  "}, {XML_NT_END, "v"}}},
        {"empty-element tag", "<v  a=\"1\"  />", {{XML_NT_EMPTY, "v"}}},
    };
    for (const auto &c : cases) {
        std::vector<Seen> want = {{XML_NT_START, "r"}};
        want.insert(want.end(), c.nodes.begin(), c.nodes.end());
        want.push_back({XML_NT_END, "r"});
        for (size_t cut = 1; cut < c.markup.size(); ++cut) {
            // "<r><!--" and "-->" around the padding: the markup starts cut bytes before the boundary
            const std::string doc =
                "<r><!--" + std::string(CHUNK - cut - 10, 'p') + "-->" + c.markup + "</r>";
            std::vector<Seen> seen;
            EXPECT_EQ(read_all(doc, &seen), ERR_XML_READER_EOF) << c.what << " " << cut;
            EXPECT_EQ(seen, want) << c.what << " " << cut;
        }
    }
}

TEST_F(XmlRdTest, WithoutAdvanceOnlyTheCurrentNode) {
    open("<!-- c --><a/>");
    ASSERT_TRUE(xml_reader_read(reader_));  // on the comment
    EXPECT_EQ(xml_consume_node(reader_, &node_, FALSE, FALSE), ERR_SYS_XML_READER_INTERNAL);
    ASSERT_TRUE(xml_reader_read(reader_));
    xml_clean_node(&node_);
    EXPECT_EQ(xml_consume_node(reader_, &node_, FALSE, FALSE), NO_ERR);
    EXPECT_EQ(S(node_.elname), "a");
    EXPECT_TRUE(xml_reader_done(reader_));
    EXPECT_FALSE(xml_reader_read(nullptr));
    EXPECT_TRUE(xml_reader_done(nullptr));
    EXPECT_EQ(xml_consume_node(nullptr, &node_, FALSE, TRUE), ERR_MISSING_PARAMETER);
    xmlTextReaderPtr none = nullptr;
    EXPECT_EQ(xml_get_reader_from_buffer(nullptr, &none), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xml_get_reader_for_file("/nonexistent/x.xml", &none), ERR_XML_READER_START_FAILED);
}

// A file is opened and read once: a pipe given as the file (a shell's process substitution,
// standard input by name) hands out its bytes only once, so the whole document must come
// through the one reading.
TEST_F(XmlRdTest, APipeGivenAsTheFileIsReadWhole) {
    tesk_test::TempDir dir;
    const std::string path = dir.file("doc.pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string doc = "<a xmlns=\"" + std::string(EX_URI) + "\">";
    for (int i = 0; i < 2000; ++i) {
        doc += "<b>" + std::to_string(i) + "</b>";
    }
    doc += "</a>";
    std::thread writer([&] {
        FILE *f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fwrite(doc.data(), 1, doc.size(), f);
            std::fclose(f);
        }
    });
    ASSERT_EQ(xml_get_reader_for_file(path.c_str(), &reader_), NO_ERR);
    int texts = 0;
    status_t res = NO_ERR;
    while ((res = next()) == NO_ERR) {
        texts += node_.nodetyp == XML_NT_STRING ? 1 : 0;
    }
    writer.join();
    EXPECT_EQ(res, ERR_XML_READER_EOF);
    EXPECT_EQ(texts, 2000);
}

// A session's input handed out a few bytes per read, one message after the other.
struct Feed {
    std::string text;
    size_t chunk = 3;
    size_t at = 0;
    int closed = 0;
    static int read(void *ctx, char *buff, int len) {
        auto *f = static_cast<Feed *>(ctx);
        size_t n = std::min<size_t>({f->chunk, static_cast<size_t>(len), f->text.size() - f->at});
        f->text.copy(buff, n, f->at);
        f->at += n;
        return static_cast<int>(n);
    }
    static int close(void *ctx) {
        static_cast<Feed *>(ctx)->closed++;
        return 0;
    }
};

class XmlRdSessionTest : public XmlRdTest, public ::testing::WithParamInterface<size_t> {
protected:
    status_t read_names(std::vector<std::string> *names) {
        status_t res = NO_ERR;
        while ((res = next()) == NO_ERR) {
            names->push_back(S(node_.elname));
        }
        return res;
    }
};

// Reads of any size, down to one byte, as a socket may give them.
TEST_P(XmlRdSessionTest, ReaderIsResetForEachMessage) {
    const size_t chunk = GetParam();
    Feed first{"<rpc-reply><ok/></rpc-reply>", chunk};
    ASSERT_EQ(xml_get_reader_for_session(&Feed::read, &Feed::close, &first, &reader_), NO_ERR);
    std::vector<std::string> names;
    EXPECT_EQ(read_names(&names), ERR_XML_READER_EOF);
    EXPECT_EQ(names, (std::vector<std::string>{"rpc-reply", "ok", "rpc-reply"}));

    Feed second{"<?xml version=\"1.0\"?>\n<rpc-reply><data/></rpc-reply>", chunk};
    ASSERT_EQ(xml_reset_reader_for_session(&Feed::read, &Feed::close, &second, reader_), NO_ERR);
    EXPECT_EQ(first.closed, 1);  // the last message's input is let go
    names.clear();
    EXPECT_EQ(read_names(&names), ERR_XML_READER_EOF);
    EXPECT_EQ(names, (std::vector<std::string>{"rpc-reply", "data", "rpc-reply"}));

    Feed third{"<notification><ev>", chunk};  // cut short
    ASSERT_EQ(xml_reset_reader_for_session(&Feed::read, nullptr, &third, reader_), NO_ERR);
    names.clear();
    EXPECT_EQ(read_names(&names), ERR_XML_READER_READ_FAILED);
    EXPECT_LE(names.size(), 2u);

    // A failed message does not spoil the reader for the next one.
    Feed fourth{"<hello/>", chunk};
    ASSERT_EQ(xml_reset_reader_for_session(&Feed::read, &Feed::close, &fourth, reader_), NO_ERR);
    names.clear();
    EXPECT_EQ(read_names(&names), ERR_XML_READER_EOF);
    EXPECT_EQ(names, (std::vector<std::string>{"hello"}));
    xml_free_reader(reader_);
    reader_ = nullptr;
    EXPECT_EQ(fourth.closed, 1);
    EXPECT_EQ(second.closed, 1);
}

INSTANTIATE_TEST_SUITE_P(Chunks, XmlRdSessionTest, ::testing::Values(1, 2, 3, 5, 4096));

TEST_F(XmlRdTest, SessionReaderArguments) {
    Feed feed{"<a/>"};
    EXPECT_EQ(xml_get_reader_for_session(nullptr, nullptr, &feed, &reader_), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xml_get_reader_for_session(&Feed::read, nullptr, &feed, nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xml_reset_reader_for_session(&Feed::read, nullptr, &feed, nullptr), ERR_MISSING_PARAMETER);
    ASSERT_EQ(xml_get_reader_for_session(&Feed::read, nullptr, &feed, &reader_), NO_ERR);
    EXPECT_EQ(xml_reset_reader_for_session(nullptr, nullptr, &feed, reader_), ERR_MISSING_PARAMETER);
}

TEST_F(XmlRdTest, TemporaryNamespacesStayWithinTheRegistryCap) {
    std::string doc = "<a";
    const uint32_t count = XMLNS_MAX_TEMP_NS + 1;
    for (uint32_t i = 0; i < count; i++) {
        doc += " xmlns:p" + std::to_string(i) + "=\"urn:temp:" + std::to_string(i) + "\"";
    }
    doc += " xmlns=\"urn:temp:default\"/>";
    open(doc);
    ASSERT_EQ(next(), NO_ERR);

    xmlns_id_t id = 0;
    EXPECT_EQ(xml_get_namespace_id(reader_, X("p0"), 2, FALSE, &id), ERR_RPC_UNKNOWN_NAMESPACE);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(xml_get_namespace_id(reader_, X("zz"), 2, TRUE, &id), ERR_RPC_UNKNOWN_NAMESPACE);  // unbound
    EXPECT_EQ(xml_get_namespace_id(reader_, nullptr, 0, TRUE, &id), NO_ERR);  // the default namespace
    EXPECT_EQ(S(xmlns_get_ns_name(id)), "urn:temp:default");
    EXPECT_TRUE(xmlns_get_ns_rec(id)->ns_temp);

    for (uint32_t i = 0; i + 1 < XMLNS_MAX_TEMP_NS; i++) {
        std::string pfix = "p" + std::to_string(i) + "xyz";  // the length decides, not the NUL
        ASSERT_EQ(xml_get_namespace_id(reader_, X(pfix.c_str()), pfix.size() - 3, TRUE, &id), NO_ERR) << pfix;
        EXPECT_EQ(S(xmlns_get_ns_prefix(id)), pfix.substr(0, pfix.size() - 3));
    }
    EXPECT_EQ(xmlns_temp_count(), XMLNS_MAX_TEMP_NS);
    // Asked again, a registered temporary namespace is found, not registered twice.
    EXPECT_EQ(xml_get_namespace_id(reader_, X("p0"), 2, TRUE, &id), NO_ERR);

    tesk_test::LogCapture log(LOG_DEBUG_ERROR);
    std::string last = "p" + std::to_string(count - 1);
    EXPECT_EQ(xml_get_namespace_id(reader_, X(last.c_str()), last.size(), TRUE, &id),
              ERR_INT_TOO_MANY_ENTRIES);
    EXPECT_TRUE(log.contains("\nError: register temporary nsid failed  (too many entries)")) << log.text();
    EXPECT_EQ(xmlns_temp_count(), XMLNS_MAX_TEMP_NS);
}

TEST_F(XmlRdTest, LongPrefixesAreLookedUp) {
    std::string pfix(300, 'p');
    open("<" + pfix + ":a xmlns:" + pfix + "=\"urn:example:ex\">" + pfix + ":v</" + pfix + ":a>");
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(node_.nsid, ex_id_);
    xmlns_id_t id = 0;
    EXPECT_EQ(xml_get_namespace_id(reader_, X(pfix.c_str()), pfix.size(), FALSE, &id), NO_ERR);
    EXPECT_EQ(id, ex_id_);
    ASSERT_EQ(next(), NO_ERR);
    EXPECT_EQ(node_.contentnsid, ex_id_);
    qmx_mem_fail_nth(1);  // a prefix is compared in place: nothing to allocate
    EXPECT_EQ(xml_get_namespace_id(reader_, X(pfix.c_str()), pfix.size(), FALSE, &id), NO_ERR);
    EXPECT_EQ(id, ex_id_);
    qmx_mem_fail_off();
}

TEST_F(XmlRdTest, NamespaceDeclarationAttributes) {
    dlq_hdr_t attrs;
    xml_init_attrs(&attrs);
    ASSERT_EQ(xml_add_xmlns_attr(&attrs, ex_id_, X("ex")), NO_ERR);
    ASSERT_EQ(xml_add_xmlns_attr(&attrs, ex_id_, nullptr), NO_ERR);
    ASSERT_EQ(xml_add_xmlns_attr(&attrs, ex_id_, X("")), NO_ERR);
    ASSERT_EQ(xml_add_inv_xmlns_attr(&attrs, 99, X("b"), nullptr), NO_ERR);
    ASSERT_EQ(xml_add_xmlns_attr_string(&attrs, X("urn:lit"), X("l")), NO_ERR);
    EXPECT_EQ(xml_add_xmlns_attr(&attrs, 4000, X("x")), ERR_NOT_FOUND);
    struct {
        const char *qname;
        const char *name;
        const char *val;
        xmlns_id_t declared;
    } want[] = {
        {"xmlns:ex", "ex", EX_URI, ex_id_}, {"xmlns", "xmlns", EX_URI, ex_id_},
        {"xmlns:", "", EX_URI, ex_id_},     {"xmlns:b", "b", "INVALID", 99},
        {"xmlns:l", "l", "urn:lit", 0},
    };
    xml_attr_t *attr = xml_first_attr(&attrs);
    for (const auto &w : want) {
        ASSERT_NE(attr, nullptr);
        EXPECT_EQ(S(attr->attr_qname), w.qname);
        EXPECT_EQ(S(attr->attr_name), w.name);
        EXPECT_EQ(S(attr->attr_val), w.val);
        EXPECT_EQ(attr->attr_ns, xmlns_ns_id());
        EXPECT_EQ(attr->attr_xmlns_ns, w.declared);
        attr = xml_next_attr(attr);
    }
    EXPECT_EQ(attr, nullptr);

    dlq_hdr_t moved;
    xml_init_attrs(&moved);
    ASSERT_EQ(xml_add_attr(&moved, 0, X("first"), X("1")), NO_ERR);
    xml_move_attrs(&attrs, &moved);
    EXPECT_TRUE(dlq_isEmpty(&attrs));
    EXPECT_EQ(S(xml_first_attr(&moved)->attr_name), "first");
    EXPECT_EQ(S(dlq_lastRec<xml_attr_t>(&moved)->attr_name), "l");
    EXPECT_EQ(xml_add_attr(&moved, 0, nullptr, X("v")), ERR_MISSING_PARAMETER);
    xml_clean_attrs(&moved);
}

TEST_F(XmlRdTest, DumpDescribesTheNode) {
    open("<e:a xmlns:e=\"urn:example:ex\" k=\"v\">t</e:a>");
    ASSERT_EQ(next(), NO_ERR);
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    xml_dump_node(&node_, LOG_DEBUG_DEBUG);
    std::string ns = std::to_string(ex_id_);
    EXPECT_EQ(log.text(), "\nXML node (" + ns + ":0): START a\n   attr: ns:" + std::to_string(xmlns_ns_id()) +
                              " name:e (urn:example:ex)\n   attr: ns:0 name:k (v)\n");
    log.clear();
    ASSERT_EQ(next(), NO_ERR);
    xml_dump_node(&node_, LOG_DEBUG_DEBUG);
    EXPECT_EQ(log.text(), "\nXML node (0:1): STRING \n   val(1):t\n");
    log.clear();
    xml_node_t none{};
    xml_dump_node(&none, LOG_DEBUG_DEBUG);
    EXPECT_EQ(log.text(), "\nXML node ERR (NONE)\n");

    EXPECT_STREQ(xml_node_type_name(1), "XML_ELEMENT_NODE");
    EXPECT_STREQ(xml_node_type_name(18), "XML_NAMESPACE_DECL");
    EXPECT_STREQ(xml_node_type_name(21), "XML_DOCB_DOCUMENT_NODE");
    EXPECT_STREQ(xml_node_type_name(0), "**unknown**");
    EXPECT_STREQ(xml_node_type_name(22), "**unknown**");
}

TEST_F(XmlRdTest, AllocationFailuresLeaveNothingBehind) {
    const std::string doc = "<e:a xmlns:e=\"urn:example:ex\" k=\"v\" j=\"w\">text</e:a>";
    for (uint32_t n = 1; n < 20; n++) {
        open(doc);
        qmx_mem_fail_nth(n);
        status_t res = NO_ERR;
        while ((res = next()) == NO_ERR) {
        }
        qmx_mem_fail_off();
        EXPECT_TRUE(res == ERR_XML_READER_EOF || res == ERR_INT_MALLOC_FAILED) << n;
    }
}

}  // namespace
