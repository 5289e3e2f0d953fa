/*
 * Sends a command's output through the filters, redirect file and display mode named after the bar
 * on its line. parse_pipe_cli cuts the line at the bar and fills the session's pipe state;
 * start_session_output then diverts the log into a temporary file, and finish_session_output
 * replays that file line by line, deletes it and clears the pipe. When the line sent a request,
 * the pipe is kept and applied to the output of the reply instead. quarn_pipe_init_objects has to
 * succeed before a pipe can be parsed. The held host routines, the callbacks and the nesting count
 * are shared by all sessions.
 */
#include "quarn_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/xmlerror.h>
#include <libxml/xmlregexp.h>

#include "cli.h"
#include "dlq.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_search.h"
#include "profile_file.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod_futil.h"
#include "qmxmod_temp.h"
#include "qrn_module.h"
#include "quarn_more.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "tk.h"
#include "val.h"
#include "val_simval.h"
#include "xml_util.h"

namespace {

// Definitions looked up once by quarn_pipe_init_objects. While they are null, parsing a pipe or
// adding its tab completions returns ERR_INT_WRONG_INIT_SEQUENCE.
struct pipe_objects_t {
    obj_template_t *pipe = nullptr;
    obj_template_t *xml = nullptr;
    obj_template_t *json = nullptr;
};
pipe_objects_t objects;

// The test is consulted only when a finisher is set; a finisher without a test asks for a capture
// of each output.
quarn_capture_test_fn capture_test = nullptr;
quarn_capture_finish_fn capture_finisher = nullptr;

// What the host routine printed while a capture ran is held back: the captured text is replayed
// through the pipe instead.
log_host_fn_t held_common = nullptr;
// Both held routines are valid only between start_session_output and end_capture_file, which puts
// them back and clears them.
log_host_fn_t held_append = nullptr;
// Outputs bracketed inside the open capture's own on a terminal: their text is in that capture,
// which stays open until the outermost bracket ends.
uint32_t nested_outputs = 0;
void silent_host(void *, int, int, const char *, va_list) {}

using qmx_text::C;
using qmx_text::X;

bool named(const xmlChar *name, const char *want) {
    return name && std::strcmp(C(name), want) == 0;
}

// A repeat count past the limit would make the compiled automaton huge.
bool repeat_too_large(const char *text) {
    // Each '{' is scanned up to the first byte that is neither a digit nor a comma. For "a{2,30}"
    // that tests 2, steps over the comma, tests 30 and stops at the '}'.
    for (const char *p = std::strchr(text, '{'); p; p = std::strchr(p + 1, '{')) {
        if (p > text && p[-1] == '\\') {
            continue;
        }
        const char *q = p + 1;
        while (*q) {
            if (*q >= '0' && *q <= '9') {
                unsigned long count = 0;
                while (*q >= '0' && *q <= '9') {
                    count = count * 10 + static_cast<unsigned long>(*q - '0');
                    // Tested after each digit, so a long run of digits returns before count could
                    // overflow.
                    if (count > QRN_PIPE_MAX_REPEAT) {
                        return true;
                    }
                    ++q;
                }
            } else if (*q == ',') {
                ++q;
            } else {
                break;
            }
        }
    }
    return false;
}

// A refused expression is reported once, as the pipe's error; the library's own report is not.
void silent_xml_error(void *, const char *, ...) {}

xmlRegexpPtr compile_quietly(const char *text) {
    // The libxml2 error handler is global, so the earlier handler and its context are saved and
    // put back as a pair; otherwise later XML errors elsewhere would be silenced too.
    const xmlGenericErrorFunc saved = xmlGenericError;
    void *const saved_context = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, silent_xml_error);
    xmlRegexpPtr regex = xmlRegexpCompile(X(text));
    xmlSetGenericErrorFunc(saved_context, saved);
    return regex;
}

