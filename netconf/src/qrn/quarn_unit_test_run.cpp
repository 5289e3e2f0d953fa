/*
 * Drives loaded test suites as a state machine kept in server_cb->test_run. ut_start_suite
 * prepares one suite, then each ut_get_next_line call hands out one command: setup lines first,
 * then the steps of the tests in run-test order, then cleanup lines, and in a run-all the next
 * suite after that. For a command sent to a server, quarn_ut_check_req notes the session and
 * message id to wait for, validate_reply_data judges the reply against the current step, and
 * ut_session_close_expected tells whether the wait is over. Failures set flags on steps, tests and
 * suites, which ut_report_suite turns into PASS or FAIL. ut_finish_suite ends a suite that ran out
 * of lines, and ut_stop_test_suite ends one early.
 */
#include "quarn_unit_test_run.h"

#include <cstring>
#include <string>

#include "log.h"
#include "mgr_load.h"
#include "mgr_rpc.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_futil.h"
#include "quarn_connect.h"
#include "quarn_ses_cmd.h"
#include "quarn_unit_test.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "tstamp.h"
#include "val.h"
#include "val_cmp.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_util.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

using qmx_text::C;
using qmx_text::X;

// Null once the run-test list is used up or no suite has begun, so callers in the cleanup phase
// must expect no test.
ut_test_t *cur_test(const ut_context_t *c) {
    return c->cur_run_test ? c->cur_run_test->test : nullptr;
}

// A step has no failed flag of its own: its verdict is derived from the mismatch flags, so a new
// kind of check needs its flag added here to count in tests, suites and reports.
bool step_failed(const ut_step_t *s) {
    return s->data_mismatch || s->command_error || s->tag_mismatch || s->apptag_mismatch ||
           s->errinfo_mismatch;
}

bool test_has_failed_step(const ut_test_t *t) {
    for (auto *s = dlq_firstRec<ut_step_t>(&t->stepQ); s; s = dlq_nextRec(s)) {
        if (step_failed(s)) {
            return true;
        }
    }
    return false;
}

// A nonzero stop_status alone fails the suite, so one halted by ut_stop_test_suite reads FAIL even
// if each step it reached had passed. Tests that did not run are passed over.
bool suite_failed(const ut_suite_t *suite) {
    if (suite->stop_status != NO_ERR || suite->failed) {
        return true;
    }
    for (auto *t = dlq_firstRec<ut_test_t>(&suite->testQ); t; t = dlq_nextRec(t)) {
        if (t->ran && (t->failed || test_has_failed_step(t))) {
            return true;
        }
    }
    return false;
}

const char *report_text(uint32_t state, const ut_suite_t *suite) {
    switch (state) {
        case QRN_TEST_STATE_SETUP:
            return "IN SETUP";
        case QRN_TEST_STATE_RUNTEST:
            return "IN PROGRESS";
        case QRN_TEST_STATE_CLEANUP:
            return "IN CLEANUP";
        case QRN_TEST_STATE_DONE:
            // Only a finished suite gets a verdict. With ran unset it is NOT RUN, whatever its
            // flags say.
            return !suite->ran ? "NOT RUN" : suite_failed(suite) ? "FAIL" : "PASS";
        case QRN_TEST_STATE_ERROR:
            return "ERROR";
        default:
            return "NOT RUN";
    }
}

// Resolves each run-test entry to its test; 225 (logged) for a name the suite lacks.
status_t resolve_run_tests(ut_suite_t *suite) {
    // Must succeed before begin_suite, because runnable_from follows entry->test without a null
    // check.
    for (auto *rt = dlq_firstRec<ut_run_test_t>(&suite->run_testQ); rt; rt = dlq_nextRec(rt)) {
        rt->test = ut_find_test(suite, rt->test_name);
        if (!rt->test) {
            log_error("\nTest-suite '%s' has no test named '%s'; exiting test suite", C(suite->name),
                      C(rt->test_name));
            return ERR_NOT_FOUND;
        }
    }
    return NO_ERR;
}

void log_suite_start(ut_context_t *c, ut_suite_t *suite) {
    log_debug("\nStarting test-suite '%s'\n  sending results to %s\n", C(suite->name),
              c->logfile ? C(c->logfile) : "stdout");
    if (suite->description) {
        log_debug("Description: %s\n", C(suite->description));
    }
    tstamp_datetime(suite->start_time);
}

// The suite becomes the current one and starts: state 3 with setup lines, else 4.
void begin_suite(ut_context_t *c, ut_suite_t *suite) {
    c->cur_suite = suite;
    // The order of run_testQ decides what runs and when; testQ only holds the definitions, so a
    // test without a run-test entry is reported as NOT RUN.
    c->cur_run_test = dlq_firstRec<ut_run_test_t>(&suite->run_testQ);
    c->cur_step = nullptr;
    // Null means "before the first line" to next_rawline, so the setup block starts at its head.
    c->cur_rawline = nullptr;
    c->running = TRUE;
    c->result = NO_ERR;
    suite->ran = TRUE;
    suite->failed = FALSE;
    suite->stop_status = NO_ERR;
    // Without setup lines the suite goes straight to its tests, since the setup state exists only
    // to hand out lines of setupQ.
    c->state = dlq_isEmpty(&suite->setupQ) ? QRN_TEST_STATE_RUNTEST : QRN_TEST_STATE_SETUP;
    log_suite_start(c, suite);
}

