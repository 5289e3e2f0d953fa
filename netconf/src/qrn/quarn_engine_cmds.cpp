/*
 * Starts and stops the recording of RPC timing statistics for a session and loads modules into the
 * client on request. Start opens a statistics file and stores the stream, its path and changed
 * display settings in the session; stop closes the stream and sets those settings back, but leaves
 * the path for the next start. The timing_active flag ties the two together, so a second start or
 * a stop without a start is refused. Module loading is independent of that state: it gathers
 * deviations first, loads the module with them and puts the result on a shared queue.
 */
#include "quarn_engine_cmds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "log.h"
#include "profile_value.h"
#include "qmx.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod_load.h"
#include "qrn_module.h"
#include "quarn_parse.h"
#include "quarn_utils.h"
#include "quarn_vars.h"
#include "server_cb.h"
#include "session_cb.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"

namespace {

using qmx_text::C;

// Lets a unique_ptr release text through qmx_mem_free, the counterpart of the library's own
// allocation.
struct text_deleter {
    void operator()(xmlChar *text) const { qmx_mem_free(text); }
};

FILE *open_stats(const char *path, bool append) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. Mode 0600
    // applies only when the file is created, so an existing file keeps its permissions.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = ::fdopen(fd, append ? "a" : "w");
    if (!fp) {
        // Closing the descriptor can overwrite errno, which the caller turns into its status.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return fp;
}

}  // namespace

// The steps with an error return come before the first change to the session, so a failed start
// leaves its earlier stream and settings in place.
status_t do_start_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                             const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    if (!session_cb) {
        return ERR_OPERATION_FAILED;
    }
    if (session_cb->timing_active) {
        log_error("\nError: RPC timing statistics already active");
        return ERR_RESOURCE_IN_USE;
    }
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // A skipped parse is accepted because both parameters have a fallback.
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    const val_value_t *append = profile_param(valset, "append");
    const bool appending = append && append->v.boo;
    const xmlChar *name = profile_param_str(valset, "statfile");
    // A statfile parameter wins, then the path of the previous start, then the built-in default.
    // Restarting without parameters reuses the last file and empties it, unless append is given.
    if (!name) {
        name = session_cb->rpc_stats_file;
    }
    if (!name) {
        name = to_xml(server_cb->zazov_mode ? "~/.config/TeskWorks/vure-zuzed/quarn_pro_rpc_stats.txt"
                                            : "~/quarn_pro_rpc_stats.txt");
    }
    res = NO_ERR;
    // The name may point into valset, so it has to be expanded before valset is freed.
    std::unique_ptr<xmlChar, text_deleter> expanded(qmx_get_source(name, &res));
    val_free_value(valset);
    if (!expanded) {
        return res != NO_ERR ? res : ERR_INT_MALLOC_FAILED;
    }
    FILE *fp = open_stats(C(expanded.get()), appending);
    if (!fp) {
        // Read before logging, as the log call may change errno.
        res = status_from_errno();
        log_error("\nError: Could not open RPC timing stats file '%s'", C(expanded.get()));
        return res;
    }
    xmlChar *copy = xml_strdup(expanded.get());
    if (!copy) {
        std::fclose(fp);
        return ERR_INT_MALLOC_FAILED;
    }
    if (session_cb->rpc_stats_fp) {
        std::fclose(session_cb->rpc_stats_fp);
    }
    session_cb->rpc_stats_fp = fp;
    session_cb->timing_active = TRUE;
    session_cb->session_vars.time_rpcs = TRUE;
    session_cb->session_vars.time_rpcs_stats = TRUE;
    session_cb->session_vars.echo_replies = FALSE;
    qmx_mem_free(session_cb->timing_file);
    // Two separate copies are kept because each field is freed on its own at the next start.
    session_cb->timing_file = xml_strdup(copy);
    qmx_mem_free(session_cb->rpc_stats_file);
    session_cb->rpc_stats_file = copy;
    return NO_ERR;
}

status_t do_stop_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // The line is parsed only to catch bad input, which is therefore reported even when no timing
    // is active.
    val_free_value(valset);
    if (res != NO_ERR && res != INFO_OPERATION_SKIPPED) {
        return res;
    }
    if (!session_cb || !session_cb->timing_active) {
        log_error("\nError: RPC timing statistics is not active");
        return ERR_OPERATION_FAILED;
    }
    if (session_cb->rpc_stats_fp) {
        std::fclose(session_cb->rpc_stats_fp);
        session_cb->rpc_stats_fp = nullptr;
    }
    session_cb->timing_active = FALSE;
    // The values come from the program-wide getters, because start keeps no copy of what the
    // session had.
    session_cb->session_vars.time_rpcs = get_time_rpcs();
    session_cb->session_vars.time_rpcs_stats = get_time_rpcs_stats();
    session_cb->session_vars.echo_replies = get_echo_replies();
    return NO_ERR;
}

status_t do_mgrload_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            const xmlChar *line, uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    const xmlChar *modname = res == NO_ERR ? profile_param_str(valset, "module") : nullptr;
    if (!modname) {
        val_free_value(valset);
        return res != NO_ERR ? res : ERR_DEFINITION_NOT_FOUND;
    }
    const xmlChar *revision = profile_param_str(valset, "revision");
    // Another revision than the one asked for is no answer: the loader says why it cannot load.
    const qmx_module_t *loaded = qmx_find_module(modname, nullptr);
    // Without a revision any loaded one will do. If A is loaded and B is requested, the load below
    // is attempted.
    if (loaded && (!revision || xml_strcmp(revision, loaded->version) == 0)) {
        if (loaded->version) {
            quarn_out("\nModule '%s' revision '%s' already loaded", C(modname), C(loaded->version));
        } else {
            quarn_out("\nModule '%s' already loaded", C(modname));
        }
        val_free_value(valset);
        return NO_ERR;
    }
    // Deviations are collected before the module is loaded, since the loader takes them as input.
    // The first one that fails ends the loop and the module load is skipped.
    dlq_hdr_t savedevQ;
    dlq_createSQue(&savedevQ);
    for (const val_value_t *dev = profile_param(valset, "deviation"); dev && res == NO_ERR;
         dev = val_next_child_same(dev)) {
        if (dev->res == NO_ERR && dev->v.str) {
            res = qmxmod_load_deviation(dev->v.str, &savedevQ);
        }
    }
    qmx_module_t *mod = nullptr;
    if (res == NO_ERR) {
        res = qmxmod_load_module(modname, revision, &savedevQ, &mod);
    }
    if (res == NO_ERR && mod) {
        modptr_t *modptr = new_modptr(mod, nullptr, nullptr);
        if (modptr) {
            dlq_enque(&modptr->qhdr, get_mgrload_modQ());
        } else {
            res = ERR_INT_MALLOC_FAILED;
        }
    }
    if (res == NO_ERR) {
        if (revision) {
            quarn_out("\nLoad module '%s' revision '%s' OK", C(modname), C(revision));
        } else {
            quarn_out("\nLoad module '%s' OK", C(modname));
        }
    } else {
        quarn_out("\nError: Load module failed (%s)", status_text(res));
    }
    quarn_out("\n");
    // Reached after success and failure alike, so the queue is emptied in both cases. Valset goes
    // last because modname and revision point into it and the messages above print them.
    qmx_clean_save_deviationsQ(&savedevQ);
    val_free_value(valset);
    return res;
}
