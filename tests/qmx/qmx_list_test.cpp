/*
 * Exercises typed lists through their whole life: reading words from text, adding and inserting
 * members, printing, searching, merging, comparing, copying and freeing. Small helpers build
 * number lists and turn a list back into words, numbers or printed text, so that most checks
 * compare plain C++ values. Lists come in two forms, which are released differently: a list on the
 * stack is set up with qmx_init_list or by a copy and emptied with qmx_clean_list, while one from
 * qmx_new_list goes to qmx_free_list. The fixture holds an allocation balance across each test, so
 * a list that is not released counts against the test.
 */
#include "qmx_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "support/test_util.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Collects the members in list order through qmx_lmem_get_string, so it serves string lists and
// lists whose words are not converted yet.
std::vector<std::string> words(qmx_list_t *list) {
    std::vector<std::string> out;
    for (qmx_lmem_t *m = qmx_first_lmem(list); m != nullptr; m = qmx_next_lmem(m)) {
        out.push_back(S(qmx_lmem_get_string(m)));
    }
    return out;
}

// Besides printing, each call checks that qmx_list_linelen predicts the printed length exactly,
// with quotes and separating spaces counted. The printed buffer belongs to the caller, so it is
// copied before it is freed.
std::string text(const qmx_list_t *list) {
    xmlChar *s = qmx_list_to_string(list);
    EXPECT_NE(s, nullptr);
    std::string out = S(s);
    EXPECT_EQ(qmx_list_linelen(list), out.size());
    qmx_mem_free(s);
    return out;
}

// Every test checks that what the list allocated is freed again.
class QmxList : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
};

// Appends with QMX_MERGE_LAST, so the order given is kept and repeated values stay. The caller
// releases the list with qmx_free_list.
qmx_list_t *num_list(qmx_btype_t btyp, std::initializer_list<int32_t> vals) {
    qmx_list_t *list = qmx_new_list(btyp);
    for (int32_t v : vals) {
        qmx_lmem_t *m = qmx_new_lmem();
        m->val.num.i = v;
        qmx_insert_lmem(list, m, QMX_MERGE_LAST);
    }
    return list;
}

// Reads num.i without looking at the base type, so it suits just the lists whose members store
// their value there.
std::vector<int32_t> nums(qmx_list_t *list) {
    std::vector<int32_t> out;
    for (qmx_lmem_t *m = qmx_first_lmem(list); m != nullptr; m = qmx_next_lmem(m)) {
        out.push_back(m->val.num.i);
    }
    return out;
}

