// YANG Patch blocks: the name tables and operation maps, edits with and without a value, the
// dump, and patches turned into value trees of a module that uses the yang-patch grouping,
// written as XML that yanglint takes, read back and turned into the same edits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext.h"
#include "obj_access.h"
#include "qmx/own_generic_objects.h"
#include "qmx/yang_module_fixture.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "val.h"
#include "val_cmp.h"
#include "val_copy.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "yang_patch.h"
#include "yang_patch_val.h"

namespace {

using tesk_test::S;
using tesk_test::X;

TEST(YangPatchNames, NamesAndNumbersBothWays) {
    const char *ops[] = {"none", "create", "delete", "insert", "merge", "move", "replace", "remove"};
    for (uint32_t i = 0; i < std::size(ops); ++i) {
        EXPECT_EQ(S(yang_patch_get_op_name(static_cast<yang_patch_op_t>(i))), ops[i]);
        EXPECT_EQ(yang_patch_str_to_op(X(ops[i])), i == 0 ? 0u : i) << ops[i];
    }
    const char *wheres[] = {"none", "before", "after", "first", "last"};
    for (uint32_t i = 0; i < std::size(wheres); ++i) {
        EXPECT_EQ(S(yang_patch_get_where_name(static_cast<yang_patch_where_t>(i))), wheres[i]);
        EXPECT_EQ(yang_patch_str_to_where(X(wheres[i])), i == 0 ? 0u : i) << wheres[i];
    }
    const char *types[] = {"none", "user", "system"};
    for (uint32_t i = 0; i < std::size(types); ++i) {
        EXPECT_EQ(S(yang_patch_get_edit_type_name(static_cast<yang_patch_edit_type_t>(i))), types[i]);
        EXPECT_EQ(yang_patch_str_to_edit_type(X(types[i])), i == 0 ? 0u : i) << types[i];
    }
    EXPECT_EQ(yang_patch_str_to_op(X("move")), YANG_PATCH_OP_MOVE);
    for (const char *other : {"Move", "move ", "", "patch"}) {
        EXPECT_EQ(yang_patch_str_to_op(X(other)), YANG_PATCH_OP_NONE) << other;
    }
    EXPECT_EQ(yang_patch_str_to_where(X("After")), YANG_PATCH_WHERE_NONE);
    EXPECT_EQ(S(yang_patch_get_op_name(static_cast<yang_patch_op_t>(8))), "none");
    EXPECT_EQ(S(yang_patch_get_where_name(static_cast<yang_patch_where_t>(5))), "none");
    EXPECT_EQ(S(yang_patch_get_edit_type_name(static_cast<yang_patch_edit_type_t>(3))), "none");
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_EQ(yang_patch_str_to_op(nullptr), YANG_PATCH_OP_NONE);
    EXPECT_EQ(yang_patch_str_to_where(nullptr), YANG_PATCH_WHERE_NONE);
    EXPECT_EQ(yang_module_fixture::count(log.text(), "INTERNAL"), 2u);
}

TEST(YangPatchOps, PatchOperationsToEditOperationsAndBack) {
    struct row_t {
        yang_patch_op_t op;
        op_editop_t editop;
        bool insert;
    };
    const row_t rows[] = {
        {YANG_PATCH_OP_NONE, OP_EDITOP_NONE, false},       {YANG_PATCH_OP_CREATE, OP_EDITOP_CREATE, false},
        {YANG_PATCH_OP_DELETE, OP_EDITOP_DELETE, false},   {YANG_PATCH_OP_INSERT, OP_EDITOP_MERGE, true},
        {YANG_PATCH_OP_MERGE, OP_EDITOP_MERGE, false},     {YANG_PATCH_OP_MOVE, OP_EDITOP_MERGE, true},
        {YANG_PATCH_OP_REPLACE, OP_EDITOP_REPLACE, false}, {YANG_PATCH_OP_REMOVE, OP_EDITOP_REMOVE, false},
    };
    for (const row_t &r : rows) {
        boolean insert = !r.insert;  // the flag is cleared first
        EXPECT_EQ(yang_patch_op_to_editop(r.op, &insert), r.editop) << r.op;
        EXPECT_EQ(insert, r.insert) << r.op;
    }
    const std::pair<op_editop_t, yang_patch_op_t> back[] = {
        {OP_EDITOP_NONE, YANG_PATCH_OP_NONE},     {OP_EDITOP_MERGE, YANG_PATCH_OP_MERGE},
        {OP_EDITOP_COMMIT, YANG_PATCH_OP_MERGE},  {OP_EDITOP_REPLACE, YANG_PATCH_OP_REPLACE},
        {OP_EDITOP_CREATE, YANG_PATCH_OP_CREATE}, {OP_EDITOP_LOAD, YANG_PATCH_OP_CREATE},
        {OP_EDITOP_DELETE, YANG_PATCH_OP_DELETE}, {OP_EDITOP_DELETE_ALL, YANG_PATCH_OP_DELETE},
        {OP_EDITOP_REMOVE, YANG_PATCH_OP_REMOVE}, {OP_EDITOP_REMOVE_ALL, YANG_PATCH_OP_REMOVE},
    };
    for (const auto &[editop, op] : back) {
        EXPECT_EQ(yang_patch_editop_to_op(editop), op) << editop;
    }
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    boolean insert = true;
    EXPECT_EQ(yang_patch_op_to_editop(static_cast<yang_patch_op_t>(8), &insert), OP_EDITOP_NONE);
    EXPECT_FALSE(insert);
    EXPECT_EQ(yang_patch_editop_to_op(static_cast<op_editop_t>(10)), YANG_PATCH_OP_NONE);
    EXPECT_EQ(yang_module_fixture::count(log.text(), "INTERNAL"), 2u);
}

TEST(YangPatchRecords, BlocksOwnTheirEditsAndFindThemById) {
    yang_patch_cb_t *pcb = yang_patch_new_cb(X("p"), nullptr, X("/t"));
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(S(pcb->patch_id), "p");
    EXPECT_EQ(pcb->comment, nullptr);
    EXPECT_EQ(yang_patch_edit_count(pcb), 0u);
    for (const char *id : {"a", "b", "a"}) {
        yang_patch_edit_t *edit = yang_patch_new_edit_wrap(X(id), YANG_PATCH_OP_DELETE, X("/x"), nullptr,
                                                           YANG_PATCH_WHERE_NONE, nullptr);
        ASSERT_NE(edit, nullptr);
        yang_patch_add_edit(pcb, edit);
    }
    EXPECT_EQ(yang_patch_edit_count(pcb), 3u);
    EXPECT_EQ(yang_patch_find_edit(pcb, X("a")), dlq_firstRec<yang_patch_edit_t>(&pcb->editQ)) << "the first";
    EXPECT_NE(yang_patch_find_edit(pcb, X("b")), nullptr);
    EXPECT_EQ(yang_patch_find_edit(pcb, X("A")), nullptr);
    yang_patch_free_cb(pcb);  // the sanitizer finds what it leaves
    yang_patch_free_cb(nullptr);
}

// A module that uses the patch grouping at its top, and the data its edits carry.
constexpr const char *kYpModule =
    "module yp {\n  yang-version 1.1;\n  namespace \"urn:t:yp\";\n  prefix yp;\n"
    "  import ietf-yang-patch { prefix ypatch; }\n"
    "  uses ypatch:yang-patch;\n"
    "  container foo {\n    leaf a { type string; }\n    leaf b { type int32; }\n"
    "    leaf state { config false; type string; }\n  }\n"
    "  container items {\n"
    "    list item { key name; ordered-by user; leaf name { type string; } leaf v { type string; } }\n  }\n"
    "}\n";

class YangPatchPeer : public yang_module_fixture::ModuleText {
protected:
    void SetUp() override {
        ModuleText::SetUp();
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        ext_init();
        const yang_module_fixture::Loaded own = load_file("tesk-qmx");
        ASSERT_EQ(own.res, NO_ERR) << own.log;
        own_generic_objects::cache(own.mod);
        ASSERT_EQ(ietf_yang_patch_load(), NO_ERR);
        ASSERT_NE(yang_patch_get_module(), nullptr);
        const yang_module_fixture::Loaded yp = load("yp", kYpModule);
        ASSERT_EQ(yp.res, NO_ERR) << yp.log;
        patch_ = qmx_find_object(yp.mod, X("yang-patch"));
        foo_ = qmx_find_object(yp.mod, X("foo"));
        items_ = qmx_find_object(yp.mod, X("items"));
        ASSERT_TRUE(patch_ && foo_ && items_);
    }
    void TearDown() override {
        for (val_value_t *v : trees_) {
            val_free_value(v);
        }
        yang_patch_free_cb(pcb_);
        yang_patch_cleanup();
        own_generic_objects::clear();
        forget();
        ext_cleanup();
        ModuleText::TearDown();
        typ_unload_basetypes();
    }
    // Our verdict on a document, and the tree it gives (kept until the end of the test).
    status_t parse(const std::string &doc, obj_template_t *obj, val_value_t **tree) {
        dlq_hdr_t q;
        dlq_createSQue(&q);
        const status_t res = xml_parse_buffer(X(doc.c_str()), obj, &q);
        *tree = dlq_dequeRec<val_value_t>(&q);
        EXPECT_TRUE(dlq_isEmpty(&q));
        keep(*tree);
        return res;
    }
    val_value_t *read(const std::string &doc, obj_template_t *obj) {
        val_value_t *tree = nullptr;
        EXPECT_EQ(parse(doc, obj, &tree), NO_ERR) << doc;
        return tree;
    }
    val_value_t *keep(val_value_t *tree) {
        if (tree) {
            trees_.push_back(tree);
        }
        return tree;
    }
    std::string write(val_value_t *val) {
        const std::string path = p("patch-" + std::to_string(files_++) + ".xml");
        dlq_hdr_t attrs;
        dlq_createSQue(&attrs);
        EXPECT_EQ(xml_wr_file(X(path.c_str()), val, &attrs, true, true, true, true, false, 0, 2), NO_ERR);
        return tesk_test::read_file(path);
    }
    // yanglint's verdict on a patch document.
    int yanglint_data(const std::string &doc) {
        const std::string path = p("lint.xml");
        tesk_test::write_file(path, doc);
        const std::string ietf = tesk_test::ietf_collection_dir().string();
        return tesk_test::run_program(
            {"yanglint", "-p", p("mods"), "-p", ietf, "-t", "data", p("mods/yp.yang"), path});
    }
    // A patch of three edits: a container created, a list entry inserted after another, and a
    // delete without value.
    void make_patch() {
        val_value_t *foo =
            read("<foo xmlns=\"urn:t:yp\"><a>x &amp; y</a><b>-7</b><state>up</state></foo>", foo_);
        val_value_t *items =
            read("<items xmlns=\"urn:t:yp\"><item><name>b</name><v>2</v></item></items>", items_);
        ASSERT_TRUE(foo && items);
        const val_value_t *entry = val_get_first_child(items);
        pcb_ = yang_patch_new_cb(X("patch-1"), X("two values & a delete"), nullptr);
        ASSERT_NE(pcb_, nullptr);
        yang_patch_edit_t *edits[] = {
            yang_patch_new_edit_wrap(X("e1"), YANG_PATCH_OP_CREATE, X("/foo"), nullptr, YANG_PATCH_WHERE_NONE,
                                     foo),
            yang_patch_new_edit2(X("e2"), YANG_PATCH_OP_INSERT, X("/items/item=b"), X("/items/item=a"),
                                 YANG_PATCH_WHERE_AFTER, entry, true),
            yang_patch_new_edit2(X("e3"), YANG_PATCH_OP_DELETE, X("/foo/a"), nullptr, YANG_PATCH_WHERE_NONE,
                                 nullptr, true),
        };
        for (yang_patch_edit_t *edit : edits) {
            ASSERT_NE(edit, nullptr);
            yang_patch_add_edit(pcb_, edit);
        }
    }

