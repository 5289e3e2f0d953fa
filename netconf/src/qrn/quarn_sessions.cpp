/*
 * Keeps the saved sessions and session groups of a context: reads them from a file, writes them
 * back, and runs the commands that show, save, switch, start and stop them. Loading turns each
 * entry into a profile in session_cfgQ and then builds the groups, whose members must already be
 * there; saving walks the same queues in the same order. A profile either refers to a saved user
 * and device or gets its own from the entry's fields. Commands parse their input into a value set,
 * act on the context, and free the set last, since names point into it. The sessions_changed flag
 * records unsaved edits.
 */
#include "quarn_sessions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device_cfg.h"
#include "log.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_list.h"
#include "profile_value.h"
#include "qmx_enums.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "quarn_cmd.h"
#include "quarn_dispatch.h"
#include "quarn_event_handler.h"
#include "quarn_event_handler_cfg.h"
#include "quarn_files.h"
#include "quarn_group.h"
#include "quarn_parse.h"
#include "quarn_rawline.h"
#include "quarn_ses_cmd.h"
#include "quarn_uservars.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val_child.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"

namespace {

// Serves both as the label passed to the profile helpers and as the element name that
// load_sessions searches for, so changing it changes the file format.
constexpr const char *WHAT = "session";
// These paths are stored as written, with $HOME unexpanded, and only when an entry without a
// usable saved user lacks the leaf.
constexpr const char *DEFAULT_CERTIFICATE = "$HOME/.ssl/yangapi-client.crt";
constexpr const char *DEFAULT_KEY = "$HOME/.ssl/yangapi-client.key";
constexpr const char *DEFAULT_TRUST_STORE = "$HOME/.ssl/trust-store.pem";

bool named(const xmlChar *text, const char *name) {
    return text && std::strcmp(to_char(text), name) == 0;
}

bool is_default(const xmlChar *name) {
    return named(name, "default");
}

const char *text_or_empty(const xmlChar *text) {
    return text ? to_char(text) : "";
}

const char *bool_text(boolean value) {
    return value ? "true" : "false";
}

// Accepts a NULL context and then reports not connected, which show_session_cfg relies on because
// it checks only the profile.
bool session_connected(server_cb_t *server_cb, const xmlChar *name) {
    const session_cb_t *session_cb = server_cb ? find_session_cb(server_cb, name) : nullptr;
    return session_cb && session_cb_connected(session_cb);
}

// The texts of one entry that make the session's own user and device when it has no saved ones.
struct entry_fields_t {
    xmlChar *user = nullptr;
    xmlChar *password = nullptr;
    // After a successful read_user_fields, either this is set or password holds a text; an entry
    // with neither is rejected.
    boolean no_password = FALSE;
    xmlChar *public_key = nullptr;
    xmlChar *private_key = nullptr;
    boolean fallback = FALSE;
    xmlChar *certificate = nullptr;
    xmlChar *key = nullptr;
    xmlChar *trust_store = nullptr;
    xmlChar *server = nullptr;
    // Zero means that the entry names no port; session_cfg_to_val likewise leaves the leaf out for
    // zero.
    uint16_t ncport = 0;
    uint16_t protocols = 0;
    xmlChar *transport = nullptr;
    xmlChar *entry_point = nullptr;

