/*
 * Checks how enum and bit lists number and refuse their entries, how nested unions are walked, and
 * how leafref targets, paths and identity bases are found through named types. The tests build
 * small type definitions in memory, mostly with shared builder helpers, change them through the
 * writable accessors and read the result back through the query functions. Refused calls are
 * checked by their return value and, in many cases, by the text a log capture collected. Ownership
 * shapes the order of the code: what is queued into a definition is released with it, while a
 * typedef is released by the test itself, after the definitions that name it.
 */
#include "typ_enum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qmx/typ_test_builders.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "xpath.h"

namespace {

using namespace typ_test;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Gives each test one empty enum definition and one empty bits definition. TearDown frees both
// along with the entries queued in them, so a test frees just the definitions it builds on top of
// these.
class TypEnum : public ::testing::Test {
protected:
    void SetUp() override {
        enums_ = simple_def(QMX_BT_ENUM);
        bits_ = simple_def(QMX_BT_BITS);
    }
    void TearDown() override {
        typ_free_typdef(enums_);
        typ_free_typdef(bits_);
    }
    // enum NAME [{ value V; }]; the record is freed here when it was refused (a duplicate:
    // any other refusal leaves it queued)
    status_t add_enum(typ_def_t *typdef, const char *name, const int64_t *explicit_value = nullptr) {
        typ_enum_t *enu = typ_new_enum(X(name));
        // The base type of the definition decides which number field is filled: pos for bits, val
        // for enums. The flag set here is what assigned() later reads to pick the same field
        // again.
        if (typdef->def.simple->btyp == QMX_BT_BITS) {
            enu->flags |= TYP_FL_ISBITS;
            if (explicit_value) {
                // The number travels as int64_t because it has to hold both a negative enum value
                // such as -3 and the largest bit position, 4294967295. Neither 32-bit type could
                // carry both.
                enu->pos = static_cast<uint32_t>(*explicit_value);
            }
        } else if (explicit_value) {
            enu->val = static_cast<int32_t>(*explicit_value);
        }
        // Marks the number as given. Without this flag typ_enqueue_enum chooses the number itself,
        // which is how "c" after 5 becomes 6.
        if (explicit_value) {
            enu->flags |= TYP_FL_ESET;
        }
        const status_t res = typ_enqueue_enum(typdef, enu);
        // Freeing on the other refusals as well would release an entry that is still linked into
        // the definition, and TearDown would then free it a second time.
        if (res == ERR_DUPLICATE_ENTRY) {
            typ_free_enum(enu);
        }
        return res;
    }
    // Lets a test write the number in the call instead of passing an address. A plain literal 0 as
    // third argument would be ambiguous between the two overloads, since it converts equally well
    // to a null pointer and to int64_t.
    status_t add_enum(typ_def_t *typdef, const char *name, int64_t value) {
        return add_enum(typdef, name, &value);
    }

    // Collects the numbers in queue order, widened to int64_t so that enum values and bit
    // positions can be compared with the same kind of vector.
    std::vector<int64_t> assigned(const typ_def_t *typdef) {
        std::vector<int64_t> out;
        for (typ_enum_t *e = typ_first_enumdef(typdef); e; e = typ_next_enumdef(e)) {
            out.push_back((e->flags & TYP_FL_ISBITS) ? int64_t{e->pos} : int64_t{e->val});
        }
        return out;
    }

