// Registering a module's definitions: namespace ids of its definitions and those of its
// submodules, the parent of its top-level objects, duplicate local names across modules,
// the sorted object-pointer list and its clean-up when a module leaves.

#include "qmx_objptr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "def_reg.h"
#include "ext.h"
#include "grp.h"
#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"

using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

namespace {

class Registering : public ::testing::Test {
protected:
    void SetUp() override {
        char *argv[] = {const_cast<char *>("objptr-test"), nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        def_reg_init();
        xmlns_init();
        qmx_reset_cur_modQ();
    }
    void TearDown() override {
        qmx_clean_backptrQ(qmx_get_objptrQ());
        qmx_registry_cleanup();
        xmlns_cleanup();
        def_reg_cleanup();
        qmx_settings_cleanup();
    }

    // A main module (owned by the registry once added) with top-level containers.
    static qmx_module_t *module(const char *name, std::initializer_list<const char *> objects,
                                uint16_t nsid = 0) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = xml_strdup(X(name));
        mod->prefix = xml_strdup(X(name));
        mod->ismod = true;
        mod->nsid = nsid;
        for (const char *objname : objects) {
            add_object(mod, objname);
        }
        return mod;
    }
    static obj_template_t *add_object(qmx_module_t *mod, const char *name,
                                      obj_kind_t kind = OBJ_KIND_CONTAINER) {
        obj_template_t *obj = obj_new_template(kind);
        EXPECT_EQ(obj_set_name(obj, X(name)), NO_ERR);
        obj->tkerr.mod = mod;
        dlq_enque(&obj->qhdr, &mod->datadefQ);
        return obj;
    }
    static std::vector<std::string> objptr_list() {
        std::vector<std::string> out;
        for (qmx_backptr_t *ptr = qmx_first_objptr(); ptr; ptr = qmx_next_objptr(ptr)) {
            auto *obj = static_cast<obj_template_t *>(ptr->node);
            out.push_back(S(obj_get_name(obj)) + "@" + S(obj_get_mod_name(obj)));
        }
        return out;
    }

    tesk_test::AllocBalance balance_;  // checked after TearDown has freed the registry
};

TEST_F(Registering, ObjectPointerListIsSortedByNameThenModule) {
    qmx_set_use_objptrs();
    ASSERT_EQ(qmx_add_to_registry(module("m1", {"b"})), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(module("m3", {"a"})), NO_ERR);
    ASSERT_EQ(qmx_add_to_registry(module("m2", {"a", "c"})), NO_ERR);
    EXPECT_EQ(objptr_list(), (std::vector<std::string>{"a@m2", "a@m3", "b@m1", "c@m2"}));

    LogCapture log(LOG_DEBUG_DEBUG);
    qmx_dump_objptrs();
    EXPECT_EQ(log.text(),
              "\nqmx: dumping object pointer list"
              "\n module: 'm2' object: 'a'\n module: 'm3' object: 'a'"
              "\n module: 'm1' object: 'b'\n module: 'm2' object: 'c'");

    // Removing a module takes its entries out, and its objects can come back later.
    qmx_module_t *m2 = qmx_find_module(X("m2"), nullptr);
    qmx_remove_module(m2);
    EXPECT_EQ(objptr_list(), (std::vector<std::string>{"a@m3", "b@m1"}));
    ASSERT_EQ(qmx_add_to_registry(module("m2", {"c", "a"})), NO_ERR);
    EXPECT_EQ(objptr_list(), (std::vector<std::string>{"a@m2", "a@m3", "b@m1", "c@m2"}));
}

TEST_F(Registering, DuplicateEntryIsFreedWithItsInfoLine) {
    qmx_set_use_objptrs();
    LogCapture log(LOG_DEBUG_INFO);
    ASSERT_EQ(qmx_add_to_registry(module("m1", {"x", "x"})), NO_ERR);
    EXPECT_EQ(objptr_list(), (std::vector<std::string>{"x@m1"}));
    EXPECT_TRUE(log.contains("\nqmx: freeing duplicate objptr: modptr m1, object x\n"));
}

TEST_F(Registering, ListIsLeftAloneWhileNotMaintained) {
    ASSERT_EQ(qmx_add_to_registry(module("m1", {"b"})), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_objptrQ()));
    LogCapture log(LOG_DEBUG_DEBUG);
    qmx_dump_objptrs();
    EXPECT_EQ(log.text(), "\nqmx: empty object pointer list");
}

