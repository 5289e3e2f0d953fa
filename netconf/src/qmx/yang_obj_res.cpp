/*
 * Resolves the parsed objects in place by mutual recursion: the queue walk passes each object to
 * the per-object step, which branches on kind, and kinds that own children hand their queue back
 * to the walk. A parent resolves its own annotations, typedefs and groupings before its children,
 * but gets its flags and callbacks only after them, so callbacks run from the inside out. Errors
 * that are not fatal are remembered while the work goes on, so one pass can report several
 * problems; a fatal status unwinds the whole recursion. The re-check mode neither recurses nor
 * repeats the extension and if-feature steps.
 */
#include "yang_obj_res.h"

#include "ext.h"
#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_flags.h"
#include "obj_meta.h"
#include "obj_pred.h"
#include "obj_queue.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "tk_diag.h"
#include "typ.h"
#include "typ_base.h"
#include "xml_util.h"
#include "yang_appinfo.h"
#include "yang_feature.h"
#include "yang_grp.h"
#include "yang_obj_final.h"
#include "yang_obj_uses.h"
#include "yang_pcb.h"
#include "yang_typ.h"
#include "yang_typ_res.h"

namespace {

// Usage mode of qmx_resolve_appinfoQ_ex for the extension usages of a data object.
constexpr uint32_t APPINFO_MODE_OBJECT = 4;

// One resolution step after another: a fatal status stops the chain, any other error is
// remembered (the last one wins).
struct step_result_t {
    // Survives later clean steps, so this is the result to return at the end of a chain.
    status_t last = NO_ERR;
    // Describes the latest step only, unlike last; it has to be tested before another take
    // overwrites it.
    bool fatal = false;

