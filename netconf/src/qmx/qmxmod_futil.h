#pragma once
// File utilities of the module search unit: file tests and times, number files, PID and
// subsystem files, text copies, and the walks over configuration and backup folders.
// Files are replaced through a temporary beside them, so a failed write never leaves a
// truncated file.

#include <cstdint>
#include <ctime>

#include "procdefs.h"
#include "status.h"

// Folders of the file-system-hierarchy layout of a server.
#define QMXMOD_FHS_LOG_DIR "/var/log/halden-pro"
#define QMXMOD_FHS_RUN_DIR "/var/run/halden-pro"
#define QMXMOD_FHS_LIB_DIR "/var/lib/halden-pro"

// A configuration file of a folder: its full path.
typedef status_t (*qmxmod_conf_file_cbfn_t)(const xmlChar *filespec, void *cookie);
// A backup file: its name and its modification time as UTC date-time text.
typedef status_t (*qmxmod_backup_file_cbfn_t)(const xmlChar *filename, const xmlChar *timestamp,
                                              void *cookie);

// True when the path exists and is a regular file.
boolean qmxmod_test_filespec(const xmlChar *filespec);
// 233 without arguments, 225 when not a regular file.
status_t qmxmod_get_file_mtime(const xmlChar *filespec, time_t *tstamp);
// Length of the folder part, up to and including the last separator; 0 without one.
uint32_t qmxmod_get_pathlen_from_filespec(const xmlChar *filespec);
status_t qmxmod_get_backup_files(qmxmod_backup_file_cbfn_t cbfn, void *cookie);

// work folder (or the system run folder) + "/" + name [+ "." + SRID] + ".pid"
xmlChar *qmxmod_get_pid_filespec(const xmlChar *name, boolean fileloc_fhs, status_t *res);
// work folder (or the system run folder) [+ "/" + SRID] + "/" + name
xmlChar *qmxmod_get_subdir_filespec(const xmlChar *name, boolean fileloc_fhs, status_t *res);

// Reads the unsigned decimal number on the first line; a trailing new line (with or without
// a carriage return) is not part of it. 241 for an empty line.
status_t qmxmod_read_number_file(const xmlChar *filespec, uint64_t *number, boolean report);
// Replaces the file with the number and a new line.
status_t qmxmod_write_number_file(const xmlChar *filespec, uint64_t number);
// Replaces the file with "id:port".
status_t qmxmod_write_subsys_info_file(const xmlChar *filespec, const xmlChar *subsys_id, uint16_t port);
// Copies a text file; 258 when both name the same file.
status_t qmxmod_copy_text_file(const xmlChar *src_filespec, const xmlChar *dest_filespec);
void qmxmod_remove_file_if_exists(const xmlChar *filespec);
// Calls the callback for each ".conf" file of the folder.
status_t qmxmod_get_conf_files(const xmlChar *dirspec, boolean report, qmxmod_conf_file_cbfn_t cbfn,
                               void *cookie);

// Replaces the file with the text through a temporary beside it (new files get mode 0600).
// *opened tells whether the failure came after the temporary was made.
status_t qmxmod_replace_file(const char *filespec, const char *text, size_t len, boolean *opened);

// ---- the PID file of this process
// Writes this process's id into the PID file of the program (name) in the work folder, or
// in the system run folder in the file-system-hierarchy layout. 223 when this process made
// one already, or when the file names another process that is still running; a file left
// by a process that is gone is replaced.
status_t qmx_create_pidfile(const xmlChar *name, boolean fileloc_fhs);
// The PID file in use, or NULL.
const xmlChar *qmx_get_pidfile(void);
// Library clean-up: removes the file when this process made it, and forgets it.
void qmx_cleanup_pidfile(void);
