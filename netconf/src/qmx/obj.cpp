/*
 * Creates, completes and frees schema object templates. A template is a common part plus one
 * record for its kind, and rarer data sits in side records that the obj_make, obj_set and obj_take
 * functions add on demand. obj_new_template builds the pair; obj_free_template takes down side
 * records, kind record and template in that order and reaches child templates through the queues
 * of the kind record. Copies carry OBJ_FL_CLONE and may borrow parts of their source, so the free
 * functions use flags to decide what belongs to the copy.
 */
#include "obj.h"

#include <initializer_list>

#include "grp.h"
#include "grp_index.h"
#include "log.h"
#include "obj_access.h"
#include "obj_errmsg.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "obj_module.h"
#include "obj_queue.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_pool.h"
#include "typ.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// The record comes zeroed, so pointers start null and flags false; the constructors below rely on
// this and set only what differs. Null means that memory ran out.
template <typename T>
T *new_rec() {
    return static_cast<T *>(qmx_mem_zalloc(sizeof(T)));
}

// A loaded collection holds tens of thousands of templates and of their commonest kind
// records (most of them copies made by uses and augment): they come from pools, which
// spare the general allocator's overhead on each.
template <typename T>
qmx_pool_t &pool_of() {
    // One pool for each record type, made on first use. The type alone picks the pool, so a record
    // has to go back through free_pooled with the type it was made with.
    static qmx_pool_t pool{sizeof(T)};
    return pool;
}

template <typename T>
T *new_pooled() {
    return static_cast<T *>(qmx_mem_zalloc_rec(&pool_of<T>()));
}

template <typename T>
void free_pooled(T *rec) {
    qmx_mem_free_rec(&pool_of<T>(), rec);
}

// Makes every heap queue asked for, or none of them.
boolean make_heap_queues(std::initializer_list<dlq_hdr_t **> slots) {
    // The slots must be null on entry, as they are in a zeroed record: when one allocation fails,
    // the rollback visits every slot, including those not reached yet.
    for (dlq_hdr_t **slot : slots) {
        *slot = dlq_createQue();
        if (!*slot) {
            for (dlq_hdr_t **made : slots) {
                dlq_destroyQue(*made);
                *made = nullptr;
            }
            return false;
        }
    }
    return true;
}

// For queue headers embedded in a record. They are set up in place and only emptied when the
// record is freed, whereas heap queues must also be destroyed.
void init_queues(std::initializer_list<dlq_hdr_t *> ques) {
    for (dlq_hdr_t *que : ques) {
        dlq_createSQue(que);
    }
}

void free_texts(std::initializer_list<xmlChar *> texts) {
    for (xmlChar *text : texts) {
        qmx_mem_free(text);
    }
}

// Frees the templates of a heap child queue and the queue.
void free_child_heapQ(dlq_hdr_t *que) {
    if (que) {
        obj_clean_datadefQ(que);
        dlq_destroyQue(que);
    }
}

void free_typedef_heapQ(dlq_hdr_t *que) {
    // Records made with parsed false get no typedef queue, so null is a normal value here.
    if (que) {
        typ_clean_typeQ(que);
        dlq_destroyQue(que);
    }
}

void free_grouping_heapQ(dlq_hdr_t *que, grp_index_t *index) {
    grp_index_free(index);
    if (que) {
        grp_clean_groupingQ(que);
        dlq_destroyQue(que);
    }
}

// Base definitions are shared by every user and never freed through a template.
void free_own_typdef(typ_def_t *typdef) {
    if (typdef && typdef->tclass != TYP_CL_BASE) {
        typ_free_typdef(typdef);
    }
}

// Builds the record of a parsed object, with its own queues and type definition where the kind has
// them. Leaf, anyxml and anydata share one record type, as do rpc and action, which is_action
// tells apart. The result is null for OBJ_KIND_NONE and when memory runs out.
void *new_kind_record(obj_kind_t kind) {
    switch (kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            return new_leaf(true);
        case OBJ_KIND_CONTAINER:
            return new_container(true);
        case OBJ_KIND_LEAF_LIST:
            return new_leaflist(true);
        case OBJ_KIND_LIST:
            return new_list(true);
        case OBJ_KIND_CHOICE:
            return new_choice(true);
        case OBJ_KIND_CASE:
            return new_case();
        case OBJ_KIND_USES:
            return new_uses();
        case OBJ_KIND_REFINE:
            return new_refine();
        case OBJ_KIND_AUGMENT:
            return new_augment();
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION: {
            obj_rpc_t *rpc = new_rpc(true);
            if (rpc) {
                rpc->is_action = (kind == OBJ_KIND_ACTION);
            }
            return rpc;
        }
        case OBJ_KIND_RPCIO:
            return new_rpcio(true);
        case OBJ_KIND_NOTIF:
            return new_notif(true);
        case OBJ_KIND_NONE:
            break;
    }
    return nullptr;
}

