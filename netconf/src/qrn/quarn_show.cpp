/*
 * Answers the show command, which may be a built-in report, a data path typed as words, or a line
 * for an external callback. do_show tries the built-in parameters first, picking the report from
 * the REPORTS table, then has check_show_data turn the line into a subtree filter and send it,
 * then offers it to the raw callback. Requests and tab completion share show_parse_step, which
 * takes the line one node at a time and builds values unless parse_only is set. A data request
 * that was sent leaves its object and datastore in the session, where the small query functions
 * find them until clear_show_data_mode. The reports write through quarn_out, dump_report or the
 * log, depending on the report.
 */
#include "quarn_show.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "device_cfg.h"
#include "help.h"
#include "log.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_help.h"
#include "obj_ident.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_init.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qrn_module.h"
#include "quarn_autoconfig.h"
#include "quarn_cache.h"
#include "quarn_callhome_cmd.h"
#include "quarn_caps.h"
#include "quarn_config_edit.h"
#include "quarn_get.h"
#include "quarn_group.h"
#include "quarn_modset.h"
#include "quarn_parse.h"
#include "quarn_ses_util.h"
#include "quarn_show_extern.h"
#include "quarn_sm.h"
#include "quarn_subscribe.h"
#include "quarn_tab.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "tk.h"
#include "tk_diag.h"
#include "typ_base.h"
#include "user_cfg.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "var.h"
#include "xml_util.h"
#include "xml_val.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// Frees a token chain with its holder, so the parsers can return early at any error.
struct ChainDeleter {
    void operator()(tk_chain_t *tkc) const { tk_free_chain(tkc); }
};
using Chain = std::unique_ptr<tk_chain_t, ChainDeleter>;

// A token as typed: a prefixed name keeps its prefix, a symbol its sign.
std::string token_text(const tk_token_t *tk) {
    // Both parts are copied by their lengths, not up to a NUL. A token with prefix "p" and value
    // "name" gives "p:name"; a token without a value gives the sign of its type.
    std::string text;
    if (tk->prefix) {
        text.assign(C(tk->prefix), tk_prefixlen(tk));
        text += ':';
    }
    if (tk->val) {
        text.append(C(tk->val), tk->len);
    } else {
        text += tk_get_token_sym(tk->typ);
    }
    return text;
}

// The CLI text cut into tokens; 3 when no chain can be made.
status_t tokenize(const xmlChar *text, Chain &chain, const char *nomem) {
    chain.reset(tk_new_chain());
    if (!chain) {
        log_error("%s", nomem);
        return ERR_INT_MALLOC_FAILED;
    }
    tk_setup_chain_cli(chain.get(), text);
    const status_t res = tk_tokenize_input(chain.get(), nullptr);
    if (res != NO_ERR) {
        return res;
    }
    // An empty line is an error here, so after success the callers can count on a first token.
    return tk_token_count(chain.get()) == 0 ? ERR_MISSING_PARAMETER : NO_ERR;
}

// The datastore a token names when the setting lets a show line start with one; 0 none.
uint32_t datastore_word(server_cb_t *server_cb, session_cb_t *session_cb, const tk_token_t *tk) {
    if (!server_cb->show_datastore || !tk) {
        return QRN_NMDA_NONE;
    }
    const std::string word = token_text(tk);
    // Words of one or two characters are taken as path names without a lookup: "ru" is a path
    // name, "run" is offered to the datastore lookup.
    if (word.size() <= 2) {
        return QRN_NMDA_NONE;
    }
    return get_nmda_datastore_id(server_cb, session_cb, X(word.c_str()));
}

// An object must be a database node and also fit the datastore chosen for the line, so the same
// name can be found or refused depending on the first word.
bool shown_by(const show_parse_t *state, obj_template_t *obj) {
    return obj_is_data_db(obj) && obj_matches_data_mode(state->datastore, obj);
}

// The node of a new step, appended under the current one.
void attach(show_parse_t *state, val_value_t *val) {
    // The first node becomes top_val and later ones hang below the previous one, so the path forms
    // one chain and freeing top_val frees what has been built so far.
    if (state->cur_val) {
        val_add_child(val, state->cur_val);
    }
    state->cur_val = val;
    if (!state->top_val) {
        state->top_val = val;
    }
}

status_t no_memory() {
    log_error("\nError: malloc failed for new value\n");
    return ERR_INT_MALLOC_FAILED;
}

// A list takes one token per key, in key order; running out ends the line.
status_t take_keys(tk_chain_t *tkc, show_parse_t *state, obj_template_t *list, val_value_t *entry) {
    uint32_t given = 0;
    bool wildcard = false;
    for (obj_key_t *key = obj_first_key(list); key; key = obj_next_key(key)) {
        tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            // Running out of keys is no error: the entry keeps the keys taken so far, and done
            // stops the caller's loop after this step.
            state->done = TRUE;
            break;
        }
        state->value_token = TRUE;
        state->cur_pos = tk->linepos;
        state->cur_len = tk->len;
        // Completion has no entry to fill, and entry is null then. It remembers the key at hand,
        // so after the loop the value fields describe the last key that had a token.
        if (state->parse_only) {
            state->value_obj = key->keyobj;
            state->value_text = tk->val;
            // linepos counts from 1 and value_pos from 0, so 5 becomes 4; a position of 0 stays 0
            // instead of going below it.
            state->value_pos = tk->linepos > 0 ? tk->linepos - 1 : 0;
            continue;
        }
        // The star may arrive as its own token type or as a one-character string. For a list with
        // keys a and b, "* x" leaves a filter entry with just b = x.
        if (tk->typ == TK_TT_STAR ||
            (tk->typ == TK_TT_STRING && tk->val && tk->len == 1 && *tk->val == '*')) {
            wildcard = true;  // the key is left out: every entry
            continue;
        }
        const std::string text = token_text(tk);
        status_t res = NO_ERR;
        val_value_t *keyval = val_make_simval_obj(key->keyobj, X(text.c_str()), &res);
        // A value can come back together with an error status, so it is freed on both kinds of
        // failure; freeing here is right because it has not joined the entry yet.
        if (!keyval || res != NO_ERR) {
            val_free_value(keyval);
            if (!state->quiet) {
                log_error("\nError: Invalid value for key leaf '%s'\n", C(obj_get_name(key->keyobj)));
            }
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        val_add_child(keyval, entry);
        ++given;
    }
    // The index chain is built from the key children, so it is left out when a star dropped one of
    // them or no key was given.
    if (!state->parse_only && given > 0 && !wildcard) {
        return val_gen_index_chain(list, entry);
    }
    return NO_ERR;
}

