#pragma once
// Command-line parameters. A bootstrap scan reads a small, fixed list of parameters (home
// folders, logging, module path) before any module is loaded; the full parser turns the
// program's arguments, and every command line of the engine, into a value of a parameter set
// (a container or rpc input whose children are the parameters).

#include <cstdint>

#include "cli_parm.h"
#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx_enums.h"
#include "qmx_list.h"
#include "status.h"
#include "val.h"

struct runstack_context_t;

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

// ---- the parameter parser

// Parses inline XML data into a value of the parameter object.
using cli_xml_cbfn_t = val_value_t *(*)(const xmlChar *text, obj_template_t *obj, status_t *res);
// Runs on each value made from inline data before it is added.
using cli_post_cbfn_t = status_t (*)(runstack_context_t *rcxt, val_value_t *val);

// Joined-argument modes of copy_argv_to_buffer and cli_parse_parms_t.
inline constexpr int32_t CLI_MODE_PROGRAM = 1;  // a real argument vector, re-quoted when joined
inline constexpr int32_t CLI_MODE_COMMAND = 2;  // argument 1 is one command line, taken as it stands

// The arguments of cli_parse_inline2, filled by the caller (the parser does not keep them).
struct cli_parse_parms_t {
    obj_template_t *obj = nullptr;  // the parameter set
    boolean valonly = FALSE;        // no defaults, when-removal or instance check; no value without arguments
    boolean script = FALSE;         // the value is named after argv[0], quotes stay, references allowed
    boolean autocomp = FALSE;       // an unambiguous prefix of a child name is accepted
    boolean inline_xml_internal = FALSE;  // inline XML stays text in an internal-buffer value
    boolean quiet = FALSE;                // unknown parameters and empty values are logged at debug2
    int32_t mode = CLI_MODE_PROGRAM;
    cli_xml_cbfn_t xml_cb = nullptr;
    cli_post_cbfn_t post_cb = nullptr;
};

// A new value of the parameter set holding one child per parameter of argv[1..argc-1]. The value
// is returned also with an error status; the caller frees it. NULL with 0 in value-only mode
// without arguments.
val_value_t *cli_parse_inline2(runstack_context_t *rcxt, int argc, char *argv[], cli_parse_parms_t *parms,
                               status_t *res);
val_value_t *cli_parse_inline(runstack_context_t *rcxt, int argc, char *argv[], obj_template_t *obj,
                              boolean valonly, boolean script, boolean autocomp, int32_t mode, status_t *res);
val_value_t *cli_parse_inline_full(runstack_context_t *rcxt, int argc, char *argv[], obj_template_t *obj,
                                   boolean valonly, boolean script, boolean autocomp, int32_t mode,
                                   boolean inline_xml_internal, cli_xml_cbfn_t xml_cb,
                                   cli_post_cbfn_t post_cb, status_t *res);
