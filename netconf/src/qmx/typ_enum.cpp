/*
 * Creates, frees, numbers and looks up the records that hang off a type definition: enums and
 * bits, string values, union members, identity bases and reference targets. Readers first find the
 * simple record that holds the wanted data, following named definitions to their typedefs and, in
 * some lookups, refs to their targets, and then return pointers into it that stay owned by the
 * definition. Writers obtain the record through typ_own_simple before changing it. Chain loops
 * here stop after 4096 steps and union recursion after 64 levels, so a looped definition ends a
 * walk instead of hanging it.
 */
#include "typ_enum.h"

#include <limits>

#include "log.h"
#include "qmx_mem.h"
#include "tk.h"
#include "typ_base.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// See typ.cpp: a parser fault that loops a chain must not hang a reader.
constexpr uint32_t TYP_MAX_CHAIN = 4096;
// Unions nested in unions are walked recursively; no real type nests anywhere near this.
constexpr uint32_t TYP_MAX_UNION_DEPTH = 64;

// The same four types as typ_is_string in typ_base.cpp.
bool is_string_like(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
           btyp == QMX_BT_SLIST;
}

// The restriction record of this definition only (see typ_range.cpp).
const typ_simple_t *con_simple(const typ_def_t *typdef) {
    // A named definition keeps its own restrictions in newtyp; the typedef it names is not looked
    // at here. Without a newtyp the answer is null.
    if (typdef && typdef->tclass == TYP_CL_NAMED) {
        typdef = typdef->def.named.newtyp;
    }
    return typdef && typdef->tclass == TYP_CL_SIMPLE ? typdef->def.simple : nullptr;
}

// The simple record at the end of the chain, none when the chain ends elsewhere.
const typ_simple_t *base_simple(const typ_def_t *typdef) {
    const typ_def_t *base = typ_get_cbase_typdef(typdef);
    if (!base || base->tclass != TYP_CL_SIMPLE) {
        return nullptr;
    }
    return base->def.simple;
}

// The same record, to write; none when memory runs out.
typ_simple_t *own_base_simple(typ_def_t *typdef) {
    typ_def_t *base = typ_get_base_typdef(typdef);
    if (!base || base->tclass != TYP_CL_SIMPLE) {
        return nullptr;
    }
    // The record must be changed through what typ_own_simple returns, not through def.simple.
    return typ_own_simple(base);
}

}  // namespace

// ---- records ----

typ_enum_t *typ_new_enum(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    xmlChar *copy = xml_strdup(name);
    // typ_new_enum2 takes over the copy even when it fails, so nothing is left to free here. The
    // caller keeps its own string.
    return copy ? typ_new_enum2(copy) : nullptr;
}

typ_enum_t *typ_new_enum2(xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    auto *enu = static_cast<typ_enum_t *>(qmx_mem_zalloc(sizeof(typ_enum_t)));
    if (!enu) {
        qmx_mem_free(name);
        return nullptr;
    }
    enu->name = name;
    return enu;
}

const dlq_hdr_t *typ_enum_appinfoQ(const typ_enum_t *enu) {
    // A null enum is answered the same way as an enum without extras.
    QMX_RET_IF_MISSING(!enu, qmx_stmt_extra_appinfoQ(nullptr));
    return qmx_stmt_extra_appinfoQ(enu->extra);
}

const dlq_hdr_t *typ_enum_iffeatureQ(const typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!enu, qmx_stmt_extra_iffeatureQ(nullptr));
    return qmx_stmt_extra_iffeatureQ(enu->extra);
}

// Does not unlink the record, so an enum that sits in a value queue must be taken off it first.
void typ_free_enum(typ_enum_t *enu) {
    QMX_VOID_QUIET_IF_MISSING(!enu);
    for (xmlChar *str : {enu->name, enu->descr, enu->ref}) {
        qmx_mem_free(str);
    }
    qmx_free_stmt_extra(&enu->extra);
    qmx_mem_free(enu);
}