// The object found for the step's name, or null with the reason logged.
obj_template_t *step_object(session_cb_t *session_cb, show_parse_t *state, const std::string &name,
                            status_t *res) {
    // *res is written in the ambiguous case alone; the other null returns leave the caller's
    // preset status, which show_parse_step sets to ERR_UNKNOWN_OBJECT.
    if (state->cur_obj) {
        status_t found = NO_ERR;
        obj_template_t *child = find_child_obj(session_cb, state->cur_obj, X(name.c_str()), &found);
        if (child) {
            log_debug3("\r\nFound child obj %s '%s:%s' for '%s'", C(obj_get_typestr(child)),
                       C(obj_get_mod_name(child)), C(obj_get_name(child)), name.c_str());
            if (!shown_by(state, state->cur_obj)) {
                log_debug3("\r\nFilter child obj not allowed");
                return nullptr;
            }
            return child;
        }
        if (found == ERR_MULTIPLE_MATCHES_FOUND) {
            state->value_token = TRUE;
            // Completion lists the candidates; a request cannot pick one of them for the user.
            *res = ERR_MULTIPLE_MATCHES_FOUND;
            return nullptr;
        }
        log_debug3("\r\nNo child obj of '%s' found for '%s' (%s)", C(obj_get_name(state->cur_obj)),
                   name.c_str(), status_text(found));
        return nullptr;
    }
    // With no current object this is the first path word. A datastore word before it was consumed
    // earlier, so first_pos and first_len do not cover that word.
    state->first_pos = state->cur_pos;
    state->first_len = state->cur_len;
    obj_template_t *top = find_top_obj(session_cb, X(name.c_str()));
    if (!top) {
        log_debug("\r\nNo top obj found for '%s'", name.c_str());
        return nullptr;
    }
    log_debug3("\r\nFound topobj %s '%s:%s' for '%s'", C(obj_get_typestr(top)), C(obj_get_mod_name(top)),
               C(obj_get_name(top)), name.c_str());
    if (!shown_by(state, top)) {
        log_debug("\r\nFilter top obj not allowed");
        return nullptr;
    }
    state->top_obj = top;
    return top;
}

}  // namespace

// One call takes one name together with its list keys or its leaf-list value. For "interfaces
// interface eth0", the first call takes the container, the second the list with its key, and the
// third finds no token and sets done. The caller repeats until done or an error, and frees top_val
// itself when a step fails.
status_t show_parse_step(session_cb_t *session_cb, tk_chain_t *tkc, show_parse_t *state) {
    QMX_RET_IF_MISSING(!session_cb || !tkc || !state, ERR_INT_NULL_PTR);
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
        // A request that ends before it has made a node lacks its path, whereas completion accepts
        // the empty path as a normal end.
        if (!state->parse_only && !state->top_val) {
            return ERR_MISSING_PARAMETER;
        }
        state->done = TRUE;
        return NO_ERR;
    }
    state->cur_pos = tk->linepos;
    state->cur_len = tk->len;
    const std::string name = token_text(tk);
    status_t res = ERR_UNKNOWN_OBJECT;
    obj_template_t *obj = step_object(session_cb, state, name, &res);
    if (!obj) {
        if (res == ERR_MULTIPLE_MATCHES_FOUND && state->parse_only) {
            return NO_ERR;  // the name stays under the current object; completion offers the matches
        }
        if (!state->quiet && res != ERR_MULTIPLE_MATCHES_FOUND) {
            log_error("\r\nError: No object found matching '%s'\n", name.c_str());
        }
        return res;
    }
    // Sticky: one state-only object anywhere on the path marks the whole line, and check_show_data
    // tests the mark against the datastore.
    if (!obj_get_config_flag(obj)) {
        state->nonconfig = TRUE;
    }
    state->cur_obj = obj;

    // A leaf-list takes the next token as the value to match. With nothing after the name it falls
    // through to the leaf case below and asks for its values without naming one.
    if (obj_is_leaf_list(obj) && tk_next_typ(tkc) != TK_TT_NONE) {
        tk_token_t *valtk = tk_advance(tkc);
        state->value_token = TRUE;
        state->cur_pos = valtk->linepos;
        state->cur_len = valtk->len;
        if (state->parse_only) {
            state->value_obj = obj;
            state->value_text = valtk->val;
            state->value_pos = valtk->linepos > 0 ? valtk->linepos - 1 : 0;
            return NO_ERR;
        }
        const std::string text = token_text(valtk);
        res = NO_ERR;
        val_value_t *val = val_make_simval_obj(obj, X(text.c_str()), &res);
        // The failed value is not part of the tree yet, so it is freed here; the nodes attached
        // earlier stay with the caller.
        if (!val || res != NO_ERR) {
            val_free_value(val);
            if (!state->quiet) {
                log_error("\r\nError: make simval failed for value '%s'\n", text.c_str());
            }
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        attach(state, val);
        return NO_ERR;
    }
    if (obj_is_leafy(obj)) {
        if (state->parse_only) {
            return NO_ERR;
        }
        // An empty element is a selection node in a subtree filter: it asks for the leaf whatever
        // its value is.
        val_value_t *val = xml_val_new_empty(obj_get_name(obj), obj_get_nsid(obj));
        if (!val) {
            return no_memory();
        }
        attach(state, val);
        return NO_ERR;
    }
    val_value_t *val = nullptr;
    // For completion val stays null from here on; take_keys does not touch the entry in that mode,
    // and the final attach is skipped.
    if (!state->parse_only) {
        val = val_new_value();
        if (!val) {
            return no_memory();
        }
        val_init_from_template(val, obj);
    }
    if (obj_is_list(obj)) {
        // The keys are filled in before the node is attached. On an error the loose node is freed
        // here, and the chain above it remains whole for the caller to free.
        res = take_keys(tkc, state, obj, val);
        if (res != NO_ERR) {
            val_free_value(val);
            return res;
        }
    }
    if (val) {
        attach(state, val);
    }
    return NO_ERR;
}

status_t check_show_data(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !text, ERR_INT_NULL_PTR);
    log_debug4("\nAttempting to convert show parameters '%s' to subtree filter", C(text));
    Chain chain;
    show_parse_t state{};
    state.quiet = TRUE;  // the line may still belong to an external show library
    status_t res = tokenize(text, chain, "\nError: could not malloc token chain\n");
    bool datastore_given = false;
    if (res == NO_ERR) {
        // The first token is tried as a datastore name; if it is none, tk_backup puts it back so
        // that the loop reads it as the first path name.
        state.datastore = datastore_word(server_cb, session_cb, tk_advance(chain.get()));
        datastore_given = state.datastore != QRN_NMDA_NONE;
        if (!datastore_given) {
            tk_backup(chain.get());
        }
    }
    // A datastore word alone asks for the whole datastore.
    const bool path = res == NO_ERR && !(datastore_given && tk_next_typ(chain.get()) == TK_TT_NONE);
    while (path && res == NO_ERR && !state.done) {
        res = show_parse_step(session_cb, chain.get(), &state);
    }
    // A failing step can leave a half-built filter behind top_val, which is released here before
    // the status goes to do_show for its next fallback.
    if (res != NO_ERR) {
        val_free_value(state.top_val);
        log_debug("\nFailed to get subtree filter from line (%s)", status_text(res));
        return res;
    }
    if (state.top_val && log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        log_debug("\nConverted show input to subtree filter:");
        val_dump_value(state.top_val, 0, LOG_DEBUG_DEBUG);
    }
    if (!state.top_val && !datastore_given) {
        return NO_ERR;
    }
    // A plain <get> (no datastore) answers state data too; operational holds all of it.
    if (state.nonconfig && state.datastore != QRN_NMDA_NONE && state.datastore != QRN_NMDA_OPERATIONAL) {
        // The filter still belongs to this function here. After the send below it is no longer
        // freed here, whether the send succeeds or not.
        val_free_value(state.top_val);
        log_error("\nError: datastire does not contain any non-config data\n");
        return ERR_INVALID_VALUE;
    }
    res = send_datastore_get(server_cb, session_cb, state.top_val, state.datastore);
    // A skipped send is turned into an unknown parameter, so the caller does not take it for a
    // request under way.
    if (res == INFO_OPERATION_SKIPPED) {
        return ERR_UNKNOWN_PARAMETER;
    }
    if (res == NO_ERR) {
        // Kept only for a request that was sent. With a datastore word alone cur_obj is null, so
        // show_data_mode answers false although show_data_mode in the session holds the datastore.
        session_cb->show_data_obj = state.cur_obj;
        session_cb->show_data_mode = state.datastore;
    }
    return res;
}

