/*
 * Finds schema objects by name in one queue, below an object, at the top of a module, or for an
 * XML element. Most lookups fill a search_t and hand it to find_template_in_queue, which goes
 * through the queue and descends into choices and cases. Above it sit the module search, which
 * adds submodules, and the retry sequences, which loosen the name match step by step. Children of
 * a mount point are taken from the mounted schema instead. The XML functions choose the search by
 * the kind of parent and keep the caller's position in schema order.
 */
#include "obj_search.h"

#include <algorithm>
#include <array>
#include <span>

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_retrieval.h"
#include "obj_struct.h"
#include "obj_util.h"
#include "obj_walk.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "sm.h"
#include "xml_rd.h"
#include "xml_util.h"

namespace {

// Longest name the string forms accept.
constexpr uint32_t kMaxNameLen = 0x7ffffff;

// The switches of one queue search and what a partial search gathers on its way. The
// count and first match span the whole search, choices and cases included.
struct search_t {
    const xmlChar *modname = nullptr;
    const xmlChar *objname = nullptr;
    // Zero means no namespace filter. search_case also clears it for a while when it goes into a
    // case.
    xmlns_id_t nsid = 0;
    // When set, choices and cases are transparent: their contents are searched and their own names
    // do not count, apart from the get2 exception in served_by_get2.
    boolean lookdeep = false;
    boolean partial = false;
    boolean usecase = true;
    boolean altnames = false;
    boolean dataonly = false;
    boolean incl_disabled = false;
    // Set by find_template_in_queue from objname, and used only by a partial search.
    uint32_t namelen = 0;
    uint32_t count = 0;
    obj_template_t *first = nullptr;
};

boolean skipped(const search_t &s, obj_template_t *obj) {
    if (!obj_has_name(obj)) {
        return true;
    }
    if (!s.incl_disabled && !obj_is_enabled(obj)) {
        return true;
    }
    // A data-only search leaves out operations, events, abstract objects and command-line objects,
    // even when their names match.
    if (s.dataonly && (obj->kind == OBJ_KIND_RPC || obj->kind == OBJ_KIND_NOTIF ||
                       (obj->flags & OBJ_FL_ABSTRACT) || obj_is_cli(obj))) {
        return true;
    }
    return false;
}

// An object without an alt-name entry never matches in the alternate-name steps.
boolean name_matches(const search_t &s, const obj_template_t *obj) {
    const xmlChar *name = s.altnames ? obj_get_altname(obj) : obj_get_name(obj);
    if (!name) {
        return false;
    }
    if (s.partial) {
        // Only the length of the wanted name is compared, so it must be a prefix of the object's
        // name: "ad" matches both "address" and "admin".
        return (s.usecase ? xml_strncmp(s.objname, name, s.namelen)
                          : xml_strnicmp(s.objname, name, s.namelen)) == 0;
    }
    return (s.usecase ? xml_strcmp(s.objname, name) : xml_stricmp(s.objname, name)) == 0;
}

boolean filters_pass(const search_t &s, const obj_template_t *obj) {
    if (s.nsid && obj_get_nsid(obj) != s.nsid) {
        return false;
    }
    if (!s.modname) {
        return true;
    }
    const xmlChar *objmod = obj_get_mod_name(obj);
    // An object whose module name is unknown fails a module filter that is set.
    return objmod && xml_strcmp(s.modname, objmod) == 0;
}

void count_match(search_t &s, obj_template_t *obj) {
    ++s.count;
    // The first match is kept while counting goes on, so the caller gets both a result and the
    // means to tell that it was ambiguous.
    if (!s.first) {
        s.first = obj;
    }
}

// A schema node answered by a get2 callback is returned itself by an exact deep search of
// its own name, since its children are not known in advance.
boolean served_by_get2(const search_t &s, const obj_template_t *obj, boolean name_matched) {
    // It is the parent's callback that is asked for, not the object's own. A partial search is
    // excluded, so only real matches are counted there.
    return !s.partial && s.lookdeep && name_matched && obj->parent && obj_has_get2cb(obj->parent);
}

// Declared ahead because search_queue and search_case call each other, one round for each level of
// nested choices.
obj_template_t *search_queue(search_t &s, dlq_hdr_t *que);

obj_template_t *search_case(search_t &s, obj_template_t *cas, boolean name_matched) {
    obj_template_t *found = nullptr;
    if (dlq_hdr_t *childQ = obj_get_datadefQ(cas)) {
        // The namespace filter is lifted while the case's children are searched, so they are
        // matched by name and module name only. It is put back afterwards because the caller goes
        // on to further siblings with the same search_t.
        xmlns_id_t saved = s.nsid;
        s.nsid = 0;
        found = search_queue(s, childQ);
        s.nsid = saved;
    }
    // A real child is preferred; the case itself is the answer only when a get2 callback serves
    // its parent.
    if (found) {
        return found;
    }
    return served_by_get2(s, cas, name_matched) ? cas : nullptr;
}

obj_template_t *search_choice(search_t &s, obj_template_t *choic, boolean name_matched) {
    if (dlq_hdr_t *caseQ = obj_get_datadefQ(choic)) {
        // Cases are taken in queue order and the first hit ends the search. They do not pass
        // through skipped, which is why the enabled test is repeated here.
        for (auto *cas = dlq_firstRec<obj_template_t>(caseQ); cas; cas = dlq_nextRec(cas)) {
            if (!s.incl_disabled && !obj_is_enabled(cas)) {
                continue;
            }
            if (obj_template_t *found = search_case(s, cas, name_matched)) {
                return found;
            }
        }
    }
    return served_by_get2(s, choic, name_matched) ? choic : nullptr;
}

obj_template_t *search_through(search_t &s, obj_template_t *obj, boolean name_matched) {
    // Anything that is not a choice is treated as a case, so callers must pass one of those two
    // kinds.
    return obj->kind == OBJ_KIND_CHOICE ? search_choice(s, obj, name_matched)
                                        : search_case(s, obj, name_matched);
}

// One object of the queue; the object to return from an exact search, else NULL.
obj_template_t *visit(search_t &s, obj_template_t *obj) {
    boolean matched = name_matches(s, obj);
    if (s.lookdeep) {
        // A choice is entered before the filters are looked at, so a filter that the choice itself
        // would fail does not hide the nodes inside it.
        if (obj_is_choice_or_case(obj)) {
            return search_through(s, obj, matched);
        }
        if (!filters_pass(s, obj) || !matched) {
            return nullptr;
        }
    } else {
        // In a shallow search the filters come first, so a choice that fails them is not entered.
        if (!filters_pass(s, obj)) {
            return nullptr;
        }
        if (!matched) {
            // A shallow search still looks inside a choice whose name differs. With choice
            // transport holding leaf port, "transport" gives the choice and "port" gives the leaf,
            // whereas a deep search for "transport" does not match the choice by name.
            return obj_is_choice_or_case(obj) ? search_through(s, obj, false) : nullptr;
        }
        // A partial search does not count the matching choice or case itself, only what matches
        // inside it.
        if (s.partial && obj_is_choice_or_case(obj)) {
            return search_through(s, obj, true);
        }
    }
    if (!s.partial) {
        return obj;
    }
    // Returning null keeps the queue loop running; the match is remembered in the search_t.
    count_match(s, obj);
    return nullptr;
}

obj_template_t *search_queue(search_t &s, dlq_hdr_t *que) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (skipped(s, obj)) {
            continue;
        }
        // Only an exact search can leave the loop here. A partial one sees the whole queue, which
        // makes its count complete.
        if (obj_template_t *found = visit(s, obj)) {
            return found;
        }
    }
    return nullptr;
}

