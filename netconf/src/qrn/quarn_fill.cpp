// Filling without an input line: the prompts and questions are printed as the command-line
// client prints them, and their answer is the line source's failure.
#include "quarn_fill.h"

#include <string>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_flag_access.h"
#include "obj_ident.h"
#include "obj_module.h"
#include "obj_mount.h"
#include "obj_pred.h"
#include "obj_scope.h"
#include "obj_search.h"
#include "obj_walk.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qrn_run.h"
#include "quarn_parse.h"
#include "quarn_unit_test_run.h"
#include "quarn_utils.h"
#include "server_cb.h"
#include "session_cb.h"
#include "tk.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "val_print.h"
#include "val_set.h"
#include "val_when.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// Text a fill prints: the log's write level, as every printed line of a batch-mode engine.
void show(const std::string &text) {
    // The text goes in as an argument, never as the format, because it carries object names and
    // default values that may contain percent signs.
    log_write("%s", text.c_str());
}

// Optional mode for the length of a scope, restored on every exit.
class OptionalMode {
public:
    // The old mode is saved in the initialiser list, before the body overwrites it. The scope also
    // works when on equals the current mode, since it then restores the same value.
    OptionalMode(server_cb_t *server_cb, boolean on) : server_cb_(server_cb), saved_(server_cb->optional) {
        server_cb_->optional = on;
    }
    ~OptionalMode() { server_cb_->optional = saved_; }
    // A copy would put the mode back a second time, possibly after other code had changed it, so
    // copying is ruled out.
    OptionalMode(const OptionalMode &) = delete;
    OptionalMode &operator=(const OptionalMode &) = delete;

private:
    // Borrowed, not owned: the control block must outlive the scope.
    server_cb_t *server_cb_;
    boolean saved_;
};

// The line source's answer: none in this engine; an interrupt lets the session go if it must.
status_t read_answer(server_cb_t *server_cb, session_cb_t *session_cb, boolean *interrupted) {
    status_t res = NO_ERR;
    boolean stopped = FALSE;
    // A null line is the expected result here. The status that comes with it tells the callers
    // why, and stopped tells them apart from an interrupt.
    xmlChar *line = get_cmd_line(server_cb, session_cb, &res, &stopped);
    if (interrupted) {
        *interrupted = stopped;
    }
    // The source's own status wins when it gives one, otherwise ERR_READ_FAILED stands in, so a
    // missing line is never reported as NO_ERR. Any question that is actually put therefore ends
    // with a status the caller has to handle.
    if (!line) {
        return res != NO_ERR ? res : ERR_READ_FAILED;
    }
    // A line source that gives lines hands them over here; none does yet.
    return ERR_READ_FAILED;
}

// Returns an empty string when the ID can't be generated, with the reason in *res. Callers differ:
// get_parm gives up on a failure, while the banners of cases, choices and walked objects are
// printed with an empty ID.
std::string object_id(obj_template_t *obj, status_t *res) {
    xmlChar *buff = nullptr;
    *res = obj_gen_object_id(obj, &buff);
    std::string id = *res == NO_ERR && buff ? C(buff) : "";
    // The text has been copied into id by now, so the generated buffer can be released before
    // returning.
    qmx_mem_free(buff);
    return id;
}

bool obsolete(const obj_template_t *obj) {
    return obj_get_status(obj) == QMX_STATUS_OBSOLETE;
}

// Write or optional mode, configurable, not abstract, not obsolete.
bool candidate(obj_template_t *obj) {
    // The mode is not tested here: asked and get_choice check write or optional mode themselves
    // and combine it with this result.
    return obj_get_config_flag_deep(obj) && !obj_is_abstract(obj) && !obsolete(obj);
}

// A case with a child that a user could fill.
bool usable_case(obj_template_t *casobj) {
    // Looks at direct children only, and one that is configurable and not abstract is enough. A
    // case without children is not usable.
    for (obj_template_t *child = obj_first_child(casobj); child; child = obj_next_child(child)) {
        if (obj_get_config_flag_deep(child) && !obj_is_abstract(child)) {
            return true;
        }
    }
    return false;
}

