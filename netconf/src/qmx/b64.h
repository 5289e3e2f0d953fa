#pragma once
// Base64 (RFC 4648 section 4 alphabet and padding) for values of the YANG type binary.
// No line breaks are written; the decoder skips CR and LF.

#include <cstdint>

#include "procdefs.h"
#include "status.h"

// Characters that encode inbufflen bytes (without the terminating NUL). linesize is not used.
uint32_t b64_get_encoded_len(uint32_t inbufflen, uint32_t linesize);

// Bytes that the leading base64 characters of inbuff decode to (CR and LF skipped, the
// count stops at the first character outside the alphabet, padding included).
uint32_t b64_get_decoded_len(const uint8_t *inbuff, uint32_t inputlen);

// Writes the text and a NUL into outbuff; *retlen gets the text length.
// ERR_SYS_BUFFER_OVERFLOW_ERROR when outbuff cannot hold both. linesize is not used.
status_t b64_encode(const uint8_t *inbuff, uint32_t inbufflen, uint8_t *outbuff, uint32_t outbufflen,
                    uint32_t linesize, uint32_t *retlen);

// Decodes inbufflen characters into outbuff (not NUL-terminated); *retlen gets the byte count.
// A character outside the alphabet, text after the padding or a lone trailing character is
// ERR_INVALID_VALUE; a buffer too small for the data is ERR_SYS_BUFFER_OVERFLOW_ERROR.
status_t b64_decode(const uint8_t *inbuff, uint32_t inbufflen, uint8_t *outbuff, uint32_t outbufflen,
                    uint32_t *retlen);

// TRUE for a complete, padded base64 text without line breaks (an empty text is not).
boolean b64_check_syntax(const xmlChar *b64str);
