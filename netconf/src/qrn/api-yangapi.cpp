/*
 * Wraps the engine in one object per process: the constructor starts it, shutdown stops it, and
 * the accessors in between read and write its configuration. Depending on the constructor's
 * arguments, a background thread runs the IO passes or the host does so itself. Settings are kept
 * as text in the engine's global variables, so a setter turns its value into a string and a getter
 * parses one back. File-level flags record which object is current, whether it has a thread and
 * whether this class started the engine; the constructor and shutdown change them in a fixed
 * order.
 */
#include "api-yangapi.h"

#include <stdexcept>
#include <system_error>

#include "log.h"
#include "mgr.h"
#include "qrn_hooks.h"
#include "qrn_io.h"
#include "quarn.h"
#include "quarn_disabled.h"
#include "server_cb.h"

namespace tesk {

namespace {

// The one current object. The constructor refuses to run while it is set, and shutdown clears it
// only for an engine that this class started.
YangAPI *singleton = nullptr;
bool threadEnabled = false;
bool turnSleep = false;
// True when ensureInstance made the object without calling quarn_init. shutdown then leaves the
// engine running.
bool engineMade = false;
// Holds the default id while there is no thread. No running thread has that id, so onIoThread is
// then false for every caller.
std::thread::id ioThreadId;
// Set when the loop ended by itself (a shut-down request from the passes): the thread is gone
// although nobody has joined it yet.
std::atomic<bool> loopEnded{false};

// The thread's pause after each turn in program mode 4: the desktop program's engine needs
// no faster polling, and input ends the pause.
constexpr long TURN_SLEEP_NS = 1000000;

// Checks both variable functions at once, so write and readRaw can call through the table without
// testing it. Before the engine has set the table up, they throw instead.
const qrn_session_api_t &table() {
    const qrn_session_api_t *api = qrn_get_session_api();
    if (!api || !api->set_global_variable || !api->get_global_variable) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    return *api;
}

xstring boolText(bool on) {
    return xstring(on ? "true" : "false");
}

// The value inside an encoded form the map does not spell out: the engine's printer may
// qualify the member or element and indent it ("{\n  \"tesk-qmx:display-mode\":\"json\"\n}").
std::string encodedValue(const std::string &text) {
    // For JSON the last quote closes the value and the one before it opens it, so
    // {"display-mode":"json"} gives json whatever qualifies the member name. The test close > 0
    // keeps close - 1 from wrapping around.
    if (const size_t close = text.rfind('"');
        text.starts_with('{') && close != std::string::npos && close > 0) {
        const size_t open = text.rfind('"', close - 1);
        return open == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
    }
    // For XML the value lies between the first '>' and the next '<':
    // <display-mode>xml</display-mode> gives xml.
    if (const size_t start = text.find('>'); text.starts_with('<') && start != std::string::npos) {
        const size_t end = text.find('<', start);
        return end == std::string::npos ? std::string() : text.substr(start + 1, end - start - 1);
    }
    return std::string();
}

uint32_t lookupDisplayMode(const xstring &text) {
    auto it = displayModeMap.find(text);
    // The text is tried as it stands first, and only a miss is unwrapped. A null text cannot be
    // unwrapped and ends in the exception below.
    if (it == displayModeMap.end() && !text.isNull()) {
        it = displayModeMap.find(xstring(encodedValue(text.str()).c_str()));
    }
    if (it == displayModeMap.end()) {
        throw std::invalid_argument("invalid string");
    }
    return it->second;
}

}  // namespace

// The position in the array is the mode's number and must agree with displayModeMap: 5 gives
// "json", and 6 or more gives a null string.
xstring displayModeName(uint32_t value) {
    static const char *const names[] = {"plain", "prefix", "module", "xml", "xml-nons", "json"};
    return value < sizeof(names) / sizeof(names[0]) ? xstring(names[value]) : xstring(nullptr);
}

// A variable read while the display mode is xml, xml-nons or json comes back in that encoding.
const NameMap displayModeMap = {
    {xstring("plain"), 0},
    {xstring("prefix"), 1},
    {xstring("module"), 2},
    {xstring("xml"), 3},
    {xstring("xml-nons"), 4},
    {xstring("json"), 5},
    {xstring("<display-mode>xml</display-mode>"), 3},
    {xstring("<display-mode>xml-nons</display-mode>"), 4},
    {xstring("{\n\"display-mode\":\"json\"\n}"), 5},
};

// Starts neither engine nor thread; ensureInstance uses it to have an object to call through.
YangAPI::YangAPI(Placeholder) {}

// Takes the lock for the whole start. When the constructor throws, the destructor does not run, so
// each failure path after quarn_init calls shutdown itself; that also clears singleton and lets a
// later attempt succeed.
YangAPI::YangAPI(int argc, char **argv, int programMode, bool *quit, int logLevel, bool *returnStatus) {
    api_lock_t lock = api_lock();
    if (singleton) {
        throw StatusFailure("a YangAPI object already exists, can't create a second",
                            ERR_INT_TOO_MANY_ENTRIES);
    }
    singleton = this;
    engineMade = false;
    turnSleep = false;
    bool libraryMode = false;
    char empty[] = "";
    char *emptyArgv[] = {empty, nullptr};
    // No arguments at all means use as a library: the engine receives a single empty argument, and
    // the thread does the IO.
    if (argc == 0 && argv == nullptr) {
        threadEnabled = true;
        libraryMode = true;
        argc = 1;
        argv = emptyArgv;
    } else if (programMode == 4) {
        threadEnabled = true;
        turnSleep = true;
        libraryMode = true;
    } else {
        threadEnabled = false;
    }
    boolean engineQuit = FALSE;
    boolean engineReturnStatus = FALSE;
    const status_t res = quarn_init(argc, argv, programMode, &engineQuit, libraryMode ? TRUE : FALSE,
                                    logLevel, &engineReturnStatus);
    // Both results are handed out before the status is checked, so a host that catches the
    // exception can still read them. Either pointer may be null.
    if (quit) {
        *quit = engineQuit != FALSE;
    }
    if (returnStatus) {
        *returnStatus = engineReturnStatus != FALSE;
    }
    if (res != NO_ERR) {
        // shutdown takes the lock itself and may wait for the thread, so the lock is given up
        // first.
        lock.unlock();
        shutdown();
        throw StatusFailure("quarn_init returned error", res);
    }
    // A host that runs the passes itself still drives the engine through the default session.
    defaultSessionHeld = true;
    if (const qrn_session_api_t *api = qrn_get_session_api()) {
        if (const status_t made = api->facade_started(); made != NO_ERR) {
            lock.unlock();
            shutdown();
            throw StatusFailure("quarn_init returned error", made);
        }
    }
    if (!threadEnabled) {
        return;
    }
    // The engine's interactive command loop never runs inside the thread's passes.
    mgr_io_set_app_cbfn(nullptr);
    log_stdout_off();
    // An earlier object's loop may have left this true. It is reset before the new thread starts,
    // since afterwards it could wipe out that thread's own report.
    loopEnded.store(false, std::memory_order_release);
    try {
        ioThread = std::make_shared<std::thread>([this] { threadLoop(); });
        ioThreadId = ioThread->get_id();
    } catch (const std::exception &) {
        lock.unlock();
        shutdown();
        throw StatusFailure("quarn_init returned error", ERR_INT_MALLOC_FAILED);
    }
}

YangAPI::~YangAPI() {
    // Must come before the thread object is released: destroying a std::thread that is still
    // joinable terminates the process.
    shutdown();
    ioThread.reset();
    callhomeUsers.clear();
}

// Runs on the IO thread until shutdown sets stopFlag or a pass returns false. The flag is tested
// once per turn, so a pass under way is finished first.
void YangAPI::threadLoop() {
    while (!stopFlag.load(std::memory_order_acquire)) {
        if (!yangapi_io_pass(FALSE)) {
            break;
        }
        if (turnSleep) {
            // The turn's pause ends early when input arrives: a reply is not held back by it.
            mgr_io_wait_input(TURN_SLEEP_NS);
        }
    }
    loopEnded.store(true, std::memory_order_release);
}

// Must not be called on the IO thread, because a thread cannot join itself. A repeated call finds
// the flags cleared and has nothing left to do.
void YangAPI::shutdown() {
    if (threadEnabled && singleton == this) {
        // The flag is set before the wake-up, so that a thread roused from its wait sees it at the
        // next loop test.
        stopFlag.store(true, std::memory_order_release);
        mgr_io_wake();
        if (ioThread && ioThread->joinable()) {
            // Joined before the lock is taken below, so this wait does not hold up others who need
            // the lock.
            ioThread->join();
        }
        ioThreadId = std::thread::id();
        threadEnabled = false;
    }
    api_lock_t lock = api_lock();
    // The default session is given back while the engine still exists, ahead of quarn_shutdown.
    // Clearing the flag first keeps a second call from giving it back again.
    if (defaultSessionHeld) {
        defaultSessionHeld = false;
        if (const qrn_session_api_t *api = qrn_get_session_api()) {
            api->facade_stopping();
        }
    }
    if (singleton == this && !engineMade) {
        quarn_shutdown();
        singleton = nullptr;
    }
}

YangAPI &YangAPI::instance() {
    if (!singleton) {
        throw std::logic_error("YangAPI object has not been created yet");
    }
    return *singleton;
}

YangAPI *YangAPI::instanceOrNull() {
    return singleton;
}

api_lock_t YangAPI::api_lock() {
    // The leading :: is needed: without it the name would mean this member function, which would
    // call itself without end.
    return ::api_lock();
}

bool YangAPI::ioThreadEnabled() {
    return threadEnabled;
}

bool YangAPI::ioThreadRunning() {
    // An object made by ensureInstance has no ioThread, and shutdown resets the id, so both cases
    // give false. The acquire load pairs with the release store at the end of threadLoop.
    return singleton && singleton->ioThread && ioThreadId != std::thread::id() &&
           !loopEnded.load(std::memory_order_acquire);
}

bool YangAPI::onIoThread() {
    return ioThreadId == std::this_thread::get_id();
}

void YangAPI::run() {
    if (const status_t res = mgr_io_run(); res != NO_ERR) {
        throw StatusFailure("error from mgr_io_run", res);
    }
}

// Tests and creates under one lock, so two callers cannot both make an object. An existing object
// of either kind is kept.
void YangAPI::ensureInstance() {
    api_lock_t lock = ::api_lock();
    if (!singleton) {
        engineMade = true;
        singleton = new YangAPI(Placeholder{});
    }
}

bool YangAPI::shutdownRequested() {
    return mgr_shutdown_requested() != FALSE;
}

void YangAPI::enableStdout() {
    log_stdout_on();
}

// More than a getter: each call that finds a control block also turns on its zazov_mode.
server_cb_t *YangAPI::defaultServerCb() {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb) {
        server_cb->zazov_mode = TRUE;
    }
    return server_cb;
}

