/*
 * Turns numeric result codes into texts and classes, maps errno onto them, and keeps account of
 * internal errors. Texts come from one sorted constant table, which status_text searches and the
 * printing functions reuse. An internal error enters through set_error, which either writes it to
 * the log at once or, when the debug level is none, stores it in a small fixed table for later
 * printing; both routes raise the same running count. status_init resets table and count together,
 * while status_clear_errors resets the table alone and status_print_error_count the count alone.
 */
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "log.h"

namespace {

// Pairs a code with a string literal. Literals live as long as the program, so status_text can
// hand out the pointer and set_error can keep it in a record without copying or freeing.
struct status_entry {
    status_t code;
    const char *text;
};

// Sorted by code so lookups can binary-search.
constexpr status_entry status_table[] = {
    {NO_ERR, "ok"},
    {ERR_INT_EOF, "EOF reached"},
    {ERR_INT_NULL_PTR, "NULL pointer"},
    {ERR_INT_MALLOC_FAILED, "malloc failed"},
    {ERR_INT_INVALID_VALUE, "invalid internal value"},
    {ERR_INT_INTERNAL_BUFFERING_FAILED, "internal buffering failed"},
    {ERR_INT_INVALID_QUEUE_DELETION, "invalid queue deletion"},
    {ERR_INT_WRONG_INIT_SEQUENCE, "wrong init sequence"},
    {ERR_INT_QUEUE_NODE_NOT_HEADER, "queue node not header"},
    {ERR_INT_QUEUE_NODE_NOT_DATA, "queue node not data"},
    {ERR_INT_INVALID_QUEUE_HEADER, "invalid queue header"},
    {ERR_INT_ENTRY_ALREADY_QUEUED, "entry already queued"},
    {ERR_INT_TOO_MANY_ENTRIES, "too many entries"},
    {ERR_INT_LIBXML2_OPERATION_FAILED, "libxml2 operation failed"},
    {ERR_INT_INTERNAL_READ_WRITE_LOCK_ERROR, "internal read-write lock error"},
    {ERR_INT_INTERNAL_MUTEX_ERROR, "internal mutex error"},
    {ERR_INT_INTERNAL_HEAP_CHECK_ERROR, "internal heap check error"},
    {ERR_INT_INTERNAL_SPIN_LOCK_FAILED, "internal spin lock failed"},
    {ERR_INT_UNSPECIFIED_GENERAL_ERROR, "unspecified general error"},
    {ERR_SYS_CANNOT_OPEN_FILE, "cannot open file"},
    {ERR_SYS_CANNOT_READ_FILE, "cannot read file"},
    {ERR_SYS_CANNOT_CLOSE_FILE, "cannot close file"},
    {ERR_SYS_CANNOT_WRITE_FILE, "cannot write file"},
    {ERR_SYS_CANNOT_CHANGE_DIRECTORY, "cannot change directory"},
    {ERR_SYS_CANNOT_STAT_FILE, "cannot stat file"},
    {ERR_SYS_BUFFER_OVERFLOW_ERROR, "buffer overflow error"},
    {ERR_SYS_CANNOT_DELETE_FILE, "cannot delete file"},
    {ERR_SYS_CANNOT_ACCESS_FILE, "cannot access file"},
    {ERR_SYS_DB_CONNECT_FAILED, "db connect failed"},
    {ERR_SYS_DB_ENTRY_EXISTS, "db entry exists"},
    {ERR_SYS_DB_NOT_FOUND, "db not found"},
    {ERR_SYS_DB_QUERY_FAILED, "db query failed"},
    {ERR_SYS_DB_DELETE_FAILED, "db delete failed"},
    {ERR_SYS_WRONG_CHECKSUM, "wrong checksum"},
    {ERR_SYS_WRONG_TAG_TYPE, "wrong tag type"},
    {ERR_SYS_DB_READ_FAILED, "db read failed"},
    {ERR_SYS_DB_WRITE_FAILED, "db write failed"},
    {ERR_SYS_DB_INIT_FAILED, "db init failed"},
    {ERR_SYS_BEEP_INIT_FAILED, "beep init failed"},
    {ERR_SYS_BEEP_INIT_NC_FAILED, "beep init nc failed"},
    {ERR_SYS_XML_READER_INTERNAL, "xml reader internal"},
    {ERR_SYS_OPEN_DIRECTORY_FAILED, "open directory failed"},
    {ERR_SYS_READ_DIRECTORY_FAILED, "read directory failed"},
    {ERR_NO_CONFIG_FILE, "no config file"},
    {ERR_NO_SOURCE_FILE, "no source file"},
    {ERR_POST_READ_INPUT, "POST read input"},
    {ERR_BAD_DRIVE, "bad drive"},
    {ERR_BAD_PATH, "bad path"},
    {ERR_BAD_FILENAME, "bad filename"},
    {ERR_DUPLICATE_VALUE_PAIR, "duplicate value pair"},
    {ERR_PAGE_NOT_HANDLED, "page not handled"},
    {ERR_PAGE_ACCESS_DENIED, "page access denied"},
    {ERR_MISSING_FORM_PARAMS, "missing form params"},
    {ERR_INVALID_FORM_STATE, "invalid form state"},
    {ERR_DUPLICATE_NAMESPACE, "duplicate namespace"},
    {ERR_XML_READER_START_FAILED, "xml reader start failed"},
    {ERR_XML_READER_READ_FAILED, "xml reader read failed"},
    {ERR_WRONG_XML_NODE_TYPE, "wrong XML node type"},
    {ERR_XML_READER_NULL_NAME, "xml reader null name"},
    {ERR_XML_READER_NULL_VALUE, "xml reader null value"},
    {ERR_XML_READER_WRONG_NAME, "xml reader wrong name"},
    {ERR_XML_READER_WRONG_VALUE, "xml reader wrong value"},
    {ERR_XML_READER_WRONG_ELEMENT, "xml reader wrong element"},
    {ERR_XML_READER_EXTRA_NODES, "xml reader extra nodes"},
    {ERR_XML_READER_EOF, "xml reader EOF"},
    {ERR_WRONG_LENGTH, "wrong length"},
    {ERR_ENTRY_EXISTS, "entry exists"},
    {ERR_DUPLICATE_ENTRY, "duplicate entry"},
    {ERR_NOT_FOUND, "not found"},
    {ERR_MISSING_FILE, "missing file"},
    {ERR_UNKNOWN_PARAMETER, "unknown parameter"},
    {ERR_INVALID_NAME, "invalid name"},
    {ERR_UNKNOWN_NAMESPACE, "unknown namespace"},
    {ERR_WRONG_NAMESPACE, "wrong namespace"},
    {ERR_WRONG_DATA_TYPE, "wrong data type"},
    {ERR_WRONG_VALUE, "wrong value"},
    {ERR_MISSING_PARAMETER, "missing parameter"},
    {ERR_EXTRA_PARAMETER, "extra parameter"},
    {ERR_EMPTY_VALUE, "empty value"},
    {ERR_MODULE_NOT_FOUND, "module not found"},
    {ERR_MAX_LENGTH_EXCEEDED, "max length exceeded"},
    {ERR_INVALID_TOKEN, "invalid token"},
    {ERR_UNENDED_QUOTED_STRING, "unended quoted string"},
    {ERR_READ_FAILED, "read failed"},
    {ERR_INVALID_NUMBER, "invalid number"},
    {ERR_INVALID_HEX_NUMBER, "invalid hex number"},
    {ERR_INVALID_REAL_NUMBER, "invalid real number"},
    {ERR_EOF_REACHED, "EOF reached"},
    {ERR_WRONG_TOKEN_TYPE, "wrong token type"},
    {ERR_WRONG_TOKEN_VALUE, "wrong token value"},
    {ERR_BUFFER_OVERFLOW, "buffer overflow"},
    {ERR_INVALID_RANGE, "invalid range"},
    {ERR_OVERLAPPING_RANGE, "overlapping range"},
    {ERR_DEFINITION_NOT_FOUND, "definition not found"},
    {ERR_DEFINITION_SEGMENT_NOT_FOUND, "definition segment not found"},
    {ERR_TYPE_NOT_ALLOWED_IN_INDEX, "type not allowed in index"},
    {ERR_INDEX_TYPE_NOT_FOUND, "index type not found"},
    {ERR_TYPE_NOT_MDATA, "type not mdata"},
    {ERR_META_DATA_NOT_ALLOWED, "meta-data not allowed"},
    {ERR_TOP_NOT_FOUND, "top not found"},
    {ERR_RESOURCE_IN_USE, "resource in use"},
    {ERR_INVALID_VALUE, "invalid value"},
    {ERR_TOO_BIG, "too big"},
    {ERR_MISSING_ATTRIBUTE, "missing attribute"},
    {ERR_BAD_ATTRIBUTE, "bad attribute"},
    {ERR_UNKNOWN_OR_UNEXPECTED_ATTRIBUTE, "unknown or unexpected attribute"},
    {ERR_MISSING_ELEMENT, "missing element"},
    {ERR_BAD_ELEMENT, "bad element"},
    {ERR_UNKNOWN_OR_UNEXPECTED_ELEMENT, "unknown or unexpected element"},
    {ERR_RPC_UNKNOWN_NAMESPACE, "unknown namespace"},
    {ERR_ACCESS_DENIED, "access denied"},
    {ERR_LOCK_DENIED, "lock denied"},
    {ERR_RESOURCE_DENIED, "resource denied"},
    {ERR_ROLLBACK_FAILED, "rollback failed"},
    {ERR_DATA_EXISTS, "data exists"},
    {ERR_DATA_MISSING, "data missing"},
    {ERR_OPERATION_NOT_SUPPORTED, "operation not supported"},
    {ERR_OPERATION_FAILED, "operation failed"},
    {ERR_PARTIAL_OPERATION, "partial operation"},
    {ERR_RPC_WRONG_NAMESPACE, "wrong namespace"},
    {ERR_WRONG_NODE_DEPTH, "wrong node depth"},
    {ERR_WRONG_OWNER, "wrong owner"},
    {ERR_WRONG_ELEMENT, "wrong element"},
    {ERR_WRONG_ORDER, "wrong order"},
    {ERR_EXTRA_NODE, "extra node"},
    {ERR_WRONG_NODE_TYPE, "wrong node type"},
    {ERR_EXPECTING_COMPLEX_NODE_TYPE, "expecting complex node type"},
    {ERR_EXPECTING_STRING_NODE_TYPE, "expecting string node type"},
    {ERR_VAL_WRONG_DATA_TYPE, "wrong data type"},
    {ERR_WRONG_DATA_VALUE, "wrong data value"},
    {ERR_INVALID_NUMBER_LENGTH, "invalid number length"},
    {ERR_VALUE_NOT_IN_RANGE, "value not in range"},
    {ERR_WRONG_NUMBER_TYPE, "wrong number type"},
    {ERR_INVALID_ENUM_VALUE, "invalid enum value"},
    {ERR_VALUE_NOT_IN_SET, "value not in set"},
    {ERR_EXTRA_LIST_STRING_FOUND, "extra list string found"},
    {ERR_UNKNOWN_OBJECT, "unknown object"},
    {ERR_EXTRA_PARAMETER_INSTANCE, "extra parameter instance"},
    {ERR_EXTRA_CASE_IN_CHOICE, "extra case in choice"},
    {ERR_MISSING_MANDATORY_CHOICE, "missing mandatory choice"},
    {ERR_WRONG_CONFIG_STATE, "wrong config state"},
    {ERR_UNKNOWN_APPLICATION, "unknown application"},
    {ERR_UNKNOWN_DATA_TYPE, "unknown data type"},
    {ERR_ACCESS_CONTROL_VIOLATION, "access control violation"},
    {ERR_CONFIG_LOCKED, "config locked"},
    {ERR_WRONG_CONFIG_STATE_2, "wrong config state"},
    {ERR_MAX_ACCESS_EXCEEDED, "max-access exceeded"},
    {ERR_WRONG_INDEX_TYPE, "wrong index type"},
    {ERR_WRONG_INSTANCE_TYPE, "wrong instance type"},
    {ERR_MISSING_INDEX_COMPONENT, "missing index component"},
    {ERR_CONFIG_NOT_FOUND, "config not found"},
    {ERR_EXTRA_ATTRIBUTE_INSTANCE_S_FOUND, "extra attribute instance(s) found"},
    {ERR_REQUIRED_ATTRIBUTE_NOT_FOUND, "required attribute not found"},
    {ERR_REQUIRED_VALUE_INSTANCE_NOT_FOUND, "required value instance not found"},
    {ERR_EXTRA_VALUE_INSTANCE_S_FOUND, "extra value instance(s) found"},
    {ERR_TARGET_IS_READ_ONLY, "target is read only"},
    {ERR_INVALID_PATTERN, "invalid pattern"},
    {ERR_WRONG_VERSION, "wrong version"},
    {ERR_CONNECT_FAILED, "connect failed"},
    {ERR_UNKNOWN_HOST, "unknown host"},
    {ERR_SESSION_FAILED, "session failed"},
    {ERR_AUTHENTICATION_FAILED, "authentication failed"},
    {ERR_END_OF_COMMENT_NOT_FOUND, "end of comment not found"},
    {ERR_INVALID_STRING_CONCATENATION, "invalid string concatenation"},
    {ERR_IMPORT_NOT_FOUND, "import not found"},
    {ERR_MISSING_TYPE_SUB_SECTION, "missing type sub-section"},
    {ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE, "restriction not allowed for this type"},
    {ERR_SPECIFIED_REFINEMENT_NOT_ALLOWED, "specified refinement not allowed"},
    {ERR_DEFINITION_LOOP_DETECTED, "definition loop detected"},
    {ERR_DEFAULT_CASE_CONTAINS_MANDATORY_OBJECT_S, "default case contains mandatory object(s)"},
    {ERR_IMPORT_LOOP, "import loop"},
    {ERR_INCLUDE_LOOP, "include loop"},
    {ERR_EXPECTING_MODULE, "expecting module"},
    {ERR_EXPECTING_SUBMODULE, "expecting submodule"},
    {ERR_UNDEFINED_PREFIX, "undefined prefix"},
    {ERR_IMPORTED_MODULE_HAS_ERRORS, "imported module has errors"},
    {ERR_PATTERN_MATCH_FAILED, "pattern match failed"},
    {ERR_INVALID_DATA_TYPE_CHANGE, "invalid data type change"},
    {ERR_MANDATORY_OBJECT_NOT_ALLOWED, "mandatory object not allowed"},
    {ERR_UNIQUE_STMT_TEST_FAILED, "unique-stmt test failed"},
    {ERR_MAX_ELEMENTS_EXCEEDED, "max-elements exceeded"},
    {ERR_MIN_ELEMENTS_NOT_REACHED, "min-elements not reached"},
    {ERR_MUST_STMT_TEST_FAILED, "must-stmt test failed"},
    {ERR_DATA_RESTRICTION_VIOLATION, "data restriction violation"},
    {ERR_MISSING_INSTANCE_FOR_INSERT_OPERATION, "missing instance for insert operation"},
    {ERR_OBJECT_NOT_CONFIG, "object not config"},
    {ERR_INVALID_CONDITIONAL_OBJECT, "invalid conditional object"},
    {ERR_USING_OBSOLETE_DEFINITION, "using obsolete definition"},
    {ERR_INVALID_AUGMENT_TARGET, "invalid augment target"},
    {ERR_DUPLICATE_REFINE_SUB_CLAUSE, "duplicate refine sub-clause"},
    {ERR_INVALID_DEVIATE_SUB_CLAUSE, "invalid deviate sub-clause"},
    {ERR_INVALID_XPATH_EXPRESSION_SYNTAX, "invalid XPath expression syntax"},
    {ERR_INVALID_INSTANCE_IDENTIFIER_SYNTAX, "invalid instance-identifier syntax"},
    {ERR_REQUIRE_INSTANCE_TEST_FAILED, "require-instance test failed"},
    {ERR_KEY_OR_SELECT_ATTRIBUTE_NOT_ALLOWED, "key or select attribute not allowed"},
    {ERR_INVALID_UNIQUE_STMT_NODE, "invalid unique-stmt node"},
    {ERR_INVALID_DUPLICATE_IMPORT_STMT, "invalid duplicate import-stmt"},
    {ERR_INVALID_DUPLICATE_INCLUDE_STMT, "invalid duplicate include-stmt"},
    {ERR_AMBIGUOUS_COMMAND, "ambiguous command"},
    {ERR_UNKNOWN_MODULE, "unknown module"},
    {ERR_UNKNOWN_VERSION, "unknown version"},
    {ERR_VALUE_NOT_SUPPORTED, "value not supported"},
    {ERR_LEAFREF_PATH_LOOP, "leafref path loop"},
    {ERR_VARIABLE_NOT_FOUND, "variable not found"},
    {ERR_VARIABLE_IS_READ_ONLY, "variable is read-only"},
    {ERR_DECIMAL64_BASE_NUMBER_OVERFLOW, "decimal64 base number overflow"},
    {ERR_DECIMAL64_FRACTION_PRECISION_OVERFLOW, "decimal64 fraction precision overflow"},
    {ERR_WHEN_STMT_TESTED_FALSE, "when-stmt tested false"},
    {ERR_NO_MATCHES_FOUND, "no matches found"},
    {ERR_MISSING_REFINE_TARGET, "missing refine target"},
    {ERR_CANDIDATE_CANNOT_BE_LOCKED_DISCARD_CHANGES_NEEDED,
     "candidate cannot be locked, discard-changes needed"},
    {ERR_TIMEOUT_OCCURRED, "timeout occurred"},
    {ERR_MULTIPLE_MODULE_REVISIONS_EXIST, "multiple module revisions exist"},
    {ERR_XPATH_RESULT_NOT_A_NODESET, "XPath result not a nodeset"},
    {ERR_XPATH_NODE_SET_RESULT_IS_EMPTY, "XPath node-set result is empty"},
    {ERR_NODE_IS_PROTECTED_BY_A_PARTIAL_LOCK, "node is protected by a partial lock"},
    {ERR_CANNOT_PERFORM_THE_OPERATION_WITH_CONFIRMED_COMMIT_PENDING,
     "cannot perform the operation with confirmed-commit pending"},
    {ERR_CANNOT_DIRECTLY_LOAD_A_SUBMODULE, "cannot directly load a submodule"},
    {ERR_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT, "cannot write to a read-only object"},
    {ERR_CANNOT_WRITE_TO_THIS_CONFIGURATION_DIRECTLY, "cannot write to this configuration directly"},
    {ERR_YANG_FILE_MISSING_RIGHT_BRACE, "YANG file missing right brace"},
    {ERR_INVALID_PROTOCOL_FRAMING_CHARACTERS_RECEIVED, "invalid protocol framing characters received"},
    {ERR_BASE_1_1_PROTOCOL_NOT_ENABLED, "base:1.1 protocol not enabled"},
    {ERR_PERSISTENT_CONFIRMED_COMMIT_NOT_ACTIVE, "persistent confirmed commit not active"},
    {ERR_MULTIPLE_MATCHES_FOUND, "multiple matches found"},
    {ERR_NO_SCHEMA_DEFAULT_FOR_THIS_NODE, "no schema default for this node"},
    {ERR_EXPECTED_KEY_LEAF_IN_LIST, "expected key leaf in list"},
    {ERR_TOP_LEVEL_MANDATORY_OBJECTS_ARE_NOT_ALLOWED, "top-level mandatory objects are not allowed"},
    {ERR_UNKNOWN_RESOURCE, "unknown resource"},
    {ERR_UNENDED_CONFIG_LINE_BLOCK, "unended config line block"},
    {ERR_UNKNOWN_RESOURCE_INSTANCE, "unknown resource instance"},
    {ERR_INPUT_DATA_NOT_EXPECTED, "input data not expected"},
    {ERR_METHOD_NOT_ALLOWED, "method not allowed"},
    {ERR_QUERY_PARAMETER_NOT_ALLOWED_FOR_METHOD, "query parameter not allowed for method"},
    {ERR_EDIT_PRE_CONDITION_FAILED, "edit pre-condition failed"},
    {ERR_HEADER_NOT_ALLOWED, "header not allowed"},
    {ERR_RUNNING_CONFIG_HAS_VALIDATION_ERRORS, "running config has validation errors"},
    {ERR_BINARY_FILE_FOUND_INSTEAD_OF_TEXT_FILE, "binary file found instead of text file"},
    {ERR_MODULE_IS_IMPORTED_BY_OTHER_MODULES, "module is imported by other modules"},
    {ERR_RESTRICTED_MODULE_CANNOT_BE_UNLOADED, "restricted module cannot be unloaded"},
    {ERR_IO_SELECT_CALL_FAILED, "IO select call failed"},
    {ERR_SESSION_DROPPED, "session dropped"},
    {ERR_MEDIA_TYPE_NOT_IN_RANGE, "media type not in range"},
    {ERR_AN_APPROPRIATE_REPRESENTATION_COULD_NOT_BE_FOUND,
     "an appropriate representation could not be found"},
    {ERR_DATA_IS_NOT_IN_A_FORMAT_ACCEPTABLE_FOR_PROCESSING,
     "data is not in a format acceptable for processing"},
    {ERR_UNKNOWN_QUERY_PARAMETER, "unknown query parameter"},
    {ERR_MISSING_ACCEPT_HEADER, "missing Accept header"},
    {ERR_PASSWORD_IS_TOO_SHORT, "password is too short"},
    {ERR_MISSING_INPUT_DATA, "missing input data"},
    {ERR_VALUE_DISABLED_BY_IF_FEATURE_STMT, "value disabled by if-feature-stmt"},
    {ERR_WHEN_STMT_NOT_ALLOWED_ON_KEY_LEAF, "when-stmt not allowed on key leaf"},
    {ERR_IF_FEATURE_STMT_NOT_ALLOWED_ON_KEY_LEAF, "if-feature-stmt not allowed on key leaf"},
    {ERR_INVALID_XML_RESPONSE_WOULD_BE_RETURNED, "invalid XML response would be returned"},
    {ERR_JSON_ENCODING_NOT_YET_SUPPORTED, "JSON encoding not yet supported"},
    {ERR_MISSING_DATA_DEFINITION_STATEMENT, "missing data definition statement"},
    {ERR_DEFAULT_VALUE_CONDITIONAL_ON_IF_FEATURE, "default value conditional on if-feature"},
    {ERR_INVALID_ESCAPE_SEQUENCE_IN_DOUBLE_QUOTED_STRING, "invalid escape sequence in double-quoted string"},
    {ERR_INVALID_STATUS_FOR_CHILD_NODE, "invalid status for child node"},
    {ERR_CONFIGURATION_TEMPLATE_NOT_FOUND, "configuration template not found"},
    {ERR_PROGRAM_IS_SHUTTING_DOWN, "program is shutting down"},
    {ERR_NOTIFICATIONS_ARE_NOT_ENABLED, "notifications are not enabled"},
    {ERR_MAINTENANCE_MODE_ACTIVE, "maintenance mode active"},
    {ERR_DSCP_UNAVAILABLE, "DSCP unavailable"},
    {ERR_ENCODING_UNSUPPORTED, "encoding unsupported"},
    {ERR_FILTER_UNAVAILABLE, "filter unavailable"},
    {ERR_FILTER_UNSUPPORTED, "filter unsupported"},
    {ERR_INSUFFICIENT_RESOURCES, "insufficient resources"},
    {ERR_NO_SUCH_SUBSCRIPTION, "no such subscription"},
    {ERR_REPLAY_UNSUPPORTED, "replay unsupported"},
    {ERR_STREAM_UNAVAILABLE, "stream unavailable"},
    {ERR_CANNOT_EXCLUDE_CHANGES, "cannot exclude changes"},
    {ERR_DATASTORE_NOT_SUBSCRIBABLE, "datastore not subscribable"},
    {ERR_NO_SUCH_SUBSCRIPTION_RESYNCH, "no such subscription resynch"},
    {ERR_ON_CHANGE_UNSUPPORTED, "on-change unsupported"},
    {ERR_ON_CHANGE_SYNCH_UNSUPPORTED, "on-change synch unsupported"},
    {ERR_PERIOD_UNSUPPORTED, "period unsupported"},
    {ERR_UPDATE_TOO_BIG, "update too big"},
    {ERR_SYNC_TOO_BIG, "sync too big"},
    {ERR_UNCHANGING_SELECTION, "unchanging selection"},
    {ERR_NESTED_EDIT_OPERATION_NOT_SUPPORTED, "nested edit operation not supported"},
    {ERR_MALFORMED_RPC_REQUEST_RECEIVED, "malformed rpc request received"},
    {WARN_DUPLICATE_SOURCE, "duplicate source"},
    {WARN_INCLUDE_FILE_NOT_FOUND, "include file not found"},
    {WARN_INVALID_COMMAND_LINE_VALUE, "invalid command line value"},
    {WARN_INVALID_COMMAND_LINE_OPTION, "invalid command line option"},
    {WARN_COMMAND_LINE_OPTION_UNKNOWN, "command line option unknown"},
    {WARN_INVALID_COMMAND_LINE_SYNTAX, "invalid command line syntax"},
    {WARN_MISSING_COMMAND_LINE_VALUE, "missing command line value"},
    {WARN_INVALID_FORM_INPUT, "invalid form input"},
    {WARN_INVALID_FORM, "invalid form"},
    {WARN_NO_INSTANCE_FOUND, "no instance found"},
    {WARN_SESSION_CLOSED_BY_REMOTE_PEER, "session closed by remote peer"},
    {WARN_DUPLICATE_IMPORT, "duplicate import"},
    {WARN_DUPLICATE_IMPORT_WITH_DIFFERENT_PREFIX_VALUE, "duplicate import with different prefix value"},
    {WARN_LOCAL_TYPEDEF_NOT_USED, "local typedef not used"},
    {WARN_LOCAL_GROUPING_NOT_USED, "local grouping not used"},
    {WARN_IMPORT_NOT_USED, "import not used"},
    {WARN_DUPLICATE_UNIQUE_STMT_ARGUMENT, "duplicate unique-stmt argument"},
    {WARN_STATEMENT_IGNORED, "statement ignored"},
    {WARN_DUPLICATE_INCLUDE, "duplicate include"},
    {WARN_INCLUDE_NOT_USED, "include not used"},
    {WARN_REVISION_DATE_BEFORE_1970, "revision date before 1970"},
    {WARN_REVISION_DATE_IN_THE_FUTURE, "revision date in the future"},
    {WARN_ENUM_VALUE_ORDER, "enum value order"},
    {WARN_BIT_POSITION_ORDER, "bit position order"},
    {WARN_INVALID_STATUS_FOR_CHILD, "invalid status for child node"},
    {WARN_DUPLICATE_SIBLING_NODE_NAME_FROM_EXTERNAL_AUGMENT,
     "duplicate sibling node name from external augment"},
    {WARN_DUPLICATE_IF_FEATURE_STATEMENT, "duplicate if-feature statement"},
    {WARN_USING_DEPRECATED_DEFINITION, "using deprecated definition"},
    {WARN_XPATH_OBJECT_PREDICATE_CHECK_LIMIT_REACHED, "XPath object predicate check limit reached"},
    {WARN_EMPTY_XPATH_RESULT_IN_MUST_OR_WHEN_EXPR, "empty XPath result in must or when expr"},
    {WARN_NO_ANCESTOR_NODE_AVAILABLE, "no ancestor node available"},
    {WARN_NO_PARENT_NODE_AVAILABLE, "no parent node available"},
    {WARN_NO_CHILD_NODE_AVAILABLE, "no child node available"},
    {WARN_NO_DESCENDANT_NODE_AVAILABLE, "no descendant node available"},
    {WARN_NO_NODES_AVAILABLE, "no nodes available"},
    {WARN_BAD_REVISION_STMT_ORDER, "bad revision-stmt order"},
    {WARN_DUPLICATE_PREFIX, "duplicate prefix"},
    {WARN_IDENTIFIER_LENGTH_EXCEEDED, "identifier length exceeded"},
    {WARN_DISPLAY_LINE_LENGTH_EXCEEDED, "display line length exceeded"},
    {WARN_RECEIVED_UNKNOWN_CAPABILITY, "received unknown capability"},
    {WARN_INVALID_MODULE_CAPABILITY_URI, "invalid module capability URI"},
    {WARN_UNKNOWN_CHILD_NODE_USING_ANYXML, "unknown child node, using anyxml"},
    {WARN_INVALID_VALUE_USED_FOR_PARM, "invalid value used for parm"},
    {WARN_CHANGING_OBJECT_TYPE_TO_STRING, "changing object type to string"},
    {WARN_USING_A_RESERVED_NAME, "using a reserved name"},
    {WARN_CONF_FILE_PARM_ALREADY_EXISTS, "conf file parm already exists"},
    {WARN_NO_VALID_REVISION_STATEMENTS_FOUND, "no valid revision statements found"},
    {WARN_DEPENDENCY_FILE_HAS_ERRORS, "dependency file has errors"},
    {WARN_TOP_LEVEL_OBJECT_IS_MANDATORY, "top-level object is mandatory"},
    {WARN_FILE_NAME_DOES_NOT_MATCH_SUB_MODULE_NAME, "file name does not match [sub]module name"},
    {WARN_UNIQUE_STMT_COMPONENT_CONDITIONS_DO_NOT_MATCH_PARENT_LIST,
     "unique-stmt component conditions do not match parent list"},
    {WARN_REENTRANT_CALL_DETECTED_RETRY, "reentrant call detected (retry)"},
    {WARN_XPATH_COMPARE_VALUE_INVALID_FOR_YANG_TYPE, "XPath compare value invalid for YANG type"},
    {WARN_XPATH_COMPARING_DIFFERENT_YANG_OBJECT_TYPES, "XPath comparing different YANG object types"},
    {WARN_REVISION_DATE_HAS_ALREADY_BEEN_USED, "Revision date has already been used"},
    {WARN_NON_CONFIG_OBJECT_REFERENCED_IN_CONFIG_NODE_XPATH,
     "Non-config object referenced in config node XPath"},
    {WARN_MANDATORY_NODES_NOT_ALLOWED_IN_EXTERNAL_AUGMENTS,
     "Mandatory nodes not allowed in external augments"},
    {WARN_SELF_REFERENCING_XPATH_EXPRESSION, "Self-referencing XPath expression"},
    {WARN_REFERENCING_XPATH_NODE_REMOVED_FOR_WHEN_STMT, "Referencing XPath node removed for when-stmt"},
    {WARN_EXTERNAL_YANG_STATEMENT_IGNORED, "External YANG statement ignored"},
    {INFO_INVALID_COMMAND_LINE_VALUE, "invalid command line value"},
    {INFO_OPERATION_SKIPPED, "operation skipped"},
    {INFO_OPERATION_CANCELED, "operation canceled"},
};

// Checked while compiling: a row in the wrong place stops the build instead of making the search
// miss codes at run time. Putting 225 before 224, for example, fails the assertion. Equal
// neighbours count as sorted, so a new row must also bring a code that is not listed yet.
static_assert(std::is_sorted(std::begin(status_table), std::end(status_table),
                             [](const status_entry &a, const status_entry &b) { return a.code < b.code; }),
              "status_text binary-searches the table");

// Filled from the front, and rows at error_rows and beyond hold no record. Once all 15 rows are
// taken, later errors are not stored and the earliest ones stay.
status_error_rec error_table[STATUS_MAX_ERRORS];
// Number of filled rows and also the index of the next free one. It stays within 0 to 15 because
// set_error tests it before taking a row.
uint32_t error_rows = 0;
// Counts each set_error call, whether the error was logged, recorded or found the table full, so
// it can exceed error_rows. With logging off, 20 errors after status_init leave error_rows at 15
// and this at 20.
uint32_t error_count = 0;

// The four ranges that carry texts, as [first, end).
constexpr uint32_t printed_ranges[][2] = {{0, 19}, {100, 124}, {200, 440}, {1000, 1060}};

}  // namespace

