/*
 * Tests the life cycle of an XPath expression block: making it, tokenizing its text, copying it
 * deeply or as a borrower of its source, and freeing it. Nothing is evaluated; fields are set by
 * hand and read back, and pointer equality tells a shared record from a copied one. Side records
 * for variables, evaluation and error texts are created on first use through the xpath_make_
 * functions, while the matching _of functions read them. Several tests refuse allocations on
 * purpose and must switch that off again before they go on to build blocks normally. A borrowing
 * copy has to be freed before its source.
 */
#include "xpath.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "qmx_diag.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xml_util.h"
#include "xpath1_fn.h"
#include "xpath1_res.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// The member balance_ is constructed before each test body and destroyed after it, so it spans
// whatever the body allocates and frees. Its address also serves as an arbitrary cookie in one
// test.
class XPathPcb : public ::testing::Test {
protected:
    // A block of the expression with its tokens, as the schema readers leave one.
    static xpath_pcb_t *tokenized(const char *expr) {
        // The caller owns the returned block and frees it with xpath_free_pcb, tokens included.
        // The tokenizer status is checked with EXPECT because a gtest ASSERT returns without a
        // value and so cannot be used in a function that returns a pointer.
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        status_t res = NO_ERR;
        pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 1, 1, &res);
        EXPECT_EQ(res, NO_ERR) << expr;
        return pcb;
    }

    tesk_test::AllocBalance balance_;
};

// Variable callback that finds nothing. The tests use it as a recognisable address to compare, and
// no expression here is evaluated through it.
qmx_var_t *no_variables(xpath_pcb_t *, const xmlChar *, status_t *res) {
    *res = ERR_NOT_FOUND;
    return nullptr;
}

TEST_F(XPathPcb, NewBlockHoldsACopyOfTheText) {
    const char text[] = "../name";
    xpath_pcb_t *pcb = xpath_new_pcb(X(text), no_variables);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(S(pcb->expr), "../name");
    // Both sides are cast to void pointers so that addresses are compared across the two character
    // types; differing addresses show that the block does not point into the caller's array.
    EXPECT_NE(static_cast<const void *>(pcb->expr), static_cast<const void *>(text));
    EXPECT_EQ(xpath_ext_of(pcb)->getvar_cb, no_variables);
    EXPECT_EQ(xpath_ext_of(pcb)->getvar_cookie, nullptr);
    EXPECT_EQ(pcb->tokens, nullptr);
    EXPECT_EQ(pcb->source, XP_SRC_NONE);
    EXPECT_EQ(pcb->flags, 0u);
    EXPECT_EQ(pcb->eval, nullptr) << "an evaluation makes its record";
    // The eval pointer was just seen to be null, yet xpath_eval_of still yields queues that can be
    // read and are empty. Readers therefore need no null check before looking at a block that was
    // never evaluated.
    for (const dlq_hdr_t *que : std::initializer_list<const dlq_hdr_t *>{
             &xpath_ext_of(pcb)->var_bindings, &xpath_eval_of(pcb)->free_results,
             &xpath_eval_of(pcb)->free_resnodes, &xpath_eval_of(pcb)->get2_records,
             &xpath_ext_of(pcb)->pred_entries, &xpath_eval_of(pcb)->aio_records}) {
        EXPECT_TRUE(dlq_isEmpty(que));
    }
    xpath_free_pcb(pcb);

    // A block may be made without text, and the cookie is kept as an opaque pointer. Freeing has
    // to cope with the missing text, and with a null block as well.
    xpath_pcb_t *empty = xpath_new_pcb_ex(nullptr, nullptr, &balance_);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->expr, nullptr);
    EXPECT_EQ(xpath_ext_of(empty)->getvar_cookie, &balance_);
    xpath_free_pcb(empty);
    xpath_free_pcb(nullptr);
}

