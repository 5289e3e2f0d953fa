#pragma once
// A manager session on a socket the test connected, opened the way the session API opens one:
// a normal session (type 1) over the plain-socket transport unless told otherwise, in the
// manager's session map and in the definition registry under its socket, its socket in the
// read set; then the client hello and I/O passes until the server's hello made it idle (5) or
// had it dropped (7), or the deadline came. Deleting it closes the socket.
//
// The ready-message dispatch of the session API is not part of the manager; tests stand in for
// it with mgr_dispatch_first_ready, which hands each complete message to a dispatch function.

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "api-session.h"
#include "def_reg.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "xml_rd.h"

namespace tesk_test {

// Passes (wait flag off) until cond holds, a pass asks to stop, or limit went by; a pass
// without activity is followed by a millisecond's sleep, so a slow peer does not cost a core.
template <typename Cond>
bool mgr_pass_until(Cond &&cond, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        mgr_io_result_t result{};
        mgr_io_pass(FALSE, &result);
        if (result.stop) {
            return cond();
        }
        if (!result.activity) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Handles the first complete incoming message of any session with dispatch (its reader is
// made here and freed after), then frees the message and queues the session again when its
// next message is complete too. FALSE when no message was ready.
using mgr_msg_dispatch_t = boolean (*)(ses_scb_t *scb);

inline boolean mgr_dispatch_first_ready(mgr_msg_dispatch_t dispatch) {
    ses_ready_t *ready = ses_msg_take_inready(FALSE);
    if (ready == nullptr) {
        return FALSE;
    }
    ses_scb_t *scb = mgr_ses_get_scb(ready->sid);
    if (scb == nullptr || dlq_isEmpty(&scb->msgQ)) {
        return TRUE;
    }
    if (xml_get_reader_for_session(ses_read_cb, nullptr, scb, &scb->reader) == NO_ERR) {
        dispatch(scb);
    }
    ses_free_reader(scb);
    auto *msg = reinterpret_cast<ses_msg_t *>(dlq_deque(&scb->msgQ));
    ses_msg_free_msg(scb, msg);
    auto *next = reinterpret_cast<ses_msg_t *>(dlq_headNode(&scb->msgQ));
    if (next != nullptr && next->ready) {
        ses_msg_make_inready(scb);
    }
    return TRUE;
}

// A new session on fd under sid, in hello-wait, asking for the protocols given; registered
// as above. NULL when a step fails (then nothing stays registered and fd is left open).
inline ses_scb_t *mgr_session_register(int fd, uint32_t sid, bool v10, bool v11,
                                       ses_transport_t transport = SES_TRANSPORT_TCP) {
    // The manager's session map is the session API's registry, reached through the table the
    // session API installs on its first entry; a program that starts with the manager's own
    // sessions installs it here.
    tesk::Session::_ensureBridges();
    ses_scb_t *scb = ses_new_scb();
    if (scb == nullptr) {
        return nullptr;
    }
    scb->fd = fd;
    scb->sid = sid;
    scb->type = SES_TYP_NORMAL;
    scb->transport = transport;
    scb->state = SES_ST_HELLO_WAIT;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (v10) {
        ses_set_protocols_requested(scb, QMX_PROTO_NETCONF10);
    }
    if (v11) {
        ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
    }
    scb->mgrcb = mgr_new_scb();
    if (scb->mgrcb == nullptr || mgr_ses_add_session(scb) != NO_ERR) {
        mgr_free_scb(static_cast<mgr_scb_t *>(scb->mgrcb));
        scb->mgrcb = nullptr;
        scb->fd = -1;
        ses_free_scb(scb);
        return nullptr;
    }
    if (def_reg_add_scb(static_cast<uint32_t>(fd), scb) != NO_ERR || mgr_io_add_socket(fd) != NO_ERR) {
        if (def_reg_find_scb(static_cast<uint32_t>(fd)) == scb) {
            def_reg_del_scb(static_cast<uint32_t>(fd));
        }
        mgr_io_remove_socket(fd);
        scb->fd = -1;  // the caller still owns the socket
        mgr_ses_delete_session(sid);
        return nullptr;
    }
    return scb;
}

// Takes the session out of the read set and deletes it, which closes its socket.
inline void mgr_session_close(uint32_t sid, int fd) {
    mgr_io_remove_socket(fd);
    mgr_ses_delete_session(sid);
}

// Registers the session, sends the client hello and passes until the session left hello-wait
// or limit went by. The session (look at its state: 5 idle, 7 dropped, 2 when the server never
// answered), or NULL when it could not be registered, the hello could not be sent, or the
// server closed the connection; a session that was registered and then failed is deleted, and
// its socket closed with it.
inline ses_scb_t *mgr_session_open(int fd, uint32_t sid, bool v10, bool v11, std::chrono::milliseconds limit,
                                   ses_transport_t transport = SES_TRANSPORT_TCP) {
    ses_scb_t *scb = mgr_session_register(fd, sid, v10, v11, transport);
    if (scb == nullptr) {
        return nullptr;
    }
    if (mgr_hello_send(scb) != NO_ERR) {
        mgr_session_close(sid, fd);
        return nullptr;
    }
    mgr_pass_until(
        [&] {
            ses_scb_t *now = mgr_ses_get_scb(sid);
            return now == nullptr || now->state != SES_ST_HELLO_WAIT;
        },
        limit);
    return mgr_ses_get_scb(sid);
}

}  // namespace tesk_test
