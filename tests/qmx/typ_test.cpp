/*
 * Checks how type definitions and typedef templates are built, linked, queried and freed, using
 * gtest. The builder helpers make a definition that is simple, named after a template, or a
 * reference to another definition; the accessors under test then answer from the definition itself
 * or by walking from name to template. Local restrictions sit in a separate definition, newtyp,
 * between a named use and its typedef. Simple definitions without restrictions read one shared
 * part per base type and get a copy of their own at the first write. Templates are borrowed by the
 * definitions that name them, so the tests free users before the templates. Allocation failures
 * are injected through the qmx_mem calls, which have to be switched off again before normal work
 * goes on.
 */
#include "typ.h"

#include <gtest/gtest.h>

#include <string>

#include "qmx/typ_test_builders.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "support/test_util.h"
#include "tk.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xml_util.h"

namespace {

using namespace typ_test;
using tesk_test::LogCapture;
using tesk_test::S;
using tesk_test::X;

class TypChain : public ::testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so this member lives for exactly one test body.
    // A body must therefore release what it built before it returns, including records it kept out
    // of a queue on purpose.
    tesk_test::AllocBalance balance_;
};

// prefix:name usage appended to a queue
qmx_appinfo_t *add_usage(dlq_hdr_t *que, const char *prefix, const char *name) {
    // Both strings are duplicated, so callers may pass literals. The queue's owner frees the
    // record later; the returned pointer is borrowed and is good for comparing identity. A null
    // prefix stays null rather than becoming empty text.
    qmx_appinfo_t *appinfo = qmx_new_appinfo(false);
    appinfo->prefix = prefix ? xml_strdup(X(prefix)) : nullptr;
    appinfo->name = xml_strdup(X(name));
    dlq_enque(&appinfo->qhdr, que);
    return appinfo;
}

bool internal_error_in(const LogCapture &log, const std::string &func) {
    // The quotes around the function name make the match exact: a message about
    // 'typ_get_basetype2' does not satisfy a check for 'typ_get_basetype'. The two searches are
    // independent, so the capture should cover little more than the call being checked.
    return log.contains("INTERNAL") && log.contains("function '" + func + "'");
}

