/*
 * Decides whether identity names, binary lengths and numbers fit a type definition, and replaces
 * the content of binary and string values. An identity text is split at its first colon, looked up
 * in one module or in a module list, and then tested against the bases of the type by walking up
 * the base links. When a mount root is given, the lookup uses its modules instead of the loaded
 * ones. Binary input is decoded when it is base64, its byte length is checked as an unsigned
 * 32-bit number against the range of the type or of a union member, and only then is a copy stored
 * in the value. A per-thread flag, shared by the identity checks, tells whether obsolete
 * identities are accepted.
 */
#include "val_check.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <string>
#include <unordered_set>
#include <vector>

#include "b64.h"
#include "iff_eval.h"
#include "log.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "sm.h"
#include "typ_enum.h"
#include "typ_range.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// A resolved base is compared by pointer. An unresolved one is compared by name, and a module name
// missing on either side counts as a match, so a base known only as "x" matches an identity "x" of
// any module.
bool same_identity(const qmx_identity_t *identity, const typ_idref_t *base) {
    if (base->base) {
        return base->base == identity;
    }
    return !xml_strcmp(identity->name, base->basename) &&
           (!base->modname || !identity->modname || !xml_strcmp(identity->modname, base->modname));
}

// Steps the walk up a chain of single bases takes before it leaves the question to the walk
// that marks what it met.
constexpr uint32_t SINGLE_CHAIN_STEPS = 32;

// Up the chain while every identity on it has one base: 1 when the base is met, 0 when the
// chain ends without it, -1 when an identity has several bases or the chain is longer than
// SINGLE_CHAIN_STEPS (a ring is among those), which the full walk answers. Most values name
// an identity a step or two below the type's base, which needs no bookkeeping.
int single_chain_derives(const qmx_identity_t *identity, const typ_idref_t *base) {
    // The starting identity itself is never compared with the base, so callers test for equality
    // first. For A with base B and B with base C, testing against C returns 1 in the second step.
    const qmx_identity_t *cur = identity;
    for (uint32_t step = 0; step < SINGLE_CHAIN_STEPS; ++step) {
        const auto *first = dlq_firstRec<qmx_identity_base_t>(&cur->baseQ);
        if (!first) {
            return 0;
        }
        // A second base would need a branching walk, and an unresolved one cannot be followed.
        // Neither proves a failure, so the answer is left open instead of 0.
        if (dlq_nextRec(first) || !first->identity) {
            return -1;
        }
        cur = first->identity;
        // A ring that leads straight back to the start is caught here. A ring further up runs
        // until the step limit.
        if (cur == identity) {
            return -1;
        }
        if (same_identity(cur, base)) {
            return 1;
        }
    }
    return -1;
}

// Whether the identity derives from the base through its bases, however many steps up.
// Derivations come from module text, possibly a device's: the walk keeps its own stack and
// meets each identity above the value once, so neither a deep chain nor a stack of diamonds
// (twice the paths per level) costs more than those identities. The containers draw from one
// arena that starts on the stack: a usual derivation allocates nothing.
bool derives_from(const qmx_identity_t *identity, const typ_idref_t *base) {
    if (const int quick = single_chain_derives(identity, base); quick >= 0) {
        return quick == 1;
    }
    // The buffer, the arena and the containers must keep this order of declaration: destruction
    // runs in reverse, and the containers hand their memory back to the arena, which may still use
    // the buffer.
    std::array<std::byte, 1024> initial;
    std::pmr::monotonic_buffer_resource arena(initial.data(), initial.size());
    std::pmr::unordered_set<const qmx_identity_t *> seen(&arena);
    std::pmr::vector<const qmx_identity_t *> todo(&arena);
    // The value's own identity is marked first, so a ring that comes back to it ends there instead
    // of starting the walk again.
    seen.insert(identity);
    todo.push_back(identity);
    while (!todo.empty()) {
        const qmx_identity_t *cur = todo.back();
        todo.pop_back();
        for (auto *b = dlq_firstRec<qmx_identity_base_t>(&cur->baseQ); b; b = dlq_nextRec(b)) {
            const qmx_identity_t *up = b->identity;
            // Identities are marked when they are queued, not when they are taken off. If B and C
            // both have base D, D is pushed by whichever is handled first and skipped by the
            // other.
            if (!up || !seen.insert(up).second) {
                continue;
            }
            if (same_identity(up, base)) {
                return true;
            }
            todo.push_back(up);
        }
    }
    return false;
}

