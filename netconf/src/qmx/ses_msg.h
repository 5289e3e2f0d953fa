#pragma once
// Global pool of message buffers and the queues of sessions ready to read or write.
// Sessions still allocate their own buffers; start-up and clean-up keep the pool's state.

#include "dlq.h"
#include "procdefs.h"

void ses_msg_init(void);
void ses_msg_cleanup(void);
boolean ses_msg_is_initialized(void);
// Sessions with input waiting and sessions with output waiting (empty until sessions use them).
dlq_hdr_t *ses_msg_get_inreadyQ(void);
dlq_hdr_t *ses_msg_get_outreadyQ(void);
