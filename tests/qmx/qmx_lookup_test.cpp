// Definition lookups over the registry: typedefs and groupings under the submodule rule,
// top-level objects over all modules, RPC matching and its error listing, the object walks
// into submodules, the cached per-module answers, and definitions of imported modules.

#include "qmx_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grp.h"
#include "log.h"
#include "lookup_test_builders.h"
#include "obj_access.h"
#include "obj_search.h"
#include "obj_test_builders.h"
#include "support/test_util.h"
#include "typ.h"
#include "yang_pcb.h"

using lookup_build::CurrentModules;
using lookup_build::Includes;
using obj_build::Schema;
using obj_build::str;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

std::vector<std::string> names_of(std::vector<obj_template_t *> objs) {
    std::vector<std::string> out;
    for (obj_template_t *obj : objs) {
        out.push_back(obj ? str(obj_get_name(obj)) : "<none>");
    }
    return out;
}

// ---- RPCs

class Rpcs : public ::testing::Test {
protected:
    // The tests depend on this order: get, get-config, get-schema and lock in m1, then get-data in
    // m2, with m1 added to the current modules before m2. Appending an RPC here changes the
    // counts, for example the 4 expected for the empty text.
    void SetUp() override {
        m1 = s.module("m1", "one");
        // The revision appears in the error listing as 'm1@2024-01-01'. m2 is left without one, so
        // its entries are listed as plain 'm2'.
        m1->version = obj_build::dup("2024-01-01");
        get = s.make(OBJ_KIND_RPC, "get", nullptr, m1);
        s.make(OBJ_KIND_RPC, "get-config", nullptr, m1);
        s.make(OBJ_KIND_RPC, "get-schema", nullptr, m1);
        s.make(OBJ_KIND_RPC, "lock", nullptr, m1);
        m2 = s.module("m2", "two");
        get_data = s.make(OBJ_KIND_RPC, "get-data", nullptr, m2);
        mods.add(m1);
        mods.add(m2);
    }
    Schema s;
    // Lookups that are given no module search the modules added here, in the order they were
    // added. Declared after s, so it is destroyed before the schema that made those modules.
    CurrentModules mods;
    qmx_module_t *m1 = nullptr, *m2 = nullptr;
    obj_template_t *get = nullptr, *get_data = nullptr;
};

