/*
 * Creates and frees the text records that queues hold: the text is trimmed and copied on creation,
 * and a record and its copy are released together.
 */
#include "quarn_rawline.h"

#include <cstring>

#include "qmx_mem.h"
#include "status.h"
#include "xml_util.h"

rawline_t *new_rawline(const xmlChar *line) {
    QMX_RET_IF_MISSING(!line, nullptr);
    const xmlChar *start = line;
    while (*start && xml_isspace(*start)) {
        ++start;
    }
    // For a line of blanks start is at the terminator and len is 0, so the guard below keeps
    // start[-1] from being read.
    size_t len = std::strlen(to_char(start));
    while (len > 0 && xml_isspace(start[len - 1])) {
        --len;
    }
    auto *rawline = static_cast<rawline_t *>(qmx_mem_zalloc(sizeof(rawline_t)));
    if (!rawline) {
        return nullptr;
    }
    rawline->line = xml_strndup(start, static_cast<uint32_t>(len));
    if (!rawline->line) {
        qmx_mem_free(rawline);
        return nullptr;
    }
    return rawline;
}

void free_rawline(rawline_t *rawline) {
    if (!rawline) {
        return;
    }
    qmx_mem_free(rawline->line);
    qmx_mem_free(rawline);
}

void free_rawlineQ(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *rawline = dlq_dequeRec<rawline_t>(que)) {
        free_rawline(rawline);
    }
}
