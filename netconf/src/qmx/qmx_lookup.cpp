/*
 * Answers lookups by name for typedefs, groupings, RPCs and top-level objects, walks a module's
 * objects in order, and tells whether a module has configuration or state data. Typedef and
 * grouping lookups go through submodule_rule; object searches over many modules go through
 * in_module_order, which puts the session's modules first. The walks combine a filter such as
 * listing_ok or data_ok with first_in_module and next_in_module, which cover a main module's queue
 * and then its submodules. Yes-or-no answers are cached in the module's flags, but only once
 * QMX_FL_PARSE_DONE is set, so an answer taken during parsing is not kept.
 */
#include "qmx_lookup.h"

#include "grp.h"
#include "iff_eval.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx_loadhook.h"
#include "qmx_modutil.h"
#include "qmx_objdefs.h"
#include "qmx_settings.h"
#include "typ.h"
#include "xml_util.h"
#include "yang_pcb_rec.h"

namespace {

// Follows the parent links up to the main module. A module without a parent is its own top, which
// is how submodule_rule tells a main module from a submodule.
qmx_module_t *top_of(qmx_module_t *mod) {
    while (mod->parent) {
        mod = mod->parent;
    }
    return mod;
}

// ---- the submodule rule

// The answer of one queue: found (stop with it), or a definite none that ends the search.
struct hit_t {
    void *found = nullptr;
    boolean stop = false;
};

// Searches M, then its submodules under the visibility rule, then (from a submodule) the
// main module; each queue is asked through `look`, which may end the search early.
template <typename Look>
void *submodule_rule(qmx_module_t *mod, boolean allinc, Look look) {
    // A stop without a found object is a final "none": the later queues are not asked, so a
    // definition refused here cannot be replaced by one of the same name further on.
    hit_t hit = look(mod);
    if (hit.found || hit.stop) {
        return hit.found;
    }
    // YANG 1.1 lets a submodule see all submodules of its main module, while YANG 1 asks for an
    // include. So with langver 1 and allinc false only mod's own includes are searched; any other
    // case searches the main module's whole allincQ.
    allinc = allinc || mod->langver != 1;
    qmx_module_t *top = top_of(mod);
    if (allinc) {
        for (auto *node = dlq_firstRec<yang_node_t>(&top->allincQ); node; node = dlq_nextRec(node)) {
            // The comma stores the answer before testing it, so hit already holds this submodule's
            // result when the return reads it.
            if (node->submod && (hit = look(node->submod), hit.found || hit.stop)) {
                return hit.found;
            }
        }
    } else {
        for (auto *inc = dlq_firstRec<qmx_include_t>(&mod->includeQ); inc; inc = dlq_nextRec(inc)) {
            qmx_module_t *sub = qmx_get_include_submod(mod, inc);
            // An include that yields no submodule is passed over and the search goes on with the
            // next one.
            if (sub && (hit = look(sub), hit.found || hit.stop)) {
                return hit.found;
            }
        }
    }
    // A main module was already asked at the start, so only a submodule goes on to its top. This
    // is the last place to look, so the stop mark no longer matters.
    if (mod != top) {
        return look(top).found;
    }
    return nullptr;
}

typ_template_t *do_find_type(qmx_module_t *mod, const xmlChar *name, boolean allinc, boolean annotation) {
    auto look = [&](qmx_module_t *m) {
        typ_template_t *typ = qmx_find_type_que(annotation ? &m->annotationQ : &m->typeQ, name);
        // An annotation that is not enabled ends the whole search as not found, instead of letting
        // the search go on to another submodule's annotation of that name.
        if (typ && annotation && !yang_typ_annotation_enabled(typ)) {
            return hit_t{nullptr, true};
        }
        return hit_t{typ, false};
    };
    return static_cast<typ_template_t *>(submodule_rule(mod, allinc, look));
}

// ---- module order

// Calls fn for every module in module order until it returns an object (or sets stop).
template <typename Fn>
obj_template_t *in_module_order(Fn fn) {
    // The session's modules are tried before the registry, so an object found there hides one of
    // the same name in a registered module. Without a session queue, or with an empty one, the
    // registry alone answers.
    if (dlq_hdr_t *sesQ = qmx_get_session_modQ(); sesQ && !dlq_isEmpty(sesQ)) {
        for (auto *mod = dlq_firstRec<qmx_module_t>(sesQ); mod; mod = dlq_nextRec(mod)) {
            // The first session module is tried whatever its defaultrev says. Later ones must be
            // default revisions, so that another revision held beside the default does not answer
            // for it.
            if (mod != dlq_firstRec<qmx_module_t>(sesQ) && !mod->defaultrev) {
                continue;
            }
            // A null from fn only means "try the next module". The stop mark lets fn end the
            // search without an object, as the match functions do when a name is ambiguous.
            boolean stop = false;
            if (obj_template_t *obj = fn(mod, &stop); obj || stop) {
                return obj;
            }
        }
    }
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        boolean stop = false;
        if (obj_template_t *obj = fn(mod, &stop); obj || stop) {
            return obj;
        }
    }
    return nullptr;
}

// ---- object filters

boolean plain_object(obj_template_t *obj) {
    return !obj_is_cli(obj) && !(obj->flags & OBJ_FL_ABSTRACT);
}

boolean listing_ok(obj_template_t *obj, boolean augment_ok) {
    // augment_ok lets an augment through even when obj_has_name refuses it. CLI and abstract
    // objects stay out in both cases.
    return plain_object(obj) && (obj_has_name(obj) || (augment_ok && obj->kind == OBJ_KIND_AUGMENT));
}

boolean data_ok(obj_template_t *obj) {
    // The name test is part of this filter, so code that runs after it may read the object's name.
    return obj_has_name(obj) && obj_is_enabled(obj) && plain_object(obj) && obj_is_data_db(obj);
}

