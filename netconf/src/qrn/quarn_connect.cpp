/*
 * Opens a manager session to a device from a typed connect line, a saved profile or, in program
 * mode 2, the local environment. do_connect parses a line, fills it in and remembers it, then
 * hands a session name to connect_named_session and the rest to create_session_ex, where the paths
 * meet. There the identity is gathered, transport and port are chosen, the session is started with
 * the API lock released, and the profile it runs with is recorded. server_cb->connect_valset
 * carries the line's values between these steps. Closing is a separate request, after which the
 * record waits in a close state.
 */
#include "quarn_connect.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device_cfg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmxmod_result.h"
#include "qrn_module.h"
#include "quarn_disabled_ses.h"
#include "quarn_event_handler_cfg.h"
#include "quarn_fill.h"
#include "quarn_parse.h"
#include "quarn_rawline.h"
#include "quarn_reply.h"
#include "quarn_ses_cmd.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "user_cfg.h"
#include "val.h"
#include "val_child.h"
#include "val_clone.h"
#include "val_dump.h"
#include "val_query.h"
#include "val_set.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

// A running test suite's trace ends here; otherwise the log level is left as it is, since a
// pass runs all the time.
void end_test_trace(void) {
    if (const server_cb_t *server_cb = get_default_server_cb(); server_cb && server_cb->test_run.running) {
        disable_ut_trace();
    }
}

using qmx_text::X;

// A null set is treated like an empty one, so the helpers built on this lookup need no check of
// their own. The result is the child inside parms, not a copy, and lives no longer than the set.
val_value_t *parm(const val_value_t *parms, const char *name) {
    return parms ? val_find_child(parms, nullptr, X(name)) : nullptr;
}

// Reads v.str without looking at the type, so the name must be that of a string leaf. A child
// whose res holds an error counts as not given, the same as a missing one.
const xmlChar *parm_text(const val_value_t *parms, const char *name) {
    const val_value_t *val = parm(parms, name);
    return val && val->res == NO_ERR ? val->v.str : nullptr;
}

// Looks in "protocols" and nowhere else. A missing parameter or one of another type gives false,
// so a caller can ask for a protocol without first asking whether the parameter was given.
bool has_bit(const val_value_t *parms, const char *bit) {
    const val_value_t *val = parm(parms, "protocols");
    if (!val || val->btyp != QMX_BT_BITS) {
        return false;
    }
    for (const qmx_lmem_t *lmem = qmx_first_lmem(&val->v.list); lmem; lmem = qmx_next_lmem(lmem)) {
        if (lmem->val.bit.name && std::strcmp(to_char(lmem->val.bit.name), bit) == 0) {
            return true;
        }
    }
    return false;
}

// The protocol bits the "protocols" parameter names (0 when it names none).
uint16_t protocol_bits(const val_value_t *parms) {
    // The flags are declared wider than the result and are narrowed as they are added, so the flag
    // of a new entry must fit in 16 bits or it is lost.
    static constexpr struct {
        const char *name;
        uint32_t bit;
    } BITS[] = {{"netconf1.0", QMX_FL_PROTO_NETCONF10},
                {"netconf1.1", QMX_FL_PROTO_NETCONF11},
                {"yang-api", QMX_FL_PROTO_YANGAPI},
                {"restconf", QMX_FL_PROTO_RESTCONF}};
    // With "netconf1.0 netconf1.1" the result is both flags or-ed together. A missing parameter
    // and one that names no known bit both give 0, which is why create_session_ex also asks
    // whether the parameter is there.
    uint16_t bits = 0;
    for (const auto &b : BITS) {
        if (has_bit(parms, b.name)) {
            bits |= static_cast<uint16_t>(b.bit);
        }
    }
    return bits;
}

// A port the line gave; one set only by the module's default is none.
uint16_t given_port(const val_value_t *parms) {
    const val_value_t *val = parm(parms, "ncport");
    // A typed 830 gives 830, while the same number filled in as the default gives 0. Callers read
    // 0 as "no port" and go on to the saved port or the one that belongs to the transport.
    if (!val || val->res != NO_ERR || (val->flags & VAL_FL_DEFSET)) {
        return 0;
    }
    return static_cast<uint16_t>(val->v.num.u);
}

const char *enum_name(const val_value_t *parms, const char *name) {
    const val_value_t *val = parm(parms, name);
    return val && val->res == NO_ERR && val->v.enu.name ? to_char(val->v.enu.name) : nullptr;
}

bool named(const char *text, const char *wanted) {
    return text && std::strcmp(text, wanted) == 0;
}

// The protocol bit a session spoke, as profiles keep it.
uint16_t spoken_protocol(const ses_scb_t *scb) {
    // A null session falls in with "no protocol" and gives 0. The numbers are positions counted
    // from 1, not masks; record_profile does the shift.
    switch (scb ? ses_get_protocol(scb) : QMX_PROTO_NONE) {
        case QMX_PROTO_NETCONF10:
            return 1;
        case QMX_PROTO_NETCONF11:
        case QMX_PROTO_ZOVIZID:
            return 2;
        case QMX_PROTO_YANGAPI:
            return 3;
        case QMX_PROTO_RESTCONF:
            return 6;
        default:
            return 0;
    }
}

// The module lists of an earlier connection go before a new one.
void clear_module_lists(session_cb_t *session_cb) {
    qmxmod_clean_search_resultQ(&session_cb->searchresultQ);
    qmxmod_clean_search_resultQ(&session_cb->modules_stateQ);
    // Each record is taken off the queue before it is freed, so the queue never points at freed
    // memory. The queue itself stays usable for the lists of the next connection.
    while (auto *modptr = dlq_dequeRec<modptr_t>(&session_cb->modptrQ)) {
        free_modptr(modptr);
    }
}

// The server address of the shell's own connection, from SSH_CONNECTION; NULL when unknown.
std::string ssh_connection_server(bool *found) {
    *found = false;
    const char *value = std::getenv("SSH_CONNECTION");
    if (!value) {
        log_debug("\nNo SSH_CONNECTION var found");
        return {};
    }
    log_debug2("\nSSH_CONNECTION var found (%s)", value);
    const std::string text(value);
    // The value holds client address, client port, server address and server port, split by single
    // spaces. Two rounds step over the client's fields: in "c 50000 s 22" start moves from 0 to 2
    // and then to 8, and the end found at 9 cuts out "s".
    size_t start = 0;
    for (int field = 0; field < 2; ++field) {
        start = text.find(' ', start);
        if (start == std::string::npos) {
            log_debug("\nmalformed SSH_CONNECTION found");
            return {};
        }
        ++start;
    }
    // A space must follow the third field, so a value that stops right after the server address
    // counts as malformed and leaves *found false.
    const size_t end = text.find(' ', start);
    if (end == std::string::npos) {
        log_debug("\nmalformed SSH_CONNECTION found");
        return {};
    }
    *found = true;
    std::string server = text.substr(start, end - start);
    log_debug2("\nserver addr from SSH_CONNECTION (%s)", server.c_str());
    return server;
}