TEST_F(TypChain, NewTemplateAndDefinitionStartEmpty) {
    typ_template_t *typ = typ_new_template();
    ASSERT_NE(typ, nullptr);
    EXPECT_EQ(typ->status, QMX_STATUS_CURRENT);
    EXPECT_EQ(typ->typdef.tclass, TYP_CL_NONE);
    EXPECT_EQ(typ->typdef.iqual, QMX_IQUAL_ONE);
    EXPECT_EQ(typ->extra, nullptr);
    EXPECT_TRUE(dlq_isEmpty(typ_template_appinfoQ(typ)));
    EXPECT_TRUE(dlq_isEmpty(typ_template_iffeatureQ(typ)));
    EXPECT_TRUE(dlq_isEmpty(&typ->typdef.appinfoQ));
    for (xmlChar **field : {&typ->name, &typ->descr, &typ->ref, &typ->defval, &typ->units}) {
        *field = xml_strdup(X("text"));
    }
    typ->typdef.prefix = xml_strdup(X("p"));
    typ->typdef.typenamestr = xml_strdup(X("t"));
    // The count is taken after the texts are in place, so the difference covers the one free call
    // below. The definition is embedded in the template, so it adds its two strings but no record
    // of its own.
    const uint32_t frees = qmx_mem_get_free_count();
    typ_free_template(typ);
    EXPECT_EQ(qmx_mem_get_free_count() - frees, 8u);  // five texts, prefix, type name, record

    // extension usages and if-features of the template and its definition go with it
    typ = typ_new_template();
    // The accessor takes the address of the extra pointer because it creates the record when that
    // is null and stores it there. The second use below gets the same record, so the usage and the
    // if-feature end up in one place.
    add_usage(&qmx_own_stmt_extra(&typ->extra)->appinfoQ, "ex", "a");
    add_usage(&typ->typdef.appinfoQ, "ex", "b");
    qmx_iffeature_t *iff = qmx_new_iffeature();
    iff->name = xml_strdup(X("f"));
    dlq_enque(&iff->qhdr, &qmx_own_stmt_extra(&typ->extra)->iffeatureQ);
    typ_free_template(typ);

    // the extra record is made once; a refused first write leaves the template as it was
    typ = typ_new_template();
    // Refuses the next allocation, which is the extra record itself. Injection is switched off
    // before the retry, which must then succeed from an unchanged null pointer.
    qmx_mem_fail_nth(1);
    EXPECT_EQ(qmx_own_stmt_extra(&typ->extra), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(typ->extra, nullptr);
    qmx_stmt_extra_t *extra = qmx_own_stmt_extra(&typ->extra);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(qmx_own_stmt_extra(&typ->extra), extra);
    EXPECT_EQ(typ_template_iffeatureQ(typ), &extra->iffeatureQ);
    typ_free_template(typ);

    // These four calls accept null, so a cleanup path can use them without testing whether the
    // object was ever made.
    typ_free_template(nullptr);
    typ_free_typdef(nullptr);
    typ_clean_typdef(nullptr);
    typ_clean_typeQ(nullptr);
}

TEST_F(TypChain, TypeQueueIsEmptiedAndFreed) {
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // Once enqueued, both templates belong to the queue, which is why neither is freed by name
    // here. The derived one points at the base, and one clean call has to release the pair. The
    // header lives on the stack and is left behind as an empty queue.
    typ_template_t *base = simple_typedef("base", QMX_BT_INT8);
    dlq_enque(&base->qhdr, &que);
    typ_template_t *derived = named_typedef("derived", base);
    dlq_enque(&derived->qhdr, &que);
    typ_clean_typeQ(&que);
    EXPECT_TRUE(dlq_isEmpty(&que));
}

TEST_F(TypChain, NamedWithoutTemplateAnswersNothing) {
    typ_def_t *typdef = typ_new_typdef();
    // Named class with no template attached is the state between initialising and resolving a
    // definition. Each lookup has to stop at the missing template instead of following it, and the
    // class found is then that of the definition itself.
    typ_init_named(typdef);
    EXPECT_EQ(typ_get_basetype(typdef), QMX_BT_NONE);
    EXPECT_EQ(typ_get_basetype2(typdef), QMX_BT_NONE);
    EXPECT_EQ(typ_get_name(typdef), nullptr);
    EXPECT_FALSE(typ_ok(typdef));
    EXPECT_EQ(typ_get_base_class(typdef), TYP_CL_NAMED);
    EXPECT_EQ(typ_get_base_typdef(typdef), nullptr);
    EXPECT_EQ(typ_get_parent_typdef(typdef), nullptr);
    typ_free_typdef(typdef);
}

TEST_F(TypChain, NamedChainReachesTheBaseType) {
    typ_template_t *percent = simple_typedef("percent", QMX_BT_UINT8);
    typ_template_t *level = named_typedef("level", percent);
    // The chain is leaf, then level, then percent, then uint8. Parent lookups go one step, so leaf
    // gives level's definition; base lookups go to the end and give percent's. A named definition
    // takes its name from its template, while percent's own definition is simple and answers with
    // the base type name.
    typ_def_t *leaf = named_def(level);

    EXPECT_EQ(typ_get_basetype(leaf), QMX_BT_UINT8);
    EXPECT_EQ(S(typ_get_name(leaf)), "level");
    EXPECT_EQ(S(typ_get_named_typename(leaf)), "level");
    EXPECT_EQ(S(typ_get_basetype_name(level)), "uint8");
    EXPECT_EQ(S(typ_get_parent_typename(level)), "percent");
    EXPECT_EQ(S(typ_get_parent_typename(percent)), "");
    EXPECT_EQ(typ_get_parent_type(level), percent);
    EXPECT_EQ(typ_get_parent_typdef(leaf), &level->typdef);
    EXPECT_EQ(typ_get_base_typdef(leaf), &percent->typdef);
    EXPECT_EQ(typ_get_base_class(leaf), TYP_CL_SIMPLE);
    EXPECT_EQ(S(typ_get_name(&percent->typdef)), "uint8");
    EXPECT_TRUE(typ_ok(leaf));

    // a typedef that failed to resolve spoils every use of it
    percent->res = ERR_INVALID_VALUE;
    // The bad result sits two steps away from leaf, so typ_ok has to look at each typedef on the
    // way and not just at the nearest one.
    EXPECT_FALSE(typ_ok(leaf));
    percent->res = NO_ERR;

    typ_free_typdef(leaf);
    typ_free_template(level);
    typ_free_template(percent);
}

TEST_F(TypChain, OnlyTheCachingFormStoresTheBaseType) {
    typ_template_t *base = simple_typedef("b", QMX_BT_STRING);
    typ_def_t *leaf = named_def(base);
    // Both lookups give the same answer, but typ_get_basetype leaves named_btyp alone while
    // typ_get_basetype2 fills it in. Asking through alias also fills the cache of alias's own
    // definition, so a cached answer can appear in a definition nobody asked directly.
    EXPECT_EQ(typ_get_basetype(leaf), QMX_BT_STRING);
    EXPECT_EQ(leaf->named_btyp, QMX_BT_NONE);
    typ_template_t *alias = named_typedef("alias", base);
    typ_def_t *via_alias = named_def(alias);
    EXPECT_EQ(typ_get_basetype2(leaf), QMX_BT_STRING);
    EXPECT_EQ(leaf->named_btyp, QMX_BT_STRING);
    EXPECT_EQ(typ_get_basetype2(via_alias), QMX_BT_STRING);
    EXPECT_EQ(alias->typdef.named_btyp, QMX_BT_STRING);  // learnt on the way
    // the cache answers from now on, even when the typedef later says otherwise
    typ_set_simple_btyp(&base->typdef, QMX_BT_INT8);
    EXPECT_EQ(typ_get_basetype(leaf), QMX_BT_STRING);
    typ_set_simple_btyp(&base->typdef, QMX_BT_STRING);
    typ_free_typdef(via_alias);
    typ_free_template(alias);
    typ_free_typdef(leaf);
    typ_free_template(base);
}

// The cached base type sits outside the class part: a definition that becomes named again
// after another class starts without a cached answer.
TEST_F(TypChain, BaseTypeCacheDoesNotOutliveTheNamedClass) {
    typ_template_t *text = simple_typedef("text", QMX_BT_STRING);
    typ_template_t *small = simple_typedef("small", QMX_BT_INT8);
    typ_def_t *def = named_def(text);
    ASSERT_EQ(typ_get_basetype2(def), QMX_BT_STRING);
    ASSERT_EQ(def->named_btyp, QMX_BT_STRING);
    // The definition carries a cached string type when it turns simple, and the answer must now
    // come from its class, giving uint16. If the old cache survived until small is attached, the
    // lookup further down would say string instead of int8.
    typ_init_simple(def, QMX_BT_UINT16);
    EXPECT_EQ(typ_get_basetype(def), QMX_BT_UINT16);
    typ_set_named_template(def, small);
    EXPECT_EQ(def->named_btyp, QMX_BT_NONE);
    EXPECT_EQ(typ_get_basetype(def), QMX_BT_INT8);
    typ_init_named(def);
    EXPECT_EQ(def->named_btyp, QMX_BT_NONE);
    typ_free_typdef(def);
    typ_free_template(small);
    typ_free_template(text);
}

TEST_F(TypChain, DefaultAndUnitsComeFromTheNearestTypedef) {
    typ_template_t *t1 = simple_typedef("t1", QMX_BT_INT32);
    t1->defval = xml_strdup(X("5"));
    t1->units = xml_strdup(X("meters"));
    typ_template_t *t2 = named_typedef("t2", t1);
    typ_def_t *leaf = named_def(t2);

    // Neither leaf nor t2 has a default or units of its own at this point, so the walk passes t2
    // and finds 5 and meters on t1.
    EXPECT_EQ(S(typ_get_defval(leaf)), "5");
    EXPECT_EQ(S(typ_get_default(t2)), "5");
    EXPECT_EQ(S(typ_get_units_from_typdef(leaf)), "meters");
    EXPECT_EQ(S(typ_get_units(t2)), "meters");

    // Setting 7 on t2 hides the 5 for leaf and for t2, because the walk stops at the first typedef
    // that has a default. It never looks downwards, so t1 still gives 5.
    t2->defval = xml_strdup(X("7"));
    EXPECT_EQ(S(typ_get_defval(leaf)), "7");
    EXPECT_EQ(S(typ_get_default(t2)), "7");
    EXPECT_EQ(S(typ_get_default(t1)), "5");
    // The default is stored in the template, and a simple definition names no template through
    // which to reach it. Asking t1 itself with typ_get_default does find the 5.
    EXPECT_EQ(typ_get_defval(&t1->typdef), nullptr);  // not named: no default

    typ_free_typdef(leaf);
    typ_free_template(t2);
    typ_free_template(t1);
}

TEST_F(TypChain, InstanceQualifier) {
    typ_def_t *list = simple_def(QMX_BT_LIST);
    // A new definition is set to exactly one, yet a list answers zero or more. An explicit
    // qualifier takes precedence over that default, as the next check shows.
    EXPECT_EQ(typ_get_iqualval_def(list), QMX_IQUAL_ZMORE);
    list->iqual = QMX_IQUAL_1MORE;
    EXPECT_EQ(typ_get_iqualval_def(list), QMX_IQUAL_1MORE);

    // a ref looks one step deep: the named target's own qualifier, not its typedef's
    typ_template_t *typ = simple_typedef("zmore", QMX_BT_STRING);
    typ->typdef.iqual = QMX_IQUAL_ZMORE;
    EXPECT_EQ(typ_get_iqualval(typ), QMX_IQUAL_ZMORE);
    typ_def_t *middle = named_def(typ);
    EXPECT_EQ(typ_get_iqualval_def(middle), QMX_IQUAL_ZMORE);  // named walks on
    typ_def_t *ref = ref_def(middle);
    // The reference and middle are both still at exactly one. A named definition would go on to
    // the typedef and find zero or more, but the reference stops at middle and reports its value.
    // After middle becomes optional the reference follows it, until it gets a qualifier of its
    // own.
    EXPECT_EQ(typ_get_iqualval_def(ref), QMX_IQUAL_ONE);
    middle->iqual = QMX_IQUAL_OPT;
    EXPECT_EQ(typ_get_iqualval_def(ref), QMX_IQUAL_OPT);
    ref->iqual = QMX_IQUAL_1MORE;
    EXPECT_EQ(typ_get_iqualval_def(ref), QMX_IQUAL_1MORE);

    typ_free_typdef(ref);
    typ_free_typdef(middle);
    typ_free_template(typ);
    typ_free_typdef(list);
}

TEST_F(TypChain, FirstSetAccessAndClassAlongTheChain) {
    typ_template_t *typ = simple_typedef("t", QMX_BT_INT16);
    typ->typdef.maxaccess = QMX_ACCESS_RO;
    typ->typdef.dataclass = QMX_DC_STATE;
    typ_def_t *leaf = named_def(typ);
    // Leaf has no access or data class set, so both come from the typedef. Setting read-write on
    // leaf then wins over the typedef's read-only, and clearing the typedef's data class leaves
    // none to find on the chain.
    EXPECT_EQ(typ_get_maxaccess(leaf), QMX_ACCESS_RO);
    EXPECT_EQ(typ_get_dataclass(leaf), QMX_DC_STATE);
    EXPECT_EQ(typ_get_typ_maxaccess(typ), QMX_ACCESS_RO);
    leaf->maxaccess = QMX_ACCESS_RW;
    EXPECT_EQ(typ_get_maxaccess(leaf), QMX_ACCESS_RW);
    typ->typdef.dataclass = QMX_DC_NONE;
    EXPECT_EQ(typ_get_dataclass(leaf), QMX_DC_NONE);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypChain, MergeTypeAndMaxRows) {
    typ_def_t *bits = simple_def(QMX_BT_BITS);
    typ_def_t *str = simple_def(QMX_BT_STRING);
    // With nothing set, the merge type follows from the base type: bits are sorted, and a string
    // takes the last value. A named use of a bits typedef inherits the sorted answer.
    EXPECT_EQ(typ_get_mergetype(bits), QMX_MERGE_SORT);
    EXPECT_EQ(typ_get_mergetype(str), QMX_MERGE_LAST);

    typ_template_t *typ = simple_typedef("b", QMX_BT_BITS);
    typ_def_t *leaf = named_def(typ);
    EXPECT_EQ(typ_get_mergetype(leaf), QMX_MERGE_SORT);
    // Local restrictions have to exist before a merge type can be written at the point of use,
    // since newtyp is null until this call succeeds.
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_BITS), NO_ERR);
    leaf->def.named.newtyp->mergetype = QMX_MERGE_FIRST;
    EXPECT_EQ(typ_get_mergetype(leaf), QMX_MERGE_FIRST);

    for (const typ_def_t *typdef : {bits, str, leaf}) {
        EXPECT_EQ(typ_get_maxrows(typdef), 0u);
    }
    typ_free_typdef(leaf);
    typ_free_template(typ);
    typ_free_typdef(str);
    typ_free_typdef(bits);
}

