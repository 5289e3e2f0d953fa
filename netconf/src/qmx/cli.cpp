/*
 * Turns a command line into parameter values, in two ways that both join the arguments into one
 * text buffer and scan that. The bootstrap scan, cli_parse_raw, needs no schema: it fills records
 * the caller has queued and passes over names it does not know. The full parser,
 * cli_parse_inline2, matches names against the children of a schema object and sets values in a
 * result tree; unless only values were asked for, it then adds defaults and runs the checks. Its
 * state travels in one cli_pcb_t, whose text members point into the joined buffer, so the buffer
 * must outlive the parse.
 */
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "json_parse.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_enabled.h"
#include "obj_flag_access.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qmx_settings.h"
#include "val_build.h"
#include "val_child.h"
#include "val_default.h"
#include "val_inst.h"
#include "val_set.h"
#include "val_simval.h"
#include "val_when.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

// The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
bool is_blank(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

// The name pointer is kept, not copied, so the string must outlive the record. The zeroed
// allocation gives an empty value, no list and a count of 0.
cli_rawparm_t *new_rawparm(const char *name, boolean hasvalue, boolean islist) {
    if (!name) {
        return nullptr;
    }
    auto *parm = static_cast<cli_rawparm_t *>(qmx_mem_zalloc(sizeof(cli_rawparm_t)));
    if (!parm) {
        return nullptr;
    }
    parm->name = name;
    parm->hasvalue = hasvalue;
    parm->islist = islist;
    return parm;
}

bool is_name_start(char ch) {
    return std::isalpha(static_cast<unsigned char>(ch)) != 0 || ch == '_';
}

bool is_name_char(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '.' || ch == '_';
}

// Length of the part of a white-space-holding argument that may stay bare: up to two dashes,
// a parameter name, then "=" (blanks allowed before it) or the white space after the name.
// 0 when the argument does not start that way, and is then quoted whole.
size_t bare_prefix(std::string_view arg) {
    // With "--name=a b" the name ends at 6, the "=" makes the result 7, and append_arg writes
    // --name="a b". With "--name a b" the result is also 7, just past the blank. "a+b c" gives 0,
    // because "+" can neither continue a name nor end one.
    size_t pos = 0;
    while (pos < 2 && pos < arg.size() && arg[pos] == '-') {
        ++pos;
    }
    if (pos == arg.size() || !is_name_start(arg[pos])) {
        return 0;
    }
    while (pos < arg.size() && is_name_char(arg[pos])) {
        ++pos;
    }
    if (pos < arg.size() && arg[pos] == '=') {
        return pos + 1;
    }
    if (pos == arg.size() || !is_blank(arg[pos])) {
        return 0;
    }
    size_t after = pos;
    while (after < arg.size() && is_blank(arg[after])) {
        ++after;
    }
    return (after < arg.size() && arg[after] == '=') ? after + 1 : after;
}

// An argument that is empty or all white space needs no quotes: it is copied as it stands and
// melts into the separators.
bool needs_quotes(std::string_view arg) {
    bool has_blank = false;
    bool has_text = false;
    for (char ch : arg) {
        (is_blank(ch) ? has_blank : has_text) = true;
    }
    return has_blank && has_text;
}

// The quote that keeps the text one value: a double quote would end early at a double quote
// inside it, or be escaped by a final backslash. 0 when neither quote can hold it.
char quote_for(std::string_view text) {
    // The final backslash matters because read_quoted takes a backslash and a double quote as an
    // escaped pair; inside single quotes it has no such rule. A text such as it's "x" holds both
    // quotes and gives 0.
    bool single_only = text.find('"') != std::string_view::npos || (!text.empty() && text.back() == '\\');
    if (!single_only) {
        return '"';
    }
    return text.find('\'') == std::string_view::npos ? '\'' : '\0';
}

// Writes at *out and moves it past the text, which takes at most two characters more than arg. On
// an error *out is unchanged. Mode 2 copies without quotes, so white space inside an argument then
// separates words like the blanks between arguments.
status_t append_arg(char **out, std::string_view arg, int32_t mode) {
    if (mode == 2 || !needs_quotes(arg)) {
        *out = std::copy(arg.begin(), arg.end(), *out);
        return NO_ERR;
    }
    // The quote is chosen for the part after the bare prefix, since that is the part it has to
    // enclose.
    size_t keep = bare_prefix(arg);
    std::string_view rest = arg.substr(keep);
    char quote = quote_for(rest);
    if (!quote) {
        return ERR_INVALID_VALUE;
    }
    char *cur = std::copy(arg.begin(), arg.begin() + static_cast<ptrdiff_t>(keep), *out);
    *cur++ = quote;
    cur = std::copy(rest.begin(), rest.end(), cur);
    *cur++ = quote;
    *out = cur;
    return NO_ERR;
}

void log_raw_args(int argc, char *argv[]) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG2) {
        return;
    }
    // No schema says yet which parameter is a secret: a name that says "password" is taken for
    // one, its value masked whether it follows '=' or comes as the next argument.
    log_debug2("\nCLI bootstrap: input parameters:");
    bool mask_next = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (mask_next) {
            log_debug2("\n   arg%d: '%s'", i, "****");
            mask_next = false;
            continue;
        }
        const size_t eq = arg.find('=');
        // Without an "=", eq is npos and substr gives the whole argument. So "--password=abc" is
        // logged as --password=****, while a lone "--password" sets mask_next for the argument
        // after it.
        const bool secret = i > 0 && !arg.empty() && arg[0] == '-' &&
                            arg.substr(0, eq).find("password") != std::string_view::npos;
        if (secret && eq != std::string_view::npos) {
            log_debug2("\n   arg%d: '%.*s=%s'", i, static_cast<int>(eq), arg.data(), "****");
        } else {
            mask_next = secret;
            log_debug2("\n   arg%d: '%s'", i, argv[i] ? argv[i] : "");
        }
    }
}

cli_rawparm_t *find_rawparm_n(std::string_view name, dlq_hdr_t *parmQ) {
    for (auto *parm = dlq_firstRec<cli_rawparm_t>(parmQ); parm; parm = dlq_nextRec(parm)) {
        if (name == parm->name) {
            return parm;
        }
    }
    return nullptr;
}

