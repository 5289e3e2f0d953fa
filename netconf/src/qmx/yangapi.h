#pragma once
// The RESTCONF and YANG-API request control block: what a request's URI, query parameters
// and Accept header said once they were read. A session owns at most one and frees it with
// itself. This is the least part of it: the record, its query parameters and Accept
// entries, and its making and freeing.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"

// HTTP methods, with fixed numbers.
enum yangapi_method_t : uint32_t {
    YANGAPI_METHOD_NONE = 0,
    YANGAPI_METHOD_OPTIONS = 1,
    YANGAPI_METHOD_HEAD = 2,
    YANGAPI_METHOD_GET = 3,
    YANGAPI_METHOD_POST = 4,
    YANGAPI_METHOD_PUT = 5,
    YANGAPI_METHOD_PATCH = 6,
    YANGAPI_METHOD_DELETE = 7,
};

// One query parameter.
struct yangapi_param_t {
    dlq_hdr_t qhdr;
    xmlChar *name;   // owned
    xmlChar *value;  // owned, may be NULL
};

// One entry of an Accept header.
struct yangapi_accept_t {
    dlq_hdr_t qhdr;
    xmlChar *type;     // owned, may be NULL
    xmlChar *subtype;  // owned
    xmlChar *parm1;    // owned, may be NULL
    xmlChar *parm2;    // owned, may be NULL
};

struct yangapi_rcb_t {
    dlq_hdr_t paramQ;    // yangapi_param_t
    dlq_hdr_t acceptQ;   // yangapi_accept_t
    dlq_hdr_t accept2Q;  // yangapi_accept_t
    yangapi_method_t method;
};

// A zero-filled block with empty queues; NULL when out of memory.
yangapi_rcb_t *yangapi_new_rcb(void);
// Frees the block with every parameter and Accept entry it holds; NULL is ignored.
void yangapi_free_rcb(yangapi_rcb_t *rcb);
// Frees the texts and the record; NULL is ignored.
void yangapi_free_param(yangapi_param_t *param);
void yangapi_free_accept(yangapi_accept_t *accept);
