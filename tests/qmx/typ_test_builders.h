#pragma once
// Builders for type definitions in memory, the way the YANG parser leaves them, shared
// by the type tests. Everything made here is freed through the library's own routines.

#include <string>

#include "support/test_util.h"
#include "typ.h"
#include "typ_base.h"
#include "typ_range.h"
#include "xml_util.h"

namespace typ_test {

using tesk_test::X;

inline typ_def_t *simple_def(qmx_btype_t btyp) {
    typ_def_t *typdef = typ_new_typdef();
    typ_init_simple(typdef, btyp);
    return typdef;
}

// A named definition bound to a typedef, as after the parser resolved the name.
inline typ_def_t *named_def(typ_template_t *typ) {
    typ_def_t *typdef = typ_new_typdef();
    typ_init_named(typdef);
    typ_set_named_template(typdef, typ);
    return typdef;
}

inline typ_def_t *ref_def(typ_def_t *target) {
    typ_def_t *typdef = typ_new_typdef();
    typdef->tclass = TYP_CL_REF;
    typdef->def.ref.typdef = target;
    return typdef;
}

// typedef NAME { type BTYP; }
inline typ_template_t *simple_typedef(const char *name, qmx_btype_t btyp) {
    typ_template_t *typ = typ_new_template();
    typ->name = xml_strdup(X(name));
    typ_init_simple(&typ->typdef, btyp);
    return typ;
}

// typedef NAME { type PARENT; }
inline typ_template_t *named_typedef(const char *name, typ_template_t *parent) {
    typ_template_t *typ = typ_new_template();
    typ->name = xml_strdup(X(name));
    typ_init_named(&typ->typdef);
    typ_set_named_template(&typ->typdef, parent);
    return typ;
}

inline qmx_num_t num_i(int32_t v) {
    qmx_num_t n{};
    n.i = v;
    return n;
}
inline qmx_num_t num_u(uint32_t v) {
    qmx_num_t n{};
    n.u = v;
    return n;
}
inline qmx_num_t num_l(int64_t v) {
    qmx_num_t n{};
    n.l = v;
    return n;
}
inline qmx_num_t num_ul(uint64_t v) {
    qmx_num_t n{};
    n.ul = v;
    return n;
}
inline qmx_num_t num_dec(int64_t v, uint8_t digits) {
    qmx_num_t n{};
    n.dec.val = v;
    n.dec.digits = digits;
    return n;
}

// Appends one range part to a simple definition (or to any range queue).
inline typ_rangedef_t *add_part(dlq_hdr_t *rangeQ, qmx_btype_t rtyp, const char *text, qmx_num_t lb,
                                qmx_num_t ub, uint8_t flags = 0) {
    typ_rangedef_t *rv = typ_new_rangedef();
    rv->rangestr = xml_strdup(X(text));
    rv->btyp = rtyp;
    rv->lb = lb;
    rv->ub = ub;
    rv->flags = flags;
    dlq_enque(&rv->qhdr, rangeQ);
    return rv;
}

inline typ_rangedef_t *add_part(typ_def_t *simple, const char *text, qmx_num_t lb, qmx_num_t ub,
                                uint8_t flags = 0) {
    return add_part(&typ_own_simple(simple)->range.rangeQ, typ_get_range_type(simple->def.simple->btyp), text,
                    lb, ub, flags);
}

inline std::string part_texts(const dlq_hdr_t *rangeQ) {
    std::string out;
    for (auto *rv = dlq_firstRec<typ_rangedef_t>(rangeQ); rv; rv = dlq_nextRec(rv)) {
        out += (out.empty() ? "" : " | ") + tesk_test::S(rv->rangestr);
    }
    return out;
}

}  // namespace typ_test