// Reads one value starting at *pos (white space already skipped); a quoted value loses
// its quotes.
std::string_view read_value(const char *buff, size_t len, size_t *pos) {
    // An opening quote runs to the next quote of the same kind, or to the end of the buffer when
    // there is none; backslashes have no meaning here. For "a b" in double quotes at 0, the value
    // is the three characters inside and *pos becomes 5.
    size_t start = *pos;
    if (start < len && (buff[start] == '"' || buff[start] == '\'')) {
        const char quote = buff[start];
        ++start;
        size_t end = start;
        while (end < len && buff[end] != quote) {
            ++end;
        }
        *pos = end < len ? end + 1 : end;
        return {buff + start, end - start};
    }
    size_t end = start;
    while (end < len && !is_blank(buff[end])) {
        ++end;
    }
    *pos = end;
    return {buff + start, end - start};
}

// A repeated parameter keeps its last value, as the earlier text and list are freed first. Both
// pointers are cleared so that a failed allocation leaves nothing that cli_free_rawparm would free
// twice.
status_t store_value(cli_rawparm_t *parm, std::string_view value) {
    qmx_mem_free(parm->value);
    parm->value = nullptr;
    qmx_free_list(parm->list);
    parm->list = nullptr;
    parm->value = xml_ch_strndup(value.data(), static_cast<uint32_t>(value.size()));
    if (!parm->value) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (!parm->islist) {
        return NO_ERR;
    }
    // A list parameter keeps both forms: the text as written in value and its split form in list.
    parm->list = qmx_new_list(QMX_BT_SLIST);
    if (!parm->list) {
        return ERR_INT_MALLOC_FAILED;
    }
    log_debug2("\n%s: parm (%p) is xsdlist '%s'", "cli_parse_raw", static_cast<void *>(parm), parm->value);
    return qmx_set_list(QMX_BT_SLIST, to_xml(parm->value), parm->list);
}

size_t skip_blanks(const char *buff, size_t len, size_t pos) {
    while (pos < len && is_blank(buff[pos])) {
        ++pos;
    }
    return pos;
}

// One parameter (and its value) starting at *pos.
status_t scan_one(const char *buff, size_t len, size_t *pos, dlq_hdr_t *rawparmQ) {
    size_t cur = *pos;
    for (int dash = 0; dash < 2 && cur < len && buff[cur] == '-'; ++dash) {
        ++cur;
    }
    // Dashes at the very end of the buffer have no name after them.
    if (cur == len && cur > *pos) {
        return ERR_WRONG_LENGTH;
    }
    size_t name_start = cur;
    while (cur < len && buff[cur] != '=' && !is_blank(buff[cur])) {
        ++cur;
    }
    cli_rawparm_t *parm = find_rawparm_n({buff + name_start, cur - name_start}, rawparmQ);
    bool by_equals = cur < len && buff[cur] == '=';
    if (parm) {
        // Counts appearances, so it goes up even when reading the value fails further down.
        ++parm->count;
    }
    if (by_equals) {
        ++cur;
    }
    // A name that is not in the queue gives up a value only when "=" follows. In "--foo bar" with
    // foo unknown, bar is scanned next as a name of its own; in "--foo=bar" both are passed over.
    bool takes_value = by_equals || (parm && parm->hasvalue);
    if (!takes_value) {
        *pos = cur;
        return NO_ERR;
    }
    cur = skip_blanks(buff, len, cur);
    // A known parameter with nothing after it is an error; an unknown one is let through with an
    // empty value that is dropped.
    if (parm && cur == len) {
        *pos = cur;
        return ERR_INVALID_VALUE;
    }
    std::string_view value = read_value(buff, len, &cur);
    *pos = cur;
    return parm ? store_value(parm, value) : NO_ERR;
}

}  // namespace

cli_rawparm_t *cli_new_rawparm(const char *name, boolean islist) {
    return new_rawparm(name, TRUE, islist);
}

cli_rawparm_t *cli_new_empty_rawparm(const char *name) {
    return new_rawparm(name, FALSE, FALSE);
}

// The name is not freed, because the record only borrows it.
void cli_free_rawparm(cli_rawparm_t *parm) {
    QMX_VOID_QUIET_IF_MISSING(!parm);
    qmx_mem_free(parm->value);
    qmx_free_list(parm->list);
    qmx_mem_free(parm);
}

// Empties the queue and frees its records; the queue header itself stays with the caller.
void cli_clean_rawparmQ(dlq_hdr_t *parmQ) {
    QMX_VOID_IF_MISSING(!parmQ);
    while (auto *parm = dlq_dequeRec<cli_rawparm_t>(parmQ)) {
        cli_free_rawparm(parm);
    }
}

cli_rawparm_t *cli_find_rawparm(const char *name, dlq_hdr_t *parmQ) {
    QMX_RET_IF_MISSING(!name || !parmQ, nullptr);
    return find_rawparm_n(name, parmQ);
}

// Joins argv[1] onwards with single blanks; argv[0], the program name, is left out. The caller
// owns the returned buffer and frees it with qmx_mem_free. On null the reason is in *res, unless
// one of the pointer arguments was itself null.
char *copy_argv_to_buffer(int argc, char *argv[], int32_t mode, uint32_t *len, status_t *res) {
    QMX_RET_IF_MISSING(!argv || !len || !res, nullptr);
    *len = 0;
    if (mode != 1 && mode != 2) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    // Room for each argument beyond its text: one separator, plus two quotes in mode 1. For "a"
    // and "x=b c" that makes 1 + 4 + 8 = 13 bytes, of which a x="b c" and its terminator use 10.
    size_t extra = mode == 1 ? 3 : 1;
    size_t total = 1;
    for (int i = 1; i < argc; ++i) {
        total += (argv[i] ? std::strlen(argv[i]) : 0) + extra;
    }
    auto *buff = static_cast<char *>(qmx_mem_alloc(total));
    if (!buff) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    char *out = buff;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            *out++ = ' ';
        }
        status_t res2 = append_arg(&out, argv[i] ? argv[i] : "", mode);
        if (res2 != NO_ERR) {
            qmx_mem_free(buff);
            *res = res2;
            return nullptr;
        }
    }
    *out = '\0';
    *len = static_cast<uint32_t>(out - buff);
    *res = NO_ERR;
    return buff;
}