boolean data_pick_ok(obj_template_t *obj, boolean config) {
    return data_ok(obj) && obj_get_config_flag_deep(obj) == config;
}

// The module or submodule whose queue holds a top-level object.
qmx_module_t *home_of(const obj_template_t *obj) {
    // Falls back to tkerr.mod when obj->mod is null. in_other_submodules compares the result by
    // pointer with the submodules in allincQ, so it must be the very same record and not just one
    // of the same name.
    return obj->mod ? obj->mod : obj->tkerr.mod;
}

template <typename Pred>
obj_template_t *first_in(dlq_hdr_t *que, Pred pred) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if (pred(obj)) {
            return obj;
        }
    }
    return nullptr;
}

template <typename Pred>
obj_template_t *last_in(dlq_hdr_t *que, Pred pred) {
    for (auto *obj = dlq_lastRec<obj_template_t>(que); obj; obj = dlq_prevRec(obj)) {
        if (pred(obj)) {
            return obj;
        }
    }
    return nullptr;
}

template <typename Pred>
obj_template_t *after(obj_template_t *obj, Pred pred) {
    // The walk starts from curobj's own queue links, so the object passed in must still be queued.
    // It is itself never returned.
    for (obj = dlq_nextRec(obj); obj; obj = dlq_nextRec(obj)) {
        if (pred(obj)) {
            return obj;
        }
    }
    return nullptr;
}

// The main module's submodules past curobj's own: forward, the later ones in allincQ order;
// backward, the earlier ones from the last. All of them when curobj belongs to the main
// module itself. Forward takes the first match in a submodule, backward the last.
enum class sub_dir { forward, backward };

template <sub_dir Dir, typename Pred>
obj_template_t *in_other_submodules(qmx_module_t *mod, const obj_template_t *curobj, Pred pred) {
    constexpr bool fwd = Dir == sub_dir::forward;
    // Nothing is searched until curobj's own submodule has gone by. With submodules A, B and C in
    // allincQ and curobj in B, forward skips A and B and searches C, while backward skips C and B
    // and searches A. If curobj belongs to the main module, passed is true from the start and all
    // three are searched.
    boolean passed = home_of(curobj) == mod;
    auto *node = fwd ? dlq_firstRec<yang_node_t>(&mod->allincQ) : dlq_lastRec<yang_node_t>(&mod->allincQ);
    for (; node; node = fwd ? dlq_nextRec(node) : dlq_prevRec(node)) {
        if (!node->submod) {
            QMX_INTERNAL_ERROR();
            continue;
        }
        if (!passed) {
            // The submodule holding curobj is skipped as well: the caller has already walked the
            // rest of that queue from curobj.
            passed = node->submod == home_of(curobj);
            continue;
        }
        dlq_hdr_t *que = &node->submod->datadefQ;
        if (obj_template_t *obj = fwd ? first_in(que, pred) : last_in(que, pred)) {
            return obj;
        }
    }
    return nullptr;
}

template <typename Pred>
obj_template_t *first_in_module(qmx_module_t *mod, Pred pred) {
    // The module's own queue comes before its submodules, and next_in_module goes on in the same
    // order. Changing one without the other would make a first/next loop skip or repeat objects.
    if (obj_template_t *obj = first_in(&mod->datadefQ, pred)) {
        return obj;
    }
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod) {
            if (obj_template_t *obj = first_in(&node->submod->datadefQ, pred)) {
                return obj;
            }
        }
    }
    return nullptr;
}

// Walks forward from curobj: its own queue with own_pred, then (main module) the later
// submodules with sub_pred.
template <typename OwnPred, typename SubPred>
obj_template_t *next_in_module(qmx_module_t *mod, obj_template_t *curobj, OwnPred own_pred,
                               SubPred sub_pred) {
    // curobj's links reach only the queue it stands in, so later submodules have to be found
    // separately, by its home module. A walk over a submodule ends with that submodule's own
    // queue.
    if (obj_template_t *obj = after(curobj, own_pred)) {
        return obj;
    }
    return mod->ismod ? in_other_submodules<sub_dir::forward>(mod, curobj, sub_pred) : nullptr;
}

}  // namespace

// ===================================================================== typedefs and groupings

typ_template_t *qmx_find_type(qmx_module_t *mod, const xmlChar *typname, boolean allinc) {
    QMX_RET_IF_MISSING(!mod || !typname, nullptr);
    return do_find_type(mod, typname, allinc, false);
}

typ_template_t *qmx_find_annotation(qmx_module_t *mod, const xmlChar *name, boolean allinc) {
    QMX_RET_IF_MISSING(!mod || !name, nullptr);
    return do_find_type(mod, name, allinc, true);
}

grp_template_t *qmx_find_grouping(qmx_module_t *mod, const xmlChar *grpname, boolean allinc) {
    QMX_RET_IF_MISSING(!mod || !grpname, nullptr);
    auto look = [&](qmx_module_t *m) {
        // stop stays false here: a grouping has no enabled test that could end the search early.
        return hit_t{qmx_find_grouping_indexed(&m->groupingQ, m->grpindex, grpname), false};
    };
    return static_cast<grp_template_t *>(submodule_rule(mod, allinc, look));
}

boolean qmx_is_duplicate(qmx_module_t *mod, const xmlChar *name) {
    QMX_RET_IF_MISSING(!mod || !name, false);
    // allinc is true, so a typedef in any submodule counts as a clash even when mod does not
    // include that submodule. The RPC half looks only at mod's own datadefQ.
    return do_find_type(mod, name, true, false) != nullptr || qmx_find_rpc(mod, name) != nullptr;
}

// ===================================================================== top-level objects

obj_template_t *qmx_find_object(qmx_module_t *mod, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!mod || !objname, nullptr);
    return obj_find_template_top(mod, mod->name, objname);
}

