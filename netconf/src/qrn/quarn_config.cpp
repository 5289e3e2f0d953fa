/*
 * Turns configure-mode lines into a tree of values held by the session, and moves the session in
 * and out of enable and configure mode. process_config_line splits a line into words, runs
 * keywords itself and gives other lines to walk_nodes, which adds the named nodes and moves the
 * level; config_end_of_line then concludes the line, or roll_back restores the level after a
 * failure. config_root, config_cur and config_obj describe that level together and must stay in
 * step, since the prompt path is built from them. enter_config must come before exit_config_mode,
 * which puts back the variables it saved.
 */
#include "quarn_config.h"

#include <cctype>
#include <cstring>
#include <optional>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qrn_module.h"
#include "quarn_cmd.h"
#include "quarn_config_edit.h"
#include "quarn_disabled.h"
#include "quarn_dispatch.h"
#include "quarn_parse.h"
#include "quarn_passwd.h"
#include "quarn_show.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "val_print.h"
#include "val_set.h"
#include "val_util.h"
#include "xml_util.h"

namespace {

// Values of config_edit_mode. In line mode each new line first drops what the line before left
// behind; in manual mode "apply" drops a tree that remains when the session is at the top.
constexpr uint32_t MODE_LINE = 1;
constexpr uint32_t MODE_MANUAL = 3;
// The prompt_type for which set_config_path writes the slash form with key names instead of the
// blank form.
constexpr uint32_t PROMPT_FULL = 3;

using qmx_text::C;
using qmx_text::X;

// The configure-mode keyword: a password in force stays; otherwise the line is the
// enable-password command's, and the typed password goes to the new-password check, whose
// answer is only what it logs.
status_t process_enable_password(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    log_debug("\nprocess_enable_password\n");
    // A password in force is not replaced from here: the user is told how to reset it, and the
    // line counts as done.
    if (server_cb->enable_password_set) {
        log_info("\nThe privilage mode is active.");
        log_info_append("\nUse 'no enable-password' to reset the privilage mode.");
        return NO_ERR;
    }
    quarn_command_t *command = find_quarn_command(server_cb, to_xml("enable-password"));
    if (!command || !command->rpc) {
        log_error("\nError: cannot access YANG module '%s'\n", "ravav-evu");
        return ERR_OPERATION_FAILED;
    }
    const char *text = C(line);
    // len is the offset just behind the keyword, where the command's parameters begin. In "
    // enable-password x" the word starts at 2 and has 15 characters, so len is 17.
    const char *word = std::strstr(text, "enable-password");
    const auto len = static_cast<uint32_t>(word ? word - text + std::strlen("enable-password") : 0);
    const status_t res = do_enable_password(server_cb, session_cb, command->rpc, line, len);
    if (res == NO_ERR) {
        (void)check_new_enable_password(server_cb, server_cb->new_enable_password);
    }
    return res;
}

status_t process_no_enable_password(server_cb_t *server_cb) {
    log_debug("\nprocess_no_enable_password\n");
    // Runs whatever happens to the file; the status and the message depend on the file's removal
    // alone.
    free_local_passwd(server_cb);
    const status_t res = remove_passwd_file(server_cb, nullptr);
    if (res == NO_ERR) {
        log_info("\nEnable password removed");
    }
    return res;
}

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// The quoted word from text[pos] (the opening quote) up to its closing quote; pos ends after it.
status_t unquote(std::string_view text, size_t &pos, std::string &word) {
    // The increment at the start steps over the opening quote.
    for (++pos; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch == '"') {
            ++pos;
            return NO_ERR;
        }
        // A backslash makes the next character literal, except that t and n give a tab and a
        // newline. This undoes quarn_quote: a\"b between quotes is read as a"b. A backslash at the
        // very end has nothing to escape and is kept, and the word then fails for want of a
        // closing quote.
        if (ch == '\\' && pos + 1 < text.size()) {
            const char next = text[++pos];
            word += next == 't' ? '\t' : next == 'n' ? '\n' : next;
            continue;
        }
        word += ch;
    }
    // The text ended before a closing quote was met.
    return ERR_INVALID_VALUE;
}

// A node name a line may use as the configure-mode lookup finds it: configuration, and at the
// top a datastore's data object.
obj_template_t *lookup_node(session_cb_t *session_cb, obj_template_t *parent, const std::string &name) {
    const xmlChar *xname = X(name.c_str());
    obj_template_t *obj =
        parent ? find_child_obj(session_cb, parent, xname, nullptr) : find_top_obj(session_cb, xname);
    if (!obj && !parent) {
        // A module loaded into the library but not yet listed for the session.
        obj = qmx_find_any_object(xname);
    }
    // The configuration flag is tested at every level, the datastore only at the top, because a
    // parent passed in has come through this test or lies below a node that has.
    if (!obj || !obj_get_config_flag_deep(obj) || (!parent && !obj_is_data_db(obj))) {
        return nullptr;
    }
    return obj;
}

bool interior(const obj_template_t *obj) {
    return obj_is_container(obj) || obj_is_list(obj);
}

