/*
 * Implements typed lists: a queue of members whose base type, kept in the list, decides how each
 * member is compared, printed, copied and freed. Text is split into words that are stored as
 * strings; for types that are not string-like these members carry a raw flag until converted, so
 * one list can hold both words and typed values. Nearly every operation therefore asks
 * holds_string before it touches the value union. Searching, sorting, merging and list comparison
 * share compare_members, while parsing uses a hash index of the member texts to drop duplicates.
 */
#include "qmx_list.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

bool is_string_like(qmx_btype_t b) {
    return b == QMX_BT_STRING || b == QMX_BT_INSTANCE_ID || b == QMX_BT_LEAFREF || b == QMX_BT_SLIST;
}

// A raw member holds a word in val.str even though the list's type says number, enum, bit or
// boolean. Reading it through the typed part of the union would misinterpret the pointer.
bool is_raw(const qmx_lmem_t *m) {
    return (m->flags & QMX_FL_LMEM_RAW) != 0;
}

// A member's text when it is held as a string (string-like lists and unconverted words).
bool holds_string(const qmx_lmem_t *m, qmx_btype_t btyp) {
    return is_string_like(btyp) || is_raw(m);
}

// White space or a line break means the text must be quoted to print as one member.
bool need_quotes(const xmlChar *str) {
    if (!*str) {
        return true;  // an empty member prints as "" so that it reads back
    }
    for (const xmlChar *p = str; *p; ++p) {
        // The line break is tested on its own, so quoting does not depend on what xml_isspace
        // covers.
        if (xml_isspace(*p) || *p == '\n') {
            return true;
        }
    }
    return false;
}

int32_t sign_of(int v) {
    return (v < 0) ? -1 : ((v > 0) ? 1 : 0);
}

int32_t compare_bytes(const xmlChar *a, const xmlChar *b) {
    // Two null texts are equal, and a null text sorts before any real one.
    if (a == nullptr || b == nullptr) {
        return (a == b) ? 0 : (a ? 1 : -1);
    }
    return sign_of(xml_strcmp(a, b));
}

// Compares two members of one list; ok is cleared for a base type lists cannot hold.
int32_t compare_members(const qmx_lmem_t *a, const qmx_lmem_t *b, qmx_btype_t btyp, bool *ok) {
    *ok = true;
    // Decided per member, not per list, because raw and converted members can stand side by side.
    // In a number list holding the word 5 and the value 5, the two count as different and the word
    // comes first.
    if (holds_string(a, btyp) || holds_string(b, btyp)) {
        if (holds_string(a, btyp) && holds_string(b, btyp)) {
            return compare_bytes(a->val.str, b->val.str);
        }
        // a word not yet converted never equals a converted value; words sort first
        return holds_string(a, btyp) ? -1 : 1;
    }
    if (qmx_btype_is_numeric(btyp)) {
        return qmx_compare_nums(&a->val.num, &b->val.num, btyp);
    }
    switch (btyp) {
        // Enums are ordered by name and bits by position, so the numeric value of an enum plays no
        // part in sorting or in finding duplicates.
        case QMX_BT_ENUM:
            return compare_bytes(a->val.enu.name, b->val.enu.name);
        case QMX_BT_BITS:
            return (a->val.bit.pos < b->val.bit.pos) ? -1 : ((a->val.bit.pos > b->val.bit.pos) ? 1 : 0);
        case QMX_BT_BOOLEAN:
            return (a->val.boo == b->val.boo) ? 0 : (a->val.boo ? 1 : -1);
        default:
            *ok = false;
            return 0;
    }
}

// Text of a member as printed on one line; false for a base type that cannot be printed.
bool member_text(const qmx_lmem_t *m, qmx_btype_t btyp, std::string &out) {
    out.clear();
    if (holds_string(m, btyp)) {
        const xmlChar *s = m->val.str;
        // A missing string prints as two quotes, the same as an empty one, so the two cannot be
        // told apart in the output.
        if (s == nullptr) {
            out = "\"\"";
        } else if (need_quotes(s)) {
            out.push_back('"');
            out += to_char(s);
            out.push_back('"');
        } else {
            out = to_char(s);
        }
        return true;
    }
    if (qmx_btype_is_numeric(btyp)) {
        xmlChar buf[QMX_NUM_MAX_STRLEN];
        uint32_t len = 0;
        if (qmx_sprintf_num(buf, &m->val.num, btyp, &len) == NO_ERR) {
            out.assign(to_char(buf), len);
        }
        return true;
    }
    switch (btyp) {
        case QMX_BT_ENUM:
            out = m->val.enu.name ? to_char(m->val.enu.name) : "\"\"";
            return true;
        case QMX_BT_BITS:
            if (m->val.bit.name) {
                out = to_char(m->val.bit.name);
            }
            return true;
        case QMX_BT_BOOLEAN:
            out = m->val.boo ? "true" : "false";
            return true;
        default:
            return false;
    }
}

