#pragma once
// Process-wide hash of text keys to namespace records, session control blocks,
// module-cache records and must-visit marks for pairs of objects. The table starts with
// DEF_REG_NUM_BUCKETS buckets and doubles whenever its entries outnumber its buckets; the
// library is single-threaded here, so it is a plain variable.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "status.h"

struct xmlns_t;
struct ses_scb_t;
struct obj_template_t;

// Buckets of a new (or cleaned-up) table.
inline constexpr uint32_t DEF_REG_NUM_BUCKETS = 256;
// Session ids print in decimal into a key field of this size.
inline constexpr uint32_t DEF_REG_SCB_KEYLEN = 48;

enum def_reg_nodetyp_t : uint32_t {
    DEF_NT_NONE = 0,
    DEF_NT_NSNODE = 1,      // xmlns_t by namespace URI
    DEF_NT_SCBNODE = 2,     // ses_scb_t by session id
    DEF_NT_MODCACHE = 3,    // qmx_modcache_t by module name
    DEF_NT_MUST_VISIT = 4,  // object pair mark, no data
};

struct def_reg_entry_t {
    dlq_hdr_t qhdr;
    def_reg_nodetyp_t nodetyp;
    const xmlChar *key;  // not owned; kinds 1 to 3
    xmlChar *ownkey;     // owned; kind 4
    void *data;          // the record; for kind 2 the key holder
    uint32_t hash;       // the key's full hash: its bucket in a table of any size
    uint32_t keylen;     // bytes of the key; a copy of them follows the entry
};

// Key holder of a registered session, owned by its entry.
struct def_reg_scbkey_t {
    xmlChar key[DEF_REG_SCB_KEYLEN];
    uint32_t sid;
    ses_scb_t *scb;
};

struct qmx_modcache_t {
    dlq_hdr_t qhdr;
    const xmlChar *modname;  // not owned
    uint8_t flag;
};

qmx_modcache_t *qmx_new_modcache(const xmlChar *modname, uint8_t flag);
void qmx_free_modcache(qmx_modcache_t *modcache);

void def_reg_init(void);
void def_reg_cleanup(void);

// Jenkins' lookup2 hash of len bytes.
uint32_t def_reg_hash(const xmlChar *key, uint32_t len, uint32_t initval);
// Bucket of a NUL-terminated key in the current table: the low bits of its hash with the
// registry's initial value (the low 8 bits while the table has its first 256 buckets).
uint32_t def_reg_hash_bucket(const xmlChar *key);
uint32_t def_reg_bucket_count(void);

// ownkey is taken over by the entry only when NO_ERR is returned.
status_t add_top_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, xmlChar *ownkey, void *data);
def_reg_entry_t *def_reg_find_node(def_reg_nodetyp_t nodetyp, const xmlChar *key, uint32_t *bucket);

status_t def_reg_add_ns(xmlns_t *ns);
xmlns_t *def_reg_find_ns(const xmlChar *nsname);
void def_reg_del_ns(const xmlChar *nsname);

status_t def_reg_add_scb(uint32_t sessionid, ses_scb_t *scb);
ses_scb_t *def_reg_find_scb(uint32_t sessionid);
void def_reg_del_scb(uint32_t sessionid);

status_t def_reg_add_modcache(qmx_modcache_t *modcache);
qmx_modcache_t *def_reg_find_modcache(const xmlChar *modname);
void def_reg_del_modcache(const xmlChar *modname);

status_t def_reg_add_must_visit(const obj_template_t *obj1, const obj_template_t *obj2);
boolean def_reg_find_must_visit(const obj_template_t *obj1, const obj_template_t *obj2);
void def_reg_clean_must_visit(void);