    // As a member of the fixture it is constructed before SetUp and destroyed after TearDown, so
    // its lifetime spans the allocations made by both of them and by the test body.
    tesk_test::AllocBalance balance_;
    typ_def_t *enums_ = nullptr;
    typ_def_t *bits_ = nullptr;
};

// An entry without a number gets the largest number so far plus one, not the previous entry's
// number plus one. Here c becomes 5 + 1 = 6, and e becomes 6 + 1 = 7 although d, just before it,
// is 2.
TEST_F(TypEnum, MissingValuesFollowTheLargest) {
    ASSERT_EQ(add_enum(enums_, "a"), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "b", 5), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "c"), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "d", 2), NO_ERR);  // smaller: the largest stays 6
    ASSERT_EQ(add_enum(enums_, "e"), NO_ERR);
    // The list keeps the order of adding and is not sorted by number, so the 2 stands between 6
    // and 7.
    EXPECT_EQ(assigned(enums_), (std::vector<int64_t>{0, 5, 6, 2, 7}));
    EXPECT_EQ(enums_->def.simple->maxenum, 7);

    // Bits follow the same rule from an explicit first position: 3 is given, so y gets 4, and the
    // largest is kept in maxbit, a separate unsigned field.
    ASSERT_EQ(add_enum(bits_, "x", 3), NO_ERR);
    ASSERT_EQ(add_enum(bits_, "y"), NO_ERR);
    EXPECT_EQ(assigned(bits_), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(bits_->def.simple->maxbit, 4u);
}

// The first entry has to set the largest value even when it is negative. If the largest started
// out as 0 and -3 were merely compared with it, b would get 1 instead of -2.
TEST_F(TypEnum, NegativeFirstValue) {
    ASSERT_EQ(add_enum(enums_, "a", -3), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "b"), NO_ERR);
    EXPECT_EQ(assigned(enums_), (std::vector<int64_t>{-3, -2}));
}

// Starts from a = 0, b = 5 and x = 3, y = 4. Each row then clashes with one of these in its number
// or in its name, and the expected message tells which of the two was found.
TEST_F(TypEnum, DuplicatesAreRefusedWithTheirMessage) {
    ASSERT_EQ(add_enum(enums_, "a"), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "b", 5), NO_ERR);
    ASSERT_EQ(add_enum(bits_, "x", 3), NO_ERR);
    ASSERT_EQ(add_enum(bits_, "y"), NO_ERR);
    struct row {
        typ_def_t *typdef;
        const char *name;
        int64_t value;
        bool has_value;
        const char *message;
    };
    // The rows that test names avoid a clash of numbers: "a" comes without a number, and 9 is a
    // free bit position. The rows that test numbers use new names for the same reason.
    const row rows[] = {
        {enums_, "c", 5, true, "\nError: duplicate enum value (5)"},
        {enums_, "d", 0, true, "\nError: duplicate enum value (0)"},  // a's assigned value
        {enums_, "a", 0, false, "\nError: duplicate enum or bit name (a)"},
        {bits_, "z", 3, true, "\nError: duplicate bit position (3)"},
        {bits_, "x", 9, true, "\nError: duplicate enum or bit name (x)"},
    };
    for (const row &r : rows) {
        // A new capture for each row keeps the message of an earlier row from satisfying the check
        // of a later one.
        LogCapture log;
        // Rows without a number pass a null pointer, so the 0 in their value column is not used.
        // The address of r.value stays valid because the table outlives the call.
        EXPECT_EQ(add_enum(r.typdef, r.name, r.has_value ? &r.value : nullptr), ERR_DUPLICATE_ENTRY)
            << r.name;
        EXPECT_TRUE(log.contains(r.message)) << log.text();
    }
    // Both lists still hold just the two entries they started with, so a refused duplicate leaves
    // nothing behind in the queue.
    EXPECT_EQ(typ_count_enumdefs(enums_), 2u);
    EXPECT_EQ(typ_count_enumdefs(bits_), 2u);
}

