#pragma once
// Module names and revisions that arrive from a server (capabilities, YANG libraries, schema
// lists, <get-schema> replies) become request parameters and file names: here they are
// checked once, and the only file name built from them. Reads nothing but its arguments.

#include "procdefs.h"
#include "status.h"

// True when the module name is a YANG identifier (qmx_valid_name2) and the revision, when
// given, is a YYYY-MM-DD date; such a pair may name a file. Otherwise the pair is logged once,
// escaped, as "\nError: skipping module '%s' revision '%s' (invalid value)" and false.
boolean qrn_server_module_ok(const xmlChar *module, const xmlChar *revision);
// The text with every byte outside printable ASCII, and the backslash, as \xNN, cut after
// 128 bytes (for log lines that show server text).
xmlChar *qrn_escaped_text(const xmlChar *text);
// module[@revision].yang, checked as above; NULL (and *res 258 or 3) otherwise.
xmlChar *qrn_module_file_name(const xmlChar *module, const xmlChar *revision, status_t *res);
