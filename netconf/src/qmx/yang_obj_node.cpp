/*
 * Reads YANG data node and notification statements from the token chain into object records. Each
 * reader hands yang_obj_read_node two lambdas: sub takes one sub-statement, and finish completes
 * the object and passes it to yang_obj_finish. The lambdas share state through locals captured by
 * reference, namely the seen flags and, for leaf and leaf-list, the state of the type. In sub, the
 * statements particular to the kind are tried first, then the common ones under a mask. What is
 * left is refused in a leaf-like node, and read as a child data definition in a container, list or
 * notification.
 */
#include "yang_obj_node.h"

#include "log.h"
#include "obj_key.h"
#include "qmx_diag.h"
#include "qmx_mem.h"
#include "typ.h"
#include "typ_base.h"
#include "yang_typ.h"

namespace {

// A statement outside the mask handed to yang_obj_common_substmt falls through to the reader's
// last step. Leaf-like nodes thus go without typedef and grouping, which NODE_MASK adds for
// containers and lists.
constexpr uint32_t LEAFY_MASK =
    YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_MUST | YANG_OBJ_CONFIG | YANG_OBJ_STATUS | YANG_OBJ_DESCR;
constexpr uint32_t NODE_MASK = YANG_OBJ_WHEN | YANG_OBJ_IFFEATURE | YANG_OBJ_MUST | YANG_OBJ_CONFIG |
                               YANG_OBJ_STATUS | YANG_OBJ_DESCR | YANG_OBJ_TYPEDEF | YANG_OBJ_GROUPING;

// The type of a leaf or leaf-list. A second type is a duplicate: it is read in place of
// the first, but the object is not added.
struct leaf_type_t {
    bool seen = false;
    bool good = false;
};

// The first type decides good by its own result; any further type turns good off for the rest of
// the node. So two valid types in one leaf still end with good false, which finish passes on to
// yang_obj_finish.
status_t consume_leaf_type(const yang_obj_place_t &pl, typ_def_t *typdef, leaf_type_t *typ) {
    if (!typ->seen) {
        typ->seen = true;
        status_t res = yang_typ_consume_type(pl.pcb, pl.tkc, pl.mod, typdef);
        typ->good = res == NO_ERR;
        return res;
    }
    qmx_print_errormsg(pl.tkc, pl.mod, ERR_DUPLICATE_ENTRY);
    typ_clean_typdef(typdef);
    typ_init_typdef(typdef);
    typ->good = false;
    // The repeated type is still parsed, so that its tokens are consumed and its own errors get
    // reported. Such an error is returned in preference to the duplicate error.
    status_t res = yang_typ_consume_type(pl.pcb, pl.tkc, pl.mod, typdef);
    return res != NO_ERR ? res : ERR_DUPLICATE_ENTRY;
}

// A leaf's named type keeps only its named part once the leaf is read (document mode keeps
// pointers into the record for the document writer).
void trim_leaf_type(const yang_obj_place_t &pl, typ_def_t **typdef, status_t *last) {
    if (pl.tkc->flags & TK_FL_DOCMODE) {
        return;
    }
    if (status_t res = typ_trim_named(typdef); res != NO_ERR) {
        qmx_print_errormsg(pl.tkc, pl.mod, res);
        *last = res;
    }
}

// Added only with one good type; no type at all is reported at the closing brace.
bool leaf_type_done(const yang_obj_place_t &pl, const char *stmt, const leaf_type_t &typ, status_t *last) {
    if (!typ.seen) {
        qmx_mod_missing_err(pl.tkc, pl.mod, stmt, "type");
        *last = ERR_DATA_MISSING;
    }
    return typ.good;
}

// One leaf-list default value, kept as an owned text in a back-pointer record.
status_t consume_leaflist_default(const yang_obj_place_t &pl, obj_template_t *obj) {
    xmlChar *str = nullptr;
    status_t res = yang_consume_string(pl.tkc, pl.mod, &str);
    if (yang_fatal_status(res)) {
        qmx_mem_free(str);
        return res;
    }
    // Here the status is not fatal, so a bad or absent string becomes a general failure. Freeing
    // str covers the case of an error that still left a text behind.
    if (res != NO_ERR || !str) {
        qmx_mem_free(str);
        return ERR_OPERATION_FAILED;
    }
    // Once the record exists it holds str, and the record goes onto defvalQ. If it could not be
    // made, str still belongs to this function and is freed here.
    qmx_backptr_t *ptr = qmx_new_backptr(str);
    if (!ptr) {
        qmx_mem_free(str);
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&ptr->qhdr, &obj->def.leaflist->defvalQ);
    return yang_read_obj_appinfo(
        obj, [&](dlq_hdr_t *usages) { return yang_consume_semiapp(pl.tkc, pl.mod, usages); });
}

// min-elements, max-elements and ordered-by of a list or leaf-list. The set flags are
// raised even for a bad number: the number reader reported it.
struct elems_t {
    boolean *minset;
    uint32_t *minelems;
    boolean *maxset;
    uint32_t *maxelems;
    boolean *ordersys;
};

// Returns whether the keyword was one of the three, not whether it was read well; the outcome of
// the read goes to res. When it returns false, res is untouched and the caller tries the common
// statements next.
bool elems_substmt(const yang_obj_place_t &pl, obj_template_t *obj, const tk_token_t *tk, const elems_t &e,
                   yang_obj_seen_t &seen, status_t *res) {
    if (yang_obj_is_kw(tk, "min-elements")) {
        *e.minset = true;
        *res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_uint32(pl.tkc, pl.mod, e.minelems, &seen.minel, usages);
        });
    } else if (yang_obj_is_kw(tk, "max-elements")) {
        *e.maxset = true;
        *res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_max_elements(pl.tkc, pl.mod, e.maxelems, &seen.maxel, usages);
        });
    } else if (yang_obj_is_kw(tk, "ordered-by")) {
        // The reader works with "by user" while the object stores "by system", so the value is
        // inverted on the way in and out. Starting from the current setting keeps ordersys as it
        // was if the reader leaves isuser alone. With ordersys true, isuser starts false; if the
        // reader sets it true, ordersys ends false.
        boolean isuser = !*e.ordersys;
        *res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
            return yang_consume_ordered_by(pl.tkc, pl.mod, &isuser, &seen.ordered, usages);
        });
        *e.ordersys = !isuser;
    } else {
        return false;
    }
    return true;
}