    obj_template_t *patch_ = nullptr;
    obj_template_t *foo_ = nullptr;
    obj_template_t *items_ = nullptr;
    yang_patch_cb_t *pcb_ = nullptr;
    std::vector<val_value_t *> trees_;
    int files_ = 0;
};

// The child of that name, NULL when there is none.
val_value_t *child(const val_value_t *parent, const char *name) {
    for (val_value_t *ch = val_get_first_child(parent); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) == name) {
            return ch;
        }
    }
    return nullptr;
}

// The edit entries of a patch value, in order.
std::vector<val_value_t *> edit_entries(const val_value_t *patch) {
    std::vector<val_value_t *> out;
    for (val_value_t *ch = val_get_first_child(patch); ch; ch = val_get_next_child(ch)) {
        if (S(ch->name) == "edit") {
            out.push_back(ch);
        }
    }
    return out;
}

void expect_same_edits(const yang_patch_cb_t *a, const yang_patch_cb_t *b) {
    ASSERT_EQ(yang_patch_edit_count(a), yang_patch_edit_count(b));
    const yang_patch_edit_t *eb = dlq_firstRec<yang_patch_edit_t>(&b->editQ);
    for (const yang_patch_edit_t *ea = dlq_firstRec<yang_patch_edit_t>(&a->editQ); ea;
         ea = dlq_nextRec(ea), eb = dlq_nextRec(eb)) {
        SCOPED_TRACE(S(ea->edit_id));
        EXPECT_EQ(S(eb->edit_id), S(ea->edit_id));
        EXPECT_EQ(eb->operation, ea->operation);
        EXPECT_EQ(S(eb->target), S(ea->target));
        EXPECT_EQ(S(eb->point), S(ea->point));
        EXPECT_EQ(eb->where, ea->where);
        EXPECT_EQ(eb->value == nullptr, ea->value == nullptr);
    }
}

