// A reply's plain text written while the reply is parsed (val_dump_stream_* following the
// walk through xml_walk_set_sink) against the print of the finished tree: the same bytes for
// every shape of data, under each bad-reply setting, and the finished parts freed.

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "mgr/stream_print_fixture.h"
#include "mgr_parse_fixture.h"
#include "val_child.h"
#include "val_dump.h"
#include "xml_walk.h"

namespace {

using mgr_parse_fixture::NC;
using mgr_parse_fixture::Parsed;
using mgr_parse_fixture::TextSession;
using mgr_parse_fixture::ValPtr;
using stream_print_fixture::OUT;
using stream_print_fixture::sink_text;
using stream_print_fixture::whole_print;

// The follower of one walk: the stream's calls, counted.
struct Follower {
    std::string text;
    // Set by parse_streamed before the walk starts and freed there after the text is copied out;
    // Follower has no destructor that would release it.
    val_dump_stream_t *stream = nullptr;
    // Counts begin calls so a test can tell that one walk opened the stream exactly once, rather
    // than not at all or again for a nested value.
    int begun = 0;

    static size_t length(void *cookie) { return static_cast<Follower *>(cookie)->text.size(); }
    // Cuts the text back to its first `from` bytes, handing over the removed part when a tail is
    // wanted. With "abcdef" and from 4, tail becomes "ef" and the text "abcd"; a null tail just
    // drops the bytes. `from` must not exceed the current length: assign would throw, and resize
    // would pad the text with NUL bytes.
    static void take_tail(void *cookie, size_t from, std::string *tail) {
        std::string &t = static_cast<Follower *>(cookie)->text;
        if (tail) {
            tail->assign(t, from);
        }
        t.resize(from);
    }
    // Returns true for whatever top value it is given, so the follower itself never declines a
    // walk.
    static bool begin(void *cookie, val_value_t *top, const xml_node_t *) {
        auto *self = static_cast<Follower *>(cookie);
        ++self->begun;
        val_dump_stream_begin(self->stream, top);
        return true;
    }
    static void enter(void *cookie, val_value_t *child) {
        val_dump_stream_enter(static_cast<Follower *>(cookie)->stream, child);
    }
    // Points the shared sink_text at this follower's string only while the stream may print, then
    // clears it, so output from elsewhere cannot land in this text. begin and enter leave
    // sink_text alone.
    static void added(void *cookie, val_value_t *parent, val_value_t *child) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        val_dump_stream_added(self->stream, parent, child);
        sink_text = nullptr;
    }
    // A dropped child also needs sink_text set, since the stream may write while handling it. The
    // parent is not passed on.
    static void dropped(void *cookie, val_value_t *, val_value_t *child) {
        auto *self = static_cast<Follower *>(cookie);
        sink_text = &self->text;
        val_dump_stream_dropped(self->stream, child);
        sink_text = nullptr;
    }
};

class ReplyStream : public mgr_parse_fixture::MgrParse {
protected:
    // The reply parsed with the stream following it, and its text finished from the tree left.
    struct Streamed {
        Parsed parsed;
        std::string text;
        // Copied from the Follower, which is local to parse_streamed and gone by the time a test
        // looks.
        int begun = 0;
    };

