/*
 * Turns the words of a typed list into values in place. qmx_finish_list takes the base type from
 * the definition, walks the members and hands each raw one to finish_member, which picks the enum,
 * bit or number converter. A converter changes the member only on success, so a refused word stays
 * whole under its raw flag and a later call tries it again. Sorting bits waits until the walk is
 * over, because it relinks the very members being walked.
 */
#include "qmx_list_finish.h"

#include "qmx_mem.h"
#include "typ_base.h"
#include "val_enubit.h"

namespace {

bool is_fatal(status_t res) {
    return (res >= 1 && res <= 123) || res == ERR_EOF_REACHED;
}

// The word becomes the enum's value; the name then points at the enum record.
status_t finish_enum(typ_def_t *typdef, qmx_lmem_t *m) {
    int32_t val = 0;
    const xmlChar *name = nullptr;
    status_t res = val_enum_ok(typdef, m->val.str, &val, &name);
    if (res == NO_ERR) {
        // Freed before the assignment, because str and enu share the union and writing enu
        // overwrites the pointer.
        qmx_mem_free(m->val.str);
        m->val.enu = {name, nullptr, val};
    }
    return res;
}

// The word stays as the bit's owned name.
status_t finish_bit(typ_def_t *typdef, qmx_lmem_t *m) {
    uint32_t pos = 0;
    status_t res = val_bit_ok(typdef, m->val.str, &pos);
    if (res == NO_ERR) {
        xmlChar *word = m->val.str;
        // The allocation passes from str to dname, so the word must not be freed here.
        m->val.bit = {word, word, pos};
    }
    return res;
}

status_t finish_number(qmx_btype_t btyp, qmx_lmem_t *m) {
    // Decoded into a local, because num overlays str and the word must survive a failure.
    qmx_num_t num{};
    status_t res = qmx_decode_num(m->val.str, btyp, &num);
    if (res == NO_ERR) {
        qmx_mem_free(m->val.str);
        m->val.num = num;
    }
    return res;
}

status_t finish_member(typ_def_t *typdef, qmx_btype_t btyp, qmx_lmem_t *m) {
    if (btyp == QMX_BT_ENUM) {
        return finish_enum(typdef, m);
    }
    if (btyp == QMX_BT_BITS) {
        return finish_bit(typdef, m);
    }
    if (typ_is_number(btyp)) {
        return finish_number(btyp, m);
    }
    QMX_INTERNAL_ERROR();
    return ERR_INT_INVALID_VALUE;
}

// Bits stand in ascending position once every member converted.
void sort_bits(qmx_list_t *list) {
    qmx_list_t sorted;
    qmx_init_list(&sorted, list->btyp);
    while (qmx_lmem_t *m = dlq_dequeRec<qmx_lmem_t>(&list->memQ)) {
        qmx_insert_lmem(&sorted, m, QMX_MERGE_SORT);
    }
    // The local queue must hand its members back before it goes out of scope.
    dlq_block_enque(&sorted.memQ, &list->memQ);
}

}  // namespace

status_t qmx_finish_list(typ_def_t *typdef, qmx_list_t *list) {
    QMX_RET_IF_MISSING(!typdef || !list, ERR_MISSING_PARAMETER);
    const qmx_btype_t btyp = typ_get_basetype(typdef);
    if (btyp == QMX_BT_BOOLEAN || btyp == QMX_BT_STRING) {
        return NO_ERR;
    }
    status_t last = NO_ERR;
    for (qmx_lmem_t *m = qmx_first_lmem(list); m; m = qmx_next_lmem(m)) {
        if (!(m->flags & QMX_FL_LMEM_RAW)) {
            continue;
        }
        status_t res = finish_member(typdef, btyp, m);
        if (res == NO_ERR) {
            m->flags &= ~(QMX_FL_LMEM_RAW | QMX_FL_LMEM_ERROR);
        } else if (is_fatal(res)) {
            return res;
        } else {
            m->flags |= QMX_FL_LMEM_ERROR;
            last = res;
        }
    }
    // A failed member has no position to sort by, only its word.
    if (btyp == QMX_BT_BITS && last == NO_ERR) {
        sort_bits(list);
    }
    return last;
}
