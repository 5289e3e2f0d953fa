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
#include <string>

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

// ---- a print that follows a tree while it is read
//
// The plain display mode's text of a tree, written as the tree's reader finishes each child
// and the same, byte for byte, as dump_value of the finished tree with the same output. A
// container's header is written when its first child is done; a finished child is written and,
// below the top's own children, freed, except for the last of its kind under each parent,
// which stays as the mark of where its kind's text ends. A child whose place in the tree's
// order lies before text already written (data out of schema order) makes the rest of its
// parent wait; the parent's text is put in order when it ends. A list entry is written whole:
// its header carries its keys.

// The text the print writes into, as the output record's callbacks reach it.
struct val_dump_text_t {
    void *cookie;
    size_t (*length)(void *cookie);  // all written so far counted
    // Moves the text from the offset on into tail (null: drops it).
    void (*take_tail)(void *cookie, size_t from, std::string *tail);
    // The pieces out's print would take, handed over with their lengths: a large reply is
    // millions of them, each otherwise a formatted call (null: out's print takes them).
    void (*append)(void *cookie, const char *text, size_t len);
    // Set by a text whose line starts (out's line_start) are a newline and the indent's
    // blanks: the print may then write them into its pieces itself, and tells here how many
    // it wrote so (null: every line start goes through out).
    void (*lines)(void *cookie, size_t count);
    // Room for the next len bytes of the text, which the print fills at once: a piece then
    // needs no copy of its own (null, or a null room: the piece goes through append).
    char *(*room)(void *cookie, size_t len);
};

struct val_dump_stream_t;

// Null for a display mode other than plain or a missing argument. out's print and its file
// (if it has one) write into the same text, in the order of the calls.
val_dump_stream_t *val_dump_stream_new(int32_t indent, qmx_display_mode_t display_mode, log_debug_t level,
                                       const val_dump_output_t *out, const val_dump_text_t *text);
void val_dump_stream_free(val_dump_stream_t *stream);
// The top value whose children the reader is about to read.
void val_dump_stream_begin(val_dump_stream_t *stream, val_value_t *top);
// An element about to be read into child.
void val_dump_stream_enter(val_dump_stream_t *stream, val_value_t *child);
// The element read last is child, which joined parent.
void val_dump_stream_added(val_dump_stream_t *stream, val_value_t *parent, val_value_t *child);
// The element read last is given up; the caller frees it.
void val_dump_stream_dropped(val_dump_stream_t *stream, val_value_t *child);
// Asked before a finished list entry joins parent: ERR_DUPLICATE_ENTRY when an entry with the
// same keys was written under parent and freed (the tree no longer holds it to refuse the
// second, as it does in threaded mode), ERR_INT_MALLOC_FAILED when memory ran out keeping
// such keys, else NO_ERR.
status_t val_dump_stream_admit(val_dump_stream_t *stream, const val_value_t *parent,
                               const val_value_t *entry);
// A simple child of text content as a reader hands it over in place of its value: its name
// and its text, neither NUL-terminated.
struct val_dump_leaf_t {
    const char *name;
    size_t name_len;
    const char *text;
    size_t text_len;
    bool bare;  // the text is known to hold no blank (a number, a word): it takes no quote
};
// The element read last, child, joined parent holding no children of its own, and leaves
// stand for the text children it would hold, in the order the tree would keep them: TRUE when
// child's text is written with them, as val_dump_stream_added would write it with its
// children, and child goes (or stays, the last of its kind) as such children go; FALSE, with
// nothing done, where the stream keeps children for later (the top's own children, a parent
// that waits for its order, a child that is no plain container) or prints raw text: the
// caller then adds them and tells of each, and of child, as usual.
boolean val_dump_stream_added_leaves(val_dump_stream_t *stream, val_value_t *parent, val_value_t *child,
                                     const val_dump_leaf_t *leaves, size_t count);
// The next element, of the same name, kind and namespace as like (the last child of parent,
// itself written from leaves) is finished and stands for no value of its own: TRUE when its
// text is written from leaves after like's, as if it joined parent after like and like went,
// and like stays for it; FALSE, with nothing done, where parent's children wait or like is no
// longer the last of its kind written: the caller then makes the element's value.
boolean val_dump_stream_added_like(val_dump_stream_t *stream, val_value_t *parent, val_value_t *like,
                                   const val_dump_leaf_t *leaves, size_t count);
// Writes what is left of top's text. False, with nothing written, when the stream did not
// follow top: the caller prints it whole.
boolean val_dump_stream_finish(val_dump_stream_t *stream, val_value_t *top);
// Whether the stream follows top.
boolean val_dump_stream_follows(const val_dump_stream_t *stream, const val_value_t *top);

// A leaf whose parent is a CLI text block.
boolean val_is_cli_text_leaf(const val_value_t *val);
// The number on standard output, or "invalid num '%s'" with the status text.
void val_stdout_num(qmx_btype_t btyp, const qmx_num_t *num);