TEST_F(XPathPcb, CloneCopiesTheDefinitionNotTheRunState) {
    qmx_module_t mod{};
    // The address of this int poses as an object, a value and a cookie. That works because cloning
    // and freeing merely carry such pointers along; code that followed one would read an unrelated
    // int.
    int stand_in = 0;
    auto *obj = reinterpret_cast<obj_template_t *>(&stand_in);
    auto *val = reinterpret_cast<val_value_t *>(&stand_in);

    xpath_pcb_t *pcb = xpath_new_pcb_ex(X("count(a) > 1"), no_variables, &stand_in);
    status_t res = NO_ERR;
    pcb->tokens = tk_tokenize_xpath_string(nullptr, pcb->expr, 3, 7, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(pcb->tokens, nullptr);
    xpath_make_errinfo(pcb)->error_message = xml_strdup(X("too few"));
    pcb->source = XP_SRC_YANG;
    // From here on, fields get values that differ from those of a new block. Without that, a field
    // that was copied and one that was reset could look the same in the copy.
    pcb->log_errors = true;
    pcb->cmp_warnings = true;
    pcb->target_obj = obj;
    pcb->context_obj = obj;
    pcb->when_owner = obj;
    // This call creates the evaluation record, so it has to come before the lines below that write
    // through pcb->eval directly.
    xpath_make_eval(pcb)->context_val = val;
    pcb->context_mod = &mod;
    pcb->eval->alt_mod = &mod;
    pcb->eval->doc_kind = XP_DOC_RPC;
    pcb->eval->cur_slot = XP_CUR_KEY;
    pcb->flags = XP_FL_ABSOLUTE | XP_FL_CONFIG_ONLY;
    pcb->parse_status = ERR_INVALID_VALUE;
    pcb->lrcheck = true;
    pcb->lenient_keys = true;
    pcb->backptr_dirty = 0x3;
    qmx_set_error(&pcb->error_pos, &mod, 12, 4);

    xpath_pcb_t *copy = xpath_clone_pcb(pcb);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(S(copy->expr), "count(a) > 1");
    EXPECT_NE(copy->expr, pcb->expr);
    ASSERT_NE(copy->tokens, nullptr);
    EXPECT_NE(copy->tokens, pcb->tokens);
    EXPECT_EQ(tk_token_count(copy->tokens), tk_token_count(pcb->tokens));
    EXPECT_EQ(S(xpath_errinfo_of(copy)->error_message), "too few");
    // Each block frees its own error text, so a deep copy needs a separate string or the two frees
    // would hit the same memory.
    EXPECT_NE(xpath_errinfo_of(copy)->error_message, xpath_errinfo_of(pcb)->error_message);
    EXPECT_EQ(xpath_ext_of(copy)->getvar_cb, no_variables);
    EXPECT_EQ(xpath_ext_of(copy)->getvar_cookie, &stand_in);
    EXPECT_EQ(copy->source, XP_SRC_YANG);
    EXPECT_TRUE(copy->log_errors);
    EXPECT_EQ(copy->target_obj, obj);
    EXPECT_EQ(copy->context_obj, obj);
    EXPECT_EQ(copy->when_owner, obj);
    ASSERT_NE(copy->eval, nullptr);
    EXPECT_EQ(copy->eval->context_val, val);
    EXPECT_EQ(copy->context_mod, &mod);
    EXPECT_EQ(copy->eval->doc_kind, XP_DOC_RPC);
    EXPECT_EQ(copy->eval->cur_slot, XP_CUR_KEY);
    EXPECT_EQ(copy->flags, XP_FL_ABSOLUTE | XP_FL_CONFIG_ONLY);
    EXPECT_EQ(copy->parse_status, ERR_INVALID_VALUE);
    EXPECT_EQ(copy->error_pos.mod, &mod);
    EXPECT_EQ(copy->error_pos.linenum, 12u);
    EXPECT_EQ(copy->error_pos.linepos, 4u);
    // run state starts fresh
    EXPECT_FALSE(copy->cmp_warnings);
    // The evaluation record is copied selectively: context_val, doc_kind and cur_slot carry over,
    // while alt_mod is dropped although the source had it set. A new field in that record needs a
    // decision on which side it belongs.
    EXPECT_EQ(copy->eval->alt_mod, nullptr);
    EXPECT_FALSE(copy->lrcheck);
    EXPECT_FALSE(copy->lenient_keys);
    EXPECT_EQ(copy->backptr_dirty, 0);

    // The source goes first on purpose, so any pointer still shared with it would be left dangling
    // when the copy is read and freed below.
    xpath_free_pcb(pcb);
    // the copy stands on its own once the original is gone
    EXPECT_EQ(S(copy->expr), "count(a) > 1");
    xpath_free_pcb(copy);
}

TEST_F(XPathPcb, CloneOfNothing) {
    LogCapture log;
    EXPECT_EQ(xpath_clone_pcb(nullptr), nullptr);
    EXPECT_TRUE(log.contains("function 'xpath_clone_pcb'"));
}

TEST_F(XPathPcb, OutOfMemoryLeavesNothingBehind) {
    // A block with text but no callback needs an allocation for itself and one for the text, so
    // refusing either the first or the second must yield null.
    for (uint32_t n : {1u, 2u}) {
        qmx_mem_fail_nth(n);
        EXPECT_EQ(xpath_new_pcb(X("a/b"), nullptr), nullptr) << n;
    }
    qmx_mem_fail_off();

    xpath_pcb_t *pcb = tokenized("a/b[c = 1]");
    // Filling two more error texts gives the deep copy extra allocations, and so more places where
    // it can fail halfway.
    xpath_make_errinfo(pcb)->descr = xml_strdup(X("d"));
    xpath_make_errinfo(pcb)->error_app_tag = xml_strdup(X("t"));
    // every allocation of a copy may fail; each failure frees the half-made copy
    for (auto clone_fn : {xpath_clone_pcb, xpath_clone_pcb_shared}) {
        // The loop finds the number of allocations by itself. If a clone makes k of them, n = 1 to
        // k each refuse one and expect null, and n = k + 1 refuses none, so the copy succeeds and
        // the loop ends.
        for (uint32_t n = 1;; ++n) {
            qmx_mem_fail_nth(n);
            xpath_pcb_t *copy = clone_fn(pcb);
            // A count of zero means the clone finished before reaching allocation n. It is read
            // before the injection is switched off, and it decides whether a null or a real copy
            // is expected.
            const bool refused = qmx_mem_get_injected_count() != 0;
            qmx_mem_fail_off();
            if (!refused) {
                ASSERT_NE(copy, nullptr);
                xpath_free_pcb(copy);
                break;
            }
            EXPECT_EQ(copy, nullptr) << n;
        }
    }
    xpath_free_pcb(pcb);
}

// A copy for a schema object reads its source's tokens through a cursor of its own and its
// expression and error texts in place; it copies none of them and leaves them all to the
// source when freed.
TEST_F(XPathPcb, SharedCopyReadsTheSourcesTokens) {
    xpath_pcb_t *pcb = tokenized("../a[b = 'c'] or d");
    xpath_make_errinfo(pcb)->error_message = xml_strdup(X("m"));
    const tk_token_t *first = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ);
    using CloneFn = xpath_pcb_t *(*)(const xpath_pcb_t *);
    for (auto [clone_fn, shares] : {std::pair<CloneFn, bool>{xpath_clone_pcb, false},
                                    std::pair<CloneFn, bool>{xpath_clone_pcb_shared, true}}) {
        xpath_pcb_t *copy = clone_fn(pcb);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->tokens, nullptr);
        // The address of the first token tells the two kinds of copy apart: a deep copy has its
        // own chain, a shared one leads to the very same token.
        EXPECT_EQ(dlq_firstRec<tk_token_t>(&copy->tokens->tkQ) == first, shares);
        EXPECT_EQ(tk_token_count(copy->tokens), tk_token_count(pcb->tokens));
        EXPECT_EQ(S(xpath_errinfo_of(copy)->error_message), "m");
        EXPECT_EQ(copy->expr == pcb->expr, shares);
        EXPECT_EQ(xpath_errinfo_of(copy)->error_message == xpath_errinfo_of(pcb)->error_message, shares);
        // Moving the copy's cursor must leave the source at its start, even when both walk the
        // same tokens.
        tk_advance(copy->tokens);
        EXPECT_TRUE(tk_cur_is_start(pcb->tokens));
        xpath_free_pcb(copy);
    }
    ASSERT_EQ(dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ), first);
    EXPECT_EQ(S(pcb->expr), "../a[b = 'c'] or d");
    EXPECT_EQ(S(xpath_errinfo_of(pcb)->error_message), "m");
    EXPECT_EQ(S(first->val), "..");
    // The ten tokens are .. / a [ b = 'c' ] or d, all still present after both copies were freed.
    EXPECT_EQ(tk_token_count(pcb->tokens), 10u);
    xpath_free_pcb(pcb);
}

}  // namespace

