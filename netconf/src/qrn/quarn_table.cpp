/*
 * Prints the list entries of a server reply as a table of fixed-width columns when the reply and
 * the show target suit one. check_table_output finds the entries, picks the columns, measures the
 * cells, labels and sizes the columns that hold values, then writes header and rows through the
 * log. The steps share one table_cb_t: its column queue fixes the order of cells in a row, and its
 * text and line buffers are reused from cell to cell and line to line. Measuring must come before
 * printing, because the column widths and the room for a line depend on it.
 */
#include "quarn_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_flag_access.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_path.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "qmx_mem.h"
#include "qmx_types.h"
#include "quarn_ses_util.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_child.h"
#include "val_find.h"
#include "val_print.h"

namespace {

using qmx_text::C;

// ---- UTF-8: widths count characters, and a cut never splits one.

uint32_t char_count(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é", the bytes C3
    // A9, counts as one.
    uint32_t count = 0;
    for (const char ch : text) {
        count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// The first count characters of the text.
std::string_view first_chars(std::string_view text, uint32_t count) {
    size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        // Stops only at a byte that starts a character, so the continuation bytes of the last kept
        // one are still taken: two characters of "aéb" give three bytes.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (count == 0) {
                break;
            }
            --count;
        }
    }
    return text.substr(0, pos);
}

// Makes room for need bytes without keeping the old contents, so it has to run before the buffer
// is written. A request for 10 bytes on an empty buffer allocates 64, which spares later short
// cells an allocation. On failure the old buffer and size stay valid.
bool grow(char **buffer, uint32_t *size, size_t need) {
    if (need <= *size) {
        return true;
    }
    const size_t size2 = std::max<size_t>(need, *size * 2 + 64);
    auto *bigger = static_cast<char *>(qmx_mem_alloc(size2));
    if (!bigger) {
        return false;
    }
    qmx_mem_free(*buffer);
    *buffer = bigger;
    *size = static_cast<uint32_t>(size2);
    return true;
}

// A cell's text as printed, in the table's text buffer. Device text reaches a terminal: every
// control character shows as '?'.
status_t cell_text(table_cb_t *table, const val_value_t *val, std::string_view *out) {
    // The view handed out points at a literal or into table->text; in the second case it holds
    // only until the next call for the same table. A missing value is no error, it shows as a
    // dash.
    if (!val) {
        *out = "-";
        return NO_ERR;
    }
    if (!typ_is_simple(val->btyp)) {
        return ERR_WRONG_DATA_TYPE;
    }
    uint32_t len = 0;
    status_t res = NO_ERR;
    if (val->btyp == QMX_BT_EMPTY) {
        *out = "set";
        return NO_ERR;
    }
    if (val->btyp == QMX_BT_IDREF) {
        if (!val->v.idref.name) {
            return ERR_OPERATION_FAILED;
        }
        len = static_cast<uint32_t>(std::strlen(C(val->v.idref.name)));
        if (!grow(&table->text, &table->text_size, len + 1)) {
            return ERR_INT_MALLOC_FAILED;
        }
        std::memcpy(table->text, val->v.idref.name, len + 1);
    } else if (val->btyp == QMX_BT_BINARY) {
        // The display form is given max_width as its limit, so the buffer needs that much and a
        // terminator.
        if (!grow(&table->text, &table->text_size, table->max_width + 1u)) {
            return ERR_INT_MALLOC_FAILED;
        }
        res =
            val_sprintf_binary_display(reinterpret_cast<xmlChar *>(table->text), val, table->max_width, &len);
    } else {
        // Without a buffer the call yields only the length; the second call writes the text once
        // there is room for it.
        res = val_sprintf_simval(nullptr, val, &len);
        if (res == NO_ERR && !grow(&table->text, &table->text_size, len + 1)) {
            return ERR_INT_MALLOC_FAILED;
        }
        if (res == NO_ERR) {
            res = val_sprintf_simval(reinterpret_cast<xmlChar *>(table->text), val, &len);
        }
    }
    if (res != NO_ERR) {
        return res;
    }
    // The replacement is byte for byte, so len stays right. A newline left in a value would break
    // its row in two.
    for (uint32_t i = 0; i < len; ++i) {
        const auto ch = static_cast<unsigned char>(table->text[i]);
        if (ch < 0x20 || ch == 0x7f) {
            table->text[i] = '?';
        }
    }
    *out = std::string_view(table->text, len);
    return NO_ERR;
}