// A child statement of a container, list, notification or input/output.
status_t consume_child(const yang_obj_place_t &pl, obj_template_t *obj, dlq_hdr_t *childQ) {
    return yang_obj_consume_datadef(pl.pcb, pl.tkc, pl.mod, childQ, obj);
}

// One unique statement of a list, kept with the position of its keyword.
status_t consume_unique(const yang_obj_place_t &pl, obj_template_t *obj, const tk_token_t *tk) {
    obj_unique_t *un = obj_new_unique();
    if (!un) {
        qmx_print_errormsg(pl.tkc, pl.mod, ERR_INT_MALLOC_FAILED);
        return ERR_INT_MALLOC_FAILED;
    }
    // The position is taken from the keyword token before the argument is read, so later messages
    // about this unique can point at the statement itself.
    qmx_set_error(&un->tkerr, pl.mod, tk->linenum, tk->linepos);
    status_t res = yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
        return yang_consume_strclause(pl.tkc, pl.mod, &un->xpath, nullptr, usages);
    });
    // Until it is queued, the record belongs to this function, so it is freed on failure. A read
    // that succeeds without giving a text queues nothing and returns NO_ERR.
    if (res != NO_ERR || !un->xpath) {
        obj_free_unique(un);
        return res;
    }
    dlq_enque(&un->qhdr, &obj->def.list->uniqueQ);
    return NO_ERR;
}

}  // namespace

