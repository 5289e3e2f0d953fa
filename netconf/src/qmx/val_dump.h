#pragma once
// The value-tree printer: a tree as indented text for people and for the client engine's
// saved files (read back by the .conf reader), to standard output, the log at a message
// level, the alternate log file, the audit log or a caller's print callbacks; or, in the XML
// and JSON display modes, as an XML or JSON document.
//
// Passwords print as "****", except in the save form written to a file (dump mode 3 or an
// output record), where the stored text is written so the file can be read back.

#include <cstdint>
#include <cstdio>

#include "log.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_types.h"
#include "status.h"

struct val_value_t;
union qmx_num_t;

// Dump modes: where the text goes.
inline constexpr uint32_t VAL_DUMP_NONE = 0;
inline constexpr uint32_t VAL_DUMP_STDOUT = 1;
inline constexpr uint32_t VAL_DUMP_LOG = 2;
inline constexpr uint32_t VAL_DUMP_ALT_LOG = 3;
inline constexpr uint32_t VAL_DUMP_AUDIT_LOG = 4;

using val_dump_print_fn_t = void (*)(log_debug_t level, const char *fmt, ...);
using val_dump_error_fn_t = void (*)(const char *fmt, ...);
using val_dump_indent_fn_t = void (*)(log_debug_t level, int32_t indent);

// Print callbacks that replace those of the dump mode. raw: no quoting and no name; fp: the
// target of the XML and JSON modes and of numbers in dump mode 2.
struct val_dump_output_t {
    val_dump_print_fn_t print;
    val_dump_error_fn_t error_print;
    val_dump_indent_fn_t line_start;
    boolean raw;
    FILE *fp;
};

void dump_value(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                qmx_display_mode_t display_mode, boolean with_meta, boolean configonly, boolean save_form,
                boolean resolve, boolean show_defaults, log_debug_t level, const val_dump_output_t *out,
                boolean stateonly);

void val_dump_value(val_value_t *val, int32_t startindent, log_debug_t level);
void val_dump_value_config(val_value_t *val, int32_t startindent, log_debug_t level);
void val_dump_value_mode(val_value_t *val, int32_t startindent, qmx_display_mode_t display_mode,
                         log_debug_t level);
void val_dump_alt_value(val_value_t *val, int32_t startindent, log_debug_t level);
void val_stdout_value(val_value_t *val, int32_t startindent, log_debug_t level);
void val_stdout_value_mode(val_value_t *val, int32_t startindent, qmx_display_mode_t display_mode,
                           log_debug_t level);
void val_dump_value_max(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                        qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                        log_debug_t level);
void val_dump_value_nonconfig(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                              qmx_display_mode_t display_mode, boolean with_meta, log_debug_t level);
void val_dump_value_ex(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                       qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                       boolean save_form, boolean resolve, log_debug_t level, const val_dump_output_t *out);
void val_dump_value_full(val_value_t *val, int32_t startindent, int32_t indent, uint32_t dumpmode,
                         qmx_display_mode_t display_mode, boolean with_meta, boolean configonly,
                         boolean save_form, boolean resolve, boolean show_defaults, log_debug_t level,
                         const val_dump_output_t *out);

// A leaf whose parent is a CLI text block.
boolean val_is_cli_text_leaf(const val_value_t *val);
// The number on standard output, or "invalid num '%s'" with the status text.
void val_stdout_num(qmx_btype_t btyp, const qmx_num_t *num);
