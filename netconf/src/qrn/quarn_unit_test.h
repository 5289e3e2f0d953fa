#pragma once
// The test-suite model: suites of tests, each test a sequence of steps, each step one command
// line and the reply it expects; the test context both the run and the recording use
// (ut_context_t, server_cb.h); the names of the per-step XML files. A name that becomes part of
// a step file's path passes ut_name_ok first, so every step file is a direct child of the work
// folder's "recordtest".

#include "dlq.h"
#include "procdefs.h"
#include "quarn_rawline.h"
#include "server_cb.h"
#include "status.h"

struct obj_template_t;
struct val_value_t;

using ut_rawline_t = rawline_t;

// Result types of a step and of a received reply.
inline constexpr uint32_t UT_RESULT_UNSET = 0;
inline constexpr uint32_t UT_RESULT_COMMAND = 1;  // a line that gave no reply
inline constexpr uint32_t UT_RESULT_NONE = 2;
inline constexpr uint32_t UT_RESULT_OK = 3;
inline constexpr uint32_t UT_RESULT_DATA = 4;
inline constexpr uint32_t UT_RESULT_ERROR = 5;
// Result data types.
inline constexpr uint32_t UT_DATA_UNSET = 0;
inline constexpr uint32_t UT_DATA_ANY = 1;
inline constexpr uint32_t UT_DATA_EMPTY = 2;
inline constexpr uint32_t UT_DATA_NON_EMPTY = 3;
inline constexpr uint32_t UT_DATA_MATCH = 4;
// The stop status of a suite stopped without error.
inline constexpr status_t UT_STOPPED = INFO_OPERATION_CANCELED;

struct ut_test_t;

struct ut_run_test_t {
    dlq_hdr_t qhdr;
    xmlChar *test_name;  // owned
    ut_test_t *test;     // resolved when a run starts
};

struct ut_mustpass_t {
    dlq_hdr_t qhdr;
    xmlChar *name;  // owned
    boolean checked;
    boolean passed;
};

struct ut_error_info_t {
    dlq_hdr_t qhdr;
    xmlChar *name;  // owned
    boolean found;
};

struct ut_step_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *description;
    xmlChar *session_name;
    uint32_t result_type;
    xmlChar *result_error_tag;
    xmlChar *result_error_apptag;
    dlq_hdr_t errinfoQ;  // ut_error_info_t
    uint32_t result_data_type;
    xmlChar *rpc_reply_data;
    xmlChar *command;
    // Run results.
    uint32_t received_type;
    xmlChar *received_tag;
    xmlChar *received_apptag;
    boolean ran;
    boolean data_mismatch;
    boolean command_error;
    boolean tag_mismatch;
    boolean apptag_mismatch;
    boolean errinfo_mismatch;
    xmlChar *ref_file;
    xmlChar *run_file;
};

struct ut_test_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *description;
    dlq_hdr_t mustpassQ;  // ut_mustpass_t
    dlq_hdr_t stepQ;      // ut_step_t
    boolean ran;
    boolean failed;
    xmlChar start_time[32];
    xmlChar stop_time[32];
    uint32_t step_count;
};

struct ut_suite_t {
    dlq_hdr_t qhdr;
    xmlChar *name;
    xmlChar *description;
    dlq_hdr_t setupQ;     // ut_rawline_t
    dlq_hdr_t cleanupQ;   // ut_rawline_t
    dlq_hdr_t run_testQ;  // ut_run_test_t
    dlq_hdr_t testQ;      // ut_test_t
    status_t stop_status;
    uint32_t last_state;
    int8_t message_indent;
    boolean ran;
    boolean failed;
    xmlChar start_time[32];
    xmlChar end_time[32];
    xmlChar *server;  // owned
    xmlChar *user;    // owned
};

// A name that becomes part of a path: letters, digits, '.', '_' and '-', no leading dot, no "..".
boolean ut_name_ok(const xmlChar *name);

// Whether a run state lets the loaded suites change (none, init, ready, done, error).
boolean ut_state_inactive(uint32_t state);

ut_suite_t *new_suite(const xmlChar *name);
ut_test_t *new_test(const xmlChar *name);
ut_step_t *new_step(const xmlChar *name);
ut_run_test_t *new_run_test(const xmlChar *name);
ut_mustpass_t *new_mustpass_name(const xmlChar *name);
ut_error_info_t *new_result_error_info(const xmlChar *name);
void free_suite(ut_suite_t *suite, boolean remove_files);
void free_test(ut_test_t *test, boolean remove_files);
void free_step(ut_step_t *step, boolean remove_files);
void free_run_test(ut_run_test_t *run_test);
void free_mustpass_name(ut_mustpass_t *mustpass);
void free_result_error_info(ut_error_info_t *info);
// Frees every suite of the context (and what it owns) and zeroes the context.
void free_context_cache(ut_context_t *context, boolean remove_files);

// The run context: state 1 at the context's creation; its suites freed at release (files kept).
void ut_init_context(server_cb_t *server_cb);
void ut_free_run_context(server_cb_t *server_cb);

ut_suite_t *ut_find_suite(dlq_hdr_t *suiteQ, const xmlChar *name);
ut_test_t *ut_find_test(ut_suite_t *suite, const xmlChar *name);
// True (after its message) when a loaded suite of that name has that test.
boolean ut_suite_test_exists(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name);

// "~/.dararez/recordtest/<suite>_<test>_<step>_{run,req,record}.xml", expanded; none with 106
// past 512 bytes, with 258 for a name that fails ut_name_ok or a path that is not a direct
// child of that folder.
xmlChar *ut_step_file_name(const xmlChar *suite, const xmlChar *test, const xmlChar *step, boolean recorded,
                           boolean request, status_t *res);
// The folder of the step files, made 0700 when missing.
status_t ut_make_record_dir(void);
// The value as an XML document in a step file (a 0600 sibling renamed over it), its folder made.
status_t ut_write_xml_file(const xmlChar *path, val_value_t *val, int32_t indent);
const char *ut_result_type_name(uint32_t result_type);

void clean_suite(ut_suite_t *suite);
void clean_context(ut_context_t *context, ut_suite_t *suite);

// Moves the recorded test into the loaded suites (a new suite, or the end of the loaded one).
status_t ut_merge_recorded_test(server_cb_t *server_cb, dlq_hdr_t *recordQ, const xmlChar *suite_name,
                                const xmlChar *test_name);

// The test-suites object of vodevozez-ared, or none.
obj_template_t *ut_get_test_suites_obj(void);