// The case of choice that has an instance in valset.
obj_template_t *case_in_set(obj_template_t *choice, const val_value_t *valset) {
    for (val_value_t *child = val_get_first_child(valset); child; child = val_get_next_child(child)) {
        // Climbs from the value's object towards the choice, because choices can nest and a case
        // has no value node of its own. For a leaf in case a of an inner choice that sits in case
        // b of the outer one, asking for the outer choice steps over a and the inner choice and
        // returns b.
        for (obj_template_t *up = child->obj; up && up != choice; up = obj_get_parent(up)) {
            if (obj_get_parent(up) == choice && obj_is_case(up)) {
                return up;
            }
        }
    }
    return nullptr;
}

// The current value a prompt shows: the reference's, the object's default(s), or the
// session's target for the target and source of a NETCONF base operation. A password's value
// is never shown, only that there is one.
std::string current_value(session_cb_t *session_cb, obj_template_t *rpc, obj_template_t *parm,
                          const val_value_t *reference) {
    // Worked out before either value is looked at, so both the reference branch and the default
    // branch mask the text before it is formatted.
    const bool secret = obj_is_password(parm);
    const val_value_t *ref =
        reference ? val_find_child(reference, obj_get_mod_name(parm), obj_get_name(parm)) : nullptr;
    // A reference value of a complex type is not shown; the search then goes on to the default as
    // if there were no reference.
    if (ref && typ_is_simple(ref->btyp)) {
        if (secret) {
            return " [****]";
        }
        xmlChar *text = val_make_sprintf_string(ref);
        std::string shown = text ? std::string(" [") + C(text) + "]" : std::string();
        qmx_mem_free(text);
        return shown;
    }
    qmx_backptr_t *curdef = nullptr;
    // curdef is set when the object has further defaults, as a leaf-list can. It is the cursor for
    // the loop below.
    if (const xmlChar *def = obj_get_first_default(parm, &curdef)) {
        if (secret) {
            return " [****]";
        }
        std::string shown = std::string(" [") + C(def);
        // Defaults are joined in the order they are found: "a" followed by "b" gives " [a, b]".
        // next starts as null on each round, so the loop ends when no further default is handed
        // back.
        while (curdef) {
            qmx_backptr_t *next = nullptr;
            if (const xmlChar *more = obj_get_next_default(parm, curdef, &next)) {
                shown += std::string(", ") + C(more);
            }
            curdef = next;
        }
        return shown + "]";
    }
    const xmlChar *name = obj_get_name(parm);
    // Reached only without a simple reference value and without a default. The namespace test
    // keeps parameters that merely share the names target or source in other modules from showing
    // the session's datastore.
    if (rpc && obj_get_nsid(rpc) == xmlns_nc_id() && session_cb && session_cb->default_target &&
        (xml_strcmp(name, X("target")) == 0 || xml_strcmp(name, X("source")) == 0)) {
        return std::string(" [") + session_cb->default_target + "]";
    }
    return "";
}

// The instance of obj among the children of a set (the one being filled or the reference).
val_value_t *instance_of(const val_value_t *set, obj_template_t *obj) {
    return set ? val_find_child(set, obj_get_mod_name(obj), obj_get_name(obj)) : nullptr;
}

bool in_notification(obj_template_t *obj) {
    for (obj_template_t *up = obj; up; up = obj_get_parent(up)) {
        if (obj_is_notif(up)) {
            return true;
        }
    }
    return false;
}

// An engine command's parameter whose when-statements are false in the set is not asked for.
bool when_false(obj_template_t *child, val_value_t *valset) {
    // Only parameters of the engine's own command module are tested. Database objects, anything
    // inside a notification and other modules' parameters count as not false, so they stay in the
    // walk.
    if (obj_is_data_db(child) || in_notification(child) ||
        xml_strcmp(obj_get_mod_name(child), X(QRN_COMMAND_MODULE)) != 0) {
        return false;
    }
    log_debug("\nChecking rpc input parm '%s' with when-stmt", C(obj_get_name(child)));
    boolean cond = TRUE;
    uint32_t count = 0;
    // A child is dropped only when the check worked, at least one when-statement was counted and
    // the result was false. A failed check keeps the child, so the user is asked rather than the
    // parameter silently lost.
    if (val_check_when(valset, valset, nullptr, child, &cond, &count) != NO_ERR || count == 0 || cond) {
        return false;
    }
    log_debug2("\nquarn_cmd: skip child '%s:%s' due to false when-stmt", C(obj_get_mod_name(child)),
               C(obj_get_name(child)));
    return true;
}

