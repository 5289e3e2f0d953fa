// The manager's parser of incoming XML: leaf content by type, unknown elements, replies under
// the bad-reply setting, list keys, attributes, the wildcard switch, the reply's data root,
// and "datapath" attributes, which may only name the element's own schema node.

#include "mgr_val_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgr/mgr_parse_fixture.h"
#include "mgr_hello.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "val_child.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"

namespace {

using mgr_parse_fixture::MgrParse;
using mgr_parse_fixture::Parsed;
using tesk_test::LogCapture;
using tesk_test::S;

// Wraps text in an element of the test namespace, so ("i8", "300") gives <i8
// xmlns="urn:ex">300</i8>. The text goes in unescaped, which lets a caller pass child elements as
// content too.
std::string ex_leaf(const char *name, const std::string &text) {
    return std::string("<") + name + " xmlns=\"urn:ex\">" + text + "</" + name + ">";
}

// Each row parses one leaf against its own schema node. The value column is null where nothing is
// compared in print: for the rows that fail, and for the empty leaf, which has no text.
TEST_F(MgrParse, LeafTextByType) {
    struct Row {
        const char *leaf;
        const char *text;
        status_t want;
        const char *value;  // printed, when it parsed
    } rows[] = {
        {"i32", "42", NO_ERR, "42"},
        {"i32", "010", NO_ERR, "10"},  // a leading zero is no octal mark
        {"i32", "-007", NO_ERR, "-7"},
        {"i32", "0x10", ERR_WRONG_NUMBER_TYPE, nullptr},
        {"i32", "ten", ERR_INVALID_NUMBER, nullptr},
        {"i32", "", ERR_INVALID_VALUE, nullptr},
        {"i8", "300", ERR_VALUE_NOT_IN_RANGE, nullptr},
        {"s", "", NO_ERR, ""},
        {"e", "", NO_ERR, nullptr},
        {"e", "x", ERR_INVALID_VALUE, nullptr},
    };
    for (const Row &r : rows) {
        Parsed p = parse(top_child(r.leaf), ex_leaf(r.leaf, r.text));
        EXPECT_EQ(p.res, r.want) << r.leaf << " '" << r.text << "'";
        EXPECT_EQ(p.val->res, r.want) << "the value keeps its status";
        if (r.want == NO_ERR && r.value) {
            // Comparing the printed form shows the number that was stored and not the text that
            // came in: "-007" must come back as "-7". The printed string belongs to the caller and
            // is freed below.
            xmlChar *printed = val_make_sprintf_string(p.val.get());
            EXPECT_EQ(S(printed), r.value) << r.leaf << " '" << r.text << "'";
            qmx_mem_free(printed);
        }
    }
    // A leaf holding an element fails either way, but the status depends on the child: <x/>
    // arrives as an empty node, <x>1</x> as a start node, and the two are told apart.
    Parsed nested = parse(top_child("s"), ex_leaf("s", "<x/>"));
    EXPECT_EQ(nested.res, ERR_WRONG_NODE_TYPE) << "an empty child element is no text";
    Parsed child = parse(top_child("s"), ex_leaf("s", "<x>1</x>"));
    EXPECT_EQ(child.res, ERR_EXPECTING_STRING_NODE_TYPE);
}

// The parse succeeds although the schema has no zz, so the status cannot show the fallback. The
// test looks for it in the object the value got, in the kept child q and in the log.
TEST_F(MgrParse, UnknownElementBecomesAnyData) {
    LogCapture log(LOG_DEBUG_DEBUG);
    Parsed p = parse(ex_obj("top"), "<top xmlns=\"urn:ex\"><zz><q>1</q></zz><s>a</s></top>");
    ASSERT_EQ(p.res, NO_ERR) << log.text();
    EXPECT_EQ(p.val->res, NO_ERR);
    val_value_t *zz = val_child_find(p.val.get(), nullptr, tesk_test::X("zz"));
    ASSERT_NE(zz, nullptr);
    EXPECT_TRUE(val_obj_is_generic(zz->obj));
    EXPECT_EQ(zz->nsid, 0u) << "the INVALID namespace is cleared for any-data";
    EXPECT_NE(val_child_find(zz, nullptr, tesk_test::X("q")), nullptr) << "its content is kept";
    // The known leaf after zz is still found, so the fallback consumed zz up to its end tag and no
    // further.
    EXPECT_NE(val_child_find(p.val.get(), nullptr, tesk_test::X("s")), nullptr);
    EXPECT_TRUE(log.contains("mgr_val_parse: 'top' has no child node 'zz'. Using anydata")) << log.text();
}

// Any-data that starts as text and goes on with an element is refused, whatever its text
// held back from its value (a variable reference or the wildcard is kept beside it).
TEST_F(MgrParse, AnyDataTextThenElementIsRefused) {
    // Six parses: three texts, each with the wildcard switch off and on. Since zz is not in the
    // schema it is read as any-data, and for "plain" the input is <zz>plain<q/></zz>. The element
    // after the text must be noticed even when the text was set aside as a reference or wildcard
    // and the value itself looks empty.
    for (const bool wildcard : {false, true}) {
        for (const char *text : {"plain", "$var", "_***_"}) {
            Parsed p =
                parse(ex_obj("top"), std::string("<top xmlns=\"urn:ex\"><zz>") + text + "<q/></zz></top>",
                      false, wildcard);
            EXPECT_EQ(p.res, ERR_WRONG_NODE_TYPE) << text;
        }
    }
}

// An out-of-range leaf of a reply, as each bad-reply mode treats it on a manager session.
TEST_F(MgrParse, BadReplySettingOnManagerSessions) {
    // 300 lies outside int8, whose largest value is 127, while the sibling s is valid. That lets
    // one document show both what happens to the bad leaf and whether its neighbour survives.
    const std::string doc = reply("<data><top xmlns=\"urn:ex\"><i8>300</i8><s>a</s></top></data>");
    obj_template_t *get = qmx_find_object(nc(), tesk_test::X("get"));
    struct Row {
        qmx_handle_badreply_t mode;
        bool manager;
        status_t want;
        const char *i8;  // the i8 child kept, printed; null when dropped
    } rows[] = {
        {QMX_BAD_REPLY_ERROR, true, ERR_VALUE_NOT_IN_RANGE, nullptr},
        {QMX_BAD_REPLY_PRUNE, true, NO_ERR, nullptr},
        {QMX_BAD_REPLY_ADAPT, true, NO_ERR, "300"},
        // the dummy sessions of file loading have no manager block: they always report
        {QMX_BAD_REPLY_PRUNE, false, ERR_VALUE_NOT_IN_RANGE, nullptr},
        {QMX_BAD_REPLY_ADAPT, false, ERR_VALUE_NOT_IN_RANGE, nullptr},
    };
    for (const Row &r : rows) {
        // The setting is not tied to a session, so it is set for each row before the parse that
        // depends on it.
        qmx_set_handle_badreply(r.mode);
        LogCapture log(LOG_DEBUG_WARN);
        Parsed p = parse_reply(get, doc, r.manager);
        EXPECT_EQ(p.res, r.want) << r.mode << " " << r.manager;
        EXPECT_EQ(p.val->res, r.want);
        // The tree is only examined for the modes that accept the reply; a reported error ends the
        // row with its status.
        if (r.want != NO_ERR) {
            continue;
        }
        val_value_t *data = val_child_find(p.val.get(), nullptr, tesk_test::X("data"));
        // The lookup goes step by step from data to top, and a missing data gives a null top, so
        // the assertion below fails cleanly in place of a null being searched.
        val_value_t *top = data ? val_child_find(data, nullptr, tesk_test::X("top")) : nullptr;
        ASSERT_NE(top, nullptr);
        EXPECT_NE(val_child_find(top, nullptr, tesk_test::X("s")), nullptr) << "valid siblings stay";
        val_value_t *i8 = val_child_find(top, nullptr, tesk_test::X("i8"));
        // A pruned leaf must leave two traces: no child of that name, and a warning that names the
        // node and the reason.
        if (!r.i8) {
            EXPECT_EQ(i8, nullptr);
            EXPECT_TRUE(log.contains("\nWarning: invalid node 'ex:i8' pruned (value not in range)"))
                << log.text();
            continue;
        }
        ASSERT_NE(i8, nullptr);
        // An adapted leaf is kept as a string with its original text, "300", and no longer carries
        // the module's namespace id. Code that reads such a value must go by its btyp and not
        // expect the number the schema promises.
        EXPECT_EQ(i8->btyp, QMX_BT_STRING);
        EXPECT_EQ(i8->nsid, 0u);
        EXPECT_EQ(S(i8->v.str), r.i8);
    }
}

// A reply that breaks off fails in every mode: no setting keeps half a document.
TEST_F(MgrParse, TruncatedReplyFails) {
    // The two inputs break off at different points: the first after a complete i8 element, the
    // second in the middle of its text. In the second the leaf itself is still open when the input
    // ends.
    for (const char *doc : {"<data><top xmlns=\"urn:ex\"><i8>5</i8>", "<data><top xmlns=\"urn:ex\"><i8>5"}) {
        // The helper closes the rpc-reply, so the length of that end tag, 12 characters, is cut
        // off again. What is left ends exactly where the row's text ends, with data and top still
        // open.
        const std::string text = reply(doc).substr(0, reply(doc).size() - std::string("</rpc-reply>").size());
        for (qmx_handle_badreply_t mode : {QMX_BAD_REPLY_ERROR, QMX_BAD_REPLY_ADAPT, QMX_BAD_REPLY_PRUNE}) {
            // Pruning and adapting deal with invalid nodes in a readable document. Both must leave
            // a read error alone, so the same status is wanted for all three modes.
            qmx_set_handle_badreply(mode);
            Parsed p = parse_reply(nullptr, text, true);
            EXPECT_EQ(p.res, ERR_XML_READER_READ_FAILED) << text << " mode " << mode;
        }
    }
}

// The two entries differ only in the name leaf, which is the list's key, so the first failure can
// be put down to the missing key and not to v.
TEST_F(MgrParse, ListEntryNeedsItsKey) {
    Parsed p = parse(top_child("entry"), "<entry xmlns=\"urn:ex\"><v>a</v></entry>");
    EXPECT_EQ(p.res, ERR_MISSING_INDEX_COMPONENT);
    Parsed ok = parse(top_child("entry"), "<entry xmlns=\"urn:ex\"><name>k</name><v>a</v></entry>");
    EXPECT_EQ(ok.res, NO_ERR);
}

TEST_F(MgrParse, AttributesBecomeMetadata) {
    const std::string decls =
        "xmlns=\"urn:ex\" xmlns:ex=\"urn:ex\" xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\" "
        "xmlns:wd=\"urn:ietf:params:xml:ns:netconf:default:1.0\"";
    // In the second row one key attribute is prefixed and the other is not, yet they count as the
    // same attribute given twice. An attribute nobody knows, such as odd, is no error.
    struct Row {
        const char *attrs;
        status_t want;
    } rows[] = {
        {"yang:key=\"[ex:name='a']\"", NO_ERR},
        {"yang:key=\"[ex:name='a']\" key=\"[ex:name='b']\"", ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND},
        {"wd:default=\"true\"", NO_ERR},
        {"wd:default=\"false\"", NO_ERR},
        {"wd:default=\"maybe\"", ERR_INVALID_VALUE},
        {"odd=\"1\"", NO_ERR},
    };
    for (const Row &r : rows) {
        LogCapture log(LOG_DEBUG_ERROR);
        // The entry has its key in every row, so a status other than NO_ERR can only come from the
        // attributes.
        Parsed p = parse(top_child("entry"), "<entry " + decls + " " + r.attrs + "><name>k</name></entry>");
        EXPECT_EQ(p.res, r.want) << r.attrs << log.text();
        if (r.want == ERR_INVALID_VALUE) {
            EXPECT_TRUE(log.contains("\nError: wd:default attribute has invalid value 'maybe'\n"));
        }
    }
    // The rows above check the status alone; this leaf shows where accepted attributes end up. The
    // default mark becomes a flag on the value, while odd is found in the metadata list, looked up
    // with namespace id 0 because it has no prefix.
    Parsed p = parse(top_child("s"), "<s " + decls + " wd:default=\"true\" odd=\"1\">x</s>");
    ASSERT_EQ(p.res, NO_ERR);
    EXPECT_TRUE(p.val->flags & VAL_FL_WITHDEF) << "true marks the value as a default";
    EXPECT_NE(val_find_meta(p.val.get(), 0, tesk_test::X("odd")), nullptr)
        << "unknown attributes are strings";
}

// Prefix declarations of the elements below the top become metadata only with the session's
// keep-prefix-declarations switch; a default declaration never does. Leaves, containers and
// any-data children are read alike.
TEST_F(MgrParse, PrefixDeclarationsOfChildrenOnlyWithTheSwitch) {
    // Each child repeats one default declaration and two prefix declarations. The prefix ex and
    // the default name the same namespace, so a filter working on the URI and not on the form of
    // the declaration would give a different result.
    const std::string decls = " xmlns=\"urn:ex\" xmlns:a=\"urn:a\" xmlns:ex=\"urn:ex\"";
    const std::string doc = "<top xmlns=\"urn:ex\"><s" + decls + ">x</s><entry" + decls +
                            "><name>k</name></entry><blob><inner" + decls + ">y</inner></blob></top>";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        mgr_parse_fixture::TextSession ses(doc);
        // The switch is a field of the session's control block and has to be set before the parse
        // reads the elements, so the test builds its own session here.
        ses.scb()->keep_xmlns = keep;
        mgr_parse_fixture::ValPtr top(val_new_value());
        ASSERT_EQ(mgr_val_parse(ses.scb(), ex_obj("top"), nullptr, top.get()), NO_ERR);
        val_value_t *blob = val_child_find(top.get(), nullptr, tesk_test::X("blob"));
        ASSERT_NE(blob, nullptr);
        // One holder for each way a child is read: a leaf, an entry with children of its own, and
        // an element inside any-data, which has no schema node to go by.
        const std::vector<val_value_t *> holders = {
            val_child_find(top.get(), nullptr, tesk_test::X("s")),
            val_child_find(top.get(), nullptr, tesk_test::X("entry")),
            val_get_first_child(blob),
        };
        for (val_value_t *val : holders) {
            ASSERT_NE(val, nullptr);
            // All metadata of the value is collected, not just the expected names, so a default
            // declaration that slipped in would make the lists differ. The order must be that of
            // the document.
            std::vector<std::string> names;
            for (val_value_t *m = val_get_first_meta(val); m; m = val_get_next_meta(m)) {
                names.push_back(S(m->name) + "=" + (m->v.str ? S(m->v.str) : ""));
            }
            const std::vector<std::string> want =
                keep ? std::vector<std::string>{"xmlns:a=urn:a", "xmlns:ex=urn:ex"}
                     : std::vector<std::string>{};
            EXPECT_EQ(names, want) << S(val->name);
        }
    }
}

