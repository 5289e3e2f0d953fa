/*
 * Prints simple values as text, either measuring or writing. The public print functions funnel
 * into val_sprintf_simval_xpath_ex, which wraps the caller's buffer in an out_t and passes it
 * through print_quoted to print_simval, where the base type picks a put routine. Measuring and
 * writing run the same code, so a length measured first fits the later write as long as the value
 * is unchanged in between. The buffer's size is not passed in or checked: the caller must provide
 * the measured length plus one. URL encoding and XPath quoting, at the end, work on plain strings
 * and serve the value printers too.
 */
#include "val_print.h"

#include "b64.h"
#include "obj.h"
#include "obj_flag_access.h"
#include "qmx_list.h"
#include "qmx_mem.h"
#include "qmx_num.h"
#include "typ.h"
#include "val.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

// Measures, or writes when a buffer is given; the text is kept NUL-terminated.
struct out_t {
    xmlChar *buff;
    // Characters put so far, without the NUL. It advances in both modes, which is what makes
    // measuring work.
    uint32_t len;

    void put(const xmlChar *str, uint32_t n) {
        if (buff) {
            for (uint32_t i = 0; i < n; ++i) {
                buff[len + i] = str[i];
            }
            // The NUL goes in after every piece and is overwritten by the first character of the
            // next, so the buffer is terminated even when a later piece fails.
            buff[len + n] = 0;
        }
        len += n;
    }
    void put(const char *str) {
        const xmlChar *text = to_xml(str);
        put(text, xml_strlen(text));
    }
    void put(const xmlChar *str) { put(str, xml_strlen(str)); }
    void put_char(xmlChar ch) { put(&ch, 1); }
    // Lets a helper that writes its own text continue at the right place; when measuring it stays
    // null, so the helper measures as well. The caller must then add the helper's length to len
    // itself.
    xmlChar *tail() const { return buff ? buff + len : nullptr; }
};

// Already encoded, so it is put directly; going through put_url would turn its percent sign into
// %25.
constexpr const char *URL_SEP = "%20";

boolean is_unreserved(xmlChar ch) {
    // Plain ASCII ranges: a byte of 0x80 or above fails them, so each byte of a multi-byte UTF-8
    // character is encoded on its own.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.' || ch == '_' || ch == '~';
}

void put_url(out_t &out, const xmlChar *str) {
    out.len += val_url_encode_string(str, out.tail());
}

const xmlChar *varexpr_of(const val_value_t *val) {
    return val_extra(val) ? val_extra(val)->varexpr : nullptr;
}

status_t put_num(out_t &out, const qmx_num_t *num, qmx_btype_t btyp) {
    // A decimal64 zero prints as "0.0" whatever its number of fraction digits.
    if (btyp == QMX_BT_DECIMAL64 && num->dec.val == 0) {
        out.put("0.0");
        return NO_ERR;
    }
    uint32_t n = 0;
    const status_t res = qmx_sprintf_num(out.tail(), num, btyp, &n);
    if (res == NO_ERR) {
        out.len += n;
    }
    return res;
}

void put_bits(out_t &out, const val_value_t *val, boolean url) {
    boolean first = true;
    for (qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m; m = qmx_next_lmem(m)) {
        // The separator goes in front of each member after the first, so none trails: members a
        // and b give "a b", or "a%20b" in the URL form.
        if (!first) {
            out.put(url ? URL_SEP : " ");
        }
        first = false;
        if (const xmlChar *name = (m->flags & QMX_FL_LMEM_RAW) ? m->val.str : m->val.bit.name) {
            out.put(name);
        }
    }
}

// The stored text of an slist member; NULL for none.
const xmlChar *member_text(const qmx_lmem_t *m, qmx_btype_t btyp) {
    // A raw member holds its text in str whatever the list's type says, so this must be tested
    // before the type chooses another union field.
    if (m->flags & QMX_FL_LMEM_RAW) {
        return m->val.str;
    }
    switch (btyp) {
        case QMX_BT_ENUM:
            return m->val.enu.name;
        case QMX_BT_BOOLEAN:
            return to_xml(m->val.boo ? "true" : "false");
        default:
            return m->val.str;
    }
}

