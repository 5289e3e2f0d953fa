#pragma once
// Session: the session API's handle of one managed connection to a server.
//
// A handle is one shared pointer to the session's shared data (rawdata_t); copies share it,
// and the data lives while one handle or one owned registry entry holds it. The data owns the
// session control block and the manager block; when its last owner goes, both are freed and
// the session counts as closed. Sessions are ordered and compared by the identity Token of
// their data; an empty Session compares as the empty Token.
//
// Every Session with manager state stands in the process-wide registry under its slot, which
// is also the session id of its blocks: 0 the internal session, 1 to 10 collectors, 11 to 999
// sessions opened by the constructor (handed out in ring order from 11), 1000 the engine's
// default session. The registry holds weak references, except for the owned map, which keeps
// the sessions the engine opened for itself (and the blocks the manager registered) alive
// until they are deleted by id. A lookup hands out a new owning handle or an empty one.
//
// Locks, always in this order: the API lock (api_lock, mgr_io.h), then the registry mutex,
// then a session's response mutex, then its callback mutex. The blocks and the engine record
// they point at are freed on the I/O thread under the API lock (freeManagerSession), so every
// accessor that reads them takes the API lock while it does.
//
// Failures are StatusFailure exceptions (api-status.h); the session API's entries in the
// tables of the manager and the engine (api-session-bridges.h) turn them back into statuses.

#include <openssl/x509.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api-factory.h"
#include "api-module.h"
#include "api-object.h"
#include "api-session-callbacks.h"
#include "api-status.h"
#include "api-string.h"
#include "api-token.h"
#include "log.h"
#include "mgr.h"
#include "ses.h"

struct hostent;
struct session_cb_t;
struct val_value_t;
struct mgr_collector_t;

namespace tesk {

// Slots of the registry.
inline constexpr uint32_t kInternalSlot = 0;
inline constexpr uint32_t kFirstCollectorSlot = 1;
inline constexpr uint32_t kLastCollectorSlot = 10;
inline constexpr uint32_t kFirstSessionSlot = 11;
inline constexpr uint32_t kLastSessionSlot = 999;
inline constexpr uint32_t kDefaultSlot = 1000;

// Variable kinds of the engine: 1 local ("$name"), 3 global ("$$name").
inline constexpr uint32_t kLocalVariable = 1;
inline constexpr uint32_t kGlobalVariable = 3;

class Session {
public:
    struct rawdata_t;

    // One reply as the engine delivered it, also the result of the command operations.
    struct reply_t {
        Token token;                   // (session name, message-id); empty when the reply carried none
        xstring id;                    // the message-id as decimal text; null when none
        xstring text;                  // the reply as printed, leading and trailing newlines removed
        bool error = false;            // an error reply
        val_value_t *value = nullptr;  // owned: the reply's value tree when asked for
    };

    // Module capability of the server's list, as texts.
    struct module_capability_t {
        xstring module;
        xstring revision;
        std::vector<xstring> features;
        std::vector<xstring> deviations;
    };

    // What typeInfo finds at a schema path: the base type (0 when unresolved) and, for bits and
    // enumeration, the names in order.
    struct type_info_t {
        uint32_t btype = 0;
        std::vector<xstring> names;
    };

    // ---- construction (opening: api-session-open.cpp)

    // An empty Session.
    Session() = default;
    // Opens a connection as the factory says and returns only once it is connected, its hello
    // exchange done; throws StatusFailure otherwise. Holds the API lock only around its steps on
    // shared state and each I/O pass, never through the connect, the login or the hello wait. A
    // factory with its internal flag builds the internal session.
    explicit Session(const SessionFactory &factory);
    // A collector session from the manager's collector record (no caller in this program):
    // the smallest free slot 1 to 10, StatusFailure 269 when none is free.
    explicit Session(const mgr_collector_t &collector);

    Session(const Session &) = default;
    Session(Session &&) noexcept = default;
    Session &operator=(const Session &) = default;
    Session &operator=(Session &&) noexcept = default;
    ~Session() = default;

    // ---- handle and accessors (api-session.cpp)

    // Negative, zero or positive, by the identity Tokens.
    int compare(const Session &other) const;
    friend bool operator==(const Session &a, const Session &b) { return a.compare(b) == 0; }
    friend bool operator!=(const Session &a, const Session &b) { return a.compare(b) != 0; }
    friend bool operator<(const Session &a, const Session &b) { return a.compare(b) < 0; }
    friend bool operator<=(const Session &a, const Session &b) { return a.compare(b) <= 0; }
    friend bool operator>(const Session &a, const Session &b) { return a.compare(b) > 0; }
    friend bool operator>=(const Session &a, const Session &b) { return a.compare(b) >= 0; }