// The width a column prints at.
uint32_t print_width(const table_cb_t *table, const colhdr_t *hdr) {
    // Header and rows both take their width from here, which keeps them aligned. With max_width
    // 20, a label of 6 and data of 40 give 20, while data of 4 gives 6.
    return std::max(hdr->label_width, std::min<uint32_t>(hdr->max_datalen, table->max_width));
}

// The three label lines of an object, bottom-aligned (an empty view where it has none).
struct Labels {
    std::string_view line[3];
    uint8_t count = 0;
};

// The views point into the object's own label strings, so they hold only while those stay in
// place. A count of 0 tells check_table_output that labels have to be built.
Labels labels_of(const obj_template_t *obj) {
    Labels labels;
    const obj_extra_t *extra = obj_extra(obj);
    const obj_tabparms_t *tp = extra ? extra->tabparms : nullptr;
    if (!tp) {
        return labels;
    }
    const xmlChar *hdr[3] = {tp->hdr1, tp->hdr2, tp->hdr3};
    for (int i = 0; i < 3; ++i) {
        if (hdr[i]) {
            labels.line[i] = C(hdr[i]);
        }
    }
    labels.count = tp->count;
    return labels;
}

// Labels from the object's name: upper case, '_' and '-' read as spaces; up to three lines,
// split at the first two separators. Each line is cut to the maximum column width first, so
// that its length fits the label record however long the name is.
status_t make_labels(table_cb_t *table, obj_template_t *obj) {
    const std::string_view name = C(obj_get_name(obj));
    // Split at the first two separators; later ones stay in the last line as spaces.
    std::string_view parts[3];
    int count = 0;
    size_t start = 0;
    // "in-octets_total-rate" gives "in", "octets" and "total-rate"; "mtu" gives a single part. A
    // separator at the start or end of the name leaves an empty part, which still takes up a label
    // line.
    for (size_t pos = 0; pos < name.size() && count < 2; ++pos) {
        if (name[pos] == '_' || name[pos] == '-') {
            parts[count++] = name.substr(start, pos - start);
            start = pos + 1;
        }
    }
    parts[count] = name.substr(start);
    const int lines = count + 1;
    const uint32_t limit = std::min<uint32_t>(table->max_width, 255);
    char cut[3][256 * 4 + 1];
    const xmlChar *hdr[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < lines; ++i) {
        std::string_view piece = first_chars(parts[i], limit);
        // Text within the character limit can still take more than 255 bytes when characters are
        // wider than one byte. Dropping whole characters until the bytes fit never leaves half of
        // one.
        while (piece.size() > 255) {  // the record keeps 8-bit lengths
            piece = first_chars(piece, char_count(piece) - 1);
        }
        for (size_t k = 0; k < piece.size(); ++k) {
            const char ch = piece[k];
            // Only a to z change case. Bytes of multi-byte characters pass through, and each byte
            // maps to one byte, so the size checked above still holds.
            cut[i][k] = ch == '_' || ch == '-'
                            ? ' '
                            : (ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
        }
        cut[i][piece.size()] = 0;
        // Bottom-aligned: a one-line label is line 3.
        hdr[3 - lines + i] = reinterpret_cast<const xmlChar *>(cut[i]);
    }
    const status_t res = new_tabparms(obj, hdr[0], hdr[1], hdr[2], static_cast<uint8_t>(lines));
    if (res == NO_ERR && log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        const Labels labels = labels_of(obj);
        uint32_t width = 0;
        for (const auto &line : labels.line) {
            width = std::max(width, char_count(line));
        }
        log_debug4("\nSet colhdr label for %s '%s' w: %u", C(obj_get_typestr(obj)), C(obj_get_name(obj)),
                   width);
        for (int i = 0; i < 3; ++i) {
            log_debug4("\n  label%d(%u): '%.*s'", i + 1, char_count(labels.line[i]),
                       static_cast<int>(labels.line[i].size()), labels.line[i].data());
        }
    }
    return res;
}

// ---- building

void free_table(table_cb_t *table) {
    // Frees the columns and the table's own blocks. The schema objects and reply values they point
    // to are only borrowed and stay.
    while (colhdr_t *hdr = dlq_dequeRec<colhdr_t>(&table->colhdrQ)) {
        qmx_mem_free(hdr);
    }
    qmx_mem_free(table->rows);
    qmx_mem_free(table->cells);
    qmx_mem_free(table->text);
    qmx_mem_free(table->line);
}

// Ties the cleanup to the scope, so each early return in check_table_output frees whatever was
// built up to then.
struct TableGuard {
    table_cb_t *table;
    ~TableGuard() { free_table(table); }
};

status_t add_column(table_cb_t *table, obj_template_t *obj) {
    colhdr_t *hdr = new_colhdr(obj);
    if (!hdr) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&hdr->qhdr, &table->colhdrQ);
    // The count must match the queue's length: fill_rows sizes the cell block by it but walks the
    // queue to fill that block.
    ++table->column_count;
    return NO_ERR;
}

