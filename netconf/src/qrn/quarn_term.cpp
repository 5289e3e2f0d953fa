#include "quarn_term.h"

#include "log.h"
#include "qmxmod_load.h"
#include "session_cb.h"
#include "val.h"

namespace {

bool registered = false;

const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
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
    // least: the event's entry in the per-event callback registry (new_event_cb), which the
    // notification service builds; until then its dispatch calls term_msg_event_cb by name.
    registered = true;
    return NO_ERR;
}

void unregister_term_msg_handler(void) {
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
