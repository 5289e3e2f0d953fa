/*
 * Attaches validate, canonical and compare callbacks to typedefs and runs them on values.
 * new_userdef finds the type in its module and stores the functions in a record on the type's
 * template. The run functions later ask typ_get_userdef_typdef which definition holds the
 * callbacks for a type, and pass that holder and the stored cookie to the function. A missing
 * callback counts as success for validate and canonical, but as skipped for compare.
 */
#include "typ_userdef.h"

#include "log.h"
#include "obj_access.h"
#include "obj_struct.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "typ.h"
#include "typ_enum.h"
#include "val.h"
#include "val_simval.h"

namespace {

// The definition whose chain is searched for callbacks: a leafref's target, else the
// value's own.
typ_def_t *value_typdef(val_value_t *val) {
    return val->btyp == QMX_BT_LEAFREF ? val_get_leafref_typdef_ex(val, TRUE) : val->typdef;
}

status_t run_validate(typ_def_t *typdef, val_value_t *val) {
    typ_def_t *holder = typdef ? typ_get_userdef_typdef(typdef) : nullptr;
    typ_userdef_t *ud = typ_get_userdef(holder);
    if (!ud || !ud->validate_fn) {
        return NO_ERR;
    }
    log_debug4("\ntyp_userdef: Calling validate_fn for val '%s'", to_char(val->name));
    return ud->validate_fn(holder, val, ud->cookie);
}

// VAL_FL_CANONICAL_CB on the value records that the callback has succeeded, so it is not run again
// while the flag stands. After a failure the flag is clear and the next call tries again.
status_t run_canonical(typ_def_t *typdef, val_value_t *val) {
    if (val->flags & VAL_FL_CANONICAL_CB) {
        return NO_ERR;
    }
    typ_def_t *holder = typdef ? typ_get_userdef_typdef(typdef) : nullptr;
    typ_userdef_t *ud = typ_get_userdef(holder);
    if (!ud || !ud->canonical_fn) {
        return NO_ERR;
    }
    log_debug4("\ntyp_userdef: Calling canonical_fn for val '%s'", to_char(val->name));
    status_t res = ud->canonical_fn(holder, val, ud->cookie);
    if (res == NO_ERR) {
        val->flags |= VAL_FL_CANONICAL_CB;
    } else {
        // The flag was clear on entry, so this matters when the callback set it and then failed.
        val->flags &= ~VAL_FL_CANONICAL_CB;
    }
    return res;
}

}  // namespace

// Safe to repeat: an existing record is kept with its callbacks. The flag on the definition is set
// only once a record exists, so a failed allocation leaves the type unmarked.
typ_userdef_t *typ_own_userdef(typ_template_t *typ) {
    QMX_RET_IF_MISSING(!typ, nullptr);
    if (!typ->userdef) {
        typ->userdef = static_cast<typ_userdef_t *>(qmx_mem_zalloc(sizeof(typ_userdef_t)));
        if (!typ->userdef) {
            return nullptr;
        }
    }
    typ->typdef.flags |= TYP_FL_USERDEF;
    return typ->userdef;
}

status_t new_userdef(const xmlChar *modname, const xmlChar *typname, typ_validate_fn_t validate_fn,
                     typ_canonical_fn_t canonical_fn, typ_compare_fn_t compare_fn, void *cookie) {
    QMX_RET_IF_MISSING(!modname || !typname, ERR_MISSING_PARAMETER);
    qmx_module_t *mod = qmx_find_module(modname, nullptr);
    if (!mod) {
        return ERR_MODULE_NOT_FOUND;
    }
    typ_template_t *typ = qmx_find_type(mod, typname, TRUE);
    if (!typ) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    typ_userdef_t *ud = typ_own_userdef(typ);
    if (!ud) {
        return ERR_INT_MALLOC_FAILED;
    }
    // A null function keeps the one registered before, so callbacks can be added over several
    // calls. The cookie is shared and replaced each time: registering validate with cookie A and
    // then compare with cookie B makes validate receive B too.
    ud->validate_fn = validate_fn ? validate_fn : ud->validate_fn;
    ud->canonical_fn = canonical_fn ? canonical_fn : ud->canonical_fn;
    ud->compare_fn = compare_fn ? compare_fn : ud->compare_fn;
    ud->cookie = cookie;
    log_debug4("\ntyp_userdef: Registered callback(s) for %s:%s", to_char(modname), to_char(typname));
    return NO_ERR;
}

void free_userdef(typ_def_t *typdef) {
    typ_drop_userdef(typdef);
}

status_t typ_userdef_validate(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    return run_validate(value_typdef(val), val);
}

status_t typ_userdef_canonical(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // run_canonical tests the same flag; testing it here first also spares the leafref target
    // lookup.
    if (val->flags & VAL_FL_CANONICAL_CB) {
        return NO_ERR;
    }
    return run_canonical(value_typdef(val), val);
}

status_t typ_userdef_compare(val_value_t *val1, val_value_t *val2, int *result) {
    QMX_RET_IF_MISSING(!val1 || !val2 || !result, ERR_MISSING_PARAMETER);
    *result = 0;
    // The definitions are compared by address, so two separate definitions with equal content are
    // skipped. A leafref is not resolved to its target here. On a skip, the 0 in result does not
    // mean that the values are equal.
    if (!val1->typdef || val1->typdef != val2->typdef) {
        return INFO_OPERATION_SKIPPED;
    }
    typ_def_t *holder = typ_get_userdef_typdef(val1->typdef);
    typ_userdef_t *ud = typ_get_userdef(holder);
    if (!ud || !ud->compare_fn) {
        return INFO_OPERATION_SKIPPED;
    }
    log_debug4("\ntyp_userdef: Calling compare_fn for val1 '%s'", to_char(val1->name));
    return ud->compare_fn(holder, val1, val2, ud->cookie, result);
}

// The type comes from the object, so the value's own typdef is not consulted when looking for the
// callback.
status_t typ_userdef_validate_obj(obj_template_t *obj, val_value_t *val) {
    QMX_RET_IF_MISSING(!obj || !val, ERR_MISSING_PARAMETER);
    return run_validate(typ_userdef_obj_typdef(obj), val);
}

status_t typ_userdef_canonical_obj(obj_template_t *obj, val_value_t *val) {
    QMX_RET_IF_MISSING(!obj || !val, ERR_MISSING_PARAMETER);
    return run_canonical(typ_userdef_obj_typdef(obj), val);
}
