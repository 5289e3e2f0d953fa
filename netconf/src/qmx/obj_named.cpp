/*
 * Ties a type reference by name to the typedef it means. A prefixed reference goes through the
 * imports first and ends there, unless the import turns out to be the module being compiled. Other
 * names are searched for locally, from the module outwards to the module where the reference was
 * written. Success fills in the reference and marks the typedef as used; failure points the token
 * chain at the reference for the next report.
 */
#include "obj_named.h"

#include "grp.h"
#include "log.h"
#include "obj_scope.h"
#include "qmx_lookup.h"
#include "qmx_objdefs.h"
#include "typ.h"
#include "xml_util.h"

namespace {

// The chain keeps the address of the reference's error record, not a copy, so the reference must
// live until the report is made.
void point_at(tk_chain_t *tkc, typ_def_t *typdef) {
    if (tkc) {
        tkc->curerr = &typdef->tkerr;
    }
}

void bind(typ_def_t *typdef, typ_template_t *typ) {
    typdef->def.named.typ = typ;
    // The reference takes over the line number of the typedef it is bound to.
    typdef->linenum = typ->tkerr.linenum;
    typ->used = true;
}

// 1: bound through the import; 0: the import names the module itself, search locally;
// -1: not resolvable.
int bind_through_import(yang_pcb_t *pcb, qmx_module_t *mod, typ_def_t *typdef) {
    qmx_module_t *home = typdef->tkerr.mod;
    if (!pcb || !home || !typdef->prefix || !typdef->typenamestr) {
        return -1;
    }
    // The prefix is looked up among the imports of the module that wrote the reference, since a
    // prefix has meaning only there. This can differ from mod, for example when a grouping is used
    // elsewhere.
    qmx_import_t *import = qmx_find_pre_import(home, typdef->prefix);
    if (!import) {
        return -1;
    }
    if (qmx_import_match_mod(import, mod->name, mod->version)) {
        return 0;
    }
    uint32_t kind = 1;
    auto *typ =
        static_cast<typ_template_t *>(qmx_locate_modqual_import(pcb, import, typdef->typenamestr, &kind));
    if (!typ) {
        return -1;
    }
    bind(typdef, typ);
    return 1;
}

typ_template_t *find_local(qmx_module_t *mod, const xmlChar *name, typ_def_t *typdef, obj_template_t *obj,
                           grp_template_t *grp) {
    // The first hit wins: typedefs of the module, then groupings from the innermost outwards, then
    // the object's scope, and last the writing module if it is not mod.
    if (typ_template_t *typ = qmx_find_type(mod, name, false)) {
        return typ;
    }
    for (grp_template_t *g = grp; g; g = grp_get_enclosing(g)) {
        if (typ_template_t *typ = qmx_find_type_que(&g->typedefQ, name)) {
            return typ;
        }
    }
    if (obj) {
        if (typ_template_t *typ = obj_find_type(obj, name)) {
            return typ;
        }
    }
    qmx_module_t *home = typdef->tkerr.mod;
    return (home && home != mod) ? qmx_find_type(home, name, false) : nullptr;
}

}  // namespace

status_t obj_resolve_named_type(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *typname,
                                typ_def_t *typdef, obj_template_t *obj, grp_template_t *grp) {
    QMX_RET_IF_MISSING(!mod || !typdef, ERR_MISSING_PARAMETER);
    // A reference that is already bound is left alone, so repeated calls do no harm.
    if (typdef->tclass != TYP_CL_NAMED || typdef->def.named.typ) {
        return NO_ERR;
    }
    if (typdef->flags & TYP_FL_IMPORT_PREFIX) {
        int bound = bind_through_import(pcb, mod, typdef);
        if (bound > 0) {
            return NO_ERR;
        }
        // No local search follows a failed import; otherwise p:x could silently bind to an
        // unrelated local x.
        if (bound < 0) {
            point_at(tkc, typdef);
            return ERR_UNKNOWN_DATA_TYPE;
        }
    }
    const xmlChar *name = typdef->typenamestr;
    if (!name) {
        point_at(tkc, typdef);
        return ERR_UNKNOWN_DATA_TYPE;
    }
    // Tested before the search, which could find the typedef being defined and bind it to itself.
    // A typedef x based on an imported p:x has already returned above and is allowed.
    if (typname && xml_strcmp(typname, name) == 0) {
        log_error("\nError: typedef '%s' cannot use type '%s'", to_char(typname), to_char(typname));
        point_at(tkc, typdef);
        return ERR_DEFINITION_LOOP_DETECTED;
    }
    if (typ_template_t *typ = find_local(mod, name, typdef, obj, grp)) {
        bind(typdef, typ);
        return NO_ERR;
    }
    log_error("\nError: type '%s' not found", to_char(name));
    point_at(tkc, typdef);
    return ERR_UNKNOWN_DATA_TYPE;
}
