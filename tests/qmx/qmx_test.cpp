/*
 * Runs the module registry through its public calls: adding, finding and removing modules,
 * namespaces and prefixes, imports, identities, deviations and callbacks. Most tests build modules
 * with the small helpers, add them, then compare lookups with the order of the main queue, which
 * is sorted by name and, within a name, newest revision first. The registry is process-wide state,
 * so the fixture sets it up before each test and tears it down afterwards. Modules it accepted are
 * freed by its cleanup, while refused or never added ones must be freed by the test. An allocation
 * balance and a log capture accompany each fixture test.
 */
#include "qmx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"
#include "tree_common.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

using tesk_test::S;
using tesk_test::X;

// Counts overlapping matches too, because the search goes on one character after each hit: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) {
        n++;
    }
    return n;
}

// Null stays null, so an optional argument of make_mod leaves its field unset instead of turning
// it into an empty string.
xmlChar *dup(const char *s) {
    return s ? xml_strdup(X(s)) : nullptr;
}

// The module holds its own copies of the strings, and the caller owns the module until a registry
// call accepts it. After a refusal the caller still has to free it.
qmx_module_t *make_mod(const char *name, const char *rev = nullptr, const char *prefix = nullptr,
                       const char *ns = nullptr) {
    qmx_module_t *mod = qmx_new_module();
    mod->name = dup(name);
    mod->version = dup(rev);
    mod->prefix = dup(prefix);
    mod->ns = dup(ns);
    mod->ismod = true;
    return mod;
}

// Takes the pointer by reference to null the field as well; otherwise freeing the module later
// would free the same string again.
void free_str_for_test(xmlChar *&s) {
    qmx_mem_free(s);
    s = nullptr;
}

// Only the name of the main module is stored here. The link to it comes from attach_submod, which
// must run before anything that looks up the main module.
qmx_module_t *make_submod(const char *name, const char *belongs) {
    qmx_module_t *sub = make_mod(name);
    sub->ismod = false;
    sub->belongs = dup(belongs);
    return sub;
}

// Hangs a submodule off the main module's all-includes queue; the node owns it.
void attach_submod(qmx_module_t *main, qmx_module_t *sub, qmx_module_t *parent) {
    // The node shares the submodule's name string. The parent given is the including module, which
    // need not be the main one, while the node always goes onto the queue of the main module.
    auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
    node->name = sub->name;
    node->submod = sub;
    node->mod = parent;
    sub->parent = parent;
    dlq_enque(&node->qhdr, &main->allincQ);
}

// Records the include by name only. The pointer to the submodule stays empty until a lookup
// resolves it.
void add_include(qmx_module_t *mod, const char *subname) {
    qmx_include_t *inc = qmx_new_include();
    inc->submodule = dup(subname);
    dlq_enque(&inc->qhdr, &mod->includeQ);
}

qmx_identity_t *add_identity(qmx_module_t *mod, const char *name) {
    qmx_identity_t *id = qmx_new_identity();
    id->name = dup(name);
    // The name is shared with the module, not copied, so the identity must not outlive it. For a
    // submodule this yields the name of the main module, hence attach_submod has to come first.
    id->modname = qmx_get_modname(mod);
    dlq_enque(&id->qhdr, &mod->identityQ);
    return id;
}

// Links both directions: an entry in the derived identity's base queue, and a back link from the
// base to it. Walks from a base use the back links, so one without the other would leave the graph
// half connected.
void add_base(qmx_identity_t *id, qmx_identity_t *base) {
    qmx_identity_base_t *b = qmx_new_identity_base();
    b->name = dup(reinterpret_cast<const char *>(base->name));
    b->identity = base;
    dlq_enque(&b->qhdr, &id->baseQ);
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(qmx_add_derived_identity(base, id), NO_ERR);
}

// Renders the main queue as text such as "m@2021-01-01*", older revisions included. The star marks
// the default revision, and a module without a revision appears as "m@<null>".
std::vector<std::string> registry_order() {
    std::vector<std::string> out;
    for (auto *m = reinterpret_cast<qmx_module_t *>(dlq_headNode(qmx_get_main_modQ())); m;
         m = qmx_get_next_module_all(m)) {
        out.push_back(S(m->name) + "@" + S(m->version) + (m->defaultrev ? "*" : ""));
    }
    return out;
}

class Registry : public ::testing::Test {
protected:
    // The definition registry comes up before the namespaces, and TearDown releases in the
    // opposite order. The current queue is reset because a test may have pointed it at a queue on
    // its own stack.
    void SetUp() override {
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
    }
    void TearDown() override {
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
    }
    const std::string &logged() const { return log_.text(); }

    // Members are destroyed in reverse order of declaration, so being first makes this the last to
    // go, after log_.
    tesk_test::AllocBalance balance_;  // checked after TearDown has freed the registry
    tesk_test::LogCapture log_{LOG_DEBUG_INFO};
};

// ------------------------------------------------------------------ revisions

