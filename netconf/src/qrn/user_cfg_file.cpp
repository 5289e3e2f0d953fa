#include "user_cfg_file.h"

#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "user_cfg.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

constexpr const char *WHAT = "user";

val_value_t *user_entry(obj_template_t *listobj, const user_cfg_t *user, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, WHAT, user->userid, res);
    if (!entry) {
        return nullptr;
    }
    // An empty leaf is made from the empty text.
    const xmlChar *no_password = user->no_password ? to_xml("") : nullptr;
    const xmlChar *fallback = to_xml(user->ssl_fallback_ok ? "true" : "false");
    *res = profile_add_leaf(entry, WHAT, "user", user->user);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "no-password", no_password);
    *res =
        *res ? *res : profile_add_leaf(entry, WHAT, "password", user->no_password ? nullptr : user->password);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "public-key", user->public_key);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "private-key", user->private_key);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-fallback-ok", fallback);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-trust-store", user->ssl_trust_store);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-key", user->ssl_key);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-certificate", user->ssl_certificate);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "comment", user->comment);
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

val_value_t *users_value(server_cb_t *server_cb, obj_template_t *topobj, status_t *res) {
    obj_template_t *listobj = obj_find_child(topobj, obj_get_mod_name(topobj), to_xml("userid"));
    if (!listobj) {
        log_error("\nError: saved user missing 'userid' element");
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    val_value_t *top = val_new_value();
    if (!top) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(top, topobj);
    *res = NO_ERR;
    for (user_cfg_t *user = first_user_cfg(server_cb); user && *res == NO_ERR; user = next_user_cfg(user)) {
        if (user->internal) {
            continue;
        }
        if (val_value_t *entry = user_entry(listobj, user, res)) {
            *res = val_child_add(entry, top);
            if (*res != NO_ERR) {
                val_free_value(entry);
            }
        }
    }
    if (*res != NO_ERR) {
        val_free_value(top);
        return nullptr;
    }
    return top;
}

status_t read_text(const val_value_t *entry, const char *name, xmlChar **field) {
    status_t res = NO_ERR;
    *field = profile_leaf_text(entry, name, &res);
    return res;
}

// One profile from one entry. The fallback to plain TCP stays off unless the entry turns it on.
user_cfg_t *read_user(const val_value_t *entry, status_t *res) {
    user_cfg_t *user = malloc_user_cfg();
    if (!user) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = read_text(entry, "name", &user->userid);
    *res = *res ? *res : read_text(entry, "user", &user->user);
    if (*res == NO_ERR && (!user->userid || !user->user)) {
        *res = ERR_MISSING_PARAMETER;
    }
    if (*res == NO_ERR && profile_leaf(entry, "no-password")) {
        user->no_password = TRUE;
    } else {
        *res = *res ? *res : read_text(entry, "password", &user->password);
    }
    *res = *res ? *res : read_text(entry, "public-key", &user->public_key);
    *res = *res ? *res : read_text(entry, "private-key", &user->private_key);
    *res = *res ? *res : read_text(entry, "ssl-key", &user->ssl_key);
    *res = *res ? *res : read_text(entry, "ssl-certificate", &user->ssl_certificate);
    *res = *res ? *res : read_text(entry, "ssl-trust-store", &user->ssl_trust_store);
    *res = *res ? *res : read_text(entry, "comment", &user->comment);
    if (const val_value_t *fallback = profile_leaf(entry, "ssl-fallback-ok")) {
        user->ssl_fallback_ok = fallback->v.boo;
    }
    if (*res != NO_ERR) {
        log_error("\nError: Create a user config failed (%s)", status_text(*res));
        free_user_cfg(user);
        return nullptr;
    }
    return user;
}

void keep_user(server_cb_t *server_cb, user_cfg_t *user) {
    const bool taken =
        xml_strcmp(user->userid, to_xml("default")) == 0 || add_user_cfg(server_cb, user) != NO_ERR;
    if (taken) {
        log_error("\nError: skipping saved user '%s'; name already used", to_char(user->userid));
        free_user_cfg(user);
        return;
    }
    log_debug("\nAdding saved user '%s'", to_char(user->userid));
}

}  // namespace

status_t save_users(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    xmlChar *file = nullptr;
    status_t res = profile_file_path(path, QRN_USERS_FILE, &file);
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *topobj = quarn_top_object("saved-users");
    val_value_t *top = nullptr;
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no users saved");
        res = ERR_OPERATION_FAILED;
    } else if ((top = users_value(server_cb, topobj, &res)) != nullptr) {
        res = profile_file_write(file, top);
        if (res != NO_ERR) {
            log_error("\nError: users file '%s' could not be written (%s)", to_char(file), status_text(res));
        }
        val_free_value(top);
    }
    qmx_mem_free(file);
    return res;
}

status_t load_users(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    obj_template_t *topobj = quarn_top_object("saved-users");
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no saved users loaded");
        return ERR_OPERATION_FAILED;
    }
    xmlChar *file = nullptr;
    status_t res = profile_file_path(path, QRN_USERS_FILE, &file);
    if (res != NO_ERR) {
        return res;
    }
    val_value_t *top = nullptr;
    boolean opened = FALSE;
    server_cb->users_read = FALSE;
    res = profile_file_read(file, topobj, "saved users", mustexist, &top, &opened);
    qmx_mem_free(file);
    server_cb->users_read = opened;
    if (res != NO_ERR || !top) {
        return res;
    }
    for (const val_value_t *entry = val_get_first_child(top); entry && res == NO_ERR;
         entry = val_get_next_child(entry)) {
        if (user_cfg_t *user = read_user(entry, &res)) {
            keep_user(server_cb, user);
        }
    }
    val_free_value(top);
    if (res == NO_ERR) {
        server_cb->users_changed = FALSE;
    }
    return res;
}
