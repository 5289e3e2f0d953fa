/*
 * Works out what can come next at the cursor of a command line, and lists the server's own
 * commands. A run is one tab_run_t passed down from quarn_tab_complete: read_line and the
 * complete_ functions decide which part of the line the cursor is in, and the fill_ functions
 * match candidates against the typed text and hand them to offer. Flags found on the way, such as
 * a leading "no" or the resolved command, go into the completion state of the server block, so a
 * run has to reset that state first and set a flag before the step that reads it. A status other
 * than NO_ERR ends the walk, and the entries collected so far are dropped. The listing uses the
 * same walk over command names with a null list: matching objects go to candidateQ, which
 * show_help_lines prints.
 */
#include "quarn_tab.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cli.h"
#include "dlq.h"
#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_enabled.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "profile_file.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_modcheck.h"
#include "qrn_module.h"
#include "quarn_alias.h"
#include "quarn_disabled.h"
#include "quarn_disabled_ses.h"
#include "quarn_dispatch.h"
#include "quarn_parse.h"
#include "quarn_pipe.h"
#include "quarn_ses_cmd.h"
#include "quarn_ses_util.h"
#include "quarn_show.h"
#include "quarn_tab_list.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ.h"
#include "typ_enum.h"
#include "val.h"
#include "val_check.h"
#include "val_print.h"
#include "var.h"
#include "var_que.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

// A starred line is worked on as a copy of this size at most; candidate names are built in a
// buffer of the other.
constexpr size_t STAR_LINE_SIZE = 2048;
constexpr size_t NAME_SIZE = 4096;
// A command word of up to 127 bytes stays in word_copy_t's own array, the last byte being for the
// NUL; a longer one is copied to the heap.
constexpr size_t WORD_SIZE = 128;
// Bytes of help or info text that short_description takes at most, before its cut to the column
// width.
constexpr uint32_t DESCR_SIZE = 600;

// What is added behind a completed word: nothing where a path may go on, a blank where the word is
// finished, '=' where a value has to follow.
const char *const NO_CONT = "";
const char *const BLANK_CONT = " ";
const char *const VALUE_CONT = "=";

using qmx_text::C;
using qmx_text::X;

// Compares plain char values, so the bytes of a multibyte UTF-8 character do not count as blank,
// whatever the locale; isspace would depend on it and need a cast to unsigned char.
bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// What one run works on. The list is null while the server commands are listed.
struct tab_run_t {
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    completion_state_t *state;
    completion_list_t *list;
    // Not owned. For a line with star markers it is the copy in quarn_tab_complete's frame.
    const char *line;
    int32_t first_end;    // the end of the command word, once it is complete
    std::string scratch;  // a quoted value being offered, its capacity kept across candidates
};

// The session's flag counts in program mode 2 alone; in another program mode a set flag changes
// nothing here.
bool enable_mode(const session_cb_t *session_cb) {
    return session_cb->enable_mode && get_program_mode() == 2;
}

