/*
 * Builds, searches, resets and frees the tree of suites, tests and steps used by unit tests, and
 * derives the paths of the steps' XML files. Records are zeroed heap blocks linked by dlq queues:
 * a context owns suites, a suite owns tests and run entries, a test owns steps and mustpass names.
 * Freeing walks down that tree and can delete step files, while the clean functions keep the tree
 * and drop the results of a run. A recorded test joins the loaded suites by relinking its records,
 * not by copying them.
 */
#include "quarn_unit_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log.h"
#include "obj.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "status.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

constexpr const char *RECORD_DIR = "~/.dararez/recordtest/";
constexpr size_t STEP_PATH_MAX = 512;

using qmx_text::C;

// Allocates a zeroed record and gives it its own copy of the name, undoing the allocation if the
// copy fails. A null name is allowed and leaves the field null. Queue headers are still only
// zeroed here, so the caller must initialise them before use.
template <typename T>
T *zalloc_named(const xmlChar *name) {
    auto *rec = static_cast<T *>(qmx_mem_zalloc(sizeof(T)));
    if (!rec) {
        return nullptr;
    }
    if (name && !(rec->name = xml_strdup(name))) {
        qmx_mem_free(rec);
        return nullptr;
    }
    return rec;
}

// A file that does not exist is no cause for a warning, since callers also try names for which
// nothing was ever written. Other failures are logged and the cleanup goes on.
void remove_step_file(const xmlChar *path, const char *what) {
    if (path && ::unlink(C(path)) != 0 && errno != ENOENT) {
        log_warn("\nWarning: remove %s file '%s' failed (%s)", what, C(path),
                 status_text(status_from_errno()));
    }
}

// The step's file of that kind by its names, removed when it exists.
void remove_named_step_file(const ut_suite_t *suite, const ut_test_t *test, const ut_step_t *step,
                            boolean recorded, boolean request) {
    status_t res = NO_ERR;
    // If a name is refused, the path is null and remove_step_file does nothing; the status is
    // deliberately not passed on.
    xmlChar *path = ut_step_file_name(suite->name, test->name, step->name, recorded, request, &res);
    remove_step_file(path, recorded || request ? "step" : "run");
    qmx_mem_free(path);
}

// Frees what the step owns but not the step itself, and touches no files, so the paths in ref_file
// and run_file must have been used before this call.
void free_step_fields(ut_step_t *step) {
    for (xmlChar *text : {step->name, step->description, step->session_name, step->result_error_tag,
                          step->result_error_apptag, step->rpc_reply_data, step->command, step->received_tag,
                          step->received_apptag, step->ref_file, step->run_file}) {
        qmx_mem_free(text);
    }
    while (auto *info = dlq_dequeRec<ut_error_info_t>(&step->errinfoQ)) {
        free_result_error_info(info);
    }
}

// A suite's steps with the names that make their files, for the removal of those files.
void free_test_in(const ut_suite_t *suite, ut_test_t *test, boolean remove_files) {
    // Handles steps that have no stored path, by rebuilding the file names from suite, test and
    // step. It must run before free_test, which frees those names. Steps with a stored path are
    // left to free_step.
    for (auto *step = dlq_firstRec<ut_step_t>(&test->stepQ); step; step = dlq_nextRec(step)) {
        if (suite && !step->run_file) {
            remove_named_step_file(suite, test, step, FALSE, FALSE);
        }
        if (suite && remove_files && !step->ref_file) {
            remove_named_step_file(suite, test, step, TRUE, FALSE);
            remove_named_step_file(suite, test, step, FALSE, TRUE);
        }
    }
    free_test(test, remove_files);
}

// Resets what a run wrote into the step and keeps its expectations. The errinfoQ entries belong to
// the expectations, so they stay and lose only their found mark.
void clean_step(ut_step_t *step) {
    step->received_type = UT_RESULT_UNSET;
    qmx_mem_free(step->received_tag);
    qmx_mem_free(step->received_apptag);
    step->received_tag = nullptr;
    step->received_apptag = nullptr;
    step->ran = FALSE;
    step->data_mismatch = FALSE;
    step->command_error = FALSE;
    step->tag_mismatch = FALSE;
    step->apptag_mismatch = FALSE;
    step->errinfo_mismatch = FALSE;
    for (auto *info = dlq_firstRec<ut_error_info_t>(&step->errinfoQ); info; info = dlq_nextRec(info)) {
        info->found = FALSE;
    }
}

}  // namespace

