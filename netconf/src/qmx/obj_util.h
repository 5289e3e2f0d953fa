#pragma once
// Small pieces every object source shares: the kind range check, walking and freeing
// queues of XPath control blocks, and the log-level gates of the object layer's debug lines.

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "procdefs.h"

// Kinds 1 to 15 have a kind record; 0 and anything above 15 are internal errors.
inline boolean obj_kind_ok(const obj_template_t *obj) {
    return obj->kind >= OBJ_KIND_ANYXML && obj->kind <= OBJ_KIND_MAX;
}

// XPath control blocks queue through their leading header (not named qhdr).
xpath_pcb_t *obj_first_pcb(const dlq_hdr_t *que);
xpath_pcb_t *obj_next_pcb(const xpath_pcb_t *pcb);
// Dequeues and frees every control block of the queue.
void obj_clean_pcbQ(dlq_hdr_t *que);

// Whether a line at the level would be written anywhere.
inline boolean obj_log_on(log_debug_t level) {
    return log_get_debug_level() >= level;
}
