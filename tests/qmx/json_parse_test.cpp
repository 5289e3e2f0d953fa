// JSON text into value trees: the accepted shapes, values by type, unknown members, annotations,
// untrusted nesting depth, trailing tokens, files, the failure log lines and out-of-memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "def_reg.h"
#include "json_parse.h"
#include "json_wr.h"
#include "log.h"
#include "obj.h"
#include "obj_child.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "ses.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "xml_msg.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using tesk_test::S;
using tesk_test::X;

using val_build::QueueGuard;

// The children of a value as "name=text" (simple) or "name{n}" (complex, n children), blank
// separated, annotations as "@name=text" after their node.
std::string summary(const val_value_t *val) {
    // Children are visited in sibling order, so the result pins order as well as content. A value
    // without children yields an empty string.
    std::string out;
    for (val_value_t *ch = val_child_first(val); ch; ch = val_child_next(ch)) {
        // The separator goes in front, and out is empty only before the first child, so the text
        // never starts or ends with a blank.
        out += out.empty() ? "" : " ";
        out += S(ch->name);
        // A complex child shows only its child count: {"name":"a","v":"1"} under entry becomes
        // entry{2}. Wrong content one level further down does not show here; tree() below descends
        // the whole way.
        if (val_btype_is_complex(ch->btyp)) {
            out += "{" + std::to_string(val_child_count(ch)) + "}";
        } else {
            // The rendered text is a fresh buffer that belongs to this function, so it is copied
            // into out and then released. A null result prints as "?" and makes the comparison
            // fail instead of the test crash.
            xmlChar *text = val_make_sprintf_string(ch);
            out += "=" + (text ? S(text) : std::string("?"));
            qmx_mem_free(text);
        }
        // An annotation is read straight from its string member, without rendering, so this suits
        // annotations that hold strings. An empty one prints as "@a=".
        for (val_value_t *m = val_get_first_meta(ch); m; m = val_get_next_meta(m)) {
            out += " @" + S(m->name) + "=" + S(m->v.str);
        }
    }
    return out;
}

class JsonParseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The level is global to the process. It is saved before anything can fail, because gtest
        // runs TearDown even after a fatal failure in SetUp.
        saved_level_ = log_get_log_level();
        log_set_log_level(LOG_DEBUG_NONE);
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        // The registration fills ex_id_, which the module takes as its nsid below, so names
        // qualified with "ex" resolve to the id that the schema nodes carry.
        ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("ex"), X("ex"), nullptr, &ex_id_), NO_ERR);
        mod_ = schema_.module("ex", "ex");
        mod_->nsid = ex_id_;
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        schema_.leaf("i", top_, QMX_BT_INT32);
        schema_.leaf("l", top_, QMX_BT_INT64);
        schema_.leaf("b", top_, QMX_BT_BOOLEAN);
        schema_.leaf("s", top_);
        schema_.leaf("e", top_, QMX_BT_EMPTY);
        // The flag sits on the schema node, not on the value, so it governs whatever text is read
        // for this leaf.
        schema_.leaf("pw", top_)->flags |= OBJ_FL_PASSWORD;
        schema_.leaflist("ll", top_);
        schema_.leaf("ii", top_, QMX_BT_INSTANCE_ID);
        schema_.leaf("xp", top_)->flags |= OBJ_FL_XPATH;
        // Kept in a member because some tests pass the list itself to parse() as the expected top
        // object.
        list_ = schema_.make(OBJ_KIND_LIST, "entry", top_);
        obj_build::Schema::key(list_, schema_.leaf("name", list_));
        schema_.leaf("v", list_);
        obj_build::set_generic_stand_ins(schema_);
        // The node gets no child definitions, so whatever is read below it has no schema to be
        // checked against.
        schema_.make(OBJ_KIND_ANYDATA, "data", top_);
    }
    void TearDown() override {
        obj_build::clear_generic_stand_ins();
        typ_unload_basetypes();
        tesk_test::stop_registries();
        log_set_log_level(saved_level_);
    }
    // Reads through the entry point that does not allow top-level members. Without an object
    // argument the text has to be an ex:top value. The caller's queue receives what was built, and
    // after a failed read it can hold a partial value.
    status_t parse(const std::string &text, QueueGuard &q, obj_template_t *obj = nullptr) {
        return json_parse_buffer_notop(X(text.c_str()), obj ? obj : top_, &q.q);
    }

    // Declared ahead of schema_ on purpose: members are destroyed in reverse order, so the balance
    // is closed only after the schema has gone.
    tesk_test::AllocBalance balance_;
    log_debug_t saved_level_ = LOG_DEBUG_NONE;
    obj_build::Schema schema_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
    obj_template_t *list_ = nullptr;
    xmlns_id_t ex_id_ = 0;
};

