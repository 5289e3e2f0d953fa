// Prefix resolution and the namespace list of YANG path expressions.

#include <gtest/gtest.h>

#include <string>

#include "qmx/lookup_test_builders.h"
#include "qmx/obj_test_builders.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "tk_diag.h"
#include "val_child.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath_yang.h"
#include "yang_pcb.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// A block for expr whose prefixed tokens carry the ids the path parser would give them:
// a -> 10, b -> 11, c -> 12.
class Namespaces : public ::testing::Test {
protected:
    // Tokenizes only, without running the path parser, so the ids have to be filled in by hand.
    // The caller owns the returned block and must hand it to xpath_free_pcb.
    xpath_pcb_t *parsed(const char *expr) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        status_t res = NO_ERR;
        pcb->tokens = tk_tokenize_xpath_string(nullptr, X(expr), 0, 0, &res);
        EXPECT_EQ(res, NO_ERR);
        for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
            // Only one-letter prefixes are given an id: 'c' - 'a' is 2, so c becomes 12. Tokens
            // without a prefix keep what the tokenizer left in them.
            if (tk->prefix && tk_prefixlen(tk) == 1) {
                tk->nsid = static_cast<uint16_t>(10 + (tk->prefix[0] - 'a'));
            }
        }
        return pcb;
    }

    tesk_test::AllocBalance balance_;
};

// Flattens the first count entries into one string such as "a=10 b=11 ", so order, content and
// length are compared at once. The space follows each entry, the last one too, and a null prefix
// shows as "-".
std::string listed(const xpath_yang_ns_t *ns, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        out += (ns[i].prefix ? std::string(S(ns[i].prefix)) : "-") + "=" + std::to_string(ns[i].nsid) + " ";
    }
    return out;
}

TEST_F(Namespaces, DistinctPrefixAndIdPairs) {
    // Both a and b occur twice and c only in the variable reference $c:v inside a predicate. The
    // expected list has one entry per pair, in order of first appearance.
    xpath_pcb_t *pcb = parsed("/a:x/b:y/a:z[$c:v = 1]/b:*/w");
    xpath_yang_ns_t ns[8] = {};
    // Starts at a value that no result here has, so a matching count proves that the call wrote
    // it.
    uint32_t count = 99;
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 8, &count), NO_ERR);
    EXPECT_EQ(listed(ns, count), "a=10 b=11 c=12 ");
    xpath_free_pcb(pcb);
}

TEST_F(Namespaces, CapacityAndStatus) {
    xpath_pcb_t *pcb = parsed("/a:x/b:y");
    xpath_yang_ns_t ns[2] = {};
    uint32_t count = 99;
    // Two distinct pairs meet room for one. The first is still stored, and count tells how many
    // were stored, not how many would be needed.
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 1, &count), ERR_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(listed(ns, count), "a=10 ");
    // A capacity of zero is refused as a bad argument, not reported as an overflow, and count is
    // reset to 0.
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 0, &count), ERR_INVALID_VALUE);
    EXPECT_EQ(count, 0u);
    // The tokens are still there, but a block whose parse failed is not listed: its recorded
    // status comes back as the result.
    pcb->parse_status = ERR_INVALID_TOKEN;
    EXPECT_EQ(xpath_yang_get_namespaces(pcb, ns, 2, &count), ERR_INVALID_TOKEN);
    xpath_free_pcb(pcb);
    // This block was never tokenized, which gives an error of its own, unlike a tokenized
    // expression that has nothing to list.
    xpath_pcb_t *bare = xpath_new_pcb(X("/a:x"), nullptr);
    EXPECT_EQ(xpath_yang_get_namespaces(bare, ns, 2, &count), ERR_OPERATION_FAILED);
    xpath_free_pcb(bare);
    // Tokens without a resolved id are not listed.
    xpath_pcb_t *plain = parsed("/x/y = 'a:b'");
    EXPECT_EQ(xpath_yang_get_namespaces(plain, ns, 2, &count), NO_ERR);
    EXPECT_EQ(count, 0u);
    xpath_free_pcb(plain);
}

