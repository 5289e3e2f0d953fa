/*
 * Sends the manager's requests and matches incoming replies to them. A request is created with a
 * message-id, given its data by the caller, and passed to mgr_rpc_send_request, which writes it
 * raw, as a NETCONF <rpc> or as an HTTP or CoAP request. While it waits it sits both in the
 * session's reqQ, in sending order, and in a hash index by message-id, and the two must change
 * together. mgr_rpc_dispatch parses an <rpc-reply>, takes the matching request out of both and
 * hands the pair to the request's callback.
 */
#include "mgr_rpc.h"

#include <sys/time.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "json_wr.h"
#include "log.h"
#include "mgr.h"
#include "mgr_hello.h"
#include "mgr_http.h"
#include "mgr_io.h"
#include "mgr_val_parse.h"
#include "mgr_xml.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "qmx.h"
#include "qmx_lookup.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "qmx_settings.h"
#include "qmx_str.h"
#include "ses.h"
#include "ses_msg_util.h"
#include "top.h"
#include "val.h"
#include "val_dump.h"
#include "val_print.h"
#include "val_query.h"
#include "val_set.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xml_wr.h"
#include "xmlns.h"

// Open addressing over the waiting requests, hashed by message-id text; a slot is empty, a
// request or the tombstone of one that left. Raw requests all share the hash of "RAW".
struct mgr_rpc_index_t {
    mgr_rpc_req_t **slots;
    uint32_t size;  // a power of two
    uint32_t live;
    uint32_t used;  // live entries and tombstones
    // Lets mgr_rpc_find_request skip the second search when no raw request is waiting.
    uint32_t raw_count;
    // Gives queued requests a rising number, because the place in the table says nothing about age
    // once ids collide or tombstones are reused.
    uint64_t next_seq;
};

