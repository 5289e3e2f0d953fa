// Object templates: construction with each kind's defaults, the ownership rules of clones,
// freeing, and the removal of obsolete definitions and of a module's children.

#include <gtest/gtest.h>

#include <functional>

#include "grp.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_backptr.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "obj_test_builders.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_stmt_extra.h"
#include "sm.h"
#include "support/test_util.h"
#include "typ.h"
#include "typ_enum.h"
#include "xpath.h"

using obj_build::dup;
using obj_build::InternalErrors;
using obj_build::Schema;
using obj_build::str;
using tesk_test::AllocBalance;
using tesk_test::LogCapture;
using tesk_test::X;

namespace {

struct KindCase {
    obj_kind_t kind;
    const char *typestr;
};

const KindCase kAllKinds[] = {
    {OBJ_KIND_ANYXML, "anyxml"},
    {OBJ_KIND_CONTAINER, "container"},
    {OBJ_KIND_LEAF, "leaf"},
    {OBJ_KIND_LEAF_LIST, "leaf-list"},
    {OBJ_KIND_LIST, "list"},
    {OBJ_KIND_CHOICE, "choice"},
    {OBJ_KIND_CASE, "case"},
    {OBJ_KIND_USES, "uses"},
    {OBJ_KIND_REFINE, "refine"},
    {OBJ_KIND_AUGMENT, "augment"},
    {OBJ_KIND_RPC, "rpc"},
    {OBJ_KIND_RPCIO, "container"},
    {OBJ_KIND_NOTIF, "notification"},
    {OBJ_KIND_ANYDATA, "anydata"},
    {OBJ_KIND_ACTION, "action"},
};

}  // namespace

TEST(ObjNewTemplate, KindsOutsideTheRangeGiveNoneWithOneReportEach) {
    AllocBalance balance;
    for (uint32_t kind : {0u, 16u}) {
        InternalErrors errors;
        EXPECT_EQ(obj_new_template(static_cast<obj_kind_t>(kind)), nullptr) << kind;
        EXPECT_EQ(errors.count(), 1u) << kind << errors.text();
        EXPECT_TRUE(errors.names("obj_new_template")) << errors.text();
    }
}

TEST(ObjNewTemplate, EveryKindGetsItsRecordAndKeyword) {
    AllocBalance balance;
    for (const KindCase &c : kAllKinds) {
        obj_template_t *obj = obj_new_template(c.kind);
        ASSERT_NE(obj, nullptr) << c.typestr;
        EXPECT_EQ(obj->kind, c.kind);
        EXPECT_NE(obj->def.any, nullptr) << c.typestr;
        EXPECT_EQ(str(obj_get_typestr(obj)), c.typestr);
        EXPECT_EQ(obj->flags, 0u);
        obj_free_template(obj);
    }
}

TEST(ObjNewTemplate, ActionIsAnRpcRecordWithTheActionMark) {
    AllocBalance balance;
    obj_template_t *action = obj_new_template(OBJ_KIND_ACTION);
    obj_template_t *rpc = obj_new_template(OBJ_KIND_RPC);
    EXPECT_TRUE(action->def.rpc->is_action);
    EXPECT_FALSE(rpc->def.rpc->is_action);
    for (obj_template_t *obj : {action, rpc}) {
        EXPECT_EQ(obj->def.rpc->status, QMX_STATUS_CURRENT);
        EXPECT_TRUE(obj->def.rpc->supported);
        EXPECT_NE(obj->def.rpc->typedefQ, nullptr);
        EXPECT_NE(obj->def.rpc->groupingQ, nullptr);
        obj_free_template(obj);
    }
}

TEST(ObjNewTemplate, LeafRecordKindsCarryATypeDefinition) {
    AllocBalance balance;
    for (obj_kind_t kind : {OBJ_KIND_ANYXML, OBJ_KIND_LEAF, OBJ_KIND_ANYDATA}) {
        obj_template_t *obj = obj_new_template(kind);
        ASSERT_NE(obj->def.leaf->typdef, nullptr);
        EXPECT_EQ(obj->def.leaf->status, QMX_STATUS_CURRENT);
        obj_free_template(obj);
    }
}

// The parsed and clone forms differ in which heap queues they make and what they mark.
TEST(ObjKindRecords, ParsedAndCloneDefaults) {
    AllocBalance balance;
    obj_container_t *con = new_container(true);
    EXPECT_TRUE(con->datadefQ && con->typedefQ && con->groupingQ);
    EXPECT_EQ(con->status, QMX_STATUS_CURRENT);
    free_container(con, 0);
    con = new_container(false);
    EXPECT_TRUE(con->datadefQ && !con->typedefQ && !con->groupingQ);
    EXPECT_EQ(con->status, QMX_STATUS_NONE);
    free_container(con, OBJ_FL_CLONE);

    obj_list_t *list = new_list(false);
    EXPECT_TRUE(list->datadefQ && !list->typedefQ);
    EXPECT_EQ(list->status, QMX_STATUS_CURRENT);
    EXPECT_TRUE(list->ordersys);
    free_list(list, OBJ_FL_CLONE);

    obj_leaflist_t *ll = new_leaflist(true);
    EXPECT_TRUE(ll->ordersys);
    EXPECT_NE(ll->typdef, nullptr);
    free_leaflist(ll, 0, 0);
    ll = new_leaflist(false);
    EXPECT_FALSE(ll->ordersys);
    EXPECT_EQ(ll->typdef, nullptr);
    free_leaflist(ll, OBJ_FL_CLONE, 0);

    obj_choice_t *choic = new_choice(false);
    EXPECT_NE(choic->caseQ, nullptr);
    EXPECT_EQ(choic->status, QMX_STATUS_NONE);
    free_choice(choic, OBJ_FL_CLONE);

    obj_notif_t *notif = new_notif(false);
    EXPECT_TRUE(notif->enabled && notif->log_drops);
    EXPECT_EQ(notif->status, QMX_STATUS_CURRENT);
    EXPECT_EQ(notif->typedefQ, nullptr);
    free_notif(notif, OBJ_FL_CLONE);

    obj_case_t *cas = new_case();
    EXPECT_FALSE(cas->nameclone);
    EXPECT_EQ(cas->status, QMX_STATUS_CURRENT);
    free_case(cas);
}

