#pragma once
// Deviation statements and their deviates, which the parser keeps per module until it
// applies them.

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"

obj_deviation_t *obj_new_deviation(void);
void obj_free_deviation(obj_deviation_t *deviation);
void obj_clean_deviationQ(dlq_hdr_t *deviationQ);
obj_deviate_t *obj_new_deviate(void);
void obj_free_deviate(obj_deviate_t *deviate);
// "none", "add", "delete", "replace" or "not-supported"; "--" for another value.
const xmlChar *obj_get_deviate_arg(obj_deviate_arg_t devarg);