// What one attempt connects with.
struct attempt_t {
    std::string user;
    std::string server;
    // user and server above are copies, but this pointer and the key and certificate pointers
    // below are borrowed from the profile or the parameter set. Those must outlive the attempt, up
    // to and including the recording of the profile.
    const xmlChar *password = nullptr;
    const xmlChar *public_key = nullptr;
    const xmlChar *private_key = nullptr;
    const xmlChar *ssl_certificate = nullptr;
    const xmlChar *ssl_key = nullptr;
    const xmlChar *ssl_trust_store = nullptr;
    quarn_connect_choice_t choice{};
    uint32_t encoding = 1;
    uint16_t protocols = 0;
    // Stays set only when the protocols could not be worked out here; then protocols is 0 and the
    // start call gets the parameter set instead.
    val_value_t *protocol_source = nullptr;
    boolean direct = FALSE;
    boolean default_key = FALSE;
};

// Compares plain text with HOME in front: with HOME as /home/me, the file /home/me/.ssh/id_rsa
// matches the suffix "/.ssh/id_rsa", while ~/.ssh/id_rsa does not. Without a file name or HOME the
// answer is false.
bool is_default_key(const xmlChar *file, const char *suffix) {
    const char *home = std::getenv("HOME");
    return file && home && std::string(to_char(file)) == std::string(home) + suffix;
}

// Step 3 and 4: who and where. 258 when either is missing.
status_t gather_identity(session_cb_t *session_cb, session_cfg_t *cfg, const val_value_t *parms,
                         attempt_t &a) {
    // Program mode 2 talks to the local server: the user comes from USER, and the password and
    // keys stay null. A profile or a parameter set is not looked at for the identity, even when
    // one was passed.
    if (get_program_mode() == 2) {
        const char *user = std::getenv("USER");
        if (!user) {
            return ERR_INVALID_VALUE;
        }
        a.user = user;
        // A prompt of up to 513 characters serves as the server name. A longer one is not cut but
        // passed over in favour of the host name.
        if (const xmlChar *prompt = get_prompt(); prompt && xml_strlen(prompt) <= 513) {
            a.server = to_char(prompt);
        } else {
            // The array is zeroed and gethostname is given one byte less than its size, so a name
            // of the full 513 characters still ends in a null byte.
            char host[514] = {};
            if (gethostname(host, sizeof host - 1) == 0) {
                a.server = host;
                log_debug4("\nconnect: set server to hostname '%s'", host);
            } else {
                log_error("\nError: cannot get hostname (%s)", std::strerror(errno));
                bool found = false;
                // The last two choices for a name: the server's own address as the SSH login
                // recorded it, then "localhost". A missing host name therefore does not stop the
                // connect.
                a.server = ssh_connection_server(&found);
                if (!found) {
                    a.server = "localhost";
                }
            }
        }
        return NO_ERR;
    }
    (void)session_cb;
    if (cfg) {
        // Only the user name and the server are required here. The password and the keys may be
        // null, and are passed on as they are.
        if (!cfg->user || !cfg->user->user || !cfg->device || !cfg->device->server) {
            return ERR_INVALID_VALUE;
        }
        a.user = to_char(cfg->user->user);
        a.server = to_char(cfg->device->server);
        a.password = cfg->user->password;
        a.public_key = cfg->user->public_key;
        a.private_key = cfg->user->private_key;
        return NO_ERR;
    }
    const xmlChar *user = parm_text(parms, "user");
    const xmlChar *server = parm_text(parms, "server");
    if (!user || !server) {
        return ERR_INVALID_VALUE;
    }
    a.user = to_char(user);
    a.server = to_char(server);
    a.password = parm_text(parms, "password");
    a.public_key = parm_text(parms, "public-key");
    a.private_key = parm_text(parms, "private-key");
    return NO_ERR;
}

// Program mode 3: everything from the saved session's device; 830 counts as no port.
void choose_controller(const session_cfg_t *cfg, const val_value_t *parms, quarn_connect_choice_t *c) {
    const device_cfg_t *device = cfg ? cfg->device : nullptr;
    const uint32_t transport = device ? device->transport : QRN_TRANSPORT_SSH;
    uint16_t port = device ? device->ncport : 0;
    // Dropping 830 lets the chosen transport's own port take over: a TCP device stored with 830
    // ends on QRN_PORT_NETCONF_TCP, while one stored with 2023 keeps 2023. An SSH device stored
    // with 830 ends with port 0.
    if (port == QRN_PORT_NETCONF_SSH) {
        port = 0;
    }
    *c = {QRN_TRANSPORT_SSH, port, FALSE, FALSE, FALSE};
    // Sets transport, port and TLS together so that a case cannot change one and forget the
    // others. def is used only when the device has no port left after the 830 rule.
    const auto with = [&](uint32_t t, uint16_t def, bool tls) {
        c->transport = t;
        c->port = port ? port : def;
        c->tls = tls ? TRUE : FALSE;
    };
    switch (transport) {
        case QRN_TRANSPORT_RESTCONF_TLS:
            // Without the restconf bit the transport still uses TLS, but no default port is filled
            // in, so a device without a port is passed on with 0.
            if (has_bit(parms, "restconf")) {
                with(QRN_TRANSPORT_RESTCONF_TLS, QRN_PORT_HTTPS, true);
                c->restconf = TRUE;
            } else {
                with(QRN_TRANSPORT_RESTCONF_TLS, 0, true);
            }
            break;
        case QRN_TRANSPORT_TCP:
            with(QRN_TRANSPORT_TCP, QRN_PORT_NETCONF_TCP, false);
            break;
        case QRN_TRANSPORT_VOZ_OVU:
            with(QRN_TRANSPORT_VOZ_OVU, QRN_PORT_NETCONF_TCP, false);
            break;
        case QRN_TRANSPORT_HTTP:
            with(QRN_TRANSPORT_HTTP, QRN_PORT_HTTP, false);
            break;
        case QRN_TRANSPORT_COAP:
            with(QRN_TRANSPORT_COAP, QRN_PORT_COAP, false);
            break;
        case QRN_TRANSPORT_NETCONF_TLS:
            with(QRN_TRANSPORT_NETCONF_TLS, QRN_PORT_NETCONF_TLS, true);
            break;
        default:
            break;
    }
    // The fallback flag comes from the user profile and is left false for NETCONF over TLS, the
    // same rule quarn_connect_choose keeps.
    if (c->tls && cfg && cfg->user && c->transport != QRN_TRANSPORT_NETCONF_TLS) {
        c->fallback_ok = cfg->user->ssl_fallback_ok;
    }
}

