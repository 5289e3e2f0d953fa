/*
 * Keeps capabilities in two forms: standard ones as bits of cap_std, with their parameter texts in
 * fields of the list, and others as records on capQ. The functions taking URI text answer
 * INFO_OPERATION_SKIPPED for a form that is not theirs, so a caller can try another. Module URIs
 * pass through do_add_module_string, which splits the parameters, fills a record and links it.
 * While cap_index is usable it replaces walks of the queue, so adding, removing and cleaning must
 * tell it of module records. cap_make_moduri_as writes the URI form that is parsed here.
 */
#include "cap.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cap_index.h"
#include "log.h"
#include "qmx.h"
#include "qmx_diag.h"
#include "qmx_feature.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "srv_hooks.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// A row holds the bit kept in cap_std and the text expected behind a capability URN. The row's
// position in the table is its cap_stdid_t.
struct cap_stdrec_t {
    uint32_t bit;
    const char *suffix;
};

// The standard capabilities by id. The bits are written out, never derived from the id:
// validate:1.1 and confirmed-commit:1.1 hold each other's place.
constexpr cap_stdrec_t STD_CAPS[CAP_STDID_LAST_MARKER] = {
    {0x1, "base:1.0"},
    {0x2, "writable-running:1.0"},
    {0x4, "candidate:1.0"},
    {0x8, "confirmed-commit:1.0"},
    {0x10, "rollback-on-error:1.0"},
    {0x20, "validate:1.0"},
    {0x40, "startup:1.0"},
    {0x80, "url:1.0"},
    {0x100, "xpath:1.0"},
    {0x200, "notification:1.0"},
    {0x400, "interleave:1.0"},
    {0x800, "partial-lock:1.0"},
    {0x1000, "with-defaults:1.0"},
    {0x2000, "base:1.1"},
    {0x8000, "validate:1.1"},
    {0x4000, "confirmed-commit:1.1"},
    {0x10000, "depth:1.0"},
    {0x20000, "fields:1.0"},
    {0x40000, "filter:1.0"},
    {0x80000, "replay:1.0"},
    {0x100000, "defaults:1.0"},
    {0x200000, "yang-patch:1.0"},
    {0x400000, "yang-library:1.0"},
    {0x800000, "yang-library:1.1"},
    {0x1000000, "with-operational-defaults:1.0"},
    {0x2000000, "with-origin:1.0"},
};

// Buffer size, NUL included, for the id texts written in cap_add_yanglib and cap_add_config_id.
constexpr uint32_t TXID_TEXT_MAX = 48;

// The text after prefix when str begins with it, else NULL.
const xmlChar *skip_prefix(const xmlChar *str, std::string_view prefix) {
    // The comparison ends at the NUL of str, so a text shorter than the prefix is simply a
    // mismatch. The result points into str and is not to be freed.
    if (std::strncmp(to_char(str), prefix.data(), prefix.size()) != 0) {
        return nullptr;
    }
    return str + prefix.size();
}

bool equals(const xmlChar *str, const char *text) {
    return xml_strcmp(str, to_xml(text)) == 0;
}

// Replaces an owned text with a copy of len bytes of text; 3 when out of memory (old kept).
status_t replace_text(xmlChar **field, const xmlChar *text, uint32_t len) {
    // Copied before the old text is freed: a failure keeps the old one, and text may even point
    // into *field.
    xmlChar *copy = xml_strndup(text, len);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(*field);
    *field = copy;
    return NO_ERR;
}

// The value of "name=" following the prefix, when it is not empty.
const xmlChar *param_value(const xmlChar *str, std::string_view prefix, std::string_view name) {
    // The parameter must stand directly behind the prefix: "url:1.0?scheme=file" with "url:1.0?"
    // and "scheme=" gives "file".
    const xmlChar *rest = skip_prefix(str, prefix);
    const xmlChar *val = rest ? skip_prefix(rest, name) : nullptr;
    return (val && *val) ? val : nullptr;
}

// The YANG library forms: suffix "?revision=" rev "&" idparam value. Empty: not this form.
std::optional<status_t> match_yanglib(cap_list_t *caplist, cap_stdid_t capstd, const xmlChar *suffix) {
    const bool v11 = capstd == CAP_STDID_YANG_LIBRARY_1_1;
    const std::string form = std::string(STD_CAPS[capstd].suffix) + "?revision=";
    const xmlChar *rev = skip_prefix(suffix, form);
    // An empty result lets the caller try its next table row. INFO_OPERATION_SKIPPED, returned
    // further down, ends the search instead, because the form was recognised but cannot be used.
    if (!rev || *rev == 0 || *rev == '&') {
        return std::nullopt;
    }
    const char *amp = std::strchr(to_char(rev), '&');
    if (!amp) {
        return INFO_OPERATION_SKIPPED;
    }
    // For "2019-01-04&content-id=66" the revision is the 10 characters ahead of the ampersand.
    const auto revlen = static_cast<uint32_t>(to_xml(amp) - rev);
    // Stored before it is compared, so the list shows the revision that was sent even when it is
    // not the one wanted for this version.
    status_t res = replace_text(&caplist->cap_yanglib_revision, rev, revlen);
    if (res != NO_ERR) {
        return res;
    }
    const std::string_view want = v11 ? "2019-01-04" : "2016-06-21";
    if (std::string_view(to_char(rev), revlen) != want) {
        return INFO_OPERATION_SKIPPED;
    }
    const xmlChar *id = skip_prefix(to_xml(amp + 1), v11 ? "content-id=" : "module-set-id=");
    // The id is optional: without the expected parameter the bit is still set and cap_yanglib_id
    // stays as it was.
    if (id) {
        res = replace_text(&caplist->cap_yanglib_id, id, xml_strlen(id));
    }
    if (res == NO_ERR) {
        caplist->cap_std |= STD_CAPS[capstd].bit;
    }
    return res;
}

