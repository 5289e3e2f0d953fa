/*
 * Answers yes-or-no questions about a schema object from its kind, its flag bits and the objects
 * above it. The plain kind and flag tests look at the object alone, while the placement tests
 * climb the parent links until a deciding kind or flag turns up or the top is reached. The climbs
 * differ in whether the object itself is tested, whether an augment leads to its target or to its
 * parent, and whether the root object is looked at, so they can't be swapped for one another.
 * Nothing is kept between calls, and obj_force_root is the one function here that writes to an
 * object.
 */
#include "obj_pred.h"

#include <initializer_list>

#include "obj_access.h"
#include "obj_module.h"
#include "obj_util.h"
#include "typ.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

boolean kind_in(const obj_template_t *obj, std::initializer_list<obj_kind_t> kinds) {
    for (obj_kind_t kind : kinds) {
        if (obj->kind == kind) {
            return true;
        }
    }
    return false;
}

// Walks of obj_in_abstract and obj_is_deleted_ex cross an augment to its target.
const obj_template_t *next_across_augment(const obj_template_t *obj) {
    // An augment whose target is not set falls through to its parent, so the walk still goes on
    // upwards.
    if (obj->kind == OBJ_KIND_AUGMENT && obj->def.augment && obj->def.augment->targobj) {
        return obj->def.augment->targobj;
    }
    return obj->parent;
}

// Tests obj itself first and stops before the root object, so a flag set on the root alone does
// not count.
boolean flag_up_across_augment(const obj_template_t *obj, uint32_t flag) {
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = next_across_augment(cur)) {
        if (cur->flags & flag) {
            return true;
        }
    }
    return false;
}

// The input/output test of the rpc placement walks: the walk ends at the first refine,
// rpc, notification, action or input/output object; answer_io decides at an input/output.
template <typename AnswerIo>
boolean rpc_walk(const obj_template_t *obj, AnswerIo answer_io) {
    // The walk starts at obj, so an input/output object is answered by answer_io directly and an
    // rpc or action asked about itself gives false. For a leaf in a container in an rpc's input,
    // the steps are leaf, container, input; the rpc above is not visited, and answer_io has to
    // look at the parent if it matters.
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        switch (cur->kind) {
            case OBJ_KIND_REFINE:
            case OBJ_KIND_RPC:
            case OBJ_KIND_NOTIF:
            case OBJ_KIND_ACTION:
                return false;
            case OBJ_KIND_RPCIO:
                return answer_io(cur);
            default:
                break;
        }
    }
    return false;
}

// An input/output object without its record counts as not being an input. The caller must have
// checked the kind, because def is read according to it.
boolean is_input(const obj_template_t *rpcio) {
    return rpcio->def.rpcio && rpcio->def.rpcio->is_input;
}

// The abstract and command-line exclusion, which the library's own extension module escapes
// (once its namespace is known: an object without a namespace is not one of its objects).
boolean excluded_from_data(const obj_template_t *obj) {
    const xmlns_id_t qmx_id = xmlns_qmx_id();
    if (qmx_id != 0 && obj_get_nsid(obj) == qmx_id) {
        return false;
    }
    // The abstract bit is looked for on obj alone, the command-line mark on obj and everything
    // above it.
    return (obj->flags & OBJ_FL_ABSTRACT) || obj_is_cli(obj);
}

boolean leafy_kind(const obj_template_t *obj) {
    return obj->kind == OBJ_KIND_LEAF || obj->kind == OBJ_KIND_LEAF_LIST;
}

boolean typed_kind(const obj_template_t *obj) {
    return kind_in(obj, {OBJ_KIND_ANYXML, OBJ_KIND_LEAF, OBJ_KIND_ANYDATA, OBJ_KIND_LEAF_LIST});
}

