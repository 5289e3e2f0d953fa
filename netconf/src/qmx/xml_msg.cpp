/*
 * Keeps the per-message state that XML output depends on, above all the map from namespace ids to
 * prefixes. Start tags read from input seed the map, lookups during writing add generated prefixes
 * on demand, and the xmlns builders turn entries into attributes, with nm_topattr marking those
 * already declared at the top. Entries are kept in ascending id order, which the lookup by id
 * relies on. A header must be initialised before use and cleaned afterwards, since its queues and
 * several pointers own memory. The remaining functions read and set the message id, depth limits,
 * with-defaults mode and metadata that writers consult.
 */
#include "xml_msg.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "getcb.h"
#include "log.h"
#include "obj_struct.h"
#include "qmx_mem.h"
#include "qmx_nmda.h"
#include "qmx_settings.h"
#include "qmx_valrec.h"
#include "rpc_err.h"
#include "srv_hooks.h"
#include "tk.h"
#include "val.h"
#include "val_query.h"
#include "xml_rd.h"
#include "xml_util.h"
#include "xpath.h"

namespace {

// The id given out last, or 0 at the start and after a wrap. It is never left at the uint32_t
// maximum, so adding 1 for the next header cannot produce 0.
uint32_t msgid_counter = 0;

// Drains the queue, freeing each record's name before the record that points to it. The queue head
// stays valid and empty, so it can be filled again.
void free_backptrQ(dlq_hdr_t *que) {
    while (auto *bp = dlq_dequeRec<xml_msg_backptr_t>(que)) {
        qmx_mem_free(bp->node);
        qmx_mem_free(bp);
    }
}

// Relies on the ascending order kept by insert_pmap: the scan stops at the first larger id, so
// with ids 3, 7, 9 a search for 5 ends at 7. Where several entries share an id, the one inserted
// first is returned.
xmlns_pmap_t *find_pmap(const xml_msg_hdr_t *msg, xmlns_id_t nsid) {
    for (auto *pmap = dlq_firstRec<xmlns_pmap_t>(&msg->prefixQ); pmap && pmap->nm_id <= nsid;
         pmap = dlq_nextRec(pmap)) {
        if (pmap->nm_id == nsid) {
            return pmap;
        }
    }
    return nullptr;
}

// The first entry carrying this prefix string.
const xmlns_pmap_t *find_prefix(const xml_msg_hdr_t *msg, std::string_view pfix) {
    // The queue is ordered by id and not by prefix, so there is no early exit here. Entries whose
    // prefix is still NULL are passed over.
    for (auto *pmap = dlq_firstRec<xmlns_pmap_t>(&msg->prefixQ); pmap; pmap = dlq_nextRec(pmap)) {
        if (pmap->nm_pfix && pfix == to_char(pmap->nm_pfix)) {
            return pmap;
        }
    }
    return nullptr;
}

// Ahead of the first entry with a larger id, so equal ids keep insertion order.
void insert_pmap(xml_msg_hdr_t *msg, xmlns_pmap_t *newmap) {
    for (auto *pmap = dlq_firstRec<xmlns_pmap_t>(&msg->prefixQ); pmap; pmap = dlq_nextRec(pmap)) {
        if (pmap->nm_id > newmap->nm_id) {
            dlq_insertAhead(&newmap->qhdr, &pmap->qhdr);
            return;
        }
    }
    dlq_enque(&newmap->qhdr, &msg->prefixQ);
}

// Copies a namespace's registered prefix into the caller's buffer. Only a buffer that the
// generator allocated may be replaced by a larger one; a buffer passed in by the caller belongs to
// the caller, so a prefix that does not fit is refused with ERR_TOO_BIG.
status_t copy_own_prefix(const xmlChar *own, xmlChar **buff, uint32_t *buffsize, bool allocated) {
    const size_t len = std::strlen(to_char(own));
    // The comparison includes equality because the NUL needs a byte: a 48-character prefix does
    // not fit in 48 bytes, and the buffer grows to 49.
    if (len >= *buffsize) {
        if (!allocated) {
            return ERR_TOO_BIG;
        }
        // Room for the terminating NUL too.
        auto *bigger = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
        if (!bigger) {
            return ERR_INT_MALLOC_FAILED;
        }
        // The old buffer is released only once the new one exists, so after a failed allocation
        // *buff is still valid and the caller can free it.
        qmx_mem_free(*buff);
        *buff = bigger;
        *buffsize = static_cast<uint32_t>(len + 1);
    }
    std::memcpy(*buff, own, len + 1);
    return NO_ERR;
}

// Builds a prefix from one letter and the decimal namespace id, changing the letter until the
// result is free. For id 12 the candidates are n12, o12 and so on to z12, then a12 up to m12.
status_t gen_letter_prefix(const xml_msg_hdr_t *msg, xmlns_id_t nsid, xmlChar *buff, uint32_t buffsize) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, nsid);
    if (ec != std::errc()) {
        return ERR_INVALID_NUMBER;
    }
    const size_t ndigits = static_cast<size_t>(end - digits);
    // The prefix takes one letter, the digits and a NUL. A two-digit id is accepted from a buffer
    // size of 5 upwards.
    if (ndigits + 2 >= buffsize) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    // The digits and the NUL are placed once, from the second byte on; the loop then rewrites only
    // the letter in front of them.
    std::memcpy(buff + 1, digits, ndigits);
    buff[ndigits + 1] = 0;
    for (int i = 0; i < 27; ++i) {
        buff[0] = static_cast<xmlChar>('a' + (('n' - 'a' + i) % 26));
        const xmlns_pmap_t *taken = find_prefix(msg, to_char(buff));
        // An entry with id 0 does not reserve its prefix. An entry for any other id does, even one
        // for this same namespace.
        if (!taken || taken->nm_id == 0) {
            return NO_ERR;
        }
    }
    return ERR_OPERATION_FAILED;
}

