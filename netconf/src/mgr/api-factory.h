#pragma once
// Session factories: the complete parameter set a Session is opened from (where to connect,
// with which transport and protocols, as which user with which files, under which engine
// server context, with which callbacks). The concrete factories fix the protocol choice for one
// kind of peer and take their setters from the add-ins, class templates over the concrete
// factory, so that every chained setter returns the concrete type. A factory is a plain value:
// it may be copied, and a Session keeps only copies of what it reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api-device.h"
#include "api-filesystem.h"
#include "api-string.h"
#include "api-token.h"
#include "api-user.h"
#include "mgr.h"
#include "ses.h"
#include "xpath.h"

struct session_cb_t;
struct val_value_t;
struct qmxmod_temp_progcb_t;

namespace tesk {

// The session layer's transport numbers a factory stores.
inline constexpr uint32_t kTransportSsh = SES_TRANSPORT_SSH;
inline constexpr uint32_t kTransportRestconfTls = SES_TRANSPORT_RESTCONF_TLS;
inline constexpr uint32_t kTransportTcp = SES_TRANSPORT_TCP;
inline constexpr uint32_t kTransportVozOvu = SES_TRANSPORT_VOZ_OVU;
inline constexpr uint32_t kTransportHttp = SES_TRANSPORT_HTTP;
inline constexpr uint32_t kTransportNetconfTls = SES_TRANSPORT_TLS;

// Message encodings: 0 none, 1 XML, 2 JSON, 3 CBOR.
inline constexpr uint32_t kEncodingXml = 1;

// A callback object of a Session; the callback unit defines what it holds, the factory only
// keeps shared references to it.
using SessionCallbackRef = std::shared_ptr<void>;

class SessionFactory {
public:
    // Throws std::invalid_argument "target cannot be NULL" for protocol bits other than 0 with
    // a null target, and "transport has invalid value" for a transport name not in the table:
    // null, "ssh" and "auto" 1; "tls" 15 with a NETCONF bit, else 5; "netconf-tls" 15; "tcp"
    // 6; "voz-ovu" 7; "http" 8 (exact, case-sensitive).
    SessionFactory(uint16_t protocols, const xstring &target, uint16_t port, const xstring &transport);
    SessionFactory(const SessionFactory &) = default;
    SessionFactory &operator=(const SessionFactory &) = default;
    virtual ~SessionFactory();

    // Each sets its field and checks nothing, except username, which throws
    // std::invalid_argument "username cannot be NULL" for a null name.
    SessionFactory &username(const xstring &username);
    SessionFactory &password(const xstring &password);
    SessionFactory &sslCertificateFile(const filesystem::path &file);
    SessionFactory &sslKeyFile(const filesystem::path &file);
    SessionFactory &sslTrustStoreFile(const filesystem::path &file);
    SessionFactory &transport(uint32_t code);
    SessionFactory &encoding(uint32_t code);
    SessionFactory &fallbackOkay(bool okay);
    // Accept a TLS server certificate that fails verification (chain or name) for this device
    // only; every use is logged as a warning. Off by default and not part of the dump.
    SessionFactory &insecureOk(bool okay);
    // Both stored; a public path "$HOME/.ssh/id_rsa.pub" or else a private path
    // "$HOME/.ssh/id_rsa" (as written or expanded) marks the default key files.
    SessionFactory &keyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey);
    // The user's name, password, key files (both set only), TLS files (each when set) and
    // FallbackOkay; an invalid User throws "tried to use invalid User" (235).
    SessionFactory &user(const User &user);

    void addNotificationTextFn(const SessionCallbackRef &fn);
    void addNotificationValueFn(const SessionCallbackRef &fn);
    void addNotificationSessionValueFn(const SessionCallbackRef &fn);
    void addConfigChangeFn(const SessionCallbackRef &fn);

    // One line per field, indented by four spaces; a set password as eight asterisks.
    std::string dump() const;