// Restrictions written at the point of use hide the typedef's; local restrictions that
// hold nothing of the asked kind do not.
TEST_F(TypChain, QualifierSearchPrefersLocalRestrictions) {
    typ_template_t *typ = simple_typedef("small", QMX_BT_INT32);
    add_part(&typ->typdef, "1..10", num_i(1), num_i(10));
    typ_def_t *leaf = named_def(typ);

    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_RANGE), &typ->typdef);
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_VAL), nullptr);
    // Creating the local restrictions does not yet hide anything, because they hold no range. Once
    // 2..3 is added the search answers with leaf itself, not with newtyp, and the typedef's 1..10
    // is no longer reached.
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_INT32), NO_ERR);
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_RANGE), &typ->typdef);
    add_part(leaf->def.named.newtyp, "2..3", num_i(2), num_i(3));
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_RANGE), leaf);
    // With no particular kind asked for, the search passes over the local range and still ends at
    // the typedef, whereas typ_get_next_typdef stops at leaf.
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_NONE), &typ->typdef);
    EXPECT_EQ(typ_get_next_typdef(leaf), leaf);
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_META), nullptr);  // no type holds metadata

    LogCapture log;
    // A kind outside the known ones is reported as an internal error and answered with null. The
    // message names typ_get_cqual_typdef although the other form was called, so the const form
    // does the search and its name is the one to look for in a log.
    EXPECT_EQ(typ_get_qual_typdef(leaf, static_cast<typ_squal_t>(5)), nullptr);
    EXPECT_TRUE(internal_error_in(log, "typ_get_cqual_typdef"));

    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypChain, BrokenClassesAreReportedByTheAccessorsOwnName) {
    typ_def_t *typdef = typ_new_typdef();
    typdef->tclass = static_cast<typ_class_t>(9);
    {
        // Each accessor gets a capture in its own scope, so a message left by an earlier call
        // cannot satisfy the check for the next one.
        LogCapture log;
        EXPECT_EQ(typ_get_basetype(typdef), QMX_BT_NONE);
        EXPECT_TRUE(internal_error_in(log, "typ_get_basetype"));
    }
    {
        LogCapture log;
        EXPECT_EQ(typ_get_maxaccess(typdef), QMX_ACCESS_NONE);
        EXPECT_TRUE(internal_error_in(log, "typ_get_maxaccess"));
    }
    typdef->tclass = TYP_CL_COMPLEX;
    {
        LogCapture log;
        EXPECT_EQ(typ_get_basetype(typdef), QMX_BT_NONE);
        EXPECT_EQ(S(typ_get_name(typdef)), "");
        EXPECT_TRUE(internal_error_in(log, "typ_get_name"));
    }
    // The class goes back to the value a new definition has, so typ_free_typdef at the end sees an
    // ordinary empty definition. The accessor checked below is given null and does not use it.
    typdef->tclass = TYP_CL_NONE;
    {
        LogCapture log;
        EXPECT_EQ(typ_get_yang_typename(nullptr), nullptr);
        EXPECT_TRUE(internal_error_in(log, "typ_get_yang_typename"));
    }
    typ_free_typdef(typdef);
}