// A copy that points at its source's description and reference leaves them to the source.
void forget_borrowed_texts(obj_template_t *obj) {
    // The free functions release descr and ref without looking at the flags, so borrowed pointers
    // have to be cleared first. Originals and copies with OBJ_FL2_OWN_TEXTS keep theirs and have
    // them freed. Uses and augment copies are passed over because they share the whole record:
    // clearing a text there would take it from the source.
    if (!(obj->flags & OBJ_FL_CLONE) || (obj->flags_two & OBJ_FL2_OWN_TEXTS) || !obj->def.any ||
        obj->kind == OBJ_KIND_NONE || obj->kind == OBJ_KIND_USES || obj->kind == OBJ_KIND_AUGMENT) {
        return;
    }
    // A leaf or leaf-list without its side record has no reference to forget; asking for the
    // slot would make one.
    const bool leaf_record =
        obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA;
    const bool no_ref = (leaf_record && !obj->def.leaf->more) ||
                        (obj->kind == OBJ_KIND_LEAF_LIST && !obj->def.leaflist->more);
    for (xmlChar **slot : {obj_get_description_addr(obj), no_ref ? nullptr : obj_get_reference_addr(obj)}) {
        if (slot) {
            *slot = nullptr;
        }
    }
}

// Frees the kind record by kind; clones of uses and augment objects share their origin's.
void free_kind_record(obj_template_t *obj) {
    // Has to come before the switch, which would otherwise free texts that belong to the source of
    // a copy.
    forget_borrowed_texts(obj);
    const uint32_t flags = obj->flags;
    switch (obj->kind) {
        case OBJ_KIND_NONE:
            break;
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_LEAF:
        case OBJ_KIND_ANYDATA:
            free_leaf(obj->def.leaf, flags, obj->flags_two);
            break;
        case OBJ_KIND_CONTAINER:
            free_container(obj->def.container, flags);
            break;
        case OBJ_KIND_LEAF_LIST:
            free_leaflist(obj->def.leaflist, flags, obj->flags_two);
            break;
        case OBJ_KIND_LIST:
            free_list(obj->def.list, flags);
            break;
        case OBJ_KIND_CHOICE:
            free_choice(obj->def.choic, flags);
            break;
        case OBJ_KIND_CASE:
            free_case(obj->def.cas);
            break;
        case OBJ_KIND_USES:
            if (!(flags & OBJ_FL_CLONE)) {
                free_uses(obj->def.uses);
            }
            break;
        case OBJ_KIND_REFINE:
            free_refine(obj->def.refine);
            break;
        case OBJ_KIND_AUGMENT:
            if (!(flags & OBJ_FL_CLONE)) {
                free_augment(obj->def.augment);
            }
            break;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            free_rpc(obj->def.rpc, flags);
            break;
        case OBJ_KIND_RPCIO:
            free_rpcio(obj->def.rpcio, flags);
            break;
        case OBJ_KIND_NOTIF:
            free_notif(obj->def.notif, flags);
            break;
        default:
            status_internal_report(__FILE__, "obj_free_template", __LINE__);
            break;
    }
    // For a copy of a uses or augment this just drops the link to the shared record.
    obj->def.any = nullptr;
}

// The side record and what hangs on it.
void free_extra(obj_extra_t *extra) {
    if (!extra) {
        return;
    }
    while (auto *meta = dlq_dequeRec<obj_metadata_t>(&extra->metadataQ)) {
        obj_free_metadata(meta);
    }
    // dataruleQ is a heap queue that may never have been made, so it is tested, emptied and
    // destroyed. The other queues are part of extra and go with it.
    if (extra->dataruleQ) {
        qmx_clean_backptrQ(extra->dataruleQ);
        dlq_destroyQue(extra->dataruleQ);
    }
    qmx_clean_backptrQ(&extra->xpath_backptrQ);
    free_tabparms(extra->tabparms);
    while (auto *iffptr = dlq_dequeRec<obj_iffeature_ptr_t>(&extra->inherit_iffeatureQ)) {
        obj_free_iffeature_ptr(iffptr);
    }
    qmx_clean_backptrQ(&extra->inherit_whenQ);
    qmx_clean_backptrQ(&extra->leafrefQ);
    qmx_clean_backptrQ(&extra->uniqueQ);
    qmx_mem_free(extra);
}