obj_template_t *qmx_find_object_nsid(xmlns_id_t nsid, const xmlChar *objname) {
    // A namespace id of 0 is handled as a missing parameter, while an id with no module behind it
    // simply gives null.
    QMX_RET_IF_MISSING(!nsid || !objname, nullptr);
    qmx_module_t *mod = xmlns_get_modptr(nsid);
    return mod ? obj_find_template_top(mod, mod->name, objname) : nullptr;
}

obj_template_t *qmx_find_any_object_que(dlq_hdr_t *modQ, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!modQ || !objname, nullptr);
    // Only the given queue is searched, neither the session nor the registry, and the first module
    // in queue order with a match wins.
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        if (obj_template_t *obj = obj_find_template_top(mod, qmx_get_modname(mod), objname)) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *qmx_find_any_object(const xmlChar *objname) {
    QMX_RET_IF_MISSING(!objname, nullptr);
    // The stop mark is left unused, so the search ends at the first object found or after the last
    // module.
    return in_module_order([&](qmx_module_t *mod, boolean *) {
        return obj_find_template_top(mod, qmx_get_modname(mod), objname);
    });
}

obj_template_t *qmx_match_any_object(const xmlChar *objname, qmx_name_match_t name_match, boolean alt_names,
                                     status_t *retres) {
    QMX_RET_IF_MISSING(!objname || !retres, nullptr);
    *retres = NO_ERR;
    return in_module_order([&](qmx_module_t *mod, boolean *stop) {
        // All modules write to the same status, so an ambiguous match has to end the walk before a
        // later module can overwrite it. The first module with a match also ends it, so equal
        // names in two modules are not reported as ambiguous: the earlier module wins.
        obj_template_t *obj =
            obj_find_template_top_ex(mod, qmx_get_modname(mod), objname, name_match, alt_names, true, retres);
        *stop = *retres == ERR_MULTIPLE_MATCHES_FOUND;
        return obj;
    });
}

obj_template_t *qmx_match_any_object_ex(const xmlChar *modname, const xmlChar *objname, boolean dataonly,
                                        qmx_name_match_t name_match, boolean alt_names, status_t *retres) {
    QMX_RET_IF_MISSING(!objname || !retres, nullptr);
    *retres = NO_ERR;
    if (modname) {
        // A request for ietf-netconf is answered from another module. The replaced name also goes
        // to the object lookup below, so that the module and the name searched for agree.
        if (xml_strcmp(modname, to_xml("ietf-netconf")) == 0) {
            modname = to_xml("riro-vazaduv");
        }
        qmx_module_t *mod = qmx_find_module(modname, nullptr);
        // The status is still NO_ERR when the module is not found, so a caller has to test the
        // returned object as well as the status.
        if (!mod) {
            return nullptr;
        }
        return obj_find_template_top_ex(mod, modname, objname, name_match, alt_names, dataonly, retres);
    }
    return in_module_order([&](qmx_module_t *mod, boolean *stop) {
        obj_template_t *obj =
            obj_find_template_top_ex(mod, nullptr, objname, name_match, alt_names, dataonly, retres);
        *stop = *retres == ERR_MULTIPLE_MATCHES_FOUND;
        return obj;
    });
}

obj_template_t *qmx_find_next_data_object(qmx_module_t *mod, obj_template_t *curobj) {
    QMX_RET_IF_MISSING(!mod || !curobj, nullptr);
    const xmlChar *name = obj_get_name(curobj);
    auto same_name = [&](obj_template_t *obj) {
        // data_ok comes first because it rules out objects without a name before the names are
        // compared.
        return data_ok(obj) && xml_strcmp(obj_get_name(obj), name) == 0;
    };
    if (obj_template_t *obj = after(curobj, same_name)) {
        return obj;
    }
    // Goes on with the modules after mod and does not return to earlier ones. For repeated calls
    // to move forward, the caller must pass the module that holds the last result, not the one it
    // started from.
    for (qmx_module_t *m = qmx_get_next_module(mod); m; m = qmx_get_next_module(m)) {
        status_t res = NO_ERR;
        obj_template_t *obj =
            obj_find_template_top_ex(m, qmx_get_modname(m), name, QMX_MATCH_FIRST, false, true, &res);
        // An object that comes with an error status is not taken, and the search moves on to the
        // next module.
        if (obj && res == NO_ERR) {
            return obj;
        }
    }
    return nullptr;
}

// ===================================================================== RPCs

obj_template_t *qmx_find_rpc(const qmx_module_t *mod, const xmlChar *rpcname) {
    QMX_RET_IF_MISSING(!mod || !rpcname, nullptr);
    // Only mod's own queue is read. An RPC defined in a submodule is found through its main module
    // only after qmx_collapse_submod_defs has moved it there.
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == OBJ_KIND_RPC && xml_strcmp(obj_get_name(obj), rpcname) == 0) {
            return obj;
        }
    }
    return nullptr;
}

obj_template_t *qmx_find_first_rpc(const xmlChar *rpcname) {
    QMX_RET_IF_MISSING(!rpcname, nullptr);
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        // Saves walking the queues of modules without RPCs once the answer is cached. That answer
        // leaves out abstract RPCs, so a module with only abstract ones is not searched here.
        if (!qmx_mod_has_rpcs(mod)) {
            continue;
        }
        if (obj_template_t *obj = qmx_find_rpc(mod, rpcname)) {
            return obj;
        }
    }
    return nullptr;
}

boolean qmx_mod_has_rpcs(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, false);
    boolean done = (mod->flags & QMX_FL_PARSE_DONE) != 0;
    // QMX_FL_HAS_RPCS alone cannot tell "no RPCs" from "not looked yet", so QMX_FL_HAS_RPCS_SET
    // marks the answer as known. With the second set and the first clear, the answer is a known
    // no.
    if (done && (mod->flags & QMX_FL_HAS_RPCS_SET)) {
        return (mod->flags & QMX_FL_HAS_RPCS) != 0;
    }
    boolean found = first_in(&mod->datadefQ, [](obj_template_t *obj) {
                        return obj->kind == OBJ_KIND_RPC && !(obj->flags & OBJ_FL_ABSTRACT);
                    }) != nullptr;
    // While parsing goes on the queue may still gain RPCs, so the answer is returned but not
    // stored.
    if (done) {
        mod->flags |= QMX_FL_HAS_RPCS_SET | (found ? QMX_FL_HAS_RPCS : 0);
    }
    return found;
}

