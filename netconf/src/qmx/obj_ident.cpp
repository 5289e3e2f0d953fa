#include "obj_ident.h"

#include <cstring>
#include <string_view>

#include "obj_access.h"
#include "obj_module.h"
#include "obj_util.h"
#include "qmx_mem.h"
#include "xml_util.h"
#include "xmlns.h"

namespace {

boolean is_root(const obj_template_t *obj) {
    return obj->flags & OBJ_FL_ROOT;
}

boolean has_module(const obj_template_t *obj) {
    return obj->mod || obj->tkerr.mod;
}

std::string_view view(const xmlChar *text) {
    return text ? std::string_view(to_char(text)) : std::string_view();
}

// ---- the switches of get_object_string

struct ident_opts {
    obj_template_t *stop;  // the walk up ends below it; none for the full path
    boolean slash;         // "/" between nodes, else "."
    qmx_module_t *mod;     // qualify nodes of other modules by module name and "_"
    boolean modnames;      // module names at the top and at namespace changes
    boolean xpath;         // every node prefixed; choices and cases left out
    boolean datapath;      // prefixes at the top and at namespace changes
};

boolean skipped(const ident_opts &o, const obj_template_t *obj) {
    if (!obj_has_name(obj)) {
        return true;
    }
    if ((o.xpath || (o.modnames && !o.datapath)) && obj_is_choice_or_case(obj)) {
        return true;
    }
    return o.modnames && o.xpath && obj->kind == OBJ_KIND_RPCIO;
}

// The nearest ancestor that this form writes, below the stop object and the root: a
// qualifier marks where the namespace changes against what stands before the node.
const obj_template_t *written_ancestor(const ident_opts &o, const obj_template_t *obj) {
    for (const obj_template_t *cur = obj->parent; cur && cur != o.stop && !is_root(cur); cur = cur->parent) {
        if (!skipped(o, cur)) {
            return cur;
        }
    }
    return nullptr;
}

// The qualifier written before a node's name, with its joining character.
struct qualifier {
    std::string_view text;
    char join;
};

status_t choose_qualifier(const ident_opts &o, const obj_template_t *obj, boolean top, qualifier *q) {
    const obj_template_t *before = top ? nullptr : written_ancestor(o, obj);
    const boolean changes = !before || obj_get_nsid(obj) != obj_get_nsid(before);
    if (o.xpath || o.datapath) {
        const xmlChar *pfx = obj_get_mod_prefix(obj);
        if (!pfx) {
            status_internal_report(__FILE__, "get_object_string", __LINE__);
            return ERR_INT_INVALID_VALUE;
        }
        if (o.xpath || changes) {
            *q = {view(pfx), ':'};
        }
    } else if (o.modnames) {
        if (changes) {
            *q = {view(obj_get_mod_name(obj)), ':'};
        }
    } else if (o.mod) {
        const xmlChar *modname = obj_get_mod_name(obj);
        if (xml_strcmp(modname, qmx_get_modname(o.mod)) != 0) {
            *q = {view(modname), '_'};
        }
    }
    return NO_ERR;
}

// The separator before a node; none for the first node below a stop object that is not a
// mount point (a relative path).
std::string_view separator(const ident_opts &o, boolean top) {
    if (top && o.stop) {
        const boolean mountpoint = (o.stop->flags_three & OBJ_FL3_MOUNT_POINT) && obj_sm_rootcb(o.stop);
        return mountpoint ? "/" : "";
    }
    return o.slash ? "/" : ".";
}

status_t get_object_string(const ident_opts &o, obj_template_t *obj, obj_text_out *out) {
    const boolean top = !obj->parent || obj->parent == o.stop || is_root(obj->parent);
    if (!top) {
        if (status_t res = get_object_string(o, obj->parent, out); res != NO_ERR) {
            return res;
        }
    }
    if (skipped(o, obj)) {
        return NO_ERR;
    }
    qualifier q{};
    if (status_t res = choose_qualifier(o, obj, top, &q); res != NO_ERR) {
        return res;
    }
    const std::string_view name = view(obj_get_name(obj));
    const std::string_view sep = separator(o, top);
    const uint32_t qlen = q.join ? static_cast<uint32_t>(q.text.size()) + 1 : 0;
    if (out->size && out->len + sep.size() + qlen + name.size() + 1 > out->size) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    out->put(sep);
    if (q.join) {
        out->put(q.text);
        out->put(std::string_view(&q.join, 1));
    }
    out->put(name);
    return NO_ERR;
}

// ---- module-qualified identifiers

// The parent in a module-qualified identifier: inside an augment that was not expanded, the
// augment's target stands for it.
obj_template_t *qid_parent(const obj_template_t *obj) {
    obj_template_t *parent = obj->parent;
    if (parent && parent->kind == OBJ_KIND_AUGMENT) {
        return parent->def.augment ? parent->def.augment->targobj : nullptr;
    }
    return parent;
}

// The node written before obj: a qualifier marks a change of namespace against it, so that
// a node that an augment adds is qualified even while the augment is not expanded.
const obj_template_t *qid_written_ancestor(const obj_template_t *obj) {
    for (const obj_template_t *cur = qid_parent(obj); cur && !is_root(cur); cur = qid_parent(cur)) {
        if (obj_has_name(cur) && !obj_is_choice_or_case(cur)) {
            return cur;
        }
    }
    return nullptr;
}

status_t get_object_qid_string(obj_template_t *obj, obj_text_out *out) {
    obj_template_t *parent = obj->parent;
    obj_template_t *above = qid_parent(obj);
    const boolean top = !parent || is_root(parent) || !above;
    if (!top) {
        if (status_t res = get_object_qid_string(above, out); res != NO_ERR) {
            return res;
        }
    }
    if (!obj_has_name(obj) || obj_is_choice_or_case(obj)) {
        return NO_ERR;
    }
    if (!has_module(obj)) {
        return ERR_OPERATION_FAILED;
    }
    const std::string_view name = view(obj_get_name(obj));
    const obj_template_t *before = top ? nullptr : qid_written_ancestor(obj);
    const boolean plain = before && out->len != 0 && obj_get_nsid(obj) == obj_get_nsid(before);
    const std::string_view modname = plain ? std::string_view() : view(obj_get_mod_name(obj));
    const uint32_t qlen = plain ? 0 : static_cast<uint32_t>(modname.size()) + 1;
    if (out->size && out->len + 1 + qlen + name.size() + 1 > out->size) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    out->put("/");
    if (!plain) {
        out->put(modname);
        out->put(":");
    }
    out->put(name);
    return NO_ERR;
}

// ---- allocating generators: measure, allocate exactly, write

template <typename Worker>
status_t generate(Worker worker, xmlChar **buff) {
    obj_text_out measure{nullptr, 0, 0};
    if (status_t res = worker(&measure); res != NO_ERR) {
        return res;
    }
    auto *text = static_cast<xmlChar *>(qmx_mem_alloc(measure.len + 1));
    if (!text) {
        return ERR_INT_MALLOC_FAILED;
    }
    text[0] = 0;
    obj_text_out write{text, measure.len + 1, 0};
    if (status_t res = worker(&write); res != NO_ERR) {
        qmx_mem_free(text);
        return res;
    }
    *buff = text;
    return NO_ERR;
}

status_t generate_path(obj_template_t *obj, const ident_opts &o, xmlChar **buff) {
    QMX_RET_IF_MISSING(!obj || !buff, ERR_MISSING_PARAMETER);
    *buff = nullptr;
    return generate([&o, obj](obj_text_out *out) { return get_object_string(o, obj, out); }, buff);
}

status_t copy_path(obj_template_t *obj, const ident_opts &o, xmlChar *buff, uint32_t bufflen,
                   uint32_t *reallen) {
    QMX_RET_IF_MISSING(!obj || !buff || !reallen, ERR_MISSING_PARAMETER);
    *reallen = 0;
    if (bufflen == 0) {
        return ERR_SYS_BUFFER_OVERFLOW_ERROR;
    }
    buff[0] = 0;
    obj_text_out out{buff, bufflen, 0};
    status_t res = get_object_string(o, obj, &out);
    *reallen = res == NO_ERR ? out.len : 0;
    return res;
}

// The nearest object at or above obj that carries a mount root control block, below the
// root; none when it is obj itself, so that a mount point gets its full path.
obj_template_t *datapath_stop(obj_template_t *obj) {
    for (obj_template_t *cur = obj; cur && !is_root(cur); cur = cur->parent) {
        if (obj_sm_rootcb(cur)) {
            return cur == obj ? nullptr : cur;
        }
    }
    return nullptr;
}

}  // namespace