namespace {

using qmx_text::X;

// Has to be a power of two, since slots are picked by masking with size - 1 and the table grows by
// doubling.
constexpr uint32_t kIndexMinSize = 16;
// The id after this one is 0, so the sequence runs 4294967293, 4294967294, 0, 1.
constexpr uint32_t kLastMsgId = 4294967294U;

// Used for its address alone. Code that walks the slots has to compare with kTomb before it reads
// a request's fields, as the record has no msg_id to compare or hash.
mgr_rpc_req_t tombstone_rec;
mgr_rpc_req_t *const kTomb = &tombstone_rec;

boolean rpc_registered;

// The 32-bit FNV-1a hash; the multiplication wraps, which unsigned arithmetic defines. Insertion,
// removal and search must all hash the same text, so msg_id may not change while a request is in
// the index.
uint32_t hash_text(const xmlChar *text) {
    uint32_t h = 2166136261U;
    for (; *text; ++text) {
        h = (h ^ *text) * 16777619U;
    }
    return h;
}

// Rehashes the live entries into a table of newsize slots; 3 when memory runs out.
status_t index_resize(mgr_rpc_index_t *index, uint32_t newsize) {
    // The new table is filled completely before the old one is freed, so running out of memory
    // leaves the index as it was. newsize must be a power of two larger than the number of live
    // entries, or the search for an empty slot would not end.
    auto **slots = static_cast<mgr_rpc_req_t **>(qmx_mem_zalloc(sizeof(mgr_rpc_req_t *) * newsize));
    if (slots == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    for (uint32_t i = 0; i < index->size; ++i) {
        mgr_rpc_req_t *req = index->slots[i];
        if (req == nullptr || req == kTomb) {
            continue;
        }
        uint32_t pos = hash_text(req->msg_id) & (newsize - 1);
        // A plain NULL test is enough here, because tombstones are not copied into the new table.
        while (slots[pos] != nullptr) {
            pos = (pos + 1) & (newsize - 1);
        }
        slots[pos] = req;
    }
    qmx_mem_free(index->slots);
    index->slots = slots;
    index->size = newsize;
    // The rehash has dropped the tombstones, so the used slots are now just the live ones. Called
    // with the present size, this function is thus a clean-up.
    index->used = index->live;
    return NO_ERR;
}

void index_free(mgr_scb_t *mscb) {
    if (mscb->reqix != nullptr) {
        qmx_mem_free(mscb->reqix->slots);
        qmx_mem_free(mscb->reqix);
        mscb->reqix = nullptr;
    }
}

// Room for one more entry, so that queueing a request cannot fail half-way.
status_t index_reserve(mgr_scb_t *mscb) {
    if (mscb->reqix == nullptr) {
        auto *index = static_cast<mgr_rpc_index_t *>(qmx_mem_zalloc(sizeof(mgr_rpc_index_t)));
        if (index == nullptr) {
            return ERR_INT_MALLOC_FAILED;
        }
        mscb->reqix = index;
        status_t res = index_resize(index, kIndexMinSize);
        if (res != NO_ERR) {
            // An index without a slot array must not stay on the session, since the other
            // functions read slots as soon as reqix is set.
            index_free(mscb);
        }
        return res;
    }
    mgr_rpc_index_t *index = mscb->reqix;
    // Keeps at most three quarters of the slots used, tombstones included, so a probe always meets
    // an empty slot and ends. With 16 slots a twelfth entry fits (12 * 4 = 48, 16 * 3 = 48), while
    // a thirteenth leads to a resize. The sums are done in 64 bits so that they cannot wrap.
    if ((static_cast<uint64_t>(index->used) + 1) * 4 <= static_cast<uint64_t>(index->size) * 3) {
        return NO_ERR;
    }
    // Mostly tombstones: clean up in place; else grow.
    const uint32_t newsize = (index->live + 1) * 2 < index->size ? index->size : index->size * 2;
    // With 16 slots of which 12 are used, 6 live entries give 14 < 16 and a rehash at the same
    // size, while 7 give 16 and a table of 32. Doubling 2^31 slots wraps to 0, which is reported
    // as lack of memory.
    return newsize == 0 ? ERR_INT_MALLOC_FAILED : index_resize(index, newsize);
}

void index_insert(mgr_scb_t *mscb, mgr_rpc_req_t *req) {
    // index_reserve must have succeeded before this, as there is no check for a missing or full
    // table here. Requests with equal ids are all kept, each in a slot of its own.
    mgr_rpc_index_t *index = mscb->reqix;
    uint32_t pos = hash_text(req->msg_id) & (index->size - 1);
    while (index->slots[pos] != nullptr && index->slots[pos] != kTomb) {
        pos = (pos + 1) & (index->size - 1);
    }
    // A reused tombstone was already counted in used, so only a slot that was empty raises the
    // count.
    if (index->slots[pos] == nullptr) {
        ++index->used;
    }
    index->slots[pos] = req;
    ++index->live;
    if (req->raw) {
        ++index->raw_count;
    }
    req->seq = index->next_seq++;
    // This pointer is how index_remove finds the session later, and it marks the request as
    // waiting.
    req->waiting_in = mscb;
}

// Takes a waiting request out of its session's index; the index goes with the last one.
void index_remove(mgr_rpc_req_t *req) {
    mgr_scb_t *mscb = req->waiting_in;
    // Clearing the link first makes a second call for the same request do nothing. A request that
    // was never queued has no link and is passed over in the same way.
    req->waiting_in = nullptr;
    if (mscb == nullptr || mscb->reqix == nullptr) {
        return;
    }
    mgr_rpc_index_t *index = mscb->reqix;
    uint32_t pos = hash_text(req->msg_id) & (index->size - 1);
    for (; index->slots[pos] != nullptr; pos = (pos + 1) & (index->size - 1)) {
        if (index->slots[pos] == req) {
            // The slot must not become NULL, as that would cut the probe chain. If A sits in slot
            // 5 and B, with the same hash, in slot 6, emptying slot 5 would end the search for B
            // before it reached slot 6. used keeps its value, because the tombstone still takes up
            // the slot.
            index->slots[pos] = kTomb;
            --index->live;
            if (req->raw) {
                --index->raw_count;
            }
            break;
        }
    }
    // Callers must not hold on to mscb->reqix across this call. Sequence numbers start at 0 again
    // with the next index, which is harmless as no older entry is left to compare with.
    if (index->live == 0) {
        index_free(mscb);
    }
}

// Among the entries hashed like key, the oldest non-raw one with that id (newest raw one).
mgr_rpc_req_t *index_probe(const mgr_rpc_index_t *index, const xmlChar *key, boolean raw) {
    mgr_rpc_req_t *found = nullptr;
    uint32_t pos = hash_text(key) & (index->size - 1);
    // The scan goes on past the first match up to an empty slot, since a reused tombstone can put
    // a younger request ahead of an older one with the same id.
    for (; index->slots[pos] != nullptr; pos = (pos + 1) & (index->size - 1)) {
        mgr_rpc_req_t *req = index->slots[pos];
        if (req == kTomb || req->raw != raw || xml_strcmp(req->msg_id, key) != 0) {
            continue;
        }
        // Raw requests share one id, so seq is all that tells them apart. If raw requests with seq
        // 3 and 8 wait, 8 is chosen; of two ordinary ones with the same id, the one with seq 3
        // would be.
        if (found == nullptr || (raw ? req->seq > found->seq : req->seq < found->seq)) {
            found = req;
        }
    }
    return found;
}

// Frees what the request owns. rpc and output_obj are pointers to object templates and are left
// alone.
void free_request_content(mgr_rpc_req_t *req) {
    qmx_mem_free(req->msg_id);
    xml_clean_attrs(&req->attrs);
    val_free_value(req->data);
    qmx_mem_free(req->uri);
    mgr_rpc_clean_hdrlineQ(&req->hdrlineQ);
    xml_msg_clean_hdr(&req->mhdr);
}

}  // namespace

// ---- requests

mgr_rpc_req_t *int_new_request(ses_scb_t *scb, boolean raw) {
    auto *mscb = scb != nullptr ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    // A raw request needs no session, as it takes no number from the session's id counter.
    QMX_RET_IF_MISSING(!raw && mscb == nullptr, nullptr);
    auto *req = static_cast<mgr_rpc_req_t *>(qmx_mem_zalloc(sizeof(mgr_rpc_req_t)));
    if (req == nullptr) {
        return nullptr;
    }
    // The queues, the header and the attributes are set up before anything else can fail, because
    // mgr_rpc_free_request cleans all of them on the error path below.
    dlq_createSQue(&req->hdrlineQ);
    xml_msg_init_hdr(&req->mhdr);
    xml_init_attrs(&req->attrs);
    if (raw) {
        req->raw = TRUE;
        req->msg_id = xml_strdup(X(MGR_RPC_RAW_ID));
    } else {
        char num[16];
        const uint32_t id = mgr_scb_next_id(mscb);
        snprintf(num, sizeof num, "%u", id);
        req->msg_id = xml_strdup(X(num));
        if (req->msg_id != nullptr) {
            // The counter moves on only after the id text was copied, so a failed allocation does
            // not use up a number.
            mgr_scb_set_next_id(mscb, id >= kLastMsgId ? 0 : id + 1);
        }
    }
    if (req->msg_id == nullptr) {
        mgr_rpc_free_request(req);
        return nullptr;
    }
    return req;
}

mgr_rpc_req_t *mgr_rpc_new_request(ses_scb_t *scb) {
    QMX_RET_IF_MISSING(scb == nullptr, nullptr);
    return int_new_request(scb, FALSE);
}

mgr_rpc_req_t *mgr_rpc_new_raw_request(void) {
    return int_new_request(nullptr, TRUE);
}

void mgr_rpc_free_request(mgr_rpc_req_t *req) {
    QMX_VOID_QUIET_IF_MISSING(req == nullptr);
    // Does not unlink anything: a request that is still waiting must first leave reqQ and the
    // index, or both would keep pointers to freed memory.
    free_request_content(req);
    qmx_mem_free(req);
}

void mgr_rpc_clean_requestQ(dlq_hdr_t *reqQ) {
    QMX_VOID_IF_MISSING(reqQ == nullptr);
    while (mgr_rpc_req_t *req = dlq_dequeRec<mgr_rpc_req_t>(reqQ)) {
        // The index entry goes while the request still has its msg_id, which index_remove hashes
        // to find the slot.
        index_remove(req);
        mgr_rpc_free_request(req);
    }
}

uint32_t mgr_rpc_timeout_requestQ(dlq_hdr_t *reqQ) {
    QMX_RET_IF_MISSING(reqQ == nullptr, 0);
    const time_t now = time(nullptr);
    uint32_t deleted = 0;
    mgr_rpc_req_t *next = nullptr;
    for (mgr_rpc_req_t *req = dlq_firstRec<mgr_rpc_req_t>(reqQ); req != nullptr; req = next) {
        // The successor is fetched first because the current request may be unlinked and freed
        // below.
        next = dlq_nextRec(req);
        // A timeout of 0 means the request does not expire. One started at second 1000 with a
        // timeout of 30 is kept at 1029 and deleted at 1030.
        if (req->timeout == 0 || now - req->starttime < static_cast<time_t>(req->timeout)) {
            continue;
        }
        log_info("\nmgr_rpc: deleting timed out request '%s'", reinterpret_cast<const char *>(req->msg_id));
        // The request goes without its reply callback being called; the caller learns only the
        // number deleted. A reply that arrives later no longer finds it.
        dlq_remove(&req->qhdr);
        index_remove(req);
        mgr_rpc_free_request(req);
        ++deleted;
    }
    return deleted;
}

mgr_rpc_req_t *mgr_rpc_first_request(ses_scb_t *scb) {
    auto *mscb = scb != nullptr ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    QMX_RET_IF_MISSING(mscb == nullptr, nullptr);
    return dlq_firstRec<mgr_rpc_req_t>(&mscb->reqQ);
}

mgr_rpc_req_t *mgr_rpc_next_request(mgr_rpc_req_t *req) {
    QMX_RET_IF_MISSING(req == nullptr, nullptr);
    return dlq_nextRec(req);
}

mgr_rpc_req_t *mgr_rpc_take_first_request(ses_scb_t *scb) {
    auto *mscb = scb != nullptr ? static_cast<mgr_scb_t *>(scb->mgrcb) : nullptr;
    QMX_RET_IF_MISSING(mscb == nullptr, nullptr);
    mgr_rpc_req_t *req = dlq_firstRec<mgr_rpc_req_t>(&mscb->reqQ);
    if (req != nullptr) {
        // The request leaves both the queue and the index, and from then on the caller has to free
        // it.
        dlq_remove(&req->qhdr);
        index_remove(req);
    }
    return req;
}

mgr_rpc_req_t *mgr_rpc_find_request(mgr_scb_t *mscb, const xmlChar *msg_id) {
    QMX_RET_IF_MISSING(mscb == nullptr || msg_id == nullptr, nullptr);
    const mgr_rpc_index_t *index = mscb->reqix;
    if (index == nullptr) {
        return nullptr;
    }
    // An exact id wins over a raw request. With request "7" and a raw one waiting, a reply with id
    // 7 goes to the first and a reply with id 99 to the raw one, whose real id is inside its text
    // and unknown here. The request found stays queued; mgr_rpc_dispatch takes it out itself.
    mgr_rpc_req_t *req = index_probe(index, msg_id, FALSE);
    if (req == nullptr && index->raw_count > 0) {
        req = index_probe(index, X(MGR_RPC_RAW_ID), TRUE);
    }
    return req;
}

// ---- replies

mgr_rpc_rpy_t *mgr_rpc_new_reply(void) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(qmx_mem_zalloc(sizeof(mgr_rpc_rpy_t)));
    if (rpy == nullptr) {
        return nullptr;
    }
    // The queues must be valid before the reply is handed out, since mgr_rpc_free_reply empties
    // them whether or not they were used.
    dlq_createSQue(&rpy->jsonQ);
    dlq_createSQue(&rpy->chunkQ);
    dlq_createSQue(&rpy->hdrlineQ);
    rpy->reply = val_new_value();
    if (rpy->reply == nullptr) {
        qmx_mem_free(rpy);
        return nullptr;
    }
    return rpy;
}

