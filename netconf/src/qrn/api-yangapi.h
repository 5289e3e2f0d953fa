#pragma once
// tesk::YangAPI, the one object through which a host program starts, drives and stops the
// client engine. Constructing it runs the engine's start-up (quarn.h) and, in library mode,
// has the default session made and starts the I/O thread; destroying it stops the thread and
// shuts the engine down. Only one may exist in a process.
//
// The engine never names a Session: the default session is made, held and let go by the
// session API through the engine's table (qrn_hooks.h), and the configuration variables are
// read and written through that table's entries, which run the default session's
// setGlobalVariable and getGlobalVariable. Their failures are passed on unchanged; without the
// table (no Session was ever touched in the process) they throw StatusFailure 7.
//
// Every call into the engine from another thread holds the API mutex (api_lock, mgr_io.h).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api-status.h"
#include "api-string.h"
#include "mgr_callhome.h"
#include "mgr_io.h"
#include "procdefs.h"
#include "quarn_callhome.h"
#include "status.h"

struct server_cb_t;

// The 29 boolean configuration variables: accessor suffix and variable name.
#define TESK_YANGAPI_BOOLS(X)                   \
    X(Autoaliases, "autoaliases")               \
    X(Autocomp, "autocomp")                     \
    X(Autoconfig, "autoconfig")                 \
    X(Autodevices, "autodevices")               \
    X(Autohistory, "autohistory")               \
    X(Autoload, "autoload")                     \
    X(AutoloadCache, "autoload-cache")          \
    X(AutoloadGet, "autoload-get")              \
    X(AutoloadSaveCache, "autoload-save-cache") \
    X(Autonotif, "autonotif")                   \
    X(Autosessions, "autosessions")             \
    X(Autotest, "autotest")                     \
    X(Autousers, "autousers")                   \
    X(Autouservars, "autouservars")             \
    X(AutoReconnect, "auto-reconnect")          \
    X(CheckOutput, "check-output")              \
    X(CheckOutputError, "check-output-error")   \
    X(CheckReplies, "check-replies")            \
    X(CheckRepliesError, "check-replies-error") \
    X(ConfigAutosave, "config-autosave")        \
    X(EchoNotifs, "echo-notifs")                \
    X(EchoReplies, "echo-replies")              \
    X(Fixorder, "fixorder")                     \
    X(IgnoreMissingVars, "ignore-missing-vars") \
    X(SaveSessionVars, "save-session-vars")     \
    X(UseDataTemplates, "use-data-templates")   \
    X(UseRawxml, "use-rawxml")                  \
    X(UseSessionVars, "use-session-vars")       \
    X(UseXmlheader, "use-xmlheader")

namespace tesk {

// Display mode texts: 0 "plain", 1 "prefix", 2 "module", 3 "xml", 4 "xml-nons", 5 "json"; a
// null xstring past the last.
xstring displayModeName(uint32_t value);
// The nine-entry map: the six texts and the encoded forms in which a variable read while the
// display mode is xml, xml-nons or json comes back.
extern const NameMap displayModeMap;

// The Call Home hook: told of each call that became an engine session, after the engine took the
// connection (a call that is dropped or whose start fails never reaches it). It runs on the
// thread that set that call up, under the API lock, with the descriptor the session runs on (the
// session's, not to be closed), the peer's address and the kind (1 SSH, 2 TLS); its answer and
// its logged flag are not used.
using CallhomeAcceptFn = mgr_callhome_handler_t;
// The Call Home user-select hook: the user name to log in with for that peer's address (kept
// by quarn_callhome.h until the Call Home connect asks for it).
using CallhomeUserSelectFn = quarn_callhome_user_select_t;

class YangAPI {
public:
    // argc 0 with argv null: library mode with the I/O thread, the engine sees one empty
    // argument. Program mode 4 with arguments: the same, with a 1 ms sleep per turn. Any other
    // mode with arguments: no thread, no default session. quit and returnStatus may be null.
    // Throws StatusFailure 12 for a second object and the start-up's status with "quarn_init
    // returned error" when the engine does not start.
    YangAPI(int argc, char **argv, int programMode, bool *quit = nullptr, int logLevel = 0,
            bool *returnStatus = nullptr);
    ~YangAPI();
    YangAPI(const YangAPI &) = delete;
    YangAPI &operator=(const YangAPI &) = delete;

