/*
 * Runs a script file as a child process and turns the way it ended into a status. start_script
 * settles path, interpreter and arguments, refuses an overlong line and gives the vector to spawn;
 * int_start_shell_command_for then waits in run_child, wrapped in quarn_wait_released so that the
 * API lock is free meanwhile. While it is free the context or session may go away, so neither
 * pointer may be followed again until the second lookup has succeeded. start_shell_file stops
 * after the start and leaves reaping the process to its caller.
 */
#include "quarn_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "mgr.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmx_mem.h"
#include "qmxmod_find.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "ses.h"
#include "session_cb.h"
#include "val.h"
#include "xml_util.h"

extern char **environ;

namespace {

using qmx_text::C;

// How long run_child lets a script react to SIGTERM before it sends SIGKILL.
constexpr int KILL_GRACE_MS = 2000;

// Lets start_script own the text find_script returns, so that it is released on each way out.
struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};

// The interpreter of a script path: python-command for a ".py" path longer than the suffix;
// otherwise shell-command while the shell runs us or someone changed it, else $SHELL.
std::string interpreter_of(const std::string &path) {
    // The match is case-sensitive and needs a name before the suffix: "a.py" goes to Python, while
    // ".py" alone or "a.PY" falls through to the shell.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".py") == 0) {
        const char *python = get_python_command();
        log_debug2("\nGot %s command '%s'", "Python", python);
        return python;
    }
    const char *shell = get_shell_command();
    // A command equal to "/bin/bash" counts as unchanged, so setting that very value by hand still
    // lets $SHELL decide outside program mode 2.
    if (get_program_mode() == 2 || std::strcmp(shell, "/bin/bash") != 0) {
        log_debug2("\nGot %s command '%s'", "Shell", shell);
        return shell;
    }
    if (const char *env = std::getenv("SHELL"); env && *env) {
        log_debug2("\nGot SHELL env-var '%s'", env);
        return env;
    }
    log_debug2("\nNo SHELL env-var found");
    return "/bin/bash";
}

// The record's four arguments, "none" where a part is missing.
std::vector<std::string> record_arguments(quarn_custom_run_t *record) {
    std::vector<std::string> args;
    std::string command = "none";
    // An rpc "run" of module "m" without a revision gives "m@none:run"; without an rpc or module
    // name the whole word is "none".
    if (record->rpc && obj_get_mod_name(record->rpc)) {
        const xmlChar *rev = obj_get_mod_version(record->rpc);
        command = std::string(C(obj_get_mod_name(record->rpc))) + "@" + (rev ? C(rev) : "none") + ":" +
                  C(obj_get_name(record->rpc));
    }
    args.push_back(command);
    // User and address count only as a pair; with one of them absent the argument is "none", which
    // keeps the later arguments in their positions.
    args.push_back(record->user && record->address ? std::string(C(record->user)) + "@" + C(record->address)
                                                   : std::string("none"));
    args.push_back(record->input_file ? C(record->input_file) : "none");
    const char *level = log_get_debug_level_string(log_get_log_level());
    args.push_back(level ? level : "none");
    return args;
}

// P1 to P9 of the set, in order; absent ones leave no gap.
std::vector<std::string> valset_arguments(val_value_t *valset) {
    std::vector<std::string> args;
    if (!valset) {
        return args;
    }
    char name[3] = {'P', '1', '\0'};
    for (char digit = '1'; digit <= '9'; ++digit) {
        name[1] = digit;
        const val_value_t *parm = val_find_child(valset, nullptr, reinterpret_cast<const xmlChar *>(name));
        // With P1 and P3 given and P2 absent, the script receives P3 as its second argument, so it
        // cannot tell from the position which parameter was left out.
        if (parm && parm->res == NO_ERR && parm->v.str) {
            args.emplace_back(C(parm->v.str));
        }
    }
    return args;
}

// Bytes of the line the shell would have seen, NUL included.
size_t line_length(const std::string &interpreter, const std::string &path,
                   const std::vector<std::string> &args) {
    // Counts what the joined line would take: "/bin/sh" with "/a.sh" and the argument x is 7+1+5+1
    // = 14, plus 1 for a space and 3 for the quoted word, 18 in all. The one after the path stands
    // for the NUL.
    size_t len = interpreter.size() + 1 + path.size() + 1;
    for (const auto &arg : args) {
        len += 1 + quarn_shell_quote(arg.c_str()).size();
    }
    return len;
}

