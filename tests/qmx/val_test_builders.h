#pragma once
// Builds value trees in memory against schema objects made by obj_build::Schema, for the
// value-layer tests. Values handed out by a Values holder are freed when it goes out of
// scope (only the top ones: a node owns its children).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "obj.h"
#include "obj_child.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ.h"
#include "val.h"
#include "val_child.h"
#include "val_print.h"
#include "xml_util.h"

namespace val_build {

// A queue of top-level values a reader fills; the values go with the guard.
struct QueueGuard {
    dlq_hdr_t q;
    QueueGuard() { dlq_createSQue(&q); }
    ~QueueGuard() { val_clean_valQ(&q); }
    QueueGuard(const QueueGuard &) = delete;
    QueueGuard &operator=(const QueueGuard &) = delete;
    val_value_t *first() { return dlq_firstRec<val_value_t>(&q); }
};

using tesk_test::X;

// Numbers the data children of an object from 1, the way the module loader does.
inline void number_children(obj_template_t *obj) {
    uint16_t num = 0;
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        child->data_objnum = ++num;
    }
}

class Values {
public:
    Values() = default;
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    ~Values() {
        // Linked values belong to their parents: decide before anything is freed.
        std::vector<val_value_t *> unlinked;
        for (val_value_t *val : tops_) {
            if (!val_child_is_linked(val)) {
                unlinked.push_back(val);
            }
        }
        for (val_value_t *val : unlinked) {
            val_free_value(val);
        }
    }

    // A node made from its template; kept by the holder until it is linked under a parent.
    val_value_t *node(obj_template_t *obj) {
        val_value_t *val = val_new_value();
        EXPECT_NE(val, nullptr);
        val_init_from_template(val, obj);
        tops_.push_back(val);
        return val;
    }

    // A string-like leaf with its text.
    val_value_t *str(obj_template_t *obj, const char *text) {
        val_value_t *val = node(obj);
        clean_value(val, false);
        val->v.str = text ? xml_strdup(X(text)) : nullptr;
        return val;
    }

    val_value_t *u32(obj_template_t *obj, uint32_t num) {
        val_value_t *val = node(obj);
        val->v.num.u = num;
        return val;
    }

    val_value_t *i32(obj_template_t *obj, int32_t num) {
        val_value_t *val = node(obj);
        val->v.num.i = num;
        return val;
    }

    // A list entry with one string key leaf, made child first as the parsers do.
    val_value_t *entry(obj_template_t *list, obj_template_t *keyobj, const char *key) {
        val_value_t *val = node(list);
        val_value_t *keyval = str(keyobj, key);
        EXPECT_EQ(val_child_add(keyval, val), NO_ERR);
        EXPECT_EQ(val_add_test_valindex(val, keyval), NO_ERR);
        release(keyval);  // the entry owns its key
        return val;
    }

    // Links child under parent and hands it over to the parent, for tests that clean or free
    // the parent themselves.
    status_t adopt(val_value_t *child, val_value_t *parent) {
        const status_t res = val_child_add(child, parent);
        if (res == NO_ERR) {
            release(child);
        }
        return res;
    }

    // Lets the holder forget a value whose ownership went elsewhere.
    void release(val_value_t *val) {
        for (auto &top : tops_) {
            if (top == val) {
                top = tops_.back();
                tops_.pop_back();
                return;
            }
        }
    }

private:
    std::vector<val_value_t *> tops_;
};

// The names of a parent's children in iteration order, blank-separated.
inline std::string child_names(const val_value_t *parent) {
    std::string out;
    for (val_value_t *child = val_child_first(parent); child; child = val_child_next(child)) {
        out += (out.empty() ? "" : " ") + tesk_test::S(child->name);
    }
    return out;
}

// A fixture whose schema starts as module "m" with its container "top"; a test adds the
// rest in its own SetUp after this one's. Members of the test are freed before these, and
// the allocation balance is checked last of all.
class TopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mod_ = schema_.module("m", "m");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
    }

    // The printed text of a simple value.
    static std::string text_of(const val_value_t *val) {
        xmlChar *text = val_make_sprintf_string(val);
        std::string out = tesk_test::S(text);
        qmx_mem_free(text);
        return out;
    }

    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr;
};

}  // namespace val_build