// Every allocation of every constructor is refused in turn: each time the result is none
// or a whole template, and nothing is left allocated.
TEST(ObjNewTemplate, OutOfMemoryAtAnyStepLeavesNothingBehind) {
    for (const KindCase &c : kAllKinds) {
        for (uint32_t n = 1; n < 8; ++n) {
            AllocBalance balance;
            qmx_mem_fail_nth(n);
            obj_template_t *obj = obj_new_template(c.kind);
            qmx_mem_fail_off();
            if (obj) {
                EXPECT_NE(obj->def.any, nullptr);
                obj_free_template(obj);
            }
        }
    }
}

TEST(ObjNewRpcio, CopiesNameAndPositionFromItsParent) {
    AllocBalance balance;
    obj_template_t *rpc = obj_new_template(OBJ_KIND_RPC);
    qmx_module_t fake{};
    rpc->tkerr = {&fake, 12, 4};
    obj_template_t *io = obj_new_rpcio(rpc, X("input"));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->kind, OBJ_KIND_RPCIO);
    EXPECT_EQ(str(obj_get_name(io)), "input");
    EXPECT_EQ(io->parent, rpc);
    EXPECT_EQ(io->tkerr.mod, &fake);
    EXPECT_EQ(io->tkerr.linenum, 12u);
    EXPECT_EQ(io->tkerr.linepos, 4u);
    obj_free_template(io);
    {
        InternalErrors errors;
        EXPECT_EQ(obj_new_rpcio(nullptr, X("output")), nullptr);
        EXPECT_EQ(obj_new_rpcio(rpc, nullptr), nullptr);
        EXPECT_EQ(errors.count(), 2u);
    }
    obj_free_template(rpc);
}

// ---- clone ownership

namespace {

// A clone of a parsed leaf or leaf-list, borrowing name, units and type (a leaf's clone owns
// its description).
obj_template_t *leafy_clone(obj_template_t *origin) {
    obj_template_t *clone = new_blank_template();
    clone->kind = origin->kind;
    clone->flags = OBJ_FL_CLONE;
    if (origin->kind == OBJ_KIND_LEAF) {
        clone->def.leaf = new_leaf(false);
        clone->def.leaf->name = origin->def.leaf->name;
        EXPECT_EQ(
            obj_leaf_set_text(clone->def.leaf, &obj_leaf_more_t::units, obj_leaf_units(origin->def.leaf)),
            NO_ERR);
        clone->def.leaf->typdef = origin->def.leaf->typdef;
        clone->def.leaf->descr = dup("own copy");  // as a refine's text: the clone owns it
        clone->flags_two |= OBJ_FL2_OWN_TEXTS;
    } else {
        clone->def.leaflist = new_leaflist(false);
        clone->def.leaflist->name = origin->def.leaflist->name;
        EXPECT_EQ(obj_leaf_set_text(clone->def.leaflist, &obj_leaf_more_t::units,
                                    obj_leaf_units(origin->def.leaflist)),
                  NO_ERR);
        clone->def.leaflist->typdef = origin->def.leaflist->typdef;
    }
    return clone;
}

}  // namespace

// ---- the side record of leaves and leaf-lists

// The side record of a leaf or leaf-list, as the kind record holds it.
const obj_leaf_more_t *more_of(const obj_template_t *o) {
    return o->kind == OBJ_KIND_LEAF_LIST ? o->def.leaflist->more : o->def.leaf->more;
}

// Each rare member of a leaf or leaf-list: how a test writes it and how the library reads it
// back. The value is an owned text, or for the leafref target a template (never owned).
struct LeafMemberCase {
    const char *what;
    std::function<status_t(obj_template_t *, void *)> set;
    std::function<const void *(const obj_template_t *)> read;
    bool text;
    bool leaflist;  // a leaf-list keeps it in the side record too (its defaults are a queue of their own)
};

status_t set_member(obj_template_t *o, xmlChar *obj_leaf_more_t::*member, void *value) {
    auto *text = static_cast<xmlChar *>(value);
    return o->kind == OBJ_KIND_LEAF_LIST ? obj_leaf_set_text(o->def.leaflist, member, text)
                                         : obj_leaf_set_text(o->def.leaf, member, text);
}

const LeafMemberCase LEAF_MEMBERS[] = {
    {"units", [](obj_template_t *o, void *v) { return set_member(o, &obj_leaf_more_t::units, v); },
     [](const obj_template_t *o) -> const void * { return obj_get_units(o); }, true, true},
    {"default", [](obj_template_t *o, void *v) { return set_member(o, &obj_leaf_more_t::defval, v); },
     [](const obj_template_t *o) -> const void * { return obj_get_default(o); }, true, false},
    {"reference", [](obj_template_t *o, void *v) { return set_member(o, &obj_leaf_more_t::ref, v); },
     [](const obj_template_t *o) -> const void * { return obj_get_reference(o); }, true, true},
    {"leafref target",
     [](obj_template_t *o, void *v) {
         auto *target = static_cast<obj_template_t *>(v);
         return o->kind == OBJ_KIND_LEAF_LIST ? obj_leaf_set_leafref_targobj(o->def.leaflist, target)
                                              : obj_leaf_set_leafref_targobj(o->def.leaf, target);
     },
     [](const obj_template_t *o) -> const void * { return obj_get_leafref_targobj(o); }, false, true},
};

