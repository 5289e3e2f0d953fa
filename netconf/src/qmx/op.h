#pragma once
// NETCONF protocol operations and the parameters of edit-config: their numbers, the names
// they carry in messages and attributes, and the name lookups. Numbers are fixed; a number
// outside a table is named "illegal", an unknown name maps to 0. A missing name is an
// internal error and maps to 0.

#include <cstdint>

#include "procdefs.h"

// Protocol operations.
enum op_method_t : uint32_t {
    OP_NO_METHOD = 0,
    OP_GET_CONFIG = 1,
    OP_EDIT_CONFIG = 2,
    OP_COPY_CONFIG = 3,
    OP_DELETE_CONFIG = 4,
    OP_LOCK = 5,
    OP_UNLOCK = 6,
    OP_GET = 7,
    OP_CLOSE_SESSION = 8,
    OP_KILL_SESSION = 9,
    OP_COMMIT = 10,
    OP_DISCARD_CHANGES = 11,
    OP_VALIDATE = 12,
    OP_CANCEL_COMMIT = 13,
};

// Edit operations of a node (the "operation" attribute and the engine's own operations).
enum op_editop_t : uint32_t {
    OP_EDITOP_NONE = 0,
    OP_EDITOP_MERGE = 1,
    OP_EDITOP_REPLACE = 2,
    OP_EDITOP_CREATE = 3,
    OP_EDITOP_DELETE = 4,
    OP_EDITOP_LOAD = 5,
    OP_EDITOP_COMMIT = 6,
    OP_EDITOP_REMOVE = 7,
    OP_EDITOP_DELETE_ALL = 8,
    OP_EDITOP_REMOVE_ALL = 9,
};

// YANG insert operations (the "insert" attribute).
enum op_insertop_t : uint32_t {
    OP_INSOP_NONE = 0,
    OP_INSOP_FIRST = 1,
    OP_INSOP_LAST = 2,
    OP_INSOP_BEFORE = 3,
    OP_INSOP_AFTER = 4,
};

enum op_filtertyp_t : uint32_t {
    OP_FILTER_NONE = 0,
    OP_FILTER_SUBTREE = 1,
    OP_FILTER_XPATH = 2,
};

// The edit-config default-operation parameter.
enum op_defop_t : uint32_t {
    OP_DEFOP_NOT_SET = 0,
    OP_DEFOP_NONE = 1,
    OP_DEFOP_MERGE = 2,
    OP_DEFOP_REPLACE = 3,
    OP_DEFOP_NOT_USED = 4,
};

enum op_testop_t : uint32_t {
    OP_TESTOP_NONE = 0,
    OP_TESTOP_TESTTHENSET = 1,
    OP_TESTOP_SET = 2,
    OP_TESTOP_TESTONLY = 3,
};

enum op_errop_t : uint32_t {
    OP_ERROP_NONE = 0,
    OP_ERROP_STOP = 1,
    OP_ERROP_CONTINUE = 2,
    OP_ERROP_ROLLBACK = 3,
};

const xmlChar *op_method_name(op_method_t op_id);

const xmlChar *op_editop_name(op_editop_t ed_id);
op_editop_t op_editop_id(const xmlChar *opstr);
// Delete, remove, delete-all and remove-all.
boolean op_editop_is_delete(op_editop_t editop);

const xmlChar *op_insertop_name(op_insertop_t ins_id);
op_insertop_t op_insertop_id(const xmlChar *opstr);

op_filtertyp_t op_filtertyp_id(const xmlChar *filstr);

const xmlChar *op_defop_name(op_defop_t def_id);
// The default operation as an edit operation: "merge" 1, "replace" 2, anything else 0.
op_editop_t op_defop_id(const xmlChar *defstr);
op_defop_t op_defop_id2(const xmlChar *defstr);

const xmlChar *op_testop_name(op_testop_t testop_id);
op_testop_t op_testop_enum(const xmlChar *teststr);

const xmlChar *op_errop_name(op_errop_t errop_id);
op_errop_t op_errop_id(const xmlChar *errstr);