// The base type is only checked, not stored in the record. The string is copied, so the caller
// keeps its own.
typ_sval_t *typ_new_sval(const xmlChar *str, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!is_string_like(btyp), nullptr);
    QMX_RET_QUIET_IF_MISSING(!str, nullptr);
    auto *sv = static_cast<typ_sval_t *>(qmx_mem_zalloc(sizeof(typ_sval_t)));
    if (!sv) {
        return nullptr;
    }
    sv->val = xml_strdup(str);
    if (!sv->val) {
        qmx_mem_free(sv);
        return nullptr;
    }
    return sv;
}

void typ_free_sval(typ_sval_t *sv) {
    QMX_VOID_QUIET_IF_MISSING(!sv);
    qmx_mem_free(sv->val);
    qmx_mem_free(sv);
}

typ_listval_t *typ_new_listval(void) {
    auto *lv = static_cast<typ_listval_t *>(qmx_mem_zalloc(sizeof(typ_listval_t)));
    if (lv) {
        // typ_free_listval dequeues from this queue, so it has to exist before the record is
        // handed out.
        dlq_createSQue(&lv->strQ);
    }
    return lv;
}

void typ_free_listval(typ_listval_t *lv) {
    QMX_VOID_QUIET_IF_MISSING(!lv);
    // Each value leaves the queue before it is freed, so the loop does not read a link inside
    // freed memory.
    while (auto *sv = dlq_dequeRec<typ_sval_t>(&lv->strQ)) {
        typ_free_sval(sv);
    }
    qmx_mem_free(lv);
}

typ_unionnode_t *typ_new_unionnode(typ_template_t *typ) {
    auto *un = static_cast<typ_unionnode_t *>(qmx_mem_zalloc(sizeof(typ_unionnode_t)));
    if (un) {
        un->typ = typ;
    }
    return un;
}

// Frees the inline definition but not typ: a typedef named by the member is only borrowed.
void typ_free_unionnode(typ_unionnode_t *un) {
    QMX_VOID_QUIET_IF_MISSING(!un);
    typ_free_typdef(un->typdef);
    qmx_mem_free(un);
}

typ_idref_t *typ_new_idref(void) {
    return static_cast<typ_idref_t *>(qmx_mem_zalloc(sizeof(typ_idref_t)));
}

void typ_free_idref(typ_idref_t *idref) {
    QMX_VOID_QUIET_IF_MISSING(!idref);
    qmx_mem_free(idref->baseprefix);
    qmx_mem_free(idref->basename);
    qmx_mem_free(idref);
}

// ---- value and position assignment ----

namespace {

// Names are compared for each new record, numbers only when given, since typ_append_enum has not
// chosen a missing one yet. With a = 0 and b = 5 queued, a given 5 is a duplicate, while a missing
// value is not compared and later becomes 6.
status_t check_duplicates(const typ_simple_t &sim, const typ_enum_t *enu, bool isbits) {
    const bool explicit_val = (enu->flags & TYP_FL_ESET) != 0;
    // Queued records already have their final numbers, so a given number also collides with one
    // assigned automatically: after a first enum without a value, which got 0, a given 0 is
    // refused.
    for (const auto *old = dlq_firstRec<typ_enum_t>(&sim.valQ); old; old = dlq_nextRec(old)) {
        if (!xml_strcmp(old->name, enu->name)) {
            log_error("\nError: duplicate enum or bit name (%s)", to_char(enu->name));
            return ERR_DUPLICATE_ENTRY;
        }
        if (explicit_val && !isbits && old->val == enu->val) {
            log_error("\nError: duplicate enum value (%d)", enu->val);
            return ERR_DUPLICATE_ENTRY;
        }
        if (explicit_val && isbits && old->pos == enu->pos) {
            log_error("\nError: duplicate bit position (%u)", enu->pos);
            return ERR_DUPLICATE_ENTRY;
        }
    }
    return NO_ERR;
}

// An explicit number raises the running highest; an implicit one is the highest plus
// one (0 for the first). Once the highest is the type's own maximum an implicit one has no
// number left: it is refused and keeps the one it has.
template <typename T>
status_t assign_next(T &number, T &highest, bool explicit_set, bool first, const char *overflow_msg) {
    // Take red without a value, green = 10, blue without one, grey = 3 and black without one. They
    // get 0, 10, 11, 3 and 12: the 3 is below the running highest of 11 and leaves it alone.
    if (explicit_set) {
        // The test for first matters for negative values. A first enum given -5 must set the
        // highest to -5, so that the next one gets -4; compared with a highest of 0 it would be
        // ignored and the next would get 1.
        if (first || number > highest) {
            highest = number;
        }
        return NO_ERR;
    }
    if (first) {
        number = 0;
        highest = 0;
        return NO_ERR;
    }
    // Tested before the increment: going past the largest signed value is undefined, and the
    // largest unsigned one would wrap round to 0.
    if (highest == std::numeric_limits<T>::max()) {
        log_error("%s", overflow_msg);
        return ERR_INVALID_VALUE;
    }
    number = ++highest;
    return NO_ERR;
}

}  // namespace

