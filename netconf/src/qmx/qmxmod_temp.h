#pragma once
// Temporary folders and files: one folder per program run inside the work folder's "tmp",
// one subfolder per session, and the files a session keeps there. Folders are private
// (0700) and never reused: a name that exists already is refused.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct qmxmod_temp_progcb_t {
    dlq_hdr_t qhdr;
    xmlChar *source;        // folder path
    dlq_hdr_t temp_sescbQ;  // qmxmod_temp_sescb_t
};

struct qmxmod_temp_sescb_t {
    dlq_hdr_t qhdr;
    xmlChar *source;        // folder path
    uint32_t sidnum;        // session id, not 0
    dlq_hdr_t temp_filcbQ;  // qmxmod_temp_filcb_t
};

struct qmxmod_temp_filcb_t {
    dlq_hdr_t qhdr;
    xmlChar *source;          // full path
    const xmlChar *filename;  // points into source
};

// work folder + "/tmp/" + UTC date and time (14 digits) + process id.
qmxmod_temp_progcb_t *qmxmod_new_program_tempdir(status_t *res);
// Frees the session records, removes the folder and frees the record.
void free_temp_progcb(qmxmod_temp_progcb_t *progcb);
qmxmod_temp_sescb_t *qmxmod_new_session_tempdir(qmxmod_temp_progcb_t *progcb, uint32_t sidnum, status_t *res);
void qmxmod_free_session_tempdir(qmxmod_temp_progcb_t *progcb, uint32_t sidnum);
void free_temp_sescb(qmxmod_temp_sescb_t *sescb);
// A record for a file of the session folder (the file itself is not made); the name must be
// one plain file name.
qmxmod_temp_filcb_t *qmxmod_new_session_tempfile(qmxmod_temp_sescb_t *sescb, const xmlChar *filename,
                                                 status_t *res);
void qmxmod_free_session_tempfile(qmxmod_temp_filcb_t *filcb);
void free_temp_filcb(qmxmod_temp_filcb_t *filcb);