    entry_fields_t() = default;
    // Copying is ruled out because two copies would free the same texts.
    entry_fields_t(const entry_fields_t &) = delete;
    entry_fields_t &operator=(const entry_fields_t &) = delete;
    // Frees the texts on every way out of new_session_cfg, success included. The user and device
    // records built from them must therefore hold copies, not these pointers.
    ~entry_fields_t() {
        for (xmlChar *text : {user, password, public_key, private_key, certificate, key, trust_store, server,
                              transport, entry_point}) {
            qmx_mem_free(text);
        }
    }
};

// Logs the element and hands back the status in one step, so that callers can return it directly.
// The writing code uses it too, for an element that the schema lacks.
status_t missing(const char *element) {
    log_error("\nError: saved session missing '%s' element", element);
    return ERR_MISSING_PARAMETER;
}

// A text with a default when the entry has none.
status_t read_text_or(const val_value_t *entry, const char *name, const char *fallback, xmlChar **field) {
    // An absent leaf is no error at this point: it shows as NO_ERR with the field still NULL, and
    // only then is the default copied. A failed read keeps its own status.
    status_t res = profile_read_text(entry, name, field);
    if (res == NO_ERR && !*field && !(*field = xml_strdup(to_xml(fallback)))) {
        res = ERR_INT_MALLOC_FAILED;
    }
    return res;
}

// Reads the login half of an entry. From the public key on, each step runs only while res is
// NO_ERR (zero), so the first failure is the one returned; texts read before it stay in f and are
// freed with it.
status_t read_user_fields(const val_value_t *entry, entry_fields_t &f) {
    status_t res = profile_read_text(entry, "user", &f.user);
    if (res == NO_ERR && !f.user) {
        return missing("user");
    }
    // The mere presence of no-password counts, and a password beside it is not read. Without it
    // the password becomes mandatory.
    if (res == NO_ERR && profile_leaf(entry, "no-password")) {
        f.no_password = TRUE;
    } else if (res == NO_ERR && (res = profile_read_text(entry, "password", &f.password)) == NO_ERR &&
               !f.password) {
        return missing("password");
    }
    res = res ? res : profile_read_text(entry, "public-key", &f.public_key);
    res = res ? res : profile_read_text(entry, "private-key", &f.private_key);
    if (const val_value_t *fallback = profile_leaf(entry, "ssl-fallback-ok")) {
        f.fallback = fallback->v.boo;
    }
    res = res ? res : read_text_or(entry, "ssl-certificate", DEFAULT_CERTIFICATE, &f.certificate);
    res = res ? res : read_text_or(entry, "ssl-key", DEFAULT_KEY, &f.key);
    res = res ? res : read_text_or(entry, "ssl-trust-store", DEFAULT_TRUST_STORE, &f.trust_store);
    return res;
}

// Reads the connection half of an entry. Only the server is mandatory; an absent port or protocol
// list leaves its field at zero. The transport is not read here but by new_session_cfg.
status_t read_device_fields(const val_value_t *entry, entry_fields_t &f) {
    status_t res = profile_read_text(entry, "server", &f.server);
    if (res == NO_ERR && !f.server) {
        return missing("server");
    }
    if (const val_value_t *port = profile_leaf(entry, "ncport")) {
        f.ncport = static_cast<uint16_t>(port->v.num.u);
    }
    // The protocols text is a temporary copy: it is reduced to bits and freed at once, unlike the
    // other texts, which stay in f.
    if (xmlChar *protocols = res == NO_ERR ? profile_leaf_text(entry, "protocols", &res) : nullptr) {
        f.protocols = saved_protocol_bits(protocols);
        qmx_mem_free(protocols);
    }
    res = res ? res : profile_read_text(entry, "entry-point", &f.entry_point);
    return res;
}

status_t read_start_commands(const val_value_t *entry, session_cfg_t *cfg) {
    const val_value_t *commands = profile_leaf(entry, "start-commands");
    for (const val_value_t *line = commands ? val_get_first_child(commands) : nullptr; line;
         line = val_get_next_child(line)) {
        // An empty command element becomes an empty line instead of being dropped, so the number
        // and order of the commands survive a load.
        rawline_t *rawline = new_rawline(line->v.str ? line->v.str : to_xml(""));
        if (!rawline) {
            return ERR_INT_MALLOC_FAILED;
        }
        // From here the profile's queue holds the line, so a later failure needs no clean-up in
        // this function: new_session_cfg frees the whole profile.
        dlq_enque(&rawline->qhdr, &cfg->rawlineQ);
    }
    return NO_ERR;
}

// Goes through the repeated use-event-handler leaves. An unknown handler costs only a warning and
// a repeated one passes silently, so neither stops the session from loading; any other status
// does.
status_t read_event_handlers(server_cb_t *server_cb, session_cfg_t *cfg, const val_value_t *entry) {
    for (const val_value_t *name = profile_leaf(entry, "use-event-handler"); name;
         name = val_next_child_same(name)) {
        const status_t res = attach_session_event_handler(server_cb, cfg, name->v.str);
        if (res == ERR_NOT_FOUND) {
            log_warn("\nWarning: eventid is not configured:(%s)", name->v.str ? to_char(name->v.str) : "");
        } else if (res != NO_ERR && res != ERR_ENTRY_EXISTS) {
            return res;
        }
    }
    return NO_ERR;
}

// The session's own records from the fields, named after it.
status_t build_own_profiles(session_cfg_t *cfg, const entry_fields_t &f) {
    status_t res = NO_ERR;
    // A user found through userid stays in place; only a missing one is built here. The owned flag
    // marks the difference between a record made for this session and one shared with the saved
    // users.
    if (!cfg->user) {
        cfg->user = make_user_cfg(cfg->name, f.user, f.no_password, f.password, f.public_key, f.private_key,
                                  f.fallback, f.certificate, f.key, f.trust_store, nullptr, &res);
        cfg->user_owned = TRUE;
    }
    if (res == NO_ERR && !cfg->device) {
        // A name outside the table leaves the transport to the port, as an absent one does.
        uint32_t transport = 0;
        // The protocols are passed along because the transport name is interpreted together with
        // them, so they must have been read before this point.
        if (f.transport && saved_transport_value(f.transport, f.protocols, &transport) != NO_ERR) {
            transport = 0;
        }
        cfg->device = make_device_cfg(cfg->name, f.server, f.ncport, f.protocols, f.entry_point, transport,
                                      nullptr, &res);
        cfg->device_owned = TRUE;
    }
    return res;
}

// Names the origin of the entries for messages: the explicitly set file, else the default one,
// else a fixed phrase, so the result is never NULL.
const char *sessions_source(server_cb_t *server_cb) {
    const char *file = server_cb->sessions_file ? to_char(server_cb->sessions_file) : get_sessions_file();
    return file ? file : "sessions file";
}

// ---- writing

status_t add_flag(val_value_t *entry, const char *name, boolean value) {
    return profile_add_leaf(entry, "group", name, to_xml(value ? "true" : "false"));
}

status_t add_number(val_value_t *entry, const char *what, const char *name, uint32_t value) {
    // Sixteen bytes are enough: the largest 32-bit value, 4294967295, needs ten digits and the
    // terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return profile_add_leaf(entry, what, name, to_xml(text));
}

status_t add_start_commands(val_value_t *entry, const session_cfg_t *cfg) {
    // Without commands no container is written, and read_start_commands treats its absence as an
    // empty list.
    if (dlq_isEmpty(&cfg->rawlineQ)) {
        return NO_ERR;
    }
    obj_template_t *obj = obj_find_child(entry->obj, obj_get_mod_name(entry->obj), to_xml("start-commands"));
    if (!obj) {
        return missing("start-commands");
    }
    val_value_t *commands = val_new_value();
    if (!commands) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(commands, obj);
    status_t res = NO_ERR;
    for (auto *line = dlq_firstRec<rawline_t>(&cfg->rawlineQ); line && res == NO_ERR;
         line = dlq_nextRec(line)) {
        res = profile_add_leaf(commands, WHAT, "string", line->line);
    }
    // Once added, the container belongs to the entry. When filling or adding it fails, it is still
    // loose and has to be freed here, as the caller frees only the entry.
    res = res ? res : val_child_add(commands, entry);
    if (res != NO_ERR) {
        val_free_value(commands);
    }
    return res;
}

// Builds one group entry, with the members as plain session names in queue order. On failure the
// half-built entry is freed, NULL comes back and *res holds the first error, so the caller never
// sees a partial entry.
val_value_t *group_to_val(const group_cfg_t *group, obj_template_t *listobj, status_t *res) {
    val_value_t *entry = profile_new_entry(listobj, "group", group->name, res);
    if (!entry) {
        return nullptr;
    }
    *res = add_flag(entry, "missing-connect-ok", group->missing_connect_ok);
    *res = *res ? *res : add_flag(entry, "missing-ok", group->missing_ok);
    *res = *res ? *res : add_flag(entry, "lost-ok", group->lost_ok);
    *res = *res ? *res : add_number(entry, "group", "reconnect-interval", group->reconnect_interval);
    *res = *res ? *res : add_number(entry, "group", "reconnect-tries", group->reconnect_tries);
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member && *res == NO_ERR;
         member = dlq_nextRec(member)) {
        *res = profile_add_leaf(entry, "group", "session", member->name);
    }
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// Fills the top element when profile_list_save calls it. Sessions are written before groups
// because load_sessions stops its session scan at a group that lists members, and because members
// are looked up among sessions already loaded.
status_t add_sessions_and_groups(server_cb_t *server_cb, obj_template_t *listobj, val_value_t *top) {
    status_t res = NO_ERR;
    for (session_cfg_t *cfg = first_session_cfg(server_cb); cfg && res == NO_ERR;
         cfg = next_session_cfg(cfg)) {
        // Call-home sessions are not saved, nor are those whose name is missing or no valid
        // identifier, for instance one with a space in it. They are passed over without an error.
        if (cfg->callhome || !cfg->name || !qmx_valid_name(cfg->name, xml_strlen(cfg->name))) {
            continue;
        }
        if (val_value_t *entry = session_cfg_to_val(cfg, listobj, &res)) {
            res = profile_add_entry(top, entry);
        }
    }
    // Returns early on an error or when there is no group, so the schema needs a group node only
    // if there is something to write.
    if (res != NO_ERR || dlq_isEmpty(&server_cb->groups.groupQ)) {
        return res;
    }
    obj_template_t *groupobj = obj_find_child(top->obj, obj_get_mod_name(top->obj), to_xml("group"));
    if (!groupobj) {
        return missing("group");
    }
    for (auto *group = dlq_firstRec<group_cfg_t>(&server_cb->groups.groupQ); group && res == NO_ERR;
         group = dlq_nextRec(group)) {
        if (val_value_t *entry = group_to_val(group, groupobj, &res)) {
            res = profile_add_entry(top, entry);
        }
    }
    return res;
}

constexpr profile_list_t SESSIONS = {"saved-sessions", WHAT, WHAT, "sessions", QUARN_FILE_SESSIONS};

// ---- reading

// Drops the new group in favour of an existing one of that name: its members go back to the
// groups they are listed in.
void drop_group(server_cb_t *server_cb, group_cfg_t *group) {
    // The group was never queued, so no dlq_remove is needed, but sessions may already point at
    // it. Those pointers must be redirected before the memory goes.
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        if (cfg->group == group) {
            cfg->group = find_group_for_this_session(server_cb, cfg->name);
        }
    }
    free_group(group);
}