// Finds the first row whose code is not below res, then accepts it only on an exact match. The
// result is never null and belongs to the table, so callers must not free it.
const char *status_text(status_t res) {
    const auto *end = std::end(status_table);
    // The search compares a row with a bare code, so the lambda takes two different types, row
    // first, as lower_bound requires. About nine comparisons settle a lookup.
    const auto *it = std::lower_bound(std::begin(status_table), end, res,
                                      [](const status_entry &e, status_t v) { return e.code < v; });
    // The end test must come first, since a code above the last row leaves nothing to dereference:
    // 2006 lies past 2002 and stops here. A gap inside the table fails the second test instead:
    // 387 lands on the row for 388, which differs.
    if (it == end || it->code != res) {
        return "--";
    }
    return it->text;
}

// Classifies by number alone, without looking in the table, so a number that names no code still
// gets a class. Each test relies on the earlier ones having returned, so the bounds must stay in
// ascending order. They match the exclusive ends in printed_ranges; a code added beyond one of
// those ends needs both places changed.
uint32_t status_class(status_t res) {
    // Zero has to be taken out first, or it would pass the next test and be classed as an internal
    // error.
    if (res == NO_ERR) {
        return ERR_CL_NONE;
    }
    // Reached by 1 to 18, the internal codes.
    if (res < 19) {
        return ERR_CL_INTERNAL;
    }
    // Besides the system codes 100 to 123, the unassigned 19 to 99 end up here: 50 gives
    // ERR_CL_SYSTEM although its text is "--".
    if (res < 124) {
        return ERR_CL_SYSTEM;
    }
    // The last user code, 439, passes this test, while 440 goes on to the warning test.
    if (res < 440) {
        return ERR_CL_USER;
    }
    // The last warning, 1059, passes. Numbers from 1060 up, such as 2000, fall through to the info
    // class.
    if (res < 1060) {
        return ERR_CL_WARNING;
    }
    return ERR_CL_INFO;
}

