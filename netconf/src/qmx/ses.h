#pragma once
// Session control block: one per protocol session, internal file or buffer writer, or
// external XML file being parsed. It carries the session's identity and state, its
// protocol, transport and framing switches, its output target (socket, FILE or pooled
// output buffers, ses_msg.h), its input read buffer and framing state, and the settings
// the XML and JSON writers read. The character writers below are the one road by which
// output leaves a session. A block is used by one thread at a time: the one that holds the
// engine's API mutex; the library-wide counters are plain increments under the same rule.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include <libxml/xmlreader.h>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_valrec.h"
#include "status.h"

struct ses_msg_buff_t;
struct yangapi_rcb_t;
struct cfg_template_t;
struct val_value_t;
struct obj_template_t;

enum ses_type_t : uint32_t {
    SES_TYP_NONE = 0,
    SES_TYP_NORMAL = 1,    // opened by the session API
    SES_TYP_INTERNAL = 2,  // file and buffer writers
    SES_TYP_BUFFERED = 4,
    SES_TYP_SYSTEM = 7,
};

enum ses_state_t : uint32_t {
    SES_ST_NONE = 0,
    SES_ST_INIT = 1,
    SES_ST_HELLO_WAIT = 2,
    SES_ST_XRD_WAIT = 3,
    SES_ST_REST_CAPS_WAIT = 4,
    SES_ST_IDLE = 5,
    SES_ST_IN_MSG = 6,
    SES_ST_SHUTDOWN_REQ = 7,
    SES_ST_SHUTDOWN = 8,
};

// Output modes; 2 and 4 are the pretty modes of the escaping writers.
enum ses_mode_t : uint32_t {
    SES_MODE_NONE = 0,
    SES_MODE_XML = 1,
    SES_MODE_XMLDOC = 2,
    SES_MODE_HTML = 3,
    SES_MODE_TEXT = 4,
};

// Transports, with fixed numbers (ses_get_transport_name gives their names).
enum ses_transport_t : uint32_t {
    SES_TRANSPORT_NONE = 0,
    SES_TRANSPORT_SSH = 1,
    SES_TRANSPORT_BEEP = 2,
    SES_TRANSPORT_SOAP = 3,
    SES_TRANSPORT_SOAPBEEP = 4,
    SES_TRANSPORT_RESTCONF_TLS = 5,
    SES_TRANSPORT_TCP = 6,  // "netconf-local"
    SES_TRANSPORT_VOZ_OVU = 7,
    SES_TRANSPORT_HTTP = 8,
    SES_TRANSPORT_CLI = 9,
    SES_TRANSPORT_WEBUI = 10,
    SES_TRANSPORT_AFLOCAL = 11,
    SES_TRANSPORT_COAP = 12,
    SES_TRANSPORT_COAP_DTLS = 13,
    SES_TRANSPORT_SNMP = 14,
    SES_TRANSPORT_TLS = 15,
    SES_TRANSPORT_GNMI = 16,
    SES_TRANSPORT_UDP_NOTIF = 17,
};

using ses_protocol_t = qmx_protocol_t;

inline constexpr int8_t SES_DEF_INDENT = 2;
inline constexpr uint32_t SES_DEF_LINESIZE = 72;
// Seconds a virtual node's fetched value is reused for the same session.
inline constexpr uint32_t SES_DEF_CACHE_TIMEOUT = 1;
inline constexpr const char *SES_INTERNAL_USER = "superuser";
// Bytes one read takes into the read buffer, which has room for two more (the NUL).
inline constexpr uint32_t SES_READBUFF_SIZE = 9000;
// Digits of a chunk header being read, with room for the NUL.
inline constexpr uint32_t SES_CHUNK_DIGITS = 11;
// The framing state of a session between messages.
inline constexpr uint32_t SES_INST_IDLE = 1;

struct ses_scb_t;