// The node of the reply that holds the list's entries: <data> for a top-level list, else the
// one instance of the list's parent; null (with the reason logged) when there is not exactly one.
val_value_t *entry_holder(val_value_t *data, obj_template_t *targobj, obj_template_t *list) {
    obj_template_t *parent = obj_get_real_parent(list);
    if (!parent || obj_is_root(parent)) {
        return data;
    }
    obj_template_t *chain[64];
    size_t depth = 0;
    // Collects the ancestors from the inside out; the descent below takes them from the end,
    // outermost first. For a list under /a/b the chain is b, a and the search goes from data to a
    // to b.
    for (obj_template_t *obj = parent; obj && !obj_is_root(obj); obj = obj_get_real_parent(obj)) {
        if (depth == 64) {
            log_debug2("\nquarn table skipped for obj '%s': list nested too deep", C(obj_get_name(targobj)));
            return nullptr;
        }
        chain[depth++] = obj;
    }
    val_value_t *node = data;
    long long count = 1;
    while (depth > 0 && node) {
        obj_template_t *obj = chain[--depth];
        val_value_t *found = val_find_child(node, obj_get_mod_name(obj), obj_get_name(obj));
        count = 0;
        // Counts the instances at this level. Two or more end the search, since following just the
        // first would silently leave the entries under the others out of the table.
        for (val_value_t *next = found; next; next = val_child_next_same(next)) {
            ++count;
        }
        node = found;
        if (count != 1) {
            break;
        }
    }
    if (count != 1 || !node) {
        xmlChar *path = nullptr;
        (void)obj_make_plain_pathstr(parent, &path);
        log_debug2("\nquarn table skipped for obj '%s':\n  parent XPath: '%s'\n  count: %lld",
                   C(obj_get_name(targobj)), C(path), node ? count : 0LL);
        qmx_mem_free(path);
        return nullptr;
    }
    return node;
}

// The cell value of one column in one entry.
val_value_t *find_cell(table_cb_t *table, val_value_t *entry, obj_template_t *obj) {
    obj_template_t *parent = obj_get_real_parent(obj);
    // Children of the list, and of a container directly below it, are looked up by name; anything
    // deeper goes through the search by object. Null means that the entry has no such value.
    if (parent == table->listobj) {
        return val_find_child(entry, obj_get_mod_name(obj), obj_get_name(obj));
    }
    if (!parent || !obj_get_real_parent(parent)) {
        return nullptr;
    }
    if (obj_get_real_parent(parent) == table->listobj) {
        val_value_t *container = val_find_child(entry, obj_get_mod_name(parent), obj_get_name(parent));
        return container ? val_find_child(container, obj_get_mod_name(obj), obj_get_name(obj)) : nullptr;
    }
    val_value_t *node = nullptr;
    return val_find_descendant_obj2(entry, obj, &node) == NO_ERR ? node : nullptr;
}

