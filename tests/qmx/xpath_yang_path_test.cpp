// Leafref paths and instance identifiers walked over a schema built in memory: targets,
// key predicates, the configuration rule and the messages of each refusal.

#include <gtest/gtest.h>

#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "obj_key.h"
#include "qmx/lookup_test_builders.h"
#include "qmx/obj_test_builders.h"
#include "qmx_diag.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "tk.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath_yang.h"

namespace {

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

// Module "ex" (prefix and XML prefix "ex"):
//   top { name, k, ref (leafref), loose (leafref, require-instance false),
//         list* [k1 k2] { k1, k2, leaf, ll*, v }, ll-top*, state (config false) { counter },
//         big* [key1 .. key40], huge* [key1 .. key70] }
class PathWalk : public ::testing::Test {
protected:
    PathWalk() {
        // The document root is a plain container with the root flag, held in a global cache.
        // Instance identifiers are walked from it, and the schema instance path "/" ends on it.
        root_ = schema_.make(OBJ_KIND_CONTAINER, "root");
        root_->flags |= OBJ_FL_ROOT;
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root_);
        mod_ = schema_.module("ex", "ex");
        top_ = schema_.make(OBJ_KIND_CONTAINER, "top", nullptr, mod_);
        name_ = schema_.leaf("name", top_);
        k_ = schema_.leaf("k", top_);
        ref_ = schema_.leaf("ref", top_, QMX_BT_LEAFREF);
        // The constrained flag stands for require-instance: with it, ref_ may not point at state
        // data. loose_ below leaves it unset and may.
        typ_own_simple(ref_->def.leaf->typdef)->constrained = true;
        loose_ = schema_.leaf("loose", top_, QMX_BT_LEAFREF);
        list_ = schema_.make(OBJ_KIND_LIST, "list", top_);
        k1_ = schema_.leaf("k1", list_);
        k2_ = schema_.leaf("k2", list_);
        obj_build::Schema::key(list_, k1_);
        obj_build::Schema::key(list_, k2_);
        leaf_ = schema_.leaf("leaf", list_);
        ll_ = schema_.leaflist("ll", list_);
        v_ = schema_.leaf("v", list_);
        lltop_ = schema_.leaflist("ll-top", top_);
        state_ = schema_.make(OBJ_KIND_CONTAINER, "state", top_);
        state_->flags |= OBJ_FL_CONFSET;
        counter_ = schema_.leaf("counter", state_);
        // 40 keys are more than a 32-bit word can mark and 70 are more than a 64-bit word can, so
        // the two lists fall on either side of the 64 keys a walk keeps track of.
        big_ = keyed_list("big", 40);
        huge_ = keyed_list("huge", 70);
        current_.add(mod_);
        // The registry has to be set up before the namespace goes in. The id it hands out is
        // copied to the module, so names found by prefix and names found through mod_ carry the
        // same namespace.
        xmlns_init();
        xmlns_id_t id = 0;
        EXPECT_EQ(xmlns_register_ns(X("urn:ex"), X("ex"), X("ex"), mod_, &id), NO_ERR);
        mod_->nsid = id;
    }
    // Runs before the members are destroyed, so the cache is emptied while root_ still exists.
    // Left set, the pointer would outlast the schema that made it and reach the next test.
    ~PathWalk() override {
        xmlns_cleanup();
        qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, nullptr);
    }

    // Needs top_ to be set already. The leaves are numbered from 1 and are all keys, in that
    // order: keyed_list("big", 40) ends with key40.
    obj_template_t *keyed_list(const char *name, int keys) {
        obj_template_t *list = schema_.make(OBJ_KIND_LIST, name, top_);
        for (int i = 1; i <= keys; ++i) {
            obj_build::Schema::key(list, schema_.leaf(("key" + std::to_string(i)).c_str(), list));
        }
        return list;
    }

    struct Outcome {
        status_t res;
        obj_template_t *target;
    };

    // Parses expr as source and validates it from obj; the block is freed.
    Outcome walk(const char *expr, xpath_source_t source, obj_template_t *obj, bool lenient = false,
                 bool log = false) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        // A leafref is resolved in the module that holds it, which is why the message for /nope
        // speaks of 'ex:nope'. Instance identifiers are walked without a module.
        qmx_module_t *pmod = source == XP_SRC_LEAFREF ? mod_ : nullptr;
        status_t res = xpath_yang_parse_path_full(nullptr, pmod, source, pcb, log, lenient, nullptr);
        // An address no object has. Validation must overwrite it even when it refuses; starting
        // from null would hide a target that was never written.
        obj_template_t *target = reinterpret_cast<obj_template_t *>(1);
        if (res == NO_ERR) {
            // The schema instance flag is derived from the source, so parse and walk cannot
            // disagree on whether keys may be left out.
            res = xpath_yang_validate_path(pmod, obj, pcb, source == XP_SRC_SCHEMA_INSTANCEID, &target, log,
                                           lenient);
        } else {
            target = nullptr;
        }
        // The target is part of the schema, not of the block, so it can be returned after the
        // block is freed.
        xpath_free_pcb(pcb);
        return {res, target};
    }

    // Declared first, so it is built before the schema and module builders below and destroyed
    // after them. What they allocate and release then falls within its lifetime.
    tesk_test::AllocBalance balance_;
    obj_build::Schema schema_;
    lookup_build::CurrentModules current_;
    qmx_module_t *mod_ = nullptr;
    obj_template_t *root_ = nullptr, *top_ = nullptr, *name_ = nullptr, *k_ = nullptr, *ref_ = nullptr;
    obj_template_t *loose_ = nullptr, *list_ = nullptr, *k1_ = nullptr, *k2_ = nullptr, *leaf_ = nullptr;
    obj_template_t *ll_ = nullptr, *v_ = nullptr, *lltop_ = nullptr, *state_ = nullptr, *counter_ = nullptr;
    obj_template_t *big_ = nullptr, *huge_ = nullptr;
};