// The outermost queue search: exact searches give their hit, partial ones the first match.
obj_template_t *find_template_in_queue(search_t &s, dlq_hdr_t *que) {
    // The same search_t is used for one queue after another, so the results are cleared each time.
    // The count therefore describes the last queue searched, not the sum over a module.
    s.count = 0;
    s.first = nullptr;
    s.namelen = s.partial ? xml_strlen(s.objname) : 0;
    obj_template_t *found = search_queue(s, que);
    return s.partial ? s.first : found;
}

// ---- module search

struct module_search_t {
    search_t s;
    // Makes more than one partial match an error instead of taking the first.
    boolean onlyone = false;
};

obj_template_t *search_module_queues(module_search_t &m, qmx_module_t *mod) {
    if (obj_template_t *found = find_template_in_queue(m.s, &mod->datadefQ)) {
        return found;
    }
    // Submodules are asked in include order after the module's own queue, and the first queue with
    // a hit ends the search. An include that gives no submodule is skipped.
    for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
        qmx_module_t *sub = qmx_get_include_submod(mod, inc);
        if (!sub) {
            continue;
        }
        if (obj_template_t *found = find_template_in_queue(m.s, &sub->datadefQ)) {
            return found;
        }
    }
    // A submodule finally asks its main module, but only that module's own queue, not the other
    // submodules it includes.
    if (!mod->ismod) {
        if (qmx_module_t *main = qmx_get_parent_mod(mod)) {
            return find_template_in_queue(m.s, &main->datadefQ);
        }
    }
    return nullptr;
}

