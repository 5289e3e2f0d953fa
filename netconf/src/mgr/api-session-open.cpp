// Opening a Session from a factory: the slot and shared data, the factory's callbacks, the
// protocol and manager blocks, a least engine record in hello-wait, the protocols and the
// transport the factory asks for, the connection and the transport's own set-up (the SSH
// login and the "netconf" channel). The session is then ready for its hello exchange, which
// the caller drives.
//
// The whole constructor runs under the API lock; every failure throws StatusFailure and the
// thrown-away data releases what was built.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "api-session.h"
#include "def_reg.h"
#include "log.h"
#include "mgr_io.h"
#include "qmx_settings.h"
#include "qrn_yangapi.h"
#include "ses_msg.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace tesk {

namespace {

constexpr uint16_t NETCONF_SSH_PORT = 830;
constexpr int32_t NO_CALLHOME_FD = -2;
constexpr int64_t DEFAULT_CONNECT_MS = 600 * 1000;
// Room for the host entry's addresses and names of one IPv4 lookup.
constexpr size_t HOSTENT_BUFFLEN = 8192;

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
        default:
            return route_default(scb, factory, route);
    }
}

// The transports that run over TLS (or a plain HTTP connection) and their read and write
// functions are not part of this unit's road: such a session is refused before connecting.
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

// The protocol block with its first output buffer, the manager block, the peer and user.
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
    if (!factory.mTarget.isNull()) {
        scb->peeraddr = xml_strdup(to_xml(factory.mTarget.c_str()));
        if (scb->peeraddr == nullptr) {
            throw StatusFailure(ERR_INT_MALLOC_FAILED);
        }
    }
    if (!factory.mUsername.isNull()) {
        scb->username = xml_strdup(to_xml(factory.mUsername.c_str()));
        if (scb->username == nullptr) {
            throw StatusFailure(ERR_INT_MALLOC_FAILED);
        }
    }
    data.mscb->getvar_fn = factory.mXpathGetVarFn;
    scb->callhome = callhome ? TRUE : FALSE;
    scb->type = SES_TYP_NORMAL;
    scb->transport = static_cast<ses_transport_t>(factory.mTransport);
    scb->state = SES_ST_INIT;
    scb->mode = SES_MODE_XML;
    data.managerState = true;
}

// The least engine record, owned by the data: in hello-wait under the session's slot.
void attach_engine_record(Session::rawdata_t &data) {
    session_cb_t *record = new_session_cb(nullptr, nullptr);
    if (record == nullptr) {
        throw StatusFailure("failed to create session_cb", ERR_INT_MALLOC_FAILED);
    }
    data.ownRecord = record;
    log_debug4("\nSession: new session_cb %p for mscb %p", static_cast<void *>(record),
               static_cast<void *>(data.mscb));
    data.mscb->engine_scb = record;
    record->state = MGR_IO_ST_CONN_START;
    record->mgr_sid = data.slot;
}