namespace {

// How deep a reply is taken apart child by child before its subtrees are freed whole.
constexpr int SLICED_FREE_DEPTH = 4;

// Frees a value subtree by subtree, with a dispatch's break between two: a large reply takes
// about as long to free as to print.
void free_in_slices(val_value_t *val, int depth) {
    // Values at depths 0 to 3 lose their children one at a time; a value at depth 4 is freed whole
    // with all that is below it.
    if (depth < SLICED_FREE_DEPTH) {
        while (val_value_t *child = val_get_first_child(val)) {
            // The child is unlinked before it is freed, so the parent is a valid, smaller tree
            // whenever the break below runs.
            val_remove_child(child);
            free_in_slices(child, depth + 1);
            mgr_io_dispatch_break();
        }
    }
    val_free_value(val);
}

}  // namespace

void mgr_rpc_free_reply(mgr_rpc_rpy_t *rpy) {
    QMX_VOID_QUIET_IF_MISSING(rpy == nullptr);
    qmx_mem_free(rpy->msg_id);
    qmx_mem_free(rpy->etag);
    if (rpy->reply != nullptr) {
        // Breaks can happen in here, when msg_id and etag are already freed, so nothing else may
        // still be using the reply when this function is called.
        free_in_slices(rpy->reply, 0);
    }
    while (val_value_t *val = dlq_dequeRec<val_value_t>(&rpy->jsonQ)) {
        val_free_value(val);
    }
    qmx_mem_free(rpy->body_buff);
    ses_msg_free_tempchunkQ(&rpy->chunkQ);
    mgr_rpc_clean_hdrlineQ(&rpy->hdrlineQ);
    qmx_mem_free(rpy);
}

