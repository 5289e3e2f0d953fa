/*
 * Turns the command lines run during a recording into the steps of one new test, kept with its
 * state in the server's test_record context. The record-test command goes through do_record_test,
 * which starts, pauses, resumes, cancels or finishes the recording. Other lines reach
 * new_record_step directly or rebuilt from a value set, and the reply handler or the hook then
 * fills in the result of the current step. Two flags keep the pairing: step_taken limits a line to
 * one step, and reply_recorded marks a step whose reply is in. The caller must lower step_taken
 * before a line that is to be recorded.
 */
#include "quarn_record_test.h"

#include <cstring>
#include <string>

#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_flag_access.h"
#include "profile_value.h"
#include "qmx_mem.h"
#include "quarn_parse.h"
#include "quarn_register_rsp.h"
#include "quarn_unit_test.h"
#include "quarn_unit_test_file.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "val_check.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_query.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

constexpr const char *LOOP_NEEDED = "\nError: test suites and recording need the engine's command loop\n";

enum record_op_t : uint32_t { OP_START = 0, OP_RESUME = 1, OP_PAUSE = 2, OP_CANCEL = 3, OP_FINISH = 4 };

using qmx_text::C;
using qmx_text::X;

ut_context_t *rec(server_cb_t *server_cb) {
    return &server_cb->test_record;
}

// record_start queues one suite with one test, so the head of each queue is the one being
// recorded. Both helpers give null when their queue is empty.
ut_suite_t *recording_suite(ut_context_t *c) {
    return dlq_firstRec<ut_suite_t>(&c->suiteQ);
}

ut_test_t *recording_test(ut_context_t *c) {
    ut_suite_t *suite = recording_suite(c);
    return suite ? dlq_firstRec<ut_test_t>(&suite->testQ) : nullptr;
}

// The flag pairs one registration with one removal, so a reset or final clean-up without a
// registered handler does nothing here.
void unregister_callback(ut_context_t *c) {
    if (c->callback_registered) {
        qrn_rsp_unregister_callback(record_test_reply_handler);
        c->callback_registered = FALSE;
    }
}

// The recording context emptied: its suite freed (with its files when asked), state 0.
void reset_recording(ut_context_t *c, boolean remove_files) {
    // The handler goes first, so that no reply can reach a suite that is being freed. Cancel asks
    // for the files to be removed; finish keeps them, since the saved test goes with them.
    unregister_callback(c);
    free_context_cache(c, remove_files);
    c->state = QRN_TEST_STATE_NONE;
    c->step_taken = TRUE;
}

// Whether the operation is allowed for that suite and test in the current state.
boolean record_check_state(ut_context_t *c, const xmlChar *suite_name, const xmlChar *test_name,
                           record_op_t op) {
    if (c->state == QRN_TEST_STATE_NONE) {
        if (op == OP_START) {
            return TRUE;
        }
        log_info("\nRecording is already active");
        return FALSE;
    }
    const ut_suite_t *suite = recording_suite(c);
    const ut_test_t *test = recording_test(c);
    // A missing name matches whatever is being recorded, so only a name that is given can cause a
    // mismatch.
    const bool match = suite && test && (!suite_name || xml_strcmp(suite->name, suite_name) == 0) &&
                       (!test_name || xml_strcmp(test->name, test_name) == 0);
    const bool paused = c->state == QRN_TEST_STATE_PAUSED;
    // While paused, resume, cancel and finish fit; while recording, pause, cancel and finish do. A
    // second start fits neither.
    const bool allowed = paused ? (op == OP_RESUME || op == OP_CANCEL || op == OP_FINISH)
                                : (op == OP_PAUSE || op == OP_CANCEL || op == OP_FINISH);
    if (match && allowed) {
        return TRUE;
    }
    if (paused) {
        log_info("\nRecording paused: suite=%s test=%s\n", C(suite ? suite->name : nullptr),
                 C(test ? test->name : nullptr));
    } else {
        log_info("\nRecording is active: suite=%s test=%s", C(suite ? suite->name : nullptr),
                 C(test ? test->name : nullptr));
    }
    // An operation that does not fit the state prints the message above but still gives TRUE when
    // the names match, for example a pause while paused. This is why the pause and resume branches
    // also test c->state themselves.
    return match ? TRUE : FALSE;
}