// The line at cur_rawline joined with the lines a trailing backslash continues it with, as
// stored: quotes and all; cur_rawline left at the last piece.
const xmlChar *get_full_rawline(ut_context_t *c, status_t *res) {
    if (!c->cur_rawline) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    std::string joined;
    for (;;) {
        std::string piece(C(c->cur_rawline->line));
        // Only a backslash in the very last position continues the line; a space after it makes it
        // ordinary text.
        const bool more = !piece.empty() && piece.back() == '\\';
        if (more) {
            piece.pop_back();
        }
        joined += piece;
        if (!more) {
            break;
        }
        auto *next = dlq_nextRec(c->cur_rawline);
        if (!next) {
            // A backslash on the last line of the block is only warned about: the text gathered so
            // far, without that backslash, is still returned as the command.
            log_warn("\nWarning: Expected more input after line continuation (%s)", C(c->cur_rawline->line));
            break;
        }
        // Moving the shared cursor here keeps the joined pieces from being handed out again as
        // lines of their own by next_rawline.
        c->cur_rawline = next;
    }
    // linebuff_size counts the terminating zero. "sget \" followed by "/system" joins to "sget
    // /system", 12 characters, so a buffer of at least 13 is needed; a larger one from an earlier
    // line is reused.
    if (joined.size() + 1 > c->linebuff_size) {
        auto *grown = static_cast<xmlChar *>(qmx_mem_alloc(joined.size() + 1));
        if (!grown) {
            *res = ERR_INT_MALLOC_FAILED;
            return nullptr;
        }
        // The old buffer is released only after the new one exists, so a failed allocation leaves
        // linebuff and linebuff_size still matching.
        qmx_mem_free(c->linebuff);
        c->linebuff = grown;
        c->linebuff_size = static_cast<uint32_t>(joined.size() + 1);
    }
    std::memcpy(c->linebuff, joined.c_str(), joined.size() + 1);
    *res = NO_ERR;
    // The context owns this buffer and the next raw line overwrites it, so a caller that needs the
    // text longer must copy it.
    return c->linebuff;
}

// The next setup or cleanup line, or none after the last.
const xmlChar *next_rawline(ut_context_t *c, dlq_hdr_t *lineQ, status_t *res) {
    // After the last line the cursor is null again, which also means "start at the head". A caller
    // that gets no line must therefore leave the setup or cleanup state, or the block would run a
    // second time.
    c->cur_rawline = c->cur_rawline ? dlq_nextRec(c->cur_rawline) : dlq_firstRec<rawline_t>(lineQ);
    if (!c->cur_rawline) {
        // *res is left as it was, so null with NO_ERR means the end of the block, while null with
        // an error means a line could not be built.
        return nullptr;
    }
    return get_full_rawline(c, res);
}

// Called when the first step of a test is handed out, so a test without steps never gets ran set
// here.
void log_test_start(ut_context_t *c, ut_test_t *test) {
    log_debug("\nStarting test '%s/%s'\n", C(c->cur_suite->name), C(test->name));
    if (test->description) {
        log_debug("Description %s\n", C(test->description));
    }
    test->failed = FALSE;
    tstamp_datetime(test->start_time);
    test->ran = TRUE;
}

const xmlChar *start_step(ut_context_t *c, ut_test_t *test, ut_step_t *step, status_t *res) {
    c->cur_step = step;
    // Cleared for each step so that its first matching reply is compared with the record;
    // validate_reply_data sets it afterwards.
    c->reply_handled = FALSE;
    log_debug("\nStarting step %s in test '%s/%s'\n", C(step->name), C(c->cur_suite->name), C(test->name));
    if (step->description) {
        log_debug("Description: %s\n", C(step->description));
    }
    log_debug("%s\n", C(step->command));
    step->ran = TRUE;
    *res = NO_ERR;
    // This is the step's own string, not a copy in linebuff, so it must not be freed or changed by
    // the caller.
    return step->command;
}

// A test that has no further step: its must-pass results go to the tests that name it.
void finish_test(ut_context_t *c, ut_test_t *test) {
    ut_suite_t *suite = c->cur_suite;
    tstamp_datetime(test->stop_time);
    log_debug("\nTest  %s/%s done\n", C(suite->name), C(test->name));
    // Folds step mismatches into the test's own flag before the must-pass results are derived from
    // it. A command error has already set the flag.
    if (test_has_failed_step(test)) {
        test->failed = TRUE;
    }
    // A test that never started passes no result on, and the must-pass entries naming it stay as
    // they were.
    if (test->ran) {
        log_debug3("\nUpdating must_pass_list for %s/%s \n", C(suite->name), C(test->name));
        for (auto *t = dlq_firstRec<ut_test_t>(&suite->testQ); t; t = dlq_nextRec(t)) {
            for (auto *mp = dlq_firstRec<ut_mustpass_t>(&t->mustpassQ); mp; mp = dlq_nextRec(mp)) {
                // Any test of the suite may name this one, so the whole testQ is searched rather
                // than just the tests still to run.
                if (xml_strcmp(mp->name, test->name) != 0) {
                    continue;
                }
                mp->checked = TRUE;
                mp->passed = test->failed ? FALSE : TRUE;
                if (test->failed) {
                    log_error("\n(%s)/(%s) failed which is a must_pass for (%s)/(%s)", C(suite->name),
                              C(test->name), C(suite->name), C(t->name));
                }
            }
        }
    }
    // While tests are running this prints nothing unless something has failed, so passing tests
    // stay quiet until the suite's end.
    ut_report_suite(c, suite, UT_REPORT_NORMAL, TRUE);
}