// Matching is by prefix, and an exact name gets no preference in the count: "get" equals one RPC
// but also starts get-config and get-schema, which gives 3. The empty text is a prefix of every
// name, hence all 4 with the first one returned.
TEST_F(Rpcs, PartialNamesMatchInDefinitionOrder) {
    struct Case {
        const char *text;
        const char *first;
        uint32_t count;
    } cases[] = {{"get", "get", 3}, {"", "get", 4}, {"get-c", "get-config", 1}, {"x", nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no case expects, so the "x" case proves that a failed match writes 0
        // rather than leaving the count alone.
        uint32_t count = 99;
        obj_template_t *obj = qmx_match_rpc(m1, X(c.text), &count);
        EXPECT_EQ(obj ? str(obj_get_name(obj)) : "", c.first ? c.first : "");
        EXPECT_EQ(count, c.count);
    }
}

// The same count variable is reused without a reset, which shows that each call starts its sum
// afresh: it goes from 3 down to 1 and finally to 0.
TEST_F(Rpcs, AllModulesAddTheirCountsAndTheFirstModuleWins) {
    uint32_t count = 0;
    // The trailing dash rules out plain "get", so the first match in m1 is get-config.
    EXPECT_EQ(qmx_match_any_rpc(nullptr, X("get-"), &count), qmx_find_rpc(m1, X("get-config")));
    EXPECT_EQ(count, 3u);  // get-config, get-schema of m1 and get-data of m2
    EXPECT_EQ(qmx_match_any_rpc(nullptr, X("get-d"), &count), get_data);
    EXPECT_EQ(count, 1u);
    // Naming a module limits both the result and the count to it: "get" would match three more
    // RPCs in m1, but only get-data of m2 is counted.
    EXPECT_EQ(qmx_match_any_rpc(X("m2"), X("get"), &count), get_data);
    EXPECT_EQ(count, 1u);
    // An unknown module name is an ordinary miss, with a null result and a zero count, not the 1
    // left from the call before.
    EXPECT_EQ(qmx_match_any_rpc(X("absent"), X("get"), &count), nullptr);
    EXPECT_EQ(count, 0u);
    // This lookup takes the full name and no module, and goes on past m1, which has no such RPC.
    EXPECT_EQ(qmx_find_first_rpc(X("get-data")), get_data);
}

// The RPC of m2 is created first, yet the one of m1 is returned, so module order decides and not
// creation order. The count is 1 + 1 = 2: a non-null result alone does not mean the name was
// unique, and a caller has to look at the count as well.
TEST_F(Rpcs, TwoModulesWithOneMatchEach) {
    s.make(OBJ_KIND_RPC, "only-two", nullptr, m2);
    s.make(OBJ_KIND_RPC, "only-one", nullptr, m1);
    uint32_t count = 0;
    obj_template_t *obj = qmx_match_any_rpc(nullptr, X("only"), &count);
    EXPECT_EQ(str(obj_get_name(obj)), "only-one");
    EXPECT_EQ(count, 2u);
}

// The first flag chooses prefix matching, which also puts the word "partial" into the heading; the
// second one chooses whether the heading is written at all. The module can be given as a pointer,
// by name, or left out to list candidates from the current modules.
TEST_F(Rpcs, ErrorListingNamesTheCandidates) {
    LogCapture log(LOG_DEBUG_ERROR);
    qmx_match_rpc_error(m1, nullptr, X("get"), true, true);
    EXPECT_EQ(log.text(),
              "\nError: Ambiguous partial command name: 'get'"
              "\n    'one:get' from module 'm1@2024-01-01'"
              "\n    'one:get-config' from module 'm1@2024-01-01'"
              "\n    'one:get-schema' from module 'm1@2024-01-01'");
    // The capture collects text until it is cleared, and each check compares the whole of it.
    log.clear();
    // With prefix matching off, get-config and get-schema drop out and just the exact name is
    // listed; with the heading off, the output starts directly with the candidate line.
    qmx_match_rpc_error(nullptr, X("m1"), X("get"), false, false);
    EXPECT_EQ(log.text(), "\n    'one:get' from module 'm1@2024-01-01'");
    log.clear();
    // Once set, this prefix is printed in place of the "two" the module was created with.
    m2->xmlprefix = obj_build::dup("two1");
    qmx_match_rpc_error(nullptr, nullptr, X("get-data"), false, true);
    EXPECT_EQ(log.text(),
              "\nError: Ambiguous command name: 'get-data'"
              "\n    'two1:get-data' from module 'm2'");
}

// The answer takes two flag bits: one says that the question has been settled, the other holds the
// answer. Both are needed to tell "no RPCs" from "not known yet".
TEST_F(Rpcs, RpcAnswerIsCachedOnlyOnceParsed) {
    qmx_module_t *plain = s.module("plain");
    s.leaf("x", nullptr, QMX_BT_STRING, plain);
    EXPECT_FALSE(qmx_mod_has_rpcs(plain));
    // While the module is still being parsed it may gain RPCs, so a "no" must not be recorded.
    EXPECT_EQ(plain->flags & QMX_FL_HAS_RPCS_SET, 0u);
    plain->flags |= QMX_FL_PARSE_DONE;
    EXPECT_FALSE(qmx_mod_has_rpcs(plain));
    // Masking both bits and finding just the SET one means a settled "no".
    EXPECT_EQ(plain->flags & (QMX_FL_HAS_RPCS_SET | QMX_FL_HAS_RPCS), QMX_FL_HAS_RPCS_SET);
    // Added after the answer was cached. A fresh scan would find it, so the unchanged "no" below
    // can only come from the flags.
    s.make(OBJ_KIND_RPC, "late", nullptr, plain);
    EXPECT_FALSE(qmx_mod_has_rpcs(plain));  // the cached answer stands
}

// ---- per-module data answers

TEST(ModuleAnswers, FinishedModuleIsScannedOnce) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *cfg = s.make(OBJ_KIND_CONTAINER, "cfg", nullptr, mod);
    // The second argument asks for configuration data and the third for state data. A container
    // made without further flags counts as configuration.
    EXPECT_TRUE(qmx_mod_has_data_nodes(mod, true, false));
    EXPECT_EQ(mod->flags & QMX_FL_HAS_CONFIG_SET, 0u);  // still being parsed: nothing cached
    mod->flags |= QMX_FL_PARSE_DONE;
    EXPECT_TRUE(qmx_mod_has_data_nodes(mod, true, false));
    EXPECT_EQ(mod->flags & (QMX_FL_HAS_CONFIG | QMX_FL_HAS_CONFIG_SET),
              QMX_FL_HAS_CONFIG | QMX_FL_HAS_CONFIG_SET);
    // A second question is answered from the flag word: the walk would now find nothing.
    cfg->flags |= OBJ_FL_ABSTRACT;
    EXPECT_TRUE(qmx_mod_has_data_nodes(mod, true, false));
    // State data was never asked for, so it is scanned (and found absent).
    EXPECT_FALSE(qmx_mod_has_data_nodes(mod, false, true));
    // Configuration and state are cached in separate flag pairs, so settling one leaves the other
    // open until it is asked for.
    EXPECT_EQ(mod->flags & (QMX_FL_HAS_STATE | QMX_FL_HAS_STATE_SET), QMX_FL_HAS_STATE_SET);
    // Asking for both kinds means either will do: the cached "yes" for configuration is enough
    // although state is a settled "no".
    EXPECT_TRUE(qmx_mod_has_data_nodes(mod, true, true));
}

