/*
 * Builds, resolves and frees the records that describe YANG types, and answers questions about
 * them by walking from a definition towards its base type. A named definition points to a typedef
 * template, whose embedded definition is the next step, and may own a second definition, newtyp,
 * with local restrictions. Readers loop over these steps under a common limit and take the nearest
 * answer. Simple definitions start on a read-only part shared per base type, so code that adds
 * restrictions calls typ_own_simple first. Cleaning frees owned parts and merely forgets templates
 * and ref targets.
 */
#include "typ.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "tk.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xml_util.h"
#include "xpath.h"

// The internal-error line must name the public accessor, not the helper that found the
// bad class, so helpers take the caller's name.
#define TYP_INTERNAL_IN(func) status_internal_report(__FILE__, (func), __LINE__)

namespace {

// A parser fault that tied a typedef to itself must not hang a reader: no real chain
// comes near this many steps.
constexpr uint32_t TYP_MAX_CHAIN = 4096;

// Returned by accessors that promise a text where there is none. It is static storage, so a caller
// must not free it.
const xmlChar EMPTY_STRING[] = {0};

static_assert(sizeof(typ_def_t) == 96, "every leaf owns one: keep the record small");
static_assert(sizeof(typ_simple_t) == 248, "restricted definitions own one: keep the record small");

// Only the typdef embedded in a template carries TYP_FL_USERDEF, so its template is found
// from it.
template <typename Def>
auto *template_of(Def *typdef) {
    using Typ = std::conditional_t<std::is_const_v<Def>, const typ_template_t, typ_template_t>;
    using Byte = std::conditional_t<std::is_const_v<Def>, const std::byte, std::byte>;
    // This is only valid for a definition that really sits inside a template. For a stand-alone
    // one the subtraction would give an address outside its allocation, which is why both callers
    // test TYP_FL_USERDEF first.
    return reinterpret_cast<Typ *>(reinterpret_cast<Byte *>(typdef) - offsetof(typ_template_t, typdef));
}

// Relies on the order of the enumerators: a class added after TYP_CL_REF would count as unknown
// until this bound is moved. TYP_CL_NONE is deliberately outside the range, so a definition whose
// class was not set yet is reported too.
bool class_known(typ_class_t tclass) {
    return tclass > TYP_CL_NONE && tclass <= TYP_CL_REF;
}

// One step up the chain: a named definition to its typedef's definition, a ref to its
// target; nothing for the classes that end a walk (or a named one without template).
const typ_def_t *chain_next(const typ_def_t *typdef) {
    // Only the typedef link is followed. The local restrictions in newtyp lie beside the chain, so
    // a walker that cares for them has to look at them itself before stepping on.
    switch (typdef->tclass) {
        case TYP_CL_NAMED:
            return typdef->def.named.typ ? &typdef->def.named.typ->typdef : nullptr;
        case TYP_CL_REF:
            return typdef->def.ref.typdef;
        default:
            return nullptr;
    }
}

// First definition of the chain that ends it (base, simple or complex), none when the
// chain breaks first. A class none or unknown, or a chain too long, is reported against
// func and gives none.
const typ_def_t *chain_end(const typ_def_t *typdef, const char *func) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (!class_known(typdef->tclass)) {
            TYP_INTERNAL_IN(func);
            return nullptr;
        }
        if (typdef->tclass != TYP_CL_NAMED && typdef->tclass != TYP_CL_REF) {
            return typdef;
        }
        typdef = chain_next(typdef);
    }
    // The loop leaves typdef set only when the step limit ran out. A chain that merely broke, such
    // as a name not resolved yet, ended with null and gives none without a report.
    if (typdef) {
        TYP_INTERNAL_IN(func);
    }
    return nullptr;
}

// The template a named definition refers to; none for a definition of any other class.
const typ_template_t *named_template(const typ_def_t *typdef) {
    return typdef && typdef->tclass == TYP_CL_NAMED ? typdef->def.named.typ : nullptr;
}

// The template whose own definition is named gives its parent template.
const typ_template_t *parent_template(const typ_template_t *typ) {
    return typ ? named_template(&typ->typdef) : nullptr;
}

// The first non-empty text field along the template chain (the template itself first).
const xmlChar *template_text(const typ_template_t *typ, xmlChar *typ_template_t::*field) {
    // The test is on the pointer, so the nearest template that has the field wins, even with a
    // zero-length text. Steps go through named definitions only; a template defined by a ref or a
    // simple type is the last one asked. A looping chain ends in null without a report.
    for (uint32_t steps = 0; typ && steps < TYP_MAX_CHAIN; ++steps) {
        if (typ->*field) {
            return typ->*field;
        }
        typ = parent_template(typ);
    }
    return nullptr;
}

// Shared and owned parts both pass through here right after construction, so readers may call
// dlq_isEmpty on these queues without asking which kind of part they hold.
void init_simple_queues(typ_simple_t *sim) {
    dlq_createSQue(&sim->range.rangeQ);
    qmx_init_errinfo(&sim->range.range_errinfo);
    for (dlq_hdr_t *que : {&sim->idrefQ, &sim->valQ, &sim->unionQ, &sim->patternQ}) {
        dlq_createSQue(que);
    }
}

// The base type is the only record of what the queues hold, so it must still be the one in force
// when they were filled. That is why clean_simple resets btyp after this call.
void clean_valQ(typ_simple_t *sim) {
    switch (sim->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_ENUM:
            while (auto *enu = dlq_dequeRec<typ_enum_t>(&sim->valQ)) {
                typ_free_enum(enu);
            }
            break;
        // Union members are kept in unionQ, not valQ, and have their own record type and free
        // function.
        case QMX_BT_UNION:
            while (auto *un = dlq_dequeRec<typ_unionnode_t>(&sim->unionQ)) {
                typ_free_unionnode(un);
            }
            break;
        // Nothing is dequeued for this type; typ_clean_typdef afterwards unlinks whatever is still
        // in valQ without freeing it.
        case QMX_BT_SLIST:
            break;
        default:
            while (auto *sv = dlq_dequeRec<typ_sval_t>(&sim->valQ)) {
                typ_free_sval(sv);
            }
            break;
    }
}