// A leaf or leaf-list holds no side record until a rare member is written: reads give null
// and a null write makes none. A refused record at the first write leaves the record as it was
// (the text stays the caller's); the next write makes it, and it is freed once with the texts.
TEST(ObjLeafSideRecord, MadeOnTheFirstWriteOnly) {
    for (obj_kind_t kind : {OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST}) {
        for (const LeafMemberCase &c : LEAF_MEMBERS) {
            if (kind == OBJ_KIND_LEAF_LIST && !c.leaflist) {
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + (kind == OBJ_KIND_LEAF ? " of a leaf" : " of a leaf-list"));
            AllocBalance balance;
            obj_template_t *obj = obj_new_template(kind);
            ASSERT_NE(obj, nullptr);
            EXPECT_EQ(c.read(obj), nullptr);
            EXPECT_EQ(c.set(obj, nullptr), NO_ERR);
            EXPECT_EQ(more_of(obj), nullptr) << "a null write makes no record";

            void *value = c.text ? static_cast<void *>(dup("v")) : static_cast<void *>(obj);
            qmx_mem_fail_nth(1);
            EXPECT_EQ(c.set(obj, value), ERR_INT_MALLOC_FAILED);
            qmx_mem_fail_off();
            EXPECT_EQ(more_of(obj), nullptr);
            EXPECT_EQ(c.read(obj), nullptr);

            ASSERT_EQ(c.set(obj, value), NO_ERR);
            ASSERT_NE(more_of(obj), nullptr);
            EXPECT_EQ(c.read(obj), value);
            obj_free_template(obj);  // the balance fails on a leak, the sanitizer on a second free
        }
    }
}

// The reference address is for writing: it makes the side record, or gives null with the
// record unchanged when memory runs out.
TEST(ObjLeafSideRecord, ReferenceAddressMakesTheRecord) {
    AllocBalance balance;
    for (obj_kind_t kind : {OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST}) {
        obj_template_t *obj = obj_new_template(kind);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj_get_reference(obj), nullptr);
        EXPECT_EQ(more_of(obj), nullptr) << "reading makes nothing";
        qmx_mem_fail_nth(1);
        EXPECT_EQ(obj_get_reference_addr(obj), nullptr);
        qmx_mem_fail_off();
        EXPECT_EQ(more_of(obj), nullptr);
        xmlChar **ref = obj_get_reference_addr(obj);
        ASSERT_NE(ref, nullptr);
        *ref = dup("rfc");
        EXPECT_EQ(str(obj_get_reference(obj)), "rfc");
        obj_free_template(obj);
    }
}

// The must queue of a leaf or leaf-list is made with its side record, by obj_make_mustQ only:
// a refusal of either leaves the template as it was (a record it had before stays), and
// obj_get_mustQ reads an empty queue without making anything.
TEST(ObjLeafSideRecord, MustQueueComesWithTheRecord) {
    AllocBalance balance;
    for (obj_kind_t kind : {OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST}) {
        for (bool had_record : {false, true}) {
            SCOPED_TRACE(std::string(kind == OBJ_KIND_LEAF ? "leaf" : "leaf-list") +
                         (had_record ? " with a record" : ""));
            obj_template_t *obj = obj_new_template(kind);
            ASSERT_NE(obj, nullptr);
            if (had_record) {
                ASSERT_EQ(set_member(obj, &obj_leaf_more_t::units, dup("ms")), NO_ERR);
            }
            for (uint32_t n : {1u, 2u}) {
                qmx_mem_fail_nth(n);
                EXPECT_EQ(obj_make_mustQ(obj), nullptr) << n;
                qmx_mem_fail_off();
                EXPECT_EQ(more_of(obj) != nullptr, had_record) << n;
                if (had_record) {
                    EXPECT_EQ(str(obj_get_units(obj)), "ms");
                    break;  // the record stands: the queue is the only allocation
                }
            }
            EXPECT_TRUE(dlq_isEmpty(obj_get_mustQ(obj)));
            EXPECT_TRUE(more_of(obj) == nullptr || more_of(obj)->mustQ == nullptr) << "reading makes nothing";
            dlq_hdr_t *mustQ = obj_make_mustQ(obj);
            ASSERT_NE(mustQ, nullptr);
            EXPECT_EQ(obj_make_mustQ(obj), mustQ);
            EXPECT_EQ(obj_get_mustQ(obj), mustQ);
            dlq_enque(&xpath_new_pcb(X(". != 'x'"), nullptr)->hdr, mustQ);
            EXPECT_EQ(dlq_count(obj_get_mustQ(obj)), 1u);
            obj_free_template(obj);  // the must goes with the record
        }
    }
}

TEST(ObjClone, BorrowedNameUnitsAndTypeAreNotFreedWithTheClone) {
    AllocBalance balance;
    for (obj_kind_t kind : {OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST}) {
        obj_template_t *origin = obj_new_template(kind);
        obj_set_name(origin, X("speed"));
        xmlChar **units = kind == OBJ_KIND_LEAF ? &obj_leaf_make_more(origin->def.leaf)->units
                                                : &obj_leaf_make_more(origin->def.leaflist)->units;
        *units = dup("kbit/s");
        obj_free_template(leafy_clone(origin));
        // The origin still reads its members (ASan reports a use after free otherwise).
        EXPECT_EQ(str(obj_get_name(origin)), "speed");
        EXPECT_EQ(str(*units), "kbit/s");
        EXPECT_EQ(obj_get_typdef(origin)->tclass, TYP_CL_NONE);
        obj_free_template(origin);
    }
}