// Every verdict with what the top value holds afterwards (empty when nothing is checked).
TEST_F(JsonParseTest, Verdicts) {
    // The numbers sit on type limits. 2147483648 is one above the int32 maximum, and
    // 9007199254740993 is 2^53 + 1, the first positive integer that a double cannot hold; as an
    // int64 it is accepted only in quotes. Array cases show that entries become siblings under the
    // parent with no node for the array, that {} inside an array vanishes, and that [] still
    // leaves one empty entry.
    struct Case {
        const char *name;
        std::string text;
        status_t res;
        // Null for refused texts: the loop compares children only when NO_ERR is expected.
        const char *children;
    } cases[] = {
        {"qualified top", R"({"ex:top":{"i":5}})", NO_ERR, "i=5"},
        {"unqualified top", R"({"top":{"i":5}})", ERR_WRONG_VALUE, nullptr},
        {"top of another module", R"({"other:top":{"i":5}})", ERR_WRONG_VALUE, nullptr},
        {"top of another name", R"({"ex:box":{}})", ERR_WRONG_VALUE, nullptr},
        {"leading zero", R"({"ex:top":{"i":010}})", ERR_INVALID_NUMBER, nullptr},
        {"hexadecimal text", R"({"ex:top":{"i":"0x10"}})", ERR_INVALID_VALUE, nullptr},
        {"bare hexadecimal", R"({"ex:top":{"i":0x10}})", ERR_INVALID_NUMBER, nullptr},
        {"exponent", R"({"ex:top":{"i":1e3}})", ERR_INVALID_VALUE, nullptr},
        {"int32 as text", R"({"ex:top":{"i":"7"}})", ERR_INVALID_VALUE, nullptr},
        {"int64 bare", R"({"ex:top":{"l":9007199254740993}})", ERR_INVALID_VALUE, nullptr},
        {"int64 quoted", R"({"ex:top":{"l":"-9007199254740993"}})", NO_ERR, "l=-9007199254740993"},
        {"int32 out of range", R"({"ex:top":{"i":2147483648}})", ERR_VALUE_NOT_IN_RANGE, nullptr},
        {"boolean bare", R"({"ex:top":{"b":true}})", NO_ERR, "b=true"},
        {"boolean quoted", R"({"ex:top":{"b":"true"}})", ERR_INVALID_VALUE, nullptr},
        {"empty null", R"({"ex:top":{"e":null}})", NO_ERR, "e=<e/>"},
        {"empty [null]", R"({"ex:top":{"e":[null]}})", NO_ERR, "e=<e/>"},
        {"empty text", R"({"ex:top":{"e":""}})", ERR_INVALID_VALUE, nullptr},
        {"unknown member", R"({"ex:top":{"zz":1}})", ERR_UNKNOWN_OBJECT, nullptr},
        {"object for a leaf", R"({"ex:top":{"s":{}}})", ERR_INVALID_VALUE, nullptr},
        {"list entries", R"({"ex:top":{"entry":[{"name":"a","v":"1"},{"name":"b"}]}})", NO_ERR,
         "entry{2} entry{1}"},
        {"empty list entry dropped", R"({"ex:top":{"entry":[{},{"name":"b"}]}})", NO_ERR, "entry{1}"},
        {"[] one empty value", R"({"ex:top":{"entry":[]}})", NO_ERR, "entry{0}"},
        {"array in array", R"({"ex:top":{"ll":[["a"]]}})", ERR_INVALID_VALUE, nullptr},
        {"leaf-list", R"({"ex:top":{"ll":["a","b"]}})", NO_ERR, "ll=a ll=b"},
        {"trailing tokens", R"({"ex:top":{"i":1}} 5)", ERR_EXTRA_NODE, nullptr},
        {"missing close", R"({"ex:top":{"i":1})", ERR_EOF_REACHED, nullptr},
        {"bad separator", R"({"ex:top":{"i":1 "s":"x"}})", ERR_WRONG_TOKEN_TYPE, nullptr},
        {"top not an object", R"("top")", ERR_WRONG_TOKEN_TYPE, nullptr},
        {"U+0000 in a string", R"({"ex:top":{"s":"a\u0000b"}})", ERR_INVALID_VALUE, nullptr},
        {"annotation member off", R"({"ex:top":{"s":"x","@s":{"ex:a":"1"}}})", ERR_INVALID_VALUE, nullptr},
        {"empty member name", R"({"ex:top":{"":1}})", ERR_INVALID_VALUE, nullptr},
        {"anydata content", R"({"ex:top":{"data":{"a":"1","b":[null],"c":{"d":2}}}})", NO_ERR, "data{3}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue per case, so the count of one below cannot include values left by an earlier
        // case.
        QueueGuard q;
        EXPECT_EQ(parse(c.text, q), c.res);
        if (c.res == NO_ERR) {
            ASSERT_EQ(dlq_count(&q.q), 1u);
            EXPECT_EQ(summary(q.first()), c.children);
        }
    }
}

// A path that names no loaded module is refused; its text stays for the error report.
TEST_F(JsonParseTest, InstanceIdentifierOfNoModuleRefused) {
    QueueGuard q;
    ASSERT_EQ(parse(R"({"ex:top":{"ii":"/nowhere:box/leaf"}})", q), ERR_UNDEFINED_PREFIX);
    // The read failed, yet the top value is still in the queue. The leaf is looked up through it
    // to show that the refused path was stored before the module lookup gave its verdict.
    val_value_t *ii = val_find_child(q.first(), nullptr, X("ii"));
    ASSERT_NE(ii, nullptr);
    EXPECT_EQ(S(ii->v.str), "/nowhere:box/leaf");
}

// A notification arrives under the RESTCONF or notification module name; only messages that
// allow top-level members accept the rename.
TEST_F(JsonParseTest, NotificationModuleRename) {
    // A second module with its own container. It is passed as the expected object, so neither top_
    // nor the ex module takes part in this test.
    qmx_module_t *notif_mod = schema_.module("notifications", "ncEvent");
    obj_template_t *notif = schema_.make(OBJ_KIND_CONTAINER, "notification", nullptr, notif_mod);
    schema_.leaf("eventTime", notif);
    for (const char *modname : {"ietf-restconf", "ietf-notification"}) {
        SCOPED_TRACE(modname);
        // Builds, for example, {"ietf-restconf:notification":{"eventTime":"now"}}: the prefix
        // differs from the schema's module name, while the local name matches.
        const std::string text = std::string(R"({")") + modname + R"(:notification":{"eventTime":"now"}})";
        QueueGuard top;
        EXPECT_EQ(json_parse_buffer_top(X(text.c_str()), notif, &top.q), NO_ERR);
        QueueGuard notop;
        // Same text and same object as the call before, so the differing verdict comes from the
        // entry point alone.
        EXPECT_EQ(json_parse_buffer_notop(X(text.c_str()), notif, &notop.q), ERR_WRONG_VALUE);
    }
    // Even the entry point for top-level members accepts only particular module names; "other" is
    // refused there too.
    QueueGuard other;
    EXPECT_EQ(json_parse_buffer_top(X(R"({"other:notification":{}})"), notif, &other.q), ERR_WRONG_VALUE);
}

// An XPath string is evaluated once over the tree being read; one that cannot be evaluated
// is refused.
TEST_F(JsonParseTest, XpathStringEvaluatedOnce) {
    QueueGuard good;
    // From the xp leaf, "../s" climbs to top and finds the s leaf beside it, so the expression has
    // a real node to count.
    ASSERT_EQ(parse(R"({"ex:top":{"s":"x","xp":"count(../s) = 1"}})", good), NO_ERR);
    val_value_t *xp = val_find_child(good.first(), nullptr, X("xp"));
    ASSERT_NE(xp, nullptr);
    // Checked by itself with an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(val_extra(xp), nullptr);
    EXPECT_NE(val_extra(xp)->xpathpcb, nullptr) << "the parsed expression stays with the value";
    QueueGuard bad;
    // "count(" ends inside the call. Only failure is required, not one particular status.
    EXPECT_NE(parse(R"({"ex:top":{"xp":"count(("}})", bad), NO_ERR);
}

// A chain handed to json_parse_text is read only once its text passed the JSON check, cut
// here or before; a chain whose text is gone is refused. Lenient texts the tokenizer would cut
// (single quotes, a '+', a raw tab in a string, a bare word) never reach the reader.
TEST_F(JsonParseTest, TextEntryPointChecksTheChainsText) {
    // How the chain reaches the reader: UNCUT holds the text but no tokens, CUT has been through
    // tk_tokenize_input, CALLBACK is fed by a function instead of a buffer, and XPATH comes from
    // the XPath tokenizer.
    enum Setup { UNCUT, CUT, CALLBACK, XPATH };
    struct Case {
        const char *name;
        Setup setup;
        const char *text;
        status_t res;
    } cases[] = {
        {"uncut", UNCUT, R"({"ex:top":{"i":5}})", NO_ERR},
        {"cut", CUT, R"({"ex:top":{"i":5}})", NO_ERR},
        {"uncut single quotes", UNCUT, R"({"ex:top":{"s":'x'}})", ERR_INVALID_TOKEN},
        {"cut single quotes", CUT, R"({"ex:top":{"s":'x'}})", ERR_INVALID_TOKEN},
        {"cut plus sign", CUT, R"({"ex:top":{"i":+5}})", ERR_INVALID_NUMBER},
        {"cut raw tab", CUT, "{\"ex:top\":{\"s\":\"a\tb\"}}", ERR_INVALID_TOKEN},
        {"cut bare word", CUT, R"({"ex:top":{"s":x}})", ERR_INVALID_VALUE},
        {"callback chain", CALLBACK, R"({"ex:top":{"i":5}})", ERR_OPERATION_NOT_SUPPORTED},
        {"chain of another source", XPATH, R"({"ex:top":{"i":5}})", ERR_OPERATION_NOT_SUPPORTED},
    };
    // Delivers an empty buffer and reports the end at once. The CALLBACK case expects the chain to
    // be refused for its kind, so no real input is needed. Having no captures, the lambda converts
    // to a plain function pointer.
    auto no_more = [](xmlChar *buff, uint32_t, void *) -> status_t {
        buff[0] = 0;
        return ERR_EOF_REACHED;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ses_scb_t *scb = ses_new_internal_scb();
        ASSERT_NE(scb, nullptr);
        xml_msg_hdr_t msg;
        xml_msg_init_hdr(&msg);
        // Holds the verdict of the preparation only. It stays NO_ERR where nothing is cut
        // beforehand, which keeps a tokenizer failure apart from a refusal by json_parse_text.
        status_t res = NO_ERR;
        if (c.setup == XPATH) {
            msg.tkc = tk_tokenize_xpath_string(nullptr, X(c.text), 1, 1, &res);
        } else {
            msg.tkc = tk_new_chain();
            ASSERT_NE(msg.tkc, nullptr);
            if (c.setup == CALLBACK) {
                tk_setup_chain_json_buffs(msg.tkc, no_more, nullptr);
            } else {
                tk_setup_chain_json_buffer(msg.tkc, X(c.text));
            }
            if (c.setup == CUT) {
                // Has to succeed even for the lenient texts such as 'x' or +5. The case is about
                // the reader turning down a chain that was already cut, so an error here is
                // reported as a test failure further down.
                res = tk_tokenize_input(msg.tkc, nullptr);
            }
        }
        QueueGuard q;
        if (res == NO_ERR) {
            EXPECT_EQ(json_parse_text(scb, &msg, top_, &q.q), c.res);
            if (c.res == NO_ERR) {
                ASSERT_EQ(dlq_count(&q.q), 1u);
                EXPECT_EQ(summary(q.first()), "i=5");
            }
        } else {
            ADD_FAILURE() << "the tokenizer refused the text itself (" << res << ")";
        }
        // A refused chain must leave no value at all, unlike a schema error halfway through a
        // read, which keeps the partial value.
        EXPECT_TRUE(dlq_isEmpty(&q.q) || c.res == NO_ERR);
        xml_msg_clean_hdr(&msg);
        ses_free_scb(scb);
    }
}

// The whole tree under a value, for comparing two reads of one text.
std::string tree(const val_value_t *val) {
    // Recurses through every level and closes each child with ";", so {"ex:top":{"i":5}} gives
    // top{i=5;}. Annotations follow the node they belong to, after the closing brace of a complex
    // one.
    std::string out = S(val->name);
    if (!val_btype_is_complex(val->btyp)) {
        xmlChar *text = val_make_sprintf_string(val);
        out += "=" + (text ? S(text) : std::string("?"));
        qmx_mem_free(text);
    } else {
        out += "{";
        for (val_value_t *ch = val_child_first(val); ch; ch = val_child_next(ch)) {
            out += tree(ch) + ";";
        }
        out += "}";
    }
    for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
        out += " @" + S(m->name) + "=" + S(m->v.str);
    }
    return out;
}

// A text read through the lexer (a chain not cut yet) and through a chain the tokenizer cut
// first: the same verdict, the same tree and the same place in the fault's line. Long strings
// and numbers outgrow the lexer's first buffers, escapes shrink a value, line feeds move the
// place, and a body of many members runs the token ring round many times.
TEST_F(JsonParseTest, LexedAndCutChainsAgree) {
    const std::string long_text(5000, 'x');
    // Opens four levels: the document, ex:top, data and the array a. The "]}}}" after the loop
    // closes them again.
    std::string many = R"({"ex:top":{"data":{"a":[)";
    for (int i = 0; i < 300; i++) {
        // The comma stands before every entry but the first. Entry 0 is
        // {"n":0,"t":"v0","e":[null]}, and the changing numbers make a lost or repeated token
        // visible in the tree.
        many += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + R"(,"t":"v)" +
                std::to_string(i) + R"(","e":[null]})";
    }
    many += "]}}}";
    struct Case {
        const char *name;
        std::string text;
        status_t res;
    } cases[] = {
        {"leaves", R"({"ex:top":{"i":-5,"l":"12","b":true,"s":"a b","e":[null]}})", NO_ERR},
        {"escapes", R"({"ex:top":{"s":"q\"b\\s\/n\nt\tu\u00e9\ud83d\ude00"}})", NO_ERR},
        {"long string", R"({"ex:top":{"s":")" + long_text + R"("}})", NO_ERR},
        {"long escaped string", R"({"ex:top":{"s":")" + long_text + R"(\n)" + long_text + R"("}})", NO_ERR},
        {"long member name", R"({"ex:top":{")" + long_text + R"(":1}})", ERR_UNKNOWN_OBJECT},
        {"twenty digits", R"({"ex:top":{"l":12345678901234567890}})", ERR_INVALID_VALUE},
        {"twenty-one digits", R"({"ex:top":{"l":123456789012345678901}})", ERR_INVALID_VALUE},
        {"real", R"({"ex:top":{"s":1.5}})", ERR_INVALID_VALUE},
        {"exponent", R"({"ex:top":{"i":1e+5}})", ERR_INVALID_VALUE},
        {"list and leaf-list", R"({"ex:top":{"entry":[{"name":"a","v":"1"},{"name":"b"}],"ll":["x","y"]}})",
         NO_ERR},
        {"anydata", R"({"ex:top":{"data":{"a":{"b":[1,"two",true,null],"e":[null]},"c":{}}}})", NO_ERR},
        {"many entries", many, NO_ERR},
        {"line feeds", "{\n  \"ex:top\": {\n\t\"i\": 5,\n  \"b\": 7\n }\n}\n", ERR_INVALID_VALUE},
        {"unqualified top on line 3", "\n\n  {\"top\":{}}", ERR_WRONG_VALUE},
        {"list as object", "{\"ex:top\":{\n \"entry\":{\"name\":\"a\"}}}", ERR_WRONG_TOKEN_TYPE},
        {"duplicate leaf", "{\"ex:top\":{\"i\":1,\n   \"i\":2}}", ERR_DUPLICATE_ENTRY},
        {"not an object", "[1]", ERR_WRONG_TOKEN_TYPE},
        {"unclosed", R"({"ex:top":{"i":5})", ERR_EOF_REACHED},
        {"trailing token", R"({"ex:top":{"i":5}} 7)", ERR_EXTRA_NODE},
        {"empty", " ", ERR_WRONG_TOKEN_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 is the run read through the lexer, index 1 the run over the chain cut
        // beforehand.
        std::string verdict[2];
        std::string lines[2];
        for (int cut = 0; cut < 2; cut++) {
            ses_scb_t *scb = ses_new_internal_scb();
            ASSERT_NE(scb, nullptr);
            xml_msg_hdr_t msg;
            xml_msg_init_hdr(&msg);
            msg.tkc = tk_new_chain();
            ASSERT_NE(msg.tkc, nullptr);
            tk_setup_chain_json_buffer(msg.tkc, X(c.text.c_str()));
            // Both runs have to start from the same place, since the log texts are compared whole,
            // positions included.
            msg.tkc->linenum = 1;
            msg.tkc->linepos = 1;
            // Only the second run cuts the chain. In the first the expression is NO_ERR itself, so
            // the assertion holds without touching the chain.
            ASSERT_EQ(cut ? tk_tokenize_input(msg.tkc, nullptr) : NO_ERR, NO_ERR);
            // Opened after the cut, so the capture holds what the reader logs and nothing from the
            // tokenizer, which runs in only one of the two passes.
            tesk_test::LogCapture log(LOG_DEBUG_ERROR);
            QueueGuard q;
            const status_t res = json_parse_text(scb, &msg, top_, &q.q);
            EXPECT_EQ(res, c.res);
            // Checked for the lexed run only; tokens in a chain that was cut first are no fault.
            EXPECT_TRUE(cut || dlq_isEmpty(&msg.tkc->tkQ)) << "the lexer leaves the chain empty";
            // The status leads, followed by the tree of each value in the queue. Partial trees of
            // refused texts are compared too, so both ways must stop at the same point.
            verdict[cut] = std::to_string(res) + ":";
            for (val_value_t *v = q.first(); v; v = dlq_nextRec(v)) {
                verdict[cut] += tree(v);
            }
            lines[cut] = log.text();
            xml_msg_clean_hdr(&msg);
            ses_free_scb(scb);
        }
        EXPECT_EQ(verdict[0], verdict[1]);
        EXPECT_EQ(lines[0], lines[1]);
    }
}

