#pragma once
// Aliases: a short name for the beginning of a command line. One engine-wide list sorted by
// name, kept with a name index so that the runner's look-up of every line stays cheap, managed
// by the commands alias, aliases and unset and by the GUI bridge (update_alias and the
// iterators), and stored between runs in the aliases file: one "name=value" line per alias,
// the value in the quotes it was defined with. The file may hold a password typed into an
// alias, so it is written readable by its owner only. Under the API lock, on the thread that
// runs the engine.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// How a value was quoted when it was defined; the same quotes come back when it is shown or
// saved.
inline constexpr uint8_t ALIAS_QUOTES_NONE = 0;
inline constexpr uint8_t ALIAS_QUOTES_SINGLE = 1;
inline constexpr uint8_t ALIAS_QUOTES_DOUBLE = 2;

struct alias_t {
    dlq_hdr_t qhdr;
    xmlChar *name;   // owned
    xmlChar *value;  // owned, without its quotes; null when none is set
    uint8_t quotes;  // ALIAS_QUOTES_*
};

// The alias queue, in ascending byte order of the names.
dlq_hdr_t *get_aliasQ(void);

// A new record named by the first namelen bytes of name, no value; null for a zero length or
// out of memory.
alias_t *new_alias(const xmlChar *name, uint32_t namelen);
// Frees the name, the value and the record; null-safe. The record must be off the queue.
void free_alias(alias_t *alias);
// Replaces the value: null clears it. A value that begins with a quote must end with the same
// quote and hold something between them (258 otherwise, the old value gone); it is stored
// without them. 3 out of memory.
status_t set_alias(alias_t *alias, const xmlChar *value);
// Puts the record in name order: 224 for a name the queue holds (the record is freed then),
// 3 out of memory (likewise).
status_t add_alias(alias_t *alias);
// The alias whose whole name equals the first namelen bytes of name, or null.
alias_t *find_alias(const xmlChar *name, uint32_t namelen);

// Defines, replaces or shows one alias from "name=value" or a bare "name". A byte that is not
// printable, a tab or a newline, or nothing or a blank after the "=": 258; a name that does
// not begin with a letter or "_" or is followed by anything but "=": 228. from_file: a bare
// name is skipped instead of shown; interactive: the outcome is told at info level.
status_t handle_alias_text(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *text,
                           boolean from_file, boolean interactive);
// Writes "name=value" in its quotes; a name that is no alias is reported. 0 either way.
status_t show_alias(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name, uint32_t namelen);
// Writes every alias in order.
void show_aliases(void);

// The line with its first word replaced by that alias's value, a new counted text (not
// expanded again); null with 2001 when the line is blank or its first word is no alias name
// or no alias, null with 3 out of memory.
xmlChar *expand_alias(const xmlChar *line, status_t *res);

// Reads the aliases file (path null: the "aliases-file" setting). A file that cannot be opened
// is 100 with report_open_error, else 0. Lines are read in pieces of at most 4095 bytes: a
// longer line is one bad line. Up to four bad lines are skipped; the fifth ends the reading.
// The file's time is recorded when it is the tracked default.
status_t load_aliases(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *path,
                      boolean report_open_error);
// Writes every alias to the file (path null: the setting) through a 0600 sibling renamed over
// it. 2002 and nothing written when the tracked default file was changed by another program
// since the engine last read or wrote it; a failed write or close is the error it gave.
status_t save_aliases(const xmlChar *path);
// Empties the queue (engine shut-down).
void free_aliases(void);

// The GUI bridge's set (set true) or delete of one alias. 258 for an empty name, 228 for one
// that is not an identifier, 225 to delete one that does not exist; a set value is checked as
// set_alias does. Success marks the aliases changed.
status_t update_alias(const xmlChar *name, const xmlChar *value, boolean set);

// The queue in order, for the GUI bridge and the show command.
alias_t *get_first_alias(void);
alias_t *get_next_alias(alias_t *alias);
const xmlChar *get_alias_name(const alias_t *alias);
const xmlChar *get_alias_value(const alias_t *alias);

// The command handlers, installed in the registry at start-up.
status_t do_alias(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
status_t do_aliases(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len);
status_t do_unset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len);