// A new entry with a generated prefix, not yet in the map; NULL with the status on failure.
xmlns_pmap_t *new_generated_pmap(xml_msg_hdr_t *msg, xmlns_id_t nsid, status_t *res) {
    xmlns_pmap_t *pmap = xmlns_new_pmap(0);
    if (!pmap) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // The buffer size of 0 passed below has no effect while nm_pfix is NULL: the generator then
    // allocates the buffer itself and uses its own size. The string is stored straight into the
    // entry, which owns it from then on.
    pmap->nm_id = nsid;
    *res = xml_msg_gen_new_prefix(msg, nsid, &pmap->nm_pfix, 0);
    if (*res != NO_ERR) {
        xmlns_free_pmap(pmap);
        return nullptr;
    }
    return pmap;
}

}  // namespace

void xml_msg_init(void) {
    msgid_counter = 0;
}

void xml_msg_cleanup(void) {
    msgid_counter = 0;
}

// Stores one less than the requested id because xml_msg_init_hdr adds 1: after a call with 42 the
// counter is 41 and the next header gets 42.
void xml_msg_set_next_msgid(uint32_t id) {
    msgid_counter = id == 0 ? 0 : id - 1;
}

// Overwrites the header without freeing anything, so a header that still owns queue entries or
// pointers has to go through xml_msg_clean_hdr first. Each call also uses up a message id.
void xml_msg_init_hdr(xml_msg_hdr_t *msg) {
    QMX_VOID_IF_MISSING(!msg);
    // The zeroing must come before the queues are created, as it would wipe their heads. It also
    // gives the defaults that are not set below, such as a max_depth of 0 for no limit.
    std::memset(static_cast<void *>(msg), 0, sizeof *msg);
    dlq_createSQue(&msg->prefixQ);
    dlq_createSQue(&msg->errQ);
    dlq_createSQue(&msg->filptrQ);
    dlq_createSQue(&msg->valQ);
    dlq_createSQue(&msg->backptrQ);
    dlq_createSQue(&msg->backptrQ2);
    msg->withdef = QMX_WITHDEF_EXPLICIT;
    msg->encoding_a = QMX_DISPLAY_MODE_XML;
    msg->encoding_b = QMX_DISPLAY_MODE_XML;
    if (qmx_get_use_xml_prefixes()) {
        msg->flags |= XML_MSG_FL_PREFIX;
    }
    // Id 4294967295 is still given out, but the counter then returns to 0, so the following header
    // gets 1 and an id of 0 does not occur.
    msg->msgid = msgid_counter + 1;
    msgid_counter = msg->msgid == std::numeric_limits<uint32_t>::max() ? 0 : msg->msgid;
}