void clean_simple(typ_simple_t *sim) {
    qmx_mem_free(sim->range.rangestr);
    sim->range.rangestr = nullptr;
    while (auto *idref = dlq_dequeRec<typ_idref_t>(&sim->idrefQ)) {
        typ_free_idref(idref);
    }
    // How a range bound is freed depends on the number type, which is derived from btyp. It has to
    // be read before btyp is reset below.
    const qmx_btype_t rtyp = typ_get_range_type(sim->btyp);
    while (auto *rv = dlq_dequeRec<typ_rangedef_t>(&sim->range.rangeQ)) {
        typ_free_rangedef(rv, rtyp);
    }
    qmx_clean_errinfo(&sim->range.range_errinfo);
    sim->range.tkerr = {};
    while (auto *pat = dlq_dequeRec<typ_pattern_t>(&sim->patternQ)) {
        typ_free_pattern(pat);
    }
    clean_valQ(sim);
    xpath_free_pcb(sim->xleafref);
    sim->xleafref = nullptr;
    sim->btyp = QMX_BT_NONE;
    sim->strrest = TYP_STRREST_NONE;
    // The list's member type is only referenced: the pointer is dropped and its target is not
    // freed.
    sim->listtyp = nullptr;
}

// The base type number is the index into the table, so one extra entry is needed for the last type
// to have a slot of its own.
constexpr size_t SHARED_SIMPLE_COUNT = QMX_LAST_DATATYPE + 1;

// Most definitions restrict nothing, so they read one all-default simple part per base type
// instead of holding their own. The parts sit on pages made read-only once filled: a write
// that bypassed typ_own_simple faults at once instead of changing every such definition.
typ_simple_t *make_shared_simples() {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the table up to whole pages, as protection works on pages. With 4096-byte pages a
    // table of 5000 bytes gives (5000 + 4095) / 4096 = 2 pages, so 8192 bytes.
    const size_t bytes = (sizeof(typ_simple_t) * SHARED_SIMPLE_COUNT + page - 1) / page * page;
    void *mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Serves when the mapping fails, so that callers never have to handle a missing table.
    static typ_simple_t fallback[SHARED_SIMPLE_COUNT];
    auto *table = mem == MAP_FAILED ? fallback : static_cast<typ_simple_t *>(mem);
    for (size_t i = 0; i < SHARED_SIMPLE_COUNT; ++i) {
        // Constructs each part in place, since the mapping is raw memory that holds no objects
        // yet. Filling has to finish before the pages are made read-only below.
        typ_simple_t *sim = new (&table[i]) typ_simple_t{};
        sim->btyp = static_cast<qmx_btype_t>(i);
        init_simple_queues(sim);
    }
    // The fallback array is left writable: it may share pages with other static data, and
    // protecting those would make unrelated variables fault on write.
    if (mem != MAP_FAILED) {
        mprotect(mem, bytes, PROT_READ);
    }
    return table;
}

typ_simple_t *shared_simples() {
    // A function-local static is initialised once, even when several threads arrive together. The
    // table is built on first use and nothing here releases it, so pointers into it stay valid for
    // the life of the process.
    static typ_simple_t *const table = make_shared_simples();
    return table;
}

typ_simple_t *shared_simple(qmx_btype_t btyp) {
    // A number beyond the table reads the entry of QMX_BT_NONE instead of memory past the end.
    return &shared_simples()[btyp < SHARED_SIMPLE_COUNT ? btyp : QMX_BT_NONE];
}

bool is_shared_simple(const typ_simple_t *sim) {
    const typ_simple_t *table = shared_simples();
    // Owned parts come from the heap, and comparing pointers to unrelated objects with the
    // built-in operators has no specified result. std::less and std::less_equal guarantee a total
    // order. The range is half open: the address just past the last entry is not shared.
    return std::less_equal<const typ_simple_t *>{}(table, sim) &&
           std::less<const typ_simple_t *>{}(sim, table + SHARED_SIMPLE_COUNT);
}

}  // namespace

// The pointer is not const, but it leads to the protected table. It is meant for reading and for
// storing in a definition; changes go through typ_own_simple.
typ_simple_t *typ_shared_simple(qmx_btype_t btyp) {
    return shared_simple(btyp);
}

bool typ_simple_is_shared(const typ_def_t *typdef) {
    return typdef && (typdef->tclass == TYP_CL_SIMPLE || typdef->tclass == TYP_CL_BASE) &&
           is_shared_simple(typdef->def.simple);
}

// Gives the definition a part it may write to, copying on the first call. A definition of class
// TYP_CL_BASE is refused, so it stays on a shared part. On failure the result is null and the
// definition still reads its former part.
typ_simple_t *typ_own_simple(typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef || typdef->tclass != TYP_CL_SIMPLE || !typdef->def.simple, nullptr);
    typ_simple_t *cur = typdef->def.simple;
    if (!is_shared_simple(cur)) {
        // A part already owned comes back as it is, so repeated calls keep the restrictions added
        // so far.
        return cur;
    }
    auto *own = static_cast<typ_simple_t *>(qmx_mem_alloc(sizeof(typ_simple_t)));
    if (!own) {
        return nullptr;
    }
    *own = typ_simple_t{};
    // The base type is all that needs carrying over, because the shared part has defaults
    // everywhere else. The queues are set up afresh rather than copied from the shared heads.
    own->btyp = cur->btyp;
    init_simple_queues(own);
    // The former part is replaced without being freed, as it belongs to the shared table.
    typdef->def.simple = own;
    return own;
}

void typ_set_simple_btyp(typ_def_t *typdef, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(!typdef || (typdef->tclass != TYP_CL_SIMPLE && typdef->tclass != TYP_CL_BASE));
    if (typdef->def.simple && !is_shared_simple(typdef->def.simple)) {
        // An owned part keeps its queues and restrictions. Since clean_valQ later chooses the free
        // function by btyp, the new type must suit the records already queued.
        typdef->def.simple->btyp = btyp;
    } else {
        // switching shared parts costs nothing and keeps the definition unrestricted
        typdef->def.simple = shared_simple(btyp);
    }
}

// ---- construction and clean-up ----

typ_template_t *typ_new_template(void) {
    // The zeroed memory matters: typ_init_typdef reads the flags before it overwrites the record,
    // and refuses a definition marked TYP_FL_NAMED_ONLY.
    auto *typ = static_cast<typ_template_t *>(qmx_mem_zalloc(sizeof(typ_template_t)));
    if (!typ) {
        return nullptr;
    }
    typ->status = QMX_STATUS_CURRENT;
    typ_init_typdef(&typ->typdef);
    return typ;
}