// The records that hang on the common part, in the order the template is taken down.
void free_common_parts(obj_template_t *obj) {
    // Only the origin record itself is freed; the grouping, uses and augment objects it points at
    // are left alone.
    qmx_mem_free(obj->origin);
    obj->origin = nullptr;
    obj_substmt_t *sub = obj->substmt;
    if (!sub) {
        return;
    }
    qmx_clean_stmt_extra(&sub->stmt);
    xpath_free_pcb(sub->when);
    obj_clean_errmsgQ(obj);
    free_extra(sub->extra);
    qmx_mem_free(sub);
    obj->substmt = nullptr;
}

const char *module_kind_word(const qmx_module_t *mod) {
    return (mod && !mod->ismod) ? "sub" : "";
}

// obj_get_mod reports a template that has no module at all; a debug line should not.
qmx_module_t *quiet_mod(obj_template_t *obj) {
    // The result is null when neither the template nor its token data has a module, so callers
    // must allow for that.
    return (obj->mod || obj->tkerr.mod) ? obj_get_mod(obj) : nullptr;
}

}  // namespace

// ===================================================================== kind records

obj_container_t *new_container(boolean parsed) {
    auto *con = new_pooled<obj_container_t>();
    if (!con) {
        return nullptr;
    }
    // With parsed false the record gets the child queue alone. free_container leaves the name,
    // typedefs and groupings of a copy untouched, so a copy may point at those of its source, but
    // its children must be its own.
    boolean ok = parsed ? make_heap_queues({&con->datadefQ, &con->typedefQ, &con->groupingQ})
                        : make_heap_queues({&con->datadefQ});
    if (!ok) {
        free_pooled(con);
        return nullptr;
    }
    if (parsed) {
        con->status = QMX_STATUS_CURRENT;
    }
    dlq_createSQue(&con->mustQ);
    return con;
}

// parsed asks for a fresh type definition to fill in; without it typdef stays null for the caller
// to set. The side record for must, default, units and reference is not made here, see
// obj_leaf_own_more.
obj_leaf_t *new_leaf(boolean parsed) {
    auto *leaf = new_pooled<obj_leaf_t>();
    if (!leaf) {
        return nullptr;
    }
    if (parsed) {
        leaf->typdef = typ_new_typdef();
        if (!leaf->typdef) {
            free_pooled(leaf);
            return nullptr;
        }
        leaf->status = QMX_STATUS_CURRENT;
    }
    return leaf;
}

// Works as new_leaf does, with an embedded queue of defaults. With parsed false, status and
// ordersys stay zero for the caller to set.
obj_leaflist_t *new_leaflist(boolean parsed) {
    auto *leaflist = new_pooled<obj_leaflist_t>();
    if (!leaflist) {
        return nullptr;
    }
    if (parsed) {
        leaflist->typdef = typ_new_typdef();
        if (!leaflist->typdef) {
            free_pooled(leaflist);
            return nullptr;
        }
        leaflist->status = QMX_STATUS_CURRENT;
        leaflist->ordersys = true;
    }
    init_queues({&leaflist->defvalQ});
    return leaflist;
}

obj_list_t *new_list(boolean parsed) {
    auto *list = new_pooled<obj_list_t>();
    if (!list) {
        return nullptr;
    }
    boolean ok = parsed ? make_heap_queues({&list->typedefQ, &list->groupingQ, &list->datadefQ})
                        : make_heap_queues({&list->datadefQ});
    if (!ok) {
        free_pooled(list);
        return nullptr;
    }
    init_queues({&list->keyQ, &list->uniqueQ, &list->mustQ});
    // Unlike in new_leaflist, status and ordersys are set whether or not the record is parsed.
    list->status = QMX_STATUS_CURRENT;
    list->ordersys = true;
    return list;
}

obj_choice_t *new_choice(boolean parsed) {
    auto *choic = new_pooled<obj_choice_t>();
    if (!choic) {
        return nullptr;
    }
    // Original and copy both get a case queue of their own; parsed affects the status alone.
    if (!make_heap_queues({&choic->caseQ})) {
        free_pooled(choic);
        return nullptr;
    }
    if (parsed) {
        choic->status = QMX_STATUS_CURRENT;
    }
    return choic;
}

obj_case_t *new_case(void) {
    auto *cas = new_pooled<obj_case_t>();
    if (!cas) {
        return nullptr;
    }
    if (!make_heap_queues({&cas->datadefQ})) {
        free_pooled(cas);
        return nullptr;
    }
    cas->status = QMX_STATUS_CURRENT;
    // False makes free_case free the name, so a copy that borrows its source's name has to set
    // this to true.
    cas->nameclone = false;
    return cas;
}

