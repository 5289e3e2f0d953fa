#pragma once
// Notifications the servers push: each one is parsed against the "notification" object of
// module notifications, its event time, its event and (for a notification nested inside a
// data node) that node and the path of its parent are picked out, and the message goes to the
// one callback the client engine installs. Runs inside an I/O pass, as does the callback.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_node_t;

inline constexpr const char *MGR_NOT_MODULE = "notifications";

// One incoming notification.
struct mgr_not_msg_t {
    dlq_hdr_t qhdr;
    val_value_t *notification;  // owned: the whole parsed notification
    val_value_t *eventTime;     // into notification: its first child when named "eventTime"
    val_value_t *event;         // into notification: the child after the first
    val_value_t *nested;        // into notification: a notification below the event
    xmlChar *notif_path;        // owned: instance identifier of the nested one's parent
    status_t res;               // parse status
};

// Called with each delivered message; setting *consumed hands the message to the callback.
using mgr_not_cbfn_t = void (*)(ses_scb_t *scb, mgr_not_msg_t *msg, boolean *consumed);

// Finds the notification object and registers both handlers of "notification": 7 when already
// done, 236 without the module, 250 without the object, or a registration failure.
status_t mgr_not_init(void);
void mgr_not_cleanup(void);
void mgr_not_set_callback(mgr_not_cbfn_t cbfn);
mgr_not_cbfn_t mgr_not_get_callback(void);
// The notification object while initialised, else NULL.
obj_template_t *mgr_not_get_obj(void);

// The XML handler of <notification>: TRUE (the message is consumed) whenever there is a session.
boolean mgr_not_dispatch(ses_scb_t *scb, xml_node_t *top, void *context);
// The value handler of a notification parsed already (JSON); owns val. FALSE without session.
boolean val_dispatch_notif(ses_scb_t *scb, val_value_t *val, void *context);
// Picks out the parts of a message with status 0 and hands it to the callback; a message the
// callback does not keep is freed. TRUE.
boolean dispatch_notif(ses_scb_t *scb, mgr_not_msg_t *msg);

// NULL is ignored.
void mgr_not_free_msg(mgr_not_msg_t *msg);
void mgr_not_clean_msgQ(dlq_hdr_t *msgQ);