// One table row against a suffix: the status when it matches, empty when it does not.
std::optional<status_t> match_std(cap_list_t *caplist, cap_stdid_t capstd, const xmlChar *suffix,
                                  boolean restconf) {
    switch (capstd) {
        case CAP_STDID_URL: {
            // The value is taken from "scheme=" or else from "protocol=". A bare "url:1.0" has
            // neither, does not match and leaves the bit clear.
            const xmlChar *val = param_value(suffix, "url:1.0?", "scheme=");
            val = val ? val : param_value(suffix, "url:1.0?", "protocol=");
            return val ? std::optional(cap_add_url(caplist, val)) : std::nullopt;
        }
        case CAP_STDID_WITH_DEFAULTS:
            // Under RESTCONF this row is compared as a bare suffix below. Otherwise it matches
            // only with a basic-mode value.
            if (restconf) {
                break;
            }
            if (const xmlChar *val = param_value(suffix, "with-defaults:1.0?", "basic-mode=")) {
                return cap_set_withdef_basic(caplist, val);
            }
            return std::nullopt;
        case CAP_STDID_DEFAULTS:
            // Matches for RESTCONF alone and goes into the same fields and the same bit as
            // with-defaults, so later checks for basic mode need not know which protocol sent it.
            if (const xmlChar *val = param_value(suffix, "defaults:1.0?", "basic-mode="); val && restconf) {
                return cap_set_withdef_basic(caplist, val);
            }
            return std::nullopt;
        case CAP_STDID_YANG_LIBRARY:
        case CAP_STDID_YANG_LIBRARY_1_1:
            return match_yanglib(caplist, capstd, suffix);
        default:
            break;
    }
    // The remaining rows match the whole suffix; with parameters behind it they do not.
    if (!equals(suffix, STD_CAPS[capstd].suffix)) {
        return std::nullopt;
    }
    caplist->cap_std |= STD_CAPS[capstd].bit;
    return NO_ERR;
}

// The four parameters a module capability URI may carry, each as it appeared first.
enum modparm_t : uint32_t { MP_MODULE, MP_REVISION, MP_FEATURES, MP_DEVIATIONS, MP_COUNT };
// Indexed by modparm_t, so the names must stay in the order of the enum.
constexpr const char *MODPARM_NAMES[MP_COUNT] = {"module", "revision", "features", "deviations"};

// The views point into the URI text and must not outlive it. found tells a parameter sent with an
// empty value from one that was not sent.
struct modparms_t {
    std::string_view val[MP_COUNT];
    bool found[MP_COUNT] = {};
};

// Reads the parameters after "?" into parms, reporting skipped ones when warnings are on.
void read_modparms(const xmlChar *uri, std::string_view query, bool warn, bool elevated, modparms_t *parms) {
    while (!query.empty()) {
        // With "module=foo&revision=2020-01-01" the first round takes "module=foo" and leaves the
        // rest in query. Without an ampersand substr takes all that is left and query becomes
        // empty, which ends the loop.
        const size_t amp = query.find('&');
        const std::string_view parm = query.substr(0, amp);
        query = (amp == std::string_view::npos) ? std::string_view() : query.substr(amp + 1);
        const size_t eq = parm.find('=');
        // A part without '=' or without a name is passed over, and the parameters behind it are
        // still read.
        if (eq == std::string_view::npos || eq == 0) {
            if (warn) {
                (elevated ? log_error : log_warn)(
                    "\n%s: skipping invalid parameter syntax (%s) in capability URI '%s'",
                    elevated ? "Error" : "Warning", status_text(ERR_INVALID_VALUE), to_char(uri));
            }
            continue;
        }
        const std::string_view name = parm.substr(0, eq);
        const std::string_view val = parm.substr(eq + 1);
        uint32_t which = 0;
        // which stops at MP_COUNT when the name begins with none of the known names.
        while (which < MP_COUNT && !name.starts_with(MODPARM_NAMES[which])) {
            ++which;
        }
        if (which == MP_COUNT) {
            if (warn) {
                log_warn("\nWarning: skipping unknown parameter '%.*s=%.*s' in capability URI '%s'",
                         static_cast<int>(name.size()), name.data(), static_cast<int>(val.size()), val.data(),
                         to_char(uri));
            }
        } else if (parms->found[which]) {
            if (warn) {
                log_warn("\nWarning: skipping duplicate '%s' parameter in capability URI '%s'",
                         MODPARM_NAMES[which], to_char(uri));
            }
        } else {
            // The first occurrence is kept; a later one takes the duplicate branch above and
            // changes nothing.
            parms->found[which] = true;
            parms->val[which] = val;
        }
    }
}