// Anydata content has no schema: a run of same-named members is written back as the array
// it was read from.
TEST_F(JsonParseTest, AnydataArraysWrittenBackAsArrays) {
    QueueGuard q;
    ASSERT_EQ(parse(R"({"ex:top":{"data":{"e":["1","2"],"f":"x","g":[null]}}})", q), NO_ERR);
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    ASSERT_EQ(json_wr_check_open_file(fp, q.first(), -1, -1, nullptr), NO_ERR);
    // A memory stream guarantees buf and len only after a flush or close, so the stream is closed
    // before out is built from them.
    std::fclose(fp);
    const std::string out(buf, len);
    // The buffer was allocated by the C library for open_memstream, so it goes back through free
    // and not through qmx_mem_free.
    std::free(buf);
    // The two "e" members join into one array, the single "f" stays a plain string, and "g" keeps
    // its [null]. The output has no blanks and ends in one line feed.
    EXPECT_EQ(out, "{\"ex:top\":{\"data\":{\"e\":[\"1\",\"2\"],\"f\":\"x\",\"g\":[null]}}}\n");
}

// Member names are read whole at every length, short ones and those longer than any inline
// copy alike, with and without a module, the module split off at its colon.
TEST_F(JsonParseTest, MemberNamesOfEveryLengthReadWhole) {
    // The lengths crowd around 64, with 62, 63, 64 and 65 each tried, and then go well past it.
    for (const size_t len : {1, 60, 62, 63, 64, 65, 127, 300}) {
        SCOPED_TRACE(len);
        std::string name(len, 'n');
        // Distinct end letters expose a name cut or shifted at either end. For length 1 both
        // writes hit the same character, which ends up as "z".
        name.front() = 'a';
        name.back() = 'z';
        QueueGuard q;
        // The same local name appears twice, bare with a string and qualified with an object, so
        // the two stay distinguishable by value kind and by namespace.
        ASSERT_EQ(parse(R"({"ex:top":{"data":{")" + name + R"(":"1","ex:)" + name + R"(":{"k":"2"}}}})", q),
                  NO_ERR);
        ASSERT_EQ(dlq_count(&q.q), 1u);
        const val_value_t *data = val_child_first(q.first());
        ASSERT_NE(data, nullptr);
        const val_value_t *plain = val_child_first(data);
        ASSERT_NE(plain, nullptr);
        const val_value_t *qualified = val_child_next(plain);
        ASSERT_NE(qualified, nullptr);
        EXPECT_EQ(S(plain->name), name);
        EXPECT_EQ(S(qualified->name), name);
        // The prefix is gone from the name and survives as the namespace id.
        EXPECT_EQ(qualified->nsid, ex_id_);
        EXPECT_EQ(summary(data), name + "=1 " + name + "{1}");
    }
}

