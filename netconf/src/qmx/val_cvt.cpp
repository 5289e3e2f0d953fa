/*
 * Reshapes value trees in place and edits or queries single nodes of them. The two conversions
 * work from the top down: a node's object and type are swapped for one of the library's generic
 * objects and then its children follow, so whatever is needed from the old object has to be read
 * before the swap. The child-leaf functions find a child by module and name, and build a new leaf
 * from the schema when there is none to update. Deleting there means setting a mark, not
 * unlinking. A new node belongs to the function that made it until val_child_add succeeds, so
 * failures before that free it.
 */
#include "val_cvt.h"

#include "log.h"
#include "obj_access.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_search.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ_base.h"
#include "typ_range.h"
#include "typ_userdef.h"
#include "val_build.h"
#include "val_check.h"
#include "val_child.h"
#include "val_cmp.h"
#include "val_copy.h"
#include "val_default.h"
#include "val_enubit.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "val_simval.h"
#include "val_when.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

const char *name_of(const val_value_t *val) {
    return val && val->name ? to_char(val->name) : "--";
}

// Strictly above LOG_DEBUG_DEBUG. Callers ask first, so that names are looked up only when the
// message will be written.
boolean debug2_on() {
    return log_get_debug_level() > LOG_DEBUG_DEBUG;
}

// The node takes a generic object (and its type); 250 while that object is not loaded.
status_t take_generic(val_value_t *val, obj_template_t *obj) {
    // Tested before the node is touched, so on this failure the object and typdef stay as they
    // were.
    if (!obj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Object and typdef change together. The base type is not set here, so a caller that stores
    // another kind of value must set btyp itself.
    val->obj = obj;
    val->typdef = obj_get_typdef(obj);
    return NO_ERR;
}

// A simple value becomes a generic string holding its printed form.
status_t print_to_string(val_value_t *val) {
    // The first call has no buffer and only measures. The length leaves out the terminator: a
    // value printed as 42 gives len 2 and a buffer of 3 bytes.
    uint32_t len = 0;
    status_t res = val_sprintf_simval_xpath_ex(nullptr, val, false, 0, true, &len);
    if (res != NO_ERR) {
        return res;
    }
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    res = val_sprintf_simval_xpath_ex(text, val, false, 0, true, &len);
    if (res != NO_ERR) {
        qmx_mem_free(text);
        return res;
    }
    // The old value may go only now, because both print calls read it. Once v.str is set the node
    // owns the text, so a failure of take_generic must not free it here.
    clean_value(val, false);
    val->btyp = QMX_BT_STRING;
    val->v.str = text;
    return take_generic(val, qmx_get_gen_string());
}

// The pointer is cleared after the free so that nothing reaches the released block through the
// node later.
void free_xpathpcb(val_value_t *val) {
    if (val_extra(val)) {
        xpath_free_pcb(val_extra(val)->xpathpcb);
        val_extra(val)->xpathpcb = nullptr;
    }
}

// The listed types keep their stored value and btyp and only get a new object and typdef. Any
// other type falls to the default branch and is rewritten as printed text, so a type that has
// children needs a case of its own here.
status_t convert_node_to_generic(val_value_t *val) {
    switch (val->btyp) {
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
        case QMX_BT_SLIST:
            free_xpathpcb(val);
            return take_generic(val, qmx_get_gen_string());
        case QMX_BT_ANY:
        case QMX_BT_ANYDATA:
            return take_generic(val, qmx_get_gen_any());
        case QMX_BT_EMPTY:
            return take_generic(val, qmx_get_gen_empty());
        case QMX_BT_BINARY:
            return take_generic(val, qmx_get_gen_binary());
        case QMX_BT_LIST:
            val_clean_index_chain(val);
            return take_generic(val, qmx_get_gen_struct());
        case QMX_BT_CONTAINER:
            return take_generic(val, qmx_get_gen_struct());
        default:
            return print_to_string(val);
    }
}

}  // namespace

// Converts the node first and its children after it. A node without an object counts as done: it
// returns NO_ERR and its children are not visited.
status_t val_cvt_generic(val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    // Cleared before the object test, so a node without an object loses its namespace id too.
    val->nsid = 0;
    if (!val->obj) {
        return NO_ERR;
    }
    if (uint8_t *slotflags = val_child_slot_flags(val)) {
        *slotflags |= VAL_CH_FL_GENERIC;
    }
    // Has to be read before the conversion, which can change btyp to QMX_BT_STRING.
    const boolean complex = val_btype_is_complex(val->btyp);
    status_t res = convert_node_to_generic(val);
    if (!complex) {
        return res;
    }
    // Every child is converted, so that one bad child does not leave the rest typed.
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        const status_t childres = val_cvt_generic(child);
        if (res == NO_ERR) {
            res = childres;
        }
    }
    return res;
}