    // The slot; 0 for an empty Session.
    uint32_t id() const;
    // Connected: data, not closed, a manager block whose engine record is in a manager I/O
    // state from 3 (connect) to 9 (conn-shut).
    bool isValid() const;
    // Returns when this Session is the default session or connected; else StatusFailure
    // "the Session object is invalid or has been closed" (1010). The default session's own
    // failures pass through.
    void _checkValid() const;
    // The blocks; scb is NULL for an empty or closed Session, mscb only for an empty one.
    ses_scb_t *scb() const;
    mgr_scb_t *mscb() const;
    // The server context's Token and the identity Token; empty Tokens for an empty Session.
    Token token() const;
    Token uniqueId() const;
    // The server's session id from its hello; 0 unless connected.
    uint32_t serverSessionId() const;
    // The engine record's ready flag when connected.
    bool isReady() const;
    // The engine record's configure-mode flag.
    bool inConfigMode() const;
    // The standard capability is in the server's list.
    bool hasStdCapability(uint32_t capstd) const;
    // Stores the callback in the manager block; FALSE without data or manager block.
    bool setXPathGetVarFn(mgr_var_cbfn_t fn) const;
    // The module as the engine finds it for this session; the handle keeps the data alive.
    // After _checkValid; StatusFailure 274 without manager block.
    SessionModule module(const xstring &name) const;
    std::vector<SessionModule> modules() const;
    // The capability texts of the server hello, in order; FALSE when data, manager block or the
    // capabilities node is missing.
    bool serverCapabilities(std::vector<xstring> &caps) const;
    // One record per module capability; FALSE when something is missing.
    bool serverModuleCapabilities(std::vector<module_capability_t> &caps) const;
    // The object at a path of names separated by "/"; an empty record when it does not resolve.
    type_info_t typeInfo(const xstring &path) const;
    // Sets the closed flag (the engine's session-closed handler).
    void _markClosed() const;
    // Frees the manager block and the session control block now (the engine at shut-down).
    void freeEngineBlocks() const;

    // ---- registry (api-session-registry.cpp)

    // The Session of that id. StatusFailure "YangAPI object not initialized" (7) without the
    // engine facade; an id never allocated gives an empty Session; an id whose data is gone
    // an empty Session, or StatusFailure 7 when it must exist.
    static Session lookup(uint32_t sid, bool mustExist = false);
    // lookup by the block's sid; a NULL block gives an empty Session.
    static Session lookupByScb(const ses_scb_t *scb, bool mustExist = false);
    static Session lookupByToken(const Token &identity, bool mustExist = false);
    // The first live Session, in slot order, whose block has that descriptor.
    static Session lookupBySocket(int32_t fd);
    // The connected Session with the smallest slot from 1 (after the given one) whose block is
    // below shutdown-requested; empty when none.
    static Session firstValid();
    static Session nextValid(const Session &after);
    // nextValid after a slot, also one whose Session is gone.
    static Session nextValidAfter(uint32_t slot);
    // The next free slot of the ring 11 to 999, from the slot counter; StatusFailure 269 when
    // every one is taken. Purges first.
    static uint32_t _allocateSlot();
    // The smallest slot 1 to 10 without an entry (expired ones count as taken); 0 when none.
    static uint32_t _collectorSlot();
    // Erases the expired entries (not slot 0); the number of live sessions in 11 to 999.
    static uint32_t _purgeRegistry();
    static uint32_t sessionCount();
    // Live entries of every slot that still have their session control block.
    static uint32_t _liveBlockCount();
    // Drops every owned entry (the manager's clean-up, after freeAllManagerSessions).
    static void _unregisterAllOwned();
    // The engine's default session, wrapped once and kept under slot 1000 while alive.
    // StatusFailure 274 without default server context or engine record, 3 out of memory.
    static Session defaultSession();
    // The default session the engine facade's life holds (api-session-bridges.cpp makes it
    // when the facade starts and lets it go when it stops); empty while none is held. The
    // setter lets the one held before go outside the registry's mutex.
    static Session _heldDefaultSession();
    static void _setHeldDefaultSession(const Session &session);
    // Drops the owned entries of that slot; the data goes when nothing else holds it.
    static void _unregisterOwned(uint32_t sid);
    // freeManagerSession (system) on every live entry (the manager's clean-up).
    static void freeAllManagerSessions();
    // Enters the data in the slot map (weak) and, with identity set, in the identity map; the
    // constructors call it once the data has its slot.
    static void _register(const std::shared_ptr<rawdata_t> &data, bool identity);
    // Keeps an owning reference under the data's slot until _unregisterOwned.
    static void _registerOwned(const std::shared_ptr<rawdata_t> &data);
    // Takes blocks the manager made itself (a manager block hung on the session control block)
    // into the owned map under the block's sid: freed with their descriptor's registrations when
    // deleted. A block without engine record gets one of its own in conn-idle. 258 for an id
    // above 1000, 224 when the slot is taken, 233 without block.
    static status_t _registerOwnedBlocks(ses_scb_t *scb);