// With the list as the expected object there is no parent to hold the entries, so each array
// element becomes a separate value in the queue: two objects give two values. An empty array still
// gives one, with no children, so a caller cannot take a queued value as proof of an entry with
// content.
TEST_F(JsonParseTest, ListEntriesAreTopValuesAndEmptyArrayIsOne) {
    QueueGuard two;
    ASSERT_EQ(parse(R"({"ex:entry":[{"name":"a"},{"name":"b"}]})", two, list_), NO_ERR);
    EXPECT_EQ(dlq_count(&two.q), 2u);
    QueueGuard none;
    ASSERT_EQ(parse(R"({"ex:entry":[]})", none, list_), NO_ERR);
    ASSERT_EQ(dlq_count(&none.q), 1u) << "[] is one empty value";
    EXPECT_EQ(val_child_count(none.first()), 0u);
}

// After an error the caller still has to deal with whatever is in the queue. The leaf i was
// refused for its text "x", so it prints as 0, not as anything read. It is listed before s
// although the text has it second; the schema declares i ahead of s.
TEST_F(JsonParseTest, FailedValueStaysForTheCaller) {
    QueueGuard q;
    EXPECT_EQ(parse(R"({"ex:top":{"s":"ok","i":"x"}})", q), ERR_INVALID_VALUE);
    ASSERT_EQ(dlq_count(&q.q), 1u);
    EXPECT_EQ(summary(q.first()), "i=0 s=ok") << "the failed leaf stays beside the good one";
}