// The numbering the module parser applies: the entry without a number after the largest one
// is refused, yet queued with the number it had (the definition owns it).
TEST_F(TypEnum, NoValueAfterTheLargestPossible) {
    // 2147483647 is the largest int32_t, so adding one for the next entry would overflow. The
    // numbering has to notice this before it adds.
    ASSERT_EQ(add_enum(enums_, "top", std::numeric_limits<int32_t>::max()), NO_ERR);
    {
        LogCapture log;
        EXPECT_EQ(add_enum(enums_, "next"), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nError: value-stmt must be specified after MAXINT reached"));
    }
    // The same limit for bits lies at 4294967295, because positions are unsigned 32-bit numbers.
    ASSERT_EQ(add_enum(bits_, "top", std::numeric_limits<uint32_t>::max()), NO_ERR);
    {
        LogCapture log;
        EXPECT_EQ(add_enum(bits_, "next"), ERR_INVALID_VALUE);
        EXPECT_TRUE(log.contains("\nError: position-stmt must be specified after MAXUINT reached"));
    }
    // The refused entries are still listed, and with 0, the number they had on creation. The
    // stored maximum does not move either, as the next two checks show.
    EXPECT_EQ(assigned(enums_), (std::vector<int64_t>{std::numeric_limits<int32_t>::max(), 0}));
    EXPECT_EQ(assigned(bits_), (std::vector<int64_t>{std::numeric_limits<uint32_t>::max(), 0}));
    EXPECT_EQ(enums_->def.simple->maxenum, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(bits_->def.simple->maxbit, std::numeric_limits<uint32_t>::max());
    // one below the largest still gives the largest
    typ_def_t *more = simple_def(QMX_BT_ENUM);
    // The boundary seen from the other side: 2147483646 + 1 is still a valid value, so a check
    // that refused one step too early would fail here.
    ASSERT_EQ(add_enum(more, "near", std::numeric_limits<int32_t>::max() - 1), NO_ERR);
    ASSERT_EQ(add_enum(more, "top"), NO_ERR);
    EXPECT_EQ(assigned(more), (std::vector<int64_t>{std::numeric_limits<int32_t>::max() - 1,
                                                    std::numeric_limits<int32_t>::max()}));
    typ_free_typdef(more);
}

TEST_F(TypEnum, LookupsByNameAndIndex) {
    ASSERT_EQ(add_enum(enums_, "red"), NO_ERR);
    ASSERT_EQ(add_enum(enums_, "green"), NO_ERR);
    // Positions count from zero, so index 1 is the second entry, and index 2 in a list of two
    // gives null instead of an error.
    EXPECT_EQ(S(typ_get_enumdef_at(enums_, 1)->name), "green");
    EXPECT_EQ(typ_get_enumdef_at(enums_, 2), nullptr);
    EXPECT_EQ(typ_get_enumdef(enums_, X("green"))->val, 1);
    EXPECT_EQ(typ_get_enumdef(enums_, X("blue")), nullptr);
    EXPECT_FALSE(typ_enumdef_conditional(enums_, X("red")));

    // an if-feature on the enum makes it conditional; it goes with the enum
    typ_enum_t *red = typ_get_enumdef(enums_, X("red"));
    // The record is filled by hand and handed to the enum by queueing it. From then on it is
    // released together with enums_ in TearDown, which is why the test has no free call for it.
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->name = xml_strdup(X("colors"));
    dlq_enque(&iff->qhdr, &qmx_own_stmt_extra(&red->extra)->iffeatureQ);
    EXPECT_TRUE(typ_enumdef_conditional(enums_, X("red")));
    // Nothing reads this usage back. It hangs in the other queue of the same extra record and is
    // released along with the enum.
    qmx_appinfo_t *usage = qmx_new_appinfo(false);
    usage->name = xml_strdup(X("note"));
    dlq_enque(&usage->qhdr, &qmx_own_stmt_extra(&red->extra)->appinfoQ);

    LogCapture log;
    // A null name is a misuse, unlike the unknown name "blue" above: both give null, but this one
    // also logs the name of the function.
    EXPECT_EQ(typ_get_enumdef(enums_, nullptr), nullptr);
    EXPECT_TRUE(log.contains("function 'typ_get_enumdef'"));
}

// Extension usages and if-features of an enum live in a record made on first write; a
// refused one leaves the enum as it was.
TEST_F(TypEnum, ExtraRecordIsMadeOnFirstWrite) {
    typ_enum_t *enu = typ_new_enum(X("x"));
    ASSERT_NE(enu, nullptr);
    EXPECT_EQ(enu->extra, nullptr);
    // Both queue accessors can be called while the enum has no extra record yet, and what they
    // return then reads as an empty queue. Readers need no check of their own for the missing
    // record.
    EXPECT_TRUE(dlq_isEmpty(typ_enum_appinfoQ(enu)));
    EXPECT_TRUE(dlq_isEmpty(typ_enum_iffeatureQ(enu)));
    // Makes the next allocation fail, which is the one for the extra record. The enum must keep
    // its null pointer, so that the later call can start again and succeed.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(qmx_own_stmt_extra(&enu->extra), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(enu->extra, nullptr);
    qmx_stmt_extra_t *extra = qmx_own_stmt_extra(&enu->extra);
    ASSERT_NE(extra, nullptr);
    // A second call has to return the record that exists already. Making a new one would lose
    // whatever had been queued in the first.
    EXPECT_EQ(qmx_own_stmt_extra(&enu->extra), extra);
    EXPECT_EQ(typ_enum_iffeatureQ(enu), &extra->iffeatureQ);
    EXPECT_EQ(typ_enum_appinfoQ(enu), &extra->appinfoQ);
    typ_free_enum(enu);  // an empty extra record goes with it
}

// Three states of a leaf that names an enum typedef are compared: without local restrictions, with
// an empty local definition, and with a local subset. The local list takes over in the last state,
// once it holds an entry.
TEST_F(TypEnum, CorrectEnumListOfANamedType) {
    typ_template_t *typ = simple_typedef("color", QMX_BT_ENUM);
    ASSERT_EQ(add_enum(&typ->typdef, "red"), NO_ERR);
    ASSERT_EQ(add_enum(&typ->typdef, "green"), NO_ERR);
    typ_def_t *leaf = named_def(typ);
    EXPECT_EQ(typ_get_correct_enumdef(leaf), &typ->typdef);
    EXPECT_EQ(typ_get_enumdef(leaf, X("green"))->val, 1);  // through the base definition
    EXPECT_EQ(typ_first_enumdef(leaf), nullptr);           // a named type holds none itself

    // Gives the leaf its own local definition in def.named.newtyp, which starts without entries.
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_ENUM), NO_ERR);
    EXPECT_EQ(typ_get_correct_enumdef(leaf), &typ->typdef);  // an empty subset does not count
    ASSERT_EQ(add_enum(leaf->def.named.newtyp, "red"), NO_ERR);
    EXPECT_EQ(typ_get_correct_enumdef(leaf), leaf->def.named.newtyp);
    EXPECT_EQ(S(typ_first_con_enumdef(leaf)->name), "red");

    // The leaf goes first because it refers to the typedef. Its local definition with the subset
    // is released along with it.
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypEnum, RecordsAndTheirChecks) {
    EXPECT_EQ(typ_new_enum2(nullptr), nullptr);
    // typ_new_enum2 takes over the string it is given, so the copy made here is released by
    // typ_free_enum and not by the test. The description set below is handed over in the same way.
    typ_enum_t *owned = typ_new_enum2(xml_strdup(X("n")));
    ASSERT_NE(owned, nullptr);
    owned->descr = xml_strdup(X("d"));
    typ_free_enum(owned);
    {
        LogCapture log;
        // String value records are made for string types. Another base type gives no record and
        // logs an internal error.
        EXPECT_EQ(typ_new_sval(X("v"), QMX_BT_INT8), nullptr);
        EXPECT_TRUE(log.contains("INTERNAL"));
    }
    typ_listval_t *lv = typ_new_listval();
    // Once queued, both values belong to the list value, and the single typ_free_listval call
    // below releases all three records.
    dlq_enque(&typ_new_sval(X("a"), QMX_BT_STRING)->qhdr, &lv->strQ);
    dlq_enque(&typ_new_sval(X("b"), QMX_BT_STRING)->qhdr, &lv->strQ);
    typ_free_listval(lv);
    typ_idref_t *idref = typ_new_idref();
    idref->baseprefix = xml_strdup(X("p"));
    idref->basename = xml_strdup(X("b"));
    typ_free_idref(idref);
}