TEST_F(TypChain, TypedefLoopDoesNotHang) {
    typ_template_t *typ = typ_new_template();
    // The template's own definition names the template, so each step of a walk returns to where it
    // began. The lookups need a bound to finish at all, and they report a loop like an unresolved
    // name: no type, no definition, no default, not ok.
    typ_set_named_template(&typ->typdef, typ);
    LogCapture log;
    EXPECT_EQ(typ_get_basetype(&typ->typdef), QMX_BT_NONE);
    EXPECT_EQ(typ_get_basetype2(&typ->typdef), QMX_BT_NONE);
    EXPECT_EQ(typ_get_base_typdef(&typ->typdef), nullptr);
    EXPECT_EQ(typ_get_defval(&typ->typdef), nullptr);
    EXPECT_FALSE(typ_ok(&typ->typdef));
    // The self reference is taken out before the template is freed, so freeing does not meet a
    // definition that points back into the record being released.
    typ_unset_named_template(&typ->typdef);
    EXPECT_EQ(typ->typdef.def.named.typ, nullptr);
    typ_free_template(typ);
}

TEST_F(TypChain, NamedTypeSourceModuleAndLine) {
    qmx_module_t mod{};
    mod.name = const_cast<xmlChar *>(X("m"));
    typ_template_t *typ = simple_typedef("t", QMX_BT_STRING);
    // The source position must be set before named_def runs, because the line is copied into leaf
    // when the template is attached. The module is a local that the template merely points at, and
    // its name is a literal that must not be freed.
    typ->tkerr = {&mod, 42, 3};
    typ->typdef.linenum = 43;  // where its own type statement stands
    typ_def_t *leaf = named_def(typ);
    EXPECT_EQ(leaf->linenum, 42u);  // the typedef's line, copied when the template was attached
    EXPECT_EQ(S(typ_get_named_type_modname(leaf)), "m");
    EXPECT_EQ(typ_get_named_type_linenum(leaf), 42u);
    EXPECT_EQ(typ_get_typ_linenum(typ), 42u);
    // This definition is simple and so has no named type to locate. It answers 0 rather than its
    // own line, 43.
    EXPECT_EQ(typ_get_named_type_linenum(&typ->typdef), 0u);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypChain, DecimalLocalRestrictionsKeepTheTypedefsDigits) {
    typ_template_t *typ = simple_typedef("money", QMX_BT_DECIMAL64);
    ASSERT_EQ(typ_set_fraction_digits(&typ->typdef, 3), NO_ERR);
    typ_def_t *leaf = named_def(typ);
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_DECIMAL64), NO_ERR);
    // The new local restrictions start with the typedef's three digits copied into them. That is
    // why the digits are set on the typedef first, and why leaf still gives 3 once newtyp stands
    // between the two.
    EXPECT_EQ(leaf->def.named.newtyp->def.simple->digits, 3);
    EXPECT_EQ(typ_get_fraction_digits(leaf), 3);
    EXPECT_EQ(typ_make_new_named(nullptr, QMX_BT_DECIMAL64), ERR_OPERATION_FAILED);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