// The script's path: found on the script path, or a name that exists but is no regular file
// (which the file check then refuses). nullptr with *res set otherwise.
xmlChar *find_script(const xmlChar *script, status_t *res) {
    xmlChar *path = qmxmod_find_script_file_ex(script, TRUE, res);
    if (path) {
        return path;
    }
    struct stat st {};
    // Clearing the status lets a directory, for instance, reach check_script, which reports it as
    // "not a file" instead of as not found.
    if (::stat(C(script), &st) == 0 && !S_ISREG(st.st_mode)) {
        *res = NO_ERR;
        return xml_strdup(script);
    }
    log_error("\nError: script file (%s) not found.", C(script));
    return nullptr;
}

// stat follows symbolic links, so a link to a regular file passes. Read access is enough because
// the interpreter opens the script; the execute bit plays no part.
status_t check_script(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const status_t res = status_from_errno();
        log_error("\nError: file '%s' could not be opened\n", path.c_str());
        return res;
    }
    if (!S_ISREG(st.st_mode)) {
        log_error("\nError: '%s' is not a file\n", path.c_str());
        return ERR_OPERATION_FAILED;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return status_from_errno();
    }
    return NO_ERR;
}

// Clamped at 0 because poll takes a negative time as no limit. Part milliseconds are cut off, so
// the last fraction before the deadline already reads as 0.
int remaining_ms(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the child ends or timeout_ms passes (-1: no limit). TRUE with *status when it ended.
bool wait_child(pid_t pid, int pidfd, int timeout_ms, int *status) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // The child is looked at before the clock, so one that ended just at the deadline still
        // counts as ended and is reaped here.
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid) {
            return true;
        }
        // With no status to be had, for example ECHILD because the child was reaped elsewhere, the
        // wait ends with status 0, which the runner reads as exit code 0. EINTR goes round again.
        if (done < 0 && errno != EINTR) {
            *status = 0;
            return true;
        }
        const int left = timeout_ms < 0 ? -1 : remaining_ms(end);
        if (timeout_ms >= 0 && left == 0) {
            return false;
        }
        if (pidfd >= 0) {
            // The descriptor becomes readable when the process ends. The result of poll is not
            // needed: after a wake-up, a time-out or a signal, the next waitpid and clock check
            // decide.
            struct pollfd pfd = {pidfd, POLLIN, 0};
            (void)::poll(&pfd, 1, left);
        } else {
            // No process descriptor (an old kernel): a short sleep between looks.
            const int slice = left < 0 || left > 50 ? 50 : left;
            ::usleep(static_cast<useconds_t>(slice) * 1000);
        }
    }
}

// timed_out stays set even when the script ended by itself within the grace time after SIGTERM, so
// the runner reports a time-out whatever the status says.
struct child_result_t {
    status_t res = NO_ERR;
    int status = 0;
    bool timed_out = false;
};

