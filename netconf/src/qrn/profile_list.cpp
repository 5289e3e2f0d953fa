/*
 * Saves and loads a whole profile list, with the names and file kind in a profile_list_t and the
 * conversion of entries in a callback. A save settles the path, checks the default file for
 * outside changes, lets fill build the value, writes it and records the new file time. A load
 * reads the file into a value, hands its entries to keep one by one and records the file time as
 * well. The listers, one slot per kind, serve only the debug listing after a load.
 */
#include "profile_list.h"

#include <cstdio>

#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// The file's top value with the entries fill adds; null with the first failure's status.
val_value_t *list_value(server_cb_t *server_cb, obj_template_t *topobj, const profile_list_t *list,
                        profile_fill_fn fill, status_t *res) {
    obj_template_t *listobj = obj_find_child(topobj, obj_get_mod_name(topobj), to_xml(list->list_name));
    if (!listobj) {
        log_error("\nError: saved %s missing '%s' element", list->what, list->list_name);
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *top = val_new_value();
    if (!top) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(top, topobj);
    *res = fill(server_cb, listobj, top);
    // Freeing top also frees the entries that fill had already added to it.
    if (*res != NO_ERR) {
        val_free_value(top);
        return nullptr;
    }
    return top;
}

// The file to use: the given name, or the kind's default file; expanded, a new counted text.
status_t list_file(const xmlChar *path, const profile_list_t *list, xmlChar **file) {
    status_t res = NO_ERR;
    // The default file is looked up only when no path is given, so a failure of that lookup cannot
    // spoil a save or load with a path of its own.
    const char *default_file = path ? nullptr : get_def_quarn_file_path(list->kind, &res);
    if (res != NO_ERR) {
        return res;
    }
    // profile_file_path refuses a null default, so some text is passed even when path is given and
    // the default goes unused.
    return profile_file_path(path, default_file ? default_file : "", file);
}

}  // namespace

status_t profile_list_save(server_cb_t *server_cb, const xmlChar *path, const profile_list_t *list,
                           profile_fill_fn fill) {
    QMX_RET_IF_MISSING(!server_cb || !list || !fill, ERR_MISSING_PARAMETER);
    xmlChar *file = nullptr;
    status_t res = list_file(path, list, &file);
    if (res != NO_ERR) {
        return res;
    }
    // This has to come before the write: a refusal leaves the file as the other program made it.
    res = check_for_saving_def_quarn_file(list->kind, file);
    if (res != NO_ERR) {
        qmx_mem_free(file);
        return res;
    }
    obj_template_t *topobj = quarn_top_object(list->top_name);
    val_value_t *top = nullptr;
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no %s saved", list->plural);
        res = ERR_OPERATION_FAILED;
    } else if ((top = list_value(server_cb, topobj, list, fill, &res)) != nullptr) {
        res = profile_file_write(file, top);
        if (res != NO_ERR) {
            log_error("\nError: %s file '%s' could not be written (%s)", list->plural, to_char(file),
                      status_text(res));
        } else {
            // Our own write must not count as another program's change at the next save.
            res = update_def_quarn_file_mtime(list->kind, file);
        }
        val_free_value(top);
    }
    qmx_mem_free(file);
    return res;
}

namespace {

// The installed listings, by kind: devices, users and event handlers.
profile_lister_fn *lister_slot(uint32_t kind) {
    static profile_lister_fn devices = nullptr;
    static profile_lister_fn users = nullptr;
    static profile_lister_fn event_handlers = nullptr;
    switch (kind) {
        case QUARN_FILE_DEVICES:
            return &devices;
        case QUARN_FILE_USERS:
            return &users;
        case QUARN_FILE_EVENT_HANDLERS:
            return &event_handlers;
        default:
            return nullptr;
    }
}

profile_lister_fn lister_of(uint32_t kind) {
    profile_lister_fn *slot = lister_slot(kind);
    return slot ? *slot : nullptr;
}

}  // namespace

// Entries kept before a failure stay in the context's list. If keep fails on the third entry, the
// first two remain, the rest are not tried and the file time is not recorded.
status_t profile_list_load(server_cb_t *server_cb, const xmlChar *path, const profile_list_t *list,
                           boolean mustexist, boolean *read, profile_keep_fn keep) {
    QMX_RET_IF_MISSING(!server_cb || !list || !read || !keep, ERR_MISSING_PARAMETER);
    obj_template_t *topobj = quarn_top_object(list->top_name);
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no saved %s loaded", list->plural);
        return ERR_OPERATION_FAILED;
    }
    xmlChar *file = nullptr;
    status_t res = list_file(path, list, &file);
    if (res != NO_ERR) {
        return res;
    }
    char descr[64];
    std::snprintf(descr, sizeof descr, "saved %s", list->plural);
    val_value_t *top = nullptr;
    boolean opened = FALSE;
    *read = FALSE;
    res = profile_file_read(file, topobj, descr, mustexist, &top, &opened);
    *read = opened;
    for (const val_value_t *entry = top ? val_get_first_child(top) : nullptr; entry && res == NO_ERR;
         entry = val_get_next_child(entry)) {
        res = keep(server_cb, entry);
    }
    // The entries go with top, so keep has to copy what it wants to hold on to.
    val_free_value(top);
    if (res == NO_ERR) {
        res = update_def_quarn_file_mtime(list->kind, file);
    }
    qmx_mem_free(file);
    // The status is not tested here, so after a load that stopped halfway the listing shows what
    // was kept.
    if (opened && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        log_debug("\n load_%s.", list->plural);
        if (const profile_lister_fn lister = lister_of(list->kind)) {
            lister(server_cb);
        }
    }
    return res;
}

// A later call for the same kind replaces the lister, and null turns the listing off. A kind
// without a slot is ignored.
void set_profile_lister(uint32_t kind, profile_lister_fn lister) {
    if (profile_lister_fn *slot = lister_slot(kind)) {
        *slot = lister;
    }
}