status_t record_cancel(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name) {
    ut_context_t *c = rec(server_cb);
    if (c->state == QRN_TEST_STATE_NONE || !record_check_state(c, suite_name, test_name, OP_CANCEL)) {
        return ERR_NOT_FOUND;
    }
    // The names are copied before the reset, so the message stays valid even if a caller passes
    // pointers into the suite that is about to be freed.
    const std::string suite(C(suite_name));
    const std::string test(C(test_name));
    reset_recording(c, TRUE);
    log_info("\nRecording canceled: suite=%s test=%s\n", suite.c_str(), test.c_str());
    return NO_ERR;
}

// Builds the suite, its run entry and its test before it queues anything, so a refused name or a
// failed allocation leaves the context as it was. The state becomes RECORDING only once all three
// are queued.
status_t record_start(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name) {
    ut_context_t *c = rec(server_cb);
    if (c->state == QRN_TEST_STATE_RECORDING || c->state == QRN_TEST_STATE_PAUSED) {
        return ERR_RESOURCE_DENIED;
    }
    if (c->state != QRN_TEST_STATE_NONE) {
        reset_recording(c, FALSE);
        return ERR_OPERATION_FAILED;
    }
    if (get_quarn_vars()->library_mode) {
        log_error("%s", LOOP_NEEDED);
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    if (!suite_name || !test_name) {
        log_error("\nError: suite-name and test-name are needed to record a test\n");
        return ERR_MISSING_PARAMETER;
    }
    // Both names must pass as file names, because the record and request files of a step are named
    // from the suite, the test and the step.
    if (!ut_name_ok(suite_name) || !ut_name_ok(test_name)) {
        log_error("\nError: suite-name '%s' or test-name '%s' is not a file name\n", C(suite_name),
                  C(test_name));
        return ERR_INVALID_VALUE;
    }
    if (ut_suite_test_exists(server_cb, suite_name, test_name)) {
        log_info("Use a different suite or test name.\n");
        return ERR_RESOURCE_DENIED;
    }
    ut_suite_t *suite = new_suite(suite_name);
    ut_run_test_t *run_test = suite ? new_run_test(test_name) : nullptr;
    // Each allocation is tried only if the one before it worked, so a non-null test proves that
    // all three exist and one check covers the chain.
    ut_test_t *test = run_test ? new_test(test_name) : nullptr;
    if (!test) {
        free_run_test(run_test);
        free_suite(suite, FALSE);
        return ERR_INT_MALLOC_FAILED;
    }
    suite->message_indent = 1;
    dlq_enque(&run_test->qhdr, &suite->run_testQ);
    dlq_enque(&test->qhdr, &suite->testQ);
    dlq_enque(&suite->qhdr, &c->suiteQ);
    c->cur_suite = suite;
    log_info("\nStart recording:  suite=%s test=%s\n", C(suite_name), C(test_name));
    c->state = QRN_TEST_STATE_RECORDING;
    // The start line itself is no step.
    c->step_taken = TRUE;
    // One registration serves the whole recording, pauses included; the handler itself ignores
    // replies unless the state is RECORDING.
    if (!c->callback_registered) {
        const status_t res = qrn_rsp_register_callback(0, nullptr, record_test_reply_handler, nullptr);
        if (res != NO_ERR) {
            return res;
        }
        c->callback_registered = TRUE;
    }
    return NO_ERR;
}

status_t record_finish(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name) {
    ut_context_t *c = rec(server_cb);
    const ut_test_t *test = recording_test(c);
    // A test without steps is dropped through cancel, which also removes its files, and the caller
    // still sees NO_ERR.
    if (!test || dlq_isEmpty(&test->stepQ)) {
        log_info("\nAn empty test will be not be saved.");
        (void)record_cancel(server_cb, suite_name, test_name);
        return NO_ERR;
    }
    status_t res = ut_merge_recorded_test(server_cb, &c->suiteQ, suite_name, test_name);
    if (res != NO_ERR) {
        // If the merge failed and the suite is still in the recording queue, it is unlinked before
        // it is freed; otherwise the reset below would meet the freed record in the queue.
        if (ut_suite_t *suite = ut_find_suite(&c->suiteQ, suite_name)) {
            dlq_remove(&suite->qhdr);
            free_suite(suite, FALSE);
        }
    } else {
        const char *file = get_test_suite_file();
        // The save runs only after a merge that worked, so a failed merge leaves the test-suite
        // file untouched.
        if ((res = quarn_ut_save(server_cb, X(file))) != NO_ERR) {
            log_error("\nSave recorded test to '%s' failed (%s)\n", file, status_text(res));
        } else {
            log_info("\nFinish recording: suite %s test %s\n", C(suite_name), C(test_name));
            log_info("\nSaved recorded test to '%s'\n", file);
        }
    }
    // The recording ends on success and on failure alike: after a failed merge or save there is
    // nothing left to resume, but the step files stay on disk.
    reset_recording(c, FALSE);
    return res;
}

// Carries out one parsed record-test line. With a recording in progress the names are the caller's
// copies, not those on the line; without one they are read from the line, and only a start is
// accepted.
status_t run_record_test(server_cb_t *server_cb, val_value_t *valset, status_t parse_res,
                         const std::string &suite, const std::string &test, bool recording) {
    ut_context_t *c = rec(server_cb);
    if (parse_res != NO_ERR || !valset) {
        if (recording) {
            return ERR_NOT_FOUND;
        }
        log_error("\nError: Test recording not in progress\n");
        return parse_res;
    }
    const xmlChar *suite_name = recording ? X(suite.c_str()) : profile_param_str(valset, "suite-name");
    const xmlChar *test_name = recording ? X(test.c_str()) : profile_param_str(valset, "test-name");
    // Either name alone implies start, so "suite-name=a test-name=b" begins a recording, and the
    // same line during a recording is refused with ERR_RESOURCE_DENIED.
    const bool start = profile_param(valset, "start") || profile_param(valset, "suite-name") ||
                       profile_param(valset, "test-name");
    if (recording) {
        if (start) {
            log_error("\nError: One recording is already active: suite=%s test=%s\n", suite.c_str(),
                      test.c_str());
            return ERR_RESOURCE_DENIED;
        }
        if (profile_param(valset, "cancel")) {
            return record_cancel(server_cb, suite_name, test_name);
        }
        // The order is cancel, pause, resume, finish, and the first one that applies decides. A
        // pause while already paused fails the state test here and, with no other parameter given,
        // ends in ERR_NOT_FOUND with the recording unchanged.
        if (profile_param(valset, "pause") && record_check_state(c, suite_name, test_name, OP_PAUSE) &&
            c->state == QRN_TEST_STATE_RECORDING) {
            log_info("\nPause recording: suite=%s test=%s\n", suite.c_str(), test.c_str());
            c->state = QRN_TEST_STATE_PAUSED;
            return NO_ERR;
        }
        if (profile_param(valset, "resume") && record_check_state(c, suite_name, test_name, OP_RESUME) &&
            c->state == QRN_TEST_STATE_PAUSED) {
            log_info("\nResume recording: suite=%s test=%s\n", suite.c_str(), test.c_str());
            c->state = QRN_TEST_STATE_RECORDING;
            return NO_ERR;
        }
        if (profile_param(valset, "finish") && record_check_state(c, suite_name, test_name, OP_FINISH)) {
            return record_finish(server_cb, suite_name, test_name);
        }
        return ERR_NOT_FOUND;
    }
    if (start) {
        return record_start(server_cb, suite_name, test_name);
    }
    log_error("\nError: Test recording not in progress\n");
    return ERR_NOT_FOUND;
}

// The whole name of the command is compared, not the typed line, so parameters play no part and an
// entry such as "run" does not catch longer names that begin with it.
bool never_recorded(const xmlChar *name) {
    static constexpr const char *names[] = {"test-suite", "while", "recall",     "else", "if",
                                            "end",        "run",   "run-script", "quit"};
    for (const char *n : names) {
        if (std::strcmp(C(name), n) == 0) {
            return true;
        }
    }
    return false;
}

// Writes the reply (and the request) of a data step to its files.
void record_data_files(ut_context_t *c, ut_step_t *step, val_value_t *request, val_value_t *reply) {
    ut_suite_t *suite = recording_suite(c);
    ut_test_t *test = recording_test(c);
    status_t res = NO_ERR;
    // The two booleans choose the file: TRUE, FALSE names the record file for the reply, and
    // FALSE, TRUE further down names the request file.
    xmlChar *record = ut_step_file_name(suite->name, test->name, step->name, TRUE, FALSE, &res);
    if (!record) {
        log_error("\nError: get recorded filename failed (%s)", status_text(res));
        return;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        val_dump_value(reply, 0, LOG_DEBUG_DEBUG2);
    }
    // Failures here are only logged: the step stays in the test with the result type it was given.
    // The request is written only if the reply file was written.
    res = ut_write_xml_file(record, reply, suite->message_indent);
    if (res != NO_ERR) {
        log_error("\nError: write recorded file '%s' failed (%s)", C(record), status_text(res));
    } else if (request) {
        if (xmlChar *req = ut_step_file_name(suite->name, test->name, step->name, FALSE, TRUE, &res)) {
            if ((res = ut_write_xml_file(req, request, suite->message_indent)) != NO_ERR) {
                log_error("\nError: write request file '%s' failed (%s)", C(req), status_text(res));
            }
            qmx_mem_free(req);
        }
    }
    qmx_mem_free(record);
}

// Attaches a reply to the current step. Once a step is taken and its reply recorded, further
// replies leave it unchanged; a new step for a command, which clears reply_recorded, opens the way
// again.
status_t record_reply_data(server_cb_t *server_cb, uint32_t rpy_type, val_value_t *request,
                           val_value_t *reply) {
    ut_context_t *c = rec(server_cb);
    ut_step_t *step = c->cur_step;
    if (!step || (c->step_taken && c->reply_recorded)) {
        return NO_ERR;
    }
    step->result_type = rpy_type;
    status_t res = NO_ERR;
    switch (rpy_type) {
        case UT_RESULT_OK:
            break;
        case UT_RESULT_DATA:
            // When step_taken has been lowered for a new line but no new step exists yet, a late
            // reply still gets this far with the old step. This test keeps it from writing the
            // data files again.
            if (!c->reply_recorded && reply) {
                record_data_files(c, step, request, reply);
            }
            break;
        case UT_RESULT_ERROR: {
            val_value_t *err = reply ? val_find_child_name(reply, X("rpc-error")) : nullptr;
            const val_value_t *tag = err ? val_find_child_name(err, X("error-tag")) : nullptr;
            if (!err) {
                log_error("\nError: no <rpc-error> element found\n");
            } else if (tag) {
                // The step may hold a tag from an earlier reply, so that string is released before
                // the pointer is replaced.
                qmx_mem_free(step->result_error_tag);
                step->result_error_tag = val_make_sprintf_string_ex(tag, TRUE);
            }
            break;
        }
        case UT_RESULT_COMMAND:
        case UT_RESULT_NONE:
            // The early return leaves reply_recorded alone, so if it is still FALSE a later OK,
            // data or error reply can replace this result type.
            c->step_taken = TRUE;
            return NO_ERR;
        default:
            // An unknown type is reported to the caller, yet the step still counts as answered
            // because both flags are set below.
            res = ERR_INVALID_VALUE;
            break;
    }
    c->reply_recorded = TRUE;
    c->step_taken = TRUE;
    return res;
}

// The line of a filled value set: " name" for an empty leaf, " name=value" for a simple one,
// " name=child" for a source or target whose first child is an empty leaf. 258 for anything
// that a line cannot carry.
status_t append_parm(std::string &line, const val_value_t *parm) {
    // The text is added piece by piece, so after an error the line already holds the name and the
    // caller must drop it. A leaf timeout with the value 30 adds " timeout=30".
    line += ' ';
    line += C(parm->name);
    if (parm->btyp == QMX_BT_EMPTY) {
        return NO_ERR;
    }
    if (typ_is_simple(parm->btyp)) {
        // A password leaf is shown masked, as every recorded line is.
        xmlChar *text = parm->obj && obj_is_password(parm->obj) ? xml_strdup(X("****"))
                                                                : val_make_sprintf_string_ex(parm, FALSE);
        if (!text) {
            return ERR_INT_MALLOC_FAILED;
        }
        line += '=';
        if (val_need_quotes(text)) {
            line += '"';
            line += C(text);
            line += '"';
        } else {
            line += C(text);
        }
        qmx_mem_free(text);
        return NO_ERR;
    }
    if (typ_has_children(parm->btyp)) {
        const bool choice =
            xml_strcmp(parm->name, X("source")) == 0 || xml_strcmp(parm->name, X("target")) == 0;
        const val_value_t *first = val_get_first_child(parm);
        // A target whose first child is an empty leaf named candidate adds " target=candidate".
        // Other parameters with children put just their name on the line.
        if (choice && first && first->btyp == QMX_BT_EMPTY) {
            line += '=';
            line += C(first->name);
        }
        return NO_ERR;
    }
    log_error("\nError: cannot record complex value '%s'\n", C(parm->name));
    return ERR_INVALID_VALUE;
}

}  // namespace