// From entry on, the first run-test entry whose must-pass tests did not fail.
ut_run_test_t *runnable_from(ut_run_test_t *entry) {
    for (; entry; entry = dlq_nextRec(entry)) {
        const ut_mustpass_t *failed = nullptr;
        for (auto *mp = dlq_firstRec<ut_mustpass_t>(&entry->test->mustpassQ); mp && !failed;
             mp = dlq_nextRec(mp)) {
            // Only a must-pass test that finished and failed blocks the entry; one not yet run
            // does not. If B needs A and A fails, B is skipped without passing through
            // finish_test, so a test C that names only B is not held back by that skip.
            if (mp->checked && !mp->passed) {
                failed = mp;
            }
        }
        if (!failed) {
            return entry;
        }
        log_error("\n(%s) will be skipped, its must_pass (%s) failed.", C(entry->test_name), C(failed->name));
    }
    return nullptr;
}

// The next step's command of the current test, or of the next runnable test; none when no test
// is left.
const xmlChar *next_step_line(ut_context_t *c, status_t *res) {
    // Loops because a test may have no step left, or none at all: such a test is finished and the
    // next runnable entry tried, until a step turns up or the entries run out.
    while (ut_test_t *test = cur_test(c)) {
        ut_step_t *step = c->cur_step ? dlq_nextRec(c->cur_step) : dlq_firstRec<ut_step_t>(&test->stepQ);
        if (step) {
            // No current step means the test is just beginning, so its start is logged and stamped
            // once, ahead of its first step.
            if (!c->cur_step) {
                log_test_start(c, test);
            }
            return start_step(c, test, step, res);
        }
        finish_test(c, test);
        // Must be cleared before moving on; otherwise the next pass would continue from a step of
        // the finished test instead of the first step of the new one.
        c->cur_step = nullptr;
        c->cur_run_test = runnable_from(dlq_nextRec(c->cur_run_test));
    }
    return nullptr;
}

// Declared early because it and after_tests call each other: a suite with nothing to run ends at
// once and the following one is begun in the same call.
const xmlChar *next_suite_to_run(ut_context_t *c, status_t *res);

// After the last test: cleanup lines, then the suite's end, then (run-all) the next suite.
const xmlChar *after_tests(ut_context_t *c, status_t *res) {
    ut_suite_t *suite = c->cur_suite;
    // The state test lets this block be entered once per suite. Later calls arrive with the
    // cleanup state already set and go on from cur_rawline rather than from the first line.
    if (c->state != QRN_TEST_STATE_CLEANUP && !dlq_isEmpty(&suite->cleanupQ)) {
        c->state = QRN_TEST_STATE_CLEANUP;
        c->cur_rawline = nullptr;
        log_debug("\nStarting test-suite '%s' cleanup block\n", C(suite->name));
    }
    if (c->state == QRN_TEST_STATE_CLEANUP) {
        if (const xmlChar *line = next_rawline(c, &suite->cleanupQ, res)) {
            return line;
        }
    }
    // TRUE means the whole run is over, which the caller sees as a null line with
    // INFO_OPERATION_SKIPPED. On FALSE another suite follows and its first line is returned
    // instead.
    if (ut_finish_suite(c)) {
        *res = INFO_OPERATION_SKIPPED;
        return nullptr;
    }
    return next_suite_to_run(c, res);
}

const xmlChar *next_suite_to_run(ut_context_t *c, status_t *res) {
    ut_suite_t *suite = c->cur_suite ? dlq_nextRec(c->cur_suite) : nullptr;
    if (!suite) {
        *res = INFO_OPERATION_SKIPPED;
        return nullptr;
    }
    clean_suite(suite);
    // The buffer and its size are dropped together: get_full_rawline trusts linebuff_size, so a
    // stale size beside a null buffer would make it copy to null.
    qmx_mem_free(c->linebuff);
    c->linebuff = nullptr;
    c->linebuff_size = 0;
    // An unresolved name in one suite ends the whole run in the error state; the suites after it
    // are not tried.
    if (resolve_run_tests(suite) != NO_ERR) {
        c->state = QRN_TEST_STATE_ERROR;
        c->running = FALSE;
        *res = ERR_NOT_FOUND;
        return nullptr;
    }
    begin_suite(c, suite);
    if (c->state == QRN_TEST_STATE_SETUP) {
        log_debug("\nStarting test-suite '%s' setup block\n", C(suite->name));
        return next_rawline(c, &suite->setupQ, res);
    }
    // A suite without setup lines goes directly to its first step, and if no test yields one, to
    // its cleanup and end.
    if (const xmlChar *line = next_step_line(c, res)) {
        return line;
    }
    return after_tests(c, res);
}

// Copies the printed value into a std::string and frees the allocated text, so callers have
// nothing to release. A null value gives an empty string.
std::string text_of(const val_value_t *val) {
    xmlChar *text = val ? val_make_sprintf_string_ex(val, TRUE) : nullptr;
    std::string out = text ? C(text) : "";
    qmx_mem_free(text);
    return out;
}

void keep_text(xmlChar **field, const std::string &text) {
    qmx_mem_free(*field);
    *field = xml_strdup(X(text.c_str()));
}