TEST(ModuleAnswers, EmptyQuestionAndStateData) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *state = s.make(OBJ_KIND_CONTAINER, "state", nullptr, mod);
    state->flags |= OBJ_FL_CONFSET;  // config false
    LogCapture log(LOG_DEBUG_DEBUG);
    // Asking for neither kind gives false and a log message, even though the module does hold a
    // data node.
    EXPECT_FALSE(qmx_mod_has_data_nodes(mod, false, false));
    EXPECT_TRUE(log.contains("\nqmx_mod_has_data_nodes got empty search request"));
    EXPECT_FALSE(qmx_mod_has_data_nodes(mod, true, false));
    EXPECT_TRUE(qmx_mod_has_data_nodes(mod, false, true));
    // The flag picks the kind: false returns the first state object, true the first configuration
    // object, which this module lacks.
    EXPECT_EQ(qmx_get_first_data_object_pick(mod, false), state);
    EXPECT_EQ(qmx_get_first_data_object_pick(mod, true), nullptr);
}

TEST(ModuleAnswers, DataOnlyInUncollapsedSubmodulesIsNotSeen) {
    Schema s;
    qmx_module_t *main = s.module("main");
    qmx_module_t *sub = s.submodule(main, "sub");
    Includes incs;
    incs.add(main, sub, main);
    s.make(OBJ_KIND_CONTAINER, "in-sub", nullptr, sub);
    // Both kinds are asked for, so the "no" cannot come from choosing the wrong one. The node
    // becomes visible through main once qmx_collapse_submod_defs has moved it there, as the
    // collapse test further down shows.
    EXPECT_FALSE(qmx_mod_has_data_nodes(main, true, true));
    EXPECT_EQ(qmx_get_first_data_object(main), nullptr);
    EXPECT_TRUE(qmx_mod_has_data_nodes(sub, true, true));
}

// ---- object walks