std::string list_text(const qmx_list_t *list) {
    std::string out;
    std::string one;
    bool first = true;
    for (const qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&list->memQ); m != nullptr; m = dlq_nextRec(m)) {
        // A type that cannot be printed ends the walk, and the text gathered so far is returned.
        if (!member_text(m, list->btyp, one)) {
            QMX_INTERNAL_ERROR();
            return out;
        }
        if (!first) {
            out.push_back(' ');
        }
        out += one;
        first = false;
    }
    return out;
}

// Appends a new string member holding a copy of the word.
status_t append_word(qmx_list_t *list, std::string_view word, bool raw, qmx_lmem_t **added) {
    qmx_lmem_t *m = qmx_new_lmem();
    if (m == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The word is a view into a longer text without a NUL of its own, so it is copied by length.
    // The member owns the copy.
    m->val.str = to_xml(xml_ch_strndup(word.data(), static_cast<uint32_t>(word.size())));
    if (m->val.str == nullptr) {
        qmx_mem_free(m);
        return ERR_INT_MALLOC_FAILED;
    }
    // Flagged before the member is queued, so no reader of the list sees a word that looks like a
    // typed value.
    if (raw) {
        m->flags |= QMX_FL_LMEM_RAW;
    }
    dlq_enque(&m->qhdr, &list->memQ);
    if (added != nullptr) {
        *added = m;
    }
    return NO_ERR;
}

// The texts of a list's string members, so that reading a long text checks each word for
// a duplicate in constant time. Open addressing over the members' own strings: a word
// costs no allocation beyond its member, and the table doubles as it fills.
class word_index {
public:
    explicit word_index(const qmx_list_t *list) {
        // Has to come first: find masks with the table size and needs an existing table. The size
        // starts at 16 and only doubles, so it remains a power of two.
        resize(16);
        for (const qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&list->memQ); m != nullptr; m = dlq_nextRec(m)) {
            // Converted values are left out, in line with compare_members, where a word never
            // equals a converted value.
            if (holds_string(m, list->btyp) && m->val.str != nullptr) {
                add(m->val.str);
            }
        }
    }

    bool contains(std::string_view word) const { return slots_[find(word)] != nullptr; }

    // text is a member's string and stays where it is while the index lives
    void add(const xmlChar *text) {
        const size_t slot = find(to_char(text));
        if (slots_[slot] != nullptr) {
            return;
        }
        slots_[slot] = text;
        // Keeps the table at most half full, which guarantees the empty slot that ends the search
        // in find. With 16 slots the ninth word makes 18 > 16, and the table grows to 32.
        if (++used_ * 2 > slots_.size()) {
            resize(slots_.size() * 2);
        }
    }

private:
    // The slot holding the word, or the empty slot where it would go.
    size_t find(std::string_view word) const {
        const size_t mask = slots_.size() - 1;
        // Masking with size - 1 picks the start slot and also wraps the probe: with 16 slots, slot
        // 15 is followed by slot 0. An occupied slot is passed over only if its text differs, so
        // colliding words sit one after another.
        for (size_t i = std::hash<std::string_view>{}(word)&mask;; i = (i + 1) & mask) {
            if (slots_[i] == nullptr || word == to_char(slots_[i])) {
                return i;
            }
        }
    }

    void resize(size_t count) {
        std::vector<const xmlChar *> old(count, nullptr);
        // After the swap, old holds the previous entries and slots_ is the empty new table. Each
        // text has to be placed again, because its slot depends on the new mask. Only pointers
        // move; the strings stay with their members.
        old.swap(slots_);
        used_ = 0;
        for (const xmlChar *text : old) {
            if (text != nullptr) {
                slots_[find(to_char(text))] = text;
                ++used_;
            }
        }
    }

    std::vector<const xmlChar *> slots_;
    size_t used_ = 0;
};

