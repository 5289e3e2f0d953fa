/*
 * Answers questions about a value node: its namespace and module, flags, list keys, whether it has
 * content, whether it fits on one line, and how many instances its parent holds. A namespace id on
 * the node takes precedence over its object template in the identity lookups, and several other
 * answers fall back to the template or need one. Most functions only read the tree. The exceptions
 * are the setters, val_remove_key, the marking of surplus instances, and val_is_value_set, which
 * caches a positive answer in the node's flags.
 */
#include "val_query.h"

#include "log.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_config.h"
#include "obj_module.h"
#include "obj_pred.h"
#include "obj_retrieval.h"
#include "obj_walk.h"
#include "qmx.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "qmx_types.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_enum.h"
#include "val_child.h"
#include "xml_util.h"
#include "xmlns.h"

// ---------------------------------------------------------------- identity

xmlns_id_t val_get_nsid(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // An id of 0 means not set on the node, and the template decides. The module name and prefix
    // lookups below follow the same order, so the three agree on which source they use.
    if (val->nsid) {
        return val->nsid;
    }
    return val->obj ? obj_get_nsid(val->obj) : 0;
}

const xmlChar *val_get_mod_name(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    if (val->nsid) {
        return xmlns_get_module(val->nsid);
    }
    return val->obj ? obj_get_mod_name(val->obj) : nullptr;
}

const xmlChar *val_get_mod_prefix(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    if (val->nsid) {
        return xmlns_get_ns_prefix(val->nsid);
    }
    return val->obj ? obj_get_mod_prefix(val->obj) : nullptr;
}

xmlns_id_t val_get_parent_nsid(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // Reads the parent's own field without the template fallback of val_get_nsid, so 0 means
    // either no parent or a parent with no id of its own.
    return val->parent ? val->parent->nsid : 0;
}

void val_change_nsid(val_value_t *val, xmlns_id_t nsid) {
    QMX_VOID_IF_MISSING(!val);
    val->nsid = nsid;
    // Recurses with val_change_nsid2: this function sets the node, that one calls back here for
    // each child, so the whole subtree changes. Call val_change_nsid2 directly to leave the node
    // itself alone, or val_change_nsid3 to change nothing but the node.
    val_change_nsid2(val, nsid);
}

void val_change_nsid2(val_value_t *val, xmlns_id_t nsid) {
    QMX_VOID_IF_MISSING(!val);
    if (!val_btype_is_complex(val->btyp)) {
        return;
    }
    for (val_value_t *child = val_child_first_all(val); child; child = val_child_next_all(child)) {
        val_change_nsid(child, nsid);
    }
}

void val_change_nsid3(val_value_t *val, xmlns_id_t nsid) {
    QMX_VOID_IF_MISSING(!val);
    val->nsid = nsid;
}

typ_def_t *val_get_typdef(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return val->typdef;
}

const xmlChar *val_get_yang_typename(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    return val->typdef ? typ_get_yang_typename(val->typdef) : nullptr;
}

qmx_iqual_t val_get_iqualval(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, QMX_IQUAL_NONE);
    // Without a template the base type has to decide: a list may repeat, anything else counts as a
    // single instance.
    if (!val->obj) {
        return val->btyp == QMX_BT_LIST ? QMX_IQUAL_ZMORE : QMX_IQUAL_ONE;
    }
    return obj_get_iqualval(val->obj);
}

uint32_t val_get_nest_level(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    // Counts the node itself, so a value without a parent is level 1 and its grandchild level 3.
    uint32_t level = 1;
    for (const val_value_t *anc = val->parent; anc; anc = anc->parent) {
        ++level;
    }
    return level;
}

val_value_t *val_get_first_leaf(val_value_t *val) {
    QMX_RET_IF_MISSING(!val || !val->obj, nullptr);
    if (obj_is_leafy(val->obj)) {
        return val;
    }
    // Searches depth first: the first child's whole subtree is tried before the second child. A
    // container without leaves yields null and the search moves on.
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (!child->obj) {
            continue;
        }
        if (val_value_t *leaf = val_get_first_leaf(child)) {
            return leaf;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- flags

boolean val_set_by_default(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_DEFSET) != 0;
}

void val_set_by_default_flag(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val->flags |= VAL_FL_DEFSET;
}

void val_set_withdef_default(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    // A different bit from VAL_FL_DEFSET, so setting it does not change what val_set_by_default or
    // val_is_value_set answer.
    val->flags |= VAL_FL_WITHDEF;
}

boolean val_has_withdef_default(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_WITHDEF) != 0;
}

