#pragma once
// The result of one command-line completion: the candidates in the order they were found, each
// with the bounds of the word it completes, the text to insert at the cursor and the text to put
// after it once taken. The caller owns the list and frees it with completion_list_free.

#include <cstdint>

// One candidate. Only the suffix is owned; the other texts are constants or the run's line.
struct completion_t {
    const char *line;  // the text the offsets count in; read it only during the call
    int32_t word_start;
    int32_t word_end;  // the cursor
    char *suffix;      // owned: the candidate beyond what is typed
    const char *type_suffix;
    const char *cont_suffix;  // "", " " or "="
};

struct completion_list_t {
    uint32_t capacity;
    uint32_t count;
    completion_t *entries;
    char *error_text;  // owned
};

// An empty list; null when memory runs out.
completion_list_t *completion_list_new(void);
// Appends a candidate with a copy of the suffix (a null suffix stays null): 0, or 1 without a
// list or memory, in which case the list keeps what it held. The array holds 8 entries first
// and doubles when full.
int completion_list_add(completion_list_t *list, const char *line, int32_t word_start, int32_t word_end,
                        const char *suffix, const char *type_suffix, const char *cont_suffix);
// Replaces the error text with a copy of message (none: cleared; a failed copy leaves none).
void completion_list_set_error(completion_list_t *list, const char *message);
// Null is ignored.
void completion_list_free(completion_list_t *list);
