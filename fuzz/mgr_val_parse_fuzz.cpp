// Fuzz target: replies from a device through the manager's parser, against an rpc-reply object
// like the base protocol's (ok, rpc-error entries, a data root) and the library's generic
// objects. Whatever the bytes, every counted allocation is given back, and the bad-reply
// setting only ever relaxes a verdict: a reply that parses when invalid nodes are reported
// also parses on a manager session that adapts or prunes them.
//
// Input: the reply text (up to its first NUL).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_schema.h"
#include "fuzz_util.h"
#include "mgr_val_parse.h"
#include "obj.h"
#include "obj_pred.h"
#include "qmx.h"
#include "qmx_settings.h"
#include "ses.h"
#include "typ.h"
#include "typ_base.h"
#include "val.h"
#include "xml_parse.h"
#include "xml_rd.h"

namespace {

struct schema_t {
    qmx_module_t *nc = nullptr;
    obj_template_t *reply = nullptr;
    obj_template_t *generic[5] = {};
};

schema_t schema;

void build_schema() {
    schema.nc = tesk_fuzz::new_module_in_ns("riro-vazaduv", "urn:ietf:params:xml:ns:netconf:base:1.0", "nc");
    const tesk_fuzz::ModuleObjects objs{schema.nc};
    schema.reply = objs.make(OBJ_KIND_CONTAINER, "rpc-reply", nullptr);
    objs.leaf("message-id", schema.reply, QMX_BT_STRING);
    objs.leaf("ok", schema.reply, QMX_BT_EMPTY);
    obj_template_t *error = objs.make(OBJ_KIND_LIST, "rpc-error", schema.reply);
    objs.leaf("error-tag", error, QMX_BT_STRING);
    objs.leaf("error-severity", error, QMX_BT_STRING);
    objs.leaf("error-path", error, QMX_BT_INSTANCE_ID);
    objs.leaf("session-id", error, QMX_BT_UINT32);
    objs.make(OBJ_KIND_ANYXML, "error-info", error);
    obj_force_root(objs.make(OBJ_KIND_ANYXML, "data", schema.reply));
    tesk_fuzz::number_children(schema.reply);
    tesk_fuzz::make_generics(objs, schema.generic, std::size(schema.generic));
}

void free_schema() {
    obj_free_template(schema.reply);
    for (obj_template_t *obj : schema.generic) {
        obj_free_template(obj);
    }
    qmx_free_module(schema.nc);
}

// The reply parsed on a fresh session; with a manager block the bad-reply mode applies.
status_t parse_reply(const std::string &text, bool manager, qmx_handle_badreply_t mode) {
    ses_scb_t *scb = ses_new_internal_scb();
    FUZZ_CHECK(scb != nullptr, "a session is made");
    int block = 0;
    scb->mgrcb = manager ? &block : nullptr;
    qmx_set_handle_badreply(mode);
    status_t res = xml_get_reader_from_buffer(tesk_fuzz::xml_of(text), &scb->reader);
    xml_node_t node;
    xml_init_node(&node);
    if (res == NO_ERR) {
        res = get_xml_node(scb, nullptr, &node, TRUE);
    }
    if (res == NO_ERR) {
        val_value_t *val = val_new_value();
        FUZZ_CHECK(val != nullptr, "a value is made");
        res = mgr_val_parse_reply(scb, schema.reply, nullptr, &node, val);
        FUZZ_CHECK(val->res == res, "the value keeps the parse's status");
        val_free_value(val);
    }
    xml_clean_node(&node);
    xml_free_reader(scb->reader);
    scb->reader = nullptr;
    scb->mgrcb = nullptr;
    ses_free_scb(scb);
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return tesk_fuzz::start_schema_target(build_schema, free_schema);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = tesk_fuzz::text_of(data, size);
    const int64_t before = tesk_fuzz::counted_in_use();
    const status_t reported = parse_reply(text, false, QMX_BAD_REPLY_PRUNE);
    const status_t adapted = parse_reply(text, true, QMX_BAD_REPLY_ADAPT);
    const status_t pruned = parse_reply(text, true, QMX_BAD_REPLY_PRUNE);
    if (reported == NO_ERR) {
        FUZZ_CHECK(adapted == NO_ERR && pruned == NO_ERR, "the bad-reply setting only relaxes a verdict");
    }
    qmx_set_handle_badreply(QMX_BAD_REPLY_ERROR);
    FUZZ_CHECK(tesk_fuzz::counted_in_use() == before, "every counted allocation is given back");
    return 0;
}