// Reads errno as it stands, so it must run straight after the failed call, before another library
// call can change the value. Several errno values share a status, so the original errno cannot be
// recovered from the result.
status_t status_from_errno(void) {
    switch (errno) {
        // A read-only file system is treated like a missing permission: in both cases the
        // operation is refused rather than broken.
        case EPERM:
        case EACCES:
        case EROFS:
            return ERR_ACCESS_DENIED;
        case ENOENT:
            return ERR_NOT_FOUND;
        // Running out of buffer space counts as running out of memory. This is the one result here
        // that status_class places in the internal class.
        case ENOMEM:
        case ENOBUFS:
            return ERR_INT_MALLOC_FAILED;
        // Both mean that the system call rejected an argument, either a bad address or an
        // unacceptable value.
        case EFAULT:
        case EINVAL:
            return ERR_INVALID_VALUE;
        // Something in use and a full system-wide file table both become a denied resource, which
        // a later attempt may obtain.
        case EBUSY:
        case ENFILE:
            return ERR_RESOURCE_DENIED;
        case EEXIST:
            return ERR_ENTRY_EXISTS;
        // A full device and a pipe or socket with no reader both show up on writing, hence the
        // write status, 103, whatever kind of descriptor was involved.
        case ENOSPC:
        case EPIPE:
            return ERR_SYS_CANNOT_WRITE_FILE;
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return ERR_OPERATION_NOT_SUPPORTED;
        // Takes the errno values without a case of their own, zero included. A caller that arrives
        // here without a real failure therefore gets ERR_OPERATION_FAILED, not NO_ERR.
        default:
            return ERR_OPERATION_FAILED;
    }
}

