/*
 * Answers queries about one managed connection through a handle whose copies share one data
 * record. An accessor that needs changing state first tests for an empty handle, then takes the
 * API lock and walks from the manager block to the engine record behind it. Plain accessors report
 * a missing link in that chain as false, zero or null, while the module lookups throw
 * StatusFailure. Shutdown has two separate steps: a flag that makes the session count as closed,
 * and the freeing of the blocks, which nulls the pointers the accessors test.
 */
#include "api-session.h"

#include <algorithm>
#include <new>
#include <string>

#include "cap.h"
#include "def_reg.h"
#include "log.h"
#include "mgr_io.h"
#include "mgr_startup.h"
#include "obj_access.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmxmod.h"
#include "qrn_module.h"
#include "server_cb.h"
#include "session_cb.h"
#include "typ_base.h"
#include "val.h"
#include "xml_util.h"

namespace tesk {

namespace {

// Takes no lock itself: callers hold the API lock for as long as they use the record, since it is
// freed under that lock.
session_cb_t *recordOf(const mgr_scb_t *mscb) {
    return mscb ? static_cast<session_cb_t *>(mscb->engine_scb) : nullptr;
}

// Connected: not closed, a manager block whose engine record is from connect to conn-shut.
// Under the API lock.
bool connected(const Session::rawdata_t &data) {
    const session_cb_t *record = recordOf(data.mscb);
    // The range test relies on the numeric order of the states. A record in idle (2) falls below
    // connect (3) and fails, while conn-idle (5) passes.
    return !data.closed && record && record->state >= MGR_IO_ST_CONNECT &&
           record->state <= MGR_IO_ST_CONN_SHUT;
}

// A null text stays a null xstring, so callers can tell a missing text from an empty one.
xstring textOf(const xmlChar *text) {
    return xstring(text ? to_char(text) : nullptr);
}

// The texts of a string list, in order.
std::vector<xstring> textsOf(const qmx_list_t &list) {
    std::vector<xstring> texts;
    for (const qmx_lmem_t *mem = qmx_first_lmem(&list); mem; mem = qmx_next_lmem(mem)) {
        texts.push_back(textOf(mem->val.str));
    }
    return texts;
}

// The name names the session's server context and the profile its open saves, which command
// lines address by name: the random characters are folded onto letters and digits (a letter
// first), so that no quote, '=' or '$' ends up in a saved name or a typed line.
std::string sessionName() {
    static constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned kLetters = 52;
    // Leaves out the terminating NUL, giving 62 characters, of which the first 52 are letters.
    constexpr unsigned kAll = sizeof(kNameChars) - 1;
    std::string name = randomText(32);
    for (size_t i = 0; i < name.size(); ++i) {
        const auto drawn = static_cast<unsigned char>(name[i]);
        // For example, a drawn 'z' (122) becomes 's' in first place (122 % 52 = 18) and '8'
        // anywhere else (122 % 62 = 60).
        name[i] = kNameChars[drawn % (i == 0 ? kLetters : kAll)];
    }
    return name;
}

}  // namespace

// ---- shared data

Session::rawdata_t::rawdata_t(uint32_t slotNumber, bool isDefaultSession)
    : slot(slotNumber), identity("session_ids"), isDefault(isDefaultSession), name(sessionName()) {}

// ---- handle

int Session::compare(const Session &other) const {
    // Two empty handles both yield the empty Token and so compare equal.
    const Token mine = data_ ? data_->identity : Token();
    const Token theirs = other.data_ ? other.data_->identity : Token();
    return mine.compare(theirs);
}

// Needs no lock because the slot is const. A result of 0 does not prove the handle empty, as the
// internal session has slot 0 too.
uint32_t Session::id() const {
    return data_ ? data_->slot : 0;
}

bool Session::isValid() const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    return connected(*data_);
}

void Session::_checkValid() const {
    const Session fallback = defaultSession();
    // The default session passes even when it is not connected, so callers must still test for the
    // engine record afterwards.
    if (*this == fallback || isValid()) {
        return;
    }
    throw StatusFailure("the Session object is invalid or has been closed",
                        WARN_SESSION_CLOSED_BY_REMOTE_PEER);
}

// The lock covers only the reading of the pointer. A caller that follows it must hold the API lock
// itself, or the block may be freed meanwhile.
ses_scb_t *Session::scb() const {
    if (!data_) {
        return nullptr;
    }
    auto lock = api_lock();
    return data_->closed ? nullptr : data_->scb;
}

mgr_scb_t *Session::mscb() const {
    if (!data_) {
        return nullptr;
    }
    auto lock = api_lock();
    return data_->mscb;
}

Token Session::token() const {
    if (!data_) {
        return Token();
    }
    auto lock = api_lock();
    // Unlike the identity, this Token is not const, hence the lock.
    return data_->serverToken;
}

Token Session::uniqueId() const {
    return data_ ? data_->identity : Token();
}

uint32_t Session::serverSessionId() const {
    if (!data_) {
        return 0;
    }
    auto lock = api_lock();
    return connected(*data_) ? data_->mscb->agtsid : 0;
}

bool Session::isReady() const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    // connected() has already shown that the record exists, so it is followed without another
    // test.
    return connected(*data_) && recordOf(data_->mscb)->ready;
}

bool Session::inConfigMode() const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    const session_cb_t *record = recordOf(data_->mscb);
    return record && record->config_mode;
}

