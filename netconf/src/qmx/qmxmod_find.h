#pragma once
// Finders of data files, scripts, test suites, server data, HRX libraries and SID files,
// each along its fixed order of folders. Every finder returns a new 2048-byte file spec
// (free with qmx_mem_free), or NULL with the status in *res.

#include <cstdint>

#include "procdefs.h"
#include "qmxmod_scan.h"
#include "status.h"

// Folder spec of root and subdir plus the name, in buffer; true for a regular file.
boolean test_file_in_dir(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                         const char *name);
// The same path without the file test; with a root the folder must exist (250).
status_t build_filespec_in_dir(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                               const char *name);
// The first path-list entry holding the name decides: true when it is a regular file.
boolean test_pathlist(const char *pathlist, char *buffer, uint32_t bufflen, const char *name);
// The first file of that base name below root/subdir (a SID file in QMXMOD_WALK_SID mode).
boolean test_file_subtree(char *buffer, uint32_t bufflen, const char *root, const char *subdir,
                          const char *name, qmxmod_walk_mode_t mode);

xmlChar *qmxmod_find_data_file(const xmlChar *fname, boolean generrors, boolean isbackup, status_t *res);
xmlChar *qmxmod_make_data_filespec(const xmlChar *fname, boolean isbackup, status_t *res);
xmlChar *qmxmod_make_data_filespec_from_src(const xmlChar *fname, const xmlChar *srcfile, status_t *res);
xmlChar *qmxmod_find_script_file_ex(const xmlChar *fname, boolean quiet, status_t *res);
xmlChar *qmxmod_find_script_file(const xmlChar *fname, status_t *res);
xmlChar *qmxmod_find_test_suite_file(const xmlChar *fname, status_t *res);
xmlChar *qmxmod_find_server_data_file(const xmlChar *fname, boolean fileloc_fhs, boolean generrors,
                                      boolean isbackup, boolean keepspec, status_t *res);
xmlChar *qmxmod_make_server_data_filespec(const xmlChar *fname, boolean fileloc_fhs, boolean isbackup,
                                          status_t *res);
xmlChar *qmxmod_find_hrx_file(const xmlChar *fname, boolean generrors, status_t *res);
xmlChar *qmxmod_find_sid_file(const xmlChar *fname, boolean generrors, status_t *res);