TEST(ObjectWalks, ForwardAndBackwardAcrossSubmodules) {
    Schema s;
    qmx_module_t *main = s.module("main");
    qmx_module_t *sub1 = s.submodule(main, "sub1");
    qmx_module_t *sub2 = s.submodule(main, "sub2");
    Includes incs;
    incs.add(main, sub1, main);
    incs.add(main, sub2, main);
    obj_template_t *a = s.make(OBJ_KIND_CONTAINER, "a", nullptr, main);
    s.make(OBJ_KIND_AUGMENT, nullptr, nullptr, main);
    // Command line objects are left out of the walk in both directions; this name is in neither
    // expected list.
    s.make(OBJ_KIND_CONTAINER, "hidden-cli", nullptr, main)->flags |= OBJ_FL_CLI;
    s.make(OBJ_KIND_CONTAINER, "b", nullptr, main);
    s.make(OBJ_KIND_CONTAINER, "c", nullptr, sub1);
    s.make(OBJ_KIND_CONTAINER, "d", nullptr, sub2);
    obj_template_t *e = s.make(OBJ_KIND_CONTAINER, "e", nullptr, sub2);

    std::vector<obj_template_t *> forward;
    // The walk passes main at each step, even when obj lives in a submodule. That is what lets it
    // go on from c in sub1 to d in sub2; passing the submodule instead would end the walk there.
    for (obj_template_t *obj = qmx_get_first_object(main); obj; obj = qmx_get_next_object(main, obj)) {
        forward.push_back(obj);
    }
    // Inside its own queue an augment is a step; the submodules follow in include order.
    EXPECT_EQ(names_of(forward), (std::vector<std::string>{"a", "augment", "b", "c", "d", "e"}));

    std::vector<obj_template_t *> backward;
    // Going backward is not the mirror image of going forward. Main's own queue still comes first,
    // from its end (b, augment, a), and then the submodules from the last to the first (e, d, c).
    for (obj_template_t *obj = qmx_get_last_object(main, false); obj;
         obj = qmx_get_prev_object(main, obj, false)) {
        backward.push_back(obj);
        // Six objects are expected, so a walk that never reaches its end fails the comparison
        // below instead of hanging the test.
        if (backward.size() > 10) {
            break;
        }
    }
    EXPECT_EQ(names_of(backward), (std::vector<std::string>{"b", "augment", "a", "e", "d", "c"}));
    // a is the first object of main, so the step before it leaves main's queue for the last object
    // of the last submodule.
    EXPECT_EQ(qmx_get_prev_object(main, a, false), e);
    // A submodule's walk stays inside it.
    EXPECT_EQ(qmx_get_next_object(sub2, e), nullptr);
}

TEST(ObjectWalks, ForAllObjectsVisitsChildrenUntilStopped) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top", nullptr, mod);
    s.leaf("x", top);
    s.leaf("y", top);
    s.make(OBJ_KIND_CONTAINER, "second", nullptr, mod);
    std::vector<std::string> seen;
    // The walk goes depth first: a container is reported before its children, and its children
    // before its next sibling.
    qmx_for_all_objects(
        mod,
        [](qmx_module_t *, obj_template_t *obj, void *c1, void *) {
            auto *out = static_cast<std::vector<std::string> *>(c1);
            out->push_back(str(obj_get_name(obj)));
            // A false return ends the whole walk, not just the current branch. After the third
            // push the size is 3, 3 < 3 is false, and "second" is never visited.
            return static_cast<boolean>(out->size() < 3);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"top", "x", "y"}));
}

// ---- typedefs and groupings

TEST(TypedefScope, Yang10SubmoduleSeesMainButNotAnUnincludedSibling) {
    // The last argument of qmx_find_type lifts the include rule: with true, a YANG 1.0 submodule
    // finds the typedef of a sibling it does not include. With false it sees its main module's
    // definitions but not the sibling's.
    Schema s;
    qmx_module_t *main = s.module("main", "m", 1);
    qmx_module_t *sub1 = s.submodule(main, "sub1");
    qmx_module_t *sub2 = s.submodule(main, "sub2");
    Includes incs;
    incs.add(main, sub1, main);
    incs.add(main, sub2, main);
    typ_template_t *main_t = Schema::typedef_in(&main->typeQ, "main-t");
    typ_template_t *sib_t = Schema::typedef_in(&sub2->typeQ, "sib-t");
    EXPECT_EQ(qmx_find_type(sub1, X("main-t"), false), main_t);
    EXPECT_EQ(qmx_find_type(sub1, X("sib-t"), false), nullptr);
    EXPECT_EQ(qmx_find_type(sub1, X("sib-t"), true), sib_t);
    EXPECT_EQ(qmx_find_type(main, X("sib-t"), false), sib_t);  // main includes sub2
    sub1->langver = 2;                                         // YANG 1.1: every submodule is visible
    EXPECT_EQ(qmx_find_type(sub1, X("sib-t"), false), sib_t);
    grp_template_t *g = Schema::grouping("g", &sub2->groupingQ, sub2);
    EXPECT_EQ(qmx_find_grouping(main, X("g"), false), g);
    // The name counts as taken although the typedef sits in a submodule, since a main module and
    // its submodules share their definition names.
    EXPECT_TRUE(qmx_is_duplicate(main, X("sib-t")));
    EXPECT_FALSE(qmx_is_duplicate(main, X("other")));
    // The duplicate check covers objects as well as typedefs: "other" was free just above and is
    // taken once an RPC has that name.
    s.make(OBJ_KIND_RPC, "other", nullptr, main);
    EXPECT_TRUE(qmx_is_duplicate(main, X("other")));
}

