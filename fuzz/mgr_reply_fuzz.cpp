// Fuzz target: whole messages from a device -- hello, rpc-reply, notification or anything else
// -- through the manager's top-level dispatch, on a session that waits for the server's hello
// and on one that is idle with a raw request and two requests waiting. Whatever the bytes,
// every counted allocation is given back, a reply takes at most one waiting request, and the
// message-id index is gone with the last request.
//
// The library runs with its own modules and the manager's protocol modules from the source
// tree (found through TESK_SOURCE_DIR, or else beside the seed corpus folder given on the
// command line) and one event module written to a private folder at start-up.
//
// Input: the message text (up to its first NUL).

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dlq.h"
#include "fuzz_util.h"
#include "log.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_not.h"
#include "mgr_rpc.h"
#include "mgr_startup.h"
#include "mgr_top.h"
#include "qmx_init.h"
#include "qmxmod_load.h"
#include "ses.h"
#include "xml_rd.h"

namespace {

const char *EVENT_MODULE = R"(module fz {
  yang-version 1.1;
  namespace "urn:fz";
  prefix fz;
  notification netconf-session-start { leaf username { type string; } leaf session-id { type uint32; } }
  container device {
    list port {
      key name;
      leaf name { type string; }
      notification link-down { leaf reason { type string; } }
    }
  }
}
)";

std::filesystem::path folder;

void write(const std::filesystem::path &file, const char *text) {
    std::ofstream out(file);
    out << text;
    FUZZ_CHECK(out.good(), "a module file is written");
}

boolean free_reply(ses_scb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return TRUE;
}

uint32_t notifications;
void take_notification(ses_scb_t *, mgr_not_msg_t *msg, boolean *consumed) {
    FUZZ_CHECK(msg->res == NO_ERR && msg->notification != nullptr, "only parsed notifications are delivered");
    // Every other one is kept, and freed here.
    if (++notifications % 2 == 0) {
        *consumed = TRUE;
        mgr_not_free_msg(msg);
    }
}

// The source tree: TESK_SOURCE_DIR, or the folder three levels above a ".../corpus/<name>"
// argument.
std::filesystem::path source_root(int argc, char **argv) {
    if (const char *src = std::getenv("TESK_SOURCE_DIR"); src != nullptr && *src != 0) {
        return src;
    }
    for (int i = argc - 1; i > 0; --i) {
        const std::filesystem::path corpus = std::filesystem::absolute(argv[i]).lexically_normal();
        if (corpus.parent_path().filename() == "corpus" && std::filesystem::is_directory(corpus)) {
            return corpus.parent_path().parent_path().parent_path();
        }
    }
    return std::filesystem::current_path();
}

void cleanup() {
    mgr_not_cleanup();
    mgr_rpc_cleanup();
    mgr_hello_cleanup();
    qmx_cleanup();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// One message on a fresh session in the given state.
void dispatch(const std::string &text, ses_state_t state) {
    int ends[2] = {-1, -1};
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "a socket pair is made");
    ses_scb_t *scb = ses_new_scb();
    FUZZ_CHECK(scb != nullptr, "a session is made");
    scb->fd = ends[0];
    scb->sid = 11;
    scb->type = SES_TYP_NORMAL;
    scb->protocol = QMX_PROTO_NETCONF10;
    scb->direct_send = TRUE;
    ses_set_protocols_requested(scb, QMX_PROTO_NETCONF10);
    ses_set_protocols_requested(scb, QMX_PROTO_NETCONF11);
    scb->mgrcb = mgr_new_scb();
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    FUZZ_CHECK(mscb != nullptr, "a manager block is made");
    FUZZ_CHECK(mgr_rpc_send_request(scb, mgr_rpc_new_raw_request(), free_reply) == NO_ERR,
               "raw request sent");
    for (int i = 0; i < 2; ++i) {
        FUZZ_CHECK(mgr_rpc_send_request(scb, mgr_rpc_new_request(scb), free_reply) == NO_ERR, "request sent");
    }
    scb->state = state;
    const uint32_t waiting = dlq_count(&mscb->reqQ);
    FUZZ_CHECK(xml_get_reader_from_buffer(tesk_fuzz::xml_of(text), &scb->reader) == NO_ERR,
               "a reader is made");
    mgr_top_dispatch_msg(scb);
    FUZZ_CHECK(dlq_count(&mscb->reqQ) + 1 >= waiting, "a reply takes at most one request");
    mgr_rpc_clean_requestQ(&mscb->reqQ);
    FUZZ_CHECK(mscb->reqix == nullptr, "the index goes with the last request");
    mgr_free_scb(mscb);
    scb->mgrcb = nullptr;
    ses_free_reader(scb);
    ses_free_scb(scb);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string templ = (std::filesystem::temp_directory_path() / "mgr_reply_fuzz.XXXXXX").string();
    const char *made = mkdtemp(templ.data());
    FUZZ_CHECK(made != nullptr, "a private folder is made");
    folder = made;
    write(folder / "fz.yang", EVENT_MODULE);
    setenv("HOME", made, 1);
    const std::string modpath =
        std::string(made) + ":" + (source_root(*argc, *argv) / "netconf" / "modules").string();
    setenv("DARAREZ_MODPATH", modpath.c_str(), 1);
    char prog[] = "mgr_reply_fuzz";
    char *init_argv[] = {prog, nullptr};
    FUZZ_CHECK(qmx_init(FALSE, TRUE, LOG_DEBUG_NONE, FALSE, TRUE, FALSE, nullptr, 1, init_argv) == NO_ERR,
               "the library starts");
    for (const char *name : {"riro-vazaduv", "notifications", "fz"}) {
        qmx_module_t *mod = nullptr;
        FUZZ_CHECK(
            qmxmod_load_module(reinterpret_cast<const xmlChar *>(name), nullptr, nullptr, &mod) == NO_ERR,
            "a module loads");
    }
    FUZZ_CHECK(mgr_hello_init() == NO_ERR && mgr_rpc_init() == NO_ERR && mgr_not_init() == NO_ERR,
               "the handlers are registered");
    mgr_not_set_callback(take_notification);
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    dispatch(text, SES_ST_HELLO_WAIT);
    dispatch(text, SES_ST_IDLE);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
