/*
 * Turns path text into something the rest of the library can use: a schema object, a value node,
 * an evaluated result or rewritten path text. Identifier walks share one reader that cuts off a
 * segment; each walker then resolves its prefix to a module and steps from parent to child until
 * the text ends or a status other than NO_ERR stops it. Targets written in a module go through
 * NodeidWalk, absolute targets without such a context go through find_absolute_locked, which holds
 * the lock and the force-enabled state around the walk. URL conversion runs the same code twice,
 * first to measure and then to write. The last functions work on the token chain of an already
 * parsed expression instead of on text.
 */
#include "xpath_path.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_ident.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "obj_retrieval.h"
#include "obj_search.h"
#include "qmx_diag.h"
#include "qmx_lock.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "tk_text.h"
#include "val_print.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Counts the bytes before the first stop character or the end of the text: for "if:name/x" with
// stops "/:" the answer is 2.
uint32_t span_until(const xmlChar *str, const char *stops) {
    uint32_t n = 0;
    // The test for the terminator has to come first, because strchr also finds the NUL that ends
    // the stop list and would return a match for it.
    while (str[n] && !std::strchr(stops, str[n])) {
        ++n;
    }
    return n;
}

// Resets the pointers after freeing, so a second call on the same pair, such as the one in the
// NodeidWalk destructor, does not free the strings twice.
void clear_ids(xmlChar **prefix, xmlChar **name) {
    qmx_mem_free(*prefix);
    qmx_mem_free(*name);
    *prefix = nullptr;
    *name = nullptr;
}

// Shared reader; `why` is set to what went wrong so each caller can decide what to log.
status_t read_nodeid(const xmlChar *str, xmlChar **prefix, xmlChar **name, uint32_t *len) {
    *prefix = nullptr;
    *name = nullptr;
    *len = 0;
    // For "if:name/x" first is 2, second is 4 and *len becomes 2 + 1 + 4 = 7, which leaves the
    // caller on the slash. On every failure *len stays 0 and both strings are null, so callers may
    // add the length without testing the status first.
    const uint32_t first = span_until(str, "/:");
    if (!qmx_valid_name(str, first)) {
        return ERR_INVALID_NAME;
    }
    if (str[first] != ':') {
        *name = xml_strndup(str, first);
        *len = first;
        return *name ? NO_ERR : ERR_INT_MALLOC_FAILED;
    }
    const xmlChar *rest = str + first + 1;
    // The colon is no longer a stop here, so a second one stays inside the local name and is left
    // to the name check.
    const uint32_t second = span_until(rest, "/");
    if (!qmx_valid_name(rest, second)) {
        return ERR_INVALID_NAME;
    }
    *prefix = xml_strndup(str, first);
    *name = xml_strndup(rest, second);
    // One copy may have succeeded while the other failed; both are released so that a failure
    // leaves nothing for the caller to free.
    if (!*prefix || !*name) {
        clear_ids(prefix, name);
        return ERR_INT_MALLOC_FAILED;
    }
    *len = first + 1 + second;
    return NO_ERR;
}

// Stores the error record in the chain before the message is printed, and leaves it there
// afterwards. Without a chain or a record the chain is not touched.
void report(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, status_t res) {
    if (tkc && tkerr) {
        tkc->curerr = tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
}

}  // namespace

// Reads one segment and reports a failure twice: a log line for the cause, then the error message
// tied to the object's record when there is an object. On success the caller owns *name and, when
// the segment had a prefix, *prefix.
status_t next_nodeid(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj, const xmlChar *str,
                     xmlChar **prefix, xmlChar **name, uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    const status_t res = read_nodeid(str, prefix, name, len);
    if (res == ERR_INVALID_NAME) {
        log_error("\nError: invalid name string (%s)", to_char(str));
    } else if (res == ERR_INT_MALLOC_FAILED) {
        log_error("\nError: malloc failed");
    }
    if (res != NO_ERR) {
        report(tkc, mod, obj ? &obj->tkerr : nullptr, res);
    }
    return res;
}

status_t next_nodeid_noerr(const xmlChar *str, xmlChar **prefix, xmlChar **name, uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    return read_nodeid(str, prefix, name, len);
}

// The flag covers only the invalid name message. An allocation failure is returned without a log
// line whatever the flag says.
status_t next_val_nodeid(const xmlChar *str, boolean logerrors, xmlChar **prefix, xmlChar **name,
                         uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !prefix || !name || !len, ERR_MISSING_PARAMETER);
    const status_t res = read_nodeid(str, prefix, name, len);
    if (res == ERR_INVALID_NAME && logerrors) {
        log_error("\nError: invalid name string (%s)", to_char(str));
    }
    return res;
}

namespace {

// The state of one schema-node identifier walk.
struct NodeidWalk {
    tk_chain_t *tkc;
    qmx_module_t *mod;
    // Null means no restriction. Otherwise a node that cannot be found under an import of another
    // module yields INFO_OPERATION_SKIPPED instead of an error.
    qmx_module_t *force_mod;
    obj_template_t *obj;
    const xmlChar *target;
    // The record failures are reported against; null when the caller gave neither a record nor an
    // object.
    qmx_error_t *tkerr;
    // Prefix and name of the segment being resolved, owned by the walk and replaced for each
    // segment.
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;

    // Frees the last segment's strings on whichever path the walk ends.
    ~NodeidWalk() { clear_ids(&prefix, &name); }

    // Reports and hands the status back, so that a failing step can do both in its return
    // statement.
    status_t fail(status_t res) {
        report(tkc, mod, tkerr, res);
        return res;
    }

    // The prefixes of the target are those of the text it was written in: a submodule's own
    // prefix and imports, also where its module resolves the statement or a grouping's copy
    // carries it elsewhere.
    qmx_module_t *text_mod() const { return yang_text_mod(mod, tkerr); }

    bool own_prefix() const { return yang_is_own_prefix(text_mod(), prefix); }

    // Nodes written in a submodule carry the name of the module it belongs to.
    const xmlChar *own_name() const { return (mod->ismod || !mod->belongs) ? mod->name : mod->belongs; }

    // The import named by the prefix in the text's module, then in the resolving module.
    qmx_import_t *find_import() {
        // The text's own module is asked first, because the same prefix may name different imports
        // in the two modules.
        qmx_module_t *home = text_mod();
        qmx_import_t *imp = qmx_find_pre_import_que(&home->importQ, prefix);
        if (!imp && home != mod) {
            imp = qmx_find_pre_import_que(&mod->importQ, prefix);
        }
        // An import not yet bound is looked up now and the answer is kept in the import record, so
        // later segments and later walks find it there. It stays null when the module is not
        // found, which callers have to test.
        if (imp && !imp->mod) {
            imp->mod = qmx_find_module(imp->module, imp->revision);
        }
        return imp;
    }

    // Called only after a lookup has failed. With force_mod "a", a node missing from module "b" is
    // skipped with a debug line, while one missing from "a" itself, or with no module name at
    // hand, stays an error.
    bool skip_for_force(const xmlChar *modname) {
        if (!force_mod || !modname || xml_strcmp(modname, force_mod->name) == 0) {
            return false;
        }
        log_debug3("\nxpath: skip find_schema_node(%s), not in force_mod '%s'", to_char(target),
                   to_char(force_mod->name));
        return true;
    }