bool Session::hasStdCapability(uint32_t capstd) const {
    // The range is checked before the cast, so only values below the end marker reach the
    // capability list.
    if (!data_ || capstd >= CAP_STDID_LAST_MARKER) {
        return false;
    }
    auto lock = api_lock();
    return data_->mscb && cap_std_set(&data_->mscb->caplist, static_cast<cap_stdid_t>(capstd));
}

bool Session::setXPathGetVarFn(mgr_var_cbfn_t fn) const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    if (!data_->mscb) {
        return false;
    }
    data_->mscb->getvar_fn = fn;
    return true;
}

SessionModule Session::module(const xstring &name) const {
    _checkValid();
    auto lock = api_lock();
    session_cb_t *record = recordOf(data_->mscb);
    // The lock was released after _checkValid, and a default session may pass without a record, so
    // the record is tested again under this lock.
    if (!record) {
        throw StatusFailure(ERR_OPERATION_FAILED);
    }
    server_cb_t *server = find_server_cb(data_->serverToken, TRUE);
    return SessionModule(qrn_find_module(server, record, reinterpret_cast<const xmlChar *>(name.c_str())),
                         data_);
}

std::vector<SessionModule> Session::modules() const {
    _checkValid();
    auto lock = api_lock();
    session_cb_t *record = recordOf(data_->mscb);
    if (!record) {
        throw StatusFailure(ERR_OPERATION_FAILED);
    }
    std::vector<SessionModule> found;
    // The session's module list, in its order (by name): autoload builds it.
    for (auto *modptr = dlq_firstRec<modptr_t>(&record->modptrQ); modptr; modptr = dlq_nextRec(modptr)) {
        found.emplace_back(modptr->mod, data_);
    }
    return found;
}

bool Session::serverCapabilities(std::vector<xstring> &caps) const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    if (!data_->mscb || !data_->mscb->hello_caps) {
        return false;
    }
    for (const val_value_t *cap = val_get_first_child(data_->mscb->hello_caps); cap;
         cap = val_get_next_child(cap)) {
        // A child that is not a string still adds a null entry, which keeps the texts aligned with
        // the hello's children. Entries are appended to what the caller's vector already holds.
        caps.push_back(typ_is_string(cap->btyp) ? textOf(cap->v.str) : xstring(nullptr));
    }
    return true;
}

bool Session::serverModuleCapabilities(std::vector<module_capability_t> &caps) const {
    if (!data_) {
        return false;
    }
    auto lock = api_lock();
    if (!data_->mscb) {
        return false;
    }
    // Success means growth, not a filled vector: if the caller passes two entries and no module
    // capability is found, the result is false.
    const size_t before = caps.size();
    for (auto *cap = dlq_firstRec<cap_rec_t>(&data_->mscb->caplist.capQ); cap; cap = dlq_nextRec(cap)) {
        if (cap->cap_subject != CAP_SUBJTYP_DM) {
            continue;
        }
        caps.push_back(module_capability_t{textOf(cap->cap_mod), textOf(cap->cap_revision),
                                           textsOf(cap->cap_feature_list), textsOf(cap->cap_deviation_list)});
    }
    return caps.size() > before;
}

Session::type_info_t Session::typeInfo(const xstring &path) const {
    type_info_t info;
    if (path.isNull()) {
        return info;
    }
    std::vector<std::string> parts;
    const std::string text = path.str();
    for (size_t start = 0; start <= text.size();) {
        // Without a further '/', find gives npos and min cuts it to the text's end. Empty parts
        // are dropped, so "/a//b/" yields "a" and "b".
        const size_t end = std::min(text.find('/', start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return info;
    }
    auto lock = api_lock();
    obj_template_t *object = qmx_find_any_object(reinterpret_cast<const xmlChar *>(parts.front().c_str()));
    // Each further name is sought among the children of the object found before; a miss makes the
    // object null and ends the walk.
    for (size_t i = 1; object && i < parts.size(); ++i) {
        object = obj_find_child(object, nullptr, reinterpret_cast<const xmlChar *>(parts[i].c_str()));
    }
    // An object without a type definition leaves the result as it was built, with base type 0 and
    // no names.
    if (object && obj_get_typdef(object)) {
        const SessionObject handle(object);
        info.btype = handle.baseType();
        info.names = handle.enumNames();
    }
    return info;
}

void Session::_markClosed() const {
    if (data_) {
        auto lock = api_lock();
        // Only the flag changes. The blocks stay allocated, and mscb() still returns the manager
        // block while scb() gives null.
        data_->closed = true;
    }
}

void Session::freeEngineBlocks() const {
    if (!data_) {
        return;
    }
    auto lock = api_lock();
    // Borrowed blocks belong to another Session, so only the pointers are dropped; freeing them
    // here would free them twice.
    if (data_->borrowedBlocks) {
        // Their own Session freed them.
        data_->mscb = nullptr;
        data_->scb = nullptr;
        return;
    }
    mgr_free_scb(data_->mscb);
    data_->mscb = nullptr;
    if (data_->scb) {
        // The manager block is already gone, so the back pointer is cleared before ses_free_scb
        // receives a block that would still point at it.
        data_->scb->mgrcb = nullptr;
    }
    ses_free_scb(data_->scb);
    data_->scb = nullptr;
}

// ---- replies

Session::reply_t *Session::_newReply() {
    return new (std::nothrow) reply_t{Token(), xstring(""), xstring(""), false, nullptr};
}

void Session::freeReply(reply_t *reply) {
    if (reply == nullptr) {
        return;
    }
    // The entry holds the value tree as a raw pointer, which delete would not release, so it is
    // freed first. Pointers into the tree are dead afterwards.
    val_free_value(reply->value);
    delete reply;
}

}  // namespace tesk
