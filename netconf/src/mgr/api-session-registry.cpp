// The process-wide session registry: slots, identities, owned sessions, the default session,
// and the freeing of a session's manager state.
//
// The registry holds weak references except in the owned map. No owning reference is ever let
// go while the registry mutex is held: the last one runs the data's destructor, which takes the
// API lock, and the API lock always comes before the registry mutex.

#include <sys/socket.h>

#include <map>
#include <mutex>
#include <vector>

#include "api-session.h"
#include "api-yangapi.h"
#include "def_reg.h"
#include "log.h"
#include "mgr_io.h"
#include "mgr_ses.h"
#include "mgr_startup.h"
#include "qmx.h"
#include "qmxmod.h"
#include "server_cb.h"
#include "server_cb_free.h"
#include "session_cb.h"
#include "val.h"

namespace tesk {

namespace {

using data_ptr = std::shared_ptr<Session::rawdata_t>;
using weak_ptr = std::weak_ptr<Session::rawdata_t>;

struct registry_t {
    std::recursive_mutex mutex;
    std::map<uint32_t, weak_ptr> slots;
    std::map<Token, weak_ptr> identities;
    std::multimap<uint32_t, data_ptr> owned;
    data_ptr heldDefault;  // the default session while the facade holds it
    uint32_t counter = kFirstSessionSlot;
};

// Never destroyed: owned sessions left at exit must not run their destructors after the
// engine and the library are gone.
registry_t &registry() {
    static registry_t *reg = new registry_t;
    return *reg;
}

using registry_lock = std::lock_guard<std::recursive_mutex>;

void requireFacade() {
    Session::_ensureBridges();
    if (!YangAPI::instanceOrNull()) {
        throw StatusFailure("YangAPI object not initialized", ERR_INT_WRONG_INIT_SEQUENCE);
    }
}

// A live data of the map, or null.
template <class Key>
data_ptr liveEntry(const std::map<Key, weak_ptr> &map, const Key &key, bool &expired) {
    const auto it = map.find(key);
    expired = false;
    if (it == map.end()) {
        return nullptr;
    }
    data_ptr data = it->second.lock();
    expired = data == nullptr;
    return data;
}

session_cb_t *recordOf(const mgr_scb_t *mscb) {
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// Connected, with a block that is not shutting down. Under the API lock.
bool iterable(const Session::rawdata_t &data) {
    const session_cb_t *record = recordOf(data.mscb);
    return !data.closed && record && record->state >= MGR_IO_ST_CONNECT &&
           record->state <= MGR_IO_ST_CONN_SHUT && data.scb && data.scb->state < SES_ST_SHUTDOWN_REQ;
}

}  // namespace

Session::rawdata_t::~rawdata_t() {
    if (responseFile) {
        fclose(responseFile);
        responseFile = nullptr;
    }
    freeManagerSession(false);
    // A context the factory named belongs to whoever made it; only one made for this session goes.
    if (ownsServerContext && !serverToken.isNull() && serverToken != get_default_server_token()) {
        try {
            auto lock = api_lock();
            remove_server_cb(serverToken);
        } catch (...) {
            // Without the lock the context stays until the engine's shut-down frees it.
        }
    }
    for (reply_t &reply : replyQueue) {
        val_free_value(reply.value);
        reply.value = nullptr;
    }
}

void Session::rawdata_t::freeManagerSession(bool system) {
    if (isDefault && (borrowedBlocks || !(system && scb && scb->type == SES_TYP_SYSTEM))) {
        return;
    }
    api_lock_t lock;
    try {
        lock = api_lock();
    } catch (...) {
        // A lock that cannot be taken leaves the blocks to the process's end: freeing them
        // under an I/O pass would be worse.
        return;
    }
    if (internal) {
        ses_free_scb(scb);
        scb = nullptr;
        registry_lock hold(registry().mutex);
        registry().slots[kInternalSlot].reset();
        return;
    }
    log_debug2("\napi-session: free session mgr %u\n", slot);
    if (mscb) {
        if (managerState && qmx_get_session_modQ() == &mscb->temp_modQ) {
            qmx_clear_temp_modQ();
            qmx_clear_session_modQ();
        }
        // The protocol start made this block's queue the library's temporary one: it must not
        // outlive the block.
        if (managerState && qmx_get_temp_modQ() == &mscb->temp_modQ) {
            qmx_clear_temp_modQ();
        }
        // A channel that stalled or was closed takes no orderly close any more: with the
        // connection shut down first, the SSH library's close fails at once instead of waiting
        // for a peer that reads nothing (and leaving its session behind when the wait ends).
        if (mscb->session && mscb->channel_closed && scb && scb->fd >= 0) {
            ::shutdown(scb->fd, SHUT_RDWR);
        }
        mgr_free_scb(mscb);
        mscb = nullptr;
        if (scb) {
            scb->mgrcb = nullptr;
        }
    }
    free_session_cb(ownRecord);
    ownRecord = nullptr;
    if ((managerState || registeredBlocks) && scb && scb->fd >= 0) {
        mgr_io_remove_socket(scb->fd);
        if (def_reg_find_scb(static_cast<uint32_t>(scb->fd)) == scb) {
            def_reg_del_scb(static_cast<uint32_t>(scb->fd));
        }
    }
    if (managerState) {
        qmxmod_clear_altpath();
        qmx_set_cur_modQ(qmx_get_main_modQ());
        qmx_clear_session_modQ();
        managerState = false;
    }
    ses_free_scb(scb);
    scb = nullptr;
    closed = true;
}

// ---- registry

Session Session::lookup(uint32_t sid, bool mustExist) {
    requireFacade();
    data_ptr data;
    bool expired = false;
    {
        registry_lock hold(registry().mutex);
        data = liveEntry(registry().slots, sid, expired);
    }
    if (expired && mustExist) {
        throw StatusFailure(ERR_INT_WRONG_INIT_SEQUENCE);
    }
    return Session(std::move(data));
}

Session Session::lookupByScb(const ses_scb_t *scb, bool mustExist) {
    return scb ? lookup(scb->sid, mustExist) : Session();
}

Session Session::lookupByToken(const Token &identity, bool mustExist) {
    requireFacade();
    data_ptr data;
    bool expired = false;
    {
        registry_lock hold(registry().mutex);
        data = liveEntry(registry().identities, identity, expired);
    }
    if (expired && mustExist) {
        throw StatusFailure(ERR_INT_WRONG_INIT_SEQUENCE);
    }
    return Session(std::move(data));
}

Session Session::lookupBySocket(int32_t fd) {
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    for (const auto &[slot, weak] : registry().slots) {
        data_ptr data = weak.lock();
        if (data && data->scb && data->scb->fd == fd) {
            return Session(std::move(data));
        }
    }
    return Session();
}

Session Session::firstValid() {
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    for (auto it = registry().slots.lower_bound(1); it != registry().slots.end(); ++it) {
        data_ptr data = it->second.lock();
        if (data && iterable(*data)) {
            return Session(std::move(data));
        }
    }
    return Session();
}

Session Session::nextValid(const Session &after) {
    return nextValidAfter(after.id());
}

Session Session::nextValidAfter(uint32_t slot) {
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    for (auto it = registry().slots.upper_bound(slot); it != registry().slots.end(); ++it) {
        data_ptr data = it->second.lock();
        if (data && iterable(*data)) {
            return Session(std::move(data));
        }
    }
    return Session();
}

uint32_t Session::_purgeRegistry() {
    registry_lock hold(registry().mutex);
    registry_t &reg = registry();
    uint32_t live = 0;
    for (auto it = reg.slots.begin(); it != reg.slots.end();) {
        if (!it->second.expired()) {
            live += it->first > kLastCollectorSlot && it->first != kDefaultSlot ? 1 : 0;
            ++it;
        } else if (it->first != kInternalSlot) {
            it = reg.slots.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(reg.identities, [](const auto &entry) { return entry.second.expired(); });
    return live;
}

uint32_t Session::sessionCount() {
    return _purgeRegistry();
}

uint32_t Session::_allocateSlot() {
    _purgeRegistry();
    registry_lock hold(registry().mutex);
    registry_t &reg = registry();
    constexpr uint32_t ring = kLastSessionSlot - kFirstSessionSlot + 1;
    uint32_t candidate =
        reg.counter < kFirstSessionSlot || reg.counter > kLastSessionSlot ? kFirstSessionSlot : reg.counter;
    for (uint32_t tried = 0; tried < ring; ++tried) {
        const uint32_t next = candidate == kLastSessionSlot ? kFirstSessionSlot : candidate + 1;
        if (!reg.slots.contains(candidate)) {
            reg.counter = next;
            return candidate;
        }
        candidate = next;
    }
    log_error("\nError: max slots exceeded; cannot allocate new manager session.\n");
    throw StatusFailure("in Session constructor, max slots exceeded, cannot allocate new manager session",
                        ERR_RESOURCE_DENIED);
}

uint32_t Session::_collectorSlot() {
    registry_lock hold(registry().mutex);
    for (uint32_t slot = kFirstCollectorSlot; slot <= kLastCollectorSlot; ++slot) {
        if (!registry().slots.contains(slot)) {
            return slot;
        }
    }
    return 0;
}

void Session::_register(const std::shared_ptr<rawdata_t> &data, bool identity) {
    registry_lock hold(registry().mutex);
    registry().slots[data->slot] = data;
    if (identity) {
        registry().identities[data->identity] = data;
    }
}

void Session::_registerOwned(const std::shared_ptr<rawdata_t> &data) {
    registry_lock hold(registry().mutex);
    registry().owned.emplace(data->slot, data);
}

void Session::_unregisterOwned(uint32_t sid) {
    std::vector<data_ptr> released;
    {
        registry_lock hold(registry().mutex);
        auto [first, last] = registry().owned.equal_range(sid);
        for (auto it = first; it != last; ++it) {
            released.push_back(std::move(it->second));
        }
        registry().owned.erase(first, last);
    }
    // released goes here, outside the registry mutex.
}

uint32_t Session::_liveBlockCount() {
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    uint32_t count = 0;
    for (const auto &[slot, weak] : registry().slots) {
        const data_ptr data = weak.lock();
        count += data && data->scb ? 1 : 0;
    }
    return count;
}

void Session::_unregisterAllOwned() {
    std::multimap<uint32_t, data_ptr> released;
    {
        registry_lock hold(registry().mutex);
        released.swap(registry().owned);
    }
}

void Session::freeAllManagerSessions() {
    auto lock = api_lock();
    std::vector<data_ptr> live;
    {
        registry_lock hold(registry().mutex);
        for (const auto &[slot, weak] : registry().slots) {
            if (data_ptr data = weak.lock()) {
                live.push_back(std::move(data));
            }
        }
    }
    for (const data_ptr &data : live) {
        data->freeManagerSession(true);
    }
}

// ---- the default session

namespace {

// The blocks the default record names, or new ones for it. Under both locks.
void defaultBlocks(session_cb_t *record, ses_scb_t *&scb, mgr_scb_t *&mscb) {
    if (record->mgr_sid != 0) {
        scb = mgr_ses_get_scb(record->mgr_sid);
        mscb = scb ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
        if (!scb || !mscb) {
            throw StatusFailure(ERR_OPERATION_FAILED);
        }
        return;
    }
    scb = ses_new_scb();
    mscb = scb ? mgr_new_scb() : nullptr;
    if (!mscb) {
        ses_free_scb(scb);
        throw StatusFailure(ERR_INT_MALLOC_FAILED);
    }
    record->mgr_sid = kDefaultSlot;
    scb->sid = kDefaultSlot;
    scb->mgrcb = mscb;
    mscb->engine_scb = record;
}

}  // namespace

Session Session::_heldDefaultSession() {
    registry_lock hold(registry().mutex);
    return Session(registry().heldDefault);
}

void Session::_setHeldDefaultSession(const Session &session) {
    data_ptr released = session.data();
    {
        registry_lock hold(registry().mutex);
        registry().heldDefault.swap(released);
    }
    // released goes here, outside the registry mutex.
}

Session Session::defaultSession() {
    _ensureBridges();
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    bool expired = false;
    if (data_ptr alive = liveEntry(registry().slots, kDefaultSlot, expired)) {
        return Session(std::move(alive));
    }
    server_cb_t *server = get_default_server_cb();
    if (!server) {
        throw StatusFailure("default server_cb is null!", ERR_OPERATION_FAILED);
    }
    session_cb_t *record = get_current_session(server);
    if (!record) {
        throw StatusFailure("default server_cb's session_cb is null!", ERR_OPERATION_FAILED);
    }
    ses_scb_t *scb = nullptr;
    mgr_scb_t *mscb = nullptr;
    const bool borrowed = record->mgr_sid != 0 && record->mgr_sid != kDefaultSlot;
    defaultBlocks(record, scb, mscb);
    data_ptr data = std::make_shared<rawdata_t>(record->mgr_sid, true);
    data->borrowedBlocks = borrowed;
    data->scb = scb;
    data->mscb = mscb;
    data->serverToken = get_default_server_token();
    registry().slots[kDefaultSlot] = data;
    return Session(std::move(data));
}

// ---- blocks the manager registered

status_t Session::_registerOwnedBlocks(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, ERR_MISSING_PARAMETER);
    if (scb->sid > kDefaultSlot) {
        return ERR_INVALID_VALUE;
    }
    auto lock = api_lock();
    registry_lock hold(registry().mutex);
    bool expired = false;
    if (liveEntry(registry().slots, scb->sid, expired) || registry().owned.contains(scb->sid)) {
        return ERR_DUPLICATE_ENTRY;
    }
    data_ptr data;
    try {
        data = std::make_shared<rawdata_t>(scb->sid, false);
    } catch (...) {
        return ERR_INT_MALLOC_FAILED;
    }
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    if (mscb && !mscb->engine_scb) {
        data->ownRecord = new_session_cb(nullptr, nullptr);
        if (!data->ownRecord) {
            return ERR_INT_MALLOC_FAILED;
        }
        data->ownRecord->state = MGR_IO_ST_CONN_IDLE;
        data->ownRecord->mgr_sid = scb->sid;
        mscb->engine_scb = data->ownRecord;
    }
    // Set last: a refusal above leaves the blocks with the caller.
    data->registeredBlocks = true;
    data->scb = scb;
    data->mscb = mscb;
    registry().slots[scb->sid] = data;
    registry().identities[data->identity] = data;
    registry().owned.emplace(scb->sid, std::move(data));
    return NO_ERR;
}

}  // namespace tesk
