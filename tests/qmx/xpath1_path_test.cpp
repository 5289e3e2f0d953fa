// Location paths, axes, predicates and comparisons over a value tree, and schema-mode
// validation with its warnings.

#include <gtest/gtest.h>

#include <string>

#include "obj_backptr.h"
#include "qmx/xpath_tree.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "xmlns.h"
#include "xpath1.h"
#include "xpath1_cmp.h"

#include <utility>
#include <vector>

#include <cmath>

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;
using xpath_tree::Outcome;

class XPath1Path : public ::testing::Test {
protected:
    tesk_test::AllocBalance balance_;
    xpath_tree::Tree tree_;
};

struct PathCase {
    const char *expr;
    const char *text;  // the string value of the result
};

TEST_F(XPath1Path, StepsAxesAndPredicates) {
    const PathCase cases[] = {
        {"count(/)", "1"},
        {"count(/) + count(/top)", "2"},
        {"concat(count(/), 'x')", "1x"},
        {"count(/top/item)", "3"},
        {"count(/top/x)", "3"},
        {"/top/x[2]", "2"},
        {"count(/top/x[4])", "0"},
        {"count(/top/x[0])", "0"},
        {"count(/top/x[1.5])", "0"},
        {"count(/top/x[9223372036854775807])", "0"},
        {"/top/x[1 + 1]", "2"},
        {"/top/x[position() = 2]", "2"},
        {"/top/x[last()]", "3"},
        {"count(/top/x[position() < last()])", "2"},
        {"/top/item[2]/name", "k2"},
        {"count(/top/x[. > 1])", "2"},
        {"/top/item[name = 'k2']/value", "20"},
        {"/top/item[name = 'k9']/value", ""},
        {"count(/top/item[value > 15])", "2"},
        {"sum(/top/item/value)", "60"},
        {"sum(/top/label)", "NaN"},
        {"/top/pair[k1 = 'a'][k2 = 'c']/foo", "x"},
        {"count(/top/pair[k1 = 'a'])", "2"},
        {"count(/top/pair[k1 = foo])", "1"},
        {"/top/pair[k1 = foo]/k2", "b"},
        {"count(/top/pair[k2 = foo])", "2"},
        {"count(/top/label | /top/label)", "1"},
        {"count(/top/item | /top/item/.. | /top)", "4"},
        {"count(//value)", "3"},
        {"count(/top//name)", "3"},
        {"count(/top/item/..)", "1"},
        {"count(/..)", "0"},
        {"count(/top/item/name/parent::item)", "3"},
        {"count(/top/item/name/ancestor::*)", "4"},
        {"count(/top/item/name/ancestor-or-self::*)", "7"},
        {"count(/top/self::top)", "1"},
        {"count(/top/self::x)", "0"},
        {"count(/top/@x)", "0"},
        {"count(/top/namespace::*)", "0"},
        {"count(/top/comment())", "0"},
        {"count(/top/descendant::name)", "3"},
        {"count(/top/descendant-or-self::top)", "1"},
        {"string(/top/label)",
         "a\xc3\xa9"
         "b"},
        {"string-length(/top/label)", "3"},
        {"string(/top/item)", "k110"},
        {"local-name(/top/item)", "item"},
        {"name(/top/label)", "label"},
        {"/top/nothing = false()", "true"},
        {"/top/nothing = 'a'", "false"},
        {"/top/nothing != 'a'", "false"},
        {"/top/x = 2", "true"},
        {"/top/x != 2", "true"},
        {"/top/x = /top/x", "true"},
        {"/top/item/value = /top/x", "false"},
        {"/top/item/value > /top/x", "true"},
        {"2 = /top/x", "true"},
        {"1 < /top/x", "true"},
        {"/top/x < 1", "false"},
        {"/top/label = 'a\xc3\xa9"
         "b'",
         "true"},
        {"count(/top/item[name = 'k1' or name = 'k3'])", "2"},
        {"/top/item[value div 10 = 3]/name", "k3"},
        {"/top/x[2][1]", "2"},
        {"(/top/x)[2]", "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, c.text);
    }
}

TEST_F(XPath1Path, RelativePathsAndCurrent) {
    const PathCase cases[] = {
        {"count(item)", "3"},
        {"item[name = 'k3']/value", "30"},
        {"count(current()/item)", "3"},
        {"count(.)", "1"},
        {"count(..)", "1"},
        {"count(../top)", "1"},
        {"count(//name)", "3"},
        {"count(/top/item[name = current()/item[1]/name])", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr, tree_.top);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, c.text);
    }
}