// Input depth must end in a status and not in an exhausted stack. The first text is well formed
// and nests 10000 objects. The second repeats an object holding an array 300 times, 600 levels in
// all, and never closes them: ERR_TOO_BIG instead of an end-of-input error shows that the bound is
// met while descending.
TEST_F(JsonParseTest, DeepNestingIsRefused) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "{\"a\":";
    }
    deep += "1";
    for (int i = 0; i < 10000; ++i) {
        deep += "}";
    }
    QueueGuard any;
    EXPECT_EQ(parse("{\"ex:top\":{\"data\":" + deep + "}}", any), ERR_TOO_BIG);
    std::string lists;
    for (int i = 0; i < 300; ++i) {
        lists += "{\"a\":[";
    }
    QueueGuard arr;
    EXPECT_EQ(parse("{\"ex:top\":{\"data\":" + lists + "}}", arr), ERR_TOO_BIG);
}

// The counterpart to the refusal above, keeping the bound from being set too low. The starting
// object plus 200 wraps makes 201 nested objects, and with the document and ex:top the text is 203
// deep.
TEST_F(JsonParseTest, NestingWithinTheBoundIsRead) {
    std::string text = "{\"a\":1}";
    for (int i = 0; i < 200; ++i) {
        text = "{\"a\":" + text + "}";
    }
    QueueGuard q;
    EXPECT_EQ(parse("{\"ex:top\":{\"data\":" + text + "}}", q), NO_ERR);
}