bool is_identifier(const std::string &word) {
    if (word.empty()) {
        return false;
    }
    // A word with a colon is taken for a prefixed name and not checked further; the node look-up
    // decides whether it means anything.
    if (word.find(':') != std::string::npos) {
        return true;
    }
    // The cast matters because the character tests are undefined for negative values, which a
    // plain char can hold for non-ASCII bytes. By the rules here "eth0" is an identifier and
    // "0eth" is not.
    const auto first = static_cast<unsigned char>(word[0]);
    if (!(std::isalpha(first) || first == '_')) {
        return false;
    }
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

uint32_t edit_mode(const session_cb_t *session_cb) {
    return session_cb->session_vars.config_edit_mode;
}

const char *session_label(const session_cb_t *session_cb) {
    const xmlChar *name = get_session_name(session_cb);
    return name ? C(name) : "default";
}

void enter_config(server_cb_t *server_cb, session_cb_t *session_cb) {
    quarn_session_vars_t &vars = session_cb->session_vars;
    session_cb->config_mode = TRUE;
    session_cb->config_pending = FALSE;
    // exit_config_mode puts these back, so this function must run once per entry. With autoconfig
    // off, the first run saves FALSE and may force TRUE; a second run would save that TRUE, and
    // leaving the mode would no longer turn it off.
    session_cb->saved_alt_names = vars.alt_names;
    session_cb->saved_match_names = vars.match_names;
    session_cb->saved_match_names_exec_mode = vars.match_names_exec_mode;
    init_completion_state(&server_cb->line_state.completion, server_cb, 1);
    session_cb->saved_autoconfig = vars.autoconfig;
    if (!vars.autoconfig) {
        if (vars.autoconfig_conf_mode) {
            log_debug("\nForcing $$autoconfig = true for config mode");
            vars.autoconfig = TRUE;
        }
        session_cb->autoconfig_started = FALSE;
    }
}

// The key value of a list entry's key leaf, made from the word.
status_t add_keys(obj_template_t *list, val_value_t *entry, const std::vector<std::string> &words,
                  size_t &pos) {
    // Takes one word per key, in the list's key order: for a list with two keys the words "a b"
    // fill the first and then the second. pos ends behind the last key used. On failure the entry
    // stays with the caller, which frees it.
    for (obj_key_t *key = obj_first_key(list); key; key = obj_next_key(key)) {
        const xmlChar *keyname = obj_get_name(key->keyobj);
        if (pos >= words.size()) {
            log_error("\nError: Expecting value for key leaf '%s'\n", C(keyname));
            return ERR_EOF_REACHED;
        }
        status_t res = NO_ERR;
        val_value_t *keyval = val_make_simval_obj(key->keyobj, X(words[pos].c_str()), &res);
        // Both are tested because a value can come back together with an error status.
        if (!keyval || res != NO_ERR) {
            val_free_value(keyval);
            log_error("\nError: Invalid value for key leaf '%s'\n", C(keyname));
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        ++pos;
        // The entry owns the key value from here, so freeing the entry frees its keys too.
        val_add_child(keyval, entry);
    }
    // Runs last because the index is built from the key children, which must all be in place.
    return val_gen_index_chain(list, entry);
}

bool names_sibling(session_cb_t *session_cb, obj_template_t *obj, const std::string &word) {
    // Tells whether a word behind a leaf-list value starts another node instead of being one more
    // value. The word is looked up beside obj, or at the top when obj has no parent but the root.
    obj_template_t *parent = obj_get_real_parent(obj);
    obj_template_t *other = parent && !obj_is_root(parent) ? lookup_node(session_cb, parent, word)
                                                           : lookup_node(session_cb, nullptr, word);
    // Only a different leaf or leaf-list counts. The name of a container or list beside obj is
    // therefore still read as a value.
    return other && other != obj && obj_is_leafy(other);
}

// The value of the leaf or leaf-list config_obj from words[pos]; *taken false when none was
// read (an empty leaf, or a "no" line without value).
status_t leaf_value(session_cb_t *session_cb, const std::vector<std::string> &words, size_t &pos, bool &set) {
    obj_template_t *obj = session_cb->config_obj;
    const xmlChar *name = obj_get_name(obj);
    const bool no = session_cb->config_no;
    set = false;
    // A leaf of type empty has no value text: naming it sets it, and no word is used up.
    if (obj_get_basetype(obj) == QMX_BT_EMPTY && !no) {
        status_t res = NO_ERR;
        val_value_t *val = val_make_simval_obj(obj, X(""), &res);
        if (!val) {
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        set = true;
        return config_add_node(session_cb, val);
    }
    if (pos >= words.size()) {
        // Nothing to read, because walk_nodes has already added the node that the "no" line
        // deletes.
        if (no) {
            return NO_ERR;
        }
        log_error("\nError: Expecting value string for node '%s'\n", C(name));
        return ERR_EOF_REACHED;
    }
    // The value that may pick a leaf-list entry was used up in walk_nodes, so a word still here is
    // one too many, as in "no mtu 1500".
    if (no) {
        log_error("\nError: Not expecting value string for '%s' in 'no' command\n", C(name));
        return ERR_EXTRA_NODE;
    }
    // A key gets its value together with the list entry's name. Setting it again from inside the
    // entry would change which entry it is.
    if (obj_is_key(obj)) {
        log_error("\nError: value already added for the key leaf '%s'\n", C(name));
        return ERR_EXTRA_NODE;
    }
    // The word is left for walk_nodes to read as a node name: pos does not move and set stays
    // false.
    if (session_cb->session_vars.leaflist_multi_line && names_sibling(session_cb, obj, words[pos])) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    val_value_t *val = val_make_simval_obj(obj, X(words[pos].c_str()), &res);
    if (!val || res != NO_ERR) {
        val_free_value(val);
        log_error("\nError: Invalid value for '%s' leaf%s\n", C(name), obj_is_leaf_list(obj) ? "-list" : "");
        const qmx_btype_t btyp = obj_get_basetype(obj);
        // For string and binary types the range that failed is that of the length, so the status
        // is changed to say so.
        if (res == ERR_VALUE_NOT_IN_RANGE && (btyp == QMX_BT_STRING || btyp == QMX_BT_BINARY)) {
            res = ERR_WRONG_LENGTH;
        }
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    ++pos;
    set = true;
    return config_add_node(session_cb, val);
}

// The walk over the node names of a line from words[pos]; leaf_set tells whether a value was set.
status_t walk_nodes(session_cb_t *session_cb, const std::vector<std::string> &words, size_t pos,
                    bool &leaf_set) {
    // Each turn takes one node name with its keys or values. With a list "interface" that has one
    // key, "interface eth0 mtu 1500" takes two turns: the first uses "interface eth0" and opens
    // the entry, the second uses "mtu 1500" and goes back up to the entry.
    while (pos < words.size()) {
        const std::string &word = words[pos++];
        // The search starts below the current level, so a line is relative to where the session
        // stands; a null config_obj means the top.
        obj_template_t *obj = lookup_node(session_cb, session_cb->config_obj, word);
        if (!obj) {
            log_error("\nError: No config object found matching '%s'\n", word.c_str());
            return ERR_UNKNOWN_OBJECT;
        }
        session_cb->config_obj = obj;
        if (!obj_is_leafy(obj)) {
            val_value_t *val = val_new_value();
            if (!val) {
                log_error("\nError: malloc failed for new value\n");
                return ERR_INT_MALLOC_FAILED;
            }
            val_init_from_template(val, obj);
            if (obj_is_list(obj)) {
                if (const status_t res = add_keys(obj, val, words, pos); res != NO_ERR) {
                    // The entry is not in the session's tree yet, so roll_back could not reach it
                    // and it must be freed here.
                    val_free_value(val);
                    return res;
                }
            }
            // The value is handed over with this call: unlike the failure above, a failure here
            // does not free it.
            if (const status_t res = config_add_node(session_cb, val); res != NO_ERR) {
                return res;
            }
            continue;
        }
        if (session_cb->config_no) {
            // A key cannot go on its own because it identifies its entry; the entry as a whole has
            // to be deleted.
            if (obj_is_key(obj)) {
                log_error("\nError: cannot delete key leaf '%s'\n", C(obj_get_name(obj)));
                return ERR_OPERATION_NOT_SUPPORTED;
            }
            if (obj_is_leaf_list(obj) && pos < words.size()) {
                // A leaf-list value names the entry to delete.
                status_t res = NO_ERR;
                val_value_t *val = val_make_simval_obj(obj, X(words[pos].c_str()), &res);
                if (!val || res != NO_ERR) {
                    val_free_value(val);
                    log_error("\nError: Invalid value for '%s' leaf-list\n", C(obj_get_name(obj)));
                    return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
                }
                ++pos;
                if (const status_t added = config_add_node(session_cb, val); added != NO_ERR) {
                    return added;
                }
            } else {
                // A node built from the template alone, without a value, names what to delete: the
                // leaf, or a leaf-list for which no value was given.
                val_value_t *val = val_new_value();
                if (!val) {
                    log_error("\nError: malloc failed for new value\n");
                    return ERR_INT_MALLOC_FAILED;
                }
                val_init_from_template(val, obj);
                if (const status_t res = config_add_node(session_cb, val); res != NO_ERR) {
                    return res;
                }
            }
        }
        bool set = false;
        // On a "no" line the call is made only when words are left over, and leaf_value then
        // refuses them. Without leftovers the node added above is all that is needed.
        if (!session_cb->config_no || pos < words.size()) {
            if (const status_t res = leaf_value(session_cb, words, pos, set); res != NO_ERR) {
                return res;
            }
        }
        leaf_set = leaf_set || set;
        if (pos >= words.size()) {
            // A leaf is not a level to stay in. The schema node and the value node both step up to
            // the leaf's parent, so the next line starts beside it; at the top config_obj becomes
            // null.
            if (!session_cb->config_no) {
                obj_template_t *parent = obj_get_real_parent(obj);
                session_cb->config_obj = parent && !obj_is_root(parent) ? parent : nullptr;
                if (session_cb->config_cur) {
                    session_cb->config_cur = session_cb->config_cur->parent;
                }
            }
            return NO_ERR;
        }
        // A leaf-list may take several values on one line: "server a b c" has read "a" above and
        // reads "b" and "c" here.
        if (obj_is_leaf_list(obj) && !session_cb->config_no) {
            while (pos < words.size()) {
                // The test has to be repeated here: for such a word leaf_value succeeds without
                // moving pos, and this loop would never end.
                if (session_cb->session_vars.leaflist_multi_line &&
                    names_sibling(session_cb, obj, words[pos])) {
                    break;
                }
                if (const status_t res = leaf_value(session_cb, words, pos, set); res != NO_ERR) {
                    return res;
                }
            }
        }
        // More words follow the value, so the walk steps up and reads the next one as a sibling's
        // name, as in "mtu 1500 enabled true". This needs a parent in the value tree; behind a
        // leaf at the top the rest of the line is refused below.
        if (pos < words.size() && session_cb->config_cur && session_cb->config_cur->parent) {
            obj_template_t *parent = obj_get_real_parent(obj);
            session_cb->config_obj = parent && !obj_is_root(parent) ? parent : nullptr;
            session_cb->config_cur = session_cb->config_cur->parent;
            continue;
        }
        if (pos < words.size()) {
            log_error("\nError: unexpected input at end of line\n");
            return ERR_EXTRA_NODE;
        }
        return NO_ERR;
    }
    // The words ran out on a container or list entry, so the level stays inside it, while a leaf
    // at the end of the line leads back up.
    return NO_ERR;
}

// Takes back what a failed line built.
void roll_back(session_cb_t *session_cb, obj_template_t *start_obj, val_value_t *start_cur,
               val_value_t *start_root) {
    session_cb->config_obj = start_obj;
    // With a tree at the start of the line, only the branch added since is cut off, and
    // config_first_new is its top. Without one, the whole tree came from this line and all of it
    // goes.
    if (start_root) {
        if (val_value_t *first = session_cb->config_first_new; first && first != start_root) {
            // Unlinked before it is freed, or the parent that is kept would still hold the freed
            // child.
            if (first->parent) {
                val_remove_child(first);
            }
            val_free_value(first);
        }
        session_cb->config_root = start_root;
        session_cb->config_cur = start_cur;
    } else {
        config_free_tree(session_cb);
    }
    session_cb->config_first_new = nullptr;
    session_cb->config_last_set = nullptr;
    session_cb->config_no = FALSE;
    // The path is derived from the level, so it is rebuilt after the level has been put back. A
    // failure is only logged, and the caller returns the error of the line itself.
    if (const status_t res = set_config_path(session_cb); res != NO_ERR) {
        log_error("\nError: set config mode prompt failed (%s)", status_text(res));
    }
}

status_t process_config_commit(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Needs both the commit mode and a candidate datastore as target. Otherwise the user gets a
    // warning and the line still answers success.
    if (!session_cb->session_vars.config_commit_mode || !session_cb->candidate_is_target) {
        log_warn("\nWarning: the config-commit command is not available\n");
        return NO_ERR;
    }
    log_info("\nThe edits in the candidate datastore will be committed to the running datastore.\n");
    xmlChar line[] = "commit";
    return run_session_command(server_cb, session_cb, line, FALSE, TRUE);
}

status_t apply_keyword(server_cb_t *server_cb, session_cb_t *session_cb) {
    status_t res = NO_ERR;
    // An open level whose changes are not queued yet is queued first, so that "apply" has
    // something to send. Line mode is left out of this step.
    if (session_cb->config_path && dlq_isEmpty(&session_cb->config_editQ) &&
        edit_mode(session_cb) != MODE_LINE) {
        res = config_queue_edit(session_cb);
    }
    (void)config_trim_tree(server_cb, session_cb, FALSE);
    // At the top config_path is null, so a tree still here belongs to no open level.
    if (edit_mode(session_cb) == MODE_MANUAL && session_cb->config_root && !session_cb->config_path) {
        config_free_tree(session_cb);
        session_cb->config_obj = nullptr;
    }
    // When queuing failed, that status is returned and nothing is applied.
    return res != NO_ERR ? res : config_apply_edits(server_cb, session_cb);
}

status_t gotop_keyword(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Set only for the duration of this function, so that code called from here can tell "gotop"
    // from a plain "exit"; it must be cleared again before returning.
    session_cb->config_gotop = TRUE;
    status_t res = NO_ERR;
    if (edit_mode(session_cb) == 2 && session_cb->config_obj) {
        res = config_exit_level(server_cb, session_cb);
    }
    if (!session_cb->config_obj) {
        log_debug("\nAlready at the top.");
    }
    // The level is dropped even when config_exit_level failed. Its status is returned at the end,
    // ahead of that of the path.
    session_cb->config_obj = nullptr;
    config_free_tree(session_cb);
    session_cb->config_gotop = FALSE;
    const status_t path = set_config_path(session_cb);
    return res != NO_ERR ? res : path;
}

// The enable-mode line: "config" enters configure mode, nothing else is known.
status_t enable_mode_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line,
                          const std::string &first) {
    // The plain word is accepted directly. Other spellings go through the command look-up on a
    // writable copy of the line, and count if they resolve to the rpc "config".
    bool enter = first == "config";
    if (!enter) {
        std::string copy(C(line));
        uint32_t kind = 4;
        uint32_t len = 0;
        status_t res = NO_ERR;
        obj_template_t *rpc = resolve_command_name(server_cb, session_cb, &kind,
                                                   reinterpret_cast<xmlChar *>(copy.data()), &len, &res);
        enter = rpc && xml_strcmp(obj_get_name(rpc), X("config")) == 0;
    }
    if (!enter) {
        return ERR_UNKNOWN_OBJECT;
    }
    enter_config(server_cb, session_cb);
    // The session is in one of the two modes at a time. config_from_enable remembers the way in,
    // so that exit_config_mode can return to enable mode.
    session_cb->enable_mode = FALSE;
    session_cb->config_from_enable = TRUE;
    return NO_ERR;
}

}  // namespace

status_t quarn_split_words(std::string_view text, std::vector<std::string> &words) {
    // Blanks separate words and a quoted word may contain them: a "b c" d gives the three words a,
    // b c and d. A quote opens a quoted word only at the start of a word; inside an unquoted one
    // it is an ordinary character. On failure words keeps those read so far.
    for (size_t pos = 0; pos < text.size();) {
        if (is_blank(text[pos])) {
            ++pos;
            continue;
        }
        std::string word;
        if (text[pos] == '"') {
            if (const status_t res = unquote(text, pos, word); res != NO_ERR) {
                return res;
            }
        } else {
            while (pos < text.size() && !is_blank(text[pos])) {
                word += text[pos++];
            }
        }
        words.push_back(std::move(word));
    }
    return NO_ERR;
}

std::string quarn_quote(std::string_view text) {
    // Escapes exactly what unquote treats specially, so splitting the result gives back the same
    // single word. A carriage return needs no escape because it is kept as it is between quotes.
    std::string quoted = "\"";
    for (const char ch : text) {
        switch (ch) {
            case '\t':
                quoted += "\\t";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            default:
                quoted += ch;
        }
    }
    return quoted + '"';
}

status_t quarn_config_parse(server_cb_t *, session_cb_t *session_cb, std::string_view text,
                            std::vector<qrn_config_node_t> &nodes) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    std::vector<std::string> words;
    if (const status_t res = quarn_split_words(text, words); res != NO_ERR) {
        return res;
    }
    // Starts at the top whatever level the session is at; each node is then looked up below the
    // one before it.
    obj_template_t *parent = nullptr;
    for (size_t pos = 0; pos < words.size();) {
        qrn_config_node_t node;
        node.name = words[pos++];
        node.obj = lookup_node(session_cb, parent, node.name);
        // Only containers and lists form a path, so a leaf's name is refused in the same way as an
        // unknown one.
        if (!node.obj || !interior(node.obj)) {
            log_error("\nError: No config object found matching '%s'\n", node.name.c_str());
            return ERR_UNKNOWN_OBJECT;
        }
        if (obj_is_list(node.obj)) {
            for (obj_key_t *key = obj_first_key(node.obj); key; key = obj_next_key(key)) {
                const xmlChar *keyname = obj_get_name(key->keyobj);
                if (pos >= words.size()) {
                    log_error("\nError: Expecting value for key leaf '%s'\n", C(keyname));
                    return ERR_EOF_REACHED;
                }
                status_t res = NO_ERR;
                // The value is made only to check the word against the key's type and is freed at
                // once; the node keeps the word as text.
                val_value_t *check = val_make_simval_obj(key->keyobj, X(words[pos].c_str()), &res);
                val_free_value(check);
                if (res != NO_ERR) {
                    log_error("\nError: Invalid value for key leaf '%s'\n", C(keyname));
                    return res;
                }
                node.keys.push_back(words[pos++]);
            }
        }
        parent = node.obj;
        // Nodes are appended as they pass, so after a failure the vector still holds those before
        // the bad one. Callers must go by the status.
        nodes.push_back(std::move(node));
    }
    return NO_ERR;
}

std::string quarn_config_text(const std::vector<qrn_config_node_t> &nodes) {
    std::string text;
    // Names are written bare and keys quoted, so quarn_config_parse can read the text back even
    // when a key contains blanks: the key "eth 0" of "interface" gives interface "eth 0".
    for (const qrn_config_node_t &node : nodes) {
        text += text.empty() ? "" : " ";
        text += node.name;
        for (const std::string &key : node.keys) {
            text += ' ' + quarn_quote(key);
        }
    }
    return text;
}

namespace {

// The level's path: the blank form, or with full the slash form; nullopt at the top.
std::optional<std::string> level_path(const session_cb_t *session_cb, bool full) {
    // Collected from the current node up to the root and then read backwards, which puts the top
    // node first.
    std::vector<const val_value_t *> chain;
    for (const val_value_t *node = session_cb->config_cur; node; node = node->parent) {
        chain.push_back(node);
    }
    std::string text;
    if (!chain.empty()) {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const val_value_t *node = *it;
            // For an entry eth0 of a list "interface" with the key "name", the full form is
            // /interface[name="eth0"] and the blank form is interface "eth0". The blank form has
            // no key names, so its keys must stay in the list's key order.
            if (full) {
                text += '/';
                text += C(node->name);
            } else {
                text += text.empty() ? "" : " ";
                text += C(node->name);
            }
            if (node->obj && obj_is_list(node->obj)) {
                for (obj_key_t *key = obj_first_key(node->obj); key; key = obj_next_key(key)) {
                    const val_value_t *keyval = val_find_child_obj(node, key->keyobj);
                    xmlChar *keytext = keyval ? val_make_sprintf_string(keyval) : nullptr;
                    // A key missing from the entry is written as an empty quoted value, which
                    // keeps the keys after it in their places.
                    const std::string value = keytext ? C(keytext) : "";
                    qmx_mem_free(keytext);
                    if (full) {
                        text +=
                            "[" + std::string(C(obj_get_name(key->keyobj))) + "=" + quarn_quote(value) + "]";
                    } else {
                        text += ' ' + quarn_quote(value);
                    }
                }
            }
        }
    } else if (obj_template_t *obj = session_cb->config_obj) {
        // Without a value node only the schema is known, so the path consists of names and carries
        // no keys.
        std::vector<obj_template_t *> objs;
        for (obj_template_t *o = obj; o && !obj_is_root(o); o = obj_get_real_parent(o)) {
            objs.push_back(o);
        }
        for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
            text += full ? "/" : (text.empty() ? "" : " ");
            text += C(obj_get_name(*it));
        }
    } else {
        // No value and no schema node is how the top is told apart from a level.
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<std::string> quarn_config_blank_path(const session_cb_t *session_cb) {
    // Gives the blank form whatever the prompt type is, since that is the form quarn_config_parse
    // reads.
    return session_cb ? level_path(session_cb, false) : std::nullopt;
}

status_t set_config_path(session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    const std::optional<std::string> text =
        level_path(session_cb, session_cb->session_vars.prompt_type == PROMPT_FULL);
    // At the top the path is set to null. process_config_line and apply_keyword use a null
    // config_path as the sign of being there.
    return session_cb_set_config_path(session_cb, text ? X(text->c_str()) : nullptr);
}

void exit_config_mode(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    (void)server_cb;
    // The saved variables are valid only after enter_config. Outside configure mode they would
    // overwrite the current settings with old ones, while the clean-up below runs in either case.
    if (session_cb->config_mode) {
        quarn_session_vars_t &vars = session_cb->session_vars;
        vars.alt_names = session_cb->saved_alt_names;
        vars.match_names = session_cb->saved_match_names;
        vars.match_names_exec_mode = session_cb->saved_match_names_exec_mode;
        vars.autoconfig = session_cb->saved_autoconfig;
    }
    session_cb->config_pending = FALSE;
    session_cb->config_no = FALSE;
    (void)session_cb_set_config_path(session_cb, nullptr);
    session_cb->config_obj = nullptr;
    config_free_tree(session_cb);
    val_free_value(session_cb->config_deleted);
    session_cb->config_deleted = nullptr;
    // Edits not yet applied are lost on leaving, so they are counted and shown first;
    // free_config_edits below empties the queue.
    if (const uint32_t count = dlq_count(&session_cb->config_editQ); count > 0) {
        log_warn("\nWarning: Exiting config mode with edits pending.");
        log_warn_append("\nDiscarding %u edits for session '%s'\n", count, session_label(session_cb));
        show_config_edits(server_cb, session_cb);
    }
    session_cb->config_mode = FALSE;
    free_config_edits(session_cb);
    if (use_enable_mode()) {
        // Returns to enable mode only when configure mode was entered from there. The mark is then
        // cleared so that it does not carry over to the next entry.
        session_cb->enable_mode = session_cb->config_from_enable;
        session_cb->config_from_enable = FALSE;
    }
}

void force_exit_config_mode(server_cb_t *server_cb, session_cb_t *session_cb) {
    QMX_VOID_IF_MISSING(!session_cb);
    log_info("\nForced exit from configure mode for session '%s'\n", session_label(session_cb));
    exit_config_mode(server_cb, session_cb);
}

status_t do_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    // In the shell with enable mode in use, configure mode is reached only through "enable".
    if (get_program_mode() == 2 && use_enable_mode() && !session_cb->enable_mode) {
        log_error("\nError: must use the 'enable' command to access config mode");
        return ERR_OPERATION_FAILED;
    }
    // The one parameter is mandatory: a line without it is refused here rather than prompted for.
    const xmlChar *params = line + len;
    while (*params == ' ' || *params == '\t') {
        ++params;
    }
    status_t res = NO_ERR;
    val_value_t *valset = rpc && *params ? get_valset(server_cb, session_cb, rpc, params, &res) : nullptr;
    // Only the presence of "term" matters, so the parsed set can be freed at once.
    const bool term = res == NO_ERR && valset && val_find_child(valset, nullptr, X("term"));
    val_free_value(valset);
    if (!term) {
        log_error("\nError: 'terminal' parameter invalid\n");
        return ERR_MISSING_PARAMETER;
    }
    // Entering twice would overwrite the settings saved by the first entry.
    if (session_cb->config_mode) {
        log_error("\nError: configure mode already active\n");
        return ERR_RESOURCE_IN_USE;
    }
    if (!is_a_disabled_command(server_cb, nullptr, X("enable-password"))) {
        // The password check comes before enter_config, so a failed one leaves the session's modes
        // and variables as they were.
        if (res = check_local_passwd_file(server_cb); res != NO_ERR) {
            return res;
        }
    }
    enter_config(server_cb, session_cb);
    return set_config_path(session_cb);
}

status_t do_exit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *, const xmlChar *,
                 uint32_t) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    // Each call leaves one mode. A session that came to configure mode through enable mode is back
    // in enable mode after the first "exit" and leaves that with a second one.
    if (session_cb->config_mode) {
        exit_config_mode(server_cb, session_cb);
        return NO_ERR;
    }
    if (session_cb->enable_mode) {
        session_cb->enable_mode = FALSE;
        return NO_ERR;
    }
    log_error("\nError: configure mode is not active\n");
    return ERR_OPERATION_FAILED;
}

