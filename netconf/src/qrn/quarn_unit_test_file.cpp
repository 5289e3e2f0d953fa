/*
 * Converts test suites between the value trees of the suite file and the linked structures of the
 * run context. Loading reads the file into a tree, builds its suites in a separate queue and joins
 * them to the context only when each one is accepted, so a bad file leaves the loaded suites as
 * they were. Saving walks the structures the other way and writes the whole set. The delete
 * functions unlink a suite or test, free it and then save, which keeps the file in step with
 * memory.
 */
#include "quarn_unit_test_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "obj.h"
#include "obj_search.h"
#include "profile_file.h"
#include "profile_value.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_find.h"
#include "quarn_files.h"
#include "quarn_unit_test.h"
#include "quarn_vars.h"
#include "val.h"
#include "val_child.h"
#include "val_dump.h"
#include "val_print.h"
#include "xml_util.h"

namespace {

constexpr const char *TEST_MOD = "vodevozez-ared";
constexpr const char *WHAT = "test suite";

using qmx_text::C;
using qmx_text::X;

// The loader's status: the first failure wins; memory first.
struct Loader {
    // The suites already in the context; the loader looks here for name clashes and does not
    // change it.
    dlq_hdr_t *loadedQ;
    // Suites from the current file wait here. They belong to the loader until the load succeeds,
    // and a failure frees the whole queue.
    dlq_hdr_t newQ;
    status_t res = NO_ERR;