TEST_F(Registry, NewestRevisionFirstAndFoundByRevision) {
    // The older revision goes in first, so the newer one has to be placed ahead of it and take
    // over the default mark.
    ASSERT_EQ(qmx_add_to_registry(make_mod("m", "2020-01-01")), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(make_mod("m", "2021-01-01")), NO_ERR);
    EXPECT_EQ(registry_order(), (std::vector<std::string>{"m@2021-01-01*", "m@2020-01-01"}));

    qmx_module_t *dflt = qmx_find_module(X("m"), nullptr);
    ASSERT_NE(dflt, nullptr);
    EXPECT_EQ(S(dflt->version), "2021-01-01");
    qmx_module_t *old = qmx_find_module(X("m"), X("2020-01-01"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(S(old->version), "2020-01-01");
    // One missing revision is newer than both loaded ones and the next is older than both, so the
    // search is tried past either end of the run.
    EXPECT_EQ(qmx_find_module(X("m"), X("2022-01-01")), nullptr);
    EXPECT_EQ(qmx_find_module(X("m"), X("2019-06-01")), nullptr);
    EXPECT_EQ(qmx_find_module(X("other"), nullptr), nullptr);
    // Iteration sees only default revisions.
    qmx_module_t *n = make_mod("n");
    ASSERT_EQ(qmx_add_to_registry(n), NO_ERR);
    // The old revision of "m" lies between these two in the queue, and stepping from dflt to n in
    // either direction must skip it.
    EXPECT_EQ(qmx_get_first_module(), dflt);
    EXPECT_EQ(qmx_get_next_module(dflt), n);
    EXPECT_EQ(qmx_get_prev_module(n), dflt);
    EXPECT_EQ(qmx_get_next_module(n), nullptr);
    EXPECT_EQ(qmx_get_prev_module(dflt), nullptr);
}

TEST_F(Registry, AnyInsertionOrderGivesNewestFirstWithOneMark) {
    std::array<const char *, 3> revs{"2019-01-01", "2020-01-01", "2021-01-01"};
    // Sorting and next_permutation both compare the pointers here, not the text. Starting from the
    // lowest order is what makes the loop pass through all six permutations before it ends;
    // without the sort some could be missed.
    std::sort(revs.begin(), revs.end());
    do {
        // Neighbours by name must not disturb the order within a name.
        ASSERT_EQ(qmx_add_to_registry(make_mod("z")), NO_ERR);
        for (const char *rev : revs) {
            ASSERT_EQ(qmx_add_to_registry(make_mod("m", rev)), NO_ERR);
        }
        ASSERT_EQ(qmx_add_to_registry(make_mod("a")), NO_ERR);
        EXPECT_EQ(registry_order(), (std::vector<std::string>{"a@<null>*", "m@2021-01-01*", "m@2020-01-01",
                                                              "m@2019-01-01", "z@<null>*"}))
            << revs[0] << " " << revs[1] << " " << revs[2];
        for (const char *rev : revs) {
            qmx_module_t *mod = qmx_find_module(X("m"), X(rev));
            ASSERT_NE(mod, nullptr) << rev;
            EXPECT_EQ(S(mod->version), rev);
        }
        // Empties the registry before the next permutation, otherwise the modules of this round
        // would show up as duplicates in the next.
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
    } while (std::next_permutation(revs.begin(), revs.end()));
}

TEST_F(Registry, DuplicateRevisionTakesTheMarkAndIsLoggedOnce) {
    log_set_log_level(LOG_DEBUG_DEBUG);
    qmx_module_t *first = make_mod("m", "2020-01-01");
    qmx_module_t *second = make_mod("m", "2020-01-01");
    second->source = dup("b/m.yang");
    ASSERT_EQ(qmx_add_to_registry(first), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(second), NO_ERR);
    // Of two equal revisions the later one wins the default mark, and a lookup without a revision
    // then returns it. The earlier one stays in the registry unmarked.
    EXPECT_TRUE(second->defaultrev);
    EXPECT_FALSE(first->defaultrev);
    EXPECT_EQ(qmx_find_module(X("m"), nullptr), second);
    EXPECT_EQ(count_of(logged(), "Info: Adding duplicate revision '2020-01-01' of m module (b/m.yang)"), 1u);
}

TEST_F(Registry, ModuleWithoutRevisionMatchesAnyRevisionWhileMarked) {
    ASSERT_EQ(qmx_add_to_registry(make_mod("m")), NO_ERR);
    // With no revision of its own the module cannot contradict the one asked for, so it is
    // returned. It has to carry the default mark for that, which it does as the only "m".
    EXPECT_NE(qmx_find_module(X("m"), X("2001-01-01")), nullptr);
    EXPECT_NE(qmx_find_module(X("m"), nullptr), nullptr);
}

TEST_F(Registry, FatalParseStatusIsRefusedOtherErrorsAddedWithWarning) {
    qmx_module_t *bad = make_mod("bad");
    bad->status = ERR_MISSING_PARAMETER;
    EXPECT_EQ(qmx_add_to_registry(bad), ERR_OPERATION_FAILED);
    EXPECT_NE(logged().find("Error: cannot add module 'bad' to registry with fatal errors"),
              std::string::npos);
    EXPECT_EQ(qmx_find_module(X("bad"), nullptr), nullptr);
    EXPECT_FALSE(bad->added);
    // The refused module was never taken over, so the test still owns it.
    qmx_free_module(bad);

    qmx_module_t *warned = make_mod("warned");
    warned->status = static_cast<status_t>(1001);
    EXPECT_EQ(qmx_add_to_registry(warned), NO_ERR);
    EXPECT_NE(logged().find("Warning: Adding module 'warned' to registry with errors"), std::string::npos);
    // This module was accepted despite its status, so it must not be freed here. As the only one
    // in the registry, it alone makes the error query below answer true.
    EXPECT_EQ(qmx_find_module(X("warned"), nullptr), warned);
    EXPECT_TRUE(qmx_any_mod_errors());
}

// Queues are sorted by name: a main module without one is not queued by any entry point.
TEST_F(Registry, ModuleWithoutNameIsNotQueued) {
    // Puts the three entry points behind one function type. The middle one takes a second
    // argument, so a lambda without captures, which converts to a plain function pointer, supplies
    // it.
    const std::pair<const char *, status_t (*)(qmx_module_t *)> entries[] = {
        {"registry", qmx_add_to_registry},
        {"current", [](qmx_module_t *m) { return qmx_add_to_cur_modQ(m, nullptr); }},
        {"rootcb", qmx_add_to_rootcb_modQ},
    };
    for (const auto &[label, add] : entries) {
        qmx_module_t *nameless = make_mod("x");
        free_str_for_test(nameless->name);
        EXPECT_EQ(add(nameless), ERR_MISSING_PARAMETER) << label;
        EXPECT_FALSE(nameless->added) << label;
        // The refusal must leave no trace: an entry without a name has no place in the sort order,
        // and later lookups compare names as they walk.
        EXPECT_EQ(qmx_get_first_module(), nullptr) << label;
        qmx_free_module(nameless);
    }
}

TEST_F(Registry, SubmoduleNamesAndNamespaceComeFromTheMainModule) {
    qmx_module_t *main = make_mod("main", nullptr, "mn", "urn:main");
    // The id is set by hand, with no namespace registered. That is enough to check that adding the
    // main module passes it to the submodules.
    main->nsid = 42;
    qmx_module_t *sub1 = make_submod("sub1", "main");
    qmx_module_t *sub2 = make_submod("sub2", "main");
    attach_submod(main, sub1, main);
    attach_submod(main, sub2, sub1);  // included by sub1 only
    ASSERT_EQ(qmx_add_to_registry(main), NO_ERR);

    // The parent of sub2 is sub1, so the main module's name cannot come from one step up; the
    // calls must end at the main module however deep the include is.
    EXPECT_EQ(S(qmx_get_modname(sub2)), "main");
    EXPECT_EQ(qmx_get_mod_nsid(sub2), 42);
    EXPECT_EQ(qmx_get_parent_mod(sub2), main);
    EXPECT_EQ(S(qmx_get_modnamespace(sub2)), "urn:main");
    EXPECT_EQ(qmx_get_mainmod(sub2), main);
    EXPECT_EQ(qmx_first_submodule(main), sub1);
    EXPECT_EQ(qmx_next_submodule(main, sub1), sub2);
    EXPECT_EQ(qmx_next_submodule(main, sub2), nullptr);
    EXPECT_EQ(qmx_find_submodule(main, X("sub2")), sub2);
    // The queue of submodules belongs to the main module alone. A search starting at sub1 finds
    // nothing, although sub1 is the one that includes sub2.
    EXPECT_EQ(qmx_find_submodule(sub1, X("sub2")), nullptr);
    // Submodules are found by the extended search only.
    EXPECT_EQ(qmx_find_module(X("sub2"), nullptr), nullptr);
    EXPECT_EQ(qmx_find_module_ex(X("sub2"), nullptr), sub2);
    EXPECT_EQ(sub2->nsid, 42);  // registration hands the id down
}

// ------------------------------------------------------------------ queues, callbacks, removal

TEST_F(Registry, SessionQueueIsSearchedFirst) {
    qmx_module_t *reg = make_mod("m", nullptr, "p");
    ASSERT_EQ(qmx_add_to_registry(reg), NO_ERR);
    dlq_hdr_t sessionQ;
    dlq_createSQue(&sessionQ);
    qmx_module_t *ses = make_mod("m", nullptr, "p");
    // The second argument selects the target queue, so this module does not enter the main queue
    // and can share name and prefix with the registered one.
    ASSERT_EQ(qmx_add_to_cur_modQ(ses, &sessionQ), NO_ERR);
    qmx_set_session_modQ(&sessionQ);
    EXPECT_EQ(qmx_find_module(X("m"), nullptr), ses);
    EXPECT_EQ(qmx_find_module_by_prefix(X("p")), ses);
    EXPECT_EQ(qmx_get_first_session_module(), ses);
    // Detaches the session queue before its header, a local variable, goes out of scope. Lookups
    // fall back to the registered module at once.
    qmx_clear_session_modQ();
    EXPECT_EQ(qmx_find_module(X("m"), nullptr), reg);
    EXPECT_EQ(qmx_find_module_by_prefix(X("p")), reg);
    // The session module is not in the registry, so its cleanup would not free it. It has to be
    // unlinked first, since the queue still refers to it.
    dlq_remove(&ses->qhdr);
    qmx_free_module(ses);
}

// The callbacks are plain functions without a cookie argument, so they can only report through
// variables at file level. Each test clears the list it uses before registering.
std::vector<qmx_module_t *> g_loaded;
std::vector<qmx_module_t *> g_unloaded;
void on_load(qmx_module_t *mod) {
    g_loaded.push_back(mod);
}
void on_unload(qmx_module_t *mod) {
    g_unloaded.push_back(mod);
}

TEST_F(Registry, LoadCallbackTableHoldsEightDistinctSlots) {
    g_loaded.clear();
    EXPECT_EQ(qmx_set_load_callback(on_load), NO_ERR);
    EXPECT_EQ(qmx_set_load_callback(on_load), NO_ERR);  // same function keeps its one slot
    qmx_module_t *mod = make_mod("m");
    ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
    // The function was registered twice but runs once, because the second call found it already in
    // a slot.
    EXPECT_EQ(g_loaded, std::vector<qmx_module_t *>{mod});

    // Seven more distinct functions fill the table; the ninth is refused.
    static std::vector<int> hits(8, 0);
    // Lambdas without captures convert to plain function pointers, and they can reach hits because
    // it is static. Each lambda is a function of its own, so the table sees distinct entries.
    std::array<qmx_load_cbfn_t, 8> fns{[](qmx_module_t *) { hits[0]++; }, [](qmx_module_t *) { hits[1]++; },
                                       [](qmx_module_t *) { hits[2]++; }, [](qmx_module_t *) { hits[3]++; },
                                       [](qmx_module_t *) { hits[4]++; }, [](qmx_module_t *) { hits[5]++; },
                                       [](qmx_module_t *) { hits[6]++; }, [](qmx_module_t *) { hits[7]++; }};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(qmx_set_load_callback(fns[i]), NO_ERR) << i;
    }
    // on_load holds one slot and the loop filled seven, which makes eight; this one has no room
    // until on_load is cleared.
    EXPECT_EQ(qmx_set_load_callback(fns[7]), ERR_OPERATION_FAILED);
    qmx_clear_load_callback(on_load);
    EXPECT_EQ(qmx_set_load_callback(fns[7]), NO_ERR);  // a cleared slot is reused
    // The table now holds exactly the eight lambdas, so each counter goes to 1. The size of
    // g_loaded stays at 1 because on_load was cleared.
    invoke_load_callbacks(mod);
    EXPECT_EQ(hits, std::vector<int>(8, 1));
    EXPECT_EQ(g_loaded.size(), 1u);
}

TEST_F(Registry, RemoveModuleRunsUnloadCallbacksAndReleasesItsNamespace) {
    g_unloaded.clear();
    ASSERT_EQ(qmx_set_unload_callback(on_unload), NO_ERR);
    qmx_module_t *mod = make_mod("gone", "2020-01-01", "g", "urn:gone");
    // The namespace is registered before the module is added, so that the module already carries
    // its id when it enters the queue.
    ASSERT_EQ(qmx_add_namespace_to_registry(mod, false), NO_ERR);
    ASSERT_NE(mod->nsid, 0);
    // Kept in a local because the module is gone after the removal, while the id is still needed
    // to query the namespace record.
    uint16_t nsid = mod->nsid;
    ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
    EXPECT_EQ(xmlns_get_modptr(nsid), mod);

    qmx_remove_module(mod);
    // Compares the pointer value only. The module has been freed by now, so nothing may be read
    // through it.
    EXPECT_EQ(g_unloaded, std::vector<qmx_module_t *>{mod});
    EXPECT_EQ(qmx_find_module(X("gone"), nullptr), nullptr);
    EXPECT_EQ(def_reg_find_ns(X("urn:gone")), nullptr);
    EXPECT_EQ(xmlns_find_ns_by_module(X("gone")), 0);
    EXPECT_EQ(xmlns_get_modptr(nsid), nullptr);

    log_set_log_level(LOG_DEBUG_DEBUG);
    qmx_clear_unload_callback(on_unload);
    // The debug level was raised first, so silence here means that the callback really was found.
    // The second clear then has to produce the message.
    EXPECT_FALSE(log_.contains("Clear Mod unload callback not found"));
    qmx_clear_unload_callback(on_unload);
    EXPECT_TRUE(log_.contains("\nqmx: Clear Mod unload callback not found"));
}

TEST_F(Registry, DeferredFreeKeepsRemovedModulesUntilCleanup) {
    qmx_set_defer_module_free();
    qmx_module_t *mod = make_mod("late");
    ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
    qmx_remove_module_quiet(mod);
    EXPECT_EQ(qmx_find_module(X("late"), nullptr), nullptr);
    // The module is out of the main queue, so lookups miss it, but it now hangs on the queue of
    // dead modules through the same link field. A module can therefore be on one of the two at a
    // time.
    EXPECT_EQ(dlq_headNode(qmx_get_dead_modQ()), &mod->qhdr);
    EXPECT_EQ(S(mod->name), "late");  // still readable: not freed yet
}

// Removing the default revision, however it is taken out, hands the mark to the newest
// revision left, so that the name stays findable and iterable.
TEST_F(Registry, RemovingTheDefaultRevisionPromotesTheNewestLeft) {
    struct Case {
        const char *label;
        void (*remove)(qmx_module_t *);
    };
    // The deferred case comes last, so the mode it switches on cannot reach the two cases before
    // it.
    const Case cases[] = {
        {"remove", qmx_remove_module},
        {"quiet", qmx_remove_module_quiet},
        {"deferred",
         [](qmx_module_t *m) {
             qmx_set_defer_module_free();
             qmx_remove_module_quiet(m);
         }},
    };
    for (const Case &c : cases) {
        // Added as 2019, 2021, 2020: the mark moves from the first to the second and stays there
        // when 2020 arrives. Promotion must then pick 2020, the newest left, rather than the first
        // or the last one added.
        qmx_module_t *r2019 = make_mod("m", "2019-01-01");
        qmx_module_t *r2021 = make_mod("m", "2021-01-01");
        qmx_module_t *r2020 = make_mod("m", "2020-01-01");
        for (qmx_module_t *m : {r2019, r2021, r2020}) {
            ASSERT_EQ(qmx_add_to_registry(m), NO_ERR);
        }
        ASSERT_EQ(qmx_add_to_registry(make_mod("z")), NO_ERR);

        c.remove(r2021);
        EXPECT_EQ(registry_order(), (std::vector<std::string>{"m@2020-01-01*", "m@2019-01-01", "z@<null>*"}))
            << c.label;
        EXPECT_EQ(qmx_find_module(X("m"), nullptr), r2020) << c.label;
        EXPECT_EQ(qmx_find_module(X("m"), X("2019-01-01")), r2019) << c.label;
        EXPECT_EQ(qmx_get_first_module(), r2020) << c.label;

        // An older revision goes without touching the mark.
        c.remove(r2019);
        EXPECT_EQ(registry_order(), (std::vector<std::string>{"m@2020-01-01*", "z@<null>*"})) << c.label;
        c.remove(r2020);
        // With the last revision gone the name must vanish completely, and iteration starts at
        // "z", which was added only to have something behind the run.
        EXPECT_EQ(qmx_find_module(X("m"), nullptr), nullptr) << c.label;
        EXPECT_EQ(S(qmx_get_first_module()->name), "z") << c.label;
        qmx_registry_cleanup();
        qmx_reset_cur_modQ();
    }
}

// A plain walk over the main queue, the way lookups worked before the index, kept as the
// reference the registry must agree with.
qmx_module_t *scan_for(const char *name, const char *rev) {
    for (auto *m = reinterpret_cast<qmx_module_t *>(dlq_headNode(qmx_get_main_modQ())); m;
         m = qmx_get_next_module_all(m)) {
        int ret = std::strcmp(reinterpret_cast<const char *>(m->name), name);
        // The queue is sorted by name, so once a greater name turns up the wanted one cannot
        // follow.
        if (ret > 0) {
            return nullptr;
        }
        if (ret < 0) {
            continue;
        }
        // Revisions run from newest to oldest. Looking for 2020 among 2021 and 2019, the walk
        // passes 2021 and stops at 2019, since anything behind it is older still.
        if (rev && m->version) {
            int rc = std::strcmp(rev, reinterpret_cast<const char *>(m->version));
            if (rc == 0) {
                return m;
            }
            if (rc > 0) {
                return nullptr;
            }
        } else if (m->defaultrev) {
            // Reached when no revision was asked for, or when this entry has none. Either way only
            // the marked entry answers, and an unmarked one is passed over.
            return m;
        }
    }
    return nullptr;
}

// Adds and removals in a shuffled order; after each step every name and revision is
// looked up and must give what a walk over the queue gives.
TEST_F(Registry, LookupsAgreeWithTheQueueThroughAddsAndRemovals) {
    // "beta" is a prefix of "beta-x", which catches a lookup that compares only the shorter
    // length. The name with bytes above 0x7F sorts behind "zeta", because strcmp compares bytes as
    // unsigned values.
    const char *names[] = {"alpha", "beta", "beta-x", "gamma", "\xc3\xa9t\xc3\xa9", "zeta"};
    const char *revs[] = {nullptr, "2019-01-01", "2020-06-01", "2021-01-01"};
    std::vector<qmx_module_t *> mods;
    for (const char *n : names) {
        for (const char *r : revs) {
            mods.push_back(make_mod(n, r));
        }
        // Makes five modules per name and thirty in all, with two modules of each name sharing the
        // revision 2020-06-01.
        mods.push_back(make_mod(n, "2020-06-01"));  // a duplicate revision
    }
    // A fixed seed repeats the same order on each run with the same standard library, so a failing
    // step can be reproduced.
    std::mt19937 rng(1234);
    std::shuffle(mods.begin(), mods.end(), rng);
    // An ASSERT in here ends only the lambda, not the test. The step text in the message tells
    // which add or removal the first mismatch followed.
    auto check_all = [&](const std::string &step) {
        for (const char *n : names) {
            // The first and last of these dates are not loaded; they lie below and above the
            // loaded ones, so misses at both ends are compared as well.
            for (const char *r : {"2018-01-01", "2019-01-01", "2020-06-01", "2021-01-01", "2030-01-01"}) {
                ASSERT_EQ(qmx_find_module(X(n), X(r)), scan_for(n, r)) << step << " " << n << "@" << r;
            }
            ASSERT_EQ(qmx_find_module(X(n), nullptr), scan_for(n, nullptr)) << step << " " << n;
        }
        // "beta-" is the beginning of a loaded name but no module itself, so a lookup that settles
        // for a prefix match would fail here.
        ASSERT_EQ(qmx_find_module(X("beta-"), nullptr), nullptr) << step;
    };
    for (size_t i = 0; i < mods.size(); i++) {
        ASSERT_EQ(qmx_add_to_registry(mods[i]), NO_ERR);
        check_all("add " + std::to_string(i));
    }
    std::shuffle(mods.begin(), mods.end(), rng);
    for (size_t i = 0; i < mods.size(); i++) {
        // The pointer is dead after this call. Later rounds use only the entries behind it, and
        // the checks look modules up by name.
        qmx_remove_module(mods[i]);
        check_all("remove " + std::to_string(i));
        // Every name left keeps exactly one default revision, at the head of its run.
        std::vector<std::string> order = registry_order();
        for (size_t k = 0; k < order.size(); k++) {
            // The text before '@' is the name, so comparing it with the entry before tells where a
            // new run starts. None of the names used here contains an '@'.
            std::string name = order[k].substr(0, order[k].find('@'));
            bool head = k == 0 || order[k - 1].substr(0, order[k - 1].find('@')) != name;
            // Checks both directions at once: the head of a run must be marked, and an entry
            // behind it must not be.
            ASSERT_EQ(order[k].back() == '*', head) << order[k];
        }
    }
}

// The name index draws on the counting allocator like the rest of the library. When it
// runs out of memory the registry still answers every lookup, by walking the queue.
TEST_F(Registry, LookupsStayRightWhenTheIndexRunsOutOfMemory) {
    // The member initialisers save the old hooks before the constructor body replaces them, and
    // the destructor puts them back. That also holds when an assertion leaves the test early, so
    // later tests get their own hooks back.
    struct CountedTrees {
        dict_malloc_func alloc = dict_alloc_hook;
        dict_free_func release = dict_free_hook;
        CountedTrees() {
            dict_alloc_hook = qmx_mem_alloc;
            dict_free_hook = qmx_mem_free;
        }
        ~CountedTrees() {
            qmx_mem_fail_off();
            dict_alloc_hook = alloc;
            dict_free_hook = release;
        }
    } counted;
    std::vector<std::pair<std::string, std::string>> loaded;
    auto load = [&](const char *name, const char *rev, bool fail_first_alloc = false) {
        // The module is built before the failure is armed, so its own allocations do not use it
        // up. The first allocation made inside the add is the one refused.
        qmx_module_t *mod = make_mod(name, rev);
        if (fail_first_alloc) {
            qmx_mem_fail_nth(1);
        }
        EXPECT_EQ(qmx_add_to_registry(mod), NO_ERR);
        // Proves that the refusal really took place: an add that allocated nothing would leave the
        // count at 0, and the test would pass without having tested anything.
        EXPECT_EQ(qmx_mem_get_injected_count(), fail_first_alloc ? 1u : 0u) << name;
        qmx_mem_fail_off();
        loaded.emplace_back(name, rev);
    };
    load("b", "2020-01-01");
    load("d", "2020-01-01");
    load("c", "2021-01-01", true);  // no tree node for the new name
    // The adds after the refused one matter as much: "a" is a new name, and two more revisions of
    // "c" join a name whose first add had lost its tree node.
    load("a", "2020-01-01");
    load("c", "2019-01-01");
    load("c", "2022-01-01");
    // "d" stays in the loaded list on purpose. For it both the lookup and the walk must now give
    // null.
    qmx_remove_module(qmx_find_module(X("d"), nullptr));
    EXPECT_EQ(registry_order(), (std::vector<std::string>{"a@2020-01-01*", "b@2020-01-01*", "c@2022-01-01*",
                                                          "c@2021-01-01", "c@2019-01-01"}));
    for (const auto &[name, rev] : loaded) {
        EXPECT_EQ(qmx_find_module(X(name.c_str()), X(rev.c_str())), scan_for(name.c_str(), rev.c_str()))
            << name << "@" << rev;
        EXPECT_EQ(qmx_find_module(X(name.c_str()), nullptr), scan_for(name.c_str(), nullptr)) << name;
    }
    EXPECT_EQ(S(qmx_find_module(X("c"), nullptr)->version), "2022-01-01");
}

// ------------------------------------------------------------------ namespaces and prefixes

TEST_F(Registry, TakenPrefixIsRemappedWithANumber) {
    qmx_module_t *a = make_mod("ex-a", nullptr, "ex", "urn:ex:a");
    qmx_module_t *b = make_mod("ex-b", nullptr, "ex", "urn:ex:b");
    qmx_module_t *c = make_mod("ex-c", nullptr, "ex", "urn:ex:c");
    for (qmx_module_t *m : {a, b, c}) {
        ASSERT_EQ(qmx_add_namespace_to_registry(m, false), NO_ERR) << S(m->name);
        ASSERT_EQ(qmx_add_to_registry(m), NO_ERR);
    }
    // A null xmlprefix means that the module's own prefix is in use. The first to arrive keeps
    // "ex", and the later ones get numbers from 1 upwards.
    EXPECT_EQ(a->xmlprefix, nullptr);
    EXPECT_EQ(S(b->xmlprefix), "ex1");
    EXPECT_EQ(S(c->xmlprefix), "ex2");
    // The own prefix never changes; the registry holds the remapped ones.
    EXPECT_EQ(S(c->prefix), "ex");
    EXPECT_EQ(S(xmlns_get_ns_prefix(b->nsid)), "ex1");
    EXPECT_EQ(S(xmlns_get_ns_prefix(c->nsid)), "ex2");
    EXPECT_NE(a->nsid, b->nsid);
    EXPECT_NE(b->nsid, c->nsid);
}

// A freed numbered prefix is handed out again before higher numbers.
TEST_F(Registry, FreedNumberedPrefixIsReusedFirst) {
    std::vector<qmx_module_t *> mods;
    auto load = [&](const char *name) {
        std::string uri = std::string("urn:ex:") + name;
        qmx_module_t *m = make_mod(name, nullptr, "ex", uri.c_str());
        EXPECT_EQ(qmx_add_namespace_to_registry(m, false), NO_ERR) << name;
        EXPECT_EQ(qmx_add_to_registry(m), NO_ERR);
        return m;
    };
    // The first module takes the plain "ex" and needs no number, so "b" becomes ex1 and "c"
    // becomes ex2.
    load("a");
    qmx_module_t *b = load("b");
    EXPECT_EQ(S(load("c")->xmlprefix), "ex2");
    qmx_remove_module(b);
    // Removing "b" freed ex1, so "d" gets it. The next one, "e", finds 1 and 2 taken and moves on
    // to ex3.
    EXPECT_EQ(S(load("d")->xmlprefix), "ex1");
    EXPECT_EQ(S(load("e")->xmlprefix), "ex3");
}

// Registration of many modules that share a prefix stays linear: the old search for the
// next free number took cubic time (minutes for this count).
TEST_F(Registry, ManyModulesSharingOnePrefixRegisterQuickly) {
    constexpr int kModules = 4000;
    auto start = std::chrono::steady_clock::now();
    qmx_module_t *last = nullptr;
    for (int i = 0; i < kModules; i++) {
        std::string name = "shared-" + std::to_string(i);
        std::string uri = "urn:shared:" + std::to_string(i);
        last = make_mod(name.c_str(), nullptr, "ex", uri.c_str());
        ASSERT_EQ(qmx_add_namespace_to_registry(last, false), NO_ERR) << i;
        ASSERT_EQ(qmx_add_to_registry(last), NO_ERR);
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first module keeps the plain prefix, so the one with index i gets the number i, and the
    // last of 4000 ends up as ex3999.
    EXPECT_EQ(S(last->xmlprefix), "ex" + std::to_string(kModules - 1));
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("ex3999")), last->nsid);
    // This is elapsed time, not processor time, so a heavily loaded machine counts against the
    // limit.
    EXPECT_LT(seconds, 5.0);
}