    // Runs in a fixed order: create the stream, install the sink, parse, restore the sink, finish
    // the text from the remaining tree, copy the results, free the stream. The stream holds
    // pointers into locals of this function, so it must not outlive the call.
    Streamed parse_streamed(const std::string &doc) const {
        Follower f;
        const val_dump_text_t text{&f, Follower::length, Follower::take_tail, nullptr, nullptr, nullptr};
        f.stream = val_dump_stream_new(2, QMX_DISPLAY_MODE_PLAIN, LOG_DEBUG_INFO, &OUT, &text);
        EXPECT_NE(f.stream, nullptr);
        Streamed out;
        {
            TextSession ses(doc, true);
            // Lives in this inner block together with the session it names, so it has to be
            // uninstalled before the block closes.
            const xml_walk_sink_t sink{
                ses.scb(), &f, Follower::begin, Follower::enter, Follower::added, Follower::dropped};
            const xml_walk_sink_t *outer = xml_walk_set_sink(&sink);
            xml_node_t node;
            xml_init_node(&node);
            // Allocated before the first read, so a tree exists for val_dump_stream_finish even
            // when that read fails and the parse is skipped.
            out.parsed.val.reset(val_new_value());
            out.parsed.res = ses.first_node(&node);
            if (out.parsed.res == NO_ERR) {
                out.parsed.res =
                    mgr_val_parse_reply(ses.scb(), reply_obj(), nullptr, &node, out.parsed.val.get());
            }
            xml_clean_node(&node);
            // Putting the earlier sink back returns the one being replaced; getting ours proves
            // that nothing during the parse left another installed.
            EXPECT_EQ(xml_walk_set_sink(outer), &sink);
        }
        // The callbacks cleared sink_text after their last call, so it is set again for whatever
        // finish still has to print.
        sink_text = &f.text;
        EXPECT_TRUE(val_dump_stream_finish(f.stream, out.parsed.val.get()));
        sink_text = nullptr;
        out.text = f.text;
        out.begun = f.begun;
        val_dump_stream_free(f.stream);
        return out;
    }
};

// Builds sibling list entries with distinct names and alternating values: entries(3) gives e0
// false, e1 true, e2 false.
std::string entries(int count) {
    std::string doc;
    for (int i = 0; i < count; ++i) {
        doc += "<if><name>e" + std::to_string(i) + "</name><up>" + (i % 2 ? "true" : "false") + "</up></if>";
    }
    return doc;
}

struct Case {
    const char *what;
    std::string content;
};

// Built once on first use and kept for the whole run, so the returned reference stays valid and
// the 200-entry document is not rebuilt for each mode.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"keyed list in a container", R"(<data><top xmlns="urn:ex"><entry><name>a</name><v>1</v></entry>)"
                                      R"(<entry><name>b</name></entry><s>x</s></top></data>)"},
        {"out of schema order", R"(<data><top xmlns="urn:ex"><s>x</s><e/><i8>3</i8><s>y</s></top></data>)"},
        {"namespaces, attributes, deep nesting",
         R"(<data><a xmlns="urn:u1" xmlns:p="urn:u2" p:at="1"><b><c><d><e>deep</e></d></c></b>)"
         R"(<p:f q="2"/><b>again</b></a><z xmlns="urn:u3"/></data>)"},
        {"names that come back",
         R"(<data><x xmlns="urn:u"><a>1</a><b><c>2</c></b><a>3</a><b>4</b></x></data>)"},
        {"mixed text", R"(<data><m xmlns="urn:u">text<k>1</k>tail<k>2</k></m></data>)"},
        {"empty elements", R"(<data><n xmlns="urn:u"><o/><p></p><q> </q></n></data>)"},
        {"a leaf that fails",
         R"(<data><top xmlns="urn:ex"><i8>999</i8><s>ok</s></top><w xmlns="urn:u">1</w></data>)"},
        {"a failure deep down",
         R"(<data><v xmlns="urn:u"><top xmlns="urn:ex"><i8>x</i8></top><k>1</k></v></data>)"},
        {"an error reply", R"(<rpc-error><error-type>rpc</error-type><error-tag>bad</error-tag>)"
                           R"(<error-info><p xmlns="urn:u">1</p></error-info></rpc-error>)"},
        {"root data sorted by name",
         R"(<data><zz xmlns="urn:u"><k>1</k></zz><aa xmlns="urn:u"><k>2</k></aa></data>)"},
        {"ok", "<ok/>"},
        {"empty data", "<data/>"},
        {"many entries", "<data><ifs xmlns=\"urn:u\">" + entries(200) + "</ifs></data>"},
    };
    return all;
}

