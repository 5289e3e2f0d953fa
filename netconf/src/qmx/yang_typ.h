#pragma once
// Run-time if-feature tests of type parts: whether an enum or bit, or an annotation, is
// present under the features enabled in this process.

#include "procdefs.h"
#include "typ.h"

// TRUE when every if-feature of the enum or bit is true (and when it has none).
boolean yang_typ_enubit_enabled(typ_enum_t *enu);
// TRUE for a template that is not an annotation; for an annotation, its if-features decide.
// The answer is kept in the template.
boolean yang_typ_annotation_enabled(typ_template_t *annotation);
