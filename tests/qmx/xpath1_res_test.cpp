// Result records, converters, node-set utilities and the control block's small accessors.

#include "xpath1_res.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "def_reg.h"
#include "getcb.h"
#include "qmx/xpath_tree.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "xmlns.h"
#include "xpath1.h"
#include "xpath1_get2.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Gives each test its own small value tree. Tests here call the result and node-set functions
// directly, so they build by hand what an evaluation would normally supply: a control block,
// result records, and the nodes added to them.
class XPathRes : public ::testing::Test {
protected:
    // Declared before tree_, so it is constructed first and destroyed last. What the tree
    // allocates in its constructor and frees in its destructor falls within this member's
    // lifetime; swapping the two members would change that.
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

// One row of the text-to-number table. A NaN value marks a text that must be refused as a number.
struct NumberCase {
    const char *text;
    double value;  // NaN for none
};

TEST_F(XPathRes, TextToNumberFollowsXPath) {
    // Whitespace around the number is skipped, but inside it ends the match, so "1 2" is NaN. A
    // leading minus is allowed once and a plus never. "017" is decimal 17, not octal 15, and
    // hexadecimal, exponents and the words NaN and Infinity are not numbers here.
    const NumberCase cases[] = {
        {"12", 12},    {" 12 ", 12}, {"\t-3.5\n", -3.5}, {"017", 17},    {".5", 0.5},
        {"-.5", -0.5}, {"5.", 5},    {"0x1F", NAN},      {"1e3", NAN},   {"+1", NAN},
        {"", NAN},     {" ", NAN},   {"-", NAN},         {".", NAN},     {"1 2", NAN},
        {"--1", NAN},  {"NaN", NAN}, {"Infinity", NAN},  {"1.2.3", NAN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const double d = xpath_str_to_double(X(c.text));
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer. Those rows
        // need isnan.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(d)) << d;
        } else {
            EXPECT_EQ(d, c.value);
        }
    }
    EXPECT_TRUE(std::isnan(xpath_str_to_double(nullptr)));
}

struct TextCase {
    double value;
    const char *text;
};

TEST_F(XPathRes, NumberToTextHasNoExponent) {
    // Negative zero prints without its sign. 1e21 must be written out as a 1 and 21 zeros, and
    // 9223372036854775808 is one more than a signed 64-bit integer can hold, so a conversion
    // through such an integer would not give this text.
    const TextCase cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {7, "7"},
        {-7, "-7"},
        {3.5, "3.5"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {9223372036854775808.0, "9223372036854775808"},
        {NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
    };
    for (const auto &c : cases) {
        char buff[XP_NUMBUF_SIZE];
        const uint32_t len = xpath_double_to_str(c.value, buff);
        EXPECT_EQ(std::string(buff), c.text);
        // The returned length leaves out the terminator: "NaN" gives 3, "-Infinity" gives 9.
        EXPECT_EQ(len, std::string(c.text).size());
    }
    char buff[XP_NUMBUF_SIZE];
    xpath_double_to_str(-1.7976931348623157e308, buff);  // the widest double fits the buffer
    // 1.797e308 has 309 digits before the point, and the minus sign makes 310. With the terminator
    // the buffer needs at least 311 bytes.
    EXPECT_EQ(std::string(buff).size(), 310u);
}

TEST_F(XPathRes, ConvertersOverEveryType) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    // No evaluation runs in this test, so the evaluation record is made and given its document
    // root by hand.
    xpath_make_eval(pcb)->doc_root_val = tree_.root;
    xpath_result_t *none = xpath_new_result(XP_RT_NONE);
    xpath_result_t *num = xpath_new_result(XP_RT_NUMBER);
    xpath_result_t *str = xpath_new_result(XP_RT_STRING);
    xpath_result_t *boo = xpath_new_result(XP_RT_BOOLEAN);
    xpath_result_t *set = xpath_new_result(XP_RT_NODESET);
    // A new number record already counts as holding values while a new node-set does not. That is
    // why the node-set below has is_value set by hand before value nodes go in.
    EXPECT_TRUE(num->is_value);
    EXPECT_FALSE(set->is_value);
    // A number is true unless it is zero or NaN, so -2 is true. The string and node-set records
    // are still empty at this point and convert to false.
    num->r.num.d = NAN;
    EXPECT_FALSE(xpath_cvt_boolean(num));
    num->r.num.d = -2;
    EXPECT_TRUE(xpath_cvt_boolean(num));
    EXPECT_FALSE(xpath_cvt_boolean(str));
    EXPECT_FALSE(xpath_cvt_boolean(none));
    EXPECT_FALSE(xpath_cvt_boolean(set));
    qmx_num_t out{};
    xpath_cvt_number(none, &out);
    EXPECT_TRUE(std::isnan(out.d));
    xpath_cvt_number(set, &out);
    EXPECT_TRUE(std::isnan(out.d));  // empty node-set
    boo->r.boo = true;
    xpath_cvt_number(boo, &out);
    EXPECT_EQ(out.d, 1);

    // A node-set of values: the first node's string value, read as a number when asked.
    set->is_value = true;
    // The leaf-list x holds the entries 1, 2 and 3, which share one header.
    val_value_t *x = val_child_find(tree_.top, nullptr, X("x"));
    ASSERT_NE(x, nullptr);
    // One header node stands for the whole leaf-list. The set takes the node over, so the test
    // frees it through the set and not separately.
    xpath1_res_add_resnode(xpath1_alloc_hdr_resnode(pcb, false, x->hdr), set);
    xpath_cvt_number(set, &out);
    EXPECT_EQ(out.d, 1);
    // Instances are counted, not nodes: the set has a single header node but three entries.
    // Positions start at 1, so 0 and 4 both fall outside and give null.
    EXPECT_EQ(xpath1_res_get_instance_count(set), 3u);
    EXPECT_EQ(xpath1_res_find_entry(set, 3)->v.num.i, 3);
    EXPECT_EQ(xpath1_res_find_entry(set, 2)->v.num.i, 2);
    EXPECT_EQ(xpath1_res_find_entry(set, 4), nullptr);
    EXPECT_EQ(xpath1_res_find_entry(set, 0), nullptr);
    EXPECT_EQ(xpath1_res_get_position(set, xpath1_res_find_entry(set, 2)), 2u);
    xmlChar *text = nullptr;
    // The text is allocated for the caller, who must free it, also when the source has no value
    // and the text is empty.
    EXPECT_EQ(xpath_cvt_string(pcb, set, &text), NO_ERR);
    EXPECT_EQ(S(text), "1");
    qmx_mem_free(text);
    EXPECT_EQ(xpath_cvt_string(pcb, none, &text), NO_ERR);
    EXPECT_EQ(S(text), "");
    qmx_mem_free(text);
    EXPECT_EQ(xpath_cvt_string(pcb, nullptr, &text), ERR_MISSING_PARAMETER);

    EXPECT_STREQ(xpath_restype_name(XP_RT_NODESET), "nodeset");
    // 9 is no result type, so the lookup must fall back to a fixed name instead of reading outside
    // its names.
    EXPECT_STREQ(xpath_restype_name(static_cast<xpath_restype_t>(9)), "invalid");
    for (xpath_result_t *r : {none, num, str, boo, set}) {
        xpath_free_result(r);
    }
    xpath_free_pcb(pcb);
}

TEST_F(XPathRes, TransferAndKeptResult) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top"), nullptr);
    xpath_result_t *a = xpath_new_result(XP_RT_NODESET);
    xpath_result_t *b = xpath_new_result(XP_RT_NODESET);
    xpath_result_t *s = xpath_new_result(XP_RT_STRING);
    // The node moves from a to b below. Both refused transfers come first and must leave it in a,
    // or b would not end up with exactly one node.
    xpath1_res_add_resnode(xpath1_alloc_val_resnode(pcb, false, tree_.top), a);
    EXPECT_EQ(xpath_transfer_nodeset(a, s), ERR_XPATH_RESULT_NOT_A_NODESET);
    EXPECT_EQ(xpath_transfer_nodeset(nullptr, b), ERR_MISSING_PARAMETER);
    EXPECT_EQ(xpath_transfer_nodeset(a, b), NO_ERR);
    EXPECT_TRUE(xpath_nodeset_empty(a));
    EXPECT_EQ(xpath_resnode_count(b), 1u);
    // The block now owns b. While it holds a result, another one is refused and stays with the
    // caller, and a null result is an error as well; neither attempt replaces b.
    EXPECT_EQ(xpath_set_result(pcb, b), NO_ERR);
    EXPECT_EQ(xpath_set_result(pcb, s), ERR_DUPLICATE_ENTRY);
    EXPECT_EQ(xpath_set_result(pcb, nullptr), ERR_OPERATION_FAILED);
    EXPECT_EQ(xpath_get_result(pcb), b);
    // b is missing here because the block frees it. s was refused by the block, so it is still the
    // test's to free.
    xpath_free_result(a);
    xpath_free_result(s);
    xpath_free_pcb(pcb);  // frees the kept result
}

