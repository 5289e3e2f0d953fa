/*
 * Keeps the enable password in the server context in step with its file. Loading replaces the
 * verifier in memory, saving and removing act on the file, and the two checks decide whether a
 * mode change has to stop at a prompt. The shared state is two strings and two flags in server_cb,
 * which save, exit and removal read or clear in a fixed order. Paths are expanded first, and the
 * tracked-file check comes before the file is replaced or deleted, since it relies on the time
 * recorded by the last load or save.
 */
#include "quarn_passwd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "quarn_files.h"
#include "quarn_parse.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

namespace {

// fgets keeps one byte for the terminator, so a longer first line is cut at 4095 bytes without an
// error.
constexpr size_t LINE_BUFFER = 4096;

using qmx_text::C;

// The prompts go where a command's printed text goes: the console when the engine is
// interactive, the log's write level otherwise.
void say(const char *text) {
    if (interactive_mode()) {
        std::fputs(text, stdout);
        // The prompts end without a line end, so a line-buffered stdout would hold them back
        // without the flush.
        std::fflush(stdout);
    } else {
        log_write("%s", text);
    }
}

// The path given, or the enable-password-file setting, expanded; null with *res set (274 when
// the expansion gave no status of its own) after the expansion's error line, which names
// *res, or 274 with as_failed.
xmlChar *expand_path(const xmlChar *path, status_t *res, const char *format, bool as_failed) {
    const xmlChar *source = path ? path : to_xml(get_enable_password_file());
    *res = NO_ERR;
    xmlChar *expanded = qmx_get_source(source, res);
    if (!expanded) {
        // A null result can come with *res still 0; callers that return *res would then report
        // success for a file they never reached.
        if (*res == NO_ERR) {
            *res = ERR_OPERATION_FAILED;
        }
        log_error(format, C(source), status_text(as_failed ? ERR_OPERATION_FAILED : *res));
    }
    return expanded;
}

// Carries the text into the write callback and the reached flag back out, so that save_passwd can
// choose between its two error texts.
struct passwd_write_t {
    const xmlChar *text;
    bool reached;  // the temporary was made: a failure after this is the write's
};

status_t write_verifier(int fd, void *cookie) {
    auto *w = static_cast<passwd_write_t *>(cookie);
    // Set before the write, so a failure of the write itself already counts as one after the
    // temporary was made.
    w->reached = true;
    const xmlChar *text = w->text ? w->text : to_xml("");
    return qmx_file_write_all(fd, text, xml_strlen(text));
}

}  // namespace

status_t load_passwd(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // Taken before any state changes: when it fails, the password in force stays in force.
    char *line = static_cast<char *>(qmx_mem_alloc(LINE_BUFFER));
    if (!line) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The old verifier goes first, so the early returns below need no clean-up of server_cb. A
    // typed new password and the unsaved flag are not touched.
    server_cb->enable_password_set = FALSE;
    qmx_mem_free(server_cb->enable_password);
    server_cb->enable_password = nullptr;

    status_t res = NO_ERR;
    xmlChar *file = expand_path(path, &res, "\nError: Expand source '%s' failed (%s)", true);
    if (!file) {
        qmx_mem_free(line);
        return NO_ERR;
    }
    FILE *fp = std::fopen(C(file), "r");
    if (!fp) {
        log_debug("\npassword file '%s' could not be opened\n", C(file));
        qmx_mem_free(file);
        qmx_mem_free(line);
        return NO_ERR;
    }
    if (!std::fgets(line, static_cast<int>(LINE_BUFFER), fp)) {
        line[0] = '\0';  // an empty file: an empty verifier
    }
    // "abc\n" has length 4 and becomes "abc". Only the line feed is cut, and the length test keeps
    // the index from falling below 0 for an empty line.
    if (const size_t len = std::strlen(line); len > 0 && line[len - 1] == '\n') {
        line[len - 1] = '\0';
    }
    std::fclose(fp);
    // The recorded time is what later tells the engine's own copy from a rewritten one, so the
    // verifier is adopted only once it is recorded.
    res = update_def_quarn_file_mtime(QUARN_FILE_PASSWORD, file);
    qmx_mem_free(file);
    if (res != NO_ERR) {
        qmx_mem_free(line);
        return NO_ERR;
    }
    // The line buffer itself becomes the verifier, which is why it is not freed here; the next
    // load or free_local_passwd frees it.
    server_cb->enable_password = to_xml(line);
    server_cb->enable_password_set = TRUE;
    return NO_ERR;
}

status_t save_passwd(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    xmlChar *file = expand_path(path, &res, "\nError: Expand source '%s' failed (%s)\n", false);
    if (!file) {
        return res;
    }
    // Has to run before the replacement, which gives the file a new time.
    if (res = check_for_saving_def_quarn_file(QUARN_FILE_PASSWORD, file); res != NO_ERR) {
        qmx_mem_free(file);
        return res;
    }
    // The verifier is only borrowed for the write; server_cb still owns it.
    passwd_write_t w{server_cb->enable_password, false};
    res = qmx_file_replace(C(file), 0600, write_verifier, &w);
    if (res != NO_ERR) {
        log_error(w.reached ? "\nError: Write passwd file '%s' failed (%s)\n"
                            : "\nError: Open passwd file '%s' failed (%s)\n",
                  C(file), status_text(res));
        qmx_mem_free(file);
        return res;
    }
    // By now the file holds the verifier, so the unsaved flag is cleared whatever this returns,
    // while the status still goes to the caller.
    res = update_def_quarn_file_mtime(QUARN_FILE_PASSWORD, file);
    server_cb->enable_password_unsaved = FALSE;
    qmx_mem_free(file);
    return res;
}

