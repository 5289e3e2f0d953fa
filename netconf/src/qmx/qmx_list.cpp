#include "qmx_list.h"

#include <cstring>
#include <string>

#include "log.h"
#include "qmx_mem.h"
#include "xml_util.h"

namespace {

bool is_string_like(qmx_btype_t b) {
    return b == QMX_BT_STRING || b == QMX_BT_INSTANCE_ID || b == QMX_BT_LEAFREF || b == QMX_BT_SLIST;
}

bool is_raw(const qmx_lmem_t *m) {
    return (m->flags & QMX_FL_LMEM_RAW) != 0;
}

// A member's text when it is held as a string (string-like lists and unconverted words).
bool holds_string(const qmx_lmem_t *m, qmx_btype_t btyp) {
    return is_string_like(btyp) || is_raw(m);
}

// White space or a line break means the text must be quoted to print as one member.
bool need_quotes(const xmlChar *str) {
    for (const xmlChar *p = str; *p; ++p) {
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
    if (a == nullptr || b == nullptr) {
        return (a == b) ? 0 : (a ? 1 : -1);
    }
    return sign_of(xml_strcmp(a, b));
}

// Compares two members of one list; ok is cleared for a base type lists cannot hold.
int32_t compare_members(const qmx_lmem_t *a, const qmx_lmem_t *b, qmx_btype_t btyp, bool *ok) {
    *ok = true;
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
        if (s == nullptr) {
            out = "\"\"";
        } else if (need_quotes(s)) {
            out.push_back('"');
            out += reinterpret_cast<const char *>(s);
            out.push_back('"');
        } else {
            out = reinterpret_cast<const char *>(s);
        }
        return true;
    }
    if (qmx_btype_is_numeric(btyp)) {
        xmlChar buf[QMX_NUM_MAX_STRLEN];
        uint32_t len = 0;
        if (qmx_sprintf_num(buf, &m->val.num, btyp, &len) == NO_ERR) {
            out.assign(reinterpret_cast<const char *>(buf), len);
        }
        return true;
    }
    switch (btyp) {
        case QMX_BT_ENUM:
            out = m->val.enu.name ? reinterpret_cast<const char *>(m->val.enu.name) : "\"\"";
            return true;
        case QMX_BT_BITS:
            if (m->val.bit.name) {
                out = reinterpret_cast<const char *>(m->val.bit.name);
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
    for (auto *m = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&list->memQ)); m != nullptr;
         m = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m->qhdr))) {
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

// Appends a new string member holding a copy of len bytes of str.
status_t append_word(qmx_list_t *list, const xmlChar *str, uint32_t len, bool raw) {
    qmx_lmem_t *m = qmx_new_lmem();
    if (m == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    m->val.str = xml_strndup(str, len);
    if (m->val.str == nullptr) {
        qmx_mem_free(m);
        return ERR_INT_MALLOC_FAILED;
    }
    if (raw) {
        m->flags |= QMX_FL_LMEM_RAW;
    }
    dlq_enque(&m->qhdr, &list->memQ);
    return NO_ERR;
}

bool has_word(const qmx_list_t *list, const xmlChar *str, uint32_t len) {
    for (auto *m = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&list->memQ)); m != nullptr;
         m = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m->qhdr))) {
        if (!holds_string(m, list->btyp)) {
            continue;
        }
        const xmlChar *s = m->val.str;
        if (s != nullptr && xml_strlen(s) == len && memcmp(s, str, len) == 0) {
            return true;
        }
    }
    return false;
}

status_t copy_member(const qmx_lmem_t *src, qmx_btype_t btyp, qmx_lmem_t *dst) {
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

}  // namespace

qmx_list_t *qmx_new_list(qmx_btype_t btyp) {
    auto *list = static_cast<qmx_list_t *>(qmx_mem_zalloc(sizeof(qmx_list_t)));
    if (list == nullptr) {
        return nullptr;
    }
    qmx_init_list(list, btyp);
    return list;
}