// slist members have no records to free; a union frees its members, never its value queue
TEST_F(TypChain, CleaningFreesTheRecordsOfTheBaseType) {
    typ_sval_t *kept = typ_new_sval(X("x"), QMX_BT_SLIST);
    typ_def_t *slist = simple_def(QMX_BT_SLIST);
    // A fresh slist definition reads the shared part, and linking a record changes the queue
    // header, so the definition needs its own part first. The record stays the test's property
    // throughout and is freed once at the end.
    dlq_enque(&kept->qhdr, &typ_own_simple(slist)->valQ);
    typ_clean_typdef(slist);
    // left alive, and unlinked from the part that cleaning released
    EXPECT_FALSE(dlq_onQueue(&kept->qhdr));
    EXPECT_EQ(S(kept->val), "x");

    typ_def_t *un = simple_def(QMX_BT_UNION);
    typ_unionnode_t *member = typ_new_unionnode(nullptr);
    // The member definition belongs to the union node and goes away with it when the union is
    // cleaned. The same kept record is put on the union's value queue to show that this queue is
    // unlinked without being freed.
    member->typdef = simple_def(QMX_BT_INT8);
    dlq_enque(&member->qhdr, &typ_own_simple(un)->unionQ);
    dlq_enque(&kept->qhdr, &typ_own_simple(un)->valQ);
    typ_clean_typdef(un);
    EXPECT_TRUE(dlq_isEmpty(&un->def.simple->unionQ));
    EXPECT_FALSE(dlq_onQueue(&kept->qhdr));
    EXPECT_EQ(S(kept->val), "x");
    // After cleaning, the definition still points at a simple part that can be read; it has an
    // empty member queue and no base type.
    EXPECT_EQ(un->def.simple->btyp, QMX_BT_NONE);

    typ_free_sval(kept);
    typ_free_typdef(un);
    typ_free_typdef(slist);
}

TEST_F(TypChain, HasSubclauses) {
    struct row {
        qmx_btype_t btyp;
        // The expected answer for a definition with no restrictions at all. Types such as enum or
        // union need substatements to be complete, so they say true even when empty; the others
        // say true once a range or length is added.
        bool bare;
    };
    for (const row &r : {row{QMX_BT_ENUM, true}, row{QMX_BT_BITS, true}, row{QMX_BT_DECIMAL64, true},
                         row{QMX_BT_UNION, true}, row{QMX_BT_LEAFREF, true}, row{QMX_BT_IDREF, true},
                         row{QMX_BT_SLIST, true}, row{QMX_BT_INT8, false}, row{QMX_BT_STRING, false},
                         row{QMX_BT_BOOLEAN, false}, row{QMX_BT_EMPTY, false}}) {
        typ_def_t *typdef = simple_def(r.btyp);
        EXPECT_EQ(typ_has_subclauses(typdef), r.bare) << tk_get_btype_sym(r.btyp);
        typ_free_typdef(typdef);
    }
    typ_def_t *str = simple_def(QMX_BT_STRING);
    add_part(str, "1..4", num_u(1), num_u(4));
    EXPECT_TRUE(typ_has_subclauses(str));
    typ_def_t *num = simple_def(QMX_BT_INT8);
    add_part(num, "1", num_i(1), num_i(1));
    EXPECT_TRUE(typ_has_subclauses(num));

    typ_template_t *typ = simple_typedef("t", QMX_BT_ENUM);
    typ_def_t *leaf = named_def(typ);
    // The typedef's enum type does not count for a plain use of its name. Creating local
    // restrictions of type enum makes the answer true even while they are empty, by the same rule
    // as in the table. A reference stays false although its target has a length.
    EXPECT_FALSE(typ_has_subclauses(leaf));
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_ENUM), NO_ERR);
    EXPECT_TRUE(typ_has_subclauses(leaf));
    typ_def_t *ref = ref_def(str);
    EXPECT_FALSE(typ_has_subclauses(ref));

    typ_free_typdef(ref);
    typ_free_typdef(leaf);
    typ_free_template(typ);
    typ_free_typdef(num);
    typ_free_typdef(str);
}

