/*
 * Carries out the commands that show, create, save and delete login profiles, one at a time or as
 * a list. do_user_cfg parses the line into a value tree and hands it to one action, while
 * do_users_cfg gives a generic runner the USERS_CMD table of callbacks. Two kinds of use are kept
 * apart: a profile is active when a connected session has its id, and in use when a saved session
 * shares it. The actions change the list through the functions of user_cfg.h, which keep queue and
 * index in step, and passwords pass through mask before they are printed.
 */
#include "user_cfg_cmd.h"

#include "log.h"
#include "profile_cmd.h"
#include "profile_value.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg_file.h"
#include "xml_util.h"

namespace {

// A stored password is never shown, only whether there is one.
const char *mask(const xmlChar *password) {
    // The mask has a fixed width, so it does not give away the password's length.
    return password ? "****" : "";
}

// Optional fields may be null, which must not reach a %s conversion.
const char *text(const xmlChar *value) {
    return value ? to_char(value) : "";
}

status_t delete_action(server_cb_t *server_cb, const xmlChar *userid) {
    if (dlq_isEmpty(&server_cb->userQ)) {
        log_info("\nNo saved users found");
        return ERR_NOT_FOUND;
    }
    // delete_user_cfg answers NO_ERR for an unknown id, so a mistyped name has to be caught here
    // to be reported.
    if (!find_user_cfg(server_cb, userid)) {
        log_error("\nError: saved user '%s' not found", to_char(userid));
        return ERR_NOT_FOUND;
    }
    if (user_cfg_in_use(server_cb, userid)) {
        log_error("\nError: cannot delete user '%s' because user profile in use.", to_char(userid));
        return ERR_OPERATION_FAILED;
    }
    const status_t res = delete_user_cfg(server_cb, userid);
    if (res == NO_ERR) {
        log_info("\nDeleted saved user '%s' ", to_char(userid));
        server_cb->users_changed = TRUE;
        (void)set_def_quarn_file_changed(QUARN_FILE_USERS, TRUE);
    }
    return res;
}

// Stores a copy of the connected session's user in the list; the session keeps its own record.
status_t save_action(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *given) {
    session_cfg_t *current =
        session_cb && session_cb_connected(session_cb) ? session_cb->session_cfg : nullptr;
    if (!current) {
        log_error("\nError: cannot save current user because current session has not been active");
        return ERR_OPERATION_FAILED;
    }
    const user_cfg_t *user = current->user;
    // An empty name counts as none: the choice falls to the current user's own id, and to
    // "default" when there is none.
    const xmlChar *userid =
        given && *given ? given : (user && user->userid ? user->userid : to_xml("default"));
    if (user_cfg_active(server_cb, userid)) {
        log_debug("\nUserId '%s' is active.", to_char(userid));
        return ERR_RESOURCE_IN_USE;
    }
    // A saved session sharing the profile blocks the save, because replacing it below frees the
    // old record.
    if (user_cfg_in_use(server_cb, userid)) {
        log_debug("\nUserId '%s' is in use.", to_char(userid));
        return ERR_OPERATION_FAILED;
    }
    if (find_user_cfg(server_cb, userid)) {
        log_info("\nReplacing saved user '%s' with current user info", to_char(userid));
    } else {
        log_info("\nSaving current user as '%s'", to_char(userid));
    }
    server_cb->users_changed = TRUE;
    (void)set_def_quarn_file_changed(QUARN_FILE_USERS, TRUE);
    if (!user) {
        log_error("\nError: Missing current user info");
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    // The copy is made before the old profile is deleted, so running out of memory here leaves the
    // saved one in place.
    user_cfg_t *copy = new_user_cfg_clone(user, userid, &res);
    if (!copy) {
        return res;
    }
    // The old profile must go first, since add_user_cfg refuses an id that is taken. Until it is
    // added, the copy belongs to this function and is freed on each failure.
    if (find_user_cfg(server_cb, userid) && (res = delete_user_cfg(server_cb, userid)) != NO_ERR) {
        log_info("\nFailed to replace the saved user '%s'", to_char(userid));
        free_user_cfg(copy);
        return res;
    }
    if ((res = add_user_cfg(server_cb, copy)) != NO_ERR) {
        free_user_cfg(copy);
    }
    return res;
}

status_t create_action(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *userid = profile_param_str(valset, "create");
    const xmlChar *login = profile_param_str(valset, "user-name");
    if (!userid || !login) {
        return NO_ERR;
    }
    // The mere presence of no-password decides, and it wins over a password given in the same
    // command.
    const boolean no_password = profile_param(valset, "no-password") ? TRUE : FALSE;
    const xmlChar *password = no_password ? nullptr : profile_param_str(valset, "password");
    log_debug("\nThe user name '%s' ", to_char(login));
    if (password) {
        log_debug("\nThe user password '%s' ", mask(password));
    } else {
        log_debug("\nThe user has no password");
    }
    // add_user_cfg would refuse the duplicate as well; asking first gives the operator a message
    // that names the id.
    if (find_user_cfg(server_cb, userid)) {
        log_error("\nThis user-id already exists '%s' ", to_char(userid));
        return ERR_ENTRY_EXISTS;
    }
    // A new profile never falls back from TLS to a connection in clear unless told to.
    status_t res = NO_ERR;
    // The null arguments are the key files, the TLS files and the comment, which this command does
    // not set.
    user_cfg_t *user = make_user_cfg(userid, login, no_password, password, nullptr, nullptr, FALSE, nullptr,
                                     nullptr, nullptr, nullptr, &res);
    if (!user) {
        return res;
    }
    if ((res = add_user_cfg(server_cb, user)) != NO_ERR) {
        free_user_cfg(user);
        return res;
    }
    // The three calls build one line, such as: A new user is created: user-id=lab name=admin
    // password=****
    log_info("\nA new user is created: user-id=%s", to_char(userid));
    log_info_append(" name=%s", to_char(login));
    log_info_append(" password=%s", mask(password));
    return NO_ERR;
}

status_t show_action(server_cb_t *server_cb, const val_value_t *valset) {
    const val_value_t *show = profile_param(valset, "show");
    // This is also where a command with no delete, save or create parameter ends up; having
    // nothing to show is not treated as an error.
    if (!show) {
        log_error("\nNo default saved user found");
        return NO_ERR;
    }
    const user_cfg_t *user = find_user_cfg(server_cb, show->v.str);
    if (!user) {
        log_error("\nError: saved user '%s' not found", to_char(show->v.str));
        return ERR_NOT_FOUND;
    }
    show_user_cfg(server_cb, user, static_cast<help_mode_t>(profile_param_help_mode(valset)));
    return NO_ERR;
}

uint32_t count_users(server_cb_t *server_cb) {
    return dlq_count(&server_cb->userQ);
}

// What a saved session uses stays, so that no session is left pointing at a freed profile.
void clear_users(server_cb_t *server_cb) {
    user_cfg_t *user = first_user_cfg(server_cb);
    while (user) {
        // The successor is fetched first because the delete below may free the current record.
        user_cfg_t *next = next_user_cfg(user);
        // Asking here lets a shared profile be skipped with an informational line instead of the
        // error delete_user_cfg would log.
        if (user_cfg_in_use(server_cb, user->userid)) {
            log_info("\nCannot delete user '%s' because it is in use.", to_char(user->userid));
        } else {
            (void)delete_user_cfg(server_cb, user->userid);
        }
        user = next;
    }
}

// Adapts show_users to the callback type of the table, which carries the mode as a plain number.
void show_all(server_cb_t *server_cb, uint32_t mode) {
    show_users(server_cb, static_cast<help_mode_t>(mode));
}

// The entries are positional, so their order must follow the fields of profile_cmd_t. The last one
// is a pointer to member, which lets the generic code reach the users file of whichever context it
// is given.
constexpr profile_cmd_t USERS_CMD = {
    "user",     "users",    QUARN_FILE_USERS, count_users,    clear_users,
    load_users, save_users, show_all,         get_users_file, &server_cb_t::users_file,
};

}  // namespace

// Goes by id and ignores user_owned, so a connected session with its own record of that id counts
// too, unlike in user_cfg_in_use.
boolean user_cfg_active(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_QUIET_IF_MISSING(!server_cb || !userid, FALSE);
    if (!any_session_connected(server_cb)) {
        return FALSE;
    }
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        const session_cfg_t *cfg = record->session_cfg;
        // A session record may have no configuration or no user, so both are checked before the id
        // is read.
        if (cfg && cfg->user && session_cb_connected(record) && xml_strcmp(cfg->user->userid, userid) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Only a connected session blocks the replacement; saved sessions that are not connected are moved
// to the new profile by user_cfg_swap. userid must equal the id in user, because the lookup uses
// the one and the index the other. On success the list owns user; on failure it stays with the
// caller.
status_t replace_user_cfg(server_cb_t *server_cb, const xmlChar *userid, user_cfg_t *user) {
    QMX_RET_IF_MISSING(!server_cb || !userid || !user, ERR_MISSING_PARAMETER);
    if (user_cfg_active(server_cb, userid)) {
        log_error("\nError: cannot delete user '%s' because it is in use.", to_char(userid));
        return ERR_RESOURCE_IN_USE;
    }
    user_cfg_t *old = find_user_cfg(server_cb, userid);
    return old ? user_cfg_swap(server_cb, old, user) : add_user_cfg(server_cb, user);
}

void show_user_cfg(server_cb_t *server_cb, const user_cfg_t *user, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb || !user);
    const boolean active = user_cfg_active(server_cb, user->userid);
    // The brief form is a single line with a star for a connected user, such as: User 'lab' admin
    // **** *
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nUser '%s' %s %s %s", to_char(user->userid), to_char(user->user), mask(user->password),
                 active ? "*" : "");
        return;
    }
    log_info("\nUser '%s':\n   user: %s\n   password: %s\n   connected: %s\n", to_char(user->userid),
             to_char(user->user), mask(user->password), active ? "true" : "false");
    // Modes other than brief print the block above; only the full mode adds the files, the
    // fallback flag and the comment.
    if (mode == HELP_MODE_FULL) {
        log_info_append(
            "   public-key: %s\n   private-key: %s\n   ssl-fallback-ok: %s\n   ssl-certificate: %s\n"
            "   ssl-key: %s\n   ssl-trust-store: %s\n   comment: %s\n",
            text(user->public_key), text(user->private_key), user->ssl_fallback_ok ? "true" : "false",
            text(user->ssl_certificate), text(user->ssl_key), text(user->ssl_trust_store),
            text(user->comment));
    }
}

