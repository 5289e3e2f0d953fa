#pragma once
// The YANG parser's control block and node records as the module loader sees them: making
// and freeing a block, the include/import/failed-module node records, the import-pointer
// records, module file names, and the entry that hands one file to the parser.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"
#include "yang.h"  // yang_pcb_t

// Why a file is parsed (the parse type handed to yang_parse_from_filespec).
inline constexpr uint32_t YANG_PT_TOP = 1;      // the module asked for by the caller
inline constexpr uint32_t YANG_PT_INCLUDE = 2;  // the submodule of an include
inline constexpr uint32_t YANG_PT_IMPORT = 3;   // the module of an import

// Bit of qmx_module_t.flags: the parse of the record ended with an error.
inline constexpr uint32_t YANG_MODFL_FAILED = 0x1;

// ---- control block
//
// yang_pcb_t itself lives in yang.h, since every statement reader takes it; its modes
// (module-only, search-only, keep-going, deviation, compare, session load, document mode,
// trace, mark-supported, tried list) are described there, field by field, with what the
// block owns.

// Zeroed block with its queues set up and savedescr from the library setting; NULL when
// out of memory.
yang_pcb_t *yang_new_pcb(void);
// Frees the block with its import pointers, kept chain and node queues, and its top module
// when the block owns it: a submodule, or a module never registered that was read in
// search-only or keep-going mode or whose parse ended with an error. NULL is ignored.
void yang_free_pcb(yang_pcb_t *pcb);
// Before a retry: frees and forgets the top module when the block marked it as its own to
// discard (freetop set, never registered).
void yang_pcb_free_top(yang_pcb_t *pcb);
void yang_discard_top_module(yang_pcb_t *pcb);
void yang_set_in_yangdata(yang_pcb_t *pcb, boolean flag);
boolean yang_is_in_yangdata(const yang_pcb_t *pcb);

// ---- node records

yang_node_t *yang_new_node(void);
// Frees the node with its owned submodule record and failed name and revision.
void yang_free_node(yang_node_t *node);
void yang_clean_nodeQ(dlq_hdr_t *que);
// At debug3: the label line (when given), then one line per node.
void yang_dump_nodeQ(const dlq_hdr_t *que, const char *label);

// ---- import pointers

// Copies of every given text; NULL when any copy fails.
yang_import_ptr_t *yang_new_import_ptr(const xmlChar *modname, const xmlChar *modprefix,
                                       const xmlChar *revision, const xmlChar *descr, const xmlChar *ref);
void yang_free_import_ptr(yang_import_ptr_t *impptr);
void yang_clean_import_ptrQ(dlq_hdr_t *que);
yang_import_ptr_t *yang_find_import_ptr(const dlq_hdr_t *que, const xmlChar *modname);

// Text order of two revision dates; 0 when either is missing.
int32_t yang_compare_revision_dates(const xmlChar *date1, const xmlChar *date2);

// ---- module file names

// name[@revision].yang or .yin as a new counted string (the revision only when not empty).
xmlChar *yang_make_filename(const xmlChar *modname, const xmlChar *revision, boolean isyang);
// The same into a caller buffer; 106 when it does not fit, 233 without a name.
status_t yang_copy_filename(const xmlChar *modname, const xmlChar *revision, xmlChar *buffer,
                            uint32_t bufflen, boolean isyang);
xmlChar *yang_make_sid_filename(const xmlChar *modname, const xmlChar *revision);
// The name ends in the extension after a '.' with at least one character before the dot.
boolean yang_fileext_is_yang(const xmlChar *filename);
boolean yang_fileext_is_yin(const xmlChar *filename);
boolean yang_fileext_is_xml(const xmlChar *filename);
boolean yang_fileext_is_json(const xmlChar *filename);
// Splits the file name of a module file path into module name and optional revision
// (name@revision.yang); 258 when the path does not name a module file.
status_t yang_extract_filespec_info(const xmlChar *filespec, xmlChar **modname, xmlChar **revision,
                                    boolean *isyang);
// 1 with *offset at the last '@' when text is "module@revision" rather than a path or a file
// name; 0 otherwise; -23 for missing arguments.
int32_t yang_split_module_revision(const xmlChar *text, uint32_t *offset);

// ---- parse entry

// Reads one YANG (isyang) or YIN file into the control block with the given parse type.
// Answers 226 for a missing file, 212 when the YIN reader cannot start, 314 for a revision
// other than the one requested, 2001 for a submodule where a module was expected.
using yang_parse_entry_t = status_t (*)(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp,
                                        boolean isyang);

// Puts a parser in place (NULL restores the built-in module parser) and returns the one
// replaced (NULL when that was the built-in one).
yang_parse_entry_t yang_set_parse_entry(yang_parse_entry_t entry);

status_t yang_parse_from_filespec(const xmlChar *filespec, yang_pcb_t *pcb, uint32_t ptyp, boolean isyang);
