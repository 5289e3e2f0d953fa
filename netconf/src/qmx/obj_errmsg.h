#pragma once
// Custom error messages of schema objects: a module attaches the maker's errmsg extension
// to a data-definition statement, with the message text (whose "%s" placeholders are filled
// from XPath expressions), the error-tag and error-app-tag values it is meant for and its
// language. The extension handler stores each statement as a record on the object's
// template; the choice of the message that fits an error is shared by the value layer's
// lookups, which build the text.

#include <cstdint>

#include "dlq.h"
#include "ext.h"
#include "obj.h"
#include "procdefs.h"
#include "status.h"

struct val_value_t;
struct yang_pcb_t;

// One errmsg-parm: the XPath text, and its evaluated value during one lookup only.
struct obj_errmsg_parm_t {
    dlq_hdr_t qhdr;
    xmlChar *expr;
    uint32_t len;
    xmlChar *value;
};

// One errmsg-tag (is_error_tag) or errmsg-apptag.
struct obj_errmsg_filter_t {
    dlq_hdr_t qhdr;
    xmlChar *tag;
    boolean is_error_tag;
};

// One errmsg statement.
struct obj_errmsg_t {
    dlq_hdr_t qhdr;
    xmlChar *msg;
    xmlChar *lang;      // NULL: any language
    dlq_hdr_t parmQ;    // obj_errmsg_parm_t, in statement order
    dlq_hdr_t filterQ;  // obj_errmsg_filter_t; empty: fits every error
};

// ---- records
// Appends a record with a copy of the text to the object's messages (*errmsg may be NULL).
status_t new_errmsg(obj_template_t *obj, const xmlChar *msg, obj_errmsg_t **errmsg);
status_t new_errmsg_parm(obj_errmsg_t *errmsg, const xmlChar *expr);
status_t new_errmsg_filter(obj_errmsg_t *errmsg, const xmlChar *tag, boolean is_error_tag);
// The old language is kept when the copy fails.
status_t obj_errmsg_set_lang(obj_errmsg_t *errmsg, const xmlChar *lang);
void free_errmsg(obj_errmsg_t *errmsg);
// Frees every message of the object and its queue.
void obj_clean_errmsgQ(obj_template_t *obj);

// ---- choosing a message
// The first message of the object that fits: its language (when one is asked for and the
// message has one) and one of its filters (when it has any). NULL when none fits.
obj_errmsg_t *obj_find_fitting_errmsg(obj_template_t *obj, const xmlChar *error_tag,
                                      const xmlChar *error_app_tag, const xmlChar *lang);

// ---- messages for errors raised on values
// (the message text itself is built by obj_get_errmsg, obj_errmsg_text.h)
// 0 when the value's object has a fitting message, 2001 when not.
status_t obj_has_errmsg(const xmlChar *error_tag, const xmlChar *error_app_tag, const xmlChar *lang,
                        val_value_t *val);

// ---- the extension handler (library start-up and clean-up)
status_t errmsg_ext_init(void);
void errmsg_ext_cleanup(void);
status_t errmsg_ext_cb(yang_pcb_t *pcb, qmx_module_t *mod, tk_chain_t *tkc, ext_template_t *ext, void *cookie,
                       const xmlChar *arg, uint32_t mode, void *owner);