TEST_F(TypChain, ExtensionUsagesAlongTheNamedChain) {
    typ_template_t *typ = simple_typedef("t", QMX_BT_STRING);
    add_usage(&typ->typdef.appinfoQ, "ex", "deep");
    typ_def_t *leaf = named_def(typ);
    qmx_appinfo_t *near = add_usage(&leaf->appinfoQ, "ex", "near");
    // The near usage hangs on leaf and the deep one on its typedef. The plain search walks the
    // chain and finds both, the _con form looks at leaf alone, and a null prefix matches whatever
    // prefix the usage has.
    EXPECT_EQ(typ_find_appinfo(leaf, X("ex"), X("near")), near);
    EXPECT_EQ(S(typ_find_appinfo(leaf, X("ex"), X("deep"))->name), "deep");
    EXPECT_EQ(S(typ_find_appinfo(leaf, nullptr, X("deep"))->name), "deep");
    EXPECT_EQ(typ_find_appinfo(leaf, X("other"), X("deep")), nullptr);
    EXPECT_EQ(typ_find_appinfo_con(leaf, X("ex"), X("deep")), nullptr);
    EXPECT_EQ(typ_find_appinfo_con(leaf, X("ex"), X("near")), near);
    EXPECT_EQ(typ_get_qual_typdef(leaf, TYP_SQUAL_APPINFO), leaf);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

TEST_F(TypChain, StringsMarkedAsXPathQNameOrSchemaInstance) {
    qmx_module_t yang_types{};
    yang_types.name = const_cast<xmlChar *>(X("ietf-yang-types"));
    qmx_module_t other{};
    other.name = const_cast<xmlChar *>(X("other"));

    typ_template_t *xpath10 = simple_typedef("xpath1.0", QMX_BT_STRING);
    xpath10->tkerr.mod = &yang_types;
    typ_def_t *uses_xpath10 = named_def(xpath10);
    EXPECT_TRUE(typ_is_xpath_string(uses_xpath10));
    // Changing the module on the same template flips the answer at once, so the result is worked
    // out at each call and not remembered in the definition.
    xpath10->tkerr.mod = &other;  // same name elsewhere is just a string
    EXPECT_FALSE(typ_is_xpath_string(uses_xpath10));

    typ_def_t *instid = simple_def(QMX_BT_INSTANCE_ID);
    EXPECT_TRUE(typ_is_xpath_string(instid));

    // the library's own extensions, on the typedef or on local restrictions
    typ_template_t *plain = simple_typedef("plain", QMX_BT_STRING);
    typ_def_t *leaf = named_def(plain);
    EXPECT_FALSE(typ_is_qname_string(leaf));
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_STRING), NO_ERR);
    // Here the mark is placed on the local restrictions. The later ones go on the typedef and are
    // still found with newtyp present, so a search for marks must cover both places.
    add_usage(&leaf->def.named.newtyp->appinfoQ, "qmx", "qname");
    EXPECT_TRUE(typ_is_qname_string(leaf));
    EXPECT_FALSE(typ_is_xpath_string(leaf));
    add_usage(&plain->typdef.appinfoQ, "qmx", "xpath");
    EXPECT_TRUE(typ_is_xpath_string(leaf));
    add_usage(&plain->typdef.appinfoQ, "ex", "schema-instance");  // not the library's
    EXPECT_FALSE(typ_is_schema_instance_string(leaf));
    add_usage(&plain->typdef.appinfoQ, "qmx", "schema-instance");
    EXPECT_TRUE(typ_is_schema_instance_string(leaf));

    // No module is assigned to this typedef here, and its name alone is enough, unlike xpath1.0,
    // which also needs the right module.
    typ_template_t *sid = simple_typedef("schema-instance-identifier", QMX_BT_STRING);
    typ_def_t *uses_sid = named_def(sid);
    EXPECT_TRUE(typ_is_schema_instance_string(uses_sid));

    for (typ_def_t *t : {uses_sid, leaf, instid, uses_xpath10}) {
        typ_free_typdef(t);
    }
    for (typ_template_t *t : {sid, plain, xpath10}) {
        typ_free_template(t);
    }
}

// The one-look class must give what the two questions give, a schema instance identifier first.
TEST_F(TypChain, StringClassAnswersBothQuestionsInOneLook) {
    qmx_module_t yang_types{};
    yang_types.name = const_cast<xmlChar *>(X("ietf-yang-types"));
    typ_template_t *xpath10 = simple_typedef("xpath1.0", QMX_BT_STRING);
    xpath10->tkerr.mod = &yang_types;
    typ_template_t *sid = simple_typedef("schema-instance-identifier", QMX_BT_STRING);
    typ_template_t *plain = simple_typedef("plain", QMX_BT_STRING);
    typ_template_t *both = simple_typedef("both", QMX_BT_STRING);
    add_usage(&both->typdef.appinfoQ, "qmx", "xpath");
    add_usage(&both->typdef.appinfoQ, "qmx", "schema-instance");
    typ_template_t *number = simple_typedef("number", QMX_BT_INT32);
    add_usage(&number->typdef.appinfoQ, "qmx", "schema-instance");  // only a string can be one

    typ_def_t *bare = simple_def(QMX_BT_STRING);
    typ_def_t *marked = simple_def(QMX_BT_STRING);  // unnamed, the mark on itself
    add_usage(&marked->appinfoQ, "qmx", "xpath");
    typ_def_t *foreign = simple_def(QMX_BT_STRING);
    add_usage(&foreign->appinfoQ, "ex", "xpath");
    typ_def_t *local = named_def(plain);  // the mark on the local restrictions only
    ASSERT_EQ(typ_make_new_named(local, QMX_BT_STRING), NO_ERR);
    add_usage(&local->def.named.newtyp->appinfoQ, "qmx", "schema-instance");
    // The typedef's schema-instance mark is ignored because its base type is int32, but the xpath
    // mark on the use itself still counts. The expected class is therefore xpath: that mark does
    // not depend on a string base type.
    typ_def_t *via_named_number = named_def(number);
    add_usage(&via_named_number->appinfoQ, "qmx", "xpath");

    const struct {
        const char *what;
        typ_def_t *typdef;
        typ_string_class_t want;
    } cases[] = {
        {"none", nullptr, TYP_STRING_PLAIN},
        {"bare string", bare, TYP_STRING_PLAIN},
        {"instance-identifier", simple_def(QMX_BT_INSTANCE_ID), TYP_STRING_XPATH},
        {"marked itself", marked, TYP_STRING_XPATH},
        {"another prefix's mark", foreign, TYP_STRING_PLAIN},
        {"plain typedef", named_def(plain), TYP_STRING_PLAIN},
        {"xpath1.0 typedef", named_def(xpath10), TYP_STRING_XPATH},
        {"schema-instance-identifier typedef", named_def(sid), TYP_STRING_SCHEMA_INSTANCE},
        {"both marks", named_def(both), TYP_STRING_SCHEMA_INSTANCE},
        {"local restrictions", local, TYP_STRING_SCHEMA_INSTANCE},
        {"number marked both ways", via_named_number, TYP_STRING_XPATH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(typ_get_string_class(c.typdef), c.want);
        // The two separate questions are put in order of precedence and must agree with the single
        // lookup. A new marking rule added to one side alone makes this comparison fail even where
        // the table's expected value was adjusted.
        const typ_string_class_t asked = typ_is_schema_instance_string(c.typdef) ? TYP_STRING_SCHEMA_INSTANCE
                                         : typ_is_xpath_string(c.typdef)         ? TYP_STRING_XPATH
                                                                                 : TYP_STRING_PLAIN;
        EXPECT_EQ(typ_get_string_class(c.typdef), asked);
    }
    for (const auto &c : cases) {
        // The table holds the last pointer to the definitions built inside it, so they are freed
        // from here. The first row is null, which typ_free_typdef accepts. The templates follow
        // afterwards, once no definition names them.
        typ_free_typdef(c.typdef);
    }
    for (typ_template_t *t : {number, both, plain, sid, xpath10}) {
        typ_free_template(t);
    }
}

TEST_F(TypChain, FractionDigitsOnlyOnSimpleDecimals) {
    typ_def_t *dec = simple_def(QMX_BT_DECIMAL64);
    // Valid digits run from 1 to 18, so these are the nearest values outside on each side. The
    // cast in the message prints a number, where a uint8_t would come out as a character.
    for (uint8_t bad : {uint8_t{0}, uint8_t{19}}) {
        EXPECT_EQ(typ_set_fraction_digits(dec, bad), ERR_INVALID_VALUE) << int(bad);
    }
    EXPECT_EQ(typ_set_fraction_digits(dec, 18), NO_ERR);
    EXPECT_EQ(typ_get_fraction_digits(dec), 18);
    typ_template_t *typ = simple_typedef("d", QMX_BT_DECIMAL64);
    typ_def_t *leaf = named_def(typ);
    // Digits can be set on a simple definition but not through a name, even when the typedef is a
    // decimal64. Otherwise a use could alter the typedef it borrows.
    EXPECT_EQ(typ_set_fraction_digits(leaf, 2), ERR_OPERATION_FAILED);
    typ_def_t *str = simple_def(QMX_BT_STRING);
    typ_own_simple(str)->digits = 4;
    EXPECT_EQ(typ_get_fraction_digits(str), 0);  // not a decimal64
    typ_free_typdef(str);
    typ_free_typdef(leaf);
    typ_free_template(typ);
    typ_free_typdef(dec);
}

TEST_F(TypChain, ConstructorsOutOfMemory) {
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_template(), nullptr);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_new_typdef(), nullptr);
    qmx_mem_fail_off();

    typ_template_t *typ = simple_typedef("t", QMX_BT_INT8);
    typ_def_t *leaf = named_def(typ);
    qmx_mem_fail_nth(1);
    EXPECT_EQ(typ_make_new_named(leaf, QMX_BT_INT8), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    // The failed call leaves no half-made restrictions behind, so leaf remains a plain use of its
    // typedef and can be freed in the usual way.
    EXPECT_EQ(leaf->def.named.newtyp, nullptr);
    typ_free_typdef(leaf);
    typ_free_template(typ);
}

