#pragma once
// The child step of XPath over data produced on demand: a node-set of value, header and GET2
// nodes becomes the node-set of their children, fetching through the GET2 records only what
// the step reaches.

#include <cstdint>

#include "procdefs.h"
#include "status.h"
#include "xmlns.h"

struct obj_template_t;
struct xpath_pcb_t;
struct xpath_result_t;

// Whether the child of parent must be fetched through a GET2 callback for this block: not
// when the block's message forbids it; configuration data only outside access-control setup.
boolean get2_needed(xpath_pcb_t *pcb, obj_template_t *parent, obj_template_t *child);

// The child step (axis 4) with a node test (nsid 0: any module; name NULL: any name); the
// children replace the node-set's nodes. Parse mode answers 0; schema mode 0 for an empty or
// skipped step, else 274; another axis 274. Access-control setup (back-pointer kind 3) that
// reaches GET2-served data answers INFO_GET2_IN_NACM_SETUP and sets XP_FL_GET2_IN_NACM.
status_t xpath1_get2_set_nodeset_child(xpath_pcb_t *pcb, xpath_result_t *result, xmlns_id_t nsid,
                                       const xmlChar *name, boolean textmode, uint32_t axis);