TEST_F(Registering, DefinitionsOfModuleAndSubmodulesGetTheNamespaceId) {
    qmx_module_t *mod = module("m", {"top"}, 9);
    obj_template_t *rpc = add_object(mod, "do", OBJ_KIND_RPC);
    grp_template_t *grp = grp_new_template();
    grp->name = xml_strdup(X("g"));
    dlq_enque(&grp->qhdr, &mod->groupingQ);
    typ_template_t *typ = typ_new_template();
    typ->name = xml_strdup(X("t"));
    dlq_enque(&typ->qhdr, &mod->typeQ);

    qmx_module_t *sub = qmx_new_module();
    sub->name = xml_strdup(X("m-sub"));
    sub->parent = mod;
    auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
    node->name = sub->name;
    node->submod = sub;
    dlq_enque(&node->qhdr, &mod->allincQ);
    ext_template_t *ext = ext_new_template();
    ext->name = xml_strdup(X("e"));
    dlq_enque(&ext->qhdr, &sub->extensionQ);
    grp_template_t *subgrp = grp_new_template();
    subgrp->name = xml_strdup(X("sg"));
    dlq_enque(&subgrp->qhdr, &sub->groupingQ);

    ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
    EXPECT_EQ(grp->nsid, 9);
    EXPECT_EQ(typ->nsid, 9);
    EXPECT_EQ(sub->nsid, 9);
    EXPECT_EQ(ext->nsid, 9);
    EXPECT_EQ(subgrp->nsid, 9);
    // RPCs and data objects hang below the generic root (none before start-up).
    EXPECT_EQ(rpc->parent, qmx_get_gen_root());
}

TEST_F(Registering, SameTopLevelNameInTwoModulesIsMarkedOnBoth) {
    qmx_module_t *m1 = module("m1", {"shared", "own"});
    ASSERT_EQ(qmx_add_to_registry(m1), NO_ERR);
    qmx_module_t *m2 = module("m2", {"shared"});
    obj_template_t *hidden = add_object(m2, "own");
    ASSERT_EQ(qmx_add_to_registry(m2), NO_ERR);
    obj_template_t *shared1 = dlq_firstRec<obj_template_t>(&m1->datadefQ);
    obj_template_t *own1 = dlq_nextRec(shared1);
    obj_template_t *shared2 = dlq_firstRec<obj_template_t>(&m2->datadefQ);
    EXPECT_TRUE(obj_is_dup_local(shared1));
    EXPECT_TRUE(obj_is_dup_local(shared2));
    EXPECT_TRUE(obj_is_dup_local(own1));
    EXPECT_TRUE(obj_is_dup_local(hidden));

    // A hidden object of another module does not count.
    qmx_module_t *m3 = module("m3", {"secret"});
    obj_template_t *secret = dlq_firstRec<obj_template_t>(&m3->datadefQ);
    secret->flags |= OBJ_FL_HIDDEN;
    ASSERT_EQ(qmx_add_to_registry(m3), NO_ERR);
    qmx_module_t *m4 = module("m4", {"secret"});
    ASSERT_EQ(qmx_add_to_registry(m4), NO_ERR);
    EXPECT_FALSE(obj_is_dup_local(dlq_firstRec<obj_template_t>(&m4->datadefQ)));
}

// ---- duplicate local names across adds, removals, re-adds and clean-up
//
// One scenario, one row per registry change, with every duplicate mark of the live
// modules after it. A module label is name@revision; an object entry is a name with an
// optional form: !hidden, !abstract, !deleted, !sub (in an included submodule) and
// !choice (a container inside a case of a top-level choice).

enum class dup_op_t { Add, Remove, RemoveQuiet, DeferFrees, Cleanup };

struct dup_step_t {
    dup_op_t op;
    const char *label;
    std::vector<const char *> objects;
    std::set<std::string> marked;  // label:object of every live object with the mark
};