status_t show_parse_for_tab(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text,
                            show_tab_parse_t *result) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !text || !result, ERR_MISSING_PARAMETER);
    *result = show_tab_parse_t{};
    const size_t len = std::strlen(C(text));
    // At least two characters are needed, so a lone space does not count. The flag tells whether
    // the last word is finished or still being typed.
    result->ends_with_space = len >= 2 && std::isspace(text[len - 1]) ? TRUE : FALSE;
    Chain chain;
    status_t res = tokenize(text, chain, "\r\nError: could not malloc token chain\n");
    if (res != NO_ERR) {
        return res;
    }
    (void)tk_advance(chain.get());  // the command name
    show_parse_t state{};
    state.quiet = TRUE;
    // No values are built in this mode, so the early returns below have no tree to free.
    state.parse_only = TRUE;
    if (server_cb->show_datastore) {
        tk_token_t *word = tk_advance(chain.get());
        // After a trailing space the word is complete and follows the rule of datastore_word, more
        // than two characters. Without one it may still be half typed, so short words are looked
        // up too.
        const bool names = word && (!result->ends_with_space || word->len > 2);
        const uint32_t id =
            names ? get_nmda_datastore_id(server_cb, session_cb, X(token_text(word).c_str())) : 0;
        session_cb->show_data_datastore = id;
        state.datastore = id;
        if (id == QRN_NMDA_NONE) {
            tk_backup(chain.get());
        } else if (tk_next_typ(chain.get()) == TK_TT_NONE) {
            // The datastore word ends the line, so no path is parsed; the result carries the
            // datastore and the place of that word, and its objects stay null.
            result->datastore = id;
            result->cur_pos = word->linepos;
            result->cur_len = word->len;
            return NO_ERR;
        }
    }
    while (!state.done) {
        res = show_parse_step(session_cb, chain.get(), &state);
        if (res != NO_ERR) {
            return res;
        }
    }
    // Copied once the whole line has parsed. A step that failed above has left the result cleared,
    // apart from ends_with_space.
    result->top_obj = state.top_obj;
    result->first_pos = state.first_pos;
    result->first_len = state.first_len;
    result->cur_obj = state.cur_obj;
    result->value_obj = state.value_obj;
    result->value_pos = state.value_pos;
    result->cur_pos = state.cur_pos;
    result->cur_len = state.cur_len;
    result->value_token = state.value_token;
    result->nonconfig = state.nonconfig;
    result->datastore = state.datastore;
    return NO_ERR;
}

// Follows the object alone, so a request for a whole datastore, which has no object, does not
// count as data mode.
boolean show_data_mode(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->show_data_obj ? TRUE : FALSE;
}

// Both fields go together: a leftover datastore with no object, or the reverse, would mislead
// show_nonconfig_data.
void clear_show_data_mode(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    session_cb->show_data_obj = nullptr;
    session_cb->show_data_mode = QRN_NMDA_NONE;
}

// True after a plain get on an object, where the answer may hold state data; with a datastore
// named, the check in check_show_data has already dealt with state nodes.
boolean show_nonconfig_data(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->show_data_obj && session_cb->show_data_mode == QRN_NMDA_NONE ? TRUE : FALSE;
}

// ---- the built-in reports