// Checks only what the step asks for: a tag or app-tag is looked at when one is expected, and each
// expected error-info name must be present. If "invalid-value" is expected and "data-missing"
// arrives, tag_mismatch is set and "data-missing" is kept, so the report shows [FAIL: got
// data-missing].
void check_error_reply(ut_step_t *step, val_value_t *reply) {
    val_value_t *err = reply ? val_find_child_name(reply, X("rpc-error")) : nullptr;
    if (!err) {
        log_error("\nError: no <rpc-error> element found\n");
        return;
    }
    if (step->result_error_tag) {
        const val_value_t *tag = val_find_child_name(err, X("error-tag"));
        // Here received_tag is not filled in, and the report prints "none" when that field is
        // null.
        if (!tag) {
            step->tag_mismatch = TRUE;
            log_error("\ntest-suite error: no <error-tag> element found\n");
        } else if (const std::string got = text_of(tag); got != C(step->result_error_tag)) {
            step->tag_mismatch = TRUE;
            keep_text(&step->received_tag, got);
            log_error("\ntest-suite error: wrong <error-tag> element found\nExpected: %s, got %s",
                      C(step->result_error_tag), got.c_str());
        }
    }
    if (step->result_error_apptag) {
        const val_value_t *apptag = val_find_child_name(err, X("error-app-tag"));
        if (!apptag) {
            step->apptag_mismatch = TRUE;
            log_error("\nError: no <error-app-tag> element found\n");
        } else if (const std::string got = text_of(apptag); got != C(step->result_error_apptag)) {
            step->apptag_mismatch = TRUE;
            keep_text(&step->received_apptag, got);
        }
    }
    const val_value_t *info = val_find_child_name(err, X("error-info"));
    for (auto *ei = dlq_firstRec<ut_error_info_t>(&step->errinfoQ); ei; ei = dlq_nextRec(ei)) {
        // Only the presence of a child with this name counts; its value is not compared. A reply
        // without error-info fails each expected name.
        if (info && val_find_child_name(info, ei->name)) {
            ei->found = TRUE;
            continue;
        }
        step->errinfo_mismatch = TRUE;
        if (info) {
            log_error("\ntest-suite error: no <%s> child within <error-info> element found\n", C(ei->name));
        } else {
            log_error("\ntest-suite error: no <error-info> element found looking for <%s> child node",
                      C(ei->name));
        }
    }
}

// The reply is first written to the step's run file and then compared with its recorded file. When
// no record exists yet, the reply becomes the record and no mismatch is set, so the first run of a
// step creates the reference for later runs.
void check_data_reply(ut_context_t *c, ut_step_t *step, val_value_t *reply, int32_t indent) {
    ut_suite_t *suite = c->cur_suite;
    ut_test_t *test = cur_test(c);
    log_debug3("\nValidate data for test-suite:'%s' ", C(suite->name));
    log_debug3("test-case:'%s' ", C(test->name));
    log_debug3("STEP:'%s'\n", C(step->name));
    status_t res = NO_ERR;
    xmlChar *run_file = ut_step_file_name(suite->name, test->name, step->name, FALSE, FALSE, &res);
    if (!run_file) {
        log_error("\nError: get run filename failed (%s)", status_text(res));
        return;
    }
    xmlChar *ref_file = ut_step_file_name(suite->name, test->name, step->name, TRUE, FALSE, &res);
    if (!ref_file) {
        log_error("\nError: get recorded filename failed (%s)", status_text(res));
        // Until both names exist the step has taken neither, so the first must be freed here.
        // After the assignments below the step owns both strings.
        qmx_mem_free(run_file);
        return;
    }
    qmx_mem_free(step->run_file);
    step->run_file = run_file;
    qmx_mem_free(step->ref_file);
    step->ref_file = ref_file;
    res = ut_write_xml_file(run_file, reply, indent);
    if (res != NO_ERR) {
        log_error("\nError: Get current run data value failed (%s)", status_text(res));
        return;
    }
    // The writer is deterministic and both files load alike: a run file that repeats its
    // record file byte for byte holds the same data, and neither needs to be read as values.
    if (log_get_debug_level() < LOG_DEBUG_DEBUG3 && qmx_file_same_bytes(C(run_file), C(ref_file))) {
        log_info("\nValidate reply data O.K. at STEP '%s'\n", C(step->name));
        return;
    }
    val_value_t *current = mgr_load_extern_file(run_file, nullptr, &res);
    if (!current) {
        log_error("\nError: Get current run data value failed (%s)", status_text(res));
        return;
    }
    if (qmxmod_test_filespec(ref_file)) {
        val_value_t *reference = mgr_load(ref_file, nullptr, FALSE, FALSE, FALSE, &res);
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
            log_debug3("\n The value stored in the reference file.");
            if (reference) {
                val_dump_value(reference, 0, LOG_DEBUG_DEBUG3);
            }
            log_debug3("\n The current new value in rpydata.");
            val_dump_value(current, 0, LOG_DEBUG_DEBUG3);
        }
        // A record that exists but cannot be loaded counts as a mismatch, not as a missing record,
        // so it is never overwritten by the new reply.
        if (!reference || val_compare(reference, current) != 0) {
            log_info("\nValidate reply data failed at STEP '%s'\n", C(step->name));
            step->data_mismatch = TRUE;
        } else {
            log_info("\nValidate reply data O.K. at STEP '%s'\n", C(step->name));
        }
        val_free_value(reference);
    } else {
        log_info("\nNo existing recorded data of STEP '%s'\n", C(step->name));
        log_info("\nStart to record this reply data of STEP '%s'\n", C(step->name));
        if ((res = ut_write_xml_file(ref_file, reply, indent)) != NO_ERR) {
            log_error("\nError: write recorded file '%s' failed (%s)", C(ref_file), status_text(res));
        }
    }
    val_free_value(current);
}

