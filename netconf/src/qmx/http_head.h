#pragma once
// HTTP/1.1 response heads as a client reads them: the status line, and the header fields
// that decide where the body ends (Content-Length, Transfer-Encoding), whether it is an
// event stream and whether it is JSON (Content-Type); and the chunk-size lines of chunked transfer coding.
//
// A line ends at LF, with an optional CR before it. Head lines are handed over whole,
// without their line end, by a caller that carried the unfinished part of a line from one
// read to the next; chunk-size lines are read a byte at a time, so a read may cut them
// anywhere. Nothing here allocates or keeps a pointer into the caller's text.

#include <cstddef>
#include <cstdint>

#include "procdefs.h"
#include "status.h"

// The longest line read, without its line end; a longer one is refused.
inline constexpr uint32_t HTTP_LINE_MAX = 8997;
// The most bytes a whole head may take, line ends included.
inline constexpr uint32_t HTTP_HEAD_MAX = 65536;
// The largest Content-Length and chunk size taken: a session counts the bytes still to read
// in a signed 32-bit number.
inline constexpr uint32_t HTTP_SIZE_MAX = 0x7fffffff;

// What a response head said, gathered line by line.
struct http_head_t {
    uint32_t status;       // the status code; 0 until the status line was read
    uint32_t lines;        // lines read, the status line included
    uint32_t length;       // Content-Length, when has_length is set
    boolean has_length;    // a Content-Length field was given
    boolean has_coding;    // a Transfer-Encoding field was given
    boolean chunked;       // the last transfer coding given is chunked
    boolean event_stream;  // the media type is text/event-stream
    boolean json_media;    // the media type is JSON: application/json or a "+json" one
};

// Where the body of a response ends.
enum http_body_t : uint32_t {
    HTTP_BODY_NONE = 0,     // with its head: 1xx, 204, 304, or Content-Length 0
    HTTP_BODY_LENGTH = 1,   // after Content-Length bytes
    HTTP_BODY_CHUNKED = 2,  // at the last chunk of chunked transfer coding
    HTTP_BODY_CLOSE = 3,    // at the peer's close: neither length nor chunking was given
};

void http_head_init(http_head_t *head);

// One line of a head, without its line end. The first line must be a status line
// ("HTTP/1.1 200 OK", the reason optional); the others are fields "name: value", the name
// being all that precedes the colon, matched in any case, and the value trimmed of blanks.
// ERR_INVALID_VALUE (258) for a bad status line, a field line without a colon, with an
// empty or blank-containing name or starting with a blank (obsolete folding), a
// Content-Length that is not all digits, above HTTP_SIZE_MAX or unlike an earlier one,
// and a line longer than HTTP_LINE_MAX; 233 for a missing argument.
status_t http_head_line(http_head_t *head, const char *line, size_t len);

// Where the body ends, from a complete head: the status code first (1xx, 204 and 304 have
// no body), then chunked only when it is the last transfer coding (another last coding
// runs to the close), then Content-Length, else the close.
http_body_t http_head_body(const http_head_t *head);

// A chunk-size line, one byte at a time: hexadecimal digits (at least one), then blanks or
// an extension after ";" (skipped), then LF with an optional CR before it.
enum http_chunk_step_t : uint32_t {
    HTTP_CHUNK_MORE = 0,  // the line goes on
    HTTP_CHUNK_DONE = 1,  // the LF ended it; *size is the chunk size
    HTTP_CHUNK_BAD = 2,   // not a chunk-size line, a size above HTTP_SIZE_MAX, or too long
};
// state is 0 at the start of each line and is only passed back; *size starts at 0 too.
http_chunk_step_t http_chunk_size_byte(uint32_t *state, uint32_t *size, uint8_t ch);