boolean ut_name_ok(const xmlChar *name) {
    // Refusing slashes, a leading dot and ".." keeps a name from changing the folder of a step
    // file: "a.b-1" passes, while "a..b", ".a" and "a/b" fail.
    if (!name || !*name || *name == '.' || std::strstr(C(name), "..")) {
        return FALSE;
    }
    for (const xmlChar *p = name; *p; ++p) {
        const char c = static_cast<char>(*p);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-')) {
            return FALSE;
        }
    }
    return TRUE;
}

// States not listed count as active, so a new state blocks changes to the suites until it is added
// here.
boolean ut_state_inactive(uint32_t state) {
    switch (state) {
        case QRN_TEST_STATE_NONE:
        case QRN_TEST_STATE_IDLE:
        case QRN_TEST_STATE_READY:
        case QRN_TEST_STATE_DONE:
        case QRN_TEST_STATE_ERROR:
            return TRUE;
        default:
            return FALSE;
    }
}

ut_suite_t *new_suite(const xmlChar *name) {
    auto *suite = zalloc_named<ut_suite_t>(name);
    if (suite) {
        // A zeroed header is not yet a usable queue; each one is initialised here so that
        // free_suite can drain a suite that was never filled.
        for (dlq_hdr_t *q : {&suite->setupQ, &suite->cleanupQ, &suite->run_testQ, &suite->testQ}) {
            dlq_createSQue(q);
        }
        suite->message_indent = 2;
    }
    return suite;
}

ut_test_t *new_test(const xmlChar *name) {
    auto *test = zalloc_named<ut_test_t>(name);
    if (test) {
        dlq_createSQue(&test->mustpassQ);
        dlq_createSQue(&test->stepQ);
    }
    return test;
}

ut_step_t *new_step(const xmlChar *name) {
    auto *step = zalloc_named<ut_step_t>(name);
    if (step) {
        dlq_createSQue(&step->errinfoQ);
    }
    return step;
}

ut_run_test_t *new_run_test(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    // Allocated by hand because this record calls its field test_name, which zalloc_named cannot
    // fill. The test pointer stays null until it is resolved.
    auto *run_test = static_cast<ut_run_test_t *>(qmx_mem_zalloc(sizeof(ut_run_test_t)));
    if (run_test && !(run_test->test_name = xml_strdup(name))) {
        qmx_mem_free(run_test);
        return nullptr;
    }
    return run_test;
}

ut_mustpass_t *new_mustpass_name(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    return zalloc_named<ut_mustpass_t>(name);
}

ut_error_info_t *new_result_error_info(const xmlChar *name) {
    QMX_RET_IF_MISSING(!name, nullptr);
    return zalloc_named<ut_error_info_t>(name);
}

void free_run_test(ut_run_test_t *run_test) {
    if (run_test) {
        qmx_mem_free(run_test->test_name);
        qmx_mem_free(run_test);
    }
}

void free_mustpass_name(ut_mustpass_t *mustpass) {
    if (mustpass) {
        qmx_mem_free(mustpass->name);
        qmx_mem_free(mustpass);
    }
}

void free_result_error_info(ut_error_info_t *info) {
    if (info) {
        qmx_mem_free(info->name);
        qmx_mem_free(info);
    }
}

// The run file goes in every case, the reference file only when remove_files is set. Both
// deletions precede free_step_fields, which frees the paths they use.
void free_step(ut_step_t *step, boolean remove_files) {
    if (!step) {
        return;
    }
    remove_step_file(step->run_file, "run");
    if (remove_files) {
        remove_step_file(step->ref_file, "step");
    }
    free_step_fields(step);
    qmx_mem_free(step);
}

// Frees the steps, the mustpass names and the test itself. The test must already be out of its
// queue, because nothing here unlinks it.
void free_test(ut_test_t *test, boolean remove_files) {
    if (!test) {
        return;
    }
    while (auto *step = dlq_dequeRec<ut_step_t>(&test->stepQ)) {
        free_step(step, remove_files);
    }
    while (auto *mustpass = dlq_dequeRec<ut_mustpass_t>(&test->mustpassQ)) {
        free_mustpass_name(mustpass);
    }
    qmx_mem_free(test->name);
    qmx_mem_free(test->description);
    qmx_mem_free(test);
}

