#pragma once
// Library settings from the program's start-up parameters: once the command line and the
// .conf file are read into one value of the parameter set, these readers copy the well-known
// parameters into the core library's settings (logging, warnings, search paths, features,
// protocols, message indent, home folders, custom error messages, display limits, the TCP
// connect timeout, JSON metadata). Each reader takes the value of the set (a container or a
// list entry); a parameter whose node carries a validation error is passed over.
//
// Unless stated otherwise a reader gives 233 for a missing value and 231 for a value that is
// neither a container nor a list.

#include "procdefs.h"
#include "status.h"
#include "val.h"

struct ses_scb_t;

// Logging. default_logfile (may be NULL) is opened when no "log" is given, unless "no-log" or
// "log-stderr" is. A log file that cannot be opened is reported and its status returned once
// the other log parameters are applied.
status_t val_set_logging_parms_ex(val_value_t *parentval, const char *default_logfile);
status_t val_set_logging_parms(val_value_t *parentval);
status_t val_set_logging_parms_def(val_value_t *parentval, const char *default_logfile);

status_t val_set_warning_parms(val_value_t *parentval);
status_t val_set_path_parms(val_value_t *parentval);
status_t val_set_subdirs_parm(val_value_t *parentval);
status_t val_set_feature_parms(val_value_t *parentval);
// Library-wide protocols; a list naming none of the known protocols gives 233.
status_t val_set_protocols_parm(val_value_t *parentval);
// The protocols one session asks for; 233 for a missing session.
status_t val_set_ses_protocols_parm(ses_scb_t *scb, val_value_t *parentval);
status_t val_set_message_indent_parm(val_value_t *parentval);
status_t val_set_home_parms(val_value_t *parentval);
status_t val_set_ocpattern_parm(val_value_t *parentval);
// Custom error messages "NUMBER:NAME:TEXT". The dictionary keeps pointing at TEXT inside the
// parameter value, which must therefore outlive the dictionary.
status_t val_set_errmsg_parms(val_value_t *parentval);
status_t val_set_binary_display_maxlen_parm(val_value_t *parentval);
// 274 for a missing value; the value's type is not checked.
status_t val_set_tcp_connect_timeout_parm(val_value_t *parentval);
status_t val_set_json_metadata_parm(val_value_t *parentval);
// Warns about each deprecated parameter given (not set by default); 1027 when that warning is
// raised to an error and one was found.
status_t val_check_deprecated_parms(val_value_t *parentval);
// At debug level: every parameter, then the explicit ones.
void val_dump_final_parms(const char *progname, val_value_t *parentval);