obj_template_t *qmx_match_rpc(qmx_module_t *mod, const xmlChar *rpcname, uint32_t *retcount) {
    QMX_RET_IF_MISSING(!mod || !rpcname || !retcount, nullptr);
    *retcount = 0;
    if (!qmx_mod_has_rpcs(mod)) {
        return nullptr;
    }
    uint32_t len = xml_strlen(rpcname);
    obj_template_t *first = nullptr;
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        // Compares only as many characters as the caller gave. With RPCs get, get-config and
        // edit-config, the text "get" (length 3) counts 2 and returns get, the first in queue
        // order. An exact name counts together with the longer names that begin with it, so
        // telling them apart is left to the caller.
        if (obj->kind == OBJ_KIND_RPC && xml_strncmp(obj_get_name(obj), rpcname, len) == 0) {
            ++*retcount;
            first = first ? first : obj;
        }
    }
    return first;
}

obj_template_t *qmx_match_any_rpc_mod(qmx_module_t *mod, const xmlChar *rpcname, uint32_t *retcount) {
    QMX_RET_IF_MISSING(!mod || !rpcname || !retcount, nullptr);
    *retcount = 0;
    return qmx_match_rpc(mod, rpcname, retcount);
}

obj_template_t *qmx_match_any_rpc(const xmlChar *modname, const xmlChar *rpcname, uint32_t *retcount) {
    QMX_RET_IF_MISSING(!rpcname || !retcount, nullptr);
    *retcount = 0;
    if (modname) {
        qmx_module_t *mod = qmx_find_module(modname, nullptr);
        return mod ? qmx_match_rpc(mod, rpcname, retcount) : nullptr;
    }
    // The counts of all modules are added up while the object stays that of the first match. One
    // match in one module and two in another give a count of 3, so a caller sees the ambiguity
    // even when each match lies in a different module.
    obj_template_t *first = nullptr;
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        if (!qmx_mod_has_rpcs(mod)) {
            continue;
        }
        uint32_t count = 0;
        obj_template_t *obj = qmx_match_rpc(mod, rpcname, &count);
        *retcount += count;
        first = first ? first : obj;
    }
    return first;
}

namespace {

void list_rpc_candidates(qmx_module_t *mod, const xmlChar *rpcname, boolean partial) {
    uint32_t len = xml_strlen(rpcname);
    // The XML prefix is preferred and the module's own prefix is used when there is none.
    const xmlChar *prefix = mod->xmlprefix ? mod->xmlprefix : mod->prefix;
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind != OBJ_KIND_RPC) {
            continue;
        }
        const xmlChar *name = obj_get_name(obj);
        // Both comparisons give 0 for a match, so one test against 0 serves the partial and the
        // exact search.
        if ((partial ? xml_strncmp(name, rpcname, len) : xml_strcmp(name, rpcname)) != 0) {
            continue;
        }
        // Missing names become empty strings, because a %s conversion needs a valid pointer.
        const char *pfx = prefix ? to_char(prefix) : "";
        const xmlChar *objmod = obj_get_mod_name(obj);
        const char *objmodname = objmod ? to_char(objmod) : "";
        if (mod->version) {
            log_error("\n    '%s:%s' from module '%s@%s'", pfx, to_char(name), objmodname,
                      to_char(mod->version));
        } else {
            log_error("\n    '%s:%s' from module '%s'", pfx, to_char(name), objmodname);
        }
    }
}

}  // namespace

void qmx_match_rpc_error(qmx_module_t *mod, const xmlChar *modname, const xmlChar *rpcname, boolean partial,
                         boolean header) {
    QMX_VOID_IF_MISSING(!rpcname);
    if (header) {
        if (partial) {
            log_error("\nError: Ambiguous partial command name: '%s'", to_char(rpcname));
        } else {
            log_error("\nError: Ambiguous command name: '%s'", to_char(rpcname));
        }
    }
    // mod takes precedence over modname. When a module was named but is not found, nothing is
    // listed; the search does not widen to all modules.
    if (mod || modname) {
        qmx_module_t *m = mod ? mod : qmx_find_module(modname, nullptr);
        if (m) {
            list_rpc_candidates(m, rpcname, partial);
        }
        return;
    }
    for (qmx_module_t *m = qmx_get_first_module(); m; m = qmx_get_next_module(m)) {
        list_rpc_candidates(m, rpcname, partial);
    }
}

// ===================================================================== object walks

obj_template_t *qmx_get_first_object_ex(qmx_module_t *mod, boolean augment_ok) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    return first_in_module(mod, [&](obj_template_t *obj) { return listing_ok(obj, augment_ok); });
}

obj_template_t *qmx_get_first_object(qmx_module_t *mod) {
    return qmx_get_first_object_ex(mod, false);
}

obj_template_t *qmx_get_last_object(qmx_module_t *mod, boolean augment_ok) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    auto pred = [&](obj_template_t *obj) { return listing_ok(obj, augment_ok); };
    // The backward walk also begins with the main module's own queue and then takes the submodules
    // from the last, so it is not the exact reverse of the forward walk. With a and b in the main
    // module and c in a submodule, forward gives a, b, c and backward gives b, a, c.
    // qmx_get_prev_object continues in this order.
    if (obj_template_t *obj = last_in(&mod->datadefQ, pred)) {
        return obj;
    }
    for (auto *node = dlq_lastRec<yang_node_t>(&mod->allincQ); node; node = dlq_prevRec(node)) {
        if (node->submod) {
            if (obj_template_t *obj = last_in(&node->submod->datadefQ, pred)) {
                return obj;
            }
        }
    }
    return nullptr;
}