// From here on the records come from the general allocator, not from a pool, and their free
// functions use qmx_mem_free to match.
obj_uses_t *new_uses(void) {
    auto *uses = new_rec<obj_uses_t>();
    if (!uses) {
        return nullptr;
    }
    if (!make_heap_queues({&uses->datadefQ})) {
        qmx_mem_free(uses);
        return nullptr;
    }
    uses->status = QMX_STATUS_CURRENT;
    return uses;
}

obj_refine_t *new_refine(void) {
    auto *refine = new_rec<obj_refine_t>();
    if (!refine) {
        return nullptr;
    }
    init_queues({&refine->defvalQ, &refine->mustQ});
    return refine;
}

// The child queue is embedded here, where a uses record holds a pointer to one, so free_augment
// empties it without destroying it.
obj_augment_t *new_augment(void) {
    auto *aug = new_rec<obj_augment_t>();
    if (!aug) {
        return nullptr;
    }
    dlq_createSQue(&aug->datadefQ);
    aug->status = QMX_STATUS_CURRENT;
    return aug;
}

// With parsed false the typedef and grouping queues stay null, and free_rpc passes over them.
// is_action is left false; new_kind_record sets it for an action.
obj_rpc_t *new_rpc(boolean parsed) {
    auto *rpc = new_rec<obj_rpc_t>();
    if (!rpc) {
        return nullptr;
    }
    if (parsed && !make_heap_queues({&rpc->typedefQ, &rpc->groupingQ})) {
        qmx_mem_free(rpc);
        return nullptr;
    }
    dlq_createSQue(&rpc->datadefQ);
    rpc->status = QMX_STATUS_CURRENT;
    rpc->supported = true;
    return rpc;
}

obj_rpcio_t *new_rpcio(boolean parsed) {
    auto *rpcio = new_rec<obj_rpcio_t>();
    if (!rpcio) {
        return nullptr;
    }
    if (parsed && !make_heap_queues({&rpcio->typedefQ, &rpcio->groupingQ})) {
        qmx_mem_free(rpcio);
        return nullptr;
    }
    init_queues({&rpcio->datadefQ, &rpcio->mustQ});
    return rpcio;
}

obj_notif_t *new_notif(boolean parsed) {
    auto *notif = new_rec<obj_notif_t>();
    if (!notif) {
        return nullptr;
    }
    if (parsed && !make_heap_queues({&notif->typedefQ, &notif->groupingQ})) {
        qmx_mem_free(notif);
        return nullptr;
    }
    init_queues({&notif->datadefQ, &notif->mustQ});
    notif->status = QMX_STATUS_CURRENT;
    // These two start true, so a notification is enabled unless something switches it off later.
    notif->enabled = true;
    notif->log_drops = true;
    return notif;
}

// ===================================================================== destructors

namespace {

// Frees the side record in *slot with its must queue, default and reference (a borrowed
// reference was forgotten before, see forget_borrowed_texts) and its units unless borrowed.
void free_leaf_more(obj_leaf_more_t **slot, bool own_units) {
    obj_leaf_more_t *more = *slot;
    if (!more) {
        return;
    }
    free_texts({more->ref, more->defval});
    if (more->mustQ) {
        obj_clean_pcbQ(more->mustQ);
        dlq_destroyQue(more->mustQ);
    }
    if (own_units) {
        qmx_mem_free(more->units);
    }
    qmx_mem_free(more);
    *slot = nullptr;
}

}  // namespace

// Ownership follows the flags. An original frees everything. A copy leaves name, units and type
// definition to its source, except that OBJ_FL2_OWN_UNITS or OBJ_FL2_OWN_TYPDEF makes it free the
// part named; the name is never freed through a copy. Description, default and reference are freed
// in both cases, so a copy needs its own default, and a borrowed description or reference must be
// null by now.
void free_leaf(obj_leaf_t *leaf, uint32_t flags, uint32_t flags_two) {
    if (!leaf) {
        return;
    }
    free_texts({leaf->descr});
    const boolean cloned = flags & OBJ_FL_CLONE;
    if (!cloned) {
        qmx_mem_free(leaf->name);
    }
    free_leaf_more(&leaf->more, !cloned || (flags_two & OBJ_FL2_OWN_UNITS));
    if (!cloned || (flags_two & OBJ_FL2_OWN_TYPDEF)) {
        free_own_typdef(leaf->typdef);
    }
    free_pooled(leaf);
}

