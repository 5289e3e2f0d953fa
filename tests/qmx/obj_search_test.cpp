// Name-to-object lookups: the queue search with its switches, the retry sequences of the
// name-match modes, the module search over submodules, the string forms, and the mapping of
// incoming XML elements to their schema objects.

#include "obj_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup_test_builders.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_test_builders.h"
#include "qmx.h"
#include "qmx_appinfo.h"
#include "support/test_util.h"
#include "xmlns.h"

using lookup_build::CurrentModules;
using lookup_build::Includes;
using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::X;

namespace {

// The retry sequences report their verdict through the status.
struct Found {
    obj_template_t *obj;
    status_t res;
};

// The module name is passed as null, so the outcome depends on the name, the mode and the two
// switches alone.
Found child_ex(obj_template_t *parent, const char *name, qmx_name_match_t mode, boolean alt = false,
               boolean dataonly = false) {
    // Seeded with a failure, so a lookup that forgets to write its status cannot pass for a
    // success.
    status_t res = ERR_OPERATION_FAILED;
    obj_template_t *obj = obj_find_child_ex(parent, nullptr, X(name), mode, alt, dataonly, &res);
    return {obj, res};
}

Found top_ex(qmx_module_t *mod, const char *name, qmx_name_match_t mode, boolean alt = false,
             boolean dataonly = false) {
    status_t res = ERR_OPERATION_FAILED;
    obj_template_t *obj = obj_find_template_top_ex(mod, nullptr, X(name), mode, alt, dataonly, &res);
    return {obj, res};
}

// ---- choices and cases

class ChoiceTree : public ::testing::Test {
protected:
    // Builds top with two children, the leaf a and the choice c. The choice holds case k, and k
    // holds leaf b, so b is two schema levels below a but at the same level in the data.
    void SetUp() override {
        mod = s.module("m");
        parent = s.make(OBJ_KIND_CONTAINER, "top", nullptr, mod);
        a = s.leaf("a", parent);
        choice = s.make(OBJ_KIND_CHOICE, "c", parent);
        cas = s.make(OBJ_KIND_CASE, "k", choice);
        b = s.leaf("b", cas);
    }
    Schema s;
    qmx_module_t *mod = nullptr;
    obj_template_t *parent = nullptr, *a = nullptr, *choice = nullptr, *cas = nullptr, *b = nullptr;
};

TEST_F(ChoiceTree, ChildLookupLooksThroughChoicesAndCases) {
    EXPECT_EQ(obj_find_child(parent, nullptr, X("a")), a);
    EXPECT_EQ(obj_find_child(parent, nullptr, X("b")), b);
    // The module filter must still match at the end of the descent: b is reached through c and k
    // and belongs to "m", while "other" rejects the same node.
    EXPECT_EQ(obj_find_child(parent, X("m"), X("b")), b);
    EXPECT_EQ(obj_find_child(parent, X("other"), X("b")), nullptr);
    // Without a get2 callback a choice or case is never the answer of a deep search.
    EXPECT_EQ(obj_find_child(parent, nullptr, X("c")), nullptr);
    EXPECT_EQ(obj_find_child(parent, nullptr, X("k")), nullptr);
    // The form that starts from a queue instead of a parent gives the same answer: the choice is
    // looked through and not returned.
    EXPECT_EQ(obj_find_template_test(obj_get_datadefQ(parent), nullptr, X("c")), nullptr);
}

TEST_F(ChoiceTree, ShallowLookupsReturnTheChoiceItself) {
    // This variant returns a choice by its own name and still looks inside it, which is how b is
    // found on the next line.
    EXPECT_EQ(obj_find_child_choice_case(parent, nullptr, X("c")), choice);
    EXPECT_EQ(obj_find_child_choice_case(parent, nullptr, X("b")), b);
    EXPECT_EQ(obj_find_template(obj_get_datadefQ(parent), nullptr, X("c")), choice);
    // A case met in the queue is matched by its name; the cases of a choice are only searched
    // through.
    EXPECT_EQ(obj_find_template_con(obj_get_datadefQ(parent), nullptr, X("k")), nullptr);
    // The same name succeeds here because k is now an entry of the searched queue. From the
    // parent's queue it lay one level down, inside c.
    EXPECT_EQ(obj_find_template_con(obj_get_datadefQ(choice), nullptr, X("k")), cas);
    // The plain scan does not descend.
    EXPECT_EQ(obj_find_schema_template(obj_get_datadefQ(parent), nullptr, X("b")), nullptr);
    // The filter is given by module name: "m" accepts the choice and "x" rejects it, although the
    // name matches both times.
    EXPECT_EQ(obj_find_schema_template(obj_get_datadefQ(parent), X("m"), X("c")), choice);
    EXPECT_EQ(obj_find_schema_template(obj_get_datadefQ(parent), X("x"), X("c")), nullptr);
}

TEST_F(ChoiceTree, NamespaceFilterDoesNotApplyInsideCases) {
    // The ids are set by hand so that the filter has known values to compare: 0 on the parent, 7
    // on its two direct children.
    parent->nsid = 0;
    a->nsid = 7;
    choice->nsid = 7;
    EXPECT_EQ(obj_find_child_fast(parent, 7, X("a")), a);
    EXPECT_EQ(obj_find_child_fast(parent, 8, X("a")), nullptr);
    // Neither a nor the choice carries id 8, yet b is returned, so a mismatch on the choice must
    // not stop the descent into its cases.
    EXPECT_EQ(obj_find_child_fast(parent, 8, X("b")), b);
    // With 0 asked for, and 0 on the parent, a is found although its own id is 7.
    EXPECT_EQ(obj_find_child_fast(parent, 0, X("a")), a);
}

TEST_F(ChoiceTree, DefaultCaseIsMatchedWithoutRegardToCase) {
    obj_template_t *alpha = s.make(OBJ_KIND_CASE, "Alpha", choice);
    // The default differs from the case name "Alpha" in one letter's case, so an exact comparison
    // would miss it.
    choice->def.choic->defval = obj_build::dup("alpha");
    EXPECT_EQ(obj_get_default_case(choice), alpha);
    // Asking an object that is not a choice gives null, so the kind has to be tested before the
    // choice definition is read.
    EXPECT_EQ(obj_get_default_case(a), nullptr);
}

// ---- name-match modes

TEST(ObjFindChildEx, PartialStepsCountMatchesInsideChoices) {
    // "ab" is a prefix of two leaves, abc directly under the parent and abd inside a case. Both
    // have to be counted for the ambiguity to show.
    Schema s;
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *abc = s.leaf("abc", parent);
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", parent);
    obj_template_t *abd = s.leaf("abd", s.make(OBJ_KIND_CASE, "k", choice));

    // In the rows below, "ab" matches two leaves: the "one" modes refuse with a null object, the
    // "first" modes take abc as the earlier one, and the exact modes find no leaf of that name.
    // "abd" fits a single leaf and succeeds under "one".
    struct Case {
        qmx_name_match_t mode;
        const char *name;
        obj_template_t *obj;
        status_t res;
    } cases[] = {
        {QMX_MATCH_ONE, "ab", nullptr, ERR_MULTIPLE_MATCHES_FOUND},
        {QMX_MATCH_ONE_NOCASE, "AB", nullptr, ERR_MULTIPLE_MATCHES_FOUND},
        {QMX_MATCH_FIRST, "ab", abc, NO_ERR},
        {QMX_MATCH_FIRST_NOCASE, "AB", abc, NO_ERR},
        {static_cast<qmx_name_match_t>(9), "ab", abc, NO_ERR},  // read as "first"
        {QMX_MATCH_ONE, "abd", abd, NO_ERR},
        {QMX_MATCH_EXACT, "ab", nullptr, ERR_DEFINITION_NOT_FOUND},
        {QMX_MATCH_EXACT_NOCASE, "ab", nullptr, ERR_DEFINITION_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        Found f = child_ex(parent, c.name, c.mode);
        EXPECT_EQ(f.obj, c.obj);
        EXPECT_EQ(f.res, c.res);
    }
    uint32_t count = 0;
    // Two bytes of "abx" are used, so the prefix is "ab". The first match is returned, and the
    // count goes on to include the leaf inside the choice.
    EXPECT_EQ(obj_match_child_str(parent, nullptr, X("abx"), 2, &count), abc);
    EXPECT_EQ(count, 2u);
}

TEST(ObjFindChildEx, CaseInsensitiveStepsComeAfterTheExactOne) {
    Schema s;
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *upper = s.leaf("Name", parent);
    s.leaf("other", parent);
    Found exact = child_ex(parent, "name", QMX_MATCH_EXACT);
    EXPECT_EQ(exact.obj, nullptr);
    EXPECT_EQ(exact.res, ERR_DEFINITION_NOT_FOUND);
    Found nocase = child_ex(parent, "name", QMX_MATCH_EXACT_NOCASE);
    // "name" and "Name" differ in case, so the exact step fails and the following step, which
    // ignores case, supplies the answer.
    EXPECT_EQ(nocase.obj, upper);
    EXPECT_EQ(nocase.res, NO_ERR);
    // No leaf is called "NA" in any case, so this falls through to the prefix step, where "Name"
    // fits and "other" does not.
    Found prefix = child_ex(parent, "NA", QMX_MATCH_ONE_NOCASE);
    EXPECT_EQ(prefix.obj, upper);
    EXPECT_EQ(prefix.res, NO_ERR);
    // A case-sensitive exact hit wins even when a nocase one would be ambiguous.
    obj_template_t *lower = s.leaf("name", parent);
    // Ignoring case, "name" now fits both leaves. The exact step runs first and ends the sequence,
    // so no ambiguity is reported.
    EXPECT_EQ(child_ex(parent, "name", QMX_MATCH_ONE_NOCASE).obj, lower);
}

TEST(ObjFindChildEx, AlternateNames) {
    Schema s;
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *x = s.leaf("x", parent);
    obj_template_t *y = s.leaf("y", parent);
    s.leaf("beta", parent);  // no alt-name: invisible to the alternate-name steps
    // Alternate names are read from an object's appinfo queue. One entry has the prefix "twx" and
    // the other has none, and the lookups below find both.
    Schema::usage(obj_make_appinfoQ(x), "twx", "alt-name", "alpha1");
    Schema::usage(obj_make_appinfoQ(y), nullptr, "alt-name", "ALPHA2");

    EXPECT_EQ(child_ex(parent, "alpha1", QMX_MATCH_EXACT, true).obj, x);
    // The same name with the switch off finds nothing, which shows that the hit above came from
    // the alternate name.
    EXPECT_EQ(child_ex(parent, "alpha1", QMX_MATCH_EXACT, false).obj, nullptr);
    // "Alpha2" equals the stored "ALPHA2" once case is ignored, so the whole alternate name
    // matches and no prefix step is needed.
    EXPECT_EQ(child_ex(parent, "Alpha2", QMX_MATCH_EXACT_NOCASE, true).obj, y);
    // Only the last step (alternate names, partial, any case) matches, and it matches two.
    Found ambiguous = child_ex(parent, "Alp", QMX_MATCH_ONE_NOCASE, true);
    EXPECT_EQ(ambiguous.obj, nullptr);
    EXPECT_EQ(ambiguous.res, ERR_MULTIPLE_MATCHES_FOUND);
    // The two matches that were refused under "one" are acceptable here. The leaf x wins because
    // it was added before y.
    Found first = child_ex(parent, "Alp", QMX_MATCH_FIRST_NOCASE, true);
    EXPECT_EQ(first.obj, x);
    EXPECT_EQ(first.res, NO_ERR);
    // The names themselves are tried first.
    EXPECT_EQ(child_ex(parent, "y", QMX_MATCH_ONE, true).obj, y);
}

TEST(ObjFindChildEx, DataOnlySkipsWhatIsNotDatastoreData) {
    Schema s;
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top");
    // Four children that must drop out for different reasons: two by their kind, rpc and
    // notification, and two by a flag, abstract and CLI.
    s.make(OBJ_KIND_RPC, "r", parent);
    s.make(OBJ_KIND_NOTIF, "n", parent);
    s.make(OBJ_KIND_CONTAINER, "abs", parent)->flags |= OBJ_FL_ABSTRACT;
    s.make(OBJ_KIND_CONTAINER, "cli", parent)->flags |= OBJ_FL_CLI;
    obj_template_t *holder = s.make(OBJ_KIND_CONTAINER, "holder", parent);
    holder->flags |= OBJ_FL_CLI;
    obj_template_t *deep = s.leaf("deep", holder);
    s.leaf("plain", parent);
    for (const char *name : {"r", "n", "abs", "cli"}) {
        SCOPED_TRACE(name);
        // Finding the object with the switch off first proves that it exists, so the null that
        // follows is due to the data-only filter.
        EXPECT_NE(child_ex(parent, name, QMX_MATCH_EXACT).obj, nullptr);
        Found f = child_ex(parent, name, QMX_MATCH_FIRST, false, true);
        EXPECT_EQ(f.obj, nullptr);
        EXPECT_EQ(f.res, ERR_DEFINITION_NOT_FOUND);
    }
    // A prefix that would reach them finds the data node only.
    EXPECT_EQ(str(obj_get_name(child_ex(parent, "p", QMX_MATCH_ONE, false, true).obj)), "plain");
    // The leaf deep has no flag of its own. The CLI flag on its parent is enough to exclude it, so
    // the check has to look at ancestors too.
    EXPECT_EQ(child_ex(holder, "deep", QMX_MATCH_EXACT, false, true).obj, nullptr);
    EXPECT_EQ(child_ex(holder, "deep", QMX_MATCH_EXACT, false, false).obj, deep);
}

TEST(ObjFindChildEx, DisabledChildrenCountOnlyForLeafrefChecks) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top", nullptr, mod);
    obj_template_t *off = s.leaf("off", parent);
    off->flags |= OBJ_FL_DELETED;  // removed by a deviation: no longer enabled
    EXPECT_EQ(obj_find_child(parent, nullptr, X("off")), nullptr);
    // The leafref check form returns the same leaf that the ordinary lookup has just hidden, so
    // the two must not be exchanged for each other.
    EXPECT_EQ(obj_find_child_lrcheck(parent, nullptr, X("off")), off);
}

TEST(ObjFindChildEx, ParentWithoutChildrenGivesNoStatus) {
    Schema s;
    obj_template_t *leaf = s.leaf("l");
    Found f = child_ex(leaf, "x", QMX_MATCH_FIRST);
    EXPECT_EQ(f.obj, nullptr);
    // A null object comes back with NO_ERR, because a leaf has no children to search. Callers must
    // test the pointer and not rely on the status alone.
    EXPECT_EQ(f.res, NO_ERR);
    // The status pointer may be null on this path.
    EXPECT_EQ(obj_find_child_ex(leaf, nullptr, X("x"), QMX_MATCH_FIRST, false, false, nullptr), nullptr);
}

// ---- string forms

TEST(ObjFindChildStr, OnlyTheGivenBytesAreTheName) {
    Schema s;
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *name = s.leaf("name", parent);
    obj_template_t *nam = s.leaf("nam", parent);
    // This form compares whole names: the first 3 bytes spell "nam", so the leaf nam is returned
    // although name was added earlier.
    EXPECT_EQ(obj_find_child_str(parent, nullptr, X("namefoo"), 3), nam);
    EXPECT_EQ(obj_find_child_str(parent, nullptr, X("namefoo"), 4), name);
    // Five bytes give "namef", which is no child's name.
    EXPECT_EQ(obj_find_child_str(parent, nullptr, X("namefoo"), 5), nullptr);
    // A value that no lookup here would produce, so the check below shows that the count is
    // overwritten and not added to.
    uint32_t count = 99;
    // The match form compares prefixes. "nam" begins both leaves, so the count is 2 and the first
    // in the queue, name, is returned.
    EXPECT_EQ(obj_match_child_str(parent, nullptr, X("namefoo"), 3, &count), name);
    EXPECT_EQ(count, 2u);
    // With 4 bytes the prefix is "name", which the shorter leaf nam cannot match, so the count
    // drops to 1.
    EXPECT_EQ(obj_match_child_str(parent, nullptr, X("namefoo"), 4, &count), name);
    EXPECT_EQ(count, 1u);
    // Longer than any name may be: refused before anything is read or allocated.
    EXPECT_EQ(obj_find_child_str(parent, nullptr, X("n"), 0x8000000), nullptr);
    EXPECT_EQ(obj_match_child_str(parent, nullptr, X("n"), 0x8000000, &count), nullptr);
    // The previous call left the count at 1, so the refusal must clear it.
    EXPECT_EQ(count, 0u);
}

// ---- module top level

class TopLevel : public ::testing::Test {
protected:
    // Sets up a main module with two submodules. The submodule's leaf goes into sub2, so a search
    // from the main module has to pass the empty sub1 before it can succeed.
    void SetUp() override {
        main = s.module("main", "mp");
        sub1 = s.submodule(main, "sub1");
        sub2 = s.submodule(main, "sub2");
        incs.add(main, sub1, main);
        incs.add(main, sub2, main);
        in_main = s.leaf("in-main", nullptr, QMX_BT_STRING, main);
        in_sub = s.leaf("in-sub", nullptr, QMX_BT_STRING, sub2);
    }
    Schema s;
    // Members are destroyed in reverse order, so declaring this after the Schema makes the include
    // links go first.
    Includes incs;
    qmx_module_t *main = nullptr, *sub1 = nullptr, *sub2 = nullptr;
    obj_template_t *in_main = nullptr, *in_sub = nullptr;
};

TEST_F(TopLevel, SubmodulesAndMainModuleAreSearched) {
    EXPECT_EQ(obj_find_template_top(main, nullptr, X("in-sub")), in_sub);
    // The search also works upwards: starting in either submodule, it reaches the leaf defined in
    // the main module.
    EXPECT_EQ(obj_find_template_top(sub2, nullptr, X("in-main")), in_main);
    EXPECT_EQ(obj_find_template_top(sub1, nullptr, X("in-main")), in_main);
    // A submodule's objects carry the main module's name.
    EXPECT_EQ(obj_find_template_top(main, X("main"), X("in-sub")), in_sub);
    EXPECT_EQ(obj_find_template_top(main, X("other"), X("in-sub")), nullptr);
    Found none = top_ex(main, "nothing", QMX_MATCH_FIRST);
    EXPECT_EQ(none.obj, nullptr);
    EXPECT_EQ(none.res, ERR_DEFINITION_NOT_FOUND);
}

TEST_F(TopLevel, ModesAndAmbiguity) {
    // Gives the table below a third "in-" name. "in-" then fits in-main, in-two and in-sub, while
    // "in-t" and "IN-S" fit one leaf each. "in-" under "first" takes in_main, and QMX_MATCH_NONE
    // finds nothing even though the prefix would fit.
    obj_template_t *in2 = s.leaf("in-two", nullptr, QMX_BT_STRING, main);
    struct Case {
        const char *name;
        qmx_name_match_t mode;
        obj_template_t *obj;
        status_t res;
    } cases[] = {
        {"IN-MAIN", QMX_MATCH_EXACT, nullptr, ERR_DEFINITION_NOT_FOUND},
        {"IN-MAIN", QMX_MATCH_EXACT_NOCASE, in_main, NO_ERR},
        {"in-t", QMX_MATCH_ONE, in2, NO_ERR},
        {"in-", QMX_MATCH_ONE, nullptr, ERR_MULTIPLE_MATCHES_FOUND},
        {"IN-", QMX_MATCH_ONE_NOCASE, nullptr, ERR_MULTIPLE_MATCHES_FOUND},
        {"in-", QMX_MATCH_FIRST, in_main, NO_ERR},
        {"IN-S", QMX_MATCH_FIRST_NOCASE, in_sub, NO_ERR},
        {"in-", QMX_MATCH_NONE, nullptr, ERR_DEFINITION_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        Found f = top_ex(main, c.name, c.mode);
        EXPECT_EQ(f.obj, c.obj);
        EXPECT_EQ(f.res, c.res);
    }
}

TEST_F(TopLevel, AnAmbiguousNameIsNotHiddenByTheAlternateNameStep) {
    s.leaf("in-two", nullptr, QMX_BT_STRING, main);
    // The prefix step finds several matches, but no object has an alternate name, so the alternate
    // step finds none. The earlier ambiguity must outlive that miss and not turn into "not found".
    Found f = top_ex(main, "in-", QMX_MATCH_ONE, true);
    EXPECT_EQ(f.obj, nullptr);
    EXPECT_EQ(f.res, ERR_MULTIPLE_MATCHES_FOUND);
}

TEST_F(TopLevel, DataOnlyAtTheTop) {
    s.make(OBJ_KIND_RPC, "do-it", nullptr, main);
    s.make(OBJ_KIND_NOTIF, "event", nullptr, main);
    EXPECT_NE(top_ex(main, "do-it", QMX_MATCH_EXACT).obj, nullptr);
    // The rpc was found one line earlier with the switch off, so the null comes from the data-only
    // filter.
    EXPECT_EQ(top_ex(main, "do-it", QMX_MATCH_EXACT, false, true).obj, nullptr);
    EXPECT_EQ(top_ex(main, "event", QMX_MATCH_EXACT, false, true).obj, nullptr);
}

TEST_F(TopLevel, AllAndCallbackForms) {
    EXPECT_EQ(obj_find_template_all(main, nullptr, X("in-main")), in_main);
    EXPECT_EQ(obj_find_template_all(main, nullptr, X("nothing")), nullptr);
    // The first cookie carries the wanted name. The lambda captures nothing, so it converts to the
    // plain function pointer the lookup takes, and the second cookie goes unused.
    auto wants_sub = [](obj_template_t *obj, void *c1, void *) {
        return static_cast<boolean>(str(obj_get_name(obj)) == static_cast<const char *>(c1));
    };
    // The cookie parameter is not const, hence the cast. The callback reads the string and does
    // not write to it.
    EXPECT_EQ(obj_find_template_callback(main, const_cast<char *>("in-main"), wants_sub, nullptr), in_main);
    EXPECT_EQ(obj_find_template_callback(main, const_cast<char *>("none"), wants_sub, nullptr), nullptr);
}

// ---- small lookups

TEST(ObjSearchSmall, RpcInputOutputAndKeys) {
    Schema s;
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "r");
    obj_template_t *in = s.rpcio(rpc, "input");
    // The output node exists but gets no children, unlike the input, which receives p. The two
    // checks below therefore test for content and not for the presence of the node.
    s.rpcio(rpc, "output");
    s.leaf("p", in);
    EXPECT_TRUE(obj_rpc_has_input(rpc));
    EXPECT_FALSE(obj_rpc_has_output(rpc));

    obj_template_t *list = s.make(OBJ_KIND_LIST, "l");
    obj_template_t *k = s.leaf("k", list);
    Schema::key(list, k);
    // An assertion that ends the test is needed here because the next line dereferences the
    // result.
    ASSERT_NE(obj_get_key_by_name(list, X("k")), nullptr);
    EXPECT_EQ(obj_get_key_by_name(list, X("k"))->keyobj, k);
    EXPECT_EQ(obj_get_key_by_name(list, X("x")), nullptr);
    // An rpc has no keys, so a kind other than a list gives null.
    EXPECT_EQ(obj_get_key_by_name(rpc, X("k")), nullptr);

    EXPECT_TRUE(obj_is_same_template(k, k));
    EXPECT_FALSE(obj_is_same_template(k, in));
}

TEST(ObjSearchSmall, MissingArgumentsAreInternalErrors) {
    Schema s;
    obj_template_t *c = s.make(OBJ_KIND_CONTAINER, "c");
    InternalErrors errs;
    EXPECT_EQ(obj_find_child(nullptr, nullptr, X("a")), nullptr);
    EXPECT_EQ(obj_find_child(c, nullptr, nullptr), nullptr);
    EXPECT_EQ(obj_find_template(nullptr, nullptr, X("a")), nullptr);
    EXPECT_EQ(obj_find_template_top(nullptr, nullptr, X("a")), nullptr);
    uint32_t count = 0;
    // The count is a required output: without it the call is an error, even though the parent and
    // the name are valid.
    EXPECT_EQ(obj_match_child_str(c, nullptr, X("a"), 1, nullptr), nullptr);
    EXPECT_EQ(obj_match_child_str(nullptr, nullptr, X("a"), 1, &count), nullptr);
    // Each of the six calls above reports once: two for obj_find_child, one each for the two
    // template searches and two for obj_match_child_str.
    EXPECT_EQ(errs.count(), 6u);
    EXPECT_TRUE(errs.names("obj_find_child"));
}

// ---- XML elements

class XmlChild : public ::testing::Test {
protected:
    // The namespace table must be initialised and given its fixed entries before the module's own
    // namespace can be registered. That registration stores the new id in mod->nsid, which the
    // tests pass to find.
    void SetUp() override {
        xmlns_init();
        ASSERT_EQ(xmlns_register_fixed(), NO_ERR);
        mod = s.module("events", "ev");
        ASSERT_EQ(xmlns_register_ns(X("urn:events"), X("ev"), X("events"), mod, &mod->nsid), NO_ERR);
        mods.add(mod);
        wrapper = s.make(OBJ_KIND_CONTAINER, "notification");
        // The wrapper is recognised by namespace as well as by name, so it gets the NETCONF
        // notification id by hand. It was built without a module.
        wrapper->nsid = xmlns_ncn_id();
        event_time = s.leaf("eventTime", wrapper);
        notif = s.make(OBJ_KIND_NOTIF, "link-down", nullptr, mod);
        top_leaf = s.leaf("counter", nullptr, QMX_BT_UINT32, mod);
        root = s.make(OBJ_KIND_CONTAINER, "config");
        // This flag, not the name "config", marks the object as the document root.
        root->flags |= OBJ_FL_ROOT;
    }
    // Runs before the fixture's members are destroyed, so the namespace table goes while the
    // module registered in it still exists.
    void TearDown() override { xmlns_cleanup(); }