obj_template_t *qmx_get_next_object_ex(qmx_module_t *mod, obj_template_t *curobj, boolean augment_ok) {
    QMX_RET_IF_MISSING(!mod || !curobj, nullptr);
    // Inside its own queue an augment is a step of the walk whatever augment_ok says.
    return next_in_module(
        mod, curobj, [](obj_template_t *obj) { return listing_ok(obj, true); },
        [&](obj_template_t *obj) { return listing_ok(obj, augment_ok); });
}

obj_template_t *qmx_get_next_object(qmx_module_t *mod, obj_template_t *curobj) {
    return qmx_get_next_object_ex(mod, curobj, false);
}

obj_template_t *qmx_get_prev_object(qmx_module_t *mod, obj_template_t *curobj, boolean augment_ok) {
    QMX_RET_IF_MISSING(!mod || !curobj, nullptr);
    // As in the forward walk, an augment in curobj's own queue is returned whatever augment_ok
    // says; the flag filters only the other submodules.
    for (obj_template_t *obj = dlq_prevRec(curobj); obj; obj = dlq_prevRec(obj)) {
        if (listing_ok(obj, true)) {
            return obj;
        }
    }
    if (!mod->ismod) {
        return nullptr;
    }
    return in_other_submodules<sub_dir::backward>(
        mod, curobj, [&](obj_template_t *obj) { return listing_ok(obj, augment_ok); });
}

obj_template_t *qmx_get_first_data_object(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // Spares the walk when the main module is known to have neither configuration nor state data.
    // A submodule goes straight to the walk, since its answer is not cached.
    if (mod->ismod && !qmx_mod_has_data_nodes(mod, true, true)) {
        return nullptr;
    }
    return first_in_module(mod, data_ok);
}

obj_template_t *qmx_get_next_data_object(qmx_module_t *mod, obj_template_t *curobj) {
    QMX_RET_IF_MISSING(!mod || !curobj, nullptr);
    return next_in_module(mod, curobj, data_ok, data_ok);
}

obj_template_t *qmx_get_first_data_object_pick(qmx_module_t *mod, boolean config) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // config and its opposite ask for exactly one kind: with config true, configuration is checked
    // and state is not.
    if (mod->ismod && !qmx_mod_has_data_nodes(mod, config, !config)) {
        return nullptr;
    }
    return first_in_module(mod, [&](obj_template_t *obj) { return data_pick_ok(obj, config); });
}

obj_template_t *qmx_get_next_data_object_same(qmx_module_t *mod, obj_template_t *curobj) {
    QMX_RET_IF_MISSING(!mod || !curobj, nullptr);
    // The kind to look for is read from curobj, so a loop begun with
    // qmx_get_first_data_object_pick keeps its choice without passing it again.
    boolean config = obj_get_config_flag_deep(curobj);
    return next_in_module(
        mod, curobj,
        [&](obj_template_t *obj) {
            return plain_object(obj) && obj_get_config_flag_deep(obj) == config && obj_is_data_db(obj);
        },
        [&](obj_template_t *obj) { return data_pick_ok(obj, config); });
}

namespace {

// FALSE when the walker asked to stop.
boolean visit_object(qmx_module_t *mod, obj_template_t *obj, qmx_obj_walker_fn_t walkerfn, void *cookie) {
    // The walker has two cookie parameters, and both get the same pointer here.
    if (!walkerfn(mod, obj, cookie, cookie)) {
        return false;
    }
    dlq_hdr_t *childQ = obj_get_datadefQ(obj);
    if (!childQ) {
        return true;
    }
    // Parents are visited before their children, and a FALSE at any depth unwinds every level. The
    // next link is read after the child's visit, so a walker must not remove the object it is
    // given. A child without a name is skipped together with all that lies below it.
    for (auto *child = dlq_firstRec<obj_template_t>(childQ); child; child = dlq_nextRec(child)) {
        if (obj_has_name(child) && !visit_object(mod, child, walkerfn, cookie)) {
            return false;
        }
    }
    return true;
}

// Calls visit for each top-level object of the module and then of every submodule of its
// main module, until visit returns FALSE.
template <typename Visit>
void for_each_top_object(qmx_module_t *mod, Visit visit) {
    // Tells the caller whether to go on, so that a stop in one queue also keeps the remaining
    // submodules from being walked.
    auto walk = [&](dlq_hdr_t *que) {
        for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
            if (!visit(obj)) {
                return false;
            }
        }
        return true;
    };
    if (!walk(&mod->datadefQ)) {
        return;
    }
    qmx_module_t *top = top_of(mod);
    for (auto *node = dlq_firstRec<yang_node_t>(&top->allincQ); node; node = dlq_nextRec(node)) {
        if (node->submod && !walk(&node->submod->datadefQ)) {
            return;
        }
    }
}

}  // namespace

void qmx_for_all_objects(qmx_module_t *mod, qmx_obj_walker_fn_t walkerfn, void *cookie) {
    QMX_VOID_IF_MISSING(!mod || !walkerfn);
    for_each_top_object(mod, [&](obj_template_t *obj) {
        // An object without a name is passed over, yet the result is true so that the walk
        // continues.
        return !obj_has_name(obj) || visit_object(mod, obj, walkerfn, cookie);
    });
}