// The definition must itself be simple; a named one is refused and not followed to its typedef.
status_t typ_append_enum(typ_def_t *typdef, typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!typdef || !enu || typdef->tclass != TYP_CL_SIMPLE, ERR_INT_NULL_PTR);
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Read before the record is queued, because afterwards the queue is not empty and the first
    // record would no longer be recognised.
    const bool first = dlq_isEmpty(&sim->valQ);
    const bool given = (enu->flags & TYP_FL_ESET) != 0;
    const status_t res = (enu->flags & TYP_FL_ISBITS)
                             ? assign_next(enu->pos, sim->maxbit, given, first,
                                           "\nError: position-stmt must be specified after MAXUINT reached")
                             : assign_next(enu->val, sim->maxenum, given, first,
                                           "\nError: value-stmt must be specified after MAXINT reached");
    // Runs even when no number could be assigned, so the queue owns the record in that case too.
    // Only the early returns above leave it with the caller.
    dlq_enque(&enu->qhdr, &sim->valQ);
    return res;
}

// On failure the status decides who frees the record: after ERR_DUPLICATE_ENTRY it is still the
// caller's, but after ERR_INVALID_VALUE it is in the queue and the caller must not free it.
status_t typ_enqueue_enum(typ_def_t *typdef, typ_enum_t *enu) {
    QMX_RET_IF_MISSING(!typdef || !enu || !enu->name || typdef->tclass != TYP_CL_SIMPLE, ERR_INT_NULL_PTR);
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!dlq_isEmpty(&sim->valQ)) {
        status_t res = check_duplicates(*sim, enu, (enu->flags & TYP_FL_ISBITS) != 0);
        if (res != NO_ERR) {
            return res;
        }
    }
    return typ_append_enum(typdef, enu);
}

// ---- enumerations and bits ----

typ_enum_t *typ_first_enumdef(const typ_def_t *typdef) {
    // Named definitions are not followed. Use typ_first_con_enumdef for the restrictions of a
    // named one, or typ_get_enumdef to search by name.
    if (!typdef || typdef->tclass != TYP_CL_SIMPLE) {
        return nullptr;
    }
    return dlq_firstRec<typ_enum_t>(&typdef->def.simple->valQ);
}

typ_enum_t *typ_next_enumdef(const typ_enum_t *enumdef) {
    return enumdef ? dlq_nextRec(enumdef) : nullptr;
}

// The index counts from 0. With three records, index 2 gives the third, and index 3 runs off the
// end and gives null.
typ_enum_t *typ_get_enumdef_at(const typ_def_t *typdef, uint32_t index) {
    typ_enum_t *enu = typ_first_enumdef(typdef);
    for (uint32_t i = 0; enu && i < index; ++i) {
        enu = dlq_nextRec(enu);
    }
    return enu;
}

