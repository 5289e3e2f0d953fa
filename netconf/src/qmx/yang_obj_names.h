#pragma once
// The names a sibling queue already holds, for the expansion of uses and augments: the first
// enabled named object of each name in queue order, with choices and cases transparent (their
// nodes count, their own names do not) as obj_find_template_test sees them in any module.
// Kept in an open-addressed table sized by the queue, so checking every copy against its
// siblings stays linear in the queue.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dlq.h"
#include "obj.h"
#include "procdefs.h"

class yang_obj_names {
public:
    // Every object of the queue; expected is a hint of how many more names will be added.
    yang_obj_names(dlq_hdr_t *que, size_t expected);

    // Adds the object, or for a choice or case what it holds; a name already held stays.
    void add(obj_template_t *obj);
    // The first object of that name, or NULL.
    obj_template_t *find(const xmlChar *name) const;

private:
    void insert(obj_template_t *obj);
    void grow();

    std::vector<obj_template_t *> slots_;
    size_t used_ = 0;
};
