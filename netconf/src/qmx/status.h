#pragma once
// Result codes of the core library, the manager and the client engine.
// Numbers are fixed: peers, logs and saved files quote them.

#include <cstdint>
#include <cstdio>

#include "procdefs.h"

enum status_t : uint32_t {
    NO_ERR = 0,                                          // "ok"
    ERR_INT_EOF = 1,                                     // "EOF reached"
    ERR_INT_NULL_PTR = 2,                                // "NULL pointer"
    ERR_INT_MALLOC_FAILED = 3,                           // "malloc failed"
    ERR_INT_INVALID_VALUE = 4,                           // "invalid internal value"
    ERR_INT_INTERNAL_BUFFERING_FAILED = 5,               // "internal buffering failed"
    ERR_INT_INVALID_QUEUE_DELETION = 6,                  // "invalid queue deletion"
    ERR_INT_WRONG_INIT_SEQUENCE = 7,                     // "wrong init sequence"
    ERR_INT_QUEUE_NODE_NOT_HEADER = 8,                   // "queue node not header"
    ERR_INT_QUEUE_NODE_NOT_DATA = 9,                     // "queue node not data"
    ERR_INT_INVALID_QUEUE_HEADER = 10,                   // "invalid queue header"
    ERR_INT_ENTRY_ALREADY_QUEUED = 11,                   // "entry already queued"
    ERR_INT_TOO_MANY_ENTRIES = 12,                       // "too many entries"
    ERR_INT_LIBXML2_OPERATION_FAILED = 13,               // "libxml2 operation failed"
    ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR = 14,         // "internal read-write lock error"
    ERR_INT_INTERNAL_MUTEX_ERROR = 15,                   // "internal mutex error"
    ERR_INT_INTERNAL_HEAP_CHECK_ERROR = 16,              // "internal heap check error"
    ERR_INT_INTERNAL_SPIN_LOCK_FAILED = 17,              // "internal spin lock failed"
    ERR_INT_UNSPECIFIED_GENERAL_ERROR = 18,              // "unspecified general error"
    ERR_SYS_CANNOT_OPEN_FILE = 100,                      // "cannot open file"
    ERR_SYS_CANNOT_READ_FILE = 101,                      // "cannot read file"
    ERR_SYS_CANNOT_CLOSE_FILE = 102,                     // "cannot close file"
    ERR_SYS_CANNOT_WRITE_FILE = 103,                     // "cannot write file"
    ERR_SYS_CANNOT_CHANGE_DIRECTORY = 104,               // "cannot change directory"
    ERR_SYS_CANNOT_STAT_FILE = 105,                      // "cannot stat file"
    ERR_SYS_BUFFER_OVERFLOW_ERROR = 106,                 // "buffer overflow error"
    ERR_SYS_CANNOT_DELETE_FILE = 107,                    // "cannot delete file"
    ERR_SYS_CANNOT_ACCESS_FILE = 108,                    // "cannot access file"
    ERR_SYS_DB_CONNECT_FAILED = 109,                     // "db connect failed"
    ERR_SYS_DB_ENTRY_EXISTS = 110,                       // "db entry exists"
    ERR_SYS_DB_NOT_FOUND = 111,                          // "db not found"
    ERR_SYS_DB_QUERY_FAILED = 112,                       // "db query failed"
    ERR_SYS_DB_DELETE_FAILED = 113,                      // "db delete failed"
    ERR_SYS_WRONG_CHECKSUM = 114,                        // "wrong checksum"
    ERR_SYS_WRONG_TAG_TYPE = 115,                        // "wrong tag type"
    ERR_SYS_DB_READ_FAILED = 116,                        // "db read failed"
    ERR_SYS_DB_WRITE_FAILED = 117,                       // "db write failed"
    ERR_SYS_DB_INIT_FAILED = 118,                        // "db init failed"
    ERR_SYS_BEEP_INIT_FAILED = 119,                      // "beep init failed"
    ERR_SYS_BEEP_INIT_NC_FAILED = 120,                   // "beep init nc failed"
    ERR_SYS_XML_READER_INTERNAL = 121,                   // "xml reader internal"
    ERR_SYS_OPEN_DIRECTORY_FAILED = 122,                 // "open directory failed"
    ERR_SYS_READ_DIRECTORY_FAILED = 123,                 // "read directory failed"
    ERR_NO_CONFIG_FILE = 200,                            // "no config file"
    ERR_NO_SOURCE_FILE = 201,                            // "no source file"
    ERR_POST_READ_INPUT = 202,                           // "POST read input"
    ERR_BAD_DRIVE = 203,                                 // "bad drive"
    ERR_BAD_PATH = 204,                                  // "bad path"
    ERR_BAD_FILENAME = 205,                              // "bad filename"
    ERR_DUPLICATE_VALUE_PAIR = 206,                      // "duplicate value pair"
    ERR_PAGE_NOT_HANDLED = 207,                          // "page not handled"
    ERR_PAGE_ACCESS_DENIED = 208,                        // "page access denied"
    ERR_MISSING_FORM_PARAMS = 209,                       // "missing form params"
    ERR_INVALID_FORM_STATE = 210,                        // "invalid form state"
    ERR_DUPLICATE_NAMESPACE = 211,                       // "duplicate namespace"
    ERR_XML_READER_START_FAILED = 212,                   // "xml reader start failed"
    ERR_XML_READER_READ_FAILED = 213,                    // "xml reader read failed"
    ERR_WRONG_XML_NODE_TYPE = 214,                       // "wrong XML node type"
    ERR_XML_READER_NULL_NAME = 215,                      // "xml reader null name"
    ERR_XML_READER_NULL_VALUE = 216,                     // "xml reader null value"
    ERR_XML_READER_WRONG_NAME = 217,                     // "xml reader wrong name"
    ERR_XML_READER_WRONG_VALUE = 218,                    // "xml reader wrong value"
    ERR_XML_READER_WRONG_ELEMENT = 219,                  // "xml reader wrong element"
    ERR_XML_READER_EXTRA_NODES = 220,                    // "xml reader extra nodes"
    ERR_XML_READER_EOF = 221,                            // "xml reader EOF"
    ERR_WRONG_LENGTH = 222,                              // "wrong length"
    ERR_ENTRY_EXISTS = 223,                              // "entry exists"
    ERR_DUPLICATE_ENTRY = 224,                           // "duplicate entry"
    ERR_NOT_FOUND = 225,                                 // "not found"
    ERR_MISSING_FILE = 226,                              // "missing file"
    ERR_UNKNOWN_PARAMETER = 227,                         // "unknown parameter"
    ERR_INVALID_NAME = 228,                              // "invalid name"
    ERR_UNKNOWN_NAMESPACE = 229,                         // "unknown namespace"
    ERR_WRONG_NAMESPACE = 230,                           // "wrong namespace"
    ERR_WRONG_DATA_TYPE = 231,                           // "wrong data type"
    ERR_WRONG_VALUE = 232,                               // "wrong value"
    ERR_MISSING_PARAMETER = 233,                         // "missing parameter"
    ERR_EXTRA_PARAMETER = 234,                           // "extra parameter"
    ERR_EMPTY_VALUE = 235,                               // "empty value"
    ERR_MODULE_NOT_FOUND = 236,                          // "module not found"
    ERR_MAX_LENGTH_EXCEEDED = 237,                       // "max length exceeded"
    ERR_INVALID_TOKEN = 238,                             // "invalid token"
    ERR_UNENDED_QUOTED_STRING = 239,                     // "unended quoted string"
    ERR_READ_FAILED = 240,                               // "read failed"
    ERR_INVALID_NUMBER = 241,                            // "invalid number"
    ERR_INVALID_HEX_NUMBER = 242,                        // "invalid hex number"
    ERR_INVALID_REAL_NUMBER = 243,                       // "invalid real number"
    ERR_EOF_REACHED = 244,                               // "EOF reached"
    ERR_WRONG_TOKEN_TYPE = 245,                          // "wrong token type"
    ERR_WRONG_TOKEN_VALUE = 246,                         // "wrong token value"
    ERR_BUFFER_OVERFLOW = 247,                           // "buffer overflow"
    ERR_INVALID_RANGE = 248,                             // "invalid range"
    ERR_OVERLAPPING_RANGE = 249,                         // "overlapping range"
    ERR_DEFINITION_NOT_FOUND = 250,                      // "definition not found"
    ERR_DEFINITION_SEGMENT_NOT_FOUND = 251,              // "definition segment not found"
    ERR_TYPE_NOT_ALLOWED_IN_INDEX = 252,                 // "type not allowed in index"
    ERR_INDEX_TYPE_NOT_FOUND = 253,                      // "index type not found"
    ERR_TYPE_NOT_MDATA = 254,                            // "type not mdata"
    ERR_META_DATA_NOT_ALLOWED = 255,                     // "meta-data not allowed"
    ERR_TOP_NOT_FOUND = 256,                             // "top not found"
    ERR_RESOURCE_IN_USE = 257,                           // "resource in use"
    ERR_INVALID_VALUE = 258,                             // "invalid value"
    ERR_TOO_BIG = 259,                                   // "too big"
    ERR_MISSING_ATTRIBUTE = 260,                         // "missing attribute"
    ERR_BAD_ATTRIBUTE = 261,                             // "bad attribute"
    ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE = 262,           // "unknown or unexpected attribute"
    ERR_MISSING_ELEMENT = 263,                           // "missing element"
    ERR_BAD_ELEMENT = 264,                               // "bad element"
    ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT = 265,             // "unknown or unexpected element"
    ERR_RPC_UNKNOWN_NAMESPACE = 266,                     // "unknown namespace"
    ERR_ACCESS_DENIED = 267,                             // "access denied"
    ERR_LOCK_DENIED = 268,                               // "lock denied"
    ERR_RESOURCE_DENIED = 269,                           // "resource denied"
    ERR_ROLLBACK_FAILED = 270,                           // "rollback failed"
    ERR_DATA_EXISTS = 271,                               // "data exists"
    ERR_DATA_MISSING = 272,                              // "data missing"
    ERR_OPERATION_NOT_SUPPORTED = 273,                   // "operation not supported"
    ERR_OPERATION_FAILED = 274,                          // "operation failed"
    ERR_PARTIAL_OPERATION = 275,                         // "partial operation"
    ERR_RPC_WRONG_NAMESPACE = 276,                       // "wrong namespace"
    ERR_WRONG_NODE_DEPTH = 277,                          // "wrong node depth"
    ERR_WRONG_OWNER = 278,                               // "wrong owner"
    ERR_WRONG_ELEMENT = 279,                             // "wrong element"
    ERR_WRONG_ORDER = 280,                               // "wrong order"
    ERR_EXTRA_NODE = 281,                                // "extra node"
    ERR_WRONG_NODE_TYPE = 282,                           // "wrong node type"
    ERR_EXPECTING_COMPLEX_NODE_TYPE = 283,               // "expecting complex node type"
    ERR_EXPECTING_STRING_NODE_TYPE = 284,                // "expecting string node type"
    ERR_VAL_WRONG_DATA_TYPE = 285,                       // "wrong data type"
    ERR_WRONG_DATA_VALUE = 286,                          // "wrong data value"
    ERR_INVALID_NUMBER_LENGTH = 287,                     // "invalid number length"
    ERR_VALUE_NOT_IN_RANGE = 288,                        // "value not in range"
    ERR_WRONG_NUMBER_TYPE = 289,                         // "wrong number type"
    ERR_INVALID_ENUM_VALUE = 290,                        // "invalid enum value"
    ERR_VALUE_NOT_IN_SET = 291,                          // "value not in set"
    ERR_EXTRA_LIST_STRING_FOUND = 292,                   // "extra list string found"
    ERR_UNKNOWN_OBJECT = 293,                            // "unknown object"
    ERR_EXTRA_PARAMETER_INSTANCE = 294,                  // "extra parameter instance"
    ERR_EXTRA_CASE_IN_CHOICE = 295,                      // "extra case in choice"
    ERR_MISSING_MANDATORY_CHOICE = 296,                  // "missing mandatory choice"
    ERR_WRONG_CONFIG_STATE = 297,                        // "wrong config state"
    ERR_UNKNOWN_APPLICATION = 298,                       // "unknown application"
    ERR_UNKNOWN_DATA_TYPE = 299,                         // "unknown data type"
    ERR_ACCESS_CONTROL_VIOLATION = 300,                  // "access control violation"
    ERR_CONFIG_LOCKED = 301,                             // "config locked"
    ERR_WRONG_CONFIG_STATE_2 = 302,                      // "wrong config state"
    ERR_MAX_ACCESS_EXCEEDED = 303,                       // "max-access exceeded"
    ERR_WRONG_INDEX_TYPE = 304,                          // "wrong index type"
    ERR_WRONG_INSTANCE_TYPE = 305,                       // "wrong instance type"
    ERR_MISSING_INDEX_COMPONENT = 306,                   // "missing index component"
    ERR_CONFIG_NOT_FOUND = 307,                          // "config not found"
    ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND = 308,          // "extra attribute instance(s) found"
    ERR_REQUIRED_ATTRIBUTE_NOT_FOUND = 309,              // "required attribute not found"
    ERR_REQUIRED_VALUE_INSTANCE_NOT_FOUND = 310,         // "required value instance not found"
    ERR_EXTRA_VALUE_INSTANCE_S_FOUND = 311,              // "extra value instance(s) found"
    ERR_TARGET_IS_READ_ONLY = 312,                       // "target is read only"
    ERR_INVALID_PATTERN = 313,                           // "invalid pattern"
    ERR_WRONG_VERSION = 314,                             // "wrong version"
    ERR_CONNECT_FAILED = 315,                            // "connect failed"
    ERR_UNKNOWN_HOST = 316,                              // "unknown host"
    ERR_SESSION_FAILED = 317,                            // "session failed"
    ERR_AUTHENTICATION_FAILED = 318,                     // "authentication failed"
    ERR_END_OF_COMMENT_NOT_FOUND = 319,                  // "end of comment not found"
    ERR_INVALID_STRING_CONCATENATION = 320,              // "invalid string concatenation"
    ERR_IMPORT_NOT_FOUND = 321,                          // "import not found"
    ERR_MISSING_TYPE_SUB_SECTION = 322,                  // "missing type sub-section"
    ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE = 323,     // "restriction not allowed for this type"
    ERR_SPECIFIED_REFINEMENT_NOT_ALLOWED = 324,          // "specified refinement not allowed"
    ERR_DEFINITION_LOOP_DETECTED = 325,                  // "definition loop detected"
    ERR_DEFAULT_CASE_CONTAINS_MANDATORY_OBJECT_S = 326,  // "default case contains mandatory object(s)"
    ERR_IMPORT_LOOP = 327,                               // "import loop"
    ERR_INCLUDE_LOOP = 328,                              // "include loop"
    ERR_EXPECTING_MODULE = 329,                          // "expecting module"
    ERR_EXPECTING_SUBMODULE = 330,                       // "expecting submodule"
    ERR_UNDEFINED_PREFIX = 331,                          // "undefined prefix"
    ERR_IMPORTED_MODULE_HAS_ERRORS = 332,                // "imported module has errors"
    ERR_PATTERN_MATCH_FAILED = 333,                      // "pattern match failed"
    ERR_INVALID_DATA_TYPE_CHANGE = 334,                  // "invalid data type change"
    ERR_MANDATORY_OBJECT_NOT_ALLOWED = 335,              // "mandatory object not allowed"
    ERR_UNIQUE_STMT_TEST_FAILED = 336,                   // "unique-stmt test failed"
    ERR_MAX_ELEMENTS_EXCEEDED = 337,                     // "max-elements exceeded"
    ERR_MIN_ELEMENTS_NOT_REACHED = 338,                  // "min-elements not reached"
    ERR_MUST_STMT_TEST_FAILED = 339,                     // "must-stmt test failed"
    ERR_DATA_RESTRICTION_VIOLATION = 340,                // "data restriction violation"
    ERR_MISSING_INSTANCE_FOR_INSERT_OPERATION = 341,     // "missing instance for insert operation"
    ERR_OBJECT_NOT_CONFIG = 342,                         // "object not config"
    ERR_INVALID_CONDITIONAL_OBJECT = 343,                // "invalid conditional object"
    ERR_USING_OBSOLETE_DEFINITION = 344,                 // "using obsolete definition"
    ERR_INVALID_AUGMENT_TARGET = 345,                    // "invalid augment target"
    ERR_DUPLICATE_REFINE_SUB_CLAUSE = 346,               // "duplicate refine sub-clause"
    ERR_INVALID_DEVIATE_SUB_CLAUSE = 347,                // "invalid deviate sub-clause"
    ERR_INVALID_XPATH_EXPRESSION_SYNTAX = 348,           // "invalid XPath expression syntax"
    ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX = 349,        // "invalid instance-identifier syntax"
    ERR_REQUIRE_INSTANCE_TEST_FAILED = 350,              // "require-instance test failed"
    ERR_KEY_OR_SELECT_ATTRIBUTE_NOT_ALLOWED = 351,       // "key or select attribute not allowed"
    ERR_INVALID_UNIQUE_STMT_NODE = 352,                  // "invalid unique-stmt node"
    ERR_INVALID_DUPLICATE_IMPORT_STMT = 353,             // "invalid duplicate import-stmt"
    ERR_INVALID_DUPLICATE_INCLUDE_STMT = 354,            // "invalid duplicate include-stmt"
    ERR_AMBIGUOUS_COMMAND = 355,                         // "ambiguous command"
    ERR_UNKNOWN_MODULE = 356,                            // "unknown module"
    ERR_UNKNOWN_VERSION = 357,                           // "unknown version"
    ERR_VALUE_NOT_SUPPORTED = 358,                       // "value not supported"
    ERR_LEAFREF_PATH_LOOP = 359,                         // "leafref path loop"
    ERR_VARIABLE_NOT_FOUND = 360,                        // "variable not found"
    ERR_VARIABLE_IS_READ_ONLY = 361,                     // "variable is read-only"
    ERR_DECIMAL64_BASE_NUMBER_OVERFLOW = 362,            // "decimal64 base number overflow"
    ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW = 363,     // "decimal64 fraction precision overflow"
    ERR_WHEN_STMT_TESTED_FALSE = 364,                    // "when-stmt tested false"
    ERR_NO_MATCHES_FOUND = 365,                          // "no matches found"
    ERR_MISSING_REFINE_TARGET = 366,                     // "missing refine target"
    ERR_CANDIDATE_CANNOT_BE_LOCKED_DISCARD_CHANGES_NEEDED =
        367,                                        // "candidate cannot be locked, discard-changes needed"
    ERR_TIMEOUT_OCCURRED = 368,                     // "timeout occurred"
    ERR_MULTIPLE_MODULE_REVISIONS_EXIST = 369,      // "multiple module revisions exist"
    ERR_XPATH_RESULT_NOT_A_NODESET = 370,           // "XPath result not a nodeset"
    ERR_XPATH_NODE_SET_RESULT_IS_EMPTY = 371,       // "XPath node-set result is empty"
    ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK = 372,  // "node is protected by a partial lock"
    ERR_CANNOT_PERFORM_THE_OPERATION_WITH_CONFIRMED_COMMIT_PENDING =
        373,  // "cannot perform the operation with confirmed-commit pending"
    ERR_CANNOT_DIRECTLY_LOAD_A_SUBMODULE = 374,              // "cannot directly load a submodule"
    ERR_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT = 375,            // "cannot write to a read-only object"
    ERR_CANNOT_WRITE_TO_THIS_CONFIGURATION_DIRECTLY = 376,   // "cannot write to this configuration directly"
    ERR_YANG_FILE_MISSING_RIGHT_BRACE = 377,                 // "YANG file missing right brace"
    ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED = 378,  // "invalid protocol framing characters received"
    ERR_BASE_1_1_PROTOCOL_NOT_ENABLED = 379,                 // "base:1.1 protocol not enabled"
    ERR_PERSISTENT_CONFIRMED_COMMIT_NOT_ACTIVE = 380,        // "persistent confirmed commit not active"
    ERR_MULTIPLE_MATCHES_FOUND = 381,                        // "multiple matches found"
    ERR_NO_SCHEMA_DEFAULT_FOR_THIS_NODE = 382,               // "no schema default for this node"
    ERR_EXPECTED_KEY_LEAF_IN_LIST = 383,                     // "expected key leaf in list"
    ERR_TOP_LEVEL_MANDATORY_OBJECTS_ARE_NOT_ALLOWED = 384,   // "top-level mandatory objects are not allowed"
    ERR_UNKNOWN_RESOURCE = 385,                              // "unknown resource"
    ERR_UNENDED_CONFIG_LINE_BLOCK = 386,                     // "unended config line block"
    ERR_UNKNOWN_RESOURCE_INSTANCE = 388,                     // "unknown resource instance"
    ERR_INPUT_DATA_NOT_EXPECTED = 389,                       // "input data not expected"
    ERR_METHOD_NOT_ALLOWED = 390,                            // "method not allowed"
    ERR_QUERY_PARAMETER_NOT_ALLOWED_FOR_METHOD = 391,        // "query parameter not allowed for method"
    ERR_EDIT_PRE_CONDITION_FAILED = 392,                     // "edit pre-condition failed"
    ERR_HEADER_NOT_ALLOWED = 393,                            // "header not allowed"
    ERR_RUNNING_CONFIG_HAS_VALIDATION_ERRORS = 394,          // "running config has validation errors"
    ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE = 395,        // "binary file found instead of text file"
    ERR_MODULE_IS_IMPORTED_BY_OTHER_MODULES = 396,           // "module is imported by other modules"
    ERR_RESTRICTED_MODULE_CANNOT_BE_UNLOADED = 397,          // "restricted module cannot be unloaded"
    ERR_IO_SELECT_CALL_FAILED = 399,                         // "IO select call failed"
    ERR_SESSION_DROPPED = 400,                               // "session dropped"
    ERR_MEDIA_TYPE_NOT_IN_RANGE = 401,                       // "media type not in range"
    ERR_AN_APPROPRIATE_REPRESENTATION_COULD_NOT_BE_FOUND =
        402,  // "an appropriate representation could not be found"
    ERR_DATA_IS_NOT_IN_A_FORMAT_ACCEPTABLE_FOR_PROCESSING =
        403,                                            // "data is not in a format acceptable for processing"
    ERR_UNKNOWN_QUERY_PARAMETER = 404,                  // "unknown query parameter"
    ERR_MISSING_ACCEPT_HEADER = 405,                    // "missing Accept header"
    ERR_PASSWORD_IS_TOO_SHORT = 406,                    // "password is too short"
    ERR_MISSING_INPUT_DATA = 407,                       // "missing input data"
    ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT = 408,        // "value disabled by if-feature-stmt"
    ERR_WHEN_STMT_NOT_ALLOWED_ON_KEY_LEAF = 409,        // "when-stmt not allowed on key leaf"
    ERR_IF_FEATURE_STMT_NOT_ALLOWED_ON_KEY_LEAF = 410,  // "if-feature-stmt not allowed on key leaf"
    ERR_INVALID_XML_RESPONSE_WOULD_BE_RETURNED = 411,   // "invalid XML response would be returned"
    ERR_JSON_ENCODING_NOT_YET_SUPPORTED = 412,          // "JSON encoding not yet supported"
    ERR_MISSING_DATA_DEFINITION_STATEMENT = 413,        // "missing data definition statement"
    ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE = 414,  // "default value conditional on if-feature"
    ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING =
        415,                                        // "invalid escape sequence in double-quoted string"
    ERR_INVALID_STATUS_FOR_CHILD_NODE = 416,        // "invalid status for child node"
    ERR_CONFIGURATION_TEMPLATE_NOT_FOUND = 417,     // "configuration template not found"
    ERR_PROGRAM_IS_SHUTTING_DOWN = 418,             // "program is shutting down"
    ERR_NOTIFICATIONS_ARE_NOT_ENABLED = 419,        // "notifications are not enabled"
    ERR_MAINTENANCE_MODE_ACTIVE = 420,              // "maintenance mode active"
    ERR_DSCP_UNAVAILABLE = 421,                     // "DSCP unavailable"
    ERR_ENCODING_UNSUPPORTED = 422,                 // "encoding unsupported"
    ERR_FILTER_UNAVAILABLE = 423,                   // "filter unavailable"
    ERR_FILTER_UNSUPPORTED = 424,                   // "filter unsupported"
    ERR_INSUFFICIENT_RESOURCES = 425,               // "insufficient resources"
    ERR_NO_SUCH_SUBSCRIPTION = 426,                 // "no such subscription"
    ERR_REPLAY_UNSUPPORTED = 427,                   // "replay unsupported"
    ERR_STREAM_UNAVAILABLE = 428,                   // "stream unavailable"
    ERR_CANNOT_EXCLUDE_CHANGES = 429,               // "cannot exclude changes"
    ERR_DATASTORE_NOT_SUBSCRIBABLE = 430,           // "datastore not subscribable"
    ERR_NO_SUCH_SUBSCRIPTION_RESYNCH = 431,         // "no such subscription resynch"
    ERR_ON_CHANGE_UNSUPPORTED = 432,                // "on-change unsupported"
    ERR_ON_CHANGE_SYNCH_UNSUPPORTED = 433,          // "on-change synch unsupported"
    ERR_PERIOD_UNSUPPORTED = 434,                   // "period unsupported"
    ERR_UPDATE_TOO_BIG = 435,                       // "update too big"
    ERR_SYNC_TOO_BIG = 436,                         // "sync too big"
    ERR_UNCHANGING_SELECTION = 437,                 // "unchanging selection"
    ERR_NESTED_EDIT_OPERATION_NOT_SUPPORTED = 438,  // "nested edit operation not supported"
    ERR_MALFORMED_RPC_REQUEST_RECEIVED = 439,       // "malformed rpc request received"
    WARN_DUPLICATE_SOURCE = 1000,                   // "duplicate source"
    WARN_INCLUDE_FILE_NOT_FOUND = 1001,             // "include file not found"
    WARN_INVALID_COMMAND_LINE_VALUE = 1002,         // "invalid command line value"
    WARN_INVALID_COMMAND_LINE_OPTION = 1003,        // "invalid command line option"
    WARN_COMMAND_LINE_OPTION_UNKNOWN = 1004,        // "command line option unknown"
    WARN_INVALID_COMMAND_LINE_SYNTAX = 1005,        // "invalid command line syntax"
    WARN_MISSING_COMMAND_LINE_VALUE = 1006,         // "missing command line value"
    WARN_INVALID_FORM_INPUT = 1007,                 // "invalid form input"
    WARN_INVALID_FORM = 1008,                       // "invalid form"
    WARN_NO_INSTANCE_FOUND = 1009,                  // "no instance found"
    WARN_SESSION_CLOSED_BY_REMOTE_PEER = 1010,      // "session closed by remote peer"
    WARN_DUPLICATE_IMPORT = 1011,                   // "duplicate import"
    WARN_DUPLICATE_IMPORT_WITH_DIFFERENT_PREFIX_VALUE =
        1012,                                    // "duplicate import with different prefix value"
    WARN_LOCAL_TYPEDEF_NOT_USED = 1013,          // "local typedef not used"
    WARN_LOCAL_GROUPING_NOT_USED = 1014,         // "local grouping not used"
    WARN_IMPORT_NOT_USED = 1015,                 // "import not used"
    WARN_DUPLICATE_UNIQUE_STMT_ARGUMENT = 1016,  // "duplicate unique-stmt argument"
    WARN_STATEMENT_IGNORED = 1017,               // "statement ignored"
    WARN_DUPLICATE_INCLUDE = 1018,               // "duplicate include"
    WARN_INCLUDE_NOT_USED = 1019,                // "include not used"
    WARN_REVISION_DATE_BEFORE_1970 = 1020,       // "revision date before 1970"
    WARN_REVISION_DATE_IN_THE_FUTURE = 1021,     // "revision date in the future"
    WARN_ENUM_VALUE_ORDER = 1022,                // "enum value order"
    WARN_BIT_POSITION_ORDER = 1023,              // "bit position order"
    WARN_INVALID_STATUS_FOR_CHILD = 1024,        // "invalid status for child node"
    WARN_DUPLICATE_SIBLING_NODE_NAME_FROM_EXTERNAL_AUGMENT =
        1025,                                    // "duplicate sibling node name from external augment"
    WARN_DUPLICATE_IF_FEATURE_STATEMENT = 1026,  // "duplicate if-feature statement"
    WARN_USING_DEPRECATED_DEFINITION = 1027,     // "using deprecated definition"
    WARN_XPATH_OBJECT_PREDICATE_CHECK_LIMIT_REACHED = 1028,  // "XPath object predicate check limit reached"
    WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR = 1029,     // "empty XPath result in must or when expr"
    WARN_NO_ANCESTOR_NODE_AVAILABLE = 1030,                  // "no ancestor node available"
    WARN_NO_PARENT_NODE_AVAILABLE = 1031,                    // "no parent node available"
    WARN_NO_CHILD_NODE_AVAILABLE = 1032,                     // "no child node available"
    WARN_NO_DESCENDANT_NODE_AVAILABLE = 1033,                // "no descendant node available"
    WARN_NO_NODES_AVAILABLE = 1034,                          // "no nodes available"
    WARN_BAD_REVISION_STMT_ORDER = 1035,                     // "bad revision-stmt order"
    WARN_DUPLICATE_PREFIX = 1036,                            // "duplicate prefix"
    WARN_IDENTIFIER_LENGTH_EXCEEDED = 1037,                  // "identifier length exceeded"
    WARN_DISPLAY_LINE_LENGTH_EXCEEDED = 1038,                // "display line length exceeded"
    WARN_RECEIVED_UNKNOWN_CAPABILITY = 1039,                 // "received unknown capability"
    WARN_INVALID_MODULE_CAPABILITY_URI = 1040,               // "invalid module capability URI"
    WARN_UNKNOWN_CHILD_NODE_USING_ANYXML = 1041,             // "unknown child node, using anyxml"
    WARN_INVALID_VALUE_USED_FOR_PARM = 1042,                 // "invalid value used for parm"
    WARN_CHANGING_OBJECT_TYPE_TO_STRING = 1043,              // "changing object type to string"
    WARN_USING_A_RESERVED_NAME = 1044,                       // "using a reserved name"
    WARN_CONF_FILE_PARM_ALREADY_EXISTS = 1045,               // "conf file parm already exists"
    WARN_NO_VALID_REVISION_STATEMENTS_FOUND = 1046,          // "no valid revision statements found"
    WARN_DEPENDENCY_FILE_HAS_ERRORS = 1047,                  // "dependency file has errors"
    WARN_TOP_LEVEL_OBJECT_IS_MANDATORY = 1048,               // "top-level object is mandatory"
    WARN_FILE_NAME_DOES_NOT_MATCH_SUB_MODULE_NAME = 1049,    // "file name does not match [sub]module name"
    WARN_UNIQUE_STMT_COMPONENT_CONDITIONS_DO_NOT_MATCH_PARENT_LIST =
        1050,                                   // "unique-stmt component conditions do not match parent list"
    WARN_REENTRANT_CALL_DETECTED_RETRY = 1051,  // "reentrant call detected (retry)"
    WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE = 1052,    // "XPath compare value invalid for YANG type"
    WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES = 1053,  // "XPath comparing different YANG object types"
    WARN_REVISION_DATE_HAS_ALREADY_BEEN_USED = 1054,          // "Revision date has already been used"
    WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH =
        1055,  // "Non-config object referenced in config node XPath"
    WARN_MANDATORY_NODES_NOT_ALLOWED_IN_EXTERNAL_AUGMENTS =
        1056,                                       // "Mandatory nodes not allowed in external augments"
    WARN_SELF_REFERENCING_XPATH_EXPRESSION = 1057,  // "Self-referencing XPath expression"
    WARN_REFERENCING_XPATH_NODE_REMOVED_FOR_WHEN_STMT =
        1058,                                     // "Referencing XPath node removed for when-stmt"
    WARN_EXTERNAL_YANG_STATEMENT_IGNORED = 1059,  // "External YANG statement ignored"
    INFO_INVALID_COMMAND_LINE_VALUE = 2000,       // "invalid command line value"
    INFO_OPERATION_SKIPPED = 2001,                // "operation skipped"
    INFO_OPERATION_CANCELED = 2002,               // "operation canceled"
    // Access-control rule setup reached data served by a GET2 callback; no text.
    INFO_GET2_IN_NACM_SETUP = 2006,
};