obj_template_t *find_template_in_module(module_search_t &m, qmx_module_t *mod, status_t *res) {
    // The module search is shallow whatever the caller set, so a top-level choice can be found by
    // its own name.
    m.s.lookdeep = false;
    obj_template_t *found = search_module_queues(m, mod);
    if (!found) {
        *res = ERR_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    // The count belongs to the queue that gave the hit. Matches in queues that were not reached do
    // not make the name ambiguous.
    if (m.onlyone && m.s.partial && m.s.count > 1) {
        *res = ERR_MULTIPLE_MATCHES_FOUND;
        return nullptr;
    }
    *res = NO_ERR;
    return found;
}

module_search_t module_query(const xmlChar *modname, const xmlChar *objname) {
    // Callers start from an exact, case-sensitive search that leaves out disabled objects, and
    // loosen it field by field.
    module_search_t m;
    m.s.modname = modname;
    m.s.objname = objname;
    return m;
}

// ---- retry sequences

struct step_t {
    boolean partial;
    boolean usecase;
};

// The steps run from strict to loose, and a mode uses the first few of them: whole name, whole
// name without case, prefix, prefix without case.
constexpr std::array<step_t, 4> kChildSteps = {{{false, true}, {false, false}, {true, true}, {true, false}}};

// How many of kChildSteps a mode tries; modes above 6 are read as "first".
size_t child_step_count(qmx_name_match_t mode) {
    switch (mode) {
        case QMX_MATCH_NONE:
        case QMX_MATCH_EXACT:
            return 1;
        case QMX_MATCH_EXACT_NOCASE:
            return 2;
        case QMX_MATCH_ONE_NOCASE:
        case QMX_MATCH_FIRST_NOCASE:
            return 4;
        // QMX_MATCH_ONE and QMX_MATCH_FIRST come here too: both try whole names with and without
        // case, then a case-sensitive prefix.
        default:
            return 3;
    }
}

// A partial step that matched more than one child makes the search ambiguous in the
// modes that ask for one match.
boolean mode_wants_one(qmx_name_match_t mode) {
    // Exact steps leave the count at 0, so the answer matters only for modes that go on to partial
    // steps.
    return mode == QMX_MATCH_EXACT_NOCASE || mode == QMX_MATCH_ONE || mode == QMX_MATCH_ONE_NOCASE;
}

obj_template_t *child_retry(dlq_hdr_t *childQ, const xmlChar *modname, const xmlChar *objname,
                            qmx_name_match_t mode, boolean alt_names, boolean dataonly, status_t *res) {
    size_t nsteps = child_step_count(mode);
    // All steps are tried by real name before the first one by alternate name, so a loose match on
    // a name beats an exact match on an alternate name.
    for (boolean alt : {false, true}) {
        if (alt && !alt_names) {
            break;
        }
        for (const step_t &step : std::span(kChildSteps).first(nsteps)) {
            // A fresh search_t for each step keeps nothing from the step before.
            search_t s;
            s.modname = modname;
            s.objname = objname;
            s.lookdeep = true;
            s.partial = step.partial;
            s.usecase = step.usecase;
            s.altnames = alt;
            s.dataonly = dataonly;
            obj_template_t *found = find_template_in_queue(s, childQ);
            if (!found) {
                continue;
            }
            // Ambiguity ends the sequence instead of trying a looser step. In mode QMX_MATCH_ONE
            // with children address and admin, "ad" misses both whole-name steps, then counts 2 in
            // the prefix step and gives the error.
            if (mode_wants_one(mode) && s.count > 1) {
                *res = ERR_MULTIPLE_MATCHES_FOUND;
                return nullptr;
            }
            // The status is not written on success, so the caller must set it to NO_ERR
            // beforehand.
            return found;
        }
    }
    *res = ERR_DEFINITION_NOT_FOUND;
    return nullptr;
}

struct top_step_t {
    boolean partial;
    boolean usecase;
    boolean onlyone;
};

// The steps a mode adds after the first exact search; none for mode 0 and unknown modes.
std::span<const top_step_t> top_steps(qmx_name_match_t mode) {
    // The arrays are static because the returned span only points at them. Unlike the child
    // search, a mode adds a single step here: QMX_MATCH_ONE goes straight from the exact name to a
    // prefix.
    static constexpr top_step_t nocase[] = {{false, false, false}};
    static constexpr top_step_t one[] = {{true, true, true}};
    static constexpr top_step_t one_nocase[] = {{true, false, true}};
    static constexpr top_step_t first[] = {{true, true, false}};
    static constexpr top_step_t first_nocase[] = {{true, false, false}};
    switch (mode) {
        case QMX_MATCH_EXACT_NOCASE:
            return nocase;
        case QMX_MATCH_ONE:
            return one;
        case QMX_MATCH_ONE_NOCASE:
            return one_nocase;
        case QMX_MATCH_FIRST:
            return first;
        case QMX_MATCH_FIRST_NOCASE:
            return first_nocase;
        default:
            return {};
    }
}

obj_template_t *top_step(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname,
                         const top_step_t &step, boolean alt, boolean dataonly, status_t *res) {
    // The status is written on every call, so after a run of steps it holds the outcome of the
    // last one.
    module_search_t m = module_query(modname, objname);
    m.s.partial = step.partial;
    m.s.usecase = step.usecase;
    m.s.altnames = alt;
    m.s.dataonly = dataonly;
    m.onlyone = step.onlyone;
    return find_template_in_module(m, mod, res);
}

// ---- mount points

boolean is_mount_parent(obj_template_t *obj) {
    return obj_is_mountpoint(obj);
}

// What one child lookup asks of the mounted schema.
struct mount_query_t {
    const xmlChar *modname = nullptr;
    const xmlChar *objname = nullptr;
    xmlns_id_t nsid = 0;
    // The namespace is compared only when this is set and nsid is not 0.
    boolean nsid_filter = false;
    boolean incl_disabled = false;
    boolean partial = false;
    // An output: how many matches the answering module had, or 1 for a list key. It stays 0 for an
    // exact match in a module.
    uint32_t count = 0;
};

obj_template_t *mount_key(obj_template_t *mp, const mount_query_t &q) {
    if (mp->kind != OBJ_KIND_LIST || !mp->def.list) {
        return nullptr;
    }
    // The filters are tested against the list, not against each key.
    if (q.modname && xml_strcmp(q.modname, obj_get_mod_name(mp)) != 0) {
        return nullptr;
    }
    if (q.nsid_filter && q.nsid && q.nsid != obj_get_nsid(mp)) {
        return nullptr;
    }
    for (auto *key = dlq_firstRec<obj_key_t>(&mp->def.list->keyQ); key; key = dlq_nextRec(key)) {
        // Keys are compared by their whole name even when the query asks for a prefix.
        if (key->keyobj && xml_strcmp(obj_get_name(key->keyobj), q.objname) == 0) {
            return key->keyobj;
        }
    }
    return nullptr;
}

obj_template_t *mount_find(obj_template_t *mp, mount_query_t &q) {
    // A list that is a mount point keeps its keys in its own schema, so they are looked up there
    // before the mounted modules.
    if (obj_template_t *key = mount_key(mp, q)) {
        q.count = 1;
        return key;
    }
    for (qmx_module_t *mod = sm_first_module(obj_sm_rootcb(mp)); mod; mod = dlq_nextRec(mod)) {
        // Only default revisions take part, so a module mounted in several revisions is searched
        // once at most for each one marked as default.
        if (!mod->defaultrev || (q.modname && xml_strcmp(q.modname, mod->name) != 0)) {
            continue;
        }
        if (q.nsid_filter && q.nsid && q.nsid != mod->nsid) {
            continue;
        }
        // Each module gets its own query. The namespace was already compared with the module's, so
        // it is not passed on to the object search.
        module_search_t m = module_query(q.modname, q.objname);
        m.s.partial = q.partial;
        m.s.incl_disabled = q.incl_disabled;
        status_t res = NO_ERR;
        // The first module with a hit decides, and its count is reported alone. The status is
        // dropped, because a null result says enough here.
        if (obj_template_t *found = find_template_in_module(m, mod, &res)) {
            q.count = m.s.count;
            return found;
        }
    }
    return nullptr;
}

// The child lookups that share the exact, case-sensitive deep search.
obj_template_t *find_child_common(obj_template_t *obj, const xmlChar *modname, xmlns_id_t nsid,
                                  boolean nsid_filter, const xmlChar *objname, boolean incl_disabled) {
    // For a mount point the object's own child queue is not searched at all, apart from the keys
    // that mount_key looks at.
    if (is_mount_parent(obj)) {
        mount_query_t q;
        q.modname = modname;
        q.objname = objname;
        q.nsid = nsid;
        q.nsid_filter = nsid_filter;
        q.incl_disabled = incl_disabled;
        return mount_find(obj, q);
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    // An object without a child queue simply has no such child.
    if (!childQ) {
        return nullptr;
    }
    search_t s;
    s.modname = modname;
    s.objname = objname;
    s.nsid = nsid;
    // Children inside choices and cases are found as if they stood directly below the object.
    s.lookdeep = true;
    s.incl_disabled = incl_disabled;
    return find_template_in_queue(s, childQ);
}

obj_template_t *queue_exact(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname,
                            boolean lookdeep) {
    search_t s;
    s.modname = modname;
    s.objname = objname;
    s.lookdeep = lookdeep;
    return find_template_in_queue(s, que);
}

// A copy of the first len bytes, NUL-terminated; NULL when memory runs out.
xmlChar *name_copy(const xmlChar *objname, uint32_t len) {
    // The extra byte holds the terminator. Callers must keep len within kMaxNameLen, so that the
    // addition cannot wrap, and must release the copy with qmx_mem_free.
    auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (buf) {
        std::copy_n(objname, len, buf);
        buf[len] = 0;
    }
    return buf;
}

}  // namespace

// ===================================================================== one queue

obj_template_t *obj_find_template(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!que || !objname, nullptr);
    return queue_exact(que, modname, objname, false);
}