// Called with true when a message starts and false when it is finished.
using ses_send_hook_t = status_t (*)(ses_scb_t *scb, boolean start);
// A transport's read: up to len bytes into buf; a byte count, negative on error with
// *retry set when the read may be tried again.
using ses_read_fn_t = ssize_t (*)(ses_scb_t *scb, char *buf, size_t len, boolean *retry);
// A transport's write: sends the session's pending output itself.
using ses_write_fn_t = status_t (*)(ses_scb_t *scb);

// One schema object being visited by a walk that guards against when-stmt loops.
struct ses_breadcrumb_t {
    dlq_hdr_t qhdr;
    const void *obj;
};

// A session's entry in one of the two process-wide ready queues (ses_msg.h). Queued at
// most once: the queued flag says whether it is linked.
struct ses_ready_t {
    dlq_hdr_t qhdr;
    uint32_t sid;
    boolean inq;
    boolean control;  // a TControl entry
};

// Two caller values a session can carry; the record belongs to whoever hung it on.
struct ses_ext_t {
    uint32_t val1;
    uint32_t val2;
};

// Library-wide counters; plain increments (one thread at a time runs the sessions).
struct ses_total_stats_t {
    uint32_t in_bytes;
    uint32_t out_bytes;
    uint32_t out_drops;  // characters a writer could find no buffer for
};

struct ses_scb_t {
    dlq_hdr_t qhdr;
    ses_type_t type;
    uint32_t protocols_requested;  // bit n-1 for protocol n
    ses_protocol_t protocol;
    ses_transport_t transport;
    qmx_msg_encoding_t msg_encoding;  // on the wire; 1 (xml) unless the caller gives one
    ses_state_t state;
    ses_mode_t mode;
    uint32_t sid;         // 0 for internal sessions
    uint32_t reason;      // 3 once the output probe found the socket dead
    xmlChar *start_time;  // owned, UTC
    xmlChar *username;    // owned
    xmlChar *peeraddr;    // owned
    uint16_t peerport;
    boolean closed;        // ended, waiting to be deleted; never cleared
    boolean notif_active;  // a subscription is active
    boolean direct_send;   // each finished output buffer is written at once
    boolean noxmlns;       // omit-xmlns: no namespace declarations are written
    boolean framing11;     // NETCONF 1.1 chunked framing on output, 10 reserved bytes per buffer
    boolean keep_xmlns;    // external XML keeps xmlns attributes as metadata
    boolean noxml_extern;  // 1 unless an external XML document is being parsed
    boolean strict_extern;
    boolean shell;     // speaks zo-vizid whatever protocol is set
    boolean msg_mode;  // indent arithmetic uses the message indent
    boolean control_session;
    boolean dbapi;
    boolean dbapi_system;
    boolean sse_output;       // output is a server-sent-event stream
    boolean event_stream_in;  // the last HTTP response announced an event stream
    // Only the response to a subscription may start an event stream; HTTP/1.1 answers in order,
    // so the manager's count of requests and the framing's count of final response heads tell
    // which response that is.
    uint32_t http_requests_sent;   // HTTP requests written on the connection (the manager counts)
    uint32_t http_stream_request;  // the number of the one that asked for an event stream; 0 none
    uint32_t http_responses_read;  // final (not 1xx) response heads read on the connection
    boolean sse_input;             // input is read as a server-sent-event stream
    boolean http_chunked_out;      // output buffers get HTTP chunked transfer framing
    boolean expect_chunk_crlf;
    boolean json_metadata;
    boolean json_llist_meta;   // JSON writer's state: a leaf-list entry carries metadata
    boolean outready_control;  // the session enters the output-ready queue as a control entry
    boolean ipv6;
    boolean callhome;
    boolean output_error;                 // a write failed: checked writers skip output; never cleared
    boolean checksum;                     // checksum mode: every byte written is summed
    uint32_t last_ch;                     // last character written
    const val_value_t *json_llist_first;  // JSON writer's state, NULL otherwise
    qmx_display_mode_t out_encoding;
    // Created for the first incoming document and reset for each further one; whoever
    // opened it frees it with xml_free_reader and clears the slot.
    xmlTextReaderPtr reader;
    FILE *fp;    // output of internal sessions and of the file override; closed with the block
    int32_t fd;  // socket or file descriptor, -1 when none (0 is a valid descriptor)
    ses_read_fn_t rdfn;
    ses_write_fn_t wrfn;
    ses_send_hook_t send_hook;
    uint32_t insubstate;  // input framing
    uint32_t instate;
    uint32_t buffcnt;         // buffers taken for this session and not yet freed
    uint32_t freecnt;         // buffers cached in freeQ
    dlq_hdr_t msgQ;           // ses_msg_t, input messages
    dlq_hdr_t freeQ;          // ses_msg_buff_t, cached
    dlq_hdr_t outQ;           // ses_msg_buff_t, finished and waiting to be sent
    ses_msg_buff_t *outbuff;  // the buffer the writers fill
    ses_ready_t inready;
    ses_ready_t outready;
    uint32_t in_bytes;
    uint32_t out_bytes;
    uint32_t column;       // characters written since the last line break
    void *mgrcb;           // the manager's block; must be gone before the block is freed
    yangapi_rcb_t *rcb;    // owned
    xmlChar *entry_point;  // owned
    char chunk_digits[SES_CHUNK_DIGITS];
    char *readbuff;  // owned, SES_READBUFF_SIZE bytes and 2 more
    uint32_t readbuff_len;
    int8_t indent;      // indent step, 0 to 9
    int8_t msg_indent;  // -1 to 9; -1 means no indent
    uint32_t linesize;
    qmx_withdefaults_t withdef;
    uint32_t cache_timeout;  // virtual-value cache time-out in seconds; 0 fetches every time
    boolean http_header_phase;
    boolean content_length;
    boolean chunked_transfer;
    int32_t http_remaining;  // Content-Length or chunk bytes still to read
    boolean trace_id;
    boolean json_no_modnames;
    dlq_hdr_t breadcrumbQ;  // ses_breadcrumb_t
    boolean wildcard;
    boolean file_override;  // fp was opened by ses_set_file_override and is closed by its clear
    cfg_template_t *cfg;    // owned
    uint32_t checksum_sum;
    uint32_t checksum_count;
    boolean binary_dump;
    uint64_t chunk_size;  // output buffers are finished at this length (less 8 when framed)
    boolean in_direct_write;
    ses_ext_t *ext;  // not owned
};

