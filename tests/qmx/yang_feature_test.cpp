// If-feature expressions: evaluation over the features they name, caching, the
// short-circuit rule and malformed expressions.

#include "yang_feature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "iff_eval.h"
#include "log.h"
#include "obj.h"
#include "qmx/schema_build.h"
#include "qmx_diag.h"
#include "support/test_util.h"
#include "tk_diag.h"

namespace {

using schema_build::Modules;
using tesk_test::X;

// Fixture for evaluating if-feature records. It holds one module with five features and a queue of
// records: set_features gives the features their values, expr turns text into a record with tokens
// and references, and a test hands that record to the evaluator. Whatever goes onto que_ is freed
// in TearDown, so a test may drop the pointers it gets.
class IffExprTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmx_feature_init();
        mod_ = mods_.module("m", "m", 2);
        // "and" and "or" are features too, so that a test can put those words where an operand
        // belongs.
        for (const char *name : {"a", "b", "c", "and", "or"}) {
            features_[name] = Modules::feature(mod_, name);
        }
        dlq_createSQue(&que_);
    }
    void TearDown() override {
        qmx_clean_iffeatureQ(&que_);
        qmx_feature_cleanup();
    }

    // Sets the features' enable values and forgets every cached answer.
    void set_features(std::map<std::string, bool> values) {
        // A feature that values does not name is enabled: {{"a", false}} turns off a and leaves
        // the other four on. A record's own evaluated flag is not touched, so a record evaluated
        // before the call keeps its old answer.
        for (auto &[name, f] : features_) {
            f->enabled = values.count(name) ? values[name] : true;
            // Clearing the flags drops QMX_FEATURE_FL_CACHED; left set, it could let an answer
            // from an earlier round outlive the new enabled value.
            f->flags = 0;
        }
    }

    // A parsed record: tokens of the text and one reference per feature named in it, as the
    // parser leaves it.
    qmx_iffeature_t *expr(const char *text) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup(text);
        iff->tkc = tk_new_chain();
        tk_setup_chain_feature(iff->tkc, iff->name);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(tk_tokenize_input(iff->tkc, mod_), NO_ERR) << text;
        // "and" and "or" are operators only after an operand.
        bool after_operand = false;
        for (auto *tk = dlq_firstRec<tk_token_t>(&iff->tkc->tkQ); tk; tk = dlq_nextRec(tk)) {
            std::string val = tesk_test::S(tk->val);
            // "not" is an operator wherever it stands. In "or or and" the first "or" has no
            // operand before it and is a name, the second follows one and is an operator, and
            // "and" is a name again, so the record gets references to the features "or" and "and".
            bool keyword = tk->typ == TK_TT_TSTRING &&
                           (val == "not" || (after_operand && (val == "and" || val == "or")));
            bool name = (tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_MSTRING) && !keyword;
            if (name) {
                // The string made from the prefix lives until the end of this statement, which
                // covers the call.
                add_ref(iff, tk->prefix ? tesk_test::S(tk->prefix).c_str() : nullptr, val.c_str());
            }
            // A closing parenthesis completes an operand: in "(a or b) and c" the "and" would
            // otherwise be taken for a feature name.
            after_operand = name || tk->typ == TK_TT_RPAREN;
        }
        tk_reset_chain(iff->tkc);
        // From here que_ owns the record.
        dlq_enque(&iff->qhdr, &que_);
        return iff;
    }

    // Adds one reference per feature however often it is named: "a and (b or (c and not a))"
    // yields three, since the second a is found and skipped.
    void add_ref(qmx_iffeature_t *iff, const char *prefix, const char *name) {
        uint32_t plen = prefix ? static_cast<uint32_t>(strlen(prefix)) : 0;
        if (qmx_find_iff_ref(&iff->refQ, prefix ? X(prefix) : nullptr, plen, X(name))) {
            return;
        }
        qmx_iff_ref_t *ref = qmx_new_iff_ref(prefix ? X(prefix) : nullptr, plen, X(name));
        // Only the module's own features resolve, with or without its prefix.
        auto it = features_.find(name);
        bool own = !prefix || std::string(prefix) == "m";
        // A null feature marks the reference as unresolved: ghost because the map lacks it, x:a
        // because x is not the module's prefix, although a exists.
        ref->feature = (own && it != features_.end()) ? it->second : nullptr;
        dlq_enque(&ref->qhdr, &iff->refQ);
    }

    // Declared first, so it is constructed before mods_ and destroyed after it.
    tesk_test::AllocBalance balance_;
    Modules mods_;
    qmx_module_t *mod_ = nullptr;
    std::map<std::string, qmx_feature_t *> features_;
    dlq_hdr_t que_;
};

