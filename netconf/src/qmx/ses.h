#pragma once
// Session control block: one per protocol session, internal file or buffer writer, or
// external XML file being parsed. This is the part that the value layer and the XML writers
// read: identity, state, output settings, and the character writers of internal sessions
// (to a FILE, or standard output). Sockets, pooled buffers and framing join it with the
// manager.

#include <cstdint>
#include <cstdio>

#include <libxml/xmlreader.h>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "status.h"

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

inline constexpr int8_t SES_DEF_INDENT = 2;
inline constexpr uint32_t SES_DEF_LINESIZE = 72;
// Seconds a virtual node's fetched value is reused for the same session.
inline constexpr uint32_t SES_DEF_CACHE_TIMEOUT = 1;
inline constexpr const char *SES_INTERNAL_USER = "superuser";

struct ses_scb_t;

// Called with true when a message starts and false when it is finished.
using ses_send_hook_t = status_t (*)(ses_scb_t *scb, boolean start);

// One schema object being visited by a walk that guards against when-stmt loops.
struct ses_breadcrumb_t {
    dlq_hdr_t qhdr;
    const void *obj;
};

struct ses_scb_t {
    dlq_hdr_t qhdr;
    ses_type_t type;
    uint32_t protocols_requested;  // bit n-1 for protocol n
    qmx_protocol_t protocol;
    ses_state_t state;
    ses_mode_t mode;
    uint32_t sid;          // 0 for internal sessions
    xmlChar *start_time;   // owned, UTC
    xmlChar *username;     // owned
    xmlChar *peeraddr;     // owned
    boolean closed;        // ended, waiting to be deleted
    boolean noxmlns;       // omit-xmlns: no namespace declarations are written
    boolean keep_xmlns;    // external XML keeps xmlns attributes as metadata
    boolean noxml_extern;  // 1 unless an external XML document is being parsed
    boolean strict_extern;
    boolean output_error;  // a write failed: checked writers skip output; never cleared
    boolean msg_mode;      // indent arithmetic uses the message indent
    boolean dbapi;
    boolean dbapi_system;
    uint32_t last_ch;  // last character written
    uint32_t column;   // characters written since the last line break
    ses_send_hook_t send_hook;
    dlq_hdr_t breadcrumbQ;  // ses_breadcrumb_t
    boolean wildcard;       // while a file is loaded, "_***_" makes a wildcard value
    boolean checksum;       // checksum mode: every byte written is summed
    uint32_t checksum_sum;
    uint32_t checksum_count;
    qmx_display_mode_t out_encoding;
    FILE *fp;           // output of internal sessions; closed with the block
    int32_t fd;         // socket or file descriptor, -1 when none
    void *mgrcb;        // the manager's block; must be gone before the block is freed
    int8_t indent;      // indent step, 0 to 9
    int8_t msg_indent;  // -1 to 9; -1 means no indent
    uint32_t linesize;
    qmx_withdefaults_t withdef;
    uint32_t cache_timeout;  // virtual-value cache time-out in seconds; 0 fetches every time
    // Created for the first incoming document and reset for each further one; whoever
    // opened it frees it with xml_free_reader and clears the slot.
    xmlTextReaderPtr reader;
    boolean file_override;  // fp was opened by ses_set_file_override and is closed by its clear
};

// A block with the creation defaults; NULL when out of memory (nothing is left allocated).
ses_scb_t *ses_new_scb(void);
// A block for internal output to a buffer or a FILE: type internal, session id 0, state idle.
ses_scb_t *ses_new_internal_scb(void);
// Frees the block and what it owns, closing its descriptor and FILE; NULL is ignored.
void ses_free_scb(ses_scb_t *scb);

// Name of a state; "--" (internal error) for an unknown one.
const xmlChar *ses_state_name(ses_state_t state);

// Output mode, protocol and flags.
ses_mode_t ses_get_mode(const ses_scb_t *scb);
void ses_set_mode(ses_scb_t *scb, ses_mode_t mode);
qmx_protocol_t ses_get_protocol(const ses_scb_t *scb);
void ses_set_omit_xmlns(ses_scb_t *scb, boolean omit);
boolean ses_omit_xmlns(const ses_scb_t *scb);
// External XML parsing: strict treats attributes as text; keep_xmlns keeps xmlns as metadata.
void ses_set_extern_xml_mode(ses_scb_t *scb, boolean strict);
void ses_set_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns);
void ses_clear_extern_xml_mode(ses_scb_t *scb, boolean strict);
void ses_clear_extern_xml_mode_ex(ses_scb_t *scb, boolean strict, boolean keep_xmlns);
void ses_set_out_encoding(ses_scb_t *scb, qmx_display_mode_t enc);
qmx_display_mode_t ses_get_out_encoding(const ses_scb_t *scb);
// Types 2 (internal) and 7 (system).
boolean ses_is_system_session(const ses_scb_t *scb);
void ses_set_dbapi_system_session(ses_scb_t *scb);
boolean ses_is_dbapi_system_session(const ses_scb_t *scb);
// True when a write failed, and for a NULL session.
boolean ses_io_failed(const ses_scb_t *scb);
void ses_clean_breadcrumbQ(ses_scb_t *scb);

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

// The one place where bytes leave: the session's FILE, else standard output. A failed
// write sets the output-error flag.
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
// starts with the prolog.
status_t ses_start_msg(ses_scb_t *scb);
// Ends the message: internal sessions writing to a FILE get a closing newline.
void ses_finish_msg(ses_scb_t *scb);

// 233 without session, 258 for protocol 0, else stores it. Framing follows the protocol
// once sessions have transports of their own.
status_t ses_set_protocol(ses_scb_t *scb, qmx_protocol_t protocol);
// Adds a protocol (1 to 6) to those the session asks its peer for; others are an internal error.
void ses_set_protocols_requested(ses_scb_t *scb, qmx_protocol_t protocol);
// Sends the session's output to a file opened here ("wb" when binary, else "w"): 233 for a
// missing argument, 257 when an output file is already set, 100 when it cannot be opened.
status_t ses_set_file_override(ses_scb_t *scb, const char *path, boolean binary);
// Closes and forgets a file set by ses_set_file_override; nothing otherwise.
void ses_clear_file_override(ses_scb_t *scb);