obj_template_t *obj_find_template_con(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!que || !objname, nullptr);
    // Runs the same shallow, exact search as obj_find_template.
    return queue_exact(que, modname, objname, false);
}

obj_template_t *obj_find_template_test(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!que || !objname, nullptr);
    // The deep search goes through choices and cases to the nodes inside them, where
    // obj_find_template could stop at a choice of that name.
    return queue_exact(que, modname, objname, true);
}

obj_template_t *obj_find_schema_template(dlq_hdr_t *que, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!que || !objname, nullptr);
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        // This loop does not enter choices or cases: only direct members of the queue are
        // compared.
        if (!obj_has_name(obj) || !obj_is_enabled(obj) || xml_strcmp(obj_get_name(obj), objname) != 0) {
            continue;
        }
        const xmlChar *objmod = obj_get_mod_name(obj);
        // An object without a module name is accepted for whatever module was asked for, unlike in
        // filters_pass.
        if (!modname || !objmod || xml_strcmp(modname, objmod) == 0) {
            return obj;
        }
    }
    return nullptr;
}

// ===================================================================== children

obj_template_t *obj_find_child(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    return find_child_common(obj, modname, 0, false, objname, false);
}

obj_template_t *obj_find_child_lrcheck(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    // Differs from obj_find_child in the last argument, which lets disabled objects be found.
    return find_child_common(obj, modname, 0, false, objname, true);
}