status_t do_record_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    ut_context_t *c = rec(server_cb);
    const bool recording = c->state != QRN_TEST_STATE_NONE;
    std::string suite;
    std::string test;
    if (recording) {
        // The names are copied because cancel and finish free the suite that holds them, while the
        // messages printed afterwards still need them.
        const ut_suite_t *s = recording_suite(c);
        const ut_test_t *t = recording_test(c);
        if (!s || !t) {
            return ERR_DEFINITION_NOT_FOUND;
        }
        suite = C(s->name);
        test = C(t->name);
    }
    // Set before parsing, so that the record-test line does not become a step even when its
    // parameters are refused.
    c->step_taken = TRUE;
    status_t res = NO_ERR;
    // The first len characters of the line are skipped; only the text after them is parsed as
    // parameters.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    res = run_record_test(server_cb, valset, res, suite, test, recording);
    val_free_value(valset);
    return res;
}

status_t new_record_step(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !line, ERR_INT_NULL_PTR);
    ut_context_t *c = rec(server_cb);
    // A paused recording and a line that already has its step both return NO_ERR, so the same line
    // can be offered by more than one path without being stored twice.
    if (c->state != QRN_TEST_STATE_RECORDING || c->step_taken) {
        return NO_ERR;
    }
    // A line without an rpc skips the name checks and leaves reply_recorded as the step before
    // left it.
    if (rpc) {
        const xmlChar *name = obj_get_name(rpc);
        if (xml_strcmp(name, X("record-test")) == 0) {
            c->step_taken = TRUE;
            return NO_ERR;
        }
        if (never_recorded(name)) {
            log_debug2("\nNo recording for this CLI command: '%s'\n", C(line));
            c->step_taken = TRUE;
            return NO_ERR;
        }
        c->reply_recorded = FALSE;
    }
    ut_suite_t *suite = recording_suite(c);
    if (!suite) {
        return ERR_OPERATION_FAILED;
    }
    ut_test_t *test = recording_test(c);
    if (!test) {
        return ERR_DEFINITION_NOT_FOUND;
    }
    // Steps are named by their number: with step_count at 2 the new step is "3", and that name
    // also goes into its file names.
    const std::string name = std::to_string(++test->step_count);
    ut_step_t *step = new_step(X(name.c_str()));
    if (step) {
        step->session_name = xml_strdup(get_session_name(session_cb));
        step->command = xml_strdup(line);
    }
    if (!step || !step->session_name || !step->command) {
        // The count is taken back, so the next step reuses the number and the names stay without
        // gaps.
        free_step(step, FALSE);
        --test->step_count;
        return ERR_INT_MALLOC_FAILED;
    }
    // Once queued the step belongs to the test; cur_step is a second pointer to it that tells the
    // reply code where to put the result.
    dlq_enque(&step->qhdr, &test->stepQ);
    c->cur_step = step;
    c->step_taken = TRUE;
    return NO_ERR;
}

