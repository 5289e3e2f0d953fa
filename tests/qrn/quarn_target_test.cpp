// The target chain of the edit and retrieval commands and the routines applied to such chains:
// the content a parameter set names (variables, selections, paths with simple, complex and no
// values, deletes, retrievals), list keys brought into order, the ancestors built for a node,
// the insert and operation attributes, the pruning of empty guarded containers and the
// matching of nodes between two trees.

#include <gtest/gtest.h>

#include <string>

#include "obj.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "qrn/engine_fixture.h"
#include "quarn_parse.h"
#include "quarn_target.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "support/engine_log.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val.h"
#include "val_cvt.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "var.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xpath_path.h"

namespace {

using LogCapture = tesk_test::EngineLogCapture;
using tesk_test::S;
using tesk_test::X;

// A status the routines never give: shows that one was left alone.
constexpr status_t UNTOUCHED_STATUS = static_cast<status_t>(0xBEEF);

const char *MODULE = R"(module tt {
  namespace "urn:example:tt";
  prefix tt;
  container top {
    leaf name { type string; }
    leaf port { type uint16; }
    leaf-list tags { type string; ordered-by user; }
    list item {
      key "k1 k2";
      ordered-by user;
      leaf v { type string; }
      leaf k2 { type string; }
      leaf k1 { type string; }
    }
    leaf x { type string; }
    container guarded {
      when "../x = 'on'";
      leaf must { type string; mandatory true; }
    }
    container plain {
      leaf p { type string; }
    }
  }
  leaf solo { type string; }
}
)";

// The value's name and, for a simple value, its text: "name=text", "name" alone otherwise, "-"
// for none.
std::string shown(const val_value_t *val) {
    if (!val) {
        return "-";
    }
    std::string out = S(val->name);
    if (typ_is_simple(val->btyp) && val->btyp != QMX_BT_EMPTY) {
        if (xmlChar *text = val_make_sprintf_string(val)) {
            out += "=" + S(text);
            qmx_mem_free(text);
        }
    } else if (val->btyp == QMX_BT_EMPTY) {
        out += "(empty)";
    }
    return out;
}

class Target : public tesk_test::EngineTest {
protected:
    void SetUp() override {
        start_engine();
        if (HasFatalFailure()) {
            return;
        }
        const std::string file = dir_.file("tt.yang");
        tesk_test::write_file(file, MODULE);
        ASSERT_EQ(qmxmod_load_module(X(file.c_str()), nullptr, nullptr, &mod_), NO_ERR);
        ASSERT_NE(mod_, nullptr);
        // As inside the program: not interactive, so parameter sets are checked, not filled.
        get_quarn_vars()->batch_mode = TRUE;
    }
    void TearDown() override { stop_engine(); }

    obj_template_t *command(const char *name) {
        return obj_find_template_top(qmx_find_module(X("ravav-evu"), nullptr), X("ravav-evu"), X(name));
    }
    obj_template_t *data_obj(const char *path) {
        obj_template_t *obj = nullptr;
        EXPECT_EQ(xpath_find_schema_target_int(X(path), &obj), NO_ERR) << path;
        return obj;
    }
    // The parameter set of the command from the text, as the command's handler reads it.
    val_value_t *parms(const char *rpcname, const char *params) {
        status_t res = NO_ERR;
        val_value_t *set = get_valset(server_, session_, command(rpcname), X(params), &res);
        EXPECT_EQ(res, NO_ERR) << params;
        return set;
    }
    // A value of the object with the text (simple) or empty (complex).
    val_value_t *make(const char *path, const char *text = nullptr) {
        obj_template_t *obj = data_obj(path);
        if (!obj) {
            return nullptr;
        }
        status_t res = NO_ERR;
        val_value_t *val = text ? val_make_simval_obj(obj, X(text), &res) : val_new_value();
        if (!text && val) {
            val_init_from_template(val, obj);
        }
        return val;
    }

    qmx_module_t *mod_ = nullptr;
};

