// Builders of leaves from objects, generic-to-typed conversion, path copies, paths from key
// values, ancestor keys and the merge of returned values.

#include "val_build.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "obj_access.h"
#include "qmx/obj_test_builders.h"
#include "qmx/val_test_builders.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val_child.h"
#include "val_copy.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

using obj_build::Schema;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using val_build::Values;

// Adds to the inherited top_ a set of plain leaves and two nested lists: outer is keyed by id and
// holds inner, which is keyed by n and holds x. A node for x therefore has two ancestor keys,
// which the path tests count on.
class ValBuild : public val_build::TopFixture {
protected:
    void SetUp() override {
        TopFixture::SetUp();
        name_ = schema_.leaf("name", top_);
        count_ = schema_.leaf("count", top_, QMX_BT_INT8);
        state_ = schema_.leaf("st", top_);
        // Both changes are needed to make this an explicit non-config leaf, the one child here
        // that val_move_nonconfig_children should pick.
        state_->flags |= OBJ_FL_CONFSET;
        state_->flags &= ~OBJ_FL_CONFIG;
        flags_ = schema_.leaf("flags", top_, QMX_BT_BITS);
        add_enum(flags_, "b0", 0);
        add_enum(flags_, "b1", 1);
        add_enum(flags_, "b2", 2);
        color_ = schema_.leaf("color", top_, QMX_BT_ENUM);
        add_enum(color_, "red", 1);
        add_enum(color_, "blue", 7);
        outer_ = schema_.make(OBJ_KIND_LIST, "outer", top_);
        okey_ = schema_.leaf("id", outer_);
        Schema::key(outer_, okey_);
        inner_ = schema_.make(OBJ_KIND_LIST, "inner", outer_);
        ikey_ = schema_.leaf("n", inner_, QMX_BT_UINT32);
        Schema::key(inner_, ikey_);
        x_ = schema_.leaf("x", inner_);
        // Runs after the children above have been added, so that the numbering covers them.
        for (obj_template_t *obj : {top_, outer_, inner_}) {
            val_build::number_children(obj);
        }
        // These two have no parent and stand for untyped input; a node made from them is matched
        // by the name stored in the value, not by the name of its object.
        gen_struct_ = schema_.make(OBJ_KIND_CONTAINER, "struct");
        gen_string_ = schema_.leaf("string");
        gen_struct_->flags_two |= OBJ_FL2_GENERIC;
        gen_string_->flags_two |= OBJ_FL2_GENERIC;
    }

    static void add_enum(obj_template_t *leaf, const char *name, int32_t value) {
        typ_enum_t *enu = typ_new_enum(X(name));
        enu->flags |= TYP_FL_ESET;
        // Bits and enums share one structure but keep their number in different fields: b2 gets
        // pos 2, while blue gets val 7.
        if (obj_get_basetype(leaf) == QMX_BT_BITS) {
            enu->flags |= TYP_FL_ISBITS;
            enu->pos = static_cast<uint32_t>(value);
        } else {
            enu->val = value;
        }
        EXPECT_EQ(typ_enqueue_enum(obj_get_typdef(leaf), enu), NO_ERR);
    }

    // A generic node: a struct, or a string with its text.
    val_value_t *generic(const char *name, const char *text = nullptr) {
        // The choice depends on the pointer, so an empty text still makes a string; a struct is
        // made when no text is given.
        val_value_t *val = text ? vals_.str(gen_string_, text) : vals_.node(gen_struct_);
        EXPECT_EQ(val_set_dname(val, X(name)), NO_ERR);
        // Must follow val_set_dname: the name now points at the value's own copy instead of the
        // object's name, "string" or "struct".
        val->name = val_get_dname(val);
        return val;
    }

