#include "xpath1_aio.h"

#include "qmx_mem.h"
#include "val.h"

xpath1_aio_rec_t *xpath1_aio_new_record(obj_template_t *obj) {
    auto *rec = static_cast<xpath1_aio_rec_t *>(qmx_mem_zalloc(sizeof(xpath1_aio_rec_t)));
    if (rec) {
        rec->obj = obj;
    }
    return rec;
}

void xpath1_aio_free_record(xpath1_aio_rec_t *rec) {
    QMX_VOID_QUIET_IF_MISSING(!rec);
    val_free_value(rec->rootval);
    qmx_mem_free(rec);
}

void xpath1_aio_clean_records(dlq_hdr_t *que) {
    QMX_VOID_QUIET_IF_MISSING(!que);
    while (auto *rec = dlq_dequeRec<xpath1_aio_rec_t>(que)) {
        xpath1_aio_free_record(rec);
    }
}

val_value_t *xpath1_aio_get_parent(xpath_pcb_t * /*pcb*/, val_value_t * /*val*/) {
    return nullptr;
}