// Walks the entries twice, once to size the blocks and once to fill them. Cells lie row after row
// in column queue order: with 4 columns, the third row starts at cell 8. output_row relies on this
// layout.
status_t fill_rows(table_cb_t *table, val_value_t *first) {
    uint32_t rows = 0;
    for (val_value_t *entry = first; entry; entry = val_child_next_same(entry)) {
        ++rows;
    }
    // At least one element is requested from each block, so a null result means that memory ran
    // out even when the table has no columns.
    table->rows = static_cast<row_cb_t *>(qmx_mem_zalloc(sizeof(row_cb_t) * std::max<uint32_t>(rows, 1)));
    table->cells = static_cast<coldata_t *>(
        qmx_mem_zalloc(sizeof(coldata_t) * std::max<size_t>(size_t{rows} * table->column_count, 1)));
    if (!table->rows || !table->cells) {
        return ERR_INT_MALLOC_FAILED;
    }
    table->row_count = rows;
    coldata_t *cell = table->cells;
    row_cb_t *row = table->rows;
    for (val_value_t *entry = first; entry; entry = val_child_next_same(entry), ++row) {
        row->entry = entry;
        row->cells = cell;
        for (colhdr_t *hdr = dlq_firstRec<colhdr_t>(&table->colhdrQ); hdr; hdr = dlq_nextRec(hdr), ++cell) {
            cell->colhdr = hdr;
            cell->val = find_cell(table, entry, hdr->obj);
            // The cell keeps its zeroed length and the column's value count does not move, which
            // is how a column without a single value is recognised and dropped later.
            if (!cell->val) {
                continue;
            }
            ++hdr->value_count;
            std::string_view text;
            const status_t res = cell_text(table, cell->val, &text);
            // A value that cannot be rendered ends the measuring, and check_table_output then
            // gives up before the header is written.
            if (res != NO_ERR) {
                log_debug("\nMake coldata for '%s' failed (%s)", C(obj_get_name(hdr->obj)), status_text(res));
                return res;
            }
            cell->datalen = char_count(text);
            hdr->max_datalen = std::max(hdr->max_datalen, cell->datalen);
        }
    }
    return NO_ERR;
}

// Appends text, padded with spaces to width characters (right-aligned when asked), cut to
// width - 1 characters and '*' when longer.
void put_cell(std::string_view text, uint32_t width, bool right, char **out) {
    // With width 5, "abcdefg" becomes "abcd*" and "ab" gets three spaces. The caller must have
    // provided the room at *out, and *out is left just past the text, without a terminator.
    const uint32_t chars = char_count(text);
    if (chars > width) {
        const std::string_view kept = first_chars(text, width > 0 ? width - 1 : 0);
        *out = std::copy(kept.begin(), kept.end(), *out);
        if (width > 0) {
            *(*out)++ = '*';
        }
        return;
    }
    const uint32_t pad = width - chars;
    if (right) {
        std::memset(*out, ' ', pad);
        *out += pad;
    }
    *out = std::copy(text.begin(), text.end(), *out);
    if (!right) {
        std::memset(*out, ' ', pad);
        *out += pad;
    }
}

// Room for one printed line: every character may take four bytes.
bool line_room(table_cb_t *table) {
    // A total width of 40 with 3 columns and max_width 20 asks for 160 + 264 + 2 = 426 bytes.
    // column_count still includes dropped columns, which only makes the estimate larger.
    const size_t need =
        size_t{table->total_width} * 4 + size_t{table->column_count} * (table->max_width + 2u) * 4 + 2;
    return grow(&table->line, &table->line_size, need);
}

void output_header(table_cb_t *table) {
    // Labels sit at the bottom, so with two header lines the loop covers indexes 1 and 2. A column
    // with a one-line label prints as blanks in the first of them.
    for (uint32_t line = 3 - table->header_lines; line < 3; ++line) {
        char *out = table->line;
        *out++ = '\n';
        bool first = true;
        for (colhdr_t *hdr = dlq_firstRec<colhdr_t>(&table->colhdrQ); hdr; hdr = dlq_nextRec(hdr)) {
            if (hdr->dropped) {
                continue;
            }
            if (!first) {
                *out++ = ' ';
            }
            first = false;
            const Labels labels = labels_of(hdr->obj);
            put_cell(labels.line[line], print_width(table, hdr), false, &out);
        }
        *out = 0;
        log_write("%s", table->line);
    }
    char *out = table->line;
    *out++ = '\n';
    // The rule spans total_width, which covers the kept columns and the spaces between them.
    std::memset(out, '-', table->total_width);
    out[table->total_width] = 0;
    log_write("%s", table->line);
}

}  // namespace