// A refusal can still carry a target. When the walk reaches the node and only the verdict on it
// fails, as for /top/list, the node is reported; when a step or a predicate fails, the target is
// null. A null message means that nothing may be logged.
struct WalkCase {
    const char *expr;
    status_t res;
    const char *target;  // name of the target object; nullptr: none
    const char *message;
};

TEST_F(PathWalk, LeafrefTargetsAndRefusals) {
    // The left side of a predicate must be a key leaf of the list, given once; the right side must
    // lead to a leaf other than the leafref itself. Not all keys are needed: [k1 = current()/../k]
    // alone reaches v, although the list has two keys. ../../../name climbs from ref to top, then
    // to root, and finds nothing above it, so the message names root.
    const WalkCase cases[] = {
        {"../name", NO_ERR, "name", nullptr},
        {"/top/name", NO_ERR, "name", nullptr},
        {"/ex:top/ex:name", NO_ERR, "name", nullptr},
        {"/top/list[k1 = current()/../k]/v", NO_ERR, "v", nullptr},
        {"/top/list[k1 = current()/../k][k2 = current()/../name]/ex:v", NO_ERR, "v", nullptr},
        {"../list[k1 = current()/../k]/v", NO_ERR, "v", nullptr},
        {"/top/list[k1 = current()/../ref]/v", ERR_DEFINITION_LOOP_DETECTED, nullptr,
         "path target 'ref' is set to the target object"},
        {"/top/list[k1 = current()/../list]/v", ERR_WRONG_DATA_TYPE, nullptr,
         "path target found is list 'list'"},
        {"/top/list[leaf = current()/../k]/v", ERR_INVALID_VALUE, nullptr,
         "leaf 'leaf' is not a list key in XPath expression for object 'list'"},
        {"/top/list[k1 = current()/../k][k1 = current()/../name]/v", ERR_EXTRA_PARAMETER, nullptr,
         "key 'k1' already specified in XPath expression for object 'list'"},
        {"/top/list[ll = current()/../k]/v", ERR_WRONG_DATA_TYPE, nullptr,
         "path predicate found is leaf-list 'll'"},
        {"/top/list", ERR_INVALID_VALUE, "list", "invalid path target list 'list'"},
        {"/top/ref", ERR_DEFINITION_LOOP_DETECTED, "ref", "path target 'ref' is set to the target object"},
        {"/top/state/counter", ERR_OBJECT_NOT_CONFIG, "counter",
         "XPath target 'counter' for leafref 'ref' must be a config object"},
        {"/top/nope", ERR_DEFINITION_NOT_FOUND, nullptr, "XPath node 'ex:nope' not found in parent 'ex:top'"},
        {"/nope", ERR_DEFINITION_NOT_FOUND, nullptr, "XPath node 'ex:nope' not found\n  xpath: /nope"},
        {"../../../name", ERR_DEFINITION_NOT_FOUND, nullptr, "parent not found for object 'root'"},
        {"name", ERR_DEFINITION_NOT_FOUND, nullptr, "XPath node 'ex:name' not found"},
        {"/zz:top", ERR_UNDEFINED_PREFIX, nullptr, "module for prefix 'zz' not found"},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_WARN);
        const Outcome out = walk(c.expr, XP_SRC_LEAFREF, ref_, false, true);
        EXPECT_EQ(out.res, c.res);
        // S turns a null name into "<null>", so a case without a target expects that text.
        EXPECT_EQ(S(out.target ? obj_get_name(out.target) : nullptr), c.target ? c.target : "<null>");
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
            EXPECT_TRUE(log.contains("error(" + std::to_string(c.res) + ")")) << log.text();
        } else {
            EXPECT_TRUE(log.text().empty()) << log.text();
        }
    }
}

