/*
 * Serves the command layer with lookups in a session's module lists, name matching, filters on
 * schema nodes, and the path from a capability notification to a loaded module. Most functions
 * answer from the session block passed in and change nothing. The exceptions are the data-root
 * mark, set once per session, and the installed line runner, which is shared by the whole process.
 * Text that may end up in a command line passes the same identifier and date checks twice: when it
 * is cut out of a notification and again before the mgrload line is built.
 */
#include "quarn_ses_util.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "cap.h"
#include "cli.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_struct.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "quarn_pipe.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "xml_util.h"

namespace {

constexpr const char *QUARN_MOD = "ravav-evu";
constexpr const char *NMDA_MOD = "ietf-netconf-nmda";

// Keeps the runner in a function-local static, so it exists, as NULL, from the first use whichever
// caller comes first. Returning a reference lets set_quarn_line_runner assign through it while
// call_mgrload reads the same variable.
quarn_line_runner_t &line_runner() {
    static quarn_line_runner_t runner = nullptr;
    return runner;
}

const char *chars(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

// The emptiness test comes first, so qmx_valid_name is never handed a zero length. The view need
// not be zero-terminated, because the length travels with it.
bool is_identifier(std::string_view text) {
    return !text.empty() &&
           qmx_valid_name(reinterpret_cast<const xmlChar *>(text.data()), static_cast<uint32_t>(text.size()));
}

// YYYY-MM-DD, digits where the form has them; the calendar is the loader's concern.
bool is_revision_date(std::string_view text) {
    // The length is fixed first, so the loop can use fixed dash positions. "2024-01-15" passes;
    // "2024-1-015" also has ten characters but fails at index 6, where a dash stands in a digit's
    // place.
    if (text.size() != 10) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        // The cast matters: isdigit is undefined for negative values, which a plain char holding a
        // non-ASCII byte can have.
        if (dash ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// The extra text of call_mgrload may only name deviation modules: "deviation=NAME" words
// separated by single spaces, so that nothing else reaches the command line.
bool is_deviation_list(std::string_view text) {
    constexpr std::string_view KEY = "deviation=";
    if (text.empty()) {
        return false;
    }
    // Each round checks one word and cuts it off with its space. For "deviation=a deviation=b" the
    // first space is at 11, so 12 characters go and the second word ends the text. A double or
    // trailing space leaves an empty word, which fails the key test.
    for (;;) {
        const size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        // The key comparison must stay first: it proves that the word has at least ten characters,
        // without which the second substr would throw.
        if (word.substr(0, KEY.size()) != KEY || !is_identifier(word.substr(KEY.size()))) {
            return false;
        }
        if (end == text.size()) {
            return true;
        }
        text.remove_prefix(end + 1);
    }
}

// A missing revision on either side matches anything. This is looser than get_session_module,
// where a module without a revision does not satisfy a request for one.
bool revisions_match(const xmlChar *a, const xmlChar *b) {
    return !a || !b || xml_strcmp(a, b) == 0;
}

}  // namespace

failedptr_t *new_failedptr(const xmlChar *name, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!name, nullptr);
    // The record comes back unlinked, so the caller decides on the queue, and until it is queued
    // the caller has to free it with free_failedptr.
    auto *failedptr = static_cast<failedptr_t *>(qmx_mem_zalloc(sizeof(failedptr_t)));
    if (!failedptr) {
        return nullptr;
    }
    failedptr->name = xml_strdup(name);
    failedptr->revision = revision ? xml_strdup(revision) : nullptr;
    // A NULL revision copy is an error only when a revision was given, so a record without a
    // revision is not mistaken for a failed allocation.
    if (!failedptr->name || (revision && !failedptr->revision)) {
        free_failedptr(failedptr);
        return nullptr;
    }
    return failedptr;
}

void free_failedptr(failedptr_t *failedptr) {
    QMX_VOID_QUIET_IF_MISSING(!failedptr);
    qmx_mem_free(failedptr->name);
    qmx_mem_free(failedptr->revision);
    qmx_mem_free(failedptr);
}

dlq_hdr_t *get_session_modptrQ(session_cb_t *session_cb) {
    return session_cb ? &session_cb->modptrQ : nullptr;
}

// Scans in list order and returns the first hit, so without a revision the earliest module of that
// name wins, whatever its revision. The result is the listed module itself, not a copy.
qmx_module_t *get_session_module(session_cb_t *session_cb, const xmlChar *name, const xmlChar *revision) {
    QMX_RET_IF_MISSING(!session_cb || !name, nullptr);
    for (auto *modptr = dlq_firstRec<modptr_t>(&session_cb->modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        qmx_module_t *mod = modptr->mod;
        if (xml_strcmp(mod->name, name) == 0 &&
            (!revision || (mod->version && xml_strcmp(mod->version, revision) == 0))) {
            return mod;
        }
    }
    return nullptr;
}

// A module recorded as failed without a revision counts as failed for every revision: an entry
// "foo" with none matches a query for "foo" of 2020-01-01. An entry with 2019-01-01 would not
// match that query, but would match one without a revision.
boolean is_failed_module(const xmlChar *name, const xmlChar *revision, server_cb_t *server_cb,
                         session_cb_t *session_cb) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!name || !session_cb, FALSE);
    for (auto *failed = dlq_firstRec<failedptr_t>(&session_cb->failed_modQ); failed;
         failed = dlq_nextRec(failed)) {
        if (xml_strcmp(failed->name, name) == 0 && revisions_match(failed->revision, revision)) {
            return TRUE;
        }
    }
    return FALSE;
}

uint32_t get_session_display_mode(const session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, QMX_DISPLAY_MODE_NONE);
    // A pipe's display governs every data dump of its command.
    if (const uint32_t mode = quarn_pipe_get_display_mode(session_cb); mode != 0) {
        return mode;
    }
    return session_cb->session_vars.display_mode;
}

