// Accessors of object templates: names, texts, status, configuration and access, defaults,
// instance qualifiers, modules, levels, scoped typedef and grouping lookups, the ancestor
// axis and the warning for an extension that does not apply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_scope.h"
#include "obj_test_builders.h"
#include "qmx_diag.h"
#include "support/test_util.h"
#include "typ.h"
#include "xmlns.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::X;

// ---- names

TEST(ObjNames, KindsWithoutANameAnswerTheirKeyword) {
    Schema s;
    EXPECT_EQ(str(obj_get_name(s.make(OBJ_KIND_USES, nullptr))), "uses");
    EXPECT_EQ(str(obj_get_name(s.make(OBJ_KIND_REFINE, nullptr))), "refine");
    EXPECT_EQ(str(obj_get_name(s.make(OBJ_KIND_AUGMENT, nullptr))), "augment");
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "reset");
    // Input is a container by kind, yet unlike uses or refine it has a name to answer with.
    obj_template_t *input = s.rpcio(rpc, "input");
    EXPECT_EQ(str(obj_get_typestr(input)), "container");
    EXPECT_EQ(str(obj_get_name(input)), "input");
    EXPECT_FALSE(obj_has_name(s.make(OBJ_KIND_USES, nullptr)));
    EXPECT_TRUE(obj_has_name(input));
    InternalErrors errors;
    EXPECT_EQ(str(obj_get_name(nullptr)), "none");
    EXPECT_EQ(str(obj_get_typestr(nullptr)), "none");  // without a report
    // The one report comes from obj_get_name; obj_get_typestr gives the same text silently.
    EXPECT_EQ(errors.count(), 1u);
}

TEST(ObjNames, SetNameResults) {
    Schema s;
    obj_template_t *leaf = s.leaf("a");
    EXPECT_EQ(obj_set_name(nullptr, X("x")), ERR_MISSING_PARAMETER);
    EXPECT_EQ(obj_set_name(leaf, nullptr), ERR_MISSING_PARAMETER);
    // A kind that cannot hold a name yields an informational result and not an error.
    EXPECT_EQ(obj_set_name(s.make(OBJ_KIND_USES, nullptr), X("x")), INFO_OPERATION_SKIPPED);
    EXPECT_EQ(obj_set_name(leaf, X("b")), NO_ERR);
    EXPECT_EQ(str(obj_get_name(leaf)), "b");
    // A blank template has no kind that obj_set_name could work with, so the call reports an
    // internal error. No Schema owns it, and the test frees it itself.
    obj_template_t *blank = new_blank_template();
    {
        InternalErrors errors;
        EXPECT_EQ(obj_set_name(blank, X("x")), ERR_INT_INVALID_VALUE);
        EXPECT_EQ(errors.count(), 1u);
    }
    obj_free_template(blank);
}

TEST(ObjNames, RenamingACaseTwiceFreesTheFirstCopy) {
    // Declared first, so that it is checked last, after both names and the template are gone. A
    // copy of "one" left behind by the second obj_set_name would show up as an allocation without
    // its free.
    AllocBalance balance;
    obj_template_t *cas = obj_new_template(OBJ_KIND_CASE);
    ASSERT_EQ(obj_set_name(cas, X("one")), NO_ERR);
    ASSERT_EQ(obj_set_name(cas, X("two")), NO_ERR);
    EXPECT_EQ(str(obj_get_name(cas)), "two");
    obj_free_template(cas);
}

TEST(ObjNames, ARenamedCaseCloneOwnsItsNewName) {
    AllocBalance balance;
    obj_template_t *origin = obj_new_template(OBJ_KIND_CASE);
    obj_set_name(origin, X("one"));
    // The clone is put together by hand to get a borrowed name: it points to the origin's string,
    // and nameclone says that the string is not its own.
    obj_template_t *clone = new_blank_template();
    clone->kind = OBJ_KIND_CASE;
    clone->flags = OBJ_FL_CLONE;
    clone->def.cas = new_case();
    clone->def.cas->name = origin->def.cas->name;
    clone->def.cas->nameclone = true;
    // Renaming must leave the borrowed string alone, because the origin still uses it and frees it
    // later.
    ASSERT_EQ(obj_set_name(clone, X("renamed")), NO_ERR);
    // The mark has to go with the borrowed string: if it stayed, freeing the clone would take
    // "renamed" for borrowed too and leak it.
    EXPECT_FALSE(clone->def.cas->nameclone);
    EXPECT_EQ(str(obj_get_name(origin)), "one");
    obj_free_template(clone);
    obj_free_template(origin);
}

TEST(ObjNames, TypeNameOfATypedObjectIsItsTypes) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_UINT8, mod);
    leaf->def.leaf->typdef->typenamestr = dup("uint8");
    EXPECT_EQ(str(obj_get_type_name(leaf)), str(typ_get_name(leaf->def.leaf->typdef)));
    // Without a type there is no type name to take, so the answer is the keyword of the kind.
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "c", nullptr, mod);
    EXPECT_EQ(str(obj_get_type_name(con)), "container");
}

