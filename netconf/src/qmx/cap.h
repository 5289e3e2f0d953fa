#pragma once
// Capability lists of a NETCONF or RESTCONF peer: a mask of the standard capabilities of one
// fixed table, the parameters some of them carry (url schemes, with-defaults modes, YANG
// library revision and id), and records of module, enterprise and config-id capabilities.
// Capability value nodes for an outgoing list are cap_val's; printing lists is cap_dump's.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_list.h"
#include "status.h"

struct hb_tree;
struct qmx_module_t;

inline constexpr const char *CAP_BASE_URN = "urn:ietf:params:netconf:base:1.0";
inline constexpr const char *CAP_BASE_URN11 = "urn:ietf:params:netconf:base:1.1";
inline constexpr const char *CAP_URN = "urn:ietf:params:netconf:capability:";
inline constexpr const char *CAP_RESTCONF_URN = "urn:ietf:params:restconf:capability:";
inline constexpr const char *CAP_XML_URN = "urn:ietf:params:xml:ns:netconf:capability:";
inline constexpr const char *CAP_CONFIG_ID_URN = "urn:teskworks:params:xml:ns:netconf:config-id";

// Ids of the standard capability table; CAP_STDID_LAST_MARKER ends it.
enum cap_stdid_t : uint32_t {
    CAP_STDID_V1 = 0,
    CAP_STDID_WRITE_RUNNING = 1,
    CAP_STDID_CANDIDATE = 2,
    CAP_STDID_CONF_COMMIT = 3,
    CAP_STDID_ROLLBACK_ERR = 4,
    CAP_STDID_VALIDATE = 5,
    CAP_STDID_STARTUP = 6,
    CAP_STDID_URL = 7,
    CAP_STDID_XPATH = 8,
    CAP_STDID_NOTIFICATION = 9,
    CAP_STDID_INTERLEAVE = 10,
    CAP_STDID_PARTIAL_LOCK = 11,
    CAP_STDID_WITH_DEFAULTS = 12,
    CAP_STDID_V11 = 13,
    CAP_STDID_VALIDATE11 = 14,
    CAP_STDID_CONF_COMMIT11 = 15,
    CAP_STDID_DEPTH = 16,
    CAP_STDID_FIELDS = 17,
    CAP_STDID_FILTER = 18,
    CAP_STDID_REPLAY = 19,
    CAP_STDID_DEFAULTS = 20,
    CAP_STDID_YANG_PATCH = 21,
    CAP_STDID_YANG_LIBRARY = 22,
    CAP_STDID_YANG_LIBRARY_1_1 = 23,
    CAP_STDID_WITH_OPER_DEFAULTS = 24,
    CAP_STDID_WITH_ORIGIN = 25,
    CAP_STDID_LAST_MARKER = 26,
};

// Kinds of capability records.
enum cap_subjtyp_t : uint32_t {
    CAP_SUBJTYP_NONE = 0,
    CAP_SUBJTYP_PROT = 1,
    CAP_SUBJTYP_DM = 2,         // module capability
    CAP_SUBJTYP_OTHER = 3,      // enterprise capability
    CAP_SUBJTYP_CONFIG_ID = 4,  // the config-id capability
};

// The YANG library capability that cap_add_yanglib and cap_add_ids_val announce.
inline constexpr uint32_t CAP_YANGLIB_1_0 = 1;
inline constexpr uint32_t CAP_YANGLIB_1_1 = 2;

struct cap_rec_t {
    dlq_hdr_t qhdr;
    cap_subjtyp_t cap_subject;
    xmlChar *cap_uri;               // owned: the whole URI
    xmlChar *cap_baseuri;           // owned: the text before "?"
    xmlChar *cap_mod;               // owned, may be NULL
    xmlChar *cap_revision;          // owned, may be NULL
    qmx_list_t cap_feature_list;    // strings
    qmx_list_t cap_deviation_list;  // strings
    uint32_t cap_implemented;
};

struct cap_list_t {
    uint32_t cap_std;               // mask of the standard capabilities
    xmlChar *cap_protos;            // owned: url schemes
    xmlChar *cap_defstyle;          // owned: with-defaults basic mode
    xmlChar *cap_supported;         // owned: with-defaults also-supported list
    xmlChar *cap_yanglib_revision;  // owned: YANG library revision
    xmlChar *cap_yanglib_id;        // owned: module-set-id or content-id
    dlq_hdr_t capQ;                 // cap_rec_t
    hb_tree *cap_modindex;          // owned: cap_index of the module records
    boolean cap_modunordered;       // module records were appended out of order: no index
};

// ---- the standard table
// The mask bit of a standard id, as the table gives it (ids 14 and 15 are not 1 << id);
// 0 for an id past the table.
uint32_t cap_std_bit(cap_stdid_t capstd);
// The URI suffix of a standard id ("validate:1.1"); NULL for an id past the table.
const xmlChar *cap_std_suffix(cap_stdid_t capstd);