status_t consume_leaf(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    leaf_type_t typ;
    // The lambda can run several times for one leaf, so duplicates are tracked in seen and typ
    // outside it. Both must outlive the yang_obj_read_node call below, as must pl.
    auto sub = [&](obj_template_t *obj, tk_token_t *tk) {
        obj_leaf_t *leaf = obj->def.leaf;
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "type")) {
            return consume_leaf_type(pl, leaf->typdef, &typ);
        }
        if (yang_obj_is_kw(tk, "units")) {
            obj_leaf_more_t *more = obj_leaf_make_more(leaf);
            return !more ? ERR_INT_MALLOC_FAILED : yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &more->units, &seen.units, usages);
            });
        }
        if (yang_obj_is_kw(tk, "default")) {
            obj_leaf_more_t *more = obj_leaf_make_more(leaf);
            return !more ? ERR_INT_MALLOC_FAILED : yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &more->defval, &seen.defval, usages);
            });
        }
        if (yang_obj_common_substmt(pl, obj, seen, LEAFY_MASK | YANG_OBJ_MANDATORY, &res)) {
            return res;
        }
        return yang_obj_refuse(pl, tk, "keyword");
    };
    auto finish = [&](obj_template_t *obj, status_t last) {
        // last is this lambda's own copy; the type check and the trim may each replace it before
        // it reaches yang_obj_finish. A failure in trimming therefore overrides a missing type,
        // but does not change good.
        const bool good = leaf_type_done(pl, "leaf", typ, &last);
        trim_leaf_type(pl, &obj->def.leaf->typdef, &last);
        return yang_obj_finish(pl, obj, good, last);
    };
    return yang_obj_read_node(pl, OBJ_KIND_LEAF, true, sub, finish);
}

status_t consume_leaflist(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    leaf_type_t typ;
    auto sub = [&](obj_template_t *obj, tk_token_t *tk) {
        obj_leaflist_t *ll = obj->def.leaflist;
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "type")) {
            return consume_leaf_type(pl, ll->typdef, &typ);
        }
        if (yang_obj_is_kw(tk, "units")) {
            obj_leaf_more_t *more = obj_leaf_make_more(ll);
            return !more ? ERR_INT_MALLOC_FAILED : yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &more->units, &seen.units, usages);
            });
        }
        // Defaults on a leaf-list came with YANG 1.1. In a version 1 module the keyword is not
        // taken here and falls through to the steps below. In later versions each default adds one
        // more record, so there is no duplicate flag as there is for a leaf.
        if (yang_obj_is_kw(tk, "default") && !yang_obj_is_v1(pl.mod)) {
            return consume_leaflist_default(pl, obj);
        }
        const elems_t e{&ll->minset, &ll->minelems, &ll->maxset, &ll->maxelems, &ll->ordersys};
        if (elems_substmt(pl, obj, tk, e, seen, &res) ||
            yang_obj_common_substmt(pl, obj, seen, LEAFY_MASK, &res)) {
            return res;
        }
        return yang_obj_refuse(pl, tk, "keyword");
    };
    auto finish = [&](obj_template_t *obj, status_t last) {
        // Set from the queue once the body has been read, so a default that failed before being
        // queued does not count as one.
        obj->def.leaflist->defaults_set = !dlq_isEmpty(&obj->def.leaflist->defvalQ);
        const bool good = leaf_type_done(pl, "leaf-list", typ, &last);
        trim_leaf_type(pl, &obj->def.leaflist->typdef, &last);
        return yang_obj_finish(pl, obj, good, last);
    };
    return yang_obj_read_node(pl, OBJ_KIND_LEAF_LIST, true, sub, finish);
}

status_t consume_container(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    auto sub = [&](obj_template_t *obj, tk_token_t *tk) {
        obj_container_t *con = obj->def.container;
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "presence")) {
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &con->presence, &seen.presence, usages);
            });
        }
        if (yang_obj_common_substmt(pl, obj, seen, NODE_MASK, &res)) {
            return res;
        }
        // No keyword is refused here. Whatever is neither presence nor a common statement goes to
        // the data definition reader, with this container as the parent of what it reads.
        return consume_child(pl, obj, con->datadefQ);
    };
    auto finish = [&](obj_template_t *obj, status_t last) { return yang_obj_finish(pl, obj, true, last); };
    return yang_obj_read_node(pl, OBJ_KIND_CONTAINER, false, sub, finish);
}

