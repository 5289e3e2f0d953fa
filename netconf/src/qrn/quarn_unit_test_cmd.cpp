/*
 * Parses the test-suite command line into a value set, picks one action from the parameters
 * present, and applies it to the suites held in server_cb->test_run. Loading, saving, deleting and
 * running are handed on to the unit-test functions, while showing and exporting are driven from
 * here. An export is first built as one YAML string in memory and then written out through a
 * replace-file callback. Actions that would change or restart the suites, and the export, are
 * refused while tests are active; save and show are not.
 */
#include "quarn_unit_test_cmd.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "log.h"
#include "profile_value.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "qmxmod_futil.h"
#include "quarn_parse.h"
#include "quarn_ses_cmd.h"
#include "quarn_unit_test.h"
#include "quarn_unit_test_file.h"
#include "quarn_unit_test_run.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "val.h"
#include "val_query.h"
#include "xml_util.h"

namespace {

constexpr const char *LOOP_NEEDED = "\nError: test suites and recording need the engine's command loop\n";

using qmx_text::C;
using qmx_text::X;

// Decides whether a value can be written as a plain YAML scalar. An "a: b" or "a #b" inside a
// value is caught by the space it must contain, so ':' matters on its own just at the start or the
// end.
bool needs_quotes(const char *v) {
    // The empty check has to come first: strchr would match the terminating zero of an empty
    // string, and strlen(v) - 1 would wrap around.
    if (!*v) {
        return true;
    }
    // An indicator first, or a colon last (which would open a mapping).
    if (std::strchr("-?:,[]{}#&*!|>'\"%@`~", v[0]) || v[std::strlen(v) - 1] == ':') {
        return true;
    }
    // Going through unsigned char keeps UTF-8 bytes from 0x80 up from turning negative where char
    // is signed, which would make them look like control characters.
    for (const char *p = v; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '\\') {
            return true;
        }
    }
    return false;
}