// After a failed test with none left to run: the sessions the suite's setup started are
// closed. No reply of theirs is awaited, as no run-test entry is current any more, so the run
// goes on to its cleanup, on its own session, while they close.
void close_setup_sessions(server_cb_t *server_cb) {
    // Looked up by name, as the context keeps a name and not a pointer; the result may be null
    // when that session no longer exists.
    session_cb_t *run_session = server_cb->test_run.session_name
                                    ? find_session_cb(server_cb, server_cb->test_run.session_name)
                                    : nullptr;
    for (auto *record = dlq_firstRec<session_cb_t>(&server_cb->session_cbQ); record;
         record = dlq_nextRec(record)) {
        // Only connected sessions that the suite's setup started are touched, and one that already
        // has a close-session on its way is not sent a second.
        if (!record->session_cfg || !record->session_cfg->test_setup_started ||
            !session_cb_connected(record) || record->close_session_sent) {
            continue;
        }
        const status_t res = end_session_at_once(record) ? NO_ERR : send_close_session(server_cb, record);
        // If the session just closed was the current one, the run's own session takes its place,
        // so the cleanup commands are not directed at a closing session.
        if (res == NO_ERR && record == get_cur_session(server_cb) && run_session && run_session != record) {
            set_current_session(server_cb, run_session);
        }
        if (res != NO_ERR) {
            log_warn("\nWarning: close-session for test session '%s' failed (%s)",
                     C(get_session_name(record)), status_text(res));
        }
    }
}

}  // namespace

const char *ut_state_name(uint32_t state) {
    // Indexed by the numeric state, so the order must follow the state values: 3 gives "setup", 4
    // "runtest" and 9 "error". Values of 10 and above are caught by the range check.
    static constexpr const char *names[] = {"none",    "init", "ready", "setup", "runtest",
                                            "cleanup", "done", "none",  "none",  "error"};
    return state < 10 ? names[state] : "none";
}

// The checks come before anything is changed in the suite or the log is opened. A failure
// generally leaves the error state, except that a log already open returns ERR_RESOURCE_DENIED
// with the state untouched. Success only readies the run: the first command comes from
// ut_get_next_line.
status_t ut_start_suite(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *suite_name,
                        const xmlChar *logfile) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !suite_name, ERR_INT_NULL_PTR);
    ut_context_t *c = &server_cb->test_run;
    ut_suite_t *suite = ut_find_suite(&c->suiteQ, suite_name);
    if (!suite) {
        log_error("\nError: test-suite '%s' not found", C(suite_name));
        c->state = QRN_TEST_STATE_ERROR;
        return ERR_NOT_FOUND;
    }
    if (dlq_isEmpty(&suite->run_testQ)) {
        log_error("\nTest-suite '%s' has no run-test statements; exiting test suite", C(suite_name));
        c->state = QRN_TEST_STATE_ERROR;
        return INFO_OPERATION_SKIPPED;
    }
    if (logfile && log_is_open()) {
        log_error("\nError: log file is already open so test log '%s' cannot be opened", C(logfile));
        return ERR_RESOURCE_DENIED;
    }
    if (c->state != QRN_TEST_STATE_READY) {
        clean_context(c, suite);
    }
    clean_suite(suite);
    // Resolved before the log is opened, so a misspelt run-test name does not leave a log file
    // open.
    if (const status_t res = resolve_run_tests(suite); res != NO_ERR) {
        c->state = QRN_TEST_STATE_ERROR;
        return res;
    }
    if (logfile) {
        status_t res = NO_ERR;
        xmlChar *path = qmx_get_source(logfile, &res);
        if (!path) {
            c->state = QRN_TEST_STATE_ERROR;
            return res != NO_ERR ? res : ERR_OPERATION_FAILED;
        }
        qmx_mem_free(c->logfile);
        c->logfile = path;
        if ((res = log_open(C(path), FALSE, TRUE)) != NO_ERR) {
            log_error("\nCannot open logfile '%s' (%s)", C(path), status_text(res));
            c->state = QRN_TEST_STATE_ERROR;
            return res;
        }
        // Marks the log as opened by this run. The places that end a run close the log only when
        // this is set, so a log opened elsewhere stays open.
        c->log_opened = TRUE;
    }
    qmx_mem_free(c->session_name);
    // A copy of the name is kept so that steps without a session of their own can be sent to this
    // one.
    c->session_name = xml_strdup(get_session_name(session_cb));
    if (!c->session_name) {
        c->state = QRN_TEST_STATE_ERROR;
        return ERR_INT_MALLOC_FAILED;
    }
    begin_suite(c, suite);
    return NO_ERR;
}

// A non-null result is the next command. Null with INFO_OPERATION_SKIPPED is the normal end of the
// run, and null with another status is an error. Calling it in a state other than setup, runtest
// or cleanup gives ERR_INT_WRONG_INIT_SEQUENCE.
const xmlChar *ut_get_next_line(server_cb_t *server_cb, status_t *res) {
    QMX_RET_IF_MISSING(!server_cb || !res, nullptr);
    ut_context_t *c = &server_cb->test_run;
    *res = NO_ERR;
    switch (c->state) {
        case QRN_TEST_STATE_SETUP:
            // A later suite of a run-all has had this heading logged by next_suite_to_run, which
            // also moved cur_rawline onto the first line, so it is not logged twice.
            if (!c->cur_rawline) {
                log_debug("\nStarting test-suite '%s' setup block\n", C(c->cur_suite->name));
            }
            // A failure while building a line is returned at once with the state still at setup;
            // only a clean end of the block moves on to the tests.
            if (const xmlChar *line = next_rawline(c, &c->cur_suite->setupQ, res); line || *res != NO_ERR) {
                return line;
            }
            c->state = QRN_TEST_STATE_RUNTEST;
            c->cur_rawline = nullptr;
            [[fallthrough]];
        case QRN_TEST_STATE_RUNTEST:
            if (const xmlChar *line = next_step_line(c, res)) {
                return line;
            }
            return after_tests(c, res);
        case QRN_TEST_STATE_CLEANUP:
            return after_tests(c, res);
        default:
            *res = ERR_INT_WRONG_INIT_SEQUENCE;
            return nullptr;
    }
}

boolean ut_test_running(server_cb_t *server_cb) {
    return server_cb && server_cb->test_run.running ? TRUE : FALSE;
}