// The key index serves a full key predicate whose values are literals; its answer must be
// the one evaluation per entry gives.
TEST_F(XPath1Path, KeyLookupMatchesPerEntryEvaluation) {
    const char *pairs[][2] = {{"a", "b"}, {"a", "c"}, {"b", "b"}, {"b", "c"}, {"", "b"}};
    for (const auto &p : pairs) {
        const std::string keyed = std::string("/top/pair[k1 = '") + p[0] + "'][k2 = '" + p[1] + "']/foo";
        const std::string slow =
            std::string("/top/pair[concat(k1, '') = '") + p[0] + "'][concat(k2, '') = '" + p[1] + "']/foo";
        SCOPED_TRACE(keyed);
        LogCapture log(LOG_DEBUG_DEBUG4);
        const Outcome a = tree_.eval(keyed.c_str());
        EXPECT_TRUE(log.contains("Making list lookup for 'pair'"));
        log.clear();
        const Outcome b = tree_.eval(slow.c_str());
        EXPECT_FALSE(log.contains("Making list lookup"));
        EXPECT_EQ(a.res, NO_ERR);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.text, b.text);
    }
    // A one-key list by its literal; a number against a text key and a name are evaluated
    // per entry (the name is a path to a sibling, not the text "foo").
    LogCapture log(LOG_DEBUG_DEBUG4);
    EXPECT_EQ(tree_.eval("/top/item[name = 'k3']/value").text, "30");
    EXPECT_TRUE(log.contains("Making list lookup for 'item'"));
    log.clear();
    EXPECT_EQ(tree_.eval("count(/top/item[name = 3])").text, "0");
    EXPECT_EQ(tree_.eval("count(/top/pair[k1 = foo][k2 = foo])").text, "1");
    EXPECT_FALSE(log.contains("Making list lookup"));
}