status_t record_new_step_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *obj,
                                val_value_t *valset) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !obj, ERR_INT_NULL_PTR);
    ut_context_t *c = rec(server_cb);
    if (c->state != QRN_TEST_STATE_RECORDING) {
        return NO_ERR;
    }
    const xmlChar *name = obj_get_name(obj);
    if (xml_strcmp(name, X("record-test")) == 0) {
        c->step_taken = TRUE;
        return NO_ERR;
    }
    // A value set with one of these names adds no step and leaves step_taken alone, so the line
    // can still be recorded under another command name.
    static constexpr const char *nested[] = {
        "source",      "select",   "varref",      "urltarget",   "locals",    "globals",      "oids",
        "files",       "scripts",  "commands",    "objects",     "var",       "vars",         "modules",
        "version",     "system",   "cli",         "local",       "global",    "module",       "finish",
        "resume",      "cancel",   "pause",       "start",       "expr",      "alias",        "aliases",
        "clear",       "save",     "load",        "connected",   "running",   "session-vars", "cache",
        "create-case", "add-case", "remove-case", "delete-case", "show-case", "list-case",    "target"};
    for (const char *n : nested) {
        if (std::strcmp(C(name), n) == 0) {
            return NO_ERR;
        }
    }
    if (!valset) {
        return ERR_OPERATION_FAILED;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        val_dump_value(valset, 0, LOG_DEBUG_DEBUG2);
    }
    std::string line(C(name));
    for (val_value_t *parm = val_get_first_child(valset); parm; parm = val_get_next_child(parm)) {
        // Defaults are left out, so the line holds only what was set explicitly: get-config with
        // source running and a defaulted timeout becomes "get-config source=running".
        if (val_set_by_default(parm)) {
            continue;
        }
        // A parameter that cannot be written ends the rebuild before new_record_step is called, so
        // no step with half a line is stored.
        if (const status_t res = append_parm(line, parm); res != NO_ERR) {
            return res;
        }
    }
    return new_record_step(server_cb, session_cb, obj, X(line.c_str()));
}