class DupLocal : public Registering {
protected:
    void TearDown() override {
        live_.clear();
        Registering::TearDown();
    }

    static std::pair<std::string, std::string> split(const std::string &text, char sep) {
        size_t at = text.find(sep);
        if (at == std::string::npos) {
            return {text, ""};
        }
        return {text.substr(0, at), text.substr(at + 1)};
    }

    static obj_template_t *new_named(qmx_module_t *owner, const std::string &name, obj_kind_t kind) {
        obj_template_t *obj = obj_new_template(kind);
        EXPECT_EQ(obj_set_name(obj, X(name.c_str())), NO_ERR);
        obj->tkerr.mod = owner;
        return obj;
    }

    static qmx_module_t *submodule_of(qmx_module_t *mod) {
        if (yang_node_t *node = dlq_firstRec<yang_node_t>(&mod->allincQ)) {
            return node->submod;
        }
        qmx_module_t *sub = qmx_new_module();
        sub->name = xml_strdup(to_xml((S(mod->name) + "-sub").c_str()));
        sub->belongs = xml_strdup(mod->name);
        sub->parent = mod;
        auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
        node->name = sub->name;
        node->submod = sub;
        dlq_enque(&node->qhdr, &mod->allincQ);
        qmx_include_t *inc = qmx_new_include();
        inc->submodule = xml_strdup(sub->name);
        dlq_enque(&inc->qhdr, &mod->includeQ);
        return sub;
    }

    static void add_entry(qmx_module_t *mod, const std::string &entry) {
        auto [name, form] = split(entry, '!');
        if (form == "sub") {
            qmx_module_t *sub = submodule_of(mod);
            dlq_enque(&new_named(sub, name, OBJ_KIND_CONTAINER)->qhdr, &sub->datadefQ);
            return;
        }
        if (form == "choice") {
            obj_template_t *choice = new_named(mod, "ch-" + name, OBJ_KIND_CHOICE);
            obj_template_t *cas = new_named(mod, "case-" + name, OBJ_KIND_CASE);
            dlq_enque(&new_named(mod, name, OBJ_KIND_CONTAINER)->qhdr, obj_get_datadefQ(cas));
            dlq_enque(&cas->qhdr, obj_get_datadefQ(choice));
            dlq_enque(&choice->qhdr, &mod->datadefQ);
            return;
        }
        obj_template_t *obj = new_named(mod, name, OBJ_KIND_CONTAINER);
        obj->flags |= form == "hidden" ? OBJ_FL_HIDDEN : form == "abstract" ? OBJ_FL_ABSTRACT : 0;
        obj->flags |= form == "deleted" ? OBJ_FL_DELETED : 0;
        dlq_enque(&obj->qhdr, &mod->datadefQ);
    }

    qmx_module_t *add(const std::string &label, const std::vector<const char *> &objects) {
        auto [name, revision] = split(label, '@');
        qmx_module_t *mod = module(name.c_str(), {});
        if (!revision.empty()) {
            mod->version = xml_strdup(X(revision.c_str()));
        }
        for (const char *entry : objects) {
            add_entry(mod, entry);
        }
        EXPECT_EQ(qmx_add_to_registry(mod), NO_ERR) << label;
        live_[label] = mod;
        return mod;
    }

    static void collect(const std::string &label, dlq_hdr_t *que, std::set<std::string> &out) {
        for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
            if (obj_is_dup_local(obj)) {
                out.insert(label + ":" + S(obj_get_name(obj)));
            }
            if (obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE) {
                collect(label, obj_get_datadefQ(obj), out);
            }
        }
    }

    std::set<std::string> marked() const {
        std::set<std::string> out;
        for (const auto &[label, mod] : live_) {
            collect(label, &mod->datadefQ, out);
            for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
                collect(label, &node->submod->datadefQ, out);
            }
        }
        return out;
    }

    void run(const dup_step_t &step) {
        switch (step.op) {
            case dup_op_t::Add:
                add(step.label, step.objects);
                break;
            case dup_op_t::Remove:
                qmx_remove_module(live_.at(step.label));
                live_.erase(step.label);
                break;
            case dup_op_t::RemoveQuiet:
                qmx_remove_module_quiet(live_.at(step.label));
                live_.erase(step.label);
                break;
            case dup_op_t::DeferFrees:
                qmx_set_defer_module_free();
                break;
            case dup_op_t::Cleanup:
                qmx_registry_cleanup();
                qmx_reset_cur_modQ();
                live_.clear();
                break;
        }
    }

    std::map<std::string, qmx_module_t *> live_;
};

