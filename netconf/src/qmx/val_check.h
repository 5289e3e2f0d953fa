#pragma once
// Single-restriction checks of the value layer and the text helpers of the printers:
// identity derivation and the resolution of identityref texts, number ranges and lengths,
// binary lengths and setters, in-place string replacement, and whitespace and quote tests.

#include <cstdint>

#include "procdefs.h"
#include "qmx.h"
#include "qmx_errinfo.h"
#include "qmx_num.h"
#include "status.h"
#include "typ.h"
#include "val.h"

struct sm_rootcb_t;

// ---- identities

// 0; 344 for an obsolete identity; 408 when its if-features are off.
status_t identity_usable(qmx_identity_t *identity);
// While set (in the calling thread), a text may name an obsolete enum, bit or identity: the
// default of an obsolete definition may reference obsolete definitions, where a current or
// deprecated one may not. Returns the setting it replaces.
boolean val_set_obsolete_ok(boolean ok);
boolean val_obsolete_ok(void);
// 0 when the identity is the base or derives from it through its bases.
status_t identity_derived_from_base(qmx_identity_t *identity, const typ_idref_t *base);
// 0 when the identity derives from the target; the target itself only with orself.
status_t identity_derived_from(qmx_identity_t *identity, qmx_identity_t *target, boolean orself);
// 0 when the identity may be a value of the identityref type: derived from every base.
status_t idref_base_ok(typ_def_t *typdef, qmx_identity_t *identity, boolean orself);

status_t val_idref_ok(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, const xmlChar **name,
                      qmx_identity_t **id);
status_t val_idref_ok_full(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, boolean prefix_is_module,
                           qmx_module_t *mod, boolean orself, const xmlChar **name, qmx_identity_t **id);
// Resolves an identityref text (prefix:name or name) and checks it against the type.
status_t val_idref_ok_ex(typ_def_t *typdef, const xmlChar *qname, xmlns_id_t nsid, boolean prefix_is_module,
                         qmx_module_t *mod, boolean orself, const xmlChar **name, qmx_identity_t **id);

// Identities to pass over while resolving (those tried and refused by a caller).
struct val_idref_skip_t {
    qmx_identity_t *const *ids;
    uint32_t count;
    bool has(const qmx_identity_t *identity) const {
        for (uint32_t i = 0; i < count; i++) {
            if (ids[i] == identity) {
                return true;
            }
        }
        return false;
    }
};

// Parses an identityref text and finds its identity; *name points into qname.
status_t val_parse_idref_rootcb(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid,
                                const xmlChar **name, qmx_identity_t **id, sm_rootcb_t *rootcb);
status_t val_parse_idref(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid, const xmlChar **name,
                         qmx_identity_t **id);
// The same, passing over the identities of skip.
status_t val_parse_idref_skip(qmx_module_t *mod, const xmlChar *qname, xmlns_id_t *nsid, const xmlChar **name,
                              qmx_identity_t **id, sm_rootcb_t *rootcb, const val_idref_skip_t &skip);
// The identity a qualified name names, or NULL.
qmx_identity_t *get_identity_from_qname(sm_rootcb_t *rootcb, qmx_module_t *mod, const xmlChar *qname,
                                        xmlns_id_t nsid);

// ---- ranges, lengths, binary

// 0 when the number lies in a part of the type's range (or there is none); 288 otherwise,
// 289 for a part of another base type; *errinfo gets the range's error-info when set.
status_t val_range_ok_errinfo(typ_def_t *typdef, qmx_btype_t btyp, const qmx_num_t *num,
                              qmx_errinfo_t **errinfo);
status_t val_range_ok(typ_def_t *typdef, qmx_btype_t btyp, const qmx_num_t *num);
// The length of a binary text against the type's length (base64 decoded for defaults and
// encoded input).
status_t val_binary_ok(typ_def_t *typdef, const xmlChar *binstr, val_value_t *val, qmx_errinfo_t **errinfo);
status_t val_union_ok_binary(typ_def_t *typdef, const xmlChar *binstr, uint32_t binstrlen, val_value_t *val,
                             qmx_errinfo_t **errinfo, typ_def_t **rettypdef);
// Stores binary content; with base64 the text is decoded first, and a text that does not
// decode leaves the value unchanged and returns the decoder's status.
status_t val_set_simval_binary2(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen,
                                boolean is_base64);
status_t val_set_simval_binary(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen);
status_t val_set_simval_binary_b64(val_value_t *val, const xmlChar *binstr, uint32_t binstrlen,
                                   boolean is_base64);
status_t val_set_binary(const xmlChar *valstr, uint32_t valstrlen, val_value_t *val);
// Printable bytes as they are, others as "."; a cut value ends in "*".
status_t val_sprintf_binary_display(xmlChar *buff, const val_value_t *val, uint32_t maxlen, uint32_t *len);

// ---- strings

status_t val_fast_replace_string(const xmlChar *str, uint32_t stringlen, val_value_t *val);
void val_replace_stringval(val_value_t *val, const xmlChar *str);
boolean val_need_quotes(const xmlChar *str);
boolean val_need_dquotes(const xmlChar *str);
boolean val_has_dquotes(const xmlChar *str);
boolean val_all_whitespace(const xmlChar *str);
boolean val_any_whitespace(const xmlChar *str, uint32_t len);