bool YangAPI::disableCommand(const char *name) {
    if (!name) {
        return false;
    }
    return disable_command_api(to_xml(name)) == NO_ERR;
}

bool YangAPI::_startCallhomeServer(CallhomeAcceptFn accept, const std::vector<xstring> &users,
                                   CallhomeUserSelectFn userSelect, const char *address, uint16_t sshPort,
                                   uint16_t tlsPort) {
    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        log_error("\nError: cannot find default_server_cb\n");
        return false;
    }
    if (users.empty()) {
        log_error("\nError: must provide at least 1 callhome-user\n");
        return false;
    }
    const bool running = mgr_callhome_started() != FALSE;
    if (running) {
        // Users recorded here mean an earlier call of this method; none mean that the
        // configuration file started the server. Only the second case may go on.
        if (!callhomeUsers.empty()) {
            log_error("\nError: startCallhomeServer already called\n");
            return false;
        }
        log_debug("\nCallhome server already activated by .conf file\n");
    }
    for (const xstring &user : users) {
        callhomeUsers.push_back(user);
        const status_t res =
            user.isNull() ? ERR_MISSING_PARAMETER : new_callhome_user(server_cb, to_xml(user.c_str()));
        // A user the engine already knows is accepted, so names that are also configured elsewhere
        // do no harm. A null name counts as a missing parameter and ends the call.
        if (res != NO_ERR && res != ERR_DUPLICATE_ENTRY) {
            log_error("\nError: cannot add User to quarn for callhome-user\n");
            return false;
        }
    }
    bool ok = true;
    callhome_set_enabled(TRUE);
    // Installed before the server starts, so that the first incoming connection already finds it.
    callhome_set_accept_fn(accept);
    // Address and ports matter only when the server is started here. One that is already running
    // keeps its own, and just the callbacks are added.
    if (!running) {
        callhome_configure(address, sshPort, tlsPort);
        log_debug("\nStarting Callhome Server\n");
        ok = do_start_callhome_server(server_cb) == NO_ERR;
    } else {
        log_debug("\nAdding Accept Callback function to running Callhome Server\n");
    }
    if (userSelect) {
        log_debug("\nAdding User Select Callback function to Callhome Server\n");
        callhome_set_user_select(userSelect);
    }
    return ok;
}

