#pragma once
// File utilities: expansion of file specifications ('~', '$VAR', './', relative paths),
// whole-file copies and buffers, temporary file names, and close/remove/rename/flush
// wrappers that turn errno into a status and log the failure once.
//
// Files are never replaced in place: every write goes to a temporary beside the target
// and is renamed over it, so a failure leaves the old file as it was.

#include <cstdint>
#include <cstdio>

#include "procdefs.h"
#include "status.h"

// Longest environment variable name accepted in '$VAR'.
inline constexpr uint32_t QMXMOD_MAX_ENVVAR_NAME = 127;

// Environment value of the variable named by the first namelen bytes at name; NULL when it
// is not set or the name is longer than QMXMOD_MAX_ENVVAR_NAME.
const char *qmxmod_get_envvar(const char *name, uint32_t namelen);
// Home folder for '~': HOME, else the password database (kept for the process); NULL for a
// named user.
const char *get_user_homedir(const char *user);

// Longest current-directory text the expansion accepts (with its NUL).
inline constexpr uint32_t QMX_FILE_CWD_BUFFLEN = 1500;

// New counted string with the expanded file name (free with qmx_mem_free); NULL on
// failure with the status in *res. An unset $VAR is an error (ERR_NOT_FOUND).
xmlChar *qmx_get_source_ex(const xmlChar *fspec, boolean make_abs, status_t *res);
xmlChar *qmx_get_source(const xmlChar *fspec, status_t *res);

// Copies a file; refused with ERR_INVALID_VALUE when both names are the same file.
status_t qmx_file_copy(const xmlChar *src_filespec, const xmlChar *dest_filespec);
// Writes the buffer as the whole content of the destination file.
status_t qmx_file_buffcopy(const xmlChar *buffer, uint32_t bufflen, const xmlChar *dest_filespec);
// Reads a whole file into a new counted NUL-terminated buffer (free with qmx_mem_free).
status_t qmx_file_to_buffer(const char *filename, char **buffer);
// Replaces the file's content with the text.
status_t qmx_buffer_to_file(const char *filename, const char *buffer);
// Writes all len bytes of buf to fd, again after an interrupted write: 0, the write's errno
// status, or 103 for a write that took nothing.
status_t qmx_file_write_all(int fd, const void *buf, size_t len);
// Copies the rest of the open descriptor in into out: 0, 104 when a read fails, 103 when a
// write fails. Neither descriptor is closed.
status_t qmx_file_copy_fd(int in, int out);
// Whether both files exist, can be read, and hold the same bytes.
boolean qmx_file_same_bytes(const char *a, const char *b);
// Replaces the file that target names (after its links) with what fill writes into a
// sibling temporary of the given mode, renamed over it; a failure leaves the file as it was.
using qmx_file_fill_fn = status_t (*)(int fd, void *cookie);
status_t qmx_file_replace(const char *target, uint32_t mode, qmx_file_fill_fn fill, void *cookie);
// Writes a file by path through a writer of an open FILE. A new or regular file is replaced
// whole (qmx_file_replace, mode 0600, flushed to disk first with sync); anything else that
// exists (a FIFO, a terminal) is written in place. A target that cannot be opened logs
// "\nError: Cannot open <kind> file '<path>'" and gives 100; a failed close gives 102; the
// writer's own status otherwise.
using qmx_file_write_fn = status_t (*)(FILE *fp, void *cookie);
status_t qmx_file_write_by_path(const char *path, const char *kind, boolean sync, qmx_file_write_fn write,
                                void *cookie);
status_t qmx_file_size(const char *filename, uint32_t *size);

// Creates a new empty file with a unique name in the per-user temporary folder and writes
// its name into the buffer: folder, "/", base name, six random characters and, when an
// extension is given, "." and the extension. The file is the caller's to use and remove.
status_t qmx_make_temp_filename(char *buffer, uint32_t bufflen, const char *basename, const char *ext);
// The per-user temporary folder ($TMPDIR or /tmp, then "dararez-<uid>", mode 0700),
// created when missing; refused when it is not a private folder of this user.
status_t qmx_get_user_tempdir(char *buffer, uint32_t bufflen);

status_t qmx_remove_file(const char *filename, boolean warn);
status_t qmx_rename_file(const char *old_filename, const char *new_filename, boolean warn);
status_t qmx_fsync_file(FILE *fp, boolean warn);
void qmx_fclose(FILE *fp);
void qmx_close_fd(int fd);
void qmx_ses_close_fd(int fd);
