/*
 * Builds, extends and frees the growing array of completion candidates. An addition copies the
 * suffix, makes room and only then stores the entry, so a failure at either step leaves the stored
 * candidates as they were. Suffix copies and the error text go with the list; the other strings
 * are kept as bare pointers.
 */
#include "quarn_tab_list.h"

#include <cstring>

#include "qmx_mem.h"

namespace {

char *copy_text(const char *text) {
    const size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(qmx_mem_alloc(size));
    if (copy) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

bool grow(completion_list_t *list) {
    const uint32_t capacity = list->capacity ? list->capacity * 2 : 8;
    auto *entries = static_cast<completion_t *>(qmx_mem_alloc(capacity * sizeof(completion_t)));
    if (!entries) {
        return false;
    }
    // Copies the entries as they are, so the suffix pointers move to the new array and the old
    // block can go without freeing them.
    if (list->count) {
        std::memcpy(entries, list->entries, list->count * sizeof(completion_t));
    }
    qmx_mem_free(list->entries);
    list->entries = entries;
    list->capacity = capacity;
    return true;
}

}  // namespace

completion_list_t *completion_list_new(void) {
    return static_cast<completion_list_t *>(qmx_mem_zalloc(sizeof(completion_list_t)));
}

int completion_list_add(completion_list_t *list, const char *line, int32_t word_start, int32_t word_end,
                        const char *suffix, const char *type_suffix, const char *cont_suffix) {
    if (!list) {
        return 1;
    }
    char *copy = nullptr;
    if (suffix && !(copy = copy_text(suffix))) {
        return 1;
    }
    if (list->count == list->capacity && !grow(list)) {
        // The entry was not stored, so nothing else holds this copy.
        qmx_mem_free(copy);
        return 1;
    }
    list->entries[list->count++] = completion_t{line, word_start, word_end, copy, type_suffix, cont_suffix};
    return 0;
}

void completion_list_set_error(completion_list_t *list, const char *message) {
    if (!list) {
        return;
    }
    qmx_mem_free(list->error_text);
    list->error_text = message ? copy_text(message) : nullptr;
}

void completion_list_free(completion_list_t *list) {
    if (!list) {
        return;
    }
    // Suffixes go first: they can be reached only through the array freed next.
    for (uint32_t i = 0; i < list->count; ++i) {
        qmx_mem_free(list->entries[i].suffix);
    }
    qmx_mem_free(list->entries);
    qmx_mem_free(list->error_text);
    qmx_mem_free(list);
}
