#pragma once
// Module search state: the folders searched for modules, data files and scripts, taken
// from the environment at start-up and changed by parameters later; the path-list rule
// and the path-spec builder every search uses.

#include <cstdint>

#include "procdefs.h"
#include "qmx_file.h"
#include "status.h"

// File specifications built by the module search: at most 2047 characters.
inline constexpr uint32_t QMXMOD_MAX_PATHLEN = 2048;
// Install folder used while DARAREZ_INSTALL is not set.
#define QMXMOD_DEFAULT_INSTALL "/usr/share/dararez"

// printf-style output of qmxmod_print_search_path.
typedef void (*qmxmod_print_fn_t)(void *cookie, const char *fmt, ...);

status_t qmxmod_init(void);
void qmxmod_cleanup(void);
void qmxmod_dump_envvars(void);

status_t qmxmod_set_home(const char *home);
status_t qmxmod_set_tesk_home(const char *teskhome);
void qmxmod_set_loadpath(const char *loadpath);
void qmxmod_set_modpath(const char *modpath);
void qmxmod_set_datapath(const char *datapath);
void qmxmod_set_runpath(const char *runpath);
void qmxmod_set_subdirs(boolean usesubdirs);
// The caller keeps the string alive while it is set.
void qmxmod_set_altpath(const char *altpath);
void qmxmod_clear_altpath(void);

const char *qmxmod_get_home(void);
const char *qmxmod_get_tesk_home(void);
const char *qmxmod_get_tesk_install(void);
// DARAREZ_INSTALL as set, without the default; NULL when unset.
const char *qmxmod_get_tesk_install_env(void);
const char *qmxmod_get_teskdir(void);
// Replaces the work folder with a copy of the path.
status_t qmxmod_set_teskdir(const char *path);
const char *qmxmod_get_pwd(void);
const char *qmxmod_get_loadpath(void);
const char *qmxmod_get_modpath(void);
const char *qmxmod_get_datapath(void);
const char *qmxmod_get_runpath(void);
const char *qmxmod_get_altpath(void);
boolean qmxmod_get_subdirs(void);
boolean qmxmod_is_initialized(void);

boolean qmxmod_test_dirspec(const char *dirspec);

// Cuts the next entry of a ':' separated path list at *cursor into buffer and advances
// *cursor. False at the end of the list; false with *res ERR_SYS_BUFFER_OVERFLOW_ERROR
// when an entry does not fit (entries are never longer than 2047 characters).
boolean qmxmod_next_path_entry(const char **cursor, char *buffer, uint32_t bufflen, status_t *res);

// Writes root and subdir as a folder spec ending in '/' (a root naming a .yang or .yin
// file is kept as it is); '~/' at the start of root becomes HOME.
status_t make_pathspec(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                       uint32_t *retlen);

void qmxmod_print_search_path(qmxmod_print_fn_t outfn, void *cookie);