// During the tests a step may name its own session, which wins over the run's session. Setup and
// cleanup lines use the run's session, and an inactive state gives null.
const xmlChar *ut_get_session_name(server_cb_t *server_cb, session_cb_t *) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    const ut_context_t *c = &server_cb->test_run;
    if (ut_state_inactive(c->state)) {
        return nullptr;
    }
    if (c->state == QRN_TEST_STATE_RUNTEST && c->cur_step && c->cur_step->session_name) {
        return c->cur_step->session_name;
    }
    return c->session_name;
}

// Reading the answer also changes it: a received reply ends the wait and both flags are cleared,
// so the next call returns TRUE through the first check. FALSE means the awaited reply is still
// outstanding.
boolean ut_session_close_expected(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, TRUE);
    ut_context_t *c = &server_cb->test_run;
    if (!c->running || !c->waiting) {
        return TRUE;
    }
    if (c->reply_received) {
        c->waiting = FALSE;
        c->reply_received = FALSE;
        return TRUE;
    }
    // With no run-test entry left, or in cleanup, replies are not waited for, so a session that
    // never answers cannot hold up the end of the suite.
    if (!c->cur_run_test || c->state == QRN_TEST_STATE_CLEANUP) {
        c->waiting = FALSE;
        return TRUE;
    }
    return FALSE;
}

// Replaces whatever was awaited before: only the latest request counts, and a late reply to an
// earlier one is skipped by validate_reply_data when its session or message id differs. Without a
// message id, the session name alone identifies the reply.
void quarn_ut_check_req(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_req_t *req) {
    if (!server_cb || !session_cb || !server_cb->test_run.running) {
        return;
    }
    ut_context_t *c = &server_cb->test_run;
    qmx_mem_free(c->expect_session);
    qmx_mem_free(c->expect_msgid);
    // Nulled at once because the copy below is made only for a request with a message id; the
    // freed pointer must not survive when there is none.
    c->expect_msgid = nullptr;
    c->waiting = FALSE;
    c->reply_received = FALSE;
    c->expect_session = xml_strdup(get_session_name(session_cb));
    if (!c->expect_session) {
        log_error("\nError: malloc failed for test-suite save session");
        return;
    }
    if (req && req->msg_id && !(c->expect_msgid = xml_strdup(req->msg_id))) {
        log_error("\nError: malloc failed for test-suite save msg id");
        return;
    }
    // Set last, so the run waits only when the names needed to recognise the reply have been
    // stored.
    c->waiting = TRUE;
}

// Replies pass three gates: the run must be active, the reply must match the awaited session and
// message id when one is noted, and a step must be current in the test phase. Only then is it
// judged, first by type and then by content.
void validate_reply_data(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t rpy_type,
                         const xmlChar *msg_id, val_value_t *, val_value_t *reply) {
    QMX_VOID_IF_MISSING(!server_cb || !session_cb);
    ut_context_t *c = &server_cb->test_run;
    if (!c->running) {
        log_debug("\nAutotest: Skipping reply for message '%s' because autotest not active\n", C(msg_id));
        return;
    }
    const xmlChar *name = get_session_name(session_cb);
    log_debug2("\nautotest: start session '%s' reply '%s'", C(name), C(msg_id));
    if (c->expect_session) {
        if (xml_strcmp(c->expect_session, name) != 0 ||
            (c->expect_msgid && xml_strcmp(c->expect_msgid, msg_id) != 0)) {
            log_debug("\nAutotest: Skipping reply '%s' for session '%s', expecting session '%s' msg '%s'",
                      C(msg_id), C(name), C(c->expect_session), C(c->expect_msgid));
            return;
        }
        // Set before the step is looked at, so replies to setup commands, which have no step, also
        // end the wait in ut_session_close_expected.
        c->reply_received = TRUE;
    }
    ut_step_t *step = c->cur_step;
    if (!step) {
        return;
    }
    step->data_mismatch = FALSE;
    if (c->state != QRN_TEST_STATE_RUNTEST) {
        return;
    }
    step->ran = TRUE;
    step->received_type = rpy_type;
    // A matching type is needed before the content matters. Data is compared once per step,
    // guarded by reply_handled, and a data reply without child nodes is accepted on its type
    // alone.
    if (rpy_type == step->result_type) {
        if (rpy_type == UT_RESULT_ERROR) {
            check_error_reply(step, reply);
        } else if (rpy_type == UT_RESULT_DATA && !c->reply_handled && reply && val_get_first_child(reply)) {
            check_data_reply(c, step, reply, c->cur_suite->message_indent);
        }
        c->reply_handled = TRUE;
        return;
    }
    // A step that expects UT_RESULT_NONE is not failed here by a reply of another type.
    if (step->result_type != UT_RESULT_NONE) {
        step->data_mismatch = TRUE;
        c->reply_handled = TRUE;
        log_info("\nError: step %s in test '%s/%s'\nGot response type '%s', expected '%s'\n", C(step->name),
                 C(c->cur_suite->name), C(cur_test(c) ? cur_test(c)->name : nullptr),
                 ut_result_type_name(rpy_type), ut_result_type_name(step->result_type));
    }
}