// The next word of a list text: a run up to white space or a double quote, or the text
// between two double quotes. False at the end of the text.
bool next_word(const char **pos, std::string_view *word) {
    const char *p = *pos;
    while (*p != '\0' && xml_isspace(static_cast<xmlChar>(*p))) {
        ++p;
    }
    if (*p == '\0') {
        *pos = p;
        return false;
    }
    const char *start = p;
    // White space inside quotes belongs to the word, and two adjacent quotes give an empty word.
    // Without a closing quote the rest of the text becomes the word; this is logged but not
    // treated as an error.
    if (*p == '"') {
        start = ++p;
        p = strchrnul(p, '"');
        if (*p == '\0') {
            log_info("\nqmx_set_list: missing EOS marker\n  (%s)", start);
        }
        *word = std::string_view(start, static_cast<size_t>(p - start));
        *pos = (*p == '"') ? p + 1 : p;
        return true;
    }
    // A quote also ends a plain word and is left for the next call, so ab"cd ef" yields ab and
    // then cd ef.
    while (*p != '\0' && !xml_isspace(static_cast<xmlChar>(*p)) && *p != '"') {
        ++p;
    }
    *word = std::string_view(start, static_cast<size_t>(p - start));
    *pos = p;
    return true;
}

status_t copy_member(const qmx_lmem_t *src, qmx_btype_t btyp, qmx_lmem_t *dst) {
    // The raw flag must travel with the value, since it tells later calls that the copy holds a
    // string.
    dst->flags = src->flags;
    if (holds_string(src, btyp)) {
        return qmx_copy_str(&src->val.str, &dst->val.str, QMX_BT_STRING);
    }
    if (qmx_btype_is_numeric(btyp)) {
        return qmx_copy_num(&src->val.num, &dst->val.num, btyp);
    }
    switch (btyp) {
        case QMX_BT_ENUM:
        case QMX_BT_BITS: {
            // same layout for both: name, owned copy, value or position
            const xmlChar *name = (btyp == QMX_BT_ENUM) ? src->val.enu.name : src->val.bit.name;
            xmlChar *copy = nullptr;
            if (name != nullptr) {
                copy = xml_strdup(name);
                if (copy == nullptr) {
                    return ERR_INT_MALLOC_FAILED;
                }
            }
            // name and dname point to the same copy. qmx_clean_lmem frees dname only, so the new
            // member owns its text even if the source merely borrowed its name.
            if (btyp == QMX_BT_ENUM) {
                dst->val.enu.name = copy;
                dst->val.enu.dname = copy;
                dst->val.enu.val = src->val.enu.val;
            } else {
                dst->val.bit.name = copy;
                dst->val.bit.dname = copy;
                dst->val.bit.pos = src->val.bit.pos;
            }
            return NO_ERR;
        }
        case QMX_BT_BOOLEAN:
            dst->val.boo = src->val.boo;
            return NO_ERR;
        default:
            QMX_INTERNAL_ERROR();
            return ERR_INT_INVALID_VALUE;
    }
}

// Inserts ahead of the first member that is not smaller; at the end when there is none.
void insert_sorted(qmx_list_t *list, qmx_lmem_t *lmem) {
    for (qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&list->memQ); m != nullptr; m = dlq_nextRec(m)) {
        bool ok = true;
        const int32_t c = compare_members(m, lmem, list->btyp, &ok);
        if (!ok) {
            QMX_INTERNAL_ERROR();
            return;
        }
        // Stopping at an equal member places the new one ahead of it. Inserting 20 into 10, 20, 30
        // puts it directly before the existing 20. The list must already be in order for the
        // result to be sorted.
        if (c >= 0) {
            dlq_insertAhead(&lmem->qhdr, &m->qhdr);
            return;
        }
    }
    dlq_enque(&lmem->qhdr, &list->memQ);
}

bool valid_merge(qmx_merge_t mergetyp) {
    return mergetyp == QMX_MERGE_FIRST || mergetyp == QMX_MERGE_LAST || mergetyp == QMX_MERGE_SORT;
}

// Frees every source member that has an equal member in the destination.
void drop_duplicates(qmx_list_t *src, qmx_list_t *dest) {
    qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&src->memQ);
    while (m != nullptr) {
        // Fetched before the test, because the current member may be freed and its link lost.
        qmx_lmem_t *next = dlq_nextRec(m);
        // Only the destination is searched, so equal members within the source survive: merging a,
        // a into b keeps both.
        if (qmx_find_lmem(dest, m) != nullptr) {
            dlq_remove(&m->qhdr);
            qmx_free_lmem(m, src->btyp);
        }
        m = next;
    }
}

}  // namespace