// Closing flushes buffered output, so a failed write may first become visible here, and a caller
// that cares about its data must look at the result. The stream is gone after the call even when
// an error comes back, so fp must not be used or closed again.
status_t status_fclose(FILE *fp) {
    // The null test comes first because fclose on a null pointer is undefined; the short circuit
    // skips the call.
    if (!fp || std::fclose(fp) == 0) {
        return NO_ERR;
    }
    // Nothing may be placed between the failed fclose and this line, since it could overwrite
    // errno. If the disk was full, ENOSPC turns into ERR_SYS_CANNOT_WRITE_FILE.
    return status_from_errno();
}

// Accepts two single codes, 1001 and 1009, and the run from WARN_DUPLICATE_IMPORT (1011) through
// 1058. Being in the warning class is not enough: 1000 and 1010 give false. The test depends on
// the numeric order of the codes, not on their texts.
boolean status_is_yang_warning(status_t res) {
    return res == WARN_INCLUDE_FILE_NOT_FOUND || res == WARN_NO_INSTANCE_FOUND ||
           (res >= WARN_DUPLICATE_IMPORT && res <= 1058);
}

// Normally reached through SET_ERROR, which supplies the file and line, passes 0 for sqlError and
// yields the status, so a caller can report and return in one expression. The report goes to the
// log or to the table, never to both.
void set_error(const char *filename, int linenum, status_t status, int sqlError) {
    // An error logged in this branch takes no row, so status_print_errors will not show it again
    // later.
    if (log_get_debug_level() != LOG_DEBUG_NONE) {
        // The 0 is a fixed label, since logged errors have no row. In status_print_errors the same
        // place holds the row index.
        log_error("\nE0:");
        // Null is replaced because passing it to %s is undefined.
        log_error_append("\n   %s:%d", filename ? filename : "", linenum);
        log_error_append("\n   Error %d: %s", static_cast<int>(status), status_text(status));
        log_set_backtrace_detail();
        log_backtrace(LOG_DEBUG_ERROR, "\n");
        log_error_append("\n");
        // Comes after the backtrace so that the flush covers the whole report.
        log_flush();
    } else if (error_rows < STATUS_MAX_ERRORS) {
        // Takes the next free row and advances the count in one step. The guard keeps the index at
        // 14 or below; a sixteenth error skips this branch and is merely counted.
        status_error_rec &rec = error_table[error_rows++];
        rec.linenum = linenum;
        // Neither the log branch nor status_print_errors writes this value out; it can be read
        // through status_get_error_rec.
        rec.sqlError = sqlError;
        rec.status = status;
        // Gives the record a valid empty name when filename is null, without relying on the row
        // having been zeroed before.
        rec.filename[0] = '\0';
        if (filename) {
            // Keeps at most the first 63 characters, so an 80-character path loses its last 17.
            // strncpy writes no terminator when the source fills the limit, which is why the last
            // byte is set separately.
            std::strncpy(rec.filename, filename, STATUS_ERR_FILE_LEN - 1);
            rec.filename[STATUS_ERR_FILE_LEN - 1] = '\0';
        }
        // Stores the pointer itself, which stays valid because status_text returns literals only.
        rec.msg = status_text(status);
    }
    // Stands outside both branches so that a full table does not stop the count.
    ++error_count;
}

