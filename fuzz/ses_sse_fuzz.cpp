// Fuzz target: server-sent-event framing of a notification stream: chunked coding cut
// anywhere by the reads, event lines across chunks, fields, comments and line ends.
//
// Input as fuzz/ses_fuzz.h reads it. Flags: bit 0 set, the stream is in chunked coding; clear, it runs to the
// close.

#include <cstddef>
#include <cstdint>
#include <string>

#include "log.h"
#include "ses_fuzz.h"

namespace {

boolean chunked(const tesk_fuzz::SesInput &in) {
    return (in.flags & 1) ? TRUE : FALSE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_DEBUG_NONE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const tesk_fuzz::SesInput in = tesk_fuzz::ses_input_of(data, size);
    tesk_fuzz::check_framing(QMX_PROTO_RESTCONF, in, tesk_fuzz::ref_sse(in.stream, chunked(in)),
                             [&](ses_scb_t *scb) {
                                 scb->sse_input = TRUE;
                                 scb->chunked_transfer = chunked(in);
                             });
    return 0;
}