// Elements of one name are typed by the node of their own parent and namespace, however often
// and in whatever order parents and namespaces alternate in one reply.
TEST_F(MgrParse, SameNameUnderOtherParentsAndNamespaces) {
    // Three leaves named x with different types: int8 in list a, string in list b, and a boolean
    // that the second module adds to list a. Only parent and namespace together tell them apart.
    tesk_test::write_file(tmp_.file("mm.yang"),
                          "module mm { yang-version 1.1; namespace \"urn:mm\"; prefix mm;\n"
                          "  container top {\n"
                          "    list a { key k; leaf k { type string; } leaf x { type int8; } }\n"
                          "    list b { key k; leaf k { type string; } leaf x { type string; } } } }\n");
    tesk_test::write_file(tmp_.file("mm2.yang"),
                          "module mm2 { yang-version 1.1; namespace \"urn:mm2\"; prefix m2;\n"
                          "  import mm { prefix mm; }\n"
                          "  augment \"/mm:top/mm:a\" { leaf x { type boolean; } } }\n");
    qmx_module_t *mm = nullptr;
    qmx_module_t *mm2 = nullptr;
    ASSERT_EQ(qmxmod_load_module(tesk_test::X("mm"), nullptr, nullptr, &mm), NO_ERR);
    ASSERT_EQ(qmxmod_load_module(tesk_test::X("mm2"), nullptr, nullptr, &mm2), NO_ERR);
    std::string doc = "<top xmlns=\"urn:mm\">";
    // For i = 0 this adds an entry a with k 0, x 0 and the other module's x true, then an entry b
    // with k 0 and x text0. Three rounds make the parser return to each parent after having seen
    // the other. A lookup remembered by name alone would try text0 as an int8 or true as a number.
    for (int i = 0; i < 3; ++i) {
        const std::string k = std::to_string(i);
        doc += "<a><k>" + k + "</k><x>" + k + "</x><x xmlns=\"urn:mm2\">true</x></a><b><k>" + k +
               "</k><x>text" + k + "</x></b>";
    }
    doc += "</top>";
    Parsed p = parse(qmx_find_object(mm, tesk_test::X("top")), doc);
    ASSERT_EQ(p.res, NO_ERR);
    std::vector<std::string> got;
    // Walks the entries and notes each x as parent/module:name and type number, for example
    // a/mm2:x followed by the number of the boolean type. Keys are skipped.
    for (val_value_t *entry = val_get_first_child(p.val.get()); entry; entry = val_get_next_child(entry)) {
        for (val_value_t *x = val_get_first_child(entry); x; x = val_get_next_child(x)) {
            if (S(x->name) == "x") {
                got.push_back(S(entry->name) + "/" + S(val_get_mod_name(x)) + ":" + S(x->name) + " " +
                              std::to_string(x->btyp));
            }
        }
    }
    // The document alternates a and b, but the expected list has the six values of a first and
    // then the three of b.
    const std::string a = "a/mm:x " + std::to_string(QMX_BT_INT8);
    const std::string aug = "a/mm2:x " + std::to_string(QMX_BT_BOOLEAN);
    const std::string b = "b/mm:x " + std::to_string(QMX_BT_STRING);
    // the tree keeps the entries of one list together
    EXPECT_EQ(got, (std::vector<std::string>{a, aug, a, aug, a, aug, b, b, b}));
}