void free_suite(ut_suite_t *suite, boolean remove_files) {
    if (!suite) {
        return;
    }
    while (auto *run_test = dlq_dequeRec<ut_run_test_t>(&suite->run_testQ)) {
        free_run_test(run_test);
    }
    // Tests go before the suite's name is freed, as free_test_in builds file names from it. The
    // caller must have unlinked the suite itself.
    while (auto *test = dlq_dequeRec<ut_test_t>(&suite->testQ)) {
        free_test_in(suite, test, remove_files);
    }
    free_rawlineQ(&suite->setupQ);
    free_rawlineQ(&suite->cleanupQ);
    for (xmlChar *text : {suite->name, suite->description, suite->server, suite->user}) {
        qmx_mem_free(text);
    }
    qmx_mem_free(suite);
}

// Leaves the context reusable: the zeroing also wipes the suiteQ header, so that is initialised
// again. The state ends up zero, not the QRN_TEST_STATE_IDLE that ut_init_context sets.
void free_context_cache(ut_context_t *context, boolean remove_files) {
    QMX_VOID_IF_MISSING(!context);
    while (auto *suite = dlq_dequeRec<ut_suite_t>(&context->suiteQ)) {
        free_suite(suite, remove_files);
    }
    for (xmlChar *text : {context->logfile, context->session_name, context->linebuff, context->expect_session,
                          context->expect_msgid}) {
        qmx_mem_free(text);
    }
    *context = ut_context_t{};
    dlq_createSQue(&context->suiteQ);
}

// Overwrites the context without freeing anything, so it suits a fresh one; a context that already
// holds suites needs free_context_cache first.
void ut_init_context(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    server_cb->test_run = ut_context_t{};
    dlq_createSQue(&server_cb->test_run.suiteQ);
    server_cb->test_run.state = QRN_TEST_STATE_IDLE;
}

void ut_free_run_context(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The log is closed first because free_context_cache zeroes log_opened along with the rest.
    if (server_cb->test_run.log_opened) {
        log_close();
    }
    free_context_cache(&server_cb->test_run, FALSE);
}

// Returns the first suite with exactly that name, still linked in the queue and owned by it.
ut_suite_t *ut_find_suite(dlq_hdr_t *suiteQ, const xmlChar *name) {
    QMX_RET_IF_MISSING(!suiteQ || !name, nullptr);
    for (auto *suite = dlq_firstRec<ut_suite_t>(suiteQ); suite; suite = dlq_nextRec(suite)) {
        if (xml_strcmp(suite->name, name) == 0) {
            return suite;
        }
    }
    return nullptr;
}

ut_test_t *ut_find_test(ut_suite_t *suite, const xmlChar *name) {
    QMX_RET_IF_MISSING(!suite || !name, nullptr);
    for (auto *test = dlq_firstRec<ut_test_t>(&suite->testQ); test; test = dlq_nextRec(test)) {
        if (xml_strcmp(test->name, name) == 0) {
            return test;
        }
    }
    return nullptr;
}

boolean ut_suite_test_exists(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name) {
    QMX_RET_IF_MISSING(!server_cb, FALSE);
    ut_suite_t *suite = ut_find_suite(&server_cb->test_run.suiteQ, suite_name);
    if (suite && ut_find_test(suite, test_name)) {
        log_info("\nsuite name %s, test name %s already exists\n", C(suite_name), C(test_name));
        return TRUE;
    }
    return FALSE;
}