// Whether the walk asks for child at all: with optional mode off only what must be there, and
// when the set is written (or is an action's) only what can be written.
bool asked(server_cb_t *server_cb, obj_template_t *walked, obj_template_t *child, boolean write,
           boolean keys_only) {
    // This comes before the optional-mode test, so a keys-only fill stays limited to keys even
    // when optional mode is on.
    if (keys_only && !obj_is_key(child)) {
        return false;
    }
    if (server_cb->optional) {
        return true;
    }
    // An action's input is treated as written even with write off. Example with optional mode off:
    // a mandatory child that is not configurable is asked for in a plain fill, but left out once
    // write is set.
    const bool writing = write || xml_strcmp(obj_get_name(walked), X("action")) == 0;
    return obj_is_mandatory(child) && (!writing || candidate(child));
}

// A complex value of the reference goes into the set in place of asking for it.
status_t copy_from_reference(obj_template_t *child, val_value_t *valset, const val_value_t *reference) {
    const val_value_t *ref = instance_of(reference, child);
    // Simple reference values are not copied, since they only serve as the shown current value in
    // a prompt. The last test prevents a second instance when valset already holds one.
    if (!ref || typ_is_simple(ref->btyp) || instance_of(valset, child)) {
        return NO_ERR;
    }
    // The reference stays the caller's and unchanged; valset gets its own copy.
    val_value_t *copy = val_clone(ref);
    if (!copy) {
        log_error("\nError: malloc failed");
        return ERR_INT_MALLOC_FAILED;
    }
    val_add_child(copy, valset);
    return NO_ERR;
}

// A new instance of child in valset (a container, an rpc input or output, a list entry).
val_value_t *add_instance(obj_template_t *child, val_value_t *valset) {
    val_value_t *value = val_new_value();
    if (!value) {
        log_error("\nError: malloc of new value failed");
        return nullptr;
    }
    // The value must be tied to its object before it is used: fill_valset_val picks what to walk
    // from value->obj, and instance_of finds values by the object's module and name.
    val_init_from_template(value, child);
    val_add_child(value, valset);
    return value;
}

// The question before an optional container or list: 0 to go on, 2001 to leave it out, the
// question's status or 2002 (cancel) to end the walk.
status_t confirm_optional(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *child,
                          const char *message) {
    // Mandatory nodes are never put to the user as a question; they are created straight away.
    if (obj_is_mandatory(child)) {
        return NO_ERR;
    }
    uint32_t answer = QRN_YESNO_CANCEL;
    const status_t res =
        get_yes_no(server_cb, session_cb, X(message), obj_get_name(child), QRN_YESNO_YES, &answer);
    if (res != NO_ERR) {
        return res;
    }
    // Yes gives NO_ERR, no gives 2001, which lets the walk go on with the next sibling, and cancel
    // gives 2002, which ends it.
    return answer == QRN_YESNO_YES
               ? NO_ERR
               : (answer == QRN_YESNO_NO ? INFO_OPERATION_SKIPPED : INFO_OPERATION_CANCELED);
}

