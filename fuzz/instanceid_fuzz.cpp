// Fuzz target: leafref paths and instance-identifier texts walked over a schema. Instance
// identifiers arrive as values from devices and files, so any text must end in a status, free
// what it made, and name a target exactly when it was accepted.
//
// Input: one text, read as an instance identifier, a schema-instance identifier and a leafref
// path, each parsed and walked from its context, and turned into a value skeleton, against a
// small schema: top { name, ref (leafref), lst (keys k1 k2) { k1, k2, leaf, ll* }, tags*,
// st (config false) { cnt } }.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dlq.h"
#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "qmx_settings.h"
#include "typ.h"
#include "val.h"
#include "xml_util.h"
#include "xmlns.h"
#include "xpath_yang.h"

namespace {

using tesk_fuzz::xml_of;

dlq_hdr_t modQ;
qmx_module_t *fzmod = nullptr;
obj_template_t *ref = nullptr;

obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent,
                     qmx_btype_t btyp = QMX_BT_STRING) {
    obj_template_t *obj = obj_new_template(kind);
    if (!obj || (name && obj_set_name(obj, to_xml(name)) != NO_ERR)) {
        std::abort();
    }
    obj->tkerr.mod = fzmod;
    if (kind == OBJ_KIND_LEAF) {
        typ_init_simple(obj->def.leaf->typdef, btyp);
    } else if (kind == OBJ_KIND_LEAF_LIST) {
        typ_init_simple(obj->def.leaflist->typdef, btyp);
    }
    if (parent) {
        obj_add_child(obj, parent);
    } else if (name) {
        dlq_enque(&obj->qhdr, &fzmod->datadefQ);
    }
    return obj;
}

using tesk_fuzz::add_key;

void build_schema() {
    fzmod = qmx_new_module();
    fzmod->name = xml_strdup(to_xml("fz"));
    fzmod->prefix = xml_strdup(to_xml("fz"));
    fzmod->defaultrev = true;
    xmlns_init();
    if (xmlns_register_ns(to_xml("urn:fz"), to_xml("fz"), to_xml("fz"), fzmod, &fzmod->nsid) != NO_ERR) {
        std::abort();
    }
    obj_template_t *root = make(OBJ_KIND_CONTAINER, nullptr, nullptr);
    root->flags |= OBJ_FL_ROOT;
    qmx_set_cached_obj(QMX_CACHED_GEN_ROOT, root);
    obj_template_t *top = make(OBJ_KIND_CONTAINER, "top", nullptr);
    make(OBJ_KIND_LEAF, "name", top);
    ref = make(OBJ_KIND_LEAF, "ref", top, QMX_BT_LEAFREF);
    obj_template_t *lst = make(OBJ_KIND_LIST, "lst", top);
    add_key(lst, make(OBJ_KIND_LEAF, "k1", lst));
    add_key(lst, make(OBJ_KIND_LEAF, "k2", lst));
    make(OBJ_KIND_LEAF, "leaf", lst);
    make(OBJ_KIND_LEAF_LIST, "ll", lst);
    make(OBJ_KIND_LEAF_LIST, "tags", top);
    obj_template_t *st = make(OBJ_KIND_CONTAINER, "st", top);
    st->flags |= OBJ_FL_CONFSET;
    make(OBJ_KIND_LEAF, "cnt", st, QMX_BT_UINT8);
    dlq_createSQue(&modQ);
    dlq_enque(&fzmod->qhdr, &modQ);
    qmx_set_cur_modQ(&modQ);
}

void walk(const std::string &text, xpath_source_t source, obj_template_t *context, qmx_module_t *mod) {
    const int64_t before = tesk_fuzz::counted_in_use();
    xpath_pcb_t *pcb = xpath_new_pcb(xml_of(text), nullptr);
    FUZZ_CHECK(pcb != nullptr, "a block for any text");
    const status_t parsed = xpath_yang_parse_path_full(nullptr, mod, source, pcb, false, false, nullptr);
    obj_template_t *target = nullptr;
    const status_t res = xpath_yang_validate_path(mod, context, pcb, false, &target, false, false);
    if (parsed != NO_ERR) {
        FUZZ_CHECK(res == NO_ERR && !target, "a failed parse is not walked");
    } else if (res == NO_ERR) {
        FUZZ_CHECK(target != nullptr, "an accepted path names its target");
    }
    if (parsed == NO_ERR && source != XP_SRC_LEAFREF) {
        status_t vres = NO_ERR;
        val_value_t *deepest = nullptr;
        val_value_t *top = xpath_yang_make_val_instance(pcb, &vres, &deepest);
        if (top) {
            FUZZ_CHECK(vres == NO_ERR && deepest != nullptr, "a skeleton comes with its last value");
        } else {
            FUZZ_CHECK(deepest == nullptr, "no last value without a skeleton");
        }
        val_free_value(top);
    }
    xpath_free_pcb(pcb);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    build_schema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    walk(text, XP_SRC_INSTANCEID, qmx_get_gen_root(), nullptr);
    walk(text, XP_SRC_SCHEMA_INSTANCEID, qmx_get_gen_root(), nullptr);
    walk(text, XP_SRC_LEAFREF, ref, fzmod);
    return 0;
}
