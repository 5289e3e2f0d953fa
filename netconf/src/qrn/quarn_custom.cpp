/*
 * Runs one custom command by turning its command line into a script run. do_custom_command parses
 * the parameters, adds their defaults, finds the script, writes the parameters to a numbered JSON
 * file in a temporary folder and passes everything on in a quarn_custom_run_t on its own stack.
 * run_custom then either starts a Python or shell script as a shell command, or feeds an engine
 * script to the run stack. The record only borrows its pointers, so the script path, the session's
 * texts and the file name have to stay valid until run_custom returns; after that the file is
 * removed.
 */
#include "quarn_custom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "json_wr.h"
#include "log.h"
#include "mgr.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmxmod_find.h"
#include "qmxmod_temp.h"
#include "quarn_parse.h"
#include "quarn_script.h"
#include "quarn_shell.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "val_child.h"
#include "val_default.h"
#include "val_set.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};
using text_ptr = std::unique_ptr<xmlChar, text_deleter>;

struct value_deleter {
    void operator()(val_value_t *value) const { val_free_value(value); }
};
using value_ptr = std::unique_ptr<val_value_t, value_deleter>;

// The script and its kind: NAME.py, NAME.sh, then NAME itself.
text_ptr find_custom_script(const xmlChar *name, uint32_t *kind, status_t *res) {
    static constexpr struct {
        const char *suffix;
        uint32_t kind;
        const char *found;
    } KINDS[] = {
        {".py", QRN_SCRIPT_PYTHON, "\nFound Python script file '%s'"},
        {".sh", QRN_SCRIPT_SHELL, "\nFound Shell script file '%s'"},
        {"", QRN_SCRIPT_ENGINE, "\nFound quarn script file '%s'"},
    };
    // The order of the rows is the precedence: with both reboot.py and reboot.sh on the script
    // path, reboot.py is taken and the second is not looked for.
    for (const auto &row : KINDS) {
        const std::string file = std::string(C(name)) + row.suffix;
        status_t found_res = NO_ERR;
        text_ptr path(qmxmod_find_script_file_ex(to_xml(file.c_str()), TRUE, &found_res));
        if (path) {
            log_debug2(row.found, C(path.get()));
            *kind = row.kind;
            *res = NO_ERR;
            return path;
        }
        // Running out of memory ends the search at once. Any other failure only means that this
        // suffix gave nothing, so the next row is tried, and after the last one the caller gets
        // ERR_NOT_FOUND.
        if (found_res == ERR_INT_MALLOC_FAILED) {
            *res = found_res;
            return nullptr;
        }
    }
    *res = ERR_NOT_FOUND;
    return nullptr;
}

// The folder for the input file: the manager session's own while connected, else the program's.
const xmlChar *input_folder(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Each link from the session id to the folder may be null, and a gap at any step falls through
    // to the program's folder instead of failing.
    if (session_cb && session_cb->mgr_sid) {
        ses_scb_t *scb = mgr_ses_get_scb(session_cb->mgr_sid);
        const auto *mscb = scb ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
        if (mscb && mscb->tempfile && mscb->tempfile->source) {
            return mscb->tempfile->source;
        }
    }
    const qmxmod_temp_progcb_t *tempdir = server_cb->program_tempdir;
    return tempdir ? tempdir->source : nullptr;
}

// Writes the parameters as JSON to a new 0600 file; never follows or reuses a name.
status_t write_input(const std::string &path, val_value_t *valset) {
    // With O_EXCL a file already standing under this name makes the open fail instead of being
    // overwritten, and O_CLOEXEC keeps the descriptor from passing into a program executed
    // meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return status_from_errno();
    }
    FILE *fp = ::fdopen(fd, "w");
    if (!fp) {
        // The status is taken from errno before close and unlink, since either call may change
        // errno.
        const status_t res = status_from_errno();
        ::close(fd);
        (void)::unlink(path.c_str());
        return res;
    }
    status_t res = json_wr_check_open_file(fp, valset, 0, 2, nullptr);
    // fclose stands first in the condition so that the stream is closed whatever the writer
    // returned. It also flushes the buffer, so a full disk may show only here; an earlier error
    // keeps its own status.
    if (std::fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_CLOSE_FILE;
    }
    // A partly written file is removed here because the caller returns on an error without
    // unlinking.
    if (res != NO_ERR) {
        (void)::unlink(path.c_str());
    }
    return res;
}

