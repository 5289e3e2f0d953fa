// The collector constructor: a Session over a descriptor a collector accepted, in one of the
// slots 1 to 10, idle at once (no hello), with an engine record of its own in conn-idle.
// Under the API lock from start to end: nothing here waits on a peer.

#include "api-session-tempdir.h"
#include "api-session.h"
#include "api-yangapi.h"
#include "def_reg.h"
#include "log.h"
#include "mgr_collector.h"
#include "mgr_io.h"
#include "qmxmod_temp.h"
#include "server_cb.h"
#include "ses_msg.h"
#include "session_cb.h"

namespace tesk {

namespace {

// The protocol and manager blocks with the first output buffer.
void collector_blocks(Session::rawdata_t &data) {
    data.scb = ses_new_scb();
    data.mscb = data.scb ? mgr_new_scb() : nullptr;
    if (data.mscb == nullptr) {
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    data.scb->mgrcb = data.mscb;
    const status_t res = ses_msg_new_buff(data.scb, TRUE, &data.scb->outbuff);
    if (res != NO_ERR) {
        throw StatusFailure("in Session constructor, no output buffers available", res);
    }
}

}  // namespace

Session::Session(const mgr_collector_t &collector) {
    _ensureBridges();
    if (YangAPI::instanceOrNull() == nullptr) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
    const api_lock_t lock = api_lock();
    const uint32_t slot = _collectorSlot();
    if (slot == 0) {
        throw StatusFailure("in Session constructor, no free collector slot", ERR_RESOURCE_DENIED);
    }
    data_ = std::make_shared<rawdata_t>(slot, false);
    _register(data_, true);
    if (collector.transport == SES_TRANSPORT_VOZ_OVU) {
        throw StatusFailure(ERR_OPERATION_NOT_SUPPORTED);
    }
    collector_blocks(*data_);
    server_cb_t *server = find_server_cb(collector.server, FALSE);
    if (server == nullptr) {
        throw StatusFailure("failed to get server_cb", ERR_OPERATION_FAILED);
    }
    // The collector's context is not the session's own: it stays when the session goes.
    data_->serverToken = collector.server;
    session_cb_t *record = new_session_cb(server, nullptr);
    if (record == nullptr) {
        throw StatusFailure("failed to create session_cb", ERR_INT_MALLOC_FAILED);
    }
    data_->ownRecord = record;
    record->state = MGR_IO_ST_CONN_IDLE;
    record->mgr_sid = slot;
    data_->mscb->engine_scb = record;
    log_debug4("\nSession: new session_cb %p for mscb %p", static_cast<void *>(record),
               static_cast<void *>(data_->mscb));
    ses_scb_t *scb = data_->scb;
    scb->transport = static_cast<ses_transport_t>(collector.transport);
    scb->protocol = static_cast<ses_protocol_t>(collector.protocol);
    scb->type = static_cast<ses_type_t>(collector.type);
    scb->state = SES_ST_IDLE;
    scb->mode = SES_MODE_XML;
    data_->managerState = true;
    const server_cb_t *fallback = get_default_server_cb();
    attach_session_tempdir(*data_, fallback ? fallback->program_tempdir : nullptr);
    log_debug("\nStarting Collector session");
    scb->peerport = collector.port;
    scb->fd = collector.fd;
    scb->sid = slot;
    scb->inready.sid = slot;
    scb->outready.sid = slot;
    const status_t res = def_reg_add_scb(static_cast<uint32_t>(scb->fd), scb);
    if (res != NO_ERR) {
        throw StatusFailure(res);
    }
}

}  // namespace tesk
