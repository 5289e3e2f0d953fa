#pragma once
// A line of text in a queue: the start-up commands of a saved session, a test's lines. Kept
// below the saved sessions, which own such queues and free them with the profile.

#include "dlq.h"
#include "procdefs.h"

struct rawline_t {
    dlq_hdr_t qhdr;
    xmlChar *line;  // owned
};
// A record holding a copy of the text without its outer white space; null when memory runs
// out or the text is missing.
rawline_t *new_rawline(const xmlChar *line);
void free_rawline(rawline_t *rawline);
// Frees every record of the queue; the queue is empty after.
void free_rawlineQ(dlq_hdr_t *que);