// Error classes of status_class().
inline constexpr uint32_t ERR_CL_NONE = 0;
inline constexpr uint32_t ERR_CL_INTERNAL = 1;
inline constexpr uint32_t ERR_CL_SYSTEM = 2;
inline constexpr uint32_t ERR_CL_USER = 3;
inline constexpr uint32_t ERR_CL_WARNING = 4;
inline constexpr uint32_t ERR_CL_INFO = 5;

// Capacity of the recorded internal-error table.
inline constexpr uint32_t STATUS_MAX_ERRORS = 15;
inline constexpr uint32_t STATUS_ERR_FILE_LEN = 64;

// One recorded internal error (kept while logging is off).
struct status_error_rec {
    int32_t linenum;
    int32_t sqlError;
    status_t status;
    char filename[STATUS_ERR_FILE_LEN];
    const char *msg;
};

// The code's text; "--" for a number that names no code.
const char *status_text(status_t res);
uint32_t status_class(status_t res);
// Maps the calling thread's errno onto a status.
status_t status_from_errno(void);
// Closes the stream (NULL is ignored); NO_ERR, or the status of the failure's errno. Logs
// nothing, so that the logging's own files can be closed through it.
status_t status_fclose(FILE *fp);
boolean status_is_yang_warning(status_t res);