// ---- objects over all modules

TEST(AllModules, FindAndMatchInModuleOrder) {
    Schema s;
    qmx_module_t *nc = s.module("riro-vazaduv", "nc");
    qmx_module_t *m2 = s.module("s2", "two");
    obj_template_t *ncobj = s.make(OBJ_KIND_CONTAINER, "filter-spec", nullptr, nc);
    obj_template_t *m2obj = s.make(OBJ_KIND_CONTAINER, "filter", nullptr, m2);
    obj_template_t *m2other = s.make(OBJ_KIND_CONTAINER, "fiber", nullptr, m2);
    CurrentModules mods;  // in name order, as a registry queue is
    mods.add(nc);
    mods.add(m2);
    // This lookup needs the full name, so it passes over filter-spec in the first module and
    // returns the object of s2.
    EXPECT_EQ(qmx_find_any_object(X("filter")), m2obj);
    // Starts as an error, so the NO_ERR check proves that a successful match writes the status.
    status_t res = ERR_OPERATION_FAILED;
    // The netconf module's name stands for the library's own copy of it.
    EXPECT_EQ(qmx_match_any_object_ex(X("ietf-netconf"), X("filter-s"), true, QMX_MATCH_ONE, false, &res),
              ncobj);
    EXPECT_EQ(res, NO_ERR);
    // The first module with a match wins, although s2 would match too.
    EXPECT_EQ(qmx_match_any_object(X("fil"), QMX_MATCH_ONE, false, &res), ncobj);
    EXPECT_EQ(qmx_match_any_object_ex(nullptr, X("fib"), true, QMX_MATCH_ONE, false, &res), m2other);
    // Both filter and fiber start with "fi". QMX_MATCH_ONE refuses to choose, returns null and
    // gives the reason in res, so null alone does not mean that nothing matched.
    EXPECT_EQ(qmx_match_any_object_ex(X("s2"), X("fi"), true, QMX_MATCH_ONE, false, &res), nullptr);
    EXPECT_EQ(res, ERR_MULTIPLE_MATCHES_FOUND);
    // Ambiguity inside the first module ends the search before s2 is asked.
    s.make(OBJ_KIND_CONTAINER, "fixed", nullptr, nc);
    EXPECT_EQ(qmx_match_any_object(X("fi"), QMX_MATCH_ONE, false, &res), nullptr);
    EXPECT_EQ(res, ERR_MULTIPLE_MATCHES_FOUND);
    // The same ambiguous text succeeds in this mode, which takes the earliest definition:
    // filter-spec was made before fixed.
    EXPECT_EQ(qmx_match_any_object(X("fi"), QMX_MATCH_FIRST, false, &res), ncobj);
}

// ---- imported definitions