// The peer port and the connection: an adopted Call Home descriptor, the local-server link
// in direct mode, else TCP to the resolved target.
status_t connect_transport(const Session &session, const SessionFactory &factory, ses_transport_t transport,
                           int32_t callhomeFd) {
    ses_scb_t *scb = session.data()->scb;
    const char *target = factory.mTarget.isNull() ? "" : factory.mTarget.c_str();
    const char *user = factory.mUsername.isNull() ? "" : factory.mUsername.c_str();
    const char *tname = transport == SES_TRANSPORT_SSH ? "SSH" : to_char(ses_get_transport_name(transport));
    // Port 0 shows the NETCONF port; the TCP connector tries 830, then 22.
    scb->peerport = factory.mPort != 0 ? factory.mPort : NETCONF_SSH_PORT;
    if (callhomeFd >= 0) {
        log_debug("\nStarting NETCONF callhome session for %s on %s over %s on FD %d", user, target, tname,
                  callhomeFd);
    } else {
        log_debug("\nStarting NETCONF session for %s on %s over %s on port %u", user, target, tname,
                  scb->peerport);
    }
    if (factory.mDirectMode) {
        if (callhomeFd >= 0) {
            scb->fd = callhomeFd;
            return mgr_io_add_socket(callhomeFd);
        }
        return session._localConnect(callhomeFd);
    }
    int32_t family = 0;
    if (Session::resolveAddressFamily(target, &family) != NO_ERR) {
        return ERR_UNKNOWN_HOST;
    }
    if (family == AF_INET6) {
        scb->ipv6 = TRUE;
        return session._tcp6Connect(target, factory.mPort, callhomeFd);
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
    return session._tcpConnect(found, factory.mPort, callhomeFd);
}

// The session id, the descriptor's registration and the transport's own set-up: the SSH
// login and channel, or the greeting of the TCP transports.
status_t finish_transport(const Session &session, const SessionFactory &factory, const char *publicKey,
                          const char *privateKey) {
    Session::rawdata_t &data = *session.data();
    ses_scb_t *scb = data.scb;
    const char *user = factory.mUsername.isNull() ? nullptr : factory.mUsername.c_str();
    scb->sid = data.slot;
    scb->inready.sid = data.slot;
    scb->outready.sid = data.slot;
    status_t res = def_reg_add_scb(static_cast<uint32_t>(scb->fd), scb);
    if (res == NO_ERR && scb->transport == SES_TRANSPORT_SSH) {
        if (user == nullptr) {
            return ERR_OPERATION_FAILED;
        }
        // The I/O pass reads the socket only once the channel is open: the handshake and the
        // login are libssh2's alone.
        mgr_io_remove_socket(scb->fd);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(factory.mConnectTimeout).count();
        res = session._sshConnect(user, factory.mPassword.isNull() ? nullptr : factory.mPassword.c_str(),
                                  publicKey, privateKey, tolerate_missing_key(factory),
                                  static_cast<uint32_t>(seconds));
        if (res == NO_ERR) {
            res = mgr_io_add_socket(scb->fd);
        }
    } else if (res == NO_ERR && !factory.mDirectMode) {
        if (scb->transport == SES_TRANSPORT_TCP) {
            session._tcpHeaderLine(user != nullptr ? user : "");
        } else if (scb->transport == SES_TRANSPORT_VOZ_OVU) {
            session._teskworksTcpSetup(user != nullptr ? user : "", factory.mPort);
        }
    }
    log_debug2("\napi-session: new session for %s@%s, slot %u, fd: %d", user != nullptr ? user : "",
               to_char(ses_get_peeraddr(scb)), data.slot, scb->fd);
    return res;
}

// The end of the connect on the steady clock in milliseconds: the factory's connect time-out,
// 600 seconds when it is 0.
uint64_t connect_deadline_ms(const SessionFactory &factory) {
    using std::chrono::milliseconds;
    const auto timeout = factory.mConnectTimeout > std::chrono::nanoseconds::zero()
                             ? std::chrono::duration_cast<milliseconds>(factory.mConnectTimeout)
                             : milliseconds(DEFAULT_CONNECT_MS);
    const auto now =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>((now + timeout).count());
}

}  // namespace

Session::Session(const SessionFactory &factory) {
    if (yangapi_get_instance() == nullptr) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    if (factory.mInternal) {
        data_ = open_internal();
        return;
    }
    const key_files_t keys = choose_key_files(factory);
    api_lock_t lock = api_lock();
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
    build_blocks(*data_, factory, callhomeFd >= 0);
    attach_engine_record(*data_);

    route_t route{};
    ses_scb_t *scb = data_->scb;
    status_t res = choose_route(scb, factory, &route);
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
    scb->transport = route.transport;
    scb->msg_encoding = static_cast<qmx_msg_encoding_t>(factory.mEncoding != 0 ? factory.mEncoding : 1);
    if (tls_route(route)) {
        log_error("\nError: %s transport not available for session %u",
                  to_char(ses_get_transport_name(route.transport)), slot);
        throw StatusFailure("in Session constructor, transport not available", ERR_OPERATION_NOT_SUPPORTED);
    }
    if (route.transport == SES_TRANSPORT_SSH) {
        scb->rdfn = &Session::sshRead;
        scb->wrfn = &Session::sshWrite;
    }
    // One deadline for the TCP connect, the SSH handshake, the login and the channel.
    data_->mscb->connect_deadline_ms = connect_deadline_ms(factory);
    res = connect_transport(*this, factory, route.transport, callhomeFd);
    if (res == NO_ERR) {
        res = finish_transport(*this, factory, keys.pub.empty() ? nullptr : keys.pub.c_str(),
                               keys.priv.empty() ? nullptr : keys.priv.c_str());
    }
    data_->mscb->connect_deadline_ms = 0;
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
    // The engine's connect hands out only the id and blocks: the registry keeps the Session
    // until the engine deletes it (mgr_ses_delete_session).
    if (factory.mEngineOwned) {
        _registerOwned(data_);
    }
}

}  // namespace tesk