    status_t first(dlq_hdr_t *datadefQ, bool absolute, obj_template_t **found, dlq_hdr_t **foundQ);
    status_t next(obj_template_t *cur, obj_template_t **found, dlq_hdr_t **foundQ);
};

// Resolves the first segment, whose starting place depends on the prefix: a foreign prefix leads
// to the top level of the imported module, the own prefix to the top level of mod for an absolute
// target and to datadefQ for a relative one. The caller passes *found as null, and it stays null
// when nothing is found.
status_t NodeidWalk::first(dlq_hdr_t *datadefQ, bool absolute, obj_template_t **found, dlq_hdr_t **foundQ) {
    qmx_import_t *imp = nullptr;
    if (!own_prefix()) {
        imp = find_import();
        if (!imp) {
            log_error("\nError: prefix '%s' not found in module imports in Xpath target %s", to_char(prefix),
                      to_char(target));
            return fail(ERR_INVALID_NAME);
        }
        // An import whose module could not be bound leaves *found null and falls through to the
        // handling of a missing object below.
        if (imp->mod) {
            *found = obj_find_template_top(imp->mod, imp->mod->name, name);
            *foundQ = &imp->mod->datadefQ;
        }
    } else if (absolute) {
        *found = obj_find_template_top(mod, own_name(), name);
        *foundQ = &mod->datadefQ;
    } else {
        *found = obj_find_template(datadefQ, own_name(), name);
        *foundQ = datadefQ;
    }
    // An object that an augment cloned in is accepted as a starting point only when it belongs to
    // the resolving module.
    if (*found && obj_is_augclone(*found) && obj_get_mod(*found) != mod) {
        const xmlChar *oname = obj_get_name(*found);
        log_error("\nError: augment is external: node '%s' from module %s, line %u in Xpath target %s",
                  oname ? to_char(oname) : "none", to_char(obj_get_mod_name(*found)), (*found)->tkerr.linenum,
                  to_char(target));
        return fail(ERR_INVALID_VALUE);
    }
    if (*found) {
        return NO_ERR;
    }
    // Only an imported prefix can be skipped; a node missing under the own prefix is an error even
    // when force_mod is set.
    if (imp && skip_for_force(imp->module)) {
        return INFO_OPERATION_SKIPPED;
    }
    const xmlChar *modname = (imp && imp->mod) ? imp->mod->name : mod->name;
    log_error("\nError: object '%s' not found in module %s in Xpath target %s", to_char(name),
              to_char(modname), to_char(target));
    // The status tells a well-formed name without a definition from text that is no name at all.
    return fail(qmx_valid_name2(name) ? ERR_DEFINITION_NOT_FOUND : ERR_INVALID_NAME);
}

// Takes the parent by value because the caller passes the address of the same variable as found:
// storing the child overwrites the caller's pointer while cur still names the parent for the
// messages. A failed lookup stores null there, which does no harm since the status ends the walk.
status_t NodeidWalk::next(obj_template_t *cur, obj_template_t **found, dlq_hdr_t **foundQ) {
    const xmlChar *modname = own_name();
    qmx_import_t *imp = nullptr;
    if (!own_prefix()) {
        imp = find_import();
        if (!imp) {
            log_error("\nError: prefix '%s' not found in module imports in Xpath target '%s'",
                      to_char(prefix), to_char(target));
            return fail(ERR_INVALID_NAME);
        }
        // children carry the name of the module bound to the import: an import of ietf-netconf
        // is bound to its stand-in, whose name differs
        modname = imp->mod ? imp->mod->name : imp->module;
    }
    // Without a child queue the parent cannot have schema children, so more path below it is an
    // error whatever the next name is. The message gives the parent's type and line.
    dlq_hdr_t *childQ = obj_get_datadefQ(cur);
    if (!childQ) {
        log_error("\nError: '%s' in Xpath target '%s' invalid: %s on line %u is a %s", to_char(name),
                  to_char(target), to_char(obj_get_name(cur)), cur->tkerr.linenum,
                  to_char(obj_get_typestr(cur)));
        return fail(ERR_DEFINITION_SEGMENT_NOT_FOUND);
    }
    if (!qmx_valid_name2(name)) {
        log_error("\nError: object name '%s' not a valid identifier in Xpath target '%s'", to_char(name),
                  to_char(target));
        return fail(ERR_INVALID_NAME);
    }
    *found = obj_find_template(childQ, modname, name);
    *foundQ = childQ;
    if (*found) {
        return NO_ERR;
    }
    if (imp && skip_for_force(modname)) {
        return INFO_OPERATION_SKIPPED;
    }
    log_error("\nError: object '%s' not found in path '%s'", to_char(name), to_char(target));
    return fail(ERR_DEFINITION_SEGMENT_NOT_FOUND);
}

}  // namespace

// Walks the target from its first segment down and writes the outputs only when every segment
// resolved; until then they are null. targQ, the queue the object was found in, is optional.
// datadefQ is read only for a relative target whose first node has the own prefix.
status_t find_schema_node(yang_pcb_t * /*pcb*/, tk_chain_t *tkc, qmx_module_t *mod, qmx_module_t *force_mod,
                          obj_template_t *obj, dlq_hdr_t *datadefQ, const xmlChar *target,
                          obj_template_t **targobj, dlq_hdr_t **targQ, qmx_error_t *tkerr) {
    QMX_RET_IF_MISSING(!mod || !target || !targobj, ERR_MISSING_PARAMETER);
    *targobj = nullptr;
    if (targQ) {
        *targQ = nullptr;
    }
    // A record given by the caller wins over the object's own one for the errors found by the
    // walk.
    NodeidWalk walk{tkc, mod, force_mod, obj, target, tkerr ? tkerr : (obj ? &obj->tkerr : nullptr)};
    const bool absolute = *target == '/';
    const xmlChar *str = target + (absolute ? 1 : 0);
    uint32_t len = 0;
    status_t res = next_nodeid(tkc, mod, obj, str, &walk.prefix, &walk.name, &len);
    obj_template_t *cur = nullptr;
    dlq_hdr_t *curQ = nullptr;
    if (res == NO_ERR) {
        res = walk.first(datadefQ, absolute, &cur, &curQ);
    }
    str += len;
    // A slash counts only when something follows it, so "/a:b/" resolves like "/a:b". For
    // "/a:b/a:c" the first segment has length 3, str then stands on the second slash, and one
    // round of this loop resolves "a:c".
    while (res == NO_ERR && *str == '/' && str[1]) {
        // The reader overwrites both pointers with null before it fills them, so the previous
        // segment's strings have to be freed first or they would leak.
        clear_ids(&walk.prefix, &walk.name);
        res = next_nodeid(tkc, mod, obj, ++str, &walk.prefix, &walk.name, &len);
        if (res == NO_ERR) {
            res = walk.next(cur, &cur, &curQ);
        }
        str += len;
    }
    if (res == NO_ERR) {
        *targobj = cur;
        if (targQ) {
            *targQ = curQ;
        }
    }
    return res;
}

