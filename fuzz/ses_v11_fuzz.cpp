// Fuzz target: NETCONF 1.1 input framing (RFC 6242 chunks): headers, sizes and end markers cut
// anywhere by the reads.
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
    tesk_fuzz::check_framing(QMX_PROTO_NETCONF11, in, tesk_fuzz::ref_v11(in.stream), [](ses_scb_t *) {});
    return 0;
}
