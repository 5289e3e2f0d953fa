#pragma once
// Questions asked of an object template: its kind, its flags, and where it stands (inside
// a list, an rpc input or reply, a notification, an action, an augment, an abstract
// definition), whether it is data at all and whether it is kept in a datastore.
// A missing template answers FALSE after the internal-error line (obj_is_root excepted).

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"

// ---- kind tests
boolean obj_is_anyxml(const obj_template_t *obj);
boolean obj_is_container(const obj_template_t *obj);
boolean obj_is_leaf(const obj_template_t *obj);
boolean obj_is_leaf_list(const obj_template_t *obj);
boolean obj_is_list(const obj_template_t *obj);
boolean obj_is_choice(const obj_template_t *obj);
boolean obj_is_case(const obj_template_t *obj);
boolean obj_is_uses(const obj_template_t *obj);
boolean obj_is_refine(const obj_template_t *obj);
boolean obj_is_augment(const obj_template_t *obj);
boolean obj_is_rpc(const obj_template_t *obj);
boolean obj_is_rpcio(const obj_template_t *obj);
boolean obj_is_notif(const obj_template_t *obj);
boolean obj_is_anydata(const obj_template_t *obj);
boolean obj_is_action(const obj_template_t *obj);
boolean obj_is_any(const obj_template_t *obj);
boolean obj_is_leafy(const obj_template_t *obj);
boolean obj_is_terminal(const obj_template_t *obj);

// ---- flag tests
boolean obj_is_cloned(const obj_template_t *obj);
boolean obj_is_augclone(const obj_template_t *obj);
boolean obj_is_deleted(const obj_template_t *obj);
boolean obj_is_empty(const obj_template_t *obj);
boolean obj_is_hidden(const obj_template_t *obj);
boolean obj_is_root(const obj_template_t *obj);
void obj_force_root(obj_template_t *obj);
boolean obj_is_xsdlist(const obj_template_t *obj);
boolean obj_is_key(const obj_template_t *obj);
boolean obj_is_abstract(const obj_template_t *obj);
boolean obj_is_secure(const obj_template_t *obj);
boolean obj_is_very_secure(const obj_template_t *obj);
boolean obj_is_rpc_root(const obj_template_t *obj);
boolean obj_is_hidden_from_cli(const obj_template_t *obj);
// query 0 and 1: the two XPath back-pointer dirty marks; 2 always TRUE; 3 always FALSE.
boolean obj_is_dirty(const obj_template_t *obj, uint32_t query);

// ---- other single-object tests
boolean obj_is_rpcio_input(const obj_template_t *obj);
boolean obj_is_sm_rpc(const obj_template_t *obj);
boolean obj_is_sm_notif(const obj_template_t *obj);
boolean obj_is_system_ordered(const obj_template_t *obj);
boolean obj_is_np_container(const obj_template_t *obj);
boolean obj_is_p_container(const obj_template_t *obj);
boolean obj_is_xpath_string(const obj_template_t *obj);
boolean obj_is_schema_instance_string(const obj_template_t *obj);
// Same name, and namespaces that match (equal, or either of them 0).
boolean obj_is_match(const obj_template_t *obj1, const obj_template_t *obj2);
boolean obj_any_rpcs(const dlq_hdr_t *datadefQ);
boolean obj_any_notifs(const dlq_hdr_t *datadefQ);

// ---- placement (walks upwards)
boolean obj_in_list(const obj_template_t *obj);
boolean obj_in_augment(const obj_template_t *obj);
boolean obj_in_abstract(const obj_template_t *obj);
boolean obj_is_deleted_ex(const obj_template_t *obj);
boolean obj_is_cli(const obj_template_t *obj);
boolean obj_in_rpc(const obj_template_t *obj);
boolean obj_in_action(const obj_template_t *obj);
boolean obj_in_rpc_reply(const obj_template_t *obj);
boolean obj_in_notif(const obj_template_t *obj);
boolean obj_is_data(const obj_template_t *obj);
// Data kept in a datastore: not inside an rpc, action, notification, augment or refine, and
// not abstract or command-line (the library's own extension module's objects excepted).
boolean obj_is_data_db(const obj_template_t *obj);
boolean obj_is_data_node(const obj_template_t *obj);