// A block with the creation defaults (protocol 1, framing idle, empty queues, a read
// buffer, the library's chunk size and JSON-metadata setting); NULL when out of memory
// (nothing is left allocated).
ses_scb_t *ses_new_scb(void);
// A block for internal output to a buffer or a FILE: type internal, session id 0, state idle.
ses_scb_t *ses_new_internal_scb(void);
// Frees the block and all it owns: state 7 first, so every buffer is really freed; closes
// its descriptor and FILE, takes it off both ready queues, frees its messages, buffers,
// read buffer, request block and datastore template. NULL is ignored.
void ses_free_scb(ses_scb_t *scb);

// Name of a state; "--" (internal error) for an unknown one.
const xmlChar *ses_state_name(ses_state_t state);
// "netconf-ssh" ... for a transport; "none" (internal error for an unknown one).
const xmlChar *ses_get_transport_name(ses_transport_t transport);
// The YANG identity name of a transport ("ssh", "tls", "tcp" ...); NULL when it has none.
const xmlChar *ses_get_transport_yang_name(ses_transport_t transport);
// "ssh" 1, "tls" 5, "tcp" 6, "voz-ovu" 7, "coap" 12, anything else 0.
ses_transport_t ses_get_transport_enum(const xmlChar *name);

// Output mode, protocol, transport and flags.
ses_mode_t ses_get_mode(const ses_scb_t *scb);
void ses_set_mode(ses_scb_t *scb, ses_mode_t mode);
ses_protocol_t ses_get_protocol(const ses_scb_t *scb);
ses_transport_t ses_get_transport(const ses_scb_t *scb);
qmx_msg_encoding_t ses_get_msg_encoding(const ses_scb_t *scb);
qmx_withdefaults_t ses_withdef(const ses_scb_t *scb);
const xmlChar *ses_get_entry_point(const ses_scb_t *scb);
// Replaces the stored copy: 233 for a missing argument, 3 when the copy fails.
status_t ses_set_entry_point(ses_scb_t *scb, const xmlChar *text);
void ses_set_omit_xmlns(ses_scb_t *scb, boolean omit);
boolean ses_omit_xmlns(const ses_scb_t *scb);
void ses_set_out_encoding(ses_scb_t *scb, qmx_display_mode_t enc);
qmx_display_mode_t ses_get_out_encoding(const ses_scb_t *scb);
// External XML parsing: strict treats attributes as text; keep_xmlns keeps xmlns as metadata.
void ses_set_extern_xml_mode(ses_scb_t *scb, boolean strict);
void ses_set_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns);
void ses_clear_extern_xml_mode(ses_scb_t *scb, boolean strict);
void ses_clear_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns);
// Types 2 (internal) and 7 (system).
boolean ses_is_system_session(const ses_scb_t *scb);
boolean ses_is_control_session(const ses_scb_t *scb);
void ses_set_dbapi_session(ses_scb_t *scb);
boolean ses_is_dbapi_session(const ses_scb_t *scb);
void ses_set_dbapi_system_session(ses_scb_t *scb);
boolean ses_is_dbapi_system_session(const ses_scb_t *scb);
void ses_clear_dbapi_system_session(ses_scb_t *scb);
// A subscription is active, or input is a server-sent-event stream.
boolean ses_notifications_active(const ses_scb_t *scb);
// True when a write failed, and for a NULL session.
boolean ses_io_failed(const ses_scb_t *scb);
// True for a NULL session or failed output. A direct-send session with a descriptor and no
// write function is probed with a zero-length send: a dead socket sets the output-error
// flag and reason 3.
boolean ses_check_output(ses_scb_t *scb);
// The stored texts, or "system" and "127.0.0.1".
const xmlChar *ses_get_username(const ses_scb_t *scb);
const xmlChar *ses_get_peeraddr(const ses_scb_t *scb);
// Length and data of the current output buffer; 0 and NULL without one.
uint64_t ses_get_outbuff_len(const ses_scb_t *scb);
const xmlChar *ses_get_outbuff_data(const ses_scb_t *scb);
// 233 for a NULL session or a zero first value, 7 without extension record, else stored.
status_t ses_set_ext_values(ses_scb_t *scb, uint32_t val1, uint32_t val2);
// The library-wide counters.
ses_total_stats_t *ses_get_total_stats(void);
// 233 without session; 325 (with a warning) when the object is already on the breadcrumb
// queue, a when-stmt loop; else it is appended (3 when memory runs out).
status_t ses_add_breadcrumb(ses_scb_t *scb, const obj_template_t *obj);
void ses_clean_breadcrumbQ(ses_scb_t *scb);
// Frees the XML reader and clears the slot.
void ses_free_reader(ses_scb_t *scb);