// Text without any of these characters is searched as a plain substring: "eth0" is found anywhere
// in a line, while "eth.*" has to match the whole line. A brace is not in the set, so "a{3}" alone
// is searched literally.
bool is_expression(const char *text) {
    return std::strpbrk(text, "()*+.?[\\]|") != nullptr;
}

// The regex branch briefly writes a terminator at line[len], so the caller must pass a writable
// buffer with at least len + 1 bytes.
bool filter_matches(const pipe_filter_t *filter, char *line, size_t len) {
    if (filter->regex) {
        // Matched without the line end, still anchored at both ends.
        const char saved = line[len];
        line[len] = 0;
        const boolean hit = val_pattern_match(static_cast<xmlRegexpPtr>(filter->regex), X(line));
        line[len] = saved;
        return hit;
    }
    // The length test skips lines shorter than the text, and memmem keeps the search inside len,
    // so a line end after it is not seen.
    return filter->textlen <= len && memmem(line, len, filter->value->v.str, filter->textlen) != nullptr;
}

void free_filters(dlq_hdr_t *queue) {
    // Dequeues until the queue is empty, which leaves the header ready for the next pipe.
    while (auto *filter = dlq_dequeRec<pipe_filter_t>(queue)) {
        free_pipe_filter(filter);
    }
}

// Without a server context the output counts as interactive; only batch mode or a quiet server
// turns it off.
bool interactive_output(void) {
    if (get_quarn_vars()->batch_mode) {
        return false;
    }
    const server_cb_t *server_cb = get_default_server_cb();
    return !server_cb || !server_cb->quiet;
}

// A device's text on a terminal: a control character other than tab and line end could move the
// cursor or change the terminal's state, so it shows as '?'.
void print_line(session_cb_t *session_cb, char *line, size_t len) {
    // Masked in place, so the buffer must be writable. The escape byte 0x1b becomes '?', while
    // bytes from 0x80 up pass, which keeps UTF-8 text readable.
    if (interactive_output()) {
        for (size_t i = 0; i < len; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
                line[i] = '?';
            }
        }
    }
    // The pager answers INFO_OPERATION_SKIPPED when it did not take the line, which is then
    // written directly.
    if (quarn_more_output_line(session_cb, line, len) == INFO_OPERATION_SKIPPED) {
        log_write("%.*s", static_cast<int>(len), line);
    }
}

// Queues one filter for each child called name, in the order given. Filters queued before a
// failure stay there until quarn_pipe_clean_session.
status_t add_filters(dlq_hdr_t *queue, const val_value_t *parms, const char *name) {
    for (const val_value_t *child = val_get_first_child(parms); child; child = val_get_next_child(child)) {
        if (!named(child->name, name)) {
            continue;
        }
        status_t res = NO_ERR;
        pipe_filter_t *filter = new_pipe_filter(child, &res);
        if (!filter) {
            return res;
        }
        dlq_enque(&filter->qhdr, queue);
    }
    return NO_ERR;
}

status_t make_capture_file(std::string *name) {
    const server_cb_t *server_cb = get_default_server_cb();
    const qmxmod_temp_progcb_t *tempdir = server_cb ? server_cb->program_tempdir : nullptr;
    if (!tempdir || !tempdir->source) {
        return ERR_OPERATION_FAILED;
    }
    *name = C(tempdir->source);
    // A directory "/a/b" gives "/a/b/capXXXXXX". mkstemp overwrites the X's in place, hence the
    // writable data(), and creates the file at once, so the name is taken before it is reopened by
    // name.
    if (name->empty() || name->back() != '/') {
        name->push_back('/');
    }
    name->append("capXXXXXX");
    const int fd = mkstemp(name->data());
    if (fd < 0) {
        return status_from_errno();
    }
    (void)close(fd);
    return NO_ERR;
}