// The caller fills rawparmQ with the parameters it wants before the call, and their values and
// counts are set in place. With an empty queue, or nothing after the program name, there is
// nothing to do.
status_t cli_parse_raw(int argc, char *argv[], dlq_hdr_t *rawparmQ) {
    QMX_RET_IF_MISSING(!argv || !rawparmQ, ERR_MISSING_PARAMETER);
    if (dlq_isEmpty(rawparmQ) || argc < 2) {
        return NO_ERR;
    }
    log_raw_args(argc, argv);
    uint32_t len = 0;
    status_t res = NO_ERR;
    char *buff = copy_argv_to_buffer(argc, argv, 1, &len, &res);
    if (!buff) {
        return res;
    }
    size_t pos = skip_blanks(buff, len, 0);
    // Stops at the first error; parameters read before it keep their values. The buffer can be
    // freed afterwards because store_value makes its own copies.
    while (res == NO_ERR && pos < len) {
        res = scan_one(buff, len, &pos, rawparmQ);
        pos = skip_blanks(buff, len, pos);
    }
    qmx_mem_free(buff);
    return res;
}

// ------------------------------------------------------------------ the parameter parser

namespace {

constexpr const char *kMasked = "****";

const char *name_of(const obj_template_t *obj) {
    const xmlChar *name = obj ? obj_get_name(obj) : nullptr;
    return name ? to_char(name) : "";
}

// Limits names in log and error lines; matching uses the full name.
constexpr size_t kMaxNameShown = 127;
constexpr size_t kMaxPathText = 4095;

// The parse of one joined command line.
struct cli_pcb_t {
    // The first three members are borrowed: the struct has no destructor and frees none of them.
    runstack_context_t *rcxt = nullptr;
    const cli_parse_parms_t *parms = nullptr;
    val_value_t *result = nullptr;
    std::string_view buf;
    // Index of the next unread character of buf. It may equal buf.size(), so code that reads
    // buf[pos] has to test it first.
    size_t pos = 0;
    // The parameter being read, for the error report.
    std::string_view pname;
    obj_template_t *pobj = nullptr;
    std::string_view valtext;
    // Set by read_value_form. From then on pos may already be past the value, so the error report
    // uses valtext instead of the rest of the buffer.
    bool reading_value = false;
    // Set right after a container path parameter.
    std::string_view pathtext;
    bool after_path = false;
    bool stop = false;  // the parse ends here without an error
};

// How a value was written.
enum class value_form_t { PLAIN, QUOTED, INLINE, XML_TEXT };

// What the read functions hand to set_parm. The text is a view into the joined buffer and has no
// terminator of its own.
struct value_t {
    std::string_view text;  // as it goes to the setter (quotes already removed or kept)
    value_form_t form = value_form_t::PLAIN;
};

size_t skip_blanks(std::string_view buf, size_t pos) {
    while (pos < buf.size() && is_blank(buf[pos])) {
        ++pos;
    }
    return pos;
}

size_t word_end(std::string_view buf, size_t pos) {
    while (pos < buf.size() && !is_blank(buf[pos])) {
        ++pos;
    }
    return pos;
}

std::string shown_name(std::string_view name) {
    return std::string(name.substr(0, kMaxNameShown));
}

// With no object the text is shown as it is, so callers pass the parameter as soon as one has been
// matched.
std::string shown_value(const obj_template_t *obj, std::string_view text) {
    if (obj && obj_is_password(obj)) {
        return kMasked;
    }
    return std::string(text);
}

// The cases run from the most specific to the least. A path that was just accepted is printed
// straight after the name, as in (con/leaf=5). Then comes the value being read, then the name
// alone at the end of the buffer, and last the name with the unread text.
void report_parm_error(const cli_pcb_t &pcb, status_t res) {
    const std::string name = shown_name(pcb.pname);
    const char *text = status_text(res);
    if (name.empty()) {
        log_error("\nError: %s", text);
    } else if (!pcb.pathtext.empty()) {
        log_error("\nError: %s (%s%s)", text, name.c_str(), std::string(pcb.pathtext).c_str());
    } else if (pcb.reading_value) {
        log_error("\nError: %s (%s = %s)", text, name.c_str(), shown_value(pcb.pobj, pcb.valtext).c_str());
    } else if (pcb.pos >= pcb.buf.size()) {
        log_error("\nError: %s (%s)", text, name.c_str());
    } else {
        log_error("\nError: %s (%s = %s)", text, name.c_str(),
                  shown_value(pcb.pobj, pcb.buf.substr(pcb.pos)).c_str());
    }
}

// quiet lowers the message to a debug line; unknown_parm returns the error either way.
void log_unknown(const cli_pcb_t &pcb, std::string_view name) {
    const std::string shown = shown_name(name);
    if (pcb.parms->quiet) {
        log_debug2("\nGot unknown parameter (%s)", shown.c_str());
    } else {
        log_error("\nError: Unknown parameter (%s)", shown.c_str());
    }
}

// The parameter a word names, exactly or as the one child it begins.
obj_template_t *named_parm(obj_template_t *set, std::string_view name) {
    // Used for masking alone, so it accepts an unambiguous short form whether or not the parse
    // itself has autocomp set.
    const auto len = static_cast<uint32_t>(name.size());
    if (obj_template_t *obj = obj_find_child_str(set, nullptr, to_xml(name.data()), len)) {
        return obj;
    }
    uint32_t count = 0;
    obj_template_t *match = obj_match_child_str(set, nullptr, to_xml(name.data()), len, &count);
    return count == 1 ? match : nullptr;
}

// Where the first password parameter named in the text ends; npos when there is none.
size_t secret_name_end(std::string_view text, obj_template_t *set) {
    // Goes word by word, so a password name is also found in the middle of an argument that holds
    // several words. If the schema has a password parameter called "password", the text
    // "--password=abc" gives 10, the index of the "=".
    size_t pos = skip_blanks(text, 0);
    while (pos < text.size()) {
        size_t start = pos;
        while (start < text.size() && start - pos < 2 && text[start] == '-') {
            ++start;
        }
        size_t end = start;
        while (end < text.size() && is_name_char(text[end])) {
            ++end;
        }
        obj_template_t *parm = end > start ? named_parm(set, text.substr(start, end - start)) : nullptr;
        if (parm && obj_is_password(parm)) {
            return end;
        }
        pos = skip_blanks(text, word_end(text, pos));
    }
    return std::string_view::npos;
}

// Everything after the first password parameter named in an argument is masked, and the next
// argument too when the value comes separately.
void log_parse_args(int argc, char *argv[], obj_template_t *set) {
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3) {
        return;
    }
    log_debug3("\nCLI: input parameters:");
    bool mask_next = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        // The program name and an argument that is masked whole are not searched.
        const size_t end = (i > 0 && set && !mask_next) ? secret_name_end(arg, set) : std::string_view::npos;
        if (mask_next) {
            log_debug3("\n   arg%d: '%s'", i, kMasked);
        } else if (end != std::string_view::npos && end < arg.size()) {
            log_debug3("\n   arg%d: '%s%c%s'", i, std::string(arg.substr(0, end)).c_str(),
                       arg[end] == '=' ? '=' : ' ', kMasked);
        } else {
            log_debug3("\n   arg%d: '%s'", i, std::string(arg).c_str());
        }
        // A name that ends its argument has its value in the next one: "--password" is 10 long and
        // its name ends at 10. An argument that was itself masked does not mask its successor.
        mask_next = !mask_next && end == arg.size();
    }
}

