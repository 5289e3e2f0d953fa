// Temporary folders of program runs and sessions, and the files kept in them.

#include "qmxmod_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "qmx_file.h"
#include "qmx_mem.h"
#include "qmxmod.h"
#include "tstamp.h"
#include "xml_util.h"

namespace {

// Makes a new private folder; 223 when the name exists already.
status_t make_new_dir(const char *path) {
    // The mode gives access to the owner alone. An existing folder counts as a failure, so a
    // caller that gets NO_ERR knows that it made the folder itself and may remove it again.
    if (mkdir(path, 0700) == 0) {
        return NO_ERR;
    }
    return errno == EEXIST ? ERR_ENTRY_EXISTS : status_from_errno();
}

// rmdir takes only empty folders, so callers must free the records of the content first. A failure
// is logged and does not keep the caller from freeing its record.
void remove_dir(const xmlChar *path) {
    if (path && rmdir(to_char(path)) != 0) {
        log_error("\nError: could not delete temp directory '%s' (%s)\n", to_char(path),
                  status_text(status_from_errno()));
    }
}

template <typename T>
T *new_record(status_t *res) {
    auto *rec = static_cast<T *>(qmx_mem_zalloc(sizeof(T)));
    *res = rec ? NO_ERR : ERR_INT_MALLOC_FAILED;
    return rec;
}

}  // namespace

qmxmod_temp_progcb_t *qmxmod_new_program_tempdir(status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    const char *work = qmxmod_get_teskdir();
    if (!work) {
        *res = ERR_OPERATION_FAILED;
        return nullptr;
    }
    char stamp[TSTAMP_MIN_SIZE];
    tstamp_datetime_dirname(stamp);
    // mkdir makes a single level, so tmp under the work folder must exist already. The last part
    // joins the time stamp and the process id, so for pid 4711 it ends in 4711.
    const std::string name = std::string(work) + "/tmp/" + stamp + std::to_string(getpid());
    xmlChar *path = qmx_get_source(to_xml(name.c_str()), res);
    if (!path) {
        return nullptr;
    }
    *res = make_new_dir(to_char(path));
    auto *progcb = *res == NO_ERR ? new_record<qmxmod_temp_progcb_t>(res) : nullptr;
    if (!progcb) {
        // If the record could not be allocated, the folder made just before has to go again. On
        // ERR_ENTRY_EXISTS the folder is someone else's and stays.
        if (*res == ERR_INT_MALLOC_FAILED) {
            rmdir(to_char(path));
        }
        qmx_mem_free(path);
        return nullptr;
    }
    // The path is not copied: the record owns it from here on, and free_temp_progcb releases it.
    progcb->source = path;
    dlq_createSQue(&progcb->temp_sescbQ);
    return progcb;
}

void free_temp_progcb(qmxmod_temp_progcb_t *progcb) {
    QMX_VOID_QUIET_IF_MISSING(!progcb);
    // Sessions go first, since their folders lie inside this one and rmdir would otherwise fail on
    // it.
    while (auto *sescb = dlq_dequeRec<qmxmod_temp_sescb_t>(&progcb->temp_sescbQ)) {
        free_temp_sescb(sescb);
    }
    remove_dir(progcb->source);
    qmx_mem_free(progcb->source);
    qmx_mem_free(progcb);
}

