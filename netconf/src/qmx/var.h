#pragma once
// The engine's user variables over a run-stack context: creating, replacing, finding and
// removing them by kind, references ($name, $$name, $1) and their expansion inside text, the
// value syntax of assignments and command parameters (quotes, @file, inline XML and JSON),
// data templates, and the look-up that value resolution reaches through var_lookup.h. A NULL
// context means the library's default one unless stated otherwise.
//
// A value that a function here takes over belongs to it from the call on: it is freed on every
// failure path and the caller never frees it after the call.

#include <cstdint>

#include "procdefs.h"
#include "runstack.h"
#include "status.h"
#include "var_que.h"
#include "xmlns.h"

struct obj_template_t;
struct val_value_t;

// Expansion of text that variables bring in stops after this many rounds and this many bytes
// of result, with 259 and nothing assigned: a variable that refers back to itself ends there.
inline constexpr uint32_t VAR_MAX_EXPANSIONS = 16;
inline constexpr uint32_t VAR_MAX_EXPANSION_LEN = 65536;

// Side of an assignment a reference is parsed for (var_parse_ref).
enum var_side_t : uint32_t {
    VAR_SIDE_RIGHT = 0,
    VAR_SIDE_LEFT = 1,
};

// Reads the XML content of inline data for obj; NULL with *res set on failure.
using var_xml_loader_fn_t = val_value_t *(*)(obj_template_t *obj, const xmlChar *text, status_t *res);

// Creates or replaces a variable (value taken over). With a queue the name is looked up there
// and a new record goes there; without one the kind decides (see find_var_by_kind).
status_t new_var(runstack_context_t *rcxt, dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen,
                 val_value_t *value, var_type_t vartype);
status_t var_set_value(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype,
                       val_value_t *value);
// The value is copied: 233 without context, name, length or value, 258 for a kind outside 1-4.
status_t var_set_clone(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                       const val_value_t *value, var_type_t vartype);
status_t var_set_clone_str(runstack_context_t *rcxt, const xmlChar *name, const val_value_t *value,
                           var_type_t vartype);
status_t var_set_system_clone(runstack_context_t *rcxt, const xmlChar *name, const val_value_t *value);
// Kind-5 variables of a queue the caller keeps; the take form takes the value over.
status_t var_set_que_clone(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, const val_value_t *value);
status_t var_set_que_clone_str(dlq_hdr_t *varQ, const xmlChar *name, const val_value_t *value);
status_t var_set_que_take(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value);
// A global variable (kind 3) in that queue, as the user-variables file loads them.
status_t var_set_que_global(dlq_hdr_t *varQ, const xmlChar *name, val_value_t *value);
// A string variable of the library's generic string object holding a copy of text (NULL: empty).
status_t var_set_from_string(runstack_context_t *rcxt, const xmlChar *name, const xmlChar *valstr,
                             var_type_t vartype);

// Kind 1: the parameter queue for a name beginning with a digit, else the local queue. Any
// other kind: the session, group and global queues in this order.
qmx_var_t *find_var_by_kind(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                            var_type_t vartype);
// The value; for kind 1 a miss falls back to the global search.
val_value_t *var_get_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype);
val_value_t *var_get(runstack_context_t *rcxt, const xmlChar *name, var_type_t vartype);
val_value_t *var_get_local(runstack_context_t *rcxt, const xmlChar *name);
val_value_t *var_get_local_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen);
// The kind of the variable; 0 when none.
var_type_t var_get_type_str(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen,
                            boolean globalonly);
var_type_t var_get_type(runstack_context_t *rcxt, const xmlChar *name, boolean globalonly);
// Parameters and locals first, then the global search. A record carries no namespace, so nsid
// never excludes a match.
qmx_var_t *var_find(runstack_context_t *rcxt, const xmlChar *varname, xmlns_id_t nsid);
qmx_var_t *var_find_global(runstack_context_t *rcxt, const xmlChar *varname, uint32_t namelen,
                           xmlns_id_t nsid);
// By name in the queue; without one, the global search of the default context.
val_value_t *var_get_que(dlq_hdr_t *varQ, const xmlChar *name, xmlns_id_t nsid);
val_value_t *var_get_str_que(dlq_hdr_t *varQ, const xmlChar *name, uint32_t namelen, xmlns_id_t nsid);
// The first record of the local (localonly) or the global queue.
qmx_var_t *var_get_first(runstack_context_t *rcxt, boolean localonly);

// 231 for a kind outside 1-4, 274 for a configuration or system variable, 360 when missing.
status_t var_remove(runstack_context_t *rcxt, const xmlChar *name, uint32_t namelen, var_type_t vartype);
// Values of every record but system ones become generic, before their modules go away.
void var_cvt_generic(dlq_hdr_t *varQ);

// Parses one reference at the start of text (after white space); *len 0 when there is none.
// A missing variable is no error: *value is then NULL.
status_t var_parse_ref(runstack_context_t *rcxt, const xmlChar *line, var_side_t side, uint32_t *len,
                       var_type_t *vartype, const xmlChar **name, uint32_t *namelen, val_value_t **value);
// Replaces the references inside text and puts the result in val; 2001 when text holds none.
status_t extend_string_with_vars(runstack_context_t *rcxt, const xmlChar *text, val_value_t *val,
                                 obj_template_t *obj);
// The value of a command parameter from its text (var_get_script_val_ex of var_que.h once
// installed); val, when given, is filled instead of a new value. NULL with *res 0 when istop is
// set and the text is a command.
val_value_t *var_script_val(runstack_context_t *rcxt, obj_template_t *parentobj, obj_template_t *obj,
                            val_value_t *val, const xmlChar *strval, boolean istop, val_value_t *fixedval,
                            status_t *res);
// Library start-up and clean-up: hands var_script_val to parameter parsing, and takes it back.
void var_install(void);
void var_uninstall(void);
// The right side of an assignment: a new value, or NULL with *res (0 when a command follows).
val_value_t *var_check_script_val(runstack_context_t *rcxt, obj_template_t *obj, const xmlChar *strval,
                                  boolean istop, boolean unescape, var_xml_loader_fn_t xml_loader,
                                  status_t *res);
// Copies a variable's value into val as obj's kind asks.
status_t set_val_from_var(obj_template_t *obj, const val_value_t *varval, val_value_t *val);
// Data templates: every simple node below val that carries a variable expression takes the
// variable's value.
status_t var_replace_subtree(runstack_context_t *rcxt, val_value_t *val);
boolean var_string_is_var_expr(const xmlChar *text, uint32_t len, boolean *hasvar);
// The look-up callback of var_lookup.h; its cookie is a run-stack context.
val_value_t *var_lookup(void *cookie, const xmlChar *name, uint32_t namelen);
