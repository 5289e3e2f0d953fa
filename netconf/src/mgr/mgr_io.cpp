#include "mgr_io.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "def_reg.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_input_store.h"
#include "ses_msg.h"
#include "ses_msg_out.h"

namespace {

std::recursive_mutex &api_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::atomic<int32_t> api_waiters{0};
// Taken by a thread that had to wait for it: a parse that gave the mutex up waits for one.
std::atomic<uint32_t> api_handoffs{0};
// How deep this thread holds the mutex.
thread_local int32_t held_depth = 0;

}  // namespace

api_lock_t &api_lock_t::operator=(api_lock_t &&other) noexcept {
    if (this != &other) {
        if (owns_) {
            unlock();
        }
        owns_ = other.owns_;
        other.owns_ = false;
    }
    return *this;
}

api_lock_t::~api_lock_t() {
    if (owns_) {
        unlock();
    }
}

void api_lock_t::lock() {
    if (owns_) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    std::recursive_mutex &mutex = api_mutex();
    if (!mutex.try_lock()) {
        ++api_waiters;
        try {
            mutex.lock();
        } catch (...) {
            --api_waiters;
            throw;
        }
        --api_waiters;
        ++api_handoffs;
        api_handoffs.notify_all();
    }
    ++held_depth;
    owns_ = true;
}

void api_lock_t::unlock() {
    if (!owns_) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
    }
    owns_ = false;
    --held_depth;
    api_mutex().unlock();
}

api_lock_t api_lock(void) {
    api_lock_t lock;
    lock.lock();
    return lock;
}

api_unlock_scope_t::api_unlock_scope_t() noexcept : depth_(held_depth) {
    std::recursive_mutex &mutex = api_mutex();
    for (int32_t i = 0; i < depth_; ++i) {
        mutex.unlock();
    }
    held_depth = 0;
}

api_unlock_scope_t::~api_unlock_scope_t() {
    if (depth_ == 0) {
        return;
    }
    std::recursive_mutex &mutex = api_mutex();
    if (!mutex.try_lock()) {
        ++api_waiters;
        mutex.lock();
        --api_waiters;
        ++api_handoffs;
        api_handoffs.notify_all();
    }
    for (int32_t i = 1; i < depth_; ++i) {
        mutex.lock();
    }
    held_depth = depth_;
}

boolean api_lock_contended(void) {
    return api_waiters.load() > 0 ? TRUE : FALSE;
}