boolean session_has_with_defaults(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    // The connection is tested before the manager session block is fetched, so the capability list
    // is read for a connected session only.
    if (!session_cb_connected(session_cb)) {
        return FALSE;
    }
    const mgr_scb_t *mscb = session_cb_mscb(session_cb);
    return mscb && cap_std_set(&mscb->caplist, CAP_STDID_WITH_DEFAULTS) ? TRUE : FALSE;
}

boolean need_check_show_data(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, FALSE);
    return server_cb->show_data && session_cb_connected(session_cb) ? TRUE : FALSE;
}

boolean is_show_command(const xmlChar *module, const xmlChar *name) {
    QMX_RET_IF_MISSING(!module || !name, FALSE);
    return xml_strcmp(module, reinterpret_cast<const xmlChar *>(QUARN_MOD)) == 0 &&
                   xml_strcmp(name, reinterpret_cast<const xmlChar *>("show")) == 0
               ? TRUE
               : FALSE;
}

boolean obj_hidden_from_cli(const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, FALSE);
    return obj_is_hidden(obj) || obj_is_hidden_from_cli(obj) ? TRUE : FALSE;
}

boolean obj_matches_data_mode(uint32_t mode, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, FALSE);
    if (mode == QRN_DATA_MODE_ALL) {
        return TRUE;
    }
    // A configuration node with read-only descendants passes in both the state and the
    // configuration mode, since its subtree holds data of both kinds. A purely configuration node
    // fails in state mode, and a state node fails in configuration mode.
    const boolean config = obj_get_config_flag(obj);
    if (mode == QRN_DATA_MODE_STATE) {
        return !config || obj_has_ro_children(obj) ? TRUE : FALSE;
    }
    return config;
}