namespace {

struct value_deleter {
    void operator()(val_value_t *val) const { val_free_value(val); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

// Without a session the engine's own indent setting applies, so reports can be printed before a
// session exists.
int32_t indent_of(const session_cb_t *session_cb) {
    return session_cb ? session_cb->session_vars.indent : get_indent();
}

qmx_display_mode_t display_of(const session_cb_t *session_cb) {
    return static_cast<qmx_display_mode_t>(get_session_display_mode(session_cb));
}

// Splits the modes dump_report must collect in memory from the text modes, which the value printer
// may write directly.
bool document_mode(qmx_display_mode_t mode) {
    return mode == QMX_DISPLAY_MODE_XML || mode == QMX_DISPLAY_MODE_XML_NONS || mode == QMX_DISPLAY_MODE_JSON;
}

// A value in the session's indent and display mode, to standard output or the log at the level.
// The value printer writes a document (XML, JSON) to its caller's file, else straight to the log
// file or standard output, past the log routine that the console and the log recorder read: a
// report's document is written into memory and handed to the log whole; own_line: on a line of
// its own, as a text dump (and an XML document) begins one.
void dump_report(val_value_t *val, int32_t startindent, const session_cb_t *session_cb, bool to_stdout,
                 log_debug_t level, bool own_line) {
    const qmx_display_mode_t mode = display_of(session_cb);
    const uint32_t dumpmode = to_stdout ? VAL_DUMP_STDOUT : VAL_DUMP_LOG;
    if (!document_mode(mode)) {
        val_dump_value_max(val, startindent, indent_of(session_cb), dumpmode, mode, FALSE, FALSE, level);
        return;
    }
    // The writer passed below captures nothing and receives one pointer, so this local record
    // carries the arguments across. It lives on this stack frame, so the writer has to run before
    // quarn_log_document returns.
    struct Document {
        val_value_t *val;
        int32_t startindent;
        int32_t indent;
        uint32_t dumpmode;
        qmx_display_mode_t mode;
        log_debug_t level;
    } doc{val, startindent, indent_of(session_cb), dumpmode, mode, level};
    quarn_log_document(
        level, to_stdout, own_line,
        [](FILE *fp, void *cookie) {
            const auto *d = static_cast<const Document *>(cookie);
            const val_dump_output_t into_memory{nullptr, nullptr, nullptr, FALSE, fp};
            val_dump_value_ex(d->val, d->startindent, d->indent, d->dumpmode, d->mode, FALSE, FALSE, FALSE,
                              FALSE, d->level, &into_memory);
        },
        &doc);
}

// A value on the reports' output; a variable's document follows the name before it.
void dump_out(val_value_t *val, int32_t startindent, const session_cb_t *session_cb, bool own_line = true) {
    // An interactive program prints its reports on standard output; otherwise they go to the log
    // at the write level.
    const bool tty = interactive_mode();
    dump_report(val, startindent, session_cb, tty, tty ? LOG_DEBUG_INFO : LOG_DEBUG_WRITE, own_line);
}

// A value at info level, as the configure-mode reports print theirs.
void dump_info(val_value_t *val, const session_cb_t *session_cb) {
    dump_report(val, 0, session_cb, false, LOG_DEBUG_INFO, true);
}

// ---- connected sessions

bool listed_connected(const session_cb_t *record, bool callhome) {
    // show_one_connected reads the saved session without a null test, so a record that has none
    // must be kept out here.
    return record->session_cfg && session_cb_connected(record) &&
           (!callhome || session_cfg_is_callhome(record));
}

uint32_t count_connected(server_cb_t *server_cb, bool callhome) {
    uint32_t count = 0;
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        // The conditional binds more loosely than &&, so the whole test chooses between adding 1
        // and adding 0.
        count += session_cb_connected(record) && (!callhome || session_cfg_is_callhome(record)) ? 1 : 0;
    }
    return count;
}

void show_one_connected(const session_cfg_t *cfg, help_mode_t mode) {
    // Device and user may each be null; the lines below test them before reading a field and print
    // an empty text or 0 instead.
    const device_cfg_t *device = cfg->device;
    const user_cfg_t *user = cfg->user;
    log_info_append("\nSession '%s':  server: %s", C(cfg->name), device ? C(device->server) : "");
    if (mode != HELP_MODE_FULL) {
        return;
    }
    // Only whether a password is stored gets out. The mask has a fixed width, so it does not give
    // away the length either.
    const bool stored = user && user->password && *user->password;
    log_info_append(
        "\n   user: %s\n   port: %u\n   protocols: %s\n   password: %s\n   public-key: %s"
        "\n   private-key: %s\n   ssl-fallback-ok: %d\n   ssl-certificate: %s\n   ssl-key: %s"
        "\n   ssl-trust-store: %s\n",
        user ? C(user->user) : "", device ? device->ncport : 0u,
        device ? C(qmx_get_protocols_string(device->protocols)) : "", stored ? "****" : "",
        user ? C(user->public_key) : "", user ? C(user->private_key) : "",
        user && user->ssl_fallback_ok ? 1 : 0, user ? C(user->ssl_certificate) : "",
        user ? C(user->ssl_key) : "", user ? C(user->ssl_trust_store) : "");
    if (device && device->entry_point) {
        log_info_append("   entry-point: %s", C(device->entry_point));
    }
}

// ---- objects and modules

bool shown_object(const obj_template_t *obj) {
    // Drops objects that cannot be typed or hold no data: those without a name, hidden from the
    // command line, or abstract.
    return obj_is_data(obj) && obj_has_name(obj) && !obj_hidden_from_cli(obj) && !obj_is_abstract(obj);
}

void show_one_object(obj_template_t *obj, help_mode_t mode, const session_cb_t *session_cb, bool *any) {
    if (!shown_object(obj)) {
        return;
    }
    *any = true;
    if (mode == HELP_MODE_BRIEF) {
        quarn_out("\n%s", C(obj_get_name(obj)));
    } else {
        // The template is printed one help level below the one asked for. Brief was handled above,
        // so the subtraction starts from a higher level.
        obj_dump_template(obj, static_cast<help_mode_t>(mode - 1), 0,
                          static_cast<uint32_t>(indent_of(session_cb)));
    }
}

// A choice shows the data nodes below its cases.
void show_module_objects(qmx_module_t *mod, help_mode_t mode, const session_cb_t *session_cb, bool *any) {
    for (obj_template_t *obj = qmx_get_first_object(mod); obj; obj = qmx_get_next_object(mod, obj)) {
        if (!obj_is_choice(obj)) {
            show_one_object(obj, mode, session_cb, any);
            continue;
        }
        // Choices and cases are schema nodes without data of their own, so the deep walk passes
        // through them to the nodes a user can see.
        for (obj_template_t *child = obj_first_child_deep(obj); child; child = obj_next_child_deep(child)) {
            show_one_object(child, mode, session_cb, any);
        }
    }
}

// The modules a session sees: its own, then those mgrload loaded; without session modules the
// engine's list. Either walk passes over unsupported modules when asked to and goes on.
template <typename Fn>
void walk_modules(session_cb_t *session_cb, dlq_hdr_t *modptrQ, bool supported_only, Fn fn) {
    if (session_has_modules(session_cb)) {
        // The two queues are walked one after the other without comparing them, so a module on
        // both is passed to fn twice.
        for (dlq_hdr_t *que : {modptrQ, get_mgrload_modQ()}) {
            for (auto *ptr = dlq_firstRec<modptr_t>(que); ptr; ptr = dlq_nextRec(ptr)) {
                if (!supported_only || ptr->mod->supported) {
                    fn(ptr->mod);
                }
            }
        }
        return;
    }
    for (qmx_module_t *mod = qmx_get_first_module(); mod; mod = qmx_get_next_module(mod)) {
        if (!supported_only || mod->supported) {
            fn(mod);
        }
    }
}

void show_one_module(qmx_module_t *mod, help_mode_t mode) {
    if (mode == HELP_MODE_BRIEF) {
        quarn_out("\n  %s", C(mod->name));
        return;
    }
    // The full listing prints the module's help at its brief level; the brief and normal listings
    // write their own line instead.
    if (mode == HELP_MODE_FULL) {
        help_data_module(mod, HELP_MODE_BRIEF);
        return;
    }
    // The normal line reads "p:m@r (v)" for prefix p, module m, revision r and version v. Outside
    // an interactive run the prefix is dropped, and absent parts are left out with their
    // punctuation.
    const bool tty = interactive_mode();
    if (tty) {
        quarn_out("\n  %s:%s", C(mod->prefix), C(mod->name));
    } else {
        quarn_out("\n  %s", C(mod->name));
    }
    if (mod->version) {
        quarn_out("@%s", C(mod->version));
    }
    if (mod->ocversion) {
        quarn_out(" (%s)", C(mod->ocversion));
    }
}

// ---- the running copy and the edits

// What running, edit and diff need: a connected current session with a saved session.
bool has_current_session(server_cb_t *server_cb, session_cb_t *session_cb, const char *report) {
    // The two messages tell "nobody is connected" from "others are, but not this session". Callers
    // turn false into NO_ERR, so the message itself is the report and no error line follows it.
    log_debug2("\n do_show_%s.", report);
    if (count_connected(server_cb, false) == 0) {
        log_info("\nNo sessions connected\n");
        return false;
    }
    if (!session_cb_connected(session_cb) || !session_cb->session_cfg) {
        log_info("\nNo current session\n");
        return false;
    }
    return true;
}

void dump_copy(val_value_t *val, session_cb_t *session_cb) {
    dump_out(val, 0, session_cb);
}

status_t show_running_select(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *expr) {
    if (!session_cb->config_tree) {
        // The hint is given when the setting explains the absent copy: not in configure mode and
        // with autoconfig off. In other cases the status alone reports it.
        if (!session_cb->config_mode && !session_cb->session_vars.autoconfig) {
            log_error("\nError: No running config available. The $$autoconfig variable is set to 'false'.\n");
        }
        return ERR_OPERATION_FAILED;
    }
    // The variable callback with the runstack context lets the expression refer to the user's
    // variables. The result is declared after this control block, so it is freed before the block
    // is.
    std::unique_ptr<xpath_pcb_t, void (*)(xpath_pcb_t *)> pcb(
        xpath_new_pcb_ex(expr, xpath_var_callback, server_cb->runstack_context), xpath_free_pcb);
    if (!pcb) {
        log_error("\nError: Cannot evaluate XPath\n");
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    std::unique_ptr<xpath_result_t, void (*)(xpath_result_t *)> result(
        xpath1_eval_expr(pcb.get(), session_cb->config_tree, session_cb->config_tree, TRUE, FALSE, &res),
        xpath_free_result);
    if (res != NO_ERR) {
        return res;
    }
    // An expression such as count(/a) yields a number, not nodes, and is refused because there is
    // nothing to dump.
    if (!result || result->restype != XP_RT_NODESET) {
        return ERR_OPERATION_FAILED;
    }
    // An empty node set is a success that prints nothing; any merely decides whether a closing
    // line break is due.
    bool any = false;
    for (xpath_resnode_t *node = xpath_get_first_resnode(result.get()); node;
         node = xpath_get_next_resnode(node)) {
        for (val_value_t *val = xpath_first_resnode_valptr(node); val;
             val = xpath_next_resnode_valptr(node, val)) {
            dump_copy(val, session_cb);
            any = true;
        }
    }
    if (any) {
        quarn_out("\n");
    }
    return NO_ERR;
}

// Whether an edit holds data of a mounted schema. Configure mode queues the top node of each
// edit, which never lies below a mount point itself, and a mounted module's objects keep no link
// to the mount point they were compiled for: a mount point with content marks it too.
bool holds_mounted(const val_value_t *val) {
    if (val->obj && (obj_is_mounted(val->obj) || (obj_is_mountpoint(val->obj) && val_get_first_child(val)))) {
        return true;
    }
    // Nodes without children end the descent, and the first hit stops the search on every level
    // above.
    if (!typ_has_children(val->btyp)) {
        return false;
    }
    for (const val_value_t *child = val_get_first_child(val); child; child = val_get_next_child(child)) {
        if (holds_mounted(child)) {
            return true;
        }
    }
    return false;
}

// The first pending edit decides how the edits read beside the running copy.
void show_diff_of(server_cb_t *server_cb, session_cb_t *session_cb, const config_edit_t *first) {
    val_value_t *running = session_cb->config_tree;
    val_value_t *edits = session_cb->config_root;
    const bool remove = first->edit_op == OP_EDITOP_REMOVE || first->edit_op == OP_EDITOP_DELETE;
    // Data of a mounted schema is not matched node by node: both trees are printed whole, and the
    // reader compares them.
    if (first->edit_value && holds_mounted(first->edit_value)) {
        log_info("\n");
        log_info_append("\nConfigured:");
        if (running) {
            dump_info(running, session_cb);
        }
        log_info_append("\nEdited:");
        if (edits) {
            dump_info(edits, session_cb);
        }
        return;
    }
    if (running && edits) {
        // With both trees at hand, a counterpart in the running copy makes the edit a merge: the
        // edits are printed, then "Configured:" with that node. Without one the edit is an
        // addition. A remove keeps its own heading either way, and shows the configured part if
        // there is one.
        val_value_t *match = val_first_child_match(running, edits);
        if (remove || match) {
            log_info(remove ? "\nEdited to remove:" : "\nEdited to merge:");
            show_config_edits(server_cb, session_cb);
            log_info_append("\n");
            if (match) {
                log_info_append("\nConfigured:");
                dump_info(match, session_cb);
            }
            return;
        }
        log_info("\nEdited to add:");
        show_config_edits(server_cb, session_cb);
        log_info_append("\n");
        return;
    }
    // One of the trees is absent here, so nothing can be matched: the operation or the mere
    // presence of edits picks the heading, and without either there is none.
    if (remove) {
        log_info("\nEdited to remove:");
    } else if (edits) {
        log_info("\nEdited to add:");
    }
    show_config_edits(server_cb, session_cb);
    log_info_append("\n");
}

// ---- variables

// The entries of one kind (0: every entry) under their heading, or the none line.
void show_var_queue(session_cb_t *session_cb, dlq_hdr_t *que, var_type_t kind, help_mode_t mode,
                    const char *heading, const char *none) {
    // The heading waits for the first entry of the wanted kind, since a queue can hold other kinds
    // only; the none line is then printed in its place. A null queue reads as empty.
    bool any = false;
    for (auto *var = que ? dlq_firstRec<qmx_var_t>(que) : nullptr; var; var = dlq_nextRec(var)) {
        if (kind != VAR_TYP_NONE && var->vartype != kind) {
            continue;
        }
        if (!any) {
            quarn_out("%s", heading);
            any = true;
        }
        show_user_var(session_cb, var->name, var->vartype, var->val, mode);
    }
    if (!any) {
        quarn_out("%s", none);
    }
    quarn_out("\n");
}

// The group-vars and session-vars name: the parameter's text, else the session's name.
const xmlChar *vars_name(session_cb_t *session_cb, const val_value_t *val) {
    const xmlChar *name = val && typ_is_string(val->btyp) ? val->v.str : nullptr;
    // An empty name counts as not given. The result can still be null without a session, which the
    // callers turn into ERR_INVALID_VALUE.
    if ((!name || !*name) && session_cb) {
        name = get_session_name(session_cb);
    }
    return name;
}

status_t show_group_vars(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *val,
                         help_mode_t mode) {
    const xmlChar *name = vars_name(session_cb, val);
    if (!name) {
        return ERR_INVALID_VALUE;
    }
    group_cfg_t *group = find_group_cfg(server_cb, name);
    // An unknown group is answered with a line and NO_ERR, so run_builtin adds no error line of
    // its own; unknown saved sessions are treated alike.
    if (!group) {
        quarn_out("\nNo group found for name '%s'\n", C(name));
        return NO_ERR;
    }
    const std::string heading = "\nGroup variables for '" + std::string(C(name)) + "'\n";
    const std::string none = "\nNo group variables for '" + std::string(C(name)) + "'\n";
    show_var_queue(session_cb, &group->varQ, VAR_TYP_NONE, mode, heading.c_str(), none.c_str());
    return NO_ERR;
}

status_t show_session_vars(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *val,
                           help_mode_t mode) {
    const xmlChar *name = vars_name(session_cb, val);
    if (!name) {
        return ERR_INVALID_VALUE;
    }
    // Answered by name before the lookup, which would otherwise call the default session a name
    // without a config.
    if (xml_strcmp(name, X("default")) == 0) {
        quarn_out("\nNo session vars for the default session\n");
        return NO_ERR;
    }
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (!cfg) {
        quarn_out("\nNo session config found for name '%s'\n", C(name));
        return NO_ERR;
    }
    const std::string heading = "\nSession variables for '" + std::string(C(name)) + "'\n";
    const std::string none = "\nNo session variables for '" + std::string(C(name)) + "'\n";
    show_var_queue(session_cb, &cfg->varQ, VAR_TYP_NONE, mode, heading.c_str(), none.c_str());
    return NO_ERR;
}

void show_globals(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    // The global queue also holds the system and config variables that do_show_system prints, so
    // the kind has to filter them out.
    show_var_queue(session_cb, runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_GLOBAL),
                   VAR_TYP_GLOBAL, mode, "\nGlobal variables\n", "\nNo global variables\n");
}

void show_locals(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    dlq_hdr_t *que = runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_LOCAL);
    // Tested here because show_var_queue would print an absent queue as "No local variables" and
    // hide the failure.
    if (!que) {
        quarn_out("\nError: do show vars failed");
        return;
    }
    show_var_queue(session_cb, que, VAR_TYP_NONE, mode, "\nLocal variables\n", "\nNo local variables\n");
}

// ---- dispatch of the built-in reports

struct show_call_t {
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    val_value_t *valset;
    val_value_t *parm;  // the report parameter
    help_mode_t mode;
};

const xmlChar *parm_text(const show_call_t &c) {
    // A parameter that is absent or not a string gives an empty text, so the variable reports look
    // up an empty name instead of failing on a null one.
    return c.parm && typ_is_string(c.parm->btyp) ? c.parm->v.str : X("");
}

status_t no_session_available() {
    log_write("\nError: No session available. Not connected to any server.\n");
    return ERR_OPERATION_FAILED;
}

void info_printer(void *, const char *fmt, ...) {
    // Fits the printer callback of the search-path walk: the variable arguments are passed on as a
    // list, and the cookie has no use here.
    va_list args;
    va_start(args, fmt);
    log_vlog_common(LOG_DEBUG_INFO, LOG_DEBUG_INFO, fmt, args);
    va_end(args);
}

status_t report_cli(const show_call_t &c) {
    do_show_cli(c.session_cb);
    return NO_ERR;
}
status_t report_cache(const show_call_t &c) {
    show_cache(c.server_cb, c.session_cb, c.mode);
    return NO_ERR;
}
status_t report_callhome(const show_call_t &c) {
    show_callhome(c.server_cb, c.mode);
    return NO_ERR;
}
status_t report_search_path(const show_call_t &) {
    qmxmod_print_search_path(info_printer, nullptr);
    return NO_ERR;
}
status_t report_server_commands(const show_call_t &c) {
    if (!session_cb_connected(c.session_cb)) {
        log_warn("\nWarning: server is not connected.");
        return NO_ERR;
    }
    // The status of the listing is not the report's.
    (void)show_server_commands(c.server_cb);
    return NO_ERR;
}
status_t report_modules_state(const show_call_t &c) {
    show_module_sets(c.server_cb, c.mode);
    return NO_ERR;
}
status_t report_connected(const show_call_t &c) {
    do_show_connected(c.server_cb, c.mode, FALSE);
    return NO_ERR;
}
status_t report_running(const show_call_t &c) {
    // has_current_session has already explained itself when it returns false, so the report ends
    // without an error.
    return has_current_session(c.server_cb, c.session_cb, "running")
               ? do_show_running(c.server_cb, c.session_cb, c.valset)
               : NO_ERR;
}
status_t report_edit(const show_call_t &c) {
    if (has_current_session(c.server_cb, c.session_cb, "edit")) {
        show_config_edits(c.server_cb, c.session_cb);
    }
    return NO_ERR;
}
status_t report_diff(const show_call_t &c) {
    return has_current_session(c.server_cb, c.session_cb, "diff") ? do_show_diff(c.server_cb, c.session_cb)
                                                                  : NO_ERR;
}
status_t report_local(const show_call_t &c) {
    return do_show_var(c.server_cb, c.session_cb, parm_text(c), VAR_TYP_LOCAL, FALSE, c.mode);
}
status_t report_locals(const show_call_t &c) {
    return do_show_vars(c.server_cb, c.session_cb, c.mode, TRUE, FALSE, FALSE);
}
status_t report_objects(const show_call_t &c) {
    return do_show_objects(c.server_cb, c.session_cb, c.mode);
}
status_t report_global(const show_call_t &c) {
    return do_show_var(c.server_cb, c.session_cb, parm_text(c), VAR_TYP_GLOBAL, FALSE, c.mode);
}
status_t report_globals(const show_call_t &c) {
    return do_show_vars(c.server_cb, c.session_cb, c.mode, TRUE, TRUE, FALSE);
}
status_t report_group_vars(const show_call_t &c) {
    return show_group_vars(c.server_cb, c.session_cb, c.parm, c.mode);
}
status_t report_session(const show_call_t &c) {
    ses_scb_t *scb = session_cb_scb(c.session_cb);
    if (!scb) {
        return no_session_available();
    }
    // The status is held back so that the mount points and the closing line break come out even
    // when the capabilities could not be reported.
    status_t res = report_capabilities(c.server_cb, c.session_cb, scb, FALSE, c.mode);
    show_sm_mount_points(c.session_cb);
    log_write("\n");
    return res;
}
status_t report_session_vars(const show_call_t &c) {
    return show_session_vars(c.server_cb, c.session_cb, c.parm, c.mode);
}
status_t report_subscriptions(const show_call_t &c) {
    if (!session_cb_scb(c.session_cb)) {
        return no_session_available();
    }
    show_subscriptions(c.server_cb, c.session_cb, c.mode);
    log_write("\n");
    return NO_ERR;
}
status_t report_system(const show_call_t &c) {
    do_show_system(c.server_cb, c.session_cb, c.mode);
    return NO_ERR;
}
status_t report_terminal(const show_call_t &c) {
    quarn_out("\nTerminal:\n  length: %u\n", static_cast<unsigned>(c.server_cb->term_length));
    return NO_ERR;
}
status_t report_var(const show_call_t &c) {
    // The kind passed here is overwritten by the search through all kinds, in contrast to the
    // local and global reports, which ask for one kind.
    return do_show_var(c.server_cb, c.session_cb, parm_text(c), VAR_TYP_NONE, TRUE, c.mode);
}
status_t report_vars(const show_call_t &c) {
    return do_show_vars(c.server_cb, c.session_cb, c.mode, FALSE, FALSE, TRUE);
}
status_t report_module(const show_call_t &c) {
    const xmlChar *name = parm_text(c);
    if (qmx_module_t *mod = qrn_find_module(c.server_cb, c.session_cb, name)) {
        help_data_module(mod, c.mode);
        return NO_ERR;
    }
    // The not-found line goes where the reports of this run go. ERR_NOT_FOUND then makes
    // run_builtin log its status line as well.
    if (interactive_mode()) {
        log_stdout("\nravav-evu: module (%s) not loaded", C(name));
    } else {
        log_error("\nravav-evu: module (%s) not loaded", C(name));
    }
    return ERR_NOT_FOUND;
}
status_t report_modules(const show_call_t &c) {
    return do_show_modules(c.server_cb, c.session_cb, c.mode);
}
status_t report_version(const show_call_t &) {
    xmlChar version[128];
    char release[64];
    // Both texts are fetched before anything is printed, so a failure of either leaves no half
    // line.
    status_t res = qmx_get_version(version, sizeof(version));
    if (res == NO_ERR) {
        res = qmx_get_version_numbers(release, sizeof(release));
    }
    if (res != NO_ERR) {
        return res;
    }
    quarn_out("\n%s version %s (%s)\n", get_program_mode() == 2 ? "zo-vizid" : "ravav-evu", C(version),
              release);
    return NO_ERR;
}
status_t report_yanglib_cache(const show_call_t &c) {
    show_yanglib_cache(c.server_cb, c.session_cb, c.mode);
    return NO_ERR;
}

// The report parameters in the order that decides when several are given.
constexpr struct {
    const char *name;
    // All reports share this one signature, with their arguments bundled in show_call_t, so a new
    // report needs a function and a row at the right place.
    status_t (*report)(const show_call_t &);
} REPORTS[] = {
    {"cli", report_cli},
    {"cache", report_cache},
    {"callhome", report_callhome},
    {"search-path-module", report_search_path},
    {"server-commands", report_server_commands},
    {"modules-state", report_modules_state},
    {"connected", report_connected},
    {"running", report_running},
    {"edit", report_edit},
    {"diff", report_diff},
    {"local", report_local},
    {"locals", report_locals},
    {"objects", report_objects},
    {"global", report_global},
    {"globals", report_globals},
    {"group-vars", report_group_vars},
    {"session", report_session},
    {"session-vars", report_session_vars},
    {"subscriptions", report_subscriptions},
    {"system", report_system},
    {"terminal", report_terminal},
    {"var", report_var},
    {"vars", report_vars},
    {"module", report_module},
    {"modules", report_modules},
    {"version", report_version},
    {"yanglib-cache", report_yanglib_cache},
};

status_t run_builtin(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *text, val_value_t *valset) {
    show_call_t call{server_cb, session_cb, valset, nullptr, quarn_help_mode(valset)};
    // The external show library is asked before the table, so it can take over a line that a
    // built-in report would also answer.
    if (qrn_call_extern_show(server_cb, session_cb, rpc, text, get_session_name(session_cb), valset,
                             call.mode)) {
        return NO_ERR;
    }
    // Stands when no row's parameter is in the set, so a line that parsed but names no report ends
    // in an error.
    status_t res = ERR_NOT_FOUND;
    for (const auto &row : REPORTS) {
        // The assignment is meant: it stores the parameter for the report while testing it. With
        // both "local" and "vars" given, "local" runs because its row comes first.
        if ((call.parm = quarn_parm(valset, row.name))) {
            res = row.report(call);
            break;
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: %s", status_text(res));
    }
    return res;
}

// The built-in parameters; quiet while a fallback may still take the line.
value_ptr parse_builtin(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *text, bool quiet, status_t *res) {
    // The setting belongs to the shared context, not to this call, so it is saved here and put
    // back right after the parse, whatever the parse returned.
    const boolean lenient = server_cb->lenient_parse;
    if (quiet) {
        server_cb->lenient_parse = TRUE;
    }
    value_ptr valset(get_valset(server_cb, session_cb, rpc, text, res));
    server_cb->lenient_parse = lenient;
    return valset;
}

}  // namespace

status_t do_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    // len is the number of bytes at the start of the line already used for the command name; the
    // parsers below get the rest.
    const xmlChar *text = line + len;
    const bool data_form = need_check_show_data(server_cb, session_cb);
    const bool raw_form = qrn_show_extern_has_raw_fn();
    status_t res = NO_ERR;
    if (server_cb->show_builtin) {
        // The parse is quiet if a fallback exists, since its errors would be misleading for a line
        // that turns out to be a data path.
        value_ptr valset = parse_builtin(server_cb, session_cb, rpc, text, data_form || raw_form, &res);
        if (res == NO_ERR) {
            if (valset) {
                return run_builtin(server_cb, session_cb, rpc, text, valset.get());
            }
            log_error("\nError: no handler found for show command");
            return ERR_OPERATION_FAILED;
        }
        // With no fallback the parse error is final, and it is reported here because the code
        // below would treat the line as unhandled.
        if (!data_form && !raw_form) {
            log_error("\nError: %s", status_text(res));
            return res;
        }
        res = NO_ERR;  // a fallback answers for the line now
    }
    if (data_form) {
        res = check_show_data(server_cb, session_cb, text);
        if (res == NO_ERR) {
            return NO_ERR;
        }
        if (res == INFO_OPERATION_SKIPPED) {
            res = ERR_UNKNOWN_PARAMETER;
        }
    }
    // Reached when the data request failed or was not tried. If that request failed with an
    // unknown object and the callback declines, the unknown object is what gets logged; if there
    // was no data request, declining gives an unknown parameter.
    if (raw_form) {
        const status_t raw = qrn_check_extern_show_raw(server_cb, session_cb, text);
        if (raw == NO_ERR) {
            return NO_ERR;
        }
        // A callback that declines leaves the data request's answer, if there was one.
        if (raw != INFO_OPERATION_SKIPPED) {
            res = raw;
        } else if (res == NO_ERR) {
            res = ERR_UNKNOWN_PARAMETER;
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: %s", status_text(res));
        return res;
    }
    // Reached with the built-in reports switched off and neither fallback available, so nothing
    // has set a status.
    log_error("\nError: no handler found for show command");
    return ERR_OPERATION_FAILED;
}

void do_show_connected(server_cb_t *server_cb, help_mode_t mode, boolean callhome) {
    QMX_VOID_IF_MISSING(!server_cb);
    const uint32_t count = count_connected(server_cb, callhome);
    // The Call Home form prints its count even when it is 0; the general form has separate wording
    // for none, one and several.
    if (callhome) {
        log_info("\nCall Home Sessions: %u\n", count);
        if (count == 0) {
            return;
        }
    } else if (count == 0) {
        log_info("\nNo sessions connected\n");
        return;
    } else if (count == 1) {
        log_info("\n1 session connected:\n");
    } else {
        log_info("\n%u sessions connected:\n", count);
    }
    // Brief stops at the count. Normal adds a line for each listed session, and full adds its
    // settings.
    if (mode != HELP_MODE_BRIEF) {
        for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
             record = dlq_nextRec(record)) {
            if (listed_connected(record, callhome)) {
                show_one_connected(record->session_cfg, mode);
            }
        }
    }
    log_info_append("\n");
}