// Turns a value held as an external file name into a container without children; other types are
// left alone. The name is freed while v.fname is still what the node holds, before
// val_init_complex sets the node up anew.
void val_convert_any_to_container(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (val->btyp != QMX_BT_EXTERN) {
        return;
    }
    qmx_mem_free(val->v.fname);
    val->v.fname = nullptr;
    val_init_complex(val, QMX_BT_CONTAINER);
}

// Does nothing for types other than a list, so callers need no test of their own, but they must
// call it while btyp is still QMX_BT_LIST.
void val_clean_index_chain(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    if (val->btyp != QMX_BT_LIST) {
        return;
    }
    val_free_index_chain(val);
}

namespace {

// The node keeps its object's namespace id and name after its object changed.
status_t keep_object_identity(val_value_t *val, obj_template_t *oldobj, const xmlChar *objname,
                              boolean config) {
    val->nsid = obj_get_nsid(oldobj);
    if (objname) {
        status_t res = val_set_dname(val, objname);
        if (res != NO_ERR) {
            return res;
        }
        // The name is pointed at the string just stored, so the node goes on showing its old
        // object's name and not that of the generic object.
        val->name = val_get_dname(val);
    }
    // The node's object is generic by now, so the config property read from the old object
    // survives only as this flag.
    if (config) {
        val->flags |= VAL_FL_ANYXML_CONFIG;
    }
    return NO_ERR;
}

// Makes a filter leaf out of a simple node or a complex node without children. Text gives a string
// node to match on, no text gives an empty node that only selects: a leaf holding eth0 becomes the
// string eth0, while a childless container becomes empty.
status_t filter_leaf(val_value_t *val, obj_template_t *oldobj, const xmlChar *objname, boolean config) {
    // Already in the wanted form, so it keeps its own object, namespace id and name.
    if (val->btyp == QMX_BT_EMPTY) {
        return NO_ERR;
    }
    xmlChar *text = nullptr;
    // A complex node skips the print and reaches the test below with a null text, which leads it
    // to the empty branch.
    if (typ_is_simple(val->btyp)) {
        text = val_make_sprintf_string_ex(val, true);
        if (!text) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    status_t res = NO_ERR;
    if (text && *text) {
        clean_value(val, false);
        val->btyp = QMX_BT_STRING;
        val->v.str = text;
        res = take_generic(val, qmx_get_gen_string());
    } else {
        // The text is either null or an allocated string of length zero; the second kind has no
        // other owner and must be released here.
        qmx_mem_free(text);
        clean_value(val, false);
        val->btyp = QMX_BT_EMPTY;
        val->v.boo = true;
        res = take_generic(val, qmx_get_gen_empty());
    }
    return res == NO_ERR ? keep_object_identity(val, oldobj, objname, config) : res;
}

}  // namespace

// Stricter than val_cvt_generic: a node without an object is an error, and the walk ends at the
// first failure, which leaves the nodes before it converted and those after it as they were.
status_t val_cvt_instanceid_filter(val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    if (!val->obj) {
        return ERR_OPERATION_FAILED;
    }
    // Name and config property are taken now, because take_generic replaces val->obj and the
    // generic object does not have them.
    obj_template_t *obj = val->obj;
    const xmlChar *objname = obj_get_name(obj);
    const boolean config = obj_get_config_flag_deep(obj);
    // Has to come before btyp is overwritten below, since the call ignores a node that is no
    // longer a list.
    val_clean_index_chain(val);
    if (!val_btype_is_complex(val->btyp) || !val_has_children(val)) {
        return filter_leaf(val, obj, objname, config);
    }
    val->btyp = QMX_BT_CONTAINER;
    status_t res = take_generic(val, qmx_get_gen_struct());
    if (res == NO_ERR) {
        res = keep_object_identity(val, obj, objname, config);
    }
    for (val_value_t *child = val_child_first(val); child && res == NO_ERR; child = val_child_next(child)) {
        res = val_cvt_instanceid_filter(child);
    }
    return res;
}

// ------------------------------------------------------------------ child-leaf helpers

namespace {

// On success the parent owns the leaf and *added only points to it. On failure nothing is left
// behind and *added is not written.
status_t add_new_leaf(val_value_t *parent, obj_template_t *chobj, const xmlChar *valstr,
                      val_value_t **added) {
    status_t res = NO_ERR;
    val_value_t *leaf = val_make_simval_obj(chobj, valstr, &res);
    if (!leaf) {
        return res;
    }
    res = val_child_add(leaf, parent);
    if (res != NO_ERR) {
        val_free_value(leaf);
        return res;
    }
    *added = leaf;
    return NO_ERR;
}

// The simple child object of parent's object; 250 or 258 otherwise.
status_t simple_child_object(val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                             obj_template_t **chobj) {
    *chobj = parent->obj ? obj_find_child(parent->obj, modname, childname) : nullptr;
    if (!*chobj) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // A child that exists in the schema but is a container or list gives ERR_INVALID_VALUE, which
    // tells a wrong kind of node from an unknown name.
    return typ_is_simple(obj_get_basetype(*chobj)) ? NO_ERR : ERR_INVALID_VALUE;
}

// *done comes back false in one case only: the old leaf was removed and freed, and the caller has
// to build a new one. With any other outcome, errors included, the result is final. Changing an
// int32 leaf from 10 to 20 takes the first path; a string leaf is rewritten in place.
status_t update_existing_leaf(val_value_t *parent, val_value_t *child, const xmlChar *valstr, boolean *done) {
    *done = true;
    if (!typ_is_simple(child->btyp)) {
        return ERR_INVALID_VALUE;
    }
    QMX_RET_IF_MISSING(!valstr, NO_ERR);
    // A wildcard leaf is kept whatever the new text is.
    if (child->flags & VAL_FL_WILDCARD) {
        return NO_ERR;
    }
    status_t res = NO_ERR;
    // Zero means equal only together with NO_ERR. A comparison that failed is not reported but
    // handled as a difference, so the code goes on to replace the value.
    if (val_compare_to_string(child, valstr, &res) == 0 && res == NO_ERR) {
        return res;
    }
    // An slist is not overwritten as plain text; it is removed below and built again from its
    // object.
    if (typ_is_string(child->btyp) && child->btyp != QMX_BT_SLIST) {
        val_replace_stringval(child, valstr);
        if (debug2_on()) {
            log_debug2("\nset_child_leaf: Child leaf '%s' updated in parent '%s'", name_of(child),
                       name_of(parent));
        }
        return NO_ERR;
    }
    // Unlinked first and freed second, so the parent's child list does not hold a released node.
    val_child_remove(child);
    val_free_value(child);
    *done = false;
    return NO_ERR;
}

// Marks a leaf for deletion.
status_t mark_deleted_leaf(val_value_t *leaf) {
    leaf->editop = OP_EDITOP_DELETE;
    // The edit record must exist before deleted_leaf can be written. If it cannot be made, only
    // editop has changed.
    status_t res = val_new_editvars(leaf);
    if (res == NO_ERR) {
        val_editvars(leaf)->deleted_leaf = 1;
    }
    return res;
}

}  // namespace

status_t set_child_leaf(val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                        const xmlChar *valstr) {
    if (!parent) {
        return NO_ERR;
    }
    if (val_value_t *child = val_child_find(parent, modname, childname)) {
        boolean done = false;
        status_t res = update_existing_leaf(parent, child, valstr, &done);
        if (done) {
            return res;
        }
    }
    // Reached when there was no such child and also when update_existing_leaf has just taken the
    // old one out; both cases need a fresh leaf.
    obj_template_t *chobj = nullptr;
    status_t res = simple_child_object(parent, modname, childname, &chobj);
    val_value_t *added = nullptr;
    if (res == NO_ERR) {
        res = add_new_leaf(parent, chobj, valstr, &added);
    }
    if (res == NO_ERR && debug2_on()) {
        log_debug2("\nset_child_leaf: Child leaf '%s' added to parent '%s'", to_char(obj_get_name(chobj)),
                   name_of(parent));
    }
    return res;
}

status_t set_child_leaf_list(val_value_t *parent, const xmlChar *modname, const xmlChar *childname,
                             const xmlChar *valstr) {
    if (!parent) {
        return NO_ERR;
    }
    obj_template_t *chobj = nullptr;
    status_t res = simple_child_object(parent, modname, childname, &chobj);
    if (res != NO_ERR) {
        return res;
    }
    // The entry is built before the duplicate test because that test compares values. With 10 and
    // 20 present, adding 20 frees the new entry and returns NO_ERR, while adding 30 makes a third
    // entry.
    val_value_t *entry = val_make_simval_obj(chobj, valstr, &res);
    if (!entry) {
        return res;
    }
    if (val_first_child_match_fast(parent, entry, nullptr)) {
        val_free_value(entry);
        return NO_ERR;
    }
    res = val_child_add(entry, parent);
    if (res != NO_ERR) {
        val_free_value(entry);
        return res;
    }
    if (debug2_on()) {
        log_debug2("\nset_child_leaf_list: Child leaf-list '%s' added to parent '%s'",
                   to_char(obj_get_name(chobj)), name_of(parent));
    }
    return NO_ERR;
}

// A child in parent wins, and curparent is searched only when parent has none. The node in
// curparent stays unchanged, since only its copy gets the mark. When neither has the child there
// is nothing to delete and the result is NO_ERR.
status_t delete_child_leaf(val_value_t *parent, val_value_t *curparent, const xmlChar *modname,
                           const xmlChar *childname) {
    if (!parent) {
        return NO_ERR;
    }
    if (val_value_t *child = val_child_find(parent, modname, childname)) {
        if (!typ_is_simple(child->btyp)) {
            return ERR_INVALID_VALUE;
        }
        status_t res = mark_deleted_leaf(child);
        if (res == NO_ERR && debug2_on()) {
            log_debug2("\ndelete_child_leaf: Child leaf '%s' deleted from parent '%s'", name_of(child),
                       name_of(parent));
        }
        return res;
    }
    val_value_t *curchild = curparent ? val_child_find(curparent, modname, childname) : nullptr;
    if (!curchild) {
        return NO_ERR;
    }
    if (!typ_is_simple(curchild->btyp)) {
        return ERR_INVALID_VALUE;
    }
    // A copy that cannot be made must not pass for a delete that was done.
    status_t res = NO_ERR;
    val_value_t *copy = clone_test(curchild, nullptr, true, &res);
    if (!copy) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    // Marked before it is linked, so the parent does not hold a copy that looks like an ordinary
    // value.
    res = mark_deleted_leaf(copy);
    if (res == NO_ERR) {
        res = val_child_add(copy, parent);
    }
    // Whether marking or adding failed, the copy is not part of the tree yet and is still owned
    // here.
    if (res != NO_ERR) {
        val_free_value(copy);
        return res;
    }
    if (debug2_on()) {
        log_debug2("\ndelete_child_leaf: Child leaf '%s' deleted from parent '%s'", name_of(curchild),
                   name_of(curparent));
    }
    return NO_ERR;
}

// Marks the child that was passed in, whatever its type, and leaves it linked. The lookup by
// module and name only decides whether there is anything to delete.
status_t delete_child_node(val_value_t *parent, val_value_t *child) {
    QMX_RET_QUIET_IF_MISSING(!parent, NO_ERR);
    if (!child) {
        log_warn("\nWarning: cannot delete missing child node");
        return NO_ERR;
    }
    if (!val_child_find(parent, val_get_mod_name(child), child->name)) {
        if (debug2_on()) {
            log_debug2("\ndelete_child_node: skip delete on non-existent node '%s'", name_of(child));
        }
        return NO_ERR;
    }
    status_t res = mark_deleted_leaf(child);
    if (res == NO_ERR && debug2_on()) {
        log_debug2("\ndelete_child_node: Child node '%s' deleted from parent '%s'", name_of(child),
                   name_of(parent));
    }
    return res;
}

// ------------------------------------------------------------------ regular-expression filters

boolean val_is_regex_filter(const xmlChar *str, boolean *is_posix) {
    QMX_RET_IF_MISSING(!str, false);
    const uint32_t len = xml_strlen(str);
    // The length is tested first so that the index reads stay inside the string. The shortest
    // match is five characters, such as r1(a); r1() has four and is refused. *is_posix is written
    // only when the answer is true.
    if (len <= 4 || str[len - 1] != ')' || str[0] != 'r' || str[2] != '(') {
        return false;
    }
    if (str[1] != '1' && str[1] != '2') {
        return false;
    }
    if (is_posix) {
        *is_posix = str[1] == '2';
    }
    return true;
}

// The value keeps ownership of the pattern. Null means either no extra record or a record without
// a filter.
typ_pattern_t *val_get_regex_filter(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return val_extra(val) ? val_extra(val)->regex_filter : nullptr;
}

status_t val_set_regex_filter(val_value_t *val, typ_pattern_t *pattern) {
    QMX_RET_QUIET_IF_MISSING(!val || !pattern, ERR_MISSING_PARAMETER);
    val_extra_t *extra = val_get_or_make_extra(val);
    if (!extra) {
        return ERR_INT_MALLOC_FAILED;
    }
    // Setting the pattern that is already there must not free it, or the assignment below would
    // keep a pointer to released memory.
    if (extra->regex_filter != pattern) {
        typ_free_pattern(extra->regex_filter);
    }
    extra->regex_filter = pattern;
    return NO_ERR;
}

status_t val_regex_filter_match(typ_pattern_t *pattern, const xmlChar *strval, boolean *matched) {
    QMX_RET_QUIET_IF_MISSING(!pattern || !strval || !matched, ERR_MISSING_PARAMETER);
    // A pattern carrying an error status cannot be matched: that status is returned and *matched
    // is not written.
    if (pattern->res != NO_ERR) {
        return pattern->res;
    }
    *matched = pattern->posix ? val_ocpattern_match(&pattern->ocregex, strval)
                              : val_pattern_match(pattern->regex, strval);
    return NO_ERR;
}

// ------------------------------------------------------------------ non-presence containers

boolean val_is_default_np_container(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (!val->obj || !obj_is_np_container(val->obj) || !(val->flags & VAL_FL_DEFSET)) {
        return false;
    }
    // One child of another kind is enough for false, even a leaf that has its default value,
    // because a leaf is not a container. A flagged container without children gives true.
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (!val_is_default_np_container(child)) {
            return false;
        }
    }
    return true;
}