// ---- texts and status

TEST(ObjTexts, DescriptionAndReferenceByKind) {
    Schema s;
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "r");
    obj_template_t *output = s.rpcio(rpc, "output");
    // Input and output nodes have no description field, so there is no address to give either.
    EXPECT_EQ(obj_get_description_addr(output), nullptr);
    EXPECT_EQ(obj_get_description(output), nullptr);
    for (obj_kind_t kind : {OBJ_KIND_LEAF, OBJ_KIND_CHOICE, OBJ_KIND_USES, OBJ_KIND_REFINE, OBJ_KIND_AUGMENT,
                            OBJ_KIND_ACTION, OBJ_KIND_NOTIF}) {
        obj_template_t *obj = s.make(kind, "n");
        // The address is that of the field itself, so a text stored through it must come back from
        // the plain getter, whatever structure the kind keeps it in.
        xmlChar **descr = obj_get_description_addr(obj);
        xmlChar **ref = obj_get_reference_addr(obj);
        ASSERT_TRUE(descr && ref) << kind;
        *descr = dup("d");
        *ref = dup("r");
        EXPECT_EQ(str(obj_get_description(obj)), "d");
        EXPECT_EQ(str(obj_get_reference(obj)), "r");
    }
}

TEST(ObjTexts, AltDescriptionPrefersInfoOverHelp) {
    Schema s;
    obj_template_t *leaf = s.leaf("a");
    EXPECT_EQ(obj_get_alt_description(leaf), nullptr);
    Schema::usage(obj_make_appinfoQ(leaf), "twx", "help", "help text");
    EXPECT_EQ(str(obj_get_alt_description(leaf)), "help text");
    // Help alone is the answer until info is there; then info takes over, while the two specific
    // getters still find their own texts.
    Schema::usage(obj_make_appinfoQ(leaf), "qmx", "info", "info text");
    EXPECT_EQ(str(obj_get_alt_description(leaf)), "info text");
    EXPECT_EQ(str(obj_get_help_description(leaf)), "help text");
    EXPECT_EQ(str(obj_get_info_description(leaf)), "info text");
}

TEST(ObjTexts, UnitsComeFromTheLeafElseFromItsType) {
    Schema s;
    // The test owns this type; the leaf's typdef only refers to it.
    typ_template_t *typ = typ_new_template();
    typ->name = dup("speed-t");
    typ->units = dup("kbit/s");
    typ_set_template_simple(typ, QMX_BT_UINT32);
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    typ_init_named(leaf->def.leaf->typdef);
    typ_set_named_template(leaf->def.leaf->typdef, typ);
    EXPECT_EQ(str(obj_get_units(leaf)), "kbit/s");
    // The member pointer selects which of the leaf's optional texts is set. From here on the
    // leaf's own "Mbit/s" hides the "kbit/s" of its type.
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::units, dup("Mbit/s")), NO_ERR);
    EXPECT_EQ(str(obj_get_units(leaf)), "Mbit/s");
    EXPECT_EQ(obj_get_units(s.make(OBJ_KIND_CONTAINER, "c")), nullptr);
    obj_template_t *con = s.make(OBJ_KIND_CONTAINER, "p");
    *obj_get_presence_string_field(con) = dup("on");
    EXPECT_EQ(str(obj_get_presence_string(con)), "on");
    // The leaf goes before the type, because its typdef still refers to typ.
    obj_free_template(leaf);
    typ_free_template(typ);
}

TEST(ObjStatus, RefineAndInputTakeTheirAncestorsStatus) {
    Schema s;
    obj_template_t *uses = s.make(OBJ_KIND_USES, nullptr);
    uses->def.uses->status = QMX_STATUS_DEPRECATED;
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr, uses);
    EXPECT_EQ(obj_get_status(refine), QMX_STATUS_DEPRECATED);
    obj_template_t *rpc = s.make(OBJ_KIND_RPC, "r");
    rpc->def.rpc->status = QMX_STATUS_OBSOLETE;
    EXPECT_EQ(obj_get_status(s.rpcio(rpc, "input")), QMX_STATUS_OBSOLETE);
    // With no ancestor to take a status from, the answer is current.
    EXPECT_EQ(obj_get_status(s.make(OBJ_KIND_REFINE, nullptr)), QMX_STATUS_CURRENT);
    // The root does not stop the search.
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    root->def.container->status = QMX_STATUS_DEPRECATED;
    EXPECT_EQ(obj_get_status(s.make(OBJ_KIND_REFINE, nullptr, root)), QMX_STATUS_DEPRECATED);
}

// ---- configuration and access