TEST_F(TypEnum, StringValuesAndListType) {
    typ_def_t *str = simple_def(QMX_BT_STRING);
    dlq_enque(&typ_new_sval(X("x"), QMX_BT_STRING)->qhdr, &typ_own_simple(str)->valQ);
    EXPECT_EQ(S(typ_first_strdef(str)->val), "x");
    typ_def_t *ref = ref_def(str);
    // Default reading passes through a reference definition to the definition it points at, so the
    // value queued in str is also found through ref.
    EXPECT_EQ(S(typ_first_strdef(ref)->val), "x");
    EXPECT_EQ(typ_first_strdef(enums_), nullptr);

    typ_def_t *member = simple_def(QMX_BT_STRING);
    // The list type is borrowed, not owned. The same member is set in bits_ and in the typedef,
    // and the test frees it once by itself at the end.
    typ_own_simple(bits_)->listtyp = member;
    typ_template_t *typ = simple_typedef("flags", QMX_BT_BITS);
    typ_own_simple(&typ->typdef)->listtyp = member;
    typ_def_t *leaf = named_def(typ);
    EXPECT_EQ(typ_get_listtyp(bits_), member);
    // The leaf has no list type of its own, so the answer comes from the typedef it names.
    EXPECT_EQ(typ_get_listtyp(leaf), member);
    {
        LogCapture log;
        EXPECT_EQ(typ_get_listtyp(str), nullptr);
        EXPECT_TRUE(log.contains("INTERNAL"));
    }
    typ_free_typdef(leaf);
    typ_free_template(typ);
    typ_free_typdef(member);
    typ_free_typdef(ref);
    typ_free_typdef(str);
}