// Drops recorded errors and the running count together, so errors reported before this call leave
// no trace in either.
void status_init(void) {
    // All zero bytes make a proper empty record: NO_ERR is 0, the name is an empty string and msg
    // is null.
    std::memset(error_table, 0, sizeof error_table);
    error_rows = 0;
    error_count = 0;
}

// Empties the table but leaves error_count alone, so status_print_error_count still reports the
// errors whose records were dropped here. Afterwards all 15 rows are free again.
void status_clear_errors(void) {
    std::memset(error_table, 0, sizeof error_table);
    error_rows = 0;
}

// Prints the records in the order in which they were stored and keeps them, so a second call
// prints the same list. Errors that went straight to the log, or came when the table was full, are
// missing from it.
void status_print_errors(void) {
    // Without this return, an empty table would still send the closing newline to the log.
    if (error_rows == 0) {
        return;
    }
    for (uint32_t i = 0; i < error_rows; ++i) {
        const status_error_rec &rec = error_table[i];
        // The label is the row index, so the first record appears as E0 and a full table ends with
        // E14.
        log_error("\nE%d:\n   %s:%d\n   Error %d: %s", static_cast<int>(i), rec.filename, rec.linenum,
                  static_cast<int>(rec.status), rec.msg ? rec.msg : "");
    }
    log_error("\n");
}

