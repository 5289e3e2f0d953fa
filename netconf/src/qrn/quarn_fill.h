#pragma once
// Interactive filling of a command's parameter set: the missing parameters asked for one by
// one on the engine's input line. This engine has no terminal, so there is no line to read:
// what needs no answer runs (skipping, flags set without asking, the banners and the prompts),
// and the first prompt or question ends the fill with the line source's 240 ("read failed").

#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct server_cb_t;
struct session_cb_t;
struct val_value_t;

// Asks for the missing parameters of valset, the set of command rpc (of a mounted rpc's or an
// action's input, when the set is one): fill_valset_val over the set. Optional mode comes back
// as it was and the name of the command being filled is cleared on every exit.
status_t fill_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                     boolean *interrupted);

// Walks the child objects of the set's object (of obj when that is a case) in schema order:
// with optional mode on every one is asked for; with it off only the mandatory ones (in write
// mode or under an action only those that can be written; keys alone in keys-only mode), and
// what is not asked
// is copied from reference when it is a complex value the set lacks. Leaves and anything else
// missing go to get_parm, optional containers and lists to a yes/no question first, choices to
// get_choice or get_case. The first prompt or question ends the walk with the line source's
// 240; an interrupt ends it with 274 (*interrupted set). Each container or list entry that the
// walk reaches is added to the set before it is walked.
status_t fill_valset_val(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                         val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                         boolean *interrupted);

// Asks for parameter parm of rpc (null outside a command) and adds the answer to valset:
// 2001 for a parameter that is skipped (optional while optional mode is off, or a leaf-list
// that has its entry while entries are asked); otherwise the banner and the prompt by type,
// with the reference's value, the default(s) or the session's target as the current one (a
// password's as "****"), then the line source's status. *skip_rest (when given) is cleared: no answer can ask
// for it.
status_t get_parm(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, obj_template_t *parm,
                  val_value_t *valset, val_value_t *reference, boolean *interrupted, boolean *skip_rest);

// Fills a choice of valset: 267 for a choice with nothing to write in write mode; the missing
// objects of a case already begun; 2001 without a usable case; a mandatory choice with one
// usable case takes it without asking (get_case); otherwise the numbered menu and the line
// source's status. Optional mode is back as it was on every exit.
status_t get_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    obj_template_t *choice, val_value_t *valset, val_value_t *reference, boolean write,
                    boolean keys_only, boolean *interrupted);

// Fills one case: 2001 for a case with nothing to write; a case whose only child is a flag
// gets the flag without a question; otherwise fill_valset walks it.
status_t get_case(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *casobj,
                  val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                  boolean *interrupted);

// Answers to get_yes_no.
inline constexpr uint32_t QRN_YESNO_CANCEL = 0;
inline constexpr uint32_t QRN_YESNO_YES = 1;
inline constexpr uint32_t QRN_YESNO_NO = 2;

// A yes/no question (message and name, defaultanswer QRN_YESNO_YES or QRN_YESNO_NO): while a
// test-suite step runs the answer is no without output; otherwise the question is printed and
// the line source's status returned (*answer then cancel).
status_t get_yes_no(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *message,
                    const xmlChar *name, uint32_t defaultanswer, uint32_t *answer);

// The value of a leaf, leaf-list, anyxml or anydata target: a copy of given (named as the
// target when its object is another), else the value asked for (nothing entered: null with
// *res 0). 303 for an abstract target; null with *res set on failure.
val_value_t *get_target_value(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              obj_template_t *target, const val_value_t *given, status_t *res,
                              boolean *interrupted);
