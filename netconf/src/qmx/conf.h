#pragma once
// Reader of the .conf text form: the program's start-up parameters and the engine's saved
// profiles. A file holds named items, each a brace block of parameters one per line; the reader
// fills a value of a parameter set from the first item named like the set's object.

#include <cstdio>

#include "obj.h"
#include "procdefs.h"
#include "status.h"
#include "tk.h"
#include "val.h"

// Blocks may nest this deep (the item's own block counts); deeper ones give 259.
inline constexpr uint32_t CONF_MAX_DEPTH = 256;

// Fills val (a value of the parameter set) from the file's item for val's object. statusname
// names the contents in log lines. With keepvals a parameter already in val that was not set by
// default keeps its value. A file that cannot be opened gives 100 with fileerr, else 0 with
// nothing read; *opened tells whether it was opened.
status_t conf_parse_val_from_filespec_ex(const xmlChar *filespec, const xmlChar *statusname, val_value_t *val,
                                         boolean keepvals, boolean fileerr, boolean *opened);
// The same, with the status name "CLI parameters".
status_t conf_parse_val_from_filespec(const xmlChar *filespec, val_value_t *val, boolean keepvals,
                                      boolean fileerr);
// The reader over an open file; filename is used in reports only.
status_t conf_parse_val_from_file(FILE *fp, const char *filename, val_value_t *val, boolean keepvals);

// Reads the value part of one parameter of object obj into val (recursive). generic: the
// children of a block are generic values named as written.
status_t parse_node_val(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean generic);
// Reads a simple value; advance: move to the next token first.
status_t parse_simple_val(tk_chain_t *tkc, obj_template_t *obj, val_value_t *val, boolean advance);