// Looks members up by name; one without a session record counts as not connected. keep_group uses
// the answer to decide whether an existing group may be replaced.
bool group_has_connected_member(server_cb_t *server_cb, group_cfg_t *group) {
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        const session_cb_t *session_cb = find_session_cb(server_cb, member->name);
        if (session_cb && session_cb_connected(session_cb)) {
            return true;
        }
    }
    return false;
}

// Takes out and frees the group; its members' saved sessions no longer belong to it.
void remove_group(server_cb_t *server_cb, group_cfg_t *group) {
    // References go first, then the queue link, then the memory: a session or cur_group still
    // pointing at the group after free_group would dangle.
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        if (cfg->group == group) {
            cfg->group = nullptr;
        }
    }
    if (server_cb->groups.cur_group == group) {
        server_cb->groups.cur_group = nullptr;
    }
    dlq_remove(&group->qhdr);
    free_group(group);
}

// One session entry kept in the context: 0 also when it is skipped for its name.
status_t keep_session(server_cb_t *server_cb, val_value_t *entry) {
    status_t res = NO_ERR;
    session_cfg_t *cfg = new_session_cfg(server_cb, entry, &res);
    if (!cfg) {
        return res;
    }
    // "default" is reserved, and with two entries of one name the first wins. The skipped entry
    // returns NO_ERR, so the rest of the file still loads.
    if (is_default(cfg->name) || find_session_cfg(server_cb, cfg->name)) {
        log_error("\nError: skipping saved session '%s'; name already used", to_char(cfg->name));
        free_session_cfg(cfg);
        return NO_ERR;
    }
    log_debug("\nAdding saved session '%s'", to_char(cfg->name));
    alias_server_cb(server_cb, cfg->name);
    dlq_enque(&cfg->qhdr, &server_cb->session_cfgQ);
    return NO_ERR;
}

status_t keep_group(server_cb_t *server_cb, const val_value_t *entry) {
    status_t res = NO_ERR;
    group_cfg_t *group = new_group_cfg(server_cb, entry, &res);
    if (!group) {
        return res;
    }
    // The new group is complete before the old one is touched, so a faulty entry leaves the old
    // group in place. remove_group then clears only sessions that still point at the old group,
    // not those taken over by the new one.
    if (group_cfg_t *old = find_group_cfg(server_cb, group->name)) {
        if (group_has_connected_member(server_cb, old)) {
            log_error("\nError: skipping saved group '%s'; group name exists and is connected",
                      to_char(group->name));
            drop_group(server_cb, group);
            return NO_ERR;
        }
        remove_group(server_cb, old);
    }
    log_debug("\nAdding saved group '%s'", to_char(group->name));
    dlq_enque(&group->qhdr, &server_cb->groups.groupQ);
    return NO_ERR;
}

// The file to use: the given name, or the sessions-file variable; expanded, a new counted text.
status_t sessions_file(const xmlChar *path, xmlChar **file) {
    status_t res = NO_ERR;
    // The default path is looked up only without a given path, so an unusable sessions-file
    // setting can't get in the way of an explicit name. The caller frees the text returned in
    // *file.
    const char *default_file = path ? nullptr : get_def_quarn_file_path(QUARN_FILE_SESSIONS, &res);
    if (res != NO_ERR) {
        return res;
    }
    return profile_file_path(path, default_file ? default_file : "", file);
}

// ---- commands

