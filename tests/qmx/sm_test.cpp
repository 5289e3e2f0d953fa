// Schema mount: root control blocks and the pending queue, the module context of a mount,
// mounted modules and their revision counts, and the navigation and search of a mount
// point's children (its list keys, then the top-level objects of the mounted modules).

#include "sm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_search.h"
#include "obj_test_builders.h"
#include "qmx_settings.h"
#include "support/test_util.h"
#include "xml_util.h"

using obj_build::Schema;
using obj_build::str;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

// Each test gets fresh settings, an empty pending queue and one host module. `s` is a member, so
// it is destroyed after TearDown, and the mount point objects are still alive while their blocks
// are freed.
class SchemaMount : public ::testing::Test {
protected:
    void SetUp() override {
        char *argv[] = {const_cast<char *>("sm-test"), nullptr};
        qmx_settings_init(false, false, false, 1, argv);
        qmx_reset_cur_modQ();
        sm_init();
        host = s.module("host", "h");
    }
    void TearDown() override {
        // Blocks go first, then the schema mount state, and the settings last, which is the
        // reverse of SetUp.
        sm_move_rootcbQ(nullptr);
        for (sm_rootcb_t *cb : taken) {
            sm_free_rootcb(cb);
        }
        sm_cleanup();
        qmx_settings_cleanup();
    }

    // A mount point of the host module: a list with keys k1, k2 when `keys`.
    obj_template_t *mount_point(const char *name, const char *label, boolean keys = false) {
        obj_template_t *mp = s.make(keys ? OBJ_KIND_LIST : OBJ_KIND_CONTAINER, name, nullptr, host);
        if (keys) {
            Schema::key(mp, s.leaf("k1", mp));
            Schema::key(mp, s.leaf("k2", mp));
            // A third leaf that is not a key, so that a test can tell a list's keys from its other
            // local children: the first two are listed below the mount point, this one is not.
            s.leaf("plain", mp);
        }
        // new_rootcb also puts the block in the pending queue, so after this call the block is
        // reachable both from the queue and from the object. Tests that read the queue rely on
        // this and add nothing to it themselves.
        EXPECT_EQ(obj_set_sm_rootcb(mp, new_rootcb(mp, X(label))), NO_ERR);
        EXPECT_NE(obj_sm_rootcb(mp), nullptr);
        mp->flags_three |= OBJ_FL3_MOUNT_POINT;
        return mp;
    }

    // A module mounted into the block (the block frees it), with top-level containers.
    static qmx_module_t *mount_module(sm_rootcb_t *rootcb, const char *name,
                                      std::vector<const char *> objects, const char *version = nullptr) {
        qmx_module_t *mod = qmx_new_module();
        mod->name = xml_strdup(X(name));
        mod->prefix = xml_strdup(X(name));
        mod->version = version ? xml_strdup(X(version)) : nullptr;
        mod->ismod = true;
        for (const char *objname : objects) {
            obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
            EXPECT_EQ(obj_set_name(obj, X(objname)), NO_ERR);
            // The module pointer ties the object to its module, because the tests look objects up
            // with a module name as well as without one.
            obj->tkerr.mod = mod;
            dlq_enque(&obj->qhdr, &mod->datadefQ);
        }
        // qmx_add_to_rootcb_modQ takes only the module, so the block it goes to has to be the
        // current one. The context is set just for that call and then reset, which leaves the
        // caller at top level again.
        sm_set_cur_rootcb(rootcb);
        EXPECT_EQ(qmx_add_to_rootcb_modQ(mod), NO_ERR);
        sm_set_cur_rootcb(nullptr);
        return mod;
    }

    // Reads the labels in queue order and leaves the queue as it is.
    static std::vector<std::string> labels(dlq_hdr_t *que) {
        std::vector<std::string> out;
        for (auto *cb = dlq_firstRec<sm_rootcb_t>(que); cb; cb = dlq_nextRec(cb)) {
            out.push_back(str(cb->label));
        }
        return out;
    }

    Schema s;
    qmx_module_t *host = nullptr;
    // Blocks that a test has taken out of its own queue. No queue holds them any more, so TearDown
    // frees them one by one.
    std::vector<sm_rootcb_t *> taken;
};