// The configuration rule applies when the leafref is constrained and is itself configuration.
// loose_ fails the first condition and sref, placed under state_, the second, so both may point at
// counter.
TEST_F(PathWalk, StateTargetIsFineWithoutRequireInstanceOrFromState) {
    EXPECT_EQ(walk("/top/state/counter", XP_SRC_LEAFREF, loose_).res, NO_ERR);
    obj_template_t *stateref = schema_.leaf("sref", state_, QMX_BT_LEAFREF);
    typ_own_simple(stateref->def.leaf->typdef)->constrained = true;
    const Outcome out = walk("../counter", XP_SRC_LEAFREF, stateref);
    EXPECT_EQ(out.res, NO_ERR);
    EXPECT_EQ(out.target, counter_);
}

TEST_F(PathWalk, KeyReferencingItselfWarnsAndGoesOn) {
    LogCapture log(LOG_DEBUG_WARN);
    // The predicate compares k1 with k1 of the same list, reached through current(). That is
    // reported as a self-reference, but the walk still goes on to v.
    const Outcome out = walk("/top/list[k1 = current()/../list/k1]/v", XP_SRC_LEAFREF, ref_, false, true);
    EXPECT_EQ(out.res, NO_ERR);
    EXPECT_EQ(out.target, v_);
    EXPECT_TRUE(log.contains("Warning: path target 'k1' is set to reference itself")) << log.text();
    EXPECT_TRUE(log.contains("warning(1057)")) << log.text();
    // Raised to an error it is logged as one; the walk still succeeds.
    ASSERT_EQ(qmx_turn_up_warning(WARN_SELF_REFERENCING_XPATH_EXPRESSION), NO_ERR);
    LogCapture up(LOG_DEBUG_WARN);
    EXPECT_EQ(walk("/top/list[k1 = current()/../list/k1]/v", XP_SRC_LEAFREF, ref_, false, true).res, NO_ERR);
    EXPECT_TRUE(up.contains("Error: path target 'k1' is set to reference itself")) << up.text();
    // The warning settings are global. They are cleared here before the same warning is turned
    // off, and again at the end so that later tests start with the defaults.
    qmx_clean_warning_lists();
    ASSERT_EQ(qmx_turn_off_warning(WARN_SELF_REFERENCING_XPATH_EXPRESSION), NO_ERR);
    LogCapture off(LOG_DEBUG_WARN);
    EXPECT_EQ(walk("/top/list[k1 = current()/../list/k1]/v", XP_SRC_LEAFREF, ref_, false, true).res, NO_ERR);
    EXPECT_TRUE(off.text().empty()) << off.text();
    qmx_clean_warning_lists();
}

struct InstanceCase {
    xpath_source_t source;
    const char *expr;
    bool lenient;
    status_t res;
    const char *target;
};