status_t val_reset_np_container(val_value_t *val) {
    if (!val || !val->obj) {
        return ERR_MISSING_PARAMETER;
    }
    // The clone holds the old content while the node is emptied and filled again, because the
    // config false children have to be moved back from it at the end.
    val_value_t *saved = val_clone(val);
    if (!saved) {
        return ERR_INT_NULL_PTR;
    }
    clean_value(val, false);
    status_t res = val_add_defaults(val, false);
    if (res == NO_ERR) {
        // val_add_defaults flags the nodes it creates below, not the node it is given, so this one
        // is marked here.
        val->flags |= VAL_FL_DEFSET;
        boolean removeit = false;
        res = val_remove_false_when(val, &removeit);
    }
    if (res == NO_ERR) {
        res = val_move_nonconfig_children(val, saved);
        if (res != NO_ERR) {
            log_error("\nError: Failed to restore NP-Container config false children (%s)", status_text(res));
        }
    }
    // Frees the clone on success and failure alike, with whatever was not moved out of it.
    val_free_value(saved);
    return res;
}

// ------------------------------------------------------------------ queries

boolean val_has_complex_child(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    if (!val_btype_is_complex(val->btyp)) {
        return false;
    }
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (val_btype_is_complex(child->btyp)) {
            return true;
        }
    }
    return false;
}