// A comma-separated value read as a list of strings.
status_t set_name_list(std::string_view val, qmx_list_t *list) {
    // val is a view into the URI, so the commas are replaced in a copy: "a,b" goes to qmx_set_list
    // as "a b".
    std::string words(val);
    for (char &c : words) {
        c = (c == ',') ? ' ' : c;
    }
    return qmx_set_list(QMX_BT_STRING, to_xml(words.c_str()), list);
}

// Fills the record's texts and lists from the parameters; 3 when out of memory.
status_t fill_modcap(cap_rec_t *cap, const xmlChar *uri, std::string_view base, const modparms_t &parms) {
    const std::string_view modname = parms.val[MP_MODULE];
    const std::string_view rev = parms.val[MP_REVISION];
    const auto len = [](std::string_view sv) { return static_cast<uint32_t>(sv.size()); };
    // Each text is put into the record as soon as it is made, so after a failure the caller's
    // free_cap releases what is already there. Lengths are passed because the views do not end at
    // a NUL.
    if (!(cap->cap_uri = xml_strdup(uri)) || !(cap->cap_baseuri = xml_strndup(uri, len(base)))) {
        return ERR_INT_MALLOC_FAILED;
    }
    // An empty module name leaves cap_mod NULL, which keeps the record out of sorting and name
    // lookups. The revision below is copied whenever it was sent, even if empty.
    if (!modname.empty() && !(cap->cap_mod = xml_strndup(to_xml(modname.data()), len(modname)))) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (parms.found[MP_REVISION] && !(cap->cap_revision = xml_strndup(to_xml(rev.data()), len(rev)))) {
        return ERR_INT_MALLOC_FAILED;
    }
    status_t res = NO_ERR;
    if (parms.found[MP_FEATURES]) {
        res = set_name_list(parms.val[MP_FEATURES], &cap->cap_feature_list);
    }
    if (res == NO_ERR && parms.found[MP_DEVIATIONS]) {
        res = set_name_list(parms.val[MP_DEVIATIONS], &cap->cap_deviation_list);
    }
    return res;
}

// Module records go in module-name order; of one name, the one without revision first, then
// by revision, whatever order they arrive in.
bool sorts_before(const cap_rec_t *newcap, const cap_rec_t *cap) {
    // Records of other kinds and module records without a name are stepped over. newcap must have
    // a name, which insert_modcap checks.
    if (cap->cap_subject != CAP_SUBJTYP_DM || !cap->cap_mod) {
        return false;
    }
    const int cmp = xml_strcmp(cap->cap_mod, newcap->cap_mod);
    if (cmp != 0) {
        return cmp > 0;
    }
    // A record without revision goes ahead of all others of its name.
    if (!newcap->cap_revision) {
        return true;
    }
    // Strictly greater, so a record with an equal revision goes behind the one already there.
    // Dates written year first compare correctly as text: "2019-01-04" goes ahead of "2020-06-01".
    return cap->cap_revision && xml_strcmp(cap->cap_revision, newcap->cap_revision) > 0;
}

// The record ahead of which newcap goes in sorted order, NULL for the end: from the index
// while the list keeps one, else by walking the list.
cap_rec_t *sorted_successor(const cap_list_t *caplist, const cap_rec_t *newcap) {
    // Both ways have to give the same order, so a change to sorts_before must be matched in
    // cap_index_successor.
    if (cap_index_usable(caplist)) {
        return cap_index_successor(caplist, newcap);
    }
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ); cap; cap = dlq_nextRec(cap)) {
        if (sorts_before(newcap, cap)) {
            return cap;
        }
    }
    return nullptr;
}

void insert_modcap(cap_list_t *caplist, cap_rec_t *newcap, boolean sorted) {
    // A record without module name has no place in the order and is appended, as is one that no
    // other record has to follow.
    cap_rec_t *successor = (sorted && newcap->cap_mod) ? sorted_successor(caplist, newcap) : nullptr;
    if (successor) {
        dlq_insertAhead(&newcap->qhdr, &successor->qhdr);
    } else {
        dlq_enque(&newcap->qhdr, &caplist->capQ);
    }
    // Called once the record is linked, for unsorted additions too, so the index learns of each
    // module record.
    cap_index_add(caplist, newcap);
}

