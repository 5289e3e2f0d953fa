#pragma once
// The choice pre-get of the retrieval walk, for a caller outside it.

#include <cstdint>

#include "getcb.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;
struct ses_scb_t;
struct val_value_t;
struct xml_msg_hdr_t;

// The walk's choice pre-get for a caller outside it (XPath over retrieved data): settles the
// active case of every choice from choice_obj (the outermost, as getcb_need_get2_ex names it)
// down to obj. *skip: obj lies in an inactive case or no choice instance exists. *out: the
// block of the choice whose case holds obj, its return values those of that case (freed by
// the caller; NULL with *skip).
status_t getcb_pre_get_choice(ses_scb_t *scb, xml_msg_hdr_t *msg, getcb_get2_t *parent_get2cb,
                              obj_template_t *obj, val_value_t *parent_val, uint32_t choice_count,
                              obj_template_t *choice_obj, boolean *skip, getcb_get2_t **out);