// ---- HTTP header lines

mgr_rpc_hdrline_t *mgr_rpc_new_hdrline(const xmlChar *name, uint32_t namelen, const xmlChar *value) {
    QMX_RET_IF_MISSING(name == nullptr || namelen == 0, nullptr);
    auto *line = static_cast<mgr_rpc_hdrline_t *>(qmx_mem_zalloc(sizeof(mgr_rpc_hdrline_t)));
    if (line == nullptr) {
        return nullptr;
    }
    // The name is copied by length and need not end in a NUL, so it can point into a complete
    // header line.
    line->name = xml_strndup(name, namelen);
    if (value != nullptr) {
        // Only leading white space goes: "  text/xml" is stored as "text/xml", and a value of
        // nothing but spaces becomes an empty string. A NULL value stays NULL.
        while (*value != 0 && xml_isspace(*value)) {
            ++value;
        }
        line->value = xml_strdup(value);
    }
    // A NULL value in the line is an error only if the caller gave one, as then the copy must have
    // failed.
    if (line->name == nullptr || (value != nullptr && line->value == nullptr)) {
        mgr_rpc_free_hdrline(line);
        return nullptr;
    }
    return line;
}

void mgr_rpc_free_hdrline(mgr_rpc_hdrline_t *line) {
    QMX_VOID_QUIET_IF_MISSING(line == nullptr);
    qmx_mem_free(line->name);
    qmx_mem_free(line->value);
    qmx_mem_free(line);
}

void mgr_rpc_clean_hdrlineQ(dlq_hdr_t *hdrQ) {
    QMX_VOID_IF_MISSING(hdrQ == nullptr);
    while (mgr_rpc_hdrline_t *line = dlq_dequeRec<mgr_rpc_hdrline_t>(hdrQ)) {
        mgr_rpc_free_hdrline(line);
    }
}

// ---- registration

status_t mgr_rpc_init(void) {
    // A repeated call succeeds without registering again. After a failed registration the flag
    // stays FALSE, so the call can be tried again.
    if (rpc_registered) {
        return NO_ERR;
    }
    status_t res = top_register_node(X(MGR_HELLO_OWNER), X("rpc-reply"), mgr_rpc_dispatch, MGR_TOP_MODE);
    rpc_registered = res == NO_ERR;
    return res;
}

void mgr_rpc_cleanup(void) {
    if (rpc_registered) {
        top_unregister_node(X(MGR_HELLO_OWNER), X("rpc-reply"), MGR_TOP_MODE);
        rpc_registered = FALSE;
    }
}

// ---- sending