// Keeps one union that has another union as its second member. Freeing outer_ also releases the
// nested union and its members, so inner needs no field of its own.
class TypUnion : public ::testing::Test {
protected:
    // union { type int8; type union { type string; type boolean; } }
    void SetUp() override {
        outer_ = simple_def(QMX_BT_UNION);
        add_member(outer_, simple_def(QMX_BT_INT8));
        typ_def_t *inner = simple_def(QMX_BT_UNION);
        add_member(inner, simple_def(QMX_BT_STRING));
        add_member(inner, simple_def(QMX_BT_BOOLEAN));
        add_member(outer_, inner);
    }
    void TearDown() override { typ_free_typdef(outer_); }
    // Appends a member to the union, which then owns the node and the definition in it. A member
    // is described by a definition, by a typedef or by both. The typedef stays with the caller and
    // must outlive the node.
    static typ_unionnode_t *add_member(typ_def_t *un, typ_def_t *member, typ_template_t *typ = nullptr) {
        typ_unionnode_t *node = typ_new_unionnode(typ);
        node->typdef = member;
        dlq_enque(&node->qhdr, &typ_own_simple(un)->unionQ);
        return node;
    }
    // The walk hands each name to this callback together with the untouched cookie, here the
    // vector to fill. Returning true asks the walk to go on.
    static boolean collect_name(const xmlChar *name, void *cookie) {
        static_cast<std::vector<std::string> *>(cookie)->push_back(S(name));
        return true;
    }
    static boolean collect_btype(qmx_btype_t btyp, void *cookie) {
        static_cast<std::vector<qmx_btype_t> *>(cookie)->push_back(btyp);
        return true;
    }

    tesk_test::AllocBalance balance_;
    typ_def_t *outer_ = nullptr;
};