obj_template_t *obj_find_child_choice_case(obj_template_t *obj, const xmlChar *modname,
                                           const xmlChar *objname) {
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    // The mounted route already searches shallowly, so it can answer with a choice as well and
    // needs no variant of its own.
    if (is_mount_parent(obj)) {
        return find_child_common(obj, modname, 0, false, objname, false);
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    // The shallow search lets a choice or case be the answer when its own name is asked for.
    return childQ ? queue_exact(childQ, modname, objname, false) : nullptr;
}

obj_template_t *obj_find_child_fast(obj_template_t *obj, xmlns_id_t nsid, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    // Filters by namespace id instead of comparing module names; id 0 switches the filter off.
    return find_child_common(obj, nullptr, nsid, true, objname, false);
}

obj_template_t *obj_find_child_ex(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                  qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                  status_t *retres) {
    // retres may be null, so a local status takes its place and the code below can write without
    // testing.
    status_t dummy = NO_ERR;
    status_t *res = retres ? retres : &dummy;
    *res = NO_ERR;
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    if (is_mount_parent(obj)) {
        return sm_find_object_ex(obj, modname, objname, match_names, alt_names, dataonly, res);
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    // The status stays NO_ERR when there is no child queue, so callers must test the returned
    // pointer and not only the status.
    if (!childQ) {
        return nullptr;
    }
    return child_retry(childQ, modname, objname, match_names, alt_names, dataonly, res);
}

obj_template_t *obj_find_child_str(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                   uint32_t objnamelen) {
    QMX_RET_IF_MISSING(!obj || !objname, nullptr);
    if (objnamelen > kMaxNameLen) {
        return nullptr;
    }
    // The searches compare terminated strings, while the caller's name may be a piece of a longer
    // one.
    xmlChar *name = name_copy(objname, objnamelen);
    if (!name) {
        return nullptr;
    }
    obj_template_t *found = find_child_common(obj, modname, 0, false, name, false);
    // The result points at a template and not into the copy, so the copy can go before returning.
    qmx_mem_free(name);
    return found;
}

obj_template_t *obj_match_child_str(obj_template_t *obj, const xmlChar *modname, const xmlChar *objname,
                                    uint32_t objnamelen, uint32_t *matchcount) {
    QMX_RET_IF_MISSING(!obj || !objname || !matchcount, nullptr);
    *matchcount = 0;
    if (objnamelen > kMaxNameLen) {
        return nullptr;
    }
    xmlChar *name = name_copy(objname, objnamelen);
    if (!name) {
        return nullptr;
    }
    obj_template_t *found = nullptr;
    if (is_mount_parent(obj)) {
        mount_query_t q;
        q.modname = modname;
        q.objname = name;
        q.partial = true;
        // Only the first mounted module with a match is counted, so a higher total across modules
        // does not show.
        found = mount_find(obj, q);
        *matchcount = q.count;
    } else if (dlq_hdr_t *childQ = obj_get_datadefQ(obj)) {
        search_t s;
        s.modname = modname;
        s.objname = name;
        s.lookdeep = true;
        s.partial = true;
        // The whole child queue is run through: with children address and admin in that order,
        // "ad" returns address and a count of 2.
        found = find_template_in_queue(s, childQ);
        *matchcount = s.count;
    }
    qmx_mem_free(name);
    return found;
}

// ===================================================================== module top level

obj_template_t *obj_find_template_top_ex(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname,
                                         qmx_name_match_t match_names, boolean alt_names, boolean dataonly,
                                         status_t *retres) {
    // Here the status pointer is required, unlike in obj_find_child_ex.
    QMX_RET_IF_MISSING(!mod || !objname || !retres, nullptr);
    constexpr top_step_t exact = {false, true, false};
    // Every mode begins with the exact real name, so an exact hit is not reported as ambiguous
    // because longer names share its beginning.
    obj_template_t *found = top_step(mod, modname, objname, exact, false, dataonly, retres);
    if (found) {
        return found;
    }
    // Mode 1 retries only by alternate name; the looser modes try each step by name, then
    // by alternate name.
    boolean plain = match_names != QMX_MATCH_EXACT;
    // In mode QMX_MATCH_EXACT the exact step is run a second time, but only by alternate name,
    // since the real name has just failed.
    std::span<const top_step_t> steps = plain ? top_steps(match_names) : std::span(&exact, 1);
    for (const top_step_t &step : steps) {
        for (boolean alt : {false, true}) {
            if ((!alt && !plain) || (alt && !alt_names)) {
                continue;
            }
            found = top_step(mod, modname, objname, step, alt, dataonly, retres);
            // An ambiguous name is an answer: a looser step must not hide it.
            if (found || *retres == ERR_MULTIPLE_MATCHES_FOUND) {
                return found;
            }
        }
    }
    // The status still holds what the last step wrote, which can only be the not-found error at
    // this point.
    return nullptr;
}

obj_template_t *obj_find_template_top(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!mod || !objname, nullptr);
    status_t res = NO_ERR;
    // Exact mode without alternate names leaves nothing for the retry loop, so this is a single
    // search.
    return obj_find_template_top_ex(mod, modname, objname, QMX_MATCH_EXACT, false, false, &res);
}

obj_template_t *obj_find_template_top_lrcheck(qmx_module_t *mod, const xmlChar *modname,
                                              const xmlChar *objname) {
    QMX_RET_IF_MISSING(!mod || !objname, nullptr);
    module_search_t m = module_query(modname, objname);
    // Lets disabled objects be found, which obj_find_template_top does not allow; the status is
    // dropped and null means not found.
    m.s.incl_disabled = true;
    status_t res = NO_ERR;
    return find_template_in_module(m, mod, &res);
}

namespace {

// The module's own top-level queue first, then each included submodule's, in allincQ
// order; the first object find gives ends the search.
template <typename Find>
obj_template_t *first_in_module_queues(qmx_module_t *mod, Find find) {
    if (obj_template_t *found = find(&mod->datadefQ)) {
        return found;
    }
    // This follows allincQ, whereas search_module_queues follows includeQ and may also turn to the
    // main module.
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (!node->submod) {
            continue;
        }
        if (obj_template_t *found = find(&node->submod->datadefQ)) {
            return found;
        }
    }
    return nullptr;
}

obj_template_t *callback_in_queue(dlq_hdr_t *que, void *cookie1, obj_test_fn_t testfn, void *cookie2) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (!obj_has_name(obj)) {
            continue;
        }
        // A choice is not offered to the callback itself; the loop below offers the nodes found
        // inside it. There is no test for disabled objects here, so the callback has to make its
        // own.
        if (obj->kind != OBJ_KIND_CHOICE) {
            if (testfn(obj, cookie1, cookie2)) {
                return obj;
            }
            continue;
        }
        for (obj_template_t *child = obj_first_child_deep(obj); child; child = obj_next_child_deep(child)) {
            if (testfn(child, cookie1, cookie2)) {
                return child;
            }
        }
    }
    return nullptr;
}

}  // namespace

