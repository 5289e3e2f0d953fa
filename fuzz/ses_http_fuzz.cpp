// Fuzz target: HTTP/1.1 response framing: heads cut anywhere by the reads, Content-Length,
// chunked coding with extensions and trailers, bodies without length up to the close, and
// event streams behind their head.
//
// Input as fuzz/ses_fuzz.h reads it. Flags: unused.

#include <cstddef>
#include <cstdint>
#include <string>

#include "log.h"
#include "ses_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_DEBUG_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const tesk_fuzz::SesInput in = tesk_fuzz::ses_input_of(data, size);
    tesk_fuzz::check_framing(QMX_PROTO_RESTCONF, in, tesk_fuzz::ref_http(in.stream), [](ses_scb_t *) {});
    return 0;
}