uint32_t typ_count_enumdefs(const typ_def_t *typdef) {
    if (!typdef || typdef->tclass != TYP_CL_SIMPLE) {
        return 0;
    }
    return dlq_count(&typdef->def.simple->valQ);
}

typ_enum_t *typ_first_con_enumdef(const typ_def_t *typdef) {
    const typ_simple_t *sim = con_simple(typdef);
    return sim ? dlq_firstRec<typ_enum_t>(&sim->valQ) : nullptr;
}

typ_enum_t *typ_get_enumdef(const typ_def_t *typdef, const xmlChar *name) {
    QMX_RET_IF_MISSING(!typdef || !name, nullptr);
    // typ_first_enumdef reads simple definitions only, so any other class has to be resolved to
    // its base first.
    const typ_def_t *holder = typdef->tclass == TYP_CL_SIMPLE ? typdef : typ_get_cbase_typdef(typdef);
    for (typ_enum_t *enu = typ_first_enumdef(holder); enu; enu = dlq_nextRec(enu)) {
        if (!xml_strcmp(enu->name, name)) {
            return enu;
        }
    }
    return nullptr;
}

boolean typ_enumdef_conditional(const typ_def_t *typdef, const xmlChar *name) {
    QMX_RET_IF_MISSING(!typdef || !name, false);
    const typ_enum_t *enu = typ_get_enumdef(typdef, name);
    // A name that is not found answers FALSE, the same as an enum without if-feature statements.
    return enu && !dlq_isEmpty(typ_enum_iffeatureQ(enu));
}

// Finds the nearest definition that lists enums itself. If typedef A narrows {a, b, c} to {a, b},
// a plain use of A has no newtyp, so the walk moves on to A and returns A's newtyp with {a, b},
// not the full base list.
typ_def_t *typ_get_correct_enumdef(typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, nullptr);
    typ_def_t *last_local = nullptr;
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (typdef->tclass == TYP_CL_SIMPLE) {
            return typdef;
        }
        if (typdef->tclass != TYP_CL_NAMED) {
            break;
        }
        typ_def_t *local = typdef->def.named.newtyp;
        if (local) {
            // A newtyp with an empty queue does not restrict the enums, so it must not hide the
            // list further down the chain.
            if (local->tclass == TYP_CL_SIMPLE && !dlq_isEmpty(&local->def.simple->valQ)) {
                return local;
            }
            last_local = local;
        }
        typdef = typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
    }
    // Reached only when no simple definition ended the walk; the answer is then the last newtyp
    // passed, or null if there was none.
    return last_local;
}

typ_sval_t *typ_first_strdef(const typ_def_t *typdef) {
    // The same valQ holds enum records for enums and bits but string values for string types. The
    // base type must be checked before its records are read as typ_sval_t.
    if (!typdef || !is_string_like(typ_get_basetype(typdef))) {
        return nullptr;
    }
    // con_simple handles only named and simple definitions, so a ref is replaced by its target
    // first. Just one ref is followed.
    if (typdef->tclass == TYP_CL_REF) {
        typdef = typdef->def.ref.typdef;
    }
    const typ_simple_t *sim = con_simple(typdef);
    return sim ? dlq_firstRec<typ_sval_t>(&sim->valQ) : nullptr;
}

typ_def_t *typ_get_listtyp(typ_def_t *typdef) {
    return const_cast<typ_def_t *>(typ_get_clisttyp(typdef));
}

const typ_def_t *typ_get_clisttyp(const typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, nullptr);
    // Goes by the typedef alone and passes over newtyp, so the member type comes from the
    // definition at the end of the chain.
    for (uint32_t steps = 0; typdef && typdef->tclass == TYP_CL_NAMED && steps < TYP_MAX_CHAIN; ++steps) {
        typdef = typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
    }
    if (typdef && typdef->tclass == TYP_CL_REF) {
        typdef = typdef->def.ref.typdef;
    }
    if (!typdef) {
        return nullptr;
    }
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    const bool has_members = btyp == QMX_BT_BITS || btyp == QMX_BT_SLIST;
    // Base definitions are accepted beside simple ones because typ_load_basetypes gives them a
    // def.simple record as well.
    if (!has_members || (typdef->tclass != TYP_CL_SIMPLE && typdef->tclass != TYP_CL_BASE)) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return typdef->def.simple->listtyp;
}

