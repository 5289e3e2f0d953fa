/*
 * Handles statements that assign to a variable ("$name = ...") or to a file ("@name = ...").
 * check_assign_statement parses the left side and either stores a value at once through
 * store_value or, when the right side is a command, leaves the target pending in server_cb.
 * finish_result_assign is the second half: given the command's result, it delivers it to the
 * pending target and clears that. Both ways share write_result_file for files and
 * handle_config_assign or var_set_value for variables. The pending fields hold one target at a
 * time, so a statement must be finished or cleared before the next one begins.
 */
#include "quarn_assign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "json_wr.h"
#include "log.h"
#include "mgr_load.h"
#include "obj_access.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "quarn_files.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "runstack.h"
#include "server_cb.h"
#include "session_cb.h"
#include "tk.h"
#include "typ_base.h"
#include "val.h"
#include "val_dump.h"
#include "val_set.h"
#include "var.h"
#include "xml_util.h"
#include "xml_wr.h"

namespace {

using qmx_text::C;
using qmx_text::X;

const xmlChar *skip_blanks(const xmlChar *p) {
    while (*p && xml_isspace(*p)) {
        ++p;
    }
    return p;
}

// Inline XML on the right of an assignment, read by the manager's parser.
val_value_t *load_inline_xml(obj_template_t *obj, const xmlChar *text, status_t *res) {
    return mgr_load_xml_buffer(text, obj, res);
}

enum class result_form { TEXT, XML, JSON };

// By the name's extension; a name of four characters or less cannot carry one.
result_form form_of(const char *filename) {
    // The last dot counts and case matters: "a.xml" has five characters and gives XML, while
    // "a.xml.txt", "a.XML" and "dir.xml/out" give TEXT.
    const size_t len = std::strlen(filename);
    const char *dot = std::strrchr(filename, '.');
    if (len <= 4 || !dot) {
        return result_form::TEXT;
    }
    if (std::strcmp(dot, ".xml") == 0) {
        return result_form::XML;
    }
    if (std::strcmp(dot, ".json") == 0) {
        return result_form::JSON;
    }
    return result_form::TEXT;
}

// The text printer's output goes to the result file. The engine runs on one thread at a time
// (the API lock), so one stream at a time is printed to.
FILE *text_target = nullptr;

// Matches the printer callback of val_dump_output_t, which is why the stream comes from
// text_target. The log level is ignored, so the output does not depend on the current log setting.
void print_to_target(log_debug_t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(text_target, fmt, args);
    va_end(args);
}

// Starts a new line and then indents it, so the text never ends with a newline of its own;
// write_text_value adds the last one.
void indent_target(log_debug_t, int32_t indent) {
    std::fputc('\n', text_target);
    for (int32_t i = 0; i < indent; ++i) {
        std::fputc(' ', text_target);
    }
}

status_t write_text_value(FILE *fp, val_value_t *val, const session_cb_t *session_cb) {
    text_target = fp;
    const val_dump_output_t out{print_to_target, nullptr, indent_target, FALSE, fp};
    // The session's own indent and display mode are used when there is a session, otherwise the
    // program-wide defaults.
    const int32_t indent = session_cb ? session_cb->session_vars.indent : get_indent();
    const auto mode = static_cast<qmx_display_mode_t>(
        session_cb ? session_cb->session_vars.display_mode : get_quarn_vars()->session_defaults.display_mode);
    dump_value(val, 0, indent, VAL_DUMP_ALT_LOG, mode, FALSE, FALSE, TRUE, FALSE, FALSE, LOG_DEBUG_INFO, &out,
               FALSE);
    std::fputc('\n', fp);
    text_target = nullptr;
    // The callbacks drop the result of each print, so the stream's error flag, which stays set
    // once raised, is read after the whole dump. Output still in the buffer is checked by the
    // flush in write_file.
    return std::ferror(fp) ? ERR_SYS_CANNOT_WRITE_FILE : NO_ERR;
}

// Opens the result file new, owner-only and never through a link; the status for the system
// error otherwise.
FILE *open_result_file(const char *filename, boolean new_only, status_t *res) {
    // O_EXCL makes the open fail if the name exists, while O_TRUNC empties a file that does.
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The mode counts only when
    // this call creates the file.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (new_only ? O_EXCL : O_TRUNC);
    const int fd = ::open(filename, flags, 0600);
    if (fd < 0) {
        *res = status_from_errno();
        return nullptr;
    }
    FILE *fp = ::fdopen(fd, "w");
    // The status is taken from errno before close and unlink, because either of them could
    // overwrite it.
    if (!fp) {
        *res = status_from_errno();
        ::close(fd);
        ::unlink(filename);
    }
    return fp;
}

// Writes either val in the form the file's extension asks for, or text with a newline when val is
// null. Neither is freed here, and the pending target is left alone.
status_t write_file(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val, const xmlChar *text) {
    const char *filename = C(server_cb->result_filename);
    log_debug2("\n*** output file result to '%s'", filename);
    struct stat st;
    // This test gives the plain "already exists" message. lstat also finds a link whose target is
    // missing. A file that appears between this test and the open is still caught by O_EXCL.
    if (server_cb->assign_file_new_only && ::lstat(filename, &st) == 0) {
        log_error("\nError: assignment file '%s' already exists\n", filename);
        return ERR_DATA_EXISTS;
    }
    status_t res = NO_ERR;
    FILE *fp = open_result_file(filename, server_cb->assign_file_new_only, &res);
    if (!fp) {
        if (val) {
            log_error("\nError: assignment file '%s' could not be opened (%s)\n", filename, status_text(res));
        } else {
            log_error("\nError: assignment file '%s' could not be opened\n", filename);
        }
        return res;
    }
    struct stat opened;
    // Asked of the open descriptor and not of the name, so the answer is about the file being
    // written. It keeps the clean-up below from removing a device or a pipe after a failed write.
    const bool regular = ::fstat(::fileno(fp), &opened) == 0 && S_ISREG(opened.st_mode);
    const int32_t indent = session_cb ? session_cb->session_vars.indent : get_indent();
    if (val) {
        switch (form_of(filename)) {
            case result_form::TEXT:
                res = write_text_value(fp, val, session_cb);
                break;
            case result_form::XML:
                res = xml_wr_open_file_ex(fp, val, nullptr, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, 0, indent,
                                          nullptr);
                break;
            case result_form::JSON:
                res = json_wr_check_open_file(fp, val, 0, indent, nullptr);
                break;
        }
    } else if (std::fputs(C(text), fp) == EOF || std::fputc('\n', fp) == EOF) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    // A full disk may show up only when the buffer is written out, so success is not settled
    // before this flush.
    if (res == NO_ERR && std::fflush(fp) != 0) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (res != NO_ERR) {
        log_error("\nError: assignment file '%s' could not be written\n", filename);
    }
    // The stream is closed on every path, but a close error is reported only when nothing failed
    // before it.
    if (std::fclose(fp) != 0 && res == NO_ERR) {
        res = ERR_SYS_CANNOT_CLOSE_FILE;
        log_error("\nError: assignment file '%s' could not be closed\n", filename);
    }
    if (res != NO_ERR && regular) {
        // Half a result is worse than none: whoever reads the file next would take it as whole.
        ::unlink(filename);
    }
    return res;
}

// Carries out "@name =" with nothing on the right. lstat looks at the name itself, so a link is
// refused as not regular instead of its target being judged.
status_t delete_result_file(server_cb_t *server_cb) {
    const char *filename = C(server_cb->result_filename);
    log_debug2("\n*** delete file result '%s'", filename);
    struct stat st;
    status_t res = NO_ERR;
    if (::lstat(filename, &st) != 0) {
        res = status_from_errno();
        log_error("\nError: assignment file '%s' could not be opened\n", filename);
    } else if (S_ISREG(st.st_mode)) {
        if (::unlink(filename) != 0) {
            res = status_from_errno();
            log_error("\nError: assignment file '%s' could not be deleted\n", filename);
        }
    } else {
        log_error("\nError: assignment file '%s' is not a regular file\n", filename);
        res = ERR_OPERATION_FAILED;
    }
    // Runs last, whatever the outcome, since filename points at text held by server_cb and the
    // messages above still need it.
    clear_result(server_cb);
    return res;
}

bool is_choice_or_case(const val_value_t *val) {
    return val->btyp == QMX_BT_CHOICE || val->btyp == QMX_BT_CASE;
}

// The right side once it holds a value: stored in the target the left side named.
status_t store_value(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val, bool fileassign,
                     var_type_t vartype, const xmlChar *name, uint32_t namelen, val_value_t *existing) {
    // Only a value without a schema object, or with a generic one, takes the variable's name. A
    // value of a real object keeps the name it has. For a file target name is null and nothing is
    // renamed.
    if (!val->obj || val->obj == qmx_get_gen_string() || val->obj == qmx_get_gen_any()) {
        if (name) {
            val_set_name(val, name, namelen);
        }
    }
    status_t res = NO_ERR;
    // Raw XML is turned into a value tree unless the session asks to keep it raw.
    if (val->btyp == QMX_BT_EXTERN && !(session_cb && session_cb->session_vars.use_rawxml)) {
        val_value_t *expanded = mgr_load_expand_rawxml(val, &res);
        if (res != NO_ERR || !expanded) {
            // The call may hand back the value it was given; the comparison keeps that one from
            // being freed twice.
            if (expanded != val) {
                val_free_value(expanded);
            }
            val_free_value(val);
            return res != NO_ERR ? res : ERR_OPERATION_FAILED;
        }
        val = expanded;
    }
    if (fileassign) {
        // val must be freed here, as the write only reads it. TRUE also clears the pending target,
        // since no command reply will follow.
        res = write_result_file(server_cb, session_cb, val, nullptr, TRUE);
        val_free_value(val);
        return res;
    }
    // A configuration variable is assigned through its existing value, so there must be one; it is
    // never created here.
    if (vartype == VAR_TYP_CONFIG) {
        if (!existing) {
            val_free_value(val);
            return ERR_OPERATION_FAILED;
        }
        return handle_config_assign(server_cb, session_cb, existing, val, nullptr);
    }
    // Choice and case nodes exist only in the schema and hold no data of their own, so the value
    // is dropped and the statement still succeeds.
    if (is_choice_or_case(val)) {
        log_debug2("\nNot data node type.");
        val_free_value(val);
        return NO_ERR;
    }
    return var_set_value(server_cb->runstack_context, name, namelen, vartype, val);
}

}  // namespace

