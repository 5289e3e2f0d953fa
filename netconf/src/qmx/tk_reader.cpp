// Line reading for the tokenizer.
//
// Input is read in chunks into one buffer; the whole lines it holds are handed out at once,
// ended in place by a NUL over the byte after the last of them, which the next call puts
// back. The buffer starts at the size of a small input (or one chunk of a large one) and
// doubles only for a line, or a quoted string being collected, longer than what it holds.

#include "tk_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "qmx_mem.h"

namespace {

constexpr size_t CHUNK = 16 * 1024;
constexpr size_t MIN_CAP = 256;
constexpr size_t MAX_CAP = static_cast<size_t>(INT32_MAX);

// Bytes from the read position to the end of a seekable stream; 0 when it cannot be told.
size_t bytes_left(FILE *fp) {
    const long pos = ftell(fp);
    if (pos < 0 || fseek(fp, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = ftell(fp);
    if (fseek(fp, pos, SEEK_SET) != 0 || end <= pos) {
        return 0;
    }
    return static_cast<size_t>(end - pos);
}

// The first size: a small input known in advance fits exactly, an unknown one gets a chunk.
size_t first_cap(const tk_reader_t *rd) {
    return rd->size_hint ? std::clamp(rd->size_hint + 1, MIN_CAP, CHUNK) : CHUNK;
}

status_t grow(tk_reader_t *rd) {
    size_t cap = rd->cap ? rd->cap * 2 : first_cap(rd);
    if (rd->cap >= MAX_CAP) {
        return ERR_MAX_LENGTH_EXCEEDED;
    }
    cap = std::min(cap, MAX_CAP);
    auto *nb = static_cast<xmlChar *>(qmx_mem_alloc(cap));
    if (!nb) {
        return ERR_INT_MALLOC_FAILED;
    }
    if (rd->fill) {
        memcpy(nb, rd->buf, rd->fill);
    }
    qmx_mem_free(rd->buf);
    rd->buf = nb;
    rd->cap = cap;
    return NO_ERR;
}

status_t read_file(tk_reader_t *rd) {
    const size_t n = fread(rd->buf + rd->fill, 1, rd->cap - 1 - rd->fill, rd->fp);
    if (n == 0) {
        if (ferror(rd->fp)) {
            return ERR_SYS_CANNOT_READ_FILE;
        }
        rd->eof = true;
    }
    rd->fill += n;
    return NO_ERR;
}

status_t read_callback(tk_reader_t *rd) {
    xmlChar *chunk = rd->buf + rd->fill;
    const size_t room = rd->cap - rd->fill;
    chunk[0] = 0;
    const status_t res = rd->getcb(chunk, static_cast<uint32_t>(room), rd->cookie);
    if (res == ERR_EOF_REACHED) {
        rd->eof = true;
        return NO_ERR;
    }
    if (res != NO_ERR) {
        return res;
    }
    chunk[room - 1] = 0;  // a callback that overfills cannot push the scan past the buffer
    rd->fill += strlen(to_char(chunk));
    return NO_ERR;
}

// Reads more input behind what is there; the caller has moved what it keeps to the front.
status_t read_more(tk_reader_t *rd) {
    if (rd->cap - rd->fill < std::max<size_t>(rd->cap / 4, 2)) {
        status_t res = grow(rd);
        if (res != NO_ERR) {
            return res;
        }
    }
    return rd->fp ? read_file(rd) : read_callback(rd);
}

}  // namespace

void tk_reader_init(tk_reader_t *rd, FILE *fp, tk_getbuff_fn_t getcb, void *cookie) {
    *rd = tk_reader_t{};
    rd->fp = fp;
    rd->getcb = getcb;
    rd->cookie = cookie;
    rd->size_hint = fp ? bytes_left(fp) : 0;
}

namespace {

// Finds the end of the whole lines from start on, reading more input as needed; the bytes
// from keep_off on (keep_off <= start) stay in front of them when the buffer is refilled.
// Sets rd->line_end; the offsets follow the text when it moves.
status_t find_lines_end(tk_reader_t *rd, size_t *start, size_t *keep_off) {
    size_t searched = *start;
    for (;;) {
        if (searched < rd->fill) {
            const void *nl = memrchr(rd->buf + searched, '\n', rd->fill - searched);
            if (nl) {
                rd->line_end = static_cast<size_t>(static_cast<const xmlChar *>(nl) - rd->buf) + 1;
                return NO_ERR;
            }
            searched = rd->fill;
        }
        if (rd->eof) {
            rd->line_end = rd->fill;
            return *start == rd->fill ? ERR_EOF_REACHED : NO_ERR;
        }
        if (const size_t shift = *keep_off) {
            memmove(rd->buf, rd->buf + shift, rd->fill - shift);
            rd->fill -= shift;
            *start -= shift;
            *keep_off = 0;
            searched -= shift;
        }
        status_t res = read_more(rd);
        if (res != NO_ERR) {
            return res;
        }
    }
}

}  // namespace

status_t tk_reader_next(tk_reader_t *rd, xmlChar **line, size_t *len, xmlChar **keep) {
    if (rd->buf && rd->line_end < rd->fill) {
        rd->buf[rd->line_end] = rd->saved;
    }
    size_t start = rd->line_end;
    size_t keep_off = (keep && *keep) ? static_cast<size_t>(*keep - rd->buf) : start;
    status_t res = find_lines_end(rd, &start, &keep_off);
    if (res != NO_ERR) {
        return res;
    }
    rd->saved = rd->buf[rd->line_end];
    rd->buf[rd->line_end] = 0;
    *line = rd->buf + start;
    *len = rd->line_end - start;
    if (keep && *keep) {
        *keep = rd->buf + keep_off;
    }
    return NO_ERR;
}

void tk_reader_free(tk_reader_t *rd) {
    qmx_mem_free(rd->buf);
    rd->buf = nullptr;
    rd->cap = rd->fill = rd->line_end = 0;
}