// Every combination of a, b and c against the expected truth function.
struct TruthCase {
    const char *text;
    bool (*truth)(bool a, bool b, bool c);
};

// GoogleTest calls this to show a parameter, so that a failure names the expression and not the
// raw bytes of the struct.
void PrintTo(const TruthCase &c, std::ostream *os) {
    *os << c.text;
}

class IffTruthTest : public IffExprTest, public ::testing::WithParamInterface<TruthCase> {};

TEST_P(IffTruthTest, MatchesTheBooleanMeaning) {
    // Bits 0, 1 and 2 are a, b and c, so round 5 has a and c on and b off. "a or b and not c" is
    // true there because "and" binds tighter; read as "(a or b) and not c" it would be false.
    for (int bits = 0; bits < 8; bits++) {
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        SCOPED_TRACE(std::string(GetParam().text) + " a=" + std::to_string(a) + " b=" + std::to_string(b) +
                     " c=" + std::to_string(c));
        set_features({{"a", a}, {"b", b}, {"c", c}});
        // Each round needs a new record, since the last one would answer from its cache.
        qmx_iffeature_t *iff = expr(GetParam().text);
        EXPECT_EQ(yang_feature_eval_iffeature(mod_, iff), GetParam().truth(a, b, c));
    }
}

// GoogleTest allows no spaces or parentheses in test names, so the cases are named by index, from
// case0.
INSTANTIATE_TEST_SUITE_P(
    Expressions, IffTruthTest,
    ::testing::Values(
        TruthCase{"a or b and not c", [](bool a, bool b, bool c) { return a || (b && !c); }},
        TruthCase{"(a or b) and c", [](bool a, bool b, bool c) { return (a || b) && c; }},
        TruthCase{"not not a", [](bool a, bool, bool) { return a; }},
        TruthCase{"not (a and b) or not c", [](bool a, bool b, bool c) { return !(a && b) || !c; }},
        TruthCase{"a and (b or (c and not a))", [](bool a, bool b, bool c) { return a && (b || (c && !a)); }},
        TruthCase{"m:a and b", [](bool a, bool b, bool) { return a && b; }},
        // Tokens after a complete expression make it invalid, so it is never true.
        TruthCase{"a b", [](bool, bool, bool) { return false; }}),
    [](const ::testing::TestParamInfo<TruthCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(IffExprTest, AndOrAreFeatureNamesWhereAFactorStarts) {
    set_features({{"or", true}, {"and", false}});
    // The middle word is the operator: true and false here, true or false in the next line.
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, expr("or and and")));
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, expr("or or and")));
}

TEST_F(IffExprTest, UnresolvedReferenceIsFalse) {
    // All features are on, so a false answer can come only from the reference that did not
    // resolve.
    set_features({});
    qmx_iffeature_t *iff = expr("a and ghost");
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, iff));
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, expr("a or ghost")));
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, expr("x:a")));  // a prefix no reference has
}