// Returns an allocated path that the caller frees with qmx_mem_free, or null with the reason in
// *res. The arguments request and recorded choose the suffix, and recorded wins when both are set.
xmlChar *ut_step_file_name(const xmlChar *suite, const xmlChar *test, const xmlChar *step, boolean recorded,
                           boolean request, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!ut_name_ok(suite) || !ut_name_ok(test) || !ut_name_ok(step)) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    // The 14 covers three underscores, "record" as the longest kind, ".xml" and the terminator.
    // Names "s1", "t1" and "a" give 22 + 2 + 2 + 1 + 14 = 41. The length is that of the path
    // before "~" is expanded.
    const size_t len =
        std::strlen(RECORD_DIR) + std::strlen(C(suite)) + std::strlen(C(test)) + std::strlen(C(step)) + 14;
    if (len >= STEP_PATH_MAX) {
        *res = ERR_SYS_BUFFER_OVERFLOW_ERROR;
        return nullptr;
    }
    const char *kind = recorded ? "record" : request ? "req" : "run";
    const std::string name = std::string(C(suite)) + "_" + C(test) + "_" + C(step) + "_" + kind + ".xml";
    const std::string spec = std::string(RECORD_DIR) + name;
    *res = NO_ERR;
    // Expansion may fail with its own status, so *res is set to NO_ERR just before and left as the
    // call leaves it.
    xmlChar *path = qmx_get_source(reinterpret_cast<const xmlChar *>(spec.c_str()), res);
    if (!path) {
        return nullptr;
    }
    // The checked names leave no separator in the last part; the path's folder is the one asked for.
    const char *slash = std::strrchr(C(path), '/');
    if (!slash || std::strcmp(slash + 1, name.c_str()) != 0) {
        qmx_mem_free(path);
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    return path;
}

status_t ut_make_record_dir(void) {
    status_t res = NO_ERR;
    xmlChar *dir = qmx_get_source(reinterpret_cast<const xmlChar *>("~/.dararez/recordtest"), &res);
    if (!dir) {
        // A null result with no error status still has to be reported as a failure.
        return res != NO_ERR ? res : ERR_OPERATION_FAILED;
    }
    std::string path(C(dir));
    qmx_mem_free(dir);
    // The work folder first, then its recordtest, both private.
    for (const std::string &folder : {path.substr(0, path.rfind('/')), path}) {
        // mkdir creates one level at a time, so the parent, cut off at the last slash, comes
        // first. EEXIST counts as success, which lets this run before every write.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return status_from_errno();
        }
    }
    return NO_ERR;
}

status_t ut_write_xml_file(const xmlChar *path, val_value_t *val, int32_t indent) {
    QMX_RET_IF_MISSING(!path || !val, ERR_INT_NULL_PTR);
    // Creating the folder on each write means callers need no setup step of their own; the file is
    // not attempted if that fails.
    if (const status_t res = ut_make_record_dir(); res != NO_ERR) {
        return res;
    }
    dlq_hdr_t attrs;
    dlq_createSQue(&attrs);
    return xml_wr_file(path, val, &attrs, TRUE, TRUE, TRUE, FALSE, FALSE, 0, indent);
}

// Types without a name of their own, including UT_RESULT_UNSET and UT_RESULT_COMMAND, come out as
// "none".
const char *ut_result_type_name(uint32_t result_type) {
    switch (result_type) {
        case UT_RESULT_OK:
            return "ok";
        case UT_RESULT_DATA:
            return "data";
        case UT_RESULT_ERROR:
            return "error";
        default:
            return "none";
    }
}

// Prepares a loaded suite for another run. Queues, names and expectations stay; flags, received
// values, end times and the owned server and user strings are cleared.
void clean_suite(ut_suite_t *suite) {
    QMX_VOID_IF_MISSING(!suite);
    log_debug2("\nunittest: cleaning suite '%s'", suite->name ? C(suite->name) : "none");
    for (auto *run_test = dlq_firstRec<ut_run_test_t>(&suite->run_testQ); run_test;
         run_test = dlq_nextRec(run_test)) {
        // The entry only refers to a test owned by testQ, so the pointer is dropped without
        // freeing and resolved anew at the next run.
        run_test->test = nullptr;
    }
    for (auto *test = dlq_firstRec<ut_test_t>(&suite->testQ); test; test = dlq_nextRec(test)) {
        for (auto *mp = dlq_firstRec<ut_mustpass_t>(&test->mustpassQ); mp; mp = dlq_nextRec(mp)) {
            mp->checked = FALSE;
            mp->passed = FALSE;
        }
        for (auto *step = dlq_firstRec<ut_step_t>(&test->stepQ); step; step = dlq_nextRec(step)) {
            clean_step(step);
        }
        test->ran = FALSE;
        test->failed = FALSE;
        test->stop_time[0] = 0;
    }
    suite->ran = FALSE;
    suite->failed = FALSE;
    suite->end_time[0] = 0;
    qmx_mem_free(suite->server);
    qmx_mem_free(suite->user);
    suite->server = nullptr;
    suite->user = nullptr;
}