void typ_free_template(typ_template_t *typ) {
    QMX_VOID_QUIET_IF_MISSING(!typ);
    // Must come before the free of userdef. When the definition is flagged, typ_drop_userdef frees
    // that record and sets the template's pointer to null, so the next statement cannot free it a
    // second time.
    typ_clean_typdef(&typ->typdef);
    qmx_mem_free(typ->userdef);
    for (xmlChar *str : {typ->name, typ->descr, typ->ref, typ->defval, typ->units}) {
        qmx_mem_free(str);
    }
    qmx_free_stmt_extra(&typ->extra);
    qmx_mem_free(typ);
}

const dlq_hdr_t *typ_template_appinfoQ(const typ_template_t *typ) {
    // A missing template is answered by asking the accessor with null, so the caller gets whatever
    // queue that gives for no extra record.
    QMX_RET_IF_MISSING(!typ, qmx_stmt_extra_appinfoQ(nullptr));
    return qmx_stmt_extra_appinfoQ(typ->extra);
}

const dlq_hdr_t *typ_template_iffeatureQ(const typ_template_t *typ) {
    QMX_RET_IF_MISSING(!typ, qmx_stmt_extra_iffeatureQ(nullptr));
    return qmx_stmt_extra_iffeatureQ(typ->extra);
}

void typ_clean_typeQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    // A template leaves the queue before it is freed, so the queue never links to freed memory.
    // The head itself stays with the caller, empty and ready for use.
    while (auto *typ = dlq_dequeRec<typ_template_t>(que)) {
        typ_free_template(typ);
    }
}

typ_def_t *typ_new_typdef(void) {
    auto *typdef = static_cast<typ_def_t *>(qmx_mem_zalloc(sizeof(typ_def_t)));
    if (typdef) {
        typ_init_typdef(typdef);
    }
    return typdef;
}

// Overwrites the record without freeing anything, so a definition in use goes through
// typ_clean_typdef first. A definition marked by typ_trim_named is refused, because its allocation
// may end after the named part and a full-size write would run past it.
void typ_init_typdef(typ_def_t *typdef) {
    QMX_VOID_IF_MISSING(!typdef || (typdef->flags & TYP_FL_NAMED_ONLY));
    *typdef = typ_def_t{};
    // QMX_IQUAL_ONE doubles as "nothing stated": typ_get_iqualval_def looks further along the
    // chain when a named definition has it.
    typdef->iqual = QMX_IQUAL_ONE;
    dlq_createSQue(&typdef->appinfoQ);
}

// Replaces the simple pointer without freeing a part that was owned before. The definition starts
// on the shared part, so this call allocates nothing and cannot fail.
void typ_init_simple(typ_def_t *tdef, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(!tdef || (tdef->flags & TYP_FL_NAMED_ONLY));
    tdef->tclass = TYP_CL_SIMPLE;
    tdef->iqual = QMX_IQUAL_ONE;
    // Without this typ_get_mergetype would answer QMX_MERGE_LAST for a bits type, its default for
    // a simple definition with no merge type set.
    if (btyp == QMX_BT_BITS) {
        tdef->mergetype = QMX_MERGE_SORT;
    }
    tdef->def.simple = shared_simple(btyp);
}

// Clears newtyp without freeing it, so a definition that already has local restrictions must be
// cleaned first. The cached base type goes too, as it belonged to the former typedef.
void typ_init_named(typ_def_t *tdef) {
    QMX_VOID_QUIET_IF_MISSING(!tdef);
    tdef->tclass = TYP_CL_NAMED;
    tdef->def.named = typ_named_t{};
    tdef->named_btyp = QMX_BT_NONE;
}

void typ_set_named_template(typ_def_t *typdef, typ_template_t *imp) {
    QMX_VOID_QUIET_IF_MISSING(!typdef || !imp);
    if (typdef->tclass != TYP_CL_NAMED) {
        typdef->named_btyp = QMX_BT_NONE;  // a cache of another class's life means nothing
    }
    typdef->tclass = TYP_CL_NAMED;
    // Only the template pointer is set here, so a named definition keeps the local restrictions it
    // already holds in newtyp. The template is referenced, not owned, and has to outlive the
    // definition.
    typdef->def.named.typ = imp;
    // The definition takes over the line number recorded for the typedef it now refers to.
    typdef->linenum = imp->tkerr.linenum;
}

void typ_unset_named_template(typ_def_t *typdef) {
    // Local restrictions and the cached base type stay. After typ_get_basetype2 has filled the
    // cache, typ_get_basetype still answers from it although the link is gone.
    if (typdef && typdef->tclass == TYP_CL_NAMED) {
        typdef->def.named.typ = nullptr;
    }
}

void typ_set_template_simple(typ_template_t *typ, qmx_btype_t btyp) {
    QMX_VOID_QUIET_IF_MISSING(!typ);
    // Under another class def does not hold a simple part. With the pointer set to null,
    // typ_set_simple_btyp takes its shared branch instead of writing through it. The class is
    // changed before that call because it accepts only simple and base definitions.
    if (typ->typdef.tclass != TYP_CL_SIMPLE) {
        typ->typdef.def.simple = nullptr;
    }
    typ->typdef.tclass = TYP_CL_SIMPLE;
    typ_set_simple_btyp(&typ->typdef, btyp);
}

// Gives a named definition a fresh set of local restrictions. The new record is completed aside
// and swapped in last, so an allocation failure leaves the former restrictions in place.
status_t typ_make_new_named(typ_def_t *typdef, qmx_btype_t btyp) {
    if (!typdef || typdef->tclass != TYP_CL_NAMED) {
        return ERR_OPERATION_FAILED;
    }
    typ_def_t *newtyp = typ_new_typdef();
    if (!newtyp) {
        return ERR_INT_MALLOC_FAILED;
    }
    typ_init_simple(newtyp, btyp);
    if (btyp == QMX_BT_DECIMAL64) {
        // the digits come from the typedef; local restrictions may not change them
        typ_simple_t *sim = typ_own_simple(newtyp);
        if (!sim) {
            typ_free_typdef(newtyp);
            return ERR_INT_MALLOC_FAILED;
        }
        // The lookup follows the typedef chain and ignores newtyp, so it yields the typedef's own
        // digits. For a local range on a typedef with 2 fraction digits, the new part also gets 2.
        // Writing them is why this type needs an owned part at once.
        sim->digits = typ_get_fraction_digits(typdef);
    }
    // Any pointer a caller still holds to the former restrictions is invalid after this.
    typ_free_typdef(typdef->def.named.newtyp);
    typdef->def.named.newtyp = newtyp;
    return NO_ERR;
}