// Releases what the header owns and leaves its queues empty and its owned pointers NULL, so a
// second call finds nothing left to free. This is not a full reset: the flags, message id, config
// id, depths, encodings, etag and timestamp keep their values, as do the borrowed lookupQ, matchQ
// and selectQ pointers.
void xml_msg_clean_hdr(xml_msg_hdr_t *msg) {
    QMX_VOID_QUIET_IF_MISSING(!msg);
    while (auto *pmap = dlq_dequeRec<xmlns_pmap_t>(&msg->prefixQ)) {
        xmlns_free_pmap(pmap);
    }
    free_backptrQ(&msg->backptrQ);
    tk_free_chain(msg->tkc);
    msg->tkc = nullptr;
    rpc_err_free_recordQ(&msg->errQ);
    while (auto *val = dlq_dequeRec<val_value_t>(&msg->valQ)) {
        val_free_value(val);
    }
    qmx_nmda_free_params(msg->nmda_params);
    msg->nmda_params = nullptr;
    msg->withdef = QMX_WITHDEF_EXPLICIT;
    msg->proto_counter = 0;
    srv_free_getbulk(msg->getbulk);
    msg->getbulk = nullptr;
    while (auto *filptr = dlq_dequeRec<qmx_filptr_t>(&msg->filptrQ)) {
        free_filptr(filptr);
    }
    xpath_free_pcb(msg->xpcb);
    msg->xpcb = nullptr;
    free_backptrQ(&msg->backptrQ2);
}

// Prefers the prefix registered for the namespace and falls back to a letter with the id when
// there is none or another namespace in this message holds it. The map is only read; recording the
// result is up to the caller. With *buff NULL the size argument is ignored. On failure an
// allocated buffer may remain in *buff, so the caller must free it in that case too.
status_t xml_msg_gen_new_prefix(xml_msg_hdr_t *msg, xmlns_id_t nsid, xmlChar **buff, uint32_t buffsize) {
    QMX_RET_QUIET_IF_MISSING(!msg || !buff, ERR_INT_NULL_PTR);
    const bool allocated = *buff == nullptr;
    if (allocated) {
        *buff = static_cast<xmlChar *>(qmx_mem_zalloc(XML_MSG_PREFIX_BUFF));
        if (!*buff) {
            return ERR_INT_MALLOC_FAILED;
        }
        buffsize = XML_MSG_PREFIX_BUFF;
    }
    const xmlChar *own = xmlns_get_ns_prefix(nsid);
    if (own && *own) {
        const xmlns_pmap_t *taken = find_prefix(msg, to_char(own));
        // Unlike in the letter fallback, an entry for the same namespace is no obstacle here:
        // reusing the prefix gives it the same meaning.
        if (!taken || taken->nm_id == 0 || taken->nm_id == nsid) {
            return copy_own_prefix(own, buff, &buffsize, allocated);
        }
    }
    return gen_letter_prefix(msg, nsid, *buff, buffsize);
}

namespace {

// Whether the value or one of its ancestors already brings this namespace into scope.
bool path_declares(const val_value_t *val, xmlns_id_t nsid) {
    // Walks from the value up to the root. The value's own namespace is left out because it is the
    // one being asked about, but its metadata counts, as does the metadata of each ancestor.
    for (const val_value_t *v = val; v; v = v->parent) {
        if (v != val && val_get_nsid(v) == nsid) {
            return true;
        }
        for (val_value_t *meta = val_get_first_meta(v); meta; meta = val_get_next_meta(meta)) {
            if (val_get_nsid(meta) == nsid) {
                return true;
            }
        }
    }
    return false;
}

// The namespaces for which a top-level declaration is enough when the message does not use prefix
// mode.
bool default_mode_predeclared(xmlns_id_t nsid) {
    return nsid == xmlns_qmx_id() || nsid == xmlns_attrs_id() || nsid == xmlns_wda_id();
}

}  // namespace

