// Message values without schema objects: name and content ownership, metadata attributes,
// and qualified names for namespace ids.

#include "xml_val.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "def_reg.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

struct ValDeleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using ValPtr = std::unique_ptr<val_value_t, ValDeleter>;

class XmlValTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tesk_test::start_registries(), NO_ERR);
        ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("ex"), X("ex"), nullptr, &ex_id_), NO_ERR);
        ASSERT_EQ(typ_load_basetypes(), NO_ERR);
    }
    void TearDown() override {
        qmx_mem_fail_off();
        typ_unload_basetypes();
        tesk_test::stop_registries();
    }
    tesk_test::AllocBalance balance_;
    xmlns_id_t ex_id_ = 0;
};

TEST_F(XmlValTest, CopiedContentSurvivesTheCallersBuffer) {
    xmlChar *text = xml_strdup(X("abc"));
    ValPtr val(xml_val_new_cstring(X("s"), ex_id_, text));
    qmx_mem_free(text);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(S(val->v.str), "abc");
    EXPECT_EQ(val->btyp, QMX_BT_STRING);
    EXPECT_EQ(val->nsid, ex_id_);
    // taken-over content is freed with the value (the allocation balance checks it)
    ValPtr owned(xml_val_new_leaflist_string(X("l"), ex_id_, xml_strdup(X("x"))));
    ASSERT_NE(owned, nullptr);
}

TEST_F(XmlValTest, CopiedNamesAndFlags) {
    char name[] = "nm";
    ValPtr s2(xml_val_new_struct2(X(name), ex_id_));
    ValPtr e2(xml_val_new_empty2(X(name), ex_id_));
    ValPtr c2(xml_val_new_cstring2(X(name), ex_id_, X("v")));
    name[0] = 'x';
    EXPECT_EQ(S(s2->name), "nm");
    EXPECT_EQ(S(e2->name), "nm");
    EXPECT_EQ(S(c2->name), "nm");
    EXPECT_EQ(s2->btyp, QMX_BT_CONTAINER);
    EXPECT_TRUE(e2->v.boo);
    ValPtr off(xml_val_new_flag(X("f"), ex_id_, FALSE));
    EXPECT_EQ(off->btyp, QMX_BT_EMPTY);
    EXPECT_FALSE(off->v.boo);
}

// Every allocation of a copied-name constructor is refused in turn: none gives a value
// without its name, and nothing leaks.
TEST_F(XmlValTest, Struct2WithAFailedAllocationGivesNone) {
    uint32_t refusals = 0;
    for (uint32_t n = 1; n <= 4; n++) {
        qmx_mem_fail_nth(n);
        ValPtr val(xml_val_new_struct2(X("nm"), ex_id_));
        const bool refused = qmx_mem_get_injected_count() > 0;
        qmx_mem_fail_off();
        if (refused) {
            refusals++;
            EXPECT_EQ(val, nullptr) << "allocation " << n;
        } else {
            ASSERT_NE(val, nullptr);
            EXPECT_EQ(S(val->name), "nm");
        }
    }
    EXPECT_GE(refusals, 2u) << "the value and its name were both refused once";
}