// Indent step (0..9) and message indent (-1..9), clamped when set; NULL is ignored.
void ses_set_indent(ses_scb_t *scb, int32_t n);
void ses_set_msg_indent(ses_scb_t *scb, int32_t n);
int8_t ses_get_indent(const ses_scb_t *scb);
int8_t ses_get_msg_indent(const ses_scb_t *scb);
void ses_start_msg_mode(ses_scb_t *scb);
void ses_stop_msg_mode(ses_scb_t *scb);
// n plus (minus, not below 0) the active step; a negative n or step leaves n as it is.
int32_t ses_add_indent(const ses_scb_t *scb, int32_t n);
int32_t ses_dec_indent(const ses_scb_t *scb, int32_t n);
int32_t ses_adjust_indent(boolean increase, int32_t current, int32_t amount);
// Line size minus column, 0 once the column has reached it.
uint32_t ses_line_left(const ses_scb_t *scb);

// The one place where bytes leave. Under a file override to the override file; with a
// descriptor or for type 4 into the current output buffer (finished and replaced when
// full; with SSE output a line break is followed by "data: "); else to the session's FILE
// or standard output. A failed write, or no buffer to be had, sets the output-error flag:
// a message must not leave with a hole in it.
void ses_write_char(ses_scb_t *scb, uint32_t ch, boolean binary);
// The checked writers: they skip output, character by character, once a write failed.
void ses_put_char(ses_scb_t *scb, uint32_t ch);
void ses_put_str(ses_scb_t *scb, const xmlChar *str);
// Element content: "<", ">" and "&" as entities, a carriage return as "&#13;", everything
// else (a newline too, in every mode) as it is, so that the text reads back unchanged. The
// indent of ses_put_escaped_content is not used: indentation goes only between elements.
void ses_put_escaped_str(ses_scb_t *scb, const xmlChar *str);
void ses_put_escaped_content(ses_scb_t *scb, const xmlChar *str, int32_t indent);
void ses_put_escaped_char(ses_scb_t *scb, uint32_t ch);
void ses_put_escaped_attrval(ses_scb_t *scb, const xmlChar *str, int32_t indent);
void ses_put_char_ref(ses_scb_t *scb, uint32_t ch);
// A newline and min(n, 255) spaces; nothing for n below 0.
void ses_put_indent(ses_scb_t *scb, int32_t n);
void ses_put_str_indented(ses_scb_t *scb, const xmlChar *str, int32_t indent);
// Short escapes for backspace, tab, newline, form feed, carriage return, quote and
// backslash; other bytes below 0x20 as \u00XX.
void ses_put_json_str(ses_scb_t *scb, const xmlChar *str, int32_t indent);