// Returns the prefix for a namespace, adding one to the map if there is none, and reports through
// xneeded whether the caller must write an xmlns declaration with it. The string belongs to the
// map entry and lasts until the header is cleaned. Id 0 means no namespace and gives NULL with
// xneeded false.
const xmlChar *xml_msg_get_prefix(xml_msg_hdr_t *msg, xmlns_id_t parent_nsid, xmlns_id_t nsid,
                                  const val_value_t *val, boolean *xneeded) {
    QMX_RET_IF_MISSING(!msg || !xneeded, nullptr);
    *xneeded = false;
    if (nsid == 0) {
        return nullptr;
    }
    if (const xmlns_pmap_t *pmap = find_pmap(msg, nsid)) {
        // In prefix mode a declaration at the top, the same namespace on the parent, or one on the
        // value's path each make a new one unnecessary. Otherwise a change of namespace from the
        // parent calls for a declaration even if the top has one, except for the predeclared
        // namespaces; val is not consulted then.
        if (msg->flags & XML_MSG_FL_PREFIX) {
            *xneeded = !pmap->nm_topattr && parent_nsid != nsid && !(val && path_declares(val, nsid));
        } else {
            *xneeded = parent_nsid != nsid && !(pmap->nm_topattr && default_mode_predeclared(nsid));
        }
        return pmap->nm_pfix;
    }
    status_t res = NO_ERR;
    xmlns_pmap_t *pmap = new_generated_pmap(msg, nsid, &res);
    if (!pmap) {
        if (res == ERR_INT_MALLOC_FAILED) {
            QMX_INTERNAL_ERROR();
        } else {
            log_error("\nError: generate prefix failed (%s)", status_text(res));
        }
        return nullptr;
    }
    // The namespace has only now received its prefix, so nothing written so far can have declared
    // it and the caller has to.
    insert_pmap(msg, pmap);
    *xneeded = true;
    return pmap->nm_pfix;
}

// Finds or creates a prefix for use inside an XPath expression. Unlike xml_msg_get_prefix it does
// not say whether a declaration is needed; a new entry is left for xml_msg_gen_xmlns_attrs to
// declare.
const xmlChar *xml_msg_get_prefix_xpath(xml_msg_hdr_t *msg, xmlns_id_t nsid) {
    QMX_RET_IF_MISSING(!msg || nsid == 0, nullptr);
    if (const xmlns_pmap_t *pmap = find_pmap(msg, nsid); pmap && pmap->nm_pfix) {
        return pmap->nm_pfix;
    }
    status_t res = NO_ERR;
    xmlns_pmap_t *pmap = new_generated_pmap(msg, nsid, &res);
    if (!pmap) {
        return nullptr;
    }
    insert_pmap(msg, pmap);
    return pmap->nm_pfix;
}

// A pure lookup that never changes the map. The xmlns builders use its NULL result as the sign
// that a namespace still has to be declared.
const xmlChar *xml_msg_get_prefix_start_tag(xml_msg_hdr_t *msg, xmlns_id_t nsid) {
    QMX_RET_IF_MISSING(!msg || nsid == 0, nullptr);
    const xmlns_pmap_t *pmap = find_pmap(msg, nsid);
    return pmap ? pmap->nm_pfix : nullptr;
}

boolean xml_msg_prefix_taken(const xml_msg_hdr_t *msg, const xmlChar *pfix) {
    QMX_RET_IF_MISSING(!msg || !pfix, false);
    return find_prefix(msg, to_char(pfix)) != nullptr;
}