// Collects the enabled feature names of a module, comma-separated.
boolean add_feature_name(qmx_module_t *, qmx_feature_t *feature, void *cookie) {
    auto *names = static_cast<std::string *>(cookie);
    // The comma goes in front of each name but the first: "a" and then "b" make "a,b".
    if (!names->empty()) {
        names->push_back(',');
    }
    names->append(to_char(feature->name));
    return true;
}

}  // namespace

// ===================================================================== the standard table

uint32_t cap_std_bit(cap_stdid_t capstd) {
    // Ids at or above the marker have no row; the bit 0 they get matches nothing in cap_std.
    return capstd < CAP_STDID_LAST_MARKER ? STD_CAPS[capstd].bit : 0;
}

const xmlChar *cap_std_suffix(cap_stdid_t capstd) {
    return capstd < CAP_STDID_LAST_MARKER ? to_xml(STD_CAPS[capstd].suffix) : nullptr;
}

// ===================================================================== lists and records

cap_list_t *cap_new_caplist(void) {
    auto *caplist = static_cast<cap_list_t *>(qmx_mem_zalloc(sizeof(cap_list_t)));
    if (caplist) {
        cap_init_caplist(caplist);
    }
    return caplist;
}

// Overwrites the list without freeing anything, so it is for new memory. A list in use goes
// through cap_clean_caplist, or its texts and records are lost.
void cap_init_caplist(cap_list_t *caplist) {
    QMX_VOID_IF_MISSING(!caplist);
    *caplist = cap_list_t{};
    dlq_createSQue(&caplist->capQ);
}

// Empties the list but keeps it usable: the freed fields are nulled and the queue header stays set
// up, so it can be filled again without cap_init_caplist.
void cap_clean_caplist(cap_list_t *caplist) {
    QMX_VOID_QUIET_IF_MISSING(!caplist);
    caplist->cap_std = 0;
    for (xmlChar **text : {&caplist->cap_protos, &caplist->cap_defstyle, &caplist->cap_supported,
                           &caplist->cap_yanglib_revision, &caplist->cap_yanglib_id}) {
        qmx_mem_free(*text);
        *text = nullptr;
    }
    // The index hands out records of this queue, so it is dropped before they are freed.
    cap_index_free(caplist);
    caplist->cap_modunordered = false;
    while (auto *cap = dlq_dequeRec<cap_rec_t>(&caplist->capQ)) {
        free_cap(cap);
    }
}

// For lists from cap_new_caplist. One that is part of another structure is only cleaned, since the
// list memory itself is freed here.
void cap_free_caplist(cap_list_t *caplist) {
    QMX_VOID_QUIET_IF_MISSING(!caplist);
    cap_clean_caplist(caplist);
    qmx_mem_free(caplist);
}

cap_rec_t *new_cap(void) {
    auto *cap = static_cast<cap_rec_t *>(qmx_mem_zalloc(sizeof(cap_rec_t)));
    if (cap) {
        // Both lists are set up at once because free_cap cleans them even on a record that was
        // never filled.
        qmx_init_list(&cap->cap_feature_list, QMX_BT_STRING);
        qmx_init_list(&cap->cap_deviation_list, QMX_BT_STRING);
    }
    return cap;
}

// The record must already be off its queue, and a module record out of the index. NULL is
// accepted, which the allocation failure paths of the callers rely on.
void free_cap(cap_rec_t *cap) {
    QMX_VOID_QUIET_IF_MISSING(!cap);
    qmx_mem_free(cap->cap_uri);
    qmx_mem_free(cap->cap_baseuri);
    qmx_mem_free(cap->cap_mod);
    qmx_mem_free(cap->cap_revision);
    qmx_clean_list(&cap->cap_feature_list);
    qmx_clean_list(&cap->cap_deviation_list);
    qmx_mem_free(cap);
}

// ===================================================================== standard capabilities

status_t cap_set_std(cap_list_t *caplist, cap_stdid_t capstd) {
    QMX_RET_IF_MISSING(!caplist, ERR_MISSING_PARAMETER);
    if (capstd >= CAP_STDID_LAST_MARKER) {
        return ERR_WRONG_VALUE;
    }
    caplist->cap_std |= STD_CAPS[capstd].bit;
    return NO_ERR;
}

boolean cap_std_set(const cap_list_t *caplist, cap_stdid_t capstd) {
    if (!caplist || capstd >= CAP_STDID_LAST_MARKER) {
        return false;
    }
    return (caplist->cap_std & STD_CAPS[capstd].bit) != 0;
}

