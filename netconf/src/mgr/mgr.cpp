/*
 * Prepares manager control blocks and message headers, and keeps two process-wide flags for
 * shutdown and break requests. Reading a flag does not clear it: a break stands until
 * mgr_clear_break or mgr_reset_flags, a shutdown until mgr_reset_flags.
 */
#include "mgr.h"

#include <libssh2.h>

#include <atomic>
#include <cstdio>

#include "log.h"
#include "qmx_mem.h"
#include "ses.h"
#include "xml_msg.h"

namespace {

// The loop reads the shutdown flag between passes, outside the API mutex.
std::atomic<bool> mgr_shutdown_flag{false};
std::atomic<bool> mgr_break_flag{false};

}  // namespace

mgr_scb_t *mgr_new_scb(void) {
    auto *mscb = static_cast<mgr_scb_t *>(qmx_mem_alloc(sizeof(mgr_scb_t)));
    if (mscb != nullptr) {
        mgr_init_scb(mscb);
    }
    return mscb;
}

void mgr_init_scb(mgr_scb_t *mscb) {
    // The block is overwritten without releasing what it held, which suits the raw memory from
    // mgr_new_scb but not a block whose lists are in use.
    QMX_VOID_IF_MISSING(mscb == nullptr);
    *mscb = mgr_scb_t{};
    // The lists are set up after the reset above, which would otherwise wipe them.
    cap_init_caplist(&mscb->caplist);
    dlq_createSQue(&mscb->temp_modQ);
    dlq_createSQue(&mscb->reqQ);
    qmx_init_list(&mscb->strlist, QMX_BT_STRING);
    mgr_scb_set_next_id(mscb, 1);
    // 0 is a valid descriptor, so -1 stands for none.
    mscb->ssh_fd = -1;
}

void mgr_init_msg_hdr(const ses_scb_t *scb, xml_msg_hdr_t *msg) {
    QMX_VOID_IF_MISSING(msg == nullptr);
    xml_msg_init_hdr(msg);
    const auto *mscb = scb != nullptr ? static_cast<const mgr_scb_t *>(scb->mgrcb) : nullptr;
    // Without a session or its manager block the header keeps its defaults.
    if (mscb != nullptr && mscb->use_prefixes) {
        msg->flags |= XML_MSG_FL_PREFIX;
    }
}

void mgr_request_shutdown(void) {
    log_debug3("\nmgr: shutdown requested\n");
    mgr_shutdown_flag = true;
}

boolean mgr_shutdown_requested(void) {
    if (mgr_shutdown_flag) {
        log_debug3("\nmgr: shutdown is set");
        return TRUE;
    }
    return FALSE;
}

void mgr_request_break(void) {
    log_debug3("\nmgr: break requested");
    mgr_break_flag = true;
}

boolean mgr_break_requested(void) {
    if (mgr_break_flag) {
        log_debug3("\nmgr: break is set");
        return TRUE;
    }
    return FALSE;
}

void mgr_clear_break(void) {
    log_debug3("\nmgr: break cleared");
    mgr_break_flag = false;
}

void mgr_reset_flags(void) {
    mgr_shutdown_flag = false;
    mgr_break_flag = false;
}

void mgr_print_libssh2_version(boolean to_log) {
    // The library linked at run time, which may be newer than the headers built against.
    const char *version = libssh2_version(0);
    // Asking for version 0 sets no minimum; the header's text is only the fallback.
    if (version == nullptr) {
        version = LIBSSH2_VERSION;
    }
    if (to_log) {
        log_write("libssh2 version %s", version);
    } else {
        std::printf("libssh2 version %s", version);
    }
}