// Asks for one child of the walked object by its kind; 2001 means nothing was entered.
status_t fill_child(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    obj_template_t *child, val_value_t *valset, val_value_t *reference, boolean write,
                    boolean keys_only, boolean *interrupted) {
    // A leaf or any-type node that already has a value counts as done, so a set can be filled in
    // several passes without asking twice.
    if (obj_is_leaf(child) || obj_is_anyxml(child) || obj_is_anydata(child)) {
        return instance_of(valset, child)
                   ? NO_ERR
                   : get_parm(server_cb, session_cb, rpc, child, valset, reference, interrupted, nullptr);
    }
    if (obj_is_leaf_list(child)) {
        // With this flag on, get_parm answers 2001 for a leaf-list that already has an entry
        // instead of asking for another. The old value is put back because the flag lives in the
        // shared control block.
        const boolean saved = server_cb->fill_leaflist_entry;
        server_cb->fill_leaflist_entry = TRUE;
        const status_t res =
            get_parm(server_cb, session_cb, rpc, child, valset, reference, interrupted, nullptr);
        server_cb->fill_leaflist_entry = saved;
        return res;
    }
    if (obj_is_choice(child)) {
        // Once valset holds a node from one of the cases, the choice is decided: that case is
        // completed and no menu is shown.
        obj_template_t *begun = case_in_set(child, valset);
        return begun
                   ? get_case(server_cb, session_cb, begun, valset, reference, write, keys_only, interrupted)
                   : get_choice(server_cb, session_cb, rpc, child, valset, reference, write, keys_only,
                                interrupted);
    }
    const bool container = obj_is_container(child) || obj_is_rpcio(child);
    if (!container && !obj_is_list(child)) {
        return INFO_OPERATION_SKIPPED;
    }
    // An existing container is left as it is and not walked again. Lists have no such test,
    // because each pass may add one more entry.
    if (container && instance_of(valset, child)) {
        return NO_ERR;
    }
    if (const status_t res = confirm_optional(server_cb, session_cb, child,
                                              container ? "Add optional container " : "Add optional list ");
        res != NO_ERR) {
        return res;
    }
    // Added to valset before it is filled, so a walk that ends inside it leaves the instance there
    // with whatever it has so far.
    val_value_t *value = add_instance(child, valset);
    if (!value) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The reference moves down one level together with the value: the nested walk compares against
    // the reference's own instance of child, or against none.
    return fill_valset_val(server_cb, session_cb, child, value, instance_of(reference, child), write,
                           keys_only, interrupted);
}

// What every exit of a fill puts back: optional mode, and no name of a command being filled.
class FillScope {
public:
    explicit FillScope(server_cb_t *server_cb) : server_cb_(server_cb), optional_(server_cb->optional) {}
    // Runs on every return path, early errors included, so no walk leaves its mode or command name
    // behind in the control block.
    ~FillScope() {
        server_cb_->optional = optional_;
        server_cb_->fill_objname = nullptr;
    }
    FillScope(const FillScope &) = delete;
    FillScope &operator=(const FillScope &) = delete;

private:
    server_cb_t *server_cb_;
    boolean optional_;
};

}  // namespace

// Entry point for filling a set. For an action or a mounted RPC it points valset at the
// operation's input while fill_valset_val walks it; any other set is walked as it stands. When
// called from get_case, rpc holds the case object, which is how the walk learns to cover that case
// instead of all of valset's object.
status_t fill_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                     boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !valset, ERR_INT_NULL_PTR);
    if (interrupted) {
        *interrupted = FALSE;
    }
    FillScope scope(server_cb);
    obj_template_t *setobj = valset->obj;
    const bool mounted_rpc = setobj && obj_is_rpc(setobj) && obj_is_mounted(setobj);
    if (setobj && (mounted_rpc || obj_is_action(setobj))) {
        // The operation's input is what is filled, for the time of the fill.
        obj_template_t *input = obj_find_child(setobj, obj_get_mod_name(setobj), X("input"));
        if (!input) {
            return ERR_OPERATION_FAILED;
        }
        // Governs the banner only. The input is walked either way, and a failure to build the ID
        // is logged without stopping the fill.
        if (interactive_mode() && obj_has_children(input) &&
            (obj_is_mandatory(input) || server_cb->optional)) {
            status_t res = NO_ERR;
            const std::string id = object_id(setobj, &res);
            if (res != NO_ERR) {
                log_error("\nError: generate object ID failed (%s)", status_text(res));
            } else {
                show(std::string("\nFilling ") + (obj_is_mandatory(input) ? "mandatory" : "optional") +
                     (mounted_rpc ? " mounted RPC " : " action ") + id + ":");
            }
        }
        // fill_valset_val takes the walked object from valset->obj, so this swap is what makes it
        // visit the input's children rather than the operation's.
        valset->obj = input;
        const status_t res =
            fill_valset_val(server_cb, session_cb, rpc, valset, reference, write, keys_only, interrupted);
        // Must run whatever the walk returned: the caller's value still stands for the operation,
        // not for its input.
        valset->obj = setobj;
        return res;
    }
    // A finished set would go to the test recorder here; it records nothing yet.
    return fill_valset_val(server_cb, session_cb, rpc, valset, reference, write, keys_only, interrupted);
}