void val_clear_defvalset_flag(val_value_t *val) {
    QMX_VOID_IF_MISSING(!val);
    val->flags &= ~VAL_FL_DEFVALSET;
}

boolean val_is_metaval(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_META) != 0;
}

boolean val_create_allowed(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // A key leaf identifies its list entry, so it may be neither created nor deleted on its own;
    // val_delete_allowed applies the same test.
    return (val->flags & VAL_FL_KEY) == 0;
}

boolean val_delete_allowed(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    return (val->flags & VAL_FL_KEY) == 0;
}

void val_set_extern(val_value_t *val, xmlChar *fname) {
    QMX_VOID_IF_MISSING(!val);
    // Type and content must change together, since the type says which member of v is valid. The
    // old content is overwritten without being released, so v must not own anything at this point.
    // The pointer is stored as given, without copying the text; val_set_intern works the same way.
    val->btyp = QMX_BT_EXTERN;
    val->v.fname = fname;
}

void val_set_intern(val_value_t *val, xmlChar *intbuff) {
    QMX_VOID_IF_MISSING(!val);
    val->btyp = QMX_BT_INTERN;
    val->v.intbuff = intbuff;
}

// ---------------------------------------------------------------- key chain

val_index_t *val_get_first_index(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    // The chain itself may be absent, so it is tested before its first record is read. Any base
    // type is accepted here, while val_get_first_key insists on a list.
    return val_index_chain(val) ? dlq_firstRec<val_index_t>(val_index_chain(val)) : nullptr;
}

val_index_t *val_get_next_index(const val_index_t *valindex) {
    QMX_RET_IF_MISSING(!valindex, nullptr);
    return dlq_nextRec(valindex);
}

boolean val_has_index(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // An absent chain and an empty one both mean no index.
    return val_index_chain(val) && !dlq_isEmpty(val_index_chain(val));
}

uint32_t val_index_count(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, 0);
    return val_index_chain(val) ? dlq_count(val_index_chain(val)) : 0;
}

val_index_t *val_get_first_key(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    if (val->btyp != QMX_BT_LIST || !val_index_chain(val)) {
        return nullptr;
    }
    return dlq_firstRec<val_index_t>(val_index_chain(val));
}

val_index_t *val_get_last_key(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, nullptr);
    // The same conditions as in val_get_first_key; start here and step with val_get_prev_key to
    // walk the keys backwards.
    if (val->btyp != QMX_BT_LIST || !val_index_chain(val)) {
        return nullptr;
    }
    return dlq_lastRec<val_index_t>(val_index_chain(val));
}

val_index_t *val_get_next_key(val_index_t *curkey) {
    QMX_RET_IF_MISSING(!curkey, nullptr);
    return dlq_nextRec(curkey);
}

val_index_t *val_get_prev_key(val_index_t *curkey) {
    QMX_RET_IF_MISSING(!curkey, nullptr);
    return dlq_prevRec(curkey);
}

void val_remove_key(val_value_t *keyval) {
    QMX_VOID_IF_MISSING(!keyval);
    // The entry is found through the parent pointer, so the key must still be attached to its list
    // entry when this is called.
    val_value_t *entry = keyval->parent;
    if (!entry || !val_index_chain(entry)) {
        return;
    }
    for (auto *idx = dlq_firstRec<val_index_t>(val_index_chain(entry)); idx; idx = dlq_nextRec(idx)) {
        // Matches by address, not by content, so another key with an equal value is left alone.
        if (idx->val == keyval) {
            // The record is unlinked before it is freed, and the function returns at once because
            // the loop step would read the freed record.
            dlq_remove(&idx->qhdr);
            val_free_index_entry(idx);
            return;
        }
    }
}

// ---------------------------------------------------------------- content and size

boolean val_has_content(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // These kinds keep their data outside the child queue and the simple fields tested below, so
    // they count as having content without a look at it.
    if (val_is_virtual(val) || val->btyp == QMX_BT_EXTERN || val->btyp == QMX_BT_INTERN) {
        return true;
    }
    if (val_btype_is_complex(val->btyp)) {
        return !dlq_isEmpty(&val->v.hdrQ);
    }
    // Only lists, empty leaves and string types can lack content here. A number 0 or a boolean
    // false still counts as content, unlike in val_is_value_set.
    switch (val->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return !qmx_list_empty(&val->v.list);
        case QMX_BT_EMPTY:
            return false;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return val->v.str && val->v.str[0];
        default:
            return true;
    }
}

