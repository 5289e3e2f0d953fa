#pragma once
// Configure mode, least form: "config term" enters it, a line naming a configuration container,
// or a list followed by its keys, moves one level down per node it names, and "exit" moves one
// level up (at the top it leaves configure mode). Nothing is edited: the record's configure-mode
// flag and path are all that change. Under the API lock.
//
// The path a record keeps is its nodes in order, separated by single spaces; a list node is
// its name followed by its key values, each in double quotes with a tab, newline, double quote
// and backslash escaped. So a key that reads like a keyword ("config-commit") or holds blanks
// stays one value, and the same text run as a line enters the same entry again.

#include <string>
#include <string_view>
#include <vector>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// One node of a configure-mode path or line.
struct qrn_config_node_t {
    obj_template_t *obj = nullptr;  // a configuration container or list
    std::string name;
    std::vector<std::string> keys;  // a list's key values, in key order
};

// The words of a line: blank-separated, a word that starts with a double quote runs to the
// next unescaped one and loses its quotes and escapes. 258 for a quote left open.
status_t quarn_split_words(std::string_view text, std::vector<std::string> &words);
// The text in double quotes with the four escapes.
std::string quarn_quote(std::string_view text);
// The nodes the text names, from the top of the session's configuration schema (its modules,
// then its context's, then the library's). 293 for a word that names no configuration
// container or list at its level, 244 for a list without all its keys, a key's parse status
// for a value its type refuses.
status_t quarn_config_parse(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view text,
                            std::vector<qrn_config_node_t> &nodes);
// The path text of the nodes, keys quoted.
std::string quarn_config_text(const std::vector<qrn_config_node_t> &nodes);

// "config" with its parameter "term" outside configure mode: enters it at the top. 257 in
// configure mode already, 233 without "term".
status_t quarn_config_enter(session_cb_t *session_cb, std::string_view params);
// One line in configure mode: "exit" alone, or nodes to move down to. 273 for a leaf (edits are
// not made here), the parse failures above; on failure the record stays where it was.
status_t quarn_config_line(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view line);