obj_template_t *obj_find_template_all(qmx_module_t *mod, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!mod || !objname, nullptr);
    // The search is shallow in each queue, so a top-level choice can be returned by its own name.
    return first_in_module_queues(mod,
                                  [&](dlq_hdr_t *que) { return queue_exact(que, modname, objname, false); });
}

obj_template_t *obj_find_template_callback(qmx_module_t *mod, void *cookie1, obj_test_fn_t testfn,
                                           void *cookie2) {
    QMX_RET_IF_MISSING(!mod || !testfn, nullptr);
    return first_in_module_queues(
        mod, [&](dlq_hdr_t *que) { return callback_in_queue(que, cookie1, testfn, cookie2); });
}

// ===================================================================== small lookups

obj_template_t *obj_get_default_case(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    if (obj->kind != OBJ_KIND_CHOICE || !obj->def.choic || !obj->def.choic->defval ||
        !obj->def.choic->caseQ) {
        return nullptr;
    }
    search_t s;
    s.objname = obj->def.choic->defval;
    // The default's name is compared without regard to case.
    s.usecase = false;
    // Limits direct members of the case queue to the choice's own namespace, so a case of the same
    // name added from another namespace is not taken.
    s.nsid = obj_get_nsid(obj);
    return find_template_in_queue(s, obj->def.choic->caseQ);
}

boolean obj_rpc_has_input_or_output(obj_template_t *obj, const xmlChar *name) {
    QMX_RET_IF_MISSING(!obj || !name, false);
    obj_template_t *io = obj_find_child(obj, nullptr, name);
    // An input or output node that exists but is empty counts as missing.
    return io && obj_has_children(io);
}

boolean obj_rpc_has_input(obj_template_t *obj) {
    return obj_rpc_has_input_or_output(obj, to_xml("input"));
}

boolean obj_rpc_has_output(obj_template_t *obj) {
    return obj_rpc_has_input_or_output(obj, to_xml("output"));
}

