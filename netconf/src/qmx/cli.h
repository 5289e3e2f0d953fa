#pragma once
// Bootstrap scan of the program's argument vector: a small, fixed list of parameters
// (home folders, logging, module path) that the library reads for itself before any
// module is loaded. Everything it does not know is left for the full parameter parser.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_list.h"
#include "status.h"

// One bootstrap parameter.
struct cli_rawparm_t {
    dlq_hdr_t qhdr;
    const char *name;  // without dashes, not owned
    char *value;       // last value given, owned; NULL when none
    boolean hasvalue;  // takes a value (false for a flag parameter)
    boolean islist;    // the value is a blank-separated list
    qmx_list_t *list;  // the value split into members (list parameters only), owned
    uint32_t count;    // how often the parameter was seen
};

// A raw parameter that takes a value; NULL for a missing name or when out of memory.
// The name is not copied.
cli_rawparm_t *cli_new_rawparm(const char *name, boolean islist);
// A raw flag parameter (no value).
cli_rawparm_t *cli_new_empty_rawparm(const char *name);
// NULL is ignored.
void cli_free_rawparm(cli_rawparm_t *parm);
void cli_clean_rawparmQ(dlq_hdr_t *parmQ);
// Exact name match; NULL when not in the queue.
cli_rawparm_t *cli_find_rawparm(const char *name, dlq_hdr_t *parmQ);

// Fills the raw parameters named in argv[1..argc-1]; unknown words are skipped.
status_t cli_parse_raw(int argc, char *argv[], dlq_hdr_t *rawparmQ);

// Joins argv[1..argc-1] with one blank between them (caller frees with qmx_mem_free).
// Mode 1 re-quotes arguments that hold white space; mode 2 copies them as they stand.
char *copy_argv_to_buffer(int argc, char *argv[], int32_t mode, uint32_t *len, status_t *res);