void end_capture_file(session_cb_t *session_cb) {
    // The log leaves the file before the host routines return, so whatever is logged afterwards
    // reaches the host again.
    log_capture_close();
    log_set_host_output(held_common, held_append);
    held_common = nullptr;
    held_append = nullptr;
    session_cb->capture_active = FALSE;
}

void remove_capture_file(session_cb_t *session_cb) {
    if (session_cb->capture_file) {
        (void)std::remove(C(session_cb->capture_file));
        qmx_mem_free(session_cb->capture_file);
        session_cb->capture_file = nullptr;
    }
}

// Every line of the file through the filter, the redirect file and the pager; a failed command
// prints its text as it is.
status_t replay(session_cb_t *session_cb, FILE *file, bool filtered) {
    // getline grows this one buffer as needed, so it is freed once after the loop. It is writable
    // and has room for a terminator, as filter_matches requires.
    char *line = nullptr;
    size_t size = 0;
    status_t res = NO_ERR;
    for (ssize_t got; (got = getline(&line, &size, file)) >= 0;) {
        const auto len = static_cast<size_t>(got);
        if (!filtered) {
            print_line(session_cb, line, len);
            continue;
        }
        // For "abc\n" len is 4 and body is 3: the filters see "abc", while the redirect file and
        // the pager get the line end too. A last line without one has body equal to len.
        const size_t body = len > 0 && line[len - 1] == '\n' ? len - 1 : len;
        boolean add_newline = FALSE;
        const boolean kept = quarn_pipe_filter_line(session_cb, line, body, &add_newline);
        // Tested before kept, because a line can match begin and still be dropped by an exclude
        // filter; begin is used up by then and would not ask for the gap again.
        if (add_newline) {
            log_write("\n\n");
        }
        if (!kept) {
            continue;
        }
        res = quarn_pipe_redirect_line(session_cb, line, len);
        // Means that the pipe has no redirect file. It is reset to 0 so that it does not become
        // the result of the replay.
        if (res == INFO_OPERATION_SKIPPED) {
            res = NO_ERR;
            print_line(session_cb, line, len);
        } else if (res != NO_ERR) {
            // A failed open or write ends the replay, and the rest of the captured text is not
            // shown.
            break;
        }
    }
    std::free(line);
    return res;
}

}  // namespace

status_t quarn_pipe_init_objects(void) {
    // The objects are looked up in this module, so it must be loaded first.
    if (!get_quarn_mod()) {
        return ERR_OPERATION_FAILED;
    }
    objects.pipe = quarn_top_object("pipe");
    objects.xml = quarn_top_object("xml");
    objects.json = quarn_top_object("json");
    return objects.pipe && objects.xml && objects.json ? NO_ERR : ERR_DEFINITION_NOT_FOUND;
}

void quarn_pipe_init(pipe_cb_t *pipe_cb) {
    if (!pipe_cb) {
        return;
    }
    *pipe_cb = pipe_cb_t{};
    // The assignment above zeroes the queue headers too, so they are created afterwards; cleaning
    // and adding filters both work on these queues.
    dlq_createSQue(&pipe_cb->excludeQ);
    dlq_createSQue(&pipe_cb->includeQ);
}

void quarn_pipe_clean_session(pipe_cb_t *pipe_cb) {
    if (!pipe_cb) {
        return;
    }
    // The filters hold pointers to values inside parms, so they are dropped together with it.
    // Everything is nulled or emptied, so the call can be repeated and the structure used again
    // without quarn_pipe_init.
    free_filters(&pipe_cb->excludeQ);
    free_filters(&pipe_cb->includeQ);
    free_pipe_filter(pipe_cb->begin);
    pipe_cb->begin = nullptr;
    qmx_mem_free(pipe_cb->pipe_text);
    pipe_cb->pipe_text = nullptr;
    val_free_value(pipe_cb->parms);
    pipe_cb->parms = nullptr;
    qmx_mem_free(pipe_cb->redirect_name);
    pipe_cb->redirect_name = nullptr;
    if (pipe_cb->redirect_fp) {
        (void)std::fclose(pipe_cb->redirect_fp);
        pipe_cb->redirect_fp = nullptr;
    }
    pipe_cb->redirect_append = FALSE;
    pipe_cb->display_mode = 0;
    pipe_cb->output_started = FALSE;
    pipe_cb->wait_reply = FALSE;
    pipe_cb->reply_output = FALSE;
}