status_t put_slist(out_t &out, const val_value_t *val, boolean url) {
    const qmx_btype_t btyp = val->v.list.btyp;
    const boolean textual = btyp == QMX_BT_STRING || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
                            btyp == QMX_BT_SLIST || btyp == QMX_BT_ENUM || btyp == QMX_BT_BOOLEAN;
    for (qmx_lmem_t *m = qmx_first_lmem(&val->v.list); m; m = qmx_next_lmem(m)) {
        // Tells the URL form below whether this member produced text; one that wrote nothing gets
        // no separator there, while the plain form adds its space regardless. Separators follow
        // the members, so numbers 1 and 2 print as "1 2 " and the measured length includes that
        // last space.
        const uint32_t start = out.len;
        if (textual || (m->flags & QMX_FL_LMEM_RAW)) {
            if (const xmlChar *text = member_text(m, btyp)) {
                out.put(text);
            }
        } else if (qmx_btype_is_numeric(btyp)) {
            const status_t res = put_num(out, &m->val.num, btyp);
            if (res != NO_ERR) {
                return res;
            }
        } else {
            QMX_INTERNAL_ERROR();
        }
        if (!url) {
            out.put(" ");
        } else if (out.len > start) {
            out.put(URL_SEP);
        }
    }
    return NO_ERR;
}

// Arbitrary text as an XPath literal; there must be a text to quote.
status_t put_literal(out_t &out, const xmlChar *text, xmlChar quote) {
    // Without a text the call fails instead of producing an empty literal, so a quoted enum with
    // neither name nor variable expression gives ERR_MISSING_PARAMETER.
    if (!text) {
        return ERR_MISSING_PARAMETER;
    }
    uint32_t n = 0;
    const status_t res = val_escape_xpath_quote(text, quote, out.tail(), &n);
    out.len += res == NO_ERR ? n : 0;
    return res;
}

status_t put_string(out_t &out, const val_value_t *val, boolean url, xmlChar quote, boolean show) {
    // Tested before everything else: the wildcard text comes out bare, neither URL-encoded nor
    // quoted, whatever the caller asked for.
    if (val->flags & VAL_FL_WILDCARD) {
        out.put(VAL_WILDCARD_TEXT);
        return NO_ERR;
    }
    const xmlChar *text = val->v.str ? val->v.str : varexpr_of(val);
    // Returns before the password mask is applied; moving it below would put the mask into URL
    // keys.
    if (url) {
        if (text) {
            put_url(out, text);
        }
        return NO_ERR;
    }
    // Replaces the text even when there is none, so an unset password also shows as the mask. It
    // runs before quoting, so a quoted password becomes '****'.
    if (!show && val->obj && obj_is_password(val->obj)) {
        text = to_xml(VAL_PASSWORD_MASK);
    }
    if (quote) {
        return put_literal(out, text, quote);
    }
    if (text) {
        out.put(text);
    }
    return NO_ERR;
}

void put_binary(out_t &out, const val_value_t *val) {
    const qmx_binary_t &bin = val->v.binary;
    if (!bin.ustr || bin.ustrlen == 0) {
        return;
    }
    // The same 0 goes to the length and the encode call, so both describe the same layout. len
    // then advances by this computed length, not by retlen, which keeps the two passes equal.
    const uint32_t enclen = b64_get_encoded_len(bin.ustrlen, 0);
    if (out.buff) {
        uint32_t retlen = 0;
        b64_encode(bin.ustr, bin.ustrlen, out.tail(), enclen + 1, 0, &retlen);
    }
    out.len += enclen;
}

void put_idref(out_t &out, const val_value_t *val) {
    // The prefix and its colon appear only when the namespace id is set and has a registered
    // prefix; otherwise the bare name is printed.
    const xmlChar *prefix = val->v.idref.nsid ? xmlns_get_ns_prefix(val->v.idref.nsid) : nullptr;
    if (prefix) {
        out.put(prefix);
        out.put(":");
    }
    out.put(val->v.idref.name ? val->v.idref.name : to_xml("none"));
}

status_t put_enum(out_t &out, const val_value_t *val, boolean url, xmlChar quote) {
    // An enum without a name falls back to its variable expression, as put_string does for a
    // missing string.
    const xmlChar *text = val->v.enu.name ? val->v.enu.name : varexpr_of(val);
    if (quote && !url) {
        return put_literal(out, text, quote);
    }
    if (text) {
        url ? put_url(out, text) : out.put(text);
    }
    return NO_ERR;
}

