#pragma once
// The manager's part of one protocol session (mgr_scb_t, hung on the session control block's
// manager pointer), manager start-up and clean-up, and the shutdown and break flags the I/O
// pass and the client engine read. Start-up, clean-up and a block's clean-up run every part of
// the manager, so they are defined at its top (mgr_startup.cpp); the rest here is below it.
//
// Runs on the thread that holds the API mutex (mgr_io.h); only the flags are also read by the
// I/O loop between passes.

#include <atomic>
#include <cstdint>

#include <libssh2.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "cap.h"
#include "dlq.h"
#include "procdefs.h"
#include "qmx_list.h"
#include "status.h"
#include "xpath.h"

struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;
struct qmxmod_temp_progcb_t;
struct qmxmod_temp_sescb_t;

// Resolves a dollar-sign variable of XPath evaluated for one session: the XPath block's own
// callback, so that the factory's, the manager block's and mgr_ses_set_var_cbfn's are one type
// and the engine hands it to its XPath blocks as it is.
using mgr_var_cbfn_t = xpath_getvar_fn_t;

// Datastores the server lets a client write, from its hello.
enum mgr_target_t : uint32_t {
    MGR_TARGET_NONE = 0,
    MGR_TARGET_CANDIDATE = 1,
    MGR_TARGET_RUNNING = 2,
    MGR_TARGET_CAND_RUNNING = 5,
};

enum mgr_start_t : uint32_t {
    MGR_START_NONE = 0,
    MGR_START_NOSTARTUP = 1,  // no separate startup datastore
    MGR_START_STARTUP = 2,    // the server has :startup
};

struct mgr_scb_t {
    mgr_target_t targtyp;
    mgr_start_t starttyp;
    cap_list_t caplist;             // the server's capabilities
    uint32_t agtsid;                // the server's session id; 0 for RESTCONF and YANG-API
    val_value_t *hello_caps;        // owned: <capabilities> of the server hello
    qmxmod_temp_progcb_t *tempdir;  // not owned
    qmxmod_temp_sescb_t *tempfile;  // the session's temporary folder
    dlq_hdr_t temp_modQ;            // qmx_module_t, owned: modules of this session only
    qmx_list_t strlist;             // strings
    xmlChar *buffer;                // owned
    LIBSSH2_SESSION *session;       // owned
    LIBSSH2_CHANNEL *channel;       // owned
    boolean channel_closed;         // the SSH peer closed the channel; never cleared
    int32_t returncode;             // last transport error, logged as tr-err
    uint32_t next_id;               // next message-id, from 1 (mgr_scb_next_id)
    dlq_hdr_t reqQ;                 // requests waiting for their reply, oldest first
    struct mgr_rpc_index_t *reqix;  // owned by mgr_rpc.h: the waiting requests by message-id
    mgr_var_cbfn_t getvar_fn;
    void *engine_scb;  // not owned: the client engine's record of this session
    SSL_CTX *ssl_ctx;  // owned
    BIO *ssl_bio;      // owned: the connection chain
    uint32_t reqs_sent;
    uint32_t error_replies;  // replies that carried an error (the engine's reply handler counts)
    boolean read_pending;    // a transport holds input the socket no longer shows
    // Its first message is being dispatched by a pass that gives other work its turn during the
    // parse (mgr_io_input_break): meanwhile its socket is not read nor its messages dispatched.
    boolean parse_busy;
    // The SSH write in progress: the head output buffer once framed, the offsets of its unsent
    // rest, and when the channel last stopped taking bytes (0 while it takes them).
    const struct ses_msg_buff_t *wr_buff;
    uint64_t wr_pos;
    uint64_t wr_end;
    uint64_t wr_stalled_ms;
    // The end of the connect (TCP connect, SSH handshake, login, channel), on the steady clock
    // in milliseconds; 0 while no connect runs.
    uint64_t connect_deadline_ms;
    // A TLS server certificate that fails verification (chain or name) is accepted, with a
    // warning; the device's own opt-in, set by the constructor before the TLS connect.
    boolean tls_insecure_ok;
    // Message headers of this session write element prefixes (a server that needs them said
    // so in its hello); other sessions and the library-wide setting are not touched.
    boolean use_prefixes;
    // The socket the SSH session runs on, -1 without one: a close that a stalled peer keeps
    // from going out is cut short on it.
    int32_t ssh_fd;
    // Set while a Session constructor connects without the API lock: the connectors leave the
    // socket out of the read set, which it joins once the transport is ready.
    boolean read_set_deferred;
    uint32_t notifs_received;  // notifications handed to the engine (in the padding before target)
    xmlChar *target;           // owned: the host the session was opened to
};

// A new block (mgr_init_scb) or NULL when memory runs out.
mgr_scb_t *mgr_new_scb(void);
// Zeroes the block, empty capability list and queues, an empty string list, next id 1.
void mgr_init_scb(mgr_scb_t *mscb);
// The next message-id is also read by the session API's command waits, which do not hold the
// API lock: every read and write of it that can meet such a wait goes through these two.
inline uint32_t mgr_scb_next_id(const mgr_scb_t *mscb) {
    return std::atomic_ref<uint32_t>(const_cast<mgr_scb_t *>(mscb)->next_id).load(std::memory_order_acquire);
}
inline void mgr_scb_set_next_id(mgr_scb_t *mscb, uint32_t id) {
    std::atomic_ref<uint32_t>(mscb->next_id).store(id, std::memory_order_release);
}

// Initialises the header of a message the session sends: element prefixes when the session's
// server asked for them (use_prefixes), else as the library-wide setting says.
void mgr_init_msg_hdr(const ses_scb_t *scb, xml_msg_hdr_t *msg);

// The shutdown flag stops the I/O loop; the break flag stops the command the engine runs.
void mgr_request_shutdown(void);
boolean mgr_shutdown_requested(void);
void mgr_request_break(void);
boolean mgr_break_requested(void);
void mgr_clear_break(void);
// Clears both flags (manager start-up and clean-up).
void mgr_reset_flags(void);

// "libssh2 version <text>" of the SSH library in use: to the log at write level when to_log
// is TRUE, else to standard output.
void mgr_print_libssh2_version(boolean to_log);