namespace {

// Records one parsed xmlns attribute. The namespace id is stored on the attribute in every case,
// but only a declaration with a prefix gets a map entry.
status_t map_xmlns_attr(xml_msg_hdr_t *msg, xml_attr_t *attr) {
    xmlns_id_t nsid = xmlns_find_ns_by_name(attr->attr_val);
    // An unregistered URI is mapped to the invalid-namespace id and not refused, so its prefix
    // still counts as taken and cannot be generated for another namespace.
    if (nsid == 0) {
        nsid = xmlns_inv_id();
    }
    attr->attr_xmlns_ns = nsid;
    // This compares pointers, not text: the two are the same pointer when the attribute name has
    // no prefix part.
    if (attr->attr_name == attr->attr_qname) {
        return NO_ERR;  // a default-namespace declaration
    }
    xmlns_pmap_t *pmap = xmlns_new_pmap(0);
    if (!pmap) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The entry gets its own copy, so the map does not depend on the lifetime of the attribute
    // list.
    pmap->nm_pfix = xml_strdup(attr->attr_name);
    if (!pmap->nm_pfix) {
        xmlns_free_pmap(pmap);
        return ERR_INT_MALLOC_FAILED;
    }
    pmap->nm_id = nsid;
    // The declaration is already among the attributes, so xml_msg_gen_xmlns_attrs must not add it
    // a second time.
    pmap->nm_topattr = true;
    insert_pmap(msg, pmap);
    return NO_ERR;
}

}  // namespace

// Seeds the map from the xmlns attributes of a start tag. If two prefixes stand for one namespace,
// both are kept and the first in the tag is the one lookups return. An error ends the scan, with
// the entries made so far staying in the map until the header is cleaned.
status_t xml_msg_build_prefix_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, boolean addncid, boolean addncxid) {
    QMX_RET_QUIET_IF_MISSING(!msg || !attrs, ERR_MISSING_PARAMETER);
    for (xml_attr_t *attr = xml_first_attr(attrs); attr; attr = xml_next_attr(attr)) {
        if (std::strncmp(to_char(attr->attr_qname), "xmlns", 5) != 0) {
            continue;
        }
        if (const status_t res = map_xmlns_attr(msg, attr); res != NO_ERR) {
            return res;
        }
    }
    status_t res = NO_ERR;
    if (addncid) {
        res = xml_msg_add_ncid_to_prefix_map(msg, attrs, xmlns_nc_id());
    }
    if (addncxid) {
        const status_t res2 = xml_msg_add_ncid_to_prefix_map(msg, attrs, xmlns_nc_id());
        res = res != NO_ERR ? res : res2;
    }
    return res;
}

status_t xml_msg_add_ncid_to_prefix_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, xmlns_id_t nsid) {
    QMX_RET_IF_MISSING(!msg || !attrs, ERR_INT_NULL_PTR);
    if (xml_msg_get_prefix_start_tag(msg, nsid)) {
        return NO_ERR;
    }
    return add_attr_to_map(msg, attrs, nsid);
}

