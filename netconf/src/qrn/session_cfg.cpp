/*
 * Builds, copies, finds and frees saved-session records, which join a user profile and a device
 * profile under one name. The builders start from named_record for a zeroed record with a name and
 * a time-out, then either borrow the two profiles or make private ones. The user_owned and
 * device_owned flags keep that choice, and free_session_cfg frees by them. A record stands outside
 * the context until add_session_cfg appends it to session_cfgQ; lookups walk that queue in order,
 * and freeing unlinks. The search by address gives up the API lock while names resolve, so record
 * pointers taken before that call may be stale after it.
 */
#include "session_cfg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_cfg.h"
#include "log.h"
#include "mgr_io.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "quarn_event_handler_cfg.h"
#include "quarn_rawline.h"
#include "runstack.h"
#include "server_cb.h"
#include "user_cfg.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

// The highest number tried, itself included, so one user can have at most 1023 callhome names in a
// context.
constexpr uint32_t CALLHOME_NAME_MAX = 1023;

const xmlChar *default_name() {
    return to_xml("default");
}

// The request time-out a new record starts with: the configuration variable's, as the variables
// hand it down, or the built-in one before they exist.
uint32_t initial_timeout() {
    return get_server_cb_defaults().session_timeout;
}

// A new record named name with the initial time-out; null with 3.
session_cfg_t *named_record(const xmlChar *name, status_t *res) {
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg && (cfg->name = xml_strdup(name)) != nullptr) {
        cfg->timeout = initial_timeout();
        *res = NO_ERR;
        return cfg;
    }
    // Reached with a null record or with one whose name could not be copied; free_session_cfg
    // takes both.
    free_session_cfg(cfg);
    *res = ERR_INT_MALLOC_FAILED;
    return nullptr;
}

// A record of the device that belongs to one session only, named after it.
device_cfg_t *copy_device(const xmlChar *name, const device_cfg_t *from, status_t *res) {
    return make_device_cfg(name, from->server, from->ncport, from->protocols, from->entry_point,
                           from->transport, nullptr, res);
}

user_cfg_t *copy_user(const xmlChar *name, const user_cfg_t *from, status_t *res) {
    return make_user_cfg(name, from->user, from->no_password, from->password, from->public_key,
                         from->private_key, from->ssl_fallback_ok, from->ssl_certificate, from->ssl_key,
                         from->ssl_trust_store, nullptr, res);
}

}  // namespace

session_cfg_t *malloc_session_cfg(void) {
    // Zeroed memory leaves both owned flags false and the profile pointers null, so a half-built
    // record can go to free_session_cfg at any point. The queues need their own set-up, because an
    // empty queue is not all zeros to the code that walks it.
    auto *cfg = static_cast<session_cfg_t *>(qmx_mem_zalloc(sizeof(session_cfg_t)));
    if (cfg) {
        dlq_createSQue(&cfg->rawlineQ);
        dlq_createSQue(&cfg->varQ);
        dlq_createSQue(&cfg->event_handlerQ);
    }
    return cfg;
}

// Unlinks the record itself, so a caller need not know whether it was ever queued. Session control
// blocks that point at the record are not told.
void free_session_cfg(session_cfg_t *session_cfg) {
    QMX_VOID_QUIET_IF_MISSING(!session_cfg);
    if (dlq_onQueue(&session_cfg->qhdr)) {
        dlq_remove(&session_cfg->qhdr);
    }
    // The run stack can be reading this variable queue, so it has to let go of it before the
    // variables are freed.
    runstack_forget_que(&session_cfg->varQ);
    var_clean_varQ(&session_cfg->varQ);
    free_rawlineQ(&session_cfg->rawlineQ);
    // Only private profiles go with the record. A borrowed one belongs to someone else and may
    // serve several sessions, so freeing it here would leave the others with a dangling pointer.
    if (session_cfg->user_owned) {
        free_user_cfg(session_cfg->user);
    }
    if (session_cfg->device_owned) {
        free_device_cfg(session_cfg->device);
    }
    free_event_handler_queue(&session_cfg->event_handlerQ);
    qmx_mem_free(session_cfg->comment);
    qmx_mem_free(session_cfg->name);
    qmx_mem_free(session_cfg);
}

void free_session_cfg_cb(void *session_cfg) {
    if (session_cfg) {
        free_session_cfg(static_cast<session_cfg_t *>(session_cfg));
    }
}