// Reports the total since the last reset, which can be more than the rows status_print_errors
// shows.
void status_print_error_count(void) {
    if (error_count != 0) {
        log_error("\n\n*** Total Internal Errors: %u ***\n", error_count);
        // Resets the count so that a further call stays silent until a new error arrives. The rows
        // are untouched, so status_error_count can now give 0 while status_recorded_errors does
        // not.
        error_count = 0;
    }
}

// Walks each number in the ranges rather than the rows of the table, so a gap gets a line too: 387
// and 398 appear with "--". The ranges hold 19, 24, 240 and 60 numbers, which makes 343 lines.
// Info codes from 2000 up lie outside them and are not listed.
void status_print_table(void) {
    for (const auto &range : printed_ranges) {
        for (uint32_t code = range[0]; code < range[1]; ++code) {
            // The cast is valid even for a number without an enumerator, because status_t has a
            // fixed underlying type. Padding to three places lines up the short codes, while
            // warnings take four.
            log_write("\n%3d\t%s", static_cast<int>(code), status_text(static_cast<status_t>(code)));
        }
    }
    log_write("\n");
}

// Covers the same numbers as status_print_table, gaps included, in a form that is easy to split:
// number, @ and text, without padding. Code 5 becomes "5@internal buffering failed".
void status_print_table_compact(void) {
    log_write("\n");
    for (const auto &range : printed_ranges) {
        for (uint32_t code = range[0]; code < range[1]; ++code) {
            // The newline ends each entry here, whereas status_print_table puts it in front, so
            // the final newline below leaves an empty line after the list.
            log_write("%d@%s\n", static_cast<int>(code), status_text(static_cast<status_t>(code)));
        }
    }
    log_write("\n");
}

// Gives the errors counted since status_init or the last printed total, including those that have
// no row.
uint32_t status_error_count(void) {
    return error_count;
}
// Gives the number of rows in use, at most 15, and so the exclusive upper bound for indexes passed
// to status_get_error_rec.
uint32_t status_recorded_errors(void) {
    return error_rows;
}

// Checks against the filled rows, not the capacity: with 3 records, index 2 gives a row and index
// 3 gives null. The pointer leads into the shared table, so the caller must not free it, and its
// contents change once the table is cleared and the row is used again.
const status_error_rec *status_get_error_rec(uint32_t index) {
    return index < error_rows ? &error_table[index] : nullptr;
}

// Called by the argument-check macros through QMX_INTERNAL_ERROR. It writes its line whatever
// log_get_debug_level returns, and changes neither the table nor error_count, so missing arguments
// reported this way do not appear in the error totals.
void status_internal_report(const char *file, const char *func, int line) {
    log_write("\nError: INTERNAL in file '%s', function '%s', line %d", file ? file : "", func ? func : "",
              line);
}