// Generates a prefix, declares it in attrs and records it in the map. It does not check for an
// existing entry, so callers look the namespace up first.
status_t add_attr_to_map(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, xmlns_id_t nsid) {
    QMX_RET_IF_MISSING(!msg || !attrs, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    xmlns_pmap_t *pmap = new_generated_pmap(msg, nsid, &res);
    if (!pmap) {
        return res;
    }
    // The attribute is added before the map entry. If that fails, the entry is in no queue yet and
    // can simply be freed, and the map never claims a declaration that was not made.
    res = xml_add_xmlns_attr(attrs, nsid, pmap->nm_pfix);
    if (res != NO_ERR) {
        xmlns_free_pmap(pmap);
        return res;
    }
    pmap->nm_topattr = true;
    insert_pmap(msg, pmap);
    return NO_ERR;
}

// Makes sure attrs declares a namespace without recording it in the map, which suits a declaration
// that holds for this element alone. badns is used only for the invalid-namespace id.
status_t xml_msg_check_xmlns_attr(xml_msg_hdr_t *msg, xmlns_id_t nsid, const xmlChar *badns,
                                  dlq_hdr_t *attrs) {
    QMX_RET_IF_MISSING(!msg || !attrs, ERR_INT_NULL_PTR);
    if (nsid == 0 || xml_msg_get_prefix_start_tag(msg, nsid)) {
        return NO_ERR;
    }
    // Declarations added by this function do not show up in the map, so the attribute list itself
    // has to be searched for one.
    for (xml_attr_t *attr = xml_first_attr(attrs); attr; attr = xml_next_attr(attr)) {
        if (attr->attr_xmlns_ns == nsid) {
            return NO_ERR;
        }
    }
    xmlChar *buff = nullptr;
    status_t res = xml_msg_gen_new_prefix(msg, nsid, &buff, 0);
    if (res == NO_ERR) {
        res = nsid == xmlns_inv_id() ? xml_add_inv_xmlns_attr(attrs, nsid, buff, badns)
                                     : xml_add_xmlns_attr(attrs, nsid, buff);
    }
    qmx_mem_free(buff);
    return res;
}

// Declares the map entries that are not yet at the top and marks them, so a repeated call does not
// emit them twice. A failing entry does not stop the others: it stays unmarked, and the first
// error is the one returned.
status_t xml_msg_gen_xmlns_attrs(xml_msg_hdr_t *msg, dlq_hdr_t *attrs, boolean addqmx) {
    QMX_RET_IF_MISSING(!msg || !attrs, ERR_INT_NULL_PTR);
    status_t result = NO_ERR;
    for (auto *pmap = dlq_firstRec<xmlns_pmap_t>(&msg->prefixQ); pmap; pmap = dlq_nextRec(pmap)) {
        if (pmap->nm_topattr) {
            continue;
        }
        // A prefix once chosen stays for the whole message: content written before may use it.
        status_t res = pmap->nm_pfix ? NO_ERR : xml_msg_gen_new_prefix(msg, pmap->nm_id, &pmap->nm_pfix, 0);
        if (res == NO_ERR) {
            res = xml_add_xmlns_attr(attrs, pmap->nm_id, pmap->nm_pfix);
        }
        if (res == NO_ERR) {
            pmap->nm_topattr = true;
        } else {
            result = result == NO_ERR ? res : result;
        }
    }
    // The extra namespace is added only after a run without errors, and only when it has no entry,
    // since the loop has dealt with the existing ones.
    if (addqmx && result == NO_ERR && !find_pmap(msg, xmlns_qmx_id())) {
        result = add_attr_to_map(msg, attrs, xmlns_qmx_id());
    }
    return result;
}

// Declares the namespaces that the metadata of this reply may need, so with-defaults, with-origin
// and the metadata flags have to be set on the header before this call.
status_t xml_msg_gen_meta_xmlns(xml_msg_hdr_t *msg, dlq_hdr_t *attrs) {
    QMX_RET_IF_MISSING(!msg || !attrs, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // After the first error the later calls do nothing, so that error is what the function
    // returns. Ids of 0 and namespaces that already have a prefix are skipped.
    const auto declare = [&](xmlns_id_t nsid) {
        if (res == NO_ERR && nsid != 0 && !xml_msg_get_prefix_start_tag(msg, nsid)) {
            res = add_attr_to_map(msg, attrs, nsid);
        }
    };
    if (msg->withdef == QMX_WITHDEF_REPORT_ALL_TAGGED) {
        declare(xmlns_wda_id());
    }
    if (msg->flags & (XML_MSG_FL_OWNER | XML_MSG_FL_LAST_MODIFIED | XML_MSG_FL_WITH_ETAG)) {
        declare(xmlns_attrs_id());
    }
    if (msg->nmda_params && msg->nmda_params->with_origin) {
        declare(xmlns_origin_id());
    }
    return res;
}

status_t xml_msg_remove_default_xmlns(dlq_hdr_t *attrs) {
    QMX_RET_QUIET_IF_MISSING(!attrs, ERR_MISSING_PARAMETER);
    for (xml_attr_t *attr = xml_first_attr(attrs); attr; attr = xml_next_attr(attr)) {
        // An exact match, so prefixed declarations such as xmlns:x stay. The loop must end after
        // the removal, because the next step would read the freed attribute.
        if (std::strcmp(to_char(attr->attr_qname), "xmlns") == 0) {
            dlq_remove(&attr->qhdr);
            xml_free_attr(attr);
            break;
        }
    }
    return NO_ERR;
}

void xml_msg_set_cfgid(xml_msg_hdr_t *msg, uint32_t cfgid) {
    QMX_VOID_IF_MISSING(!msg);
    msg->cfgid = cfgid;
    msg->cfgid_set = true;
}

// The separate flag tells a config id of 0 from one that was never set, as both return 0.
uint32_t xml_msg_get_cfgid(const xml_msg_hdr_t *msg, boolean *isset) {
    QMX_RET_IF_MISSING(!msg || !isset, 0);
    *isset = msg->cfgid_set;
    return msg->cfgid_set ? msg->cfgid : 0;
}

uint32_t xml_msg_get_msgid(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, 0);
    return msg->msgid;
}

qmx_withdefaults_t xml_msg_get_withdef(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, QMX_WITHDEF_NONE);
    return msg->withdef;
}

