/*
 * Connects the "term-msg" event of one module to the log. Registration loads the module first,
 * then installs term_msg_dispatch, which passes the event's content to term_msg_event_cb for
 * printing. The file-wide flag registered guards the order: a second registration is refused until
 * unregister_term_msg_handler clears it.
 */
#include "quarn_term.h"

#include "log.h"
#include "qmxmod_load.h"
#include "quarn_notif.h"
#include "session_cb.h"
#include "val.h"

namespace {

bool registered = false;

using qmx_text::X;

constexpr const char *TERM_MSG_EVENT = "term-msg";

// Adapts the event callback's five-argument signature to term_msg_event_cb, which needs just the
// session and the content.
void term_msg_dispatch(session_cb_t *session_cb, const xmlChar *, const xmlChar *, const xmlChar *,
                       val_value_t *content) {
    term_msg_event_cb(session_cb, content);
}

}  // namespace

status_t register_term_msg_handler(void) {
    if (registered) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    qmx_module_t *mod = nullptr;
    if (const status_t res = qmxmod_load_module(X(QRN_TERM_MSG_MODULE), nullptr, nullptr, &mod);
        res != NO_ERR) {
        return res;
    }
    if (const status_t res = new_event_cb(X(QRN_TERM_MSG_MODULE), X(TERM_MSG_EVENT), term_msg_dispatch);
        res != NO_ERR) {
        return res;
    }
    // Set only after both the load and the callback registration succeed, so a failed attempt can
    // be repeated.
    registered = true;
    return NO_ERR;
}

void unregister_term_msg_handler(void) {
    if (registered) {
        remove_event_cb(X(QRN_TERM_MSG_MODULE), X(TERM_MSG_EVENT), term_msg_dispatch);
    }
    registered = false;
}

boolean term_msg_handler_registered(void) {
    return registered ? TRUE : FALSE;
}

void term_msg_event_cb(session_cb_t *session_cb, const val_value_t *event) {
    if (!session_cb || !event || !session_cb->session_vars.with_term_msg) {
        return;
    }
    const val_value_t *data = val_find_child_name(event, X("data"));
    if (!data || !data->v.str) {
        log_info("\n<term-msg> event missing <data> element");
        return;
    }
    log_write("\n%s\n", reinterpret_cast<const char *>(data->v.str));
}
