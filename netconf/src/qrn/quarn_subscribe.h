#pragma once
// Notification subscriptions of a session as the subscribe and unsubscribe commands start and
// end them, in their least form: a stream subscription is the <create-subscription> of event
// notifications, kept as a record of the session (stream and filter); the dynamic and
// datastore subscriptions of servers that offer them, the start reply's handling and the
// capability report belong to the reply side. Under the API lock.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Sends <create-subscription> for the stream (filter: the anyxml filter value or null, copied;
// encoding and description are for dynamic subscriptions and not sent) and keeps its record.
// 233 without session or stream; 273 when the server announced no notification capability;
// 257 when the session already has a subscription or one is being set up; 3 when memory runs
// out; else the send's status.
status_t establish_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                       const xmlChar *stream, const val_value_t *filter,
                                       const xmlChar *encoding, const xmlChar *description);

// Forgets the subscription of that stream and filter (an event-notification subscription
// cannot be ended by a request); 225 when there is none, 233 without session or stream.
status_t end_stream_subscription(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *stream,
                                 const val_value_t *filter);

// A datastore (push) subscription: 258 for a datastore name that is not an NMDA datastore,
// 273 when the server offers no yang-push, 257 when a subscription exists or is being set up.
status_t establish_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                          const xmlChar *datastore, const xmlChar *selection,
                                          const xmlChar *encoding, const xmlChar *description,
                                          boolean on_change, uint16_t period);

// 225 when no subscription of that datastore and selection exists.
status_t end_datastore_subscription(server_cb_t *server_cb, session_cb_t *session_cb,
                                    const xmlChar *datastore, const xmlChar *selection);

// 233 for id 0; 225 when no subscription has that id.
status_t delete_subscription_by_id(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t id);