// Frees what the definition owns but not the record, which may be embedded in a template. The
// class is kept, so a simple definition can still be read afterwards.
void typ_clean_typdef(typ_def_t *typdef) {
    QMX_VOID_QUIET_IF_MISSING(!typdef);
    qmx_mem_free(typdef->prefix);
    qmx_mem_free(typdef->typenamestr);
    typdef->prefix = nullptr;
    typdef->typenamestr = nullptr;
    qmx_clean_appinfoQ(&typdef->appinfoQ);
    // Reaches into the enclosing template through the flag, so it has to run while that template
    // still exists. typ_free_template cleans the definition before freeing the template for this
    // reason.
    typ_drop_userdef(typdef);
    switch (typdef->tclass) {
        case TYP_CL_NONE:
        case TYP_CL_BASE:
        case TYP_CL_REF:
            break;
        case TYP_CL_SIMPLE:
            // Freeing a shared part would hand the allocator an address inside the common table,
            // so only an owned part is cleaned and freed.
            if (typdef->def.simple && !is_shared_simple(typdef->def.simple)) {
                clean_simple(typdef->def.simple);
                // records the part does not own leave its queue, so none points into freed memory
                while (dlq_deque(&typdef->def.simple->valQ)) {
                }
                qmx_mem_free(typdef->def.simple);
            }
            // a cleaned definition reads as one without a base type, as it always has
            typdef->def.simple = shared_simple(QMX_BT_NONE);
            break;
        case TYP_CL_NAMED:
            // The local restrictions are owned and freed through this same clean-up. The typedef's
            // template is merely forgotten, since other definitions may refer to it.
            typ_free_typdef(typdef->def.named.newtyp);
            typdef->def.named.newtyp = nullptr;
            typdef->def.named.typ = nullptr;
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

// Takes the address of the caller's pointer because the record may move to a smaller block. In
// that case the old block is freed, so the definition must be a separate allocation, not one
// embedded in a template, and no other pointer to it may remain in use.
status_t typ_trim_named(typ_def_t **typdef) {
    QMX_RET_IF_MISSING(!typdef || !*typdef, ERR_MISSING_PARAMETER);
    typ_def_t *old = *typdef;
    // A second call finds the flag and does nothing, so trimming may be repeated.
    if (old->tclass != TYP_CL_NAMED || (old->flags & TYP_FL_NAMED_ONLY)) {
        return NO_ERR;
    }
    constexpr size_t named_size = offsetof(typ_def_t, def) + sizeof(typ_named_t);
    // Settled at compile time from the layout. Even when nothing is cut off, the flag has its
    // effect: typ_init_typdef and typ_init_simple refuse the definition from then on.
    if constexpr (named_size >= sizeof(typ_def_t)) {
        // with the simple part behind a pointer no class part is larger: marking is enough
        old->flags |= TYP_FL_NAMED_ONLY;
        return NO_ERR;
    }
    auto *trimmed = static_cast<typ_def_t *>(qmx_mem_alloc(named_size));
    if (!trimmed) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(static_cast<void *>(trimmed), old, named_size);
    trimmed->flags |= TYP_FL_NAMED_ONLY;
    // The byte copy took over a queue head whose links belong to the old record. The new head is
    // therefore created afresh and the entries are moved across before the old block is freed.
    dlq_createSQue(&trimmed->appinfoQ);
    dlq_block_enque(&old->appinfoQ, &trimmed->appinfoQ);
    // Frees the block alone. typ_free_typdef would also free the prefix, the type name and the
    // local restrictions, which the copy now owns.
    qmx_mem_free(old);
    *typdef = trimmed;
    return NO_ERR;
}

// For separately allocated definitions only. The one inside a template is cleaned with
// typ_clean_typdef and goes away with the template.
void typ_free_typdef(typ_def_t *typdef) {
    QMX_VOID_QUIET_IF_MISSING(!typdef);
    typ_clean_typdef(typdef);
    qmx_mem_free(typdef);
}

// ---- chain walks ----

qmx_btype_t typ_get_basetype(const typ_def_t *typdef) {
    // For a leaf whose typedef is a uint8, the first step finds a named definition without a
    // cached type and moves to the typedef's definition; the second finds a simple one and returns
    // its btyp. A broken or looping chain gives QMX_BT_NONE.
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_NONE:
                return QMX_BT_NONE;
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
                return typdef->def.simple->btyp;
            case TYP_CL_NAMED:
                // The cache spares the rest of the walk. QMX_BT_NONE means nothing is cached; this
                // function only reads the cache, and typ_get_basetype2 fills it.
                if (typdef->named_btyp != QMX_BT_NONE) {
                    return typdef->named_btyp;
                }
                typdef = chain_next(typdef);
                break;
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return QMX_BT_NONE;
        }
    }
    return QMX_BT_NONE;
}

// Unlike typ_get_basetype this one writes, and not only to its argument: typedefs along the chain,
// which other definitions may refer to, are updated as well. A chain without an answer is left
// uncached, so it can still be resolved later.
qmx_btype_t typ_get_basetype2(typ_def_t *typdef) {
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    // every named definition on the way learns the answer, as resolving it step by step would
    for (uint32_t steps = 0; typdef && btyp != QMX_BT_NONE && steps < TYP_MAX_CHAIN; ++steps) {
        if (typdef->tclass == TYP_CL_NAMED) {
            // A definition that already knows its type ends the pass. In a chain A, B, C with B
            // cached, A is filled in and the walk stops at B.
            if (typdef->named_btyp != QMX_BT_NONE) {
                break;
            }
            typdef->named_btyp = btyp;
        } else if (typdef->tclass != TYP_CL_REF) {
            break;
        }
        typdef = const_cast<typ_def_t *>(chain_next(typdef));
    }
    return btyp;
}

const xmlChar *typ_get_name(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
                return to_xml(tk_get_btype_sym(typdef->def.simple->btyp));
            case TYP_CL_NAMED:
                // The nearest typedef's name is the answer, with no look at what that typedef is
                // built on. An unresolved name gives null, while a class this walk does not handle
                // gives the empty text, so callers have to expect both.
                return typdef->def.named.typ ? typdef->def.named.typ->name : nullptr;
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return EMPTY_STRING;
        }
    }
    return nullptr;
}

const xmlChar *typ_get_basetype_name(const typ_template_t *typ) {
    QMX_RET_QUIET_IF_MISSING(!typ, EMPTY_STRING);
    const qmx_btype_t btyp = typ_get_basetype(&typ->typdef);
    return btyp == QMX_BT_NONE ? EMPTY_STRING : to_xml(tk_get_btype_sym(btyp));
}