// Walks the children of one object in schema order and lets fill_child handle each that asked
// accepts. It recurses through containers, list entries and cases. Status 2001 from a child means
// go on; any other failure ends the walk at once, and values added before that stay in valset.
status_t fill_valset_val(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                         val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                         boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !valset, ERR_INT_NULL_PTR);
    FillScope scope(server_cb);
    // A case has no value of its own: its children are walked, but their values go directly into
    // valset, which belongs to a node above the case.
    obj_template_t *walked = obj && obj_is_case(obj) ? obj : valset->obj;
    if (!walked) {
        return ERR_INT_NULL_PTR;
    }
    // The operation comes from obj when that is an RPC or action, otherwise from the walked
    // object. It stays null for plain data, and then no command name is set.
    obj_template_t *rpc = obj && (obj_is_rpc(obj) || obj_is_action(obj)) ? obj : nullptr;
    if (!rpc && (obj_is_rpc(walked) || obj_is_action(walked))) {
        rpc = walked;
    }
    if (rpc) {
        server_cb->fill_objname = obj_get_name(rpc);
    }
    // Operations, their input and output and cases are announced elsewhere or not at all. A
    // database object gets its banner only when it is being written or when its keys are
    // collected.
    if (server_cb->fill_banners && !obj_is_rpc(walked) && !obj_is_action(walked) && !obj_is_rpcio(walked) &&
        !obj_is_case(walked) && (!obj_is_data_db(walked) || write || keys_only)) {
        status_t res = NO_ERR;
        const std::string id = object_id(walked, &res);
        const xmlChar *typestr = obj_get_typestr(walked);
        show(std::string("\nFilling ") + (typestr ? C(typestr) : "") + " " + id + ":");
    }
    for (obj_template_t *child = obj_first_child(walked); child; child = obj_next_child(child)) {
        // Operations and notifications nested below a data node are not part of its value, so they
        // are passed over.
        if (obj_is_action(child) || obj_is_notif(child) || obj_is_rpc(child)) {
            continue;
        }
        // Database nodes that can't be configured are left out in every mode, before asked is
        // consulted; the when test applies to command parameters.
        if ((obj_is_data_db(child) && !obj_get_config_flag_deep(child)) || when_false(child, valset)) {
            continue;
        }
        if (!asked(server_cb, walked, child, write, keys_only)) {
            // A child that is not asked for is not lost: its complex reference value is carried
            // over. The copy's status matters, since running out of memory must end the walk.
            if (const status_t res = copy_from_reference(child, valset, reference); res != NO_ERR) {
                return res;
            }
            continue;
        }
        boolean stopped = FALSE;
        const status_t res =
            fill_child(server_cb, session_cb, rpc, child, valset, reference, write, keys_only, &stopped);
        if (interrupted && stopped) {
            *interrupted = TRUE;
        }
        // An interrupt outranks the child's status, so the caller sees ERR_OPERATION_FAILED even
        // if the child reported something milder.
        if (stopped) {
            return ERR_OPERATION_FAILED;
        }
        if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
            return res;
        }
    }
    return NO_ERR;
}