TEST_F(XPathRes, BlockQueueAndAccessors) {
    dlq_hdr_t que;
    dlq_createSQue(&que);
    xpath_pcb_t *one = xpath_new_pcb(X("a = 1"), nullptr);
    xpath_pcb_t *two = xpath_new_pcb(X("b[1]"), nullptr);
    // Blocks are linked through their own header, so they sit in the queue without any extra
    // allocation and can later be searched by expression text.
    dlq_enque(&one->hdr, &que);
    dlq_enque(&two->hdr, &que);
    EXPECT_EQ(xpath_find_pcb(&que, X("b[1]")), two);
    EXPECT_EQ(xpath_find_pcb(&que, X("c")), nullptr);
    // Scanning for predicates works on a parsed block. Only the second expression contains one,
    // the [1] after b.
    EXPECT_EQ(parse_expr(nullptr, nullptr, two, XP_SRC_YANG), NO_ERR);
    EXPECT_TRUE(xpath_expr_scan_predicates(two));
    EXPECT_FALSE(xpath_expr_scan_predicates(one));
    xpath_set_load_import(one, nullptr);
    EXPECT_NE(one->flags & XP_FL_LOAD_IMPORT, 0u);
    xpath_clear_load_import(one);
    EXPECT_EQ(one->flags & XP_FL_LOAD_IMPORT, 0u);
    // The accessor returns the address of the queue inside the block's ext record, not a copy, so
    // changes through it reach the block.
    EXPECT_EQ(xpath_get_varbindQ(one), &one->ext->var_bindings);
    while (dlq_hdr_t *node = dlq_deque(&que)) {
        // The cast from queue header to block is right only while hdr is the first member of
        // xpath_pcb_t. Each block is taken off the queue before it is freed, so the queue never
        // links to freed memory.
        xpath_free_pcb(reinterpret_cast<xpath_pcb_t *>(node));
    }
}

