/*
 * Creates and frees deviation records and the deviates they hold. A deviation owns its strings,
 * its deviates and its appinfo records, and a deviate in turn owns its typedef, its units and its
 * four queues, so freeing a deviation or cleaning a queue of them releases the whole tree.
 */
#include "obj_deviation.h"

#include "obj_key.h"
#include "obj_meta.h"
#include "obj_util.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "typ.h"

obj_deviation_t *obj_new_deviation(void) {
    auto *deviation = static_cast<obj_deviation_t *>(qmx_mem_zalloc(sizeof(obj_deviation_t)));
    if (deviation) {
        // The zeroed record is not ready until its queue headers are set up, since
        // obj_free_deviation dequeues from them without a check.
        dlq_createSQue(&deviation->deviateQ);
        dlq_createSQue(&deviation->appinfoQ);
    }
    return deviation;
}

void obj_free_deviation(obj_deviation_t *deviation) {
    QMX_VOID_QUIET_IF_MISSING(!deviation);
    qmx_mem_free(deviation->target);
    qmx_mem_free(deviation->targmodname);
    qmx_mem_free(deviation->descr);
    qmx_mem_free(deviation->ref);
    qmx_mem_free(deviation->devmodname);
    // Each deviate is taken off the queue before it is freed, so the queue holds no pointer to
    // released memory.
    while (auto *deviate = dlq_dequeRec<obj_deviate_t>(&deviation->deviateQ)) {
        obj_free_deviate(deviate);
    }
    qmx_clean_appinfoQ(&deviation->appinfoQ);
    qmx_mem_free(deviation);
}

void obj_clean_deviationQ(dlq_hdr_t *deviationQ) {
    QMX_VOID_QUIET_IF_MISSING(!deviationQ);
    while (auto *deviation = dlq_dequeRec<obj_deviation_t>(deviationQ)) {
        obj_free_deviation(deviation);
    }
}

obj_deviate_t *obj_new_deviate(void) {
    auto *deviate = static_cast<obj_deviate_t *>(qmx_mem_zalloc(sizeof(obj_deviate_t)));
    if (deviate) {
        dlq_createSQue(&deviate->defvalQ);
        dlq_createSQue(&deviate->mustQ);
        dlq_createSQue(&deviate->uniqueQ);
        dlq_createSQue(&deviate->appinfoQ);
    }
    return deviate;
}

void obj_free_deviate(obj_deviate_t *deviate) {
    QMX_VOID_QUIET_IF_MISSING(!deviate);
    typ_free_typdef(deviate->typdef);
    qmx_mem_free(deviate->units);
    obj_clean_pcbQ(&deviate->mustQ);
    while (auto *defval = dlq_dequeRec<obj_defval_tk_t>(&deviate->defvalQ)) {
        obj_free_defval_tk(defval);
    }
    while (auto *un = dlq_dequeRec<obj_unique_t>(&deviate->uniqueQ)) {
        obj_free_unique(un);
    }
    qmx_clean_appinfoQ(&deviate->appinfoQ);
    qmx_mem_free(deviate);
}

const xmlChar *obj_get_deviate_arg(obj_deviate_arg_t devarg) {
    // The enum value is the index, so the order here must match obj_deviate_arg_t; 1 gives add,
    // for example, and the check below keeps larger values out of the array.
    static constexpr const char *names[] = {"none", "add", "delete", "replace", "not-supported"};
    QMX_RET_IF_MISSING(devarg > OBJ_DARG_NOT_SUPPORTED, to_xml("--"));
    return to_xml(names[devarg]);
}