// The modules identities are searched in: those of a mount root, or the loaded ones.
qmx_module_t *first_module(sm_rootcb_t *rootcb) {
    // With a null rootcb the global module list is walked. The three helpers must choose by the
    // same rootcb, or a walk would begin in one list and go on in another.
    return rootcb ? dlq_firstRec<qmx_module_t>(&rootcb->modQ) : qmx_get_first_module();
}
qmx_module_t *next_module(sm_rootcb_t *rootcb, qmx_module_t *mod) {
    return rootcb ? dlq_nextRec(mod) : qmx_get_next_module(mod);
}
qmx_module_t *find_module(sm_rootcb_t *rootcb, const xmlChar *name, const xmlChar *revision) {
    return rootcb ? qmx_find_module_que(&rootcb->modQ, name, revision) : qmx_find_module(name, revision);
}

// A skipped identity counts as not found, which lets the searches below go on to an identity of
// the same name in another module. A null module also gives null.
qmx_identity_t *find_unskipped(qmx_module_t *mod, const xmlChar *name, const val_idref_skip_t &skip) {
    qmx_identity_t *id = mod ? qmx_find_identity(mod, name, true) : nullptr;
    return (id && !skip.has(id)) ? id : nullptr;
}

// The module a prefix names from inside mod: its own prefix or one of its imports.
status_t module_of_prefix(qmx_module_t *mod, const std::string &prefix, sm_rootcb_t *rootcb,
                          qmx_module_t **found) {
    // The module's own prefix is tested before its imports, because a module does not import
    // itself. An import whose module pointer is not set is looked up by name and revision.
    if (!xml_strcmp(mod->prefix, to_xml(prefix.c_str()))) {
        *found = mod;
        return NO_ERR;
    }
    qmx_import_t *imp = qmx_find_pre_import(mod, to_xml(prefix.c_str()));
    if (!imp) {
        return ERR_IMPORT_NOT_FOUND;
    }
    *found = imp->mod ? imp->mod : find_module(rootcb, imp->module, imp->revision);
    return *found ? NO_ERR : ERR_MODULE_NOT_FOUND;
}

// A plain name: the module given first, then the session's modules, then every module.
status_t parse_plain_idref(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid, qmx_identity_t **id,
                           sm_rootcb_t *rootcb, const val_idref_skip_t &skip) {
    // The first match in search order wins, so an identity in the given module hides those of the
    // same name elsewhere. The outputs are written only on a match.
    if (qmx_identity_t *found = find_unskipped(mod, qname, skip)) {
        *id = found;
        *nsid = qmx_get_mod_nsid(mod);
        return NO_ERR;
    }
    if (!mod || xml_strcmp(mod->name, to_xml("tesk-qmx")) != 0) {
        log_debug3("\nSearching for identity '%s' in all modules", to_char(qname));
    }
    for (qmx_module_t *m = qmx_get_first_session_module(); m; m = qmx_get_next_session_module(m)) {
        // The given module has already been searched, so both loops pass over it.
        if (m != mod) {
            if (qmx_identity_t *found = find_unskipped(m, qname, skip)) {
                *id = found;
                *nsid = qmx_get_mod_nsid(m);
                return NO_ERR;
            }
        }
    }
    for (qmx_module_t *m = first_module(rootcb); m; m = next_module(rootcb, m)) {
        if (m != mod) {
            if (qmx_identity_t *found = find_unskipped(m, qname, skip)) {
                *id = found;
                *nsid = qmx_get_mod_nsid(m);
                return NO_ERR;
            }
        }
    }
    return ERR_INVALID_VALUE;
}

status_t parse_prefixed_idref(qmx_module_t *mod, const std::string &prefix, const xmlChar *local,
                              xmlns_id_t *nsid, qmx_identity_t **id, sm_rootcb_t *rootcb,
                              const val_idref_skip_t &skip) {
    qmx_module_t *found = nullptr;
    // With a module, the prefix has the meaning that module's own imports give it, and an unknown
    // prefix is an error. Without one, the prefix is looked up in the namespace registry, and only
    // there does an unknown prefix fall back to the local name.
    if (mod) {
        status_t res = module_of_prefix(mod, prefix, rootcb, &found);
        if (res != NO_ERR) {
            return res;
        }
    } else {
        xmlns_id_t ns = xmlns_find_ns_by_prefix(to_xml(prefix.c_str()));
        if (ns) {
            const xmlChar *modname = xmlns_get_module(ns);
            found = modname ? find_module(rootcb, modname, nullptr) : nullptr;
            if (!found) {
                return ERR_MODULE_NOT_FOUND;
            }
        } else {
            // an unknown prefix is no help: the local name alone decides
            status_t res = parse_plain_idref(nullptr, local, nsid, id, rootcb, skip);
            return res == NO_ERR ? NO_ERR : ERR_UNDEFINED_PREFIX;
        }
    }
    *id = find_unskipped(found, local, skip);
    *nsid = qmx_get_mod_nsid(found);
    // Success here means that the module was found. The identity may still be null when the module
    // does not define it or the skip list holds it, so callers must test the identity as well as
    // the status.
    return NO_ERR;
}