// The argument order matters in the prefix modes: name is the full name and text is what was
// typed, so "run" matches "running" but "running" does not match "run".
boolean test_name_match(const xmlChar *name, const xmlChar *text, uint32_t mode) {
    QMX_RET_IF_MISSING(!name || !text || mode == 0, FALSE);
    switch (mode) {
        case QRN_MATCH_EXACT:
            return xml_strcmp(name, text) == 0 ? TRUE : FALSE;
        case QRN_MATCH_EXACT_NOCASE:
            return xml_stricmp(name, text) == 0 ? TRUE : FALSE;
        // The ONE and FIRST modes share their branches because a test of a single name can't tell
        // how many names match. A caller that needs a unique match has to count for itself.
        case QRN_MATCH_ONE:
        case QRN_MATCH_FIRST:
            return xml_strncmp(name, text, xml_strlen(text)) == 0 ? TRUE : FALSE;
        case QRN_MATCH_ONE_NOCASE:
        case QRN_MATCH_FIRST_NOCASE:
            return xml_strnicmp(name, text, xml_strlen(text)) == 0 ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

// The first name that fits decides, even when the session does not support that datastore: the
// result is then QRN_NMDA_NONE and no later name is tried. The five names begin with different
// letters, so in a prefix mode "o" is enough for operational.
uint32_t get_nmda_datastore_id(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text) {
    (void)server_cb;
    QMX_RET_IF_MISSING(!session_cb || !text, QRN_NMDA_NONE);
    const uint32_t mode = session_cb->session_vars.match_names;
    auto named = [&](const char *name) {
        return test_name_match(reinterpret_cast<const xmlChar *>(name), text, mode) != FALSE;
    };
    if (named("running")) {
        return QRN_NMDA_RUNNING;
    }
    if (named("operational")) {
        return QRN_NMDA_OPERATIONAL;
    }
    if (named("intended")) {
        // Intended needs the NMDA module in the session's own module list, whichever revision it
        // has; being loaded elsewhere in the process is not enough.
        return get_session_module(session_cb, reinterpret_cast<const xmlChar *>(NMDA_MOD), nullptr)
                   ? QRN_NMDA_INTENDED
                   : QRN_NMDA_NONE;
    }
    if (named("candidate")) {
        return session_cb->candidate_is_target ? QRN_NMDA_CANDIDATE : QRN_NMDA_NONE;
    }
    if (named("startup")) {
        return session_cb->startup_supported ? QRN_NMDA_STARTUP : QRN_NMDA_NONE;
    }
    return QRN_NMDA_NONE;
}

void mark_nmda_data_root(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    QMX_VOID_IF_MISSING(!session_cb);
    if (session_cb->nmda_root_marked) {
        return;
    }
    qmx_module_t *mod = get_session_module(session_cb, reinterpret_cast<const xmlChar *>(NMDA_MOD), nullptr);
    // Each step of the descent runs only when the one before found something, which also keeps
    // mod->name from being read without a module.
    obj_template_t *rpc =
        mod ? obj_find_template_top(mod, mod->name, reinterpret_cast<const xmlChar *>("get-data")) : nullptr;
    obj_template_t *output =
        rpc ? obj_find_child(rpc, mod->name, reinterpret_cast<const xmlChar *>("output")) : nullptr;
    obj_template_t *data =
        output ? obj_find_child(output, mod->name, reinterpret_cast<const xmlChar *>("data")) : nullptr;
    // Leaves the mark unset when any step failed, so a session whose module list gets the NMDA
    // module later is still handled by the next call.
    if (!data) {
        return;
    }
    obj_force_root(data);
    session_cb->nmda_root_marked = TRUE;
}

// Returns a pointer into the tree it was given and detaches nothing, so the result lives only as
// long as the reply. With rpc-reply/data/interfaces the result is interfaces; with two nodes below
// data, it is data itself, so that neither is lost.
val_value_t *unwrap_reply_data(val_value_t *value) {
    if (!value || xml_strcmp(value->name, reinterpret_cast<const xmlChar *>("rpc-reply")) != 0 ||
        val_get_child_count(value) != 1) {
        return value;
    }
    val_value_t *child = val_get_first_child(value);
    if (xml_strcmp(child->name, reinterpret_cast<const xmlChar *>("data")) == 0 &&
        val_get_child_count(child) == 1) {
        return val_get_first_child(child);
    }
    return child;
}

status_t make_obj_prefixed_name(const obj_template_t *obj, xmlChar *buffer, uint32_t size) {
    QMX_RET_IF_MISSING(!obj || !buffer, ERR_INT_NULL_PTR);
    const xmlChar *prefix = obj_get_mod_prefix(obj);
    const xmlChar *name = obj_get_name(obj);
    if (!prefix || !name) {
        return ERR_OPERATION_FAILED;
    }
    const uint32_t prefix_len = xml_strlen(prefix);
    const uint32_t name_len = xml_strlen(name);
    // The 2 covers the colon and the terminating zero. Prefix "if" and name "interfaces" need 2 +
    // 10 + 2 = 14 bytes, so a size of 13 is refused before anything is copied.
    if (size < prefix_len + name_len + 2) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    std::memcpy(buffer, prefix, prefix_len);
    buffer[prefix_len] = ':';
    std::memcpy(buffer + prefix_len + 1, name, name_len);
    buffer[prefix_len + 1 + name_len] = 0;
    return NO_ERR;
}

// Stays in step with make_obj_prefixed_name: the length plus one is exactly the smallest buffer
// that function accepts. A missing prefix or name counts as zero characters here, although
// building the name then fails.
uint32_t get_prefixed_name_length(const obj_template_t *obj) {
    QMX_RET_QUIET_IF_MISSING(!obj, 0);
    const xmlChar *prefix = obj_get_mod_prefix(obj);
    const xmlChar *name = obj_get_name(obj);
    return (prefix ? xml_strlen(prefix) : 0) + 1 + (name ? xml_strlen(name) : 0);
}

// The node must be enabled and a data node. Without text only the data-mode test of the
// session's current data mode applies; with text, a node whose local name another module's top
// node shares must be written with its prefix beginning with the text, any other node must be
// the one its module's first-match lookup finds for the text; then the data-mode test.
boolean match_show_data_obj(obj_template_t *obj, const xmlChar *text, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!obj || !session_cb, FALSE);
    // Disabled nodes and nodes outside the data tree drop out first, before the costlier name
    // lookups.
    if (!obj_is_enabled(obj) || !obj_is_data_db(obj)) {
        return FALSE;
    }
    if (text) {
        // A local name that another module's top node shares is completed by its prefixed form.
        if (check_dup_local_name(session_cb, obj)) {
            // One byte more than the length makes room for the zero that is written at the end.
            // For "if:interfaces" the length is 13 and the string gets 14 bytes.
            std::string prefixed(get_prefixed_name_length(obj) + 1, '\0');
            if (make_obj_prefixed_name(obj, reinterpret_cast<xmlChar *>(prefixed.data()),
                                       static_cast<uint32_t>(prefixed.size())) != NO_ERR ||
                prefixed.compare(0, std::strlen(chars(text)), chars(text)) != 0) {
                return FALSE;
            }
        } else {
            status_t res = NO_ERR;
            qmx_module_t *mod = obj_get_mod(obj);
            // The pointer comparison is the test: a node whose name fits the text is still
            // rejected when the lookup settles on another node of its module. The status needs no
            // check, since only the returned node counts.
            if (obj_find_template_top_ex(mod, nullptr, text, QMX_MATCH_FIRST_NOCASE,
                                         session_cb->session_vars.alt_names, TRUE, &res) != obj) {
                return FALSE;
            }
        }
    }
    return obj_matches_data_mode(session_cb->show_data_mode, obj);
}

void remove_char(xmlChar *text, xmlChar ch) {
    QMX_VOID_QUIET_IF_MISSING(!text);
    // The write position never passes the read position, so the text can be compacted in place:
    // "a-b-c" without '-' becomes "abc" and is terminated again after the 'c'.
    xmlChar *out = text;
    for (const xmlChar *in = text; *in; ++in) {
        if (*in != ch) {
            *out++ = *in;
        }
    }
    *out = 0;
}

status_t check_server_cb(const server_cb_t *server_cb) {
    return server_cb ? NO_ERR : ERR_MISSING_PARAMETER;
}

status_t parse_capability_module(xmlns_id_t nsid, val_value_t *notification, const xmlChar **module,
                                 uint32_t *module_len, const xmlChar **revision, uint32_t *revision_len) {
    QMX_RET_IF_MISSING(!notification || !module || !module_len || !revision || !revision_len,
                       ERR_INT_NULL_PTR);
    val_value_t *added =
        val_find_child_nsid(notification, nsid, reinterpret_cast<const xmlChar *>("added-capability"));
    const xmlChar *uri = added && typ_is_string(added->btyp) ? added->v.str : nullptr;
    const std::string_view text = uri ? chars(uri) : "";
    // Both markers must be present before any offset is computed, so the searches for '?' and '='
    // below can't miss. On this return the outputs keep whatever the caller had in them.
    if (text.find("?module=") == std::string_view::npos || text.find("revision=") == std::string_view::npos) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    *module = nullptr;
    *module_len = 0;
    *revision = nullptr;
    *revision_len = 0;
    // With "urn:x?module=foo&revision=2020-01-01" the '?' is at 5 and the '=' at 12, so the name
    // starts at 13 and ends at the '&' at 16. The next '=' is at 25, and the ten characters from
    // 26 are the revision.
    const size_t name_at = text.find('=', text.find('?')) + 1;
    const size_t name_end = std::min(text.find('&', name_at), text.size());
    const std::string_view name = text.substr(name_at, name_end - name_at);
    const size_t rev_eq = text.find('=', name_end);
    const std::string_view rev =
        rev_eq == std::string_view::npos ? std::string_view() : text.substr(rev_eq + 1).substr(0, 10);
    // The name and revision go on into a command line and into file names: only an identifier
    // and a date pass.
    if (!is_identifier(name) || (!rev.empty() && !is_revision_date(rev))) {
        log_error("\nError: capability names no valid module and revision");
        return ERR_INVALID_VALUE;
    }
    *module = uri + name_at;
    *module_len = static_cast<uint32_t>(name.size());
    // An empty revision is accepted and leaves the revision output NULL with length 0. The spans
    // point into the notification's own string and are not zero-terminated, so callers must use
    // the lengths and keep the notification alive.
    if (!rev.empty()) {
        *revision = uri + rev_eq + 1;
        *revision_len = static_cast<uint32_t>(rev.size());
    }
    return NO_ERR;
}

// Replaces the runner for the whole process; with NULL, call_mgrload fails with
// ERR_OPERATION_FAILED until another one is installed.
void set_quarn_line_runner(quarn_line_runner_t runner) {
    line_runner() = runner;
}

status_t call_mgrload(const xmlChar *module, const xmlChar *revision, const xmlChar *extra) {
    if (!module) {
        return ERR_VARIABLE_NOT_FOUND;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb || !line_runner()) {
        log_error("\nError: call mgrload failed");
        return ERR_OPERATION_FAILED;
    }
    // The parts are checked before they are joined because the line is parsed again as a command:
    // a space inside the module name would otherwise start a further parameter.
    if (!is_identifier(chars(module)) || (revision && !is_revision_date(chars(revision))) ||
        (extra && !is_deviation_list(chars(extra)))) {
        log_error("\nError: call mgrload failed (%s)", status_text(ERR_INVALID_VALUE));
        return ERR_INVALID_VALUE;
    }
    std::string line = "mgrload module=";
    line += chars(module);
    if (revision) {
        line += " revision=";
        line += chars(revision);
    }
    if (extra) {
        line += ' ';
        line += chars(extra);
    }
    // A cut line would load another module than the one asked for.
    if (line.size() + 1 > QRN_MGRLOAD_LINE_MAX) {
        log_error("\nError: call mgrload failed (%s)", status_text(ERR_SYS_BUFFER_OVERFLOW_ERROR));
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // The runner takes a writable line, so it gets the string's own buffer, which is
    // zero-terminated and lives until the call returns. It must not keep the pointer.
    const status_t res =
        line_runner()(server_cb, get_cur_session(server_cb), reinterpret_cast<xmlChar *>(line.data()), 0);
    if (res != NO_ERR) {
        return res;
    }
    // A successful command is not taken as proof: the module has to be found in the registry, with
    // the requested revision when there is one.
    return qmx_find_module(module, revision) ? NO_ERR : ERR_VARIABLE_NOT_FOUND;
}