TEST(ObjConfig, OwnValueAtTheTopAndInsideAGrouping) {
    Schema s;
    obj_template_t *top = s.leaf("a");
    top->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;  // as the parser gives every top-level object
    obj_template_t *plain = s.leaf("b");
    boolean definite = false;
    EXPECT_TRUE(obj_get_config_flag2(top, &definite));
    EXPECT_TRUE(definite);
    // Neither CONFSET nor CONFIG is set on this leaf, so the plain answer is false.
    EXPECT_FALSE(obj_get_config_flag2(plain, &definite));
    EXPECT_TRUE(definite);  // no parent and no grouping: definite

    grp_template_t grp{};
    obj_template_t *ingrp = s.leaf("c");
    EXPECT_EQ(obj_set_grp(ingrp, &grp), NO_ERR);
    obj_get_config_flag2(ingrp, &definite);
    // What a grouping contains may end up as config or not, depending on where the grouping is
    // used, so the answer inside one is not final.
    EXPECT_FALSE(definite);
    boolean in_grouping = false;
    // Neither leaf has a value of its own. Inside the grouping the check answers false and says
    // why through in_grouping; outside it answers true, although obj_get_config_flag2 gave false
    // for the same leaf.
    EXPECT_FALSE(obj_get_config_flag_check(ingrp, &in_grouping));
    EXPECT_TRUE(in_grouping);
    // Cleared by hand, so the last check shows only that the call did not set it.
    in_grouping = false;
    EXPECT_TRUE(obj_get_config_flag_check(plain, &in_grouping));
    EXPECT_FALSE(in_grouping);
}

TEST(ObjConfig, InputIsConfigAndOutputIsNot) {
    Schema s;
    for (obj_kind_t kind : {OBJ_KIND_RPC, OBJ_KIND_ACTION}) {
        obj_template_t *rpc = s.make(kind, "r");
        obj_template_t *in = s.leaf("i", s.rpcio(rpc, "input"));
        obj_template_t *out = s.leaf("o", s.rpcio(rpc, "output"));
        // The leaves have no value of their own; the answer is decided by the input or output node
        // above them.
        EXPECT_TRUE(obj_get_config_flag_deep(in));
        EXPECT_FALSE(obj_get_config_flag_deep(out));
        EXPECT_TRUE(obj_get_config_flag_deep(rpc));
    }
}

TEST(ObjConfig, EffectiveValueWalksUpThroughCasesAndAugments) {
    Schema s;
    obj_template_t *state = s.make(OBJ_KIND_CONTAINER, "state");
    state->flags |= OBJ_FL_CONFSET;  // config false
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", state);
    // The leaf sits in case c of choice ch in state; none of the three has a value, so the false
    // comes from state, three steps up.
    obj_template_t *leaf = s.leaf("a", s.make(OBJ_KIND_CASE, "c", choice));
    EXPECT_FALSE(obj_get_config_flag_deep(leaf));

    obj_template_t *aug = s.make(OBJ_KIND_AUGMENT, nullptr);
    obj_template_t *added = s.leaf("x", aug);
    EXPECT_FALSE(obj_get_config_flag_deep(added));  // augment without a target
    // With a target the walk continues from the augment to the target object. Nothing sets a value
    // there, so the answer changes from false to true.
    aug->def.augment->targobj = s.make(OBJ_KIND_CONTAINER, "target");
    EXPECT_TRUE(obj_get_config_flag_deep(added));
    // The content of a notification is never configuration in YANG, and the walk ends with false
    // there.
    EXPECT_FALSE(obj_get_config_flag_deep(s.leaf("n", s.make(OBJ_KIND_NOTIF, "n"))));

    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    EXPECT_TRUE(obj_get_config_flag(s.leaf("r", root)));
}

TEST(ObjConfig, MaximumAccess) {
    Schema s;
    obj_template_t *state = s.make(OBJ_KIND_CONTAINER, "state");
    state->flags |= OBJ_FL_CONFSET;
    obj_template_t *plain = s.leaf("plain", state);
    obj_template_t *oper = s.leaf("oper", state);
    oper->flags |= OBJ_FL_CONFSET;
    // Both leaves are config false, one by its own flag and one through state. This flag alone
    // lifts oper from read-only to QMX_ACCESS_RC.
    oper->flags_three |= OBJ_FL3_OPER_DATA;
    EXPECT_EQ(obj_get_max_access(oper), QMX_ACCESS_RC);
    EXPECT_EQ(obj_get_max_access(plain), QMX_ACCESS_RO);
    obj_template_t *cfg = s.make(OBJ_KIND_CONTAINER, "cfg");
    cfg->flags |= OBJ_FL_CONFSET | OBJ_FL_CONFIG;
    // The leaf has no value of its own and gets its access from the config true container above
    // it.
    EXPECT_EQ(obj_get_max_access(s.leaf("x", cfg)), QMX_ACCESS_RC);
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root");
    root->flags |= OBJ_FL_ROOT;
    grp_template_t grp{};
    obj_template_t *below = s.leaf("below", root);
    EXPECT_EQ(obj_set_grp(below, &grp), NO_ERR);  // never definite: the walk stops before the root
    EXPECT_EQ(obj_get_max_access(below), QMX_ACCESS_RC);
    EXPECT_EQ(obj_get_max_access(nullptr), QMX_ACCESS_NONE);
}