namespace {

// Every object counts as enabled while a target is resolved, so if-feature cannot hide one.
struct ForceEnabled {
    // Tied to a scope so that each return path clears the state again. Copying is forbidden
    // because the copy's destructor would clear it a second time.
    ForceEnabled() { obj_set_force_enabled(); }
    ~ForceEnabled() { obj_clear_force_enabled(); }
    ForceEnabled(const ForceEnabled &) = delete;
    ForceEnabled &operator=(const ForceEnabled &) = delete;
};

// False for no object, for one without a parent and for a child of the root, so these three may
// use an absolute target.
bool below_top(const obj_template_t *obj) {
    return obj && obj->parent && !obj_is_root(obj->parent);
}

status_t refuse_absolute(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *tkerr, const xmlChar *target) {
    log_error("\nError: Absolute Xpath expression not allowed here (%s)", to_char(target));
    report(tkc, mod, tkerr, ERR_INVALID_VALUE);
    return ERR_INVALID_VALUE;
}

}  // namespace

// Refuses an absolute target for an object below the top level before any lookup is made;
// everything else is resolved with disabled objects visible.
status_t xpath_find_schema_target_err(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                      dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                      dlq_hdr_t **targQ, qmx_error_t *tkerr) {
    QMX_RET_IF_MISSING(!datadefQ || !target || !mod || !targobj, ERR_MISSING_PARAMETER);
    if (*target == '/' && below_top(obj)) {
        // The object is not null here, since below_top answers false for null, so taking its
        // record as the fallback needs no test.
        return refuse_absolute(tkc, mod, tkerr ? tkerr : &obj->tkerr, target);
    }
    ForceEnabled force;
    return find_schema_node(nullptr, tkc, mod, nullptr, obj, datadefQ, target, targobj, targQ, tkerr);
}

status_t xpath_find_schema_target(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                  dlq_hdr_t *datadefQ, const xmlChar *target, obj_template_t **targobj,
                                  dlq_hdr_t **targQ) {
    return xpath_find_schema_target_err(tkc, mod, obj, datadefQ, target, targobj, targQ, nullptr);
}

// Differs from xpath_find_schema_target in passing force_mod on, so its callers have to expect
// INFO_OPERATION_SKIPPED with a null *targobj. The other variants pass null and cannot get that
// skip.
status_t xpath_find_schema_target_dev(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                      qmx_module_t *force_mod, obj_template_t *obj, dlq_hdr_t *datadefQ,
                                      const xmlChar *target, obj_template_t **targobj, dlq_hdr_t **targQ) {
    QMX_RET_IF_MISSING(!datadefQ || !target || !mod || !targobj, ERR_MISSING_PARAMETER);
    if (*target == '/' && below_top(obj)) {
        return refuse_absolute(tkc, mod, &obj->tkerr, target);
    }
    ForceEnabled force;
    return find_schema_node(pcb, tkc, mod, force_mod, obj, datadefQ, target, targobj, targQ, nullptr);
}

namespace {

// How a prefix in an absolute target is read: as a namespace prefix with the module pointer bound
// to it tried first, as the module name itself, or as a namespace prefix resolved through the
// module's name without looking at the bound pointer.
enum class PrefixKind { xml_prefix, module_name, xml_prefix_load };

struct AbsoluteTarget {
    PrefixKind prefixes;
    bool datadefs;  // children among data definitions, else obj_find_child
};

// The module a prefix of an absolute target names; nullptr when there is none.
qmx_module_t *absolute_module(PrefixKind kind, const xmlChar *prefix) {
    if (kind == PrefixKind::module_name) {
        return qmx_find_module(prefix, nullptr);
    }
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    // A zero id means that no namespace is registered for the prefix.
    if (!nsid) {
        return nullptr;
    }
    qmx_module_t *mod = kind == PrefixKind::xml_prefix ? xmlns_get_modptr(nsid) : nullptr;
    // For plain xml_prefix the lookup by module name is a fallback used only when not running
    // threaded; in threaded use a namespace without a bound module gives null. The load kind takes
    // this branch in both cases.
    if (!mod && (kind == PrefixKind::xml_prefix_load || !qmx_lock_threaded())) {
        const xmlChar *modname = xmlns_get_module(nsid);
        mod = modname ? qmx_find_module(modname, nullptr) : nullptr;
    }
    return mod;
}

// Writes *res only on failure, so it must hold NO_ERR on entry. A name without a prefix is
// searched by name alone, across modules.
obj_template_t *absolute_top(const AbsoluteTarget &how, const xmlChar *prefix, const xmlChar *name,
                             status_t *res) {
    obj_template_t *found = nullptr;
    if (prefix) {
        qmx_module_t *mod = absolute_module(how.prefixes, prefix);
        if (!mod) {
            *res = ERR_INVALID_NAME;
            return nullptr;
        }
        found = obj_find_template_top(mod, mod->name, name);
    } else {
        found = qmx_find_any_object(name);
    }
    // The object cloned in by an augment is refused at the top level, with a status that differs
    // from the two for a missing object.
    if (!found) {
        *res = qmx_valid_name2(name) ? ERR_DEFINITION_NOT_FOUND : ERR_INVALID_NAME;
    } else if (obj_is_augclone(found)) {
        *res = ERR_INVALID_VALUE;
        found = nullptr;
    }
    return found;
}

// Finds the next segment below cur and, like absolute_top, touches *res only when it fails.
obj_template_t *absolute_child(const AbsoluteTarget &how, obj_template_t *cur, const xmlChar *prefix,
                               const xmlChar *name, status_t *res) {
    dlq_hdr_t *childQ = obj_get_datadefQ(cur);
    if (!childQ) {
        *res = ERR_DEFINITION_SEGMENT_NOT_FOUND;
        return nullptr;
    }
    // An unprefixed segment inherits the module of its parent: in "/a:x/y" the node y is first
    // looked for in the module of x.
    const xmlChar *modname = obj_get_mod_name(cur);
    if (prefix) {
        qmx_module_t *mod = absolute_module(how.prefixes, prefix);
        if (!mod) {
            log_debug3("\nxpath: module for '%s:%s' not found", to_char(prefix), to_char(name));
            *res = ERR_INVALID_NAME;
            return nullptr;
        }
        modname = mod->name;
    }
    obj_template_t *found = nullptr;
    if (!how.datadefs) {
        found = obj_find_child(cur, modname, name);
    } else {
        found = obj_find_template(childQ, modname, name);
        // The second lookup is left out when the parent has a get2 callback in its extra data.
        if (!found && !(obj_extra(cur) && obj_extra(cur)->get2cb)) {
            found = obj_find_template_test(childQ, modname, name);
        }
        // The last attempt drops the module name, and only when the text gave none. A written
        // prefix stays binding, so a node of another module is not taken in its place.
        if (!found && !prefix) {
            found = obj_find_template(childQ, nullptr, name);
        }
    }
    if (!found) {
        log_debug3("\nxpath: segment for '%s:%s' not found", prefix ? to_char(prefix) : "none",
                   to_char(name));
        *res = ERR_DEFINITION_SEGMENT_NOT_FOUND;
    }
    return found;
}

status_t find_schema_node_int(const AbsoluteTarget &how, const xmlChar *target, obj_template_t **targobj) {
    // The bare slash has no segment to read, so it is answered before the walk with the generated
    // root object.
    if (xml_strcmp(target, to_xml("/")) == 0) {
        *targobj = qmx_get_gen_root();
        return NO_ERR;
    }
    // The leading slash is optional: "a:b" and "/a:b" resolve alike.
    const xmlChar *str = target + (*target == '/' ? 1 : 0);
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    uint32_t len = 0;
    status_t res = next_nodeid_noerr(str, &prefix, &name, &len);
    // The top-level lookup runs only after a readable segment. When either fails, cur is null and
    // the status keeps the loop below from using it.
    obj_template_t *cur = res == NO_ERR ? absolute_top(how, prefix, name, &res) : nullptr;
    str += len;
    while (res == NO_ERR && *str == '/' && str[1]) {
        clear_ids(&prefix, &name);
        res = next_nodeid_noerr(++str, &prefix, &name, &len);
        if (res == NO_ERR) {
            cur = absolute_child(how, cur, prefix, name, &res);
        }
        str += len;
    }
    clear_ids(&prefix, &name);
    if (res == NO_ERR) {
        *targobj = cur;
    }
    return res;
}

// Common entry of the absolute lookups. The arguments are checked before the lock is taken, so the
// early return has nothing to unlock.
status_t find_absolute_locked(const AbsoluteTarget &how, const xmlChar *target, obj_template_t **targobj) {
    QMX_RET_IF_MISSING(!target || !targobj, ERR_MISSING_PARAMETER);
    *targobj = nullptr;
    boolean locked = false;
    QMX_LOCK_CS_IF_THREADED(locked);
    // The inner function limits the scope of the guard: the force-enabled state is cleared when it
    // returns, before the lock is given up. With the guard in the outer scope the state would
    // outlive the lock.
    const status_t res = [&] {
        ForceEnabled force;
        return find_schema_node_int(how, target, targobj);
    }();
    QMX_UNLOCK_CS_IF_LOCKED(locked);
    return res;
}

}  // namespace