void xml_msg_set_withdef(xml_msg_hdr_t *msg, qmx_withdefaults_t withdef) {
    QMX_VOID_IF_MISSING(!msg);
    msg->withdef = withdef;
}

uint32_t xml_msg_get_max_depth(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, 0);
    return msg->max_depth;
}

void xml_msg_set_max_depth(xml_msg_hdr_t *msg, uint32_t depth) {
    QMX_VOID_IF_MISSING(!msg);
    msg->max_depth = depth;
}

uint32_t xml_msg_get_start_depth(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, 0);
    return msg->start_depth;
}

void xml_msg_set_start_depth(xml_msg_hdr_t *msg, uint32_t depth) {
    QMX_VOID_IF_MISSING(!msg);
    msg->start_depth = depth;
}

uint32_t xml_msg_get_cur_depth(const xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, 0);
    return msg->cur_depth;
}

void xml_msg_set_cur_depth(xml_msg_hdr_t *msg, uint32_t depth) {
    QMX_VOID_IF_MISSING(!msg);
    msg->cur_depth = depth;
}

uint32_t xml_msg_inc_cur_depth(xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, 0);
    return ++msg->cur_depth;
}

// At depth 0 it returns 0 and leaves the counter alone; a decrement would wrap it to 4294967295
// and make every depth test succeed.
uint32_t xml_msg_dec_cur_depth(xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg || msg->cur_depth == 0, 0);
    return --msg->cur_depth;
}

// Returns true when the writer should go no deeper. This is more than a query: with a base object
// set it may rewrite cur_depth, so counting starts at that object and not at the root. With
// max_depth 2, the base object sets the depth to 1 and passes; after one xml_msg_inc_cur_depth the
// depth is 2 and the test returns true for a child.
boolean xml_msg_test_max_depth(xml_msg_hdr_t *msg, obj_template_t *obj) {
    QMX_RET_IF_MISSING(!msg, false);
    if (msg->max_depth == 0) {
        return false;
    }
    if (obj && msg->depth_base) {
        if (obj == msg->depth_base) {
            msg->cur_depth = 1;
        } else if (obj_is_ancestor(obj, msg->depth_base)) {
            msg->cur_depth = 0;
            return false;
        }
    }
    return msg->cur_depth >= msg->max_depth;
}

qmx_display_mode_t xml_msg_get_encoding(const xml_msg_hdr_t *msg, boolean which) {
    QMX_RET_IF_MISSING(!msg, QMX_DISPLAY_MODE_NONE);
    return which ? msg->encoding_b : msg->encoding_a;
}

void xml_msg_set_encoding(xml_msg_hdr_t *msg, boolean which, qmx_display_mode_t enc) {
    QMX_VOID_IF_MISSING(!msg);
    (which ? msg->encoding_b : msg->encoding_a) = enc;
}