// ---- value forms

status_t read_inline(cli_pcb_t &pcb, value_t *val) {
    // Three quotes open and three close, hence the steps of 3. Nothing inside is an escape, so the
    // data ends at the first three double quotes in a row.
    size_t start = pcb.pos + 3;
    size_t end = pcb.buf.find("\"\"\"", start);
    if (end == std::string_view::npos) {
        log_error("\nError: unfinished inline data found '%s'",
                  shown_value(pcb.pobj, pcb.buf.substr(pcb.pos)).c_str());
        return ERR_UNENDED_QUOTED_STRING;
    }
    val->text = pcb.buf.substr(start, end - start);
    val->form = value_form_t::INLINE;
    pcb.pos = end + 3;
    return NO_ERR;
}

// Reads up to the matching quote. In double quotes a backslash before a double quote or another
// backslash makes the scan step over both; the pair stays in the text as written. Single quotes
// have no escapes.
status_t read_quoted(cli_pcb_t &pcb, value_t *val) {
    const char quote = pcb.buf[pcb.pos];
    size_t cur = pcb.pos + 1;
    while (cur < pcb.buf.size() && pcb.buf[cur] != quote) {
        const bool escape = quote == '"' && pcb.buf[cur] == '\\' && cur + 1 < pcb.buf.size() &&
                            (pcb.buf[cur + 1] == '"' || pcb.buf[cur + 1] == '\\');
        cur += escape ? 2 : 1;
    }
    if (cur >= pcb.buf.size()) {
        log_error("\nError: unfinished string found '%s'",
                  shown_value(pcb.pobj, pcb.buf.substr(pcb.pos)).c_str());
        return ERR_UNENDED_QUOTED_STRING;
    }
    // For "ab" in double quotes at 0, cur stops at 3. A script gets the four characters with their
    // quotes, other callers get the two inside, and pos becomes 4 for both.
    val->text = pcb.parms->script ? pcb.buf.substr(pcb.pos, cur + 1 - pcb.pos)
                                  : pcb.buf.substr(pcb.pos + 1, cur - pcb.pos - 1);
    val->form = value_form_t::QUOTED;
    pcb.pos = cur + 1;
    return NO_ERR;
}

status_t read_xml_text(cli_pcb_t &pcb, value_t *val) {
    // The search for "]" starts after the first ">", so a bracket inside the opening tag does not
    // end the value. In [<a>x</a>] the ">" is at 3 and the "]" at 9; the text keeps its brackets
    // and pos becomes 10.
    size_t gt = pcb.buf.find('>', pcb.pos + 2);
    size_t end = gt == std::string_view::npos ? gt : pcb.buf.find(']', gt + 1);
    if (end == std::string_view::npos) {
        return ERR_DATA_MISSING;
    }
    val->text = pcb.buf.substr(pcb.pos, end + 1 - pcb.pos);
    val->form = value_form_t::XML_TEXT;
    pcb.pos = end + 1;
    return NO_ERR;
}

// The value at pcb.pos, in whichever form it is written.
status_t read_value_form(cli_pcb_t &pcb, value_t *val) {
    // pos must be inside the buffer, since front() on an empty view is undefined; the callers test
    // this or start on a character they have just seen. The three-quote test has to come before
    // the one-quote test, which would match it too.
    std::string_view rest = pcb.buf.substr(pcb.pos);
    pcb.reading_value = true;
    pcb.valtext = rest.substr(0, word_end(rest, 0));
    if (rest.starts_with("\"\"\"")) {
        return read_inline(pcb, val);
    }
    if (rest.front() == '"' || rest.front() == '\'') {
        return read_quoted(pcb, val);
    }
    if (pcb.parms->script && rest.starts_with("[<")) {
        return read_xml_text(pcb, val);
    }
    val->text = pcb.valtext;
    val->form = value_form_t::PLAIN;
    pcb.pos += val->text.size();
    return NO_ERR;
}

}  // namespace