// A nested union is not reported itself. Its members appear in its place, so the walk over two
// outer members gives three entries.
TEST_F(TypUnion, NamesOfNestedMembersInOrder) {
    std::vector<std::string> names;
    typ_walk_union_names(outer_, collect_name, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"int8", "string", "boolean"}));

    std::vector<qmx_btype_t> btypes;
    typ_walk_union_btypes(outer_, collect_btype, &btypes);
    EXPECT_EQ(btypes, (std::vector<qmx_btype_t>{QMX_BT_INT8, QMX_BT_STRING, QMX_BT_BOOLEAN}));
}

TEST_F(TypUnion, WalkStopsWhenAskedEvenInsideANestedUnion) {
    std::vector<std::string> names;
    // The lambda captures nothing, because it must convert to a plain function pointer. Its state
    // travels through the cookie instead.
    auto stop_at_string = [](const xmlChar *name, void *cookie) -> boolean {
        static_cast<std::vector<std::string> *>(cookie)->push_back(S(name));
        return S(name) != "string";
    };
    typ_walk_union_names(outer_, stop_at_string, &names);
    // Returning false at "string", which sits inside the inner union, ends the walk there, so the
    // "boolean" that follows it is not reported.
    EXPECT_EQ(names, (std::vector<std::string>{"int8", "string"}));
}

TEST_F(TypUnion, MembersNamingATypedef) {
    typ_template_t *typ = simple_typedef("port", QMX_BT_UINT16);
    // This node has no definition of its own and just names the typedef, so the lookup below has
    // to lead to the definition inside the typedef.
    typ_unionnode_t *node = add_member(outer_, nullptr, typ);
    EXPECT_EQ(typ_get_unionnode_ptr(node), &typ->typdef);
    std::vector<std::string> names;
    typ_walk_union_names(outer_, collect_name, &names);
    // The name walk reports the typedef's name, "port", while the base type walk below resolves
    // the same member to QMX_BT_UINT16.
    EXPECT_EQ(names.back(), "port");
    std::vector<qmx_btype_t> btypes;
    typ_walk_union_btypes(outer_, collect_btype, &btypes);
    EXPECT_EQ(btypes.back(), QMX_BT_UINT16);

    // a named union type walks its typedef's members
    typ_template_t *alias = simple_typedef("alias", QMX_BT_UNION);
    add_member(&alias->typdef, simple_def(QMX_BT_EMPTY));
    typ_def_t *leaf = named_def(alias);
    EXPECT_EQ(typ_get_basetype(typ_get_unionnode_ptr(typ_first_unionnode(leaf))), QMX_BT_EMPTY);

    typ_free_typdef(leaf);
    typ_free_template(alias);
    // The node must leave the queue before it is freed, or TearDown would reach it again through
    // outer_. It also has to go before the typedef it names.
    dlq_remove(&node->qhdr);
    typ_free_unionnode(node);
    typ_free_template(typ);

    typ_def_t *str = simple_def(QMX_BT_STRING);
    EXPECT_EQ(typ_first_unionnode(str), nullptr);
    typ_free_typdef(str);
    LogCapture log;
    // A node with neither a definition nor a typedef has nothing to resolve to, which is treated
    // as a misuse: null and a logged error.
    typ_unionnode_t *empty = typ_new_unionnode(nullptr);
    EXPECT_EQ(typ_get_unionnode_ptr(empty), nullptr);
    EXPECT_TRUE(log.contains("function 'typ_get_unionnode_ptr'"));
    typ_free_unionnode(empty);
}

// union { type string; type ref-to-something; } with a typedef'd leafref member
TEST_F(TypUnion, XPathCheckFollowsRequireInstance) {
    typ_template_t *ref = simple_typedef("ref", QMX_BT_LEAFREF);
    typ_own_simple(&ref->typdef)->constrained = true;
    typ_def_t *un = simple_def(QMX_BT_UNION);
    add_member(un, simple_def(QMX_BT_STRING));
    // The member carries both a definition naming the typedef and the typedef itself. The
    // constrained setting is kept in the typedef, so switching it there changes the verdict for
    // the union without touching the union.
    add_member(un, named_def(ref), ref);
    EXPECT_TRUE(typ_union_needs_xpath_check(un));
    typ_own_simple(&ref->typdef)->constrained = false;
    EXPECT_FALSE(typ_union_needs_xpath_check(un));
    EXPECT_FALSE(typ_union_needs_xpath_check(outer_));
    typ_free_typdef(un);
    typ_free_template(ref);
}