// Makes the side record on first need and returns the same one afterwards. Null means the
// allocation failed. In a new record mustQ is null as well, so that queue needs making before must
// statements can be added.
obj_leaf_more_t *obj_leaf_own_more(obj_leaf_more_t **slot) {
    QMX_RET_IF_MISSING(!slot, nullptr);
    if (!*slot) {
        *slot = new_rec<obj_leaf_more_t>();
    }
    return *slot;
}

// Stores one text in the field that member selects. Clearing a text where there is no side record
// succeeds without making one. On failure nothing is stored and the text stays with the caller. A
// text already in the field is overwritten, not freed, so the caller has to deal with it first.
status_t obj_leaf_put_text(obj_leaf_more_t **slot, xmlChar *obj_leaf_more_t::*member, xmlChar *text) {
    QMX_RET_IF_MISSING(!slot || !member, ERR_MISSING_PARAMETER);
    if (!text && !*slot) {
        return NO_ERR;
    }
    obj_leaf_more_t *more = obj_leaf_own_more(slot);
    if (!more) {
        return ERR_INT_MALLOC_FAILED;
    }
    more->*member = text;
    return NO_ERR;
}

// The target is a plain link to another template: free_leaf_more does not free it. Clearing the
// link makes no side record.
status_t obj_leaf_put_leafref_targobj(obj_leaf_more_t **slot, obj_template_t *target) {
    QMX_RET_IF_MISSING(!slot, ERR_MISSING_PARAMETER);
    if (!target && !*slot) {
        return NO_ERR;
    }
    obj_leaf_more_t *more = obj_leaf_own_more(slot);
    if (!more) {
        return ERR_INT_MALLOC_FAILED;
    }
    more->leafref_targobj = target;
    return NO_ERR;
}

// Follows the ownership rules of free_leaf. The defaults are cleaned for copies too, so a copy
// needs default entries of its own.
void free_leaflist(obj_leaflist_t *leaflist, uint32_t flags, uint32_t flags_two) {
    if (!leaflist) {
        return;
    }
    free_texts({leaflist->descr});
    qmx_clean_mbackptrQ(&leaflist->defvalQ);
    const boolean cloned = flags & OBJ_FL_CLONE;
    if (!cloned) {
        qmx_mem_free(leaflist->name);
    }
    free_leaf_more(&leaflist->more, !cloned || (flags_two & OBJ_FL2_OWN_UNITS));
    if (!cloned || (flags_two & OBJ_FL2_OWN_TYPDEF)) {
        free_own_typdef(leaflist->typdef);
    }
    free_pooled(leaflist);
}

// Presence text, children and must statements are freed for copies as well, so a copy cannot
// borrow them. Name, typedefs, groupings and the grouping index go with the original alone, which
// therefore has to outlive copies that still use them.
void free_container(obj_container_t *con, uint32_t flags) {
    if (!con) {
        return;
    }
    free_texts({con->descr, con->ref, con->presence});
    free_child_heapQ(con->datadefQ);
    obj_clean_pcbQ(&con->mustQ);
    if (!(flags & OBJ_FL_CLONE)) {
        qmx_mem_free(con->name);
        free_typedef_heapQ(con->typedefQ);
        free_grouping_heapQ(con->groupingQ, con->grpindex);
    }
    free_pooled(con);
}

void free_list(obj_list_t *list, uint32_t flags) {
    if (!list) {
        return;
    }
    free_texts({list->descr, list->ref});
    // Keys and unique sets belong to each list, copies included, while keystr below is freed for
    // the original alone.
    while (auto *key = dlq_dequeRec<obj_key_t>(&list->keyQ)) {
        obj_free_key(key);
    }
    while (auto *uni = dlq_dequeRec<obj_unique_t>(&list->uniqueQ)) {
        obj_free_unique(uni);
    }
    free_child_heapQ(list->datadefQ);
    obj_clean_pcbQ(&list->mustQ);
    if (!(flags & OBJ_FL_CLONE)) {
        free_texts({list->name, list->keystr});
        free_typedef_heapQ(list->typedefQ);
        free_grouping_heapQ(list->groupingQ, list->grpindex);
    }
    free_pooled(list);
}

// The default is freed even for a copy, so it cannot be borrowed from the source in the way the
// name is.
void free_choice(obj_choice_t *choic, uint32_t flags) {
    if (!choic) {
        return;
    }
    free_texts({choic->defval, choic->descr, choic->ref});
    free_child_heapQ(choic->caseQ);
    if (!(flags & OBJ_FL_CLONE)) {
        qmx_mem_free(choic->name);
    }
    free_pooled(choic);
}