namespace {

// ---- inline data

// The first value the JSON reader makes of the text; further values are dropped.
val_value_t *parse_json_inline(std::string_view text, obj_template_t *obj, status_t *res) {
    dlq_hdr_t que;
    dlq_createSQue(&que);
    // The view is part of the joined buffer and not terminated where it ends, so the reader gets a
    // terminated copy.
    const std::string copy(text);
    *res = json_parse_buffer_notop(to_xml(copy.c_str()), obj, &que);
    auto *first = dlq_dequeRec<val_value_t>(&que);
    if (!dlq_isEmpty(&que)) {
        log_debug("\nIgnoring extra JSON inline data values");
        val_clean_valQ(&que);
    }
    // A value may have been queued before the error was met; it is freed here, so the caller gets
    // either a value or an error.
    if (*res != NO_ERR) {
        val_free_value(first);
        return nullptr;
    }
    return first;
}

// data must not be empty; make_inline_checked has already found "{" or "<" at its start. "{" goes
// to the JSON reader whatever the other settings are, and the rest is treated as XML.
val_value_t *make_inline_value(cli_pcb_t &pcb, obj_template_t *obj, std::string_view data, status_t *res) {
    const std::string text(data);
    if (data.front() == '{') {
        return parse_json_inline(data, obj, res);
    }
    if (pcb.parms->inline_xml_internal) {
        val_value_t *made = val_make_internal_value(obj_get_name(obj), to_xml(text.c_str()));
        *res = made ? NO_ERR : ERR_INT_MALLOC_FAILED;
        if (made) {
            made->nsid = obj_get_nsid(obj);
        }
        return made;
    }
    // Plain XML needs the caller's converter, so without one it is refused.
    if (!pcb.parms->xml_cb) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return pcb.parms->xml_cb(to_xml(text.c_str()), obj, res);
}

status_t make_inline_checked(cli_pcb_t &pcb, obj_template_t *obj, std::string_view text, val_value_t **made) {
    *made = nullptr;
    if (!qmx_obj_is_data_or_rpcio(obj)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    size_t start = skip_blanks(text, 0);
    if (start == text.size() || (text[start] != '<' && text[start] != '{')) {
        return ERR_INVALID_VALUE;
    }
    status_t res = NO_ERR;
    *made = make_inline_value(pcb, obj, text.substr(start), &res);
    // The hook sees values from the JSON reader or xml_cb, and is left out when
    // inline_xml_internal is set.
    if (res == NO_ERR && *made && !pcb.parms->inline_xml_internal && pcb.parms->post_cb) {
        res = pcb.parms->post_cb(pcb.rcxt, *made);
    }
    // Turns a missing value without an error into an error, so set_inline never adds a null child.
    if (res == NO_ERR && !*made) {
        res = ERR_OPERATION_FAILED;
    }
    return res;
}

// On success the new value belongs to the result tree. On failure it is still owned here and
// freed, including one that post_cb turned down.
status_t set_inline(cli_pcb_t &pcb, obj_template_t *obj, std::string_view text) {
    const char *name = name_of(obj);
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG4) {
        log_debug4("\nSetting parm '%s' to inline data\n%s\n", name, shown_value(obj, text).c_str());
    }
    val_value_t *made = nullptr;
    status_t res = make_inline_checked(pcb, obj, text, &made);
    if (res == NO_ERR) {
        res = val_child_add(made, pcb.result);
    }
    if (res != NO_ERR) {
        val_free_value(made);
        log_debug("\nSet parm '%s' to inline data failed (%s)", name, status_text(res));
    }
    return res;
}

// ---- setting

status_t set_parm(cli_pcb_t &pcb, obj_template_t *obj, const value_t *val) {
    // A null val means the parameter was given without a value. The text is copied to get a
    // terminated string for cli_add_parm. A failure is reported here, so callers just pass the
    // code on.
    status_t res = NO_ERR;
    if (val && val->form == value_form_t::INLINE) {
        res = set_inline(pcb, obj, val->text);
    } else {
        const std::string text = val ? std::string(val->text) : std::string();
        res = cli_add_parm(pcb.rcxt, pcb.result, obj, val ? to_xml(text.c_str()) : nullptr, pcb.parms->script,
                           nullptr);
    }
    if (res != NO_ERR) {
        report_parm_error(pcb, res);
    }
    return res;
}

// ---- the container path form: container/leaf=value

struct path_t {
    std::string_view leafname;
    std::string_view value;
    bool has_value = false;
    // Index in the buffer of the first character after what has been read so far.
    size_t end = 0;
};

// For "con/leaf=5" with the slash at 3, the leaf name is "leaf" and end is 8, the index of the
// "=". A second slash also ends the name.
path_t split_path(std::string_view buf, size_t slash) {
    path_t path;
    size_t cur = slash + 1;
    while (cur < buf.size() && !is_blank(buf[cur]) && buf[cur] != '/' && buf[cur] != '=') {
        ++cur;
    }
    path.leafname = buf.substr(slash + 1, cur - slash - 1);
    path.end = cur;
    return path;
}

// Carries on from there: the "=" at 8 is passed, the value is "5" and end becomes 10. The "=" may
// be left out, with blanks alone before the value. The value is one word up to the next blank, and
// quotes get no special treatment.
void read_path_value(std::string_view buf, path_t *path) {
    size_t cur = skip_blanks(buf, path->end);
    if (cur < buf.size() && buf[cur] == '=') {
        cur = skip_blanks(buf, cur + 1);
    }
    size_t end = word_end(buf, cur);
    path->value = buf.substr(cur, end - cur);
    path->has_value = true;
    path->end = end;
}

// Several paths into one container share a single container value: the first path creates it and
// the later ones find it in the result.
status_t add_path_leaf(cli_pcb_t &pcb, obj_template_t *container, obj_template_t *leaf, const path_t &path) {
    val_value_t *conval = val_find_child_obj(pcb.result, container);
    val_value_t *made = nullptr;
    if (!conval) {
        made = val_new_value();
        if (!made) {
            log_error("\nError: malloc failed\n");
            return ERR_INT_MALLOC_FAILED;
        }
        val_init_from_template(made, container);
        status_t res = val_child_add(made, pcb.result);
        if (res != NO_ERR) {
            val_free_value(made);
            return res;
        }
        conval = made;
    }
    const std::string value(path.value);
    status_t res = cli_add_parm(pcb.rcxt, conval, leaf, path.has_value ? to_xml(value.c_str()) : nullptr,
                                pcb.parms->script, nullptr);
    if (res != NO_ERR) {
        log_warn("\nWarning: rpc failed '%s'\n", std::string(path.leafname).c_str());
        // Only a container created by this call is taken out again. One that was there before
        // holds earlier leaves and stays.
        if (made) {
            val_remove_child(made);
            val_free_value(made);
        }
    }
    return res;
}

status_t container_path(cli_pcb_t &pcb, obj_template_t *container, size_t slash) {
    path_t path = split_path(pcb.buf, slash);
    obj_template_t *leaf = path.leafname.empty()
                               ? nullptr
                               : obj_find_child_str(container, nullptr, to_xml(path.leafname.data()),
                                                    static_cast<uint32_t>(path.leafname.size()));
    // An empty-type leaf takes no value, so the word after it is left for the next round.
    if (leaf && leaf->kind == OBJ_KIND_LEAF && obj_get_basetype(leaf) != QMX_BT_EMPTY) {
        read_path_value(pcb.buf, &path);
    }
    std::string_view pathtext = pcb.buf.substr(slash, path.end - slash);
    // The path text is never cut: a text that does not fit the path buffer is refused.
    if (pathtext.size() > kMaxPathText || path.leafname.empty() || pathtext.size() < 2) {
        return ERR_INVALID_VALUE;
    }
    if (!leaf || leaf->kind != OBJ_KIND_LEAF) {
        log_warn("\nWarning: rpc failed '%s'\n", std::string(path.leafname).c_str());
        return ERR_INVALID_VALUE;
    }
    status_t res = add_path_leaf(pcb, container, leaf, path);
    if (res == NO_ERR) {
        // Both are set on success alone. The new pathtext is also how parse_buffer learns that
        // this parameter was a path.
        pcb.pos = path.end;
        pcb.pathtext = pathtext;
    }
    return res;
}

// The path form needs command mode, valonly and a container; otherwise a slash is ordinary value
// text.
bool path_form_allowed(const cli_pcb_t &pcb, const obj_template_t *obj) {
    return pcb.parms->mode == CLI_MODE_COMMAND && pcb.parms->valonly && obj->kind == OBJ_KIND_CONTAINER;
}

}  // namespace

