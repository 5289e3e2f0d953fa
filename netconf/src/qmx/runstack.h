#pragma once
// The engine's run stack: one context per server context, holding the variable queues the
// command language reads and writes, the stack of script levels (one per nested run, each with
// its file, line buffer, parameters, locals and open blocks), the conditional state of if and
// while blocks, and the lines a loop records while it collects and replays afterwards. The
// library keeps a default context alive between start-up and clean-up for callers that name
// none. Everything here runs under the API lock of the engine that owns the context.

#include <cstdint>
#include <cstdio>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;
struct xpath_pcb_t;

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

enum runstack_condtype_t : uint32_t {
    RUNSTACK_COND_IF = 1,
    RUNSTACK_COND_LOOP = 2,
};

enum runstack_ifstate_t : uint32_t {
    RUNSTACK_IF_IF = 1,
    RUNSTACK_IF_ELIF = 2,
    RUNSTACK_IF_ELSE = 3,
};

enum runstack_loopstate_t : uint32_t {
    RUNSTACK_LOOP_COLLECTING = 1,
    RUNSTACK_LOOP_LOOPING = 2,
};

inline constexpr uint32_t RUNSTACK_MAX_LEVEL = 512;
inline constexpr uint32_t RUNSTACK_BUFFLEN = 65535;
// A loop read the end of its loop: no line, and no text of its own; the reader asks again.
inline constexpr status_t RUNSTACK_LOOP_FINISHED = static_cast<status_t>(2003);

// One recorded loop line.
struct runstack_line_t {
    dlq_hdr_t qhdr;
    xmlChar *line;  // owned
};

struct runstack_ifcb_t {
    runstack_ifstate_t ifstate;
    boolean parent_cond;  // the conditional state when the block opened
    boolean start_cond;   // the if's own condition
    boolean cur_cond;     // the current branch's condition
    boolean if_used;      // some branch was taken
};

struct runstack_condcb_t;

struct runstack_loopcb_t {
    uint32_t max_loops;  // 0: no limit
    uint32_t loop_count;
    runstack_loopstate_t loop_state;
    boolean start_cond;
    xpath_pcb_t *xpathpcb;         // owned
    val_value_t *docroot;          // owned
    runstack_condcb_t *collector;  // the level's outermost loop when nested, whose queue holds the lines
    runstack_line_t *first_line;   // into the collector's queue or the own one
    runstack_line_t *cur_line;
    runstack_line_t *last_line;
    boolean empty_block;
    dlq_hdr_t lineQ;  // runstack_line_t, owned
};

// One open block.
struct runstack_condcb_t {
    dlq_hdr_t qhdr;
    runstack_condtype_t cond_type;
    runstack_ifcb_t ifcb;      // RUNSTACK_COND_IF
    runstack_loopcb_t loopcb;  // RUNSTACK_COND_LOOP
};

// One script level.
struct runstack_entry_t {
    dlq_hdr_t qhdr;
    FILE *fp;         // owned: closed when the level goes
    xmlChar *source;  // owned: the script's name, also $0
    xmlChar *buff;    // owned: RUNSTACK_BUFFLEN bytes
    uint32_t bufflen;
    uint32_t linenum;
    dlq_hdr_t parmQ;    // qmx_var_t: $0 to $9
    dlq_hdr_t varQ;     // qmx_var_t: the level's locals
    dlq_hdr_t condcbQ;  // runstack_condcb_t: the level's open blocks
};

struct runstack_context_t {
    boolean cond_state;    // true while commands run
    boolean cancel;        // asked by runstack_cancel, honoured when the next line is read
    boolean base64_input;  // binary and union parameter text is taken as base64
    boolean reading;       // a caller runs the pushed lines now (a nested run only pushes)
    uint32_t level;
    uint32_t max_level;
    runstack_src_t source;
    dlq_hdr_t levelQ;     // runstack_entry_t; the last is the current level
    dlq_hdr_t globalQ;    // qmx_var_t: configuration, system and global variables
    dlq_hdr_t localQ;     // qmx_var_t: local variables while no script runs
    dlq_hdr_t condcbQ;    // runstack_condcb_t: open blocks while no script runs
    dlq_hdr_t *sessionQ;  // the current session's variables, not owned; NULL when none
    dlq_hdr_t *groupQ;    // a group's variables, not owned; never set in this program
    // Every live context is listed, so that a queue's owner can withdraw it from all of them.
    runstack_context_t *next_live;
    boolean live;
};

