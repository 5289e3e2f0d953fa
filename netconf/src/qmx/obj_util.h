#pragma once
// Small pieces every object source shares: the kind range check, walking and freeing
// queues of XPath control blocks, and the log-level gates of the object layer's debug lines.

#include <cstring>
#include <string_view>

#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "procdefs.h"

// Kinds 1 to 15 have a kind record; 0 and anything above 15 are internal errors.
inline boolean obj_kind_ok(const obj_template_t *obj) {
    return obj->kind >= OBJ_KIND_ANYXML && obj->kind <= OBJ_KIND_MAX;
}

// Choices and cases are schema-only nodes: data paths and data walks pass through them.
inline boolean obj_is_choice_or_case(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_CHOICE || obj->kind == OBJ_KIND_CASE;
}

// Where a run that builds an object's text stands. The builders run twice: once
// without a buffer to measure, then into a buffer of the measured length. size is the
// buffer's length for writers that check it, 0 where the measuring run sized it.
struct obj_text_out {
    xmlChar *buff;
    uint32_t size;
    uint32_t len;

    // Appends a piece; a NUL follows it whenever a buffer is given.
    void put(std::string_view piece) {
        if (buff) {
            if (!piece.empty()) {
                std::memcpy(buff + len, piece.data(), piece.size());
            }
            buff[len + piece.size()] = 0;
        }
        len += static_cast<uint32_t>(piece.size());
    }
    void put(const xmlChar *text) { put(std::string_view(to_char(text))); }
};

// XPath control blocks queue through their leading header (not named qhdr).
xpath_pcb_t *obj_first_pcb(const dlq_hdr_t *que);
xpath_pcb_t *obj_next_pcb(const xpath_pcb_t *pcb);
// Dequeues and frees every control block of the queue.
void obj_clean_pcbQ(dlq_hdr_t *que);

// Whether a line at the level would be written anywhere.
inline boolean obj_log_on(log_debug_t level) {
    return log_get_debug_level() >= level;
}
