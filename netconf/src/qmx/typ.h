#pragma once
// Type definitions and typedef templates: the records every YANG type, typedef and
// built-in type is held in, their construction and clean-up, and the accessors that
// walk from a definition through the typedefs it derives from.
//
// A definition is one of six classes. Readers seldom look at one definition alone: a
// named definition stands for the typedef it uses (and any restrictions written at the
// point of use), so most accessors walk the chain named -> typedef's definition -> ...
// until a base, simple or complex definition. Local restrictions hide the typedef's.
//
// The records of the restrictions (ranges, patterns), of enums and bits, unions,
// identityref bases and string values are declared here too, because a simple definition
// embeds their queues; their operations live in typ_range.h and typ_enum.h, and the
// built-in base types in typ_base.h.

#include <libxml/xmlregexp.h>
#include <regex.h>

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx.h"
#include "qmx_enums.h"
#include "qmx_errinfo.h"
#include "qmx_list.h"
#include "qmx_num.h"
#include "qmx_stmt_extra.h"
#include "qmx_types.h"
#include "status.h"
#include "xmlns.h"

struct qmx_appinfo_t;
struct xpath_pcb_t;
struct val_value_t;

enum typ_class_t : uint32_t {
    TYP_CL_NONE = 0,
    TYP_CL_BASE = 1,
    TYP_CL_SIMPLE = 2,
    TYP_CL_COMPLEX = 3,
    TYP_CL_NAMED = 4,
    TYP_CL_REF = 5,
};

// Instance qualifier of a definition or object.
enum qmx_iqual_t : uint32_t {
    QMX_IQUAL_NONE = 0,
    QMX_IQUAL_ONE = 1,    // exactly one
    QMX_IQUAL_OPT = 2,    // optional
    QMX_IQUAL_1MORE = 3,  // one or more
    QMX_IQUAL_ZMORE = 4,  // zero or more
};

// Restriction asked of typ_get_qual_typdef.
enum typ_squal_t : uint32_t {
    TYP_SQUAL_NONE = 0,  // any definition
    TYP_SQUAL_RANGE = 1,
    TYP_SQUAL_VAL = 2,
    TYP_SQUAL_META = 3,
    TYP_SQUAL_APPINFO = 4,
};

// String-restriction kind of a simple definition.
enum typ_strrest_t : uint32_t {
    TYP_STRREST_NONE = 0,
    TYP_STRREST_PATTERN = 1,
};

// Resolution bits of typ_def_t.flags, set and read by the YANG parser.
inline constexpr uint8_t TYP_FL_RES1 = 0x1;
inline constexpr uint8_t TYP_FL_RES2 = 0x2;
inline constexpr uint8_t TYP_FL_IMPORT_PREFIX = 0x4;  // the type name's prefix names an import
// The record ends after its named class part (typ_trim_named): it never becomes another class.
inline constexpr uint8_t TYP_FL_NAMED_ONLY = 0x8;
// The definition is the typdef of a template whose user callbacks it stands for (typ_get_userdef).
inline constexpr uint8_t TYP_FL_USERDEF = 0x10;

// typ_simple_t.flags: require-instance was written explicitly.
inline constexpr uint8_t TYP_FL_REQINST_SET = 0x2;

// Keyword bounds of a range part (typ_rangedef_t.flags).
inline constexpr uint8_t TYP_FL_LBINF = 0x01;   // lower bound "-INF"
inline constexpr uint8_t TYP_FL_LBINF2 = 0x02;  // lower bound "INF"
inline constexpr uint8_t TYP_FL_UBINF2 = 0x04;  // upper bound "INF"
inline constexpr uint8_t TYP_FL_UBINF = 0x08;   // upper bound "-INF"
inline constexpr uint8_t TYP_FL_LBMIN = 0x10;
inline constexpr uint8_t TYP_FL_LBMAX = 0x20;
inline constexpr uint8_t TYP_FL_UBMAX = 0x40;
inline constexpr uint8_t TYP_FL_UBMIN = 0x80;

// typ_enum_t.flags.
inline constexpr uint8_t TYP_FL_ESET = 0x1;    // value or position written explicitly
inline constexpr uint8_t TYP_FL_ISBITS = 0x2;  // the record is a bit

// Leafref class of a simple definition.
inline constexpr uint32_t TYP_LEAFREF_CLASS_NONE = 0;
inline constexpr uint32_t TYP_LEAFREF_CLASS_KEY = 1;

// One part of a range or length expression.
struct typ_rangedef_t {
    dlq_hdr_t qhdr;
    xmlChar *rangestr;  // owned
    qmx_num_t lb;
    qmx_num_t ub;
    qmx_btype_t btyp;  // range base type of the bounds
    xmlChar *lbstr;    // owned; bound kept as text when there is no range base type
    xmlChar *ubstr;    // owned
    uint8_t flags;     // TYP_FL_LB* / TYP_FL_UB*
};