// With a suite given, just that one is cleaned; with null, all suites of the context are. The
// context's own run fields are reset in both cases and it ends in QRN_TEST_STATE_READY.
void clean_context(ut_context_t *context, ut_suite_t *suite) {
    QMX_VOID_IF_MISSING(!context);
    if (suite) {
        log_debug2("\nunittest: cleaning context with suite '%s'", C(suite->name));
        clean_suite(suite);
    } else {
        log_debug2("\nunittest: cleaning context");
        for (auto *s = dlq_firstRec<ut_suite_t>(&context->suiteQ); s; s = dlq_nextRec(s)) {
            clean_suite(s);
        }
    }
    // Must precede the assignment of the new state, since the log is closed here only after a run
    // that ended in error.
    if (context->state == QRN_TEST_STATE_ERROR && context->log_opened) {
        log_close();
        context->log_opened = FALSE;
    }
    context->state = QRN_TEST_STATE_READY;
    context->running = FALSE;
    for (xmlChar **text : {&context->logfile, &context->session_name, &context->linebuff,
                           &context->expect_session, &context->expect_msgid}) {
        qmx_mem_free(*text);
        *text = nullptr;
    }
    context->waiting = FALSE;
    context->reply_received = FALSE;
    context->linebuff_size = 0;
    // These point into the suite tree, which stays alive, so they are cleared and not freed,
    // unlike the strings above.
    context->cur_suite = nullptr;
    context->cur_run_test = nullptr;
    context->cur_step = nullptr;
    context->cur_rawline = nullptr;
}

// On success the recorded records belong to the loaded suites and must not be freed through
// recordQ again. A duplicate test name is refused before anything is moved.
status_t ut_merge_recorded_test(server_cb_t *server_cb, dlq_hdr_t *recordQ, const xmlChar *suite_name,
                                const xmlChar *test_name) {
    QMX_RET_IF_MISSING(!server_cb || !recordQ, ERR_INT_NULL_PTR);
    ut_suite_t *recorded = ut_find_suite(recordQ, suite_name);
    if (!recorded) {
        return ERR_INT_MALLOC_FAILED;
    }
    ut_suite_t *loaded = ut_find_suite(&server_cb->test_run.suiteQ, suite_name);
    if (!loaded) {
        // With no loaded suite of that name the whole recorded suite changes queues, along with
        // its tests and run entries. It is unlinked first because a record has one qhdr and can be
        // in one queue only.
        dlq_remove(&recorded->qhdr);
        dlq_enque(&recorded->qhdr, &server_cb->test_run.suiteQ);
        return NO_ERR;
    }
    if (ut_find_test(loaded, test_name)) {
        log_info("\nDuplicate suite-name %s, test-name %s\n", C(suite_name), C(test_name));
        return ERR_OPERATION_FAILED;
    }
    ut_test_t *test = ut_find_test(recorded, test_name);
    if (!test) {
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_remove(&test->qhdr);
    dlq_enque(&test->qhdr, &loaded->testQ);
    ut_run_test_t *run_test = new_run_test(test_name);
    if (!run_test) {
        // Undoes the move when the run entry cannot be made: the test is unlinked from the loaded
        // suite and freed together with its stored step files.
        dlq_remove(&test->qhdr);
        free_test(test, TRUE);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&run_test->qhdr, &loaded->run_testQ);
    // The test has already left this suite, so freeing the remainder does not touch it; FALSE
    // keeps the recorded files.
    dlq_remove(&recorded->qhdr);
    free_suite(recorded, FALSE);
    return NO_ERR;
}

obj_template_t *ut_get_test_suites_obj(void) {
    // Only looks the module up and does not load it, so the result is null until something else
    // has loaded it.
    qmx_module_t *mod = qmx_find_module(reinterpret_cast<const xmlChar *>("vodevozez-ared"), nullptr);
    return mod ? obj_find_template_top(mod, reinterpret_cast<const xmlChar *>("vodevozez-ared"),
                                       reinterpret_cast<const xmlChar *>("test-suites"))
               : nullptr;
}