// Takes no flags, because nameclone in the record itself tells whether the name is borrowed. The
// children are freed either way.
void free_case(obj_case_t *cas) {
    if (!cas) {
        return;
    }
    free_texts({cas->descr, cas->ref});
    free_child_heapQ(cas->datadefQ);
    if (!cas->nameclone) {
        qmx_mem_free(cas->name);
    }
    free_pooled(cas);
}

// Frees everything without a flag check. That works because free_kind_record calls it for
// originals alone; a copy shares this record and must not reach it. The same holds for
// free_augment.
void free_uses(obj_uses_t *uses) {
    if (!uses) {
        return;
    }
    free_texts({uses->prefix, uses->name, uses->descr, uses->ref});
    free_child_heapQ(uses->datadefQ);
    qmx_mem_free(uses);
}

// A refine owns all it holds, even in a template marked as a copy, apart from a description and
// reference that forget_borrowed_texts may already have cleared.
void free_refine(obj_refine_t *refine) {
    if (!refine) {
        return;
    }
    free_texts({refine->target, refine->descr, refine->ref, refine->presence});
    obj_clean_pcbQ(&refine->mustQ);
    while (auto *defval = dlq_dequeRec<obj_defval_tk_t>(&refine->defvalQ)) {
        obj_free_defval_tk(defval);
    }
    qmx_mem_free(refine);
}

void free_augment(obj_augment_t *aug) {
    if (!aug) {
        return;
    }
    free_texts({aug->target, aug->descr, aug->ref});
    obj_clean_datadefQ(&aug->datadefQ);
    qmx_mem_free(aug);
}

// The split is that of free_container: children go with every copy, but name, typedefs and
// groupings only with the original.
void free_rpc(obj_rpc_t *rpc, uint32_t flags) {
    if (!rpc) {
        return;
    }
    free_texts({rpc->descr, rpc->ref});
    obj_clean_datadefQ(&rpc->datadefQ);
    if (!(flags & OBJ_FL_CLONE)) {
        qmx_mem_free(rpc->name);
        free_typedef_heapQ(rpc->typedefQ);
        free_grouping_heapQ(rpc->groupingQ, rpc->grpindex);
    }
    qmx_mem_free(rpc);
}

void free_rpcio(obj_rpcio_t *rpcio, uint32_t flags) {
    if (!rpcio) {
        return;
    }
    // Children and must statements are freed for copies too. Both queues are embedded, so emptying
    // them is enough.
    obj_clean_datadefQ(&rpcio->datadefQ);
    obj_clean_pcbQ(&rpcio->mustQ);
    if (!(flags & OBJ_FL_CLONE)) {
        qmx_mem_free(rpcio->name);
        free_typedef_heapQ(rpcio->typedefQ);
        free_grouping_heapQ(rpcio->groupingQ, rpcio->grpindex);
    }
    qmx_mem_free(rpcio);
}

void free_notif(obj_notif_t *notif, uint32_t flags) {
    if (!notif) {
        return;
    }
    free_texts({notif->descr, notif->ref});
    obj_clean_datadefQ(&notif->datadefQ);
    obj_clean_pcbQ(&notif->mustQ);
    if (!(flags & OBJ_FL_CLONE)) {
        qmx_mem_free(notif->name);
        free_typedef_heapQ(notif->typedefQ);
        free_grouping_heapQ(notif->groupingQ, notif->grpindex);
    }
    qmx_mem_free(notif);
}

void free_tabparms(obj_tabparms_t *tp) {
    if (!tp) {
        return;
    }
    free_texts({tp->hdr1, tp->hdr2, tp->hdr3});
    qmx_mem_free(tp);
}

// ===================================================================== templates

obj_template_t *new_blank_template(void) {
    // The result has no kind record, so the caller has to set kind and def. It comes from the
    // template pool and must go back through obj_free_template, not qmx_mem_free.
    return new_pooled<obj_template_t>();
}

namespace {

// Returns the statement record and makes it on first need; null means that memory ran out. The
// statement part is initialised at once because callers go straight on to its queues.
obj_substmt_t *make_substmt(obj_template_t *obj) {
    if (!obj->substmt) {
        obj->substmt = new_rec<obj_substmt_t>();
        if (obj->substmt) {
            qmx_init_stmt_extra(&obj->substmt->stmt);
        }
    }
    return obj->substmt;
}

// que selects the queue to fill. A null or empty source makes no record, so templates without such
// statements stay small. If the allocation fails, srcQ keeps its entries and the caller still has
// to free them.
status_t take_into(obj_template_t *obj, dlq_hdr_t *srcQ, dlq_hdr_t qmx_stmt_extra_t::*que) {
    if (!srcQ || dlq_isEmpty(srcQ)) {
        return NO_ERR;
    }
    obj_substmt_t *sub = make_substmt(obj);
    if (!sub) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_block_enque(srcQ, &(sub->stmt.*que));
    return NO_ERR;
}

}  // namespace