TEST(ObjClone, AfterADeviationReplacedTheUnitsTheCloneFreesOnlyThem) {
    AllocBalance balance;
    obj_template_t *origin = obj_new_template(OBJ_KIND_LEAF);
    obj_set_name(origin, X("speed"));
    EXPECT_EQ(obj_leaf_set_text(origin->def.leaf, &obj_leaf_more_t::units, dup("kbit/s")), NO_ERR);
    obj_template_t *clone = leafy_clone(origin);
    EXPECT_EQ(obj_leaf_set_text(clone->def.leaf, &obj_leaf_more_t::units, dup("Mbit/s")), NO_ERR);
    clone->flags_two |= OBJ_FL2_OWN_UNITS;
    obj_free_template(clone);  // frees its own units (a leak fails the balance), not the type
    EXPECT_EQ(str(obj_leaf_units(origin->def.leaf)), "kbit/s");
    EXPECT_EQ(origin->def.leaf->typdef->tclass, TYP_CL_NONE);
    obj_free_template(origin);
}

TEST(ObjClone, AReplacedTypeIsFreedWithTheClone) {
    AllocBalance balance;
    obj_template_t *origin = obj_new_template(OBJ_KIND_LEAF_LIST);
    obj_template_t *clone = leafy_clone(origin);
    clone->def.leaflist->typdef = typ_new_typdef();
    clone->flags_two |= OBJ_FL2_OWN_TYPDEF;
    obj_free_template(clone);
    EXPECT_EQ(origin->def.leaflist->typdef->tclass, TYP_CL_NONE);
    obj_free_template(origin);
}

TEST(ObjClone, CaseCloneAndOriginFreeInEitherOrder) {
    for (bool clone_first : {true, false}) {
        AllocBalance balance;
        obj_template_t *origin = obj_new_template(OBJ_KIND_CASE);
        obj_set_name(origin, X("fast"));
        obj_template_t *clone = new_blank_template();
        clone->kind = OBJ_KIND_CASE;
        clone->flags = OBJ_FL_CLONE;
        clone->def.cas = new_case();
        clone->def.cas->name = origin->def.cas->name;
        clone->def.cas->nameclone = true;
        if (clone_first) {
            obj_free_template(clone);
            EXPECT_EQ(str(obj_get_name(origin)), "fast");
            obj_free_template(origin);
        } else {
            obj_free_template(origin);
            obj_free_template(clone);
        }
    }
}

TEST(ObjClone, UsesAndAugmentClonesShareTheOriginsRecord) {
    AllocBalance balance;
    for (obj_kind_t kind : {OBJ_KIND_USES, OBJ_KIND_AUGMENT}) {
        obj_template_t *origin = obj_new_template(kind);
        obj_template_t *clone = new_blank_template();
        clone->kind = kind;
        clone->flags = OBJ_FL_CLONE;
        clone->def.any = origin->def.any;
        obj_free_template(clone);
        obj_free_template(origin);
    }
}

TEST(ObjClone, ClonedContainerBorrowsTypedefsAndGroupings) {
    AllocBalance balance;
    obj_template_t *origin = obj_new_template(OBJ_KIND_CONTAINER);
    Schema::typedef_in(origin->def.container->typedefQ, "t1");
    Schema::grouping("g1", origin->def.container->groupingQ);
    obj_template_t *clone = new_blank_template();
    clone->kind = OBJ_KIND_CONTAINER;
    clone->flags = OBJ_FL_CLONE;
    clone->def.container = new_container(false);
    clone->def.container->typedefQ = origin->def.container->typedefQ;
    clone->def.container->groupingQ = origin->def.container->groupingQ;
    obj_free_template(clone);
    EXPECT_EQ(dlq_count(origin->def.container->typedefQ), 1u);
    EXPECT_EQ(dlq_count(origin->def.container->groupingQ), 1u);
    obj_free_template(origin);
}

// ---- freeing whole trees

TEST(ObjFree, AContainerTakesItsWholeSubtreeAndAListItsKeysAndUniques) {
    AllocBalance balance;
    obj_template_t *top = obj_new_template(OBJ_KIND_CONTAINER);
    obj_set_name(top, X("top"));
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    obj_set_name(list, X("l"));
    obj_add_child(list, top);
    list->def.list->keystr = dup("k");
    obj_template_t *k = obj_new_template(OBJ_KIND_LEAF);
    obj_set_name(k, X("k"));
    obj_add_child(k, list);
    Schema::key(list, k);
    obj_unique_t *un = obj_new_unique();
    un->xpath = dup("k");
    obj_unique_comp_t *comp = obj_new_unique_comp();
    comp->xpath = dup("k");
    comp->unobj = k;
    dlq_enque(&comp->qhdr, &un->compQ);
    dlq_enque(&un->qhdr, &list->def.list->uniqueQ);
    obj_template_t *choice = obj_new_template(OBJ_KIND_CHOICE);
    obj_set_name(choice, X("ch"));
    obj_add_child(choice, top);
    obj_template_t *cas = obj_new_template(OBJ_KIND_CASE);
    obj_set_name(cas, X("c"));
    obj_add_child(cas, choice);
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    obj_set_name(leaf, X("a"));
    EXPECT_EQ(obj_leaf_set_text(leaf->def.leaf, &obj_leaf_more_t::defval, dup("1")), NO_ERR);
    dlq_enque(&xpath_new_pcb(X("../k = 1"), nullptr)->hdr, obj_make_mustQ(leaf));
    EXPECT_EQ(obj_set_when(leaf, xpath_new_pcb(X("true()"), nullptr)), NO_ERR);
    obj_add_child(leaf, cas);
    obj_free_template(top);
}

