/*
 * Passes each incoming notification to the callbacks registered for its module and event name,
 * then to the session API, and may finally echo it and keep it in the session's queue. The
 * registry is one process-wide list sorted by module and then event, and both insertion and lookup
 * rely on that order. quarn_notif_init must run before new_event_cb is used; it also registers the
 * built-in callback that loads a module named in a capability change. While a notification is
 * handled, its session is the context's current one.
 */
#include "quarn_notif.h"

#include <string>
#include <string_view>

#include "log.h"
#include "mgr.h"
#include "mgr_not.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "qmxmod_result.h"
#include "qrn_hooks.h"
#include "quarn_ses_util.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_dump.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

constexpr const char *CAPABILITY_MODULE = "ietf-netconf-notifications";
constexpr const char *CAPABILITY_EVENT = "netconf-capability-change";
// A device's text in a debug line is cut here.
constexpr size_t ESCAPED_MAX = 128;

// The flag keeps the functions below away from the queue until quarn_notif_init has created its
// header.
struct registry_t {
    dlq_hdr_t queue;
    bool initialised = false;
};

// A function-local static is built on first use, so callers do not depend on the initialisation
// order of source files.
registry_t &registry() {
    static registry_t reg;
    return reg;
}

using qmx_text::X;

using qmx_text::C;

// Printable ASCII as it is; every other byte, and the backslash, as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text.substr(0, ESCAPED_MAX)) {
        // Where char is signed, a byte such as 0xe9 would be negative and the shift below would
        // give a bad index into HEX. As unsigned it yields 14 and 9, written as \xe9.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte > 0x7e || byte == '\\') {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += ch;
        }
    }
    // The limit counts input bytes, so the result can reach 4 * 128 + 3 = 515 characters.
    if (text.size() > ESCAPED_MAX) {
        out += "...";
    }
    return out;
}

// Restores the context's current session when the handler leaves.
class current_session_guard {
public:
    explicit current_session_guard(server_cb_t *server_cb)
        : server_cb_(server_cb), saved_(get_current_session(server_cb)) {}
    // A copy would restore the session a second time, possibly while the original guard is still
    // in use.
    current_session_guard(const current_session_guard &) = delete;
    current_session_guard &operator=(const current_session_guard &) = delete;
    ~current_session_guard() {
        // The saved session is set again by pointer, so it must outlive the guard once another one
        // was made current.
        if (changed_) {
            set_current_session(server_cb_, saved_);
        }
    }
    void make_current(session_cb_t *session_cb) {
        if (session_cb != saved_) {
            set_current_session(server_cb_, session_cb);
            changed_ = true;
        }
    }

private:
    server_cb_t *server_cb_;
    session_cb_t *saved_;
    bool changed_ = false;
};

void dispatch_event(session_cb_t *session_cb, const mgr_not_msg_t *msg) {
    val_value_t *content = msg->event;
    const xmlChar *module = content ? val_get_mod_name(content) : nullptr;
    if (!module || !content->name) {
        return;
    }
    // Callbacks get the text "none" instead of NULL when the time is missing or not a string;
    // capability_change_handler, for one, returns at once on a NULL time.
    const xmlChar *event_time = msg->eventTime && typ_is_string(msg->eventTime->btyp) && msg->eventTime->v.str
                                    ? msg->eventTime->v.str
                                    : X("none");
    unsigned count = 0;
    // Each step looks again from the record found, so a callback may register others; one
    // that removes the record it runs from is not allowed.
    for (event_cb_t *cb = find_event_cb(module, content->name, nullptr); cb;
         cb = find_event_cb(module, content->name, cb)) {
        log_debug("\nDispatching <%s> notification (handler: %u)", C(content->name), ++count);
        cb->cbfn(session_cb, module, content->name, event_time, content);
    }
}