// Makes the statement record even if nothing is queued afterwards; obj_take_appinfoQ avoids that
// for an empty source. The queue returned belongs to the template and ends with it.
dlq_hdr_t *obj_make_appinfoQ(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    obj_substmt_t *sub = make_substmt(obj);
    return sub ? &sub->stmt.appinfoQ : nullptr;
}

dlq_hdr_t *obj_make_iffeatureQ(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    obj_substmt_t *sub = make_substmt(obj);
    return sub ? &sub->stmt.iffeatureQ : nullptr;
}

status_t obj_take_appinfoQ(obj_template_t *obj, dlq_hdr_t *srcQ) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    return take_into(obj, srcQ, &qmx_stmt_extra_t::appinfoQ);
}

status_t obj_take_iffeatureQ(obj_template_t *obj, dlq_hdr_t *srcQ) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    return take_into(obj, srcQ, &qmx_stmt_extra_t::iffeatureQ);
}

// Takes ownership of when: free_common_parts frees it with the template. Null removes the
// condition. If the record cannot be made, when stays with the caller.
status_t obj_set_when(obj_template_t *obj, xpath_pcb_t *when) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    if (!obj->substmt && !when) {
        return NO_ERR;
    }
    obj_substmt_t *sub = make_substmt(obj);
    if (!sub) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Setting the expression that is already held must not free it, or the template would keep a
    // dead pointer.
    if (sub->when != when) {
        xpath_free_pcb(sub->when);
        sub->when = when;
    }
    return NO_ERR;
}

namespace {

// Stores one link in the origin record, selected by member, and makes that record when the first
// link that is not null arrives. Clearing a link neither makes nor frees the record. The setters
// below differ just in the member they pass, and the object linked to is not owned.
template <typename T>
status_t set_origin(obj_template_t *obj, T *obj_origin_t::*member, T *value) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    if (!obj->origin) {
        if (!value) {
            return NO_ERR;
        }
        obj->origin = new_rec<obj_origin_t>();
        if (!obj->origin) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    obj->origin->*member = value;
    return NO_ERR;
}

}  // namespace

status_t obj_set_grp(obj_template_t *obj, grp_template_t *grp) {
    return set_origin(obj, &obj_origin_t::grp, grp);
}

status_t obj_set_usesobj(obj_template_t *obj, obj_template_t *usesobj) {
    return set_origin(obj, &obj_origin_t::usesobj, usesobj);
}

status_t obj_set_augobj(obj_template_t *obj, obj_template_t *augobj) {
    return set_origin(obj, &obj_origin_t::augobj, augobj);
}

obj_extra_t *obj_make_extra(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (obj_extra_t *extra = obj_extra(obj)) {
        return extra;
    }
    // Made before the statement record, so that a refusal of either leaves the template as it was.
    auto *extra = new_rec<obj_extra_t>();
    obj_substmt_t *sub = extra ? make_substmt(obj) : nullptr;
    if (!sub) {
        qmx_mem_free(extra);
        return nullptr;
    }
    // The embedded queues need setting up before use. dataruleQ and tabparms stay null until
    // something needs them.
    init_queues({&extra->metadataQ, &extra->xpath_backptrQ, &extra->inherit_iffeatureQ, &extra->inherit_whenQ,
                 &extra->leafrefQ, &extra->uniqueQ});
    sub->extra = extra;
    return extra;
}

// The callback record is linked, not owned, as free_extra does not free it. Clearing it on a
// template without a side record makes none.
status_t obj_set_sm_rootcb(obj_template_t *obj, sm_rootcb_t *rootcb) {
    QMX_RET_IF_MISSING(!obj, ERR_MISSING_PARAMETER);
    if (!obj_extra(obj) && !rootcb) {
        return NO_ERR;
    }
    obj_extra_t *extra = obj_make_extra(obj);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    extra->sm_rootcb = rootcb;
    return NO_ERR;
}

// For queues that the side record holds by pointer. Null means that the side record or the queue
// could not be made. A side record made on the way stays with the template, so a later call has
// just the queue left to make.
dlq_hdr_t *obj_make_extra_queue(obj_template_t *obj, dlq_hdr_t *obj_extra_t::*que) {
    obj_extra_t *extra = obj_make_extra(obj);
    if (extra && !(extra->*que)) {
        extra->*que = dlq_createQue();
    }
    return extra ? extra->*que : nullptr;
}