TEST_F(YangPatchPeer, EditsToValueAndBack) {
    make_patch();
    ASSERT_FALSE(HasFatalFailure());
    // the wrapping copy keeps configuration only, the plain one all
    const yang_patch_edit_t *e1 = yang_patch_find_edit(pcb_, X("e1"));
    EXPECT_EQ(child(e1->value, "state"), nullptr);
    EXPECT_NE(child(e1->value, "a"), nullptr);
    status_t res = ERR_INT_INVALID_VALUE;
    val_value_t *v1 = keep(yang_patch_to_value(patch_, pcb_, &res));
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(v1, nullptr);
    const std::vector<val_value_t *> entries = edit_entries(v1);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(S(child(entries[1], "where")->v.enu.name), "after");
    EXPECT_EQ(child(entries[0], "where"), nullptr) << "where 0 is left out";
    EXPECT_EQ(child(entries[2], "value"), nullptr) << "an edit without value has no value node";
    const val_value_t *value1 = child(entries[0], "value");
    ASSERT_NE(value1, nullptr);
    EXPECT_EQ(val_compare(val_get_first_child(value1), e1->value), 0) << "the value is under the value node";

    const std::string doc = write(v1);
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_data(doc), 0) << doc;
    }
    val_value_t *v2 = read(doc, patch_);
    ASSERT_NE(v2, nullptr);
    val_value_t *v2_before = keep(val_clone(v2));
    yang_patch_cb_t *copied = yang_patch_value_to_patch(v2, X("/yp:foo"), true, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(val_compare(v2, v2_before), 0) << "a copy leaves the tree as it was";
    EXPECT_EQ(S(copied->target), "/yp:foo");
    EXPECT_EQ(S(copied->patch_id), "patch-1");
    EXPECT_EQ(S(copied->comment), "two values & a delete");
    expect_same_edits(pcb_, copied);

    yang_patch_cb_t *moved = yang_patch_value_to_patch(v2, nullptr, false, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(moved, nullptr);
    expect_same_edits(pcb_, moved);
    EXPECT_EQ(child(edit_entries(v2)[0], "value"), nullptr) << "moved out of the tree";
    // Read-back edits hold their value nodes: written again they give the same document.
    for (yang_patch_cb_t *again : {copied, moved}) {
        val_value_t *v3 = keep(yang_patch_to_value(patch_, again, &res));
        ASSERT_NE(v3, nullptr) << res;
        EXPECT_EQ(write(v3), doc);
        EXPECT_EQ(val_compare(v3, v2_before), 0);
        const yang_patch_edit_t *e = dlq_firstRec<yang_patch_edit_t>(&again->editQ);
        EXPECT_EQ(val_compare(e->value, child(edit_entries(v2_before)[0], "value")), 0);
        // The value node holds any-data; read against its own object it is the value given.
        const std::string content = write(val_get_first_child(e->value));
        val_value_t *typed = read(content, foo_);
        ASSERT_NE(typed, nullptr) << content;
        EXPECT_EQ(val_compare(typed, e1->value), 0) << content;
    }
    yang_patch_free_cb(copied);
    yang_patch_free_cb(moved);
}

TEST_F(YangPatchPeer, WrongOperationOrWhereIsRefusedByBoth) {
    make_patch();
    ASSERT_FALSE(HasFatalFailure());
    status_t res = NO_ERR;
    val_value_t *v1 = keep(yang_patch_to_value(patch_, pcb_, &res));
    ASSERT_NE(v1, nullptr) << res;
    const std::string doc = write(v1);
    const std::pair<std::string, std::string> swaps[] = {
        {"<operation>insert</operation>", "<operation>Insert</operation>"},
        {"<operation>create</operation>", "<operation>none</operation>"},
        {"<where>after</where>", "<where>behind</where>"},
    };
    for (const auto &[from, to] : swaps) {
        std::string bad = doc;
        const auto at = bad.find(from);
        ASSERT_NE(at, std::string::npos) << from << doc;
        bad.replace(at, from.size(), to);
        val_value_t *tree = nullptr;
        EXPECT_NE(parse(bad, patch_, &tree), NO_ERR) << to;
        if (has_yanglint()) {
            EXPECT_NE(yanglint_data(bad), 0) << to;
        }
    }
    // an edit whose operation has no name in the module cannot be made a value
    yang_patch_find_edit(pcb_, X("e3"))->operation = YANG_PATCH_OP_NONE;
    EXPECT_EQ(yang_patch_to_value(patch_, pcb_, &res), nullptr);
    EXPECT_NE(res, NO_ERR);
    // nor one for an object without edits
    EXPECT_EQ(yang_patch_to_value(foo_, pcb_, &res), nullptr);
    EXPECT_EQ(res, ERR_NOT_FOUND);
}

TEST_F(YangPatchPeer, OnlyAValueWithNeitherTextNorChildrenIsSkipped) {
    struct row_t {
        const char *value;
        bool taken;
    };
    const row_t rows[] = {
        {"<value/>", false},
        {"<value></value>", false},
        {"<value><foo xmlns=\"urn:t:yp\"><a>1</a></foo></value>", true},
        {"<value><item xmlns=\"urn:t:yp\"><name>n</name></item></value>", true},
    };
    for (const row_t &r : rows) {
        const std::string doc =
            std::string("<yang-patch xmlns=\"urn:t:yp\"><patch-id>p</patch-id>") +
            "<edit><edit-id>e</edit-id><operation>merge</operation><target>/foo</target>" + r.value +
            "</edit></yang-patch>";
        val_value_t *tree = read(doc, patch_);
        ASSERT_NE(tree, nullptr) << r.value;
        for (boolean copy : {true, false}) {
            status_t res = ERR_INT_INVALID_VALUE;
            yang_patch_edit_t *edit = yang_patch_value_to_edit(edit_entries(tree)[0], copy, &res);
            ASSERT_NE(edit, nullptr) << r.value;
            EXPECT_EQ(res, NO_ERR);
            EXPECT_EQ(edit->value != nullptr, r.taken) << r.value;
            if (r.taken) {
                EXPECT_TRUE(val_has_children(edit->value)) << r.value;
            }
            EXPECT_EQ(S(edit->target), "/foo");
            EXPECT_EQ(edit->operation, YANG_PATCH_OP_MERGE);
            yang_patch_free_edit(edit);
        }
    }
}

TEST_F(YangPatchPeer, DumpAtDebugLevelOnly) {
    make_patch();
    ASSERT_FALSE(HasFatalFailure());
    {
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        yang_patch_dump(pcb_);
        EXPECT_EQ(log.text(), "");
    }
    tesk_test::LogCapture log(LOG_DEBUG_DEBUG);
    yang_patch_dump(pcb_);
    const std::string &text = log.text();
    EXPECT_EQ(
        text.rfind("\n\nProcessing 3 YANG-PATCH edit(s):\npatch ID: 'patch-1'\ncomment: 'two values & a "
                   "delete'\n  EDIT #1:\n    Edit ID: 'e1'\n    Edit operation: 'create'\n"
                   "    Edit target: '/foo'\n    Edit value:",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("\n  EDIT #3:\n    Edit ID: 'e3'\n    Edit operation: 'delete'\n    Edit target: "
                        "'/foo/a'\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(yang_module_fixture::count(text, "Edit value:"), 2u) << text;
    EXPECT_NE(text.find("x & y"), std::string::npos) << "the value is dumped: " << text;
}

}  // namespace

namespace {

// Every allocation of a conversion refused in turn: the conversion answers 3 and leaves
// nothing behind, or succeeds when the refusal came after its last allocation.
template <typename Convert, typename Free>
void each_allocation_refused(Convert convert, Free free_result) {
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        tesk_test::AllocBalance balance;
        status_t res = NO_ERR;
        qmx_mem_fail_nth(n);
        auto *out = convert(&res);
        const uint32_t refused = qmx_mem_get_injected_count();
        qmx_mem_fail_off();
        if (out) {
            EXPECT_EQ(res, NO_ERR);
            free_result(out);
        } else {
            EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
        }
        if (refused == 0) {
            EXPECT_NE(out, nullptr);
            break;
        }
    }
}

TEST_F(YangPatchPeer, RefusedAllocationsLeaveNothing) {
    make_patch();
    ASSERT_FALSE(HasFatalFailure());
    each_allocation_refused([&](status_t *res) { return yang_patch_to_value(patch_, pcb_, res); },
                            [](val_value_t *v) { val_free_value(v); });
    status_t res = NO_ERR;
    val_value_t *v1 = keep(yang_patch_to_value(patch_, pcb_, &res));
    ASSERT_NE(v1, nullptr);
    each_allocation_refused([&](status_t *out) { return yang_patch_value_to_patch(v1, X("/t"), true, out); },
                            [](yang_patch_cb_t *pcb) { yang_patch_free_cb(pcb); });
}

}  // namespace

namespace {

// A value held as raw XML text becomes the value node itself: written as it is, valid, and
// read back as a structured value that is taken.
TEST_F(YangPatchPeer, RawTextValueBecomesTheValueNode) {
    val_value_t *raw = keep(val_new_value());
    ASSERT_NE(raw, nullptr);
    val_init_from_template(raw, qmx_get_gen_any());
    raw->btyp = QMX_BT_INTERN;
    raw->v.intbuff = xml_strdup(X("<foo xmlns=\"urn:t:yp\"><a>raw</a></foo>"));
    pcb_ = yang_patch_new_cb(X("raw"), nullptr, nullptr);
    ASSERT_NE(pcb_, nullptr);
    yang_patch_edit_t *edit = yang_patch_new_edit2(X("r"), YANG_PATCH_OP_REPLACE, X("/foo"), nullptr,
                                                   YANG_PATCH_WHERE_NONE, raw, true);
    ASSERT_NE(edit, nullptr);
    yang_patch_add_edit(pcb_, edit);
    status_t res = NO_ERR;
    val_value_t *v1 = keep(yang_patch_to_value(patch_, pcb_, &res));
    ASSERT_NE(v1, nullptr) << res;
    val_value_t *entry = edit_entries(v1).at(0);
    val_value_t *value = child(entry, "value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->btyp, QMX_BT_INTERN);
    EXPECT_EQ(value->parent, entry);
    EXPECT_EQ(value->nsid, entry->nsid);
    EXPECT_EQ(S(obj_get_name(value->obj)), "value");
    const std::string doc = write(v1);
    EXPECT_NE(doc.find("<value><foo xmlns=\"urn:t:yp\"><a>raw</a></foo></value>"), std::string::npos) << doc;
    if (has_yanglint()) {
        EXPECT_EQ(yanglint_data(doc), 0) << doc;
    }
    val_value_t *v2 = read(doc, patch_);
    ASSERT_NE(v2, nullptr);
    yang_patch_edit_t *back = yang_patch_value_to_edit(edit_entries(v2).at(0), false, &res);
    ASSERT_NE(back, nullptr) << res;
    ASSERT_NE(back->value, nullptr);
    EXPECT_EQ(S(child(child(back->value, "foo"), "a")->v.str), "raw");
    yang_patch_free_edit(back);
}

}  // namespace