// A new context (NULL when memory runs out); free it with runstack_free_context.
runstack_context_t *runstack_new_context(void);
void runstack_init_context(runstack_context_t *rcxt);
// Pops every level, frees every variable and block the context owns and leaves it as
// runstack_init_context made it.
void runstack_clean_context(runstack_context_t *rcxt);
void runstack_free_context(runstack_context_t *rcxt);

// The static default context, set up by library start-up and emptied by its clean-up.
void runstack_init_default_context(void);
void runstack_clean_default_context(void);
boolean runstack_is_initialized(void);
// The default context; NULL outside start-up and clean-up.
runstack_context_t *runstack_get_default_context(void);

// Each function below takes a NULL context as the default one.

// ---- levels
// Pushes a script level that owns fp from then on (closed when the level goes, not on a
// failure here): 233 without a name, 269 when the level would reach the maximum, 3 out of
// memory. $0 is the name.
status_t new_stack_entry(runstack_context_t *rcxt, const xmlChar *name, FILE *fp);
// Pops the current level; the source that follows.
runstack_src_t runstack_pop(runstack_context_t *rcxt);
uint32_t runstack_level(runstack_context_t *rcxt);
// The level; at level 0 a pending cancel is cleared and the source is the user again.
uint32_t runstack_check_level(runstack_context_t *rcxt);
boolean runstack_get_cond_state(runstack_context_t *rcxt);
runstack_src_t runstack_get_source(runstack_context_t *rcxt);
// Asks a running script to stop; nothing happens while no script runs. Each line read after
// it unwinds one level.
void runstack_cancel(runstack_context_t *rcxt);

// ---- lines
// The next command of the current script, in its level's buffer until the next read; NULL with
// *res 244 at the end of the file, 240 on a read error, 106 for a command longer than the
// buffer (each of them pops the level), 2002 for a cancel (one level popped), 4 without a level.
xmlChar *runstack_get_cmd(runstack_context_t *rcxt, status_t *res);
// The next line of the loop that replays; NULL with *res RUNSTACK_LOOP_FINISHED when the loop
// ended, 2002 for a cancel, the condition's status when it could not be evaluated (the loop
// stays), 4 without a loop.
xmlChar *runstack_get_loop_cmd(runstack_context_t *rcxt, status_t *res);
// Records a line read from the user or a script while a loop of the current level collects;
// nothing otherwise. 233 without a line, 3 out of memory.
status_t new_line_entry(runstack_context_t *rcxt, const xmlChar *line);

// ---- blocks
status_t runstack_handle_if(runstack_context_t *rcxt, boolean cond);
// 258 with its message when the innermost block is no if block or its else came already.
status_t runstack_handle_elif(runstack_context_t *rcxt, boolean cond);
status_t runstack_handle_else(runstack_context_t *rcxt);
// 258 without a block; a loop whose condition held starts its replay (source 3).
status_t runstack_handle_end(runstack_context_t *rcxt);
// Opens a loop (0: no limit of iterations). On success the loop owns the condition and the
// document root; on a failure the caller keeps both. The condition is evaluated only while the
// conditional state is true; its failure opens nothing and is returned.
status_t runstack_handle_while(runstack_context_t *rcxt, uint32_t max_loops, xpath_pcb_t *xpathpcb,
                               val_value_t *docroot);
// Whether no later branch of the innermost if block can be taken: a branch was taken, or the
// block sits in a false branch. False when the innermost block is no if block.
boolean runstack_get_if_used(runstack_context_t *rcxt);
// The innermost loop of the current level, or NULL.
runstack_condcb_t *runstack_find_loop(runstack_context_t *rcxt);

// ---- variables
// The variable queue of that number (runstack_queue_t): the locals of the current level (level
// 0's while no script runs); NULL for another number or a queue that is not there.
dlq_hdr_t *runstack_get_que(runstack_context_t *rcxt, uint32_t que_num);
// The parameters $0 to $9 of the current script level: NULL while no script runs.
dlq_hdr_t *runstack_get_parm_que(runstack_context_t *rcxt);
void runstack_set_sessionQ(runstack_context_t *rcxt, dlq_hdr_t *sessionQ);
void runstack_set_groupQ(runstack_context_t *rcxt, dlq_hdr_t *groupQ);
// A session or group queue about to be freed: every live context that points at it points at
// none afterwards.
void runstack_forget_que(const dlq_hdr_t *que);
// The global, level-0 and every level's local values become generic, before a session's
// modules go away.
void runstack_cvt_vars_generic(runstack_context_t *rcxt);