TEST_F(PathWalk, InstanceIdentifiersFromTheRoot) {
    // An instance identifier must give each key of a list once, in any order, while the schema
    // form may leave some or all of them out but still may not repeat one. With lenient set,
    // unquoted numbers pass as key values, and a predicate on the non-key leaf is still refused,
    // only with another status. key1 and key33 lie 32 apart, so marks kept in 32 bits would take
    // them for the same key and report a duplicate that is not there.
    const InstanceCase cases[] = {
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][k2=\"b\"]/leaf", false, NO_ERR, "leaf"},
        {XP_SRC_INSTANCEID, "/ex:top/ex:list[ex:k2='b'][ex:k1='a']", false, NO_ERR, "list"},
        {XP_SRC_INSTANCEID, "/top/list/leaf", false, ERR_EXPECTED_KEY_LEAF_IN_LIST, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1='a']/leaf", false, ERR_MISSING_INDEX_COMPONENT, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][k2='b'][leaf='c']/leaf", false, ERR_INVALID_VALUE, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][k2='b'][leaf='c']/leaf", true,
         ERR_EXTRA_VALUE_INSTANCE_S_FOUND, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1=1][k2=2]/leaf", true, NO_ERR, "leaf"},
        {XP_SRC_INSTANCEID, "/top/ll-top[.='x']", false, NO_ERR, "ll-top"},
        {XP_SRC_INSTANCEID, "/top/ll-top[.='x'][.='y']", false, ERR_EXTRA_PARAMETER, nullptr},
        // a leaf-list step names one entry: by its value, or (state data only) its position
        {XP_SRC_INSTANCEID, "/top/ll-top", false, ERR_INVALID_VALUE, nullptr},
        {XP_SRC_INSTANCEID, "/top/ll-top[1]", false, ERR_INVALID_VALUE, nullptr},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/ll-top", false, NO_ERR, "ll-top"},
        {XP_SRC_INSTANCEID, "/top/list[.='x']", false, ERR_INVALID_VALUE, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][ll='x']/leaf", false, ERR_WRONG_INDEX_TYPE, nullptr},
        {XP_SRC_INSTANCEID, "/top/list[k1='a'][ll='x']/leaf", true, ERR_WRONG_INDEX_TYPE, nullptr},
        // a keyed list entry is named by its keys, never by its position
        {XP_SRC_INSTANCEID, "/top/list[2]/leaf", false, ERR_INVALID_VALUE, nullptr},
        {XP_SRC_INSTANCEID, "/top/name[x='1']", false, ERR_DEFINITION_NOT_FOUND, nullptr},
        {XP_SRC_INSTANCEID, "/top/state[counter='1']", false, ERR_EXTRA_VALUE_INSTANCE_S_FOUND, nullptr},
        {XP_SRC_INSTANCEID, "/top/state/counter", false, NO_ERR, "counter"},
        {XP_SRC_SCHEMA_INSTANCEID, "/", false, NO_ERR, "root"},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/list/leaf", false, NO_ERR, "leaf"},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/list[k1='a']/leaf", false, NO_ERR, "leaf"},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/big[key1='a'][key33='b']", false, NO_ERR, "big"},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/big[key33='a'][key1='b'][key2='c'][key40='d']", false, NO_ERR,
         "big"},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/big[key1='a'][key1='b']", false, ERR_EXTRA_PARAMETER, nullptr},
        {XP_SRC_SCHEMA_INSTANCEID, "/top/big[key33='a'][key33='b']", false, ERR_EXTRA_PARAMETER, nullptr},
    };
    for (const InstanceCase &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = walk(c.expr, c.source, root_, c.lenient);
        EXPECT_EQ(out.res, c.res);
        // Refusals are judged by their status alone; the target they leave is not checked here.
        if (c.res == NO_ERR) {
            EXPECT_EQ(S(out.target ? obj_get_name(out.target) : nullptr), c.target);
        }
    }
}

TEST_F(PathWalk, FortyKeysAllGivenInAnyOrder) {
    std::string expr = "/top/big";
    // Counts down, so the keys come in reverse of the list's order: the text begins with
    // [key40='40'] and ends with [key1='1'].
    for (int i = 40; i >= 1; --i) {
        expr += "[key" + std::to_string(i) + "='" + std::to_string(i) + "']";
    }
    EXPECT_EQ(walk(expr.c_str(), XP_SRC_INSTANCEID, root_).res, NO_ERR);
    // One short is missing a key, one repeated instead of the last is a duplicate.
    std::string shortexpr = expr.substr(0, expr.rfind('['));
    // The cut at the last '[' removes [key1='1'], so 39 of the 40 keys are left.
    EXPECT_EQ(walk(shortexpr.c_str(), XP_SRC_INSTANCEID, root_).res, ERR_MISSING_INDEX_COMPONENT);
    // There are 40 predicates again, but key40 is there twice and key1 not at all. The duplicate
    // is what gets reported, not the missing key.
    EXPECT_EQ(walk((shortexpr + "[key40='x']").c_str(), XP_SRC_INSTANCEID, root_).res, ERR_EXTRA_PARAMETER);
}