qmxmod_temp_sescb_t *qmxmod_new_session_tempdir(qmxmod_temp_progcb_t *progcb, uint32_t sidnum,
                                                status_t *res) {
    QMX_RET_IF_MISSING(!progcb || !res, nullptr);
    if (sidnum == 0 || !progcb->source) {
        *res = ERR_INT_INVALID_VALUE;
        return nullptr;
    }
    // Session 5 gets the subfolder 5 of the program's folder. A second request for the same number
    // fails with ERR_ENTRY_EXISTS as long as that subfolder is there.
    const std::string path = std::string(to_char(progcb->source)) + "/" + std::to_string(sidnum);
    *res = make_new_dir(path.c_str());
    if (*res != NO_ERR) {
        return nullptr;
    }
    auto *sescb = new_record<qmxmod_temp_sescb_t>(res);
    xmlChar *source = sescb ? xml_strdup(to_xml(path.c_str())) : nullptr;
    // One test covers both allocations, as source stays null without a record. The folder is on
    // disk by then and is removed again.
    if (!source) {
        qmx_mem_free(sescb);
        rmdir(path.c_str());
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    sescb->source = source;
    sescb->sidnum = sidnum;
    dlq_createSQue(&sescb->temp_filcbQ);
    dlq_enque(&sescb->qhdr, &progcb->temp_sescbQ);
    return sescb;
}

void qmxmod_free_session_tempdir(qmxmod_temp_progcb_t *progcb, uint32_t sidnum) {
    QMX_VOID_IF_MISSING(!progcb);
    if (sidnum == 0) {
        return;
    }
    for (auto *sescb = dlq_firstRec<qmxmod_temp_sescb_t>(&progcb->temp_sescbQ); sescb;
         sescb = dlq_nextRec(sescb)) {
        if (sescb->sidnum == sidnum) {
            // free_temp_sescb does not take the record off its queue, so that has to happen first.
            // The loop must not go on afterwards, because sescb is gone.
            dlq_remove(&sescb->qhdr);
            free_temp_sescb(sescb);
            return;
        }
    }
    // With no sessions at all the call is silent; the error is for a number missing among existing
    // ones.
    if (!dlq_isEmpty(&progcb->temp_sescbQ)) {
        log_error("\nError: sid not found '%d'", static_cast<int>(sidnum));
    }
}

void free_temp_sescb(qmxmod_temp_sescb_t *sescb) {
    QMX_VOID_QUIET_IF_MISSING(!sescb);
    while (auto *filcb = dlq_dequeRec<qmxmod_temp_filcb_t>(&sescb->temp_filcbQ)) {
        free_temp_filcb(filcb);
    }
    remove_dir(sescb->source);
    qmx_mem_free(sescb->source);
    qmx_mem_free(sescb);
}

// Makes the record and its path but no file on disk; writing to source is left to the caller. The
// record stays on the session's queue and is freed with the session at the latest.
qmxmod_temp_filcb_t *qmxmod_new_session_tempfile(qmxmod_temp_sescb_t *sescb, const xmlChar *filename,
                                                 status_t *res) {
    QMX_RET_IF_MISSING(!sescb || !filename || !res, nullptr);
    if (!sescb->source) {
        *res = ERR_MISSING_PARAMETER;
        return nullptr;
    }
    // The file must stay inside the session folder.
    std::string_view name(to_char(filename));
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
        *res = ERR_INVALID_VALUE;
        return nullptr;
    }
    for (auto *filcb = dlq_firstRec<qmxmod_temp_filcb_t>(&sescb->temp_filcbQ); filcb;
         filcb = dlq_nextRec(filcb)) {
        if (xml_strcmp(filcb->filename, filename) == 0) {
            log_error("\nError: cannot create temp file '%s', duplicate entry\n", to_char(filename));
            *res = ERR_ENTRY_EXISTS;
            return nullptr;
        }
    }
    const std::string dir(to_char(sescb->source));
    const std::string path = dir + "/" + std::string(name);
    auto *filcb = new_record<qmxmod_temp_filcb_t>(res);
    xmlChar *source = filcb ? xml_strdup(to_xml(path.c_str())) : nullptr;
    if (!source) {
        qmx_mem_free(filcb);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    filcb->source = source;
    // filename points into source, so it must not be freed by itself and is valid as long as
    // source is. With the folder /w/tmp/x/5 of 10 characters, offset 11 is the first character
    // after the slash.
    filcb->filename = source + dir.size() + 1;
    dlq_enque(&filcb->qhdr, &sescb->temp_filcbQ);
    return filcb;
}

void qmxmod_free_session_tempfile(qmxmod_temp_filcb_t *filcb) {
    QMX_VOID_IF_MISSING(!filcb);
    // The test allows a record that has already left its queue to be freed through here too.
    if (dlq_onQueue(&filcb->qhdr)) {
        dlq_remove(&filcb->qhdr);
    }
    free_temp_filcb(filcb);
}

void free_temp_filcb(qmxmod_temp_filcb_t *filcb) {
    QMX_VOID_QUIET_IF_MISSING(!filcb);
    // A record whose file was never written leaves nothing to remove.
    if (filcb->source && unlink(to_char(filcb->source)) != 0 && errno != ENOENT) {
        log_error("\nError: could not delete temp file '%s' (%s)\n", to_char(filcb->source),
                  status_text(status_from_errno()));
    }
    qmx_mem_free(filcb->source);
    qmx_mem_free(filcb);
}