// ---- unions ----

namespace {

// The union definition a definition stands for: named definitions lead to their typedef,
// refs to their target. Base and complex definitions cannot hold members.
const typ_def_t *union_holder(const typ_def_t *typdef, const char *func) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_SIMPLE:
                // A simple definition of another type is merely not a union and gives null without
                // a report; a base or complex definition is reported as an internal error under
                // the caller's name.
                return typdef->def.simple->btyp == QMX_BT_UNION ? typdef : nullptr;
            case TYP_CL_NAMED:
                typdef = typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
                break;
            case TYP_CL_REF:
                typdef = typdef->def.ref.typdef;
                break;
            default:
                status_internal_report(__FILE__, func, __LINE__);
                return nullptr;
        }
    }
    return nullptr;
}

// Base type of a member: its typedef's when it names one, else its own definition's.
qmx_btype_t member_btype(typ_unionnode_t *un) {
    const typ_def_t *typdef = un->typ ? &un->typ->typdef : un->typdef;
    return typdef ? typ_get_basetype(typdef) : QMX_BT_NONE;
}

const xmlChar *member_name(typ_unionnode_t *un) {
    if (un->typ) {
        return un->typ->name;
    }
    const xmlChar *name = un->typdef ? typ_get_name(un->typdef) : nullptr;
    // A member without a name goes by the symbol of its base type, which walk_names compares with
    // UNION_NAME to find nested unions.
    return name ? name : to_xml(tk_get_btype_sym(member_btype(un)));
}

const xmlChar UNION_NAME[] = "union";

// Each returns FALSE once the callback asked to stop, so nested walks end too.
bool walk_names(typ_def_t *typdef, typ_union_name_fn_t fn, void *cookie, uint32_t depth) {
    // Opens a member only when its name is union. A member that names a typedef is passed to the
    // callback under the typedef's name, even if that typedef is itself a union; walk_typdefs
    // would open it.
    for (typ_unionnode_t *un = typ_first_unionnode(typdef); un; un = dlq_nextRec(un)) {
        const xmlChar *name = member_name(un);
        // At the depth limit a nested union is no longer opened, and its own name goes to the
        // callback instead.
        if (name && !xml_strcmp(name, UNION_NAME) && depth < TYP_MAX_UNION_DEPTH) {
            if (typ_def_t *inner = typ_get_unionnode_ptr(un);
                inner && !walk_names(inner, fn, cookie, depth + 1)) {
                return false;
            }
        } else if (!fn(name, cookie)) {
            return false;
        }
    }
    return true;
}

bool walk_typdefs(typ_def_t *typdef, typ_union_typdef_fn_t fn, void *cookie, uint32_t depth) {
    for (typ_unionnode_t *un = typ_first_unionnode(typdef); un; un = dlq_nextRec(un)) {
        const qmx_btype_t btyp = member_btype(un);
        typ_def_t *member = typ_get_unionnode_ptr(un);
        // Decides by base type, so unions behind typedefs are opened too. At the depth limit the
        // union itself is offered to the callback as a member.
        if (btyp == QMX_BT_UNION && depth < TYP_MAX_UNION_DEPTH) {
            if (member && !walk_typdefs(member, fn, cookie, depth + 1)) {
                return false;
            }
        } else if (btyp != QMX_BT_NONE && !fn(btyp, member, cookie)) {
            return false;
        }
    }
    return true;
}

// Packs a callback and its cookie into the single cookie of walk_typdefs, so that callbacks
// without a definition argument can use the same walk.
struct btype_walk {
    typ_union_btype_fn_t fn;
    void *cookie;
};

boolean call_btype_fn(qmx_btype_t btyp, typ_def_t *, void *cookie) {
    auto *walk = static_cast<btype_walk *>(cookie);
    return walk->fn(btyp, walk->cookie);
}