status_t xpath_find_schema_target_int(const xmlChar *target, obj_template_t **targobj) {
    return find_absolute_locked({PrefixKind::xml_prefix, true}, target, targobj);
}

// Prefixes are module names here, as in RESTCONF paths, not namespace prefixes.
status_t xpath_find_schema_target_restconf(const xmlChar *target, obj_template_t **targobj) {
    return find_absolute_locked({PrefixKind::module_name, true}, target, targobj);
}

// Reads prefixes as the RESTCONF variant does but finds children with obj_find_child, so none of
// the fallback lookups in absolute_child apply.
status_t xpath_find_schema_target_sidfile(const xmlChar *target, obj_template_t **targobj) {
    return find_absolute_locked({PrefixKind::module_name, false}, target, targobj);
}

// The flag selects how prefixes become modules and changes nothing else: when set, a namespace's
// module is looked up by name in threaded use too.
status_t xpath_find_schema_target_load(const xmlChar *target, boolean loadmod, obj_template_t **targobj) {
    const PrefixKind kind = loadmod ? PrefixKind::xml_prefix_load : PrefixKind::xml_prefix;
    return find_absolute_locked({kind, true}, target, targobj);
}

namespace {

// Tells whether a value of this kind can have named children that a path may step into.
bool steps_below(const obj_template_t *obj) {
    switch (obj->kind) {
        case OBJ_KIND_CONTAINER:
        case OBJ_KIND_LIST:
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_CASE:
        case OBJ_KIND_RPC:
        case OBJ_KIND_RPCIO:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_ACTION:
            return true;
        default:
            return false;
    }
}

// One segment of a value path below `cur`; nullptr with *res set when it cannot be taken.
val_value_t *val_step(val_value_t *cur, qmx_module_t *mod, const xmlChar *prefix, const xmlChar *name,
                      const xmlChar *target, status_t *res) {
    qmx_module_t *segmod = nullptr;
    if (xpath_prefix_to_module(nullptr, prefix, mod, &segmod, nullptr) != NO_ERR || !segmod) {
        if (prefix) {
            log_error("\nError: module not found for prefix %s in Xpath target %s", to_char(prefix),
                      to_char(target));
        } else {
            log_error("\nError: no module prefix specified in Xpath target %s", to_char(target));
        }
        *res = ERR_MODULE_NOT_FOUND;
        return nullptr;
    }
    // A leaf or leaf-list in mid-path is a mistake in the target and gets a message. Another kind
    // without children is not expected in a value tree, so it is treated as an internal error.
    if (!steps_below(cur->obj)) {
        if (obj_is_leafy(cur->obj)) {
            log_error("\nError: '%s' in Xpath target '%s' invalid: %s is a %s", to_char(name),
                      to_char(target), to_char(cur->name), to_char(obj_get_typestr(cur->obj)));
            *res = ERR_DEFINITION_SEGMENT_NOT_FOUND;
        } else {
            QMX_INTERNAL_ERROR();
            *res = ERR_INT_INVALID_VALUE;
        }
        return nullptr;
    }
    val_value_t *child = val_find_child(cur, segmod->name, name);
    if (!child) {
        log_error("\nError: value node '%s' not found for module %s in Xpath target %s", to_char(name),
                  to_char(segmod->name), to_char(target));
        *res = qmx_valid_name2(name) ? ERR_DEFINITION_NOT_FOUND : ERR_INVALID_NAME;
    }
    return child;
}

}  // namespace

// Walks value nodes instead of schema objects, from startval down. A target that is "/" alone
// enters no loop round and returns startval itself.
status_t find_val_node(val_value_t *startval, qmx_module_t *mod, const xmlChar *target,
                       val_value_t **targval) {
    QMX_RET_IF_MISSING(!startval || !target || !targval, ERR_MISSING_PARAMETER);
    *targval = nullptr;
    const xmlChar *str = target;
    if (*str == '/') {
        // An absolute path is counted from the root, so it can be followed only when startval is
        // the root value.
        if (!obj_is_root(startval->obj)) {
            log_error("\nError: Absolute path given but startval is not root in Xpath target %s",
                      to_char(target));
            return ERR_DEFINITION_NOT_FOUND;
        }
        ++str;
    }
    val_value_t *cur = startval;
    status_t res = NO_ERR;
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    while (res == NO_ERR && *str) {
        uint32_t len = 0;
        res = next_val_nodeid(str, true, &prefix, &name, &len);
        if (res == NO_ERR) {
            // Becomes null when the step fails; val_step has then set the status, which ends the
            // loop and keeps *targval null.
            cur = val_step(cur, mod, prefix, name, target, &res);
        }
        // Runs on failed rounds too, which is why nothing has to be freed after the loop.
        clear_ids(&prefix, &name);
        str += len;
        if (*str == '/') {
            ++str;
        }
    }
    if (res == NO_ERR) {
        *targval = cur;
    }
    return res;
}