status_t print_simval(out_t &out, const val_value_t *val, boolean url, xmlChar quote, boolean show) {
    switch (val->btyp) {
        case QMX_BT_NONE:
            return NO_ERR;
        case QMX_BT_BITS:
            put_bits(out, val, url);
            return NO_ERR;
        case QMX_BT_ENUM:
            return put_enum(out, val, url, quote);
        case QMX_BT_EMPTY:
            // The display form of an empty leaf is an element such as <enabled/>. A false value,
            // or the URL form, prints nothing and still succeeds.
            if (val->v.boo && !url) {
                out.put("<");
                out.put(val->name ? val->name : to_xml(""));
                out.put("/>");
            }
            return NO_ERR;
        case QMX_BT_BOOLEAN:
            out.put(val->v.boo ? "true" : "false");
            return NO_ERR;
        case QMX_BT_STRING:
        case QMX_BT_INSTANCE_ID:
        case QMX_BT_LEAFREF:
            return put_string(out, val, url, quote, show);
        case QMX_BT_BINARY:
            put_binary(out, val);
            return NO_ERR;
        case QMX_BT_UNION:
            if (quote && !url) {
                return put_literal(out, val->v.str, quote);
            }
            if (val->v.str) {
                out.put(val->v.str);
            }
            return NO_ERR;
        case QMX_BT_IDREF:
            put_idref(out, val);
            return NO_ERR;
        case QMX_BT_SLIST:
            return put_slist(out, val, url);
        default:
            break;
    }
    // One test covers the many numeric base types, which is why they have no cases above.
    if (qmx_btype_is_numeric(val->btyp)) {
        return put_num(out, &val->v.num, val->btyp);
    }
    if (val_btype_is_complex(val->btyp)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    QMX_INTERNAL_ERROR();
    return ERR_INT_INVALID_VALUE;
}

// Types whose text may hold any character: they make their own literal. The text of every
// other simple type holds no quote and no backslash, so the delimiters alone make it one.
boolean quotes_itself(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
           btyp == QMX_BT_ENUM || btyp == QMX_BT_UNION;
}

status_t print_quoted(out_t &out, const val_value_t *val, boolean url, xmlChar quote, boolean show) {
    // These cases go straight to print_simval: no quote is wanted, or the type builds its own
    // literal. Adding delimiters here as well would quote such a text twice.
    if (url || !quote || quotes_itself(val->btyp)) {
        return print_simval(out, val, url, url ? 0 : quote, show);
    }
    // Refused before the opening quote is put, so nothing is written for a complex value.
    if (val_btype_is_complex(val->btyp)) {
        return ERR_OPERATION_NOT_SUPPORTED;
    }
    // The number 5 with an apostrophe becomes '5': delimiter, plain form printed with quote 0,
    // delimiter.
    out.put_char(quote);
    // An empty leaf's XPath value is the empty string, not its display form.
    const status_t res = val->btyp == QMX_BT_EMPTY ? NO_ERR : print_simval(out, val, false, 0, show);
    out.put_char(quote);
    return res;
}

}  // namespace

status_t val_sprintf_simval_xpath_ex(xmlChar *buff, const val_value_t *val, boolean url_encode,
                                     xmlChar quotechar, boolean show_passwords, uint32_t *len) {
    if (!val || !len) {
        return ERR_MISSING_PARAMETER;
    }
    *len = 0;
    // Length and buffer are cleared before any further check, so a rejected quote character also
    // leaves an empty text and length 0.
    if (buff) {
        buff[0] = 0;
    }
    // A complex value skips this check so that it reports ERR_OPERATION_NOT_SUPPORTED whatever the
    // quote character is.
    if (quotechar && quotechar != '\'' && quotechar != '"' && !val_btype_is_complex(val->btyp)) {
        return ERR_INVALID_VALUE;
    }
    out_t out{buff, 0};
    const status_t res = print_quoted(out, val, url_encode, quotechar, show_passwords);
    if (res == NO_ERR) {
        *len = out.len;
    } else if (buff) {
        // Drops whatever was printed before the failure, such as the first members of a list whose
        // later number fails.
        buff[0] = 0;
    }
    return res;
}

status_t val_sprintf_simval_xpath(xmlChar *buff, const val_value_t *val, boolean url_encode,
                                  xmlChar quotechar, uint32_t *len) {
    return val_sprintf_simval_xpath_ex(buff, val, url_encode, quotechar, false, len);
}

status_t val_sprintf_simval(xmlChar *buff, const val_value_t *val, uint32_t *len) {
    return val_sprintf_simval_xpath_ex(buff, val, false, 0, false, len);
}

status_t val_sprintf_simval_url(xmlChar *buff, const val_value_t *val, boolean url_encode, uint32_t *len) {
    return val_sprintf_simval_xpath_ex(buff, val, url_encode, 0, false, len);
}