status_t do_enable(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    if (get_program_mode() == 1 || get_program_mode() == 4) {
        return INFO_OPERATION_SKIPPED;
    }
    if (!use_enable_mode()) {
        log_warn("\nWarning: with-enable-mode is not true. enable is not supported.");
        return NO_ERR;
    }
    // The two parameters of a choice, password and the flag no-password; nothing is asked for
    // when neither is given.
    const xmlChar *params = line + len;
    while (*params == ' ' || *params == '\t') {
        ++params;
    }
    status_t res = NO_ERR;
    bool password = false;
    bool nopassword = false;
    std::string typed;
    if (*params) {
        val_value_t *valset = rpc ? get_valset(server_cb, session_cb, rpc, params, &res) : nullptr;
        if (res != NO_ERR || !valset) {
            val_free_value(valset);
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        if (const val_value_t *given = val_find_child(valset, nullptr, X("password"))) {
            // Kept apart from the text, so that a password given without usable text still goes to
            // the new-password check and is not mistaken for a plain "enable".
            password = true;
            typed = given->res == NO_ERR && given->v.str ? C(given->v.str) : "";
        }
        nopassword = val_find_child(valset, nullptr, X("no-password")) != nullptr;
        val_free_value(valset);
    }
    if (!password && !nopassword) {
        session_cb->enable_mode = TRUE;
        session_cb->config_from_enable = FALSE;
        // The plain "enable": without a password in force the mode is simply on, and with one a
        // failed check takes it back.
        if (server_cb->enable_password_set && (res = check_local_passwd_file(server_cb)) != NO_ERR) {
            session_cb->enable_mode = FALSE;
        }
    } else if (password) {
        // An existing password cannot be overwritten here; it has to be removed with "no-password"
        // first, which asks for the check below.
        if (server_cb->enable_password_set) {
            log_warn("\nWarning: The password has been set.");
            log_warn_append("\nUse 'enable no-password' to reset.");
            res = ERR_OPERATION_FAILED;
        } else {
            res = check_new_enable_password(server_cb, to_xml(typed.c_str()));
        }
    } else if (server_cb->enable_password_set) {
        // Removal needs a passed check, and a failed one leaves the password in place. With no
        // password in force this branch is not taken and the command answers success.
        res = check_local_passwd_file(server_cb);
        if (res == NO_ERR) {
            free_local_passwd(server_cb);
            res = remove_passwd_file(server_cb, nullptr);
            if (res == NO_ERR) {
                log_info("\nEnable password removed");
            }
        }
    }
    return res;
}

status_t run_do_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *command) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !command, ERR_INT_NULL_PTR);
    session_cb_t *previous = get_current_session(server_cb);
    // The command runs with its own session as the current one, and the previous session is put
    // back below. If there was none, this session stays current.
    if (previous != session_cb) {
        set_current_session(server_cb, session_cb);
    }
    // The command functions get a writable line, so they work on a copy and the caller's text
    // stays unchanged.
    std::string copy(C(command));
    auto *text = reinterpret_cast<xmlChar *>(copy.data());
    status_t res = ERR_OPERATION_FAILED;
    // An unconnected session goes through the general dispatcher and a connected idle one through
    // the session commands. In another state, such as a session waiting for a reply, nothing runs
    // and the failure set above is returned.
    switch (session_cb_get_state(session_cb)) {
        case MGR_IO_ST_IDLE:
            res = dispatch_command_line(server_cb, session_cb, text, TRUE, FALSE);
            break;
        case MGR_IO_ST_CONN_IDLE:
            res = run_session_command(server_cb, session_cb, text, TRUE, FALSE);
            break;
        default:
            break;
    }
    if (previous && previous != session_cb) {
        set_current_session(server_cb, previous);
    }
    return res;
}

