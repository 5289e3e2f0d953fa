// Module-level utilities: accessors, semantic-version order, pattern mode of submodules,
// marks, data objects over all modules, the lock-free retrieval check, identity prefixes,
// notification-wrapper module names, and the on-demand attribute objects.

#include "qmx_modcheck.h"

#include <gtest/gtest.h>

#include <string>

#include "lookup_test_builders.h"
#include "obj_access.h"
#include "obj_retrieval.h"
#include "obj_test_builders.h"
#include "qmx_lookup.h"
#include "qmx_modutil.h"
#include "qmx_settings.h"
#include "sm.h"
#include "support/test_util.h"

using lookup_build::CurrentModules;
using obj_build::InternalErrors;
using obj_build::Schema;
using tesk_test::S;
using tesk_test::X;

namespace {

// Comparing as text would put 1.10.0 before 1.9.3, because '1' sorts before '9'; here 10 is
// compared with 9 and the result is 1. The third field of a row is the expected status and the
// fourth the value expected in the output variable afterwards.
TEST(Semver, ComparesNumbersNotText) {
    struct Case {
        const char *v1;
        const char *v2;
        status_t res;
        int32_t ret;
    } cases[] = {
        {"1.10.0", "1.9.3", NO_ERR, 1},
        {"1.9.3", "1.10.0", NO_ERR, -1},
        {"2.0.0-beta", "2.0.0", NO_ERR, 0},  // the suffix is not compared
        {"0.0.1", "0.0.1", NO_ERR, 0},
        {"3.0.0", "2.99.99", NO_ERR, 1},
        {"1.0", "1.0.0", ERR_INVALID_VALUE, 7},  // shorter than 5 characters
        {"1.0.x", "1.0.0", ERR_INVALID_VALUE, 7},
        {"a.b.c", "1.0.0", ERR_INVALID_VALUE, 7},
        {"-1.0.0", "1.0.0", ERR_INVALID_VALUE, 7},
        {"1.0.0", "1..0.0", ERR_INVALID_VALUE, 7},
    };
    // The output variable starts at 7, which is no comparison result. A row that expects 7
    // together with an error therefore proves that a refused text leaves the caller's variable
    // untouched.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.v1) + " vs " + c.v2);
        int32_t ret = 7;
        EXPECT_EQ(qmx_compare_semver(X(c.v1), X(c.v2), &ret), c.res);
        EXPECT_EQ(ret, c.ret);
    }
    // The prefix "1.0.0-" has 6 characters, and 123 more make 129. Its three numbers are valid and
    // a short suffix such as "-beta" is accepted above, so it is the length that gets this text
    // refused.
    std::string long_text = "1.0.0-" + std::string(123, 'x');  // 129 characters
    int32_t ret = 7;
    EXPECT_EQ(qmx_compare_semver(X(long_text.c_str()), X("1.0.0"), &ret), ERR_INVALID_VALUE);
    // A missing version and a missing output pointer are both answered with a status instead of
    // being dereferenced.
    EXPECT_EQ(qmx_compare_semver(nullptr, X("1.0.0"), &ret), ERR_MISSING_PARAMETER);
    EXPECT_EQ(qmx_compare_semver(X("1.0.0"), X("1.0.0"), nullptr), ERR_MISSING_PARAMETER);
}