val_value_t *parse_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len, status_t *res) {
    // Caps the offset at the end of the line: for "sessions load" with len 8 the parser gets "
    // load", while a len of 20 is cut to 13 and the parser gets an empty text, not memory behind
    // the line.
    const size_t at = std::min<size_t>(len, xml_strlen(line));
    return get_valset(server_cb, session_cb, rpc, line + at, res);
}

const val_value_t *parm(const val_value_t *valset, const char *name) {
    return valset ? val_find_child(valset, nullptr, to_xml(name)) : nullptr;
}

// Keeps three cases apart: NULL when the parameter is absent, an empty text when it is present
// without a value, and otherwise its value. The commands depend on this, since an empty "load"
// means the default file. The text belongs to the value set.
const xmlChar *parm_text(const val_value_t *valset, const char *name) {
    const val_value_t *val = parm(valset, name);
    return val ? (val->v.str ? val->v.str : to_xml("")) : nullptr;
}

// Gives 1 for brief, 3 for full and 2 otherwise, the levels of show_session_cfg. Brief wins when
// both are given.
uint32_t listing_level(const val_value_t *valset) {
    if (parm(valset, "brief")) {
        return 1;
    }
    return parm(valset, "full") ? 3 : 2;
}

// Stores a copy of the current session's profile under the given name, replacing a saved one of
// that name. Saved sessions are changed in memory only; writing the file is a separate command.
status_t save_current(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name) {
    const session_cfg_t *current = session_cb ? session_cb->session_cfg : nullptr;
    if (!current) {
        log_error("\nError: cannot save current session because it has not been active");
        return ERR_OPERATION_FAILED;
    }
    // A connected session of that name is using its profile, so the request is refused before
    // anything is cloned or marked as changed.
    if (const session_cb_t *other = find_session_cb(server_cb, name); other && session_cb_connected(other)) {
        log_debug("\nSession '%s' is active.", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    if (find_session_cfg(server_cb, name)) {
        log_info("\nReplacing saved session '%s' with current session", to_char(name));
    } else {
        log_info("\nSaving current session as '%s'", to_char(name));
    }
    server_cb->sessions_changed = TRUE;
    status_t res = NO_ERR;
    session_cfg_t *clone = clone_session_cfg(name, current, &res);
    if (clone) {
        res = replace_session_cfg(server_cb, name, clone);
        // A refused clone is in no queue and still belongs to this function; after success the
        // queue has it and it must not be freed here.
        if (res != NO_ERR) {
            free_session_cfg(clone);
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: save session '%s' failed (%s)", to_char(name), status_text(res));
    }
    return res;
}

// The form of name selects the profile: NULL takes the first in the queue, an empty text the one
// of the current session, any other text the saved session of that name. Only NULL with nothing
// saved counts as success without output of a profile.
status_t show_one(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name, uint32_t level) {
    const session_cfg_t *cfg = nullptr;
    if (!name) {
        cfg = first_session_cfg(server_cb);
        if (!cfg) {
            log_info("\nNo default saved session found");
            return NO_ERR;
        }
    } else if (!*name) {
        cfg = session_cb ? session_cb->session_cfg : nullptr;
    } else {
        cfg = find_session_cfg(server_cb, name);
    }
    if (!cfg) {
        log_error("\nError: saved session '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    show_session_cfg(server_cb, cfg, level);
    return NO_ERR;
}

status_t clear_sessions(server_cb_t *server_cb) {
    const uint32_t count = dlq_count(&server_cb->session_cfgQ);
    if (count == 0) {
        log_info("\nNo saved sessions found\n");
        return NO_ERR;
    }
    // Checked once for all sessions before the first deletion, so the command either clears
    // everything or changes nothing.
    if (any_session_connected(server_cb)) {
        log_error("\nError: session(s) active, cannot clear all sessions\n");
        return ERR_RESOURCE_IN_USE;
    }
    log_info("\nDeleting %u saved sessions\n", count);
    // Takes the head of the queue in each round, so the loop ends only because free_session_cfg
    // also unlinks the profile.
    while (session_cfg_t *cfg = first_session_cfg(server_cb)) {
        // An idle record of a saved session goes with it.
        if (session_cb_t *session_cb = find_session_cb(server_cb, cfg->name);
            session_cb && session_cb->session_cfg == cfg) {
            // The flag is cleared before the record goes, which leaves the profile to the
            // free_session_cfg call below; with it set, both would claim the same profile.
            session_cb->profile_owned = FALSE;
            delete_session_cb(server_cb, session_cb);
        }
        free_session_cfg(cfg);
    }
    server_cb->sessions_changed = TRUE;
    return NO_ERR;
}

// An empty file name means the default file, just like none at all. Only an explicitly named file
// is remembered in sessions_file after a successful save.
status_t save_sessions_cmd(server_cb_t *server_cb, const xmlChar *file) {
    const xmlChar *path = file && *file ? file : nullptr;
    const char *shown = path ? to_char(path) : get_sessions_file();
    const status_t res = save_sessions(server_cb, path);
    if (res == NO_ERR) {
        const uint32_t count = dlq_count(&server_cb->session_cfgQ);
        if (count) {
            log_info("\nSaved %u sessions OK to '%s'\n", count, shown);
        } else {
            log_info("\nSaved empty sessions file OK to '%s'\n", shown);
        }
        if (path) {
            // The copy is made before the old name is freed, so when memory runs out the context
            // keeps a usable name. The file itself has already been written by then.
            xmlChar *copy = xml_strdup(path);
            if (!copy) {
                return ERR_INT_MALLOC_FAILED;
            }
            qmx_mem_free(server_cb->sessions_file);
            server_cb->sessions_file = copy;
        }
    } else if (res != INFO_OPERATION_CANCELED) {
        log_error("\nSave sessions to '%s' failed (%s)\n", shown, status_text(res));
    }
    return res;
}

// The source line names the explicit file if one is set, the default file if sessions were read,
// and "memory" if neither holds, as with sessions that were only saved during this run.
void list_sessions(server_cb_t *server_cb, uint32_t level) {
    const char *source = "memory";
    if (server_cb->sessions_file) {
        source = to_char(server_cb->sessions_file);
    } else if (server_cb->sessions_read) {
        source = get_sessions_file();
    }
    log_write("\nSaved sessions source: '%s'", source);
    if (dlq_isEmpty(&server_cb->session_cfgQ)) {
        log_write("\nNo saved sessions found in memory");
        return;
    }
    for (session_cfg_t *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        show_session_cfg(server_cb, cfg, level);
    }
}

// A NETCONF session is stopped by the <close-session> its record sends.
status_t close_netconf_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    // The command runner takes a writable line, hence a local string and not the literal itself.
    std::string line = "close-session";
    return run_session_command(server_cb, session_cb, to_xml(line.data()), FALSE, TRUE);
}

}  // namespace

// On NO_ERR the profile belongs to the queue; on any other status the caller still owns it, and
// save_current frees it then. Without an older profile of that name it is simply appended.
status_t replace_session_cfg(server_cb_t *server_cb, const xmlChar *name, session_cfg_t *session_cfg) {
    QMX_RET_IF_MISSING(!server_cb || !name || !session_cfg, ERR_INT_NULL_PTR);
    session_cfg_t *old = find_session_cfg(server_cb, name);
    if (!old) {
        dlq_enque(&session_cfg->qhdr, &server_cb->session_cfgQ);
        return NO_ERR;
    }
    // Both refusals come before the first change, so a failed replacement leaves the old profile,
    // its group and its queue position as they were.
    if (check_session_cfg_delete(server_cb, name) != NO_ERR || session_connected(server_cb, name)) {
        return ERR_RESOURCE_IN_USE;
    }
    // An idle record of that name would keep pointing at the profile freed below.
    if (session_cb_t *session_cb = find_session_cb(server_cb, name);
        session_cb && session_cb->session_cfg == old) {
        session_cb->session_cfg = session_cfg;
    }
    // Group members are listed by name, so the group itself needs no update; only the profile's
    // pointer back to it has to be carried over.
    session_cfg->group = old->group;
    // Inserting ahead of the old profile before freeing it keeps the place in the list: a, old, b
    // becomes a, new, b. This matters because show_one treats the first profile as the default.
    dlq_insertAhead(&session_cfg->qhdr, &old->qhdr);
    free_session_cfg(old);
    return NO_ERR;
}

// Prints one profile at level 1 (one line, with "*" when connected), level 2 (short block) or
// above (everything). User and device may be missing and then print as empty texts, or as port 0.
void show_session_cfg(server_cb_t *server_cb, const session_cfg_t *session_cfg, uint32_t level) {
    QMX_VOID_IF_MISSING(!session_cfg);
    const device_cfg_t *device = session_cfg->device;
    const user_cfg_t *user = session_cfg->user;
    const char *name = text_or_empty(session_cfg->name);
    const char *login = user ? text_or_empty(user->user) : "";
    const char *server = device ? text_or_empty(device->server) : "";
    const bool connected = session_connected(server_cb, session_cfg->name);
    if (level <= 1) {
        log_write("\nSession '%s': %s@%s %s", name, login, server, connected ? "*" : "");
        return;
    }
    if (level == 2) {
        log_write("\nSession '%s':\n   user: %s\n   server: %s\n   connected: %s\n", name, login, server,
                  bool_text(connected));
        // The userid and device lines appear only for a reference to a saved record; a user or
        // device made for this session has no such line.
        if (session_cfg_saved_user(session_cfg)) {
            log_write("   userid: %s", text_or_empty(user->userid));
        }
        if (session_cfg_saved_device(session_cfg)) {
            log_write("\n   device: %s", text_or_empty(device->name));
        } else {
            log_write("\n");
        }
        return;
    }
    log_write("\nSession '%s':", name);
    if (session_cfg_saved_user(session_cfg)) {
        log_write("\n   userid: %s", text_or_empty(user->userid));
    }
    if (session_cfg_saved_device(session_cfg)) {
        log_write("\n   device: %s", text_or_empty(device->name));
    }
    log_write("\n   user: %s", login);
    // A missing password is reported the same way as the no-password setting, which agrees with
    // what session_cfg_to_val writes.
    if (!user || user->no_password || !user->password) {
        log_write("\n   no_password");
    } else {
        // The mask is a fixed text, so the listing gives away neither the password nor its length.
        log_write("\n   password: %s:", "****");
    }
    const xmlChar *protocols =
        device && device->protocols ? qmx_get_protocols_string(device->protocols) : nullptr;
    log_write(
        "\n   server: %s\n   connected: %s\n   port: %u\n   protocols: %s\n   public-key: %s"
        "\n   private-key: %s\n   ssl-fallback-ok: %s\n   ssl-certificate: %s\n   ssl-key: %s"
        "\n   ssl-trust-store: %s",
        server, bool_text(connected), device ? static_cast<unsigned>(device->ncport) : 0u,
        text_or_empty(protocols), user ? text_or_empty(user->public_key) : "",
        user ? text_or_empty(user->private_key) : "", bool_text(user && user->ssl_fallback_ok),
        user ? text_or_empty(user->ssl_certificate) : "", user ? text_or_empty(user->ssl_key) : "",
        user ? text_or_empty(user->ssl_trust_store) : "");
    if (device && device->entry_point) {
        log_write("\n   entry-point: %s", to_char(device->entry_point));
    }
    if (device && device->transport) {
        if (const xmlChar *transport =
                ses_get_transport_name(static_cast<ses_transport_t>(device->transport))) {
            log_write("\n   transport: %s", to_char(transport));
        }
    }
    if (session_cfg->comment) {
        log_write("\n   comment: %s", to_char(session_cfg->comment));
    }
    show_session_event_handlers(session_cfg, HELP_MODE_FULL);
    log_write("\n");
}

// Builds a profile from one entry: references to saved records first, the entry's own fields for
// whatever they don't supply, then commands, variables and handlers, and last the session's own
// user and device. Returns an unlinked profile that the caller owns, or NULL with the error in
// *res.
session_cfg_t *new_session_cfg(server_cb_t *server_cb, val_value_t *entry, status_t *res) {
    QMX_RET_IF_MISSING(!server_cb || !entry || !res, nullptr);
    session_cfg_t *cfg = malloc_session_cfg();
    if (!cfg) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // Set first from the session defaults, because the entry has no timeout leaf that is read
    // here.
    cfg->timeout = get_quarn_vars()->session_defaults.timeout;
    *res = profile_read_text(entry, "name", &cfg->name);
    if (*res == NO_ERR && !cfg->name) {
        log_error("\nError: saved session missing 'name' element");
        *res = ERR_MISSING_PARAMETER;
    }
    xmlChar *userid = nullptr;
    xmlChar *device = nullptr;
    *res = *res ? *res : profile_read_text(entry, "userid", &userid);
    *res = *res ? *res : profile_read_text(entry, "device", &device);
    if (*res == NO_ERR) {
        // A reference that no longer resolves is no error: the pointer stays NULL and the entry's
        // own fields are used. This works because session_cfg_to_val writes the user and server
        // fields next to the reference.
        if (!(cfg->user = userid ? find_user_cfg(server_cb, userid) : nullptr)) {
            log_debug("\nsaved session missing 'userid' element");
        }
        if (!(cfg->device = device ? find_device_cfg(server_cb, device) : nullptr)) {
            log_debug("\nsaved session missing 'device' element");
        }
    }
    qmx_mem_free(userid);
    qmx_mem_free(device);
    entry_fields_t fields;
    // With a resolved userid the entry's user fields are not even looked at, so a missing password
    // there does no harm. The same holds for the device below.
    if (*res == NO_ERR && !cfg->user) {
        *res = read_user_fields(entry, fields);
    }
    if (*res == NO_ERR && !cfg->device) {
        *res = read_device_fields(entry, fields);
        *res = *res ? *res : profile_read_text(entry, "transport", &fields.transport);
    }
    *res = *res ? *res : read_start_commands(entry, cfg);
    // Saved variables are read only while session variables are in use; otherwise the element is
    // passed over without an error.
    if (val_value_t *vars = val_find_child(entry, nullptr, to_xml("vars")); vars && *res == NO_ERR) {
        if (get_use_session_vars()) {
            *res = read_uservar_entries(&cfg->varQ, vars, to_xml(sessions_source(server_cb)));
        }
    }
    *res = *res ? *res : read_event_handlers(server_cb, cfg, entry);
    *res = *res ? *res : profile_read_text(entry, "comment", &cfg->comment);
    *res = *res ? *res : build_own_profiles(cfg, fields);
    // A single exit for every failure above: the chain keeps the first error and skips the later
    // steps, and freeing the profile drops what was already attached to it.
    if (*res != NO_ERR) {
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

// Builds a group from its entry. The sessions must be loaded before, since members are checked
// against them. The result is not queued yet; keep_group decides whether it goes in.
group_cfg_t *new_group_cfg(server_cb_t *server_cb, const val_value_t *entry, status_t *res) {
    QMX_RET_IF_MISSING(!server_cb || !entry || !res, nullptr);
    const val_value_t *name = profile_leaf(entry, "name");
    if (!name || !name->v.str) {
        log_error("\nError: saved group missing 'name' element");
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    group_cfg_t *group = group_new(name->v.str, res);
    if (!group) {
        return nullptr;
    }
    // Pairs each leaf with the flag it sets; an absent leaf leaves the value from group_new
    // untouched.
    const struct {
        const char *leaf;
        boolean *flag;
    } flags[] = {{"missing-connect-ok", &group->missing_connect_ok},
                 {"missing-ok", &group->missing_ok},
                 {"lost-ok", &group->lost_ok}};
    for (const auto &f : flags) {
        if (const val_value_t *leaf = profile_leaf(entry, f.leaf)) {
            *f.flag = leaf->v.boo;
        }
    }
    if (const val_value_t *leaf = profile_leaf(entry, "reconnect-interval")) {
        group->reconnect_interval = leaf->v.num.u;
    }
    if (const val_value_t *leaf = profile_leaf(entry, "reconnect-tries")) {
        group->reconnect_tries = leaf->v.num.u;
    }
    for (const val_value_t *member = profile_leaf(entry, "session"); member && *res == NO_ERR;
         member = val_next_child_same(member)) {
        const xmlChar *session = member->v.str;
        // Unknown sessions and "default" are reported and left out while the rest of the group
        // still loads. A repeated member is treated the same way below.
        if (!session || is_default(session) || !find_session_cfg(server_cb, session)) {
            log_error("\nError: Incorrect session '%s'", session ? to_char(session) : "");
        } else if (find_group_member(group, session)) {
            log_error("\nError: Duplicate session '%s'", to_char(session));
        } else {
            log_debug("\nAdding saved session '%s'", to_char(session));
            *res = group_add_a_session(server_cb, group, session);
        }
    }
    if (*res != NO_ERR) {
        // Members added so far may already point at this group, so drop_group redirects them
        // before freeing it; freeing the group alone would leave those pointers dangling.
        drop_group(server_cb, group);
        return nullptr;
    }
    return group;
}

// The counterpart of new_session_cfg. A NULL text passed to profile_add_leaf stands for a leaf the
// entry should lack, which is how unset options are handled without a branch for each. The caller
// owns the returned entry.
val_value_t *session_cfg_to_val(const session_cfg_t *cfg, obj_template_t *listobj, status_t *res) {
    QMX_RET_IF_MISSING(!cfg || !listobj || !res, nullptr);
    val_value_t *entry = profile_new_entry(listobj, WHAT, cfg->name, res);
    if (!entry) {
        return nullptr;
    }
    const device_cfg_t *device = cfg->device;
    const user_cfg_t *user = cfg->user;
    const bool saved_device = session_cfg_saved_device(cfg);
    const bool saved_user = session_cfg_saved_user(cfg);
    *res = profile_add_leaf(entry, WHAT, "device", saved_device ? device->name : nullptr);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "userid", saved_user ? user->userid : nullptr);
    // Written even when the user is a saved one: if the userid can't be resolved at the next load,
    // these fields take its place.
    if (user && *res == NO_ERR) {
        // Without a password the user logs in without one, and the file says so.
        const bool no_password = user->no_password || !user->password;
        *res = profile_add_leaf(entry, WHAT, "user", user->user);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "no-password", no_password ? to_xml("") : nullptr);
        *res =
            *res ? *res : profile_add_leaf(entry, WHAT, "password", no_password ? nullptr : user->password);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "public-key", user->public_key);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "private-key", user->private_key);
        *res = *res ? *res
                    : profile_add_leaf(entry, WHAT, "ssl-fallback-ok",
                                       user->ssl_fallback_ok ? to_xml("true") : nullptr);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-certificate", user->ssl_certificate);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-key", user->ssl_key);
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "ssl-trust-store", user->ssl_trust_store);
    }
    // The device fields follow the same scheme as the user's: they stand beside the device
    // reference as a fallback.
    if (device && *res == NO_ERR) {
        const char *protocols = saved_protocols_text(device->protocols);
        *res = profile_add_leaf(entry, WHAT, "server", device->server);
        *res = *res ? *res : (device->ncport ? add_number(entry, WHAT, "ncport", device->ncport) : NO_ERR);
        *res = *res ? *res
                    : profile_add_leaf(entry, WHAT, "protocols", *protocols ? to_xml(protocols) : nullptr);
        *res = *res ? *res
                    : profile_add_leaf(entry, WHAT, "transport",
                                       to_xml(saved_transport_name(device->transport, device->protocols)));
        *res = *res ? *res : profile_add_leaf(entry, WHAT, "entry-point", device->entry_point);
    }
    *res = *res ? *res : add_start_commands(entry, cfg);
    *res = *res ? *res : profile_add_leaf(entry, WHAT, "comment", cfg->comment);
    for (const auto *handler = dlq_firstRec<event_handler_cfg_t>(&cfg->event_handlerQ);
         handler && *res == NO_ERR; handler = dlq_nextRec(handler)) {
        *res = profile_add_leaf(entry, WHAT, "use-event-handler", handler->name);
    }
    // After the first error the remaining steps are skipped and the partial entry is freed, so an
    // incomplete session never reaches the file.
    if (*res != NO_ERR) {
        val_free_value(entry);
        return nullptr;
    }
    return entry;
}

