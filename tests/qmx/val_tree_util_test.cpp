// Value tree utilities: key walks, back-pointers, finders, the value a writer outputs,
// extern and intern content, XPath blocks kept with a value, markers and attributes.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "def_reg.h"
#include "obj.h"
#include "qmx/mem_session.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_attr.h"
#include "val_child.h"
#include "val_find.h"
#include "val_output.h"
#include "val_util.h"
#include "xml_msg.h"
#include "xmlns.h"
#include "xpath.h"

namespace {

using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Module m: container a { list outer { key name; list inner { key id; leaf x; } } leaf s; }
// and a notification n.
class ValTreeUtilTest : public ::testing::Test {
protected:
    // Builds the schema first and then a tree with two outer entries, o1 and o2, each holding
    // inner entries i1 and i2. Each x leaf holds its two keys joined, such as o2i1, so a test can
    // tell from the text alone which instance it was given.
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        mod_ = schema_.module("m", "p");
        // The registries must be running before a namespace can be registered. The id is stored in
        // the module, whose prefix p differs from its name m.
        ASSERT_EQ(xmlns_register_ns(X("urn:m"), X("p"), X("m"), nullptr, &mod_->nsid), NO_ERR);
        top_ = schema_.make(OBJ_KIND_CONTAINER, "a", nullptr, mod_);
        outer_ = schema_.make(OBJ_KIND_LIST, "outer", top_);
        name_ = schema_.leaf("name", outer_);
        Schema::key(outer_, name_);
        inner_ = schema_.make(OBJ_KIND_LIST, "inner", outer_);
        id_ = schema_.leaf("id", inner_);
        Schema::key(inner_, id_);
        x_ = schema_.leaf("x", inner_);
        s_ = schema_.leaf("s", top_);
        notif_ = schema_.make(OBJ_KIND_NOTIF, "n", nullptr, mod_);
        // Numbers follow the order of the children, so this has to wait until all of them are
        // made: outer is 1 and s is 2 under a, and id is 1 and x is 2 under inner.
        for (obj_template_t *o : {top_, outer_, inner_}) {
            val_build::number_children(o);
        }
        root_ = vals_.node(top_);
        for (const char *o : {"o1", "o2"}) {
            val_value_t *oe = vals_.entry(outer_, name_, o);
            // adopt takes the entry off the holder's list once it is linked, so from here it is
            // freed through root_.
            ASSERT_EQ(vals_.adopt(oe, root_), NO_ERR);
            for (const char *i : {"i1", "i2"}) {
                val_value_t *ie = vals_.entry(inner_, id_, i);
                EXPECT_EQ(vals_.adopt(vals_.str(x_, (std::string(o) + i).c_str()), ie), NO_ERR);
                EXPECT_EQ(vals_.adopt(ie, oe), NO_ERR);
            }
        }
    }
    // Runs before the members are destroyed, so the registries stop while the values and the
    // schema still exist.
    void TearDown() override { tesk_test::stop_registries(); }