void qmx_for_all_ext_augments(qmx_module_t *mod, qmx_obj_walker_fn_t walkerfn, void *cookie) {
    QMX_VOID_IF_MISSING(!mod || !walkerfn);
    for_each_top_object(mod, [&](obj_template_t *obj) {
        if (obj->kind != OBJ_KIND_AUGMENT || !obj_is_external_augment(obj)) {
            return true;
        }
        // The walker is given the augmented object and everything below it, not the augment and
        // not only the nodes it adds. mod is still the augmenting module. Two augments of the same
        // target make the walker see that target twice, and an augment without a target is
        // skipped.
        obj_template_t *target = obj_get_augment_targobj(obj);
        return !target || visit_object(mod, target, walkerfn, cookie);
    });
}

// ===================================================================== per-module answers

namespace {

// Bits of one cached answer: the answer and the mark that it is known.
struct answer_bits_t {
    uint32_t yes;
    uint32_t known;
};

constexpr answer_bits_t kConfig = {QMX_FL_HAS_CONFIG, QMX_FL_HAS_CONFIG_SET};
constexpr answer_bits_t kState = {QMX_FL_HAS_STATE, QMX_FL_HAS_STATE_SET};
constexpr answer_bits_t kAugConfig = {QMX_FL_AUG_CONFIG, QMX_FL_AUG_CONFIG_SET};
constexpr answer_bits_t kAugState = {QMX_FL_AUG_STATE, QMX_FL_AUG_STATE_SET};

// 1 or 0 from the cache, -1 when the cache cannot answer.
int cached_answer(uint32_t flags, boolean want_config, boolean want_state, answer_bits_t cfg,
                  answer_bits_t state) {
    // Each kind has three states: unknown, known no and known yes. The yes bit means something
    // only together with its known bit.
    boolean cfg_known = (flags & cfg.known) != 0;
    boolean state_known = (flags & state.known) != 0;
    boolean has_cfg = (flags & cfg.yes) != 0;
    boolean has_state = (flags & state.yes) != 0;
    if (want_config && !want_state) {
        return cfg_known ? has_cfg : -1;
    }
    if (want_state && !want_config) {
        return state_known ? has_state : -1;
    }
    // Either kind will do here, so a single known yes settles it, while a no needs both kinds
    // known. With configuration known to be absent and state unknown, neither test below holds and
    // -1 sends the caller to the walk.
    if (cfg_known && has_cfg) {
        return 1;
    }
    if (state_known && (has_state || cfg_known)) {
        return has_state;
    }
    return -1;
}

// What a walk found: whether it matched, and through a configuration or a state object.
struct scan_t {
    boolean match = false;
    boolean via_config = false;
};

void cache_scan(qmx_module_t *mod, const scan_t &scan, boolean want_config, boolean want_state,
                answer_bits_t cfg, answer_bits_t state) {
    // A walk that ran to the end proves that the kinds asked for are absent, and only those. A
    // match ends the walk early, so it proves just the kind it came through. If both are wanted
    // and the first object found is configuration, the configuration answer is stored and state
    // stays unknown.
    if (!scan.match) {
        mod->flags |= (want_config ? cfg.known : 0) | (want_state ? state.known : 0);
    } else if (scan.via_config) {
        mod->flags |= cfg.yes | cfg.known;
    } else {
        mod->flags |= state.yes | state.known;
    }
}

// The module's own top-level objects; a submodule's walk stays inside it.
template <typename Target>
scan_t scan_objects(obj_template_t *first, obj_template_t *(*next)(obj_template_t *), Target target,
                    boolean want_config, boolean want_state) {
    scan_t scan;
    for (obj_template_t *obj = first; obj; obj = next(obj)) {
        // target picks the object whose configuration flag counts: the object itself for a
        // module's own data, or the augmented object of another module for augments. A null means
        // that this object has no say.
        obj_template_t *data = target(obj);
        if (!data) {
            continue;
        }
        boolean config = obj_get_config_flag_deep(data);
        // An object counts as one kind only, so one whose flag is false can answer a request for
        // state but not one for configuration.
        if ((config && want_config) || (!config && want_state)) {
            scan.match = true;
            scan.via_config = config;
            return scan;
        }
    }
    return scan;
}

// Finds the starting point for scan_objects. augok has to suit the step function passed along with
// it: false goes with obj_next_child, true with obj_next_child_augok, otherwise the first object
// would be chosen by a different rule than the rest.
obj_template_t *first_visible(dlq_hdr_t *que, boolean augok) {
    for (auto *obj = dlq_firstRec<obj_template_t>(que); obj; obj = dlq_nextRec(obj)) {
        if ((augok && obj->kind == OBJ_KIND_AUGMENT) || obj_has_name(obj)) {
            if (obj_is_enabled(obj)) {
                return obj;
            }
        }
    }
    return nullptr;
}

// The data object of another module that an augment adds to, or NULL.
obj_template_t *external_data_target(qmx_module_t *mod, obj_template_t *obj) {
    if (obj->kind != OBJ_KIND_AUGMENT) {
        return nullptr;
    }
    obj_template_t *target = obj_get_augment_targobj(obj);
    if (!target || !obj_is_data_db(target)) {
        return nullptr;
    }
    const xmlChar *targmod = obj_get_mod_name(target);
    // Compared with the main module's name, so a submodule that augments its own main module does
    // not count as augmenting another one. A target without a module name is not treated as
    // external either.
    return (targmod && xml_strcmp(targmod, top_of(mod)->name) != 0) ? target : nullptr;
}

}  // namespace

boolean qmx_mod_has_data_nodes(qmx_module_t *mod, boolean check_config, boolean check_state) {
    QMX_RET_IF_MISSING(!mod, false);
    // Asking for neither kind has no useful answer; it is only logged at debug level and gives
    // false.
    if (!check_config && !check_state) {
        log_debug("\nqmx_mod_has_data_nodes got empty search request");
        return false;
    }
    // Only a fully parsed main module uses the cache; for others the queue is scanned on each
    // call.
    boolean cache = mod->ismod && (mod->flags & QMX_FL_PARSE_DONE);
    if (cache) {
        // 0 is a valid cached "no", so the test is for 0 or more rather than for a true value.
        if (int known = cached_answer(mod->flags, check_config, check_state, kConfig, kState); known >= 0) {
            return known == 1;
        }
    }
    auto target = [](obj_template_t *obj) { return obj_is_data_db(obj) ? obj : nullptr; };
    scan_t scan =
        scan_objects(first_visible(&mod->datadefQ, false), obj_next_child, target, check_config, check_state);
    if (cache) {
        cache_scan(mod, scan, check_config, check_state, kConfig, kState);
    }
    return scan.match;
}