    bool mInternal = false;
    bool mFallbackOkay = false;
    bool mInsecureOk = false;
    uint16_t mPort = 0;
    uint32_t mTransport = kTransportSsh;
    uint32_t mEncoding = kEncodingXml;
    qmxmod_temp_progcb_t *mTempDirRecord = nullptr;  // not owned
    mgr_var_cbfn_t mXpathGetVarFn = nullptr;
    val_value_t *mConnectParameters = nullptr;  // not owned
    uint16_t mProtocols = 0;
    session_cb_t *mSessionRecord = nullptr;  // not owned
    bool mDirectMode = false;
    bool mEngineOwned = false;
    Token mServerContext;
    bool mPublicKeyExplicit = false;
    bool mPublicKeyDefault = false;
    bool mPublicKeyValue = false;
    std::chrono::nanoseconds mConnectTimeout = std::chrono::seconds(600);
    int32_t mCallhomeFd = -2;
    std::vector<SessionCallbackRef> mNotificationTextFns;
    std::vector<SessionCallbackRef> mNotificationValueFns;
    std::vector<SessionCallbackRef> mNotificationSessionValueFns;
    std::vector<SessionCallbackRef> mConfigChangeFns;
    filesystem::path mPublicKeyFile;
    filesystem::path mPrivateKeyFile;
    filesystem::path mSslCertificateFile;
    filesystem::path mSslKeyFile;
    filesystem::path mSslTrustStoreFile;
    xstring mTarget;
    xstring mUsername{nullptr};
    xstring mPassword{nullptr};
};

// The transport code of a name for these protocol bits (the constructor's table).
uint32_t sessionTransportCode(const xstring &name, uint16_t protocols);

// The add-ins hold nothing of their own: their setters reach the one shared SessionFactory
// part and return the concrete factory. Their constructors never build that part; the
// concrete factory, as the most derived class, does.
template <class Concrete>
class _CommonAddin : public virtual SessionFactory {
public:
    Concrete &username(const xstring &username) {
        SessionFactory::username(username);
        return self();
    }
    Concrete &password(const xstring &password) {
        SessionFactory::password(password);
        return self();
    }
    Concrete &user(const User &user) {
        SessionFactory::user(user);
        return self();
    }

protected:
    _CommonAddin() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {}
    Concrete &self() { return static_cast<Concrete &>(*this); }
};

template <class Concrete>
class _EncodingAddin : public virtual SessionFactory {
public:
    Concrete &encoding(uint32_t code) {
        SessionFactory::encoding(code);
        return static_cast<Concrete &>(*this);
    }

protected:
    _EncodingAddin() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {}
};

template <class Concrete>
class _KeyfilesAddin : public virtual SessionFactory {
public:
    Concrete &keyFiles(const filesystem::path &publicKey, const filesystem::path &privateKey) {
        SessionFactory::keyFiles(publicKey, privateKey);
        return static_cast<Concrete &>(*this);
    }

protected:
    _KeyfilesAddin() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {}
};

template <class Concrete>
class _SslFilesAddin : public virtual SessionFactory {
public:
    Concrete &sslCertificateFile(const filesystem::path &file) {
        SessionFactory::sslCertificateFile(file);
        return static_cast<Concrete &>(*this);
    }
    Concrete &sslKeyFile(const filesystem::path &file) {
        SessionFactory::sslKeyFile(file);
        return static_cast<Concrete &>(*this);
    }
    Concrete &sslTrustStoreFile(const filesystem::path &file) {
        SessionFactory::sslTrustStoreFile(file);
        return static_cast<Concrete &>(*this);
    }
    Concrete &fallbackOkay(bool okay) {
        SessionFactory::fallbackOkay(okay);
        return static_cast<Concrete &>(*this);
    }
    Concrete &insecureOk(bool okay) {
        SessionFactory::insecureOk(okay);
        return static_cast<Concrete &>(*this);
    }

protected:
    _SslFilesAddin() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {}
};

template <class Concrete>
class _TransportAddin : public virtual SessionFactory {
public:
    Concrete &transport(uint32_t code) {
        SessionFactory::transport(code);
        return static_cast<Concrete &>(*this);
    }

protected:
    _TransportAddin() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {}
};