TEST_F(DupLocal, MarksFollowTheModulesInTheRegistry) {
    using enum dup_op_t;
    const std::vector<dup_step_t> steps = {
        {Add, "a", {"x", "y!hidden", "z!abstract", "gone!deleted"}, {}},
        // Hidden, abstract and disabled objects of another module do not count.
        {Add, "b", {"x", "y", "z", "gone"}, {"a:x", "b:x"}},
        // A hidden new object still pairs with a visible one of another module.
        {Add, "c", {"y!hidden", "w!sub"}, {"a:x", "b:x", "b:y", "c:y"}},
        // Top-level objects of a submodule and of a choice's cases are found.
        {Add, "d", {"w", "v"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w"}},
        {Add, "e", {"u!choice"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w"}},
        {Add, "f", {"u"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u"}},
        // Marks stay on the objects left behind; a removed module is not found again.
        {Remove, "b", {}, {"a:x", "c:y", "c:w", "d:w", "e:u", "f:u"}},
        {Add, "g", {"y", "z"}, {"a:x", "c:y", "c:w", "d:w", "e:u", "f:u"}},
        {Add, "b", {"y", "x"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y"}},
        // Only the default revision of a module counts.
        {Add, "r@2020-01-01", {"old"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y"}},
        {Add, "r@2021-01-01", {"new"}, {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y"}},
        {Add,
         "s",
         {"old", "new"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "r@2021-01-01:new", "s:new"}},
        {Add,
         "r@2019-01-01",
         {"older"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "r@2021-01-01:new", "s:new"}},
        {Add,
         "t",
         {"older"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "r@2021-01-01:new", "s:new"}},
        // Removing the default revision hands the mark to the newest one left.
        {Remove,
         "r@2021-01-01",
         {},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "s:new"}},
        {Add,
         "q",
         {"old"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "s:new", "r@2020-01-01:old", "s:old",
          "q:old"}},
        // A module whose free is deferred has left the registry all the same.
        {DeferFrees,
         "",
         {},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "d:w", "e:u", "f:u", "g:y", "s:new", "r@2020-01-01:old", "s:old",
          "q:old"}},
        {Remove,
         "d",
         {},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "e:u", "f:u", "g:y", "s:new", "r@2020-01-01:old", "s:old",
          "q:old"}},
        {Add,
         "h",
         {"w", "v"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "e:u", "f:u", "g:y", "s:new", "r@2020-01-01:old", "s:old",
          "q:old", "h:w"}},
        // The quiet removal takes the module out as well.
        {RemoveQuiet,
         "g",
         {},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "e:u", "f:u", "s:new", "r@2020-01-01:old", "s:old", "q:old",
          "h:w"}},
        {Add,
         "k",
         {"y", "z"},
         {"a:x", "b:x", "b:y", "c:y", "c:w", "e:u", "f:u", "s:new", "r@2020-01-01:old", "s:old", "q:old",
          "h:w", "k:y"}},
        // After clean-up nothing of the old registry is found; new records may reuse
        // the old addresses.
        {Cleanup, "", {}, {}},
        {Add, "a", {"x", "w"}, {}},
        {Add, "b", {"v", "y"}, {}},
        {Add, "c", {"x"}, {"a:x", "c:x"}},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        run(steps[i]);
        EXPECT_EQ(marked(), steps[i].marked) << "step " << i << " (" << steps[i].label << ")";
    }
}

// While another module queue is current, its default modules are the ones compared.
TEST_F(DupLocal, OtherCurrentQueueIsTheOneCompared) {
    add("a", {"x", "y"});
    dlq_hdr_t other;
    dlq_createSQue(&other);
    qmx_module_t *p = module("p", {"x", "z"});
    qmx_add_to_modQ(p, &other);
    qmx_set_cur_modQ(&other);
    add("m", {"x", "y", "z"});
    qmx_reset_cur_modQ();
    std::set<std::string> expected = {"m:x", "m:z"};
    EXPECT_EQ(marked(), expected);
    std::set<std::string> in_p;
    collect("p", &p->datadefQ, in_p);
    EXPECT_EQ(in_p, (std::set<std::string>{"p:x", "p:z"}));
    dlq_remove(&p->qhdr);
    qmx_free_module(p);

    // Back on the main queue the registered module takes part again.
    add("n", {"y"});
    expected.insert({"a:y", "m:y", "n:y"});
    EXPECT_EQ(marked(), expected);
}

// Outside a mount the root-control-block form queues into the main queue; a module that
// came in that way is compared with like any registered one.
TEST_F(DupLocal, ModuleQueuedThroughTheRootFormIsCompared) {
    qmx_module_t *root = module("root", {"x"});
    ASSERT_EQ(qmx_add_to_rootcb_modQ(root), NO_ERR);
    live_["root"] = root;
    add("m", {"x"});
    EXPECT_EQ(marked(), (std::set<std::string>{"m:x", "root:x"}));
    qmx_remove_module(root);
    live_.erase("root");
    add("n", {"x"});
    EXPECT_EQ(marked(), (std::set<std::string>{"m:x", "n:x"}));
}

// An object without a name cannot be compared: one internal-error line per other default
// module, whether the kind has no name (uses) or the name is missing (container).
TEST_F(DupLocal, UnnamedObjectIsReportedPerModuleVisited) {
    add("a", {"x"});
    add("b", {"y"});
    add("b@1999-01-01", {"z"});  // not the default revision: not visited
    for (obj_kind_t kind : {OBJ_KIND_USES, OBJ_KIND_CONTAINER}) {
        qmx_module_t *mod = module("c", {});
        obj_template_t *obj = obj_new_template(kind);
        obj->tkerr.mod = mod;
        dlq_enque(&obj->qhdr, &mod->datadefQ);
        LogCapture log(LOG_DEBUG_ERROR);
        check_toplevel_dup_local(mod, obj);
        std::string text = log.text();
        size_t lines = 0;
        for (size_t at = text.find("Error: INTERNAL"); at != std::string::npos;
             at = text.find("Error: INTERNAL", at + 1)) {
            lines++;
        }
        EXPECT_EQ(lines, 2u) << kind << ": " << text;
        EXPECT_FALSE(obj_is_dup_local(obj));
        qmx_free_module(mod);
    }
}

// Registering many modules stays close to linear: a walk over every registered module
// for each new object makes this minutes long under the sanitizers.
TEST_F(DupLocal, ManyModulesRegisterQuickly) {
    constexpr int kModules = 4000;
    constexpr int kObjects = 8;
    constexpr int kNames = 3000;
    std::map<std::string, int> uses;
    auto start = std::chrono::steady_clock::now();
    std::vector<qmx_module_t *> mods;
    for (int i = 0; i < kModules; i++) {
        qmx_module_t *mod = module(("bulk-" + std::to_string(i)).c_str(), {});
        for (int j = 0; j < kObjects; j++) {
            std::string name = "config-" + std::to_string((i * 7 + j * 13) % kNames);
            if (!obj_find_template_top(mod, mod->name, X(name.c_str()))) {
                add_object(mod, name.c_str());
                uses[name]++;
            }
        }
        ASSERT_EQ(qmx_add_to_registry(mod), NO_ERR);
        mods.push_back(mod);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);

    size_t marked_count = 0;
    size_t expected_count = 0;
    for (const auto &[name, count] : uses) {
        expected_count += count > 1 ? count : 0;
    }
    for (qmx_module_t *mod : mods) {
        for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
            marked_count += obj_is_dup_local(obj) ? 1 : 0;
        }
    }
    EXPECT_GT(expected_count, 0u);
    EXPECT_EQ(marked_count, expected_count);
}

}  // namespace