// Starts the vector and waits for it (the lock let go by the caller).
child_result_t run_child(pid_t pid, uint32_t timeout_sec) {
    child_result_t out;
    // An unreaped child keeps its pid, so opening the descriptor after the start still names the
    // right process. On failure the value is negative and wait_child falls back to short sleeps.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    constexpr uint32_t LONGEST_SEC = INT_MAX / 1000;
    // 0 seconds means no limit. Larger values are capped at 2,147,483 seconds, whose 2,147,483,000
    // ms still fit an int; without the cap the product could overflow and turn negative.
    const int timeout_ms = timeout_sec ? static_cast<int>(std::min(timeout_sec, LONGEST_SEC)) * 1000 : -1;
    // SIGTERM first, then SIGKILL after the grace time. SIGKILL cannot be caught, so the last wait
    // needs no limit, and it also reaps the child so that no zombie stays behind.
    if (!wait_child(pid, pidfd, timeout_ms, &out.status)) {
        out.timed_out = true;
        ::kill(pid, SIGTERM);
        if (!wait_child(pid, pidfd, KILL_GRACE_MS, &out.status)) {
            ::kill(pid, SIGKILL);
            (void)wait_child(pid, pidfd, -1, &out.status);
        }
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    return out;
}

status_t spawn(const std::string &interpreter, const std::string &path, const std::vector<std::string> &args,
               pid_t *pid) {
    std::vector<char *> argv;
    // The three extra places are interpreter, path and the closing null. The pointers lead into
    // the caller's strings, which must stay unchanged until the spawn call has returned.
    argv.reserve(args.size() + 3);
    argv.push_back(const_cast<char *>(interpreter.c_str()));
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ERR_INT_MALLOC_FAILED;
    }
    // The script sees none of the engine's sockets or files, and reads nothing from it.
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // From here on the first step that fails leaves its error in rc, which skips the remaining
    // steps and still reaches the two destroy calls at the end.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    // A blocked or ignored signal stays so across exec. Without the empty mask and the default
    // actions, a script could inherit a deaf SIGTERM, and the time-out would have to go on to
    // SIGKILL.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&attr, &none);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    }
    if (rc == 0) {
        // Without these flags the mask and the default set stored above would have no effect.
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) {
        // An interpreter name without a slash is looked up on PATH. The call returns its error
        // number instead of setting errno, hence strerror(rc).
        rc = posix_spawnp(pid, interpreter.c_str(), &actions, &attr, argv.data(), environ);
        if (rc != 0) {
            log_error("\nError: interpreter '%s' could not be started (%s)\n", interpreter.c_str(),
                      std::strerror(rc));
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? NO_ERR : ERR_OPERATION_FAILED;
}

}  // namespace

// Inside single quotes the shell gives no character but the quote a meaning, so a quote closes the
// word, adds an escaped one and reopens it: it's becomes 'it'\''s'. Null gives the empty word ''.
std::string quarn_shell_quote(const char *value) {
    std::string word = "'";
    for (const char *p = value ? value : ""; *p; ++p) {
        if (*p == '\'') {
            word += "'\\''";
        } else {
            word += *p;
        }
    }
    word += '\'';
    return word;
}

status_t build_event_parms(quarn_custom_run_t *record, std::string *line, uint32_t *added) {
    QMX_RET_IF_MISSING(!record || !line || !added, ERR_INT_NULL_PTR);
    *added = 0;
    const size_t start = line->size();
    uint32_t index = 1;
    for (const auto &arg : record_arguments(record)) {
        *line += ' ';
        if (record->script_kind == QRN_SCRIPT_ENGINE) {
            *line += "P" + std::to_string(index) + "=";
        }
        *line += quarn_shell_quote(arg.c_str());
        ++index;
    }
    // The 1 stands for the NUL: a line of 2,047 bytes passes, one of 2,048 is refused. Cutting
    // back to start returns the caller's line as it came, with *added still 0.
    if (line->size() + 1 > QRN_SHELL_LINE_MAX) {
        line->resize(start);
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    *added = static_cast<uint32_t>(line->size() - start);
    return NO_ERR;
}

status_t quarn_wait_released(server_cb_t *server_cb, session_cb_t *session_cb,
                             const std::function<void()> &wait) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    // Name and session id are copied while the lock is held, since both records may be freed
    // during the wait and could not be asked afterwards.
    const std::string name = C(server_cb->name);
    const bool named = server_cb->name != nullptr;
    const uint32_t sid = session_cb ? session_cb->mgr_sid : 0;
    {
        // The inner block bounds the unlocked time: the lock is back when the scope ends, before
        // the lookups below walk shared lists.
        const api_unlock_scope_t unlocked;
        wait();
    }
    server_cb_t *again = named
                             ? find_server_cb_by_name(reinterpret_cast<const xmlChar *>(name.c_str()), FALSE)
                             : get_default_server_cb();
    if (again != server_cb) {
        return ERR_OPERATION_FAILED;
    }
    if (!session_cb) {
        return NO_ERR;
    }
    // The id finds the manager's record, and its link back to this very session proves the session
    // is still the same one, even if another now uses the id.
    if (sid) {
        ses_scb_t *scb = mgr_ses_get_scb(sid);
        const auto *mscb = scb ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
        return mscb && mscb->engine_scb == session_cb ? NO_ERR : ERR_OPERATION_FAILED;
    }
    // A session that was not connected has no id to look up. The walk compares addresses against
    // the live queue and does not follow session_cb itself, which may be stale.
    for (auto *record = dlq_firstRec<session_cb_t>(&again->session_cbQ); record;
         record = dlq_nextRec(record)) {
        if (record == session_cb) {
            return NO_ERR;
        }
    }
    return ERR_OPERATION_FAILED;
}

namespace {

// Finds, checks and starts the script; its process in *pid, its path in *started.
status_t start_script(const xmlChar *script, val_value_t *valset, quarn_custom_run_t *record, pid_t *pid,
                      std::string *started) {
    status_t res = NO_ERR;
    std::string path;
    if (script) {
        std::unique_ptr<xmlChar, text_deleter> found(find_script(script, &res));
        if (!found) {
            return res;
        }
        path = C(found.get());
    } else if (record && record->script_path) {
        path = C(record->script_path);
    } else {
        return ERR_OPERATION_FAILED;
    }
    const std::string interpreter = interpreter_of(path);
    if ((res = check_script(path)) != NO_ERR) {
        return res;
    }
    // The record's arguments go along when there is neither a script name nor a parameter set.
    // Otherwise P1 to P9 are used, and a null set gives no arguments.
    const std::vector<std::string> args =
        !script && record && !valset ? record_arguments(record) : valset_arguments(valset);
    if (line_length(interpreter, path, args) > QRN_SHELL_LINE_MAX) {
        log_error("\nError: the command line of '%s' is too long\n", path.c_str());
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        std::string line = interpreter + " " + path;
        for (const auto &arg : args) {
            line += " " + quarn_shell_quote(arg.c_str());
        }
        log_debug2("\nAbout to invoke system command:\n'%s'\n", line.c_str());
    }
    *started = path;
    return spawn(interpreter, path, args, pid);
}

}  // namespace

status_t start_shell_file(const xmlChar *script, val_value_t *valset, pid_t *pid) {
    QMX_RET_IF_MISSING(!script || !pid, ERR_INT_NULL_PTR);
    std::string path;
    return start_script(script, valset, nullptr, pid, &path);
}

status_t int_start_shell_command(server_cb_t *server_cb, const xmlChar *script, val_value_t *valset,
                                 quarn_custom_run_t *record) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    return int_start_shell_command_for(server_cb, server_cb->cur_session, script, valset, record);
}