void show_callhome_connected(server_cb_t *server_cb, help_mode_t mode) {
    do_show_connected(server_cb, mode, TRUE);
}

status_t do_show_objects(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    dlq_hdr_t *modptrQ = get_session_modptrQ(session_cb);
    // A session without its module queue is an internal error rather than an empty list, as
    // walk_modules reads that queue when the session has modules.
    if (!modptrQ) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    bool any = false;
    // Unsupported modules are passed over here, while do_show_modules lists them too. The flag set
    // during the walk decides whether a closing line break is printed.
    walk_modules(session_cb, modptrQ, true,
                 [&](qmx_module_t *mod) { show_module_objects(mod, mode, session_cb, &any); });
    if (any) {
        quarn_out("\n");
    }
    return NO_ERR;
}

status_t do_show_modules(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    dlq_hdr_t *modptrQ = get_session_modptrQ(session_cb);
    if (!modptrQ) {
        QMX_INTERNAL_ERROR();
        return ERR_OPERATION_FAILED;
    }
    bool any = false;
    walk_modules(session_cb, modptrQ, false, [&](qmx_module_t *mod) {
        show_one_module(mod, mode);
        any = true;
    });
    quarn_out(any ? "\n" : "\nravav-evu: no modules loaded\n");
    return NO_ERR;
}