// No exception leaves this method: whatever is thrown below becomes false, with a line in the
// debug log.
bool YangAPI::startCallhomeServer(CallhomeAcceptFn accept, const std::vector<xstring> &users,
                                  CallhomeUserSelectFn userSelect, const char *address, uint16_t sshPort,
                                  uint16_t tlsPort) {
    try {
        return _startCallhomeServer(accept, users, userSelect, address, sshPort, tlsPort);
    } catch (const StatusFailure &failure) {
        log_debug("\nStart Callhome Server failed STATEXP (%s)\n", status_text(failure.status()));
    } catch (...) {
        log_debug("\nStart Callhome Server failed GENEXP\n");
    }
    return false;
}

bool YangAPI::startCallhomeServer(CallhomeAcceptFn accept, const xstring &user, const char *address,
                                  uint16_t sshPort, uint16_t tlsPort) {
    if (user.isNull() || user.str().empty()) {
        log_error("\nError: callhomeUser not valid\n");
        return false;
    }
    return startCallhomeServer(accept, std::vector<xstring>{user}, nullptr, address, sshPort, tlsPort);
}

// ---- configuration variables

void YangAPI::write(const char *name, const xstring &value) {
    // The setters end up here. The table is checked before the lock is taken, so a call made too
    // early throws without waiting.
    const qrn_session_api_t &api = table();
    api_lock_t lock = api_lock();
    api.set_global_variable(xstring(name), value);
}

