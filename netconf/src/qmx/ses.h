#pragma once
// Session control block: one per protocol session, internal file or buffer writer, or
// external XML file being parsed. This is the part that the value layer reads (the cache
// time-out of virtual values) with the block's identity, state and output settings; the
// reader, the output buffers and the writers join it as those layers arrive.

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
    boolean noxmlns;       // no namespace declarations are written
    boolean output_error;  // a write failed: checked writers skip output
    qmx_display_mode_t out_encoding;
    FILE *fp;           // output of internal sessions; closed with the block
    int32_t fd;         // socket or file descriptor, 0 when none
    void *mgrcb;        // the manager's block; must be gone before the block is freed
    int8_t indent;      // indent step, 0 to 9
    int8_t msg_indent;  // -1 to 9; -1 means no indent
    uint32_t linesize;
    qmx_withdefaults_t withdef;
    uint32_t cache_timeout;  // virtual-value cache time-out in seconds; 0 fetches every time
    // Created for the first incoming document and reset for each further one; whoever
    // opened it frees it with xml_free_reader and clears the slot.
    xmlTextReaderPtr reader;
};

// A block with the creation defaults; NULL when out of memory (nothing is left allocated).
ses_scb_t *ses_new_scb(void);
// A block for internal output to a buffer or a FILE: type internal, session id 0, state idle.
ses_scb_t *ses_new_internal_scb(void);
// Frees the block and what it owns, closing its descriptor and FILE; NULL is ignored.
void ses_free_scb(ses_scb_t *scb);

// Name of a state; "--" (internal error) for an unknown one.
const xmlChar *ses_state_name(ses_state_t state);