// On an int8 the wildcard text is no number, so the status alone shows whether the switch took
// effect. On a string it is valid text either way, and there the flag must stay clear and the text
// stay as sent.
TEST_F(MgrParse, WildcardOnlyWithTheSwitch) {
    Parsed on = parse(top_child("i8"), ex_leaf("i8", "_***_"), false, true);
    EXPECT_EQ(on.res, NO_ERR);
    EXPECT_TRUE(on.val->flags & VAL_FL_WILDCARD);
    Parsed off = parse(top_child("i8"), ex_leaf("i8", "_***_"));
    EXPECT_EQ(off.res, ERR_INVALID_NUMBER);
    Parsed text = parse(top_child("s"), ex_leaf("s", "_***_"));
    ASSERT_EQ(text.res, NO_ERR);
    EXPECT_FALSE(text.val->flags & VAL_FL_WILDCARD);
    EXPECT_EQ(S(text.val->v.str), "_***_");
}

// "data" of the base protocol under rpc-reply holds top-level data of any module: its children
// are typed by their own schema nodes.
TEST_F(MgrParse, ReplyDataIsTheRoot) {
    // No rpc object is given, so the types below data cannot come from an rpc's output definition.
    // They have to be found through the namespace of each child.
    Parsed p = parse_reply(nullptr, reply("<data><top xmlns=\"urn:ex\"><i8>7</i8></top></data>"));
    ASSERT_EQ(p.res, NO_ERR);
    val_value_t *data = val_child_find(p.val.get(), nullptr, tesk_test::X("data"));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(obj_is_root(data->obj));
    val_value_t *top = val_child_find(data, nullptr, tesk_test::X("top"));
    ASSERT_NE(top, nullptr);
    // Compares the object itself and not its name: top must be bound to the very node the module
    // defines, which is what gives i8 its int8 type and the value 7 as a number.
    EXPECT_EQ(top->obj, ex_obj("top"));
    val_value_t *i8 = val_child_find(top, nullptr, tesk_test::X("i8"));
    ASSERT_NE(i8, nullptr);
    EXPECT_EQ(i8->btyp, QMX_BT_INT8);
    EXPECT_EQ(i8->v.num.i, 7);
}

