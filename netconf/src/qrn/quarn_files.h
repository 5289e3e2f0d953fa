#pragma once
// Saved-file tracking: for each kind of file the engine keeps (history, aliases, user
// variables, sessions, test suites, devices, users, schema servers, the enable password, event
// handlers) the modification time the default file had when the engine last read or wrote it,
// and whether the engine's copy changed since. Another program (a second engine, the desktop
// program's setup wizard) may rewrite these files; a save to a kind's default file that was
// modified after the engine last touched it is skipped with 2002 instead of overwriting the
// other program's work. Files named explicitly elsewhere are never tracked.
//
// Times are kept at the file system's full resolution (nanoseconds since the epoch), so a
// rewrite within the same second as the engine's read still counts as newer.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

enum quarn_file_kind_t : uint32_t {
    QUARN_FILE_HISTORY = 0,
    QUARN_FILE_ALIASES = 1,
    QUARN_FILE_USERVARS = 2,
    QUARN_FILE_SESSIONS = 3,
    QUARN_FILE_TESTS = 4,
    QUARN_FILE_RPC_STATS = 5,
    QUARN_FILE_DEVICES = 6,
    QUARN_FILE_USERS = 7,
    QUARN_FILE_SCHEMA_SERVERS = 8,
    QUARN_FILE_PASSWORD = 9,
    QUARN_FILE_EVENT_HANDLERS = 10,
};
inline constexpr uint32_t QUARN_FILE_KIND_MAX = QUARN_FILE_EVENT_HANDLERS;

// Where the tracked paths come from. The engine's configuration record installs this: bench
// tells whether the default server context is the desktop program's (its files then live in the
// program's settings folder), file_var answers the configured file variable of kinds 1-4, 6-8
// and 10 (null: the built-in default). Either member may be null.
struct quarn_files_config_t {
    boolean (*bench)(void);
    const char *(*file_var)(uint32_t kind);
};
// Installs the source (null: back to the built-in defaults of the desktop program's folder,
// where the engine runs until its configuration record exists). The record is not copied.
void set_quarn_files_config(const quarn_files_config_t *config);

// The built-in default path of a kind for the bench flag, unexpanded; null for kind 5 and
// numbers above 10. The configuration record takes its file variables' defaults from here.
const char *def_quarn_file_builtin(uint32_t kind, boolean bench);

// Forgets every stored time and clears the changed flags (the history's starts set); start-up
// calls it before any file is read.
void reset_def_quarn_files(void);

// The kind's default path as configured, not expanded. *res is 0, or 4 for kind 5 and numbers
// above 10 (null path, recorded as an internal error).
const char *get_def_quarn_file_path(uint32_t kind, status_t *res);
// The stored time in nanoseconds since the epoch; 0 when none is recorded.
int64_t get_def_quarn_file_mtime(uint32_t kind);
// Whether the engine's copy changed since it was last read or saved; always false for kind 8.
boolean is_def_quarn_file_changed(uint32_t kind);
// Sets the changed flag; 4 and nothing changed for kinds 8 and 9 and numbers above 10.
status_t set_def_quarn_file_changed(uint32_t kind, boolean value);
// Records the time of the file at path, which was just read or written, when path is the kind's
// expanded default path; any other path records nothing and returns 0. A missing file records 0.
// Every reader and every writer of a tracked file calls it, the user-variables and test-suite
// writers too: a write left unrecorded would make the engine's next save of its own file look
// like another program's change and be dropped.
status_t update_def_quarn_file_mtime(uint32_t kind, const xmlChar *path);
// True when the kind's default file is later than the stored time (none stored: false).
boolean check_def_file_mtime_changed(uint32_t kind);
// Whether the file at path may be written: 0 to go ahead, 2002 when path is the kind's default
// file and another program modified it since the engine last read or wrote it, or the status
// of a file-system failure. Going ahead clears the kind's changed flag.
status_t check_for_saving_def_quarn_file(uint32_t kind, const xmlChar *path);