void internal_error_line(const char *function, int line) {
    log_write("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, function, line);
}

// The text typed for a word: typed_len bytes from the word start.
bool typed_prefix(const tab_run_t &run, const char *candidate, int32_t word_start, uint32_t typed_len) {
    // With nothing typed everything matches, which is how a cursor behind a blank gets the full
    // choice. A candidate shorter than the typed text fails at its NUL: "get" does not match a
    // typed "get-c".
    return typed_len == 0 || std::strncmp(candidate, run.line + word_start, typed_len) == 0;
}

// Adds the candidate's text beyond what is typed.
status_t offer(tab_run_t &run, const char *text, int32_t word_start, int32_t cursor, uint32_t typed_len,
               const char *cont) {
    // Without a list there is nowhere to add, so this counts as success and the walk goes on.
    if (!run.list) {
        return NO_ERR;
    }
    // The entry holds what is still missing: with "ge" typed, "get-config" is added as "t-config".
    // The min keeps the pointer inside the text, at the furthest on its NUL, if more was typed
    // than the text holds.
    const char *suffix = text + std::min<size_t>(typed_len, std::strlen(text));
    return completion_list_add(run.list, run.line, word_start, cursor, suffix, "", cont)
               ? ERR_INT_MALLOC_FAILED
               : NO_ERR;
}

// For the program's own fixed words, which need no quoting. A word that does not match is success,
// so that the callers' loops go on to the next one.
status_t add_word_completion(tab_run_t &run, const char *word, int32_t word_start, int32_t cursor,
                             uint32_t typed_len) {
    if (!typed_prefix(run, word, word_start, typed_len)) {
        return NO_ERR;
    }
    return offer(run, word, word_start, cursor, typed_len, BLANK_CONT);
}

// A value from a device or a module is offered as one word of the line: quoted when it would
// otherwise split or end the word, in single quotes when it holds a double quote, and not at all
// when it holds both kinds.
status_t offer_value(tab_run_t &run, const char *value, int32_t word_start, int32_t cursor,
                     uint32_t typed_len) {
    const bool dquote = std::strchr(value, '"') != nullptr;
    const bool squote = std::strchr(value, '\'') != nullptr;
    const char *text = value;
    if (dquote || squote || val_need_quotes(X(value))) {
        if (dquote && squote) {
            return NO_ERR;
        }
        const char quote = dquote ? '\'' : '"';
        run.scratch.assign(1, quote).append(value).push_back(quote);
        text = run.scratch.c_str();
    }
    // The quotes are part of what is compared. With nothing typed the value a b is offered as "a
    // b" in its quotes; with a bare a typed it does not match, since the text to match starts with
    // the quote.
    if (!typed_prefix(run, text, word_start, typed_len)) {
        return NO_ERR;
    }
    return offer(run, text, word_start, cursor, typed_len, BLANK_CONT);
}

// ---- variables

status_t add_var_completion(tab_run_t &run, const qmx_var_t *var, int32_t word_start, int32_t cursor,
                            uint32_t typed_len) {
    const char *name = C(var_get_name(var));
    if (!name || !typed_prefix(run, name, word_start, typed_len)) {
        return NO_ERR;
    }
    return offer(run, name, word_start, cursor, typed_len, VALUE_CONT);
}

// local: the word began with one '$'. An assignment offers what it may write: the local
// variables after "$", the global ones without the read-only environment after "$$". A value
// offers what it may read: after "$" the local and then the writable global variables, after
// "$$" every global one.
status_t fill_var_completion(tab_run_t &run, int32_t word_start, int32_t cursor, uint32_t typed_len,
                             boolean local, boolean assignment) {
    runstack_context_t *rcxt = run.server_cb->runstack_context;
    run.state->var_context = TRUE;
    if (local) {
        for (qmx_var_t *var = var_get_first(rcxt, TRUE); var; var = var_get_next(var)) {
            if (status_t res = add_var_completion(run, var, word_start, cursor, typed_len); res != NO_ERR) {
                return res;
            }
        }
        if (assignment) {
            return NO_ERR;
        }
    }
    // True for one of the three cases that get here: a value typed with "$$". A value with one '$'
    // and an assignment to "$$" both pass over the VAR_TYP_SYSTEM variables.
    const boolean with_system = !local && !assignment;
    for (qmx_var_t *var = var_get_first(rcxt, FALSE); var; var = var_get_next(var)) {
        if (var_get_vartype(var) == VAR_TYP_SYSTEM && !with_system) {
            continue;
        }
        if (status_t res = add_var_completion(run, var, word_start, cursor, typed_len); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// ---- command names

// The name a listing or a completion shows: prefix:name when another loaded module has a
// top-level object of the same local name. False when it does not fit the buffer.
bool displayed_name(session_cb_t *session_cb, obj_template_t *obj, char (&buffer)[NAME_SIZE],
                    const char **name) {
    // The result points either at the object's own name or into the caller's buffer, so it lasts
    // until the buffer is used for the next object. add_command_candidate compares it with the
    // buffer to tell which of the two it got.
    if (!check_dup_local_name(session_cb, obj)) {
        *name = C(obj_get_name(obj));
        return true;
    }
    if (make_obj_prefixed_name(obj, reinterpret_cast<xmlChar *>(buffer), NAME_SIZE) != NO_ERR) {
        return false;
    }
    *name = buffer;
    return true;
}

// Answers that hold for one module's walk: fill_module_completion_commands sets them once,
// command_candidate and add_command_candidate read them. The two connection flags come from
// different calls and serve different tests: connected limits the engine module's commands,
// session_connected decides whether command_needs_session is asked.
struct command_filter_t {
    bool engine_mod;
    bool command_mod;  // the engine's module or one that holds registered engine commands
    bool connected;
    bool data_mode;  // configure mode without "do": configuration nodes instead of rpcs
    // Known for the whole walk, so that a candidate skips the lookups by name they would answer
    // the same: the disabled commands' list and the registry's need of a connected session.
    bool any_disabled;
    bool session_connected;
};

// Each test here can only reject, so an object has to pass them all. The tests read the do_prefix
// flag and the session's modes, which is why read_line has to deal with a leading "do" before
// names are looked at.
bool command_candidate(tab_run_t &run, obj_template_t *obj, const command_filter_t &filter) {
    const completion_state_t &state = *run.state;
    session_cb_t *session_cb = run.session_cb;
    if (!obj_is_enabled(obj) || obj_is_deleted(obj) || obj_hidden_from_cli(obj)) {
        return false;
    }
    if (filter.data_mode ? !(obj_is_data_db(obj) && obj_get_config_flag(obj)) : !obj_is_rpc(obj)) {
        return false;
    }
    const xmlChar *name = obj_get_name(obj);
    // The enable-password command is kept out of the module walk whether disabled or not;
    // fill_keywords offers that word by itself in configure and enable mode.
    if ((filter.any_disabled && is_a_disabled_command(run.server_cb, obj_get_mod_prefix(obj), name)) ||
        is_enable_password_cmd(name)) {
        return false;
    }
    // INFO_OPERATION_SKIPPED is the one answer that rejects the command here; with another status
    // the candidate stays in.
    if (filter.command_mod && !filter.session_connected &&
        command_needs_session(run.server_cb, session_cb, obj) == INFO_OPERATION_SKIPPED) {
        return false;
    }
    if (filter.engine_mod && !filter.connected && !is_top_command(name)) {
        return false;
    }
    if (session_cb->config_mode && state.do_prefix && !is_clear_help_quit_show(name)) {
        return false;
    }
    if (get_program_mode() == 2 && obj_is_rpc(obj) && !is_kq_shell_command(obj_get_mod_name(obj), name)) {
        return false;
    }
    if (filter.engine_mod) {
        const bool with_enable = use_enable_mode();
        if (xml_strcmp(name, X("enable")) == 0 && !with_enable && !enable_mode(session_cb)) {
            return false;
        }
        if (xml_strcmp(name, X("config")) == 0 && with_enable) {
            return false;
        }
    }
    // In enable mode just exit and config get past this point, and the engine module's config not
    // even then when use_enable_mode() holds, as the test above has dropped it. fill_keywords can
    // add that word.
    if (enable_mode(session_cb) && xml_strcmp(name, X("exit")) != 0 && xml_strcmp(name, X("config")) != 0) {
        return false;
    }
    return true;
}

// One object that passed the filters: offered, or in the listing mode kept when it is a server
// command.
status_t add_command_candidate(tab_run_t &run, obj_template_t *obj, const command_filter_t &filter,
                               int32_t word_start, int32_t cursor, uint32_t typed_len) {
    // The command modules' rpcs are the engine's own, registered or not (configure mode's).
    const bool server_cmd = !filter.command_mod && !run.session_cb->config_mode &&
                            check_server_cmd_for_tab(run.session_cb, obj) == NO_ERR;
    // The listing run takes server commands alone and queues the object itself in sorted order. No
    // name is built or matched, so a name too long for the buffer cannot fail it here.
    if (!run.list) {
        return server_cmd ? add_sorted_obj_backptr(&run.state->candidateQ, obj) : NO_ERR;
    }
    char buffer[NAME_SIZE];
    const char *name = nullptr;
    if (!displayed_name(run.session_cb, obj, buffer, &name)) {
        return ERR_OPERATION_FAILED;
    }
    // The length without the star. It is compared with the typed length when the typed word ends
    // before the cursor: for "system " with 6 bytes typed and the cursor at 7, "system" is kept
    // and "system-state" is not.
    const size_t len = std::strlen(name);
    if (!typed_prefix(run, name, word_start, typed_len)) {
        return NO_ERR;
    }
    // A typed text that ends before the cursor names the whole word.
    if (typed_len && word_start + static_cast<int32_t>(typed_len) < cursor && len != typed_len) {
        return NO_ERR;
    }
    if (!server_cmd) {
        return offer(run, name, word_start, cursor, typed_len, BLANK_CONT);
    }
    // The star and the NUL need two more bytes, so a name of 4095 bytes or more fails the run
    // instead of being cut.
    if (len + 1 >= NAME_SIZE) {
        return ERR_OPERATION_FAILED;
    }
    // A prefixed name already stands in the buffer, and memcpy must not be given overlapping
    // areas.
    if (name != buffer) {
        std::memcpy(buffer, name, len);
    }
    // The star is added after the match, so the typed text is compared with the plain name. When
    // the line comes back with the star in it, quarn_tab_complete takes it out before the walk.
    buffer[len] = '*';
    buffer[len + 1] = '\0';
    return offer(run, buffer, word_start, cursor, typed_len, BLANK_CONT);
}

// engine: the engine's module, looked up once by the caller for all the modules it walks.
status_t fill_module_completion_commands(tab_run_t &run, qmx_module_t *mod, qmx_module_t *engine,
                                         int32_t word_start, int32_t cursor, uint32_t typed_len) {
    session_cb_t *session_cb = run.session_cb;
    // Enable mode narrows the walk: with use_enable_mode() to the engine's module, without it to
    // nothing once a leading "no" was typed.
    if (!mod || (enable_mode(session_cb) && (use_enable_mode() ? mod != engine : run.state->no_prefix))) {
        return NO_ERR;
    }
    command_filter_t filter{};
    filter.engine_mod = mod == engine;
    filter.command_mod = filter.engine_mod;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&run.server_cb->cmd_modQ); ptr && !filter.command_mod;
         ptr = dlq_nextRec(ptr)) {
        filter.command_mod = ptr->node == mod;
    }
    filter.connected = session_is_connected(run.server_cb, nullptr);
    filter.data_mode = session_cb->config_mode && !run.state->do_prefix;
    filter.any_disabled = !dlq_isEmpty(&run.server_cb->disabled_cmdQ);
    filter.session_connected = session_cb_connected(session_cb);
    if (filter.data_mode ? !qmx_mod_has_data_nodes(mod, TRUE, FALSE) : !qmx_mod_has_rpcs(mod)) {
        return NO_ERR;
    }
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        // A top-level choice of configuration data stands for the nodes of its cases.
        if (filter.data_mode && obj_is_choice(obj)) {
            for (obj_template_t *child = obj_first_child_deep(obj); child;
                 child = obj_next_child_deep(child)) {
                if (command_candidate(run, child, filter)) {
                    if (status_t res =
                            add_command_candidate(run, child, filter, word_start, cursor, typed_len);
                        res != NO_ERR) {
                        return res;
                    }
                }
            }
            continue;
        }
        if (!command_candidate(run, obj, filter)) {
            continue;
        }
        if (status_t res = add_command_candidate(run, obj, filter, word_start, cursor, typed_len);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Offers the fixed words of configure and enable mode: first the ones the mode and the state allow
// are collected, then they are matched like other candidates. After "no" the one possible word is
// enable-password; after "do", or once an enable-password command is typed, there is none.
status_t fill_keywords(tab_run_t &run, int32_t word_start, int32_t cursor, uint32_t typed_len) {
    const completion_state_t &state = *run.state;
    session_cb_t *session_cb = run.session_cb;
    const bool enable = enable_mode(session_cb);
    const bool shell = get_program_mode() == 2 && !use_enable_mode();
    const auto enable_password_ok = [&] {
        return !is_a_disabled_command(run.server_cb, qmx_get_mod_prefix(get_quarn_mod()),
                                      X("enable-password"));
    };
    // The longest case fills this exactly: exit, return, no, do, config-commit, enable-password,
    // apply and gotop are 8. A further word needs a larger array.
    const char *words[8];
    size_t count = 0;
    if (state.no_prefix) {
        if (!use_enable_mode() && enable_password_ok()) {
            words[count++] = "enable-password";
        }
    } else if (!state.do_prefix && !state.enable_password) {
        words[count++] = "exit";
        if (enable) {
            words[count++] = "config";
        } else {
            words[count++] = "return";
            words[count++] = "no";
            words[count++] = "do";
            if (need_config_commit_cmd(session_cb)) {
                words[count++] = "config-commit";
            }
        }
        if (shell && enable_password_ok()) {
            words[count++] = "enable-password";
        }
        if (!dlq_isEmpty(&session_cb->config_editQ)) {
            words[count++] = "apply";
            words[count++] = "gotop";
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (status_t res = add_word_completion(run, words[i], word_start, cursor, typed_len); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Goes through the sources of command names in a fixed order: the session's and the mgrload
// modules when the session has modules, the engine's module, the registered command modules, and
// then either the mode's keywords or the aliases. Names are not checked here for being offered
// twice, so the engine's module, walked just before, is passed over in cmd_modQ.
status_t fill_one_completion_commands(tab_run_t &run, int32_t word_start, int32_t cursor,
                                      uint32_t typed_len) {
    session_cb_t *session_cb = run.session_cb;
    dlq_hdr_t *modptrQ = get_session_modptrQ(session_cb);
    if (!modptrQ) {
        internal_error_line("fill_one_completion_commands", __LINE__);
        return ERR_OPERATION_FAILED;
    }
    // show_help_lines prints nothing while this is 0, so the listing depends on it too.
    run.state->completion_kind = 1;
    // Found by name among all loaded modules: once per run, not once per module walked.
    qmx_module_t *engine = get_quarn_mod();
    status_t res = NO_ERR;
    if (session_has_modules(session_cb)) {
        for (dlq_hdr_t *que : {modptrQ, get_mgrload_modQ()}) {
            for (auto *ptr = dlq_firstRec<modptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
                if ((res = fill_module_completion_commands(run, ptr->mod, engine, word_start, cursor,
                                                           typed_len)) != NO_ERR) {
                    return res;
                }
            }
        }
    }
    if ((res = fill_module_completion_commands(run, engine, engine, word_start, cursor, typed_len)) !=
        NO_ERR) {
        return res;
    }
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&run.server_cb->cmd_modQ); ptr; ptr = dlq_nextRec(ptr)) {
        auto *mod = static_cast<qmx_module_t *>(ptr->node);
        if (mod != engine && (res = fill_module_completion_commands(run, mod, engine, word_start, cursor,
                                                                    typed_len)) != NO_ERR) {
            return res;
        }
    }
    // Keywords and aliases are plain words without an object, so they have no place in candidateQ
    // and the listing stops here.
    if (!run.list) {
        return NO_ERR;
    }
    if (session_cb->config_mode || enable_mode(session_cb)) {
        return fill_keywords(run, word_start, cursor, typed_len);
    }
    for (alias_t *alias = get_first_alias(); alias; alias = get_next_alias(alias)) {
        const char *name = C(get_alias_name(alias));
        if (name && typed_prefix(run, name, word_start, typed_len) &&
            (res = offer(run, name, word_start, cursor, typed_len, BLANK_CONT)) != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// ---- parameters

obj_template_t *input_of(obj_template_t *rpc) {
    // Null for a null rpc and for one without an input node. fill_parm_completion and
    // complete_parameters take that as a command without parameters, check_used_params as a
    // failure.
    return rpc ? obj_find_child(rpc, obj_get_mod_name(rpc), X("input")) : nullptr;
}

// valueQ holds the objects that are not to be offered again. They are compared by pointer, so a
// case node and the parameters in it are separate entries and have to be marked separately.
bool is_used(const completion_state_t &state, const obj_template_t *obj) {
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&state.valueQ); ptr; ptr = dlq_nextRec(ptr)) {
        if (ptr->node == obj) {
            return true;
        }
    }
    return false;
}

// An object already marked is left alone, so it is on the queue once at most and a repeated mark
// costs no memory. The queue owns the back pointer, not the object.
status_t mark_used(completion_state_t &state, obj_template_t *obj) {
    if (is_used(state, obj)) {
        return NO_ERR;
    }
    qmx_backptr_t *ptr = qmx_new_backptr(obj);
    if (!ptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, &state.valueQ);
    return NO_ERR;
}

// Frees the back pointers and leaves the objects to their modules. complete_parameters calls this
// before it marks anything, so that the marks describe the line in hand.
void clear_used(completion_state_t &state) {
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(&state.valueQ)) {
        qmx_free_backptr(ptr);
    }
}

// True for an empty range too, so from equal to to counts as nothing typed.
bool only_blanks(const char *line, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
        if (!is_blank(line[i])) {
            return false;
        }
    }
    return true;
}

// Once one case of a choice is given, no other case's members are offered.
status_t mark_other_cases(completion_state_t &state, obj_template_t *obj) {
    // A parameter that is not directly in a case changes nothing. Otherwise the other cases are
    // marked along with their direct children: in a choice with the cases A {x} and B {y, z},
    // giving x marks B, y and z.
    obj_template_t *casobj = obj_get_parent(obj);
    if (!casobj || !obj_is_case(casobj)) {
        return NO_ERR;
    }
    obj_template_t *choice = obj_get_parent(casobj);
    for (obj_template_t *other = choice ? obj_first_child(choice) : nullptr; other;
         other = obj_next_child(other)) {
        if (other == casobj) {
            continue;
        }
        if (status_t res = mark_used(state, other); res != NO_ERR) {
            return res;
        }
        for (obj_template_t *child = obj_first_child(other); child; child = obj_next_child(child)) {
            if (status_t res = mark_used(state, child); res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

// Parses the parameters typed between the offsets as the command's input, quietly, and marks
// each one given as used.
status_t check_used_params(tab_run_t &run, obj_template_t *rpc, int32_t from, int32_t to) {
    // Nothing typed is nothing to mark. complete_parameters also passes an empty range when the
    // line holds a quoted value, which leaves the work to written_on_line.
    if (only_blanks(run.line, from, to)) {
        return NO_ERR;
    }
    obj_template_t *input = input_of(rpc);
    if (!run.server_cb->runstack_context || !input) {
        return ERR_OPERATION_FAILED;
    }
    // The parser takes writable strings in the form of a program's arguments, so it gets a private
    // copy of the text, behind a first entry that holds the place of a program name.
    std::string text(run.line + from, static_cast<size_t>(to - from));
    char top[] = "top";
    char *argv[] = {top, text.data()};
    cli_parse_parms_t parms;
    parms.obj = input;
    parms.valonly = TRUE;
    parms.script = TRUE;
    parms.autocomp = get_autocomp();
    parms.quiet = TRUE;
    parms.mode = CLI_MODE_COMMAND;
    // A half-typed line often does not parse, and pressing tab must not log that. The level is put
    // back right after the parse, before there is a way out of this function.
    const log_debug_t level = log_get_log_level();
    log_set_log_level(LOG_DEBUG_NONE);
    status_t res = NO_ERR;
    val_value_t *valset = cli_parse_inline2(run.server_cb->runstack_context, 2, argv, &parms, &res);
    log_set_log_level(level);
    // A failed parse marks nothing, but its status is returned and ends the run. After a good one
    // each parameter found is marked, together with the cases it rules out.
    for (val_value_t *parm = valset && res == NO_ERR ? val_get_first_child(valset) : nullptr; parm;
         parm = val_get_next_child(parm)) {
        if (!parm->obj) {
            continue;
        }
        if ((res = mark_used(*run.state, parm->obj)) != NO_ERR ||
            (res = mark_other_cases(*run.state, parm->obj)) != NO_ERR) {
            break;
        }
    }
    val_free_value(valset);
    return res;
}

// The parameter's name occurs on the line after the command word as " name" followed by a
// blank or '='.
bool written_on_line(const tab_run_t &run, const char *name) {
    const size_t len = std::strlen(name);
    const std::string_view rest(run.line + run.first_end);
    // The search goes on behind a hit that does not qualify: for "name", the text " rename=x
    // name=y" is first hit inside "rename", where an 'e' stands before it, and then at the real
    // parameter.
    for (size_t at = rest.find(name); at != std::string_view::npos; at = rest.find(name, at + 1)) {
        // For a hit at the very start the byte before it comes from the line itself; first_end is
        // at least 1 there, since a command word precedes it. A name written as "--name" has a '-'
        // before it and does not count.
        const char before = at ? rest[at - 1] : run.line[run.first_end - 1];
        const char after = at + len < rest.size() ? rest[at + len] : '\0';
        if (before == ' ' && (after == ' ' || after == '=')) {
            return true;
        }
    }
    return false;
}

// Such a parameter is complete once its name is written, so it is continued with a blank where the
// others get '='.
bool takes_no_value(obj_template_t *obj) {
    return obj_get_basetype(obj) == QMX_BT_EMPTY || obj_is_p_container(obj);
}

status_t fill_path_completion(tab_run_t &run, int32_t word_start, int32_t cursor);

status_t fill_parm_completion(tab_run_t &run, int32_t word_start, int32_t cursor, uint32_t typed_len) {
    // A '/' where a parameter name is expected starts a data path. The typed length is not passed
    // on, as fill_path_completion measures the last segment up to the cursor itself.
    if (typed_len && run.line[word_start] == '/') {
        return fill_path_completion(run, word_start, cursor);
    }
    completion_state_t &state = *run.state;
    state.completion_kind = 1;
    obj_template_t *input = input_of(state.cmdobj);
    for (obj_template_t *obj = input ? obj_first_child_deep(input) : nullptr; obj;
         obj = obj_next_child_deep(obj)) {
        const char *name = C(obj_get_name(obj));
        if (!typed_prefix(run, name, word_start, typed_len) || !obj_get_config_flag_deep(obj) ||
            obj_is_list(obj) || is_used(state, obj)) {
            continue;
        }
        // Catches a parameter that stands on the line without having been marked, as happens when
        // a quoted value keeps the parse from running. It is marked now and not offered a second
        // time.
        if (written_on_line(run, name)) {
            if (status_t res = mark_used(state, obj); res != NO_ERR) {
                return res;
            }
            continue;
        }
        if (status_t res = offer(run, name, word_start, cursor, typed_len,
                                 takes_no_value(obj) ? BLANK_CONT : VALUE_CONT);
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// The parameter a typed name stands for: the exact child, else the one child it begins.
obj_template_t *find_parm(obj_template_t *input, const char *name, uint32_t len) {
    // Without a name, as in "=x", there is no match. With the children "filter" and "filter-name",
    // a typed "filter" is the exact child although it also begins the other, while "fil" begins
    // both and gives null.
    if (!len) {
        return nullptr;
    }
    if (obj_template_t *exact = obj_find_child_str(input, nullptr, X(name), len)) {
        return exact;
    }
    uint32_t matches = 0;
    obj_template_t *partial = obj_match_child_str(input, nullptr, X(name), len, &matches);
    return matches == 1 ? partial : nullptr;
}

// ---- values

struct leafref_cookie_t {
    tab_run_t *run;
    int32_t word_start;
    int32_t cursor;
    uint32_t typed_len;
    status_t res;
};

// Called for the identities found below a base, with the arguments of offer_value in the cookie.
// An identity without a name is passed over; a failure is left in the cookie's res, where the
// caller picks it up, and FALSE is returned.
boolean fill_identity_completion_cb(qmx_identity_t *identity, void *cookie) {
    auto *c = static_cast<leafref_cookie_t *>(cookie);
    if (!identity->name) {
        return TRUE;
    }
    c->res = offer_value(*c->run, C(identity->name), c->word_start, c->cursor, c->typed_len);
    return c->res == NO_ERR ? TRUE : FALSE;
}

// Offers the values that the reference's path selects in the session's configuration tree. Without
// a tree or a parsed path there is nothing to offer, which is no error.
status_t fill_leafref_values(tab_run_t &run, obj_template_t *parm, int32_t word_start, int32_t cursor,
                             uint32_t typed_len) {
    val_value_t *config = run.session_cb->config_tree;
    xpath_pcb_t *path = typ_get_leafref_pcb(obj_get_typdef(parm));
    if (!config || !path) {
        return NO_ERR;
    }
    // The path belongs to the type definition, so the evaluation works on a copy of it that is
    // freed below.
    xpath_pcb_t *copy = xpath_clone_pcb(path);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(copy, config, config, FALSE, FALSE, &res);
    // A path that cannot be evaluated yields no values but must not end the run, so the
    // evaluation's status is dropped. From here on res tells about failed offers and allocations.
    res = NO_ERR;
    for (xpath_resnode_t *node = result ? xpath_get_first_resnode(result) : nullptr; node && res == NO_ERR;
         node = xpath_get_next_resnode(node)) {
        const val_value_t *value = xpath_get_resnode_val(node);
        if (!value) {
            continue;
        }
        xmlChar *text = val_make_sprintf_string(value);
        if (!text) {
            res = ERR_INT_MALLOC_FAILED;
            break;
        }
        res = offer_value(run, C(text), word_start, cursor, typed_len);
        qmx_mem_free(text);
    }
    xpath_free_result(result);
    xpath_free_pcb(copy);
    return res;
}

// Offers the values a type can list, chosen by its base type. NO_ERR means the type was dealt
// with, even when no value matched what is typed; INFO_OPERATION_SKIPPED means there is no list
// for such a type, which lets fill_parm_value_completion fall back on the default.
status_t fill_leafref_completion(tab_run_t &run, obj_template_t *parm, typ_def_t *typdef, int32_t word_start,
                                 int32_t cursor, uint32_t typed_len) {
    switch (typ_get_basetype(typdef)) {
        case QMX_BT_ENUM:
        case QMX_BT_BITS: {
            typ_def_t *enumdef = typ_get_correct_enumdef(typdef);
            if (!enumdef) {
                return ERR_OPERATION_FAILED;
            }
            for (typ_enum_t *enu = typ_first_enumdef(enumdef); enu; enu = typ_next_enumdef(enu)) {
                if (enu->status == QMX_STATUS_OBSOLETE || !enu->name) {
                    continue;
                }
                if (status_t res = offer_value(run, C(enu->name), word_start, cursor, typed_len);
                    res != NO_ERR) {
                    return res;
                }
            }
            return NO_ERR;
        }
        case QMX_BT_BOOLEAN:
            for (const char *word : {"true", "false"}) {
                if (status_t res = offer_value(run, word, word_start, cursor, typed_len); res != NO_ERR) {
                    return res;
                }
            }
            return NO_ERR;
        case QMX_BT_UNION: {
            // Member types without a list are passed over. A union of an enumeration and a string
            // offers the enumeration's names and counts as answered; a union of two strings offers
            // nothing and is reported as skipped, so the default gets its chance.
            bool answered = false;
            for (typ_unionnode_t *un = typ_first_unionnode(typdef); un; un = dlq_nextRec(un)) {
                typ_def_t *member = typ_get_unionnode_ptr(un);
                if (!member) {
                    continue;
                }
                const status_t res =
                    fill_leafref_completion(run, parm, member, word_start, cursor, typed_len);
                if (res == INFO_OPERATION_SKIPPED) {
                    continue;
                }
                if (res != NO_ERR) {
                    return res;
                }
                answered = true;
            }
            return answered ? NO_ERR : INFO_OPERATION_SKIPPED;
        }
        case QMX_BT_LEAFREF:
            return fill_leafref_values(run, parm, word_start, cursor, typed_len);
        case QMX_BT_IDREF: {
            typ_idref_t *idref = typ_get_first_idref(typdef);
            if (!idref || !idref->base) {
                return INFO_OPERATION_SKIPPED;
            }
            leafref_cookie_t cookie{&run, word_start, cursor, typed_len, NO_ERR};
            qmx_find_all_identities(idref->base, fill_identity_completion_cb, &cookie);
            return cookie.res;
        }
        default:
            return INFO_OPERATION_SKIPPED;
    }
}

status_t fill_parm_value_completion(tab_run_t &run, obj_template_t *parm, int32_t word_start, int32_t cursor,
                                    uint32_t typed_len) {
    const char *typed = run.line + word_start;
    if (typed_len && typed[0] == '$') {
        // The '$' signs are no part of a variable's name, so the start moves past them and the
        // length shrinks by as much: "$$ho" at offset 10 is looked up as "ho" at 12 with a length
        // of 2.
        const bool global = typed_len >= 2 && typed[1] == '$';
        const int32_t skip = global ? 2 : 1;
        return fill_var_completion(run, word_start + skip, cursor, typed_len - skip, global ? FALSE : TRUE,
                                   FALSE);
    }
    run.state->completion_kind = 1;

    // The value of such a parameter is the name of one of its children of type empty, as with
    // <running/> in the <source> of a NETCONF <get-config>. Children that carry a value
    // themselves, such as a url, are passed over.
    if (obj_maybe_target_template(parm)) {
        for (obj_template_t *obj = obj_first_child_deep(parm); obj; obj = obj_next_child_deep(obj)) {
            if (obj_get_basetype(obj) != QMX_BT_EMPTY) {
                continue;
            }
            const char *name = C(obj_get_name(obj));
            if (typed_prefix(run, name, word_start, typed_len)) {
                if (status_t res = offer(run, name, word_start, cursor, typed_len, BLANK_CONT);
                    res != NO_ERR) {
                    return res;
                }
            }
        }
        return NO_ERR;
    }
    typ_def_t *typdef = obj_get_typdef(parm);
    if (!typdef) {
        return NO_ERR;
    }
    const status_t res = fill_leafref_completion(run, parm, typdef, word_start, cursor, typed_len);
    if (res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    // Reached for types without a list, such as strings and numbers. A boolean with a default has
    // returned above with "true" and "false".
    const xmlChar *def = obj_get_default(parm);
    return def ? offer_value(run, C(def), word_start, cursor, typed_len) : NO_ERR;
}

// ---- data paths

bool config_only_command(const obj_template_t *rpc) {
    // The commands whose paths may name configuration nodes alone. Whole names are compared, so
    // "create" does not cover "create-subscription". The rpc must not be null; complete_command
    // sets the state's cmdobj before parameters are completed.
    static const char *const names[] = {"sget-config", "xget-config", "create", "merge",      "insert",
                                        "replace",     "delete",      "remove", "delete-all", "remove-all"};
    const char *name = C(obj_get_name(rpc));
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char *n) { return std::strcmp(n, name) == 0; });
}

status_t fill_one_xpath_root(tab_run_t &run, obj_template_t *obj, int32_t word_start, int32_t cursor,
                             uint32_t typed_len, bool config_only) {
    if (!obj_is_data_db(obj) || !obj_is_enabled(obj) || (config_only && !obj_get_config_flag(obj))) {
        return NO_ERR;
    }
    // This test applies to show's data form as long as no datastore is named. Once one is, the
    // caller's config_only does the narrowing.
    if (run.state->show_data && run.state->show_datastore == 0 && !obj_matches_data_mode(0, obj)) {
        return NO_ERR;
    }
    char buffer[NAME_SIZE];
    const char *name = nullptr;
    // A name that does not fit the buffer is passed over, unlike in add_command_candidate, where
    // it fails the run.
    if (!displayed_name(run.session_cb, obj, buffer, &name) ||
        !typed_prefix(run, name, word_start, typed_len)) {
        return NO_ERR;
    }
    // No blank is added behind a path segment, so that a '/' can follow it directly.
    return offer(run, name, word_start, cursor, typed_len, NO_CONT);
}

status_t fill_module_xpath_roots(tab_run_t &run, qmx_module_t *mod, int32_t word_start, int32_t cursor,
                                 uint32_t typed_len, bool config_only) {
    if (!mod || !mod->supported) {
        return NO_ERR;
    }
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (!obj_is_choice(obj)) {
            if (status_t res = fill_one_xpath_root(run, obj, word_start, cursor, typed_len, config_only);
                res != NO_ERR) {
                return res;
            }
            continue;
        }
        for (obj_template_t *child = obj_first_child_deep(obj); child; child = obj_next_child_deep(child)) {
            if (status_t res = fill_one_xpath_root(run, child, word_start, cursor, typed_len, config_only);
                res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

status_t fill_xpath_root_completion(tab_run_t &run, int32_t word_start, int32_t cursor, uint32_t typed_len,
                                    bool config_only) {
    session_cb_t *session_cb = run.session_cb;
    dlq_hdr_t *modptrQ = get_session_modptrQ(session_cb);
    if (!modptrQ) {
        internal_error_line("fill_xpath_root_completion", __LINE__);
        return ERR_OPERATION_FAILED;
    }
    run.state->completion_kind = 1;
    // A session that has no modules to report falls back on the library's session modules, which
    // session_modules_scope_t may have pointed at the session's own queue for this run.
    if (!session_has_modules(session_cb)) {
        for (qmx_module_t *mod = qmx_get_first_session_module(); mod;
             mod = qmx_get_next_session_module(mod)) {
            if (status_t res = fill_module_xpath_roots(run, mod, word_start, cursor, typed_len, config_only);
                res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
    for (dlq_hdr_t *que : {modptrQ, get_mgrload_modQ()}) {
        for (auto *ptr = dlq_firstRec<modptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
            if (status_t res =
                    fill_module_xpath_roots(run, ptr->mod, word_start, cursor, typed_len, config_only);
                res != NO_ERR) {
                return res;
            }
        }
    }
    return NO_ERR;
}

status_t fill_child_node_completion(tab_run_t &run, obj_template_t *parent, int32_t word_start,
                                    int32_t cursor, bool config_only) {
    // Counted from the start of the last segment, so the earlier part of the path takes no part in
    // the match.
    const uint32_t typed_len = static_cast<uint32_t>(cursor - word_start);
    const char *cont = run.state->show_data ? BLANK_CONT : NO_CONT;
    run.state->completion_kind = 1;
    for (obj_template_t *obj = obj_first_child_deep(parent); obj; obj = obj_next_child_deep(obj)) {
        if (!obj_is_data_db(obj) || !obj_is_enabled(obj) || (config_only && !obj_get_config_flag(obj))) {
            continue;
        }
        char buffer[NAME_SIZE];
        const char *name = nullptr;
        if (!displayed_name(run.session_cb, obj, buffer, &name) ||
            !typed_prefix(run, name, word_start, typed_len)) {
            continue;
        }
        if (status_t res = offer(run, name, word_start, cursor, typed_len, cont); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// A word that begins with '/': the top-level nodes after the first slash, the children of the
// node the segments name after further ones.
status_t fill_path_completion(tab_run_t &run, int32_t word_start, int32_t cursor) {
    const bool config_only = config_only_command(run.state->cmdobj);
    const char *line = run.line;
    // For "/interfaces/inter" with its first slash at offset 4, seg is 5 and the next slash is at
    // 15, so "interfaces" is looked up as a top-level node. Then seg becomes 16 and, as no slash
    // follows, "inter" is completed among that node's children.
    int32_t seg = word_start + 1;
    const char *slash =
        static_cast<const char *>(std::memchr(line + seg, '/', static_cast<size_t>(cursor - seg)));
    if (!slash) {
        // A bare slash offers the top-level nodes just when it is the first on the line. With an
        // earlier one, something has to be typed behind it first.
        if (cursor == seg && std::memchr(line, '/', static_cast<size_t>(word_start))) {
            return NO_ERR;
        }
        return fill_xpath_root_completion(run, seg, cursor, static_cast<uint32_t>(cursor - seg), config_only);
    }
    obj_template_t *node =
        find_top_obj_str(run.session_cb, X(line + seg), static_cast<uint32_t>(slash - (line + seg)));
    seg = static_cast<int32_t>(slash - line) + 1;
    // The loop ends at the last segment, which is completed, or at a segment that names no node,
    // after which nothing is offered.
    while (node) {
        slash = static_cast<const char *>(std::memchr(line + seg, '/', static_cast<size_t>(cursor - seg)));
        if (!slash) {
            return fill_child_node_completion(run, node, seg, cursor, config_only);
        }
        node = find_child_obj_str(run.session_cb, node, X(line + seg),
                                  static_cast<uint32_t>(slash - (line + seg)));
        seg = static_cast<int32_t>(slash - line) + 1;
    }
    return NO_ERR;
}

// ---- the parameter part of a line whose command is known

// After a completed parameter: the unused members of its parent, then what lies beside the
// parent's parent (the parameters outside the choice a case member belongs to).
status_t fill_after_parameter(tab_run_t &run, obj_template_t *parm, int32_t region, int32_t cursor) {
    completion_state_t &state = *run.state;
    obj_template_t *parent = obj_get_parent(parm);
    if (!parent) {
        return ERR_OPERATION_FAILED;
    }
    status_t res = NO_ERR;
    if (is_used(state, parent)) {
        res = check_used_params(run, state.cmdobj, region, cursor);
    } else if ((res = mark_used(state, parent)) == NO_ERR &&
               (res = check_used_params(run, state.cmdobj, region, cursor)) == NO_ERR) {
        for (obj_template_t *obj = obj_first_child(parent); obj && res == NO_ERR; obj = obj_next_child(obj)) {
            if (obj == parm || is_used(state, obj) || !obj_get_config_flag_deep(obj) || obj_is_list(obj)) {
                continue;
            }
            // Marked before it is offered, so that the fill_parm_completion call at the end does
            // not add it again.
            if ((res = mark_used(state, obj)) == NO_ERR) {
                res = offer(run, C(obj_get_name(obj)), cursor, cursor, 0,
                            obj_get_basetype(obj) == QMX_BT_EMPTY ? BLANK_CONT : VALUE_CONT);
            }
        }
    }
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *grandparent = obj_get_parent(parent);
    if (!grandparent) {
        return ERR_OPERATION_FAILED;
    }
    // For a member of a case the grandparent is the choice, so its members are marked and the last
    // call is left with the parameters outside it. For a parameter directly in the input the
    // grandparent is the rpc itself, and the siblings were marked when they were offered above.
    for (obj_template_t *obj = obj_first_child_deep(grandparent); obj; obj = obj_next_child_deep(obj)) {
        if ((res = mark_used(state, obj)) != NO_ERR) {
            return res;
        }
    }
    return fill_parm_completion(run, cursor, cursor, 0);
}

// The name part of a parameter word: after one or two '-', up to '=' or a blank.
int32_t skip_dashes(const char *line, int32_t at, int32_t end) {
    // Stops after two dashes: "-x" and "--x" both give the 'x', while "---x" gives the third dash.
    // A word that is nothing but one or two dashes gives end, which the caller takes as no name
    // yet.
    for (int n = 0; n < 2 && at < end && line[at] == '-'; ++n) {
        ++at;
    }
    return at;
}

// Tells from the text before the cursor what is being typed: nothing yet, a parameter name, the
// value behind a '=', or what follows a finished word. The state's cmdobj has to be set, and q is
// the blank that ends the command word.
status_t complete_parameters(tab_run_t &run, int32_t q, int32_t cursor) {
    completion_state_t &state = *run.state;
    const char *line = run.line;
    run.first_end = q;
    if (only_blanks(line, q, cursor)) {
        clear_used(state);
        return fill_parm_completion(run, cursor, cursor, 0);
    }
    obj_template_t *input = input_of(state.cmdobj);
    if (!input || !obj_first_child(input)) {
        return NO_ERR;
    }
    state.cmdinput = input;
    int32_t r = q;
    while (r < cursor && is_blank(line[r])) {
        ++r;
    }
    bool quoted = false;
    // A quote that is still open means the cursor is inside a quoted value, where nothing is
    // offered. A closed pair is jumped over in one step, so a quote of the other kind inside it
    // does not open a new one.
    for (int32_t i = r; i < cursor; ++i) {
        if (line[i] == '"' || line[i] == '\'') {
            const char *close = static_cast<const char *>(std::memchr(line + i + 1, line[i], cursor - i - 1));
            if (!close) {
                return NO_ERR;
            }
            quoted = true;
            i = static_cast<int32_t>(close - line);
        }
    }
    // With a quoted value on the line the region shrinks to nothing at the cursor: neither the
    // parse nor the backward search sees the earlier words, and written_on_line alone finds the
    // parameters already given.
    const int32_t region = quoted ? cursor : r;
    clear_used(state);
    const char last = line[cursor - 1];
    if (last == '"' || last == '\'') {
        return NO_ERR;
    }
    if (is_blank(last)) {
        int32_t end = cursor - 1;
        while (end >= region && is_blank(line[end])) {
            --end;
        }
        if (end < region) {
            if (status_t res = check_used_params(run, state.cmdobj, region, cursor); res != NO_ERR) {
                return res;
            }
            return fill_parm_completion(run, cursor, cursor, 0);
        }
        int32_t start = end;
        while (start > region && !is_blank(line[start - 1])) {
            --start;
        }
        // For "cmd alpha=1 " the cursor is 12 and the region starts at 4. Going back, end is 10 on
        // the '1' and start is 4; the name ends at the '=' at 9, so "alpha" with its 5 bytes is
        // looked up. An unknown name offers nothing.
        const int32_t name = skip_dashes(line, start, end + 1);
        int32_t name_end = name;
        while (name_end <= end && line[name_end] != '=') {
            ++name_end;
        }
        obj_template_t *parm = find_parm(input, line + name, static_cast<uint32_t>(name_end - name));
        return parm ? fill_after_parameter(run, parm, region, cursor) : NO_ERR;
    }
    int32_t start = cursor;
    while (start > region && !is_blank(line[start - 1])) {
        --start;
    }
    const int32_t word = skip_dashes(line, start, cursor);
    // Just dashes so far, or no word at all: the names are offered whole from the cursor on,
    // behind the dashes already there.
    if (word >= cursor) {
        if (status_t res = check_used_params(run, state.cmdobj, region, start); res != NO_ERR) {
            return res;
        }
        return fill_parm_completion(run, cursor, cursor, 0);
    }
    const char *eq =
        static_cast<const char *>(std::memchr(line + word, '=', static_cast<size_t>(cursor - word)));
    // Exactly one '=' makes the rest a value. With a second one, as in "x=a=b", the whole word is
    // treated as a name below.
    if (eq && !std::memchr(eq + 1, '=', static_cast<size_t>(line + cursor - eq - 1))) {
        obj_template_t *parm = find_parm(input, line + word, static_cast<uint32_t>(eq - (line + word)));
        if (!parm) {
            return NO_ERR;
        }
        const int32_t value = static_cast<int32_t>(eq - line) + 1;
        return fill_parm_value_completion(run, parm, value, cursor, static_cast<uint32_t>(cursor - value));
    }
    // The parse stops before the word being typed, since half a name could fail it or be taken for
    // a parameter already given.
    if (status_t res = check_used_params(run, state.cmdobj, region, start); res != NO_ERR) {
        return res;
    }
    return fill_parm_completion(run, word, cursor, static_cast<uint32_t>(cursor - word));
}

// ---- show's data form

status_t fill_datastore_completion(tab_run_t &run, int32_t word_start, int32_t cursor, uint32_t typed_len) {
    for (const char *name : {"running", "candidate", "startup", "intended", "operational"}) {
        if (get_nmda_datastore_id(run.server_cb, run.session_cb, X(name)) == 0) {
            continue;
        }
        if (status_t res = add_word_completion(run, name, word_start, cursor, typed_len); res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// True when the step ends the run.
status_t fill_show_data_step(tab_run_t &run, int32_t p, int32_t cursor, bool *ended) {
    completion_state_t &state = *run.state;
    const std::string text(run.line + p, static_cast<size_t>(cursor - p));
    show_tab_parse_t parsed{};
    // A text that does not parse as the data form is no error: ended stays false and
    // complete_command goes on with the ordinary parameters where show_builtin allows them.
    if (show_parse_for_tab(run.server_cb, run.session_cb, X(text.c_str()), &parsed) != NO_ERR) {
        return NO_ERR;
    }
    state.show_data = TRUE;
    state.completion_kind = 1;
    state.show_datastore = parsed.datastore;
    // An id other than 0, which stands for no datastore named, and 5 restricts the nodes to
    // configuration.
    const bool config_only = parsed.datastore != 0 && parsed.datastore != 5;
    const bool named = parsed.datastore != 0;
    // cur_pos counts from 1 inside the text that began at p, with 0 for no position: with p at 2
    // and cur_pos at 6 the word starts at 7. The length is capped so that it does not reach past
    // the cursor.
    const int32_t word_start = parsed.cur_pos ? p + static_cast<int32_t>(parsed.cur_pos) - 1 : cursor;
    const uint32_t typed_len = std::min<uint32_t>(parsed.cur_len, static_cast<uint32_t>(cursor - word_start));
    status_t res = NO_ERR;
    // No node yet and a blank at the cursor: whole names are offered. Datastore names come along
    // while none is named. A named datastore settles that this is the data form and ends the run,
    // else show's ordinary parameters may be added after this.
    if (!parsed.top_obj && parsed.ends_with_space) {
        if (!named && run.server_cb->show_datastore) {
            res = fill_datastore_completion(run, cursor, cursor, 0);
        }
        if (res == NO_ERR) {
            res = fill_xpath_root_completion(run, cursor, cursor, 0, config_only);
        }
        *ended = named;
    } else if (!parsed.top_obj) {
        if (run.server_cb->show_datastore) {
            res = fill_datastore_completion(run, word_start, cursor, typed_len);
        }
        if (res == NO_ERR) {
            res = fill_xpath_root_completion(run, word_start, cursor, typed_len, config_only);
        }
        *ended = named;
    } else {
        // The cursor is still at the end of the top-level name. It names a node already, but
        // longer names may begin with the same text, so the top-level nodes are matched once more.
        if (parsed.cur_obj == parsed.top_obj && !parsed.ends_with_space && !parsed.value_token) {
            res = fill_xpath_root_completion(run, word_start, cursor, typed_len, config_only);
        }
        *ended = true;
    }
    return res;
}

void fill_show_data(tab_run_t &run, int32_t p, int32_t cursor, bool *ended) {
    session_cb_t *session_cb = run.session_cb;
    (void)update_term_size(run.server_cb);
    // Up for the length of the step. Its status is kept and looked at after the flag is down
    // again, so a failure does not leave it set.
    session_cb->show_data_completion = TRUE;
    const status_t res = fill_show_data_step(run, p, cursor, ended);
    session_cb->show_data_completion = FALSE;
    // A failure in the data form does not fail the run: with ended forced to false the completion
    // goes on as for a line that is not in that form.
    if (res != NO_ERR) {
        *ended = false;
        if (res != INFO_OPERATION_SKIPPED) {
            log_debug("\nfill show data failed (%s)", status_text(res));
        }
    }
}

// ---- the line

// While a run looks at names, the session's own modules (those autoload compiled into its
// manager block) are the library's session modules, so that a local name two of them share is
// seen as shared; the library's queue is pointed back afterwards.
class session_modules_scope_t {
public:
    // When the session has no module queue, or an empty one, nothing is changed and the destructor
    // does nothing either.
    explicit session_modules_scope_t(const session_cb_t *session_cb) {
        dlq_hdr_t *modQ = session_cb_modQ(session_cb);
        if (!modQ || dlq_isEmpty(modQ)) {
            return;
        }
        active_ = true;
        saved_ = qmx_get_session_modQ();
        qmx_set_session_modQ(modQ);
    }
    // Restoring here covers the callers' early returns as well. The scope has to be a named object
    // that lives until the names are built and printed; a temporary would restore the queue before
    // the walk began.
    ~session_modules_scope_t() {
        if (!active_) {
            return;
        }
        if (saved_) {
            qmx_set_session_modQ(saved_);
        } else {
            qmx_clear_session_modQ();
        }
    }
    // A copy would put the library's queue back a second time, and the first time too early for
    // the walk.
    session_modules_scope_t(const session_modules_scope_t &) = delete;
    session_modules_scope_t &operator=(const session_modules_scope_t &) = delete;

private:
    bool active_ = false;
    dlq_hdr_t *saved_ = nullptr;
};

// The command word, copied so that the name lookup sees it alone.
class word_copy_t {
public:
    // When the allocation for a long word fails, text() stays null, and the caller has to test it
    // before the lookup.
    word_copy_t(const char *text, size_t len) {
        if (len < WORD_SIZE) {
            text_ = local_;
        } else if (!(heap_ = static_cast<char *>(qmx_mem_alloc(len + 1)))) {
            return;
        } else {
            text_ = heap_;
        }
        std::memcpy(text_, text, len);
        text_[len] = '\0';
    }
    ~word_copy_t() { qmx_mem_free(heap_); }
    // text_ may point into the object's own array and heap_ is freed by the destructor, so a
    // copied object would refer to the other's array or free its memory twice.
    word_copy_t(const word_copy_t &) = delete;
    word_copy_t &operator=(const word_copy_t &) = delete;
    const xmlChar *text() const { return X(text_); }

private:
    char local_[WORD_SIZE];
    char *heap_ = nullptr;
    char *text_ = nullptr;
};

// Offers the words that can follow a '|', depending on whether nothing stands between s and the
// cursor, a blank ends the text, or a word is being typed.
status_t complete_pipe(tab_run_t &run, int32_t s, int32_t cursor) {
    static const char *const words[] = {"begin", "include", "exclude", "redirect", "display"};
    const char *line = run.line;
    run.state->completion_kind = 1;
    if (s >= cursor) {
        for (const char *word : words) {
            if (status_t res = add_word_completion(run, word, cursor, cursor, 0); res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
    if (is_blank(line[cursor - 1])) {
        for (const char *word : words) {
            // begin, redirect and display are left out once their text occurs between s and the
            // end of the line, after the cursor included. include and exclude can be offered
            // again.
            const bool once = std::strcmp(word, "include") != 0 && std::strcmp(word, "exclude") != 0;
            if (once && std::strstr(line + s, word)) {
                continue;
            }
            if (status_t res = offer(run, word, s, cursor, 0, BLANK_CONT); res != NO_ERR) {
                return res;
            }
        }
        return NO_ERR;
    }
    int32_t w = s;
    while (w < cursor && is_blank(line[w])) {
        ++w;
    }
    for (const char *word : words) {
        if (status_t res = add_word_completion(run, word, w, cursor, static_cast<uint32_t>(cursor - w));
            res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// A command line from its first non-blank p on: a pipe, the command word, or what follows it.
status_t complete_command(tab_run_t &run, int32_t p, int32_t cursor) {
    server_cb_t *server_cb = run.server_cb;
    session_cb_t *session_cb = run.session_cb;
    completion_state_t &state = *run.state;
    const char *line = run.line;
    // Configure mode does not look for pipes. Elsewhere a '|' is a first hint, and
    // quarn_pipe_check_tab decides: with a negative start there is no pipe, and the line is
    // completed as a command.
    if (!session_cb->config_mode && std::memchr(line + p, '|', static_cast<size_t>(cursor - p))) {
        int32_t pipe_start = -1;
        if (status_t res = quarn_pipe_check_tab(X(line + p), static_cast<size_t>(cursor - p), &pipe_start);
            res != NO_ERR) {
            return res;
        }
        if (pipe_start >= 0) {
            return complete_pipe(run, p + pipe_start, cursor);
        }
    }
    int32_t q = p;
    while (q < cursor && !is_blank(line[q])) {
        ++q;
    }
    if (q >= cursor) {
        return fill_one_completion_commands(run, p, cursor, static_cast<uint32_t>(cursor - p));
    }
    const word_copy_t word(line + p, static_cast<size_t>(q - p));
    if (!word.text()) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Has to come before the configure mode call below, because fill_keywords reads the flag
    // there.
    if (is_enable_password_cmd(word.text()) &&
        !is_a_disabled_command(server_cb, qmx_get_mod_prefix(get_quarn_mod()), word.text())) {
        state.enable_password = TRUE;
    }
    // In configure mode nothing behind the command word is completed. The typed length covers the
    // word alone while the cursor is further on, which add_command_candidate takes as asking for
    // that exact name.
    if (session_cb->config_mode && !state.do_prefix) {
        return fill_one_completion_commands(run, p, cursor, static_cast<uint32_t>(q - p));
    }
    // The earlier value is kept and put back, so a caller that had the flag set still has it set
    // afterwards.
    const boolean quiet = server_cb->cli_quiet_lookup;
    server_cb->cli_quiet_lookup = TRUE;
    uint32_t kind = QRN_DEF_OBJECT;
    uint32_t name_len = 0;
    status_t res = NO_ERR;
    auto *rpc = static_cast<obj_template_t *>(
        resolve_command_name(server_cb, session_cb, &kind, word.text(), &name_len, &res));
    server_cb->cli_quiet_lookup = quiet;
    if (!rpc || !obj_is_rpc(rpc)) {
        // An unknown word offers nothing; a prefix no module has or a name several share fail.
        return res == NO_ERR || res == ERR_DEFINITION_NOT_FOUND ? NO_ERR : res;
    }
    state.cmdobj = rpc;
    // show has a data form, tried first, and ordinary parameters behind it. The run ends here when
    // the data form claims the line or show_builtin is off; otherwise both kinds can end up in one
    // list.
    if (is_show_command(obj_get_mod_name(rpc), obj_get_name(rpc))) {
        if (need_check_show_data(server_cb, session_cb)) {
            bool ended = false;
            fill_show_data(run, p, cursor, &ended);
            if (ended) {
                return NO_ERR;
            }
        }
        if (!server_cb->show_builtin) {
            return NO_ERR;
        }
    }
    return complete_parameters(run, q, cursor);
}

status_t complete_assignment(tab_run_t &run, int32_t p, int32_t cursor) {
    const char *line = run.line;
    // The target's name is read to its real end, not to the cursor, because the cursor may stand
    // inside it.
    const int32_t len = static_cast<int32_t>(std::strlen(line));
    int32_t end = p;
    while (end < len && !is_blank(line[end]) && line[end] != '=') {
        ++end;
    }
    if (cursor <= end) {
        // A blank or '=' right at the cursor means the name is finished. At the end of the line
        // the byte there is the NUL, so a name still being typed goes on to the variables.
        if (line[p] == '@' || is_blank(line[cursor]) || line[cursor] == '=') {
            return NO_ERR;
        }
        const bool global = line[p + 1] == '$';
        const int32_t name = p + (global ? 2 : 1);
        // The cursor is still between the '$' signs, as at 1 in "$$".
        if (cursor < name) {
            return NO_ERR;
        }
        return fill_var_completion(run, name, cursor, static_cast<uint32_t>(cursor - name),
                                   global ? FALSE : TRUE, TRUE);
    }
    int32_t k = end;
    // Passes the '=' and the blanks around it, then completes the right side like a line of its
    // own: in "$x = get" k ends on the 'g' at 5. Nothing is offered while the right side is empty.
    while (k < cursor && is_blank(line[k])) {
        ++k;
    }
    if (k < cursor && line[k] == '=') {
        ++k;
        while (k < cursor && is_blank(line[k])) {
            ++k;
        }
    }
    return k < cursor ? complete_command(run, k, cursor) : NO_ERR;
}

status_t read_line(tab_run_t &run, int32_t cursor) {
    const char *line = run.line;
    session_cb_t *session_cb = run.session_cb;
    completion_state_t &state = *run.state;
    int32_t p = 0;
    while (p < cursor && is_blank(line[p])) {
        ++p;
    }
    if (p >= cursor) {
        return fill_one_completion_commands(run, cursor, cursor, 0);
    }
    // The blank behind "no" or "do" has to lie before the cursor: with "no" typed and the cursor
    // at 2, the word is still open and is completed like another.
    if ((session_cb->config_mode || enable_mode(session_cb)) && p + 2 < cursor &&
        (std::strncmp(line + p, "no", 2) == 0 || std::strncmp(line + p, "do", 2) == 0) &&
        is_blank(line[p + 2])) {
        (line[p] == 'n' ? state.no_prefix : state.do_prefix) = TRUE;
        p += 2;
        while (p < cursor && is_blank(line[p])) {
            ++p;
        }
        if (p >= cursor) {
            return fill_one_completion_commands(run, cursor, cursor, 0);
        }
    }
    if (line[p] == '$' || line[p] == '@') {
        return session_cb->config_mode ? NO_ERR : complete_assignment(run, p, cursor);
    }
    return complete_command(run, p, cursor);
}

// ---- the listing

void empty_help_list(completion_state_t &state) {
    while (auto *ptr = dlq_dequeRec<qmx_backptr_t>(&state.candidateQ)) {
        qmx_free_backptr(ptr);
    }
    state.candidateQ.spare32 = 0;
}

// The short description of a command: its help or info text whole, else its description's
// first sentence; cut to the width with "..." and with control characters as blanks.
void short_description(obj_template_t *obj, uint32_t width, std::string &out) {
    // The caller passes the same string for each command, so it is emptied first and stays empty
    // for an object without a text.
    out.clear();
    const xmlChar *text = obj_get_help_description(obj);
    if (!text) {
        text = obj_get_info_description(obj);
    }
    size_t len = 0;
    if (text) {
        len = std::min<size_t>(std::strlen(C(text)), DESCR_SIZE);
    } else if ((text = obj_get_description(obj))) {
        const char *descr = C(text);
        len = std::strlen(descr);
        for (size_t i = 0; i < len; ++i) {
            // A full stop ends the sentence when a blank or the end follows: "Uses v1.1 framing.
            // More text" is cut behind "framing.", not behind "v1.".
            if (descr[i] == '.' && (i + 1 == len || is_blank(descr[i + 1]))) {
                len = i + 1;
                break;
            }
        }
    }
    if (!text) {
        return;
    }
    out.assign(C(text), len);
    if (out.size() > width) {
        // The dots count towards the width: at a width of 20, 17 bytes of text stay. With a width
        // of 3 or less just the dots are left.
        out.resize(width > 3 ? width - 3 : 0);
        out.append("...");
    }
    for (char &ch : out) {
        // Compared as unsigned, so the bytes of UTF-8 characters, negative where char is signed,
        // are not taken for control characters. A line break becomes a blank, which keeps the
        // entry on one line.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            ch = ' ';
        }
    }
}

// Interactive output goes to the console, else to the log like the engine's other listings.
template <typename... Args>
void print_out(const char *fmt, Args... args) {
    if (interactive_mode()) {
        log_stdout(fmt, args...);
    } else {
        log_write(fmt, args...);
    }
}

}  // namespace

// Gives an empty list where there is nothing to offer, such as a cursor outside the line, no
// current session or a backslash at the cursor. Null means a missing argument, a starred line of
// 2048 bytes or more, no memory, or a walk that failed.
completion_list_t *quarn_tab_complete(server_cb_t *server_cb, const char *line, int32_t cursor) {
    QMX_RET_IF_MISSING(!server_cb || !line, nullptr);
    const size_t len = std::strlen(line);
    if (cursor < 0 || static_cast<size_t>(cursor) > len) {
        return completion_list_new();
    }
    // A '*' right after a word is a server command's marker that an earlier completion put
    // there: the run works on the line without the markers.
    char copy[STAR_LINE_SIZE];
    const char *text = line;
    // Reads the two bytes before the cursor, hence the lower bound of 2. A star behind a blank is
    // ordinary text and stays in the line.
    const bool starred = cursor >= 2 && line[cursor - 1] == '*' && line[cursor - 2] != ' ';
    if (starred) {
        if (len >= STAR_LINE_SIZE) {
            return nullptr;
        }
        // The cursor moves back by the stars before it and not by later ones: in "show* ab*" with
        // the cursor at 9 there are two, so it becomes 7, the end of "show ab". They are counted
        // on the caller's line, as the copy loses them.
        const int32_t stars = static_cast<int32_t>(std::count(line, line + cursor, '*'));
        std::memcpy(copy, line, len + 1);
        remove_char(reinterpret_cast<xmlChar *>(copy), '*');
        cursor -= stars;
        text = copy;
    }
    completion_list_t *list = completion_list_new();
    if (!list) {
        return nullptr;
    }
    if (!starred && cursor >= 1 && text[cursor] == '\\') {
        return list;
    }
    completion_state_t *state = &server_cb->line_state.completion;
    init_completion_state(state, server_cb, QRN_COMPLETION_COMMAND);
    session_cb_t *session_cb = get_cur_session(server_cb);
    if (!session_cb) {
        return list;
    }
    const session_modules_scope_t scope(session_cb);
    tab_run_t run{server_cb, session_cb, state, list, text, 0, {}};
    if (read_line(run, cursor) != NO_ERR) {
        completion_list_free(list);
        return nullptr;
    }
    // The copy goes with this frame: the entries name the caller's line.
    for (uint32_t i = 0; starred && i < list->count; ++i) {
        list->entries[i].line = line;
    }
    return list;
}

// Queues the connected session's server commands by completing an empty line without a list, and
// prints them. Without a connected session it returns ERR_OPERATION_NOT_SUPPORTED and leaves the
// state alone.
status_t show_server_commands(server_cb_t *server_cb) {
    session_cb_t *session_cb = get_cur_session(server_cb);
    if (!session_cb || !session_cb_connected(session_cb)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    completion_state_t &state = server_cb->line_state.completion;
    // The walk reads these flags, and they live on in the server block: a "do" or "no" from the
    // last completion would narrow the listing.
    state.no_prefix = FALSE;
    state.do_prefix = FALSE;
    state.enable_password = FALSE;
    state.var_context = FALSE;
    state.show_data = FALSE;
    state.show_datastore = 0;
    // Entries of an earlier listing would otherwise be printed again among the new ones.
    empty_help_list(state);
    state.listing = TRUE;
    const session_modules_scope_t scope(session_cb);
    tab_run_t run{server_cb, session_cb, &state, nullptr, "", 0, {}};
    const status_t res = fill_one_completion_commands(run, 0, 0, 0);
    // Printed even when the walk failed, with what was queued until then; the walk's status is
    // what the caller gets.
    show_help_lines(server_cb, session_cb, &state);
    state.listing = FALSE;
    return res;
}

void show_help_lines(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb || !comstate);
    if (comstate->completion_kind == 0 || dlq_isEmpty(&comstate->candidateQ)) {
        return;
    }
    char buffer[NAME_SIZE];
    const char *name = nullptr;
    size_t name_width = 0;
    // The first pass measures, the second prints. The extra 1 is for the star, so that
    // descriptions line up behind the longest marked name.
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&comstate->candidateQ); ptr; ptr = dlq_nextRec(ptr)) {
        auto *obj = static_cast<obj_template_t *>(ptr->node);
        if (obj_is_enabled(obj) && displayed_name(session_cb, obj, buffer, &name)) {
            name_width = std::max(name_width, std::strlen(name) + 1);
        }
    }
    const size_t total = server_cb->help_width ? server_cb->help_width : 79;
    // At the default total of 79, a longest name of 20 gives a name_width of 21, a column of 26
    // and 53 bytes of description. From a name_width of 64 on the names are printed alone, which
    // also keeps the subtraction below from going under zero.
    const bool with_descr = name_width + 15 < total;
    const size_t column = name_width + 5;
    const uint32_t width = with_descr ? static_cast<uint32_t>(total - column) : 0;
    std::string descr;
    for (auto *ptr = dlq_firstRec<qmx_backptr_t>(&comstate->candidateQ); ptr; ptr = dlq_nextRec(ptr)) {
        auto *obj = static_cast<obj_template_t *>(ptr->node);
        // A name that does not fit with its prefix is printed without it, so the command still
        // shows up.
        if (!displayed_name(session_cb, obj, buffer, &name)) {
            name = C(obj_get_name(obj));
        }
        const size_t len = std::strlen(name);
        const char *marker = len + 1 > NAME_SIZE - 2 ? "" : "*";
        print_out("\n  %s%s", name, marker);
        if (!with_descr) {
            continue;
        }
        short_description(obj, width, descr);
        const size_t used = 2 + len + std::strlen(marker);
        // The empty string is padded to the distance from the end of the name to the column: a
        // starred name of 8 uses 11, so a column of 26 gives 15 blanks. An object the first pass
        // did not measure can be longer than the column and still gets one blank.
        print_out("%*s%s", static_cast<int>(column > used ? column - used : 1), "", descr.c_str());
    }
    print_out("\n\n");
}