// A pending block is found by label and module name together: "two" is found in "host" but not in
// "other". Moving hands the blocks over in creation order and empties the pending queue.
TEST_F(SchemaMount, PendingBlocksMoveInOrder) {
    mount_point("a", "one");
    mount_point("b", "two");
    mount_point("c", "three");
    EXPECT_EQ(labels(qmx_get_sm_rootcbQ()), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_NE(sm_find_rootcb(X("two"), X("host")), nullptr);
    EXPECT_EQ(sm_find_rootcb(X("two"), X("other")), nullptr);

    dlq_hdr_t engineQ;
    dlq_createSQue(&engineQ);
    sm_move_rootcbQ(&engineQ);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_sm_rootcbQ()));
    EXPECT_EQ(labels(&engineQ), (std::vector<std::string>{"one", "two", "three"}));
    sm_move_rootcbQ(&engineQ);  // nothing left to move
    EXPECT_EQ(dlq_count(&engineQ), 3u);
    EXPECT_EQ(sm_find_rootcb(X("two"), X("host")), nullptr);  // only pending blocks are searched

    // The walk goes on while the callback returns true and gives back the block at which it
    // returned false. Here "one" gives true, "two" gives false and is returned, and "three" is not
    // needed.
    auto not_two = [](sm_rootcb_t *cb, void *) { return static_cast<boolean>(str(cb->label) != "two"); };
    sm_rootcb_t *two = sm_traverse_rootcbs(&engineQ, not_two, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(str(two->label), "two");
    EXPECT_EQ(sm_traverse_rootcbs(nullptr, not_two, nullptr), nullptr);  // pending queue is empty
    // Without a callback the answer is null, although the queue still holds three blocks.
    EXPECT_EQ(sm_traverse_rootcbs(&engineQ, nullptr, nullptr), nullptr);
    // engineQ is a local header, so its blocks are handed to `taken` before it goes out of scope.
    while (auto *cb = dlq_dequeRec<sm_rootcb_t>(&engineQ)) {
        taken.push_back(cb);
    }
}

TEST_F(SchemaMount, EnteringAndLeavingARootRestoresTheContext) {
    obj_template_t *mp = mount_point("mp", "lbl");
    dlq_hdr_t *before = qmx_get_cur_modQ();
    ASSERT_EQ(before, qmx_get_main_modQ());
    // The capture starts after the mount point is built, so that the exact comparison below sees
    // just the two context switches.
    LogCapture log(LOG_DEBUG_DEBUG4);
    sm_set_cur_rootcb(obj_sm_rootcb(mp));
    // The current queue is the block's own modQ, compared by address, so modules added in this
    // context land in the block itself.
    EXPECT_EQ(qmx_get_cur_modQ(), &obj_sm_rootcb(mp)->modQ);
    EXPECT_TRUE(qmx_sm_cxt_active());
    EXPECT_EQ(qmx_get_sm_rootcb(), obj_sm_rootcb(mp));
    EXPECT_EQ(qmx_get_sm_mountpoint_obj(), mp);
    sm_set_cur_rootcb(nullptr);
    EXPECT_EQ(qmx_get_cur_modQ(), before);
    EXPECT_FALSE(qmx_sm_cxt_active());
    EXPECT_EQ(qmx_get_sm_rootcb(), nullptr);
    EXPECT_EQ(log.text(), "\nsm: Setup SM rootcb host:lbl CXT\nsm: Setup top-level CXT");
}