TEST_F(XPathRes, PrefixesResolveThroughTheModule) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("ex:top"), nullptr);
    qmx_module_t *found = nullptr;
    // With a module at hand the prefix is looked up there. An unknown prefix is an invalid name,
    // having neither prefix nor module is missing data, and a null output pointer is a missing
    // parameter.
    EXPECT_EQ(xpath_prefix_to_module(pcb, X("ex"), tree_.mod_, &found, nullptr), NO_ERR);
    EXPECT_EQ(found, tree_.mod_);
    EXPECT_EQ(xpath_prefix_to_module(pcb, X("zz"), tree_.mod_, &found, nullptr), ERR_INVALID_NAME);
    EXPECT_EQ(xpath_prefix_to_module(pcb, nullptr, nullptr, &found, nullptr), ERR_DATA_MISSING);
    EXPECT_EQ(xpath_prefix_to_module(pcb, X("ex"), tree_.mod_, nullptr, nullptr), ERR_MISSING_PARAMETER);
    // Length 2 limits the prefix to "ex", so the text need not end there. A null prefix of length
    // 0 stands for the current module.
    EXPECT_EQ(xpath_get_curmod_from_prefix_str(pcb, X("exzzz"), 2, tree_.mod_, &found), NO_ERR);
    EXPECT_EQ(found, tree_.mod_);
    EXPECT_EQ(xpath_get_curmod_from_prefix_str(pcb, nullptr, 0, tree_.mod_, &found), NO_ERR);
    EXPECT_EQ(found, tree_.mod_);
    xpath_free_pcb(pcb);
}