class PrefixImport : public ::testing::Test {
protected:
    // Gives module ex the revision 2024-01-01 and one import, other under prefix o. Only the
    // import record exists; no module named other is built, so answers about o have to come from
    // the record.
    PrefixImport() {
        mod_ = schema_.module("ex", "ex");
        mod_->version = xml_strdup(X("2024-01-01"));
        qmx_import_t *imp = qmx_new_import();
        imp->module = xml_strdup(X("other"));
        imp->prefix = xml_strdup(X("o"));
        imp->revision = xml_strdup(X("2023-05-05"));
        dlq_enque(&imp->qhdr, &mod_->importQ);
    }
    obj_build::Schema schema_;
    qmx_module_t *mod_ = nullptr;
};

TEST_F(PrefixImport, OwnImportedAndMissing) {
    struct Case {
        const char *prefix;
        bool with_mod;
        status_t res;
        const char *name;
        const char *rev;
    };
    // With a module, its own prefix and a null prefix both give the module itself, o gives the
    // import record, and zz is an invalid name. Without one, a null prefix means missing data and
    // an unknown prefix means module not found, so the status tells the two situations apart.
    const Case cases[] = {
        {"ex", true, NO_ERR, "ex", "2024-01-01"},
        {"o", true, NO_ERR, "other", "2023-05-05"},
        {"zz", true, ERR_INVALID_NAME, nullptr, nullptr},
        {nullptr, true, NO_ERR, "ex", "2024-01-01"},
        {nullptr, false, ERR_DATA_MISSING, nullptr, nullptr},
        {"zz", false, ERR_MODULE_NOT_FOUND, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix ? c.prefix : "(none)");
        // Both start as null, so the "<null>" expected in the failing rows shows that a failed
        // lookup leaves no name or revision behind.
        const xmlChar *name = nullptr;
        const xmlChar *rev = nullptr;
        EXPECT_EQ(xpath_yang_prefix_import(c.prefix ? X(c.prefix) : nullptr, c.with_mod ? mod_ : nullptr,
                                           &name, &rev),
                  c.res);
        EXPECT_EQ(S(name), c.name ? c.name : "<null>");
        EXPECT_EQ(S(rev), c.rev ? c.rev : "<null>");
    }
}

TEST_F(PrefixImport, WithoutAModuleTheNamespaceRegistryAnswers) {
    xmlns_init();
    xmlns_id_t id = 0;
    // Registered under prefix x, while the module's own prefix is ex, so an answer for x can come
    // only from the registry. The revision is then taken from the module given here.
    ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("x"), X("ex"), mod_, &id), NO_ERR);
    ASSERT_EQ(xmlns_register_ns(X("urn:y"), X("y"), X("why"), nullptr, &id), NO_ERR);
    const xmlChar *name = nullptr;
    const xmlChar *rev = nullptr;
    EXPECT_EQ(xpath_yang_prefix_import(X("x"), nullptr, &name, &rev), NO_ERR);
    EXPECT_EQ(S(name), "ex");
    EXPECT_EQ(S(rev), "2024-01-01");
    // There is no module behind y, so the name is the one given at registration, and only the name
    // is checked.
    EXPECT_EQ(xpath_yang_prefix_import(X("y"), nullptr, &name, &rev), NO_ERR);
    EXPECT_EQ(S(name), "why");
    xmlns_cleanup();
}

// One row for the table below. A leafref_class of 0 makes the test pass a null pointer instead of
// asking for the class.
struct ParseCase {
    xpath_source_t source;
    const char *expr;
    status_t res;
    uint32_t leafref_class;  // 0: not asked
};