TEST_F(IffExprTest, ValueIsComputedOnce) {
    set_features({{"a", true}});
    qmx_iffeature_t *iff = expr("a");
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, iff));
    EXPECT_TRUE(iff->evaluated);
    // The reference is moved to c because a has already been asked and may hold a cached answer of
    // its own. c has not been asked, so its new value shows as soon as the record is computed
    // again.
    dlq_firstRec<qmx_iff_ref_t>(&iff->refQ)->feature = features_["c"];
    features_["c"]->enabled = false;
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, iff)) << "the cached value answers";
    iff->evaluated = false;
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, iff));
}

// Operands after the one that settles a term or an expression are read, but their features
// are not asked; a settled term inside parentheses does not settle what follows them.
TEST_F(IffExprTest, SettledOperandsAreNotAsked) {
    set_features({{"a", true}});
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, expr("a or b")));
    // The cached flag serves as the trace of a question: set_features cleared it, so it would be
    // set had b been asked.
    EXPECT_FALSE(features_["b"]->flags & QMX_FEATURE_FL_CACHED);

    set_features({{"a", false}});
    // a is off and settles the term, so b is skipped. The parentheses then give false, and c must
    // still be asked for the whole to be true.
    qmx_iffeature_t *iff = expr("(a and b) or c");
    EXPECT_TRUE(yang_feature_eval_iffeature(mod_, iff));
    EXPECT_FALSE(features_["b"]->flags & QMX_FEATURE_FL_CACHED);
    EXPECT_TRUE(features_["c"]->flags & QMX_FEATURE_FL_CACHED);
    EXPECT_FALSE(iff->short_circuit);
}

TEST_F(IffExprTest, MalformedExpressionsAreFalse) {
    // With every feature on, a false answer comes from the syntax. In "a or ()" the true a already
    // settles the result, yet the rest is read and makes the expression invalid.
    set_features({});
    for (const char *text : {"", "a and", "(a or b", "not", ")", "a or ()"}) {
        SCOPED_TRACE(text);
        tesk_test::LogCapture log(LOG_DEBUG_INFO);
        qmx_iffeature_t *iff = expr(text);
        EXPECT_FALSE(yang_feature_eval_iffeature(mod_, iff));
        EXPECT_TRUE(log.contains("\nError: eval if-feature called for invalid expr"));
        // The false of an invalid expression is cached like any other answer.
        EXPECT_TRUE(iff->evaluated);
    }
}

TEST_F(IffExprTest, RecordsWithoutTokensAndMissingRecords) {
    // This record has neither text nor tokens; it is queued so that TearDown frees it.
    qmx_iffeature_t *iff = qmx_new_iffeature();
    dlq_enque(&iff->qhdr, &que_);
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, iff));
    tesk_test::LogCapture log(LOG_DEBUG_WRITE);
    EXPECT_FALSE(yang_feature_eval_iffeature(mod_, nullptr));
    EXPECT_TRUE(log.contains("Error: INTERNAL"));
}

TEST_F(IffExprTest, QueueIsTrueWhenEveryRecordIs) {
    set_features({{"c", false}});
    EXPECT_TRUE(yang_feature_eval_iffeatureQ(mod_, &que_)) << "empty queue";
    // expr puts the record on que_ itself, so its result is not needed here.
    expr("a");
    expr("b or c");
    EXPECT_TRUE(yang_feature_eval_iffeatureQ(nullptr, &que_));
    expr("c");
    EXPECT_FALSE(yang_feature_eval_iffeatureQ(nullptr, &que_));

    // The record for c already makes the queue false, so it has to go before the unparsed record
    // can be tested by itself.
    qmx_clean_iffeatureQ(&que_);
    expr("a");
    dlq_enque(&qmx_new_iffeature()->qhdr, &que_);  // a record that was never parsed
    EXPECT_FALSE(yang_feature_eval_iffeatureQ(nullptr, &que_));
}

// ---------------------------------------------------------------- parse and resolve