    // The x leaf of entry outer[o]/inner[i].
    val_value_t *leaf_x(const char *o, const char *i) {
        // The search starts at the chosen inner entry, so it cannot end at the x of another entry.
        return val_find_node_by_name(entry_of(o, i), nullptr, X("x"));
    }
    // Compares key texts level by level and returns null when no entry has that pair of keys.
    val_value_t *entry_of(const char *o, const char *i) {
        for (val_value_t *oe = val_get_first_child(root_); oe; oe = val_get_next_child(oe)) {
            // Relies on the key being the first child, which holds because entry() links it before
            // anything else is added.
            if (S(val_get_first_child(oe)->v.str) != o) {
                continue;
            }
            for (val_value_t *ie = val_get_first_child(oe); ie; ie = val_get_next_child(ie)) {
                // The children of an outer entry start with its name leaf, which has no child to
                // read a key from, so the object has to be compared first.
                if (ie->obj == inner_ && S(val_get_first_child(ie)->v.str) == i) {
                    return ie;
                }
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the values go before the schema objects they point
    // to, and the allocation balance is checked after both.
    tesk_test::AllocBalance balance_;
    Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr, *outer_ = nullptr, *name_ = nullptr, *inner_ = nullptr, *id_ = nullptr,
                   *x_ = nullptr, *s_ = nullptr, *notif_ = nullptr;
    val_value_t *root_ = nullptr;
};

// The cookies are untyped, so cookie1 must be a vector of strings in every call, as the cast
// cannot check it.
boolean collect_key(val_value_t *keyval, void *cookie1, void *cookie2) {
    static_cast<std::vector<std::string> *>(cookie1)->push_back(S(keyval->v.str));
    return cookie2 == nullptr;  // a second word asks to stop after the first key of each entry
}

TEST_F(ValTreeUtilTest, KeysFromTheOutermostEntryDown) {
    std::vector<std::string> keys;
    val_traverse_keys(leaf_x("o2", "i1"), &keys, nullptr, collect_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"o2", "i1"}));
    keys.clear();
    // The root is a container with no list entry above it, and the keys further down are not
    // visited.
    val_traverse_keys(root_, &keys, nullptr, collect_key);
    EXPECT_TRUE(keys.empty());
}

TEST_F(ValTreeUtilTest, FindersWalkInPreOrder) {
    EXPECT_EQ(val_find_node_by_name(root_, nullptr, X("a")), root_) << "the value itself comes first";
    // Four x leaves exist. Going down before going sideways reaches the one in o1 and i1 first.
    val_value_t *x = val_find_node_by_name(root_, X("m"), X("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(S(x->v.str), "o1i1");
    EXPECT_EQ(val_find_node_by_name(root_, X("other"), X("x")), nullptr);
    EXPECT_EQ(val_find_notification(root_), nullptr);

    // The instance of x under the entries whose keys match those above the reference.
    val_value_t *ref = leaf_x("o2", "i2");
    // The keys above ref are o2 and i2, so the walk must pass over three other x leaves, where a
    // search by name would stop at o1i1.
    val_value_t *found = val_find_matching_instance(root_, x_, ref);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(S(found->v.str), "o2i2");

    val_value_t *n = vals_.node(notif_);
    EXPECT_EQ(val_find_notification(n), n);
}

TEST_F(ValTreeUtilTest, BackPointersToRules) {
    // Only the addresses matter. Both ints hold 0, yet removing rule1 below leaves rule2 matching.
    int rule1 = 0, rule2 = 0;
    val_value_t *oe = val_get_first_child(root_);
    ASSERT_EQ(val_add_backptr(oe, &rule1), NO_ERR);
    ASSERT_EQ(val_add_backptr(oe, &rule2), NO_ERR);
    val_value_t *x = leaf_x("o1", "i2");
    EXPECT_TRUE(val_match_datarule(x, &rule1)) << "an ancestor's rule covers the node";
    EXPECT_FALSE(val_match_datarule(leaf_x("o2", "i1"), &rule1));
    val_remove_backptr(oe, &rule1);
    EXPECT_FALSE(val_match_datarule(x, &rule1));
    EXPECT_TRUE(val_match_datarule(x, &rule2));

    // Makes the next allocation fail. The status is kept in a variable and the failure switched
    // off before EXPECT, so the check itself runs with normal allocation. The target is entry o2,
    // which has no back-pointer yet.
    qmx_mem_fail_nth(1);
    const status_t res = val_add_backptr(val_get_next_child(oe), &rule1);
    qmx_mem_fail_nth(0);
    EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
}

TEST_F(ValTreeUtilTest, DescendantByObjectPathArguments) {
    val_value_t *node = nullptr;
    EXPECT_EQ(val_find_descendant_obj2(root_, x_, nullptr), ERR_MISSING_PARAMETER);
    // Made without a template, so it has no schema object to start the search from. It never joins
    // vals_ and is therefore freed by hand.
    val_value_t *bare = val_new_value();
    EXPECT_EQ(val_find_descendant_obj2(bare, x_, &node), ERR_OPERATION_FAILED);
    val_free_value(bare);
}

// Returning false leaves the node out, so this filter drops the nodes named s and keeps the
// others.
boolean skip_s(xml_msg_hdr_t *, qmx_withdefaults_t, val_value_t *val) {
    return S(val->name) != "s";
}
boolean deny_all(xml_msg_hdr_t *, const xmlChar *, const val_value_t *) {
    return false;
}

TEST_F(ValTreeUtilTest, ValueToOutput) {
    xml_msg_hdr_t msg;
    xml_msg_init_hdr(&msg);
    val_value_t *s = vals_.str(s_, "v");
    ASSERT_EQ(vals_.adopt(s, root_), NO_ERR);
    // Both outputs start with the opposite of what is expected, so the checks show that the call
    // wrote them.
    boolean malloced = true;
    status_t res = ERR_OPERATION_FAILED;
    // The result is the very node that was passed in, not a copy, and malloced is false to tell
    // the caller not to free it.
    EXPECT_EQ(val_get_value(nullptr, &msg, s, nullptr, true, &malloced, &res), s);
    EXPECT_EQ(res, NO_ERR);
    EXPECT_FALSE(malloced);
    EXPECT_EQ(val_get_value(nullptr, &msg, s, skip_s, false, &malloced, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    // The read-access check applies to datastore nodes, only when asked for.
    top_->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    // With top_ now flagged as config, the next two calls differ only in their fifth argument:
    // false returns s without asking deny_all, and true asks it and returns null.
    msg.acmfn = deny_all;
    EXPECT_EQ(val_get_value(nullptr, &msg, s, nullptr, false, &malloced, &res), s);
    EXPECT_EQ(val_get_value(nullptr, &msg, s, nullptr, true, &malloced, &res), nullptr);
    EXPECT_EQ(res, INFO_OPERATION_SKIPPED);
    xml_msg_clean_hdr(&msg);
}

TEST_F(ValTreeUtilTest, ExternContentWithoutItsXmlDeclaration) {
    tesk_test::TempDir dir;
    // The declaration goes together with one line end after it, whether \n or \r\n, while later
    // line ends stay. A lone < and an empty file are too short to hold a declaration and must come
    // through unchanged.
    struct Row {
        const char *file;
        const char *written;
    } rows[] = {
        {"<?xml version=\"1.0\"?>\n<a>1</a>", "<a>1</a>"},
        {"<?xml version=\"1.0\"?>\r\n<a/>", "<a/>"},
        {"<?xml version=\"1.0\"?><b/>\n", "<b/>\n"},
        {"<c/>\n", "<c/>\n"},
        {"<", "<"},
        {"", ""},
    };
    for (const auto &r : rows) {
        const std::string path = dir.file("ext.xml");
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before it is read. Binary mode keeps \r\n as written, and opening truncates what the row
        // before left.
        std::ofstream(path, std::ios::binary) << r.file;
        val_value_t *val = vals_.node(s_);
        val->btyp = QMX_BT_EXTERN;
        // The value needs its own copy of the name: path ends with this pass of the loop, while
        // vals_ keeps the value until the test is over.
        val->v.fname = xml_strdup(X(path.c_str()));
        tesk_test::MemSession ses;
        val_write_extern(ses.scb(), val);
        EXPECT_EQ(ses.text(), r.written) << r.file;
    }
    // Must exist before the failing call to catch its message. A file that cannot be opened shows
    // up as empty output and a log line.
    tesk_test::LogCapture log;
    val_value_t *missing = vals_.node(s_);
    missing->btyp = QMX_BT_EXTERN;
    missing->v.fname = xml_strdup(X(dir.file("none.xml").c_str()));
    tesk_test::MemSession ses;
    val_write_extern(ses.scb(), missing);
    EXPECT_EQ(ses.text(), "");
    EXPECT_TRUE(log.contains("Error: open extern var file"));
}

TEST_F(ValTreeUtilTest, XPathBlockKeptWithTheValue) {
    val_value_t *s = vals_.str(s_, "v");
    EXPECT_EQ(val_get_xpathpcb(s), nullptr);
    xpath_pcb_t *pcb = xpath_new_pcb(X("../x"), nullptr);
    // From here the block belongs to the value, so the test does not free it.
    ASSERT_EQ(val_set_xpathpcb(s, pcb), NO_ERR);
    EXPECT_EQ(val_get_const_xpathpcb(s), pcb);
    ASSERT_EQ(val_set_xpathpcb_copy(s, pcb), NO_ERR);  // frees the older block, which it copied
    ASSERT_NE(val_get_xpathpcb(s), nullptr);
    // The old block is already freed, so pcb may only be compared as an address and not read.
    EXPECT_NE(val_get_xpathpcb(s), pcb);
    EXPECT_EQ(val_set_xpathpcb(nullptr, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(ValTreeUtilTest, MarkersAndAttributesWithoutTheirModules) {
    val_set_config_subtree(root_);
    // This leaf lies three levels below root_, so the mark must have reached the whole subtree and
    // not just the direct children.
    EXPECT_EQ(leaf_x("o2", "i2")->dataclass, QMX_DC_CONFIG);

    val_value_t *any = vals_.node(s_);
    // The starting values are the reverse of those expected, so each output has to be set by the
    // call. The second round relies on this too: noobj is still true from the first and must turn
    // false.
    boolean key = true, config = true, noobj = false;
    val_set_anyxml_tracking(any, nullptr);
    val_get_anyxml_tracking(any, &key, &config, &noobj);
    EXPECT_FALSE(key);
    EXPECT_FALSE(config);
    EXPECT_TRUE(noobj);
    val_value_t *any2 = vals_.node(s_);
    // Given the object of a key leaf, the marker reports a key and an object that is known.
    val_set_anyxml_tracking(any2, name_);
    val_get_anyxml_tracking(any2, &key, &config, &noobj);
    EXPECT_TRUE(key);
    EXPECT_FALSE(noobj);

    EXPECT_FALSE(val_type_is_any(any));
    any->btyp = QMX_BT_ANYDATA;
    EXPECT_TRUE(val_type_is_any(any));
    val_set_origin(any, VAL_ORIGIN_DYNAMIC);
    EXPECT_EQ(val_get_origin(any), VAL_ORIGIN_DYNAMIC);
    EXPECT_EQ(val_get_idref_nsid(any), 0);

    // The attribute objects come with their modules; without them nothing is added.
    EXPECT_EQ(val_add_operation_attr(any, OP_EDITOP_MERGE), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(val_add_fixed_value_attr(any), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(val_add_datapath_attr(any, s_), ERR_DEFINITION_NOT_FOUND);
    // The three refused calls above must not leave a partly built attribute on the value.
    EXPECT_TRUE(val_meta_empty(any));
    EXPECT_FALSE(val_is_fixed_value(any));
}

}  // namespace