// Looks at the records of this queue only and does not go down into their children.
boolean any_of_kind(const dlq_hdr_t *datadefQ, obj_kind_t kind) {
    for (auto *obj = dlq_firstRec<obj_template_t>(datadefQ); obj; obj = dlq_nextRec(obj)) {
        if (obj->kind == kind) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ===================================================================== kind tests

#define OBJ_KIND_TEST(fn, test)             \
    boolean fn(const obj_template_t *obj) { \
        QMX_RET_IF_MISSING(!obj, false);    \
        return test;                        \
    }

// Each use expands to a whole function: the null check, then the given expression, which may name
// the parameter obj. The macro also serves the flag tests below and is undefined after them.
OBJ_KIND_TEST(obj_is_anyxml, obj->kind == OBJ_KIND_ANYXML)
OBJ_KIND_TEST(obj_is_container, obj->kind == OBJ_KIND_CONTAINER)
OBJ_KIND_TEST(obj_is_leaf, obj->kind == OBJ_KIND_LEAF)
OBJ_KIND_TEST(obj_is_leaf_list, obj->kind == OBJ_KIND_LEAF_LIST)
OBJ_KIND_TEST(obj_is_list, obj->kind == OBJ_KIND_LIST)
OBJ_KIND_TEST(obj_is_choice, obj->kind == OBJ_KIND_CHOICE)
OBJ_KIND_TEST(obj_is_case, obj->kind == OBJ_KIND_CASE)
OBJ_KIND_TEST(obj_is_uses, obj->kind == OBJ_KIND_USES)
OBJ_KIND_TEST(obj_is_refine, obj->kind == OBJ_KIND_REFINE)
OBJ_KIND_TEST(obj_is_augment, obj->kind == OBJ_KIND_AUGMENT)
OBJ_KIND_TEST(obj_is_rpc, obj->kind == OBJ_KIND_RPC)
OBJ_KIND_TEST(obj_is_rpcio, obj->kind == OBJ_KIND_RPCIO)
OBJ_KIND_TEST(obj_is_notif, obj->kind == OBJ_KIND_NOTIF)
OBJ_KIND_TEST(obj_is_anydata, obj->kind == OBJ_KIND_ANYDATA)
OBJ_KIND_TEST(obj_is_action, obj->kind == OBJ_KIND_ACTION)
OBJ_KIND_TEST(obj_is_any, obj->kind == OBJ_KIND_ANYXML || obj->kind == OBJ_KIND_ANYDATA)
OBJ_KIND_TEST(obj_is_leafy, leafy_kind(obj))
OBJ_KIND_TEST(obj_is_terminal, typed_kind(obj))

// ===================================================================== flag tests

OBJ_KIND_TEST(obj_is_cloned, (obj->flags & OBJ_FL_CLONE) != 0)
OBJ_KIND_TEST(obj_is_augclone, (obj->flags & OBJ_FL_AUGCLONE) != 0)
OBJ_KIND_TEST(obj_is_deleted, (obj->flags & OBJ_FL_DELETED) != 0)
OBJ_KIND_TEST(obj_is_empty, (obj->flags & OBJ_FL_EMPTY) != 0)
OBJ_KIND_TEST(obj_is_hidden, (obj->flags & OBJ_FL_HIDDEN) != 0)
OBJ_KIND_TEST(obj_is_xsdlist, (obj->flags & OBJ_FL_XSDLIST) != 0)
OBJ_KIND_TEST(obj_is_key, (obj->flags & OBJ_FL_KEY) != 0)
OBJ_KIND_TEST(obj_is_abstract, (obj->flags & OBJ_FL_ABSTRACT) != 0)
OBJ_KIND_TEST(obj_is_secure, (obj->flags & OBJ_FL_SECURE) != 0)
OBJ_KIND_TEST(obj_is_very_secure, (obj->flags & OBJ_FL_VERY_SECURE) != 0)
OBJ_KIND_TEST(obj_is_rpc_root, (obj->flags & OBJ_FL_RPC_ROOT) != 0)
// The hidden-from-cli mark is recorded but the command line does not ask through here.
OBJ_KIND_TEST(obj_is_hidden_from_cli, false)

#undef OBJ_KIND_TEST

boolean obj_is_root(const obj_template_t *obj) {
    // Null is answered without the missing-argument report that the other tests make.
    return obj && (obj->flags & OBJ_FL_ROOT);
}

// Once the bit is set, the walks that stop at a root end here without testing this object's kind
// or flags, so the call changes the answers for everything below obj.
void obj_force_root(obj_template_t *obj) {
    QMX_VOID_IF_MISSING(!obj);
    obj->flags |= OBJ_FL_ROOT;
}

boolean obj_is_dirty(const obj_template_t *obj, uint32_t query) {
    QMX_RET_IF_MISSING(!obj, false);
    switch (query) {
        case 0:
            return obj->flags & OBJ_FL_XPATH_DIRTY;
        case 1:
            return obj->flags & OBJ_FL_XPATH_DIRTY2;
        case 2:
            return true;
        case 3:
            return false;
        default:
            // A query above 3 is a caller's error: it is reported and answered with false.
            QMX_INTERNAL_ERROR();
            return false;
    }
}

// ===================================================================== other single-object tests

boolean obj_is_rpcio_input(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // The kind has to be tested first, since def.rpcio is meaningful only for an input/output
    // object.
    return obj->kind == OBJ_KIND_RPCIO && is_input(obj);
}

boolean obj_is_sm_rpc(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    // Only the direct parent is asked; an rpc without a parent gives false.
    return obj->kind == OBJ_KIND_RPC && obj->parent && obj_sm_rootcb(obj->parent);
}

boolean obj_is_sm_notif(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_NOTIF && obj->parent && obj_sm_rootcb(obj->parent);
}

// Only a list or leaf-list can answer false. Other kinds, and a list or leaf-list without its
// record, count as system ordered.
boolean obj_is_system_ordered(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj->kind == OBJ_KIND_LEAF_LIST && obj->def.leaflist) {
        return obj->def.leaflist->ordersys;
    }
    if (obj->kind == OBJ_KIND_LIST && obj->def.list) {
        return obj->def.list->ordersys;
    }
    return true;
}

// Not the plain opposite of obj_is_p_container: both give false for another kind or for a
// container without its record.
boolean obj_is_np_container(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_CONTAINER && obj->def.container && !obj->def.container->presence;
}

boolean obj_is_p_container(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return obj->kind == OBJ_KIND_CONTAINER && obj->def.container && obj->def.container->presence;
}

// Goes from the cheapest evidence to the dearest: the object's own flags, then the base type, then
// the type definition. The type definition is fetched only for leaf, leaf-list, anyxml and
// anydata, and a missing one means false.
boolean obj_is_xpath_string(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (obj->flags & (OBJ_FL_XPATH | OBJ_FL_SCHEMAINST)) {
        return true;
    }
    // Only leaves and leaf-lists have a base type that can be instance-identifier.
    if (leafy_kind(obj) && obj_get_basetype(obj) == QMX_BT_INSTANCE_ID) {
        return true;
    }
    const typ_def_t *typdef = typed_kind(obj) ? obj_get_ctypdef(obj) : nullptr;
    return typdef && typ_is_xpath_string(typdef);
}

// Stricter than the flag test in obj_is_xpath_string: the flag counts only on a leaf or leaf-list
// whose base type is string.
boolean obj_is_schema_instance_string(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return leafy_kind(obj) && obj_get_basetype(obj) == QMX_BT_STRING && (obj->flags & OBJ_FL_SCHEMAINST);
}

// Both objects must be of a sort that has a name. The namespaces are compared before the names, so
// equal names in two different known namespaces do not match.
boolean obj_is_match(const obj_template_t *obj1, const obj_template_t *obj2) {
    if (!obj_has_name(obj1) || !obj_has_name(obj2)) {
        return false;
    }
    if (!xmlns_ids_equal(obj_get_nsid(obj1), obj_get_nsid(obj2))) {
        return false;
    }
    const xmlChar *name1 = obj_get_name(obj1);
    const xmlChar *name2 = obj_get_name(obj2);
    return name1 && name2 && xml_strcmp(name1, name2) == 0;
}

boolean obj_any_rpcs(const dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!datadefQ, false);
    return any_of_kind(datadefQ, OBJ_KIND_RPC);
}