    // Returns whether the chain may go on, not whether the step succeeded. A step with a non-fatal
    // error followed by a clean one gives true both times, and last still holds the error.
    bool take(status_t res) {
        if (res != NO_ERR) {
            last = res;
        }
        fatal = yang_fatal_status(res);
        return !fatal;
    }
};

// The three arguments that every step passes on unchanged. The pointers are borrowed from the
// caller and nothing here frees them.
struct res_ctx_t {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
};

// ---------------------------------------------------------------- qmx:metadata

// The annotation names the protocol layers give a meaning of their own.
const char *reserved_metadata_name(const xmlChar *name) {
    // The result is one of these literals rather than the caller's name, so it needs no free and
    // outlives the annotation.
    static const char *const reserved[] = {"operation", "key", "insert", "value"};
    for (const char *r : reserved) {
        if (xml_strcmp(name, to_xml(r)) == 0) {
            return r;
        }
    }
    return nullptr;
}

// Affects the log only. The annotation is still added to the object, and the elevated setting just
// selects the error text and log level.
void warn_reserved_metadata(const obj_metadata_t *meta, obj_template_t *obj) {
    const char *reserved = reserved_metadata_name(meta->name);
    if (!reserved || !qmx_warning_enabled(WARN_USING_A_RESERVED_NAME)) {
        return;
    }
    if (qmx_warning_elevated(WARN_USING_A_RESERVED_NAME)) {
        log_error("\nError: metadata using reserved name '%s' for object %s", reserved,
                  to_char(obj_get_name(obj)));
    } else {
        log_warn("\nWarning: metadata using reserved name '%s' for object %s", reserved,
                 to_char(obj_get_name(obj)));
    }
}

// Type and name read from the argument's own token chain into the definition.
status_t read_metadata_def(const res_ctx_t &rc, tk_chain_t *chain, obj_metadata_t *meta,
                           obj_template_t *obj) {
    // The order of the two reads is the syntax of the argument: first the type, then the name.
    // Both come from the private chain of the argument, so the module's own token chain does not
    // move.
    status_t res = yang_typ_consume_metadata_type(rc.pcb, chain, rc.mod, meta->typdef);
    if (res != NO_ERR) {
        return res;
    }
    // The base type can be asked for only once the type has been read. Refusing it here also means
    // that no name is stored for a type that cannot be used.
    const qmx_btype_t btyp = typ_get_basetype(meta->typdef);
    // Metadata takes the simple types a YANG 1.0 key could have.
    if (!typ_ok_for_inline_index(1, btyp)) {
        log_error("\nError: Builtin type %s not allowed for metadata in obj %s", tk_get_btype_sym(btyp),
                  to_char(obj_get_name(obj)));
        return ERR_INVALID_VALUE;
    }
    res = yang_consume_id_string(chain, rc.mod, &meta->name);
    if (res != NO_ERR) {
        return res;
    }
    warn_reserved_metadata(meta, obj);
    return NO_ERR;
}

// Turns one usage into one annotation. The private chain and the definition belong to this
// function until the object accepts the definition, and all paths meet at the two frees at the
// end.
status_t resolve_one_metadata(const res_ctx_t &rc, obj_template_t *obj, const qmx_appinfo_t *usage) {
    status_t res = NO_ERR;
    tk_chain_t *chain = usage->value ? tk_tokenize_metadata_string(rc.mod, usage->value, &res) : nullptr;
    obj_metadata_t *meta = nullptr;
    if (!chain) {
        log_error("\nError: Failed to allocate newchain!");
        res = res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    } else if (res != NO_ERR) {
        log_error("\nError: Invalid metadata value string");
    } else if (!(meta = obj_new_metadata())) {
        log_error("\nError: Failed to allocate meta!");
        res = ERR_INT_MALLOC_FAILED;
    } else {
        // The definition takes the position of the extension statement, since the private chain
        // holds only the argument's text and not its place in the module.
        qmx_set_error(&meta->tkerr, usage->tkerr.mod, usage->tkerr.linenum, usage->tkerr.linepos);
        res = read_metadata_def(rc, chain, meta, obj);
        // Once the add succeeds the object owns the definition, so the pointer is cleared to keep
        // the free below from destroying it. If the add fails, the pointer stays set and the
        // definition is freed here.
        if (res == NO_ERR && (res = obj_add_metadata(meta, obj)) == NO_ERR) {
            meta = nullptr;
        }
    }
    obj_free_metadata(meta);
    tk_free_chain(chain);
    return res;
}

// ---------------------------------------------------------------- by kind

status_t resolve_local_defs(const res_ctx_t &rc, obj_template_t *obj, dlq_hdr_t *typedefQ,
                            dlq_hdr_t *groupingQ, step_result_t *step) {
    // Typedefs go first because the nodes inside a grouping may use them. A non-fatal typedef
    // error does not keep the groupings from being resolved; a fatal one does. Either queue may be
    // null, which skips its step.
    if (typedefQ && !step->take(yang_typ_resolve_typedefs(rc.pcb, rc.tkc, rc.mod, typedefQ, obj))) {
        return step->last;
    }
    if (groupingQ) {
        step->take(yang_grp_resolve_groupings(rc.pcb, rc.tkc, rc.mod, groupingQ, obj));
    }
    return step->last;
}

// Container and list: own definitions first, then the children.
status_t resolve_parent(const res_ctx_t &rc, obj_template_t *obj, dlq_hdr_t *typedefQ, dlq_hdr_t *groupingQ,
                        step_result_t *step) {
    resolve_local_defs(rc, obj, typedefQ, groupingQ, step);
    // The fatal flag is tested instead of the returned status, because that status may be an
    // older, non-fatal error that must not keep the children from being resolved.
    if (step->fatal) {
        return step->last;
    }
    dlq_hdr_t *children = obj_get_datadefQ(obj);
    if (children) {
        step->take(resolve_datadef_queue(rc.pcb, rc.tkc, rc.mod, children));
    }
    return step->last;
}

// A config true list of the datastore identifies its entries by key; abstract definitions and
// yang-data templates describe no datastore entries.
status_t check_list_key(const res_ctx_t &rc, obj_template_t *obj) {
    // A list with a key string passes at once; whether that string names real leafs is not looked
    // at here. For a list without one, each further test can excuse the missing key: not datastore
    // data, config false, abstract, or inside yang-data.
    if (obj->def.list->keystr || !obj_is_data_db(obj)) {
        return NO_ERR;
    }
    boolean ingrp = false;
    if (!obj_get_config_flag_check(obj, &ingrp) || obj_is_abstract(obj) || obj_in_abstract(obj) ||
        yang_is_in_yangdata(rc.pcb)) {
        return NO_ERR;
    }
    log_error("\nError: No key present for list '%s' on line %u", to_char(obj_get_name(obj)),
              obj->tkerr.linenum);
    yang_obj_report_at(rc.tkc, rc.mod, yang_obj_err_pos(obj), ERR_DATA_MISSING);
    return ERR_DATA_MISSING;
}

// A child of the root object counts as top level just like an object without a parent, so both
// shapes of a module-level statement get the same answer.
bool top_level(obj_template_t *obj) {
    obj_template_t *parent = obj->parent;
    return !parent || obj_is_root(parent);
}

// A module-level augment names its target from the root; one inside a uses from the uses.
status_t check_augment_form(const res_ctx_t &rc, obj_template_t *obj) {
    // Only the first character decides the form: "/a:top/a:list" is absolute and fits a
    // module-level augment, "top/list" is descendant and fits one inside a uses. Whether the
    // target exists is not checked here, and an augment without a target string passes without a
    // report.
    const xmlChar *target = obj->def.augment->target;
    if (!target) {
        return NO_ERR;
    }
    const bool absolute = target[0] == '/';
    status_t res = NO_ERR;
    if (top_level(obj) && !absolute) {
        log_error("\nError: descendant schema-nodeid form not allowed in top-level augment statement");
        res = ERR_INVALID_AUGMENT_TARGET;
    } else if (!top_level(obj) && absolute) {
        log_error("\nError: absolute schema-nodeid form not allowed in nested augment statement");
        res = ERR_INVALID_VALUE;
    }
    if (res != NO_ERR) {
        yang_obj_report_at(rc.tkc, rc.mod, yang_obj_err_pos(obj), res);
    }
    return res;
}

// A null queue means that the object has no children to resolve, which is not an error.
status_t resolve_children(const res_ctx_t &rc, obj_template_t *obj, step_result_t *step) {
    dlq_hdr_t *children = obj_get_datadefQ(obj);
    if (children) {
        step->take(resolve_datadef_queue(rc.pcb, rc.tkc, rc.mod, children));
    }
    return step->last;
}

// The next usage of ietf-yang-schema-mount's mount-point among the object's bound extension
// usages after AFTER (from the first when null), whatever prefix the module gave that import.
const qmx_appinfo_t *mountpoint_usage(const obj_template_t *obj, const qmx_appinfo_t *after = nullptr) {
    // Passing the previous match as the starting point lets the caller ask for a second one. The
    // match uses the name and module of the extension definition, so the usages have to be bound
    // first; one without a definition is skipped.
    const qmx_appinfo_t *ai = after ? dlq_nextRec(after) : dlq_firstRec<qmx_appinfo_t>(obj_appinfoQ(obj));
    for (; ai; ai = dlq_nextRec(ai)) {
        const ext_template_t *ext = ai->ext;
        if (ext && ext->tkerr.mod && xml_strcmp(ext->name, to_xml("mount-point")) == 0 &&
            xml_strcmp(ext->tkerr.mod->name, to_xml("ietf-yang-schema-mount")) == 0) {
            return ai;
        }
    }
    return nullptr;
}

// A mount point holds the data of other schemas, which only a container or a list can hold
// (RFC 8528), under one label: a node is one mount point. Checked where the node is written,
// groupings included.
status_t check_mountpoint_kind(const res_ctx_t &rc, obj_template_t *obj) {
    // The wrong kind is tested before the duplicate, so a leaf with two mount points gets one
    // report, about its kind. In the duplicate case usage is moved on to the second statement.
    const qmx_appinfo_t *usage = mountpoint_usage(obj);
    if (!usage) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    if (obj->kind != OBJ_KIND_CONTAINER && obj->kind != OBJ_KIND_LIST) {
        log_error(
            "\nError: mount-point not allowed in %s '%s': only a container or list can be a mount point",
            to_char(obj_get_typestr(obj)), to_char(obj_get_name(obj)));
        res = ERR_WRONG_NODE_TYPE;
    } else if ((usage = mountpoint_usage(obj, usage)) != nullptr) {
        log_error("\nError: mount-point given more than once in %s '%s'", to_char(obj_get_typestr(obj)),
                  to_char(obj_get_name(obj)));
        res = ERR_ENTRY_EXISTS;
    } else {
        return NO_ERR;
    }
    // At this point usage is the statement at fault: the first mount-point for a wrong kind, the
    // second for a duplicate. The report therefore points at the extension statement and not at
    // the node.
    qmx_error_t pos = usage->tkerr;
    yang_obj_report_at(rc.tkc, rc.mod, &pos, res);
    return res;
}

// Step 3 of the normal mode: what the object's kind needs.
status_t resolve_by_kind(const res_ctx_t &rc, obj_template_t *obj, step_result_t *step) {
    // The outcome is gathered in step, which may already hold a mount-point error from the caller.
    // Within a case, each later step runs only if the one before it was not fatal.
    switch (obj->kind) {
        case OBJ_KIND_ANYXML:
        case OBJ_KIND_ANYDATA:
            step->take(resolve_metadata(rc.pcb, rc.tkc, rc.mod, obj));
            return step->last;
        case OBJ_KIND_LEAF:
            if (step->take(resolve_metadata(rc.pcb, rc.tkc, rc.mod, obj))) {
                // The default value goes along with the type for a leaf, while a leaf-list below
                // passes null in its place.
                step->take(yang_typ_resolve_type(rc.pcb, rc.tkc, rc.mod, obj->def.leaf->typdef,
                                                 obj_leaf_defval(obj->def.leaf), obj));
            }
            return step->last;
        case OBJ_KIND_LEAF_LIST:
            if (step->take(resolve_metadata(rc.pcb, rc.tkc, rc.mod, obj)) &&
                step->take(
                    yang_typ_resolve_type(rc.pcb, rc.tkc, rc.mod, obj->def.leaflist->typdef, nullptr, obj))) {
                // Set after the type has been resolved, and again in the re-check mode, so the
                // zero-or-more qualifier holds after either pass.
                obj->def.leaflist->typdef->iqual = QMX_IQUAL_ZMORE;
            }
            return step->last;
        case OBJ_KIND_CONTAINER:
            if (step->take(resolve_metadata(rc.pcb, rc.tkc, rc.mod, obj))) {
                resolve_parent(rc, obj, obj->def.container->typedefQ, obj->def.container->groupingQ, step);
            }
            return step->last;
        case OBJ_KIND_LIST:
            if (step->take(resolve_metadata(rc.pcb, rc.tkc, rc.mod, obj)) &&
                step->take(check_list_key(rc, obj))) {
                // A missing key that is not fatal still lets the list's typedefs, groupings and
                // children be resolved, so their errors show up in the same run.
                resolve_parent(rc, obj, obj->def.list->typedefQ, obj->def.list->groupingQ, step);
            }
            return step->last;
        case OBJ_KIND_CHOICE:
        case OBJ_KIND_CASE:
            // A choice or case has no typedefs or groupings of its own, so only the child queue is
            // left to walk.
            return resolve_children(rc, obj, step);
        case OBJ_KIND_USES:
            // The queue walk is handed over as a callback, so the uses code can resolve objects by
            // the same rules as this pass.
            step->take(yang_obj_resolve_uses_stmt(rc.pcb, rc.tkc, rc.mod, obj, resolve_datadef_queue));
            return step->last;
        case OBJ_KIND_REFINE:
            // A refine has nothing to resolve alone: its meaning depends on the target, which
            // resolve_refines looks up for the uses as a whole.
            return NO_ERR;
        case OBJ_KIND_AUGMENT:
            // Both checks come before the children, so a fatal result from either leaves the
            // augment's nodes untouched.
            if (step->take(check_parent_config(rc.tkc, rc.mod, obj)) &&
                step->take(check_augment_form(rc, obj))) {
                resolve_children(rc, obj, step);
            }
            return step->last;
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
        case OBJ_KIND_NOTIF:
        case OBJ_KIND_RPCIO:
            step->take(resolve_rpc_datadef(rc.pcb, rc.tkc, rc.mod, obj));
            return step->last;
        default:
            QMX_INTERNAL_ERROR();
            step->take(ERR_INT_INVALID_VALUE);
            return ERR_INT_INVALID_VALUE;
    }
}

// Re-check mode: only types can have changed.
status_t recheck_by_kind(const res_ctx_t &rc, obj_template_t *obj) {
    // Does not descend into children: a container given here returns clean without its leafs being
    // looked at, so each changed leaf or leaf-list has to be passed in itself.
    switch (obj->kind) {
        case OBJ_KIND_LEAF:
            return yang_typ_resolve_type(rc.pcb, rc.tkc, rc.mod, obj->def.leaf->typdef,
                                         obj_leaf_defval(obj->def.leaf), obj);
        case OBJ_KIND_LEAF_LIST: {
            const status_t res =
                yang_typ_resolve_type(rc.pcb, rc.tkc, rc.mod, obj->def.leaflist->typdef, nullptr, obj);
            obj->def.leaflist->typdef->iqual = QMX_IQUAL_ZMORE;
            return res;
        }
        default:
            // Separates valid kinds that have no type to re-check, which are clean, from a kind
            // value outside the enumeration, which is an internal error.
            if (obj->kind == OBJ_KIND_NONE || obj->kind > OBJ_KIND_MAX) {
                QMX_INTERNAL_ERROR();
                return ERR_INT_INVALID_VALUE;
            }
            return NO_ERR;
    }
}

// The common end of both modes: flags always, callbacks only for a clean object.
status_t finish_object(const res_ctx_t &rc, obj_template_t *obj, status_t res) {
    obj_set_qmx_flags(obj);
    if (res == NO_ERR) {
        qmx_invoke_yang_obj_callbacks(rc.mod, obj);
    }
    return res;
}

}  // namespace