    obj_template_t *name_ = nullptr;
    obj_template_t *count_ = nullptr;
    obj_template_t *state_ = nullptr;
    obj_template_t *flags_ = nullptr;
    obj_template_t *color_ = nullptr;
    obj_template_t *outer_ = nullptr;
    obj_template_t *okey_ = nullptr;
    obj_template_t *inner_ = nullptr;
    obj_template_t *ikey_ = nullptr;
    obj_template_t *x_ = nullptr;
    obj_template_t *gen_struct_ = nullptr;
    obj_template_t *gen_string_ = nullptr;
};

TEST_F(ValBuild, BitStringNamesTheBitsByPosition) {
    // Binary 101. The lowest bit is position 0, so this sets positions 0 and 2, which are b0 and
    // b2.
    const uint8_t bits = 0x05;
    status_t res = NO_ERR;
    val_value_t *val = val_make_from_bitstring(flags_, nullptr, &bits, 1, &res);
    ASSERT_NE(val, nullptr) << status_text(res);
    EXPECT_EQ(text_of(val), "b0 b2");
    val_free_value(val);

    const uint8_t undefined = 0x08;  // position 3 has no bit
    // One undefined position refuses the whole value; the defined bits aren't returned in part.
    EXPECT_EQ(val_make_from_bitstring(flags_, nullptr, &undefined, 1, &res), nullptr);
    EXPECT_EQ(res, ERR_NOT_FOUND);
    EXPECT_EQ(val_make_from_bitstring(name_, nullptr, &bits, 1, &res), nullptr);
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);
    // A null pointer is accepted together with length 0 and gives a value with no bits set, not an
    // error.
    val = val_make_from_bitstring(flags_, nullptr, nullptr, 0, &res);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(text_of(val), "");
    val_free_value(val);
}

TEST_F(ValBuild, EnumByNumber) {
    status_t res = NO_ERR;
    // The number is the assigned enum value and not an index: blue is the second enum, but its
    // value is 7.
    val_value_t *val = val_make_enum_obj(color_, 7, &res);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(text_of(val), "blue");
    EXPECT_EQ(val->v.enu.val, 7);
    val_free_value(val);
    const struct {
        obj_template_t *obj;
        int32_t number;
        status_t res;
    } cases[] = {
        {color_, 258, ERR_INVALID_VALUE}, {name_, 1, ERR_WRONG_DATA_TYPE}, {top_, 1, ERR_OPERATION_FAILED}};
    // The status tells the cases apart: a number that the enum doesn't define, a leaf of another
    // type, and a node that is no leaf at all.
    for (const auto &c : cases) {
        EXPECT_EQ(val_make_enum_obj(c.obj, c.number, &res), nullptr);
        EXPECT_EQ(res, c.res) << c.number;
    }
}