// The mask has to hold for each kind of failure line, so one leaf fails on range (300 does not fit
// a uint8) and another on type. The refused text is also searched for in the whole capture, which
// catches a leak through any other line. The unflagged leaf i at the end shows its text, so the
// masking follows the flag.
TEST_F(JsonParseTest, PasswordTextMaskedInTheFailureLog) {
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    schema_.leaf("pin", top_, QMX_BT_UINT8)->flags |= OBJ_FL_PASSWORD;
    QueueGuard q;
    EXPECT_EQ(parse(R"({"ex:top":{"pin":300}})", q), ERR_VALUE_NOT_IN_RANGE);
    EXPECT_TRUE(log.contains("\nRecord JSON val error_errinfo for node ex:pin='****' (")) << log.text();
    EXPECT_FALSE(log.contains("300")) << log.text();
    // Emptied between the parts so that a later check cannot be satisfied by a line from an
    // earlier one.
    log.clear();
    schema_.leaf("pwb", top_, QMX_BT_BOOLEAN)->flags |= OBJ_FL_PASSWORD;
    QueueGuard word;
    EXPECT_EQ(parse(R"({"ex:top":{"pwb":"hunter2"}})", word), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("\nRecord JSON val error for node ex:pwb='****' (invalid value)")) << log.text();
    EXPECT_FALSE(log.contains("hunter2")) << log.text();
    log.clear();
    QueueGuard plain;
    EXPECT_EQ(parse(R"({"ex:top":{"i":"abc"}})", plain), ERR_INVALID_VALUE);
    EXPECT_TRUE(log.contains("='abc' (")) << log.text();
}

