// Fuzz target: HTTP/1.1 response framing: heads cut anywhere by the reads, Content-Length,
// chunked coding with extensions and trailers, bodies without length up to the close, and
// event streams behind their head.
//
// Input as fuzz/ses_fuzz.h reads it. Flags: modulo 3, the final response that was asked for
// an event stream (0 none).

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
    const uint32_t stream_response = in.flags % 3;
    tesk_fuzz::check_framing(
        QMX_PROTO_RESTCONF, in, tesk_fuzz::ref_http(in.stream, stream_response),
        [stream_response](ses_scb_t *scb) { scb->http_stream_request = stream_response; });
    return 0;
}
