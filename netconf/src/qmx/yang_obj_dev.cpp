/*
 * Reads one deviation statement from the token chain and queues it on the module, without looking
 * for the target object. The entry function reads the target, then its block, where each deviate
 * goes through a DeviateReader that fills an obj_deviate_t. The reader remembers ordinary errors
 * and carries on, so that the cursor stays in step and later errors are still reported; fatal ones
 * return at once. A deviate joins its deviation only when it was read without error and passes
 * check_deviate_conflicts. A deviation whose reading returns an error is freed instead of queued.
 */
#include "yang_obj_dev.h"

#include <iterator>
#include <string_view>

#include "log.h"
#include "obj_deviation.h"
#include "obj_key.h"
#include "obj_meta.h"
#include "qmx_appinfo.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"
#include "yang.h"
#include "yang_appinfo.h"
#include "yang_typ.h"

namespace {

constexpr const char *NOT_SUPPORTED_MSG = "\nError: sub-clauses not allowed for 'not-supported'";

// A recorded position doubles as the sign that a sub-statement was written: mark() stores the
// module, which stays null otherwise. This is how "config false" is told from no config at all.
bool present(const qmx_error_t &pos) {
    return pos.mod != nullptr;
}

// The position is that of the current token, so this must run while the keyword is still current,
// before the argument is consumed. Without a current token, line and column are 0 but the module
// is still set, so present() holds.
void mark(tk_chain_t *tkc, qmx_module_t *mod, qmx_error_t *pos) {
    const tk_token_t *tk = tk_cur_token(tkc);
    qmx_set_error(pos, mod, tk ? tk->linenum : 0, tk ? tk->linepos : 0);
}

// ------------------------------------------------------------------ deviate sub-statements

enum class Sub { type, units, deflt, config, mandatory, minelems, maxelems, must, unique };

// A sub-statement keyword and the message for each deviate argument that refuses it
// (add, delete, replace; nullptr: allowed). not-supported refuses every sub-statement.
struct SubRule {
    std::string_view keyword;
    Sub sub;
    // Indexed by devi->arg - OBJ_DARG_ADD, so the entries must stay in the order add, delete,
    // replace.
    const char *refused[3];
};

constexpr SubRule sub_rules[] = {
    {"type",
     Sub::type,
     {"\nError: type-stmt cannot be added", "\nError: type-stmt cannot be deleted", nullptr}},
    {"units", Sub::units, {nullptr, nullptr, nullptr}},
    {"default", Sub::deflt, {nullptr, nullptr, nullptr}},
    {"config", Sub::config, {nullptr, "\nError: config-stmt cannot be deleted", nullptr}},
    {"mandatory", Sub::mandatory, {nullptr, "\nError: mandatory-stmt cannot be deleted", nullptr}},
    {"min-elements", Sub::minelems, {nullptr, "\nError: min-elements-stmt cannot be deleted", nullptr}},
    {"max-elements", Sub::maxelems, {nullptr, "\nError: max-elements-stmt cannot be deleted", nullptr}},
    {"must", Sub::must, {nullptr, nullptr, "\nError: must-stmt cannot be replaced"}},
    {"unique", Sub::unique, {nullptr, nullptr, "\nError: unique-stmt cannot be replaced"}},
};

// Only plain string tokens can match, and the whole keyword must be equal. The view is built from
// the token's own length. Null means "not a deviate sub-statement", which read_block turns into an
// error.
const SubRule *find_rule(const tk_token_t *tk) {
    if (tk->typ != TK_TT_TSTRING) {
        return nullptr;
    }
    const std::string_view kw(to_char(tk->val), tk->len);
    for (const auto &rule : sub_rules) {
        if (rule.keyword == kw) {
            return &rule;
        }
    }
    return nullptr;
}

// One deviate being read.
struct DeviateReader {
    yang_pcb_t *pcb;
    tk_chain_t *tkc;
    qmx_module_t *mod;
    obj_deviate_t *devi;
    // Holds the last error that did not stop the reading. consume_deviate frees the deviate when
    // this is set, even if the last step itself succeeded.
    status_t res = NO_ERR;  // the deviate's own remembered status
    // Set by read_type and tested by read_block, which then leaves the block before its closing
    // brace.
    bool type_failed = false;
    // The duplicate flags live in the reader because each sub-statement is read by a separate call
    // and the flags must outlast it. A repeated type is noticed through devi->typdef instead, and
    // default, must and unique go to queues, so they need no flag.
    boolean dup_units = false;
    boolean dup_config = false;
    boolean dup_mandatory = false;
    boolean dup_min = false;
    boolean dup_max = false;