// A saved Device with a User; the transport selectors follow the device's kind.
class DeviceSessionFactory : public virtual SessionFactory,
                             public _CommonAddin<DeviceSessionFactory>,
                             public _EncodingAddin<DeviceSessionFactory>,
                             public _KeyfilesAddin<DeviceSessionFactory>,
                             public _SslFilesAddin<DeviceSessionFactory> {
public:
    explicit DeviceSessionFactory(const Device &device);
    DeviceSessionFactory(const xstring &username, const Device &device);
    // With serverContext the default server context is stored.
    DeviceSessionFactory(const User &user, const Device &device, bool serverContext);
    DeviceSessionFactory(const DeviceSessionFactory &) = default;

    // NETCONF devices: 1, 6, 7, 15; RESTCONF devices: tcp 8 and tls 5, the others throw
    // StatusFailure (232); other kinds throw for all four.
    DeviceSessionFactory &sshTransport();
    DeviceSessionFactory &tcpTransport();
    DeviceSessionFactory &tcpQmxTransport();
    DeviceSessionFactory &tlsTransport();

    int32_t mDeviceKind = kDeviceNone;
};

class GenericSessionFactory : public virtual SessionFactory,
                              public _CommonAddin<GenericSessionFactory>,
                              public _EncodingAddin<GenericSessionFactory>,
                              public _KeyfilesAddin<GenericSessionFactory>,
                              public _TransportAddin<GenericSessionFactory>,
                              public _SslFilesAddin<GenericSessionFactory> {
public:
    GenericSessionFactory(uint16_t protocols, const xstring &target, uint16_t port, const xstring &transport);
    GenericSessionFactory(const xstring &target, uint16_t port, const xstring &transport);
    GenericSessionFactory(const xstring &username, const xstring &target, uint16_t port,
                          const xstring &transport);
    GenericSessionFactory(const User &user, const xstring &target, uint16_t port, const xstring &transport);
    // The engine's internal session.
    GenericSessionFactory();

    GenericSessionFactory &xpathGetVarFn(mgr_var_cbfn_t fn);
    GenericSessionFactory &connectParameters(val_value_t *parameters);
    GenericSessionFactory &protocols(uint16_t protocols);
    GenericSessionFactory &sessionRecord(session_cb_t *record);
    GenericSessionFactory &tempDirRecord(qmxmod_temp_progcb_t *record);
    GenericSessionFactory &directMode(bool direct);
    GenericSessionFactory &publicKeyChoice(bool value);
    GenericSessionFactory &callhomeFd(int32_t fd);
    GenericSessionFactory &engineOwned();
};

class NetconfSessionFactory : public virtual SessionFactory,
                              public _CommonAddin<NetconfSessionFactory>,
                              public _KeyfilesAddin<NetconfSessionFactory>,
                              public _SslFilesAddin<NetconfSessionFactory> {
public:
    NetconfSessionFactory(const xstring &target, uint16_t port, const xstring &transport);
    NetconfSessionFactory(const xstring &username, const xstring &target, uint16_t port,
                          const xstring &transport);
    NetconfSessionFactory(const User &user, const xstring &target, uint16_t port, const xstring &transport);

    NetconfSessionFactory &sshTransport();
    NetconfSessionFactory &tcpTransport();
    NetconfSessionFactory &tcpQmxTransport();
    NetconfSessionFactory &tlsTransport();
};

class RestconfSessionFactory : public virtual SessionFactory,
                               public _CommonAddin<RestconfSessionFactory>,
                               public _EncodingAddin<RestconfSessionFactory>,
                               public _KeyfilesAddin<RestconfSessionFactory>,
                               public _SslFilesAddin<RestconfSessionFactory> {
public:
    RestconfSessionFactory(const xstring &target, uint16_t port);
    RestconfSessionFactory(const xstring &username, const xstring &target, uint16_t port);
    // An invalid User gives a factory without user name, password or files, and no error.
    RestconfSessionFactory(const User &user, const xstring &target, uint16_t port);

    RestconfSessionFactory &tcpTransport();
    RestconfSessionFactory &tlsTransport();
};

// The server context stays empty in every form.
class YangapiSessionFactory : public virtual SessionFactory,
                              public _CommonAddin<YangapiSessionFactory>,
                              public _EncodingAddin<YangapiSessionFactory>,
                              public _KeyfilesAddin<YangapiSessionFactory>,
                              public _SslFilesAddin<YangapiSessionFactory> {
public:
    YangapiSessionFactory(const xstring &target, uint16_t port);
    YangapiSessionFactory(const xstring &username, const xstring &target, uint16_t port);
    YangapiSessionFactory(const User &user, const xstring &target, uint16_t port);
};

}  // namespace tesk