status_t process_config_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    std::vector<std::string> words;
    if (const status_t res = quarn_split_words(C(line), words); res != NO_ERR) {
        return res;
    }
    if (words.empty()) {
        return NO_ERR;
    }
    const bool alone = words.size() == 1;
    // In enable mode a line can only be "exit" or the way into configure mode; node names and the
    // keywords below are not looked at.
    if (session_cb->enable_mode && !session_cb->config_mode) {
        if (alone && words[0] == "exit") {
            session_cb->enable_mode = FALSE;
            return NO_ERR;
        }
        return enable_mode_line(server_cb, session_cb, line, words[0]);
    }
    // Line mode starts each line without leftovers: at the top the old tree goes, otherwise the
    // queued edits do.
    if (edit_mode(session_cb) == MODE_LINE) {
        if (session_cb->config_root && !session_cb->config_path) {
            config_free_tree(session_cb);
            session_cb->config_obj = nullptr;
        } else {
            free_config_edits(session_cb);
        }
    }
    // Taken after the clean-up above, so roll_back never restores a pointer to a tree that was
    // just freed.
    obj_template_t *start_obj = session_cb->config_obj;
    val_value_t *start_cur = session_cb->config_cur;
    val_value_t *start_root = session_cb->config_root;
    // These marks describe a single line and must not carry over from the one before.
    session_cb->config_no = FALSE;
    session_cb->config_first_new = nullptr;
    session_cb->config_replace = FALSE;
    session_cb->config_replace_top = FALSE;
    session_cb->config_line_start = start_cur;
    const std::string &first = words[0];
    status_t res = NO_ERR;
    if (alone && first == "exit") {
        res = config_exit_level(server_cb, session_cb);
        // Leaving the top level ends configure mode, and then there is no path to set and the
        // status is returned as it is.
        if (res == NO_ERR || !session_cb->config_mode) {
            return session_cb->config_mode ? set_config_path(session_cb) : res;
        }
        // The exit failed after the level had already moved. The new level is kept, and config_obj
        // is brought back in step with config_cur.
        if (start_cur && session_cb->config_cur && session_cb->config_cur != start_cur) {
            session_cb->config_obj = session_cb->config_cur->obj;
            (void)set_config_path(session_cb);
            return res;
        }
        roll_back(session_cb, start_obj, start_cur, start_root);
        return res;
    }
    if (first == "do" && !alone) {
        if (!is_identifier(words[1])) {
            log_error("\nError: expected a command name\n");
            return ERR_WRONG_TOKEN_TYPE;
        }
        const char *text = C(line);
        while (*text && is_blank(*text)) {
            ++text;
        }
        // The raw line is passed on, not the split words, so quotes reach the command untouched.
        // The 2 skips "do": from "  do show x" the command gets " show x".
        res = run_do_command(server_cb, session_cb, X(text + 2));
        init_completion_state(&server_cb->line_state.completion, server_cb, 1);
        return res;
    }
    // Tested before the node look-up, so the keyword wins over a configuration node of the same
    // name.
    if (first == "enable-password" || (first == "no" && words.size() > 1 && words[1] == "enable-password")) {
        init_completion_state(&server_cb->line_state.completion, server_cb, 1);
        return first == "no" ? process_no_enable_password(server_cb)
                             : process_enable_password(server_cb, session_cb, line);
    }
    size_t pos = 0;
    // A lone "no" is not a negation and is looked up as a node name. With more words, the walk
    // starts at the second one.
    if (first == "no" && !alone) {
        session_cb->config_no = TRUE;
        pos = 1;
    } else if (!is_identifier(first)) {
        log_error("\nError: expecting a node identifier\n");
        return ERR_WRONG_TOKEN_TYPE;
    } else if (alone &&
               (first == "apply" || first == "gotop" || first == "config-commit" || first == "return")) {
        if (first == "apply") {
            return apply_keyword(server_cb, session_cb);
        }
        if (first == "gotop") {
            return gotop_keyword(server_cb, session_cb);
        }
        if (first == "return") {
            exit_config_mode(server_cb, session_cb);
            return NO_ERR;
        }
        res = process_config_commit(server_cb, session_cb);
        init_completion_state(&server_cb->line_state.completion, server_cb, 1);
        return res;
    }
    bool leaf_set = false;
    res = walk_nodes(session_cb, words, pos, leaf_set);
    if (res == NO_ERR) {
        // Runs only after the whole line was accepted, and gets the level at which the line began.
        res = config_end_of_line(server_cb, session_cb, start_obj, leaf_set ? TRUE : FALSE);
    }
    if (res != NO_ERR) {
        if (session_cb->command_mode == CMD_MODE_CONFIG_EDIT) {
            // The request went out: its reply decides about the edits, the tree is kept.
            return res;
        }
        roll_back(session_cb, start_obj, start_cur, start_root);
    }
    return res;
}

void install_config_hooks(void) {
    // Static because a pointer to it is handed over; the table must outlive this call for the
    // session code to use it later.
    static constexpr session_config_hooks_t hooks = {free_config_edits, force_exit_config_mode,
                                                     config_edit_reply, config_save_reply};
    set_session_config_hooks(&hooks);
}