obj_key_t *obj_get_key_by_name(obj_template_t *obj, const xmlChar *keyname) {
    QMX_RET_IF_MISSING(!obj || !keyname, nullptr);
    if (obj->kind != OBJ_KIND_LIST || !obj->def.list) {
        return nullptr;
    }
    for (auto *key = dlq_firstRec<obj_key_t>(&obj->def.list->keyQ); key; key = dlq_nextRec(key)) {
        // A key entry that has no object attached is skipped. The key record is returned, not the
        // key's object.
        if (key->keyobj && xml_strcmp(obj_get_name(key->keyobj), keyname) == 0) {
            return key;
        }
    }
    return nullptr;
}

boolean obj_is_same_template(const obj_template_t *obj1, const obj_template_t *obj2) {
    QMX_RET_IF_MISSING(!obj1 || !obj2, false);
    if (obj1 == obj2) {
        return true;
    }
    // Two different pointers can only stand for the same object when the first is mounted, because
    // the schema may then hold another template for it. Only obj1 is tested, so the order of the
    // arguments matters.
    if (!obj_is_mounted(const_cast<obj_template_t *>(obj1))) {
        return false;
    }
    if (!obj1->nsid && !obj1->tkerr.mod) {
        return !obj2->nsid && (!obj2->tkerr.mod || obj_get_nsid(obj2) == 0);
    }
    return obj_get_nsid(obj1) == obj_get_nsid(obj2) &&
           xml_strcmp(obj_get_name(obj1), obj_get_name(obj2)) == 0;
}

// ===================================================================== XML elements

