// A response body's plain text written while the body is read (val_dump_stream_* following
// the JSON reader through json_parse_set_sink, and the XML walk through xml_walk_set_sink for
// a body's own top element) against the print of the finished tree: the same bytes for every
// shape of body in both encodings, the same status when the body fails, the errors body a
// server sends with a failure read as before, and the finished parts freed.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "json_parse.h"
#include "mgr/stream_print_fixture.h"
#include "mgr_parse_fixture.h"
#include "obj_search.h"
#include "tk.h"
#include "val_child.h"
#include "val_dump.h"
#include "xml_msg.h"
#include "xml_walk.h"

namespace {

using mgr_parse_fixture::NC;
using mgr_parse_fixture::Parsed;
using mgr_parse_fixture::TextSession;
using mgr_parse_fixture::ValPtr;
using stream_print_fixture::OUT;
using stream_print_fixture::sink_text;
using stream_print_fixture::whole_print;
using tesk_test::X;

// The follower of one read, as a printer of the text alone follows it; both readers' calls.
struct Follower {
    std::string text;
    val_dump_stream_t *stream = nullptr;
    int begun = 0;
    int leaf_objects = 0;  // objects written from their members' texts
    int like_objects = 0;  // ... of them, array elements written with the one before standing for them
    size_t lines = 0;      // line starts written into the pieces

    // lines: the text takes line starts written into the pieces, as a session's does.
    explicit Follower(const val_dump_output_t *out, bool lines = true) {
        const val_dump_text_t t{
            this, length, take_tail, append, lines ? count_lines : nullptr, lines ? room : nullptr};
        stream = val_dump_stream_new(2, QMX_DISPLAY_MODE_PLAIN, LOG_DEBUG_INFO, out, &t);
        EXPECT_NE(stream, nullptr);
    }
    ~Follower() { val_dump_stream_free(stream); }
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    static size_t length(void *cookie) { return static_cast<Follower *>(cookie)->text.size(); }
    static void append(void *cookie, const char *text, size_t len) {
        static_cast<Follower *>(cookie)->text.append(text, len);
    }
    static void count_lines(void *cookie, size_t count) { static_cast<Follower *>(cookie)->lines += count; }
    static char *room(void *cookie, size_t len) {
        std::string &t = static_cast<Follower *>(cookie)->text;
        t.resize(t.size() + len);
        return t.data() + t.size() - len;
    }
    static void take_tail(void *cookie, size_t from, std::string *tail) {
        std::string &t = static_cast<Follower *>(cookie)->text;
        if (tail) {
            tail->assign(t, from);
        }
        t.resize(from);
    }
    static bool begin_json(void *cookie, val_value_t *top) {
        auto *self = static_cast<Follower *>(cookie);
        ++self->begun;
        val_dump_stream_begin(self->stream, top);
        return true;
    }
    static bool begin_xml(void *cookie, val_value_t *top, const xml_node_t *) {
        return begin_json(cookie, top);
    }
    static void enter(void *cookie, val_value_t *child) {
        val_dump_stream_enter(static_cast<Follower *>(cookie)->stream, child);
    }
    static void added(void *cookie, val_value_t *parent, val_value_t *child) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        val_dump_stream_added(self->stream, parent, child);
        sink_text = nullptr;
    }
    static void dropped(void *cookie, val_value_t *, val_value_t *child) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        val_dump_stream_dropped(self->stream, child);
        sink_text = nullptr;
    }
    static status_t admit(void *cookie, const val_value_t *parent, const val_value_t *entry) {
        return val_dump_stream_admit(static_cast<Follower *>(cookie)->stream, parent, entry);
    }
    static bool added_leaves(void *cookie, val_value_t *parent, val_value_t *child,
                             const val_dump_leaf_t *leaves, size_t count) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        const bool written = val_dump_stream_added_leaves(self->stream, parent, child, leaves, count);
        sink_text = nullptr;
        self->leaf_objects += written ? 1 : 0;
        return written;
    }
    static bool added_like(void *cookie, val_value_t *parent, val_value_t *like,
                           const val_dump_leaf_t *leaves, size_t count) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        const bool written = val_dump_stream_added_like(self->stream, parent, like, leaves, count);
        sink_text = nullptr;
        self->leaf_objects += written ? 1 : 0;
        self->like_objects += written ? 1 : 0;
        return written;
    }

    // The rest of top's text; false when the stream did not follow top.
    bool finish(val_value_t *top) {
        sink_text = &text;
        const bool done = val_dump_stream_finish(stream, top);
        sink_text = nullptr;
        return done;
    }
};