// Unloading and loading a module again, more often than there are namespace ids, keeps
// working: the module takes back the record and id its earlier load left behind.
TEST_F(Registry, ReloadedModuleTakesBackItsNamespaceId) {
    xmlns_id_t first_id = 0;
    for (int cycle = 0; cycle < 5000; cycle++) {
        qmx_module_t *mod = make_mod("cycled", nullptr, "cy", "urn:cycled");
        ASSERT_EQ(qmx_add_namespace_to_registry(mod, false), NO_ERR) << "cycle " << cycle;
        if (cycle == 0) {
            first_id = mod->nsid;
        }
        // The id must be the same in each of the 5000 rounds. If a round drew a fresh id instead,
        // the ids would run out before the loop ends.
        ASSERT_EQ(mod->nsid, first_id) << "cycle " << cycle;
        ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
        ASSERT_EQ(xmlns_get_modptr(first_id), mod);
        ASSERT_EQ(xmlns_find_ns_by_prefix(X("cy")), first_id);
        // Frees the module, so the next round has to build a new one. What survives is the
        // namespace record, which the same name and URI claim again.
        qmx_remove_module(mod);
    }
    // Another module's unloaded id stays reserved: values may still hold it.
    qmx_module_t *other = make_mod("other", nullptr, "ot", "urn:other");
    ASSERT_EQ(qmx_add_namespace_to_registry(other, false), NO_ERR);
    EXPECT_NE(other->nsid, first_id);
    // The record of the unloaded module still translates the id to its URI, while a search by
    // module name no longer finds it.
    EXPECT_EQ(S(xmlns_get_ns_name(first_id)), "urn:cycled");
    EXPECT_EQ(xmlns_find_ns_by_module(X("cycled")), 0);
    // Only its namespace was registered and it never entered the queue, so the registry cleanup
    // would not free it.
    qmx_free_module(other);
}