val_value_t *val_find_root(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    val_value_t *cur = val;
    // Climbs until a root object, a node without a parent or a parent without an object. In a
    // detached tree the result is therefore its top node, not null.
    while (true) {
        if (cur->obj && obj_is_root(cur->obj)) {
            return cur;
        }
        if (!cur->parent) {
            return cur;
        }
        if (!cur->parent->obj) {
            return cur;
        }
        cur = cur->parent;
    }
}

boolean val_is_all_digits(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    if (!*str) {
        return false;
    }
    // Signs, blanks and points give false. The size of the number is not tested, so a true result
    // can still be too large for an integer type.
    for (; *str; ++str) {
        if (*str < '0' || *str > '9') {
            return false;
        }
    }
    return true;
}

status_t val_make_canonical(val_value_t *val) {
    QMX_RET_QUIET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    return typ_userdef_canonical(val);
}

void val_mark_child_deleted(val_value_t *val) {
    val_child_mark_deleted(val);
}

void val_mark_child_undeleted(val_value_t *val) {
    val_child_mark_undeleted(val);
}

void val_free_meta_tree(val_value_t *val) {
    QMX_VOID_QUIET_IF_MISSING(!val);
    if (dlq_hdr_t *metaQ = val_metaQ(val)) {
        // The queue must be emptied before it is destroyed, and the pointer is cleared so that the
        // node no longer refers to it.
        while (val_value_t *meta = dlq_dequeRec<val_value_t>(metaQ)) {
            val_free_value(meta);
        }
        dlq_destroyQue(metaQ);
        val->side->metaQ = nullptr;
    }
    if (val_btype_is_complex(val->btyp)) {
        for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
            val_free_meta_tree(child);
        }
    }
}