namespace {

// A child object (choices and cases transparent) is served by a GET2 callback or marked
// operational data.
boolean has_oper_child(obj_template_t *obj) {
    for (obj_template_t *child = obj_first_child(obj); child; child = obj_next_child(child)) {
        // Choices and cases are looked through: only what lies inside them counts, not any marking
        // of their own.
        if (obj_is_choice(child) || obj_is_case(child)) {
            if (has_oper_child(child)) {
                return true;
            }
        } else if (obj_has_get2cb(child) || (child->flags_three & OBJ_FL3_OPER_DATA)) {
            return true;
        }
    }
    return false;
}

boolean root_has_oper_child(void) {
    // Walks the global list of object pointers instead of the root template's children; entries
    // without an object are skipped.
    for (qmx_backptr_t *ptr = qmx_first_objptr(); ptr; ptr = qmx_next_backptr(ptr)) {
        auto *obj = static_cast<obj_template_t *>(ptr->node);
        if (obj && (obj_has_get2cb(obj) || (obj->flags_three & OBJ_FL3_OPER_DATA))) {
            return true;
        }
    }
    return false;
}

}  // namespace

boolean val_has_content_ex(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // Content in the tree settles the question. Otherwise an empty complex value still counts when
    // its template has a child whose data comes from a callback or is operational, so a caller
    // must not take true to mean that children are present.
    if (val_has_content(val)) {
        return true;
    }
    if (!val_btype_is_complex(val->btyp) || !val->obj) {
        return false;
    }
    if (obj_is_root(val->obj) && qmx_get_use_objptrs()) {
        return root_has_oper_child();
    }
    return has_oper_child(val->obj);
}

boolean val_is_value_set(val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // Must come before the cached flag: a value set by default is reported as not set even if
    // VAL_FL_VALUESET was stored earlier.
    if (val->btyp == QMX_BT_NONE || (val->flags & VAL_FL_DEFSET)) {
        return false;
    }
    // Once stored, the flag answers without looking at the content again, so a number changed back
    // to 0 still reports true until the flag is cleared.
    if (val->flags & VAL_FL_VALUESET) {
        return true;
    }
    boolean isset = false;
    switch (val->btyp) {
        case QMX_BT_EMPTY:
            isset = true;
            break;
        case QMX_BT_BOOLEAN:
            // False cannot be told apart from never assigned, so it counts as not set; numbers
            // below treat zero the same way. A uint32 of 7 gives true, and 0 gives false.
            isset = val->v.boo;
            break;
        case QMX_BT_IDREF:
            isset = val->v.idref.name != nullptr;
            break;
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            isset = !qmx_list_empty(&val->v.list);
            break;
        case QMX_BT_ENUM:
            isset = val->v.enu.name != nullptr;
            break;
        case QMX_BT_BINARY:
            isset = val->v.binary.ustr != nullptr;
            break;
        default:
            if (qmx_btype_is_numeric(val->btyp)) {
                isset = !qmx_num_zero(&val->v.num, val->btyp);
            } else if (val_btype_is_complex(val->btyp)) {
                isset = !dlq_isEmpty(&val->v.hdrQ);
            } else {
                isset = val->v.str != nullptr;  // string types, union, extern, intern
            }
            break;
    }
    if (isset) {
        // Only a positive answer is cached; a negative one is worked out again next time, so
        // content added later is noticed.
        val->flags |= VAL_FL_VALUESET;
    }
    return isset;
}

boolean val_all_np_containers(const val_value_t *val) {
    QMX_RET_IF_MISSING(!val, false);
    // Any node that is not a non-presence container ends the search with false, a leaf at any
    // depth included. An empty non-presence container gives true.
    if (!val->obj || !obj_is_np_container(val->obj)) {
        return false;
    }
    for (val_value_t *child = val_child_first(val); child; child = val_child_next(child)) {
        if (!val_all_np_containers(child)) {
            return false;
        }
    }
    return true;
}