// The outputs tell the caller what to do next. With getrpc TRUE, the text from len on is a command
// to run, and a target may be pending for its reply. With getrpc FALSE and NO_ERR, the statement
// is complete. A line that starts with neither "$" nor "@" comes back as a plain command with len
// 0.
status_t check_assign_statement(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line,
                                uint32_t *len, boolean *getrpc, boolean *fileassign, boolean unescape) {
    QMX_RET_IF_MISSING(!server_cb || !line || !len || !getrpc || !fileassign, ERR_INT_NULL_PTR);
    *len = 0;
    *getrpc = FALSE;
    *fileassign = FALSE;
    const xmlChar *p = skip_blanks(line);
    if (!*p || (*p != '@' && *p != '$')) {
        *getrpc = TRUE;
        return NO_ERR;
    }
    if (session_cb && session_cb->config_mode) {
        log_error("\nError: assignment statements not allowed in config mode\n");
        *len = static_cast<uint32_t>(p - line);
        return ERR_OPERATION_FAILED;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    bool file = false;
    var_type_t vartype = VAR_TYP_NONE;
    const xmlChar *name = nullptr;
    uint32_t namelen = 0;
    val_value_t *existing = nullptr;
    if (*p == '@') {
        file = true;
        ++p;
        // A literal file name ends at a blank, "=" or the end of the line. None of these is "$",
        // so the variable branch below runs for a file only with the "@$name" form, where the
        // variable holds the file name.
        if (*p != '$') {
            const xmlChar *start = p;
            while (*p && !xml_isspace(*p) && *p != '=') {
                ++p;
            }
            // The name is a piece of the line without a null of its own, so a terminated copy is
            // made for the check.
            const std::string spec(C(start), static_cast<size_t>(p - start));
            if (const status_t res = check_filespec(server_cb, X(spec.c_str()), nullptr); res != NO_ERR) {
                return res;
            }
        }
    }
    if (*p == '$') {
        uint32_t used = 0;
        status_t res = var_parse_ref(rcxt, p, VAR_SIDE_LEFT, &used, &vartype, &name, &namelen, &existing);
        if (res != NO_ERR) {
            return res;
        }
        // Nothing was taken as a variable reference, so the whole line goes back as a command,
        // with len still 0.
        if (used == 0) {
            *getrpc = TRUE;
            return NO_ERR;
        }
        const std::string varname(C(name), namelen);
        p += used;
        if (file) {
            // For "@$name" the variable must already exist and be a string, because its value is
            // used as the path. It is only read; the assignment goes to the file.
            if (!existing) {
                log_error("\nError: file assignment variable not found\n");
                return ERR_VARIABLE_NOT_FOUND;
            }
            if (!typ_is_string(existing->btyp)) {
                log_error("\nError: file assignment variable '%s' is wrong type '%s'\n", varname.c_str(),
                          tk_get_btype_sym(existing->btyp));
                return ERR_VARIABLE_NOT_FOUND;
            }
            res = check_filespec(server_cb, existing->v.str ? existing->v.str : X(""), X(varname.c_str()));
            if (res != NO_ERR) {
                return res;
            }
            // The variable served only to supply the path. Without this, store_value would give
            // the value written to the file that variable's name.
            name = nullptr;
            namelen = 0;
        } else if (vartype == VAR_TYP_SYSTEM) {
            log_error("\nError: system variables are read-only\n");
            return ERR_VARIABLE_IS_READ_ONLY;
        } else {
            (void)set_def_quarn_file_changed(QUARN_FILE_USERVARS, TRUE);
        }
    }
    *fileassign = file ? TRUE : FALSE;
    p = skip_blanks(p);
    if (!*p) {
        log_error("\nError: truncated assignment statement\n");
        clear_result(server_cb);
        return ERR_DATA_MISSING;
    }
    if (*p != '=') {
        log_error("\nError: equals sign '=' expected\n");
        clear_result(server_cb);
        return ERR_WRONG_TOKEN_TYPE;
    }
    p = skip_blanks(p + 1);
    // Inside a false conditional block the left side and the "=" have been checked, but nothing is
    // stored. len covers the whole line and getrpc stays FALSE, so no command is run either.
    if (!runstack_get_cond_state(rcxt)) {
        log_debug("\nrSkipping false conditional command '%s'", C(line));
        clear_result(server_cb);
        *len = static_cast<uint32_t>(std::strlen(C(line)));
        return NO_ERR;
    }
    // An empty right side means removal: "@file =" deletes the file and "$name =" the variable.
    // Configuration variables cannot be removed.
    if (!*p) {
        *len = static_cast<uint32_t>(p - line);
        if (file) {
            return delete_result_file(server_cb);
        }
        if (vartype == VAR_TYP_CONFIG || vartype == VAR_TYP_SYSTEM) {
            log_error("\nError: cannot remove system variables\n");
            clear_result(server_cb);
            return ERR_OPERATION_FAILED;
        }
        return var_remove(rcxt, name, namelen, vartype);
    }
    // A variable that exists keeps its own type for the new value.
    obj_template_t *obj = existing && !file ? existing->obj : nullptr;
    status_t res = NO_ERR;
    // Three outcomes: a value is stored at once; null with an error ends the statement; null with
    // NO_ERR means the right side is a command whose result is assigned later.
    val_value_t *val = var_check_script_val(rcxt, obj, p, TRUE, unescape, load_inline_xml, &res);
    if (val) {
        *len = static_cast<uint32_t>(std::strlen(C(line)));
        return store_value(server_cb, session_cb, val, file, vartype, name, namelen, existing);
    }
    if (res != NO_ERR) {
        clear_result(server_cb);
        return res;
    }
    // A target left from an earlier statement is reported and dropped, and the new statement goes
    // on in its place.
    if (server_cb->result_name) {
        log_error("\nError: result already pending for %s\n", C(server_cb->result_name));
        qmx_mem_free(server_cb->result_name);
        server_cb->result_name = nullptr;
    }
    // Only a variable is recorded by name. For a file, result_name stays null and
    // finish_result_assign goes by result_filename.
    if (!file) {
        server_cb->result_name = xml_strndup(name, namelen);
        if (!server_cb->result_name) {
            return ERR_INT_MALLOC_FAILED;
        }
        server_cb->result_vartype = vartype;
    }
    *len = static_cast<uint32_t>(p - line);
    *getrpc = TRUE;
    // For "$x = get" len is 5, the offset of "get", so the caller runs the line from there.
    return NO_ERR;
}

status_t write_result_file(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val,
                           const xmlChar *text, boolean clear_pending) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // This status stands when no file is pending or there is neither a value nor a text to write.
    status_t res = ERR_INT_NULL_PTR;
    if (server_cb->result_filename && (val || text)) {
        res = write_file(server_cb, session_cb, val, text);
    }
    // finish_result_assign passes FALSE and clears the target itself at its end; store_value
    // passes TRUE.
    if (clear_pending) {
        clear_result(server_cb);
    }
    return res;
}