TEST(ObjConfig, InstanceQualifiers) {
    // A limit counts only together with its set flag; want is the qualifier expected for the pair.
    struct Row {
        obj_kind_t kind;
        bool minset;
        uint32_t min;
        bool maxset;
        uint32_t max;
        qmx_iqual_t want;
    };
    // The qualifiers only tell a minimum of zero from a larger one and a maximum of one from a
    // larger or open one. A range of 2 to 5 therefore becomes "one or more", and a minimum that is
    // not set counts as 0, so the second row is optional.
    const Row rows[] = {
        {OBJ_KIND_LIST, true, 1, true, 1, QMX_IQUAL_ONE},
        {OBJ_KIND_LIST, false, 0, true, 1, QMX_IQUAL_OPT},
        {OBJ_KIND_LEAF_LIST, true, 0, false, 0, QMX_IQUAL_ZMORE},
        {OBJ_KIND_LIST, true, 2, true, 5, QMX_IQUAL_1MORE},
        {OBJ_KIND_LEAF_LIST, true, 1, false, 0, QMX_IQUAL_1MORE},
        {OBJ_KIND_LIST, true, 0, true, 1, QMX_IQUAL_OPT},
    };
    Schema s;
    for (const Row &r : rows) {
        obj_template_t *obj = s.make(r.kind, "x");
        // Lists and leaf-lists keep their limits in separate structures, so each row is written to
        // the one that fits its kind.
        if (r.kind == OBJ_KIND_LIST) {
            obj->def.list->minset = r.minset;
            obj->def.list->minelems = r.min;
            obj->def.list->maxset = r.maxset;
            obj->def.list->maxelems = r.max;
        } else {
            obj->def.leaflist->minset = r.minset;
            obj->def.leaflist->minelems = r.min;
            obj->def.leaflist->maxset = r.maxset;
            obj->def.leaflist->maxelems = r.max;
        }
        EXPECT_EQ(obj_get_iqualval_ex(obj, false), r.want) << r.kind << " " << r.min << " " << r.max;
    }
    // The same leaf is exactly one or optional depending on the second argument, which says
    // whether it is required.
    EXPECT_EQ(obj_get_iqualval_ex(s.leaf("l"), true), QMX_IQUAL_ONE);
    EXPECT_EQ(obj_get_iqualval_ex(s.leaf("l"), false), QMX_IQUAL_OPT);
    EXPECT_EQ(obj_get_iqualval_ex(s.make(OBJ_KIND_NOTIF, "n"), false), QMX_IQUAL_ONE);
    EXPECT_EQ(obj_get_iqualval_ex(s.make(OBJ_KIND_REFINE, nullptr), true), QMX_IQUAL_ZMORE);
    // Created only now, so that it counts the report for uses and nothing from the calls above. A
    // uses has no instances to qualify.
    InternalErrors errors;
    EXPECT_EQ(obj_get_iqualval_ex(s.make(OBJ_KIND_USES, nullptr), true), QMX_IQUAL_NONE);
    EXPECT_EQ(errors.count(), 1u);
}

TEST(ObjConfig, MinAndMaxElementsOnlyWhenGiven) {
    Schema s;
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l");
    // An arbitrary start value that must survive the first call, since a list without a minimum
    // leaves the output untouched.
    uint32_t value = 77;
    EXPECT_FALSE(obj_get_min_elements(list, &value));
    EXPECT_EQ(value, 77u);
    list->def.list->maxset = true;
    list->def.list->maxelems = 9;
    EXPECT_TRUE(obj_get_max_elements(list, &value));
    EXPECT_EQ(value, 9u);
    obj_template_t *refine = s.make(OBJ_KIND_REFINE, nullptr);
    qmx_module_t *mod = s.module("m");
    refine->def.refine->minelems = 3;
    // A refine has no set flag for its limits. The value 3 alone is not enough; it counts once
    // minelems_tkerr names the module where the statement was given.
    EXPECT_FALSE(obj_get_min_elements(refine, &value));
    refine->def.refine->minelems_tkerr.mod = mod;
    EXPECT_TRUE(obj_get_min_elements(refine, &value));
    EXPECT_EQ(value, 3u);
    // A leaf has no element limits at all, so there is nothing to return.
    EXPECT_FALSE(obj_get_max_elements(s.leaf("a"), &value));
}

// ---- defaults