// A failure to record is not passed on: the handler returns NO_ERR in every case, so its caller
// cannot tell whether the reply was stored.
status_t record_test_reply_handler(server_cb_t *server_cb, session_cb_t *, const xmlChar *, const xmlChar *,
                                   uint32_t rpy_type, const xmlChar *, val_value_t *request,
                                   val_value_t *reply, void *) {
    log_debug("\n\nrecord_test_reply_handler is called.");
    if (server_cb && rec(server_cb)->state == QRN_TEST_STATE_RECORDING) {
        (void)record_reply_data(server_cb, rpy_type, request, reply);
    }
    log_debug("\nrecord_test_reply_handler: return OK\n");
    return NO_ERR;
}

// Takes the same path as the handler but needs no registration, and it does return the result of
// the recording.
status_t record_reply_data_hook(server_cb_t *server_cb, session_cb_t *, uint32_t rpy_type,
                                val_value_t *request, val_value_t *reply) {
    if (!server_cb || rec(server_cb)->state != QRN_TEST_STATE_RECORDING) {
        return NO_ERR;
    }
    return record_reply_data(server_cb, rpy_type, request, reply);
}

// Gives FALSE while paused as well, unlike the test in do_record_test, which counts a paused
// recording as one in progress.
boolean record_is_active(server_cb_t *server_cb) {
    return server_cb && server_cb->test_record.state == QRN_TEST_STATE_RECORDING ? TRUE : FALSE;
}

// Lowering the flag lets the next line become a step; raising it keeps the current line out. It
// may be set in any state but is consulted only while recording.
void set_record_step_taken(server_cb_t *server_cb, boolean flag) {
    if (server_cb) {
        server_cb->test_record.step_taken = flag;
    }
}

void record_init_context(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The assignment overwrites the queue header, so the queue must be created after it. It frees
    // nothing, so the context must not hold suites at this point.
    server_cb->test_record = ut_context_t{};
    dlq_createSQue(&server_cb->test_record.suiteQ);
}

void record_free_context(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The handler is removed before the suites are freed, as in a reset. The FALSE below keeps the
    // step files on disk.
    unregister_callback(rec(server_cb));
    free_context_cache(rec(server_cb), FALSE);
}
