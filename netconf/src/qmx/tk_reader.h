#pragma once
// Whole lines of a file or of a get-buffer callback for the tokenizer. A line is never cut
// by where one read ends: the buffer grows to the longest line of the input, and text a
// caller is still collecting (a quoted string over several lines) stays in one piece.

#include <cstddef>
#include <cstdio>

#include "procdefs.h"
#include "status.h"
#include "tk.h"

struct tk_reader_t {
    FILE *fp;               // not owned
    tk_getbuff_fn_t getcb;  // used when there is no file
    void *cookie;
    xmlChar *buf;      // owned; holds read-ahead input after the current line
    size_t cap;        // bytes of buf; one always stays free for the NUL after the data
    size_t fill;       // bytes of input in buf
    size_t line_end;   // end of the current line: its NUL stands there
    size_t size_hint;  // bytes left in the input when known, else 0
    xmlChar saved;     // the input byte under that NUL
    bool eof;
};

// Starts reading from the file, or from the callback when there is no file.
void tk_reader_init(tk_reader_t *rd, FILE *fp, tk_getbuff_fn_t getcb, void *cookie);
// Makes the next whole lines current: all complete lines the buffer holds (at least one),
// NUL-terminated in place with their line feeds kept; *line and *len give them. When keep
// points at a non-null pointer into the buffer, the text from there on stays in front of
// the new lines, and the pointer follows it if the buffer moves.
// ERR_EOF_REACHED at the end of input; a read failure or the callback's status otherwise.
status_t tk_reader_next(tk_reader_t *rd, xmlChar **line, size_t *len, xmlChar **keep);
// Frees the buffer.
void tk_reader_free(tk_reader_t *rd);