TEST(ObjDefaults, KeyLeafHasNoneAndLeafListDefaultsIterate) {
    Schema s;
    obj_template_t *leaf = s.leaf("k");
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup("7")), NO_ERR);
    EXPECT_EQ(str(obj_get_default(leaf)), "7");
    // The text "7" stays stored; the key flag alone makes the getter ignore it, as YANG ignores
    // defaults on list keys.
    leaf->flags |= OBJ_FL_KEY;
    EXPECT_EQ(obj_get_default(leaf), nullptr);

    obj_template_t *ll = s.leaflist("ll");
    for (const char *v : {"a", "b"}) {
        dlq_enque(&qmx_new_backptr(dup(v))->qhdr, &ll->def.leaflist->defvalQ);
    }
    // The cursor receives the entry behind the returned text and is passed to the next call. At
    // the end both the text and the cursor come back null, so the loop of a caller can test
    // either.
    qmx_backptr_t *cur = nullptr;
    EXPECT_EQ(str(obj_get_first_default(ll, &cur)), "a");
    qmx_backptr_t *next = nullptr;
    EXPECT_EQ(str(obj_get_next_default(ll, cur, &next)), "b");
    EXPECT_EQ(obj_get_next_default(ll, next, &cur), nullptr);
    EXPECT_EQ(cur, nullptr);
}

TEST(ObjDefaults, TheTypesDefaultStandsInForAMissingOne) {
    Schema s;
    typ_template_t *typ = typ_new_template();
    typ->name = dup("t");
    typ->defval = dup("dflt");
    typ_set_template_simple(typ, QMX_BT_STRING);
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    typ_init_named(leaf->def.leaf->typdef);
    typ_set_named_template(leaf->def.leaf->typdef, typ);
    // The leaf has no default of its own, so the one of its named type is returned.
    EXPECT_EQ(str(obj_get_default(leaf)), "dflt");
    // The leaf refers to typ and is therefore freed first.
    obj_free_template(leaf);
    typ_free_template(typ);
}

// ---- queues

TEST(ObjQueues, ChildQueueByKind) {
    Schema s;
    EXPECT_EQ(obj_get_datadefQ(s.leaf("a")), nullptr);
    EXPECT_EQ(obj_get_datadefQ(s.make(OBJ_KIND_REFINE, nullptr)), nullptr);
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch");
    // The children of a choice are its cases, so its case queue takes the part of the child queue.
    EXPECT_EQ(obj_get_datadefQ(choice), choice->def.choic->caseQ);
    s.make(OBJ_KIND_CASE, "c1", choice);
    s.make(OBJ_KIND_CASE, "c2", choice);
    EXPECT_EQ(obj_get_child_count(choice), 2u);
    obj_template_t *aug = s.make(OBJ_KIND_AUGMENT, nullptr);
    // In an augment the queue is a member of the structure, not a pointer as in a choice, so its
    // address is what the function returns.
    EXPECT_EQ(obj_get_datadefQ(aug), &aug->def.augment->datadefQ);
    EXPECT_EQ(obj_get_datadefQ(nullptr), nullptr);  // no report for a missing object
    // YANG allows no must statement in a choice, so there is no queue to make; a refine can have
    // them.
    EXPECT_EQ(obj_make_mustQ(s.make(OBJ_KIND_CHOICE, "x")), nullptr);
    EXPECT_NE(obj_make_mustQ(s.make(OBJ_KIND_REFINE, nullptr)), nullptr);
}

TEST(ObjQueues, TypedefsAreFoundInGroupingsAndChildren) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *inner = s.make(OBJ_KIND_CONTAINER, "inner", top);
    EXPECT_FALSE(obj_has_typedefs(top));
    grp_template_t *grp = Schema::grouping("g", inner->def.container->groupingQ);
    // An empty grouping does not count as a typedef.
    EXPECT_FALSE(obj_has_typedefs(top));
    Schema::typedef_in(&grp->typedefQ, "t");
    // The typedef lies three steps down, from top to inner to grouping g, so the search has to go
    // through children and their groupings.
    EXPECT_TRUE(obj_has_typedefs(top));
    EXPECT_EQ(obj_first_grouping(inner), grp);
    // Unlike obj_has_typedefs, this looks only at the container's own typedefs and not into its
    // groupings.
    EXPECT_EQ(obj_first_typedef(inner), nullptr);
}

// ---- modules

TEST(ObjModules, SubmoduleObjectsBelongToTheirMainModule) {
    Schema s;
    qmx_module_t *main = s.module("m", "mp");
    main->version = dup("2024-01-01");
    qmx_module_t *sub = s.submodule(main, "m-sub");
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_STRING, sub);
    // A submodule shares the namespace of its main module, so lookups answer with main, while the
    // dump variant keeps the submodule that holds the definition.
    EXPECT_EQ(obj_get_mod(leaf), main);
    EXPECT_EQ(obj_get_mod_for_dump(leaf), sub);
    EXPECT_TRUE(obj_in_submodule(leaf));
    EXPECT_EQ(str(obj_get_mod_name(leaf)), "m");
    qmx_module_t *other = s.module("other");
    leaf->mod = other;  // an expansion module takes precedence
    EXPECT_EQ(obj_get_mod(leaf), other);
    // The pointers are compared: the result is the module's own string and not a copy.
    EXPECT_EQ(obj_get_mod_version(s.leaf("v", nullptr, QMX_BT_STRING, main)), main->version);

    InternalErrors errors;
    EXPECT_EQ(obj_get_mod(s.leaf("orphan")), nullptr);
    EXPECT_EQ(str(obj_get_mod_name(s.leaf("orphan2"))), "none");
    // One report for each of the two calls on a leaf without a module; the name falls back to
    // "none" instead of null.
    EXPECT_EQ(errors.count(), 2u);
}