// Without a module to read imports from, a prefix names the module of the namespace
// registered with it.
TEST_F(XPathRes, PrefixWithoutAModuleUsesTheNamespaceRegistry) {
    // These registries are global, not part of the fixture. They are cleaned up in reverse order
    // before the test ends, because the namespace entry refers to tree_.mod_, which dies with the
    // fixture.
    def_reg_init();
    xmlns_init();
    xmlns_id_t id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("ex"), X("ex"), tree_.mod_, &id), NO_ERR);
    qmx_module_t *found = nullptr;
    EXPECT_EQ(xpath_prefix_to_module(nullptr, X("ex"), nullptr, &found, nullptr), NO_ERR);
    EXPECT_EQ(found, tree_.mod_);
    EXPECT_EQ(xpath_prefix_to_module(nullptr, X("zz"), nullptr, &found, nullptr), ERR_MODULE_NOT_FOUND);
    // found still held the module from the successful lookup, so null here shows that a failed
    // lookup clears the output.
    EXPECT_EQ(found, nullptr);
    xmlns_cleanup();
    def_reg_cleanup();
}

TEST_F(XPathRes, NodeSetUtilities) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    xpath_make_eval(pcb)->doc_root_val = tree_.root;
    xpath_result_t *set = xpath_new_result(XP_RT_NODESET);
    set->is_value = true;
    val_value_t *label = val_child_find(tree_.top, nullptr, X("label"));
    val_value_t *x = val_child_find(tree_.top, nullptr, X("x"));
    val_value_t *item = val_child_find(tree_.top, nullptr, X("item"));
    ASSERT_TRUE(label && x && item);
    // label twice, the x header twice, then an item entry.
    for (void *node : {static_cast<void *>(label), static_cast<void *>(x->hdr), static_cast<void *>(label),
                       static_cast<void *>(x->hdr), static_cast<void *>(item)}) {
        // The pointers are untyped because headers and values are mixed. A header needs its own
        // kind of node, so the address decides which allocator is used.
        xpath_resnode_t *rn = node == x->hdr
                                  ? xpath1_alloc_hdr_resnode(pcb, false, x->hdr)
                                  : xpath1_alloc_val_resnode(pcb, false, static_cast<val_value_t *>(node));
        xpath1_res_add_resnode(rn, set);
    }
    // "2" is matched against entries behind the header node, although the set has no separate node
    // for that entry.
    EXPECT_TRUE(xpath1_find_val_in_nodeset(set, X("2")));
    EXPECT_FALSE(xpath1_find_val_in_nodeset(set, X("7")));
    // The literal is split because a hex escape takes in all hex digits that follow. Unsplit, the
    // b would become part of \xa9.
    EXPECT_TRUE(xpath1_find_val_in_nodeset(set, X("a\xc3\xa9"
                                                  "b")));
    EXPECT_NE(xpath1_res_match_resnode(&set->r.nodeQ, xpath_get_first_resnode(set), true), nullptr);

    // Leaf-list entries stay however often they repeat; the repeated label keeps its last copy.
    xpath1_prune_nodeset(pcb, set);
    // Of the nodes label, x, label, x, item the first label is dropped, leaving x, label, x, item.
    // The header therefore moves to the front.
    EXPECT_EQ(xpath_resnode_count(set), 4u);
    EXPECT_EQ(xpath_get_first_resnode(set)->node, x->hdr);

    val_value_t *name = val_child_find(item, nullptr, X("name"));
    // name is not a node of the set, but its parent item is, and that is enough. top is above
    // item, and containment does not work upwards.
    EXPECT_TRUE(xpath1_check_node_exists(pcb, &set->r.nodeQ, name));  // its entry is in the set
    EXPECT_FALSE(xpath1_check_node_exists(pcb, &set->r.nodeQ, tree_.top));
    EXPECT_TRUE(xpath1_check_node_exists_slow(pcb, &set->r.nodeQ, name));

    EXPECT_EQ(xpath1_res_expand_hdr_nodes(pcb, set), NO_ERR);
    EXPECT_EQ(xpath_resnode_count(set), 8u);  // two headers of three, label and the entry
    // With the headers replaced by their entries, each node stands for one instance, so both
    // counts agree.
    EXPECT_EQ(xpath1_res_get_instance_count(set), 8u);

    xpath_nodeset_delete_valptr(set, item);
    EXPECT_EQ(xpath_resnode_count(set), 7u);
    // The swap changes which value the existing node points to, so afterwards a search finds top
    // and no longer label.
    xpath_nodeset_swap_valptr(set, label, tree_.top);
    EXPECT_NE(xpath1_res_find_resnode(pcb, &set->r.nodeQ, tree_.top), nullptr);
    EXPECT_EQ(xpath1_res_find_resnode(pcb, &set->r.nodeQ, label), nullptr);
    EXPECT_FALSE(xpath_need_get2_processing(set));
    // A single node of this kind is enough to make the whole set need GET2 processing.
    xpath1_res_add_resnode(xpath1_alloc_aio_resnode(pcb, false, label), set);
    EXPECT_TRUE(xpath_need_get2_processing(set));

    xpath_result_t *objs = xpath_new_result(XP_RT_NODESET);
    xpath1_res_add_resnode(xpath1_alloc_obj_resnode(pcb, false, tree_.item_), objs);
    // value_ lies below the list object in the set, so it counts as found. label_ is beside the
    // list and does not.
    EXPECT_TRUE(xpath_find_obj_in_result(objs, tree_.value_));
    EXPECT_FALSE(xpath_find_obj_in_result(objs, tree_.label_));
    xpath_free_result(objs);
    xpath_free_result(set);
    xpath_free_pcb(pcb);
}

