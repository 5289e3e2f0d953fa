#pragma once
// The table form of a show data reply: when the request asked for a list, or for a leaf or
// container right inside one, the list's entries print one row each, one column per key and
// per leaf, under headers made from the leaf names. Widths and cuts count characters, and a
// cut never splits one; a cell shows every control character as '?'. Everything goes out at
// the log's write level, so it passes the command output path.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

struct colhdr_t {
    dlq_hdr_t qhdr;
    obj_template_t *obj;   // not owned
    uint32_t max_datalen;  // characters of the longest cell
    uint32_t value_count;  // rows that have a value
    uint32_t label_width;  // characters of the longest label line
    boolean dropped;       // no row has a value
};

struct coldata_t {
    colhdr_t *colhdr;  // not owned
    val_value_t *val;  // not owned: none when the entry has no such node
    uint32_t datalen;  // characters
};

// One list entry; its cells, one per column in column order, lie in the table's cell block.
struct row_cb_t {
    coldata_t *cells;    // not owned
    val_value_t *entry;  // not owned
};

struct table_cb_t {
    dlq_hdr_t colhdrQ;  // colhdr_t, owned
    row_cb_t *rows;     // owned: row_count of them
    coldata_t *cells;   // owned: row_count times the column count, row by row
    uint32_t column_count;
    obj_template_t *listobj;  // not owned
    uint32_t row_count;
    uint32_t skipped;  // objects the data mode shows that cannot be a column
    boolean force_skipped;
    boolean force_wide;
    uint8_t sep_width;
    uint8_t min_width;  // counted in the fit test only
    boolean right_align_numbers;
    uint8_t header_lines;
    uint8_t max_width;
    uint32_t datastore;
    uint32_t total_width;
    char *text;  // owned: one cell's text, reused for every cell
    uint32_t text_size;
    char *line;  // owned: one printed line, reused for every line
    uint32_t line_size;
};

// True when the reply's <data> was printed as a table (even if a row then failed).
boolean check_table_output(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply);

// The columns of one object: a leaf, or a container's leaves; anything else is skipped.
status_t add_colhdr(table_cb_t *table, obj_template_t *obj);
// Prints one row.
status_t output_row(table_cb_t *table, row_cb_t *row);

colhdr_t *new_colhdr(obj_template_t *obj);
void free_coldata(coldata_t *coldata);
void free_row_cb(row_cb_t *row);