TEST_F(PathWalk, BeyondSixtyFourKeysOnlyTheFirstAreMarked) {
    LogCapture log(LOG_DEBUG_WARN);
    // key70 is given twice, which is refused for a key among the first 64. Keys beyond those have
    // no mark, so the repeat goes unnoticed and the walk succeeds with a warning that says so.
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/huge[key1='a'][key70='b'][key70='c']"), nullptr);
    ASSERT_EQ(xpath_yang_parse_path(nullptr, nullptr, XP_SRC_SCHEMA_INSTANCEID, pcb), NO_ERR);
    obj_template_t *target = nullptr;
    EXPECT_EQ(xpath_yang_validate_path(nullptr, root_, pcb, true, &target, true, false), NO_ERR);
    EXPECT_EQ(target, huge_);
    EXPECT_TRUE(log.contains("Warning: Only first 64 keys in list 'huge' can be checked in XPath expression"))
        << log.text();
    EXPECT_TRUE(log.contains("warning(1028)")) << log.text();
    xpath_free_pcb(pcb);
}

TEST_F(PathWalk, MessagesOfInstanceRefusals) {
    const struct {
        const char *expr;
        const char *message;
    } cases[] = {
        {"/top/list[k1='a']/leaf", "missing key components in XPath expression for list 'list'"},
        {"/top/list[k1='a'][ll='x']/leaf", "wrong index type 'll' for leaf-list 'list'"},
        {"/top/state[counter='1']", "extra key components in XPath expression for list 'state'"},
        {"/top/list/leaf", "error(383)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_ERROR);
        EXPECT_NE(walk(c.expr, XP_SRC_INSTANCEID, root_, false, true).res, NO_ERR);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    // Without logging nothing is printed.
    LogCapture quiet(LOG_DEBUG_ERROR);
    EXPECT_EQ(walk("/top/list[k1='a']/leaf", XP_SRC_INSTANCEID, root_).res, ERR_MISSING_INDEX_COMPONENT);
    EXPECT_TRUE(quiet.text().empty()) << quiet.text();
}

TEST_F(PathWalk, ParseFailureIsReportedOnceAndArgumentsChecked) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/list[k1=a]"), nullptr);
    EXPECT_EQ(xpath_yang_parse_path_full(nullptr, nullptr, XP_SRC_INSTANCEID, pcb, false, false, nullptr),
              ERR_WRONG_TOKEN_TYPE);
    obj_template_t *target = reinterpret_cast<obj_template_t *>(1);
    // The parse has already returned its error, so validating the same block adds none: the result
    // is NO_ERR with a null target. A caller must therefore look at the parse status or the
    // target, not at this result alone.
    EXPECT_EQ(xpath_yang_validate_path(nullptr, root_, pcb, false, &target, true, false), NO_ERR);
    EXPECT_EQ(target, nullptr);
    LogCapture log(LOG_DEBUG_ERROR);
    // Arguments are checked before the failed parse is considered: the same block that passed
    // above is refused once the object or the target pointer is missing.
    EXPECT_EQ(xpath_yang_validate_path(nullptr, nullptr, pcb, false, &target, true, false),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(xpath_yang_validate_path_simple(nullptr, root_, pcb, false, nullptr), ERR_MISSING_PARAMETER);
    xpath_free_pcb(pcb);
    // A text the tokenizer refused leaves no chain: still nothing more to report.
    xpath_pcb_t *untokenized = xpath_new_pcb(X("/top/'"), nullptr);
    EXPECT_NE(
        xpath_yang_parse_path_full(nullptr, nullptr, XP_SRC_INSTANCEID, untokenized, false, false, nullptr),
        NO_ERR);
    EXPECT_EQ(untokenized->tokens, nullptr);
    EXPECT_EQ(xpath_yang_validate_path(nullptr, root_, untokenized, false, &target, true, false), NO_ERR);
    xpath_free_pcb(untokenized);
    xpath_pcb_t *bare = xpath_new_pcb(X("/top"), nullptr);
    // This block was never parsed, so there is no earlier failure that was already reported, and
    // the walk has to return an error of its own.
    EXPECT_EQ(xpath_yang_validate_path_ex(nullptr, root_, bare, false, &target, false, false, nullptr),
              ERR_OPERATION_FAILED);
    xpath_free_pcb(bare);
}

// A walk keeps its state in the block's evaluation record: one it made goes when it ends, one
// the block had stays. Refused, the record fails the walk before the block changes.
TEST_F(PathWalk, WalksKeepNoRecordTheyMade) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("../list[k1 = current()/../k]/v"), nullptr);
    // Makes the very next allocation fail, which is the one for the evaluation record. The parse
    // must then leave tokens, source and status as they were, so that the same block can be parsed
    // again below.
    qmx_mem_fail_after(0);
    EXPECT_EQ(xpath_yang_parse_path_full(nullptr, mod_, XP_SRC_LEAFREF, pcb, false, false, nullptr),
              ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(pcb->tokens, nullptr);
    EXPECT_EQ(pcb->source, XP_SRC_NONE);
    EXPECT_EQ(pcb->parse_status, NO_ERR);
    ASSERT_EQ(xpath_yang_parse_path(nullptr, mod_, XP_SRC_LEAFREF, pcb), NO_ERR);
    EXPECT_EQ(pcb->eval, nullptr);

    obj_template_t *target = reinterpret_cast<obj_template_t *>(1);
    qmx_mem_fail_after(0);
    EXPECT_EQ(xpath_yang_validate_path(mod_, ref_, pcb, false, &target, false, false), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    // The marker is gone although the walk never started: target is cleared on this failure too,
    // while the block keeps its own fields.
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(pcb->target_obj, nullptr);
    EXPECT_EQ(pcb->validate_status, NO_ERR);
    ASSERT_EQ(xpath_yang_validate_path(mod_, ref_, pcb, false, &target, false, false), NO_ERR);
    EXPECT_EQ(target, v_);
    EXPECT_EQ(pcb->target_obj, v_);
    EXPECT_EQ(pcb->eval, nullptr);

    // The block now has a record before the walk begins. The walk uses that one and leaves it in
    // place with its last state readable, and it is released together with the block.
    xpath_eval_t *kept = xpath_make_eval(pcb);
    ASSERT_EQ(xpath_yang_validate_path(mod_, ref_, pcb, false, &target, false, false), NO_ERR);
    EXPECT_EQ(pcb->eval, kept);
    EXPECT_EQ(kept->cur_slot, XP_CUR_TARGET);
    xpath_free_pcb(pcb);
}

TEST_F(PathWalk, TokensKeepTheNamespaceTheWalkFound) {
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/list[k1='a'][k2='b']/leaf"), nullptr);
    ASSERT_EQ(xpath_yang_parse_path(nullptr, nullptr, XP_SRC_INSTANCEID, pcb), NO_ERR);
    obj_template_t *target = nullptr;
    ASSERT_EQ(xpath_yang_validate_path(nullptr, root_, pcb, false, &target, true, false), NO_ERR);
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        // The expression has no prefixes, so these ids cannot come from the text. The walk has to
        // fill them in from the objects it matched, and the key names inside the predicates are
        // included.
        if (tk->typ == TK_TT_TSTRING) {
            EXPECT_EQ(tk->nsid, mod_->nsid) << S(tk->val);
        }
    }
    xpath_free_pcb(pcb);
}

// Instance identifiers from XML input: prefixes in scope at the reader's node.
class XmlPath : public PathWalk {
protected:
    XmlPath() {
        static const char doc[] = "<data xmlns:p=\"urn:ex\" xmlns:q=\"urn:other\"><v>x</v></data>";
        reader_ = xmlReaderForMemory(doc, sizeof(doc) - 1, nullptr, nullptr, 0);
        EXPECT_NE(reader_, nullptr);
        // The first read lands on data and the second on v, which has no declarations of its own
        // and inherits p and q from its parent.
        EXPECT_EQ(xmlTextReaderRead(reader_), 1);
        EXPECT_EQ(xmlTextReaderRead(reader_), 1);  // <v>
        xmlns_id_t id = 0;
        // This namespace is registered without a module. Its prefix resolves, but no object can be
        // found under it, so /q:top fails as an unknown definition and not as an unknown
        // namespace.
        EXPECT_EQ(xmlns_register_ns(X("urn:other"), X("q"), X("other"), nullptr, &id), NO_ERR);
    }
    ~XmlPath() override { xmlFreeTextReader(reader_); }

    Outcome xmlpath(const char *expr, xmlTextReaderPtr reader, obj_template_t *holder, bool log = false) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        obj_template_t *target = reinterpret_cast<obj_template_t *>(1);
        const status_t res = xpath_yang_validate_xmlpath(reader, pcb, holder, log, &target);
        // The reader is only lent for the call. A block that kept it would hold a dangling pointer
        // once the reader is freed.
        EXPECT_EQ(xpath_ext_of(pcb)->reader, nullptr);
        xpath_free_pcb(pcb);
        return {res, target};
    }

    xmlTextReaderPtr reader_ = nullptr;
};