// Adds the file's sessions and groups to those already in memory without clearing them first;
// keep_session and keep_group settle name clashes. mustexist decides whether a missing file is an
// error.
status_t load_sessions(server_cb_t *server_cb, const xmlChar *path, boolean mustexist) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    obj_template_t *topobj = quarn_top_object(SESSIONS.top_name);
    if (!topobj) {
        log_error("\nError: ravav-evu.yang is missing or wrong version; no saved sessions loaded");
        return ERR_OPERATION_FAILED;
    }
    xmlChar *file = nullptr;
    status_t res = sessions_file(path, &file);
    if (res != NO_ERR) {
        return res;
    }
    val_value_t *top = nullptr;
    boolean opened = FALSE;
    res = profile_file_read(file, topobj, "saved sessions", mustexist, &top, &opened);
    // NO_ERR with opened still false means that there was no file to read and none was required,
    // so the load ends as a success without touching the context's flags.
    if (res != NO_ERR || !opened) {
        val_free_value(top);
        qmx_mem_free(file);
        return res;
    }
    // Set as soon as the file has been read, even if an entry fails later, because list_sessions
    // uses it to name the source of the list.
    server_cb->sessions_read = TRUE;
    val_value_t *first = val_find_child(top, nullptr, to_xml(WHAT));
    // The sessions come first; a group entry, which lists sessions of its own, ends them.
    status_t session_res = NO_ERR;
    // A session that can't be built stops the session scan, but those kept before it remain, and
    // the groups are still read. That is why this status has its own variable.
    for (val_value_t *entry = first; entry && session_res == NO_ERR; entry = val_get_next_child(entry)) {
        // An entry that itself contains a session element is a group, and session entries do not
        // follow groups.
        if (val_find_child(entry, nullptr, to_xml(WHAT))) {
            break;
        }
        if (named(entry->name, WHAT)) {
            session_res = keep_session(server_cb, entry);
        }
    }
    for (const val_value_t *entry = val_find_child(top, nullptr, to_xml("group")); entry && res == NO_ERR;
         entry = val_next_child_same(entry)) {
        res = keep_group(server_cb, entry);
    }
    val_free_value(top);
    if (res == NO_ERR) {
        res = update_def_quarn_file_mtime(QUARN_FILE_SESSIONS, file);
    }
    qmx_mem_free(file);
    // Only a load without any error leaves memory marked as unchanged; after a partial one the
    // flag keeps its earlier value.
    if (session_res == NO_ERR && res == NO_ERR) {
        server_cb->sessions_changed = FALSE;
    }
    // The session error takes precedence, because a group error may only follow from sessions that
    // were not loaded.
    return session_res != NO_ERR ? session_res : res;
}