// How the follower takes an object of simple members: as values, or from its members' texts,
// each line start through the output or written into one piece.
enum class Leaves { kNone, kByLine, kInPieces };

// One body read, its top value (the reply value a response gets), followed or not.
struct Read {
    status_t res = NO_ERR;
    ValPtr top;
    std::string text;  // the followed print, finished from the tree left
    int begun = 0;
    int leaf_objects = 0;
    int like_objects = 0;
    size_t lines = 0;
};

class BodyStream : public mgr_parse_fixture::MgrParse {
protected:
    // The output of the base protocol's get: its data is any-data.
    obj_template_t *get_output() const {
        obj_template_t *get = qmx_find_object(nc(), X("get"));
        return get ? obj_find_child(get, nullptr, X("output")) : nullptr;
    }

    // A JSON body for obj as the manager reads one: a token chain on the text, top-level
    // members allowed, the first top value kept. leaves: the follower takes objects of simple
    // members as their texts, without their values.
    static Read read_json(obj_template_t *obj, const std::string &doc, bool follow,
                          const val_dump_output_t *output = &OUT, Leaves leaves = Leaves::kInPieces) {
        Read out;
        Follower f(output, leaves == Leaves::kInPieces);
        ses_scb_t *scb = ses_new_internal_scb();
        EXPECT_NE(scb, nullptr);
        const json_parse_sink_t sink{scb,
                                     &f,
                                     Follower::begin_json,
                                     Follower::enter,
                                     Follower::added,
                                     Follower::dropped,
                                     Follower::admit,
                                     leaves != Leaves::kNone ? Follower::added_leaves : nullptr,
                                     leaves != Leaves::kNone ? Follower::added_like : nullptr};
        const json_parse_sink_t *outer = json_parse_set_sink(follow ? &sink : nullptr);
        xml_msg_hdr_t mhdr;
        xml_msg_init_hdr(&mhdr);
        mhdr.top_allowed = TRUE;
        mhdr.tkc = tk_new_chain();
        tk_setup_chain_json_buffer(mhdr.tkc, X(doc.c_str()));
        dlq_hdr_t q;
        dlq_createSQue(&q);
        out.res = json_parse_text(scb, &mhdr, obj, &q);
        xml_msg_clean_hdr(&mhdr);
        EXPECT_EQ(json_parse_set_sink(outer), follow ? &sink : nullptr);
        out.top.reset(dlq_dequeRec<val_value_t>(&q));
        val_clean_valQ(&q);
        ses_free_scb(scb);
        if (follow && out.top && f.finish(out.top.get())) {
            out.text = f.text;
        }
        out.begun = f.begun;
        out.leaf_objects = f.leaf_objects;
        out.like_objects = f.like_objects;
        out.lines = f.lines;
        return out;
    }