// Asks for a single parameter: decides whether to ask, prints the banner and prompt, and hands
// over to read_answer. 2001 means the question was not put, because the parameter is optional with
// optional mode off, or because a leaf-list already has its entry. The prompt is chosen by base
// type: a yes or no question for an empty type, a note without contents for complex types, and a
// typed prompt for the rest.
status_t get_parm(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, obj_template_t *parm,
                  val_value_t *valset, val_value_t *reference, boolean *interrupted, boolean *skip_rest) {
    QMX_RET_IF_MISSING(!server_cb || !parm || !valset, ERR_INT_NULL_PTR);
    if (skip_rest) {
        *skip_rest = FALSE;
    }
    if (interrupted) {
        *interrupted = FALSE;
    }
    if (!obj_is_mandatory(parm) && !server_cb->optional) {
        return INFO_OPERATION_SKIPPED;
    }
    if (server_cb->fill_leaflist_entry && obj_is_leaf_list(parm) && instance_of(valset, parm)) {
        return INFO_OPERATION_SKIPPED;
    }
    const xmlChar *typestr = obj_get_typestr(parm);
    const char *type = typestr ? C(typestr) : "";
    if (server_cb->fill_banners && obj_is_data_db(parm) && !obj_is_rpcio(parm)) {
        status_t res = NO_ERR;
        const std::string id = object_id(parm, &res);
        if (res != NO_ERR) {
            log_error("\nError: generate object ID failed (%s)", status_text(res));
            return res;
        }
        // The order decides the word shown: a key is called "key" even if it is also mandatory,
        // and a password is called "password" whether it is mandatory or not.
        const char *kind = obj_is_key(parm)         ? "key"
                           : obj_is_password(parm)  ? "password"
                           : obj_is_mandatory(parm) ? "mandatory"
                                                    : "optional";
        show(std::string("\nFilling ") + kind + " " + type + " " + id + ":");
    }
    const qmx_btype_t btyp = obj_get_basetype(parm);
    const std::string name = C(obj_get_name(parm));
    const val_value_t *ref =
        reference ? val_find_child(reference, obj_get_mod_name(parm), obj_get_name(parm)) : nullptr;
    std::string prompt;
    if (btyp == QMX_BT_EMPTY) {
        // For an empty type, presence is the value, so the shown default depends only on whether
        // the reference has an instance.
        prompt = "\nShould flag " + name + " be set? [Y, N]" + (ref ? " [Y]" : " [N]");
    } else if (btyp == QMX_BT_ANY || btyp == QMX_BT_CONTAINER || btyp == QMX_BT_ANYDATA) {
        prompt = std::string("\nEnter value for ") + type + " <" + name + ">";
        if (ref) {
            prompt += std::string(" [") + type + " contents not shown]";
        }
    } else {
        typ_def_t *typdef = obj_get_typdef(parm);
        const xmlChar *tname = typdef ? typ_get_name(typdef) : nullptr;
        // A type without a name of its own is shown by its base type. With a default of 30, a
        // uint32 leaf called timeout gives "Enter uint32 value for leaf <timeout> [30]".
        const char *typname = tname ? C(tname) : tk_get_btype_sym(btyp);
        prompt = std::string("\nEnter ") + typname + " value for " + type + " <" + name + ">" +
                 current_value(session_cb, rpc, parm, reference);
    }
    show(prompt);
    // Has to be set before the line is read, so that completion works on this parameter's values
    // and not on those of the previous question.
    set_completion_state(&server_cb->line_state.completion, rpc, parm, QRN_COMPLETION_VALUE);
    boolean stopped = FALSE;
    const status_t res = read_answer(server_cb, session_cb, &stopped);
    if (interrupted) {
        *interrupted = stopped;
    }
    if (stopped) {
        check_session_drop();
    }
    return res;
}

// Fills one case that has been chosen or begun. A case made up of a single empty-type node is set
// directly, without a prompt; every other case goes through fill_valset. A case that can't be
// configured yields 2001, so the surrounding walk goes on.
status_t get_case(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *casobj,
                  val_value_t *valset, val_value_t *reference, boolean write, boolean keys_only,
                  boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !casobj || !valset, ERR_INT_NULL_PTR);
    if (interrupted) {
        *interrupted = FALSE;
    }
    if (!obj_get_config_flag_deep(casobj) || obj_is_abstract(casobj)) {
        log_error("\nError: No writable objects to fill for this case");
        return INFO_OPERATION_SKIPPED;
    }
    if (server_cb->fill_banners && obj_is_data_db(casobj)) {
        status_t res = NO_ERR;
        const std::string id = object_id(casobj, &res);
        show(std::string("\nFilling ") + (obj_is_mandatory(casobj) ? "mandatory" : "optional") + " case " +
             id + ":");
    }
    obj_template_t *only = obj_first_child(casobj);
    // Having no second child is part of the test: with two nodes the user still has to say which
    // are wanted.
    if (only && !obj_next_child(only) && obj_get_basetype(only) == QMX_BT_EMPTY) {
        // A flag alone needs no question: it is set, once (a leaf-list takes one more entry).
        if (!obj_is_leaf_list(only) && val_find_child(valset, obj_get_mod_name(only), obj_get_name(only))) {
            return NO_ERR;
        }
        status_t res = NO_ERR;
        val_value_t *flag = val_make_empty(obj_get_nsid(only), obj_get_name(only), &res);
        if (!flag) {
            log_error("\nError: malloc of new value failed");
            return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
        }
        // Ties the flag to its object first; the type and the value are set afterwards, so that
        // they are what the finished node carries.
        val_init_from_template(flag, only);
        flag->btyp = QMX_BT_EMPTY;
        flag->v.boo = TRUE;
        val_add_child(flag, valset);
        return NO_ERR;
    }
    // casobj goes in the place of rpc, which makes fill_valset_val walk the case instead of the
    // whole object of valset.
    return fill_valset(server_cb, session_cb, casobj, valset, reference, write, keys_only, interrupted);
}