// The file holds two entries, but the call has one output pointer: it hands back the first, and
// the caller frees it. A path to a file that was never written and a null path each give their own
// status.
TEST_F(JsonParseTest, FileFirstOfTwoTopValues) {
    tesk_test::TempDir dir;
    const std::string path = dir.file("two.json");
    tesk_test::write_file(path, R"({"ex:entry":[{"name":"a"},{"name":"b"}]})");
    val_value_t *val = nullptr;
    ASSERT_EQ(json_parse_filespec(X(path.c_str()), list_, &val), NO_ERR);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(summary(val), "name=a");
    val_free_value(val);
    EXPECT_EQ(json_parse_filespec(X(dir.file("none.json").c_str()), top_, &val), ERR_NOT_FOUND);
    EXPECT_EQ(json_parse_filespec(nullptr, top_, &val), ERR_MISSING_PARAMETER);
}

// Each counted allocation of a read refused in turn: the read fails with 3 and gives back
// everything, until it gets all it asks for.
TEST_F(JsonParseTest, OutOfMemorySweep) {
    // The bare container covers the smallest read; the second text adds the allocations for a list
    // entry, its leaves and a leaf-list value.
    const std::string texts[] = {R"({"ex:top":{}})",
                                 R"({"ex:top":{"entry":[{"name":"a","v":"1"}],"ll":["x"]}})"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        bool done = false;
        uint32_t refusals = 0;
        // n moves the refusal one allocation further each time. A read that makes ten allocations
        // is refused for n = 1 to 10 and runs through at n = 11. The limit of 2000 only stops the
        // loop if that never happens, and then done stays false.
        for (uint32_t n = 1; n < 2000 && !done; ++n) {
            // Declared before the queue, so it is destroyed after it: the values still queued are
            // released before the balance is closed.
            tesk_test::AllocBalance balance;
            QueueGuard q;
            qmx_mem_fail_nth(n);
            const status_t res = parse(text, q);
            // Asked before injection is switched off. A count of zero means the read needed fewer
            // than n allocations, so the sweep has covered them all.
            const bool refused = qmx_mem_get_injected_count() > 0;
            // Switched off before the checks, so the refusal can hit only the read itself.
            qmx_mem_fail_off();
            if (!refused) {
                EXPECT_EQ(res, NO_ERR);
                done = true;
            } else {
                ++refusals;
                EXPECT_EQ(res, ERR_INT_MALLOC_FAILED) << "allocation " << n;
            }
        }
        EXPECT_TRUE(done);
        EXPECT_GT(refusals, 2u) << "the read allocates: the sweep refused its allocations";
    }
}

