#pragma once
// Typed lists: the members of one list-valued leaf (bits words, space-separated list
// types, string lists from parameters). Every member has the list's base type.

#include <cstdint>

#include "dlq.h"
#include "procdefs.h"
#include "qmx_num.h"
#include "qmx_str.h"
#include "qmx_types.h"
#include "status.h"

// The member failed conversion to the list's base type.
inline constexpr uint32_t QMX_FL_LMEM_ERROR = 0x2;
// The member still holds the word it was read as (str), not a value of the list's base
// type: set for lists read from text until they are converted, so that clean-up, copies
// and printing treat it as the string it is.
inline constexpr uint32_t QMX_FL_LMEM_RAW = 0x1;

enum qmx_merge_t : uint32_t {
    QMX_MERGE_NONE = 0,
    QMX_MERGE_FIRST = 1,
    QMX_MERGE_LAST = 2,
    QMX_MERGE_SORT = 3,
};

// Enumeration member: name (not owned unless it points at dname), dname (owned copy or
// null) and the enum's value.
struct qmx_lmem_enum_t {
    const xmlChar *name;
    xmlChar *dname;
    int32_t val;
};

// Bits member: name, owned copy and the bit position.
struct qmx_lmem_bit_t {
    const xmlChar *name;
    xmlChar *dname;
    uint32_t pos;
};

struct qmx_lmem_t {
    dlq_hdr_t qhdr;
    union {
        qmx_str_t str;  // string, instance-identifier, leafref, slist; raw words
        qmx_num_t num;
        qmx_lmem_enum_t enu;
        qmx_lmem_bit_t bit;
        boolean boo;
    } val;
    uint32_t flags;
};

// The base type sits in the queue header's spare word, so that a list is one header wide and
// the value union that holds one stays three words.
struct qmx_list_t {
    union {
        dlq_hdr_t memQ;  // qmx_lmem_t in list order
        struct {
            uint32_t memQ_first_word_;  // memQ's kind and tag: never written through here
            qmx_btype_t btyp;           // QMX_BT_NONE marks a cleaned list
        };
    };
};
static_assert(offsetof(qmx_list_t, btyp) == offsetof(dlq_hdr_t, spare32), "base type in the spare word");
static_assert(sizeof(qmx_list_t) == sizeof(dlq_hdr_t), "a list is one queue header");

qmx_list_t *qmx_new_list(qmx_btype_t btyp);
void qmx_init_list(qmx_list_t *list, qmx_btype_t btyp);
void qmx_clean_list(qmx_list_t *list);
void qmx_free_list(qmx_list_t *list);

qmx_lmem_t *qmx_new_lmem(void);
void qmx_clean_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp);
void qmx_free_lmem(qmx_lmem_t *lmem, qmx_btype_t btyp);

uint32_t qmx_list_cnt(const qmx_list_t *list);
uint32_t qmx_lmem_count(const qmx_list_t *list);
boolean qmx_list_empty(const qmx_list_t *list);
// Members stay changeable through a list the caller only reads.
qmx_lmem_t *qmx_first_lmem(const qmx_list_t *list);
qmx_lmem_t *qmx_next_lmem(const qmx_lmem_t *cur);
const xmlChar *qmx_lmem_get_string(const qmx_lmem_t *lmem);

boolean qmx_string_in_list(const xmlChar *str, const qmx_list_t *list);

// Members keep the words as text until qmx_finish_list converts them.
status_t qmx_set_list(qmx_btype_t btyp, const xmlChar *strval, qmx_list_t *list);
status_t qmx_set_strlist(const xmlChar *strval, qmx_list_t *list);
status_t qmx_add_strlist_member(const xmlChar *str, uint32_t len, qmx_list_t *list);
// name is not copied: it must outlive the member.
status_t qmx_add_bit_lmem(qmx_list_t *list, uint32_t bitpos, const xmlChar *name);

qmx_lmem_t *qmx_find_lmem(const qmx_list_t *list, const qmx_lmem_t *lmem);
void qmx_insert_lmem(qmx_list_t *list, qmx_lmem_t *lmem, qmx_merge_t mergetyp);
void qmx_merge_list(qmx_list_t *src, qmx_list_t *dest, qmx_merge_t mergetyp, boolean allow_dups);
status_t qmx_copy_list(const qmx_list_t *src, qmx_list_t *dest);
status_t qmx_replace_list(const qmx_list_t *src, qmx_list_t *dest);
// -1, 0 or 1.
int32_t qmx_compare_lists(const qmx_list_t *list1, const qmx_list_t *list2);

uint32_t qmx_list_linelen(const qmx_list_t *list);
// Counted allocation; the caller frees it with qmx_mem_free.
xmlChar *qmx_list_to_string(const qmx_list_t *list);
