/*
 * Keeps the list of schema servers in the server context and connects one of them when a client's
 * modules cannot be fetched from its own server. The records hold only profile ids, so the device
 * and user profiles are looked up again when a session is started or shown in full. Autoload
 * enters through connect_schema_server_for_session, which prefers a session that is already
 * connected, then starts the first server that can be started, and links client and server session
 * to each other. Saving, loading and the list command go through shared profile-list code, which
 * gets its tables and callbacks from here. A record must be out of the queue before it is freed.
 */
#include "quarn_schema_server.h"

#include <exception>

#include "device_cfg.h"
#include "device_cfg_cmd.h"
#include "log.h"
#include "profile_cmd.h"
#include "profile_list.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_autoload.h"
#include "quarn_files.h"
#include "quarn_modset.h"
#include "quarn_parse.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val.h"
#include "xml_util.h"

namespace {

constexpr const char *WHAT = "schema_server";

schema_server_cfg_t *first_cfg(server_cb_t *server_cb) {
    return dlq_firstRec<schema_server_cfg_t>(&server_cb->schema_serverQ);
}

// The delete, save and create actions call this after they have altered the queue. keep_entry does
// not, because a record just read from the file is no change to it.
void mark_changed(server_cb_t *server_cb) {
    server_cb->schema_servers_changed = TRUE;
    (void)set_def_quarn_file_changed(QUARN_FILE_SCHEMA_SERVERS, TRUE);
}

// ---- the file

status_t add_entries(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top) {
    // The loop ends at the first error, so the tree may hold only some of the records when the
    // status is not NO_ERR.
    status_t res = NO_ERR;
    for (auto *cfg = first_cfg(server_cb); cfg && res == NO_ERR; cfg = dlq_nextRec(cfg)) {
        val_value_t *entry = profile_new_entry(listobj, WHAT, cfg->name, &res);
        if (!entry) {
            break;
        }
        // Each step runs only while res is still 0, so the first failure is the one returned. The
        // entry is not yet part of the tree here and has to be freed by hand on an error.
        res = profile_add_leaf(entry, WHAT, "user-id", cfg->user_id);
        res = res ? res : profile_add_leaf(entry, WHAT, "device-id", cfg->device_id);
        if (res != NO_ERR) {
            val_free_value(entry);
            break;
        }
        res = profile_add_entry(top, entry);
    }
    return res;
}

// Turns one entry of the loaded file into a record and puts it at the end of the queue, so the
// list keeps the order of the file. Until it is queued the record belongs to this function, and
// each early return frees it.
status_t keep_entry(server_cb_t *server_cb, const val_value_t *entry) {
    schema_server_cfg_t *cfg = malloc_schema_server_cfg();
    if (!cfg) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = profile_read_text(entry, "name", &cfg->name);
    res = res ? res : profile_read_text(entry, "user-id", &cfg->user_id);
    res = res ? res : profile_read_text(entry, "device-id", &cfg->device_id);
    // All three texts are required: without the name the record could not be found, and without
    // either id start_session_schema could find no profile for it.
    if (res == NO_ERR && (!cfg->name || !cfg->user_id || !cfg->device_id)) {
        log_error("\nError: saved schema_server missing 'name' element");
        res = ERR_MISSING_PARAMETER;
    }
    if (res != NO_ERR) {
        free_schema_server_cfg(cfg);
        return res;
    }
    // A name already in the queue wins over the one in the file. The duplicate is dropped with
    // NO_ERR, so one double entry does not stop the load: with A, B, A in the file and an empty
    // queue, the list ends as A, B.
    if (find_schema_server_cfg(server_cb, cfg->name)) {
        log_error("\nError: skipping saved schema_server '%s'; name already used", to_char(cfg->name));
        free_schema_server_cfg(cfg);
        return NO_ERR;
    }
    log_debug("\nAdding saved schema_server '%s'", to_char(cfg->name));
    dlq_enque(&cfg->qhdr, &server_cb->schema_serverQ);
    return NO_ERR;
}

// Describes this list to the shared file code: save_schema_servers hands it over with add_entries
// as the writer, load_schema_servers with keep_entry as the reader.
constexpr profile_list_t SCHEMA_SERVERS = {"saved-schema-servers", "schema-server-id", WHAT, "schema_servers",
                                           QUARN_FILE_SCHEMA_SERVERS};

// ---- the list command's parts

uint32_t count_cfgs(server_cb_t *server_cb) {
    return dlq_count(&server_cb->schema_serverQ);
}

// An adapter: the command table's callback takes the mode as a plain number, show_schema_servers
// as a help_mode_t.
void show_all(server_cb_t *server_cb, uint32_t mode) {
    show_schema_servers(server_cb, static_cast<help_mode_t>(mode));
}

// The callbacks through which the shared list command counts, clears, loads, saves and shows this
// list. They are matched by position, so their order has to follow the fields of profile_cmd_t.
// show_schema_servers also passes the table on to get the text for the list's source.
constexpr profile_cmd_t SCHEMA_SERVERS_CMD = {
    WHAT,
    "schema_servers",
    QUARN_FILE_SCHEMA_SERVERS,
    count_cfgs,
    free_schema_servers,
    load_schema_servers,
    save_schema_servers,
    show_all,
    get_schema_servers_file,
    &server_cb_t::schema_servers_file,
};

// ---- the one-record command's actions

status_t delete_action(server_cb_t *server_cb, const xmlChar *name) {
    if (dlq_isEmpty(&server_cb->schema_serverQ)) {
        log_info("\nNo saved schema_servers found");
        return ERR_NOT_FOUND;
    }
    schema_server_cfg_t *cfg = find_schema_server_cfg(server_cb, name);
    if (!cfg) {
        log_error("\nError: saved schema_server '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    // The record leaves the queue first, since freeing it while linked would leave its neighbours
    // pointing at freed memory. The name logged afterwards is the command's parameter, not the
    // record's own text, so it is still valid.
    dlq_remove(&cfg->qhdr);
    free_schema_server_cfg(cfg);
    log_info("\nDeleting saved schema_server '%s' ", to_char(name));
    mark_changed(server_cb);
    return NO_ERR;
}

// The record is the current session's device and user ids under the name given (the
// session's own name when none is).
status_t save_action(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *given) {
    // Only a connected session counts as current. One that merely exists is treated like none, and
    // the save is refused.
    const session_cfg_t *current =
        session_cb && session_cb_connected(session_cb) ? session_cb->session_cfg : nullptr;
    if (!current) {
        log_error("\nError: cannot save current schema_server because current session has not been active");
        return ERR_OPERATION_FAILED;
    }
    // Both a missing and an empty name select the session's own name, so a save parameter without
    // a value works too.
    const xmlChar *name = given && *given ? given : current->name;
    // The test looks for a connected session of this name, not for a record, so it also refuses a
    // name that is not in the list yet.
    if (schema_server_is_connected(server_cb, name)) {
        log_debug("\nDevice '%s' is active.", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    schema_server_cfg_t *old = find_schema_server_cfg(server_cb, name);
    if (old) {
        log_info("\nReplacing saved schema_server '%s' with current schema_server info", to_char(name));
    } else {
        log_info("\nSaving current schema_server as '%s'", to_char(name));
    }
    status_t res = NO_ERR;
    // The session configuration may lack a user or a device. Either gap leaves cfg null with res
    // still NO_ERR, which is how the code below tells missing information from a failed
    // allocation.
    const xmlChar *user_id = current->user ? current->user->userid : nullptr;
    const xmlChar *device_id = current->device ? current->device->name : nullptr;
    schema_server_cfg_t *cfg =
        user_id && device_id ? make_schema_server_cfg(name, user_id, device_id, &res) : nullptr;
    if (!cfg) {
        if (res == NO_ERR) {
            log_error("\nError: Missing current schema_server info");
            res = ERR_OPERATION_FAILED;
        }
        log_error("\nError: save schema_server '%s' failed (%s)", to_char(name), status_text(res));
        return res;
    }
    // The new record is complete before the old one is touched, so a failed allocation leaves the
    // saved one in place. It is inserted ahead of the old one, which is then removed, so it takes
    // over its position: replacing B in A, B, C gives A, B, C again. Position matters because the
    // searches for a server go in list order.
    if (old) {
        dlq_insertAhead(&cfg->qhdr, &old->qhdr);
        dlq_remove(&old->qhdr);
        free_schema_server_cfg(old);
    } else {
        dlq_enque(&cfg->qhdr, &server_cb->schema_serverQ);
    }
    mark_changed(server_cb);
    return NO_ERR;
}

status_t create_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    const xmlChar *device_id = profile_param_str(valset, "device-id");
    const xmlChar *user_id = profile_param_str(valset, "user-id");
    if (!name || !device_id || !user_id) {
        return NO_ERR;
    }
    log_debug("\nThe schema server device '%s' ", to_char(device_id));
    log_debug("\nThe schema server user '%s' ", to_char(user_id));
    // An existing name is refused rather than replaced, unlike in save_action, and this is tested
    // before the profiles are looked up.
    if (find_schema_server_cfg(server_cb, name)) {
        log_error("\nThis schema_server-id already exists '%s' ", to_char(name));
        return ERR_ENTRY_EXISTS;
    }
    // The record stores just the ids, so both profiles are checked now. They are looked up again
    // at each start, where a profile deleted in the meantime makes the server be skipped.
    if (!find_user_cfg(server_cb, user_id)) {
        log_error("\nError: saved user missing '%s' user-id", to_char(user_id));
        return ERR_MISSING_PARAMETER;
    }
    if (!find_device_cfg(server_cb, device_id)) {
        log_error("\nError: saved device missing '%s' device-id", to_char(device_id));
        return ERR_MISSING_PARAMETER;
    }
    status_t res = NO_ERR;
    schema_server_cfg_t *cfg = make_schema_server_cfg(name, user_id, device_id, &res);
    if (!cfg) {
        return res;
    }
    dlq_enque(&cfg->qhdr, &server_cb->schema_serverQ);
    mark_changed(server_cb);
    log_info("\nA new schema_server is created: schema_server-id=%s", to_char(name));
    log_info_append(" name=%s", to_char(name));
    log_info_append(" device=%s", to_char(device_id));
    log_info_append(" user=%s", to_char(user_id));
    return NO_ERR;
}

status_t show_action(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *name = profile_param_str(valset, "show");
    if (!name) {
        log_error("\nNo default saved schema_server found");
        return NO_ERR;
    }
    // The lookup goes by the record's name in the list, so a saved session that has no schema
    // server record is not found here.
    const schema_server_cfg_t *cfg = find_schema_server_cfg(server_cb, name);
    if (!cfg) {
        log_error("\nError: saved schema_server '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    show_schema_server_cfg(server_cb, cfg, static_cast<help_mode_t>(profile_param_help_mode(valset)));
    return NO_ERR;
}

// Both ends of the link: the schema server's session serves this client.
void link_client(session_cb_t *server_session, session_cb_t *client) {
    // The two pointers are set together, so either session can reach the other. A later change to
    // one end has to take the other with it.
    server_session->schema_client = client;
    client->schema_server = server_session;
}

// The connected session that runs on the device, for a schema server whose device another
// session already uses.
session_cb_t *session_on_device(server_cb_t *server_cb, const xmlChar *device_id) {
    // The device is matched by its profile name, not by its network address: two profiles for the
    // same host count as two devices. Sessions without a configuration or a device are passed
    // over.
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        const session_cfg_t *cfg = record->session_cfg;
        if (cfg && cfg->device && session_cb_connected(record) &&
            xml_strcmp(cfg->device->name, device_id) == 0) {
            return record;
        }
    }
    return nullptr;
}

const char *flag_text(boolean value) {
    return value ? "true" : "false";
}

// Optional profile texts may be null, and a null must not reach a %s of the log call.
const char *text_or_none(const xmlChar *text) {
    return text ? to_char(text) : "";
}

}  // namespace

schema_server_cfg_t *malloc_schema_server_cfg(void) {
    // The record has to start zeroed: free_schema_server_cfg frees all three texts, also when
    // make_schema_server_cfg or keep_entry gave up after filling only some of them.
    return static_cast<schema_server_cfg_t *>(qmx_mem_zalloc(sizeof(schema_server_cfg_t)));
}

// Does not unlink the record, so one that is in the queue has to be removed by the caller first.
void free_schema_server_cfg(schema_server_cfg_t *cfg) {
    QMX_VOID_QUIET_IF_MISSING(!cfg);
    qmx_mem_free(cfg->name);
    qmx_mem_free(cfg->user_id);
    qmx_mem_free(cfg->device_id);
    qmx_mem_free(cfg);
}

schema_server_cfg_t *make_schema_server_cfg(const xmlChar *name, const xmlChar *user_id,
                                            const xmlChar *device_id, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!name || !user_id || !device_id) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    schema_server_cfg_t *cfg = malloc_schema_server_cfg();
    // The copies are made from left to right and stop at the first failure. If the copy of user_id
    // fails, name is set and the other two are still null, so the one free call below releases
    // just what was made.
    if (!cfg || !(cfg->name = xml_strdup(name)) || !(cfg->user_id = xml_strdup(user_id)) ||
        !(cfg->device_id = xml_strdup(device_id))) {
        free_schema_server_cfg(cfg);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return cfg;
}

void free_schema_servers(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // Each record is taken out of the queue before it is freed, so the queue is valid and empty at
    // the end. The changed mark is left as it was.
    while (auto *cfg = dlq_dequeRec<schema_server_cfg_t>(&server_cb->schema_serverQ)) {
        free_schema_server_cfg(cfg);
    }
}

schema_server_cfg_t *find_schema_server_cfg(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    if (!name) {
        return nullptr;
    }
    // A linear search in list order. Names are kept unique by the checks in keep_entry,
    // save_action and create_action, so the first match is the only one.
    for (auto *cfg = first_cfg(server_cb); cfg; cfg = dlq_nextRec(cfg)) {
        if (xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

boolean schema_server_exists(server_cb_t *server_cb, const xmlChar *name) {
    return find_schema_server_cfg(server_cb, name) ? TRUE : FALSE;
}

boolean schema_server_is_connected(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, FALSE);
    // A quick way out when no session is connected at all. After it, only the session's name is
    // looked at, so the answer says nothing about whether a schema server record of that name
    // exists.
    if (!any_session_connected(server_cb)) {
        return FALSE;
    }
    const session_cb_t *session_cb = find_session_cb(server_cb, name);
    if (session_cb && session_cb_connected(session_cb)) {
        log_debug("\nschema_server  '%s' is connected", to_char(name));
        return TRUE;
    }
    log_debug("\nschema_server '%s' is not connected", to_char(name));
    return FALSE;
}

session_cb_t *find_connected_schema_server_session(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    if (dlq_isEmpty(&server_cb->schema_serverQ)) {
        log_debug("\nNo connected schema_server is found");
        return nullptr;
    }
    // The configured servers are walked, not the sessions, so the list order decides which one is
    // used when several are connected, and an ordinary session is not picked.
    for (auto *cfg = first_cfg(server_cb); cfg; cfg = dlq_nextRec(cfg)) {
        session_cb_t *session_cb = find_session_cb(server_cb, cfg->name);
        if (session_cb && session_cb_connected(session_cb)) {
            log_debug("\nFind a connected schema_server  '%s'", to_char(cfg->name));
            return session_cb;
        }
    }
    return nullptr;
}

// Finds the record, then its two profiles, then makes or reuses the session configuration of the
// same name, and starts it. NO_ERR means that the start was accepted, not that the connection is
// up, which is why the caller puts the client into a waiting mode.
status_t start_session_schema(server_cb_t *server_cb, const xmlChar *name, boolean *device_in_use) {
    QMX_RET_IF_MISSING(!server_cb || !name || !device_in_use, ERR_INT_NULL_PTR);
    *device_in_use = FALSE;
    const schema_server_cfg_t *cfg = find_schema_server_cfg(server_cb, name);
    device_cfg_t *device = cfg ? find_device_cfg(server_cb, cfg->device_id) : nullptr;
    user_cfg_t *user = cfg ? find_user_cfg(server_cb, cfg->user_id) : nullptr;
    if (!device || !user) {
        // This status is not NO_ERR, so start_connect_schema_servers goes on to the next server in
        // the list.
        return INFO_OPERATION_SKIPPED;
    }
    // Tested before a session configuration is made, so a device in use leaves nothing behind.
    // NO_ERR together with the flag ends the caller's search at this record.
    if (device_cfg_active(server_cb, device->name)) {
        *device_in_use = TRUE;
        return NO_ERR;
    }
    status_t res = NO_ERR;
    // A configuration that already exists under this name is used as it is. Only without one is a
    // new one built from the two profiles.
    if (!find_session_cfg(server_cb, name) &&
        !session_cfg_for_user_device(server_cb, user, device, name, &res)) {
        log_debug("\nFailed to start session for schema server '%s'", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    log_debug("\nStart session for schema server '%s'", to_char(name));
    res = start_named_session(server_cb, name);
    if (res != NO_ERR) {
        log_debug("\nFailed to start session for schema server '%s'", to_char(name));
        return res;
    }
    // The start is believed only when a session can be found under the name, since
    // connect_schema_server_for_session looks it up by that name next.
    return find_session_cb(server_cb, name) ? NO_ERR : ERR_OPERATION_FAILED;
}

schema_server_cfg_t *start_connect_schema_servers(server_cb_t *server_cb, boolean *device_in_use) {
    QMX_RET_IF_MISSING(!server_cb || !device_in_use, nullptr);
    log_debug3("\nstart_connect_schema_servers\n");
    *device_in_use = FALSE;
    // The first success ends the loop, and a start that fails leaves the flag FALSE, so a TRUE
    // flag belongs to the record returned. For example, if A lacks its user profile and B's device
    // is in use, A is skipped and B comes back with the flag set.
    for (auto *cfg = first_cfg(server_cb); cfg; cfg = dlq_nextRec(cfg)) {
        if (schema_server_is_connected(server_cb, cfg->name) ||
            start_session_schema(server_cb, cfg->name, device_in_use) == NO_ERR) {
            return cfg;
        }
    }
    return nullptr;
}

boolean check_session_retrieval_supported(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->retrieval_supported;
}

uint32_t connect_schema_server_for_session(server_cb_t *server_cb, session_cb_t *client) {
    QMX_RET_IF_MISSING(!server_cb || !client, 0);
    try {
        // There is work only if the search results hold something or a submodule of the module set
        // is missing. This comes first, so a client with nothing to fetch does not cause a
        // connection.
        if (dlq_isEmpty(&client->searchresultQ) && !find_missing_modset_submodule(server_cb, client)) {
            return 0;
        }
        // A schema server's own session fetches from its own server.
        const session_cfg_t *own = client->session_cfg;
        // Without the first test, a schema server's session could be linked to another server or
        // to itself when it loads its own modules.
        if ((own && schema_server_exists(server_cb, own->name)) || !schema_server_needed(server_cb, client)) {
            return 1;
        }
        // An open connection is reused before a new one is started, so the client can fetch at
        // once and its command mode stays unchanged.
        if (session_cb_t *connected = find_connected_schema_server_session(server_cb)) {
            link_client(connected, client);
            return 2;
        }
        boolean device_in_use = FALSE;
        const schema_server_cfg_t *cfg = start_connect_schema_servers(server_cb, &device_in_use);
        if (!cfg) {
            // Nothing to wait for: autoload goes on and reports that no schema server serves it.
            return 1;
        }
        // On a device in use the client fetches through the session already connected there.
        session_cb_t *server_session = device_in_use ? session_on_device(server_cb, cfg->device_id)
                                                     : find_session_cb(server_cb, cfg->name);
        // The session found here is already connected, so the client has nothing to wait for and
        // gets the same answer as for a connected schema server.
        if (device_in_use && server_session && server_session != client) {
            link_client(server_session, client);
            return 2;
        }
        if (!server_session || server_session == client) {
            return 3;
        }
        log_info("\nA schemaserver is connecting for session %s.", own ? to_char(own->name) : "default");
        log_debug("\nSet client  %s command_mode to CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER.",
                  to_char(get_session_name(client)));
        // The link is made before the client enters its waiting mode, so a client in that mode
        // already knows the session it waits for.
        link_client(server_session, client);
        client->command_mode = CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER;
        return 3;
    } catch (const std::exception &) {
        return 0;
    }
}

// Brief mode prints one line, with a star for a connected server. Normal mode prints the ids and
// the connection state, and full mode adds what the two profiles hold.
void show_schema_server_cfg(server_cb_t *server_cb, const schema_server_cfg_t *cfg, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb || !cfg);
    const session_cb_t *session_cb = find_session_cb(server_cb, cfg->name);
    const boolean connected = session_cb && session_cb_connected(session_cb) ? TRUE : FALSE;
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nSchema Server '%s': @%s %s %s", to_char(cfg->name), to_char(cfg->device_id),
                 to_char(cfg->user_id), connected ? "*" : "");
        return;
    }
    log_info("\nSchema Server: %s", to_char(cfg->name));
    log_info_append("\n       Device Id: %s", to_char(cfg->device_id));
    log_info_append("\n       User Id: %s", to_char(cfg->user_id));
    log_info_append("\n       Connected: %s", flag_text(connected));
    const device_cfg_t *device = find_device_cfg(server_cb, cfg->device_id);
    const user_cfg_t *user = find_user_cfg(server_cb, cfg->user_id);
    // The profile details need both profiles. If either is gone, a full listing ends after the
    // part that comes from the record itself.
    if (mode != HELP_MODE_FULL || !device || !user) {
        return;
    }
    log_info_append("\n       port: %u\n       protocols: %s", static_cast<unsigned>(device->ncport),
                    saved_protocols_text(device->protocols));
    if (device->entry_point) {
        log_info_append("   entry-point: '%s'\n", to_char(device->entry_point));
    }
    // The password itself is not printed: the mask only shows that one is set.
    log_info_append("\n       user: %s\n       password: %s", text_or_none(user->user),
                    user->password ? "****" : "");
    log_info_append(
        "\n       public-key: %s\n       private-key: %s\n       ssl-fallback-ok: %s\n       "
        "ssl-certificate: %s"
        "\n       ssl-key: %s\n       ssl-trust-store: %s\n",
        text_or_none(user->public_key), text_or_none(user->private_key), flag_text(user->ssl_fallback_ok),
        text_or_none(user->ssl_certificate), text_or_none(user->ssl_key),
        text_or_none(user->ssl_trust_store));
}

void show_schema_servers(server_cb_t *server_cb, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb);
    if (dlq_isEmpty(&server_cb->schema_serverQ)) {
        log_info("\nNo saved schema_servers found in memory");
        return;
    }
    // The source is worked out from the list's command table and the mark that the load was given,
    // so it needs the same table as the list command.
    log_info("\nSaved schema_servers source: '%s'",
             profile_list_source(server_cb, &SCHEMA_SERVERS_CMD, server_cb->schema_servers_read));
    for (const schema_server_cfg_t *cfg = first_cfg(server_cb); cfg; cfg = dlq_nextRec(cfg)) {
        show_schema_server_cfg(server_cb, cfg, mode);
    }
}

status_t save_schema_servers(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    return profile_list_save(server_cb, path, &SCHEMA_SERVERS, add_entries);
}

status_t load_schema_servers(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    const status_t res = profile_list_load(server_cb, path, &SCHEMA_SERVERS, mustexist,
                                           &server_cb->schema_servers_read, keep_entry);
    // The load's mark at debug level is followed by the normal listing, which sits here.
    if (server_cb->schema_servers_read && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        show_schema_servers(server_cb, HELP_MODE_NORMAL);
    }
    // After a good load the list in memory counts as unchanged. A failed load leaves the mark as
    // it was, so earlier unsaved changes are not forgotten.
    if (res == NO_ERR) {
        server_cb->schema_servers_changed = FALSE;
    }
    return res;
}

// The parameters are parsed from the text behind the command name, which is len characters long.
// One action is run, and the parsed values are freed only after it, because the names handed to
// the actions come from them.
status_t do_schema_server_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    log_debug("\n do_schema_server_cfg.");
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    // The order decides when several parameters are given: delete comes before save, save before
    // create, and show is what remains. For save the parameter itself is tested and not its text,
    // so that save without a name still reaches save_action.
    if (const xmlChar *name = profile_param_str(valset, "delete")) {
        res = delete_action(server_cb, name);
    } else if (const val_value_t *save = profile_param(valset, "save")) {
        res = save_action(server_cb, session_cb, save->v.str);
    } else if (profile_leaf(valset, "create")) {
        res = create_action(server_cb, valset, profile_param_str(valset, "create"));
    } else {
        res = show_action(server_cb, valset);
    }
    log_info_append("\n");
    val_free_value(valset);
    return res;
}

status_t do_schema_servers_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                               const xmlChar *line, uint32_t len) {
    return run_profile_list_command(server_cb, session_cb, rpc, line, len, &SCHEMA_SERVERS_CMD);
}