// A GET2 context is a GET2 node: the expression stands on the record, and a step up from a
// record held under a value reaches that value.
TEST_F(XPathRes, Get2ContextStandsOnTheRecord) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("count(..) + count(.)"), nullptr);
    val_value_t *top = tree_.top;
    xpath1_get2cb_t *rec = xpath1_get2_new_cb(tree_.label_, top, nullptr);
    rec->state = XP_GET2_ST_DONE;
    xpath1_get2_node_t *node = xpath1_get2_new_node(rec, nullptr, XP_GET2_FORM_GETCB);
    status_t res = NO_ERR;
    // The context value is null because the GET2 node passed near the end supplies the context.
    xpath_result_t *result =
        xpath1_eval_expr3(pcb, nullptr, tree_.root, false, false, false, nullptr, false, node, &res);
    EXPECT_EQ(res, NO_ERR);
    ASSERT_NE(result, nullptr);
    // Both steps select one node: 1 for the parent plus 1 for the record itself.
    EXPECT_EQ(result->r.num.d, 2.0);
    xpath_free_result(result);
    xpath_free_pcb(pcb);

    // The block is replaced for the second expression, while the node and its record are used
    // again. They belong to the test and are freed at the end, the node before the record it was
    // built on.
    pcb = xpath_new_pcb(X(".."), nullptr);
    result = xpath1_eval_expr3(pcb, nullptr, tree_.root, false, false, false, nullptr, false, node, &res);
    EXPECT_EQ(res, NO_ERR);
    ASSERT_EQ(xpath_resnode_count(result), 1u);
    // The step up leaves the GET2 form: the result is an ordinary value node, not another view of
    // the record.
    EXPECT_EQ(xpath_get_first_resnode(result)->kind, XP_RN_VAL);
    EXPECT_EQ(xpath_get_first_resnode(result)->node, top);
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    xpath1_get2_free_node(node);
    xpath1_get2_free_cb(rec);
}