TEST_F(Registry, SameModuleNameKeepsItsPrefix) {
    qmx_module_t *r1 = make_mod("m", "2020-01-01", "m", "urn:m");
    qmx_module_t *r2 = make_mod("m", "2021-01-01", "m", "urn:m");
    ASSERT_EQ(qmx_add_namespace_to_registry(r1, false), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(r1), NO_ERR);
    ASSERT_EQ(qmx_add_namespace_to_registry(r2, false), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(r2), NO_ERR);
    // Name and URI match the registered record, so "m" counts as its own prefix and not as taken
    // by another module. Both revisions share one id, and the record points at the one loaded
    // last.
    EXPECT_EQ(r2->xmlprefix, nullptr);
    EXPECT_EQ(r1->nsid, r2->nsid);
    EXPECT_EQ(xmlns_get_modptr(r2->nsid), r2);
}

// Inside a schema-mount root the first module keeps the namespace and a second copy of
// it shares the record.
TEST_F(Registry, MountedCopyOfAModuleSharesItsNamespace) {
    qmx_module_t *first = make_mod("mnt", nullptr, "mt", "urn:mnt");
    ASSERT_EQ(qmx_add_namespace_to_registry(first, false), NO_ERR);
    const xmlns_t *rec = xmlns_get_ns_rec(first->nsid);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->ns_shared);

    // The flag is on only while the second copy registers, and off again before the checks. It is
    // global state and would otherwise affect the registrations that follow.
    qmx_set_sm_cxt_active(true);
    qmx_module_t *copy = make_mod("mnt", nullptr, "mt", "urn:mnt");
    EXPECT_EQ(qmx_add_namespace_to_registry(copy, false), NO_ERR);
    qmx_set_sm_cxt_active(false);
    EXPECT_TRUE(rec->ns_shared);
    // Here the pointer stays with the first module, unlike a second revision outside a mount,
    // which takes the record over.
    EXPECT_EQ(rec->ns_mod, first);
    EXPECT_EQ(copy->nsid, first->nsid);
    // Neither copy was added to a queue, so both are freed here.
    qmx_free_module(first);
    qmx_free_module(copy);
}