status_t save_sessions(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_MISSING_PARAMETER);
    // profile_list_save calls back into add_sessions_and_groups for the content, so the walk over
    // the queues lives there.
    return profile_list_save(server_cb, path, &SESSIONS, add_sessions_and_groups);
}

// Handles one saved session per call. The parameters are tested in a fixed order, delete, save,
// use-event-handler, and anything else ends in show, so a call without parameters shows the first
// saved session.
status_t do_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = parse_input(server_cb, session_cb, rpc, line, len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    disable_ut_trace();
    if (const xmlChar *name = parm_text(valset, "delete")) {
        if (dlq_isEmpty(&server_cb->session_cfgQ)) {
            log_info("\nNo saved sessions found");
        } else {
            res = delete_session_cfg(server_cb, name, TRUE);
        }
    } else if (const xmlChar *name = parm_text(valset, "save")) {
        res = save_current(server_cb, session_cb, name);
    } else if (const xmlChar *eventid = parm_text(valset, "use-event-handler")) {
        // The handler is attached to the current session's profile, so without one there is
        // nothing to attach it to.
        if (!session_cb || !session_cb->session_cfg) {
            res = ERR_OPERATION_FAILED;
        } else if (res = attach_session_event_handler(server_cb, session_cb->session_cfg, eventid);
                   res == ERR_NOT_FOUND) {
            log_warn("\nWarning: eventid is not configured:(%s)", to_char(eventid));
        } else if (res == ERR_ENTRY_EXISTS) {
            // The handler is already there, so nothing changes and the sessions are not marked as
            // changed, but the caller still gets ERR_ENTRY_EXISTS.
            log_warn("\nWarning: eventid(%s) is already added to the session.", to_char(eventid));
        } else if (res == NO_ERR) {
            server_cb->sessions_changed = TRUE;
            show_session_event_handlers(session_cb->session_cfg, HELP_MODE_NORMAL);
        }
    } else {
        res = show_one(server_cb, session_cb, parm_text(valset, "show"), listing_level(valset));
    }
    log_info_append("\n");
    val_free_value(valset);
    return res;
}