TEST(ObjFree, CommonRecordsAreFreedWithTheTemplate) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    obj_metadata_t *meta = obj_new_metadata();
    meta->name = dup("note");
    ASSERT_EQ(obj_add_metadata(meta, obj), NO_ERR);
    Schema::usage(obj_make_appinfoQ(obj), "ex", "info", "text");
    dlq_enque(&qmx_new_iffeature()->qhdr, obj_make_iffeatureQ(obj));
    dlq_enque(&obj_new_iffeature_ptr(nullptr)->qhdr, &obj_make_extra(obj)->inherit_iffeatureQ);
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &obj_make_extra(obj)->inherit_whenQ);
    obj_extra_t *extra = obj_make_extra(obj);
    extra->dataruleQ = dlq_createQue();
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, extra->dataruleQ);
    dlq_enque(&qmx_new_backptr(nullptr)->qhdr, &extra->xpath_backptrQ);
    extra->tabparms = static_cast<obj_tabparms_t *>(qmx_mem_zalloc(sizeof(obj_tabparms_t)));
    extra->tabparms->hdr1 = dup("Name");
    obj_free_template(obj);
}

// Members few templates set live in a side record made by the first write of one of them;
// a write that cannot make it fails whole and the template stays as it was.
TEST(ObjFree, TheSideRecordIsMadeOnlyByAWriteThatNeedsIt) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    xpath_pcb_t *pcb = xpath_new_pcb(X("../a"), nullptr);
    obj_metadata_t *meta = obj_new_metadata();  // the template takes it once added
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    EXPECT_EQ(obj_extra(obj), nullptr);
    EXPECT_EQ(obj_first_xpath_backptr(obj), nullptr);
    EXPECT_EQ(obj_first_metadata(obj), nullptr);
    EXPECT_EQ(obj_get_user_ptr(obj), nullptr);
    EXPECT_FALSE(obj_match_datarule(obj, pcb));
    EXPECT_EQ(obj_first_unique_list(obj), nullptr);
    obj_clear_xpath_backptr(obj, pcb);
    obj_clear_datarule(obj, pcb);
    EXPECT_EQ(obj_extra(obj), nullptr) << "reads and clears make nothing";

    struct Write {
        const char *what;
        std::function<status_t()> run;
    };
    const Write writes[] = {
        {"back-pointer", [&] { return obj_add_xpath_backptr(obj, pcb); }},
        {"data rule", [&] { return obj_add_datarule(obj, pcb); }},
        {"annotation", [&] { return obj_add_metadata(meta, obj); }},
        {"unique back-pointer", [&] { return obj_add_unique_backptr(obj, list); }},
    };
    // The side record hangs on the statement record: a refusal of either leaves neither.
    for (const Write &w : writes) {
        for (const uint32_t n : {1u, 2u}) {
            qmx_mem_fail_nth(n);
            const uint32_t mallocs = qmx_mem_get_malloc_count();
            const uint32_t frees = qmx_mem_get_free_count();
            EXPECT_EQ(w.run(), ERR_INT_MALLOC_FAILED) << w.what << " " << n;
            qmx_mem_fail_off();
            EXPECT_EQ(qmx_mem_get_malloc_count() - mallocs, qmx_mem_get_free_count() - frees)
                << w.what << " " << n;
            EXPECT_EQ(obj_extra(obj), nullptr) << w.what << " " << n;
            EXPECT_EQ(obj->substmt, nullptr) << w.what << " " << n;
        }
    }
    for (const Write &w : writes) {
        EXPECT_EQ(w.run(), NO_ERR) << w.what;
    }
    ASSERT_NE(obj_extra(obj), nullptr);
    EXPECT_EQ(obj_first_xpath_backptr(obj), pcb);
    EXPECT_TRUE(obj_match_datarule(obj, pcb));
    EXPECT_NE(obj_first_metadata(obj), nullptr);
    EXPECT_EQ(obj_first_unique_list(obj), list);
    xpath_free_pcb(pcb);
    obj_free_template(obj);
    obj_free_template(list);
}

// A template that has a statement record already keeps it when its side record is made (and
// when that is refused): the usages and the when stay where they are, and each is freed once.
TEST(ObjFree, TheSideRecordJoinsTheStatementRecordTheTemplateHas) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
    Schema::usage(obj_make_appinfoQ(obj), "ex", "info", nullptr);
    ASSERT_EQ(obj_set_when(obj, xpath_new_pcb(X("../a"), nullptr)), NO_ERR);
    obj_substmt_t *made = obj->substmt;
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_make_extra(obj), nullptr);
    qmx_mem_fail_off();
    EXPECT_EQ(obj->substmt, made);
    EXPECT_EQ(obj_extra(obj), nullptr);
    EXPECT_EQ(dlq_count(obj_appinfoQ(obj)), 1u);
    EXPECT_EQ(str(obj_when(obj)->expr), "../a");

    obj_extra_t *extra = obj_make_extra(obj);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(obj->substmt, made);
    EXPECT_EQ(obj_extra(obj), extra);
    EXPECT_EQ(obj_make_extra(obj), extra) << "made once";
    extra->user_value = 3;
    EXPECT_EQ(dlq_count(obj_appinfoQ(obj)), 1u);
    EXPECT_EQ(str(obj_when(obj)->expr), "../a");
    obj_free_template(obj);
}

