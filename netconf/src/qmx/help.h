#pragma once
// Human-readable help for objects, modules, programs and types, written through the
// logging's standard-output writer one piece at a time.

#include <cstdint>

#include "dlq.h"
#include "help_text.h"
#include "procdefs.h"

struct obj_template_t;
struct qmx_module_t;
struct typ_template_t;

void help_dump_appinfoQ(const dlq_hdr_t *appinfoQ, uint32_t indent);

void help_object(obj_template_t *obj, help_mode_t mode);
void help_program_module(const xmlChar *modname, const xmlChar *cliname, help_mode_t mode);
void help_data_module(qmx_module_t *mod, help_mode_t mode);
void help_type(typ_template_t *typ, help_mode_t mode);