namespace {

// The members only some blocks use come with their first use; a block without them reads
// as having none, with the standard function table. Each first use whose record cannot be
// had fails and leaves the block as it was.
TEST_F(XPathPcb, RareMembersComeWithTheirFirstUse) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("a/b"), nullptr);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->ext, nullptr) << "a block without a callback has none";
    EXPECT_EQ(xpath_functions_of(pcb), xpath1_get_functions());
    EXPECT_EQ(xpath_get_result(pcb), nullptr);
    EXPECT_EQ(xpath_get_load_import(pcb), nullptr);
    xpath_clear_load_import(pcb);
    EXPECT_EQ(pcb->ext, nullptr) << "clearing what is not there makes nothing";

    int stand_in = 0;
    auto *yang_pcb = reinterpret_cast<yang_pcb_t *>(&stand_in);
    xpath_result_t *result = xpath_new_result(XP_RT_BOOLEAN);
    ASSERT_NE(result, nullptr);
    // Allocations are refused from here until qmx_mem_fail_off, so three different first uses fail
    // in a row on the same block.
    qmx_mem_fail_after(0);
    EXPECT_EQ(xpath_set_result(pcb, result), ERR_INT_MALLOC_FAILED);
    EXPECT_EQ(xpath_get_varbindQ(pcb), nullptr);
    // This setter returns no status, so the failure shows in the missing record and the unset
    // XP_FL_LOAD_IMPORT flag checked below.
    xpath_set_load_import(pcb, yang_pcb);
    qmx_mem_fail_off();
    EXPECT_EQ(pcb->ext, nullptr);
    EXPECT_EQ(pcb->flags & XP_FL_LOAD_IMPORT, 0u);
    EXPECT_EQ(xpath_get_result(pcb), nullptr) << "the result stays the caller's";

    // Since the failed call did not take ownership, the same result can be handed over again.
    // After this success the block owns it and the test must not free it.
    EXPECT_EQ(xpath_set_result(pcb, result), NO_ERR);
    ASSERT_NE(pcb->ext, nullptr);
    EXPECT_EQ(xpath_get_result(pcb), result);
    EXPECT_EQ(xpath_functions_of(pcb), xpath1_get_functions());
    EXPECT_EQ(xpath_get_varbindQ(pcb), &pcb->ext->var_bindings);
    xpath_set_load_import(pcb, yang_pcb);
    EXPECT_EQ(xpath_get_load_import(pcb), yang_pcb);
    xpath_clear_load_import(pcb);
    EXPECT_EQ(xpath_get_load_import(pcb), nullptr);
    xpath_free_pcb(pcb);  // the kept result goes with the block

    // a callback is a first use too: its record is one more allocation of the block
    for (uint32_t n : {1u, 2u, 3u}) {
        // The three allocations are the block, its text and the record holding the callback;
        // losing any one of them must make the whole creation fail.
        qmx_mem_fail_nth(n);
        EXPECT_EQ(xpath_new_pcb(X("$v"), no_variables), nullptr) << n;
    }
    qmx_mem_fail_off();
}