namespace {

// An element fits an object of its name whose namespace is the element's (either side 0
// matches).
boolean element_fits(const obj_template_t *obj, xmlns_id_t el_nsid, const xmlChar *el_name) {
    return xmlns_ids_equal(obj_get_nsid(obj), el_nsid) && xml_strcmp(obj_get_name(obj), el_name) == 0;
}

status_t at_document_root(xmlns_id_t el_nsid, const xmlChar *el_name, dlq_hdr_t *force_modQ,
                          obj_template_t **found) {
    qmx_module_t *mod = obj_get_nsid_mod(el_nsid, force_modQ);
    obj_template_t *obj = nullptr;
    if (mod && mod->name) {
        // When the namespace names a module, that module alone is asked and no other can answer.
        obj = qmx_find_object(mod, el_name);
    } else if (force_modQ) {
        obj = qmx_find_any_object_que(force_modQ, el_name);
        // A namespace that did not lead to a module is not ignored: the wider search over all
        // modules below is left to elements without a namespace.
        if (!obj && el_nsid) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        if (!obj) {
            obj = qmx_find_any_object(el_name);
        }
    } else {
        obj = qmx_find_any_object(el_name);
    }
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // The name search can hand back an object of a mounted schema, which is not accepted as a
    // top-level element.
    if (obj_is_mounted(obj)) {
        if (log_get_debug_level() > LOG_DEBUG_DEBUG3) {
            log_debug4("\nobj: Found mounted object '%s' used at top-level", to_char(obj_get_name(obj)));
        }
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Operations, events, abstract objects and command-line objects cannot stand at the root of a
    // data document, so only datastore objects pass.
    if (!obj_is_data_db(obj) || (obj->flags & OBJ_FL_ABSTRACT) || obj_is_cli(obj)) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    *found = obj;
    return NO_ERR;
}

boolean is_notification_wrapper(const obj_template_t *parent) {
    return obj_get_nsid(parent) == xmlns_ncn_id() &&
           xml_strcmp(obj_get_name(parent), to_xml("notification")) == 0;
}

// What a notification wrapper may hold at the top of a module: the event itself, or the
// container or list that a notification is carried in.
boolean fits_under_wrapper(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_CONTAINER || obj->kind == OBJ_KIND_LIST || obj->kind == OBJ_KIND_NOTIF;
}

status_t under_wrapper(obj_template_t *parent, xmlns_id_t el_nsid, const xmlChar *el_name,
                       dlq_hdr_t *force_modQ, obj_template_t **found) {
    qmx_module_t *mod = obj_get_nsid_mod(el_nsid, force_modQ);
    obj_template_t *obj = nullptr;
    if (mod && mod->name) {
        // With a known module the wrapper's own children come first, and the module's top level is
        // the second choice.
        obj = obj_find_child(parent, mod->name, el_name);
        if (!obj) {
            obj = qmx_find_object(mod, el_name);
            if (obj && !fits_under_wrapper(obj)) {
                obj = nullptr;
            }
        }
    } else {
        obj = force_modQ ? qmx_find_any_object_que(force_modQ, el_name) : qmx_find_any_object(el_name);
        // Without a known module the order is reversed: the top level is asked first. A hit of an
        // unfit kind ends the lookup, and the wrapper's children are tried only when nothing was
        // found.
        if (obj && !fits_under_wrapper(obj)) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        if (!obj) {
            obj = obj_find_child(parent, nullptr, el_name);
        }
    }
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    *found = obj;
    return NO_ERR;
}

status_t in_schema_order(obj_template_t *curobj, xmlns_id_t el_nsid, const xmlChar *el_modname,
                         const xmlChar *el_name, obj_template_t **curchild, obj_template_t **found,
                         obj_template_t **newcur) {
    // Schema order needs a starting position, so without one nothing can be matched.
    if (!curobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    if (obj_is_choice_or_case(curobj)) {
        obj_template_t *child = obj_find_child(curobj, el_modname, el_name);
        if (child && !obj_is_choice_or_case(child)) {
            *found = child;
            *newcur = curobj;
            return NO_ERR;
        }
    }
    obj_template_t *obj = nullptr;
    // The position itself may match again, which is how repeated entries of a list or leaf-list
    // are accepted.
    if (element_fits(curobj, el_nsid, el_name)) {
        obj = curobj;
    } else {
        obj = find_next_child_qname(curobj, el_nsid, el_name);
        // The second attempt starts from the position the caller kept, so *curchild must be set,
        // to null if there is none, before a call in schema order.
        if (!obj && *curchild) {
            obj = find_next_child_qname(*curchild, el_nsid, el_name);
        }
    }
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    *found = obj;
    *newcur = obj;
    return NO_ERR;
}

}  // namespace

status_t obj_find_xml_child_qname(obj_template_t *parent, obj_template_t *curobj, xmlns_id_t el_nsid,
                                  const xmlChar *el_modname, const xmlChar *el_name, boolean xmlorder,
                                  dlq_hdr_t *force_modQ, obj_template_t **curchild, obj_template_t **result) {
    if (!parent || !el_name || !curchild || !result) {
        return ERR_MISSING_PARAMETER;
    }
    obj_template_t *found = nullptr;
    obj_template_t *newcur = nullptr;
    status_t res = NO_ERR;
    // The root and the notification wrapper are handled before xmlorder is looked at, since their
    // content is not taken from a plain child queue.
    if (obj_is_root(parent)) {
        res = at_document_root(el_nsid, el_name, force_modQ, &found);
    } else if (is_notification_wrapper(parent)) {
        res = under_wrapper(parent, el_nsid, el_name, force_modQ, &found);
    } else if (!xmlorder) {
        found = obj_find_child(parent, el_modname, el_name);
        // An XML element cannot stand for a choice or case, so such a hit counts as not found.
        res = (!found || obj_is_choice_or_case(found)) ? ERR_DEFINITION_NOT_FOUND : NO_ERR;
    } else {
        res = in_schema_order(curobj, el_nsid, el_modname, el_name, curchild, &found, &newcur);
    }
    // On failure neither output is written, so the caller's position survives an unknown element.
    if (res != NO_ERR) {
        return res;
    }
    *result = found;
    *curchild = newcur ? newcur : found;
    return NO_ERR;
}

obj_template_t *find_next_child_qname(obj_template_t *curchild, xmlns_id_t el_nsid, const xmlChar *el_name) {
    QMX_RET_IF_MISSING(!curchild || !el_name, nullptr);
    for (obj_template_t *cur = curchild;;) {
        // The test applies to the starting node as well. With an optional leaf a, a required leaf
        // b and a leaf c, a search from a finds b, but a search for c stops at b and gives null.
        switch (obj_get_iqualval(cur)) {
            case QMX_IQUAL_ONE:
            case QMX_IQUAL_1MORE:
                return nullptr;  // a required node cannot be skipped
            case QMX_IQUAL_OPT:
            case QMX_IQUAL_ZMORE:
                break;
            default:
                status_internal_report(__FILE__, "find_next_child", __LINE__);
                return nullptr;
        }
        cur = obj_next_child(cur);
        if (!cur) {
            return nullptr;
        }
        if (obj_is_choice_or_case(cur)) {
            obj_template_t *child = obj_find_child(cur, xmlns_get_module(el_nsid), el_name);
            if (child && !obj_is_choice_or_case(child)) {
                // The choice or case is returned, not the child inside it, because it marks the
                // place reached among the siblings.
                return cur;
            }
        } else if (element_fits(cur, el_nsid, el_name)) {
            return cur;
        }
    }
}

status_t obj_find_xml_child(obj_template_t *parent, obj_template_t *curobj, const xml_node_t *xmlnode,
                            boolean xmlorder, dlq_hdr_t *force_modQ, obj_template_t **curchild,
                            obj_template_t **result) {
    // The element name is tested here as well, because the node's fields are read in the call
    // below.
    if (!parent || !xmlnode || !xmlnode->elname || !curchild || !result) {
        return ERR_MISSING_PARAMETER;
    }
    return obj_find_xml_child_qname(parent, curobj, xmlnode->nsid, xmlnode->module, xmlnode->elname, xmlorder,
                                    force_modQ, curchild, result);
}

obj_template_t *find_next_child(obj_template_t *curchild, const xml_node_t *xmlnode) {
    QMX_RET_IF_MISSING(!curchild || !xmlnode || !xmlnode->elname, nullptr);
    // Unpacks the node's namespace id and name; its module field is not used on this path.
    return find_next_child_qname(curchild, xmlnode->nsid, xmlnode->elname);
}