// What get_content_from_choice gives for a parameter set: the content, its chain's top and
// where the content sits, the status and the message.
TEST_F(Target, ContentFollowsTheParametersAndTheKindOfTheTarget) {
    ASSERT_EQ(var_set_from_string(server_->runstack_context, X("gv"), X("global text"), VAR_TYP_GLOBAL),
              NO_ERR);
    ASSERT_EQ(var_set_from_string(server_->runstack_context, X("lv"), X("local text"), VAR_TYP_LOCAL),
              NO_ERR);
    struct Case {
        const char *command;
        const char *params;
        bool isdelete;
        bool fill;
        bool write;
        status_t res;
        const char *content;  // shown()
        const char *top;      // shown() of the chain's top; "=" when it is the content itself
        const char *message;  // a part of the log; "" when nothing is expected at error level
    };
    const Case cases[] = {
        {"merge", "target=/tt:top/tt:name value=abc", false, true, true, NO_ERR, "name=abc", "top", ""},
        {"merge", "target=/tt:top/tt:port value=8080", false, true, true, NO_ERR, "port=8080", "top", ""},
        // Without fill the target node of the chain is the content, value or not.
        {"merge", "target=/tt:top/tt:item[tt:k1='a'][tt:k2='b']", false, false, true, NO_ERR, "item", "top",
         ""},
        {"merge", "target=/tt:top", false, false, true, NO_ERR, "top", "=", ""},
        // A delete sends the leaf as a flag.
        {"delete", "target=/tt:top/tt:port", true, true, true, NO_ERR, "port(empty)", "top", ""},
        // A retrieval of a top-level leaf asks for the leaf alone, made empty.
        {"merge", "target=/tt:solo", false, true, false, NO_ERR, "solo(empty)", "=", ""},
        // A container holding one node named like the target: that node is the whole chain.
        {"merge",
         R"(target=/tt:top value="""<value><top xmlns="urn:example:tt"><name>n</name></top></value>""")",
         false, true, true, NO_ERR, "top", "=", ""},
        {"merge",
         R"(target=/tt:top value="""<value><top xmlns="urn:example:tt"/><top xmlns="urn:example:tt"/></value>""")",
         false, true, true, ERR_INVALID_VALUE, "-", "-",
         "\nError: expected 1 complex value 'top', found 2 nodes"},
        {"merge", R"(target=/tt:top value="""<value><name xmlns="urn:example:tt">n</name></value>""")", false,
         true, true, ERR_MISSING_PARAMETER, "-", "-", "\nError: expected complex value 'top' not found"},
        {"merge", "target=/tt:top/tt:port value=notanumber", false, true, true, ERR_INVALID_NUMBER, "-", "-",
         "\nError: Script value 'notanumber' invalid"},
        // Variables: a copy of their value, whatever else the set says. (The line parser
        // substitutes $ references itself, so the names with $ go into the set after it.)
        {"merge", "varref=lv target=/tt:top", false, true, true, NO_ERR, "lv=local text", "-", ""},
        {"merge", "$$gv", false, true, true, NO_ERR, "gv=global text", "-", ""},
        {"merge", "$lv", false, true, true, NO_ERR, "lv=local text", "-", ""},
        {"merge", "$nosuch", false, true, true, ERR_NOT_FOUND, "-", "-",
         "\nError: variable '$nosuch' not found"},
        {"merge", "select=/tt:top", false, true, true, NO_ERR, "select=/tt:top", "-", ""},
        {"merge", "nofill", false, true, true, ERR_MISSING_PARAMETER, "-", "-",
         "\nError: target or urltarget parameter is missing"},
        {"merge", "target=/tt:top match-names=bogus", false, true, true, ERR_INVALID_VALUE, "-", "-", ""},
        // A leaf without a value is asked for: the prompt, then the line source's status.
        {"merge", "target=/tt:top/tt:name", false, true, true, ERR_READ_FAILED, "-", "-",
         "\nEnter string value for leaf <name>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        const bool varref = c.params[0] == '$';
        val_value_t *set = parms(c.command, varref ? "nofill" : c.params);
        ASSERT_NE(set, nullptr);
        if (varref) {
            obj_template_t *obj = obj_find_child(set->obj, X("ravav-evu"), X("varref"));
            status_t made = NO_ERR;
            val_value_t *leaf = obj ? val_make_simval_obj(obj, X(c.params), &made) : nullptr;
            ASSERT_NE(leaf, nullptr);
            val_add_child(leaf, set);
        }
        LogCapture log(LOG_DEBUG_INFO);
        status_t res = UNTOUCHED_STATUS;
        val_value_t *top = nullptr;
        val_value_t *content = get_content_from_choice(
            server_, session_, command(c.command), set, FALSE, c.isdelete ? TRUE : FALSE, FALSE,
            c.fill ? TRUE : FALSE, c.write ? TRUE : FALSE, &res, &top);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(shown(content), c.content);
        EXPECT_EQ(std::string(c.top) == "=" ? (top == content && top ? "=" : shown(top)) : shown(top), c.top);
        if (content && top && top != content) {
            EXPECT_EQ(content->parent, top) << "the content sits under the chain's top";
        }
        if (*c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
        }
        EXPECT_FALSE(server_->optional) << "optional mode restored";
        if (top) {
            val_free_value(top);
        } else {
            val_free_value(content);
        }
        val_free_value(set);
    }
}

// With bad-data "ignore" or "warn" a value that does not fit the target's type is sent as a
// string under the target's name; "check" and "error" refuse it.
TEST_F(Target, BadDataDecidesAboutAValueOfTheWrongType) {
    struct Case {
        uint32_t bad_data;
        status_t res;
        const char *content;
        const char *message;
    };
    const Case cases[] = {
        {QMX_BAD_DATA_IGNORE, NO_ERR, "port=notanumber", ""},
        {QMX_BAD_DATA_WARN, NO_ERR, "port=notanumber",
         "\nWarning: get value failed for 'port' = 'notanumber'"},
        {QMX_BAD_DATA_CHECK, ERR_INVALID_NUMBER, "-", "\nError: Script value 'notanumber' invalid"},
        {QMX_BAD_DATA_ERROR, ERR_INVALID_NUMBER, "-",
         "\nError: get value failed for 'port' (invalid number)"},
    };
    uint32_t &bad_data = get_quarn_vars()->session_defaults.bad_data;
    const uint32_t saved = bad_data;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bad_data);
        bad_data = QMX_BAD_DATA_IGNORE;
        val_value_t *set = parms("merge", "target=/tt:top/tt:port value=notanumber");
        ASSERT_NE(set, nullptr);
        bad_data = c.bad_data;
        LogCapture log(LOG_DEBUG_INFO);
        status_t res = NO_ERR;
        val_value_t *top = nullptr;
        val_value_t *content = get_content_from_choice(server_, session_, command("merge"), set, FALSE, FALSE,
                                                       FALSE, TRUE, TRUE, &res, &top);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(shown(content), c.content);
        if (*c.message) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        }
        val_free_value(top ? top : content);
        val_free_value(set);
    }
    bad_data = saved;
}

// A list entry's index is made again from its keys, in key order; a missing key is asked for
// when asking is on, and left missing otherwise.
TEST_F(Target, ListKeysComeInKeyOrder) {
    val_value_t *top = make("/tt:top");
    val_value_t *entry = make("/tt:top/tt:item");
    ASSERT_NE(top, nullptr);
    ASSERT_NE(entry, nullptr);
    val_add_child(entry, top);
    val_add_child(make("/tt:top/tt:item/tt:v", "value"), entry);
    val_add_child(make("/tt:top/tt:item/tt:k2", "second"), entry);
    val_add_child(make("/tt:top/tt:item/tt:k1", "first"), entry);
    val_clean_index_chain(entry);
    ASSERT_EQ(fill_list_keys(server_, session_, command("merge"), top, entry, FALSE, TRUE, FALSE), NO_ERR);
    std::string order;
    for (val_index_t *index = val_get_first_index(entry); index; index = dlq_nextRec(index)) {
        order += shown(index->val) + " ";
    }
    EXPECT_EQ(order, "k1=first k2=second ");

    val_value_t *other = make("/tt:top/tt:item");
    val_add_child(make("/tt:top/tt:item/tt:k2", "only"), other);
    val_add_child(other, top);
    EXPECT_EQ(fill_list_keys(server_, session_, command("merge"), top, other, FALSE, FALSE, FALSE), NO_ERR)
        << "nothing to do outside write, keys-only and optional mode";
    EXPECT_EQ(val_find_child(other, X("tt"), X("k1")), nullptr);
    LogCapture log(LOG_DEBUG_INFO);
    EXPECT_EQ(fill_list_keys(server_, session_, command("merge"), top, other, TRUE, TRUE, FALSE),
              ERR_READ_FAILED);
    EXPECT_NE(log.text().find("\nEnter string value for leaf <k1>"), std::string::npos) << log.text();
    val_free_value(top);
}

// A node's ancestors are built under the top, outermost first; a new list entry takes the
// target's key value when the target is a key.
TEST_F(Target, AncestorsAreBuiltDownToTheNode) {
    val_value_t *config = xml_val_new_struct(X("config"), 0);
    ASSERT_NE(config, nullptr);
    val_value_t *leaf = make("/tt:top/tt:plain/tt:p", "text");
    val_value_t *chain = nullptr;
    ASSERT_EQ(add_target_path(server_, session_, nullptr, leaf, leaf->obj, FALSE, config, &chain), NO_ERR);
    EXPECT_EQ(chain, leaf);
    ASSERT_NE(leaf->parent, nullptr);
    EXPECT_EQ(shown(leaf->parent), "plain");
    ASSERT_NE(leaf->parent->parent, nullptr);
    EXPECT_EQ(shown(leaf->parent->parent), "top");
    EXPECT_EQ(leaf->parent->parent->parent, config);

    val_value_t *key = make("/tt:top/tt:item/tt:k1", "a");
    chain = nullptr;
    ASSERT_EQ(add_target_path(server_, session_, nullptr, key, key->obj, FALSE, config, &chain), NO_ERR);
    EXPECT_EQ(chain, key);
    ASSERT_NE(key->parent, nullptr);
    EXPECT_EQ(shown(key->parent), "item");
    val_free_value(config);
}

// insert goes with value for a leaf-list entry and key for a list entry, only before and after
// name a neighbour; the operation goes on the node, or on a container's children when asked.
TEST_F(Target, InsertAndOperationAttributes) {
    struct Case {
        const char *path;
        const char *text;
        op_insertop_t op;
        const char *attrs;
    };
    const Case cases[] = {
        {"/tt:top/tt:tags", "t", OP_INSOP_FIRST, "insert=first "},
        {"/tt:top/tt:tags", "t", OP_INSOP_BEFORE, "insert=before value=u "},
        {"/tt:top/tt:item", nullptr, OP_INSOP_AFTER, "insert=after key=u "},
        {"/tt:top/tt:item", nullptr, OP_INSOP_LAST, "insert=last "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.op));
        val_value_t *val = make(c.path, c.text);
        ASSERT_NE(val, nullptr);
        ASSERT_EQ(add_insert_attrs(val, c.op, X("u")), NO_ERR);
        std::string attrs;
        for (val_value_t *meta = val_get_first_meta(val); meta; meta = val_get_next_meta(meta)) {
            attrs += shown(meta) + " ";
        }
        EXPECT_EQ(attrs, c.attrs);
        val_free_value(val);
    }
    val_value_t *solo = make("/tt:solo", "x");
    EXPECT_EQ(add_insert_attrs(solo, OP_INSOP_NONE, nullptr), ERR_INVALID_VALUE);
    EXPECT_EQ(val_get_first_meta(solo), nullptr);
    val_free_value(solo);

    val_value_t *top = make("/tt:top");
    val_add_child(make("/tt:top/tt:name", "n"), top);
    val_add_child(make("/tt:top/tt:port", "1"), top);
    ASSERT_EQ(add_edit_operation(top, OP_EDITOP_CREATE, TRUE), NO_ERR);
    EXPECT_EQ(val_get_first_meta(top), nullptr);
    for (val_value_t *child = val_get_first_child(top); child; child = val_get_next_child(child)) {
        ASSERT_NE(val_get_first_meta(child), nullptr) << shown(child);
        EXPECT_EQ(shown(val_get_first_meta(child)), "operation=create");
    }
    ASSERT_EQ(add_edit_operation(top, OP_EDITOP_DELETE, FALSE), NO_ERR);
    ASSERT_NE(val_get_first_meta(top), nullptr);
    EXPECT_EQ(shown(val_get_first_meta(top)), "operation=delete");
    val_free_value(top);
}

// Only an empty guarded container that counts as mandatory goes; one with content, and the
// ordinary empty container, stay.
TEST_F(Target, EmptyGuardedContainersArePruned) {
    val_value_t *top = make("/tt:top");
    val_add_child(make("/tt:top/tt:guarded"), top);
    val_add_child(make("/tt:top/tt:plain"), top);
    LogCapture log(LOG_DEBUG_DEBUG4);
    prune_empty_np_containers(top);
    EXPECT_EQ(val_find_child(top, X("tt"), X("guarded")), nullptr);
    EXPECT_NE(val_find_child(top, X("tt"), X("plain")), nullptr);
    EXPECT_NE(log.text().find("\nRemoving empty NP-con with when-stmt 'guarded'"), std::string::npos)
        << log.text();

    val_value_t *guarded = make("/tt:top/tt:guarded");
    val_add_child(make("/tt:top/tt:guarded/tt:must", "m"), guarded);
    val_add_child(guarded, top);
    prune_empty_np_containers(top);
    EXPECT_NE(val_find_child(top, X("tt"), X("guarded")), nullptr);
    val_free_value(top);
}

// Nodes of one tree found in another: by name and keys along the path, the same instance only.
TEST_F(Target, NodesAreMatchedBetweenTwoTrees) {
    auto entry = [&](const char *k1, const char *k2, const char *v) {
        val_value_t *e = make("/tt:top/tt:item");
        val_add_child(make("/tt:top/tt:item/tt:k1", k1), e);
        val_add_child(make("/tt:top/tt:item/tt:k2", k2), e);
        if (v) {
            val_add_child(make("/tt:top/tt:item/tt:v", v), e);
        }
        EXPECT_EQ(val_gen_index_chain(e->obj, e), NO_ERR);
        return e;
    };
    // The cache: a root holding top with two entries.
    val_value_t *cache = xml_val_new_struct(X("config"), 0);
    val_value_t *ctop = make("/tt:top");
    val_add_child(ctop, cache);
    val_value_t *first = entry("a", "1", "x");
    val_value_t *second = entry("b", "2", "y");
    val_add_child(first, ctop);
    val_add_child(second, ctop);
    // The edit: top with the second entry's v.
    val_value_t *etop = make("/tt:top");
    val_value_t *eentry = entry("b", "2", nullptr);
    val_add_child(eentry, etop);
    val_value_t *ev = make("/tt:top/tt:item/tt:v", "z");
    val_add_child(ev, eentry);

    // A leaf matches by name: the v of the cache's entry b, whatever its value.
    EXPECT_EQ(find_matching_node(ev, etop, cache), val_find_child(second, X("tt"), X("v")));
    EXPECT_EQ(find_matching_node(eentry, etop, cache), second);
    EXPECT_EQ(find_matching_node(etop, etop, cache), ctop);
    val_value_t *missing = entry("c", "3", nullptr);
    val_add_child(missing, etop);
    EXPECT_EQ(find_matching_node(missing, etop, cache), nullptr);

    EXPECT_EQ(match_node_or_child(ctop, etop), ctop);
    EXPECT_EQ(match_node_or_child(ctop, eentry), second);
    EXPECT_EQ(match_node_or_child(ctop, missing), nullptr);
    EXPECT_EQ(match_node_descendant(cache, eentry), nullptr) << "the chain of first matches stops at top";
    EXPECT_EQ(match_node_descendant(ctop, eentry), second);
    EXPECT_EQ(match_node_descendant(first, eentry), nullptr);
    val_free_value(etop);
    val_free_value(cache);
}

}  // namespace