status_t cap_add_std_string(cap_list_t *caplist, const xmlChar *uri, boolean restconf) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    // The NETCONF namespace itself also counts as base:1.0. Both base versions are compared as
    // whole URIs before any prefix is cut off.
    if (equals(uri, CAP_BASE_URN) || equals(uri, XMLNS_NC_URN)) {
        return cap_set_std(caplist, CAP_STDID_V1);
    }
    if (equals(uri, CAP_BASE_URN11)) {
        return cap_set_std(caplist, CAP_STDID_V11);
    }
    // The protocol decides which prefix is tried first, and CAP_XML_URN is accepted for both. With
    // none of them the URI is not a standard capability.
    const xmlChar *suffix = skip_prefix(uri, restconf ? CAP_RESTCONF_URN : CAP_URN);
    suffix = suffix ? suffix : skip_prefix(uri, CAP_XML_URN);
    if (!suffix) {
        return INFO_OPERATION_SKIPPED;
    }
    for (uint32_t id = CAP_STDID_WRITE_RUNNING; id < CAP_STDID_LAST_MARKER; ++id) {
        // The first row that gives any status ends the search, also when that status is an error
        // or a skip.
        if (auto res = match_std(caplist, static_cast<cap_stdid_t>(id), suffix, restconf)) {
            return *res;
        }
    }
    return INFO_OPERATION_SKIPPED;
}

status_t cap_add_url(cap_list_t *caplist, const xmlChar *proto_list) {
    QMX_RET_IF_MISSING(!caplist || !proto_list, ERR_MISSING_PARAMETER);
    if (caplist->cap_protos) {
        log_info("\nGot extra :url capability, overwriting '%s'", to_char(caplist->cap_protos));
    }
    // Only a successful copy sets the bit, so a set bit from here has its protocol list in
    // cap_protos.
    const status_t res = replace_text(&caplist->cap_protos, proto_list, xml_strlen(proto_list));
    if (res == NO_ERR) {
        caplist->cap_std |= STD_CAPS[CAP_STDID_URL].bit;
    }
    return res;
}

const xmlChar *cap_get_protos(const cap_list_t *caplist) {
    QMX_RET_IF_MISSING(!caplist, nullptr);
    return caplist->cap_protos;
}

// Takes the text behind "basic-mode=": from "explicit&also-supported=trim,report-all" cap_defstyle
// gets "explicit" and cap_supported gets "trim,report-all".
status_t cap_set_withdef_basic(cap_list_t *caplist, const xmlChar *withdef) {
    QMX_RET_IF_MISSING(!caplist || !withdef, ERR_MISSING_PARAMETER);
    caplist->cap_std |= STD_CAPS[CAP_STDID_WITH_DEFAULTS].bit;
    const char *amp = std::strchr(to_char(withdef), '&');
    if (!amp) {
        return replace_text(&caplist->cap_defstyle, withdef, xml_strlen(withdef));
    }
    const xmlChar *also = skip_prefix(to_xml(amp + 1), "also-supported=");
    if (!also) {
        return NO_ERR;
    }
    // Both copies are made before either field is touched, so running out of memory leaves the old
    // pair together instead of mixing old and new.
    xmlChar *basic = xml_strndup(withdef, static_cast<uint32_t>(to_xml(amp) - withdef));
    xmlChar *supported = xml_strdup(also);
    if (!basic || !supported) {
        qmx_mem_free(basic);
        qmx_mem_free(supported);
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(caplist->cap_defstyle);
    caplist->cap_defstyle = basic;
    qmx_mem_free(caplist->cap_supported);
    caplist->cap_supported = supported;
    return NO_ERR;
}

// ===================================================================== other records

boolean cap_is_module_string(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    // The parameter may stand first or later in the query. The character in front is part of the
    // test, so "submodule=" does not pass for it.
    return std::strstr(to_char(str), "?module=") || std::strstr(to_char(str), "&module=");
}

status_t cap_add_modcap_str(cap_list_t *caplist, const xmlChar *uri) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    if (!cap_is_module_string(uri)) {
        return INFO_OPERATION_SKIPPED;
    }
    // Implemented and not sorted: the record goes to the end of the queue.
    return do_add_module_string(caplist, uri, true, false);
}

status_t cap_add_modcap_str_sorted(cap_list_t *caplist, const xmlChar *uri) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    if (!cap_is_module_string(uri)) {
        return INFO_OPERATION_SKIPPED;
    }
    // Like cap_add_modcap_str, but the record is placed in module-name order.
    return do_add_module_string(caplist, uri, true, true);
}

status_t cap_add_module_string(cap_list_t *caplist, const xmlChar *uri, boolean implemented) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    if (!cap_is_module_string(uri)) {
        return INFO_OPERATION_SKIPPED;
    }
    // Sorted as well, with implemented taken from the caller, so that modules which are only
    // imported can be listed too.
    return do_add_module_string(caplist, uri, implemented, true);
}

// The URI is kept whole and not split. The subject CAP_SUBJTYP_OTHER makes module walks pass the
// record by, so the index is not told of it.
status_t cap_add_ent(cap_list_t *caplist, const xmlChar *uri) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    cap_rec_t *cap = new_cap();
    if (!cap || !(cap->cap_uri = xml_strdup(uri))) {
        free_cap(cap);
        return ERR_INT_MALLOC_FAILED;
    }
    cap->cap_subject = CAP_SUBJTYP_OTHER;
    dlq_enque(&cap->qhdr, &caplist->capQ);
    return NO_ERR;
}