TEST_F(ValBuild, NumbersIdentitiesAndBinary) {
    qmx_num_t num{};
    num.i = -3;
    status_t res = NO_ERR;
    val_value_t *val = val_make_number_obj(count_, nullptr, QMX_BT_INT8, &num, &res);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(text_of(val), "-3");
    val_free_value(val);
    // The base type argument is checked as well as the object: count_ is an int8 leaf, yet asking
    // for a string is refused.
    EXPECT_EQ(val_make_number_obj(count_, nullptr, QMX_BT_STRING, &num, &res), nullptr);
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);
    EXPECT_EQ(val_make_number_obj(top_, nullptr, QMX_BT_INT8, &num, &res), nullptr);
    EXPECT_EQ(res, ERR_OPERATION_FAILED);

    obj_template_t *idref = schema_.leaf("kind", top_, QMX_BT_IDREF);
    val_idref_t ref{};
    ref.name = const_cast<xmlChar *>(X("ethernet"));
    EXPECT_EQ(val_make_idref_obj(idref, &ref, &res), nullptr);
    EXPECT_EQ(res, ERR_INVALID_VALUE);  // no namespace
    // With the structure zeroed, nsid 0 counted as "no namespace" in the call above; a nonzero id
    // is enough for the same name to be accepted.
    ref.nsid = 9;
    val = val_make_idref_obj(idref, &ref, &res);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(S(val->v.idref.name), "ethernet");
    // The name must be a copy, since the value is freed next and the source is a literal.
    EXPECT_NE(val->v.idref.name, ref.name);
    val_free_value(val);
    EXPECT_EQ(val_make_idref_obj(name_, &ref, &res), nullptr);
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);

    obj_template_t *uni = schema_.leaf("u", top_, QMX_BT_UNION);
    qmx_identity_t *identity = nullptr;
    identity = static_cast<qmx_identity_t *>(qmx_mem_zalloc(sizeof(qmx_identity_t)));
    // The same null second argument gives two errors: the union leaf needs it and reports it
    // missing, while the string leaf below is refused for its type.
    EXPECT_EQ(val_make_identity_obj(uni, nullptr, identity, &res), nullptr);
    EXPECT_EQ(res, ERR_MISSING_PARAMETER);
    EXPECT_EQ(val_make_identity_obj(name_, nullptr, identity, &res), nullptr);
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);
    // Both calls failed and took nothing over, so the identity is still the test's to free.
    qmx_mem_free(identity);

    obj_template_t *blob = schema_.leaf("blob", top_, QMX_BT_BINARY);
    // Four base64 characters carry three bytes: "AQID" decodes to 1, 2, 3, so the length is 3 and
    // the last byte is 3.
    val = val_make_binary_base64_obj(blob, X("AQID"), &res);
    ASSERT_NE(val, nullptr) << status_text(res);
    ASSERT_EQ(val->v.binary.ustrlen, 3u);
    EXPECT_EQ(val->v.binary.ustr[2], 3);
    val_free_value(val);
    // A container gives the wrong-type status here, whereas the enum and number builders answer
    // ERR_OPERATION_FAILED for one.
    EXPECT_EQ(val_make_binary_obj(top_, X("a"), 1, &res), nullptr);
    EXPECT_EQ(res, ERR_WRONG_DATA_TYPE);
}

TEST_F(ValBuild, ExternInternAndConfigRoot) {
    // The allocated file name is handed over to the value, which is why the test never frees it.
    // The value holds the name and not the contents of the file.
    val_value_t *ext = val_make_external_binary_value(name_, xml_strdup(X("/tmp/f.bin")));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->btyp, QMX_BT_EXTERN);
    EXPECT_TRUE(val_xflags(ext) & VAL_XFL_RAW_FILE);
    val_value_t *copy = val_clone(ext);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->v.fname), "/tmp/f.bin");
    val_free_value(copy);
    val_free_value(ext);

    obj_template_t *any = schema_.make(OBJ_KIND_ANYXML, "any");
    obj_template_t *root = schema_.make(OBJ_KIND_CONTAINER, "root");
    // The two builders below take no object argument and get theirs from this cache, so it has to
    // be filled first.
    qmx_set_cached_obj(QMX_CACHED_GEN_ANY, any);
    qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
    val_value_t *intern = val_make_internal_value(X("buf"), X("text"));
    ASSERT_NE(intern, nullptr);
    EXPECT_EQ(intern->btyp, QMX_BT_INTERN);
    EXPECT_EQ(S(intern->name), "buf");
    EXPECT_EQ(S(intern->v.intbuff), "text");
    val_free_value(intern);
    val_value_t *config = val_new_config_root();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->obj, root);
    // The name is fixed by the builder and doesn't follow the object, which is called "root" here.
    EXPECT_EQ(S(config->name), "config");
    val_free_value(config);
    // The objects belong to this test's schema, so the cache must be cleared before they go. The
    // last check shows that an empty cache gives null.
    qmx_set_cached_obj(QMX_CACHED_GEN_ANY, nullptr);
    qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
    EXPECT_EQ(val_make_internal_value(X("buf"), X("text")), nullptr);
}

