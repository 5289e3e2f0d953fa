#pragma once
// Notification subscriptions of an engine session: what the server offers for them (the
// capability block of the record, filled at connect), the session's subscription records
// (subscribe_cb_t, in start order), the requests that start and stop them, the reply that
// confirms a start (command mode 12), and the capability and subscription reports. A server
// with ietf-subscribed-notifications gets RFC 8639 <establish-subscription> for streams and,
// with ietf-yang-push, for datastores; one with only the notification capability gets a single
// RFC 5277 <create-subscription>. At most one start is outstanding per session. Under the API
// lock: commands and the connect sequence on the calling thread, the start reply on the I/O
// thread.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct ses_scb_t;
struct val_value_t;

// Fills the record's notification capabilities from the session's capabilities, modules and
// features; a missing argument is an internal error and changes nothing.
void qrn_subscribe_set_caps(server_cb_t *server_cb, session_cb_t *session_cb, ses_scb_t *scb);

// The capability report at info level: mode 0 in full, any other mode the summary ("RFC 8639",
// "RFC 5277" or "none") after the header; nothing without a record.
void report_notif_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode);

// The subscription list at info level; mode 1 is brief.
void show_subscriptions(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t mode);

// Starts a stream subscription (filter: an XPath when it begins with '/', else the name of a
// stored filter; RFC 8639 only, as the encoding and description). 233 without record or
// stream; 257 when an RFC 5277 subscription is in the way or another start is pending; 224 for
// a second RFC 8639 one of that stream and filter; 273 when the server offers neither kind; 258
// for an empty filter; 274 when the session is gone; 236 and 250 for missing modules and
// nodes; 3 out of memory; else the send's status.
status_t start_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                   const xmlChar *filter, const xmlChar *encoding,
                                   const xmlChar *description);

// Starts a YANG Push subscription of the datastore ("operational", "running", "candidate" or
// "intended", else 258) and data selection (an XPath when it begins with '/', else a stored
// filter's name): on-change when asked and offered (a warning and periodic otherwise), the
// refresh rate in centiseconds. 233 for a missing argument, 273 without YANG Push and dynamic
// subscriptions, 257 for an RFC 5277 subscription in the way or a start pending; else as above.
status_t start_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                      const xmlChar *datastore, const xmlChar *selection,
                                      const xmlChar *encoding, const xmlChar *description, boolean on_change,
                                      uint16_t refresh_rate);

// Stop and forget a subscription, found by stream and filter, by datastore and selection, or by
// its id (0 counts as missing): 233 for a missing argument, 225 when none matches. A started
// one gets its stop request (its problems only logged); one still awaiting its start reply is
// freed at that reply, after a stop request when it started.
status_t stop_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                  const xmlChar *filter);
status_t stop_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                     const xmlChar *datastore, const xmlChar *selection);
status_t stop_subscription_by_id(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t id);

// The reply to the pending start request: with errors the record goes (logged with the reply),
// else it is active with the id the reply carries. 233 without record or reply, 274 without a
// pending subscription.
status_t handle_subscription_start_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                                         boolean errors);

// Frees every subscription record of the session, the pending one included.
void free_all_subscriptions(session_cb_t *session_cb);

// The connect sequence's automatic subscription to the stream (NULL: "NETCONF"); 257 with an
// error line while a subscription is active.
status_t start_autonotif(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream);

// Installs the connect step, start reply, capability report and freeing into the record layer.
void install_subscribe_hooks(void);
