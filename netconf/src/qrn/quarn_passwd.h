#pragma once
// The enable password that guards configure mode (and the shell's enable mode in front of it):
// its state in the server context, its one-line file, the checks configure mode runs and the
// enable-password command. The file holds the verifier alone, without a line end, readable and
// writable by its owner only; it is a tracked file (kind 9), so a copy another program rewrote
// since the engine last touched it is left alone (2002).
//
// While a password is in force and its file exists, entering configure or enable mode asks for
// it ("Enter password: ") and ends there with 273: there is no input line to read the answer
// from. A new password is asked for a second time ("Re-enter password: ") and ends there too.

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;

// The file's default place, which the enable-password-file setting also names.
inline constexpr const char *QUARN_PASSWD_FILE = "$HOME/.dararez/.ravav-evu.pswd";

// Passwords are at least this many bytes of text.
inline constexpr uint32_t QUARN_PASSWD_MIN_LEN = 8;

// Reads the file (null path: the enable-password-file setting): its first line, at most 4095
// bytes without its line end, becomes the verifier in force. A path that cannot be expanded, a
// file that cannot be opened, or one whose time cannot be recorded leaves no password in force
// and is not an error: 0, or 3 when the line buffer cannot be had.
status_t load_passwd(server_cb_t *server_cb, const xmlChar *path);

// Writes the verifier to the file (null path: the setting) through a 0600 sibling renamed over
// it, so a failed write leaves the old file whole; records the file's time and clears the
// unsaved flag. 2002 and nothing written when another program rewrote the default file; a
// failed expansion, write or close is logged and returned.
status_t save_passwd(server_cb_t *server_cb, const xmlChar *path);

// Shut-down: an unsaved password in force is written to the default file; then everything is
// forgotten (free_local_passwd).
void save_passwd_at_exit(server_cb_t *server_cb);

// Forgets the verifier and a typed new password and clears both flags.
void free_local_passwd(server_cb_t *server_cb);

// Deletes the file (null path: the setting) and clears the flags. 2002 and nothing removed when
// another program rewrote the default file; a file already gone is no error, any other failed
// delete returns its status. Callers forget the strings first (free_local_passwd).
status_t remove_passwd_file(server_cb_t *server_cb, const xmlChar *path);

// Before configure or enable mode is entered: 273 after "Enter password: " when a password is
// in force and its file exists; a password whose file was deleted by hand is forgotten with a
// warning (0); otherwise 0.
status_t check_local_passwd_file(server_cb_t *server_cb);

// A new password as typed: already set, a note and 0; 8 bytes or more, "Re-enter password: "
// and 273; shorter, an error and 233.
status_t check_new_enable_password(server_cb_t *server_cb, const xmlChar *password);

// The enable-password command (the shell's, and configure mode's keyword): outside configure
// mode and the shell's enable mode 274; without the password parameter 233; while a password
// is in force 274; otherwise the typed password, whole, becomes the new one (an empty one
// changes nothing).
status_t do_enable_password(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len);