TEST_F(Registry, DuplicateNamespaceUriIsRefused) {
    qmx_module_t *first = make_mod("first", nullptr, "f", "urn:shared");
    qmx_module_t *second = make_mod("second", nullptr, "s", "urn:shared");
    ASSERT_EQ(qmx_add_namespace_to_registry(first, false), NO_ERR);
    EXPECT_EQ(qmx_add_namespace_to_registry(second, false), ERR_DUPLICATE_NAMESPACE);
    EXPECT_NE(logged().find("Error: Module 'second' registering duplicate namespace 'urn:shared'\n"
                            "    registered by module 'first'"),
              std::string::npos);
    // The refused registration must not disturb the record: it still points at the first module.
    EXPECT_EQ(xmlns_get_modptr(first->nsid), first);
    qmx_free_module(first);
    qmx_free_module(second);
}

TEST_F(Registry, NamespaceOfTheLibraryModuleIsTakenOver) {
    xmlns_id_t id = 0;
    // Registers the URI with no module pointer. The module registered next has a different name,
    // yet it is accepted, keeps this id and fills in the pointer.
    ASSERT_EQ(xmlns_register_ns(X("urn:lib"), X("qx"), X("tesk-qmx"), nullptr, &id), NO_ERR);
    qmx_module_t *mod = make_mod("lib-user", nullptr, "lu", "urn:lib");
    EXPECT_EQ(qmx_add_namespace_to_registry(mod, false), NO_ERR);
    EXPECT_EQ(mod->nsid, id);
    EXPECT_EQ(xmlns_get_modptr(id), mod);
    qmx_free_module(mod);
}

// Without the stand-in, ietf-netconf registers the NETCONF namespace as any module does.
TEST_F(Registry, NetconfModuleWithoutItsStandInRegistersItsNamespace) {
    // Counted relative to the state after setup, so the check does not depend on how many
    // namespaces the setup itself registers.
    const uint32_t before = xmlns_count_ns();
    qmx_module_t *nc = make_mod("ietf-netconf", nullptr, "nc", XMLNS_NC_URN);
    EXPECT_EQ(qmx_add_namespace_to_registry(nc, false), NO_ERR);
    EXPECT_EQ(xmlns_count_ns(), before + 1);
    EXPECT_NE(nc->nsid, 0);
    EXPECT_EQ(S(xmlns_get_module(nc->nsid)), "ietf-netconf");
    // The shortcut for the NETCONF id must follow the registration, whatever number was handed
    // out.
    EXPECT_EQ(xmlns_nc_id(), nc->nsid);
    qmx_free_module(nc);
}

// While the stand-in holds the NETCONF namespace, ietf-netconf shares its id and leaves the
// registry alone.
TEST_F(Registry, NetconfModuleWithItsStandInAndSubmodulesLeaveTheRegistryAlone) {
    xmlns_id_t standin = 0;
    ASSERT_EQ(xmlns_register_ns(X(XMLNS_NC_URN), X("nc"), X("riro-vazaduv"), nullptr, &standin), NO_ERR);
    uint32_t before = xmlns_count_ns();
    qmx_module_t *nc = make_mod("ietf-netconf", nullptr, "nc", XMLNS_NC_URN);
    EXPECT_EQ(qmx_add_namespace_to_registry(nc, false), NO_ERR);
    EXPECT_EQ(xmlns_count_ns(), before);
    EXPECT_EQ(nc->nsid, standin);
    // Sharing works in one direction: the module copies the id, while the record goes on naming
    // the module that registered it.
    EXPECT_EQ(S(xmlns_get_module(standin)), "riro-vazaduv");

    qmx_module_t *main = make_mod("main", nullptr, "mn", "urn:main");
    ASSERT_EQ(qmx_add_namespace_to_registry(main, false), NO_ERR);
    qmx_module_t *sub = make_submod("sub", "main");
    attach_submod(main, sub, main);
    uint32_t count = xmlns_count_ns();
    // A submodule has no namespace of its own. It takes the id of its main module, so the main one
    // must be registered first, and the number of records stays the same.
    EXPECT_EQ(qmx_add_namespace_to_registry(sub, false), NO_ERR);
    EXPECT_EQ(sub->nsid, main->nsid);
    EXPECT_EQ(xmlns_count_ns(), count);
    qmx_free_module(nc);
    // Also frees the submodule, which hangs off the queue of its main module.
    qmx_free_module(main);
}

// ------------------------------------------------------------------ imports

TEST_F(Registry, ImportLookupsAndMarks) {
    qmx_module_t *mod = make_mod("m");
    qmx_import_t *imp = qmx_new_import();
    imp->module = dup("dep");
    imp->prefix = dup("d");
    dlq_enque(&imp->qhdr, &mod->importQ);

    // The two _test lookups must leave the used flag alone. They come first, because the plain
    // lookup after them sets it and the flag is not cleared again here.
    EXPECT_EQ(qmx_find_pre_import_test(mod, X("d")), imp);
    EXPECT_FALSE(imp->used);
    EXPECT_EQ(qmx_find_import_test(mod, X("dep")), imp);
    EXPECT_FALSE(imp->used);
    EXPECT_EQ(qmx_find_pre_import(mod, X("d")), imp);
    EXPECT_TRUE(imp->used);
    EXPECT_EQ(qmx_find_pre_import(mod, X("x")), nullptr);

    // An import without a revision accepts any revision. Once it names one, only that very
    // revision matches, and asking without a revision no longer does.
    EXPECT_TRUE(qmx_import_match_mod(imp, X("dep"), X("2020-01-01")));
    EXPECT_TRUE(qmx_import_match_mod(imp, X("dep"), nullptr));
    EXPECT_FALSE(qmx_import_match_mod(imp, X("other"), nullptr));
    imp->revision = dup("2020-01-01");
    EXPECT_FALSE(qmx_import_match_mod(imp, X("dep"), nullptr));
    EXPECT_TRUE(qmx_import_match_mod(imp, X("dep"), X("2020-01-01")));
    EXPECT_FALSE(qmx_import_match_mod(imp, X("dep"), X("2021-01-01")));
    qmx_free_module(mod);
}