status_t do_show_running(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    if (!session_cb_connected(session_cb) || !session_cb->session_cfg) {
        return ERR_OPERATION_FAILED;
    }
    log_debug2("\n show_running config");
    status_t res = NO_ERR;
    // A selection works on the kept copy, stale or not, and sends no request; without a copy it
    // fails.
    if (const val_value_t *select = quarn_parm(valset, "select")) {
        res = show_running_select(server_cb, session_cb, select->v.str);
    } else if (session_cb->config_tree && !session_cb->autoconfig_stale) {
        // A copy that is present and not marked stale is printed at once, with no traffic to the
        // server.
        dump_copy(session_cb->config_tree, session_cb);
        quarn_out("\n");
    } else if (!qmx_proto_uses_netconf_messages(ses_get_protocol(session_cb_scb(session_cb)))) {
        // A RESTCONF server has no <get-config> operation: the running datastore is read as data,
        // and its reply prints it without keeping a copy.
        res = send_datastore_get(server_cb, session_cb, nullptr, QRN_NMDA_RUNNING);
    } else {
        // No current copy: auto-configure fetches it and keeps it; its reply prints it.
        res = start_autoconfig_running(server_cb, session_cb);
        // Set only after the fetch has started: a flag left by a failed start would make some
        // later reply print itself.
        if (res == NO_ERR) {
            session_cb->print_next_data = TRUE;
        }
    }
    if (res != NO_ERR) {
        log_error("\nError: show running failed (%s)\n", status_text(res));
    }
    return res;
}