// deref() follows a leafref instance through its type's path; anything else gives no node.
TEST_F(XPath1Path, DerefFollowsALeafref) {
    obj_template_t *ref = tree_.schema_.leaf("ref", tree_.top_, QMX_BT_LEAFREF);
    typ_own_simple(ref->def.leaf->typdef)->xleafref = xpath_new_pcb(X("../label"), nullptr);
    val_build::number_children(tree_.top_);
    val_value_t *refval = tree_.vals_.str(ref,
                                          "a\xc3\xa9"
                                          "b");
    ASSERT_EQ(tree_.vals_.adopt(refval, tree_.top), NO_ERR);
    const PathCase cases[] = {
        {"count(deref(/top/ref))", "1"},
        {"local-name(deref(/top/ref))", "label"},
        {"string(deref(/top/ref))",
         "a\xc3\xa9"
         "b"},
        {"count(deref(/top/label))", "0"},
        {"count(deref(/top/nothing))", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = tree_.eval(c.expr);
        EXPECT_EQ(out.res, NO_ERR);
        EXPECT_EQ(out.text, c.text);
    }
    EXPECT_EQ(tree_.eval("deref()").res, ERR_MISSING_PARAMETER);
}

// A leafref whose path dereferences itself ends with a status instead of recursing forever.
TEST_F(XPath1Path, DerefLoopIsBounded) {
    obj_template_t *ref = tree_.schema_.leaf("ref", tree_.top_, QMX_BT_LEAFREF);
    typ_own_simple(ref->def.leaf->typdef)->xleafref = xpath_new_pcb(X("deref(.)"), nullptr);
    val_build::number_children(tree_.top_);
    ASSERT_EQ(tree_.vals_.adopt(tree_.vals_.str(ref, "x"), tree_.top), NO_ERR);
    EXPECT_EQ(tree_.eval("deref(/top/ref)").res, ERR_TOO_BIG);
}

// deref() of an instance-identifier evaluates the value's own path; a path that matches more
// than one node names none, and a value without its parsed path cannot be followed.
TEST_F(XPath1Path, DerefFollowsAnInstanceIdentifier) {
    obj_template_t *iid = tree_.schema_.leaf("iid", tree_.top_, QMX_BT_INSTANCE_ID);
    val_build::number_children(tree_.top_);
    const char *paths[] = {"/top/item[name='k2']/value", "/top/x", nullptr};
    val_value_t *vals[3] = {};
    for (int i = 0; i < 3; ++i) {
        vals[i] = tree_.vals_.str(iid, paths[i] ? paths[i] : "/top/label");
        if (paths[i]) {
            val_get_or_make_extra(vals[i])->xpathpcb = xpath_new_pcb(X(paths[i]), nullptr);
        }
    }
    const Outcome one = tree_.eval("deref(.)", vals[0]);
    EXPECT_EQ(one.res, NO_ERR);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.text, "20");
    const Outcome many = tree_.eval("count(deref(.))", vals[1]);
    EXPECT_EQ(many.res, NO_ERR);
    EXPECT_EQ(many.text, "0");
    EXPECT_EQ(tree_.eval("deref(.)", vals[2]).res, ERR_OPERATION_FAILED);
}

