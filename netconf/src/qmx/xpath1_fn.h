#pragma once
// The XPath function library: the XPath 1.0 core functions, the YANG functions and the
// library's own module-loaded and feature-enabled, in one table ending with a row of zeros.
// String functions count characters of the UTF-8 text, not bytes.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"
#include "xpath.h"
#include "xpath1_res.h"

// Callback: the block, the queue of argument results (owned by the parser) and the status
// out; a new result from the block's pool, or NULL.
using xpath_fn_t = xpath_result_t *(*)(xpath_pcb_t *pcb, dlq_hdr_t *parmQ, status_t *res);

struct xpath_fncb_t {
    const xmlChar *name;
    xpath_restype_t restype;
    int32_t parmcnt;  // -1: any number, checked by the callback
    xpath_fn_t fn;
};

const xpath_fncb_t *xpath1_get_functions(void);
// The function table a block's expressions call: its own when one was set, else the standard one.
const xpath_fncb_t *xpath_functions_of(const xpath_pcb_t *pcb);