// Handles the whole list of saved sessions: clear, load and save are tested in this order, and
// without any of them the list is printed.
status_t do_sessions_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = parse_input(server_cb, session_cb, rpc, line, len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    if (parm(valset, "clear")) {
        // Taken before the call, because clear_sessions may empty the queue and the answer would
        // then be lost.
        const bool had = !dlq_isEmpty(&server_cb->session_cfgQ);
        res = clear_sessions(server_cb);
        if (!had) {
            log_info_append("\n");
        }
    } else if (const xmlChar *file = parm_text(valset, "load")) {
        const xmlChar *path = *file ? file : nullptr;
        const char *shown = path ? to_char(path) : get_sessions_file();
        // A file the user named must exist; the default file may be missing, and that counts as a
        // successful load.
        res = load_sessions(server_cb, path, path ? TRUE : FALSE);
        if (res != NO_ERR) {
            log_error("\nLoad sessions from '%s' failed (%s)\n", shown, status_text(res));
        } else {
            log_info("\nLoaded saved sessions OK from '%s'\n", shown);
        }
        log_info_append("\n");
    } else if (const xmlChar *file = parm_text(valset, "save")) {
        res = save_sessions_cmd(server_cb, file);
        log_info_append("\n");
    } else {
        list_sessions(server_cb, listing_level(valset));
        log_info_append("\n");
    }
    val_free_value(valset);
    return res;
}