TEST(ParsePath, GrammarAndLeafrefClasses) {
    tesk_test::AllocBalance balance;
    // A relative leafref path is local, an absolute one global, and one with predicates instance
    // class. A leafref key must be compared with current() followed by at least one "..", so now()
    // is a wrong value and current()/k a wrong token. Instance identifiers want quoted key values
    // or a position such as [3]. Text that stops early gives ERR_EOF_REACHED, while a leftover "]"
    // is an invalid token. A lone "/" is complete only for the schema form.
    const ParseCase cases[] = {
        {XP_SRC_LEAFREF, "../name", NO_ERR, LEAFREF_CLASS_LOCAL},
        {XP_SRC_LEAFREF, "../../a/b", NO_ERR, LEAFREF_CLASS_LOCAL},
        {XP_SRC_LEAFREF, "/top/name", NO_ERR, LEAFREF_CLASS_GLOBAL},
        {XP_SRC_LEAFREF, "/top/list[key = current()/../k]/v", NO_ERR, LEAFREF_CLASS_INSTANCE},
        {XP_SRC_LEAFREF, "/top/list[key = current()/../../x/k][b = current()/../b]/v", NO_ERR,
         LEAFREF_CLASS_INSTANCE},
        {XP_SRC_LEAFREF, "/top/list[key = now()/../k]/v", ERR_WRONG_VALUE, 0},
        {XP_SRC_LEAFREF, "/top/list[key = current()/k]/v", ERR_WRONG_TOKEN_TYPE, 0},
        {XP_SRC_LEAFREF, "/top/list[key = current()/../k", ERR_EOF_REACHED, 0},
        {XP_SRC_LEAFREF, "/top/.", ERR_WRONG_TOKEN_TYPE, 0},
        {XP_SRC_LEAFREF, "/top/name]", ERR_INVALID_TOKEN, 0},
        {XP_SRC_LEAFREF, "/top/", ERR_EOF_REACHED, 0},
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][k2=\"b\"]/leaf", NO_ERR, LEAFREF_CLASS_INSTANCE},
        {XP_SRC_INSTANCEID, "/top/leaf-list[.='x']", NO_ERR, 0},
        {XP_SRC_INSTANCEID, "/top/list[3]/leaf", NO_ERR, 0},
        {XP_SRC_INSTANCEID, "/top/list[k1=a]", ERR_WRONG_TOKEN_TYPE, 0},
        {XP_SRC_INSTANCEID, "/top/list[k1=5]", ERR_WRONG_TOKEN_TYPE, 0},
        {XP_SRC_INSTANCEID, "/top/list[k1=", ERR_EOF_REACHED, 0},
        {XP_SRC_INSTANCEID, "/", ERR_EOF_REACHED, 0},
        {XP_SRC_SCHEMA_INSTANCEID, "/", NO_ERR, 0},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/list/leaf", NO_ERR, 0},
        {XP_SRC_YANG, "/top", ERR_OPERATION_NOT_SUPPORTED, 0},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_ERROR);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        uint32_t cls = 0;
        EXPECT_EQ(xpath_yang_parse_path_full(nullptr, nullptr, c.source, pcb, false, false,
                                             c.leafref_class ? &cls : nullptr),
                  c.res);
        // For rows that did not ask, cls keeps its initial 0 and the comparison holds by itself.
        EXPECT_EQ(cls, c.leafref_class);
        // An unsupported source is checked by return value alone; for the other rows the block
        // must record the same status that was returned.
        if (c.res != ERR_OPERATION_NOT_SUPPORTED) {
            EXPECT_EQ(pcb->parse_status, c.res);
        }
        EXPECT_TRUE(log.text().empty()) << log.text();  // logging was off
        xpath_free_pcb(pcb);
    }
}