namespace {

// Kept apart from real widths, and tested explicitly so that it fails even for the largest line
// size.
constexpr uint32_t NO_FIT = UINT32_MAX;

uint32_t newline_count(const xmlChar *str) {
    uint32_t cnt = 0;
    // The test of p lets a null string count as having no newlines.
    for (const xmlChar *p = str; p && *p; ++p) {
        cnt += *p == '\n' ? 1 : 0;
    }
    return cnt;
}

// Returns the widest text of the type, not the width of the actual number: "-128" takes 4,
// "-32768" 6 and "-2147483648" 11. A decimal64 can need a sign, 19 digits and a point, which makes
// 21. A small number may therefore be judged too long for a line it would fit.
uint32_t number_width(qmx_btype_t btyp) {
    switch (btyp) {
        case QMX_BT_INT8:
            return 4;
        case QMX_BT_INT16:
            return 6;
        case QMX_BT_INT32:
            return 11;
        case QMX_BT_UINT8:
            return 3;
        case QMX_BT_UINT16:
            return 5;
        case QMX_BT_UINT32:
            return 10;
        case QMX_BT_FLOAT64:
            return 32;
        default:
            return 21;  // int64, uint64, decimal64
    }
}

// Content length for the one-line test; NO_FIT never fits, *decided carries a final answer.
uint32_t content_width(const val_value_t *val, boolean *decided, boolean *answer) {
    *decided = false;
    // A complex value is settled without a width: it fits on one line only when it has no
    // children.
    if (val_btype_is_complex(val->btyp)) {
        *decided = true;
        *answer = dlq_isEmpty(&val->v.hdrQ);
        return 0;
    }
    switch (val->btyp) {
        case QMX_BT_BITS:
        case QMX_BT_SLIST:
            return qmx_list_linelen(&val->v.list);
        case QMX_BT_ENUM:
            return val->v.enu.name ? xml_strlen(val->v.enu.name) : 0;
        case QMX_BT_EMPTY:
            *decided = true;
            *answer = true;
            return 0;
        case QMX_BT_BOOLEAN:
            return val->v.boo ? 4 : 5;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            // A single newline is tolerated and counted as one more character; two or more rule
            // out one line however short the text is.
            return newline_count(val->v.str) >= 2 ? NO_FIT : (val->v.str ? xml_strlen(val->v.str) : 0);
        case QMX_BT_EXTERN:
        case QMX_BT_INTERN:
            return NO_FIT;
        case QMX_BT_BINARY:
            return val->v.binary.ustrlen;
        default:
            break;
    }
    if (qmx_btype_is_numeric(val->btyp)) {
        return number_width(val->btyp);
    }
    QMX_INTERNAL_ERROR();
    *decided = true;
    *answer = true;
    return 0;
}

}  // namespace

boolean val_fit_oneline(const val_value_t *val, uint32_t linesize, boolean isxml) {
    QMX_RET_IF_MISSING(!val, true);
    boolean decided = false;
    boolean answer = true;
    const uint32_t width = content_width(val, &decided, &answer);
    if (decided) {
        return answer;
    }
    // A content as wide as the line already fails, since the name and markup need room too.
    if (width == NO_FIT || width >= linesize) {
        return false;
    }
    // Held in 64 bits so that doubling the name length and adding the width cannot wrap.
    uint64_t namelen = val->name ? xml_strlen(val->name) : 0;
    if (isxml) {
        const xmlns_id_t nsid = val_get_nsid(val);
        if (const xmlChar *prefix = nsid ? xmlns_get_ns_prefix(nsid) : nullptr) {
            // The prefix and its colon appear in both tags, so they are added before the length is
            // doubled.
            namelen += xml_strlen(prefix) + 1;
        }
        // The 5 covers the markup of <name> and </name>. A uint16 named mtu with prefix if has
        // width 5 and name length 6, so it needs 5 + 12 + 5 = 22 columns: a line size of 22 fits
        // and 21 does not.
        return linesize >= width + 2 * namelen + 5;
    }
    // Outside XML the name appears once, without a prefix, plus one more character: the same mtu
    // needs 5 + 3 + 1 = 9.
    return linesize >= width + namelen + 1;
}

// ---------------------------------------------------------------- names and instances

namespace {

constexpr uint32_t SCOPED_NAME_BUFF = 65535;

}  // namespace