namespace {

// A pass polls a copy of the read set; nested passes (a hello wait run from a callback) each
// take their own copy, and the outermost keeps its buffer from pass to pass.
struct poll_buff_t {
    pollfd *fds;
    uint32_t size;
};

struct mgr_io_state_rec_t {
    int32_t *fds;  // the read set, ascending, no duplicates
    uint32_t count;
    uint32_t size;
    poll_buff_t spare;  // the buffer no running pass holds
    boolean callhome;
    int32_t callhome_ssh;
    int32_t callhome_tls;
    mgr_io_callhome_cbfn_t callhome_fn;
    mgr_io_handover_cbfn_t handover_fn;
    mgr_io_state_cbfn_t state_fn;
    mgr_io_app_cbfn_t app_fn;
    mgr_io_closed_cbfn_t closed_fn;
    mgr_io_cleanup_cbfn_t cleanup_fn;
    mgr_io_loop_cbfn_t loop_fn;
    mgr_io_ready_cbfn_t ready_fn;
};

mgr_io_state_rec_t io;

// The descriptor that ends a pause early, written only while a thread pauses: its count is
// read at the start of each pause, so a wake meant for an earlier one ends no later pause
// (work that came before a pause stops it through the flags below instead).
int wake_fd(void) {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

std::atomic<int32_t> pausing{0};
// Output queued since the last pass wrote: a pause would leave it unsent.
std::atomic<bool> output_queued{false};
// The last pass left output that the socket did not take: the pause stays short, as a full
// socket is not in the read set.
std::atomic<bool> output_blocked{false};
// mgr_io_wake was called since the last pause began: the next one does not wait.
std::atomic<bool> wake_pending{false};
boolean requeued_output = FALSE;  // under the API lock: a write left output queued

void drain_wake_fd(void) {
    uint64_t count = 0;
    while (read(wake_fd(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Ends the pauses running now; nothing when none runs.
void end_pauses(void) {
    if (pausing.load() == 0) {
        return;
    }
    const uint64_t one = 1;
    // EAGAIN: the count is at its limit, so the pause ends anyway.
    while (write(wake_fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The output-ready queue is below the manager: it tells the manager through this entry.
void wake_for_output(void) {
    output_queued.store(true);
    end_pauses();
}

constexpr const char *state_names[] = {"none",       "init",      "idle",           "connect",
                                       "hello-wait", "conn-idle", "rpc-reply-wait", "cancel-wait",
                                       "close-wait", "conn-shut", "app-shut"};

// Where fd stands in the read set, or where it would go.
uint32_t find_slot(int32_t fd) {
    return static_cast<uint32_t>(std::lower_bound(io.fds, io.fds + io.count, fd) - io.fds);
}

status_t grow_read_set(void) {
    uint32_t size = io.size != 0 ? io.size * 2 : 64;
    auto *fds = static_cast<int32_t *>(qmx_mem_alloc(size * sizeof(int32_t)));
    if (fds == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (io.count != 0) {
        memcpy(fds, io.fds, io.count * sizeof(int32_t));
    }
    qmx_mem_free(io.fds);
    io.fds = fds;
    io.size = size;
    return NO_ERR;
}

// Takes the spare poll buffer, or a new one when a pass further out holds it; sized for the
// read set. false when memory runs out.
bool take_poll_buff(poll_buff_t *buff) {
    *buff = io.spare;
    io.spare = poll_buff_t{};
    if (buff->size < io.count) {
        qmx_mem_free(buff->fds);
        buff->size = std::max<uint32_t>(io.size, 64);
        buff->fds = static_cast<pollfd *>(qmx_mem_alloc(buff->size * sizeof(pollfd)));
        if (buff->fds == nullptr) {
            buff->size = 0;
            return false;
        }
    }
    for (uint32_t i = 0; i < io.count; ++i) {
        buff->fds[i] = pollfd{io.fds[i], POLLIN, 0};
    }
    return true;
}

void give_poll_buff(poll_buff_t *buff) {
    if (io.spare.fds == nullptr) {
        io.spare = *buff;
    } else {
        qmx_mem_free(buff->fds);
    }
    *buff = poll_buff_t{};
}

// A negative result with an interruption or try-again is carried on with nothing ready;
// any other failure requests shutdown.
int32_t poll_read_set(poll_buff_t *buff, uint32_t count, long nsec) {
    timespec timeout{0, nsec};
    int32_t ret = ppoll(buff->fds, count, &timeout, nullptr);
    if (ret < 0) {
        int err = errno;
        for (uint32_t i = 0; i < count; ++i) {
            buff->fds[i].revents = 0;
        }
        if (err != EINTR && err != EAGAIN) {
            log_error("\nmgr_io poll failed (%s)", strerror(err));
            mgr_request_shutdown();
        }
    }
    return ret;
}

boolean is_callhome_fd(int32_t fd) {
    return io.callhome && (fd == io.callhome_ssh || fd == io.callhome_tls);
}

// Input a transport holds that the socket no longer shows.
boolean session_wants_read(int32_t fd) {
    ses_scb_t *scb = def_reg_find_scb(static_cast<uint32_t>(fd));
    if (scb == nullptr) {
        return FALSE;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (mscb != nullptr && mscb->read_pending) {
        mscb->read_pending = FALSE;
        return TRUE;
    }
    return FALSE;
}

// Whether the socket of one polled entry is read in this pass; a socket that is not open
// leaves the read set.
boolean service_wanted(const pollfd &entry, boolean poll_only) {
    if (entry.revents & POLLNVAL) {
        log_error("\nmgr_io: socket %d is not open; dropped from the read set", entry.fd);
        mgr_io_remove_socket(entry.fd);
        return FALSE;
    }
    if (!mgr_io_has_socket(entry.fd)) {
        return FALSE;  // left the set earlier in this pass, with its session
    }
    if (entry.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) {
        return TRUE;
    }
    return !poll_only && session_wants_read(entry.fd);
}

struct scan_result_t {
    boolean callhome_accepted;
    boolean logged;
    boolean cur_alive;  // false once session cursid ended
};

// Whether the socket's session has a message being parsed by a pass that gave way to others.
boolean parse_busy(int32_t fd) {
    const ses_scb_t *scb = def_reg_find_scb(static_cast<uint32_t>(fd));
    const auto *mscb = scb != nullptr ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    return mscb != nullptr && mscb->parse_busy;
}

// Reads the polled sockets in ascending order; a Call Home accept ends the scan. A side pass
// (one run during a parse) leaves the Call Home sockets and the sessions being parsed alone:
// an accept would wait for its hand-over until the pass ends, and the input of a session
// being parsed could end it under its parse.
scan_result_t scan_sockets(const poll_buff_t &buff, uint32_t count, uint32_t cursid, boolean poll_only,
                           boolean side = FALSE) {
    scan_result_t scan{FALSE, FALSE, TRUE};
    for (uint32_t i = 0; i < count; ++i) {
        const pollfd &entry = buff.fds[i];
        if (side && (is_callhome_fd(entry.fd) || parse_busy(entry.fd))) {
            continue;
        }
        if (!service_wanted(entry, poll_only)) {
            continue;
        }
        if (is_callhome_fd(entry.fd)) {
            boolean logged = FALSE;
            const boolean accepted = io.callhome_fn != nullptr && io.callhome_fn(entry.fd, &logged);
            scan.logged = scan.logged || logged;
            if (accepted) {
                scan.callhome_accepted = TRUE;
                break;
            }
            continue;
        }
        boolean logged = FALSE;
        if (!read_session(entry.fd, cursid, &logged) && scan.cur_alive) {
            scan.cur_alive = FALSE;
        }
        scan.logged = scan.logged || logged;
    }
    return scan;
}

// Hands over the Call Home connection a pass accepted, after the pass let the API lock go:
// declared before the pass's lock, it is destroyed after it. *taken (when given) gets whether
// the handler took the connection, and a line logged sets *logged.
class callhome_handover_t {
public:
    callhome_handover_t(boolean *taken, boolean *logged) : taken_(taken), logged_(logged) {}
    ~callhome_handover_t() {
        if (fn_ == nullptr) {
            return;
        }
        boolean logged = FALSE;
        const boolean taken = fn_(&logged);
        if (taken_ != nullptr) {
            *taken_ = taken;
        }
        if (logged_ != nullptr && logged) {
            *logged_ = TRUE;
        }
    }
    callhome_handover_t(const callhome_handover_t &) = delete;
    callhome_handover_t &operator=(const callhome_handover_t &) = delete;
    // Under the API lock: whether the scan accepted a connection.
    void arm(boolean accepted) { fn_ = accepted ? io.handover_fn : nullptr; }

private:
    mgr_io_handover_cbfn_t fn_ = nullptr;
    boolean *taken_;
    boolean *logged_;
};

// The pass this thread runs while holding the API mutex outermost (no caller of it holds the
// mutex): only its own dispatch may give the mutex up during a parse, since no frame below
// it is halfway through the engine's state. A pass nested in one of its callbacks is not.
thread_local bool outer_pass = false;
// This thread's outermost pass is dispatching (its frames below the dispatch are between
// steps); false again in a pass nested in a handler.
thread_local bool outer_dispatch = false;
// A side pass runs: its own dispatch gives way to nothing.
thread_local bool in_side_pass = false;
thread_local std::chrono::steady_clock::time_point last_break;

// Marks a pass as this thread's outermost one when it is: built before the pass takes the
// mutex. A nested pass hides the outer dispatch while it runs.
class pass_scope_t {
public:
    pass_scope_t() : outer_(held_depth == 0 && !outer_pass), dispatch_(outer_dispatch) {
        outer_pass = outer_pass || outer_;
        outer_dispatch = false;
    }
    ~pass_scope_t() {
        if (outer_) {
            outer_pass = false;
        }
        outer_dispatch = dispatch_;
    }
    pass_scope_t(const pass_scope_t &) = delete;
    pass_scope_t &operator=(const pass_scope_t &) = delete;
    bool outer() const { return outer_; }

private:
    bool outer_;
    bool dispatch_;
};

// Dispatches complete messages until none is left or shutdown is requested; true when at
// least one was dispatched. The outermost pass's own dispatch may give way during a parse.
boolean dispatch_ready(void) {
    const bool was = outer_dispatch;
    outer_dispatch = outer_pass && held_depth == 1 && !in_side_pass;
    if (outer_dispatch) {
        last_break = std::chrono::steady_clock::now();
    }
    boolean any = FALSE;
    while (io.ready_fn != nullptr && !mgr_shutdown_requested() && io.ready_fn()) {
        any = TRUE;
    }
    outer_dispatch = was;
    return any;
}

}  // namespace

const char *mgr_io_state_name(uint32_t state) {
    return state < sizeof(state_names) / sizeof(state_names[0]) ? state_names[state] : "--";
}

void mgr_io_init(void) {
    mgr_io_cleanup();
    io.callhome_ssh = -1;
    io.callhome_tls = -1;
    ses_set_input_break_fn(mgr_io_input_break);
}

void mgr_io_cleanup(void) {
    qmx_mem_free(io.fds);
    qmx_mem_free(io.spare.fds);
    io = mgr_io_state_rec_t{};
    io.callhome_ssh = -1;
    io.callhome_tls = -1;
    wake_pending.store(false);
    output_queued.store(false);
    output_blocked.store(false);
    ses_set_input_break_fn(nullptr);
}

status_t mgr_io_add_socket(int32_t fd) {
    QMX_RET_IF_MISSING(fd < 0, ERR_INVALID_VALUE);
    uint32_t slot = find_slot(fd);
    if (slot < io.count && io.fds[slot] == fd) {
        return NO_ERR;
    }
    if (io.count == io.size) {
        status_t res = grow_read_set();
        if (res != NO_ERR) {
            return res;
        }
    }
    memmove(io.fds + slot + 1, io.fds + slot, (io.count - slot) * sizeof(int32_t));
    io.fds[slot] = fd;
    ++io.count;
    end_pauses();  // a pause that began before polls a set without it; a later one copies it
    return NO_ERR;
}

void mgr_io_end_session(ses_scb_t *scb) {
    QMX_VOID_IF_MISSING(scb == nullptr);
    // The closed callback may run passes of its own: the block is not read after it.
    const uint32_t sid = scb->sid;
    const int32_t fd = scb->fd;
    scb->closed = TRUE;
    if (io.closed_fn != nullptr) {
        io.closed_fn(sid);
    }
    if (fd >= 0) {
        mgr_io_remove_socket(fd);
    }
    (void)mgr_ses_delete_session(sid);
}

void mgr_io_remove_socket(int32_t fd) {
    uint32_t slot = find_slot(fd);
    if (slot < io.count && io.fds[slot] == fd) {
        memmove(io.fds + slot, io.fds + slot + 1, (io.count - slot - 1) * sizeof(int32_t));
        --io.count;
    }
}

boolean mgr_io_has_socket(int32_t fd) {
    uint32_t slot = find_slot(fd);
    return slot < io.count && io.fds[slot] == fd;
}

uint32_t mgr_io_socket_count(void) {
    return io.count;
}

void mgr_io_set_callhome_fds(int32_t ssh_fd, int32_t tls_fd) {
    io.callhome = TRUE;
    io.callhome_ssh = ssh_fd;
    io.callhome_tls = tls_fd;
    end_pauses();
}

void mgr_io_clear_callhome_fds(void) {
    io.callhome = FALSE;
    io.callhome_ssh = -1;
    io.callhome_tls = -1;
}

void mgr_io_set_callhome_cbfn(mgr_io_callhome_cbfn_t cbfn) {
    io.callhome_fn = cbfn;
}

void mgr_io_set_handover_cbfn(mgr_io_handover_cbfn_t cbfn) {
    io.handover_fn = cbfn;
}

void mgr_io_set_state_cbfn(mgr_io_state_cbfn_t cbfn) {
    io.state_fn = cbfn;
}

void mgr_io_set_app_cbfn(mgr_io_app_cbfn_t cbfn) {
    io.app_fn = cbfn;
}

void mgr_io_set_closed_cbfn(mgr_io_closed_cbfn_t cbfn) {
    io.closed_fn = cbfn;
}

void mgr_io_set_cleanup_cbfn(mgr_io_cleanup_cbfn_t cbfn) {
    io.cleanup_fn = cbfn;
}

void mgr_io_set_loop_cbfn(mgr_io_loop_cbfn_t cbfn) {
    io.loop_fn = cbfn;
}

void mgr_io_set_ready_cbfn(mgr_io_ready_cbfn_t cbfn) {
    io.ready_fn = cbfn;
}

mgr_io_state_cbfn_t mgr_io_get_state_cbfn(void) {
    return io.state_fn;
}

mgr_io_closed_cbfn_t mgr_io_get_closed_cbfn(void) {
    return io.closed_fn;
}

mgr_io_ready_cbfn_t mgr_io_get_ready_cbfn(void) {
    return io.ready_fn;
}

namespace {

// Steps up to the first output: false when shutdown stopped the pass.
boolean run_callbacks(boolean wait) {
    mgr_signal_process();
    if (mgr_shutdown_requested()) {
        return FALSE;
    }
    if (io.state_fn != nullptr) {
        io.state_fn();
    }
    if (mgr_shutdown_requested()) {
        return FALSE;
    }
    if (!wait && io.app_fn != nullptr) {
        io.app_fn();
    }
    if (io.cleanup_fn != nullptr) {
        io.cleanup_fn(FALSE);
    }
    return !mgr_shutdown_requested();
}

// The pass's output, and what a pause after it must know of the output queue.
void write_pass_output(void) {
    requeued_output = FALSE;
    mgr_io_write_ready();
    output_queued.store(false);
    output_blocked.store(requeued_output != FALSE);
}

}  // namespace

void mgr_io_pass(boolean wait, mgr_io_result_t *result) {
    QMX_VOID_IF_MISSING(result == nullptr);
    *result = mgr_io_result_t{};
    callhome_handover_t handover(nullptr, nullptr);
    const pass_scope_t scope;
    api_lock_t lock = api_lock();
    if (!run_callbacks(wait)) {
        result->stop = TRUE;
        return;
    }
    write_pass_output();
    if (io.count == 0) {
        return;
    }
    poll_buff_t buff{};
    uint32_t count = io.count;
    if (!take_poll_buff(&buff)) {
        log_error("\nmgr_io: no memory to poll %u sockets", count);
        return;
    }
    result->ret = poll_read_set(&buff, count, 0);
    result->activity = result->ret > 0;
    if (mgr_shutdown_requested()) {
        give_poll_buff(&buff);
        result->stop = TRUE;
        return;
    }
    handover.arm(scan_sockets(buff, count, 0, FALSE).callhome_accepted);
    give_poll_buff(&buff);
    if (dispatch_ready()) {
        result->activity = TRUE;
        // What the messages changed (a hello that ended a connect, a reply) is stepped in this
        // pass, so that a caller waiting on the new state sees it at once.
        if (io.state_fn != nullptr) {
            io.state_fn();
        }
    }
    write_pass_output();
}

namespace {

// How long a parse holds the API mutex at most before the others get their turn.
constexpr auto BREAK_EVERY = std::chrono::milliseconds(2);

// Gives the mutex, held this deep, to the threads waiting for it: back once one of them had it.
void give_way_to_waiters(void) {
    if (api_waiters.load() == 0) {
        return;
    }
    std::recursive_mutex &mutex = api_mutex();
    const uint32_t seen = api_handoffs.load();
    const int32_t depth = held_depth;
    for (int32_t i = 0; i < depth; ++i) {
        mutex.unlock();
    }
    // A waiter counted above is in its lock call or about to be, and the mutex is free: one
    // of them takes it and moves the count on.
    api_handoffs.wait(seen);
    for (int32_t i = 0; i < depth; ++i) {
        mutex.lock();
    }
}

// The other sessions' turn: their output, one poll, their reads and complete messages, and
// output again; no callbacks, so no state is stepped halfway through the parse.
void side_pass(void) {
    write_pass_output();
    if (io.count == 0 || mgr_shutdown_requested()) {
        return;
    }
    poll_buff_t buff{};
    const uint32_t count = io.count;
    if (!take_poll_buff(&buff)) {
        return;
    }
    if (poll_read_set(&buff, count, 0) > 0) {
        (void)scan_sockets(buff, count, 0, FALSE, TRUE);
    }
    give_poll_buff(&buff);
    (void)dispatch_ready();
    write_pass_output();
}

}  // namespace

void mgr_io_dispatch_break(void) {
    if (!outer_dispatch || in_side_pass || std::chrono::steady_clock::now() - last_break < BREAK_EVERY) {
        return;
    }
    in_side_pass = true;
    give_way_to_waiters();
    side_pass();
    in_side_pass = false;
    last_break = std::chrono::steady_clock::now();
}

void mgr_io_input_break(ses_scb_t *scb) {
    const auto *mscb = scb != nullptr ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    if (outer_dispatch && mscb != nullptr && mscb->parse_busy) {
        mgr_io_dispatch_break();
    }
}

void mgr_io_wake(void) {
    wake_pending.store(true);
    end_pauses();
}

void mgr_io_wait_input(long nsec) {
    // One buffer per thread that pauses, grown to the largest read set it met.
    thread_local std::vector<pollfd> fds;
    struct pause_t {
        pause_t() { ++pausing; }
        ~pause_t() { --pausing; }
        pause_t(const pause_t &) = delete;
        pause_t &operator=(const pause_t &) = delete;
    };
    std::optional<pause_t> pause;
    {
        const api_lock_t lock = api_lock();
        ses_msg_set_outready_fn(wake_for_output);
        // Counted as pausing before the flags are read and the wake counter drained before
        // them: a waker that saw no pause set its flag before that read, and one that saw it
        // writes the counter after the drain, so no wake falls between the two.
        pause.emplace();
        drain_wake_fd();
        if (wake_pending.exchange(false) || output_queued.load() || mgr_shutdown_requested()) {
            return;
        }
        if (output_blocked.load()) {
            nsec = std::min(nsec, MGR_IO_LOOP_PAUSE_NS);
        }
        fds.resize(io.count + 1);
        for (uint32_t i = 0; i < io.count; ++i) {
            const int32_t fd = io.fds[i];
            fds[i] = pollfd{fd, POLLIN, 0};
            if (is_callhome_fd(fd)) {
                continue;
            }
            const ses_scb_t *scb = def_reg_find_scb(static_cast<uint32_t>(fd));
            const auto *mscb = scb != nullptr ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
            if (mscb != nullptr && mscb->read_pending) {
                return;  // input the socket no longer shows waits for the next pass
            }
        }
    }
    fds.back() = pollfd{wake_fd(), POLLIN, 0};
    constexpr long NS_PER_S = 1000000000L;
    const timespec wait{nsec / NS_PER_S, nsec % NS_PER_S};
    ppoll(fds.data(), fds.size(), &wait, nullptr);
}

status_t mgr_io_run(void) {
    for (;;) {
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);
        if (result.stop) {
            break;
        }
        if (io.loop_fn != nullptr) {
            dlq_hdr_t *saved = qmx_get_session_modQ();
            qmx_clear_session_modQ();
            int32_t stop = io.loop_fn();
            if (saved != nullptr) {
                qmx_set_session_modQ(saved);
            }
            if (stop != 0) {
                break;
            }
        }
        if (!result.activity) {
            // A loop callback is asked after every pass, so it keeps the short pause it had.
            mgr_io_wait_input(io.loop_fn != nullptr ? MGR_IO_LOOP_PAUSE_NS : MGR_IO_LONGEST_WAIT_NS);
        }
    }
    log_flush();
    return NO_ERR;
}

boolean mgr_io_write_ready(void) {
    boolean logged = FALSE;
    uint32_t first_requeued = 0;
    boolean requeued = FALSE;
    for (ses_ready_t *entry = ses_msg_take_outready(); entry != nullptr; entry = ses_msg_take_outready()) {
        ses_scb_t *scb = mgr_ses_get_scb(entry->sid);
        if (scb == nullptr) {
            continue;
        }
        if (requeued && scb->sid == first_requeued) {
            // every session queued before has had its turn in this call
            ses_msg_make_outready(scb);
            break;
        }
        if (scb->closed || scb->transport == SES_TRANSPORT_COAP) {
            continue;
        }
        status_t res = ses_msg_send_buffs(scb, &logged);
        if (res != NO_ERR) {
            auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
            log_info("\nmgr_io write failed; closing session %u (a:%u)", scb->sid, mscb ? mscb->agtsid : 0);
            logged = TRUE;
            mgr_ses_delete_session(scb->sid);
        } else if (!dlq_isEmpty(&scb->outQ)) {
            if (!requeued) {
                requeued = TRUE;
                first_requeued = scb->sid;
            }
            requeued_output = TRUE;
            ses_msg_make_outready(scb);
        }
    }
    return logged;
}

boolean has_ready_input(const ses_scb_t *scb) {
    const auto *msg = dlq_firstRec<ses_msg_t>(&scb->msgQ);
    return msg != nullptr && msg->ready;
}

// The HTTP response the input ended in (cut short by the close, or refused by the framing)
// still answers its request: handed over as it is, its reading fails with what stopped it.
void finish_http_response(ses_scb_t *scb) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    if ((protocol != QMX_PROTO_RESTCONF && protocol != QMX_PROTO_YANGAPI) || scb->sse_input) {
        return;
    }
    if (ses_msg_t *open = ses_in_open_msg(scb)) {
        ses_in_finish_msg(scb, open);
    }
}

boolean read_session(int32_t fd, uint32_t cursid, boolean *logged) {
    ses_scb_t *scb = def_reg_find_scb(static_cast<uint32_t>(fd));
    if (scb == nullptr) {
        // nobody would ever read it: a socket left in the set would be reported every pass
        log_error("\nError: Not found scb mapping '%d'", fd);
        mgr_io_remove_socket(fd);
        if (logged != nullptr) {
            *logged = TRUE;
        }
        return TRUE;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    QMX_RET_IF_MISSING(mscb == nullptr, TRUE);
    status_t res = ses_accept_input(scb);
    if (res == NO_ERR) {
        return TRUE;
    }
    uint32_t sid = scb->sid;
    finish_http_response(scb);
    if (has_ready_input(scb)) {
        // What arrived complete before the input ended (a body that ran to the close is completed
        // by it) reaches its requests before the session goes.
        dispatch_ready();
        if (mgr_ses_get_scb(sid) != scb) {
            return sid != cursid;
        }
    }
    if (res != WARN_SESSION_CLOSED_BY_REMOTE_PEER) {
        log_debug("\nmgr_io: input failed for session %u (a:%u) tr-err:%d (%s)", sid, mscb->agtsid,
                  mscb->returncode, status_text(res));
        if (logged != nullptr) {
            *logged = TRUE;
        }
    }
    mgr_io_end_session(scb);
    return sid != cursid;
}

boolean mgr_io_process_timeout(uint32_t cursid, boolean *first, boolean *logged, boolean *callhome_accepted) {
    QMX_RET_IF_MISSING(first == nullptr || logged == nullptr, TRUE);
    *first = FALSE;
    *logged = FALSE;
    if (callhome_accepted != nullptr) {
        *callhome_accepted = FALSE;
    }
    callhome_handover_t handover(callhome_accepted, logged);
    const pass_scope_t scope;
    api_lock_t lock = api_lock();
    boolean anylog = mgr_io_write_ready();
    if (io.count == 0) {
        return TRUE;
    }
    poll_buff_t buff{};
    uint32_t count = io.count;
    if (!take_poll_buff(&buff)) {
        log_error("\nmgr_io: no memory to poll %u sockets", count);
        return TRUE;
    }
    if (poll_read_set(&buff, count, 100000) <= 0) {
        give_poll_buff(&buff);
        *logged = anylog;
        return TRUE;
    }
    scan_result_t scan = scan_sockets(buff, count, cursid, TRUE);
    handover.arm(scan.callhome_accepted);
    give_poll_buff(&buff);
    if (callhome_accepted != nullptr) {
        *callhome_accepted = scan.callhome_accepted;
    }
    boolean dispatched = dispatch_ready();
    anylog = mgr_io_write_ready() || anylog || scan.logged;
    if (dispatched && io.state_fn != nullptr) {
        io.state_fn();
    }
    *logged = anylog;
    return scan.cur_alive;
}
