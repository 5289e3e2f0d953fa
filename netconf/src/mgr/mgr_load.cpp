/*
 * Turns XML documents, from a file or from memory, into value trees by running the manager's
 * parser over them. The mgr_load variants and mgr_load_xml_buffer differ in how they open the
 * reader and which flags they pass; they meet in load_document, which builds a short-lived
 * internal session around the reader and takes it down again. mgr_load_expand_rawxml walks an
 * existing tree and calls mgr_load for the external-file values it finds. Results travel through
 * *res, and a document that fails to parse gives NULL, not a partial tree.
 */
#include "mgr_load.h"

#include "log.h"
#include "mgr_val_parse.h"
#include "obj_access.h"
#include "obj_module.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "qmx_valrec.h"
#include "ses.h"
#include "typ_base.h"
#include "val_child.h"
#include "xml_rd.h"
#include "yang_pcb.h"

namespace {

// The callers fill this by position, so the field order matters: {TRUE, FALSE, FALSE} in
// mgr_load_xml_buffer means raw alone. A new field belongs at the end, where it defaults to FALSE.
struct load_flags_t {
    boolean raw;
    boolean keep_xmlns;
    boolean wildcard;
};

// One document from an opened reader (null when it could not be opened: *res says why),
// through a dummy session that owns the reader until it is freed here.
val_value_t *load_document(xmlTextReaderPtr reader, obj_template_t *obj, load_flags_t flags, status_t *res) {
    // A session is made only for a reader that opened. The branch below therefore covers two
    // cases: the open failed and *res already says why, or the session could not be allocated and
    // *res is set here.
    ses_scb_t *scb = *res == NO_ERR ? ses_new_internal_scb() : nullptr;
    if (!scb) {
        if (*res == NO_ERR) {
            *res = ERR_INT_MALLOC_FAILED;
            log_debug("\nmgr_load: dummy session failed (%s)", status_text(*res));
        }
        // No session has taken the reader over at this point, so it has to be released here.
        xml_free_reader(reader);
        return nullptr;
    }
    scb->wildcard = flags.wildcard;
    scb->reader = reader;
    ses_set_extern_xml_mode_ex(scb, flags.raw, flags.keep_xmlns);
    val_value_t *val = val_new_value();
    *res = val ? mgr_val_parse(scb, obj, nullptr, val) : ERR_INT_MALLOC_FAILED;
    // A parse that reports success but leaves the value unnamed counts as a failure, because
    // callers such as expand_extern compare the name of the root.
    if (val && !val->name && *res == NO_ERR) {
        *res = ERR_OPERATION_FAILED;
    }
    // The same two flags go to the clear call as went to the set call, before the session is torn
    // down.
    ses_clear_extern_xml_mode_ex(scb, flags.raw, flags.keep_xmlns);
    xml_free_reader(scb->reader);
    // The reader is gone already, so the pointer is cleared before ses_free_scb can see it.
    scb->reader = nullptr;
    ses_free_scb(scb);
    if (*res != NO_ERR) {
        val_free_value(val);
        return nullptr;
    }
    // A namespace the parser did set is kept; an id of 0 is filled in from the object.
    if (!val->nsid) {
        val->nsid = obj_get_nsid(obj);
    }
    return val;
}

// Without an object a document is any-data.
obj_template_t *object_or_any(obj_template_t *obj) {
    return obj ? obj : qmx_get_gen_any();
}

}  // namespace

val_value_t *mgr_load(const xmlChar *filespec, obj_template_t *obj, boolean raw, boolean keep_xmlns,
                      boolean wildcard, status_t *res) {
    QMX_RET_IF_MISSING(!filespec || !res, nullptr);
    // The check looks at the file name alone and comes before anything is opened, so a wrong
    // extension is reported even for a file that does not exist.
    if (!yang_fileext_is_xml(filespec)) {
        log_debug("\nmgr_load: XML file required (%s)", to_char(filespec));
        *res = ERR_OPERATION_NOT_SUPPORTED;
        return nullptr;
    }
    obj = object_or_any(obj);
    log_debug2("\nLoading extern XML file as '%s' '%s'", to_char(filespec),
               obj == qmx_get_gen_any() ? "anyxml" : to_char(obj_get_name(obj)));
    xmlTextReaderPtr reader = nullptr;
    *res = xml_get_reader_for_file(to_char(filespec), &reader);
    return load_document(reader, obj, {raw, keep_xmlns, wildcard}, res);
}