void ses_put_bin_char(ses_scb_t *scb, uint32_t ch);
void ses_put_bin_str(ses_scb_t *scb, const xmlChar *bytes, uint32_t count);
// Copies a text file character by character; the errno status when it cannot be opened.
status_t ses_put_file(ses_scb_t *scb, const char *path);
status_t ses_put_extern(ses_scb_t *scb, const char *path);
// Copies a file byte by byte as binary output.
status_t ses_put_extern_bin(ses_scb_t *scb, const char *path);

// Checksum mode: the 32-bit sum (wrapping) and count of the bytes written while it is on.
void ses_start_checksum(ses_scb_t *scb);
uint32_t ses_finish_checksum(ses_scb_t *scb, uint32_t *count);

// 233 without session, 274 once shut down; a send-hook failure is returned; XML output
// starts with the prolog (not under a file override), SSE output with "data: ".
status_t ses_start_msg(ses_scb_t *scb);
// Ends the message: the end marker or last-chunk flag of its protocol, a closing newline
// for a FILE, the buffered output finished (ses_msg_finish_outmsg) and the send hook.
void ses_finish_msg(ses_scb_t *scb);
// Sends the current buffer now and switches HTTP chunked output on for what follows:
// 233 without session, 7 when chunked output is already on, 274 without descriptor or
// current buffer.
status_t ses_flush_outbuff(ses_scb_t *scb);
// Output is a server-sent-event stream from now on.
void ses_set_SSE_encoding(ses_scb_t *scb);

// 233 without session, 258 for protocol 0, else stores it. NETCONF 1.1 chunked framing
// goes on for TControl, and for protocol 2 on every transport but netconf-http (the input
// side reads chunks for protocol 2 whatever the transport); an empty current buffer then
// gets its 10 header bytes reserved.
status_t ses_set_protocol(ses_scb_t *scb, ses_protocol_t protocol);
// Sets the control-session flag and protocol 5; 233 without session.
status_t ses_set_control_session(ses_scb_t *scb);
// Adds a protocol (1 to 6) to those the session asks its peer for; others are an internal error.
void ses_set_protocols_requested(ses_scb_t *scb, ses_protocol_t protocol);
boolean ses_protocol_requested(const ses_scb_t *scb, ses_protocol_t protocol);
// Sends the session's output to a file opened here ("wb" when binary, else "w"): 233 for a
// missing argument, 257 when an output file is already set, 100 when it cannot be opened.
status_t ses_set_file_override(ses_scb_t *scb, const char *path, boolean binary);
// Closes and forgets a file set by ses_set_file_override; nothing otherwise.
void ses_clear_file_override(ses_scb_t *scb);