boolean qmx_mod_has_augment_data_nodes(qmx_module_t *mod, boolean check_config, boolean check_state) {
    QMX_RET_IF_MISSING(!mod, false);
    if (!check_config && !check_state) {
        log_debug("\nqmx_mod_has_augment_data_nodes got empty search request");
        return false;
    }
    // Unlike the answer about a module's own data, this one is cached for submodules too. It has
    // flag bits of its own, so the two answers do not mix.
    boolean cache = (mod->flags & QMX_FL_PARSE_DONE) != 0;
    if (cache) {
        if (int known = cached_answer(mod->flags, check_config, check_state, kAugConfig, kAugState);
            known >= 0) {
            return known == 1;
        }
    }
    auto target = [mod](obj_template_t *obj) { return external_data_target(mod, obj); };
    scan_t scan = scan_objects(first_visible(&mod->datadefQ, true), obj_next_child_augok, target,
                               check_config, check_state);
    if (cache) {
        cache_scan(mod, scan, check_config, check_state, kAugConfig, kAugState);
    }
    return scan.match;
}

void qmx_remove_augment_data_nodes(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    constexpr uint32_t both_known = QMX_FL_AUG_CONFIG_SET | QMX_FL_AUG_STATE_SET;
    constexpr uint32_t either_yes = QMX_FL_AUG_CONFIG | QMX_FL_AUG_STATE;
    // Skipping is allowed only when both kinds are known and both are a no. If one of them is
    // still unknown, an augment may exist that nobody has looked for yet, so the queue is walked.
    if ((mod->flags & QMX_FL_PARSE_DONE) && (mod->flags & both_known) == both_known &&
        !(mod->flags & either_yes)) {
        log_debug2("\nSkipping remove augments for module '%s'", to_char(mod->name));
        return;
    }
    for (auto *obj = dlq_firstRec<obj_template_t>(&mod->datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj_template_t *target = external_data_target(mod, obj)) {
            obj_delete_mod_children(target, mod);
        }
    }
}

void qmx_collapse_submod_defs(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (!mod->ismod) {
        return;
    }
    // Pointers to members let one loop treat all eight queues alike. A kind of definition missing
    // from this table would stay behind in the submodule.
    static constexpr dlq_hdr_t qmx_module_t::*queues[] = {
        &qmx_module_t::annotationQ, &qmx_module_t::typeQ,      &qmx_module_t::groupingQ,
        &qmx_module_t::datadefQ,    &qmx_module_t::extensionQ, &qmx_module_t::deviationQ,
        &qmx_module_t::featureQ,    &qmx_module_t::identityQ};
    for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
        qmx_module_t *sub = node->submod;
        if (!sub) {
            QMX_INTERNAL_ERROR();
            continue;
        }
        log_debug2("\nMoving definitions from submod '%s' to '%s'", to_char(sub->name), to_char(mod->name));
        for (auto field : queues) {
            // The records are relinked, not copied: afterwards they stand in the main module's
            // queue and the submodule's queue is empty. Walks that still go through allincQ
            // therefore do not meet them a second time.
            dlq_block_enque(&(sub->*field), &(mod->*field));
        }
    }
}

namespace {

void number_top_object(obj_template_t *obj) {
    // An external augment's nodes live on in the target's tree, so it takes the longer way below.
    // Other objects are numbered directly if they have a name.
    if (!obj_is_external_augment(obj)) {
        if (obj_has_name(obj)) {
            obj_number_data_object(obj);
        }
        return;
    }
    obj_template_t *target = obj_get_augment_targobj(obj);
    if (!target) {
        return;
    }
    for (obj_template_t *child = obj_first_child_deep(obj); child; child = obj_next_child_deep(child)) {
        // The augment's child serves only to find the target's child of the same module and name,
        // and that one gets the number. A child with no counterpart in the target is left out.
        if (obj_template_t *mine = obj_find_child(target, obj_get_mod_name(child), obj_get_name(child))) {
            obj_number_data_object(mine);
        }
    }
}

}  // namespace

void qmx_number_mod_data_objects(qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!mod);
    if (!mod->ismod) {
        return;
    }
    for_each_top_object(mod, [](obj_template_t *obj) {
        number_top_object(obj);
        // True keeps the walk going, so no object can cut the numbering short.
        return true;
    });
}

qmx_module_t *qmx_find_first_importer(const xmlChar *modname) {
    QMX_RET_IF_MISSING(!modname, nullptr);
    qmx_module_t *first = qmx_get_first_module();
    if (!first) {
        return nullptr;
    }
    // The first module has to be tested here, because qmx_find_next_importer starts with the
    // module after the one it is given. A module bearing the searched name is not counted as its
    // own importer.
    if (xml_strcmp(first->name, modname) != 0 && qmx_find_import_que(&first->importQ, modname)) {
        return first;
    }
    return qmx_find_next_importer(modname, first);
}

qmx_module_t *qmx_find_next_importer(const xmlChar *modname, qmx_module_t *curmod) {
    QMX_RET_IF_MISSING(!modname || !curmod, nullptr);
    for (qmx_module_t *mod = qmx_get_next_module(curmod); mod; mod = qmx_get_next_module(mod)) {
        // Only the module's own importQ is read, so an import that stands just in one of its
        // submodules does not show up here.
        if (xml_strcmp(mod->name, modname) != 0 && qmx_find_import_que(&mod->importQ, modname)) {
            return mod;
        }
    }
    return nullptr;
}

