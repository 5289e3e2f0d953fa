/*
 * Builds, finds, replaces and frees the login profiles of a server context. A listed profile is
 * held in two places that must agree: userQ, which gives the order for walking, and user_index,
 * which finds it by id and borrows the id text from the profile. Clones and profiles without a
 * comment are built through make_user_cfg, so its checks and clean-up cover them too. Saved
 * sessions point straight at shared profiles, which is why deletion asks user_cfg_in_use first and
 * a swap repoints the sessions before the old record is freed.
 */
#include "user_cfg.h"

#include <exception>
#include <string>

#include "device_cfg.h"

#include "log.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cfg.h"
#include "xml_util.h"

namespace {

// A null source counts as success, so an absent optional text is not mistaken for a failed copy.
bool copy_optional(const xmlChar *from, xmlChar **to) {
    *to = from ? xml_strdup(from) : nullptr;
    return !from || *to;
}

}  // namespace

// The zeroing matters: make_user_cfg may give up halfway and pass the record to free_user_cfg,
// which reads every text pointer.
user_cfg_t *malloc_user_cfg(void) {
    return static_cast<user_cfg_t *>(qmx_mem_zalloc(sizeof(user_cfg_t)));
}

user_cfg_t *make_user_cfg(const xmlChar *userid, const xmlChar *user, boolean no_password,
                          const xmlChar *password, const xmlChar *public_key, const xmlChar *private_key,
                          boolean ssl_fallback_ok, const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                          const xmlChar *ssl_trust_store, const xmlChar *comment, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!userid || !user) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    *res = ERR_INT_MALLOC_FAILED;
    // The status already says out of memory here, so the early return below needs no assignment;
    // it is cleared only once the profile is complete.
    user_cfg_t *cfg = malloc_user_cfg();
    if (!cfg) {
        return nullptr;
    }
    cfg->no_password = no_password;
    cfg->ssl_fallback_ok = ssl_fallback_ok;
    cfg->userid = xml_strdup(userid);
    cfg->user = xml_strdup(user);
    // The chain stops at the first failed copy and leaves the later fields null. A password given
    // together with no_password is dropped, so the two fields cannot contradict each other.
    const bool copied =
        copy_optional(no_password ? nullptr : password, &cfg->password) &&
        copy_optional(public_key, &cfg->public_key) && copy_optional(private_key, &cfg->private_key) &&
        copy_optional(ssl_certificate, &cfg->ssl_certificate) && copy_optional(ssl_key, &cfg->ssl_key) &&
        copy_optional(ssl_trust_store, &cfg->ssl_trust_store) && copy_optional(comment, &cfg->comment);
    // The two required copies are checked together with the optional ones, so one clean-up path
    // serves every failed copy.
    if (!cfg->userid || !cfg->user || !copied) {
        free_user_cfg(cfg);
        log_error("\nError: Create a user profile failed (%s)", status_text(ERR_INT_MALLOC_FAILED));
        return nullptr;
    }
    *res = NO_ERR;
    return cfg;
}

user_cfg_t *make_user_cfg_no_comment(const xmlChar *userid, const xmlChar *user, boolean no_password,
                                     const xmlChar *password, const xmlChar *public_key,
                                     const xmlChar *private_key, boolean ssl_fallback_ok,
                                     const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                     const xmlChar *ssl_trust_store, status_t *res) {
    return make_user_cfg(userid, user, no_password, password, public_key, private_key, ssl_fallback_ok,
                         ssl_certificate, ssl_key, ssl_trust_store, nullptr, res);
}

// A source without a login name is refused by make_user_cfg with ERR_MISSING_PARAMETER.
user_cfg_t *new_user_cfg_clone(const user_cfg_t *user, const xmlChar *userid, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!user) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    if (!userid) {
        userid = user->userid ? user->userid : to_xml("default");
    }
    return make_user_cfg(userid, user->user, user->no_password, user->password, user->public_key,
                         user->private_key, user->ssl_fallback_ok, user->ssl_certificate, user->ssl_key,
                         user->ssl_trust_store, user->comment, res);
}

// Neither the queue nor the index is touched, so a listed profile must be taken out of both before
// it comes here.
void free_user_cfg(user_cfg_t *user) {
    QMX_VOID_QUIET_IF_MISSING(!user);
    qmx_mem_free(user->userid);
    qmx_mem_free(user->user);
    qmx_mem_free(user->password);
    qmx_mem_free(user->public_key);
    qmx_mem_free(user->private_key);
    qmx_mem_free(user->ssl_certificate);
    qmx_mem_free(user->ssl_key);
    qmx_mem_free(user->ssl_trust_store);
    qmx_mem_free(user->comment);
    qmx_mem_free(user);
}