// Looks one step up only. A typedef built directly on a simple type has no parent template and
// gives the empty text, never null.
const xmlChar *typ_get_parent_typename(const typ_template_t *typ) {
    const typ_template_t *parent = parent_template(typ);
    return parent && parent->name ? parent->name : EMPTY_STRING;
}

typ_class_t typ_get_base_class(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_NONE:
                return TYP_CL_NONE;
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                return typdef->tclass;
            case TYP_CL_NAMED:
                // Returning the named class tells a caller that the chain stopped at an unresolved
                // name, as opposed to TYP_CL_NONE for a definition without a class.
                if (!typdef->def.named.typ) {
                    return TYP_CL_NAMED;
                }
                typdef = chain_next(typdef);
                break;
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return TYP_CL_NONE;
        }
    }
    return TYP_CL_NONE;
}

typ_def_t *typ_get_parent_typdef(typ_def_t *typdef) {
    // The const function does the work. Casting the result back is acceptable because the caller
    // came with a writable definition; the other pairs below follow the same pattern.
    return const_cast<typ_def_t *>(typ_get_cparent_typdef(typdef));
}

const typ_def_t *typ_get_cparent_typdef(const typ_def_t *typdef) {
    return typdef ? chain_next(typdef) : nullptr;
}

const typ_template_t *typ_get_parent_type(const typ_template_t *typ) {
    return parent_template(typ);
}

namespace {

// The definition that ends the walk up the chain: a base, simple or complex one, or the
// ref's target (not walked further); with stop_at_new, also a named definition that adds
// its own restrictions. A class none or unknown is reported against func.
const typ_def_t *walk_to_base(const typ_def_t *typdef, bool stop_at_new, const char *func) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                return typdef;
            case TYP_CL_NAMED:
                // The starting definition counts too. If a leaf names typedef A without
                // restrictions and A names B with a range, typ_get_next_typdef returns A's
                // definition, while typ_get_cbase_typdef goes on to the end of the chain. Called
                // on A's definition itself, the former returns that same definition.
                if (stop_at_new && typdef->def.named.newtyp) {
                    return typdef;
                }
                typdef = chain_next(typdef);
                break;
            case TYP_CL_REF:
                return typdef->def.ref.typdef;
            default:
                TYP_INTERNAL_IN(func);
                return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

typ_def_t *typ_get_base_typdef(typ_def_t *typdef) {
    return const_cast<typ_def_t *>(typ_get_cbase_typdef(typdef));
}

const typ_def_t *typ_get_cbase_typdef(const typ_def_t *typdef) {
    return walk_to_base(typdef, false, __func__);
}

typ_def_t *typ_get_next_typdef(typ_def_t *typdef) {
    return const_cast<typ_def_t *>(walk_to_base(typdef, true, __func__));
}

// The flag is tested first because it is the only sign that the definition lies inside a template;
// without it template_of must not be used.
typ_userdef_t *typ_get_userdef(const typ_def_t *typdef) {
    return typdef && (typdef->flags & TYP_FL_USERDEF) ? template_of(typdef)->userdef : nullptr;
}

void typ_drop_userdef(typ_def_t *typdef) {
    if (!typdef || !(typdef->flags & TYP_FL_USERDEF)) {
        return;
    }
    typ_template_t *typ = template_of(typdef);
    qmx_mem_free(typ->userdef);
    typ->userdef = nullptr;
    // The complement is computed as int, so it is cast back to the width of the flags. Clearing
    // the flag together with the pointer makes a second drop return at the first test.
    typdef->flags &= static_cast<uint8_t>(~TYP_FL_USERDEF);
}

typ_def_t *typ_get_userdef_typdef(typ_def_t *typdef) {
    return const_cast<typ_def_t *>(typ_get_cuserdef_typdef(typdef));
}

// Returns the definition that carries the record, not the record itself; typ_get_userdef then
// fetches it. The nearest one wins, so a typedef's own record hides that of its parent.
const typ_def_t *typ_get_cuserdef_typdef(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (typ_get_userdef(typdef)) {
            return typdef;
        }
        switch (typdef->tclass) {
            case TYP_CL_NAMED:
                typdef = chain_next(typdef);
                break;
            case TYP_CL_REF: {
                const typ_def_t *target = typdef->def.ref.typdef;
                // A ref is followed one step only: the target is asked, but not the typedefs
                // behind it.
                return typ_get_userdef(target) ? target : nullptr;
            }
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                return nullptr;
            default:
                QMX_INTERNAL_ERROR();
                return nullptr;
        }
    }
    return nullptr;
}

namespace {

bool simple_has_qual(const typ_simple_t &sim, typ_squal_t squal) {
    switch (squal) {
        case TYP_SQUAL_NONE:
            return true;
        case TYP_SQUAL_RANGE:
            // Only the range queue counts here. A string restricted by nothing but patterns does
            // not qualify.
            return !dlq_isEmpty(&sim.range.rangeQ);
        case TYP_SQUAL_VAL:
            return !dlq_isEmpty(&sim.valQ);
        case TYP_SQUAL_META:  // no type operation gives a definition metadata
        default:
            // TYP_SQUAL_APPINFO would end here as well. That queue belongs to the definition
            // rather than its simple part, so both callers test it before coming here.
            return false;
    }
}

// A named definition answers for its local restrictions (and, for appinfo, its own queue).
bool named_has_qual(const typ_def_t *typdef, typ_squal_t squal) {
    if (squal == TYP_SQUAL_APPINFO) {
        return !dlq_isEmpty(&typdef->appinfoQ);
    }
    const typ_def_t *newtyp = typdef->def.named.newtyp;
    // TYP_SQUAL_NONE is answered with false on purpose: the walk then passes over named
    // definitions and ends at the simple or base one.
    return squal != TYP_SQUAL_NONE && newtyp && newtyp->tclass == TYP_CL_SIMPLE &&
           simple_has_qual(*newtyp->def.simple, squal);
}

}  // namespace

typ_def_t *typ_get_qual_typdef(typ_def_t *typdef, typ_squal_t squal) {
    return const_cast<typ_def_t *>(typ_get_cqual_typdef(typdef, squal));
}

