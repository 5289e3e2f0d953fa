/*
 * Handles extension usages whose body is itself YANG: the data definitions between the braces end
 * up, marked abstract, on the module's top-level object queue. yang_data collects the block in a
 * local queue, moves the objects into the module one by one and checks that they amount to one
 * container; the augment handler instead passes the token chain to the ordinary augment reader.
 * Registration is guarded by one file-wide flag, which clean-up resets so that it can run again.
 */
#include "yang_data.h"

#include "log.h"
#include "obj_access.h"
#include "obj_queue.h"
#include "obj_struct.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_str.h"
#include "qmxmod_load.h"
#include "yang_appinfo.h"
#include "yang_obj.h"
#include "yang_obj_aug.h"
#include "yang_struct.h"

namespace {

boolean registered = false;

// Turns just the not-found result into success; a module that is found but fails to load still
// reports its own error.
status_t load_optional(const char *modname) {
    qmx_module_t *mod = nullptr;
    status_t res = qmxmod_load_module(to_xml(modname), nullptr, nullptr, &mod);
    return res == ERR_MODULE_NOT_FOUND ? NO_ERR : res;
}

const char *arg_text(const xmlChar *arg) {
    return arg ? to_char(arg) : "none";
}

// The statements of the block up to (not over) its '}': data definitions into que, usages
// to the module. The last error is returned; running out of tokens gives 377.
status_t read_definitions(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que) {
    status_t kept = NO_ERR;
    for (;;) {
        // The next token is peeked at, not taken, so that the closing brace is still there for
        // yang_data to consume.
        const tk_type_t next = tk_next_typ(tkc);
        if (next == TK_TT_RBRACE) {
            return kept;
        }
        tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            qmx_mod_exp_err(tkc, mod, ERR_EOF_REACHED, "data-def-stmt");
            return ERR_YANG_FILE_MISSING_RIGHT_BRACE;
        }
        status_t res = NO_ERR;
        if (tk->typ == TK_TT_TSTRING) {
            // The flag is up just while this object is read, and it is lowered before the result
            // is looked at, so an error return cannot leave it set for the rest of the module.
            pcb->in_yangdata = true;
            res = yang_obj_consume_datadef(pcb, tkc, mod, que, nullptr);
            pcb->in_yangdata = false;
        } else if (tk->typ == TK_TT_MSTRING) {
            res = qmx_consume_appinfo(tkc, mod, &mod->appinfoQ);
        } else {
            res = ERR_WRONG_TOKEN_TYPE;
            yang_report_unexpected(tkc, mod, res, "data-def-stmt");
            // Skipping the rest of the unknown statement lets the loop resume at the next one; a
            // fatal failure of the skip replaces the token error.
            status_t skipres = yang_skip_statement(tkc, mod);
            res = yang_fatal_status(skipres) ? skipres : res;
        }
        if (yang_fatal_status(res)) {
            return res;
        }
        // A non-fatal error does not stop the loop, so later statements are still read and can
        // report their own errors.
        kept = res != NO_ERR ? res : kept;
    }
}

// A choice whose every case holds one container: RFC 8040 and yanglint take it as one
// container, the one its instance holds.
bool choice_of_containers(obj_template_t *choice) {
    dlq_hdr_t *caseQ = obj_get_datadefQ(choice);
    if (!caseQ || dlq_isEmpty(caseQ)) {
        return false;
    }
    // A child that is not a case node stands for its own case and is tested directly. With cases
    // {container a} and {container b} the result is true; a case holding a container and a leaf
    // makes it false, as does an empty one.
    for (auto *cas = dlq_firstRec<obj_template_t>(caseQ); cas; cas = dlq_nextRec(cas)) {
        obj_template_t *only = cas;
        if (cas->kind == OBJ_KIND_CASE) {
            dlq_hdr_t *childQ = obj_get_datadefQ(cas);
            only = childQ ? dlq_firstRec<obj_template_t>(childQ) : nullptr;
            if (!only || dlq_nextRec(only)) {
                return false;
            }
        }
        if (only->kind != OBJ_KIND_CONTAINER) {
            return false;
        }
    }
    return true;
}