status_t cap_add_mod(cap_list_t *caplist, qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!caplist || !mod, ERR_MISSING_PARAMETER);
    // A submodule (ismod not set) or a module without name or namespace cannot form a capability
    // URI.
    if (!mod->name || !mod->ns || !mod->ismod) {
        return ERR_MISSING_PARAMETER;
    }
    xmlChar *uri = cap_make_moduri(mod);
    if (!uri) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The module goes through its URI text and the parser, so its record has the same fields as
    // one made from a received URI. The text is copied there and freed here.
    const status_t res = cap_add_modcap_str(caplist, uri);
    qmx_mem_free(uri);
    return res;
}

void cap_remove_mod(cap_list_t *caplist, const qmx_module_t *mod) {
    QMX_VOID_IF_MISSING(!caplist || !mod || !mod->name);
    const char *revtext = mod->version ? to_char(mod->version) : "empty";
    // In an indexed list the records of one name follow the first one found for it.
    const bool indexed = cap_index_usable(caplist);
    // Without an index the walk starts at the first module record and tests each name on its way.
    cap_rec_t *cap = indexed ? cap_index_find(caplist, mod->name) : cap_first_modcap(caplist);
    for (; cap; cap = cap_next_modcap(cap)) {
        // The first other name ends the run in an indexed list, so the rest of the queue need not
        // be read.
        if (indexed && cap->cap_mod && xml_strcmp(cap->cap_mod, mod->name) != 0) {
            break;
        }
        // Two missing revisions count as equal; one missing and one present do not.
        const bool same_rev =
            (!cap->cap_revision && !mod->version) ||
            (cap->cap_revision && mod->version && xml_strcmp(cap->cap_revision, mod->version) == 0);
        if (cap->cap_mod && xml_strcmp(cap->cap_mod, mod->name) == 0 && same_rev) {
            log_debug2("\ncap: remove cap_rec_t for module '%s' revision '%s'", to_char(mod->name), revtext);
            // Taken out of the index while the record is still linked and its name still readable.
            // One record is removed per call, even if an equal one follows.
            cap_index_remove(caplist, cap);
            dlq_remove(&cap->qhdr);
            free_cap(cap);
            return;
        }
    }
    log_debug2("\ncap: cannot remove cap_rec_t for module '%s' revision '%s', not found", to_char(mod->name),
               revtext);
}

status_t cap_add_yanglib(cap_list_t *caplist, uint32_t yanglib_type) {
    QMX_RET_IF_MISSING(!caplist, ERR_MISSING_PARAMETER);
    cap_stdid_t capstd = CAP_STDID_YANG_LIBRARY;
    if (yanglib_type == CAP_YANGLIB_1_1) {
        capstd = CAP_STDID_YANG_LIBRARY_1_1;
    } else if (yanglib_type != CAP_YANGLIB_1_0) {
        return ERR_INVALID_VALUE;
    }
    caplist->cap_std |= STD_CAPS[capstd].bit;
    char idtext[TXID_TEXT_MAX];
    // The bit is set before this, so it stays set when the id cannot be written or copied.
    status_t res = qmx_modset_id2str(qmx_get_modset_id(), idtext, sizeof(idtext));
    if (res == NO_ERR) {
        res = replace_text(&caplist->cap_yanglib_id, to_xml(idtext),
                           static_cast<uint32_t>(std::strlen(idtext)));
    }
    return res;
}

status_t cap_add_config_id(cap_list_t *caplist) {
    QMX_RET_IF_MISSING(!caplist, ERR_MISSING_PARAMETER);
    const cfg_template_t *running = srv_get_running();
    if (!running) {
        return ERR_OPERATION_FAILED;
    }
    // A list holds one such record: a second call finds it and renews its id in place.
    cap_rec_t *cap = cap_find_cap_prefix(caplist, to_xml(CAP_CONFIG_ID_URN));
    const bool is_new = !cap;
    if (is_new && !(cap = new_cap())) {
        return ERR_INT_MALLOC_FAILED;
    }
    cap->cap_subject = CAP_SUBJTYP_CONFIG_ID;
    xmlChar txid[TXID_TEXT_MAX];
    status_t res = srv_get_txid_string(running, txid, sizeof(txid));
    if (res == NO_ERR) {
        // The URI is built anew with the current transaction id behind "?id=", replacing the old
        // text.
        const std::string uri = std::string(CAP_CONFIG_ID_URN) + "?id=" + to_char(txid);
        res = replace_text(&cap->cap_uri, to_xml(uri.c_str()), static_cast<uint32_t>(uri.size()));
    }
    if (res == NO_ERR && !cap->cap_baseuri) {
        res =
            replace_text(&cap->cap_baseuri, to_xml(CAP_CONFIG_ID_URN), xml_strlen(to_xml(CAP_CONFIG_ID_URN)));
    }
    // A record already in the queue is taken out as well, since it would go on announcing an id
    // that could not be renewed. A new one was never linked.
    if (res != NO_ERR) {
        if (!is_new) {
            dlq_remove(&cap->qhdr);
        }
        free_cap(cap);
        return res;
    }
    // Linked only when complete, so the queue never holds a record of this kind without its URI.
    if (is_new) {
        dlq_enque(&cap->qhdr, &caplist->capQ);
    }
    return NO_ERR;
}