TEST_F(ValBuild, GenericTreeBecomesTyped) {
    val_value_t *src = generic("top");
    ASSERT_EQ(vals_.adopt(generic("name", "eth0"), src), NO_ERR);
    ASSERT_EQ(vals_.adopt(generic("count", "12"), src), NO_ERR);
    val_value_t *entry = generic("outer");
    ASSERT_EQ(vals_.adopt(generic("id", "a"), entry), NO_ERR);
    ASSERT_EQ(vals_.adopt(entry, src), NO_ERR);
    val_value_t *dest = vals_.node(top_);
    val_value_t *errnode = nullptr;
    // Each generic child is matched by name against the children of dest's object, and its text is
    // parsed by the type found there: "12" becomes the int8 number 12.
    ASSERT_EQ(val_convert_generic(src, dest, &errnode), NO_ERR);
    EXPECT_EQ(errnode, nullptr);
    EXPECT_EQ(val_build::child_names(dest), "name count outer");
    val_value_t *count = val_child_find_obj(dest, count_);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->btyp, QMX_BT_INT8);
    EXPECT_EQ(count->v.num.i, 12);
    EXPECT_TRUE(count->flags & VAL_FL_ENCODED);
    val_value_t *outer = val_child_find_obj(dest, outer_);
    ASSERT_NE(outer, nullptr);
    // The conversion also built the key index of the list entry; nothing in the generic input had
    // one.
    EXPECT_EQ(val_index_count(outer), 1u);

    val_value_t *bad = generic("top");
    val_value_t *unknown = generic("nosuch", "1");
    ASSERT_EQ(vals_.adopt(unknown, bad), NO_ERR);
    val_value_t *dest2 = vals_.node(top_);
    EXPECT_EQ(val_convert_generic(bad, dest2, &errnode), ERR_UNKNOWN_OBJECT);
    // The error node is the offending source node, so a caller can point at the input and must not
    // free it as a new value.
    EXPECT_EQ(errnode, unknown);

    val_value_t *badnum = generic("top");
    val_value_t *text = generic("count", "many");
    ASSERT_EQ(vals_.adopt(text, badnum), NO_ERR);
    // "many" is no int8. The check asks for failure without fixing the status, but the error node
    // must move from the previous one to this text.
    EXPECT_NE(val_convert_generic(badnum, vals_.node(top_), &errnode), NO_ERR);
    EXPECT_EQ(errnode, text);
    EXPECT_EQ(val_convert_generic(src, nullptr, &errnode), ERR_MISSING_PARAMETER);
}

TEST_F(ValBuild, ChildrenByNameAndLoadMarks) {
    val_value_t *src = generic("parms");
    val_value_t *loaded = generic("name", "skip");
    // A child that carries the load operation is left out of the conversion, although its name
    // matches a leaf of top_.
    loaded->editop = OP_EDITOP_LOAD;
    ASSERT_EQ(vals_.adopt(loaded, src), NO_ERR);
    val_value_t *count = generic("count", "5");
    count->flags |= VAL_FL_DEFSET;
    ASSERT_EQ(vals_.adopt(count, src), NO_ERR);
    // Not a child of top_ but of outer_. An unmatched name is dropped quietly here, while
    // val_convert_generic reports ERR_UNKNOWN_OBJECT for one.
    ASSERT_EQ(vals_.adopt(generic("inner"), src), NO_ERR);
    val_value_t *dest = vals_.node(top_);
    ASSERT_EQ(val_convert_children(src, dest), NO_ERR);
    EXPECT_EQ(val_build::child_names(dest), "count");
    EXPECT_TRUE(val_child_first(dest)->flags & VAL_FL_DEFSET);

    val_value_t *plain = generic("name", "x");
    ASSERT_EQ(vals_.adopt(plain, dest), NO_ERR);
    // Marks the children that were really given; count carries the set-by-default flag taken over
    // from its source, so it keeps OP_EDITOP_NONE.
    val_set_children_load(dest);
    EXPECT_EQ(plain->editop, OP_EDITOP_LOAD);
    EXPECT_EQ(val_child_find_obj(dest, count_)->editop, OP_EDITOP_NONE);  // set by default
}

