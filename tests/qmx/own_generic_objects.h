#pragma once
// The generic objects of the library's own module, cached the way start-up caches them, for
// tests that load modules themselves and read metadata or anydata content (both are built
// from these objects).

#include <gtest/gtest.h>

#include <utility>

#include "obj.h"
#include "obj_search.h"
#include "qmx_settings.h"
#include "qmxmod.h"
#include "support/test_util.h"

namespace own_generic_objects {

inline constexpr std::pair<const char *, qmx_cached_obj_t> kSlots[] = {
    {"any", QMX_CACHED_GEN_ANY},     {"struct", QMX_CACHED_GEN_STRUCT}, {"string", QMX_CACHED_GEN_STRING},
    {"empty", QMX_CACHED_GEN_EMPTY}, {"root", QMX_CACHED_GEN_ROOT},
};

// own is the loaded "tesk-qmx".
inline void cache(qmx_module_t *own) {
    ASSERT_NE(own, nullptr);
    for (const auto &[name, slot] : kSlots) {
        obj_template_t *obj = obj_find_template_top(own, own->name, tesk_test::X(name));
        ASSERT_NE(obj, nullptr) << name;
        obj->flags_two |= OBJ_FL2_GENERIC;
        qmx_set_cached_obj(slot, obj);
    }
}

inline void clear() {
    for (const auto &[name, slot] : kSlots) {
        qmx_set_cached_obj(slot, nullptr);
    }
}

}  // namespace own_generic_objects