// Makes a session with private profiles, both named after it. A null user or server is no error:
// the record is then left without that profile. A null name becomes "default".
session_cfg_t *make_session_cfg(const xmlChar *name, const xmlChar *server, const xmlChar *user,
                                const xmlChar *password, const xmlChar *public_key,
                                const xmlChar *private_key, boolean fallback_ok,
                                const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                                const xmlChar *ssl_trust_store, uint16_t port, uint16_t protocols,
                                const xmlChar *entry_point, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    name = name ? name : default_name();
    session_cfg_t *cfg = named_record(name, res);
    if (!cfg) {
        return nullptr;
    }
    if (user) {
        // A missing password is passed on as the no-password flag, not treated as a failure.
        cfg->user = make_user_cfg(name, user, password ? FALSE : TRUE, password, public_key, private_key,
                                  fallback_ok, ssl_certificate, ssl_key, ssl_trust_store, nullptr, res);
        cfg->user_owned = TRUE;
    }
    // The status still holds the result of the user profile, so a failure there skips the device
    // and ends in the shared clean-up below.
    if (*res == NO_ERR && server) {
        cfg->device =
            make_device_cfg(name, server, port, protocols, entry_point, QRN_TRANSPORT_NONE, nullptr, res);
        cfg->device_owned = TRUE;
    }
    if (*res != NO_ERR) {
        log_error("\nError: Create a session profile failed (%s)", status_text(*res));
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

// Mixes the two kinds of ownership: the device is made for this session from the peer's address,
// while the user profile is borrowed and must outlive the record. Unlike make_session_cfg, a
// missing name is an error here.
session_cfg_t *make_callhome_session_cfg(const xmlChar *name, const xmlChar *address, user_cfg_t *user,
                                         uint16_t port, uint16_t protocols, const xmlChar *entry_point,
                                         status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!name || !address || !user) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    session_cfg_t *cfg = named_record(name, res);
    if (!cfg) {
        return nullptr;
    }
    cfg->callhome = TRUE;
    cfg->user = user;
    cfg->device =
        make_device_cfg(name, address, port, protocols, entry_point, QRN_TRANSPORT_NONE, nullptr, res);
    cfg->device_owned = TRUE;
    if (*res != NO_ERR) {
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

// Both profiles are borrowed and the owned flags stay false, which is what makes
// session_cfg_saved_device and session_cfg_saved_user answer true for the result. The caller keeps
// the profiles alive for as long as the record exists.
session_cfg_t *make_session_cfg_from_profiles(const xmlChar *name, device_cfg_t *device, user_cfg_t *user,
                                              const xmlChar *comment, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!name || !qmx_valid_name(name, xml_strlen(name))) {
        *res = ERR_INVALID_NAME;
        return nullptr;
    }
    if (!device || !user) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    session_cfg_t *cfg = named_record(name, res);
    if (!cfg) {
        return nullptr;
    }
    cfg->device = device;
    cfg->user = user;
    if (comment && !(cfg->comment = xml_strdup(comment))) {
        free_session_cfg(cfg);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    return cfg;
}

session_cfg_t *clone_session_cfg(const xmlChar *newname, const session_cfg_t *source, status_t *res) {
    QMX_RET_IF_MISSING(!res || !source, nullptr);
    const xmlChar *name = newname ? newname : (source->name ? source->name : default_name());
    server_cb_t *server_cb = find_server_cb_by_name(source->name ? source->name : default_name(), TRUE);
    // An exception from the alias step is turned into a status here, before the new record exists,
    // so there is nothing to free on this path.
    try {
        if (server_cb) {
            alias_server_cb(server_cb, name);
        }
    } catch (...) {
        *res = ERR_INT_UNSPECIFIED_GENERAL_ERROR;
        return nullptr;
    }
    session_cfg_t *cfg = named_record(name, res);
    if (!cfg) {
        return nullptr;
    }
    cfg->callhome = source->callhome;
    cfg->timeout = source->timeout;
    if (const user_cfg_t *from = source->user) {
        // A profile saved in the context under the same id is shared; otherwise the clone gets a
        // private copy under its own name. Cloning "lab1" to "lab2" with user id "ops" borrows a
        // saved "ops", or else owns a new user profile "lab2".
        cfg->user = server_cb ? find_user_cfg(server_cb, from->userid) : nullptr;
        if (!cfg->user) {
            cfg->user = copy_user(name, from, res);
            cfg->user_owned = TRUE;
        }
    }
    if (const device_cfg_t *from = source->device; from && *res == NO_ERR) {
        cfg->device = server_cb ? find_device_cfg(server_cb, from->name) : nullptr;
        if (!cfg->device) {
            cfg->device = copy_device(name, from, res);
            cfg->device_owned = TRUE;
        }
    }
    // The handlers are the session's own copies: a saved session keeps them as they are now.
    for (const auto *handler = dlq_firstRec<event_handler_cfg_t>(&source->event_handlerQ);
         handler && *res == NO_ERR; handler = dlq_nextRec(handler)) {
        // A failed copy sets the status, which ends the loop; the clean-up below then frees the
        // handlers already queued along with the record.
        if (event_handler_cfg_t *copy = new_event_handler_cfg_clone(handler, res)) {
            dlq_enque(&copy->qhdr, &cfg->event_handlerQ);
        }
    }
    if (*res != NO_ERR) {
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

void remove_session_cfg(session_cfg_t *session_cfg) {
    free_session_cfg(session_cfg);
}

// The queue takes the record at its end without looking for one of the same name. With duplicates,
// find_session_cfg returns the earlier one.
status_t add_session_cfg(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    QMX_RET_IF_MISSING(!server_cb || !session_cfg, ERR_OPERATION_FAILED);
    dlq_enque(&session_cfg->qhdr, &server_cb->session_cfgQ);
    return NO_ERR;
}

session_cfg_t *first_session_cfg(server_cb_t *server_cb) {
    return server_cb ? dlq_firstRec<session_cfg_t>(&server_cb->session_cfgQ) : nullptr;
}

session_cfg_t *next_session_cfg(session_cfg_t *session_cfg) {
    return session_cfg ? dlq_nextRec(session_cfg) : nullptr;
}

session_cfg_t *find_session_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (!server_cb || !name) {
        return nullptr;
    }
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        if (xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

// A device counts as saved when it is borrowed; a private one, or none, gives false.
boolean session_cfg_saved_device(const session_cfg_t *session_cfg) {
    return session_cfg && session_cfg->device && !session_cfg->device_owned ? TRUE : FALSE;
}

boolean session_cfg_saved_user(const session_cfg_t *session_cfg) {
    return session_cfg && session_cfg->user && !session_cfg->user_owned ? TRUE : FALSE;
}

// Returns the lowest free name, which the caller frees. With "amy-callhome-1" and "amy-callhome-3"
// in the list, the result is "amy-callhome-2". Nothing is reserved: the name stays free until a
// record bearing it is added.
xmlChar *get_callhome_session_name(server_cb_t *server_cb, const xmlChar *userid) {
    QMX_RET_IF_MISSING(!server_cb || !userid, nullptr);
    std::string name;
    for (uint32_t n = 1; n <= CALLHOME_NAME_MAX; ++n) {
        name = std::string(to_char(userid)) + "-callhome-" + std::to_string(n);
        if (!find_session_cfg(server_cb, to_xml(name.c_str()))) {
            return xml_strdup(to_xml(name.c_str()));
        }
    }
    log_warn("\nWarning: all callhome sessions in use for user %s", to_char(userid));
    return nullptr;
}

namespace {

// The server name resolves, and the text of its first address is the address.
bool resolves_to(const char *server, std::string_view address) {
    in_addr v4{};
    if (inet_pton(AF_INET, server, &v4) == 1) {
        return false;  // an IPv4 literal matches only as text
    }
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    // On failure there is no list to release, so this return needs no freeaddrinfo.
    if (getaddrinfo(server, nullptr, &hints, &list) != 0 || !list) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw = nullptr;
    if (list->ai_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr;
    } else if (list->ai_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6 *>(list->ai_addr)->sin6_addr;
    }
    // The comparison is between texts, so the address must be written the way inet_ntop writes it.
    // A family other than the two above leaves raw null and never matches.
    const bool match = raw && inet_ntop(list->ai_family, raw, text, sizeof text) && address == text;
    freeaddrinfo(list);
    return match;
}

}  // namespace

// List order decides between a text match and a resolved one. If A has a host name and B has the
// address itself as its server, A is tried first and wins if it resolves to the address; otherwise
// B is returned. Entries after B are not considered. The caller must keep the address text alive
// throughout, since it is not copied.
session_cfg_t *find_session_cfg_by_address(server_cb_t *server_cb, const xmlChar *address) {
    QMX_RET_IF_MISSING(!server_cb || !address, nullptr);
    const std::string_view wanted = to_char(address);
    // Names that must be resolved, in list order up to the first entry that matches as text.
    std::vector<std::pair<std::string, std::string>> names;
    session_cfg_t *text_match = nullptr;
    for (auto *cfg = first_session_cfg(server_cb); cfg && !text_match; cfg = next_session_cfg(cfg)) {
        const xmlChar *server = cfg->device ? cfg->device->server : nullptr;
        if (!server || !cfg->name) {
            continue;
        }
        if (wanted == to_char(server)) {
            text_match = cfg;
        } else {
            // Names and servers are copied because the records may be freed while the lock is
            // released.
            names.emplace_back(to_char(cfg->name), to_char(server));
        }
    }
    // With nothing to resolve the lock was never released, so the pointer is still good.
    if (names.empty()) {
        return text_match;
    }
    const std::string matched_text = text_match ? to_char(text_match->name) : "";
    std::string matched;
    {
        // The resolver may wait on the network: nothing else stalls behind it. The list may
        // change meanwhile, so what matched is looked up again by name.
        const api_unlock_scope_t unlocked;
        for (const auto &[name, server] : names) {
            if (resolves_to(server.c_str(), wanted)) {
                matched = name;
                break;
            }
        }
    }
    for (const auto &[name, server] : names) {
        if (name != matched) {
            continue;
        }
        session_cfg_t *cfg = find_session_cfg(server_cb, to_xml(name.c_str()));
        // The server is compared again as well as the name, since a record of that name may
        // meanwhile have been replaced by one for another host. If it was, the search falls back
        // to the text match.
        if (cfg && cfg->device && cfg->device->server && server == to_char(cfg->device->server)) {
            return cfg;
        }
        break;
    }
    if (matched_text.empty()) {
        return nullptr;
    }
    // The text match gets the same check: its pointer from before the unlock is not used again,
    // only its name.
    session_cfg_t *cfg = find_session_cfg(server_cb, to_xml(matched_text.c_str()));
    return cfg && cfg->device && cfg->device->server && wanted == to_char(cfg->device->server) ? cfg
                                                                                               : nullptr;
}