TEST_F(ValBuild, StateChildrenMove) {
    val_value_t *from = vals_.node(top_);
    ASSERT_EQ(vals_.adopt(vals_.str(state_, "s"), from), NO_ERR);
    ASSERT_EQ(vals_.adopt(vals_.str(name_, "n"), from), NO_ERR);
    val_value_t *to = vals_.node(top_);
    // The node is moved and not copied, so st has to vanish from the source while the config leaf
    // stays there.
    EXPECT_EQ(val_move_nonconfig_children(to, from), NO_ERR);
    EXPECT_EQ(val_build::child_names(to), "st");
    EXPECT_EQ(val_build::child_names(from), "name");
    // The two parents must be nodes of the same object; a list entry can't take over children of
    // top_.
    EXPECT_EQ(val_move_nonconfig_children(vals_.node(outer_), from), ERR_WRONG_NODE_TYPE);
}

TEST_F(ValBuild, PathFromKeysNeedsOneValuePerAncestorKey) {
    val_value_t *k1 = vals_.str(okey_, "a");
    val_value_t *k2 = vals_.node(ikey_);
    k2->v.num.u = 4;
    dlq_hdr_t keyQ;
    dlq_createSQue(&keyQ);
    // Keys are queued from the outermost list inwards: id of outer first, then n of inner. The
    // queue borrows the nodes, which still belong to vals_.
    dlq_enque(&k1->qhdr, &keyQ);
    val_value_t *top = nullptr;
    val_value_t *leaf = nullptr;
    {
        LogCapture log(LOG_DEBUG_ERROR);
        // x has two keyed ancestors and one value is queued, so the count check refuses before
        // anything is built and top stays null.
        EXPECT_EQ(val_make_path_from_keys(x_, &keyQ, &top, &leaf), ERR_INVALID_VALUE);
        EXPECT_EQ(log.text(), "\nGot wrong ancestor keys for nested node <x>\n  Expected: 2  Got: 1\n");
    }
    EXPECT_EQ(top, nullptr);
    dlq_enque(&k2->qhdr, &keyQ);
    ASSERT_EQ(val_make_path_from_keys(x_, &keyQ, &top, &leaf), NO_ERR);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->obj, top_);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->obj, x_);
    val_value_t *inner = leaf->parent;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(val_index_count(inner), 1u);
    // Shows that the queue was applied in order: the inner entry got 4 and its parent got "a".
    EXPECT_EQ(text_of(val_get_first_index(inner)->val), "4");
    EXPECT_EQ(text_of(val_get_first_index(inner->parent)->val), "a");
    // Frees the whole new path, leaf included, as leaf and inner are nodes inside it.
    val_free_value(top);

    val_value_t *k3 = vals_.str(okey_, "extra");
    dlq_enque(&k3->qhdr, &keyQ);
    EXPECT_EQ(val_make_path_from_keys(x_, &keyQ, &top, &leaf), ERR_INVALID_VALUE);
    // Unlinks the keys without freeing them, because vals_ still owns them and the queue is a
    // local variable.
    while (dlq_dequeRec<val_value_t>(&keyQ)) {
    }
}