TEST_F(ReplyStream, TextEqualsTheWholeTreesPrint) {
    for (const qmx_handle_badreply_t mode : {QMX_BAD_REPLY_ERROR, QMX_BAD_REPLY_PRUNE, QMX_BAD_REPLY_ADAPT}) {
        // Set before either parse, so the whole tree and the streamed one are handled under the
        // same setting.
        qmx_set_handle_badreply(mode);
        for (const Case &c : cases()) {
            const std::string doc = reply(c.content);
            const Parsed whole = parse_reply(nullptr, doc, true);
            ASSERT_NE(whole.val, nullptr);
            const std::string expected = whole_print(whole.val.get());
            const Streamed streamed = parse_streamed(doc);
            EXPECT_EQ(streamed.begun, 1) << c.what;
            // Failing replies are compared too: the result code must match the plain parse,
            // whether that is success or an error.
            EXPECT_EQ(streamed.parsed.res, whole.res) << c.what << " mode " << mode;
            EXPECT_EQ(streamed.text, expected) << c.what << " mode " << mode;
            // Guards against a hollow match, since two empty strings would also compare equal.
            EXPECT_NE(expected.find("rpc-reply"), std::string::npos) << c.what;
        }
    }
}

TEST_F(ReplyStream, FinishedEntriesAreFreed) {
    const std::string doc = reply("<data><ifs xmlns=\"urn:u\">" + entries(500) + "</ifs></data>");
    const Parsed whole = parse_reply(nullptr, doc, true);
    const Streamed streamed = parse_streamed(doc);
    // Checked first and fatally, because a small tree proves nothing unless the text of all 500
    // entries came out.
    ASSERT_EQ(streamed.text, whole_print(whole.val.get()));
    // Walks down from the reply to data and then to ifs, the parent of the entries, stopping at a
    // null before it is used.
    val_value_t *data = val_child_first(streamed.parsed.val.get());
    ASSERT_NE(data, nullptr);
    val_value_t *ifs = val_child_first(data);
    ASSERT_NE(ifs, nullptr);
    // The whole tree holds every entry; the streamed one only the last, the mark of its kind.
    EXPECT_EQ(val_child_count(val_child_first(val_child_first(whole.val.get()))), 500u);
    // Of 500 entries, 499 must be gone from the tree although their text was compared above.
    EXPECT_EQ(val_child_count(ifs), 1u);
    // The reply's own children stay for those who look at it (an error reply's rpc-error).
    EXPECT_EQ(val_child_count(streamed.parsed.val.get()), 1u);
}

TEST_F(ReplyStream, AStreamThatFollowedNothingLeavesThePrintToTheCaller) {
    std::string text;
    Follower f;
    const val_dump_text_t t{&f, Follower::length, Follower::take_tail, nullptr, nullptr, nullptr};
    // Creation yields null for a display mode other than plain, here XML, and likewise for a
    // missing output function below.
    EXPECT_EQ(val_dump_stream_new(2, QMX_DISPLAY_MODE_XML, LOG_DEBUG_INFO, &OUT, &t), nullptr);
    EXPECT_EQ(val_dump_stream_new(2, QMX_DISPLAY_MODE_PLAIN, LOG_DEBUG_INFO, nullptr, &t), nullptr);
    val_dump_stream_t *s = val_dump_stream_new(2, QMX_DISPLAY_MODE_PLAIN, LOG_DEBUG_INFO, &OUT, &t);
    ASSERT_NE(s, nullptr);
    const ValPtr v(val_new_value());
    // No begin call came before this, so finish reports false and writes nothing; a caller can
    // then print the tree itself without doubling any text.
    EXPECT_FALSE(val_dump_stream_finish(s, v.get()));
    EXPECT_TRUE(f.text.empty());
    val_dump_stream_free(s);
}

}  // namespace