void qmx_init_list(qmx_list_t *list, qmx_btype_t btyp) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    list->btyp = btyp;
    dlq_createSQue(&list->memQ);
}

void qmx_clean_list(qmx_list_t *list) {
    if (list == nullptr || list->btyp == QMX_BT_NONE) {
        return;
    }
    while (dlq_hdr_t *node = dlq_deque(&list->memQ)) {
        qmx_free_lmem(reinterpret_cast<qmx_lmem_t *>(node), list->btyp);
    }
    list->btyp = QMX_BT_NONE;
}

void qmx_free_list(qmx_list_t *list) {
    if (list == nullptr) {
        return;
    }
    qmx_clean_list(list);
    qmx_mem_free(list);
}

qmx_lmem_t *qmx_new_lmem(void) {
    return static_cast<qmx_lmem_t *>(qmx_mem_zalloc(sizeof(qmx_lmem_t)));
}

void qmx_clean_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp) {
    if (lmem == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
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
            qmx_mem_free(lmem->val.enu.dname);
            lmem->val.enu.name = nullptr;
            lmem->val.enu.dname = nullptr;
            lmem->val.enu.val = 0;
            break;
        case QMX_BT_BITS:
            qmx_mem_free(lmem->val.bit.dname);
            lmem->val.bit.name = nullptr;
            lmem->val.bit.dname = nullptr;
            lmem->val.bit.pos = 0;
            break;
        case QMX_BT_BOOLEAN:
            break;
        default:
            QMX_INTERNAL_ERROR();
            break;
    }
}

void qmx_free_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp) {
    if (lmem == nullptr) {
        return;
    }
    qmx_clean_lmem(lmem, btyp);
    qmx_mem_free(lmem);
}

uint32_t qmx_list_cnt(const qmx_list_t *list) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    uint32_t cnt = 0;
    for (const dlq_hdr_t *n = dlq_headNode(&list->memQ); n != nullptr; n = dlq_nextNode(n)) {
        ++cnt;
    }
    return cnt;
}

uint32_t qmx_lmem_count(const qmx_list_t *list) {
    return qmx_list_cnt(list);
}

boolean qmx_list_empty(const qmx_list_t *list) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return TRUE;
    }
    return dlq_headNode(&list->memQ) == nullptr;
}

qmx_lmem_t *qmx_first_lmem(qmx_list_t *list) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return reinterpret_cast<qmx_lmem_t *>(dlq_headNode(&list->memQ));
}