// Instance-identifiers allow only paths with key and position predicates.
TEST_F(XPath1Path, InstanceIdentifierSyntax) {
    struct IidCase {
        const char *expr;
        status_t parsed;
    };
    const IidCase cases[] = {
        {"/top/item[name = 'k2']/value", NO_ERR},
        {"/top/x[2]", NO_ERR},
        {"/top/item[name != 'k2']", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
        {"//value", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
        {"/top/child::item", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
        {"/top/item[name = 'k1'][value = 10 + 0]", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
        {"/top/label | /top/label", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
        {"/top/*", ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_ERROR);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        EXPECT_EQ(parse_expr(nullptr, nullptr, pcb, XP_SRC_INSTANCEID), c.parsed);
        if (c.parsed == NO_ERR) {
            EXPECT_EQ(tree_.eval("", nullptr, pcb).res, NO_ERR);
        }
        xpath_free_pcb(pcb);
    }
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/item[name = 'k2']/value"), nullptr);
    ASSERT_EQ(parse_expr(nullptr, nullptr, pcb, XP_SRC_INSTANCEID), NO_ERR);
    EXPECT_EQ(tree_.eval("", nullptr, pcb).text, "20");
    xpath_free_pcb(pcb);
}

TEST_F(XPath1Path, EqualityHelpers) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/x"), nullptr);
    status_t res = NO_ERR;
    xpath_result_t *set = xpath1_eval_expr(pcb, tree_.root, tree_.root, false, false, &res);
    ASSERT_EQ(res, NO_ERR);
    EXPECT_TRUE(xpath1_compare_result_to_string(pcb, set, X("2"), &res));
    EXPECT_FALSE(xpath1_compare_result_to_string(pcb, set, X("4"), &res));
    qmx_num_t num{};
    num.d = 3;
    EXPECT_TRUE(xpath1_compare_result_to_number(pcb, set, &num, &res));
    EXPECT_TRUE(xpath1_compare_results_eq(pcb, set, set, &res));
    EXPECT_EQ(res, NO_ERR);
    EXPECT_TRUE(convert_compare_result(-1, XP_EXOP_LEQUAL));
    EXPECT_FALSE(compare_booleans(true, false, XP_EXOP_LT));
    EXPECT_TRUE(xpath1_compare_doubles(NAN, NAN, XP_EXOP_NOTEQUAL));
    EXPECT_FALSE(xpath1_compare_doubles(NAN, NAN, XP_EXOP_EQUAL));
    xpath_free_result(set);
    xpath_free_pcb(pcb);
}

TEST_F(XPath1Path, ErrorsOfPaths) {
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(tree_.eval("concat('a', 'b')/x").res, ERR_INVALID_VALUE);
    EXPECT_EQ(tree_.eval("nosuch::x").res, ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
    EXPECT_EQ(tree_.eval("/top/").res, ERR_WRONG_TOKEN_TYPE);
    EXPECT_EQ(tree_.eval("/top/item[").res, ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
    EXPECT_EQ(tree_.eval("/top/item[1").res, ERR_INVALID_XPATH_EXPRESSION_SYNTAX);
}

class XPath1Schema : public XPath1Path {
protected:
    void SetUp() override { qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, tree_.data_); }
    void TearDown() override { qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr); }

    // Parses and validates expr for obj; the log of both and the kept result's truth.
    status_t validate(const char *expr, obj_template_t *obj, obj_template_t *when_owner,
                      std::string *log_text, boolean *truth = nullptr) {
        LogCapture log(LOG_DEBUG_WARN);
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        xpath_set_keep_result(pcb);
        status_t res = parse_expr(nullptr, tree_.mod_, pcb, XP_SRC_YANG);
        if (res == NO_ERR) {
            res = when_owner ? xpath1_validate_when_expr(tree_.mod_, when_owner, obj, pcb)
                             : xpath1_validate_expr(tree_.mod_, obj, pcb);
        }
        if (truth) {
            *truth = xpath_get_result(pcb) && xpath_cvt_boolean(xpath_get_result(pcb));
        }
        *log_text = log.text();
        xpath_free_pcb(pcb);
        return res;
    }
};

// A validated must or when holds neither an evaluation record nor the record of rarely used
// members; one that keeps its result holds it there. Every allocation of such a validation
// may be refused: the validation then fails, keeps no result and leaves no record.
TEST_F(XPath1Schema, ValidationLeavesTheBlockLean) {
    for (const bool keep : {false, true}) {
        for (uint32_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "keep " << keep << ", allocation " << n);
            xpath_pcb_t *pcb = xpath_new_pcb(X("count(../item) >= 0"), nullptr);
            if (keep) {
                xpath_set_keep_result(pcb);
            }
            ASSERT_EQ(parse_expr(nullptr, tree_.mod_, pcb, XP_SRC_YANG), NO_ERR);
            qmx_mem_fail_nth(n);
            const status_t res = xpath1_validate_expr(tree_.mod_, tree_.label_, pcb);
            const bool refused = qmx_mem_get_injected_count() != 0;
            qmx_mem_fail_off();
            EXPECT_EQ(pcb->eval, nullptr);
            if (!refused) {
                EXPECT_EQ(res, NO_ERR);
                EXPECT_EQ(pcb->ext != nullptr, keep);
                EXPECT_EQ(xpath_get_result(pcb) != nullptr, keep);
                xpath_free_pcb(pcb);
                break;
            }
            EXPECT_EQ(res, ERR_INT_MALLOC_FAILED);
            EXPECT_EQ(xpath_get_result(pcb), nullptr);
            xpath_free_pcb(pcb);
        }
    }
}

TEST_F(XPath1Schema, IntegerLeafAgainstTextWarnsAndHolds) {
    std::string log;
    boolean truth = false;
    EXPECT_EQ(validate("value = 'abc'", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);
    EXPECT_NE(log.find("compare value 'abc' invalid for object"), std::string::npos) << log;
    EXPECT_EQ(validate("value = '12'", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);
    EXPECT_EQ(log.find("compare value"), std::string::npos) << log;
}

TEST_F(XPath1Schema, InteriorNodesComparedWarnOfDifferentKinds) {
    std::string log;
    boolean truth = false;
    EXPECT_EQ(validate("/top/item = 1", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);
    EXPECT_NE(log.find("comparing list 'ex:item' to number constant"), std::string::npos) << log;
    EXPECT_EQ(validate("/top = /top/label", tree_.item_, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("comparing container 'ex:top' to leaf 'ex:label'"), std::string::npos) << log;
    EXPECT_EQ(validate("/top/label = /top/item/name", tree_.item_, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("comparing"), std::string::npos) << log;
}

TEST_F(XPath1Schema, AttributeAxisWarnsItIsEmpty) {
    std::string log;
    boolean truth = true;
    EXPECT_EQ(validate("@name", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_FALSE(truth);
    EXPECT_NE(log.find("attribute axis is empty"), std::string::npos) << log;
}

// A step from an rpc goes to its input in an input document and to its output otherwise.
TEST_F(XPath1Schema, RpcStepsFollowTheDocument) {
    obj_template_t *rpc = tree_.schema_.make(OBJ_KIND_RPC, "go", tree_.data_);
    obj_template_t *in = tree_.schema_.rpcio(rpc, "input");
    obj_template_t *out = tree_.schema_.rpcio(rpc, "output");
    obj_template_t *a = tree_.schema_.leaf("a", in);
    obj_template_t *b = tree_.schema_.leaf("b", out);
    std::string log;
    tree_.mod_->langver = 2;
    EXPECT_EQ(validate("/go/a", a, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    EXPECT_EQ(validate("/go/b", a, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("no child node '*:b'"), std::string::npos) << log;
    EXPECT_EQ(validate("/go/b", b, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    // A must on the input node itself reads from the rpc, which leads back into the input.
    EXPECT_EQ(validate("a", in, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    EXPECT_EQ(validate("b", in, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("no child node '*:b'"), std::string::npos) << log;

    // YANG 1.0: the input is a document under the rpc's name, the output one of its own.
    tree_.mod_->langver = 1;
    EXPECT_EQ(validate("/go/a", a, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    EXPECT_EQ(S(obj_get_name(in)), "input");  // named back after the validation
    EXPECT_EQ(validate("/b", b, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    EXPECT_EQ(validate("/go/b", b, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("no child node '*:go'"), std::string::npos) << log;
}

// A must inside a uses inside an augment reads from the augment's target.
TEST_F(XPath1Schema, UsesInsideAugmentStartsAtTheTarget) {
    obj_template_t *aug = tree_.schema_.make(OBJ_KIND_AUGMENT, "aug");
    aug->def.augment->targobj = tree_.item_;
    obj_template_t *uses = tree_.schema_.make(OBJ_KIND_USES, "u", aug);
    std::string log;
    EXPECT_EQ(validate("value > 1", uses, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
    aug->def.augment->targobj = tree_.pair_;
    EXPECT_EQ(validate("value > 1", uses, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("no child node '*:value'"), std::string::npos) << log;
}

// An access-control rule path notes its key predicates for the lookups of the rule.
TEST_F(XPath1Schema, AccessControlPathsNoteKeyPredicates) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/pair[k1 = 'a'][k2 = 'b']/foo"), nullptr);
    ASSERT_EQ(parse_expr(nullptr, tree_.mod_, pcb, XP_SRC_YANG), NO_ERR);
    EXPECT_EQ(xpath1_validate_expr_ex(tree_.mod_, tree_.top_, pcb, false, true, 3), NO_ERR);
    std::vector<std::pair<obj_template_t *, std::string>> noted;
    for (auto *ent = dlq_firstRec<xpath_pred_ent_t>(&xpath_ext_of(pcb)->pred_entries); ent;
         ent = dlq_nextRec(ent)) {
        noted.emplace_back(ent->obj, tesk_test::S(ent->text));
    }
    const std::vector<std::pair<obj_template_t *, std::string>> want = {{tree_.k1_, "a"}, {tree_.k2_, "b"}};
    EXPECT_EQ(noted, want);
    EXPECT_FALSE(obj_find_xpath_backptr(tree_.foo_, pcb));  // kind 3 records no back-pointers
    xpath_free_pcb(pcb);
}

// A namespace met only in input names no schema node an access-control rule could protect.
TEST_F(XPath1Schema, AccessControlPathsRefuseTemporaryNamespaces) {
    xmlns_id_t temp = 0;
    ASSERT_EQ(xmlns_register_temp_ns(X("urn:example:unknown"), X("unk"), &temp), NO_ERR);
    for (uint32_t kind : {0u, 3u}) {
        SCOPED_TRACE(kind);
        xpath_pcb_t *pcb = xpath_new_pcb(X("/top/unk:item"), nullptr);
        status_t res = NO_ERR;
        pcb->tokens = tk_tokenize_xpath_string(tree_.mod_, pcb->expr, 1, 1, &res);
        ASSERT_EQ(res, NO_ERR);
        for (auto *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
            if (tk->typ == TK_TT_MSTRING) {
                tk->nsid = temp;  // as a reader that met the prefix in the message sets it
            }
        }
        ASSERT_EQ(parse_expr(nullptr, tree_.mod_, pcb, XP_SRC_YANG), NO_ERR);
        LogCapture log(LOG_DEBUG_WARN);
        EXPECT_EQ(xpath1_validate_expr_ex(tree_.mod_, tree_.top_, pcb, false, kind != 0, kind),
                  kind == 3 ? ERR_DEFINITION_NOT_FOUND : NO_ERR);
        xpath_free_pcb(pcb);
    }
    xmlns_release_temp_ns(temp);
}

TEST_F(XPath1Schema, MissingChildWarnsNamingAnyModule) {
    std::string log;
    EXPECT_EQ(validate("nosuch = 1", tree_.item_, nullptr, &log), NO_ERR);
    EXPECT_NE(log.find("no child node '*:nosuch' found for parent"), std::string::npos) << log;
    EXPECT_EQ(validate("/top/item/value", tree_.item_, nullptr, &log), NO_ERR);
    EXPECT_EQ(log.find("no child node"), std::string::npos) << log;
}

TEST_F(XPath1Schema, WhenOnAContainerDoesNotSeeItsOwnDescendants) {
    std::string log;
    boolean truth = true;
    EXPECT_EQ(validate("descendant::*", tree_.top_, tree_.top_, &log, &truth), NO_ERR);
    EXPECT_FALSE(truth);
    EXPECT_NE(log.find("when-stmt object depends on itself"), std::string::npos) << log;
}

TEST_F(XPath1Schema, SchemaPredicatesKeepEveryNode) {
    std::string log;
    boolean truth = false;
    EXPECT_EQ(validate("count(/top/item[name = 'zz']) = 0", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);
    EXPECT_EQ(validate("/top/item[name = 'zz']", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);  // schema mode never removes nodes
    EXPECT_EQ(validate("/top/item/value[2]", tree_.item_, nullptr, &log, &truth), NO_ERR);
    EXPECT_TRUE(truth);  // nor counts positions per context node
}

// A location step with predicates is evaluated once per context node: positions count among
// the nodes one context node yields, and the results are unioned. The tree:
//
//   data / top / item* (key name)  a, b, c
//                  each item:  name, then sub* (key id) with leaves id and v
//                  a: sub 1 (v a1), sub 2 (v a2)    b: 1 (b1), 2 (b2)    c: 1 (c1), 3 (c3)
class XPath1StepPredicates : public ::testing::Test {
protected:
    XPath1StepPredicates() {
        mod_ = schema_.module("ex", "ex");
        data_ = schema_.make(OBJ_KIND_CONTAINER, "data", nullptr, mod_);
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", data_);
        item_ = schema_.make(OBJ_KIND_LIST, "item", top_);
        name_ = schema_.leaf("name", item_);
        obj_build::Schema::key(item_, name_);
        sub_ = schema_.make(OBJ_KIND_LIST, "sub", item_);
        id_ = schema_.leaf("id", sub_);
        obj_build::Schema::key(sub_, id_);
        v_ = schema_.leaf("v", sub_);
        for (obj_template_t *obj : {data_, top_, item_, sub_}) {
            val_build::number_children(obj);
        }
        root_ = vals_.node(data_);
        val_value_t *top = vals_.node(top_);
        add(top, root_);
        const std::pair<const char *, const char *> subs[][2] = {
            {{"1", "a1"}, {"2", "a2"}}, {{"1", "b1"}, {"2", "b2"}}, {{"1", "c1"}, {"3", "c3"}}};
        const char *names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            val_value_t *item = vals_.entry(item_, name_, names[i]);
            for (const auto &[id, v] : subs[i]) {
                val_value_t *sub = vals_.entry(sub_, id_, id);
                add(vals_.str(v_, v), sub);
                add(sub, item);
            }
            add(item, top);
        }
    }

    void add(val_value_t *child, val_value_t *parent) { ASSERT_EQ(vals_.adopt(child, parent), NO_ERR); }

    // The string values of every node of the result in its order, blank-separated; the value
    // itself for other results.
    std::string eval(const char *expr, status_t *res) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        xpath_result_t *result = xpath1_eval_expr(pcb, root_, root_, false, false, res);
        std::string out;
        if (result && result->restype == XP_RT_NODESET) {
            for (auto *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
                for (val_value_t *val = xpath_first_resnode_valptr(rn); val;
                     val = xpath_next_resnode_valptr(rn, val)) {
                    xmlChar *str = nullptr;
                    EXPECT_EQ(xpath1_stringify_node(pcb, val, &str), NO_ERR);
                    out += (out.empty() ? "" : " ") + S(str);
                    qmx_mem_free(str);
                }
            }
        } else if (result) {
            xmlChar *str = nullptr;
            EXPECT_EQ(xpath_cvt_string(pcb, result, &str), NO_ERR);
            out = S(str);
            qmx_mem_free(str);
        }
        xpath_free_result(result);
        xpath_free_pcb(pcb);
        return out;
    }

    // Each row evaluates without error to its text.
    template <size_t N>
    void expect_rows(const PathCase (&cases)[N]) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.expr);
            status_t res = NO_ERR;
            EXPECT_EQ(eval(c.expr, &res), c.text);
            EXPECT_EQ(res, NO_ERR);
        }
    }

    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    val_build::Values vals_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *data_ = nullptr, *top_ = nullptr, *item_ = nullptr, *name_ = nullptr;
    obj_template_t *sub_ = nullptr, *id_ = nullptr, *v_ = nullptr;
    val_value_t *root_ = nullptr;
};

TEST_F(XPath1StepPredicates, PositionsCountPerContextNode) {
    // A sub entry's string value is its id followed by its v ("1a1").
    const PathCase cases[] = {
        // Each item has the children name, sub, sub: the second child of each is its first sub.
        {"/top/item/*[2]", "1a1 1b1 1c1"},
        {"count(/top/item/*[2])", "3"},
        {"/top/item/*[position() < 3]", "a 1a1 b 1b1 c 1c1"},
        {"/top/item/sub[1]/v", "a1 b1 c1"},
        {"/top/item/sub[2]/v", "a2 b2 c3"},
        {"/top/item/sub[last()]/v", "a2 b2 c3"},
        {"/top/item/sub[position() > 1]/v", "a2 b2 c3"},
        {"/top/item/sub[position() = last() - 1]/v", "a1 b1 c1"},
        {"count(/top/item/sub[1])", "3"},
        {"/top/item/sub[1][last()]/v", "a1 b1 c1"},
        // One context node keeps the positional lookup: the second item, then its second sub.
        {"/top/item[2]/sub[2]/v", "b2"},
        {"/top/item/sub[3]", ""},
        // `//` is descendant-or-self::node()/child::: the first sub of every node that has one.
        {"//sub[1]/v", "a1 b1 c1"},
        {"//v[1]", "a1 a2 b1 b2 c1 c3"},
        {"/top//sub[2]/v", "a2 b2 c3"},
        // descendant from one context counts over all of it; from each item, per item.
        {"/top/descendant::v[1]", "a1"},
        {"/top/item/descendant::v[2]", "a2 b2 c3"},
        {"/top/item/name/following-sibling::*[2]/v", "a2 b2 c3"},
        // Key predicates on the nested list under every item.
        {"/top/item/sub[id = '2']/v", "a2 b2"},
        {"count(/top/item/sub[id = '1'])", "3"},
        {"/top/item/sub[id = '1'][1]/v", "a1 b1 c1"},
        // Predicates inside a predicate count per context node too.
        {"/top/item[sub[2]/id = '3']/name", "c"},
        {"count(/top/item[count(sub[1]) = 1])", "3"},
    };
    expect_rows(cases);
}

TEST_F(XPath1StepPredicates, ReverseAxesCountFromTheContextNode) {
    const PathCase cases[] = {
        // The nearest preceding sibling of each second sub is that item's first sub.
        {"/top/item/sub[2]/preceding-sibling::*[1]", "1a1 1b1 1c1"},
        {"/top/item/sub[2]/preceding-sibling::*[last()]", "a b c"},
        {"/top/item[3]/preceding-sibling::item[1]/name", "b"},
        {"/top/item[3]/preceding-sibling::item[2]/name", "a"},
        // ancestor::*[1] of each v is its sub, [2] its item.
        {"/top/item/sub/v/ancestor::*[2]/name", "a b c"},
        {"count(/top/item/sub/v/ancestor::*[1])", "6"},
        // Reverse document order from v b1: id 1 of sub b1, name b, then v a2 of item a (sub b1
        // and item b are ancestors, not preceding nodes).
        {"/top/item[2]/sub[1]/v/preceding::*[1]", "1"},
        {"/top/item[2]/sub[1]/v/preceding::*[2]", "b"},
        {"/top/item[2]/sub[1]/v/preceding::*[3]", "a2"},
        // Without predicates the preceding nodes come in document order: item a with its
        // subtree, then name b, then id 1 of sub b1.
        {"/top/item[2]/sub[1]/v/preceding::*", "a1a12a2 a 1a1 1 a1 2a2 2 a2 b 1"},
        // The nearest preceding v of each first sub's v: none for a1, a2 for b1, b2 for c1.
        {"/top/item/sub[1]/v/preceding::v[1]", "a2 b2"},
    };
    expect_rows(cases);
}

TEST_F(XPath1StepPredicates, FilterExpressionCountsOverTheWholeSet) {
    const PathCase cases[] = {
        {"(/top/item/*)[2]", "1a1"},       {"(/top/item/sub)[2]/v", "a2"},
        {"(//sub)[last()]/v", "c3"},       {"count((/top/item/sub)[position() > 1])", "5"},
        {"(/top/item/sub[1])[2]/v", "b1"},
    };
    expect_rows(cases);
}

// Per-context evaluation draws its nodes and results from the block's pools as well.
TEST_F(XPath1StepPredicates, WarmBlockAllocatesNothing) {
    xpath_pcb_t *pcb = xpath_new_pcb(
        X("count(/top/item/sub[1]) + count(//sub[last()]) + count(/top/item/sub/v/preceding::v[1])"),
        nullptr);
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(pcb, root_, root_, false, false, &res);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_EQ(result->restype, XP_RT_NUMBER);
    EXPECT_EQ(result->r.num.d, 11);  // 3 first subs, 3 last subs, 5 v with a preceding v
    xpath1_release_result(pcb, result);
    const uint32_t before = qmx_mem_get_malloc_count();
    for (int i = 0; i < 10; ++i) {
        result = xpath1_eval_expr(pcb, root_, root_, false, false, &res);
        ASSERT_EQ(res, NO_ERR);
        xpath1_release_result(pcb, result);
    }
    EXPECT_EQ(qmx_mem_get_malloc_count(), before);
    xpath_free_pcb(pcb);
}

}  // namespace
