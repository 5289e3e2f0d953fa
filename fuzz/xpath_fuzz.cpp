// Fuzz target: the XPath parser-evaluator on expressions from outside (must and when
// statements of modules, paths and select filters in replies, expressions typed by users).
//
// Input: the expression, up to a NUL.
//
// Properties: parsing and evaluation never crash and give back every counted allocation with
// the block; one block evaluated twice over the same data gives the same status, result type
// and string value (its pools are reused in between); a node-set holds only nodes of the tree
// it was evaluated over; the parse status of a block is what evaluation reports for it.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "fuzz_util.h"
#include "log.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "obj_key.h"
#include "qmx_mem.h"
#include "typ.h"
#include "val.h"
#include "val_child.h"
#include "xml_util.h"
#include "xpath.h"
#include "xpath1.h"
#include "xpath1_res.h"

namespace {

using tesk_fuzz::text_of;
using tesk_fuzz::xml_of;

// A small fixed tree, built once: data/top with a keyed list item (name, value), a leaf
// label and a leaf-list x.
struct FixedTree {
    obj_template_t *data = nullptr;
    val_value_t *root = nullptr;
    std::unordered_set<const val_value_t *> nodes;

    FixedTree() {
        data = container("data", nullptr);
        obj_template_t *top = container("top", data);
        obj_template_t *item = make(OBJ_KIND_LIST, "item", top);
        obj_template_t *name = leaf(OBJ_KIND_LEAF, "name", item, QMX_BT_STRING);
        auto *key = static_cast<obj_key_t *>(qmx_mem_zalloc(sizeof(obj_key_t)));
        key->keyobj = name;
        dlq_enque(&key->qhdr, &item->def.list->keyQ);
        name->flags |= OBJ_FL_KEY;
        name->def.leaf->keynum = 1;
        obj_template_t *value = leaf(OBJ_KIND_LEAF, "value", item, QMX_BT_INT32);
        obj_template_t *label = leaf(OBJ_KIND_LEAF, "label", top, QMX_BT_STRING);
        obj_template_t *x = leaf(OBJ_KIND_LEAF_LIST, "x", top, QMX_BT_INT32);
        for (obj_template_t *obj : {data, top, item}) {
            uint16_t num = 0;
            for (obj_template_t *c = obj_first_child(obj); c; c = obj_next_child(c)) {
                c->data_objnum = ++num;
            }
        }
        root = node(data, nullptr);
        val_value_t *topval = node(top, root);
        for (int i = 1; i <= 3; ++i) {
            val_value_t *entry = val_new_value();
            val_init_from_template(entry, item);
            val_value_t *k = text_leaf(name, ("k" + std::to_string(i)).c_str());
            val_child_add(k, entry);
            val_add_test_valindex(entry, k);
            val_value_t *v = node(value, entry);
            v->v.num.i = i * 10;
            val_child_add(entry, topval);
            note(entry);
        }
        val_child_add(text_leaf(label,
                                "a\xc3\xa9"
                                "b"),
                      topval);
        for (int i = 1; i <= 3; ++i) {
            node(x, topval)->v.num.i = i;
        }
        note(root);
    }

    static obj_template_t *make(obj_kind_t kind, const char *name, obj_template_t *parent) {
        obj_template_t *obj = obj_new_template(kind);
        obj_set_name(obj, to_xml(name));
        if (parent) {
            obj_add_child(obj, parent);
        }
        return obj;
    }
    static obj_template_t *container(const char *name, obj_template_t *parent) {
        return make(OBJ_KIND_CONTAINER, name, parent);
    }
    static obj_template_t *leaf(obj_kind_t kind, const char *name, obj_template_t *parent, qmx_btype_t btyp) {
        obj_template_t *obj = make(kind, name, parent);
        typ_init_simple(kind == OBJ_KIND_LEAF ? obj->def.leaf->typdef : obj->def.leaflist->typdef, btyp);
        return obj;
    }
    static val_value_t *node(obj_template_t *obj, val_value_t *parent) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        if (parent) {
            val_child_add(val, parent);
        }
        return val;
    }
    static val_value_t *text_leaf(obj_template_t *obj, const char *text) {
        val_value_t *val = node(obj, nullptr);
        clean_value(val, false);
        val->v.str = xml_strdup(to_xml(text));
        return val;
    }
    void note(val_value_t *val) {
        nodes.insert(val);
        for (val_value_t *c = val_child_first(val); c; c = val_child_next(c)) {
            note(c);
        }
    }
};

FixedTree &fixed_tree() {
    static FixedTree tree;  // lives as long as the process: every run reads the same data
    return tree;
}

struct Outcome {
    status_t res;
    uint32_t type;
    std::string text;
};

Outcome evaluate(xpath_pcb_t *pcb, FixedTree &tree) {
    status_t res = NO_ERR;
    xpath_result_t *result = xpath1_eval_expr(pcb, tree.root, tree.root, false, false, &res);
    Outcome out{res, result ? result->restype : 0u, {}};
    FUZZ_CHECK(res == NO_ERR || !result, "a failed evaluation returns no result");
    for (xpath_resnode_t *rn = xpath_get_first_resnode(result); rn; rn = xpath_get_next_resnode(rn)) {
        for (val_value_t *v = xpath_first_resnode_valptr(rn); v; v = xpath_next_resnode_valptr(rn, v)) {
            FUZZ_CHECK(tree.nodes.count(v) == 1, "a node-set holds nodes of the tree it was evaluated over");
        }
    }
    if (result) {
        xmlChar *str = nullptr;
        FUZZ_CHECK(xpath_cvt_string(pcb, result, &str) == NO_ERR, "every result has a string value");
        out.text = to_char(str);
        qmx_mem_free(str);
    }
    xpath_free_result(result);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (log_set_log_level(LOG_DEBUG_NONE), true);
    (void)quiet;
    FixedTree &tree = fixed_tree();
    const std::string text = text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    xpath_pcb_t *pcb = xpath_new_pcb(xml_of(text), nullptr);
    FUZZ_CHECK(pcb != nullptr, "a block for any text");
    const status_t parsed = parse_expr(nullptr, nullptr, pcb, XP_SRC_YANG);
    const Outcome first = evaluate(pcb, tree);
    const Outcome second = evaluate(pcb, tree);
    if (parsed != NO_ERR) {
        FUZZ_CHECK(first.res == parsed, "a block that failed to parse reports that status");
    }
    FUZZ_CHECK(first.res == second.res && first.type == second.type && first.text == second.text,
               "one block evaluated twice gives the same answer");
    xpath_free_pcb(pcb);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