TEST(ModuleMarks, AccessorsAndMarks) {
    Schema s;
    qmx_module_t *mod = s.module("openconfig-x", "oc");
    qmx_module_t *sub = s.submodule(mod, "openconfig-x-sub");
    // No xmlprefix is set yet, so the getter falls back to the module's own prefix. Once the field
    // is filled it wins, while qmx_get_mod_prefix goes on answering "oc".
    EXPECT_EQ(S(qmx_get_mod_xmlprefix(mod)), "oc");
    mod->xmlprefix = obj_build::dup("oc1");
    EXPECT_EQ(S(qmx_get_mod_xmlprefix(mod)), "oc1");
    EXPECT_EQ(S(qmx_get_mod_prefix(mod)), "oc");
    EXPECT_EQ(qmx_get_mod_ocversion(nullptr), nullptr);
    qmx_force_ocpattern_mode(mod);
    EXPECT_TRUE(qmx_get_ocpattern_mode(sub));  // a submodule follows its main module

    // The flag chooses which of two marks is set; it does not switch a single mark on and off.
    // That is why the query for false still fails here and both queries succeed after the second
    // call.
    qmx_set_yangmap_type(mod, true);
    EXPECT_TRUE(qmx_is_yangmap_type(mod, true));
    EXPECT_FALSE(qmx_is_yangmap_type(mod, false));
    qmx_set_yangmap_type(mod, false);
    EXPECT_TRUE(qmx_is_yangmap_type(mod, true));  // neither clears the other
    EXPECT_TRUE(qmx_is_yangmap_type(mod, false));

    EXPECT_FALSE(qmx_mod_has_includes(mod));
    EXPECT_FALSE(qmx_mod_has_includes(sub));
    EXPECT_FALSE(qmx_mod_has_includes(nullptr));

    for (const char *name : {"ietf-restconf", "ietf-yang-patch"}) {
        EXPECT_FALSE(qmx_need_modchecks(X(name))) << name;
    }
    EXPECT_TRUE(qmx_need_modchecks(X("ietf-interfaces")));
    EXPECT_TRUE(qmx_skip_child_node_warn(X("ietf-snmp")));
    // The name is compared as a whole, so a longer name that merely starts with ietf-snmp gets no
    // special treatment.
    EXPECT_FALSE(qmx_skip_child_node_warn(X("ietf-snmp-x")));
    // The counter is created just before the two calls with a null argument, so the total of 2
    // checked below comes from those calls alone.
    InternalErrors errs;
    EXPECT_FALSE(qmx_need_modchecks(nullptr));
    EXPECT_EQ(qmx_get_mod_prefix(nullptr), nullptr);
    EXPECT_EQ(errs.count(), 2u);
}

// The three lookups differ in which names they replace. For notifications:notification, RESTCONF
// gets ietf-restconf, NETCONF gets ietf-notification and JSON gets no name. Another object or
// another module name passes through the first two unchanged.
TEST(ModuleMarks, NotificationWrapperNames) {
    struct Case {
        const char *mod;
        const char *obj;
        const char *restconf;
        const char *netconf;
        const char *json;
    } cases[] = {
        {"notifications", "notification", "ietf-restconf", "ietf-notification", nullptr},
        {"ietf-restconf", "notification", "ietf-restconf", "ietf-restconf", "notifications"},
        {"ietf-notification", "notification", "ietf-notification", "ietf-notification", "notifications"},
        {"notifications", "other", "notifications", "notifications", nullptr},
        {"m", "notification", "m", "m", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mod) + ":" + c.obj);
        EXPECT_EQ(S(qmx_get_restconf_notif_modname(X(c.mod), X(c.obj))), c.restconf);
        EXPECT_EQ(S(qmx_get_netconf_notif_modname(X(c.mod), X(c.obj))), c.netconf);
        // S() turns a null pointer into the text "<null>", so a null in the json column is
        // compared with that text.
        EXPECT_EQ(S(qmx_get_notif_json_modname(X(c.mod), X(c.obj))), c.json ? c.json : "<null>");
    }
}

