#pragma once
// Whether an object template is enabled: by the library's switches, its module, its
// deletion by a deviation, and its if-feature statements (its own, those it inherited from
// uses and augment statements, and those of the choices and cases right above it). The
// answer of the if-feature tests is cached in the template until obj_clr_enable_chk.

#include "obj.h"
#include "procdefs.h"

struct qmx_iffeature_t;

boolean obj_is_enabled(obj_template_t *obj);
// YANG 1.0: the named feature is enabled; YANG 1.1: the expression holds.
boolean obj_test_iffeature(obj_template_t *obj, qmx_iffeature_t *iffeature);

// Empties the cached answer of the object and of every object below it.
void obj_clr_enable_chk(obj_template_t *obj);
// The object reads as disabled until its cache is emptied.
void obj_force_disabled(obj_template_t *obj);

// Library-wide: while set, every object is enabled.
void obj_set_force_enabled(void);
void obj_clear_force_enabled(void);
boolean obj_get_force_enabled(void);
