/*
 * Answers questions about base types from one constant table, and builds and hands out the
 * templates of the built-in types. Most public tests pick one column of that table and share a
 * single lookup, while the rest compare the base type value directly. The templates sit in an
 * array indexed by base type, with a flag that says whether the array is complete; until loading
 * has succeeded the template getters give null. Loading also installs the hook through which the
 * number layer asks for fraction digits, and unloading removes it.
 */
#include "typ_base.h"

#include <array>

#include "qmx_mem.h"
#include "qmx_num.h"
#include "tk.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

constexpr uint32_t BUILTIN_COUNT = QMX_BT_ANYDATA;  // values 1 to 27

// Indexed by the numeric value of the base type, so the order must follow qmx_btype_t. A name left
// out would not fail to compile: the last element would become a null pointer.
constexpr std::array<const char *, QMX_LAST_DATATYPE + 1> btyp_names{
    "QMX_BT_NONE",    "QMX_BT_ANY",    "QMX_BT_BITS",    "QMX_BT_ENUM",        "QMX_BT_EMPTY",
    "QMX_BT_BOOLEAN", "QMX_BT_INT8",   "QMX_BT_INT16",   "QMX_BT_INT32",       "QMX_BT_INT64",
    "QMX_BT_UINT8",   "QMX_BT_UINT16", "QMX_BT_UINT32",  "QMX_BT_UINT64",      "QMX_BT_DECIMAL64",
    "QMX_BT_FLOAT64", "QMX_BT_STRING", "QMX_BT_BINARY",  "QMX_BT_INSTANCE_ID", "QMX_BT_UNION",
    "QMX_BT_LEAFREF", "QMX_BT_IDREF",  "QMX_BT_SLIST",   "QMX_BT_CONTAINER",   "QMX_BT_CHOICE",
    "QMX_BT_CASE",    "QMX_BT_LIST",   "QMX_BT_ANYDATA", "QMX_BT_EXTERN",      "QMX_BT_INTERN",
};

// Answer of one classification test for one base type.
enum class verdict : uint8_t {
    no,
    yes,
    yes11,  // yes unless the module is YANG 1.0
    err,    // the question makes no sense for this base type: internal error, FALSE
};

// One row describes one base type and one column answers one public test; classify selects the
// column through a member pointer.
struct btyp_class_row {
    verdict simple;
    verdict xsd_simple;
    verdict key11;
    verdict key10;
    verdict union_member;
    verdict xsdlist_member;
};

constexpr verdict N = verdict::no;
constexpr verdict Y = verdict::yes;
constexpr verdict Y11 = verdict::yes11;
constexpr verdict E = verdict::err;

constexpr btyp_class_row NUMBER_ROW{Y, Y, Y, Y, Y, Y};
constexpr btyp_class_row NODE_ROW{N, N, N, N, N, E};     // container, choice, case
constexpr btyp_class_row OUTSIDE_ROW{N, N, E, E, E, E};  // extern, intern

// Rows follow the same numeric order as btyp_names. For example, empty has value 4, and its key11
// entry is Y11, so typ_ok_for_inline_index answers TRUE for language version 2 and FALSE for
// version 1.
constexpr std::array<btyp_class_row, QMX_LAST_DATATYPE + 1> class_table{{
    {E, E, N, N, N, N},      // none
    {N, N, N, N, N, N},      // anyxml
    {Y, Y, Y, Y, Y, N},      // bits
    {Y, Y, Y, Y, Y, Y},      // enumeration
    {Y, N, Y11, N, Y11, N},  // empty
    {Y, Y, Y, Y, Y, Y},      // boolean
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,
    NUMBER_ROW,            // int8 to float64
    {Y, Y, Y, Y, Y, Y},    // string
    {Y, Y, Y, Y, Y, N},    // binary
    {Y, Y, Y, Y, Y, N},    // instance-identifier
    {Y, Y, Y, Y, Y, N},    // union
    {Y, Y, Y, Y, Y11, N},  // leafref
    {Y, Y, Y, Y, Y, E},    // identityref
    {Y, Y, Y, Y, E, E},    // slist
    NODE_ROW,
    NODE_ROW,
    NODE_ROW,
    {N, N, E, E, E, E},  // list
    {N, N, N, N, N, N},  // anydata
    OUTSIDE_ROW,
    OUTSIDE_ROW,
}};

// Reports against the public test's name, as every internal error of the library does.
boolean classify(qmx_btype_t btyp, verdict btyp_class_row::*column, int32_t langver, const char *func) {
    // Has to come before the lookup, because operator[] of std::array does not check its index.
    if (btyp > QMX_LAST_DATATYPE) {
        status_internal_report(__FILE__, func, __LINE__);
        return false;
    }
    switch (class_table[btyp].*column) {
        case verdict::yes:
            return true;
        case verdict::yes11:
            // Any version other than 1 counts as newer. The tests that have no version pass 0,
            // which has no effect because their columns hold no yes11 entry.
            return langver != QMX_YANG_VERSION10;
        case verdict::err:
            status_internal_report(__FILE__, func, __LINE__);
            return false;
        default:
            return false;
    }
}