namespace {

// The schema object a unique path names below the list object; nullptr with *res set.
obj_template_t *unique_target(obj_template_t *listobj, qmx_module_t *mod, const xmlChar *target,
                              bool logerrors, status_t *res) {
    // The steps of one round are each guarded by the status instead of returning early, so that
    // the segment's strings are freed at the bottom whichever step failed.
    obj_template_t *cur = listobj;
    xmlChar *prefix = nullptr;
    xmlChar *name = nullptr;
    const xmlChar *str = target;
    while (*res == NO_ERR && *str) {
        uint32_t len = 0;
        *res = next_val_nodeid(str, logerrors, &prefix, &name, &len);
        qmx_module_t *segmod = nullptr;
        if (*res == NO_ERR &&
            (xpath_prefix_to_module(nullptr, prefix, mod, &segmod, nullptr) != NO_ERR || !segmod)) {
            if (logerrors && prefix) {
                log_error("\nError: module not found for prefix %s in Xpath target %s", to_char(prefix),
                          to_char(target));
            } else if (logerrors) {
                log_error("\nError: no module prefix specified in Xpath target %s", to_char(target));
            }
            *res = ERR_MODULE_NOT_FOUND;
        }
        if (*res == NO_ERR && !obj_get_datadefQ(cur)) {
            if (logerrors) {
                log_error("\nError: '%s' in Xpath target '%s' invalid: %s is a %s", to_char(name),
                          to_char(target), to_char(obj_get_name(cur)), to_char(obj_get_typestr(cur)));
            }
            *res = ERR_DEFINITION_SEGMENT_NOT_FOUND;
        }
        if (*res == NO_ERR) {
            // cur is not null here: a failed lookup sets the status, and that ends the loop before
            // the next round could use it.
            cur = obj_find_child(cur, segmod->name, name);
            if (!cur) {
                if (logerrors) {
                    log_error("\nError: value node '%s' not found for module %s in Xpath target %s",
                              name ? to_char(name) : "none", to_char(segmod->name), to_char(target));
                }
                *res = qmx_valid_name2(name) ? ERR_DEFINITION_NOT_FOUND : ERR_INVALID_NAME;
            }
        }
        clear_ids(&prefix, &name);
        str += len;
        if (*str == '/') {
            ++str;
        }
    }
    return *res == NO_ERR ? cur : nullptr;
}

// The descendant's path relative to the list, every node prefixed, choices and cases left
// out: the form the evaluator reads against a list entry.
status_t unique_expr(obj_template_t *obj, obj_template_t *listobj, xmlChar **expr) {
    // Built from the node upward, so each ancestor is put in front. For leaf x in container c
    // inside a case of the list, the text is "p:x" first; then c makes it "p:c/p:x", and the case
    // and choice add nothing because they have no node in the data tree.
    std::string text;
    for (obj_template_t *cur = obj; cur && cur != listobj; cur = cur->parent) {
        if (cur->kind == OBJ_KIND_CHOICE || cur->kind == OBJ_KIND_CASE) {
            continue;
        }
        const xmlChar *pfx = obj_get_mod_prefix(cur);
        std::string seg = pfx ? std::string(to_char(pfx)) + ":" : std::string();
        seg += to_char(obj_get_name(cur));
        text = text.empty() ? seg : seg + "/" + text;
    }
    *expr = xml_strdup(to_xml(text.c_str()));
    return *expr ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

}  // namespace

// Resolves the path against the schema first and evaluates a rebuilt expression, so prefixes and
// names do not depend on how the target was written. On success the caller owns *retpcb, which
// holds the result; on failure it is null and nothing is left to free.
status_t find_obj_node_unique(val_value_t *startval, qmx_module_t *mod, const xmlChar *target,
                              val_value_t *rootval, boolean logerrors, boolean configonly,
                              xpath_pcb_t **retpcb) {
    QMX_RET_IF_MISSING(!startval || !mod || !target || !rootval || !retpcb, ERR_MISSING_PARAMETER);
    *retpcb = nullptr;
    status_t res = NO_ERR;
    obj_template_t *targobj = unique_target(startval->obj, mod, target, logerrors, &res);
    if (!targobj) {
        return res;
    }
    xmlChar *expr = nullptr;
    res = unique_expr(targobj, startval->obj, &expr);
    if (res != NO_ERR) {
        return res;
    }
    xpath_pcb_t *pcb = xpath_new_pcb(expr, nullptr);
    qmx_mem_free(expr);
    if (!pcb) {
        return ERR_INT_MALLOC_FAILED;
    }
    pcb->prefix_mod = obj_get_mod(targobj);
    xpath_result_t *result = xpath1_eval_expr(pcb, startval, rootval, logerrors, configonly, &res);
    // A missing result is a failure even when the evaluator left the status at NO_ERR, hence the
    // fallback status.
    if (!result) {
        xpath_free_pcb(pcb);
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    // A result the block already holds must not be set again. When setting another one fails, the
    // block has not taken it over, so it is freed on its own before the block.
    if (xpath_get_result(pcb) != result) {
        res = xpath_set_result(pcb, result);
        if (res != NO_ERR) {
            xpath_free_result(result);
            xpath_free_pcb(pcb);
            return res;
        }
    }
    *retpcb = pcb;
    return NO_ERR;
}

namespace {

// A control character of well-formed UTF-8: C0 (tab and line ends too), DEL, or C1 (U+0080
// to U+009F, written C2 80 to C2 9F).
bool has_control_char(const xmlChar *text) {
    for (const xmlChar *p = text; *p; ++p) {
        // Looking at p[1] stays inside the text, because *p is not the terminator. The lead byte
        // matters: 0x89 counts as a control after C2, but as the second byte of C3 89 it belongs
        // to a letter.
        if (*p < 0x20 || *p == 0x7F || (*p == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F)) {
            return true;
        }
    }
    return false;
}

// Percent-decodes n bytes (and, for key values, "//" to "/") into dst; a NUL result is refused.
status_t url_decode(const xmlChar *src, uint32_t n, bool slashes, xmlChar *dst) {
    // dst needs n + 1 bytes. The output is never longer than the input, since an escape turns
    // three bytes into one and a doubled slash turns two into one.
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (src[i] == '%') {
            // Both digits have to lie within the n bytes: "%4" has n = 2 and fails as 0 + 2 >= 2,
            // while "%41" has n = 3 and passes.
            if (i + 2 >= n) {
                return ERR_INVALID_VALUE;
            }
            const int hi = tk_text::hex_value(src[i + 1]);
            const int lo = tk_text::hex_value(src[i + 2]);
            // "%00" is refused because a NUL would end the decoded string early and hide whatever
            // follows it.
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
                return ERR_INVALID_VALUE;
            }
            // For "%41" hi is 4 and lo is 1, giving 65, the letter A.
            dst[out++] = static_cast<xmlChar>(hi * 16 + lo);
            i += 2;
        } else if (slashes && src[i] == '/' && i + 1 < n && src[i + 1] == '/') {
            // Only a literal pair is folded. A slash written as "%2F" goes through the branch
            // above and does not pair with a neighbour.
            dst[out++] = '/';
            ++i;
        } else {
            dst[out++] = src[i];
        }
    }
    dst[out] = 0;
    return NO_ERR;
}

// One conversion pass: counts the XPath length when out is nullptr, else writes it.
struct UrlConverter {
    const xmlChar *url;
    // Passed on unchanged to the name lookups, together with alt_names.
    qmx_name_match_t match_names;
    // dashskip leaves out the predicate of a key given as a lone "-"; withkeys reads key values
    // after lists; needkeys makes a missing key an error; prefix both allows module names in the
    // URL and writes prefixes in the output; restconf selects "=" and "," as the key syntax.
    bool alt_names, dashskip, withkeys, needkeys, prefix, restconf;
    xmlChar *scratch;  // a decoded piece; never longer than the URL
    xmlChar *out = nullptr;
    uint32_t len = 0;
    // The read position in the URL, moved forward by node() and keys().
    const xmlChar *p = nullptr;
    // Set when the URL ends, or the RESTCONF key list does, before all keys were given; judged
    // only at the end of run().
    bool keys_missing = false;