void log_attempt(const session_cfg_t *cfg, const val_value_t *parms, boolean *printed) {
    // Below debug level nothing is printed and *printed is left as the caller set it. It turns
    // true only on the way out at the end, after one of the texts was written.
    if (log_get_debug_level() < LOG_DEBUG_DEBUG) {
        return;
    }
    if (cfg) {
        log_debug("\nConnect attempt with session-cfg '%s'\n", to_char(cfg->name));
    } else if (get_program_mode() == 2) {
        log_debug("\nServer connect attempt to local server\n");
    } else {
        log_debug("\nConnect attempt with following parameters:");
        // The password leaves show "****": a debug log must not keep a secret.
        if (val_value_t *shown = parms ? quarn_masked_value(parms) : nullptr) {
            val_dump_value(shown, 2, LOG_DEBUG_DEBUG);
            val_free_value(shown);
        }
        log_debug_append("\n");
    }
    *printed = TRUE;
}

// Step 13: the profile the session runs with.
status_t record_profile(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg,
                        const attempt_t &a, ses_scb_t *scb, boolean reconnect_armed) {
    // A profile already on the record stays, so a named session or an armed reconnect keeps what
    // it was set up with. The exception is the default session with no reconnect armed: its
    // profile is replaced by the values just used.
    if (session_cb->session_cfg && !(session_cb->default_session && !reconnect_armed)) {
        return NO_ERR;
    }
    // Without this check an owned profile that is also the one passed in would be freed just below
    // and then installed again.
    if (session_cb->session_cfg == cfg && cfg) {
        return NO_ERR;
    }
    // Only a profile the record owns may be freed here; one that is not owned is merely unlinked.
    // Pointer and flag are then cleared together, so a failure further down leaves no stale link
    // behind.
    if (session_cb->profile_owned) {
        free_session_cfg(session_cb->session_cfg);
    }
    session_cb->session_cfg = nullptr;
    session_cb->profile_owned = FALSE;
    if (cfg) {
        session_cb->session_cfg = cfg;
        return NO_ERR;
    }
    status_t res = NO_ERR;
    const xmlChar *name = session_cb->default_session ? X("default") : X("session");
    // spoken_protocol gives a position n and the profile keeps the flag 1 << (n - 1): 2 becomes 2
    // and 6 becomes 32. On the call made before the start there is no session yet, so 0 is stored.
    session_cfg_t *made = make_session_cfg(
        name, X(a.server.c_str()), X(a.user.c_str()), a.password, a.public_key, a.private_key,
        a.choice.fallback_ok, a.ssl_certificate, a.ssl_key, a.ssl_trust_store, a.choice.port,
        static_cast<uint16_t>(spoken_protocol(scb) ? 1u << (spoken_protocol(scb) - 1) : 0), nullptr, &res);
    if (!made) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // Transport and entry point are not arguments of make_session_cfg, so they are put in
    // afterwards. The entry point is duplicated because the next connect frees the record's own
    // string.
    if (made->device) {
        made->device->transport = a.choice.transport;
        if (session_cb->entry_point) {
            made->device->entry_point = xml_strdup(session_cb->entry_point);
        }
    }
    // The record's own time-out bounds its connects.
    made->timeout = session_cb->session_vars.timeout;
    session_cb->session_cfg = made;
    session_cb->profile_owned = TRUE;
    (void)server_cb;
    return NO_ERR;
}

}  // namespace

void quarn_connect_choose(const session_cfg_t *cfg, const val_value_t *parms, boolean callhome_tls,
                          quarn_connect_choice_t *choice) {
    QMX_VOID_IF_MISSING(!choice);
    quarn_connect_choice_t &c = *choice;
    c = {QRN_TRANSPORT_SSH, 0, callhome_tls, FALSE, FALSE};
    // The restconf bit is read from the parameter set even when a profile is given, since it
    // decides below between NETCONF and RESTCONF over TLS.
    const bool restconf = has_bit(parms, "restconf");
    if (cfg) {
        const device_cfg_t *device = cfg->device;
        const user_cfg_t *user = cfg->user;
        const uint16_t port = device ? device->ncport : 0;
        const uint32_t transport = device ? device->transport : QRN_TRANSPORT_SSH;
        c.port = port;
        const auto tls_from_user = [&] {
            c.tls = TRUE;
            c.fallback_ok = user ? user->ssl_fallback_ok : FALSE;
        };
        // A port in the profile wins over the transport's default. NETCONF over TLS with port 0
        // and the restconf bit ends as RESTCONF over TLS on QRN_PORT_HTTPS; with port 7000 it
        // keeps 7000. SSH, or a transport not listed, keeps the profile's port as it is, 0
        // included.
        switch (transport) {
            case QRN_TRANSPORT_NETCONF_TLS:
                tls_from_user();
                c.transport = restconf ? QRN_TRANSPORT_RESTCONF_TLS : QRN_TRANSPORT_NETCONF_TLS;
                c.port = port ? port : restconf ? QRN_PORT_HTTPS : QRN_PORT_NETCONF_TLS;
                c.restconf = restconf ? TRUE : FALSE;
                break;
            case QRN_TRANSPORT_RESTCONF_TLS:
                tls_from_user();
                c.transport = QRN_TRANSPORT_RESTCONF_TLS;
                c.port = port ? port : QRN_PORT_HTTPS;
                c.restconf = TRUE;
                break;
            case QRN_TRANSPORT_TCP:
                c.transport = QRN_TRANSPORT_TCP;
                c.port = port ? port : QRN_PORT_NETCONF_TCP;
                break;
            case QRN_TRANSPORT_VOZ_OVU:
                c.transport = QRN_TRANSPORT_VOZ_OVU;
                c.port = port ? port : QRN_PORT_NETCONF_TCP;
                break;
            case QRN_TRANSPORT_HTTP:
                c.transport = QRN_TRANSPORT_HTTP;
                c.port = port ? port : QRN_PORT_HTTP;
                break;
            case QRN_TRANSPORT_COAP:
                c.transport = QRN_TRANSPORT_COAP;
                c.port = port ? port : QRN_PORT_COAP;
                break;
            default:
                break;
        }
        if (callhome_tls && c.transport == QRN_TRANSPORT_SSH) {
            // The device called the TLS listener: its socket speaks TLS, whatever the profile says.
            tls_from_user();
            c.transport = QRN_TRANSPORT_NETCONF_TLS;
        }
        // Comes after the switch and the call-home case because both may have copied the user's
        // flag. NETCONF over TLS never falls back, whatever the profile allows.
        if (c.transport == QRN_TRANSPORT_NETCONF_TLS) {
            c.fallback_ok = FALSE;
        }
        return;
    }
    const char *transport = enum_name(parms, "transport");
    const uint16_t port = given_port(parms);
    uint16_t def = 0;
    // A typed "ssh" stays SSH even when the restconf bit is set; only a line without a transport
    // lets that bit choose RESTCONF over TLS. For SSH def stays 0, so a port not given is passed
    // on as 0.
    if (!transport || named(transport, "ssh")) {
        if (!transport && restconf) {
            c.transport = QRN_TRANSPORT_RESTCONF_TLS;
            def = QRN_PORT_HTTPS;
            c.tls = TRUE;
            c.restconf = TRUE;
        }
    } else if (named(transport, "tcp")) {
        // "tcp" means HTTP when the engine has YANG-API or RESTCONF enabled, and NETCONF over TCP
        // otherwise. The test is on the engine's setting, not on the protocols of this line.
        if (qmx_protocol_enabled(QMX_PROTO_YANGAPI) || qmx_protocol_enabled(QMX_PROTO_RESTCONF)) {
            c.transport = QRN_TRANSPORT_HTTP;
            def = QRN_PORT_HTTP;
        } else {
            c.transport = QRN_TRANSPORT_TCP;
            def = QRN_PORT_NETCONF_TCP;
        }
    } else if (named(transport, "voz-ovu")) {
        c.transport = QRN_TRANSPORT_VOZ_OVU;
        def = QRN_PORT_NETCONF_TCP;
    } else if (named(transport, "tls")) {
        c.tls = TRUE;
        if (restconf) {
            c.transport = QRN_TRANSPORT_RESTCONF_TLS;
            def = QRN_PORT_HTTPS;
            c.restconf = TRUE;
        } else {
            c.transport = QRN_TRANSPORT_NETCONF_TLS;
            def = QRN_PORT_NETCONF_TLS;
        }
    } else if (named(transport, "coap")) {
        c.transport = QRN_TRANSPORT_COAP;
        def = QRN_PORT_COAP;
    }
    // With "tls" and no port the result is QRN_PORT_NETCONF_TLS, or QRN_PORT_HTTPS with the
    // restconf bit; with a typed 7000 it is 7000 in both cases.
    c.port = port ? port : def;
    if (c.tls && c.transport != QRN_TRANSPORT_NETCONF_TLS) {
        // A missing or failed parameter means no fallback, so it has to be asked for. NETCONF over
        // TLS does not get here and keeps the false set at the top.
        const val_value_t *fallback = parm(parms, "ssl-fallback-ok");
        c.fallback_ok = fallback && fallback->res == NO_ERR ? fallback->v.boo : FALSE;
    }
}