    // An XML body for obj as the manager reads one: its top element into the reply value.
    static Read read_xml(obj_template_t *obj, const std::string &doc, bool follow,
                         const val_dump_output_t *output = &OUT) {
        Read out;
        Follower f(output);
        {
            TextSession ses(doc, true);
            const xml_walk_sink_t sink{
                ses.scb(),      &f, Follower::begin_xml, Follower::enter, Follower::added, Follower::dropped,
                Follower::admit};
            const xml_walk_sink_t *outer = xml_walk_set_sink(follow ? &sink : nullptr);
            xml_node_t node;
            xml_init_node(&node);
            out.top.reset(val_new_value());
            val_init_from_template(out.top.get(), obj);
            out.res = ses.first_node(&node);
            if (out.res == NO_ERR) {
                out.res = mgr_val_parse_reply(ses.scb(), obj, nullptr, &node, out.top.get());
            }
            xml_clean_node(&node);
            EXPECT_EQ(xml_walk_set_sink(outer), follow ? &sink : nullptr);
        }
        if (follow && f.finish(out.top.get())) {
            out.text = f.text;
        }
        out.begun = f.begun;
        return out;
    }
};

std::string json_entries(int count) {
    std::string doc;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        doc += std::string(i ? "," : "") + "{\"name\":\"eth" + n + "\",\"description\":\"uplink " + n +
               "\",\"enabled\":" + (i % 2 ? "true" : "false") + ",\"mtu\":1500}";
    }
    return doc;
}

std::string xml_entries(int count) {
    std::string doc;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        doc += "<interface><name>eth" + n + "</name><description>uplink " + n + "</description><enabled>" +
               (i % 2 ? "true" : "false") + "</enabled><mtu>1500</mtu></interface>";
    }
    return doc;
}

// A body of the base protocol's get output: a list of interfaces under data.
std::string json_get(int count) {
    return "{\"ietf-netconf:output\":{\"data\":{\"ietf-interfaces:interfaces\":{\"interface\":[" +
           json_entries(count) + "]}}}}";
}

std::string xml_get(int count) {
    return std::string("<output xmlns=\"") + NC +
           "\"><data><interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\">" +
           xml_entries(count) + "</interfaces></data></output>";
}

// A parent holding count simple values of one name, then one of another.
std::string json_values(int count) {
    std::string doc = R"({"ietf-netconf:output":{"data":{"m:v":{"n":[)";
    for (int i = 0; i < count; ++i) {
        doc += (i ? "," : "") + std::to_string(i);
    }
    return doc + R"(],"after":"x"}}}})";
}

std::string xml_values(int count) {
    std::string doc = std::string("<output xmlns=\"") + NC + "\"><data><v xmlns=\"urn:m\">";
    for (int i = 0; i < count; ++i) {
        doc += "<n>" + std::to_string(i) + "</n>";
    }
    return doc + "<after>x</after></v></data></output>";
}

enum class Top { kGetOutput, kExTop, kAny };

