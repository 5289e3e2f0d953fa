// Opening a Session from a factory: the slot and shared data, the factory's callbacks, the
// protocol and manager blocks, the session's temporary folder and response file, its place in
// the engine (server context, engine record, session profile), the protocols and the
// transport the factory asks for, the connection and the transport's own set-up (the SSH login
// and the "netconf" channel), the client hello and the wait for the server's.
//
// One deadline bounds the connect, the login and the hello wait: the smaller nonzero of the
// factory's connect time-out and the configured one, else 600 seconds. The API lock is held
// only around the steps on the engine's and the registry's state and around each I/O pass;
// the connect, the login and the wait between passes run without it, so the other sessions'
// passes go on meanwhile. The socket joins the read set once the transport is ready.
//
// Every failure throws StatusFailure; the thrown-away data releases what was built, and what
// the try added to the engine (its record, its profile) goes with it.

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "api-session-tempdir.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "def_reg.h"
#include "log.h"
#include "mgr_hello.h"
#include "mgr_io.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "qmxmod_temp.h"
#include "qrn_io.h"
#include "quarn_http.h"
#include "server_cb.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "val.h"
#include "xml_util.h"

namespace tesk {

void attach_session_tempdir(Session::rawdata_t &data, qmxmod_temp_progcb_t *prog) {
    if (prog == nullptr) {
        throw StatusFailure("progCb must be non-NULL if system is initialized", ERR_INT_NULL_PTR);
    }
    status_t res = NO_ERR;
    qmxmod_temp_sescb_t *sescb = qmxmod_new_session_tempdir(prog, data.slot, &res);
    if (sescb == nullptr && res == ERR_ENTRY_EXISTS) {
        qmxmod_free_session_tempdir(prog, data.slot);
        sescb = qmxmod_new_session_tempdir(prog, data.slot, &res);
    }
    if (sescb == nullptr) {
        throw StatusFailure(res);
    }
    data.mscb->tempdir = prog;
    data.mscb->tempfile = sescb;
}

namespace {

constexpr uint16_t NETCONF_SSH_PORT = 830;
constexpr uint16_t NETCONF_TLS_PORT = 6513;
constexpr uint16_t HTTPS_PORT = 443;
constexpr uint16_t HTTP_PORT = 80;
constexpr int32_t NO_CALLHOME_FD = -2;
constexpr uint64_t DEFAULT_CONNECT_SECONDS = 600;
constexpr uint32_t PROGRAM_MODE_NO_TIMEOUT = 2;
constexpr uint32_t PROGRAM_MODE_SERVER = 3;
constexpr const char *RESPONSE_FILE = "api-responsefile";
// Room for the host entry's addresses and names of one IPv4 lookup.
constexpr size_t HOSTENT_BUFFLEN = 8192;
// The longest a hello wait sleeps on the record's state before it looks at shutdown and break
// requests again.
constexpr uint64_t STATE_RECHECK_MS = 100;

// The SSH key files the login is offered: none when both are empty, the default pair when
// the password is null too.
struct key_files_t {
    std::string pub;
    std::string priv;
};

key_files_t choose_key_files(const SessionFactory &factory) {
    key_files_t keys{factory.mPublicKeyFile.string(), factory.mPrivateKeyFile.string()};
    if (factory.mPassword.isNull() && keys.pub.empty() && keys.priv.empty()) {
        keys.pub = "$HOME/.ssh/id_rsa.pub";
        keys.priv = "$HOME/.ssh/id_rsa";
    }
    return keys;
}

// Whether the login passes over a missing key file: the factory's explicit choice, else
// whether its key files are the default ones.
bool tolerate_missing_key(const SessionFactory &factory) {
    return factory.mPublicKeyExplicit ? factory.mPublicKeyValue : factory.mPublicKeyDefault;
}

// What the protocol choice settles: the transport (an SSH session asking for an HTTP
// protocol changes it), the protocol the connectors are told, and whether the session takes
// the HTTP path.
struct route_t {
    ses_transport_t transport;
    ses_protocol_t hint;
    bool http;
};

// Requests the protocols that the connect parameters' "protocols" leaf-list names, both
// NETCONF versions the library enables when it names none.
void request_from_parameters(ses_scb_t *scb, const val_value_t *params) {
    static constexpr struct {
        const char *name;
        ses_protocol_t protocol;
    } names[] = {{"netconf1.0", QMX_PROTO_NETCONF10},
                 {"netconf1.1", QMX_PROTO_NETCONF11},
                 {"yang-api", QMX_PROTO_YANGAPI},
                 {"restconf", QMX_PROTO_RESTCONF}};
    const xmlChar *leaf = to_xml("protocols");
    const val_value_t *entry = val_find_child(params, nullptr, leaf);
    if (entry == nullptr) {
        for (ses_protocol_t p : {QMX_PROTO_NETCONF10, QMX_PROTO_NETCONF11}) {
            if (qmx_protocol_enabled(p)) {
                ses_set_protocols_requested(scb, p);
            }
        }
        return;
    }
    for (; entry != nullptr; entry = val_find_next_child(params, nullptr, leaf, entry)) {
        for (const auto &n : names) {
            if (entry->v.str != nullptr && std::strcmp(to_char(entry->v.str), n.name) == 0) {
                ses_set_protocols_requested(scb, n.protocol);
            }
        }
    }
}

// Requests each protocol the bits name; without bits, those of the parameters. 274 when
// neither is given.
status_t request_protocols(ses_scb_t *scb, const SessionFactory &factory) {
    if (factory.mProtocols != 0) {
        for (ses_protocol_t p :
             {QMX_PROTO_NETCONF10, QMX_PROTO_NETCONF11, QMX_PROTO_YANGAPI, QMX_PROTO_RESTCONF}) {
            if (qmx_val_protocol_enabled(p, factory.mProtocols)) {
                ses_set_protocols_requested(scb, p);
            }
        }
        return NO_ERR;
    }
    if (factory.mConnectParameters == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    request_from_parameters(scb, factory.mConnectParameters);
    return NO_ERR;
}

// The route of the SSH transport (and of every transport without a rule of its own): an
// HTTP protocol moves the session to the HTTP path, YANG-API first.
status_t route_default(ses_scb_t *scb, const SessionFactory &factory, route_t *route) {
    const status_t res = request_protocols(scb, factory);
    if (res != NO_ERR) {
        return res;
    }
    const bool ssh = route->transport == SES_TRANSPORT_SSH;
    if (ses_protocol_requested(scb, QMX_PROTO_YANGAPI)) {
        *route = {ssh ? SES_TRANSPORT_HTTP : route->transport, QMX_PROTO_RESTCONF, true};
    } else if (ses_protocol_requested(scb, QMX_PROTO_RESTCONF)) {
        *route = {ssh ? SES_TRANSPORT_RESTCONF_TLS : route->transport, QMX_PROTO_RESTCONF, ssh};
    } else if (factory.mProtocols != 0) {
        route->hint = ses_protocol_requested(scb, QMX_PROTO_NETCONF11)   ? QMX_PROTO_NETCONF11
                      : ses_protocol_requested(scb, QMX_PROTO_NETCONF10) ? QMX_PROTO_NETCONF10
                                                                         : QMX_PROTO_NONE;
    }
    return NO_ERR;
}

// restconf-tls: an HTTP protocol the bits or the parameters name, else 274; with neither, the
// NETCONF path over TLS.
status_t route_restconf_tls(ses_scb_t *scb, const SessionFactory &factory, route_t *route) {
    if (factory.mProtocols == 0 && factory.mConnectParameters == nullptr) {
        return NO_ERR;
    }
    if (factory.mProtocols != 0) {
        if (qmx_val_protocol_enabled(QMX_PROTO_YANGAPI, factory.mProtocols)) {
            ses_set_protocols_requested(scb, QMX_PROTO_YANGAPI);
        } else if (qmx_val_protocol_enabled(QMX_PROTO_RESTCONF, factory.mProtocols)) {
            ses_set_protocols_requested(scb, QMX_PROTO_RESTCONF);
        } else {
            return ERR_OPERATION_FAILED;
        }
    } else {
        request_from_parameters(scb, factory.mConnectParameters);
        if (!ses_protocol_requested(scb, QMX_PROTO_YANGAPI) &&
            !ses_protocol_requested(scb, QMX_PROTO_RESTCONF)) {
            return ERR_OPERATION_FAILED;
        }
    }
    *route = {SES_TRANSPORT_RESTCONF_TLS, QMX_PROTO_RESTCONF, true};
    return NO_ERR;
}

// netconf-tls: the NETCONF versions the bits (or else the parameters) name; the connector is
// told 1.0 when it is asked for.
status_t route_netconf_tls(ses_scb_t *scb, const SessionFactory &factory, route_t *route) {
    if (factory.mProtocols != 0) {
        for (ses_protocol_t p : {QMX_PROTO_NETCONF11, QMX_PROTO_NETCONF10}) {
            if (qmx_val_protocol_enabled(p, factory.mProtocols)) {
                ses_set_protocols_requested(scb, p);
            }
        }
        route->hint = ses_protocol_requested(scb, QMX_PROTO_NETCONF10) ? QMX_PROTO_NETCONF10 : QMX_PROTO_NONE;
    } else if (factory.mConnectParameters != nullptr) {
        request_from_parameters(scb, factory.mConnectParameters);
        route->hint = ses_protocol_requested(scb, QMX_PROTO_NETCONF10)   ? QMX_PROTO_NETCONF10
                      : ses_protocol_requested(scb, QMX_PROTO_NETCONF11) ? QMX_PROTO_NETCONF11
                                                                         : QMX_PROTO_NONE;
    }
    return NO_ERR;
}

// The protocols to request and the route, by transport.
status_t choose_route(ses_scb_t *scb, const SessionFactory &factory, route_t *route) {
    *route = {static_cast<ses_transport_t>(factory.mTransport), QMX_PROTO_NONE, false};
    switch (route->transport) {
        case SES_TRANSPORT_TCP:
            ses_set_protocols_requested(scb, QMX_PROTO_NETCONF10);
            if (factory.mDirectMode) {
                ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
                route->hint = QMX_PROTO_NETCONF11;
            }
            return NO_ERR;
        case SES_TRANSPORT_VOZ_OVU:
            ses_set_protocols_requested(scb, QMX_PROTO_NETCONF10);
            ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
            route->hint = QMX_PROTO_NETCONF11;
            return NO_ERR;
        case SES_TRANSPORT_HTTP:
            if (qmx_val_protocol_enabled(QMX_PROTO_YANGAPI, factory.mProtocols)) {
                ses_set_protocols_requested(scb, QMX_PROTO_YANGAPI);
            }
            ses_set_protocols_requested(scb, QMX_PROTO_RESTCONF);
            *route = {SES_TRANSPORT_HTTP, QMX_PROTO_RESTCONF, true};
            return NO_ERR;
        case SES_TRANSPORT_RESTCONF_TLS:
            return route_restconf_tls(scb, factory, route);
        case SES_TRANSPORT_TLS:
            return route_netconf_tls(scb, factory, route);
        default:
            return route_default(scb, factory, route);
    }
}

// The transports whose read and write functions are the TLS pair: TLS, and HTTP over TLS or a
// plain connection.
bool tls_route(const route_t &route) {
    return route.http || route.transport == SES_TRANSPORT_TLS ||
           route.transport == SES_TRANSPORT_RESTCONF_TLS;
}

// The internal session: slot 0, a block for internal output, no manager block.
std::shared_ptr<Session::rawdata_t> open_internal() {
    if (Session::lookup(kInternalSlot).data()) {
        throw StatusFailure(ERR_INT_WRONG_INIT_SEQUENCE);
    }
    auto data = std::make_shared<Session::rawdata_t>(kInternalSlot, false);
    data->internal = true;
    data->scb = ses_new_internal_scb();
    if (data->scb == nullptr) {
        throw StatusFailure(ERR_INT_WRONG_INIT_SEQUENCE);
    }
    Session::_register(data, false);
    return data;
}

xmlChar *copy_text(const xstring &text) {
    if (text.isNull()) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(to_xml(text.c_str()));
    if (copy == nullptr) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    return copy;
}

// The protocol block with its first output buffer, the manager block, the peer and user.
// Under the API lock (the buffer pool is process-wide).
void build_blocks(Session::rawdata_t &data, const SessionFactory &factory, bool callhome) {
    data.scb = ses_new_scb();
    if (data.scb == nullptr) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    data.mscb = mgr_new_scb();
    if (data.mscb == nullptr) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    ses_scb_t *scb = data.scb;
    scb->mgrcb = data.mscb;
    const status_t res = ses_msg_new_buff(scb, TRUE, &scb->outbuff);
    if (res != NO_ERR) {
        throw StatusFailure("in Session constructor, no output buffers available", res);
    }
    scb->peeraddr = copy_text(factory.mTarget);
    scb->callhome = callhome ? TRUE : FALSE;
    scb->type = SES_TYP_NORMAL;
    scb->transport = static_cast<ses_transport_t>(factory.mTransport);
    scb->state = SES_ST_INIT;
    scb->mode = SES_MODE_XML;
    data.managerState = true;
}

// The session's temporary folder (an entry left from an earlier session of the slot is
// replaced once) and, unless the engine owns the session, its response file: new, 0600, never
// through a link, since replies hold device configuration.
void attach_tempdir(Session::rawdata_t &data, const SessionFactory &factory) {
    const server_cb_t *fallback = get_default_server_cb();
    qmxmod_temp_progcb_t *prog = factory.mTempDirRecord ? factory.mTempDirRecord
                                 : fallback             ? fallback->program_tempdir
                                                        : nullptr;
    attach_session_tempdir(data, prog);
    qmxmod_temp_sescb_t *sescb = data.mscb->tempfile;
    status_t res = NO_ERR;
    if (factory.mEngineOwned) {
        return;
    }
    const qmxmod_temp_filcb_t *filcb = qmxmod_new_session_tempfile(sescb, to_xml(RESPONSE_FILE), &res);
    if (filcb == nullptr || res != NO_ERR) {
        throw StatusFailure("failed to create responsefile structure",
                            res != NO_ERR ? res : ERR_INT_NULL_PTR);
    }
    const int fd =
        ::open(to_char(filcb->source), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    data.responseFile = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (data.responseFile == nullptr) {
        const status_t err = status_from_errno();
        if (fd >= 0) {
            ::close(fd);
        }
        throw StatusFailure("failed to open responsefile", err);
    }
}

// What attaching the session to the engine made, so that a failed try can take it back.
struct attach_t {
    server_cb_t *server = nullptr;
    session_cb_t *record = nullptr;
    session_cfg_t *savedProfile = nullptr;  // appended to the context's saved-session list
    bool placedFactoryRecord = false;       // the factory's record, placed by this try
};

// The server context: the factory's, else a new one named by the session.
server_cb_t *attach_server(Session::rawdata_t &data, const SessionFactory &factory) {
    data.ownsServerContext = factory.mServerContext.isNull();
    data.serverToken =
        data.ownsServerContext ? new_server_cb(to_xml(data.name.c_str()), FALSE) : factory.mServerContext;
    if (data.serverToken.isNull()) {
        throw StatusFailure("failed to create server_cb", ERR_INVALID_VALUE);
    }
    server_cb_t *server = find_server_cb(data.serverToken, FALSE);
    if (server == nullptr) {
        throw StatusFailure("serrver_cb is NULL", ERR_INT_NULL_PTR);
    }
    return server;
}

const xmlChar *text_or_null(const xstring &text) {
    return text.isNull() || text.empty() ? nullptr : to_xml(text.c_str());
}

const xmlChar *path_or_null(const std::string &path) {
    return path.empty() ? nullptr : to_xml(path.c_str());
}

// The record's profile, built from the factory's values when it has none: the record's own
// in a context in zazov_mode, else the context's saved-session list's.
void attach_profile(const Session::rawdata_t &data, const SessionFactory &factory, const key_files_t &keys,
                    attach_t &attach) {
    session_cb_t *record = attach.record;
    if (record->session_cfg != nullptr) {
        return;
    }
    record->profile_owned = FALSE;
    const std::string cert = factory.mSslCertificateFile.string();
    const std::string key = factory.mSslKeyFile.string();
    const std::string trust = factory.mSslTrustStoreFile.string();
    status_t res = NO_ERR;
    session_cfg_t *cfg = make_session_cfg(
        to_xml(data.name.c_str()), text_or_null(factory.mTarget), text_or_null(factory.mUsername),
        factory.mPassword.isNull() ? nullptr : to_xml(factory.mPassword.c_str()), path_or_null(keys.pub),
        path_or_null(keys.priv), factory.mFallbackOkay ? TRUE : FALSE, path_or_null(cert), path_or_null(key),
        path_or_null(trust), factory.mPort, factory.mProtocols, nullptr, &res);
    if (cfg == nullptr || res != NO_ERR) {
        throw StatusFailure("failed to create session_cfg_t", res != NO_ERR ? res : ERR_INT_MALLOC_FAILED);
    }
    record->session_cfg = cfg;
    if (attach.server->zazov_mode) {
        record->profile_owned = TRUE;
        log_debug("\nSetting session_cfg '%p'", static_cast<void *>(cfg));
    } else {
        add_session_cfg(attach.server, cfg);
        attach.savedProfile = cfg;
    }
}

// The engine's side: server context, engine record, profile, the record's place in the
// context's session list, hello-wait under the session id. Under the API lock.
void attach_engine(Session::rawdata_t &data, const SessionFactory &factory, const key_files_t &keys,
                   attach_t &attach) {
    data.mscb->target = copy_text(factory.mTarget);
    data.mscb->getvar_fn = factory.mXpathGetVarFn;
    if (!factory.mUsername.isNull()) {
        data.scb->username = copy_text(factory.mUsername);
    }
    attach.server = attach_server(data, factory);
    session_cb_t *record = factory.mSessionRecord;
    if (record == nullptr) {
        record = new_session_cb(attach.server, nullptr);
        if (record == nullptr) {
            throw StatusFailure("failed to create session_cb", ERR_INT_MALLOC_FAILED);
        }
        data.ownRecord = record;
        log_debug4("\nSession: new session_cb %p for mscb %p", static_cast<void *>(record),
                   static_cast<void *>(data.mscb));
    }
    attach.record = record;
    data.mscb->engine_scb = record;
    attach_profile(data, factory, keys, attach);
    if (record->session_cfg != nullptr) {
        attach.placedFactoryRecord = record != data.ownRecord && !dlq_onQueue(&record->qhdr);
        session_cb_place(attach.server, record);
    }
    record->state = MGR_IO_ST_CONN_START;
    record->mgr_sid = data.slot;
}

// Takes back what a failed try added to the engine: the profile it saved, the factory record's
// place; its own record goes with the data. Under the API lock.
void detach_engine(Session::rawdata_t &data, attach_t &attach) {
    if (attach.record == nullptr) {
        return;
    }
    if (attach.savedProfile != nullptr) {
        if (attach.record->session_cfg == attach.savedProfile) {
            attach.record->session_cfg = nullptr;
        }
        free_session_cfg(attach.savedProfile);
        attach.savedProfile = nullptr;
    }
    if (attach.record != data.ownRecord) {
        if (attach.placedFactoryRecord && dlq_onQueue(&attach.record->qhdr)) {
            dlq_remove(&attach.record->qhdr);
        }
        attach.record->state = MGR_IO_ST_IDLE;
    }
}

// The connect time-out configured for the record, in seconds; 0 for none.
uint64_t configured_timeout(const server_cb_t *server, const session_cb_t *record) {
    if (server->program_mode == PROGRAM_MODE_NO_TIMEOUT) {
        return 0;
    }
    const uint32_t seconds =
        record->session_cfg ? record->session_cfg->timeout : record->session_vars.timeout;
    if (seconds != 0) {
        log_debug3("\nGot timeout_val: %u seconds", seconds);
    }
    return seconds;
}

uint64_t steady_now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The one deadline of connect, login and hello, on the steady clock in milliseconds: the
// smaller nonzero of the factory's and the configured time-out, else 600 seconds.
uint64_t session_deadline_ms(const SessionFactory &factory, uint64_t configuredSeconds) {
    const auto given = std::chrono::duration_cast<std::chrono::milliseconds>(factory.mConnectTimeout).count();
    uint64_t ms = given > 0 ? static_cast<uint64_t>(given) : 0;
    const uint64_t configured = configuredSeconds * 1000;
    if (configured != 0 && (ms == 0 || configured < ms)) {
        ms = configured;
    }
    return steady_now_ms() + (ms != 0 ? ms : DEFAULT_CONNECT_SECONDS * 1000);
}

const char *protocol_name(ses_protocol_t hint) {
    switch (hint) {
        case QMX_PROTO_NETCONF10:
            return "NETCONF 1.0";
        case QMX_PROTO_NETCONF11:
            return "NETCONF 1.1";
        case QMX_PROTO_YANGAPI:
            return "YANG-API";
        case QMX_PROTO_RESTCONF:
            return "RESTCONF";
        default:
            return "none";
    }
}

// The local-server link in direct mode: a Call Home descriptor as it is, else the connector the
// program mode selects for voz-ovu, the environment's for every other transport.
status_t connect_direct(const Session &session, const SessionFactory &factory, ses_transport_t transport,
                        int32_t callhomeFd) {
    if (callhomeFd >= 0) {
        const api_lock_t lock = api_lock();
        session.data()->scb->fd = callhomeFd;
        Session::setNonBlocking(callhomeFd);
        return NO_ERR;
    }
    if (transport != SES_TRANSPORT_VOZ_OVU) {
        return session._localConnect(callhomeFd);
    }
    const server_cb_t *fallback = get_default_server_cb();
    const uint32_t mode = fallback ? fallback->program_mode : 0;
    return mode == PROGRAM_MODE_SERVER       ? session._localConnectQmx(callhomeFd, factory.mPort)
           : mode == PROGRAM_MODE_NO_TIMEOUT ? session._localConnect(callhomeFd)
                                             : session._localConnectUser(callhomeFd);
}

// TCP to the resolved target, over IPv4 or IPv6.
status_t connect_tcp(const Session &session, const char *target, uint16_t port, int32_t callhomeFd) {
    ses_scb_t *scb = session.data()->scb;
    int32_t family = 0;
    if (Session::resolveAddressFamily(target, &family) != NO_ERR) {
        return ERR_UNKNOWN_HOST;
    }
    if (family == AF_INET6) {
        scb->ipv6 = TRUE;
        return session._tcp6Connect(target, port, callhomeFd);
    }
    if (family != AF_INET) {
        return ERR_UNKNOWN_HOST;
    }
    scb->ipv6 = FALSE;
    hostent entry{};
    hostent *found = nullptr;
    char buffer[HOSTENT_BUFFLEN];
    int herr = 0;
    if (gethostbyname_r(target, &entry, buffer, sizeof(buffer), &found, &herr) != 0 || found == nullptr) {
        return ERR_UNKNOWN_HOST;
    }
    return session._tcpConnect(found, port, callhomeFd);
}

// The port rule and the connection, without the API lock (the connectors take it for what they
// touch of the shared state).
status_t connect_transport(const Session &session, const SessionFactory &factory, const route_t &route,
                           int32_t callhomeFd) {
    ses_scb_t *scb = session.data()->scb;
    const char *target = factory.mTarget.isNull() ? "" : factory.mTarget.c_str();
    const char *user = factory.mUsername.isNull() ? "" : factory.mUsername.c_str();
    // TLS routes are named "TLS", SSH "SSH", every other transport by its own name.
    const bool tlsName =
        route.transport == SES_TRANSPORT_RESTCONF_TLS || route.transport == SES_TRANSPORT_TLS;
    const char *tname = route.transport == SES_TRANSPORT_SSH ? "SSH"
                        : tlsName                            ? "TLS"
                                  : to_char(ses_get_transport_name(route.transport));
    uint16_t port = factory.mPort;
    if (route.http) {
        if (callhomeFd >= 0) {
            return ERR_OPERATION_NOT_SUPPORTED;
        }
        if (port == 0 || port == NETCONF_SSH_PORT) {
            port = route.transport == SES_TRANSPORT_RESTCONF_TLS ? HTTPS_PORT : HTTP_PORT;
        }
        scb->peerport = port;
        log_debug("\nStarting %s session for %s on %s over %s on port %u", protocol_name(route.hint), user,
                  target, tname, port);
    } else {
        if (route.transport == SES_TRANSPORT_TLS && (port == 0 || port == NETCONF_TLS_PORT)) {
            port = NETCONF_TLS_PORT;
        }
        // Port 0 shows the NETCONF port; the TCP connector tries 830, then 22.
        scb->peerport = port != 0 ? port : NETCONF_SSH_PORT;
        if (callhomeFd >= 0) {
            log_debug("\nStarting NETCONF callhome session for %s on %s over %s on FD %d", user, target,
                      tname, callhomeFd);
        } else {
            log_debug("\nStarting NETCONF session for %s on %s over %s on port %u", user, target, tname,
                      scb->peerport);
        }
    }
    if (factory.mDirectMode) {
        return connect_direct(session, factory, route.transport, callhomeFd);
    }
    if (tls_route(route)) {
        const std::string cert = factory.mSslCertificateFile.string();
        const std::string key = factory.mSslKeyFile.string();
        const std::string trust = factory.mSslTrustStoreFile.string();
        return session._tlsConnect(target, port, route.transport, route.hint, factory.mFallbackOkay,
                                   cert.empty() ? nullptr : cert.c_str(), key.empty() ? nullptr : key.c_str(),
                                   trust.empty() ? nullptr : trust.c_str(), callhomeFd);
    }
    return connect_tcp(session, target, port, callhomeFd);
}

// The session id, the descriptor's registration and the transport's own set-up: the SSH
// login and channel, or the greeting of the TCP transports. The login runs without the API
// lock.
status_t finish_transport(const Session &session, const SessionFactory &factory, const key_files_t &keys) {
    Session::rawdata_t &data = *session.data();
    ses_scb_t *scb = data.scb;
    const char *user = factory.mUsername.isNull() ? nullptr : factory.mUsername.c_str();
    status_t res = NO_ERR;
    {
        const api_lock_t lock = api_lock();
        scb->sid = data.slot;
        scb->inready.sid = data.slot;
        scb->outready.sid = data.slot;
        res = def_reg_add_scb(static_cast<uint32_t>(scb->fd), scb);
    }
    if (res == NO_ERR && scb->transport == SES_TRANSPORT_SSH) {
        if (user == nullptr) {
            return ERR_OPERATION_FAILED;
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(factory.mConnectTimeout).count();
        res = session._sshConnect(user, factory.mPassword.isNull() ? nullptr : factory.mPassword.c_str(),
                                  keys.pub.empty() ? nullptr : keys.pub.c_str(),
                                  keys.priv.empty() ? nullptr : keys.priv.c_str(),
                                  tolerate_missing_key(factory), static_cast<uint32_t>(seconds));
    } else if (res == NO_ERR && !factory.mDirectMode) {
        if (scb->transport == SES_TRANSPORT_TCP) {
            // No user name is told to the server as such ("none"), never as an empty name.
            session._tcpHeaderLine(user);
        } else if (scb->transport == SES_TRANSPORT_VOZ_OVU) {
            session._teskworksTcpSetup(user, factory.mPort);
        }
    }
    log_debug2("\napi-session: new session for %s@%s, slot %u, fd: %d", user != nullptr ? user : "",
               factory.mTarget.isNull() ? "" : factory.mTarget.c_str(), data.slot, scb->fd);
    return res;
}

// The transport is ready: the socket joins the read set, and the protocol starts: the client
// hello for NETCONF, the entry point for RESTCONF. Under the API lock.
status_t start_protocol(Session::rawdata_t &data, const route_t &route, session_cb_t *record) {
    ses_scb_t *scb = data.scb;
    data.mscb->read_set_deferred = FALSE;
    status_t res = mgr_io_add_socket(scb->fd);
    if (res != NO_ERR) {
        return res;
    }
    if (!route.http) {
        qmx_set_temp_modQ(&data.mscb->temp_modQ);
        scb->state = SES_ST_HELLO_WAIT;
        return mgr_hello_send(scb);
    }
    if (ses_protocol_requested(scb, QMX_PROTO_RESTCONF) && !ses_protocol_requested(scb, QMX_PROTO_YANGAPI)) {
        // A configured entry point wins; else the server's host-meta names its root.
        qmx_set_temp_modQ(&data.mscb->temp_modQ);
        scb->state = SES_ST_XRD_WAIT;
        res = record->entry_point != nullptr ? ses_set_entry_point(scb, record->entry_point)
                                             : send_host_meta_get(record, scb, record->session_vars.timeout);
        return res;
    }
    qmx_set_temp_modQ(&data.mscb->temp_modQ);
    scb->state = SES_ST_HELLO_WAIT;
    return NO_ERR;
}

// The record's manager I/O state, read under the API lock.
mgr_io_state_t record_state(const session_cb_t *record) {
    const api_lock_t lock = api_lock();
    return record->state;
}

void mark_closed(Session::rawdata_t &data) {
    log_debug4("\nend loop: session close state");
    const api_lock_t lock = api_lock();
    data.closed = true;
}

// The count of the record's state changes, read before its state so that a change after the
// read is seen by the wait (await_state_change).
uint64_t state_changes(Session::rawdata_t &data) {
    const std::lock_guard<std::mutex> hold(data.stateMutex);
    return data.stateChanges;
}

// Waits until the record's state changed since seen, at most until the deadline and never
// longer than the recheck time, so that a shutdown or a break request is still seen.
void await_state_change(Session::rawdata_t &data, uint64_t seen, uint64_t deadlineMs) {
    const uint64_t now = steady_now_ms();
    const uint64_t wait = std::min<uint64_t>(deadlineMs > now ? deadlineMs - now + 1 : 1, STATE_RECHECK_MS);
    std::unique_lock<std::mutex> hold(data.stateMutex);
    data.stateCondition.wait_for(hold, std::chrono::milliseconds(wait),
                                 [&] { return data.stateChanges != seen; });
}

// Waits until the hello exchange ended, failed or ran out of the deadline. With the I/O thread
// running (and this thread another one), its passes step the record, and the wait is woken by
// the record's state change: a pass run here as well would pause on the same sockets the I/O
// thread has already read, up to its longest wait. Otherwise each pass here takes the API lock
// for itself only.
void wait_for_hello(Session::rawdata_t &data, session_cb_t *record, bool appMark, uint64_t deadlineMs) {
    log_debug4("\napi-session: Start wait for hello loop");
    bool hello_done = false;
    for (;;) {
        const uint64_t seen = state_changes(data);
        if (mgr_shutdown_requested()) {
            log_debug4("\nend loop: shutdown requested");
            if (appMark) {
                throw StatusFailure("shutdown requested", ERR_PROGRAM_IS_SHUTTING_DOWN);
            }
            return;
        }
        if (mgr_break_requested()) {
            log_debug4("\nend loop: break requested");
            {
                const api_lock_t lock = api_lock();
                record->state = MGR_IO_ST_CONN_SHUT;
            }
            mark_closed(data);
            return;
        }
        switch (record_state(record)) {
            case MGR_IO_ST_IDLE:
                if (appMark) {
                    log_debug4("\nend loop: start session failed");
                    throw StatusFailure("session closed", ERR_SESSION_DROPPED);
                }
                return;
            case MGR_IO_ST_CONN_IDLE:
                return;
            case MGR_IO_ST_CONN_RPYWAIT:
                // The hello is done; the engine's own requests that follow it (the modules'
                // autoload) end by their replies or their own time-outs, not by the connect's.
                hello_done = true;
                break;
            case MGR_IO_ST_CONN_SHUT:
            case MGR_IO_ST_SHUT:
                mark_closed(data);
                return;
            default:
                break;
        }
        if (YangAPI::ioThreadRunning() && !YangAPI::onIoThread()) {
            await_state_change(data, seen, hello_done ? steady_now_ms() + STATE_RECHECK_MS : deadlineMs);
        } else if (!yangapi_io_pass(TRUE)) {
            mark_closed(data);
            return;
        }
        if (!hello_done && steady_now_ms() > deadlineMs) {
            log_debug4("\nend loop: timeout");
            throw StatusFailure("timeout during connection", ERR_TIMEOUT_OCCURRED);
        }
    }
}

// The rest of the constructor (blocks, engine, connect, login, hello) on a Session that has
// its slot, its registry entries and its callbacks.
void open_session(const Session &session, const SessionFactory &factory, const key_files_t &keys,
                  attach_t &attach) {
    Session::rawdata_t &data = *session.data();
    const int32_t callhomeFd = factory.mCallhomeFd;
    route_t route{};
    uint64_t deadline = 0;
    {
        const api_lock_t lock = api_lock();
        build_blocks(data, factory, callhomeFd >= 0);
        attach_tempdir(data, factory);
        attach_engine(data, factory, keys, attach);
        ses_scb_t *scb = data.scb;
        const status_t res = choose_route(scb, factory, &route);
        if (res != NO_ERR) {
            throw StatusFailure(res);
        }
        scb->transport = route.transport;
        scb->msg_encoding = static_cast<qmx_msg_encoding_t>(factory.mEncoding != 0 ? factory.mEncoding : 1);
        if (tls_route(route)) {
            scb->rdfn = &Session::tlsRead;
            scb->wrfn = &Session::tlsWrite;
            scb->direct_send = TRUE;
        } else if (route.transport == SES_TRANSPORT_SSH) {
            scb->rdfn = &Session::sshRead;
            scb->wrfn = &Session::sshWrite;
        }
        data.refusal.clear();
        deadline = session_deadline_ms(factory, configured_timeout(attach.server, attach.record));
        data.mscb->connect_deadline_ms = deadline;
        data.mscb->read_set_deferred = TRUE;
        // Verification is off only for the device whose factory asked for it.
        data.mscb->tls_insecure_ok = factory.mInsecureOk ? TRUE : FALSE;
    }
    status_t res = connect_transport(session, factory, route, callhomeFd);
    if (res == NO_ERR) {
        res = finish_transport(session, factory, keys);
    }
    std::string refusal;
    {
        const api_lock_t lock = api_lock();
        data.mscb->connect_deadline_ms = 0;
        if (res == NO_ERR) {
            res = start_protocol(data, route, attach.record);
        }
        refusal = data.refusal;
    }
    if (res != NO_ERR) {
        // What the server refused, when that was the cause, is the caller's to see as well.
        throw refusal.empty() ? StatusFailure(res) : StatusFailure(refusal, res);
    }
    wait_for_hello(data, attach.record, attach.server->zazov_mode, deadline);
    log_debug4("\napi-session: Finished wait for hello loop");
    if (!session.isValid()) {
        throw StatusFailure("failed to initialize connection", ERR_OPERATION_FAILED);
    }
    // The engine's connect hands out only the id and blocks: the registry keeps the Session
    // until the engine deletes it (mgr_ses_delete_session).
    if (factory.mEngineOwned) {
        Session::_registerOwned(session.data());
    }
}

}  // namespace

Session::Session(const SessionFactory &factory) {
    _ensureBridges();
    if (YangAPI::instanceOrNull() == nullptr) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    if (factory.mInternal) {
        data_ = open_internal();
        return;
    }
    const key_files_t keys = choose_key_files(factory);
    const int32_t callhomeFd = factory.mCallhomeFd;
    if (callhomeFd < 0 && callhomeFd != NO_CALLHOME_FD) {
        throw StatusFailure("in Session constructor, invalid callhome_fd", ERR_INVALID_VALUE);
    }
    if (factory.mTransport == SES_TRANSPORT_COAP) {
        log_error("\nError: CoAP transport not enabled; Rebuild WITH_COAP=1");
        throw StatusFailure("in Session constructor, CoAP transport disabled", ERR_OPERATION_NOT_SUPPORTED);
    }
    if (keys.pub.empty() != keys.priv.empty()) {
        log_error("\nError: public or private key missing");
        throw StatusFailure("in Session constructor, public or private key file missing", ERR_INVALID_VALUE);
    }
    const uint32_t slot = _allocateSlot();
    data_ = std::make_shared<rawdata_t>(slot, false);
    _register(data_, true);
    _registerFactoryCallbacks(factory);
    attach_t attach;
    try {
        open_session(*this, factory, keys, attach);
    } catch (...) {
        const api_lock_t lock = api_lock();
        detach_engine(*data_, attach);
        throw;
    }
}

}  // namespace tesk
