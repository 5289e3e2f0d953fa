/*
 * Converts bytes to base64 text and back, both ways in groups of 24 bits: three bytes against four
 * characters. One alphabet serves encoder, decoder and syntax check, the last two through a
 * reverse table built from it at compile time. A buffer for b64_encode needs one byte more than
 * b64_get_encoded_len tells, for the NUL. The syntax check is stricter than the decoder, which
 * skips line breaks and takes a last group without its padding.
 */
#include "b64.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 255;

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto &entry : table) {
        entry = kInvalid;
    }
    // Stops at 64 to leave out the string's NUL. 'A' maps to 0 and '/' to 63, so 255 cannot be
    // mistaken for a value.
    for (uint8_t i = 0; i < 64; ++i) {
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

bool is_b64_char(uint8_t ch) {
    return kDecode[ch] != kInvalid;
}

bool is_line_break(uint8_t ch) {
    return ch == '\r' || ch == '\n';
}

}  // namespace

uint32_t b64_get_encoded_len(uint32_t inbufflen, uint32_t linesize) {
    (void)linesize;
    // A started group costs four full characters: 5 bytes give 1 * 4 + 4 = 8.
    return (inbufflen / 3) * 4 + ((inbufflen % 3) != 0 ? 4 : 0);
}

uint32_t b64_get_decoded_len(const uint8_t *inbuff, uint32_t inputlen) {
    if (inbuff == nullptr || inputlen == 0) {
        return 0;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < inputlen; ++i) {
        uint8_t ch = inbuff[i];
        if (is_line_break(ch)) {
            continue;
        }
        if (!is_b64_char(ch)) {
            break;
        }
        ++count;
    }
    // Of a partial group, k characters hold k - 1 whole bytes: "TWE=" counts 3 characters and
    // gives 0 + 2 = 2. A single leftover character adds nothing.
    uint32_t len = (count / 4) * 3;
    if (count % 4 != 0) {
        len += (count % 4) - 1;
    }
    return len;
}

status_t b64_encode(const uint8_t *inbuff, uint32_t inbufflen, uint8_t *outbuff, uint32_t outbufflen,
                    uint32_t linesize, uint32_t *retlen) {
    (void)linesize;
    QMX_RET_IF_MISSING(inbuff == nullptr || outbuff == nullptr || retlen == nullptr, ERR_MISSING_PARAMETER);
    // Counted in 64 bits so that neither the + 2 nor the * 4 wraps. Input that passes the test
    // below is also short enough for i += 3 to stay within 32 bits.
    uint64_t groups = (static_cast<uint64_t>(inbufflen) + 2) / 3;
    // room for the text and its NUL
    if (groups * 4 >= outbufflen) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    uint32_t out = 0;
    for (uint32_t i = 0; i < inbufflen; i += 3) {
        uint32_t left = inbufflen - i;
        uint32_t b0 = inbuff[i];
        uint32_t b1 = left > 1 ? inbuff[i + 1] : 0;
        uint32_t b2 = left > 2 ? inbuff[i + 2] : 0;
        // Missing bytes count as zero: "Ma" (0x4D, 0x61) gives 0x4D6100, cut into 19, 22, 4 and 0.
        // The first three become "TWE" and the last place gets '='.
        uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
        outbuff[out++] = static_cast<uint8_t>(kAlphabet[(bits >> 18) & 0x3F]);
        outbuff[out++] = static_cast<uint8_t>(kAlphabet[(bits >> 12) & 0x3F]);
        outbuff[out++] = left > 1 ? static_cast<uint8_t>(kAlphabet[(bits >> 6) & 0x3F]) : '=';
        outbuff[out++] = left > 2 ? static_cast<uint8_t>(kAlphabet[bits & 0x3F]) : '=';
    }
    outbuff[out] = '\0';
    *retlen = out;
    return NO_ERR;
}

status_t b64_decode(const uint8_t *inbuff, uint32_t inbufflen, uint8_t *outbuff, uint32_t outbufflen,
                    uint32_t *retlen) {
    QMX_RET_IF_MISSING(inbuff == nullptr || outbuff == nullptr || retlen == nullptr, ERR_MISSING_PARAMETER);
    *retlen = 0;
    // *retlen is 0 until the end, so it stays 0 on an error even when earlier groups are already
    // in outbuff.
    uint32_t outlen = 0;
    uint32_t pos = 0;
    bool padded = false;
    while (pos < inbufflen && !padded) {
        uint8_t group[4] = {0, 0, 0, 0};
        uint32_t n = 0;
        // Line breaks do not count towards n, so a group may run across lines. The first '=' ends
        // this group and, through padded, the outer loop.
        while (n < 4 && pos < inbufflen) {
            uint8_t ch = inbuff[pos++];
            if (is_line_break(ch)) {
                continue;
            }
            if (ch == '=') {
                padded = true;
                break;
            }
            if (!is_b64_char(ch)) {
                // a stray character means the value is damaged: never hand back a shortened value
                return ERR_INVALID_VALUE;
            }
            group[n++] = kDecode[ch];
        }
        // Nothing but line breaks or padding was left, which is a regular end.
        if (n == 0) {
            break;
        }
        if (n == 1) {
            // six bits cannot make a byte
            return ERR_INVALID_VALUE;
        }
        // For "TWE=" n is 3, bits is 0x4D6100 again and the two bytes 0x4D and 0x61 are written;
        // the low bits are dropped.
        uint32_t bytes = n - 1;
        // outlen never exceeds outbufflen, so the subtraction cannot wrap, as outlen + bytes
        // could.
        if (outbufflen - outlen < bytes) {
            return ERR_SYS_BUFFER_OVERFLOW_ERROR;
        }
        uint32_t bits = (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                        (static_cast<uint32_t>(group[2]) << 6) | group[3];
        outbuff[outlen] = static_cast<uint8_t>(bits >> 16);
        if (bytes > 1) {
            outbuff[outlen + 1] = static_cast<uint8_t>(bits >> 8);
        }
        if (bytes > 2) {
            outbuff[outlen + 2] = static_cast<uint8_t>(bits);
        }
        outlen += bytes;
    }
    // only padding and line breaks may follow the padding
    for (; pos < inbufflen; ++pos) {
        if (inbuff[pos] != '=' && !is_line_break(inbuff[pos])) {
            return ERR_INVALID_VALUE;
        }
    }
    *retlen = outlen;
    return NO_ERR;
}

// The same verdict as matching the whole text against
// ^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{4}|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{2}==)$
// without compiling an expression for every value checked.
boolean b64_check_syntax(const xmlChar *b64str) {
    if (b64str == nullptr) {
        fprintf(stderr, "\nb64: NULL b64str parm");
        return FALSE;
    }
    const std::string_view text(to_char(b64str));
    if (text.empty() || text.size() % 4 != 0) {
        return FALSE;
    }
    // The longer ending is tested first, as "==" also ends with '='. A third '=' stays in data and
    // fails the alphabet test.
    const size_t padding = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
    const std::string_view data = text.substr(0, text.size() - padding);
    return std::all_of(data.begin(), data.end(),
                       [](char ch) { return is_b64_char(static_cast<uint8_t>(ch)); });
}