user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !userid, nullptr);
    return static_cast<user_cfg_t *>(profile_index_find(&server_cb->user_index, userid));
}

status_t add_user_cfg(server_cb_t *server_cb, user_cfg_t *user) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !user || !user->userid, ERR_OPERATION_FAILED);
    // The index goes first because it is the step that can fail; on failure the queue is untouched
    // and the caller still owns the profile.
    const status_t res = profile_index_add(&server_cb->user_index, user->userid, user);
    if (res == NO_ERR) {
        dlq_enque(&user->qhdr, &server_cb->userQ);
    }
    return res;
}

user_cfg_t *first_user_cfg(server_cb_t *server_cb) {
    QMX_RET_QUIET_IF_MISSING(!server_cb, nullptr);
    return dlq_firstRec<user_cfg_t>(&server_cb->userQ);
}

user_cfg_t *next_user_cfg(user_cfg_t *user) {
    QMX_RET_QUIET_IF_MISSING(!user, nullptr);
    return dlq_nextRec(user);
}

// Looks only at the saved sessions; user_cfg_active looks at the connected ones.
boolean user_cfg_in_use(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !userid, FALSE);
    for (session_cfg_t *session = first_session_cfg(server_cb); session;
         session = next_session_cfg(session)) {
        // A session's own user may carry the id of a saved one; only a shared one is a use.
        if (session->user && !session->user_owned && xml_strcmp(session->user->userid, userid) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

status_t delete_user_cfg(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_IF_MISSING(!server_cb || !userid, ERR_MISSING_PARAMETER);
    if (user_cfg_in_use(server_cb, userid)) {
        log_error("\nError: cannot delete user '%s' because it is in use.", to_char(userid));
        return ERR_OPERATION_FAILED;
    }
    user_cfg_t *user = find_user_cfg(server_cb, userid);
    if (user) {
        // The index entry is removed while its borrowed id still exists. The userid argument may
        // be the profile's own text, as when clear_users calls, so it must not be read after the
        // free.
        profile_index_remove(&server_cb->user_index, user->userid);
        dlq_remove(&user->qhdr);
        free_user_cfg(user);
    }
    return NO_ERR;
}

status_t user_cfg_swap(server_cb_t *server_cb, user_cfg_t *old, user_cfg_t *user) {
    QMX_RET_IF_MISSING(!server_cb || !old || !user, ERR_MISSING_PARAMETER);
    // The index borrows the id of the profile it points to, so the entry goes with old.
    profile_index_remove(&server_cb->user_index, old->userid);
    // Both profiles have the same id, so the new one can be added only after the old entry is
    // gone. On failure neither the queue nor a session has been changed yet.
    if (const status_t res = profile_index_add(&server_cb->user_index, user->userid, user); res != NO_ERR) {
        (void)profile_index_add(&server_cb->user_index, old->userid, old);
        return res;
    }
    // Inserting ahead of old and then removing old keeps the position: A, old, C becomes A, user,
    // C.
    dlq_insertAhead(&user->qhdr, &old->qhdr);
    dlq_remove(&old->qhdr);
    for (session_cfg_t *session = first_session_cfg(server_cb); session;
         session = next_session_cfg(session)) {
        // Compared by pointer, not by id, so a session's own record with the same id is left
        // alone.
        if (session->user == old) {
            session->user = user;
        }
    }
    free_user_cfg(old);
    return NO_ERR;
}

session_cfg_t *session_cfg_for_user_device(server_cb_t *server_cb, user_cfg_t *user, device_cfg_t *device,
                                           const xmlChar *name, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!server_cb || !user || !device || !user->userid || !device->name) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    // Declared outside the try block because name may point into its buffer until the session is
    // built. User id "admin" and device "router1" give "admin-to-router1".
    std::string made;
    try {
        if (!name) {
            made = std::string(to_char(user->userid)) + "-to-" + to_char(device->name);
            name = to_xml(made.c_str());
        }
        alias_server_cb(server_cb, name);
    } catch (const std::exception &) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    // The match is by name alone; the found session's user and device are not compared with the
    // given ones.
    if (session_cfg_t *found = find_session_cfg(server_cb, name)) {
        return found;
    }
    session_cfg_t *session = make_session_cfg_from_profiles(name, device, user, nullptr, res);
    // If appending fails, only the session goes; the user and device are shared profiles and stay.
    if (session && (*res = add_session_cfg(server_cb, session)) != NO_ERR) {
        free_session_cfg(session);
        session = nullptr;
    }
    return session;
}