// Switches the current session to a named group or session. It does not connect anything: the
// target needs a session record already.
status_t do_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = parse_input(server_cb, session_cb, rpc, line, len, &res);
    const xmlChar *name = res == NO_ERR ? parm_text(valset, "set-current") : nullptr;
    if (res != NO_ERR || !name) {
        val_free_value(valset);
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    session_cb_t *current = server_cb->cur_session;
    const session_cfg_t *current_cfg = current ? current->session_cfg : nullptr;
    // The default session is recognised by its flag, the others by their profile's name, so
    // choosing the session in use again changes nothing and returns NO_ERR.
    if ((current && current->default_session && is_default(name)) ||
        (current_cfg && xml_strcmp(current_cfg->name, name) == 0)) {
        log_info("\nCurrent session already set to '%s'\n", to_char(name));
        val_free_value(valset);
        return NO_ERR;
    }
    session_cb_write_ready(current);
    // Groups are looked up before sessions, so if a group and a session share a name, the group is
    // the one that is activated.
    if (group_cfg_t *group = find_group_cfg(server_cb, name)) {
        session_cb_t *member =
            get_group_state(server_cb, group) ? find_group_session_cb(server_cb, group) : nullptr;
        if (member) {
            // The member becomes current before the group is set on it, so the group becomes
            // active with one of its own sessions in front.
            set_current_session(server_cb, member);
            res = set_session_group(server_cb, member, name);
            log_info("\nGroup '%s' is now active\n", to_char(name));
        }
        val_free_value(valset);
        return res;
    }
    session_cb_t *target = find_session_cb(server_cb, name);
    if (!target) {
        log_error("\nError: active session '%s' not found", to_char(name));
        val_free_value(valset);
        return ERR_DEFINITION_NOT_FOUND;
    }
    // An unconnected session draws a note but still becomes current, since it has a record to
    // switch to.
    if (!session_cb_connected(target)) {
        log_info("\nNote: session '%s' is not connected", to_char(name));
    }
    set_current_session(server_cb, target);
    if (server_cb->test_run.running) {
        log_debug("\nSession '%s' is now active\n", to_char(name));
    } else {
        log_info("\nSession '%s' is now active\n", to_char(name));
    }
    const auto *group = static_cast<const group_cfg_t *>(server_cb->groups.cur_group);
    // Leaving for a session on its own ends the current group, unless the group carries the same
    // name as the session.
    if (group && xml_strcmp(group->name, get_session_name(target)) != 0) {
        server_cb->groups.cur_group = nullptr;
    }
    val_free_value(valset);
    return NO_ERR;
}

status_t do_start_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = parse_input(server_cb, session_cb, rpc, line, len, &res);
    if (const xmlChar *name = res == NO_ERR ? parm_text(valset, "name") : nullptr) {
        // The group check has to pass before a connection is tried; its status is returned as it
        // is and start_named_session is then not called.
        res = check_session_connect_in_group(server_cb, name);
        res = res ? res : start_named_session(server_cb, name);
    }
    // Freed only now because name points into the value set and both calls above use it.
    val_free_value(valset);
    return res;
}

status_t do_stop_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = parse_input(server_cb, session_cb, rpc, line, len, &res);
    const xmlChar *name = res == NO_ERR ? parm_text(valset, "name") : nullptr;
    // An empty name is refused like a missing one, so the calls below always get a real name.
    if (res == NO_ERR && (!name || !*name)) {
        log_error("\nError: Missing session name.");
        res = ERR_MISSING_PARAMETER;
    }
    // The default session skips the group check: new_group_cfg refuses "default" as a member. For
    // any other session a failed check prevents the stop.
    if (res == NO_ERR && !is_default(name)) {
        res = check_session_in_group(server_cb, name);
    }
    res = res ? res : stop_named_session(server_cb, name, 1);
    val_free_value(valset);
    return res;
}

// Hands the local close function to the session code, which can then end a NETCONF session through
// the command path without depending on this layer. It has to run before such a session is
// stopped.
void install_session_closer(void) {
    set_session_closer(close_netconf_session);
}
