/*
 * Parses an rpc or action statement into an object whose input and output are child objects in its
 * data queue. The shared node reader drives the work through two callbacks: one takes each
 * substatement, the other runs at the end and supplies an empty input or output where none was
 * written. An input or output joins the queue only after its whole block has been read and checked
 * for a duplicate, and until then the function that created it must free it on failure. A named
 * rpc thus reaches the final step with exactly one of each.
 */
#include "yang_obj_rpc.h"

#include "log.h"
#include "obj_flags.h"
#include "qmx_diag.h"
#include "xml_util.h"
#include "yang_appinfo.h"
#include "yang_grp.h"
#include "yang_obj.h"
#include "yang_typ.h"

namespace {

constexpr const char *RPCIO_EXPSTR = "typedef, grouping, or data-def keyword";

obj_template_t *find_rpcio(obj_template_t *rpc, const xmlChar *name) {
    // The kind is tested before def is read as an rpcio. The same lookup serves two purposes:
    // refusing a second input or output, and finding out which one still has to be added.
    for (auto *io = dlq_firstRec<obj_template_t>(&rpc->def.rpc->datadefQ); io; io = dlq_nextRec(io)) {
        if (io->kind == OBJ_KIND_RPCIO && xml_strcmp(io->def.rpcio->name, name) == 0) {
            return io;
        }
    }
    return nullptr;
}

// Logs the block's name, sends the report and hands the status back, so that both ways of ending
// up without data, a bare ';' and a block with no clean data statement, return the same error.
status_t report_no_datadef(const yang_obj_place_t &pl, obj_template_t *io) {
    log_error("\nError: '%s' must define at least 1 data-def-stmt", to_char(io->def.rpcio->name));
    qmx_print_errormsg(pl.tkc, pl.mod, ERR_MISSING_DATA_DEFINITION_STATEMENT);
    return ERR_MISSING_DATA_DEFINITION_STATEMENT;
}

// One entry of an input or output block; *datadefs counts the data statements read cleanly.
status_t rpcio_substmt(const yang_obj_place_t &pl, obj_template_t *io, tk_token_t *tk, uint32_t *datadefs) {
    // The order of the tests matters: the extension, typedef, grouping and must cases are picked
    // out first, and any other word goes to the data definition reader. In a module for which
    // yang_obj_is_v1 holds, must is such a word too.
    obj_rpcio_t *rio = io->def.rpcio;
    if (tk->typ == TK_TT_MSTRING) {
        return yang_read_obj_appinfo(
            io, [&](dlq_hdr_t *usages) { return qmx_consume_appinfo(pl.tkc, pl.mod, usages); });
    }
    if (tk->typ != TK_TT_TSTRING) {
        return yang_obj_refuse(pl, tk, RPCIO_EXPSTR);
    }
    if (yang_obj_is_kw(tk, "typedef")) {
        return yang_typ_consume_typedef(pl.pcb, pl.tkc, pl.mod, rio->typedefQ);
    }
    if (yang_obj_is_kw(tk, "grouping")) {
        return yang_grp_consume_grouping(pl.pcb, pl.tkc, pl.mod, rio->groupingQ, io);
    }
    if (yang_obj_is_kw(tk, "must") && !yang_obj_is_v1(pl.mod)) {
        return yang_read_obj_appinfo(io, [&](dlq_hdr_t *usages) {
            return yang_consume_must(pl.pcb, pl.tkc, pl.mod, &rio->mustQ, usages, true);
        });
    }
    status_t res = yang_obj_consume_datadef(pl.pcb, pl.tkc, pl.mod, &rio->datadefQ, io);
    // Typedefs, groupings, musts and extensions do not count. A block with one typedef and no leaf
    // still ends at zero and is reported as having no data definition.
    if (res == NO_ERR) {
        (*datadefs)++;
    }
    return res;
}

// The block of an input or output, or the ';' that leaves it empty.
status_t consume_rpcio_block(const yang_obj_place_t &pl, obj_template_t *io) {
    status_t last = NO_ERR;
    if (tk_next_typ(pl.tkc) == TK_TT_SEMICOL) {
        tk_advance(pl.tkc);
        return report_no_datadef(pl, io);
    }
    // A non-fatal error on the brace is kept and reading goes on, so errors inside the block are
    // reported as well.
    status_t res = qmx_consume_token(pl.tkc, pl.mod, TK_TT_LBRACE);
    if (yang_fatal_status(res)) {
        return res;
    }
    last = res;
    uint32_t datadefs = 0;
    // Has to be a named variable that lives until the function ends; a temporary would be
    // destroyed before the substatements are read.
    const yang_obj_names_scope_t children(&io->def.rpcio->datadefQ);
    res = yang_consume_substmts(pl.tkc, pl.mod, nullptr,
                                [&](tk_token_t *tk) { return rpcio_substmt(pl, io, tk, &datadefs); });
    if (yang_fatal_status(res)) {
        return res;
    }
    if (res != NO_ERR) {
        last = res;
    }
    // The missing-data error takes the place of any earlier non-fatal error as the result.
    return datadefs == 0 ? report_no_datadef(pl, io) : last;
}

status_t consume_rpcio(const yang_obj_place_t &rpcpl, obj_template_t *rpc, bool isinput) {
    // The block gets a place of its own, with the rpc as parent and the rpc's data queue as
    // destination, instead of the queue the rpc itself will go to.
    const yang_obj_place_t pl{rpcpl.pcb, rpcpl.tkc, rpcpl.mod, &rpc->def.rpc->datadefQ, rpc, nullptr};
    obj_template_t *io = yang_obj_new_object(pl, OBJ_KIND_RPCIO);
    if (!io) {
        return ERR_INT_MALLOC_FAILED;
    }
    io->def.rpcio->is_input = isinput;
    io->def.rpcio->name = xml_strdup(to_xml(isinput ? "input" : "output"));
    if (!io->def.rpcio->name) {
        obj_free_template(io);
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = consume_rpcio_block(pl, io);
    if (yang_fatal_status(res)) {
        obj_free_template(io);
        return res;
    }
    // Looking for a duplicate only now means that the repeated block has been read to its end, so
    // parsing resumes behind it. The new object is not queued yet, so the search cannot find it by
    // mistake.
    if (const obj_template_t *old = find_rpcio(rpc, io->def.rpcio->name)) {
        log_error("\nError: '%s' statement already defined at line %u", to_char(io->def.rpcio->name),
                  old->tkerr.linenum);
        yang_obj_print_error(pl.tkc, pl.mod, &io->tkerr, ERR_DUPLICATE_ENTRY);
        obj_free_template(io);
        return ERR_DUPLICATE_ENTRY;
    }
    obj_set_qmx_flags(io);
    dlq_enque(&io->qhdr, &rpc->def.rpc->datadefQ);
    // A non-fatal error is returned although the object has been queued, so the rpc owns it from
    // here on and the caller must not free it.
    return res;
}

// An input or output the statement did not write: an empty one at the rpc's position.
status_t add_missing_rpcio(obj_template_t *rpc, bool isinput) {
    const char *name = isinput ? "input" : "output";
    if (find_rpcio(rpc, to_xml(name))) {
        return NO_ERR;
    }
    // The queue order is the order of arrival: an rpc that wrote only an output ends up with
    // output first and the added input behind it. Code using the queue has to go by name or
    // is_input, not by position.
    obj_template_t *io = obj_new_rpcio(rpc, to_xml(name));
    if (!io) {
        return ERR_INT_MALLOC_FAILED;
    }
    io->def.rpcio->is_input = isinput;
    io->nsid = rpc->nsid;
    dlq_enque(&io->qhdr, &rpc->def.rpc->datadefQ);
    return NO_ERR;
}

}  // namespace

status_t consume_rpc(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                     obj_template_t *parent, grp_template_t *grp, boolean isaction) {
    QMX_RET_IF_MISSING(!tkc || !mod || !que, ERR_MISSING_PARAMETER);
    const yang_obj_place_t pl{pcb, tkc, mod, que, parent, grp};
    // Shared by all calls of the substatement callback during this one statement, so it has to be
    // created outside the lambda.
    yang_obj_seen_t seen;
    constexpr uint32_t mask =
        YANG_OBJ_IFFEATURE | YANG_OBJ_TYPEDEF | YANG_OBJ_GROUPING | YANG_OBJ_STATUS | YANG_OBJ_DESCR;
    // Input and output are handled before the common substatements because the mask does not cover
    // them. A word that neither test takes is refused.
    auto sub = [&](obj_template_t *rpc, tk_token_t *tk) {
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "input") || yang_obj_is_kw(tk, "output")) {
            return consume_rpcio(pl, rpc, yang_obj_is_kw(tk, "input"));
        }
        if (yang_obj_common_substmt(pl, rpc, seen, mask, &res)) {
            return res;
        }
        return yang_obj_refuse(pl, tk, "keyword");
    };
    auto finish = [&](obj_template_t *rpc, status_t last) {
        // An rpc whose name did not read well gets no added children and goes straight to the
        // final step, which still receives the last error.
        if (yang_obj_name_ok(rpc)) {
            for (bool isinput : {true, false}) {
                if (add_missing_rpcio(rpc, isinput) != NO_ERR) {
                    // The rpc is freed here because this path returns without reaching
                    // yang_obj_finish; an input or output already in its queue belongs to it.
                    obj_free_template(rpc);
                    qmx_print_errormsg(tkc, mod, ERR_INT_MALLOC_FAILED);
                    return ERR_INT_MALLOC_FAILED;
                }
            }
        }
        return yang_obj_finish(pl, rpc, true, last);
    };
    return yang_obj_read_node(pl, isaction ? OBJ_KIND_ACTION : OBJ_KIND_RPC, false, sub, finish);
}