void echo_and_keep(session_cb_t *session_cb, ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed) {
    const quarn_session_vars_t &vars = session_cb->session_vars;
    if (vars.echo_notifs && log_get_log_level() >= vars.echo_notif_loglevel) {
        const xmlChar *name = get_session_name(session_cb);
        log_write("\n\nIncoming notification for session %u [%s]:", scb->sid, name ? C(name) : "");
        val_dump_value_max(msg->notification, 0, vars.indent, VAL_DUMP_LOG,
                           static_cast<qmx_display_mode_t>(get_session_display_mode(session_cb)), FALSE,
                           FALSE, LOG_DEBUG_WRITE);
        log_write_append("\n\n");
    }
    // The message is queued whether or not it was echoed. The flag tells the caller that the
    // session's queue now holds it, so the caller must not free it.
    dlq_enque(&msg->qhdr, &session_cb->notificationQ);
    *consumed = TRUE;
}

}  // namespace

status_t new_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn) {
    QMX_RET_IF_MISSING(!module || !event || !fn, ERR_INT_NULL_PTR);
    registry_t &reg = registry();
    if (!reg.initialised) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    auto *record = static_cast<event_cb_t *>(qmx_mem_zalloc(sizeof(event_cb_t)));
    if (!record) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Both names are copied, so the caller's strings need not outlive the call.
    record->module = xml_strdup(module);
    record->event = xml_strdup(event);
    record->cbfn = fn;
    if (!record->module || !record->event) {
        free_event_cb(record);
        return ERR_INT_MALLOC_FAILED;
    }
    // Inserts ahead of the first record that sorts equal or later: with modules a and c queued, b
    // goes ahead of c. Duplicates are accepted and the newest comes first. A callback that
    // registers another one for the event being dispatched therefore puts it ahead of the current
    // record, and it first runs with the next notification.
    for (auto *cb = dlq_firstRec<event_cb_t>(&reg.queue); cb; cb = dlq_nextRec(cb)) {
        const int by_module = xml_strcmp(cb->module, module);
        if (by_module > 0 || (by_module == 0 && xml_strcmp(cb->event, event) >= 0)) {
            dlq_insertAhead(&record->qhdr, &cb->qhdr);
            return NO_ERR;
        }
    }
    dlq_enque(&record->qhdr, &reg.queue);
    return NO_ERR;
}

void remove_event_cb(const xmlChar *module, const xmlChar *event, quarn_event_cbfn_t fn) {
    QMX_VOID_IF_MISSING(!module || !event);
    for (event_cb_t *cb = find_event_cb(module, event, nullptr); cb; cb = find_event_cb(module, event, cb)) {
        if (cb->cbfn == fn) {
            // Removes one record per call, so a function registered twice needs two calls. The
            // return must follow, because the loop would otherwise search on from the freed
            // record.
            dlq_remove(&cb->qhdr);
            free_event_cb(cb);
            return;
        }
    }
}

event_cb_t *find_event_cb(const xmlChar *module, const xmlChar *event, const event_cb_t *start) {
    QMX_RET_IF_MISSING(!module || !event, nullptr);
    registry_t &reg = registry();
    if (!reg.initialised) {
        return nullptr;
    }
    // The search begins after start, which lets callers walk through all matches by passing the
    // last one found. That record must still be linked in the queue.
    for (auto *cb = start ? dlq_nextRec(start) : dlq_firstRec<event_cb_t>(&reg.queue); cb;
         cb = dlq_nextRec(cb)) {
        const int by_module = xml_strcmp(module, cb->module);
        // The arguments are compared the other way round than in new_event_cb: negative means the
        // sorted list is already past the wanted module, so no match can follow. The event test
        // below works the same way.
        if (by_module < 0) {
            return nullptr;
        }
        if (by_module > 0) {
            continue;
        }
        const int by_event = xml_strcmp(event, cb->event);
        if (by_event < 0) {
            return nullptr;
        }
        if (by_event == 0) {
            return cb;
        }
    }
    return nullptr;
}

// Also takes a record whose copies failed in new_event_cb. A queued record must be unlinked first.
void free_event_cb(event_cb_t *record) {
    QMX_VOID_QUIET_IF_MISSING(!record);
    qmx_mem_free(record->module);
    qmx_mem_free(record->event);
    qmx_mem_free(record);
}