TEST_F(Registry, ImportIsResolvedOnceAndRemembered) {
    qmx_module_t *dep_old = make_mod("dep", "2020-01-01");
    qmx_module_t *dep_new = make_mod("dep", "2021-01-01");
    ASSERT_EQ(qmx_add_to_registry(dep_old), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(dep_new), NO_ERR);

    qmx_module_t *mod = make_mod("m");
    qmx_import_t *pinned = qmx_new_import();
    pinned->module = dup("dep");
    pinned->revision = dup("2020-01-01");
    dlq_enque(&pinned->qhdr, &mod->importQ);
    qmx_import_t *missing = qmx_new_import();
    missing->module = dup("nowhere");
    dlq_enque(&missing->qhdr, &mod->importQ);

    // The import names the older revision, so the result must not be the default one, 2021-01-01.
    EXPECT_EQ(qmx_resolve_import(pinned), dep_old);
    EXPECT_EQ(pinned->mod, dep_old);
    EXPECT_EQ(qmx_resolve_import(missing), nullptr);

    // Once found, the registry is not asked again.
    dlq_hdr_t emptyQ;
    dlq_createSQue(&emptyQ);
    // An empty queue becomes the current one, so a new search would find nothing. The answer can
    // only come from the pointer stored in the import.
    qmx_set_cur_modQ(&emptyQ);
    EXPECT_EQ(qmx_resolve_import(pinned), dep_old);
    // Restores the normal queue before emptyQ, a local variable, goes out of scope.
    qmx_reset_cur_modQ();

    // A failed import is never used.
    pinned->res = ERR_MODULE_NOT_FOUND;
    // The module pointer from the earlier success is still set, so the stored error has to be
    // checked ahead of it.
    EXPECT_EQ(qmx_resolve_import(pinned), nullptr);
    qmx_free_module(mod);
}

// ------------------------------------------------------------------ identities

struct IdentityTree {
    // Reaches both submodules through its queue of includes, so freeing it releases the whole
    // tree.
    qmx_module_t *main;
    qmx_module_t *sub_direct;    // included by main
    qmx_module_t *sub_indirect;  // included by sub_direct only
};

// Builds a chain of includes two deep with one identity in each part. The language version goes
// into the submodules too, since a lookup may start in any of the three.
IdentityTree make_identity_tree(int32_t langver) {
    IdentityTree t{};
    t.main = make_mod("main", nullptr, "mn", "urn:main");
    t.main->langver = langver;
    t.sub_direct = make_submod("sub-direct", "main");
    t.sub_indirect = make_submod("sub-indirect", "main");
    t.sub_direct->langver = langver;
    t.sub_indirect->langver = langver;
    attach_submod(t.main, t.sub_direct, t.main);
    attach_submod(t.main, t.sub_indirect, t.sub_direct);
    // The include statements differ from the queue filled above: that queue holds both submodules,
    // while each module lists only what it includes itself. The two language versions differ in
    // which of these a lookup goes by.
    add_include(t.main, "sub-direct");
    add_include(t.sub_direct, "sub-indirect");
    add_identity(t.main, "in-main");
    add_identity(t.sub_direct, "in-direct");
    add_identity(t.sub_indirect, "in-indirect");
    return t;
}

TEST_F(Registry, Yang10IdentityLookupSeesOnlyDirectIncludes) {
    IdentityTree t = make_identity_tree(1);
    EXPECT_NE(qmx_find_identity(t.main, X("in-main"), false), nullptr);
    EXPECT_NE(qmx_find_identity(t.main, X("in-direct"), false), nullptr);
    EXPECT_EQ(qmx_find_identity(t.main, X("in-indirect"), false), nullptr);
    // The same search with the last argument set to true reaches all submodules, whatever the
    // language version says.
    EXPECT_NE(qmx_find_identity(t.main, X("in-indirect"), true), nullptr);
    // From a submodule: its own includes, then the main module.
    EXPECT_NE(qmx_find_identity(t.sub_direct, X("in-indirect"), false), nullptr);
    EXPECT_NE(qmx_find_identity(t.sub_indirect, X("in-main"), false), nullptr);
    // Includes are followed downwards only: sub_indirect does not include sub_direct, so its
    // identity stays hidden, although the one in the main module is visible.
    EXPECT_EQ(qmx_find_identity(t.sub_indirect, X("in-direct"), false), nullptr);
    EXPECT_EQ(qmx_find_identity(t.main, X("nope"), true), nullptr);
    // The include remembers its submodule once resolved.
    auto *inc = reinterpret_cast<qmx_include_t *>(dlq_headNode(&t.main->includeQ));
    EXPECT_EQ(inc->submod, t.sub_direct);
    qmx_free_module(t.main);
}

TEST_F(Registry, Yang11IdentityLookupSeesEverySubmodule) {
    IdentityTree t = make_identity_tree(2);
    // These are the lookups that failed for version 1, with the last argument still false; the
    // language version alone opens them up.
    EXPECT_NE(qmx_find_identity(t.main, X("in-indirect"), false), nullptr);
    EXPECT_NE(qmx_find_identity(t.sub_indirect, X("in-direct"), false), nullptr);
    EXPECT_NE(qmx_find_identity(t.sub_direct, X("in-main"), false), nullptr);

    std::vector<std::string> names;
    qmx_for_all_identities(
        t.sub_direct,
        [](qmx_identity_t *id, void *cookie) -> boolean {
            static_cast<std::vector<std::string> *>(cookie)->push_back(S(id->name));
            return true;
        },
        &names);
    // Called on a submodule, its own identities are not passed a second time.
    EXPECT_EQ(names, (std::vector<std::string>{"in-direct", "in-indirect"}));
    qmx_free_module(t.main);
}

boolean collect_identity(qmx_identity_t *id, void *cookie) {
    static_cast<std::vector<std::string> *>(cookie)->push_back(S(id->name));
    return true;
}

TEST_F(Registry, DerivedIdentitiesAreFoundUnderEveryBase) {
    qmx_module_t *mod = make_mod("ids");
    qmx_identity_t *animal = add_identity(mod, "animal");
    qmx_identity_t *pet = add_identity(mod, "pet");
    qmx_identity_t *cat = add_identity(mod, "cat");
    qmx_identity_t *tabby = add_identity(mod, "tabby");
    qmx_identity_t *robot = add_identity(mod, "robot");
    qmx_identity_t *robocat = add_identity(mod, "robocat");
    add_base(pet, animal);
    add_base(cat, pet);
    add_base(cat, animal);  // reaches animal twice: passed once
    add_base(tabby, cat);
    add_base(robocat, robot);
    add_base(robocat, cat);  // second base

    std::vector<std::string> seen;
    qmx_find_all_identities(animal, collect_identity, &seen);
    // The order of the walk is not what is tested, so the names are sorted before comparing. A
    // name passed twice would still show, as an extra entry.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"cat", "pet", "robocat", "tabby"}));

    seen.clear();
    qmx_find_all_identities(robot, collect_identity, &seen);
    EXPECT_EQ(seen, std::vector<std::string>{"robocat"});

    seen.clear();
    // The identity a walk starts from is not reported itself, so one from which nothing is derived
    // gives an empty list.
    qmx_find_all_identities(tabby, collect_identity, &seen);
    EXPECT_TRUE(seen.empty());

    int calls = 0;
    qmx_find_all_identities(
        animal, [](qmx_identity_t *, void *c) -> boolean { return ++*static_cast<int *>(c) < 2; }, &calls);
    EXPECT_EQ(calls, 2);  // a false answer stops the walk
    EXPECT_EQ(qmx_identity_base_count(robocat), 2u);
    qmx_free_module(mod);
}

// Modules from devices are untrusted: a derivation chain far deeper than any real one is
// walked without running out of stack.
TEST_F(Registry, DeepDerivationChainIsWalkedWithoutRecursion) {
    constexpr int kLevels = 100000;
    qmx_module_t *mod = make_mod("deep");
    qmx_identity_t *root = add_identity(mod, "level-0");
    qmx_identity_t *prev = root;
    // Each level derives from the one before, so the graph is a single line of 100000 identities
    // and the walk has just one possible order.
    for (int i = 1; i < kLevels; i++) {
        qmx_identity_t *id = add_identity(mod, ("level-" + std::to_string(i)).c_str());
        add_base(id, prev);
        prev = id;
    }
    struct Walk {
        int calls = 0;
        std::string last;
    } walk;
    qmx_find_all_identities(
        root,
        [](qmx_identity_t *id, void *cookie) -> boolean {
            auto *w = static_cast<Walk *>(cookie);
            w->calls++;
            w->last = S(id->name);
            return true;
        },
        &walk);
    // The root is not passed, so 99999 calls remain. As each level has one successor, the last
    // call must be for the deepest one.
    EXPECT_EQ(walk.calls, kLevels - 1);
    EXPECT_EQ(walk.last, "level-" + std::to_string(kLevels - 1));
    qmx_free_module(mod);
}