// The records as the module parser leaves them: only the text, tokens and references made
// by resolve_iff_expr.
class IffResolveTest : public IffExprTest {
protected:
    // With an owner the record becomes a condition of that feature and lands on its queue, which
    // TearDown does not clean; otherwise it goes onto que_.
    qmx_iffeature_t *text(const char *expr_text, qmx_feature_t *owner = nullptr) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup(expr_text);
        // No source is read here, so the error position is filled in by hand.
        qmx_set_error(&iff->tkerr, mod_, 7, 3);
        dlq_enque(&iff->qhdr, owner ? &owner->iffeatureQ : &que_);
        return iff;
    }
};

TEST_F(IffResolveTest, ResolvedExpressionsEvaluateOverEveryEnabledSet) {
    struct Case {
        const char *text;
        bool (*truth)(bool a, bool b, bool c);
    } cases[] = {
        {"a or b and not c", [](bool a, bool b, bool c) { return a || (b && !c); }},
        {"(a or b) and c", [](bool a, bool b, bool c) { return (a || b) && c; }},
        {"not not a", [](bool a, bool, bool) { return a; }},
    };
    for (const auto &c : cases) {
        for (int bits = 0; bits < 8; bits++) {
            const bool a = bits & 1, b = bits & 2, cc = bits & 4;
            SCOPED_TRACE(std::string(c.text) + " bits=" + std::to_string(bits));
            set_features({{"a", a}, {"b", b}, {"c", cc}});
            qmx_iffeature_t *iff = text(c.text);
            ASSERT_EQ(resolve_iff_expr(nullptr, nullptr, mod_, iff), NO_ERR);
            // This holds in the rounds where a is off too: resolving asks whether a feature
            // exists, not whether it is enabled.
            EXPECT_EQ(iff->feature, features_["a"]);  // the first reference that resolved
            EXPECT_EQ(yang_feature_eval_iffeature(mod_, iff), c.truth(a, b, cc));
        }
    }
}

TEST_F(IffResolveTest, InvalidExpressionsReportTheirStatus) {
    struct Case {
        const char *text;
        // Text that stops short after a token, as "a and" does, gives ERR_INVALID_VALUE; a surplus
        // token or empty text gives ERR_WRONG_TOKEN_TYPE.
        status_t want;
        const char *message;  // besides the invalid-syntax line
    } cases[] = {
        {"", ERR_WRONG_TOKEN_TYPE, nullptr},
        {"a and", ERR_INVALID_VALUE, nullptr},
        {"a b", ERR_WRONG_TOKEN_TYPE, nullptr},
        {"(a or b", ERR_INVALID_VALUE, nullptr},
        {"zz", ERR_DEFINITION_NOT_FOUND, "\nError: feature 'zz' not found"},
        {"a or x:b", ERR_UNDEFINED_PREFIX, "\nError: import for prefix 'x' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        qmx_iffeature_t *iff = text(c.text);
        EXPECT_EQ(resolve_iff_expr(nullptr, nullptr, mod_, iff), c.want);
        EXPECT_TRUE(
            log.contains(std::string("\nError: Invalid syntax found for if-feature '") + c.text + "'"))
            << log.text();
        // A message is given for the well-formed expressions whose names do not resolve; those
        // without one are the syntax errors, which are evaluated as well.
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        } else {
            EXPECT_FALSE(yang_feature_eval_iffeature(mod_, iff));  // bad syntax is never true
        }
    }
}