// The outcome depends on the phase. In the test phase an error fails the current test and the run
// goes on with the next runnable one; in setup it ends the run in the error state; in cleanup it
// changes nothing. The returned state tells the caller which of these holds.
uint32_t ut_handle_command_error(server_cb_t *server_cb, status_t res) {
    QMX_RET_IF_MISSING(!server_cb, QRN_TEST_STATE_NONE);
    ut_context_t *c = &server_cb->test_run;
    if (!c->running) {
        return c->state;
    }
    enable_log_trace();
    // INFO_OPERATION_SKIPPED counts as success, so a command that had nothing to do does not fail
    // its test.
    const bool ok = res == NO_ERR || res == INFO_OPERATION_SKIPPED;
    ut_suite_t *suite = c->cur_suite;
    if (c->state == QRN_TEST_STATE_RUNTEST) {
        ut_step_t *step = c->cur_step;
        if (ok) {
            if (step) {
                step->ran = TRUE;
                // Only an unset type is filled in, so a reply already recorded for this step keeps
                // its type.
                if (step->received_type == UT_RESULT_UNSET) {
                    step->received_type = UT_RESULT_COMMAND;
                }
            }
            return c->state;
        }
        ut_test_t *test = cur_test(c);
        if (test) {
            test->failed = TRUE;
            suite->failed = TRUE;
            if (step) {
                step->command_error = TRUE;
                step->ran = TRUE;
                step->received_type = UT_RESULT_COMMAND;
            }
        }
        ut_report_suite(c, suite, UT_REPORT_NORMAL, TRUE);
        log_error("\nError exit from test-suite '%s'. (%s)", C(suite->name), status_text(res));
        if (test) {
            log_error("\nError At test '%s'", C(test->name));
        }
        if (step) {
            log_error("\nError at STEP'%s' of command '%s'", C(step->name), C(step->command));
        }
        // The rest of the failed test is passed over: the next line starts the next test.
        c->cur_step = nullptr;
        if (test) {
            // Also hands the failure to the must-pass entries, which has to happen before
            // runnable_from decides which test comes next.
            finish_test(c, test);
            c->cur_run_test = runnable_from(dlq_nextRec(c->cur_run_test));
        }
        if (!c->cur_run_test) {
            close_setup_sessions(server_cb);
        }
        return c->state;
    }
    if (c->state == QRN_TEST_STATE_SETUP && !ok) {
        c->running = FALSE;
        c->state = QRN_TEST_STATE_ERROR;
        c->result = res;
        // A report that is not final shows last_state instead of the context's state, so it must
        // be set before the call for the suite to read ERROR.
        suite->last_state = QRN_TEST_STATE_ERROR;
        ut_report_suite(c, suite, UT_REPORT_NORMAL, FALSE);
        log_error("\nError exit from test-suite '%s'. (%s)", C(suite->name), status_text(res));
        if (c->log_opened) {
            log_close();
            c->log_opened = FALSE;
        }
    }
    return c->state;
}

// NO_ERR and UT_STOPPED both count as a deliberate stop: the state becomes done, and stop_status
// makes the suite report FAIL. Another status gives the error state and a report at once. In
// either case cleanup lines not yet handed out are not run.
void ut_stop_test_suite(server_cb_t *server_cb, status_t res, const char *message) {
    QMX_VOID_IF_MISSING(!server_cb);
    ut_context_t *c = &server_cb->test_run;
    ut_suite_t *suite = c->cur_suite;
    if (!c->running) {
        // A run that already finished by itself only has its result stored; the suite's flags and
        // state are left alone.
        if (c->state == QRN_TEST_STATE_DONE) {
            c->result = res;
            log_debug("\nFinished test-suite '%s': %s\n", C(suite ? suite->name : nullptr),
                      message ? message : status_text(res));
        } else {
            log_error("\nError: no test-suite is active");
        }
        return;
    }
    c->running = FALSE;
    log_debug3("\nStopping test-suite '%s': %s\n", C(suite ? suite->name : nullptr),
               message ? message : status_text(res));
    if (res != NO_ERR && res != UT_STOPPED) {
        c->state = QRN_TEST_STATE_ERROR;
        c->result = res;
        if (suite) {
            suite->last_state = QRN_TEST_STATE_ERROR;
            ut_report_suite(c, suite, UT_REPORT_NORMAL, FALSE);
        }
    } else {
        c->result = UT_STOPPED;
        c->state = QRN_TEST_STATE_DONE;
        if (suite) {
            suite->stop_status = UT_STOPPED;
        }
    }
    if (c->log_opened) {
        log_close();
        c->log_opened = FALSE;
    }
}

// TRUE means no suite follows and the run is over; FALSE means the caller should begin the next
// one. The log stays open between suites, so a run-all writes all its results to one file.
boolean ut_finish_suite(ut_context_t *c) {
    QMX_RET_IF_MISSING(!c || !c->cur_suite, TRUE);
    ut_suite_t *suite = c->cur_suite;
    c->running = FALSE;
    // Set before the report, because only a done suite is given PASS or FAIL and its tag checks a
    // verdict.
    c->state = QRN_TEST_STATE_DONE;
    log_debug("\n Test suite %s results:\n", C(suite->name));
    tstamp_datetime(suite->end_time);
    ut_report_suite(c, suite, log_get_debug_level() >= LOG_DEBUG_DEBUG ? UT_REPORT_FULL : UT_REPORT_NORMAL,
                    TRUE);
    if (c->single_suite || !dlq_nextRec(suite)) {
        if (c->log_opened) {
            log_close();
            c->log_opened = FALSE;
        }
        return TRUE;
    }
    return FALSE;
}