TEST(ObjModules, NamespaceIdFallsBackToTheSourceModule) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    mod->nsid = 7;
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_STRING, mod);
    EXPECT_EQ(obj_get_nsid(leaf), 7);
    // An id of the leaf's own goes before that of its module.
    leaf->nsid = 9;
    EXPECT_EQ(obj_get_nsid(leaf), 9);
    // With neither an id of its own nor a module to ask, the answer is 0.
    EXPECT_EQ(obj_get_nsid(s.leaf("b")), 0);
}

TEST(ObjModules, PrefixOfARegisteredNamespaceElseTheModules) {
    xmlns_init();
    Schema s;
    qmx_module_t *mod = s.module("ex-mod", "own");
    // Differs from the plain prefix, so that the two getters cannot be mistaken for each other.
    mod->xmlprefix = dup("own1");
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_STRING, mod);
    EXPECT_EQ(str(obj_get_mod_prefix(leaf)), "own");
    EXPECT_EQ(str(obj_get_mod_xmlprefix(leaf)), "own1");
    xmlns_id_t id = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:ex"), X("ex"), X("ex-mod"), mod, &id), NO_ERR);
    // Once the namespace is registered, its prefix "ex" wins over the module's own prefix.
    EXPECT_EQ(str(obj_get_mod_prefix(leaf)), "ex");
    qmx_module_t *nc = s.module("ietf-netconf", "nc");
    // This module is an exception: it is registered under "other", yet the answer is still "nc".
    ASSERT_EQ(xmlns_register_ns(X("urn:nc-test"), X("other"), X("ietf-netconf"), nc, &id), NO_ERR);
    EXPECT_EQ(str(obj_get_mod_prefix(s.leaf("b", nullptr, QMX_BT_STRING, nc))), "nc");
    // The registry is emptied while the modules passed to it still exist; s goes only at the end
    // of the scope.
    xmlns_cleanup();
}

TEST(ObjModules, ExtensionIgnoredWarningFollowsTheWarningSwitches) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *leaf = s.leaf("a", nullptr, QMX_BT_STRING, mod);
    {
        // Each step has a capture of its own, so a text from an earlier step cannot satisfy or
        // spoil a later check.
        LogCapture log(LOG_DEBUG_INFO);
        obj_warn_ext_ignored(leaf, X("qmx"), X("root"));
        EXPECT_TRUE(log.contains("\nWarning: External YANG statement ignored (qmx:root) for leaf 'a'"))
            << log.text();
        // The warning is also counted on the module that the leaf belongs to.
        EXPECT_EQ(mod->warnings, 1u);
    }
    // Turned up, the same text is logged as an error.
    ASSERT_EQ(qmx_turn_up_warning(WARN_EXTERNAL_YANG_STATEMENT_IGNORED), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_INFO);
        obj_warn_ext_ignored(leaf, X("qmx"), X("root"));
        EXPECT_TRUE(log.contains("\nError: External YANG statement ignored (qmx:root) for leaf 'a'"))
            << log.text();
    }
    // The warning lists are global. Clearing them here keeps the previous setting from affecting
    // the next step, and clearing them at the end keeps the last one out of other tests.
    qmx_clean_warning_lists();
    ASSERT_EQ(qmx_turn_off_warning(WARN_EXTERNAL_YANG_STATEMENT_IGNORED), NO_ERR);
    {
        LogCapture log(LOG_DEBUG_INFO);
        obj_warn_ext_ignored(leaf, X("qmx"), X("root"));
        EXPECT_FALSE(log.contains("External YANG")) << log.text();
    }
    qmx_clean_warning_lists();
}

// ---- parents and levels

TEST(ObjLevels, ChoiceAndCaseCountOnlyForThePlainLevel) {
    Schema s;
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top");
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", top);
    obj_template_t *cas = s.make(OBJ_KIND_CASE, "c", choice);
    obj_template_t *leaf = s.leaf("a", cas);
    EXPECT_EQ(obj_get_level(top), 1u);
    // The path is top, ch, c, a, which makes 4; the real level leaves out the choice and the case
    // and gives 2.
    EXPECT_EQ(obj_get_level(leaf), 4u);
    EXPECT_EQ(obj_get_real_level(leaf), 2u);
    EXPECT_EQ(obj_get_real_parent(leaf), top);
    // The answer is the choice, not the case directly above the leaf.
    EXPECT_EQ(obj_get_first_case_ancestor(leaf), choice);
    EXPECT_EQ(obj_get_parent(leaf), cas);

    top->flags |= OBJ_FL_ROOT;  // the root is not counted
    EXPECT_EQ(obj_get_level(leaf), 3u);
    EXPECT_EQ(obj_get_real_level(leaf), 1u);

    top->flags_three |= OBJ_FL3_MOUNT_POINT;
    EXPECT_EQ(obj_get_level_mp(leaf), 4u);  // a mount point without a root control block does not count
    // The address of top is passed as if it were a control block, which works only as long as
    // nothing reads through it. With a block set, top drops out of the count and 4 becomes 3.
    EXPECT_EQ(obj_set_sm_rootcb(top, reinterpret_cast<sm_rootcb_t *>(top)), NO_ERR);
    EXPECT_EQ(obj_get_level_mp(leaf), 3u);
    // The borrowed address is taken out again before the Schema frees the object.
    EXPECT_EQ(obj_set_sm_rootcb(top, nullptr), NO_ERR);
}