boolean needs_xpath_check(qmx_btype_t btyp, typ_def_t *typdef, void *cookie) {
    if ((btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF) && typ_get_constrained(typdef)) {
        *static_cast<bool *>(cookie) = true;
        // FALSE here only ends the walk, since one such member settles the question; the answer
        // itself travels through the cookie.
        return false;
    }
    return true;
}

}  // namespace

typ_unionnode_t *typ_first_unionnode(typ_def_t *typdef) {
    return const_cast<typ_unionnode_t *>(typ_first_con_unionnode(typdef));
}

const typ_unionnode_t *typ_first_con_unionnode(const typ_def_t *typdef) {
    const typ_def_t *holder = typdef ? union_holder(typdef, __func__) : nullptr;
    return holder ? dlq_firstRec<typ_unionnode_t>(&holder->def.simple->unionQ) : nullptr;
}

// An inline definition comes before the typedef's. In both cases the result still belongs to the
// member or the template and must not be freed by the caller.
typ_def_t *typ_get_unionnode_ptr(typ_unionnode_t *un) {
    QMX_RET_IF_MISSING(!un, nullptr);
    if (un->typdef) {
        return un->typdef;
    }
    QMX_RET_IF_MISSING(!un->typ, nullptr);
    return &un->typ->typdef;
}

void typ_walk_union_names(typ_def_t *typdef, typ_union_name_fn_t fn, void *cookie) {
    QMX_VOID_IF_MISSING(!typdef || !fn);
    walk_names(typdef, fn, cookie, 0);
}

void typ_walk_union_btypes(typ_def_t *typdef, typ_union_btype_fn_t fn, void *cookie) {
    QMX_VOID_IF_MISSING(!typdef || !fn);
    // Can live on the stack because the walk has finished before this function returns.
    btype_walk walk{fn, cookie};
    walk_typdefs(typdef, call_btype_fn, &walk, 0);
}

void typ_walk_union_typdefs(typ_def_t *typdef, typ_union_typdef_fn_t fn, void *cookie) {
    QMX_VOID_IF_MISSING(!typdef || !fn);
    walk_typdefs(typdef, fn, cookie, 0);
}

// Nested unions count as well: a union of string and an inner union with a constrained leafref
// answers TRUE.
boolean typ_union_needs_xpath_check(typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, false);
    bool needed = false;
    walk_typdefs(typdef, needs_xpath_check, &needed, 0);
    return needed;
}

// ---- identity references ----

typ_idref_t *typ_get_first_idref(typ_def_t *typdef) {
    return const_cast<typ_idref_t *>(typ_get_first_cidref(typdef));
}

const typ_idref_t *typ_get_first_cidref(const typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, nullptr);
    if (typ_get_basetype(typdef) != QMX_BT_IDREF) {
        return nullptr;
    }
    const typ_simple_t *sim = base_simple(typdef);
    return sim ? dlq_firstRec<typ_idref_t>(&sim->idrefQ) : nullptr;
}

typ_idref_t *typ_get_next_idref(typ_def_t *typdef, typ_idref_t *idref) {
    return const_cast<typ_idref_t *>(typ_get_next_cidref(typdef, idref));
}

// The next base comes from the record's own link, so the definition is not needed.
const typ_idref_t *typ_get_next_cidref(const typ_def_t *, const typ_idref_t *idref) {
    QMX_RET_IF_MISSING(!idref, nullptr);
    return dlq_nextRec(idref);
}

// ---- leafrefs and instance-identifiers ----

xpath_pcb_t *typ_get_leafref_pcb(typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, nullptr);
    if (typ_get_basetype(typdef) != QMX_BT_LEAFREF) {
        return nullptr;
    }
    const typ_simple_t *sim = base_simple(typdef);
    return sim ? sim->xleafref : nullptr;
}

const xmlChar *typ_get_leafref_path(typ_def_t *typdef) {
    const xpath_pcb_t *pcb = typ_get_leafref_pcb(typdef);
    return pcb ? pcb->expr : nullptr;
}