// A range or length restriction.
struct typ_range_t {
    xmlChar *rangestr;  // owned; none without a restriction
    dlq_hdr_t rangeQ;   // typ_rangedef_t
    qmx_errinfo_t range_errinfo;
    qmx_error_t tkerr;  // where the range or length statement stands
};

// One pattern statement.
struct typ_pattern_t {
    dlq_hdr_t qhdr;
    xmlRegexpPtr regex;  // default flavour: libxml2 compiled expression
    regex_t ocregex;     // POSIX flavour
    xmlChar *pat_str;    // owned
    qmx_errinfo_t pat_errinfo;
    boolean invert;
    boolean posix;
    boolean compiled;  // ocregex must be freed
    uint8_t quick;     // a known expression with an exact matcher (typ_pattern_quick.h); 0: none
    status_t res;      // INFO_OPERATION_SKIPPED until compiled
};

// One enum or bit.
struct typ_enum_t {
    dlq_hdr_t qhdr;
    xmlChar *name;   // owned
    xmlChar *descr;  // owned
    xmlChar *ref;    // owned
    qmx_status_t status;
    int32_t val;
    uint32_t pos;
    uint8_t flags;            // TYP_FL_ESET, TYP_FL_ISBITS
    uint8_t iffeature_cache;  // TYP_IFF_*
    // owned; extension usages and if-features, few enums have either: made on the first write
    // (qmx_own_stmt_extra), freed with qmx_free_stmt_extra, read through typ_enum_appinfoQ /
    // typ_enum_iffeatureQ, which answer an empty queue while it is null (qmx_stmt_extra.h)
    qmx_stmt_extra_t *extra;
};

// One string value of a string-like type.
struct typ_sval_t {
    dlq_hdr_t qhdr;
    xmlChar *val;  // owned
};

struct typ_listval_t {
    dlq_hdr_t qhdr;
    dlq_hdr_t strQ;  // typ_sval_t
};

struct typ_def_t;
struct typ_template_t;

// One member of a union.
struct typ_unionnode_t {
    dlq_hdr_t qhdr;
    typ_template_t *typ;  // not owned: the typedef the member names
    typ_def_t *typdef;    // owned
};

// One base of an identityref.
struct typ_idref_t {
    dlq_hdr_t qhdr;
    xmlChar *baseprefix;  // owned
    xmlChar *basename;    // owned
    qmx_identity_t *base;
    const xmlChar *modname;
};

// Class part of base and simple definitions.
// Members are ordered so that the record packs without holes.
// A definition holds it behind a pointer: one that restricts nothing reads one shared,
// read-only, all-default part of its base type (typ_simple_is_shared). The first write goes
// through typ_own_simple, which gives the definition a copy of its own (null when memory runs
// out, the definition then unchanged); cleaning the definition frees only such a copy.
struct typ_simple_t {
    qmx_btype_t btyp;
    uint32_t leafref_class;  // TYP_LEAFREF_CLASS_*
    typ_def_t *listtyp;      // member type of bits or slist
    xpath_pcb_t *xleafref;   // owned; leafref path
    typ_def_t *xrefdef;      // not owned; leafref or instance-identifier target
    typ_range_t range;
    dlq_hdr_t idrefQ;    // typ_idref_t
    dlq_hdr_t valQ;      // typ_enum_t or typ_sval_t
    dlq_hdr_t unionQ;    // typ_unionnode_t
    dlq_hdr_t patternQ;  // typ_pattern_t
    typ_strrest_t strrest;
    uint32_t maxbit;
    int32_t maxenum;
    boolean constrained;  // require-instance
    uint8_t digits;       // fraction digits of decimal64
    uint8_t flags;        // TYP_FL_REQINST_SET
};

// Class part of named definitions.
// (Its cached base type is typ_def_t.named_btyp, so that the part is two pointers.)
struct typ_named_t {
    typ_template_t *typ;  // not owned
    typ_def_t *newtyp;    // owned; restrictions written at the point of use
};

// Class part of ref definitions.
struct typ_ref_t {
    typ_def_t *typdef;  // not owned
};