// ---- lists and records
cap_list_t *cap_new_caplist(void);
void cap_init_caplist(cap_list_t *caplist);
// Mask 0, the texts freed, every record freed; the list stays usable.
void cap_clean_caplist(cap_list_t *caplist);
// NULL is ignored.
void cap_free_caplist(cap_list_t *caplist);
// A zeroed record with empty string lists; NULL when out of memory.
cap_rec_t *new_cap(void);
// The record and everything it owns; NULL is ignored.
void free_cap(cap_rec_t *cap);

// ---- standard capabilities
// 233 without list, 232 for an id past the table; else the id's bit is set.
status_t cap_set_std(cap_list_t *caplist, cap_stdid_t capstd);
// False without list or for an id past the table.
boolean cap_std_set(const cap_list_t *caplist, cap_stdid_t capstd);
// A standard capability URI recognised and recorded (0); 2001 when it is none, 3 when out
// of memory, 233 for a missing argument.
status_t cap_add_std_string(cap_list_t *caplist, const xmlChar *uri, boolean restconf);
// Sets the url bit and keeps a copy of the scheme text, replacing an earlier one.
status_t cap_add_url(cap_list_t *caplist, const xmlChar *proto_list);
const xmlChar *cap_get_protos(const cap_list_t *caplist);
// Sets the with-defaults bit; "mode" or "mode&also-supported=list" is stored, anything else
// after "&" stores nothing (still 0).
status_t cap_set_withdef_basic(cap_list_t *caplist, const xmlChar *withdef);

// ---- module, enterprise and config-id capabilities
// True when the text holds "?module=" or "&module=".
boolean cap_is_module_string(const xmlChar *str);
// A module capability URI appended (implemented); 2001 when it is no module string.
status_t cap_add_modcap_str(cap_list_t *caplist, const xmlChar *uri);
// The same, inserted in module-name and revision order.
status_t cap_add_modcap_str_sorted(cap_list_t *caplist, const xmlChar *uri);
// A module capability URI inserted in order with the given implemented flag; 2001 when it is
// no module string.
status_t cap_add_module_string(cap_list_t *caplist, const xmlChar *uri, boolean implemented);
// Parses a module capability URI into a record: 2001 without "?", 3 when out of memory.
status_t do_add_module_string(cap_list_t *caplist, const xmlChar *uri, boolean implemented, boolean sorted);
// An enterprise capability record holding a copy of the URI.
status_t cap_add_ent(cap_list_t *caplist, const xmlChar *uri);
// The module's capability URI added as with cap_add_modcap_str; 233 when the module lacks a
// name or namespace or is a submodule.
status_t cap_add_mod(cap_list_t *caplist, qmx_module_t *mod);
// Removes the module record of the module's name and revision (both absent match).
void cap_remove_mod(cap_list_t *caplist, const qmx_module_t *mod);
// yang-library:1.1 (CAP_YANGLIB_1_1) or 1.0 (CAP_YANGLIB_1_0), with the library's current
// module-set id as the id text; 258 for another type.
status_t cap_add_yanglib(cap_list_t *caplist, uint32_t yanglib_type);
// The config-id record with running's transaction id; 274 without running datastore.
status_t cap_add_config_id(cap_list_t *caplist);

// ---- lookups
// A standard capability by URI answers from the mask; else a record whose URI equals the URI,
// or begins with it followed by "?", answers true.
boolean cap_has_capability(const cap_list_t *caplist, const xmlChar *capstr);
// The first record whose URI begins with the text.
cap_rec_t *cap_find_cap_prefix(const cap_list_t *caplist, const xmlChar *prefix);
cap_rec_t *cap_first_modcap(const cap_list_t *caplist);
cap_rec_t *cap_next_modcap(const cap_rec_t *curcap);
// The module record of that module name.
cap_rec_t *cap_find_modcap(const cap_list_t *caplist, const xmlChar *modname);
// The record's module, revision and base URI (the record's own texts, NULL when unset).
void cap_split_modcap(const cap_rec_t *cap, const xmlChar **module, const xmlChar **revision,
                      const xmlChar **namespace_uri);
// The module capability URI of a module as a new counted string; NULL when out of memory or
// the module lacks a name or namespace.
xmlChar *cap_make_moduri(qmx_module_t *mod);
// The module capability URI of name and revision in namespace ns, with the features and
// deviations of featmod (none for NULL): the form cap_make_moduri writes for a module.
xmlChar *cap_make_moduri_as(const xmlChar *ns, const xmlChar *name, const xmlChar *revision,
                            qmx_module_t *featmod);
// For each module record whose module is loaded, the module's implemented mark follows it.
void cap_fix_modcaps_modules(cap_list_t *caplist);