// A copy takes the callback, function table and reader of its source but none of its run
// state (bindings, kept result, predicate entries); a copy of a block without them has
// none either.
TEST_F(XPathPcb, CopiesTakeTheRareMembersTheyNeed) {
    xpath_pcb_t *lean = xpath_new_pcb(X("a"), nullptr);
    xpath_pcb_t *full = xpath_new_pcb(X("a"), no_variables);
    ASSERT_NE(lean, nullptr);
    ASSERT_NE(full, nullptr);
    const xpath_fncb_t none[] = {{nullptr, XP_RT_NONE, 0, nullptr}};
    int stand_in = 0;
    xpath_ext_t *ext = xpath_make_ext(full);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(xpath_make_ext(full), ext) << "made once";
    ext->functions = none;
    // The reader is a made-up pointer too. Freeing the copies and the source must leave it alone,
    // because a block refers to a reader without owning it.
    ext->reader = reinterpret_cast<xmlTextReaderPtr>(&stand_in);
    ASSERT_EQ(xpath_set_result(full, xpath_new_result(XP_RT_BOOLEAN)), NO_ERR);
    dlq_enque(&xpath_new_pred_ent(nullptr, X("k"))->qhdr, &ext->pred_entries);
    for (auto clone_fn : {xpath_clone_pcb, xpath_clone_pcb_shared}) {
        xpath_pcb_t *copy = clone_fn(lean);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->ext, nullptr);
        xpath_free_pcb(copy);
        copy = clone_fn(full);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->ext, nullptr);
        // The record itself is separate for each copy, even a shared one, so a result or binding
        // added to a copy cannot appear in its source.
        EXPECT_NE(copy->ext, ext);
        EXPECT_EQ(copy->ext->getvar_cb, no_variables);
        EXPECT_EQ(copy->ext->functions, none);
        EXPECT_EQ(copy->ext->reader, ext->reader);
        EXPECT_EQ(copy->ext->result, nullptr);
        EXPECT_TRUE(dlq_isEmpty(&copy->ext->pred_entries));
        xpath_free_pcb(copy);
    }
    xpath_free_pcb(lean);
    xpath_free_pcb(full);
}

