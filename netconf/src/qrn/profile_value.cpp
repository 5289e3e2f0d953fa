/*
 * Turns text into typed child leaves of a list entry and reads them back. On saving,
 * profile_new_entry makes an entry that already holds its key, profile_add_leaf adds further
 * leaves, and profile_add_entry hands the entry to the top container. On loading, profile_leaf
 * finds a child by name and the text readers copy it out. The profile_param functions use the same
 * lookup on a command's parameter set.
 */
#include "profile_value.h"

#include "help_text.h"
#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "typ_base.h"
#include "val_child.h"
#include "val_print.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

status_t profile_add_leaf(val_value_t *entry, const char *what, const char *name, const xmlChar *text) {
    QMX_RET_IF_MISSING(!entry || !what || !name, ERR_MISSING_PARAMETER);
    if (!text) {
        return NO_ERR;
    }
    obj_template_t *obj = obj_find_child(entry->obj, obj_get_mod_name(entry->obj), to_xml(name));
    if (!obj) {
        log_error("\nError: saved %s missing '%s' element", what, name);
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(obj, text, &res);
    if (!leaf) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // The leaf belongs to this function until the add succeeds, so a refused leaf is freed here;
    // after that it goes with the entry.
    res = val_child_add(leaf, entry);
    if (res != NO_ERR) {
        val_free_value(leaf);
    }
    return res;
}

val_value_t *profile_new_entry(obj_template_t *listobj, const char *what, const xmlChar *name,
                               status_t *res) {
    QMX_RET_IF_MISSING(!listobj || !what || !name || !res, nullptr);
    val_value_t *entry = val_new_value();
    if (!entry) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(entry, listobj);
    *res = profile_add_leaf(entry, what, "name", name);
    // The index is built from the key leaf inside the entry, so the name has to be added first.
    if (*res == NO_ERR) {
        *res = val_gen_index_chain(listobj, entry);
    }
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// The entry is used up either way: after a failure it is already freed and the caller must not
// touch it.
status_t profile_add_entry(val_value_t *top, val_value_t *entry) {
    QMX_RET_IF_MISSING(!top || !entry, ERR_MISSING_PARAMETER);
    const status_t res = val_child_add(entry, top);
    if (res != NO_ERR) {
        val_free_value(entry);
    }
    return res;
}

const val_value_t *profile_leaf(const val_value_t *entry, const char *name) {
    QMX_RET_QUIET_IF_MISSING(!entry || !name, nullptr);
    return val_find_child(entry, nullptr, to_xml(name));
}

xmlChar *profile_leaf_text(const val_value_t *entry, const char *name, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    *res = NO_ERR;
    const val_value_t *leaf = profile_leaf(entry, name);
    if (!leaf) {
        return nullptr;
    }
    // The stored text itself: a saved password is read back unmasked.
    xmlChar *text = val_make_sprintf_string_ex(leaf, TRUE);
    if (!text) {
        *res = ERR_INT_MALLOC_FAILED;
    }
    return text;
}

status_t profile_read_text(const val_value_t *entry, const char *name, xmlChar **field) {
    QMX_RET_IF_MISSING(!field, ERR_MISSING_PARAMETER);
    status_t res = NO_ERR;
    *field = profile_leaf_text(entry, name, &res);
    return res;
}

const val_value_t *profile_param(const val_value_t *valset, const char *name) {
    const val_value_t *parm = profile_leaf(valset, name);
    return parm && parm->res == NO_ERR ? parm : nullptr;
}

const xmlChar *profile_param_str(const val_value_t *valset, const char *name) {
    const val_value_t *parm = profile_param(valset, name);
    // The string member is read only after the type test. The result points into the parameter set
    // and must not be freed.
    return parm && typ_is_string(parm->btyp) ? parm->v.str : nullptr;
}

// "brief" is tested first, so a set with both "brief" and "full" lists briefly.
uint32_t profile_param_help_mode(const val_value_t *valset) {
    if (profile_param(valset, "brief")) {
        return HELP_MODE_BRIEF;
    }
    return profile_param(valset, "full") ? HELP_MODE_FULL : HELP_MODE_NORMAL;
}