// Holds no definitions, so each test here builds and frees its own.
class TypLeafref : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
};

TEST_F(TypLeafref, TargetOfALeafrefToALeafref) {
    typ_def_t *int8 = simple_def(QMX_BT_INT8);
    typ_def_t *inner = simple_def(QMX_BT_LEAFREF);
    typ_def_t *outer = simple_def(QMX_BT_LEAFREF);
    typ_set_xref_typdef(inner, int8);
    typ_set_xref_typdef(outer, inner);
    // The lookup follows the chain to its end: outer leads to inner, itself a leafref, and from
    // there to int8. Starting in the middle gives the same result.
    EXPECT_EQ(typ_get_xref_typdef(outer), int8);
    EXPECT_EQ(typ_get_xref_typdef(inner), int8);

    // a step without a target ends the walk with nothing
    typ_own_simple(inner)->xrefdef = nullptr;
    // Returning inner here would pass off a leafref without a target as the final type, so a
    // broken chain gives null instead.
    EXPECT_EQ(typ_get_xref_typdef(outer), nullptr);

    // only leafrefs and instance-identifiers keep a target
    {
        LogCapture log;
        typ_set_xref_typdef(int8, inner);
        EXPECT_TRUE(log.contains("function 'typ_set_xref_typdef'"));
        EXPECT_EQ(int8->def.simple->xrefdef, nullptr);
    }
    // Targets are borrowed pointers: freeing a leafref leaves its target alone, and the test frees
    // all three definitions one by one.
    typ_free_typdef(outer);
    typ_free_typdef(inner);
    typ_free_typdef(int8);
}

TEST_F(TypLeafref, PathBlockIsOwnedAndReachedThroughTheChain) {
    typ_template_t *typ = simple_typedef("ifref", QMX_BT_LEAFREF);
    // The path block is attached to the typedef alone. The leaf below has none, so its lookups
    // must go through the typedef.
    typ_own_simple(&typ->typdef)->xleafref = xpath_new_pcb(X("/if:interfaces/if:interface/if:name"), nullptr);
    typ_def_t *leaf = named_def(typ);
    EXPECT_EQ(typ_get_leafref_pcb(leaf), typ->typdef.def.simple->xleafref);
    EXPECT_EQ(S(typ_get_leafref_path(leaf)), "/if:interfaces/if:interface/if:name");
    // This accessor returns the address of the stored path pointer, so reading through it must
    // give the same pointer as the plain accessor.
    EXPECT_EQ(*typ_get_leafref_path_addr(leaf), typ_get_leafref_path(leaf));
    typ_def_t *str = simple_def(QMX_BT_STRING);
    EXPECT_EQ(typ_get_leafref_pcb(str), nullptr);
    EXPECT_EQ(typ_get_leafref_path(str), nullptr);

    // The class starts as NONE and changes through the tagging call. Asking a string definition is
    // allowed and also gives NONE.
    EXPECT_EQ(typ_get_leafref_class(leaf), TYP_LEAFREF_CLASS_NONE);
    typ_tag_leafref_key(leaf);
    EXPECT_EQ(typ_get_leafref_class(leaf), TYP_LEAFREF_CLASS_KEY);
    EXPECT_EQ(typ_get_leafref_class(str), TYP_LEAFREF_CLASS_NONE);

    typ_free_typdef(str);
    typ_free_typdef(leaf);
    typ_free_template(typ);  // frees the path block
}