TEST_F(Registry, FreeingABaseBeforeItsDerivedIdentityIsSafe) {
    qmx_module_t *base_mod = make_mod("base");
    qmx_module_t *user_mod = make_mod("user");
    qmx_identity_t *b1 = add_identity(base_mod, "b1");
    qmx_identity_t *b2 = add_identity(base_mod, "b2");
    qmx_identity_t *d = add_identity(user_mod, "d");
    add_base(d, b1);
    add_base(d, b2);
    qmx_free_module(base_mod);  // the derived identity forgets both bases
    // The entries stay in the queue of the derived identity, and only their pointers are cleared.
    // Code that walks bases therefore has to expect a null identity.
    for (auto *b = qmx_first_identity_base(d); b; b = qmx_next_identity_base(b)) {
        EXPECT_EQ(b->identity, nullptr);
    }
    // The built-in link sat in the queue of b1. It must be marked free again, so that it can serve
    // another base.
    EXPECT_FALSE(d->linked);
    qmx_free_module(user_mod);

    // The other way round: the bases lose the derived identity.
    base_mod = make_mod("base");
    user_mod = make_mod("user");
    b1 = add_identity(base_mod, "b1");
    b2 = add_identity(base_mod, "b2");
    d = add_identity(user_mod, "d");
    add_base(d, b1);
    add_base(d, b2);
    // The derived identity has to unhook itself from both bases, through its built-in link and
    // through the separate back-pointer. Otherwise their queues would hold entries pointing into
    // freed memory.
    qmx_free_module(user_mod);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_derivedQ(b1)));
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_derivedQ(b2)));
    qmx_free_module(base_mod);
}

// A base gets its derived queue with the first identity derived from it; a refused allocation
// on the way leaves base and derived identity as they were.
TEST_F(Registry, DerivedQueueIsMadeOnFirstUseAndARefusalChangesNothing) {
    qmx_module_t *mod = make_mod("lazy");
    qmx_identity_t *b1 = add_identity(mod, "b1");
    qmx_identity_t *b2 = add_identity(mod, "b2");
    qmx_identity_t *d = add_identity(mod, "d");
    EXPECT_EQ(b1->derivedQ, nullptr);
    // Readers go through this accessor, which gives an empty queue when none was made. Reading
    // derivedQ directly would mean handling null.
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_derivedQ(b1)));

    qmx_mem_fail_nth(1);  // the queue header of b1
    EXPECT_EQ(qmx_add_derived_identity(b1, d), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(b1->derivedQ, nullptr);
    EXPECT_FALSE(d->linked);
    // The link must not be half in use after the refusal: neither marked as linked nor on a queue,
    // so the next attempt can start from the same state.
    EXPECT_FALSE(dlq_onQueue(&d->idlink.qhdr));
    ASSERT_EQ(qmx_add_derived_identity(b1, d), NO_ERR);
    ASSERT_EQ(dlq_count(qmx_get_identity_derivedQ(b1)), 1u);
    // The first base uses the link built into the identity, so no back-pointer is allocated. The
    // queue header is the only allocation, which is why refusing the first one is enough above.
    EXPECT_EQ(dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(b1)), &d->idlink);

    // The second base needs a back-pointer and a queue header: refusing either one leaves b2 alone.
    for (uint32_t nth : {1u, 2u}) {
        // The built-in link is taken by b1 already, so this add needs two allocations. Refusing
        // the first and then the second also covers the case in which one has succeeded and must
        // be given back.
        qmx_mem_fail_nth(nth);
        EXPECT_EQ(qmx_add_derived_identity(b2, d), ERR_INT_MALLOC_FAILED) << nth;
        qmx_mem_fail_off();
        EXPECT_EQ(b2->derivedQ, nullptr) << nth;
    }
    ASSERT_EQ(qmx_add_derived_identity(b2, d), NO_ERR);
    ASSERT_EQ(dlq_count(qmx_get_identity_derivedQ(b2)), 1u);
    // The entry for the second base is a separate back-pointer, so it is recognised by the
    // identity it points to and not by its address.
    EXPECT_EQ(dlq_firstRec<qmx_backptr_t>(qmx_get_identity_derivedQ(b2))->node, d);
    EXPECT_EQ(dlq_count(qmx_get_identity_derivedQ(b1)), 1u);  // untouched by the refusals

    qmx_identity_t *nobase = add_identity(mod, "alone");
    std::vector<std::string> seen;
    qmx_find_all_identities(nobase, collect_identity, &seen);  // reads the empty queue
    EXPECT_TRUE(seen.empty());
    qmx_free_module(mod);
}

// Extension usages and if-features of an identity live in a record made on first write;
// identities without one read empty queues.
TEST_F(Registry, IdentityExtraIsMadeOnFirstWriteAndARefusalChangesNothing) {
    qmx_module_t *mod = make_mod("extra");
    qmx_identity_t *id = add_identity(mod, "id");
    EXPECT_EQ(id->extra, nullptr);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_appinfoQ(id)));
    EXPECT_TRUE(dlq_isEmpty(qmx_get_identity_iffeatureQ(id)));
    EXPECT_FALSE(qmx_get_identity_conditional(id));

    qmx_mem_fail_nth(1);
    // The call returns null and leaves the field empty, so a caller has to check the result before
    // it enqueues anything.
    EXPECT_EQ(qmx_own_stmt_extra(&id->extra), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(id->extra, nullptr);

    qmx_stmt_extra_t *extra = qmx_own_stmt_extra(&id->extra);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(qmx_own_stmt_extra(&id->extra), extra);  // made once
    EXPECT_EQ(qmx_get_identity_iffeatureQ(id), &extra->iffeatureQ);
    // The record alone does not make the identity conditional; it takes an if-feature in the
    // queue. Extension usages share the record and must not count as one.
    EXPECT_FALSE(qmx_get_identity_conditional(id));
    qmx_iffeature_t *iff = qmx_new_iffeature();
    ASSERT_NE(iff, nullptr);
    dlq_enque(&iff->qhdr, &extra->iffeatureQ);
    EXPECT_TRUE(qmx_get_identity_conditional(id));
    qmx_free_module(mod);  // frees the extra record and the if-feature with the identity
}

// ------------------------------------------------------------------ augmenting modules, deviations

TEST_F(Registry, AugmentingModulesStaySortedWithoutDuplicates) {
    qmx_module_t *target = make_mod("target");
    qmx_module_t *sub = make_submod("target-sub", "target");
    attach_submod(target, sub, target);
    qmx_module_t *b = make_mod("b");
    qmx_module_t *a = make_mod("a");
    qmx_module_t *c = make_mod("c");
    EXPECT_EQ(set_mod_augment(sub, b), NO_ERR);  // recorded in the main module
    EXPECT_EQ(set_mod_augment(target, c), NO_ERR);
    EXPECT_EQ(set_mod_augment(target, a), NO_ERR);
    // "b" was recorded through the submodule already, so this second call succeeds without adding
    // an entry.
    EXPECT_EQ(set_mod_augment(target, b), NO_ERR);

    std::vector<std::string> names;
    int context = 0;
    EXPECT_EQ(qmx_walk_augmod(
                  target, &context,
                  [](qmx_module_t *, void *, const xmlChar *name, void *cookie) -> boolean {
                      static_cast<std::vector<std::string> *>(cookie)->push_back(S(name));
                      return true;
                  },
                  &names),
              NO_ERR);
    // They were added as b, c, a, b, so this shows both the sorting and the removal of duplicates.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    // A false answer from the callback ends the walk and comes back as an error, so the caller can
    // tell an aborted walk from a complete one.
    EXPECT_EQ(qmx_walk_augmod(
                  target, &context,
                  [](qmx_module_t *, void *, const xmlChar *, void *) -> boolean { return false; }, nullptr),
              ERR_OPERATION_FAILED);
    // The submodule is not listed, since it goes with its target.
    for (qmx_module_t *m : {target, a, b, c}) {
        qmx_free_module(m);
    }
}