val_value_t *mgr_load_extern_file(const xmlChar *filespec, obj_template_t *obj, status_t *res) {
    return mgr_load(filespec, obj, FALSE, FALSE, FALSE, res);
}

val_value_t *mgr_load_with_mode(const xmlChar *filespec, obj_template_t *obj, boolean raw, status_t *res) {
    return mgr_load(filespec, obj, raw, FALSE, FALSE, res);
}

val_value_t *mgr_load_with_modes(const xmlChar *filespec, obj_template_t *obj, boolean raw,
                                 boolean keep_xmlns, status_t *res) {
    return mgr_load(filespec, obj, raw, keep_xmlns, FALSE, res);
}

namespace {

// An external-file value replaced by the document its file holds.
val_value_t *expand_extern(val_value_t *val, status_t *res) {
    const xmlChar *fname = val->v.fname;
    if (!fname) {
        log_debug("\nNull filename, cannot expand val '%s'", val->name ? to_char(val->name) : "");
        *res = ERR_INVALID_VALUE;
        return val;
    }
    if (qmx_get_file_result_format(fname) != QMX_RF_XML) {
        log_debug("\nExpand rawxml not supported, expecting .xml (%s)", to_char(fname));
        *res = ERR_INVALID_VALUE;
        return val;
    }
    log_debug2("\nmgr_load: expand rawxml for '%s'", to_char(fname));
    val_value_t *loaded = mgr_load(fname, val->obj, TRUE, FALSE, FALSE, res);
    if (!loaded) {
        *res = ERR_INVALID_VALUE;
        return val;
    }
    // With equal root names the loaded value takes the place of val. It is swapped into the parent
    // first, if there is one, since val is freed right after and the parent would otherwise keep a
    // dangling child.
    if (val->name && loaded->name && !xmlStrcmp(val->name, loaded->name)) {
        if (val->parent) {
            val_swap_child(loaded, val);
        }
        val_free_value(val);
        return loaded;
    }
    // With another root name val itself stays and changes type. Its file name is freed before
    // val_init_complex turns it into a container, as the container no longer holds that string. If
    // adding the child then fails, val comes back as an empty container with the status in *res.
    qmx_mem_free(val->v.fname);
    val->v.fname = nullptr;
    val_init_complex(val, QMX_BT_CONTAINER);
    *res = val_child_add(loaded, val);
    if (*res != NO_ERR) {
        val_free_value(loaded);
    }
    return val;
}

}  // namespace

val_value_t *mgr_load_expand_rawxml(val_value_t *val, status_t *res) {
    QMX_RET_IF_MISSING(!val || !res, nullptr);
    *res = NO_ERR;
    if (!val->obj) {
        return val;
    }
    if (val->btyp == QMX_BT_EXTERN) {
        return expand_extern(val, res);
    }
    if (typ_is_simple(val->btyp)) {
        return val;
    }
    // Depth-first walk that stops at the first error. The next sibling is fetched before the
    // recursion because expand_extern may swap the child out and free it. The returned pointer can
    // be ignored here: a child has a parent, so its replacement is already linked into the tree.
    for (val_value_t *child = val_get_first_child(val); child && *res == NO_ERR;) {
        val_value_t *next = val_get_next_child(child);
        mgr_load_expand_rawxml(child, res);
        child = next;
    }
    return val;
}

val_value_t *mgr_load_xml_buffer(const xmlChar *buff, obj_template_t *obj, status_t *res) {
    QMX_RET_IF_MISSING(!buff || !obj || !res, nullptr);
    xmlTextReaderPtr reader = nullptr;
    *res = xml_get_reader_from_buffer(buff, &reader);
    return load_document(reader, obj, {TRUE, FALSE, FALSE}, res);
}