TEST_F(IffResolveTest, LoopsThroughAnyOperandAreFound) {
    struct Case {
        std::vector<std::pair<const char *, const char *>> iffs;  // feature, expression
        const char *start;
        status_t want;
    } cases[] = {
        {{{"a", "a"}}, "a", ERR_DEFINITION_LOOP_DETECTED},
        {{{"a", "b"}, {"b", "a"}}, "a", ERR_DEFINITION_LOOP_DETECTED},
        // The loop runs through the second operand only.
        {{{"a", "b or c"}, {"c", "a"}}, "a", ERR_DEFINITION_LOOP_DETECTED},
        {{{"a", "b and c"}, {"c", "b"}}, "a", NO_ERR},
        // A loop that does not pass the start is not the start's loop, and ends.
        {{{"a", "b"}, {"b", "c"}, {"c", "b"}}, "a", NO_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.iffs[0].second);
        // The features are shared by all cases, so the conditions and the status left by the
        // previous case are removed first.
        for (auto &[name, f] : features_) {
            qmx_clean_iffeatureQ(&f->iffeatureQ);
            f->res = NO_ERR;
        }
        for (const auto &[fname, e] : c.iffs) {
            qmx_iffeature_t *iff = text(e, features_[fname]);
            // The references must be resolved before the check, which follows them from feature to
            // feature.
            ASSERT_EQ(resolve_iff_expr(nullptr, nullptr, mod_, iff), NO_ERR);
        }
        tesk_test::LogCapture log(LOG_DEBUG_ERROR);
        qmx_feature_t *start = features_[c.start];
        // The start is passed twice, as the feature to walk from and the one to look for. With a
        // on "b or c" and c on a, b leads nowhere and c leads back to a.
        EXPECT_EQ(yang_feature_check_iff_loop(nullptr, mod_, start, start), c.want);
        EXPECT_EQ(start->res, c.want);
        // The name in the message can be fixed because every case starts at a.
        EXPECT_EQ(log.contains("\nError: if-feature loop detected for 'a'"), c.want != NO_ERR) << log.text();
    }
    // Frees the last case's records, which hang on the features and not on que_.
    for (auto &[name, f] : features_) {
        qmx_clean_iffeatureQ(&f->iffeatureQ);
    }
}

TEST_F(IffResolveTest, ObjectConditionsAndListComponents) {
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    obj_template_t *key = obj_new_template(OBJ_KIND_LEAF);
    list->def.list->name = schema_build::dup("l");
    key->def.leaf->name = schema_build::dup("k");
    // List and leaf each get their own record for "a"; the leaf alone also gets "b" below.
    for (obj_template_t *obj : {list, key}) {
        qmx_iffeature_t *iff = qmx_new_iffeature();
        iff->name = schema_build::dup("a");
        dlq_enque(&iff->qhdr, obj_make_iffeatureQ(obj));
    }
    qmx_iffeature_t *other = qmx_new_iffeature();
    other->name = schema_build::dup("b");
    dlq_enque(&other->qhdr, obj_make_iffeatureQ(key));
    tesk_test::LogCapture log(LOG_DEBUG_WARN);
    EXPECT_EQ(yang_feature_resolve_object_iffs(nullptr, nullptr, mod_, key), ERR_MISSING_PARAMETER);
    auto *same = dlq_firstRec<qmx_iffeature_t>(obj_iffeatureQ(key));
    // The leaf's "a" is a different record from the list's, so the two are matched by what they
    // say and not by address.
    EXPECT_EQ(yang_feature_check_list_iffs(nullptr, mod_, list, key, same, true), NO_ERR);
    // The last argument decides how a missing condition counts: true makes it an error with a
    // status, false a warning with NO_ERR.
    EXPECT_EQ(yang_feature_check_list_iffs(nullptr, mod_, list, key, other, true),
              ERR_INVALID_CONDITIONAL_OBJECT);
    EXPECT_TRUE(log.contains("\nError: if-feature 'b' present for leaf 'k', but not in list 'l'"))
        << log.text();
    // Cleared so that the warning found next comes from the second call.
    log.clear();
    EXPECT_EQ(yang_feature_check_list_iffs(nullptr, mod_, list, key, other, false), NO_ERR);
    EXPECT_TRUE(log.contains("\nWarning: if-feature 'b' present for leaf 'k', but not in list 'l'"))
        << log.text();
    // The leaf was not made a child of the list, so each is freed separately.
    obj_free_template(key);
    obj_free_template(list);
}

}  // namespace
