#pragma once
// The process-wide API mutex: every manager I/O pass holds it, and so does every call of the
// session API and the GUI bridge into the engine's state (server contexts, profiles,
// sessions). It is recursive, since an engine call made under it may reach code that takes it
// again. Never held across a wait longer than one I/O pass.

#include <cstdint>
#include <mutex>

#include "procdefs.h"

// A hold of the API mutex, as std::unique_lock would be, that also counts how deep the
// calling thread holds it: a long message parse can then give the mutex to a waiting thread
// between its slices (mgr_io_input_break) and take it back as deep as before. Not handed to
// another thread.
class api_lock_t {
public:
    api_lock_t() noexcept = default;
    api_lock_t(api_lock_t &&other) noexcept : owns_(other.owns_) { other.owns_ = false; }
    api_lock_t &operator=(api_lock_t &&other) noexcept;
    ~api_lock_t();
    api_lock_t(const api_lock_t &) = delete;
    api_lock_t &operator=(const api_lock_t &) = delete;
    // Throws std::system_error when locking fails or the lock is held already.
    void lock();
    // Throws std::system_error when the lock is not held.
    void unlock();
    bool owns_lock() const noexcept { return owns_; }
    explicit operator bool() const noexcept { return owns_; }

private:
    bool owns_ = false;
};

// Takes the API mutex; it is released when the returned lock ends. Throws std::system_error
// when locking fails.
api_lock_t api_lock(void);
// Lets go of every level of the API mutex this thread holds, for the life of the scope, and
// takes it back as deep when the scope ends: for work that waits on a device (a connect, its
// login and hello) and must not stall the other threads meanwhile. What the caller read under
// the mutex may have changed when it has it back. Not handed to another thread.
class api_unlock_scope_t {
public:
    api_unlock_scope_t() noexcept;
    ~api_unlock_scope_t();
    api_unlock_scope_t(const api_unlock_scope_t &) = delete;
    api_unlock_scope_t &operator=(const api_unlock_scope_t &) = delete;
    // How many levels were let go (0: the thread held none).
    int32_t depth() const noexcept { return depth_; }

private:
    int32_t depth_ = 0;
};

// Whether a thread waits in api_lock now. The mutex is not fair: a thread that runs passes
// back to back gives way while another waits (yangapi_io_pass), so the GUI's calls are not
// starved by a loop of short passes.
boolean api_lock_contended(void);

// ---- the manager's I/O pass
//
// The manager has no thread of its own: the engine's I/O thread runs mgr_io_pass again and
// again (mgr_io_run), and a thread that opens a session runs passes while it waits for the
// server's hello. A pass polls the read set (every socket a transport connected, any number of
// them), reads and frames the input of each ready session in ascending socket order,
// dispatches the complete messages and writes queued output; the engine plugs into each pass
// through the callback slots, which run on the pass's thread with the API mutex held. The read
// set, the slots and the Call Home sockets are plain globals used only under the mutex.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// The manager I/O state of an engine session (kept by the engine, named here).
enum mgr_io_state_t : uint32_t {
    MGR_IO_ST_NONE = 0,
    MGR_IO_ST_INIT = 1,
    MGR_IO_ST_IDLE = 2,
    MGR_IO_ST_CONNECT = 3,
    MGR_IO_ST_CONN_START = 4,
    MGR_IO_ST_CONN_IDLE = 5,
    MGR_IO_ST_CONN_RPYWAIT = 6,
    MGR_IO_ST_CONN_CANCELWAIT = 7,
    MGR_IO_ST_CONN_CLOSEWAIT = 8,
    MGR_IO_ST_CONN_SHUT = 9,
    MGR_IO_ST_SHUT = 10,
};

// The short name ("none" ... "app-shut"); "--" for any other number.
const char *mgr_io_state_name(uint32_t state);

// What one pass saw.
struct ses_scb_t;

struct mgr_io_result_t {
    int32_t ret;  // the poll result
    // poll reported at least one ready socket, or a message was dispatched: input a transport
    // held (an SSH channel's buffer) is taken without the socket showing it, and what its
    // message started (the next line of a script or a suite) must not wait for a pause
    boolean activity;
    boolean stop;  // leave the loop: shutdown was requested
};

using mgr_io_state_cbfn_t = void (*)(void);
using mgr_io_app_cbfn_t = void (*)(void);
using mgr_io_closed_cbfn_t = void (*)(uint32_t sid);
using mgr_io_cleanup_cbfn_t = void (*)(int32_t arg);
using mgr_io_loop_cbfn_t = int32_t (*)(void);
// Dispatches the first complete incoming message of any session (the session API's dispatch);
// true when one was dispatched.
using mgr_io_ready_cbfn_t = boolean (*)(void);
// Accepts a connection on a Call Home listening socket (mgr_callhome_accept, which the
// listener installs when it starts); true when one was accepted and queued for its hand-over.
// A line logged sets *logged.
using mgr_io_callhome_cbfn_t = boolean (*)(int32_t fd, boolean *logged);
// Hands the queued connection to its handler (mgr_callhome_hand_over): run by the pass that
// accepted it once that pass let the API lock go, since the handler waits on the device (SSH
// or TLS handshake, hello). True when the handler took it; a line logged sets *logged.
using mgr_io_handover_cbfn_t = boolean (*)(boolean *logged);

// Empty read set and slots, Call Home off with both sockets -1.
void mgr_io_init(void);
// Frees the read set; mgr_io_init starts over.
void mgr_io_cleanup(void);

