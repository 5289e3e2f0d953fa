/*
 * Builds the three path strings of an object with one recursive writer. The job says which form is
 * wanted, and the writer climbs to the top first and adds segments on the way back down. Each
 * string is produced twice, once to count its length and once into a buffer of that size, so both
 * passes must yield the same text.
 */
#include "obj_path.h"

#include <cstring>
#include <string_view>

#include "obj_access.h"
#include "obj_module.h"
#include "obj_scope.h"
#include "obj_util.h"
#include "qmx_mem.h"

namespace {

enum class path_form { restconf, plain, sid };

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

struct path_job {
    path_form form;
    boolean top_only;
};

// Whether p's segment carries its module name; q is p's nearest data ancestor or NULL.
boolean qualified(const path_job &job, const obj_template_t *p, const obj_template_t *q, uint32_t written) {
    if (job.form == path_form::plain || (!p->mod && !p->tkerr.mod)) {
        return false;
    }
    // The topmost node is qualified, and in the SID form so is the first segment actually written.
    if (!q || (job.form == path_form::sid && written == 0)) {
        return true;
    }
    // Children of an abstract root carry their module name even when the namespace is the same.
    if (is_root(q) && (q->flags & OBJ_FL_ABSTRACT)) {
        return true;
    }
    // Below the top, only a change of namespace brings the name back: x from module b under top
    // from module a gives /a:top/b:x, and y from b under x adds just /y.
    return obj_get_nsid(p) != obj_get_nsid(q);
}

void write_path(const path_job &job, obj_template_t *p, obj_text_out *out) {
    if (is_root(p)) {
        return;
    }
    obj_template_t *q = obj_get_real_parent(p);
    if (q) {
        write_path(job, q, out);
    }
    // The recursion has already written the top node, so every deeper node returns without adding
    // anything.
    if (q && job.form == path_form::restconf && job.top_only && !is_root(q)) {
        return;
    }
    // A choice or case asked for directly yields its parent's path, or an empty one at the top
    // level, which make_pathstr turns into an error.
    if (job.form == path_form::sid && obj_is_choice_or_case(p)) {
        return;
    }
    // Must be worked out before the slash is put, because the SID test looks for a length of 0.
    const boolean withmod = qualified(job, p, q, out->len);
    out->put("/");
    if (withmod) {
        out->put(obj_get_mod_name(p));
        out->put(":");
    }
    out->put(obj_get_name(p));
}

void write_abstract_root(obj_template_t *p, obj_text_out *out) {
    out->put("/");
    out->put(obj_get_mod_name(p));
    out->put(":");
    out->put(obj_get_name(p));
}

// Measures, then writes into a buffer of exactly that size.
status_t make_pathstr(const path_job &job, obj_template_t *obj, xmlChar **pathstr) {
    QMX_RET_IF_MISSING(!obj || !pathstr, ERR_MISSING_PARAMETER);
    *pathstr = nullptr;
    // The normal writer adds nothing for a root, so an abstract root with a module gets its own
    // one-segment SID path.
    const boolean abstract_root = job.form == path_form::sid && is_root(obj) &&
                                  (obj->flags & OBJ_FL_ABSTRACT) && (obj->mod || obj->tkerr.mod);
    auto run = [&](obj_text_out *out) {
        if (abstract_root) {
            write_abstract_root(obj, out);
        } else {
            write_path(job, obj, out);
        }
    };
    obj_text_out measure{nullptr, 0, 0};
    run(&measure);
    if (measure.len == 0) {
        return ERR_INVALID_VALUE;
    }
    // One byte more than the measured length, for the terminating zero.
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(measure.len + 1));
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    obj_text_out write{text, 0, 0};
    run(&write);
    *pathstr = text;
    return NO_ERR;
}

}  // namespace

status_t obj_make_restconf_pathstr(obj_template_t *obj, boolean topOnly, xmlChar **pathstr) {
    return make_pathstr({path_form::restconf, topOnly}, obj, pathstr);
}

status_t obj_make_plain_pathstr(obj_template_t *obj, xmlChar **pathstr) {
    return make_pathstr({path_form::plain, false}, obj, pathstr);
}

status_t obj_make_sid_pathstr(obj_template_t *obj, xmlChar **pathstr) {
    return make_pathstr({path_form::sid, false}, obj, pathstr);
}