void show_config_edits(server_cb_t *server_cb, session_cb_t *session_cb) {
    (void)server_cb;
    log_debug2("\n show_edit config");
    // Tolerates a null session, since the report functions share this printer and it has no status
    // to return.
    if (!session_cb || !session_cb->session_cfg) {
        return;
    }
    if (!session_cb->config_mode) {
        log_info("\nOnly available in config mode.\n");
        return;
    }
    // With no queued edits the edit tree itself is shown, if there is one; otherwise the single
    // edits are printed in queue order.
    if (dlq_isEmpty(&session_cb->config_editQ)) {
        if (session_cb->config_root) {
            dump_info(session_cb->config_root, session_cb);
        }
        return;
    }
    for (auto *edit = dlq_firstRec<config_edit_t>(&session_cb->config_editQ); edit;
         edit = dlq_nextRec(edit)) {
        dump_info(edit->edit_value, session_cb);
    }
}

status_t do_show_diff(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb, ERR_INT_NULL_PTR);
    log_debug2("\n show_edit config\n");
    if (!session_cb->config_mode) {
        log_info("\nOnly available in config mode.\n");
        return NO_ERR;
    }
    const auto *first = dlq_firstRec<config_edit_t>(&session_cb->config_editQ);
    // show_diff_of reads the first edit without a null test, so an empty queue has to end here.
    if (!first) {
        log_info("\nNo edits found.\n");
        return NO_ERR;
    }
    show_diff_of(server_cb, session_cb, first);
    return NO_ERR;
}