namespace {

void report_response(const ut_context_t *c, const ut_step_t *step, uint32_t kind, bool failed) {
    log_info("\nResponse Type: %s", ut_result_type_name(step->result_type));
    if (kind != UT_REPORT_FULL && !failed) {
        log_info("\n");
        return;
    }
    // Tag verdicts are held back while the suite is still running or when the step never ran, as
    // its flags then say nothing about a reply.
    const bool judged = (c->state == QRN_TEST_STATE_DONE || c->state == QRN_TEST_STATE_ERROR) && step->ran;
    const auto verdict = [&](boolean mismatch, const xmlChar *got) {
        if (!judged) {
            return;
        }
        if (mismatch) {
            log_info(" [FAIL: got %s]", got ? C(got) : "none");
        } else {
            log_info(" [PASS]");
        }
    };
    if (step->result_error_tag) {
        log_info("\nerror-tag: %s", C(step->result_error_tag));
        verdict(step->tag_mismatch, step->received_tag);
    }
    if (step->result_error_apptag) {
        log_info("\nerror-app-tag: %s", C(step->result_error_apptag));
        verdict(step->apptag_mismatch, step->received_apptag);
    }
    for (auto *ei = dlq_firstRec<ut_error_info_t>(&step->errinfoQ); ei; ei = dlq_nextRec(ei)) {
        log_info("\nerror-info: %s", C(ei->name));
        log_info(ei->found ? " [PASS]" : " [FAIL]");
    }
    log_info("\n");
}

// A failed step in a final report gets the full detail whatever kind was asked for. Otherwise
// BRIEF stops after the headline in a final report, NORMAL adds the description, and FULL goes on
// to session, command and expected response.
void report_step(const ut_context_t *c, const ut_suite_t *suite, const ut_test_t *test, const ut_step_t *step,
                 uint32_t kind, boolean final) {
    log_info("\nStep %s in test %s/%s", C(step->name), C(suite->name), C(test->name));
    const bool failed = step_failed(step);
    if (step->ran) {
        log_info(failed ? " [FAIL]" : " [PASS]");
    }
    const char *session = step->session_name ? C(step->session_name)
                          : c->session_name  ? C(c->session_name)
                                             : "default";
    if (failed && final) {
        if (step->description) {
            log_info("\nDescription: %s", C(step->description));
        }
        log_info("\nSession: %s", session);
        log_info("\nCommand: %s", C(step->command));
        report_response(c, step, kind, true);
        return;
    }
    if (final && kind == UT_REPORT_BRIEF) {
        return;
    }
    if (kind != UT_REPORT_BRIEF && step->description) {
        log_info("\nDescription: %s", C(step->description));
    }
    if (kind == UT_REPORT_NORMAL) {
        return;
    }
    log_info("\nSession: %s", session);
    log_info("\nCommand: %s", C(step->command));
    if (kind == UT_REPORT_FULL) {
        report_response(c, step, kind, failed);
    }
}

// Decides whether a test's steps are listed below its headline. For example, a passing test in a
// final NORMAL report is listed only at debug level or above, while a failed one is listed at
// other levels too, except during a run at exactly the info level.
bool list_steps(const ut_context_t *c, const ut_test_t *test, uint32_t kind, boolean final) {
    const bool test_failed = test->failed || test_has_failed_step(test);
    if (c->running && log_get_debug_level() == LOG_DEBUG_INFO) {
        return false;
    }
    if (!final) {
        return !(kind == UT_REPORT_BRIEF && !test_failed);
    }
    return test_failed || (log_get_debug_level() >= LOG_DEBUG_DEBUG && kind != UT_REPORT_BRIEF);
}

}  // namespace

// Reports with final set take the context's state and store it as the suite's last_state; the
// others only read last_state, so a suite can be shown after the context has moved on to another.
void ut_report_suite(ut_context_t *c, ut_suite_t *suite, uint32_t kind, boolean final) {
    QMX_VOID_IF_MISSING(!c || !suite);
    enable_log_trace();
    if (c->state == QRN_TEST_STATE_RUNTEST && final) {
        const ut_test_t *test = cur_test(c);
        const bool step_error = c->cur_step && c->cur_step->command_error;
        // In the middle of the tests a report is worth printing only after a failure. Once
        // suite->failed is set by a command error, each later finished test brings a report, even
        // if it passed.
        if (!suite->failed && !(test && test->failed) && !step_error &&
            !(test && test_has_failed_step(test))) {
            return;
        }
    }
    if (final) {
        suite->last_state = c->state;
    }
    const uint32_t state = final ? c->state : suite->last_state;
    log_info("\n\nSuite name: %s", C(suite->name));
    log_info(" [%s]", report_text(state, suite));
    if (suite->description) {
        log_info("\nSuite Description: %s", C(suite->description));
    }
    if (suite->server) {
        log_info("\nSuite Server: %s", C(suite->server));
    }
    if (suite->user) {
        log_info("\nSuite User: %s", C(suite->user));
    }
    for (auto *test = dlq_firstRec<ut_test_t>(&suite->testQ); test; test = dlq_nextRec(test)) {
        log_info("\nTest name: %s/%s", C(suite->name), C(test->name));
        log_info(" [%s]", !test->ran                                     ? "NOT RUN"
                          : (test->failed || test_has_failed_step(test)) ? "FAIL"
                                                                         : "PASS");
        if (test->stop_time[0]) {
            log_info("\nTest stops at: %s", C(test->stop_time));
        }
        if (kind == UT_REPORT_FULL && !dlq_isEmpty(&test->mustpassQ)) {
            log_info("\nmust-pass:");
            for (auto *mp = dlq_firstRec<ut_mustpass_t>(&test->mustpassQ); mp; mp = dlq_nextRec(mp)) {
                log_info(!mp->checked ? "\n(%s) not checked. "
                         : mp->passed ? "\n(%s) passed. "
                                      : "\n(%s) failed. ",
                         C(mp->name));
            }
        }
        if (!list_steps(c, test, kind, final)) {
            continue;
        }
        for (auto *step = dlq_firstRec<ut_step_t>(&test->stepQ); step; step = dlq_nextRec(step)) {
            report_step(c, suite, test, step, kind, final);
        }
    }
}