TEST_F(Registry, SavedDeviationsAreFoundByModuleName) {
    qmx_module_t *dev1 = make_mod("devs", "2020-01-01");
    qmx_module_t *dev2 = make_mod("devs", "2021-01-01");
    dlq_hdr_t savedevQ, resultQ;
    dlq_createSQue(&savedevQ);
    dlq_createSQue(&resultQ);
    dlq_enque(&qmx_new_save_deviations(dev1, false)->qhdr, &savedevQ);
    dlq_enque(&qmx_new_save_deviations(dev2, true)->qhdr, &savedevQ);

    // Both entries have the same module name, and the one enqueued first is returned.
    EXPECT_EQ(qmx_find_save_deviations(X("devs"), &savedevQ)->devmod, dev1);
    EXPECT_EQ(qmx_find_save_deviations(X("other"), &savedevQ), nullptr);
    EXPECT_TRUE(qmx_ok_skip_deviation_module(X("devs"), &savedevQ));
    EXPECT_FALSE(qmx_ok_skip_deviation_module(X("other"), &savedevQ));
    // Besides counting, the call puts one back-pointer per match into resultQ. Its node is the
    // revision string rather than a module, which is why the loop below reads it as text.
    EXPECT_EQ(qmx_dev_revision_count_que(&resultQ, &savedevQ, X("devs")), 2u);
    std::vector<std::string> revs;
    for (auto *p = qmx_first_backptr(&resultQ); p; p = qmx_next_backptr(p)) {
        revs.push_back(S(static_cast<const xmlChar *>(qmx_get_backptr_node(p))));
    }
    EXPECT_EQ(revs, (std::vector<std::string>{"2020-01-01", "2021-01-01"}));
    // Both queue headers are local variables, so their entries have to be released before the test
    // ends.
    qmx_clean_backptrQ(&resultQ);
    qmx_clean_save_deviationsQ(&savedevQ);
    qmx_save_deviation_module(dev1);  // freed with the registry
    EXPECT_TRUE(dev1->supported);
    // Only dev1 was handed over to the registry, so this one is still owned by the test.
    qmx_free_module(dev2);
}

// ------------------------------------------------------------------ records the module owns

TEST_F(Registry, DependencyErrorsComeFromTheSavedImports) {
    qmx_module_t *dep = make_mod("dep", "2020-01-01");
    ASSERT_EQ(qmx_add_to_registry(dep), NO_ERR);
    qmx_module_t *mod = make_mod("m");
    // Builds the record a parsed import leaves behind and hands it to the module, which frees it
    // together with its strings.
    auto save_import = [mod](const char *name, const char *rev) {
        auto *imp = static_cast<yang_import_ptr_t *>(qmx_mem_zalloc(sizeof(yang_import_ptr_t)));
        imp->modname = dup(name);
        imp->modprefix = dup("p");
        imp->revision = dup(rev);
        dlq_enque(&imp->qhdr, &mod->saveimpQ);
    };
    // No such module is loaded, so treating it like any other import would make the next check
    // fail.
    save_import("ietf-netconf", "1999-01-01");  // never a dependency error
    save_import("dep", "2020-01-01");
    EXPECT_FALSE(qmx_any_dependency_errors(mod));
    // The dependency is loaded and its revision matches; its error count alone turns the answer.
    // Setting it back to 0 separates this case from the missing revision tested next.
    dep->errors = 1;
    EXPECT_TRUE(qmx_any_dependency_errors(mod));
    dep->errors = 0;
    save_import("dep", "2021-01-01");  // a revision that is not loaded
    EXPECT_TRUE(qmx_any_dependency_errors(mod));

    // The saved imports and the deviation-module names go with the record.
    EXPECT_EQ(mod->devmodlist.btyp, QMX_BT_STRING);
    // The 4 is the length of "devs" without its terminator. The list has to carry the string type
    // already, which the line above checks.
    ASSERT_EQ(qmx_add_strlist_member(X("devs"), 4, &mod->devmodlist), NO_ERR);
    qmx_free_module(mod);
}

TEST_F(Registry, SchemaMountModulesCarryTheirRoot) {
    sm_rootcb_t root_storage = {};
    sm_rootcb_t *root = &root_storage;
    // The root must be set before a module is added or set up, because both calls store the
    // current root in the module.
    qmx_set_sm_rootcb(root);
    dlq_hdr_t rootQ;
    dlq_createSQue(&rootQ);
    // Modules added for the root go to the current queue, so this makes the local queue both their
    // destination and the place where the lookup below searches.
    qmx_set_cur_modQ(&rootQ);
    log_set_log_level(LOG_DEBUG_DEBUG4);

    qmx_module_t *main = make_mod("mounted");
    main->nsid = 7;
    qmx_module_t *sub = make_submod("mounted-sub", "mounted");
    attach_submod(main, sub, main);
    ASSERT_EQ(qmx_add_to_rootcb_modQ(main), NO_ERR);
    EXPECT_TRUE(log_.contains("\nqmx: Adding module 'mounted' to rootcb modQ"));
    EXPECT_EQ(qmx_find_module(X("mounted"), nullptr), main);
    EXPECT_TRUE(main->added);
    EXPECT_TRUE(main->sm_mod);
    EXPECT_EQ(main->sm_rootcb, root);
    // The submodule was not added itself. It gets the mark, the root and the namespace id from the
    // main module.
    EXPECT_TRUE(sub->sm_mod);
    EXPECT_EQ(sub->sm_rootcb, root);
    EXPECT_EQ(sub->nsid, 7);

    qmx_module_t *loose = make_mod("loose");
    // Stores the mark and the root without queueing, so the module stays invisible to lookups and
    // remains with the caller.
    ASSERT_EQ(qmx_setup_sm_module(loose), NO_ERR);
    EXPECT_TRUE(log_.contains("\nqmx: Setting up quarn SM module 'loose'"));
    EXPECT_FALSE(loose->added);  // set up, not queued
    EXPECT_EQ(loose->sm_rootcb, root);
    EXPECT_EQ(qmx_find_module(X("loose"), nullptr), nullptr);

    // The root and the queue are local variables that the registry still refers to, so both are
    // detached first. Then the module is unlinked from the queue and freed.
    qmx_set_sm_rootcb(nullptr);
    qmx_reset_cur_modQ();
    dlq_remove(&main->qhdr);
    qmx_free_module(main);
    qmx_free_module(loose);
}

std::vector<int> g_obj_calls;

TEST_F(Registry, YangObjectCallbacksUseFourSlotsInOrder) {
    g_obj_calls.clear();
    log_set_log_level(LOG_DEBUG_DEBUG2);
    std::array<qmx_yang_obj_cbfn_t, 5> fns{
        [](qmx_module_t *, obj_template_t *) { g_obj_calls.push_back(0); },
        [](qmx_module_t *, obj_template_t *) { g_obj_calls.push_back(1); },
        [](qmx_module_t *, obj_template_t *) { g_obj_calls.push_back(2); },
        [](qmx_module_t *, obj_template_t *) { g_obj_calls.push_back(3); },
        [](qmx_module_t *, obj_template_t *) { g_obj_calls.push_back(4); }};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(qmx_set_yang_obj_callback(fns[i]), NO_ERR) << i;
    }
    EXPECT_TRUE(log_.contains("\nqmx: Adding YANG object callback to slot 3"));
    // A new function finds the four slots full, while one already present is accepted again in its
    // old slot without needing room.
    EXPECT_EQ(qmx_set_yang_obj_callback(fns[4]), ERR_OPERATION_FAILED);
    EXPECT_EQ(qmx_set_yang_obj_callback(fns[2]), NO_ERR);
    EXPECT_TRUE(log_.contains("\nqmx: YANG object callback already loaded (slot 2)"));
    // Clearing leaves a gap and does not move the later entries up, so the calls afterwards come
    // from slots 0, 2 and 3.
    qmx_clear_yang_obj_callback(fns[1]);
    EXPECT_TRUE(log_.contains("\nqmx: Clear YANG object callback (slot 1)"));

    qmx_module_t *mod = make_mod("m");
    // The callbacks registered here ignore both arguments, so the address of a plain int can stand
    // for an object.
    int obj_storage = 0;
    qmx_invoke_yang_obj_callbacks(mod, reinterpret_cast<obj_template_t *>(&obj_storage));
    EXPECT_EQ(g_obj_calls, (std::vector<int>{0, 2, 3}));
    qmx_clear_yang_obj_callback(fns[1]);
    EXPECT_TRUE(log_.contains("\nqmx: Clear YANG object callback not found"));
    qmx_free_module(mod);
}

TEST_F(Registry, DumpListsEveryRecordAndNamespaceIdFindsIt) {
    qmx_module_t *a = make_mod("a", "2020-01-01");
    a->nsid = 5;
    ASSERT_EQ(qmx_add_to_registry(a), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(make_mod("b")), NO_ERR);
    // Searches the given queue by the id in the module itself. The id was set by hand, so no
    // namespace record is involved.
    EXPECT_EQ(qmx_find_module_que_nsid(qmx_get_main_modQ(), 5), a);
    EXPECT_EQ(qmx_find_module_que_nsid(qmx_get_main_modQ(), 6), nullptr);

    // The fixture captures at info level, and the dump must check the level itself before it
    // prints a line.
    qmx_dump_modQ(qmx_get_main_modQ());
    EXPECT_FALSE(log_.contains("module a"));  // below debug nothing is dumped
    log_set_log_level(LOG_DEBUG_DEBUG);
    qmx_dump_modQ(qmx_get_main_modQ());
    // A module without a revision prints nothing after the word, so the line ends in a blank. The
    // match covers both lines at once, which also checks their order.
    EXPECT_TRUE(log_.contains("\nmodule a revision 2020-01-01\nmodule b revision "));
}

}  // namespace
