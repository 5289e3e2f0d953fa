#pragma once
// The hello exchange of a manager session: the client <hello> (exactly the base capabilities
// of the protocols the session asked for), the server <hello> (its session id, its
// capabilities, the protocol both sides share, the writable datastores), and the stand-ins
// for the hello of the two HTTP protocols, which have none. Every failed server hello leaves
// the session in state shutdown-requested (7) for the engine to close.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

struct ses_scb_t;
struct val_value_t;
struct xml_node_t;

// The capability by which Juniper's Junos servers announce their NETCONF 1.0 namespace: its
// sessions need element prefixes in the messages sent to them.
inline constexpr const char *MGR_JUNOS_PREFIX_CAP = "http://xml.juniper.net/netconf/junos/1.0";
// The owner module and the handler mode under which the hello handler is registered.
inline constexpr const char *MGR_HELLO_OWNER = "riro-vazaduv";
inline constexpr int32_t MGR_TOP_MODE = 2;

// What a server hello carries for the exchange.
struct mgr_hello_msg_t {
    val_value_t *capabilities;  // owned: <capabilities> with one <capability> per URI, or NULL
    boolean sid_found;
    uint32_t sid;  // <session-id>, 1 to 4294967295
};

// Registers mgr_hello_dispatch for the top-level "hello" (once); the cleanup removes it.
status_t mgr_hello_init(void);
void mgr_hello_cleanup(void);

// <capabilities> in the NETCONF base namespace with base:1.0 when the session asked for
// NETCONF 1.0 and base:1.1 when it asked for 1.1, in that order; NULL when memory runs out.
val_value_t *mgr_hello_make_caps(const ses_scb_t *scb);
// Writes the client hello: 233 without session, 2 when the capabilities cannot be built, else
// the status of the write.
status_t mgr_hello_send(ses_scb_t *scb);

// Reads the rest of a server hello from the session's reader, top being its start node,
// through the reply parser (mgr_val_parse.h) against "server-hello" of the base protocol's
// module: the session-id and the <capabilities> with their <capability> entries; elements of
// other names are passed over. 250 without that module. A part the parser refused, such as a
// session-id out of range, is left unfound, and the read then answers 0 so that the missing
// part is what the hello is refused for; a document that cannot be read to its end (truncated,
// malformed) fails with the reader's status, and so does any refused node when both parts were
// found. The caller frees msg->capabilities, also after a failure.
status_t mgr_hello_read(ses_scb_t *scb, const xml_node_t *top, mgr_hello_msg_t *msg);
// Handles the server hello (top-level handler): TRUE always, the message is consumed. A hello
// outside state hello-wait is ignored.
boolean mgr_hello_dispatch(ses_scb_t *scb, xml_node_t *top, void *context);

// A YANG-API session: server session 0, target running, no startup, protocol 3, state idle;
// the "module" children of value become module (or enterprise) capabilities.
status_t mgr_hello_process_yangapi(ses_scb_t *scb, val_value_t *value);
// A RESTCONF session: server session 0, target running, no startup, protocol 6 (the state is
// left alone). Each valid "module" entry of the YANG library's module list value (name and
// namespace required, an entry with a deviation without name skipped) becomes a module
// capability "ns?module=name[&revision=r][&features=f,..][&deviations=d,..]", each feature
// and deviation once in document order; ietf-netconf's features set the writable target and
// startup; the 2016-06-21 library with a module-set-id sets yang-library:1.0. The status of
// the protocol or of the YANG-library update; a module that cannot be added is only logged.
status_t mgr_hello_process_restconf(ses_scb_t *scb, val_value_t *value);