TEST_F(TypLeafref, RequireInstanceWrittenLocallyWins) {
    typ_template_t *typ = simple_typedef("ref", QMX_BT_INSTANCE_ID);
    typ_own_simple(&typ->typdef)->constrained = true;
    typ_def_t *leaf = named_def(typ);
    EXPECT_TRUE(typ_get_constrained(leaf));
    // The value and the mark that it was written explicitly are separate. The typedef is
    // constrained here, but its flag is not set, so the second query says no.
    EXPECT_FALSE(typ_get_constrained_set(leaf));

    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_INSTANCE_ID), NO_ERR);
    typ_simple_t &local = *typ_own_simple(leaf->def.named.newtyp);
    local.constrained = false;
    EXPECT_TRUE(typ_get_constrained(leaf));  // not given explicitly: the typedef's
    // With the flag set, the local false counts as written and overrides the typedef's true.
    // Without it, the same false was ignored just above.
    local.flags |= TYP_FL_REQINST_SET;
    EXPECT_FALSE(typ_get_constrained(leaf));
    EXPECT_TRUE(typ_get_constrained_set(leaf));

    local.flags = 0;
    // With the local flags cleared, the mark set on the typedef is enough for the leaf to report
    // an explicit setting.
    typ_own_simple(&typ->typdef)->flags |= TYP_FL_REQINST_SET;
    EXPECT_TRUE(typ_get_constrained_set(leaf));

    typ_def_t *base = typ_new_typdef();
    base->tclass = TYP_CL_BASE;
    EXPECT_FALSE(typ_get_constrained(base));
    typ_free_typdef(base);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypLeafref, IdentityrefBases) {
    typ_template_t *typ = simple_typedef("kind", QMX_BT_IDREF);
    for (const char *name : {"a", "b"}) {
        typ_idref_t *idref = typ_new_idref();
        idref->basename = xml_strdup(X(name));
        dlq_enque(&idref->qhdr, &typ_own_simple(&typ->typdef)->idrefQ);
    }
    typ_def_t *leaf = named_def(typ);
    typ_idref_t *first = typ_get_first_idref(leaf);
    ASSERT_NE(first, nullptr);
    // The bases are kept in the order they were queued, a before b, and are read through the leaf
    // although they are stored in the typedef. After the last one the result is null.
    EXPECT_EQ(S(first->basename), "a");
    EXPECT_EQ(S(typ_get_next_idref(leaf, first)->basename), "b");
    EXPECT_EQ(typ_get_next_idref(leaf, typ_get_next_idref(leaf, first)), nullptr);
    typ_def_t *str = simple_def(QMX_BT_STRING);
    EXPECT_EQ(typ_get_first_idref(str), nullptr);
    {
        LogCapture log;
        EXPECT_EQ(typ_get_first_idref(nullptr), nullptr);
        EXPECT_EQ(typ_get_next_idref(leaf, nullptr), nullptr);
        // The logged names are typ_get_first_cidref and typ_get_next_cidref, not the names of the
        // functions called above, so the expected text has to follow those.
        EXPECT_TRUE(log.contains("function 'typ_get_first_cidref'"));
        EXPECT_TRUE(log.contains("function 'typ_get_next_cidref'"));
    }
    typ_free_typdef(str);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypLeafref, RecordsOutOfMemory) {
    // These constructors allocate twice. With n = 2 the first allocation has already succeeded
    // when the second fails, so it must be released again before null is returned.
    for (uint32_t n : {1u, 2u}) {
        qmx_mem_fail_nth(n);
        EXPECT_EQ(typ_new_enum(X("e")), nullptr) << n;
        qmx_mem_fail_nth(n);
        EXPECT_EQ(typ_new_sval(X("s"), QMX_BT_STRING), nullptr) << n;
    }
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_enum2(xml_strdup(X("taken"))), nullptr);  // the copy was made before the failure
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_listval(), nullptr);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_unionnode(nullptr), nullptr);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_idref(), nullptr);
    qmx_mem_fail_off();
}

}  // namespace