status_t val_resolve_scoped_name(val_value_t *val, const xmlChar *name, val_value_t **chval) {
    QMX_RET_QUIET_IF_MISSING(!val || !name || !chval, ERR_MISSING_PARAMETER);
    auto *buff = static_cast<xmlChar *>(qmx_mem_alloc(SCOPED_NAME_BUFF));
    if (!buff) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    const xmlChar *next = qmx_get_name_segment(name, buff, SCOPED_NAME_BUFF);
    val_value_t *cur = val;
    // The first segment must name the starting value itself, not one of its children. For "a/b/c"
    // the value must be a; the loop then finds b in a and c in b.
    if (!next || xml_strcmp(buff, val->name) != 0) {
        res = ERR_NOT_FOUND;
    }
    // The status is tested before next is read, because next may be null after a failed segment;
    // such a segment leaves child null, which sets the error and stops the loop.
    while (res == NO_ERR && *next == '/') {
        next = qmx_get_name_segment(next + 1, buff, SCOPED_NAME_BUFF);
        val_value_t *child =
            (next && val_btype_is_complex(cur->btyp)) ? val_child_find(cur, nullptr, buff) : nullptr;
        if (!child) {
            res = ERR_DEFINITION_SEGMENT_NOT_FOUND;
        } else {
            cur = child;
        }
    }
    // All outcomes after the allocation meet here, so the segment buffer is released once. The
    // caller's pointer is written only on success and otherwise keeps its old value.
    qmx_mem_free(buff);
    if (res == NO_ERR) {
        *chval = cur;
    }
    return res;
}

uint32_t val_instance_count(const val_value_t *val, const xmlChar *modname, const xmlChar *objname) {
    QMX_RET_IF_MISSING(!val || !objname, 0);
    uint32_t cnt = 0;
    val_child_find_count(val, modname, objname, &cnt);
    return cnt;
}

uint32_t val_instance_count_fast(const val_value_t *val, xmlns_id_t nsid, const xmlChar *objname,
                                 val_value_t **firstval) {
    QMX_RET_IF_MISSING(!val || !objname, 0);
    return val_child_count_nsid(val, nsid, objname, firstval);
}

uint32_t val_instance_count_fast2(const val_value_t *val, const val_value_t *startval) {
    QMX_RET_IF_MISSING(!val || !startval, 0);
    const xmlns_id_t nsid = val_get_nsid(startval);
    uint32_t cnt = 0;
    // Counts one unbroken run of siblings, startval included, and stops at the first with another
    // name or namespace. For siblings x, x, y, x, starting at the first x gives 2, so instances
    // must be adjacent to be counted together.
    for (const val_value_t *cur = startval; cur; cur = val_child_next(cur)) {
        if (val_get_nsid(cur) != nsid || xml_strcmp(cur->name, startval->name) != 0) {
            break;
        }
        ++cnt;
    }
    return cnt;
}

void val_set_extra_instance_errors(val_value_t *val, const xmlChar *modname, const xmlChar *objname,
                                   uint32_t maxelems) {
    // A maximum of 0 means there is no limit to enforce.
    QMX_VOID_IF_MISSING(!val || !objname || maxelems == 0);
    if (!val_btype_is_complex(val->btyp)) {
        return;
    }
    // Every instance counts, a forced extra one in a single-instance header too.
    uint32_t cnt = 0;
    for (val_value_t *child = val_child_first_all(val); child; child = val_child_next_all(child)) {
        // Deleted instances are passed over before counting, so they neither use up the limit nor
        // get marked.
        if ((child->flags & VAL_FL_DELETED) || xml_strcmp(child->name, objname) != 0) {
            continue;
        }
        // Without a module name, instances match by name alone, whichever module they come from.
        if (modname && xml_strcmp(val_get_mod_name(child), modname) != 0) {
            continue;
        }
        // Counts first and then compares, so the first maxelems instances stay unmarked: with a
        // limit of 2 and four instances, the third and fourth get the error.
        if (++cnt > maxelems) {
            child->res = ERR_EXTRA_VALUE_INSTANCE_S_FOUND;
        }
    }
}

typ_def_t *val_get_leafref_typdef(val_value_t *val) {
    if (!val || !val->obj || val->btyp != QMX_BT_LEAFREF) {
        return nullptr;
    }
    // The value's own type definition takes precedence; the template's is used only when the value
    // carries none.
    typ_def_t *typdef = val->typdef ? val->typdef : obj_get_typdef(val->obj);
    return typdef ? typ_get_xref_typdef(typdef) : nullptr;
}
