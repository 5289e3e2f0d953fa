/*
 * Checks, compares, copies and rewrites byte strings. The name checks share one set of ASCII
 * character tests, called directly or through a table filled at compile time. The URL coders can
 * run twice on the same input, first without a buffer to learn the length and then with one to
 * write the bytes. The string copy and the .conf quoter hand back counted memory that the caller
 * releases; the other writers fill a buffer the caller brings. Nothing but constant tables is kept
 * between calls, so they need no particular order.
 */
#include "qmx_str.h"

#include <array>
#include <string_view>

#include "qmx_mem.h"
#include "qmx_num.h"
#include "xml_util.h"

namespace {

constexpr bool is_alpha(uint32_t ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
constexpr bool is_digit(uint32_t ch) {
    return ch >= '0' && ch <= '9';
}
constexpr bool is_hex(uint32_t ch) {
    return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

constexpr bool is_string_like(qmx_btype_t btyp) {
    return btyp == QMX_BT_STRING || btyp == QMX_BT_INSTANCE_ID || btyp == QMX_BT_LEAFREF ||
           btyp == QMX_BT_SLIST;
}

constexpr bool is_name_ch(uint32_t ch) {
    return is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '.' || ch == '_';
}

// The characters of a name after its first, one test per byte: every member name of a read
// JSON body is checked.
constexpr std::array<bool, 256> NAME_CHARS = [] {
    // Entries from 128 up stay false because the tests cover ASCII alone, so a name with a
    // multi-byte UTF-8 character is refused at its first such byte.
    std::array<bool, 256> table{};
    for (uint32_t ch = 0; ch < table.size(); ++ch) {
        table[ch] = is_name_ch(ch);
    }
    return table;
}();

// Length of the part before the first '?'.
uint32_t base_uri_len(const xmlChar *uri) {
    uint32_t len = 0;
    while (uri[len] && uri[len] != '?') {
        ++len;
    }
    return len;
}

}  // namespace

boolean qmx_valid_fname_ch(uint32_t ch) {
    return is_alpha(ch) || ch == '_';
}

boolean qmx_valid_name_ch(uint32_t ch) {
    return is_name_ch(ch);
}

boolean qmx_valid_name(const xmlChar *str, uint32_t len) {
    QMX_RET_IF_MISSING(!str, false);
    // The length is tested before str[0] is read, so a zero length touches no text at all.
    if (len == 0 || len > QMX_MAX_NAME_LEN) {
        return false;
    }
    if (!qmx_valid_fname_ch(str[0])) {
        return false;
    }
    // A NUL inside the given length fails the character test, so the walk never passes the
    // end of the text.
    for (uint32_t i = 1; i < len; ++i) {
        if (!NAME_CHARS[str[i]]) {
            return false;
        }
    }
    return true;
}

boolean qmx_valid_name2(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    return qmx_valid_name(str, xml_strlen(str));
}

status_t qmx_parse_name(const xmlChar *str, uint32_t *len) {
    QMX_RET_IF_MISSING(!str || !len, ERR_MISSING_PARAMETER);
    // The NUL of an empty text fails this test too, so empty input gives length 0 and
    // ERR_INVALID_NAME.
    if (!qmx_valid_fname_ch(str[0])) {
        *len = 0;
        return ERR_INVALID_NAME;
    }
    // The walk stops at the first character that cannot belong to a name and leaves it to the
    // caller: "if-name=5" gives 7 and NO_ERR.
    uint32_t cnt = 1;
    while (str[cnt] && qmx_valid_name_ch(str[cnt])) {
        ++cnt;
    }
    *len = cnt;
    // The length is already stored at this point, so a caller that gets ERR_TOO_BIG can still skip
    // the name.
    return (cnt > QMX_MAX_NAME_LEN) ? ERR_TOO_BIG : NO_ERR;
}

boolean qmx_valid_bounded_name(const xmlChar *str) {
    QMX_RET_QUIET_IF_MISSING(!str, false);
    // Looser than qmx_valid_fname_ch, since a digit may come first: "10ge" passes here but fails
    // qmx_valid_name.
    if (!(is_alpha(str[0]) || is_digit(str[0]) || str[0] == '_')) {
        return false;
    }
    uint32_t len = 1;
    for (; str[len]; ++len) {
        // len is the index of the character under test, so 64 characters pass (last index 63) and
        // a 65th, at index 64, fails.
        if (len >= QMX_MAX_BOUNDED_NAME_LEN || !qmx_valid_name_ch(str[len])) {
            return false;
        }
    }
    return true;
}

boolean qmx_is_true(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    return xml_strcmp(str, to_xml("true")) == 0 || xml_strcmp(str, to_xml("1")) == 0;
}

boolean qmx_is_false(const xmlChar *str) {
    QMX_RET_IF_MISSING(!str, false);
    return xml_strcmp(str, to_xml("false")) == 0 || xml_strcmp(str, to_xml("0")) == 0;
}

int32_t qmx_compare_strs(const qmx_str_t *str1, const qmx_str_t *str2, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!str1 || !str2 || !is_string_like(btyp), 0);
    // A value without a string sorts first rather than crashing the compare.
    if (!*str1 || !*str2) {
        // Here at least one side is NULL: two NULLs are equal, a NULL first value gives -1 and a
        // NULL second value gives 1.
        return (*str1 == *str2) ? 0 : (*str1 ? 1 : -1);
    }
    return xml_strcmp(*str1, *str2);
}

status_t qmx_copy_str(const qmx_str_t *src, qmx_str_t *dest, qmx_btype_t btyp) {
    QMX_RET_IF_MISSING(!src || !dest, ERR_MISSING_PARAMETER);
    // Bits values are copied as text as well, although qmx_compare_strs does not take that type.
    if (btyp != QMX_BT_BITS && !is_string_like(btyp)) {
        return ERR_INVALID_VALUE;
    }
    // The old *dest is overwritten without being freed, so a slot that already holds a string goes
    // through qmx_clean_str first.
    if (!*src) {
        *dest = nullptr;
        return NO_ERR;
    }
    *dest = xml_strdup(*src);
    return *dest ? NO_ERR : ERR_INT_MALLOC_FAILED;
}

void qmx_clean_str(qmx_str_t *str) {
    if (str && *str) {
        qmx_mem_free(*str);
        *str = nullptr;
    }
}

const xmlChar *qmx_get_name_segment(const xmlChar *str, xmlChar *buffer, uint32_t buffsize) {
    QMX_RET_IF_MISSING(!str || !buffer, nullptr);
    uint32_t len = 0;
    while (str[len] && str[len] != '/') {
        ++len;
    }
    // The segment needs len + 1 bytes: "abc/d" has len 3 and fits from a buffsize of 4.
    if (len >= buffsize) {
        return nullptr;
    }
    xml_strncpy(buffer, str, len);
    // The result still points at the '/', so a caller walking a path steps over it; calling again
    // on "/d" would give an empty segment.
    return str + len;
}

status_t qmx_decode_url_string(const xmlChar *urlstr, uint32_t urlstrlen, xmlChar *buffer, uint32_t *cnt) {
    QMX_RET_IF_MISSING(!urlstr || !cnt, ERR_MISSING_PARAMETER);
    *cnt = 0;
    // On each error return below *cnt stays 0, while the buffer may already hold some decoded
    // bytes without a terminator.
    uint32_t out = 0;
    for (uint32_t i = 0; i < urlstrlen; ++i) {
        xmlChar ch = urlstr[i];
        if (ch == '%') {
            // An escape takes three bytes counting the '%', so "%4" at the end is refused before
            // anything past the given length is read. i is below urlstrlen, so the subtraction
            // cannot wrap.
            if (urlstrlen - i < 3) {
                return ERR_INVALID_VALUE;
            }
            // The number conversion would also take a sign, a blank or a 0x prefix; an escape
            // is exactly two hex digits.
            if (!is_hex(urlstr[i + 1]) || !is_hex(urlstr[i + 2])) {
                return ERR_INVALID_NUMBER;
            }
            xmlChar digits[3] = {urlstr[i + 1], urlstr[i + 2], 0};
            qmx_num_t num{};
            status_t res = qmx_convert_num(digits, QMX_NF_HEX, QMX_BT_UINT8, &num);
            if (res != NO_ERR) {
                return res;
            }
            ch = static_cast<xmlChar>(num.u);
            // Skips the two digits and the loop steps over the last byte of the escape: "%2F"
            // yields one byte, 47 ('/').
            i += 2;
        }
        // Catches a raw NUL as well as "%00"; either would cut the decoded text short for readers
        // that stop at the terminator.
        if (ch == 0) {
            return ERR_INVALID_VALUE;
        }
        // out does not run ahead of i, so a buffer of urlstrlen + 1 bytes holds any result.
        if (buffer) {
            buffer[out] = ch;
        }
        ++out;
    }
    if (buffer) {
        buffer[out] = 0;
    }
    *cnt = out;
    return NO_ERR;
}

status_t qmx_encode_url_string(const xmlChar *str, uint32_t strlen, xmlChar *buffer, uint32_t *cnt) {
    QMX_RET_IF_MISSING(!str || !cnt, ERR_MISSING_PARAMETER);
    static const char hex[] = "0123456789ABCDEF";
    *cnt = 0;
    // Held in 64 bits because the output can be three times the input, which may pass the 32-bit
    // range.
    uint64_t out = 0;
    for (uint32_t i = 0; i < strlen; ++i) {
        const xmlChar ch = str[i];
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '.' || ch == '_' || ch == '~';
        // Reserves the worst case of three bytes before anything is written, and keeps *cnt + 1,
        // the size with terminator, within 32 bits.
        if (out + 3 >= UINT32_MAX) {
            return ERR_INVALID_VALUE;
        }
        if (keep) {
            if (buffer) {
                buffer[out] = ch;
            }
            ++out;
            continue;
        }
        if (buffer) {
            buffer[out] = '%';
            // High half first: '/' is 0x2F and becomes "%2F". Bytes are coded one by one, so a
            // UTF-8 pair such as C3 A9 becomes "%C3%A9".
            buffer[out + 1] = static_cast<xmlChar>(hex[ch >> 4]);
            buffer[out + 2] = static_cast<xmlChar>(hex[ch & 0xF]);
        }
        out += 3;
    }
    if (buffer) {
        buffer[out] = 0;
    }
    *cnt = static_cast<uint32_t>(out);
    return NO_ERR;
}

// The caller holds the state: passing the result back in as cur_flag for the next line carries an
// open triple quote across lines.
boolean qmx_toggle_triple_quotes(const xmlChar *line, boolean cur_flag) {
    QMX_RET_QUIET_IF_MISSING(!line, cur_flag);
    boolean flag = cur_flag;
    for (const xmlChar *p = line; *p;) {
        // The tests run left to right and stop at the NUL, so p[2] is not read past the end.
        // Matched quotes are consumed together: four in a row toggle once, six toggle twice.
        if (p[0] == '"' && p[1] == '"' && p[2] == '"') {
            flag = !flag;
            p += 3;
        } else {
            ++p;
        }
    }
    return flag;
}

int32_t qmx_compare_base_uris(const xmlChar *str1, const xmlChar *str2) {
    QMX_RET_IF_MISSING(!str1 || !str2, 0);
    uint32_t len1 = base_uri_len(str1);
    uint32_t len2 = base_uri_len(str2);
    // Length decides first, so the order is not alphabetical: "b" sorts before "aa". "urn:a?x=1"
    // and "urn:a?x=2" compare equal.
    if (len1 != len2) {
        return (len1 < len2) ? -1 : 1;
    }
    if (len1 == 0) {
        return 0;
    }
    return xml_strncmp(str1, str2, len1);
}

status_t qmx_copy_c_safe_str(xmlChar *buffer, uint32_t bufsize, const xmlChar *strval, uint32_t *len) {
    QMX_RET_IF_MISSING(!buffer || !strval, ERR_MISSING_PARAMETER);
    uint32_t slen = xml_strlen(strval);
    if (slen >= bufsize) {
        return ERR_BUFFER_OVERFLOW;
    }
    for (uint32_t i = 0; i < slen; ++i) {
        xmlChar ch = strval[i];
        // One byte replaces one byte, so the length test above stays valid. Different texts can
        // end up the same: "a-b" and "a.b" both give "a_b".
        buffer[i] = (ch == '-' || ch == '.' || ch == '/' || ch == '\\') ? '_' : ch;
    }
    buffer[slen] = 0;
    if (len) {
        *len = slen;
    }
    return NO_ERR;
}

namespace {

// Whether the "$(" at text[at] is one the reader takes as a reference: a ")" follows later.
bool is_reference_start(std::string_view text, size_t at) {
    // Both callers pass an index inside the text, which compare needs in order not to throw; a
    // search that starts past the end just finds nothing.
    return text.compare(at, 2, "$(") == 0 && text.find(')', at + 2) != std::string_view::npos;
}

}  // namespace

// Single quotes keep every character but the single quote itself; double quotes escape
// backslash and double quote, and a reference "$(" is written "$$(", which the reader takes
// as the two characters.
xmlChar *conf_quote_text(const xmlChar *text) {
    // NULL is treated as an empty text and gives a pair of single quotes.
    std::string_view in = text ? to_char(text) : "";
    const bool single = in.find('\'') == std::string_view::npos;
    size_t len = in.size() + 2;
    for (size_t i = 0; !single && i < in.size(); ++i) {
        // Must count under the same conditions as the writing loop below, or the block has the
        // wrong size. The 9 characters it's $(x) need 2 quotes and one extra '$', so 12 plus the
        // terminator.
        len += (in[i] == '\\' || in[i] == '"' || is_reference_start(in, i)) ? 1 : 0;
    }
    auto *out = static_cast<xmlChar *>(qmx_mem_alloc(len + 1));
    if (!out) {
        return nullptr;
    }
    const char quote = single ? '\'' : '"';
    size_t pos = 0;
    out[pos++] = static_cast<xmlChar>(quote);
    for (size_t i = 0; i < in.size(); ++i) {
        const char ch = in[i];
        if (!single && (ch == '\\' || ch == '"')) {
            out[pos++] = '\\';
        } else if (!single && is_reference_start(in, i)) {
            out[pos++] = '$';
        }
        out[pos++] = static_cast<xmlChar>(ch);
    }
    out[pos++] = static_cast<xmlChar>(quote);
    out[pos] = 0;
    return out;
}