// ---- the shared simple part of unrestricted definitions ----

// One first write of each kind, on a definition of the base type it fits.
struct FirstWrite {
    const char *what;
    qmx_btype_t btyp;
    bool (*write)(typ_def_t *typdef);  // true when the write took place
    // Must be a pure read, since it is also asked of definitions that are meant to stay on the
    // shared part.
    bool (*written)(const typ_def_t *typdef);
};

const FirstWrite FIRST_WRITES[] = {
    {"fraction-digits", QMX_BT_DECIMAL64,
     [](typ_def_t *t) { return typ_set_fraction_digits(t, 4) == NO_ERR; },
     [](const typ_def_t *t) { return typ_get_fraction_digits(t) == 4; }},
    {"enum", QMX_BT_ENUM,
     [](typ_def_t *t) {
         // The definition takes over the enum only when enqueueing returns NO_ERR. After a refusal
         // it is still owned here and has to be freed, or each refused round would leak one.
         typ_enum_t *enu = typ_new_enum(X("up"));
         const bool ok = enu && typ_enqueue_enum(t, enu) == NO_ERR;
         if (!ok) {
             typ_free_enum(enu);
         }
         return ok;
     },
     [](const typ_def_t *t) { return typ_first_enumdef(t) != nullptr; }},
    {"pattern kind", QMX_BT_STRING,
     [](typ_def_t *t) {
         // The setter's outcome is judged by reading the value back, so a write that was dropped
         // because the copy could not be made shows up as false.
         typ_set_strrest(t, TYP_STRREST_PATTERN);
         return typ_get_strrest(t) == TYP_STRREST_PATTERN;
     },
     [](const typ_def_t *t) { return typ_get_strrest(t) == TYP_STRREST_PATTERN; }},
    {"range text", QMX_BT_UINT8,
     [](typ_def_t *t) {
         typ_range_t *range = typ_get_range_con(t);
         if (range) {
             range->rangestr = xml_strdup(X("1..5"));
         }
         return range != nullptr;
     },
     [](const typ_def_t *t) { return typ_get_crange_con(t)->rangestr != nullptr; }},
    {"leafref key", QMX_BT_LEAFREF,
     [](typ_def_t *t) {
         typ_tag_leafref_key(t);
         return typ_get_leafref_class(t) == TYP_LEAFREF_CLASS_KEY;
     },
     [](const typ_def_t *t) { return typ_get_leafref_class(t) == TYP_LEAFREF_CLASS_KEY; }},
    {"instance target", QMX_BT_INSTANCE_ID,
     [](typ_def_t *t) {
         // The definition serves as its own target, which spares the row a second object. This
         // works because the target is just a pointer: freeing the definition does not free the
         // target again.
         typ_set_xref_typdef(t, t);
         return typ_get_xref_typdef(t) == t;
     },
     [](const typ_def_t *t) { return typ_get_xref_typdef(const_cast<typ_def_t *>(t)) == t; }},
};