struct Case {
    const char *what;
    Top top;
    std::string json;
    std::string xml;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"a list under data, its entries' members sorted by name", Top::kGetOutput, json_get(3), xml_get(3)},
        {"many entries", Top::kGetOutput, json_get(300), xml_get(300)},
        {"empty data", Top::kGetOutput, R"({"ietf-netconf:output":{"data":{}}})",
         std::string("<output xmlns=\"") + NC + "\"><data/></output>"},
        {"nested any-data with arrays, null and numbers", Top::kGetOutput,
         R"({"ietf-netconf:output":{"data":{"m:a":{"b":{"c":{"d":"deep"}},"l":[1,2,3],"n":[null],)"
         R"("z":[{"k":"1"},{"k":"2"}],"e":{}}}}})",
         std::string("<output xmlns=\"") + NC +
             "\"><data><a xmlns=\"urn:m\"><b><c><d>deep</d></c></b><l>1</l><l>2</l><l>3</l><n/>"
             "<z><k>1</k></z><z><k>2</k></z><e/></a></data></output>"},
        {"more simple values in one parent than wait for it", Top::kGetOutput, json_values(150),
         xml_values(150)},
        {"a keyed list and leaves in schema order", Top::kExTop,
         R"({"ex:top":{"i8":1,"s":"x","entry":[{"name":"a","v":"1"},{"name":"b"}]}})",
         R"(<top xmlns="urn:ex"><i8>1</i8><s>x</s><entry><name>a</name><v>1</v></entry>)"
         R"(<entry><name>b</name></entry></top>)"},
        {"the top's children out of schema order", Top::kExTop,
         R"({"ex:top":{"entry":[{"name":"a"},{"name":"b"}],"s":"x","i8":3,"e":[null]}})",
         R"(<top xmlns="urn:ex"><entry><name>a</name></entry><entry><name>b</name></entry><s>x</s>)"
         R"(<i8>3</i8><e/></top>)"},
        {"an entry's members out of order", Top::kExTop,
         R"({"ex:top":{"entry":[{"v":"1","name":"a"},{"v":"2","name":"b"}],"i32":-5}})",
         R"(<top xmlns="urn:ex"><entry><v>1</v><name>a</name></entry><entry><v>2</v><name>b</name></entry>)"
         R"(<i32>-5</i32></top>)"},
        {"any-data of the schema", Top::kExTop,
         R"({"ex:top":{"blob":{"p":{"q":"1"},"r":["x","y"]},"s":"after"}})",
         R"(<top xmlns="urn:ex"><blob><p><q>1</q></p><r>x</r><r>y</r></blob><s>after</s></top>)"},
        {"an empty top", Top::kExTop, R"({"ex:top":{}})", R"(<top xmlns="urn:ex"/>)"},
        {"texts that are quoted, and one longer than a line's piece", Top::kExTop,
         R"({"ex:top":{"i8":-128,"i32":2147483647,"s":"two words","entry":[{"name":"it's","v":"it's here"},)"
         R"({"name":"b","v":")" +
             std::string(300, 'w') + R"("},{"name":"c","v":""}]}})",
         R"(<top xmlns="urn:ex"><i8>-128</i8><i32>2147483647</i32><s>two words</s>)"
         R"(<entry><name>it's</name><v>it's here</v></entry><entry><name>b</name><v>)" +
             std::string(300, 'w') + R"(</v></entry><entry><name>c</name><v></v></entry></top>)"},
        {"an errors body", Top::kAny,
         R"({"ietf-restconf:errors":{"error":[{"error-type":"protocol","error-tag":"invalid-value",)"
         R"("error-message":"bad"},{"error-type":"application","error-tag":"data-missing"}]}})",
         R"(<errors xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf"><error><error-type>protocol</error-type>)"
         R"(<error-tag>invalid-value</error-tag><error-message>bad</error-message></error><error>)"
         R"(<error-type>application</error-type><error-tag>data-missing</error-tag></error></errors>)"},
    };
    return all;
}

obj_template_t *top_of(const BodyStream &t, Top top, obj_template_t *get_output, obj_template_t *ex_top) {
    (void)t;
    switch (top) {
        case Top::kGetOutput:
            return get_output;
        case Top::kExTop:
            return ex_top;
        case Top::kAny:
            return qmx_get_gen_any();
    }
    return nullptr;
}

TEST_F(BodyStream, JsonTextEqualsTheWholeTreesPrint) {
    for (const Leaves leaves : {Leaves::kNone, Leaves::kByLine, Leaves::kInPieces}) {
        for (const Case &c : cases()) {
            obj_template_t *obj = top_of(*this, c.top, get_output(), ex_obj("top"));
            ASSERT_NE(obj, nullptr) << c.what;
            const Read whole = read_json(obj, c.json, false);
            ASSERT_EQ(whole.res, NO_ERR) << c.what;
            ASSERT_NE(whole.top, nullptr) << c.what;
            const std::string expected = whole_print(whole.top.get());
            const Read streamed = read_json(obj, c.json, true, &OUT, leaves);
            EXPECT_EQ(streamed.begun, 1) << c.what;
            EXPECT_EQ(streamed.res, NO_ERR) << c.what;
            EXPECT_EQ(streamed.text, expected) << c.what << " leaves " << static_cast<int>(leaves);
            if (leaves != Leaves::kInPieces) {
                EXPECT_EQ(streamed.lines, 0u) << c.what;
            }
            EXPECT_FALSE(expected.empty()) << c.what;
        }
    }
}