namespace {

// ---- one parameter of the command line

status_t unknown_parm(cli_pcb_t &pcb, std::string_view name, bool eq_follows) {
    // Right after a container path a word that fits nothing ends the parse quietly, and the rest
    // of the buffer stays unread. Callers can therefore get NO_ERR without a parameter. If "="
    // follows the word, it is an error even then.
    if (pcb.after_path) {
        // A container path ends what this command line can hold.
        pcb.stop = true;
        return eq_follows ? ERR_UNKNOWN_PARAMETER : NO_ERR;
    }
    log_unknown(pcb, name);
    return ERR_UNKNOWN_PARAMETER;
}

// The default parameter, when it may take one more value.
status_t default_parm(cli_pcb_t &pcb, std::string_view word, obj_template_t **parm) {
    *parm = obj_get_default_parm(pcb.parms->obj);
    if (!*parm) {
        return unknown_parm(pcb, word, false);
    }
    pcb.pname = name_of(*parm);
    pcb.pobj = *parm;
    // A leaf-list default takes one value per bare word; other kinds take a single value for the
    // whole command line.
    if ((*parm)->kind != OBJ_KIND_LEAF_LIST && val_find_child_obj(pcb.result, *parm)) {
        log_error("\nError: default parm '%s' already entered", name_of(*parm));
        return ERR_DUPLICATE_ENTRY;
    }
    return NO_ERR;
}

// A word at start that names no parameter: a value for the default parameter.
status_t default_value(cli_pcb_t &pcb, size_t start) {
    std::string_view word = pcb.buf.substr(start, word_end(pcb.buf, start) - start);
    obj_template_t *parm = nullptr;
    status_t res = default_parm(pcb, word, &parm);
    // A null parm with NO_ERR means that unknown_parm has stopped the parse.
    if (res != NO_ERR || !parm) {
        return res;
    }
    // Goes back to the start of the word, because the caller may already have read it as a name.
    pcb.pos = start;
    if (obj_get_basetype(parm) == QMX_BT_EMPTY) {
        size_t after = skip_blanks(pcb.buf, start + word.size());
        // For an empty-type default the word stands for the leaf itself and is used up without a
        // value, unless an "=" comes after it.
        if (after >= pcb.buf.size() || pcb.buf[after] != '=') {
            pcb.pos = start + word.size();
            return set_parm(pcb, parm, nullptr);
        }
        log_error("\nError: cannot assign value to empty leaf '%s'", name_of(parm));
        return ERR_INVALID_VALUE;
    }
    value_t val;
    res = read_value_form(pcb, &val);
    return res == NO_ERR ? set_parm(pcb, parm, &val) : res;
}

// name=value where name is no parameter, taken whole as the default parameter's value.
status_t default_equals_text(cli_pcb_t &pcb, size_t start) {
    std::string_view word = pcb.buf.substr(start, pcb.pos - start);
    obj_template_t *parm = nullptr;
    status_t res = default_parm(pcb, word, &parm);
    if (res != NO_ERR || !parm) {
        return res;
    }
    // With "a=5" at start 0, pos goes from 1 to 2 here and to 3 after the read, so the value set
    // below is the whole "a=5". In "a=" nothing follows, and the text is just "a=".
    ++pcb.pos;  // the "="
    value_t val;
    if (pcb.pos < pcb.buf.size() && !is_blank(pcb.buf[pcb.pos])) {
        res = read_value_form(pcb, &val);
        if (res != NO_ERR) {
            return res;
        }
    }
    val.text = pcb.buf.substr(start, pcb.pos - start);
    // The form is reset because the text now begins at the name, whatever form the part after the
    // "=" had.
    val.form = value_form_t::PLAIN;
    return set_parm(pcb, parm, &val);
}

// Decides what a word that matched no parameter means. With dashes it can only be a name, hence
// unknown. A bare word is taken with its "=" when the object allows that, is unknown when an "="
// follows otherwise, and else is a value for the default parameter.
status_t no_such_parm(cli_pcb_t &pcb, size_t start, std::string_view name, bool bare) {
    if (!bare) {
        return unknown_parm(pcb, name, false);
    }
    const bool eq_direct = pcb.pos < pcb.buf.size() && pcb.buf[pcb.pos] == '=';
    if (eq_direct && obj_is_cli_equals_ok(pcb.parms->obj)) {
        return default_equals_text(pcb, start);
    }
    size_t next = skip_blanks(pcb.buf, pcb.pos);
    if (next < pcb.buf.size() && pcb.buf[next] == '=') {
        return unknown_parm(pcb, name, true);
    }
    return default_value(pcb, start);
}

// Reached when the buffer ends where a value should begin. A type that accepts the empty string is
// set without a value. Failing that, a bare word that matched only as a short form may have been
// meant as the default parameter's value.
status_t missing_value(cli_pcb_t &pcb, obj_template_t *obj, bool bare_partial, size_t start) {
    typ_def_t *typdef = obj_get_typdef(obj);
    if (typdef && val_simval_ok_max3(typdef, to_xml(""), nullptr, nullptr, FALSE, FALSE, FALSE) == NO_ERR) {
        return set_parm(pcb, obj, nullptr);
    }
    if (bare_partial && obj_get_default_parm(pcb.parms->obj)) {
        return default_value(pcb, start);
    }
    const std::string name = shown_name(pcb.pname);
    if (pcb.parms->quiet) {
        log_debug2("\nGot empty value (%s)", name.c_str());
    } else {
        log_error("\nError: Empty value (%s)", name.c_str());
    }
    return ERR_EMPTY_VALUE;
}

// Sorts out what follows a matched name: a path, "=" and a value, a value after blanks, or
// nothing.
status_t parm_value(cli_pcb_t &pcb, obj_template_t *obj, bool bare_partial, size_t start) {
    pcb.pname = name_of(obj);
    pcb.pobj = obj;
    if (path_form_allowed(pcb, obj) && pcb.pos < pcb.buf.size() && pcb.buf[pcb.pos] == '/') {
        return container_path(pcb, obj, pcb.pos);
    }
    const bool empty_type = obj_get_basetype(obj) == QMX_BT_EMPTY;
    size_t next = skip_blanks(pcb.buf, pcb.pos);
    if (next < pcb.buf.size() && pcb.buf[next] == '=') {
        if (empty_type) {
            log_error("\nError: cannot assign value to empty leaf '%s'", name_of(obj));
            return ERR_INVALID_VALUE;
        }
        pcb.pos = skip_blanks(pcb.buf, next + 1);
    } else if (empty_type || obj_is_p_container(obj)) {
        // pos still stands right behind the name, so the next word is read as a parameter of its
        // own.
        return set_parm(pcb, obj, nullptr);
    } else {
        // Without an "=" the next word is the value whatever it looks like: in "--name --other"
        // the value is "--other".
        pcb.pos = next;
    }
    if (pcb.pos >= pcb.buf.size()) {
        return missing_value(pcb, obj, bare_partial, start);
    }
    // The same path form with blanks or "=" before the slash; the first test caught a slash
    // directly after the name.
    if (path_form_allowed(pcb, obj) && pcb.buf[pcb.pos] == '/') {
        return container_path(pcb, obj, pcb.pos);
    }
    value_t val;
    status_t res = read_value_form(pcb, &val);
    return res == NO_ERR ? set_parm(pcb, obj, &val) : res;
}

// The parameter a name gives, exactly or (when allowed) as the one child it begins.
status_t find_parm(const cli_pcb_t &pcb, std::string_view name, obj_template_t **obj, bool *partial) {
    // An exact match wins before short forms are tried, so a name that also begins a longer one is
    // not ambiguous. Finding nothing is NO_ERR with a null object, which parse_one hands to
    // no_such_parm.
    obj_template_t *set = pcb.parms->obj;
    const auto len = static_cast<uint32_t>(name.size());
    *partial = false;
    *obj = obj_find_child_str(set, nullptr, to_xml(name.data()), len);
    if (*obj || !pcb.parms->autocomp) {
        return NO_ERR;
    }
    uint32_t count = 0;
    obj_template_t *match = obj_match_child_str(set, nullptr, to_xml(name.data()), len, &count);
    if (count > 1) {
        log_error("\nError: invalid CLI syntax (%s)", status_text(ERR_AMBIGUOUS_COMMAND));
        return ERR_AMBIGUOUS_COMMAND;
    }
    *obj = match;
    *partial = match != nullptr;
    return NO_ERR;
}

// "-" and "--" need a name after them.
status_t count_dashes(const cli_pcb_t &pcb, size_t start, size_t *dashes) {
    *dashes = 0;
    if (pcb.buf[start] != '-') {
        return NO_ERR;
    }
    const bool two = start + 1 < pcb.buf.size() && pcb.buf[start + 1] == '-';
    const size_t after = start + (two ? 2 : 1);
    // A third dash is refused too. Passing this test also guarantees a character after the dashes,
    // which parse_one reads without testing pos again.
    if (after >= pcb.buf.size() || is_blank(pcb.buf[after]) || (two && pcb.buf[after] == '-')) {
        log_error("\nError: %s", status_text(ERR_INVALID_VALUE));
        return ERR_INVALID_VALUE;
    }
    *dashes = two ? 2 : 1;
    return NO_ERR;
}

status_t parse_one(cli_pcb_t &pcb) {
    const size_t start = pcb.pos;
    // The report fields are reset so that an error does not show the name or value of the
    // parameter before. pathtext is left alone, as parse_buffer manages it.
    pcb.pname = {};
    pcb.pobj = nullptr;
    pcb.reading_value = false;
    pcb.valtext = {};
    size_t dashes = 0;
    status_t res = count_dashes(pcb, start, &dashes);
    if (res != NO_ERR) {
        return res;
    }
    pcb.pos = start + dashes;
    if (!is_name_start(pcb.buf[pcb.pos])) {
        // A bare word that starts with a digit, quote or slash, for example, cannot be a name and
        // goes to the default parameter.
        if (dashes == 0) {
            return default_value(pcb, start);
        }
        size_t end = word_end(pcb.buf, pcb.pos);
        std::string_view word = pcb.buf.substr(pcb.pos, end - pcb.pos);
        pcb.pos = end;
        return unknown_parm(pcb, word, false);
    }
    size_t name_end = pcb.pos;
    while (name_end < pcb.buf.size() && is_name_char(pcb.buf[name_end])) {
        ++name_end;
    }
    std::string_view name = pcb.buf.substr(pcb.pos, name_end - pcb.pos);
    pcb.pos = name_end;
    pcb.pname = name;
    obj_template_t *obj = nullptr;
    bool partial = false;
    res = find_parm(pcb, name, &obj, &partial);
    if (res != NO_ERR) {
        return res;
    }
    if (!obj) {
        return no_such_parm(pcb, start, name, dashes == 0);
    }
    // The short-form flag is passed on for bare words alone; after dashes the word was clearly
    // meant as a name.
    return parm_value(pcb, obj, dashes == 0 && partial, start);
}

status_t parse_buffer(cli_pcb_t &pcb) {
    status_t res = NO_ERR;
    pcb.pos = skip_blanks(pcb.buf, 0);
    while (res == NO_ERR && !pcb.stop && pcb.pos < pcb.buf.size()) {
        std::string_view path_before = pcb.pathtext;
        pcb.after_path = !path_before.empty();
        res = parse_one(pcb);
        // Compares where the views point, not their text. An unchanged pointer means this
        // parameter was not a path, so the path state ends after one ordinary parameter; a second
        // path in a row points elsewhere and is kept.
        if (res == NO_ERR && pcb.pathtext.data() == path_before.data()) {
            pcb.pathtext = {};
        }
        pcb.pos = skip_blanks(pcb.buf, pcb.pos);
    }
    return res;
}

// Defaults, false when-conditions and instance counts, once every parameter is in.
status_t finish_parse(const cli_parse_parms_t *parms, val_value_t *result, bool had_args) {
    // Defaults go in first, so that the when-conditions and the instance check see them, and the
    // check comes last, so that it counts what is left after the removal.
    status_t res = val_add_defaults(result, parms->script);
    if (res == NO_ERR && had_args) {
        boolean removeit = FALSE;
        res = val_remove_false_when(result, &removeit);
    }
    if (res == NO_ERR) {
        res = val_instance_check(result, result, parms->obj);
    }
    return res;
}

val_value_t *new_result(const cli_parse_parms_t *parms, char *argv[]) {
    val_value_t *result = val_new_value();
    if (!result) {
        return nullptr;
    }
    val_init_from_template(result, parms->obj);
    // In a script the result is named after argv[0] instead of the schema object.
    if (parms->script && argv[0]) {
        val_set_name(result, to_xml(argv[0]), xml_strlen(to_xml(argv[0])));
    }
    return result;
}

}  // namespace