// Takes over resultval, which is freed or handed on along each path, even when an argument is
// missing. resulttext is only read. If both are given, the value is used and the text ignored;
// with neither, the pending target is just cleared and NO_ERR returned.
status_t finish_result_assign(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *resultval,
                              const xmlChar *resulttext) {
    if (!server_cb || !session_cb) {
        QMX_INTERNAL_ERROR();
        val_free_value(resultval);
        return ERR_INT_NULL_PTR;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    // Borrowed from server_cb and used in the messages below, which is why clear_result comes only
    // at the very end.
    const xmlChar *name = server_cb->result_name;
    const uint32_t namelen = name ? xml_strlen(name) : 0;
    const auto vartype = static_cast<var_type_t>(server_cb->result_vartype);
    status_t res = NO_ERR;
    if (resultval) {
        // A pending file is looked at before a pending variable. The write does not take the
        // value, so it is freed right after.
        if (server_cb->result_filename) {
            res = write_result_file(server_cb, session_cb, resultval, nullptr, FALSE);
            val_free_value(resultval);
        } else if (name && vartype == VAR_TYP_CONFIG) {
            // Only the name was kept while the command ran, so the variable is looked up again. If
            // it is gone, the value is freed and the assignment fails.
            val_value_t *varval = var_get(rcxt, name, VAR_TYP_CONFIG);
            res = varval ? handle_config_assign(server_cb, session_cb, varval, resultval, nullptr)
                         : (val_free_value(resultval), ERR_OPERATION_FAILED);
            if (res == NO_ERR) {
                log_info("\nOK\n");
            }
        } else if (name && is_choice_or_case(resultval)) {
            log_debug2("\nNot data node type.");
            val_free_value(resultval);
            log_info("\nOK\n");
        } else if (name) {
            // A result takes the variable's name whatever its object is, unlike in store_value,
            // where a value with a real schema object keeps its own.
            val_set_name(resultval, name, namelen);
            res = var_set_value(rcxt, name, namelen, vartype, resultval);
            if (res != NO_ERR) {
                log_error("\nError: set result for '%s' failed (%s)\n", C(name), status_text(res));
            } else {
                log_info("\nOK\n");
            }
        } else {
            // Nothing was pending, so the result is dropped and the status stays NO_ERR.
            val_free_value(resultval);
        }
    } else if (resulttext) {
        if (server_cb->result_filename) {
            res = write_result_file(server_cb, session_cb, nullptr, resulttext, FALSE);
        } else if (name && vartype == VAR_TYP_CONFIG) {
            val_value_t *varval = var_get(rcxt, name, VAR_TYP_CONFIG);
            res = varval ? handle_config_assign(server_cb, session_cb, varval, nullptr, resulttext)
                         : ERR_OPERATION_FAILED;
            if (res == NO_ERR) {
                log_info("\nOK\n");
            }
        } else if (name) {
            res = var_set_from_string(rcxt, name, resulttext, vartype);
            if (res != NO_ERR) {
                log_error("\nravav-evu: Error setting variable %s (%s)", C(name), status_text(res));
            } else {
                log_info("\nOK\n");
            }
        }
    }
    clear_result(server_cb);
    return res;
}