// An entry holding an object of plain members levels objects down.
std::string deep(int levels) {
    std::string doc;
    for (int i = 0; i < levels; ++i) {
        doc += R"({"x":)";
    }
    return doc + R"({"k":"v","j":2})" + std::string(static_cast<size_t>(levels), '}');
}

// Any-data objects of simple members below the top's children are written from the members'
// texts, without values; any other member (an object, an array, null, a name with a module,
// a name repeated) makes the values of those read before it. The text stays the whole tree's
// print, and a body that fails fails with the same status.
TEST_F(BodyStream, AnyDataObjectsOfSimpleMembersAreWrittenFromTheirTexts) {
    const std::string head = R"({"ietf-netconf:output":{"data":{"m:a":{"list":[)";
    const std::string tail = "]}}}}";
    const struct {
        const char *what;
        std::string entries;
        bool written;  // objects are written from their texts
        status_t res;  // of a whole body
        bool cut = false;
    } rows[] = {
        {"members out of name order, with blanks and apostrophes",
         R"({"z":"last","b":"two words","a":"it's so","m":-1.5,"t":true,"n":null},{"z":"x","a":""})", true,
         NO_ERR},
        {"an empty object and one of one member", R"({},{"k":"v"},{})", true, NO_ERR},
        {"entries of the names before, in another order, of other names, and one repeated",
         R"({"b":"1","a":"2"},{"b":"3","a":"4"},{"a":"5","b":"6"},{"b":"7","c":"8"},{"b":"9","a":"0"},)"
         R"({"b":"1","b":"2"},{"b":"3","a":"4"})",
         true, NO_ERR},
        {"a text longer than a line's piece", R"({"k":")" + std::string(400, 'w') + R"( w"},{"k":"v"})", true,
         NO_ERR},
        {"an object member after simple ones", R"({"b":"1","a":{"c":"2"},"d":"3"},{"b":"4"})", true, NO_ERR},
        {"an array member after simple ones", R"({"b":"1","a":["x","y"],"c":"2"},{"b":"3"})", true, NO_ERR},
        {"a null member after simple ones", R"({"b":"1","a":[null]},{"b":"2"})", true, NO_ERR},
        {"a member with a module", R"({"b":"1","m:a":"2"},{"b":"3"})", true, NO_ERR},
        {"a name repeated, which any-data keeps twice", R"({"b":"1","a":"2","b":"3"})", false, NO_ERR},
        {"a value that is no simple value", R"({"b":"1","a":1e5})", false, ERR_INVALID_VALUE},
        {"escapes in names and texts", R"({"b":"tab\there","a\u0041":"1","c":"\u00e9"},{"b":"2"})", true,
         NO_ERR},
        {"blanks and line breaks between the tokens", "{ \"b\" :\n \"1\" ,\n\t\"a\": 2 }", true, NO_ERR},
        {"a text in UTF-8", "{\"a\":\"caf\xc3\xa9\"},{\"a\":\"x\"}", true, NO_ERR},
        {"a \",\" before the \"}\"", R"({"b":"1",})", false, ERR_WRONG_TOKEN_TYPE},
        {"a text that is not UTF-8", "{\"b\":\"1\",\"a\":\"\xff\"}", false, ERR_INVALID_TOKEN},
        {"a number with a leading zero", R"({"b":"1","a":01})", false, ERR_INVALID_NUMBER},
        {"a name that is no identifier", R"({"b":"1","1a":"2"},{"b":"3"})", false, ERR_INVALID_VALUE},
        {"blanks and line breaks between entries", "{\"a\":\"1\"} ,\n {\"a\":\"2\"}\n,{\"a\":\"3\"}", true,
         NO_ERR},
        {"entries of other kinds after plain ones",
         R"({"a":"1"},{"a":"2"},"s",{"a":"3"},{},{"a":"4","b":{"c":"5"}},{"a":"6"},{"a":"7"})", true, NO_ERR},
        {"an array after plain entries", R"({"a":"1"},{"a":"2"},["x"])", true, ERR_INVALID_VALUE},
        {"a \",\" before the \"]\"", R"({"a":"1"},{"a":"2"},)", true, ERR_INVALID_VALUE},
        {"objects of plain members deeper than a line's blanks", deep(20) + "," + deep(20), true, NO_ERR},
        {"a cut body", R"({"b":"1","a":)", false, ERR_EOF_REACHED, true},
    };
    for (const auto &row : rows) {
        const std::string doc = head + row.entries + (row.cut ? "" : tail);
        const Read whole = read_json(get_output(), doc, false);
        const Read streamed = read_json(get_output(), doc, true);
        EXPECT_EQ(streamed.res, whole.res) << row.what;
        EXPECT_EQ(whole.res, row.res) << row.what;
        if (whole.res == NO_ERR) {
            ASSERT_NE(whole.top, nullptr) << row.what;
            EXPECT_EQ(streamed.text, whole_print(whole.top.get())) << row.what;
        }
        EXPECT_EQ(streamed.leaf_objects > 0, row.written) << row.what;
        EXPECT_EQ(streamed.lines > 0, row.written) << row.what;
    }
}

