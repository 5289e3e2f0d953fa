#include "ses_msg.h"

namespace {
boolean ready = false;
dlq_hdr_t inreadyQ;
dlq_hdr_t outreadyQ;
}  // namespace

void ses_msg_init(void) {
    dlq_createSQue(&inreadyQ);
    dlq_createSQue(&outreadyQ);
    ready = true;
}

void ses_msg_cleanup(void) {
    // The queues link session records the sessions own; only the links are dropped.
    dlq_createSQue(&inreadyQ);
    dlq_createSQue(&outreadyQ);
    ready = false;
}

boolean ses_msg_is_initialized(void) {
    return ready;
}

dlq_hdr_t *ses_msg_get_inreadyQ(void) {
    return &inreadyQ;
}

dlq_hdr_t *ses_msg_get_outreadyQ(void) {
    return &outreadyQ;
}
