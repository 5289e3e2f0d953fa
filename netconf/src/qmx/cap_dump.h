#pragma once
// Printing capability lists for people: one entry per line, to the log at a level or, when a
// file is given, to that open file.

#include <cstdio>

#include "cap.h"
#include "log.h"

// The suffixes of the standard capabilities set, in alphabetical order
// (with-operational-defaults and with-origin are not printed).
void cap_dump_stdcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp);
// Each module record: name and revision, versions of a loaded module, "(I)" when it is not
// implemented, its features and deviations; "None" without module records.
void cap_dump_modcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp);
// The URI of every record that is not a module record; "None" when there is none.
void cap_dump_entcaps(const cap_list_t *caplist, log_debug_t level, FILE *fp);
