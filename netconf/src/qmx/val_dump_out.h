#pragma once
// The output channels of the value-tree printer: text, errors, line starts and numbers go to
// standard output, the log at a message level, the alternate log or the audit log by dump
// mode, or to the print callbacks of a caller's output record.

#include <cstdint>

#include "log.h"
#include "procdefs.h"
#include "qmx_types.h"
#include "val_dump.h"

union qmx_num_t;

namespace val_dump_out {

struct out_t {
    uint32_t mode;
    log_debug_t level;
    const val_dump_output_t *rec;
    // A streamed print's text: the record's print pieces go straight into it (null: none).
    const val_dump_text_t *text;
};

// False (an internal error) for a dump mode that has no channel and no output record.
bool valid(const out_t &o);
void put(const out_t &o, const char *text);
// text[0, len), which holds no NUL.
void put(const out_t &o, const char *text, size_t len);
void putf(const out_t &o, const char *fmt, ...) QMX_PRINTF(2, 3);
void put_char(const out_t &o, char ch);
void error(const out_t &o, const char *text);
// A new line and indent blanks; nothing for a negative indent.
void line(const out_t &o, int32_t indent);
void number(const out_t &o, qmx_btype_t btyp, const qmx_num_t *num);
// The content of an extern or intern value, by dump mode (the log at level write).
void raw_text(const out_t &o, const char *text);
// "," to the syslog and vendor channel only: it separates siblings there.
void syslog_separator(const out_t &o);

}  // namespace val_dump_out