// A reply object that does not define "data" still reads the base protocol's "data" as the
// generic root.
TEST_F(MgrParse, ReplyDataWithoutObjectIsTheGenericRoot) {
    // This rpc-reply defines nothing but ok, so data has no schema node to match under it.
    tesk_test::write_file(tmp_.file("rr.yang"),
                          "module rr { namespace \"urn:rr\"; prefix rr; container rpc-reply { config false; "
                          "leaf ok { type empty; } } }\n");
    qmx_module_t *rr = nullptr;
    ASSERT_EQ(qmxmod_load_module(tesk_test::X("rr"), nullptr, nullptr, &rr), NO_ERR);
    // Three namespaces meet here: the reply belongs to the test module, data to the base protocol
    // and top to a third module. The namespace of data is what sets it apart from an ordinary
    // unknown element, which would become any-data.
    const std::string doc = std::string("<rpc-reply xmlns=\"urn:rr\"><data xmlns=\"") +
                            mgr_parse_fixture::NC +
                            "\"><top xmlns=\"urn:ex\"><i8>7</i8></top></data></rpc-reply>";
    LogCapture log(LOG_DEBUG_DEBUG);
    Parsed p = parse(qmx_find_object(rr, tesk_test::X("rpc-reply")), doc);
    ASSERT_EQ(p.res, NO_ERR) << log.text();
    EXPECT_TRUE(log.contains("'rpc-reply' has no child node 'data'. Using qmx:root"));
    val_value_t *data = val_child_find(p.val.get(), nullptr, tesk_test::X("data"));
    ASSERT_NE(data, nullptr);
    // The value must hold the one shared generic root object. With it in place, top is again
    // resolved to its own schema node, just as under a data that the reply does define.
    EXPECT_EQ(data->obj, qmx_get_gen_root());
    val_value_t *top = val_child_find(data, nullptr, tesk_test::X("top"));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->obj, ex_obj("top"));
}