    // All output passes through the put functions, which advance len even when nothing is written.
    // That keeps the measured length equal to the written one. No terminator is added or counted.
    void put(const xmlChar *s, uint32_t n) {
        if (out) {
            std::memcpy(out + len, s, n);
        }
        len += n;
    }
    void put(const xmlChar *s) { put(s, xml_strlen(s)); }
    void put(char ch) { put(reinterpret_cast<const xmlChar *>(&ch), 1); }

    // Falls back to the bare name when the object has no XML prefix, even if prefixes were asked
    // for.
    void put_name(obj_template_t *obj) {
        const xmlChar *pfx = prefix ? obj_get_mod_xmlprefix(obj) : nullptr;
        if (pfx) {
            put(pfx);
            put(':');
        }
        put(obj_get_name(obj));
    }

    // The escaped length is counted in both passes, like other output; a failure adds nothing to
    // len.
    status_t put_literal(const xmlChar *value) {
        uint32_t n = 0;
        const status_t res = val_escape_xpath_quote(value, '"', out ? out + len : nullptr, &n);
        len += res == NO_ERR ? n : 0;
        return res;
    }

    status_t run();
    status_t node(obj_template_t **obj);
    obj_template_t *lookup(obj_template_t *parent, status_t *res);
    status_t keys(obj_template_t *obj);
    status_t key_value(const xmlChar *keyname, obj_template_t *keyobj, bool *ended);
};

obj_template_t *UrlConverter::lookup(obj_template_t *parent, status_t *res) {
    const xmlChar *name = scratch;
    const xmlChar *modname = nullptr;
    // A module name is split off only in prefix mode; otherwise a colon stays part of the name.
    // The split is done in place, so both parts point into scratch and hold only until the next
    // piece is decoded.
    if (prefix) {
        xmlChar *colon = to_xml(std::strchr(to_char(scratch), ':'));
        if (colon) {
            if (std::strchr(to_char(colon + 1), ':')) {
                *res = ERR_INVALID_VALUE;
                return nullptr;
            }
            *colon = 0;
            modname = scratch;
            name = colon + 1;
        }
    }
    status_t found = NO_ERR;
    obj_template_t *obj = nullptr;
    // Below a parent, a missing module name is passed on as null. At the top level the name either
    // belongs to the given module or is matched across modules.
    if (parent) {
        obj = obj_find_child_ex(parent, modname, name, match_names, alt_names, false, &found);
    } else if (modname) {
        qmx_module_t *mod = qmx_find_module(modname, nullptr);
        obj = mod ? obj_find_template_top_ex(mod, modname, name, match_names, alt_names, false, &found)
                  : nullptr;
    } else {
        obj = qmx_match_any_object(name, match_names, alt_names, &found);
    }
    // Keeps the status of the lookup when it gave one, and otherwise turns "not found" into
    // ERR_INVALID_VALUE.
    if (!obj) {
        *res = found != NO_ERR ? found : ERR_INVALID_VALUE;
    }
    return obj;
}

status_t UrlConverter::node(obj_template_t **obj) {
    // In RESTCONF a "=" ends the node name because key values follow it; in the plain form it is
    // an ordinary character of the name.
    const char *stops = restconf ? "/=" : "/";
    uint32_t n = 0;
    while (p[n] && !std::strchr(stops, p[n])) {
        ++n;
    }
    // An empty segment and a lone "-" cannot name a node.
    if (n == 0 || (n == 1 && *p == '-')) {
        return ERR_INVALID_VALUE;
    }
    status_t res = url_decode(p, n, false, scratch);
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *found = lookup(*obj, &res);
    if (found && (obj_is_rpc(found) || obj_is_action(found))) {
        found = obj_find_child(found, obj_get_mod_name(found), to_xml("input"));
        if (!found) {
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
        }
    }
    if (!found) {
        return res;
    }
    put('/');
    put_name(found);
    p += n;
    *obj = found;
    return NO_ERR;
}

// One key value; *ended is set when the URL (or, for RESTCONF, the key list) ends after it.
status_t UrlConverter::key_value(const xmlChar *keyname, obj_template_t *keyobj, bool *ended) {
    uint32_t n = 0;
    // Scans the raw text for the end of the value. A doubled slash belongs to the value and a
    // single one ends it: "eth0//1/mtu" gives n = 7 with the scan stopping at the last slash, and
    // the value decodes to "eth0/1".
    while (p[n] && !(restconf && p[n] == ',')) {
        if (p[n] == '/') {
            if (p[n + 1] != '/') {
                break;
            }
            ++n;
        }
        ++n;
    }
    const xmlChar stop = p[n];
    // The comparison is made on the raw text, so "%2D" remains an ordinary value. A "-" at the
    // very end of the URL, or one followed by two commas, is not skipped either.
    const bool skip = dashskip && n == 1 && *p == '-' && (stop == '/' || (stop == ',' && p[n + 1] != ','));
    if (!skip) {
        const status_t res = url_decode(p, n, true, scratch);
        if (res != NO_ERR) {
            return res;
        }
        // the value travels as an XPath literal inside an XML message, which holds XML text only
        // and turns tab and line ends in an attribute into spaces: no control character
        if (!xml_chars_ok(scratch) || has_control_char(scratch)) {
            return ERR_INVALID_VALUE;
        }
        put('[');
        // A leaf-list has no key object and uses the given name, which makes the predicate [.="x"]
        // where a list gets [name="x"].
        if (keyobj) {
            put_name(keyobj);
        } else {
            put(keyname);
        }
        put('=');
        const status_t lres = put_literal(scratch);
        if (lres != NO_ERR) {
            return lres;
        }
        put(']');
    }
    // Leaves p on the stop character, which keys() either steps over as a separator or leaves for
    // run() to judge.
    p += n;
    *ended = !stop || (restconf && stop == '/');
    return NO_ERR;
}

status_t UrlConverter::keys(obj_template_t *obj) {
    const bool leaflist = obj_is_leaf_list(obj);
    // A leaf-list counts as having one nameless key, its own value. A list without keys takes no
    // values from the URL.
    obj_key_t *key = leaflist ? nullptr : obj_first_key(obj);
    if (!leaflist && !key) {
        return NO_ERR;
    }
    // The URL ends at the list. That is only noted here, because whether it is an error depends on
    // needkeys.
    if (!*p || (*p == '/' && !p[1])) {
        keys_missing = true;
        return NO_ERR;
    }
    // Two keys are written "=a,b" in RESTCONF and "/a/b" otherwise.
    const xmlChar sep = restconf ? '=' : '/';
    if (obj_get_config_flag(obj) && *p != sep) {
        return ERR_INVALID_VALUE;
    }
    ++p;
    bool ended = false;
    while (leaflist || key) {
        const status_t res = key_value(to_xml("."), leaflist ? nullptr : key->keyobj, &ended);
        if (res != NO_ERR || leaflist) {
            return res;
        }
        // Advanced before the end is tested, so that a remaining key means one is missing. With
        // two keys and "=a/x", the slash ends the list after "a", key is then the second one and
        // keys_missing is set.
        key = obj_next_key(key);
        if (ended) {
            keys_missing = keys_missing || key;
            return NO_ERR;
        }
        // After the last key p stays where it is: the slash there starts the next node, and run()
        // needs to see it.
        if (key) {
            ++p;  // the separator between keys
        }
    }
    return NO_ERR;
}

status_t UrlConverter::run() {
    // Both passes start here on the same object, so what the first one counted has to be cleared
    // before the second.
    len = 0;
    keys_missing = false;
    if (xml_strcmp(url, to_xml("/")) == 0) {
        put('/');
        return NO_ERR;
    }
    if (*url != '/' || url[1] == '/') {
        return ERR_INVALID_VALUE;
    }
    p = url;
    obj_template_t *obj = nullptr;
    // A final slash with nothing behind it ends the walk, so "/x/" converts like "/x".
    while (*p == '/' && p[1]) {
        ++p;
        status_t res = node(&obj);
        if (res == NO_ERR && withkeys && (obj_is_list(obj) || obj_is_leaf_list(obj))) {
            res = keys(obj);
        }
        if (res != NO_ERR) {
            return res;
        }
        // Catches leftovers after a node: a third value for a list with two keys, or a "=" after a
        // node that takes no keys.
        if (*p && *p != '/') {
            return ERR_INVALID_VALUE;
        }
    }
    if (*p && !(*p == '/' && !p[1])) {
        return ERR_INVALID_VALUE;
    }
    return keys_missing && needkeys ? ERR_EXPECTED_KEY_LEAF_IN_LIST : NO_ERR;
}

}  // namespace