status_t create_session_ex(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg,
                           int32_t socket, boolean *printed) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !printed, ERR_INT_NULL_PTR);
    end_test_trace();
    val_value_t *parms = server_cb->connect_valset;
    log_attempt(cfg, parms, printed);
    // Read once, so that both record_profile calls decide by the same value although the API lock
    // is released between them.
    const boolean reconnect_armed = session_cb->reconnect_scheduled;
    // What the record still knows of an earlier connection is cleared before anything can fail, so
    // an early return does not leave an old session id or old module lists behind.
    session_cb->mgr_sid = 0;
    session_cb->restconf_caps_done = FALSE;
    session_cb->connect_reported = FALSE;
    session_cb->first_request_pending = FALSE;
    clear_module_lists(session_cb);

    attempt_t a;
    // The returns from here down to the state change need no roll back, because the record has not
    // yet been moved to the connect state.
    if (const status_t res = gather_identity(session_cb, cfg, parms, a); res != NO_ERR) {
        return res;
    }
    a.encoding = 1;
    // Only a connect from parameters looks at the encoding: "json" gives 2, "cbor" gives 3 and
    // other names give 1. With a profile it stays 1.
    if (const char *encoding = enum_name(parms, "encoding"); encoding && !cfg) {
        a.encoding = named(encoding, "json") ? 2 : named(encoding, "cbor") ? 3 : 1;
    }
    // The pointer is cleared right after the free, since the new entry point may be absent or its
    // copy may fail. Either way the next connect finds null or a live string to free.
    qmx_mem_free(session_cb->entry_point);
    session_cb->entry_point = nullptr;
    const xmlChar *entry =
        cfg ? (cfg->device ? cfg->device->entry_point : nullptr) : parm_text(parms, "entry-point");
    if (entry) {
        session_cb->entry_point = xml_strdup(entry);
        if (!session_cb->entry_point) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    // The parameter set is checked even when a profile is used, so a "yang-api" bit there ends
    // that connect too. The message is already out, hence *printed, and the record's state has not
    // been touched.
    if (has_bit(parms, "yang-api")) {
        log_error("\nError: YANG-API protocol is obsolete\n");
        *printed = TRUE;
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const uint32_t mode = get_program_mode();
    // Mode 2 has one fixed choice and mode 3 follows the saved device only. In the other modes
    // profile, line and a call over the TLS listener all count.
    if (mode == 2) {
        a.choice = {QRN_TRANSPORT_VOZ_OVU, 0, FALSE, FALSE, FALSE};
    } else if (mode == 3) {
        choose_controller(cfg, parms, &a.choice);
    } else {
        quarn_connect_choose(cfg, parms, session_cb->callhome_tls, &a.choice);
    }
    // Certificate, key and trust store are looked up only for a TLS transport and stay null
    // otherwise. They come from the same source as the identity, so a profile without a user
    // leaves them null.
    if (a.choice.tls) {
        if (cfg && cfg->user) {
            a.ssl_certificate = cfg->user->ssl_certificate;
            a.ssl_key = cfg->user->ssl_key;
            a.ssl_trust_store = cfg->user->ssl_trust_store;
        } else if (!cfg) {
            a.ssl_certificate = parm_text(parms, "ssl-certificate");
            a.ssl_key = parm_text(parms, "ssl-key");
            a.ssl_trust_store = parm_text(parms, "ssl-trust-store");
        }
    }
    session_cb_set_state(session_cb, MGR_IO_ST_CONNECT);
    a.default_key =
        is_default_key(a.public_key, "/.ssh/id_rsa.pub") || is_default_key(a.private_key, "/.ssh/id_rsa")
            ? TRUE
            : FALSE;
    // When no line has set the parameters, the engine's own connect set stands in, so the
    // protocols can still be found there.
    val_value_t *source = parms ? parms : get_connect_valset();
    // A profile with this transport takes its protocols from the parameters, not from the device.
    // It also overrides the choice made above, so in program mode 3 both ways end on the same
    // transport.
    if (cfg && cfg->device && cfg->device->transport == QRN_TRANSPORT_VOZ_OVU) {
        a.choice.transport = QRN_TRANSPORT_VOZ_OVU;
        a.protocol_source = source;
    } else if (cfg) {
        a.protocols = cfg->device ? cfg->device->protocols : 0;
    } else {
        a.protocol_source = source;
    }
    if (a.protocol_source) {
        a.protocols = protocol_bits(a.protocol_source);
        // A "protocols" parameter that is present settles the matter even when it gives 0 bits.
        // Only when it is absent does the start call receive the set to work from.
        if (a.protocols != 0 || parm(a.protocol_source, "protocols")) {
            // The bits say it all; the manager reads no parameter set then.
            a.protocol_source = nullptr;
        }
    }
    a.direct = a.choice.transport == QRN_TRANSPORT_VOZ_OVU || mode == 2 ? TRUE : FALSE;

    uint32_t sid = 0;
    ses_scb_t *scb = nullptr;
    status_t res = NO_ERR;
    // A first connect needs a profile before the start. On the default session the call after the
    // start replaces it with one that holds the protocol spoken, unless a reconnect is armed; on
    // other records this one stays.
    if (!cfg && !session_cb->session_cfg) {
        // The profile goes first, with the record's time-out: the start bounds the connect by it.
        res = record_profile(server_cb, session_cb, nullptr, a, nullptr, reconnect_armed);
        if (res != NO_ERR) {
            session_cb_set_state(session_cb, MGR_IO_ST_IDLE);
            return res;
        }
    }
    {
        // The start waits on the device: nothing else stalls behind it.
        const api_unlock_scope_t unlocked;
        res = mgr_ses_start_session(X(a.user.c_str()), a.password, a.public_key, a.private_key,
                                    a.choice.fallback_ok, a.ssl_certificate, a.ssl_key, a.ssl_trust_store,
                                    X(a.server.c_str()), a.choice.port, a.choice.transport, a.encoding,
                                    server_cb->program_tempdir, &sid, xpath_var_callback, a.protocol_source,
                                    a.protocols, session_cb, a.direct, a.default_key, socket, &scb);
    }
    if (res == NO_ERR) {
        log_debug("\nravav-evu: Start session %u OK for server '%s'", sid, to_char(server_cb->name));
        session_cb->mgr_sid = sid;
        // Without this callback the session still runs, so a failure is only logged. The trace id
        // below is stricter: if it cannot be set, the new session is deleted and the connect
        // fails.
        if (mgr_ses_set_var_cbfn(sid, xpath_var_callback) != NO_ERR) {
            log_error("\nError: Could not set XPath variable callback");
        }
        if (mgr_ses_set_trace_id(sid, server_cb->use_traceid) != NO_ERR) {
            log_error("\nError: Could not set 'use-traceid' parameter");
            mgr_ses_delete_session(sid);
            res = ERR_OPERATION_FAILED;
        }
    }
    if (res == NO_ERR) {
        res = record_profile(server_cb, session_cb, cfg, a, mgr_ses_get_scb(sid), reconnect_armed);
        if (res == NO_ERR) {
            // A device that called in while the server is quiet does not take over as the current
            // session. Every other successful connect does.
            if (!(session_cb->callhome_accepted && server_cb->quiet)) {
                set_current_session(server_cb, session_cb);
            }
            check_server_commands_forced_disabled(server_cb, session_cb);
            (void)check_cli_server_commands_disabled(server_cb, session_cb);
            return NO_ERR;
        }
    }
    // Failures from the start onwards end here: the user is told, *printed records that, and the
    // record goes back to no session id and the idle state, ready for another attempt.
    log_info("\nravav-evu: Start session failed for user %s on %s (%s)\n", a.user.c_str(), a.server.c_str(),
             status_text(res));
    *printed = TRUE;
    session_cb->mgr_sid = 0;
    session_cb_set_state(session_cb, MGR_IO_ST_IDLE);
    return res;
}

status_t connect_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, session_cfg_t *cfg) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    boolean printed = FALSE;
    // -1 is not a valid descriptor, so no open socket is handed over. Whether a message was
    // printed is kept on the record, where it can still be read after the return.
    const status_t res = create_session_ex(server_cb, session_cb, cfg, -1, &printed);
    session_cb->connect_printed = printed;
    return res;
}