// A copy that borrows its source's texts takes its own, the expression's too, before its
// error texts change; refused, it keeps borrowing and the source is never touched.
TEST_F(XPathPcb, BorrowedTextsAreCopiedBeforeAWrite) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("a = 1"), nullptr);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->errinfo, nullptr);
    EXPECT_EQ(xpath_errinfo_of(pcb)->error_message, nullptr);
    xpath_make_errinfo(pcb)->error_message = xml_strdup(X("m"));
    // The first turn borrows from a source that has error texts, the second from one that has
    // none, where the borrowed errinfo pointer is simply null.
    for (bool with_texts : {true, false}) {
        SCOPED_TRACE(with_texts);
        xpath_pcb_t *src = with_texts ? pcb : xpath_new_pcb(X("b"), nullptr);
        xpath_pcb_t *copy = xpath_clone_pcb_shared(src);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->errinfo, src->errinfo);
        // With allocation refused, the call must return null and leave the borrowed flag,
        // expression and errinfo pointers as they were, so the copy stays usable and can be tried
        // again, as happens next.
        qmx_mem_fail_after(0);
        EXPECT_EQ(xpath_make_errinfo(copy), nullptr);
        qmx_mem_fail_off();
        EXPECT_TRUE(copy->borrowed);
        EXPECT_EQ(copy->expr, src->expr);
        EXPECT_EQ(copy->errinfo, src->errinfo);

        qmx_errinfo_t *own = xpath_make_errinfo(copy);
        ASSERT_NE(own, nullptr);
        EXPECT_FALSE(copy->borrowed);
        EXPECT_NE(own, src->errinfo);
        EXPECT_NE(copy->expr, src->expr);
        EXPECT_EQ(S(copy->expr), S(src->expr));
        EXPECT_EQ(S(own->error_message), with_texts ? "m" : "<null>");
        // The text now belongs to the copy, so it may be freed and replaced. In the first turn the
        // copy changes from m to n while the source still reads m.
        qmx_mem_free(own->error_message);
        own->error_message = xml_strdup(X("n"));
        EXPECT_EQ(S(xpath_errinfo_of(src)->error_message), with_texts ? "m" : "<null>");
        xpath_free_pcb(copy);
        // The second turn made its own source, which is freed here after its borrower; pcb is
        // freed once, after the loop.
        if (src != pcb) {
            xpath_free_pcb(src);
        }
    }
    xpath_free_pcb(pcb);
}