// A pooled name: the caller's buffer may change, the node keeps no copy of its own (no side
// record), and every node of that name, on any thread, points at the same text. A name too
// long for the pool is copied into the node instead.
TEST_F(XmlValTest, PooledNamesAreSharedAndNotOwned) {
    struct Case {
        const char *what;
        std::function<val_value_t *(const xmlChar *)> make;
        qmx_btype_t btyp;
    };
    const Case cases[] = {
        {"struct", [this](const xmlChar *n) { return xml_val_new_struct_pooled(n, ex_id_); },
         QMX_BT_CONTAINER},
        {"cstring", [this](const xmlChar *n) { return xml_val_new_cstring_pooled(n, ex_id_, X("v")); },
         QMX_BT_STRING},
        {"empty", [this](const xmlChar *n) { return xml_val_new_empty_pooled(n, ex_id_); }, QMX_BT_EMPTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string("pooled-") + c.what;
        ValPtr a(c.make(X(name.c_str())));
        name[0] = 'x';
        ValPtr b(c.make(X(("pooled-" + std::string(c.what)).c_str())));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(S(a->name), "pooled-" + std::string(c.what));
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->side, nullptr);
        EXPECT_EQ(a->btyp, c.btyp);
        EXPECT_EQ(a->nsid, ex_id_);
        const xmlChar *other = nullptr;
        std::thread([&] {
            other = xml_val_pooled_name(X(("pooled-" + std::string(c.what)).c_str()));
        }).join();
        EXPECT_EQ(other, a->name);

        const std::string longer(300, c.what[0]);
        ValPtr own(c.make(X(longer.c_str())));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(S(own->name), longer);
        EXPECT_NE(own->side, nullptr);
    }
    EXPECT_EQ(xml_val_pooled_name(nullptr), nullptr);
}

// A peer that sends ever new names fills the pool once: names already in it stay shared, a
// new one is copied into its node.
TEST_F(XmlValTest, AFullPoolCopiesNewNames) {
    const xmlChar *kept = xml_val_pooled_name(X("kept"));
    ASSERT_NE(kept, nullptr);
    uint32_t n = 0;
    while (n < 100000 && xml_val_pooled_name(X(("fill" + std::to_string(n)).c_str()))) {
        n++;
    }
    ASSERT_LT(n, 100000u) << "the pool has no bound";
    EXPECT_EQ(xml_val_pooled_name(X("kept")), kept);
    ValPtr fresh(xml_val_new_struct_pooled(X("never-seen"), ex_id_));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(S(fresh->name), "never-seen");
    EXPECT_NE(fresh->side, nullptr);
    ValPtr shared(xml_val_new_empty_pooled(X("kept"), ex_id_));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->name, kept);
}

// Content without schema: a name met once takes no header, its second instance turns the slot
// into a header that holds both in order; finding by name, counting and iterating see both
// forms alike, and a node of a name in another namespace keeps a slot of its own.
TEST_F(XmlValTest, GenericChildrenTakeAHeaderOnlyWhenTheirNameRepeats) {
    obj_build::Schema schema;
    obj_build::set_generic_stand_ins(schema);
    struct StandIns {
        ~StandIns() { obj_build::clear_generic_stand_ins(); }
    } stand_ins;
    xmlns_id_t ex2 = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:ex2"), X("ex2"), X("ex2"), nullptr, &ex2), NO_ERR);
    ValPtr top(xml_val_new_struct_pooled(X("top"), ex_id_));
    ASSERT_NE(top, nullptr);
    struct Add {
        const char *name;
        xmlns_id_t nsid;
        const char *text;
    };
    const Add adds[] = {{"b", ex_id_, "b1"}, {"a", ex_id_, "a1"}, {"b", ex_id_, "b2"}, {"a", ex2, "other"}};
    std::vector<val_value_t *> made;
    for (const Add &a : adds) {
        val_value_t *val = xml_val_new_cstring_pooled(X(a.name), a.nsid, X(a.text));
        ASSERT_NE(val, nullptr);
        ASSERT_EQ(val_child_add(val, top.get()), NO_ERR) << a.text;
        made.push_back(val);
    }
    val_value_t *b1 = made[0];
    val_value_t *a1 = made[1];
    val_value_t *b2 = made[2];
    EXPECT_TRUE(val_child_is_solo(a1));
    EXPECT_TRUE(val_child_is_solo(made[3]));
    EXPECT_EQ(val_child_slot_count(a1), 1u);
    ASSERT_FALSE(val_child_is_solo(b1));
    ASSERT_NE(b1->hdr, nullptr);
    EXPECT_EQ(b1->hdr, b2->hdr);
    EXPECT_EQ(b1->hdr->count, 2u);
    EXPECT_NE(b1->hdr->flags & VAL_CH_FL_GENERIC, 0u);
    EXPECT_EQ(val_child_hdr_first(b1->hdr), b1);
    EXPECT_EQ(val_child_hdr_last(b1->hdr), b2);
    EXPECT_EQ(val_child_find_nsid(top.get(), ex_id_, X("a")), a1);
    EXPECT_EQ(val_child_find_nsid(top.get(), ex_id_, X("b")), b1);
    EXPECT_EQ(val_child_find_next(top.get(), nullptr, X("b"), b1), b2);
    EXPECT_EQ(val_child_next_same(a1), nullptr);
    EXPECT_EQ(val_child_next_same(b1), b2);
    EXPECT_EQ(val_child_count(top.get()), 4u);
    std::string texts;
    for (val_value_t *c = val_child_first(top.get()); c; c = val_child_next(c)) {
        texts += S(c->v.str) + " ";
    }
    EXPECT_EQ(texts.size(), std::string("b1 a1 b2 other ").size()) << texts;
    for (const char *t : {"a1 ", "b1 b2 ", "other "}) {
        EXPECT_NE(texts.find(t), std::string::npos) << texts;
    }
    // A second "a" of the first namespace turns its solo slot into a header as well.
    val_value_t *a2 = xml_val_new_cstring_pooled(X("a"), ex_id_, X("a2"));
    ASSERT_EQ(val_child_add(a2, top.get()), NO_ERR);
    EXPECT_FALSE(val_child_is_solo(a1));
    EXPECT_EQ(a1->hdr, a2->hdr);
    EXPECT_TRUE(val_child_is_solo(made[3]));
    val_child_remove(a1);
    val_free_value(a1);
    EXPECT_EQ(val_child_find_nsid(top.get(), ex_id_, X("a")), a2);
}

