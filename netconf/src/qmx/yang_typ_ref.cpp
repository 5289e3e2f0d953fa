/*
 * Binds leafref paths to the schema objects they name and stores the target's type as the
 * leafref's cross-reference type. One entry starts from an object: it parses and walks a clone of
 * the path, and goes down into unions for further leafrefs. The other serves the final pass: it
 * walks the path record itself, from the object or, for a typedef, from the document root. A path
 * that failed to parse gives its error again in the first entry and is passed over in the second.
 * When there is an object, both also store the target in its leaf or leaf-list record.
 */
#include "yang_typ_ref.h"

#include "log.h"
#include "obj_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_struct.h"
#include "qmx_diag.h"
#include "qmx_settings.h"
#include "tk.h"
#include "typ_enum.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath_yang_path.h"

namespace {

// Unions nested deeper than this are not searched for leafref members.
constexpr uint32_t MAX_UNION_DEPTH = 64;

// Only leaf and leaf-list records have a place for the target. For another kind of object nothing
// is stored and the result is still NO_ERR.
status_t set_leafref_target(obj_template_t *obj, obj_template_t *target) {
    if (obj->kind == OBJ_KIND_LEAF) {
        return obj_leaf_set_leafref_targobj(obj->def.leaf, target);
    }
    if (obj->kind == OBJ_KIND_LEAF_LIST) {
        return obj_leaf_set_leafref_targobj(obj->def.leaflist, target);
    }
    return NO_ERR;
}

// The module a path's prefixes belong to: the one where the path is written, found through
// the type's prefix when the definition does not say.
status_t path_module(qmx_module_t *mod, typ_def_t *typdef, qmx_module_t **pathmod) {
    *pathmod = nullptr;
    // The module recorded with the base definition wins, because a path reached through a typedef
    // uses the prefixes of the module that wrote the typedef, not those of the leaf's module.
    const typ_def_t *base = typ_get_cbase_typdef(typdef);
    if (base && base->tkerr.mod) {
        *pathmod = base->tkerr.mod;
        return NO_ERR;
    }
    qmx_module_t *defmod = typdef->tkerr.mod ? typdef->tkerr.mod : mod;
    // Without a prefix on either side, or with the module's own prefix, no import is involved. In
    // a module with prefix "a", both "ref" and "a:ref" end here, while "b:ref" goes on to the
    // import lookup.
    if (!typdef->prefix || !defmod->prefix || xml_strcmp(typdef->prefix, defmod->prefix) == 0) {
        *pathmod = defmod;
        return NO_ERR;
    }
    qmx_import_t *imp = qmx_find_pre_import(defmod, typdef->prefix);
    if (!imp) {
        return ERR_IMPORT_NOT_FOUND;
    }
    *pathmod = imp->mod ? imp->mod : qmx_find_module(imp->module, imp->revision);
    // The import statement exists but its module cannot be found, which is a different error from
    // a prefix that was never imported.
    return *pathmod ? NO_ERR : ERR_OPERATION_FAILED;
}

// A global leafref to the only key of a top list stands for that list's entries.
void tag_leafref_key(obj_template_t *obj, obj_template_t *target) {
    if (!obj_is_key(target) || obj_get_leafref_class(obj) != LEAFREF_CLASS_GLOBAL) {
        return;
    }
    obj_template_t *list = obj_get_real_parent(target);
    // With two keys one leafref value would not pick out a single entry, and an entry of a nested
    // list also needs the keys of the lists around it, so neither case is tagged.
    if (!list || !obj_is_list(list) || obj_key_count(list) != 1 || obj_in_list(list)) {
        return;
    }
    log_debug4("\nTagging global leafref obj '%s:%s' as a leafref key", to_char(obj_get_mod_name(obj)),
               to_char(obj_get_name(obj)));
    typ_tag_leafref_key(obj_get_typdef(obj));
}

// Resolves one leafref definition for obj. The definition may be the object's own type or a member
// of its union. In both cases the cross-reference type goes into typdef and the target into the
// object.
status_t resolve_leafref(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                         typ_def_t *typdef) {
    xpath_pcb_t *path = typ_get_leafref_pcb(typdef);
    log_debug3("\nresolve_leafref: leafref in mod %s, object %s, on line %u", to_char(mod->name),
               to_char(obj_get_name(obj)), obj->tkerr.linenum);
    if (path && path->expr) {
        log_debug3_append(" expr: %s", to_char(path->expr));
    }
    if (!path) {
        return ERR_OPERATION_FAILED;
    }
    if (path->parse_status != NO_ERR) {
        return path->parse_status;  // reported where the path was read
    }
    qmx_module_t *pathmod = nullptr;
    status_t res = path_module(mod, typdef, &pathmod);
    if (res != NO_ERR) {
        return res;
    }
    // Parsing and walking work on a clone, so the flag set below and the results of the walk stay
    // out of the type's own path record.
    xpath_pcb_t *copy = xpath_clone_pcb(path);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    copy->error_pos = path->error_pos;
    // a union member's require-instance is not the leaf's type's, which the walk reads
    if (!typ_get_constrained(typdef)) {
        copy->flags |= XP_FL_NO_REQUIRE_INSTANCE;
    }
    (void)pcb;
    obj_template_t *target = nullptr;
    res = xpath_yang_parse_path(tkc, pathmod, XP_SRC_LEAFREF, copy);
    if (res == NO_ERR) {
        res = xpath_yang_validate_path_alt(mod, obj, copy, false, &target, true, false, pathmod);
    }
    // A walk can succeed without giving a target. Then nothing is bound and NO_ERR is returned.
    if (res == NO_ERR && target) {
        typ_set_xref_typdef(typdef, obj_get_typdef(target));
        res = set_leafref_target(obj, target);
        if (res == NO_ERR) {
            tag_leafref_key(obj, target);
        }
    } else if (res != NO_ERR) {
        log_debug2("\nyang_typ: path failed (%s):\n '%s' -> '%s'\n", status_text(res),
                   to_char(obj_get_name(obj)), to_char(copy->expr));
    }
    // Success and failure both come through here, and the failure message above still reads
    // copy->expr, so the clone is freed last.
    xpath_free_pcb(copy);
    return res;
}

// Visits the members in order and calls itself for a member that is a union. The first error ends
// the search, so later members stay unbound. At depth 64 the loop does not start and the result is
// NO_ERR.
status_t resolve_union_leafrefs(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj,
                                typ_def_t *typdef, uint32_t depth = 0) {
    typ_def_t *base = typ_get_base_typdef(typdef);
    if (!base) {
        return ERR_OPERATION_FAILED;
    }
    for (typ_unionnode_t *un = typ_first_unionnode(base); un && depth < MAX_UNION_DEPTH;
         un = dlq_nextRec(un)) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        const typ_def_t *mbase = member ? typ_get_cbase_typdef(member) : nullptr;
        if (!member || !typ_ok(member) || !mbase || mbase->tclass != TYP_CL_SIMPLE) {
            continue;
        }
        status_t res = NO_ERR;
        const qmx_btype_t btyp = typ_get_basetype(member);
        if (btyp == QMX_BT_UNION) {
            res = resolve_union_leafrefs(pcb, tkc, mod, obj, member, depth + 1);
        } else if (btyp == QMX_BT_LEAFREF) {
            res = resolve_leafref(pcb, tkc, mod, obj, member);
        }
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// The target of a typedef's or leaf's path; a missing target seen from an object may be
// passed over with a warning.
status_t validate_final(qmx_module_t *mod, obj_template_t *obj, obj_template_t *ctx, xpath_pcb_t *path,
                        obj_template_t **target) {
    const bool may_warn = obj && qmx_warning_enabled(WARN_NO_NODES_AVAILABLE);
    // The walk's own messages are turned off while a warning may replace them. For a typedef, or
    // with the warning disabled, this first run already reports.
    status_t res = xpath_yang_validate_path(mod, ctx, path, false, target, !may_warn, false);
    if (res == ERR_DEFINITION_NOT_FOUND && !*target && may_warn) {
        log_warn("\nWarning: path failed (%s):\n '%s'\n", status_text(res), to_char(path->expr));
        // The failure is cleared from the path record as well, so that it agrees with the NO_ERR
        // returned here. The target stays NULL, and the caller then binds nothing.
        path->validate_status = NO_ERR;
        return NO_ERR;
    }
    if (res != NO_ERR && may_warn) {
        // the quiet run only decided between warning and error: tell why it failed
        res = xpath_yang_validate_path(mod, ctx, path, false, target, true, false);
    }
    if (res != NO_ERR || !*target) {
        log_error("\nError: path failed (%s):\n '%s'\n", status_text(res), to_char(path->expr));
    }
    return res;
}

}  // namespace

status_t yang_typ_resolve_object_leafref(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod,
                                         obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !obj, ERR_MISSING_PARAMETER);
    if (obj_is_deleted_ex(obj)) {
        return NO_ERR;
    }
    typ_def_t *typdef = obj_get_typdef(obj);
    if (!typdef) {
        return ERR_OPERATION_FAILED;
    }
    // typ_get_basetype looks through named types, so a leaf using a typedef of a leafref is
    // handled like one with the path written in place.
    switch (typ_get_basetype(typdef)) {
        case QMX_BT_LEAFREF:
            return resolve_leafref(pcb, tkc, mod, obj, typdef);
        case QMX_BT_UNION:
            return resolve_union_leafrefs(pcb, tkc, mod, obj, typdef);
        default:
            return NO_ERR;
    }
}