    // Wraps the lookup for the tests. An id of 0 stands for an element whose namespace is not
    // known, and then the module name is null too. cur is the current child, which matters when
    // ordered is set.
    status_t find(obj_template_t *parent, xmlns_id_t nsid, const char *name, obj_template_t **result,
                  boolean ordered = false, obj_template_t *cur = nullptr) {
        // The tests do not look at this output, but the lookup refuses a null pointer for it.
        obj_template_t *curchild = nullptr;
        const xmlChar *modname = nsid ? xmlns_get_module(nsid) : nullptr;
        return obj_find_xml_child_qname(parent, cur, nsid, modname, X(name), ordered, nullptr, &curchild,
                                        result);
    }

    Schema s;
    CurrentModules mods;
    qmx_module_t *mod = nullptr;
    obj_template_t *wrapper = nullptr, *event_time = nullptr, *notif = nullptr, *top_leaf = nullptr,
                   *root = nullptr;
};

TEST_F(XmlChild, NotificationUnderTheWrapperWithoutANamespaceModule) {
    obj_template_t *found = nullptr;
    EXPECT_EQ(find(wrapper, 0, "link-down", &found), NO_ERR);
    EXPECT_EQ(found, notif);
    // With the namespace of its module as well.
    found = nullptr;
    // found was reset first, since a pointer left over from the call above would satisfy the next
    // check without a new hit.
    EXPECT_EQ(find(wrapper, mod->nsid, "link-down", &found), NO_ERR);
    EXPECT_EQ(found, notif);
    // The wrapper's own child, when no module has that name.
    EXPECT_EQ(find(wrapper, 0, "eventTime", &found), NO_ERR);
    EXPECT_EQ(found, event_time);
}

TEST_F(XmlChild, WrapperRefusesKindsThatCannotCarryAnEvent) {
    obj_template_t *found = nullptr;
    // The leaf counter does exist at the top of the module. It is refused because of its kind,
    // both here and with the namespace given.
    EXPECT_EQ(find(wrapper, 0, "counter", &found), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(find(wrapper, mod->nsid, "counter", &found), ERR_DEFINITION_NOT_FOUND);
    EXPECT_EQ(find(wrapper, 0, "unknown", &found), ERR_DEFINITION_NOT_FOUND);
    // None of the three failures may leave an object behind in the result.
    EXPECT_EQ(found, nullptr);
}

TEST_F(XmlChild, DocumentRootTakesDatastoreObjectsOnly) {
    obj_template_t *cli_holder = s.make(OBJ_KIND_CONTAINER, "cli-holder");
    cli_holder->flags |= OBJ_FL_CLI;
    obj_template_t *under_cli = s.make(OBJ_KIND_CONTAINER, "under-cli", nullptr, mod);
    // Just the parent pointer is set, so the container remains a top-level object of the module
    // while its ancestor carries the CLI flag. The name is therefore found and then rejected
    // through the ancestor.
    under_cli->parent = cli_holder;
    s.make(OBJ_KIND_CONTAINER, "abstract", nullptr, mod)->flags |= OBJ_FL_ABSTRACT;
    obj_template_t *found = nullptr;
    EXPECT_EQ(find(root, mod->nsid, "counter", &found), NO_ERR);
    EXPECT_EQ(found, top_leaf);
    EXPECT_EQ(find(root, 0, "counter", &found), NO_ERR);  // any module
    // Four different reasons to refuse: an abstract object, one below a CLI container, a
    // notification, and a name that does not exist.
    for (const char *name : {"abstract", "under-cli", "link-down", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find(root, mod->nsid, name, &found), ERR_DEFINITION_NOT_FOUND);
    }
}

TEST_F(XmlChild, ChildrenInAnyOrderAndInSchemaOrder) {
    obj_template_t *c = s.make(OBJ_KIND_CONTAINER, "c", nullptr, mod);
    obj_template_t *opt = s.leaf("opt", c);
    obj_template_t *req = s.leaf("req", c);
    // Both bits are set, one saying that the mandatory property was given and the other that it is
    // true.
    req->flags |= OBJ_FL_MANDSET | OBJ_FL_MANDATORY;
    obj_template_t *last = s.leaf("last", c);
    obj_template_t *found = nullptr;
    EXPECT_EQ(find(c, mod->nsid, "last", &found), NO_ERR);
    EXPECT_EQ(found, last);
    EXPECT_EQ(find(c, mod->nsid, "nope", &found), ERR_DEFINITION_NOT_FOUND);
    // In order: an optional node may be skipped, a mandatory one may not.
    EXPECT_EQ(find(c, mod->nsid, "req", &found, true, opt), NO_ERR);
    EXPECT_EQ(found, req);
    // From opt the way to last leads over req, which is mandatory and stops the search.
    EXPECT_EQ(find(c, mod->nsid, "last", &found, true, opt), ERR_DEFINITION_NOT_FOUND);
    // The mandatory node also stops the search when it is itself the current child.
    EXPECT_EQ(find(c, mod->nsid, "last", &found, true, req), ERR_DEFINITION_NOT_FOUND);
    // With no current child, the ordered search has nowhere to start and finds nothing, although
    // the unordered form needs none.
    EXPECT_EQ(find(c, mod->nsid, "req", &found, true, nullptr), ERR_DEFINITION_NOT_FOUND);
    // The stepping function used directly: it looks among the siblings after opt.
    EXPECT_EQ(find_next_child_qname(opt, mod->nsid, X("req")), req);
}

TEST_F(XmlChild, MissingArgumentsGive233) {
    obj_template_t *found = nullptr;
    obj_template_t *cur = nullptr;
    // The parent, the current-child output and the result output are left out in turn. Any one of
    // them being null gives ERR_MISSING_PARAMETER, while a null module name is accepted elsewhere
    // in these tests.
    EXPECT_EQ(obj_find_xml_child_qname(nullptr, nullptr, 0, nullptr, X("a"), false, nullptr, &cur, &found),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_find_xml_child_qname(wrapper, nullptr, 0, nullptr, X("a"), false, nullptr, nullptr, &found),
              ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_find_xml_child_qname(wrapper, nullptr, 0, nullptr, X("a"), false, nullptr, &cur, nullptr),
              ERR_MISSING_PARAMETER);
}

}  // namespace