// The run command's parameters for an engine script, every value one string leaf as given.
val_value_t *make_run_parms(const xmlChar *script, quarn_custom_run_t *record, status_t *res) {
    // The values are shaped by the input node of the "run" rpc, so without that module, rpc or
    // node no set can be built. The caller owns the returned set; on null, *res tells why.
    qmx_module_t *mod = qmx_find_module(to_xml("ravav-evu"), nullptr);
    obj_template_t *run = mod ? qmx_find_rpc(mod, to_xml("run")) : nullptr;
    obj_template_t *input = run ? obj_find_child(run, nullptr, to_xml("input")) : nullptr;
    if (!input) {
        *res = ERR_DEFINITION_NOT_FOUND;
        return nullptr;
    }
    std::string command = "none";
    // An rpc reboot of a module box that has no revision gives "box@none:reboot"; without a module
    // name the whole text stays "none".
    if (obj_get_mod_name(record->rpc)) {
        const xmlChar *rev = obj_get_mod_version(record->rpc);
        command = std::string(C(obj_get_mod_name(record->rpc))) + "@" + (rev ? C(rev) : "none") + ":" +
                  C(obj_get_name(record->rpc));
    }
    const std::string who = record->user && record->address
                                ? std::string(C(record->user)) + "@" + C(record->address)
                                : std::string("none");
    const char *level = log_get_debug_level_string(log_get_log_level());
    // values and NAMES are matched by index, so they must keep the same order and length: the
    // script goes to "script", the command to "P1", and the log level to "P4". Absent items are
    // sent as "none" so that the positions never shift.
    const std::string values[] = {
        C(script), command, who, record->input_file ? C(record->input_file) : "none", level ? level : "none"};
    static constexpr const char *NAMES[] = {"script", "P1", "P2", "P3", "P4"};
    value_ptr set(val_new_value());
    if (!set) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    val_init_from_template(set.get(), input);
    for (size_t i = 0; i < std::size(NAMES); ++i) {
        obj_template_t *obj = obj_find_child(input, nullptr, to_xml(NAMES[i]));
        val_value_t *leaf = obj ? val_make_simval_obj(obj, to_xml(values[i].c_str()), res) : nullptr;
        // Three failures meet here: a leaf the rpc does not define gives ERR_DEFINITION_NOT_FOUND,
        // a value that could not be made keeps its own status, and a null leaf without a status
        // counts as out of memory.
        if (!leaf) {
            *res = obj ? (*res ? *res : ERR_INT_MALLOC_FAILED) : ERR_DEFINITION_NOT_FOUND;
            return nullptr;
        }
        val_add_child(leaf, set.get());
    }
    *res = NO_ERR;
    return set.release();
}

status_t run_custom(server_cb_t *server_cb, session_cb_t *session_cb, quarn_custom_run_t *record,
                    const xmlChar *name) {
    // Scripts of the Python and shell kinds get their arguments from the record; the engine kind
    // needs them as a parameter set for the run command.
    if (record->script_kind != QRN_SCRIPT_ENGINE) {
        return int_start_shell_command_for(server_cb, session_cb, nullptr, nullptr, record);
    }
    status_t res = NO_ERR;
    val_value_t *parms = make_run_parms(name, record, &res);
    if (!parms) {
        return res;
    }
    res = do_start_script(server_cb, name, parms, record);
    val_free_value(parms);
    // The input file must outlive the script's lines, which run here in library mode.
    return res == NO_ERR ? runstack_run_pending(server_cb, session_cb) : res;
}

}  // namespace

status_t do_custom_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                           const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    const xmlChar *name = obj_get_name(rpc);
    status_t res = NO_ERR;
    value_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    // A set that was parsed gets its defaults before it is written, so the script sees them as if
    // they had been typed. INFO_OPERATION_SKIPPED is no failure here: the command goes on without
    // parameters. Any other status ends it.
    if (res == NO_ERR && valset) {
        if (res = val_add_defaults(valset.get(), FALSE); res != NO_ERR) {
            log_error("\nError: Could not add defaults to custom command '%s' (%s)", C(name),
                      status_text(res));
            return res;
        }
        log_debug2("\nGot input valset for custom '%s'", C(name));
    } else if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    uint32_t kind = 0;
    text_ptr script = find_custom_script(name, &kind, &res);
    if (!script) {
        log_error("\nError: Error getting script for custom command '%s' (%s)", C(name), status_text(res));
        return res;
    }
    // The number makes input file names differ from run to run; when the counter wraps to 0 it is
    // set to 1, so 0 is never used.
    if (++server_cb->custom_seq == 0) {
        server_cb->custom_seq = 1;
    }
    const uint32_t seq = server_cb->custom_seq;
    log_debug("\nStarting custom command '%s' with seq_id %u", C(name), seq);
    log_debug("\n  Script: %s\n", C(script.get()));
    const xmlChar *folder = input_folder(server_cb, session_cb);
    // A folder is required even when the command turns out to need no input file.
    if (!folder) {
        return ERR_OPERATION_FAILED;
    }
    obj_template_t *input = obj_find_child(rpc, nullptr, to_xml("input"));
    std::string input_file;
    // The children are counted after the defaults were added, so defaults alone are enough to have
    // a file written. For a command reboot with number 7 and folder /tmp/s it is
    // /tmp/s/reboot-input-7.json.
    if (input && obj_first_child(input) && valset && val_child_count(valset.get()) > 0) {
        input_file = std::string(C(folder)) + "/" + C(name) + "-input-" + std::to_string(seq) + ".json";
        log_debug2("\nCmd Input: '%s'", input_file.c_str());
        if (res = write_input(input_file, valset.get()); res != NO_ERR) {
            return res;
        }
    } else {
        log_debug2("\nCmd Input: '%s'", "none");
    }
    quarn_custom_run_t record{};
    record.rpc = rpc;
    record.script_kind = kind;
    record.script_path = script.get();
    // Without a manager session user and address stay null, which make_run_parms turns into
    // "none".
    if (session_cb && session_cb->mgr_sid) {
        if (ses_scb_t *scb = mgr_ses_get_scb(session_cb->mgr_sid)) {
            record.user = const_cast<xmlChar *>(ses_get_username(scb));
            record.address = const_cast<xmlChar *>(ses_get_peeraddr(scb));
        }
    }
    // The record points into the string's own buffer, so input_file must not be changed from here
    // until the run is over.
    record.input_file = input_file.empty() ? nullptr : reinterpret_cast<xmlChar *>(input_file.data());
    res = run_custom(server_cb, session_cb, &record, name);
    if (!input_file.empty()) {
        (void)::unlink(input_file.c_str());
    }
    return res;
}