const typ_def_t *typ_get_cqual_typdef(const typ_def_t *typdef, typ_squal_t squal) {
    // Relies on TYP_SQUAL_APPINFO being the last enumerator; one added after it is refused here
    // until the bound is changed.
    if (squal > TYP_SQUAL_APPINFO) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_SIMPLE:
                // A simple definition ends the chain, so when it lacks the wanted restriction
                // there is nowhere further to look.
                if (squal == TYP_SQUAL_APPINFO ? !dlq_isEmpty(&typdef->appinfoQ)
                                               : simple_has_qual(*typdef->def.simple, squal)) {
                    return typdef;
                }
                return nullptr;
            case TYP_CL_BASE:
                return squal == TYP_SQUAL_NONE ? typdef : nullptr;
            case TYP_CL_NAMED:
                // The result is the named definition, not its newtyp. For a leaf without
                // restrictions whose typedef narrows a range, the typedef's definition is
                // returned, and typ_get_cnew_named gives the part with the range.
                if (named_has_qual(typdef, squal)) {
                    return typdef;
                }
                typdef = chain_next(typdef);
                break;
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return nullptr;
        }
    }
    return nullptr;
}

qmx_iqual_t typ_get_iqualval(const typ_template_t *typ) {
    return typ ? typ_get_iqualval_def(&typ->typdef) : QMX_IQUAL_NONE;
}

qmx_iqual_t typ_get_iqualval_def(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_NAMED:
                if (typdef->iqual != QMX_IQUAL_ONE) {
                    return typdef->iqual;
                }
                typdef = chain_next(typdef);
                break;
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                // A list that states no qualifier reads as zero or more, since the stored
                // QMX_IQUAL_ONE is only the initial value. A list with a different qualifier keeps
                // it.
                if (typdef->tclass != TYP_CL_COMPLEX && typdef->def.simple->btyp == QMX_BT_LIST &&
                    typdef->iqual == QMX_IQUAL_ONE) {
                    return QMX_IQUAL_ZMORE;
                }
                return typdef->iqual;
            case TYP_CL_REF:
                // one step only: the target's own qualifier, not its chain
                if (typdef->iqual != QMX_IQUAL_ONE || !typdef->def.ref.typdef) {
                    return typdef->iqual;
                }
                // A ref with the default QMX_IQUAL_ONE to a target with QMX_IQUAL_ZMORE thus
                // answers QMX_IQUAL_ZMORE.
                return typdef->def.ref.typdef->iqual;
            default:
                QMX_INTERNAL_ERROR();
                return QMX_IQUAL_NONE;
        }
    }
    return QMX_IQUAL_NONE;
}

namespace {

// First non-zero value of a field along the chain; the ends of the chain give 0. The field
// is read through field(), as the small members are bit-fields.
template <typename T>
T chain_first_set(const typ_def_t *typdef, T (*field)(const typ_def_t *), const char *func) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (!class_known(typdef->tclass)) {
            TYP_INTERNAL_IN(func);
            return T{};
        }
        // The zero value of the type means "not set", so the definition nearest the start that
        // states a value overrides those behind it. The local restrictions in newtyp are not
        // consulted.
        if (field(typdef) != T{}) {
            return field(typdef);
        }
        typdef = chain_next(typdef);
    }
    return T{};
}

}  // namespace

qmx_access_t typ_get_maxaccess(const typ_def_t *typdef) {
    // The template argument has to be written out: T cannot be deduced from a lambda, but once it
    // is fixed the captureless lambda converts to the plain function pointer.
    return chain_first_set<qmx_access_t>(
        typdef, [](const typ_def_t *t) { return t->maxaccess; }, __func__);
}

qmx_data_class_t typ_get_dataclass(const typ_def_t *typdef) {
    return chain_first_set<qmx_data_class_t>(
        typdef, [](const typ_def_t *t) { return t->dataclass; }, __func__);
}

qmx_merge_t typ_get_mergetype(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_BASE:
                return QMX_MERGE_LAST;
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                // An end of the chain that states nothing means QMX_MERGE_LAST. QMX_MERGE_NONE is
                // left for chains that break or hold a class without an answer.
                return typdef->mergetype != QMX_MERGE_NONE ? typdef->mergetype : QMX_MERGE_LAST;
            case TYP_CL_NAMED: {
                const typ_def_t *newtyp = typdef->def.named.newtyp;
                // Local restrictions are asked before the typedef. For a bits type
                // typ_make_new_named builds them with typ_init_simple, which sets QMX_MERGE_SORT,
                // so that value is found here without a further step.
                if (newtyp && newtyp->mergetype != QMX_MERGE_NONE) {
                    return newtyp->mergetype;
                }
                typdef = chain_next(typdef);
                break;
            }
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return QMX_MERGE_NONE;
        }
    }
    return QMX_MERGE_NONE;
}

uint32_t typ_get_maxrows(const typ_def_t *typdef) {
    // no type limits its rows; the walk still reports a broken chain
    (void)chain_end(typdef, __func__);
    return 0;
}

// A typedef's own default hides those of its parents. If it has none and its parent has "5", the
// answer is "5". The text still belongs to the template and must not be freed by the caller.
const xmlChar *typ_get_default(const typ_template_t *typ) {
    return template_text(typ, &typ_template_t::defval);
}

// The search starts at the typedef the definition names. A definition of any other class has no
// typedef to ask and gives null.
const xmlChar *typ_get_defval(const typ_def_t *typdef) {
    return template_text(named_template(typdef), &typ_template_t::defval);
}

const xmlChar *typ_get_units(const typ_template_t *typ) {
    return template_text(typ, &typ_template_t::units);
}

const xmlChar *typ_get_units_from_typdef(const typ_def_t *typdef) {
    return template_text(named_template(typdef), &typ_template_t::units);
}

const xmlChar *typ_get_yang_typename(const typ_def_t *typdef) {
    QMX_RET_IF_MISSING(!typdef, nullptr);
    return typdef->yang_typename;
}

typ_def_t *typ_get_new_named(typ_def_t *typdef) {
    return const_cast<typ_def_t *>(typ_get_cnew_named(typdef));
}

const typ_def_t *typ_get_cnew_named(const typ_def_t *typdef) {
    return typdef && typdef->tclass == TYP_CL_NAMED ? typdef->def.named.newtyp : nullptr;
}

// Differs from typ_get_name for types used directly: a definition that is not named gives null
// here, not the keyword of its base type.
const xmlChar *typ_get_named_typename(const typ_def_t *typdef) {
    const typ_template_t *typ = named_template(typdef);
    return typ ? typ->name : nullptr;
}

const xmlChar *typ_get_named_type_modname(const typ_def_t *typdef) {
    const typ_template_t *typ = named_template(typdef);
    // The module is taken from the position stored with the typedef, so this is where the typedef
    // was defined, not where it is used.
    const qmx_module_t *mod = typ ? typ->tkerr.mod : nullptr;
    return mod ? mod->name : nullptr;
}

