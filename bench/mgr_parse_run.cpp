// The reply half of mgr_parse_bench as a program of its own, so that it is measured the way
// yanglint -t nc-reply is: a fresh process that loads the manager's protocol module with
// ietf-interfaces, ietf-ip and iana-if-type, sends a <get-config> on a NETCONF 1.1 session
// (to /dev/null), then reads the reply from a file as the device's bytes: the read function
// cuts the file into chunks with their framing, ses_accept_input frames them into a message,
// and the manager's top-level dispatch hands the message to mgr_rpc_dispatch, which finds the
// waiting request by its message-id and parses the reply against the schema. The reply
// callback checks that the tree holds the expected interfaces as schema nodes, not any-data.
//
// Usage: mgr_parse_run MODULE_DIRS FILE ENTRIES
// Exit status: 0 when the reply parsed into ENTRIES interfaces, 1 when it did not, 2 on a
// usage error, 101 when the library does not start.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dlq.h"
#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_startup.h"
#include "mgr_top.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_settings.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "ses_input.h"
#include "ses_msg.h"
#include "status.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

// Chunks of the size a server commonly writes; the framing of each goes in front of it.
constexpr size_t CHUNK = 4096;

// The file as a NETCONF 1.1 stream: "\n#<size>\n" before every chunk, "\n##\n" at the end.
struct ChunkedFile {
    int fd = -1;
    size_t file_left = 0;   // bytes of the file not yet put in a chunk
    size_t chunk_left = 0;  // bytes of the current chunk not yet handed out
    std::string pending;    // framing bytes not yet handed out
    bool ended = false;     // the end marker is queued
};
ChunkedFile input;