// Returns a new string that the caller frees, or null with the cause in *res. A null urlpath or
// res also gives null, without a status.
xmlChar *xpath_convert_url_to_path(const xmlChar *urlpath, qmx_name_match_t match_names, boolean alt_names,
                                   boolean wildcards, boolean withkeys, boolean needkeys, boolean prefix,
                                   qmx_protocol_t protocol, status_t *res) {
    QMX_RET_IF_MISSING(!urlpath || !res, nullptr);
    // A decoded piece is at most as long as the URL, so this one buffer serves every name and key
    // value.
    xmlChar *scratch = static_cast<xmlChar *>(qmx_mem_alloc(xml_strlen(urlpath) + 1));
    if (!scratch) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The values have to follow the order of the members of UrlConverter; the wildcards argument
    // becomes dashskip.
    UrlConverter conv{urlpath,       match_names,   alt_names != 0, wildcards != 0,
                      withkeys != 0, needkeys != 0, prefix != 0,    protocol == QMX_PROTO_RESTCONF,
                      scratch};
    *res = conv.run();
    xmlChar *xpath = nullptr;
    // The first pass ran with out null and left the exact length in conv.len. The second repeats
    // it with a buffer of that size plus one byte for the terminator.
    if (*res == NO_ERR) {
        xpath = static_cast<xmlChar *>(qmx_mem_alloc(conv.len + 1));
        conv.out = xpath;
        *res = xpath ? conv.run() : ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(scratch);
    if (*res != NO_ERR) {
        qmx_mem_free(xpath);
        return nullptr;
    }
    xpath[conv.len] = 0;
    log_debug2("\nConverted urlstring (%s) to XPath (%s)", to_char(urlpath), to_char(xpath));
    return xpath;
}

// Drops a prefix that repeats the last one written: "/a:x/a:y/b:z" becomes "/a:x/y/b:z".
// INFO_OPERATION_SKIPPED with a null *retpath means that there is no rewritten text to use.
status_t xpath_make_load_path(const xmlChar *path, xmlChar **retpath) {
    QMX_RET_IF_MISSING(!path || !retpath, ERR_MISSING_PARAMETER);
    *retpath = nullptr;
    if (!*path) {
        return ERR_INVALID_VALUE;
    }
    const bool absolute = *path == '/';
    std::string_view rest(to_char(path + (absolute ? 1 : 0)));
    std::string out;
    out.reserve(rest.size() + 1);
    // Views into the caller's path, so comparing prefixes needs no copies.
    std::string_view lastprefix;
    // A relative path counts as changed from the start, because the result gains a leading slash:
    // "a:x" becomes "/a:x".
    bool changed = !absolute;
    bool first = true;
    // The test of first forces one round for a path without any segment, which then leaves through
    // the check for a missing first prefix.
    while (!rest.empty() || first) {
        const size_t slash = rest.find('/');
        const std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        const size_t colon = seg.find(':');
        // Without a prefix on the first segment there is no module for later segments to inherit.
        if (first && colon == std::string_view::npos) {
            return INFO_OPERATION_SKIPPED;
        }
        first = false;
        out += '/';
        // An unprefixed segment does not change lastprefix, so in "/a:x/y/a:z" the second "a:" is
        // dropped as well.
        if (colon != std::string_view::npos && seg.substr(0, colon) == lastprefix) {
            out += seg.substr(colon + 1);
            changed = true;
        } else {
            if (colon != std::string_view::npos) {
                lastprefix = seg.substr(0, colon);
            }
            out += seg;
        }
    }
    if (!changed) {
        return INFO_OPERATION_SKIPPED;
    }
    *retpath = xml_strdup(to_xml(out.c_str()));
    return *retpath ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

namespace {

// Skips a predicate from its "[" to the matching "]"; nullptr when the chain ends inside it.
tk_token_t *skip_predicate(tk_token_t *tk) {
    // The chain must start at a "[", so depth is at least 1 before it is first lowered. For
    // "[a[b]]" it runs 1, 2, 1, 0. The closing bracket itself is returned, and the caller's loop
    // then steps past it.
    uint32_t depth = 0;
    for (; tk; tk = dlq_nextRec(tk)) {
        if (tk->typ == TK_TT_LBRACK) {
            ++depth;
        } else if (tk->typ == TK_TT_RBRACK && --depth == 0) {
            return tk;
        }
    }
    return nullptr;
}

// Takes the module bound to the namespace when there is one and otherwise looks it up by name,
// whether threaded or not.
qmx_module_t *module_of_prefix(const xmlChar *prefix) {
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    if (!nsid) {
        return nullptr;
    }
    qmx_module_t *mod = xmlns_get_modptr(nsid);
    const xmlChar *modname = mod ? nullptr : xmlns_get_module(nsid);
    return mod ? mod : (modname ? qmx_find_module(modname, nullptr) : nullptr);
}

// Compares local names only, so equally named children from different modules are counted
// together. Nodes inside a choice are not counted, only the parent's direct entries.
uint32_t count_local_children(obj_template_t *parent, const xmlChar *name) {
    uint32_t count = 0;
    dlq_hdr_t *que = obj_get_datadefQ(parent);
    for (obj_template_t *child = que ? dlq_firstRec<obj_template_t>(que) : nullptr; child;
         child = dlq_nextRec(child)) {
        const xmlChar *cname = obj_has_name(child) ? obj_get_name(child) : nullptr;
        count += cname && xml_strcmp(cname, name) == 0 ? 1 : 0;
    }
    return count;
}

// Moves *cur one name further, or to a top-level object when it is null. *cur changes only on
// success.
status_t simple_step(tk_token_t *tk, obj_template_t **cur) {
    const bool prefixed = tk->typ == TK_TT_MSTRING && tk->prefix;
    obj_template_t *found = nullptr;
    if (!*cur) {
        qmx_module_t *mod = prefixed ? module_of_prefix(tk->prefix) : nullptr;
        found = prefixed ? (mod ? obj_find_template_top(mod, mod->name, tk->val) : nullptr)
                         : qmx_find_any_object(tk->val);
    } else if (prefixed) {
        qmx_module_t *mod = module_of_prefix(tk->prefix);
        found = mod ? obj_find_child(*cur, mod->name, tk->val) : nullptr;
    } else {
        // An unprefixed name is searched among the children first and then among choices and
        // cases, so that naming one of those gets the refusal below instead of "not found".
        found = obj_find_child(*cur, nullptr, tk->val);
        found = found ? found : obj_find_child_choice_case(*cur, nullptr, tk->val);
        // With two local children of the same name the lookup would pick one of them without
        // notice, so the expression is refused as ambiguous.
        if (found && count_local_children(*cur, tk->val) > 1) {
            log_debug("\nGot duplicate local object '%s'; need prefix in XPath expression", to_char(tk->val));
            return ERR_FILTER_UNSUPPORTED;
        }
    }
    if (!found) {
        log_debug("\nNo object '%s' found in XPath expression", to_char(tk->val));
        return ERR_UNCHANGING_SELECTION;
    }
    // Choices and cases have no node in the data tree, so a path cannot select them.
    if (found->kind == OBJ_KIND_CHOICE || found->kind == OBJ_KIND_CASE) {
        log_debug("\nGot choice '%s' object in XPath expression", to_char(tk->val));
        return ERR_FILTER_UNSUPPORTED;
    }
    *cur = found;
    return NO_ERR;
}

}  // namespace

// Accepts only an alternation of "/" and names, with predicates ignored, and returns the object of
// the last name. An unknown name gives ERR_UNCHANGING_SELECTION; other constructs give
// ERR_FILTER_UNSUPPORTED.
status_t xpath_get_simple_path_target(xpath_pcb_t *pcb, obj_template_t **targobj) {
    QMX_RET_IF_MISSING(!pcb || !targobj, ERR_MISSING_PARAMETER);
    *targobj = nullptr;
    if (!pcb->tokens) {
        return ERR_OPERATION_FAILED;
    }
    tk_reset_chain(pcb->tokens);
    obj_template_t *cur = nullptr;
    bool want_slash = true;
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        // Skipping leaves want_slash as it was, so "/a[k=1]/b" is read like "/a/b". The
        // predicate's content is not checked.
        if (tk->typ == TK_TT_LBRACK) {
            tk = skip_predicate(tk);
            if (!tk) {
                return ERR_INVALID_VALUE;
            }
            continue;
        }
        if (tk->typ == TK_TT_RBRACK) {
            return ERR_INVALID_VALUE;
        }
        const bool name = tk->typ == TK_TT_TSTRING || tk->typ == TK_TT_MSTRING;
        // Fails when a slash stands where a name is due, or the reverse, or when the token is
        // neither.
        if (want_slash != (tk->typ == TK_TT_FSLASH) || (!want_slash && !name)) {
            log_debug(want_slash ? "\nExpected '/' token in XPath expression"
                                 : "\nExpected identifier token in XPath expression");
            return ERR_FILTER_UNSUPPORTED;
        }
        if (name) {
            const status_t res = simple_step(tk, &cur);
            if (res != NO_ERR) {
                return res;
            }
        }
        want_slash = !want_slash;
    }
    // The chain ended right after a slash, so the last name is missing.
    if (!want_slash) {
        log_debug("\nExpected identifier token in XPath expression");
        return ERR_FILTER_UNSUPPORTED;
    }
    // Reached when the chain holds no name at all.
    if (!cur) {
        return ERR_UNCHANGING_SELECTION;
    }
    *targobj = cur;
    return NO_ERR;
}

namespace {

// The first node of one path of the expression.
bool path_start_ok_for_nolock(const tk_token_t *tk) {
    // Without a namespace the answer has to come from the name alone.
    if (!tk->nsid) {
        return qmx_check_any_object_nolock_get(tk->val);
    }
    const obj_template_t *obj = qmx_find_object_nsid(tk->nsid, tk->val);
    // An unknown object, a choice or case, or an object outside the database data does not stand
    // in the way.
    if (!obj || obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE || !obj_is_data_db(obj)) {
        return true;
    }
    // What remains is database data: configuration answers false, and other data answers true
    // unless its flag forbids it.
    return !obj_get_config_flag(obj) && !(obj->flags_three & OBJ_FL3_NO_NOLOCK_GET);
}

}  // namespace

// True when each path in the expression starts with a node that allows it. Only the first node of
// a path is looked at, and one refusal decides for the whole expression.
boolean xpath_expr_ok_for_nolock_get(xpath_pcb_t *pcb) {
    QMX_RET_IF_MISSING(!pcb, false);
    if (!pcb->tokens) {
        return false;
    }
    bool checked = false;
    bool path_start = true;
    for (tk_token_t *tk = dlq_firstRec<tk_token_t>(&pcb->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        // The rest of a path is passed over until "=" or "|" announces another one. The token
        // after either must again be a name, optionally behind a slash; anything else there
        // answers false.
        if (!path_start) {
            path_start = tk->typ == TK_TT_EQUAL || tk->typ == TK_TT_BAR;
            continue;
        }
        if (tk->typ == TK_TT_FSLASH) {
            // May step off the end of the chain, which the null test below turns into false.
            tk = dlq_nextRec(tk);
        }
        if (!tk || (tk->typ != TK_TT_TSTRING && tk->typ != TK_TT_MSTRING) || !path_start_ok_for_nolock(tk)) {
            return false;
        }
        checked = true;
        path_start = false;
    }
    // Still false when the chain was empty, since then no path was checked.
    return checked;
}