// Every leaf owns one: the small members are 8-bit fields of their enum types, packed first.
// The definition of a leaf, leaf-list or union member that names a typedef is kept, once
// read, as a record of just its named part (TYP_FL_NAMED_ONLY, made by typ_trim_named); such
// a record never changes class.
struct typ_def_t {
    typ_class_t tclass : 8;
    qmx_iqual_t iqual : 8;
    qmx_access_t maxaccess : 8;
    qmx_data_class_t dataclass : 8;
    qmx_merge_t mergetype : 8;
    qmx_btype_t named_btyp : 8;  // named class: cached base type; 0 until known
    uint8_t flags;               // TYP_FL_RES1, TYP_FL_RES2, TYP_FL_IMPORT_PREFIX, TYP_FL_USERDEF ...
    uint32_t linenum;
    xmlChar *prefix;               // owned
    xmlChar *typenamestr;          // owned
    const xmlChar *yang_typename;  // not owned: name of the typedef or leaf this belongs to
    dlq_hdr_t appinfoQ;            // qmx_appinfo_t
    qmx_error_t tkerr;
    // Last, so that a named definition could be kept without a larger class part.
    union {
        // A shared read-only part while nothing is restricted; typ_own_simple before a write.
        typ_simple_t *simple;
        typ_named_t named;
        typ_ref_t ref;
    } def;
};

// If-feature cache of a template or an enum/bit (iffeature_cache).
inline constexpr uint8_t TYP_IFF_EVALUATED = 0x1;
inline constexpr uint8_t TYP_IFF_ENABLED = 0x2;

// Program callbacks on a typedef (typ_userdef.h registers them and runs them on values).
using typ_validate_fn_t = status_t (*)(typ_def_t *typdef, val_value_t *val, void *cookie);
// Rewrites the value's string in place.
using typ_canonical_fn_t = status_t (*)(typ_def_t *typdef, val_value_t *val, void *cookie);
// result: -1, 0 or 1 for val1 below, equal to or above val2.
using typ_compare_fn_t = status_t (*)(typ_def_t *typdef, val_value_t *val1, val_value_t *val2, void *cookie,
                                      int *result);

struct typ_userdef_t {
    typ_validate_fn_t validate_fn;
    typ_canonical_fn_t canonical_fn;
    typ_compare_fn_t compare_fn;
    void *cookie;
};

// User callbacks of a typedef (typ_userdef_t) hang on its template, not on every type
// definition; TYP_FL_USERDEF on the template's own definition finds them.
struct typ_template_t {
    dlq_hdr_t qhdr;
    xmlChar *name;    // owned
    xmlChar *descr;   // owned
    xmlChar *ref;     // owned
    xmlChar *defval;  // owned
    xmlChar *units;   // owned
    xmlns_id_t nsid;
    boolean used;
    qmx_status_t status;
    typ_def_t typdef;
    // owned; extension usages and if-features of a typedef or annotation, few have either: made
    // on the first write (qmx_own_stmt_extra), freed with the template, read through
    // typ_template_appinfoQ / typ_template_iffeatureQ, which answer an empty queue while it is
    // null (qmx_stmt_extra.h)
    qmx_stmt_extra_t *extra;
    status_t res;
    qmx_error_t tkerr;
    boolean is_annotation;
    uint8_t iffeature_cache;  // TYP_IFF_*
    // owned; callbacks an application registered for the typedef. Only templates get them, so
    // the definitions every leaf owns need no room for the pointer (typdef carries TYP_FL_USERDEF).
    typ_userdef_t *userdef;
};

// ---- construction and clean-up ----
typ_template_t *typ_new_template(void);
void typ_free_template(typ_template_t *typ);
void typ_clean_typeQ(dlq_hdr_t *que);
// The queues of the template's statement extras; one without them reads an empty queue that
// must not be written (make the record with qmx_own_stmt_extra(&typ->extra) first).
const dlq_hdr_t *typ_template_appinfoQ(const typ_template_t *typ);
const dlq_hdr_t *typ_template_iffeatureQ(const typ_template_t *typ);
typ_def_t *typ_new_typdef(void);
void typ_init_typdef(typ_def_t *typdef);
void typ_init_simple(typ_def_t *tdef, qmx_btype_t btyp);
void typ_init_named(typ_def_t *tdef);
// The simple part to write: a definition that still reads the shared all-default part gets
// its own copy first. Null when memory runs out (the definition is then unchanged) or when
// the definition is not simple.
typ_simple_t *typ_own_simple(typ_def_t *typdef);
// Whether a simple or base definition still reads the shared all-default part.
bool typ_simple_is_shared(const typ_def_t *typdef);
// The shared all-default simple part of a base type (read only).
typ_simple_t *typ_shared_simple(qmx_btype_t btyp);
// Changes the base type of a simple or base definition; an unrestricted one just reads
// another shared part, so this cannot fail.
void typ_set_simple_btyp(typ_def_t *typdef, qmx_btype_t btyp);
void typ_set_named_template(typ_def_t *typdef, typ_template_t *imp);
void typ_unset_named_template(typ_def_t *typdef);
void typ_set_template_simple(typ_template_t *typ, qmx_btype_t btyp);
status_t typ_make_new_named(typ_def_t *typdef, qmx_btype_t btyp);
void typ_clean_typdef(typ_def_t *typdef);
void typ_free_typdef(typ_def_t *typdef);
// A named definition on the heap, once read, is kept as a record of just its named part
// (most leaves name a typedef): when that part is smaller than the record, *typdef then points
// at a new record and the old one is gone; otherwise the record is only marked. Any other
// definition stays. Only for a definition nothing else points at yet.
status_t typ_trim_named(typ_def_t **typdef);