boolean obj_any_notifs(const dlq_hdr_t *datadefQ) {
    QMX_RET_IF_MISSING(!datadefQ, false);
    return any_of_kind(datadefQ, OBJ_KIND_NOTIF);
}

// ===================================================================== placement

boolean obj_in_list(const obj_template_t *obj) {
    // Starts at the parent, so a list is not inside itself.
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj->parent; cur;) {
        // An augment is replaced by its target, and the target is then tested like any parent. A
        // leaf in an augment of a list is thus in a list, though the list is not among its
        // parents. Without a target the answer is false.
        if (cur->kind == OBJ_KIND_AUGMENT) {
            cur = cur->def.augment ? cur->def.augment->targobj : nullptr;
            if (!cur) {
                return false;
            }
        }
        // Has to come after the step to the target, since that may be the root object itself.
        if (is_root(cur)) {
            return false;
        }
        if (cur->kind == OBJ_KIND_LIST) {
            return true;
        }
        cur = cur->parent;
    }
    return false;
}

// Follows parents only and never goes to the target, as the augment itself is what is sought. An
// augment asked about itself answers true.
boolean obj_in_augment(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        if (cur->kind == OBJ_KIND_AUGMENT) {
            return true;
        }
    }
    return false;
}

boolean obj_in_abstract(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return flag_up_across_augment(obj, OBJ_FL_ABSTRACT);
}