bool yang_obj_keep(status_t *last, status_t res) {
    if (res != NO_ERR) {
        *last = res;
    }
    return !yang_fatal_status(res);
}

qmx_error_t *yang_obj_err_pos(obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, nullptr);
    // The result points into the object or its uses and is not a copy, so it is valid only as long
    // as that object lives.
    return obj_usesobj(obj) ? &obj_usesobj(obj)->tkerr : &obj->tkerr;
}

void yang_obj_report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *pos, status_t res) {
    // The position replaces the chain's current error only if it names a module. Otherwise the
    // report goes out with whatever position the chain already holds.
    if (tkc && pos && pos->mod) {
        tkc->curerr = pos;
    }
    qmx_print_errormsg(tkc, mod, res);
}

status_t resolve_metadata(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !obj, ERR_MISSING_PARAMETER);
    const res_ctx_t rc{pcb, tkc, mod};
    // Every failure is turned into ERR_INVALID_VALUE, even a failed allocation, and the loop moves
    // on to the next usage. One bad annotation therefore does not hide the others, and the good
    // ones are still added.
    status_t first = NO_ERR;
    for (const qmx_appinfo_t *usage =
             qmx_find_const_appinfo(obj_appinfoQ(obj), to_xml("qmx"), to_xml("metadata"));
         usage; usage = qmx_find_next_appinfo2(usage, to_xml("qmx"), to_xml("metadata"))) {
        if (resolve_one_metadata(rc, obj, usage) == NO_ERR) {
            continue;
        }
        log_error("\nError: Invalid qmx:metadata string");
        qmx_error_t pos = usage->tkerr;
        yang_obj_report_at(tkc, mod, &pos, ERR_INVALID_VALUE);
        first = first != NO_ERR ? first : ERR_INVALID_VALUE;
    }
    return first;
}