// ===================================================================== lookups

boolean cap_has_capability(const cap_list_t *caplist, const xmlChar *capstr) {
    QMX_RET_IF_MISSING(!caplist || !capstr, false);
    if (equals(capstr, XMLNS_NC_URN)) {
        return cap_std_set(caplist, CAP_STDID_V1);
    }
    const uint32_t len = xml_strlen(capstr);
    const xmlChar *suffix = skip_prefix(capstr, CAP_URN);
    if (suffix && len > std::strlen(CAP_URN) + 1) {
        for (uint32_t id = CAP_STDID_WRITE_RUNNING; id < CAP_STDID_LAST_MARKER; ++id) {
            // A standard suffix found here is answered from its bit alone: when that is clear, the
            // answer is no and the records are not searched.
            if (equals(suffix, STD_CAPS[id].suffix)) {
                return cap_std_set(caplist, static_cast<cap_stdid_t>(id));
            }
        }
    }
    // A record answers for the whole URI or for it with parameters; a longer name that only
    // begins with the URI (urn:x:foo for urn:x:foobar) is another capability.
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ); cap; cap = dlq_nextRec(cap)) {
        // Reading cap_uri[len] is within the text, because the len characters ahead of it have
        // just matched.
        if (cap->cap_uri && xml_strncmp(cap->cap_uri, capstr, len) == 0 &&
            (cap->cap_uri[len] == 0 || cap->cap_uri[len] == '?')) {
            return true;
        }
    }
    return false;
}

// Any longer URI beginning with prefix counts here, unlike in cap_has_capability, which wants the
// end or a question mark behind it. The first match in queue order is returned and still belongs
// to the list.
cap_rec_t *cap_find_cap_prefix(const cap_list_t *caplist, const xmlChar *prefix) {
    QMX_RET_IF_MISSING(!caplist || !prefix, nullptr);
    const uint32_t len = xml_strlen(prefix);
    for (auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ); cap; cap = dlq_nextRec(cap)) {
        if (cap->cap_uri && xml_strncmp(cap->cap_uri, prefix, len) == 0) {
            return cap;
        }
    }
    return nullptr;
}

// Queue order decides what is first; records of other kinds may stand anywhere between module
// records and are passed over.
cap_rec_t *cap_first_modcap(const cap_list_t *caplist) {
    QMX_RET_IF_MISSING(!caplist, nullptr);
    auto *cap = dlq_firstRec<cap_rec_t>(&caplist->capQ);
    while (cap && cap->cap_subject != CAP_SUBJTYP_DM) {
        cap = dlq_nextRec(cap);
    }
    return cap;
}

// Reads the link of curcap, so a caller that removes records while walking must fetch the next one
// before freeing the current one.
cap_rec_t *cap_next_modcap(const cap_rec_t *curcap) {
    QMX_RET_IF_MISSING(!curcap, nullptr);
    auto *cap = dlq_nextRec(curcap);
    while (cap && cap->cap_subject != CAP_SUBJTYP_DM) {
        cap = dlq_nextRec(cap);
    }
    return cap;
}

// With several revisions of a name the first record found is returned; cap_next_modcap leads on
// from there.
cap_rec_t *cap_find_modcap(const cap_list_t *caplist, const xmlChar *modname) {
    QMX_RET_IF_MISSING(!caplist || !modname, nullptr);
    if (cap_index_usable(caplist)) {
        return cap_index_find(caplist, modname);
    }
    for (cap_rec_t *cap = cap_first_modcap(caplist); cap; cap = cap_next_modcap(cap)) {
        if (cap->cap_mod && xml_strcmp(cap->cap_mod, modname) == 0) {
            return cap;
        }
    }
    return nullptr;
}

void cap_split_modcap(const cap_rec_t *cap, const xmlChar **module, const xmlChar **revision,
                      const xmlChar **namespace_uri) {
    // The three results point into the record and go away with it. Each can be NULL, as a record
    // may lack a module name or a revision.
    QMX_VOID_IF_MISSING(!cap || !module || !revision || !namespace_uri);
    *module = cap->cap_mod;
    *revision = cap->cap_revision;
    *namespace_uri = cap->cap_baseuri;
}

// Carries the implemented mark of each module record over to the loaded module of that name and
// revision. Records without a name or without a loaded module change nothing.
void cap_fix_modcaps_modules(cap_list_t *caplist) {
    QMX_VOID_IF_MISSING(!caplist);
    for (cap_rec_t *cap = cap_first_modcap(caplist); cap; cap = cap_next_modcap(cap)) {
        if (!cap->cap_mod) {
            continue;
        }
        if (qmx_module_t *mod = qmx_find_module(cap->cap_mod, cap->cap_revision)) {
            mod->supported = cap->cap_implemented != 0;
        }
    }
}