// A "datapath" attribute is honoured only when it names the element's own schema node; a
// device cannot make an element parse as a node of another name.
TEST_F(MgrParse, DatapathOnlyForTheElementsOwnNode) {
    // The value 300 serves as the probe. Read as any-data it is accepted as it stands; typed as
    // int8 it is out of range. So the first row's error proves that the path was followed, and
    // NO_ERR in the others proves that it was not.
    struct Row {
        const char *element;
        const char *path;
        status_t want;
        bool ignored;
    } rows[] = {
        {"i8", "/ex:top/ex:i8", ERR_VALUE_NOT_IN_RANGE, false},  // honoured: typed as int8
        {"s", "/ex:top/ex:i8", NO_ERR, true},                    // another name
        {"i8", "/ex:top/ex:i32", NO_ERR, true},
        {"i8", "/ex:top/ex:nothing", NO_ERR, true},
    };
    for (const Row &r : rows) {
        const std::string doc = std::string("<") + r.element + " xmlns=\"urn:ex\" xmlns:a=\"" +
                                mgr_parse_fixture::ATTRS + "\" a:datapath=\"" + r.path + "\">300</" +
                                r.element + ">";
        LogCapture log(LOG_DEBUG_INFO);
        // The parse starts from the generic any object, so the element has no type of its own and
        // only the attribute could give it one.
        Parsed p = parse(qmx_get_gen_any(), doc);
        EXPECT_EQ(p.res, r.want) << r.element << " " << r.path;
        // Compared both ways: the message must be there when the path is ignored and must be
        // absent when it is honoured. It is the same for a path to another node and for a path to
        // no node.
        EXPECT_EQ(log.contains(std::string("\nCannot find datapath object for target '") + r.path + "'"),
                  r.ignored)
            << log.text();
        if (r.ignored) {
            EXPECT_TRUE(val_obj_is_generic(p.val->obj)) << "the element stays any-data";
        }
    }
}

