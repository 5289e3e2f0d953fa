#pragma once
// Records of the types whose values come from a list or point elsewhere: enums and bits
// with the assignment of their values and positions, string values, union members and
// the walks over them, identityref bases, and leafref and instance-identifier targets.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_types.h"
#include "status.h"
#include "typ.h"

// Union walks: return FALSE to stop.
typedef boolean (*typ_union_name_fn_t)(const xmlChar *name, void *cookie);
typedef boolean (*typ_union_btype_fn_t)(qmx_btype_t btyp, void *cookie);
typedef boolean (*typ_union_typdef_fn_t)(qmx_btype_t btyp, typ_def_t *typdef, void *cookie);

// ---- records ----
typ_enum_t *typ_new_enum(const xmlChar *name);
// Takes over the name (a counted string) even when it fails.
typ_enum_t *typ_new_enum2(xmlChar *name);
void typ_free_enum(typ_enum_t *enu);
// The queues of the enum's statement extras; one without them reads an empty queue that must
// not be written (make the record with qmx_own_stmt_extra(&enu->extra) first).
const dlq_hdr_t *typ_enum_appinfoQ(const typ_enum_t *enu);
const dlq_hdr_t *typ_enum_iffeatureQ(const typ_enum_t *enu);
typ_sval_t *typ_new_sval(const xmlChar *str, qmx_btype_t btyp);
void typ_free_sval(typ_sval_t *sv);
typ_listval_t *typ_new_listval(void);
void typ_free_listval(typ_listval_t *lv);
typ_unionnode_t *typ_new_unionnode(typ_template_t *typ);
void typ_free_unionnode(typ_unionnode_t *un);
typ_idref_t *typ_new_idref(void);
void typ_free_idref(typ_idref_t *idref);

// Gives a new enum (or bit, with TYP_FL_ISBITS) its value (position) and appends it to the
// definition's value queue, which then owns it. A value (position) given (TYP_FL_ESET)
// raises the highest so far; a missing one is 0 in an empty queue, else the highest plus
// one. After the largest possible one (enum 2147483647, bit 4294967295) a missing one
// cannot be given: logged, ERR_INVALID_VALUE, and the record is appended all the same with
// the number it had. Names and given numbers are not checked against the queue: the caller
// has done that (see typ_enqueue_enum).
status_t typ_append_enum(typ_def_t *typdef, typ_enum_t *enu);

// typ_append_enum after checking the queue for the same name or the same given value
// (position): a duplicate gives ERR_DUPLICATE_ENTRY, logged, and the record is not queued
// and stays the caller's. The check walks the queue: long lists check through an index of
// their own and call typ_append_enum.
status_t typ_enqueue_enum(typ_def_t *typdef, typ_enum_t *enu);

// ---- enumerations and bits ----
typ_enum_t *typ_first_enumdef(const typ_def_t *typdef);
typ_enum_t *typ_next_enumdef(const typ_enum_t *enumdef);
typ_enum_t *typ_get_enumdef_at(const typ_def_t *typdef, uint32_t index);
uint32_t typ_count_enumdefs(const typ_def_t *typdef);
typ_enum_t *typ_first_con_enumdef(const typ_def_t *typdef);
typ_enum_t *typ_get_enumdef(const typ_def_t *typdef, const xmlChar *name);
boolean typ_enumdef_conditional(const typ_def_t *typdef, const xmlChar *name);
typ_def_t *typ_get_correct_enumdef(typ_def_t *typdef);
typ_sval_t *typ_first_strdef(const typ_def_t *typdef);
typ_def_t *typ_get_listtyp(typ_def_t *typdef);
const typ_def_t *typ_get_clisttyp(const typ_def_t *typdef);

// ---- unions ----
typ_unionnode_t *typ_first_unionnode(typ_def_t *typdef);
const typ_unionnode_t *typ_first_con_unionnode(const typ_def_t *typdef);
typ_def_t *typ_get_unionnode_ptr(typ_unionnode_t *un);
void typ_walk_union_names(typ_def_t *typdef, typ_union_name_fn_t fn, void *cookie);
void typ_walk_union_btypes(typ_def_t *typdef, typ_union_btype_fn_t fn, void *cookie);
void typ_walk_union_typdefs(typ_def_t *typdef, typ_union_typdef_fn_t fn, void *cookie);
boolean typ_union_needs_xpath_check(typ_def_t *typdef);
// Offers the members of a union in order to try until one takes the value (try answers
// NO_ERR), which is then the answer. A union without members answers ERR_OPERATION_FAILED;
// a member without a definition is an internal error that ends the walk with
// ERR_INT_INVALID_VALUE; ERR_INT_MALLOC_FAILED from try ends it with that status; any other
// status goes on to the next member. When no member took the value: none_took.
template <typename Try>
status_t typ_try_union_members(typ_def_t *typdef, status_t none_took, Try try_member) {
    typ_unionnode_t *un = typ_first_unionnode(typdef);
    if (!un) {
        return ERR_OPERATION_FAILED;
    }
    for (; un; un = dlq_nextRec(un)) {
        typ_def_t *member = typ_get_unionnode_ptr(un);
        if (!member) {
            return SET_ERROR(ERR_INT_INVALID_VALUE);
        }
        const status_t res = try_member(member);
        if (res == NO_ERR || res == ERR_INT_MALLOC_FAILED) {
            return res;
        }
    }
    return none_took;
}

// ---- identity references ----
typ_idref_t *typ_get_first_idref(typ_def_t *typdef);
const typ_idref_t *typ_get_first_cidref(const typ_def_t *typdef);
typ_idref_t *typ_get_next_idref(typ_def_t *typdef, typ_idref_t *idref);
const typ_idref_t *typ_get_next_cidref(const typ_def_t *typdef, const typ_idref_t *idref);

// ---- leafrefs and instance-identifiers ----
xpath_pcb_t *typ_get_leafref_pcb(typ_def_t *typdef);
const xmlChar *typ_get_leafref_path(typ_def_t *typdef);
const xmlChar **typ_get_leafref_path_addr(typ_def_t *typdef);
boolean typ_get_constrained(const typ_def_t *typdef);
boolean typ_get_constrained_set(const typ_def_t *typdef);
void typ_set_xref_typdef(typ_def_t *typdef, typ_def_t *target);
typ_def_t *typ_get_xref_typdef(typ_def_t *typdef);
uint32_t typ_get_leafref_class(const typ_def_t *typdef);
void typ_tag_leafref_key(typ_def_t *typdef);