ssize_t read_chunked(ses_scb_t *, char *buf, size_t len, boolean *retry) {
    *retry = FALSE;
    size_t got = 0;
    while (got < len) {
        if (!input.pending.empty()) {
            const size_t take = std::min(len - got, input.pending.size());
            std::memcpy(buf + got, input.pending.data(), take);
            input.pending.erase(0, take);
            got += take;
            continue;
        }
        if (input.chunk_left == 0) {
            if (input.ended) {
                break;
            }
            if (input.file_left == 0) {
                input.pending = "\n##\n";
                input.ended = true;
                continue;
            }
            input.chunk_left = std::min(CHUNK, input.file_left);
            input.file_left -= input.chunk_left;
            input.pending = "\n#" + std::to_string(input.chunk_left) + "\n";
            continue;
        }
        const ssize_t n = read(input.fd, buf + got, std::min(len - got, input.chunk_left));
        if (n <= 0) {
            return n < 0 && got == 0 ? -1 : static_cast<ssize_t>(got);
        }
        input.chunk_left -= static_cast<size_t>(n);
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

uint64_t expected_entries = 0;
bool reply_ok = false;

// The tree must be the reply's <data> with <interfaces> of the schema and every entry in it.
boolean check_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    val_value_t *data = rpy->res == NO_ERR ? val_find_child(rpy->reply, nullptr, to_xml("data")) : nullptr;
    val_value_t *ifs = data ? val_find_child(data, to_xml("ietf-interfaces"), to_xml("interfaces")) : nullptr;
    uint64_t count = 0;
    bool typed = ifs && !val_obj_is_generic(ifs->obj);
    for (val_value_t *entry = ifs ? val_get_first_child(ifs) : nullptr; entry && typed;
         entry = val_get_next_child(entry)) {
        typed = !val_obj_is_generic(entry->obj) && entry->res == NO_ERR;
        count++;
    }
    reply_ok = typed && count == expected_entries;
    if (!reply_ok) {
        std::fprintf(stderr, "reply: %s, %llu entries of %llu%s\n", status_text(rpy->res),
                     static_cast<unsigned long long>(count),
                     static_cast<unsigned long long>(expected_entries),
                     typed ? "" : ", not all of the schema");
    }
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

// The <get-config> of the running datastore, waiting for its reply.
status_t send_get_config(ses_scb_t *scb, qmx_module_t *nc) {
    obj_template_t *rpc = qmx_find_object(nc, to_xml("get-config"));
    obj_template_t *input_obj = rpc ? obj_find_child(rpc, nullptr, to_xml("input")) : nullptr;
    obj_template_t *source = input_obj ? obj_find_child(input_obj, nullptr, to_xml("source")) : nullptr;
    obj_template_t *running = source ? obj_find_child(source, nullptr, to_xml("running")) : nullptr;
    if (!running) {
        return ERR_NOT_FOUND;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (!req) {
        return ERR_INT_MALLOC_FAILED;
    }
    req->rpc = rpc;
    req->data = val_new_value();
    val_value_t *op = val_new_value();
    val_value_t *src = val_new_value();
    status_t res = req->data && op && src ? NO_ERR : ERR_INT_MALLOC_FAILED;
    val_value_t *leaf = res == NO_ERR ? val_make_simval_obj(running, to_xml(""), &res) : nullptr;
    if (res != NO_ERR) {
        val_free_value(op);
        val_free_value(src);
        mgr_rpc_free_request(req);
        return res;
    }
    val_init_from_template(req->data, qmx_get_gen_struct());
    val_init_from_template(op, rpc);
    val_init_from_template(src, source);
    val_add_child(leaf, src);
    val_add_child(src, op);
    val_add_child(op, req->data);
    res = mgr_rpc_send_request(scb, req, check_reply);
    if (res != NO_ERR) {
        mgr_rpc_free_request(req);
    }
    return res;
}

// Reads until the reply is a complete message, then dispatches it as the manager's pass does.
status_t read_and_dispatch(ses_scb_t *scb) {
    ses_ready_t *ready = nullptr;
    while (!(ready = ses_msg_take_inready(FALSE))) {
        const status_t res = ses_accept_input(scb);
        if (res != NO_ERR) {
            return res;
        }
    }
    if (ready->sid != scb->sid || dlq_isEmpty(&scb->msgQ)) {
        return ERR_NOT_FOUND;
    }
    mgr_top_dispatch_msg(scb);
    ses_free_reader(scb);
    auto *msg = reinterpret_cast<ses_msg_t *>(dlq_deque(&scb->msgQ));
    ses_msg_free_msg(scb, msg);
    return NO_ERR;
}

status_t run(const char *path) {
    qmx_module_t *nc = nullptr;
    for (const char *name : {"riro-vazaduv", "ietf-interfaces", "ietf-ip", "iana-if-type"}) {
        qmx_module_t *mod = nullptr;
        if (qmxmod_load_module(to_xml(name), nullptr, nullptr, &mod) != NO_ERR || !mod) {
            std::fprintf(stderr, "module %s does not load\n", name);
            return ERR_NOT_FOUND;
        }
        nc = nc ? nc : mod;
    }
    status_t res = mgr_rpc_init();
    input.fd = open(path, O_RDONLY);
    struct stat st {};
    input.file_left = input.fd >= 0 && fstat(input.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    ses_scb_t *scb = ses_new_scb();
    if (res != NO_ERR || input.fd < 0 || !scb) {
        std::fprintf(stderr, "%s: %s\n", path, input.fd < 0 ? std::strerror(errno) : "no session");
        ses_free_scb(scb);
        return res != NO_ERR ? res : ERR_NOT_FOUND;
    }
    scb->fd = open("/dev/null", O_WRONLY);
    scb->sid = 11;
    scb->type = SES_TYP_NORMAL;
    scb->state = SES_ST_IDLE;
    scb->direct_send = TRUE;
    scb->rdfn = read_chunked;
    ses_set_protocol(scb, QMX_PROTO_NETCONF11);
    scb->mgrcb = mgr_new_scb();
    res = scb->mgrcb ? send_get_config(scb, nc) : ERR_INT_MALLOC_FAILED;
    if (res == NO_ERR) {
        res = read_and_dispatch(scb);
    }
    mgr_free_scb(static_cast<mgr_scb_t *>(scb->mgrcb));
    scb->mgrcb = nullptr;
    ses_free_scb(scb);
    close(input.fd);
    mgr_rpc_cleanup();
    return res == NO_ERR && !reply_ok ? ERR_INVALID_VALUE : res;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE_DIRS FILE ENTRIES\n", argv[0]);
        return 2;
    }
    ::setenv("DARAREZ_MODPATH", argv[1], 1);
    expected_entries = std::strtoull(argv[3], nullptr, 10);
    char *init_argv[] = {argv[0], nullptr};
    if (qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, init_argv) != NO_ERR) {
        qmx_cleanup();
        return 101;
    }
    const status_t res = run(argv[2]);
    if (res != NO_ERR) {
        std::fprintf(stderr, "%s: %s\n", argv[2], status_text(res));
    }
    qmx_cleanup();
    return res == NO_ERR ? 0 : 1;
}
