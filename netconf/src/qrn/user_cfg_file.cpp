/*
 * Turns user profiles into entries of a value tree and back, while the shared profile list code
 * handles the file itself. Saving walks the context's list and hands each finished entry to the
 * tree. Loading goes the other way, one entry at a time, through a callback that either gives the
 * new profile to the context or frees it. Both directions use the same table of names, and errors
 * travel through a status pointer that keeps the first failure.
 */
#include "user_cfg_file.h"

#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_list.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "server_cb.h"
#include "user_cfg.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// Passed to the shared profile code with each entry and leaf, and also the third member of USERS.
constexpr const char *WHAT = "user";

// Returns an entry the caller owns, or null with the reason in *res. Each step below runs only
// while *res is still NO_ERR, so the first failure is the one reported.
val_value_t *user_entry(obj_template_t *listobj, const user_cfg_t *user, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, WHAT, user->userid, res);
    if (!entry) {
        return nullptr;
    }
    // An empty leaf is made from the empty text.
    const xmlChar *no_password = user->no_password ? to_xml("") : nullptr;
    // Written for both settings, so a saved file states the choice even when it is off.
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
    // The entry is not yet part of any tree here, so a half-filled one has to be freed on the
    // spot.
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// Internal profiles are the engine's own and are never saved.
status_t add_users(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top) {
    status_t res = NO_ERR;
    // user_entry also reports through res, so a failure there or in profile_add_entry ends the
    // walk before the next profile.
    for (user_cfg_t *user = first_user_cfg(server_cb); user && res == NO_ERR; user = next_user_cfg(user)) {
        if (user->internal) {
            continue;
        }
        if (val_value_t *entry = user_entry(listobj, user, &res)) {
            res = profile_add_entry(top, entry);
        }
    }
    return res;
}

// One profile from one entry. The fallback to plain TCP stays off unless the entry turns it on.
user_cfg_t *read_user(const val_value_t *entry, status_t *res) {
    user_cfg_t *user = malloc_user_cfg();
    if (!user) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = profile_read_text(entry, "name", &user->userid);
    *res = *res ? *res : profile_read_text(entry, "user", &user->user);
    // A read can succeed and still leave its pointer null, so the two mandatory texts are checked
    // separately.
    if (*res == NO_ERR && (!user->userid || !user->user)) {
        *res = ERR_MISSING_PARAMETER;
    }
    // A no-password leaf wins: a password leaf beside it is not read. The other branch is also
    // taken after an earlier error, which is why it tests *res again.
    if (*res == NO_ERR && profile_leaf(entry, "no-password")) {
        user->no_password = TRUE;
    } else {
        *res = *res ? *res : profile_read_text(entry, "password", &user->password);
    }
    *res = *res ? *res : profile_read_text(entry, "public-key", &user->public_key);
    *res = *res ? *res : profile_read_text(entry, "private-key", &user->private_key);
    *res = *res ? *res : profile_read_text(entry, "ssl-key", &user->ssl_key);
    *res = *res ? *res : profile_read_text(entry, "ssl-certificate", &user->ssl_certificate);
    *res = *res ? *res : profile_read_text(entry, "ssl-trust-store", &user->ssl_trust_store);
    *res = *res ? *res : profile_read_text(entry, "comment", &user->comment);
    if (const val_value_t *fallback = profile_leaf(entry, "ssl-fallback-ok")) {
        user->ssl_fallback_ok = fallback->v.boo;
    }
    // Single exit for every failure above; the profile is freed together with whatever texts it
    // had already received.
    if (*res != NO_ERR) {
        log_error("\nError: Create a user config failed (%s)", status_text(*res));
        free_user_cfg(user);
        return nullptr;
    }
    return user;
}

// Called for one entry of the file. Once add_user_cfg succeeds the profile belongs to the
// context's list; until then it must be freed here.
status_t keep_user(server_cb_t *server_cb, const val_value_t *entry) {
    status_t res = NO_ERR;
    user_cfg_t *user = read_user(entry, &res);
    if (!user) {
        return res;
    }
    // The name "default" is refused before add_user_cfg is tried, and any refusal by that call is
    // treated alike.
    const bool taken =
        xml_strcmp(user->userid, to_xml("default")) == 0 || add_user_cfg(server_cb, user) != NO_ERR;
    if (taken) {
        // Logged before the free because the message reads userid. NO_ERR is returned so that a
        // skipped profile does not count as a failed load.
        log_error("\nError: skipping saved user '%s'; name already used", to_char(user->userid));
        free_user_cfg(user);
        return NO_ERR;
    }
    log_debug("\nAdding saved user '%s'", to_char(user->userid));
    return NO_ERR;
}

// Shared by save_users and load_users, so the names written are the names looked for.
constexpr profile_list_t USERS = {"saved-users", "userid", WHAT, "users", QUARN_FILE_USERS};

}  // namespace

status_t save_users(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    return profile_list_save(server_cb, path, &USERS, add_users);
}

status_t load_users(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    const status_t res =
        profile_list_load(server_cb, path, &USERS, mustexist, &server_cb->users_read, keep_user);
    // Cleared only on success; skipped duplicates still count as success, since keep_user returns
    // NO_ERR for them.
    if (res == NO_ERR) {
        server_cb->users_changed = FALSE;
    }
    return res;
}