TEST_F(SchemaMount, MountPointListShowsKeysThenMountedObjects) {
    obj_template_t *mp = mount_point("mp", "lbl", true);
    sm_rootcb_t *cb = obj_sm_rootcb(mp);
    // "mb" is mounted before "ma", yet x and y of "ma" are listed before z. The order follows the
    // module names, not the order of mounting, and within a module the order in which its objects
    // were queued.
    mount_module(cb, "mb", {"z"});
    mount_module(cb, "ma", {"x", "y"});

    std::vector<std::string> forward;
    // The limit of ten names ends the loop should the sibling links ever form a ring; the
    // comparison then fails instead of the test hanging.
    for (obj_template_t *c = obj_first_child(mp); c && forward.size() < 10; c = obj_next_child(c)) {
        forward.push_back(str(obj_get_name(c)));
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"k1", "k2", "x", "y", "z"}));
    std::vector<std::string> backward;
    // The backward walk covers the mounted objects alone: it goes z, y, x and ends there, without
    // reaching k2 and k1.
    for (obj_template_t *c = obj_last_child(mp); c && backward.size() < 10; c = obj_previous_child(c)) {
        backward.push_back(str(obj_get_name(c)));
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"z", "y", "x"}));

    EXPECT_EQ(str(obj_get_name(obj_find_child(mp, nullptr, X("k2")))), "k2");
    EXPECT_EQ(obj_find_child(mp, nullptr, X("plain")), nullptr);  // the schema below is mounted
    obj_template_t *y = obj_find_child(mp, nullptr, X("y"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(obj_find_child(mp, X("ma"), X("y")), y);
    EXPECT_EQ(obj_find_child(mp, X("mb"), X("y")), nullptr);
    // Only the given length counts: one character of "yes" is "y".
    EXPECT_EQ(obj_find_child_str(mp, nullptr, X("yes"), 1), y);
    EXPECT_EQ(sm_find_top_object(cb, X("y")), y);
    // Starts as a failure, so NO_ERR afterwards proves that the call wrote it.
    status_t res = ERR_OPERATION_FAILED;
    EXPECT_EQ(obj_find_child_ex(mp, nullptr, X("Y"), QMX_MATCH_EXACT_NOCASE, false, false, &res), y);
    EXPECT_EQ(res, NO_ERR);
    uint32_t count = 0;
    EXPECT_EQ(str(obj_get_name(obj_match_child_str(mp, nullptr, X("z"), 1, &count))), "z");
    EXPECT_EQ(count, 1u);
    // Two characters select k1 alone, while one would cover k2 as well. The count is set afresh by
    // each call: it is 1 again, not 2.
    EXPECT_EQ(obj_match_child_str(mp, nullptr, X("k1"), 2, &count), obj_find_child(mp, nullptr, X("k1")));
    EXPECT_EQ(count, 1u);
    // The mounted objects stand below the mount point.
    EXPECT_EQ(y->parent, mp);
}

// With no keys and no modules there is nothing to list from either end, and a search finds
// nothing.
TEST_F(SchemaMount, ContainerMountPointWithoutModules) {
    obj_template_t *mp = mount_point("mp", "lbl");
    EXPECT_EQ(obj_first_child(mp), nullptr);
    EXPECT_EQ(obj_last_child(mp), nullptr);
    EXPECT_EQ(sm_first_object(obj_sm_rootcb(mp), false), nullptr);
    EXPECT_EQ(obj_find_child(mp, nullptr, X("x")), nullptr);
}

TEST_F(SchemaMount, ModulesAndRevisionCountsOfActiveRoots) {
    obj_template_t *mp1 = mount_point("mp1", "one");
    obj_template_t *mp2 = mount_point("mp2", "two");
    // Two revisions of "m" go into the first block, the older one first, and a third into the
    // second block. Asking for no particular revision gives the 2024 one.
    mount_module(obj_sm_rootcb(mp1), "m", {"a"}, "2020-01-01");
    qmx_module_t *newer = mount_module(obj_sm_rootcb(mp1), "m", {"a"}, "2024-01-01");
    qmx_module_t *other = mount_module(obj_sm_rootcb(mp2), "m", {"a"}, "2022-01-01");
    EXPECT_EQ(sm_find_module(obj_sm_rootcb(mp1), X("m"), nullptr), newer);
    EXPECT_EQ(sm_first_module(obj_sm_rootcb(mp1)), newer);
    EXPECT_EQ(sm_last_module(obj_sm_rootcb(mp1)), newer);  // the older revision is not a default
    EXPECT_EQ(sm_find_module_by_prefix(obj_sm_rootcb(mp2), X("m")), other);

    dlq_hdr_t result;
    dlq_createSQue(&result);
    EXPECT_EQ(sm_mod_revision_count_allroots(&result, X("m")), 0u);  // no block is active yet
    // Searches over all roots pass over inactive blocks. With just mp2 active the 2022 module is
    // the answer; once mp1 is active too, its 2024 module is, and the count is 2 + 1 = 3.
    obj_sm_rootcb(mp2)->active = true;
    EXPECT_EQ(sm_find_module_allroots(X("m"), nullptr, false), other);
    obj_sm_rootcb(mp1)->active = true;
    EXPECT_EQ(sm_find_module_allroots(X("m"), nullptr, false), newer);
    EXPECT_EQ(sm_mod_revision_count_allroots(&result, X("m")), 3u);
    EXPECT_EQ(dlq_count(&result), 3u);
    // Each count adds its finds to the queue, so it is emptied before the next count reuses it.
    qmx_clean_backptrQ(&result);
    EXPECT_EQ(sm_mod_revision_count(&result, obj_sm_rootcb(mp1), X("m")), 2u);
    qmx_clean_backptrQ(&result);
    {
        // A null block is reported as one internal error and counts as zero; `errs` takes that
        // report for the length of this scope.
        obj_build::InternalErrors errs;
        EXPECT_EQ(sm_mod_revision_count(&result, nullptr, X("m")), 0u);
        EXPECT_EQ(errs.count(), 1u);
    }
    EXPECT_EQ(sm_get_mod_label(newer), nullptr);  // client mode
}

TEST_F(SchemaMount, DumpOfAllActiveRoots) {
    obj_template_t *mp = mount_point("mp", "lbl");
    // Left inactive, so the dump must number and print a single mount point.
    mount_point("quiet", "inactive");
    obj_sm_rootcb(mp)->active = true;
    obj_sm_rootcb(mp)->config = true;
    LogCapture log(LOG_DEBUG_DEBUG);
    sm_dump_all_rootcbs();
    EXPECT_EQ(log.text(),
              "\n\n-----------------------------\nMounted data model implemented in the server"
              "\n\n Mount Point #1\n  Mount Point Parameters:"
              "\n   modname: host\n   label: lbl\n   root: mp\n   config: true\n   active: true"
              "\n-----------------------------\n");
}

// A missing object or label yields no block, and nothing half made is left in the pending queue.
TEST_F(SchemaMount, NewRootNeedsObjectAndLabel) {
    EXPECT_EQ(new_rootcb(nullptr, X("x")), nullptr);
    EXPECT_EQ(new_rootcb(s.make(OBJ_KIND_CONTAINER, "c", nullptr, host), nullptr), nullptr);
    EXPECT_TRUE(dlq_isEmpty(qmx_get_sm_rootcbQ()));
    EXPECT_EQ(sm_setup_yanglib(nullptr), ERR_MISSING_PARAMETER);
    EXPECT_EQ(sm_setup_yanglib(obj_sm_rootcb(mount_point("mp", "l"))), NO_ERR);  // client mode
}

}  // namespace
