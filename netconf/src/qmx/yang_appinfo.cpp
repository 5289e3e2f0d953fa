/*
 * Reads extension usages from a token chain into queues of records and later binds the records to
 * their extension definitions. The three public consume functions hand different options to
 * consume_usages; consume_one then reads keyword, argument and nested block, and queues the record
 * once all of it was read. Module-level usages can be looked up while reading, so that a callback
 * or a built-in rule acts at once. Resolving walks the queues, reports unknown definitions and
 * wrong arguments, and descends into nested usages. A record belongs to the reader until it is
 * queued.
 */
#include "yang_appinfo.h"

#include "ext.h"
#include "grp.h"
#include "log.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "qmx_modutil.h"
#include "qmx_settings.h"
#include "xml_util.h"
#include "xmlns.h"
#include "yang.h"

namespace {

// How one usage is read: the three public forms differ only in these.
struct ConsumeOpts {
    bool backup;           // the caller stands on the keyword: step back so it is read again
    bool top;              // module level: act on found definitions at once
    bool allow_structure;  // module level: structure usages are read here too
    bool allow_noprefix;   // an unprefixed keyword is accepted as a usage
};

// Statuses after which the chain cannot be read any further.
bool is_fatal_read(status_t res) {
    return (res >= 1 && res <= 123) || res == ERR_MISSING_PARAMETER || res == ERR_EOF_REACHED;
}

// Statuses that end a resolve pass.
bool is_fatal_resolve(status_t res) {
    // Unlike the read test, this leaves out ERR_MISSING_PARAMETER: bind_definition returns it for
    // a usage without its required argument, and the rest of the queue must still be resolved.
    // Status 123 ends the pass, 124 lets it go on.
    return (res != NO_ERR && res < 124) || res == ERR_EOF_REACHED;
}

bool same_text(const xmlChar *a, const char *b) {
    return a && xml_strcmp(a, to_xml(b)) == 0;
}
// Points the next report of the chain at the usage.
void report_at(tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai, status_t res) {
    if (tkc) {
        tkc->curerr = &ai->tkerr;
    }
    qmx_print_errormsg(tkc, mod, res);
}

bool is_own_prefix(const qmx_module_t *mod, const xmlChar *prefix) {
    // No prefix means the module itself. A module whose own prefix is not set matches no written
    // prefix, so such a usage is looked up through the imports.
    return !prefix || (mod->prefix && xml_strcmp(mod->prefix, prefix) == 0);
}

// ------------------------------------------------------------------ module-level usages

// The module that defined an extension, by name.
const xmlChar *extension_modname(const ext_template_t *ext) {
    // The recorded module is used only while threads are off; otherwise, or when none is recorded,
    // the name comes from the namespace id.
    if (!qmx_threads_enabled() && ext->tkerr.mod) {
        return ext->tkerr.mod->name;
    }
    return xmlns_get_module(ext->nsid);
}

using version_setter_t = status_t (*)(qmx_module_t *, const xmlChar *);

void set_version(qmx_module_t *mod, const qmx_appinfo_t *ai, version_setter_t setter, const char *fmt) {
    // A usage without an argument counts as an invalid value. Either failure is only logged, so a
    // bad version string does not stop the reading of the module.
    status_t res = ai->value ? setter(mod, ai->value) : ERR_INVALID_VALUE;
    if (res != NO_ERR) {
        log_error(fmt, to_char(mod->name), status_text(res));
    }
}

// What the library itself knows of two extension modules: no callback needed.
void apply_builtin_usage(qmx_module_t *mod, const ext_template_t *ext, const qmx_appinfo_t *ai) {
    // Matched on the defining module's name, not on the prefix, which each importing module
    // chooses for itself. The usage is not used up here: consume_one goes on to read its block and
    // queue the record.
    const xmlChar *extmod = extension_modname(ext);
    if (same_text(extmod, "openconfig-extensions")) {
        if (same_text(ai->name, "regexp-posix")) {
            qmx_force_ocpattern_mode(mod);
        } else if (same_text(ai->name, "openconfig-version")) {
            set_version(mod, ai, qmx_set_mod_ocversion,
                        "\nError: cannot set openconfig-version for module '%s' (%s)");
        }
    } else if (same_text(extmod, "ietf-yang-semver") && same_text(ai->name, "version")) {
        set_version(mod, ai, qmx_set_mod_ietfversion, "\nError: cannot set IETF Semver for module '%s' (%s)");
    }
}

// The definition of a module-level usage, when it can be known while reading.
status_t top_lookup(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai,
                    ext_template_t **ext) {
    *ext = nullptr;
    if (!is_own_prefix(mod, ai->prefix)) {
        return yang_find_imported_extension(pcb, tkc, mod, ai->prefix, ai->name, &ai->tkerr, ext);
    }
    *ext = ext_find_extension(mod, ai->name);
    // A local extension that is not found is no error yet: its definition may follow further down
    // in the module, so *ext stays NULL and the resolve pass looks again.
    return NO_ERR;
}

// ------------------------------------------------------------------ reading one usage

status_t consume_one(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                     const ConsumeOpts &o);

// The usage's sub-statements: a semicolon, or a block of nested usages.
status_t consume_body(tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai, bool allow_noprefix) {
    boolean block = false;
    status_t endres = yang_consume_block_start(tkc, mod, &block);
    if (endres != NO_ERR || !block) {
        return endres;
    }
    // Nested usages are only recorded: with top off and no control block, no callback runs for
    // them while reading. Backup is off because each read starts at the token after the cursor.
    const ConsumeOpts nested{false, false, false, allow_noprefix};
    // The test looks ahead without moving, so an empty block runs no turn and the advance below
    // steps onto its closing brace. An error returns at once with the rest of the block unread.
    while (tk_next_typ(tkc) != TK_TT_RBRACE) {
        status_t res = consume_one(nullptr, tkc, mod, ai->appinfoQ, nested);
        if (res != NO_ERR) {
            return res;
        }
    }
    tk_advance(tkc);
    return NO_ERR;
}

bool is_structure_name(const xmlChar *name) {
    return same_text(name, "structure") || same_text(name, "augment-structure");
}

// Keyword and argument of one usage into a new record; NULL with *res set when the usage
// ends here (no keyword, a fatal status, or a structure usage left to its own reader).
// A bad argument is kept in *err: the statement is still read to its end.
qmx_appinfo_t *read_head(tk_chain_t *tkc, qmx_module_t *mod, const ConsumeOpts &o, status_t *res,
                         status_t *err) {
    qmx_appinfo_t *ai = qmx_new_appinfo(false);
    if (!ai) {
        qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = yang_consume_pid_string(tkc, mod, &ai->prefix, &ai->name);
    // Only the name is compared, whatever the prefix. The keyword has been read by now, so the
    // cursor stands on it when the skip status is returned.
    if (*res == NO_ERR && o.top && !o.allow_structure && is_structure_name(ai->name)) {
        *res = INFO_OPERATION_SKIPPED;
    }
    if (*res != NO_ERR) {
        qmx_free_appinfo(ai);
        return nullptr;
    }
    // Taken before the argument is read, so that later reports about this usage point at its
    // keyword.
    if (tk_token_t *tk = tk_cur_token(tkc)) {
        qmx_set_error(&ai->tkerr, mod, tk->linenum, tk->linepos);
    }
    if (ai->prefix && mod) {
        qmx_find_pre_import(mod, ai->prefix);
    } else if (!ai->prefix && !o.allow_noprefix) {
        qmx_mod_exp_err(tkc, mod, ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT, "external statement");
        qmx_free_appinfo(ai);
        *res = ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT;
        return nullptr;
    }
    // For ex:note "hi"; the next token is a string and value becomes hi. For ex:note; it is the
    // semicolon, so value stays NULL, which bind_definition later checks against the definition.
    tk_type_t next = tk_next_typ(tkc);
    if (next != TK_TT_LBRACE && next != TK_TT_SEMICOL) {
        *res = yang_consume_string(tkc, mod, &ai->value);
        if (is_fatal_read(*res)) {
            qmx_free_appinfo(ai);
            return nullptr;
        }
        *err = *res;
    }
    *res = NO_ERR;
    return ai;
}

// Acts on a module-level usage whose definition is known. *taken is set when a callback
// handled the usage and the record went to the queue.
status_t act_on_top_usage(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                          qmx_appinfo_t *ai, status_t *err, bool *taken) {
    ext_template_t *ext = nullptr;
    status_t res = top_lookup(pcb, tkc, mod, ai, &ext);
    // A nonfatal lookup failure goes into *err instead of being returned: consume_one then still
    // reads the block, which keeps the chain in step, before it frees the record and returns the
    // kept status.
    if (is_fatal_read(res)) {
        return res;
    }
    *err = res;
    if (!ext) {
        return NO_ERR;
    }
    if (!ext->cbfn) {
        apply_builtin_usage(mod, ext, ai);
        return NO_ERR;
    }
    log_debug3("\nqmx_appinfo: Invoking top extension callback for %s:%s", to_char(mod->name),
               to_char(ai->name));
    // The callback has to read the rest of the statement, as yang_annot_callback does, because
    // consume_body is not run after it. The argument has not been checked against the definition
    // yet and may be NULL. On failure the record is still unqueued and the caller frees it.
    res = ext->cbfn(pcb, mod, tkc, ext, ext->cookie, ai->value, 0, nullptr);
    if (res != NO_ERR) {
        return res;
    }
    dlq_enque(&ai->qhdr, que);
    *taken = true;
    return NO_ERR;
}

status_t consume_one(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                     const ConsumeOpts &o) {
    // On a YANG chain, backup makes the current keyword the next token again, which is where
    // read_head starts. Without backup, a closing brace means that there is no usage here, and it
    // is left unread.
    if (tkc->source == TK_SOURCE_YANG) {
        if (o.backup) {
            tk_backup(tkc);
        } else if (tk_next_typ(tkc) == TK_TT_RBRACE) {
            return INFO_OPERATION_SKIPPED;
        }
    }
    status_t res = NO_ERR;
    status_t err = NO_ERR;
    qmx_appinfo_t *ai = read_head(tkc, mod, o, &res, &err);
    if (!ai) {
        return res;
    }
    // Acting early needs the control block and a good argument. In deviation mode usages are only
    // recorded, so neither callbacks nor built-in rules change the module.
    if (o.top && pcb && !pcb->deviationmode && err == NO_ERR) {
        bool taken = false;
        res = act_on_top_usage(pcb, tkc, mod, que, ai, &err, &taken);
        if (res != NO_ERR) {
            qmx_free_appinfo(ai);
            return res;
        }
        if (taken) {
            return NO_ERR;
        }
    }
    res = consume_body(tkc, mod, ai, o.allow_noprefix);
    // A failure in the block outranks the argument or lookup error kept earlier. In both cases the
    // record is freed, so nothing half read reaches the queue.
    if (res != NO_ERR || err != NO_ERR) {
        qmx_free_appinfo(ai);
        return res != NO_ERR ? res : err;
    }
    dlq_enque(&ai->qhdr, que);
    return NO_ERR;
}

// A YANG chain holds one usage per call; other chains are read on to the end of the block.
status_t consume_usages(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                        const ConsumeOpts &o) {
    status_t res = consume_one(pcb, tkc, mod, que, o);
    if (tkc->source == TK_SOURCE_YANG) {
        return res;
    }
    // The first usage was read without a test for the end, so the caller must stand before a
    // usage. The closing brace is left for the caller.
    while (res == NO_ERR) {
        tk_type_t next = tk_next_typ(tkc);
        if (next == TK_TT_NONE || next == TK_TT_RBRACE) {
            break;
        }
        res = consume_one(pcb, tkc, mod, que, o);
    }
    return res;
}

// ------------------------------------------------------------------ resolving

// The library's own, the maker's and access-control extensions mean nothing inside a grouping.
bool ignored_in_grouping(const xmlChar *prefix) {
    return same_text(prefix, "qmx") || same_text(prefix, "twx") || same_text(prefix, "nacm");
}

status_t warn_grouping_usage(tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai, const void *owner) {
    const status_t res = WARN_EXTERNAL_YANG_STATEMENT_IGNORED;
    if (!ignored_in_grouping(ai->prefix) || !qmx_warning_enabled(res)) {
        return NO_ERR;
    }
    // Reached in grouping mode only, where owner has to be the grouping itself; the cast relies on
    // that.
    const auto *grp = static_cast<const grp_template_t *>(owner);
    const char *grpname = (grp && grp->name) ? to_char(grp->name) : "none";
    const char *name = ai->name ? to_char(ai->name) : "none";
    const bool elevated = qmx_warning_elevated(res);
    if (elevated) {
        log_error("\nError: %s (%s:%s) for grouping '%s'", status_text(res), to_char(ai->prefix), name,
                  grpname);
    } else {
        log_warn("\nWarning: %s (%s:%s) for grouping '%s'", status_text(res), to_char(ai->prefix), name,
                 grpname);
    }
    report_at(tkc, mod, ai, res);
    // An elevated warning becomes the status of the usage; a plain one is reported, but the usage
    // still counts as resolved.
    return elevated ? res : NO_ERR;
}

status_t lookup_definition(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai,
                           ext_template_t **ext) {
    if (!is_own_prefix(mod, ai->prefix)) {
        return yang_find_imported_extension(pcb, tkc, mod, ai->prefix, ai->name, &ai->tkerr, ext);
    }
    *ext = ext_find_extension(mod, ai->name);
    // Unlike top_lookup, this treats a missing local definition as an error and reports it at the
    // usage.
    if (*ext) {
        return NO_ERR;
    }
    log_error("\nError: Local module extension '%s' not found", to_char(ai->name));
    report_at(tkc, mod, ai, ERR_DEFINITION_NOT_FOUND);
    return ERR_DEFINITION_NOT_FOUND;
}

// Binds the definition and checks the argument against it; with an owner, the
// definition's callback sees the usage.
status_t bind_definition(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai,
                         ext_template_t *ext, uint32_t mode, void *owner) {
    // Set before the checks, so a usage with a wrong argument is bound all the same, and a second
    // resolve pass skips it instead of reporting it again.
    ai->ext = ext;
    if (!ext->arg && ai->value) {
        log_error("\nError: argument '%s' provided for extension '%s:%s' is not allowed", to_char(ai->value),
                  to_char(ai->prefix), to_char(ai->name));
        report_at(tkc, mod, ai, ERR_EXTRA_PARAMETER);
        return ERR_EXTRA_PARAMETER;
    }
    if (ext->arg && !ai->value) {
        // This extension may lack its argument. It stays bound, but returning here also passes
        // over its callback.
        if (same_text(ai->name, "hrx-aio-get2")) {
            return NO_ERR;
        }
        log_error("\nError: argument missing for extension  '%s:%s' ", to_char(ai->prefix),
                  to_char(ai->name));
        report_at(tkc, mod, ai, ERR_MISSING_PARAMETER);
        return ERR_MISSING_PARAMETER;
    }
    // Without an owner the usage is only bound and checked. This also keeps a callback that
    // already ran at module level from running again when that queue is resolved without an owner.
    if (!owner || !ext->cbfn) {
        return NO_ERR;
    }
    log_debug3("\nqmx_appinfo: Invoking extension callback for %s:%s", to_char(mod->name), to_char(ai->name));
    // An extension without a cookie gets the usage record in its place. The usages nested in that
    // record are bound only after this call, when the queue walk descends into them.
    return ext->cbfn(pcb, mod, tkc, ext, ext->cookie ? ext->cookie : ai, ai->value, mode, owner);
}

status_t resolve_usage(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, qmx_appinfo_t *ai, uint32_t mode,
                       void *owner) {
    ext_template_t *ext = nullptr;
    status_t res = lookup_definition(pcb, tkc, mod, ai, &ext);
    if (!ext) {
        return res;
    }
    // Holds an elevated grouping warning. Binding still runs after it, and an error from there is
    // returned in its place.
    status_t kept = NO_ERR;
    if (mode == QMX_APPINFO_MODE_GROUPING) {
        kept = warn_grouping_usage(tkc, mod, ai, owner);
    }
    res = bind_definition(pcb, tkc, mod, ai, ext, mode, owner);
    return res != NO_ERR ? res : kept;
}

}  // namespace

// ===================================================================== reading

status_t qmx_consume_appinfo(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ) {
    QMX_RET_QUIET_IF_MISSING(!tkc || !appinfoQ, ERR_MISSING_PARAMETER);
    return consume_usages(nullptr, tkc, mod, appinfoQ, {true, false, false, true});
}

status_t qmx_consume_top_appinfo(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 boolean allow_structure) {
    if (!pcb || !tkc || !mod || !appinfoQ) {
        return ERR_MISSING_PARAMETER;
    }
    return consume_usages(pcb, tkc, mod, appinfoQ, {true, true, allow_structure, true});
}

status_t qmx_consume_appinfo_ex(tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                boolean allow_noprefix) {
    if (!tkc || !appinfoQ) {
        return ERR_MISSING_PARAMETER;
    }
    return consume_usages(nullptr, tkc, mod, appinfoQ, {false, false, false, allow_noprefix});
}

// ===================================================================== resolving

status_t qmx_resolve_appinfoQ(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ) {
    return qmx_resolve_appinfoQ_ex(pcb, tkc, mod, appinfoQ, 0, nullptr);
}

status_t qmx_resolve_appinfoQ_ex(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *appinfoQ,
                                 uint32_t mode, void *owner) {
    if (!tkc || !mod || !appinfoQ) {
        return ERR_MISSING_PARAMETER;
    }
    status_t retres = NO_ERR;
    for (auto *ai = dlq_firstRec<qmx_appinfo_t>(appinfoQ); ai; ai = dlq_nextRec(ai)) {
        // Clones, usages already bound and usages without a prefix are passed over, so the same
        // queue can be resolved more than once.
        if (!ai->isclone && !ai->ext && ai->prefix) {
            status_t res = resolve_usage(pcb, tkc, mod, ai, mode, owner);
            if (is_fatal_resolve(res)) {
                return res;
            }
            // The last nonfatal error is what the caller gets: three usages ending in 0, 233 and 0
            // give 233.
            retres = (res != NO_ERR) ? res : retres;
        }
        if (ai->appinfoQ) {
            // Done even when the usage itself was passed over or failed without a fatal status.
            // With mode 0 and no owner, nested usages are bound and checked, but their callbacks
            // do not run and no grouping warning is given.
            status_t res = qmx_resolve_appinfoQ_ex(pcb, tkc, mod, ai->appinfoQ, 0, nullptr);
            if (is_fatal_resolve(res)) {
                return res;
            }
            retres = (res != NO_ERR) ? res : retres;
        }
    }
    return retres;
}