    // NO_ERR never overwrites an earlier error, so a good sub-statement after a bad one cannot
    // clear the status.
    void keep(status_t r) {
        if (r != NO_ERR) {
            res = r;
        }
    }

    // 0 when the argument allows the sub-statement; 347 after logging why not.
    status_t check_allowed(const SubRule &rule) {
        const char *msg = nullptr;
        switch (devi->arg) {
            // The argument was unknown and has already been reported, so its sub-statements are
            // let through without a second error each. The deviate is dropped anyway, since
            // read_deviate_arg remembered the error.
            case OBJ_DARG_NONE:
                return NO_ERR;
            case OBJ_DARG_ADD:
            case OBJ_DARG_DELETE:
            case OBJ_DARG_REPLACE:
                // Add gives index 0, delete 1 and replace 2. A type under delete therefore picks
                // the second entry of its row and is refused, while under replace it finds nullptr
                // and is allowed.
                msg = rule.refused[devi->arg - OBJ_DARG_ADD];
                break;
            case OBJ_DARG_NOT_SUPPORTED:
                msg = NOT_SUPPORTED_MSG;
                break;
            default:
                return SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        if (!msg) {
            return NO_ERR;
        }
        log_error("%s", msg);
        qmx_print_errormsg(tkc, mod, ERR_INVALID_DEVIATE_SUB_CLAUSE);
        return ERR_INVALID_DEVIATE_SUB_CLAUSE;
    }

    status_t read_type();
    status_t read_default();
    status_t read_unique();
    status_t read(const SubRule &rule);
    status_t read_block();
};

status_t DeviateReader::read_type() {
    if (devi->typdef) {
        log_error("\nError: type-stmt already entered");
        // A second type is still parsed, into a scratch typedef, so that its tokens are consumed
        // and the first type stays untouched. The result is ERR_ENTRY_EXISTS even when the second
        // type reads well; only a fatal status takes its place.
        typ_def_t *scratch = typ_new_typdef();
        if (!scratch) {
            return ERR_INT_MALLOC_FAILED;
        }
        status_t r = yang_typ_consume_type(pcb, tkc, mod, scratch);
        typ_free_typdef(scratch);
        return yang_fatal_status(r) ? r : ERR_ENTRY_EXISTS;
    }
    devi->typdef = typ_new_typdef();
    if (!devi->typdef) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t r = yang_typ_consume_type(pcb, tkc, mod, devi->typdef);
    if (r != NO_ERR) {
        // The rest of the deviate's block is left to the deviation's own loop.
        mod->flags |= QMX_FL_DEV_TYPE_FAILED;
        type_failed = true;
    }
    return r;
}

status_t DeviateReader::read_default() {
    // The clause reader gets no duplicate flag here: a deviate may hold several defaults, and each
    // becomes its own entry in defvalQ. The entry belongs to this method until it is queued, so it
    // is freed on error and also when no text came back.
    obj_defval_tk_t *dv = obj_new_defval_tk();
    if (!dv) {
        return ERR_INT_MALLOC_FAILED;
    }
    mark(tkc, mod, &dv->tkerr);
    status_t r = yang_consume_strclause(tkc, mod, &dv->defval, nullptr, &devi->appinfoQ);
    if (r != NO_ERR || !dv->defval) {
        obj_free_defval_tk(dv);
        return r;
    }
    dlq_enque(&dv->qhdr, &devi->defvalQ);
    return NO_ERR;
}

status_t DeviateReader::read_unique() {
    obj_unique_t *un = obj_new_unique();
    if (!un) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Taken before the clause is read, because afterwards the current token is no longer the
    // keyword.
    mark(tkc, mod, &un->tkerr);
    status_t r = yang_consume_strclause(tkc, mod, &un->xpath, nullptr, &devi->appinfoQ);
    if (r != NO_ERR || !un->xpath) {
        obj_free_unique(un);
        return r;
    }
    dlq_enque(&un->qhdr, &devi->uniqueQ);
    return NO_ERR;
}

// The position is recorded first, then the argument is checked, then the value is read
// whether it was allowed or not.
status_t DeviateReader::read(const SubRule &rule) {
    // Default, must and unique have no position field in the deviate, so they fall to the empty
    // default branch. Default and unique entries record their own position as they are made.
    switch (rule.sub) {
        case Sub::type:
            mark(tkc, mod, &devi->type_tkerr);
            break;
        case Sub::units:
            mark(tkc, mod, &devi->units_tkerr);
            break;
        case Sub::config:
            mark(tkc, mod, &devi->config_tkerr);
            break;
        case Sub::mandatory:
            mark(tkc, mod, &devi->mandatory_tkerr);
            break;
        case Sub::minelems:
            mark(tkc, mod, &devi->minelems_tkerr);
            break;
        case Sub::maxelems:
            mark(tkc, mod, &devi->maxelems_tkerr);
            break;
        default:
            break;
    }
    status_t allowed = check_allowed(rule);
    if (yang_fatal_status(allowed)) {
        return allowed;
    }
    // A refused sub-statement is remembered but not returned, so the switch below still consumes
    // its value. Otherwise its argument would be taken for the next sub-statement.
    keep(allowed);
    dlq_hdr_t *appinfoQ = &devi->appinfoQ;
    switch (rule.sub) {
        case Sub::type:
            return read_type();
        case Sub::units:
            return yang_consume_strclause(tkc, mod, &devi->units, &dup_units, appinfoQ);
        case Sub::deflt:
            return read_default();
        case Sub::config:
            return yang_consume_boolean(tkc, mod, &devi->config, &dup_config, appinfoQ);
        case Sub::mandatory:
            return yang_consume_boolean(tkc, mod, &devi->mandatory, &dup_mandatory, appinfoQ);
        case Sub::minelems:
            return yang_consume_uint32(tkc, mod, &devi->minelems, &dup_min, appinfoQ);
        case Sub::maxelems:
            return yang_consume_max_elements(tkc, mod, &devi->maxelems, &dup_max, appinfoQ);
        case Sub::must:
            return yang_consume_must(pcb, tkc, mod, &devi->mustQ, appinfoQ, false);
        case Sub::unique:
            return read_unique();
    }
    return SET_ERROR(ERR_INT_INVALID_VALUE);
}

// From after '{' to the closing '}' (or to a failed type, which ends the deviate at once).
status_t DeviateReader::read_block() {
    for (;;) {
        tk_token_t *tk = tk_advance(tkc);
        if (!tk) {
            // The input ended inside the block. There is nothing left to resynchronise on, so this
            // returns instead of being remembered.
            qmx_print_errormsg(tkc, mod, ERR_EOF_REACHED);
            return ERR_EOF_REACHED;
        }
        if (tk->typ == TK_TT_RBRACE) {
            return NO_ERR;
        }
        status_t r = NO_ERR;
        // An extension usage is kept with the deviate. apply_deviation's steps later hand it to
        // the target when the argument is add.
        if (tk->typ == TK_TT_MSTRING) {
            r = qmx_consume_appinfo(tkc, mod, &devi->appinfoQ);
        } else if (const SubRule *rule = find_rule(tk)) {
            r = read(*rule);
        } else {
            // A string token that is no known keyword is a wrong value; another kind of token is a
            // wrong type.
            r = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
            qmx_mod_exp_err(tkc, mod, r, "deviate-stmt sub-clause");
        }
        if (yang_fatal_status(r)) {
            return r;
        }
        keep(r);
        // NO_ERR does not hide the failure: keep() has just stored the type's status, and
        // consume_deviate checks it.
        if (type_failed) {
            return NO_ERR;
        }
    }
}

obj_deviate_arg_t deviate_arg(const xmlChar *str) {
    // The order must match the enum, which has to run consecutively from OBJ_DARG_ADD. For
    // example, "replace" is found at index 2 and becomes OBJ_DARG_ADD + 2. Null or unknown text
    // gives OBJ_DARG_NONE.
    static constexpr std::string_view names[] = {"add", "delete", "replace", "not-supported"};
    const std::string_view text(str ? to_char(str) : "");
    for (size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == text) {
            return static_cast<obj_deviate_arg_t>(OBJ_DARG_ADD + i);
        }
    }
    return OBJ_DARG_NONE;
}

// The argument string into devi->arg; an unknown one is reported and remembered.
status_t read_deviate_arg(DeviateReader &rd) {
    xmlChar *str = nullptr;
    status_t r = yang_consume_string(rd.tkc, rd.mod, &str);
    if (r != NO_ERR) {
        qmx_mem_free(str);
        return r;
    }
    rd.devi->arg = deviate_arg(str);
    if (rd.devi->arg == OBJ_DARG_NONE) {
        log_error("\nError: invalid deviate-stmt argument '%s'", to_char(str));
        yang_report_unexpected(rd.tkc, rd.mod, ERR_WRONG_TOKEN_VALUE,
                               "add, replace, delete, or not-supported");
        // Remembered rather than returned, so that the caller still reads the body and the cursor
        // passes the whole statement.
        rd.keep(ERR_WRONG_TOKEN_VALUE);
    }
    qmx_mem_free(str);
    return NO_ERR;
}

// The token after the argument: '{' opens the block; ';' ends a not-supported deviate.
status_t read_deviate_body(DeviateReader &rd) {
    tk_token_t *tk = tk_advance(rd.tkc);
    if (!tk) {
        qmx_print_errormsg(rd.tkc, rd.mod, ERR_EOF_REACHED);
        return ERR_EOF_REACHED;
    }
    if (tk->typ == TK_TT_LBRACE) {
        return rd.read_block();
    }
    if (tk->typ == TK_TT_SEMICOL && rd.devi->arg == OBJ_DARG_NOT_SUPPORTED) {
        // Only not-supported is complete without a block. Another argument followed by ';' has
        // nothing to change and is reported with "left brace" as the expected token.
        rd.devi->empty = true;
        return NO_ERR;
    }
    const bool semicolon = tk->typ == TK_TT_SEMICOL;
    yang_report_unexpected(rd.tkc, rd.mod, ERR_WRONG_TOKEN_TYPE,
                           semicolon ? "left brace" : "semi-colon or left brace");
    if (tk->typ == TK_TT_RBRACE) {
        // Without this step back the brace would be swallowed here, and the loop over the
        // deviation's sub-statements would miss its own end.
        tk_backup(rd.tkc);  // the deviation's own end
    }
    return ERR_WRONG_TOKEN_TYPE;
}

// One deviate statement, the keyword current; appended to the deviation's deviate queue
// when it was read without error and clashes with no deviate before it.
status_t consume_deviate(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_deviation_t *dev) {
    obj_deviate_t *devi = obj_new_deviate();
    if (!devi) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // Later clash messages name this line, so it must be the deviate keyword's position.
    mark(tkc, mod, &devi->tkerr);
    DeviateReader rd{pcb, tkc, mod, devi};
    status_t r = read_deviate_arg(rd);
    if (r == NO_ERR) {
        r = read_deviate_body(rd);
    }
    // Fatal errors leave at once. Other errors join those remembered while reading, and either
    // kind frees the deviate, which belongs to this function until it is queued.
    if (yang_fatal_status(r)) {
        obj_free_deviate(devi);
        return r;
    }
    rd.keep(r);
    if (rd.res != NO_ERR) {
        obj_free_deviate(devi);
        return rd.res;
    }
    // Checked before queuing, since the deviate would otherwise be compared with itself and clash.
    r = check_deviate_conflicts(tkc, mod, devi, &dev->deviateQ);
    if (r != NO_ERR) {
        obj_free_deviate(devi);
        return r;
    }
    dlq_enque(&devi->qhdr, &dev->deviateQ);
    return NO_ERR;
}

// ------------------------------------------------------------------ the deviation

struct DeviationDups {
    boolean descr = false;
    boolean ref = false;
};

status_t consume_deviation_sub(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_deviation_t *dev,
                               DeviationDups &dups) {
    const tk_token_t *tk = tk_cur_token(tkc);
    if (tk->typ == TK_TT_MSTRING) {
        return qmx_consume_appinfo(tkc, mod, &dev->appinfoQ);
    }
    if (yang_is_keyword(tk, "description")) {
        return yang_consume_descr(tkc, mod, &dev->descr, &dups.descr, &dev->appinfoQ);
    }
    if (yang_is_keyword(tk, "reference")) {
        return yang_consume_descr(tkc, mod, &dev->ref, &dups.ref, &dev->appinfoQ);
    }
    if (yang_is_keyword(tk, "deviate")) {
        return consume_deviate(pcb, tkc, mod, dev);
    }
    // The order of tests above matters only for extension usages, which are a token type of their
    // own; what is left is reported with the three keywords allowed here.
    status_t r = tk->typ == TK_TT_TSTRING ? ERR_WRONG_TOKEN_VALUE : ERR_WRONG_TOKEN_TYPE;
    qmx_mod_exp_err(tkc, mod, r, "description, reference, or deviate");
    return r;
}

// After the target: ';' (empty deviation), or the block. Another token is reported and
// ends the statement without being held against it.
status_t consume_deviation_body(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, obj_deviation_t *dev) {
    boolean block = false;
    // End of input is passed on. Other failures give NO_ERR, so a deviation whose target was read
    // can still be queued, with no deviates and with empty left unset.
    status_t res = yang_consume_block_open(tkc, mod, &block);
    if (res != NO_ERR) {
        return res == ERR_EOF_REACHED ? res : NO_ERR;
    }
    if (!block) {
        dev->empty = true;
        return NO_ERR;
    }
    DeviationDups dups;
    return yang_consume_substmts(tkc, mod, nullptr, [&](const tk_token_t *) {
        return consume_deviation_sub(pcb, tkc, mod, dev, dups);
    });
}

void add_deviation(tk_chain_t *tkc, qmx_module_t *mod, obj_deviation_t *dev) {
    // NO_ERR is also the state in which the apply step considers a deviation still to be resolved,
    // so a fresh one is picked up there.
    dev->res = NO_ERR;
    dlq_enque(&dev->qhdr, &mod->deviationQ);
    if (!mod->stmtmode) {
        return;
    }
    yang_stmt_t *stmt = yang_new_deviation_stmt(dev);
    if (!stmt) {
        log_error("\nError: malloc failure for obj_stmt");
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        // Only the statement-order record is lost; the deviation itself is already in deviationQ
        // and will still be applied.
        return;
    }
    dlq_enque(&stmt->qhdr, &mod->stmtQ);
}

// A clash between the new deviate and one already entered, reported at the new one.
void report_clash(tk_chain_t *tkc, qmx_module_t *mod, obj_deviate_t *devi, const char *what, uint32_t line) {
    log_error("\nError: '%s' deviate-stmt already entered on line %u", what, line);
    yang_report_at(tkc, mod, &devi->tkerr, ERR_INVALID_DEVIATE_SUB_CLAUSE);
}

// Must and unique are missing from the table on purpose of the rule: several deviates of one
// target may each carry them. The loop does not stop at the first clash, so each shared property
// is reported.
bool clashes_with(tk_chain_t *tkc, qmx_module_t *mod, obj_deviate_t *devi, const obj_deviate_t *old) {
    if (old->arg == OBJ_DARG_NOT_SUPPORTED) {
        log_error("\nError: not-supported deviate-stmt already entered on line %u", old->tkerr.linenum);
        yang_report_at(tkc, mod, &devi->tkerr, ERR_INVALID_DEVIATE_SUB_CLAUSE);
        return true;
    }
    struct Prop {
        const char *name;
        const qmx_error_t obj_deviate_t::*pos;
    };
    static constexpr Prop props[] = {
        {"type", &obj_deviate_t::type_tkerr},
        {"units", &obj_deviate_t::units_tkerr},
        {"default", nullptr},
        {"config", &obj_deviate_t::config_tkerr},
        {"mandatory", &obj_deviate_t::mandatory_tkerr},
        {"min-elements", &obj_deviate_t::minelems_tkerr},
        {"max-elements", &obj_deviate_t::maxelems_tkerr},
    };
    bool clash = false;
    for (const auto &p : props) {
        const bool both = p.pos ? present(devi->*p.pos) && present(old->*p.pos)
                                : !dlq_isEmpty(&devi->defvalQ) && !dlq_isEmpty(&old->defvalQ);
        if (both) {
            // The line given is that of the older deviate keyword, not of the property inside it.
            report_clash(tkc, mod, devi, p.name, old->tkerr.linenum);
            clash = true;
        }
    }
    return clash;
}

}  // namespace