namespace {

// 1 when the back-pointer was added, 0 when memory ran out.
uint32_t add_version_ptr(dlq_hdr_t *resultQ, qmx_module_t *mod) {
    qmx_backptr_t *ptr = qmx_new_backptr(mod->version);
    // Returning 0 keeps the count equal to the number of entries really added to resultQ, even
    // when one could not be allocated.
    if (!ptr) {
        return 0;
    }
    dlq_enque(&ptr->qhdr, resultQ);
    return 1;
}

}  // namespace

uint32_t qmx_mod_revision_count_que(dlq_hdr_t *resultQ, dlq_hdr_t *modQ, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!resultQ || !modQ || !modname, 0);
    uint32_t count = 0;
    for (auto *mod = dlq_firstRec<qmx_module_t>(modQ); mod; mod = dlq_nextRec(mod)) {
        if (xml_strcmp(mod->name, modname) == 0) {
            count += add_version_ptr(resultQ, mod);
        }
        // Submodules are checked even when the main module's name does not match, so the name of a
        // submodule can be counted as well.
        for (auto *node = dlq_firstRec<yang_node_t>(&mod->allincQ); node; node = dlq_nextRec(node)) {
            if (node->submod && xml_strcmp(node->submod->name, modname) == 0) {
                count += add_version_ptr(resultQ, node->submod);
            }
        }
    }
    return count;
}

uint32_t qmx_mod_revision_count(dlq_hdr_t *resultQ, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!resultQ || !modname, 0);
    // One queue or the other is counted, not both: the session's when there is one, otherwise the
    // current module queue.
    dlq_hdr_t *que = qmx_get_session_modQ() ? qmx_get_session_modQ() : qmx_get_cur_modQ();
    return que ? qmx_mod_revision_count_que(resultQ, que, modname) : 0;
}

// ===================================================================== module-qualified imports

void *qmx_locate_modqual_import(yang_pcb_t *pcb, qmx_import_t *import, const xmlChar *defname,
                                uint32_t *kind) {
    QMX_RET_IF_MISSING(!import || !defname || !kind, nullptr);
    // An import already marked as failed is not tried again.
    if (import->res != NO_ERR) {
        return nullptr;
    }
    // The module found is kept in the import record, so later lookups through the same import skip
    // both the search and the load.
    if (!import->mod) {
        import->mod = qmx_find_module(import->module, import->revision);
    }
    if (!import->mod) {
        // Loaded on first use, except in a deviation pass, which reads only what is loaded.
        if (pcb && pcb->deviationmode) {
            return nullptr;
        }
        qmx_module_t *loaded = nullptr;
        // A load that reports NO_ERR but returns no module also counts as a failure. The import's
        // own status is left as it is, so the next lookup tries to load again.
        if (qmx_loader_load_module(import->module, import->revision, pcb ? pcb->savedevQ : nullptr,
                                   &loaded) != NO_ERR ||
            !loaded) {
            return nullptr;
        }
        import->mod = loaded;
    }
    qmx_module_t *mod = import->mod;
    switch (*kind) {
        case QMX_DEFKIND_TYPEDEF:
            return qmx_find_type(mod, defname, false);
        case QMX_DEFKIND_GROUPING:
            return qmx_find_grouping(mod, defname, false);
        case QMX_DEFKIND_OBJECT:
            return obj_find_template(&mod->datadefQ, mod->name, defname);
        // The search below tries typedef, grouping and object in that order and writes the kind it
        // found back to the caller. A typedef therefore hides a grouping of the same name, and the
        // kind stays QMX_DEFKIND_ANY when nothing is found.
        case QMX_DEFKIND_ANY:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return nullptr;
    }
    if (void *typ = qmx_find_type(mod, defname, false)) {
        *kind = QMX_DEFKIND_TYPEDEF;
        return typ;
    }
    if (void *grp = qmx_find_grouping(mod, defname, false)) {
        *kind = QMX_DEFKIND_GROUPING;
        return grp;
    }
    if (void *obj = obj_find_template(&mod->datadefQ, mod->name, defname)) {
        *kind = QMX_DEFKIND_OBJECT;
        return obj;
    }
    return nullptr;
}

// ---------------------------------------------------------------- attribute objects

namespace {

// An attribute object of a module: looked up in the registry each time, unless attribute
// objects are kept, in which case the first one found stays in its slot.
obj_template_t *attr_object(qmx_cached_obj_t slot, const char *modname, const char *objname) {
    boolean keep = qmx_get_cache_attr_objects();
    // A filled slot is returned without asking the registry again, so the object behind it must
    // stay alive as long as the slot is used.
    if (keep && qmx_get_cached_obj(slot)) {
        return qmx_get_cached_obj(slot);
    }
    qmx_module_t *mod = qmx_find_module(to_xml(modname), nullptr);
    obj_template_t *obj = mod ? qmx_find_object(mod, to_xml(objname)) : nullptr;
    if (keep) {
        // A failed lookup stores null, which the test above takes for an empty slot. The next call
        // searches again and can still find a module that was registered in the meantime.
        qmx_set_cached_obj(slot, obj);
    }
    return obj;
}

}  // namespace

obj_template_t *qmx_get_operation_obj(void) {
    return attr_object(QMX_CACHED_OPERATION, "riro-vazaduv", "operation");
}
obj_template_t *qmx_get_datapath_obj(void) {
    return attr_object(QMX_CACHED_DATAPATH, "teskworks-attrs", "datapath");
}
obj_template_t *qmx_get_fixed_value_obj(void) {
    return attr_object(QMX_CACHED_FIXED_VALUE, "teskworks-attrs", "fixed-value");
}
obj_template_t *qmx_get_btype_obj(void) {
    return attr_object(QMX_CACHED_BTYPE, "teskworks-attrs", "btype");
}