    // Always returns false, so a reader can record a status and give up in one return statement.
    // Callers further up may call it again without hiding the first cause.
    bool fail(status_t status) {
        if (res == NO_ERR) {
            res = status;
        }
        return false;
    }
};

// A missing result-type and an unknown one are told apart: null gives UT_RESULT_NONE, an unlisted
// word gives UT_RESULT_UNSET.
uint32_t result_type_of(const xmlChar *text) {
    if (!text) {
        return UT_RESULT_NONE;
    }
    static constexpr struct {
        const char *name;
        uint32_t type;
    } types[] = {
        {"ok", UT_RESULT_OK}, {"error", UT_RESULT_ERROR}, {"data", UT_RESULT_DATA}, {"none", UT_RESULT_NONE}};
    for (const auto &t : types) {
        if (std::strcmp(C(text), t.name) == 0) {
            return t.type;
        }
    }
    return UT_RESULT_UNSET;
}

uint32_t data_type_of(const xmlChar *text) {
    if (!text) {
        return UT_DATA_ANY;
    }
    static constexpr const char *names[] = {"any-data", "data-empty", "data-non-empty", "data-match"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (std::strcmp(C(text), names[i]) == 0) {
            // The table starts at value 1, so "data-match" at index 3 becomes 4. The export's name
            // table has "none" at 0 in front of the same names, and the two must stay in step.
            return i + 1;
        }
    }
    return UT_DATA_UNSET;
}

bool is_named(const val_value_t *val, const char *name) {
    return val->name && std::strcmp(C(val->name), name) == 0;
}

// Each child of parent named name, as a text appended by add; false on the first failure.
template <typename Add>
bool each_text(Loader &l, const val_value_t *parent, const char *name, Add add) {
    // Children with other names are skipped, so having no match at all is a success.
    for (val_value_t *c = val_get_first_child(parent); c; c = val_get_next_child(c)) {
        if (!is_named(c, name)) {
            continue;
        }
        // Makes a string from the value that this loop owns, whatever type the child has.
        xmlChar *own = val_make_sprintf_string_ex(c, TRUE);
        if (!own) {
            return l.fail(ERR_INT_MALLOC_FAILED);
        }
        const bool ok = add(own);
        // The string is gone after this line, so an add callback has to copy what it wants to
        // keep.
        qmx_mem_free(own);
        if (!ok) {
            return l.fail(ERR_INT_MALLOC_FAILED);
        }
    }
    return true;
}

// Reads one leaf into field and records a failure in the loader, so that calls can be chained with
// &&.
bool read_text(Loader &l, const val_value_t *entry, const char *name, xmlChar **field) {
    const status_t res = profile_read_text(entry, name, field);
    return res == NO_ERR || l.fail(res);
}

// A block that is absent is fine and leaves the queue empty; otherwise its "string" children are
// added in file order.
bool read_lines(Loader &l, const val_value_t *entry, const char *name, dlq_hdr_t *lineQ) {
    const val_value_t *block = val_find_child(entry, nullptr, X(name));
    return !block || each_text(l, block, "string", [&](const xmlChar *text) {
        rawline_t *line = new_rawline(text);
        if (line) {
            dlq_enque(&line->qhdr, lineQ);
        }
        return line != nullptr;
    });
}

bool read_step(Loader &l, ut_test_t *test, const val_value_t *entry) {
    const val_value_t *name = profile_leaf(entry, "name");
    if (!name || !name->v.str) {
        return l.fail(ERR_MISSING_INDEX_COMPONENT);
    }
    // Step names must be unique within their test. The search runs before the new step is linked,
    // so the step cannot clash with itself.
    for (auto *s = dlq_firstRec<ut_step_t>(&test->stepQ); s; s = dlq_nextRec(s)) {
        if (xml_strcmp(s->name, name->v.str) == 0) {
            log_error("\nError: step name '%s' already used", C(name->v.str));
            return l.fail(ERR_DUPLICATE_ENTRY);
        }
    }
    ut_step_t *step = new_step(name->v.str);
    if (!step) {
        return l.fail(ERR_INT_MALLOC_FAILED);
    }
    // Linked before its fields are read: from here the test owns the step, and an error below
    // needs no cleanup because freeing the suite frees the step too.
    dlq_enque(&step->qhdr, &test->stepQ);
    xmlChar *type = nullptr;
    xmlChar *data_type = nullptr;
    // The chain stops at the first failure, but its result is kept instead of returned, so that
    // the two temporary type strings are freed on both outcomes.
    const bool ok = read_text(l, entry, "description", &step->description) &&
                    read_text(l, entry, "session-name", &step->session_name) &&
                    read_text(l, entry, "command", &step->command) &&
                    read_text(l, entry, "result-type", &type) &&
                    read_text(l, entry, "result-error-tag", &step->result_error_tag) &&
                    read_text(l, entry, "result-error-apptag", &step->result_error_apptag) &&
                    read_text(l, entry, "result-data-type", &data_type) &&
                    each_text(l, entry, "result-error-info", [&](const xmlChar *text) {
                        ut_error_info_t *info = new_result_error_info(text);
                        if (info) {
                            dlq_enque(&info->qhdr, &step->errinfoQ);
                        }
                        return info != nullptr;
                    });
    step->result_type = result_type_of(type);
    // The data type has meaning only when data is expected. For a data result without one,
    // data_type_of(null) gives UT_DATA_ANY.
    step->result_data_type = step->result_type == UT_RESULT_DATA ? data_type_of(data_type) : UT_DATA_UNSET;
    qmx_mem_free(type);
    qmx_mem_free(data_type);
    // A step without a command has nothing to run. This is checked only after a clean read, so a
    // read failure is not also logged as a missing command.
    if (ok && !step->command) {
        log_error("\nError: step '%s' has no command", C(step->name));
        return l.fail(ERR_MISSING_PARAMETER);
    }
    return ok;
}

// Reads one test and its steps into suite. On false the half-read test stays linked there and is
// freed along with the suite.
bool read_test(Loader &l, ut_suite_t *suite, const val_value_t *entry) {
    const val_value_t *name = profile_leaf(entry, "name");
    if (!name || !name->v.str) {
        return l.fail(ERR_MISSING_INDEX_COMPONENT);
    }
    if (ut_find_test(suite, name->v.str)) {
        log_error("\nError: test name '%s' already used", C(name->v.str));
        return l.fail(ERR_DUPLICATE_ENTRY);
    }
    ut_test_t *test = new_test(name->v.str);
    if (!test) {
        return l.fail(ERR_INT_MALLOC_FAILED);
    }
    dlq_enque(&test->qhdr, &suite->testQ);
    if (!read_text(l, entry, "description", &test->description) ||
        !each_text(l, entry, "must-pass", [&](const xmlChar *text) {
            ut_mustpass_t *mp = new_mustpass_name(text);
            if (mp) {
                dlq_enque(&mp->qhdr, &test->mustpassQ);
            }
            return mp != nullptr;
        })) {
        return false;
    }
    // Steps are read in the order they have in the file, and the first bad one ends the test.
    for (val_value_t *c = val_get_first_child(entry); c; c = val_get_next_child(c)) {
        if (is_named(c, "step") && !read_step(l, test, c)) {
            return false;
        }
    }
    return true;
}

// Reads one suite into newQ. A false return leaves it in that queue, where quarn_ut_load clears it
// away.
bool read_suite(Loader &l, const val_value_t *entry) {
    const val_value_t *name = profile_leaf(entry, "name");
    if (!name || !name->v.str) {
        return l.fail(ERR_MISSING_INDEX_COMPONENT);
    }
    // Both queues are searched, so a name may clash neither with a suite loaded earlier nor with
    // one earlier in the same file. Loading the same file twice therefore fails with a duplicate
    // error.
    if (ut_find_suite(l.loadedQ, name->v.str) || ut_find_suite(&l.newQ, name->v.str)) {
        log_error("\nError: test suite name '%s' already used", C(name->v.str));
        return l.fail(ERR_DUPLICATE_ENTRY);
    }
    // The suite name goes into step file names, so an unfit one is refused before anything is
    // allocated.
    if (!ut_name_ok(name->v.str)) {
        log_error("\nError: test suite name '%s' is not a file name", C(name->v.str));
        return l.fail(ERR_INVALID_VALUE);
    }
    ut_suite_t *suite = new_suite(name->v.str);
    if (!suite) {
        return l.fail(ERR_INT_MALLOC_FAILED);
    }
    dlq_enque(&suite->qhdr, &l.newQ);
    xmlChar *indent = nullptr;
    if (!read_text(l, entry, "description", &suite->description) ||
        !read_text(l, entry, "message-indent", &indent) || !read_lines(l, entry, "setup", &suite->setupQ) ||
        !read_lines(l, entry, "cleanup", &suite->cleanupQ) ||
        !each_text(l, entry, "run-test", [&](const xmlChar *text) {
            ut_run_test_t *rt = new_run_test(text);
            if (rt) {
                dlq_enque(&rt->qhdr, &suite->run_testQ);
            }
            return rt != nullptr;
        })) {
        // The indent text may already have been read when a later part of the chain fails, so it
        // is freed on this path as well.
        qmx_mem_free(indent);
        return false;
    }
    // Without a message-indent leaf the value set up by new_suite stays.
    if (indent) {
        suite->message_indent = static_cast<int8_t>(std::atoi(C(indent)));
        qmx_mem_free(indent);
    }
    // A suite has to list at least one test to run; this is checked before the tests themselves
    // are read.
    if (dlq_isEmpty(&suite->run_testQ)) {
        log_error("\nError: test suite '%s' has no run-test", C(suite->name));
        return l.fail(ERR_MIN_ELEMENTS_NOT_REACHED);
    }
    for (val_value_t *c = val_get_first_child(entry); c; c = val_get_next_child(c)) {
        if (is_named(c, "test") && !read_test(l, suite, c)) {
            return false;
        }
    }
    // Test and step names become parts of step file names.
    for (auto *t = dlq_firstRec<ut_test_t>(&suite->testQ); t; t = dlq_nextRec(t)) {
        // A bad test name skips the step loop, and the first bad step name ends it. Either one
        // refuses the suite, and with it the load.
        bool names_ok = ut_name_ok(t->name) != FALSE;
        for (auto *s = dlq_firstRec<ut_step_t>(&t->stepQ); names_ok && s; s = dlq_nextRec(s)) {
            names_ok = ut_name_ok(s->name) != FALSE;
        }
        if (!names_ok) {
            log_error("\nError: test '%s' of suite '%s' has a name that is not a file name", C(t->name),
                      C(suite->name));
            return l.fail(ERR_INVALID_VALUE);
        }
    }
    return true;
}

// Drops suites that never reached the context. The flag is FALSE here, while the delete functions
// pass TRUE to clear out a suite for good.
void free_suiteQ(dlq_hdr_t *suiteQ) {
    while (auto *suite = dlq_dequeRec<ut_suite_t>(suiteQ)) {
        free_suite(suite, FALSE);
    }
}

// True only when the module is loaded and its test-suites object is found, in which case *obj is
// set to it. Load and save both need that object as the template of their tree.
bool test_mod_ready(obj_template_t **obj) {
    if (!qmx_find_module(X(TEST_MOD), nullptr)) {
        return false;
    }
    *obj = ut_get_test_suites_obj();
    return *obj != nullptr;
}

// ---- saving

status_t add_lines(val_value_t *entry, const char *name, dlq_hdr_t *lineQ) {
    // No lines means no block in the file, which read_lines accepts as an empty queue.
    if (dlq_isEmpty(lineQ)) {
        return NO_ERR;
    }
    obj_template_t *obj = obj_find_child(entry->obj, X(TEST_MOD), X(name));
    val_value_t *block = obj ? val_new_value() : nullptr;
    // block is null in both failure cases, so obj has to be tested first to tell a missing
    // definition from a lack of memory.
    if (!obj) {
        log_error("\nError: missing '%s' element", name);
        return ERR_MISSING_PARAMETER;
    }
    if (!block) {
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(block, obj);
    status_t res = NO_ERR;
    for (auto *line = dlq_firstRec<rawline_t>(lineQ); line && res == NO_ERR; line = dlq_nextRec(line)) {
        res = profile_add_leaf(block, WHAT, "string", line->line);
    }
    // On success the block is handed to profile_add_entry and not touched again here, whatever
    // that returns. On failure the comma expression frees it and yields the status. The other add
    // functions end the same way.
    return res == NO_ERR ? profile_add_entry(entry, block) : (val_free_value(block), res);
}

// Finds the list's definition below the parent's object and starts a named entry from it. The
// entry is not yet attached: the caller fills it and then adds or frees it.
val_value_t *new_entry(val_value_t *parent, const char *list, const xmlChar *name, status_t *res) {
    obj_template_t *obj = obj_find_child(parent->obj, X(TEST_MOD), X(list));
    if (!obj) {
        log_error("\nError: missing '%s' element", list);
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    return profile_new_entry(obj, WHAT, name, res);
}

// Builds the entry for one step and attaches it to the test entry only when each leaf was added,
// so no partial step ends up in the tree.
status_t add_step(val_value_t *test_entry, const ut_step_t *step) {
    status_t res = NO_ERR;
    val_value_t *entry = new_entry(test_entry, "step", step->name, &res);
    if (!entry) {
        return res;
    }
    // The range check relies on the order of the UT_RESULT values; a type outside it, such as an
    // unset one, is passed on as a null text.
    const bool typed = step->result_type >= UT_RESULT_NONE && step->result_type <= UT_RESULT_ERROR;
    const xmlChar *type = typed ? X(ut_result_type_name(step->result_type)) : nullptr;
    // The error tag, app-tag and error info are written for steps that expect an error; for other
    // results they are left out even if the step holds them.
    const bool error = step->result_type == UT_RESULT_ERROR;
    for (const auto &[name, text] :
         {std::pair<const char *, const xmlChar *>{"description", step->description},
          {"session-name", step->session_name},
          {"command", step->command},
          {"result-type", type},
          {"result-error-tag", error ? step->result_error_tag : nullptr},
          {"result-error-apptag", error ? step->result_error_apptag : nullptr}}) {
        // Once a leaf fails, the rest of the list is passed over and the first failure is the one
        // returned.
        if (res == NO_ERR) {
            res = profile_add_leaf(entry, WHAT, name, text);
        }
    }
    for (auto *info = dlq_firstRec<ut_error_info_t>(&step->errinfoQ); error && info && res == NO_ERR;
         info = dlq_nextRec(info)) {
        res = profile_add_leaf(entry, WHAT, "result-error-info", info->name);
    }
    return res == NO_ERR ? profile_add_entry(test_entry, entry) : (val_free_value(entry), res);
}

// Writes the description, then the steps, then the must-pass names; the first failure ends both
// loops and the entry is freed instead of attached.
status_t add_test(val_value_t *suite_entry, const ut_test_t *test) {
    status_t res = NO_ERR;
    val_value_t *entry = new_entry(suite_entry, "test", test->name, &res);
    if (!entry) {
        return res;
    }
    res = profile_add_leaf(entry, WHAT, "description", test->description);
    for (auto *step = dlq_firstRec<ut_step_t>(&test->stepQ); step && res == NO_ERR;
         step = dlq_nextRec(step)) {
        res = add_step(entry, step);
    }
    for (auto *mp = dlq_firstRec<ut_mustpass_t>(&test->mustpassQ); mp && res == NO_ERR;
         mp = dlq_nextRec(mp)) {
        res = profile_add_leaf(entry, WHAT, "must-pass", mp->name);
    }
    return res == NO_ERR ? profile_add_entry(suite_entry, entry) : (val_free_value(entry), res);
}

// The counterpart of read_suite. The tree's order is description, setup, cleanup, run-test,
// message-indent and then the tests.
status_t add_suite(val_value_t *top, ut_suite_t *suite) {
    status_t res = NO_ERR;
    val_value_t *entry = new_entry(top, "test-suite", suite->name, &res);
    if (!entry) {
        return res;
    }
    // The int8_t is promoted to int here, so 4 gives the text "4" and not the character with code
    // 4. The string must outlive the add call that reads its buffer.
    const std::string indent = std::to_string(suite->message_indent);
    if ((res = profile_add_leaf(entry, WHAT, "description", suite->description)) == NO_ERR &&
        (res = add_lines(entry, "setup", &suite->setupQ)) == NO_ERR &&
        (res = add_lines(entry, "cleanup", &suite->cleanupQ)) == NO_ERR) {
        for (auto *rt = dlq_firstRec<ut_run_test_t>(&suite->run_testQ); rt && res == NO_ERR;
             rt = dlq_nextRec(rt)) {
            res = profile_add_leaf(entry, WHAT, "run-test", rt->test_name);
        }
    }
    if (res == NO_ERR) {
        res = profile_add_leaf(entry, WHAT, "message-indent", X(indent.c_str()));
    }
    for (auto *test = dlq_firstRec<ut_test_t>(&suite->testQ); test && res == NO_ERR;
         test = dlq_nextRec(test)) {
        res = add_test(entry, test);
    }
    return res == NO_ERR ? profile_add_entry(top, entry) : (val_free_value(entry), res);
}

// A failed save is only logged. The deletion in memory stands, and the file keeps the old content
// until a later save succeeds.
void save_after_delete(server_cb_t *server_cb) {
    if (const status_t res = quarn_ut_save(server_cb, X(get_test_suite_file())); res != NO_ERR) {
        log_error("\nSave test suites to '%s' failed (%s)", get_test_suite_file(), status_text(res));
    }
}

// The text still belongs to valset, so it may be used only as long as that lives. A parameter that
// was parsed with an error counts as absent.
const xmlChar *param_str(const val_value_t *valset, const char *name) {
    const val_value_t *parm = val_find_child(valset, nullptr, X(name));
    return parm && parm->res == NO_ERR ? parm->v.str : nullptr;
}

}  // namespace

// Adds the suites of one file to those already loaded; it does not replace them. A null filename
// stands for the configured suite file, and an active run refuses the load.
status_t quarn_ut_load(server_cb_t *server_cb, const xmlChar *filename, boolean report_missing) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    ut_context_t *context = &server_cb->test_run;
    if (!ut_state_inactive(context->state)) {
        log_error("\nError: test suite active\n");
        return ERR_RESOURCE_IN_USE;
    }
    obj_template_t *obj = nullptr;
    // test_mod_ready makes this check too, but the separate test lets a missing module and a
    // missing object return different errors.
    if (!qmx_find_module(X(TEST_MOD), nullptr)) {
        log_error("\nError: '%s' module not found", TEST_MOD);
        return ERR_OPERATION_FAILED;
    }
    if (!test_mod_ready(&obj)) {
        log_error("\nError: unit-test object not found");
        return ERR_DEFINITION_NOT_FOUND;
    }
    status_t res = NO_ERR;
    xmlChar *path = qmxmod_find_test_suite_file(filename ? filename : X(get_test_suite_file()), &res);
    if (!path) {
        if (report_missing) {
            log_error("\nError: could not find test suite file %s", C(filename));
        }
        return res != NO_ERR ? res : ERR_SYS_CANNOT_OPEN_FILE;
    }
    val_value_t *top = nullptr;
    boolean opened = FALSE;
    res = profile_file_read(path, obj, "test suites", report_missing, &top, &opened);
    if (res != NO_ERR || !opened) {
        // Three cases: not opened and to be reported, not opened but expected to be possible, and
        // opened but failing to parse. The middle one writes just a debug line.
        if (!opened && report_missing) {
            log_error("\nError: Test suite file '%s' not opened", C(path));
            res = ERR_SYS_CANNOT_OPEN_FILE;
        } else if (!opened) {
            log_debug("\nTest suite file '%s' not opened", C(path));
        } else {
            log_error("\nError: Parse test suite file '%s' failed (%s)", C(path), status_text(res));
        }
        qmx_mem_free(path);
        val_free_value(top);
        // A file that was quietly not opened can still have a status of NO_ERR, so it is turned
        // into an error: the caller always learns that nothing was loaded.
        return res != NO_ERR ? res : ERR_SYS_CANNOT_OPEN_FILE;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nUnit test config '%s':\n", C(path));
        val_dump_value(top, 0, LOG_DEBUG_DEBUG2);
    }
    log_debug("\nUnit test config '%s' parsed OK", C(path));
    // Both queues are given here and res keeps its NO_ERR default. newQ still has to be set up as
    // a queue before the first suite is read.
    Loader l{&context->suiteQ, {}};
    dlq_createSQue(&l.newQ);
    for (val_value_t *c = val_get_first_child(top); c; c = val_get_next_child(c)) {
        if (is_named(c, "test-suite") && !read_suite(l, c)) {
            break;
        }
    }
    // The suites hold their own texts by now, so the tree can go before the result is checked.
    val_free_value(top);
    if (l.res != NO_ERR) {
        free_suiteQ(&l.newQ);
        qmx_mem_free(path);
        return l.res;
    }
    // The names are logged before the queues are joined, while newQ still holds just the new
    // suites.
    for (auto *s = dlq_firstRec<ut_suite_t>(&l.newQ); s; s = dlq_nextRec(s)) {
        log_debug("\n  Loaded test-suite: %s", C(s->name));
    }
    // The point of no return: the new suites move over as a block, behind those already loaded,
    // and the context owns them from here.
    dlq_block_enque(&l.newQ, &context->suiteQ);
    // Set even when the file held no suites, so READY says that a load succeeded and not that
    // there is something to run.
    context->state = QRN_TEST_STATE_READY;
    (void)update_def_quarn_file_mtime(QUARN_FILE_TESTS, path);
    qmx_mem_free(path);
    if (dlq_isEmpty(&context->suiteQ)) {
        log_debug("\nNo test suites are loaded\n");
    } else {
        log_info("\n");
    }
    return NO_ERR;
}

// Writes all loaded suites, not just changed ones, to the given file or to the configured one when
// the name is null or empty.
status_t quarn_ut_save(server_cb_t *server_cb, const xmlChar *filename) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    const xmlChar *given = filename && *filename ? filename : X(get_test_suite_file());
    status_t res = NO_ERR;
    xmlChar *found = qmxmod_find_test_suite_file(given, &res);
    xmlChar *path = nullptr;
    // Not finding the file is no error when saving, since it may be new: the search status is
    // overwritten, and the given name is used in place of a found path.
    res = profile_file_path(found ? found : given, get_test_suite_file(), &path);
    qmx_mem_free(found);
    if (res != NO_ERR) {
        return res;
    }
    obj_template_t *obj = nullptr;
    if (!test_mod_ready(&obj)) {
        log_error("\nError: vodevozez-ared.yang is missing or wrong version; no test saved");
        qmx_mem_free(path);
        return ERR_OPERATION_FAILED;
    }
    val_value_t *top = val_new_value();
    if (!top) {
        qmx_mem_free(path);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(top, obj);
    // The first suite that cannot be added ends the loop, and the write below is then skipped, so
    // an incomplete tree never reaches the file.
    for (auto *s = dlq_firstRec<ut_suite_t>(&server_cb->test_run.suiteQ); s && res == NO_ERR;
         s = dlq_nextRec(s)) {
        res = add_suite(top, s);
    }
    if (res == NO_ERR) {
        if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
            log_debug3("\nAbout to write recorded test file '%s':\n", C(path));
            val_dump_value(top, 0, LOG_DEBUG_DEBUG3);
        }
        res = profile_file_write(path, top);
        if (res != NO_ERR) {
            log_error("\nError: write test suite file '%s' failed (%s)", C(path), status_text(res));
        } else {
            (void)update_def_quarn_file_mtime(QUARN_FILE_TESTS, path);
        }
    }
    val_free_value(top);
    qmx_mem_free(path);
    return res;
}