// ---- chain walks ----
qmx_btype_t typ_get_basetype(const typ_def_t *typdef);
qmx_btype_t typ_get_basetype2(typ_def_t *typdef);
const xmlChar *typ_get_name(const typ_def_t *typdef);
const xmlChar *typ_get_basetype_name(const typ_template_t *typ);
const xmlChar *typ_get_parent_typename(const typ_template_t *typ);
typ_class_t typ_get_base_class(const typ_def_t *typdef);
typ_def_t *typ_get_parent_typdef(typ_def_t *typdef);
const typ_def_t *typ_get_cparent_typdef(const typ_def_t *typdef);
const typ_template_t *typ_get_parent_type(const typ_template_t *typ);
typ_def_t *typ_get_base_typdef(typ_def_t *typdef);
const typ_def_t *typ_get_cbase_typdef(const typ_def_t *typdef);
typ_def_t *typ_get_next_typdef(typ_def_t *typdef);
typ_def_t *typ_get_userdef_typdef(typ_def_t *typdef);
// The user callbacks the definition itself holds (not those of the typedefs it derives from).
typ_userdef_t *typ_get_userdef(const typ_def_t *typdef);
// Frees the callbacks the definition holds; one without any is left alone.
void typ_drop_userdef(typ_def_t *typdef);
const typ_def_t *typ_get_cuserdef_typdef(const typ_def_t *typdef);
typ_def_t *typ_get_qual_typdef(typ_def_t *typdef, typ_squal_t squal);
const typ_def_t *typ_get_cqual_typdef(const typ_def_t *typdef, typ_squal_t squal);
qmx_iqual_t typ_get_iqualval(const typ_template_t *typ);
qmx_iqual_t typ_get_iqualval_def(const typ_def_t *typdef);
qmx_access_t typ_get_maxaccess(const typ_def_t *typdef);
qmx_data_class_t typ_get_dataclass(const typ_def_t *typdef);
qmx_merge_t typ_get_mergetype(const typ_def_t *typdef);
uint32_t typ_get_maxrows(const typ_def_t *typdef);
const xmlChar *typ_get_default(const typ_template_t *typ);
const xmlChar *typ_get_defval(const typ_def_t *typdef);
const xmlChar *typ_get_units(const typ_template_t *typ);
const xmlChar *typ_get_units_from_typdef(const typ_def_t *typdef);
const xmlChar *typ_get_yang_typename(const typ_def_t *typdef);
typ_def_t *typ_get_new_named(typ_def_t *typdef);
const typ_def_t *typ_get_cnew_named(const typ_def_t *typdef);
const xmlChar *typ_get_named_typename(const typ_def_t *typdef);
const xmlChar *typ_get_named_type_modname(const typ_def_t *typdef);
uint32_t typ_get_named_type_linenum(const typ_def_t *typdef);
uint32_t typ_get_typ_linenum(const typ_template_t *typ);
qmx_access_t typ_get_typ_maxaccess(const typ_template_t *typ);
boolean typ_ok(const typ_def_t *typdef);
boolean typ_has_subclauses(const typ_def_t *typdef);

// ---- extension usages on a type ----
qmx_appinfo_t *typ_find_appinfo(typ_def_t *typdef, const xmlChar *prefix, const xmlChar *name);
qmx_appinfo_t *typ_find_appinfo_con(typ_def_t *typdef, const xmlChar *prefix, const xmlChar *name);
// Strings that hold an XPath expression, a qualified name or a schema instance
// identifier, marked by the library's own extensions or known typedefs.
boolean typ_is_xpath_string(const typ_def_t *typdef);
boolean typ_is_qname_string(const typ_def_t *typdef);
boolean typ_is_schema_instance_string(const typ_def_t *typdef);
// Both questions above in one look at the chain; a schema instance identifier answers
// before an XPath string.
enum typ_string_class_t { TYP_STRING_PLAIN, TYP_STRING_XPATH, TYP_STRING_SCHEMA_INSTANCE };
typ_string_class_t typ_get_string_class(const typ_def_t *typdef);

// ---- fraction digits (decimal64) ----
uint8_t typ_get_fraction_digits(const typ_def_t *typdef);
status_t typ_set_fraction_digits(typ_def_t *typdef, uint8_t digits);