    // ---- the tables of the layers below (api-session-bridges.cpp)

    // Installs the session API's functions in the manager's bridges (mgr_ses.h) and the
    // engine's table (qrn_hooks.h), and, when the facade is up and no default session is held,
    // holds one. _ensureBridges does it on the session API's first entry into the engine (a
    // lookup, a constructor, the default session) and nothing after; a program that works
    // with the manager's sessions before any such entry installs them itself.
    static void _installBridges();
    static void _ensureBridges();

    // ---- command lines and replies (api-session-command.cpp)

    // Runs the line and waits for its reply (1-second slices).
    reply_t rawCommand(const xstring &line, uint32_t runFlag = 0) const;
    // Runs the line as the engine's current session and waits (50 ms slices); the entry, with
    // the reply's value tree, belongs to the caller (freeReply).
    reply_t *rawCommandAndReply(const xstring &line, uint32_t runFlag = 0) const;
    // The reply recorded as a detached copy of its value tree; invalid when nothing was recorded
    // or another recording runs.
    RecordedSessionObject _rawCommandReturningObject(const xstring &line, uint32_t runFlag = 0) const;
    // The engine record's manager I/O state once it is idle (2) or conn-idle (5).
    uint32_t _waitForIdle() const;
    // The wait predicate; called with the response mutex held.
    bool _replyArrived(Token &expected, reply_t &result, uint32_t &messageId, uint32_t &snapshot) const;
    // Records the reply object while _rawCommandReturningObject waits; TRUE when recorded.
    bool _recordReply(val_value_t *value) const;
    // The engine record's state was written: wakes the command waiting for it to be idle.
    void _stateChanged() const;
    // A new entry: empty token, empty texts, no value. NULL when memory runs out.
    static reply_t *_newReply();
    // Frees the value, the texts, the token and the entry; NULL is ignored.
    static void freeReply(reply_t *reply);
    // The manager's dispatch of the first session with a ready message.
    static bool _processFirstReady();
    // The descriptors of the sessions on the output-ready queue (no caller in this program).
    static uint32_t _collectOutReady(std::vector<int32_t> &fds, int32_t &highest);
    static ses_scb_t *_takeOutReady();

    // ---- variables and configure mode (api-session-config.cpp)

    void setLocalVariable(const xstring &name, const xstring &value) const;
    void setGlobalVariable(const xstring &name, const xstring &value) const;
    void _setVariable(const xstring &name, const xstring &value, uint32_t kind) const;
    xstring getLocalVariable(const xstring &name) const;
    xstring getGlobalVariable(const xstring &name) const;
    xstring _getVariable(const xstring &name, uint32_t kind) const;
    // The configure-mode path; null outside configure mode.
    xstring configContext() const;
    // Moves to the path; a null path leaves configure mode. ContextChangeFailure (274).
    void setConfigContext(const xstring &path) const;
    void leaveConfigContext() const;
    void setConfigContextPath(const std::vector<xstring> &components) const;
    reply_t rawCommandInContext(const xstring &line, xstring &path) const;
    reply_t rawCommandAtTop(const xstring &line) const;
    reply_t *rawCommandAndReplyAtTop(const xstring &line) const;
    static std::vector<xstring> _splitPath(const xstring &path);
    static xstring _joinPath(const std::vector<xstring> &components);
    static xstring _checkedPath(const xstring &path);
    static xstring _checkedJoinPath(const std::vector<xstring> &components);
    static void _assignPath(xstring &target, const xstring &path);

