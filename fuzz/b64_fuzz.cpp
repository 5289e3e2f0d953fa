// Fuzz target: base64 values of the YANG type binary as they arrive from servers and files
// (b64_decode, b64_get_decoded_len, b64_check_syntax), and any bytes encoded and read back.
//
// Input: the text to decode; the same bytes are also encoded.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "b64.h"
#include "fuzz_util.h"

namespace {

using tesk_fuzz::xml_of;

// Buffers are heap blocks of exactly the size handed to the library, so a write past the
// size it was told is caught.
std::vector<uint8_t> decode(std::string_view text, status_t *res) {
    const auto *in = reinterpret_cast<const uint8_t *>(text.data());
    const auto inlen = static_cast<uint32_t>(text.size());
    const uint32_t room = b64_get_decoded_len(in, inlen);
    auto out = std::make_unique<uint8_t[]>(room);
    uint32_t got = 0;
    *res = b64_decode(in, inlen, out.get(), room, &got);
    if (*res != NO_ERR) {
        return {};
    }
    FUZZ_CHECK(got <= room, "the decoded bytes fit the length counted for them");
    return std::vector<uint8_t>(out.get(), out.get() + got);
}

std::string encode(const std::vector<uint8_t> &bytes) {
    const auto len = static_cast<uint32_t>(bytes.size());
    const uint32_t need = b64_get_encoded_len(len, 0) + 1;
    auto out = std::make_unique<uint8_t[]>(need);
    uint32_t got = 0;
    const uint8_t dummy = 0;
    const status_t res = b64_encode(bytes.empty() ? &dummy : bytes.data(), len, out.get(), need, 0, &got);
    FUZZ_CHECK(res == NO_ERR, "the encoded length with its NUL is room enough");
    FUZZ_CHECK(got + 1 == need && out[got] == 0, "the text fills the encoded length");
    FUZZ_CHECK(b64_encode(bytes.empty() ? &dummy : bytes.data(), len, out.get(), need - 1, 0, &got) ==
                   ERR_SYS_BUFFER_OVERFLOW_ERROR,
               "a buffer without room for the NUL is refused");
    return std::string(reinterpret_cast<const char *>(out.get()), need - 1);
}

// Bytes encoded are a well-formed text that decodes to the same bytes.
void fuzz_round_trip(const std::vector<uint8_t> &bytes) {
    const std::string text = encode(bytes);
    FUZZ_CHECK(bytes.empty() == !b64_check_syntax(xml_of(text)), "an encoded value has base64 syntax");
    status_t res = NO_ERR;
    const std::vector<uint8_t> back = decode(text, &res);
    FUZZ_CHECK(res == NO_ERR && back == bytes, "an encoded value decodes to its bytes");
}

// Text from outside: a text of base64 syntax always decodes; whatever decodes, encoded
// again, decodes to the same bytes.
void fuzz_text(const std::string &text) {
    status_t res = NO_ERR;
    const std::vector<uint8_t> bytes = decode(text, &res);
    if (b64_check_syntax(xml_of(text))) {
        FUZZ_CHECK(res == NO_ERR, "a text of base64 syntax decodes");
    }
    if (res == NO_ERR) {
        status_t again = NO_ERR;
        FUZZ_CHECK(decode(encode(bytes), &again) == bytes, "decoded bytes survive encoding again");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int64_t before = tesk_fuzz::counted_in_use();
    fuzz_text(tesk_fuzz::text_of(data, size));
    fuzz_round_trip(std::vector<uint8_t>(data, data + size));
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "base64 allocates nothing it keeps");
    return 0;
}