// The caller owns the returned tree and must look at it even when *res is an error, because a
// failed parse still returns what was set so far. Null with NO_ERR is also possible: no arguments
// were given and valonly was set.
val_value_t *cli_parse_inline2(runstack_context_t *rcxt, int argc, char *argv[], cli_parse_parms_t *parms,
                               status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!argv || !parms || !parms->obj) {
        QMX_INTERNAL_ERROR();
        *res = ERR_INT_NULL_PTR;
        return nullptr;
    }
    if (!parms->script && !obj_ok_for_cli(parms->obj)) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    log_parse_args(argc, argv, parms->obj);
    *res = NO_ERR;
    if (argc < 2 && parms->valonly) {
        return nullptr;
    }
    val_value_t *result = new_result(parms, argv);
    if (!result) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    if (argc < 2) {
        *res = finish_parse(parms, result, false);
        return result;
    }
    uint32_t len = 0;
    char *buff = copy_argv_to_buffer(argc, argv, parms->mode, &len, res);
    if (!buff) {
        // An argument no quote can hold: reported like a parameter error without a name.
        log_error("\nError: %s", status_text(*res));
        return result;
    }
    cli_pcb_t pcb;
    pcb.rcxt = rcxt;
    pcb.parms = parms;
    pcb.result = result;
    pcb.buf = std::string_view(buff, len);
    *res = parse_buffer(pcb);
    // With valonly the tree holds just what was entered, without defaults, when-conditions or
    // instance counts.
    if (*res == NO_ERR && !parms->valonly) {
        *res = finish_parse(parms, result, true);
    }
    // The result does not depend on this buffer, since the setters were given copies of the text.
    qmx_mem_free(buff);
    return result;
}

