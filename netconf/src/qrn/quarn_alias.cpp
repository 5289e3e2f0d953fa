/*
 * Keeps the engine's command aliases as records reached two ways: a queue in name order for
 * showing and saving, and an index by name for look-ups. Definitions from the alias command and
 * from the aliases file pass through handle_alias_text, those of the GUI bridge through
 * update_alias, and both end in set_alias and add_alias. expand_alias then swaps an alias for its
 * value in a command line. Code that adds or removes a record must change queue and index
 * together, and since the index borrows the record's name, the record must leave the index before
 * it is freed.
 */
#include "quarn_alias.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "profile_index.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmx_str.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "quarn_record_test.h"
#include "quarn_unit_test.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

// Bytes of a line read at once, the terminating null included.
constexpr size_t LINE_BUFFER = 4096;
// Bad lines of the file skipped before the reading gives up.
constexpr uint32_t MAX_BAD_LINES = 4;
// Names up to this long are looked up without an allocation.
constexpr size_t SHORT_NAME = 256;

struct alias_list_t {
    dlq_hdr_t que;
    profile_index_t index;  // by name, borrowing the records' names
    // False until the first call of aliases(), which sets up the queue header.
    bool ready;
};

// The one way to the list, so no caller can meet a queue header that was not set up. The flag is a
// plain bool without a lock of its own; the calls rely on the API lock.
alias_list_t &aliases() {
    static alias_list_t list{};
    if (!list.ready) {
        dlq_createSQue(&list.que);
        list.ready = true;
    }
    return list;
}

using qmx_text::C;

bool is_name_start(xmlChar ch) {
    return std::isalpha(ch) || ch == '_';
}

// xmlChar is unsigned, so a byte above 127 is still a valid argument for the ctype calls here and
// in is_name_start.
bool is_name_char(xmlChar ch) {
    return std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_';
}

// Length of the alias name at the start of text: 0 when it does not begin like one.
uint32_t name_length(const xmlChar *text) {
    // Only the leading run of name characters is measured: "a-1=x" gives 3 and "1a" gives 0. What
    // follows the name is not judged here, so each caller that parses a text checks the next byte
    // itself.
    if (!is_name_start(text[0])) {
        return 0;
    }
    uint32_t len = 1;
    while (text[len] && is_name_char(text[len])) {
        ++len;
    }
    return len;
}

// The quote as a text to print around the value: empty without quotes.
const char *quote_text(uint8_t quotes) {
    return quotes == ALIAS_QUOTES_SINGLE ? "'" : quotes == ALIAS_QUOTES_DOUBLE ? "\"" : "";
}

// Takes the record out of both structures without freeing it. It has to run before free_alias,
// because the index compares against a name the record owns.
void unlink_alias(alias_t *alias) {
    profile_index_remove(&aliases().index, alias->name);
    dlq_remove(&alias->qhdr);
}

// Called by the commands and the bridge after a change in memory. handle_alias_text does not call
// it, since loading the file also runs through there and would mark the list as changed by its own
// file.
void mark_changed(void) {
    (void)set_def_quarn_file_changed(QUARN_FILE_ALIASES, TRUE);
}

// The path to read or write: the given one, else the setting; expanded into a new counted text.
xmlChar *alias_file_path(const xmlChar *path, status_t *res) {
    const xmlChar *source = path ? path : to_xml(get_aliases_file());
    *res = NO_ERR;
    // With neither a path nor a setting there is nothing to expand; the result is then null and
    // res becomes ERR_OPERATION_FAILED below, so a null return always comes with an error. The
    // caller frees the text returned.
    xmlChar *full = source ? qmx_get_source(source, res) : nullptr;
    if (!full && *res == NO_ERR) {
        *res = ERR_OPERATION_FAILED;
    }
    return full;
}

// The newline goes in front of each alias, not behind it, so show_alias and show_aliases close
// their output with one more newline.
void write_alias(const alias_t *alias) {
    const char *quote = quote_text(alias->quotes);
    log_write("\n%s=%s%s%s", C(alias->name), quote, C(alias->value), quote);
}

// One line of the file, without its newline, or an over-long line as one bad line.
enum class line_kind { text, too_long, end };