    // ---- notification and configuration-change callbacks (api-session-callbacks.cpp)

    // Each returns the key of the registration.
    Token addNotificationTextCallback(const notification_text_fn_t &fn) const;
    Token addNotificationCallback(const notification_val_fn_t &fn) const;
    Token addNotificationSidCallback(const notification_sid_val_fn_t &fn) const;
    Token addConfigChangeCallback(const config_change_fn_t &fn) const;
    // The factory's four lists, in that order (the constructor).
    void _registerFactoryCallbacks(const SessionFactory &factory) const;
    void _dispatchNotificationText(const xstring &text) const;
    void _dispatchNotification(val_value_t *value) const;
    void _dispatchNotificationSid(uint32_t sid, val_value_t *value) const;
    void _dispatchConfigChange(val_value_t *config) const;
    // TRUE when the key was registered.
    bool _removeNotificationTextCallback(const Token &key) const;
    bool _removeNotificationCallback(const Token &key) const;
    bool _removeNotificationSidCallback(const Token &key) const;
    bool _removeConfigChangeCallback(const Token &key) const;
    // Texts of a notification value; null when the child is missing.
    static xstring notificationEventTime(const val_value_t *notification);
    static xstring notificationName(const val_value_t *notification);
    static xstring notificationModule(const val_value_t *notification);

    // ---- TCP transport, address resolution, the voz-ovu link (api-session-connect.cpp)

    // The family (AF_INET or AF_INET6) of the address's first result; 316 otherwise.
    static status_t resolveAddressFamily(const char *address, int32_t *family);
    status_t _tcpConnect(const hostent *host, uint16_t port, int32_t callhomeFd) const;
    status_t _tcp6Connect(const char *target, uint16_t port, int32_t callhomeFd) const;
    status_t _rawTcpConnect(const char *target, uint16_t port, ses_protocol_t protocol) const;
    status_t _localConnect(int32_t callhomeFd) const;
    status_t _localConnectUser(int32_t callhomeFd) const;
    status_t _localConnectQmx(int32_t callhomeFd, uint16_t port) const;
    void _tcpHeaderLine(const char *username) const;
    void _teskworksTcpSetup(const char *username, uint16_t port) const;
    static int setNonBlocking(int fd);

    // ---- SSH transport (api-session-ssh.cpp)

    status_t _sshConnect(const char *username, const char *password, const char *publicKeyFile,
                         const char *privateKeyFile, bool publicKeyChoice, uint32_t timeoutSeconds) const;
    status_t _ssh2Auth(const char *username, const char *password, const char *publicKeyFile,
                       const char *privateKeyFile, bool publicKeyChoice) const;
    static ssize_t sshRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
    static status_t sshWrite(ses_scb_t *scb);
    void _sshChannelError(const char *operation) const;
    bool _sshChannelEof() const;

    // ---- TLS transport (api-session-tls.cpp)

    status_t _tlsConnect(const char *target, uint16_t port, uint32_t transport, ses_protocol_t hint,
                         bool fallbackOkay, const char *certificateFile, const char *keyFile,
                         const char *trustStoreFile, int32_t callhomeFd) const;
    status_t _sslAttemptSecureConnection(const char *target, uint16_t port, const char *certificateFile,
                                         const char *keyFile, const char *trustStoreFile,
                                         ses_protocol_t protocol, int32_t callhomeFd) const;
    static int tlsVerifyCallback(int preverified, X509_STORE_CTX *context);
    static ssize_t tlsRead(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
    static status_t tlsWrite(ses_scb_t *scb);
    static void _reportSslErrors(bool asError);
    static void _initTls();

    // The shared data; null for an empty Session.
    const std::shared_ptr<rawdata_t> &data() const { return data_; }

private:
    explicit Session(std::shared_ptr<rawdata_t> data) : data_(std::move(data)) {}

    std::shared_ptr<rawdata_t> data_;
};

// The shared state of a Session. Fields are read and written under the API lock, except the
// ones with a mutex of their own and the immutable slot, identity and name.
struct Session::rawdata_t {
    // Draws the identity and the name; everything else empty.
    rawdata_t(uint32_t slot, bool isDefault);
    // Closes the response file, frees the manager state, removes a server context that was
    // made for this session (ownsServerContext), then lets the rest go.
    ~rawdata_t();
    rawdata_t(const rawdata_t &) = delete;
    rawdata_t &operator=(const rawdata_t &) = delete;

