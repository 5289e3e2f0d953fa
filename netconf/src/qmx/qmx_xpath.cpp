/*
 * Sets XPath back-pointers module by module and stops at the first object that fails, leaving the
 * objects handled before it as they are.
 */
#include "qmx_xpath.h"

#include "obj_xpath.h"
#include "qmx_lookup.h"
#include "qmx_modcheck.h"

status_t qmx_set_mod_xpath_backptrs(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    // A module without a name or without need of checks counts as done, so the loop over all
    // modules carries on.
    if (!mod->name || !qmx_need_modchecks(mod->name)) {
        return NO_ERR;
    }
    for (obj_template_t *obj = qmx_get_first_data_object_pick(mod, true); obj;
         obj = qmx_get_next_data_object_same(mod, obj)) {
        const status_t res = obj_set_xpath_backptrs(obj);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t qmx_set_all_xpath_backptrs(void) {
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        const status_t res = qmx_set_mod_xpath_backptrs(mod);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}
