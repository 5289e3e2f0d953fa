/*
 * Translates between the numbers of NETCONF operations or edit-config parameters and their names.
 * Each name table is indexed by the enum value, so the bounds-checked number-to-name direction is
 * a plain array access, while the name-to-number direction scans the same table and returns the
 * position it found. Nothing is allocated: the names returned are constant text that callers must
 * not free.
 */
#include "op.h"

#include <span>

#include "status.h"
#include "xml_util.h"

namespace {

constexpr const char *ILLEGAL = "illegal";

// A name's position is its number: "edit-config" stands at index 2 and OP_EDIT_CONFIG is 2. A new
// name has to go in at the index its enum value has, or the names after it shift.
constexpr const char *METHOD_NAMES[] = {
    "none", "get-config",    "edit-config",  "copy-config", "delete-config",   "lock",     "unlock",
    "get",  "close-session", "kill-session", "commit",      "discard-changes", "validate", "cancel-commit"};
constexpr const char *EDITOP_NAMES[] = {"none", "merge",  "replace", "create",     "delete",
                                        "load", "commit", "remove",  "delete-all", "remove-all"};
constexpr const char *INSERTOP_NAMES[] = {"none", "first", "last", "before", "after"};
constexpr const char *DEFOP_NAMES[] = {"not-set", "none", "merge", "replace", "not-used"};
constexpr const char *TESTOP_NAMES[] = {"none", "test-then-set", "set", "test-only"};
constexpr const char *ERROP_NAMES[] = {"none", "stop-on-error", "continue-on-error", "rollback-on-error"};

// The id is checked against the table size before it is used as an index, since an enum variable
// can hold a number that has no name.
const xmlChar *name_of(std::span<const char *const> names, uint32_t id) {
    return to_xml(id < names.size() ? names[id] : ILLEGAL);
}

// Index of the name in the table, searching from first; 0 when absent.
uint32_t id_of(std::span<const char *const> names, const xmlChar *str, uint32_t first) {
    // Callers start at 1 because entry 0 is also the answer for a name that is not found, so
    // comparing with it would change nothing.
    for (uint32_t i = first; i < names.size(); ++i) {
        if (xml_strcmp(str, to_xml(names[i])) == 0) {
            return i;
        }
    }
    return 0;
}

}  // namespace

const xmlChar *op_method_name(op_method_t op_id) {
    return name_of(METHOD_NAMES, op_id);
}

const xmlChar *op_editop_name(op_editop_t ed_id) {
    return name_of(EDITOP_NAMES, ed_id);
}

op_editop_t op_editop_id(const xmlChar *opstr) {
    QMX_RET_IF_MISSING(!opstr, OP_EDITOP_NONE);
    return static_cast<op_editop_t>(id_of(EDITOP_NAMES, opstr, 1));
}

// Load and commit are not deletions, although their numbers lie between those of delete and
// remove; a range test on the number would therefore be wrong.
boolean op_editop_is_delete(op_editop_t editop) {
    return editop == OP_EDITOP_DELETE || editop == OP_EDITOP_REMOVE || editop == OP_EDITOP_DELETE_ALL ||
           editop == OP_EDITOP_REMOVE_ALL;
}

const xmlChar *op_insertop_name(op_insertop_t ins_id) {
    return name_of(INSERTOP_NAMES, ins_id);
}

op_insertop_t op_insertop_id(const xmlChar *opstr) {
    QMX_RET_IF_MISSING(!opstr, OP_INSOP_NONE);
    return static_cast<op_insertop_t>(id_of(INSERTOP_NAMES, opstr, 1));
}

op_filtertyp_t op_filtertyp_id(const xmlChar *filstr) {
    QMX_RET_IF_MISSING(!filstr, OP_FILTER_NONE);
    if (xml_strcmp(filstr, to_xml("subtree")) == 0) {
        return OP_FILTER_SUBTREE;
    }
    if (xml_strcmp(filstr, to_xml("xpath")) == 0) {
        return OP_FILTER_XPATH;
    }
    return OP_FILTER_NONE;
}

const xmlChar *op_defop_name(op_defop_t def_id) {
    return name_of(DEFOP_NAMES, def_id);
}

// The text "none" and an unknown text both give OP_EDITOP_NONE here. A caller that must tell them
// apart uses op_defop_id2, where "none" gives 1 and an unknown text 0.
op_editop_t op_defop_id(const xmlChar *defstr) {
    QMX_RET_IF_MISSING(!defstr, OP_EDITOP_NONE);
    if (xml_strcmp(defstr, to_xml("merge")) == 0) {
        return OP_EDITOP_MERGE;
    }
    if (xml_strcmp(defstr, to_xml("replace")) == 0) {
        return OP_EDITOP_REPLACE;
    }
    return OP_EDITOP_NONE;
}

// The result counts in op_defop_t, not op_editop_t: "merge" is 2 here but 1 from op_defop_id.
op_defop_t op_defop_id2(const xmlChar *defstr) {
    QMX_RET_IF_MISSING(!defstr, OP_DEFOP_NOT_SET);
    return static_cast<op_defop_t>(id_of(DEFOP_NAMES, defstr, 1));
}

const xmlChar *op_testop_name(op_testop_t testop_id) {
    return name_of(TESTOP_NAMES, testop_id);
}

op_testop_t op_testop_enum(const xmlChar *teststr) {
    QMX_RET_IF_MISSING(!teststr, OP_TESTOP_NONE);
    return static_cast<op_testop_t>(id_of(TESTOP_NAMES, teststr, 1));
}

const xmlChar *op_errop_name(op_errop_t errop_id) {
    return name_of(ERROP_NAMES, errop_id);
}

op_errop_t op_errop_id(const xmlChar *errstr) {
    QMX_RET_IF_MISSING(!errstr, OP_ERROP_NONE);
    return static_cast<op_errop_t>(id_of(ERROP_NAMES, errstr, 1));
}