TEST_F(BodyStream, XmlTextEqualsTheWholeTreesPrint) {
    for (const qmx_handle_badreply_t mode : {QMX_BAD_REPLY_ERROR, QMX_BAD_REPLY_PRUNE, QMX_BAD_REPLY_ADAPT}) {
        qmx_set_handle_badreply(mode);
        for (const Case &c : cases()) {
            obj_template_t *obj = top_of(*this, c.top, get_output(), ex_obj("top"));
            ASSERT_NE(obj, nullptr) << c.what;
            const Read whole = read_xml(obj, c.xml, false);
            const std::string expected = whole_print(whole.top.get());
            const Read streamed = read_xml(obj, c.xml, true);
            EXPECT_EQ(streamed.begun, 1) << c.what;
            EXPECT_EQ(streamed.res, whole.res) << c.what << " mode " << mode;
            EXPECT_EQ(streamed.text, expected) << c.what << " mode " << mode;
        }
    }
}

// A session's printer has a file beside its print, both writing into the text, and numbers go
// through the file: the streamed text, whose leaves are handed over a line at a time, is still
// the whole tree's print.
TEST_F(BodyStream, TextWithAFileBesideThePrintEqualsTheWholeTreesPrint) {
    const stream_print_fixture::SinkFile file;
    ASSERT_NE(file.fp(), nullptr);
    const val_dump_output_t out{stream_print_fixture::print_cb, stream_print_fixture::error_cb,
                                stream_print_fixture::indent_cb, FALSE, file.fp()};
    for (const bool json : {true, false}) {
        for (const Case &c : cases()) {
            obj_template_t *obj = top_of(*this, c.top, get_output(), ex_obj("top"));
            ASSERT_NE(obj, nullptr) << c.what;
            const Read whole = json ? read_json(obj, c.json, false) : read_xml(obj, c.xml, false);
            ASSERT_EQ(whole.res, NO_ERR) << c.what << (json ? " json" : " xml");
            const std::string expected = whole_print(whole.top.get(), &out);
            const Read streamed =
                json ? read_json(obj, c.json, true, &out) : read_xml(obj, c.xml, true, &out);
            EXPECT_EQ(streamed.res, NO_ERR) << c.what << (json ? " json" : " xml");
            EXPECT_EQ(streamed.text, expected) << c.what << (json ? " json" : " xml");
        }
    }
}