TEST_F(XmlPath, PrefixesFromTheReaderOrTheRegistry) {
    obj_template_t *holder = schema_.leaf("iid", top_, QMX_BT_INSTANCE_ID);
    const struct {
        const char *expr;
        // Says whether the reader is passed. Without it prefixes are looked up in the registry,
        // which knows ex; p is declared only in the document and needs the reader.
        bool reader;
        status_t res;
        obj_template_t *target;
    } cases[] = {
        {"/p:top/p:list[p:k1='a'][p:k2='b']/p:leaf", true, NO_ERR, leaf_},
        {"/ex:top/ex:name", false, NO_ERR, name_},
        {"/top/ll-top[.='x']", true, NO_ERR, lltop_},
        {"/p:top/p:list/p:leaf", true, ERR_EXPECTED_KEY_LEAF_IN_LIST, nullptr},
        {"/q:top", true, ERR_DEFINITION_NOT_FOUND, nullptr},  // a namespace no module has
        {"/z:top", true, ERR_RPC_UNKNOWN_NAMESPACE, nullptr},
        {"/p:top/p:name extra", true, ERR_INVALID_TOKEN, nullptr},
        {"top/name", true, ERR_WRONG_TOKEN_TYPE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        const Outcome out = xmlpath(c.expr, c.reader ? reader_ : nullptr, holder);
        EXPECT_EQ(out.res, c.res);
        if (c.res == NO_ERR) {
            EXPECT_EQ(out.target, c.target);
        }
    }
    LogCapture log(LOG_DEBUG_ERROR);
    EXPECT_EQ(xmlpath("/z:top", reader_, holder, true).res, ERR_RPC_UNKNOWN_NAMESPACE);
    EXPECT_TRUE(log.contains("unknown XML prefix 'z'")) << log.text();
    LogCapture bad(LOG_DEBUG_ERROR);
    EXPECT_NE(xmlpath("/p:top/'", reader_, holder, true).res, NO_ERR);
    EXPECT_TRUE(bad.contains("Invalid path string '/p:top/''")) << bad.text();
}

TEST_F(XmlPath, KeyExpressions) {
    // These are predicates without the path in front, so the list they belong to is passed along.
    // Each of its keys must be there once, in any order, with nothing after the last predicate. A
    // null list leaves only the syntax to check.
    const struct {
        const char *expr;
        obj_template_t *list;
        status_t res;
    } cases[] = {
        {"[p:k1='a'][p:k2='b']", list_, NO_ERR},
        {"[k2='b'][k1='a']", list_, NO_ERR},
        {"[k1='a']", list_, ERR_MISSING_INDEX_COMPONENT},
        {"[k1='a'][k1='b']", list_, ERR_EXTRA_PARAMETER},
        {"[leaf='a'][k1='a'][k2='b']", list_, ERR_INVALID_VALUE},
        {"[anything='a']", nullptr, NO_ERR},  // syntax only
        {"[anything=a]", nullptr, ERR_WRONG_TOKEN_TYPE},
        {"/p:top", list_, ERR_INVALID_VALUE},
        {"[k1='a'][k2='b']/leaf", list_, ERR_INVALID_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        LogCapture log(LOG_DEBUG_ERROR);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.expr), nullptr);
        EXPECT_EQ(xpath_yang_validate_xml_keyexpr(reader_, pcb, c.list, true), c.res);
        // Three cases share this status, but the message is looked for only where the text does
        // not start with a predicate.
        if (c.res == ERR_INVALID_VALUE && c.expr[0] != '[') {
            EXPECT_TRUE(log.contains(std::string("wrong token in key-expr '") + c.expr + "'")) << log.text();
        }
        xpath_free_pcb(pcb);
    }
    EXPECT_EQ(xpath_yang_validate_xml_keyexpr(nullptr, nullptr, list_, false), ERR_MISSING_PARAMETER);
}

}  // namespace