// No XML converter is passed, so inline data works here in its JSON form, and inline XML ends in
// ERR_OPERATION_FAILED.
val_value_t *cli_parse_inline(runstack_context_t *rcxt, int argc, char *argv[], obj_template_t *obj,
                              boolean valonly, boolean script, boolean autocomp, int32_t mode,
                              status_t *res) {
    return cli_parse_inline_full(rcxt, argc, argv, obj, valonly, script, autocomp, mode, FALSE, nullptr,
                                 nullptr, res);
}

val_value_t *cli_parse_inline_full(runstack_context_t *rcxt, int argc, char *argv[], obj_template_t *obj,
                                   boolean valonly, boolean script, boolean autocomp, int32_t mode,
                                   boolean inline_xml_internal, cli_xml_cbfn_t xml_cb,
                                   cli_post_cbfn_t post_cb, status_t *res) {
    // quiet is not among the arguments and is not set here; a caller that wants it fills its own
    // block and calls cli_parse_inline2.
    cli_parse_parms_t parms;
    parms.obj = obj;
    parms.valonly = valonly;
    parms.script = script;
    parms.autocomp = autocomp;
    parms.mode = mode;
    parms.inline_xml_internal = inline_xml_internal;
    parms.xml_cb = xml_cb;
    parms.post_cb = post_cb;
    return cli_parse_inline2(rcxt, argc, argv, &parms, res);
}
