/*
 * Builds a small schema and a matching value tree in memory, then evaluates XPath expressions
 * against it and flattens each result into plain fields a test can compare. The Tree constructor
 * makes the schema objects before the values, since each value is created from its object. eval
 * runs one expression and hands the raw result to describe, which copies it into an Outcome that
 * outlives the result and the block.
 */
#pragma once
// A small value tree for the XPath tests, built in memory against schema objects:
//
//   data (document root)
//     top
//       item* (key name)       k1/10, k2/20, k3/30
//       pair* (keys k1, k2)    a/b (foo "b"), a/c (foo "x"), b/b (foo "b")
//       label                  "aéb"
//       x*    (leaf-list)      1, 2, 3
//
// with helpers that evaluate an expression against it and report what came out.

#include <gtest/gtest.h>

#include <string>

#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "val.h"
#include "val_child.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace xpath_tree {

using tesk_test::S;
using tesk_test::X;

struct Outcome {
    status_t res = NO_ERR;
    xpath_restype_t type = XP_RT_NONE;
    std::string text;    // the string value of the result
    uint32_t count = 0;  // instances of a node-set
};

class Tree {
public:
    Tree() {
        mod_ = schema_.module("ex", "ex");
        data_ = schema_.make(OBJ_KIND_CONTAINER, "data", nullptr, mod_);
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", data_);
        item_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        name_ = schema_.leaf("name", item_);
        obj_build::Schema::key(item_, name_);
        value_ = schema_.leaf("value", item_, QMX_BT_INT32);
        pair_ = schema_.make(OBJ_KIND_LIST, "pair", top_);
        k1_ = schema_.leaf("k1", pair_);
        k2_ = schema_.leaf("k2", pair_);
        // Keys are registered in the order k1, k2, the same order in which add_pair indexes the
        // values.
        obj_build::Schema::key(pair_, k1_);
        obj_build::Schema::key(pair_, k2_);
        foo_ = schema_.leaf("foo", pair_);
        label_ = schema_.leaf("label", top_);
        x_ = schema_.make(OBJ_KIND_LEAF_LIST, "x", top_);
        // make takes no base type as leaf does, so the typedef is set here to fit the int32 values
        // added later.
        typ_init_simple(x_->def.leaflist->typdef, QMX_BT_INT32);
        for (obj_template_t *obj : {data_, top_, item_, pair_}) {
            val_build::number_children(obj);
        }
        build_values();
    }

    // Evaluates in value mode with the context node given (the document root by default).
    Outcome eval(const char *expr, val_value_t *cxt = nullptr, xpath_pcb_t *given = nullptr) {
        // A block passed in stays the caller's, and expr is then not read. A block made here is
        // freed before returning.
        xpath_pcb_t *pcb = given ? given : xpath_new_pcb(X(expr), nullptr);
        Outcome out;
        xpath_result_t *result = xpath1_eval_expr(pcb, cxt ? cxt : root, root, false, false, &out.res);
        describe(pcb, result, &out);
        xpath_free_result(result);
        if (!given) {
            xpath_free_pcb(pcb);
        }
        return out;
    }

    // Leaves out untouched on a null result, so a failed evaluation shows only its status. A
    // node-set converts to the string of its first node: the three x entries give text "1" with
    // count 3.
    static void describe(xpath_pcb_t *pcb, xpath_result_t *result, Outcome *out) {
        if (!result) {
            return;
        }
        out->type = result->restype;
        out->count = xpath1_res_get_instance_count(result);
        xmlChar *str = nullptr;
        EXPECT_EQ(xpath_cvt_string(pcb, result, &str), NO_ERR);
        out->text = S(str);
        qmx_mem_free(str);
    }

    obj_build::Schema schema_;
    val_build::Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *data_ = nullptr, *top_ = nullptr, *item_ = nullptr, *name_ = nullptr, *value_ = nullptr;
    obj_template_t *pair_ = nullptr, *k1_ = nullptr, *k2_ = nullptr, *foo_ = nullptr, *label_ = nullptr;
    obj_template_t *x_ = nullptr;
    val_value_t *root = nullptr;
    val_value_t *top = nullptr;

private:
    // ASSERT_EQ returns from add alone, so callers carry on after a failed adopt.
    void add(val_value_t *child, val_value_t *parent) { ASSERT_EQ(vals_.adopt(child, parent), NO_ERR); }

    void add_pair(const char *k1, const char *k2, const char *foo) {
        val_value_t *entry = vals_.node(pair_);
        for (auto [obj, text] : {std::pair{k1_, k1}, std::pair{k2_, k2}}) {
            val_value_t *key = vals_.str(obj, text);
            add(key, entry);
            ASSERT_EQ(val_add_test_valindex(entry, key), NO_ERR);
        }
        add(vals_.str(foo_, foo), entry);
        add(entry, top);
    }

    void build_values() {
        root = vals_.node(data_);
        top = vals_.node(top_);
        add(top, root);
        const char *names[] = {"k1", "k2", "k3"};
        for (int i = 0; i < 3; ++i) {
            val_value_t *entry = vals_.entry(item_, name_, names[i]);
            add(vals_.i32(value_, (i + 1) * 10), entry);
            add(entry, top);
        }
        // foo equals k2 in a/b and b/b but not in a/c, and k1 "a" alone matches two entries.
        add_pair("a", "b", "b");
        add_pair("a", "c", "x");
        add_pair("b", "b", "b");
        // The literal is split because a hex escape swallows each hex digit that follows, and b is
        // one. The label is three characters in four bytes.
        add(vals_.str(label_,
                      "a\xc3\xa9"
                      "b"),
            top);
        for (int32_t i = 1; i <= 3; ++i) {
            add(vals_.i32(x_, i), top);
        }
    }
};

}  // namespace xpath_tree