// Looking a value up: the instance's type reads the text, so a number matches whatever the
// value type it came in; a text that names no instance is not found.
TEST_F(XPathRes, FindValueInNodeSet) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    xpath_result_t *set = xpath_new_result(XP_RT_NODESET);
    val_value_t *x = val_child_find(tree_.top, nullptr, X("x"));
    val_value_t *label = val_child_find(tree_.top, nullptr, X("label"));
    xpath1_res_add_resnode(xpath1_alloc_hdr_resnode(pcb, false, x->hdr), set);
    xpath1_res_add_resnode(xpath1_alloc_val_resnode(pcb, false, label), set);
    struct Case {
        val_value_t *val;
        boolean found;
    };
    // The rows search x through its header and label as a plain value. The integer 3 and the text
    // "2" both match entries of x, while "ab" differs from the label by one character.
    const Case cases[] = {
        {tree_.vals_.i32(tree_.x_, 3), true},
        {tree_.vals_.i32(tree_.x_, 7), false},
        {tree_.vals_.str(tree_.label_, "2"), true},  // a text reads as the leaf-list's integer
        {tree_.vals_.str(tree_.label_,
                         "a\xc3\xa9"
                         "b"),
         true},
        {tree_.vals_.str(tree_.label_, "ab"), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(xpath1_find_val_in_nodeset_ex(set, cases[i].val), cases[i].found);
    }
    // A leafref without a known target type stands for no value, whatever its text.
    obj_template_t *loose = tree_.schema_.leaf("loose", nullptr, QMX_BT_LEAFREF, tree_.mod_);
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(set, tree_.vals_.str(loose, "2")));
    obj_template_t *ref = tree_.schema_.leaf("ref", nullptr, QMX_BT_LEAFREF, tree_.mod_);
    // Linking the leafref to the type of x gives its text a meaning: "2" is now read as an integer
    // and matches the second entry. The same text found nothing through the unlinked leafref.
    typ_own_simple(ref->def.leaf->typdef)->xrefdef = tree_.x_->def.leaflist->typdef;
    EXPECT_TRUE(xpath1_find_val_in_nodeset_ex(set, tree_.vals_.str(ref, "2")));
    // Identityrefs match as identities: the same namespace and name.
    obj_template_t *kind = tree_.schema_.leaf("kind", nullptr, QMX_BT_IDREF, tree_.mod_);
    // Builds an identityref value in the tree's value store. The name is duplicated because the
    // value needs an allocated string of its own rather than the literal.
    auto idref = [&](const char *name, xmlns_id_t nsid) {
        val_value_t *val = tree_.vals_.node(kind);
        val->v.idref.name = xml_strdup(X(name));
        val->v.idref.nsid = nsid;
        return val;
    };
    xpath_result_t *ids = xpath_new_result(XP_RT_NODESET);
    xpath1_res_add_resnode(xpath1_alloc_val_resnode(pcb, false, idref("eth", 1)), ids);
    EXPECT_TRUE(xpath1_find_val_in_nodeset_ex(ids, idref("eth", 1)));
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(ids, idref("eth", 2)));
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(ids, idref("wifi", 1)));
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(set, idref("eth", 1)));  // no identityref instance
    xpath_free_result(ids);
    // Object nodes hold no instances.
    xpath_result_t *objs = xpath_new_result(XP_RT_NODESET);
    xpath1_res_add_resnode(xpath1_alloc_obj_resnode(pcb, false, tree_.x_), objs);
    // The value 3 would match an entry of x, but this node refers to the schema object and so
    // offers nothing to compare. A null set is treated as one with no match.
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(objs, cases[0].val));
    EXPECT_FALSE(xpath1_find_val_in_nodeset_ex(nullptr, cases[0].val));
    xpath_free_result(objs);
    xpath_free_result(set);
    xpath_free_pcb(pcb);
}

