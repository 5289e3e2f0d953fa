// The registry's reach into schema definitions: typedef and grouping searches over one
// queue, obsolete-object removal over a module, its submodules and the module queue, and
// freeing a module's data definitions and deviations.

#include <gtest/gtest.h>

#include "obj.h"
#include "obj_deviation.h"
#include "obj_test_builders.h"
#include "qmx_objdefs.h"
#include "support/test_util.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using tesk_test::AllocBalance;
using tesk_test::X;

namespace {

// Passing no parent puts the leaf in mod's own datadefQ, the queue the tests inspect after a
// deletion. The status is set directly on the leaf definition, since the builder call takes no
// status.
obj_template_t *obsolete_leaf(Schema &s, const char *name, qmx_module_t *mod) {
    obj_template_t *leaf = s.leaf(name, nullptr, QMX_BT_STRING, mod);
    leaf->def.leaf->status = QMX_STATUS_OBSOLETE;
    return leaf;
}

// A submodule known through the main module's all-includes queue; it goes with the main
// module, its data definitions are emptied by the test.
qmx_module_t *included_submodule(qmx_module_t *main, const char *name) {
    // The include node points at sub->name instead of holding a duplicate, so the string must live
    // as long as the node does, and sub remains its single owner.
    qmx_module_t *sub = qmx_new_module();
    sub->name = dup(name);
    sub->belongs = dup("m");
    sub->parent = main;
    // Zeroed memory leaves the fields not set below null or zero.
    auto *node = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
    node->name = sub->name;
    node->mod = main;
    node->submod = sub;
    dlq_enque(&node->qhdr, &main->allincQ);
    return sub;
}

}  // namespace

TEST(QmxObjdefs, QueueSearchesTakeTheFirstNamedMatch) {
    dlq_hdr_t typeQ;
    dlq_hdr_t grpQ;
    dlq_createSQue(&typeQ);
    dlq_createSQue(&grpQ);
    // The template without a name sits at the head of the queue, so each search must step over a
    // null name before it reaches "t".
    typ_template_t *nameless = typ_new_template();
    dlq_enque(&nameless->qhdr, &typeQ);
    typ_template_t *first = Schema::typedef_in(&typeQ, "t");
    // This second "t" makes the name ambiguous. Its pointer is not kept because the queue holds it
    // until typ_clean_typeQ frees it.
    Schema::typedef_in(&typeQ, "t");
    EXPECT_EQ(qmx_find_type_que(&typeQ, X("t")), first);
    EXPECT_EQ(qmx_find_type_que(&typeQ, X("u")), nullptr);
    grp_template_t *g = Schema::grouping("g", &grpQ);
    EXPECT_EQ(qmx_find_grouping_que(&grpQ, X("g")), g);
    EXPECT_EQ(qmx_find_grouping_que(&grpQ, X("h")), nullptr);
    // Created after the ordinary lookups, so the expected count of one belongs to the null queue
    // call alone.
    InternalErrors errors;
    EXPECT_EQ(qmx_find_type_que(nullptr, X("t")), nullptr);
    EXPECT_EQ(errors.count(), 1u);
    typ_clean_typeQ(&typeQ);
    grp_clean_groupingQ(&grpQ);
}

TEST(QmxObjdefs, ObsoleteObjectsGoFromTheModuleAndItsSubmodules) {
    Schema s;
    qmx_module_t *main = s.module("m");
    qmx_module_t *sub = included_submodule(main, "m-sub");
    obsolete_leaf(s, "old", main);
    obj_template_t *kept = s.leaf("kept", nullptr, QMX_BT_STRING, main);
    obsolete_leaf(s, "old-sub", sub);
    qmx_delete_mod_obsolete_objects(main);
    EXPECT_EQ(dlq_count(&main->datadefQ), 1u);
    EXPECT_EQ(dlq_firstRec<obj_template_t>(&main->datadefQ), kept);
    EXPECT_TRUE(dlq_isEmpty(&sub->datadefQ));

    // An include node whose submodule was never loaded is reported and passed over.
    auto *empty = static_cast<yang_node_t *>(qmx_mem_zalloc(sizeof(yang_node_t)));
    dlq_enque(&empty->qhdr, &main->allincQ);
    InternalErrors errors;
    // The obsolete leaves went in the first pass, so this second pass meets the valid submodule
    // node first and then the zeroed one, whose null submod gives the single error.
    qmx_delete_mod_obsolete_objects(main);
    EXPECT_EQ(errors.count(), 1u);
}

TEST(QmxObjdefs, AllObsoleteObjectsOfTheDefaultRevisions) {
    Schema s;
    qmx_module_t *current = s.module("a");
    qmx_module_t *older = s.module("b");
    older->defaultrev = false;
    obsolete_leaf(s, "x", current);
    obsolete_leaf(s, "y", older);
    dlq_hdr_t modQ;
    dlq_createSQue(&modQ);
    dlq_enque(&current->qhdr, &modQ);
    dlq_enque(&older->qhdr, &modQ);
    // The deletion takes no argument and finds its modules through this queue. The setting has to
    // be undone before modQ, a local, goes out of scope.
    qmx_set_cur_modQ(&modQ);
    qmx_delete_all_obsolete_objects();
    qmx_reset_cur_modQ();
    EXPECT_TRUE(dlq_isEmpty(&current->datadefQ));
    EXPECT_EQ(dlq_count(&older->datadefQ), 1u);
    // The modules were built by the Schema, which outlives modQ. Unlinking them keeps their queue
    // headers from pointing into a dead stack frame.
    dlq_remove(&current->qhdr);
    dlq_remove(&older->qhdr);
}

TEST(QmxObjdefs, ModuleDataDefinitionsAndDeviationsAreFreed) {
    // Declared first, so it is destroyed last, after qmx_free_module has run.
    AllocBalance balance;
    qmx_module_t *mod = qmx_new_module();
    obj_template_t *con = obj_new_template(OBJ_KIND_CONTAINER);
    obj_set_name(con, X("c"));
    dlq_enque(&con->qhdr, &mod->datadefQ);
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    // Nesting the leaf in the container, and a deviate in the deviation below, makes both clean
    // calls free two levels.
    obj_add_child(leaf, con);
    obj_deviation_t *dev = obj_new_deviation();
    dev->target = dup("/c");
    dlq_enque(&obj_new_deviate()->qhdr, &dev->deviateQ);
    dlq_enque(&dev->qhdr, &mod->deviationQ);
    qmx_clean_mod_datadefs(mod);
    qmx_clean_mod_deviations(mod);
    EXPECT_TRUE(dlq_isEmpty(&mod->datadefQ));
    EXPECT_TRUE(dlq_isEmpty(&mod->deviationQ));
    qmx_free_module(mod);
}