// Deletes the suite from memory and rewrites the suite file. The result is NO_ERR even if that
// rewrite fails, as save_after_delete just logs it.
status_t ut_delete_suite(server_cb_t *server_cb, val_value_t *valset) {
    QMX_RET_IF_MISSING(!server_cb || !valset, ERR_INT_NULL_PTR);
    const xmlChar *name = param_str(valset, "suite-name");
    // A missing suite-name is treated as nothing to do, whereas a name that is not loaded is an
    // error.
    if (!name) {
        return NO_ERR;
    }
    ut_suite_t *suite = ut_find_suite(&server_cb->test_run.suiteQ, name);
    if (!suite) {
        log_error("\nError: test-suite '%s' not found", C(name));
        return ERR_NOT_FOUND;
    }
    const std::string shown(C(name));
    // Unlink first, then free, then save: the queue must not point at freed memory when the save
    // walks it.
    dlq_remove(&suite->qhdr);
    free_suite(suite, TRUE);
    save_after_delete(server_cb);
    log_info("\nsuite-name='%s'is deleted.", shown.c_str());
    return NO_ERR;
}

// Removes one test, its place in the run list and, if it was the last one, the suite around it,
// and then rewrites the suite file.
status_t ut_delete_test(server_cb_t *server_cb, val_value_t *valset) {
    QMX_RET_IF_MISSING(!server_cb || !valset, ERR_INT_NULL_PTR);
    const xmlChar *suite_name = param_str(valset, "suite-name");
    if (!suite_name) {
        return NO_ERR;
    }
    ut_suite_t *suite = ut_find_suite(&server_cb->test_run.suiteQ, suite_name);
    if (!suite) {
        log_error("\nError: test-suite '%s' not found", C(suite_name));
        return ERR_NOT_FOUND;
    }
    const xmlChar *test_name = param_str(valset, "test-name");
    // Unlike the suite name, a missing test name is an error here.
    if (!test_name) {
        return ERR_NOT_FOUND;
    }
    ut_test_t *test = ut_find_test(suite, test_name);
    if (!test) {
        log_error("\nError:suite-name='%s',test-name='%s' not found", C(suite_name), C(test_name));
        return ERR_NOT_FOUND;
    }
    const std::string shown_suite(C(suite_name));
    const std::string shown_test(C(test_name));
    // The run-test entry goes before the test, because the comparison still needs test->name.
    for (auto *rt = dlq_firstRec<ut_run_test_t>(&suite->run_testQ); rt; rt = dlq_nextRec(rt)) {
        if (xml_strcmp(rt->test_name, test->name) == 0) {
            dlq_remove(&rt->qhdr);
            free_run_test(rt);
            // The loop has to stop here: its step expression would read the next link out of the
            // entry just freed.
            break;
        }
    }
    dlq_remove(&test->qhdr);
    // The step files are named by the suite: a lone test is freed through a suite of its own.
    ut_suite_t *holder = new_suite(suite->name);
    // The holder has the suite's name and contains only this test, so freeing it releases the test
    // along with it. Without memory for a holder the test is freed directly.
    if (holder) {
        dlq_enque(&test->qhdr, &holder->testQ);
        free_suite(holder, TRUE);
    } else {
        free_test(test, TRUE);
    }
    log_info("\nsuite-name='%s',test-name='%s' is deleted ", shown_suite.c_str(), shown_test.c_str());
    // With tests a and b, deleting b keeps the suite; deleting a as well empties it and removes
    // it. The suite pointer must not be used after this block.
    if (dlq_isEmpty(&suite->testQ)) {
        dlq_remove(&suite->qhdr);
        free_suite(suite, TRUE);
    }
    // Saving comes last so that the file reflects the removed test and, where it applies, the
    // removed suite.
    save_after_delete(server_cb);
    return NO_ERR;
}