// Existence through ancestors, for value nodes and for GET2 records whose parent is a value.
TEST_F(XPathRes, ResnodeExistsThroughAncestors) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    xpath_make_eval(pcb)->doc_root_val = tree_.root;
    dlq_hdr_t que;
    dlq_createSQue(&que);
    val_value_t *item = val_child_find(tree_.top, nullptr, X("item"));
    val_value_t *name = val_child_find(item, nullptr, X("name"));
    // The queue starts with the list entry as its only node, so a hit for any other value has to
    // come from climbing to this one.
    dlq_enque(&xpath1_alloc_val_resnode(pcb, false, item)->qhdr, &que);

    xpath_resnode_t *leaf = xpath1_alloc_val_resnode(pcb, false, name);
    // The name leaf itself is not queued and is found through its parent. The label beside the
    // entry has no queued ancestor.
    EXPECT_TRUE(xpath1_check_resnode_exists(pcb, &que, leaf));
    xpath_resnode_t *other =
        xpath1_alloc_val_resnode(pcb, false, val_child_find(tree_.top, nullptr, X("label")));
    EXPECT_FALSE(xpath1_check_resnode_exists(pcb, &que, other));

    // A terminal GET2 value below a record held under the list entry.
    xpath1_get2cb_t *rec = xpath1_get2_new_cb(tree_.value_, item, nullptr);
    // Both nodes refer to one record in different forms, so the lookups below must compare the
    // form as well as the record.
    xpath_resnode_t *term = xpath1_alloc_get2_resnode(pcb, false, nullptr, rec, XP_GET2_FORM_TERM);
    xpath_resnode_t *getcb = xpath1_alloc_get2_resnode(pcb, false, nullptr, rec, XP_GET2_FORM_GETCB);
    // The climb goes from the value to its record and from there to the list entry, which is
    // queued. The exact lookup that follows does not climb, so it finds nothing until the node
    // itself is added.
    EXPECT_TRUE(xpath1_check_resnode_exists(pcb, &que, term));
    EXPECT_EQ(xpath1_res_find_get2_resnode(pcb, &que, getcb), nullptr);
    dlq_enque(&getcb->qhdr, &que);
    EXPECT_EQ(xpath1_res_find_get2_resnode(pcb, &que, getcb), getcb);
    EXPECT_EQ(xpath1_res_find_get2_resnode(pcb, &que, term), nullptr);  // another form

    // The parent of each form; an unknown form is refused.
    val_value_t *pval = nullptr;
    xpath1_get2cb_t *prec = nullptr;
    // A terminal value has the record itself as parent, while a leaf-list has the value above the
    // record. The output that does not apply is set to null, so callers can tell the cases apart
    // by testing the pointers.
    EXPECT_EQ(xpath1_get2_get_resnode_parent(rec, XP_GET2_FORM_TERM, &pval, &prec), NO_ERR);
    EXPECT_EQ(prec, rec);
    EXPECT_EQ(pval, nullptr);
    EXPECT_EQ(xpath1_get2_get_resnode_parent(rec, XP_GET2_FORM_LEAFLIST, &pval, &prec), NO_ERR);
    EXPECT_EQ(pval, item);
    EXPECT_EQ(prec, nullptr);
    EXPECT_EQ(xpath1_get2_get_resnode_parent(rec, 9, &pval, &prec), ERR_INT_INVALID_VALUE);

    // These three were never queued, so the loop over the queue would miss them. Nodes are given
    // back to the block, which must therefore still exist, and the record is freed after the nodes
    // that use it.
    for (xpath_resnode_t *rn : {leaf, other, term}) {
        xpath1_release_resnode(pcb, rn);
    }
    while (auto *rn = dlq_dequeRec<xpath_resnode_t>(&que)) {
        xpath1_release_resnode(pcb, rn);
    }
    xpath1_get2_free_cb(rec);
    xpath_free_pcb(pcb);
}

// A retrieval asked for one list entry confirms the rule's key predicates only when every
// key it holds equals the predicate's text.
TEST_F(XPathRes, PredEntriesCheckTheHeldKeys) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("1"), nullptr);
    getcb_get2_t *get2cb = getcb_new_get2cb();
    val_value_t *k1 = tree_.vals_.str(tree_.k1_, "a");
    // The value store gives up ownership before the key goes into the callback record's queue.
    // Otherwise both would free it.
    tree_.vals_.release(k1);
    dlq_enque(&k1->qhdr, &get2cb->return_keyQ);
    // Starting from false means the first true must have been written by the call.
    boolean ok = false;
    EXPECT_EQ(xpath1_check_pred_entries(pcb, get2cb, &ok), NO_ERR);
    EXPECT_TRUE(ok);  // nothing to check
    struct Case {
        obj_template_t *key;
        const char *text;
        boolean ok;
    };
    const Case cases[] = {
        {tree_.k1_, "a", true}, {tree_.k1_, "b", false}, {tree_.k2_, "a", false},  // that key is not held
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dlq_enque(&xpath_new_pred_ent(c.key, X(c.text))->qhdr, &xpath_make_ext(pcb)->pred_entries);
        EXPECT_EQ(xpath1_check_pred_entries(pcb, get2cb, &ok), NO_ERR);
        EXPECT_EQ(ok, c.ok);
        // The entry is removed before the next row, so each row is judged on one predicate alone.
        // A leftover "b" would make later rows fail for the wrong reason.
        xpath_free_pred_ent(dlq_dequeRec<xpath_pred_ent_t>(&xpath_make_ext(pcb)->pred_entries));
    }
    EXPECT_EQ(xpath1_check_pred_entries(pcb, nullptr, &ok), ERR_MISSING_PARAMETER);
    getcb_free_get2cb(get2cb);
    xpath_free_pcb(pcb);
}

}  // namespace
