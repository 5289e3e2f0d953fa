/*
 * Resolves configure-mode lines against the schema and keeps the session's place as path text. For
 * each line, quarn_config_line parses the stored path back into nodes, resolves the line's words
 * below the last of them, and stores the longer or shorter list as text again. No schema pointer
 * is kept in the record between lines; the text is the only state besides the mode flag. This
 * works only while quarn_split_words and quarn_quote stay exact inverses for key values.
 */
#include "qrn_config.h"

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_key.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qrn_module.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// The quoted word from text[pos] (the opening quote) up to its closing quote; pos ends after it.
status_t unquote(std::string_view text, size_t &pos, std::string &word) {
    // The first step skips the opening quote. For "a\"b" c the word becomes a"b and pos ends on
    // the blank before c.
    for (++pos; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch == '"') {
            ++pos;
            return NO_ERR;
        }
        // After a backslash, t and n stand for tab and newline and other characters for
        // themselves, which covers the escaped quote and backslash. A backslash that ends the text
        // has nothing to escape and is kept, but the word then fails as unclosed.
        if (ch == '\\' && pos + 1 < text.size()) {
            const char next = text[++pos];
            word += next == 't' ? '\t' : next == 'n' ? '\n' : next;
            continue;
        }
        word += ch;
    }
    return ERR_INVALID_VALUE;
}

bool interior(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_CONTAINER || obj->kind == OBJ_KIND_LIST;
}

// A configuration container or list of that name at the top of the session's schema.
obj_template_t *find_top(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name) {
    dlq_hdr_t *queues[] = {session_cb_modQ(session_cb), server_cb ? &server_cb->modQ : nullptr};
    for (dlq_hdr_t *modQ : queues) {
        // The first object of that name ends the search, whatever its kind. The kind and
        // configuration tests come later in find_node, which does not go back to the next queue.
        if (obj_template_t *obj = modQ ? qmx_find_any_object_que(modQ, name) : nullptr) {
            return obj;
        }
    }
    return qmx_find_any_object(name);
}

obj_template_t *find_node(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *parent,
                          const std::string &name) {
    const xmlChar *xname = reinterpret_cast<const xmlChar *>(name.c_str());
    obj_template_t *obj =
        parent ? obj_find_child(parent, nullptr, xname) : find_top(server_cb, session_cb, xname);
    // The database test is needed only at the top: below it, the parent has already passed this
    // function.
    if (!obj || !interior(obj) || !obj_get_config_flag_deep(obj) || (!parent && !obj_is_data_db(obj))) {
        return nullptr;
    }
    return obj;
}

// A key value its type takes.
status_t check_key(obj_template_t *keyobj, const std::string &value) {
    status_t res = NO_ERR;
    // The value is built only for its status and freed at once; the path keeps the key as the text
    // that was typed.
    val_value_t *val = val_make_simval(obj_get_typdef(keyobj), 0, obj_get_name(keyobj),
                                       reinterpret_cast<const xmlChar *>(value.c_str()), &res);
    val_free_value(val);
    return res;
}

// Takes one word per key by position, without looking at what it says. For a list with two keys
// and the words "list x y z", pos goes from 1 to 3 and z is left as the next node's name.
status_t take_keys(obj_template_t *list, const std::vector<std::string> &words, size_t &pos,
                   qrn_config_node_t &node) {
    for (obj_key_t *key = obj_first_key(list); key; key = obj_next_key(key)) {
        const char *keyname = reinterpret_cast<const char *>(obj_get_name(key->keyobj));
        if (pos >= words.size()) {
            log_error("\nError: Expecting value for key leaf '%s'\n", keyname);
            return ERR_EOF_REACHED;
        }
        if (const status_t res = check_key(key->keyobj, words[pos]); res != NO_ERR) {
            log_error("\nError: Invalid value for key leaf '%s'\n", keyname);
            return res;
        }
        node.keys.push_back(words[pos++]);
    }
    return NO_ERR;
}

// The nodes of the words below parent.
status_t parse_words(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *parent,
                     const std::vector<std::string> &words, std::vector<qrn_config_node_t> &nodes) {
    // The loop header has no step because the name and each key advance pos themselves. On failure
    // nodes keeps those resolved so far, so a caller must not use it then.
    for (size_t pos = 0; pos < words.size();) {
        qrn_config_node_t node;
        node.name = words[pos++];
        node.obj = find_node(server_cb, session_cb, parent, node.name);
        if (!node.obj) {
            log_error("\nError: No config object found matching '%s'\n", node.name.c_str());
            return ERR_UNKNOWN_OBJECT;
        }
        if (node.obj->kind == OBJ_KIND_LIST) {
            if (const status_t res = take_keys(node.obj, words, pos, node); res != NO_ERR) {
                return res;
            }
        }
        parent = node.obj;
        nodes.push_back(std::move(node));
    }
    return NO_ERR;
}

