#pragma once
// The engine's run stack: one context per server context, holding the variable queues the
// command language reads and writes, the conditional state and the script level. The library
// keeps a default context alive between start-up and clean-up for callers that name none.
// Script levels and conditional blocks are not kept yet: the level stays 0.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"

// Variable queues by number (runstack_get_que).
enum runstack_queue_t : uint32_t {
    RUNSTACK_QUE_LOCAL = 1,
    RUNSTACK_QUE_SESSION = 2,
    RUNSTACK_QUE_GROUP = 3,
    RUNSTACK_QUE_GLOBAL = 4,
};

// Where the next command line comes from.
enum runstack_src_t : int32_t {
    RUNSTACK_SRC_USER = 1,
    RUNSTACK_SRC_SCRIPT = 2,
    RUNSTACK_SRC_LOOP = 3,
};

inline constexpr uint32_t RUNSTACK_MAX_LEVEL = 512;

struct runstack_context_t {
    boolean cond_state;    // true while commands run
    boolean cancel;        // asked by runstack_cancel, honoured when the next script line is read
    boolean base64_input;  // binary and union parameter text is taken as base64
    uint32_t level;
    uint32_t max_level;
    runstack_src_t source;
    dlq_hdr_t levelQ;     // script levels; empty until scripts run
    dlq_hdr_t globalQ;    // qmx_var_t: configuration, system and global variables
    dlq_hdr_t localQ;     // qmx_var_t: local variables while no script runs
    dlq_hdr_t condcbQ;    // open blocks while no script runs
    dlq_hdr_t *sessionQ;  // the current session's variables, not owned; NULL when none
    dlq_hdr_t *groupQ;    // a group's variables, not owned; never set in this program
    // Every live context is listed, so that a queue's owner can withdraw it from all of them.
    runstack_context_t *next_live;
    boolean live;
};

// A new context (NULL when memory runs out); free it with runstack_free_context.
runstack_context_t *runstack_new_context(void);
void runstack_init_context(runstack_context_t *rcxt);
// Frees every variable the context owns and leaves it as runstack_init_context made it.
void runstack_clean_context(runstack_context_t *rcxt);
void runstack_free_context(runstack_context_t *rcxt);

// The static default context, set up by library start-up and emptied by its clean-up.
void runstack_init_default_context(void);
void runstack_clean_default_context(void);
boolean runstack_is_initialized(void);
// The default context; NULL outside start-up and clean-up.
runstack_context_t *runstack_get_default_context(void);

// Each of these takes a NULL context as the default one.
uint32_t runstack_level(runstack_context_t *rcxt);
boolean runstack_get_cond_state(runstack_context_t *rcxt);
runstack_src_t runstack_get_source(runstack_context_t *rcxt);
// Asks a running script to stop; nothing happens while no script runs.
void runstack_cancel(runstack_context_t *rcxt);
// The variable queue of that number (runstack_queue_t); NULL for another number or a queue
// that is not there.
dlq_hdr_t *runstack_get_que(runstack_context_t *rcxt, uint32_t que_num);
// The parameters $0 to $9 of the current script level: NULL while no script runs.
dlq_hdr_t *runstack_get_parm_que(runstack_context_t *rcxt);
void runstack_set_sessionQ(runstack_context_t *rcxt, dlq_hdr_t *sessionQ);
void runstack_set_groupQ(runstack_context_t *rcxt, dlq_hdr_t *groupQ);
// A session or group queue about to be freed: every live context that points at it points at
// none afterwards.
void runstack_forget_que(const dlq_hdr_t *que);