qmx_list_t *qmx_new_list(qmx_btype_t btyp) {
    auto *list = static_cast<qmx_list_t *>(qmx_mem_zalloc(sizeof(qmx_list_t)));
    if (list == nullptr) {
        return nullptr;
    }
    qmx_init_list(list, btyp);
    return list;
}

// Resets the queue header without freeing anything. Members still in the list would be lost, so an
// in-use list needs qmx_clean_list first.
void qmx_init_list(qmx_list_t *list, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(list == nullptr);
    list->btyp = btyp;
    dlq_createSQue(&list->memQ);
}

void qmx_clean_list(qmx_list_t *list) {
    // QMX_BT_NONE marks a list that was not set up or is already cleaned. Its queue is left alone,
    // which makes a second clean harmless.
    if (list == nullptr || list->btyp == QMX_BT_NONE) {
        return;
    }
    while (qmx_lmem_t *m = dlq_dequeRec<qmx_lmem_t>(&list->memQ)) {
        qmx_free_lmem(m, list->btyp);
    }
    // Changed only after the loop, because freeing each member depends on the type. The list needs
    // a type again before further use.
    list->btyp = QMX_BT_NONE;
}

void qmx_free_list(qmx_list_t *list) {
    QMX_VOID_QUIET_IF_MISSING(!list);
    qmx_clean_list(list);
    qmx_mem_free(list);
}

qmx_lmem_t *qmx_new_lmem(void) {
    return static_cast<qmx_lmem_t *>(qmx_mem_zalloc(sizeof(qmx_lmem_t)));
}

void qmx_clean_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp) {
    QMX_VOID_IF_MISSING(lmem == nullptr);
    // btyp must be the type of the list the member came from, as the member itself records only
    // whether it is raw. The flag is dropped after the string is released, so the emptied member
    // no longer claims to hold one.
    if (holds_string(lmem, btyp)) {
        qmx_clean_str(&lmem->val.str);
        lmem->flags &= ~QMX_FL_LMEM_RAW;
        return;
    }
    if (qmx_btype_is_numeric(btyp)) {
        qmx_clean_num(btyp, &lmem->val.num);
        return;
    }
    switch (btyp) {
        case QMX_BT_ENUM:
            // Only dname is owned. A name set without dname, as qmx_add_bit_lmem does, stays with
            // whoever supplied it.
            qmx_mem_free(lmem->val.enu.dname);
            lmem->val.enu = {};
            break;
        case QMX_BT_BITS:
            qmx_mem_free(lmem->val.bit.dname);
            lmem->val.bit = {};
            break;
        case QMX_BT_BOOLEAN:
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

void qmx_free_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp) {
    QMX_VOID_QUIET_IF_MISSING(!lmem);
    qmx_clean_lmem(lmem, btyp);
    qmx_mem_free(lmem);
}

uint32_t qmx_list_cnt(const qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, 0);
    return dlq_count(&list->memQ);
}

uint32_t qmx_lmem_count(const qmx_list_t *list) {
    return qmx_list_cnt(list);
}

boolean qmx_list_empty(const qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, TRUE);
    return dlq_isEmpty(&list->memQ);
}

qmx_lmem_t *qmx_first_lmem(const qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, nullptr);
    return dlq_firstRec<qmx_lmem_t>(&list->memQ);
}

qmx_lmem_t *qmx_next_lmem(const qmx_lmem_t *cur) {
    QMX_RET_IF_MISSING(cur == nullptr, nullptr);
    return dlq_nextRec(cur);
}

const xmlChar *qmx_lmem_get_string(const qmx_lmem_t *lmem) {
    QMX_RET_IF_MISSING(lmem == nullptr, nullptr);
    return lmem->val.str;
}