status_t set_path(session_cb_t *session_cb, const std::vector<qrn_config_node_t> &nodes) {
    // The top level is stored as a null path, the same as on entering the mode, and path_of turns
    // it back into empty text that parses to no nodes.
    if (nodes.empty()) {
        return session_cb_set_config_path(session_cb, nullptr);
    }
    const std::string text = quarn_config_text(nodes);
    return session_cb_set_config_path(session_cb, reinterpret_cast<const xmlChar *>(text.c_str()));
}

const char *path_of(const session_cb_t *session_cb) {
    return session_cb->config_path ? reinterpret_cast<const char *>(session_cb->config_path) : "";
}

}  // namespace

status_t quarn_split_words(std::string_view text, std::vector<std::string> &words) {
    for (size_t pos = 0; pos < text.size();) {
        if (is_blank(text[pos])) {
            ++pos;
            continue;
        }
        std::string word;
        // A quote opens a quoted word only at the start of a word; inside one it is an ordinary
        // character, so a"b stays as it is. A closing quote ends the word even without a blank
        // after it: "a"b gives a and b. An empty pair of quotes gives an empty word.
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

// Escapes exactly what unquote would otherwise read differently, plus tab and newline. The value
// a"b becomes "a\"b" with its outer quotes, and splitting that gives a"b again.
std::string quarn_quote(std::string_view text) {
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

status_t quarn_config_parse(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view text,
                            std::vector<qrn_config_node_t> &nodes) {
    std::vector<std::string> words;
    if (const status_t res = quarn_split_words(text, words); res != NO_ERR) {
        return res;
    }
    return parse_words(server_cb, session_cb, nullptr, words, nodes);
}

std::string quarn_config_text(const std::vector<qrn_config_node_t> &nodes) {
    std::string text;
    for (const qrn_config_node_t &node : nodes) {
        text += text.empty() ? "" : " ";
        // Names go in unquoted because a YANG identifier holds neither blanks nor quotes. A list
        // interface with key eth0 and a container ipv4 below it give: interface "eth0" ipv4.
        text += node.name;
        for (const std::string &key : node.keys) {
            text += ' ' + quarn_quote(key);
        }
    }
    return text;
}

status_t quarn_config_enter(session_cb_t *session_cb, std::string_view params) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    std::vector<std::string> words;
    if (quarn_split_words(params, words) != NO_ERR || words.size() != 1 ||
        (words[0] != "term" && words[0] != "--term" && words[0] != "-term")) {
        log_error("\nError: 'terminal' parameter invalid\n");
        return ERR_MISSING_PARAMETER;
    }
    if (session_cb->config_mode) {
        log_error("\nError: configure mode already active\n");
        return ERR_RESOURCE_IN_USE;
    }
    // The path is cleared before the flag is set, so a failure here leaves the session outside
    // configure mode.
    if (const status_t res = session_cb_set_config_path(session_cb, nullptr); res != NO_ERR) {
        return res;
    }
    session_cb->config_mode = TRUE;
    return NO_ERR;
}

status_t quarn_config_line(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view line) {
    QMX_RET_IF_MISSING(!session_cb, ERR_INT_NULL_PTR);
    std::vector<qrn_config_node_t> level;
    // The schema may have changed since the path was stored, so it is resolved afresh for each
    // line. This comes before the line is split, so even a blank line reports a path that fails.
    status_t res = quarn_config_parse(server_cb, session_cb, path_of(session_cb), level);
    if (res != NO_ERR) {
        log_error("\nError: configure-mode path '%s' no longer resolves\n", path_of(session_cb));
        return res;
    }
    std::vector<std::string> words;
    // A blank line ends here with success and changes nothing; an unclosed quote returns its
    // error.
    if ((res = quarn_split_words(line, words)) != NO_ERR || words.empty()) {
        return res;
    }
    // Only a line of this single word is the command; with more words, "exit" is looked up as a
    // node name.
    if (words.size() == 1 && words[0] == "exit") {
        if (level.empty()) {
            session_cb->config_mode = FALSE;
            return session_cb_set_config_path(session_cb, nullptr);
        }
        // One exit drops one node together with its keys, so a line that moved down two nodes
        // takes two exits to undo.
        level.pop_back();
        return set_path(session_cb, level);
    }
    obj_template_t *parent = level.empty() ? nullptr : level.back().obj;
    const xmlChar *first = reinterpret_cast<const xmlChar *>(words[0].c_str());
    obj_template_t *named =
        parent ? obj_find_child(parent, nullptr, first) : find_top(server_cb, session_cb, first);
    // Tested before parse_words, which would report a leaf as an unknown object. Only the first
    // word gets this message; a leaf named later in the line fails as unknown.
    if (named && obj_is_leafy(named) && obj_get_config_flag_deep(named)) {
        log_error(
            "\nError: setting '%s' is not supported here; only containers and list entries are entered\n",
            words[0].c_str());
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // The new nodes are gathered apart from level, and the path is written only once they have all
    // resolved, so a bad third word does not leave the session two levels down.
    std::vector<qrn_config_node_t> added;
    if ((res = parse_words(server_cb, session_cb, parent, words, added)) != NO_ERR) {
        return res;
    }
    level.insert(level.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return set_path(session_cb, level);
}