// ===================================================================== module capability URIs

status_t do_add_module_string(cap_list_t *caplist, const xmlChar *uri, boolean implemented, boolean sorted) {
    QMX_RET_IF_MISSING(!caplist || !uri, ERR_MISSING_PARAMETER);
    const std::string_view text = to_char(uri);
    const size_t qpos = text.find('?');
    if (text.empty() || qpos == std::string_view::npos) {
        return INFO_OPERATION_SKIPPED;
    }
    const std::string_view base = text.substr(0, qpos);
    // The namespace is passed with its length, because uri goes on with the parameters. An empty
    // base has no namespace to look up and counts as 0.
    const xmlns_id_t nsid = base.empty() ? 0 : xmlns_find_ns_by_name_str(uri, static_cast<uint32_t>(qpos));
    const bool warn = qmx_warning_enabled(WARN_INVALID_MODULE_CAPABILITY_URI);
    const bool elevated = warn && qmx_warning_elevated(WARN_INVALID_MODULE_CAPABILITY_URI);
    modparms_t parms;
    read_modparms(uri, text.substr(qpos + 1), warn, elevated, &parms);
    // A query with none of the known parameters may belong to another kind of URI, so the missing
    // module is reported only when one of the others is there.
    const bool others = parms.found[MP_REVISION] || parms.found[MP_FEATURES] || parms.found[MP_DEVIATIONS];
    if (warn && !parms.found[MP_MODULE] && others) {
        log_warn("\nWarning: 'module' parameter missing from possible capability URI '%s'", to_char(uri));
    }
    cap_rec_t *cap = new_cap();
    // Nothing is linked until the record is complete, so a failure needs no more than free_cap.
    const status_t res = cap ? fill_modcap(cap, uri, base, parms) : ERR_INT_MALLOC_FAILED;
    if (res != NO_ERR) {
        free_cap(cap);
        return res;
    }
    // The namespace and parameter checks from here on only warn; the record is added whatever they
    // find.
    const xmlChar *nsmod = nsid ? xmlns_get_module(nsid) : nullptr;
    if (warn && nsmod && !equals(nsmod, "riro-vazaduv") &&
        (!cap->cap_mod || xml_strcmp(nsmod, cap->cap_mod) != 0)) {
        log_warn("\nWarning: capability base URI mismatch, got '%s' not '%s''",
                 cap->cap_mod ? to_char(cap->cap_mod) : "", to_char(nsmod));
    }
    if (warn && !parms.found[MP_REVISION]) {
        log_warn("\nWarning: 'revision' parameter missing from capability URI '%s'", to_char(uri));
    }
    // Both are set before the insert: the subject decides where sorting and module walks see the
    // record.
    cap->cap_subject = CAP_SUBJTYP_DM;
    cap->cap_implemented = implemented ? 1 : 0;
    insert_modcap(caplist, cap, sorted);
    return NO_ERR;
}

xmlChar *cap_make_moduri(qmx_module_t *mod) {
    QMX_RET_IF_MISSING(!mod, nullptr);
    // The module serves both for the names and as the source of features and deviations.
    return cap_make_moduri_as(mod->ns, mod->name, mod->version, mod);
}

// Namespace, name and revision come from the caller, while featmod, which may be NULL, gives only
// features and deviations. A full result reads
// "urn:x?module=foo&revision=2020-01-01&features=a,b&deviations=d". The text is a new copy for the
// caller to free, or NULL without namespace or name.
xmlChar *cap_make_moduri_as(const xmlChar *ns, const xmlChar *name, const xmlChar *revision,
                            qmx_module_t *featmod) {
    if (!ns || !name) {
        return nullptr;
    }
    std::string uri = std::string(to_char(ns)) + "?module=" + to_char(name);
    if (revision) {
        uri.append("&revision=").append(to_char(revision));
    }
    // Features are listed for a supported module only, and the parameter is left out when none is
    // enabled, so no empty "&features=" is sent.
    if (featmod && featmod->supported) {
        std::string features;
        qmx_for_all_features(featmod, add_feature_name, &features, true);
        if (!features.empty()) {
            uri.append("&features=").append(features);
        }
    }
    // The separator starts as the parameter name and becomes a comma after the first deviation, so
    // the parameter appears only when there is a name to list.
    const char *sep = "&deviations=";
    for (qmx_lmem_t *lmem = featmod ? qmx_first_lmem(&featmod->devmodlist) : nullptr; lmem;
         lmem = qmx_next_lmem(lmem)) {
        if (const xmlChar *devname = qmx_lmem_get_string(lmem)) {
            uri.append(sep).append(to_char(devname));
            sep = ",";
        }
    }
    return xml_strdup(to_xml(uri.c_str()));
}