TEST(ParsePath, LenientKeysTakeNumbersAndFlagsAreSet) {
    tesk_test::AllocBalance balance;
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/list[k1=5]"), nullptr);
    // The second boolean makes the difference: the table above has this same expression refused as
    // ERR_WRONG_TOKEN_TYPE with both set to false.
    EXPECT_EQ(xpath_yang_parse_path_full(nullptr, nullptr, XP_SRC_INSTANCEID, pcb, false, true, nullptr),
              NO_ERR);
    EXPECT_TRUE(pcb->flags & XP_FL_INSTANCEID);
    EXPECT_TRUE(pcb->flags & XP_FL_ABSOLUTE);
    xpath_free_pcb(pcb);
    LogCapture log(LOG_DEBUG_ERROR);
    pcb = xpath_new_pcb(X("/top/list[k1=a]"), nullptr);
    // The short form logs its errors and stays strict about the unquoted a. The schema flag is set
    // even though the parse fails.
    EXPECT_EQ(xpath_yang_parse_path(nullptr, nullptr, XP_SRC_SCHEMA_INSTANCEID, pcb), ERR_WRONG_TOKEN_TYPE);
    EXPECT_TRUE(pcb->flags & XP_FL_SCHEMA_INSTANCE);
    EXPECT_TRUE(log.contains("invalid predicate in expression '/top/list[k1=a]'")) << log.text();
    xpath_free_pcb(pcb);
}

// Module "ex" current: top { list* (keys k1, k2) { k1, k2, leaf }, name }.
class Skeleton : public ::testing::Test {
protected:
    // Parents are made before their children, since each child is given its parent on creation.
    // Both k1 and k2 are marked as keys of list; leaf is not.
    Skeleton() {
        mod_ = schema_.module("ex", "ex");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        list_ = schema_.make(OBJ_KIND_LIST, "list", top_);
        k1_ = schema_.leaf("k1", list_);
        k2_ = schema_.leaf("k2", list_);
        obj_build::Schema::key(list_, k1_);
        obj_build::Schema::key(list_, k2_);
        leaf_ = schema_.leaf("leaf", list_);
        schema_.leaf("name", top_);
        // The paths in these tests mostly carry no prefix, so top is found only through the
        // current modules.
        current_.add(mod_);
    }
    // Declared first and so destroyed last, after the schema and the current modules have been
    // released.
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    lookup_build::CurrentModules current_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *top_ = nullptr, *list_ = nullptr, *k1_ = nullptr, *k2_ = nullptr, *leaf_ = nullptr;
};

TEST_F(Skeleton, InstanceIdentifierStringBuildsTheValues) {
    status_t res = ERR_INT_NULL_PTR;
    val_value_t *deepest = nullptr;
    // Each step becomes a value nested in the previous one: top, then a list entry holding k1 =
    // "a", then leaf. The missing key k2 is not an error.
    val_value_t *top = xpath_yang_make_instanceid_str(X("/top/list[k1='a']/leaf"), &res, &deepest);
    ASSERT_EQ(res, NO_ERR);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->obj, top_);
    EXPECT_EQ(val_child_count(top), 1u);
    val_value_t *entry = val_get_first_child(top);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->obj, list_);
    val_value_t *k1 = val_find_child(entry, X("ex"), X("k1"));
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(S(k1->v.str), "a");
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->obj, leaf_);
    // The path gives leaf no value, so it stands in the tree as an empty-type value set to true.
    EXPECT_EQ(deepest->btyp, QMX_BT_EMPTY);
    EXPECT_TRUE(deepest->v.boo);
    // Frees the whole tree. The deepest pointer refers to a node inside it and must not be freed
    // separately.
    val_free_value(top);
}