// Runs the same schema with JSON metadata switched on. The setting is global, so TearDown has to
// switch it off again: the "annotation member off" case in Verdicts expects a refusal for a text
// that is accepted here.
class JsonParseMetaTest : public JsonParseTest {
protected:
    void SetUp() override {
        JsonParseTest::SetUp();
        qmx_settings_set_initialized(true);
        qmx_set_with_json_metadata(true);
    }
    void TearDown() override {
        // The settings go back first, in reverse order, and the base fixture is taken down after
        // them.
        qmx_set_with_json_metadata(false);
        qmx_settings_set_initialized(false);
        JsonParseTest::TearDown();
    }
};

// An "@name" member applies to a sibling already read, so one ahead of its child is refused. For a
// leaf-list its array pairs by position: a gets 1, null skips b, c gets 3, and a fourth element
// has no partner and fails even when it is null. Of two equal annotations the first one stays.
TEST_F(JsonParseMetaTest, Annotations) {
    struct Case {
        const char *name;
        std::string text;
        status_t res;
        // Lists annotations of the children only. The case with "@" annotates top itself and
        // therefore shows plain "s=x".
        const char *children;
    } cases[] = {
        {"leaf annotation", R"({"ex:top":{"s":"x","@s":{"ex:a":"1"}}})", NO_ERR, "s=x @a=1"},
        {"annotation before its child", R"({"ex:top":{"@s":{"ex:a":"1"},"s":"x"}})", ERR_INVALID_VALUE,
         nullptr},
        {"leaf-list object null object",
         R"({"ex:top":{"ll":["a","b","c"],"@ll":[{"ex:a":"1"},null,{"ex:a":"3"}]}})", NO_ERR,
         "ll=a @a=1 ll=b ll=c @a=3"},
        {"leaf-list fourth element",
         R"({"ex:top":{"ll":["a","b","c"],"@ll":[{"ex:a":"1"},null,{"ex:a":"3"},null]}})", ERR_INVALID_VALUE,
         nullptr},
        {"metadata within metadata", R"({"ex:top":{"s":"x","@s":{"@a":"1"}}})", ERR_INVALID_VALUE, nullptr},
        {"empty annotation value", R"({"ex:top":{"s":"x","@s":{"ex:a":[null]}}})", NO_ERR, "s=x @a="},
        {"annotation of the object", R"({"ex:top":{"@":{"ex:a":"1"},"s":"x"}})", NO_ERR, "s=x"},
        {"annotation at the top", R"({"@top":{"ex:a":"1"}})", ERR_INVALID_VALUE, nullptr},
        {"duplicate annotation dropped", R"({"ex:top":{"s":"x","@s":{"ex:a":"1","ex:a":"2"}}})", NO_ERR,
         "s=x @a=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueGuard q;
        EXPECT_EQ(parse(c.text, q), c.res);
        if (c.res == NO_ERR) {
            ASSERT_EQ(dlq_count(&q.q), 1u);
            EXPECT_EQ(summary(q.first()), c.children);
        }
    }
}

// Reads the annotation from the top value, where a bare "@" member puts it, which the child
// summaries cannot show.
TEST_F(JsonParseMetaTest, ObjectAnnotationOnTheValueItself) {
    QueueGuard q;
    ASSERT_EQ(parse(R"({"ex:top":{"@":{"ex:a":"1"},"s":"x"}})", q), NO_ERR);
    val_value_t *meta = val_get_first_meta(q.first());
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(S(meta->name), "a");
    EXPECT_EQ(S(meta->v.str), "1");
}

}  // namespace