    // Frees the blocks and the session's library-wide module settings; with system FALSE the
    // default session's blocks (the engine's) are left alone. Takes the API lock.
    void freeManagerSession(bool system);

    template <class Holder>
    struct callback_list_t {
        std::vector<Token> removals;
        std::vector<std::pair<Token, Holder>> additions;
        std::map<Token, Holder> map;
    };

    const uint32_t slot;
    const Token identity;  // key "session_ids"
    const bool isDefault;
    bool managerState = false;  // attached to the manager's temporary directory and modules
    bool internal = false;
    bool closed = false;
    // Blocks the manager registered itself (_registerOwnedBlocks): freed with their socket's
    // registrations, without touching the library's module queues.
    bool registeredBlocks = false;
    // The default Session made while its record was connected names that connection's blocks,
    // which their own Session frees.
    bool borrowedBlocks = false;
    ses_scb_t *scb = nullptr;   // owned
    mgr_scb_t *mscb = nullptr;  // owned
    // The engine record the constructor made for the session (a factory's own record is the
    // engine's), or one made for registered blocks that came without one; owned: it leaves its
    // context's session list and the state step's list when the manager state goes.
    session_cb_t *ownRecord = nullptr;
    Token serverToken;
    const std::string name;  // 32 random printable characters
    // Why the connect was refused (the certificate's fault, the keys or password the server
    // would not take), as the log has it: the detail of the constructor's exception. Under the
    // API lock.
    std::string refusal;
    bool recording = false;           // under the response mutex
    RecordedSessionObject lastReply;  // under the response mutex

    std::mutex responseMutex;
    FILE *responseFile = nullptr;  // owned
    std::condition_variable responseCondition;
    std::deque<reply_t> replyQueue;
    // Set, under the response mutex, while a command line runs on the Session: replies are
    // queued only then, so that replies no caller waits for cannot pile up.
    bool commandRunning = false;
    // Counts the writes of the engine record's manager I/O state: a command's wait for the
    // record to be idle sleeps until it moves. A mutex of its own, taken last: a state write
    // may come while its writer still holds the response mutex.
    std::mutex stateMutex;
    std::condition_variable stateCondition;
    uint64_t stateChanges = 0;  // under the state mutex

    std::recursive_mutex callbackMutex;
    uint64_t dispatchDepth = 0;
    callback_list_t<notification_text_fn_t> textCallbacks;
    callback_list_t<notification_val_fn_t> valueCallbacks;
    callback_list_t<notification_sid_val_fn_t> sidValueCallbacks;
    std::map<Token, config_change_fn_t> configChangeCallbacks;
    // The server context was made for this session (not named by the factory): it goes with
    // the data.
    bool ownsServerContext = false;
};

// A guard that lives while the engine writes one reply or notification into a Session's
// response file (api-session-command.cpp).
class ResponseCapture {
public:
    static constexpr uint32_t kReply = 0;
    static constexpr uint32_t kNotification = 1;

    ResponseCapture(const Session &session, uint32_t mode);
    ~ResponseCapture();
    ResponseCapture(const ResponseCapture &) = delete;
    ResponseCapture &operator=(const ResponseCapture &) = delete;

    // The captured text (null for an empty capture); queues the reply or dispatches the text.
    xstring deliver(bool error, const xstring &messageId);
    // Prints the value through the capture output callbacks (raw: the value alone, without its
    // name) straight into its text, and delivers it; a null text without a response file.
    // Without keepText the text goes to the queue alone and the result is null: a large reply
    // then exists once.
    // displayMode: the value printer's (qmx_display_mode_t).
    xstring deliverValue(val_value_t *value, bool raw, bool error, const xstring &messageId,
                         bool keepText = true, uint32_t displayMode = 1);
    FILE *file() const { return file_; }

private:
    // printed: the text to deliver, else the response file's.
    xstring handOver(bool error, const xstring &messageId, bool keepText, xstring *printed);

    uint32_t mode_ = kReply;
    Session session_;
    std::unique_lock<std::mutex> lock_;
    FILE *file_ = nullptr;
};

// The capture output callbacks of the value printer: they write to the calling thread's
// capture stream, which ResponseCapture::deliverValue sets for its print.
void capture_printf(const char *format, ...);
void capture_printf_cookie(log_debug_t cookie, const char *format, ...);
void capture_indent(log_debug_t cookie, int32_t count);

}  // namespace tesk