uint32_t typ_get_named_type_linenum(const typ_def_t *typdef) {
    return typ_get_typ_linenum(named_template(typdef));
}

uint32_t typ_get_typ_linenum(const typ_template_t *typ) {
    return typ ? typ->tkerr.linenum : 0;
}

// Reports the typedef's own setting only. typ_get_maxaccess is the one that looks through the
// chain for an inherited value.
qmx_access_t typ_get_typ_maxaccess(const typ_template_t *typ) {
    return typ ? typ->typdef.maxaccess : QMX_ACCESS_NONE;
}

boolean typ_ok(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        switch (typdef->tclass) {
            case TYP_CL_BASE:
            case TYP_CL_SIMPLE:
            case TYP_CL_COMPLEX:
                return true;
            case TYP_CL_NAMED: {
                const typ_template_t *typ = typdef->def.named.typ;
                // A stored error in any typedef on the way spoils the whole chain, because the
                // types built on it depend on it. A name not resolved yet counts as not ok as
                // well. Errors inside newtyp are not looked at.
                if (!typ || typ->res != NO_ERR) {
                    return false;
                }
                typdef = &typ->typdef;
                break;
            }
            case TYP_CL_REF:
                typdef = chain_next(typdef);
                break;
            default:
                QMX_INTERNAL_ERROR();
                return false;
        }
    }
    // Reached for a null definition, a ref without target or a chain that loops, none of which is
    // usable.
    return false;
}

namespace {

bool simple_has_subclauses(const typ_simple_t &sim) {
    switch (sim.btyp) {
        // These types are taken to have substatements whatever their queues hold. In YANG, for
        // instance, a decimal64 needs its fraction-digits and a leafref its path.
        case QMX_BT_BITS:
        case QMX_BT_ENUM:
        case QMX_BT_DECIMAL64:
        case QMX_BT_UNION:
        case QMX_BT_LEAFREF:
        case QMX_BT_IDREF:
        case QMX_BT_SLIST:
            return true;
        case QMX_BT_STRING:
        case QMX_BT_BINARY:
            return !dlq_isEmpty(&sim.range.rangeQ) || !dlq_isEmpty(&sim.patternQ) || !dlq_isEmpty(&sim.valQ);
        default:
            // A number has something to print below it only when a range is set; the remaining
            // types, such as boolean, have nothing.
            return qmx_btype_is_numeric(sim.btyp) && !dlq_isEmpty(&sim.range.rangeQ);
    }
}

}  // namespace

boolean typ_has_subclauses(const typ_def_t *typdef) {
    QMX_RET_QUIET_IF_MISSING(!typdef, false);
    // Extension usages are written as substatements of the type, so one is enough whatever the
    // class.
    if (!dlq_isEmpty(&typdef->appinfoQ)) {
        return true;
    }
    switch (typdef->tclass) {
        case TYP_CL_SIMPLE:
            return simple_has_subclauses(*typdef->def.simple);
        case TYP_CL_COMPLEX:
            return true;
        case TYP_CL_NAMED:
            // The mere presence of newtyp decides, without looking at what it contains.
            return typdef->def.named.newtyp != nullptr;
        case TYP_CL_BASE:
        case TYP_CL_REF:
            return false;
        default:
            QMX_INTERNAL_ERROR();
            return false;
    }
}

// ---- extension usages on a type ----

namespace {

constexpr const char *LIBRARY_PREFIX = "qmx";

// Usage of the library's extension NAME on one definition; most definitions carry none.
bool has_library_ext(const typ_def_t *typdef, const char *name) {
    // The emptiness test comes first so that the search by prefix and name is only paid for by
    // definitions that carry extensions.
    return !dlq_isEmpty(&typdef->appinfoQ) &&
           qmx_find_const_appinfo(&typdef->appinfoQ, to_xml(LIBRARY_PREFIX), to_xml(name));
}

// Usage of the library's extension NAME on a definition of the chain, or on the local
// restrictions of a named definition along it.
bool chain_has_library_ext(const typ_def_t *typdef, const char *name) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (has_library_ext(typdef, name)) {
            return true;
        }
        // chain_next goes to the typedef and passes newtyp by, so an extension written with the
        // local restrictions would be missed without this separate look.
        const typ_def_t *local = typdef->tclass == TYP_CL_NAMED ? typdef->def.named.newtyp : nullptr;
        if (local && has_library_ext(local, name)) {
            return true;
        }
        typdef = chain_next(typdef);
    }
    return false;
}

// Whether any definition of the chain, or the local restrictions of a named one, carries an
// extension usage at all: the common string has none, and is then looked at no further.
bool chain_has_appinfo(const typ_def_t *typdef) {
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (!dlq_isEmpty(&typdef->appinfoQ)) {
            return true;
        }
        const typ_def_t *local = typdef->tclass == TYP_CL_NAMED ? typdef->def.named.newtyp : nullptr;
        if (local && !dlq_isEmpty(&local->appinfoQ)) {
            return true;
        }
        typdef = chain_next(typdef);
    }
    return false;
}

// The named chain passes through typedef NAME (of module MODNAME when one is given).
bool chain_reaches_typedef(const typ_def_t *typdef, const char *name, const char *modname) {
    // The walk ends at the first definition that is not named, so unlike the extension searches
    // above it does not pass through a ref.
    for (uint32_t steps = 0; typdef && typdef->tclass == TYP_CL_NAMED && steps < TYP_MAX_CHAIN; ++steps) {
        const typ_template_t *typ = typdef->def.named.typ;
        if (!typ) {
            return false;
        }
        if (!xml_strcmp(typ->name, to_xml(name))) {
            const qmx_module_t *mod = typ->tkerr.mod;
            // A matching name in another module does not end the search. A private typedef
            // "xpath1.0" built on the one in ietf-yang-types fails here on the first step and
            // succeeds on the next.
            if (!modname || (mod && !xml_strcmp(mod->name, to_xml(modname)))) {
                return true;
            }
        }
        typdef = &typ->typdef;
    }
    return false;
}

}  // namespace