// ---- scoped lookups

namespace {

// A grouping "outer" with typedef t and nested grouping "sibling"; container c inside it
// defines grouping "inner", whose leaf l is the object the lookups start from.
struct GroupingScopes {
    Schema s;
    dlq_hdr_t modgroupings;
    grp_template_t *outer;
    grp_template_t *inner;
    obj_template_t *c;
    obj_template_t *l;
    GroupingScopes() {
        dlq_createSQue(&modgroupings);
        outer = Schema::grouping("outer", &modgroupings);
        Schema::typedef_in(&outer->typedefQ, "t");
        Schema::grouping("sibling", &outer->groupingQ);
        c = s.make(OBJ_KIND_CONTAINER, "c");
        EXPECT_EQ(obj_set_grp(c, outer), NO_ERR);
        inner = Schema::grouping("inner", c->def.container->groupingQ);
        // This link carries the search outwards: from l to its grouping inner, from there to the
        // container c, and on to c's grouping outer. Without it a lookup from l would end at
        // inner.
        inner->parent = c;
        l = s.leaf("l");
        EXPECT_EQ(obj_set_grp(l, inner), NO_ERR);
    }
    // The body runs before s is destroyed, so outer goes while c still exists. The grouping inner
    // is not in this queue; it hangs on c's own one.
    ~GroupingScopes() { grp_clean_groupingQ(&modgroupings); }
};

}  // namespace

TEST(ObjScope, TypedefOfAnEnclosingGroupingIsVisible) {
    GroupingScopes g;
    // Found by going from l through inner and c to outer, which holds t.
    EXPECT_NE(obj_find_type(g.l, X("t")), nullptr);
    EXPECT_EQ(obj_find_type(g.l, X("missing")), nullptr);
    // A typedef of a container above the root object is out of scope.
    Schema &s = g.s;
    obj_template_t *above = s.make(OBJ_KIND_CONTAINER, "above");
    Schema::typedef_in(above->def.container->typedefQ, "hidden");
    obj_template_t *root = s.make(OBJ_KIND_CONTAINER, "root", above);
    root->flags |= OBJ_FL_ROOT;
    obj_template_t *leaf = s.leaf("x", s.make(OBJ_KIND_CONTAINER, "in", root));
    EXPECT_EQ(obj_find_type(leaf, X("hidden")), nullptr);
    // Nothing else changes, so finding the typedef now shows that only the root flag had stopped
    // the search.
    root->flags &= ~OBJ_FL_ROOT;
    EXPECT_NE(obj_find_type(leaf, X("hidden")), nullptr);
}

TEST(ObjScope, GroupingFoundByEnclosingNameButNotByItsOwn) {
    GroupingScopes g;
    EXPECT_EQ(obj_find_grouping(g.l, X("outer")), g.outer);
    // l belongs directly to inner, and that grouping does not answer to its own name from within.
    // The next one out, outer, does.
    EXPECT_EQ(obj_find_grouping(g.l, X("inner")), nullptr);
    // Nested in outer, so it is in scope for everything inside outer, at whatever depth.
    EXPECT_NE(obj_find_grouping(g.l, X("sibling")), nullptr);
    EXPECT_EQ(obj_find_grouping(g.c, X("inner")), g.inner);  // from the container that defines it
}

TEST(ObjScope, FindCaseByNameAndModule) {
    Schema s;
    qmx_module_t *m1 = s.module("m1");
    qmx_module_t *m2 = s.module("m2");
    obj_template_t *choice = s.make(OBJ_KIND_CHOICE, "ch", nullptr, m1);
    obj_template_t *c1 = s.make(OBJ_KIND_CASE, "fast", choice);
    obj_template_t *c2 = s.make(OBJ_KIND_CASE, "slow", choice, m2);
    // A null module name matches cases of all modules.
    EXPECT_EQ(obj_find_case(choice->def.choic, nullptr, X("slow")), c2->def.cas);
    // The name fits, but "slow" was made in m2, so asking for it in m1 finds nothing.
    EXPECT_EQ(obj_find_case(choice->def.choic, X("m1"), X("slow")), nullptr);
    // This case was made without a module of its own and counts as one of its choice's module, m1.
    EXPECT_EQ(obj_find_case(choice->def.choic, X("m1"), X("fast")), c1->def.cas);
}

// ---- ancestor axis