namespace {

void set_flag(uint32_t *flags, uint32_t bit, bool on) {
    *flags = on ? (*flags | bit) : (*flags & ~bit);
}

}  // namespace

// Two bits are involved: one says that an etag was set, the other holds the caller's flag. The
// second is written both ways, so a flag left by an earlier call is cleared.
void xml_msg_set_etag(xml_msg_hdr_t *msg, uint32_t etag, boolean flag) {
    QMX_VOID_IF_MISSING(!msg);
    msg->etag = etag;
    msg->flags |= XML_MSG_FL_ETAG;
    set_flag(&msg->flags, XML_MSG_FL_ETAG_FLAG, flag);
}

uint32_t xml_msg_get_etag(const xml_msg_hdr_t *msg, boolean *flag) {
    QMX_RET_IF_MISSING(!msg || !flag, 0);
    *flag = (msg->flags & XML_MSG_FL_ETAG_FLAG) != 0;
    return msg->etag;
}

// Follows the same two-bit scheme as the etag, with bits of its own, so the two flags do not
// affect each other.
void xml_msg_set_tstamp(xml_msg_hdr_t *msg, int64_t tstamp, boolean flag) {
    QMX_VOID_IF_MISSING(!msg);
    msg->tstamp = tstamp;
    msg->flags |= XML_MSG_FL_TSTAMP;
    set_flag(&msg->flags, XML_MSG_FL_TSTAMP_FLAG, flag);
}

int64_t xml_msg_get_tstamp(const xml_msg_hdr_t *msg, boolean *flag) {
    QMX_RET_IF_MISSING(!msg || !flag, 0);
    *flag = (msg->flags & XML_MSG_FL_TSTAMP_FLAG) != 0;
    return msg->tstamp;
}

dlq_hdr_t *xml_msg_get_lookupQ(xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, nullptr);
    return msg->lookupQ;
}

dlq_hdr_t *xml_msg_get_matchQ(xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, nullptr);
    return msg->matchQ;
}

dlq_hdr_t *xml_msg_get_selectQ(xml_msg_hdr_t *msg) {
    QMX_RET_IF_MISSING(!msg, nullptr);
    return msg->selectQ;
}

// Hands ownership to the message: xml_msg_clean_hdr frees the entry, so the caller must neither
// free it nor keep it in another queue.
void xml_msg_save_filptr(xml_msg_hdr_t *msg, qmx_filptr_t *filptr) {
    QMX_VOID_IF_MISSING(!msg || !filptr);
    dlq_enque(&filptr->qhdr, &msg->filptrQ);
}

// Creates the parameter block on first use and keeps an existing one with its other settings. The
// block is freed when the header is cleaned.
status_t xml_msg_set_with_origin(xml_msg_hdr_t *msg) {
    QMX_RET_QUIET_IF_MISSING(!msg, ERR_MISSING_PARAMETER);
    if (!msg->nmda_params) {
        msg->nmda_params = qmx_nmda_new_params();
        if (!msg->nmda_params) {
            return ERR_INT_MALLOC_FAILED;
        }
    }
    msg->nmda_params->with_origin = true;
    return NO_ERR;
}

boolean xml_msg_need_get2_defaults(const xml_msg_hdr_t *msg) {
    return msg && (msg->flags & XML_MSG_FL_GET2_DEFAULTS) && msg->withdef != QMX_WITHDEF_TRIM;
}

// Compares each record's name with the one before it and returns the caller's value at the first
// difference: names a, a, b with other 0 give 0. A queue with no records or just one gives 1.
int32_t xml_msg_same_backptr_nodes(const xml_msg_hdr_t *msg, int32_t other) {
    QMX_RET_IF_MISSING(!msg, other);
    const xml_msg_backptr_t *prev = nullptr;
    for (auto *bp = dlq_firstRec<xml_msg_backptr_t>(&msg->backptrQ2); bp; bp = dlq_nextRec(bp)) {
        if (prev && prev->node && bp->node && std::strcmp(to_char(prev->node), to_char(bp->node)) != 0) {
            return other;
        }
        prev = bp;
    }
    return 1;
}