boolean val_from_annotation(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    const typ_def_t *typdef = val->typdef;
    // def.named holds meaning only for a named type, so the class is tested before the member is
    // read.
    return typdef && typdef->tclass == TYP_CL_NAMED && typdef->def.named.typ &&
           typdef->def.named.typ->is_annotation;
}

// ------------------------------------------------------------------ bits

namespace {

// Shared argument check of the bits functions. The output pointer is only compared with null,
// which is why it can be passed as void whatever it points to.
status_t bits_args(const val_value_t *val, const void *out) {
    if (!val || !out) {
        return ERR_MISSING_PARAMETER;
    }
    return val->btyp == QMX_BT_BITS ? NO_ERR : ERR_WRONG_DATA_TYPE;
}

}  // namespace

status_t val_bits_count(const val_value_t *val, uint32_t *count, uint32_t *lastpos) {
    status_t res = bits_args(val, count);
    if (res != NO_ERR || !lastpos) {
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    *count = 0;
    *lastpos = 0;
    // Bits at positions 0, 3 and 7 give count 3 and last position 7. No bits give 0 and 0, so the
    // last position has meaning only when the count is not 0. The walked count must agree with the
    // stored one.
    for (auto *mem = dlq_firstRec<qmx_lmem_t>(&val->v.list.memQ); mem; mem = dlq_nextRec(mem)) {
        ++*count;
        *lastpos = mem->val.bit.pos;
    }
    return *count == val_liststr_count(val) ? NO_ERR : ERR_OPERATION_FAILED;
}

// Starts a walk that val_bits_next continues. For a value without bits the result is
// ERR_NOT_FOUND, with *member null and *pos not written.
status_t val_bits_first(const val_value_t *val, qmx_lmem_t **member, uint32_t *pos) {
    status_t res = bits_args(val, member);
    if (res != NO_ERR || !pos) {
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    *member = dlq_firstRec<qmx_lmem_t>(&val->v.list.memQ);
    if (!*member) {
        return ERR_NOT_FOUND;
    }
    *pos = (*member)->val.bit.pos;
    return NO_ERR;
}

// The member has to come from this same value, because the walk follows its queue link.
// ERR_NOT_FOUND is the normal end of the walk.
status_t val_bits_next(const val_value_t *val, const qmx_lmem_t *member, qmx_lmem_t **next, uint32_t *pos) {
    status_t res = bits_args(val, next);
    if (res != NO_ERR || !member || !pos) {
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    *next = dlq_nextRec(const_cast<qmx_lmem_t *>(member));
    if (!*next) {
        return ERR_NOT_FOUND;
    }
    *pos = (*next)->val.bit.pos;
    return NO_ERR;
}

// ------------------------------------------------------------------ extra and edit fields

uint8_t val_get_hrx_priority(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // 0 is also the answer when there is no edit record, so it does not tell an unset priority
    // from one set to 0.
    return val_editvars(val) ? val_editvars(val)->hrx_priority : 0;
}

status_t val_set_hrx_priority(val_value_t *val, uint8_t priority) {
    QMX_RET_QUIET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    status_t res = val_new_editvars(val);
    if (res == NO_ERR) {
        val_editvars(val)->hrx_priority = priority;
    }
    return res;
}

uint8_t val_get_skip_hrx_partial(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    return val_editvars(val) ? val_editvars(val)->skip_hrx_partial : 0;
}

// Can only raise the flag to 1; it has no argument to clear it.
status_t val_set_skip_hrx_partial(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, ERR_MISSING_PARAMETER);
    status_t res = val_new_editvars(val);
    if (res == NO_ERR) {
        val_editvars(val)->skip_hrx_partial = 1;
    }
    return res;
}

uint8_t val_get_deleted_leaf(const val_value_t *val) {
    return val && val_editvars(val) ? val_editvars(val)->deleted_leaf : 0;
}

// A null value is accepted with NO_ERR, where the two setters above report ERR_MISSING_PARAMETER.
status_t val_set_deleted_leaf(val_value_t *val, uint8_t deleted) {
    QMX_RET_QUIET_IF_MISSING(!val, NO_ERR);
    status_t res = val_new_editvars(val);
    if (res == NO_ERR) {
        val_editvars(val)->deleted_leaf = deleted;
    }
    return res;
}
