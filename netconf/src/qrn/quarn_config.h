#pragma once
// Configure mode: after "config term" each line is a path of configuration nodes, a list named
// with its keys, optionally ending in a leaf and its value; "no" in front deletes what the
// line names. Keywords (only as the whole line): exit, gotop, return, apply, config-commit;
// "do <command>" runs a command without leaving the mode. In program mode 2 with
// with-enable-mode set, "enable" comes first. The working tree and the edits are
// quarn_config_edit.h. Under the API lock.
//
// The path a record shows is its nodes in order, separated by single spaces; a list node is its
// name followed by its key values, each in double quotes with a tab, newline, double quote and
// backslash escaped. So a key that reads like a keyword ("config-commit") or holds blanks stays
// one value, and the same text run as a line enters the same entry again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// One node of a configure-mode path.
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
// The nodes the text names from the top, looked up as a configure-mode line looks them up.
// 293 for a word that names no configuration container or list at its level, 244 for a list
// without all its keys, a key's parse status for a value its type refuses.
status_t quarn_config_parse(server_cb_t *server_cb, session_cb_t *session_cb, std::string_view text,
                            std::vector<qrn_config_node_t> &nodes);
// The path text of the nodes, keys quoted.
std::string quarn_config_text(const std::vector<qrn_config_node_t> &nodes);

// The command handlers.
status_t do_config(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len);
status_t do_exit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                 uint32_t len);
status_t do_enable(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                   uint32_t len);

// One line in configure or enable mode. A failed line leaves nothing of itself behind.
status_t process_config_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line);
// Leaves configure mode; queued edits not sent are discarded with a warning.
void exit_config_mode(server_cb_t *server_cb, session_cb_t *session_cb);
// The same when the session closes, with its notice.
void force_exit_config_mode(server_cb_t *server_cb, session_cb_t *session_cb);
// The current level in the blank form (keys quoted), whatever the prompt shows; nullopt at
// the top.
std::optional<std::string> quarn_config_blank_path(const session_cb_t *session_cb);
// Rebuilds config_path from the current level.
status_t set_config_path(session_cb_t *session_cb);
// "do <command>": the command runs on the session while configure mode stays.
status_t run_do_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *command);

// The hooks the record layer calls (set_session_config_hooks).
void install_config_hooks(void);