// Each of the two modules gets one configuration and one state container, so the walk has to
// choose by class within a module as well as across the border between them.
TEST(AllModulesData, WalkAndLockFreeCheck) {
    Schema s;
    qmx_module_t *m1 = s.module("m1");
    qmx_module_t *m2 = s.module("m2");
    obj_template_t *cfg1 = s.make(OBJ_KIND_CONTAINER, "cfg1", nullptr, m1);
    obj_template_t *state1 = s.make(OBJ_KIND_CONTAINER, "state1", nullptr, m1);
    // Setting this flag is what makes the container state data in this test; cfg1 and cfg2 are
    // left without it and count as configuration.
    state1->flags |= OBJ_FL_CONFSET;
    obj_template_t *state2 = s.make(OBJ_KIND_CONTAINER, "state2", nullptr, m2);
    state2->flags |= OBJ_FL_CONFSET;
    obj_template_t *cfg2 = s.make(OBJ_KIND_CONTAINER, "cfg2", nullptr, m2);
    {
        // The empty queue lives in its own block, so it is gone before the filled one is set up.
        // With no module to search, no object can match "cfg1" and forbid the lock-free get, so
        // the check answers true.
        CurrentModules none;
        qmx_set_cur_modQ(none.queue());
        EXPECT_EQ(qmx_module_count(), 0u);
        EXPECT_TRUE(qmx_check_any_object_nolock_get(X("cfg1")));
        EXPECT_EQ(qmx_get_first_data_object_all(false), nullptr);
    }
    CurrentModules mods;
    mods.add(m1);
    mods.add(m2);
    EXPECT_EQ(qmx_module_count(), 2u);
    EXPECT_EQ(qmx_get_first_data_object_all(false), cfg1);
    EXPECT_EQ(qmx_get_first_data_object_all(true), cfg1);
    // Same config class inside a module, then the first data object of the next module.
    EXPECT_EQ(qmx_get_next_data_object_all(cfg1), cfg2);
    // The walk keeps to the class of the object it is given, also when it moves on to m2: state1
    // leads to state2 and cfg1 to cfg2. No configuration object follows cfg2, so the walk ends
    // there with null.
    EXPECT_EQ(qmx_get_next_data_object_all(state1), state2);
    EXPECT_EQ(qmx_get_next_data_object_all(cfg2), nullptr);

    EXPECT_FALSE(qmx_check_any_object_nolock_get(X("cfg1")));  // configuration
    EXPECT_TRUE(qmx_check_any_object_nolock_get(X("state1")));
    // state2 is state data like state1, which has just passed the check. The ban alone makes the
    // answer for its name false.
    obj_ban_nolock_get(state2);
    EXPECT_FALSE(qmx_check_any_object_nolock_get(X("state2")));
    // A name that matches no object passes, so a true answer does not mean that the object exists.
    EXPECT_TRUE(qmx_check_any_object_nolock_get(X("absent")));
}

TEST(Identity, PrefixResolvesTheImport) {
    Schema s;
    qmx_module_t *types = s.module("types", "t");
    qmx_module_t *user = s.module("user", "u");
    CurrentModules mods;
    mods.add(types);
    qmx_import_t *import = qmx_new_import();
    import->module = obj_build::dup("types");
    import->prefix = obj_build::dup("t");
    // The prefix is looked up in the importing module's own importQ, so the record has to be
    // queued before a prefixed name is checked.
    dlq_enque(&import->qhdr, &user->importQ);
    // A name without a prefix needs no import, so the record stays unresolved. This has to be
    // checked first, because the next call fills import->mod.
    EXPECT_EQ(qmx_check_yang_identity(user, X("plain")), NO_ERR);
    EXPECT_EQ(import->mod, nullptr);
    // The prefix "t" selects the import, whose module name "types" is then found among the current
    // modules. The result is stored in the import record, which is also marked as used.
    EXPECT_EQ(qmx_check_yang_identity(user, X("t:ident")), NO_ERR);
    EXPECT_EQ(import->mod, types);
    EXPECT_TRUE(import->used);
    EXPECT_EQ(qmx_check_yang_identity(user, X("x:ident")), NO_ERR);  // left to the caller's lookup
    EXPECT_EQ(qmx_check_yang_identity(nullptr, X("t:ident")), ERR_MISSING_PARAMETER);
}

TEST(AttributeObjects, FoundOnDemandAndKeptOnlyWhenAsked) {
    Schema s;
    qmx_module_t *attrs = s.module("teskworks-attrs", "twa");
    obj_template_t *datapath = s.leaf("datapath", nullptr, QMX_BT_STRING, attrs);
    CurrentModules mods;
    EXPECT_EQ(qmx_get_datapath_obj(), nullptr);  // module not loaded
    mods.add(attrs);
    EXPECT_EQ(qmx_get_datapath_obj(), datapath);
    // The module is loaded but has no btype leaf yet. The miss is not remembered: once the leaf is
    // added, the next call finds it.
    EXPECT_EQ(qmx_get_btype_obj(), nullptr);
    obj_template_t *btype = s.leaf("btype", nullptr, QMX_BT_STRING, attrs);
    EXPECT_EQ(qmx_get_btype_obj(), btype);  // searched again on every call
    // The module holds only the datapath and btype leaves made here, so the remaining lookups
    // answer null although the module itself is found.
    EXPECT_EQ(qmx_get_operation_obj(), nullptr);
    EXPECT_EQ(qmx_get_fixed_value_obj(), nullptr);
    EXPECT_EQ(qmx_get_sm_mountpoint_obj(), nullptr);
}

}  // namespace