void clean_session_pipe(pipe_cb_t *pipe_cb) {
    quarn_pipe_clean_session(pipe_cb);
}

// The filter keeps a pointer to value, not a copy, so the parameter set must outlive it. An empty
// text is refused, since as a substring it would match each line.
pipe_filter_t *new_pipe_filter(const val_value_t *value, status_t *res) {
    *res = NO_ERR;
    const char *text = value ? C(value->v.str) : nullptr;
    if (!text || !*text) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    xmlRegexpPtr regex = nullptr;
    if (is_expression(text)) {
        // Both limits are checked before compiling, because the cost they bound arises in the
        // compilation itself.
        if (std::strlen(text) <= QRN_PIPE_MAX_PATTERN && !repeat_too_large(text)) {
            regex = compile_quietly(text);
        }
        if (!regex) {
            log_error("\nError: invalid pipe command filter '%s'", text);
            *res = ERR_INVALID_VALUE;
            return nullptr;
        }
    }
    auto *filter = static_cast<pipe_filter_t *>(qmx_mem_zalloc(sizeof(pipe_filter_t)));
    if (!filter) {
        // regex is null here for a plain text filter, which xmlRegFreeRegexp accepts.
        xmlRegFreeRegexp(regex);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    filter->value = value;
    filter->regex = regex;
    filter->textlen = std::strlen(text);
    return filter;
}

void free_pipe_filter(pipe_filter_t *filter) {
    if (!filter) {
        return;
    }
    xmlRegFreeRegexp(static_cast<xmlRegexpPtr>(filter->regex));
    qmx_mem_free(filter);
}

// With run false it only reports where the pipe text starts and changes neither line nor session.
// With run true it also cuts line at the bar and fills the session's pipe, so line must be
// writable.
status_t parse_pipe_cli(session_cb_t *session_cb, xmlChar *line, int32_t *textpos, boolean run) {
    if (textpos) {
        *textpos = -1;
    }
    // A line without any '|' returns before the clean-up below, so a pipe still waiting for its
    // reply survives the commands run meanwhile.
    if (!line || !std::strchr(C(line), '|')) {
        return NO_ERR;
    }
    if (run && session_cb) {
        quarn_pipe_clean_session(&session_cb->pipe_cb);
    }
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) {
        return ERR_INT_MALLOC_FAILED;
    }
    tk_setup_chain_cli_line(tkc, line);
    status_t res = tk_tokenize_input_rep(tkc, nullptr);
    if (res != NO_ERR) {
        if (run) {
            log_debug("\nquarn: Cannot tokenize command (%s)\n", status_text(res));
        }
        tk_free_chain(tkc);
        return res;
    }
    const tk_token_t *bar = nullptr;
    // The tokenizer decides which '|' counts: if no bar token comes out, the whole line stays the
    // command and the result is 0. Only the first bar splits the line.
    for (auto *token = dlq_firstRec<tk_token_t>(&tkc->tkQ); token; token = dlq_nextRec(token)) {
        if (token->typ == TK_TT_BAR) {
            bar = token;
            break;
        }
    }
    if (!bar) {
        tk_free_chain(tkc);
        return NO_ERR;
    }
    // Positions count from 1, so 0 would make the index after - 1 below wrap around.
    if (bar->linepos == 0) {
        tk_free_chain(tkc);
        return ERR_OPERATION_FAILED;
    }
    // The token's position counts from 1: it is the index just after the bar.
    const uint32_t after = bar->linepos;
    // bar points into the chain, so its position had to be copied out before this.
    tk_free_chain(tkc);
    if (textpos) {
        *textpos = static_cast<int32_t>(after);
    }
    if (!run || !session_cb) {
        return NO_ERR;
    }
    pipe_cb_t &pipe = session_cb->pipe_cb;
    // In "show x | include a" the bar has index 7, so after is 8: the pipe text is " include a"
    // and the line is cut to "show x ". From here on a non-null pipe_text marks the pipe as
    // active, also when a later step fails; the partial state stays until the next clean-up.
    pipe.pipe_text = xml_strdup(line + after);
    if (!pipe.pipe_text) {
        return ERR_INT_MALLOC_FAILED;
    }
    line[after - 1] = 0;
    log_debug3("\nquarn_pipe: save cmd '%s'\n", C(pipe.pipe_text));

    server_cb_t *server_cb = get_default_server_cb();
    if (!server_cb) {
        return ERR_NOT_FOUND;
    }
    if (!objects.pipe) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    char *argv[2] = {const_cast<char *>(C(obj_get_name(objects.pipe))),
                     const_cast<char *>(C(pipe.pipe_text))};
    pipe.parms = cli_parse_inline(server_cb->runstack_context, 2, argv, objects.pipe, TRUE, FALSE,
                                  get_autocomp(), CLI_MODE_COMMAND, &res);
    if (res != NO_ERR) {
        return res;
    }
    // Catches a bar with no parameter behind it.
    if (!pipe.parms || !val_get_first_child(pipe.parms)) {
        return ERR_MISSING_PARAMETER;
    }
    if (const val_value_t *begin = val_find_child_name(pipe.parms, X("begin"))) {
        pipe.begin = new_pipe_filter(begin, &res);
        if (!pipe.begin) {
            return res;
        }
    }
    if (res = add_filters(&pipe.includeQ, pipe.parms, "include"); res != NO_ERR) {
        return res;
    }
    if (res = add_filters(&pipe.excludeQ, pipe.parms, "exclude"); res != NO_ERR) {
        return res;
    }
    // Only the name and the append choice are settled here. The file is opened by the first line
    // that passes the filters, so output without such a line does not create it.
    if (const val_value_t *redirect = val_find_child_name(pipe.parms, X("redirect"))) {
        pipe.redirect_name = qmx_get_source(redirect->v.str, &res);
        if (!pipe.redirect_name) {
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        pipe.redirect_append = qmxmod_test_filespec(pipe.redirect_name);
    }
    // The session's mode is the default; "curmode" keeps it, and a name not listed below is an
    // error.
    pipe.display_mode = session_cb->session_vars.display_mode;
    if (const val_value_t *display = val_find_child_name(pipe.parms, X("display"))) {
        const xmlChar *mode = display->v.enu.name;
        if (named(mode, "xml")) {
            pipe.display_mode = QMX_DISPLAY_MODE_XML;
        } else if (named(mode, "json")) {
            pipe.display_mode = QMX_DISPLAY_MODE_JSON;
        } else if (named(mode, "plain")) {
            pipe.display_mode = QMX_DISPLAY_MODE_PLAIN;
        } else if (named(mode, "cli")) {
            pipe.display_mode = QMX_DISPLAY_MODE_CLI;
        } else if (!named(mode, "curmode")) {
            return ERR_INVALID_VALUE;
        }
    }
    return NO_ERR;
}

status_t quarn_pipe_parse_line(session_cb_t *session_cb, xmlChar *line) {
    return parse_pipe_cli(session_cb, line, nullptr, TRUE);
}

status_t quarn_pipe_check_tab(const xmlChar *line, size_t len, int32_t *pipe_start) {
    if (!line || !pipe_start) {
        return ERR_INT_NULL_PTR;
    }
    // parse_pipe_cli takes a writable, terminated line, so it gets a copy of at most len bytes,
    // stopping early at a terminator.
    std::string copy(C(line), strnlen(C(line), len));
    return parse_pipe_cli(nullptr, reinterpret_cast<xmlChar *>(copy.data()), pipe_start, FALSE);
}

const xmlChar *quarn_pipe_get(const session_cb_t *session_cb) {
    return session_cb ? session_cb->pipe_cb.pipe_text : nullptr;
}

uint32_t quarn_pipe_get_display_mode(const session_cb_t *session_cb) {
    return session_cb && session_cb->pipe_cb.pipe_text ? session_cb->pipe_cb.display_mode : 0;
}

boolean quarn_pipe_allowed(const session_cb_t *session_cb, const xmlChar *cmdname) {
    if (!session_cb || !session_cb->pipe_cb.pipe_text || get_default_server_cb()) {
        return TRUE;
    }
    return named(cmdname, "show") || named(cmdname, "sget") || named(cmdname, "sget-config") ||
                   named(cmdname, "sget-data")
               ? TRUE
               : FALSE;
}

// Applies begin, then exclude, then include, so an exclude match wins over an include match. With
// include "up" alone, the lines "a down", "b up" and "c up" give dropped, kept with *add_newline
// set, and kept without it.
boolean quarn_pipe_filter_line(session_cb_t *session_cb, const char *line, size_t len, boolean *add_newline) {
    *add_newline = FALSE;
    if (!session_cb || !session_cb->pipe_cb.pipe_text) {
        return TRUE;
    }
    pipe_cb_t &pipe = session_cb->pipe_cb;
    // The const is cast away because filter_matches may put a terminator at text[len] for a
    // moment, so the caller's buffer must be writable there.
    char *text = const_cast<char *>(line);
    if (pipe.begin) {
        if (!filter_matches(pipe.begin, text, len)) {
            return FALSE;
        }
        // Dropping the filter is what opens the output: from the next line on, begin is no longer
        // tested. The matching line itself still goes through exclude and include.
        free_pipe_filter(pipe.begin);
        pipe.begin = nullptr;
        *add_newline = TRUE;
        pipe.output_started = TRUE;
    }
    for (auto *filter = dlq_firstRec<pipe_filter_t>(&pipe.excludeQ); filter; filter = dlq_nextRec(filter)) {
        if (filter_matches(filter, text, len)) {
            return FALSE;
        }
    }
    // Without include filters, whatever was not excluded is kept.
    if (dlq_isEmpty(&pipe.includeQ)) {
        return TRUE;
    }
    for (auto *filter = dlq_firstRec<pipe_filter_t>(&pipe.includeQ); filter; filter = dlq_nextRec(filter)) {
        if (filter_matches(filter, text, len)) {
            // output_started is shared with begin, so the gap before the output is asked for once
            // per pipe, not once per filter.
            if (!pipe.output_started) {
                *add_newline = TRUE;
                pipe.output_started = TRUE;
            }
            return TRUE;
        }
    }
    return FALSE;
}

// INFO_OPERATION_SKIPPED tells the caller to print the line itself; 0 means that the file took it.
status_t quarn_pipe_redirect_line(session_cb_t *session_cb, const char *line, size_t len) {
    if (!session_cb || !session_cb->pipe_cb.pipe_text || !session_cb->pipe_cb.redirect_name) {
        return INFO_OPERATION_SKIPPED;
    }
    pipe_cb_t &pipe = session_cb->pipe_cb;
    if (!pipe.redirect_fp) {
        // A new file is the user's alone; an existing one keeps its mode.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (pipe.redirect_append ? O_APPEND : O_TRUNC);
        const int fd = open(C(pipe.redirect_name), flags, 0600);
        FILE *fp = fd >= 0 ? fdopen(fd, pipe.redirect_append ? "a" : "w") : nullptr;
        if (!fp) {
            // Read before close, which could overwrite errno.
            const status_t res = status_from_errno();
            if (fd >= 0) {
                (void)close(fd);
            }
            log_error("\nError: Open redirect file failed (%s)", C(pipe.redirect_name));
            return res;
        }
        pipe.redirect_fp = fp;
        // Later outputs of the same pipe (the reply to its request) append.
        pipe.redirect_append = TRUE;
    }
    // stdio buffers the text, so a full disk may show up only in the flush or close of
    // finish_session_output.
    if (std::fwrite(line, 1, len, pipe.redirect_fp) != len) {
        return status_from_errno();
    }
    return NO_ERR;
}

status_t quarn_pipe_add_tab_objs(dlq_hdr_t *objQ) {
    if (!objects.pipe) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    for (obj_template_t *child = obj_first_child(objects.pipe); child; child = obj_next_child(child)) {
        // Stops at the first failure; objects added before it stay in the queue.
        if (const status_t res = add_sorted_obj_backptr(objQ, child); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

status_t quarn_pipe_add_display_tab_objs(dlq_hdr_t *objQ) {
    if (!objects.xml || !objects.json) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    status_t res = add_sorted_obj_backptr(objQ, objects.xml);
    return res != NO_ERR ? res : add_sorted_obj_backptr(objQ, objects.json);
}

// Opens the output bracket that finish_session_output closes. A failure to capture is returned,
// but the pager is started and reply_output recorded in either case.
status_t start_session_output(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *cmdname,
                              boolean reply) {
    if (!server_cb || !session_cb) {
        return ERR_INT_NULL_PTR;
    }
    // A pipe whose line sent a request belongs to that request's reply, not to the commands
    // run meanwhile.
    const bool pipe_here = session_cb->pipe_cb.pipe_text && (reply || !session_cb->pipe_cb.wait_reply);
    const bool terminal = interactive_output();
    // A capture is wanted for paging (a terminal with a non-zero term_length), for a pipe that
    // applies to this output, or for the installed finisher.
    const bool wanted = (terminal && server_cb->term_length != 0) || pipe_here ||
                        (capture_finisher && (!capture_test || capture_test(session_cb, cmdname, reply)));
    // Without paging or a pipe a terminal still gets the text through the replay, which masks a
    // device's control characters. A capture already open (nested output, another session)
    // holds this text too and masks it at its own replay.
    const bool masking = !wanted && terminal;
    status_t res = NO_ERR;
    if (masking && session_cb->capture_active) {
        // Only a masking output may nest. One that needs a capture of its own while another is
        // open is refused below, because its text could not be told apart from the outer one's.
        ++nested_outputs;
    } else if (wanted || masking) {
        if (session_cb->capture_active) {
            log_error("\nError: capture mode already active");
            res = ERR_OPERATION_FAILED;
        } else {
            std::string name;
            res = make_capture_file(&name);
            if (res == NO_ERR) {
                res = log_capture_open(name.c_str());
                // The empty file already exists from make_capture_file, and no session field names
                // it yet, so it has to be removed here.
                if (res != NO_ERR) {
                    (void)std::remove(name.c_str());
                }
            }
            if (res == NO_ERR) {
                session_cb->capture_file = xml_strdup(X(name.c_str()));
                session_cb->capture_active = TRUE;
                // The current routines are fetched before being replaced, otherwise
                // end_capture_file would have nothing to put back.
                log_get_host_output(&held_common, &held_append);
                log_set_host_output(silent_host, silent_host);
            }
            // A capture opened just for masking is optional, so its failure does not fail the
            // command.
            if (masking) {
                res = NO_ERR;
            }
        }
    }
    // finish_session_output reads this to tell a reply's output from that of the line which sent
    // the request.
    session_cb->pipe_cb.reply_output = reply;
    quarn_more_start(server_cb, session_cb);
    return res;
}

status_t finish_session_output(server_cb_t *server_cb, session_cb_t *session_cb, status_t command_res) {
    if (!session_cb || !session_cb->capture_active) {
        return NO_ERR;
    }
    // The end of an inner bracket: the capture stays open, and the outermost end replays the text
    // of both.
    if (nested_outputs > 0) {
        --nested_outputs;
        return NO_ERR;
    }
    // Must precede the replay, whose log writes would otherwise go back into the capture file
    // being read.
    end_capture_file(session_cb);
    std::string second;
    const char *readname = C(session_cb->capture_file);
    status_t res = NO_ERR;
    FILE *file = nullptr;
    if (capture_finisher) {
        (void)make_capture_file(&second);
        // The finisher reads the first file and leaves its result in the second, which is replayed
        // instead. readname points into second, so that string must stay unchanged until the file
        // is removed.
        res = capture_finisher(session_cb, readname, second.c_str());
        readname = second.c_str();
    }
    if (res == NO_ERR) {
        file = std::fopen(readname, "r");
        if (!file) {
            res = status_from_errno();
            log_error("\nError: Open capture file failed (%s)", readname);
        }
    }
    // A line that sent a request keeps its pipe for the reply; its own text passes unfiltered.
    const bool local = !session_cb->pipe_cb.reply_output;
    // keep_pipe covers a pipe already waiting when this local output ends; request_sent covers a
    // line whose own request is now outstanding. Either way this text is shown without filters or
    // redirect.
    const bool keep_pipe = local && session_cb->pipe_cb.pipe_text && session_cb->pipe_cb.wait_reply;
    const bool request_sent = local && session_cb_get_state(session_cb) == MGR_IO_ST_CONN_RPYWAIT;
    if (file) {
        // Filtering also needs a successful command, so an error message cannot be hidden by an
        // include filter or sent to the redirect file.
        res = replay(session_cb, file, !keep_pipe && !request_sent && command_res == NO_ERR);
        (void)std::fclose(file);
    }
    if (!second.empty()) {
        (void)std::remove(second.c_str());
    }
    remove_capture_file(session_cb);
    // For "sget x | include a" the first bracket ends here and keeps the pipe. The reply's bracket
    // has reply_output set, so both conditions are false there: its text is filtered and the pipe
    // is cleaned.
    if (request_sent && session_cb->pipe_cb.pipe_text && command_res == NO_ERR) {
        session_cb->pipe_cb.wait_reply = TRUE;
    } else if (!keep_pipe) {
        if (session_cb->pipe_cb.redirect_fp) {
            // Flush and close are checked separately because buffered text may fail to reach the
            // file in either. The flush status is saved before fclose can change errno, and an
            // earlier error in res takes precedence.
            const bool flushed = std::fflush(session_cb->pipe_cb.redirect_fp) == 0;
            const status_t flush_res = flushed ? NO_ERR : status_from_errno();
            const bool closed = std::fclose(session_cb->pipe_cb.redirect_fp) == 0;
            // Nulled so that the clean-up below does not close the stream a second time.
            session_cb->pipe_cb.redirect_fp = nullptr;
            if (res == NO_ERR && (!flushed || !closed)) {
                res = flushed ? status_from_errno() : flush_res;
            }
        }
        quarn_pipe_clean_session(&session_cb->pipe_cb);
    }
    quarn_more_finish(server_cb, session_cb);
    return res;
}

// Drops an open capture without replaying it: the host routines come back and the file is deleted.
// The pipe itself is left as it is.
void quarn_capture_abandon(session_cb_t *session_cb) {
    if (!session_cb) {
        return;
    }
    if (session_cb->capture_active) {
        end_capture_file(session_cb);
        // The inner brackets belonged to the capture that has just ended; a count left over would
        // make the next finish_session_output return without replaying.
        nested_outputs = 0;
    }
    remove_capture_file(session_cb);
}

// Replaces both at once. They are not kept per session, and a null finisher turns this reason for
// capturing off.
void set_output_capture_callbacks(quarn_capture_test_fn test, quarn_capture_finish_fn finisher) {
    capture_test = test;
    capture_finisher = finisher;
}