// The zeroed fields matter: widths and counts grow from 0, and a column starts out as not dropped.
// The object is only referenced.
colhdr_t *new_colhdr(obj_template_t *obj) {
    auto *hdr = static_cast<colhdr_t *>(qmx_mem_zalloc(sizeof(colhdr_t)));
    if (hdr) {
        hdr->obj = obj;
    }
    return hdr;
}

// Cells and rows live in their table's blocks: freeing one forgets its values.
void free_coldata(coldata_t *coldata) {
    if (coldata) {
        coldata->val = nullptr;
        coldata->datalen = 0;
    }
}

void free_row_cb(row_cb_t *row) {
    if (row) {
        row->cells = nullptr;
        row->entry = nullptr;
    }
}

status_t add_colhdr(table_cb_t *table, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!table || !obj, ERR_INT_NULL_PTR);
    // Key columns are added by check_table_output before this runs, so a key met here would show
    // twice.
    if (obj_is_key(obj) && obj_get_real_parent(obj) == table->listobj) {
        return NO_ERR;
    }
    // A node that does not match the datastore is left out without counting as skipped, so it does
    // not stop the table.
    if (!obj_matches_data_mode(table->datastore, obj)) {
        return NO_ERR;
    }
    if (!obj_hidden_from_cli(obj) && obj_table_enabled(obj)) {
        if (obj_is_leaf(obj)) {
            const status_t res = add_column(table, obj);
            if (res != NO_ERR) {
                log_debug("\nAdd colhdr failed for %s '%s'\n", C(obj_get_typestr(obj)), C(obj_get_name(obj)));
                return res;
            }
            log_debug4("\nAdd colhdr %s '%s' OK", C(obj_get_typestr(obj)), C(obj_get_name(obj)));
            return NO_ERR;
        }
        // Containers are flattened: their leaves become columns of the same table, placed where
        // the container stands among its siblings.
        if (obj_is_container(obj)) {
            for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
                const status_t res = add_colhdr(table, child);
                if (res != NO_ERR) {
                    return res;
                }
            }
            return NO_ERR;
        }
    }
    // Reached by nodes that are hidden or have tables disabled, and by kinds other than leaf and
    // container, such as a nested list. Unless skipping is forced, a single one makes
    // check_table_output give up the table, so that data is not left out unnoticed.
    log_debug("\nAdd colhdr skipping %s '%s'\n", C(obj_get_typestr(obj)), C(obj_get_name(obj)));
    ++table->skipped;
    return NO_ERR;
}

status_t output_row(table_cb_t *table, row_cb_t *row) {
    QMX_RET_IF_MISSING(!table || !row, ERR_INT_NULL_PTR);
    char *out = table->line;
    *out++ = '\n';
    bool first = true;
    coldata_t *cell = row->cells;
    // The cell pointer advances for dropped columns too, because the row holds a cell for each of
    // them. Tying it to printed columns would put later values under the wrong header.
    for (colhdr_t *hdr = dlq_firstRec<colhdr_t>(&table->colhdrQ); hdr; hdr = dlq_nextRec(hdr), ++cell) {
        if (hdr->dropped) {
            continue;
        }
        if (!first) {
            *out++ = ' ';
        }
        first = false;
        std::string_view text;
        // The text is rendered again because the shared buffer holds one cell at a time. A failure
        // here returns before the line is written, so no partial row appears.
        const status_t res = cell_text(table, cell->val, &text);
        if (res != NO_ERR) {
            return res;
        }
        // Only the values are aligned right; header labels stay left-aligned, and so does the dash
        // of a missing number.
        const bool right = table->right_align_numbers && cell->val && qmx_btype_is_numeric(cell->val->btyp);
        put_cell(text, print_width(table, hdr), right, &out);
    }
    *out = 0;
    log_write("%s", table->line);
    return NO_ERR;
}