status_t int_start_shell_command_for(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *script,
                                     val_value_t *valset, quarn_custom_run_t *record) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    pid_t pid = 0;
    std::string path;
    status_t res = start_script(script, valset, record, &pid, &path);
    if (res != NO_ERR) {
        return res;
    }
    // Read before the wait, because the session may no longer exist after it; the message below
    // uses this copy.
    const uint32_t timeout =
        session_cb ? session_cb->session_vars.timeout : get_quarn_vars()->session_defaults.timeout;
    child_result_t child;
    res = quarn_wait_released(server_cb, session_cb, [&] { child = run_child(pid, timeout); });
    // Tested before the lookup's status, so a stopped script is reported as a time-out even if the
    // session went away meanwhile.
    if (child.timed_out) {
        log_error("\nError: script '%s' still ran after %u seconds and was stopped\n", path.c_str(), timeout);
        return ERR_TIMEOUT_OCCURRED;
    }
    if (res != NO_ERR) {
        return res;
    }
    // Follows the shell's convention: exit 3 gives 3, and a death by signal 9 gives 128 + 9 = 137.
    const int code = WIFEXITED(child.status)     ? WEXITSTATUS(child.status)
                     : WIFSIGNALED(child.status) ? 128 + WTERMSIG(child.status)
                                                 : 0;
    if (code != 0) {
        log_warn("\nWarning: system() returned error: %d \n", code);
        return ERR_OPERATION_FAILED;
    }
    return NO_ERR;
}

status_t run_shell_file(server_cb_t *server_cb, const xmlChar *script, val_value_t *valset) {
    return int_start_shell_command(server_cb, script, valset, nullptr);
}