line_kind read_line(FILE *fp, char *buffer) {
    if (!std::fgets(buffer, static_cast<int>(LINE_BUFFER), fp)) {
        return line_kind::end;
    }
    const size_t len = std::strlen(buffer);
    // The usual case: the newline came within the buffer and is cut off. A line of only a newline
    // becomes an empty text, which load_aliases passes over.
    if (len > 0 && buffer[len - 1] == '\n') {
        buffer[len - 1] = '\0';
        return line_kind::text;
    }
    // A full buffer without its newline: the line goes on unless the newline or the end is next.
    int ch = std::fgetc(fp);
    // With a 4096-byte buffer, fgets returns at most 4095 bytes. A line of exactly 4095 characters
    // fits, and its newline is the byte just read, so it counts as whole. A shorter text without a
    // newline is the last line of the file.
    if (ch == '\n' || ch == EOF || len + 1 < LINE_BUFFER) {
        return line_kind::text;
    }
    // The rest of the long line is read away, so that the next call starts on a fresh line and
    // does not take the tail for an alias of its own.
    while (ch != '\n' && ch != EOF) {
        ch = std::fgetc(fp);
    }
    return line_kind::too_long;
}

struct save_cookie_t {
    bool filled;  // the sibling was opened and handed to the writer
};

// Callback of qmx_file_replace that writes the whole list, one line per alias. The first error
// ends the loop and is the one returned; later flush and close errors do not replace it.
status_t fill_aliases(int fd, void *cookie) {
    // Set before anything can fail, so save_aliases can tell a file that could not be opened from
    // one that could not be written.
    static_cast<save_cookie_t *>(cookie)->filled = true;
    // fclose closes the descriptor under the stream, so the stream gets a duplicate and fd stays
    // open for the caller. If fdopen fails, no stream owns the duplicate and it is closed by hand.
    const int dupfd = dup(fd);
    FILE *fp = dupfd >= 0 ? fdopen(dupfd, "w") : nullptr;
    if (!fp) {
        if (dupfd >= 0) {
            close(dupfd);
        }
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    status_t res = NO_ERR;
    for (const alias_t *alias = get_first_alias(); alias && res == NO_ERR;
         alias = get_next_alias(const_cast<alias_t *>(alias))) {
        const char *quote = quote_text(alias->quotes);
        if (std::fprintf(fp, "%s=%s%s%s\n", C(alias->name), quote, C(alias->value), quote) < 0) {
            res = ERR_SYS_CANNOT_WRITE_FILE;
        }
    }
    // Buffered output may fail only now. Flushing apart from closing lets a failed write and a
    // failed close give different statuses.
    if (std::fflush(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (std::fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_CLOSE_FILE;
    }
    return res;
}

// A text parameter of the command's set, or null.
const xmlChar *parm_text(val_value_t *valset, const char *name, bool *given) {
    // given tells a parameter that is absent from one that is present without text; both return
    // null. The text belongs to valset and must not be used after valset is freed.
    val_value_t *parm = valset ? val_find_child(valset, nullptr, to_xml(name)) : nullptr;
    *given = parm != nullptr;
    return parm ? parm->v.str : nullptr;
}

bool aliases_disabled(const server_cb_t *server_cb) {
    if (!server_cb->no_aliases) {
        return false;
    }
    log_info("\nno-aliases is set. aliases and alias commands are disabled");
    return true;
}

}  // namespace

dlq_hdr_t *get_aliasQ(void) {
    return &aliases().que;
}

alias_t *new_alias(const xmlChar *name, uint32_t namelen) {
    if (!name || namelen == 0) {
        return nullptr;
    }
    // The zeroed record starts with a null value and with quotes equal to ALIAS_QUOTES_NONE, a
    // valid state for free_alias and set_alias.
    auto *alias = static_cast<alias_t *>(qmx_mem_zalloc(sizeof(alias_t)));
    if (!alias) {
        return nullptr;
    }
    alias->name = xml_strndup(name, namelen);
    if (!alias->name) {
        qmx_mem_free(alias);
        return nullptr;
    }
    return alias;
}

void free_alias(alias_t *alias) {
    if (!alias) {
        return;
    }
    qmx_mem_free(alias->name);
    qmx_mem_free(alias->value);
    qmx_mem_free(alias);
}

// The new value is checked and copied in full before the record is touched, so on an error the
// alias keeps its old value and quotes.
status_t set_alias(alias_t *alias, const xmlChar *value) {
    QMX_RET_IF_MISSING(!alias, ERR_INT_NULL_PTR);
    uint8_t quotes = ALIAS_QUOTES_NONE;
    xmlChar *copy = nullptr;
    if (value) {
        const uint32_t len = xml_strlen(value);
        if (value[0] == '"' || value[0] == '\'') {
            quotes = value[0] == '"' ? ALIAS_QUOTES_DOUBLE : ALIAS_QUOTES_SINGLE;
            // The length test refuses a lone quote, which would match itself as its own end, and
            // an empty pair such as "". The shortest quoted value has three bytes, of which one is
            // stored. Quotes further inside are kept as they are.
            if (len < 3 || value[len - 1] != value[0]) {
                return ERR_INVALID_VALUE;
            }
            copy = xml_strndup(value + 1, len - 2);
        } else {
            copy = xml_strdup(value);
        }
        if (!copy) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    qmx_mem_free(alias->value);
    alias->value = copy;
    alias->quotes = quotes;
    return NO_ERR;
}

// Takes over the record: on success the list owns it, and when the index refuses it the record is
// freed here. After an error the caller must not touch it again.
status_t add_alias(alias_t *alias) {
    QMX_RET_IF_MISSING(!alias || !alias->name, ERR_INT_NULL_PTR);
    alias_list_t &list = aliases();
    // The index goes first because it refuses a duplicate name. At that point the queue is still
    // unchanged, so nothing has to be undone.
    if (status_t res = profile_index_add(&list.index, alias->name, alias); res != NO_ERR) {
        free_alias(alias);
        return res;
    }
    // The file is written in order, so a load appends each record after the last one.
    alias_t *last = dlq_lastRec<alias_t>(&list.que);
    if (!last || xml_strcmp(last->name, alias->name) < 0) {
        dlq_enque(&alias->qhdr, &list.que);
        return NO_ERR;
    }
    // The walk needs no test for the end: the last name is not below the new one, so it stops
    // there at the latest. With a, c, e in the queue, adding d passes a and c, stops at e and goes
    // in ahead of it.
    alias_t *next = dlq_firstRec<alias_t>(&list.que);
    while (xml_strcmp(next->name, alias->name) < 0) {
        next = dlq_nextRec(next);
    }
    dlq_insertAhead(&alias->qhdr, &next->qhdr);
    return NO_ERR;
}

alias_t *find_alias(const xmlChar *name, uint32_t namelen) {
    if (!name || namelen == 0) {
        return nullptr;
    }
    alias_list_t &list = aliases();
    // The index wants a terminated key, while name is often the start of a longer line. Up to 255
    // bytes plus the null fit in the local array; a longer name takes a heap copy, and running out
    // of memory there looks like "not found".
    if (namelen < SHORT_NAME) {
        xmlChar key[SHORT_NAME];
        std::memcpy(key, name, namelen);
        key[namelen] = 0;
        return static_cast<alias_t *>(profile_index_find(&list.index, key));
    }
    xmlChar *key = xml_strndup(name, namelen);
    auto *alias = key ? static_cast<alias_t *>(profile_index_find(&list.index, key)) : nullptr;
    qmx_mem_free(key);
    return alias;
}

status_t handle_alias_text(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text,
                           boolean from_file, boolean interactive) {
    QMX_RET_IF_MISSING(!text, ERR_INT_NULL_PTR);
    // The whole text is checked before any part of it is used, so the messages below that print it
    // hold no other control characters.
    for (const xmlChar *p = text; *p; ++p) {
        if (*p != '\t' && *p != '\n' && !std::isprint(*p)) {
            log_error("\nError: invalid alias '%s' (%s)", C(text), status_text(ERR_INVALID_VALUE));
            return ERR_INVALID_VALUE;
        }
    }
    const uint32_t namelen = name_length(text);
    // The name must be followed by the end of the text or by "=". "a b=c" stops at the blank after
    // "a" and is refused.
    if (namelen == 0 || (text[namelen] && text[namelen] != '=')) {
        log_error("\nError: invalid alias (%s)", status_text(ERR_INVALID_NAME));
        return ERR_INVALID_NAME;
    }
    if (!text[namelen]) {
        if (from_file) {
            log_debug("\nSkipping alias '%s' because no value set", C(text));
            return NO_ERR;
        }
        return show_alias(server_cb, session_cb, text, namelen);
    }
    const xmlChar *value = text + namelen + 1;
    // A blank right after "=" is refused, yet a value may begin with one inside quotes: for x=' y'
    // the first byte is the quote, and " y" is stored.
    if (!*value || xml_isspace(*value)) {
        log_error("\nError: invalid alias '%s' (%s)", C(text), status_text(ERR_INVALID_VALUE));
        return ERR_INVALID_VALUE;
    }
    // A known name keeps its record and its place in the queue; only the value and quotes change,
    // so the index needs no update.
    if (alias_t *alias = find_alias(text, namelen)) {
        log_debug3("\nAbout to replace alias '%s'\n  old value: '%s'\n  new value: '%s'", C(alias->name),
                   C(alias->value), C(value));
        if (status_t res = set_alias(alias, value); res != NO_ERR) {
            log_error("\nError: invalid alias value '%s'\n", C(value));
            return res;
        }
        if (interactive) {
            log_info("\nUpdated alias '%s'\n", C(alias->name));
        } else {
            log_debug2("\nUpdated alias '%s'", C(alias->name));
        }
        return NO_ERR;
    }
    alias_t *alias = new_alias(text, namelen);
    if (!alias) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (status_t res = set_alias(alias, value); res != NO_ERR) {
        log_error("\nError: invalid alias value '%s'\n", C(value));
        free_alias(alias);
        return res;
    }
    // No free_alias on this path, unlike the one above: add_alias has already freed the record
    // when it fails.
    if (status_t res = add_alias(alias); res != NO_ERR) {
        log_error("\nError: alias was not added '%s'\n", status_text(res));
        return res;
    }
    if (interactive) {
        log_info("\nAdded alias '%s'\n", C(alias->name));
    } else {
        log_debug2("\nAdded alias '%s'", C(alias->name));
    }
    return NO_ERR;
}

status_t show_alias(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name, uint32_t namelen) {
    (void)server_cb;
    (void)session_cb;
    QMX_RET_IF_MISSING(!name, ERR_INT_NULL_PTR);
    if (const alias_t *alias = find_alias(name, namelen)) {
        write_alias(alias);
        log_write("\n");
        return NO_ERR;
    }
    log_error("\nError: alias '");
    // The name is counted and may be followed by more text, hence the precision in the format.
    log_error_append("%.*s", static_cast<int>(namelen), C(name));
    log_error_append("' not found\n");
    return NO_ERR;
}

void show_aliases(void) {
    for (const alias_t *alias = get_first_alias(); alias;
         alias = get_next_alias(const_cast<alias_t *>(alias))) {
        write_alias(alias);
    }
    log_write("\n");
}

// Replaces only the first word and drops the blanks before it. With ll defined as "show log", the
// line "  ll  brief" becomes "show log  brief". The caller owns the new text, and res tells "no
// alias here" from a real failure.
xmlChar *expand_alias(const xmlChar *line, status_t *res) {
    QMX_RET_IF_MISSING(!line || !res, nullptr);
    *res = INFO_OPERATION_SKIPPED;
    while (*line && xml_isspace(*line)) {
        ++line;
    }
    const uint32_t namelen = name_length(line);
    // The word must end right after the name, at a blank or the end of the line. "ll=x" is
    // therefore not expanded even when ll is an alias.
    if (namelen == 0 || (line[namelen] && !xml_isspace(line[namelen]))) {
        return nullptr;
    }
    const alias_t *alias = find_alias(line, namelen);
    if (!alias) {
        return nullptr;
    }
    const xmlChar *rest = line + namelen;
    const uint32_t valuelen = alias->value ? xml_strlen(alias->value) : 0;
    const uint32_t restlen = xml_strlen(rest);
    auto *newline = static_cast<xmlChar *>(qmx_mem_alloc(valuelen + restlen + 1));
    if (!newline) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    if (valuelen) {
        std::memcpy(newline, alias->value, valuelen);
    }
    // The rest is copied with its leading blanks and its null, which is the extra byte in the
    // allocation.
    std::memcpy(newline + valuelen, rest, restlen + 1);
    log_debug2("\nExpanded alias '%s'; new line: '%s'", C(alias->name), C(newline));
    *res = NO_ERR;
    return newline;
}

// Adds to the list in memory without emptying it first: a name already there takes the value from
// the file, and other aliases stay.
status_t load_aliases(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *path,
                      boolean report_open_error) {
    auto *buffer = static_cast<char *>(qmx_mem_alloc(LINE_BUFFER));
    if (!buffer) {
        log_error("\nError: malloc failed\n");
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    xmlChar *full = alias_file_path(path, &res);
    if (!full) {
        log_error("\nError: Expand source '%s' failed (%s)", C(path ? path : to_xml(get_aliases_file())),
                  status_text(res));
        qmx_mem_free(buffer);
        return res;
    }
    FILE *fp = std::fopen(C(full), "r");
    if (!fp) {
        if (report_open_error) {
            log_error("\nError: Aliases file '%s' could not be opened\n", C(full));
            res = ERR_SYS_CANNOT_OPEN_FILE;
        } else {
            log_debug("\nAliases file '%s' could not be opened\n", C(full));
        }
        qmx_mem_free(full);
        qmx_mem_free(buffer);
        return res;
    }
    uint32_t bad_lines = 0;
    // Empty lines and lines beginning with "#" are passed over. Each other line runs through
    // handle_alias_text as a file line, so a bare name is skipped and not shown.
    for (line_kind kind = read_line(fp, buffer); kind != line_kind::end; kind = read_line(fp, buffer)) {
        status_t line_res = NO_ERR;
        if (kind == line_kind::too_long) {
            line_res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
            log_error("\nError: invalid alias (%s)", status_text(line_res));
        } else if (buffer[0] && buffer[0] != '#') {
            line_res = handle_alias_text(server_cb, session_cb, to_xml(buffer), TRUE, FALSE);
        }
        // Only bad lines raise the count: the fourth gives 4, which is not above 4, and the fifth
        // ends the loop. Aliases read before that stay defined.
        if (line_res != NO_ERR && ++bad_lines > MAX_BAD_LINES) {
            log_error("\nError: skipping aliases; too many errors\n");
            break;
        }
    }
    std::fclose(fp);
    // The status returned is that of this call. Bad lines are logged one by one but do not make
    // the load fail.
    res = update_def_quarn_file_mtime(QUARN_FILE_ALIASES, full);
    qmx_mem_free(full);
    qmx_mem_free(buffer);
    return res;
}

status_t save_aliases(const xmlChar *path) {
    status_t res = NO_ERR;
    xmlChar *full = alias_file_path(path, &res);
    if (!full) {
        log_error("\nError: Expand source '%s' failed (%s)\n", C(path ? path : to_xml(get_aliases_file())),
                  status_text(res));
        return res;
    }
    // Asked before the file is opened, since the replacement would overwrite what another program
    // stored there. Any status but NO_ERR ends the save with the file untouched.
    res = check_for_saving_def_quarn_file(QUARN_FILE_ALIASES, full);
    if (res == NO_ERR) {
        save_cookie_t cookie{false};
        res = qmx_file_replace(C(full), 0600, fill_aliases, &cookie);
        if (res != NO_ERR && !cookie.filled) {
            log_error("\nError: Open aliases file '%s' failed (%s)\n", C(full), status_text(res));
        } else if (res != NO_ERR) {
            log_error("\nError: Write aliases file '%s' failed (%s)\n", C(full), status_text(res));
        } else {
            // The replacement has changed the file's time, so the new time is recorded; otherwise
            // the next save would take the engine's own write for a foreign one.
            res = update_def_quarn_file_mtime(QUARN_FILE_ALIASES, full);
        }
    }
    qmx_mem_free(full);
    return res;
}

void free_aliases(void) {
    alias_list_t &list = aliases();
    // The index is emptied first because its entries point at names that the loop below frees. The
    // list stays usable afterwards and can be filled again.
    profile_index_clean(&list.index);
    while (alias_t *alias = dlq_dequeRec<alias_t>(&list.que)) {
        free_alias(alias);
    }
}

status_t update_alias(const xmlChar *name, const xmlChar *value, boolean set) {
    QMX_RET_IF_MISSING(!name, ERR_INT_NULL_PTR);
    if (!*name) {
        return ERR_INVALID_VALUE;
    }
    if (!qmx_valid_name2(name)) {
        return ERR_INVALID_NAME;
    }
    // An alias always holds something to put in place of its name.
    if (set && (!value || !*value)) {
        return ERR_INVALID_VALUE;
    }
    // Four cases follow: set an existing alias, delete an existing one, fail to delete a missing
    // one, or create a new one. A null value was refused above, because set_alias would take it as
    // a request to clear the value.
    alias_t *alias = find_alias(name, xml_strlen(name));
    status_t res = NO_ERR;
    if (alias && set) {
        res = set_alias(alias, value);
    } else if (alias) {
        unlink_alias(alias);
        free_alias(alias);
    } else if (!set) {
        res = ERR_NOT_FOUND;
    } else if (!(alias = new_alias(name, xml_strlen(name)))) {
        res = ERR_INT_MALLOC_FAILED;
    } else if ((res = set_alias(alias, value)) != NO_ERR) {
        free_alias(alias);
    } else {
        // add_alias frees the record itself when it fails, so only the set_alias failure above
        // needs a free_alias.
        res = add_alias(alias);
    }
    if (res == NO_ERR) {
        mark_changed();
    }
    return res;
}

alias_t *get_first_alias(void) {
    return dlq_firstRec<alias_t>(&aliases().que);
}

alias_t *get_next_alias(alias_t *alias) {
    return alias ? dlq_nextRec(alias) : nullptr;
}

const xmlChar *get_alias_name(const alias_t *alias) {
    return alias ? alias->name : nullptr;
}

const xmlChar *get_alias_value(const alias_t *alias) {
    return alias ? alias->value : nullptr;
}

// With "name=value" it defines an alias, with a bare name it shows that one, and without the
// parameter it shows them all. var points into valset, which is therefore freed last.
status_t do_alias(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (aliases_disabled(server_cb)) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    bool given = false;
    const xmlChar *var = parm_text(valset, "var", &given);
    // A display answers here, with no server reply to fill a recorded step: the step is made
    // before its answer and takes the answer's type.
    const bool display = !given || (var && !std::strchr(C(var), '='));
    if (display) {
        (void)new_record_step(server_cb, session_cb, rpc, line);
    }
    if (given) {
        // A parameter present without text becomes an empty string, which handle_alias_text
        // refuses as an invalid name.
        res = handle_alias_text(server_cb, session_cb, var ? var : to_xml(""), FALSE, TRUE);
        // A bare name only shows the alias.
        if (res == NO_ERR && var && std::strchr(C(var), '=')) {
            mark_changed();
        }
    } else {
        show_aliases();
    }
    if (display && res == NO_ERR) {
        (void)record_reply_data_hook(server_cb, session_cb, UT_RESULT_NONE, nullptr, nullptr);
    }
    val_free_value(valset);
    return res;
}

status_t do_aliases(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (aliases_disabled(server_cb)) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    bool load = false;
    bool save = false;
    const xmlChar *load_file = parm_text(valset, "load", &load);
    const xmlChar *save_file = parm_text(valset, "save", &save);
    // The choices are tried in a fixed order: clear wins over load and load over save. With none
    // of them, the aliases are shown.
    if (valset && val_find_child(valset, nullptr, to_xml("clear"))) {
        if (dlq_isEmpty(get_aliasQ())) {
            log_info("\nNo aliases found\n");
        } else {
            free_aliases();
            log_info("\nDeleted all aliases from memory\n");
            mark_changed();
        }
    } else if (load) {
        // A file the user named must exist, so failing to open it is an error. Without a name the
        // setting supplies the path, and a file that cannot be opened is only noted at debug
        // level.
        const bool named = load_file && *load_file;
        const xmlChar *file = named ? load_file : to_xml(get_aliases_file());
        res = load_aliases(server_cb, session_cb, file, named ? TRUE : FALSE);
        if (res != NO_ERR) {
            log_error("\nLoad aliases from '%s' failed (%s)\n", C(file), status_text(res));
        } else {
            log_info("\nLoaded aliases OK from '%s'\n", C(file));
        }
    } else if (save) {
        const xmlChar *file = save_file && *save_file ? save_file : to_xml(get_aliases_file());
        res = save_aliases(file);
        if (res == NO_ERR) {
            log_info("\nSaved aliases OK to '%s'\n", C(file));
        } else if (res != INFO_OPERATION_CANCELED) {
            log_error("\nSave aliases to '%s' failed (%s)\n", C(file), status_text(res));
        }
    } else {
        show_aliases();
    }
    val_free_value(valset);
    return res;
}

status_t do_unset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != NO_ERR) {
        val_free_value(valset);
        return res;
    }
    bool given = false;
    const xmlChar *name = parm_text(valset, "name", &given);
    // name belongs to valset and not to the alias, so it can still be printed after the alias is
    // freed.
    alias_t *alias = name ? find_alias(name, xml_strlen(name)) : nullptr;
    if (alias) {
        unlink_alias(alias);
        free_alias(alias);
        mark_changed();
        log_info("\nDeleted alias '%s'\n", C(name));
    } else {
        log_error("\nError: unknown alias '%s'\n", C(name));
        res = ERR_INVALID_VALUE;
    }
    val_free_value(valset);
    return res;
}