// Extension usages and if-features live in a record of their own, made by the first write
// that needs it; a template without one reads both queues as empty, and a move that cannot
// make the record leaves everything where it was.
TEST(ObjFree, UsagesAndIfFeaturesGetTheirRecordOnlyWhenWritten) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    EXPECT_EQ(obj->substmt, nullptr);
    EXPECT_TRUE(dlq_isEmpty(obj_appinfoQ(obj)));
    EXPECT_EQ(dlq_count(obj_iffeatureQ(obj)), 0u);
    EXPECT_EQ(dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj)), nullptr);
    EXPECT_EQ(obj_get_first_iffeature(obj), nullptr);
    dlq_hdr_t usages;
    dlq_createSQue(&usages);
    EXPECT_EQ(obj_take_appinfoQ(obj, &usages), NO_ERR);
    EXPECT_EQ(obj_take_iffeatureQ(obj, &usages), NO_ERR);
    EXPECT_EQ(obj->substmt, nullptr) << "reads and moves of nothing make nothing";

    qmx_appinfo_t *first = Schema::usage(&usages, "ex", "a", nullptr);
    qmx_appinfo_t *second = Schema::usage(&usages, "ex", "b", nullptr);
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_take_appinfoQ(obj, &usages), ERR_INT_MALLOC_FAILED);
    EXPECT_EQ(obj_make_iffeatureQ(obj), nullptr);
    EXPECT_TRUE(dlq_isEmpty(obj_get_appinfoQ(obj))) << "reading needs no memory";
    qmx_mem_fail_off();
    EXPECT_TRUE(dlq_isEmpty(obj_get_appinfoQ(obj)));
    EXPECT_EQ(obj->substmt, nullptr) << "reading makes nothing";
    EXPECT_EQ(dlq_count(&usages), 2u) << "a failed move keeps the usages with their owner";

    ASSERT_EQ(obj_take_appinfoQ(obj, &usages), NO_ERR);
    EXPECT_TRUE(dlq_isEmpty(&usages));
    ASSERT_NE(obj->substmt, nullptr);
    EXPECT_EQ(dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj)), first);
    EXPECT_EQ(dlq_lastRec<qmx_appinfo_t>(obj_appinfoQ(obj)), second);
    EXPECT_TRUE(dlq_isEmpty(obj_iffeatureQ(obj)));
    obj_substmt_t *made = obj->substmt;
    EXPECT_EQ(obj_make_iffeatureQ(obj), &made->stmt.iffeatureQ) << "one record holds both queues";
    EXPECT_EQ(obj_get_appinfoQ(obj), &made->stmt.appinfoQ);
    dlq_enque(&qmx_new_iffeature()->qhdr, obj_make_iffeatureQ(obj));
    EXPECT_NE(obj_get_first_iffeature(obj), nullptr);
    obj_free_template(obj);
}

// A template keeps its usages and if-features in the same statement-extras record as an enum
// (or identity or typedef): one reader family answers for both, and what a reader of
// sub-statements holds moves into either, after what the record already held.
TEST(ObjFree, TemplatesAndEnumsShareOneStatementExtrasRecord) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    typ_enum_t *enu = typ_new_enum(X("red"));
    ASSERT_NE(obj, nullptr);
    ASSERT_NE(enu, nullptr);
    EXPECT_EQ(obj_stmt_extra(obj), nullptr);
    EXPECT_EQ(obj_appinfoQ(obj), qmx_stmt_extra_appinfoQ(nullptr)) << "both read the one empty queue";
    EXPECT_EQ(typ_enum_iffeatureQ(enu), qmx_stmt_extra_iffeatureQ(nullptr));

    qmx_appinfo_t *own = Schema::usage(obj_make_appinfoQ(obj), "ex", "own", nullptr);
    const qmx_stmt_extra_t *objx = obj_stmt_extra(obj);
    ASSERT_NE(objx, nullptr);
    EXPECT_EQ(obj_appinfoQ(obj), qmx_stmt_extra_appinfoQ(objx));
    EXPECT_EQ(obj_iffeatureQ(obj), qmx_stmt_extra_iffeatureQ(objx));
    {
        qmx_stmt_extra_reader_t read;
        Schema::usage(&read.extra.appinfoQ, "ex", "enum", nullptr);
        dlq_enque(&qmx_new_iffeature()->qhdr, &read.extra.iffeatureQ);
        ASSERT_TRUE(read.keep(&enu->extra));
        EXPECT_TRUE(dlq_isEmpty(&read.extra.appinfoQ)) << "kept, not copied";
    }
    ASSERT_NE(enu->extra, nullptr);
    EXPECT_EQ(dlq_count(typ_enum_appinfoQ(enu)), 1u);
    qmx_move_stmt_extra(enu->extra, &obj->substmt->stmt);
    EXPECT_TRUE(dlq_isEmpty(typ_enum_appinfoQ(enu)));
    EXPECT_EQ(dlq_count(obj_appinfoQ(obj)), 2u);
    EXPECT_EQ(dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj)), own) << "moved after what was there";
    EXPECT_EQ(dlq_count(obj_iffeatureQ(obj)), 1u);
    typ_free_enum(enu);
    obj_free_template(obj);  // the balance fails if either record leaks what it holds
}