status_t obj_gen_object_id(obj_template_t *obj, xmlChar **buff) {
    return generate_path(obj, {nullptr, true, nullptr, false, false, false}, buff);
}

status_t obj_gen_object_id_prefix(obj_template_t *obj, xmlChar **buff) {
    return generate_path(obj, {nullptr, true, nullptr, false, false, true}, buff);
}

status_t obj_gen_object_id_datapath(obj_template_t *obj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!obj || !buff, ERR_MISSING_PARAMETER);
    return generate_path(obj, {datapath_stop(obj), true, nullptr, false, false, true}, buff);
}

status_t obj_gen_object_id_xpath(obj_template_t *obj, xmlChar **buff) {
    return generate_path(obj, {nullptr, true, nullptr, false, true, false}, buff);
}

status_t obj_gen_object_id_error(obj_template_t *obj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!obj || !buff, ERR_MISSING_PARAMETER);
    *buff = nullptr;
    const std::string_view nc = view(xmlns_get_ns_prefix(xmlns_nc_id()));
    const ident_opts o{nullptr, true, nullptr, true, true, false};
    auto worker = [&o, obj, nc](obj_text_out *out) {
        out->put("/");
        out->put(nc);
        out->put(":rpc");
        return get_object_string(o, obj, out);
    };
    return generate(worker, buff);
}

