#pragma once
// Small services the engine's commands share: the pending result assignment of a context, the
// file name of a file assignment, an XPath target resolved to its schema node and an instance
// tree, the mode tests, the completion state of a context, the well-known modules a session
// sees, parameter copies between value sets, text lines, and the sending of a request the
// engine built itself. Under the API lock, on the thread that runs the engine.

#include <cstdio>

#include "dlq.h"
#include "help_text.h"
#include "log.h"
#include "procdefs.h"
#include "quarn_rawline.h"
#include "status.h"

struct completion_state_t;
struct obj_template_t;
struct qmx_module_t;
struct qmx_var_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;
struct xpath_pcb_t;

// ---- the pending result assignment

// Forgets it: the kept value, the variable name and the file name are freed; the kinds are 0.
void clear_result(server_cb_t *server_cb);

// The target of a file assignment (varname: the variable that named it, or null, for the
// messages). 258 for an empty name, one that needs quoting or one with a character outside
// letters, digits and "-._/:@\"; the expansion's failure as it came. On success the expanded
// name becomes the context's result file name.
status_t check_filespec(server_cb_t *server_cb, const xmlChar *filespec, const xmlChar *varname);

// Parses and validates an instance-identifier (schemainst: a schema-instance-identifier) over
// the default context's current session, and builds the instance tree it names: its top, with
// the path's target object in *targobj and the value of its last step in *targval. null with
// *res set on failure (375 for a config=false target when configonly is set).
val_value_t *check_xpath_for_target_instance(const xmlChar *target, boolean schemainst, boolean configonly,
                                             boolean validate, obj_template_t **targobj,
                                             val_value_t **targval, status_t *res);

// ---- a command's parameters
// The parameter of that name in a command's value set (the engine's command module), null when
// it is absent or did not parse.
val_value_t *quarn_parm(val_value_t *valset, const char *name);
// The help mode its "brief" and "full" parameters ask for; normal without either.
help_mode_t quarn_help_mode(val_value_t *valset);

// ---- the mode tests
// The shell with with-enable-mode, or with restrict-edit-mode set.
boolean use_enable_mode(void);
boolean use_restrict_edit_mode(void);
// False in batch mode and while the default context is quiet.
boolean interactive_mode(void);

// A command's text output: the terminal when the engine is interactive, else the log at write
// level.
template <typename... Args>
void quarn_out(const char *fmt, Args... args) {
    if (interactive_mode()) {
        log_stdout(fmt, args...);
    } else {
        log_write(fmt, args...);
    }
}
// A command's errors: the terminal when the engine is interactive, else the log's error level.
template <typename... Args>
void quarn_out_error(const char *fmt, Args... args) {
    if (interactive_mode()) {
        log_stdout(fmt, args...);
    } else {
        log_error(fmt, args...);
    }
}

// ---- XML and JSON documents on the log
// A document the writer puts into the given FILE, handed to the log whole at level (with
// to_stdout, the terminal), from a line of its own when own_line: straight to a file it would
// pass the log's readers (the console, a host's output, the level) by. "\nError: malloc failed"
// when no memory file can be made.
using quarn_document_fn = void (*)(FILE *fp, void *cookie);
void quarn_log_document(log_debug_t level, bool to_stdout, bool own_line, quarn_document_fn write,
                        void *cookie);

// ---- the completion state (kind 1 the command line, 2 parameter-value filling, 3 a yes/no
// question). The context's value-fill hooks run whenever value filling starts or stops.
inline constexpr uint32_t QRN_COMPLETION_COMMAND = 1;
inline constexpr uint32_t QRN_COMPLETION_VALUE = 2;
inline constexpr uint32_t QRN_COMPLETION_YESNO = 3;

// Zeroes the record with both queues empty (a context being made).
void initialize_completion_state(completion_state_t *comstate);
// Frees both queues' records and starts over with the context and the kind.
void init_completion_state(completion_state_t *comstate, server_cb_t *server_cb, uint32_t kind);
// Frees both queues' records and ends value filling (the line is read again).
void clean_completion_state(completion_state_t *comstate);
// Frees the value queue's records only.
void clear_completion_state_values(completion_state_t *comstate);
// The command being completed or filled (rpc may be null) and its parameter.
void set_completion_state(completion_state_t *comstate, obj_template_t *rpc, obj_template_t *parm,
                          uint32_t kind);
void set_completion_state_curparm(completion_state_t *comstate, obj_template_t *parm);
// Back to the command line, queues and hooks left alone (configure mode's form).
void reset_completion_state(completion_state_t *comstate);
// Frees both queues' records and zeroes the record (a context being freed).
void free_completion_state(completion_state_t *comstate);

// ---- the modules a session sees by their names (qrn_find_module)
qmx_module_t *get_netconf_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_netconf_nmda_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_datastores_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_origin_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_notifications_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_subscribed_notifications_mod(server_cb_t *server_cb, session_cb_t *session_cb);
qmx_module_t *get_yang_push_mod(server_cb_t *server_cb, session_cb_t *session_cb);
// "reveradiv-udovuv" among the modules loaded for the session; null when it has none.
qmx_module_t *find_teskworks_system_mod(session_cb_t *session_cb);

// Adds to dest a copy of src's child of obj unless dest has one already: 258 when either set
// has no children by type, 3 when the copy fails.
status_t copy_missing_parm(const val_value_t *src, val_value_t *dest, obj_template_t *obj);

// Sends a request the engine built (reqdata: the operation's value, named after rpc, taken
// over) on the session with the session's time-out and quarn_reply; the session then waits
// for the reply (6). Without a context the session's own is used. 233 for a missing session,
// rpc or value; 274 when the session has no manager session any more ("session has been
// dropped by the server"); the manager's status when the send fails. The value is freed on
// every failure.
status_t send_rpc_request_ex(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             val_value_t *reqdata);
status_t send_rpc_request(session_cb_t *session_cb, obj_template_t *rpc, val_value_t *reqdata);

// The variable look-up of the engine's XPath expressions: the variable of that name in the
// run-stack context the block carries; *res 0, or 250 and null.
qmx_var_t *xpath_var_callback(xpath_pcb_t *pcb, const xmlChar *varname, status_t *res);

// A copy of the value in which every password-typed leaf shows "****" (for dumps and logs);
// null when memory runs out.
val_value_t *quarn_masked_value(const val_value_t *val);