namespace {

// One left bracket among the path's tokens is enough: "/a/b[k=current()/../x]/c" gives true and
// "/a/b/c" false. A path that has no token chain counts as having no predicate.
bool has_key_predicate(const xpath_pcb_t *path) {
    if (!path->tokens) {
        return false;
    }
    for (auto *tk = dlq_firstRec<tk_token_t>(&path->tokens->tkQ); tk; tk = dlq_nextRec(tk)) {
        if (tk->typ == TK_TT_LBRACK) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A series of early exits with NO_ERR comes first, for definitions with no path to walk or none
// that can be walked from here. Only then is the path validated and the target bound.
status_t yang_typ_bind_path_final(tk_chain_t *tkc, qmx_module_t *mod, typ_def_t *typdef, const xmlChar *name,
                                  obj_template_t *obj) {
    QMX_RET_IF_MISSING(!tkc || !mod || !typdef, ERR_MISSING_PARAMETER);
    xpath_pcb_t *path = typ_get_leafref_pcb(typdef);
    const char *label = name ? to_char(name) : (obj ? to_char(obj_get_name(obj)) : "");
    if (!path || !path->expr) {
        log_debug4("\nyang_typ: leafref not found, cannot resolve XPath for type '%s'", label);
        return NO_ERR;
    }
    if (!obj && !(path->flags & XP_FL_ABSOLUTE)) {
        log_debug("\nskipping relative path evaluation for typedef '%s'", label);
        return NO_ERR;
    }
    // A key predicate compares with current()/.., which only a leaf using the type has: such
    // a typedef path is checked from each leaf, not from the document root.
    if (!obj && has_key_predicate(path)) {
        log_debug("\nskipping predicate path evaluation for typedef '%s'", label);
        return NO_ERR;
    }
    if (path->parse_status != NO_ERR) {
        return NO_ERR;  // reported when the path was read
    }
    // An object is its own starting point. A typedef has none, which is why just its absolute
    // paths get this far, starting at the document root.
    obj_template_t *ctx = obj ? obj : qmx_get_gen_root();
    if (!ctx) {
        log_debug4("\nyang_typ: no document root to resolve XPath for type '%s'", label);
        return NO_ERR;
    }
    obj_template_t *target = nullptr;
    status_t res = validate_final(mod, obj, ctx, path, &target);
    if (res == NO_ERR && target) {
        typ_set_xref_typdef(typdef, obj_get_typdef(target));
        if (obj) {
            res = set_leafref_target(obj, target);
        }
    }
    return res;
}