boolean qmx_string_in_list(const xmlChar *str, const qmx_list_t *list) {
    QMX_RET_IF_MISSING(str == nullptr || list == nullptr, FALSE);
    const qmx_btype_t btyp = list->btyp;
    // Only types whose members have a text or a name can be searched this way; any other list type
    // gives FALSE.
    QMX_RET_IF_MISSING(
        btyp != QMX_BT_STRING && btyp != QMX_BT_SLIST && btyp != QMX_BT_BITS && btyp != QMX_BT_ENUM, FALSE);
    for (const qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&list->memQ); m != nullptr; m = dlq_nextRec(m)) {
        const xmlChar *text = m->val.enu.name;
        // Tested first so that unconverted words in a bits or enum list are found by their text as
        // well.
        if (holds_string(m, btyp)) {
            text = m->val.str;
        } else if (btyp == QMX_BT_BITS) {
            text = m->val.bit.name;
        }
        if (text != nullptr && xml_strcmp(text, str) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

status_t qmx_set_list(qmx_btype_t btyp, const xmlChar *strval, qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, ERR_MISSING_PARAMETER);
    QMX_RET_IF_MISSING(strval == nullptr, ERR_WRONG_VALUE);
    // Members already present are kept, and a word equal to one of them is skipped. The type is
    // set first because the index reads it, so existing members must already suit the new type.
    list->btyp = btyp;
    // Words for other types are stored as text and compared as text: for a number type "1 2 1"
    // gives two members, but "1 01" also gives two.
    const bool raw = !is_string_like(btyp);
    word_index seen(list);
    const char *pos = to_char(strval);
    std::string_view word;
    while (next_word(&pos, &word)) {
        if (seen.contains(word)) {
            continue;
        }
        qmx_lmem_t *added = nullptr;
        const status_t res = append_word(list, word, raw, &added);
        if (res != NO_ERR) {
            // Words added before the failure stay in the list, still owned by it.
            return res;
        }
        seen.add(added->val.str);
    }
    return NO_ERR;
}

status_t qmx_set_strlist(const xmlChar *strval, qmx_list_t *list) {
    QMX_RET_IF_MISSING(strval == nullptr || list == nullptr, ERR_MISSING_PARAMETER);
    // Starts from an empty queue without freeing, so the list passed in must not hold members.
    qmx_init_list(list, QMX_BT_STRING);
    return qmx_set_list(QMX_BT_STRING, strval, list);
}

status_t qmx_add_strlist_member(const xmlChar *str, uint32_t len, qmx_list_t *list) {
    QMX_RET_IF_MISSING(str == nullptr || list == nullptr, ERR_MISSING_PARAMETER);
    if (list->btyp != QMX_BT_STRING) {
        return ERR_WRONG_DATA_TYPE;
    }
    // The length includes both quotes: "ab" comes in with len 4, and after the step past the first
    // quote, len 2 covers just ab. Unlike qmx_set_list, this neither splits at white space nor
    // looks for duplicates.
    if (len > 1 && (str[0] == '"' || str[0] == '\'')) {
        ++str;
        len -= 2;
    }
    // the word ends at len bytes or at an earlier NUL
    const uint32_t used = static_cast<uint32_t>(strnlen(to_char(str), len));
    return append_word(list, std::string_view(to_char(str), used), false, nullptr);
}

status_t qmx_add_bit_lmem(qmx_list_t *list, uint32_t bitpos, const xmlChar *name) {
    QMX_RET_IF_MISSING(list == nullptr || name == nullptr, ERR_INVALID_VALUE);
    qmx_lmem_t *m = qmx_new_lmem();
    if (m == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    // The name is borrowed, not copied, and dname remains null. The caller has to keep the string
    // alive for as long as the list uses it.
    m->val.bit.name = name;
    m->val.bit.pos = bitpos;
    dlq_enque(&m->qhdr, &list->memQ);
    return NO_ERR;
}

qmx_lmem_t *qmx_find_lmem(const qmx_list_t *list, const qmx_lmem_t *lmem) {
    QMX_RET_IF_MISSING(list == nullptr || lmem == nullptr, nullptr);
    // A linear search that returns the first equal member, which still belongs to the list.
    for (qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&list->memQ); m != nullptr; m = dlq_nextRec(m)) {
        bool ok = true;
        const int32_t c = compare_members(m, lmem, list->btyp, &ok);
        if (!ok) {
            QMX_INTERNAL_ERROR();
            return nullptr;
        }
        if (c == 0) {
            return m;
        }
    }
    return nullptr;
}

void qmx_insert_lmem(qmx_list_t *list, qmx_lmem_t *lmem, qmx_merge_t mergetyp) {
    QMX_VOID_IF_MISSING(list == nullptr || lmem == nullptr || !valid_merge(mergetyp));
    if (mergetyp == QMX_MERGE_SORT) {
        insert_sorted(list, lmem);
    } else if (dlq_hdr_t *head = dlq_headNode(&list->memQ); mergetyp == QMX_MERGE_FIRST && head != nullptr) {
        dlq_insertAhead(&lmem->qhdr, head);
    } else {
        dlq_enque(&lmem->qhdr, &list->memQ);
    }
}

void qmx_merge_list(qmx_list_t *src, qmx_list_t *dest, qmx_merge_t mergetyp, boolean allow_dups) {
    QMX_VOID_IF_MISSING(src == nullptr || dest == nullptr || src->btyp != dest->btyp ||
                        !valid_merge(mergetyp));
    // Done before any member moves; afterwards source members could no longer be told from the
    // destination's own.
    if (!allow_dups) {
        drop_duplicates(src, dest);
    }
    if (mergetyp == QMX_MERGE_FIRST) {
        // from the back, each to the front: the source keeps its order ahead of the rest
        while (qmx_lmem_t *m = dlq_lastRec<qmx_lmem_t>(&src->memQ)) {
            // Taken off the source first, since a member has a single queue header and cannot be
            // in two lists. For a source a, b and a destination c, b goes in front of c and then a
            // in front of b, giving a, b, c.
            dlq_remove(&m->qhdr);
            qmx_insert_lmem(dest, m, QMX_MERGE_FIRST);
        }
        return;
    }
    while (qmx_lmem_t *m = dlq_dequeRec<qmx_lmem_t>(&src->memQ)) {
        qmx_insert_lmem(dest, m, mergetyp);
    }
}

status_t qmx_copy_list(const qmx_list_t *src, qmx_list_t *dest) {
    QMX_RET_IF_MISSING(src == nullptr || dest == nullptr, ERR_MISSING_PARAMETER);
    // The destination's previous members are not freed here; qmx_replace_list is the variant that
    // cleans them first.
    qmx_init_list(dest, src->btyp);
    for (const qmx_lmem_t *m = dlq_firstRec<qmx_lmem_t>(&src->memQ); m != nullptr; m = dlq_nextRec(m)) {
        qmx_lmem_t *copy = qmx_new_lmem();
        if (copy == nullptr) {
            // On failure the destination keeps the members copied so far, with its type set, so
            // the caller can release them with qmx_clean_list.
            return ERR_INT_MALLOC_FAILED;
        }
        const status_t res = copy_member(m, src->btyp, copy);
        if (res != NO_ERR) {
            qmx_mem_free(copy);  // nothing was stored in it
            return res;
        }
        dlq_enque(&copy->qhdr, &dest->memQ);
    }
    return NO_ERR;
}

status_t qmx_replace_list(const qmx_list_t *src, qmx_list_t *dest) {
    QMX_RET_IF_MISSING(src == nullptr || dest == nullptr, ERR_MISSING_PARAMETER);
    if (src == dest) {
        return NO_ERR;  // cleaning first would lose the source
    }
    // The old content is gone before the copy starts, so a failed copy does not bring it back.
    qmx_clean_list(dest);
    return qmx_copy_list(src, dest);
}

int32_t qmx_compare_lists(const qmx_list_t *list1, const qmx_list_t *list2) {
    // Lists of different base types give -1 in either argument order, so that result means unequal
    // rather than smaller.
    QMX_RET_IF_MISSING(list1 == nullptr || list2 == nullptr || list1->btyp != list2->btyp, -1);
    const qmx_lmem_t *m1 = dlq_firstRec<qmx_lmem_t>(&list1->memQ);
    const qmx_lmem_t *m2 = dlq_firstRec<qmx_lmem_t>(&list2->memQ);
    // Members are compared by position, so the same members in another order are unequal. The
    // first difference decides.
    for (; m1 != nullptr && m2 != nullptr; m1 = dlq_nextRec(m1), m2 = dlq_nextRec(m2)) {
        bool ok = true;
        const int32_t c = compare_members(m1, m2, list1->btyp, &ok);
        if (!ok) {
            QMX_INTERNAL_ERROR();
            return 0;
        }
        if (c != 0) {
            return c;
        }
    }
    if (m1 == nullptr && m2 == nullptr) {
        return 0;
    }
    // When one list is the beginning of the other, the shorter sorts first: a, b comes before a,
    // b, c.
    return (m1 == nullptr) ? -1 : 1;
}

uint32_t qmx_list_linelen(const qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, 0);
    // Builds the complete text just to measure it, so the length matches qmx_list_to_string,
    // quotes and separating blanks included.
    return static_cast<uint32_t>(list_text(list).size());
}

xmlChar *qmx_list_to_string(const qmx_list_t *list) {
    QMX_RET_IF_MISSING(list == nullptr, nullptr);
    const std::string text = list_text(list);
    // The caller owns the returned copy; an empty list gives an empty text.
    return to_xml(xml_ch_strndup(text.c_str(), static_cast<uint32_t>(text.size())));
}