// Moves the objects read into the module; *count gets the containers and uses among them.
// An add failure ends the walk and is returned.
status_t add_definitions(tk_chain_t *tkc, qmx_module_t *mod, const xmlChar *arg, dlq_hdr_t *que,
                         uint32_t *count) {
    // Each object leaves the queue before it is added, so after a failure the queue holds just the
    // objects not yet tried, and yang_data frees those. A uses counts as one without being
    // expanded.
    while (auto *obj = dlq_dequeRec<obj_template_t>(que)) {
        if (obj->kind == OBJ_KIND_CONTAINER || obj->kind == OBJ_KIND_USES ||
            (obj->kind == OBJ_KIND_CHOICE && choice_of_containers(obj))) {
            (*count)++;
        } else if (obj->kind == OBJ_KIND_LIST || obj->kind == OBJ_KIND_LEAF_LIST) {
            log_warn("\nWarning: yang-data %s:%s is list or leaf-list not XML safe", to_char(mod->name),
                     arg_text(arg));
        }
        status_t res = yang_data_add_top(tkc, mod, obj);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

}  // namespace

status_t yang_data_add_top(tk_chain_t *tkc, qmx_module_t *mod, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!mod || !obj, ERR_MISSING_PARAMETER);
    obj_set_abstract(obj);
    const xmlChar *name = obj_get_name(obj);
    // The name is checked before the object is queued; on this path the object is freed here, so
    // the caller must not touch it after a failure.
    if (!name || !qmx_valid_name2(name)) {
        obj_free_template(obj);
        qmx_print_errormsg(tkc, mod, ERR_INVALID_VALUE);
        return ERR_INVALID_VALUE;
    }
    return yang_obj_add_object(tkc, mod, &mod->datadefQ, obj);
}

status_t yang_data(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *, void *,
                   const xmlChar *arg, uint32_t, void *) {
    if (!pcb || !mod || !tkc) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug2("\nyang_data: consume %s:%s", to_char(mod->name), arg_text(arg));
    status_t res = qmx_consume_token(tkc, mod, TK_TT_LBRACE);
    if (res != NO_ERR) {
        return res;
    }
    dlq_hdr_t que;
    dlq_createSQue(&que);
    res = read_definitions(pcb, tkc, mod, &que);
    // Here the closing brace cannot be expected any more, so the handler leaves without trying to
    // take it, after freeing what was read.
    if (yang_fatal_status(res) || res == ERR_YANG_FILE_MISSING_RIGHT_BRACE) {
        obj_clean_datadefQ(&que);
        return res;
    }
    uint32_t count = 0;
    // After a non-fatal read error nothing is added and count stays 0, so the result becomes
    // ERR_INVALID_VALUE below.
    if (res == NO_ERR) {
        res = add_definitions(tkc, mod, arg, &que, &count);
    }
    obj_clean_datadefQ(&que);
    // The count is known only after the move: with two containers it is 2 and the usage fails, but
    // both objects are already in mod->datadefQ.
    if (count != 1) {
        log_error("\nError: yang-data %s:%s does not resolve to 1 container object (%u)", to_char(mod->name),
                  arg_text(arg), count);
        qmx_print_errormsg(tkc, mod, ERR_INVALID_VALUE);
        res = ERR_INVALID_VALUE;
    }
    // The closing brace is taken in every case: left behind, it would end the module body.
    status_t endres = qmx_consume_token(tkc, mod, TK_TT_RBRACE);
    return res != NO_ERR ? res : endres;
}

status_t augment_yang_data(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *, void *,
                           const xmlChar *arg, uint32_t, void *) {
    if (!pcb || !mod || !tkc) {
        return ERR_MISSING_PARAMETER;
    }
    log_debug2("\naugment_yang_data: consume %s:%s", to_char(mod->name), arg_text(arg));
    // Without an argument the chain still stands on the keyword, and backing up would put it one
    // token too early.
    if (arg) {
        tk_backup(tkc);  // the keyword and the path now read like an augment statement
    }
    return yang_obj_consume_augment(pcb, tkc, mod);
}

status_t yang_data_init(void) {
    if (registered) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    // Set before the entries are made, so after a failed registration a new attempt is refused
    // until yang_data_cleanup has run.
    registered = true;
    struct Reg {
        const char *modname;
        const char *extname;
        ext_cbfn_t cbfn;
    };
    static constexpr Reg regs[] = {
        {"ietf-restconf", "yang-data", yang_data},
        {"yang-data-ext", "augment-yang-data", augment_yang_data},
        {"ietf-yang-structure-ext", "structure", structure},
        {"ietf-yang-structure-ext", "augment-structure", augment_structure},
    };
    for (const Reg &r : regs) {
        status_t res = new_cbfn_ent(to_xml(r.modname), to_xml(r.extname), r.cbfn, nullptr);
        if (res != NO_ERR) {
            return res;
        }
    }
    return NO_ERR;
}

// Resets the flag alone; the callback entries made through new_cbfn_ent are not removed here.
void yang_data_cleanup(void) {
    registered = false;
}

boolean yang_data_is_registered(void) {
    return registered;
}

status_t yang_data_load_modules(void) {
    status_t res = load_optional("yang-data-ext");
    return res == NO_ERR ? load_optional("ietf-yang-structure-ext") : res;
}