// The grouping, uses and augment a template comes from share one record, made by the first
// of them that is set; clearing and reading make nothing, a failed write changes nothing.
TEST(ObjFree, TheOriginRecordIsMadeByTheFirstOriginSet) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_LEAF);
    obj_template_t *uses = obj_new_template(OBJ_KIND_USES);
    obj_template_t *aug = obj_new_template(OBJ_KIND_AUGMENT);
    grp_template_t *grp = grp_new_template();
    EXPECT_EQ(obj_grp(obj), nullptr);
    EXPECT_EQ(obj_get_usesobj(obj), nullptr);
    EXPECT_EQ(obj_get_augobj(obj), nullptr);
    EXPECT_EQ(obj_set_grp(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj_set_augobj(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj->origin, nullptr) << "reads and clears make nothing";
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_usesobj(obj, uses), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(obj->origin, nullptr);

    ASSERT_EQ(obj_set_usesobj(obj, uses), NO_ERR);
    obj_origin_t *made = obj->origin;
    ASSERT_NE(made, nullptr);
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_grp(obj, grp), NO_ERR) << "the record is there: nothing to allocate";
    EXPECT_EQ(obj_set_augobj(obj, aug), NO_ERR);
    qmx_mem_fail_off();
    EXPECT_EQ(obj->origin, made);
    EXPECT_EQ(obj_usesobj(obj), uses);
    EXPECT_EQ(obj_get_usesobj(obj), uses);
    EXPECT_EQ(obj_grp(obj), grp);
    EXPECT_EQ(obj_get_augobj(obj), aug);
    obj_free_template(obj);
    obj_free_template(uses);
    obj_free_template(aug);
    grp_free_template(grp);
}

// The when expression shares the record of the usages and if-features: a template without
// one holds none, a refused record leaves both the template and the expression as they were,
// and a later write replaces (and frees) the earlier expression exactly once.
TEST(ObjFree, TheWhenExpressionLivesInTheStatementRecord) {
    AllocBalance balance;
    obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
    EXPECT_EQ(obj_when(obj), nullptr);
    EXPECT_EQ(obj_set_when(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj->substmt, nullptr) << "reads and clears make nothing";

    xpath_pcb_t *first = xpath_new_pcb(X("../a = 'x'"), nullptr);
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_when(obj, first), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(obj->substmt, nullptr);
    EXPECT_EQ(obj_when(obj), nullptr);
    EXPECT_EQ(str(first->expr), "../a = 'x'") << "a refused write leaves the expression to its caller";

    ASSERT_EQ(obj_set_when(obj, first), NO_ERR);
    obj_substmt_t *made = obj->substmt;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(obj_when(obj), first);
    EXPECT_TRUE(dlq_isEmpty(obj_appinfoQ(obj)));
    EXPECT_TRUE(dlq_isEmpty(obj_iffeatureQ(obj)));
    EXPECT_EQ(obj_make_appinfoQ(obj), &made->stmt.appinfoQ) << "one record holds the usages and the when";
    EXPECT_EQ(obj_set_when(obj, first), NO_ERR) << "setting the same expression again keeps it";
    EXPECT_EQ(str(obj_when(obj)->expr), "../a = 'x'");

    xpath_pcb_t *second = xpath_new_pcb(X("../b"), nullptr);
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_when(obj, second), NO_ERR) << "the record is there: nothing to allocate";
    qmx_mem_fail_off();
    EXPECT_EQ(obj->substmt, made);
    EXPECT_EQ(obj_when(obj), second);
    EXPECT_EQ(obj_set_when(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj_when(obj), nullptr);
    EXPECT_EQ(obj_set_when(obj, xpath_new_pcb(X("../c"), nullptr)), NO_ERR);
    obj_free_template(obj);

    // A template whose record came with its usages takes the when into the same record.
    obj_template_t *leaf = obj_new_template(OBJ_KIND_LEAF);
    Schema::usage(obj_make_appinfoQ(leaf), "ex", "info", nullptr);
    made = leaf->substmt;
    xpath_pcb_t *when = xpath_new_pcb(X("true()"), nullptr);
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_when(leaf, when), NO_ERR);
    qmx_mem_fail_off();
    EXPECT_EQ(leaf->substmt, made);
    EXPECT_EQ(str(obj_when(leaf)->expr), "true()");
    obj_free_template(leaf);
}

// The mount point's block belongs to the mount code: the template records it in its side
// record, made by the first write, and never frees it (a heap block freed after the template,
// and one on the stack, would make ASan report otherwise).
TEST(ObjFree, TheMountPointIsKeptInTheSideRecordAndNotOwned) {
    AllocBalance balance;
    sm_rootcb_t *rootcb = static_cast<sm_rootcb_t *>(qmx_mem_zalloc(sizeof(sm_rootcb_t)));
    obj_template_t *obj = obj_new_template(OBJ_KIND_CONTAINER);
    EXPECT_EQ(obj_sm_rootcb(obj), nullptr);
    EXPECT_EQ(obj_set_sm_rootcb(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj_extra(obj), nullptr) << "reads and clears make nothing";
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_sm_rootcb(obj, rootcb), ERR_INT_MALLOC_FAILED);
    qmx_mem_fail_off();
    EXPECT_EQ(obj_extra(obj), nullptr);
    EXPECT_EQ(obj_sm_rootcb(obj), nullptr);

    ASSERT_EQ(obj_set_sm_rootcb(obj, rootcb), NO_ERR);
    obj_extra_t *made = obj_extra(obj);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(obj_sm_rootcb(obj), rootcb);
    EXPECT_EQ(obj_make_extra(obj), made) << "one side record for all rare members";
    EXPECT_EQ(obj_set_sm_rootcb(obj, nullptr), NO_ERR);
    EXPECT_EQ(obj_sm_rootcb(obj), nullptr);
    EXPECT_EQ(obj_extra(obj), made);
    ASSERT_EQ(obj_set_sm_rootcb(obj, rootcb), NO_ERR);
    obj_free_template(obj);
    qmx_mem_free(rootcb);  // still the caller's: a double free if the template had taken it

    // A template whose side record is there already records the block without allocating.
    obj_template_t *list = obj_new_template(OBJ_KIND_LIST);
    obj_make_extra(list)->user_value = 7;
    sm_rootcb_t stack_block{};
    qmx_mem_fail_after(0);
    EXPECT_EQ(obj_set_sm_rootcb(list, &stack_block), NO_ERR);
    qmx_mem_fail_off();
    EXPECT_EQ(obj_sm_rootcb(list), &stack_block);
    EXPECT_EQ(obj_extra(list)->user_value, 7u);
    obj_free_template(list);
}

