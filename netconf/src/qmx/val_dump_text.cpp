/*
 * Writes the content of one value, either piece by piece to the output or into a caller's buffer.
 * print_content settles wildcards and variable expressions first and then picks a writer by type.
 * leaf_text builds the same content for the common types and returns 0 where the caller has to go
 * through print_content instead. Both paths share quote_for and masked for strings but repeat the
 * rules for enumerations, identities and booleans, so a change to one has to be made in the other.
 * The settings travel in dump_t, and no state is kept between calls.
 */
#include "val_dump_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "log.h"
#include "obj_access.h"
#include "obj_flag_access.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "val.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"
#include "xmlns.h"

using val_dump_out::line;
using val_dump_out::put;
using val_dump_out::putf;

namespace val_dump_text {

bool save_to_file(const dump_t &d) {
    return d.out.mode == VAL_DUMP_ALT_LOG || d.out.rec != nullptr;
}

namespace {

// The raw flag of the record turns off the display quotes, but not those of the save form, and
// makes leaf_text hand the value over to print_content.
bool raw(const dump_t &d) {
    return d.out.rec && d.out.rec->raw;
}

bool is_blank(xmlChar ch) {
    // The range from tab to carriage return, 9 to 13, also takes in line feed, vertical tab and
    // form feed.
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Whether any of the eight bytes of word is below 0x21, which every blank is.
bool word_has_low_byte(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    // Subtracting 0x21 sets the top bit of a byte below it: 0x20 becomes 0xFF, while 0x61 becomes
    // 0x40. The ~word term drops bytes that had the top bit from the start, such as 0xC3 in UTF-8
    // text. A borrow can mark a wrong byte only above one that is really low, so the yes or no
    // stays right.
    return ((word - ones * 0x21) & ~word & highs) != 0;
}

// Every string of a printed tree is scanned here, millions in a large reply: the blanks of the
// C locale are tested inline rather than through a locale lookup per byte, and eight bytes at
// a time, looking closer only at a word that holds a byte as low as a blank.
bool has_space(const xmlChar *text, size_t len) {
    const auto words_have_blank = [text](size_t at) {
        uint64_t word = 0;
        // The copy allows a read at any alignment.
        std::memcpy(&word, text + at, sizeof word);
        if (!word_has_low_byte(word)) {
            return false;
        }
        // A low byte may be another control character, such as 0x01, so the word is looked through
        // again for a real blank.
        for (size_t i = at; i < at + sizeof word; ++i) {
            if (is_blank(text[i])) {
                return true;
            }
        }
        return false;
    };
    // Short texts go byte by byte, because the overlapping last read at len - 8 would begin before
    // the text. With 11 bytes the words start at 0 and at 3.
    if (len < sizeof(uint64_t)) {
        for (size_t i = 0; i < len; ++i) {
            if (is_blank(text[i])) {
                return true;
            }
        }
        return false;
    }
    for (size_t at = 0; at + sizeof(uint64_t) <= len; at += sizeof(uint64_t)) {
        if (words_have_blank(at)) {
            return true;
        }
    }
    // The last word overlaps the one before it when the length is no multiple of eight.
    return len % sizeof(uint64_t) != 0 && words_have_blank(len - sizeof(uint64_t));
}

bool has_space(const xmlChar *text) {
    return has_space(text, std::strlen(to_char(text)));
}

bool has_apostrophe(const xmlChar *text) {
    return std::strchr(to_char(text), '\'') != nullptr;
}

// The quote the string rule puts around text[0, len), 0 for none.
char quote_for(const dump_t &d, const val_value_t *val, const xmlChar *text, size_t len) {
    // These exceptions come before the save test, so such a leaf is written without quotes in the
    // save form too. The text must end in a NUL at len, since has_apostrophe reads up to the NUL.
    if (val_is_cli_text_leaf(val) ||
        (d.out.mode == VAL_DUMP_ALT_LOG && !xml_strcmp(val->name, to_xml("data")))) {
        return 0;
    }
    // The save form quotes whether or not there are blanks. string_rule uses the result there just
    // as a yes, and saved_string chooses the actual quoting.
    if (d.save) {
        return has_apostrophe(text) ? '"' : '\'';
    }
    if (raw(d) || !has_space(text, len)) {
        return 0;
    }
    return has_apostrophe(text) ? '"' : '\'';
}

bool masked(const dump_t &d, const val_value_t *val) {
    // The save form written to a file or record keeps the real password; a save to another output,
    // such as the plain log, is still masked. A wildcard is not a password text and stays
    // readable.
    return val->obj && obj_is_password(val->obj) && !(val->flags & VAL_FL_WILDCARD) &&
           !(d.save && save_to_file(d));
}

// The save form is read back by the .conf reader: a text takes the quoted form that reader
// gives back unchanged.
void saved_string(const dump_t &d, const xmlChar *shown) {
    xmlChar *quoted = conf_quote_text(shown);
    // The quoted copy is owned here and freed after the write; a null result is written as an
    // empty quoted text.
    put(d.out, quoted ? to_char(quoted) : "''");
    qmx_mem_free(quoted);
}

void string_rule(const dump_t &d, const val_value_t *val, const xmlChar *text) {
    // The mask replaces the text before the quote is chosen, so the quotes suit what is shown and
    // not the hidden password.
    const xmlChar *shown = masked(d, val) ? to_xml(VAL_PASSWORD_MASK) : text;
    const char q = quote_for(d, val, shown, std::strlen(to_char(shown)));
    if (q && d.save) {
        saved_string(d, shown);
        return;
    }
    if (q) {
        val_dump_out::put_char(d.out, q);
    }
    put(d.out, to_char(shown));
    if (q) {
        val_dump_out::put_char(d.out, q);
    }
}

void varexpr_content(const dump_t &d, val_value_t *val) {
    const xmlChar *expr = val_get_varexpr(val);
    if (!d.resolve) {
        string_rule(d, val, expr);
        return;
    }
    xmlChar *text = nullptr;
    // A skipped resolution shows the expression itself, while another failure shows an empty text.
    // All three outcomes pass through string_rule, so masking and quoting apply to them as well.
    const status_t res = val_resolve_varexpr(val, &text);
    if (res == NO_ERR) {
        string_rule(d, val, text);
    } else if (res == INFO_OPERATION_SKIPPED) {
        string_rule(d, val, expr);
    } else {
        string_rule(d, val, to_xml(""));
    }
    // The resolved text is owned here and must outlive the string_rule call that writes it.
    qmx_mem_free(text);
}

// ---- lists

std::string member_text(const dump_t &d, qmx_btype_t btyp, const qmx_lmem_t *m) {
    switch (btyp) {
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF: {
            const xmlChar *s = m->val.str ? m->val.str : to_xml("");
            std::string text(to_char(s));
            // A member with a blank gets its own apostrophes, or it would look like two members in
            // the blank-separated list.
            if (!raw(d) && has_space(s)) {
                // appended, not concatenated: GCC 12 at -O3 misreads "'" + std::string as overlapping
                text.insert(text.begin(), '\'');
                text.push_back('\'');
            }
            return text;
        }
        case QMX_BT_ENUM:
            return m->val.enu.name ? to_char(m->val.enu.name) : "";
        case QMX_BT_BITS:
            return m->val.bit.name ? to_char(m->val.bit.name) : "";
        case QMX_BT_BOOLEAN:
            return m->val.boo ? "true" : "false";
        default:
            if (qmx_btype_is_numeric(btyp)) {
                xmlChar buf[QMX_NUM_MAX_STRLEN];
                uint32_t len = 0;
                // A number that cannot be formatted becomes an empty member and does not end the
                // list.
                return qmx_sprintf_num(buf, &m->val.num, btyp, &len) == NO_ERR ? to_char(buf) : "";
            }
            if (const xmlChar *s = qmx_lmem_get_string(m)) {
                return to_char(s);
            }
            return "";
    }
}

// The members separated by blanks, saved as one string.
void print_list_saved(const dump_t &d, const val_value_t *val) {
    // The members are joined first because the reader has to get one string back. The members a
    // and b c become a 'b c', and saved_string then quotes the whole.
    std::string text;
    for (const qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m; m = qmx_next_lmem(m)) {
        if (!text.empty()) {
            text += ' ';
        }
        text += member_text(d, val->v.list.btyp, m);
    }
    saved_string(d, to_xml(text.c_str()));
}

void print_list(const dump_t &d, const val_value_t *val, int32_t start, int32_t indent) {
    if (d.save) {
        print_list_saved(d, val);
        return;
    }
    const qmx_list_t *list = &val->v.list;
    // An empty list still writes a pair of quotes, so the name is followed by a visible value.
    if (qmx_list_empty(list)) {
        put(d.out, "\"\"");
        return;
    }
    const int32_t step = indent < 0 ? 0 : indent;
    // A list whose line length reaches 80 is spread over lines, unless start is negative, which
    // asks for no line breaks. With start 4 and indent 2 the members stand at 6 and the closing
    // quote at 4.
    const bool by_line = start >= 0 && !d.save && qmx_list_linelen(list) >= 80;
    put(d.out, "\"");
    bool first = true;
    for (const qmx_lmem_t *m = qmx_first_lmem(list); m; m = qmx_next_lmem(m)) {
        if (by_line) {
            line(d.out, start + step);
        } else if (!first) {
            put(d.out, " ");
        }
        first = false;
        put(d.out, member_text(d, list->btyp, m).c_str());
    }
    if (by_line) {
        line(d.out, start);
    }
    put(d.out, "\"");
}

// ---- binary

void hex_line(const dump_t &d, const unsigned char *bytes, uint32_t offset, uint32_t count) {
    // A row has the offset, eight hex columns and the characters. A short row is padded in both
    // parts so that the brackets line up: three bytes give three hex pairs, five gaps, three
    // characters and five blanks.
    putf(d.out, "%08X  ", offset);
    for (uint32_t i = 0; i < 8; ++i) {
        if (i < count) {
            putf(d.out, "%02X ", bytes[offset + i]);
        } else {
            put(d.out, "   ");
        }
    }
    put(d.out, " [");
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char ch = bytes[offset + i];
        // The byte is kept unsigned because isprint is undefined for negative values other than
        // EOF.
        val_dump_out::put_char(d.out, std::isprint(ch) ? static_cast<char>(ch) : '.');
    }
    for (uint32_t i = count; i < 8; ++i) {
        put(d.out, " ");
    }
    put(d.out, "]");
}

void print_binary(const dump_t &d, const val_value_t *val, int32_t start, int32_t indent) {
    // A null buffer counts as length 0, whatever ustrlen says.
    const uint32_t len = val->v.binary.ustr ? val->v.binary.ustrlen : 0;
    putf(d.out, "binary string, length '%u'", len);
    const uint32_t maxlen = qmx_get_binary_display_maxlen();
    // The length is reported in any case; the dump is left out when the display limit is 0, the
    // column would be negative or there are no bytes.
    if (maxlen == 0 || start + indent < 0 || len == 0) {
        return;
    }
    const uint32_t shown = len < maxlen ? len : maxlen;
    for (uint32_t off = 0; off < shown; off += 8) {
        line(d.out, start + indent);
        // The last row takes what remains: 20 bytes under a limit of 100 give rows of 8, 8 and 4
        // at offsets 0, 8 and 16.
        hex_line(d, val->v.binary.ustr, off, shown - off < 8 ? shown - off : 8);
    }
    put(d.out, "\n");
}

// ---- extern and intern

void extern_error(const dump_t &d, const char *text) {
    // The mode alone decides here; the record's error print, which val_dump_out::error prefers, is
    // not used.
    if (d.out.mode == VAL_DUMP_STDOUT) {
        log_stdout("%s", text);
    } else {
        log_error("%s", text);
    }
}

void print_extern(const dump_t &d, const val_value_t *val, int32_t start) {
    // The missing name is reported before the opening brace, so no brace is left unclosed.
    if (!val->v.fname) {
        extern_error(d, "\nval: No extern fname");
        return;
    }
    put(d.out, "{");
    line(d.out, start);
    // Just the log mode replaces a file marked as raw with this note; in the other modes its
    // content is read and written.
    if (d.out.mode == VAL_DUMP_LOG && (val_xflags(val) & VAL_XFL_RAW_FILE)) {
        val_dump_out::raw_text(d.out, "**binary file**");
    } else if (FILE *fp = std::fopen(to_char(val->v.fname), "r")) {
        char buf[512];
        // Reading one byte less than the buffer leaves room for the NUL that raw_text needs, so a
        // round passes on at most 511 bytes.
        for (size_t n = std::fread(buf, 1, sizeof buf - 1, fp); n > 0;
             n = std::fread(buf, 1, sizeof buf - 1, fp)) {
            buf[n] = 0;
            val_dump_out::raw_text(d.out, buf);
        }
        std::fclose(fp);
    } else {
        char msg[300];
        std::snprintf(msg, sizeof msg,
                      d.out.mode == VAL_DUMP_LOG ? "\nError: Open extern failed (%s)"
                                                 : "\nval: Open extern failed (%s)",
                      std::strerror(errno));
        extern_error(d, msg);
    }
    // A failed open also arrives here, so the closing brace matches the one already written.
    line(d.out, start);
    put(d.out, "}");
}

void print_intern(const dump_t &d, const val_value_t *val, int32_t start) {
    if (!val->v.intbuff) {
        extern_error(d, "\nval: No internal buffer");
        return;
    }
    put(d.out, "{");
    line(d.out, start);
    // The content goes by dump mode through raw_text, while the braces around it go through put
    // and may reach the record's callbacks.
    val_dump_out::raw_text(d.out, to_char(val->v.intbuff));
    line(d.out, start);
    put(d.out, "}");
}

void print_enum(const dump_t &d, const val_value_t *val) {
    const xmlChar *name = val->v.enu.name;
    if (!name) {
        return;
    }
    // leaf_text repeats this rule: quotes in the save form, otherwise just around a name with a
    // blank. Raw output drops the display quotes.
    if (d.save || (!raw(d) && has_space(name))) {
        putf(d.out, "'%s'", to_char(name));
    } else {
        put(d.out, to_char(name));
    }
}

void print_idref(const dump_t &d, const val_value_t *val) {
    const xmlChar *name = val->v.idref.name;
    if (!name) {
        return;
    }
    // The prefix is written if the namespace id is set and has one: ex and foo give ex:foo,
    // otherwise foo stands alone.
    const xmlChar *pfix = val->v.idref.nsid ? xmlns_get_ns_prefix(val->v.idref.nsid) : nullptr;
    if (pfix) {
        putf(d.out, "%s:", to_char(pfix));
    }
    put(d.out, to_char(name));
}

// Appends text[0, len) at buf + at; false when it does not fit in room.
bool append(char *buf, size_t room, size_t &at, const char *text, size_t len) {
    // Since at never exceeds room, the subtraction cannot wrap, whereas at + len could. A refused
    // piece leaves buf and at unchanged.
    if (len > room - at) {
        return false;
    }
    std::memcpy(buf + at, text, len);
    at += len;
    return true;
}

bool append(char *buf, size_t room, size_t &at, const xmlChar *text) {
    return append(buf, room, at, to_char(text), std::strlen(to_char(text)));
}

// Buffer counterpart of string_rule, with the same masking and quote choice. The value a b needs
// five bytes with its quotes; with room for four the closing quote fails and the result is 0, so
// the bytes already in buf don't count. An empty text without quotes gives 0 too, and
// print_content then writes nothing visible for it.
size_t string_text(const dump_t &d, const val_value_t *val, const xmlChar *text, char *buf, size_t room) {
    const xmlChar *shown = masked(d, val) ? to_xml(VAL_PASSWORD_MASK) : text;
    const size_t len = std::strlen(to_char(shown));
    const char q = quote_for(d, val, shown, len);
    if (q && d.save) {
        return 0;  // the .conf reader's quoting
    }
    size_t at = 0;
    const bool fits = (!q || append(buf, room, at, &q, 1)) && append(buf, room, at, to_char(shown), len) &&
                      (!q || append(buf, room, at, &q, 1));
    return fits ? at : 0;
}

}  // namespace

namespace {

// Whether any of the eight bytes of word is below 0x21 (a blank among them) or an apostrophe.
bool word_may_quote(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    // The xor turns an apostrophe into a zero byte, and taking 1 from zero sets its top bit. The
    // letter a becomes 0x46, then 0x45, and is not marked.
    const uint64_t apostrophes = word ^ (ones * '\'');
    return word_has_low_byte(word) || ((apostrophes - ones) & ~apostrophes & highs) != 0;
}

}  // namespace

char plain_quote(const dump_t &d, const xmlChar *text, size_t len) {
    // Most texts hold neither a blank nor an apostrophe, found eight bytes at a time; a short
    // one is padded with letters.
    bool maybe = false;
    if (len < sizeof(uint64_t)) {
        // The padding byte 0x61 is the letter a, neither low nor an apostrophe, so the unused
        // bytes cannot cause a hit.
        uint64_t word = 0x6161616161616161ULL;
        std::memcpy(&word, text, len);
        maybe = word_may_quote(word);
    } else {
        for (size_t at = 0; at + sizeof(uint64_t) <= len && !maybe; at += sizeof(uint64_t)) {
            uint64_t word = 0;
            std::memcpy(&word, text + at, sizeof word);
            maybe = word_may_quote(word);
        }
        if (!maybe && len % sizeof(uint64_t) != 0) {
            uint64_t word = 0;
            std::memcpy(&word, text + len - sizeof word, sizeof word);
            maybe = word_may_quote(word);
        }
    }
    // The word test is just a filter, and has_space decides. The text don't passes the filter but
    // has no blank, so it gets no quote; don't go gets a double quote.
    if (!maybe || raw(d) || !has_space(text, len)) {
        return 0;
    }
    // The search is bounded by len, so this function needs no NUL after the text.
    return std::memchr(text, '\'', len) ? '"' : '\'';
}

size_t leaf_text(const dump_t &d, const val_value_t *val, char *buf, size_t room) {
    // Wildcards and expressions take precedence over the type in print_content, so they must be
    // turned away before the switch reads the value.
    if ((val->flags & VAL_FL_WILDCARD) || val_get_varexpr(val) || raw(d)) {
        return 0;
    }
    size_t at = 0;
    switch (val->btyp) {
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return val->v.str ? string_text(d, val, val->v.str, buf, room) : 0;
        case QMX_BT_UNION:
            // A union is copied without quotes for display, as print_content does; its save form
            // needs the string rule and is left to that path.
            return val->v.str && !d.save && append(buf, room, at, val->v.str) ? at : 0;
        case QMX_BT_ENUM: {
            const xmlChar *name = val->v.enu.name;
            if (!name) {
                return 0;
            }
            const bool quoted = d.save || has_space(name);
            const bool fits = (!quoted || append(buf, room, at, "'", 1)) && append(buf, room, at, name) &&
                              (!quoted || append(buf, room, at, "'", 1));
            return fits ? at : 0;
        }
        case QMX_BT_BOOLEAN:
            return val->v.boo ? (append(buf, room, at, "true", 4) ? at : 0)
                              : (append(buf, room, at, "false", 5) ? at : 0);
        case QMX_BT_EMPTY:
            // A set empty value has no content, so 0 sends it to print_content, which writes
            // nothing for it.
            return !val->v.boo && append(buf, room, at, "(not set)", 9) ? at : 0;
        case QMX_BT_IDREF: {
            const xmlChar *name = val->v.idref.name;
            const xmlChar *pfix = val->v.idref.nsid ? xmlns_get_ns_prefix(val->v.idref.nsid) : nullptr;
            // A prefix that fits may already be in buf when a later piece fails; the result 0
            // tells the caller to disregard it.
            if (!name || (pfix && !(append(buf, room, at, pfix) && append(buf, room, at, ":", 1)))) {
                return 0;
            }
            return append(buf, room, at, name) ? at : 0;
        }
        default:
            break;
    }
    // A number goes to the output's file, when it has one, else to the log: only a file that
    // shares the print's text takes it in the piece.
    if (!d.one_text || !d.out.rec || !d.out.rec->fp || !qmx_btype_is_numeric(val->btyp) ||
        room < QMX_NUM_MAX_STRLEN) {
        return 0;
    }
    uint32_t len = 0;
    // The formatter is not told the size of buf, which is why less room than QMX_NUM_MAX_STRLEN
    // was turned away above.
    if (qmx_sprintf_num(to_xml(buf), &val->v.num, val->btyp, &len) != NO_ERR) {
        return 0;  // print_content writes the failure
    }
    return len;
}

void print_content(const dump_t &d, val_value_t *val, int32_t start, int32_t indent) {
    // The wildcard comes first, then the expression: both stand in for the stored value, so
    // neither may reach the switch that reads v by type.
    if (val->flags & VAL_FL_WILDCARD) {
        string_rule(d, val, to_xml(VAL_WILDCARD_TEXT));
        return;
    }
    if (val_get_varexpr(val)) {
        varexpr_content(d, val);
        return;
    }
    // A type number past the last known one is reported as an error in place of content, and v is
    // not read.
    if (val->btyp > QMX_LAST_DATATYPE) {
        char msg[48];
        std::snprintf(msg, sizeof msg, "\nval: illegal btype (%d)", static_cast<int>(val->btyp));
        val_dump_out::error(d.out, msg);
        return;
    }
    switch (val->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            print_list(d, val, start, indent);
            return;
        case QMX_BT_ENUM:
            print_enum(d, val);
            return;
        case QMX_BT_EMPTY:
            if (!val->v.boo) {
                put(d.out, "(not set)");
            }
            return;
        case QMX_BT_BOOLEAN:
            put(d.out, val->v.boo ? "true" : "false");
            return;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            if (val->v.str) {
                string_rule(d, val, val->v.str);
            }
            return;
        case QMX_BT_BINARY:
            print_binary(d, val, start, indent);
            return;
        case QMX_BT_UNION:
            // A union takes the string rule, with its quoting and masking, just in the save form;
            // for display it is written as it stands.
            if (val->v.str && d.save) {
                string_rule(d, val, val->v.str);
            } else if (val->v.str) {
                put(d.out, to_char(val->v.str));
            }
            return;
        case QMX_BT_IDREF:
            print_idref(d, val);
            return;
        case QMX_BT_EXTERN:
            print_extern(d, val, start);
            return;
        case QMX_BT_INTERN:
            print_intern(d, val, start);
            return;
        default:
            // Numbers go out by dump mode through number and not through put. A type that is
            // neither listed nor numeric writes nothing.
            if (qmx_btype_is_numeric(val->btyp)) {
                val_dump_out::number(d.out, val->btyp, &val->v.num);
            }
            return;
    }
}

}  // namespace val_dump_text