void set_error(const char *filename, int linenum, status_t status, int sqlError);
void status_init(void);
void status_clear_errors(void);
void status_print_errors(void);
void status_print_error_count(void);
void status_print_table(void);
void status_print_table_compact(void);

// Introspection of the recorded table, used by the engine's shut-down report and tests.
uint32_t status_error_count(void);
uint32_t status_recorded_errors(void);
const status_error_rec *status_get_error_rec(uint32_t index);

// The inline internal-error line: "\nError: INTERNAL in file '%s', function '%s', line %d"
// at level write. The build strips the source root from __FILE__.
void status_internal_report(const char *file, const char *func, int line);
#define QMX_INTERNAL_ERROR() status_internal_report(__FILE__, __func__, __LINE__)
#define SET_ERROR(status) (set_error(__FILE__, __LINE__, (status), 0), (status))

// Argument checks, the one way to write them: a missing required argument logs the
// internal-error line naming the caller and returns the neutral result.
#define QMX_RET_IF_MISSING(missing, result) \
    do {                                    \
        if (missing) {                      \
            QMX_INTERNAL_ERROR();           \
            return result;                  \
        }                                   \
    } while (0)
#define QMX_VOID_IF_MISSING(missing) \
    do {                             \
        if (missing) {               \
            QMX_INTERNAL_ERROR();    \
            return;                  \
        }                            \
    } while (0)
// The quiet pair, for the functions whose contract answers a missing argument without a
// report (destructors and cleaners given nothing, accessors that answer none, false or 0
// for nothing): the same return, and no line in the log.
#define QMX_RET_QUIET_IF_MISSING(missing, result) \
    do {                                          \
        if (missing) {                            \
            return result;                        \
        }                                         \
    } while (0)
#define QMX_VOID_QUIET_IF_MISSING(missing) \
    do {                                   \
        if (missing) {                     \
            return;                        \
        }                                  \
    } while (0)