// TRUE means that the table got as far as printing, even if a row then failed; FALSE means that no
// part of it was written. The checks on settings, target and reply come first, so memory is taken
// only once there are entries to show.
boolean check_table_output(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !reply, FALSE);
    if (!server_cb->show_table) {
        log_debug2("\nquarn table skipped: not enabled");
        return FALSE;
    }
    obj_template_t *targobj = session_cb->show_data_obj;
    if (!targobj) {
        log_debug2("\nquarn table skipped: show_data_obj not set");
        return FALSE;
    }
    const char *targname = C(obj_get_name(targobj));
    if (!obj_is_list(targobj) && !obj_is_container(targobj) && !obj_is_leaf(targobj)) {
        log_debug2("\nquarn table skipped for obj '%s': type %s not supported", targname,
                   C(obj_get_typestr(targobj)));
        return FALSE;
    }
    const uint32_t datastore = session_cb->show_data_mode;
    if (!obj_matches_data_mode(datastore, targobj)) {
        log_debug2("\nquarn table skipped for obj '%s': config match failed", targname);
        return FALSE;
    }
    val_value_t *data = val_find_child(reply, nullptr, reinterpret_cast<const xmlChar *>("data"));
    if (!data) {
        log_debug2("\nquarn table skipped for obj '%s': no <data> node", targname);
        return FALSE;
    }
    obj_template_t *list = nullptr;
    // Climbs from the target to the nearest list, the target included, so inside nested lists the
    // inner one supplies the rows.
    for (obj_template_t *obj = targobj; obj && !obj_is_root(obj); obj = obj_get_real_parent(obj)) {
        if (obj_is_list(obj)) {
            list = obj;
            break;
        }
    }
    if (!list) {
        log_debug2("\nquarn table skipped for obj '%s': no lists found", targname);
        return FALSE;
    }
    if (!obj_table_enabled(list)) {
        log_debug2("\nquarn table skipped for obj '%s': suppress-table for list '%s'", targname,
                   C(obj_get_name(list)));
        return FALSE;
    }
    // The target must be the list or sit directly below it: for a list "interface", its container
    // "config" is accepted, but a leaf within "config" is not.
    if (targobj != list && obj_get_real_parent(targobj) != list) {
        log_debug2("\nquarn table skipped for obj '%s': not child of list", targname);
        return FALSE;
    }
    val_value_t *holder = entry_holder(data, targobj, list);
    if (!holder) {
        return FALSE;
    }
    val_value_t *first = val_find_child(holder, obj_get_mod_name(list), obj_get_name(list));
    if (!first) {
        log_debug("\nquarn table skipped for obj '%s': no list '%s' entries", targname,
                  C(obj_get_name(list)));
        return FALSE;
    }

    table_cb_t table{};
    // The queue has to be set up before the guard exists, because free_table drains it on each
    // return from here on.
    dlq_createSQue(&table.colhdrQ);
    TableGuard guard{&table};
    table.listobj = first->obj ? first->obj : list;
    table.sep_width = 1;
    table.min_width = 3;
    table.right_align_numbers = TRUE;
    table.max_width = std::max<uint8_t>(server_cb->show_table_max_colsize, 12);
    table.datastore = datastore;
    // A list marked as forced overrides the server's setting and allows both skipped nodes and
    // excess width. Otherwise the setting decides: off allows neither, width allows both, and
    // another value allows skipped nodes only.
    if (obj_table_forced(table.listobj)) {
        table.force_skipped = TRUE;
        table.force_wide = TRUE;
    } else {
        table.force_skipped = server_cb->show_table_force != QRN_FORCE_TABLE_OFF ? TRUE : FALSE;
        table.force_wide = server_cb->show_table_force == QRN_FORCE_TABLE_WIDTH ? TRUE : FALSE;
    }
    status_t res = NO_ERR;
    // Keys come first whatever the target is, so that a row can be told from the others. They are
    // added directly, without the filters of add_colhdr.
    for (obj_key_t *key = obj_first_key(table.listobj); key && res == NO_ERR; key = obj_next_key(key)) {
        res = add_column(&table, key->keyobj);
    }
    if (res == NO_ERR && obj_is_leaf(targobj)) {
        // A key leaf as the target has its column from the loop above.
        if (!obj_is_key(targobj)) {
            res = add_column(&table, targobj);
        }
    } else if (res == NO_ERR) {
        for (obj_template_t *child = obj_first_child(targobj); child && res == NO_ERR;
             child = obj_next_child(child)) {
            res = add_colhdr(&table, child);
        }
    }
    if (res != NO_ERR) {
        return FALSE;
    }
    if (table.skipped && !table.force_skipped) {
        log_debug("\nTable '%s' with %u skipped nodes, not forced", C(obj_get_name(table.listobj)),
                  table.skipped);
        return FALSE;
    }
    if (fill_rows(&table, first) != NO_ERR) {
        return FALSE;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nTable '%s' with %u rows: colhdrs for targobj '%s'", C(obj_get_name(table.listobj)),
                   table.row_count, targname);
        uint32_t n = 0;
        for (colhdr_t *hdr = dlq_firstRec<colhdr_t>(&table.colhdrQ); hdr; hdr = dlq_nextRec(hdr)) {
            log_debug2("\ncol %u: %s cnt: %u [max len: %u]", n++, C(obj_get_name(hdr->obj)), hdr->value_count,
                       hdr->max_datalen);
        }
    }

    // Empty columns go before any width is counted.
    uint32_t kept = 0;
    table.header_lines = 1;
    // Settles which columns print and how wide they are. It needs the value counts and lengths
    // from fill_rows, and output_header and output_row depend on its results.
    for (colhdr_t *hdr = dlq_firstRec<colhdr_t>(&table.colhdrQ); hdr; hdr = dlq_nextRec(hdr)) {
        if (hdr->value_count == 0) {
            hdr->dropped = TRUE;
            log_debug2("\nDropping empty column '%s'", C(obj_get_name(hdr->obj)));
            continue;
        }
        // Labels that the object already carries are used as they are; the name serves only when
        // there are none. They are read back from the object afterwards.
        if (!labels_of(hdr->obj).count && make_labels(&table, hdr->obj) != NO_ERR) {
            return FALSE;
        }
        const Labels labels = labels_of(hdr->obj);
        for (const auto &line : labels.line) {
            hdr->label_width = std::max(hdr->label_width, char_count(line));
        }
        // Labels that came with the object may be wider than the maximum; put_cell then cuts them
        // and marks the cut with '*'.
        hdr->label_width = std::min<uint32_t>(hdr->label_width, table.max_width);
        table.header_lines = std::max<uint8_t>(table.header_lines, labels.count > 3 ? 3 : labels.count);
        const uint32_t data_width = hdr->max_datalen > table.max_width
                                        ? table.max_width
                                        : std::max<uint32_t>(table.min_width, hdr->max_datalen);
        // Only columns after the first add a separator: widths of 10, 5 and 8 give 10 + 6 + 9 =
        // 25.
        table.total_width += std::max(hdr->label_width, data_width) + (kept ? table.sep_width : 0u);
        ++kept;
    }
    if (kept == 0) {
        return FALSE;
    }
    // The comma operator runs update_term_size first, so the width is read after the refresh and
    // follows a resized terminal.
    const uint32_t columns = (update_term_size(server_cb), server_cb->term_columns);
    log_debug2("\nTable '%s' has %u columns: width needed %u of %d", C(obj_get_name(table.listobj)), kept,
               table.total_width, static_cast<int>(columns));
    // A table exactly as wide as the terminal still prints; one column more and it is skipped
    // unless width is forced.
    if (table.total_width > columns && !table.force_wide) {
        log_debug("\nSkipping table '%s': need width=%u but term is %u cols", C(obj_get_name(table.listobj)),
                  table.total_width, columns);
        return FALSE;
    }
    // Has to follow the width loop, since the room is worked out from total_width. The header and
    // rows are then written into this one buffer, which does not grow again.
    if (!line_room(&table)) {
        return TRUE;  // the table reached printing; nothing could be
    }
    output_header(&table);
    for (uint32_t i = 0; i < table.row_count; ++i) {
        // A failed row ends the output, but the header and earlier rows are already out, so the
        // result stays TRUE.
        if (output_row(&table, &table.rows[i]) != NO_ERR) {
            break;
        }
    }
    log_write_append("\n");
    return TRUE;
}