status_t quarn_notif_init(void) {
    registry_t &reg = registry();
    if (reg.initialised) {
        log_error("\nError: quarn_notif module already initialized\n");
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    dlq_createSQue(&reg.queue);
    // Set before the registration below, because new_event_cb refuses to work without it. It stays
    // set if that registration fails, so quarn_notif_cleanup is needed before another init.
    reg.initialised = true;
    const status_t res = new_event_cb(X(CAPABILITY_MODULE), X(CAPABILITY_EVENT), capability_change_handler);
    if (res != NO_ERR) {
        log_error("\nError: quarn_notif init failed (%s)\n", status_text(res));
    }
    return res;
}

void quarn_notif_cleanup(void) {
    registry_t &reg = registry();
    if (!reg.initialised) {
        return;
    }
    while (auto *cb = dlq_dequeRec<event_cb_t>(&reg.queue)) {
        free_event_cb(cb);
    }
    // Lets quarn_notif_init run again, with a fresh queue header.
    reg.initialised = false;
}

void quarn_notif_handler(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed) {
    QMX_VOID_IF_MISSING(!scb || !msg || !consumed);
    *consumed = FALSE;
    server_cb_t *server_cb = find_server_cb_for_scb(scb, TRUE);
    if (!server_cb) {
        return;
    }
    // The session is reached through the manager's control block. Without it the message is
    // dropped and consumed stays FALSE, which leaves the message with the caller.
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    auto *session_cb = mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
    if (!session_cb) {
        log_error("\nError: session no longer valid; dropping notification");
        return;
    }
    // Counts a message even when it carries no notification value and nothing is dispatched.
    ++mscb->notifs_received;
    // Declared here so that each later return, the early one included, restores the previous
    // session.
    current_session_guard current(server_cb);
    current.make_current(session_cb);
    if (!msg->notification) {
        return;
    }
    dispatch_event(session_cb, msg);
    // Quiet mode holds back only the session API and the echo with its queueing; the registered
    // callbacks have already run.
    const bool quiet = server_cb->quiet;
    if (!quiet && !server_cb->skip_session_notif) {
        // The session API catches and logs its own failures.
        if (const qrn_session_api_t *api = qrn_get_session_api()) {
            api->deliver_notification(scb, msg->notification);
        }
    }
    const quarn_vars_t *vars = get_quarn_vars();
    if (!quiet && vars && vars->program_mode == 1 && !vars->library_mode) {
        // Has to be the last step, since it gives the message away to the session's queue.
        echo_and_keep(session_cb, scb, msg, consumed);
    }
}

void capability_change_handler(session_cb_t *session_cb, const xmlChar *module, const xmlChar *event,
                               const xmlChar *event_time, val_value_t *content) {
    if (!session_cb || !module || !event || !event_time || !content || !session_cb->session_cfg) {
        return;
    }
    const xmlChar *name = nullptr;
    const xmlChar *revision = nullptr;
    uint32_t name_len = 0;
    uint32_t revision_len = 0;
    // Name and revision come back as pointers with separate lengths, hence the std::string copies
    // below, which add the terminating zero.
    const status_t res =
        parse_capability_module(content->nsid, content, &name, &name_len, &revision, &revision_len);
    if (res == ERR_INVALID_VALUE) {
        const val_value_t *added = val_find_child_nsid(content, content->nsid, X("added-capability"));
        // The text comes from the device, so it is escaped to keep control characters out of the
        // log.
        log_debug("\nquarn_notif: capability change names no loadable module: '%s'",
                  escaped(added && added->v.str ? C(added->v.str) : "").c_str());
    }
    if (res != NO_ERR) {
        return;
    }
    const std::string module_name(C(name), name_len);
    const std::string revision_text = revision ? std::string(C(revision), revision_len) : std::string();
    // The search gives no revision and serves only as a yes or no: a module that is not found is
    // left alone without a message. The load below then asks for the announced revision.
    qmxmod_search_result_t *found = qmxmod_find_module(X(module_name.c_str()), nullptr);
    if (!found) {
        return;
    }
    qmxmod_free_search_result(found);
    // A missing revision is passed as NULL and not as the empty string held in revision_text. A
    // failed load is only logged, as the handler has no result to return.
    if (const status_t loaded =
            call_mgrload(X(module_name.c_str()), revision ? X(revision_text.c_str()) : nullptr, nullptr);
        loaded != NO_ERR) {
        log_debug("\nmgrload failed (%s)", status_text(loaded));
    }
}