// A body that fails stops the read with the same status as before; the reply then keeps its
// empty value, so no followed text is used.
TEST_F(BodyStream, AJsonBodyThatFailsStopsWithTheSameStatus) {
    const struct {
        const char *what;
        std::string json;
    } failing[] = {
        {"a value out of range", R"({"ex:top":{"i8":999,"s":"x"}})"},
        {"a leaf twice", R"({"ex:top":{"s":"x","s":"y"}})"},
        {"an unknown member deep down", R"({"ex:top":{"entry":[{"name":"a","nope":1}]}})"},
        {"a cut body", R"({"ex:top":{"entry":[{"name":"a"},{"name":)"},
        {"a list as an object", R"({"ex:top":{"entry":{"name":"a"}}})"},
        // Found as the tokens are cut, after entries that were printed and freed.
        {"a raw control character late", "{\"ex:top\":{\"entry\":[{\"name\":\"a\"},{\"name\":\"b\x01\"}]}}"},
        {"a byte that is not UTF-8 at the end",
         "{\"ex:top\":{\"entry\":[{\"name\":\"a\"}],\"s\":\"x\"}}\xff"},
    };
    for (const auto &c : failing) {
        const Read whole = read_json(ex_obj("top"), c.json, false);
        ASSERT_NE(whole.res, NO_ERR) << c.what;
        const Read streamed = read_json(ex_obj("top"), c.json, true);
        EXPECT_EQ(streamed.res, whole.res) << c.what;
    }
}

// A list entry without members is no entry: given up while followed, it leaves no text.
TEST_F(BodyStream, AnEmptyJsonEntryIsGivenUp) {
    const std::string doc = R"({"ex:top":{"entry":[{},{"name":"a"},{}],"s":"x"}})";
    const Read whole = read_json(ex_obj("top"), doc, false);
    ASSERT_EQ(whole.res, NO_ERR);
    const Read streamed = read_json(ex_obj("top"), doc, true);
    EXPECT_EQ(streamed.text, whole_print(whole.top.get()));
    EXPECT_NE(streamed.text.find("name a"), std::string::npos) << streamed.text;
}

// The errors body still holds every error under its top, for those who look at the reply.
TEST_F(BodyStream, AnErrorsBodyKeepsItsErrors) {
    const Case &errors = cases().back();
    ASSERT_EQ(errors.top, Top::kAny);
    for (const bool json : {true, false}) {
        const Read streamed = json ? read_json(qmx_get_gen_any(), errors.json, true)
                                   : read_xml(qmx_get_gen_any(), errors.xml, true);
        ASSERT_EQ(streamed.res, NO_ERR) << json;
        ASSERT_NE(streamed.top, nullptr);
        EXPECT_EQ(val_child_count(streamed.top.get()), 2u) << json;
        EXPECT_NE(streamed.text.find("error-message bad"), std::string::npos) << streamed.text;
    }
}

TEST_F(BodyStream, FinishedEntriesAreFreed) {
    for (const bool json : {true, false}) {
        const Read streamed =
            json ? read_json(get_output(), json_get(500), true) : read_xml(get_output(), xml_get(500), true);
        ASSERT_EQ(streamed.res, NO_ERR) << json;
        const Read whole = json ? read_json(get_output(), json_get(500), false)
                                : read_xml(get_output(), xml_get(500), false);
        ASSERT_EQ(streamed.text, whole_print(whole.top.get())) << json;
        val_value_t *data = val_child_first(streamed.top.get());
        ASSERT_NE(data, nullptr);
        val_value_t *interfaces = val_child_first(data);
        ASSERT_NE(interfaces, nullptr);
        val_value_t *whole_interfaces = val_child_first(val_child_first(whole.top.get()));
        ASSERT_NE(whole_interfaces, nullptr);
        // The whole tree holds every entry; the followed one only the last, the mark of its kind.
        EXPECT_EQ(val_child_count(whole_interfaces), 500u) << json;
        EXPECT_EQ(val_child_count(interfaces), 1u) << json;
        if (json) {
            // The entries after the first were written without a value of their own.
            EXPECT_EQ(streamed.like_objects, 499) << json;
        }
    }
}