qmx_appinfo_t *typ_find_appinfo(typ_def_t *typdef, const xmlChar *prefix, const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    for (uint32_t steps = 0; typdef && steps < TYP_MAX_CHAIN; ++steps) {
        if (qmx_appinfo_t *appinfo = qmx_find_appinfo(&typdef->appinfoQ, prefix, name)) {
            return appinfo;
        }
        // Only typedef names are followed. A ref ends the search, and extensions stored with local
        // restrictions in newtyp are not found here.
        if (typdef->tclass != TYP_CL_NAMED || !typdef->def.named.typ) {
            return nullptr;
        }
        typdef = &typdef->def.named.typ->typdef;
    }
    return nullptr;
}

qmx_appinfo_t *typ_find_appinfo_con(typ_def_t *typdef, const xmlChar *prefix, const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    // Asks this one definition only, where typ_find_appinfo goes on through the typedefs.
    return typdef ? qmx_find_appinfo(&typdef->appinfoQ, prefix, name) : nullptr;
}

boolean typ_is_xpath_string(const typ_def_t *typdef) {
    QMX_RET_QUIET_IF_MISSING(!typdef, false);
    // Three independent signs are accepted, the cheapest first: the instance-identifier base type,
    // the library's extension anywhere on the chain, or descent from the standard typedef. The
    // module is checked for the last one because other modules may use the same typedef name.
    return typ_get_basetype(typdef) == QMX_BT_INSTANCE_ID || chain_has_library_ext(typdef, "xpath") ||
           chain_reaches_typedef(typdef, "xpath1.0", "ietf-yang-types");
}

boolean typ_is_qname_string(const typ_def_t *typdef) {
    return typdef && chain_has_library_ext(typdef, "qname");
}

boolean typ_is_schema_instance_string(const typ_def_t *typdef) {
    // The base type is a condition here, not a sign: neither the extension nor the typedef name
    // has any effect on a type that is not a string.
    if (!typdef || typ_get_basetype(typdef) != QMX_BT_STRING) {
        return false;
    }
    return chain_has_library_ext(typdef, "schema-instance") ||
           chain_reaches_typedef(typdef, "schema-instance-identifier", nullptr);
}

namespace {

// Whether the typedef's name may be NAME: a first letter that differs settles it without a call.
bool typedef_named(const typ_template_t *typ, const char *name) {
    // A template without a name is not settled by the letter and is left to xml_strcmp. Both sides
    // of the test are needed, since equal first letters do not prove equal names.
    return (!typ->name || typ->name[0] == static_cast<xmlChar>(name[0])) &&
           !xml_strcmp(typ->name, to_xml(name));
}

// The class the typedefs of the named chain give, in one walk: a schema instance identifier
// (only where the base type is a string) wins over an XPath string wherever either lies.
typ_string_class_t chain_typedef_class(const typ_def_t *typdef, bool string_base) {
    bool xpath = false;
    for (uint32_t steps = 0; typdef && typdef->tclass == TYP_CL_NAMED && steps < TYP_MAX_CHAIN; ++steps) {
        const typ_template_t *typ = typdef->def.named.typ;
        // Leaves the loop instead of returning, so an XPath typedef seen before the break still
        // counts.
        if (!typ) {
            break;
        }
        if (string_base && typedef_named(typ, "schema-instance-identifier")) {
            return TYP_STRING_SCHEMA_INSTANCE;
        }
        // A match is only remembered, not returned, because a schema instance identifier further
        // up would still win. Once it is found the comparison is skipped for the remaining
        // typedefs.
        if (!xpath && typedef_named(typ, "xpath1.0")) {
            const qmx_module_t *mod = typ->tkerr.mod;
            xpath = mod && !xml_strcmp(mod->name, to_xml("ietf-yang-types"));
        }
        typdef = &typ->typdef;
    }
    return xpath ? TYP_STRING_XPATH : TYP_STRING_PLAIN;
}

}  // namespace

// Gives in one call what typ_is_schema_instance_string and typ_is_xpath_string would give when
// asked in that order. A change to the signs those two accept has to be made here as well.
typ_string_class_t typ_get_string_class(const typ_def_t *typdef) {
    QMX_RET_QUIET_IF_MISSING(!typdef, TYP_STRING_PLAIN);
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    if (btyp == QMX_BT_INSTANCE_ID) {
        return TYP_STRING_XPATH;
    }
    // one look at the chain decides for the string without extensions or typedefs
    const bool exts = chain_has_appinfo(typdef);
    // Skipping the typedef walk loses nothing, because chain_typedef_class does not enter a chain
    // whose first definition is not named, which includes a ref.
    if (!exts && typdef->tclass != TYP_CL_NAMED) {
        return TYP_STRING_PLAIN;
    }
    const bool string_base = btyp == QMX_BT_STRING;
    if (string_base && exts && chain_has_library_ext(typdef, "schema-instance")) {
        return TYP_STRING_SCHEMA_INSTANCE;
    }
    const typ_string_class_t named = chain_typedef_class(typdef, string_base);
    // A schema instance typedef beats the XPath extension. A string marked with the extension
    // "xpath" but derived from schema-instance-identifier is therefore TYP_STRING_SCHEMA_INSTANCE,
    // and the extension search is not even run.
    if (named == TYP_STRING_SCHEMA_INSTANCE || (exts && chain_has_library_ext(typdef, "xpath"))) {
        return named == TYP_STRING_SCHEMA_INSTANCE ? named : TYP_STRING_XPATH;
    }
    return named;
}

// ---- fraction digits ----

uint8_t typ_get_fraction_digits(const typ_def_t *typdef) {
    // Zero means the type has no fraction digits; it cannot be mistaken for a setting, as
    // typ_set_fraction_digits refuses 0.
    if (!typdef || typ_get_basetype(typdef) != QMX_BT_DECIMAL64) {
        return 0;
    }
    const typ_def_t *base = typ_get_cbase_typdef(typdef);
    if (!base || base->tclass == TYP_CL_COMPLEX) {
        return 0;
    }
    return base->def.simple->digits;
}

status_t typ_set_fraction_digits(typ_def_t *typdef, uint8_t digits) {
    if (!typdef || typdef->tclass != TYP_CL_SIMPLE) {
        return ERR_OPERATION_FAILED;
    }
    // The value is checked before typ_own_simple, so a refused one does not cost the definition
    // its shared part.
    if (digits < 1 || digits > QMX_DEC64_MAX_DIGITS) {
        return ERR_INVALID_VALUE;
    }
    // The digits are stored in the simple part. Writing them to the shared one would fault on the
    // read-only page, or change every unrestricted decimal64 if the fallback table is in use.
    typ_simple_t *sim = typ_own_simple(typdef);
    if (!sim) {
        return ERR_INT_MALLOC_FAILED;
    }
    sim->digits = digits;
    return NO_ERR;
}