TEST_F(Skeleton, FailuresFreeThePartialSkeleton) {
    struct Case {
        const char *text;
        status_t res;
    };
    const Case cases[] = {
        {"/top/nope", ERR_DEFINITION_NOT_FOUND},   {"/top/list[nope='a']/leaf", ERR_DEFINITION_NOT_FOUND},
        {"/zz:top", ERR_UNDEFINED_PREFIX},  // no such namespace: the parse fails already
        {"/top/list[k1=a]", ERR_WRONG_TOKEN_TYPE}, {"/", ERR_EOF_REACHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log(LOG_DEBUG_ERROR);
        status_t res = NO_ERR;
        // A non-null dummy that is never dereferenced; it shows that a failure clears the output
        // instead of leaving it alone.
        val_value_t *deepest = reinterpret_cast<val_value_t *>(1);
        EXPECT_EQ(xpath_yang_make_instanceid_str(X(c.text), &res, &deepest), nullptr);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(deepest, nullptr);
    }
}

// An instance identifier names one instance: a key or leaf given twice in the predicates of one
// step, even with the same value, is refused and nothing of the skeleton is kept.
TEST_F(Skeleton, RepeatedPredicateIsRefused) {
    // The leaf-list exists only in this test, for the [.='...'] form of predicate.
    schema_.leaflist("ll", top_);
    const char *texts[] = {
        "/top/list[k2='a'][k2='b']/leaf",
        "/top/list[k1='a'][k2='b'][k1='a']/leaf",
        "/top/list[k1='a'][k2='b'][leaf='c'][leaf='d']",
        "/top/ll[.='a'][.='b']",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // A balance for each text, besides the one of the fixture, ties a leftover allocation to
        // the path that caused it.
        tesk_test::AllocBalance balance;
        status_t res = NO_ERR;
        val_value_t *deepest = reinterpret_cast<val_value_t *>(1);
        EXPECT_EQ(xpath_yang_make_instanceid_str(X(text), &res, &deepest), nullptr);
        EXPECT_EQ(res, ERR_EXTRA_PARAMETER);
        EXPECT_EQ(deepest, nullptr);
    }
    status_t res = NO_ERR;
    val_value_t *deepest = nullptr;
    // The accepted counterpart: a single value predicate fills the leaf-list node itself, so
    // deepest holds "a" and not the empty placeholder.
    val_value_t *top = xpath_yang_make_instanceid_str(X("/top/ll[.='a']"), &res, &deepest);
    EXPECT_EQ(res, NO_ERR);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(S(deepest->v.str), "a");
    val_free_value(top);
}

// The steps build on each other: each call gets one more thing it needs, so the status moves from
// skipped, to no module, to unknown prefix, to a real load attempt.
TEST_F(PrefixImport, LoadPrefixModuleNeedsAParseInProgress) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/o:x"), nullptr);
    qmx_module_t *mod = reinterpret_cast<qmx_module_t *>(1);
    EXPECT_EQ(xpath_yang_load_prefix_module(pcb, X("o"), &mod), INFO_OPERATION_SKIPPED);  // no parse set
    EXPECT_EQ(mod, nullptr);
    yang_pcb_t *ypcb = yang_new_pcb();
    xpath_set_load_import(pcb, ypcb);
    EXPECT_EQ(xpath_yang_load_prefix_module(pcb, nullptr, &mod), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(xpath_yang_load_prefix_module(pcb, X("o"), &mod), ERR_OPERATION_FAILED);  // no module to ask
    // From here on prefixes are resolved against the imports of this module, where o is known and
    // zz is not.
    pcb->error_pos.mod = mod_;
    EXPECT_EQ(xpath_yang_load_prefix_module(pcb, X("zz"), &mod), ERR_INVALID_NAME);
    {
        // The imported module is not on any search path: the load reports its failure.
        LogCapture log(LOG_DEBUG_DEBUG2);
        EXPECT_NE(xpath_yang_load_prefix_module(pcb, X("o"), &mod), NO_ERR);
        EXPECT_EQ(mod, nullptr);
        EXPECT_TRUE(log.contains("xpath_yang: Start loading module other from prefix o")) << log.text();
        EXPECT_TRUE(log.contains("xpath_yang: Done loading module other from prefix o (")) << log.text();
    }
    // Detached before the parse block is freed, so that pcb does not keep a reference to it.
    xpath_clear_load_import(pcb);
    yang_free_pcb(ypcb);
    xpath_free_pcb(pcb);
}

}  // namespace