TEST(ObjFree, AKindAboveTheRangeIsReportedAndTheTemplateStillFreed) {
    AllocBalance balance;
    obj_template_t *obj = new_blank_template();
    obj->kind = static_cast<obj_kind_t>(16);
    InternalErrors errors;
    obj_free_template(obj);
    EXPECT_EQ(errors.count(), 1u);
    EXPECT_TRUE(errors.names("obj_free_template")) << errors.text();
    obj_free_template(nullptr);
    obj_clean_datadefQ(nullptr);
    EXPECT_EQ(errors.count(), 1u);
}

// ---- obsolete definitions and a module's children

TEST(ObjDeleteObsolete, OnlyTheInnerObsoleteContainerGoesAndNeverAUses) {
    Schema s;
    qmx_module_t *mod = s.module("m");
    obj_template_t *outer = s.make(OBJ_KIND_CONTAINER, "outer", nullptr, mod);
    obj_template_t *inner = s.make(OBJ_KIND_CONTAINER, "inner", outer);
    inner->def.container->status = QMX_STATUS_OBSOLETE;
    s.leaf("x", inner);
    obj_template_t *kept = s.leaf("kept", outer);
    obj_template_t *uses = s.make(OBJ_KIND_USES, nullptr, nullptr, mod);
    uses->def.uses->status = QMX_STATUS_OBSOLETE;

    LogCapture log(LOG_DEBUG_DEBUG);
    obj_delete_obsolete(&mod->datadefQ);
    EXPECT_EQ(dlq_count(&mod->datadefQ), 2u);
    EXPECT_EQ(dlq_firstRec<obj_template_t>(outer->def.container->datadefQ), kept);
    EXPECT_EQ(dlq_count(outer->def.container->datadefQ), 1u);
    EXPECT_EQ(dlq_lastRec<obj_template_t>(&mod->datadefQ), uses);
    EXPECT_TRUE(log.contains("\nDeleting obsolete node 'inner' from module 'm'")) << log.text();
}

TEST(ObjDeleteObsolete, NamesASubmoduleAndReportsAMissingQueue) {
    Schema s;
    qmx_module_t *sub = s.submodule(s.module("m"), "m-sub");
    obj_template_t *old = s.leaf("old", nullptr, QMX_BT_STRING, sub);
    old->def.leaf->status = QMX_STATUS_OBSOLETE;
    sub->parent = nullptr;  // a submodule whose main module is not known: its own name is shown
    LogCapture log(LOG_DEBUG_DEBUG);
    obj_delete_obsolete(&sub->datadefQ);
    EXPECT_TRUE(dlq_isEmpty(&sub->datadefQ));
    EXPECT_TRUE(log.contains("\nDeleting obsolete node 'old' from submodule 'm-sub'")) << log.text();
    InternalErrors errors;
    obj_delete_obsolete(nullptr);
    EXPECT_EQ(errors.count(), 1u);
}

TEST(ObjDeleteModChildren, RemovesTheModulesChildrenAndKeepsTheOrderOfOthers) {
    Schema s;
    qmx_module_t *base = s.module("base");
    qmx_module_t *aug = s.module("aug");
    qmx_module_t *other = s.module("other");
    obj_template_t *parent = s.make(OBJ_KIND_CONTAINER, "c", nullptr, base);
    s.leaf("a1", parent, QMX_BT_STRING, aug);
    obj_template_t *b1 = s.leaf("b1", parent, QMX_BT_STRING, base);
    obj_template_t *o1 = s.leaf("o1", parent, QMX_BT_STRING, other);
    s.leaf("a2", parent, QMX_BT_STRING, aug);  // the last child matches too

    LogCapture log(LOG_DEBUG_DEBUG2);
    obj_delete_mod_children(parent, aug);
    dlq_hdr_t *childQ = obj_get_datadefQ(parent);
    ASSERT_EQ(dlq_count(childQ), 2u);
    EXPECT_EQ(dlq_firstRec<obj_template_t>(childQ), b1);
    EXPECT_EQ(dlq_lastRec<obj_template_t>(childQ), o1);
    EXPECT_TRUE(log.contains("\nRemove and delete object 'aug:a2' from parent 'base:c'")) << log.text();

    obj_template_t *leaf = s.leaf("no-children", nullptr, QMX_BT_STRING, base);
    obj_delete_mod_children(leaf, base);  // no child queue: nothing happens
    InternalErrors errors;
    obj_delete_mod_children(nullptr, base);
    obj_delete_mod_children(parent, nullptr);
    EXPECT_EQ(errors.count(), 2u);
}