qmx_lmem_t *qmx_next_lmem(qmx_lmem_t *cur) {
    if (cur == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return reinterpret_cast<qmx_lmem_t *>(dlq_nextNode(&cur->qhdr));
}

const xmlChar *qmx_lmem_get_string(const qmx_lmem_t *lmem) {
    if (lmem == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    return lmem->val.str;
}

boolean qmx_string_in_list(const xmlChar *str, const qmx_list_t *list) {
    if (str == nullptr || list == nullptr) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    qmx_btype_t btyp = list->btyp;
    if (btyp != QMX_BT_STRING && btyp != QMX_BT_SLIST && btyp != QMX_BT_BITS && btyp != QMX_BT_ENUM) {
        QMX_INTERNAL_ERROR();
        return FALSE;
    }
    for (auto *m = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&list->memQ)); m != nullptr;
         m = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m->qhdr))) {
        const xmlChar *text = nullptr;
        if (holds_string(m, btyp)) {
            text = m->val.str;
        } else if (btyp == QMX_BT_BITS) {
            text = m->val.bit.name;
        } else {
            text = m->val.enu.name;
        }
        if (text != nullptr && xml_strcmp(text, str) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

status_t qmx_set_list(qmx_btype_t btyp, const xmlChar *strval, qmx_list_t *list) {
    if (list == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (strval == nullptr) {
        return ERR_WRONG_VALUE;
    }
    list->btyp = btyp;
    bool raw = !is_string_like(btyp);
    const xmlChar *p = strval;
    while (true) {
        while (*p && xml_isspace(*p)) {
            ++p;
        }
        if (*p == '\0') {
            return NO_ERR;
        }
        const xmlChar *start = nullptr;
        const xmlChar *end = nullptr;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"') {
                ++p;
            }
            end = p;
            if (*p == '"') {
                ++p;
            } else {
                log_info("\nqmx_set_list: missing EOS marker\n  (%s)", reinterpret_cast<const char *>(start));
            }
        } else {
            start = p;
            while (*p && !xml_isspace(*p) && *p != '"') {
                ++p;
            }
            end = p;
        }
        uint32_t len = static_cast<uint32_t>(end - start);
        if (has_word(list, start, len)) {
            continue;
        }
        status_t res = append_word(list, start, len, raw);
        if (res != NO_ERR) {
            return res;
        }
    }
}

status_t qmx_set_strlist(const xmlChar *strval, qmx_list_t *list) {
    if (strval == nullptr || list == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_init_list(list, QMX_BT_STRING);
    return qmx_set_list(QMX_BT_STRING, strval, list);
}

status_t qmx_add_strlist_member(const xmlChar *str, uint32_t len, qmx_list_t *list) {
    if (str == nullptr || list == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (list->btyp != QMX_BT_STRING) {
        return ERR_WRONG_DATA_TYPE;
    }
    if (len > 1 && (str[0] == '"' || str[0] == '\'')) {
        ++str;
        len -= 2;
    }
    return append_word(list, str, len, false);
}

status_t qmx_add_bit_lmem(qmx_list_t *list, uint32_t bitpos, const xmlChar *name) {
    if (list == nullptr || name == nullptr) {
        return ERR_INVALID_VALUE;
    }
    qmx_lmem_t *m = qmx_new_lmem();
    if (m == nullptr) {
        return ERR_INT_MALLOC_FAILED;
    }
    m->val.bit.name = name;
    m->val.bit.pos = bitpos;
    dlq_enque(&m->qhdr, &list->memQ);
    return NO_ERR;
}

qmx_lmem_t *qmx_find_lmem(qmx_list_t *list, const qmx_lmem_t *lmem) {
    if (list == nullptr || lmem == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    for (auto *m = qmx_first_lmem(list); m != nullptr; m = qmx_next_lmem(m)) {
        bool ok = true;
        int32_t c = compare_members(m, lmem, list->btyp, &ok);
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
    if (list == nullptr || lmem == nullptr) {
        QMX_INTERNAL_ERROR();
        return;
    }
    switch (mergetyp) {
        case QMX_MERGE_FIRST:
            if (dlq_hdr_t *head = dlq_headNode(&list->memQ)) {
                dlq_insertAhead(&lmem->qhdr, head);
            } else {
                dlq_enque(&lmem->qhdr, &list->memQ);
            }
            return;
        case QMX_MERGE_LAST:
            dlq_enque(&lmem->qhdr, &list->memQ);
            return;
        case QMX_MERGE_SORT:
            break;
        default:
            QMX_INTERNAL_ERROR();
            return;
    }
    for (auto *m = qmx_first_lmem(list); m != nullptr; m = qmx_next_lmem(m)) {
        bool ok = true;
        int32_t c = compare_members(m, lmem, list->btyp, &ok);
        if (!ok) {
            QMX_INTERNAL_ERROR();
            return;
        }
        if (c >= 0) {
            dlq_insertAhead(&lmem->qhdr, &m->qhdr);
            return;
        }
    }
    dlq_enque(&lmem->qhdr, &list->memQ);
}

void qmx_merge_list(qmx_list_t *src, qmx_list_t *dest, qmx_merge_t mergetyp, boolean allow_dups) {
    if (src == nullptr || dest == nullptr || src->btyp != dest->btyp) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (mergetyp != QMX_MERGE_FIRST && mergetyp != QMX_MERGE_LAST && mergetyp != QMX_MERGE_SORT) {
        QMX_INTERNAL_ERROR();
        return;
    }
    if (!allow_dups) {
        qmx_lmem_t *m = qmx_first_lmem(src);
        while (m != nullptr) {
            qmx_lmem_t *next = qmx_next_lmem(m);
            if (qmx_find_lmem(dest, m) != nullptr) {
                dlq_remove(&m->qhdr);
                qmx_free_lmem(m, src->btyp);
            }
            m = next;
        }
    }
    if (mergetyp == QMX_MERGE_FIRST) {
        while (dlq_hdr_t *node = dlq_tailNode(&src->memQ)) {
            dlq_remove(node);
            qmx_insert_lmem(dest, reinterpret_cast<qmx_lmem_t *>(node), QMX_MERGE_FIRST);
        }
        return;
    }
    while (dlq_hdr_t *node = dlq_deque(&src->memQ)) {
        qmx_insert_lmem(dest, reinterpret_cast<qmx_lmem_t *>(node), mergetyp);
    }
}

status_t qmx_copy_list(const qmx_list_t *src, qmx_list_t *dest) {
    if (src == nullptr || dest == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    qmx_init_list(dest, src->btyp);
    for (auto *m = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&src->memQ)); m != nullptr;
         m = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m->qhdr))) {
        qmx_lmem_t *copy = qmx_new_lmem();
        if (copy == nullptr) {
            return ERR_INT_MALLOC_FAILED;
        }
        status_t res = copy_member(m, src->btyp, copy);
        if (res != NO_ERR) {
            qmx_mem_free(copy);  // nothing was stored in it
            return res;
        }
        dlq_enque(&copy->qhdr, &dest->memQ);
    }
    return NO_ERR;
}

status_t qmx_replace_list(const qmx_list_t *src, qmx_list_t *dest) {
    if (src == nullptr || dest == nullptr) {
        return ERR_MISSING_PARAMETER;
    }
    if (src == dest) {
        return NO_ERR;  // cleaning first would lose the source
    }
    qmx_clean_list(dest);
    return qmx_copy_list(src, dest);
}

int32_t qmx_compare_lists(const qmx_list_t *list1, const qmx_list_t *list2) {
    if (list1 == nullptr || list2 == nullptr || list1->btyp != list2->btyp) {
        QMX_INTERNAL_ERROR();
        return -1;
    }
    auto *m1 = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&list1->memQ));
    auto *m2 = reinterpret_cast<const qmx_lmem_t *>(dlq_headNode(&list2->memQ));
    while (m1 != nullptr && m2 != nullptr) {
        bool ok = true;
        int32_t c = compare_members(m1, m2, list1->btyp, &ok);
        if (!ok) {
            QMX_INTERNAL_ERROR();
            return 0;
        }
        if (c != 0) {
            return c;
        }
        m1 = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m1->qhdr));
        m2 = reinterpret_cast<const qmx_lmem_t *>(dlq_nextNode(&m2->qhdr));
    }
    if (m1 == nullptr && m2 == nullptr) {
        return 0;
    }
    return (m1 == nullptr) ? -1 : 1;
}

uint32_t qmx_list_linelen(const qmx_list_t *list) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return 0;
    }
    return static_cast<uint32_t>(list_text(list).size());
}

xmlChar *qmx_list_to_string(const qmx_list_t *list) {
    if (list == nullptr) {
        QMX_INTERNAL_ERROR();
        return nullptr;
    }
    std::string text = list_text(list);
    auto *buf = static_cast<xmlChar *>(qmx_mem_alloc(text.size() + 1));
    if (buf == nullptr) {
        return nullptr;
    }
    memcpy(buf, text.c_str(), text.size() + 1);
    return buf;
}