namespace {

// The log of one walk: names and flags grow together, one entry for each visit, and stop_at names
// the object at which record_visit ends the walk.
struct Visits {
    std::vector<std::string> names;
    std::vector<bool> flags;
    std::string stop_at;
};

boolean record_visit(obj_template_t *obj, void *cookie1, void *, boolean flag) {
    auto *v = static_cast<Visits *>(cookie1);
    v->names.push_back(str(obj_get_name(obj)));
    v->flags.push_back(flag);
    // The object is recorded before this test, so the one that stops the walk is in the list as
    // well. The false is also what obj_find_all_ancestors then returns.
    return v->names.back() != v->stop_at;
}

}  // namespace

TEST(ObjAxis, AncestorsSkipChoicesAndCasesAndStopOnFalse) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *top = s.make(OBJ_KIND_CONTAINER, "top", nullptr, mod);
    obj_template_t *list = s.make(OBJ_KIND_LIST, "l", top);
    // Built from the inside out: list l holds choice ch, which holds case c, which holds leaf x.
    obj_template_t *leaf = s.leaf("x", s.make(OBJ_KIND_CASE, "c", s.make(OBJ_KIND_CHOICE, "ch", list)));
    Visits v;
    boolean called = false;
    EXPECT_TRUE(obj_find_all_ancestors(mod, record_visit, &v, nullptr, leaf, nullptr, nullptr, false, false,
                                       false, false, &called));
    EXPECT_TRUE(called);
    // The nearest ancestor comes first, and ch and c are left out because they are not data nodes.
    EXPECT_EQ(v.names, (std::vector<std::string>{"l", "top"}));

    Visits self;
    self.stop_at = "l";
    EXPECT_FALSE(obj_find_all_ancestors(mod, record_visit, &self, nullptr, leaf, nullptr, nullptr, false,
                                        false, false, true, &called));
    // With the last flag true the walk begins at the leaf itself; it stops at l, so top is not
    // reached.
    EXPECT_EQ(self.names, (std::vector<std::string>{"x", "l"}));

    Visits named;
    EXPECT_TRUE(obj_find_all_ancestors(mod, record_visit, &named, nullptr, leaf, X("m"), X("top"), false,
                                       false, false, false, &called));
    // l does not match the name and is passed over, but the walk goes on to top.
    EXPECT_EQ(named.names, (std::vector<std::string>{"top"}));
    Visits othermod;
    obj_find_all_ancestors(mod, record_visit, &othermod, nullptr, leaf, X("n"), nullptr, false, false, false,
                           false, &called);
    EXPECT_TRUE(othermod.names.empty());
    // No ancestor is in a module "n". The variable was true after the call before, so the walk
    // must have written the false.
    EXPECT_FALSE(called);
}

TEST(ObjAxis, NodeTestFiltersConfigAndText) {
    Schema s;
    obj_template_t *state = s.make(OBJ_KIND_CONTAINER, "state");
    state->flags |= OBJ_FL_CONFSET;
    obj_template_t *leaf = s.leaf("a", state);
    obj_template_t *cfg = s.make(OBJ_KIND_CONTAINER, "cfg");
    Visits v;
    // Starts as true, so that the false expected after the first call has to come from the
    // function.
    boolean called = true;
    // Config only without a name: a non-config object is passed over.
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, leaf, nullptr, nullptr, true, false, 0, &called));
    // A node that is passed over still returns true to keep the walk going; only called tells
    // whether record_visit ran.
    EXPECT_FALSE(called);
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, cfg, nullptr, nullptr, true, false, 0, &called));
    // cfg has no config flag set, but as a top-level container without one it passes as config.
    EXPECT_TRUE(called);
    // Text only: only leaves and leaf-lists are passed on.
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, cfg, nullptr, nullptr, false, true, 0, &called));
    EXPECT_FALSE(called);
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, leaf, nullptr, nullptr, false, true, 0, &called));
    EXPECT_TRUE(called);
    // Two of the four calls came through: cfg in the config-only test and the leaf in the
    // text-only test.
    EXPECT_EQ(v.names, (std::vector<std::string>{"cfg", "a"}));
    // A named, config-only test under force-enabled flags a non-config object.
    obj_set_force_enabled();
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, leaf, nullptr, X("a"), true, false, 1, &called));
    // Force-enabled is a global setting, so it is cleared at once and cannot reach later calls.
    obj_clear_force_enabled();
    EXPECT_TRUE(v.flags.back());
    EXPECT_TRUE(
        obj_axis_test_node(record_visit, &v, nullptr, leaf, nullptr, X("a"), true, false, 1, &called));
    // The flag recorded before was true, so a false at the end also proves that the named leaf was
    // visited again, this time without being marked.
    EXPECT_FALSE(v.flags.back());
    // Objects without a name are passed over.
    EXPECT_TRUE(obj_axis_test_node(record_visit, &v, nullptr, s.make(OBJ_KIND_USES, nullptr), nullptr,
                                   nullptr, false, false, 0, &called));
    EXPECT_FALSE(called);
}
