/*
 * Carries each piece of a printed value tree to its destination, chosen anew per call from the
 * mode, level and callbacks in out_t; nothing is kept between calls. Formatted text and single
 * characters are reduced to put, which prefers the text callback, then the record's print, then
 * the mode's log function. Errors and line starts have their own record callbacks before falling
 * back on the mode. Numbers and raw text go by mode even when a record is present.
 */
#include "val_dump_out.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qmx_mem.h"
#include "qmx_num.h"
#include "status.h"
#include "val_dump.h"

namespace val_dump_out {

bool valid(const out_t &o) {
    // A record makes any mode acceptable here, though number and raw_text still need one of the
    // four modes. The range test relies on those modes being consecutive.
    if (o.rec || (o.mode >= VAL_DUMP_STDOUT && o.mode <= VAL_DUMP_AUDIT_LOG)) {
        return true;
    }
    QMX_INTERNAL_ERROR();
    return false;
}

// Text to the output of the dump mode: the log takes it at the dump's level, or with
// at_level false appended as it stands. False for a mode without an output.
bool write_to_mode(const out_t &o, const char *text, bool at_level) {
    switch (o.mode) {
        case VAL_DUMP_STDOUT:
            // The text is an argument of "%s" throughout, so a percent sign inside a value is
            // printed and not read as a conversion.
            log_stdout("%s", text);
            return true;
        case VAL_DUMP_LOG:
            if (at_level) {
                log_at_level_append(o.level, "%s", text);
            } else {
                log_write_append("%s", text);
            }
            return true;
        case VAL_DUMP_ALT_LOG:
            log_alt_write("%s", text);
            return true;
        case VAL_DUMP_AUDIT_LOG:
            log_audit_write("%s", text);
            return true;
        default:
            return false;
    }
}

void put(const out_t &o, const char *text) {
    if (o.text && o.text->append) {
        o.text->append(o.text->cookie, text, std::strlen(text));
        return;
    }
    if (o.rec && o.rec->print) {
        o.rec->print(o.level, "%s", text);
        return;
    }
    write_to_mode(o, text, true);
}

void put(const out_t &o, const char *text, size_t len) {
    if (o.text && o.text->append) {
        o.text->append(o.text->cookie, text, len);
        return;
    }
    // The record's print takes a NUL-terminated text.
    char small[256];
    // A text of 255 bytes still fits the stack buffer with its NUL; one of 256 gets 257 bytes from
    // the heap.
    char *copy = len < sizeof small ? small : static_cast<char *>(qmx_mem_alloc(len + 1));
    if (!copy) {
        return;
    }
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    put(o, copy);
    if (copy != small) {
        qmx_mem_free(copy);
    }
}

// Short texts are formatted on the stack; a longer one (a long file name) gets a buffer of
// its size.
void putf(const out_t &o, const char *fmt, ...) {
    char small[256];
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs this copy,
    // taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    // The result counts the characters without the NUL, so 256 already means a truncated text. A
    // negative result, a formatting error, writes nothing.
    if (n >= 0 && static_cast<size_t>(n) >= sizeof small) {
        auto *big = static_cast<char *>(qmx_mem_alloc(static_cast<uint32_t>(n) + 1));
        if (big) {
            std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, again);
            put(o, big);
            qmx_mem_free(big);
        }
    } else if (n >= 0) {
        put(o, small);
    }
    va_end(again);
}

void put_char(const out_t &o, char ch) {
    put(o, &ch, 1);
}

void error(const out_t &o, const char *text) {
    if (o.rec && o.rec->error_print) {
        o.rec->error_print("%s", text);
    } else if (o.mode == VAL_DUMP_STDOUT) {
        log_stdout("%s", text);
    } else {
        log_error("%s", text);
    }
}

void line(const out_t &o, int32_t indent) {
    if (indent < 0) {
        return;
    }
    // The text callback is not asked here: a streamed print gets its line starts through the
    // record's line_start.
    if (o.rec && o.rec->line_start) {
        o.rec->line_start(o.level, indent);
        return;
    }
    switch (o.mode) {
        case VAL_DUMP_STDOUT:
            log_stdout_indent(indent);
            break;
        case VAL_DUMP_LOG:
            log_indent_at_level_append(o.level, indent);
            break;
        case VAL_DUMP_ALT_LOG:
            log_alt_indent(indent);
            break;
        case VAL_DUMP_AUDIT_LOG:
            log_audit_indent(indent);
            break;
        default:
            break;
    }
}

void number(const out_t &o, qmx_btype_t btyp, const qmx_num_t *num) {
    switch (o.mode) {
        case VAL_DUMP_STDOUT:
            val_stdout_num(btyp, num);
            break;
        case VAL_DUMP_LOG:
            // This is the one mode that hands the record's file to the number printer.
            qmx_printf_num_ex(num, btyp, o.level, o.rec ? o.rec->fp : nullptr);
            break;
        case VAL_DUMP_ALT_LOG:
            qmx_alt_printf_num(num, btyp);
            break;
        case VAL_DUMP_AUDIT_LOG:
            qmx_audit_printf_num(num, btyp);
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

void raw_text(const out_t &o, const char *text) {
    if (!write_to_mode(o, text, false)) {
        QMX_INTERNAL_ERROR();
    }
}

void syslog_separator(const out_t &o) {
    log_syslog_at_level_append(o.level, ",");
}

}  // namespace val_dump_out