void save_passwd_at_exit(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // Must come before free_local_passwd, which frees the string being written. The status of the
    // save is dropped, so the password is forgotten even when it could not be stored.
    if (server_cb->enable_password_set && server_cb->enable_password_unsaved) {
        (void)save_passwd(server_cb, to_xml(QUARN_PASSWD_FILE));
    }
    free_local_passwd(server_cb);
}

void free_local_passwd(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The pointers are nulled after the free, so a second call or a later load does not free them
    // again.
    qmx_mem_free(server_cb->enable_password);
    server_cb->enable_password = nullptr;
    qmx_mem_free(server_cb->new_enable_password);
    server_cb->new_enable_password = nullptr;
    server_cb->enable_password_set = FALSE;
    server_cb->enable_password_unsaved = FALSE;
}

status_t remove_passwd_file(server_cb_t *server_cb, const xmlChar *path) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    xmlChar *file = expand_path(path, &res, "\nError: Expand source '%s' failed (%s)\n", false);
    if (!file) {
        return res;
    }
    if (res = check_for_saving_def_quarn_file(QUARN_FILE_PASSWORD, file); res != NO_ERR) {
        qmx_mem_free(file);
        return res;
    }
    // Cleared before the delete, so both flags are down even if unlink fails. The strings are not
    // freed here.
    server_cb->enable_password_unsaved = FALSE;
    server_cb->enable_password_set = FALSE;
    // A file that is already gone is what was asked for; any other failure leaves it in place.
    if (::unlink(C(file)) != 0 && errno != ENOENT) {
        // errno is turned into a status before logging, because the log call may change it.
        res = status_from_errno();
        log_error("\nError: Remove passwd file '%s' failed (%s)\n", C(file), status_text(res));
    }
    qmx_mem_free(file);
    return res;
}

status_t check_local_passwd_file(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // Both the flag and the string are needed; with either missing, the function returns 0 without
    // a prompt or warning.
    const bool in_force = server_cb->enable_password_set && server_cb->enable_password;
    status_t res = NO_ERR;
    xmlChar *file = qmx_get_source(to_xml(QUARN_PASSWD_FILE), &res);
    FILE *fp = file ? std::fopen(C(file), "r") : nullptr;
    qmx_mem_free(file);
    if (!fp) {
        if (in_force) {
            log_warn("\nWarning:The password file was manually deleted while zo-vizid is running.");
            log_warn_append("\nEnable password is now unset. The privilage mode will not be active");
            free_local_passwd(server_cb);
            (void)remove_passwd_file(server_cb, nullptr);
        }
        return NO_ERR;
    }
    std::fclose(fp);
    if (!in_force) {
        return NO_ERR;
    }
    say("\nEnter password: ");
    return ERR_OPERATION_NOT_SUPPORTED;
}

status_t check_new_enable_password(server_cb_t *server_cb, const xmlChar *password) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    if (server_cb->enable_password_set) {
        log_info("\nenable-password is already set.");
        return NO_ERR;
    }
    // The length counts bytes: 7 are refused, 8 go on to the prompt. A null password takes the
    // error path too.
    if (password && xml_strlen(password) >= QUARN_PASSWD_MIN_LEN) {
        say("\nRe-enter password: ");
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    log_error("\nError: Password must be at least 8 characters\n");
    return ERR_MISSING_PARAMETER;
}

status_t do_enable_password(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // INFO_OPERATION_SKIPPED is let through with a possibly null valset, so such a call still gets
    // the mode check and then the missing-parameter error below.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    res = NO_ERR;
    // Points into valset, so it may be used only until val_free_value at the end.
    const val_value_t *password = valset ? val_find_child(valset, nullptr, to_xml("password")) : nullptr;
    if (!(session_cb && session_cb->config_mode) && !use_enable_mode()) {
        log_error("\nError: configure mode is not active\n");
        res = ERR_OPERATION_FAILED;
    } else if (!password) {
        log_error("\nError: Missing 'password' parameter\n");
        res = ERR_MISSING_PARAMETER;
    } else if (server_cb->enable_password_set) {
        log_error("\nError: Cannot change password when config-enable is set.\n");
        res = ERR_OPERATION_FAILED;
    } else if (password->v.str && *password->v.str) {
        // Copied before the earlier new password is freed, so a failed allocation leaves that one
        // in place.
        xmlChar *copy = xml_strdup(password->v.str);
        if (!copy) {
            res = ERR_INT_MALLOC_FAILED;
        } else {
            qmx_mem_free(server_cb->new_enable_password);
            server_cb->new_enable_password = copy;
        }
    }
    val_free_value(valset);
    return res;
}
