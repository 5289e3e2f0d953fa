#pragma once
// Document order of value node-sets. Each walk yields its nodes in its own order (a header
// before the subtrees of its instances, the ancestor axis nearest first) and a union appends
// what it adds; positions in a filter expression, a union's result and "the first node" of a
// set (string and number values, the name functions) go by document order instead.
// Sorting finds each node's place from its ancestors: only parents that hold two or more of
// the nodes (or of their ancestors) are walked, each once, so sorting n nodes costs
// O(n log n) plus the length of those parents' child lists, never a scan per node.

#include "status.h"
#include "xpath.h"
#include "xpath1_res.h"

// Puts a node-set of values in document order, in place; equal nodes keep their order. A
// header node stays one node unless another node of the set lies inside one of its
// instances: then every header node of the set becomes its instances. Sets of schema
// objects or of data fetched on demand, and every set outside evaluation, are left as they
// are. 3 when out of memory.
status_t xpath1_sort_nodeset(xpath_pcb_t *pcb, xpath_result_t *result);

// The node of a set that comes first in document order (a header node at its first
// instance); the queue's first node for sets of schema objects or fetched data; NULL for an
// empty set or a result of another type.
xpath_resnode_t *xpath1_first_resnode_in_order(const xpath_result_t *result);