    // Throws std::logic_error "YangAPI object has not been created yet" without an object.
    static YangAPI &instance();
    static YangAPI *instanceOrNull();
    static api_lock_t api_lock();
    static bool ioThreadEnabled();
    // Whether the I/O thread runs now, and whether the caller is it (a wait there that counted
    // on the thread's passes would wait for itself).
    static bool ioThreadRunning();
    static bool onIoThread();
    // The manager's own blocking loop, for hosts that run no I/O thread; StatusFailure with
    // "error from mgr_io_run" when it ends with an error.
    static void run();
    // A placeholder singleton for engine code run without a host object; it never shuts the
    // engine down and owns no thread or session.
    static void ensureInstance();
    static bool shutdownRequested();
    static void enableStdout();

    // Stops the thread, then the engine; safe to call twice, not from the I/O thread.
    void shutdown();

    // The default context with its bench flag set; null when there is none.
    server_cb_t *defaultServerCb();
    // False for a null name, without a default context or when disabling fails.
    bool disableCommand(const char *name);

    bool startCallhomeServer(CallhomeAcceptFn accept, const std::vector<xstring> &users,
                             CallhomeUserSelectFn userSelect, const char *address, uint16_t sshPort,
                             uint16_t tlsPort);
    bool startCallhomeServer(CallhomeAcceptFn accept, const xstring &user, const char *address,
                             uint16_t sshPort, uint16_t tlsPort);

    // ---- configuration variables of the engine ($$ variables)
#define TESK_YANGAPI_BOOL(Name, text) \
    bool get##Name();                 \
    void set##Name(bool on);
    TESK_YANGAPI_BOOLS(TESK_YANGAPI_BOOL)
#undef TESK_YANGAPI_BOOL

    xstring getDefaultModule();
    void setDefaultModule(const xstring &name);
    uint32_t getDisplayMode();
    void setDisplayMode(const xstring &text);
    void setDisplayMode(uint32_t mode);
    uint32_t getLogLevel();
    void setLogLevel(const xstring &text);
    void setLogLevel(uint32_t level);
    uint32_t getEchoNotifLoglevel();
    void setEchoNotifs(const xstring &level);
    void setEchoNotifs(uint32_t level);
    uint32_t getMatchNames();
    void setMatchNames(const xstring &text);
    void setMatchNames(uint32_t value);
    uint32_t getPromptType();
    void setPromptType(const xstring &text);
    void setPromptType(uint32_t value);
    std::string getUservarsFile();
    void setUservarsFile(const std::string &path);
    unsigned getTimeout();
    void setTimeout(unsigned seconds);
    unsigned getIndent();
    void setIndent(unsigned indent);
    int getMessageIndent();
    void setMessageIndent(int indent);
    std::pair<bool, uint16_t> getKeepalive();
    void setKeepalive(uint16_t interval);
    std::pair<bool, std::string> getRpcTiming();
    void setRpcTiming(bool on, const std::string &statsFile);

    // Whether the default session is to be held (library mode): the session API's first entry
    // makes it when the facade came up before the session API's table did.
    bool wantsDefaultSession() const {
        return defaultSessionHeld;
    }
    // The Call Home users added by startCallhomeServer.
    const std::vector<xstring> &callhomeUserNames() const {
        return callhomeUsers;
    }

private:
    struct Placeholder {};
    explicit YangAPI(Placeholder);
    bool _startCallhomeServer(CallhomeAcceptFn accept, const std::vector<xstring> &users,
                              CallhomeUserSelectFn userSelect, const char *address, uint16_t sshPort,
                              uint16_t tlsPort);
    void threadLoop();
    xstring read(const char *name);
    xstring readRaw(const char *name);
    void write(const char *name, const xstring &value);
    bool readBool(const char *name);
    template <typename T>
    T readNumber(const char *name);

    std::vector<xstring> callhomeUsers;
    uint32_t displayMode = 0;
    std::atomic<bool> stopFlag{false};
    // The session API holds the default session (qrn_hooks.h); this says whether it was asked to.
    bool defaultSessionHeld = false;
    std::shared_ptr<std::thread> ioThread;
};

}  // namespace tesk