xmlChar *val_make_sprintf_string_ex(const val_value_t *val, boolean show_passwords) {
    uint32_t len = 0;
    // The measuring pass also filters out null and complex values before anything is allocated.
    if (val_sprintf_simval_xpath_ex(nullptr, val, false, 0, show_passwords, &len) != NO_ERR) {
        return nullptr;
    }
    auto *buff = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!buff) {
        return nullptr;
    }
    // Prints into exactly the measured length plus NUL. On success the block passes to the caller;
    // on failure it is freed here.
    if (val_sprintf_simval_xpath_ex(buff, val, false, 0, show_passwords, &len) != NO_ERR) {
        qmx_mem_free(buff);
        return nullptr;
    }
    return buff;
}

xmlChar *val_make_sprintf_string(const val_value_t *val) {
    return val_make_sprintf_string_ex(val, false);
}

uint32_t val_url_encode_string(const xmlChar *str, xmlChar *buff) {
    QMX_RET_IF_MISSING(!str, 0);
    static constexpr char HEX[] = "0123456789ABCDEF";
    uint32_t len = 0;
    for (const xmlChar *p = str; *p; ++p) {
        if (is_unreserved(*p)) {
            if (buff) {
                buff[len] = *p;
            }
            ++len;
            continue;
        }
        // Each encoded byte takes three characters, high half first: '/' is 0x2F and becomes %2F,
        // so "a/b" gives "a%2Fb" with length 5.
        if (buff) {
            buff[len] = '%';
            buff[len + 1] = static_cast<xmlChar>(HEX[*p >> 4]);
            buff[len + 2] = static_cast<xmlChar>(HEX[*p & 0xF]);
        }
        len += 3;
    }
    if (buff) {
        buff[len] = 0;
    }
    return len;
}

namespace {

boolean has_char(const xmlChar *str, xmlChar ch) {
    for (const xmlChar *p = str; *p; ++p) {
        if (*p == ch) {
            return true;
        }
    }
    return false;
}

// A quote may delimit the text when the text lacks it; double quotes never hold a backslash.
boolean quote_fits(const xmlChar *str, xmlChar quote, boolean has_backslash) {
    return !has_char(str, quote) && (quote == '\'' || !has_backslash);
}

void put_quoted(out_t &out, const xmlChar *str, uint32_t n, xmlChar quote) {
    out.put_char(quote);
    out.put(str, n);
    out.put_char(quote);
}

// concat('piece', "'", 'piece', ...): runs of apostrophes inside double quotes, every other run
// inside apostrophes, so that no backslash meets a double quote.
void put_concat(out_t &out, const xmlChar *str) {
    // XPath's concat() needs at least two arguments. That holds because this is reached only when
    // the text has an apostrophe and also a double quote or a backslash, which gives at least two
    // runs.
    out.put("concat(");
    boolean first = true;
    for (const xmlChar *p = str; *p;) {
        const boolean apos = *p == '\'';
        const xmlChar *start = p;
        // Takes at least one character, since the first one matches its own kind, so the outer
        // loop always advances. The text it's "x" becomes concat('it',"'",'s "x"').
        while (*p && (*p == '\'') == apos) {
            ++p;
        }
        if (!first) {
            out.put(",");
        }
        first = false;
        put_quoted(out, start, static_cast<uint32_t>(p - start), apos ? '"' : '\'');
    }
    out.put(")");
}

}  // namespace

status_t val_escape_xpath_quote(const xmlChar *str, xmlChar quotechar, xmlChar *buff, uint32_t *len) {
    if (quotechar != '\'' && quotechar != '"') {
        return ERR_INVALID_VALUE;
    }
    if (!str || !len) {
        return ERR_MISSING_PARAMETER;
    }
    out_t out{buff, 0};
    if (buff) {
        buff[0] = 0;
    }
    const boolean backslash = has_char(str, '\\');
    const xmlChar other = quotechar == '\'' ? '"' : '\'';
    // The requested quote is tried first, then the other, and concat() last. With an apostrophe
    // requested, don't becomes "don't"; with a double quote requested, a\b becomes 'a\b' because
    // of the backslash.
    if (quote_fits(str, quotechar, backslash)) {
        put_quoted(out, str, xml_strlen(str), quotechar);
    } else if (quote_fits(str, other, backslash)) {
        put_quoted(out, str, xml_strlen(str), other);
    } else {
        put_concat(out, str);
    }
    *len = out.len;
    return NO_ERR;
}
