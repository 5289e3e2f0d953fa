/*
 * Attaches custom error messages to object templates and picks the one that fits a given error.
 * The messages come from an extension: errmsg_ext_init registers errmsg_ext_cb, which turns a
 * usage inside an object into an obj_errmsg_t and feeds its nested statements through
 * add_substatement. Later obj_find_fitting_errmsg, or obj_has_errmsg for a value, searches that
 * object's queue by language and filters. The queue hangs off the object's extra part and may be
 * absent, which the lookup takes as no messages; obj_clean_errmsgQ releases it with everything in
 * it.
 */
#include "obj_errmsg.h"

#include "log.h"
#include "obj_access.h"
#include "qmx_appinfo.h"
#include "qmx_mem.h"
#include "val.h"
#include "xml_util.h"
#include "yang_pcb_rec.h"

namespace {

// Context kind of an extension usage inside an object template.
constexpr uint32_t kObjectContext = 4;

// Guards against a second registration; errmsg_ext_cleanup clears it so that errmsg_ext_init can
// run again.
boolean errmsg_registered = false;

template <typename T>
T *new_rec() {
    return static_cast<T *>(qmx_mem_zalloc(sizeof(T)));
}

void free_parm(obj_errmsg_parm_t *parm) {
    qmx_mem_free(parm->expr);
    qmx_mem_free(parm->value);
    qmx_mem_free(parm);
}

void free_filter(obj_errmsg_filter_t *filter) {
    qmx_mem_free(filter->tag);
    qmx_mem_free(filter);
}

// A missing language on either side counts as a fit, so a message without one can answer a request
// for any language.
boolean lang_fits(const obj_errmsg_t *errmsg, const xmlChar *lang) {
    return !lang || !errmsg->lang || xml_strcmp(errmsg->lang, lang) == 0;
}

// No filter fits everything; an error-app-tag filter never fits an error without one.
boolean filters_fit(const obj_errmsg_t *errmsg, const xmlChar *error_tag, const xmlChar *error_app_tag) {
    if (dlq_isEmpty(&errmsg->filterQ)) {
        return true;
    }
    for (auto *f = dlq_firstRec<obj_errmsg_filter_t>(&errmsg->filterQ); f; f = dlq_nextRec(f)) {
        // One matching filter is enough. With an error-tag filter x and an app-tag filter y, an
        // error tagged x fits whatever its app tag is, and an error with another tag fits only
        // through y.
        const xmlChar *want = f->is_error_tag ? error_tag : error_app_tag;
        if (want && f->tag && xml_strcmp(f->tag, want) == 0) {
            return true;
        }
    }
    return false;
}

// One nested statement of the extension usage; other names are not ours and are passed over.
status_t add_substatement(obj_errmsg_t *errmsg, const qmx_appinfo_t *sub) {
    std::string_view name = to_char(sub->name);
    if (name == "errmsg-parm") {
        return new_errmsg_parm(errmsg, sub->value);
    }
    if (name == "errmsg-tag") {
        return new_errmsg_filter(errmsg, sub->value, true);
    }
    if (name == "errmsg-apptag") {
        return new_errmsg_filter(errmsg, sub->value, false);
    }
    if (name == "errmsg-lang") {
        return obj_errmsg_set_lang(errmsg, sub->value);
    }
    return NO_ERR;
}

}  // namespace