xstring YangAPI::readRaw(const char *name) {
    const qrn_session_api_t &api = table();
    api_lock_t lock = api_lock();
    return api.get_global_variable(xstring(name));
}

// Read in plain display mode, so that the text is the value itself.
xstring YangAPI::read(const char *name) {
    const uint32_t mode = displayMode;
    if (mode == 0) {
        return readRaw(name);
    }
    // Other modes would wrap the value in XML or JSON. The mode is changed for this one read and
    // put back on both ways out, also when the read throws.
    setDisplayMode(0u);
    xstring text;
    try {
        text = readRaw(name);
    } catch (...) {
        setDisplayMode(mode);
        throw;
    }
    setDisplayMode(mode);
    return text;
}

bool YangAPI::readBool(const char *name) {
    return val<bool>(read(name));
}

template <typename T>
T YangAPI::readNumber(const char *name) {
    return val<T>(read(name));
}

// Makes a getter and a setter from each entry of TESK_YANGAPI_BOOLS, where text is the engine's
// variable name. A new switch therefore needs only a new entry in that list.
#define TESK_YANGAPI_BOOL_DEF(Name, text) \
    bool YangAPI::get##Name() {           \
        return readBool(text);            \
    }                                     \
    void YangAPI::set##Name(bool on) {    \
        write(text, boolText(on));        \
    }
TESK_YANGAPI_BOOLS(TESK_YANGAPI_BOOL_DEF)
#undef TESK_YANGAPI_BOOL_DEF

xstring YangAPI::getDefaultModule() {
    return read("default-module");
}

void YangAPI::setDefaultModule(const xstring &name) {
    write("default-module", name);
}

uint32_t YangAPI::getDisplayMode() {
    // Uses readRaw on purpose: read switches to plain mode first, so the answer would be "plain"
    // whatever mode had been set. The reply may thus be encoded, which lookupDisplayMode allows
    // for.
    return lookupDisplayMode(readRaw("display-mode"));
}

void YangAPI::setDisplayMode(const xstring &text) {
    write("display-mode", text);
}

void YangAPI::setDisplayMode(uint32_t mode) {
    write("display-mode", displayModeName(mode));
    // Recorded only after the write went through, so an exception leaves the former mode on record
    // for read.
    displayMode = mode;
}

uint32_t YangAPI::getLogLevel() {
    return logLevelValue(read("log-level"));
}

void YangAPI::setLogLevel(const xstring &text) {
    write("log-level", text);
}