TEST_F(TypChain, UnrestrictedDefinitionsShareOnePartPerBaseType) {
    typ_def_t *a = simple_def(QMX_BT_STRING);
    typ_def_t *b = simple_def(QMX_BT_STRING);
    typ_def_t *c = simple_def(QMX_BT_INT8);
    // Comparing the pointers proves the sharing itself; comparing contents would also pass for two
    // equal copies.
    EXPECT_EQ(a->def.simple, b->def.simple);
    EXPECT_NE(a->def.simple, c->def.simple);
    EXPECT_TRUE(typ_simple_is_shared(a));
    EXPECT_EQ(typ_get_basetype(c), QMX_BT_INT8);
    // a new base type is another shared part, not a copy
    typ_set_simple_btyp(c, QMX_BT_STRING);
    EXPECT_EQ(c->def.simple, a->def.simple);
    // cleaning a definition that reads the shared part frees nothing
    typ_clean_typdef(a);
    EXPECT_EQ(typ_get_basetype(a), QMX_BT_NONE);
    EXPECT_EQ(typ_get_basetype(b), QMX_BT_STRING);
    for (typ_def_t *t : {a, b, c}) {
        typ_free_typdef(t);
    }
}

TEST_F(TypChain, FirstWriteGivesTheDefinitionItsOwnCopy) {
    for (const FirstWrite &w : FIRST_WRITES) {
        SCOPED_TRACE(w.what);
        typ_def_t *written = simple_def(w.btyp);
        typ_def_t *other = simple_def(w.btyp);
        ASSERT_TRUE(w.write(written));
        EXPECT_TRUE(w.written(written));
        EXPECT_FALSE(typ_simple_is_shared(written));
        // the other one still reads the untouched shared part
        EXPECT_TRUE(typ_simple_is_shared(other));
        EXPECT_FALSE(w.written(other));
        EXPECT_EQ(typ_get_basetype(other), w.btyp);
        // a second write stays in the copy
        typ_simple_t *own = written->def.simple;
        // Asking for ownership again must return the same part. A fresh copy each time would drop
        // earlier writes and invalidate pointers callers hold into the first one.
        EXPECT_EQ(typ_own_simple(written), own);
        typ_free_typdef(written);
        typ_free_typdef(other);
    }
}

TEST_F(TypChain, RefusedFirstWriteLeavesTheDefinitionUnchanged) {
    for (const FirstWrite &w : FIRST_WRITES) {
        SCOPED_TRACE(w.what);
        typ_def_t *typdef = simple_def(w.btyp);
        const typ_simple_t *shared = typdef->def.simple;
        // every allocation of the write is refused in turn, the copy among them
        uint32_t refusals = 0;
        for (uint32_t n = 0; n < 16; ++n) {
            // Lets n allocations through and refuses what follows. With n at 0 the first one
            // fails, and each round gets one further, until the write succeeds and ends the loop.
            // For the enum row the first refusal hits the enum record, before the shared part is
            // even considered.
            qmx_mem_fail_after(n);
            const bool took = w.write(typdef);
            const uint32_t injected = qmx_mem_get_injected_count();
            qmx_mem_fail_off();
            if (took) {
                break;
            }
            ++refusals;
            EXPECT_GE(injected, 1u);
            // The definition must still point at the very same shared part, not at an equal copy,
            // and must read as unwritten. That way a caller can report the error and carry on with
            // the definition as it was.
            EXPECT_EQ(typdef->def.simple, shared) << n;
            EXPECT_FALSE(w.written(typdef));
            EXPECT_EQ(typ_get_basetype(typdef), w.btyp);
        }
        // Guards against a loop that proves nothing: if the write succeeded in the first round, no
        // refusal would have been checked.
        EXPECT_GE(refusals, 1u);
        typ_free_typdef(typdef);
    }
    typ_def_t *named = typ_new_typdef();
    typ_init_named(named);
    // A named definition has no simple part to copy, so the answer is null. Callers need to check
    // for this before writing through the result.
    EXPECT_EQ(typ_own_simple(named), nullptr);
    typ_free_typdef(named);
}

// The shared parts sit on read-only pages: a write that skips typ_own_simple faults at once.
TEST(TypSharedSimpleDeathTest, WriteThroughTheSharedPartFaults) {
    typ_def_t *typdef = simple_def(QMX_BT_DECIMAL64);
    // The write runs in a child process, which dies from it. The parent's definition is untouched,
    // so it still reads 0 digits below and is freed normally.
    EXPECT_DEATH(typdef->def.simple->digits = 3, "");
    EXPECT_EQ(typ_get_fraction_digits(typdef), 0);
    typ_free_typdef(typdef);
}

TEST_F(TypChain, LocalRestrictionsOwnTheirCopyAlongATypedefChain) {
    typ_template_t *base = simple_typedef("pct", QMX_BT_UINT8);
    add_part(&base->typdef, "0..100", num_u(0), num_u(100));
    typ_template_t *alias = named_typedef("alias", base);
    typ_def_t *leaf = named_def(alias);
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_UINT8), NO_ERR);
    // Local restrictions begin on the shared uint8 part just like any simple definition. Adding
    // 1..10 gives them a copy, separate from the typedef's part as well, so leaf sees an upper
    // bound of 10 while alias still reaches 100 on the base typedef.
    EXPECT_TRUE(typ_simple_is_shared(leaf->def.named.newtyp));
    add_part(leaf->def.named.newtyp, "1..10", num_u(1), num_u(10));
    EXPECT_FALSE(typ_simple_is_shared(leaf->def.named.newtyp));
    EXPECT_NE(leaf->def.named.newtyp->def.simple, base->typdef.def.simple);
    EXPECT_EQ(typ_first_rangedef(leaf)->ub.u, 10u);
    EXPECT_EQ(typ_first_rangedef(&alias->typdef)->ub.u, 100u);
    // replacing the local restrictions frees the old copy once
    ASSERT_EQ(typ_make_new_named(leaf, QMX_BT_UINT8), NO_ERR);
    EXPECT_EQ(typ_first_rangedef(leaf)->ub.u, 100u);
    typ_free_typdef(leaf);
    typ_free_template(alias);
    typ_free_template(base);
}

}  // namespace
