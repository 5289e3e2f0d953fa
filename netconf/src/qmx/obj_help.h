#pragma once
// Help text of schema objects and their subtrees, the property summary and the display
// description the GUI shows for a node.

#include <cstdint>

#include "dlq.h"
#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct obj_template_t;

void obj_dump_template(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, uint32_t indent);
void obj_dump_template_ex(obj_template_t *obj, help_mode_t mode, uint32_t nestlevel, uint32_t indent,
                          boolean force_descr);
void obj_dump_datadefQ(dlq_hdr_t *datadefQ, help_mode_t mode, uint32_t nestlevel, uint32_t indent);
// Every rpc of the queue; a final "\n" when one was printed.
void dump_rpcQ(dlq_hdr_t *datadefQ, help_mode_t mode, uint32_t indent);

// Property lines ("name: value\n"), NUL-terminated: 274 without object or buffer, 106 for
// a buffer under 81 bytes or when the next line does not fit, 2001 for an object that
// is not shown.
status_t obj_sprintf_properties(obj_template_t *obj, char *buffer, uint32_t bufflen);
// The help extension's text, else the info extension's, else the description; NULL.
const xmlChar *obj_get_display_description(obj_template_t *obj);