// How the number layer learns a definition's fraction digits without depending on types.
boolean decimal_digits_hook(const typ_def_t *typdef, uint8_t *digits) {
    // When this answers FALSE, digits is left unwritten, so the return value must be looked at
    // first.
    if (typ_get_basetype(typdef) != QMX_BT_DECIMAL64) {
        return false;
    }
    *digits = typ_get_fraction_digits(typdef);
    return true;
}

// The extra element lets the base type serve as the index: slot 0 belongs to QMX_BT_NONE and stays
// null.
std::array<typ_template_t *, BUILTIN_COUNT + 1> builtin_types{};
// Becomes true only after the last template is stored, so a partly filled array is not handed out.
bool builtins_loaded = false;

}  // namespace

const char *qmx_get_btyp_string(qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(btyp > QMX_LAST_DATATYPE, "--");
    return btyp_names[btyp];
}

namespace {

// Also takes down what a load that ran out of memory left behind.
void free_builtins() {
    // The loop variable is a reference, so the slot itself is cleared and a second call cannot
    // free the same template again.
    for (typ_template_t *&typ : builtin_types) {
        typ_free_template(typ);
        typ = nullptr;
    }
}

}  // namespace

// A repeated call does nothing once loading has succeeded. When memory runs out, the templates
// built so far stay in the array with the flag still false; the next load or an unload frees them.
status_t typ_load_basetypes(void) {
    if (builtins_loaded) {
        return NO_ERR;
    }
    free_builtins();
    const xmlns_id_t xsd_id = xmlns_xs_id();
    for (uint32_t i = QMX_BT_ANY; i <= BUILTIN_COUNT; ++i) {
        const auto btyp = static_cast<qmx_btype_t>(i);
        typ_template_t *typ = typ_new_template();
        if (!typ) {
            return ERR_INT_MALLOC_FAILED;
        }
        typ->name = xml_strdup(to_xml(tk_get_btype_sym(btyp)));
        if (!typ->name) {
            // This template is not in the array yet, so free_builtins could not reach it.
            typ_free_template(typ);
            return ERR_INT_MALLOC_FAILED;
        }
        typ->nsid = xsd_id;
        typ->typdef.tclass = TYP_CL_BASE;
        typ->typdef.def.simple = typ_shared_simple(btyp);
        builtin_types[i] = typ;
    }
    builtins_loaded = true;
    qmx_set_num_typdef_hook(decimal_digits_hook);
    return NO_ERR;
}

// Pointers obtained from the two template getters must not be used after this, since the templates
// behind them are freed.
void typ_unload_basetypes(void) {
    free_builtins();
    builtins_loaded = false;
    qmx_set_num_typdef_hook(nullptr);
}

typ_template_t *typ_get_basetype_typ(qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!builtins_loaded || btyp < QMX_BT_ANY || btyp > BUILTIN_COUNT, nullptr);
    return builtin_types[btyp];
}

// The result points into the template itself and lives only as long as that template.
typ_def_t *typ_get_basetype_typdef(qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!builtins_loaded || btyp < QMX_BT_ANY || btyp > BUILTIN_COUNT, nullptr);
    return &builtin_types[btyp]->typdef;
}

boolean typ_is_simple(qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::simple, 0, __func__);
}

boolean typ_is_xsd_simple(qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::xsd_simple, 0, __func__);
}

boolean typ_ok_for_inline_index(int32_t langver, qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::key11, langver, __func__);
}

// Gives the same answers as typ_ok_for_inline_index with version 1: the two columns differ only
// for empty, where Y11 turns into no for that version.
boolean typ_ok_for_inline_index_v1(qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::key10, QMX_YANG_VERSION10, __func__);
}

boolean typ_ok_for_union(int32_t langver, qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::union_member, langver, __func__);
}

boolean typ_ok_for_xsdlist(qmx_btype_t btyp) {
    return classify(btyp, &btyp_class_row::xsdlist_member, 0, __func__);
}

// Relies on container, choice, case, list and anydata having neighbouring values (23 to 27); a new
// base type placed between them would count as having children.
boolean typ_has_children(qmx_btype_t btyp) {
    return btyp == QMX_BT_ANY || (btyp >= QMX_BT_CONTAINER && btyp <= QMX_BT_ANYDATA);
}

boolean typ_is_number(qmx_btype_t btyp) {
    return qmx_btype_is_numeric(btyp);
}

boolean typ_is_string(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
           btyp == QMX_BT_SLIST;
}

boolean typ_is_enum(qmx_btype_t btyp) {
    return btyp == QMX_BT_ENUM;
}

boolean typ_is_list(qmx_btype_t btyp) {
    return btyp == QMX_BT_LIST;
}

qmx_btype_t typ_get_range_type(qmx_btype_t btyp) {
    if (qmx_btype_is_numeric(btyp)) {
        return btyp;
    }
    if (btyp == QMX_BT_STRING || btyp == QMX_BT_BINARY || btyp == QMX_BT_SLIST) {
        return QMX_BT_UINT32;
    }
    // Types such as boolean, enumeration and union end here: they have no type in which bounds
    // could be kept.
    return QMX_BT_NONE;
}