// ---- variable reports

void show_user_var(session_cb_t *session_cb, const xmlChar *name, var_type_t kind, val_value_t *value,
                   help_mode_t mode) {
    QMX_VOID_IF_MISSING(!name || !value);
    const int32_t unit = indent_of(session_cb);
    const bool simple = typ_is_simple(value->btyp);
    // A range test on the kind, so it depends on the enumerators for local to system variables
    // staying next to each other.
    const bool typed = kind >= VAR_TYP_LOCAL && kind <= VAR_TYP_SYSTEM;
    // The printed value carries its own name. The variable's name is printed separately if it
    // differs, as for a variable x that holds a node called mtu.
    const bool own_name = value->name && xml_strcmp(name, value->name) == 0;
    if (typed && !own_name) {
        quarn_out("\n   %s ", C(name));
        // A database node is also labelled with its object path, since its variable name says
        // nothing about where it belongs. The path text is allocated for this function and freed
        // below on both outcomes.
        if (value->obj && obj_is_data_db(value->obj)) {
            xmlChar *id = nullptr;
            if (obj_gen_object_id(value->obj, &id) == NO_ERR && id) {
                quarn_out("[%s]\n   ", C(id));
            } else {
                quarn_out("[no object id]\n   ");
            }
            qmx_mem_free(id);
        }
        // Brief shows a structured value by its type alone; simple values are short enough to be
        // printed in full.
        if (mode == HELP_MODE_BRIEF && !simple) {
            quarn_out("\n      (%s)", tk_get_btype_sym(value->btyp));
        } else {
            // Twice the unit, because the value sits below the line with the variable's name;
            // where no such line exists, one unit is used.
            dump_out(value, unit * 2, session_cb, false);
        }
        return;
    }
    // In JSON the name is written in front of the value, and a structured value starts on the next
    // line so that its document stays in one piece.
    if (typed && display_of(session_cb) == QMX_DISPLAY_MODE_JSON) {
        quarn_out("\n   %s: ", C(name));
        if (!simple) {
            quarn_out("\n");
        }
    }
    if (mode == HELP_MODE_BRIEF && !simple) {
        quarn_out("\n   %s (%s)", C(name), tk_get_btype_sym(value->btyp));
    } else {
        dump_out(value, unit, session_cb, false);
    }
}

status_t do_show_var(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name, var_type_t kind,
                     boolean search_all, help_mode_t mode) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    runstack_context_t *rcxt = server_cb->runstack_context;
    val_value_t *value = nullptr;
    // Searches local, global, config and system in that order, and the first hit wins. If a name
    // is absent locally but global, the first round sets value and kind to global and the next one
    // breaks off before kind changes, so kind matches the value found.
    if (search_all) {
        value = var_get_local(rcxt, name);
        kind = VAR_TYP_LOCAL;
        for (const var_type_t next : {VAR_TYP_GLOBAL, VAR_TYP_CONFIG, VAR_TYP_SYSTEM}) {
            if (value) {
                break;
            }
            value = var_get(rcxt, name, next);
            kind = next;
        }
    } else {
        value = var_get(rcxt, name, kind);
    }
    if (!value) {
        quarn_out("\nVariable '%s' not found", C(name));
        // The line above already tells the user; the status makes the command count as failed, and
        // run_builtin logs it too.
        return ERR_DEFINITION_NOT_FOUND;
    }
    show_user_var(session_cb, name, kind, value, mode);
    quarn_out("\n");
    return NO_ERR;
}

status_t do_show_vars(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode, boolean only,
                      boolean globals, boolean all) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // all outranks the other two flags. Without it, only together with globals picks the global
    // variables and only alone the local ones; with neither set nothing is printed.
    if (all) {
        if (mode != HELP_MODE_BRIEF) {
            do_show_cli(session_cb);
        }
        do_show_system(server_cb, session_cb, mode);
        show_globals(server_cb, session_cb, mode);
        show_locals(server_cb, session_cb, mode);
    } else if (only && globals) {
        show_globals(server_cb, session_cb, mode);
    } else if (only) {
        show_locals(server_cb, session_cb, mode);
    }
    return NO_ERR;
}

void do_show_system(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb);
    dlq_hdr_t *que = runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_GLOBAL);
    if (!que) {
        quarn_out("\nError: do show system failed");
        return;
    }
    // Two passes over the same global queue, one for each kind, so that read-only and writable
    // variables come under separate headings.
    show_var_queue(session_cb, que, VAR_TYP_SYSTEM, mode, "\nRead-only environment variables\n",
                   "\nNo read-only environment variables\n");
    show_var_queue(session_cb, que, VAR_TYP_CONFIG, mode, "\nRead-write system variables\n",
                   "\nNo system config variables\n");
}

void do_show_cli(session_cb_t *session_cb) {
    val_value_t *parms = autoload_cli_valset();
    // A set without children is treated like no set at all, so the heading does not stand above an
    // empty dump.
    if (!parms || !val_get_first_child(parms)) {
        quarn_out("\nNo CLI variables\n");
        return;
    }
    quarn_out("\nCLI Variables\n");
    // Password-typed parameters print as "****".
    dump_out(parms, 0, session_cb);
    quarn_out("\n");
}