status_t resolve_rpc_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !obj, ERR_MISSING_PARAMETER);
    const res_ctx_t rc{pcb, tkc, mod};
    step_result_t step;
    dlq_hdr_t *typedefQ = nullptr;
    dlq_hdr_t *groupingQ = nullptr;
    // The kind selects which member of def is read; rpc and action share one. After that all four
    // kinds follow the same path as a container: typedefs, groupings, children.
    switch (obj->kind) {
        case OBJ_KIND_RPC:
        case OBJ_KIND_ACTION:
            typedefQ = obj->def.rpc->typedefQ;
            groupingQ = obj->def.rpc->groupingQ;
            break;
        case OBJ_KIND_RPCIO:
            typedefQ = obj->def.rpcio->typedefQ;
            groupingQ = obj->def.rpcio->groupingQ;
            break;
        case OBJ_KIND_NOTIF:
            typedefQ = obj->def.notif->typedefQ;
            groupingQ = obj->def.notif->groupingQ;
            break;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
    return resolve_parent(rc, obj, typedefQ, groupingQ, &step);
}

status_t resolve_datadef(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                         boolean redo) {
    QMX_RET_IF_MISSING(!tkc || !mod || !obj, ERR_MISSING_PARAMETER);
    const res_ctx_t rc{pcb, tkc, mod};
    if (redo) {
        return finish_object(rc, obj, recheck_by_kind(rc, obj));
    }
    step_result_t early;
    // Extension usages are bound before anything else because the mount-point check below reads
    // their definitions. An object without a substatement record has none to bind.
    const status_t usages =
        obj->substmt
            ? qmx_resolve_appinfoQ_ex(pcb, tkc, mod, &obj->substmt->stmt.appinfoQ, APPINFO_MODE_OBJECT, obj)
            : NO_ERR;
    if (!early.take(usages)) {
        return early.last;
    }
    // The if-feature status replaces the extension one, even when clean.
    early.last = yang_feature_resolve_object_iffs(pcb, tkc, mod, obj);
    if (yang_fatal_status(early.last)) {
        return early.last;
    }
    step_result_t step;
    // A copy made by a uses carries the usages of its original, which was checked where it was
    // written; checking the copy too would repeat the report for every uses.
    if (!obj_is_cloned(obj)) {
        step.take(check_mountpoint_kind(rc, obj));
    }
    // The returned status is ignored on purpose, since step.last also holds a mount-point error.
    // For a refine the return value is NO_ERR even when step.last is not.
    resolve_by_kind(rc, obj, &step);
    // An error from the object's own steps outranks the if-feature one. If only the if-feature
    // step failed, its status is still the result, and so the callbacks are not run.
    const status_t res = step.last != NO_ERR ? step.last : early.last;
    return finish_object(rc, obj, res);
}

// Objects are resolved in queue order. If four of them give clean, error A, error B, clean, the
// result is B; if A is fatal, the last two are never visited.
status_t resolve_datadef_queue(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    status_t last = NO_ERR;
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        const status_t res = resolve_datadef(pcb, tkc, mod, obj, false);
        if (yang_fatal_status(res)) {
            return res;
        }
        last = res != NO_ERR ? res : last;
    }
    return last;
}

status_t yang_obj_resolve_datadefs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *datadefQ) {
    // This entry also insists on pcb, which the inner functions pass along without checking.
    QMX_RET_IF_MISSING(!pcb || !tkc || !mod || !datadefQ, ERR_MISSING_PARAMETER);
    return resolve_datadef_queue(pcb, tkc, mod, datadefQ);
}