void show_users(server_cb_t *server_cb, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb);
    if (dlq_isEmpty(&server_cb->userQ)) {
        log_info("\nNo saved users found in memory");
        return;
    }
    log_info("\nSaved users source: '%s'", profile_list_source(server_cb, &USERS_CMD, server_cb->users_read));
    // The cast is needed only because next_user_cfg takes a non-const pointer; the walk changes
    // nothing.
    for (const user_cfg_t *user = first_user_cfg(server_cb); user;
         user = next_user_cfg(const_cast<user_cfg_t *>(user))) {
        show_user_cfg(server_cb, user, mode);
    }
}

status_t do_user_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    log_debug("\n do_user_cfg.");
    status_t res = NO_ERR;
    // Parsing starts at line + len, past the part of the line the caller has already consumed.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    // Each of these three parameters alone selects creation, so a line with just a user name is
    // not taken for a show request.
    const bool creating = profile_leaf(valset, "create") || profile_leaf(valset, "user-name") ||
                          profile_leaf(valset, "password");
    // The order of the tests sets the priority: a line with both delete and create only deletes.
    if (const xmlChar *userid = profile_param_str(valset, "delete")) {
        res = delete_action(server_cb, userid);
    } else if (const val_value_t *save = profile_param(valset, "save")) {
        res = save_action(server_cb, session_cb, save->v.str);
    } else if (creating) {
        res = create_action(server_cb, valset);
    } else {
        res = show_action(server_cb, valset);
    }
    log_info_append("\n");
    // Freed only after the action has returned, because save hands over a text that lives inside
    // this tree.
    val_free_value(valset);
    return res;
}

status_t do_users_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return run_profile_list_command(server_cb, session_cb, rpc, line, len, &USERS_CMD);
}