TEST(ModQualImport, DefinitionsOfARegisteredImport) {
    Schema s;
    qmx_module_t *imported = s.module("types", "t");
    grp_template_t *grp = Schema::grouping("address", &imported->groupingQ, imported);
    typ_template_t *typ = Schema::typedef_in(&imported->typeQ, "port");
    obj_template_t *obj = s.make(OBJ_KIND_CONTAINER, "box", nullptr, imported);
    CurrentModules mods;
    mods.add(imported);
    qmx_module_t *user = s.module("user", "u");
    qmx_import_t *import = qmx_new_import();
    import->module = obj_build::dup("types");
    import->prefix = obj_build::dup("t");
    // From here on the import belongs to the queue of the user module, so this test does not free
    // it.
    dlq_enque(&import->qhdr, &user->importQ);

    // The kind goes both ways: on entry it says what to look for, on return what was found. After
    // a miss it keeps the value it came in with.
    uint32_t kind = QMX_DEFKIND_GROUPING;
    EXPECT_EQ(qmx_locate_modqual_import(nullptr, import, X("address"), &kind), grp);
    EXPECT_EQ(import->mod, imported);  // remembered from now on
    struct Case {
        const char *name;
        // QMX_DEFKIND_ANY tries the kinds in turn. A specific kind does not fall back on the
        // others: "address" asked for as a typedef is a miss, although a grouping has that name.
        uint32_t kind_in;
        void *found;
        uint32_t kind_out;
    } cases[] = {
        {"port", QMX_DEFKIND_TYPEDEF, typ, QMX_DEFKIND_TYPEDEF},
        {"port", QMX_DEFKIND_ANY, typ, QMX_DEFKIND_TYPEDEF},
        {"address", QMX_DEFKIND_ANY, grp, QMX_DEFKIND_GROUPING},
        {"box", QMX_DEFKIND_ANY, obj, QMX_DEFKIND_OBJECT},
        {"box", QMX_DEFKIND_OBJECT, obj, QMX_DEFKIND_OBJECT},
        {"address", QMX_DEFKIND_TYPEDEF, nullptr, QMX_DEFKIND_TYPEDEF},
        {"none", QMX_DEFKIND_ANY, nullptr, QMX_DEFKIND_ANY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind_in));
        // Set again for each case, because the previous call may have replaced ANY with the kind
        // it found.
        kind = c.kind_in;
        EXPECT_EQ(qmx_locate_modqual_import(nullptr, import, X(c.name), &kind), c.found);
        EXPECT_EQ(kind, c.kind_out);
    }
    import->res = ERR_OPERATION_FAILED;  // an import that failed to resolve is never used
    kind = QMX_DEFKIND_GROUPING;
    // The imported module is registered and was remembered by the earlier lookups, but the error
    // status in the import takes precedence.
    EXPECT_EQ(qmx_locate_modqual_import(nullptr, import, X("address"), &kind), nullptr);
}

TEST(ModQualImport, NotLoadedGivesNone) {
    Schema s;
    // This import is not put into any module's queue, so the test keeps it and has to free it at
    // the end.
    qmx_import_t *import = qmx_new_import();
    import->module = obj_build::dup("nowhere");
    uint32_t kind = QMX_DEFKIND_TYPEDEF;
    // The module search is asked and finds no such file.
    EXPECT_EQ(qmx_locate_modqual_import(nullptr, import, X("x"), &kind), nullptr);
    // A failed search leaves no module behind in the import.
    EXPECT_EQ(import->mod, nullptr);
    // A deviation pass does not even search.
    yang_pcb_t *pcb = yang_new_pcb();
    pcb->deviationmode = true;
    EXPECT_EQ(qmx_locate_modqual_import(pcb, import, X("x"), &kind), nullptr);
    yang_free_pcb(pcb);
    qmx_free_import(import);
}

// ---- revision counts and importers