void YangAPI::setLogLevel(uint32_t level) {
    write("log-level", logLevelName(level));
}

uint32_t YangAPI::getEchoNotifLoglevel() {
    return logLevelValue(read("echo-notif-loglevel"));
}

// Sets two variables: giving a level also switches the echo on. The overload for numbers comes
// through here as well.
void YangAPI::setEchoNotifs(const xstring &level) {
    write("echo-notifs", boolText(true));
    write("echo-notif-loglevel", level);
}

void YangAPI::setEchoNotifs(uint32_t level) {
    setEchoNotifs(logLevelName(level));
}

uint32_t YangAPI::getMatchNames() {
    return matchNamesValue(read("match-names"));
}

void YangAPI::setMatchNames(const xstring &text) {
    write("match-names", text);
}

void YangAPI::setMatchNames(uint32_t value) {
    write("match-names", matchNamesName(value));
}

uint32_t YangAPI::getPromptType() {
    return promptTypeValue(read("prompt-type"));
}

void YangAPI::setPromptType(const xstring &text) {
    write("prompt-type", text);
}

void YangAPI::setPromptType(uint32_t value) {
    write("prompt-type", promptTypeName(value));
}

std::string YangAPI::getUservarsFile() {
    return read("uservars-file").str();
}

void YangAPI::setUservarsFile(const std::string &path) {
    write("uservars-file", xstring(path));
}

unsigned YangAPI::getTimeout() {
    return readNumber<unsigned>("timeout");
}

void YangAPI::setTimeout(unsigned seconds) {
    write("timeout", xstring(std::to_string(seconds)));
}

unsigned YangAPI::getIndent() {
    try {
        return readNumber<unsigned>("indent");
    } catch (const std::invalid_argument &) {
        // A text that is no number gives 0, which setIndent does not accept and so cannot be
        // mistaken for a value set through it.
        return 0;
    }
}

void YangAPI::setIndent(unsigned indent) {
    if (indent < 1 || indent > 9) {
        throw StatusFailure("invalid indent parameter", ERR_INVALID_RANGE);
    }
    write("indent", xstring(std::to_string(indent)));
}

int YangAPI::getMessageIndent() {
    try {
        return readNumber<int>("message-indent");
    } catch (const std::invalid_argument &) {
        // Here the fallback is -1, which setMessageIndent also accepts as a value.
        return -1;
    }
}

void YangAPI::setMessageIndent(int indent) {
    if (indent < -1 || indent > 9) {
        throw StatusFailure("invalid indent parameter", ERR_INVALID_RANGE);
    }
    write("message-indent", xstring(std::to_string(indent)));
}

std::pair<bool, uint16_t> YangAPI::getKeepalive() {
    // The interval is read only while keepalive is on. Otherwise the pair carries 0, which lies
    // outside the range setKeepalive takes.
    if (!readBool("auto-keepalive")) {
        return {false, 0};
    }
    return {true, readNumber<unsigned short>("keepalive-interval")};
}

void YangAPI::setKeepalive(uint16_t interval) {
    // Checked before either write, so a refused interval leaves both variables as they were: 0 and
    // 3601 are refused, 1 and 3600 pass.
    if (interval < 1 || interval > 3600) {
        throw StatusFailure("invalid keep-alive interval", ERR_INVALID_RANGE);
    }
    write("auto-keepalive", boolText(true));
    write("keepalive-interval", xstring(std::to_string(interval)));
}

std::pair<bool, std::string> YangAPI::getRpcTiming() {
    const bool on = readBool("time-rpcs");
    // The file name is returned only when timing and statistics are both on. After
    // setRpcTiming(false, "t.log") the name is stored, yet the result is false with an empty name.
    if (on && readBool("time-rpcs-stats")) {
        return {on, read("time-rpcs-stats-file").str()};
    }
    return {on, std::string()};
}

void YangAPI::setRpcTiming(bool on, const std::string &statsFile) {
    write("time-rpcs", boolText(on));
    if (!statsFile.empty()) {
        write("time-rpcs-stats", boolText(true));
        write("time-rpcs-stats-file", xstring(statsFile));
    } else {
        // Only the switch is cleared. The stored file name stays, but getRpcTiming does not return
        // it while the switch is off.
        write("time-rpcs-stats", boolText(false));
    }
}

}  // namespace tesk