// Adds a socket to the read set (once; any number of sockets): 258 for a negative socket, 3
// when memory runs out.
status_t mgr_io_add_socket(int32_t fd);
// Takes a socket out of the read set; nothing when it is not there.
void mgr_io_remove_socket(int32_t fd);
// Ends a session whose input is over: marks it closed, tells the closed callback, takes its
// socket out of the read set and deletes it.
void mgr_io_end_session(ses_scb_t *scb);
boolean mgr_io_has_socket(int32_t fd);
uint32_t mgr_io_socket_count(void);

// Call Home: the two listening sockets (-1 none) and the function that accepts on them.
void mgr_io_set_callhome_fds(int32_t ssh_fd, int32_t tls_fd);
void mgr_io_clear_callhome_fds(void);
void mgr_io_set_callhome_cbfn(mgr_io_callhome_cbfn_t cbfn);
void mgr_io_set_handover_cbfn(mgr_io_handover_cbfn_t cbfn);

// The slots; NULL empties one. State: at the start of every pass. App: in every pass whose
// wait flag is false. Closed: when a session's input failed or its peer closed it, before the
// session is deleted. Cleanup: in every pass, with false. Loop: after every pass of
// mgr_io_run, a nonzero result ends the loop. Ready: the dispatch of complete messages.
void mgr_io_set_state_cbfn(mgr_io_state_cbfn_t cbfn);
void mgr_io_set_app_cbfn(mgr_io_app_cbfn_t cbfn);
void mgr_io_set_closed_cbfn(mgr_io_closed_cbfn_t cbfn);
void mgr_io_set_cleanup_cbfn(mgr_io_cleanup_cbfn_t cbfn);
void mgr_io_set_loop_cbfn(mgr_io_loop_cbfn_t cbfn);
void mgr_io_set_ready_cbfn(mgr_io_ready_cbfn_t cbfn);
// What a slot holds now (NULL: empty), so that a host takes out only its own.
mgr_io_state_cbfn_t mgr_io_get_state_cbfn(void);
mgr_io_closed_cbfn_t mgr_io_get_closed_cbfn(void);
mgr_io_ready_cbfn_t mgr_io_get_ready_cbfn(void);

// One pass under the API mutex: pending signals, the state callback, the app callback (not
// when wait is set), the cleanup callback, the queued output; then, unless the read set is
// empty, one poll with time-out 0 and a read of every socket it reports readable (a hang-up
// or an error counts as readable; a socket that is not open is dropped from the read set,
// logged), and of sessions whose transport holds input (read pending) or that wait for an SSH
// hello; then the dispatch of complete messages and the output again. A shutdown request seen
// between the steps stops the pass.
void mgr_io_pass(boolean wait, mgr_io_result_t *result);
// The longest pause of an idle I/O thread: only a request's time-out (whole seconds) needs a
// pass that nothing else asks for.
inline constexpr long MGR_IO_LONGEST_WAIT_NS = 250000000L;
// The pause of a loop whose callback is asked after every pass, and of a pass whose output the
// socket did not take all of.
inline constexpr long MGR_IO_LOOP_PAUSE_NS = 100000L;

// The pause after a pass without activity, taken without the API lock: waits until a socket
// of the read set (copied under the lock) has input, another thread wakes it (mgr_io_wake),
// or nsec nanoseconds passed, so that a reply that arrives during the pause is read at once
// rather than at its end. No pause at all after a wake (mgr_io_wake) that no pause has seen yet,
// when output was queued since the last pass wrote,
// when a session's transport holds input the socket no longer shows, or at a shutdown; at
// most MGR_IO_LOOP_PAUSE_NS while a socket did not take all of its output. An empty read set is
// waited on just the same.
void mgr_io_wait_input(long nsec);
// Ends the pause running now (mgr_io_wait_input), or else the next one before it waits: for a
// thread that wants the pausing one to look at something new, such as its stop flag. A socket
// that joins the read set and output that is queued end a running pause by themselves.
void mgr_io_wake(void);
// Installed as the input's break (ses_set_input_break_fn): while this thread's outermost pass
// dispatches a message of a session marked parse_busy, at most every 2 ms of its parse the
// threads waiting for the API mutex get it once, and a side pass gives the other sessions
// their output, reads and dispatch (no callbacks; the busy session's socket is not read and
// its messages wait). A long reply thus holds neither the mutex nor the other sessions for
// longer than a slice. Nothing in any other case.
void mgr_io_input_break(ses_scb_t *scb);
// The same break for any work of that dispatch that takes long (printing or freeing a large
// reply), which holds nothing another thread or session could change.
void mgr_io_dispatch_break(void);
// Passes until shutdown is requested or the loop callback says so; after a pass without
// activity pauses (mgr_io_wait_input) MGR_IO_LOOP_PAUSE_NS with a loop callback, else up to
// MGR_IO_LONGEST_WAIT_NS. 0.
status_t mgr_io_run(void);
// Sends the queued output of every session on the output-ready queue, once each; a session
// whose send fails is deleted. True when a line was logged.
boolean mgr_io_write_ready(void);
// Reads one socket's session. When the input fails or the peer closed the session, the
// session is marked closed, the closed callback runs, the session is deleted and its socket
// leaves the read set; false only when that session is cursid. Complete messages waiting
// (a body that runs to the close is completed by the close) are dispatched first, and so is
// the HTTP response the input ended in, whose request gets what stopped its reading.
boolean read_session(int32_t fd, uint32_t cursid, boolean *logged);
// A pass for a caller that waits for one session's reply: output, one poll of 100
// microseconds, the reads, the dispatch, output again, and the state callback when a message
// was dispatched. False only when session cursid ended. *first always false.
boolean mgr_io_process_timeout(uint32_t cursid, boolean *first, boolean *logged, boolean *callhome_accepted);
