/*
 * Collects the parameters a session is opened with and resolves transport names to session-layer
 * codes. Every concrete factory fills one shared SessionFactory part, whose constructor checks the
 * target and resolves the transport; setters then overwrite single fields, and user() copies
 * whatever credentials a User has. The concrete factories differ in the protocol bits they fix, in
 * the transports their selectors store and in whether they take the default server token. Nothing
 * is connected here: the result is a set of fields, and a later setter call replaces what an
 * earlier one stored.
 */
#include "api-factory.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "api-status.h"
#include "server_cb.h"

namespace tesk {

namespace {

constexpr const char *PASSWORD_MASK = "********";

// The default key file name, as written and as the shell would expand it.
bool isDefaultKeyFile(const filesystem::path &file, const char *name) {
    // $HOME is literal text here, not expanded, so a path still in its unexpanded form is
    // recognised as well.
    const std::string written = std::string("$HOME/.ssh/") + name;
    if (file == filesystem::path(written)) {
        return true;
    }
    // With HOME=/home/user the second form is /home/user/.ssh/id_rsa. An unset HOME would be a
    // null pointer, and an empty one would make /.ssh/id_rsa count as the default, so both cases
    // are ruled out before the comparison.
    const char *home = std::getenv("HOME");
    return home && *home && file == filesystem::path(std::string(home) + "/.ssh/" + name);
}

// Returns the exception instead of throwing it, so the throw stays visible in each selector.
StatusFailure wrongKind(const char *text) {
    return StatusFailure(text, ERR_WRONG_VALUE);
}

}  // namespace

// Close to transportCode in the device code but not interchangeable with it: that one gives
// saved-profile codes and answers a null, "http" or unknown name with QRN_TRANSPORT_NONE, while
// here null means SSH, "http" has its own code and an unknown name throws.
uint32_t sessionTransportCode(const xstring &name, uint16_t protocols) {
    if (name.isNull()) {
        return kTransportSsh;
    }
    const std::string text = name.str();
    if (text == "ssh" || text == "auto") {
        return kTransportSsh;
    }
    if (text == "tls") {
        return (protocols & kProtoNetconf) ? kTransportNetconfTls : kTransportRestconfTls;
    }
    if (text == "netconf-tls") {
        return kTransportNetconfTls;
    }
    if (text == "tcp") {
        return kTransportTcp;
    }
    if (text == "voz-ovu") {
        return kTransportVozOvu;
    }
    if (text == "http") {
        return kTransportHttp;
    }
    throw std::invalid_argument("transport has invalid value");
}

SessionFactory::SessionFactory(uint16_t protocols, const xstring &target, uint16_t port,
                               const xstring &transport)
    : mPort(port), mProtocols(protocols), mTarget(target) {
    // Protocol bits 0 let a null target through, which the internal session and the add-ins'
    // default constructors rely on. An empty but non-null target passes with any bits.
    if (protocols != 0 && target.isNull()) {
        throw std::invalid_argument("target cannot be NULL");
    }
    mTransport = sessionTransportCode(transport, protocols);
}

SessionFactory::~SessionFactory() = default;

SessionFactory &SessionFactory::username(const xstring &username) {
    // Only the name is refused when null. password() accepts null, which puts the factory back to
    // having no password.
    if (username.isNull()) {
        throw std::invalid_argument("username cannot be NULL");
    }
    mUsername = username;
    return *this;
}

SessionFactory &SessionFactory::password(const xstring &password) {
    mPassword = password;
    return *this;
}

SessionFactory &SessionFactory::sslCertificateFile(const filesystem::path &file) {
    mSslCertificateFile = file;
    return *this;
}

SessionFactory &SessionFactory::sslKeyFile(const filesystem::path &file) {
    mSslKeyFile = file;
    return *this;
}

SessionFactory &SessionFactory::sslTrustStoreFile(const filesystem::path &file) {
    mSslTrustStoreFile = file;
    return *this;
}

// Only factories with _TransportAddin return their own type from this call. On the others it
// resolves to this base version and returns SessionFactory &, so the concrete type's selectors
// cannot be chained after it.
SessionFactory &SessionFactory::transport(uint32_t code) {
    mTransport = code;
    return *this;
}

SessionFactory &SessionFactory::encoding(uint32_t code) {
    mEncoding = code;
    return *this;
}

SessionFactory &SessionFactory::fallbackOkay(bool okay) {
    mFallbackOkay = okay;
    return *this;
}

SessionFactory &SessionFactory::insecureOk(bool okay) {
    mInsecureOk = okay;
    return *this;
}

SessionFactory &SessionFactory::keyFiles(const filesystem::path &publicKey,
                                         const filesystem::path &privateKey) {
    mPublicKeyFile = publicKey;
    mPrivateKeyFile = privateKey;
    // One matching path is enough, so a default public key paired with a private key stored
    // elsewhere still sets the flag.
    if (isDefaultKeyFile(publicKey, "id_rsa.pub") || isDefaultKeyFile(privateKey, "id_rsa")) {
        mPublicKeyDefault = true;
    }
    return *this;
}

// Values are merged, not replaced: whatever the User lacks keeps its earlier setting in the
// factory. The null test on the name is required, since username() throws on null and a User
// without a name would otherwise stop the copy.
SessionFactory &SessionFactory::user(const User &user) {
    if (const xstring name = user.username(); !name.isNull()) {
        username(name);
    }
    if (const xstring secret = user.password(); !secret.isNull()) {
        password(secret);
    }
    const filesystem::path publicKey = user.publicKeyFile();
    const filesystem::path privateKey = user.privateKeyFile();
    // A key pair is taken whole or not at all. With only one of the two paths set, both stored
    // paths stay as they were.
    if (!publicKey.empty() && !privateKey.empty()) {
        keyFiles(publicKey, privateKey);
    }
    if (const filesystem::path file = user.sslCertificateFile(); !file.empty()) {
        sslCertificateFile(file);
    }
    if (const filesystem::path file = user.sslKeyFile(); !file.empty()) {
        sslKeyFile(file);
    }
    if (const filesystem::path file = user.sslTrustStoreFile(); !file.empty()) {
        sslTrustStoreFile(file);
    }
    // Unlike the values above, this flag has no unset state, so it overwrites an earlier
    // fallbackOkay() call every time.
    mFallbackOkay = user.fallbackOkay();
    return *this;
}

// This and the three methods below append without looking for duplicates, so an object added twice
// is listed twice. Copying a factory copies the references, and both copies then share the same
// callback objects.
void SessionFactory::addNotificationTextFn(const SessionCallbackRef &fn) {
    mNotificationTextFns.push_back(fn);
}

void SessionFactory::addNotificationValueFn(const SessionCallbackRef &fn) {
    mNotificationValueFns.push_back(fn);
}

void SessionFactory::addNotificationSessionValueFn(const SessionCallbackRef &fn) {
    mNotificationSessionValueFns.push_back(fn);
}

void SessionFactory::addConfigChangeFn(const SessionCallbackRef &fn) {
    mConfigChangeFns.push_back(fn);
}

std::string SessionFactory::dump() const {
    std::ostringstream os;
    os << "SessionFactory:\n";
    os << "    Target: " << mTarget << "\n";
    os << "    Port: " << mPort << "\n";
    os << "    Username: " << mUsername << "\n";
    // The mask has a fixed length, so the output does not give away how long the password is. A
    // null password is printed as the null string, which keeps "not set" distinguishable from
    // "set".
    os << "    Password: " << (mPassword.isNull() ? mPassword : xstring(PASSWORD_MASK)) << "\n";
    os << "    XPath GetVar function: " << (mXpathGetVarFn ? "supplied" : "empty") << "\n";
    // Only the last three decimal digits of the token's hash are shown, so different tokens can
    // print alike.
    os << "    ServerContextBlockID: Token(" << mServerContext.hash() % 1000 << ")\n";
    os << "    Direct mode: " << (mDirectMode ? "true" : "false") << "\n";
    os << "    Transport type: " << mTransport << "\n";
    os << "    Encoding type: " << mEncoding << "\n";
    // Padded to four digits, so 0x20 prints as 0x0020. The switch back to decimal matters because
    // std::hex stays in force and would also change the function count printed at the end.
    os << "    Protocol bits: 0x" << std::hex << std::setw(4) << std::setfill('0') << mProtocols << std::dec
       << "\n";
    os << "    Public key file: " << mPublicKeyFile.string() << "\n";
    os << "    Private key file: " << mPrivateKeyFile.string() << "\n";
    os << "    FallbackOkay: " << (mFallbackOkay ? "true" : "false") << "\n";
    os << "    SSL client certificate file: " << mSslCertificateFile.string() << "\n";
    os << "    SSL client certificate key file: " << mSslKeyFile.string() << "\n";
    os << "    SSL trust store file: " << mSslTrustStoreFile.string() << "\n";
    os << "    Notification functions specified: " << mNotificationTextFns.size() << "\n";
    return os.str();
}

// ---- DeviceSessionFactory

DeviceSessionFactory::DeviceSessionFactory(const Device &device)
    : SessionFactory(device.protocols(), device.address(), device.port(), device.transport()),
      mDeviceKind(device.kind()) {}

// The delegated constructor reads the device through its checked accessors, so an invalid Device
// throws before any user data is looked at.
DeviceSessionFactory::DeviceSessionFactory(const xstring &username, const Device &device)
    : DeviceSessionFactory(device) {
    // The parameter hides the method of the same name, so this-> is needed to reach the setter.
    this->username(username);
    mServerContext = get_default_server_token();
}

DeviceSessionFactory::DeviceSessionFactory(const User &user, const Device &device, bool serverContext)
    : DeviceSessionFactory(device) {
    if (serverContext) {
        mServerContext = get_default_server_token();
    }
    this->user(user);
}

// The selectors replace only mTransport, overriding what the device's transport name gave; the
// protocol bits stay those of the device's kind. After a refused call the factory is unchanged,
// because the kind is tested first.
DeviceSessionFactory &DeviceSessionFactory::sshTransport() {
    if (mDeviceKind != kDeviceNetconf) {
        throw wrongKind("sshTransport only available on netconf devices");
    }
    mTransport = kTransportSsh;
    return *this;
}

DeviceSessionFactory &DeviceSessionFactory::tcpTransport() {
    if (mDeviceKind != kDeviceNetconf && mDeviceKind != kDeviceRestconf) {
        throw wrongKind("tcpTransport only available on netconf or restconf devices");
    }
    // For a RESTCONF device plain TCP means HTTP, so the same call stores a different code for
    // each kind.
    mTransport = mDeviceKind == kDeviceNetconf ? kTransportTcp : kTransportHttp;
    return *this;
}

DeviceSessionFactory &DeviceSessionFactory::tcpQmxTransport() {
    if (mDeviceKind != kDeviceNetconf) {
        throw wrongKind("tcpQmxTransport only available on netconf devices");
    }
    mTransport = kTransportVozOvu;
    return *this;
}

DeviceSessionFactory &DeviceSessionFactory::tlsTransport() {
    if (mDeviceKind != kDeviceNetconf && mDeviceKind != kDeviceRestconf) {
        throw wrongKind("TLS Transport only available on netconf or restconf devices");
    }
    mTransport = mDeviceKind == kDeviceNetconf ? kTransportNetconfTls : kTransportRestconfTls;
    return *this;
}

// ---- GenericSessionFactory

GenericSessionFactory::GenericSessionFactory(uint16_t protocols, const xstring &target, uint16_t port,
                                             const xstring &transport)
    : SessionFactory(protocols, target, port, transport) {}

// With protocol bits 0 there is no NETCONF bit to look at, so the name "tls" resolves to
// kTransportRestconfTls here; "netconf-tls" selects the NETCONF code regardless of the bits.
GenericSessionFactory::GenericSessionFactory(const xstring &target, uint16_t port, const xstring &transport)
    : SessionFactory(0, target, port, transport) {
    mServerContext = get_default_server_token();
}

GenericSessionFactory::GenericSessionFactory(const xstring &username, const xstring &target, uint16_t port,
                                             const xstring &transport)
    : GenericSessionFactory(target, port, transport) {
    this->username(username);
}

GenericSessionFactory::GenericSessionFactory(const User &user, const xstring &target, uint16_t port,
                                             const xstring &transport)
    : GenericSessionFactory(target, port, transport) {
    this->user(user);
}

// The null target is accepted because the bits are 0, and the null transport name resolves to SSH.
// mInternal is what sets this factory apart from one built for a peer.
GenericSessionFactory::GenericSessionFactory() : SessionFactory(0, xstring(nullptr), 0, xstring(nullptr)) {
    mServerContext = get_default_server_token();
    mInternal = true;
}

GenericSessionFactory &GenericSessionFactory::xpathGetVarFn(mgr_var_cbfn_t fn) {
    mXpathGetVarFn = fn;
    return *this;
}

// Only the pointer is stored, here and in sessionRecord() and tempDirRecord(). Copies of the
// factory point to the same object, so the caller has to keep it alive for as long as any of them
// may use it.
GenericSessionFactory &GenericSessionFactory::connectParameters(val_value_t *parameters) {
    mConnectParameters = parameters;
    return *this;
}

// Neither the target check nor the transport lookup is repeated. A factory built with bits 0 and
// "tls" keeps kTransportRestconfTls after kProtoNetconf is set here, unless transport() is called
// as well.
GenericSessionFactory &GenericSessionFactory::protocols(uint16_t protocols) {
    mProtocols = protocols;
    return *this;
}

GenericSessionFactory &GenericSessionFactory::sessionRecord(session_cb_t *record) {
    mSessionRecord = record;
    return *this;
}

GenericSessionFactory &GenericSessionFactory::tempDirRecord(qmxmod_temp_progcb_t *record) {
    mTempDirRecord = record;
    return *this;
}

GenericSessionFactory &GenericSessionFactory::directMode(bool direct) {
    mDirectMode = direct;
    return *this;
}

// Two fields are needed because false is a real choice: mPublicKeyExplicit separates "chosen as
// false" from "nothing chosen".
GenericSessionFactory &GenericSessionFactory::publicKeyChoice(bool value) {
    mPublicKeyExplicit = true;
    mPublicKeyValue = value;
    return *this;
}

GenericSessionFactory &GenericSessionFactory::callhomeFd(int32_t fd) {
    mCallhomeFd = fd;
    return *this;
}

GenericSessionFactory &GenericSessionFactory::engineOwned() {
    mEngineOwned = true;
    return *this;
}

// ---- NetconfSessionFactory

NetconfSessionFactory::NetconfSessionFactory(const xstring &target, uint16_t port, const xstring &transport)
    : SessionFactory(kProtoNetconf, target, port, transport) {}

NetconfSessionFactory::NetconfSessionFactory(const xstring &username, const xstring &target, uint16_t port,
                                             const xstring &transport)
    : NetconfSessionFactory(target, port, transport) {
    this->username(username);
    mServerContext = get_default_server_token();
}

NetconfSessionFactory::NetconfSessionFactory(const User &user, const xstring &target, uint16_t port,
                                             const xstring &transport)
    : NetconfSessionFactory(target, port, transport) {
    // An exception from user() leaves the constructor, so an invalid User yields no factory at
    // all, unlike in the RESTCONF form.
    this->user(user);
    mServerContext = get_default_server_token();
}

NetconfSessionFactory &NetconfSessionFactory::sshTransport() {
    mTransport = kTransportSsh;
    return *this;
}

NetconfSessionFactory &NetconfSessionFactory::tcpTransport() {
    mTransport = kTransportTcp;
    return *this;
}

NetconfSessionFactory &NetconfSessionFactory::tcpQmxTransport() {
    mTransport = kTransportVozOvu;
    return *this;
}

// The NETCONF code can be stored without a test, since the constructors fix the protocol bits to
// kProtoNetconf.
NetconfSessionFactory &NetconfSessionFactory::tlsTransport() {
    mTransport = kTransportNetconfTls;
    return *this;
}

// ---- RestconfSessionFactory

RestconfSessionFactory::RestconfSessionFactory(const xstring &target, uint16_t port)
    : SessionFactory(kProtoRestconf, target, port, xstring(nullptr)) {
    // The null name passed to the base resolves to SSH, so the code has to be replaced here. The
    // other RESTCONF constructors delegate to this one and start with TLS too.
    mTransport = kTransportRestconfTls;
}

RestconfSessionFactory::RestconfSessionFactory(const xstring &username, const xstring &target, uint16_t port)
    : RestconfSessionFactory(target, port) {
    // Not wrapped in a try block as the User form is: a null name throws std::invalid_argument to
    // the caller.
    this->username(username);
    mServerContext = get_default_server_token();
}

RestconfSessionFactory::RestconfSessionFactory(const User &user, const xstring &target, uint16_t port)
    : RestconfSessionFactory(target, port) {
    // Stored outside the try block, so the token is present whether or not the User's values could
    // be taken.
    mServerContext = get_default_server_token();
    try {
        this->user(user);
    } catch (...) {
        // A RESTCONF factory may be built without credentials; the server then asks for none.
    }
}

// Stores the HTTP code rather than kTransportTcp, matching what DeviceSessionFactory does for a
// RESTCONF device.
RestconfSessionFactory &RestconfSessionFactory::tcpTransport() {
    mTransport = kTransportHttp;
    return *this;
}

RestconfSessionFactory &RestconfSessionFactory::tlsTransport() {
    mTransport = kTransportRestconfTls;
    return *this;
}

// ---- YangapiSessionFactory

YangapiSessionFactory::YangapiSessionFactory(const xstring &target, uint16_t port)
    : SessionFactory(kProtoYangapi, target, port, xstring(nullptr)) {}

YangapiSessionFactory::YangapiSessionFactory(const xstring &username, const xstring &target, uint16_t port)
    : YangapiSessionFactory(target, port) {
    // Delegation has already refused a null target at this point, so when both arguments are null
    // the error names the target.
    this->username(username);
}

YangapiSessionFactory::YangapiSessionFactory(const User &user, const xstring &target, uint16_t port)
    : YangapiSessionFactory(target, port) {
    // Errors from the User reach the caller, as in the NETCONF and generic forms.
    this->user(user);
}

}  // namespace tesk