// A shared copy is one allocation: its view of the source's tokens lives in it. Copies of
// copies read the first source's tokens; a copy that has to tokenize again (its view
// dropped) owns and frees that chain, and a deep copy of a shared one owns its tokens.
TEST_F(XPathPcb, SharedCopyHoldsItsViewInPlace) {
    xpath_pcb_t *pcb = tokenized("a/b = 'c'");
    const tk_token_t *first = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ);

    const uint32_t before = qmx_mem_get_malloc_count();
    xpath_pcb_t *copy = xpath_clone_pcb_shared(pcb);
    ASSERT_NE(copy, nullptr);
    // The difference between the two counter readings covers just the clone call, so a shared copy
    // that starts to allocate its token view or texts separately fails here.
    EXPECT_EQ(qmx_mem_get_malloc_count() - before, 1u);
    ASSERT_NE(copy->tokens, nullptr);
    EXPECT_NE(copy->tokens->flags & TK_FL_VIEW, 0u);
    EXPECT_EQ(dlq_firstRec<tk_token_t>(&copy->tokens->tkQ), first);

    // A copy of a copy must lead straight to the first source's tokens and not depend on the copy
    // in between, which is freed first further down.
    xpath_pcb_t *copy2 = xpath_clone_pcb_shared(copy);
    ASSERT_NE(copy2, nullptr);
    EXPECT_NE(copy2->tokens, copy->tokens);
    EXPECT_EQ(dlq_firstRec<tk_token_t>(&copy2->tokens->tkQ), first);
    // The five tokens are a / b = 'c'.
    EXPECT_EQ(tk_token_count(copy2->tokens), 5u);
    tk_advance(copy2->tokens);
    EXPECT_TRUE(tk_cur_is_start(copy->tokens));

    xpath_pcb_t *deep = xpath_clone_pcb(copy);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->tokens->flags & TK_FL_VIEW, 0u);
    EXPECT_NE(dlq_firstRec<tk_token_t>(&deep->tokens->tkQ), first);
    EXPECT_EQ(tk_token_count(deep->tokens), 5u);

    status_t res = NO_ERR;
    // Overwriting the pointer leaks nothing, because the old view is part of the copy's own
    // allocation. The new chain is not a view, so freeing the copy has to release it.
    copy->tokens = tk_tokenize_xpath_string(nullptr, copy->expr, 1, 1, &res);
    ASSERT_EQ(res, NO_ERR);
    xpath_free_pcb(copy);  // frees the chain it made, not its source's
    xpath_free_pcb(copy2);
    xpath_free_pcb(deep);
    // The source's chain is still in place after its shared, second-hand and deep copies are gone.
    EXPECT_EQ(dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ), first);
    xpath_free_pcb(pcb);
}

TEST_F(XPathPcb, DirtyBitsByKind) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("../a"), nullptr);
    ASSERT_NE(pcb, nullptr);
    xpath_set_backptrs_dirty(pcb, 0, true);
    xpath_set_backptrs_dirty(pcb, 2, true);
    xpath_set_backptrs_dirty(pcb, 3, true);  // names no bit
    EXPECT_TRUE(xpath_check_backptrs_dirty(pcb, 0));
    EXPECT_FALSE(xpath_check_backptrs_dirty(pcb, 1));
    EXPECT_TRUE(xpath_check_backptrs_dirty(pcb, 2));
    EXPECT_FALSE(xpath_check_backptrs_dirty(pcb, 3));
    // Kinds 0 and 2 set bits 0x1 and 0x4, which gives 0x5; kind 3 is accepted but adds nothing.
    // Clearing kind 0 below leaves 0x4.
    EXPECT_EQ(pcb->backptr_dirty, 0x5);
    xpath_set_backptrs_dirty(pcb, 0, false);
    EXPECT_EQ(pcb->backptr_dirty, 0x4);

    EXPECT_FALSE(xpath_check_manual_clear(pcb));
    xpath_set_manual_clear(pcb);
    EXPECT_TRUE(xpath_check_manual_clear(pcb));
    {
        // Kind 4 is out of range: setting it logs an internal error and checking it gives false.
        // The capture is limited to this inner scope.
        tesk_test::LogCapture log(LOG_DEBUG_WRITE);
        xpath_set_backptrs_dirty(pcb, 4, true);
        EXPECT_FALSE(xpath_check_backptrs_dirty(pcb, 4));
        EXPECT_TRUE(log.contains("Error: INTERNAL"));
    }
    // Still 0x4, so neither the manual clear mark nor the rejected kind has touched the dirty
    // bits.
    EXPECT_EQ(pcb->backptr_dirty, 0x4);
    xpath_free_pcb(pcb);
}

}  // namespace
