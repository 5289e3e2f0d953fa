// Fuzz target: RESTCONF and YANG-API URL paths turned into XPath. The URL comes from users and
// scripts and the XPath it becomes can reach a device, so a key value must never change the
// shape of the query.
//
// Input: one URL path, converted in both forms and with each flag combination against a small
// schema: lst (config, keys k1 k2) { sub { leaf } }, st (state, key id), tags (leaf-list).

#include <libxml/xpath.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dlq.h"
#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_child.h"
#include "qmx.h"
#include "qmx_mem.h"
#include "typ.h"
#include "xml_util.h"
#include "xpath_path.h"

namespace {

using tesk_fuzz::view_of;
using tesk_fuzz::xml_of;

dlq_hdr_t modQ;

obj_template_t *make(qmx_module_t *mod, obj_kind_t kind, const char *name, obj_template_t *parent) {
    obj_template_t *obj = obj_new_template(kind);
    if (!obj || obj_set_name(obj, to_xml(name)) != NO_ERR) {
        std::abort();
    }
    obj->tkerr.mod = mod;
    if (kind == OBJ_KIND_LEAF) {
        typ_init_simple(obj->def.leaf->typdef, QMX_BT_STRING);
    } else if (kind == OBJ_KIND_LEAF_LIST) {
        typ_init_simple(obj->def.leaflist->typdef, QMX_BT_STRING);
    }
    if (parent) {
        obj_add_child(obj, parent);
    } else {
        dlq_enque(&obj->qhdr, &mod->datadefQ);
    }
    return obj;
}

using tesk_fuzz::add_key;

void build_schema() {
    qmx_module_t *mod = qmx_new_module();
    mod->name = xml_strdup(to_xml("fz"));
    mod->prefix = xml_strdup(to_xml("fz"));
    mod->defaultrev = true;
    obj_template_t *lst = make(mod, OBJ_KIND_LIST, "lst", nullptr);
    lst->flags |= OBJ_FL_CONFIG | OBJ_FL_CONFSET;
    add_key(lst, make(mod, OBJ_KIND_LEAF, "k1", lst));
    add_key(lst, make(mod, OBJ_KIND_LEAF, "k2", lst));
    make(mod, OBJ_KIND_LEAF, "leaf", make(mod, OBJ_KIND_CONTAINER, "sub", lst));
    obj_template_t *st = make(mod, OBJ_KIND_LIST, "st", nullptr);
    st->flags |= OBJ_FL_CONFSET;
    add_key(st, make(mod, OBJ_KIND_LEAF, "id", st));
    make(mod, OBJ_KIND_LEAF_LIST, "tags", nullptr);
    dlq_createSQue(&modQ);
    dlq_enque(&mod->qhdr, &modQ);
    qmx_set_cur_modQ(&modQ);
}

// string() of the literal as libxml2's XPath 1.0 evaluator reads it.
std::string libxml2_string(const std::string &literal) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(xml_of("string(" + literal + ")"), ctx);
    std::string text = obj && obj->stringval ? to_char(obj->stringval) : "<error>";
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return text;
}

// A URL "/st=<v>" with a value free of separators and escapes becomes one predicate whose
// literal reads back as exactly v.
void check_single_key(const std::string &url, std::string_view xpath) {
    const std::string head = "/st=";
    if (url.rfind(head, 0) != 0) {
        return;
    }
    const std::string value = url.substr(head.size());
    if (value.empty() || value.find_first_of("/,%") != std::string::npos) {
        return;
    }
    const std::string open = "/st[id=";
    FUZZ_CHECK(xpath.starts_with(open) && xpath.ends_with("]"), "one predicate on the key");
    const std::string literal(xpath.substr(open.size(), xpath.size() - open.size() - 1));
    FUZZ_CHECK(libxml2_string(literal) == value, "the literal reads back as the value");
}

// A control character (C0, DEL, or C1 in UTF-8) anywhere in the XPath. A reader of the XML
// message that carries the XPath turns tab and line ends in an attribute into spaces, so a
// key holding one would select another entry than the URL named.
bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

void convert(const std::string &url, qmx_protocol_t proto, unsigned flags) {
    const int64_t before = tesk_fuzz::counted_in_use();
    status_t res = NO_ERR;
    xmlChar *xpath = xpath_convert_url_to_path(xml_of(url), QMX_MATCH_EXACT, false, flags & 1, flags & 2,
                                               flags & 4, false, proto, &res);
    FUZZ_CHECK((res == NO_ERR) == (xpath != nullptr), "a result exactly when the status is success");
    if (xpath) {
        FUZZ_CHECK(xpath[0] == '/', "an absolute XPath");
        FUZZ_CHECK(!has_control(view_of(xpath)), "no control character reaches the XPath");
        if (proto == QMX_PROTO_RESTCONF && flags == 2) {
            check_single_key(url, view_of(xpath));
        }
    }
    qmx_mem_free(xpath);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    build_schema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url = tesk_fuzz::text_of(data, size);
    for (qmx_protocol_t proto : {QMX_PROTO_RESTCONF, static_cast<qmx_protocol_t>(3)}) {
        for (unsigned flags = 0; flags < 8; ++flags) {
            convert(url, proto, flags);
        }
    }
    return 0;
}