// Fills a choice in one of three ways: completes a case that valset already has a node from,
// enters the only usable case of a mandatory choice without asking, or prints a numbered menu and
// reads the answer. 2001 means no case can be filled in the current mode.
status_t get_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    obj_template_t *choice, val_value_t *valset, val_value_t *reference, boolean write,
                    boolean keys_only, boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !choice || !valset, ERR_INT_NULL_PTR);
    if (interrupted) {
        *interrupted = FALSE;
    }
    if (write && (!obj_get_config_flag_deep(choice) || obj_is_abstract(choice))) {
        log_error("\nError: choice '%s' has no configurable parameters", C(obj_get_name(choice)));
        return ERR_ACCESS_DENIED;
    }
    const bool mandatory = obj_is_mandatory(choice);
    if (server_cb->fill_banners && obj_is_data_db(choice)) {
        status_t res = NO_ERR;
        show("\nFilling choice " + object_id(choice, &res) + ":");
    }
    // Writing a mandatory choice turns optional mode on until this function returns, get_case
    // included, so the chosen case's optional nodes are offered too. Otherwise the mode stays as
    // it was.
    OptionalMode mode(server_cb, mandatory && (write || server_cb->optional) ? TRUE : server_cb->optional);
    const bool writing = write || server_cb->optional;
    // fill_child sends a begun case to get_case itself, so this branch is for callers that come
    // here directly. Only writable children without a value are asked for.
    if (obj_template_t *begun = case_in_set(choice, valset)) {
        show("\nEnter more parameters to complete the choice:");
        for (obj_template_t *child = obj_first_child(begun); child; child = obj_next_child(child)) {
            if (!writing || !candidate(child) ||
                val_find_child(valset, obj_get_mod_name(child), obj_get_name(child))) {
                continue;
            }
            const status_t res =
                get_parm(server_cb, session_cb, rpc, child, valset, reference, interrupted, nullptr);
            if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
                return res;
            }
        }
        return NO_ERR;
    }
    uint32_t usable = 0;
    obj_template_t *last = nullptr;
    for (obj_template_t *casobj = obj_first_child(choice); casobj; casobj = obj_next_child(casobj)) {
        if (writing && candidate(casobj) && obj_has_children(casobj)) {
            ++usable;
            last = casobj;
        }
    }
    if (!usable) {
        return INFO_OPERATION_SKIPPED;
    }
    // There is nothing to choose, so no menu is printed. An optional choice with one usable case
    // still gets the menu, because it can be skipped with 0.
    if (mandatory && usable == 1) {
        return get_case(server_cb, session_cb, last, valset, reference, write, keys_only, interrupted);
    }
    std::string menu = "\nEnter the number of the selected case statement:\n";
    if (!mandatory) {
        menu += std::string("\n  0: skip optional choice '") + C(obj_get_name(choice)) + "'";
    }
    uint32_t number = 0;
    for (obj_template_t *casobj = obj_first_child(choice); casobj; casobj = obj_next_child(casobj)) {
        if (!writing || !candidate(casobj) || !usable_case(casobj)) {
            continue;
        }
        // Numbers count the listed cases, not their position in the schema: if the second of three
        // cases is obsolete, the others appear as 1 and 2.
        menu += "\n  " + std::to_string(++number) + ": case " + C(obj_get_name(casobj)) + ":";
        for (obj_template_t *child = obj_first_child(casobj); child; child = obj_next_child(child)) {
            if (obj_get_config_flag_deep(child) && !obj_is_abstract(child)) {
                const xmlChar *typestr = obj_get_typestr(child);
                menu += std::string("\n       ") + (typestr ? C(typestr) : "") + " " + C(obj_get_name(child));
            }
        }
    }
    menu += "\n";
    // Zero is offered only where skipping is allowed. An optional choice with two listed cases and
    // no default ends in "Enter case number [0 - 2]: ".
    const std::string first = mandatory ? "1" : "0";
    if (obj_template_t *def = obj_get_default_case(choice)) {
        menu += "\nEnter choice number [" + first + " - " + std::to_string(number) +
                "], [ENTER] for default (" + C(obj_get_name(def)) + "): ";
    } else {
        menu += "\nEnter case number [" + first + " - " + std::to_string(number) + "]: ";
    }
    show(menu);
    return read_answer(server_cb, session_cb, interrupted);
}