boolean obj_is_deleted_ex(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return flag_up_across_augment(obj, OBJ_FL_DELETED);
}

// Unlike the walks that stop at a root, this one also tests the root object, so a mark on the root
// covers everything below it.
boolean obj_is_cli(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj; cur; cur = cur->parent) {
        if (cur->flags & OBJ_FL_CLI) {
            return true;
        }
    }
    return false;
}

// The input must belong directly to an rpc. The input of an action gives false here and is
// answered by obj_in_action.
boolean obj_in_rpc(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return rpc_walk(obj, [](const obj_template_t *io) {
        return is_input(io) && io->parent && io->parent->kind == OBJ_KIND_RPC;
    });
}

boolean obj_in_action(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return rpc_walk(obj, [](const obj_template_t *io) {
        return is_input(io) && io->parent && io->parent->kind == OBJ_KIND_ACTION;
    });
}

boolean obj_in_rpc_reply(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    return rpc_walk(obj, [](const obj_template_t *io) {
        // The name "output" decides, and the parent is not looked at, so the output of an action
        // counts as well as that of an rpc.
        const xmlChar *name = io->def.rpcio ? io->def.rpcio->name : nullptr;
        return name && xml_strcmp(name, to_xml("output")) == 0;
    });
}

// A notification asked about itself answers true. The rpc, action, input/output and refine kinds
// end the walk, so a notification further up is not reached through them.
boolean obj_in_notif(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        switch (cur->kind) {
            case OBJ_KIND_NOTIF:
                return true;
            case OBJ_KIND_REFINE:
            case OBJ_KIND_RPC:
            case OBJ_KIND_RPCIO:
            case OBJ_KIND_ACTION:
                return false;
            default:
                break;
        }
    }
    return false;
}

// Content of an input or output counts as data here: the walk meets the input/output object before
// the rpc or action above it. A leaf in an rpc's input therefore gives true, while obj_is_data_db
// gives false for it.
boolean obj_is_data(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        switch (cur->kind) {
            case OBJ_KIND_REFINE:
            case OBJ_KIND_RPC:
            case OBJ_KIND_NOTIF:
            case OBJ_KIND_ACTION:
                return false;
            case OBJ_KIND_RPCIO:
                return true;
            default:
                break;
        }
    }
    return true;
}

boolean obj_is_data_db(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    for (const obj_template_t *cur = obj; cur;) {
        // Asked of every object on the way up, so an abstract container also rules out the leaves
        // below it.
        if (excluded_from_data(cur)) {
            return false;
        }
        // An augment ends the walk with false instead of leading to its target, unlike in
        // obj_in_list.
        if (kind_in(cur, {OBJ_KIND_REFINE, OBJ_KIND_AUGMENT, OBJ_KIND_RPC, OBJ_KIND_RPCIO, OBJ_KIND_NOTIF,
                          OBJ_KIND_ACTION})) {
            return false;
        }
        if (is_root(cur)) {
            break;
        }
        cur = cur->parent;
        // The root is left out when reached from below, so its own kind and abstract flag don't
        // decide. The check at the head of the loop is for a call made with the root object
        // itself.
        if (cur && is_root(cur)) {
            break;
        }
    }
    return true;
}

// Judges the object's own kind and not the statement it stands in, so a leaf in an rpc's input can
// be a data node. Choice and case give false, as they only group other nodes.
boolean obj_is_data_node(const obj_template_t *obj) {
    QMX_RET_IF_MISSING(!obj, false);
    if (excluded_from_data(obj)) {
        return false;
    }
    QMX_RET_IF_MISSING(obj->kind > OBJ_KIND_MAX, false);
    return kind_in(obj, {OBJ_KIND_ANYXML, OBJ_KIND_CONTAINER, OBJ_KIND_LEAF, OBJ_KIND_LEAF_LIST,
                         OBJ_KIND_LIST, OBJ_KIND_ANYDATA});
}
