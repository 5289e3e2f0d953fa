#pragma once
// Key records of lists and unique statements with their components: constructors,
// destructors, walkers and lookups.

#include <cstdint>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"

// ---- keys
obj_key_t *obj_new_key(void);
void obj_free_key(obj_key_t *key);
obj_key_t *obj_first_key(obj_template_t *obj);
const obj_key_t *obj_first_ckey(const obj_template_t *obj);
obj_key_t *obj_last_key(obj_template_t *obj);
obj_key_t *obj_next_key(obj_key_t *key);
const obj_key_t *obj_next_ckey(const obj_key_t *key);
obj_key_t *obj_prev_key(obj_key_t *key);
obj_key_t *obj_find_key(dlq_hdr_t *keyQ, const xmlChar *keyname);
obj_key_t *obj_find_key2(dlq_hdr_t *keyQ, const obj_template_t *keyobj);
uint32_t obj_key_count(const obj_template_t *obj);
// Calls walkerfn for the keys of every list from the top-most one below the root down to
// the object, outermost first; a FALSE answer ends only the current list's keys.
void obj_traverse_keys(obj_template_t *obj, void *cookie1, void *cookie2, obj_walker_fn_t walkerfn);
uint32_t obj_key_count_to_root(obj_template_t *obj);
obj_template_t *obj_find_key_leaf(obj_template_t *obj, const xmlChar *modname, const xmlChar *keyname);
// A key leaf whose name is exactly the first namelen bytes of name.
obj_template_t *obj_find_key_leaf_len(obj_template_t *obj, const xmlChar *modname, const xmlChar *name,
                                      uint32_t namelen);
obj_template_t *obj_next_key_leaf(obj_template_t *keyobj);

// ---- unique statements
obj_unique_t *obj_new_unique(void);
void obj_init_unique(obj_unique_t *un);
void obj_clean_unique(obj_unique_t *un);
void obj_free_unique(obj_unique_t *un);
obj_unique_comp_t *obj_new_unique_comp(void);
void obj_free_unique_comp(obj_unique_comp_t *unc);
obj_unique_t *obj_find_unique(dlq_hdr_t *uniqueQ, const xmlChar *xpath);
obj_unique_t *obj_first_unique(obj_template_t *listobj);
obj_unique_t *obj_next_unique(obj_unique_t *un);
obj_unique_comp_t *obj_first_unique_comp(obj_unique_t *un);
obj_unique_comp_t *obj_next_unique_comp(obj_unique_comp_t *uncomp);