status_t obj_gen_object_id_unique(obj_template_t *obj, obj_template_t *stopobj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!stopobj, ERR_MISSING_PARAMETER);
    return generate_path(obj, {stopobj, true, nullptr, false, true, false}, buff);
}

status_t obj_gen_object_id_code(qmx_module_t *mod, obj_template_t *obj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!mod, ERR_MISSING_PARAMETER);
    return generate_path(obj, {nullptr, true, mod, false, false, false}, buff);
}

status_t obj_gen_aughook_id(obj_template_t *obj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!obj || !buff, ERR_MISSING_PARAMETER);
    *buff = nullptr;
    const ident_opts o{nullptr, false, nullptr, false, false, false};
    auto worker = [&o, obj](obj_text_out *out) {
        out->put("__");
        status_t res = get_object_string(o, obj, out);
        if (res == NO_ERR) {
            out->put(".A__");
        }
        return res;
    };
    status_t res = generate(worker, buff);
    if (res != NO_ERR && res != ERR_INT_MALLOC_FAILED) {
        QMX_INTERNAL_ERROR();
    }
    return res;
}

status_t obj_gen_object_id_oid(const qmx_module_t *, obj_template_t *obj, xmlChar **buff) {
    return obj_gen_object_id_sid(obj, buff);
}

status_t obj_gen_object_id_sid(obj_template_t *obj, xmlChar **buff) {
    QMX_RET_IF_MISSING(!obj || !buff, ERR_MISSING_PARAMETER);
    *buff = nullptr;
    return generate([obj](obj_text_out *out) { return get_object_qid_string(obj, out); }, buff);
}

status_t obj_copy_object_id(obj_template_t *obj, xmlChar *buff, uint32_t bufflen, uint32_t *reallen) {
    return copy_path(obj, {nullptr, true, nullptr, false, false, false}, buff, bufflen, reallen);
}

status_t obj_copy_object_id_mod(obj_template_t *obj, xmlChar *buff, uint32_t bufflen, uint32_t *reallen) {
    return copy_path(obj, {nullptr, true, nullptr, true, false, false}, buff, bufflen, reallen);
}