TEST(Registry, RevisionCountsAndImporters) {
    Schema s;
    // Two revisions under one name, the newer one registered first. The import below names the
    // module without a revision.
    qmx_module_t *newer = s.module("m", "m");
    newer->version = obj_build::dup("2024-02-02");
    qmx_module_t *older = s.module("m", "m");
    older->version = obj_build::dup("2020-01-01");
    qmx_module_t *user = s.module("user", "u");
    qmx_import_t *import = qmx_new_import();
    import->module = obj_build::dup("m");
    dlq_enque(&import->qhdr, &user->importQ);
    CurrentModules mods;
    mods.add(newer);
    mods.add(older, false);
    mods.add(user);
    dlq_hdr_t result;
    dlq_createSQue(&result);
    // Besides returning the number, the call fills the queue with one record per revision, in
    // registry order.
    EXPECT_EQ(qmx_mod_revision_count(&result, X("m")), 2u);
    std::vector<std::string> versions;
    // The records belong to the caller. Draining the queue here frees each of them, and the node
    // is read before its record goes.
    while (qmx_backptr_t *ptr = dlq_dequeRec<qmx_backptr_t>(&result)) {
        // The node is an untyped pointer; in these records it leads to the revision text.
        versions.push_back(str(static_cast<const xmlChar *>(ptr->node)));
        qmx_free_backptr(ptr);
    }
    EXPECT_EQ(versions, (std::vector<std::string>{"2024-02-02", "2020-01-01"}));
    // Finding an importer has a side effect: the import statement that matched is marked as used,
    // which the next check looks at.
    EXPECT_EQ(qmx_find_first_importer(X("m")), user);
    EXPECT_TRUE(import->used);
    // The search resumes after the module passed in, so a loop over importers hands each result
    // back until it gets null.
    EXPECT_EQ(qmx_find_next_importer(X("m"), user), nullptr);
}

}  // namespace

namespace {

// ---- augments of other modules' data

class Augments : public ::testing::Test {
protected:
    // Sets up by hand the state after an augment has been applied: the augment statement stays in
    // aug and points to its target, while the added leaf sits among the target's children in base.
    // The leaf's mod field is what tells it apart from own.
    void SetUp() override {
        base = s.module("base", "b");
        aug = s.module("aug", "a");
        target = s.make(OBJ_KIND_CONTAINER, "target", nullptr, base);
        own = s.leaf("own", target);
        augment = s.make(OBJ_KIND_AUGMENT, nullptr, nullptr, aug);
        augment->def.augment->targobj = target;
        added = s.leaf("added", target);
        added->mod = aug;  // expanded into the target by the augmenting module
    }
    Schema s;
    qmx_module_t *base = nullptr, *aug = nullptr;
    obj_template_t *target = nullptr, *own = nullptr, *augment = nullptr, *added = nullptr;
};

// The question belongs to the module that holds the augment statement, not to the one being
// extended: aug answers yes for configuration, while base, which has no augments, answers no to
// both kinds.
TEST_F(Augments, AnswersFollowTheTargetAndAreCachedOnceParsed) {
    EXPECT_TRUE(qmx_mod_has_augment_data_nodes(aug, true, false));
    EXPECT_FALSE(qmx_mod_has_augment_data_nodes(aug, false, true));
    EXPECT_FALSE(qmx_mod_has_augment_data_nodes(base, true, true));
    // Three questions have been answered by now, but parsing was not marked as done, so none of
    // them was recorded.
    EXPECT_EQ(aug->flags & (QMX_FL_AUG_CONFIG_SET | QMX_FL_AUG_STATE_SET), 0u);
    aug->flags |= QMX_FL_PARSE_DONE;
    EXPECT_FALSE(qmx_mod_has_augment_data_nodes(aug, false, true));
    EXPECT_TRUE(qmx_mod_has_augment_data_nodes(aug, true, false));
    // Configuration shows both of its bits, a settled yes; state shows just the SET bit, a settled
    // no.
    EXPECT_EQ(
        aug->flags & (QMX_FL_AUG_CONFIG | QMX_FL_AUG_CONFIG_SET | QMX_FL_AUG_STATE | QMX_FL_AUG_STATE_SET),
        QMX_FL_AUG_CONFIG | QMX_FL_AUG_CONFIG_SET | QMX_FL_AUG_STATE_SET);
}

// The walk starts with the target object itself and then covers all of its children, including
// those that aug did not add. A callback that cares about the origin has to compare the object's
// mod.
TEST_F(Augments, ExternalAugmentWalkAndRemoval) {
    std::vector<std::string> seen;
    qmx_for_all_ext_augments(
        aug,
        [](qmx_module_t *, obj_template_t *obj, void *c1, void *) {
            static_cast<std::vector<std::string> *>(c1)->push_back(str(obj_get_name(obj)));
            return static_cast<boolean>(true);
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"target", "own", "added"}));

