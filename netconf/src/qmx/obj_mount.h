#pragma once
// Schema mount points on objects: setting one up from the yangmnt:mount-point extension, and
// the tests of whether an object is a mount point or lies inside a mounted schema.

#include "obj.h"
#include "procdefs.h"
#include "status.h"

// Run by the compiler per object: a config container or list of the datastore that carries
// yangmnt:mount-point gets the mount-point mark and a root control block for its label,
// unless its module already uses that label. 0 whenever nothing is to be done.
status_t obj_setup_mountpoint(obj_template_t *obj);

// NULL-safe: the mount-point mark and a root control block.
boolean obj_is_mountpoint(const obj_template_t *obj);
// NULL-safe: the root control block of the object or of its nearest ancestor that has one.
sm_rootcb_t *obj_find_mp_rootcb(obj_template_t *obj);
// Inside a mounted schema: below a mount point (neither the mount point itself nor a key of
// a mount-point list).
boolean obj_is_mounted(obj_template_t *obj);
// A top-level object of a mounted schema.
boolean obj_is_mp_parent(obj_template_t *obj);