// The two failures stay apart: a namespace id with no module name gives ERR_INVALID_VALUE, while a
// named module that is not in the chosen list gives ERR_MODULE_NOT_FOUND.
qmx_module_t *module_of_nsid(sm_rootcb_t *rootcb, xmlns_id_t nsid, status_t *res) {
    const xmlChar *modname = xmlns_get_module(nsid);
    if (!modname) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    qmx_module_t *mod = find_module(rootcb, modname, nullptr);
    *res = mod ? NO_ERR : ERR_MODULE_NOT_FOUND;
    return mod;
}

// The module the prefix of an identityref text names for val_idref_ok_ex.
qmx_module_t *idref_module(const std::string &prefix, boolean prefix_is_module, qmx_module_t *mod,
                           sm_rootcb_t *rootcb) {
    // A prefix that is a module name is searched without a revision and needs no mod. Otherwise
    // mod is required to give the prefix a meaning, and every failure is reduced to null.
    if (prefix_is_module) {
        return find_module(rootcb, to_xml(prefix.c_str()), nullptr);
    }
    if (!mod) {
        return nullptr;
    }
    qmx_module_t *found = nullptr;
    return module_of_prefix(mod, prefix, rootcb, &found) == NO_ERR ? found : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ identities

namespace {

// Each thread has its own copy, so accepting obsolete identities in one thread does not change
// validation in another.
thread_local boolean obsolete_ok = false;

}  // namespace

// Returns the previous setting so that the caller can restore it afterwards, which keeps nested
// uses from switching off the setting of an outer one.
boolean val_set_obsolete_ok(boolean ok) {
    const boolean old = obsolete_ok;
    obsolete_ok = ok;
    return old;
}

boolean val_obsolete_ok(void) {
    return obsolete_ok;
}

// The obsolete flag lifts only the status test. An identity disabled by if-feature is refused
// whatever the flag says.
status_t identity_usable(qmx_identity_t *identity) {
    QMX_RET_IF_MISSING(!identity, ERR_MISSING_PARAMETER);
    if (identity->status == QMX_STATUS_OBSOLETE && !obsolete_ok) {
        log_debug4("\nidentity '%s' is obsolete", to_char(identity->name));
        return ERR_USING_OBSOLETE_DEFINITION;
    }
    if (!yang_typ_identity_enabled(identity)) {
        log_debug4("\nidentity '%s' is disabled by if-feature", to_char(identity->name));
        return ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT;
    }
    return NO_ERR;
}

// The base itself passes here, unlike in idref_base_ok, which lets its caller decide that case.
// Usability is tested first, so an obsolete or disabled identity reports that reason even if it is
// unrelated to the base.
status_t identity_derived_from_base(qmx_identity_t *identity, const typ_idref_t *base) {
    QMX_RET_IF_MISSING(!identity || !base, ERR_MISSING_PARAMETER);
    status_t res = identity_usable(identity);
    if (res != NO_ERR) {
        return res;
    }
    return (same_identity(identity, base) || derives_from(identity, base)) ? NO_ERR : ERR_INVALID_VALUE;
}

status_t identity_derived_from(qmx_identity_t *identity, qmx_identity_t *target, boolean orself) {
    QMX_RET_IF_MISSING(!identity || !target, ERR_MISSING_PARAMETER);
    status_t res = identity_usable(identity);
    if (res == NO_ERR) {
        res = identity_usable(target);
    }
    if (res != NO_ERR) {
        return res;
    }
    // The target is wrapped as a resolved base, so the walk compares pointers and a namesake in
    // another module does not match.
    typ_idref_t base{};
    base.base = target;
    // Equality has to be settled here, because derives_from marks the starting identity as seen
    // and would not report it as its own ancestor.
    if (identity == target) {
        return orself ? NO_ERR : ERR_INVALID_VALUE;
    }
    return derives_from(identity, &base) ? NO_ERR : ERR_INVALID_VALUE;
}

status_t idref_base_ok(typ_def_t *typdef, qmx_identity_t *identity, boolean orself) {
    QMX_RET_IF_MISSING(!typdef || !identity, ERR_MISSING_PARAMETER);
    if (typ_get_basetype(typdef) != QMX_BT_IDREF) {
        return ERR_WRONG_DATA_TYPE;
    }
    const typ_idref_t *base = typ_get_first_cidref(typdef);
    if (!base) {
        return ERR_OPERATION_FAILED;
    }
    // The identity must satisfy every base of the type, not just one. With bases A and B, an
    // identity derived only from A fails when the loop reaches B, and the first failing status is
    // returned.
    for (; base; base = typ_get_next_cidref(typdef, base)) {
        status_t res = NO_ERR;
        if (!same_identity(identity, base)) {
            res = identity_derived_from_base(identity, base);
        } else {
            res = identity_usable(identity);
            // The base itself is a legal value only when orself is set. An unusable identity keeps
            // its more precise status.
            if (res == NO_ERR && !orself) {
                res = ERR_INVALID_VALUE;
            }
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t val_idref_ok(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, const xmlChar **name,
                      qmx_identity_t **id) {
    QMX_RET_IF_MISSING(!typdef || !qname, ERR_MISSING_PARAMETER);
    if (typ_get_basetype(typdef) != QMX_BT_IDREF) {
        return ERR_WRONG_DATA_TYPE;
    }
    // No module is passed and the prefix is not taken as a module name, so a prefixed qname is
    // accepted only together with a namespace id. The base identity itself is refused.
    return val_idref_ok_ex(typdef, qname, nsid, false, nullptr, false, name, id);
}

status_t val_idref_ok_full(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, boolean prefix_is_module,
                           qmx_module_t *mod, boolean orself, const xmlChar **name, qmx_identity_t **id) {
    QMX_RET_IF_MISSING(!typdef || !qname, ERR_MISSING_PARAMETER);
    if (typ_get_basetype(typdef) != QMX_BT_IDREF) {
        return ERR_WRONG_DATA_TYPE;
    }
    return val_idref_ok_ex(typdef, qname, nsid, prefix_is_module, mod, orself, name, id);
}

status_t val_idref_ok_ex(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, boolean prefix_is_module,
                         qmx_module_t *mod, boolean orself, const xmlChar **name, qmx_identity_t **id) {
    QMX_RET_IF_MISSING(!typdef || !qname, ERR_MISSING_PARAMETER);
    if (!typ_get_first_cidref(typdef)) {
        return SET_ERROR(ERR_INT_INVALID_VALUE);
    }
    // The search stays in the schema the type belongs to: if the module that defines the type has
    // a mount root, that root's modules are used, else the loaded ones.
    qmx_module_t *typmod = typdef->tkerr.mod;
    sm_rootcb_t *rootcb = typmod ? typmod->sm_rootcb : nullptr;
    const xmlChar *colon = to_xml(strchr(to_char(qname), ':'));
    const xmlChar *local = colon ? colon + 1 : qname;
    qmx_identity_t *identity = nullptr;
    status_t res = NO_ERR;
    // A namespace id takes precedence over the text: any prefix in qname is then dropped without
    // being checked, and only the local name is looked up in that module.
    if (nsid) {
        qmx_module_t *found = module_of_nsid(rootcb, nsid, &res);
        if (!found) {
            return res;
        }
        identity = qmx_find_identity(found, local, true);
    } else if (colon) {
        const std::string prefix(to_char(qname), static_cast<size_t>(colon - qname));
        if (!prefix_is_module && !mod) {
            log_debug2("\nUnknown prefix in identityref '%s'", to_char(qname));
            return ERR_INVALID_VALUE;
        }
        qmx_module_t *found = idref_module(prefix, prefix_is_module, mod, rootcb);
        if (!found) {
            return ERR_INVALID_VALUE;
        }
        identity = qmx_find_identity(found, local, true);
    } else {
        // Without a namespace or prefix, the first module in list order that defines the name
        // settles which identity is tested against the bases.
        for (qmx_module_t *m = first_module(rootcb); m && !identity; m = next_module(rootcb, m)) {
            identity = qmx_find_identity(m, local, true);
        }
    }
    if (!identity) {
        return ERR_INVALID_VALUE;
    }
    if (identity->status == QMX_STATUS_OBSOLETE && !obsolete_ok) {
        return ERR_USING_OBSOLETE_DEFINITION;
    }
    res = idref_base_ok(typdef, identity, orself);
    if (res != NO_ERR) {
        return res;
    }
    // The outputs are written only after all checks have passed. The name points into qname and is
    // not a copy, so it lives no longer than the caller's text.
    if (name) {
        *name = local;
    }
    if (id) {
        *id = identity;
    }
    return NO_ERR;
}

status_t val_parse_idref_skip(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid, const xmlChar **name,
                              qmx_identity_t **id, sm_rootcb_t *rootcb, const val_idref_skip_t &skip) {
    // The namespace and name are cleared before the argument check, so they hold defined values
    // even on an error. The identity is not cleared, because its incoming value is read below.
    if (nsid) {
        *nsid = 0;
    }
    if (name) {
        *name = nullptr;
    }
    QMX_RET_IF_MISSING(!qname, ERR_MISSING_PARAMETER);
    xmlns_id_t ns = 0;
    qmx_identity_t *found = nullptr;
    const xmlChar *colon = to_xml(strchr(to_char(qname), ':'));
    status_t res = NO_ERR;
    if (!colon) {
        if (name) {
            *name = qname;
        }
        res = parse_plain_idref(mod, qname, &ns, &found, rootcb, skip);
    } else {
        // For a prefixed name, an identity already set on entry ends the search with ERR_NOT_FOUND
        // and is cleared. Callers must therefore set it to null before the first lookup of such a
        // name. Plain names do not read it.
        if (id && *id) {
            *id = nullptr;
            return ERR_NOT_FOUND;
        }
        if (name) {
            *name = colon + 1;
        }
        const std::string prefix(to_char(qname), static_cast<size_t>(colon - qname));
        res = parse_prefixed_idref(mod, prefix, colon + 1, &ns, &found, rootcb, skip);
    }
    // On failure the namespace stays 0, but the name has already been set to the local part, so a
    // caller can still use it in a message.
    if (res == NO_ERR) {
        if (nsid) {
            *nsid = ns;
        }
        if (id) {
            *id = found;
        }
    }
    return res;
}

status_t val_parse_idref_rootcb(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid,
                                const xmlChar **name, qmx_identity_t **id, sm_rootcb_t *rootcb) {
    // An empty skip list makes this a single search in which no identity is passed over.
    return val_parse_idref_skip(mod, qname, nsid, name, id, rootcb, val_idref_skip_t{nullptr, 0});
}

status_t val_parse_idref(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid, const xmlChar **name,
                         qmx_identity_t **id) {
    return val_parse_idref_rootcb(mod, qname, nsid, name, id, nullptr);
}

// Only finds the identity: neither its status, its if-feature state nor any base is checked. The
// namespace id matters only for a name without a colon. A prefixed name is resolved through mod's
// imports, or through the prefixes in the module list when mod is null.
qmx_identity_t *get_identity_from_qname(sm_rootcb_t *rootcb, qmx_module_t *mod, const xmlChar *qname,
                                        xmlns_id_t nsid) {
    if (!qname) {
        return nullptr;
    }
    const xmlChar *colon = to_xml(strchr(to_char(qname), ':'));
    if (!colon) {
        if (nsid) {
            status_t res = NO_ERR;
            qmx_module_t *found = module_of_nsid(rootcb, nsid, &res);
            return found ? qmx_find_identity(found, qname, true) : nullptr;
        }
        for (qmx_module_t *m = first_module(rootcb); m; m = next_module(rootcb, m)) {
            if (qmx_identity_t *id = qmx_find_identity(m, qname, true)) {
                return id;
            }
        }
        return nullptr;
    }
    const std::string prefix(to_char(qname), static_cast<size_t>(colon - qname));
    qmx_module_t *found = nullptr;
    if (mod) {
        if (module_of_prefix(mod, prefix, rootcb, &found) != NO_ERR) {
            found = nullptr;
        }
    } else {
        found = rootcb ? qmx_find_module_que_by_prefix(&rootcb->modQ, to_xml(prefix.c_str()))
                       : qmx_find_module_by_prefix(to_xml(prefix.c_str()));
        if (!found) {
            log_debug2("\nUnknown prefix in identityref '%s'", to_char(qname));
        }
    }
    return found ? qmx_find_identity(found, colon + 1, true) : nullptr;
}

// ------------------------------------------------------------------ ranges and binary

status_t val_range_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, const qmx_num_t *num,
                              qmx_errinfo_t **errinfo) {
    if (errinfo) {
        *errinfo = nullptr;
    }
    QMX_RET_IF_MISSING(!typdef || !num, ERR_MISSING_PARAMETER);
    // The typedef that carries the range may be another one than typdef itself. No such typedef,
    // or an empty range, means that every number is accepted.
    typ_def_t *rdef = typ_get_qual_typdef(typdef, TYP_SQUAL_RANGE);
    typ_range_t *range = rdef ? typ_get_range_con(rdef) : nullptr;
    if (!range || dlq_isEmpty(&range->rangeQ)) {
        return NO_ERR;
    }
    status_t res = ERR_VALUE_NOT_IN_RANGE;
    // The parts of a range are alternatives, and one match is enough. For "1..10 | 20..30" the
    // number 25 fails the first part and passes the second, while 15 fails both and gives
    // ERR_VALUE_NOT_IN_RANGE.
    for (auto *rv = dlq_firstRec<typ_rangedef_t>(&range->rangeQ); rv; rv = dlq_nextRec(rv)) {
        // The bounds can only be compared as the number type they were stored in. A part of
        // another type ends the search instead of being skipped.
        if (rv->btyp != btyp) {
            res = ERR_WRONG_NUMBER_TYPE;
            break;
        }
        // An open end makes its comparison unnecessary, so the stored bound is not read in that
        // case. Both bounds are inclusive.
        const bool lb_ok = (rv->flags & TYP_FL_LBINF) || qmx_compare_nums(num, &rv->lb, btyp) >= 0;
        const bool ub_ok = (rv->flags & TYP_FL_UBINF2) || qmx_compare_nums(num, &rv->ub, btyp) <= 0;
        if (lb_ok && ub_ok) {
            return NO_ERR;
        }
    }
    // The error info handed out is part of the type definition. The caller must not free it, and
    // it is valid only as long as the type is.
    if (errinfo && qmx_errinfo_set(&range->range_errinfo)) {
        *errinfo = &range->range_errinfo;
    }
    return res;
}

status_t val_range_ok(typ_def_t *typdef, qmx_btype_t btyp, const qmx_num_t *num) {
    return val_range_ok_errinfo(typdef, btyp, num, nullptr);
}

status_t val_binary_ok(typ_def_t *typdef, const xmlChar *binstr, val_value_t *val, qmx_errinfo_t **errinfo) {
    QMX_RET_IF_MISSING(!typdef || !val, ERR_MISSING_PARAMETER);
    if (errinfo) {
        *errinfo = nullptr;
    }
    if (!binstr) {
        return ERR_INVALID_VALUE;
    }
    qmx_num_t num{};
    num.u = xml_strlen(binstr);
    // With either flag the text is base64, and the limit applies to the decoded bytes. "AQID" then
    // counts as 3, while without the flags it counts as its 4 characters.
    if (val->flags & (VAL_FL_DEFSET | VAL_FL_ENCODED)) {
        if (!b64_check_syntax(binstr)) {
            return ERR_VALUE_NOT_IN_RANGE;
        }
        num.u = b64_get_decoded_len(binstr, num.u);
    }
    return val_range_ok_errinfo(typdef, QMX_BT_UINT32, &num, errinfo);
}

status_t val_union_ok_binary(typ_def_t *typdef, const xmlChar *binstr, uint32_t binstrlen, val_value_t *val,
                             qmx_errinfo_t **errinfo, typ_def_t **rettypdef) {
    QMX_RET_IF_MISSING(!typdef || !val, ERR_MISSING_PARAMETER);
    if (errinfo) {
        *errinfo = nullptr;
    }
    if (rettypdef) {
        *rettypdef = nullptr;
    }
    // Only the length takes part in the choice, since the bytes are not looked at. Members that
    // are not binary are refused, and a nested union is searched in the same way, so rettypdef
    // names the binary member itself and not the inner union.
    return typ_try_union_members(typdef, INFO_OPERATION_SKIPPED, [&](typ_def_t *member) {
        const qmx_btype_t btyp = typ_get_basetype(member);
        if (btyp == QMX_BT_UNION) {
            return val_union_ok_binary(member, binstr, binstrlen, val, errinfo, rettypdef);
        }
        if (btyp != QMX_BT_BINARY) {
            return ERR_WRONG_DATA_TYPE;
        }
        qmx_num_t num{};
        num.u = binstrlen;
        const status_t res = val_range_ok_errinfo(member, QMX_BT_UINT32, &num, errinfo);
        if (res == NO_ERR) {
            if (rettypdef) {
                *rettypdef = member;
            }
            // Acceptance changes the base type of the value passed in, so a caller that only wants
            // to ask must pass a scratch value.
            val->btyp = QMX_BT_BINARY;
        }
        return res;
    });
}

namespace {

// base64 text decoded into a new buffer; a text that does not decode gives the decoder's status.
status_t decode_base64(const xmlChar *text, uint32_t textlen, unsigned char **decoded, uint32_t *len) {
    // One byte more than the decoded length is allocated, and the same size is given to the
    // decoder as its limit.
    const uint32_t size = b64_get_decoded_len(text, textlen);
    *decoded = static_cast<unsigned char *>(qmx_mem_alloc(size + 1));
    if (!*decoded) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = b64_decode(text, textlen, *decoded, size + 1, len);
    if (res != NO_ERR) {
        // The buffer belongs to the caller only on success. After a failure the pointer is null
        // again, so there is nothing to free.
        qmx_mem_free(*decoded);
        *decoded = nullptr;
    }
    return res;
}

// The length restriction of a binary type, or the first binary member of a union that takes it.
status_t binary_length_ok(val_value_t *val, qmx_btype_t btyp, const unsigned char *bytes, uint32_t len,
                          typ_def_t **member) {
    if (btyp == QMX_BT_UNION) {
        // The union check writes the base type into the value it is given. A scratch value takes
        // that write, so the real one stays unchanged if the length is refused or the later copy
        // fails.
        val_value_t scratch{};
        scratch.btyp = QMX_BT_UNION;
        scratch.typdef = val->typdef;
        return val_union_ok_binary(val->typdef, bytes, len, &scratch, nullptr, member);
    }
    qmx_num_t num{};
    num.u = len;
    return val_range_ok(val->typdef, QMX_BT_UINT32, &num);
}

// Replaces the value's content with a copy of the bytes.
status_t store_binary(val_value_t *val, const unsigned char *bytes, uint32_t len, typ_def_t *member) {
    // The copy is made before the old content is cleaned. A failed allocation thus leaves the
    // value as it was, and bytes that point into the value's own buffer can still be read.
    auto *copy = static_cast<unsigned char *>(qmx_mem_alloc(len + 1));
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    memcpy(copy, bytes, len);
    copy[len] = 0;
    clean_value(val, false);
    val->btyp = QMX_BT_BINARY;
    // For a union the value is narrowed to the member that accepted the length, so later checks of
    // this value see the binary type and no longer the union.
    if (member) {
        val->typdef = member;
    }
    if (!val->obj) {
        val->obj = qmx_get_gen_binary();
    }
    val->v.binary.ustr = copy;
    // The buffer length includes the closing zero and the string length does not: 3 bytes give 4
    // and 3. The data may contain zeros, so ustrlen must be used to find its end.
    val->v.binary.ubufflen = len + 1;
    val->v.binary.ustrlen = len;
    return NO_ERR;
}

}  // namespace

status_t val_set_simval_binary2(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen,
                                boolean is_base64) {
    QMX_RET_IF_MISSING(!val || !binstr, ERR_MISSING_PARAMETER);
    // The value needs a typdef beforehand. Without one the base type is QMX_BT_NONE and the call
    // is refused before anything is decoded.
    const qmx_btype_t btyp = val->typdef ? typ_get_basetype(val->typdef) : QMX_BT_NONE;
    if (btyp != QMX_BT_UNION && btyp != QMX_BT_BINARY) {
        return ERR_WRONG_DATA_TYPE;
    }
    const unsigned char *bytes = binstr;
    uint32_t len = binstrlen;
    unsigned char *decoded = nullptr;
    if (is_base64) {
        // a text that does not decode is refused before the value is touched
        status_t res = decode_base64(binstr, binstrlen, &decoded, &len);
        if (res != NO_ERR) {
            return res;
        }
        bytes = decoded;
    }
    typ_def_t *member = nullptr;
    status_t res = binary_length_ok(val, btyp, bytes, len, &member);
    if (res == NO_ERR) {
        res = store_binary(val, bytes, len, member);
    }
    // store_binary keeps its own copy, so the decoded buffer is released on success and failure
    // alike. For raw input it is still null.
    qmx_mem_free(decoded);
    return res;
}

status_t val_set_simval_binary(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen) {
    QMX_RET_IF_MISSING(!val || !binstr, ERR_MISSING_PARAMETER);
    return val_set_simval_binary2(val, binstr, binstrlen, false);
}

status_t val_set_simval_binary_b64(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen,
                                   boolean is_base64) {
    QMX_RET_IF_MISSING(!val || !binstr, ERR_MISSING_PARAMETER);
    return val_set_simval_binary2(val, binstr, binstrlen, is_base64);
}

// Decodes straight into the value, with no check of type or length. Base64 yields at most 3 bytes
// for 4 characters, so a buffer as long as the text is enough: 8 characters give at most 6 bytes.
status_t val_set_binary(const xmlChar *valstr, uint32_t valstrlen, val_value_t *val) {
    QMX_RET_IF_MISSING(!valstr || !val, ERR_MISSING_PARAMETER);
    auto *buff = static_cast<unsigned char *>(qmx_mem_alloc(valstrlen + 1));
    if (!buff) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The buffer is attached before decoding, so after a failed decode it still belongs to the
    // value and is released with it.
    val->v.binary.ustr = buff;
    val->v.binary.ubufflen = valstrlen + 1;
    return b64_decode(valstr, valstrlen, buff, valstrlen + 1, &val->v.binary.ustrlen);
}

status_t val_sprintf_binary_display(xmlChar *buff, const val_value_t *val, uint32_t maxlen, uint32_t *len) {
    QMX_RET_IF_MISSING(!val || !len || maxlen == 0, ERR_MISSING_PARAMETER);
    if (val->btyp != QMX_BT_BINARY) {
        return ERR_WRONG_DATA_TYPE;
    }
    const uint32_t have = val->v.binary.ustr ? val->v.binary.ustrlen : 0;
    const uint32_t count = have < maxlen ? have : maxlen;
    *len = count;
    // A null buffer asks only for the length, which has already been stored and is limited to
    // maxlen.
    if (!buff) {
        return NO_ERR;
    }
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char ch = val->v.binary.ustr[i];
        buff[i] = isprint(ch) ? ch : '.';
    }
    // Cut output is marked by a star in place of the last character shown. The ten bytes
    // "abcdefghij" with maxlen 4 become "abc*", while "abcd" fits and stays unmarked.
    if (count && count < have) {
        buff[count - 1] = '*';
    }
    buff[count] = 0;
    return NO_ERR;
}

// ------------------------------------------------------------------ strings

status_t val_fast_replace_string(const xmlChar *str, uint32_t stringlen, val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    const xmlChar *text = str ? str : to_xml("");
    // The capacity of the buffer is not recorded, so the length of the current string stands in
    // for it. "abcdef" can be overwritten in place by "xyz", but a following four-character text
    // goes through val_str_set although the old buffer would have held it.
    if (val->v.str && xml_strlen(val->v.str) >= stringlen) {
        memcpy(val->v.str, text, stringlen);
        val->v.str[stringlen] = 0;
        return NO_ERR;
    }
    return val_str_set(val, text, stringlen);
}

void val_replace_stringval(val_value_t *val, const xmlChar *str) {
    QMX_VOID_IF_MISSING(!val || !str || val->btyp != QMX_BT_STRING);
    // The copy comes before the cleaning, so str may point into the value's own string, and a
    // failed allocation leaves the old text in place.
    xmlChar *copy = xml_strdup(str);
    QMX_VOID_IF_MISSING(!copy);
    clean_value(val, false);
    val->btyp = QMX_BT_STRING;
    val->v.str = copy;
}

// Only whitespace calls for quotes here. An empty string gives false, as do texts that contain
// quote characters.
boolean val_need_quotes(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    for (; *str; str++) {
        if (isspace(*str) || *str == '\n') {
            return true;
        }
    }
    return false;
}

// A text with a single quote in it cannot be wrapped in single quotes, so it needs double ones.
// Whether it also contains double quotes is answered by val_has_dquotes.
boolean val_need_dquotes(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    return strchr(to_char(str), '\'') != nullptr;
}

boolean val_has_dquotes(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    return strchr(to_char(str), '"') != nullptr;
}

// An empty string counts as all whitespace, since no character speaks against it, but a null
// pointer gives false.
boolean val_all_whitespace(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    for (; *str; str++) {
        if (!isspace(*str)) {
            return false;
        }
    }
    return true;
}

boolean val_any_whitespace(const xmlChar *str, uint32_t len) {
    QMX_RET_IF_MISSING(!str, false);
    // Stops at len or at the closing zero, whichever comes first, so the text need not be
    // terminated if len is within it. For "ab cd" with len 2 the space is not reached and the
    // result is false.
    for (uint32_t i = 0; i < len && str[i]; i++) {
        if (isspace(str[i])) {
            return true;
        }
    }
    return false;
}