TEST_F(ValBuild, PathCopyAndAncestorKeys) {
    val_value_t *top = vals_.node(top_);
    val_value_t *outer = vals_.entry(outer_, okey_, "a");
    ASSERT_EQ(vals_.adopt(outer, top), NO_ERR);
    val_value_t *inner = vals_.node(inner_);
    val_value_t *n = vals_.node(ikey_);
    n->v.num.u = 9;
    ASSERT_EQ(val_child_add(n, inner), NO_ERR);
    // The node now belongs to inner, so vals_ has to let go of it or it would be freed twice.
    vals_.release(n);
    // The index refers to the key leaf, so it can be built once n has been added and not before.
    ASSERT_EQ(val_gen_index_chain(inner_, inner), NO_ERR);
    val_value_t *x = vals_.str(x_, "leafval");
    ASSERT_EQ(vals_.adopt(x, inner), NO_ERR);
    ASSERT_EQ(vals_.adopt(inner, outer), NO_ERR);

    val_value_t *copytop = nullptr;
    val_value_t *copy = nullptr;
    ASSERT_EQ(val_make_path_copy(x, true, &copytop, &copy), NO_ERR);
    ASSERT_NE(copytop, nullptr);
    EXPECT_EQ(copytop->obj, top_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->obj, x_);
    EXPECT_EQ(copy->v.str, nullptr);  // keys only: the leaf comes empty
    // On the way down each list entry gets its key but no other siblings: the copied inner entry
    // holds n and the empty x.
    EXPECT_EQ(val_build::child_names(copy->parent), "n x");
    EXPECT_EQ(text_of(val_get_first_index(copy->parent)->val), "9");
    val_free_value(copytop);

    dlq_hdr_t que;
    dlq_createSQue(&que);
    ASSERT_EQ(val_get_ancestor_key_ptrs(x, &que), NO_ERR);
    ASSERT_EQ(dlq_count(&que), 2u);
    // The nearest ancestor comes first, so n of inner precedes id of outer.
    // val_make_path_from_keys wants the opposite order, so this queue can't be passed to it as it
    // is.
    EXPECT_EQ(dlq_firstRec<qmx_backptr_t>(&que)->node, n);
    // Drops the back pointers and leaves the nodes in the tree. The clones queued next are values
    // in their own right, so they need val_clean_valQ.
    qmx_clean_backptrQ(&que);
    ASSERT_EQ(val_clone_ancestor_keys(x, &que), NO_ERR);
    ASSERT_EQ(dlq_count(&que), 2u);
    EXPECT_EQ(text_of(dlq_lastRec<val_value_t>(&que)), "a");
    val_clean_valQ(&que);

    dlq_hdr_t keyQ;
    dlq_createSQue(&keyQ);
    qmx_lmem_t *mem = qmx_new_lmem();
    // Keys are given as text even for a uint32 key: "9" finds the entry whose n is 9, and "8"
    // finds none.
    mem->val.str = xml_strdup(X("9"));
    dlq_enque(&mem->qhdr, &keyQ);
    status_t res = NO_ERR;
    EXPECT_EQ(val_find_list_entry_by_keys(outer, inner, &keyQ, &res), inner);
    EXPECT_EQ(res, NO_ERR);
    qmx_mem_free(mem->val.str);
    mem->val.str = xml_strdup(X("8"));
    EXPECT_EQ(val_find_list_entry_by_keys(outer, inner, &keyQ, &res), nullptr);
    qmx_mem_free(mem->val.str);
    mem->val.str = xml_strdup(X("a"));
    EXPECT_EQ(val_find_list_entry_by_keys(top, outer, &keyQ, &res), outer);
    // inner has one key, so a second queued record is an error with its own status, unlike a key
    // that matches no entry.
    dlq_enque(&qmx_new_lmem()->qhdr, &keyQ);
    EXPECT_EQ(val_find_list_entry_by_keys(outer, inner, &keyQ, &res), nullptr);
    EXPECT_EQ(res, ERR_EXPECTED_KEY_LEAF_IN_LIST);
    while (qmx_lmem_t *m = dlq_dequeRec<qmx_lmem_t>(&keyQ)) {
        qmx_mem_free(m->val.str);
        qmx_mem_free(m);
    }
}