// A shelf whose two boxes hold items: left the ids given, right "r0" and "r1".
std::string json_shelf(const std::vector<std::string> &left) {
    std::string doc = R"({"ex:shelf":{"left":{"item":[)";
    for (size_t i = 0; i < left.size(); ++i) {
        doc += (i ? "," : "") + std::string(R"({"id":")") + left[i] + R"(","note":"n"})";
    }
    return doc + R"(]},"right":{"item":[{"id":"r0"},{"id":"r1"}]}}})";
}

std::string xml_shelf(const std::vector<std::string> &left) {
    std::string doc = R"(<shelf xmlns="urn:ex"><left>)";
    for (const std::string &id : left) {
        doc += "<item><id>" + id + "</id><note>n</note></item>";
    }
    return doc + "</left><right><item><id>r0</id></item><item><id>r1</id></item></right></shelf>";
}

std::vector<std::string> numbered(const char *prefix, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(prefix + std::to_string(i));
    }
    return ids;
}

class ThreadedBodyStream : public BodyStream {
protected:
    ThreadedBodyStream() { threaded_ = TRUE; }
};

// Entries of a list below the top's children are freed once written; a later entry with the
// keys of a freed one is still refused, as the whole tree refuses it, and keys of another
// parent's list never count.
TEST_F(ThreadedBodyStream, AnEntryWithTheKeysOfAFreedOneIsRefused) {
    std::vector<std::string> again = numbered("a", 200);
    again.push_back("a7");
    std::vector<std::string> last = numbered("a", 3);
    last.push_back("a2");
    std::vector<std::string> crossed = numbered("r", 5);
    const std::string long_prefix(150, 'k');
    std::vector<std::string> long_keys = numbered(long_prefix.c_str(), 40);
    long_keys.push_back(long_keys[3]);
    const struct {
        const char *what;
        std::vector<std::string> left;
        status_t res;
    } rows[] = {
        {"distinct keys", numbered("a", 200), NO_ERR},
        {"keys of an entry long freed", again, ERR_DUPLICATE_ENTRY},
        {"keys of the entry still held", last, ERR_DUPLICATE_ENTRY},
        {"keys the other box holds too", crossed, NO_ERR},
        {"long keys of an entry long freed", long_keys, ERR_DUPLICATE_ENTRY},
    };
    obj_template_t *shelf = ex_obj("shelf");
    ASSERT_NE(shelf, nullptr);
    for (const bool json : {true, false}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(json ? "json" : "xml");
            const std::string doc = json ? json_shelf(row.left) : xml_shelf(row.left);
            const Read whole = json ? read_json(shelf, doc, false) : read_xml(shelf, doc, false);
            const Read streamed = json ? read_json(shelf, doc, true) : read_xml(shelf, doc, true);
            EXPECT_EQ(whole.res, row.res) << row.what;
            EXPECT_EQ(streamed.res, row.res) << row.what;
            if (row.res == NO_ERR && whole.top && streamed.top) {
                EXPECT_EQ(streamed.text, whole_print(whole.top.get())) << row.what;
                // Only the last item stays in the followed tree: the others were freed.
                val_value_t *left = val_child_first(streamed.top.get());
                ASSERT_NE(left, nullptr) << row.what;
                EXPECT_EQ(val_child_count(left), 1u) << row.what;
            }
        }
    }
}

// A read with "@" annotations is not followed: they name members read before them.
TEST_F(BodyStream, AnnotatedJsonIsReadWhole) {
    const bool saved = qmx_get_with_json_metadata() != 0;
    qmx_set_with_json_metadata(TRUE);
    const Read streamed = read_json(ex_obj("top"), R"({"ex:top":{"s":"x","@s":{"ex:m":"1"}}})", true);
    qmx_set_with_json_metadata(saved ? TRUE : FALSE);
    EXPECT_EQ(streamed.begun, 0);
    EXPECT_TRUE(streamed.text.empty());
}

}  // namespace