// Refuses OBJ_KIND_NONE and values above OBJ_KIND_MAX. The new template has no name, parent or
// module and is in no queue; the caller sees to these.
obj_template_t *obj_new_template(obj_kind_t kind) {
    QMX_RET_IF_MISSING(kind == OBJ_KIND_NONE || kind > OBJ_KIND_MAX, nullptr);
    obj_template_t *obj = new_blank_template();
    if (!obj) {
        return nullptr;
    }
    obj->kind = kind;
    obj->def.any = new_kind_record(kind);
    if (!obj->def.any) {
        // Nothing else hangs on the template yet, so it can go straight back to the pool.
        free_pooled(obj);
        return nullptr;
    }
    return obj;
}

// The new node gets its own copy of name and the parent's token data, through which quiet_mod can
// find a module while mod is still null. It points at its parent but is not put in the parent's
// child queue, which is left to the caller.
obj_template_t *obj_new_rpcio(obj_template_t *parent, const xmlChar *name) {
    QMX_RET_IF_MISSING(!parent || !name, nullptr);
    obj_template_t *obj = obj_new_template(OBJ_KIND_RPCIO);
    if (!obj) {
        return nullptr;
    }
    obj->def.rpcio->name = xml_strdup(name);
    if (!obj->def.rpcio->name) {
        // The kind record is attached by now, so the full free function is needed to release both.
        obj_free_template(obj);
        return nullptr;
    }
    obj->tkerr = parent->tkerr;
    obj->parent = parent;
    return obj;
}

// The template must be out of its queue first, as nothing here unlinks it. It is freed last
// because the steps before read its kind, flags and links. Freeing the kind record empties its
// child queues through obj_clean_datadefQ, which calls back here, so a whole subtree goes with its
// root.
void obj_free_template(obj_template_t *obj) {
    if (!obj) {
        return;
    }
    free_common_parts(obj);
    free_kind_record(obj);
    free_pooled(obj);
}

void obj_clean_datadefQ(dlq_hdr_t *que) {
    if (!que) {
        return;
    }
    // Each template is unlinked before it is freed. The queue itself stays, empty and usable; if
    // it is a heap queue, the caller still has to destroy it.
    while (auto *obj = dlq_dequeRec<obj_template_t>(que)) {
        obj_free_template(obj);
    }
}

void obj_delete_obsolete(dlq_hdr_t *objQ) {
    QMX_VOID_IF_MISSING(!objQ);
    obj_template_t *next = nullptr;
    for (auto *obj = dlq_firstRec<obj_template_t>(objQ); obj; obj = next) {
        // Read before anything else, because obj and its queue links may be freed below.
        next = dlq_nextRec(obj);
        if (obj_has_name(obj) && obj_get_status(obj) == QMX_STATUS_OBSOLETE) {
            if (obj_log_on(LOG_DEBUG_DEBUG)) {
                qmx_module_t *mod = quiet_mod(obj);
                log_debug("\nDeleting obsolete node '%s' from %smodule '%s'", to_char(obj_get_name(obj)),
                          module_kind_word(mod), mod ? to_char(mod->name) : "");
            }
            dlq_remove(&obj->qhdr);
            obj_free_template(obj);
        } else if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
            // Only nodes that are kept get searched, since a deleted one has taken its subtree
            // along. A current container with one obsolete and one current leaf thus keeps the
            // container and the current leaf. A node without a name is not deleted itself, but its
            // children are still looked at.
            obj_delete_obsolete(childQ);
        }
    }
}

// Looks at direct children only. A child of another module stays with everything below it, nodes
// of mod included, and a deleted child takes its whole subtree along. The parent stays even when
// it ends up empty.
void obj_delete_mod_children(obj_template_t *parent, qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!parent || !mod);
    dlq_hdr_t *childQ = obj_get_datadefQ(parent);
    if (!childQ) {
        return;
    }
    obj_template_t *next = nullptr;
    for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = next) {
        next = dlq_nextRec(child);
        // A child without a known module gives null here, which cannot equal mod, so it is kept.
        if (quiet_mod(child) != mod) {
            continue;
        }
        // Logged before the removal, because the names are read from the child that is freed
        // below.
        if (obj_log_on(LOG_DEBUG_DEBUG2)) {
            log_debug2("\nRemove and delete object '%s:%s' from parent '%s:%s'",
                       to_char(obj_get_mod_name(child)), to_char(obj_get_name(child)),
                       to_char(obj_get_mod_name(parent)), to_char(obj_get_name(parent)));
        }
        dlq_remove(&child->qhdr);
        obj_free_template(child);
    }
}