namespace {

// Queues a request for its reply; from here on it belongs to the queue.
void queue_request(mgr_scb_t *mscb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb) {
    // perf_sec and perf_usec hold the sending time to the microsecond; starttime, in whole
    // seconds, is what mgr_rpc_timeout_requestQ compares.
    timeval now{};
    gettimeofday(&now, nullptr);
    req->perf_sec = static_cast<uint32_t>(now.tv_sec);
    req->perf_usec = static_cast<uint32_t>(now.tv_usec);
    req->starttime = time(nullptr);
    req->replycb = replycb;
    // Queue and index are filled together, and neither step reports a failure: index_reserve,
    // called earlier by mgr_rpc_send_request, has made the room.
    dlq_enque(&req->qhdr, &mscb->reqQ);
    index_insert(mscb, req);
}

status_t send_raw(ses_scb_t *scb, mgr_scb_t *mscb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb) {
    // The one step here that can fail comes before the request is queued, so on an error the
    // request still belongs to the caller.
    status_t res = ses_start_msg(scb);
    if (res != NO_ERR) {
        return res;
    }
    ses_put_char(scb, '\n');
    queue_request(mscb, req, replycb);
    ses_start_msg_mode(scb);
    // A raw request carries its message as text; any other value is written as XML.
    if (req->data != nullptr && req->data->btyp == QMX_BT_STRING && req->data->v.str != nullptr) {
        ses_put_str(scb, req->data->v.str);
    } else if (req->data != nullptr) {
        xml_wr_full_val(scb, &req->mhdr, req->data, qmx_get_message_indent());
    }
    ses_finish_msg(scb);
    ses_stop_msg_mode(scb);
    return NO_ERR;
}

status_t replace_attr(dlq_hdr_t *attrs, const char *name, const xmlChar *value) {
    // Loops because the list may hold the name more than once; after the call it is there a single
    // time, with the new value.
    while (xml_attr_t *old = xml_find_attr_q(attrs, 0, X(name))) {
        dlq_remove(&old->qhdr);
        xml_free_attr(old);
    }
    return xml_add_attr(attrs, 0, X(name), value);
}

status_t send_netconf(ses_scb_t *scb, mgr_scb_t *mscb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb) {
    // Drops a message-id left by the caller or by an earlier send, so that <rpc> carries just the
    // one from req->msg_id.
    while (xml_attr_t *old = xml_find_attr_q(&req->attrs, 0, X("message-id"))) {
        dlq_remove(&old->qhdr);
        xml_free_attr(old);
    }
    const boolean own_ns = req->data != nullptr && val_get_nsid(req->data) == xmlns_qmx_id();
    status_t res = xml_msg_build_prefix_map(&req->mhdr, &req->attrs, FALSE, FALSE);
    // The library's own namespace gets its prefix entry here: the map builder's second switch
    // declares the base namespace under a prefix, which would leave <rpc> in none.
    if (res == NO_ERR && own_ns) {
        res = xml_msg_add_ncid_to_prefix_map(&req->mhdr, &req->attrs, xmlns_qmx_id());
    }
    if (res == NO_ERR) {
        // Added after the prefix map, which works on the same attribute list. The text must equal
        // req->msg_id, since the reply is matched by it.
        res = xml_add_attr(&req->attrs, 0, X("message-id"), req->msg_id);
    }
    if (res == NO_ERR && scb->trace_id) {
        char num[16];
        snprintf(num, sizeof num, "%u", req->trace_id);
        res = replace_attr(&req->attrs, "trace-id", X(num));
    }
    if (res == NO_ERR) {
        // The last step that can fail. Up to here nothing is queued and the caller keeps the
        // request; after it the request belongs to the queue.
        res = ses_start_msg(scb);
    }
    if (res != NO_ERR) {
        return res;
    }
    queue_request(mscb, req, replycb);
    ses_start_msg_mode(scb);
    // An indent of -1 is passed on as it is; any other session indent becomes 0, so the <rpc> tags
    // start at the left margin.
    const int32_t indent = ses_get_msg_indent(scb) == -1 ? -1 : 0;
    xml_wr_begin_elem_ex(scb, &req->mhdr, 0, xmlns_nc_id(), X("rpc"), &req->attrs, TRUE, indent, FALSE);
    if (req->data != nullptr) {
        xml_wr_val(scb, &req->mhdr, req->data, qmx_get_message_indent());
    }
    xml_wr_end_elem(scb, &req->mhdr, xmlns_nc_id(), X("rpc"), indent);
    ses_finish_msg(scb);
    ses_stop_msg_mode(scb);
    return NO_ERR;
}

// Appends "name=<percent-encoded text of val>" to the query.
status_t add_query_param(std::string &uri, const char *name, const val_value_t *val) {
    xmlChar *text = val_make_sprintf_string(val);
    if (text == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    const uint32_t len = xml_strlen(text);
    uint32_t cnt = 0;
    // The first call has no buffer and only counts the encoded length; the second one writes into
    // a buffer of that length plus the NUL.
    status_t res = qmx_encode_url_string(text, len, nullptr, &cnt);
    xmlChar *enc =
        res == NO_ERR ? static_cast<xmlChar *>(qmx_mem_alloc(static_cast<size_t>(cnt) + 1)) : nullptr;
    if (res == NO_ERR && enc == nullptr) {
        res = ERR_INT_MALLOC_FAILED;
    }
    if (res == NO_ERR) {
        res = qmx_encode_url_string(text, len, enc, &cnt);
    }
    if (res == NO_ERR) {
        // The first parameter is joined with '?' and later ones with '&', which turns "/stream"
        // into "/stream?start-time=...&stop-time=...". The test can rely on '?' because the path
        // starts without one and the names hold none.
        uri += uri.find('?') == std::string::npos ? '?' : '&';
        uri += name;
        uri += '=';
        uri += reinterpret_cast<const char *>(enc);
    }
    qmx_mem_free(enc);
    qmx_mem_free(text);
    return res;
}

boolean is_coap(const ses_scb_t *scb) {
    return scb->transport == SES_TRANSPORT_COAP || scb->transport == SES_TRANSPORT_COAP_DTLS;
}

// The URI of the entry point and path into the request; 3 when memory runs out.
status_t set_uri(ses_scb_t *scb, mgr_rpc_req_t *req, ses_protocol_t protocol, const xmlChar *entry,
                 const std::string &path) {
    req->uri = mgr_http_make_uri_body(protocol, ses_get_msg_encoding(scb), entry, X(path.c_str()));
    return req->uri != nullptr ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

// The module name a server knows the operation's module by: the base protocol's operations
// belong to ietf-netconf there.
const char *wire_module(const obj_template_t *rpc) {
    const char *modname = reinterpret_cast<const char *>(obj_get_mod_name(rpc));
    // The NULL test has to come first, because a string_view must not be built from a null
    // pointer.
    return modname != nullptr && std::string_view(modname) == MGR_HELLO_OWNER ? "ietf-netconf" : modname;
}

// The operation's own value in the request's data: the one child of the generic wrapper the
// engine's command lines put around it (the wrapper goes), else the data as it is.
val_value_t *take_operation_value(mgr_rpc_req_t *req) {
    val_value_t *data = req->data;
    // Data that already is the operation's value is returned at once, so calling this a second
    // time changes nothing.
    if (data == nullptr || data->obj == req->rpc) {
        return data;
    }
    val_value_t *op = val_get_first_child(data);
    // The wrapper is removed only when it holds exactly one child and that child is the operation;
    // otherwise siblings would be lost with it.
    if (op == nullptr || op->obj != req->rpc || val_get_next_child(op) != nullptr) {
        return data;
    }
    // The child is detached before the wrapper is freed, or it would be freed along with it.
    // Pointers the caller kept to the old req->data are invalid after this.
    val_remove_child(op);
    val_free_value(data);
    req->data = op;
    return op;
}

status_t make_stream_uri(ses_scb_t *scb, mgr_rpc_req_t *req) {
    // The refusal comes before the request is changed, so the caller gets it back with its data
    // intact.
    if (is_coap(scb)) {
        log_error("\nError: '%s' command not supported in the %s protocol over CoAP transport",
                  reinterpret_cast<const char *>(obj_get_name(req->rpc)),
                  reinterpret_cast<const char *>(qmx_get_protocol_name(QMX_PROTO_RESTCONF)));
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    const xmlChar *entry = mgr_http_get_entry_point(scb, QMX_PROTO_RESTCONF);
    if (entry == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    std::string uri = "/stream";
    status_t res = NO_ERR;
    const val_value_t *op = take_operation_value(req);
    for (val_value_t *child = op != nullptr ? val_get_first_child(op) : nullptr;
         child != nullptr && res == NO_ERR; child = val_get_next_child(child)) {
        const xmlChar *name = child->name;
        // The operation's parameter names are mapped to the query names that RESTCONF defines,
        // such as startTime to start-time.
        if (xml_strcmp(name, X("startTime")) == 0) {
            res = add_query_param(uri, "start-time", child);
        } else if (xml_strcmp(name, X("stopTime")) == 0) {
            res = add_query_param(uri, "stop-time", child);
        } else if (xml_strcmp(name, X("filter")) == 0) {
            res = add_query_param(uri, "filter", child);
        }
    }
    if (res == NO_ERR) {
        res = set_uri(scb, req, QMX_PROTO_RESTCONF, entry, uri);
    }
    if (res != NO_ERR) {
        return res;
    }
    req->http_method = MGR_RPC_METHOD_GET;
    req->request_kind = MGR_RPC_KIND_EVENT_STREAM;
    req->output_obj = nullptr;
    // The parameters are in the URI now. Clearing data matters, because send_http writes a body
    // whenever data is set and this request is a GET.
    val_free_value(req->data);
    req->data = nullptr;
    return NO_ERR;
}

status_t make_operation_uri(ses_scb_t *scb, mgr_rpc_req_t *req) {
    const ses_protocol_t protocol = ses_get_protocol(scb);
    const xmlChar *entry = mgr_http_get_entry_point(scb, protocol);
    if (entry == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    const char *opname = reinterpret_cast<const char *>(obj_get_name(req->rpc));
    std::string uri = "/operations/";
    const obj_template_t *first = qmx_find_any_object(obj_get_name(req->rpc));
    // RESTCONF gets the module prefix in every case, as in "/operations/ietf-netconf:get-config".
    // Other protocols get the bare name unless a lookup by name alone finds a different object,
    // which would make the name ambiguous.
    if (protocol == QMX_PROTO_RESTCONF || (first != nullptr && first != req->rpc)) {
        uri += wire_module(req->rpc);
        uri += ':';
    }
    uri += opname;
    status_t res = set_uri(scb, req, protocol, entry, uri);
    if (res != NO_ERR) {
        return res;
    }
    req->http_method = MGR_RPC_METHOD_POST;
    req->request_kind = MGR_RPC_KIND_OPERATION;
    const xmlChar *modname = obj_get_mod_name(req->rpc);
    // The output object is kept with the request so that the response, which comes later, can be
    // read against it.
    req->output_obj = obj_find_child(req->rpc, modname, X("output"));
    obj_template_t *input = obj_find_child(req->rpc, modname, X("input"));
    // The body is the input itself, in the operation's namespace, holding the parameters.
    val_value_t *op = take_operation_value(req);
    // The value is only renamed: its obj is still the operation, which is how write_body
    // recognises an operation's input.
    if (input != nullptr && op != nullptr && val_get_first_child(op) != nullptr) {
        val_set_name(op, X("input"), 5);
    } else {
        // Without parameters the request goes out with no body. take_operation_value returns what
        // req->data points to, so freeing data frees op as well.
        val_free_value(req->data);
        req->data = nullptr;
    }
    return NO_ERR;
}

// The body of an HTTP request, in the session's encoding. An operation's input is named by
// the operation's module as the server knows it.
status_t write_body(ses_scb_t *scb, mgr_rpc_req_t *req) {
    // All three tests are needed: event streams and other values are written under their own
    // module name, and only an operation's input needs the name the server uses.
    const bool input = req->request_kind == MGR_RPC_KIND_OPERATION && req->rpc != nullptr &&
                       req->data != nullptr && req->data->obj == req->rpc;
    switch (req->msg_encoding) {
        case QMX_MSG_ENC_XML:
            xml_wr_full_val(scb, &req->mhdr, req->data, qmx_get_message_indent());
            return NO_ERR;
        case QMX_MSG_ENC_JSON:
            if (input) {
                // JSON names members by module, so the input must carry the same module name as
                // the URI. XML needs no such change because it uses the namespace.
                return json_wr_val_as(scb, &req->mhdr, req->data, qmx_get_message_indent(),
                                      X(wire_module(req->rpc)));
            }
            return json_wr_val(scb, &req->mhdr, 0, req->data, qmx_get_message_indent(), nullptr);
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// The head, then the body in chunks; the request is queued once its head is written, before
// the message is finished. A head that cannot be written leaves the request with the caller.
status_t send_http(ses_scb_t *scb, mgr_scb_t *mscb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb) {
    // CoAP requests have no HTTP head, and the two HTTP counters are left untouched for them.
    if (!is_coap(scb)) {
        const status_t head = mgr_http_send_request_headers(scb, req);
        if (head != NO_ERR) {
            return head;
        }
        // The input framing lets only this request's response start an event stream.
        ++scb->http_requests_sent;
        if (req->request_kind == MGR_RPC_KIND_EVENT_STREAM) {
            // Stores which request in the connection's order asked for the stream. If it is the
            // third one sent, the value is 3, and the responses to the first two are treated as
            // ordinary ones.
            scb->http_stream_request = scb->http_requests_sent;
        }
    }
    queue_request(mscb, req, replycb);
    ses_start_msg_mode(scb);
    status_t res = NO_ERR;
    if (req->data != nullptr) {
        // The head is pushed out of the buffer before the body is written, as the body goes out in
        // chunks of its own.
        res = ses_flush_outbuff(scb);
        if (res == NO_ERR) {
            res = write_body(scb, req);
        }
    }
    // Runs after a failed body as well, so the session does not stay in message mode.
    ses_finish_msg(scb);
    ses_stop_msg_mode(scb);
    return res;
}

}  // namespace

status_t mgr_rpc_make_http_request(ses_scb_t *scb, mgr_rpc_req_t *req) {
    QMX_RET_IF_MISSING(scb == nullptr || req == nullptr, ERR_MISSING_PARAMETER);
    if (req->rpc == nullptr) {
        return ERR_OPERATION_FAILED;
    }
    // The choice is made by the operation's name alone: create-subscription opens an event stream
    // with a GET, and other operations are POSTed under "/operations/".
    if (xml_strcmp(obj_get_name(req->rpc), X("create-subscription")) == 0) {
        return make_stream_uri(scb, req);
    }
    return make_operation_uri(scb, req);
}

status_t mgr_rpc_send_request(ses_scb_t *scb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t replycb) {
    QMX_RET_IF_MISSING(scb == nullptr || req == nullptr || replycb == nullptr, ERR_MISSING_PARAMETER);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    QMX_RET_IF_MISSING(mscb == nullptr, ERR_INT_NULL_PTR);
    req->protocol = ses_get_protocol(scb);
    req->msg_encoding = ses_get_msg_encoding(scb);
    // The header is emptied before it is set up again, so a prefix map from an earlier attempt
    // does not mix with the new one.
    xml_msg_clean_hdr(&req->mhdr);
    mgr_init_msg_hdr(scb, &req->mhdr);
    // The slot is reserved before a byte is written. Failing here costs nothing, whereas a request
    // already on the wire could not be taken back if it then had no place in the index.
    status_t res = index_reserve(mscb);
    if (res != NO_ERR) {
        return res;
    }
    if (req->raw) {
        res = send_raw(scb, mscb, req, replycb);
    } else if (qmx_proto_uses_netconf_messages(req->protocol)) {
        res = send_netconf(scb, mscb, req, replycb);
    } else {
        // A URI the caller has set is used as it is, together with the method and kind the caller
        // chose; otherwise all of them are derived from the operation.
        res = req->uri != nullptr ? NO_ERR : mgr_rpc_make_http_request(scb, req);
        if (res == NO_ERR) {
            res = send_http(scb, mscb, req, replycb);
        }
    }
    if (res == NO_ERR) {
        ++mscb->reqs_sent;
    } else if (mscb->reqix != nullptr && mscb->reqix->live == 0) {
        // index_reserve may have created the index for this very request. If the send failed and
        // nothing else waits, the empty index is removed again.
        index_free(mscb);
    }
    return res;
}

// ---- incoming <rpc-reply>

namespace {

// Skips the rest of the reply; TRUE, the message is consumed.
boolean skip_reply(ses_scb_t *scb, const xml_node_t *top) {
    mgr_xml_skip_subtree(scb->reader, top);
    return TRUE;
}

// The message-id, etag and trace-id of the reply's start tag into a new reply; NULL after
// logging when memory runs out.
mgr_rpc_rpy_t *start_reply(xml_node_t *top) {
    xmlChar *msg_id = nullptr;
    const xml_attr_t *attr = xml_find_attr(top, 0, X("message-id"));
    if (attr != nullptr) {
        msg_id = xml_strdup(attr->attr_val);
    }
    // A reply without an id is still accepted: mgr_rpc_dispatch looks for no request then, parses
    // the content as any-data and at most prints it.
    if (msg_id == nullptr) {
        log_info("\nmgr_rpc: incoming message with no message-id");
    }
    xmlChar *etag = nullptr;
    attr = xml_find_attr(top, 0, X("etag"));
    if (attr != nullptr) {
        etag = xml_strdup(attr->attr_val);
        if (etag == nullptr) {
            log_error("\nError: malloc failed");
            qmx_mem_free(msg_id);
            return nullptr;
        }
    }
    mgr_rpc_rpy_t *rpy = mgr_rpc_new_reply();
    if (rpy == nullptr) {
        log_error("\nError: mgr_rpc: skipping incoming message");
        qmx_mem_free(msg_id);
        qmx_mem_free(etag);
        return nullptr;
    }
    // From here on the reply owns both strings, and mgr_rpc_free_reply releases them.
    rpy->msg_id = msg_id;
    rpy->etag = etag;
    attr = xml_find_attr(top, 0, X("trace-id"));
    if (attr != nullptr) {
        qmx_num_t num{};
        // A trace-id that is not a decimal 32-bit number is ignored, and the field keeps the 0 of
        // a new reply.
        if (qmx_convert_num(attr->attr_val, QMX_NF_DEC, QMX_BT_UINT32, &num) == NO_ERR) {
            rpy->trace_id = num.u;
        }
    }
    return rpy;
}

}  // namespace

namespace {

// Names the request whose reply is being parsed, for code further down that is not given it as an
// argument. Each thread has its own, and it is NULL outside a parse unless a caller has set it.
thread_local const mgr_rpc_req_t *parsed_request = nullptr;

}  // namespace

const mgr_rpc_req_t *mgr_rpc_parsed_request(void) {
    return parsed_request;
}

const mgr_rpc_req_t *mgr_rpc_set_parsed_request(const mgr_rpc_req_t *req) {
    // Returns the former value so that the caller can put it back when done, which lets such
    // settings nest.
    const mgr_rpc_req_t *before = parsed_request;
    parsed_request = req;
    return before;
}

boolean mgr_rpc_dispatch(ses_scb_t *scb, xml_node_t *top, void *context) {
    (void)context;
    QMX_RET_IF_MISSING(scb == nullptr || top == nullptr, scb != nullptr);
    auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
    // A reply is taken in the idle state only, except on internal sessions, and only where there
    // is a manager block to look for requests in.
    if ((scb->state != SES_ST_IDLE && scb->type != SES_TYP_INTERNAL) || mscb == nullptr) {
        log_error("\nError: mgr_rpc: skipping incoming message '%s'",
                  reinterpret_cast<const char *>(top->qname));
        return skip_reply(scb, top);
    }
    qmx_module_t *mod = qmx_find_module(X(MGR_HELLO_OWNER), nullptr);
    obj_template_t *rpyobj = mod != nullptr ? qmx_find_object(mod, X("rpc-reply")) : nullptr;
    if (rpyobj == nullptr) {
        log_error("\nError: Could not find <rpc-reply> object in %s", MGR_HELLO_OWNER);
        return skip_reply(scb, top);
    }
    mgr_rpc_rpy_t *rpy = start_reply(top);
    if (rpy == nullptr) {
        return skip_reply(scb, top);
    }
    mgr_rpc_req_t *req = nullptr;
    if (rpy->msg_id != nullptr) {
        req = mgr_rpc_find_request(mscb, rpy->msg_id);
        // An id that matches no waiting request, for instance after a timeout, leads to the reply
        // being read past without a parse.
        if (req == nullptr) {
            mgr_rpc_free_reply(rpy);
            return skip_reply(scb, top);
        }
        // The request leaves the queue and the index before the parse, so a time-out or queue
        // clean-up that runs meanwhile cannot free it. From here this function owns it.
        dlq_remove(&req->qhdr);
        index_remove(req);
    }
    obj_template_t *rpc = req != nullptr ? req->rpc : qmx_get_gen_any();
    const mgr_rpc_req_t *outer_request = parsed_request;
    // Set only around the parse. The outer value is put back afterwards, so a dispatch inside
    // another one does not disturb it.
    parsed_request = req;
    rpy->res = mgr_val_parse_reply(scb, rpyobj, rpc, top, rpy->reply);
    parsed_request = outer_request;
    // Unlike a bad notification, a reply that failed to parse still goes to the callback, which
    // has to look at rpy->res.
    if (rpy->res != NO_ERR) {
        log_info("\nmgr_rpc: got invalid reply on session %d (%s)", scb->sid, status_text(rpy->res));
    } else if (scb->reader != nullptr && !xml_reader_done(scb->reader)) {
        log_info("\nmgr_rpc: got extra nodes in reply on session %d", scb->sid);
    }
    boolean result = TRUE;
    if (req != nullptr && req->replycb != nullptr) {
        // The callback takes over both the request and the reply; neither is freed here after the
        // call.
        result = req->replycb(scb, req, rpy);
        if (!result) {
            // After FALSE the session is not touched again, not even to reset its state.
            return FALSE;
        }
    } else if (req != nullptr) {
        mgr_rpc_free_reply(rpy);
        mgr_rpc_free_request(req);
    } else {
        if (rpy->res == NO_ERR && log_get_debug_level() >= LOG_DEBUG_INFO) {
            val_dump_value(rpy->reply, 0, LOG_DEBUG_INFO);
        }
        mgr_rpc_free_reply(rpy);
    }
    // Only the state "in message" goes back to idle. If the callback has moved the session to
    // another state, that state stays.
    if (scb->state == SES_ST_IN_MSG) {
        scb->state = SES_ST_IDLE;
    }
    return result;
}