status_t check_deviate_conflicts(tk_chain_t *tkc, qmx_module_t *mod, obj_deviate_t *devi,
                                 dlq_hdr_t *deviateQ) {
    QMX_RET_IF_MISSING(!devi || !deviateQ, ERR_MISSING_PARAMETER);
    // Not-supported must stand alone, in either order. This test covers it coming second, as in
    // "add" then "not-supported"; clashes_with covers it coming first.
    if (devi->arg == OBJ_DARG_NOT_SUPPORTED && !dlq_isEmpty(deviateQ)) {
        log_error("\nError: 'not-supported' deviate-stmt not allowed");
        yang_report_at(tkc, mod, &devi->tkerr, ERR_INVALID_DEVIATE_SUB_CLAUSE);
        return ERR_INVALID_DEVIATE_SUB_CLAUSE;
    }
    bool clash = false;
    for (auto *old = dlq_firstRec<obj_deviate_t>(deviateQ); old; old = dlq_nextRec(old)) {
        // The call comes before "|| clash" so that it runs for each earlier deviate. The other way
        // round, the first clash would short-circuit the rest and their messages would be lost.
        clash = clashes_with(tkc, mod, devi, old) || clash;
    }
    return clash ? ERR_INVALID_DEVIATE_SUB_CLAUSE : NO_ERR;
}

status_t yang_obj_consume_deviation(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !mod, ERR_MISSING_PARAMETER);
    obj_deviation_t *dev = obj_new_deviation();
    if (!dev) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    mark(tkc, mod, &dev->tkerr);
    status_t res = yang_consume_string(tkc, mod, &dev->target);
    if (!yang_fatal_status(res)) {
        status_t bodyres = consume_deviation_body(pcb, tkc, mod, dev);
        // The body is read even after a non-fatal target error, to bring the cursor to the
        // statement's end. If both fail, the body's status is the one returned.
        res = bodyres != NO_ERR ? bodyres : res;
    }
    // A deviation without a target has nothing to be applied to, so it is freed even when the
    // status is NO_ERR.
    if (res != NO_ERR || !dev->target) {
        obj_free_deviation(dev);
        return res;
    }
    add_deviation(tkc, mod, dev);
    return NO_ERR;
}