// Writes a YAML double-quoted scalar: quotes and backslashes get a backslash, control characters
// become hex escapes, and bytes from 0x80 up pass through unchanged so that UTF-8 text survives.
void append_quoted(std::string &out, const char *v) {
    out += '"';
    for (const char *p = v; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // The escape takes four characters and a terminator, so eight bytes are enough; a tab,
            // for example, becomes \x09.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// A key whose value is YAML syntax ("~" for none, "|" for a literal block), written as is.
void raw_key(std::string &out, uint32_t indent, const char *key, const char *raw) {
    out.append(indent, ' ');
    out += key;
    out += ": ";
    out += raw;
    out += '\n';
}

// Goes through raw_key because ut_write_yaml_key would quote the tilde, and a quoted "~" is a
// one-character string in YAML, not a null.
void write_tilde(std::string &out, uint32_t indent, const char *key) {
    raw_key(out, indent, key, "~");
}

void key_or_tilde(std::string &out, uint32_t indent, const char *key, const xmlChar *value) {
    if (value) {
        ut_write_yaml_key(out, indent, key, value);
    } else {
        write_tilde(out, indent, key);
    }
}

// The file's lines after its first (the XML declaration) as a literal block, or "~".
void write_file_key(std::string &out, const char *key, const xmlChar *path) {
    // A null path, one that fails the filespec check and one that cannot be opened all end as "~",
    // so a step whose files do not exist still exports with its keys in place.
    if (!path || !qmxmod_test_filespec(path)) {
        write_tilde(out, 8, key);
        return;
    }
    std::ifstream in(C(path));
    if (!in) {
        write_tilde(out, 8, key);
        return;
    }
    raw_key(out, 8, key, "|");
    std::string line;
    // Lines after the first are indented by 10, two deeper than the key at 8, which is what keeps
    // them inside the literal block. A file of one line leaves the block empty.
    for (bool first = true; std::getline(in, line); first = false) {
        if (!first) {
            out.append(10, ' ');
            out += line;
            out += '\n';
        }
    }
}

const char *data_type_name(uint32_t type) {
    static constexpr const char *names[] = {"none", "any-data", "data-empty", "data-non-empty", "data-match"};
    // The value indexes the table directly, so the order of the names must follow the UT_DATA
    // values; the bound check keeps an unknown value from reading past the end.
    return type <= UT_DATA_MATCH ? names[type] : "none";
}

// The export wording differs from the suite file's: UT_RESULT_NONE, stored there as "none", is
// "any" here, and "none" is left for values outside the four known ones.
const char *export_type_name(uint32_t type) {
    switch (type) {
        case UT_RESULT_DATA:
            return "data";
        case UT_RESULT_ERROR:
            return "error";
        case UT_RESULT_OK:
            return "ok";
        case UT_RESULT_NONE:
            return "any";
        default:
            return "none";
    }
}

void write_step(std::string &out, const ut_suite_t *suite, const ut_test_t *test, const ut_step_t *step) {
    // The dash opens a list item at indent 6, so the other keys of the step are written at 8 to
    // line up with step-name after "- ".
    ut_write_yaml_key(out, 6, "- step-name", step->name);
    key_or_tilde(out, 8, "session-name", step->session_name);
    key_or_tilde(out, 8, "command", step->command);
    status_t res = NO_ERR;
    xmlChar *req = ut_step_file_name(suite->name, test->name, step->name, FALSE, TRUE, &res);
    // The second name is built only when the first succeeded. If either is null, the step is
    // exported with just its name, session and command; the status itself is not looked at.
    xmlChar *record =
        req ? ut_step_file_name(suite->name, test->name, step->name, TRUE, FALSE, &res) : nullptr;
    if (record) {
        write_file_key(out, "request", req);
        ut_write_yaml_key(out, 8, "result-type", X(export_type_name(step->result_type)));
        ut_write_yaml_key(out, 8, "result-data-type", X(data_type_name(step->result_data_type)));
        key_or_tilde(out, 8, "result-error-tag", step->result_error_tag);
        key_or_tilde(out, 8, "result-error-apptag", step->result_error_apptag);
        if (dlq_isEmpty(&step->errinfoQ)) {
            write_tilde(out, 8, "result-error-info");
        } else {
            // A null value leaves a bare "result-error-info:" line, and the names follow as list
            // items two columns deeper, each quoted by the same rule as other values.
            ut_write_yaml_key(out, 8, "result-error-info", nullptr);
            for (auto *ei = dlq_firstRec<ut_error_info_t>(&step->errinfoQ); ei; ei = dlq_nextRec(ei)) {
                out.append(10, ' ');
                out += "- ";
                if (needs_quotes(C(ei->name))) {
                    append_quoted(out, C(ei->name));
                } else {
                    out += C(ei->name);
                }
                out += '\n';
            }
        }
        write_file_key(out, "result-data", record);
    }
    qmx_mem_free(req);
    qmx_mem_free(record);
}

std::string export_text(const ut_suite_t *suite) {
    std::string out = "---\n";
    ut_write_yaml_key(out, 0, "quarn-export", nullptr);
    ut_write_yaml_key(out, 2, "plan", X("dararez"));
    ut_write_yaml_key(out, 2, "suite", suite->name);
    ut_write_yaml_key(out, 2, "class", X("duzezUzavez"));
    ut_write_yaml_key(out, 2, "export-type", X("suite"));
    write_tilde(out, 2, "tags");
    out += '\n';
    ut_write_yaml_key(out, 0, "servers", nullptr);
    ut_write_yaml_key(out, 2, "- name", X("default"));
    write_tilde(out, 4, "parameters");
    out += '\n';
    for (auto *test = dlq_firstRec<ut_test_t>(&suite->testQ); test; test = dlq_nextRec(test)) {
        // The "tests:" key is written with the first test, so a suite without tests has no such
        // key at all.
        if (test == dlq_firstRec<ut_test_t>(&suite->testQ)) {
            ut_write_yaml_key(out, 0, "tests", nullptr);
        }
        ut_write_yaml_key(out, 2, "- test-name", test->name);
        write_tilde(out, 4, "description");
        write_tilde(out, 4, "tags");
        ut_write_yaml_key(out, 4, "steps", nullptr);
        for (auto *step = dlq_firstRec<ut_step_t>(&test->stepQ); step; step = dlq_nextRec(step)) {
            write_step(out, suite, test, step);
        }
    }
    out += '\n';
    return out;
}

// Callback for qmx_file_replace: the cookie must be the address of the std::string holding the
// export text. Any write failure is reported as one status.
status_t fill_export(int fd, void *cookie) {
    const auto *text = static_cast<const std::string *>(cookie);
    return qmx_file_write_all(fd, text->data(), text->size()) == NO_ERR ? NO_ERR : ERR_SYS_CANNOT_WRITE_FILE;
}

// Needs a suite-name that is already loaded. The whole text is built before the file is touched.
status_t export_suite(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *suite_name = profile_param_str(valset, "suite-name");
    if (!suite_name) {
        log_error("\nError: suite name to export is missing.\n");
        return ERR_MISSING_PARAMETER;
    }
    ut_suite_t *suite = ut_find_suite(&server_cb->test_run.suiteQ, suite_name);
    if (!suite) {
        log_error("\nError: suite '%s' not found.\n", C(suite_name));
        return ERR_OPERATION_FAILED;
    }
    const xmlChar *given = profile_param_str(valset, "export-file");
    status_t res = NO_ERR;
    xmlChar *path = nullptr;
    std::string file;
    // An empty export-file counts as not given, and the name is then made from the suite: "s1"
    // gives qrn_dararez_s1.yaml.
    if (given && *given) {
        if (!(path = qmx_get_source(given, &res))) {
            // A null path must not be returned as success, so a status of NO_ERR is turned into a
            // failure here.
            return res != NO_ERR ? res : ERR_OPERATION_FAILED;
        }
        file = C(path);
        qmx_mem_free(path);
    } else {
        file = std::string("qrn_dararez_") + C(suite->name) + ".yaml";
    }
    log_info("\nCreating quarn export file '%s'", file.c_str());
    std::string text = export_text(suite);
    // Mode 0600 gives read and write to the owner alone. The text lives on this stack frame, which
    // works because the callback gets a pointer to it for the duration of the call.
    res = qmx_file_replace(file.c_str(), 0600, fill_export, &text);
    if (res != NO_ERR) {
        log_error("\nError: cannot open export file");
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    const char *shown = given && *given ? file.c_str() : "default";
    if (res != NO_ERR) {
        log_error("\nExport test suites to '%s' failed (%s)", shown, status_text(res));
    } else {
        log_info("\nExported test suite OK to '%s'", shown);
    }
    return res;
}

void show_suites(server_cb_t *server_cb, const val_value_t *valset) {
    ut_context_t *c = &server_cb->test_run;
    const uint32_t kind = profile_param(valset, "brief")  ? UT_REPORT_BRIEF
                          : profile_param(valset, "full") ? UT_REPORT_FULL
                                                          : UT_REPORT_NORMAL;
    const val_value_t *show = profile_param(valset, "show");
    // A show value that was merely set by default does not count as a name, so a plain command
    // lists the loaded suites instead of looking one up.
    const xmlChar *name = show && !val_set_by_default(show) ? show->v.str : nullptr;
    if (!name || !*name) {
        enable_log_trace();
        log_info("\nTest suite state: %s", ut_state_name(c->state));
        if (dlq_isEmpty(&c->suiteQ)) {
            log_info("\nNo test suites found\n");
            return;
        }
        for (auto *s = dlq_firstRec<ut_suite_t>(&c->suiteQ); s; s = dlq_nextRec(s)) {
            ut_report_suite(c, s, kind, FALSE);
        }
        log_info("\n");
        return;
    }
    if (ut_suite_t *suite = ut_find_suite(&c->suiteQ, name)) {
        ut_report_suite(c, suite, kind, FALSE);
    } else {
        log_info("\nTest suite '%s' not found", C(name));
    }
}

// A file parameter's text; empty means the test-suite-file setting.
const xmlChar *file_of(const val_value_t *parm) {
    return parm->v.str && *parm->v.str ? parm->v.str : X(get_test_suite_file());
}

// Shared by run-all and start. An active run is checked before library mode, so its error is the
// one given when both apply, and a run log given as an empty string is passed on as null.
status_t start_from_command(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *valset,
                            const xmlChar *suite_name) {
    ut_context_t *c = &server_cb->test_run;
    if (!ut_state_inactive(c->state)) {
        log_error("\nError: tests are active, cannot start another test-suite\n");
        return ERR_RESOURCE_IN_USE;
    }
    if (get_quarn_vars()->library_mode) {
        log_error("%s", LOOP_NEEDED);
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const xmlChar *log = profile_param_str(valset, "log");
    return ut_start_suite(server_cb, session_cb, suite_name, log && *log ? log : nullptr);
}

// The parameters are tested in a fixed order and the first match decides: load, delete,
// delete-test, run-all, start, save, export, then show as the fallback. With both load and save
// given, for example, just the load happens.
status_t run_test_suite(server_cb_t *server_cb, session_cb_t *session_cb, const val_value_t *valset) {
    ut_context_t *c = &server_cb->test_run;
    const bool inactive = ut_state_inactive(c->state) != FALSE;
    status_t res = NO_ERR;
    if (const val_value_t *load = profile_param(valset, "load")) {
        if (!inactive) {
            log_error("\nError: tests are active, cannot load test-suites\n");
            return ERR_RESOURCE_IN_USE;
        }
        const xmlChar *file = file_of(load);
        // A load value set by default turns off the report of a missing file, since the user did
        // not ask for that file by name.
        if ((res = quarn_ut_load(server_cb, file, val_set_by_default(load) ? FALSE : TRUE)) != NO_ERR) {
            log_error("\nLoad test suites from '%s' failed (%s)\n", C(file), status_text(res));
        } else {
            log_info("\nLoaded test-suites OK from '%s'\n", C(file));
        }
        return res;
    }
    if (profile_param(valset, "delete") || profile_param(valset, "delete-test")) {
        if (!inactive) {
            log_error("\nError: tests are active, cannot delete test-suite\n");
            return ERR_RESOURCE_IN_USE;
        }
        return profile_param(valset, "delete") ? ut_delete_suite(server_cb, const_cast<val_value_t *>(valset))
                                               : ut_delete_test(server_cb, const_cast<val_value_t *>(valset));
    }
    if (profile_param(valset, "run-all")) {
        // The empty check applies only when inactive. During an active run, start_from_command
        // returns the in-use error before a null first name could be used.
        if (inactive && dlq_isEmpty(&c->suiteQ)) {
            log_error("\nError: No test suites found\n");
            return ERR_OPERATION_FAILED;
        }
        const ut_suite_t *first = dlq_firstRec<ut_suite_t>(&c->suiteQ);
        res = start_from_command(server_cb, session_cb, valset, first ? first->name : nullptr);
        // The flag changes only after a successful start, so a refused run-all leaves the setting
        // of the current run alone.
        if (res == NO_ERR) {
            c->single_suite = FALSE;
        }
        return res;
    }
    if (const xmlChar *start = profile_param_str(valset, "start")) {
        res = start_from_command(server_cb, session_cb, valset, start);
        if (res == NO_ERR) {
            c->single_suite = TRUE;
        }
        return res;
    }
    if (const val_value_t *save = profile_param(valset, "save")) {
        const xmlChar *file = file_of(save);
        if ((res = quarn_ut_save(server_cb, file)) != NO_ERR) {
            log_error("\nSave test suites to '%s' failed (%s)", C(file), status_text(res));
        } else {
            log_info("\nSaved test suites OK to '%s'", C(file));
        }
        return res;
    }
    if (!profile_param(valset, "export") && !profile_param(valset, "export-file")) {
        show_suites(server_cb, valset);
        return NO_ERR;
    }
    if (!inactive) {
        log_error("\nError: tests are active, cannot export test-suite\n");
        return ERR_RESOURCE_IN_USE;
    }
    return export_suite(server_cb, valset);
}

}  // namespace

// A null value ends the line after the colon, which callers use to open a mapping or a list. The
// key is never quoted, so it may carry a list dash: indent 2, "- name" and "default" give "  -
// name: default".
void ut_write_yaml_key(std::string &out, uint32_t indent, const char *key, const xmlChar *value) {
    out.append(indent, ' ');
    out += key;
    out += ':';
    if (value) {
        out += ' ';
        const char *v = C(value);
        if (!needs_quotes(v)) {
            out += v;
        } else {
            append_quoted(out, v);
        }
    }
    out += '\n';
}

status_t do_test_suite(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // Parameter parsing starts len characters into line, so len must not run past its end.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // A skipped operation without a value set is a normal outcome and becomes NO_ERR; other
    // statuses are passed back as they are.
    if (res != NO_ERR || !valset) {
        val_free_value(valset);
        return res == INFO_OPERATION_SKIPPED && !valset ? NO_ERR : res;
    }
    res = run_test_suite(server_cb, session_cb, valset);
    log_info("\n");
    val_free_value(valset);
    return res;
}