TEST_F(ValBuild, ReturnedValuesDropDuplicates) {
    dlq_hdr_t retQ;
    dlq_hdr_t targetQ;
    dlq_createSQue(&retQ);
    dlq_createSQue(&targetQ);
    obj_template_t *tags = schema_.leaflist("tag", top_);
    val_value_t *first = vals_.str(name_, "a");
    // The queues take ownership here, so each value is released from vals_ before it is linked.
    vals_.release(first);
    dlq_enque(&first->qhdr, &targetQ);
    for (val_value_t *val :
         {vals_.str(name_, "b"), vals_.str(tags, "t1"), vals_.str(tags, "t1"), vals_.str(tags, "t2"),
          vals_.entry(outer_, okey_, "e"), vals_.entry(outer_, okey_, "e")}) {
        vals_.release(val);
        dlq_enque(&val->qhdr, &retQ);
    }
    // Leaf name is already in the target, so "b" is dropped and "a" stays. Of the tags, the
    // repeated t1 is dropped and t2 kept, because leaf-list entries are compared by value. The two
    // outer entries both stay although their keys are equal.
    val_merge_return_vals(&retQ, &targetQ);
    EXPECT_TRUE(dlq_isEmpty(&retQ));
    std::string names;
    for (auto *val = dlq_firstRec<val_value_t>(&targetQ); val; val = dlq_nextRec(val)) {
        names += S(val->name) + (typ_is_simple(val->btyp) ? "=" + text_of(val) : "") + " ";
    }
    EXPECT_EQ(names, "name=a tag=t1 tag=t2 outer outer ");
    val_clean_valQ(&targetQ);
}

// Conversions and path builders that run out of memory free what they made and answer 3.
TEST_F(ValBuild, OutOfMemorySweep) {
    val_value_t *src = generic("top");
    ASSERT_EQ(vals_.adopt(generic("name", "eth0"), src), NO_ERR);
    ASSERT_EQ(vals_.adopt(generic("count", "12"), src), NO_ERR);
    val_value_t *gentry = generic("outer");
    ASSERT_EQ(vals_.adopt(generic("id", "a"), gentry), NO_ERR);
    ASSERT_EQ(vals_.adopt(gentry, src), NO_ERR);
    val_value_t *typed = vals_.node(top_);
    val_value_t *outer = vals_.entry(outer_, okey_, "a");
    ASSERT_EQ(vals_.adopt(outer, typed), NO_ERR);
    val_value_t *leaf = vals_.str(name_, "n");
    ASSERT_EQ(vals_.adopt(leaf, typed), NO_ERR);
    const log_debug_t saved = log_get_log_level();
    // Refused allocations may be logged many times over in the sweep, so the level is lowered and
    // put back at the end.
    log_set_log_level(LOG_DEBUG_NONE);
    const std::function<status_t()> ops[] = {
        [&] {
            val_value_t *dest = val_new_value();
            // This allocation is part of the sweep too, so a null result is an expected refusal
            // and is reported as one.
            if (!dest) {
                return ERR_INT_MALLOC_FAILED;
            }
            val_init_from_template(dest, top_);
            val_value_t *errnode = nullptr;
            const status_t res = val_convert_generic(src, dest, &errnode);
            // Freed whatever the outcome, since a failed conversion may leave dest partly filled.
            val_free_value(dest);
            return res;
        },
        [&] {
            val_value_t *top = nullptr;
            val_value_t *copy = nullptr;
            status_t res = val_make_path_copy(outer, true, &top, &copy);
            val_free_value(top);
            // The second copy runs after a successful first one, so a refusal in the first is
            // returned and not overwritten.
            if (res == NO_ERR) {
                res = val_make_path_copy(leaf, false, &top, &copy);
                val_free_value(top);
            }
            return res;
        },
        [&] {
            dlq_hdr_t que;
            dlq_createSQue(&que);
            status_t res = val_clone_ancestor_keys(outer, &que);
            // Also cleans after a failure, when the first key may have been cloned and the second
            // refused.
            val_clean_valQ(&que);
            return res;
        },
    };
    for (const auto &op : ops) {
        const uint32_t n = tesk_test::sweep_refusals(300, "op " + std::to_string(&op - ops), op);
        // The bounds guard the sweep itself: a count of 1 or less would mean that hardly any
        // allocation was tried, and 300 that the limit ended the sweep before the operation got
        // through.
        EXPECT_GT(n, 1u);
        EXPECT_LT(n, 300u);
    }
    log_set_log_level(saved);
}

}  // namespace