namespace {

void remove_child(val_value_t *set, const char *name) {
    if (val_value_t *child = parm(set, name)) {
        // The child is unlinked before it is freed, so the set does not keep a pointer to it. A
        // name that is not in the set is ignored.
        val_remove_child(child);
        val_free_value(child);
    }
}

void set_idle(session_cb_t *session_cb) {
    if (session_cb) {
        session_cb_set_state(session_cb, MGR_IO_ST_IDLE);
    }
}

// Step 4: what the connect parameter set keeps from this line.
void normalise(val_value_t *parms, session_cb_t *session_cb, bool *direct) {
    // Works on the engine's set, not on the line. do_connect passes that set to fill_valset next,
    // so a value this line left out has to be gone from it by then.
    val_value_t *saved = get_connect_valset();
    if (!parm(parms, "protocols")) {
        log_debug3("\nravav-evu: connect without protocol param");
        remove_child(saved, "protocols");
    }
    const char *transport = enum_name(parms, "transport");
    // With the restconf bit and no transport on the line, a remembered transport is changed to
    // "tls". Without the bit it is dropped, so the transport of an earlier connect does not carry
    // over.
    if (!transport && parm(saved, "transport")) {
        if (has_bit(parms, "restconf")) {
            if (val_value_t *held = parm(saved, "transport")) {
                (void)val_set_simval_obj(held, held->obj, X("tls"));
            }
        } else {
            remove_child(saved, "transport");
        }
    }
    *direct = named(transport, "tcp") || named(transport, "voz-ovu");
    (void)session_cb;
    if (!enum_name(parms, "encoding")) {
        remove_child(saved, "encoding");
    }
}

// Step 7: the engine-wide connect set takes the line's values, port and entry point aside.
void remember(const val_value_t *parms) {
    // The removals are made on a copy because do_connect still connects with the line's own set,
    // port and entry point included. A failure here costs only a warning; the connect goes on.
    val_value_t *copy = val_clone(parms);
    if (!copy) {
        log_warn("\nWarning: connection parameters could not be saved");
        return;
    }
    remove_child(copy, "ncport");
    remove_child(copy, "entry-point");
    if (save_connect_valset(copy) != NO_ERR) {
        log_warn("\nWarning: connection parameters could not be saved");
    }
    val_free_value(copy);
}

// A value the line gave itself; one set only by the module's default is none.
const val_value_t *given(const val_value_t *parms, const char *name) {
    const val_value_t *val = parm(parms, name);
    return val && val->res == NO_ERR && !(val->flags & VAL_FL_DEFSET) ? val : nullptr;
}

const xmlChar *given_text(const val_value_t *parms, const char *name) {
    const val_value_t *val = given(parms, name);
    return val ? val->v.str : nullptr;
}

// Only null moves on to the next choice. An empty string counts as set, so it can blank out a
// saved value.
const xmlChar *first_set(const xmlChar *a, const xmlChar *b, const xmlChar *c = nullptr) {
    return a ? a : b ? b : c;
}

// Two nulls are equal and one null differs from any text, so adding or dropping an optional value
// counts as a change.
bool same_text(const xmlChar *a, const xmlChar *b) {
    return a == b || (a && b && xml_strcmp(a, b) == 0);
}

// What a named connect runs with: each value from the line, then the saved session, then the
// engine's connect parameter set.
struct named_values_t {
    // The pointers are borrowed from the line, the saved session and the engine's set. All three
    // have to stay unchanged until the merged records have been made from them.
    const xmlChar *user = nullptr;
    const xmlChar *password = nullptr;
    boolean no_password = FALSE;
    const xmlChar *public_key = nullptr;
    const xmlChar *private_key = nullptr;
    const xmlChar *ssl_certificate = nullptr;
    const xmlChar *ssl_key = nullptr;
    const xmlChar *ssl_trust_store = nullptr;
    boolean fallback_ok = FALSE;  // a TLS fallback sends the password in clear: only when asked
    const xmlChar *server = nullptr;
    uint16_t port = 0;
    uint16_t protocols = 0;
    uint32_t transport = 0;
    const xmlChar *entry_point = nullptr;
};

named_values_t merge_named(const session_cfg_t *saved, const val_value_t *parms) {
    const val_value_t *engine = get_connect_valset();
    const user_cfg_t *su = saved ? saved->user : nullptr;
    const device_cfg_t *sd = saved ? saved->device : nullptr;
    named_values_t v;
    // User, password and server come from the line or the saved session and are not taken from the
    // engine's set, so a name does not pick up the identity of another connect.
    v.user = first_set(parm_text(parms, "user"), su ? su->user : nullptr);
    // A password on the line wins over "no-password", and either one on the line shuts out both
    // saved values. Without this order a saved password could be mixed with a typed "no-password".
    if (const xmlChar *typed = parm_text(parms, "password")) {
        v.password = typed;
    } else if (parm(parms, "no-password")) {
        v.no_password = TRUE;
    } else if (su) {
        v.password = su->password;
        v.no_password = su->no_password;
    }
    // Both the line and the engine's set are asked for given values only. A default filled in by
    // the module therefore cannot push aside what the saved session holds.
    const auto pick = [&](const char *name, const xmlChar *from_saved) {
        return first_set(given_text(parms, name), from_saved, given_text(engine, name));
    };
    v.public_key = pick("public-key", su ? su->public_key : nullptr);
    v.private_key = pick("private-key", su ? su->private_key : nullptr);
    v.ssl_certificate = pick("ssl-certificate", su ? su->ssl_certificate : nullptr);
    v.ssl_key = pick("ssl-key", su ? su->ssl_key : nullptr);
    v.ssl_trust_store = pick("ssl-trust-store", su ? su->ssl_trust_store : nullptr);
    if (const val_value_t *fallback = given(parms, "ssl-fallback-ok")) {
        v.fallback_ok = fallback->v.boo;
    } else if (su) {
        v.fallback_ok = su->ssl_fallback_ok;
    } else if (const val_value_t *held = given(engine, "ssl-fallback-ok")) {
        v.fallback_ok = held->v.boo;
    }
    v.server = first_set(parm_text(parms, "server"), sd ? sd->server : nullptr);
    // A typed port wins, then a saved one, then the engine's. With none on the line and 2022 saved
    // the result is 2022; with 0 saved, the engine's port or 0.
    v.port = given_port(parms) ? given_port(parms) : sd && sd->ncport ? sd->ncport : given_port(engine);
    v.entry_point = pick("entry-point", sd ? sd->entry_point : nullptr);
    // 0 means "nothing named" at both steps, so a line without known protocols and a device that
    // stores none end as NETCONF 1.1.
    v.protocols = protocol_bits(parms)  ? protocol_bits(parms)
                  : sd && sd->protocols ? sd->protocols
                                        : static_cast<uint16_t>(QMX_FL_PROTO_NETCONF11);
    // A saved device keeps its transport, and one typed on the line is not looked at here.
    if (sd) {
        v.transport = sd->transport;
    } else {
        // A new name: the line's transport, as a plain connect would choose it.
        quarn_connect_choice_t choice{};
        quarn_connect_choose(nullptr, parms, FALSE, &choice);
        v.transport = choice.transport;
        // A typed port or one from the engine stays; otherwise the transport's port is used, such
        // as QRN_PORT_NETCONF_TLS for "tls". The fallback flag is taken from the choice as a
        // whole, so the engine's setting merged above no longer counts.
        v.port = v.port ? v.port : choice.port;
        v.fallback_ok = choice.fallback_ok;
    }
    return v;
}

// Compares every value that make_user_cfg would be given, apart from the id and the comment. A new
// field in the user profile has to be added here too, or a changed value would go unnoticed and
// the saved profile would be used in its place.
bool user_unchanged(const user_cfg_t *u, const named_values_t &v) {
    return u && same_text(u->user, v.user) && same_text(u->password, v.password) &&
           u->no_password == v.no_password && same_text(u->public_key, v.public_key) &&
           same_text(u->private_key, v.private_key) && same_text(u->ssl_certificate, v.ssl_certificate) &&
           same_text(u->ssl_key, v.ssl_key) && same_text(u->ssl_trust_store, v.ssl_trust_store) &&
           u->ssl_fallback_ok == v.fallback_ok;
}

bool device_unchanged(const device_cfg_t *d, const named_values_t &v) {
    return d && same_text(d->server, v.server) && d->ncport == v.port && d->protocols == v.protocols &&
           d->transport == v.transport && same_text(d->entry_point, v.entry_point);
}

// The start commands, variables and event handlers of the saved session, copied.
status_t copy_session_parts(const session_cfg_t *from, session_cfg_t *to) {
    // Copies piece by piece and stops at the first failure. What was copied by then stays in "to",
    // and merged_session_cfg frees it together with the record.
    if (from->comment && !(to->comment = xml_strdup(from->comment))) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (const auto *line = dlq_firstRec<rawline_t>(&from->rawlineQ); line; line = dlq_nextRec(line)) {
        rawline_t *copy = new_rawline(line->line);
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, &to->rawlineQ);
    }
    for (const auto *var = dlq_firstRec<qmx_var_t>(&from->varQ); var; var = dlq_nextRec(var)) {
        // The value is cloned so that the new record has variables of its own, and a change made
        // during the session does not reach the saved one.
        val_value_t *value = val_clone(var->val);
        if (!value) {
            return ERR_INT_MALLOC_FAILED;
        }
        if (const status_t res =
                var_que_insert(&to->varQ, var->name, xml_strlen(var->name), value, var->vartype);
            res != NO_ERR) {
            return res;
        }
    }
    for (const auto *handler = dlq_firstRec<event_handler_cfg_t>(&from->event_handlerQ); handler;
         handler = dlq_nextRec(handler)) {
        status_t res = NO_ERR;
        event_handler_cfg_t *copy = new_event_handler_cfg_clone(handler, &res);
        if (!copy) {
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        dlq_enque(&copy->qhdr, &to->event_handlerQ);
    }
    return NO_ERR;
}

// The record a named connect runs (and reconnects) with: the saved session's profile links kept
// where the merged values are the profile's own, a record of its own otherwise; its transport,
// start commands, variables and handlers as saved. Null with *res on failure.
session_cfg_t *merged_session_cfg(const xmlChar *name, const session_cfg_t *saved, const named_values_t &v,
                                  status_t *res) {
    session_cfg_t *cfg = malloc_session_cfg();
    if (!cfg || !(cfg->name = xml_strdup(name))) {
        free_session_cfg(cfg);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    // A saved session passes on its own time-out and call-home setting. A new name starts from the
    // server defaults and has no commands, variables or handlers to copy.
    if (saved) {
        cfg->timeout = saved->timeout;
        cfg->callhome = saved->callhome;
        *res = copy_session_parts(saved, cfg);
    } else {
        cfg->timeout = get_server_cb_defaults().session_timeout;
    }
    const user_cfg_t *su = saved ? saved->user : nullptr;
    // Sharing needs two things: no value was changed, and the profile is not owned by the saved
    // session, which could otherwise free it while this record still points to it. One different
    // password is enough to get a separate user record.
    if (*res == NO_ERR && su && !saved->user_owned && user_unchanged(su, v)) {
        cfg->user = const_cast<user_cfg_t *>(su);
    } else if (*res == NO_ERR) {
        cfg->user = make_user_cfg(su ? su->userid : name, v.user, v.no_password, v.password, v.public_key,
                                  v.private_key, v.fallback_ok, v.ssl_certificate, v.ssl_key,
                                  v.ssl_trust_store, su ? su->comment : nullptr, res);
        cfg->user_owned = TRUE;
    }
    const device_cfg_t *sd = saved ? saved->device : nullptr;
    // The device is judged apart from the user, so a line that changes only the port gets its own
    // device record and still shares the user profile.
    if (*res == NO_ERR && sd && !saved->device_owned && device_unchanged(sd, v)) {
        cfg->device = const_cast<device_cfg_t *>(sd);
    } else if (*res == NO_ERR) {
        cfg->device = make_device_cfg(sd ? sd->name : name, v.server, v.port, v.protocols, v.entry_point,
                                      v.transport, sd ? sd->comment : nullptr, res);
        cfg->device_owned = TRUE;
    }
    // One exit for a failure in any step above, whether copying the parts or making the user or
    // the device. The half-built record is freed and *res keeps the first error.
    if (*res != NO_ERR) {
        free_session_cfg(cfg);
        return nullptr;
    }
    return cfg;
}

}  // namespace

status_t connect_named_session(const val_value_t *parms, server_cb_t *server_cb) {
    // A missing name and "default" are not handled here and give "skipped" rather than an error,
    // so that a caller can tell them from a failed connect.
    const xmlChar *name = parm_text(parms, "session-name");
    if (!server_cb || !name || xml_strcmp(name, X("default")) == 0) {
        return INFO_OPERATION_SKIPPED;
    }
    session_cb_t *record = find_session_cb(server_cb, name);
    // A record that is connected or still starting must not be touched, since its profile is
    // replaced further down while the session would be running on it.
    if (record && (session_cb_connected(record) || session_cb_starting(record))) {
        log_error("\nError: saved session '%s' already connected\n", to_char(name));
        return ERR_RESOURCE_DENIED;
    }
    if (!get_connect_valset()) {
        return ERR_OPERATION_FAILED;
    }
    session_cfg_t *saved = find_session_cfg(server_cb, name);
    if (saved) {
        log_debug("\nsession '%s' is found in session_cfgQ \n", to_char(name));
    } else {
        log_debug2("\nConnect a new named session '%s', incomplete params. \n", to_char(name));
    }
    // The merge only borrows, so the saved session and parms must stay as they are until the
    // records below are built.
    const named_values_t values = merge_named(saved, parms);
    status_t res = NO_ERR;
    session_cfg_t *copy = merged_session_cfg(name, saved, values, &res);
    if (!copy) {
        return ERR_RESOURCE_DENIED;
    }
    // A new name becomes a saved session; a saved one stays as it was, the typed values kept
    // out of it.
    session_cfg_t *added = nullptr;
    if (!saved) {
        // Built from the same values but separate from the copy: one belongs to the list of saved
        // sessions, the other to the running record, so neither relies on how long the other
        // lives.
        added = merged_session_cfg(name, nullptr, values, &res);
        if (!added) {
            free_session_cfg(copy);
            return ERR_RESOURCE_DENIED;
        }
        (void)add_session_cfg(server_cb, added);
        server_cb->sessions_changed = TRUE;
    }
    if (!record) {
        record = add_session_cb(server_cb, copy);
        if (!record) {
            free_session_cfg(copy);
            free_session_cfg(added);
            log_error("\nError: new session could not be allocated\n");
            return ERR_RESOURCE_DENIED;
        }
    } else {
        // The old profile goes only if this record owned it; one that belongs to the saved list is
        // just replaced. The record owns the new copy from here on, and the flag below says so.
        if (record->profile_owned) {
            free_session_cfg(record->session_cfg);
        }
        record->session_cfg = copy;
    }
    record->profile_owned = TRUE;
    boolean printed = FALSE;
    res = create_session_ex(server_cb, record, copy, -1, &printed);
    record->connect_printed = printed;
    if (res != NO_ERR) {
        reset_session_cb(record);
        free_session_cfg(added);
    }
    return res;
}

namespace {}  // namespace

status_t do_connect(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t parm_offset, boolean from_startup) {
    if (!server_cb) {
        return ERR_MISSING_PARAMETER;
    }
    // A caller without the RPC at hand may pass null, and the command's own module is searched for
    // it. The input node found next serves as the template for an empty parameter set.
    if (!rpc) {
        qmx_module_t *mod = qmx_find_module(X(QRN_COMMAND_MODULE), nullptr);
        rpc = mod ? obj_find_template_top(mod, X(QRN_COMMAND_MODULE), X("connect")) : nullptr;
        if (!rpc) {
            log_error("\nError finding the 'connect' RPC method");
            set_idle(session_cb);
            return ERR_DEFINITION_NOT_FOUND;
        }
    }
    obj_template_t *input = obj_find_child(rpc, nullptr, X("input"));
    if (!input) {
        log_error("\nError finding the connect RPC 'input' node");
        set_idle(session_cb);
        return ERR_DEFINITION_NOT_FOUND;
    }
    if (!get_connect_valset()) {
        return ERR_OPERATION_FAILED;
    }
    const xmlChar *params = line ? line + parm_offset : nullptr;
    // Skips spaces and tabs, so a line with nothing but blanks after the command is handled like
    // one without parameters.
    while (params && (*params == ' ' || *params == '\t')) {
        ++params;
    }
    val_value_t *valset = nullptr;
    boolean from_file = FALSE;
    status_t res = NO_ERR;
    bool named_session = false;
    const xmlChar *session_name = nullptr;
    if (params && *params) {
        boolean raw = FALSE;
        valset = parse_rpc_cli(server_cb, rpc, params, &res, &from_file, &raw);
        if (res != NO_ERR || !valset) {
            log_error("\nError in the parameters for '%s' command (%s)", to_char(obj_get_name(rpc)),
                      status_text(res != NO_ERR ? res : ERR_INT_MALLOC_FAILED));
            val_free_value(valset);
            set_idle(session_cb);
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        session_name = parm_text(valset, "session-name");
        if (session_name && xml_strcmp(session_name, X("default")) != 0) {
            // A saved name connects at once, without prompts or the check for missing parameters,
            // because the profile supplies what the line leaves out. This function still owns the
            // set and frees it after the connect.
            if (find_session_cfg(server_cb, session_name)) {
                res = connect_named_session(valset, server_cb);
                val_free_value(valset);
                return res;
            }
            named_session = true;
        }
    } else {
        // At start-up the engine's set is cloned, so values from the command line or a
        // configuration count as given. A typed connect without parameters begins with an empty
        // set made from the template.
        valset = from_startup && get_connect_valset() ? val_clone(get_connect_valset()) : val_new_value();
        if (!valset) {
            log_error("\nError: malloc failed");
            return ERR_INT_MALLOC_FAILED;
        }
        if (!from_startup) {
            val_init_from_template(valset, input);
        }
    }
    if (!named_session) {
        // When asking for a password is switched off, the missing password is made explicit with a
        // "no-password" leaf. Without it the check for missing parameters below would reject the
        // line.
        if (!get_ask_password() && !from_file && !parm(valset, "password") && !parm(valset, "no-password")) {
            (void)add_no_password_leaf(valset);
        }
        session_cb_t *def = find_session_cb(server_cb, X("default"));
        if (!def) {
            log_debug("\nError: saved 'default' session not found\n");
            val_free_value(valset);
            return ERR_OPERATION_FAILED;
        }
        // A connect without a new name runs on the default session, whichever session the command
        // came from. The switch is made before the check below, so it stays even when that session
        // is already connected.
        set_current_session(server_cb, def);
        session_cb = def;
        if (session_cb_connected(def) || session_cb_get_state(def) == MGR_IO_ST_CONN_START) {
            log_write("\nNote: Already connected\n");
            val_free_value(valset);
            return ERR_OPERATION_FAILED;
        }
        if (def->session_cfg && !def->profile_owned && !find_session_cfg(server_cb, def->session_cfg->name)) {
            def->session_cfg = nullptr;
        }
    }
    bool direct = false;
    normalise(valset, session_cb, &direct);
    // Prompts come only in interactive mode and not when the values were read from a file. At
    // start-up they are left out if nothing is missing: server and user with "tcp" are enough,
    // since direct stands in for a password.
    if (interactive_mode() && !from_file &&
        !(from_startup && parm(valset, "server") && parm(valset, "user") &&
          (parm(valset, "password") || parm(valset, "no-password") || direct))) {
        res = fill_valset(server_cb, session_cb, rpc, valset, get_connect_valset(), TRUE, FALSE, nullptr);
        // A skipped prompt is not an error. Whether a needed value is still absent is decided by
        // the check further down.
        if (res == INFO_OPERATION_SKIPPED) {
            res = NO_ERR;
        }
        if (res != NO_ERR) {
            val_free_value(valset);
            set_idle(session_cb);
            return res == INFO_OPERATION_CANCELED ? ERR_OPERATION_FAILED : res;
        }
    }
    // From here the server record owns the set, so the returns below do not free it. The old set
    // has to be freed first or its pointer would be lost.
    val_free_value(server_cb->connect_valset);
    server_cb->connect_valset = valset;
    // The last check before connecting, and the only one when no prompts were shown. Server and
    // user are required, and also a password or "no-password" unless the transport is "tcp" or
    // "voz-ovu".
    if (!parm(valset, "server") || !parm(valset, "user") ||
        !(parm(valset, "no-password") || parm(valset, "password") || direct)) {
        log_error("\nError: Connect failed due to missing parameter(s)");
        set_idle(session_cb);
        return ERR_MISSING_PARAMETER;
    }
    remember(valset);
    if (named_session) {
        // A name no saved session has: the line's values make one of that name.
        server_cb->connect_valset = nullptr;
        res = connect_named_session(valset, server_cb);
        val_free_value(valset);
        return res;
    }
    // Old session variables go before the attempt, and new ones are set up only after it
    // succeeded. A failed connect therefore leaves the session without those of the earlier
    // connection.
    clean_session_cb_vars(session_cb);
    boolean printed = FALSE;
    res = create_session_ex(server_cb, session_cb, nullptr, -1, &printed);
    session_cb->connect_printed = printed;
    if (res == NO_ERR) {
        reset_session_vars(session_cb);
        return NO_ERR;
    }
    // A cancelled connect was the user's own wish and gets no error text, but the record goes back
    // to idle as after a failure.
    if (res != INFO_OPERATION_CANCELED) {
        log_error("\nError: Connect failed (%s)", status_text(res));
    }
    set_idle(session_cb);
    return res;
}

// Passes FALSE for from_startup, so a typed command without parameters begins with an empty set
// and, in interactive mode, goes through the prompts.
status_t do_connect_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t parm_offset) {
    return do_connect(server_cb, session_cb, rpc, line, parm_offset, FALSE);
}

status_t send_close_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    log_debug("\nSending <close-session> request");
    // The request is looked up in the NETCONF module that belongs to this session, so without that
    // module there is nothing to send and the session stays as it was.
    qmx_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc =
        mod ? obj_find_template_top(mod, qmx_get_modname(mod), X("close-session")) : nullptr;
    if (!rpc) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    val_value_t *content = val_new_value();
    if (!content) {
        log_error("\nError allocating a new RPC request");
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(content, rpc);
    // Both the id and the live session behind it are needed, as the session may have gone while
    // its id was still on the record. The request was not handed on, so it is freed here.
    if (session_cb->mgr_sid == 0 || !mgr_ses_get_scb(session_cb->mgr_sid)) {
        val_free_value(content);
        return ERR_OPERATION_FAILED;
    }
    // Set ahead of the send, so that code run during the send or on a quick reply already sees it.
    // A failed send takes it back; otherwise the record would claim a close that never went out.
    session_cb->close_session_sent = TRUE;
    const status_t res = send_rpc_request_ex(server_cb, session_cb, rpc, content);
    if (res != NO_ERR) {
        session_cb->close_session_sent = FALSE;
        return res;
    }
    // Entered only once the request is out. After a failed send the record keeps its former state
    // and can be used or closed again.
    session_cb_set_state(session_cb, MGR_IO_ST_CONN_CLOSEWAIT);
    return NO_ERR;
}