// The protocol modules read what servers send: a server's hello and a notification, whose
// event content follows its time.
TEST_F(MgrParse, ServerHelloAndNotification) {
    const std::string hello = std::string("<hello xmlns=\"") + mgr_parse_fixture::NC +
                              "\"><capabilities><capability>urn:ietf:params:netconf:base:1.1</capability>"
                              "</capabilities><session-id>4</session-id></hello>";
    // The schema node is named server-hello while the element on the wire is hello; the parser is
    // handed the object and does not pick it by the element's name.
    Parsed h = parse(qmx_find_object(nc(), tesk_test::X("server-hello")), hello);
    ASSERT_EQ(h.res, NO_ERR);
    val_value_t *sid = val_child_find(h.val.get(), nullptr, tesk_test::X("session-id"));
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(sid->v.num.u, 4u);
    EXPECT_NE(val_child_find(h.val.get(), nullptr, tesk_test::X("capabilities")), nullptr);

    obj_template_t *notif = qmx_find_object(notifications(), tesk_test::X("notification"));
    ASSERT_NE(notif, nullptr);
    // The times cover UTC, a fraction with a zone offset, and a word that fails the type's
    // pattern.
    struct Row {
        const char *time;
        status_t want;
    } rows[] = {{"2026-01-02T03:04:05Z", NO_ERR},
                {"2026-01-02T03:04:05.5+01:00", NO_ERR},
                {"yesterday", ERR_PATTERN_MATCH_FAILED}};
    for (const Row &r : rows) {
        const std::string doc = std::string(
                                    "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                                    "<eventTime>") +
                                r.time + "</eventTime><top xmlns=\"urn:ex\"><i8>1</i8></top></notification>";
        mgr_parse_fixture::TextSession ses(doc);
        xml_node_t node;
        xml_init_node(&node);
        // The notification entry point is handed the element's start node, so the test reads that
        // node from the session first. The node is set up before the read and cleaned once the
        // parse is done with it.
        ASSERT_EQ(ses.first_node(&node), NO_ERR);
        mgr_parse_fixture::ValPtr val(val_new_value());
        EXPECT_EQ(mgr_val_parse_notification(ses.scb(), notif, &node, val.get()), r.want) << r.time;
        xml_clean_node(&node);
        // Only an accepted notification is looked into. eventTime must be the first child, and the
        // event, which belongs to another module, must still be attached beside it.
        if (r.want == NO_ERR) {
            val_value_t *first = val_get_first_child(val.get());
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(S(first->name), "eventTime");
            EXPECT_NE(val_child_find(val.get(), nullptr, tesk_test::X("top")), nullptr)
                << "the event follows";
        }
    }
}

// The server hello is read through this parser: the session-id and the <capabilities> as
// values of the base protocol's schema nodes. A part the parser refuses is missing (and the
// read answers 0, so that the hello is refused for that part); with both parts there, a
// document that breaks off fails.
TEST_F(MgrParse, ServerHelloIsReadThroughTheParser) {
    const std::string open = std::string("<hello xmlns=\"") + mgr_parse_fixture::NC + "\">";
    // The middle capability is in a foreign namespace. The document thus holds three, and the rows
    // that keep the list expect two, the base protocol's own, in their original order.
    const std::string caps =
        "<capabilities><capability>urn:ietf:params:netconf:base:1.0</capability>"
        "<capability xmlns=\"urn:other\">urn:other:cap</capability>"
        "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities>";
    // The status and the two parts are judged separately. An id of 0 gives NO_ERR with sid_found
    // false, whereas the hello that breaks off gives an error although both parts were found. A
    // caller therefore has to check the status and both parts.
    struct Row {
        const char *name;
        std::string doc;
        bool prune;
        status_t want;
        size_t caps;  // entries kept; 0: no <capabilities>
        bool sid_found;
        uint32_t sid;
    } rows[] = {
        {"good, with strangers", open + caps + "<session-id>4</session-id><extra>x</extra></hello>", false,
         NO_ERR, 2, true, 4},
        {"blanks around the id", open + caps + "<session-id> 4294967295\n</session-id></hello>", false,
         NO_ERR, 2, true, 4294967295u},
        {"id out of range", open + caps + "<session-id>0</session-id></hello>", false, NO_ERR, 2, false, 0},
        {"id out of range, pruned", open + caps + "<session-id>0</session-id></hello>", true, NO_ERR, 2,
         false, 0},
        {"id not a number", open + caps + "<session-id>12a</session-id></hello>", false, NO_ERR, 2, false, 0},
        {"capability holds an element",
         open +
             "<capabilities><capability><x/></capability></capabilities><session-id>1</session-id></hello>",
         false, NO_ERR, 0, true, 1},
        // the reader fails where the text breaks off, after the last whole element: the id read
        // before stays, the missing end is what counts
        {"breaks off", open + caps + "<session-id>1</session-id>", false, ERR_XML_READER_READ_FAILED, 2, true,
         1},
    };
    // The schema nodes are looked up once, from the hello down to capability, for comparison by
    // address. The last assertion covers the whole chain before any row runs.
    obj_template_t *hello_obj = qmx_find_object(nc(), tesk_test::X("server-hello"));
    obj_template_t *caps_obj =
        obj_find_child(hello_obj, tesk_test::X("riro-vazaduv"), tesk_test::X("capabilities"));
    obj_template_t *cap_obj =
        obj_find_child(caps_obj, tesk_test::X("riro-vazaduv"), tesk_test::X("capability"));
    ASSERT_NE(cap_obj, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        qmx_set_handle_badreply(r.prune ? QMX_BAD_REPLY_PRUNE : QMX_BAD_REPLY_ERROR);
        mgr_parse_fixture::TextSession ses(r.doc, true);
        xml_node_t node;
        xml_init_node(&node);
        ASSERT_EQ(ses.first_node(&node), NO_ERR);
        // Zeroed first, so that a part that is not found reads as a null list and an id of 0.
        mgr_hello_msg_t msg{};
        EXPECT_EQ(mgr_hello_read(ses.scb(), &node, &msg), r.want);
        xml_clean_node(&node);
        // The list now belongs to the caller, as it no longer hangs in the hello's tree. Handing
        // it to the owning pointer at once frees it on every way out of the row, including the
        // early continue and a failed assertion.
        mgr_parse_fixture::ValPtr got(msg.capabilities);
        EXPECT_EQ(msg.sid_found, r.sid_found);
        EXPECT_EQ(msg.sid, r.sid);
        // One refused capability costs the whole list: there is no half-filled <capabilities>,
        // just a null pointer, while the session-id after it is still read.
        if (r.caps == 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->obj, caps_obj);
        EXPECT_EQ(got->parent, nullptr) << "taken out of the hello";
        ASSERT_EQ(val_child_count(got.get()), r.caps);
        std::vector<std::string> uris;
        // Every kept entry must carry the base protocol's schema node, so a stranger cannot stay
        // in under a generic object. The collected texts then fix both content and order.
        for (val_value_t *cap = val_get_first_child(got.get()); cap; cap = val_get_next_child(cap)) {
            EXPECT_EQ(cap->obj, cap_obj);
            uris.push_back(S(cap->v.str));
        }
        EXPECT_EQ(uris, (std::vector<std::string>{"urn:ietf:params:netconf:base:1.0",
                                                  "urn:ietf:params:netconf:base:1.1"}));
    }
}

}  // namespace