status_t new_errmsg(obj_template_t *obj, const xmlChar *msg, obj_errmsg_t **errmsg) {
    QMX_RET_QUIET_IF_MISSING(!obj || !msg, ERR_MISSING_PARAMETER);
    dlq_hdr_t *msgQ = obj_make_extra_queue(obj, &obj_extra_t::errmsgQ);
    if (!msgQ) {
        return ERR_INT_MALLOC_FAILED;
    }
    auto *rec = new_rec<obj_errmsg_t>();
    xmlChar *copy = xml_strdup(msg);
    // Both allocations are tried before either is checked, so one branch releases whichever
    // succeeded and nothing half-built reaches the queue.
    if (!rec || !copy) {
        qmx_mem_free(rec);
        qmx_mem_free(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    rec->msg = copy;
    dlq_createSQue(&rec->parmQ);
    dlq_createSQue(&rec->filterQ);
    dlq_enque(&rec->qhdr, msgQ);
    // From the enqueue on, the object's queue owns the record; the caller's pointer is only
    // borrowed for adding parameters, filters and a language.
    if (errmsg) {
        *errmsg = rec;
    }
    return NO_ERR;
}

status_t new_errmsg_parm(obj_errmsg_t *errmsg, const xmlChar *expr) {
    QMX_RET_QUIET_IF_MISSING(!errmsg || !expr, ERR_MISSING_PARAMETER);
    auto *parm = new_rec<obj_errmsg_parm_t>();
    xmlChar *copy = xml_strdup(expr);
    if (!parm || !copy) {
        qmx_mem_free(parm);
        qmx_mem_free(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    parm->expr = copy;
    dlq_enque(&parm->qhdr, &errmsg->parmQ);
    return NO_ERR;
}

status_t new_errmsg_filter(obj_errmsg_t *errmsg, const xmlChar *tag, boolean is_error_tag) {
    QMX_RET_QUIET_IF_MISSING(!errmsg || !tag, ERR_MISSING_PARAMETER);
    auto *filter = new_rec<obj_errmsg_filter_t>();
    xmlChar *copy = xml_strdup(tag);
    if (!filter || !copy) {
        qmx_mem_free(filter);
        qmx_mem_free(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    filter->tag = copy;
    filter->is_error_tag = is_error_tag;
    dlq_enque(&filter->qhdr, &errmsg->filterQ);
    return NO_ERR;
}

status_t obj_errmsg_set_lang(obj_errmsg_t *errmsg, const xmlChar *lang) {
    QMX_RET_QUIET_IF_MISSING(!errmsg || !lang, ERR_MISSING_PARAMETER);
    // The copy is made before the old text is released, so a failed allocation leaves the former
    // language in place. A repeated errmsg-lang statement replaces the earlier one.
    xmlChar *copy = xml_strdup(lang);
    if (!copy) {
        return ERR_INT_MALLOC_FAILED;
    }
    qmx_mem_free(errmsg->lang);
    errmsg->lang = copy;
    return NO_ERR;
}

void free_errmsg(obj_errmsg_t *errmsg) {
    QMX_VOID_QUIET_IF_MISSING(!errmsg);
    while (auto *parm = dlq_dequeRec<obj_errmsg_parm_t>(&errmsg->parmQ)) {
        free_parm(parm);
    }
    while (auto *filter = dlq_dequeRec<obj_errmsg_filter_t>(&errmsg->filterQ)) {
        free_filter(filter);
    }
    qmx_mem_free(errmsg->msg);
    qmx_mem_free(errmsg->lang);
    qmx_mem_free(errmsg);
}

void obj_clean_errmsgQ(obj_template_t *obj) {
    if (!obj || !obj_extra(obj) || !obj_extra(obj)->errmsgQ) {
        return;
    }
    while (auto *errmsg = dlq_dequeRec<obj_errmsg_t>(obj_extra(obj)->errmsgQ)) {
        free_errmsg(errmsg);
    }
    // The records are drained before the queue itself goes, and the pointer is cleared so that
    // lookups see no messages and a repeated clean-up returns at the top.
    dlq_destroyQue(obj_extra(obj)->errmsgQ);
    obj_extra(obj)->errmsgQ = nullptr;
}

obj_errmsg_t *obj_find_fitting_errmsg(obj_template_t *obj, const xmlChar *error_tag,
                                      const xmlChar *error_app_tag, const xmlChar *lang) {
    if (!obj || !obj_extra(obj) || !obj_extra(obj)->errmsgQ) {
        return nullptr;
    }
    // The first fit in queue order wins, not the closest. A message without language or filters
    // that stands first hides a later one made for the exact language and error tag.
    for (auto *errmsg = dlq_firstRec<obj_errmsg_t>(obj_extra(obj)->errmsgQ); errmsg;
         errmsg = dlq_nextRec(errmsg)) {
        if (lang_fits(errmsg, lang) && filters_fit(errmsg, error_tag, error_app_tag)) {
            return errmsg;
        }
    }
    return nullptr;
}

// ===================================================================== messages for values

status_t obj_has_errmsg(const xmlChar *error_tag, const xmlChar *error_app_tag, const xmlChar *lang,
                        val_value_t *val) {
    if (!error_tag || !val) {
        return ERR_MISSING_PARAMETER;
    }
    // Finding no message is reported as INFO_OPERATION_SKIPPED, which a caller must tell apart
    // from a missing argument.
    return obj_find_fitting_errmsg(val->obj, error_tag, error_app_tag, lang) ? NO_ERR
                                                                             : INFO_OPERATION_SKIPPED;
}

// ===================================================================== extension handler

status_t errmsg_ext_init(void) {
    if (errmsg_registered) {
        return ERR_INT_WRONG_INIT_SEQUENCE;
    }
    status_t res = new_cbfn_ent(to_xml("teskworks-extensions"), to_xml("errmsg"), errmsg_ext_cb, nullptr);
    // Set only on success, so a failed registration can be tried again.
    errmsg_registered = res == NO_ERR;
    return res;
}

void errmsg_ext_cleanup(void) {
    errmsg_registered = false;
}

status_t errmsg_ext_cb(yang_pcb_t *pcb, qmx_module_t * /*mod*/, tk_chain_t * /*tkc*/,
                       ext_template_t * /*ext*/, void *cookie, const xmlChar *arg, uint32_t mode,
                       void *owner) {
    if (!pcb) {
        return ERR_OPERATION_FAILED;
    }
    if (pcb->grpresolve) {
        return NO_ERR;  // the objects of a grouping get their messages when the grouping is used
    }
    auto *usage = static_cast<qmx_appinfo_t *>(cookie);
    if (!usage) {
        return ERR_OPERATION_FAILED;
    }
    if (!arg) {
        return ERR_MISSING_PARAMETER;
    }
    // owner is read as an object template below, which holds only for this context, so usages
    // elsewhere are accepted without effect.
    if (mode != kObjectContext) {
        return NO_ERR;
    }
    auto *obj = static_cast<obj_template_t *>(owner);
    obj_errmsg_t *errmsg = nullptr;
    if (status_t res = new_errmsg(obj, arg, &errmsg); res != NO_ERR) {
        return res;
    }
    if (usage->appinfoQ) {
        for (auto *sub = dlq_firstRec<qmx_appinfo_t>(usage->appinfoQ); sub; sub = dlq_nextRec(sub)) {
            if (!sub->name || !sub->value) {
                continue;
            }
            if (status_t res = add_substatement(errmsg, sub); res != NO_ERR) {
                // The message is already in the object's queue at this point; it stays there with
                // the statements added so far until obj_clean_errmsgQ frees it.
                return res;
            }
        }
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG2) {
        log_debug2("\nAdd errmsg '%s' for object '%s'", to_char(arg), to_char(obj_get_name(obj)));
    }
    return NO_ERR;
}