// Gives the address of the pointer inside the parser block, so writing through it replaces the
// path that typ_get_leafref_path returns.
const xmlChar **typ_get_leafref_path_addr(typ_def_t *typdef) {
    xpath_pcb_t *pcb = typ_get_leafref_pcb(typdef);
    return pcb ? const_cast<const xmlChar **>(&pcb->expr) : nullptr;
}

// The setting nearest to the use wins. If a typedef's simple record is constrained and a use of it
// explicitly sets FALSE, the answer for that use is FALSE.
boolean typ_get_constrained(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_SIMPLE:
                return typdef->def.simple->constrained;
            case TYP_CL_NAMED: {
                const typ_def_t *local = typdef->def.named.newtyp;
                // Without TYP_FL_REQINST_SET the newtyp has made no choice, for instance when it
                // only adds some other restriction, and its constrained field must not hide the
                // typedef's.
                if (local && local->tclass == TYP_CL_SIMPLE &&
                    (local->def.simple->flags & TYP_FL_REQINST_SET)) {
                    return local->def.simple->constrained;
                }
                typdef = typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
                break;
            }
            case TYP_CL_REF:
                typdef = typdef->def.ref.typdef;
                break;
            default:
                return false;
        }
    }
    return false;
}

// Tells whether some level of the chain made an explicit choice, not what that choice was. Unlike
// typ_get_constrained it does not follow refs.
boolean typ_get_constrained_set(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (const typ_simple_t *sim = con_simple(typdef); sim && (sim->flags & TYP_FL_REQINST_SET)) {
            return true;
        }
        if (typdef->tclass != TYP_CL_NAMED || !typdef->def.named.typ) {
            return false;
        }
        typdef = &typdef->def.named.typ->typdef;
    }
    return false;
}

// Writes to the record at the end of the chain, so definitions that resolve to that same record
// see the target too. Only the pointer is stored, so the target must stay alive as long as it may
// be read.
void typ_set_xref_typdef(typ_def_t *typdef, typ_def_t *target) {
    QMX_VOID_QUIET_IF_MISSING(!typdef || !target);
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    if (btyp != QMX_BT_INSTANCE_ID && btyp != QMX_BT_LEAFREF) {
        QMX_INTERNAL_ERROR();
        return;
    }
    // a setter without a status: when memory runs out the target stays unknown, as before any set
    if (typ_simple_t *sim = own_base_simple(typdef)) {
        sim->xrefdef = target;
    }
}

typ_def_t *typ_get_xref_typdef(typ_def_t *typdef) {
    QMX_RET_QUIET_IF_MISSING(!typdef, nullptr);
    const typ_simple_t *sim = base_simple(typdef);
    typ_def_t *target = sim ? sim->xrefdef : nullptr;
    // a leafref to a leafref stands for the final target's type
    for (uint32_t steps = 0; target && typ_get_basetype(target) == QMX_BT_LEAFREF && steps < TYP_MAX_CHAIN;
         ++steps) {
        sim = base_simple(target);
        target = sim ? sim->xrefdef : nullptr;
    }
    return target;
}

uint32_t typ_get_leafref_class(const typ_def_t *typdef) {
    if (!typdef || typ_get_basetype(typdef) != QMX_BT_LEAFREF) {
        return TYP_LEAFREF_CLASS_NONE;
    }
    const typ_simple_t *sim = base_simple(typdef);
    return sim ? sim->leafref_class : TYP_LEAFREF_CLASS_NONE;
}

// Marks the record at the end of the chain without checking its type; typ_get_leafref_class shows
// the mark for leafrefs only. When no record can be had, nothing is changed and nothing is
// returned to tell so.
void typ_tag_leafref_key(typ_def_t *typdef) {
    if (typ_simple_t *sim = typdef ? own_base_simple(typdef) : nullptr) {
        sim->leafref_class = TYP_LEAFREF_CLASS_KEY;
    }
}
