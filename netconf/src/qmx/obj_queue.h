#pragma once
// The queues an object template keeps by kind: extension usages, must expressions,
// children, leafref back-pointers, if-features, typedefs and groupings.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"
#include "qmx.h"
#include "status.h"

struct typ_template_t;
struct grp_template_t;
struct grp_index_t;
struct qmx_iffeature_t;

// ---- queues
// The template's extension usages (qmx_appinfo_t) for reading: an empty queue, and nothing
// made, while it has none; writers make the queue with obj_make_appinfoQ (obj.h).
const dlq_hdr_t *obj_get_appinfoQ(const obj_template_t *obj);
// The must queue (xpath_pcb_t) of the kinds that take must statements, for reading; null for
// the other kinds. A leaf, leaf-list, anyxml or anydata without a must answers an empty queue
// and nothing is made: their queue lives in the side record (obj_leaf_more_t).
const dlq_hdr_t *obj_get_mustQ(const obj_template_t *obj);
// The same queue for adding musts: a leaf's, leaf-list's, anyxml's or anydata's is made (with
// its side record) on the first call; null for the other kinds and when memory runs out, the
// template then unchanged.
dlq_hdr_t *obj_make_mustQ(obj_template_t *obj);
dlq_hdr_t *obj_get_datadefQ(obj_template_t *obj);
const dlq_hdr_t *obj_get_cdatadefQ(const obj_template_t *obj);
uint32_t obj_get_child_count(const obj_template_t *obj);
// The leafref back-pointers of a leaf or leaf-list (made with the side record on first call;
// null for other kinds and when memory runs out).
dlq_hdr_t *obj_get_leafrefQ(obj_template_t *obj);
qmx_iffeature_t *obj_get_first_iffeature(obj_template_t *obj);
qmx_iffeature_t *obj_get_next_iffeature(qmx_iffeature_t *iffeature);
typ_template_t *obj_first_typedef(obj_template_t *obj);
grp_template_t *obj_first_grouping(obj_template_t *obj);
boolean obj_has_typedefs(const obj_template_t *obj);

// The typedef and grouping queues of the kinds that keep them (container, list, rpc,
// action, notification, input/output); NULL for other kinds and for clones.
dlq_hdr_t *obj_get_typedefQ(const obj_template_t *obj);
dlq_hdr_t *obj_get_groupingQ(const obj_template_t *obj);
// Where the name index of obj_get_groupingQ(obj) is kept (a copy holds its original's), or
// NULL where that queue is NULL. The index itself is NULL while the queue is scanned instead.
grp_index_t **obj_get_grpindex(const obj_template_t *obj);