TEST_F(QmxList, ParseWordsAndQuotes) {
    qmx_list_t list;
    qmx_init_list(&list, QMX_BT_NONE);
    // Spaces, a tab and a newline all separate words, and runs of them at either end add no empty
    // members. The quotes hold b c together and are not part of the stored word, but they come
    // back when the list is printed.
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("  a \"b c\"\td\n"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"a", "b c", "d"}));
    EXPECT_EQ(qmx_list_cnt(&list), 3u);
    EXPECT_EQ(qmx_lmem_count(&list), 3u);
    EXPECT_EQ(text(&list), "a \"b c\" d");
    qmx_clean_list(&list);
    // Cleaning also resets the base type, which lets the same variable take the next read without
    // another qmx_init_list.
    EXPECT_EQ(list.btyp, QMX_BT_NONE);

    // The second x is dropped: a read keeps the first occurrence of a word and its place.
    ASSERT_EQ(qmx_set_strlist(X("x y x"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(qmx_string_in_list(X("y"), &list));
    EXPECT_FALSE(qmx_string_in_list(X("z"), &list));
    qmx_clean_list(&list);

    // a word runs up to a double quote, which starts the next word
    ASSERT_EQ(qmx_set_strlist(X("ab\"c d\"e"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"ab", "c d", "e"}));
    qmx_clean_list(&list);

    // Empty text is a valid read that yields no members, unlike the null text below, which is an
    // error.
    ASSERT_EQ(qmx_set_strlist(X(""), &list), NO_ERR);
    EXPECT_TRUE(qmx_list_empty(&list));
    EXPECT_EQ(text(&list), "");
    qmx_clean_list(&list);

    // The two entries report null text differently: qmx_set_list calls it a wrong value,
    // qmx_set_strlist a missing parameter.
    EXPECT_EQ(qmx_set_list(QMX_BT_STRING, nullptr, &list), ERR_WRONG_VALUE);
    EXPECT_EQ(qmx_set_list(QMX_BT_STRING, X("a"), nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_set_strlist(nullptr, &list), ERR_MISSING_PARAMETER);
}

TEST_F(QmxList, UnclosedQuoteTakesTheRest) {
    qmx_list_t list;
    qmx_init_list(&list, QMX_BT_NONE);
    {
        // The capture lives in its own block, so logging returns to normal before the members are
        // checked. The unclosed quote is reported in the log at this level, while the status stays
        // NO_ERR.
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        ASSERT_EQ(qmx_set_strlist(X("a \"b c"), &list), NO_ERR);
        EXPECT_TRUE(log.contains("\nqmx_set_list: missing EOS marker\n  (b c)")) << log.text();
    }
    EXPECT_EQ(words(&list), (std::vector<std::string>{"a", "b c"}));
    qmx_clean_list(&list);
}

TEST_F(QmxList, PrintedFormAndLength) {
    qmx_list_t list;
    qmx_init_list(&list, QMX_BT_STRING);
    ASSERT_EQ(qmx_add_strlist_member(X("a"), 1, &list), NO_ERR);
    // The length covers the quotes as well: 3 for a single letter between two of them.
    ASSERT_EQ(qmx_add_strlist_member(X("'b'"), 3, &list), NO_ERR);  // quotes dropped
    ASSERT_EQ(qmx_add_strlist_member(X("\"x y\""), 5, &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"a", "b", "x y"}));
    EXPECT_EQ(text(&list), "a b \"x y\"");
    // One each for a and b, five for the quoted x y, and two separating spaces make 9.
    EXPECT_EQ(qmx_list_linelen(&list), 9u);
    // a member without a string prints as an empty pair of quotes
    qmx_lmem_t *m = qmx_new_lmem();
    // The list takes over the member, so qmx_clean_list releases it and the test must not.
    qmx_insert_lmem(&list, m, QMX_MERGE_LAST);
    EXPECT_EQ(text(&list), "a b \"x y\" \"\"");
    qmx_clean_list(&list);

    // An empty member prints as "" and reads back as a member.
    ASSERT_EQ(qmx_set_strlist(X("a \"\" b"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"a", "", "b"}));
    const std::string printed = text(&list);
    EXPECT_EQ(printed, "a \"\" b");
    qmx_list_t again;
    qmx_init_list(&again, QMX_BT_STRING);
    // Reading the printed text again must give the same members. If the empty member printed as
    // nothing, it would be lost here and the list would shrink from three members to two.
    ASSERT_EQ(qmx_set_strlist(X(printed.c_str()), &again), NO_ERR);
    EXPECT_EQ(words(&again), words(&list));
    qmx_clean_list(&again);
    qmx_clean_list(&list);

    qmx_init_list(&list, QMX_BT_INT32);
    // Text members are refused on a list typed as int32, and the list stays usable for clean-up.
    EXPECT_EQ(qmx_add_strlist_member(X("a"), 1, &list), ERR_WRONG_DATA_TYPE);
    qmx_clean_list(&list);

    qmx_list_t *dl = qmx_new_list(QMX_BT_DECIMAL64);
    // The value counts units of the last fraction digit, so with two digits 150 is 1.50 and -5 is
    // -0.05. Printing drops trailing zeros but keeps one digit after the point, hence 1.5 and 0.0.
    for (int64_t v : {150, -5, 0}) {
        qmx_lmem_t *d = qmx_new_lmem();
        d->val.num.dec.val = v;
        d->val.num.dec.digits = 2;
        qmx_insert_lmem(dl, d, QMX_MERGE_LAST);
    }
    EXPECT_EQ(text(dl), "1.5 -0.05 0.0");
    qmx_free_list(dl);

    qmx_list_t *bl = qmx_new_list(QMX_BT_BOOLEAN);
    for (bool b : {true, false}) {
        qmx_lmem_t *d = qmx_new_lmem();
        d->val.boo = b;
        qmx_insert_lmem(bl, d, QMX_MERGE_LAST);
    }
    EXPECT_EQ(text(bl), "true false");
    qmx_free_list(bl);
}

TEST_F(QmxList, SortedInsertAndFind) {
    qmx_list_t *list = num_list(QMX_BT_INT32, {});
    // A sorted insert places each member as it arrives and keeps equal values, so both fives
    // remain.
    for (int32_t v : {5, -3, 9, 5, 0}) {
        qmx_lmem_t *m = qmx_new_lmem();
        m->val.num.i = v;
        qmx_insert_lmem(list, m, QMX_MERGE_SORT);
    }
    EXPECT_EQ(nums(list), (std::vector<int32_t>{-3, 0, 5, 5, 9}));
    // The probe only carries the value to look for. It stays on the stack and never joins the
    // list, so it needs no release.
    qmx_lmem_t probe{};
    probe.val.num.i = 9;
    qmx_lmem_t *found = qmx_find_lmem(list, &probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->val.num.i, 9);
    probe.val.num.i = 4;
    EXPECT_EQ(qmx_find_lmem(list, &probe), nullptr);
    qmx_lmem_t *front = qmx_new_lmem();
    front->val.num.i = 100;
    // QMX_MERGE_FIRST ignores the order, so 100 lands ahead of -3 and the list is no longer
    // sorted.
    qmx_insert_lmem(list, front, QMX_MERGE_FIRST);
    EXPECT_EQ(nums(list).front(), 100);
    qmx_free_list(list);

    // booleans: false before true
    qmx_list_t *bl = qmx_new_list(QMX_BT_BOOLEAN);
    for (bool b : {true, false, true, false}) {
        qmx_lmem_t *m = qmx_new_lmem();
        m->val.boo = b;
        qmx_insert_lmem(bl, m, QMX_MERGE_SORT);
    }
    EXPECT_EQ(text(bl), "false false true true");
    qmx_free_list(bl);

    // bits sort by position, whatever their names
    qmx_list_t *bits = qmx_new_list(QMX_BT_BITS);
    // These calls append without sorting, which leaves position 4 ahead of position 1 for the
    // insert further down.
    ASSERT_EQ(qmx_add_bit_lmem(bits, 4, X("four")), NO_ERR);
    ASSERT_EQ(qmx_add_bit_lmem(bits, 1, X("one")), NO_ERR);
    // Without a name or without a list nothing is added, as the printed list below confirms.
    EXPECT_EQ(qmx_add_bit_lmem(bits, 1, nullptr), ERR_INVALID_VALUE);
    EXPECT_EQ(qmx_add_bit_lmem(nullptr, 1, X("x")), ERR_INVALID_VALUE);
    qmx_lmem_t *b2 = qmx_new_lmem();
    b2->val.bit.name = X("two");
    b2->val.bit.pos = 2;
    qmx_insert_lmem(bits, b2, QMX_MERGE_SORT);
    // ahead of the first member not below it: the unsorted tail stays as it was
    EXPECT_EQ(text(bits), "two four one");
    qmx_list_t sorted;
    qmx_init_list(&sorted, QMX_BT_BITS);
    // Every member is moved into an empty list by a sorted insert, so the result is in full order
    // even though the source was not. The source ends up empty but still has to be freed.
    qmx_merge_list(bits, &sorted, QMX_MERGE_SORT, FALSE);
    EXPECT_EQ(text(&sorted), "one two four");
    EXPECT_TRUE(qmx_string_in_list(X("two"), &sorted));
    EXPECT_TRUE(qmx_list_empty(bits));
    qmx_free_list(bits);
    qmx_clean_list(&sorted);
}

TEST_F(QmxList, MergeModes) {
    // the documented case: [1, 2] into [2, 3], sorted, no duplicates
    qmx_list_t *src = num_list(QMX_BT_INT32, {1, 2});
    qmx_list_t *dst = num_list(QMX_BT_INT32, {2, 3});
    qmx_merge_list(src, dst, QMX_MERGE_SORT, FALSE);
    EXPECT_EQ(nums(dst), (std::vector<int32_t>{1, 2, 3}));
    // The source is emptied although its 2 was a duplicate and did not go into the target, so no
    // member stays behind with the source.
    EXPECT_TRUE(qmx_list_empty(src));
    qmx_free_list(src);
    qmx_free_list(dst);

    src = num_list(QMX_BT_INT32, {7, 8, 9});
    dst = num_list(QMX_BT_INT32, {1, 9});
    // The moved members keep their own order ahead of the old ones: 7 then 8. The 9 is dropped
    // because the target already has it.
    qmx_merge_list(src, dst, QMX_MERGE_FIRST, FALSE);
    EXPECT_EQ(nums(dst), (std::vector<int32_t>{7, 8, 1, 9}));
    qmx_free_list(src);
    qmx_free_list(dst);

    src = num_list(QMX_BT_INT32, {7, 1});
    dst = num_list(QMX_BT_INT32, {1, 9});
    // With duplicates allowed, the 1 is appended although the target starts with one, and the
    // source order 7, 1 is kept.
    qmx_merge_list(src, dst, QMX_MERGE_LAST, TRUE);
    EXPECT_EQ(nums(dst), (std::vector<int32_t>{1, 9, 7, 1}));
    qmx_free_list(src);
    qmx_free_list(dst);

    // different base types: nothing moves
    src = num_list(QMX_BT_INT32, {1});
    dst = num_list(QMX_BT_UINT32, {2});
    // Even with duplicates allowed the merge refuses to mix int32 with uint32, so both lists keep
    // their single member.
    qmx_merge_list(src, dst, QMX_MERGE_LAST, TRUE);
    EXPECT_EQ(qmx_list_cnt(src), 1u);
    EXPECT_EQ(qmx_list_cnt(dst), 1u);
    qmx_free_list(src);
    qmx_free_list(dst);
}

TEST_F(QmxList, Compare) {
    // Members are compared pair by pair, and length matters only when the shorter list matches the
    // start of the longer one. So {1, 2} is below {1, 2, 3}, while {2} is above {1, 5} because 2
    // beats 1 at the first pair.
    struct {
        std::initializer_list<int32_t> a, b;
        int32_t res;
    } cases[] = {
        {{1, 2}, {1, 2, 3}, -1}, {{1, 2, 3}, {1, 2}, 1}, {{1, 2}, {1, 2}, 0}, {{}, {}, 0},
        {{}, {1}, -1},           {{2}, {1, 5}, 1},
    };
    for (const auto &c : cases) {
        qmx_list_t *a = num_list(QMX_BT_INT32, c.a);
        qmx_list_t *b = num_list(QMX_BT_INT32, c.b);
        EXPECT_EQ(qmx_compare_lists(a, b), c.res);
        qmx_free_list(a);
        qmx_free_list(b);
    }
    qmx_list_t *a = num_list(QMX_BT_INT32, {1});
    qmx_list_t *b = num_list(QMX_BT_UINT32, {1});
    // Lists of different base types never count as equal here, although both hold the value 1. A
    // null list gives the same answer.
    EXPECT_EQ(qmx_compare_lists(a, b), -1);
    EXPECT_EQ(qmx_compare_lists(a, nullptr), -1);
    qmx_free_list(a);
    qmx_free_list(b);

    qmx_list_t s1, s2;
    qmx_init_list(&s1, QMX_BT_NONE);
    qmx_init_list(&s2, QMX_BT_NONE);
    ASSERT_EQ(qmx_set_strlist(X("a b"), &s1), NO_ERR);
    ASSERT_EQ(qmx_set_strlist(X("a c"), &s2), NO_ERR);
    // The first members match, so b against c decides, and swapping the arguments flips the sign.
    EXPECT_EQ(qmx_compare_lists(&s1, &s2), -1);
    EXPECT_EQ(qmx_compare_lists(&s2, &s1), 1);
    qmx_clean_list(&s1);
    qmx_clean_list(&s2);
}

TEST_F(QmxList, CopyAndReplace) {
    qmx_list_t src;
    qmx_init_list(&src, QMX_BT_NONE);
    ASSERT_EQ(qmx_set_strlist(X("a \"x y\" b"), &src), NO_ERR);
    qmx_list_t dst;
    // dst has not been initialised, so the copy itself has to set up the list before it adds
    // members.
    ASSERT_EQ(qmx_copy_list(&src, &dst), NO_ERR);
    EXPECT_EQ(qmx_compare_lists(&src, &dst), 0);
    // deep copy: the strings are not shared
    EXPECT_NE(qmx_first_lmem(&src)->val.str, qmx_first_lmem(&dst)->val.str);
    // The source goes first, so the text printed next can come only from memory that the copy
    // owns.
    qmx_clean_list(&src);
    EXPECT_EQ(text(&dst), "a \"x y\" b");

    qmx_list_t *nums1 = num_list(QMX_BT_INT16, {3, 4});
    // Replacing discards the old string members and takes over the base type of the source. The
    // source keeps its own members and is freed separately below.
    ASSERT_EQ(qmx_replace_list(nums1, &dst), NO_ERR);
    EXPECT_EQ(dst.btyp, QMX_BT_INT16);
    EXPECT_EQ(nums(&dst), (std::vector<int32_t>{3, 4}));
    // Replacing a list with itself must leave it as it is. Emptying the target before reading the
    // source would lose both values.
    ASSERT_EQ(qmx_replace_list(&dst, &dst), NO_ERR);
    EXPECT_EQ(nums(&dst), (std::vector<int32_t>{3, 4}));
    qmx_free_list(nums1);
    qmx_clean_list(&dst);

    // enumeration and bits members get their own copy of the name
    qmx_list_t *en = qmx_new_list(QMX_BT_ENUM);
    qmx_lmem_t *e = qmx_new_lmem();
    // The name points at a literal that the member does not own. The copy, in contrast, has name
    // and dname pointing at one string of its own.
    e->val.enu.name = X("red");
    e->val.enu.val = 3;
    qmx_insert_lmem(en, e, QMX_MERGE_LAST);
    qmx_list_t ecopy;
    ASSERT_EQ(qmx_copy_list(en, &ecopy), NO_ERR);
    qmx_lmem_t *ec = qmx_first_lmem(&ecopy);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(S(ec->val.enu.name), "red");
    EXPECT_EQ(ec->val.enu.name, ec->val.enu.dname);
    EXPECT_NE(ec->val.enu.name, e->val.enu.name);
    EXPECT_EQ(ec->val.enu.val, 3);
    EXPECT_TRUE(qmx_string_in_list(X("red"), &ecopy));
    EXPECT_EQ(text(&ecopy), "red");
    qmx_free_list(en);
    qmx_clean_list(&ecopy);

    qmx_list_t slist;
    qmx_init_list(&slist, QMX_BT_NONE);
    ASSERT_EQ(qmx_set_list(QMX_BT_SLIST, X("p q"), &slist), NO_ERR);
    qmx_list_t scopy;
    ASSERT_EQ(qmx_copy_list(&slist, &scopy), NO_ERR);
    EXPECT_EQ(words(&scopy), (std::vector<std::string>{"p", "q"}));
    qmx_clean_list(&slist);
    qmx_clean_list(&scopy);

    EXPECT_EQ(qmx_copy_list(nullptr, &scopy), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_replace_list(&scopy, nullptr), ERR_MISSING_PARAMETER);
}

TEST_F(QmxList, UnconvertedWordsAreFreedAndPrinted) {
    // words read for a non-string list stay text until converted; clean-up must free them
    qmx_list_t *list = qmx_new_list(QMX_BT_INT32);
    // Before conversion the repeat of 12 is found by comparing text, and the words keep the order
    // in which they were read.
    ASSERT_EQ(qmx_set_list(QMX_BT_INT32, X("12 7 12"), list), NO_ERR);
    EXPECT_EQ(words(list), (std::vector<std::string>{"12", "7"}));
    EXPECT_EQ(text(list), "12 7");
    qmx_list_t copy;
    ASSERT_EQ(qmx_copy_list(list, &copy), NO_ERR);
    EXPECT_EQ(qmx_compare_lists(list, &copy), 0);
    qmx_clean_list(&copy);
    qmx_free_list(list);

    qmx_list_t *bl = qmx_new_list(QMX_BT_ENUM);
    ASSERT_EQ(qmx_set_list(QMX_BT_ENUM, X("up down"), bl), NO_ERR);
    // Enumeration words can already be looked up by name while they are still plain text.
    EXPECT_TRUE(qmx_string_in_list(X("down"), bl));
    qmx_free_list(bl);
}

// Reading a long text must not compare every word with every earlier one: 64,000 words
// take well under a second, while a scan of the members takes many seconds.
TEST_F(QmxList, ManyWordsReadQuickly) {
    constexpr int kWords = 64000;
    std::string textval;
    textval.reserve(kWords * 12);
    for (int i = 0; i < kWords; ++i) {
        textval += "w" + std::to_string(i) + ' ';
        if (i % 1000 == 0) {
            // At i = 1000 this repeats w500, and at i = 0 the w0 just added. Half of i is never
            // ahead of i, so each quoted word is a duplicate and adds no member.
            textval += "\"w" + std::to_string(i / 2) + "\" ";  // a word seen before, quoted
        }
    }
    // Two more repeats surround one new word, which is why the expected count is kWords + 1.
    textval += "w0 \"fresh word\" w63999";
    qmx_list_t list;
    qmx_init_list(&list, QMX_BT_NONE);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(qmx_set_strlist(X(textval.c_str()), &list), NO_ERR);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(qmx_list_cnt(&list), static_cast<uint32_t>(kWords + 1));
    const std::vector<std::string> got = words(&list);
    ASSERT_EQ(got.size(), static_cast<size_t>(kWords + 1));
    // Since no duplicate may take a place, word i must sit at index i. Sampling every 997th index
    // checks this across the list at little cost.
    for (int i = 0; i < kWords; i += 997) {
        EXPECT_EQ(got[i], "w" + std::to_string(i));
    }
    EXPECT_EQ(got.back(), "fresh word");
    qmx_clean_list(&list);
}

// Words already in the list before the read count as duplicates too, and a raw (not yet
// converted) list drops repeats in the same way.
TEST_F(QmxList, ReadSkipsWordsAlreadyPresent) {
    qmx_list_t list;
    qmx_init_list(&list, QMX_BT_STRING);
    ASSERT_EQ(qmx_add_strlist_member(X("b"), 1, &list), NO_ERR);
    // Only a and c are new: b is already a member and its quoted form is the same word, while the
    // second a repeats one from this read.
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("a b \"b\" c a"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"b", "a", "c"}));
    // A second read adds to the list instead of replacing it, and c is recognised from the read
    // before.
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("c d"), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"b", "a", "c", "d"}));
    qmx_clean_list(&list);
    // "" is a word of its own, read once
    ASSERT_EQ(qmx_set_list(QMX_BT_STRING, X("\"\" x \"\""), &list), NO_ERR);
    EXPECT_EQ(words(&list), (std::vector<std::string>{"", "x"}));
    qmx_clean_list(&list);
}

TEST_F(QmxList, MissingArguments) {
    EXPECT_EQ(qmx_list_cnt(nullptr), 0u);
    EXPECT_TRUE(qmx_list_empty(nullptr));
    EXPECT_EQ(qmx_first_lmem(nullptr), nullptr);
    EXPECT_EQ(qmx_next_lmem(nullptr), nullptr);
    EXPECT_EQ(qmx_list_to_string(nullptr), nullptr);
    EXPECT_FALSE(qmx_string_in_list(nullptr, nullptr));
    // The release functions accept null and simply return, so callers need no check of their own.
    qmx_free_list(nullptr);
    qmx_free_lmem(nullptr, QMX_BT_STRING);
    qmx_clean_list(nullptr);
    qmx_list_t *list = qmx_new_list(QMX_BT_INT8);
    EXPECT_FALSE(qmx_string_in_list(X("1"), list));  // numbers are not names
    qmx_free_list(list);
}

}  // namespace
