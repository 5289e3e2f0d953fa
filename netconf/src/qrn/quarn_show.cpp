#include "quarn_show.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_get.h"
#include "quarn_ses_util.h"
#include "server_cb.h"
#include "session_cb.h"
#include "tk.h"
#include "tk_diag.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_val.h"

namespace {

const char *C(const xmlChar *text) {
    return text ? reinterpret_cast<const char *>(text) : "";
}
const xmlChar *X(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

struct ChainDeleter {
    void operator()(tk_chain_t *tkc) const { tk_free_chain(tkc); }
};
using Chain = std::unique_ptr<tk_chain_t, ChainDeleter>;

// A token as typed: a prefixed name keeps its prefix, a symbol its sign.
std::string token_text(const tk_token_t *tk) {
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
    return tk_token_count(chain.get()) == 0 ? ERR_MISSING_PARAMETER : NO_ERR;
}

// The datastore a token names when the setting lets a show line start with one; 0 none.
uint32_t datastore_word(server_cb_t *server_cb, session_cb_t *session_cb, const tk_token_t *tk) {
    if (!server_cb->show_datastore || !tk) {
        return QRN_NMDA_NONE;
    }
    const std::string word = token_text(tk);
    if (word.size() <= 2) {
        return QRN_NMDA_NONE;
    }
    return get_nmda_datastore_id(server_cb, session_cb, X(word.c_str()));
}

bool shown_by(const show_parse_t *state, obj_template_t *obj) {
    return obj_is_data_db(obj) && obj_matches_data_mode(state->datastore, obj);
}

// The node of a new step, appended under the current one.
void attach(show_parse_t *state, val_value_t *val) {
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
            state->done = TRUE;
            break;
        }
        state->value_token = TRUE;
        state->cur_pos = tk->linepos;
        state->cur_len = tk->len;
        if (state->parse_only) {
            state->value_obj = key->keyobj;
            state->value_text = tk->val;
            state->value_pos = tk->linepos > 0 ? tk->linepos - 1 : 0;
            continue;
        }
        if (tk->typ == TK_TT_STAR ||
            (tk->typ == TK_TT_STRING && tk->val && tk->len == 1 && *tk->val == '*')) {
            wildcard = true;  // the key is left out: every entry
            continue;
        }
        const std::string text = token_text(tk);
        status_t res = NO_ERR;
        val_value_t *keyval = val_make_simval_obj(key->keyobj, X(text.c_str()), &res);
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
    if (!state->parse_only && given > 0 && !wildcard) {
        return val_gen_index_chain(list, entry);
    }
    return NO_ERR;
}

// The object found for the step's name, or null with the reason logged.
obj_template_t *step_object(session_cb_t *session_cb, show_parse_t *state, const std::string &name,
                            status_t *res) {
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

status_t show_parse_step(session_cb_t *session_cb, tk_chain_t *tkc, show_parse_t *state) {
    QMX_RET_IF_MISSING(!session_cb || !tkc || !state, ERR_INT_NULL_PTR);
    tk_token_t *tk = tk_advance(tkc);
    if (!tk) {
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
    if (!obj_get_config_flag(obj)) {
        state->nonconfig = TRUE;
    }
    state->cur_obj = obj;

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
        val_value_t *val = xml_val_new_empty(obj_get_name(obj), obj_get_nsid(obj));
        if (!val) {
            return no_memory();
        }
        attach(state, val);
        return NO_ERR;
    }
    val_value_t *val = nullptr;
    if (!state->parse_only) {
        val = val_new_value();
        if (!val) {
            return no_memory();
        }
        val_init_from_template(val, obj);
    }
    if (obj_is_list(obj)) {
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
        val_free_value(state.top_val);
        log_error("\nError: datastire does not contain any non-config data\n");
        return ERR_INVALID_VALUE;
    }
    res = send_datastore_get(server_cb, session_cb, state.top_val, state.datastore);
    if (res == INFO_OPERATION_SKIPPED) {
        return ERR_UNKNOWN_PARAMETER;
    }
    if (res == NO_ERR) {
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
    result->ends_with_space = len >= 2 && std::isspace(text[len - 1]) ? TRUE : FALSE;
    Chain chain;
    status_t res = tokenize(text, chain, "\r\nError: could not malloc token chain\n");
    if (res != NO_ERR) {
        return res;
    }
    (void)tk_advance(chain.get());  // the command name
    show_parse_t state{};
    state.quiet = TRUE;
    state.parse_only = TRUE;
    if (server_cb->show_datastore) {
        tk_token_t *word = tk_advance(chain.get());
        const bool names = word && (!result->ends_with_space || word->len > 2);
        const uint32_t id =
            names ? get_nmda_datastore_id(server_cb, session_cb, X(token_text(word).c_str())) : 0;
        session_cb->show_data_datastore = id;
        state.datastore = id;
        if (id == QRN_NMDA_NONE) {
            tk_backup(chain.get());
        } else if (tk_next_typ(chain.get()) == TK_TT_NONE) {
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

boolean show_data_mode(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->show_data_obj ? TRUE : FALSE;
}

void clear_show_data_mode(session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    session_cb->show_data_obj = nullptr;
    session_cb->show_data_mode = QRN_NMDA_NONE;
}

boolean show_nonconfig_data(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, FALSE);
    return session_cb->show_data_obj && session_cb->show_data_mode == QRN_NMDA_NONE ? TRUE : FALSE;
}

status_t do_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len) {
    (void)rpc;
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    bool tried = false;
    if (need_check_show_data(server_cb, session_cb)) {
        tried = true;
        res = check_show_data(server_cb, session_cb, line + len);
        if (res == NO_ERR) {
            return NO_ERR;
        }
        if (res == INFO_OPERATION_SKIPPED) {
            res = ERR_UNKNOWN_PARAMETER;
        }
    }
    if (tried && res != NO_ERR) {
        log_error("\nError: %s", status_text(res));
        return res;
    }
    log_error("\nError: no handler found for show command");
    return ERR_OPERATION_FAILED;
}
