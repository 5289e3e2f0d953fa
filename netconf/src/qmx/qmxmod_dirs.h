#pragma once
// The library's own folders beside its work folder: the module cache, the YANG-library
// cache with one folder per server, the backup folder, the server instance (SRID) folders
// and the record-test and temporary folders. Every folder made here is private (0700).
//
// Server names become folder names in the YANG-library cache; they come from devices and
// users, so only [A-Za-z0-9._-] and ':' are accepted, never a leading '.', and every folder
// named or deleted is a direct child of the cache folder.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// ---- folders

status_t qmxmod_setup_teskdir(void);
status_t qmxmod_setup_teskdir_force(const xmlChar *path);
status_t qmxmod_setup_tempdir(void);
status_t qmxmod_setup_recordtest_dir(void);
status_t qmxmod_setup_quarn_cache_dir(const xmlChar *path);
status_t qmxmod_setup_yanglib_cache_dir(const xmlChar *path);
status_t qmxmod_setup_backup_dir(const xmlChar *path);
status_t qmxmod_setup_teskdir_srid(const xmlChar *srid);
status_t qmxmod_setup_fhs_dirs(void);
status_t qmxmod_setup_fhs_srid_dirs(const xmlChar *srid);

const char *qmxmod_get_quarn_cache_dir(void);
const char *qmxmod_get_yanglib_cache_dir(void);
const char *qmxmod_get_backup_dir(void);
const char *qmxmod_get_srid(void);
const char *qmxmod_get_sriddir(void);
// Frees the folder settings above (module search clean-up).
void qmxmod_dirs_cleanup(void);

// Creates one folder level, mode 0700; an existing folder is fine, but not a link or
// anything else in its place (status of ENOTDIR). *created (optional) tells whether it was
// made now.
status_t qmxmod_make_dir(const char *path, boolean *created);

// ---- YANG-library cache
// A server folder that exists but is not a real folder (a link, even to a folder, or a file)
// is refused by every entry point below that names it: 122, logged.

// True for a server name (or a folder name "server.port") that may name a cache folder.
boolean qmxmod_valid_server_name(const xmlChar *server);
// cache folder + "/" + server [+ "." + port] [+ "/" + file]; NULL when out of memory or
// the name or its folder is refused.
xmlChar *get_yanglib_name(const xmlChar *server, uint16_t port, const xmlChar *file);
status_t qmxmod_get_yanglib_id(const xmlChar *server, uint16_t port, xmlChar **yangid);
status_t qmxmod_get_yanglib_filespec(const xmlChar *server, uint16_t port, const xmlChar *file,
                                     xmlChar **filespec);
status_t qmxmod_set_yanglib_id(const xmlChar *server, uint16_t port, const xmlChar *yangid, boolean clear);
status_t qmxmod_find_yanglib_server_dir(const xmlChar *server, uint16_t *port);
status_t qmxmod_setup_yanglib_server_dir(const xmlChar *server, uint16_t port, boolean *created);
void qmxmod_show_yanglib_cache(uint32_t mode);
status_t qmxmod_clear_yanglib_cache(const xmlChar *dirname);

// ---- deletion

// Deletes the files (and, with subdirs, the subfolders) of the folder in buffer, which has
// room for bufflen bytes and is used as the walk's path buffer. A link is removed as an
// entry, never followed; a folder that is itself a link is left alone (0). With keep_name, that file and
// every ".pid" file stay.
status_t delete_dir_files(char *buffer, uint32_t bufflen, boolean subdirs, const xmlChar *keep_name);
status_t qmxmod_delete_server_data_files(boolean fileloc_fhs, const xmlChar *keep_name);