status_t consume_list(const yang_obj_place_t &pl) {
    yang_obj_seen_t seen;
    auto sub = [&](obj_template_t *obj, tk_token_t *tk) {
        obj_list_t *list = obj->def.list;
        status_t res = NO_ERR;
        if (yang_obj_is_kw(tk, "key")) {
            return yang_read_obj_appinfo(obj, [&](dlq_hdr_t *usages) {
                return yang_consume_strclause(pl.tkc, pl.mod, &list->keystr, &seen.key, usages);
            });
        }
        if (yang_obj_is_kw(tk, "unique")) {
            return consume_unique(pl, obj, tk);
        }
        // The pointers lead into this list's own record, which lets elems_substmt serve list and
        // leaf-list alike although their record types differ.
        const elems_t e{&list->minset, &list->minelems, &list->maxset, &list->maxelems, &list->ordersys};
        if (elems_substmt(pl, obj, tk, e, seen, &res) ||
            yang_obj_common_substmt(pl, obj, seen, NODE_MASK, &res)) {
            return res;
        }
        return consume_child(pl, obj, list->datadefQ);
    };
    auto finish = [&](obj_template_t *obj, status_t last) { return yang_obj_finish(pl, obj, true, last); };
    return yang_obj_read_node(pl, OBJ_KIND_LIST, true, sub, finish);
}

status_t consume_anyxml(const yang_obj_place_t &pl, bool isdata) {
    yang_obj_seen_t seen;
    auto sub = [&](obj_template_t *obj, tk_token_t *tk) {
        status_t res = NO_ERR;
        if (yang_obj_common_substmt(pl, obj, seen, LEAFY_MASK | YANG_OBJ_MANDATORY, &res)) {
            return res;
        }
        return yang_obj_refuse(pl, tk, "keyword");
    };
    auto finish = [&](obj_template_t *obj, status_t last) {
        obj_leaf_t *leaf = obj->def.leaf;
        // These nodes have no type statement, so the type is fixed here instead of being read. The
        // typdef already in the record is released first, since the assignment would otherwise
        // lose the pointer to it.
        typ_free_typdef(leaf->typdef);
        leaf->typdef = typ_get_basetype_typdef(isdata ? QMX_BT_ANYDATA : QMX_BT_ANY);
        return yang_obj_finish(pl, obj, true, last);
    };
    return yang_obj_read_node(pl, isdata ? OBJ_KIND_ANYDATA : OBJ_KIND_ANYXML, false, sub, finish);
}

status_t consume_notification(yang_pcb_t *pcb, tk_chain_t *tkc, qmx_module_t *mod, dlq_hdr_t *que,
                              obj_template_t *parent, grp_template_t *grp) {
    // Unlike the other readers, this one gets its place in separate parameters, so it checks them
    // before building pl. A null parent is valid and means a notification that is not nested; pcb
    // and grp go unchecked.
    QMX_RET_IF_MISSING(!tkc || !mod || !que, ERR_MISSING_PARAMETER);
    const yang_obj_place_t pl{pcb, tkc, mod, que, parent, grp};
    yang_obj_seen_t seen;
    uint32_t mask =
        YANG_OBJ_TYPEDEF | YANG_OBJ_GROUPING | YANG_OBJ_IFFEATURE | YANG_OBJ_STATUS | YANG_OBJ_DESCR;
    // YANG 1.1 brought must to notifications. Without the bit, a must in a version 1 module is
    // passed on to consume_child.
    if (!yang_obj_is_v1(mod)) {
        mask |= YANG_OBJ_MUST;
    }
    auto sub = [&](obj_template_t *obj, tk_token_t *) {
        status_t res = NO_ERR;
        if (yang_obj_common_substmt(pl, obj, seen, mask, &res)) {
            return res;
        }
        return consume_child(pl, obj, &obj->def.notif->datadefQ);
    };
    auto finish = [&](obj_template_t *obj, status_t last) {
        obj->def.notif->nested = parent != nullptr;
        return yang_obj_finish(pl, obj, true, last);
    };
    return yang_obj_read_node(pl, OBJ_KIND_NOTIF, false, sub, finish);
}
