// Registering a module's definitions: namespace ids of its definitions and those of its
// submodules, the parent of its top-level objects, duplicate local names across modules,
// the sorted object-pointer list and its clean-up when a module leaves.

#include "qmx_objptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_reg.h"
#include "ext.h"
#include "grp.h"
#include "log.h"
#include "obj_access.h"
#include "obj_module.h"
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

}  // namespace
