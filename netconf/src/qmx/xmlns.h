#pragma once
// Namespace registry: every XML namespace the library knows has a small id, and the
// rest of the library stores and compares ids instead of URIs. A module loaded again
// after it was freed gets back the id its namespace had.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct qmx_module_t;

using xmlns_id_t = uint16_t;

// Id 0: no namespace, or any namespace where ids are compared.
inline constexpr xmlns_id_t XMLNS_NULL_NS_ID = 0;
inline constexpr xmlns_id_t XMLNS_MAX_NS = 4096;
// Number of fixed namespaces registered at library start (ids 1 to 8).
inline constexpr xmlns_id_t XMLNS_NUM_FIXED = 8;
// At most this many temporary namespaces (URIs met in input that no module declares)
// exist at any time, so that input cannot use up the registry.
inline constexpr uint32_t XMLNS_MAX_TEMP_NS = 256;

// Well-known URIs.
#define XMLNS_INVALID_URN "INVALID"
#define XMLNS_EMPTY_URN ""
#define XMLNS_YIN_URN "urn:ietf:params:xml:ns:yang:yin:1"
#define XMLNS_NS_URN "http://www.w3.org/2000/xmlns/"
#define XMLNS_XS_URN "http://www.w3.org/2001/XMLSchema"
#define XMLNS_XSI_URN "http://www.w3.org/2001/XMLSchema-instance"
#define XMLNS_XML_URN "http://www.w3.org/XML/1998/namespace"
#define XMLNS_WDA_URN "urn:ietf:params:xml:ns:netconf:default:1.0"
#define XMLNS_NC_URN "urn:ietf:params:xml:ns:netconf:base:1.0"
#define XMLNS_QMX_URN "urn:teskworks:params:xml:ns:yang:tesk-qmx"
#define XMLNS_NCN_URN "urn:ietf:params:xml:ns:netconf:notification:1.0"
#define XMLNS_YANG_URN "urn:ietf:params:xml:ns:yang:1"
#define XMLNS_ATTRS_URN "urn:teskworks:params:xml:ns:yang:teskworks-attrs"
#define XMLNS_ORIGIN_URN "urn:ietf:params:xml:ns:yang:ietf-origin"

struct xmlns_t {
    xmlns_id_t ns_id;      // 1 to 4096, equal to the record's slot
    xmlChar *ns_pfix;      // owned; the default prefix, never empty
    xmlChar *ns_name;      // owned; the URI
    xmlChar *ns_module;    // owned or null (temporary namespace)
    qmx_module_t *ns_mod;  // not owned; null until set and after the module is freed
    boolean ns_temp;       // registered for a URI met in input that no module declared
    boolean ns_unloaded;   // the owning module was freed; the id stays reserved
    boolean ns_shared;     // a second module registered it inside a schema-mount root
};

// One prefix-map entry of an outgoing message.
struct xmlns_pmap_t {
    dlq_hdr_t qhdr;
    xmlns_id_t nm_id;
    xmlChar *nm_pfix;    // owned or null
    boolean nm_topattr;  // declared by an xmlns attribute of the top element
};

struct xmlns_qname_t {
    xmlns_id_t nsid;
    const xmlChar *name;  // not owned
};

// ---- registration and life cycle ----
void xmlns_init(void);
void xmlns_cleanup(void);
// Registers the eight fixed namespaces (ids 1 to 8) in their fixed order; called by library start.
status_t xmlns_register_fixed(void);
// Whether the namespace is one the library registered for itself at start-up that a module
// may declare as its own, and no module holds it now.
boolean xmlns_reserved_free(xmlns_id_t ns_id);
// Gives such a namespace to the first module that declares it, under the same id, so that
// what the library reads and writes in it keeps working; it comes back to the library when
// the module is freed. ERR_DUPLICATE_NAMESPACE when it is not free.
status_t xmlns_adopt_reserved_ns(xmlns_id_t ns_id, const xmlChar *modname, qmx_module_t *modptr);
status_t xmlns_reg(const xmlChar *ns, const xmlChar *pfix, const xmlChar *modname, qmx_module_t *modptr,
                   boolean tempns, xmlns_id_t *ns_id);
status_t xmlns_register_ns(const xmlChar *ns, const xmlChar *pfix, const xmlChar *modname,
                           qmx_module_t *modptr, xmlns_id_t *ns_id);
status_t xmlns_register_temp_ns(const xmlChar *ns, const xmlChar *pfix, xmlns_id_t *ns_id);
status_t xmlns_convert_temp_ns(xmlns_id_t ns_id, const xmlChar *pfix, const xmlChar *modname,
                               qmx_module_t *modptr);
void xmlns_make_temp_ns(xmlns_id_t ns_id);
void xmlns_delete_unloaded_ns(void);
// Frees a temporary namespace (one no module has claimed) and empties its slot.
void xmlns_release_temp_ns(xmlns_id_t ns_id);
// Number of temporary namespaces currently registered.
uint32_t xmlns_temp_count(void);
// Changes whenever a prefix in use may have become free (a namespace unloaded, released,
// given another prefix, or the registry cleaned up). A caller that remembers which
// prefixes it found taken can trust that memory only while this value stays the same.
uint32_t xmlns_prefix_generation(void);
void xmlns_set_modptrs(const xmlChar *modname, qmx_module_t *modptr);
void xmlns_clear_modptrs(qmx_module_t *modptr);

// ---- lookups by id ----
const xmlChar *xmlns_get_ns_prefix(xmlns_id_t ns_id);
const xmlChar *xmlns_get_ns_name(xmlns_id_t ns_id);
const xmlChar *xmlns_get_module(xmlns_id_t ns_id);
qmx_module_t *xmlns_get_modptr(xmlns_id_t ns_id);
// The record of a known id, else null.
const xmlns_t *xmlns_get_ns_rec(xmlns_id_t ns_id);

// ---- lookups returning an id (0 when nothing matches) ----
xmlns_id_t xmlns_find_ns_by_name(const xmlChar *name);
xmlns_id_t xmlns_find_ns_by_name_str(const xmlChar *name, uint32_t namelen);
xmlns_id_t xmlns_find_ns_by_module(const xmlChar *modname);
xmlns_id_t xmlns_find_ns_by_module_len(const xmlChar *modname, uint32_t modnamelen);
xmlns_id_t xmlns_find_ns_by_prefix(const xmlChar *pfix);

// ---- other ----
boolean xmlns_ids_equal(xmlns_id_t ns1, xmlns_id_t ns2);
uint32_t xmlns_count_ns(void);
xmlns_pmap_t *xmlns_new_pmap(uint32_t buffsize);
void xmlns_free_pmap(xmlns_pmap_t *pmap);
xmlns_qname_t *xmlns_new_qname(void);
void xmlns_free_qname(xmlns_qname_t *qname);

// ---- cached ids of well-known namespaces (0 while not registered) ----
xmlns_id_t xmlns_inv_id(void);
xmlns_id_t xmlns_empty_id(void);
xmlns_id_t xmlns_yin_id(void);
xmlns_id_t xmlns_ns_id(void);
xmlns_id_t xmlns_xs_id(void);
xmlns_id_t xmlns_xsi_id(void);
xmlns_id_t xmlns_xml_id(void);
xmlns_id_t xmlns_wda_id(void);
xmlns_id_t xmlns_nc_id(void);
xmlns_id_t xmlns_qmx_id(void);
xmlns_id_t xmlns_ncn_id(void);
xmlns_id_t xmlns_yang_id(void);
xmlns_id_t xmlns_attrs_id(void);
xmlns_id_t xmlns_origin_id(void);