// Puts a yes, no or cancel question. The answer is preset to cancel, so a failed read never looks
// like consent, and callers must check the status before the answer. defaultanswer only changes
// the default shown in the text.
status_t get_yes_no(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *message,
                    const xmlChar *name, uint32_t defaultanswer, uint32_t *answer) {
    QMX_RET_IF_MISSING(!server_cb || !answer, ERR_INT_NULL_PTR);
    *answer = QRN_YESNO_CANCEL;
    // A running unit test is never held up by a question: the answer is no, which confirm_optional
    // turns into 2001, so optional containers and lists are left out.
    if (ut_test_running(server_cb)) {
        *answer = QRN_YESNO_NO;
        return NO_ERR;
    }
    set_completion_state(&server_cb->line_state.completion, nullptr, nullptr, QRN_COMPLETION_YESNO);
    std::string text = std::string("\n") + (message ? C(message) : "");
    if (name) {
        text += std::string("'") + C(name) + "'?";
    }
    text += "\nEnter Y for yes, N for no, or C to cancel:";
    text += defaultanswer == QRN_YESNO_NO ? " [default: N]" : " [default: Y]";
    show(text);
    return read_answer(server_cb, session_cb, nullptr);
}

// Gives the value for a command's target, either a copy of the given one or one asked for through
// get_parm. The caller owns the result. Null with *res at NO_ERR means that nothing was entered,
// so null alone is not a failure.
val_value_t *get_target_value(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                              obj_template_t *target, const val_value_t *given, status_t *res,
                              boolean *interrupted) {
    QMX_RET_IF_MISSING(!server_cb || !target || !res, nullptr);
    *res = NO_ERR;
    if (interrupted) {
        *interrupted = FALSE;
    }
    if (!obj_is_leafy(target) && !obj_is_anyxml(target) && !obj_is_anydata(target)) {
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    if (obj_is_abstract(target)) {
        log_error("\nError: no access to abstract objects");
        *res = ERR_MAX_ACCESS_EXCEEDED;
        return nullptr;
    }
    if (given) {
        val_value_t *copy = val_clone(given);
        if (!copy) {
            log_error("\nError: malloc failed");
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        // A value made for another object is renamed, namespace included, so that it goes by the
        // target's name.
        if (copy->obj != target) {
            val_set_qname(copy, obj_get_nsid(target), obj_get_name(target), xml_strlen(obj_get_name(target)));
        }
        return copy;
    }
    obj_template_t *parent = obj_get_real_parent(target);
    // A top-level target has no parent that could hold a value, so a generic struct serves as the
    // holder.
    if (!parent || obj_is_root(parent)) {
        parent = qmx_get_gen_struct();
    }
    // A temporary parent: get_parm works on a set of children, so the target needs a set to go
    // into.
    val_value_t *scratch = val_new_value();
    if (!scratch) {
        log_error("\nError: malloc failed");
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(scratch, parent);
    const xmlChar *saved_name = server_cb->fill_objname;
    server_cb->fill_objname = rpc ? obj_get_name(rpc) : nullptr;
    {
        // Without optional mode get_parm would return 2001 for a target that is not mandatory,
        // although the caller asked for exactly this one. The inner block ends the mode right
        // after the question.
        OptionalMode mode(server_cb, TRUE);
        *res = get_parm(server_cb, session_cb, rpc, target, scratch, nullptr, interrupted, nullptr);
    }
    server_cb->fill_objname = saved_name;
    val_value_t *entered = nullptr;
    if (*res == INFO_OPERATION_SKIPPED) {
        *res = NO_ERR;
    } else if (*res == NO_ERR) {
        entered = val_find_child(scratch, obj_get_mod_name(target), obj_get_name(target));
        if (entered) {
            // Detached before scratch is freed below; otherwise the returned value would be
            // released together with its temporary parent.
            val_remove_child(entered);
        }
    }
    val_free_value(scratch);
    return entered;
}