    // Removal goes by the owning module, so the target keeps its own leaf. The check that follows
    // searches by name rather than using the added pointer, whose object has been removed.
    qmx_remove_augment_data_nodes(aug);
    EXPECT_EQ(obj_find_child(target, nullptr, X("added")), nullptr);
    EXPECT_EQ(obj_find_child(target, nullptr, X("own")), own);
}

TEST_F(Augments, NothingToRemoveIsKnownFromTheCache) {
    qmx_module_t *plain = s.module("plain");
    // Both SET bits without their answer bits mean that the module is known to augment nothing, so
    // the removal logs a message and skips the walk.
    plain->flags |= QMX_FL_PARSE_DONE | QMX_FL_AUG_CONFIG_SET | QMX_FL_AUG_STATE_SET;
    LogCapture log(LOG_DEBUG_DEBUG2);
    qmx_remove_augment_data_nodes(plain);
    EXPECT_EQ(log.text(), "\nSkipping remove augments for module 'plain'");
}

// ---- maintenance

TEST(ModuleMaintenance, CollapseMovesSubmoduleDefinitions) {
    Schema s;
    qmx_module_t *main = s.module("main");
    qmx_module_t *sub = s.submodule(main, "sub");
    Includes incs;
    incs.add(main, sub, main);
    s.leaf("main-leaf", nullptr, QMX_BT_STRING, main);
    s.leaf("sub-leaf", nullptr, QMX_BT_STRING, sub);
    typ_template_t *typ = Schema::typedef_in(&sub->typeQ, "sub-t");
    grp_template_t *grp = Schema::grouping("sub-g", &sub->groupingQ, sub);
    LogCapture log(LOG_DEBUG_DEBUG2);
    // The records are moved, not copied: the typedef and grouping found in main afterwards are the
    // same pointers, and the submodule's queues are left empty.
    qmx_collapse_submod_defs(main);
    EXPECT_TRUE(log.contains("\nMoving definitions from submod 'sub' to 'main'"));
    EXPECT_TRUE(dlq_isEmpty(&sub->datadefQ));
    EXPECT_TRUE(dlq_isEmpty(&sub->typeQ));
    EXPECT_EQ(dlq_firstRec<typ_template_t>(&main->typeQ), typ);
    EXPECT_EQ(dlq_firstRec<grp_template_t>(&main->groupingQ), grp);
    std::vector<obj_template_t *> objs;
    for (auto *obj = dlq_firstRec<obj_template_t>(&main->datadefQ); obj; obj = dlq_nextRec(obj)) {
        objs.push_back(obj);
    }
    // Moved objects go behind the ones main already had, so existing definitions keep their
    // position.
    EXPECT_EQ(names_of(objs), (std::vector<std::string>{"main-leaf", "sub-leaf"}));
    // The data that was hidden in the submodule is now the main module's.
    EXPECT_TRUE(qmx_mod_has_data_nodes(main, true, true));
}

TEST(ModuleMaintenance, DataObjectsAreNumberedAndFoundAcrossModules) {
    Schema s;
    qmx_module_t *m1 = s.module("m1");
    qmx_module_t *m2 = s.module("m2");
    obj_template_t *c1 = s.make(OBJ_KIND_CONTAINER, "c", nullptr, m1);
    obj_template_t *x = s.leaf("x", c1);
    obj_template_t *y = s.leaf("y", c1);
    obj_template_t *c2 = s.make(OBJ_KIND_CONTAINER, "c", nullptr, m2);
    CurrentModules mods;
    mods.add(m1);
    mods.add(m2);
    // Children are numbered from 1 in definition order: x gets 1 and y gets 2.
    qmx_number_mod_data_objects(m1);
    EXPECT_EQ(x->data_objnum, 1);
    EXPECT_EQ(y->data_objnum, 2);
    // c1 is the last data object of m1, so the search carries on with the next registered module.
    // From c2 there is none left and the result is null.
    EXPECT_EQ(qmx_find_next_data_object(m1, c1), c2);
    EXPECT_EQ(qmx_find_next_data_object(m2, c2), nullptr);
    // Both modules have an object named "c", but namespace id 0 belongs to neither, so the name
    // alone is not enough.
    EXPECT_EQ(qmx_find_object_nsid(0, X("c")), nullptr);
}

}  // namespace