TEST_F(XmlValTest, NumberKeepsItsFractionDigits) {
    qmx_num_t num{};
    num.dec.val = 12345;
    num.dec.digits = 3;
    ValPtr val(xml_val_new_number(X("n"), ex_id_, &num, QMX_BT_DECIMAL64));
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(val->v.num.dec.val, 12345);
    EXPECT_EQ(val->v.num.dec.digits, 3);
}

TEST_F(XmlValTest, Attributes) {
    EXPECT_EQ(xml_val_add_cattr(X("a"), ex_id_, X("v"), nullptr), ERR_INT_MALLOC_FAILED);
    ValPtr parent(xml_val_new_struct(X("p"), ex_id_));
    ASSERT_EQ(xml_val_add_cattr(X("a"), ex_id_, X("v"), parent.get()), NO_ERR);
    val_value_t *meta = val_get_first_meta(parent.get());
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(S(meta->name), "a");
    EXPECT_EQ(S(meta->v.str), "v");
}

TEST_F(XmlValTest, QualifiedNames) {
    xmlChar *qname = xml_val_make_qname(ex_id_, X("x"));
    EXPECT_EQ(S(qname), "ex:x");
    qmx_mem_free(qname);
    qname = xml_val_make_qname(4000, X("x"));
    EXPECT_EQ(S(qname), "--:x") << "an unknown id";
    qmx_mem_free(qname);

    const uint32_t len = xml_val_qname_len(ex_id_, X("abc"));
    ASSERT_EQ(len, 6u);
    xmlChar buff[8];
    memset(buff, '#', sizeof(buff));
    EXPECT_EQ(xml_val_sprintf_qname(buff, len, ex_id_, X("abc")), 0u) << "no room for the NUL";
    EXPECT_EQ(buff[0], '#') << "nothing written";
    EXPECT_EQ(xml_val_sprintf_qname(buff, len + 1, ex_id_, X("abc")), len);
    EXPECT_EQ(S(buff), "ex:abc");
}

}  // namespace
