#pragma once
// The names a child list holds as obj_find_template finds them (every enabled named object,
// and below a choice or case of the same module the objects it holds), in a hash table sized
// by the list, so that copying a wide grouping does not compare every child with every other.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "obj.h"
#include "procdefs.h"

class obj_name_index {
public:
    explicit obj_name_index(uint32_t expected);

    // Adds obj and, for a choice or case, what it holds; the first object of a name stays.
    void add_tree(obj_template_t *obj);
    // The object of that module and name, or NULL.
    obj_template_t *find(const xmlChar *modname, const xmlChar *name) const;

    // The module name of an object; NULL without the internal-error report when it has no
    // module at all (a case made around an augment copy has none of its own).
    static const xmlChar *modname_of(const obj_template_t *obj);

private:
    void add_nested(obj_template_t *obj, const xmlChar *modname);
    void add_case_children(obj_template_t *cas, const xmlChar *modname);
    void insert(obj_template_t *obj, const xmlChar *modname);
    void place(obj_template_t *obj, const xmlChar *modname);
    void grow();

    std::vector<obj_template_t *> slots_;
    size_t used_ = 0;
};
